#include "platform/osdraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "amac/shellviews.h"
#include "values/m4datenames.h"
#include "base/m4filelock.h"
#include "base/m4exit.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "controls/w4repaint.h"
#include "startup/m4palette.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4window.h"

OSDrawBackend gOSDrawBackend;
void (*gOSPaintWindow)(int wn) = nullptr;

int gPat = 2;
int gTextPatn = 2;
float gPenOffsetH = 0.5f, gPenOffsetV = -0.5f;

// ---- The recording sink ----

namespace {

OSDrawSink& Sink() {
  static OSDrawSink sink;
  return sink;
}
int gDrawDepth = 0;
bool gSinkInner = false;

// The pen path: open between a move and the next line; the point in view
// coordinates and the core point the move was given.
struct PenPath {
  bool open = false;
  double x = 0, y = 0;
  int h = 0, v = 0;
  double width = 1;
};
PenPath gPen;

// A call of the current window and tile for the sink.
OSDrawCall Call(const char* kind, int pattern) {
  OSDrawCall c;
  c.kind = kind;
  c.wn = GetThreadgWn();
  c.tile = GetThreadgTn();
  c.pattern = pattern;
  return c;
}

std::vector<int> RectPoints(const M4Rect& r) { return {r.top, r.left, r.bottom, r.right}; }

// The geometry of a window's tile while a paint is open.
struct TileGeometry {
  int wn = -1, tile = 0;
  double height = 0, lift = 0;
};
int gPaintDepth = 0;
TileGeometry gGeometry;

double ComputeTileHeight(int wn, int tile) {
  M4Rect t{};
  DoGetTileRect(wn, tile, &t, false);
  return double(t.bottom - t.top);
}

double ComputeLift(int wn, int tile) {
  if (tile > 0) return 0;
  int height = 0;
  return WindowHasBottomBorder(wn, &height) ? height : 0;
}

const TileGeometry& Geometry() {
  const int wn = GetThreadgWn(), tile = GetThreadgTn();
  if (gPaintDepth == 0 || gGeometry.wn != wn || gGeometry.tile != tile) {
    gGeometry.wn = wn;
    gGeometry.tile = tile;
    gGeometry.height = ComputeTileHeight(wn, tile);
    gGeometry.lift = ComputeLift(wn, tile);
  }
  return gGeometry;
}

// The current tile's height: the flip of core rows to view rows.
double TileHeight() { return Geometry().height; }

// The bottom bar's height when the current tile is 0 or below.
double BottomBarLift() { return Geometry().lift; }

void* CurrentView() { return ViewForTab(GetThreadgWn(), GetThreadgTn()); }

bool ViewFlipped(void* view, double* height = nullptr) {
  double w = 0, h = 0;
  bool flipped = false;
  if (!view || !gOSViewHooks.viewSize || !gOSViewHooks.viewSize(view, &w, &h, &flipped)) return false;
  if (height) *height = h;
  return flipped;
}

bool CanDraw(void* view) { return view && gOSDrawBackend.canDraw && gOSDrawBackend.canDraw(view); }

// The literal rule: an axis with a negative edge keeps the core values.
void ApplyLiteral(const M4Rect& c, OSRectF* r) {
  if (c.left < 0 || c.right < 0) {
    r->x = c.left;
    r->width = c.right - c.left;
  }
  if (c.top < 0 || c.bottom < 0) {
    r->y = c.top;
    r->height = c.bottom - c.top;
  }
}

// The rectangle reduced at bottom and right (frames and fills lie inside).
M4Rect Inner(const M4Rect& r) {
  M4Rect c = r;
  if (c.bottom > 0) c.bottom = int16_t(c.bottom - 1);
  if (c.right > 0) c.right = int16_t(c.right - 1);
  return c;
}

}  // namespace

void OSBeginPaintGeometry() {
  if (gPaintDepth++ == 0) gGeometry.wn = -1;
}

