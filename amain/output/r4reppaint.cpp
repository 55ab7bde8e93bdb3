#include "output/r4reppaint.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osheadless.h"  // M4Rect
#include "platform/osreport.h"
#include "platform/osimages.h"
#include "platform/ostext.h"
#include "platform/oswindraw.h"
#include "platform/oswindows.h"
#include "base/m4baseenv.h"
#include "base/hstring.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4painthooks.h"
#include "controls/w4track.h"
#include "defs/d8lang.h"
#include "forms/g4docdraw.h"
#include "forms/g4docpre.h"
#include "forms/g4style.h"
#include "output/r4jobarea.h"
#include "output/r4repobj.h"
#include "output/r4reptrack.h"
#include "values/m4val.h"
#include "output/r4screenlines.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kScreenMedium = 0;  // the screen pair of the report fonts

M4Rect Rect(int top, int left, int bottom, int right) {
  return M4Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
}

// The body rectangle (the content rectangle the window layer keeps) and the
// window's own rectangle.
bool Geometry(short wn, M4Rect* body, M4Rect* content) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  *body = d->contentRect;
  OSWindowRect(wn, content);
  return true;
}

int ScrollOfBar(short wn, int sb) {
  const acdesc* a = WindowAcd(wn, sb);
  return a ? a->scroll : 0;
}

// The text in the length-byte form the drawing layer takes.
std::vector<unsigned char> Pstr(const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 255);
  std::vector<unsigned char> p(n + 1);
  p[0] = uint8_t(n);
  std::copy(text.begin(), text.begin() + long(n), p.begin() + 1);
  return p;
}

bool RowIsLink(const char* action, const std::string& text) {
  return action && action[0] && std::strcmp(action, "0") != 0 && !text.empty();
}

// The row's style as the platform's text style.
OSTextStyle PlatformStyle(const m4style& s) {
  OSTextStyle t;
  if (s.MacFont.data()) t.MacFont.assign(s.MacFont.data(), size_t(s.MacFont.length()));
  t.MacSize = s.MacSize > 0 ? s.MacSize : 12;
  t.MacFace = s.MacFace;
  return t;
}

// The first line-index entry at or below line; -1 none (or a row outside
// the store).
int FirstIndexedRow(short wn, int32_t line) {
  const std::vector<std::pair<int32_t, int32_t>>& index = ScreenRepLineIndex(wn);
  const auto it = std::find_if(index.begin(), index.end(), [&](const auto& e) { return e.first >= line; });
  if (it == index.end()) return -1;
  const int row = it->second;
  return row >= 0 && size_t(row) < ScreenRepRows(wn).size() ? row : -1;
}

}  // namespace

void SetOSStyle(const m4style& style) { SetOSStyle2(PlatformStyle(style)); }

namespace {

// A document rectangle as window pixels: the job's document origin taken
// off, each side saturated to 16 bits.
M4Rect ScreenDocRect(const ValRect& rect) {
  const PrintJobArea& job = ThreadPrintJob();
  const auto side = [](const m4val& v, int origin) {
    double d = 0;
    ValToDouble(&v, &d);
    return int16_t(std::clamp(d - origin, -32768.0, 32767.0));
  };
  M4Rect r{};
  r.top = side(rect.t, job.OriginY);
  r.left = side(rect.l, job.OriginX);
  r.bottom = side(rect.b, job.OriginY);
  r.right = side(rect.r, job.OriginX);
  return r;
}

}  // namespace

void DoScreenDrawLine(const m4val& width, const ValRect& rect) {
  const M4Rect r = ScreenDocRect(rect);
  double w = 0;
  ValToDouble(&width, &w);
  MoveM4To(r.left, r.top);
  LineM4To(r.right, r.bottom, int(std::clamp(w, 1.0, 100.0)));
}

void DoScreenFillBox(const ValRect& rect) { FillM4Rect(ScreenDocRect(rect), 2); }

void DoScreenDrawFrame(const m4val& width, const ValRect& rect) {
  double w = 0;
  ValToDouble(&width, &w);
  FrameM4WidthRect(ScreenDocRect(rect), w > 0 ? w : 1);
}

namespace {

// The text without its last character (a whole UTF-8 sequence).
void DropLastChar(std::string& text) {
  size_t n = text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n - 1]) & 0xC0) == 0x80) n--;
  text.resize(n > 0 ? n - 1 : 0);
}

}  // namespace

