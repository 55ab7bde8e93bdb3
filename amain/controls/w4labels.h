// Label controls (kind 88): the native label of each, placed in its tile,
// with the label variables ("$companyname", "$subsetname", ...) replaced
// by their run-time values when the labels are created; whether a
// control's label is drawn inside its field; a grid painter; the last
// control of a kind and the last button with a tool action.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4filelock.h"  // M4Rect

struct Cdesc;

// Labels are at most this many bytes (cut at a character boundary).
constexpr int kLabelTextMax = 255;

// Creates the native label of every label control of wn's definition, in
// chain order.
void CreateLabels(int wn);
// The native label of one control: the platform's handle; 0 when the
// control is not a label.
int CreateOneLabel(int wn, const Cdesc* cd, int cn, unsigned char flag);

// The text a label shows: the run-time value of a label variable, else the
// text itself; at most kLabelTextMax bytes, cut at a character boundary.
// fixedAlign receives 1 for the variables that span their tile unmirrored
// and -1 otherwise; large whether the platform's large label font is used.
std::string LabelShownText(int wn, const std::string& text, int* fixedAlign, bool* large);
// The alignment passed to the platform for an alignment byte (0 starts at
// x, 2 ends at x).
int LabelAlignment(int alignmentByte, bool mirrored);

// Whether the control's label is drawn inside its field (cd may be null).
bool LabelInside(int wn, const Cdesc* cd);

// Horizontal lines every s pixels from rect.top while y <= rect.bottom,
// then vertical lines every s pixels from rect.left while x <= rect.right,
// in pen pattern `pattern`. wn is not used.
void PaintGridWithSpacingAndColor(int wn, const M4Rect& rect, int32_t s, int pattern);

// The last icon button (kind 42) or push button (kind 0) that carries the
// tool action; -1 when none.
int WindowButtonCnWithTool(int wn, int tool);
