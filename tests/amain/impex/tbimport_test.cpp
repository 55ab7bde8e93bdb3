// Text backups written by the database backup from a real database and
// read back by the import driver into a fresh one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "accounting/a4dbtextbackup.h"
#include "amain/records/dbfixture.h"
#include "base/m4codepage.h"
#include "base/m4thread.h"
#include "impex/i4codepage.h"
#include "impex/i4escape.h"
#include "impex/i4import.h"
#include "impex/i4runs.h"
#include "impex/i4scramble.h"
#include "impex/i4tbimport.h"
#include "impex/i4textout.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "chartest.h"
#include "testenv.h"
#include "users/u4pwhash.h"

namespace tbimport_test {

using dbfixture::Rec;

// Orders in companies 1 and 2 (both served here) and a second register
// in company 1.
class TbImport : public dbfixture::DbTest {
 protected:
  FileDesc2* sister = nullptr;

  void DeclareTestRegisters() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 10}, {RecordField, "Name", M4Str, 40},
             {RecordField, "OldPassWord", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {RecordField, "AccessGroup", M4Str, 10}, {RecordField, "LastOrdNr", M4Long},
             {RecordField, "TerminatedFlag", M4Int}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    SetCompanyProgMode(2, 0);
    sister = NameToVc(ggp, "UQSisterVc");
    ASSERT_NE(sister, nullptr);
  }
  void TearDown() override {
    SetCompanyProgMode(2, 3);
    DbTest::TearDown();
  }
  void Insert(FileDesc2* reg, Rec& r) {
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(reg, r.p(), &id, &error, -1)) << error;
  }
  void Fill() {
    for (int company : {1, 2}) {
      SetThreadCompno(company);
      for (int i = 1; i <= 5; i++) {
        Rec r(orv);
        FillOrder(r, i);
        r.set("Name", "Order " + std::to_string(i) + " of company " + std::to_string(company));
        ASSERT_NO_FATAL_FAILURE(Insert(orv, r));
      }
    }
    SetThreadCompno(1);
    for (const char* code : {"A", "B", "C"}) {
      Rec r(sister);
      m4_NewPost(sister, r.p());
      r.set("Code", code);
      r.set("Note", std::string("note ") + code);
      ASSERT_NO_FATAL_FAILURE(Insert(sister, r));
    }
  }
  // The backup's bytes unscrambled, its prologue naming mode 0.
  static std::string Plain(std::string text) {
    if (text.compare(0, 5, "en=2\t") != 0) return text;
    ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
    text[3] = '0';
    return text;
  }
  std::string Backup() {
    const std::string file = tmp.file("backup.txt");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    const int saved = GetThreadExportFile();
    SetThreadExportFile(fd);
    record criteria;
    const bool ok = DoDatabaseTB(criteria);
    SetThreadExportFile(saved);
    close(fd);
    SetThreadCompno(1);
    return ok ? Plain(ReadWholeFile(file)) : std::string();
  }
  // Every record of the two registers in both companies, in the
  // text-backup record form, company by company.
  std::string Contents() {
    std::string all;
    ExpFile* saved = CurrentExpFile();
    ExpFile* mem = NewExpFile(-1);
    SelectExpFile(mem);
    for (int company : {1, 2}) {
      SetThreadCompno(company);
      for (FileDesc2* reg : {orv, sister}) {
        ExpField(std::to_string(company) + reg->cname);
        ExpLineEnd();
        record r(reg);
        int32_t position = -1;
        while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position)) {
          RegisterOut(reg, r.get_dpr());
          ExpLineEnd();
        }
      }
    }
    all = mem->buffer;
    mem->buffer.clear();
    SelectExpFile(nullptr);
    (void)DisposeExpFile(mem);
    SelectExpFile(saved);
    SetThreadCompno(1);
    return all;
  }
  void FreshDatabase() {
    Close();
    SetAllFideToClosed();
    path = tmp.file("FRESH.QDB");
    Create();
    SetThreadCompno(1);
  }
};

TEST_F(TbImport, BackupReadsBackIntoAFreshDatabase) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  const std::string before = Contents();
  ASSERT_NE(before.find("Order 5 of company 2"), std::string::npos);
  const std::string text = Backup();
  ASSERT_NE(text, "");
  ASSERT_NE(text.find("compnr\t2\t\r"), std::string::npos);

  FreshDatabase();
  ASSERT_EQ(Contents().find("Order"), std::string::npos);
  LogCapture log;
  const std::string file = tmp.file("backup.txt");
  hstring name;
  name.copyc(file.c_str());
  // Imported on company 2's thread: the company lines decide, and the
  // thread's company is put back.
  SetThreadCompno(2);
  EXPECT_TRUE(Do2Import("AutIn", name, false, false)) << log.text();
  EXPECT_EQ(GetThreadCompno(), 2);
  EXPECT_EQ(Contents(), before) << log.text();
  EXPECT_EQ(log.count("imported " + file + ": 13 records"), 1) << log.text();
  EXPECT_EQ(log.count("not marked complete"), 0) << log.text();
}

