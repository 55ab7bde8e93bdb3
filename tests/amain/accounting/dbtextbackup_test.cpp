// The database text backup written into a real file from a real database,
// and read back record by record through the text-backup record reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "accounting/a4dbtextbackup.h"
#include "amain/records/dbfixture.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "client/m4langstate.h"
#include "impex/i4ilreader.h"
#include "impex/i4regread.h"
#include "impex/i4scramble.h"
#include "impex/i4textout.h"
#include "records/m4record.h"
#include "testenv.h"
#include "values/m4date.h"

namespace dbtextbackup_test {

using dbfixture::Rec;

class DbTextBackup : public dbfixture::DbTest {
 protected:
  void DeclareTestRegisters() override {
    dictdecl::Declare({{dictdecl::RecordBegin, "PollRegWithSyncVc"}, {dictdecl::RecordField, "VcName", M4Str, 60},
                       {dictdecl::MainKeyBegin, "VcName"}, {dictdecl::KeySegment, "VcName"}, {dictdecl::EndRecord}});
  }
  // The backup of the whole database (all: with the polled registers)
  // as written into a file; empty when it failed.
  std::string Backup(bool all) {
    TempFolder dir;
    const std::string path = dir.file("db.txt");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    const int saved = GetThreadExportFile();
    SetThreadExportFile(fd);
    record criteria;
    const bool ok = all ? DoDatabaseTB(criteria) : DoDatabaseTBNoDWH(criteria);
    SetThreadExportFile(saved);
    close(fd);
    if (!ok) return std::string();
    // Read unscrambled: the bytes from offset 10 on are in mode 2.
    std::string text = ReadWholeFile(path);
    ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
    return text;
  }
  // The record's text-backup form, as the writer gives it.
  std::string Text(Rec& r) {
    ExpFile* saved = CurrentExpFile();
    ExpFile* mem = NewExpFile(-1);
    SelectExpFile(mem);
    RegisterOut(orv, r.p());
    std::string out = mem->buffer;
    mem->buffer.clear();
    SelectExpFile(nullptr);
    (void)DisposeExpFile(mem);
    SelectExpFile(saved);
    return out;
  }
  // Orders 1..n with a date, a comment holding a TAB-free text and two
  // filled rows.
  void Orders(int n) {
    const ArDesc* ad = FileMatrix(orv);
    int artCode = -1;
    for (int k = 0; k < ad->rowFieldCount; k++)
      if (std::memcmp(RowFields(ad)[k].name, "\x07" "ArtCode", 8) == 0) artCode = RowFields(ad)[k].fo;
    ASSERT_GE(artCode, 0);
    for (int i = 1; i <= n; i++) {
      Rec r(orv);
      FillOrder(r, i);
      *static_cast<m4date*>(r.at("TransDate")) = m4date{int16_t(1 + i % 28), int16_t(1 + i % 12), 2026, 0};
      r.set("Comment", "ünïcode <" + std::to_string(i) + "> & more");
      char* rows = reinterpret_cast<char*>(GetSlot(r.at("Math")));
      for (int k = 0; k < 2; k++)
        reinterpret_cast<hstring*>(rows + k * ad->rowLength + artCode)->copyc(("ART" + std::to_string(i * 10 + k)).c_str());
      int32_t id = -1;
      int16_t error = 0;
      ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1)) << error;
    }
  }
};

