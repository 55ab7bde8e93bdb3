// Injected clocks for the idle-work tests: a monotonic millisecond clock
// (OSSetClock) and a wall clock (SetWallClock) that the test moves by hand,
// in the time zone Europe/Helsinki.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

#include "base/m4time.h"
#include "platform/osrunloop.h"

class FakeClocks {
 public:
  // Starts at the local date-time given (Helsinki time).
  FakeClocks(int year, int month, int day, int hour, int minute, int second) {
    setenv("TZ", "Europe/Helsinki", 1);
    tzset();
    mono_ = 1000000;
    wall_ = Local(year, month, day, hour, minute, second);
    OSSetClock([] { return mono_; });
    SetWallClock([](timeval* now) {
      now->tv_sec = time_t(wall_);
      now->tv_usec = 0;
      return 0;
    });
    SetCurregdate();
  }
  ~FakeClocks() {
    OSSetClock(nullptr);
    SetWallClock(nullptr);
    SetCurregdate();
  }
  FakeClocks(const FakeClocks&) = delete;
  FakeClocks& operator=(const FakeClocks&) = delete;

  // Both clocks move on.
  void Advance(int64_t seconds) {
    mono_ += uint64_t(seconds) * 1000;
    wall_ += seconds;
  }
  void AdvanceMs(int64_t ms) { mono_ += uint64_t(ms); }
  // Only the wall clock jumps (the clock is set).
  void JumpWall(int64_t seconds) { wall_ += seconds; }
  // Seconds since 1970 of a Helsinki local time (mktime picks the earlier
  // of a repeated hour).
  static int64_t Local(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return int64_t(mktime(&t));
  }
  void SetWall(int64_t unixSeconds) { wall_ = unixSeconds; }
  int64_t Wall() const { return wall_; }

 private:
  static inline uint64_t mono_ = 0;
  static inline int64_t wall_ = 0;
};
