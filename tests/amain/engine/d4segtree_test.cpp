#include "d4fixture.h"
#include "engine/d4check.h"

namespace {

struct NodeView {
  int count;
  std::vector<std::pair<DiskPtr, int32_t>> entries;
};

NodeView ReadNode(DiskPtr dp, DataBaseVersionType* v) {
  uint8_t b[kSegNodeBytes];
  EXPECT_NE(D4DiskRead(b, dp, kSegNodeBytes, v, true), nullptr);
  NodeView n{int16_t(D4Get16(b)), {}};
  for (int i = 0; i < n.count; i++) n.entries.push_back({D4Get32(b + 4 + 8 * i), int32_t(D4Get32(b + 8 + 8 * i))});
  return n;
}

struct SegTree : D4Test {
  // Closes the database and checks the file: sound, no sector leaked, no
  // damage reported on the way.
  void CloseAndCheckClean() {
    Close();
    D4CheckResult r = D4CheckDatabase(path.c_str());
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.leaked, 0);
    EXPECT_EQ(D4E().damageCount, 0);
  }
};

TEST_F(SegTree, CreateWriteCloseReopenReadAndHeaderBytes) {
  Create();
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < 40; i++) ids.push_back(Store(Pattern(int32_t(100 + i * 517), i)));
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 40);
  int32_t next = -1;
  GetNextRecid(&next);
  EXPECT_EQ(next, 40);
  {  // a server's status request on a thread with no database
    DataBaseVersionType* own = D4Thread().dv;
    D4Thread().dv = nullptr;
    GetNextRecid(&next);
    D4Thread().dv = own;
    EXPECT_EQ(next, 0);
  }
  Close();

  std::string file = FileBytes();
  ASSERT_GE(file.size(), size_t(kSectorSize));
  const uint8_t* s0 = reinterpret_cast<const uint8_t*>(file.data());
  const uint8_t* h = s0 + kHeaderFileOffset;
  EXPECT_EQ(s0[0], 0);
  EXPECT_EQ(s0[1], 0);
  for (int i = 506; i < 512; i++) EXPECT_EQ(s0[i], 0) << i;
  EXPECT_EQ(D4Get32(h + 0), 0xFFFFFFFFu);
  EXPECT_EQ(D4Get32(h + 4), 1u);               // one level: 40 entries fit the root
  EXPECT_EQ(D4Get32(h + 12), 40u);             // counter
  EXPECT_EQ(D4Get32(h + 16), 40u);             // live segments
  EXPECT_EQ(D4Get32(h + 20), 0xFFFFFFFFu);
  EXPECT_EQ(D4Get32(h + 36), 8532u);
  EXPECT_EQ(D4Get16(h + 40), 0);               // not damaged
  EXPECT_EQ(D4Get16(h + 42), 0);               // closed cleanly
  EXPECT_EQ(D4Get16(h + 44), 1);               // free lists
  for (int w = 0; w < 11; w++) EXPECT_EQ(D4Get32(h + 56 + 4 * w), 0xFFFFFFFFu);
  EXPECT_EQ(D4Get32(h + 108), 1u);
  EXPECT_NE(D4Get32(h + 112), 0xFFFFFFFFu);
  EXPECT_EQ(D4Get32(h + 188), 8532u);
  EXPECT_EQ(h[192], 0);
  EXPECT_LE(D4Get32(h + 24), D4Get32(h + 32));  // logical end within the physical end
  EXPECT_EQ(D4Get32(h + 32) % 512, 0u);

  ASSERT_EQ(Open(), 0);
  for (uint32_t i = 0; i < 40; i++) EXPECT_EQ(Read(ids[i]), Pattern(int32_t(100 + i * 517), i)) << i;
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.segments, 40);
  EXPECT_EQ(r.leaked, 0);
}

