// Index maintenance on a real database: emptying, dropping and rebuilding
// indexes keeps every record that is not meant to go.
#include "testnumbered.h"
#include "d4recfixture.h"
#include "defs/d8keyver.h"
#include "records/m4rebuild.h"
#include "engine/d4version.h"

namespace {

class RebuildTest : public RecordTest {
 protected:
  std::vector<Item> StoreMany(int n, const std::string& tag = "") {
    std::vector<Item> items;
    for (int i = 0; i < n; i++) {
      Item it{tag + "C" + std::to_string(1000 + i), tag + "Name " + std::string(20, char('a' + i % 26)) +
                                                        std::to_string(i),
              i % 17, "note"};
      EXPECT_GE(StoreItem(it), 0);
      items.push_back(it);
    }
    return items;
  }
  std::vector<uint8_t> FullName(FileDesc2* fd, const char* key, int company) {
    unsigned char full[kMaxFullKeyName + 1];
    EXPECT_TRUE(GetFullCKey(fd, key, full, company));
    return std::vector<uint8_t>(full, full + full[0] + 1);
  }
  KeyDesc* Key(FileDesc2* fd, const char* name) {
    KeyDesc* kd = nullptr;
    EXPECT_TRUE(GetCurKeyKdp(fd, name, &kd, false, true));
    return kd;
  }
  void ExpectAllFound(const std::vector<Item>& items) {
    EXPECT_EQ(Count("Key0"), int32_t(items.size()));
    EXPECT_EQ(Count("Key1"), int32_t(items.size()));
    EXPECT_EQ(Count("Key2"), int32_t(items.size()));
    for (const Item& it : items) {
      int32_t id = Find("Key0", it);
      ASSERT_GE(id, 0) << it.code;
      EXPECT_EQ(Find("Key1", it), id);
      EXPECT_EQ(Find("Key2", it), id);
    }
  }
};

// An index of several levels emptied: its nodes are given back, a search
// finds nothing, and an entry by number read right before does not come
// back from the node the last-leaf cache named.
TEST_F(RebuildTest, DeleteIndexEmptiesItAndForgetsTheLastLeaf) {
  std::vector<Item> items = StoreMany(400);
  std::vector<uint8_t> name = FullName(reg, "Key1", 1);
  KeyDesc* kd = Key(reg, "Key1");
  int32_t recid = -1;
  ASSERT_TRUE(D4IndexLogicalGetRecid(reg, name.data(), kd, 5, &recid, nullptr, 1, V(), false));
  ASSERT_GE(recid, 0);
  D4CheckResult before = Check();
  D4DiskHold();
  D4DeleteIndex(V(), name.data(), kd, 1);
  D4DiskFlush();
  recid = -1;
  ASSERT_TRUE(D4IndexLogicalGetRecid(reg, name.data(), kd, 5, &recid, nullptr, 1, V(), false));
  EXPECT_EQ(recid, -1);
  EXPECT_EQ(Count("Key1"), 0);
  EXPECT_EQ(Find("Key1", items[3]), -1);
  EXPECT_EQ(Find("Key0", items[3]), Find("Key2", items[3]));
  D4CheckResult after = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(after.ok()) << (after.errors.empty() ? "" : after.errors[0]);
  EXPECT_LT(after.used, before.used);
  // Deleting an index that does not exist does nothing.
  std::vector<uint8_t> none = FullName(reg, "Key1", 7);
  D4DiskHold();
  D4DeleteIndex(V(), none.data(), kd, 7);
  D4DiskFlush();
}

// Only the register's own indexes in that company are emptied: not those
// of a register whose name begins the same, nor of another company.
TEST_F(RebuildTest, DropAllIndicesKeepsOtherRegistersAndCompanies) {
  TestReg cu(DeclareRegister("CU", {{"Code", M4Str, 10}}, {{"Code"}}));
  TestReg cux(DeclareRegister("CUX", {{"Code", M4Str, 10}}, {{"Code"}}));
  for (int company : {1, 2})
    for (FileDesc2* fd : {cu.fd, cux.fd})
      for (int i = 0; i < 5; i++) {
        TestImage img(fd);
        img.setText(0, NumberedText("K", i));
        int32_t id = -1;
        ASSERT_TRUE(D4RecordStore(fd, img.bytes.data(), &id, 0, int16_t(company)));
      }
  DropAllIndices(cu, 1);
  EXPECT_EQ(D4RecordCount(cu, "Key0", 1), 0);
  EXPECT_EQ(D4RecordCount(cu, "Key0", 2), 5);
  EXPECT_EQ(D4RecordCount(cux, "Key0", 1), 5);
  EXPECT_EQ(D4RecordCount(cux, "Key0", 2), 5);
  // Dropping the records gives their segments back.
  DropAllRecordsOfRegisterInCompany(cux, 2);
  EXPECT_EQ(D4RecordCount(cux, "Key0", 2), 0);
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok());
  int32_t segmentsBefore = r.segments;
  DropAllRecordsOfRegisterInCompany(cu, 2);
  EXPECT_EQ(D4CheckDatabase(path.c_str()).segments, segmentsBefore - 5);
}

