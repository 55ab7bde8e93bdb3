// The idle tick's timed daily actions on injected clocks in Helsinki time:
// the daily backup runs once across DST changes and clock jumps; the timed
// close needs a valid open time; the database copies start at their times
// and once when asked; the timed operations settings.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/hstring.h"
#include "client/m4keepalive.h"
#include "startup/m4global.h"
#include "startup/m4idle.h"
#include "startup/m4idlestate.h"
#include "startup/m4idletick.h"
#include "startup/m4timedops.h"
#include "testenv.h"
#include "vm/m4routines.h"
#include "winmgr/w4idle.h"
#include "idleclock.h"
#include "testtext.h"

namespace {

int gDailyRuns = 0;
int Daily(const hstring&) {
  gDailyRuns++;
  return 0;
}

// Fresh daily-action state with the backup at the time given, empty close
// and open times (hour -1, minute 0: set, but never a time of day).
void SetUpDaily(const char* backupTime, const char* closeTime = "", const char* openTime = "",
                const char* copyTime = "", const char* copyTime2 = "", uint8_t copyNow = 0) {
  m4idlestate& st = IdleState();
  st.backupTime = st.closeTime = st.openTime = st.copyTime1 = st.copyTime2 = m4timeofday();
  st.haveLastTick = false;
  st.backupRanOn = st.closeRanOn = st.openRanOn = st.copy1RanOn = st.copy2RanOn = m4date{};
  st.dbClosedByTimer = false;
  st.backgroundWork = false;
  st.wallRefreshMs = kNoStamp;
  BackupSettings s;
  s.transTime.copyc(backupTime);
  s.closeTime.copyc(closeTime);
  s.openTime.copyc(openTime);
  s.dbCopyTime.copyc(copyTime);
  s.dbCopyTime2.copyc(copyTime2);
  s.copyNow = copyNow;
  s.dailyQsl.copyc("DailyRoutine");
  SetTimedOperations(&s);
  gDailyRuns = 0;
  ClearQslRoutines();
  RegisterQslRoutine("DailyRoutine", Daily, false, 0);
}

// Ticks every step seconds for the given seconds.
void TickFor(FakeClocks& clocks, int seconds, int step = 30) {
  for (int t = 0; t < seconds; t += step) {
    IdleTasks();
    clocks.Advance(step);
  }
  IdleTasks();
}

TEST(TimedActions, DailyBackupRunsOnceOnBothDstDays) {
  {
    // 31 March 2024: 03:00 becomes 04:00; 03:30 never happens.
    FakeClocks clocks(2024, 3, 31, 2, 50, 0);
    SetUpDaily("03:30");
    TickFor(clocks, 3 * 3600);
    EXPECT_EQ(gDailyRuns, 1);
  }
  {
    // 27 October 2024: 04:00 summer time becomes 03:00; 03:30 comes twice.
    FakeClocks clocks(2024, 10, 27, 2, 50, 0);
    SetUpDaily("03:30");
    TickFor(clocks, 3 * 3600);
    EXPECT_EQ(gDailyRuns, 1);
  }
}

TEST(TimedActions, ClockJumpsRunTheBackupOnceAndNeverAgain) {
  struct Case {
    const char* name;
    int startHour, startMinute;
    int64_t jump;  // wall seconds, after the first ticks
    int expected;
  };
  const Case cases[] = {
      {"forward over the time", 3, 0, 2 * 3600, 1},
      {"back over the time after it ran", 3, 20, -3600, 1},
      {"started after the time", 4, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClocks clocks(2024, 5, 14, c.startHour, c.startMinute, 0);
    SetUpDaily("03:30");
    TickFor(clocks, 20 * 60);
    clocks.JumpWall(c.jump);
    TickFor(clocks, 90 * 60);
    EXPECT_EQ(gDailyRuns, c.expected);
  }
  // Started after the time: it runs the next day.
  FakeClocks clocks(2024, 5, 14, 23, 50, 0);
  SetUpDaily("00:10");
  TickFor(clocks, 30 * 60);
  EXPECT_EQ(gDailyRuns, 1);
}

TEST(TimedActions, BusyMainThreadStillRunsTheBackupOnce) {
  FakeClocks clocks(2024, 5, 14, 23, 0, 0);
  SetUpDaily("23:30");
  IdleTasks();
  clocks.Advance(3600);  // no tick for an hour, over midnight
  IdleTasks();
  TickFor(clocks, 3600);
  EXPECT_EQ(gDailyRuns, 1);
}

TEST(TimedActions, NothingRunsBeforeTheSettingsAreRead) {
  FakeClocks clocks(2024, 5, 14, 3, 0, 0);
  SetUpDaily("03:30");
  IdleState().openTime = m4timeofday();  // -1, -1: never read
  TickFor(clocks, 3600);
  EXPECT_EQ(gDailyRuns, 0);
}

TEST(TimedActions, TimedCloseNeedsAValidDifferentOpenTime) {
  struct Case {
    const char* open;
    bool closes;
  };
  for (Case c : {Case{"", false}, Case{"22:00", false}, Case{"25:00", false}, Case{"23:45", true}}) {
    SCOPED_TRACE(c.open);
    FakeClocks clocks(2024, 5, 14, 21, 50, 0);
    SetUpDaily("03:30", "22:00", c.open);
    TickFor(clocks, 20 * 60);
    EXPECT_EQ(IdleState().dbClosedByTimer, c.closes);
    EXPECT_EQ(IdleState().backgroundWork, c.closes);
    IdleState().dbClosedByTimer = false;
    IdleState().backgroundWork = false;
    IdleState().activity.copyc("");
  }
}

// Without a database each start of a copy is refused with a log line, so
// the lines count the starts.
TEST(TimedActions, DatabaseCopiesStartOnceAtEachTimeAndOnceWhenAsked) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    uint8_t now;
    int starts;
  };
  const Case cases[] = {
      {"both copy times", "03:30", "04:10", 0, 2},
      {"the second without the first", "", "04:10", 0, 0},
      {"asked at once", "", "", 1, 1},
      {"asked at once and at a time", "03:30", "", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FakeClocks clocks(2024, 5, 14, 2, 50, 0);
    SetUpDaily("23:00", "", "", c.first, c.second, c.now);
    TickFor(clocks, 3 * 3600);
    EXPECT_EQ(log.count("Database Copy Failed: no database file is open"), c.starts) << log.text();
    EXPECT_EQ(IdleState().copyNow, 0);
  }
}

TEST(TimedOperationsSettings, TimesIntervalsAndRoutines) {
  struct Case {
    const char* text;
    short hourBefore;
    short hour, minute;
  };
  const Case cases[] = {
      {"23:05", -1, 23, 5}, {"8.30", -1, 8, 30}, {"7", 22, 22, 0},   {"", -1, -1, 0},
      {"24:00", 3, -1, -1}, {"12:60", 3, -1, -1}, {"ab:cd", 3, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    short hour = c.hourBefore, minute = 17;
    StringToTime(H(c.text), &hour, &minute);
    EXPECT_EQ(hour, c.hour);
    EXPECT_EQ(minute, c.minute);
  }
  BackupSettings s;
  s.transTime.copyc("23:05");
  s.windowTimeout = 0;
  s.reportTimeout = 7;
  s.replyWait = 2;
  s.backgroundQsl.copyc("ABackgroundRoutineNameLongerThan20");
  s.backgroundInterval = 0;
  ggp->cmd.timedBackupTime.copyc("01:30");
  SetTimedOperations(&s);
  SetQSLBackground(&s);
  ggp->cmd.timedBackupTime.copyc("");
  m4idlestate& st = IdleState();
  EXPECT_EQ(st.backupTime.hour, 1);
  EXPECT_EQ(st.backupTime.minute, 30);
  EXPECT_EQ(st.windowTimeoutMs, 120000);
  EXPECT_EQ(ListRefreshMs(), 120000u);
  EXPECT_EQ(st.reportTimeoutMs, 7000);
  EXPECT_EQ(st.replyWait, 30);
  EXPECT_EQ(st.backgroundInterval, -1);
  EXPECT_EQ(st.backgroundQsl.length(), 20);
  s.windowTimeout = 5;
  SetTimedOperations(&s);
  EXPECT_EQ(st.windowTimeoutMs, 5000);
  // Open lists reload at the interval the setting gives.
  EXPECT_EQ(ListRefreshMs(), 5000u);
  // The ping time given on the command line is the one the client's
  // keep-alive polls by; none given is 40 seconds.
  const int32_t pingBefore = ggp->cmd.pingTime;
  for (const auto& [given, polled] : {std::pair{2500, 2500}, std::pair{0, 40000}}) {
    ggp->cmd.pingTime = given;
    SetTimedOperations(&s);
    EXPECT_EQ(PingTimeMs(), polled) << given;
    EXPECT_EQ(st.pingTimeMs, polled) << given;
  }
  ggp->cmd.pingTime = pingBefore;
  SetTimedOperations(&s);
  SetListRefreshSeconds(0);
}

}  // namespace
