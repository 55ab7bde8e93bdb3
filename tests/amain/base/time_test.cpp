// The clock readers with a wall clock the tests set, in a fixed time zone.
#include <gtest/gtest.h>
#include <time.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "base/hstring.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "impex/i4export.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "values/m4date.h"

namespace {

timeval g_now;
int fake_clock(timeval* now) {
  *now = g_now;
  return 0;
}

class ClockTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) savedTz_ = tz;
    UseZone("UTC0");
    SetWallClock(fake_clock);
  }
  void TearDown() override {
    SetWallClock(nullptr);
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  // Sets the wall clock to the UTC date and time.
  static void SetNow(int year, int month, int day, int hour, int minute, int second, int usec = 0) {
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    g_now.tv_sec = timegm(&parts);
    g_now.tv_usec = usec;
  }
  static void Advance(int seconds, int usec = 0) {
    g_now.tv_sec += seconds;
    g_now.tv_usec += usec;
    if (g_now.tv_usec >= 1000000) {
      g_now.tv_usec -= 1000000;
      g_now.tv_sec += 1;
    }
  }

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

// Sends the default log to a file of a temporary folder at the given
// level while it lives.
class LogToFile {
 public:
  explicit LogToFile(kVerbosity level) : path_(folder_.file("test.log")) {
    std::memcpy(savedName_, ggp->defaultLogName, sizeof savedName_);
    savedVerbosity_ = ggp->verbosity;
    ggp->defaultLogName[0] = static_cast<unsigned char>(path_.size());
    std::memcpy(ggp->defaultLogName + 1, path_.data(), path_.size());
    ggp->verbosity = level;
  }
  ~LogToFile() {
    std::memcpy(ggp->defaultLogName, savedName_, sizeof savedName_);
    ggp->verbosity = savedVerbosity_;
  }
  std::string Take() {
    std::string text = ReadWholeFile(path_);
    std::remove(path_.c_str());
    return text;
  }

 private:
  TempFolder folder_;
  std::string path_;
  unsigned char savedName_[256];
  int savedVerbosity_;
};

struct Reading {
  short hour = -1, minute = -1, second = -1, ms = -1;
  m4date date{};
};

Reading ReadOnWorker() {
  Reading r;
  std::thread worker([&r] {
    GetCurTime(&r.hour, &r.minute, &r.second, &r.ms);
    GetCurDate(&r.date);
  });
  worker.join();
  return r;
}

TEST_F(ClockTest, TimeOfDayCarriesFromTheStoredTime) {
  SetNow(2024, 3, 10, 10, 59, 30, 250000);
  SetCurregdate();
  EXPECT_EQ(ggp->curDay, 10);
  EXPECT_EQ(ggp->curMonth, 3);
  EXPECT_EQ(ggp->curYear, 2024);
  Advance(45);
  Reading r = ReadOnWorker();
  EXPECT_EQ(r.hour, 11);
  EXPECT_EQ(r.minute, 0);
  EXPECT_EQ(r.second, 15);
  EXPECT_EQ(r.ms, 250);
  EXPECT_EQ(r.date.day, 10);
}

// A worker reading the time after midnight, before the main thread has
// refreshed, gets the new day's date with the new day's time.
TEST_F(ClockTest, MidnightCarriesIntoTheDate) {
  struct Case {
    int year, month, day, hour, minute, second, passed;
    int wantHour, wantMinute, wantSecond, wantDay, wantMonth, wantYear;
  } cases[] = {
      {2024, 3, 10, 23, 59, 50, 15, 0, 0, 5, 11, 3, 2024},
      {2024, 12, 31, 23, 59, 59, 1, 0, 0, 0, 1, 1, 2025},
      {2024, 2, 28, 23, 0, 0, 3600 + 86400, 0, 0, 0, 1, 3, 2024},
  };
  for (const Case& c : cases) {
    SetNow(c.year, c.month, c.day, c.hour, c.minute, c.second);
    SetCurregdate();
    Advance(c.passed);
    Reading r = ReadOnWorker();
    EXPECT_EQ(r.hour, c.wantHour) << c.day << "." << c.month;
    EXPECT_EQ(r.minute, c.wantMinute);
    EXPECT_EQ(r.second, c.wantSecond);
    EXPECT_EQ(r.date.day, c.wantDay);
    EXPECT_EQ(r.date.month, c.wantMonth);
    EXPECT_EQ(r.date.year, c.wantYear);
    EXPECT_EQ(ggp->curDay, c.wantDay);
  }
}

TEST_F(ClockTest, ClockSetBackRefreshes) {
  SetNow(2024, 5, 2, 8, 0, 0);
  SetCurregdate();
  SetNow(2024, 5, 1, 7, 30, 0);
  Reading r = ReadOnWorker();
  EXPECT_EQ(r.hour, 7);
  EXPECT_EQ(r.minute, 30);
  EXPECT_EQ(r.date.day, 1);
}

TEST_F(ClockTest, OnlyTheMainThreadRefreshes) {
  SetNow(2024, 6, 1, 12, 0, 0);
  SetCurregdate();
  SetNow(2024, 6, 2, 12, 0, 0);
  std::thread worker([] { SetCurregdate(); });
  worker.join();
  EXPECT_EQ(ggp->curDay, 1);
  SetCurregdate();
  EXPECT_EQ(ggp->curDay, 2);
}

TEST_F(ClockTest, TimeZoneOffsetAndDaylightSaving) {
  SetNow(2024, 1, 15, 12, 0, 0);
  bool dst = true;
  UseZone("<+01>-1");
  EXPECT_EQ(OsGetTimeZone(&dst), 3600);
  EXPECT_FALSE(dst);
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  SetNow(2024, 7, 15, 12, 0, 0);
  EXPECT_EQ(OsGetTimeZone(&dst), 7200);
  EXPECT_TRUE(dst);
  UseZone("<-05>5");
  EXPECT_EQ(OsGetTimeZone(nullptr), -5 * 3600);
}

TEST_F(ClockTest, UnixTimeAndMicroseconds) {
  SetNow(2024, 3, 10, 10, 0, 0, 123456);
  EXPECT_EQ(CurrentUnixUTCTime(), uint32_t(g_now.tv_sec));
  EXPECT_EQ(CurrentUnixUTCTimeMicroseconds(), 123456);
  int before = OSGetUsecs();
  Advance(1, 500);
  EXPECT_EQ(OSGetUsecs() - before, 1000500);
}

// The log line of the job timer, read back from a log file of its own.
TEST_F(ClockTest, JobTimerLogsTheDuration) {
  LogToFile log(kVerbVerbose);
  struct Case {
    int startUsec, seconds, usec;
    const char* text;
  } cases[] = {
      {0, 2, 500000, "Duration 2.50 seconds"},
      {100000, 3, 50000, "Duration 3.05 seconds"},
      {900000, 1, 200000, "Duration 1.20 seconds"},  // end's microseconds smaller: borrows
      {0, 0, 9999, "Duration 0.00 seconds"},
  };
  for (const Case& c : cases) {
    SetNow(2024, 3, 10, 9, 0, 0, c.startUsec);
    ASSERT_EQ(StartJobTimer(), 0);
    Advance(c.seconds, c.usec);
    EndJobTimer();
    EXPECT_NE(log.Take().find(std::string(c.text) + "\r\n"), std::string::npos) << c.text;
  }
}

TEST(SleepTest, MainThreadSleepWarning) {
  LogToFile log(kVerbDebugDetailed);
  ggp->warnMainThreadSleep = 0;
  M4USleep(10, true);
  EXPECT_EQ(log.Take(), "");
  ggp->warnMainThreadSleep = 1;
  std::thread worker([] { M4USleep(10, true); });
  worker.join();
  M4USleep(10, false);
  EXPECT_EQ(log.Take(), "");
  M4USleep(10, true);
  EXPECT_NE(log.Take().find("M4USleep called on main thread: 10"), std::string::npos);
  ggp->warnMainThreadSleep = 0;
}

TEST(ExportServicesTest, MakePathWFile) {
  struct {
    const char* folder;
    const char* name;
    std::string want;
  } cases[] = {
      {"/tmp/out", "a.txt", "/tmp/out/a.txt"}, {"/tmp/out/", "a.txt", "/tmp/out/a.txt"},
      {"", "a.txt", "a.txt"},                  {"/tmp", "", ""},
      {"/", "x", "/x"},
  };
  for (const auto& c : cases) {
    hstring folder, name;
    folder.copyc(c.folder);
    name.copyc(c.name);
    unsigned char out[256] = {3, 'o', 'l', 'd'};
    MakePathWFile(out, folder, name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), c.want) << c.folder << " + " << c.name;
  }
  // A path that does not fit is not cut to another file's name.
  hstring folder, name;
  folder.copyc(std::string(200, 'f').c_str());
  name.copyc(std::string(55, 'n').c_str());
  unsigned char out[256];
  MakePathWFile(out, folder, name);
  EXPECT_EQ(out[0], 0);
  name.copyc(std::string(54, 'n').c_str());
  MakePathWFile(out, folder, name);
  EXPECT_EQ(out[0], 255);
}

