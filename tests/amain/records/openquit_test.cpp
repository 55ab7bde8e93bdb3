// An open and quit of a database that did not change writes nothing: not
// the database file (its bytes and modification time stay), no flush
// anywhere, and the next open finds it closed cleanly. Counted through the
// real program with a preload library that notes every flush and
// positioned write (tests/synccount.c).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testenv.h"

namespace {

const std::vector<std::string> kOneShot = {"--no-tcp", "--noemail", "--autoqsl", "NoSuchRoutine"};

std::string DatabaseFile(const TempFolder& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().extension() == ".QDB") return entry.path().string();
  return "";
}

struct Stamp {
  std::string bytes;
  timespec mtime{};
  bool operator==(const Stamp& o) const {
    return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Stamp StampOf(const std::string& path) {
  Stamp s;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) s.mtime = st.st_mtim;
  s.bytes = ReadWholeFile(path);
  return s;
}

// Runs the one-shot with the counting library preloaded; the lines it
// noted.
std::string CountedRun(const TempFolder& dir, const std::string& counts, RunResult& result) {
  setenv("LD_PRELOAD", TARNO_SYNCCOUNT_LIBRARY, 1);
  setenv("TARNO_SYNCCOUNT_FILE", counts.c_str(), 1);
  // A sanitizer runtime wants to come first; the preload only wraps libc.
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
  std::vector<std::string> args = {"--workdir", dir.path()};
  args.insert(args.end(), kOneShot.begin(), kOneShot.end());
  result = RunTarno(dir.path(), args);
  unsetenv("LD_PRELOAD");
  unsetenv("TARNO_SYNCCOUNT_FILE");
  unsetenv("ASAN_OPTIONS");
  return ReadWholeFile(counts);
}

TEST(OpenQuit, UnchangedDatabaseIsNotWritten) {
  TempFolder dir, scratch;
  std::vector<std::string> args = {"--workdir", dir.path()};
  args.insert(args.end(), kOneShot.begin(), kOneShot.end());
  RunResult first = RunTarno(dir.path(), args);
  ASSERT_EQ(first.status, 1) << first.err;
  std::string db = DatabaseFile(dir);
  ASSERT_FALSE(db.empty());
  Stamp before = StampOf(db);
  Stamp objectBefore = StampOf(dir.file("qsl.qob"));
  ASSERT_FALSE(before.bytes.empty());

  // The preload works: the first run of a fresh folder writes and flushes.
  TempFolder fresh;
  RunResult created;
  std::string createdCounts = CountedRun(fresh, scratch.file("created.txt"), created);
  ASSERT_EQ(created.status, 1) << created.err;
  EXPECT_NE(createdCounts.find("sync"), std::string::npos) << createdCounts;

  RunResult again;
  std::string counts = CountedRun(dir, scratch.file("counts.txt"), again);
  ASSERT_EQ(again.status, 1) << again.err;
  EXPECT_EQ(counts, "");
  EXPECT_TRUE(StampOf(db) == before) << "the database file changed";
  EXPECT_TRUE(StampOf(dir.file("qsl.qob")) == objectBefore) << "the main object was written again";

  // The next open finds it closed.
  RunResult third = RunTarno(dir.path(), args);
  ASSERT_EQ(third.status, 1) << third.err;
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(log.find("was not closed the last time"), std::string::npos) << log;
}

}  // namespace