TEST_F(SegTree, RootSplitsAtTheSixtyThirdStore) {
  Create();
  DiskPtr firstRoot = D4Hdr32(V(), kHdrSegRoot);
  NodeView empty = ReadNode(firstRoot, V());
  EXPECT_EQ(empty.count, 0);
  for (int i = 1; i <= 62; i++) ASSERT_EQ(Store(Pattern(10, i)), i);
  EXPECT_EQ(D4Hdr32(V(), kHdrSegLevels), 1u);
  DiskPtr fullRoot = D4Hdr32(V(), kHdrSegRoot);
  EXPECT_EQ(ReadNode(fullRoot, V()).count, 62);
  ASSERT_EQ(Store(Pattern(10, 63)), 63);
  EXPECT_EQ(D4Hdr32(V(), kHdrSegLevels), 2u);
  NodeView root = ReadNode(D4Hdr32(V(), kHdrSegRoot), V());
  ASSERT_EQ(root.count, 2);
  EXPECT_EQ(root.entries[0], (std::pair<DiskPtr, int32_t>{fullRoot, 1}));
  EXPECT_EQ(root.entries[1].second, 63);
  NodeView leaf = ReadNode(root.entries[1].first, V());
  ASSERT_EQ(leaf.count, 1);
  EXPECT_EQ(leaf.entries[0].second, 63);
  ASSERT_NO_FATAL_FAILURE(Reopen());
  for (int i = 1; i <= 63; i++) EXPECT_EQ(Read(i), Pattern(10, i)) << i;
}

TEST_F(SegTree, ReleaseKeepsParentKeysAndFreesEmptyLeaves) {
  Create();
  for (int i = 1; i <= 70; i++) Store(Pattern(20, i));
  // Leaves: [1..62] and [63..70]. Releasing 1 changes the parent's key.
  D4SegmentRelease(1, V(), false);
  NodeView root = ReadNode(D4Hdr32(V(), kHdrSegRoot), V());
  ASSERT_EQ(root.count, 2);
  EXPECT_EQ(root.entries[0].second, 2);
  // Emptying the second leaf removes it from the root.
  for (int i = 63; i <= 70; i++) D4SegmentRelease(i, V(), false);
  root = ReadNode(D4Hdr32(V(), kHdrSegRoot), V());
  EXPECT_EQ(root.count, 1);
  EXPECT_FALSE(D4SegmentExists(V(), 63));
  EXPECT_EQ(Read(2), Pattern(20, 2));
  EXPECT_EQ(D4E().damageCount, 0);
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.segments, 61);
}

