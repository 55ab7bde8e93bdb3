#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4time.h"
#include "client/m4langstate.h"
#include "startup/m4global.h"
#include "values/m4calendar.h"
#include "values/m4dateparse.h"

namespace {

timeval g_now;
int fake_clock(timeval* now) {
  *now = g_now;
  return 0;
}

// Today's date for the readers: noon UTC of the day, which is the same
// date in any zone within eleven hours of UTC.
class TodayIs {
 public:
  TodayIs(int day, int month, int year) {
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = 12;
    g_now.tv_sec = timegm(&parts);
    g_now.tv_usec = 0;
    SetWallClock(fake_clock);
    SetCurregdate();
  }
  ~TodayIs() { SetWallClock(nullptr); }
};

// A length-byte copy of the text.
struct PText {
  unsigned char bytes[256];
  explicit PText(const std::string& text) {
    bytes[0] = static_cast<unsigned char>(text.size());
    std::memcpy(bytes + 1, text.data(), text.size());
  }
};

std::string ParsedText(const m4date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}

std::string ReadDate(const std::string& text, dateorder_t order) {
  m4date d{};
  d.reserved = 77;
  PText p(text);
  StrToDate(p.bytes, &d, order);
  EXPECT_EQ(d.reserved, 77) << "only day, month and year are written";
  return ParsedText(d);
}

m4date Gregorian(int calendar, int day, int month, int year) {
  m4date d{};
  d.day = int16_t(day);
  d.month = int16_t(month);
  d.year = int16_t(year);
  if (calendar == 6) {
    EXPECT_TRUE(HijriDateToGregorian(&d));
  } else if (calendar == 7) {
    PersianDateToGregorian(&d);
  }
  return d;
}

TEST(StrToDateTest, GroupsByOrder) {
  struct Case {
    int todayDay, todayMonth, todayYear;
    dateorder_t order;
    const char* text;
    const char* want;
  } cases[] = {
      {15, 6, 2023, 1, "31.12.24", "31.12.2024"},
      {15, 6, 2023, 1, "31.12.2024", "31.12.2024"},
      {15, 6, 2023, 1, "5", "5.6.2023"},
      {15, 6, 2023, 1, "5.7", "5.7.2023"},
      {15, 6, 2023, 1, "31122024", "31.12.2024"},  // a run of digits splits in twos
      {15, 6, 2023, 1, "123", "12.3.2023"},
      {15, 6, 2023, 1, "  -5/ 7 x24", "5.7.2024"},
      {15, 6, 2023, 1, "1.2.3.4.5", "1.2.1904"},  // four groups at most; century 3 -> 19
      {15, 6, 2023, 0, "12.31.2024", "31.12.2024"},
      {15, 6, 2023, 0, "7.4", "4.7.2023"},
      {15, 6, 2023, 2, "2024.12.31", "31.12.2024"},
      {15, 6, 2023, 2, "24.12.31", "31.12.2024"},
      {15, 6, 2023, 2, "12.31", "31.12.2023"},
      {15, 6, 2023, 3, "5.7.9", "9.5.2007"},
      {15, 6, 2023, 3, "5.20.07.9", "9.5.2007"},
      {15, 6, 2023, 4, "9.7.5", "9.5.2007"},
      {15, 6, 2023, 4, "9.20.07.5", "9.5.2007"},
      {15, 6, 2023, 5, "7.9.5", "9.5.2007"},
      {15, 6, 2023, 5, "2007.9.5", "9.5.2007"},
      {15, 6, 2023, 99, "7.9.5", "9.5.2007"},  // unknown orders read year-day-month
      {15, 6, 1999, 1, "5.7.24", "5.7.1924"},
      {15, 6, 1999, 1, "31.2.2023", "28.2.2023"},
      {15, 6, 1999, 1, "29.2.2024", "29.2.2024"},
      {15, 6, 1999, 1, "1.1.1899", "1.1.1999"},
      {15, 6, 1999, 1, "1.1.2199", "1.1.2099"},
      {15, 6, 2023, 1, "0.0.0", "1.1.2000"},
      {15, 6, 2023, 1, "45.1.2023", "31.1.2023"},
      {15, 6, 2023, 1, "31.4.2023", "30.4.2023"},
      {15, 6, 2023, 1, "5.13.2023", "5.12.2023"},
      {15, 6, 2023, 1, "5.7.00.24", "5.7.2024"},  // century 0 means today's
  };
  for (const Case& c : cases) {
    TodayIs today(c.todayDay, c.todayMonth, c.todayYear);
    EXPECT_EQ(ReadDate(c.text, c.order), c.want) << "order " << c.order << " text \"" << c.text << "\"";
  }
}

TEST(StrToDateTest, NoDigitsGiveToday) {
  TodayIs today(15, 6, 2023);
  for (dateorder_t order : {0, 1, 2, 5, 6, 7}) {
    EXPECT_EQ(ReadDate("", order), "15.6.2023") << order;
    EXPECT_EQ(ReadDate("abc-/.", order), "15.6.2023") << order;
  }
}

// With a reference date, partly typed dates complete from it instead of
// today; a text without digits still gives today; cleared, today again.
TEST(StrToDateTest, PartialDatesCompleteFromTheReferenceDate) {
  TodayIs today(15, 6, 2023);
  m4date reference{};
  reference.day = 20;
  reference.month = 11;
  reference.year = 1998;
  SetDateReference(reference);
  const struct {
    dateorder_t order;
    const char* text;
    const char* want;
  } cases[] = {
      {1, "5", "5.11.1998"},   {1, "5.7", "5.7.1998"},   {1, "5.7.24", "5.7.1924"},
      {1, "5.7.2024", "5.7.2024"}, {0, "7.4", "4.7.1998"}, {1, "", "15.6.2023"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadDate(c.text, c.order), c.want) << c.text;
  m4date got{};
  ASSERT_TRUE(GetDateReference(&got));
  EXPECT_EQ(ParsedText(got), "20.11.1998");
  // An impossible date is not taken.
  m4date bad{};
  SetDateReference(bad);
  EXPECT_EQ(ReadDate("5", 1), "5.11.1998");
  ClearDateReference();
  EXPECT_FALSE(GetDateReference(&got));
  EXPECT_EQ(ReadDate("5", 1), "5.6.2023");
}

TEST(StrToDateTest, HijriAndPersianOrders) {
  TodayIs today(15, 6, 2023);  // 26 Dhu al-Qadah 1444, 25 Khordad 1402
  struct Case {
    dateorder_t order;
    const char* text;
    m4date want;
  } cases[] = {
      {6, "1.1.1440", Gregorian(6, 1, 1, 1440)},
      {6, "24.9.1420", Gregorian(6, 24, 9, 1420)},
      {6, "24.9.20", Gregorian(6, 24, 9, 1420)},
      // Missing parts come from today's Hijri date.
      {6, "5", Gregorian(6, 5, 11, 1444)},
      {6, "5.3", Gregorian(6, 5, 3, 1444)},
      // Day 30, month 12, year 1499: the year is beyond the table and is
      // held at its last year.
      {6, "40.13.99", Gregorian(6, 30, 12, 1492)},
      {6, "1.1.1300", Gregorian(6, 1, 1, 1356)},
      {7, "1403.12.30", Gregorian(7, 30, 12, 1403)},
      {7, "1404.1.1", Gregorian(7, 1, 1, 1404)},
      {7, "1369.1.1", Gregorian(7, 1, 1, 1369)},
      {7, "40.13.99", Gregorian(7, 31, 12, 1440)},
      {7, "3.1", Gregorian(7, 1, 3, 1402)},
      {7, "7", Gregorian(7, 7, 3, 1402)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadDate(c.text, c.order), ParsedText(c.want)) << "order " << c.order << " text \"" << c.text << "\"";
  }
  EXPECT_EQ(ReadDate("1403.12.30", 7), "20.3.2025");
  EXPECT_EQ(ReadDate("1.1.1440", 6), "11.9.2018");
}

TEST(StrToDateTest, ThreadOrderAndHstring) {
  TodayIs today(15, 6, 2023);
  m4LangState state;
  ClearLangState(&state);
  state.dateOrder = 2;
  m4LangState* before = CurrentLangState();
  SetCurrentLangState(&state);
  m4date d{};
  PText p("2024.12.31");
  StrToDate(p.bytes, &d);
  EXPECT_EQ(ParsedText(d), "31.12.2024");
  SetCurrentLangState(before);

  hstring text;
  std::string padded = std::string(300, ' ') + "1.2.2003";
  text.copy_data(padded.data(), int(padded.size()));
  StrToDate(text, &d, 1);
  EXPECT_EQ(ParsedText(d), "15.6.2023");  // the date lies past the first 255 bytes
  text.copyc("1.2.2003");
  StrToDate(text, &d, 1);
  EXPECT_EQ(ParsedText(d), "1.2.2003");
}

// What a person types into a date field, read in the date order of the
// settings: the date meant, or no date at all (refused), never another.
// ISO dates read as such in every Gregorian order.
TEST(StrToDateTest, TypedDatesAreTheDateMeantOrNone) {
  TodayIs today(15, 6, 2023);
  const struct {
    dateorder_t order;
    const char* text;
    const char* want;  // null: no such date
  } cases[] = {
      {1, "30.12.2026", "30.12.2026"}, {0, "30.12.2026", nullptr},      {2, "30.12.2026", nullptr},
      {0, "2026-12-30", "30.12.2026"}, {1, "2026-12-30", "30.12.2026"}, {2, "2026-12-30", "30.12.2026"},
      {5, "2026-12-30", "30.12.2026"}, {1, " 2026-1-5 ", "5.1.2026"},   {1, "2026-13-01", nullptr},
      {0, "12/30/2026", "30.12.2026"}, {1, "12/30/2026", nullptr},      {2, "12/30/2026", nullptr},
      {1, "31.02.2026", nullptr},      {0, "02.31.2026", nullptr},      {2, "2026.02.31", nullptr},
      {1, "29.02.2024", "29.2.2024"},  {1, "29.02.2023", nullptr},      {1, "0.5.2023", nullptr},
      {1, "1.1.1899", nullptr},        {1, "5.7", "5.7.2023"},          {1, "31.12.24", "31.12.2024"},
  };
  for (const auto& c : cases) {
    PText p(c.text);
    EXPECT_EQ(DateTextExists(p.bytes, c.order), c.want != nullptr) << "order " << c.order << " \"" << c.text << "\"";
    if (c.want) {
      EXPECT_EQ(ReadDate(c.text, c.order), c.want) << "order " << c.order << " \"" << c.text << "\"";
    }
  }
  PText empty("");
  EXPECT_TRUE(DateTextExists(empty.bytes, 1)) << "the blank date";
}

std::string ReadTime(const std::string& text) {
  M4TimeRec t;
  PText p(text);
  StrToTime(p.bytes, &t);
  return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) +
         "." + std::to_string(t.hundredths);
}

TEST(StrToTimeTest, GroupsAndLimits) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"1230", "12:30:0.0"},        {"25:70:80", "23:59:59.0"}, {"12:30:45:99", "12:30:45.99"},
      {"", "0:0:0.0"},              {"abc", "0:0:0.0"},         {"7", "7:0:0.0"},
      {"8.5", "8:5:0.0"},           {"9 h 05 m", "9:5:0.0"},    {"123456789", "12:34:56.78"},
  };
  for (auto c : cases) EXPECT_EQ(ReadTime(c.text), c.want) << c.text;

  ggp->allowHoursPast23 = 1;
  EXPECT_EQ(ReadTime("36:15"), "36:15:0.0");
  ggp->forceHours0To23 = 1;
  EXPECT_EQ(ReadTime("36:15"), "23:15:0.0");
  ggp->allowHoursPast23 = 0;
  ggp->forceHours0To23 = 0;
}

