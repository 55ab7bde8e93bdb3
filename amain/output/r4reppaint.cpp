#include "output/r4reppaint.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "amac/osdraw.h"
#include "amac/osheadless.h"  // M4Rect
#include "amac/osreport.h"
#include "amac/ostext.h"
#include "amac/oswindows.h"
#include "base/m4baseenv.h"
#include "base/hstring.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4painthooks.h"
#include "controls/w4track.h"
#include "defs/d8lang.h"
#include "output/r4screenlines.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

std::string UiText(int n) {
  hstring t;
  HSetStr(t, n);
  return t.data() ? std::string(t.data(), size_t(t.length())) : std::string();
}

// Rows of the least form: one screen line per 20 pixels.
constexpr int kRowStep = 20;
constexpr int kReportMedium = 6;

struct Pages {
  uint32_t serial = 0;
  int current = 1, count = 1;
};
std::map<int, Pages>& PreviewPages() {
  static std::map<int, Pages> pages;
  return pages;
}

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

int ScrollOf(short wn) {
  const acdesc* a = WindowAcd(wn, FirstScrollbar(wn));
  return a ? a->scroll : 0;
}

// The text of line i in the length-byte form the drawing layer takes.
std::vector<unsigned char> Pstr(const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 255);
  std::vector<unsigned char> p(n + 1);
  p[0] = uint8_t(n);
  std::copy(text.begin(), text.begin() + long(n), p.begin() + 1);
  return p;
}

// The rows between top and top + height of the scrolled body.
void DispRep(short wn, int top, int height) {
  const std::vector<std::string>& lines = ScreenReportLines(wn);
  if (lines.empty()) return;
  M4Rect b{}, c{};
  if (!Geometry(wn, &b, &c)) return;
  const int scroll = ScrollOf(wn);
  SetReportFont(wn, kReportMedium, false);
  for (size_t i = 0; i < lines.size(); i++) {
    const int line = int(i) * kRowStep;
    if (line < top + scroll - kRowStep) continue;
    if (line - scroll >= height + kRowStep) break;
    if (lines[i].empty()) continue;
    const std::vector<unsigned char> p = Pstr(lines[i]);
    DrawM4Report2String(wn, b.left + 10, b.top + kRowStep + line - scroll + c.top, p.data(), 0, false, false, 2,
                        false);
  }
}

}  // namespace

void UpSRep(short wn, int16_t inset) {
  M4Rect b{}, c{};
  if (!Geometry(wn, &b, &c)) return;
  const int sb = FirstScrollbar(wn);
  const int height = b.bottom - (b.top + c.top);
  if (gbasep && gbasep->sw.htmlReports) {
    OSDispRep(wn, sb, 0, height);
    return;
  }
  if (acdesc* a = WindowAcd(wn, sb)) {
    a->page = height - inset;
    a->scrollMax = int(ScreenReportLines(wn).size()) * kRowStep + 50;
  }
  M4Rect r = Rect(b.top + c.top + 1, b.left, b.bottom + 1, b.right + 17 - ScrollBarWidthWn(wn));
  AdjustWindowMirror(wn, &r);
  FillM4Rect(r, 1);
  M4Rect clip = r;
  clip.right = int16_t(clip.right - 1);
  const long long saved = PaintClip(wn, clip);
  DispRep(wn, 0, r.bottom - r.top);
  PaintRestoreClip(wn, saved);
}

// Header rows are written 500 pixels above their header line; the least
// form keeps none.
void DispRepHead(short) {}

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

void SetDocPrePages(short wn, int current, int count) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  PreviewPages()[wn] = Pages{d->serial, current, count};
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
  Pages pages;
  auto it = PreviewPages().find(wn);
  if (it != PreviewPages().end() && it->second.serial == d->serial) pages = it->second;
  const std::string label =
      UiText(1533) + std::to_string(pages.current) + "/" + std::to_string(pages.count) + "    ";
  const std::vector<unsigned char> p = Pstr(label);
  DrawM4String(wn, 10, 16, p.data());
}

bool PtInRepLink(short wn, int32_t point, int* row, M4Rect* rect) {
  const std::vector<std::string>& lines = ScreenReportLines(wn);
  M4Rect b{}, c{};
  if (lines.empty() || !Geometry(wn, &b, &c)) return false;
  // Window-local.
  const int32_t local = MakeM4Point(int16_t(M4PointV(point) - c.top), int16_t(M4PointH(point) - c.left));
  const int scroll = ScrollOf(wn);
  const int height = b.bottom - b.top;
  SetReportFont(wn, kReportMedium, false);
  for (size_t i = 0; i < lines.size(); i++) {
    const int line = int(i) * kRowStep;
    if (line < scroll - kRowStep) continue;
    if (line - scroll >= height + kRowStep) break;
    const std::vector<unsigned char> p = Pstr(lines[i]);
    const int x = b.left + 10;
    const int base = b.top + line - scroll;
    const M4Rect hit = Rect(base + 8, x, base + 23, x + StringM4ReportWidth(p.data()));
    if (!M4PtInRect(local, hit)) continue;
    // The screen lines carry no drill-down actions.
    if (!row) return false;
    *row = int(i);
    if (rect) *rect = hit;
    return true;
  }
  return false;
}
