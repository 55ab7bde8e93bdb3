// The idle-task scheduler on injected clocks: order, phase, wall-clock
// independence, timed tasks, script and threaded tasks, the built-in table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "engine/d4hooks.h"
#include "startup/m4global.h"
#include "startup/m4idleactions.h"
#include "startup/m4idle.h"
#include "startup/m4idlestate.h"
#include "testenv.h"
#include "vm/m4routines.h"
#include "idleclock.h"
#include "testtext.h"

namespace {

std::vector<std::string>& Ran() {
  static std::vector<std::string> ran;
  return ran;
}

int Record(const hstring& argument) {
  Ran().emplace_back(argument.data() ? argument.data() : "", size_t(argument.length()));
  return 0;
}

// Tasks of type 1 report their key here.
int RecordTask(idle_task* task) {
  Ran().emplace_back(task->key.data(), size_t(task->key.length()));
  return -1;
}

class IdleScheduler : public ::testing::Test {
 protected:
  IdleScheduler() : clocks_(2024, 3, 5, 10, 0, 0) {}
  void SetUp() override {
    RemoveAllTask();
    Ran().clear();
    ClearQslRoutines();
    RegisterQslRoutine("Record", Record, false, 1);
    SetIdleTaskAction(kTaskNoAction1, RecordTask);
  }
  void TearDown() override {
    RemoveAllTask();
    SetIdleTaskAction(kTaskNoAction1, nullptr);
    ClearQslRoutines();
  }
  static void Add(const char* key, int interval) {
    auto* memory = m4malloc(int(sizeof(idle_task)));
    new (memory) idle_task(kTaskNoAction1, kTaskBuiltIn, interval, key, key, "", "");
  }
  FakeClocks clocks_;
};

TEST_F(IdleScheduler, DueTasksRunInSchedulingOrderAndKeepTheirPhase) {
  Add("A", 10);
  Add("B", 10);
  Add("C", 20);
  TreatIdleTaskQueue();
  EXPECT_TRUE(Ran().empty());
  clocks_.Advance(10);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"A", "B"}));
  clocks_.Advance(10);
  Ran().clear();
  TreatIdleTaskQueue();
  // A and B were rescheduled to C's second while C was listed: after it.
  EXPECT_EQ(Ran(), (std::vector<std::string>{"C", "A", "B"}));
}

TEST_F(IdleScheduler, OverrunTaskRestartsItsPhaseFromThePresent) {
  struct Case {
    int runSeconds;
    int nextDueAfterStart;  // seconds after the due time it started at
  };
  for (Case c : {Case{25, 35}, Case{5, 10}}) {
    SCOPED_TRACE(c.runSeconds);
    RemoveAllTask();
    Add("P", 10);
    clocks_.Advance(10);
    // The run itself takes c.runSeconds: the clock moves inside the action.
    static int runFor;
    runFor = c.runSeconds;
    static FakeClocks* clocks;
    clocks = &clocks_;
    SetIdleTaskAction(kTaskNoAction1, [](idle_task*) {
      clocks->Advance(runFor);
      return -1;
    });
    ASSERT_TRUE(idle_task::next_task());
    SetIdleTaskAction(kTaskNoAction1, RecordTask);
    clocks_.Advance(c.nextDueAfterStart - c.runSeconds - 1);
    TreatIdleTaskQueue();
    EXPECT_TRUE(Ran().empty());
    clocks_.Advance(1);
    TreatIdleTaskQueue();
    EXPECT_EQ(Ran().size(), 1u);
    Ran().clear();
  }
}

TEST_F(IdleScheduler, WallClockSetBackDoesNotStallPeriodicTasks) {
  Add("W", 60);
  clocks_.JumpWall(-3 * 3600);
  SetCurregdate();
  clocks_.Advance(60);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"W"}));
}

TEST_F(IdleScheduler, ZeroIntervalRunsOncePerSecondInsteadOfSpinning) {
  LogCapture log;
  Add("Z", 5);
  ChangeTaskTiming(H("Z"), 0);
  clocks_.Advance(5);
  TreatIdleTaskQueue();  // returns: the task is due again a second later
  EXPECT_EQ(Ran().size(), 1u);
  clocks_.Advance(1);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran().size(), 2u);
  EXPECT_EQ(log.count("has no positive interval"), 1);
  // A task made with interval 0 behaves the same.
  Add("Y", 0);
  clocks_.Advance(1);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran().size(), 4u);
}

TEST_F(IdleScheduler, TimedTaskInThePastRunsOnceAtTheNextTick) {
  m4date date{5, 3, 2024, 0};
  M4TimeRec past{9, 0, 0, 0};
  AddTimedQslTask(H("T"), H("timed"), H("Record"), H("past"), &date, &past, hstring(), 0, hstring());
  M4TimeRec later{10, 1, 0, 0};
  AddTimedQslTask(H("U"), H("timed"), H("Record"), H("later"), &date, &later, hstring(), 0, hstring());
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"past"}));
  clocks_.Advance(59);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran().size(), 1u);
  clocks_.Advance(1);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"past", "later"}));
  clocks_.Advance(3600);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran().size(), 2u);
  EXPECT_EQ(IdleTaskCount(), 0);
}

