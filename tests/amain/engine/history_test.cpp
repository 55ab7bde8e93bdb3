// Record history and UUID history on a real database: the change-log
// rules (watched fields, kind 0, logged-in kinds, conditions by value),
// the UUID history of deleted synchronised records and its clean-up after
// 30 days.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "amain/dictdecl.h"
#include "amain/records/dbfixture.h"
#include "base/m4time.h"
#include "records/m4history.h"
#include "engine/d4record.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4dblog.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "startup/m4global.h"
#include "records/m4record.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4rows.h"
#include "startup/m4idlestate.h"
#include "users/u4curuser.h"
#include "values/m4date.h"

namespace history_test {

using namespace dbfixture;

struct Rule {
  int16_t kind;
  std::string fields;
  std::string conditionField;
  int16_t condition;
  std::string value;
};

class History : public OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    ClearBlockCache();
    Declare({{RecordBegin, "PrVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 20},
             {RecordField, "Qty", M4Long}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "SyVc"}, {AutosyncRegister}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    // History registers: entries of one record differ by their time and
    // action (the test's writes lie 20 ms apart).
    Declare({{RecordBegin, "RHistVc"}, {RecordField, "TransDate", M4Date}, {RecordField, "TransTime", M4Time},
             {RecordField, "User", M4Str, 20}, {RecordField, "accode", M4Int}, {RecordField, "RecidStr", M4Str, 120},
             {RecordField, "Math", M4Blob}});
    Declare({{MainKeyBegin, "Main"}, {KeySegment, "RecidStr"}, {KeySegment, "TransDate"}, {KeySegment, "TransTime"},
             {KeySegment, "accode"}, {EndRecord}});
    Declare({{RecordBegin, "UUIDHistoryVc"}, {RecordField, "ForUUID", M4UUID}, {RecordField, "VcName", M4Str, 20},
             {RecordField, "HistSeqNo", M4ULong64}, {RecordField, "Op", M4Int}, {RecordField, "Date", M4Date}});
    Declare({{MainKeyBegin, "Timestamp"}, {KeySegment, "Date"}, {KeySegment, "Op"}, {KeySegment, "HistSeqNo"},
             {EndRecord}});
    Declare({{BlockBegin, "RHistSetBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "VcName", M4Str, 20},
             {ArrayField, "Kind", M4Int}, {ArrayField, "FieldName", M4Str, 200},
             {ArrayField, "ConditionField", M4Str, 20}, {ArrayField, "Condition", M4Int},
             {ArrayField, "ConditionValue", M4Str, 40}, {EndArray}, {EndBlock}});
    pr = NameToVc(ggp, "PrVc");
    hist = NameToVc(ggp, "RHistVc");
    uuids = NameToVc(ggp, "UUIDHistoryVc");
    ASSERT_TRUE(pr && hist && uuids);
    CreateDatabase();
    savedSync = IdleState().syncActivate;
  }
  void TearDown() override {
    IdleState().syncActivate = savedSync;
    SetCurrentUserSign(nullptr);
    OwnRegistersDbTest::TearDown();
  }
  void SetRules(const std::vector<Rule>& rules) {
    BlockDesc* block = NameToBlock("RHistSetBlock");
    M4Handle all = nullptr;
    int i = 0;
    for (const Rule& r : rules) {
      M4Handle row = nullptr;
      EmptyBlockRow(block, &row);
      hstring h;
      B4RowSetStr(block, row, "VcName", h.copyc("PrVc"));
      B4RowSetStr(block, row, "FieldName", h.copyc(r.fields.c_str()));
      B4RowSetStr(block, row, "ConditionField", h.copyc(r.conditionField.c_str()));
      B4RowSetStr(block, row, "ConditionValue", h.copyc(r.value.c_str()));
      for (auto [name, value] : {std::pair<const char*, int16_t>{"Kind", r.kind}, {"Condition", r.condition}}) {
        const RowFieldDesc* f = ArFldFDescC(name, 1, BlockMatrix(block));
        std::memcpy(reinterpret_cast<char*>(row) + f->fo, &value, 2);
      }
      BlockRowInsert(block, &all, i++, row);
      DisposeBlockRow(block, &row);
    }
    ASSERT_EQ(m4_BlockUpdate(block, all, HandleSize(all), true), 0);
    DisposeBlock(block, &all);
    SetLogFlags();
  }
  int Entries() { return D4RecordCount(hist, "Main", 1); }
  // Stores record 1 with the quantity, then changes name and quantity.
  void Store(int32_t qty) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Rec r(pr);
    r.l("SerNr") = 1;
    r.l("Qty") = qty;
    ASSERT_TRUE(RecordInsert(pr, r.p()));
  }
  void Change(const char* name, int32_t qty) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Rec old(pr), now(pr);
    old.l("SerNr") = 1;
    int32_t recid = -1, position = -1;
    ASSERT_TRUE(m4_ReadFirstLPMain(pr, old.p(), 1, 1, &recid, &position));
    now.l("SerNr") = 1;
    now.set("Name", name);
    now.l("Qty") = qty;
    ASSERT_TRUE(m4_UpdatePost(pr, old.p(), now.p(), 1));
  }
  FileDesc2 *pr = nullptr, *hist = nullptr, *uuids = nullptr;
  int16_t savedSync = 0;
};

