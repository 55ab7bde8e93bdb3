// Window ports, view rectangles, resize masks and clipping (shellviews.h).
#include "amac/shellviews.h"

#include <cmath>
#include <cstring>

#include "platform/osscroll.h"
#include "platform/oswindows.h"
#include "base/m4thread.h"
#include "controls/w4painthooks.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

OSViewHooks gOSViewHooks{};

namespace {

// Graphics states saved by the clip operations and not yet restored.
// Main thread only.
int64_t g_clip_depth = 0;

double trunc_d(double v) { return std::trunc(v); }

bool view_size(void* view, double* width, double* height, bool* flipped) {
  if (!view || !gOSViewHooks.viewSize) return false;
  return gOSViewHooks.viewSize(view, width, height, flipped);
}

}  // namespace

void GetM4Port(int* out) {
  if (out) *out = GetThreadgWn();
}

void SetM4Port(int wn) { SetThreadgWn(int16_t(wn)); }
void SetWindowPort(int16_t wn) { SetThreadgWn(wn); }
void ResetWindowPort(int wn) { SetThreadgWn(int16_t(wn)); }

int SetWindowPortNoFlush(int16_t wn, int16_t) {
  const int before = GetThreadgWn();
  SetThreadgWn(wn);
  return before;
}

int SetWindowPortFlush(int wn, int) {
  if (wn == 0 || !WindowOpen(wn)) return -1;
  const int before = GetThreadgWn();
  SetThreadgWn(int16_t(wn));
  return before;
}

namespace {

// The window that owns the native window of wn (panes lead to their
// host); 0 for none.
int owning_window(int wn) {
  for (int guard = 0; guard < 100; guard++) {
    if (wn < 1 || wn > 99) return 0;
    const WindDesc* d = WindowDesc(wn);
    if (!d) return 0;
    if (d->hostwn == 0) return wn;
    wn = d->hostwn;
  }
  return 0;
}

}  // namespace

void* OSSelectWindow(int wn) {
  const int owner = owning_window(wn);
  const WindDesc* d = owner ? WindowDesc(owner) : nullptr;
  if (!d || !d->oswindow) return nullptr;
  if (gOSWindowShell.selected) gOSWindowShell.selected(owner);
  return d->oswindow;
}

void WindowNext(int wn, bool wrap) {
  auto eligible = [](int n) {
    const WindDesc* d = WindowDesc(n);
    return d && d->oswindow && WindowType(n) != 5;
  };
  for (int n = wn + 1; n <= 99; n++)
    if (eligible(n)) {
      SelectM4Window(n);
      return;
    }
  if (!wrap || wn <= 0) return;
  for (int n = 1; n < wn; n++)
    if (eligible(n)) {
      SelectM4Window(n);
      return;
    }
}

int OSCloseCmd(int wn) {
  const int owner = owning_window(wn);
  if (owner && gOSViewHooks.closeButton) gOSViewHooks.closeButton(owner);
  return 1;
}

int OSNewPsSubwindow(int wn) {
  if (wn > 100 || !WindowOpen(wn)) return -1;
  const int child = WindowDesc(wn)->pswn;
  if (child == 0) return -1;
  if (child < 0) return child;
  return WindowOpen(child) ? child : -1;
}

uint64_t GetAutoRzMask(const M4Rect& r, bool flipped) {
  uint64_t mask;
  if (r.left >= 0) mask = r.right >= 0 ? kRzRightMargin : kRzWidth;
  else mask = r.right < 0 ? kRzLeftMargin : 0;
  if (r.top >= 0 && r.bottom < 0) mask += kRzHeight;
  else if (r.top >= 0) mask += flipped ? kRzTopMargin : kRzBottomMargin;
  else if (r.bottom < 0) mask += flipped ? kRzBottomMargin : kRzTopMargin;
  return mask;
}

