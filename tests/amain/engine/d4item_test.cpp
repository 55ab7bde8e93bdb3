#include "d4fixture.h"

namespace {

using D4Item = D4Test;

// The raw (untransformed) sector behind a pointer.
std::vector<uint8_t> Sector(DiskPtr dp, DataBaseVersionType* v) {
  uint8_t* s = D4SectorRead(dp, false, nullptr, v);
  return s ? std::vector<uint8_t>(s, s + kSectorSize) : std::vector<uint8_t>();
}

TEST_F(D4Item, ChainLayoutAtTheSectorBoundary) {
  Create();
  D4DiskHold();
  m4sequence seq = 0;
  DiskPtr empty = D4DiskStore("", 0, 1, "R", &seq, 7, nullptr, V());
  std::vector<uint8_t> s = Sector(empty, V());
  EXPECT_EQ(D4Get32(s.data()), kChainEnd);
  EXPECT_EQ(D4Get16(s.data() + 4), 1);
  EXPECT_EQ(D4Get32(s.data() + 6), 0u);
  EXPECT_EQ(D4Get16(s.data() + 42), 7);

  std::vector<uint8_t> data = Pattern(469, 1);
  DiskPtr one = D4DiskStore(data.data(), 468, 1, "R", &seq, 0, nullptr, V());
  EXPECT_EQ(D4Get32(Sector(one, V()).data()), kChainEnd);
  DiskPtr two = D4DiskStore(data.data(), 469, 1, "R", &seq, 0, nullptr, V());
  s = Sector(two, V());
  ASSERT_FALSE(D4IsChainEnd(D4Get32(s.data())));
  std::vector<uint8_t> second = Sector(D4Get32(s.data()), V());
  EXPECT_EQ(D4Get32(second.data()), kChainEnd);
  EXPECT_EQ(D4Get16(second.data() + 4), 2);
  EXPECT_EQ(second[6], data[468]);
  for (int i = 7; i < kSectorSize; i++) ASSERT_EQ(second[size_t(i)], 0) << i;
  D4DiskFlush();
}

TEST_F(D4Item, NamesAndSequences) {
  Create();
  D4DiskHold();
  D4Put64(V()->header + kHdrSequence, 9);
  m4sequence five = 5, twelve = 12;
  DiskPtr a = D4DiskStore("x", 1, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", &five, 0, nullptr, V());
  EXPECT_EQ(D4HdrSequence(V()), 9);
  (void)D4DiskStore("x", 1, 1, "R", &twelve, 0, nullptr, V());
  EXPECT_EQ(D4HdrSequence(V()), 12);
  std::vector<uint8_t> s = Sector(a, V());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data() + 12)), "ABCDEFGHIJKLMNOPQRSTU");
  char name[kItemNameBytes];
  m4sequence seq;
  int16_t type;
  char byte;
  ASSERT_TRUE(D4Disk1Read(&byte, a, 1, &seq, &type, name, V(), false));
  EXPECT_EQ(seq, 5);
  EXPECT_EQ(type, 1);
  D4DiskFlush();
}

