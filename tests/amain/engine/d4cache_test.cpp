#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "d4fixture.h"
#include "engine/d4check.h"
#include "engine/d4damage.h"

namespace {

using D4Cache = D4Test;

std::vector<uint32_t>* g_sectorsWritten = nullptr;
void RecordSingleSectorWrites(int kind, uint64_t offset, const void*, int length) {
  if (kind == 0 && length == kSectorSize && offset) g_sectorsWritten->push_back(uint32_t(offset / kSectorSize));
}

// The table starts at a few pages and grows as sectors are hashed, to the
// slots at two thirds full at most once every slot holds one; every
// sector hashed on the way is found after each growth.
TEST(D4CacheSize, SlotsAndBuckets) {
  DiskCache* c = NewDiskCache(12000000, kCacheLRU, false, false);
  EXPECT_EQ(c->slotCount, 20547);
  EXPECT_EQ(c->bucketCount, 1024);
  for (uint32_t sector = 1; sector <= uint32_t(c->slotCount); sector++) {
    cacheSectorType* s = D4CacheTake(c, nullptr);
    ASSERT_NE(s, nullptr) << sector;
    D4CacheInsert(c, s, D4SectorDp(sector * 7));
    ASSERT_LE(int64_t(c->hashedCount) * 3, int64_t(c->bucketCount) * 2) << sector;
  }
  EXPECT_EQ(c->bucketCount, 32768);
  D4AssertCacheState(c);
  for (uint32_t sector = 1; sector <= uint32_t(c->slotCount); sector++)
    ASSERT_NE(D4CacheLookup(c, D4SectorDp(sector * 7)), nullptr) << sector;
  DisposeCache(c);
}

// Emptying a cache that holds a few sectors, one of them at the end of a
// large file, clears exactly their bits (the state check counts them
// against the table) and leaves the quarter megabyte of bits between
// untouched: a start that read a large file's last sectors faulted in a
// page of bits per 32,768 sectors when its close cleared them all.
TEST(D4CacheSize, EmptyingAFewSectorsClearsOnlyTheirBits) {
  DiskCache* c = NewDiskCache(12000000, kCacheLRU, false, false);
  for (uint32_t sector : {3u, 70u, 2'000'000u}) D4CacheInsert(c, D4CacheTake(c, nullptr), D4SectorDp(sector));
  D4AssertCacheState(c);
  // The pages of bits between the first sectors' and the last one's are
  // handed back, as fresh memory has them: a touch faults one in again.
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (uintptr_t(c->cachedBits + 2) + page - 1) & ~(page - 1);
  const uintptr_t to = uintptr_t(c->cachedBits + 2'000'000u / 64) & ~(page - 1);
  ASSERT_GT(to, from + 32 * page);
  ASSERT_EQ(madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED), 0);
  struct rusage before, after;
  getrusage(RUSAGE_THREAD, &before);
  VoidCache(nullptr, c);
  getrusage(RUSAGE_THREAD, &after);
  EXPECT_LT(after.ru_minflt - before.ru_minflt, 8);
  D4AssertCacheState(c);
  for (uint32_t sector : {3u, 70u, 2'000'000u}) EXPECT_EQ(D4CacheLookup(c, D4SectorDp(sector)), nullptr);
  // Taken again, the same sectors are found.
  for (uint32_t sector : {70u, 2'000'000u}) D4CacheInsert(c, D4CacheTake(c, nullptr), D4SectorDp(sector));
  D4AssertCacheState(c);
  EXPECT_NE(D4CacheLookup(c, D4SectorDp(2'000'000u)), nullptr);
  DisposeCache(c);
}

// The sector table under churn: sectors hashed in and dropped at random
// (runs of neighbours crowd the same entries, drops move entries back)
// are always found where the model has them, and never after they left.
TEST(D4CacheSize, TableFindsWhatItHoldsUnderChurn) {
  DiskCache* c = NewDiskCache(200 * kCacheSlotBytes, kCacheLRU, false, false);
  std::map<DiskPtr, cacheSectorType*> model;
  std::mt19937 rnd(7);
  for (int step = 0; step < 40000; step++) {
    DiskPtr dp = D4SectorDp(1 + rnd() % 700);
    auto it = model.find(dp);
    ASSERT_EQ(D4CacheLookup(c, dp), it == model.end() ? nullptr : it->second) << step;
    if (it != model.end() && rnd() % 3 != 0) {
      D4CacheDrop(c, dp);
      model.erase(it);
    } else if (it == model.end() && int(model.size()) < c->slotCount) {
      cacheSectorType* s = D4CacheTake(c, nullptr);
      ASSERT_NE(s, nullptr);
      D4CacheInsert(c, s, dp);
      model[dp] = s;
    }
    if (step % 997 == 0) D4AssertCacheState(c);
  }
  D4AssertCacheState(c);
  for (auto& [dp, slot] : model) EXPECT_EQ(D4CacheLookup(c, dp), slot);
  DisposeCache(c);
}

