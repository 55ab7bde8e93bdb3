// Database housekeeping: the event register, disk space measured here and
// asked from the server, the poll, and the change-log and limited-access
// settings turned into register flags.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dbfixture.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4dblog.h"
#include "records/m4dbseams.h"
#include "records/m4fields.h"
#include "records/m4rows.h"
#include "amain/startup/idleclock.h"
#include "startup/m4global.h"
#include "startup/m4idlestate.h"
#include "startup/m4idletick.h"
#include "startup/m4timedops.h"

namespace {

using namespace dbfixture;

class Housekeeping : public DbTest {
 protected:
  FileDesc2* events = nullptr;
  BlockDesc* rhist = nullptr;
  BlockDesc* limitedBlock = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    Declare({{RecordBegin, "DBLogVc"}, {RecordField, "EventType", M4Int}, {RecordField, "EventDate", M4Date},
             {RecordField, "DBSize", M4Long}, {RecordField, "ExtraSize", M4Long},
             {RecordField, "FreeDiskSpace", M4Long}, {RecordField, "ExtraInfo", M4Str, 255},
             {MainKeyBegin, "EventType"}, {KeySegment, "EventType"}, {EndRecord}});
    Declare({{BlockBegin, "RHistSetBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "VcName", M4Str, 20},
             {ArrayField, "Kind", M4Int}, {ArrayField, "FieldName", M4Str, 200},
             {ArrayField, "ConditionField", M4Str, 20}, {ArrayField, "Condition", M4Int},
             {ArrayField, "ConditionValue", M4Str, 40}, {EndArray}, {EndBlock}});
    Declare({{BlockBegin, "LimitedAccessBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "VcName", M4Str, 20},
             {ArrayField, "Typ", M4Int}, {EndArray}, {EndBlock}});
    events = NameToVc(ggp, "DBLogVc");
    rhist = NameToBlock("RHistSetBlock");
    limitedBlock = NameToBlock("LimitedAccessBlock");
    ASSERT_TRUE(events && rhist && limitedBlock);
    ClearBlockCache();
    wasOpen = ggp->localDBOpen;
    ggp->localDBOpen = 1;
  }
  void TearDown() override {
    ggp->localDBOpen = wasOpen;
    SetDBEventsOn(false);
    ClearBlockCache();
    DbTest::TearDown();
  }
  // Stores the rows of a row block: texts by name, 16-bit values by name.
  struct Cell {
    const char* name;
    std::string text;
    int16_t number;
  };
  void Rows(BlockDesc* block, const std::vector<std::vector<Cell>>& rows) {
    M4Handle all = nullptr;
    int i = 0;
    for (const auto& cells : rows) {
      M4Handle row = nullptr;
      EmptyBlockRow(block, &row);
      for (const Cell& c : cells) {
        const RowFieldDesc* f = ArFldFDescC(c.name, 1, BlockMatrix(block));
        ASSERT_NE(f, nullptr) << c.name;
        if (BaseType(f->type) == M4Str) {
          hstring h;
          h.copy_data(c.text.data(), int(c.text.size()));
          B4RowSetStr(block, row, c.name, h);
        } else {
          std::memcpy(reinterpret_cast<char*>(row) + f->fo, &c.number, 2);
        }
      }
      BlockRowInsert(block, &all, i++, row);
      DisposeBlockRow(block, &row);
    }
    ASSERT_EQ(m4_BlockUpdate(block, all, HandleSize(all), true), 0);
    DisposeBlock(block, &all);
  }
  int Field(const char* name) { return FnFromFo(orv, FieldNameDescC(orv, name)->fo); }
  uint8_t wasOpen = 0;
};

TEST_F(Housekeeping, EventsAreStoredOnlyWhileSwitchedOn) {
  DoDBEventLog(kDBEventStarted, -1, nullptr);
  EXPECT_EQ(ViewCKeySize(events, "EventType"), 0);
  SetDBEventsOn(true);
  for (int type : {kDBEventStarted, kDBEventOpened, kDBEventClosed, kDBEventEnded}) {
    hstring text;
    text.copyc(type == kDBEventOpened ? "opened here" : "");
    DoDBEventLog(type, type == kDBEventOpened ? 12 : -1, text);
  }
  EXPECT_EQ(ViewCKeySize(events, "EventType"), 4);
  Rec r(events);
  r.i("EventType") = kDBEventOpened;
  ASSERT_TRUE(m4_ReadFirstLPMain(events, r.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(r.str("ExtraInfo"), "opened here");
  EXPECT_EQ(r.l("ExtraSize"), 12);
  EXPECT_GT(r.l("DBSize"), 0);
  EXPECT_GT(r.l("FreeDiskSpace"), 0);
  r.i("EventType") = kDBEventEnded;
  ASSERT_TRUE(m4_ReadFirstLPMain(events, r.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(r.l("ExtraSize"), -1);
}

// Sizes past 2 TiB would be negative as int32 kilobytes: they saturate.
TEST_F(Housekeeping, KilobytesSaturate) {
  struct Case {
    uint64_t bytes;
    int32_t kb;
  } cases[] = {{0, 0}, {1023, 0}, {2048, 2}, {uint64_t(INT32_MAX) * 1024, INT32_MAX},
               {uint64_t(1) << 41, INT32_MAX}, {UINT64_MAX, INT32_MAX}};
  for (const Case& c : cases) EXPECT_EQ(KiloBytesSaturated(c.bytes), c.kb) << c.bytes;
}

TEST_F(Housekeeping, AClientAsksItsServerForDiskSpaceAndPolls) {
  const int32_t size = Do_SetFreeDiskSpace();
  const int32_t freeKB = FreeDiskSpace();
  EXPECT_GT(size, 0);
  BecomeClient();
  ResetLoopbackCounts();
  SetFreeDiskSpace();
  EXPECT_EQ(LoopbackCount(mpServerEnv), 1);
  EXPECT_EQ(DatabaseSizeKB(), size);
  EXPECT_NEAR(double(FreeDiskSpace()), double(freeKB), 1024.0 * 64);
  EXPECT_TRUE(Send_ClientPoll(true));
  EXPECT_TRUE(Send_ClientPoll(false));
  EXPECT_EQ(LoopbackCount(mpClientPoll), 1);
  EXPECT_EQ(LoopbackCount(mpClientPollNW), 1);
}

TEST_F(Housekeeping, ChangeLogRulesAreRebuiltNotAppended) {
  Rows(rhist, {{{"VcName", "ORVc", 0}, {"Kind", "", 2}, {"FieldName", "Name,NoSuchField,Qty", 0}},
               {{"VcName", "ORVc", 0},
                {"FieldName", "SerNr,Name,Qty,Flag,Comment,Amount,TransDate,CustCode,SerNr,Name,Qty", 0},
                {"ConditionField", "Flag", 0},
                {"Condition", "", 3},
                {"ConditionValue", "1", 0}},
               {{"VcName", "NoSuchVc", 0}, {"FieldName", "Name", 0}}});
  SetLogFlags();
  SetLogFlags();
  const LogRuleSet* set = RegisterLogRules(orv);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->count, 2);
  EXPECT_EQ(orv->logRuleCount, 2);
  const LogRule& first = set->rules[0];
  EXPECT_EQ(first.kind, 2);
  EXPECT_EQ(first.fields[0], Field("Name"));
  EXPECT_EQ(first.fields[1], -1);
  EXPECT_EQ(first.fields[2], Field("Qty"));
  EXPECT_EQ(first.fields[3], -1);
  EXPECT_EQ(first.conditionField, -1);
  EXPECT_EQ(first.conditionValue.length(), 0);
  const LogRule& second = set->rules[1];
  EXPECT_EQ(second.fields[9], Field("Name"));  // the eleventh name is left out
  EXPECT_EQ(second.conditionField, Field("Flag"));
  EXPECT_EQ(second.condition, 3);
  EXPECT_EQ(std::string(second.conditionValue.data(), 1), "1");
  // Rows removed: the register has no rules left.
  Rows(rhist, {});
  SetLogFlags();
  ASSERT_NE(RegisterLogRules(orv), nullptr);
  EXPECT_EQ(RegisterLogRules(orv)->count, 0);
}

TEST_F(Housekeeping, LimitedAccessFollowsTheBlock) {
  orv->userFo = FieldNameDescC(orv, "CustCode")->fo;
  orv->groupFo = FieldNameDescC(orv, "Comment")->fo;
  const int32_t user = orv->userFo, group = orv->groupFo;
  Rows(limitedBlock, {{{"VcName", "ORVc", 0}, {"Typ", "", 0}}});
  SetLimitedAccessFlags();
  EXPECT_EQ(orv->userFo, user);
  Rows(limitedBlock, {{{"VcName", "ORVc", 0}, {"Typ", "", 1}}});
  SetLimitedAccessFlags();
  EXPECT_EQ(orv->userFo, -1);
  EXPECT_EQ(orv->groupFo, -1);
  // The row gone: the declared fields come back.
  Rows(limitedBlock, {});
  SetLimitedAccessFlags();
  EXPECT_EQ(orv->userFo, user);
  EXPECT_EQ(orv->groupFo, group);
}

// The daily close and reopen of the idle work: the file is closed at the
// close time with event 7 and opened again at the open time with event 1;
// the records stored before are read after.
TEST_F(Housekeeping, TheTimedCloseAndReopenLogTheirEvents) {
  Rec kept(orv);
  FillOrder(kept, 7);
  ASSERT_TRUE(RecordInsert(orv, kept.p()));
  SetDBEventsOn(true);
  unsigned char savedName[sizeof ggp->dbFileName];
  std::memcpy(savedName, ggp->dbFileName, sizeof savedName);
  const std::string name = path;
  ggp->dbFileName[0] = uint8_t(name.size());
  std::memcpy(ggp->dbFileName + 1, name.data(), name.size());
  FakeClocks clocks(2024, 5, 14, 21, 50, 0);
  m4idlestate& st = IdleState();
  st.haveLastTick = false;
  st.backupRanOn = st.closeRanOn = st.openRanOn = m4date{};
  st.dbClosedByTimer = false;
  st.wallRefreshMs = kNoStamp;
  BackupSettings times;
  times.transTime.copyc("03:30");
  times.closeTime.copyc("22:00");
  times.openTime.copyc("22:30");
  SetTimedOperations(&times);
  auto tickFor = [&](int seconds) {
    for (int t = 0; t <= seconds; t += 30) {
      RefreshWallClock();
      DoTimedActions();
      clocks.Advance(30);
    }
  };
  tickFor(20 * 60);
  EXPECT_TRUE(st.dbClosedByTimer);
  EXPECT_EQ(ggp->localDBOpen, 0);
  tickFor(30 * 60);
  EXPECT_FALSE(st.dbClosedByTimer);
  ASSERT_EQ(ggp->localDBOpen, 1);
  for (int type : {kDBEventClosed, kDBEventOpened}) {
    Rec e(events);
    e.i("EventType") = int16_t(type);
    EXPECT_TRUE(m4_ReadFirstLPMain(events, e.p(), 0, kIxExact, nullptr, nullptr)) << type;
  }
  Rec back(orv);
  back.l("SerNr") = 7;
  EXPECT_TRUE(m4_ReadFirstLPMain(orv, back.p(), 0, kIxExact, nullptr, nullptr));
  SetTimedOperations(&(times = BackupSettings()));
  st.dbClosedByTimer = false;
  std::memcpy(ggp->dbFileName, savedName, sizeof savedName);
}

}  // namespace