std::string ReadDuration(const std::string& text) {
  M4DurationRec d{1, 2, 3, 4, 0};
  PText p(text);
  StrToDuration(p.bytes, &d);
  if (M4DurationBlankTest(&d)) return "blank";
  return std::to_string(d.hours) + ":" + std::to_string(d.minutes) + ":" + std::to_string(d.seconds) +
         "." + std::to_string(d.hundredths);
}

TEST(StrToDurationTest, Forms) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"90", "1:30:0.0"},
      {"1:30", "0:1:30.0"},
      {"1:30:15", "1:30:15.0"},
      {"2h 30m", "2:30:0.0"},
      {"2h30m", "2:30:0.0"},
      {"1h 90m", "2:30:0.0"},
      {"1d 2h", "26:0:0.0"},
      {"45s", "0:0:45.0"},
      {"100:00", "1:40:0.0"},
      {"2H 5M 70S", "2:6:10.0"},
      {"", "blank"},
      {"abc", "blank"},
      {"2x", "blank"},
      {"5 min", "blank"},
      {"-5", "blank"},
      {"1,5h", "0:1:0.0"},      // the comma ends the text
      {"1h30", "1:0:0.0"},      // the trailing number is dropped
      {"2h 10:", "0:10:0.0"},   // "a:" with no number sets minutes only
      {"5 10", "0:5:0.0"},      // the second number is dropped
      {"1:30 min", "0:1:30.0"}, // the word after a:b is ignored
      {"time: 1:2:3", "1:2:3.0"},
      {"1:2:", "1:2:0.0"},
      {"99999999999h", "32767:0:0.0"},
  };
  for (auto c : cases) EXPECT_EQ(ReadDuration(c.text), c.want) << "\"" << c.text << "\"";
}

TEST(StrToDurationTest, Tokens) {
  PText p("  12ab: ?");
  unsigned char word[256];
  int pos = 1;
  EXPECT_EQ(GetDurationToken(p.bytes, &pos, word), 12);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(GetDurationToken(p.bytes, &pos, word), -2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(word + 1), word[0]), "ab");
  EXPECT_EQ(GetDurationToken(p.bytes, &pos, word), -3);
  EXPECT_EQ(GetDurationToken(p.bytes, &pos, word), -1);
  EXPECT_EQ(pos, 8);  // not moved
  EXPECT_EQ(GetDurationToken(p.bytes, &pos, word), -1);
  PText end("7");
  pos = 2;
  EXPECT_EQ(GetDurationToken(end.bytes, &pos, word), -1);
}

}  // namespace
