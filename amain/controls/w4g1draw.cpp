#include "controls/w4g1draw.h"

#include <iterator>
#include <string>

#include "platform/osdraw.h"
#include "platform/osg1.h"
#include "platform/oswindows.h"
#include "base/m4fatal.h"
#include "base/m4thread.h"
#include "winmgr/w4window.h"
#include "defs/d8winpredicates.h"

namespace {

constexpr int kBerlinStyle = 8;

struct PatColor {
  int pattern;
  G1Color color;
};

// The base palette, consulted in every window (after the Berlin palette in
// style 8). Pattern 110 is white with alpha 00: transparent, not white.
constexpr PatColor kBasePalette[] = {
    {1, 0xFFFFFFFF},   {2, 0xFF000000},   {3, 0xFFC0C0C0},   {4, 0xFFDFDFDF},   {5, 0xFF808080},
    {7, 0xFF00A000},   {13, 0xFFF0F0F0},  {15, 0xFF0000FF},  {16, 0xFF80C0FF},  {19, 0xFFFF0000},
    {110, 0x00FFFFFF}, {112, 0xFFEAF1F8}, {113, 0xFFAFAFAF}, {116, 0xFFA0A8B8}, {117, 0xFFC0C0C0},
    {162, 0xFF000000}, {204, 0xFFC8C8C8}, {205, 0xFFE6E6E6}, {206, 0xFFF5F5F5}, {207, 0xFF000000},
    {208, 0xFF909090}, {209, 0xFFE30613}, {210, 0xFFFBB900}, {211, 0xFF6CE700},
};

// The Berlin palette, indexed by pattern - 47: patterns 47..93 and
// 102..106 are valid; the eight words of 94..101 are not part of it.
constexpr int kBerlinFirst = 47;
constexpr G1Color kBerlinPalette[] = {
    0xFF191C21, 0xFFF8FDFF, 0xFF000000, 0xFF626C88, 0xFF2F3543, 0xFF000000, 0xFF121216, 0xFF3C476F,  // 47..54
    0xFF4D556B, 0xFF000000, 0xFF050608, 0xFF070708, 0xFF0C0D0E, 0xFF262A34, 0xFF272B35, 0xFF616B85,  // 55..62
    0xFF636C87, 0xFF464D60, 0xFF464D60, 0xFF636C87, 0xFF626C87, 0xFF262B34, 0xFF22262F, 0xFF060608,  // 63..70
    0xFF050608, 0xFF06080D, 0xFF2D3656, 0xFF5B647E, 0xFF272D3C, 0xFF000000, 0xFF0F0F14, 0xFF47596D,  // 71..78
    0xFF79829C, 0xFF272D3C, 0xFF000000, 0xFF0F0F14, 0xFF65778B, 0xFF759BE1, 0xFF4F6ABD, 0xFF1E449F,  // 79..86
    0xFF1E449F, 0xFF50C6EF, 0xFF89B9FF, 0xFF4F6ABD, 0xFF3C62BD, 0xFF3C62BD, 0xFF60D6FF, 0,           // 87..94
    0,          0,          0,          0,          0,          0,          0,          0xFF5C667F,  // 95..102
    0xFF87ACFF, 0xFFF8FDFF, 0xFFEBF2FA, 0xFF191C21,                                                  // 103..106
};
static_assert(std::size(kBerlinPalette) == 60, "the Berlin palette holds 60 words");

bool BerlinValid(int pattern) { return (pattern >= 47 && pattern <= 93) || (pattern >= 102 && pattern <= 106); }

// A line from (x1, y1) to (x2, y2) goes to the back end as a rectangle.
M4Rect LineRect(int x1, int y1, int x2, int y2) {
  return M4Rect{int16_t(y1), int16_t(x1), int16_t(y2), int16_t(x2)};
}

void Line(short wn, int x1, int y1, int x2, int y2, int pattern) { OSG1_DrawLine(wn, LineRect(x1, y1, x2, y2), pattern); }

void Fill(short wn, int top, int left, int bottom, int right, int pattern) {
  const M4Rect r{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
  OSG1_FillRect(wn, r, pattern, pattern);
}

}  // namespace

bool G1BerlinColorFromPat(int pattern, int* out) {
  if (!BerlinValid(pattern)) return false;
  if (out) *out = int(kBerlinPalette[pattern - kBerlinFirst]);
  return true;
}

G1Color G1ColorFromPat(short wn, int pattern) {
  if (WindowStyle(wn) == kBerlinStyle) {
    int c = 0;
    if (G1BerlinColorFromPat(pattern, &c)) return G1Color(c);
  }
  for (const PatColor& p : kBasePalette)
    if (p.pattern == pattern) return p.color;
  return 0;
}

void G1StartDrawingInControl(short wn, const M4Rect* rect) { OSG1_StartDrawing(wn, true, rect); }
void G1EndDrawing(short wn) { OSG1_EndDrawing(wn); }
void G1SetRGBColor(kG1colorType slot, const G1Color& color) {
  if (slot < kG1Frame || slot > kG1GradEnd) return;
  OSG1_SetRGBColor(slot, color);
}
void G1FillRect(short wn, const M4Rect* rect, int framePattern, int fillPattern) {
  OSG1_FillRect(wn, *rect, framePattern, fillPattern);
}
void G1FillRoundRect(short wn, const M4Rect* rect, float radius, kG1roundRectType type, int framePattern,
                     int fillPattern) {
  OSG1_FillRoundRect(wn, *rect, radius, type, framePattern, fillPattern);
}
void G1DrawLine(short wn, short x1, short y1, short x2, short y2, int pattern) { Line(wn, x1, y1, x2, y2, pattern); }

void G1DrawTextRect(short wn, const M4Rect* rect, int pattern, kG1font font, const hstring& text) {
  if (text.length() == 0) return;
  OSG1_DrawTextRect(wn, *rect, pattern, font, std::string(text.data(), size_t(text.length())));
}
void G1DrawTextRect(short wn, const M4Rect* rect, int pattern, kG1font font, short size, const hstring& text) {
  if (text.length() == 0) return;
  OSG1_DrawTextRect(wn, *rect, pattern, font, size, std::string(text.data(), size_t(text.length())));
}

void GrowM4Rect(M4Rect* rect, short dh, short dv) {
  rect->left = int16_t(rect->left - dh);
  rect->right = int16_t(rect->right + dh);
  rect->top = int16_t(rect->top - dv);
  rect->bottom = int16_t(rect->bottom + dv);
}

std::vector<G1Band> G1BerlinBands(const M4Rect& w) {
  const int v = w.top;
  const int ht = w.bottom - w.top;
  const int q = (ht - 87) / 2;  // truncated towards zero, also below 87
  const int r = ht - 87 - 2 * q;
  return {
      {v, v + 2, 55, 56, false},
      {v + 3, v + 6, 57, 58, false},
      {v + 7, v + 10, 59, 60, false},
      {v + 11, v + 22, 61, 62, false},
      {v + 23, v + q + 22, 63, 64, false},
      {v + q + 23, v + 2 * q + 22, 65, 66, false},
      {v + 2 * q + 23, v + 2 * q + 52, 67, 68, false},
      {v + 2 * q + 53, v + 2 * q + 60, 69, 70, false},
      {v + 2 * q + 61, v + 2 * q + 82, 71, 71, true},
      {v + 2 * q + 83, v + 2 * q + r + 87, 72, 73, false},
  };
}

void G1PaintBackground(short wn) {
  if (WindowStyle(wn) != kBerlinStyle) M4Fatal("G1PaintBackground() called when G1_DRAWING is off.");
  M4Rect w{};
  OSWindowRect(wn, &w);
  w.bottom = int16_t(w.bottom + 1);
  w.right = int16_t(w.right + 1);
  OSG1_StartDrawing(wn, false, nullptr);
  for (const G1Band& b : G1BerlinBands(w)) {
    const M4Rect band{int16_t(b.top), w.left, int16_t(b.bottom), w.right};
    if (b.fill)
      OSG1_FillRect(wn, band, b.from, b.from);
    else
      OSG1_GradFillRect(wn, band, b.from, b.to, kG1GradDown);
  }
  OSG1_SetSmoothing(wn, true);
  M4Rect inner{int16_t(w.top + 4), int16_t(w.left + 3), int16_t(w.bottom - 4), int16_t(w.right - 3)};
  OSG1_FillRect(wn, inner, 61, 61);
  GrowM4Rect(&inner, -1, -1);
  OSG1_GradFillRect(wn, inner, 63, 68, kG1GradDown);
  OSG1_EndDrawing(wn);
  if (WindowIsPopoverWindow(int(wn))) {
    M4Rect frame{};
    OSWindowRect(GetThreadgWn(), &frame);
    PenM4Pat(2);
    FrameM4Rect(frame);
  }
}

bool UseG1Drawing(short wn) {
  const int style = WindowStyle(wn);
  return style == 0 || (style >= kBerlinStyle && style <= 10);
}

void G1PaintCtlFrame(short wn, const M4Rect* rect) {
  if (WindowStyle(wn) != kBerlinStyle) M4Fatal("G1PaintCtlFrame() called when G1_DRAWING is off.");
  OSG1_StartDrawing(wn, false, nullptr);
  OSG1_DrawRect(wn, *rect, 106);
  OSG1_EndDrawing(wn);
}

void G1PaintSelectionMark(short wn, const M4Rect* rect) {
  const int t = rect->top, l = rect->left, b = rect->bottom, r = rect->right;
  OSG1_StartDrawing(wn, false, nullptr);
  Line(wn, l + 2, t, r - 2, t, 150);
  Line(wn, l + 2, b, r - 2, b, 150);
  Line(wn, l, t + 2, l, b - 2, 150);
  Line(wn, r, t + 2, r, b - 2, 150);
  Line(wn, l + 2, t + 1, r - 2, t + 1, 151);
  Line(wn, l + 2, b - 1, r - 2, b - 1, 151);
  Line(wn, l + 1, t + 2, l + 1, b - 2, 151);
  Line(wn, r - 1, t + 2, r - 1, b - 2, 151);
  const M4Rect inside{int16_t(t + 2), int16_t(l + 2), int16_t(b - 2), int16_t(r - 2)};
  OSG1_GradFillRect(wn, inside, 152, 153, kG1GradDown);
  // The corners: two one-pixel lines round each off, then a translucent
  // white 2 by 2 fill at the very corner.
  Line(wn, l, t + 1, l + 1, t + 1, 154);
  Line(wn, l + 1, t, l + 1, t + 1, 154);
  Line(wn, r - 1, t + 1, r, t + 1, 154);
  Line(wn, r - 1, t, r - 1, t + 1, 154);
  Line(wn, l, b - 1, l + 1, b - 1, 154);
  Line(wn, l + 1, b - 1, l + 1, b, 154);
  Line(wn, r - 1, b - 1, r, b - 1, 154);
  Line(wn, r - 1, b - 1, r - 1, b, 154);
  Fill(wn, t, l, t + 2, l + 2, 155);
  Fill(wn, t, r - 2, t + 2, r, 155);
  Fill(wn, b - 2, l, b, l + 2, 155);
  Fill(wn, b - 2, r - 2, b, r, 155);
  OSG1_EndDrawing(wn);
}
