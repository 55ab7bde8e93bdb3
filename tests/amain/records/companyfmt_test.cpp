// The company's number and date formats: the thread's format from the
// company's, the machine's and the user's settings; the company table's
// one-byte entry; the block-change actions that reload them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "amain/records/dbfixture.h"
#include "base/m4hand.h"
#include "records/m4image.h"
#include "records/m4companies.h"
#include "client/m4langstate.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4companyfmt.h"
#include "records/m4fields.h"
#include "users/u4curuser.h"
#include "testtext.h"

namespace {

using namespace dbfixture;

class CompanyFormatTest : public DbTest {
 protected:
  m4LangState state_;
  void SetUp() override {
    StartRegisters();
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "UserEditCtlf", M4Int},
             {RecordField, "DateSep", M4Str, 3}, {RecordField, "DecimalPt", M4Str, 3},
             {RecordField, "ThousandSep", M4Str, 3}, {RecordField, "DateOrder", M4Int},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{BlockBegin, "SysFormatBlock"}, {RecordField, "decimalPt", M4Str, 3},
             {RecordField, "thousSep", M4Str, 3}, {RecordField, "dateSep", M4Str, 3},
             {RecordField, "DateOrder", M4Int}, {RecordField, "LeadingCentury", M4Int}, {EndBlock}});
    Declare({{BlockBegin, "ClientFormatBlock"}, {RecordField, "UseClientFormat", M4Int},
             {RecordField, "decimalPt", M4Str, 3}, {RecordField, "thousSep", M4Str, 3},
             {RecordField, "dateSep", M4Str, 3}, {RecordField, "DateOrder", M4Int}, {EndBlock}});
    orv = NameToVc(ggp, "ORVc");
    D4DBInit(4'000'000);
    Create();
    SetCompanyProgMode(1, 0);
    SetCompanyProgMode(2, 3);
    SetThreadCompno(1);
    ClearBlockCache();
    ClearLangState(&state_);
    SetCurrentLangState(&state_);
  }
  void TearDown() override {
    SetCurrentUserSign(nullptr);
    SetCurrentLangState(nullptr);
    ClearBlockCache();
    DbTest::TearDown();
  }
  void WriteBlock(const char* name, std::initializer_list<std::pair<const char*, const char*>> texts,
                  std::initializer_list<std::pair<const char*, int>> numbers) {
    BlockDesc* block = NameToBlock(name);
    M4Handle h = nullptr;
    EmptyBlock(block, &h);
    BlockClear(block, h);
    for (const auto& [field, text] : texts) B4SetStr(block, h, field, H(text));
    for (const auto& [field, n] : numbers) {
      const int16_t v = int16_t(n);
      B4Set(block, h, BlockFieldNumber(block, field), &v);
    }
    EXPECT_EQ(m4_BlockUpdate(block, h, block->length, false), 0);
    DisposeBlock(block, &h);
  }
};

TEST_F(CompanyFormatTest, EmptyAndWideSeparators) {
  WriteBlock("SysFormatBlock", {}, {{"DateOrder", 1}, {"LeadingCentury", 1}});
  LoadCompanyDateFormat();
  EXPECT_EQ(S(state_.decimalPt), "");
  EXPECT_EQ(S(state_.dateSep), "");
  EXPECT_EQ(state_.dateOrder, 1);
  EXPECT_EQ(state_.centuryShown, 1);
  CompanyFormat entry = GetCompanyFormat(1);
  EXPECT_EQ(entry.decimalPt, '.');
  EXPECT_EQ(entry.thousSep, ' ');
  EXPECT_EQ(entry.dateSep, '/');
  // A separator of more than one byte stays whole in the thread's format;
  // the company entry gets the default.
  WriteBlock("SysFormatBlock", {{"thousSep", "\xE2\x80\x99"}, {"dateSep", "\xC3\xB7x"}}, {});
  LoadCompanyDateFormat();
  EXPECT_EQ(S(state_.thousSep), "\xE2\x80\x99");
  EXPECT_EQ(S(state_.dateSep), "\xC3\xB7");
  entry = GetCompanyFormat(1);
  EXPECT_EQ(entry.thousSep, ' ');
  EXPECT_EQ(entry.dateSep, '/');
}