// A cache grown in blocks of many sizes (one of several thousand slots,
// then small ones, as a database in memory grows): the table finds each
// sector in the very slot it was put in, in every block.
TEST(D4CacheSize, SlotsOfEveryBlockAreFoundInTheirOwnSlot) {
  DiskCache* c = NewDiskCache(2500 * kCacheSlotBytes, kCacheLRU, false, false);
  for (int64_t slots : {1, 54, 1024, 1025, 3}) AddMemToCache(slots * kCacheSlotBytes, c, false);
  ASSERT_EQ(c->slotCount, 2500 + 1 + 54 + 1024 + 1025 + 3);
  std::map<DiskPtr, cacheSectorType*> model;
  std::set<cacheSectorType*> taken;
  for (uint32_t sector = 1; sector <= uint32_t(c->slotCount); sector++) {
    cacheSectorType* s = D4CacheTake(c, nullptr);
    ASSERT_NE(s, nullptr) << sector;
    ASSERT_TRUE(taken.insert(s).second) << sector;
    D4CacheInsert(c, s, D4SectorDp(sector * 3));
    model[D4SectorDp(sector * 3)] = s;
  }
  D4AssertCacheState(c);
  for (auto& [dp, slot] : model) ASSERT_EQ(D4CacheLookup(c, dp), slot);
  // Entries moved back by drops still name their own slots.
  for (uint32_t sector = 1; sector <= uint32_t(c->slotCount); sector += 2) {
    D4CacheDrop(c, D4SectorDp(sector * 3));
    model.erase(D4SectorDp(sector * 3));
  }
  D4AssertCacheState(c);
  for (auto& [dp, slot] : model) ASSERT_EQ(D4CacheLookup(c, dp), slot);
  DisposeCache(c);
}

// LRU eviction as a second-chance list: from the oldest end, the first
// unlocked slot not hit since it was cached or last passed is the victim;
// a hit slot the search passes moves to the newest end then (ordered by
// that moment, not by its hit: step 5 takes 7 before 5), a locked one
// stays where it is, and a hit after the move counts again. Each step
// takes a slot for a new sector after the hits listed; the table names the
// sector it must take the slot from.
TEST(D4CacheSize, LruGivesHitSlotsASecondChance) {
  DiskCache* c = NewDiskCache(4 * kCacheSlotBytes, kCacheLRU, false, false);
  std::map<uint32_t, cacheSectorType*> at;
  for (uint32_t sector = 1; sector <= 4; sector++) {
    at[sector] = D4CacheTake(c, nullptr);
    D4CacheInsert(c, at[sector], D4SectorDp(sector));
  }
  struct Step {
    std::vector<uint32_t> hits;
    uint32_t locked;  // 0: none
    uint32_t victim;
    uint32_t added;
  } steps[] = {
      {{1}, 0, 2, 5},        // 1 hit: 2 is the oldest used once
      {{}, 0, 3, 6},         // 1 was moved on the way: 3 next
      {{1, 1, 5}, 0, 4, 7},  // hits after 1 was moved count again
      {{}, 1, 6, 8},         // 1 locked is passed, 5 used is moved
      {{}, 1, 7, 9},         // 1 locked: never the victim
      {{}, 0, 5, 10},        // 1 unlocked, used: moved; 5's hit was spent
  };
  for (const Step& step : steps) {
    for (uint32_t sector : step.hits) D4CacheTouch(c, at.at(sector));
    if (step.locked) D4CacheLockSlot(c, at.at(step.locked));
    cacheSectorType* s = D4CacheTake(c, nullptr);
    ASSERT_EQ(s, at.at(step.victim)) << "added " << step.added;
    EXPECT_EQ(D4CacheLookup(c, D4SectorDp(step.victim)), nullptr);
    at.erase(step.victim);
    at[step.added] = s;
    D4CacheInsert(c, s, D4SectorDp(step.added));
    if (step.locked) D4DiskInCacheRelease(at.at(step.locked), D4SectorDp(step.locked));
    D4AssertCacheState(c);
  }
  DisposeCache(c);
}

