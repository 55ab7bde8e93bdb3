// Background jobs on injected clocks: the server saver and the background
// script routine's period.
#include <gtest/gtest.h>

#include "base/hstring.h"
#include "startup/m4background.h"
#include "startup/m4global.h"
#include "startup/m4idlestate.h"
#include "startup/m4timedops.h"
#include "testenv.h"
#include "vm/m4routines.h"
#include "idleclock.h"

namespace {

SaverSettings gSaver;
bool LoadSaver(SaverSettings* out) {
  *out = gSaver;
  return true;
}

TEST(ServerSaver, SwitchesOnlyWithASetPortAfterTenIdleMinutes) {
  struct Case {
    const char* name;
    int port, noServerMode;
    bool switches;
  };
  const Case cases[] = {
      {"port set", 4000, 0, true},
      {"no port: never picks one", 0, 0, false},
      {"NoServerModeIdle", 4000, 1, false},
  };
  SetSaverSettingsLoader(LoadSaver);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClocks clocks(2024, 5, 14, 12, 0, 0);
    m4idlestate& st = IdleState();
    grecordsp->currentModule.copyc("modAcc");
    st.moduleBeforeSaver.copyc("");
    st.activityStamp = int64_t(OSNowMs());
    st.backgroundWork = false;
    gSaver.serverPort = c.port;
    gSaver.noServerModeIdle = c.noServerMode;
    clocks.Advance(600);
    RunBackgroundJobs();
    EXPECT_TRUE(grecordsp->currentModule.eqc("modAcc"));
    clocks.Advance(1);
    RunBackgroundJobs();
    EXPECT_EQ(grecordsp->currentModule.eqc("modServ"), c.switches);
    // The stamp is renewed either way: the settings are not read again
    // at every tick.
    EXPECT_EQ(st.activityStamp, int64_t(OSNowMs()));
    EXPECT_EQ(RemoveTarnoSaver(1), c.switches);
    EXPECT_TRUE(grecordsp->currentModule.eqc("modAcc"));
    EXPECT_FALSE(RemoveTarnoSaver(1));
  }
  SetSaverSettingsLoader(nullptr);
}

int gBackgroundRuns = 0;
int Background(const hstring&) {
  gBackgroundRuns++;
  return 0;
}

TEST(BackgroundRoutine, RunsAtItsIntervalAlsoAboveFiveThousandSeconds) {
  struct Case {
    int interval;
    int runsAfterTwoPeriods;
  };
  ClearQslRoutines();
  RegisterQslRoutine("Bg", Background, false, 0);
  for (Case c : {Case{0, 0}, Case{60, 2}, Case{6000, 2}}) {
    SCOPED_TRACE(c.interval);
    FakeClocks clocks(2024, 5, 14, 12, 0, 0);
    BackupSettings s;
    s.backgroundQsl.copyc("Bg");
    s.backgroundInterval = c.interval;
    SetQSLBackground(&s);
    IdleState().backgroundWork = false;
    gBackgroundRuns = 0;
    int period = c.interval > 0 ? c.interval : 60;
    clocks.Advance(period - 1);
    RunBackgroundQsl();
    EXPECT_EQ(gBackgroundRuns, 0);
    clocks.Advance(1);
    RunBackgroundQsl();
    clocks.Advance(period);
    RunBackgroundQsl();
    EXPECT_EQ(gBackgroundRuns, c.runsAfterTwoPeriods);
  }
  ClearQslRoutines();
}

}  // namespace
