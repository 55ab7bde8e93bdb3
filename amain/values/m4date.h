// Dates, times of day and durations as registers keep them, and the day
// arithmetic on them.
//
// Day numbers count from 1 January 1980 = day 1. The number of a date is
// the days of the years from 1980 up to the year before it plus its day of
// the year; a date before 1980 gets only its day of the year. These numbers
// are stored, so this scheme is frozen. Leap years follow the Gregorian
// rule (divisible by 4, not by 100 unless by 400); for 1952..2096 that is
// the same as "divisible by 4".
//
// Arithmetic that only moves dates (AddDate, DateDiff, the weekday and the
// calendar conversions) counts on the Gregorian calendar and so also works
// before 1980; for every date from 1980 on both counts agree.
#pragma once

#include <cstdint>

#include "base/m4datetypes.h"

struct m4val;

// The plain layouts (m4date, M4TimeRec, DateM4TimeRec, M4DurationRec)
// are in base/m4datetypes.h, where the clock fills them.

// The date order of a language state, which also names the calendar in
// which users read and type dates:
//   0 month-day-year, 1 day-month-year, 2 year-month-day,
//   3 month-year-day, 4 day-year-month, 5 and any other value
//   year-day-month (all Gregorian); 6 Hijri read day-month-year;
//   7 Persian read year-month-day.
typedef int16_t dateorder_t;

// The date order of the calling thread's language state; 0 for a thread
// without one.
dateorder_t DateOrder();

// Gregorian year lengths and month lengths.
bool IsLeapYear(int16_t year);
int DaysInYear(int16_t year);
// Days of the month, 0 for a month outside 1..12.
int M4DaysInMonth(int year, int month);
// Days of the year before the month's first day (leapday 0 or 1); 0 for
// January and for a month outside 1..12.
int DaysBeforeMonth(int month, int leapday);

// The stored day number of the date (see above).
void DateM42Days(const m4date* date, int32_t* out);
// out = the date days later; a blank date gives a blank result, and so
// does a result outside the years 1..32767.
void AddDate(const m4date* date, int32_t days, m4date* out);
// out = days from b to a (a - b); 0 when either date is blank.
void DateDiff(const m4date* a, const m4date* b, int32_t* out);
// Lowers the day to the length of its month; a month outside 1..12 makes
// a positive day 0.
void FixupDate(m4date* date);
void ClearDate(m4date* date);

// out = hour * 60 + minute; 0 for a blank time.
void TimeToMinutes(const M4TimeRec* time, int32_t* out);
bool M4TimeBlankTest(const M4TimeRec* time);
bool M4DurationBlankTest(const M4DurationRec* duration);
// Make the value blank; nothing for a null pointer.
void SetM4TimeBlank(M4TimeRec* time);
void SetM4DurationBlank(M4DurationRec* duration);

// out = t2 - t1 in hours and minutes (a blank time counts as 00:00), taken
// past midnight when t2 is earlier. Returns 1 when it went past midnight.
int AddTimeDiff(const M4TimeRec* t1, const M4TimeRec* t2, M4TimeRec* out);
// out = the time minutes later, wrapped within the day; seconds and
// hundredths 0.
void AddMinutes(const M4TimeRec* time, int32_t minutes, M4TimeRec* out);
// out = the time seconds later, wrapped within the day; hundredths 0.
// Returns the whole days passed, 0 or more in either direction.
int AddSeconds(const M4TimeRec* time, int32_t seconds, M4TimeRec* out);

// val = the hours of the time (hour + minute / 60, seconds ignored) rounded
// to 2 decimals; a blank time gives a blank value.
void TimeToVal(const M4TimeRec* time, m4val* val);
// val = t2 - t1 in hours at full precision, negative when t2 is earlier
// (no wrap past midnight); blank when either time is blank.
void TimeDiff(const M4TimeRec* t1, const M4TimeRec* t2, m4val* val);

// Whether the date lies from `from` to `to`; a blank bound is open. A
// blank date lies in the range only when `from` is blank.
bool DateInRange(const m4date* date, const m4date* from, const m4date* to);

// Three-way comparisons (-1, 0, 1); blank values come before all others
// and two blanks are equal.
int DateComp(const m4date* a, const m4date* b);
int TimeComp(const M4TimeRec* a, const M4TimeRec* b);
int DateTimeComp(const DateM4TimeRec* a, const DateM4TimeRec* b);
int DurationComp(const M4DurationRec* a, const M4DurationRec* b);

// Joins a date and a time (hundredths dropped, last word 0).
void DateAndTimeToDateTime(const m4date* date, const M4TimeRec* time, DateM4TimeRec* out);
// Splits; either output may be null.
void DateTimeToDateAndTime(const DateM4TimeRec* dt, m4date* date, M4TimeRec* time);
// The local date and time to the second (date and time read together
// when midnight passes between them).
void GetCurrentDateTime(DateM4TimeRec* out);
// The UTC date and time of a Unix time; either output may be null.
void UnixTimeToDateAndTime(int64_t secs, m4date* date, M4TimeRec* time);

// The current local time of day (hundredths 0).
void GetCurM4Time(M4TimeRec* time);

// xadd (a carry through a time field): in base/m4datetypes.h.

// Gregorian day count of the date on the scheme of AddDate (1 January
// 1980 = 1, earlier dates below 1); the month outside 1..12 counts like
// January and the day may run past the month's end.
int32_t M4GregorianDayCount(const m4date* date);
// The Gregorian date of such a count; false (out untouched) when its year
// would lie outside 1..32767.
bool M4DateFromDayCount(int32_t count, m4date* out);
