// Opening the local database through the real program: a file that cannot
// be used ends the run with a reason and exit status 1, and is left as it
// was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testenv.h"

namespace {

// The whole output of a run, console and log.
std::string AllText(const RunResult& r, const TempFolder& dir) {
  return r.out + r.err + ReadWholeFile(dir.file("tarno.log"));
}

TEST(LocalDB, SecondStartOnARunningDataFolderSaysWhyAndExits) {
  TempFolder dir;
  TarnoProcess first(dir.path(), {"--workdir", dir.path()});
  ASSERT_TRUE(first.WaitForText(dir.file("tarno.log"), kTarnoStartedText)) << first.Err();
  TempFolder other;  // the second one's console output
  TarnoProcess second(other.path(), {"--workdir", dir.path()});
  EXPECT_EQ(second.Wait(), 1) << second.Err();
  EXPECT_NE(second.Err().find("The database is in use"), std::string::npos) << second.Err();
  EXPECT_EQ(second.Err().find("gUserLangStructp"), std::string::npos) << second.Err();
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(first.Stop(), 0) << first.Err();
  // Numbered messages logged before the language tables exist read as
  // their English text, not as a bare number.
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find(" Database closed "), std::string::npos) << log;
  EXPECT_EQ(log.find(" 1651 "), std::string::npos) << log;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The kind of what stands at path and, for a link its target, for a
// regular file its bytes (a FIFO is never opened: that would block).
std::string State(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    return "link " + std::string(target, size_t(n > 0 ? n : 0));
  }
  if (S_ISREG(st.st_mode)) return "file " + ReadWholeFile(path);
  return "mode " + std::to_string(st.st_mode);
}

// What the database name can lead to besides a database: each must end the
// run with status 1 and leave everything as it was. Where the name leads
// outside the data folder, that place is the "elsewhere" folder.
TEST(LocalDB, NamesThatLeadToNoDatabaseAreRefusedUnchanged) {
  struct Case {
    const char* what;
    void (*make)(const TempFolder& dir, const TempFolder& elsewhere);
    const char* says;
  };
  const Case cases[] = {
      {"a folder", [](const TempFolder& d, const TempFolder&) { mkdir(d.file("TARNO.QDB").c_str(), 0700); },
       "not lead to a regular file"},
      {"a short file", [](const TempFolder& d, const TempFolder&) { WriteBytes(d.file("TARNO.QDB"), "x"); },
       "too short"},
      {"511 bytes", [](const TempFolder& d, const TempFolder&) { WriteBytes(d.file("TARNO.QDB"), std::string(511, 0)); },
       "too short"},
      {"a link to a small file",
       [](const TempFolder& d, const TempFolder& e) {
         WriteBytes(e.file("notes.txt"), "keep me\n");
         symlink(e.file("notes.txt").c_str(), d.file("TARNO.QDB").c_str());
       },
       "too short"},
      {"a dangling link",
       [](const TempFolder& d, const TempFolder& e) {
         symlink(e.file("made.QDB").c_str(), d.file("TARNO.QDB").c_str());
       },
       "not lead to a regular file"},
      {"a FIFO", [](const TempFolder& d, const TempFolder&) { mkfifo(d.file("TARNO.QDB").c_str(), 0600); },
       "not lead to a regular file"},
      {"a link to a device",
       [](const TempFolder& d, const TempFolder&) { symlink("/dev/null", d.file("TARNO.QDB").c_str()); },
       "not lead to a regular file"},
  };
  for (const Case& c : cases) {
    TempFolder dir, elsewhere;
    c.make(dir, elsewhere);
    std::string before = State(dir.file("TARNO.QDB"));
    std::string notes = State(elsewhere.file("notes.txt"));
    RunResult r = RunTarnoUntilStarted(dir.path(), {});
    std::string all = AllText(r, dir);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << all;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << "\n" << all;
    EXPECT_EQ(all.find("gUserLangStructp"), std::string::npos) << c.what << "\n" << all;
    EXPECT_EQ(State(dir.file("TARNO.QDB")), before) << c.what;
    EXPECT_EQ(State(elsewhere.file("notes.txt")), notes) << c.what;
    EXPECT_EQ(State(elsewhere.file("made.QDB")), "none") << c.what;
  }
}

// An empty regular file is a creation cut short: it becomes a database. A
// link to a database elsewhere is followed.
TEST(LocalDB, EmptyFileIsCreatedAgainAndLinkedDatabaseIsUsed) {
  TempFolder dir, elsewhere;
  WriteBytes(elsewhere.file("TARNO.QDB"), "");
  RunResult made = RunTarnoUntilStarted(elsewhere.path(), {});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string db = ReadWholeFile(elsewhere.file("TARNO.QDB"));
  ASSERT_GE(db.size(), 512u);
  ASSERT_EQ(symlink(elsewhere.file("TARNO.QDB").c_str(), dir.file("TARNO.QDB").c_str()), 0);
  RunResult linked = RunTarnoUntilStarted(dir.path(), {});
  EXPECT_EQ(linked.status, 0) << linked.err;
  struct stat st;
  ASSERT_EQ(lstat(dir.file("TARNO.QDB").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadWholeFile(dir.file("tarno.log")).find("a new database is created"), std::string::npos);
}

}  // namespace
