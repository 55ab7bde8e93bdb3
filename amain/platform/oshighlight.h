// Source-editor colouring: the compiler's colouring mode reports each
// token and marked line here, recorded in order on the calling thread; the
// script editor (amac/qt/qtqsleditor) applies them to its text.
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
