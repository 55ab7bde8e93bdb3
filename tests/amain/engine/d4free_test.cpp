#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "d4fixture.h"
#include "engine/d4check.h"

namespace {

using D4Free = D4Test;

// A sector taken and written, as a node or record sector is.
DiskPtr TakeWritten(int use, DataBaseVersionType* v) {
  DiskPtr dp = D4DiskGetFree(use, nullptr, v);
  uint8_t sector[kSectorSize] = {};
  EXPECT_TRUE(D4SectorWrite(sector, dp, v));
  return dp;
}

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

// The order the free list takes its entries in, from the highest sector
// down: short lists, lists across the switch to counting digits, repeated
// numbers, and numbers with the top bits set (a file past 4 GB).
TEST(D4FreeSort, SectorsComeOutHighestFirst) {
  struct Case {
    size_t count;
    uint32_t most;
  } cases[] = {{0, 10},    {1, 10},       {63, 1000},       {64, 1000},        {65, 1000},
               {3000, 40}, {5000, 40000}, {5000, 1u << 22}, {4000, 0xFFFFFFFFu}, {2047, 1u << 11}};
  std::mt19937 rnd(7);
  std::vector<uint32_t> scratch;
  for (const Case& c : cases) {
    std::uniform_int_distribution<uint32_t> pick(0, c.most);
    std::vector<uint32_t> sectors(c.count);
    for (uint32_t& s : sectors) s = pick(rnd);
    if (c.count > 2) sectors[1] = c.most;
    std::vector<uint32_t> expected = sectors;
    std::sort(expected.begin(), expected.end(), std::greater<uint32_t>());
    SortSectorsDescending(sectors, scratch);
    EXPECT_EQ(sectors, expected) << c.count << " numbers up to " << c.most;
  }
}

TEST_F(D4Free, FreeSpaceIsReusedAcrossReopen) {
  Create();
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < 60; i++) ids.push_back(Store(Pattern(4000, i)));
  for (size_t i = 0; i < ids.size(); i += 2) D4SegmentRelease(ids[i], V(), false);
  D4DiskHold();
  D4DiskFlush();
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_GT(D4E().freeSectorCount, 200);
  uint32_t end = D4LogicalEndSector(V());
  for (uint32_t i = 0; i < 20; i++) Store(Pattern(4000, 100 + i));
  EXPECT_EQ(D4LogicalEndSector(V()), end);
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.leaked, 0);
}

// A large commit's nodes: the first ones extend the file as before, the
// rest come in runs of their own that records taken meanwhile do not
// split. The commit after a large one keeps the list for its nodes (its
// records extend the file); a small commit after it shares the list again.
TEST_F(D4Free, NodesOfALargeCommitLieInRunsApartFromRecords) {
  Create();
  D4DiskHold();
  std::vector<DiskPtr> nodes, records;
  for (int i = 0; i < 520; i++) {
    nodes.push_back(TakeWritten(kFreeForNode, V()));
    if (i % 4 == 3) records.push_back(TakeWritten(kFreeForRecord, V()));
  }
  int blocks = 1;
  for (size_t i = 161; i < nodes.size(); i++) {
    uint32_t s = D4DpSector(nodes[i]), before = D4DpSector(nodes[i - 1]);
    ASSERT_GT(s, before) << "node " << i;
    if (s != before + 1) blocks++;
  }
  EXPECT_LE(blocks, 8) << "360 nodes in runs of 64";
  D4DiskFlush();
  // The unused end of the last run lies before records: written with the
  // commit, it leaves no gap that would make the file grow by fillers.
  EXPECT_EQ(std::filesystem::file_size(path), uint64_t(D4LogicalEndSector(V())) * kSectorSize);

  // The next commit changes 400 nodes; 300 of the old copies are freed.
  D4DiskHold();
  for (int i = 0; i < 400; i++) nodes.push_back(TakeWritten(kFreeForNode, V()));
  for (size_t i = 0; i < 300; i++) D4DiskRelease(nodes[i], false, false, V());
  D4DiskFlush();

  D4DiskHold();
  uint32_t end = D4LogicalEndSector(V());
  DiskPtr record = D4DiskGetFree(kFreeForRecord, nullptr, V());
  EXPECT_EQ(D4DpSector(record), end) << "a record took the nodes' share";
  DiskPtr node = D4DiskGetFree(kFreeForNode, nullptr, V());
  EXPECT_LT(D4DpSector(node), end);
  D4DiskRelease(record, false, false, V());
  D4DiskRelease(node, false, false, V());
  for (size_t i = 300; i < nodes.size(); i++) D4DiskRelease(nodes[i], false, false, V());
  for (DiskPtr dp : records) D4DiskRelease(dp, false, false, V());
  D4DiskFlush();

  D4DiskHold();
  end = D4LogicalEndSector(V());
  record = D4DiskGetFree(kFreeForRecord, nullptr, V());
  EXPECT_LT(D4DpSector(record), end) << "after a small commit a record did not reuse the list";
  D4DiskRelease(record, false, false, V());
  D4DiskFlush();
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.leaked, 0);
}

