// The open of the local database through the real program: the identity
// set up at the first open, the one-shot runs of the command line, and the
// rebuild of a missing database from the newest text backup and the
// journal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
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
// Invoices stored, one renamed, and counted by the real program in a
// folder of its own; each run is given the journal options of the history.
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
GLOBAL UPDATING PROCEDURE RenameFirstInvoice(STRING name)
BEGIN
  RECORD IVVc iv, was;
  SETCOMPANY(1, false);
  iv.SerNr = 1;
  IF READFIRSTMAIN(iv, 1, true) BEGIN
    RECORDCOPY(was, iv);
    iv.Addr0 = name;
    RECORDUPDATE(was, iv, false);
  END;
END;
GLOBAL PROCEDURE CountInvoices(STRING f)
BEGIN
  RECORD IVVc iv, first;
  LONGINT n;
  SETCOMPANY(1, false);
  n = 0;
  WHILE LOOPMAIN(iv, 1, true) BEGIN
    n = n + 1;
  END;
  first.SerNr = 1;
  IF READFIRSTMAIN(first, 1, true) BEGIN END;
  LogTextToFile(f, "invoices " & n & " last " & iv.SerNr & " first " & first.Addr0);
END;
)";

class InvoiceFolder {
 public:
  InvoiceFolder() {
    CopyStarterApplication(dir.path());
    WriteFile(dir.file("qsl/ztest.qsl"), kInvoices);
  }
  // "" when the run ended well, else what it logged.
  std::string Run(const std::string& routine, const std::vector<std::string>& parameters,
                  const std::vector<std::string>& options) {
    const RunResult r = procfix::RunRoutine(dir.path(), routine, parameters, options);
    return r.status == 0 ? std::string() : routine + ": " + ReadWholeFile(dir.file("tarno.log"));
  }
  std::string Add(int n, const std::vector<std::string>& options) {
    return Run("AddInvoices", {std::to_string(n)}, options);
  }
  std::string Backup(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--workdir", dir.path(), "--backup", "--timed-backup-dir=Backup/"};
    args.insert(args.end(), options.begin(), options.end());
    return RunTarno(dir.path(), args).status == 0 ? std::string() : "--backup: " + ReadWholeFile(dir.file("tarno.log"));
  }
  // The names in the folder, sorted; none when it is gone.
  std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(dir.file(folder), ec)) names.push_back(f.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempFolder dir;
};

const std::vector<std::string> kRebuildMode = {"--new-autoupdate-with-journal", "--force-journal"};

// How a database came to be lost: the invoices stored before the journal
// was started (-1: the journal folder was there before the first write),
// before an older backup (-1: one backup only), before the newest backup
// and after it (the first invoice then renamed too), with the options
// every run of the server had.
struct LostDatabase {
  const char* name;
  int beforeJournal;
  int beforeOlderBackup;
  int beforeBackup;
  int afterBackup;
  std::vector<std::string> options;
  bool journalAfterBackup = false;  // started only once the newest backup was written
};