TEST_F(TbImport, DamagedLinesAndUnknownTagsArePassedOverAndLogged) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  std::string text = Backup();
  ASSERT_NE(text, "");
  // An extra value on order 3's line of company 1.
  const size_t company = text.find("compnr\t1\t\r");
  ASSERT_NE(company, std::string::npos);
  const size_t order = text.find("\r3\tC003\t", company);
  ASSERT_NE(order, std::string::npos);
  text.insert(order + 7, "\tspilt");
  // A section of a register this database does not have, between the
  // installation part and company 1: the lines after it are passed over up
  // to the company line.
  text.insert(company, "NoSuchVc\t\r1\tone\t\r2\ttwo\t\r\r\r");

  FreshDatabase();
  LogCapture log;
  ::TextBackupImport outcome;
  ASSERT_TRUE(ImportTextBackup(text.data(), text.size(), "damaged.txt", &outcome));
  EXPECT_EQ(outcome.records, 12);
  EXPECT_EQ(outcome.damaged, 1);
  EXPECT_EQ(outcome.unknownTags, 1);
  EXPECT_EQ(outcome.skippedLines, 2);
  EXPECT_TRUE(outcome.complete);
  EXPECT_EQ(log.count("failed to find typ NoSuchVc during import, position "), 1) << log.text();
  EXPECT_EQ(log.count("damaged record of type ORVc"), 1) << log.text();

  // Order 3 of company 1 is missing, everything else is there.
  const std::string after = Contents();
  EXPECT_EQ(after.find("Order 3 of company 1"), std::string::npos);
  for (const char* name : {"Order 2 of company 1", "Order 4 of company 1", "Order 3 of company 2", "note C"})
    EXPECT_NE(after.find(name), std::string::npos) << name;
}

// A register the database holds no record of is filled without a look-up
// of each record's main key first: the insert still refuses a main key
// the file holds twice (its first record is kept), and a second import
// into the filled registers, which looks the keys up, stores no record
// twice either.
TEST_F(TbImport, AMainKeyHeldTwiceIsStoredOnce) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  std::string text = Backup();
  ASSERT_NE(text, "");
  const size_t company = text.find("compnr\t1\t\r");
  ASSERT_NE(company, std::string::npos);
  const size_t order = text.find("\r2\tC002\t", company);
  ASSERT_NE(order, std::string::npos);
  // The record with the lines after it (its rows), up to the next one.
  const size_t end = text.find("\r3\tC003\t", order);
  ASSERT_NE(end, std::string::npos);
  std::string copy = text.substr(order, end - order);
  const size_t named = copy.find("Order 2 of company 1");
  ASSERT_NE(named, std::string::npos);
  copy.replace(named, 20, "Order 2 written again");
  text.insert(end, copy);

  FreshDatabase();
  for (int run = 0; run < 2; run++) {
    LogCapture log;
    ::TextBackupImport outcome;
    ASSERT_TRUE(ImportTextBackup(text.data(), text.size(), "twice.txt", &outcome));
    EXPECT_EQ(outcome.damaged, 0) << run;
    const std::string after = Contents();
    EXPECT_NE(after.find("Order 2 of company 1"), std::string::npos) << run << log.text();
    EXPECT_EQ(after.find("Order 2 written again"), std::string::npos) << run << log.text();
    for (const char* name : {"Order 1 of company 1", "Order 5 of company 2", "note C"})
      EXPECT_NE(after.find(name), std::string::npos) << run << name;
    SetThreadCompno(1);
    EXPECT_EQ(ViewSize(orv), 5) << run;
    SetThreadCompno(2);
    EXPECT_EQ(ViewSize(orv), 5) << run;
    SetThreadCompno(1);
    if (run == 0) {
      EXPECT_EQ(outcome.records, 13) << log.text();
      EXPECT_EQ(outcome.notStored, 1) << log.text();
    }
  }
}