TEST_F(D4Item, ReadsStayInsideTheirBuffers) {
  Create();
  D4DiskHold();
  std::vector<uint8_t> data = Pattern(500, 2);
  DiskPtr chain = D4DiskStore(data.data(), 500, 1, "R", nullptr, 0, nullptr, V());
  std::vector<uint8_t> out(600, 0xEE);
  ASSERT_TRUE(D4DiskReadBlock(out.data(), chain, 600, V()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  for (size_t i = 500; i < 600; i++) ASSERT_EQ(out[i], 0) << i;

  std::vector<uint8_t> full = Pattern(504, 5);
  DiskPtr single = D4DiskStore(full.data(), 504, 0, nullptr, nullptr, 0, nullptr, V());
  EXPECT_EQ(D4DiskGetSize(single, V()), 504);
  std::vector<uint8_t> small(600, 0);
  EXPECT_NE(D4DiskRead(small.data(), single, 600, V(), true), nullptr);
  EXPECT_EQ(D4E().damageCount, 1);  // "D4DiskRead sz>sectorDataSize"
  EXPECT_EQ(small[504], 0);

  // A chain whose length says more than 10,000,000 bytes.
  cacheSectorType* slot;
  uint8_t* s = D4SectorRead(chain, true, &slot, V());
  D4Put32(s + 6, uint32_t(kMaxSegSize) + 1);
  EXPECT_EQ(D4DiskGetSize(chain, V()), 0);
  D4DiskInCacheRelease(slot, chain);
  EXPECT_EQ(D4E().damageCount, 2);
  D4DiskFlush();
}

TEST_F(D4Item, ChainNumberedOutOfOrderIsRefused) {
  Create();
  D4DiskHold();
  std::vector<uint8_t> data = Pattern(2000, 3);
  DiskPtr chain = D4DiskStore(data.data(), 2000, 1, "R", nullptr, 0, nullptr, V());
  DiskPtr second = D4Get32(Sector(chain, V()).data());
  cacheSectorType* slot;
  uint8_t* s = D4SectorRead(second, true, &slot, V());
  D4Put16(s + 4, 3);
  D4DiskInCacheRelease(slot, second);
  std::vector<uint8_t> out(2000);
  EXPECT_FALSE(D4DiskReadBlock(out.data(), chain, 2000, V()));
  EXPECT_EQ(D4E().damageCount, 1);
  D4DiskFlush();
}

// An untyped store of more than one sector could never be read back: it is
// refused and reported, and nothing is written.
TEST_F(D4Item, UntypedStoreOverOneSectorIsRefused) {
  Create();
  D4DiskHold();
  uint32_t endBefore = D4LogicalEndSector(V());
  std::vector<uint8_t> data = Pattern(505, 4);
  EXPECT_EQ(D4DiskStore(data.data(), 505, 0, nullptr, nullptr, 0, nullptr, V()), kNoDp);
  EXPECT_EQ(D4E().damageCount, 1);
  EXPECT_EQ(D4LogicalEndSector(V()), endBefore);
  D4DiskFlush();
}

TEST_F(D4Item, RewriteCopiesCleanSectorsOnly) {
  Create();
  DiskPtr clean = D4Hdr32(V(), kHdrSegRoot);  // written by the last commit
  uint8_t node[kSegNodeBytes] = {};
  D4DiskHold();
  DiskPtr moved = D4DiskRewrite(node, clean, kSegNodeBytes, false, V());
  EXPECT_NE(moved, clean);
  EXPECT_EQ(D4DiskRewrite(node, moved, kSegNodeBytes, false, V()), moved);
  D4DiskFlush();
  D4SetRecovery(0);
  D4DiskHold();
  EXPECT_EQ(D4DiskRewrite(node, moved, kSegNodeBytes, false, V()), moved);
  D4DiskFlush();
  D4SetRecovery(1);
}

}  // namespace

namespace {

// A long item the cache misses is read straight from the file, a run of
// sectors at a time; sectors the cache holds (newer than the file when
// dirty) are taken from the cache, whichever of them lies in the run.
TEST_F(D4Item, LongItemsReadPastTheCacheKeepTheCachesNewerSectors) {
  Create();
  D4DiskHold();
  std::vector<uint8_t> data = Pattern(20 * kChainNextData, 5);
  const int32_t length = int32_t(data.size());
  DiskPtr chain = D4DiskStore(data.data(), length, 1, "R", nullptr, 0, nullptr, V());
  D4DiskFlush();
  std::vector<DiskPtr> sectors;
  for (DiskPtr at = chain; !D4IsChainEnd(at); at = D4Get32(Sector(at, V()).data())) sectors.push_back(at);
  ASSERT_EQ(sectors.size(), 21u);
  auto drop_all = [&] {
    for (DiskPtr at : sectors) D4CacheDrop(V()->cache, at);
  };
  std::vector<uint8_t> out(data.size());
  drop_all();
  ASSERT_TRUE(D4DiskReadBlock(out.data(), chain, length, V()));
  EXPECT_EQ(out, data);
  for (DiskPtr at : sectors) EXPECT_EQ(D4CacheLookup(V()->cache, at), nullptr) << "a run read once stays uncached";

  // Sectors changed in the cache only (the first, one in the middle, the
  // last), the rest read from the file.
  D4DiskHold();
  // The byte changed lies in each sector's data: the last sector holds
  // only the item's last 38 bytes.
  for (size_t k : {size_t(0), size_t(9), size_t(20)}) {
    const size_t at = k == 0 ? 100 : size_t(kChainNextHeader) + 10;
    std::vector<uint8_t> s = Sector(sectors[k], V());
    s[at] ^= 0xFF;
    ASSERT_TRUE(D4SectorWrite(s.data(), sectors[k], V()));
    data[k == 0 ? at - kChainFirstHeader : kChainFirstData + (k - 1) * kChainNextData + at - kChainNextHeader] ^= 0xFF;
  }
  for (size_t k = 0; k < sectors.size(); k++)
    if (k != 0 && k != 9 && k != 20) D4CacheDrop(V()->cache, sectors[k]);
  std::fill(out.begin(), out.end(), 0);
  ASSERT_TRUE(D4DiskReadBlock(out.data(), chain, length, V()));
  EXPECT_EQ(out, data);
  D4DiskFlush();

  // A sector numbered out of order on the file is still refused.
  drop_all();
  D4DiskHold();
  std::vector<uint8_t> s = Sector(sectors[5], V());
  D4Put16(s.data() + 4, 9);
  ASSERT_TRUE(D4SectorWrite(s.data(), sectors[5], V()));
  D4DiskFlush();
  drop_all();
  EXPECT_FALSE(D4DiskReadBlock(out.data(), chain, length, V()));
  EXPECT_EQ(D4E().damageCount, 1);
}

}  // namespace

namespace {

// A single-sector item rebuilt in its cache slot: in safe mode the clean
// slot moves to a new sector and the old sector is neither served from
// the cache nor changed on the file, under both eviction policies (a
// cache small enough that the moved slots are evicted and written); in
// unsafe mode the slot stays where it is. A locked slot is refused.
TEST_F(D4Item, RewriteInSlotMovesCleanSectorsAndLeavesTheFileAlone) {
  struct Case {
    int policy;
    bool safe;
  };
  for (const Case& k : {Case{kCacheLRU, true}, Case{kCacheClock, true}, Case{kCacheLRU, false}}) {
    SCOPED_TRACE(testing::Message() << "policy " << k.policy << " safe " << k.safe);
    ASSERT_NO_FATAL_FAILURE(CreateWithCache(40 * kCacheSlotBytes, k.policy));
    D4DiskHold();
    std::vector<DiskPtr> items;
    for (uint32_t i = 0; i < 8; i++) {
      std::vector<uint8_t> data = Pattern(kSectorDataSize, i);
      items.push_back(D4DiskStore(data.data(), kSectorDataSize, 0, nullptr, nullptr, 0, nullptr, V()));
    }
    D4DiskFlush();
    const std::string fileBefore = FileBytes();
    if (!k.safe) D4SetRecovery(0);

    D4DiskHold();
    cacheSectorType* locked = nullptr;
    ASSERT_NE(D4SectorRead(items[0], true, &locked, V()), nullptr);
    DiskPtr at = kNoDp;
    EXPECT_EQ(D4RewriteInSlot(items[0], nullptr, &at, V()), nullptr);
    EXPECT_EQ(at, items[0]);
    D4DiskInCacheRelease(locked, items[0]);

    std::vector<DiskPtr> moved;
    for (uint32_t i = 0; i < 8; i++) {
      const uint64_t changes = D4SectorChangeCount();
      cacheSectorType* slot = D4RewriteInSlot(items[i], nullptr, &at, V());
      ASSERT_NE(slot, nullptr) << i;
      EXPECT_EQ(at != items[i], k.safe) << i;
      EXPECT_TRUE(slot->dirty());
      EXPECT_EQ(slot->dp, at);
      std::vector<uint8_t> data = Pattern(kSectorDataSize, 100 + i);
      std::memcpy(slot->data + 8, data.data(), data.size());
      D4EndChangeInSlot(slot, kSectorDataSize, V());
      EXPECT_GT(D4SectorChangeCount(), changes) << "copies of the slot's bytes are stale";
      // Rebuilt again in the same commit: in place.
      DiskPtr again = kNoDp;
      EXPECT_EQ(D4RewriteInSlot(at, nullptr, &again, V()), slot);
      EXPECT_EQ(again, at);
      if (k.safe) {
        EXPECT_EQ(D4CacheLookup(V()->cache, items[i]), nullptr) << i;
      }
      moved.push_back(at);
    }
    D4AssertCacheState(V()->cache);
    // Enough further sectors to evict every slot the commit moved.
    for (uint32_t i = 0; i < 60; i++) {
      std::vector<uint8_t> data = Pattern(kSectorDataSize, 200 + i);
      ASSERT_NE(D4DiskStore(data.data(), kSectorDataSize, 0, nullptr, nullptr, 0, nullptr, V()), kNoDp);
    }
    D4AssertCacheState(V()->cache);
    if (k.safe) {
      // The last written state, on the file and read back: the old bytes.
      const std::string file = FileBytes();
      for (uint32_t i = 0; i < 8; i++) {
        const size_t off = size_t(D4DpToOffset(items[i]));
        EXPECT_EQ(file.substr(off, kSectorSize), fileBefore.substr(off, kSectorSize)) << i;
        std::vector<uint8_t> old(kSectorDataSize);
        ASSERT_NE(D4DiskRead(old.data(), items[i], kSectorDataSize, V(), true), nullptr);
        EXPECT_EQ(old, Pattern(kSectorDataSize, i)) << i;
      }
    }
    D4DiskFlush();
    if (!k.safe) D4SetRecovery(1);
    ASSERT_NO_FATAL_FAILURE(Reopen());
    for (uint32_t i = 0; i < 8; i++) {
      std::vector<uint8_t> got(kSectorDataSize);
      ASSERT_NE(D4DiskRead(got.data(), moved[i], kSectorDataSize, V(), true), nullptr);
      EXPECT_EQ(got, Pattern(kSectorDataSize, 100 + i)) << i;
    }
    EXPECT_EQ(D4E().damageCount, 0);
  }
}

// A chain's length is believed only as far as the file's sectors can hold
// it: a damaged length costs no allocation of that size, while a long new
// item the cache holds past the file's end still reads whole.
TEST_F(D4Item, ChainLengthIsBoundByTheSectorsThatExist) {
  D4E().unencryptedDb = true;  // the test rewrites the file's bytes
  Create();
  D4DiskHold();
  const std::vector<uint8_t> shortData = Pattern(2000, 6), longData = Pattern(200000, 7);
  DiskPtr shortChain = D4DiskStore(shortData.data(), 2000, 1, "R", nullptr, 0, nullptr, V());
  DiskPtr longChain = D4DiskStore(longData.data(), 200000, 1, "R", nullptr, 0, nullptr, V());
  D4DiskFlush();

  // Longer than the whole file, and not flushed yet.
  D4DiskHold();
  const std::vector<uint8_t> freshData = Pattern(600000, 8);
  DiskPtr fresh = D4DiskStore(freshData.data(), 600000, 1, "R", nullptr, 0, nullptr, V());
  ASSERT_LT(FileBytes().size(), freshData.size());
  std::vector<unsigned char> out;
  ASSERT_TRUE(D4DiskVRead(fresh, &out, nullptr, nullptr, nullptr, V()));
  EXPECT_TRUE(std::equal(freshData.begin(), freshData.end(), out.begin()));
  EXPECT_EQ(D4DiskGetSize(fresh, V()), 600000);
  D4DiskFlush();
  Close();

  // The short chain's first sector claims 9,999,999 bytes.
  std::string file = FileBytes();
  const size_t at = size_t(D4DpToOffset(shortChain)) + 6;
  ASSERT_LT(at + 4, file.size());
  D4Put32(reinterpret_cast<uint8_t*>(file.data() + at), 9999999);
  WriteFile(path, file);
  ASSERT_EQ(Open(), 0);

  EXPECT_EQ(D4DiskGetSize(shortChain, V()), 0);
  std::vector<unsigned char> damaged;
  EXPECT_FALSE(D4DiskVRead(shortChain, &damaged, nullptr, nullptr, nullptr, V()));
  EXPECT_LT(damaged.capacity(), size_t(1) << 20);
  EXPECT_EQ(D4DiskHRead(shortChain, 0, nullptr, nullptr, nullptr, V()), nullptr);
  EXPECT_GE(D4E().damageCount, 3);
  // The sound items of the file read as before.
  for (auto [dp, data] : {std::pair{longChain, &longData}, std::pair{fresh, &freshData}}) {
    std::vector<unsigned char> got;
    ASSERT_TRUE(D4DiskVRead(dp, &got, nullptr, nullptr, nullptr, V()));
    EXPECT_TRUE(std::equal(data->begin(), data->end(), got.begin(), got.end()));
  }
}

}  // namespace