TEST_F(DbTextBackup, WholeDatabaseIsMarkedCompleteAndReadsBackToTheSameRecords) {
  ASSERT_NO_FATAL_FAILURE(Orders(60));
  Rec link(links);
  link.s("FromRecidStr") = OrderId(1);
  link.s("ToRecidStr") = OrderId(2);
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(links, link.p(), &id, &error, -1)) << error;
  LogCapture log;
  const std::string text = Backup(true);
  ASSERT_NE(text, "") << log.text();
  // The 60 orders and the link.
  EXPECT_EQ(log.count("Database text backup written: 61 records"), 1) << log.text();
  EXPECT_FALSE(TextBackupReadFailed());

  EXPECT_EQ(text.substr(0, 12), "en=2\t\rtb\t\r\r\r");
  EXPECT_NE(text.find("format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r"), std::string::npos);
  EXPECT_NE(text.find("tbseqnr\t"), std::string::npos);
  // Dates as the format line says: year-month-day with "-".
  EXPECT_NE(text.find("\t2026-02-02\t"), std::string::npos);
  // The orders are company 1's, after its company line; the link is
  // written in its own form (its two ends as readable ids), the history
  // rows not at all.
  const size_t company = text.find("compnr\t1\t\r");
  ASSERT_NE(company, std::string::npos);
  const size_t tag = text.find("\rORVc\t\r", company);
  ASSERT_NE(tag, std::string::npos);
  EXPECT_NE(text.find("\rRLinkVc\t\r1\tORVc\t1\t\r1\tORVc\t2\t\r\t0\t\r"), std::string::npos)
      << text.substr(0, 600);
  EXPECT_EQ(text.find("RHistVc"), std::string::npos);

  // Read in the format the format line gives, as an import adopts it.
  m4LangState format;
  ClearLangState(&format);
  format.dateOrder = 2;
  format.centuryShown = format.dayLeadingZero = format.monthLeadingZero = 1;
  format.dateSep[0] = format.decimalPt[0] = 1;
  format.dateSep[1] = '-';
  format.decimalPt[1] = '.';
  ASSERT_EQ(ExecLangState(nullptr), nullptr);
  SetCurrentLangState(&format);
  struct Restore {
    ~Restore() { SetCurrentLangState(nullptr); }
  } restore;
  M4ImportText in = M4ILStart(text.data() + tag + 1, text.size() - tag - 1);
  M4SkipToEOL(in);
  for (int i = 1; i <= 60; i++) {
    Rec got(orv);
    ASSERT_TRUE(RegisterRead(orv, got.p(), in)) << i;
    Rec stored(orv);
    stored.l("SerNr") = i;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, stored.p(), 0, kIxExact, nullptr, nullptr));
    EXPECT_EQ(got.l("SerNr"), i);
    EXPECT_EQ(got.str("Comment"), "ünïcode <" + std::to_string(i) + "> & more");
    EXPECT_EQ(got.rows(), 2);
    const m4date date = *static_cast<m4date*>(got.at("TransDate"));
    EXPECT_EQ(date.day, 1 + i % 28);
    EXPECT_EQ(date.year, 2026);
    EXPECT_EQ(Text(got), Text(stored)) << i;
  }
  // Two empty lines close the register.
  EXPECT_EQ(M4ILGet(in, 255), "");
  M4SkipToEOL(in);
  EXPECT_EQ(M4ILGet(in, 255), "");
}

TEST_F(DbTextBackup, FailsWhenTheFileCannotBeWrittenOrThereIsNoFile) {
  ASSERT_NO_FATAL_FAILURE(Orders(200));
  const int saved = GetThreadExportFile();
  record criteria;
  {
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    SetThreadExportFile(full);
    LogCapture log;
    EXPECT_FALSE(DoDatabaseTB(criteria));
    close(full);
    EXPECT_EQ(log.count("Database text backup could not be written: No space left on device"), 1) << log.text();
  }
  SetThreadExportFile(-1);
  LogCapture log;
  EXPECT_FALSE(DoDatabaseTB(criteria));
  EXPECT_EQ(log.count("Database text backup not made: no export file"), 1);
  SetThreadExportFile(saved);
}

// A backup without the registers a company polls with sync leaves those
// out and keeps the rest; the whole backup keeps them.
TEST_F(DbTextBackup, PolledRegistersAreLeftOutOnlyOfTheBackupWithoutThem) {
  ASSERT_NO_FATAL_FAILURE(Orders(3));
  FileDesc2* poll = NameToVc(ggp, "PollRegWithSyncVc");
  ASSERT_NE(poll, nullptr);
  Rec polled(poll);
  polled.set("VcName", "ORVc");
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(poll, polled.p(), &id, &error, -1));
  const std::string whole = Backup(true), without = Backup(false);
  EXPECT_NE(whole.find("\rORVc\t\r1\t"), std::string::npos);
  EXPECT_EQ(without.find("\rORVc\t\r1\t"), std::string::npos) << without;
  EXPECT_NE(without.find("\rPollRegWithSyncVc\t\rORVc\t\r"), std::string::npos);
  EXPECT_EQ(without.substr(0, 12), "en=2\t\rtb\t\r\r\r");
}

}  // namespace dbtextbackup_test
