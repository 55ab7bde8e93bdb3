// Damaged and stray journals through the tarno binary. The journals are
// made as a user makes them: start journaling, runs of the program that
// each store a record from a script, a new journal file, more runs. Each
// case then damages, removes or replaces files; a journal that cannot be
// trusted is refused with the file (and the offset, where one applies)
// named, and nothing is written: the journal files and the database keep
// their bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "testnumbered.h"
#include "engine/d4format.h"
#include "engine/d4journal.h"
#include "testenv.h"

namespace {

const char kDb[] = "TARNO.QDB";

std::string LogOf(const std::string& dir) { return ReadWholeFile(dir + "/tarno.log"); }

void Put(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// One entry of a journal file: where it starts and its type.
struct JcliEntry {
  size_t at;
  int type;
};
std::vector<JcliEntry> Entries(const std::string& file) {
  std::vector<JcliEntry> out;
  for (size_t p = kJnlFileHeaderBytes; p + 6 <= file.size();) {
    uint32_t len = D4Get32(reinterpret_cast<const uint8_t*>(file.data() + p));
    if (len == 0 || p + len > file.size()) break;
    out.push_back({p, int(D4Get16(reinterpret_cast<const uint8_t*>(file.data() + p + 4)))});
    p += len;
  }
  return out;
}
std::vector<size_t> Commits(const std::string& file) {
  std::vector<size_t> out;
  for (const JcliEntry& e : Entries(file))
    if (e.type == kJCommit) out.push_back(e.at);
  return out;
}

// The register the runs store into, and the routine that stores one
// record: written into every folder whose database holds its records.
// With gone, a second register GoneVc and its routine GoneStore too.
void WriteDictionary(const std::string& dir, bool gone = false) {
  Put(dir + "/qslcust/datadef.qsl",
      std::string(gone ? "RecordBegin(\"GoneVc\", \"-\", \"gonevc\");\n"
                         "RecordField(\"Code\", 1, 20, \"\");\n"
                         "MainKeyBegin(\"Code\", 0);\n"
                         "KeySegment(\"Code\");\n"
                         "EndRecord;\n"
                       : "") +
          "RecordBegin(\"JcVc\", \"-\", \"jcvc\");\n"
          "RecordField(\"Code\", 1, 20, \"\");\n"
          "MainKeyBegin(\"Code\", 0);\n"
          "KeySegment(\"Code\");\n"
          "EndRecord;\n"
          "SOURCEFILE(\"qsl\", 0);\n");
  if (gone)
    Put(dir + "/qsl/gstore.qsl",
        "GLOBAL UPDATING PROCEDURE GoneStore(STRING code) BEGIN\n"
        "  RECORD GoneVc r;\n"
        "  RECORDNEW(r);\n"
        "  r.Code = code;\n"
        "  IF RECORDINSERT(r, false) BEGIN LogText(0, \"stored \" & code); END;\n"
        "END;\n");
  else
    unlink((dir + "/qsl/gstore.qsl").c_str());
  Put(dir + "/qsl/jstore.qsl",
      "GLOBAL UPDATING PROCEDURE JournalStore(STRING code) BEGIN\n"
      "  RECORD JcVc r;\n"
      "  RECORDNEW(r);\n"
      "  r.Code = code;\n"
      "  IF RECORDINSERT(r, false) BEGIN LogText(0, \"stored \" & code); END;\n"
      "END;\n");
  Put(dir + "/qsl/jfind.qsl",
      "GLOBAL PROCEDURE JournalFind(STRING code) BEGIN\n"
      "  RECORD JcVc r;\n"
      "  r.Code = code;\n"
      "  IF READFIRSTMAIN(r, 1, true) BEGIN LogText(0, \"found \" & r.Code); END;\n"
      "END;\n");
}

// The journals of a user's runs, made once: snapshot A holds one journal
// file, snapshot B two (after --new-journal-file), each with the database
// as it was then.
struct Made {
  std::string dbA, j1A;
  std::string dbB, j1B, j2B;
};

class JournalCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    made_ = new Made();
    TempFolder dir;
    WriteDictionary(dir.path());
    int stored = 0;
    // Each run stores one record through a script, so each commits.
    auto run = [&](std::vector<std::string> args) {
      // The start-up line of the run before must not count as this one's.
      unlink(dir.file("tarno.log").c_str());
      const std::string code = "J" + std::to_string(++stored);
      args.insert(args.begin(), {"--workdir", dir.path(), "--autoqsl", "JournalStore", "--qslparameters", "1", code});
      RunResult r = RunTarno(dir.path(), args);
      ASSERT_FALSE(r.timedOut);
      ASSERT_EQ(r.status, 0) << r.err << LogOf(dir.path());
      ASSERT_NE(LogOf(dir.path()).find("stored " + code), std::string::npos) << LogOf(dir.path());
    };
    run({"--start-journaling"});
    run({});
    run({});
    made_->dbA = ReadWholeFile(dir.file(kDb));
    made_->j1A = ReadWholeFile(dir.file("journal/J0000001.QJN"));
    run({"--new-journal-file"});
    run({});
    run({});
    run({});
    made_->dbB = ReadWholeFile(dir.file(kDb));
    made_->j1B = ReadWholeFile(dir.file("journal/J0000001.QJN"));
    made_->j2B = ReadWholeFile(dir.file("journal/J0000002.QJN"));
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }
  static Made* made_;
};
Made* JournalCli::made_ = nullptr;

