// Named cursors, record counts locally and over request 44, the cached
// user counts, and emptying a register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "records/m4counts.h"
#include "records/m4cursors.h"
#include "records/m4dbseams.h"
#include "records/m4hooks.h"
#include "testtext.h"

namespace {

using namespace dbfixture;

// A length-byte text.
struct L {
  unsigned char p[256];
  explicit L(const std::string& s) {
    p[0] = uint8_t(s.size());
    std::memcpy(p + 1, s.data(), s.size());
  }
};

TEST(DBCursors, NamesAreReusedAndEachOwnerHasItsOwnBoundedSet) {
  InitDBCursors();
  constexpr int64_t kOwner = 3, kOther = 4;
  FileDesc2* reg = reinterpret_cast<FileDesc2*>(0x1000);
  ASSERT_TRUE(NewDBCursor(kOwner, L("A").p, reg, L("start").p, L("Main").p));
  ASSERT_TRUE(NewDBCursor(kOwner, L("B").p, reg, L("").p, L("Main").p));
  SetDBCursorLastLog(kOwner, L("B").p, 7);
  ASSERT_TRUE(KillDBCursor(kOwner, L("A").p));
  EXPECT_FALSE(KillDBCursor(kOwner, L("A").p));
  // "B" is reopened in its own entry, not a second one.
  ASSERT_TRUE(NewDBCursor(kOwner, L("B").p, reg, L("again").p, L("Main").p));
  ASSERT_TRUE(NewDBCursor(kOwner, L("C").p, reg, L("").p, L("Main").p));
  FileDesc2* found;
  unsigned char start[256], key[256];
  int32_t logical;
  ASSERT_TRUE(GetDBCursor(kOwner, L("B").p, &found, start, key, &logical));
  EXPECT_EQ(S(start), "again");
  EXPECT_EQ(logical, 1);
  // Another owner neither sees, moves nor closes it.
  EXPECT_FALSE(GetDBCursor(kOther, L("B").p, &found, start, key, &logical));
  SetDBCursorLastLog(kOther, L("B").p, 9);
  EXPECT_FALSE(KillDBCursor(kOther, L("B").p));
  ASSERT_TRUE(GetDBCursor(kOwner, L("B").p, &found, start, key, &logical));
  EXPECT_EQ(logical, 1);
  EXPECT_TRUE(KillDBCursor(kOwner, L("B").p));
  EXPECT_FALSE(GetDBCursor(kOwner, L("B").p, &found, start, key, &logical));  // one entry only
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(logical, -1);
  // Twenty cursors per owner: the owner's 21st and a long name are
  // refused, another owner still opens its own.
  InitDBCursors();
  for (int i = 0; i < kDBCursors; i++)
    ASSERT_TRUE(NewDBCursor(kOwner, L("c" + std::to_string(i)).p, reg, L("").p, L("").p));
  EXPECT_FALSE(NewDBCursor(kOwner, L("extra").p, reg, L("").p, L("").p));
  EXPECT_FALSE(GetDBCursor(kOwner, L("extra").p, &found, start, key, &logical));
  EXPECT_TRUE(NewDBCursor(kOther, L("c0").p, reg, L("").p, L("").p));
  // An owner's end closes its cursors only.
  KillDBCursorsOf(kOwner);
  EXPECT_FALSE(GetDBCursor(kOwner, L("c1").p, &found, start, key, &logical));
  EXPECT_TRUE(GetDBCursor(kOther, L("c0").p, &found, start, key, &logical));
  EXPECT_TRUE(NewDBCursor(kOwner, L("extra").p, reg, L("").p, L("").p));
  InitDBCursors();
  EXPECT_FALSE(NewDBCursor(kOwner, L(std::string(21, 'n')).p, reg, L("").p, L("").p));
  // Texts are kept to 20 characters.
  ASSERT_TRUE(NewDBCursor(kOwner, L("T").p, reg, L(std::string(30, 's')).p, L("Main").p));
  ASSERT_TRUE(GetDBCursor(kOwner, L("T").p, &found, start, key, &logical));
  EXPECT_EQ(S(start), std::string(20, 's'));
  InitDBCursors();
}

class CountsTest : public DbTest {};

TEST_F(CountsTest, CountsLocallyAndFromTheServer) {
  for (int n = 1; n <= 5; n++) {
    Rec r(orv);
    FillOrder(r, n);
    int32_t id = -1;
    ASSERT_TRUE(m4_InsertPost2(orv, r.p(), &id, true, 1));
  }
  EXPECT_EQ(ViewSize(orv), 5);
  EXPECT_EQ(ViewCKeySize(orv, "CustCode"), 5);
  unsigned char name[64];
  int16_t type = -9, length = -9;
  EXPECT_EQ(MainKeyOff(orv, name, &type, &length), FieldNameDescC(orv, "SerNr")->fo);
  EXPECT_EQ(S(name), "SerNr");
  EXPECT_TRUE(IsMainFideKey(orv, "SerNr"));
  EXPECT_FALSE(IsMainFideKey(orv, "CustCode"));
  BecomeClient();
  EXPECT_EQ(ViewSize(orv), 5);
  EXPECT_EQ(ViewCKeySize(orv, "Qty"), 5);
}

// A walk over neighbouring logical numbers steps on from the record read
// last and gives what a read by position gives, both ways, also after the
// index changed between two reads.
TEST_F(CountsTest, ALogicalWalkReadsWhatPositionsRead) {
  for (int n = 2; n <= 20; n += 2) {
    Rec r(orv);
    FillOrder(r, n);
    int32_t id = -1;
    ASSERT_TRUE(m4_InsertPost2(orv, r.p(), &id, true, 1));
  }
  auto serial = [&](LogicalWalk& walk, int32_t logical) {
    Rec r(orv);
    int32_t id = -1;
    return walk.read(logical, r.p(), &id, nullptr) ? r.l("SerNr") : -1;
  };
  LogicalWalk forward(orv, "SerNr");
  for (int32_t p = 1; p <= 10; p++) EXPECT_EQ(serial(forward, p), 2 * p);
  EXPECT_EQ(serial(forward, 11), -1);
  LogicalWalk back(orv, "CustCode");
  std::vector<int32_t> byPosition, walked;
  for (int32_t p = 10; p >= 1; p--) {
    Rec r(orv);
    ASSERT_TRUE(m4_ReadLogicalLPCKey(orv, "CustCode", p, r.p(), nullptr, nullptr, false, nullptr));
    byPosition.push_back(r.l("SerNr"));
    walked.push_back(serial(back, p));
  }
  EXPECT_EQ(walked, byPosition);
  // A record inserted before the one read last moves it on: the next
  // number is still the record at that number.
  LogicalWalk changed(orv, "SerNr");
  EXPECT_EQ(serial(changed, 3), 6);
  Rec r(orv);
  FillOrder(r, 1);
  int32_t id = -1;
  ASSERT_TRUE(m4_InsertPost2(orv, r.p(), &id, true, 1));
  EXPECT_EQ(serial(changed, 4), 6);
  EXPECT_EQ(serial(changed, 5), 8);
}

TEST_F(CountsTest, EmptyRegisterDeletesEveryRecord) {
  for (int n = 1; n <= 30; n++) {
    Rec r(orv);
    FillOrder(r, n);
    int32_t id = -1;
    ASSERT_TRUE(m4_InsertPost2(orv, r.p(), &id, true, 1));
  }
  EXPECT_TRUE(EmptyRegister(orv));
  EXPECT_EQ(ViewSize(orv), 0);
  EXPECT_TRUE(EmptyRegister(orv));  // already empty
}

// The cached count of the user register moves with inserts and removals
// alike (a removal left it at the old count).
class UserCountsTest : public DbTest {
 protected:
  FileDesc2* users = nullptr;
  void SetUp() override {
    StartRegisters();
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 10}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    orv = NameToVc(ggp, "ORVc");
    users = NameToVc(ggp, "UserVc");
    ASSERT_NE(users, nullptr);
    D4DBInit(4'000'000);
    Create();
    SetCompanyProgMode(1, 0);
    SetThreadCompno(1);
  }
  int32_t Insert(const char* code) {
    Rec r(users);
    r.set("Code", code);
    int32_t id = -1;
    EXPECT_TRUE(m4_InsertPost2(users, r.p(), &id, true, 1)) << code;
    return id;
  }
};

TEST_F(UserCountsTest, CachedCountFollowsInsertsAndRemovals) {
  const int32_t ann = Insert("ann");
  Insert("bob");
  EXPECT_EQ(ViewSizeUserVc(), 2);
  Insert("cid");
  EXPECT_EQ(ViewSizeUserVc(), 3);
  Rec r(users);
  r.set("Code", "bob");
  m4_DeletePost(users, r.p());
  EXPECT_EQ(ViewSizeUserVc(), 2);
  EXPECT_TRUE(m4_DeleteID(users, nullptr, ann));
  EXPECT_EQ(ViewSizeUserVc(), 1);
}

}  // namespace
