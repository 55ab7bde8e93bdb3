#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "d4fixture.h"
#include "engine/d4index.h"

namespace {

using D4Version = D4Test;

// A worker thread reads the committed version through its own descriptor
// and cache while the main thread commits a change: it still sees the
// state it was copied from.
TEST_F(D4Version, FrozenCopyReadsTheCommittedStateFromAnotherThread) {
  Create();
  int32_t id = Store(Pattern(5000, 1));
  DataBaseVersionType* frozen = SetupDVP();
  CopyDVP(frozen, D4E().CommittedDVp);
  ASSERT_TRUE(D4SegmentUpdate(id, Pattern(7000, 2).data(), 7000, kSegRecord, "Reg", 0, 1, V()));

  std::vector<uint8_t> seen;
  bool opened = false;
  std::thread worker([&] {
    init_thread_mm();
    opened = D4FileOpenInThread() == 0;
    if (!opened) return;
    DiskCache* cache = NewDiskCache(200000, kCacheLRU, false, false);
    frozen->cache = cache;
    D4Thread().cache = cache;
    D4Thread().dv = frozen;
    m4sequence seq;
    int16_t type;
    D4Handle h(D4SegmentHRead(id, 0, &seq, &type, nullptr, frozen, false));
    if (h) seen.assign(reinterpret_cast<uint8_t*>(h.get()), reinterpret_cast<uint8_t*>(h.get()) + m4blocksize(h.get()));
    D4FileCloseInThread();
    DisposeCache(cache);
    mm_shutdown_this_thread();
  });
  worker.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(seen, Pattern(5000, 1));
  EXPECT_EQ(Read(id), Pattern(7000, 2));
  DisposeDVP(frozen, true);
}

// Every index-head slot arrives whole: its links, head fields and name
// (names around the short-name copy's 32 bytes and the longest).
TEST_F(D4Version, CopyKeepsEveryIndexHeadSlot) {
  Create();
  DataBaseVersionType* v = V();
  for (int n : {1, 30, 31, 32, 33, 100, 220}) {
    unsigned char name[256];
    name[0] = uint8_t(n);
    for (int i = 1; i <= n; i++) name[i] = uint8_t('a' + (i * 7 + n) % 26);
    int slot = 0;
    (void)FindIndexHeadCache(name, 1, &slot, v);
    v->keyMasterArr[slot].segment = 1000 + n;
    v->keyMasterArr[slot].sequence[7] = uint8_t(n);
  }
  DataBaseVersionType* copy = SetupDVP();
  CopyDVP(copy, v);
  EXPECT_EQ(copy->lastIdx, v->lastIdx);
  EXPECT_EQ(copy->lruIdx, v->lruIdx);
  for (int i = 0; i < kKeyMasterSlots; i++) {
    SCOPED_TRACE(i);
    const KeyMasterArrType& a = v->keyMasterArr[i];
    const KeyMasterArrType& b = copy->keyMasterArr[i];
    EXPECT_EQ(std::memcmp(&a, &b, offsetof(KeyMasterArrType, name)), 0);
    ASSERT_EQ(a.name[0], b.name[0]);
    EXPECT_EQ(std::memcmp(a.name, b.name, size_t(a.name[0]) + 1), 0);
    EXPECT_EQ(a.bucket, b.bucket);
    EXPECT_EQ(a.bucketNext, b.bucketNext);
    EXPECT_EQ(std::memcmp(a.sequence, b.sequence, sizeof a.sequence), 0);
    EXPECT_EQ(a.stamp, b.stamp);
  }
  DisposeDVP(copy, true);
}

// The index-head cache sets its slots up as it needs them: every one of
// the 500 is handed out before a name gives way, then the least recently
// used one does. A copy brings the source's slots and no more: one that had
// set up more slots of its own before still uses every slot after it.
TEST_F(D4Version, IndexHeadSlotsAreSetUpAsNeededAndCopiesKeepTheRest) {
  Create();
  struct Name {
    unsigned char b[16];
  };
  auto name = [](const char* prefix, int n) {
    Name out;
    int len = std::snprintf(reinterpret_cast<char*>(out.b + 1), sizeof out.b - 1, "%s%d", prefix, n);
    out.b[0] = uint8_t(len);
    return out;
  };
  // Claims or finds a name's slot; a claimed slot is marked looked up, so
  // that finding it again answers true.
  auto find = [](const Name& n, DataBaseVersionType* v, int* slot) {
    bool found = FindIndexHeadCache(n.b, 1, slot, v);
    if (!found) v->keyMasterArr[*slot].segment = 7;
    return found;
  };
  constexpr int kSlots = kKeyMasterSlots - 1;
  int slot = 0;

  // A version that set up 60 slots of its own.
  DataBaseVersionType* copy = SetupDVP();
  for (int i = 0; i < 60; i++) EXPECT_FALSE(find(name("own", i), copy, &slot));

  DataBaseVersionType* v = V();
  VoidKeyMaster(v);
  std::set<int> taken;
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(find(name("kept", i), v, &slot));
    taken.insert(slot);
  }
  CopyDVP(copy, v);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(find(name("kept", i), copy, &slot)) << i;
  EXPECT_FALSE(find(name("own", 5), copy, &slot));
  taken.insert(slot);
  // Every other slot is handed out before any name gives way.
  int firstNew = 0;
  for (int i = 0; taken.size() < size_t(kSlots); i++) {
    ASSERT_FALSE(find(name("new", i), copy, &slot));
    ASSERT_TRUE(taken.insert(slot).second) << "slot " << slot << " handed out twice";
    if (i == 0) firstNew = slot;
  }
  for (int i = 0; i < 3; i++) EXPECT_TRUE(find(name("kept", i), copy, &slot)) << i;
  EXPECT_TRUE(find(name("own", 5), copy, &slot));
  // All in use: the next name takes the least recently used slot, the
  // first new name's (the kept names and "own5" were found since).
  EXPECT_FALSE(find(name("later", 0), copy, &slot));
  EXPECT_EQ(slot, firstNew);
  EXPECT_FALSE(find(name("new", 0), copy, &slot));
  EXPECT_TRUE(find(name("kept", 0), copy, &slot));
  DisposeDVP(copy, true);