// A journal folder's files by name; a missing name is absent, kFifo a
// named pipe.
const std::string kFifo = "\x01fifo";
using Files = std::map<std::string, std::string>;

struct Case {
  const char* name;
  std::function<void(const Made&, std::string& db, Files& files)> make;
  std::vector<std::string> args;   // besides --workdir
  std::vector<std::string> refusal;  // texts the log must hold
  bool dumpRefused = false;        // --dump-journal fails on it too
};

TEST_F(JournalCli, UntrustworthyJournalsAreRefusedByNameWithNothingWritten) {
  ASSERT_FALSE(made_->j2B.empty());
  const Made& m = *made_;
  std::vector<size_t> c2 = Commits(m.j2B);
  // The cases need runs that commit: each run stores a record.
  ASSERT_GE(c2.size(), 3u) << "the runs made " << c2.size() << " commits in the newest file";
  size_t secondLast = c2[c2.size() - 2];
  std::vector<JcliEntry> e1 = Entries(m.j1B);
  ASSERT_EQ(e1.back().type, kJSwitchFile);
  size_t switchAt = e1.back().at;
  auto off = [](size_t at) { return "at offset " + std::to_string(at); };

  std::vector<Case> cases = {
      {"a byte of the second-to-last commit changed, the database in step",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbB;
         f = {{"J0000001.QJN", m.j1B}, {"J0000002.QJN", m.j2B}};
         f["J0000002.QJN"][secondLast + 22] ^= 0x01;
       },
       {},
       {"J0000002.QJN " + off(secondLast), "followed by a verified commit"}},
      {"the checksum of the second-to-last commit changed, an older database replayed",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbA;
         f = {{"J0000001.QJN", m.j1B}, {"J0000002.QJN", m.j2B}};
         f["J0000002.QJN"][secondLast + kJnlCommitBytes - 1] ^= 0x40;
       },
       {"--autoapply-journal"},
       {"J0000002.QJN " + off(secondLast), "followed by a verified commit"}},
      {"an empty switch target, an older database",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbA;
         f = {{"J0000001.QJN", m.j1B}, {"J0000002.QJN", ""}};
       },
       {"--autoapply-journal"},
       {"J0000002.QJN named by the switch entry of J0000001.QJN " + off(switchAt) + " is empty"}},
      {"a switch target shorter than its header",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbB;
         f = {{"J0000001.QJN", m.j1B}, {"J0000002.QJN", m.j2B.substr(0, 3)}};
       },
       {},
       {"J0000002.QJN named by the switch entry", "shorter than its header"}},
      {"a switch target with its header only while the database moved on",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbB;
         f = {{"J0000001.QJN", m.j1B}, {"J0000002.QJN", m.j2B.substr(0, kJnlFileHeaderBytes)}};
       },
       {},
       {"journal file J0000002.QJN holds no commit, but the database is at sequence", "J0000001.QJN at offset"}},
      {"a first file ending at an entry boundary before a second file, replayed",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbA;
         f = {{"J0000001.QJN", m.j1B.substr(0, switchAt)}, {"J0000002.QJN", m.j2B}};
       },
       {"--autoapply-journal"},
       {"journal file J0000002.QJN is not named by a switch entry of J0000001.QJN", off(switchAt)},
       true},
      {"a torn tail behind a database that is ahead",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbB;
         f = {{"J0000001.QJN", m.j1B}, {"J0000002.QJN", m.j2B.substr(0, c2.back() + 20)}};
       },
       {},
       {"is before the database sequence", "J0000002.QJN " + off(secondLast)}},
      {"a second file no switch entry names",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbB;
         f = {{"J0000001.QJN", m.j1A}, {"J0000002.QJN", m.j2B}};
       },
       {},
       {"journal file J0000002.QJN is not named by a switch entry of J0000001.QJN"},
       true},
      {"a run of commits repeated",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbA;
         f = {{"J0000001.QJN", m.j1A + m.j1A.substr(kJnlFileHeaderBytes)}};
       },
       {},
       {"J0000001.QJN " + off(m.j1A.size() - kJnlFileHeaderBytes + Commits(m.j1A)[0]), "does not follow"},
       true},
      // The older database claims record numbers the journal's inserts
      // already use: no switch lets the replay pass those inserts over.
      {"an older database whose numbers run ahead of the inserts, replayed and forced",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbA;
         D4Put32(db.data() + kHeaderFileOffset + kHdrSegCounter, 100000);
         f = {{"J0000001.QJN", m.j1B}, {"J0000002.QJN", m.j2B}};
       },
       {"--apply-journal", "--force-journal"},
       {"does not follow the database (mismatch)", "replay refused, nothing applied"}},
      {"a named pipe as the newest file",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbB;
         f = {{"J0000001.QJN", m.j1B}, {"J0000002.QJN", kFifo}};
       },
       {},
       {"not a regular file J0000002.QJN"},
       true},
      {"a named pipe as an older file",
       [&](const Made& m, std::string& db, Files& f) {
         db = m.dbB;
         f = {{"J0000001.QJN", kFifo}, {"J0000002.QJN", m.j2B}};
       },
       {},
       {"not a regular file J0000001.QJN"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteDictionary(dir.path());
    std::string db;
    Files files;
    c.make(m, db, files);
    Put(dir.file(kDb), db);
    std::filesystem::create_directories(dir.file("journal"));
    for (const auto& [name, bytes] : files) {
      std::string path = dir.file("journal/" + name);
      if (bytes == kFifo) ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      else Put(path, bytes);
    }
    std::vector<std::string> args = {"--workdir", dir.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = RunTarno(dir.path(), args);
    EXPECT_FALSE(run.timedOut);
    std::string log = LogOf(dir.path());
    EXPECT_EQ(log.find("JOURNAL: *** opened ***"), std::string::npos) << log;
    for (const std::string& text : c.refusal) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    EXPECT_TRUE(ReadWholeFile(dir.file(kDb)) == db) << "the database changed";
    for (const auto& [name, bytes] : files) {
      if (bytes == kFifo) continue;
      EXPECT_TRUE(ReadWholeFile(dir.file("journal/" + name)) == bytes) << name << " changed";
    }
    EXPECT_EQ(std::filesystem::directory_iterator(dir.file("journal")) == std::filesystem::directory_iterator(),
              files.empty());
    if (c.dumpRefused) {
      RunResult dump = RunTarno(dir.path(), {"--workdir", dir.path(), "--dump-journal"});
      EXPECT_FALSE(dump.timedOut);
      EXPECT_NE(dump.status, 0) << "the dump accepted it";
    }
  }
}

// The same journal, undamaged, opens and goes on: the cases above fail for
// the damage alone.
TEST_F(JournalCli, TheUndamagedJournalOpensAndReplays) {
  const Made& m = *made_;
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older database replayed" : "database in step");
    TempFolder dir;
    WriteDictionary(dir.path());
    Put(dir.file(kDb), older ? m.dbA : m.dbB);
    Put(dir.file("journal/J0000001.QJN"), m.j1B);
    Put(dir.file("journal/J0000002.QJN"), m.j2B);
    std::vector<std::string> args;
    if (older) args.push_back("--autoapply-journal");
    RunResult run = RunTarnoUntilStarted(dir.path(), args);
    std::string log = LogOf(dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    if (older) {
      EXPECT_NE(log.find("JOURNAL: finished applying"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("JOURNAL: *** opened ***"), std::string::npos) << log;
    EXPECT_EQ(log.find("truncating"), std::string::npos) << log;
    RunResult dump = RunTarno(dir.path(), {"--workdir", dir.path(), "--dump-journal"});
    EXPECT_EQ(dump.status, 0);
    // The records the later runs stored are in the database, replayed or
    // not.
    for (int i = 1; i <= 7; i++) {
      const std::string code = NumberedText("J", i);
      unlink(dir.file("tarno.log").c_str());
      RunResult find =
          RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "JournalFind", "--qslparameters", "1", code});
      EXPECT_EQ(find.status, 0) << find.err;
      EXPECT_NE(LogOf(dir.path()).find("found " + code), std::string::npos) << code << "\n" << LogOf(dir.path());
    }
  }
}

// Runs routine with code in dir (options besides): "" when it ran and
// logged what it was to log (stored or found), else the log.
std::string RunRoutine(const std::string& dir, const std::string& routine, const std::string& code,
                       const std::vector<std::string>& options, const std::string& logs) {
  unlink((dir + "/tarno.log").c_str());
  std::vector<std::string> args = {"--workdir", dir, "--autoqsl", routine, "--qslparameters", "1", code};
  args.insert(args.end(), options.begin(), options.end());
  RunResult r = RunTarno(dir, args);
  const std::string log = LogOf(dir);
  if (r.timedOut || r.status != 0 || log.find(logs + " " + code) == std::string::npos)
    return routine + " " + code + ": status " + std::to_string(r.status) + "\n" + r.err + log;
  return "";
}
std::string Store(const std::string& dir, const std::string& code, const std::vector<std::string>& options = {}) {
  return RunRoutine(dir, "JournalStore", code, options, "stored");
}
bool Found(const std::string& dir, const std::string& code) {
  return RunRoutine(dir, "JournalFind", code, {}, "found").empty();
}

// A database behind its journal, opened with --force-journal besides a
// replay switch: --force-journal wins over --autoapply-journal, so the
// database takes the journal's sequence and nothing is applied; the
// replays asked for besides (--apply-journal, and the delayed flushes'
// whose database lags its journal by design) still apply.
TEST_F(JournalCli, ForceJournalWinsOverAutoapplyButNotOverAnAskedReplay) {
  const Made& m = *made_;
  struct ForceCase {
    std::vector<std::string> args;
    bool applied;
  } cases[] = {
      {{"--autoapply-journal", "--force-journal"}, false},
      {{"--force-journal", "--autoapply-journal"}, false},
      {{"--apply-journal", "--force-journal"}, true},
      {{"--delay-db-flush", "--force-journal"}, true},
  };
  for (const ForceCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempFolder dir;
    WriteDictionary(dir.path());
    Put(dir.file(kDb), m.dbA);
    Put(dir.file("journal/J0000001.QJN"), m.j1B);
    Put(dir.file("journal/J0000002.QJN"), m.j2B);
    const std::vector<size_t> c2 = Commits(m.j2B);
    const uint64_t last = D4Get64(m.j2B.data() + c2.back() + 6);
    RunResult run = RunTarnoUntilStarted(dir.path(), c.args);
    std::string log = LogOf(dir.path());
    EXPECT_EQ(run.status, 0) << run.err << log;
    EXPECT_NE(log.find("JOURNAL: *** opened ***"), std::string::npos) << log;
    EXPECT_EQ(log.find("JOURNAL: finished applying") != std::string::npos, c.applied) << log;
    const std::string forced = "JOURNAL: --force-journal: the database takes the journal's sequence " +
                               std::to_string(last) + ", the entries after ";
    EXPECT_EQ(log.find(forced) != std::string::npos, !c.applied) << log;
    // The runs after snapshot A stored J4 to J7.
    for (int i : {3, 4, 7}) EXPECT_EQ(Found(dir.path(), NumberedText("J", i)), i <= 3 || c.applied) << i;
  }
}

// A journal holding entries of a register the application's definition no
// longer has: the replay applies the rest, and its end line counts what it
// left out, by register.
TEST(JournalCliReplay, EntriesOfARegisterNoLongerDefinedAreLeftOutAndCounted) {
  TempFolder dir;
  WriteDictionary(dir.path(), true);
  ASSERT_EQ(Store(dir.path(), "J1", {"--start-journaling"}), "");
  const std::string before = ReadWholeFile(dir.file(kDb));
  ASSERT_EQ(RunRoutine(dir.path(), "GoneStore", "G1", {}, "stored"), "");
  ASSERT_EQ(Store(dir.path(), "J2"), "");
  ASSERT_EQ(RunRoutine(dir.path(), "GoneStore", "G2", {}, "stored"), "");
  ASSERT_EQ(Store(dir.path(), "J3"), "");

  // The database as it was before, the register gone from the definition.
  Put(dir.file(kDb), before);
  WriteDictionary(dir.path(), false);
  unlink(dir.file("tarno.log").c_str());
  RunResult run = RunTarnoUntilStarted(dir.path(), {"--autoapply-journal"});
  const std::string log = LogOf(dir.path());
  EXPECT_EQ(run.status, 0) << run.err << log;
  EXPECT_NE(log.find("JOURNAL: not applied: insert entry of register \"GoneVc\", not known to this system"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("entries not applied, not known to this system: register \"GoneVc\" (2)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("JOURNAL: finished applying"), std::string::npos) << log;
  EXPECT_NE(log.find("JOURNAL: *** opened ***"), std::string::npos) << log;
  for (const char* code : {"J1", "J2", "J3"}) EXPECT_TRUE(Found(dir.path(), code)) << code;
}

// A database rebuilt from its newest text backup and the journal goes on
// journaling: what is stored after the rebuild comes back from the next
// backup and the journal when the file is lost again.
TEST(JournalCliReplay, ARebuiltDatabaseGoesOnJournaling) {
  const std::vector<std::string> server = {"--new-autoupdate-with-journal", "--force-journal"};
  TempFolder dir;
  WriteDictionary(dir.path());
  ASSERT_EQ(mkdir(dir.file("journal").c_str(), 0700), 0);
  auto backup = [&]() {
    std::vector<std::string> args = {"--workdir", dir.path(), "--backup", "--timed-backup-dir=Backup/"};
    args.insert(args.end(), server.begin(), server.end());
    RunResult r = RunTarno(dir.path(), args);
    return r.status == 0 ? std::string() : "--backup: " + r.err + LogOf(dir.path());
  };
  ASSERT_EQ(Store(dir.path(), "J1", server), "");
  ASSERT_EQ(backup(), "");
  ASSERT_EQ(Store(dir.path(), "J2", server), "");

  ASSERT_EQ(unlink(dir.file(kDb).c_str()), 0);
  ASSERT_EQ(Store(dir.path(), "J3", server), "");
  std::string log = LogOf(dir.path());
  EXPECT_NE(log.find("*** autorecreating database from backup & journal ***"), std::string::npos) << log;
  EXPECT_NE(log.find("JOURNAL: the rebuilt database is journaled in a fresh journal from sequence"),
            std::string::npos)
      << log;
  const std::string db = ReadWholeFile(dir.file(kDb));
  ASSERT_GT(db.size(), size_t(kHeaderFileOffset + kHdrJournaling));
  EXPECT_EQ(db[kHeaderFileOffset + kHdrJournaling], 1) << "journaling is off after the rebuild";
  EXPECT_FALSE(ReadWholeFile(dir.file("journal/J0000001.QJN")).empty());

  // Lost again after a backup and a record stored after it: all three
  // come back.
  ASSERT_EQ(backup(), "");
  ASSERT_EQ(Store(dir.path(), "J4", server), "");
  ASSERT_EQ(unlink(dir.file(kDb).c_str()), 0);
  ASSERT_EQ(RunRoutine(dir.path(), "JournalFind", "J4", {"--new-autoupdate-with-journal"}, "found"), "");
  for (const char* code : {"J1", "J2", "J3"}) EXPECT_TRUE(Found(dir.path(), code)) << code;
}

// A rebuild that finds no text backup to apply the journal to (none at
// all, or the newest one empty) starts the new database with its
// defaults and keeps the journal aside whole: the next start is not
// refused for a journal beside a database it does not belong to, and a
// second such rebuild keeps the first journal set aside too.
TEST(JournalCliReplay, ARebuildWithoutABackupToApplyTheJournalToKeepsTheJournalAside) {
  const std::vector<std::string> server = {"--new-autoupdate-with-journal", "--force-journal"};
  struct Gap {
    const char* name;
    bool emptyBackup;
  };
  for (const Gap& gap : {Gap{"no backup", false}, Gap{"an empty backup", true}}) {
    SCOPED_TRACE(gap.name);
    TempFolder dir;
    WriteDictionary(dir.path());
    ASSERT_EQ(mkdir(dir.file("journal").c_str(), 0700), 0);
    ASSERT_EQ(Store(dir.path(), "J1", server), "");
    ASSERT_EQ(Store(dir.path(), "J2", server), "");
    const std::string journal = ReadWholeFile(dir.file("journal/J0000001.QJN"));
    ASSERT_FALSE(journal.empty());
    if (gap.emptyBackup) Put(dir.file("Backup/TB240101.TXT"), "");

    ASSERT_EQ(unlink(dir.file(kDb).c_str()), 0);
    ASSERT_EQ(Store(dir.path(), "J3", server), "");
    std::string log = LogOf(dir.path());
    EXPECT_NE(log.find("*** autorecreating database from backup & journal ***"), std::string::npos) << log;
    if (gap.emptyBackup) {
      EXPECT_NE(log.find("*** zero size backup, using fallback to extract server to connect to ***"),
                std::string::npos)
          << log;
    }
    EXPECT_NE(log.find("the journal is not applied because"), std::string::npos) << log;
    EXPECT_EQ(ReadWholeFile(dir.file("journal.unapplied/J0000001.QJN")), journal);
    EXPECT_FALSE(std::filesystem::exists(dir.file("journal")));
    const std::string db = ReadWholeFile(dir.file(kDb));
    ASSERT_GT(db.size(), size_t(kHeaderFileOffset + kHdrJournaling));
    EXPECT_EQ(db[kHeaderFileOffset + kHdrJournaling], 0) << "journaling is on without a journal";

    // The next start opens the new database; what it stored is there.
    ASSERT_EQ(RunRoutine(dir.path(), "JournalFind", "J3", {"--new-autoupdate-with-journal"}, "found"), "");
    EXPECT_FALSE(Found(dir.path(), "J1"));

    // Lost once more with a journal of its own: that one is kept beside
    // the first.
    ASSERT_EQ(mkdir(dir.file("journal").c_str(), 0700), 0);
    ASSERT_EQ(Store(dir.path(), "J4", server), "");
    ASSERT_EQ(unlink(dir.file(kDb).c_str()), 0);
    ASSERT_EQ(Store(dir.path(), "J5", server), "");
    EXPECT_EQ(ReadWholeFile(dir.file("journal.unapplied/J0000001.QJN")), journal);
    EXPECT_FALSE(ReadWholeFile(dir.file("journal.unapplied2/J0000001.QJN")).empty());
  }
}

}  // namespace