// Releasing everything of a two-level tree leaves an empty root above no
// leaf; the next stores must start a fresh leaf instead of failing.
TEST_F(SegTree, StoreAfterReleasingEverythingOfATwoLevelTree) {
  Create();
  for (int i = 1; i <= 70; i++) Store(Pattern(20, i));
  for (int i = 1; i <= 70; i++) D4SegmentRelease(i, V(), false);
  EXPECT_EQ(ReadNode(D4Hdr32(V(), kHdrSegRoot), V()).count, 0);
  ASSERT_NO_FATAL_FAILURE(Reopen());
  for (int i = 71; i <= 140; i++) ASSERT_EQ(Store(Pattern(30, i)), i);
  for (int i = 71; i <= 140; i++) EXPECT_EQ(Read(i), Pattern(30, i)) << i;
  EXPECT_EQ(D4E().damageCount, 0);
  Close();
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

TEST_F(SegTree, SizeLimitsAndReplayedNumbers) {
  Create();
  std::vector<uint8_t> big(size_t(kMaxSegSize) + 1, 7);
  int32_t number = 5;
  D4SegmentStore(big.data(), kMaxSegSize + 1, kSegRecord, "Big", 0, &number, 1, V());
  EXPECT_EQ(number, -1);
  EXPECT_EQ(D4Hdr32(V(), kHdrSegCounter), 0u);
  EXPECT_EQ(D4Hdr32(V(), kHdrSegCount), 0u);
  EXPECT_EQ(Store(std::vector<uint8_t>(size_t(kMaxSegSize), 7)), 1);
  EXPECT_EQ(D4SegmentGetSize(1, V()), kMaxSegSize);

  D4E().journalApplying = true;
  number = 40;
  D4SegmentStore(big.data(), 10, kSegRecord, "Big", 0, &number, 1, V());
  D4E().journalApplying = false;
  EXPECT_EQ(number, 40);
  // The replayed number raises the counter: the next store follows it.
  EXPECT_EQ(D4Hdr32(V(), kHdrSegCounter), 40u);
  EXPECT_TRUE(D4SegmentExists(V(), 40));
  EXPECT_EQ(Store(std::vector<uint8_t>(4, 1)), 41);
}

TEST_F(SegTree, UpdateReadAndMissingSegments) {
  Create();
  int32_t small = Store(Pattern(12, 1), kSegInternal);
  int32_t large = Store(Pattern(3000, 2));
  ASSERT_EQ(D4SegmentUpdate(small, Pattern(12, 3).data(), 12, kSegInternal, nullptr, 0, 0, V()), 1);
  ASSERT_EQ(D4SegmentUpdate(large, Pattern(9000, 4).data(), 9000, kSegRecord, "Reg", 77, 3, V()), 1);
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_EQ(Read(small), Pattern(12, 3));
  EXPECT_EQ(Read(large), Pattern(9000, 4));
  EXPECT_EQ(D4SegmentGetSequence(nullptr, nullptr, large), 77);
  EXPECT_EQ(D4SegmentUpdate(99, Pattern(5, 5).data(), 5, kSegRecord, nullptr, 0, 0, V()), 0);

  uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_EQ(D4SegmentRead(large + 1, buffer, 4, V()), 1);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(buffer[3], 9);
  Close();
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

// Reads in a row find their numbers in the leaf the read before ended on;
// a change of the tree or of a segment between two reads is seen at once.
TEST_F(SegTree, ReadsInARowSeeEveryChangeInBetween) {
  Create();
  for (int i = 1; i <= 70; i++) Store(Pattern(20, i));
  for (int i = 1; i <= 70; i++) ASSERT_EQ(Read(i), Pattern(20, i)) << i;
  EXPECT_EQ(Read(3), Pattern(20, 3));
  ASSERT_EQ(D4SegmentUpdate(5, Pattern(3000, 7).data(), 3000, kSegRecord, "Reg", 0, 0, V()), 1);
  EXPECT_EQ(Read(5), Pattern(3000, 7));
  EXPECT_EQ(Read(4), Pattern(20, 4));
  D4SegmentRelease(6, V(), false);
  EXPECT_FALSE(D4SegmentExists(V(), 6));
  EXPECT_EQ(Read(7), Pattern(20, 7));
  for (int i = 71; i <= 130; i++) ASSERT_EQ(Store(Pattern(40, i)), i);
  EXPECT_EQ(Read(69), Pattern(20, 69));
  EXPECT_EQ(Read(130), Pattern(40, 130));
  EXPECT_EQ(Read(5), Pattern(3000, 7));
  EXPECT_EQ(D4E().damageCount, 0);
}

// An update or release right after a read of a number in the same leaf
// writes through the path that read noted, on a tree of three levels:
// the first, a middle and the last entry of a leaf, the first and last
// segment, with stores, other updates and releases between the read and
// the write, and two writes in a row in one leaf. Each case commits on its
// own, or all of them go in one commit: then the leaves and inner nodes
// they change were written since the last flush and change where they lie
// in the cache, and every read after must see the change all the same.
class SegTreeWrites : public SegTree, public testing::WithParamInterface<bool> {};

TEST_P(SegTreeWrites, RightAfterAReadOfTheirLeafOnAThreeLevelTree) {
  const bool oneCommit = GetParam();
  Create();
  constexpr int kCount = 62 * 62 + 40;
  D4DiskHold();
  for (int i = 1; i <= kCount; i++) ASSERT_EQ(Store(Pattern(8, i)), i);
  D4DiskFlush();
  ASSERT_EQ(D4Hdr32(V(), kHdrSegLevels), 3u);
  std::vector<std::vector<uint8_t>> want(kCount + 1);
  for (int i = 1; i <= kCount; i++) want[size_t(i)] = Pattern(8, i);
  int stored = kCount;
  if (oneCommit) D4DiskHold();
  struct Case {
    int read;     // the number read first
    int written;  // the number updated or released next
    bool release;
    bool storeBetween;  // a new segment is stored between the read and the write
  };
  const Case cases[] = {
      {1, 1, false, false},         {1, 2, false, true},          {62, 62, false, false},
      {63, 100, false, true},       {1900, 1950, false, false},   {1901, 1901, true, false},
      {3844, 3844, false, true},    {kCount, kCount, false, false}, {kCount - 1, kCount - 2, true, true},
      {2000, 2000, false, false},   {2001, 2001, false, false},   {124, 125, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "read " << c.read << ", write " << c.written);
    ASSERT_EQ(Read(c.read), want[size_t(c.read)]);
    if (c.storeBetween) {
      stored++;
      want.push_back(Pattern(30, stored));
      ASSERT_EQ(Store(want.back()), stored);
    }
    if (c.release) {
      D4SegmentRelease(c.written, V(), false);
      want[size_t(c.written)].clear();
      EXPECT_FALSE(D4SegmentExists(V(), c.written));
    } else {
      // Grown past its sector: the segment moves and its leaf is rewritten.
      want[size_t(c.written)] = Pattern(700, uint32_t(c.written) * 3);
      ASSERT_EQ(D4SegmentUpdate(c.written, want[size_t(c.written)].data(), 700, kSegRecord, "Reg", 0, 0, V()), 1);
    }
    for (int n : {c.written - 1, c.written, c.written + 1, c.read, 1, stored}) {
      if (n >= 1 && n <= stored) {
        EXPECT_EQ(Read(n), want[size_t(n)]) << n;
      }
    }
  }
  if (oneCommit) D4DiskFlush();
  ASSERT_NO_FATAL_FAILURE(Reopen());
  for (int i = 1; i <= stored; i++) ASSERT_EQ(Read(i), want[size_t(i)]) << i;
  CloseAndCheckClean();
}

INSTANTIATE_TEST_SUITE_P(SegTree, SegTreeWrites, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "OneCommit" : "EachCommits"; });

}  // namespace

