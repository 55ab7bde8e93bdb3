#include "base/m4time.h"

#include <errno.h>
#include <sched.h>
#include <sys/random.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/pstring.h"
#include "base/m4fatal.h"
#include "base/m4log.h"
#include "base/m4datetypes.h"

namespace {

// The tick counter is the monotonic clock in nanoseconds.
uint64_t read_ticks() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

uint64_t gStartTime = 0;     // tick count at start-up
uint64_t usec_divisor = 1000;  // ticks per microsecond

// The local time at the last refresh and the clock's seconds then; both
// guarded by the global record's date-and-time mutex.
tm g_last_tm;
time_t g_last_time = 0;

// Start of the process's one job timer; guarded by the date-and-time mutex.
timeval start_tv;

std::atomic<M4WallClock> g_clock{nullptr};
std::atomic<void (*)()> g_endJobHook{nullptr};

bool read_clock(timeval* now) {
  M4WallClock clock = g_clock.load(std::memory_order_acquire);
  return (clock ? clock(now) : gettimeofday(now, nullptr)) == 0;
}

class DateTimeLock {
 public:
  DateTimeLock() { pthread_mutex_lock(&gbasep->dateTimeMutex); }
  ~DateTimeLock() { pthread_mutex_unlock(&gbasep->dateTimeMutex); }
  DateTimeLock(const DateTimeLock&) = delete;
  DateTimeLock& operator=(const DateTimeLock&) = delete;
};

// Stores the local date and time of the clock reading.
// REQUIRES: the date-and-time mutex held.
void refresh_locked(const timeval& now) {
  time_t secs = now.tv_sec;
  tm local;
  if (!localtime_r(&secs, &local)) return;
  gbasep->curYear = int16_t(local.tm_year + 1900);
  gbasep->curMonth = int16_t(local.tm_mon + 1);
  gbasep->curDay = int16_t(local.tm_mday);
  g_last_tm = local;
  g_last_time = secs;
}

struct TimeOfDay {
  int hour, minute, second;
};

// The stored time moved on by the seconds passed since the refresh. When
// that crosses midnight (or the clock went back) the stored date and time
// are refreshed from the reading, which carries the date to the new day.
// REQUIRES: the date-and-time mutex held.
TimeOfDay current_locked(const timeval& now) {
  int64_t passed = int64_t(now.tv_sec) - int64_t(g_last_time);
  int64_t total = int64_t(g_last_tm.tm_hour) * 3600 + g_last_tm.tm_min * 60 + g_last_tm.tm_sec;
  if (g_last_time == 0 || passed < 0 || total + passed >= 86400) {
    refresh_locked(now);
    passed = 0;
    total = int64_t(g_last_tm.tm_hour) * 3600 + g_last_tm.tm_min * 60 + g_last_tm.tm_sec;
  }
  int carry = int(passed);
  int second = xadd(g_last_tm.tm_sec, &carry, 60);
  int minute = xadd(g_last_tm.tm_min, &carry, 60);
  int hour = xadd(g_last_tm.tm_hour, &carry, 24);
  return {hour, minute, second};
}

void fill_random(void* out, size_t n) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(bytes, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      M4Fatal("getrandom failed", err);
    }
    bytes += got;
    n -= size_t(got);
  }
}

}  // namespace

void init_timer() {
  // The tick counter runs at a fixed, known rate, so nothing is measured.
  usec_divisor = 1000;
}

void InitTiming() {
  init_timer();
  gStartTime = read_ticks();
}

uint64_t MillisecondsSinceStart() { return (read_ticks() - gStartTime) / usec_divisor / 1000u; }

void SetCurregdate() {
  if (!IsMainThread() || !gbasep) return;
  timeval now;
  if (!read_clock(&now)) return;
  DateTimeLock lock;
  refresh_locked(now);
}

void GetCurTime(short* hour, short* minute, short* second, short* ms) {
  timeval now;
  if (!read_clock(&now)) return;
  if (!gbasep || (!hour && !minute && !second && !ms)) return;
  TimeOfDay time;
  {
    DateTimeLock lock;
    time = current_locked(now);
  }
  if (hour) *hour = short(time.hour);
  if (minute) *minute = short(time.minute);
  if (second) *second = short(time.second);
  if (ms) *ms = short(now.tv_usec / 1000);
}

