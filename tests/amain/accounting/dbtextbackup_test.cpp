// The database text backup written into a real file from a real database,
// and read back record by record through the text-backup record reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "accounting/a4dbtextbackup.h"
#include "accounting/a4rawexports.h"
#include "records/m4companies.h"
#include "values/m4round.h"
#include "amain/records/dbfixture.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "client/m4langstate.h"
#include "impex/i4ilreader.h"
#include "impex/i4regexport.h"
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
    dictdecl::Declare({{dictdecl::RecordBegin, "RcVc"}, {dictdecl::RecordField, "repname", M4Str, 20},
                       {dictdecl::RecordField, "f1", M4Str, 60}, {dictdecl::RecordField, "f2", M4Str, 60},
                       {dictdecl::RecordField, "f3", M4Str, 60}, {dictdecl::RecordField, "long1", M4Long},
                       {dictdecl::MainKeyBegin, "repname"}, {dictdecl::KeySegment, "repname"},
                       {dictdecl::EndRecord}});
  }
  // The backup of the whole database (all: with the polled registers)
  // as written into a file; empty when it failed.
  std::string Backup(bool all) {
    return BackupBy([all](record& criteria) { return all ? DoDatabaseTB(criteria) : DoDatabaseTBNoDWH(criteria); });
  }
  // The backup the writer makes, read unscrambled; empty when it failed.
  std::string BackupBy(const std::function<bool(record&)>& writer) {
    TempFolder dir;
    const std::string path = dir.file("db.txt");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    const int saved = GetThreadExportFile();
    SetThreadExportFile(fd);
    record criteria;
    const bool ok = writer(criteria);
    SetThreadExportFile(saved);
    close(fd);
    if (!ok) return std::string();
    // Read unscrambled: the bytes from offset 10 on are in mode 2.
    std::string text = ReadWholeFile(path);
    if (text.compare(0, 4, "en=2") == 0)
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
  // Two history rows: one of order 3, one whose record id names a
  // register that is not declared here.
  Rec row(hist);
  row.l("SerNr") = 7;
  row.s("RecidStr") = OrderId(3);
  ASSERT_TRUE(m4_InsertPost1(hist, row.p(), &id, &error, -1)) << error;
  Rec gone(hist);
  gone.l("SerNr") = 8;
  gone.s("RecidStr").copy_data("\x01" "1GoneVc\0\0\0\0\x05", 13);
  ASSERT_TRUE(m4_InsertPost1(hist, gone.p(), &id, &error, -1)) << error;
  LogCapture log;
  const std::string text = Backup(true);
  ASSERT_NE(text, "") << log.text();
  // The 60 orders, the link and the history rows.
  EXPECT_EQ(log.count("Database text backup written: 63 records"), 1) << log.text();
  EXPECT_FALSE(TextBackupReadFailed());

  EXPECT_EQ(text.substr(0, 12), "en=2\t\rtb\t\r\r\r");
  EXPECT_NE(text.find("format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r"), std::string::npos);
  EXPECT_NE(text.find("tbseqnr\t"), std::string::npos);
  // Dates as the format line says: year-month-day with "-".
  EXPECT_NE(text.find("\t2026-02-02\t"), std::string::npos);
  // The orders are company 1's, after its company line; the link is
  // written in its own form (its two ends as readable ids), and so are the
  // history rows (their own fields, then the record's readable id, or the
  // line's end when the id does not resolve).
  const size_t company = text.find("compnr\t1\t\r");
  ASSERT_NE(company, std::string::npos);
  const size_t tag = text.find("\rORVc\t\r", company);
  ASSERT_NE(tag, std::string::npos);
  EXPECT_NE(text.find("\rRLinkVc\t\r1\tORVc\t1\t\r1\tORVc\t2\t\r\t0\t\r"), std::string::npos)
      << text.substr(0, 600);
  const size_t rows = text.find("\rRHistVc\t\r");
  ASSERT_NE(rows, std::string::npos) << text.substr(0, 600);
  EXPECT_LT(text.find("\rRLinkVc\t\r"), rows);
  // Rows in main-key order (the record id first): "GoneVc" before "ORVc".
  EXPECT_EQ(text.substr(rows, 35), "\rRHistVc\t\r8\t\t\t\t\t\r7\t\t\t\t\t1\tORVc\t3\t\r\r\r") << text.substr(rows, 60);
  {
    // Read back: the row whose record is gone keeps its own fields; the
    // row of order 3 names it again.
    M4ImportText rowsIn = M4ILStart(text.data() + rows + 10, text.size() - rows - 10);
    Rec other(hist);
    ASSERT_TRUE(ReadRHist(hist, other.p(), rowsIn));
    EXPECT_EQ(other.l("SerNr"), 8);
    EXPECT_EQ(other.s("RecidStr").length(), 0);
    Rec got(hist);
    ASSERT_TRUE(ReadRHist(hist, got.p(), rowsIn));
    EXPECT_EQ(got.l("SerNr"), 7);
    const hstring want = OrderId(3);
    EXPECT_EQ(std::string(got.s("RecidStr").data(), size_t(got.s("RecidStr").length())),
              std::string(want.data(), size_t(want.length())));
  }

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

// The links between two records of one company travel with that company
// (both ends without a company, read back into the importing company);
// the links across companies do not, and the client part holds no company
// records.
TEST_F(DbTextBackup, LinksGoWithTheirCompanyOrTheClientPart) {
  ASSERT_NO_FATAL_FAILURE(Orders(3));
  struct Link {
    hstring from, to;
    const char* comment;
  };
  for (const Link& l : {Link{OrderId(1), OrderId(2), "inside"}, Link{OrderId(1), OrderId(3, 2), "across"}}) {
    Rec link(links);
    link.s("FromRecidStr") = l.from;
    link.s("ToRecidStr") = l.to;
    link.set("Comment", l.comment);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(links, link.p(), &id, &error, -1)) << error;
  }
  LogCapture log;
  const std::string company = BackupBy([](record& criteria) { return DoCompanyTB(criteria, 1); });
  ASSERT_NE(company, "") << log.text();
  EXPECT_EQ(company.substr(0, 12), "en=2\t\rtb\t\r\r\r");
  EXPECT_EQ(company.find("compnr"), std::string::npos);
  EXPECT_NE(company.find("\rRLinkVc\t\r \tORVc\t1\t\r \tORVc\t2\t\rinside\t"), std::string::npos) << company;
  EXPECT_EQ(company.find("across"), std::string::npos) << company;
  EXPECT_NE(company.find("\rORVc\t\r"), std::string::npos);

  const std::string client = BackupBy([](record& criteria) { return DoClientTB(criteria); });
  ASSERT_NE(client, "") << log.text();
  EXPECT_EQ(client.find("inside"), std::string::npos) << client;
  EXPECT_EQ(client.find("\rORVc\t\r"), std::string::npos);
  EXPECT_EQ(client.find("compnr"), std::string::npos);
  EXPECT_EQ(client.find("tbseqnr"), std::string::npos);
  // As a database backup writes it: with the sequence line (the links of
  // a link register kept per company go with their companies).
  const std::string whole = BackupBy([](record& criteria) { return DoClientTB2(criteria, true); });
  EXPECT_NE(whole.find("tbseqnr"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("compnr"), std::string::npos);
}

// The recovery export writes dates in date order 0 with "-" and amounts
// with "." and up to seven decimals; the thread's format and the
// companies' rounding are what they were afterwards.
TEST_F(DbTextBackup, RawDataIsWrittenInTheFixedFormatAndTheFormatComesBack) {
  ASSERT_NO_FATAL_FAILURE(Orders(2));
  {
    Rec r(orv);
    r.l("SerNr") = 1;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, r.p(), 0, kIxExact, nullptr, nullptr));
    Rec old(orv);
    CopyPost(orv, r.p(), old.p());
    SetM4IntVal(static_cast<m4val*>(r.at("Amount")), 1);
    m4val third{};
    SetM4IntVal(&third, 3);
    (void)DivM4Val(static_cast<m4val*>(r.at("Amount")), &third, static_cast<m4val*>(r.at("Amount")));
    ASSERT_TRUE(m4_SavePost(orv, old.p(), r.p(), true));
  }
  m4LangState mine;
  ClearLangState(&mine);
  mine.dateOrder = 1;
  mine.dateSep[0] = mine.decimalPt[0] = 1;
  mine.dateSep[1] = '/';
  mine.decimalPt[1] = ',';
  SetCurrentLangState(&mine);
  struct Restore {
    ~Restore() { SetCurrentLangState(nullptr); }
  } restore;
  const uint32_t rounding = MakeRoundoff(2, 0, 0, 0);
  SetCompanyRoundoff(rounding);
  LogCapture log;
  const std::string text = BackupBy([](record& criteria) { return DoRawData(criteria); });
  ASSERT_NE(text, "") << log.text();
  EXPECT_EQ(text.substr(0, 12), "en=2\t\rtb\t\r\r\r");
  EXPECT_NE(text.find("commentstring"), std::string::npos);
  EXPECT_NE(text.find("\t02-02-2026\t"), std::string::npos) << text;
  EXPECT_NE(text.find("\t0.3333333\t"), std::string::npos) << text;
  EXPECT_EQ(mine.dateOrder, 1);
  EXPECT_EQ(mine.dateSep[1], '/');
  EXPECT_EQ(mine.decimalPt[1], ',');
  EXPECT_EQ(mine.centuryShown, 0);
  EXPECT_EQ(CompanyRoundoff(), rounding);
  EXPECT_EQ(GetThreadCompno(), 1);
}

