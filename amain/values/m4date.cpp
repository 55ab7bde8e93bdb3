#include "values/m4date.h"

#include <cstring>

#include "base/m4langstate.h"
#include "base/m4time.h"
#include "values/m4round.h"

namespace {

// Days of the year before the month, for March to December, without the
// 59 days of January and February.
constexpr int kMonthOffset[12] = {0, 0, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Days from 1 January of year 1 to 1 January of the year (proleptic
// Gregorian).
int64_t days_before_year(int64_t year) {
  int64_t y = year - 1;
  return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

const int64_t kDaysBefore1980 = days_before_year(1980);

// The day of the year; a month outside 1..12 counts like January.
int day_of_year(const m4date* date) {
  int month = date->month;
  if (month == 2) return 31 + date->day;
  if (month >= 3 && month <= 12) {
    return kMonthOffset[month - 1] + 59 + date->day + (IsLeapYear(date->year) ? 1 : 0);
  }
  return date->day;
}

// The rounding of hours: 2 decimals, plain rounding, half up.
// LOCAL STUB: the step, tie rule and direction are to come from the
// current company's settings in the global record once those exist.
constexpr roundoff_t kHoursRounding = MakeRoundoff(2, kRoundStepNone, kRoundHalfUp, 0);

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool date_blank(const m4date* date) { return date->year == 0; }

}  // namespace

dateorder_t DateOrder() {
  const m4LangState* state = CurrentLangState();
  return state ? state->dateOrder : 0;
}

bool IsLeapYear(int16_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInYear(int16_t year) { return IsLeapYear(year) ? 366 : 365; }

int M4DaysInMonth(int year, int month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeapYear(int16_t(year)) ? 29 : 28;
    default:
      return month >= 1 && month <= 12 ? 31 : 0;
  }
}

int DaysBeforeMonth(int month, int leapday) {
  if (month == 2) return 31;
  if (month >= 3 && month <= 12) return kMonthOffset[month - 1] + 59 + leapday;
  return 0;
}

void DateM42Days(const m4date* date, int32_t* out) {
  if (date->year < 1980) {
    *out = day_of_year(date);
    return;
  }
  *out = M4GregorianDayCount(date);
}

int32_t M4GregorianDayCount(const m4date* date) {
  return int32_t(days_before_year(date->year) - kDaysBefore1980 + day_of_year(date));
}

bool M4DateFromDayCount(int32_t count, m4date* out) {
  // Days since 1 March of year 0, then the civil date by 400-year eras.
  int64_t z = int64_t(count) - 1 + kDaysBefore1980 + 306;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 1 || year > 32767) return false;
  out->day = int16_t(day);
  out->month = int16_t(month);
  out->year = int16_t(year);
  out->reserved = 0;
  return true;
}

void AddDate(const m4date* date, int32_t days, m4date* out) {
  if (date_blank(date)) {
    out->year = 0;
    return;
  }
  int64_t count = int64_t(M4GregorianDayCount(date)) + days;
  if (count < INT32_MIN || count > INT32_MAX || !M4DateFromDayCount(int32_t(count), out)) {
    ClearDate(out);
  }
}

void DateDiff(const m4date* a, const m4date* b, int32_t* out) {
  if (date_blank(a) || date_blank(b)) {
    *out = 0;
    return;
  }
  *out = M4GregorianDayCount(a) - M4GregorianDayCount(b);
}

void FixupDate(m4date* date) {
  int length = M4DaysInMonth(date->year, date->month);
  if (date->day > length) date->day = int16_t(length);
}

void ClearDate(m4date* date) { std::memset(date, 0, sizeof *date); }

void TimeToMinutes(const M4TimeRec* time, int32_t* out) {
  *out = M4TimeBlankTest(time) ? 0 : time->hour * 60 + time->minute;
}

bool M4TimeBlankTest(const M4TimeRec* time) { return time->hour == -1; }

bool M4DurationBlankTest(const M4DurationRec* duration) { return duration->hours == -1; }

void SetM4TimeBlank(M4TimeRec* time) {
  if (time) std::memset(time, 0xFF, sizeof *time);
}

void SetM4DurationBlank(M4DurationRec* duration) {
  if (!duration) return;
  duration->hours = -1;
  duration->minutes = -1;
  duration->seconds = -1;
  duration->hundredths = -1;
}

int AddTimeDiff(const M4TimeRec* t1, const M4TimeRec* t2, M4TimeRec* out) {
  int32_t from, to;
  TimeToMinutes(t1, &from);
  TimeToMinutes(t2, &to);
  int diff = to - from;
  int wrapped = 0;
  if (diff < 0) {
    diff += 1440;
    wrapped = 1;
  }
  out->hour = int8_t(diff / 60);
  out->minute = int8_t(diff % 60);
  out->second = 0;
  out->hundredths = 0;
  return wrapped;
}

void AddMinutes(const M4TimeRec* time, int32_t minutes, M4TimeRec* out) {
  int32_t start;
  TimeToMinutes(time, &start);
  int64_t total = int64_t(start) + minutes;
  total -= floor_div(total, 1440) * 1440;
  out->hour = int8_t(total / 60);
  out->minute = int8_t(total % 60);
  out->second = 0;
  out->hundredths = 0;
}

int AddSeconds(const M4TimeRec* time, int32_t seconds, M4TimeRec* out) {
  int64_t total = seconds;
  if (!M4TimeBlankTest(time)) total += time->hour * 3600 + time->minute * 60 + time->second;
  int64_t days = 0;
  if (total >= 86400) {
    days = total / 86400;
    total %= 86400;
  } else if (total < 0) {
    days = (-total + 86399) / 86400;
    total += days * 86400;
  }
  out->hour = int8_t(total / 3600);
  out->minute = int8_t(total / 60 % 60);
  out->second = int8_t(total % 60);
  out->hundredths = 0;
  return int(days);
}

void TimeToVal(const M4TimeRec* time, m4val* val) {
  if (M4TimeBlankTest(time)) {
    SetM4ValBlank(val);
    return;
  }
  SetM4Val(val, time->hour + time->minute / 60.0);
  M4ValRound(val, kHoursRounding, val);
}

void TimeDiff(const M4TimeRec* t1, const M4TimeRec* t2, m4val* val) {
  if (M4TimeBlankTest(t1) || M4TimeBlankTest(t2)) {
    SetM4ValBlank(val);
    return;
  }
  m4val minutes, sixty;
  SetM4IntVal(&minutes, (t2->hour - t1->hour) * 60 + (t2->minute - t1->minute));
  SetM4IntVal(&sixty, 60);
  (void)DivM4ValFullPrc(&minutes, &sixty, val);  // cannot overflow: under a day
}

bool DateInRange(const m4date* date, const m4date* from, const m4date* to) {
  bool result = true;
  if (!date_blank(from)) result = !date_blank(date) && DateComp(date, from) >= 0;
  if (!date_blank(to) && !date_blank(date) && DateComp(date, to) > 0) return false;
  return result;
}

int DateComp(const m4date* a, const m4date* b) {
  bool blankA = date_blank(a), blankB = date_blank(b);
  if (blankA || blankB) return int(blankB) - int(blankA);
  if (a->year != b->year) return sign(a->year - b->year);
  if (a->month != b->month) return sign(a->month - b->month);
  return sign(a->day - b->day);
}

int TimeComp(const M4TimeRec* a, const M4TimeRec* b) {
  bool blankA = M4TimeBlankTest(a), blankB = M4TimeBlankTest(b);
  if (blankA || blankB) return int(blankB) - int(blankA);
  if (a->hour != b->hour) return sign(a->hour - b->hour);
  if (a->minute != b->minute) return sign(a->minute - b->minute);
  if (a->second != b->second) return sign(a->second - b->second);
  return sign(a->hundredths - b->hundredths);
}

int DateTimeComp(const DateM4TimeRec* a, const DateM4TimeRec* b) {
  bool blankA = a->year == -1, blankB = b->year == -1;
  if (blankA || blankB) return int(blankB) - int(blankA);
  int16_t DateM4TimeRec::*const fields[] = {&DateM4TimeRec::year, &DateM4TimeRec::month,
                                             &DateM4TimeRec::day,  &DateM4TimeRec::hour,
                                             &DateM4TimeRec::minute, &DateM4TimeRec::second};
  for (auto field : fields) {
    if (a->*field != b->*field) return sign(a->*field - b->*field);
  }
  return 0;
}

int DurationComp(const M4DurationRec* a, const M4DurationRec* b) {
  bool blankA = M4DurationBlankTest(a), blankB = M4DurationBlankTest(b);
  if (blankA || blankB) return int(blankB) - int(blankA);
  if (a->hours != b->hours) return sign(a->hours - b->hours);
  if (a->minutes != b->minutes) return sign(a->minutes - b->minutes);
  if (a->seconds != b->seconds) return sign(a->seconds - b->seconds);
  return sign(a->hundredths - b->hundredths);
}

void DateAndTimeToDateTime(const m4date* date, const M4TimeRec* time, DateM4TimeRec* out) {
  out->year = date->year;
  out->month = date->month;
  out->day = date->day;
  out->hour = time->hour;
  out->minute = time->minute;
  out->second = time->second;
  out->reserved = 0;
}

void DateTimeToDateAndTime(const DateM4TimeRec* dt, m4date* date, M4TimeRec* time) {
  if (date) {
    date->day = dt->day;
    date->month = dt->month;
    date->year = dt->year;
    date->reserved = 0;
  }
  if (time) {
    time->hour = int8_t(dt->hour);
    time->minute = int8_t(dt->minute);
    time->second = int8_t(dt->second);
    time->hundredths = 0;
  }
}

void UnixTimeToDateAndTime(int64_t secs, m4date* date, M4TimeRec* time) {
  int64_t days = floor_div(secs, 86400);
  int64_t ofDay = secs - days * 86400;
  if (time) {
    time->hour = int8_t(ofDay / 3600);
    time->minute = int8_t(ofDay / 60 % 60);
    time->second = int8_t(ofDay % 60);
    time->hundredths = 0;
  }
  if (date) {
    int64_t count = days - 3651;
    if (count < INT32_MIN || count > INT32_MAX || !M4DateFromDayCount(int32_t(count), date)) {
      ClearDate(date);
    }
  }
}

void GetCurM4Time(M4TimeRec* time) {
  short hour = 0, minute = 0, second = 0;
  GetCurTime(&hour, &minute, &second, nullptr);
  time->hour = int8_t(hour);
  time->minute = int8_t(minute);
  time->second = int8_t(second);
  time->hundredths = 0;
}

void GetCurrentDateTime(DateM4TimeRec* out) {
  m4date date{}, again{};
  short hour = 0, minute = 0, second = 0;
  // The date read again: when midnight passed between the two reads, the
  // time is read once more so that date and time belong together.
  for (int tries = 0; tries < 3; tries++) {
    GetCurDate(&date);
    GetCurTime(&hour, &minute, &second, nullptr);
    GetCurDate(&again);
    if (DateComp(&date, &again) == 0) break;
  }
  out->year = date.year;
  out->month = date.month;
  out->day = date.day;
  out->hour = hour;
  out->minute = minute;
  out->second = second;
  out->reserved = 0;
}
