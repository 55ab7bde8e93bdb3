// Source-editor colouring. Stand-in until the native source editor
// exists: the calls are recorded in order so that the compiler's
// colouring mode can be observed; nothing is drawn.
#pragma once

#include <vector>

// One recorded call: a token (kind 0) or a range (kind 1) from the source
// offset start, length bytes long, with the colour pattern.
struct OSHighlightCall {
  int kind;
  int start;
  int length;
  int pattern;
};

// Colours length bytes of the edited source from start with a pattern.
void OSHighlightToken(int start, int length, int pattern);
// Marks a range of the edited source (an erroneous line).
void OSHighlightRange(int start, int length, int pattern);

// The calls recorded on the calling thread, oldest first, and their reset.
const std::vector<OSHighlightCall>& OSHighlightCalls();
void OSHighlightClear();