// The register-sequence export starts with the database's sequence number
// in full; a register that is not declared writes nothing.
TEST_F(DbTextBackup, SyncRegisterExportStartsWithTheSequenceNumber) {
  ASSERT_NO_FATAL_FAILURE(Orders(3));
  FileDesc2* rc = NameToVc(ggp, "RcVc");
  ASSERT_TRUE(rc);
  for (const char* name : {"ORVc", "NoSuchVc"}) {
    const std::string text = BackupBy([&](record&) {
      record criteria(rc);
      criteria.set_cstring("f1", name);
      BackupRun run;
      run.kind = BackupKind::kSyncRegister;
      return WriteTextBackup(criteria, run);
    });
    if (std::string(name) == "NoSuchVc") {
      EXPECT_EQ(text.find("regseqnr"), std::string::npos);
      continue;
    }
    ASSERT_EQ(text.substr(0, 9), "regseqnr\t") << text.substr(0, 80);
    EXPECT_NE(text.find("\rORVc\t\r"), std::string::npos);
  }
  // An empty history gives an empty list.
  const std::string history = BackupBy([](record& criteria) {
    BackupRun run;
    run.kind = BackupKind::kHistory;
    return WriteTextBackup(criteria, run);
  });
  EXPECT_EQ(history, "");
}

