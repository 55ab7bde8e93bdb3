// The idle work in the real program: a large log is rotated and compressed
// by the running tarno binary, and the program still shuts down cleanly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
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
  // The rotated file is named by the day the program rotates on, which is
  // not the test's day when the run crosses midnight: any day's is taken.
  auto find_rotated = [&](const char* suffix) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.file("old_logs"), ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("tarno.log.", 0) == 0 && name.size() > std::strlen(suffix) &&
          name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
        return e.path().string();
    }
    return std::string();
  };

  TarnoProcess tarno(dir.path(), {"--workdir", dir.path()});
  // The compressor runs on processor time no other thread wants: on a
  // machine kept busy by other tests it may wait long, so the test waits
  // for the compressed file for as long as the program runs (the test
  // run's time-out bounds it), not for a fixed time.
  std::string rotated;
  while (rotated.empty() && tarno.Running()) {
    rotated = find_rotated("-0.bz2");
    if (rotated.empty()) usleep(100000);
  }
  ASSERT_FALSE(rotated.empty()) << tarno.Err();
  EXPECT_EQ(tarno.Stop(SIGINT, 30000), 0);
  EXPECT_EQ(find_rotated("-0"), "");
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
