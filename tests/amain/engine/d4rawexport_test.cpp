// The raw-data exports on a real database file whose segment tree has been
// destroyed: every record that still reads is written, by its chain header,
// to the file of its company, level and register.
#include <fcntl.h>
#include <unistd.h>

#include "d4recfixture.h"
#include "records/m4rawexport.h"
#include "impex/i4textout.h"

namespace {

class RawExportTest : public RecordTest {
 protected:
  std::string Folder() { return path.substr(0, path.rfind('/') + 1); }
  int32_t StoreIn(FileDesc2* fd, const Item& it, int company) {
    TestImage img(fd);
    Fill(img, it);
    int32_t id = -1;
    EXPECT_TRUE(D4RecordStore(fd, img.bytes.data(), &id, 0, int16_t(company)));
    return id;
  }
  DiskPtr SegmentDp(int32_t id) {
    int16_t index;
    DiskPtr dp;
    FindSegment(id, &index, &dp, V(), false, true);
    return dp;
  }
  // Overwrites a sector of the file behind the engine's back, and drops
  // the cache so the damage is what is read.
  void Smash(DiskPtr dp) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> junk(kSectorSize, 0x5A);
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), off_t(D4DpToOffset(dp))), ssize_t(junk.size()));
    close(fd);
    VoidCache(V(), V()->cache);
  }
  static int Occurrences(const std::string& all, const std::string& what) {
    int n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) n++;
    return n;
  }
};

TEST_F(RawExportTest, NewRawDataWritesEveryReadableRecordToItsFile) {
  TestReg other(DeclareRegister("OtherVc", {{"Code", M4Str, 20}, {"Name", M4Str, 40}, {"Qty", M4Long, 0},
                                            {"Note", M4Str, 200}},
                                {{"Code"}}));
  other->impExpLevel = 1;
  std::vector<int32_t> ids;
  for (int i = 0; i < 40; i++) {
    std::string n = std::to_string(i);
    ids.push_back(StoreIn(reg, Item{"I" + n, "item" + n, i, "n"}, 1));
  }
  for (int i = 0; i < 7; i++) StoreIn(reg, Item{"T" + std::to_string(i), "three" + std::to_string(i), i, ""}, 3);
  for (int i = 0; i < 5; i++) StoreIn(other, Item{"O" + std::to_string(i), "other" + std::to_string(i), i, ""}, 3);
  int32_t ghost = -1;
  D4DiskHold();
  D4SegmentStore("x", 1, kSegRecord, "GhostVc", 0, &ghost, 1, V());
  D4DiskFlush();
  // The segment tree's root and one record's chain are destroyed.
  DiskPtr lost = SegmentDp(ids[7]);
  Smash(D4Hdr32(V(), kHdrSegRoot));
  Smash(lost);
  LogCapture log;
  EXPECT_TRUE(ExpNewRawData());
  std::string one = ReadWholeFile(Folder() + "1_2_ItemVc.txt");
  std::string three = ReadWholeFile(Folder() + "3_2_ItemVc.txt");
  std::string others = ReadWholeFile(Folder() + "3_1_OtherVc.txt");
  EXPECT_EQ(one.rfind("compnr\t1\t\r", 0), 0u);
  EXPECT_EQ(three.rfind("compnr\t3\t\r", 0), 0u);
  EXPECT_EQ(Occurrences(one, "seqnr\t"), 39);
  EXPECT_EQ(Occurrences(one, "ItemVc\t\r"), 39);
  EXPECT_EQ(Occurrences(three, "seqnr\t"), 7);
  EXPECT_EQ(Occurrences(others, "seqnr\t"), 5);
  for (int i = 0; i < 40; i++) {
    std::string n = std::to_string(i);
    EXPECT_EQ(Occurrences(one, "I" + n + "\titem" + n + "\t" + n + "\t"), i == 7 ? 0 : 1) << i;
  }
  EXPECT_NE(three.find("T6\tthree6\t6\t"), std::string::npos);
  EXPECT_EQ(log.count("found unknown register \"GhostVc\""), 1);
}

// The four-pass form writes level 1 before level 2 into the current
// export file, a "compnr" line before each run of one company's records.
TEST_F(RawExportTest, RawDataWritesByLevelWithCompanyLines) {
  TestReg other(DeclareRegister("OtherVc", {{"Code", M4Str, 20}, {"Name", M4Str, 40}, {"Qty", M4Long, 0},
                                            {"Note", M4Str, 200}},
                                {{"Code"}}));
  other->impExpLevel = 1;
  StoreIn(reg, Item{"A1", "a", 1, ""}, 1);
  StoreIn(other, Item{"B1", "b", 1, ""}, 2);
  StoreIn(reg, Item{"A2", "a", 2, ""}, 2);
  std::string out = Folder() + "raw.txt";
  int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ExpFile* f = NewExpFile(fd);
  SelectExpFile(f);
  EXPECT_TRUE(ExpRawData());
  EXPECT_TRUE(DisposeExpFile(f));
  std::string all = ReadWholeFile(out);
  size_t b1 = all.find("B1\tb\t"), a1 = all.find("A1\ta\t"), a2 = all.find("A2\ta\t");
  ASSERT_NE(b1, std::string::npos);
  ASSERT_NE(a1, std::string::npos);
  ASSERT_NE(a2, std::string::npos);
  EXPECT_LT(b1, a1);
  EXPECT_LT(a1, a2);
  EXPECT_EQ(all.rfind("compnr\t2\t\r", 0), 0u);
  EXPECT_NE(all.find("compnr\t1\t\r"), std::string::npos);
  EXPECT_LT(all.find("compnr\t1\t\r"), a1);
  EXPECT_LT(all.rfind("compnr\t2\t\r"), a2);
}

// The soft assertion trace: the first soft damage of a run is only
// logged, the next one runs the damage trace.
TEST_F(RawExportTest, SoftAssertionTraceLogsFirstThenTraces) {
  LogCapture log;
  D4E().damageCount = 0;
  DBDamSoftTrace3("d4ixops.cpp", 12, "node order");
  EXPECT_EQ(log.count("d4ixops.cpp:12 assertion failed: node order"), 1);
  EXPECT_FALSE(D4E().damaged);
  DBDamSoftTrace3("d4ixops.cpp", 13, "again");
  EXPECT_TRUE(D4E().damaged);
  EXPECT_EQ(D4E().damageCount, 2);
}

}  // namespace
