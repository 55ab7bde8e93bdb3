#include "platform/oswindraw.h"

#include <cstdlib>
#include <string>

#include "platform/osimages.h"
#include "platform/oswindows.h"

#include "base/m4baseenv.h"
#include "startup/m4global.h"
#include "base/m4exit.h"
#include "base/m4filelock.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "base/hstring.h"
#include "defs/d8lang.h"
#include "values/m4datenames.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"

OSCursorHooks gOSCursorHooks;

namespace {

int gCursor = kCursorArrow;

// A line of width 1 in an explicit colour (the pen pattern 111 meanwhile).
void ColourLine(const M4Rgb& c, int h1, int v1, int h2, int v2) {
  PenM4RGB(c);
  MoveM4To(h1, v1);
  LineM4To2(h2, v2, 1, 111);
}

void MissingStub(const char* name) {
  const std::string text = std::string("Missing Stub: ") + name;
  unsigned char p[256];
  p[0] = uint8_t(text.size());
  text.copy(reinterpret_cast<char*>(p + 1), text.size());
  LogCText(text.c_str(), kVerbSilent, nullptr);
  SysErrorStr(p);
}

OSDrawCall BoxCall(const char* kind, int wn, const M4Rect& r, int colour, int flags) {
  OSDrawCall c;
  c.kind = kind;
  c.wn = wn;
  c.tile = GetThreadgTn();
  c.points = {r.top, r.left, r.bottom, r.right};
  c.pattern = colour;
  c.flags = flags;
  return c;
}

M4Rect Grown(const M4Rect& r, int by) {
  return M4Rect{int16_t(r.top - by), int16_t(r.left - by), int16_t(r.bottom + by), int16_t(r.right + by)};
}

}  // namespace

void ScreenDrawDivider(int wn, int fromH, int fromV, int toH, int toV, int pattern) {
  OSDrawCall c;
  c.kind = "ScreenDrawDivider";
  c.wn = wn;
  c.points = {fromH, fromV, toH, toV};
  c.pattern = pattern;
  OSDrawRecord(c);
  OSDrawScope inner;
  PenM4Pat(pattern == 4 ? 4 : 2);
  const int16_t kept = GetThreadgWn();
  SetThreadgWn(int16_t(wn));
  MoveM4To(fromH, fromV + 2);
  LineM4To2(toH, toV + 2, 1, gPat);
  SetThreadgWn(kept);
}

void TimeM4Rect(int wn, const M4Rect& r, int colour, bool filled, bool selected, int) {
  if (OSDrawRecording()) OSDrawRecord(BoxCall("TimeM4Rect", wn, r, colour, (filled ? 1 : 0) | (selected ? 2 : 0)));
  OSDrawScope inner;
  if (selected) {
    PenM4Pat(16);
    FrameM4Rect(Grown(r, 1));
    FrameM4Rect(Grown(r, 2));
  }
  if (colour == 1001 || colour == -1001) colour = 3;
  M4Rgb fill{}, light{}, dark{};
  SetTimeColors(colour, &fill, &light, &dark);
  PenM4RGB(fill);
  if (filled) {
    FillM4Rect(r, 111);
  } else {
    FrameM4Rect(Grown(r, -1));
    FrameM4Rect(Grown(r, -2));
  }
  ColourLine(light, r.left, r.top - 1, r.right - 1, r.top - 1);
  ColourLine(light, r.left, r.top - 1, r.left, r.bottom - 1);
  if (!filled) FillM4Rect(Grown(r, -3), 111);
  ColourLine(dark, r.left, r.bottom - 1, r.right - 1, r.bottom - 1);
  ColourLine(dark, r.right - 1, r.top - 1, r.right - 1, r.bottom - 2);
  gPat = 2;
}

