// The sync list and its positions on a real database: joining registers
// and blocks, the progress records, the history look-ups (last delete, old
// image), the sync data of row blocks, and the position runs of results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "amain/sync/syncfixture.h"
#include "engine/d4byteturn.h"
#include "engine/d4pack.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncresult.h"

namespace {

using namespace synctest;

class SyncModel : public DbTest {
 protected:
  void DeclareTestRegisters() override { DeclareSyncRegisters(); }
  void SetUp() override {
    DbTest::SetUp();
    ClearAutoSync();
    DisposeHBlockSyncData();
    SetThreadCompno(1);
    tst = NameToVc(ggp, "TstSyncVc");
    hist = NameToVc(ggp, "UUIDHistoryVc");
    ASSERT_TRUE(tst && hist);
    savedSync_ = IdleState().syncActivate;
  }
  void TearDown() override {
    IdleState().syncActivate = savedSync_;
    ClearAutoSync();
    DbTest::TearDown();
  }
  // A history entry of the record at seq with the image given (none: no
  // image).
  void History(const m4_uuid_t& id, uint64_t seq, int16_t op, record* image) {
    record h(hist);
    h.set_uuid("ForUUID", &id);
    h.set_cstring("VcName", "TstSyncVc");
    h.set_seqnr("HistSeqNo", seq);
    h.set_integer("Op", op);
    if (image) {
      record copy = *image;
      Do_ByteTurnPost(tst, copy.get_dpr(), kTurnToStored);
      h.set_blob_no_dup("OriginalImage", D4RecordPack(tst, copy.get_dpr()));
    }
    ASSERT_TRUE(RecordInsert(hist, h.get_dpr()));
  }
  uint64_t Stored(const char* name, const char* field) {
    record p("SyncProgressVc");
    p.set_cstring("Vc", name);
    if (!m4_ReadFirstLPMain(p.get_fnr(), p.get_dpr(), 0, kIxExact, nullptr, nullptr)) return uint64_t(-1);
    return p.get_seqnr(field);
  }
  FileDesc2* tst = nullptr;
  FileDesc2* hist = nullptr;
  int16_t savedSync_ = 0;
};

// A register joins once per company, with a progress record of zero
// positions made for it; a block marked for sync joins once whatever the
// company, one not marked never.
TEST_F(SyncModel, JoiningRegistersAndBlocks) {
  AddRegisterToAutoSync(tst, 1);
  AddRegisterToAutoSync(tst, 1);
  AddRegisterToAutoSync(tst, 2);
  AddRegisterToAutoSync(nullptr, 1);
  ASSERT_EQ(SyncList().regs.size(), 2u);
  for (auto& e : SyncList().regs) {
    EXPECT_EQ(e->runState, 0);
    EXPECT_EQ(e->initStatus, kSyncInitNone);
    EXPECT_EQ(e->linkCompany, e->localCompany);
  }
  for (const char* f : {"SyncToServerPos", "SyncFromServerPos", "SyncToServerDelPos", "SyncFromServerDelPos"})
    EXPECT_EQ(Stored("TstSyncVc", f), 0u) << f;
  // A stored position is loaded at the next reset.
  SyncRegPos* e = FindRegEntry("TstSyncVc", 1);
  ASSERT_NE(e, nullptr);
  MarkSequenceOK(tst, 40, 2, 1, 0);
  ResetSrpFromDB(e, tst);
  EXPECT_EQ(e->confirmedPos, 40);
  EXPECT_EQ(e->sentPos, 40);

  AddBlockToAutoSync(NameToBlock("TstSyncBlock"), 1);
  AddBlockToAutoSync(NameToBlock("TstSyncBlock"), 2);
  LogCapture log;
  AddBlockToAutoSync(NameToBlock("SyncOptionBlock"), 1);
  EXPECT_EQ(SyncList().blocks.size(), 1u);
  EXPECT_NE(log.text().find("WARNING: block SyncOptionBlock not added to autosync as it is not marked for sync"),
            std::string::npos);
}

// Once the database file is closed (its versions stay made), a register or
// block that joins is only listed, with zero positions: reading the closed
// file would stop the program.
TEST_F(SyncModel, JoiningAfterTheDatabaseClosedOnlyLists) {
  record r = TstRecord(1);
  ASSERT_TRUE(RecordInsert(tst, r.get_dpr()));
  Close();
  ASSERT_NE(D4Thread().dv, nullptr);
  AddRegisterToAutoSync(tst, 1);
  AddBlockToAutoSync(NameToBlock("TstSyncBlock"), 1);
  ASSERT_EQ(SyncList().regs.size(), 1u);
  ASSERT_EQ(SyncList().blocks.size(), 1u);
  EXPECT_EQ(SyncList().regs[0]->localLast, 0);
  EXPECT_EQ(SyncList().regs[0]->confirmedPos, 0);
  EXPECT_EQ(SyncList().blocks[0]->localLast, 0);
}

// The last delete of a register in the history, and a record's image as of
// a server sequence: the image the next change kept, only when the history
// has an entry at exactly that sequence.
TEST_F(SyncModel, HistoryLookUps) {
  EXPECT_EQ(GetLastDelSequence("TstSyncVc"), 0);
  record r = TstRecord(1, "first");
  const m4_uuid_t id = UUIDOf(r);
  History(id, 10, 1, nullptr);
  EXPECT_EQ(GetLastDelSequence("TstSyncVc"), 0);  // no delete yet
  record second = r;
  second.set_cstring("Name", "second");
  History(id, 20, 1, &r);  // the change at 20 kept the image of 10
  History(id, 30, 1, &second);
  // Another record whose identifier sorts right after this one's: its
  // history is never this record's.
  record other = TstRecord(2);
  m4_uuid_t next = id;
  for (int i = 19; i >= 0 && ++next.bytes[i] == 0; i--) {
  }
  other.set_uuid("UUID", &next);
  History(next, 25, 2, &other);
  History(next, 35, 2, &other);
  EXPECT_EQ(GetLastDelSequence("TstSyncVc"), 35);
  EXPECT_EQ(GetLastDelSequence("OtherVc"), 0);

  record old(tst);
  ASSERT_TRUE(GetOldRecord(r, old, 10));
  char name[64];
  old.get_cstring("Name", name);
  EXPECT_STREQ(name, "first");
  ASSERT_TRUE(GetOldRecord(r, old, 20));
  old.get_cstring("Name", name);
  EXPECT_STREQ(name, "second");
  EXPECT_FALSE(GetOldRecord(r, old, 15));  // no entry at exactly 15
  EXPECT_FALSE(GetOldRecord(r, old, 30));  // nothing changed after 30 (the next entry is the other's)
}

// The storage engine's history of a deleted record keeps an image the
// delete message carries and a receiver unpacks.
TEST_F(SyncModel, TheHistoryOfADeleteKeepsItsImage) {
  IdleState().syncActivate = 1;
  record r = TstRecord(7, "to be deleted");
  ASSERT_TRUE(RecordInsert(tst, r.get_dpr()));
  m4_DeletePost(tst, r.get_dpr());
  record h(hist);
  const m4_uuid_t id = UUIDOf(r);
  h.set_uuid("ForUUID", &id);
  ASSERT_TRUE(m4_ReadFirstCKey(hist, "ForUUID", h.get_dpr(), 1, kIxExact));
  EXPECT_EQ(h.get_integer("Op"), 2);
  EXPECT_EQ(GetLastDelSequence("TstSyncVc"), m4sequence(h.get_seqnr("HistSeqNo")));
  M4Handle image = h.get_blob("OriginalImage");
  ASSERT_NE(image, nullptr);
  record back(tst);
  ASSERT_TRUE(UnpackStoredImage(tst, back.get_dpr(), image, HandleSize(image)));
  char name[64];
  back.get_cstring("Name", name);
  EXPECT_STREQ(name, "to be deleted");
  EXPECT_EQ(back.get_long("SerNr"), 7);
  EXPECT_EQ(back.get_long("Qty"), 21);
}

// The sync data of a row block are kept per company.
TEST_F(SyncModel, RowBlockSyncDataArePerCompany) {
  BlockDesc* rows = NameToBlock("TstRowsBlock");
  ASSERT_NE(rows, nullptr);
  SetHBlockSyncFlag(rows, 1, 1);
  SetHBlockSyncFlag(rows, 1, 2);
  EXPECT_EQ(GetHBlockSyncData(rows, 1)->flags, 3);
  EXPECT_EQ(GetHBlockSyncData(rows, 2)->flags, 0);
  EXPECT_EQ(GetHBlockSyncData(rows, 1), GetHBlockSyncData(rows, 1));
}

// Positions move only over the leading run of accepted results, to the
// last item of that run.
TEST_F(SyncModel, PositionRuns) {
  struct Step {
    m4sequence seq;
    int32_t result;
    uint64_t position;  // "SyncFromServerPos" afterwards
  };
  struct Run {
    const char* what;
    std::vector<Step> steps;
  };
  const Run runs[] = {
      {"5, 7, 6 accepted in that order", {{5, 0, 5}, {7, 0, 7}, {6, 0, 6}}},
      {"a conflict holds the run back", {{10, 1, 0}, {11, 0, 0}, {12, 0, 0}, {10, 0, 12}}},
      {"the same sequence twice", {{20, 1, 0}, {20, 1, 0}, {21, 0, 0}, {20, 0, 21}}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    ClearAutoSync();
    record p("SyncProgressVc");
    p.set_cstring("Vc", "TstSyncVc");
    if (m4_ReadFirstLPMain(p.get_fnr(), p.get_dpr(), 0, kIxExact, nullptr, nullptr)) m4_DeletePost(p.get_fnr(), p.get_dpr());
    AddRegisterToAutoSync(tst, 1);
    SyncRegPos* e = FindRegEntry("TstSyncVc", 1);
    for (const Step& s : run.steps) {
      if (s.result == 0) MarkSequenceOK(tst, s.seq, 1, 1, 0);
      else MarkSequence(tst, s.seq, s.result, 1, 1, 0);
      EXPECT_EQ(Stored("TstSyncVc", "SyncFromServerPos"), s.position) << s.seq;
    }
    EXPECT_LE(e->fromServer.size(), 1u);
  }
  // Results for a register or company without an entry change nothing,
  // logged.
  LogCapture log;
  MarkSequence(tst, 3, 1, 1, 9, 0);
  MarkDelSequence(tst, 3, 1, 0);
  EXPECT_NE(log.text().find("MarkSequence: FindSrp(TstSyncVc,9) failed, status: 1"), std::string::npos);
}

}  // namespace
