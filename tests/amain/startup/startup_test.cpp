#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testenv.h"

TEST(Startup, BannerAndVersionLineOnConsoleAndInLog) {
  TempFolder dir;
  const std::string banner =
      "Korvelheim 8.5 (32) for Linux (x86-64), (64-bit pointers, 64-bit db access) starting";
  TarnoProcess tarno(dir.path(), {"--workdir", dir.path()});
  ASSERT_TRUE(tarno.WaitForText(dir.file("tarno.log"), " (build 85321027)\r\n")) << tarno.Err();
  EXPECT_EQ(tarno.Stop(), 0) << tarno.Err();
  EXPECT_NE(tarno.Out().find(banner + "\n"), std::string::npos) << tarno.Out();
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find(" " + banner + "\r\n"), std::string::npos) << log;
}

// A working folder that cannot be used ends the run with a reason; nothing
// is made in the caller's folder instead, and a long path is never cut.
TEST(Startup, UnusableWorkingFolderEndsTheRunAndWritesNothingElsewhere) {
  TempFolder caller;
  std::ofstream(caller.file("plain")) << "x";
  const std::string longName = caller.path() + "/" + std::string(200, 'a') + "/" + std::string(60, 'b');
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--workdir", caller.file("plain")}, "not a folder"},
      {{"--workdir", caller.file("plain") + "/sub"}, "cannot be made or entered"},
      {{"--workdir", longName}, "longer than"},
      {{"--workdir", caller.path(), "--dir", std::string(300, 'd')}, "Path too long"},
  };
  for (const Case& c : cases) {
    RunResult r = RunTarno(caller.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args[1] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[1] << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(caller.file("TARNO.QDB"))) << c.args[1];
    EXPECT_FALSE(std::filesystem::exists(caller.path() + "/" + std::string(200, 'a'))) << c.args[1];
  }
}