// A line's fields are counted eight bytes at a time: bytes that only look
// like TABs and line ends below their high bit (0x89, 0x8A, 0x8D, in
// "ĉĊč") and a control byte that ends no line (form feed) neither end the
// line nor add a field, so an extra value after them is still found.
TEST_F(TbImport, LookalikeBytesNeitherEndALineNorAddAField) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  const std::string backup = Backup();
  ASSERT_NE(backup, "");
  const std::string lookalikes = "\xC4\x89\xC4\x8A\xC4\x8D\f";
  for (bool extra : {false, true}) {
    SCOPED_TRACE(extra ? "with an extra value" : "no extra value");
    std::string text = backup;
    const size_t company = text.find("compnr\t1\t\r");
    ASSERT_NE(company, std::string::npos);
    const size_t order = text.find("\r3\tC003\t", company);
    ASSERT_NE(order, std::string::npos);
    text.insert(order + 7, lookalikes + (extra ? "\tspilt" : ""));

    FreshDatabase();
    LogCapture log;
    ::TextBackupImport outcome;
    ASSERT_TRUE(ImportTextBackup(text.data(), text.size(), "lookalike.txt", &outcome));
    EXPECT_EQ(outcome.records, extra ? 12 : 13) << log.text();
    EXPECT_EQ(outcome.damaged, extra ? 1 : 0) << log.text();
    if (!extra) {
      EXPECT_NE(Contents().find("\xC4\x89\xC4\x8A\xC4\x8D"), std::string::npos);
    }
  }
}

// A file is read a window at a time (its first 10 bytes, then 64 KiB
// each): a record line with an extra value is found damaged also when the
// window ends inside the line, before or after the extra value.
TEST_F(TbImport, ADamagedLineIsFoundWhereTheFilesWindowEndsInIt) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  const std::string backup = Backup();
  ASSERT_NE(backup, "");
  const size_t windowEnd = 10 + 65536;
  for (size_t into : {size_t(2), size_t(6), size_t(9)}) {
    SCOPED_TRACE("the window ends " + std::to_string(into) + " bytes into the line");
    std::string text = backup;
    const size_t company = text.find("compnr\t1\t\r");
    ASSERT_NE(company, std::string::npos);
    const size_t order = text.find("\r3\tC003\t", company);
    ASSERT_NE(order, std::string::npos);
    text.insert(order + 7, "\tspilt");  // the extra value's TAB: byte 6 of the line
    // Lines of a register this database does not have, passed over, put
    // the line where the window ends.
    const size_t line = order + 1;
    const std::string head = "NoSuchVc\t\r";
    ASSERT_LT(line + head.size() + 4, windowEnd - into);
    std::string pad = head;
    const size_t want = windowEnd - into - line;  // the padding's bytes, ending in its empty line
    while (pad.size() + 100 < want) pad += std::string(97, 'x') + "\t\r";
    pad += std::string(want - pad.size() - 2, 'y') + "\r\r";
    ASSERT_EQ(pad.size(), want);
    text.insert(company, pad);
    ASSERT_EQ(text.compare(windowEnd - into, 9, "3\tC003\tsp"), 0);

    const std::string file = tmp.file("window.txt");
    {
      std::ofstream out(file, std::ios::binary);
      out << text;
    }
    FreshDatabase();
    LogCapture log;
    hstring name;
    name.copyc(file.c_str());
    EXPECT_TRUE(Do2Import("AutIn", name, false, false)) << log.text();
    EXPECT_EQ(log.count("damaged record of type ORVc"), 1) << log.text();
    EXPECT_EQ(log.count("imported " + file + ": 12 records"), 1) << log.text();
    const std::string after = Contents();
    EXPECT_EQ(after.find("Order 3 of company 1"), std::string::npos);
    EXPECT_NE(after.find("Order 4 of company 1"), std::string::npos);
  }
}

// A backup never completed (still "xb") ends the import at its mark with
// the banner: nothing after it is read.
TEST_F(TbImport, AnIncompleteBackupStopsAtItsMark) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  std::string text = Backup();
  const size_t mark = text.find("tb\t\r");
  ASSERT_NE(mark, std::string::npos);
  text[mark] = 'x';
  text[mark + 1] = 'b';
  FreshDatabase();
  LogCapture log;
  ::TextBackupImport outcome;
  ASSERT_TRUE(ImportTextBackup(text.data(), text.size(), "cut.txt", &outcome));
  EXPECT_EQ(outcome.records, 0);
  EXPECT_EQ(outcome.blocks, 0);
  EXPECT_FALSE(outcome.complete);
  EXPECT_EQ(log.count("**        INCOMPLETE BACKUP DETECTED         **"), 1) << log.text();
  std::string offset = "**      import offset " + std::to_string(mark);
  offset.resize(45, ' ');
  EXPECT_EQ(log.count(offset + "**"), 1) << log.text();
  EXPECT_EQ(Contents().find("Order"), std::string::npos);
}