// The clock sweep against the rule it follows, visited one sector number
// at a time: from the sector after the hand upwards, wrapping after the
// logical end, a cached sector with its reference flag set loses it and is
// passed, the first cached unlocked one without it is the victim and the
// hand stays there. A sector is referenced when inserted and when touched.
// Cached sectors lie scattered with long gaps and in runs across words of
// the bits, some locked, some touched, the hand anywhere.
TEST(D4CacheSize, ClockSweepTakesTheVictimTheRuleNames) {
  constexpr int kSlots = 24;
  constexpr uint32_t kLast = 5000;
  DiskCache* c = NewDiskCache(kSlots * kCacheSlotBytes, kCacheClock, false, false);
  uint8_t header[kHeaderSize] = {};
  DataBaseVersionType v{};
  v.header = header;
  D4SetHdr32(&v, kHdrLogicalEnd, D4SectorDp(kLast));
  std::mt19937 rnd(11);
  std::map<uint32_t, cacheSectorType*> cached;
  auto fresh_sector = [&]() {
    for (;;) {
      // Runs at the logical end and across the first two words of bits.
      const uint32_t where = rnd() % 4;
      uint32_t s = where == 0 ? kLast - rnd() % 8 : where == 1 ? 60 + rnd() % 8 : 1 + rnd() % kLast;
      if (!cached.count(s)) return s;
    }
  };
  std::map<uint32_t, bool> referenced;  // the model's flags
  for (int i = 0; i < kSlots; i++) {
    cacheSectorType* slot = D4CacheTake(c, &v);
    uint32_t s = fresh_sector();
    D4CacheInsert(c, slot, D4SectorDp(s));
    cached[s] = slot;
    referenced[s] = true;
  }
  // Slots are locked and released through the cache, so a slot released
  // keeps its lock bit until the sweep reads its count: the sweep must
  // take it then, and never one still locked.
  auto unlock = [](uint32_t s, cacheSectorType* slot) {
    while (slot->lockCount > 0) D4DiskInCacheRelease(slot, D4SectorDp(s));
  };
  for (int step = 0; step < 3000; step++) {
    for (auto& [s, slot] : cached) {
      if (rnd() % 3 == 0) {
        D4CacheTouch(c, slot);
        referenced[s] = true;
      }
      const unsigned lock = rnd() % 10;
      if (lock < 2 && slot->lockCount == 0) D4CacheLockSlot(c, slot);
      else if (lock < 5) unlock(s, slot);
    }
    unlock(cached.begin()->first, cached.begin()->second);  // one at least may go
    if (rnd() % 4 == 0) c->clockHand = D4SectorDp(rnd() % (kLast + 1));
    // The rule, a sector number at a time.
    uint32_t at = D4DpSector(c->clockHand);
    uint32_t want = 0;
    for (int visits = 0; visits < 3 * int(kLast + 1); visits++) {
      at = at >= kLast ? 0 : at + 1;
      auto it = cached.find(at);
      if (it == cached.end()) continue;
      if (referenced[at]) {
        referenced[at] = false;
        continue;
      }
      if (it->second->lockCount > 0) continue;
      want = at;
      break;
    }
    ASSERT_NE(want, 0u) << step;
    cacheSectorType* victim = D4CacheTake(c, &v);
    ASSERT_EQ(victim, cached[want]) << "step " << step << ": sector " << want;
    EXPECT_EQ(D4DpSector(c->clockHand), want) << step;
    cached.erase(want);
    referenced.erase(want);
    uint32_t s = fresh_sector();
    D4CacheInsert(c, victim, D4SectorDp(s));
    cached[s] = victim;
    referenced[s] = true;
    if (step % 101 == 0) D4AssertCacheState(c);
  }
  for (auto& [s, slot] : cached) unlock(s, slot);
  D4AssertCacheState(c);
  // A count raised behind the cache's back is a breach the check names
  // (a slot the sweep just took has its bit clear).
  cacheSectorType* taken = D4CacheTake(c, &v);
  ASSERT_FALSE(c->mayBeLocked(taken->number));
  D4CacheInsert(c, taken, D4SectorDp(fresh_sector()));
  D4AssertCacheState(c);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        taken->lockCount = 1;
        D4AssertCacheState(c);
      },
      "locked slot without its lock bit");
  DisposeCache(c);
}

// A slot locked through the cache outlasts any churn under both policies;
// released, it may go again (under the clock its lock bit stays set until
// the sweep reads the count back at 0).
TEST(D4CacheSize, LockedSlotOutlastsChurnUnderBothPolicies) {
  for (int policy : {kCacheLRU, kCacheClock}) {
    DiskCache* c = NewDiskCache(8 * kCacheSlotBytes, policy, false, false);
    uint8_t header[kHeaderSize] = {};
    DataBaseVersionType v{};
    v.header = header;
    D4SetHdr32(&v, kHdrLogicalEnd, D4SectorDp(1000));
    auto add = [&](uint32_t sector) {
      cacheSectorType* slot = D4CacheTake(c, &v);
      D4CacheInsert(c, slot, D4SectorDp(sector));
      return slot;
    };
    cacheSectorType* kept = nullptr;
    for (uint32_t s = 1; s <= 8; s++) {
      cacheSectorType* slot = add(s);
      if (s == 3) kept = slot;
    }
    D4CacheLockSlot(c, kept);
    for (uint32_t s = 9; s < 200; s++) ASSERT_NE(add(s), kept) << policy << " " << s;
    EXPECT_EQ(D4CacheLookup(c, D4SectorDp(3)), kept) << policy;
    D4AssertCacheState(c);
    D4DiskInCacheRelease(kept, D4SectorDp(3));
    bool gone = false;
    for (uint32_t s = 200; s < 400 && !gone; s++) gone = add(s) == kept;
    EXPECT_TRUE(gone) << policy;
    D4AssertCacheState(c);
    DisposeCache(c);
  }
}

// A prefetch counts no use and caches nothing: two caches taking the same
// sectors and touching the same ones evict in the same order under both
// policies, though one of them is asked for every cached sector and for
// sectors it does not hold (also past the file's end) before each take.
TEST(D4CacheSize, PrefetchesLeaveEvictionAsItWas) {
  for (int policy : {kCacheLRU, kCacheClock}) {
    uint8_t header[kHeaderSize] = {};
    DataBaseVersionType v[2]{};
    DiskCache* c[2];
    for (int k = 0; k < 2; k++) {
      c[k] = NewDiskCache(16 * kCacheSlotBytes, policy, false, false);
      v[k].header = header;
      v[k].cache = c[k];
    }
    D4SetHdr32(&v[0], kHdrLogicalEnd, D4SectorDp(1000));
    std::mt19937 rnd(5);
    uint32_t next = 1;
    for (int step = 0; step < 400; step++) {
      const uint32_t touch = 1 + rnd() % next;
      cacheSectorType* taken[2];
      for (int k = 0; k < 2; k++) {
        if (k == 1)
          for (uint32_t s = 1; s <= next + 3; s++) D4SectorPrefetch(D4SectorDp(s), &v[k]);
        if (cacheSectorType* hit = D4CacheLookup(c[k], D4SectorDp(touch))) D4CacheTouch(c[k], hit);
        taken[k] = D4CacheTake(c[k], &v[k]);
        D4CacheInsert(c[k], taken[k], D4SectorDp(next));
      }
      ASSERT_EQ(taken[0]->number, taken[1]->number) << policy << " step " << step;
      next++;
      for (uint32_t s = next; s <= next + 3; s++) ASSERT_EQ(D4CacheLookup(c[1], D4SectorDp(s)), nullptr);
    }
    for (DiskCache* one : c) {
      D4AssertCacheState(one);
      DisposeCache(one);
    }
  }
}

