// Resetting the database from a script, through the tarno binary: the
// reset to an empty database moves the journal aside and the routine goes
// on in the new file; the reset to a text backup keeps the old file as
// ".BAK", and stops with nothing changed when that copy cannot be made.
// The sample folder's choice of files is tested directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "records/m4reopen.h"
#include "records/m4settext.h"
#include "startup/m4scriptflags.h"
#include "startup/m4vatlaw.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

void Put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReopenLogOf(const TempFolder& dir) { return ReadWholeFile(dir.file("tarno.log")); }

// A register, a routine that stores a code, one that reports which codes
// are found, and the routines that reset.
void WriteSources(const TempFolder& dir) {
  Put(dir.file("qslcust/datadef.qsl"),
      "RecordBegin(\"RsVc\", \"-\", \"rsvc\");\n"
      "RecordField(\"Code\", 1, 20, \"\");\n"
      "MainKeyBegin(\"Code\", 0);\n"
      "KeySegment(\"Code\");\n"
      "EndRecord;\n"
      "SOURCEFILE(\"qsl\", 0);\n");
  Put(dir.file("qsl/reset.qsl"),
      "GLOBAL UPDATING PROCEDURE RsStore(STRING code) BEGIN\n"
      "  RECORD RsVc r;\n"
      "  RECORDNEW(r);\n"
      "  r.Code = code;\n"
      "  IF RECORDINSERT(r, false) BEGIN LogText(0, \"stored \" & code); END;\n"
      "END;\n"
      "GLOBAL PROCEDURE RsFind(STRING code) BEGIN\n"
      "  RECORD RsVc r;\n"
      "  r.Code = code;\n"
      "  IF READFIRSTMAIN(r, 1, true) BEGIN LogText(0, \"found \" & r.Code); END;\n"
      "  IF READFIRSTMAIN(r, 1, true)==false BEGIN LogText(0, \"missing \" & code); END;\n"
      "END;\n"
      "GLOBAL UPDATING PROCEDURE RsReset(STRING code) BEGIN\n"
      "  RsStore(\"before\");\n"
      "  RESETDATABASE;\n"
      "  LogText(0, \"after the reset\");\n"
      "  RsFind(\"J1\");\n"
      "  RsStore(code);\n"
      "END;\n"
      "GLOBAL UPDATING PROCEDURE RsResetTB(STRING code) BEGIN\n"
      "  RESETDATABASETOTBANDEXITFROMQSL(\"backup.txt\", false);\n"
      "  LogText(0, \"after the backup reset\");\n"
      "  RsFind(\"J1\");\n"
      "  RsStore(code);\n"
      "END;\n"
      "GLOBAL UPDATING PROCEDURE RsHeldTB(STRING code) BEGIN\n"
      "  DBHOLD; DBHOLD; DBHOLD;\n"
      "  RESETDATABASETOTBANDEXITFROMQSL(\"backup.txt\", false);\n"
      "  RsStore(code);\n"
      "  DBFLUSH; DBFLUSH; DBFLUSH;\n"
      "  LogText(0, \"three released\");\n"
      "END;\n");
}

// Holds neither lost nor left over: no flush below zero, no close with a
// hold still taken.
void ExpectHoldsBalanced(const std::string& log) {
  EXPECT_EQ(log.find("D4DiskFlush < 0"), std::string::npos) << log;
  EXPECT_EQ(log.find("holdCnt>0"), std::string::npos) << log;
}

// One run of a routine with one parameter; the log of this run only.
std::string RunRoutine(const TempFolder& dir, const std::string& routine, const std::string& param,
                std::vector<std::string> extra = {}) {
  fs::remove(dir.file("tarno.log"));
  std::vector<std::string> args = {"--workdir", dir.path(), "--autoqsl", routine, "--qslparameters", "1", param};
  args.insert(args.end(), extra.begin(), extra.end());
  RunResult r = RunTarno(dir.path(), args);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err << ReopenLogOf(dir);
  return ReopenLogOf(dir);
}

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

TEST(ResetDatabase, ScriptResetMovesTheJournalAsideAndGoesOnInANewFile) {
  TempFolder dir;
  WriteSources(dir);
  ASSERT_TRUE(Has(RunRoutine(dir, "RsStore", "J1", {"--start-journaling"}), "stored J1"));
  ASSERT_TRUE(fs::is_directory(dir.file("journal")));
  Put(dir.file("journal.old/stale"), "an older journal");

  const std::string log = RunRoutine(dir, "RsReset", "N1");
  EXPECT_TRUE(Has(log, "stored before")) << log;
  EXPECT_TRUE(Has(log, "after the reset")) << log;
  EXPECT_TRUE(Has(log, "missing J1")) << log;
  EXPECT_TRUE(Has(log, "stored N1")) << log;
  ExpectHoldsBalanced(log);
  // The journal went aside whole; the older one aside is gone.
  EXPECT_FALSE(fs::exists(dir.file("journal")));
  EXPECT_TRUE(fs::is_directory(dir.file("journal.old")));
  EXPECT_FALSE(fs::exists(dir.file("journal.old/stale")));

  // The next run sees the new file only: what the routine stored after
  // the reset, nothing from before it.
  for (const char* code : {"N1", "J1", "before"}) {
    const std::string found = RunRoutine(dir, "RsFind", code);
    EXPECT_EQ(Has(found, std::string("found ") + code), std::string(code) == "N1") << code << found;
  }
}

