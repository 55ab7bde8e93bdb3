// The date writers that field texts use (m4convert.h has the texts of
// every field type), and the parse of a record identifier from its
// hexadecimal text.
//
// Texts are length-byte strings (`unsigned char*`: a length byte, then up
// to 255 bytes; destinations have room for 256) unless an hstring is
// named. Formats follow the calling thread's language state (its
// execution context's when it has one, else its current record); a thread
// without one writes dates in order 0 with "-" and numbers with '.'.
#pragma once

#include <cstdint>

#include "records/m4convert.h"
#include "engine/d4fatal.h"
#include "values/m4date.h"
#include "values/m4datetext.h"

class hstring;
struct m4_uuid_t;

// Values of field types as text: records/m4convert.h.

// ---- Dates as text ----

// DoDateToStr and DateToStr: values/m4datetext.h.
// The long date: the full year, the month name (user-interface text
// kMonthNameBase + month, or the month number when that text is empty)
// and the day, joined by the thread's date separator ("-" when it is
// empty or a digit) in the thread's order: 0 month, day, year; 1 day,
// month, year; 2, 3 and 6 year, month, day; any other order the empty
// text. A blank date gives the empty text.
void LongDateToStr(const m4date* date, hstring& out);

// The user-interface texts of the month names in long dates: this number
// plus the month 1..12.
constexpr int kMonthNameBase = 2780;

// ---- Record identifiers ----

// id = the hexadecimal digits of the length-byte text (either case; every
// other character, such as "-", skipped), two per byte, high nibble
// first, up to 20 bytes; bytes not filled are zero and a last single digit
// is dropped. Reads the grouped and the plain 40-digit forms alike.
void UUIDFromPStr(m4_uuid_t* id, const unsigned char* text);