// Slots are set up only when taken: a new cache has touched none, and
// every slot is handed out once, each a different one.
TEST(D4CacheSize, SlotsSetUpWhenFirstTaken) {
  DiskCache* c = NewDiskCache(10 * kCacheSlotBytes, kCacheLRU, false, false);
  ASSERT_EQ(c->slotCount, 10);
  EXPECT_EQ(c->untouchedCount, 10);
  std::set<cacheSectorType*> taken;
  for (int i = 0; i < 10; i++) {
    cacheSectorType* s = D4CacheTake(c, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->dp, kNoDp);
    EXPECT_EQ(s->bucket, -1);
    taken.insert(s);
  }
  EXPECT_EQ(taken.size(), 10u);
  EXPECT_EQ(c->untouchedCount, 0);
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
    ASSERT_NO_FATAL_FAILURE(CreateWithCache(40 * kCacheSlotBytes, policy));
    std::vector<int32_t> ids;
    D4DiskHold();
    for (uint32_t i = 0; i < 30; i++) ids.push_back(Store(Pattern(3000, i)));
    D4DiskFlush();
    D4AssertCacheState(V()->cache);
    ASSERT_NO_FATAL_FAILURE(Reopen());
    for (uint32_t i = 0; i < 30; i++) EXPECT_EQ(Read(ids[i]), Pattern(3000, i)) << policy << " " << i;
  }
}

// Sectors numbered by their first word, to tell them apart after a read.
std::vector<uint8_t> Numbered(uint32_t n) {
  std::vector<uint8_t> s(kSectorSize, 0x5A);
  D4Put32(s.data(), n);
  return s;
}

std::vector<DiskPtr> AdjacentFreeSectors(DataBaseVersionType* v, int count) {
  std::vector<DiskPtr> out;
  for (int i = 0; i < count; i++) out.push_back(D4DiskGetFree(0, nullptr, v));
  for (int i = 1; i < count; i++)
    if (D4DpSector(out[size_t(i)]) != D4DpSector(out[0]) + uint32_t(i)) return {};
  return out;
}

// A copy of a slot's bytes noted with the slot holds while nothing touches
// that sector, and is stale after every way its bytes or its slot change:
// a write, a change in place, a drop or an emptied cache, each followed by
// the sector read back into a slot (possibly the same one, same sector).
TEST_F(D4Cache, SlotNotesGoStaleWhenTheirSectorChanges) {
  Create();
  D4DiskHold();
  const std::vector<DiskPtr> dps = AdjacentFreeSectors(V(), 2);
  ASSERT_EQ(dps.size(), 2u);
  for (DiskPtr dp : dps) ASSERT_TRUE(D4SectorWrite(Numbered(D4DpSector(dp)).data(), dp, V()));
  D4DiskFlush();
  const DiskPtr dp = dps[0];
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"write", [&] { ASSERT_TRUE(D4SectorWrite(Numbered(7).data(), dp, V())); }},
      {"change in place",
       [&] {
         cacheSectorType* slot = D4SectorSlot(dp, V());
         slot->data[100] ^= 1;
         slot->force_dirty(V());
       }},
      {"drop", [&] { D4CacheDrop(V()->cache, dp); }},
      {"emptied cache", [&] { VoidCache(V(), V()->cache); }},
  };
  for (const auto& [what, change] : changes) {
    D4DiskHold();
    cacheSectorType* slot = D4SectorSlot(dp, V());
    ASSERT_NE(slot, nullptr) << what;
    const D4SlotNote note = D4NoteSlot(V()->cache, slot);
    // Reading and writing another sector leaves the note as it was.
    ASSERT_NE(D4SectorSlot(dps[1], V()), nullptr);
    ASSERT_TRUE(D4SectorWrite(Numbered(9).data(), dps[1], V()));
    EXPECT_TRUE(D4SlotUnchanged(note, V()->cache, dp)) << what;
    EXPECT_FALSE(D4SlotUnchanged(note, V()->cache, dps[1])) << what;
    change();
    ASSERT_NE(D4SectorSlot(dp, V()), nullptr) << what;
    EXPECT_FALSE(D4SlotUnchanged(note, V()->cache, dp)) << what;
    D4DiskFlush();
  }
  // A disposed cache's slots are never followed again.
  cacheSectorType* slot = D4SectorSlot(dp, V());
  const D4SlotNote note = D4NoteSlot(V()->cache, slot);
  DisposeCache(NewDiskCache(64 * kCacheSlotBytes, kCacheLRU, false, false));
  EXPECT_FALSE(D4SlotUnchanged(note, V()->cache, dp));
}