void OSEndPaintGeometry() {
  if (gPaintDepth > 0 && --gPaintDepth == 0) gGeometry.wn = -1;
}

void SetOSDrawSink(OSDrawSink sink, bool inner) {
  Sink() = std::move(sink);
  gSinkInner = inner;
}

bool OSDrawRecording() { return (gDrawDepth == 0 || gSinkInner) && bool(Sink()); }

void OSDrawRecord(const OSDrawCall& call) {
  if (!OSDrawRecording()) return;
  if (gDrawDepth == 0) return Sink()(call);
  OSDrawCall c = call;
  c.depth = gDrawDepth;
  Sink()(c);
}

OSDrawScope::OSDrawScope() { ++gDrawDepth; }
OSDrawScope::~OSDrawScope() { --gDrawDepth; }

OSPortScope::OSPortScope(int wn) : kept_(GetThreadgWn()) { SetThreadgWn(wn); }
OSPortScope::~OSPortScope() { SetThreadgWn(kept_); }

// ---- Colours ----

OSColor OSPatternColor(int pattern, bool clear110) {
  if (clear110 && pattern == 110) return OSColor{1, 1, 1, 0};
  int r = 0, g = 0, b = 0;
  SetM4RGB(pattern, &r, &g, &b);
  return OSColor{r / 65535.0, g / 65535.0, b / 65535.0, 1};
}

OSColor OSRgbColor(const M4Rgb& rgb) { return OSColor{rgb.red / 256.0, rgb.green / 256.0, rgb.blue / 256.0, 1}; }

OSColor GetDarkenedColor(const OSColor& c) {
  // Through hue, saturation and brightness (HSB), back to RGB.
  const double mx = std::max({c.red, c.green, c.blue}), mn = std::min({c.red, c.green, c.blue});
  double h = 0;
  const double d = mx - mn;
  if (d > 0) {
    if (mx == c.red) h = std::fmod((c.green - c.blue) / d, 6.0);
    else if (mx == c.green) h = (c.blue - c.red) / d + 2;
    else h = (c.red - c.green) / d + 4;
    h /= 6;
    if (h < 0) h += 1;
  }
  const double s = (mx > 0 ? d / mx : 0) * 0.92, v = mx * 0.7;
  const double i = std::floor(h * 6), f = h * 6 - i;
  const double p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
  OSColor o{0, 0, 0, c.alpha};
  switch (int(i) % 6) {
    case 0: o.red = v; o.green = t; o.blue = p; break;
    case 1: o.red = q; o.green = v; o.blue = p; break;
    case 2: o.red = p; o.green = v; o.blue = t; break;
    case 3: o.red = p; o.green = q; o.blue = v; break;
    case 4: o.red = t; o.green = p; o.blue = v; break;
    default: o.red = v; o.green = p; o.blue = q; break;
  }
  return o;
}

void GUISetPenColor(int pattern) {
  if (gOSDrawBackend.setColor) gOSDrawBackend.setColor(OSPatternColor(pattern, true));
}

bool MacDefaultColors() { return gOSDrawBackend.darkMode && gOSDrawBackend.darkMode(); }

void SetM4TextNormal() { gTextPatn = 2; }

void PenM4Pat(int pattern) {
  if (OSDrawRecording()) OSDrawRecord(Call("PenM4Pat", pattern));
  gPat = pattern;
}

void PenM4RGB(const M4Rgb& rgb) {
  if (OSDrawRecording()) {
    OSDrawCall c = Call("PenM4RGB", 111);
    c.points = {rgb.red, rgb.green, rgb.blue};
    OSDrawRecord(c);
  }
  gPat = 111;
  if (gOSDrawBackend.setColor)
    gOSDrawBackend.setColor(OSColor{rgb.red * 256 / 65535.0, rgb.green * 256 / 65535.0, rgb.blue * 256 / 65535.0, 1});
}

