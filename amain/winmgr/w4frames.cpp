#include "winmgr/w4frames.h"

#include <strings.h>

#include <cstring>

#include "platform/oswindows.h"
#include "commands/w4shell.h"
#include "controls/w4repaint.h"
#include "defs/d8windef.h"
#include "winmgr/w4window.h"

namespace {

struct Frame {
  const char* frameClass;
  int deviceType;
  const char* masterClass;
  int16_t masterMode;
  M4Rect screen;  // the portrait screen of the Pocket frames
  M4Rect pane;    // stored in panert; all zero: the screen
  bool selectIcon;
};

constexpr M4Rect kNone{0, 0, 0, 0};
constexpr M4Rect kPocketPane{35, 10, 306, 250};

const Frame kFrames[] = {
    {"PocketBgWClass", 2, "PhMasterWClass", 2, {10, 10, 330, 250}, kPocketPane, false},
    {"PocketLandscapeBgWClass", 9, "PhLMasterWClass", 2, {10, 10, 250, 330}, kPocketPane, false},
    {"BPadBgWClass", 8, "BPadMasterWClass", 2, {10, 10, 330, 250}, kPocketPane, false},
    {"CommunicatorBgWClass", 1, "ComMasterWClass", 0, {10, 10, 210, 650}, {42, 103, 210, 570}, true},
    {"Series90BgWClass", 3, "ComMasterWClass", 0, {10, 64, 330, 704}, kNone, true},
    {"Series60BgWClass", 5, "ComMasterWClass", 0, {10, 10, 218, 186}, kNone, true},
    {"E61BgWClass", 4, "E61MasterWClass", 0, {10, 10, 250, 330}, kNone, true},
    {"E70BgWClass", 5, "ComMasterWClass", 0, {30, 10, 238, 186}, kNone, true},
    {"N71BgWClass", 5, "ComMasterWClass", 0, {10, 10, 330, 250}, kNone, true},
    {"N80BgWClass", 4, "ComMasterWClass", 0, {10, 10, 218, 186}, kNone, true},
    {"N82BgWClass", 5, "E61MasterWClass", 0, {10, 10, 170, 130}, kNone, true},
    {"E90BgWClass", 6, "E90MasterWClass", 0, {10, 90, 186, 490}, kNone, true},
    {"iPhoneBgWClass", 7, "iPhoneMasterWClass", 0, {10, 10, 490, 330}, kNone, false},
};

const Frame* FrameOf(const char* cls) {
  for (const Frame& f : kFrames)
    if (cls && strcasecmp(cls, f.frameClass) == 0) return &f;
  return nullptr;
}

bool IsClass(int wn, const char* cls) {
  const WindDesc* d = WindowDesc(wn);
  return d && strcasecmp(d->wclass, cls) == 0;
}

// The frame a window belongs to: itself or its host.
int FrameWindow(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return 0;
  if (FrameOf(d->wclass)) return wn;
  return d->hostwn > 0 && WindowDesc(d->hostwn) ? d->hostwn : 0;
}

int Open(const char* frameClass) {
  const Frame* f = FrameOf(frameClass);
  const int wn = OpenNamedViewSubset(-1, frameClass, nullptr, 0, 0, "", "", false, false, true);
  if (wn <= 0 || !f) return wn > 0 ? wn : 0;
  const bool zero = f->pane.top == 0 && f->pane.left == 0 && f->pane.bottom == 0 && f->pane.right == 0;
  WindowDesc(wn)->panert = zero ? f->screen : f->pane;
  const int master = OpenNamedViewSubset(-1, f->masterClass, nullptr, f->masterMode, 0, "", "", false, false, true);
  if (master > 0 && f->selectIcon) {
    if (WindDesc* m = WindowDesc(master)) m->iconPos = 0;
  }
  return wn;
}

int FrameWidth(int frame) {
  M4Rect r{};
  GetWrt(frame, &r);
  return r.right - r.left;
}

void SeriesSixtyFamily(int pane, int* top, int* bottom) {
  *top = 20;
  *bottom = 20;
  const WindDesc* d = WindowDesc(pane);
  if (!d) return;
  if (IsClass(pane, "RepWClass")) {
    *top = *bottom = 0;
  } else if (d->hostwn > 0 && IsClass(d->hostwn, "E90BgWClass")) {
    *top = *bottom = 17;
  } else if (d->hostwn > 0 && IsClass(d->hostwn, "N82BgWClass")) {
    *top = 29;
    *bottom = 13;
  }
}

void Five(int* left, int* top, int* right, int* unused, int* bottom, int t, int b) {
  *left = 0;
  *top = t;
  *right = 0;
  *unused = 0;
  *bottom = b;
}

}  // namespace