// A miss reads the following sectors too, but never over one the cache
// already holds: the cached (newer) bytes win, the others come from disk.
TEST_F(D4Cache, ReadAheadKeepsCachedSectors) {
  Create();
  D4DiskHold();
  std::vector<DiskPtr> dps = AdjacentFreeSectors(V(), 8);
  ASSERT_EQ(dps.size(), 8u);
  for (uint32_t i = 0; i < 8; i++) ASSERT_TRUE(D4SectorWrite(Numbered(i).data(), dps[i], V()));
  D4DiskFlush();
  VoidCache(V(), V()->cache);
  D4DiskHold();
  ASSERT_TRUE(D4SectorWrite(Numbered(100).data(), dps[3], V()));
  const uint8_t* first = D4SectorRead(dps[0], false, nullptr, V());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(D4Get32(first), 0u);
  EXPECT_NE(D4CacheLookup(V()->cache, dps[2]), nullptr);  // read with the first
  for (uint32_t i = 0; i < 8; i++) {
    const uint8_t* s = D4SectorRead(dps[i], false, nullptr, V());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(D4Get32(s), i == 3 ? 100u : i) << i;
    EXPECT_EQ(std::memcmp(s + 4, Numbered(i).data() + 4, kSectorSize - 4), 0) << i;
  }
  D4AssertCacheState(V()->cache);
  D4DiskFlush();
  EXPECT_EQ(D4E().damageCount, 0);
}

// Once every slot holds a sector, a miss reads only its own sector, also
// the misses of a run that would read ahead while there was room.
TEST_F(D4Cache, FullCacheReadsNothingAhead) {
  Create();
  const uint32_t slots = uint32_t(V()->cache->slotCount);
  D4DiskHold();
  std::vector<DiskPtr> dps = AdjacentFreeSectors(V(), int(slots) + 200);
  ASSERT_EQ(dps.size(), size_t(slots) + 200);
  for (uint32_t i = 0; i < dps.size(); i++) ASSERT_TRUE(D4SectorWrite(Numbered(i).data(), dps[i], V()));
  D4DiskFlush();
  VoidCache(V(), V()->cache);
  // While there is room the first miss brings its neighbours too.
  ASSERT_NE(D4SectorRead(dps[0], false, nullptr, V()), nullptr);
  EXPECT_NE(D4CacheLookup(V()->cache, dps[1]), nullptr);
  for (uint32_t i = 0; i < slots; i++) ASSERT_NE(D4SectorRead(dps[i], false, nullptr, V()), nullptr);
  ASSERT_EQ(V()->cache->freeList, nullptr);
  ASSERT_EQ(V()->cache->untouchedCount, 0);
  for (uint32_t i = slots + 150; i < slots + 158; i++) {
    ASSERT_EQ(D4CacheLookup(V()->cache, dps[i]), nullptr) << i;
    const uint8_t* s = D4SectorRead(dps[i], false, nullptr, V());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(D4Get32(s), i);
    EXPECT_EQ(D4CacheLookup(V()->cache, dps[i + 1]), nullptr) << i;
  }
  D4AssertCacheState(V()->cache);
  EXPECT_EQ(D4E().damageCount, 0);
}

// A miss that reads ahead takes a slot for each sector after the one
// asked for; once the unused slots run out, each is an eviction, and the
// slot of the sector asked for, inserted clean first, must not be its
// victim. Here every other slot is in use (an LRU victim search passes
// them) when a miss reads ahead with two unused slots left: the third
// sector read ahead needs an eviction, whose first unused candidate is
// the slot the miss returns.
TEST_F(D4Cache, ReadAheadNeverEvictsTheSectorAskedFor) {
  ASSERT_NO_FATAL_FAILURE(CreateWithCache(40 * kCacheSlotBytes, kCacheLRU));
  DiskCache* c = V()->cache;
  const int slots = c->slotCount;
  ASSERT_GE(slots / 8, 4);
  D4DiskHold();
  // Sectors 0 .. 7 are the ones read ahead, the rest fill the cache.
  std::vector<DiskPtr> dps = AdjacentFreeSectors(V(), slots + 16);
  ASSERT_EQ(dps.size(), size_t(slots) + 16);
  for (uint32_t i = 0; i < dps.size(); i++) ASSERT_TRUE(D4SectorWrite(Numbered(i).data(), dps[i], V()));
  D4DiskFlush();
  VoidCache(V(), V()->cache);
  auto unused = [&] {
    int n = c->untouchedCount;
    for (const cacheSectorType* s = c->freeList; s; s = s->freeNext) n++;
    return n;
  };
  // Read from the top down, each miss finds the sector after it cached
  // and reads only its own.
  for (size_t i = dps.size() - 1; i >= 8 && unused() > 2; i--)
    ASSERT_NE(D4SectorRead(dps[i], false, nullptr, V()), nullptr);
  ASSERT_EQ(unused(), 2);
  for (uint32_t at = 1; at <= D4LogicalEndSector(V()); at++)
    if (cacheSectorType* s = D4CacheLookup(c, D4SectorDp(at))) D4CacheTouch(c, s);
  ASSERT_EQ(D4CacheLookup(c, dps[1]), nullptr);
  cacheSectorType* slot = nullptr;
  const uint8_t* s = D4SectorRead(dps[0], true, &slot, V());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(slot->dp, dps[0]);
  EXPECT_EQ(D4Get32(s), 0u);
  EXPECT_EQ(std::memcmp(s + 4, Numbered(0).data() + 4, kSectorSize - 4), 0);
  EXPECT_EQ(D4CacheLookup(c, dps[0]), slot);
  D4DiskInCacheRelease(slot, dps[0]);
  D4AssertCacheState(c);
  EXPECT_EQ(D4E().damageCount, 0);
}