void GetCurDate(m4date* date) {
  timeval now;
  if (!gbasep || !read_clock(&now)) return;
  DateTimeLock lock;
  current_locked(now);
  date->day = gbasep->curDay;
  date->month = gbasep->curMonth;
  date->year = gbasep->curYear;
  date->reserved = 0;
}

int OSGetUsecs() {
  timeval now;
  if (!read_clock(&now)) return 0;
  return int(uint32_t(uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_usec)));
}

uint32_t CurrentUnixUTCTime() {
  timeval now;
  if (!read_clock(&now)) return 0;
  return uint32_t(now.tv_sec);
}

int CurrentUnixUTCTimeMicroseconds() {
  timeval now;
  if (!read_clock(&now)) return 0;
  return int(now.tv_usec);
}

int OsGetTimeZone(bool* dst) {
  timeval now;
  if (!read_clock(&now)) now.tv_sec = time(nullptr);
  time_t secs = now.tv_sec;
  tm local;
  if (!localtime_r(&secs, &local)) {
    if (dst) *dst = false;
    return 0;
  }
  if (dst) *dst = local.tm_isdst > 0;
  return int(local.tm_gmtoff);
}

void M4USleep(int usecs, bool warn) {
  if (warn && IsMainThread() && gbasep && gbasep->warnMainThreadSleep) {
    char text[64];
    snprintf(text, sizeof text, "M4USleep called on main thread: %d", usecs);
    LogCText(text, kVerbDebugDetailed, nullptr);
  }
  if (usecs <= 0) return;
  timespec want{usecs / 1000000, long(usecs % 1000000) * 1000};
  while (nanosleep(&want, &want) != 0 && errno == EINTR) {
  }
}

void M4Sleep(short secs) {
  if (secs <= 0) return;
  timespec want{secs, 0};
  while (nanosleep(&want, &want) != 0 && errno == EINTR) {
  }
}

void M4Yield() { sched_yield(); }

void M4RandomBytes(void* out, int n) {
  if (n > 0) fill_random(out, size_t(n));
}

void M4Randomize() {
  unsigned seed;
  fill_random(&seed, sizeof seed);
  srandom(seed);
}

long GetRandomLong() {
  uint32_t value;
  fill_random(&value, sizeof value);
  return long(value & 0x7FFFFFFFu);
}

int GetRandom(int a, int b) {
  if (b <= a) return a;
  // The range has up to 2^32 values; values of the last incomplete block
  // of 64-bit draws are redrawn so that every result is equally likely.
  uint64_t range = uint64_t(int64_t(b) - int64_t(a)) + 1;
  uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t value;
  do {
    fill_random(&value, sizeof value);
  } while (value >= limit);
  return int(int64_t(a) + int64_t(value % range));
}

void SetEndJobTimerHook(void (*hook)()) { g_endJobHook.store(hook, std::memory_order_release); }

int StartJobTimer() {
  timeval now;
  if (!gbasep || !read_clock(&now)) return -1;
  DateTimeLock lock;
  start_tv = now;
  return 0;
}

void EndJobTimer() {
  timeval now;
  if (!gbasep || !read_clock(&now)) return;
  if (void (*hook)() = g_endJobHook.load(std::memory_order_acquire)) hook();
  timeval start;
  {
    DateTimeLock lock;
    start = start_tv;
  }
  long secs = long(now.tv_sec - start.tv_sec);
  long usecs = long(now.tv_usec) - long(start.tv_usec);
  if (usecs < 0) {
    usecs += 1000000;
    secs -= 1;
  }
  char text[64];
  snprintf(text, sizeof text, "Duration %d.%02d seconds", int32_t(secs), int32_t(usecs / 10000));
  LogCText(text, kVerbVerbose, nullptr);
}

void JobStats(int* out) { *out = -1; }

void SetWallClock(M4WallClock clock) { g_clock.store(clock, std::memory_order_release); }
