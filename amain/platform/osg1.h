// The back end of the themed drawing layer (G1): one drawing bracket per
// window, optionally into an offscreen image for one control, five colour
// slots, smoothing, rectangles, rounded rectangles, gradients, lines and
// text in a rectangle. Patterns become colours through the theme's
// palette; -1 takes the slot of the operation's role.
//
// Programming errors of the calling layer stop the program with these
// texts: "Attempt to draw in two windows at once", "Attempt to draw in
// control without a rect", "Attempt to release drawing context before
// allocation", "Attempt to release other window's drawing context",
// "Attempt to draw without setting color". Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/osdraw.h"

// 0xAARRGGBB.
using G1Color = uint32_t;
enum kG1colorType : int { kG1Frame = 0, kG1Fill = 1, kG1Text = 2, kG1GradStart = 3, kG1GradEnd = 4 };
enum kG1roundRectType : int { kG1RoundAll = 0 };
enum kG1gradType : int { kG1GradNone = 0, kG1GradDown = 1, kG1GradDiagonal = 2, kG1GradBack = 3 };
enum kG1font : int { kG1FontSystem = 0 };

// The theme's colour of a pattern for a window (the themed layer sets it
// at start-up; until then the palette's colour, opaque).
extern G1Color (*gG1ColorFromPat)(int wn, int pattern);

// The drawing context: the window (0 when closed), the nesting depth,
// the offscreen flag and rectangle (x = left, y = top, width and height
// inclusive), and the five colour slots.
struct OSG1Context {
  int16_t wn = 0;
  int16_t depth = 0;
  bool offscreen = false;
  OSRectF offRect;
  bool slotSet[5] = {false, false, false, false, false};
  OSColor slot[5];
};
const OSG1Context& OSG1CurrentContext();

// The desktop side's part: the offscreen image of the open bracket and
// the shapes. `view` is the content view of the window, or null while
// drawing offscreen (the image is the target).
struct OSG1Backend {
  void (*beginOffscreen)(int width, int height) = nullptr;
  // Draws the finished offscreen image into the window at the rectangle
  // (core values used as they are) and drops it.
  void (*endOffscreen)(int wn, const OSRectF& r) = nullptr;
  void (*saveState)() = nullptr;
  void (*restoreState)() = nullptr;
  void (*smoothing)(bool on) = nullptr;
  void (*strokeRect)(void* view, const OSRectF& r, const OSColor& c) = nullptr;
  void (*fillRect)(void* view, const OSRectF& r, const OSColor& c) = nullptr;
  void (*roundRect)(void* view, const OSRectF& r, double radius, const OSColor& fill, const OSColor& frame) = nullptr;
  void (*gradient)(void* view, const OSRectF& r, const OSColor& start, const OSColor& end, double degrees) = nullptr;
  void (*line)(void* view, double x1, double y1, double x2, double y2, const OSColor& c) = nullptr;
  void (*text)(void* view, const OSRectF& r, const std::string& text, const OSColor& c, double size) = nullptr;
};
extern OSG1Backend gOSG1Backend;

void OSInitG1Drawing();
void OSG1_StartDrawing(int16_t wn, bool offscreen, const M4Rect* r);
void OSG1_EndDrawing(int16_t wn);
void OSG1_SetRGBColor(int slot, G1Color colour);
void OSG1_SetSmoothing(int16_t wn, bool on);
void OSG1_DrawRect(int16_t wn, const M4Rect& r, int pattern);
void OSG1_FillRect(int16_t wn, const M4Rect& r, int framePattern, int fillPattern);
void OSG1_FillRoundRect(int16_t wn, const M4Rect& r, float radius, int kind, int framePattern, int fillPattern);
void OSG1_GradFillRect(int16_t wn, const M4Rect& r, int startPattern, int endPattern, int kind);
void OSG1_DrawLine(int16_t wn, const M4Rect& r, int pattern);
void OSG1_DrawLineRGB(int16_t wn, const M4Rect& r, const M4Rgb& rgb);
void OSG1_DrawTextRect(int16_t wn, const M4Rect& r, int pattern, int font, int16_t size, const std::string& text);
void OSG1_DrawTextRect(int16_t wn, const M4Rect& r, int pattern, int font, const std::string& text);
// The colour of G1ColorFromPat (byte / 255 per component).
OSColor NSColorFromPat(int16_t wn, int pattern);