TEST(RandomTest, RangesAndBounds) {
  for (int i = 0; i < 50; ++i) EXPECT_EQ(GetRandom(5, 5), 5);
  EXPECT_EQ(GetRandom(7, 3), 7);
  std::set<int> faces;
  for (int i = 0; i < 600; ++i) {
    int v = GetRandom(1, 6);
    ASSERT_GE(v, 1);
    ASSERT_LE(v, 6);
    faces.insert(v);
  }
  EXPECT_EQ(faces.size(), 6u);
  // Ranges of 2^31 and 2^32 values do not overflow.
  for (int i = 0; i < 100; ++i) {
    EXPECT_GE(GetRandom(0, INT_MAX), 0);
    (void)GetRandom(INT_MIN, INT_MAX);
    long v = GetRandomLong();
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 2147483647L);
  }
}

// Tokens and challenges are drawn with GetRandom: seeding the C library's
// generator must not make them repeat.
TEST(RandomTest, DoesNotFollowTheSeededGenerator) {
  auto draw = [] {
    srandom(42);
    std::string bytes;
    for (int i = 0; i < 16; ++i) bytes.push_back(char(GetRandom(0, 255)));
    return bytes;
  };
  EXPECT_NE(draw(), draw());
  unsigned char a[32] = {}, b[32] = {};
  M4RandomBytes(a, sizeof a);
  M4RandomBytes(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace
