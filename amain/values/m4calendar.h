// The Hijri (Umm al-Qura) and Persian solar calendars: conversions to and
// from the Gregorian dates that are stored, month lengths, and stepping a
// date by months in a user's calendar.
//
// Calendar types: 1 Gregorian, 6 Hijri, 7 Persian. A converted date is
// carried in the same m4date record; its year is then the Hijri or Persian
// year.
//
// Hijri dates come from a table of month starts covering 1 Muharram 1356
// (14 March 1937) to 29 Dhu al-Hijjah 1492 (10 February 2070); dates
// outside it are refused. Persian dates follow the 33-year leap cycle,
// which matches the observed calendar for the years 1210..1629 (1831..2250
// Gregorian); conversions outside those years keep to the same rule.
#pragma once

#include <cstdint>

struct m4date;

enum : int16_t {
  kCalendarGregorian = 1,
  kCalendarHijri = 6,
  kCalendarPersian = 7,
};

// The first and last Hijri year of the table.
constexpr int kHijriFirstYear = 1356;
constexpr int kHijriLastYear = 1492;

// The Hijri year, month and day of a Gregorian date. False, and all three
// 0, when the date lies outside the table.
bool HijriYearMonthDay(const m4date* date, int16_t* year, int16_t* month, int16_t* day);
// In place, Gregorian to Hijri; false (date unchanged) outside the table.
bool GregorianDateToHijri(m4date* date);
// In place, Hijri to Gregorian; false (date unchanged) for a year outside
// kHijriFirstYear..kHijriLastYear or a month outside 1..12.
bool HijriDateToGregorian(m4date* date);
// Days of the Hijri month by the table; 29 when the table has no
// following month.
int M4DaysInMonthH(int year, int month);

// Persian leap year: 366 days, Esfand with 30 days.
bool IsPersianLeapYear(int year);
// The Persian year, month and day of a Gregorian date.
void PersianYearMonthDay(const m4date* date, int16_t* year, int16_t* month, int16_t* day);
void GregorianDateToPersian(m4date* date);
// In place, Persian to Gregorian; a month outside 1..12 counts as
// Farvardin.
void PersianDateToGregorian(m4date* date);
// 31 for months 1-6, 30 for 7-11, 29 or 30 for 12; 0 for a bad month.
int M4DaysInMonthP(int year, int month);

// Days in the month of the Gregorian date in the calendar (7 Persian, 6
// Hijri, else Gregorian; Gregorian too for a date outside the Hijri table).
int M4DaysInMonth2(int calendar, const m4date* date);

// Moves the Gregorian date by months in the calendar: 6 Hijri, 7 Persian,
// any other value the calendar of the calling thread's date order. The day
// is lowered to the new month's length. A blank date, or one whose Hijri
// result would leave the table, stays unchanged.
void AddMonthsToDate(int calendar, m4date* date, int months);

// Converts the date from type 6 to type 1 or from type 1 to type 6; any
// other pair leaves it unchanged. False when a Hijri conversion refused.
bool ConvertDate(int from, m4date* date, int to);
