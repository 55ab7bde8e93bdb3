#include "values/m4dateparse.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4time.h"
#include "values/m4calendar.h"
#include "values/m4valuesenv.h"

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct DigitGroups {
  int count = 0;
  int value[4] = {0, 0, 0, 0};
};

// groups := { non-digit } group { { non-digit } group }   (at most four)
// group  := digit [ digit ]
// A longer run of digits splits into groups of two from the left.
DigitGroups read_groups(const unsigned char* text) {
  DigitGroups groups;
  int length = text[0];
  const unsigned char* bytes = text + 1;
  int at = 0;
  while (at < length && groups.count < 4) {
    if (!is_digit(bytes[at])) {
      ++at;
      continue;
    }
    int value = bytes[at++] - '0';
    if (at < length && is_digit(bytes[at])) value = value * 10 + (bytes[at++] - '0');
    groups.value[groups.count++] = value;
  }
  return groups;
}

// What each group of a date stands for.
enum Part : char { D = 'D', M = 'M', Y = 'Y', C = 'C' };

// The meaning of the groups by order and by their number (1..4).
const char* date_layout(dateorder_t order, int count) {
  static const char* const kLayouts[6][4] = {
      {"D", "MD", "MDY", "MDCY"},  // 0 month-day-year
      {"D", "DM", "DMY", "DMCY"},  // 1, 6 day-month-year
      {"D", "MD", "YMD", "CYMD"},  // 2, 7 year-month-day
      {"D", "MD", "MYD", "MCYD"},  // 3 month-year-day
      {"D", "DM", "DYM", "DCYM"},  // 4 day-year-month
      {"D", "DM", "YDM", "CYDM"},  // 5 and others year-day-month
  };
  int row;
  switch (order) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
      row = order;
      break;
    case 6:
      row = 1;
      break;
    case 7:
      row = 2;
      break;
    default:
      row = 5;
      break;
  }
  return kLayouts[row][count - 1];
}

// The reference date packed as year * 10000 + month * 100 + day; 0 unset.
std::atomic<int32_t> g_reference{0};

// The date partial input completes from (the reference date, else today)
// in the calendar the order reads: the Hijri or Persian date for orders 6
// and 7 (the Gregorian numbers when it lies outside the Hijri table), else
// Gregorian.
m4date today_in_calendar(dateorder_t order) {
  m4date today{};
  if (!GetDateReference(&today)) GetCurDate(&today);
  if (order == 6) {
    m4date hijri = today;
    if (GregorianDateToHijri(&hijri)) today = hijri;
  } else if (order == 7) {
    GregorianDateToPersian(&today);
  }
  return today;
}

void write_date(m4date* date, int day, int month, int year) {
  date->day = int16_t(day);
  date->month = int16_t(month);
  date->year = int16_t(year);
}

int64_t saturating_digits(int64_t value, unsigned char digit) {
  value = value * 10 + (digit - '0');
  return std::min<int64_t>(value, 1000000000);
}

bool word_is(const unsigned char* word, char letter) {
  return word[0] == 1 && (word[1] | 0x20) == letter;
}

}  // namespace

