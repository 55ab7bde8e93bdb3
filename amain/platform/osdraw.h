// Drawing primitives of the core: pen and text colours by pattern number,
// lines, frames, fills, ovals, exclusive-or frames and the per-window
// flush record. Shapes are core rectangles and points of the calling
// thread's current window and tile (GetM4Port, shellviews.h).
//
// Each primitive does its bookkeeping here (pen path, patterns, flush
// record) and hands the shape, in view coordinates, to the drawing back
// end that the desktop side registers (gOSDrawBackend); without one (no
// display) nothing is painted. Tests read the calls back through a
// recording sink: each public primitive reports itself once, under its own
// name, with what its caller passed (calls it makes itself are not
// reported again). There is no sink by default.
//
// Main thread only; the state here is process-wide and unguarded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct M4Rect;
// Red, green, blue (0..255 each when the drawing layer reads them) and a
// fourth value that is not read (values/m4datenames.h).
struct M4Rgb;

// A view rectangle: origin and size in points.
struct OSRectF {
  double x = 0, y = 0, width = 0, height = 0;
};


// A colour without toolkit: components 0..1.
struct OSColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

// ---- The recording sink (tests) ----

struct OSDrawCall {
  std::string kind;        // the primitive's name: "LineM4To", "FrameM4Rect", "OSG1_FillRect", ...
  int wn = 0;              // the window drawn into (the current window unless passed)
  int tile = 0;            // the current tile
  int pattern = 0;         // the colour pattern in effect (or the one passed)
  std::vector<int> points; // points h, v, ...; or a rectangle top, left, bottom, right
  std::string text;        // texts drawn or measured
  double value = 0;        // a width, size, opacity, radius or picture number
  int flags = 0;           // alignment, literal, highlight, erase, ... as passed
  int depth = 0;           // 0 for a call of the core; 1 and up for calls a primitive made
};
using OSDrawSink = std::function<void(const OSDrawCall&)>;
// Installs (or with an empty function removes) the sink; with inner set it
// hears the calls the primitives make too (their depth above 0).
void SetOSDrawSink(OSDrawSink sink, bool inner = false);
// Whether a call made now reaches the sink, and reporting it (the other
// drawing files use these).
bool OSDrawRecording();
void OSDrawRecord(const OSDrawCall& call);
// Marks the calls made by a primitive as inner ones for its lifetime.
class OSDrawScope {
 public:
  OSDrawScope();
  ~OSDrawScope();
  OSDrawScope(const OSDrawScope&) = delete;
  OSDrawScope& operator=(const OSDrawScope&) = delete;
};

// Makes wn the calling thread's current window for its lifetime (the
// forms of the primitives that take a window draw through it).
class OSPortScope {
 public:
  explicit OSPortScope(int wn);
  ~OSPortScope();
  OSPortScope(const OSPortScope&) = delete;
  OSPortScope& operator=(const OSPortScope&) = delete;

 private:
  int16_t kept_;
};

// While a paint is open (the desktop side brackets each drawing context),
// the tile heights and bottom bars the pen converts with are looked up
// once per window and tile: a paint does not move the window's tiles.
void OSBeginPaintGeometry();
void OSEndPaintGeometry();

// ---- The drawing back end (the desktop side registers it) ----

// Coordinates are the view's own (origin bottom left unless the view is
// flipped), as the primitives computed them. Each answers false when
// nothing could be drawn (no open drawing context for the view).
struct OSDrawBackend {
  // Whether the view may be drawn into now; false marks it for update.
  bool (*canDraw)(void* view) = nullptr;
  // Makes the colour the current fill and stroke colour; alpha 0 clears.
  void (*setColor)(const OSColor& colour) = nullptr;
  void (*strokeLine)(void* view, double x1, double y1, double x2, double y2, double width) = nullptr;
  void (*frameRect)(void* view, const OSRectF& r, double width, bool xorMode) = nullptr;
  // colour null: the current colour.
  void (*fillRect)(void* view, const OSRectF& r, const OSColor* colour) = nullptr;
  void (*fillOval)(void* view, const OSRectF& r, const OSColor& fill, const OSColor& stroke) = nullptr;
  // Flushes the window to the screen.
  void (*flushWindow)(int wn) = nullptr;
  // Whether the system is in dark mode.
  bool (*darkMode)() = nullptr;
  // Whether the view is a print view (its lines are width / 1.45 wide, a
  // screen view's the thinnest); null: no view is.
  bool (*isPrintView)(void* view) = nullptr;
};
extern OSDrawBackend gOSDrawBackend;

