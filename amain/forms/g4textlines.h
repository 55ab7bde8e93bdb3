// Lines of long texts as documents print them: a text cut into lines by
// word wrapping to a width, or split at carriage returns only.
//
// A text is UTF-8 bytes; a carriage return (13) ends a line and a line
// feed (10) is ignored. Width is counted in columns: every byte counts one
// except the lead byte of a multi-byte sequence, so a two-byte character
// counts one column and a three-byte character two. Lines are numbered
// from 0.
#pragma once

#include <cstdint>
#include <string>

// The default width of a wrapped line.
constexpr int kTextLineWidth = 125;

// Line n of the text wrapped to width columns (kTextLineWidth when width
// is 0 or less). A line cut at full width before a character that is not
// a blank ends at its last blank (dropped) when it has one past its first
// byte; a line without one is cut where it is full. A wrapped line never
// ends inside a character. True with the line in out and *count = n when
// the text has line n; else false, out empty and *count the number of
// lines. count may be null.
bool GetTextFieldLine(const char* text, int size, int width, int n, std::string* out, int* count);
// The number of wrapped lines at the default width; 0 for an empty text.
int CntTextFieldLines(const char* text, int size);

// Line n of the text split at carriage returns only; the same results as
// GetTextFieldLine. A last line without a closing carriage return counts
// when it is not empty.
bool GetTextFieldLine2(const char* text, int size, int n, std::string* out, int* count);
int CntTextFieldLines2(const char* text, int size);

// Moves the rectangle (document units) to the cell (col, row) of the
// thread's document label grid: col x LabelWidth to the right, row x
// LabelHeight down (the products taken as 16-bit values).
struct ValRect;
void LabelRect(ValRect* rect, int32_t col, int32_t row);
