// The open of the local database through the real program: the identity
// set up at the first open, the one-shot runs of the command line, and the
// rebuild of a missing database from the newest text backup and the
// journal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "procfixture.h"
#include "testenv.h"

namespace {

std::string OpenAllText(const RunResult& r, const TempFolder& dir) {
  return r.out + r.err + ReadWholeFile(dir.file("tarno.log"));
}

void OpenWriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(OpenDB, FirstOpenSetsTheDatabaseIdentityOnce) {
  TempFolder dir;
  RunResult first = RunTarnoUntilStarted(dir.path(), {});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string log1 = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log1.find("Database ID changed from: " + std::string(32, '0')), std::string::npos) << log1;
  // A fresh log, so that the second run's start is not taken from the
  // first run's lines.
  std::remove(dir.file("tarno.log").c_str());
  RunResult second = RunTarnoUntilStarted(dir.path(), {});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string log2 = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log2.find("Database ID is: "), std::string::npos) << log2;
  EXPECT_EQ(log2.find("Database ID changed"), std::string::npos) << log2;
}

TEST(OpenDB, BuildKeyLogsTheWeightsAndEnds) {
  TempFolder dir;
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--build-key", "abc"});
  EXPECT_EQ(r.status, 0) << OpenAllText(r, dir);
  EXPECT_FALSE(r.timedOut);
  EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("\"abc\" -> \""), std::string::npos) << OpenAllText(r, dir);
}

// A one-shot run naming what is not defined ends with the reason and
// leaves the database as it was.
TEST(OpenDB, OneShotRunsWithUnknownNamesChangeNothing) {
  TempFolder dir;
  ASSERT_EQ(RunTarnoUntilStarted(dir.path(), {}).status, 0);
  const std::string before = ReadWholeFile(dir.file("TARNO.QDB"));
  ASSERT_GE(before.size(), 512u);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--i-know-this-is-dangerous", "--drop-register=NoSuchVc"}, "NoSuchVc"},
      {{"--dump-index", "NoSuchVc", "Main", "1"}, "NoSuchVc"},
      {{"--rebuild-indices", "NoSuchVc", "1"}, "NoSuchVc"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--workdir", dir.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunTarno(dir.path(), args);
    EXPECT_EQ(r.status, 1) << c.args[0] << "\n" << OpenAllText(r, dir);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[0] << "\n" << r.err;
    EXPECT_EQ(ReadWholeFile(dir.file("TARNO.QDB")), before) << c.args[0];
  }
}

// A data folder for the rebuild: a journal folder and three backups, of
// which one has a name of the wrong length.
void MakeBackups(const TempFolder& dir) {
  mkdir(dir.file("journal").c_str(), 0700);
  mkdir(dir.file("Backup").c_str(), 0700);
  OpenWriteBytes(dir.file("Backup/TB123456.TXT"), "older\n");
  OpenWriteBytes(dir.file("Backup/TB123457.TXT"), "newest\n");
  OpenWriteBytes(dir.file("Backup/TB12345.TXT"), "not a timed backup\n");
}

TEST(OpenDB, MissingDatabaseIsRebuiltFromTheNewestBackup) {
  TempFolder dir;
  MakeBackups(dir);
  RunResult r = RunTarnoUntilStarted(dir.path(), {"--new-autoupdate-with-journal"});
  const std::string all = OpenAllText(r, dir);
  EXPECT_EQ(r.status, 0) << all;
  EXPECT_NE(all.find("*** autorecreating database from backup & journal ***"), std::string::npos) << all;
  EXPECT_NE(all.find("importing Backup/TB123457.TXT"), std::string::npos) << all;
  EXPECT_TRUE(Exists(dir.file("Backup/TB123457.TXT.BAK")));
  EXPECT_FALSE(Exists(dir.file("Backup/TB123457.TXT")));
  EXPECT_TRUE(Exists(dir.file("Backup/TB123456.TXT")));
  EXPECT_TRUE(Exists(dir.file("Backup/TB12345.TXT")));
}

