#include "d4damage.h"
#include "d4fixture.h"

namespace {

using D4Cache = D4Test;

std::vector<uint32_t>* g_sectorsWritten = nullptr;
void RecordSingleSectorWrites(int kind, uint64_t offset, const void*, int length) {
  if (kind == 0 && length == kSectorSize && offset) g_sectorsWritten->push_back(uint32_t(offset / kSectorSize));
}

TEST(D4CacheSize, SlotsAndBuckets) {
  DiskCache* c = NewDiskCache(12000000, kCacheLRU, false, false);
  EXPECT_EQ(c->slotCount, 20547);
  EXPECT_EQ(c->bucketCount, 16384);
  DisposeCache(c);
}

TEST_F(D4Cache, WriteBackInAscendingOrderAndDirtyCount) {
  Create();
  uint8_t s[kSectorSize] = {};
  D4DiskHold();
  for (uint32_t sector : {7u, 3u, 12u}) {
    D4Put32(s + 8, sector);
    ASSERT_TRUE(D4SectorWrite(s, D4SectorDp(sector), V()));
  }
  int dirty = V()->cache->dirtyCount;
  ASSERT_TRUE(D4SectorWrite(s, D4SectorDp(7), V()));
  EXPECT_EQ(V()->cache->dirtyCount, dirty);
  D4AssertCacheState(V()->cache);
  std::vector<uint32_t> written;
  g_sectorsWritten = &written;
  D4SetFileHook(RecordSingleSectorWrites);
  flushCache(V(), V()->cache);
  D4SetFileHook(nullptr);
  EXPECT_EQ(written, (std::vector<uint32_t>{3, 7, 12}));
  EXPECT_EQ(V()->cache->dirtyCount, 0);
  D4DiskFlush();
}

TEST_F(D4Cache, ReadsStopAtTheLogicalEnd) {
  Create();
  uint32_t end = D4LogicalEndSector(V());
  D4DiskHold();
  uint8_t s[kSectorSize] = {};
  ASSERT_TRUE(D4SectorWrite(s, D4SectorDp(end), V()));
  D4DiskFlush();
  EXPECT_NE(D4SectorRead(D4SectorDp(end), false, nullptr, V()), nullptr);
  EXPECT_EQ(D4E().damageCount, 0);
  EXPECT_EQ(D4SectorRead(D4SectorDp(end + 1), false, nullptr, V()), nullptr);
  EXPECT_EQ(D4E().damageCount, 1);
}

TEST_F(D4Cache, ReleasingTwiceKeepsTheLockAtZero) {
  Create();
  cacheSectorType* slot = nullptr;
  DiskPtr root = D4Hdr32(V(), kHdrSegRoot);
  ASSERT_NE(D4SectorRead(root, true, &slot, V()), nullptr);
  EXPECT_EQ(slot->lockCount, 1);
  D4DiskInCacheRelease(slot, root);
  D4DiskInCacheRelease(slot, root);
  EXPECT_EQ(slot->lockCount, 0);
}

// A cache far smaller than the data: dirty victims are written before
// their slots are reused, under both policies.
TEST_F(D4Cache, EvictionWritesDirtyVictims) {
  for (int policy : {kCacheLRU, kCacheClock}) {
    if (open) Close();
    D4E().cachePolicyOption = policy;
    Start(40 * kCacheSlotBytes);
    Create();
    std::vector<int32_t> ids;
    D4DiskHold();
    for (uint32_t i = 0; i < 30; i++) ids.push_back(Store(Pattern(3000, i)));
    D4DiskFlush();
    D4AssertCacheState(V()->cache);
    Reopen();
    for (uint32_t i = 0; i < 30; i++) EXPECT_EQ(Read(ids[i]), Pattern(3000, i)) << policy << " " << i;
  }
}

// Every slot locked: both policies stop the program before any slot is
// overwritten (the clock sweep used to go round for ever).
TEST_F(D4Cache, AllSlotsLockedEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int policy : {kCacheLRU, kCacheClock}) {
    EXPECT_DEATH(
        {
          D4E().cachePolicyOption = policy;
          Start(8 * kCacheSlotBytes);
          Create();
          V()->cache->policy = policy;
          for (uint32_t s = 1; s < D4LogicalEndSector(V()) && s < 8; s++) {
            cacheSectorType* slot;
            (void)D4SectorRead(D4SectorDp(s), true, &slot, V());
          }
          // Fill what is left, locking it too, then one more.
          D4DiskHold();
          uint8_t sector[kSectorSize] = {};
          for (uint32_t s = 1; s < 40; s++) {
            DiskPtr dp = D4DiskGetFree(0, nullptr, V());
            (void)D4SectorWrite(sector, dp, V());
            D4CacheLookup(V()->cache, dp)->lockCount++;
          }
        },
        "all sectors are locked");
  }
}

}  // namespace
