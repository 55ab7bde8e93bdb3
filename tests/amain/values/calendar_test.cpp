#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "client/m4langstate.h"
#include "values/m4calendar.h"
#include "values/m4date.h"

namespace {

m4date Date(int day, int month, int year) {
  m4date d{};
  d.day = int16_t(day);
  d.month = int16_t(month);
  d.year = int16_t(year);
  return d;
}

std::string Text(const m4date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}

// Gregorian date and the same day in the other calendar.
struct Pair {
  m4date gregorian;
  m4date other;
};

TEST(HijriTest, AnchorDatesBothWays) {
  const Pair cases[] = {
      {Date(14, 3, 1937), Date(1, 1, 1356)},  {Date(11, 9, 2018), Date(1, 1, 1440)},
      {Date(1, 1, 2000), Date(24, 9, 1420)},  {Date(13, 1, 2070), Date(1, 12, 1492)},
      {Date(10, 2, 2070), Date(29, 12, 1492)}, {Date(10, 9, 2018), Date(30, 12, 1439)},
  };
  for (const Pair& c : cases) {
    m4date d = c.gregorian;
    ASSERT_TRUE(GregorianDateToHijri(&d)) << Text(c.gregorian);
    EXPECT_EQ(Text(d), Text(c.other)) << Text(c.gregorian);
    ASSERT_TRUE(HijriDateToGregorian(&d));
    EXPECT_EQ(Text(d), Text(c.gregorian));
    ASSERT_TRUE(ConvertDate(kCalendarGregorian, &d, kCalendarHijri));
    EXPECT_EQ(Text(d), Text(c.other));
    ASSERT_TRUE(ConvertDate(kCalendarHijri, &d, kCalendarGregorian));
    EXPECT_EQ(Text(d), Text(c.gregorian));
  }
}

TEST(HijriTest, EveryDayOfTheTableRoundTrips) {
  m4date day = Date(14, 3, 1937);
  int16_t lastYear = 0, lastMonth = 0, lastDay = 0;
  int days = 0;
  while (true) {
    int16_t y, m, d;
    if (!HijriYearMonthDay(&day, &y, &m, &d)) break;
    ASSERT_GE(d, 1) << Text(day);
    ASSERT_LE(d, M4DaysInMonthH(y, m)) << Text(day);
    if (d == 1 && days > 0) {  // a new month follows the last day of the one before
      ASSERT_EQ(lastDay, M4DaysInMonthH(lastYear, lastMonth));
      ASSERT_EQ(12 * y + m, 12 * lastYear + lastMonth + 1);
    }
    m4date back = Date(d, m, y);
    ASSERT_TRUE(HijriDateToGregorian(&back));
    ASSERT_EQ(Text(back), Text(day));
    lastYear = y;
    lastMonth = m;
    lastDay = d;
    ++days;
    AddDate(&day, 1, &day);
  }
  EXPECT_EQ(Text(day), "11.2.2070");
  EXPECT_EQ(days, 48547);
}

TEST(HijriTest, MonthLengths) {
  EXPECT_EQ(M4DaysInMonthH(1492, 12), 29);  // no following entry
  EXPECT_EQ(M4DaysInMonthH(1364, 8), 28);
  EXPECT_EQ(M4DaysInMonthH(1440, 1), 29);
  EXPECT_EQ(M4DaysInMonthH(1440, 2), 30);
  EXPECT_EQ(M4DaysInMonthH(1355, 1), 29);
  EXPECT_EQ(M4DaysInMonthH(1440, 13), 29);
}

// Dates outside the table are refused and left as they were, so no lookup
// reads past its ends.
TEST(HijriTest, OutsideTheTableIsRefused) {
  const m4date gregorian[] = {Date(13, 3, 1937), Date(11, 2, 2070), Date(1, 1, 2200)};
  for (const m4date& g : gregorian) {
    m4date d = g;
    EXPECT_FALSE(GregorianDateToHijri(&d)) << Text(g);
    EXPECT_EQ(Text(d), Text(g));
    int16_t y = 9, m = 9, dd = 9;
    EXPECT_FALSE(HijriYearMonthDay(&g, &y, &m, &dd));
    EXPECT_EQ(y + m + dd, 0);
  }
  const m4date hijri[] = {Date(1, 1, 1355), Date(1, 1, 1493), Date(1, 1, 1499), Date(1, 0, 1440),
                          Date(1, 13, 1440), Date(1, -5, 1440)};
  for (const m4date& h : hijri) {
    m4date d = h;
    EXPECT_FALSE(HijriDateToGregorian(&d)) << Text(h);
    EXPECT_EQ(Text(d), Text(h));
  }
}

TEST(PersianTest, ConversionsBothWays) {
  const Pair cases[] = {
      {Date(21, 3, 1990), Date(1, 1, 1369)},  {Date(20, 3, 1991), Date(29, 12, 1369)},
      {Date(21, 3, 1991), Date(1, 1, 1370)},  {Date(20, 3, 2021), Date(30, 12, 1399)},
      {Date(21, 3, 2021), Date(1, 1, 1400)},  {Date(20, 3, 2024), Date(1, 1, 1403)},
      {Date(20, 3, 2025), Date(30, 12, 1403)}, {Date(21, 3, 2025), Date(1, 1, 1404)},
      {Date(21, 3, 2026), Date(1, 1, 1405)},  {Date(22, 9, 2024), Date(1, 7, 1403)},
      {Date(21, 9, 2024), Date(31, 6, 1403)}, {Date(21, 3, 1989), Date(1, 1, 1368)},
      {Date(19, 3, 2030), Date(29, 12, 1408)}, {Date(20, 3, 2030), Date(30, 12, 1408)},
  };
  for (const Pair& c : cases) {
    m4date d = c.gregorian;
    GregorianDateToPersian(&d);
    EXPECT_EQ(Text(d), Text(c.other)) << Text(c.gregorian);
    d = c.other;
    PersianDateToGregorian(&d);
    EXPECT_EQ(Text(d), Text(c.gregorian)) << Text(c.other);
  }
  // Conversions other than Hijri and Gregorian leave the date alone.
  m4date d = Date(20, 3, 2025);
  EXPECT_TRUE(ConvertDate(7, &d, 1));
  EXPECT_EQ(Text(d), "20.3.2025");
}

TEST(PersianTest, LeapYearsAndMonthLengths) {
  // The leap years of 1342..1399 as first published; the rule must keep
  // them and go on past 1399.
  const int listed[] = {1342, 1346, 1350, 1354, 1358, 1362, 1366, 1370,
                        1375, 1379, 1383, 1387, 1391, 1395, 1399};
  for (int year = 1342; year <= 1399; ++year) {
    bool inList = std::find(std::begin(listed), std::end(listed), year) != std::end(listed);
    EXPECT_EQ(IsPersianLeapYear(year), inList) << year;
  }
  for (int year : {1403, 1408, 1412, 1416, 1420}) EXPECT_TRUE(IsPersianLeapYear(year)) << year;
  for (int year : {1400, 1404, 1407, 1411}) EXPECT_FALSE(IsPersianLeapYear(year)) << year;

  struct {
    int year, month, days;
  } months[] = {{1399, 12, 30}, {1403, 12, 30}, {1404, 12, 29}, {1402, 1, 31}, {1402, 6, 31},
                {1402, 7, 30},  {1402, 11, 30}, {1402, 0, 0},   {1402, 13, 0}};
  for (auto m : months) EXPECT_EQ(M4DaysInMonthP(m.year, m.month), m.days) << m.year << "/" << m.month;
}

TEST(PersianTest, EveryDayRoundTrips) {
  m4date day = Date(1, 1, 1950);
  int16_t lastYear = 0, lastMonth = 0, lastDay = 0;
  for (int i = 0; i < 55000; ++i) {
    int16_t y, m, d;
    PersianYearMonthDay(&day, &y, &m, &d);
    ASSERT_GE(d, 1) << Text(day);
    ASSERT_LE(d, M4DaysInMonthP(y, m)) << Text(day);
    if (d == 1 && i > 0) {
      ASSERT_EQ(lastDay, M4DaysInMonthP(lastYear, lastMonth)) << Text(day);
      ASSERT_EQ(12 * y + m, 12 * lastYear + lastMonth + 1) << Text(day);
    }
    m4date back = Date(d, m, y);
    PersianDateToGregorian(&back);
    ASSERT_EQ(Text(back), Text(day));
    lastYear = y;
    lastMonth = m;
    lastDay = d;
    AddDate(&day, 1, &day);
  }
}

m4date FromPersian(int day, int month, int year) {
  m4date d = Date(day, month, year);
  PersianDateToGregorian(&d);
  return d;
}

TEST(CalendarTest, AddMonths) {
  struct {
    int calendar;
    m4date from;
    int months;
    m4date want;
  } cases[] = {
      {1, Date(31, 1, 2024), 1, Date(29, 2, 2024)},
      {1, Date(31, 3, 2023), -1, Date(28, 2, 2023)},
      {1, Date(15, 11, 2023), 2, Date(15, 1, 2024)},
      {1, Date(15, 1, 2024), -13, Date(15, 12, 2022)},
      {1, Date(31, 12, 2023), 0, Date(31, 12, 2023)},
      {7, FromPersian(31, 1, 1403), 1, FromPersian(31, 2, 1403)},
      {7, FromPersian(31, 6, 1403), 1, FromPersian(30, 7, 1403)},
      {7, FromPersian(30, 12, 1403), 12, FromPersian(29, 12, 1404)},
      {7, FromPersian(15, 1, 1403), -1, FromPersian(15, 12, 1402)},
      {6, Date(8, 11, 2018), -1, Date(9, 10, 2018)},  // 30 Safar 1440 -> 29 Muharram
      {6, Date(11, 9, 2018), 12, Date(31, 8, 2019)},  // 1 Muharram 1440 -> 1441
  };
  for (const auto& c : cases) {
    m4date d = c.from;
    AddMonthsToDate(c.calendar, &d, c.months);
    EXPECT_EQ(Text(d), Text(c.want)) << c.calendar << ": " << Text(c.from) << " + " << c.months;
  }
  // Leaving the Hijri table leaves the date as it was; so does a blank.
  m4date late = Date(1, 1, 2070);
  AddMonthsToDate(6, &late, 2);
  EXPECT_EQ(Text(late), "1.1.2070");
  m4date blank{};
  AddMonthsToDate(1, &blank, 1);
  EXPECT_EQ(blank.year, 0);
}

// Calendar types other than 6 and 7 step in the calendar of the thread's
// date order.
TEST(CalendarTest, AddMonthsUsesTheThreadsCalendar) {
  m4LangState state;
  ClearLangState(&state);
  state.dateOrder = 7;
  m4LangState* before = CurrentLangState();
  SetCurrentLangState(&state);
  m4date d = FromPersian(31, 6, 1403);
  AddMonthsToDate(1, &d, 1);
  EXPECT_EQ(Text(d), Text(FromPersian(30, 7, 1403)));
  EXPECT_EQ(M4DaysInMonth2(7, &d), 30);
  state.dateOrder = 1;
  d = Date(31, 1, 2024);
  AddMonthsToDate(1, &d, 1);
  EXPECT_EQ(Text(d), "29.2.2024");
  SetCurrentLangState(before);
}

TEST(CalendarTest, DaysInMonthOfTheCalendar) {
  m4date d = Date(20, 3, 2025);
  EXPECT_EQ(M4DaysInMonth2(7, &d), 30);
  EXPECT_EQ(M4DaysInMonth2(1, &d), 31);
  d = Date(11, 9, 2018);
  EXPECT_EQ(M4DaysInMonth2(6, &d), 29);
  d = Date(15, 2, 2100);
  EXPECT_EQ(M4DaysInMonth2(6, &d), 28);  // outside the table: Gregorian
}

}  // namespace
