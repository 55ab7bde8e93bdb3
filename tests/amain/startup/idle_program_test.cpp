// The idle work in the real program: a large log is rotated and compressed
// by the running tarno binary, and the program still shuts down cleanly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/d4format.h"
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

// The backup check of a program that rebuilds from backup and journal
// finds journaling off in its new database: it starts journaling and then
// writes the day's backup, which is the journal's base. A database lost
// after that comes back from the two.
TEST(IdleProgram, BackupCheckStartsJournalingUnderItsBackup) {
  TempFolder dir;
  auto todays_backup = [&]() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.file("Backup"), ec)) {
      const std::string name = e.path().filename().string();
      if (name.size() == 12 && name.rfind("TB", 0) == 0 && name.compare(8, 4, ".TXT") == 0) return true;
    }
    return false;
  };
  {
    TarnoProcess tarno(dir.path(), {"--workdir", dir.path(), "--new-autoupdate-with-journal"});
    ASSERT_TRUE(tarno.WaitForText(dir.file("tarno.log"), "JOURNAL: **** started ****", 60000))
        << ReadWholeFile(dir.file("tarno.log"));
    // The backup is written on a worker after the start: waited for as
    // long as the program runs.
    while (!todays_backup() && tarno.Running()) usleep(100000);
    ASSERT_TRUE(todays_backup()) << ReadWholeFile(dir.file("tarno.log"));
    EXPECT_EQ(tarno.Stop(SIGINT, 60000), 0);
  }
  const std::string db = ReadWholeFile(dir.file("TARNO.QDB"));
  ASSERT_GT(db.size(), size_t(kHeaderFileOffset + kHdrJournaling));
  EXPECT_EQ(db[kHeaderFileOffset + kHdrJournaling], 1);
  EXPECT_FALSE(ReadWholeFile(dir.file("journal/J0000001.QJN")).empty());

  ASSERT_EQ(unlink(dir.file("TARNO.QDB").c_str()), 0);
  unlink(dir.file("tarno.log").c_str());
  RunResult rebuilt = RunTarnoUntilStarted(dir.path(), {"--new-autoupdate-with-journal"});
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err << log;
  EXPECT_NE(log.find("JOURNAL: the rebuilt database is journaled in a fresh journal"), std::string::npos) << log;
}

}  // namespace
