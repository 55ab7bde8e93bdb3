// Background scripts and queued calls: the gate that pauses background
// scripts, the process list, and routines run by the main thread for
// scripts on the main thread and on script threads (QUEUED, QUPDATING),
// through a compiled unit on a real database.
#include <gtest/gtest.h>

#include <ctime>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "compiler/q4build.h"
#include "compiler/q4callin.h"
#include "compiler/q4run.h"
#include "engine/d4format.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "net/s4events.h"
#include "net/s4workq.h"
#include "qobasm.h"
#include "startup/m4global.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "vm/m4bgqsl.h"
#include "vm/m4queuedcall.h"
#include "vm/m4vmhooks.h"
#include "vm/m4remote.h"
#include "vm/m4repqueue.h"
#include "vm/m4areas.h"
#include "base/m4alloc.h"
#include "base/m4time.h"
#include "wire/c4events.h"

namespace queuedcall_test {

using namespace dbfixture;

// ---- The gate and the process list ----

TEST(BackgroundGate, PauseWaitsForRunningJobsAndHoldsNewOnes) {
  ASSERT_EQ(RunningBGQslCount(), 0);
  PauseBGQsl();  // nothing runs: returns at once
  ResumeBGQsl();

  std::atomic<int> stage{0};
  std::thread job([&] {
    StartBGQslOnThread();
    stage = 1;
    while (stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FinishBGQslOnThread();
  });
  while (stage != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> paused{false};
  std::thread pauser([&] {
    PauseBGQsl();
    paused = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(paused) << "a pause returned while a job still ran";
  stage = 2;
  pauser.join();
  job.join();
  EXPECT_TRUE(paused);
  EXPECT_EQ(RunningBGQslCount(), 0);

  // While paused a new job waits in Start until the pause ends.
  std::atomic<bool> started{false};
  std::thread late([&] {
    StartBGQslOnThread();
    started = true;
    FinishBGQslOnThread();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(started) << "a job started during the pause";
  ResumeBGQsl();
  late.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(RunningBGQslCount(), 0);
}

TEST(BackgroundGate, AJobWaitingForTheMainThreadIsNotCounted) {
  StartBGQslOnThread();
  EXPECT_EQ(RunningBGQslCount(), 1);
  const bool counted = SuspendBGQslCount();
  EXPECT_TRUE(counted);
  EXPECT_EQ(RunningBGQslCount(), 0);
  EXPECT_FALSE(SuspendBGQslCount());  // not counted twice
  ResumeBGQslCount(counted);
  EXPECT_EQ(RunningBGQslCount(), 1);
  FinishBGQslOnThread();
  EXPECT_EQ(RunningBGQslCount(), 0);
}

TEST(ProcessList, IdsCountUpAndTheDumpListsNewestFirst) {
  hstring a, b, empty;
  a.copyc("17 ANNA");
  b.copyc("report: Sales");
  const int32_t first = AddProcessToList(a);
  const int32_t second = AddProcessToList(b);
  const int32_t third = AddProcessToList(empty);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, first + 2);
  RemoveProcessFromList(third);
  RemoveProcessFromList(-12345);  // unknown: nothing happens
  hstring out;
  DumpProcessList(out);
  EXPECT_EQ(std::string(out.data(), size_t(out.length())), "report: Sales\n17 ANNA\n");
  RemoveProcessFromList(first);
  RemoveProcessFromList(second);
  hstring none;
  DumpProcessList(none);
  EXPECT_EQ(none.length(), 0);
}

// ---- Queued calls ----

// QcTwice changes both VAR arguments and answers a + 1. QcMain calls it
// waiting on the main thread; QcThread does the same on a script thread;
// QcFire queues a mark without waiting; QcMissing names a routine that is
// not global, which the main thread does not find.
constexpr const char kUnit[] =
    "GLOBAL FUNCTION LONGINT QcTwice(LONGINT a, VAR STRING s, VAR LONGINT b) BEGIN\n"
    "  s = s & \"!\";\n"
    "  b = a * 2;\n"
    "  QcTwice = a + 1;\n"
    "END;\n"
    "GLOBAL PROCEDURE QcMark(STRING what) BEGIN\n"
    "  LogTextToFile(\"qcmark.log\", what);\n"
    "END;\n"
    "PROCEDURE QcHidden(VAR STRING s) BEGIN\n"
    "  s = \"changed\";\n"
    "END;\n"
    "GLOBAL PROCEDURE QcMain() BEGIN\n"
    "  STRING 40 s;\n"
    "  LONGINT b, r;\n"
    "  s = \"x\";\n"
    "  r = QUPDATING.QcTwice(5, s, b);\n"
    "  LogTextToFile(\"qcmain.log\", r & \" \" & s & \" \" & b);\n"
    "END;\n"
    "GLOBAL PROCEDURE QcOnThread(STRING tag) BEGIN\n"
    "  STRING 40 s;\n"
    "  LONGINT b, r;\n"
    "  s = tag;\n"
    "  b = 5;\n"
    "  r = QUPDATING.QcTwice(7, s, b);\n"
    "  LogTextToFile(\"qcthread.log\", r & \" \" & s & \" \" & b);\n"
    "END;\n"
    "GLOBAL PROCEDURE QcThread() BEGIN\n"
    "  THREADASYNC.QcOnThread(\"\");\n"
    "END;\n"
    "GLOBAL PROCEDURE QcThreadMark() BEGIN\n"
    "  THREADASYNC.QcMark(\"on thread\");\n"
    "END;\n"
    "GLOBAL PROCEDURE QcFire() BEGIN\n"
    "  QUEUED.QcMark(\"fired\");\n"
    "  LogTextToFile(\"qcmark.log\", \"after\");\n"
    "END;\n"
    "GLOBAL PROCEDURE QrA() BEGIN\n"
    "  LONGINT i;\n"
    "  FOR (i = 0; i < 40; i = i + 1) BEGIN END;\n"
    "  LogTextToFile(\"qr.log\", \"A1\");\n"
    "  FOR (i = 0; i < 40; i = i + 1) BEGIN END;\n"
    "  LogTextToFile(\"qr.log\", \"A2\");\n"
    "END;\n"
    "GLOBAL PROCEDURE QrB() BEGIN\n"
    "  LONGINT i;\n"
    "  FOR (i = 0; i < 40; i = i + 1) BEGIN END;\n"
    "  LogTextToFile(\"qr.log\", \"B1\");\n"
    "  FOR (i = 0; i < 40; i = i + 1) BEGIN END;\n"
    "  LogTextToFile(\"qr.log\", \"B2\");\n"
    "END;\n"
    "GLOBAL PROCEDURE QcDump(STRING what) BEGIN\n"
    "  QSLCALLSTACK;\n"
    "END;\n"
    "GLOBAL PROCEDURE QcFireDump() BEGIN\n"
    "  QUEUED.QcDump(\"x\");\n"
    "END;\n"
    "GLOBAL PROCEDURE QcDate(STRING what) BEGIN\n"
    "  LogTextToFile(\"qcdate.log\", \"\" & CURRENTDATE);\n"
    "END;\n"
    "GLOBAL PROCEDURE QcFireDate() BEGIN\n"
    "  QUEUED.QcDate(\"x\");\n"
    "END;\n"
    "GLOBAL PROCEDURE QcMissing() BEGIN\n"
    "  STRING 40 s;\n"
    "  s = \"kept\";\n"
    "  QUPDATING.QcHidden(s);\n"
    "  LogTextToFile(\"qcmissing.log\", s);\n"
    "END;\n";

class QueuedCalls : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    object_ = dir_.file("qc.qob");
    ASSERT_TRUE(LoadTestUnit(exec, dir_.file("qc.qsl"), object_, kUnit));
    for (const char* log : kLogs) std::remove(log);
  }
  void TearDown() override {
    if (ggp) ggp->quitState = 0;
    EXPECT_TRUE(WaitRemoteThreadCalls(60000));
    Pump([] { return PendingQueuedQslCalls() == 0; });
    UnmapQob(object_.c_str());
    for (const char* log : kLogs) std::remove(log);
    DbTest::TearDown();
  }
  // Runs main-thread events until done() or 5 s passed.
  template <class Done>
  bool Pump(Done done) {
    for (int i = 0; i < 5000; i++) {
      if (done()) return true;
      TreatTxQueue(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Waits until no job counts as running (a thread counts its job down
  // after the job's own end).
  static bool NoneRunning() {
    for (int i = 0; i < 5000 && RunningBGQslCount() != 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return RunningBGQslCount() == 0;
  }
  // Waits (taking no events) until a call was posted.
  static bool WaitPending() {
    for (int i = 0; i < 5000 && PendingQueuedQslCalls() == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return PendingQueuedQslCalls() == 1;
  }
  // The lines a script wrote, without the date, time and user that lead
  // each, joined by line ends.
  static std::string Text(const char* file) {
    std::istringstream in(ReadWholeFile(file));
    std::string line, out;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t at = 0;
      for (int i = 0; i < 3 && at != std::string::npos; i++) at = line.find(' ', at == 0 && i == 0 ? 0 : at + 1);
      if (!out.empty()) out += "\n";
      out += at == std::string::npos ? line : line.substr(at + 1);
    }
    return out;
  }

  static constexpr const char* kLogs[] = {"qcmark.log", "qcmain.log", "qcthread.log", "qcmissing.log", "qr.log",
                                          "qcdate.log"};
  glExecType* exec = nullptr;
  TempFolder dir_;
  std::string object_;
};

TEST_F(QueuedCalls, AWaitedCallOnTheMainThreadRunsAtOnceAndBringsValuesBack) {
  const int32_t stack = exec->stackSz;
  ASSERT_TRUE(CallQsl("QcMain"));
  EXPECT_EQ(exec->stackSz, stack);
  EXPECT_EQ(PendingQueuedQslCalls(), 0);  // never on the event list
  EXPECT_EQ(Text("qcmain.log"), "6 x! 10");
}

TEST_F(QueuedCalls, AWaitedCallFromAScriptThreadRunsOnTheMainThread) {
  ASSERT_TRUE(CallQsl("QcThread"));
  // The thread waits for the main thread, uncounted: a pause returns.
  ASSERT_TRUE(WaitPending());
  PauseBGQsl();
  ResumeBGQsl();
  ASSERT_TRUE(Pump([] { return Text("qcthread.log") != ""; }));
  EXPECT_EQ(Text("qcthread.log"), "8 ! 14");
}

// ---- Script-thread jobs ----

// A job taken while background scripts are paused waits, unlisted, until
// they are resumed; running it lists it and counts it as running.
TEST_F(QueuedCalls, AThreadJobWaitsForThePausedGate) {
  PauseBGQsl();
  ASSERT_TRUE(CallQsl("QcThreadMark"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Text("qcmark.log"), "");
  hstring listed;
  DumpProcessList(listed);
  EXPECT_EQ(listed.length(), 0);
  ResumeBGQsl();
  ASSERT_TRUE(WaitRemoteThreadCalls(60000));
  EXPECT_EQ(Text("qcmark.log"), "on thread");
  EXPECT_TRUE(NoneRunning());
}

// A job copies the main database version only in a committed state: out of
// safe mode, or inside a transaction of the main thread, it waits (listed
// under its kind and counted as running) instead of ending the program.
TEST_F(QueuedCalls, AThreadJobWaitsForSafeModeButNotForAHoldOnTheMainThread) {
  auto listed = [] {
    hstring out;
    DumpProcessList(out);
    return std::string(out.data() ? out.data() : "", size_t(out.length()));
  };
  // The main version has moved on from the job's fresh one: a copy is due.
  DataBaseVersionType* main = D4E().MasterDVp;
  const uint8_t sequence = main->header[kHdrSequence + 7];
  main->header[kHdrSequence + 7] = uint8_t(sequence + 1);
  D4SetRecovery(0);
  ASSERT_TRUE(CallQsl("QcThreadMark"));
  // The job is listed once its thread has taken it; it then waits.
  for (int i = 0; i < 3000 && listed().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Text("qcmark.log"), "");
  EXPECT_EQ(listed(), "threaded qsl from client \n");
  EXPECT_EQ(RunningBGQslCount(), 1);
  D4SetRecovery(1);
  ASSERT_TRUE(WaitRemoteThreadCalls(60000));
  EXPECT_EQ(Text("qcmark.log"), "on thread");
  ASSERT_TRUE(NoneRunning());
  EXPECT_EQ(listed(), "");

  // A write hold on the main thread does not delay the job: it starts from
  // the committed version.
  D4DiskHold();  // the call flushes it and takes it again once handed over
  ASSERT_TRUE(CallQsl("QcThreadMark"));
  EXPECT_EQ(GetThreadDV()->holdCnt, 1);
  ASSERT_TRUE(WaitRemoteThreadCalls(60000));
  EXPECT_EQ(Text("qcmark.log"), "on thread\non thread");
  D4DiskFlush();
  main->header[kHdrSequence + 7] = sequence;
}

// A wake-up entry carries no job: nothing runs, and jobs after it do.
TEST_F(QueuedCalls, AWakeUpEntryRunsNothing) {
  QueueQSLToThread(nullptr, msg_nullevent);
  ASSERT_TRUE(CallQsl("QcThreadMark"));
  ASSERT_TRUE(WaitRemoteThreadCalls(60000));
  EXPECT_EQ(Text("qcmark.log"), "on thread");
  EXPECT_TRUE(NoneRunning());
}

// The script-job threads end on a stop entry each (the process list must
// outlive them at exit), and the next job starts them again.
TEST_F(QueuedCalls, JobThreadsEndWhenStoppedAndStartAgainForTheNextJob) {
  ASSERT_TRUE(CallQsl("QcThreadMark"));
  ASSERT_TRUE(WaitRemoteThreadCalls(60000));
  EXPECT_GT(QslThreadsRunning(), 0);
  StopQslThreads();
  EXPECT_EQ(QslThreadsRunning(), 0);
  ASSERT_TRUE(CallQsl("QcThreadMark"));
  ASSERT_TRUE(WaitRemoteThreadCalls(60000));
  EXPECT_EQ(Text("qcmark.log"), "on thread\non thread");
  EXPECT_GT(QslThreadsRunning(), 0);
}

TEST_F(QueuedCalls, AFireAndForgetCallRunsWhenTheMainThreadTakesItsEvent) {
  ASSERT_TRUE(CallQsl("QcFire"));
  EXPECT_EQ(Text("qcmark.log"), "after");
  ASSERT_TRUE(Pump([] { return PendingQueuedQslCalls() == 0; }));
  EXPECT_EQ(Text("qcmark.log"), "after\nfired");
}

// While calls are held the main thread takes their events without running
// them; they run once the hold ends.
TEST_F(QueuedCalls, HeldCallsWaitOnTheEventList) {
  static bool held;
  held = true;
  const auto before = gVmHooks.queuedCallsHeld;
  gVmHooks.queuedCallsHeld = [] { return held; };
  ASSERT_TRUE(CallQsl("QcFire"));
  for (int i = 0; i < 5; i++) TreatTxQueue(0);
  EXPECT_EQ(PendingQueuedQslCalls(), 1);
  EXPECT_EQ(Text("qcmark.log"), "after");
  held = false;
  ASSERT_TRUE(Pump([] { return PendingQueuedQslCalls() == 0; }));
  gVmHooks.queuedCallsHeld = before;
  EXPECT_EQ(Text("qcmark.log"), "after\nfired");
}

TEST_F(QueuedCalls, LoggedRunsShowTheirWaitAndRunTimes) {
  LogCapture log;
  ggp->cmd.logQueuedQsl = 1;
  ASSERT_TRUE(CallQsl("QcFire"));
  ASSERT_TRUE(Pump([] { return PendingQueuedQslCalls() == 0; }));
  ggp->cmd.logQueuedQsl = 0;
  EXPECT_EQ(log.count("running queued qsl function: QCMARK after waiting "), 1) << log.text();
  EXPECT_EQ(log.count("finished with queued qsl function: QCMARK run time was "), 1) << log.text();
}

// A call-stack dump while the main thread runs a queued call goes on with
// where the caller stood; outside one there is no such part.
TEST_F(QueuedCalls, ADumpInAQueuedCallNamesItsCaller) {
  LogCapture log;
  ASSERT_TRUE(CallQsl("QcFireDump"));
  EXPECT_EQ(log.count("Queued Call"), 0) << log.text();
  ASSERT_TRUE(Pump([] { return PendingQueuedQslCalls() == 0; }));
  const std::string text = log.text();
  const size_t queued = text.find("Queued Call");
  ASSERT_NE(queued, std::string::npos) << text;
  EXPECT_NE(text.find("QCDUMP"), std::string::npos) << text;
  EXPECT_LT(text.find("QCDUMP"), queued) << text;
  EXPECT_NE(text.find("QCFIREDUMP", queued), std::string::npos) << text;
}

// The call runs in the language state its caller had when it made the
// call (here: dates year first), and the main thread has its own again
// afterwards.
TEST_F(QueuedCalls, ACallRunsInItsCallersLanguageState) {
  m4LangState* state = ExecLangState(exec);
  ASSERT_NE(state, nullptr);
  const m4LangState saved = *state;
  state->dateOrder = 2;
  state->centuryShown = 1;
  ASSERT_TRUE(CallQsl("QcFireDate"));
  state->dateOrder = 1;
  ASSERT_TRUE(Pump([] { return PendingQueuedQslCalls() == 0; }));
  EXPECT_EQ(state->dateOrder, 1);
  *state = saved;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string year = std::to_string(local.tm_year + 1900);
  EXPECT_EQ(Text("qcdate.log").rfind(year, 0), 0u) << Text("qcdate.log");
}

TEST_F(QueuedCalls, ARoutineNotFoundLeavesTheVariables) {
  ASSERT_TRUE(CallQsl("QcMissing"));
  EXPECT_EQ(Text("qcmissing.log"), "kept");
}

TEST_F(QueuedCalls, AWaiterIsReleasedAtQuitAndItsCallNeverRuns) {
  ASSERT_TRUE(CallQsl("QcThread"));
  // No events are taken: the thread waits until the program quits.
  ASSERT_TRUE(WaitPending());
  ggp->quitState = 1;
  EXPECT_TRUE(WaitRemoteThreadCalls(60000));
  ggp->quitState = 0;
  // The script went on with its variables as they were and the call's
  // fresh result cell (the result, s and b are written).
  const std::string line = Text("qcthread.log");
  EXPECT_TRUE(line.size() > 3 && line.substr(line.size() - 3) == "  5") << line;
  // The abandoned record is freed when its event comes, without a run.
  ASSERT_TRUE(Pump([] { return PendingQueuedQslCalls() == 0; }));
  // The script thread counts its job down after the job ends: the next
  // test must not find it still running.
  EXPECT_TRUE(NoneRunning());
}

// ---- The report queue ----

TEST_F(QueuedCalls, TheReportQueueStepsItsEntriesInTurnAndFreesThemWhenDone) {
  ASSERT_TRUE(SetReportQueueSize(2));
  int count = -1;
  EXPECT_EQ(FindNextEA(&count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(ParaReportExists());
  EXPECT_EQ(NewQueuedRoutineArea("NoSuchRoutine", -1, k4IdleQsl), nullptr);

  glExecAreasType* a = NewQueuedRoutineArea("QrA", -1, k4IdleQsl);
  glExecAreasType* b = NewQueuedRoutineArea("qrb", -1, k4IdleQsl);
  glExecAreasType* c = NewQueuedRoutineArea("QrA", -1, k4IdleQsl);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(QueueReportArea(a, "A", false), 0);
  EXPECT_EQ(QueueReportArea(b, "B", false), 1);
  EXPECT_EQ(QueueReportArea(c, "C", false), -1);  // full: still the caller's
  DisposeExecArea(c, false);
  m4free(c);
  EXPECT_FALSE(SetReportQueueSize(5));  // not while entries are in use
  EXPECT_TRUE(ParaReportExists());
  EXPECT_EQ(FindNextEA(&count), 1);  // the cursor's own entry comes last
  EXPECT_EQ(count, 2);

  const int32_t stack = exec->stackSz;
  for (int i = 0; i < 200 && FindNextEA(nullptr) >= 0; i++) IdleExecQsl();
  EXPECT_EQ(FindNextEA(&count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(GetThreadExec(), exec);
  EXPECT_EQ(exec->stackSz, stack);
  // Small steps in turn: each routine's first mark before either's second.
  EXPECT_EQ(Text("qr.log"), "B1\nA1\nB2\nA2") << "or the entries did not take turns";
  IdleExecQsl();  // nothing pending: returns at once
}

TEST_F(QueuedCalls, OldReportsAreMarkedForCancellingUnlessExempt) {
  ASSERT_TRUE(SetReportQueueSize(3));
  glExecAreasType* young = NewQueuedRoutineArea("QrA", -1, k4IdleQsl);
  glExecAreasType* old = NewQueuedRoutineArea("QrA", -1, k4IdleQsl);
  glExecAreasType* exempt = NewQueuedRoutineArea("QrA", -1, k4IdleQsl);
  ASSERT_TRUE(young && old && exempt);
  const int32_t now = int32_t(MillisecondsSinceStart());
  young->start_ms = now - 9000;
  old->start_ms = now - 10500;
  exempt->start_ms = now - 60000;
  ASSERT_GE(QueueReportArea(young, "young", false), 0);
  ASSERT_GE(QueueReportArea(old, "old", false), 0);
  ASSERT_GE(QueueReportArea(exempt, "exempt", true), 0);
  SetReportTimeoutMs(10000);
  LoopReportQueue();
  EXPECT_EQ(young->cancel, 0);
  EXPECT_EQ(old->cancel, 1);
  EXPECT_EQ(exempt->cancel, 0);
  SetReportTimeoutMs(0);
  for (int i = 0; i < 300 && FindNextEA(nullptr) >= 0; i++) IdleExecQsl();
  EXPECT_EQ(FindNextEA(nullptr), -1);
  // The cancelled one stopped at its first step: only the other two ran
  // to their last mark.
  const std::string marks = Text("qr.log");
  int ends = 0;
  for (size_t at = marks.find("A2"); at != std::string::npos; at = marks.find("A2", at + 1)) ends++;
  EXPECT_EQ(ends, 2) << marks;
}

}  // namespace queuedcall_test