OSRectF M4MakeNSRect(const OSRectF& bounds, int left, int top, int right, int bottom, bool flipped, uint64_t* mask) {
  M4Rect r{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
  if (mask) *mask = GetAutoRzMask(r, flipped);
  auto far = [](int16_t v, double extent) { return v < 0 ? int16_t(trunc_d(v + extent)) : v; };
  r.left = far(r.left, bounds.width);
  r.right = far(r.right, bounds.width);
  r.top = far(r.top, bounds.height);
  r.bottom = far(r.bottom, bounds.height);
  OSRectF out;
  out.x = r.left;
  out.width = r.right - r.left;
  out.height = r.bottom - r.top;
  out.y = flipped ? r.top : bounds.height - r.top - out.height;
  return out;
}

void M4WindowRectToNSRect(int wn, const M4Rect& rect, OSRectF* out, bool flipped) {
  if (!out) return;
  const int cur = GetThreadgWn(), tile = GetThreadgTn();
  double W = 0, H = 0;
  bool viewFlipped = false;
  // Without a view the callers would draw with whatever the output held:
  // it is zeroed.
  if (!view_size(ViewForTab(cur, tile), &W, &H, &viewFlipped)) {
    *out = OSRectF{};
    return;
  }
  double D = 0;
  if (wn > 0 && tile == 0 && WdCnt(short(wn), kR4Tiles) > 0) {
    M4Rect t{};
    DefinitionTile0Rect(wn, &t);
    D = trunc_d(H - (t.bottom - t.top));
  }
  double top = rect.top, bottom = rect.bottom, left = rect.left, right = rect.right;
  if (rect.top < 0 && rect.bottom < rect.top) top = trunc_d(rect.top + (H - 1) + D);
  if (rect.bottom < 0) bottom = trunc_d(rect.bottom + (H - 1) + D);
  if (rect.left < 0) left = trunc_d(rect.left + (W - 1));
  if (rect.right < 0) right = trunc_d(rect.right + (W - 1));
  out->x = left;
  out->width = right - left + 1;
  out->height = bottom - top + 1;
  out->y = flipped ? top : H - top - out->height;
}

OSRectF AutoresizeFrame(const OSRectF& f, uint64_t mask, double oldWidth, double oldHeight, double newWidth,
                        double newHeight) {
  // One axis: the leading margin, the size and the trailing margin, with
  // their flexibility; the change is shared among the flexible ones.
  auto axis = [](double origin, double size, double oldExtent, double newExtent, bool lead, bool mid,
                 bool trail, double* outOrigin, double* outSize) {
    *outOrigin = origin;
    *outSize = size;
    const double delta = newExtent - oldExtent;
    if (delta == 0 || !(lead || mid || trail)) return;
    const double parts[3] = {origin, size, oldExtent - origin - size};
    const bool flex[3] = {lead, mid, trail};
    double total = 0;
    int count = 0;
    for (int i = 0; i < 3; i++)
      if (flex[i]) {
        total += parts[i] > 0 ? parts[i] : 0;
        count++;
      }
    double share[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++)
      if (flex[i]) share[i] = total > 0 ? delta * (parts[i] > 0 ? parts[i] : 0) / total : delta / count;
    *outOrigin = origin + share[0];
    *outSize = size + share[1];
  };
  OSRectF out;
  axis(f.x, f.width, oldWidth, newWidth, mask & kRzLeftMargin, mask & kRzWidth, mask & kRzRightMargin, &out.x,
       &out.width);
  axis(f.y, f.height, oldHeight, newHeight, mask & kRzBottomMargin, mask & kRzHeight, mask & kRzTopMargin, &out.y,
       &out.height);
  return out;
}

void DefinitionTile0Rect(int wn, M4Rect* out) {
  OSWindowRect(wn, out);
  const uint8_t* tiles = WdCnt(short(wn), kR4Tiles) > 0 ? WdTilep(short(wn)) : nullptr;
  if (!tiles) return;
  TileRecord first;
  std::memcpy(&first, tiles, sizeof first);
  if (first.y > 0 && first.y < out->bottom) out->bottom = first.y;
}

void AdjustWindowRectToScreen(M4Rect* rect, const M4Rect& screen) {
  if (rect->right < 0) rect->right = int16_t(screen.right + rect->right);
  if (rect->bottom < 0) rect->bottom = int16_t(screen.bottom + rect->bottom - 27);
}

int AdjustForWindowStyle(int value, int16_t style) { return style == 0 || style == 7 ? value - 22 : value; }

bool UseOSControls(int, int kind, const Cdesc*) { return kind != 83; }

int64_t ClipM4Sect(int16_t wn, const M4Rect& rect, bool literal) {
  const int64_t saved = g_clip_depth;
  if (wn == 0) return saved;
  void* view = wn < 1 ? ViewForTab(wn, GetThreadgTn()) : ViewForTab(wn, 0);
  double W, H;
  bool flipped = false;
  if (!view_size(view, &W, &H, &flipped)) return saved;
  if (gOSViewHooks.saveState) gOSViewHooks.saveState(view);
  g_clip_depth++;
  OSRectF f;
  M4WindowRectToNSRect(wn, rect, &f, flipped);
  if (literal) {
    if (rect.left < 0 || rect.right < 0) {
      f.x = rect.left;
      f.width = rect.right - rect.left;
    }
    if (rect.top < 0 || rect.bottom < 0) {
      f.y = rect.top;
      f.height = rect.bottom - rect.top;
    }
  }
  if (gOSViewHooks.clip) gOSViewHooks.clip(view, f, false);
  return saved;
}

int64_t ClipM4Rect(int16_t wn, const M4Rect& rect) {
  const int64_t saved = g_clip_depth;
  void* view = ViewForTab(wn, 0);
  double W, H;
  bool flipped = false;
  const bool has = view_size(view, &W, &H, &flipped);
  if (gOSViewHooks.saveState) gOSViewHooks.saveState(view);
  g_clip_depth++;
  if (has) {
    OSRectF f;
    M4WindowRectToNSRect(wn, rect, &f, flipped);
    if (gOSViewHooks.clip) gOSViewHooks.clip(view, f, true);
  }
  return saved;
}

void RestoreM4Clip(int16_t, int64_t saved) {
  while (g_clip_depth > saved) {
    if (gOSViewHooks.restoreState) gOSViewHooks.restoreState();
    g_clip_depth--;
  }
}

int64_t ClipDepth() { return g_clip_depth; }

void GUISetScreenRect(M4Rect* out) {
  if (!out) return;
  OSRectF F, V;
  if (!gOSViewHooks.screen || !gOSViewHooks.screen(&F, &V)) F = V = OSRectF{};
  out->top = int16_t(trunc_d(F.height - V.height - V.y));
  out->left = int16_t(trunc_d(V.x));
  out->bottom = int16_t(trunc_d(out->top + V.height));
  out->right = int16_t(trunc_d(out->left + V.width));
}

int OSGetDockHeight() { return 0; }
void OSBeginAnimation(int) {}
void OSEndAnimation() {}

bool GUITileVisible(int wn, int t) {
  const int cur = GetThreadgWn();
  if (wn != cur)
    if (const WindDesc* d = WindowDesc(wn); d && d->hostwn) wn = d->hostwn;
  return t >= 0 && t == GetThreadgTn();
}

bool IsActiveWindow(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  const int key = Wst().keyWn;
  if (d->panewn != 0 && d->panewn == key) return true;
  if (wn == key) return true;
  const int ct = WindowCompileType(wn);
  return ct == 1 || ct == 2 || ct == 3 || ct == 4 || ct == 8 || ct == 9;
}

bool WindowM4Active(int wn) { return IsActiveWindow(wn); }

bool GUITileActuallyVisible(int wn, int t) {
  if (t == -1 || t == 0) return true;
  void* view = ViewForTab(wn, t);
  return view && gOSViewHooks.viewShown && gOSViewHooks.viewShown(view);
}

void GetTileOffset(int wn, int t, int* dx, int* dy) {
  *dx = *dy = 0;
  if (t <= 0) return;
  void* view = ViewForTab(wn, t);
  if (!view || !gOSViewHooks.viewShown || !gOSViewHooks.viewShown(view) || !gOSViewHooks.viewTop) return;
  *dy = gOSViewHooks.viewTop(view);
}

void OsRestoreTiles(int wn, int t) {
  if (gOSViewHooks.restoreTiles) gOSViewHooks.restoreTiles(wn, t);
}

void OSSelectFlip(int wn, int flip) {
  if (gOSViewHooks.selectFlip) gOSViewHooks.selectFlip(wn, flip);
}

void* ViewForTab(int wn, int tile) {
  return gOSViewHooks.viewForTab ? gOSViewHooks.viewForTab(wn, tile) : nullptr;
}

void InstallPaintPorts() {
  PaintPortHooks ports;
  ports.setPortNoFlush = [](int wn) { return SetWindowPortNoFlush(int16_t(wn)); };
  ports.setPortFlush = [](int wn) { return SetWindowPortFlush(wn); };
  ports.resetPort = [](int previous) { ResetWindowPort(previous); };
  ports.clip = [](int wn, const M4Rect& r) { return static_cast<long long>(ClipM4Rect(int16_t(wn), r)); };
  ports.restoreClip = [](int wn, long long saved) { RestoreM4Clip(int16_t(wn), saved); };
  ports.useOSControls = [](int wn, int kind, const Cdesc* cd) { return UseOSControls(wn, kind, cd); };
  // The native decorations over the core's content come last.
  ports.paintNative = OSPaintAll;
  SetPaintPortHooks(ports);
}

namespace {

// The core's painters draw into the native windows from the start.
[[maybe_unused]] const bool kPaintPortsSet = [] {
  InstallPaintPorts();
  return true;
}();

}  // namespace