M4Rect FrameScreenRect(const char* frameClass, int width, bool open) {
  const Frame* f = FrameOf(frameClass);
  if (!f) return FrameOf("Series60BgWClass")->screen;
  if (strcasecmp(f->frameClass, "PocketBgWClass") == 0 || strcasecmp(f->frameClass, "BPadBgWClass") == 0)
    return width == 260 ? M4Rect{10, 10, 330, 250} : M4Rect{10, 10, 250, 330};
  if (open && strcasecmp(f->frameClass, "E70BgWClass") == 0) return M4Rect{30, 10, 206, 218};
  return f->screen;
}

int OpenPocketWindow() { return Open("PocketBgWClass"); }
int OpenPocketWindowLandscape() { return Open("PocketLandscapeBgWClass"); }
int OpenBPadSimulator() { return Open("BPadBgWClass"); }
int OpenCommunicatorSimulator() { return Open("CommunicatorBgWClass"); }
int OpenSeries90Simulator() { return Open("Series90BgWClass"); }
int OpenSeries60Simulator() { return Open("Series60BgWClass"); }
int OpenE70Simulator() { return Open("E70BgWClass"); }
int OpenN71Simulator() { return Open("N71BgWClass"); }
int OpenN82Simulator() { return Open("N82BgWClass"); }
int OpenN80Simulator() { return Open("N80BgWClass"); }
int OpenE61Simulator() { return Open("E61BgWClass"); }
int OpenE90Simulator() { return Open("E90BgWClass"); }
int OpeniPhoneSimulator() { return Open("iPhoneBgWClass"); }

int OpenDoraDozoDemo() {
  const int wn = OpenNamedViewSubset(-1, "DoraDozoClass", nullptr, 0, 0, "", "", false, false, true);
  return wn > 0 ? wn : 0;
}

void SetPocketBgRect(int wn, M4Rect* r) {
  const int frame = FrameWindow(wn);
  if (frame > 0 && r) *r = FrameScreenRect("PocketBgWClass", FrameWidth(frame), false);
}
void SetBPadBgRect(int wn, M4Rect* r) {
  const int frame = FrameWindow(wn);
  if (frame > 0 && r) *r = FrameScreenRect("BPadBgWClass", FrameWidth(frame), false);
}
void SetPocketLandscapeBgRect(int, M4Rect* r) {
  if (r) *r = FrameScreenRect("PocketLandscapeBgWClass", 0, false);
}
void SetCommunicatorBgRect(int, M4Rect* r) {
  if (r) *r = FrameScreenRect("CommunicatorBgWClass", 0, false);
}
void SetSeries90BgRect(int, M4Rect* r) {
  if (r) *r = FrameScreenRect("Series90BgWClass", 0, false);
}
void SetiPhoneBgRect(int, M4Rect* r) {
  if (r) *r = FrameScreenRect("iPhoneBgWClass", 0, false);
}
void SetSeries60BgRect(int wn, M4Rect* r) {
  if (!r) return;
  const WindDesc* d = WindowDesc(wn);
  if (d && d->hostwn > 0 && WindowDesc(d->hostwn)) {
    *r = WindowDesc(d->hostwn)->panert;
    return;
  }
  *r = FrameScreenRect(d ? d->wclass : nullptr, 0, d && d->deviceToolbar);
}