// Keeping the list for the nodes must not leave much space free that one
// shared list would have used: runs of commits, each replacing index nodes
// (a copy taken, the old one freed) and storing records, end in a file
// about as large as the one the same takes give without the kinds told
// apart, and every sector is either taken or free. The runs: commits
// alike; large ones, then smaller ones (a commit smaller than the one
// before leaves its own records' sectors in the list at most); a commit
// of nodes alone, then one mostly of records.
TEST_F(D4Free, KeepingTheNodesShareLeavesTheFileAboutAsLarge) {
  struct Commit {
    int nodes, records, recordSectors;
  };
  struct Case {
    const char* name;
    std::vector<Commit> commits;
  } cases[] = {
      {"alike", {{400, 120, 1}, {400, 120, 1}, {400, 120, 1}, {400, 120, 1}, {400, 120, 1}, {400, 120, 1}}},
      {"large, then small", {{600, 100, 7}, {600, 100, 7}, {600, 100, 7}, {150, 30, 7}, {40, 10, 7}}},
      {"nodes alone, then records", {{500, 10, 1}, {800, 0, 1}, {60, 200, 7}, {500, 10, 1}}},
  };
  // The file's logical end after the commits, with the kinds told apart or
  // not.
  auto run = [&](const Case& c, bool apart) -> uint32_t {
    std::remove(path.c_str());
    Create();
    std::mt19937 rnd(7);
    std::vector<DiskPtr> live;
    int32_t records = 0;
    const int nodeUse = apart ? kFreeForNode : kFreeForAny, recordUse = apart ? kFreeForRecord : kFreeForAny;
    for (const Commit& k : c.commits) {
      D4DiskHold();
      for (int i = 0; i < k.nodes; i++) {
        // A node changed: its copy taken, the old sector freed, as often
        // as there are nodes; the index grows by one node in four.
        live.push_back(TakeWritten(nodeUse, V()));
        if (i % 4 != 0 && live.size() > 1) {
          size_t old = rnd() % (live.size() - 1);
          D4DiskRelease(live[old], false, false, V());
          live[old] = live.back();
          live.pop_back();
        }
        // The commit's records spread evenly between its nodes.
        const int now = ((i + 1) * k.records / k.nodes - i * k.records / k.nodes) * k.recordSectors;
        for (int r = 0; r < now; r++) TakeWritten(recordUse, V());
        records += now;
      }
      D4DiskFlush();
    }
    const uint32_t end = D4LogicalEndSector(V());
    Close();
    if (apart) {
      D4CheckResult r = D4CheckDatabase(path.c_str());
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.errors.empty() ? "" : r.errors[0]);
      // What is taken is reached by nothing the checker knows: all of it,
      // and nothing else, counts as leaked.
      EXPECT_EQ(r.leaked, int64_t(live.size()) + records) << c.name;
    }
    return end;
  };
  for (const Case& c : cases) {
    const uint32_t shared = run(c, false), apart = run(c, true);
    EXPECT_LE(apart, shared + shared / 10) << c.name << ": " << apart << " sectors against " << shared;
  }
}

