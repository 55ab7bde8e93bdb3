#include <gtest/gtest.h>

#include "testenv.h"

TEST(Startup, BannerAndVersionLineOnConsoleAndInLog) {
  TempFolder dir;
  RunResult run = RunTarno(dir.path(), {});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string banner =
      "Korvelheim 8.5 (32) for Linux (x86-64), (64-bit pointers, 64-bit db access) starting";
  EXPECT_NE(run.out.find(banner + "\n"), std::string::npos) << run.out;
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find("SYSTEM " + banner + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" (build 85321027)\r\n"), std::string::npos) << log;
}