TEST_F(CompanyFormatTest, PersonalAndMachineFormatsChangeOnlyTheThread) {
  WriteBlock("SysFormatBlock", {{"dateSep", "."}, {"decimalPt", ","}}, {{"DateOrder", 1}});
  WriteBlock("ClientFormatBlock", {{"dateSep", "/"}, {"decimalPt", "."}}, {{"UseClientFormat", 1}, {"DateOrder", 2}});
  LoadCompanyDateFormat();
  EXPECT_EQ(S(state_.dateSep), "/");  // the machine's
  EXPECT_EQ(state_.dateOrder, 2);
  Rec user(NameToVc(ggp, "UserVc"));
  user.set("Code", "U1");
  user.i("UserEditCtlf") = 1;
  user.set("DateSep", "-");
  int32_t id = -1;
  ASSERT_TRUE(m4_InsertPost2(user.reg, user.p(), &id, true, 1));
  SetCurrentUserSign("U1");
  LoadCompanyDateFormat();
  EXPECT_EQ(S(state_.dateSep), "-");  // the user's
  const CompanyFormat entry = GetCompanyFormat(1);
  EXPECT_EQ(entry.dateSep, '.');  // the company's own
  EXPECT_EQ(entry.decimalPt, ',');
  EXPECT_EQ(entry.dateOrder, 1);
}

TEST_F(CompanyFormatTest, BlockChangesReloadTheFormats) {
  WriteBlock("SysFormatBlock", {{"dateSep", "."}}, {});
  // The change action of the block has loaded them.
  EXPECT_EQ(S(state_.dateSep), ".");
  EXPECT_EQ(GetCompanyFormat(1).dateSep, '.');
  // The machine's block reloads only when it is switched on.
  WriteBlock("ClientFormatBlock", {{"dateSep", "/"}}, {{"UseClientFormat", 0}});
  EXPECT_EQ(S(state_.dateSep), ".");
  WriteBlock("ClientFormatBlock", {{"dateSep", "/"}}, {{"UseClientFormat", 1}});
  EXPECT_EQ(S(state_.dateSep), "/");
}

TEST_F(CompanyFormatTest, TemporaryCompanySwitches) {
  EXPECT_EQ(SetTempCompany(1), 1);  // the thread's own: nothing changes
  EXPECT_EQ(GetThreadCompno(), 1);
  const int16_t former = SetTempCompNr(2);
  EXPECT_EQ(former, 1);
  EXPECT_EQ(GetThreadCompno(), 2);
  ResetTempCompany(former);
  EXPECT_EQ(GetThreadCompno(), 1);
}

// The company table's entries: made at their first use, each stays at its
// place; threads that reach one at once share it.
TEST(CompanyTable, EntriesMadeAtFirstUseStayWhereTheyAreAndAreShared) {
  ClearCompanyTable();
  constexpr int kThreads = 4;
  std::vector<std::vector<CompanyEntry*>> seen(kThreads, std::vector<CompanyEntry*>(kMaxCompanies + 1));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&seen, t] {
      for (int c = 1; c <= kMaxCompanies; c++) seen[size_t(t)][size_t(c)] = CompanyEntryOf(c);
    });
  for (auto& t : threads) t.join();
  for (int c = 1; c <= kMaxCompanies; c++) {
    SCOPED_TRACE(c);
    ASSERT_NE(seen[0][size_t(c)], nullptr);
    for (int t = 1; t < kThreads; t++) EXPECT_EQ(seen[size_t(t)][size_t(c)], seen[0][size_t(c)]);
  }
  EXPECT_EQ(CompanyEntryOf(0), nullptr);
  EXPECT_EQ(CompanyEntryOf(kMaxCompanies + 1), nullptr);
  EXPECT_EQ(UsedCompanyEntryOf(5), seen[0][5]);

  // Cleared, an entry keeps its place and its first state.
  CompanyEntry* e = CompanyEntryOf(7);
  e->socket = 42;
  e->compCode = "X7";
  ClearCompSocket(42);
  EXPECT_EQ(e->socket, -1);
  ClearCompanyTable();
  EXPECT_EQ(CompanyEntryOf(7), e);
  EXPECT_TRUE(e->compCode.empty());
  EXPECT_EQ(e->langCode, "ENG");
}

}  // namespace
