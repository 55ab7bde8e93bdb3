// Dates as length-byte text in a given or the thread's date look (order,
// century, leading zeros, separator).
//
// Texts are length-byte strings (a length byte, then up to 255 bytes;
// destinations have room for 256). The thread's look is its execution
// context's language state (else its current record's); a thread without
// one writes dates in order 0 with "-".
#pragma once

#include "values/m4date.h"

// The date look of a thread; one without a language state gets order 0,
// two-digit years, no leading zeros and "-".
struct DateLook {
  dateorder_t order = 0;
  bool century = false, zeroMonth = false, zeroDay = false;
  unsigned char separator[4] = {0};
};

DateLook ThreadDateLook();
// The separator character: one that is not a digit, else '-'.
char DateSeparatorChar(const unsigned char* separator);

// out = the date in the order: 0 month, day, year; 1 and 6 day, month,
// year; 2 and 7 year, month, day; any other order gives the empty text.
// Orders 6 and 7 write the Hijri and Persian date of the (Gregorian) date.
// The year has four digits with century, else two; below 10 it has a
// leading "0". Month and day get a leading "0" below 10 when zeroMonth and
// zeroDay ask. separator: a length-byte string; one that is longer than
// one character, empty, or a digit makes "-". A blank date (year 0) gives
// the empty text.
void DoDateToStr(const m4date* date, dateorder_t order, bool century, bool zeroMonth, bool zeroDay,
                 const unsigned char* separator, unsigned char* out);
// DoDateToStr in the thread's date order, century, leading-zero flags and
// date separator; a long-date order (3) gives the empty text.
void DateToStr(const m4date* date, unsigned char* out);
// Whether the thread's date text holds only digits and one separator.
// This is the rule M4ToStr follows for a date: the long-date order (3)
// writes it in words with month names (LongDateToStr), every other order
// by DateToStr. When true and separator is given, *separator is that
// separator character (DateSeparatorChar of the thread's look).
bool ThreadDateTextIsDigits(char* separator = nullptr);
