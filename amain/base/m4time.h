// Clocks of the operating-system layer: milliseconds since start-up, the
// local time of day, sleeping, random numbers and the job timer.
//
// The time of day is not asked of the system on every call: the main
// thread refreshes a stored local date and time (SetCurregdate) and every
// thread derives the time from it and the seconds passed since. When those
// seconds carry the time past midnight, the reader refreshes the stored
// date and time itself, so a thread never joins a new day's time with the
// old day's date.
#pragma once

#include <sys/time.h>

#include <cstdint>

struct m4date;

// Calibrates the clocks and marks the start; the program entry calls it
// before anything else runs and before any other thread exists.
void InitTiming();
// Sets the ticks per microsecond of the tick counter.
void init_timer();
// Milliseconds since InitTiming from the monotonic tick counter (64-bit:
// it does not wrap).
uint64_t MillisecondsSinceStart();

// Refreshes today's date of the global record and the stored local time
// from the clock. Does nothing off the main thread or when the clock
// cannot be read.
void SetCurregdate();
// The local time of day; each output only when its address is given.
// Writes nothing when the clock cannot be read.
void GetCurTime(short* hour, short* minute, short* second, short* ms);
// Today's local date, the one that goes with GetCurTime's time; left
// untouched when the clock cannot be read.
void GetCurDate(m4date* date);

// seconds * 1,000,000 + microseconds in 32 bits: it wraps, only
// differences mean anything.
int OSGetUsecs();
// Seconds since 1970-01-01 UTC.
uint32_t CurrentUnixUTCTime();
// The microseconds within the current second (0..999,999).
int CurrentUnixUTCTimeMicroseconds();
// The local offset from UTC in seconds, east positive; *dst (when given)
// whether daylight saving time is in force.
int OsGetTimeZone(bool* dst);

// Sleeps usecs microseconds. With warn on the main thread and the global
// record's sleep warning on, first logs the call at level 0.
void M4USleep(int usecs, bool warn);
void M4Sleep(short secs);
void M4Yield();

// Random numbers come from the system's cryptographic source (getrandom),
// so they serve for tokens, salts, keys and challenges as well as for
// sorting pivots. Fails only by stopping the program when the system
// source is gone.
//
// Seeds the C library's random() from the system source.
void M4Randomize();
// A random value 0 .. 2^31 - 1.
long GetRandomLong();
// A random value a..b, each equally likely; a when b <= a.
int GetRandom(int a, int b);
// Fills n bytes with random bytes.
void M4RandomBytes(void* out, int n);

// The process's one job timer: StartJobTimer notes the time (0, or -1 when
// the clock cannot be read); EndJobTimer logs the export counts and
// "Duration S.HH seconds" at level 2.
int StartJobTimer();
void EndJobTimer();
// What EndJobTimer runs first (the export layer's count log:
// InstallExportLogHook, impex/i4export.h); nothing while none is set.
void SetEndJobTimerHook(void (*hook)());
// *out = -1: no job statistics on this platform.
void JobStats(int* out);

// The wall clock the readers above use: gettimeofday unless a test put
// another in its place; returns 0 on success like gettimeofday. Null
// restores the system clock.
using M4WallClock = int (*)(timeval* now);
void SetWallClock(M4WallClock clock);
