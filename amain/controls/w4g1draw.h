// The themed drawing layer of the core: colour numbers (patterns) resolved
// to ARGB colours by the window's style (8: the Berlin theme of
// "KestavoWClass" windows; 1: the native look), thin primitives that hand
// their arguments to the platform's G1 back end, and the three painters
// that draw through that back end: the Berlin background, a control frame
// and the rounded selection mark.
//
// Every drawing call lies inside a drawing context (G1StartDrawingInControl
// .. G1EndDrawing); the contexts and their colour slots belong to the back
// end. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/osg1.h"  // G1Color and the kinds of slots, gradients, fonts
#include "base/hstring.h"
#include "base/m4filelock.h"  // M4Rect

// The colour of pattern for window wn's theme: the Berlin palette first in
// a window of style 8, then the base palette; 00000000 (transparent) when
// neither holds it.
G1Color G1ColorFromPat(short wn, int pattern);
// The Berlin palette (patterns 47..93 and 102..106): true and the colour
// in out when it holds pattern; false and out untouched otherwise.
bool G1BerlinColorFromPat(int pattern, int* out);

void G1StartDrawingInControl(short wn, const M4Rect* rect);
void G1EndDrawing(short wn);
void G1SetRGBColor(kG1colorType slot, const G1Color& color);
void G1FillRect(short wn, const M4Rect* rect, int framePattern, int fillPattern);
void G1FillRoundRect(short wn, const M4Rect* rect, float radius, kG1roundRectType type, int framePattern,
                     int fillPattern);
void G1DrawLine(short wn, short x1, short y1, short x2, short y2, int pattern);
// Text in rect in the label font size; nothing at all for an empty text.
void G1DrawTextRect(short wn, const M4Rect* rect, int pattern, kG1font font, const hstring& text);
void G1DrawTextRect(short wn, const M4Rect* rect, int pattern, kG1font font, short size, const hstring& text);

// Whether window wn is drawn with the themed layer: styles 0 and 8 to 10.
bool UseG1Drawing(short wn);

// left -= dh, right += dh, top -= dv, bottom += dv.
void GrowM4Rect(M4Rect* rect, short dh, short dv);

// The Berlin background of window wn (style 8 only: any other style is a
// fatal stop, its callers never ask for it).
void G1PaintBackground(short wn);
// Frames a control in pattern 106 (style 8 only, as above).
void G1PaintCtlFrame(short wn, const M4Rect* rect);
// The rounded selection highlight of rect (any style).
void G1PaintSelectionMark(short wn, const M4Rect* rect);

// One horizontal band of the Berlin background: rows top..bottom
// (inclusive) of the frame rectangle w, a vertical gradient from `from` to
// `to`, or a plain fill of `from` when fill is set.
struct G1Band {
  int top, bottom;
  int from, to;
  bool fill;
};
// The ten bands over frame rectangle w (bottom and right already grown by 1).
std::vector<G1Band> G1BerlinBands(const M4Rect& w);