std::vector<std::pair<uint64_t, int>>* g_writes = nullptr;
void RecordWrites(int kind, uint64_t offset, const void*, int length) {
  if (kind == 0) g_writes->push_back({offset / kSectorSize, length / kSectorSize});
}

// A flush joins dirty sectors up to 47 apart (five whole clean pages of the
// file and the rest of the pages around them) into one write, writing the
// sectors between as the file holds them; farther apart they go out alone.
TEST_F(D4Cache, FlushJoinsNearbyDirtySectorsKeepingTheOnesBetween) {
  Create();
  D4DiskHold();
  constexpr uint32_t kSectors = 128;
  std::vector<DiskPtr> dps = AdjacentFreeSectors(V(), kSectors);
  ASSERT_EQ(dps.size(), size_t(kSectors));
  for (uint32_t i = 0; i < kSectors; i++) ASSERT_TRUE(D4SectorWrite(Numbered(i).data(), dps[i], V()));
  D4DiskFlush();
  VoidCache(V(), V()->cache);
  // Sector 1 cached clean between 0 and 3; the gaps after 3, 11 and 30 are
  // 7, 18 and 47 sectors long; 127 lies 48 sectors past 78.
  const std::vector<uint32_t> dirty = {0, 3, 11, 30, 78, 127};
  ASSERT_NE(D4SectorRead(dps[1], false, nullptr, V()), nullptr);
  D4DiskHold();
  for (uint32_t i : dirty) ASSERT_TRUE(D4SectorWrite(Numbered(100 + i).data(), dps[i], V()));
  std::vector<std::pair<uint64_t, int>> writes;
  g_writes = &writes;
  D4SetFileHook(RecordWrites);
  flushCache(V(), V()->cache);
  D4SetFileHook(nullptr);
  D4DiskFlush();
  uint32_t s0 = D4DpSector(dps[0]);
  EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, int>>{{s0, 79}, {s0 + 127, 1}}));
  VoidCache(V(), V()->cache);
  for (uint32_t i = 0; i < kSectors; i++) {
    const uint8_t* s = D4SectorRead(dps[i], false, nullptr, V());
    ASSERT_NE(s, nullptr);
    bool changed = std::find(dirty.begin(), dirty.end(), i) != dirty.end();
    EXPECT_EQ(std::vector<uint8_t>(s, s + kSectorSize), Numbered(changed ? 100 + i : i)) << i;
  }
  EXPECT_EQ(D4E().damageCount, 0);
}

// A flush writes every dirty sector once, ascending, whatever happened to
// the slots since the last one: sectors dirtied in random order (enough
// of them, and numbered high enough, for the sort of large flushes), one
// written twice while dirty, dirty ones dropped (their change is lost),
// dropped ones dirtied again (often in the very slot they left), and
// dropped slots taken for other sectors.
TEST_F(D4Cache, FlushWritesEachDirtySectorOnceAfterDropsAndRedirties) {
  Create();
  D4DiskHold();
  constexpr uint32_t kSectors = 3000;
  std::vector<DiskPtr> dps;
  for (uint32_t i = 0; i < kSectors; i++) dps.push_back(D4DiskGetFree(0, nullptr, V()));
  for (uint32_t i = 0; i < kSectors; i++) ASSERT_TRUE(D4SectorWrite(Numbered(i).data(), dps[i], V()));
  D4DiskFlush();
  ASSERT_GT(D4DpSector(dps.back()), 1u << 11);
  VoidCache(V(), V()->cache);
  std::vector<uint32_t> order(kSectors);
  for (uint32_t i = 0; i < kSectors; i++) order[i] = i;
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  // want[i]: the number sector i holds after the flush.
  std::vector<uint32_t> want(kSectors);
  for (uint32_t i = 0; i < kSectors; i++) want[i] = i;
  D4DiskHold();
  for (size_t k = 0; k < 2000; k++) {
    const uint32_t i = order[k];
    ASSERT_TRUE(D4SectorWrite(Numbered(10000 + i).data(), dps[i], V()));
    want[i] = 10000 + i;
  }
  ASSERT_TRUE(D4SectorWrite(Numbered(20000).data(), dps[order[0]], V()));
  want[order[0]] = 20000;
  for (size_t k = 1; k < 400; k++) {
    const uint32_t i = order[k];
    D4CacheDrop(V()->cache, dps[i]);
    want[i] = i;
    if (k % 3 == 0) {
      ASSERT_TRUE(D4SectorWrite(Numbered(30000 + i).data(), dps[i], V()));
      want[i] = 30000 + i;
    } else if (k % 3 == 1) {
      const uint32_t other = order[2000 + k];
      ASSERT_TRUE(D4SectorWrite(Numbered(40000 + other).data(), dps[other], V()));
      want[other] = 40000 + other;
    }
  }
  D4AssertCacheState(V()->cache);
  std::vector<std::pair<uint64_t, int>> writes;
  g_writes = &writes;
  D4SetFileHook(RecordWrites);
  flushCache(V(), V()->cache);
  D4SetFileHook(nullptr);
  EXPECT_EQ(V()->cache->dirtyCount, 0);
  D4AssertCacheState(V()->cache);
  D4DiskFlush();
  for (size_t w = 1; w < writes.size(); w++)
    EXPECT_GE(writes[w].first, writes[w - 1].first + uint64_t(writes[w - 1].second)) << w;
  VoidCache(V(), V()->cache);
  for (uint32_t i = 0; i < kSectors; i++) {
    const uint8_t* s = D4SectorRead(dps[i], false, nullptr, V());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(s, s + kSectorSize), Numbered(want[i])) << i;
  }
  EXPECT_EQ(D4E().damageCount, 0);
}