TEST_F(History, RulesDecideWhatIsLogged) {
  struct Case {
    const char* what;
    std::vector<Rule> rules;
    const char* user;
    int32_t qty;
    int insertEntries;
  } cases[] = {
      {"a plain rule", {{1, "", "", 0, ""}}, "", 4, 1},
      {"kind 0 first switches the plain rule off", {{0, "", "", 0, ""}, {1, "", "", 0, ""}}, "", 4, 0},
      {"kind 0 after it that does not match", {{1, "", "", 0, ""}, {0, "", "Qty", 8, "100"}}, "", 4, 1},
      {"a logged-in kind without a user", {{3, "", "", 0, ""}}, "", 4, 0},
      {"a logged-in kind with a user", {{3, "", "", 0, ""}}, "ANN", 4, 1},
      {"greater than 9 holds for 10 (numbers by value)", {{1, "", "Qty", 8, "9"}}, "", 10, 1},
      {"greater than 9 fails for 5", {{1, "", "Qty", 8, "9"}}, "", 5, 0},
      {"an unknown operator never matches", {{1, "", "Qty", 14, "1"}}, "", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetCurrentUserSign(c.user);
    SetRules(c.rules);
    const int before = Entries();
    Store(c.qty);
    EXPECT_EQ(Entries() - before, c.insertEntries);
    Rec r(pr);
    r.l("SerNr") = 1;
    int32_t recid = -1, position = -1;
    ASSERT_TRUE(m4_ReadFirstLPMain(pr, r.p(), 1, 1, &recid, &position));
    ASSERT_TRUE(Do_DeletePost(pr, r.p()));
  }
}

TEST_F(History, AWatchRuleLogsAChangeOfItsFieldWithTheImage) {
  SetCurrentUserSign("ANN");
  SetRules({{6, "Qty", "", 0, ""}});
  Store(4);
  const int afterInsert = Entries();
  Change("renamed", 4);
  EXPECT_EQ(Entries(), afterInsert);
  Change("renamed", 5);
  ASSERT_EQ(Entries(), afterInsert + 1);
  // The update's entry: the user and the packed record.
  record entry(hist);
  bool found = false;
  for (int32_t i = 0; i <= Entries() && !found; i++) {
    int32_t recid = -1;
    uint64_t seq = 0;
    bool damaged = false;
    found = m4_ReadPostLogicalNr(hist, "Main", i, entry.get_dpr(), &recid, &seq, false, &damaged) &&
            entry.get_integer("accode") == kDbUpdate;
  }
  ASSERT_TRUE(found);
  hstring user;
  entry.get_string("User", user);
  EXPECT_EQ(std::string(user.data(), size_t(user.length())), "ANN");
  EXPECT_GT(HandleSize(GetSlot(entry.get_fldp("Math"))), 0);
}

TEST_F(History, DeletedSynchronisedRecordsAreKeptThirtyDays) {
  IdleState().syncActivate = 1;
  FileDesc2* sy = NameToVc(ggp, "SyVc");
  Rec r(sy);
  r.l("SerNr") = 7;
  ASSERT_TRUE(RecordInsert(sy, r.p()));
  EXPECT_EQ(D4RecordCount(uuids, "Timestamp", 1), 0);  // an insert is not kept
  ASSERT_TRUE(Do_DeletePost(sy, r.p()));
  ASSERT_EQ(D4RecordCount(uuids, "Timestamp", 1), 1);
  record entry(uuids);
  ASSERT_TRUE(m4_ReadFirstCKey(uuids, "Timestamp", entry.get_dpr(), 0, 0));
  EXPECT_EQ(entry.get_integer("Op"), kDbDelete);
  hstring name;
  entry.get_string("VcName", name);
  EXPECT_EQ(std::string(name.data(), size_t(name.length())), "SyVc");

  // Entries dated 31, 30 and 29 days ago: the clean-up removes the first
  // two and stops at the third.
  m4date today{};
  GetCurDate(&today);
  for (int days : {31, 30, 29}) {
    record old(uuids);
    m4date d{};
    ASSERT_TRUE(M4DateFromDayCount(M4GregorianDayCount(&today) - days, &d));
    old.set_date("Date", d);
    old.set_integer("Op", int16_t(days));
    ASSERT_TRUE(RecordInsert(uuids, old.get_dpr()));
  }
  EXPECT_EQ(CleanUUIDHistory(), 2);
  EXPECT_EQ(D4RecordCount(uuids, "Timestamp", 1), 2);
  entry.clear();
  ASSERT_TRUE(m4_ReadFirstCKey(uuids, "Timestamp", entry.get_dpr(), 0, 0));
  EXPECT_EQ(entry.get_integer("Op"), 29);
}

// Without a journal each delete still takes the next sequence number:
// two deletes of synchronised records leave two different, non-zero
// numbers in the UUID history (a client fetches deletes by them; with
// the number in a unique key, a second number 0 would be refused).
TEST_F(History, DeletesWithoutAJournalTakeTheirOwnSequenceNumbers) {
  IdleState().syncActivate = 1;
  FileDesc2* sy = NameToVc(ggp, "SyVc");
  for (int32_t n : {1, 2}) {
    Rec r(sy);
    r.l("SerNr") = n;
    ASSERT_TRUE(RecordInsert(sy, r.p()));
    ASSERT_TRUE(Do_DeletePost(sy, r.p()));
  }
  ASSERT_EQ(D4RecordCount(uuids, "Timestamp", 1), 2);
  std::vector<uint64_t> numbers;
  record entry(uuids);
  for (int32_t i = 0; i <= 2; i++)
    if (m4_ReadLogicalCKey(uuids, "Timestamp", i, entry.get_dpr())) numbers.push_back(entry.get_seqnr("HistSeqNo"));
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_NE(numbers[0], 0u);
  EXPECT_NE(numbers[1], 0u);
  EXPECT_NE(numbers[0], numbers[1]);
}

TEST_F(History, ATracedFieldIsLoggedOnEveryWrite) {
  pr->flags |= kRegTraceChanges;
  ggp->cmd.traceFieldName.copyc("Qty");
  std::remove("recordtrace.log");
  Store(4);
  Change("renamed", 5);
  Rec r(pr);
  r.l("SerNr") = 1;
  int32_t recid = -1, position = -1;
  ASSERT_TRUE(m4_ReadFirstLPMain(pr, r.p(), 1, 1, &recid, &position));
  ASSERT_TRUE(Do_DeletePost(pr, r.p()));
  ggp->cmd.traceFieldName.copyc("");
  pr->flags &= ~kRegTraceChanges;
  const std::string lines = ReadWholeFile("recordtrace.log");
  std::remove("recordtrace.log");
  for (const char* want : {"Qty 4 inserted", "Qty 4 -> 5", "Qty 5 deleted"})
    EXPECT_NE(lines.find(want), std::string::npos) << want << "\n" << lines;
  // Register, company and the main key's text.
  EXPECT_NE(lines.find("record PrVc:1:1 Qty 4 inserted"), std::string::npos) << lines;
}

}  // namespace history_test
