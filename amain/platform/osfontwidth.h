// Text widths in the small system font, for the window builders that size
// controls to their labels. Without a display the widths come from a fixed
// per-byte table of that font (pixels at its normal size), so definitions
// come out the same on every machine.
#pragma once

// Width in pixels of the first length bytes of text.
int StringM4Width(const char* text, int length);