namespace {

DiskPtr SegmentAt(int32_t number, DataBaseVersionType* v) {
  int16_t index;
  DiskPtr ptr;
  FindSegment(number, &index, &ptr, v, false, false);
  return ptr;
}

// An update whose chain was written since the last flush and keeps its
// sector count is written where the chain lies; one whose chain reached
// the file, or that needs another count of sectors, takes new sectors, so
// that the state on the file keeps its bytes. Reads right after each
// update see the new bytes and sequence; the file checks clean after.
TEST_F(SegTree, UpdatesRewriteOnlyChainsWrittenSinceTheFlush) {
  Create();
  struct Case {
    int32_t stored;
    int32_t updated;
    bool flushedBetween;
    bool inPlace;
  };
  const Case cases[] = {
      {20, 30, false, true},    {20, 468, false, true},   {20, 469, false, false}, {700, 40, false, false},
      {1000, 1200, false, true}, {5000, 5001, false, false}, {20, 30, true, false},  {1000, 1200, true, false},
  };
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> want;
  m4sequence seq = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << " -> " << c.updated << (c.flushedBetween ? ", flushed" : ""));
    D4DiskHold();
    const int32_t id = Store(Pattern(c.stored, uint32_t(c.stored)));
    // Its neighbour's bytes must stay as they are.
    const int32_t next = Store(Pattern(64, uint32_t(id)));
    if (c.flushedBetween) {
      D4DiskFlush();
      D4DiskHold();
    }
    EXPECT_EQ(Read(id), Pattern(c.stored, uint32_t(c.stored)));
    const DiskPtr before = SegmentAt(id, V());
    const std::vector<uint8_t> bytes = Pattern(c.updated, uint32_t(c.updated) * 7);
    seq++;
    ASSERT_EQ(D4SegmentUpdate(id, bytes.data(), c.updated, kSegRecord, "Reg", seq, 1, V()), 1);
    EXPECT_EQ(SegmentAt(id, V()) == before, c.inPlace);
    EXPECT_EQ(Read(id), bytes);
    EXPECT_EQ(D4SegmentGetSequence(nullptr, nullptr, id), seq);
    EXPECT_EQ(D4HdrSequence(V()), seq);
    EXPECT_EQ(Read(next), Pattern(64, uint32_t(id)));
    D4DiskFlush();
    want.push_back({id, bytes});
    want.push_back({next, Pattern(64, uint32_t(id))});
  }
  ASSERT_NO_FATAL_FAILURE(Reopen());
  for (const auto& [id, bytes] : want) EXPECT_EQ(Read(id), bytes) << id;
  CloseAndCheckClean();
}

}  // namespace