// The old user list: a stored user is updated, a new one added, a line
// without a code passed over; passwords are kept only as their legacy
// hash, a missing number reads blank (-1), and the record after the list
// is read as usual.
TEST_F(TbImport, TheOldUserListKeepsNoPasswordInTheClear) {
  FileDesc2* users = NameToVc(ggp, "UserVc");
  Rec anna(users);
  anna.set("Code", "ANNA");
  anna.set("Name", "Old name");
  ASSERT_NO_FATAL_FAILURE(Insert(users, anna));
  const std::string text =
      "anv\t\rANNA\tAnna Smith\ts3cret\tADM\t\t17\t\t\t\t\t\t\t\t1\t\r"
      "BO\tBo\t\tUSR\t\r"
      "\tNobody\tpw\t\r"
      "\rUQSisterVc\t\rZ\tnote Z\t\r\r";
  ::TextBackupImport outcome;
  ASSERT_TRUE(ImportTextBackup(text.data(), text.size(), "users.txt", &outcome));
  struct Case {
    const char* code;
    const char* name;
    const char* password;
    int32_t lastOrder;
    int16_t terminated;
  };
  for (const Case& c : {Case{"ANNA", "Anna Smith", "s3cret", 17, 1}, Case{"BO", "Bo", "", -1, 0}}) {
    record u(users);
    u.set_cstring("Code", c.code);
    ASSERT_TRUE(m4_ReadFirstLPMain(users, u.get_dpr(), 0, kIxExact, nullptr, nullptr)) << c.code;
    hstring h;
    u.get_string("Name", h);
    EXPECT_EQ(std::string(h.data(), size_t(h.length())), c.name);
    u.get_string("OldPassWord", h);
    EXPECT_EQ(h.length(), 0) << c.code;
    EXPECT_EQ(u.get_long("NewPassWord"), CalcPasswordOld(c.password, c.code, 0)) << c.code;
    EXPECT_EQ(u.get_long("LastOrdNr"), c.lastOrder) << c.code;
    EXPECT_EQ(u.get_integer("TerminatedFlag"), c.terminated) << c.code;
  }
  record nobody(users);
  EXPECT_FALSE(m4_ReadFirstLPMain(users, nobody.get_dpr(), 0, kIxExact, nullptr, nullptr));
  EXPECT_NE(Contents().find("note Z"), std::string::npos);
}

// The escape mode line applies to the values after it; a code page
// without a character table is logged and the text read as it is; neither
// line is an unknown tag.
TEST_F(TbImport, EscapeModeAndCodePageLinesAreRead) {
  const std::string text =
      "escapemode\t2\t\r\rUQSisterVc\t\rE\tnote<TB>E\t\r\r"
      "codepage\tNoSuchSet\t\r\rcodepage\tUTF-8\t\r\r";
  LogCapture log;
  ::TextBackupImport outcome;
  ASSERT_TRUE(ImportTextBackup(text.data(), text.size(), "modes.txt", &outcome));
  SetImportEscapeMode(0);
  EXPECT_EQ(outcome.unknownTags, 0) << log.text();
  EXPECT_EQ(log.count("unknown import codepage NoSuchSet"), 1) << log.text();
  EXPECT_TRUE(ImportReadsUtf8());
  record r(sister);
  r.set_cstring("Code", "E");
  ASSERT_TRUE(m4_ReadFirstLPMain(sister, r.get_dpr(), 0, kIxExact, nullptr, nullptr));
  hstring note;
  r.get_string("Note", note);
  EXPECT_EQ(std::string(note.data(), size_t(note.length())), "note\tE");
}