TEST(OpenDB, ARebuiltDatabaseHoldsWhatWasStoredAfterItsBackup) {
  const LostDatabase histories[] = {
      {"journal before the first write", -1, -1, 3, 2, kRebuildMode},
      {"journal started on a database in use", 3, -1, 2, 2, kRebuildMode},
      {"two backups, the newest taken", 2, 2, 3, 2, kRebuildMode},
      {"journal written without the rebuild switch", 3, -1, 2, 2, {"--force-journal"}},
      {"journal started right after the backup", 3, -1, 2, 2, kRebuildMode, true},
  };
  for (const LostDatabase& h : histories) {
    SCOPED_TRACE(h.name);
    InvoiceFolder f;
    if (h.beforeJournal < 0) {
      ASSERT_EQ(mkdir(f.dir.file("journal").c_str(), 0700), 0);
      ASSERT_EQ(f.Run("VtlSetupNewDatabase", {}, h.options), "");
    } else {
      ASSERT_EQ(f.Run("VtlSetupNewDatabase", {}, {}), "");
      ASSERT_EQ(f.Add(h.beforeJournal, {}), "");
      if (!h.journalAfterBackup) {
        ASSERT_EQ(mkdir(f.dir.file("journal").c_str(), 0700), 0);
      }
    }
    int stored = h.beforeJournal < 0 ? 0 : h.beforeJournal;
    if (h.beforeOlderBackup >= 0) {
      ASSERT_EQ(f.Add(h.beforeOlderBackup, h.options), "");
      ASSERT_EQ(f.Backup(h.options), "");
      // Last week's backup: older by its name, so the rebuild passes it by.
      for (const std::string& name : f.Files("Backup"))
        std::filesystem::rename(f.dir.file("Backup/" + name), f.dir.file("Backup/TB000101.TXT"));
      stored += h.beforeOlderBackup;
    }
    ASSERT_EQ(f.Add(h.beforeBackup, h.options), "");
    ASSERT_EQ(f.Backup(h.options), "");
    if (h.journalAfterBackup) {
      ASSERT_EQ(mkdir(f.dir.file("journal").c_str(), 0700), 0);
    }
    ASSERT_EQ(f.Add(h.afterBackup, h.options), "");
    ASSERT_EQ(f.Run("RenameFirstInvoice", {"Åsa"}, h.options), "");
    stored += h.beforeBackup + h.afterBackup;

    // The next start is told to rebuild, as a person does who finds the
    // database file gone.
    ASSERT_EQ(std::remove(f.dir.file("TARNO.QDB").c_str()), 0);
    const std::string failed = f.Run("CountInvoices", {"out.log"}, {"--new-autoupdate-with-journal"});
    const std::string log = ReadWholeFile(f.dir.file("tarno.log"));
    EXPECT_EQ(failed, "");
    EXPECT_NE(log.find("*** autorecreating database from backup & journal ***"), std::string::npos) << log;
    EXPECT_NE(log.find("imported Backup/"), std::string::npos) << log;
    EXPECT_EQ(log.find("imported Backup/TB000101.TXT"), std::string::npos) << log;
    const std::string n = std::to_string(stored);
    EXPECT_EQ(procfix::LoggedTexts(f.dir.file("out.log")), "invoices " + n + " last " + n + " first Åsa\n") << log;
  }
}

// Rebuilds the journal cannot bring forward from the backup: one written
// before the journal was started, with invoices stored between, and a
// company's backup, which records no database sequence to start from. The
// refusal keeps what another attempt needs.
TEST(OpenDB, ARebuildTheJournalCannotFollowIsRefusedKeepingBackupAndJournal) {
  struct Refused {
    const char* name;
    bool journalFirst;
    std::vector<std::string> backupOptions;
    const char* why;
  };
  const Refused cases[] = {
      {"journal started after the backup", false, {}, "hole detected in journal"},
      {"a company's backup", true, {"--export-company", "1"}, "records no database sequence"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    InvoiceFolder f;
    if (c.journalFirst) {
      ASSERT_EQ(mkdir(f.dir.file("journal").c_str(), 0700), 0);
    }
    ASSERT_EQ(f.Run("VtlSetupNewDatabase", {}, kRebuildMode), "");
    ASSERT_EQ(f.Add(3, kRebuildMode), "");
    std::vector<std::string> backupOptions = kRebuildMode;
    backupOptions.insert(backupOptions.end(), c.backupOptions.begin(), c.backupOptions.end());
    ASSERT_EQ(f.Backup(backupOptions), "");
    ASSERT_EQ(f.Add(1, kRebuildMode), "");
    if (!c.journalFirst) {
      ASSERT_EQ(mkdir(f.dir.file("journal").c_str(), 0700), 0);
    }
    ASSERT_EQ(f.Add(2, kRebuildMode), "");
    const std::vector<std::string> backups = f.Files("Backup"), journal = f.Files("journal");
    ASSERT_EQ(backups.size(), 1u);
    ASSERT_FALSE(journal.empty());
    const std::string newest = ReadWholeFile(f.dir.file("journal/" + journal.back()));

    ASSERT_EQ(std::remove(f.dir.file("TARNO.QDB").c_str()), 0);
    const std::string failed = f.Run("CountInvoices", {"out.log"}, {"--new-autoupdate-with-journal"});
    EXPECT_NE(failed.find("The database could not be rebuilt"), std::string::npos) << failed;
    EXPECT_NE(failed.find(c.why), std::string::npos) << failed;
    EXPECT_FALSE(Exists(f.dir.file("TARNO.QDB")));
    EXPECT_TRUE(Exists(f.dir.file("TARNO.QDB.rebuild-failed")));
    EXPECT_EQ(f.Files("Backup"), backups);
    EXPECT_EQ(f.Files("journal"), journal);
    EXPECT_EQ(ReadWholeFile(f.dir.file("journal/" + journal.back())), newest);
  }
}

}  // namespace
