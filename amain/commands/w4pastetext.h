// The search text of paste special: the last code of a typed field text.
#pragma once

// Splits the last code off a length-byte text: at the last '+', ',', ':'
// or ';' at byte position p (1-based), position = p, search = the bytes
// after it (length-byte) and count (when given) = the UTF-8 characters of
// the first p bytes; without one, position 0, search the whole text,
// count 0.
void PSSearchString(const unsigned char* text, int* position, unsigned char* search, int* count);