// 8-bit text becomes UTF-8: by the set a "codepage" line names, else (a
// header that is no system export) by the language mode of the company
// section further on; a system export's text is read as it stands. Text
// that names no set and finds no language mode is read as UTF-8 where it
// is UTF-8, else in the default set (that of language mode 0).
TEST_F(TbImport, EightBitTextIsReadInTheRecordedCharacterSet) {
  chartest::Save();
  chartest::UseRealTables(0);
  const std::string header = "format\t\r2\t46\t1\t0\t0\t0\t0\t-\t1\t\r\r";
  const std::string company = "company4\t\r1\r2\r3\r4\r5\r6\r7\rName\tStreet\tTown\tLand\t32\t\r\r";
  std::string russian(256, '\0');
  russian.resize(size_t(CpToUtf8("\xC0\xC1", 2, russian.data(), 256, tbl_touc(32, ggp->charsetVariant))));
  std::string fallback(256, '\0');
  fallback.resize(size_t(CpToUtf8("caf\xE9", 4, fallback.data(), 256, tbl_touc(0, ggp->charsetVariant))));
  ASSERT_EQ(fallback.size(), 5u);
  struct Case {
    std::string text;
    const char* code;
    std::string note;
  } cases[] = {
      {header + "codepage\tWINDOWS-1252\t\r\rUQSisterVc\t\rW\tcaf\xE9\t\r\r", "W", "caf\xC3\xA9"},
      {header + company + "UQSisterVc\t\rR\t\xC0\xC1\t\r\r", "R", russian},
      {"format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r" + company + "UQSisterVc\t\rU\tcaf\xC3\xA9\t\r\r", "U",
       "caf\xC3\xA9"},
      {header + "UQSisterVc\t\rD\tcaf\xE9\t\r\r", "D", fallback},
      {"UQSisterVc\t\rN\tcaf\xE9\t\r\r", "N", fallback},
      {"UQSisterVc\t\rV\tcaf\xC3\xA9\t\r\r", "V", "caf\xC3\xA9"},
  };
  ASSERT_FALSE(russian.empty());
  for (const Case& c : cases) {
    ::TextBackupImport outcome;
    ASSERT_TRUE(ImportTextBackup(c.text.data(), c.text.size(), "eight.txt", &outcome));
    record r(sister);
    r.set_cstring("Code", c.code);
    ASSERT_TRUE(m4_ReadFirstLPMain(sister, r.get_dpr(), 0, kIxExact, nullptr, nullptr)) << c.code;
    hstring note;
    r.get_string("Note", note);
    EXPECT_EQ(std::string(note.data(), size_t(note.length())), c.note) << c.code;
  }
  SetImportCodePage(GetThreadExec(), nullptr);
  chartest::Restore();
}

// Outside input never stops the program: company lines that are not ours
// and text that is no backup at all are logged and passed over.
TEST_F(TbImport, ForeignCompaniesAndNoiseStoreNothing) {
  const std::string cases[] = {
      "compnr\t2\t\rORVc\t\r7\tC007\tOrder 7\t\r\r\r",  // company 2 is a client here
      "compnr\tx\t\rORVc\t\r7\tC007\tOrder 7\t\r\r\r",
      "\t\t\r\x01\x02\x03\r<<<>>>\tORVc",
      "ORVc\t\r",
  };
  SetCompanyProgMode(2, 3);
  for (const std::string& text : cases) {
    LogCapture log;
    ::TextBackupImport outcome;
    ASSERT_TRUE(ImportTextBackup(text.data(), text.size(), "noise.txt", &outcome)) << text;
    EXPECT_EQ(outcome.records, 0) << text;
    EXPECT_EQ(GetThreadCompno(), 1);
  }
  SetCompanyProgMode(2, 0);
  EXPECT_EQ(Contents().find("Order"), std::string::npos);
}

// An export by name: a text backup is written under its final name only
// when complete; a name without an exporter leaves an empty file.
TEST_F(TbImport, ExportByNameWritesTheWholeBackupOrNothing) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  EXPECT_EQ(DoExport2("DatabaseTBEn", "Export/db.txt", true), 0);
  const std::string text = ReadWholeFile(tmp.file("Export/db.txt"));
  EXPECT_EQ(text.substr(0, 10), "en=2\t\rtb\t\r");
  EXPECT_NE(Plain(text).find("Order 5 of company 2"), std::string::npos);
  EXPECT_FALSE(std::ifstream(tmp.file("Export/.db.txt")).good());
  // The backup holds the users' password hashes and the mail logins: only
  // the program's own user reads it.
  struct stat st {};
  ASSERT_EQ(stat(tmp.file("Export/db.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << st.st_mode;
  // A folder that is not there: nothing written, the run not recorded.
  ClearExportRuns();
  EXPECT_EQ(DoExport2("DatabaseTBEn", "Export/none/db.txt", true), 0);
  EXPECT_TRUE(ExportRuns().empty());
  EXPECT_EQ(DoExport2("NoSuchEn", "Export/x.txt", true), 0);
  EXPECT_EQ(ReadWholeFile(tmp.file("Export/x.txt")), "");
  EXPECT_EQ(ExportRuns().size(), 1u);
  ClearExportRuns();
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace tbimport_test