// Small commits alike, as a server's stream of postings makes them: each
// copies the same few index nodes (the old copies freed) and moves a few
// records from places spread over the file (the old sectors freed, new
// ones taken). Once settled, a commit's node copies lie within twice their
// number of sectors (not spread over the holes), the moved records fill
// the holes the ones before left, and the file does not grow: every
// sector freed is taken again.
TEST_F(D4Free, SmallCommitsKeepTheirNodesTogether) {
  Create();
  std::mt19937 rnd(5);
  constexpr int kNodes = 12, kMoved = 5;
  // The records, then the nodes, each stored in a commit of their own.
  std::vector<DiskPtr> records, nodes;
  D4DiskHold();
  for (int i = 0; i < 400; i++) records.push_back(TakeWritten(kFreeForRecord, V()));
  D4DiskFlush();
  D4DiskHold();
  for (int i = 0; i < kNodes; i++) nodes.push_back(TakeWritten(kFreeForNode, V()));
  D4DiskFlush();
  uint32_t settledEnd = 0;
  for (int round = 0; round < 40; round++) {
    D4DiskHold();
    std::vector<uint32_t> copies;
    for (int i = 0; i < kNodes; i++) {
      const DiskPtr copy = TakeWritten(kFreeForNode, V());
      copies.push_back(D4DpSector(copy));
      D4DiskRelease(nodes[size_t(i)], false, false, V());
      nodes[size_t(i)] = copy;
      if (i % 2 == 0 && i / 2 < kMoved) {
        DiskPtr& moved = records[rnd() % records.size()];
        const DiskPtr to = TakeWritten(kFreeForRecord, V());
        D4DiskRelease(moved, false, false, V());
        moved = to;
      }
    }
    D4DiskFlush();
    if (round < 4) continue;
    if (round == 4) settledEnd = D4LogicalEndSector(V());
    std::sort(copies.begin(), copies.end());
    EXPECT_LE(copies.back() - copies.front(), uint32_t(2 * kNodes)) << "round " << round << ": nodes spread over "
                                                                      << copies.back() - copies.front() << " sectors";
  }
  EXPECT_EQ(D4LogicalEndSector(V()), settledEnd) << "the file grew";
  const int64_t counted = D4E().freeSectorCount;
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.leaked, int64_t(records.size() + nodes.size()));
  // The count the engine keeps follows the free sectors the file lists
  // (the close's own head page may take one of them).
  EXPECT_NEAR(counted, r.freeSectors, 1);
}

// Placement never hands out a sector that the last durable header still
// reaches (a crash before the next header would find it overwritten), nor
// one sector twice in a commit. Commits large and small, node and record
// takes, most of them replacing a sector in use (freed plainly or for
// rewriting, taken in an earlier commit or this one), a reopen now and then,
// in both free modes; at the end every sector the test holds counts as
// leaked (no item reaches it) and the file checks clean.
TEST_F(D4Free, NoSectorTheDurableStateReachesIsHandedOut) {
  for (int16_t mode : {kFreeModeList, kFreeModeBitmap}) {
    SCOPED_TRACE(mode == kFreeModeList ? "free lists" : "bitmap");
    if (open) Close();
    std::remove(path.c_str());
    D4E().chosenFreeMode = mode;
    Create();
    std::mt19937 rnd(11);
    std::set<uint32_t> durable;  // in use when the last header was written
    std::vector<DiskPtr> live;
    const int sizes[] = {3, 20, 400, 900, 150, 12, 700, 5, 300};
    for (int round = 0; round < 27; round++) {
      D4DiskHold();
      std::set<uint32_t> taken;  // taken in this commit and still held
      for (int i = 0; i < sizes[round % 9]; i++) {
        const DiskPtr dp = TakeWritten(rnd() % 3 == 0 ? kFreeForRecord : kFreeForNode, V());
        const uint32_t s = D4DpSector(dp);
        ASSERT_EQ(durable.count(s), 0u) << "round " << round << ": sector " << s << " is still reached";
        ASSERT_TRUE(taken.insert(s).second) << "round " << round << ": sector " << s << " handed out twice";
        live.push_back(dp);
        if (rnd() % 4 == 0 || live.size() < 2) continue;
        const size_t old = rnd() % (live.size() - 1);
        taken.erase(D4DpSector(live[old]));
        D4DiskRelease(live[old], false, rnd() % 2 == 0, V());
        live[old] = live.back();
        live.pop_back();
      }
      D4DiskFlush();
      ASSERT_EQ(D4E().damageCount, 0);
      durable.clear();
      for (DiskPtr dp : live) durable.insert(D4DpSector(dp));
      if (round % 4 == 3) {
        ASSERT_NO_FATAL_FAILURE(Reopen());
      }
    }
    Close();
    D4CheckResult r = D4CheckDatabase(path.c_str());
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.leaked, int64_t(live.size()));
  }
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
