// Script runs of the real program with --autoqsl: a record window stores a
// new customer with WindowDoOK; windows open at the end of one run come
// back after the login of the next run on the same data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testenv.h"

namespace {

std::string Source(const char* name) {
  return ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/commands/" + name);
}

std::string WrittenLines(const std::string& path) {
  std::string all = ReadWholeFile(path), texts;
  const std::string mark = " SYSTEM ";
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
    size_t end = all.find_first_of("\r\n", at);
    texts += all.substr(at + mark.size(), end - at - mark.size()) + "\n";
  }
  return texts;
}

TEST(CommandsRun, AScriptStoresANewCustomerWithWindowDoOK) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << Source("datadef.qsl");
  std::ofstream(dir.file("qsl/windows.qsl"), std::ios::binary) << Source("windows.qsl");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl", "OkRun",
                                      "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WrittenLines(dir.file("out.log")),
            "opened 1 state 1\n"
            "ok 1 valid 1 state 0\n"
            "read 1 New customer\n")
      << ReadWholeFile(dir.file("tarno.log"));
}

// The lines the restore logged, in the order they were written.
std::string RestoreLines(const std::string& log) {
  std::string all = ReadWholeFile(log), lines;
  const std::string mark = "Restored saved window ";
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1))
    lines += all.substr(at, all.find_first_of("\r\n", at) - at) + "\n";
  return lines;
}

TEST(CommandsRun, WindowsOpenAtTheEndOfARunComeBackAtTheNextLogin) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << Source("datadef.qsl");
  std::ofstream(dir.file("qsl/windows.qsl"), std::ios::binary) << Source("windows.qsl");
  auto run = [&](const char* routine, const char* out) {
    return RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--verbosity=debug-detailed",
                                 "--autoqsl", routine, "--qslparameters", "1", out});
  };
  RunResult first = run("SaveRun", "first.log");
  ASSERT_FALSE(first.timedOut);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(WrittenLines(dir.file("first.log")), "opened 1 2 3 restored 0\n") << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("SaveOpenWindows took "), std::string::npos);

  RunResult second = run("RestoreRun", "second.log");
  ASSERT_FALSE(second.timedOut);
  EXPECT_EQ(second.status, 0) << second.err;
  // Saved front to back (1000 for the front window); the restore walks
  // the saved order upwards, so the child (saved behind the others) waits
  // for its mother and comes back after her, under its own number.
  EXPECT_EQ(RestoreLines(dir.file("tarno.log")),
            "Restored saved window 3 of class CUDClass as 3\n"
            "Restored saved window 1 of class CUDClass as 1\n"
            "Restored saved window 2 of class CUDClass as 2 behind mother 1\n")
      << ReadWholeFile(dir.file("tarno.log"));
  // The other user's saved window survived the first run's quit and was
  // not opened for this user.
  EXPECT_EQ(WrittenLines(dir.file("second.log")),
            "restored 1\n"
            "window 1 CUDClass mother 0 C100\n"
            "window 2 CUDClass mother 1 C200\n"
            "window 3 CUDClass mother 0 C300\n"
            "saved  2 mother 1 order 998\n"
            "saved  3 mother 0 order 999\n"
            "saved  1 mother 0 order 1000\n"
            "saved OTHER 5 mother 0 order 1000\n")
      << ReadWholeFile(dir.file("tarno.log"));
}

}  // namespace