TEST_F(IdleScheduler, SetTaskNextTimeRunsOnceAndAddsNothingWhileListed) {
  SetTaskNextTime(kTaskNoAction1, 2, "AUTOPS");
  SetTaskNextTime(kTaskNoAction1, 2, "AUTOPS");
  EXPECT_EQ(IdleTaskCount(), 1);
  clocks_.Advance(1);
  TreatIdleTaskQueue();
  EXPECT_TRUE(Ran().empty());
  clocks_.Advance(1);
  TreatIdleTaskQueue();
  clocks_.Advance(10);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"AUTOPS"}));
  EXPECT_FALSE(TaskExists("AUTOPS"));
}

// A periodic task asked to run soon runs at the next pass, once, and then
// keeps its interval from that run; a key that is not listed changes
// nothing.
TEST_F(IdleScheduler, ATaskAskedToRunSoonRunsAtTheNextPassThenKeepsItsInterval) {
  Add("POLL", 10);
  Add("OTHER", 10);
  RunTaskSoon("POLL");
  RunTaskSoon("NOSUCHTASK");
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"POLL"}));
  TreatIdleTaskQueue();
  clocks_.Advance(9);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"POLL"}));
  clocks_.Advance(1);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"POLL", "OTHER", "POLL"}));
  EXPECT_EQ(IdleTaskCount(), 2);
}

// A periodic task asked to run within some milliseconds runs then, not at
// its next interval, and keeps its interval from that run; a time later
// than its own changes nothing. Asked by its own run (it is not listed
// meanwhile), the time holds for the run after it; asked for at once, that
// run still waits for a later pass.
TEST_F(IdleScheduler, ATaskAskedToRunWithinATimeRunsThenEvenWhenItAskedItself) {
  SetIdleTaskAction(kTaskNoAction1, [](idle_task* task) {
    RecordTask(task);
    if (task->key.ueq(hstring().copyc("SELF"))) RunTaskWithin("SELF", 200);
    if (task->key.ueq(hstring().copyc("NOW"))) RunTaskWithin("NOW", 0);
    return -1;
  });
  Add("POLL", 10);
  RunTaskWithin("POLL", 300);
  RunTaskWithin("POLL", 5000);
  clocks_.AdvanceMs(299);
  TreatIdleTaskQueue();
  EXPECT_TRUE(Ran().empty());
  clocks_.AdvanceMs(1);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"POLL"}));
  clocks_.AdvanceMs(9999);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran().size(), 1u);
  clocks_.AdvanceMs(1);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran().size(), 2u);
  RemoveAllTask();
  Ran().clear();
  Add("SELF", 10);
  clocks_.Advance(10);
  TreatIdleTaskQueue();
  clocks_.AdvanceMs(199);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"SELF"}));
  clocks_.AdvanceMs(1);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"SELF", "SELF"}));
  RemoveAllTask();
  Ran().clear();
  Add("NOW", 10);
  clocks_.Advance(10);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"NOW"}));
  clocks_.AdvanceMs(50);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"NOW", "NOW"}));
}