// The core's painting of a window (the painting layer registers it): the
// desktop side calls it from the paint of the window's content, with its
// drawing context open and the window current. Null: nothing is painted.
extern void (*gOSPaintWindow)(int wn);

// ---- Colours ----

// The pattern's colour: red, green, blue of SetM4RGB / 65535, alpha 1;
// pattern 110 is clear (white with alpha 0) where the name says so.
OSColor OSPatternColor(int pattern, bool clear110);
// An M4Rgb's colour (each component / 256, alpha 1).
OSColor OSRgbColor(const M4Rgb& rgb);
// Same hue and alpha, saturation x 0.92 and brightness x 0.7.
OSColor GetDarkenedColor(const OSColor& colour);
// Makes the pattern's colour (110 clear) the current colour.
void GUISetPenColor(int pattern);
// Dark mode: the setting "DarkMode" of "LocalMachineBlock" when the
// system offers one (the back end answers).
bool MacDefaultColors();
// The current text pattern becomes 2 (black).
void SetM4TextNormal();

// The pen pattern of lines and frames (111: the colour set directly), and
// the text pattern.
extern int gPat;
extern int gTextPatn;
// Added to every pen point: +0.5 and -0.5 at start-up.
extern float gPenOffsetH, gPenOffsetV;

void PenM4Pat(int pattern);
// Sets the colour (each component x 256 / 65535) and the pen pattern 111.
void PenM4RGB(const M4Rgb& rgb);
void WhiteM4Text();
void BlackM4Text();
void RedM4Text();
void ColourM4Text(int pattern);

// ---- Pen and lines ----

void MoveM4To(int h, int v);
void LineM4To2(int h, int v, int width, int pattern);
void LineM4To(int h, int v);
void LineM4To(int h, int v, int width);
void RedLineM4To2(int16_t h, int16_t v, bool red);
void BlueLineM4To(int h, int v);
void RedLineM4To(int h, int v);
void M4PenSize(int16_t w, int16_t h);
// Whether a pen path is open (a move waits for its line).
bool OSPenPathOpen();

// ---- Frames and fills ----

void FrameM4Rect(const M4Rect& r, double width, bool literal);
void FrameM4Rect(const M4Rect& r, double width);
void FrameM4Rect(const M4Rect& r, bool literal);
void FrameM4Rect(const M4Rect& r);
// A frame of a report's document drawing with a decimal line width;
// nothing for a rectangle whose bottom is negative.
void FrameM4WidthRect(const M4Rect& r, double width);
void DrawM4Rect(const M4Rect& r);
void XorM4Rect(int wn, const M4Rect& r);
void FillM4Rect(const M4Rect& r, const OSColor* colour, bool literal);
void FillM4Rect(const M4Rect& r, int pattern, bool literal);
void FillM4Rect(const M4Rect& r, int pattern);
void FillM4Rect(const M4Rect& r, const M4Rgb& rgb);
void EraseM4Rect(const M4Rect& r);
void FillM4Oval(const M4Rect& r, int pattern);
void OSM4FillBgRect(int wn, const M4Rect& r);
void GrayM4Rect(const M4Rect& r);
void InvertM4Rect(const M4Rect& r);
void FrameM4RectPat(const M4Rect& r, int pattern);
void FrameM4RectPat(const M4Rect& r, int pattern, bool highlight);

// ---- Flushing ----

// The flush record of a window: -1 in all four values when empty.
struct OSFlushRecord {
  int16_t top = -1, left = -1, bottom = -1, right = -1;
  bool pending = false;
  bool all = false;  // a full flush was asked for
};
// The window's record; null for a window that has none (not open).
OSFlushRecord* OSFlushRecordOf(int wn);
void AddM4FlushRect(int wn, const M4Rect& r);
void OSFlushDoubleBuf(int wn);
void DoFlushDoubleBuf(int wn);

// Drawing focus on a view outside its own drawing: nothing here (views
// draw only inside their paint, where the drawing context is open).
void LockFocusOnOld(void* view);
void UnlockFocusOnOld(void* view);
void LockFocusIfCanDrawOnOld(void* view);

// ---- Stubs kept for the core ----

void M4WaitCurs();
void DrawPictOffSet(int16_t a, int16_t b, int16_t c, int16_t d);