void ScrDrawM4Str(short wn, const ScrStrArgs& a, const std::string& text) {
  if (wn == 0 || text.empty() || !WindowDesc(wn)) return;
  const bool rtl = WindowDesc(wn)->mirrored != 0;
  const bool right = rtl && !a.fixed ? !a.right : a.right;
  const bool link = RowIsLink(a.action, text);
  int32_t pos = ScreenColumnPosition(wn, rtl && a.mirror >= 0 ? a.mirror : a.column);
  const int32_t pos2 = ScreenColumnPosition(wn, a.column2);
  if (pos != -1 && a.fixed && rtl) pos = a.column2 <= 0 ? pos + 70 : pos2;
  M4Rect c{};
  OSWindowRect(wn, &c);
  const int32_t px = ScreenPositionPixel(wn, pos, 0);
  if (px == -1) return;
  const int x = px + c.left;
  const int y = a.v + c.top;
  if (text == "|") {
    const int s = ThreadPrintJob().rowHeight;
    PenM4Pat(2);
    MoveM4To(x, y - 11);
    LineM4To(x, s <= 13 ? y + s - 12 : y + s - 10);
    return;
  }
  if (a.style && a.style->Code.length() > 0)
    SetOSStyle(*a.style);
  else
    SetReportFont(wn, kScreenMedium, a.selected);
  std::vector<unsigned char> p = Pstr(text);
  int width = 0;
  if (a.widthCache) {
    if (*a.widthCache == -1) *a.widthCache = int16_t(std::clamp(int(StringM4ReportWidth(p.data())), 0, 32767));
    width = *a.widthCache;
  } else {
    width = StringM4ReportWidth(p.data());
  }
  // A text cut at its second column loses its last characters until it
  // ends there.
  const int32_t span = ScreenCutSpan(wn, a.column, a.column2, a.wrap);
  if (span >= 0 && width > span) {
    std::string cut = text;
    while (!cut.empty() && width > span) {
      DropLastChar(cut);
      p = Pstr(cut);
      width = StringM4ReportWidth(p.data());
    }
    if (cut.empty()) return;
  }
  DrawM4Report2String(wn, x, y, p.data(), right ? 1 : 0, a.selected, a.header, link ? 15 : 2, link);
  if (a.overstrike != 0) {
    MoveM4To(right ? x - width : x, y - 4);
    RedLineM4To(right ? x : x + width, y - 4);
  }
}

namespace {

// A document value as a window pixel, saturated to 16 bits.
int16_t StylPixel(const m4val& v) {
  double d = 0;
  ValToDouble(&v, &d);
  return int16_t(std::clamp(d, -32768.0, 32767.0));
}

}  // namespace

void ScreenStylText(short wn, const std::string& given, const ValRect& rect, const m4style& style, int16_t align,
                    int16_t fitMode, int16_t keep, int16_t clip) {
  if (wn == 0 || !WindowDesc(wn) || given.empty()) return;
  M4Rect r{StylPixel(rect.t), StylPixel(rect.l), StylPixel(rect.b), StylPixel(rect.r)};
  OSTextStyle os = PlatformStyle(style);
  os.Rotation = style.Rotation;
  os.BarcodeType = style.BarcodeType;
  std::string text = given.substr(0, 255);
  if (keep == 0 && style.BinaryFont == 0 && style.Rotation == 0) {
    const int width = r.right - r.left;
    if (fitMode == 0) {
      const int w = OSDocStyleWidth(os, Pstr(text).data());
      if (w > width) r.right = int16_t(std::min(32767, r.left + w));
    } else {
      while (!text.empty() && OSDocStyleWidth(os, Pstr(text).data()) > width) DropLastChar(text);
      if (text.empty()) return;
    }
  }
  const long long saved = clip != 0 ? PaintClip(wn, r) : 0;
  // The core's alignment: 1 right, -1 centred; the style's is negated.
  OSDrawM4StringDoc(wn, r, Pstr(text).data(), os, int16_t(-align), true);
  if (clip != 0) PaintRestoreClip(wn, saved);
}

void RepDrawImage(short wn, int medium, int h, int width, int height, int v, const std::string& image) {
  if (image.empty()) return;
  int margin = 0;
  if (medium == 6) margin = 20;
  else if (medium == 1 || medium == 22 || medium == 25 || medium == 27) margin = 32;
  const int top = v + margin - 8;
  if (medium == 6) {
    OSDisplayImageInRect(wn, reinterpret_cast<const uint8_t*>(image.data()), image.size(),
                         Rect(top, h, top + height, h + width), 0);
    return;
  }
  // On paper and into a PDF as the documents' pictures are, fitted.
  DoPrintBMP(reinterpret_cast<const unsigned char*>(image.data()), int32_t(image.size()),
             DocIntRect(top, h, top + height, h + width), 1, int16_t(medium));
}

