#include "platform/osg1.h"

#include "platform/ostext.h"
#include "values/m4datenames.h"
#include "base/m4filelock.h"
#include "amac/shellviews.h"
#include "base/m4fatal.h"
#include "base/m4thread.h"

OSG1Backend gOSG1Backend;

namespace {

// Until the themed layer registers its palette (the controls' start-up
// set-up does): the pattern's colour, opaque.
G1Color PaletteColor(int, int pattern) {
  const OSColor c = OSPatternColor(pattern, false);
  return 0xFF000000u | (uint32_t(c.red * 255 + 0.5) << 16) | (uint32_t(c.green * 255 + 0.5) << 8) |
         uint32_t(c.blue * 255 + 0.5);
}

OSG1Context gG1DrawingContext;

[[noreturn]] void Fatal(const char* text) { M4Fatal(text); }

OSColor ColorOfG1(G1Color c) {
  return OSColor{((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f, (c & 255) / 255.0f, (c >> 24) / 255.0f};
}

// The colour of a pattern argument: -1 the slot of the role.
OSColor RoleColor(int16_t wn, int pattern, int slot) {
  if (pattern != -1) return ColorOfG1(gG1ColorFromPat(wn, pattern));
  if (!gG1DrawingContext.slotSet[slot]) Fatal("Attempt to draw without setting color");
  return gG1DrawingContext.slot[slot];
}

// The start of every shape: the drawing rectangle, and the view drawn
// into (null while drawing into the offscreen image).
struct Target {
  void* view = nullptr;
  OSRectF r;
  bool ok = false;
};
Target Begin(int16_t wn, const M4Rect& c) {
  Target t;
  if (gG1DrawingContext.offscreen) {
    t.r = OSRectF{c.left - gG1DrawingContext.offRect.x, c.top - gG1DrawingContext.offRect.y,
                  double(c.right - c.left), double(c.bottom - c.top)};
    t.ok = true;
    return t;
  }
  t.view = ViewForTab(wn, 0);
  if (!t.view) return t;
  double w = 0, h = 0;
  bool flipped = false;
  if (gOSViewHooks.viewSize) gOSViewHooks.viewSize(t.view, &w, &h, &flipped);
  // The content view's conversion: right and bottom inclusive.
  t.r.x = c.left;
  t.r.width = c.right - c.left + 1;
  t.r.height = c.bottom - c.top + 1;
  t.r.y = flipped ? c.top : h - c.top - t.r.height;
  t.ok = gOSDrawBackend.canDraw ? gOSDrawBackend.canDraw(t.view) : false;
  return t;
}

OSDrawCall G1Call(const char* kind, int16_t wn, const M4Rect& r, int pattern) {
  OSDrawCall c;
  c.kind = kind;
  c.wn = wn;
  c.tile = GetThreadgTn();
  c.points = {r.top, r.left, r.bottom, r.right};
  c.pattern = pattern;
  return c;
}

}  // namespace

G1Color (*gG1ColorFromPat)(int wn, int pattern) = PaletteColor;

const OSG1Context& OSG1CurrentContext() { return gG1DrawingContext; }

void OSInitG1Drawing() {}

void OSG1_StartDrawing(int16_t wn, bool offscreen, const M4Rect* r) {
  OSG1Context& g = gG1DrawingContext;
  if (g.depth == 0) {
    g.wn = wn;
    for (bool& s : g.slotSet) s = false;
  } else if (wn != g.wn) {
    Fatal("Attempt to draw in two windows at once");
  }
  g.depth++;
  g.offscreen = offscreen;
  if (offscreen) {
    if (!r) Fatal("Attempt to draw in control without a rect");
    g.offRect = OSRectF{double(r->left), double(r->top), double(r->right - r->left + 1),
                        double(r->bottom - r->top + 1)};
    if (gOSG1Backend.beginOffscreen) gOSG1Backend.beginOffscreen(int(g.offRect.width), int(g.offRect.height));
  }
  if (OSDrawRecording()) {
    OSDrawCall c = G1Call("OSG1_StartDrawing", wn, r ? *r : M4Rect{}, 0);
    c.flags = offscreen ? 1 : 0;
    c.value = g.depth;
    OSDrawRecord(c);
  }
  if (gOSG1Backend.saveState) gOSG1Backend.saveState();
  if (gOSG1Backend.smoothing) gOSG1Backend.smoothing(false);
}

void OSG1_EndDrawing(int16_t wn) {
  OSG1Context& g = gG1DrawingContext;
  if (g.depth == 0) Fatal("Attempt to release drawing context before allocation");
  if (wn != g.wn) Fatal("Attempt to release other window's drawing context");
  g.depth--;
  if (OSDrawRecording()) {
    OSDrawCall c = G1Call("OSG1_EndDrawing", wn, M4Rect{}, 0);
    c.value = g.depth;
    OSDrawRecord(c);
  }
  // The state saved at the start goes back before the offscreen image is
  // finished: its painter ends with nothing saved.
  if (gOSG1Backend.restoreState) gOSG1Backend.restoreState();
  if (g.depth == 0) {
    if (g.offscreen && gOSG1Backend.endOffscreen) gOSG1Backend.endOffscreen(wn, g.offRect);
    g.wn = 0;
    g.offscreen = false;
    for (bool& s : g.slotSet) s = false;
  }
}

void OSG1_SetRGBColor(int slot, G1Color c) {
  if (slot < 0 || slot > 4) return;
  gG1DrawingContext.slot[slot] = OSColor{((c >> 16) & 255) * 256 / 65535.0, ((c >> 8) & 255) * 256 / 65535.0,
                                         (c & 255) * 256 / 65535.0, (c >> 24) * 256 / 65535.0};
  gG1DrawingContext.slotSet[slot] = true;
}

void OSG1_SetSmoothing(int16_t, bool on) {
  if (gOSG1Backend.smoothing) gOSG1Backend.smoothing(on);
}

void OSG1_DrawRect(int16_t wn, const M4Rect& r, int pattern) {
  if (OSDrawRecording()) OSDrawRecord(G1Call("OSG1_DrawRect", wn, r, pattern));
  const OSColor frame = RoleColor(wn, pattern, kG1Frame);
  Target t = Begin(wn, r);
  if (t.ok && gOSG1Backend.strokeRect) gOSG1Backend.strokeRect(t.view, t.r, frame);
}

void OSG1_FillRect(int16_t wn, const M4Rect& r, int framePattern, int fillPattern) {
  if (OSDrawRecording()) {
    OSDrawCall call = G1Call("OSG1_FillRect", wn, r, fillPattern);
    call.value = framePattern;
    OSDrawRecord(call);
  }
  const OSColor fill = RoleColor(wn, fillPattern, kG1Fill);
  const OSColor frame = RoleColor(wn, framePattern, kG1Frame);
  Target t = Begin(wn, r);
  if (!t.ok) return;
  if (gOSG1Backend.fillRect) gOSG1Backend.fillRect(t.view, t.r, fill);
  if (gOSG1Backend.strokeRect) gOSG1Backend.strokeRect(t.view, t.r, frame);
}

void OSG1_FillRoundRect(int16_t wn, const M4Rect& r, float radius, int, int framePattern, int fillPattern) {
  if (OSDrawRecording()) {
    OSDrawCall call = G1Call("OSG1_FillRoundRect", wn, r, fillPattern);
    call.value = radius;
    call.flags = framePattern;
    OSDrawRecord(call);
  }
  const OSColor fill = RoleColor(wn, fillPattern, kG1Fill);
  const OSColor frame = RoleColor(wn, framePattern, kG1Frame);
  Target t = Begin(wn, r);
  if (t.ok && gOSG1Backend.roundRect) gOSG1Backend.roundRect(t.view, t.r, radius, fill, frame);
}

// The gradient's angle by kind: 1 270 degrees, 2 305, 3 125, else 0.
double OSG1GradientAngle(int kind) {
  switch (kind) {
    case 1: return 270;
    case 2: return 305;
    case 3: return 125;
    default: return 0;
  }
}

void OSG1_GradFillRect(int16_t wn, const M4Rect& r, int startPattern, int endPattern, int kind) {
  if (OSDrawRecording()) {
    OSDrawCall call = G1Call("OSG1_GradFillRect", wn, r, startPattern);
    call.value = OSG1GradientAngle(kind);
    call.flags = endPattern;
    OSDrawRecord(call);
  }
  const OSColor start = RoleColor(wn, startPattern, kG1GradStart);
  const OSColor end = RoleColor(wn, endPattern, kG1GradEnd);
  Target t = Begin(wn, r);
  if (t.ok && gOSG1Backend.gradient) gOSG1Backend.gradient(t.view, t.r, start, end, OSG1GradientAngle(kind));
}

void OSG1_DrawLine(int16_t wn, const M4Rect& r, int pattern) {
  if (OSDrawRecording()) OSDrawRecord(G1Call("OSG1_DrawLine", wn, r, pattern));
  const OSColor c = RoleColor(wn, pattern, kG1Frame);
  Target t = Begin(wn, r);
  const double y = t.r.y - 0.5;
  if (t.ok && gOSG1Backend.line)
    gOSG1Backend.line(t.view, t.r.x, y, float(t.r.x + t.r.width), float(y + t.r.height + 1), c);
}

void OSG1_DrawLineRGB(int16_t wn, const M4Rect& r, const M4Rgb& rgb) {
  if (OSDrawRecording()) {
    OSDrawCall call = G1Call("OSG1_DrawLineRGB", wn, r, 111);
    call.value = double((rgb.red << 16) | (rgb.green << 8) | rgb.blue);
    OSDrawRecord(call);
  }
  gPat = 111;
  const OSColor c{rgb.red * 256 / 65535.0, rgb.green * 256 / 65535.0, rgb.blue * 256 / 65535.0, 1};
  Target t = Begin(wn, r);
  if (t.ok && gOSG1Backend.line)
    gOSG1Backend.line(t.view, t.r.x, t.r.y, float(t.r.x + t.r.width), float(t.r.y + t.r.height), c);
}

void OSG1_DrawTextRect(int16_t wn, const M4Rect& r, int pattern, int, int16_t size, const std::string& text) {
  if (OSDrawRecording()) {
    OSDrawCall call = G1Call("OSG1_DrawTextRect", wn, r, pattern);
    call.text = text;
    call.value = size;
    OSDrawRecord(call);
  }
  const OSColor c = RoleColor(wn, pattern, kG1Text);
  if (text.empty()) return;
  Target t = Begin(wn, r);
  const std::string s = getnsstr(text.data(), int(text.size()));
  if (t.ok && gOSG1Backend.text) gOSG1Backend.text(t.view, t.r, s, c, size);
}

void OSG1_DrawTextRect(int16_t wn, const M4Rect& r, int pattern, int font, const std::string& text) {
  OSG1_DrawTextRect(wn, r, pattern, font, int16_t(int(OSFontOf(kFontLabel).size)), text);
}

OSColor NSColorFromPat(int16_t wn, int pattern) { return ColorOfG1(gG1ColorFromPat(wn, pattern)); }