// A window waiting for its picture is repainted a second later, once,
// however often it asks meanwhile; each window has its own task.
TEST_F(IdleScheduler, ARedrawIsListedOncePerWindowAndRunsOnce) {
  static std::vector<std::string> redrawn;
  redrawn.clear();
  SetIdleTaskAction(kTaskRedrawWindow, [](idle_task* task) {
    redrawn.emplace_back(task->argument.data(), size_t(task->argument.length()));
    return -1;
  });
  AddRedrawWindowTask(3);
  AddRedrawWindowTask(3);
  AddRedrawWindowTask(4);
  EXPECT_EQ(IdleTaskCount(), 2);
  clocks_.Advance(2);
  TreatIdleTaskQueue();
  clocks_.Advance(10);
  TreatIdleTaskQueue();
  EXPECT_EQ(redrawn, (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(IdleTaskCount(), 0);
  SetIdleTaskAction(kTaskRedrawWindow, nullptr);
}

TEST_F(IdleScheduler, ScriptTasksAreCheckedBeforeTheyAreAdded) {
  LogCapture log;
  RegisterQslRoutine("Writes", Record, true, 1);
  AddPeriodicQslTask(H("S1"), H("d"), H("Missing"), H(""), 5, 0, hstring());
  AddPeriodicQslTask(H("S2"), H("d"), H("Writes"), H(""), 5, 1, hstring());
  AddPeriodicQslTask(H("S3"), H("d"), H("Writes"), H("x"), 5, 0, hstring());
  AddPeriodicQslTask(H("s3"), H("d"), H("Record"), H("x"), 5, 0, hstring());
  EXPECT_EQ(log.count("with nonexisting QSL function Missing"), 1);
  EXPECT_EQ(log.count("Trying to add threaded idle task S2 with updating QSL function Writes"), 1);
  EXPECT_EQ(log.count("Trying to add idle task s3 when already running, skipping"), 1);
  EXPECT_EQ(IdleTaskCount(), 1);
  EXPECT_TRUE(TaskExists("S3"));
  ChangeTaskTiming(H("nobody"), 1);
  EXPECT_FALSE(RemoveTask("nobody"));
  EXPECT_TRUE(RemoveTask("s3"));
  EXPECT_EQ(IdleTaskCount(), 0);
}

// A threaded routine that waits until the test lets it go.
std::atomic<int> gThreadedRuns{0};
std::atomic<bool> gRelease{false};
int Threaded(const hstring&) {
  gThreadedRuns++;
  while (!gRelease) usleep(1000);
  return 0;
}

TEST_F(IdleScheduler, ThreadedTaskRemovedWhileRunningIsNotRunAgain) {
  gThreadedRuns = 0;
  gRelease = false;
  RegisterQslRoutine("Threaded", Threaded, false, 1);
  AddPeriodicQslTask(H("TH"), H("d"), H("Threaded"), H(""), 5, 1, hstring());
  clocks_.Advance(5);
  TreatIdleTaskQueue();  // queued: state 1, looked at a second later
  for (int i = 0; i < 120000 && gThreadedRuns == 0; i++) usleep(1000);
  ASSERT_EQ(gThreadedRuns, 1);
  EXPECT_TRUE(RemoveTask("TH"));
  clocks_.Advance(3);
  TreatIdleTaskQueue();  // still running: kept, not freed
  EXPECT_EQ(IdleTaskCount(), 1);
  gRelease = true;
  ASSERT_TRUE(WaitScriptJobs(kJobIdleQslToThread, 5000));
  clocks_.Advance(3);
  TreatIdleTaskQueue();
  clocks_.Advance(10);
  TreatIdleTaskQueue();
  EXPECT_EQ(IdleTaskCount(), 0);
  EXPECT_EQ(gThreadedRuns, 1);
}

TEST_F(IdleScheduler, ThreadedTaskRunsThroughItsStatesAndRepeats) {
  gThreadedRuns = 0;
  gRelease = true;
  RegisterQslRoutine("Threaded", Threaded, false, 1);
  AddPeriodicQslTask(H("TH2"), H("d"), H("Threaded"), H(""), 5, 1, hstring());
  for (int round = 1; round <= 2; round++) {
    clocks_.Advance(5);
    TreatIdleTaskQueue();
    ASSERT_TRUE(WaitScriptJobs(kJobIdleQslToThread, 5000));
    EXPECT_EQ(gThreadedRuns, round);
    clocks_.Advance(1);
    TreatIdleTaskQueue();  // collected: state 0, next run an interval on
  }
  EXPECT_EQ(IdleTaskCount(), 1);
}

TEST_F(IdleScheduler, BuiltInTableIsRebuiltOnceAfterRemoveAll) {
  InitIdleTasks(1);
  int built = IdleTaskCount();
  EXPECT_GE(built, 19);
  EXPECT_TRUE(TaskExists("flushdb"));
  InitIdleTasks(0);
  EXPECT_EQ(IdleTaskCount(), built);
  RemoveAllTask();
  EXPECT_EQ(IdleTaskCount(), 0);
  InitIdleTasks(0);
  EXPECT_EQ(IdleTaskCount(), built);
  InitIdleTasks(0);
  EXPECT_EQ(IdleTaskCount(), built);
}

TEST_F(IdleScheduler, AnOpenedJournalListsItsRotationTaskOnceEveryMinute) {
  EXPECT_FALSE(TaskExists("ROTATEJOURNAL"));
  gEngineHooks.journalOpened();
  gEngineHooks.journalOpened();
  EXPECT_TRUE(TaskExists("ROTATEJOURNAL"));
  EXPECT_EQ(IdleTaskCount(), 1);
  // Due a minute on, not before.
  SetIdleTaskAction(kTaskRotateJournal, RecordTask);
  clocks_.Advance(59);
  TreatIdleTaskQueue();
  EXPECT_TRUE(Ran().empty());
  clocks_.Advance(1);
  TreatIdleTaskQueue();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"ROTATEJOURNAL"}));
  InstallIdleActions();
}

TEST(CheckTimeout, StampsFirstThenFiresAfterTheLimit) {
  FakeClocks clocks(2024, 1, 1, 12, 0, 0);
  int64_t stamp = kNoStamp;
  EXPECT_FALSE(check_timeout(stamp, 1000));
  EXPECT_NE(stamp, kNoStamp);
  clocks.AdvanceMs(1000);
  EXPECT_FALSE(check_timeout(stamp, 1000));
  EXPECT_FALSE(is_timed_out(stamp, 1000));
  clocks.AdvanceMs(1);
  EXPECT_TRUE(is_timed_out(stamp, 1000));
  EXPECT_TRUE(check_timeout(stamp, 1000));
  EXPECT_FALSE(check_timeout(stamp, 1000));
  EXPECT_FALSE(is_timed_out(kNoStamp, 0));
}

}  // namespace