// A commit that appends a few sectors to a large file grows it by fillers
// beyond them at once: the small commits after it land inside the file,
// whose size stays, and the file checks clean with every item as stored.
// A commit that appends more than the fillers would hold grows no run (the
// next such commit would pass its end anyway), and a small file ends where
// its last sector does.
TEST_F(D4Cache, AppendsToALargeFileGrowItAheadByFillers) {
  Create();
  auto fileSize = [this] { return uint64_t(std::filesystem::file_size(path)); };
  auto physicalEnd = [this] { return uint64_t(D4DpSector(D4Hdr32(V(), kHdrPhysicalEnd))) * kSectorSize; };
  D4DiskHold();
  const int32_t small = Store(Pattern(20000, 31));
  D4DiskFlush();
  EXPECT_EQ(fileSize(), uint64_t(D4LogicalEndSector(V())) * kSectorSize) << "a small file grew ahead";
  D4DiskHold();
  const int32_t large = Store(Pattern(5'000'000, 32));
  D4DiskFlush();
  EXPECT_EQ(fileSize(), uint64_t(D4LogicalEndSector(V())) * kSectorSize) << "a long append grew ahead";
  EXPECT_EQ(fileSize(), physicalEnd());
  D4DiskHold();
  const int32_t first = Store(Pattern(3000, 39));
  D4DiskFlush();
  const uint64_t grown = fileSize();
  EXPECT_GT(grown, uint64_t(D4LogicalEndSector(V())) * kSectorSize) << "the large file did not grow ahead";
  EXPECT_EQ(grown, physicalEnd());
  std::vector<int32_t> more{first};
  for (uint32_t i = 1; i < 8; i++) {
    D4DiskHold();
    more.push_back(Store(Pattern(3000, 39 + i)));
    D4DiskFlush();
    EXPECT_EQ(fileSize(), grown) << "commit " << i << " made the file longer";
  }
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_EQ(Read(small), Pattern(20000, 31));
  EXPECT_EQ(Read(large), Pattern(5'000'000, 32));
  for (uint32_t i = 0; i < more.size(); i++) EXPECT_EQ(Read(more[i]), Pattern(3000, 39 + i)) << i;
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.leaked, 0);
}

// A hold that stores more than the cache holds appends its sectors at the
// file's end by eviction, one run after the other: no fillers go ahead of
// them, which each appended sector would write over, so every sector past
// the end the last commit left goes to the file once before the commit's
// device flush. The commit grows the file ahead as any commit, and the file
// reads back whole and checks clean.
TEST_F(D4Cache, EvictionsInAHoldWriteEachAppendedSectorOnce) {
  ASSERT_NO_FATAL_FAILURE(CreateWithCache(64 * kCacheSlotBytes, kCacheLRU));
  D4DiskHold();
  const int32_t large = Store(Pattern(5'000'000, 52));
  D4DiskFlush();
  const uint32_t end = D4DpSector(D4Hdr32(V(), kHdrPhysicalEnd));
  std::vector<std::pair<uint64_t, int>> writes;
  g_writes = &writes;
  D4SetFileHook(RecordWrites);
  D4DiskHold();
  const int32_t appended = Store(Pattern(1'000'000, 53));
  D4SetFileHook(nullptr);
  std::map<uint64_t, int> times;
  for (const auto& [sector, count] : writes)
    for (int i = 0; i < count; i++) times[sector + uint64_t(i)]++;
  size_t past = 0;
  for (const auto& [sector, n] : times) {
    if (sector < end) continue;
    past++;
    EXPECT_EQ(n, 1) << "sector " << sector << " written " << n << " times in the hold";
  }
  EXPECT_GT(past, size_t(1000)) << "the hold wrote too little by eviction";
  D4DiskFlush();
  EXPECT_GT(std::filesystem::file_size(path), uint64_t(D4LogicalEndSector(V())) * kSectorSize)
      << "the commit did not grow the large file ahead";
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_EQ(Read(large), Pattern(5'000'000, 52));
  EXPECT_EQ(Read(appended), Pattern(1'000'000, 53));
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.leaked, 0);
}