// A rebuild keeps every record whatever key it is asked to walk: the main
// key, a secondary key, and an index that lost entries.
TEST_F(RebuildTest, RebuildKeepsEveryRecord) {
  std::vector<Item> items = StoreMany(150);
  RebuildAllIndicesInCompany(reg, 1, "");
  ExpectAllFound(items);
  // An index missing most of its entries is not the list of records.
  std::vector<uint8_t> name = FullName(reg, "Key2", 1);
  D4DiskHold();
  D4DeleteIndex(V(), name.data(), Key(reg, "Key2"), 1);
  D4DiskFlush();
  RebuildAllIndicesInCompany(reg, 1, "Key2");
  ExpectAllFound(items);
  ExpectCheckerPasses();
}

// A subset key holds no entries of its own: walking it must not drop the
// register's records.
TEST_F(RebuildTest, RebuildWalkingSubsetKeyKeepsEveryRecord) {
  StRc(ggp, nullptr, "SubVc", 0, "", "", 1);
  Rec2Field(ggp, "Code", M4Str, 10, "", 0);
  Rec2Field(ggp, "Name", M4Str, 20, "", 0);
  Key2Begin("Key0", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  Key2Begin("Sub", 0, 0, 0, 1, -1);
  Key2Seg("Name");
  TestReg sub(EndRc(ggp));
  for (int i = 0; i < 30; i++) {
    TestImage img(sub);
    img.setText(0, NumberedText("S", i));
    img.setText(1, NumberedText("N", i));
    int32_t id = -1;
    ASSERT_TRUE(D4RecordStore(sub, img.bytes.data(), &id, 0, 1));
  }
  RebuildAllIndicesInCompany(sub, 1, "Sub");
  EXPECT_EQ(D4RecordCount(sub, "Key0", 1), 30);
  ExpectCheckerPasses({sub.fd});
}

// A simple register keeps its records only in its index entries: the
// rebuild holds them while the indexes are emptied.
TEST_F(RebuildTest, RebuildOfSimpleRegisterKeepsEveryRecord) {
  TestReg simple(DeclareRegister("SmpVc", {{"Code", M4Str, 10}, {"N", M4Long, 0}}, {{"Code"}, {"N"}}, true));
  for (int i = 0; i < 40; i++) {
    TestImage img(simple);
    img.setText(0, NumberedText("S", i));
    *reinterpret_cast<int32_t*>(img.at(1)) = 1000 - i;
    int32_t id = -1;
    ASSERT_TRUE(D4RecordStore(simple, img.bytes.data(), &id, 0, 1));
  }
  RebuildAllIndicesInCompany(simple, 1, "");
  EXPECT_EQ(D4RecordCount(simple, "Key0", 1), 40);
  EXPECT_EQ(D4RecordCount(simple, "Key1", 1), 40);
  TestImage find(simple);
  find.setText(0, "S17");
  int32_t id = -1;
  ASSERT_TRUE(D4RecordReadFirst(simple, "Key0", find.bytes.data(), 0, kIxMatchEqual, 1, &id, nullptr, nullptr, 1));
  EXPECT_EQ(*reinterpret_cast<int32_t*>(find.at(1)), 983);
  // Keys defined after a version are rebuilt from the records, also the
  // simple register's.
  SetKeyVersion(Key(simple, "Key0"), kDBVerNr);
  RebuildIndices(kDBVerNr);
  EXPECT_EQ(D4RecordCount(simple, "Key0", 1), 40);
  RebuildIndices(kDBVerNr - 1);
  EXPECT_EQ(D4RecordCount(simple, "Key0", 1), 40);
  SetKeyVersion(Key(simple, "Key0"), 0);
}

// Keys defined after the given version are emptied and rebuilt; the
// current version rebuilds nothing.
TEST_F(RebuildTest, RebuildIndicesRebuildsNewerKeysOnly) {
  std::vector<Item> items = StoreMany(60);
  KeyDesc* kd = Key(reg, "Key1");
  std::vector<uint8_t> name = FullName(reg, "Key1", 1);
  D4DiskHold();
  D4DeleteIndex(V(), name.data(), kd, 1);
  D4DiskFlush();
  SetKeyVersion(kd, 8500);
  RebuildIndices(8532);
  EXPECT_EQ(Count("Key1"), 0);
  RebuildIndices(8400);
  ExpectAllFound(items);
  SetKeyVersion(kd, 0);
  ExpectCheckerPasses();
}

TEST_F(RebuildTest, DropAllRecordsOfEveryCompany) {
  StoreMany(10);
  DropAllRecords(reg);
  EXPECT_EQ(Count("Key0"), 0);
  EXPECT_EQ(Count("Key2"), 0);
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
  std::vector<Item> again = StoreMany(5, "x");
  ExpectAllFound(again);
}

}  // namespace