// A journal that cannot be applied: the backup keeps its name for the next
// attempt and the half-built database goes aside.
TEST(OpenDB, FailedRebuildKeepsTheBackupAndMovesTheFileAside) {
  TempFolder dir;
  MakeBackups(dir);
  OpenWriteBytes(dir.file("journal/J0000001.QJN"), "not a journal");
  RunResult r = RunTarnoUntilStarted(dir.path(), {"--new-autoupdate-with-journal"});
  const std::string all = OpenAllText(r, dir);
  EXPECT_EQ(r.status, 1) << all;
  EXPECT_NE(r.err.find("could not be rebuilt"), std::string::npos) << all;
  EXPECT_TRUE(Exists(dir.file("Backup/TB123457.TXT")));
  EXPECT_FALSE(Exists(dir.file("Backup/TB123457.TXT.BAK")));
  EXPECT_FALSE(Exists(dir.file("TARNO.QDB")));
  EXPECT_TRUE(Exists(dir.file("TARNO.QDB.rebuild-failed")));
}

TEST(OpenDB, ZeroSizeBackupStartsWithDefaults) {
  TempFolder dir;
  MakeBackups(dir);
  OpenWriteBytes(dir.file("Backup/TB123458.TXT"), "");
  RunResult r = RunTarnoUntilStarted(dir.path(), {"--new-autoupdate-with-journal"});
  const std::string all = OpenAllText(r, dir);
  EXPECT_EQ(r.status, 0) << all;
  EXPECT_NE(all.find("zero size backup"), std::string::npos) << all;
  EXPECT_FALSE(Exists(dir.file("TARNO.QDB.bak")));
  EXPECT_TRUE(Exists(dir.file("Backup/TB123458.TXT")));
}

// Journaled with the rebuild switch on, every invoice stored after the
// newest text backup is in the journal: a lost database file comes back
// from the backup and the journal with all of them.
TEST(OpenDB, ARebuiltDatabaseHoldsWhatWasStoredAfterItsBackup) {
  constexpr char kInvoices[] = R"(GLOBAL UPDATING PROCEDURE AddInvoices(STRING n)
BEGIN
  RECORD IVVc iv;
  LONGINT i;
  SETCOMPANY(1, false);
  i = 0;
  WHILE i < STRINGTOLONGINT(n) BEGIN
    RECORDNEW(iv);
    iv.Addr0 = "Zoë " & i;
    RECORDINSERT(iv, false);
    i = i + 1;
  END;
END;
GLOBAL PROCEDURE CountInvoices(STRING f)
BEGIN
  RECORD IVVc iv;
  LONGINT n;
  SETCOMPANY(1, false);
  n = 0;
  WHILE LOOPMAIN(iv, 1, true) BEGIN
    n = n + 1;
  END;
  LogTextToFile(f, "invoices " & n & " last " & iv.SerNr);
END;
)";
  TempFolder dir;
  std::filesystem::copy(TARNO_SOURCE_DIR "/qsl/app", dir.path(), std::filesystem::copy_options::recursive);
  WriteFile(dir.file("qsl/ztest.qsl"), kInvoices);
  ASSERT_EQ(mkdir(dir.file("journal").c_str(), 0700), 0);
  const std::vector<std::string> mode = {"--new-autoupdate-with-journal", "--force-journal"};
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "VtlSetupNewDatabase", {}, mode).status, 0);
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "AddInvoices", {"3"}, mode).status, 0) << ReadWholeFile(dir.file("tarno.log"));
  std::vector<std::string> backup = {"--workdir", dir.path(), "--backup", "--timed-backup-dir=Backup/"};
  backup.insert(backup.end(), mode.begin(), mode.end());
  ASSERT_EQ(RunTarno(dir.path(), backup).status, 0) << ReadWholeFile(dir.file("tarno.log"));
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "AddInvoices", {"2"}, mode).status, 0) << ReadWholeFile(dir.file("tarno.log"));

  ASSERT_EQ(std::remove(dir.file("TARNO.QDB").c_str()), 0);
  const RunResult r = procfix::RunRoutine(dir.path(), "CountInvoices", {"out.log"}, mode);
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(r.status, 0) << log;
  EXPECT_NE(log.find("*** autorecreating database from backup & journal ***"), std::string::npos) << log;
  EXPECT_NE(log.find("imported Backup/"), std::string::npos) << log;
  EXPECT_EQ(procfix::LoggedTexts(dir.file("out.log")), "invoices 5 last 5\n") << log;
}

}  // namespace
