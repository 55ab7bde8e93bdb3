// Windows opened by a script that the real program runs headless with
// --autoqsl: the window built-ins give exact results, and the windows
// close at the run's end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testenv.h"

namespace {

std::string Source(const char* name) {
  return ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/winmgr/" + name);
}

// The texts a routine wrote with LogTextToFile, one a line.
std::string WrittenLines(const std::string& path) {
  std::string all = ReadWholeFile(path), texts;
  const std::string mark = " SYSTEM ";
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
    size_t end = all.find_first_of("\r\n", at);
    texts += all.substr(at + mark.size(), end - at - mark.size()) + "\n";
  }
  return texts;
}

int Occurrences(const std::string& all, const std::string& what) {
  int n = 0;
  for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) n++;
  return n;
}

TEST(WindowBuiltinsRun, AScriptOpensFindsTitlesAndClosesWindows) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << Source("datadef.qsl");
  std::ofstream(dir.file("qsl/windows.qsl"), std::ios::binary) << Source("windows.qsl");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--verbosity=debug-detailed",
                                      "--autoqsl", "WindowRun", "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WrittenLines(dir.file("out.log")),
            "open 1 2 3 current 3\n"
            "mother 1 state 1 list 4\n"
            "find 1 3 0\n"
            "variable hello||\n"
            "class NoteLClass||\n"
            "valid 1 0\n"
            "closed 0 0 1 current 0\n");
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Occurrences(log, "opening window NoteDClass"), 2) << log;
  EXPECT_EQ(Occurrences(log, "opening window NoteLClass"), 1) << log;
  EXPECT_EQ(Occurrences(log, "has no body"), 0) << log;
  EXPECT_EQ(Occurrences(log, "Database closed"), 1) << log;
}

// A fresh data folder: the program opens its master window and ends by
// itself with status 0 when asked to quit after it.
TEST(MasterWindowRun, QuitAfterTheMasterWindowEndsTheRun) {
  TempFolder dir;
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--quit-after-master-w"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Occurrences(log, "The master window opened"), 1) << log;
}

}  // namespace