void TimeM4ArrowUp(int wn, const M4Rect& r, int colour, int) {
  if (OSDrawRecording()) OSDrawRecord(BoxCall("TimeM4ArrowUp", wn, r, colour, 0));
  OSDrawScope inner;
  if (colour == 1001 || colour == -1001) colour = 3;
  M4Rgb fill{}, light{}, dark{};
  SetTimeColors(colour, &fill, &light, &dark);
  const int w = r.right - r.left, half = w / 2;
  ColourLine(dark, r.left + 1, r.bottom - 1, r.right - 1, r.bottom - 1);
  ColourLine(dark, r.right - 1, r.bottom - 1, r.left + half, r.bottom - 1 - half);
  ColourLine(light, r.left + half, r.bottom - 1 - half, r.left, r.bottom - 1);
  if (w >= 4)
    for (int i = 1; i <= half - 1; i++)
      ColourLine(fill, r.left + i + 1, r.bottom - 1 - i, r.right - 1 - i, r.bottom - 1 - i);
  gPat = 2;
}

void TimeM4ArrowDown(int wn, const M4Rect& r, int colour, int) {
  if (OSDrawRecording()) OSDrawRecord(BoxCall("TimeM4ArrowDown", wn, r, colour, 0));
  OSDrawScope inner;
  if (colour == 1001 || colour == -1001) colour = 3;
  M4Rgb fill{}, light{}, dark{};
  SetTimeColors(colour, &fill, &light, &dark);
  const int half = (r.right - r.left) / 2;
  ColourLine(light, r.left + 1, r.top, r.right - 1, r.top);
  ColourLine(dark, r.right - 2, r.top + 1, r.right - half, r.top + half - 1);
  ColourLine(dark, r.right - half, r.top + half - 1, r.left + half - 1, r.top + half - 1);
  ColourLine(dark, r.left + half - 1, r.top + half - 1, r.left + 1, r.top + 1);
  for (int i = 1; i <= half - 2; i++) ColourLine(fill, r.left + i + 1, r.top + i, r.right - 2 - i, r.top + i);
  gPat = 2;
}

// Report windows are of kind 4; with HTML reports the web view keeps its
// own cursor. The report-link and text-view tests are hooks.
void CursMaintain(int wn) {
  if (ggp && ggp->sw.htmlReports) return;
  int kind = kCursorArrow;
  int h = 0, v = 0;
  if (WindowType(wn) == 4 && gOSCursorHooks.mouse && gOSCursorHooks.mouse(&h, &v)) {
    if (gOSCursorHooks.overLink && gOSCursorHooks.overLink(wn, h, v)) kind = kCursorHand;
    if (gOSCursorHooks.overTextView && gOSCursorHooks.overTextView(wn, h, v)) kind = kCursorIBeam;
  }
  gCursor = kind;
  if (gOSCursorHooks.set) gOSCursorHooks.set(wn, kind);
}

int OSCurrentCursor() { return gCursor; }

void CocoaUpdateMasterW(int wn) {
  hstring text;
  HSetStr(text, 918);
  const std::string number = text.data() ? std::string(text.data(), size_t(text.length())) : std::string();
  const int n = std::atoi(number.c_str());
  const int16_t picture = int16_t(n > 0 && n <= 32767 ? n : 1065);
  M4Rect w{};
  OSWindowRect(wn, &w);
  const int height = w.bottom - w.top;
  if (WindowIsMirrored(short(wn)))
    DrawM4Pix3(wn, picture, 308, 0, 344, height, 0.3, false, true, true);
  else
    DrawM4Pix3(wn, picture, 0, 0, 341, height, 0.3, false, true, true);
}

void DoMarkDropField(int) {}
void PaintPullDownMenu() {}
void SetFontBackgroundTransparent(int) {}
void NormalCursor() {}
void NormalM4Pen() {}
void OsPaintPrev() { MissingStub("OsPaintPrev"); }
void OsPaintNext() { MissingStub("OsPaintNext"); }
void PaintSegment() { MissingStub("PaintSegment"); }
void M4Help() { MissingStub("M4Help"); }
