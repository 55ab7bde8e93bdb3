// The reset to a text backup, through the tarno binary: the backup's
// records are in the database afterwards, and nothing from before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testnumbered.h"
#include "testenv.h"

namespace tbimport_reset_test {

namespace fs = std::filesystem;

void Put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// One run of a routine with one parameter; the log of this run only.
std::string RunRoutine(const TempFolder& dir, const std::string& routine, const std::string& param) {
  fs::remove(dir.file("tarno.log"));
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", routine, "--qslparameters", "1", param});
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err << log;
  return log;
}

// A register with its export tag, routines that store and find a code,
// and the two resets.
void WriteSources(const TempFolder& dir) {
  Put(dir.file("qslcust/datadef.qsl"),
      "RecordBegin(\"RsVc\", \"-\", \"rsvc\");\n"
      "RecordField(\"Code\", 1, 20, \"\");\n"
      "RecordField(\"Note\", 1, 20, \"\");\n"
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
      "  IF READFIRSTMAIN(r, 1, true) BEGIN LogText(0, \"found \" & r.Code & \" \" & r.Note); END;\n"
      "  IF READFIRSTMAIN(r, 1, true)==false BEGIN LogText(0, \"missing \" & code); END;\n"
      "END;\n"
      "GLOBAL UPDATING PROCEDURE RsResetTB(STRING code) BEGIN\n"
      "  RESETDATABASETOTBANDEXITFROMQSL(\"backup.txt\", false);\n"
      "  RsFind(code);\n"
      "  RsFind(\"J1\");\n"
      "END;\n"
      "GLOBAL UPDATING PROCEDURE RsReset(STRING code) BEGIN\n"
      "  RESETDATABASE;\n"
      "  RsFind(code);\n"
      "  RsFind(\"J1\");\n"
      "END;\n");
}

TEST(ResetToTextBackup, TheBackupsRecordsAreThereAfterTheReset) {
  TempFolder dir;
  WriteSources(dir);
  ASSERT_TRUE(Has(RunRoutine(dir, "RsStore", "J1"), "stored J1"));
  // A backup in the database backup's form, with a register this
  // database does not have. It has no company line: a one-shot script run
  // works on no company of the list, and the records go where it works.
  // It holds enough records that the import commits on its way.
  std::string records = "K1\tfirst\t\rK2\tsecond\t\r";
  for (int i = 3; i <= 2500; i++) records += NumberedText("K", i) + "\t\r";
  Put(dir.file("backup.txt"),
      "en=0\t\rtb\t\r\r\rformat\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\rtbseqnr\t7\t\r\rcommentstring\t\r\t\r\r"
      "rsvc\t\r" + records + "\r\rGoneVc\t\rX\t\r\r\r");

  const std::string log = RunRoutine(dir, "RsResetTB", "K1");
  EXPECT_TRUE(Has(log, "*** resetting the database to textbackup contents ***")) << log;
  EXPECT_TRUE(Has(log, "found K1 first")) << log;
  EXPECT_TRUE(Has(log, "missing J1")) << log;
  EXPECT_TRUE(Has(log, "failed to find typ GoneVc")) << log;
  EXPECT_TRUE(Has(log, "imported backup.txt: 2500 records, 1 unknown tags")) << log;
  // Holds neither lost nor left over.
  EXPECT_FALSE(Has(log, "D4DiskFlush < 0")) << log;
  EXPECT_FALSE(Has(log, "holdCnt>0")) << log;
  EXPECT_TRUE(Has(RunRoutine(dir, "RsFind", "K2"), "found K2 second"));
  EXPECT_TRUE(Has(RunRoutine(dir, "RsFind", "K2500"), "found K2500"));
}

// The database defaults are imported into the new, empty database.
TEST(ResetToTextBackup, TheDatabaseDefaultsAreImportedAtAReset) {
  TempFolder dir;
  WriteSources(dir);
  ASSERT_TRUE(Has(RunRoutine(dir, "RsStore", "J1"), "stored J1"));
  Put(dir.file("DBDEF.TXT"), "rsvc\t\rD1\tdefault\t\r\r\r");
  const std::string log = RunRoutine(dir, "RsReset", "D1");
  EXPECT_TRUE(Has(log, "found D1 default")) << log;
  EXPECT_TRUE(Has(log, "missing J1")) << log;
}

}  // namespace tbimport_reset_test
