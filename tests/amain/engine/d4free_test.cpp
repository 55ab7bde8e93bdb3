#include "d4fixture.h"
#include "engine/d4check.h"

namespace {

using D4Free = D4Test;

TEST_F(D4Free, FreedSectorsWaitForTheNextCommitInSafeMode) {
  Create();
  D4DiskHold();
  DiskPtr a = D4DiskGetFree(0, nullptr, V());
  D4DiskFlush();  // a is now part of the committed state's free space? no: taken
  D4DiskHold();
  D4DiskRelease(a, false, false, V());
  for (int i = 0; i < 5; i++) EXPECT_NE(D4DiskGetFree(0, nullptr, V()), a);
  D4DiskFlush();

  D4SetRecovery(0);
  D4DiskHold();
  DiskPtr b = D4DiskGetFree(0, nullptr, V());
  D4DiskRelease(b, false, false, V());
  EXPECT_EQ(D4DiskGetFree(0, nullptr, V()), b);
  D4DiskFlush();
  D4SetRecovery(1);
}

TEST_F(D4Free, ReleaseWithoutAHoldChangesNothing) {
  Create();
  int32_t before = D4E().freeSectorCount;
  D4DiskRelease(D4SectorDp(1), false, false, V());
  EXPECT_EQ(D4E().freeSectorCount, before);
  EXPECT_EQ(D4E().damageCount, 1);
}

TEST_F(D4Free, AddingAPendingListWritesPagesBetweenHeadAndSuccessor) {
  Create();
  D4DiskHold();
  DiskFreeListHead& head = *D4E().diskFree;
  // A head page with 50 entries and an old successor page.
  std::vector<DiskPtr> sectors;
  for (int i = 0; i < 251; i++) sectors.push_back(D4DiskGetFree(0, nullptr, V()));
  uint8_t old[kFreePageBytes] = {};
  D4Put32(old, kNoDp);
  DiskPtr successor = sectors[250];
  ASSERT_TRUE(D4DiskWrite(old, successor, kFreePageBytes, V()));
  D4Put32(head.page, successor);
  head.tail = successor;
  for (int i = 0; i < 50; i++) D4Put32(head.page + 8 + 4 * i, sectors[size_t(i)]);
  D4Put32(head.page + 4, 50);
  MemFreeList list;
  for (int i = 50; i < 250; i++) list.add(sectors[size_t(i)]);
  head.AddFreeList(&list, V());
  EXPECT_EQ(list.count(), 0);
  // The pages came from the head page's own entries.
  EXPECT_EQ(head.entries(), 48);
  uint8_t p2[kFreePageBytes], p1[kFreePageBytes];
  ASSERT_NE(D4DiskRead(p2, head.nextPage(), kFreePageBytes, V(), true), nullptr);
  EXPECT_EQ(D4Get32(p2 + 4), 78u);
  ASSERT_NE(D4DiskRead(p1, D4Get32(p2), kFreePageBytes, V(), true), nullptr);
  EXPECT_EQ(D4Get32(p1 + 4), 122u);
  EXPECT_EQ(D4Get32(p1), successor);
  D4DiskFlush();
}

TEST_F(D4Free, FreeSpaceIsReusedAcrossReopen) {
  Create();
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < 60; i++) ids.push_back(Store(Pattern(4000, i)));
  for (size_t i = 0; i < ids.size(); i += 2) D4SegmentRelease(ids[i], V(), false);
  D4DiskHold();
  D4DiskFlush();
  Reopen();
  EXPECT_GT(D4E().freeSectorCount, 200);
  uint32_t end = D4LogicalEndSector(V());
  for (uint32_t i = 0; i < 20; i++) Store(Pattern(4000, 100 + i));
  EXPECT_EQ(D4LogicalEndSector(V()), end);
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.leaked, 0);
}

TEST_F(D4Free, BitmapPolicyFollowsTheFreeShare) {
  D4E().chosenFreeMode = kFreeModeBitmap;
  Create();
  EXPECT_EQ(D4LogicalEndSector(V()) >= kChunkReserved, true);
  for (uint32_t s = 0; s < kChunkReserved; s++) ASSERT_TRUE(D4BitmapTest(s, V())) << s;
  D4DiskHold();
  // 1,000 sectors, 400 free: 204/512 is above the reclaim level.
  while (D4LogicalEndSector(V()) < 1000) (void)D4DiskGetFree(0, nullptr, V());
  D4SetHdr32(V(), kHdrFreeHead, 400);
  DiskPtr taken = D4DiskGetFree(0, nullptr, V());
  EXPECT_EQ(V()->header[kAllocPolicy], 1);
  (void)taken;
  D4SetHdr32(V(), kHdrFreeHead, 333);  // 170: unchanged
  (void)D4DiskGetFree(0, nullptr, V());
  EXPECT_EQ(V()->header[kAllocPolicy], 1);
  D4SetHdr32(V(), kHdrFreeHead, 250);  // 127: extend
  (void)D4DiskGetFree(0, nullptr, V());
  EXPECT_EQ(V()->header[kAllocPolicy], 0);
  D4DiskFlush();
}

TEST_F(D4Free, BitmapStartsTheNextChunk) {
  D4E().chosenFreeMode = kFreeModeBitmap;
  Create();
  D4DiskHold();
  uint32_t last = kChunkSectors - 1;
  D4SetHdr32(V(), kHdrLogicalEnd, D4SectorDp(last));
  D4SetHdr32(V(), kHdrPhysicalEnd, D4SectorDp(last + 600));  // keeps the file sparse
  EXPECT_EQ(D4DiskGetFree(0, nullptr, V()), D4SectorDp(last));
  EXPECT_EQ(D4LogicalEndSector(V()), kChunkSectors + kChunkReserved);
  for (uint32_t s = kChunkSectors; s < kChunkSectors + kChunkReserved; s++) ASSERT_TRUE(D4BitmapTest(s, V())) << s;
  EXPECT_FALSE(D4BitmapTest(kChunkSectors + kChunkReserved, V()));
  D4DiskFlush();
}

}  // namespace
