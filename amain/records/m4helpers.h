// Small helpers of the records layer: rectangle comparison, a 16-bit
// absolute value and the country-code conversion of the native shell.
#pragma once

#include <cstdint>

class hstring;
struct M4Rect;

// 1 when the two rectangles have the same four coordinates, else 0.
int CompM4Rect(const M4Rect* a, const M4Rect* b);
// The absolute value as a 16-bit integer; -32768 stays -32768.
int16_t M4abs(int16_t v);
// The three-letter ISO 3166 code of a two-letter one, through string set
// 627 (the set maps each two-letter code to its three-letter code). While
// the language's set 627 does not hold the code, the program's own table
// of ISO 3166 codes (taken from ICU's locale data, letters of either case)
// answers; a code neither knows comes back as it was given.
void ISO_3166_2_to_3(const hstring& code2, hstring& code3);
