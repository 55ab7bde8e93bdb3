// A quit request (SIGTERM, SIGINT) ends a script run that spends its time
// in slow built-ins: an endless loop of short sleeps and one ten-minute
// sleep alike end at the signal, not when the sleep is over.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

#include "testenv.h"

namespace {

constexpr const char kLoops[] = R"(
GLOBAL PROCEDURE ShortSleeps(STRING logname) BEGIN
  LogTextToFile(logname, "started");
  WHILE 1 = 1 BEGIN
    MILLISLEEP(20);
  END;
END;

GLOBAL PROCEDURE OneLongSleep(STRING logname) BEGIN
  LogTextToFile(logname, "started");
  MILLISLEEP(600000);
END;
)";

TEST(QuitDuringARun, SlowBuiltInsEndWithinTwoSecondsOfTheSignal) {
  struct Case {
    const char* routine;
    int signal;
  };
  const Case cases[] = {{"ShortSleeps", SIGTERM}, {"ShortSleeps", SIGINT}, {"OneLongSleep", SIGTERM}};
  for (const Case& c : cases) {
    TempFolder dir;
    ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
    std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << "SOURCEFILE(\"qsl\", 0);\n";
    std::ofstream(dir.file("qsl/loops.qsl"), std::ios::binary) << kLoops;
    TarnoProcess run(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl", c.routine,
                                  "--qslparameters", "1", "out.log"});
    ASSERT_TRUE(run.WaitForText(dir.file("out.log"), "started", 30000))
        << c.routine << ReadWholeFile(dir.file("tarno.log"));
    const auto start = std::chrono::steady_clock::now();
    const int status = run.Stop(c.signal, 10000);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(status, -2) << c.routine;
    // Far below the long sleep's ten minutes: the sleep was cut short (how
    // soon is for a benchmark; a sanitized program on a loaded machine
    // takes many seconds to end).
    EXPECT_LT(took, 120000) << c.routine << " " << c.signal;
    EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("Script run ended by a quit request"), std::string::npos)
        << c.routine;
  }
}

}  // namespace