// An evicted dirty sector takes its dirty neighbours along, but not a
// locked one: its holder may still be changing it in place, and those
// changes must reach the file at the flush.
// A sector written past the physical end: every sector from the old end up
// to 999 past the target holds a filler (link 0xFFFFFFFF, zeros, stored
// transformed) but the target, which holds its own bytes; the file and the
// physical end stop right after the last filler. Targets at the end, just
// past it, inside and at the start of a page of the file, the old end
// inside a page or at its start.
TEST_F(D4Cache, WriteBeyondThePhysicalEndFillsEverySectorUpToTheTarget) {
  Create();
  constexpr uint32_t kPage = 4096 / kSectorSize;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (uint32_t past : {0u, 1u, 6u, kPage, 3u}) {
    const uint32_t from = D4DpSector(D4Hdr32(V(), kHdrPhysicalEnd));
    // kPage: the first sector of the page after the one the end lies in.
    const uint32_t target = past == kPage ? (from / kPage + 1) * kPage : from + past;
    const std::vector<uint8_t> own = Numbered(target);
    D4PhysSectorWrite(own.data(), D4SectorDp(target), V());
    const uint32_t end = target == from ? target + 1 : target + kFillerRun;
    EXPECT_EQ(D4DpSector(D4Hdr32(V(), kHdrPhysicalEnd)), end) << past;
    EXPECT_EQ(std::filesystem::file_size(path), uint64_t(end) * kSectorSize) << past;
    for (uint32_t s = from; s < end; s++) {
      std::vector<uint8_t> want(kSectorSize, 0);
      if (s == target) {
        want = own;
      } else {
        D4Put32(want.data(), kNoDp);
      }
      D4TransformOut(want.data(), D4SectorDp(s));
      std::vector<uint8_t> got(kSectorSize);
      ASSERT_EQ(pread(fd, got.data(), kSectorSize, off_t(s) * kSectorSize), kSectorSize) << past << " " << s;
      ASSERT_EQ(got, want) << "sector " << s << ", target " << past << " past the end";
    }
  }
  close(fd);
}

TEST_F(D4Cache, EvictionLeavesLockedNeighboursDirty) {
  ASSERT_NO_FATAL_FAILURE(CreateWithCache(64 * kCacheSlotBytes, kCacheLRU));
  D4DiskHold();
  std::vector<DiskPtr> dps = AdjacentFreeSectors(V(), 4);
  ASSERT_EQ(dps.size(), 4u);
  for (uint32_t i = 0; i < 4; i++) ASSERT_TRUE(D4SectorWrite(Numbered(i).data(), dps[i], V()));
  cacheSectorType* held = nullptr;
  ASSERT_NE(D4SectorRead(dps[2], true, &held, V()), nullptr);
  for (int n = 0; n < 200 && D4CacheLookup(V()->cache, dps[0]); n++)
    ASSERT_TRUE(D4SectorWrite(Numbered(1000).data(), D4DiskGetFree(0, nullptr, V()), V()));
  ASSERT_EQ(D4CacheLookup(V()->cache, dps[0]), nullptr);
  EXPECT_TRUE(held->dirty());
  cacheSectorType* after = D4CacheLookup(V()->cache, dps[3]);
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(after->dirty());
  D4AssertCacheState(V()->cache);
  D4Put32(held->data, 200);  // changed in place while held
  D4DiskInCacheRelease(held, dps[2]);
  D4DiskFlush();
  VoidCache(V(), V()->cache);
  for (uint32_t i = 0; i < 4; i++) {
    const uint8_t* s = D4SectorRead(dps[i], false, nullptr, V());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(D4Get32(s), i == 2 ? 200u : i) << i;
  }
}

// Under the clock, records stored in a long hold make room before the
// index nodes the hold keeps changing: nodes each changed once every 16
// stores stay cached and dirty (none is written before the flush) while
// records many times the cache pass through it, and all read back after.
TEST_F(D4Cache, StoredRecordsMakeRoomBeforeTheNodesAHoldKeepsUsing) {
  ASSERT_NO_FATAL_FAILURE(CreateWithCache(64 * kCacheSlotBytes, kCacheClock));
  // The file first grown past where the hold writes, so that no write of
  // fillers for a growing file takes the nodes along.
  D4DiskHold();
  const int32_t large = Store(Pattern(3'000'000, 7));
  ASSERT_GE(large, 0);
  D4DiskFlush();
  D4SegmentRelease(large, V(), true);
  D4DiskHold();
  std::vector<DiskPtr> nodes = AdjacentFreeSectors(V(), 16);
  ASSERT_EQ(nodes.size(), 16u);
  // A sector left unwritten after the nodes: no write of a record's
  // sectors takes them along as dirty neighbours.
  (void)D4DiskGetFree(0, nullptr, V());
  std::vector<std::pair<uint64_t, int>> writes;
  g_writes = &writes;
  D4SetFileHook(RecordWrites);
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < 3000; i++) {
    ids.push_back(Store(Pattern(300 + int32_t(i % 5) * 200, i)));
    ASSERT_TRUE(D4SectorWrite(Numbered(i).data(), nodes[i % nodes.size()], V()));
  }
  D4SetFileHook(nullptr);
  EXPECT_GT(writes.size(), size_t(100)) << "the records did not pass through the cache";
  for (DiskPtr node : nodes) {
    const uint64_t sector = D4DpSector(node);
    int times = 0;
    for (const auto& [first, count] : writes) times += sector >= first && sector < first + uint64_t(count);
    EXPECT_EQ(times, 0) << "node at sector " << sector << " written " << times << " times in the hold";
    const cacheSectorType* slot = D4CacheLookup(V()->cache, node);
    EXPECT_TRUE(slot && slot->dirty()) << "node at sector " << sector << " left the cache";
  }
  D4DiskFlush();
  ASSERT_NO_FATAL_FAILURE(Reopen());
  for (uint32_t i = 0; i < ids.size(); i += 97) EXPECT_EQ(Read(ids[i]), Pattern(300 + int32_t(i % 5) * 200, i)) << i;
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
            D4CacheLockSlot(V()->cache, D4CacheLookup(V()->cache, dp));
          }
        },
        "all sectors are locked");
  }
}

}  // namespace
