#include <gtest/gtest.h>

#include <cstring>

#include "values/m4date.h"
#include "values/m4val.h"

namespace {

m4date MakeDate(int day, int month, int year) {
  m4date d{};
  d.day = int16_t(day);
  d.month = int16_t(month);
  d.year = int16_t(year);
  return d;
}

M4TimeRec Time(int hour, int minute, int second = 0, int hundredths = 0) {
  return M4TimeRec{int8_t(hour), int8_t(minute), int8_t(second), int8_t(hundredths)};
}

M4TimeRec BlankTime() {
  M4TimeRec t;
  SetM4TimeBlank(&t);
  return t;
}

bool SameDate(const m4date& a, const m4date& b) {
  return a.day == b.day && a.month == b.month && a.year == b.year;
}

std::string DateText(const m4date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}

std::string DateText(const M4TimeRec& t) {
  return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) +
         "." + std::to_string(t.hundredths);
}

TEST(DateTest, LeapYearsFollowTheGregorianRule) {
  struct {
    int year;
    bool leap;
  } cases[] = {{1952, true}, {2000, true},  {2096, true},  {2024, true}, {2023, false},
               {2100, false}, {1900, false}, {1948, true}, {2104, true}, {2400, true}};
  for (auto c : cases) {
    EXPECT_EQ(IsLeapYear(int16_t(c.year)), c.leap) << c.year;
    EXPECT_EQ(DaysInYear(int16_t(c.year)), c.leap ? 366 : 365) << c.year;
  }
  struct {
    int year, month, days;
  } months[] = {{2024, 2, 29}, {2023, 2, 28}, {2100, 2, 28}, {2104, 2, 29}, {2024, 4, 30},
                {2024, 12, 31}, {2024, 0, 0},  {2024, 13, 0}};
  for (auto m : months) EXPECT_EQ(M4DaysInMonth(m.year, m.month), m.days) << m.year << "/" << m.month;
  EXPECT_EQ(DaysBeforeMonth(1, 1), 0);
  EXPECT_EQ(DaysBeforeMonth(2, 1), 31);
  EXPECT_EQ(DaysBeforeMonth(3, 0), 59);
  EXPECT_EQ(DaysBeforeMonth(12, 1), 335);
  EXPECT_EQ(DaysBeforeMonth(13, 1), 0);
}