TEST(ResetDatabase, ResetToTextBackupKeepsTheOldFileAndGoesOn) {
  TempFolder dir;
  WriteSources(dir);
  ASSERT_TRUE(Has(RunRoutine(dir, "RsStore", "J1"), "stored J1"));
  Put(dir.file("backup.txt"), "");
  const std::string before = ReadWholeFile(dir.file("TARNO.QDB"));

  const std::string log = RunRoutine(dir, "RsResetTB", "N2");
  EXPECT_TRUE(Has(log, "*** resetting the database to textbackup contents ***")) << log;
  EXPECT_TRUE(Has(log, "after the backup reset")) << log;
  EXPECT_TRUE(Has(log, "missing J1")) << log;
  EXPECT_TRUE(Has(log, "stored N2")) << log;
  EXPECT_EQ(ReadWholeFile(dir.file("TARNO.QDB.BAK")), before);
  EXPECT_TRUE(Has(RunRoutine(dir, "RsFind", "N2"), "found N2"));
  ExpectHoldsBalanced(log);
}

TEST(ResetDatabase, TheCallersThreeHoldsAreTakenAgainAfterTheReopen) {
  TempFolder dir;
  WriteSources(dir);
  ASSERT_TRUE(Has(RunRoutine(dir, "RsStore", "J1"), "stored J1"));
  Put(dir.file("backup.txt"), "");
  const std::string log = RunRoutine(dir, "RsHeldTB", "H1");
  EXPECT_TRUE(Has(log, "three released")) << log;
  ExpectHoldsBalanced(log);
  EXPECT_TRUE(Has(RunRoutine(dir, "RsFind", "H1"), "found H1"));
}

TEST(ResetDatabase, ResetToTextBackupWhoseCopyFailsChangesNothing) {
  TempFolder dir;
  WriteSources(dir);
  ASSERT_TRUE(Has(RunRoutine(dir, "RsStore", "J1"), "stored J1"));
  // A folder where the copy must go: the copy cannot be made.
  Put(dir.file("TARNO.QDB.BAK/keep"), "x");

  const std::string log = RunRoutine(dir, "RsResetTB", "N3");
  EXPECT_TRUE(Has(log, "reset to text backup stopped")) << log;
  // The routine went on in the old database.
  EXPECT_TRUE(Has(log, "found J1")) << log;
  EXPECT_TRUE(Has(log, "stored N3")) << log;
  EXPECT_TRUE(Has(RunRoutine(dir, "RsFind", "J1"), "found J1"));
  EXPECT_EQ(ReadWholeFile(dir.file("TARNO.QDB.BAK/keep")), "x");
}

TEST(ResetDatabase, SampleFilesAreTheCountrysRegularFilesInAnyCase) {
  TempFolder dir;
  Put(dir.file("Sample/EST demo.txt"), "a");
  Put(dir.file("Sample/est small.txt"), "b");
  Put(dir.file("Sample/LAT other.txt"), "c");
  Put(dir.file("Sample/ESTdir/inside.txt"), "d");
  Put(dir.file("Sample/.DS_Store"), "e");
  EXPECT_EQ(SampleFilesFor(dir.file("Sample"), "EST"), (std::vector<std::string>{"EST demo.txt", "est small.txt"}));
  EXPECT_EQ(SampleFilesFor(dir.file("Sample"), "lat"), (std::vector<std::string>{"LAT other.txt"}));
  EXPECT_TRUE(SampleFilesFor(dir.file("Sample"), "FIN").empty());
  EXPECT_TRUE(SampleFilesFor(dir.file("NoSuchFolder"), "EST").empty());
}

// Without a company block the product's own VAT law names the country of
// the sample files.
TEST(ResetDatabase, TheProductsVATLawNamesTheSampleCountry) {
  M4SetSetText(kVATLawCodeSet, 7, "EST");
  SetProductVATLaw(7);
  EXPECT_EQ(SampleCountryCode(), "EST");
  SetProductVATLaw(0);
  M4SetSetText(kVATLawCodeSet, 7, nullptr);
}

}  // namespace