void GetCommunicatorBars(int pane, int* left, int* top, int* title, int* right) {
  *right = 80;
  if (IsClass(pane, "ComMasterWClass")) {
    *left = 0;
    *top = 6;
    *title = 20;
  } else if (IsClass(pane, "RepWClass")) {
    *left = *top = *title = 0;
  } else if (IsClass(pane, "RsWClass")) {
    *left = 93;
    *top = 6;
    *title = 26;
  } else {
    *left = 93;
    *top = 6;
    *title = 20;
    const WcdType* wcd = pane > 0 ? WindowWcdp(pane, 1) : nullptr;
    const int minWidth = wcd ? wcd->sizeLimits[1] : 0;
    if (minWidth >= 468) {
      *left = 32;
      *top = 0;
    }
    if (minWidth >= 529) *left = 0;
  }
}

void GetSeries90Bars(int, int* left, int* top, int* title, int* right) {
  *left = 0;
  *top = 0;
  *title = 46;
  *right = 0;
}

void GetSeries60Bars(int pane, int* left, int* top, int* right, int* unused, int* bottom) {
  int t = 20, b = 20;
  SeriesSixtyFamily(pane, &t, &b);
  Five(left, top, right, unused, bottom, t, b);
}
void GetWindowsCEBars(int, int* left, int* top, int* right, int* unused, int* bottom) {
  Five(left, top, right, unused, bottom, 25, 23);
}
void GetWindowsCELandscapeBars(int, int* left, int* top, int* right, int* unused, int* bottom) {
  Five(left, top, right, unused, bottom, 25, 23);
}
void GetBPadBars(int, int* left, int* top, int* right, int* unused, int* bottom) {
  Five(left, top, right, unused, bottom, 0, 25);
}
void GetiPhoneBars(int, int* left, int* top, int* right, int* unused, int* bottom) {
  Five(left, top, right, unused, bottom, 20, 20);
}

void UpdatePocketBgW(int wn) { SetUpdate(short(wn), 0); }
void UpdatePocketLandscapeBgW(int wn) { SetUpdate(short(wn), 0); }
void UpdateBPadBgW(int wn) { SetUpdate(short(wn), 0); }
void UpdateCommunicatorBgW(int wn) { SetUpdate(short(wn), 0); }
void UpdateSeries90BgW(int wn) { SetUpdate(short(wn), 0); }
void UpdateSeries60BgW(int wn) { SetUpdate(short(wn), 0); }
void UpdateiPhoneBgW(int wn) { SetUpdate(short(wn), 0); }

void ToggleE70Open(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !IsClass(wn, "E70BgWClass")) return;
  d->deviceToolbar = d->deviceToolbar ? 0 : 1;
  d->panert = FrameScreenRect("E70BgWClass", 0, d->deviceToolbar != 0);
  SetUpdate(short(wn), 0);
}

void TurnSeries60Frame(int frame) {
  WindDesc* d = WindowDesc(frame);
  if (!d) return;
  d->deviceToolbar = d->deviceToolbar ? 0 : 1;
  // Asked of the frame itself (it has no host): the screen of its class
  // in the new state.
  M4Rect screen = d->panert;
  SetSeries60BgRect(frame, &screen);
  d->panert = screen;
  // The frame keeps its top-left corner and leaves the same border right
  // and below the screen as left and above it.
  M4Rect r{};
  GetWrt(frame, &r);
  r.right = int16_t(r.left + screen.right + screen.left);
  r.bottom = int16_t(r.top + screen.bottom + screen.top);
  SizeToWrt(frame, &r);
  SetUpdate(short(frame), 0);
}