void DispRep(short wn, int sb, int top, int height) {
  if (ScreenRepLineIndex(wn).empty()) return;
  M4Rect b{}, c{};
  if (!Geometry(wn, &b, &c)) return;
  const int scroll = ScrollOfBar(wn, sb);
  int first = FirstIndexedRow(wn, top + scroll - 20);
  if (first < 0) return;
  const int32_t selected = WindowDesc(wn)->selrow;
  // Drawing may measure widths into the rows' cache.
  std::vector<ScreenRepRow>& rows = const_cast<std::vector<ScreenRepRow>&>(ScreenRepRows(wn));
  // Pictures written before the first text of their row (the index holds
  // text rows only) are drawn with it.
  while (first > 0 && rows[size_t(first) - 1].kind == kScreenRowImage) first--;
  for (size_t i = size_t(first); i < rows.size(); i++) {
    ScreenRepRow& r = rows[i];
    if (r.displayLine - scroll >= height + 20) break;
    if (r.kind == kScreenRowText) {
      ScrStrArgs a;
      a.column = r.column;
      a.column2 = r.column2;
      a.v = b.top + 20 + r.displayLine - scroll;
      a.right = r.right;
      a.overstrike = r.overstrike;
      a.fixed = r.fixed;
      a.widthCache = &r.width;
      a.selected = int32_t(i) == selected;
      a.action = r.action.c_str();
      a.style = r.style;
      a.mirror = r.mirror;
      a.wrap = r.wrap;
      ScrDrawM4Str(wn, a, r.text);
    } else if (r.kind == kScreenRowDivider) {
      const int32_t from = ScreenColumnPixel(wn, r.column, c.left), to = ScreenColumnPixel(wn, r.column2, c.left);
      if (from == -1 || to == -1) continue;
      const int y = c.top + b.top + 12 + r.displayLine - scroll;
      ScreenDrawDivider(wn, from, y, to, y, r.pattern);
    } else if (r.kind == kScreenRowImage) {
      const int32_t x = ScreenColumnPixel(wn, r.column, c.left);
      if (x == -1) continue;
      RepDrawImage(wn, 6, x, r.imageWidth, r.imageHeight, c.top + b.top + r.displayLine - scroll, r.image);
    }
  }
}

void UpSRep(short wn, int16_t inset) {
  M4Rect b{}, c{};
  if (!Geometry(wn, &b, &c)) return;
  const int sb = FirstScrollbar(wn);
  const int height = b.bottom - (b.top + c.top);
  if (gbasep && gbasep->sw.htmlReports) {
    OSDispRep(wn, sb, 0, height);
    return;
  }
  SetRepScrollRange(wn, height - inset);
  M4Rect r = Rect(b.top + c.top + 1, b.left, b.bottom + 1, b.right + 17 - ScrollBarWidthWn(wn));
  AdjustWindowMirror(wn, &r);
  FillM4Rect(r, 1);
  M4Rect clip = r;
  clip.right = int16_t(clip.right - 1);
  const long long saved = PaintClip(wn, clip);
  DispRep(wn, sb, 0, r.bottom - r.top);
  PaintRestoreClip(wn, saved);
}

void DispRepHead(short wn) {
  const int first = FirstIndexedRow(wn, -500);
  if (first < 0) return;
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
  for (size_t i = size_t(first); i < rows.size() && rows[i].displayLine < 0; i++) {
    const ScreenRepRow& r = rows[i];
    if (r.kind != kScreenRowText) continue;
    ScrStrArgs a;
    a.column = r.column;
    a.column2 = r.column2;
    a.v = r.displayLine + 497;
    a.right = r.right;
    a.overstrike = r.overstrike;
    a.fixed = r.fixed;
    a.header = true;
    a.style = r.style;
    a.mirror = r.mirror;
    ScrDrawM4Str(wn, a, r.text);
  }
}

void UpRepFix(short wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || d->jobRunning == 1) return;
  M4Rect b{}, c{};
  if (!Geometry(wn, &b, &c)) return;
  const int ct = WindowCompileType(wn);
  const bool mirrored = WindowIsMirrored(wn);
  const int x = mirrored ? b.left + ScrollBarWidthWn(wn) : 2 + b.right;
  if (ct != 2 && ct != 8 && ct != 9) {
    PenM4Pat(5);
    MoveM4To(b.left, b.bottom);
    LineM4To(c.right - 1, b.bottom);
  }
  PenM4Pat(113);
  if (ct == 1) c.right = int16_t(c.right - ScrollBarWidthWn(wn));
  const int h = b.top + c.top - 1;
  MoveM4To(c.left, h);
  LineM4To(c.right - 1, h);
  if (ct != 1) {
    MoveM4To(x, c.top - 1);
    LineM4To(x, h - 1);
  }
  FillM4Rect(mirrored ? Rect(c.top, c.left, h - 3, x) : Rect(c.top, x + 1, h - 3, c.right), 112);
  MoveM4To(x, c.bottom - 15);
  LineM4To(x, c.bottom - 1);
}

void UpDocPreFix(short wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || d->jobRunning == 1) return;
  const int r = d->contentRect.right, t = d->contentRect.top - 1;
  PenM4Pat(2);
  MoveM4To(0, t);
  LineM4To(r, t);
  MoveM4To(0, t - 3);
  LineM4To(r, t - 3);
  MoveM4To(r, 0);
  LineM4To(r, t + 1);
  MoveM4To(r, t - 5);
  LineM4To(r + 16, t - 5);
  int current = 1, count = 1;
  GetDocPrePages(wn, &current, &count);
  const std::string label = UiText(1533) + std::to_string(current) + "/" + std::to_string(count) + "    ";
  const std::vector<unsigned char> p = Pstr(label);
  DrawM4String(wn, 10, 16, p.data());
}