  // Emptied, the cache forgets every name and hands out all slots again.
  VoidKeyMaster(v);
  taken.clear();
  for (int i = 0; i < kSlots; i++) {
    ASSERT_FALSE(find(name("kept", i), v, &slot)) << i;
    ASSERT_TRUE(taken.insert(slot).second);
  }
  EXPECT_TRUE(find(name("kept", 0), v, &slot));
}

// The slot used last is tried first: a name found there under another
// company, or a name that differs only in its order of digits (the same
// bytes), is another head.
TEST_F(D4Version, IndexHeadLookUpsTellCompaniesAndLookAlikeNamesApart) {
  Create();
  DataBaseVersionType* v = V();
  VoidKeyMaster(v);
  auto pname = [](const char* text) {
    std::string b(1, char(std::strlen(text)));
    return b + text;
  };
  const std::string names[] = {pname("12:ItemVc:KEY1"), pname("21:ItemVc:KEY1"), pname("12:ItemVc:KEY1")};
  const int companies[] = {12, 12, 21};
  int slots[3];
  for (int i = 0; i < 3; i++) {
    const auto* n = reinterpret_cast<const unsigned char*>(names[i].data());
    EXPECT_FALSE(FindIndexHeadCache(n, companies[i], &slots[i], v)) << i;
    v->keyMasterArr[slots[i]].segment = 10 + i;
  }
  EXPECT_EQ(std::set<int>(slots, slots + 3).size(), 3u);
  // Each found again, in turns that put another head last each time.
  for (int round = 0; round < 2; round++)
    for (int i : {2, 0, 1, 1, 0}) {
      int slot = 0;
      const auto* n = reinterpret_cast<const unsigned char*>(names[i].data());
      EXPECT_TRUE(FindIndexHeadCache(n, companies[i], &slot, v)) << i;
      EXPECT_EQ(slot, slots[i]) << i;
      EXPECT_EQ(v->lastIdx, slots[i]);
    }
}

TEST_F(D4Version, CopyIsRefusedWithoutReportVersioning) {
  Create();
  DataBaseVersionType* copy = SetupDVP();
  D4E().reportVersioning = false;
  CopyDVP(copy, V());
  EXPECT_EQ(D4Hdr32(copy, kHdrMarker), 0u);  // unchanged: still zero
  D4E().reportVersioning = true;
  CopyDVP(copy, V());
  EXPECT_EQ(D4Hdr32(copy, kHdrMarker), 0xFFFFFFFFu);
  DisposeDVP(copy, true);

  DataBaseVersionType* saved;
  SelectDBMaster(3, 0, D4E().CommittedDVp, &saved);
  EXPECT_EQ(D4Thread().dv, V());
  ReleaseDBMaster(3, 0, saved);
  EXPECT_EQ(D4Thread().dv, V());
}

TEST_F(D4Version, IndexPagesAreCopiedOnceAHold) {
  Create();
  DiskPtr page = D4Hdr32(V(), kHdrIniRoot);  // committed: clean
  D4DiskHold();
  uint32_t holdStart = D4LogicalEndSector(V());
  cacheSectorType* first = read_index_page_for_rewrite(V(), page);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->dp, page);
  DiskPtr copy = first->dp;
  D4DiskInCacheRelease(first, copy);
  cacheSectorType* second = read_index_page_for_rewrite(V(), copy);
  EXPECT_EQ(second->dp, copy);
  D4DiskInCacheRelease(second, copy);
  // Freeing a page taken in this hold makes it reusable at once.
  ASSERT_GE(D4DpSector(copy), holdStart);
  D4DiskRelease(copy, false, true, V());
  cacheSectorType* again = new_index_page(V());
  EXPECT_EQ(again->dp, copy);
  D4DiskInCacheRelease(again, copy);
  D4DiskFlush();

  D4SetRecovery(0);
  D4DiskHold();
  DiskPtr root = D4Hdr32(V(), kHdrSegRoot);
  cacheSectorType* inPlace = read_index_page_for_rewrite(V(), root);
  EXPECT_EQ(inPlace->dp, root);
  D4DiskInCacheRelease(inPlace, root);
  D4DiskFlush();
  D4SetRecovery(1);
}

}  // namespace