void SetDateReference(const m4date& date) {
  if (date.year <= 0 || date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return;
  g_reference.store(int32_t(date.year) * 10000 + date.month * 100 + date.day);
}

void ClearDateReference() { g_reference.store(0); }

bool GetDateReference(m4date* date) {
  const int32_t packed = g_reference.load();
  if (packed == 0) return false;
  write_date(date, packed % 100, packed / 100 % 100, packed / 10000);
  return true;
}

namespace {

// The years a date text reads (Gregorian).
constexpr int kFirstTypedYear = 1900, kLastTypedYear = 2099;

// The day, month and year a date text names, as typed: the groups in the
// order, missing parts from the reference date, the century limited.
struct TypedDate {
  int day = 0, month = 0, year = 0;
  bool centuryPulled = false;  // a typed century outside the range
};

// An ISO date, year-month-day with "-": four digits, "-", one or two
// digits, "-", one or two digits, and nothing else but blanks around it.
bool read_iso(const unsigned char* text, TypedDate* out) {
  int at = 1;
  const int end = text[0] + 1;
  while (at < end && text[at] == ' ') ++at;
  auto number = [&](int least, int most, int* value) {
    int digits = 0;
    *value = 0;
    while (at < end && is_digit(text[at]) && digits < most) *value = *value * 10 + (text[at++] - '0'), ++digits;
    return digits >= least && !(at < end && is_digit(text[at]));
  };
  auto dash = [&] { return at < end && text[at++] == '-'; };
  if (!number(4, 4, &out->year) || !dash() || !number(1, 2, &out->month) || !dash() || !number(1, 2, &out->day))
    return false;
  while (at < end && text[at] == ' ') ++at;
  return at == end;
}

// False for text without digits.
bool read_typed(const unsigned char* text, dateorder_t order, TypedDate* out) {
  DigitGroups groups = read_groups(text);
  if (groups.count == 0) return false;
  // Gregorian orders read an ISO date as such, whatever their order.
  if (order != 6 && order != 7 && read_iso(text, out)) return true;
  m4date today = today_in_calendar(order);
  int day = today.day, month = today.month;
  int century = today.year / 100, ofCentury = today.year % 100;
  const char* layout = date_layout(order, groups.count);
  for (int i = 0; i < groups.count; ++i) {
    int value = groups.value[i];
    switch (layout[i]) {
      case D:
        day = value;
        break;
      case M:
        month = value;
        break;
      case Y:
        ofCentury = value;
        break;
      case C:
        if (value != 0) century = value;
        break;
    }
  }
  bool otherCalendar = order == 6 || order == 7;
  ofCentury = std::clamp(ofCentury, 0, 99);
  const int limited = otherCalendar ? std::clamp(century, 13, 14) : std::clamp(century, 19, 20);
  out->centuryPulled = limited != century;
  century = limited;
  out->day = day;
  out->month = month;
  out->year = century * 100 + ofCentury;
  return true;
}

}  // namespace

bool DateTextExists(const unsigned char* text, dateorder_t order) {
  TypedDate typed;
  if (!read_typed(text, order, &typed)) return text[0] == 0;
  if (typed.centuryPulled || typed.month < 1 || typed.month > 12 || typed.day < 1) return false;
  if (order == 6) return typed.day <= 30;
  if (order == 7) return typed.day <= 31;
  return typed.year >= kFirstTypedYear && typed.year <= kLastTypedYear &&
         typed.day <= M4DaysInMonth(typed.year, typed.month);
}

bool DateTextExists(const unsigned char* text) { return DateTextExists(text, DateOrder()); }

void StrToDate(const unsigned char* text, m4date* date, dateorder_t order) {
  TypedDate typed;
  if (!read_typed(text, order, &typed)) {
    m4date today{};
    GetCurDate(&today);
    write_date(date, today.day, today.month, today.year);
    return;
  }
  int day = typed.day, month = typed.month, year = typed.year;
  if (order != 6 && order != 7) year = std::clamp(year, kFirstTypedYear, kLastTypedYear);
  month = std::clamp(month, 1, 12);
  if (day <= 0) day = 1;
  if (day >= 32) day = order == 6 ? 30 : 31;

  if (order == 6) {
    // The month table covers only these years; a year beyond it would be
    // read outside the table.
    m4date hijri{};
    write_date(&hijri, day, month, std::clamp(year, kHijriFirstYear, kHijriLastYear));
    (void)HijriDateToGregorian(&hijri);  // cannot refuse: year and month are in range
    write_date(date, hijri.day, hijri.month, hijri.year);
  } else if (order == 7) {
    m4date persian{};
    write_date(&persian, day, month, year);
    PersianDateToGregorian(&persian);
    write_date(date, persian.day, persian.month, persian.year);
  } else {
    write_date(date, std::min(day, M4DaysInMonth(year, month)), month, year);
  }
}

void StrToDate(const char* text, m4date* date, dateorder_t order) {
  StrToDate(reinterpret_cast<const unsigned char*>(text), date, order);
}

void StrToDate(const unsigned char* text, m4date* date) { StrToDate(text, date, DateOrder()); }

void StrToDate(const char* text, m4date* date) { StrToDate(text, date, DateOrder()); }

void StrToDate(const hstring& text, m4date* date, dateorder_t order) {
  unsigned char buffer[256];
  int length = std::min(text.length(), 255);
  buffer[0] = static_cast<unsigned char>(length);
  if (length > 0) std::memcpy(buffer + 1, text.data(), size_t(length));
  StrToDate(buffer, date, order);
}

void StrToTime(const unsigned char* text, M4TimeRec* time) {
  DigitGroups groups = read_groups(text);
  int hour = groups.value[0], minute = groups.value[1], second = groups.value[2];
  bool longHours = gbasep && gvaluesp->allowHoursPast23 && !gvaluesp->forceHours0To23;
  if (hour >= 24 && !longHours) hour = 23;
  time->hour = int8_t(hour);
  time->minute = int8_t(std::min(minute, 59));
  time->second = int8_t(std::min(second, 59));
  time->hundredths = int8_t(groups.value[3]);
}

void StrToTime(const char* text, M4TimeRec* time) {
  StrToTime(reinterpret_cast<const unsigned char*>(text), time);
}

int GetDurationToken(const unsigned char* text, int* pos, unsigned char* word) {
  int length = text[0];
  int at = *pos;
  while (at <= length && text[at] == ' ') ++at;
  if (at > length) return -1;
  unsigned char c = text[at];
  if (is_digit(c)) {
    int64_t value = 0;
    while (at <= length && is_digit(text[at])) value = saturating_digits(value, text[at++]);
    *pos = at;
    return int(value);
  }
  if (is_letter(c)) {
    int n = 0;
    while (at <= length && is_letter(text[at])) word[++n] = text[at++];
    word[0] = static_cast<unsigned char>(n);
    *pos = at;
    return -2;
  }
  if (c == ':') {
    *pos = at + 1;
    return -3;
  }
  return -1;
}

void StrToDuration(const unsigned char* text, M4DurationRec* duration) {
  SetM4DurationBlank(duration);
  constexpr int kEnd = -1, kWord = -2, kColon = -3;
  unsigned char word[256];
  int pos = 1;
  int64_t hours = 0, minutes = 0, seconds = 0;
  bool counted = false;
  int token = GetDurationToken(text, &pos, word);
  while (token != kEnd) {
    if (token < 0) {  // a word or a colon without a number before it
      token = GetDurationToken(text, &pos, word);
      continue;
    }
    int64_t a = token;
    int next = GetDurationToken(text, &pos, word);
    while (next >= 0) next = GetDurationToken(text, &pos, word);  // a stays pending
    if (next == kColon) {
      int b = GetDurationToken(text, &pos, word);
      if (b < 0) {  // "a:" and no number: a is minutes
        minutes = a;
        hours = seconds = 0;
        counted = true;
        token = b;
        continue;
      }
      int after = GetDurationToken(text, &pos, word);
      if (after == kColon) {  // a:b:c
        int c = GetDurationToken(text, &pos, word);
        hours += a;
        minutes = b;
        counted = true;
        if (c >= 0) {
          seconds = c;
          token = GetDurationToken(text, &pos, word);
        } else {
          token = c;
        }
        continue;
      }
      minutes = a;  // a:b, a word right after is ignored
      seconds = b;
      counted = true;
      token = after == kWord ? GetDurationToken(text, &pos, word) : after;
      continue;
    }
    if (next == kWord) {
      if (word_is(word, 'd')) {
        hours += 24 * a;
        counted = true;
      } else if (word_is(word, 'h')) {
        hours += a;
        counted = true;
      } else if (word_is(word, 'm')) {
        minutes += a;
        counted = true;
      } else if (word_is(word, 's')) {
        seconds += a;
        counted = true;
      }
      token = GetDurationToken(text, &pos, word);
      continue;
    }
    // a at the end of the text (or before a character that ends it).
    if (!counted) {
      minutes = a;
      counted = true;
    }
    break;
  }
  if (!counted) return;
  int64_t allMinutes = minutes + seconds / 60;
  int64_t allHours = hours + allMinutes / 60;
  duration->hours = int16_t(std::min<int64_t>(allHours, 32767));
  duration->minutes = int8_t(allMinutes % 60);
  duration->seconds = int8_t(seconds % 60);
  duration->hundredths = 0;
}

void StrToDuration(const char* text, M4DurationRec* duration) {
  StrToDuration(reinterpret_cast<const unsigned char*>(text), duration);
}
