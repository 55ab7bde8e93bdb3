// The idle work in the real program: a large log is rotated and compressed
// by the running tarno binary, and the program still shuts down cleanly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "testenv.h"

namespace {

namespace fs = std::filesystem;

TEST(IdleProgram, RunningProgramRotatesALargeLog) {
  TempFolder dir;
  const std::string head = "2024-01-01 10:00:00 SYSTEM the first line of a long log\r\n";
  {
    std::ofstream log(dir.file("tarno.log"), std::ios::binary);
    log << head;
  }
  fs::resize_file(dir.file("tarno.log"), 50000000);
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d", &local);
  const std::string rotated = dir.file(std::string("old_logs/tarno.log.") + stamp + "-0.bz2");

  TarnoProcess tarno(dir.path(), {"--workdir", dir.path()});
  bool done = false;
  for (int i = 0; i < 300 && !done && tarno.Running(); i++) {
    done = fs::exists(rotated);
    if (!done) usleep(100000);
  }
  ASSERT_TRUE(done) << tarno.Err();
  EXPECT_EQ(tarno.Stop(SIGINT, 30000), 0);
  EXPECT_FALSE(fs::exists(dir.file(std::string("old_logs/tarno.log.") + stamp + "-0")));
  std::string cmd = "bzip2 -dc '" + rotated + "' | head -c " + std::to_string(head.size());
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out(head.size(), '\0');
  size_t n = fread(out.data(), 1, out.size(), pipe);
  pclose(pipe);
  out.resize(n);
  EXPECT_EQ(out, head);
  // The program went on logging into a new file.
  EXPECT_LT(fs::file_size(dir.file("tarno.log")), 50000000u);
}

}  // namespace
