// The sync round's idle pass comes from the run loop when the round is
// asked for, not at the idle timer's next tick: at the next pass when
// asked for soon, at its time when asked for later, and the earlier of two
// times asked for is kept.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/osapp.h"
#include "platform/osrunloop.h"
#include "sync/y4syncround.h"

namespace {

uint64_t g_now = 0;
int g_ticks = 0;

class SyncRoundWake : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 5000000;
    g_ticks = 0;
    OSSetClock([] { return g_now; });
    OSAppHooks hooks;
    hooks.idleTick = [] { g_ticks++; };
    OSSetAppHooks(hooks);
    // What earlier tests queued is run (and not counted).
    Pass();
    g_ticks = 0;
  }
  void TearDown() override {
    OSAppHooks hooks;
    hooks.idleTick = [] {};
    OSSetAppHooks(hooks);
    OSSetClock(nullptr);
  }
  // One pass of the run loop at the fake clock's time: it never sleeps.
  static void Pass() {
    for (int i = 0; i < 3; i++) (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs());
  }
};

TEST_F(SyncRoundWake, ARoundAskedForSoonRunsAtTheNextPassOnce) {
  gSyncHooks.runRoundSoon();
  gSyncHooks.runRoundSoon();
  EXPECT_EQ(g_ticks, 0);
  Pass();
  EXPECT_EQ(g_ticks, 1);
  Pass();
  EXPECT_EQ(g_ticks, 1);
  // Once run, the next ask queues a pass of its own.
  gSyncHooks.runRoundSoon();
  Pass();
  EXPECT_EQ(g_ticks, 2);
}

TEST_F(SyncRoundWake, ARoundAskedForLaterRunsAtItsTimeAndTheEarlierTimeWins) {
  gSyncHooks.runRoundWithin(3000);
  gSyncHooks.runRoundWithin(5000);
  gSyncHooks.runRoundWithin(800);
  Pass();
  EXPECT_EQ(g_ticks, 0);
  g_now += 799;
  Pass();
  EXPECT_EQ(g_ticks, 0);
  g_now += 1;
  Pass();
  EXPECT_EQ(g_ticks, 1);
  // The pass asked for at 3000 ms still comes (a pass that finds nothing
  // due does no more than a tick); the one at 5000 was never queued.
  g_now += 2200;
  Pass();
  EXPECT_EQ(g_ticks, 2);
  g_now += 2000;
  Pass();
  EXPECT_EQ(g_ticks, 2);
}

}  // namespace