void WhiteM4Text() { gTextPatn = 1; }
void BlackM4Text() { gTextPatn = 2; }
void RedM4Text() { gTextPatn = 19; }
void ColourM4Text(int pattern) { gTextPatn = pattern; }

// ---- Pen and lines ----

void MoveM4To(int h, int v) {
  if (OSDrawRecording()) {
    OSDrawCall c = Call("MoveM4To", gPat);
    c.points = {h, v};
    OSDrawRecord(c);
  }
  double y = float(TileHeight() - v + 1);
  y += BottomBarLift();
  if (!gPen.open) {
    gPen = PenPath{};
    gPen.open = true;
  }
  gPen.x = h + gPenOffsetH;
  gPen.y = y + gPenOffsetV;
  gPen.h = h;
  gPen.v = v;
}

void LineM4To2(int h, int v, int width, int pattern) {
  if (OSDrawRecording()) {
    OSDrawCall c = Call("LineM4To", pattern);
    c.points = {gPen.h, gPen.v, h, v};
    c.value = width;
    c.flags = gPen.open ? 1 : 0;
    OSDrawRecord(c);
  }
  void* view = CurrentView();
  double height = 0;
  const bool flipped = ViewFlipped(view, &height);
  double y = flipped ? v : TileHeight() - v + 1;
  y += BottomBarLift();
  if (pattern != 111) GUISetPenColor(pattern);
  const double x = h + gPenOffsetH;
  y += gPenOffsetV;
  // A line without a move draws nothing.
  if (!gPen.open) return;
  // A print view's lines have the width in paper points; on screen the
  // thinnest line.
  const bool print = gOSDrawBackend.isPrintView && gOSDrawBackend.isPrintView(view);
  if (CanDraw(view) && gOSDrawBackend.strokeLine)
    gOSDrawBackend.strokeLine(view, gPen.x, gPen.y, x, y, print ? width / 1.45 : 0);
  gPen.open = false;
}

void LineM4To(int h, int v) { LineM4To2(h, v, 1, gPat); }
void LineM4To(int h, int v, int width) { LineM4To2(h, v, width, gPat); }

void RedLineM4To2(int16_t h, int16_t v, bool red) { LineM4To2(h, v, 1, red ? 19 : 2); }

void BlueLineM4To(int h, int v) { LineM4To2(h, v, 1, 15); }
void RedLineM4To(int h, int v) { LineM4To2(h, v, 1, 19); }

void M4PenSize(int16_t w, int16_t h) {
  if (gPen.open) gPen.width = (w + h) * 0.5;
}

bool OSPenPathOpen() { return gPen.open; }

// ---- Frames and fills ----

void FrameM4Rect(const M4Rect& r, double width, bool literal) {
  if (OSDrawRecording()) {
    OSDrawCall call = Call("FrameM4Rect", gPat);
    call.points = RectPoints(r);
    call.value = width;
    call.flags = literal ? 1 : 0;
    OSDrawRecord(call);
  }
  const M4Rect c = Inner(r);
  void* view = CurrentView();
  if (!view) return;
  if (gPat != 111) GUISetPenColor(gPat);
  OSRectF f;
  M4WindowRectToNSRect(GetThreadgWn(), c, &f, ViewFlipped(view));
  if (f.width < 1) f.width = 1;
  if (f.height < 1) f.height = 1;
  if (c.left < 0 && c.right < 0) f.width = 0;
  if (c.top < 0 && c.bottom < 0) f.height = 0;
  if (literal) ApplyLiteral(c, &f);
  f.x += 0.5;
  f.y -= 0.5;
  if (CanDraw(view) && gOSDrawBackend.frameRect) gOSDrawBackend.frameRect(view, f, width, false);
}

