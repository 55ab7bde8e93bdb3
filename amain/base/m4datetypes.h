// The stored layouts of dates, times of day and durations: the clock of
// base fills them, values/m4date.h does the arithmetic on them. Every
// layout is frozen (stored and sent).
#pragma once

#include <cstdint>

// A date. Blank: year 0 (ClearDate zeroes all eight bytes).
//   bytes 0-1 day, 2-3 month, 4-5 year (int16), 6-7 zero
struct m4date {
  int16_t day;
  int16_t month;
  int16_t year;
  int16_t reserved;  // always 0
};
static_assert(sizeof(m4date) == 8);

// A time of day as signed bytes. Blank: hour -1 (all four bytes 0xFF).
struct M4TimeRec {
  int8_t hour;
  int8_t minute;
  int8_t second;
  int8_t hundredths;
};
static_assert(sizeof(M4TimeRec) == 4);

// A date joined with a time of day. Blank: year -1.
struct DateM4TimeRec {
  int16_t year;
  int16_t month;
  int16_t day;
  int16_t hour;
  int16_t minute;
  int16_t second;
  int32_t reserved;  // always 0
};
static_assert(sizeof(DateM4TimeRec) == 16);

// A duration; the hours are not limited to 23. Blank: hours -1 (all bytes
// 0xFF).
struct M4DurationRec {
  int16_t hours;
  int8_t minutes;
  int8_t seconds;
  int8_t hundredths;
  uint8_t reserved;
};
static_assert(sizeof(M4DurationRec) == 6);

// Adds the incoming carry to value. Below base the carry becomes 0 and the
// sum is returned; otherwise the carry becomes sum / base and the
// remainder is returned.
inline int xadd(int value, int* carry, int base) {
  int sum = value + *carry;
  if (sum < base) {
    *carry = 0;
    return sum;
  }
  *carry = sum / base;
  return sum % base;
}