// Day numbers are stored: for 1952..2096 they must stay those of the rule
// "leap when divisible by 4", counted from 1 January 1980 = 1, with dates
// before 1980 numbered by their day of the year.
TEST(DateTest, StoredDayNumbersUnchangedFrom1952To2096) {
  auto oldLeap = [](int y) { return y >= 1952 && y <= 2096 && y % 4 == 0; };
  static const int kCumulative[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int32_t yearStart = 0;  // days of the years 1980 .. year - 1
  for (int year = 1952; year <= 2096; ++year) {
    if (year > 1980) yearStart += oldLeap(year - 1) ? 366 : 365;
    for (int month = 1; month <= 12; ++month) {
      int length = month == 2 ? (oldLeap(year) ? 29 : 28) : M4DaysInMonth(year, month);
      for (int day = 1; day <= length; ++day) {
        int32_t want = kCumulative[month] + day + (month > 2 && oldLeap(year) ? 1 : 0);
        if (year >= 1980) want += yearStart;
        m4date d = MakeDate(day, month, year);
        int32_t got;
        DateM42Days(&d, &got);
        ASSERT_EQ(got, want) << DateText(d);
      }
    }
  }
  m4date first = MakeDate(1, 1, 1980), last = MakeDate(31, 12, 1980), next = MakeDate(1, 1, 1981);
  int32_t n;
  DateM42Days(&first, &n);
  EXPECT_EQ(n, 1);
  DateM42Days(&last, &n);
  EXPECT_EQ(n, 366);
  DateM42Days(&next, &n);
  EXPECT_EQ(n, 367);
}

TEST(DateTest, AddDate) {
  struct {
    m4date from;
    int days;
    m4date want;
  } cases[] = {
      {MakeDate(28, 2, 2024), 1, MakeDate(29, 2, 2024)},   {MakeDate(31, 12, 1980), 1, MakeDate(1, 1, 1981)},
      {MakeDate(1, 3, 2024), -1, MakeDate(29, 2, 2024)},   {MakeDate(1, 3, 2100), -1, MakeDate(28, 2, 2100)},
      {MakeDate(28, 2, 2104), 1, MakeDate(29, 2, 2104)},   {MakeDate(1, 1, 1980), -1, MakeDate(31, 12, 1979)},
      {MakeDate(1, 3, 1948), -1, MakeDate(29, 2, 1948)},   {MakeDate(1, 1, 1980), 36525, MakeDate(1, 1, 2080)},
      {MakeDate(15, 6, 2023), 0, MakeDate(15, 6, 2023)},   {MakeDate(31, 1, 2024), 366, MakeDate(31, 1, 2025)},
  };
  for (const auto& c : cases) {
    m4date out{};
    AddDate(&c.from, c.days, &out);
    EXPECT_TRUE(SameDate(out, c.want)) << DateText(c.from) << " + " << c.days << " = " << DateText(out);
    EXPECT_EQ(out.reserved, 0);
  }
  m4date blank{}, out = MakeDate(5, 5, 2005);
  AddDate(&blank, 10, &out);
  EXPECT_EQ(out.year, 0);
  // Every day from 1980 to 2100 lies one day after the one before.
  m4date day = MakeDate(1, 1, 1980);
  for (int32_t n = 1; n < 44000; ++n) {
    int32_t number;
    DateM42Days(&day, &number);
    ASSERT_EQ(number, n) << DateText(day);
    AddDate(&day, 1, &day);
  }
}

TEST(DateTest, DateDiffAndFixup) {
  m4date a = MakeDate(1, 3, 2024), b = MakeDate(28, 2, 2024), blank{};
  int32_t diff = -7;
  DateDiff(&a, &b, &diff);
  EXPECT_EQ(diff, 2);
  DateDiff(&b, &a, &diff);
  EXPECT_EQ(diff, -2);
  DateDiff(&a, &blank, &diff);
  EXPECT_EQ(diff, 0);
  DateDiff(&blank, &a, &diff);
  EXPECT_EQ(diff, 0);

  struct {
    m4date in;
    int day;
  } fixups[] = {{MakeDate(31, 4, 2024), 30}, {MakeDate(30, 2, 2023), 28}, {MakeDate(30, 2, 2024), 29},
                {MakeDate(15, 6, 2024), 15}, {MakeDate(5, 13, 2024), 0},  {MakeDate(-3, 13, 2024), -3}};
  for (auto f : fixups) {
    FixupDate(&f.in);
    EXPECT_EQ(f.in.day, f.day);
  }
  m4date cleared = MakeDate(1, 2, 2003);
  cleared.reserved = 7;
  ClearDate(&cleared);
  EXPECT_EQ(cleared.day | cleared.month | cleared.year | cleared.reserved, 0);
}

TEST(DateTest, TimeArithmetic) {
  M4TimeRec out;
  M4TimeRec from = Time(22, 0), to = Time(1, 30), blank = BlankTime();
  EXPECT_EQ(AddTimeDiff(&from, &to, &out), 1);
  EXPECT_EQ(DateText(out), "3:30:0.0");
  from = Time(8, 0, 45, 12);
  to = Time(9, 15, 10);
  EXPECT_EQ(AddTimeDiff(&from, &to, &out), 0);
  EXPECT_EQ(DateText(out), "1:15:0.0");
  EXPECT_EQ(AddTimeDiff(&blank, &to, &out), 0);
  EXPECT_EQ(DateText(out), "9:15:0.0");

  struct {
    M4TimeRec time;
    int minutes;
    const char* want;
  } minuteCases[] = {{Time(0, 0), -5, "23:55:0.0"},   {Time(23, 50), 20, "0:10:0.0"},
                     {Time(10, 0), -120, "8:0:0.0"},   {Time(10, 0, 30, 50), 1, "10:1:0.0"},
                     {BlankTime(), 5, "0:5:0.0"},      {Time(12, 0), -1440 * 3, "12:0:0.0"}};
  for (const auto& c : minuteCases) {
    AddMinutes(&c.time, c.minutes, &out);
    EXPECT_EQ(DateText(out), c.want) << DateText(c.time) << " + " << c.minutes;
  }

  struct {
    M4TimeRec time;
    int seconds;
    const char* want;
    int days;
  } secondCases[] = {
      {Time(23, 59, 59), 2, "0:0:1.0", 1},       {Time(0, 0, 0), -1, "23:59:59.0", 1},
      {Time(12, 0, 0, 40), 30, "12:0:30.0", 0},  {Time(12, 0, 0), 2 * 86400, "12:0:0.0", 2},
      {Time(0, 0, 0), -86400, "0:0:0.0", 1},     {Time(0, 0, 0), -86401, "23:59:59.0", 2},
      {BlankTime(), 61, "0:1:1.0", 0},
  };
  for (const auto& c : secondCases) {
    EXPECT_EQ(AddSeconds(&c.time, c.seconds, &out), c.days) << DateText(c.time) << " + " << c.seconds;
    EXPECT_EQ(DateText(out), c.want) << DateText(c.time) << " + " << c.seconds;
  }

  int32_t minutes = -1;
  TimeToMinutes(&blank, &minutes);
  EXPECT_EQ(minutes, 0);
  M4TimeRec t = Time(2, 5);
  TimeToMinutes(&t, &minutes);
  EXPECT_EQ(minutes, 125);
}

TEST(DateTest, BlankValues) {
  M4TimeRec t = Time(1, 2, 3, 4);
  SetM4TimeBlank(&t);
  EXPECT_TRUE(M4TimeBlankTest(&t));
  EXPECT_EQ(DateText(t), "-1:-1:-1.-1");
  M4DurationRec d{5, 1, 2, 3, 0};
  EXPECT_FALSE(M4DurationBlankTest(&d));
  SetM4DurationBlank(&d);
  EXPECT_TRUE(M4DurationBlankTest(&d));
  EXPECT_EQ(d.minutes, -1);
  EXPECT_EQ(d.hundredths, -1);
  SetM4TimeBlank(nullptr);
  SetM4DurationBlank(nullptr);
}

TEST(DateTest, ComparisonsOrderBlanksFirst) {
  m4date blank{}, otherBlank = MakeDate(9, 9, 0), early = MakeDate(31, 12, 2023), late = MakeDate(1, 1, 2024);
  EXPECT_EQ(DateComp(&blank, &early), -1);
  EXPECT_EQ(DateComp(&early, &blank), 1);
  EXPECT_EQ(DateComp(&blank, &otherBlank), 0);
  EXPECT_EQ(DateComp(&early, &late), -1);
  EXPECT_EQ(DateComp(&late, &early), 1);
  m4date sameMonth = MakeDate(2, 1, 2024);
  EXPECT_EQ(DateComp(&late, &sameMonth), -1);
  EXPECT_EQ(DateComp(&late, &late), 0);

  M4TimeRec tb = BlankTime(), tb2 = Time(-1, 3), t1 = Time(0, 0), t2 = Time(0, 0, 0, 1);
  EXPECT_EQ(TimeComp(&tb, &t1), -1);
  EXPECT_EQ(TimeComp(&tb, &tb2), 0);
  EXPECT_EQ(TimeComp(&t1, &t2), -1);
  EXPECT_EQ(TimeComp(&t2, &t1), 1);

  DateM4TimeRec dtBlank{-1, 5, 5, 5, 5, 5, 0}, dt1{2024, 1, 1, 10, 0, 0, 0}, dt2{2024, 1, 1, 10, 0, 1, 0};
  DateM4TimeRec dtBlank2{-1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(DateTimeComp(&dtBlank, &dt1), -1);
  EXPECT_EQ(DateTimeComp(&dtBlank, &dtBlank2), 0);
  EXPECT_EQ(DateTimeComp(&dt1, &dt2), -1);
  EXPECT_EQ(DateTimeComp(&dt2, &dt1), 1);

  M4DurationRec dBlank, d1{0, 0, 0, 0, 0}, d2{100, 0, 0, 0, 0}, d3{100, 0, 0, 1, 0};
  SetM4DurationBlank(&dBlank);
  EXPECT_EQ(DurationComp(&dBlank, &d1), -1);
  EXPECT_EQ(DurationComp(&dBlank, &dBlank), 0);
  EXPECT_EQ(DurationComp(&d2, &d1), 1);
  EXPECT_EQ(DurationComp(&d2, &d3), -1);
}

TEST(DateTest, DateInRange) {
  m4date blank{}, from = MakeDate(1, 1, 2024), to = MakeDate(31, 1, 2024);
  m4date before = MakeDate(31, 12, 2023), inside = MakeDate(15, 1, 2024), after = MakeDate(1, 2, 2024);
  struct {
    const m4date* date;
    const m4date* from;
    const m4date* to;
    bool want;
  } cases[] = {
      {&blank, &blank, &blank, true},   {&blank, &from, &blank, false}, {&blank, &blank, &to, true},
      {&before, &from, &to, false},     {&from, &from, &to, true},      {&inside, &from, &to, true},
      {&to, &from, &to, true},          {&after, &from, &to, false},    {&after, &from, &blank, true},
      {&before, &blank, &to, true},     {&after, &blank, &to, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateInRange(c.date, c.from, c.to), c.want)
        << DateText(*c.date) << " in " << DateText(*c.from) << ".." << DateText(*c.to);
  }
}

TEST(DateTest, JoiningSplittingAndUnixTime) {
  m4date date = MakeDate(29, 2, 2024);
  M4TimeRec time = Time(13, 45, 30, 99);
  DateM4TimeRec dt;
  std::memset(&dt, 0x55, sizeof dt);
  DateAndTimeToDateTime(&date, &time, &dt);
  EXPECT_EQ(dt.year, 2024);
  EXPECT_EQ(dt.day, 29);
  EXPECT_EQ(dt.second, 30);
  EXPECT_EQ(dt.reserved, 0);
  m4date backDate;
  M4TimeRec backTime;
  std::memset(&backDate, 0x55, sizeof backDate);
  DateTimeToDateAndTime(&dt, &backDate, &backTime);
  EXPECT_TRUE(SameDate(backDate, date));
  EXPECT_EQ(backDate.reserved, 0);
  EXPECT_EQ(DateText(backTime), "13:45:30.0");
  DateTimeToDateAndTime(&dt, nullptr, nullptr);

  struct {
    int64_t secs;
    m4date date;
    const char* time;
  } cases[] = {
      {315532800, MakeDate(1, 1, 1980), "0:0:0.0"},
      {315532800 + 86399, MakeDate(1, 1, 1980), "23:59:59.0"},
      {1709208000, MakeDate(29, 2, 2024), "12:0:0.0"},
      {4107542400, MakeDate(1, 3, 2100), "0:0:0.0"},
  };
  for (const auto& c : cases) {
    m4date d;
    M4TimeRec t;
    UnixTimeToDateAndTime(c.secs, &d, &t);
    EXPECT_TRUE(SameDate(d, c.date)) << c.secs << " gave " << DateText(d);
    EXPECT_EQ(DateText(t), c.time);
  }
  UnixTimeToDateAndTime(0, nullptr, nullptr);
}

TEST(DateTest, Xadd) {
  struct {
    int value, carry, base, result, carryOut;
  } cases[] = {{50, 15, 60, 5, 1}, {59, 0, 60, 59, 0}, {0, 125, 60, 5, 2}, {23, 1, 24, 0, 1}, {10, 3, 24, 13, 0}};
  for (auto c : cases) {
    int carry = c.carry;
    EXPECT_EQ(xadd(c.value, &carry, c.base), c.result);
    EXPECT_EQ(carry, c.carryOut);
  }
}

TEST(DateTest, TimesAsHours) {
  auto hours = [](const m4val& v) { return ValAsDouble(&v); };
  m4val v;
  M4TimeRec t = Time(1, 30, 59), blank = BlankTime();
  TimeToVal(&t, &v);
  EXPECT_DOUBLE_EQ(hours(v), 1.5);
  t = Time(2, 20);
  TimeToVal(&t, &v);
  EXPECT_DOUBLE_EQ(hours(v), 2.33);
  t = Time(2, 10);
  TimeToVal(&t, &v);
  EXPECT_DOUBLE_EQ(hours(v), 2.17);
  TimeToVal(&blank, &v);
  EXPECT_TRUE(M4ValBlankTest(&v));

  M4TimeRec from = Time(22, 0), to = Time(1, 30);
  TimeDiff(&from, &to, &v);
  EXPECT_DOUBLE_EQ(hours(v), -20.5);
  from = Time(8, 0);
  to = Time(8, 10);
  TimeDiff(&from, &to, &v);
  EXPECT_NEAR(hours(v), 10.0 / 60, 1e-7);
  TimeDiff(&blank, &to, &v);
  EXPECT_TRUE(M4ValBlankTest(&v));
}

}  // namespace