void FrameM4Rect(const M4Rect& r, double width) { FrameM4Rect(r, width, false); }
void FrameM4Rect(const M4Rect& r, bool literal) { FrameM4Rect(r, 0.0, literal); }
void FrameM4Rect(const M4Rect& r) { FrameM4Rect(r, 0.0, false); }
void FrameM4WidthRect(const M4Rect& r, double width) {
  if (r.bottom >= 0) FrameM4Rect(r, width, false);
}
void DrawM4Rect(const M4Rect& r) { FrameM4Rect(r, 0.0, false); }

void XorM4Rect(int wn, const M4Rect& r) {
  if (OSDrawRecording()) {
    OSDrawCall call = Call("XorM4Rect", gPat);
    call.wn = wn;
    call.points = RectPoints(r);
    OSDrawRecord(call);
  }
  OSDrawScope inner;
  const M4Rect c = Inner(r);
  void* view = CurrentView();
  if (!view) return;
  OSRectF f;
  M4WindowRectToNSRect(GetThreadgWn(), c, &f, ViewFlipped(view));
  f.width = std::max(1.0, f.width);
  f.height = std::max(1.0, f.height);
  f.x += 0.5;
  f.y -= 0.5;
  if (CanDraw(view) && gOSDrawBackend.frameRect) gOSDrawBackend.frameRect(view, f, 0, true);
}

void FillM4Rect(const M4Rect& r, const OSColor* colour, bool literal) {
  if (OSDrawRecording()) {
    OSDrawCall call = Call("FillM4Rect", colour ? -1 : 111);
    call.points = RectPoints(r);
    call.flags = literal ? 1 : 0;
    OSDrawRecord(call);
  }
  const M4Rect c = Inner(r);
  void* view = CurrentView();
  if (!view) return;
  OSRectF f;
  M4WindowRectToNSRect(GetThreadgWn(), c, &f, ViewFlipped(view));
  if (literal) ApplyLiteral(c, &f);
  if (CanDraw(view) && gOSDrawBackend.fillRect) gOSDrawBackend.fillRect(view, f, colour);
}

void FillM4Rect(const M4Rect& r, int pattern, bool literal) {
  if (OSDrawRecording()) {
    OSDrawCall call = Call("FillM4Rect", pattern);
    call.points = RectPoints(r);
    call.flags = literal ? 1 : 0;
    OSDrawRecord(call);
  }
  OSDrawScope inner;
  if (pattern == 111) return FillM4Rect(r, nullptr, literal);
  const OSColor colour = OSPatternColor(pattern, true);
  FillM4Rect(r, &colour, literal);
}

void FillM4Rect(const M4Rect& r, int pattern) { FillM4Rect(r, pattern, false); }

void FillM4Rect(const M4Rect& r, const M4Rgb& rgb) {
  if (OSDrawRecording()) {
    OSDrawCall call = Call("FillM4Rect", 111);
    call.points = RectPoints(r);
    call.value = double((rgb.red << 16) | (rgb.green << 8) | rgb.blue);
    OSDrawRecord(call);
  }
  OSDrawScope inner;
  const OSColor colour = OSRgbColor(rgb);
  FillM4Rect(r, &colour, false);
}

void EraseM4Rect(const M4Rect& r) {
  if (OSDrawRecording()) {
    OSDrawCall call = Call("EraseM4Rect", 1);
    call.points = RectPoints(r);
    OSDrawRecord(call);
  }
  OSDrawScope inner;
  FillM4Rect(r, 1);
}

void FillM4Oval(const M4Rect& r, int pattern) {
  if (OSDrawRecording()) {
    OSDrawCall call = Call("FillM4Oval", pattern);
    call.points = RectPoints(r);
    OSDrawRecord(call);
  }
  void* view = CurrentView();
  if (!view) return;
  const OSColor fill = OSPatternColor(pattern, true);
  // The outline: the colour darkened towards black by 19 %.
  OSColor stroke = fill;
  stroke.red *= 0.81;
  stroke.green *= 0.81;
  stroke.blue *= 0.81;
  OSRectF f;
  M4WindowRectToNSRect(GetThreadgWn(), r, &f, false);
  if (CanDraw(view) && gOSDrawBackend.fillOval) gOSDrawBackend.fillOval(view, f, fill, stroke);
}

