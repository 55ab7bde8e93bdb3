#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/m4crash.h"
#include "files/f4log.h"
#include "testenv.h"

int CrashTestDeepFrame(int depth);

// The next level is called through a pointer the compiler must read at run
// time, so an optimised build cannot turn the recursion into a loop; the
// work after the call keeps it from becoming a jump.
int (*volatile g_crashTestNextFrame)(int) = CrashTestDeepFrame;

// Not static and not inlined, so that each level is a frame of its own
// that the backtrace can name.
__attribute__((noinline)) int CrashTestDeepFrame(int depth) {
  if (depth == 0) {
    OSBacktrace("deep stack test");
    return 0;
  }
  volatile int level = depth;
  int below = g_crashTestNextFrame(depth - 1);
  return below + level;
}

namespace {

// The texts of the log lines: without the date and time (the first two
// words) and without a "SYSTEM" sign after them.
std::vector<std::string> LogTexts(const std::string& path) {
  std::vector<std::string> texts;
  std::string log = ReadWholeFile(path);
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    size_t time = line.find(' ');
    size_t text = time == std::string::npos ? std::string::npos : line.find(' ', time + 1);
    line = text == std::string::npos ? line : line.substr(text + 1);
    if (line.rfind("SYSTEM", 0) == 0) line = line.substr(line.find(' ') + 1);
    texts.push_back(line);
    start = end + 2;
  }
  return texts;
}

}  // namespace

TEST(CrashDeathTest, CrashEndsTheProgramByTheQuitSignal) {
  TempFolder dir;
  EXPECT_EXIT(
      {
        (void)!chdir(dir.path().c_str());
        M4Crash();
      },
      testing::KilledBySignal(SIGQUIT), "crashing to collect crash data");
}

TEST(CrashDeathTest, CrashStillEndsTheProgramWhenTheQuitSignalIsIgnored) {
  TempFolder dir;
  EXPECT_DEATH(
      {
        (void)!chdir(dir.path().c_str());
        signal(SIGQUIT, SIG_IGN);
        M4Crash();
      },
      "");
}

TEST(CrashDeathTest, CauseIsLoggedBeforeTheCrash) {
  TempFolder dir;
  EXPECT_EXIT(
      {
        (void)!chdir(dir.path().c_str());
        M4Crash("index block 17 is damaged");
      },
      testing::KilledBySignal(SIGQUIT), "");
  std::vector<std::string> texts = LogTexts(dir.file("tarno.log"));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "CRASING TO COLLECT CRASH DATA, Cause: index block 17 is damaged");
}

TEST(CrashDeathTest, BacktraceOfADeepStackLogsTheInnermostHundredFrames) {
  TempFolder dir;
  // The default log is "tarno.log" in the working folder: the child moves
  // into the test's folder first.
  EXPECT_EXIT(
      {
        (void)!chdir(dir.path().c_str());
        CrashTestDeepFrame(150);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::vector<std::string> texts = LogTexts(dir.file("tarno.log"));
  ASSERT_EQ(texts.size(), 103u);
  EXPECT_EQ(texts[0], "backtrace called due to: deep stack test");
  EXPECT_EQ(texts[1], "-------------------- backtrace start -------------------------");
  for (int i = 0; i < 100; i++) {
    const std::string& frame = texts[size_t(i) + 2];
    EXPECT_EQ(frame.rfind(std::to_string(i) + ": ", 0), 0u) << frame;
    // The first one or two frames are the backtrace routines (a sanitizer
    // build adds its own); all the others lie in the recursion, 150
    // levels deep.
    if (i >= 2) {
      EXPECT_NE(frame.find("CrashTestDeepFrame"), std::string::npos) << frame;
    }
  }
  EXPECT_EQ(texts[102], "--------------------- backtrace end --------------------------");
}
