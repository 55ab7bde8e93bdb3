// Date, time, duration and number texts in the forms the reports, charts
// and lists show, and the small text helpers beside them. The date writers
// of field texts are in records/m4dbapi.h; packed value strings are read
// by RUnpack (records/m4runpack.h).
//
// Length-byte results hold at most 255 bytes (destinations: 256 bytes).
#pragma once

#include <cstdint>

#include "engine/d4types.h"

class hstring;
struct m4date;
struct m4val;
struct M4TimeRec;
struct M4DurationRec;
struct M4Rect;

// The date by a pattern such as "DD.MM.YYYY" or "D MMM YY": the letters D,
// M and Y give the order by first appearance; "DD" and "MM" a leading zero
// below 10, "MMM" the month name (user-interface text 8661 + month),
// "YYYY" the full year, else the year modulo 100 (both with a leading zero
// below 10); the last other character separates. A blank date or an empty
// pattern gives the empty text.
void DateToString(const m4date* date, const char* pattern, unsigned char* out);
// "hh:mm:ss"; empty for a blank time (hour -1).
void TimeToStr(const M4TimeRec* time, unsigned char* out);
// "[<days>d ]hh:mm:ss[.hh]": whole days when the hours pass 23, hundredths
// when above 0; empty when any part is -1.
void DurationToStr(const M4DurationRec* duration, hstring& out);
// The number's text (M4To2Str) with thousands and decimal as its separators
// (their first byte; an empty or non-ASCII one drops the character) and
// the thousands separator on. With cut, the decimals and the decimal
// character are removed.
void ValToString(const void* value, M4Type type, const char* thousands, const char* decimal, unsigned char* out,
                 bool cut);
// The value's text in exactly width characters, filled with pad: at the
// right end when right, else at the left; a longer text is cut to width.
void M4PadString(const void* value, M4Type type, int16_t width, char pad, bool right, unsigned char* out);
// One typed-value segment of a packed value string: length, tag 5, the
// type (big-endian 16-bit), the value's bytes (at most 252) big-endian.
void M4ToPackStr(const void* value, int16_t type, unsigned char* out);
// Turns one stored value between memory and big-endian order.
void DBTurnField(int16_t type, void* value);
// Removes trailing spaces of a length-byte string in place.
void SpaceRemove(unsigned char* text);
// The frame around a box of lines text lines of 16 pixels.
void GetFrRect(M4Rect* rect, int16_t left, int16_t top, int16_t width, int16_t lines);