void OSM4FillBgRect(int, const M4Rect&) {}

void GrayM4Rect(const M4Rect& r) {
  if (OSDrawRecording()) {
    OSDrawCall call = Call("GrayM4Rect", 5);
    call.points = RectPoints(r);
    OSDrawRecord(call);
  }
  OSDrawScope inner;
  gPat = 5;
  FrameM4Rect(r, 0.0, false);
}

void InvertM4Rect(const M4Rect& r) {
  if (OSDrawRecording()) {
    OSDrawCall call = Call("InvertM4Rect", gPat);
    call.points = RectPoints(r);
    OSDrawRecord(call);
  }
  OSDrawScope inner;
  FrameM4Rect(r, 1.0, false);
}

void FrameM4RectPat(const M4Rect& r, int pattern, bool highlight) {
  if (OSDrawRecording()) {
    OSDrawCall call = Call("FrameM4RectPat", pattern);
    call.points = RectPoints(r);
    call.flags = highlight ? 1 : 0;
    OSDrawRecord(call);
  }
  OSDrawScope inner;
  const int kept = gPat;
  gPat = pattern;
  FrameM4Rect(r, 0.0, highlight);
  gPat = kept;
}

void FrameM4RectPat(const M4Rect& r, int pattern) { FrameM4RectPat(r, pattern, false); }

// ---- Flushing ----

namespace {
OSFlushRecord gFlush[101];
}

OSFlushRecord* OSFlushRecordOf(int wn) {
  if (wn < 1 || wn > 100 || !WindowOpen(wn)) return nullptr;
  return &gFlush[wn];
}

void AddM4FlushRect(int wn, const M4Rect& r) {
  if (wn == 0) return;
  OSFlushRecord* f = OSFlushRecordOf(wn);
  if (!f || f->all || IsPainting(wn)) return;
  if (f->top == -1 && f->left == -1 && f->bottom == -1 && f->right == -1) {
    f->top = r.top;
    f->left = r.left;
    f->bottom = r.bottom;
    f->right = r.right;
  } else {
    f->left = std::min(f->left, r.left);
    f->top = std::min(f->top, r.top);
    f->right = std::max(f->right, r.right);
    f->bottom = std::max(f->bottom, r.bottom);
  }
  f->pending = true;
}

void OSFlushDoubleBuf(int wn) {
  OSFlushRecord* f = OSFlushRecordOf(wn);
  if (!f) return;
  const bool some = f->top != -1 && f->left != -1 && f->bottom != -1 && f->right != -1;
  if (f->all || (f->pending && some)) DoFlushDoubleBuf(wn);
  *f = OSFlushRecord{};
}

void DoFlushDoubleBuf(int wn) {
  if (OSDrawRecording()) {
    OSDrawCall call = Call("DoFlushDoubleBuf", 0);
    call.wn = wn;
    OSDrawRecord(call);
  }
  if (gOSDrawBackend.flushWindow) gOSDrawBackend.flushWindow(wn);
}

// ---- Stubs ----

void LockFocusOnOld(void*) {}
void UnlockFocusOnOld(void*) {}
void LockFocusIfCanDrawOnOld(void*) {}

void M4WaitCurs() {}

void DrawPictOffSet(int16_t, int16_t, int16_t, int16_t) {
  static const char text[] = "Missing Stub: DrawPictOffSet";
  unsigned char p[sizeof text];
  p[0] = uint8_t(sizeof text - 1);
  std::memcpy(p + 1, text, sizeof text - 1);
  LogCText(text, kVerbSilent, nullptr);
  SysErrorStr(p);
}
