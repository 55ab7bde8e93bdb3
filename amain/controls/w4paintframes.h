// Self-drawn check boxes and radio buttons (the report generator's
// preview), titled separators and the frames of a window definition
// (titled separators, display areas, headings, filled boxes).
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4filelock.h"  // M4Rect

// One check box; cn -1 is never drawn as selected. rect's left edge
// becomes the label's start.
void PaintM4CheckboxNoOS(short wn, short cn, M4Rect* rect, const unsigned char* label, short value,
                         unsigned char drawLabel, unsigned char drawBox);
// One radio button (as the check box; the window's right edge is not
// tested).
void PaintM4RadiobuttonNoOS(short wn, short cn, M4Rect* rect, const unsigned char* label, int32_t value,
                            unsigned char drawLabel, unsigned char drawBox);
// Fills rect with the window's background.
void M4FillBgRect(short wn, const M4Rect* rect);
// A title followed by a rule (rect changes in mirrored windows).
void FrameRTitle2(short wn, M4Rect* rect, const unsigned char* title);
// Every frame of wn's definition whose tile is visible, in chain order.
void PaintFrames(short wn);

// The text of a heading frame: a last "$" becomes a blank followed by the
// current module's name; at most 255 bytes, cut at a character boundary.
std::string HeadingText(const std::string& label, const std::string& moduleName);
