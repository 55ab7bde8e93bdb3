// Event routing, nested pumps, cancel tests, the wait for a flag, the
// progress window and the program folders of the native shell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/hstring.h"
#include "base/m4time.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "platform/osapp.h"
#include "platform/osevent.h"
#include "platform/osfiles.h"
#include "platform/osfolders.h"
#include "platform/osmainthread.h"
#include "platform/ospump.h"
#include "platform/osrunloop.h"
#include "platform/osthread.h"

namespace {

OSEvent Key(const char* chars, uint32_t modifiers) {
  OSEvent e{};
  e.type = kOSEventKeyDown;
  e.modifiers = modifiers;
  std::strncpy(e.chars, chars, sizeof e.chars - 1);
  return e;
}

OSEvent AppDefined(int data) {
  OSEvent e{};
  e.type = kOSEventApplicationDefined;
  e.data = data;
  return e;
}

class Pumps : public ::testing::Test {
 protected:
  void SetUp() override { OSFlushEvents(); }
  void TearDown() override { OSFlushEvents(); }
};

TEST_F(Pumps, WaitingWithAFlagLeavesTypedKeysQueued) {
  OSPostEvent(Key("a", 0));
  OSPostEvent(AppDefined(1));
  volatile bool flag = false;
  OSPollEvents(0, &flag);  // a deadline past: one pass
  ASSERT_EQ(OSQueuedEventCount(), 1);
  OSEvent left;
  ASSERT_TRUE(OSNextEvent(kOSAnyEventMask, 0, kOSModeDefault, &left));
  EXPECT_EQ(left.type, kOSEventKeyDown);

  OSPostEvent(Key("a", 0));
  OSPollEvents(0, nullptr);  // without a flag keys are taken
  EXPECT_EQ(OSQueuedEventCount(), 0);
}

TEST_F(Pumps, CommandPeriodCancelsOnlyWhileACancelTestPumpsAndOnlyOnce) {
  unsigned char cancelled = 0;
  OSPostEvent(Key(".", kOSCommandKeyMask));
  EXPECT_TRUE(TestCanc3(&cancelled));
  EXPECT_EQ(cancelled, 1);
  EXPECT_FALSE(TestCanc3(&cancelled));  // consumed by the test that read it

  // Outside a cancel test the request is not remembered.
  OSAppSendEvent(Key(".", kOSCommandKeyMask));
  EXPECT_FALSE(TestCanc3(&cancelled));
  // A period without Command is an ordinary key.
  OSPostEvent(Key(".", 0));
  TestCanc2(&cancelled);
  EXPECT_EQ(cancelled, 0);
  // Import break keeps its answer in the global record.
  OSPostEvent(Key(".", kOSCommandKeyMask));
  EXPECT_TRUE(ImpBreak());
  EXPECT_EQ(ggp->importCancel, 1);
  EXPECT_FALSE(ImpBreak());
}

TEST_F(Pumps, ModifierChangesSetTheHeldKeys) {
  OSEvent e{};
  e.type = kOSEventFlagsChanged;
  e.modifiers = kOSShiftKeyMask | kOSCommandKeyMask;
  OSAppSendEvent(e);
  EXPECT_EQ(ggp->modifierKeys[0], 1);
  EXPECT_EQ(ggp->modifierKeys[1], 0);
  EXPECT_EQ(ggp->modifierKeys[2], 0);
  EXPECT_EQ(ggp->modifierKeys[3], 1);
  e.modifiers = 0;
  OSAppSendEvent(e);
  EXPECT_EQ(ggp->modifierKeys[0] + ggp->modifierKeys[3], 0);
}

TEST_F(Pumps, ZeroMillisecondCancelTestPumpsOnceWithoutWaiting) {
  int ran = 0;
  OSPerformOnMainThread([](void* n) { ++*static_cast<int*>(n); }, &ran, false);
  int timerRuns = 0;
  OSTimer* far = OSTimerAdd(60, false, [](OSTimer*, void* n) { ++*static_cast<int*>(n); }, &timerRuns,
                            kOSModeDefault);
  uint64_t start = MillisecondsSinceStart();
  unsigned char cancelled;
  TestCanc4(&cancelled, 0);
  EXPECT_LT(MillisecondsSinceStart() - start, 1000u);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(timerRuns, 0);
  OSTimerInvalidate(far);
}

struct FlagSetter {
  volatile bool flag = false;
  int delayMs = 20;
};

int SetFlagLater(void* arg) {
  auto* s = static_cast<FlagSetter*>(arg);
  usleep(useconds_t(s->delayMs) * 1000);
  s->flag = true;
  return 0;
}

TEST_F(Pumps, WaitForBooleanEndsWhenAnotherThreadSetsTheFlagOrAtItsLimit) {
  FlagSetter setter;
  ASSERT_EQ(m4thread_create(SetFlagLater, &setter, "replier"), 0);
  OSClearWaitedForAnswer();
  EXPECT_FALSE(WaitForBoolean(&setter.flag, 5000));
  EXPECT_TRUE(setter.flag);
  EXPECT_TRUE(OSWaitedForAnswer());
  EXPECT_EQ(ggp->waitForAnswer, 0);

  volatile bool never = false;
  EXPECT_TRUE(WaitForBoolean(&never, 30));
}

struct WakingSetter {
  volatile bool flag = false;
  bool wake = true;
};

int SetFlagAndWake(void* arg) {
  auto* s = static_cast<WakingSetter*>(arg);
  usleep(200 * 1000);
  s->flag = true;
  if (s->wake) OSWakeMainWaiter();
  return 0;
}

// The main thread sleeps between its passes until it is woken, not in
// short slices: a setter that wakes it ends the wait at once; a flag set
// without a wake-up is still seen at the end of the bounded sleep.
TEST_F(Pumps, TheMainThreadsWaitSleepsUntilItIsWoken) {
  for (const bool wake : {true, false}) {
    SCOPED_TRACE(wake);
    WakingSetter setter;
    setter.wake = wake;
    const uint64_t start = MillisecondsSinceStart();
    ASSERT_EQ(m4thread_create(SetFlagAndWake, &setter, "waker"), 0);
    EXPECT_FALSE(WaitForBoolean(&setter.flag, 5000));
    const uint64_t took = MillisecondsSinceStart() - start;
    EXPECT_GE(took, 190u);
    if (wake) EXPECT_LT(took, 600u);
    else EXPECT_LT(took, 2500u);
  }
}

struct Nested {
  bool result = true;
  uint64_t ms = 0;
  volatile bool outerFlag = false;
};

void NestedWait(void* arg) {
  auto* n = static_cast<Nested*>(arg);
  volatile bool never = false;
  uint64_t start = MillisecondsSinceStart();
  n->result = WaitForBoolean(&never, 2000);
  n->ms = MillisecondsSinceStart() - start;
  n->outerFlag = true;
}

TEST_F(Pumps, AWaitInsideAWaitReturnsAtOnce) {
  Nested n;
  OSPerformOnMainThread(NestedWait, &n, false);  // runs inside the outer wait
  EXPECT_FALSE(WaitForBoolean(&n.outerFlag, 5000));
  EXPECT_FALSE(n.result);
  EXPECT_LT(n.ms, 1000u);
}

int UpdateFromWorker(void* arg) {
  UpdatePb(7, 9);
  static_cast<std::atomic<bool>*>(arg)->store(true);
  return 0;
}

TEST_F(Pumps, ProgressWindowOpensOnUpdateAndAgainAfterItWasClosed) {
  CancelPb();
  ASSERT_EQ(OSCurrentProgressWindow(), nullptr);
  UpdatePb(3, 10);
  const OSProgressWindow* w = OSCurrentProgressWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->value, 3);
  EXPECT_EQ(w->max, 10);
  EXPECT_EQ(ggp->progressPump, 0);
  OSProgressWindowClosed();  // the close box
  EXPECT_EQ(OSCurrentProgressWindow(), nullptr);

