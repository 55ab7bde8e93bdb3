#include <gtest/gtest.h>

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