// A range of companies: "1" is the short head and company 1, "0:1" the
// whole client part first, "1:" (no last company) the head alone.
TEST_F(DbTextBackup, ARangeOfCompaniesChoosesItsParts) {
  ASSERT_NO_FATAL_FAILURE(Orders(2));
  FileDesc2* rc = NameToVc(ggp, "RcVc");
  ASSERT_TRUE(rc);
  struct Case {
    const char* range;
    bool clientPart, company1;
  };
  for (const Case& c : {Case{"1", false, true}, Case{"0:1", true, true}, Case{"1:", false, false}}) {
    const std::string text = BackupBy([&](record&) {
      record criteria(rc);
      criteria.set_cstring("f2", c.range);
      return DoCompanyTB2(criteria);
    });
    ASSERT_NE(text, "") << c.range;
    EXPECT_EQ(text.substr(0, 12), "en=2\t\rtb\t\r\r\r") << c.range;
    // The client part carries the comment before any company.
    const size_t company = text.find("compnr\t1\t\r");
    const size_t comment = text.find("commentstring");
    EXPECT_EQ(comment != std::string::npos && (company == std::string::npos || comment < company), c.clientPart)
        << c.range << text.substr(0, 300);
    EXPECT_EQ(company != std::string::npos && text.find("\rORVc\t\r", company) != std::string::npos, c.company1)
        << c.range;
  }
}

}  // namespace dbtextbackup_test