  // From another thread: the worker goes on once the main thread updated.
  std::atomic<bool> done{false};
  ASSERT_EQ(m4thread_create(UpdateFromWorker, &done, "reporter"), 0);
  uint64_t end = MillisecondsSinceStart() + 5000;
  while (!done && MillisecondsSinceStart() < end) OSRunLoopRunOnce(kOSModeDefault, MillisecondsSinceStart() + 20);
  ASSERT_TRUE(done);
  ASSERT_NE(OSCurrentProgressWindow(), nullptr);
  EXPECT_EQ(OSCurrentProgressWindow()->value, 7);
  CancelPb();
  EXPECT_EQ(OSCurrentProgressWindow(), nullptr);
}

// ---- Program folders ----

class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    savedQob_ = ggp->qobFolder;
    OSSetResourceFolder(hstring().copyc((dir.path() + "/resources/").c_str()));
    OSResetPackageLayout();
    DoGetAppBundlePath();
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_.c_str()), 0);
    OSSetResourceFolder(hstring());
    OSResetPackageLayout();
    OSSetChosenDataFolder("");
    ggp->qobFolder = savedQob_;
  }
  TempFolder dir;
  std::string saved_;
  hstring savedQob_;
};

TEST_F(Folders, LayoutDecidesTheDefaultDataFolderAndTheChosenOneReplacesIt) {
  hstring appFolder;
  GetAppFolder(appFolder);
  char path[256];

  // Old layout: everything in the application folder.
  DefaultDatabaseFolder(path, false);
  EXPECT_EQ(std::string(path), Str(appFolder));

  // New layout (a "qob" folder among the resources): a ".qdf" folder
  // beside the program, where the QOB files are copied.
  std::filesystem::create_directories(dir.path() + "/resources/qob");
  OSResetPackageLayout();
  DefaultDatabaseFolder(path, false);
  EXPECT_EQ(std::string(path), Str(appFolder) + "Korvelheim.qdf/");

  // A chosen data folder is the work folder; it is entered when it exists.
  std::string data = dir.path() + "/my.qdf";
  OSSetChosenDataFolder(data.c_str());
  EXPECT_FALSE(OSSetWorkDirectory());
  EXPECT_EQ(std::string(ggp->workFolder), data + "/");
  OSCreateWorkDirectory();
  EXPECT_TRUE(OSSetWorkDirectory());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd) + "/", data + "/");
  OSSetQobDir();
  EXPECT_EQ(Str(ggp->qobFolder), data + "/qob/");

  // The platform's default work folder passes over the chosen one and
  // leaves the working folder where it is.
  OSSetDefaultWorkDirectory();
  EXPECT_EQ(std::string(ggp->workFolder), Str(appFolder) + "Korvelheim.qdf/");
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd) + "/", data + "/");
}

TEST_F(Folders, ParametersFileFromTheDataFolderElseTheResources) {
  std::string data = dir.path() + "/d.qdf";
  std::filesystem::create_directories(data);
  OSSetChosenDataFolder(data.c_str());
  char name[256] = "parameters.txt";
  OSGetParametersTxtPath(name);
  // Missing in both places: the resource folder's path all the same.
  EXPECT_EQ(std::string(name), dir.path() + "/resources/parameters.txt");
  std::ofstream(data + "/parameters.txt") << "--noemail\n";
  std::strcpy(name, "parameters.txt");
  OSGetParametersTxtPath(name);
  EXPECT_EQ(std::string(name), data + "/parameters.txt");
}

TEST_F(Folders, OpenedFoldersMustBeQdfFolders) {
  EXPECT_TRUE(OSApplicationOpenFile("/data/books.qdf"));
  EXPECT_STREQ(OSChosenDataFolder(), "/data/books.qdf/");
  EXPECT_TRUE(OSApplicationOpenFile("YES"));  // ignored: the folder stays
  EXPECT_FALSE(OSApplicationOpenFile("/data/books"));
  EXPECT_STREQ(OSChosenDataFolder(), "");
}

}  // namespace
