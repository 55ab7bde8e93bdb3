// Record and block locks over the loopback server with two sessions, and
// the local tables.
#include <gtest/gtest.h>

#include <string>

#include "dbfixture.h"
#include "records/m4blocks.h"
#include "records/m4locks.h"
#include "users/m4sessions.h"

namespace {

using namespace dbfixture;

std::string LocksText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

class LocksTest : public DbTest {
 protected:
  m4_slot_id ann = -1, bob = -1;
  void SetUp() override {
    DbTest::SetUp();
    InitLockTables();
    CloseAllSessions();
    ann = OpenSession("ANN", 11);
    bob = OpenSession("BOB", 12);
    Rec r(orv);
    FillOrder(r, 1);
    ASSERT_TRUE(Insert(r));
    BecomeClient();
  }
  bool Insert(Rec& r) {
    int32_t id = -1;
    int16_t error = 0;
    return m4_InsertPost1(orv, r.p(), &id, &error, -1);
  }
  void TearDown() override {
    SetThreadSlotno(BlankSlotId());
    CloseAllSessions();
    InitLockTables();
    DbTest::TearDown();
  }
  // Locks order 1 as the session; the result and the holder's sign.
  std::pair<int, std::string> Lock(m4_slot_id who) {
    SetThreadSlotno(who);
    Rec window(orv), current(orv);
    window.l("SerNr") = 1;
    m4_ReadFirstLPMain(orv, window.p(), 0, kIxExact, nullptr, nullptr);
    hstring holder;
    int r = m4_LockForUpdate(orv, window.p(), current.p(), -1, nullptr, nullptr, nullptr, holder);
    return {r, LocksText(holder)};
  }
  void Unlock(m4_slot_id who, bool breakIt = false) {
    SetThreadSlotno(who);
    Rec r(orv);
    r.l("SerNr") = 1;
    if (breakIt) m4_BreakPostLock(orv, r.p(), nullptr, nullptr);
    else m4_UnlockPost(orv, r.p(), nullptr, nullptr);
  }
};

TEST_F(LocksTest, HolderIsNamedAndOnlyTheHolderUnlocks) {
  EXPECT_EQ(Lock(ann), std::make_pair(1, std::string()));
  EXPECT_EQ(Lock(bob), std::make_pair(0, std::string("ANN")));
  // Bob's unlock frees only his own entries: Ann keeps the record.
  Unlock(bob);
  EXPECT_EQ(Lock(bob).second, "ANN");
  // The confirmed break frees it for Bob.
  Unlock(bob, true);
  EXPECT_EQ(Lock(bob).first, 1);
  EXPECT_EQ(Lock(ann), std::make_pair(0, std::string("BOB")));
  Unlock(bob);
  EXPECT_EQ(Lock(ann).first, 1);
}

TEST_F(LocksTest, LogOffFreesTheSessionsLocks) {
  EXPECT_EQ(Lock(ann).first, 1);
  const int32_t annId = SlotSessionId(ann);
  EXPECT_TRUE(UserHasLocks(annId));
  CloseSession(ann);
  EXPECT_FALSE(UserHasLocks(annId));
  EXPECT_EQ(Lock(bob).first, 1);
}

TEST_F(LocksTest, ARecordNotStoredCannotBeLockedAndTheTableGrows) {
  SetThreadSlotno(ann);
  Rec window(orv), current(orv);
  window.l("SerNr") = 999;
  hstring holder;
  EXPECT_EQ(m4_LockForUpdate(orv, window.p(), current.p(), -1, nullptr, nullptr, nullptr, holder), 0);
  EXPECT_EQ(LocksText(holder), "");
  // More than the 100 first entries: each lock is really taken.
  SetThreadCompno(1);
  for (int n = 2; n <= 130; n++) {
    Rec r(orv);
    FillOrder(r, n);
    ASSERT_TRUE(Insert(r));
    Rec w(orv), c(orv);
    w.l("SerNr") = n;
    m4_ReadFirstLPMain(orv, w.p(), 0, kIxExact, nullptr, nullptr);
    ASSERT_NE(m4_LockForUpdate(orv, w.p(), c.p(), -1, nullptr, nullptr, nullptr, holder), 0) << n;
  }
  Rec last(orv);
  last.l("SerNr") = 130;
  EXPECT_TRUE(IsPostLocked(orv, last.p(), holder));
  EXPECT_FALSE(Do_NoLockedItems());
  hstring exempt;
  exempt.copyc("EDIORIn");
  EXPECT_TRUE(NoLockedItems(exempt));
}

TEST_F(LocksTest, BlockLocksTakeOnlyOnceAndAWriteFreesThem) {
  SetThreadCompno(1);
  Declare({{BlockBegin, "LBlock"}, {RecordField, "N", M4Long}, {EndBlock}});
  BlockDesc* block = NameToBlock("LBlock");
  SetThreadCompno(2);
  SetThreadSlotno(ann);
  EXPECT_TRUE(m4_LockBlock(block));
  EXPECT_FALSE(m4_LockBlock(block));  // held, by anyone
  SetThreadSlotno(bob);
  EXPECT_FALSE(m4_LockBlock(block));
  EXPECT_TRUE(m4_BlockLocked(""));
  m4_UnlockBlock(block);  // not Bob's
  EXPECT_TRUE(m4_BlockLocked(""));
  SetThreadSlotno(ann);
  m4_UnlockBlock(block);
  EXPECT_FALSE(m4_BlockLocked(""));
  EXPECT_TRUE(m4_LockBlock(block));
  SetThreadCompno(1);
  M4Handle image = nullptr;
  EmptyBlock(block, &image);
  ASSERT_EQ(m4_BlockUpdate(block, image, block->length, true), 0);
  DisposeBlock(block, &image);
  SetThreadCompno(2);
  SetThreadSlotno(bob);
  EXPECT_TRUE(m4_LockBlock(block));
}

}  // namespace
