#include <gtest/gtest.h>

#include "values/m4date.h"
#include "values/m4datenames.h"

namespace {

m4date DayOf(int day, int month, int year) {
  m4date d{};
  d.day = int16_t(day);
  d.month = int16_t(month);
  d.year = int16_t(year);
  return d;
}

TEST(DateNamesTest, WeekdayNumbers) {
  struct {
    int calendar;
    m4date date;
    int want;
  } cases[] = {
      {1, DayOf(1, 1, 1980), 2},  {6, DayOf(1, 1, 1980), 4},  // a Tuesday
      {1, DayOf(13, 5, 2024), 1}, {1, DayOf(12, 5, 2024), 7},  // Monday, Sunday
      {6, DayOf(18, 5, 2024), 1}, {6, DayOf(17, 5, 2024), 7},  // Saturday, Friday
      {0, DayOf(29, 2, 2100), 1},                             // 1 March 2100, a Monday
      {1, DayOf(20, 7, 1969), 7},                             // a Sunday before 1980
      {1, DayOf(0, 0, 0), 0},     {6, DayOf(5, 5, 0), 0},      // blank
  };
  for (auto c : cases) {
    EXPECT_EQ(GetDateNameId(c.calendar, &c.date), c.want)
        << c.calendar << ": " << c.date.day << "." << c.date.month << "." << c.date.year;
  }
}

TEST(DateNamesTest, NamesOfBlankDatesAndBadMonthsAreEmpty) {
  unsigned char out[256] = {5, 'x', 'x', 'x', 'x', 'x'};
  m4date blank{};
  CalGetDateName(6, 6, &blank, out, false);
  EXPECT_EQ(out[0], 0);
  out[0] = 3;
  m4date badMonth = DayOf(1, 13, 2024);
  CalGetMonthShortName(&badMonth, out, true);
  EXPECT_EQ(out[0], 0);
}

TEST(DateNamesTest, CalendarColours) {
  M4Rgb fill{9, 9, 9, 42}, second{9, 9, 9, 0}, outline{9, 9, 9, 0};
  SetTimeColors(21, &fill, &second, &outline);
  EXPECT_EQ(fill.red + fill.green + fill.blue, 3 * 255);
  EXPECT_EQ(second.red + second.green + second.blue, 3 * 255);
  EXPECT_EQ(outline.red, 153);
  EXPECT_EQ(outline.green, 153);
  EXPECT_EQ(outline.blue, 153);
  EXPECT_EQ(fill.extra, 42);
  SetTimeColors(7, &fill, &second, &outline);
  EXPECT_EQ(outline.red, 255);
  EXPECT_EQ(outline.green, 73);
  EXPECT_EQ(outline.blue, 108);
  SetTimeColors(0, &fill, &second, &outline);
  EXPECT_EQ(fill.red | fill.green | fill.blue | outline.red | outline.green | outline.blue, 0);
  SetTimeColors(53, &fill, &second, &outline);
  EXPECT_EQ(second.red | second.green | second.blue, 0);

  struct {
    int n, red, green, blue;
  } colours[] = {{1, 255, 0, 0},     {4, 252, 232, 131}, {20, 153, 153, 153}, {33, 31, 117, 254},
                 {52, 253, 94, 83},  {0, 0, 0, 0},       {53, 0, 0, 0},       {-1, 0, 0, 0}};
  for (auto c : colours) {
    M4Rgb rgb = GetTimeColor(c.n);
    EXPECT_EQ(rgb.red, c.red) << c.n;
    EXPECT_EQ(rgb.green, c.green) << c.n;
    EXPECT_EQ(rgb.blue, c.blue) << c.n;
  }
}

}  // namespace
