// Imports onto a file system that fills up (the file-size limit, SIGXFSZ
// ignored, so that writes past it fail as on a full disk): the run ends
// with a clear error, the database opens and checks sound, and what was
// stored before is there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/d4check.h"
#include "runfiles.h"
#include "testenv.h"

namespace diskfull_run_test {

const char kDataDef[] =
    "RecordBegin(\"DfVc\", \"-\", \"dfvc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Note\", 1, 200, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n";

std::string Records(const char* prefix, int count) {
  std::string s = "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\rDfVc\t\r";
  const std::string note(180, 'n');
  for (int i = 0; i < count; i++) s += prefix + std::to_string(100000 + i) + "\t" + note + "\t\r";
  return s + "\r\r";
}

// Runs a with the file-size limit set to the database's size and extra.
RunResult RunLimited(DataFolder& a, const std::vector<std::string>& args, off_t extra) {
  struct stat db{};
  EXPECT_EQ(stat(a.dir.file("TARNO.QDB").c_str(), &db), 0);
  const FileSizeLimit limit(db.st_size + extra);
  EXPECT_TRUE(limit.ok());
  return a.Run(args);
}

// The keys of the register's records in the folder's database.
std::string Exported(DataFolder& a, const std::string& file) {
  const RunResult r = a.Run({"--export-register", "1", "DfVc", "--backup-file=" + file});
  EXPECT_EQ(r.status, 0) << a.Log();
  return ReadWholeFile(file);
}

// The start-up import holds the whole file in one transaction: a full
// disk gives all of it up, and the records imported before stay. The disk
// fills while the import still reads (the cache writes sectors out), at
// the commit's own writes, or first in the journal.
TEST(DiskFullRun, AnImportThatFillsTheDiskEndsWithAnErrorAndKeepsTheDatabase) {
  struct Case {
    const char* name;
    int records;
    off_t room;  // bytes the files may grow past the database's size
    bool journaled;
    const char* full;  // the file the log names full
  };
  const Case cases[] = {
      {"while reading", 40000, 2 << 20, false, "the database file TARNO.QDB cannot grow (File too large)"},
      {"at the commit", 3000, 64 << 10, false, "the database file TARNO.QDB cannot grow (File too large)"},
      {"in the journal", 40000, 2 << 20, true, "the journal file journal/J0000001.QJN cannot grow (File too large)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder files;
    WriteFile(files.file("first.txt"), Records("A", 200));
    WriteFile(files.file("big.txt"), Records("B", c.records));
    WriteFile(files.file("more.txt"), Records("C", 100));
    DataFolder a(kDataDef);
    std::vector<std::string> mode;
    if (c.journaled) {
      ASSERT_EQ(mkdir(a.dir.file("journal").c_str(), 0755), 0);
      mode = {"--force-journal"};
    }
    const auto args = [&](const std::string& file) {
      std::vector<std::string> all = {file, "--exit-after-import"};
      all.insert(all.end(), mode.begin(), mode.end());
      return all;
    };
    ASSERT_EQ(a.Run(args(files.file("first.txt"))).status, 0) << a.Log();
    struct stat before{}, after{};
    ASSERT_EQ(stat(a.dir.file("TARNO.QDB").c_str(), &before), 0);
    const RunResult r = RunLimited(a, args(files.file("big.txt")), c.room);
    // What the given-up transaction appended is cut off again: the disk has
    // its room back (a file left at the limit would fill it for good).
    ASSERT_EQ(stat(a.dir.file("TARNO.QDB").c_str(), &after), 0);
    EXPECT_LT(after.st_size, before.st_size + c.room);
    EXPECT_EQ(r.status, 1) << a.Log();
    const std::string log = a.Log();
    EXPECT_EQ(Count(log, "The disk is full: "), 1) << log;
    EXPECT_EQ(Count(log, c.full), 1) << log;
    EXPECT_EQ(Count(log, "big.txt failed: the disk is full"), 1) << log;
    EXPECT_EQ(Count(log, "CRASING"), 0) << log;
    const D4CheckResult check = D4CheckDatabase(a.dir.file("TARNO.QDB").c_str());
    EXPECT_TRUE(check.ok()) << (check.errors.empty() ? std::string("not opened") : check.errors.front());

    // The database goes on: the records before are there, none of the
    // given-up file, and a smaller import fits.
    ASSERT_EQ(a.Run(args(files.file("more.txt"))).status, 0) << a.Log();
    const std::string kept = Exported(a, files.file("kept.txt"));
    EXPECT_EQ(Count(kept, "A100"), 200);
    EXPECT_EQ(Count(kept, "B100"), 0);
    EXPECT_EQ(Count(kept, "C100"), 100);
  }
}

}  // namespace diskfull_run_test
