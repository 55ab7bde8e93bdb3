// Reading dates, times and durations from what users type and from text
// that imports, scripts and the web pass in. The readers are loose: any
// non-digit separates parts, digits are read in groups of at most two,
// missing parts come from today's date (or the reference date below), and values out of range are pulled
// into range rather than refused.
//
// Text is a length-byte string (byte 0 the length, then the bytes).
#pragma once

#include "values/m4date.h"

class hstring;

// The date in the order (dateorder_t); never blank. Only day, month and
// year of *date are written. Orders 6 and 7 read a Hijri or Persian date
// and store it converted to Gregorian.
void StrToDate(const char* text, m4date* date, dateorder_t order);
void StrToDate(const unsigned char* text, m4date* date, dateorder_t order);
// The same in the calling thread's date order.
void StrToDate(const char* text, m4date* date);
void StrToDate(const unsigned char* text, m4date* date);
// The first 255 bytes of the text.
void StrToDate(const hstring& text, m4date* date, dateorder_t order);
// A Gregorian order reads an ISO date (2026-12-30: four digits, "-", the
// month, "-", the day) as year, month and day whatever the order.

// Whether the text names a date that exists as it is read in the order
// (or the thread's): a month of 1 to 12 and a day within it, no part
// pulled into range (31.02.2026 names none; a missing part comes from
// the reference date as StrToDate takes it). Empty text names the blank
// date: true. Text with digits is refused by what people type into a date
// field when this is false, where StrToDate would read another date.
bool DateTextExists(const unsigned char* text, dateorder_t order);
bool DateTextExists(const unsigned char* text);

// The reference date (Gregorian) that StrToDate completes partly typed
// dates from in place of today: set when a date field is entered with a
// value, for the whole program. Unset (the start), dates complete from
// today. Any thread may read it.
void SetDateReference(const m4date& date);
void ClearDateReference();
bool GetDateReference(m4date* date);

// The time (never blank): hour, minute, second, hundredths; missing parts
// are 0.
void StrToTime(const char* text, M4TimeRec* time);
void StrToTime(const unsigned char* text, M4TimeRec* time);

// The duration; blank when the text holds no usable number. Accepts
// minutes ("90"), minutes:seconds ("1:30"), hours:minutes:seconds, and
// numbers with the units d, h, m, s ("1d 2h", "2h30m").
void StrToDuration(const char* text, M4DurationRec* duration);
void StrToDuration(const unsigned char* text, M4DurationRec* duration);

// The next token of a duration text from *pos (1-based), after spaces:
// a run of digits gives its value (>= 0) and moves past it; a run of ASCII
// letters is copied to word (length-byte) and gives -2; ":" gives -3;
// anything else or the end gives -1 without moving.
int GetDurationToken(const unsigned char* text, int* pos, unsigned char* word);
