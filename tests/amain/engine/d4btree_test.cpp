#include "testnumbered.h"
#include "engine/d4btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <cstring>

#include "base/pstring.h"
#include "d4fixture.h"
#include "d4regs.h"
#include "engine/d4check.h"
#include "engine/d4cursor.h"
#include "startup/m4global.h"
#include "engine/d4index.h"
#include "engine/d4ixdump.h"
#include "engine/d4ixops.h"
#include "engine/d4key.h"
#include "engine/d4keycmp.h"

namespace {

// An index over (M4Long A, M4RLink T) on a real database file, with the
// full index name of company 1.
class IndexTest : public D4Test {
 protected:
  TestReg reg{DeclareRegister("CUVc", {{"A", M4Long, 0}, {"T", M4RLink, 60}}, {{"A", "T"}})};
  KeyDesc* kd = FirstKey(reg);
  unsigned char name[kMaxFullKeyName + 1];

  void SetUp() override {
    D4Test::SetUp();
    Create();
    ASSERT_TRUE(GetFullKey(reg, kd->name, name, 1));
  }
  std::vector<uint8_t> Key(int32_t a, const std::string& t) {
    TestImage img(reg);
    img.setLong(0, a);
    img.setText(1, t);
    uint8_t out[kBuildKeyMax];
    int n = BuildKey(reg, kd, img.bytes.data(), out, nullptr, kStoreKeyMax);
    return std::vector<uint8_t>(out, out + n);
  }
  bool Store(const std::vector<uint8_t>& key, int32_t recid) {
    return D4IndexStore(reg, name, kd, recid, key.data(), int(key.size()), 1, V());
  }
  bool Delete(const std::vector<uint8_t>& key, int32_t recid) {
    return D4IndexDelete(reg, name, kd, recid, key.data(), int(key.size()), 1, V());
  }
  // Record id and logical number of a search.
  std::pair<int32_t, int32_t> Search(const std::vector<uint8_t>& key, int segments, int match, int dir) {
    int32_t recid = -7, logical = -7;
    EXPECT_TRUE(D4IndexSearch(reg, name, kd, key.data(), segments, match, dir, &recid, &logical, nullptr,
                              int(key.size()), 1, V()));
    return {recid, logical};
  }
  int32_t Logical(int32_t n) {
    int32_t recid = -7;
    EXPECT_TRUE(D4IndexLogicalGetRecid(reg, name, kd, n, &recid, nullptr, 1, V(), false));
    return recid;
  }
  int32_t Count() { return D4IndexRecCnt(name, kd, 1, V()); }
  int Levels() {
    int slot;
    return FindIndexHeadUC(name, kd, false, false, 1, &slot, V()) ? V()->keyMasterArr[slot].levels : 0;
  }
  void ExpectCheckerPasses() {
    D4CheckResult r = D4CheckDatabaseForm(path.c_str());
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "not opened" : r.errors.front());
  }
};

// The body of a key (the segment bytes without header and padding): the
// index's order is the byte order of the bodies, shorter first.
std::vector<uint8_t> Body(const std::vector<uint8_t>& key, int segments) {
  return std::vector<uint8_t>(key.begin() + segments, key.begin() + segments + key[size_t(segments) - 1]);
}

TEST_F(IndexTest, SearchOnAMissingIndexFindsNothingAndCreatesNothing) {
  EXPECT_EQ(Search(Key(1, "a"), 0, kIxMatchEqual, 1).first, -1);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(Logical(1), -1);
  unsigned char probe[kMaxFullKeyName + 1];
  std::memcpy(probe, name, sizeof probe);
  int32_t pos = -1;
  EXPECT_FALSE(ReadFirstIndex(probe, &pos));
  EXPECT_EQ(pos, 0);
}

TEST_F(IndexTest, MatchModesDirectionsAndPartialKeys) {
  for (int32_t a : {10, 20, 30})
    for (const char* t : {"b", "d"}) ASSERT_TRUE(Store(Key(a, t), a * 10 + t[0]));
  // Forward, match 0, between two entries: the later one.
  EXPECT_EQ(Search(Key(20, "c"), 0, kIxMatchFirst, 1), std::make_pair(20 * 10 + 'd', 4));
  // Above every entry: none.
  EXPECT_EQ(Search(Key(40, "a"), 0, kIxMatchFirst, 1).first, -1);
  // Backward: the entry at or before; below every entry: the first entry.
  EXPECT_EQ(Search(Key(20, "c"), 0, kIxMatchFirst, -1), std::make_pair(20 * 10 + 'b', 3));
  EXPECT_EQ(Search(Key(5, "a"), 0, kIxMatchFirst, -1).first, 10 * 10 + 'b');
  // Exact and partial (first segment only).
  EXPECT_EQ(Search(Key(30, "b"), 0, kIxMatchEqual, 1), std::make_pair(30 * 10 + 'b', 5));
  EXPECT_EQ(Search(Key(30, "c"), 0, kIxMatchEqual, 1).first, -1);
  EXPECT_EQ(Search(Key(20, "zzz"), 1, kIxMatchEqual, 1), std::make_pair(20 * 10 + 'b', 3));
  EXPECT_EQ(Search(Key(25, ""), 1, kIxMatchEqual, 1).first, -1);
  EXPECT_EQ(Count(), 6);
  EXPECT_EQ(Logical(6), 30 * 10 + 'd');
  EXPECT_EQ(Logical(7), -1);
  EXPECT_EQ(Logical(0), -1);
  // The sequence index key.
  uint8_t seq[12];
  ASSERT_EQ(BuildSequenceKey(seq, 1), 12);
  EXPECT_EQ(std::vector<uint8_t>(seq, seq + 12), Hex("08 0000000000000001 000000"));
}

TEST_F(IndexTest, ADuplicateKeyIsRefusedAndTheProcessGoesOn) {
  LogCapture log;
  ASSERT_TRUE(Store(Key(1, "x"), 5));
  EXPECT_FALSE(Store(Key(1, "x"), 6));
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(Search(Key(1, "x"), 0, kIxMatchEqual, 1).first, 5);
  EXPECT_EQ(log.count("inserting duplicate key"), 1);
  EXPECT_EQ(D4E().damageCount, 0);
  // A delete naming the wrong record changes nothing and is reported.
  EXPECT_FALSE(Delete(Key(1, "x"), 6));
  EXPECT_EQ(log.count("D4IndexDelete found wrong record"), 2);
  EXPECT_EQ(Count(), 1);
  D4E().damaged = false;
}

// The model: entries sorted by body, so ranks are positions.
struct Entry {
  std::vector<uint8_t> body;
  std::vector<uint8_t> key;
  int32_t recid;
};
using EntryPtr = const Entry*;  // into the test's store

TEST_F(IndexTest, ManyRandomChangesAgreeWithAModelAcrossSplitsMergesAndReopen) {
  std::mt19937 rng(19);
  std::deque<Entry> store;
  std::vector<EntryPtr> model;
  auto randomKey = [&] {
    int32_t a = int32_t(rng() % 300) - 50;
    std::string t(rng() % 40, 'a');
    for (char& c : t) c = char('a' + rng() % 4);
    return Key(a, t);
  };
  auto lowerBound = [&](const std::vector<uint8_t>& body) {
    auto less = [](const EntryPtr& e, const std::vector<uint8_t>& b) { return e->body < b; };
    return size_t(std::lower_bound(model.begin(), model.end(), body, less) - model.begin());
  };
  int maxLevels = 0;
  int32_t nextId = 1;
  const int kOps = 100000;
  D4DiskHold();
  for (int op = 1; op <= kOps; op++) {
    int what = int(rng() % 10);
    // Grow first, then shrink, so nodes split and empty at every level.
    bool grow = op < kOps * 6 / 10;
    if (what < (grow ? 7 : 3) || model.empty()) {
      std::vector<uint8_t> k = randomKey();
      std::vector<uint8_t> body = Body(k, 2);
      size_t at = lowerBound(body);
      if (at < model.size() && model[at]->body == body) {
        LogCapture quiet;
        ggp->cmd.noIndexDumps = 1;
        EXPECT_FALSE(Store(k, nextId));
        ggp->cmd.noIndexDumps = 0;
      } else {
        ASSERT_TRUE(Store(k, nextId)) << op;
        store.push_back(Entry{body, k, nextId});
        model.insert(model.begin() + long(at), &store.back());
      }
      nextId++;
    } else if (what < 8) {
      size_t at = rng() % model.size();
      ASSERT_TRUE(Delete(model[at]->key, model[at]->recid)) << op;
      model.erase(model.begin() + long(at));
    } else {
      std::vector<uint8_t> k = randomKey();
      std::vector<uint8_t> body = Body(k, 2);
      size_t lb = lowerBound(body);
      bool exact = lb < model.size() && model[lb]->body == body;
      EXPECT_EQ(Search(k, 0, kIxMatchEqual, 1).first, exact ? model[lb]->recid : -1) << op;
      auto fwd = Search(k, 0, kIxMatchFirst, 1);
      if (lb == model.size()) {
        EXPECT_EQ(fwd.first, -1) << op;
      } else {
        EXPECT_EQ(fwd, std::make_pair(model[lb]->recid, int32_t(lb) + 1)) << op;
      }
      // Backward: the last entry at or before the key, else the first.
      size_t ub = exact ? lb + 1 : lb;
      auto back = Search(k, 0, kIxMatchFirst, -1);
      if (model.empty()) {
        EXPECT_EQ(back.first, -1);
      } else if (ub == 0) {
        EXPECT_EQ(back.first, model[0]->recid) << op;
      } else {
        EXPECT_EQ(back, std::make_pair(model[ub - 1]->recid, int32_t(ub))) << op;
      }
      // Partial: the first entry whose A equals.
      std::vector<uint8_t> a(k.begin() + 2, k.begin() + 6);
      size_t first = lowerBound(a);
      bool has = first < model.size() && std::equal(a.begin(), a.end(), model[first]->body.begin());
      EXPECT_EQ(Search(k, 1, kIxMatchEqual, 1).first, has ? model[first]->recid : -1) << op;
      if (!model.empty()) {
        size_t n = rng() % model.size();
        EXPECT_EQ(Logical(int32_t(n) + 1), model[n]->recid) << op;
      }
    }
    if (op % 100 == 0) maxLevels = std::max(maxLevels, Levels());
    if (op % 1000 == 0) {
      D4DiskFlush();
      ASSERT_EQ(Count(), int32_t(model.size())) << op;
      ExpectCheckerPasses();
      if (HasFailure()) return;
      D4DiskHold();
    }
  }
  D4DiskFlush();
  EXPECT_GE(maxLevels, 4);

  // Reopen and read everything back in order by logical number.
  ASSERT_NO_FATAL_FAILURE(Reopen());
  ASSERT_EQ(Count(), int32_t(model.size()));
  for (size_t n = 0; n < model.size(); n++) ASSERT_EQ(Logical(int32_t(n) + 1), model[n]->recid) << n;
  EXPECT_EQ(Logical(int32_t(model.size()) + 1), -1);

  // Delete the rest in random order: emptied nodes go, the root comes down
  // to one empty leaf.
  std::shuffle(model.begin(), model.end(), rng);
  D4DiskHold();
  for (size_t i = 0; i < model.size(); i++) {
    ASSERT_TRUE(Delete(model[i]->key, model[i]->recid)) << i;
    if (i % 1000 == 999) {
      D4DiskFlush();
      ExpectCheckerPasses();
      D4DiskHold();
    }
  }
  D4DiskFlush();
  EXPECT_EQ(Levels(), 1);
  EXPECT_EQ(Count(), 0);
  ExpectCheckerPasses();
}

// Keys arriving in ascending order leave every node but the last of each
// level full; keys placed between them afterwards split those full nodes
// as usual, and every entry stays in order.
TEST_F(IndexTest, AscendingAppendsFillTheirNodes) {
  const int kKeys = 3000;
  D4DiskHold();
  for (int i = 0; i < kKeys; i++) ASSERT_TRUE(Store(Key(2 * i, "ab"), 2 * i + 1)) << i;
  D4DiskFlush();
  ASSERT_GE(Levels(), 3);

  // Walk the tree level by level: all nodes but the last of a level hold
  // more than the 504 bytes of a node less one more atom.
  int slot;
  ASSERT_TRUE(FindIndexHeadUC(name, kd, false, false, 1, &slot, V()));
  std::vector<DiskPtr> level{V()->keyMasterArr[slot].root};
  for (int depth = 0; depth < Levels(); depth++) {
    bool leaf = depth == Levels() - 1;
    std::vector<DiskPtr> below;
    for (size_t i = 0; i < level.size(); i++) {
      D4Node node;
      ASSERT_TRUE(D4ReadNode(level[i], leaf, node, V()));
      if (i + 1 < level.size()) {
        EXPECT_GT(node.bytes() + node.atoms.back().size(), kIndexNodeBytes) << "depth " << depth << " node " << i;
      }
      for (const D4Atom& a : node.atoms)
        if (!leaf) below.push_back(DiskPtr(a.child));
    }
    level = std::move(below);
  }

  // Keys between the appended ones, then below and above all of them.
  D4DiskHold();
  for (int i = 0; i < kKeys; i += 3) ASSERT_TRUE(Store(Key(2 * i + 1, "ab"), 2 * i + 2)) << i;
  ASSERT_TRUE(Store(Key(-5, "z"), 90001));
  ASSERT_TRUE(Store(Key(2 * kKeys + 7, "z"), 90002));
  D4DiskFlush();
  std::vector<int32_t> expected{90001};
  for (int i = 0; i < kKeys; i++) {
    expected.push_back(2 * i + 1);
    if (i % 3 == 0) expected.push_back(2 * i + 2);
  }
  expected.push_back(90002);
  ASSERT_EQ(Count(), int32_t(expected.size()));
  for (size_t n = 0; n < expected.size(); n++) ASSERT_EQ(Logical(int32_t(n) + 1), expected[n]) << n;
  ExpectCheckerPasses();
}

// Raw keys for trees built directly: byte order, shorter first.
int CompareKeys(const std::vector<uint8_t>& key, const uint8_t* atomKey, int atomLength) {
  int n = std::min(int(key.size()), atomLength);
  int c = std::memcmp(key.data(), atomKey, size_t(n));
  return c != 0 ? c : int(key.size()) - atomLength;
}
int RawKeyCompare(const void* ctx, const uint8_t* atom, bool, bool*) {
  return CompareKeys(*static_cast<const std::vector<uint8_t>*>(ctx), D4AtomPayload(atom), D4AtomKeyLength(atom));
}

// Every node of a tree, root first and depth first, with child pointers
// left out (the two trees lie on different sectors).
void CollectNodes(DiskPtr dp, int levels, std::vector<std::vector<int64_t>>& out, DataBaseVersionType* v) {
  D4Node node;
  ASSERT_TRUE(D4ReadNode(dp, levels == 1, node, v));
  std::vector<int64_t> row{node.total};
  for (const D4Atom& a : node.atoms) {
    row.insert(row.end(), {a.count, a.recid, a.keyLength});
    row.insert(row.end(), a.payload.begin(), a.payload.end());
  }
  // The header's spare bytes and what follows the last atom are zeros,
  // as in a node built in cleared bytes, however the node was written.
  uint8_t raw[kIndexNodeBytes];
  ASSERT_NE(D4DiskRead(raw, dp, kIndexNodeBytes, v, true), nullptr);
  const int end = node.bytes();
  row.push_back(D4Get16(raw + 2));
  row.push_back(std::count(raw + end, raw + kIndexNodeBytes, 0) == kIndexNodeBytes - end);
  out.push_back(row);
  if (levels > 1)
    for (const D4Atom& a : node.atoms) CollectNodes(DiskPtr(a.child), levels - 1, out, v);
}

// A change made at a cursor (on the node bytes it read, or through the
// general path when a node splits, empties or gets a new first atom) gives
// the tree the general path gives, node for node; duplicates, missing keys
// and wrong record ids are refused alike.
TEST_F(IndexTest, ChangesAtACursorMatchTheGeneralPath) {
  D4DiskHold();
  D4Tree general{1, D4NewEmptyNode(V())}, atCursor{1, D4NewEmptyNode(V())};
  std::mt19937 rng(23);
  std::vector<std::pair<std::vector<uint8_t>, int32_t>> present;
  auto check = [&](int op) {
    ASSERT_EQ(general.levels, atCursor.levels) << op;
    std::vector<std::vector<int64_t>> a, b;
    CollectNodes(general.root, general.levels, a, V());
    CollectNodes(atCursor.root, atCursor.levels, b, V());
    ASSERT_EQ(a, b) << op;
  };
  // One cursor makes the changes at its place, as an index's writes do:
  // after a change it keeps the path, and its next seek (with itself as
  // the known path, or alone) takes the inner nodes it holds. Every
  // seventh change goes the general way on that tree (another writer):
  // the nodes it rewrote must then be read anew.
  D4Cursor kept;
  int changes = 0;
  auto change = [&](const std::vector<uint8_t>& key, bool insert, int32_t recid) {
    D4AtomCompare cmp = [&](const D4Atom& a, bool, bool*) {
      return CompareKeys(key, a.payload.data(), a.keyLength);
    };
    D4Atom atom;
    atom.recid = recid;
    atom.keyLength = uint16_t(key.size());
    atom.payload = key;
    D4TreeResult r1 = insert ? D4TreeInsert(general, cmp, atom, V()) : D4TreeDelete(general, cmp, recid, V());
    D4TreeResult r2;
    if (++changes % 7 == 0) {
      r2 = insert ? D4TreeInsert(atCursor, cmp, atom, V()) : D4TreeDelete(atCursor, cmp, recid, V());
    } else {
      int compare = -1;
      EXPECT_TRUE(D4CursorSeek(kept, atCursor, RawKeyCompare, &key, 1, &compare, V(), changes % 2 ? &kept : nullptr));
      r2 = insert ? D4TreeInsertAt(atCursor, kept, compare, atom, V())
                  : D4TreeDeleteAt(atCursor, kept, compare, recid, V());
    }
    EXPECT_EQ(r1, r2);
    return r1;
  };
  const int kOps = 5000;
  int maxLevels = 0;
  for (int op = 0; op < kOps; op++) {
    int what = int(rng() % 10);
    if (op < kOps / 2 ? what < 8 : what < 2) {
      // Keys from 1 to 40 bytes; small first bytes also land before
      // every key of the leftmost leaf.
      std::vector<uint8_t> key(1 + rng() % 40);
      for (uint8_t& b : key) b = uint8_t(rng() % 6);
      bool exists = std::any_of(present.begin(), present.end(), [&](auto& e) { return e.first == key; });
      D4TreeResult r = change(key, true, op + 1);
      ASSERT_EQ(r, exists ? D4TreeResult::kDuplicate : D4TreeResult::kOk) << op;
      if (!exists) present.emplace_back(key, op + 1);
    } else if (what == 9 && !present.empty()) {
      auto& e = present[rng() % present.size()];
      ASSERT_EQ(change(e.first, false, e.second + 100000), D4TreeResult::kWrongRecord) << op;
      std::vector<uint8_t> missing(41, 7);
      ASSERT_EQ(change(missing, false, 1), D4TreeResult::kNotFound) << op;
    } else if (!present.empty()) {
      size_t at = rng() % present.size();
      ASSERT_EQ(change(present[at].first, false, present[at].second), D4TreeResult::kOk) << op;
      present.erase(present.begin() + long(at));
    }
    if (op % 250 == 0) check(op);
    if (HasFailure()) return;
    maxLevels = std::max(maxLevels, int(general.levels));
  }
  EXPECT_GE(maxLevels, 3);
  // Down to nothing: emptied nodes go and the root comes down.
  while (!present.empty()) {
    ASSERT_EQ(change(present.back().first, false, present.back().second), D4TreeResult::kOk);
    present.pop_back();
    if (present.size() % 100 == 0) check(int(present.size()));
  }
  EXPECT_EQ(general.levels, 1);
  check(-1);
  D4DiskFlush();
}

// Keys appended in ascending order at a cursor, each seek taking the path
// the last change left (the right-most leaf, taken anew after each
// append), give the tree the general path gives, node for node, with a
// key between them now and then; the index passes the checker.
TEST_F(IndexTest, AscendingAppendsAtACursorMatchTheGeneralPath) {
  D4DiskHold();
  D4Tree general{1, D4NewEmptyNode(V())}, atCursor{1, D4NewEmptyNode(V())};
  D4Cursor kept;
  for (int i = 0; i < 4000; i++) {
    const int k = i % 50 == 49 ? 2 * (i - 25) + 1 : 2 * i;
    const std::vector<uint8_t> key{uint8_t(k >> 8), uint8_t(k), uint8_t(1 + i % 3)};
    D4AtomCompare cmp = [&](const D4Atom& a, bool, bool*) { return CompareKeys(key, a.payload.data(), a.keyLength); };
    D4Atom atom;
    atom.recid = i + 1;
    atom.keyLength = uint16_t(key.size());
    atom.payload = key;
    ASSERT_EQ(D4TreeInsert(general, cmp, atom, V()), D4TreeResult::kOk) << i;
    int compare = 0;
    ASSERT_TRUE(D4CursorSeek(kept, atCursor, RawKeyCompare, &key, 1, &compare, V(), &kept)) << i;
    ASSERT_EQ(D4TreeInsertAt(atCursor, kept, compare, atom, V()), D4TreeResult::kOk) << i;
    if (i % 500 == 0 || i == 3999) {
      std::vector<std::vector<int64_t>> a, b;
      CollectNodes(general.root, general.levels, a, V());
      CollectNodes(atCursor.root, atCursor.levels, b, V());
      ASSERT_EQ(a, b) << i;
    }
  }
  EXPECT_GE(atCursor.levels, 3);
  D4DiskFlush();
}

// Long keys leave two to four atoms a node, so that a leaf's split often
// finds its parent full, and the parent's its own, up to below the root.
// Made at a cursor, such a change gives the tree the general path gives,
// node for node, after every insert; an index grown that way (keys of
// about 60 bytes in random order) reads back in key order after a reopen
// and passes the checker.
TEST_F(IndexTest, SplitsUpThroughFullParentsMatchTheGeneralPath) {
  D4DiskHold();
  D4Tree general{1, D4NewEmptyNode(V())}, atCursor{1, D4NewEmptyNode(V())};
  std::mt19937 rng(7);
  D4Cursor kept;
  for (int i = 0; i < 400; i++) {
    std::vector<uint8_t> key(100 + rng() % (kIndexMaxKey - 99));
    for (uint8_t& b : key) b = uint8_t(rng() % 4);
    D4AtomCompare cmp = [&](const D4Atom& a, bool, bool*) { return CompareKeys(key, a.payload.data(), a.keyLength); };
    D4Atom atom;
    atom.recid = i + 1;
    atom.keyLength = uint16_t(key.size());
    atom.payload = key;
    const D4TreeResult r1 = D4TreeInsert(general, cmp, atom, V());
    int compare = -1;
    ASSERT_TRUE(D4CursorSeek(kept, atCursor, RawKeyCompare, &key, 1, &compare, V(), i % 2 ? &kept : nullptr));
    ASSERT_EQ(D4TreeInsertAt(atCursor, kept, compare, atom, V()), r1) << i;
    ASSERT_EQ(general.levels, atCursor.levels) << i;
    std::vector<std::vector<int64_t>> a, b;
    CollectNodes(general.root, general.levels, a, V());
    CollectNodes(atCursor.root, atCursor.levels, b, V());
    ASSERT_EQ(a, b) << i;
  }
  EXPECT_GE(atCursor.levels, 6);
  D4DiskFlush();
}

TEST_F(IndexTest, AnIndexGrownThroughFullParentsReadsBackInOrderAfterAReopen) {
  std::mt19937 rng(7);
  std::vector<std::pair<std::vector<uint8_t>, int32_t>> model;
  D4DiskHold();
  for (int i = 0; i < 1500; i++) {
    std::string t(40 + rng() % 20, 'a');
    for (char& c : t) c = char('a' + rng() % 3);
    const std::vector<uint8_t> key = Key(int32_t(rng() % 4), t);
    if (std::any_of(model.begin(), model.end(), [&](auto& e) { return e.first == key; })) continue;
    ASSERT_TRUE(Store(key, i + 1)) << i;
    model.emplace_back(key, i + 1);
  }
  D4DiskFlush();
  ASSERT_GE(Levels(), 4);
  ASSERT_NO_FATAL_FAILURE(Reopen());
  std::sort(model.begin(), model.end(), [](auto& x, auto& y) { return Body(x.first, 2) < Body(y.first, 2); });
  ASSERT_EQ(Count(), int32_t(model.size()));
  for (size_t n = 0; n < model.size(); n++) ASSERT_EQ(Logical(int32_t(n) + 1), model[n].second) << n;
  ExpectCheckerPasses();
}

// A cursor's seek, from the root or along a known path, stands where the
// tree's own descent (atom by atom along each node) stands, with the same
// last comparison, in both directions:
// for keys present, missing, before the first and after the last, and for
// a prefix probe whose equal run crosses nodes (inner nodes answer -dir on
// equal, as partial keys do). Comparisons give differences of any size,
// not only -1, 0 and 1.
TEST_F(IndexTest, CursorSeeksStandWhereTheTreeDescentStands) {
  D4DiskHold();
  D4Tree tree{1, D4NewEmptyNode(V())};
  std::mt19937 rng(31);
  std::vector<std::vector<uint8_t>> present;
  for (int i = 0; i < 3000; i++) {
    std::vector<uint8_t> key(2 + rng() % 12);
    for (uint8_t& b : key) b = uint8_t(10 + rng() % 40);
    D4Atom atom;
    atom.recid = i + 1;
    atom.keyLength = uint16_t(key.size());
    atom.payload = key;
    D4AtomCompare cmp = [&](const D4Atom& a, bool, bool*) { return CompareKeys(key, a.payload.data(), a.keyLength); };
    if (D4TreeInsert(tree, cmp, atom, V()) == D4TreeResult::kOk) present.push_back(key);
  }
  ASSERT_GE(tree.levels, 3);
  // The probe: a whole key, or (prefix) its bytes as the start of a key.
  struct Probe {
    std::vector<uint8_t> key;
    bool prefix;
    int dir;
    std::vector<uint8_t> from = {};  // a prefix's whole key
  };
  auto compare = [](const Probe& p, const uint8_t* atomKey, int atomLength, bool leaf) {
    if (!p.prefix) return CompareKeys(p.key, atomKey, atomLength);
    const int n = std::min(int(p.key.size()), atomLength);
    for (int i = 0; i < n; i++)
      if (p.key[size_t(i)] != atomKey[i]) return (int(p.key[size_t(i)]) - int(atomKey[i])) * 3;
    if (atomLength < int(p.key.size())) return 5;
    return leaf ? 0 : -p.dir;
  };
  D4RawCompare raw = [](const void* ctx, const uint8_t* atom, bool leaf, bool*) {
    const auto* p = static_cast<const std::pair<const Probe*, decltype(compare)*>*>(ctx);
    return (*p->second)(*p->first, D4AtomPayload(atom), D4AtomKeyLength(atom), leaf);
  };
  // The last key of each leaf, from a walk along the tree.
  std::vector<std::vector<uint8_t>> leafEnds, nextFirsts;
  {
    D4Cursor walk;
    ASSERT_TRUE(D4CursorSeekLogical(walk, tree, 1, V(), false));
    for (;;) {
      const DiskPtr leaf = walk.path.back().dp;
      const uint8_t* atom = D4CursorAtom(walk);
      std::vector<uint8_t> key(D4AtomPayload(atom), D4AtomPayload(atom) + D4AtomKeyLength(atom));
      const D4Step step = D4CursorStep(walk, 1, V(), false);
      if (step != D4Step::kMoved || walk.path.back().dp != leaf) {
        leafEnds.push_back(key);
        if (step == D4Step::kMoved) {
          const uint8_t* first = D4CursorAtom(walk);
          nextFirsts.emplace_back(D4AtomPayload(first), D4AtomPayload(first) + D4AtomKeyLength(first));
        }
      }
      if (step != D4Step::kMoved) break;
    }
  }
  ASSERT_GT(leafEnds.size(), size_t(20));
  std::vector<Probe> probes;
  for (int dir : {1, -1}) {
    for (int i = 0; i < 300; i++) probes.push_back({present[rng() % present.size()], false, dir});
    for (int i = 0; i < 300; i++) {
      std::vector<uint8_t> key(1 + rng() % 12);
      for (uint8_t& b : key) b = uint8_t(10 + rng() % 40);
      probes.push_back({key, false, dir});
    }
    for (int i = 0; i < 200; i++) {
      const std::vector<uint8_t>& k = present[rng() % present.size()];
      probes.push_back({std::vector<uint8_t>(k.begin(), k.begin() + 1 + long(rng() % 2)), true, dir, k});
    }
    probes.push_back({{1}, false, dir});
    // Along the right edge, each from the one before: the last key, then
    // keys after it (a longer one sorting just after, then far after).
    const std::vector<uint8_t> last = *std::max_element(present.begin(), present.end(), [](auto& a, auto& b) {
      return CompareKeys(a, b.data(), int(b.size())) < 0;
    });
    std::vector<uint8_t> longer = last;
    longer.push_back(10);
    probes.push_back({last, false, dir});
    probes.push_back({longer, false, dir});
    probes.push_back({last, false, dir});
    probes.push_back({{200, 200}, false, dir});
    probes.push_back({{200, 201}, false, dir});
    // Past the last key of a leaf, each from that key's own path: just
    // after it (before the next leaf's first key), the next leaf's first
    // key, then its prefix (whose equal run may go on into the next leaf).
    for (size_t i = 0; i < leafEnds.size(); i += 7) {
      std::vector<uint8_t> after = leafEnds[i];
      after.push_back(9);
      probes.push_back({leafEnds[i], false, dir});
      probes.push_back({after, false, dir});
      if (i < nextFirsts.size()) {
        probes.push_back({leafEnds[i], false, dir});
        probes.push_back({nextFirsts[i], false, dir});
      }
      probes.push_back({leafEnds[i], false, dir});
      probes.push_back({std::vector<uint8_t>(leafEnds[i].begin(), leafEnds[i].begin() + 1), true, dir, leafEnds[i]});
    }
    probes.push_back({{1}, true, dir});
    probes.push_back({{200}, true, dir});
  }
  // Each probe is sought from the root, then with a known path: the
  // previous probe's (mostly another leaf), its own found from the root
  // (the leaf that holds it, taken whole when the key lies strictly
  // inside), its own in the cursor itself, and for a prefix the path to
  // the whole key it came from (a leaf whose first atom may start the
  // prefix's run, which the descent enters before it).
  D4Cursor previous;
  for (const Probe& p : probes) {
    const D4AtomCompare cmp = [&](const D4Atom& a, bool leaf, bool*) {
      return compare(p, a.payload.data(), a.keyLength, leaf);
    };
    const D4Found want = D4TreeFind(tree, cmp, p.dir, V());
    ASSERT_TRUE(want.ok);
    const auto ctx = std::make_pair(&p, &compare);
    const std::string what = std::string(p.prefix ? "prefix " : "key ") + std::to_string(p.key.size()) + " dir " +
                             std::to_string(p.dir) + " first " + std::to_string(p.key[0]);
    auto standsAsWanted = [&](const D4Cursor& c, int got, const char* how) {
      EXPECT_EQ(c.path.back().dp, want.leafDp) << what << how;
      EXPECT_EQ(c.path.back().pos, want.position) << what << how;
      // Only the comparison's sign and zero mean anything: memcmp's
      // magnitude for the same bytes varies with where they lie (near a
      // page end, glibc compares wider words).
      EXPECT_EQ((got > 0) - (got < 0), (want.compare > 0) - (want.compare < 0)) << what << how;
      EXPECT_EQ(c.state, want.position >= 0 ? D4Cursor::kOn : D4Cursor::kBetween) << what << how;
      if (want.position >= 0) {
        EXPECT_EQ(D4CursorLogical(c), want.logical) << what << how;
      }
    };
    D4Cursor c;
    int got = 7;
    ASSERT_TRUE(D4CursorSeek(c, tree, raw, &ctx, p.dir, &got, V()));
    standsAsWanted(c, got, "");
    D4Cursor fromPrevious, fromOwn;
    ASSERT_TRUE(D4CursorSeek(fromPrevious, tree, raw, &ctx, p.dir, &got, V(), &previous));
    standsAsWanted(fromPrevious, got, " (previous path)");
    ASSERT_TRUE(D4CursorSeek(fromOwn, tree, raw, &ctx, p.dir, &got, V(), &c));
    standsAsWanted(fromOwn, got, " (its own path)");
    ASSERT_TRUE(D4CursorSeek(c, tree, raw, &ctx, p.dir, &got, V(), &c));
    standsAsWanted(c, got, " (in the cursor itself)");
    if (!p.from.empty()) {
      const Probe whole{p.from, false, p.dir};
      const auto wholeCtx = std::make_pair(&whole, &compare);
      D4Cursor atWhole, fromWhole;
      ASSERT_TRUE(D4CursorSeek(atWhole, tree, raw, &wholeCtx, p.dir, &got, V()));
      ASSERT_TRUE(D4CursorSeek(fromWhole, tree, raw, &ctx, p.dir, &got, V(), &atWhole));
      standsAsWanted(fromWhole, got, " (its whole key's path)");
    }
    if (HasFailure()) return;
    previous = c;
  }
  D4DiskFlush();
}

// A cursor sought again over its own path takes its nodes from its
// copies, without a read through the cache; those uses still count for
// the cache, so the root and inner nodes only such seeks reach stay cached
// while reads of many other sectors churn a cache far smaller than the
// tree, under both policies (seen unused, they were evicted and read
// again).
TEST_F(IndexTest, NodesUsedOnlyThroughACursorsCopiesStayCached) {
  for (int policy : {kCacheLRU, kCacheClock}) {
    ASSERT_NO_FATAL_FAILURE(CreateWithCache(32 * kCacheSlotBytes, policy));
    D4DiskHold();
    D4Tree tree{1, D4NewEmptyNode(V())};
    auto keyOf = [](int i) {
      return std::vector<uint8_t>{uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
    };
    for (int i = 0; i < 4000; i++) {
      D4Atom atom;
      atom.recid = i + 1;
      atom.payload = keyOf(i);
      atom.keyLength = uint16_t(atom.payload.size());
      const std::vector<uint8_t>& key = atom.payload;
      D4AtomCompare cmp = [&](const D4Atom& a, bool, bool*) { return CompareKeys(key, a.payload.data(), a.keyLength); };
      ASSERT_EQ(D4TreeInsert(tree, cmp, atom, V()), D4TreeResult::kOk);
    }
    D4DiskFlush();
    ASSERT_GE(tree.levels, 3);
    std::vector<DiskPtr> leaves;
    D4Cursor walk;
    ASSERT_TRUE(D4CursorSeekLogical(walk, tree, 1, V(), false));
    do {
      if (leaves.empty() || leaves.back() != walk.path.back().dp) leaves.push_back(walk.path.back().dp);
    } while (D4CursorStep(walk, 1, V(), false) == D4Step::kMoved);
    ASSERT_GT(leaves.size(), size_t(3 * V()->cache->slotCount));
    const std::vector<uint8_t> key = keyOf(2000);
    // The clock gives a sector one pass: a read while every cached sector
    // is referenced (as after the walk) may take any of them, so the
    // cursor's first seek, from the root, comes after one such read.
    // From then on it seeks again after every read.
    D4Cursor c;
    int got = 7;
    for (size_t i = 0; i < leaves.size(); i++) {
      ASSERT_NE(D4SectorSlot(leaves[i], V()), nullptr);
      ASSERT_TRUE(D4CursorSeek(c, tree, RawKeyCompare, &key, 1, &got, V(), i ? &c : nullptr));
    }
    // No sector changed: every seek took the cursor's copies.
    EXPECT_EQ(c.changes, D4SectorChangeCount()) << policy;
    for (size_t lvl = 0; lvl + 1 < c.path.size(); lvl++)
      EXPECT_NE(D4CacheLookup(V()->cache, c.path[lvl].dp), nullptr) << policy << " level " << lvl;
    D4AssertCacheState(V()->cache);
  }
}

// A deletion that gives a leaf a longer first key lengthens that leaf's
// atom in its parent; a parent it overfills splits near half its atoms,
// the lengthened atom staying on its side, and every entry stays found.
TEST_F(IndexTest, ADeletionThatLengthensAParentAtomSplitsTheParentNearHalf) {
  D4DiskHold();
  D4Tree tree{1, D4NewEmptyNode(V())};
  auto atomOf = [](const std::vector<uint8_t>& key, int32_t recid) {
    D4Atom a;
    a.recid = recid;
    a.keyLength = uint16_t(key.size());
    a.payload = key;
    return a;
  };
  auto cmpOf = [](const std::vector<uint8_t>& key) {
    return D4AtomCompare([key](const D4Atom& a, bool, bool*) { return CompareKeys(key, a.payload.data(), a.keyLength); });
  };
  auto FoundRecid = [&](const D4Tree& t, const D4AtomCompare& cmp) {
    D4Found f = D4TreeFind(t, cmp, 1, V());
    if (!f.ok || f.position < 0 || f.compare != 0) return int32_t(-1);
    return f.leaf.atoms[size_t(f.position)].recid;
  };
  std::vector<std::vector<uint8_t>> keys;
  // Short keys in ascending order: full leaves under a root of short atoms.
  for (int i = 0; i < 27 * 20; i++) {
    keys.push_back({uint8_t(i >> 6), uint8_t((i & 63) * 4)});
    ASSERT_EQ(D4TreeInsert(tree, cmpOf(keys.back()), atomOf(keys.back(), i + 1), V()), D4TreeResult::kOk) << i;
  }
  ASSERT_EQ(tree.levels, 2);
  // A long key right after the first key of the fourth leaf.
  D4Node root;
  ASSERT_TRUE(D4ReadNode(tree.root, false, root, V()));
  const int p = 3;
  const std::vector<uint8_t> first(root.atoms[p].payload.begin(), root.atoms[p].payload.begin() + root.atoms[p].keyLength);
  std::vector<uint8_t> longKey = first;
  longKey.resize(kIndexMaxKey, 0xEE);
  ASSERT_EQ(D4TreeInsert(tree, cmpOf(longKey), atomOf(longKey, 9000), V()), D4TreeResult::kOk);
  ASSERT_TRUE(D4ReadNode(tree.root, false, root, V()));
  ASSERT_EQ(tree.levels, 2);
  const int n = int(root.atoms.size());
  // The lengthened atom cannot fit the root: the walk up must split it.
  ASSERT_GT(root.bytes() - root.atoms[p].size() + 16 + kIndexMaxKey, 496);

  // Deleting the leaf's first key makes the long key its first.
  int32_t firstRecid = -1;
  for (size_t i = 0; i < keys.size(); i++)
    if (keys[i] == first) firstRecid = int32_t(i) + 1;
  ASSERT_EQ(D4TreeDelete(tree, cmpOf(first), firstRecid, V()), D4TreeResult::kOk);
  ASSERT_EQ(tree.levels, 3);
  ASSERT_TRUE(D4ReadNode(tree.root, false, root, V()));
  ASSERT_EQ(root.atoms.size(), 2u);
  D4Node left, right;
  ASSERT_TRUE(D4ReadNode(DiskPtr(root.atoms[0].child), false, left, V()));
  ASSERT_TRUE(D4ReadNode(DiskPtr(root.atoms[1].child), false, right, V()));
  // The split point is half the parent's atoms (less the one taken out);
  // the long atom stayed left, at its place.
  const int m = n - 1;
  EXPECT_EQ(int(left.atoms.size()), m / 2 + 1);
  EXPECT_EQ(int(right.atoms.size()), m - m / 2);
  EXPECT_EQ(left.atoms[p].keyLength, kIndexMaxKey);
  EXPECT_LE(left.bytes(), 496);
  EXPECT_LE(right.bytes(), 496);
  EXPECT_EQ(root.atoms[0].count + root.atoms[1].count, int32_t(keys.size()));

  // Every entry is still found, the long one too.
  for (size_t i = 0; i < keys.size(); i++) {
    if (keys[i] == first) continue;
    EXPECT_EQ(FoundRecid(tree, cmpOf(keys[i])), int32_t(i) + 1) << i;
  }
  EXPECT_EQ(FoundRecid(tree, cmpOf(longKey)), 9000);
  D4DiskFlush();
}

TEST_F(IndexTest, DamagedNodesAndHeadsAreRefusedWithoutCrashing) {
  for (int i = 0; i < 400; i++) ASSERT_TRUE(Store(Key(i, "k"), i + 1));
  ASSERT_GE(Levels(), 2);
  int slot;
  ASSERT_TRUE(FindIndexHeadUC(name, kd, false, false, 1, &slot, V()));
  DiskPtr root = V()->keyMasterArr[slot].root;
  uint8_t node[kIndexNodeBytes];
  ASSERT_NE(D4DiskRead(node, root, kIndexNodeBytes, V(), true), nullptr);
  D4E().rawExportDone = 1;
  struct Wreck {
    const char* what;
    int offset;
    uint32_t value;
    int width;
  } wrecks[] = {
      {"negative atom count", 0, 0xFFFF, 2},
      {"atom count past the node", 0, 200, 2},
      {"payload past the node", 8 + 12, 0x7000, 2},
      {"key longer than its payload", 8 + 14, 0x0FFF, 2},
      {"total differing from the counts", 4, 12345, 4},
  };
  LogCapture log;
  // The wreck replaces the sector, or changes it in place in its cache slot
  // after a descent has taken the sound node there: either way the node is
  // checked again.
  for (bool inPlace : {false, true})
  for (const Wreck& w : wrecks) {
    SCOPED_TRACE(w.what);
    SCOPED_TRACE(inPlace ? "changed in place" : "sector replaced");
    uint8_t bad[kIndexNodeBytes];
    std::memcpy(bad, node, sizeof bad);
    if (w.width == 2) D4Put16(bad + w.offset, uint16_t(w.value));
    else D4Put32(bad + w.offset, w.value);
    D4DiskHold();
    if (inPlace) {
      ASSERT_TRUE(D4DiskWrite(node, root, kIndexNodeBytes, V()));
      ASSERT_EQ(Search(Key(7, "k"), 0, kIxMatchEqual, 1).first, 8);
      ASSERT_EQ(D4DiskRewrite(bad, root, kIndexNodeBytes, false, V()), root);
    } else {
      ASSERT_TRUE(D4DiskWrite(bad, root, kIndexNodeBytes, V()));
    }
    D4DiskFlush();
    D4E().damageCount = 0;
    int32_t recid = -7, logical;
    std::vector<uint8_t> k = Key(5, "k");
    EXPECT_FALSE(D4IndexSearch(reg, name, kd, k.data(), 0, 1, 1, &recid, &logical, nullptr, int(k.size()), 1, V()));
    EXPECT_EQ(recid, -1);
    EXPECT_FALSE(Store(Key(1000, "k"), 9999));
    EXPECT_FALSE(Delete(k, 6));
    EXPECT_GT(D4E().damageCount, 0);
    D4E().damaged = false;
  }
  D4DiskHold();
  ASSERT_TRUE(D4DiskWrite(node, root, kIndexNodeBytes, V()));
  D4DiskFlush();
  EXPECT_EQ(Search(Key(5, "k"), 0, kIxMatchEqual, 1).first, 6);

  // A head claiming 60 levels is refused when it is read.
  int32_t segment = V()->keyMasterArr[slot].segment;
  uint8_t head[kIndexHeadBytes] = {};
  D4Put32(head, 60);
  D4Put32(head + 4, root);
  D4DiskHold();
  ASSERT_TRUE(D4SegmentUpdate(segment, head, kIndexHeadBytes, kSegInternal, nullptr, 0, 1, V()));
  D4DiskFlush();
  VoidKeyMaster(V());
  D4E().damageCount = 0;
  EXPECT_EQ(Search(Key(5, "k"), 0, kIxMatchEqual, 1).first, -1);
  EXPECT_GT(D4E().damageCount, 0);
  D4E().damageCount = 0;
}

TEST_F(IndexTest, TheCheckerFindsSeededIndexCorruption) {
  for (int i = 0; i < 400; i++) ASSERT_TRUE(Store(Key(i, "k"), i + 1));
  ExpectCheckerPasses();
  int slot;
  ASSERT_TRUE(FindIndexHeadUC(name, kd, false, false, 1, &slot, V()));
  D4Tree tree{V()->keyMasterArr[slot].levels, V()->keyMasterArr[slot].root};
  D4Found f = D4TreeLogical(tree, 200, V(), false);
  ASSERT_TRUE(f.ok);
  uint8_t leaf[kIndexNodeBytes], root[kIndexNodeBytes];
  ASSERT_NE(D4DiskRead(leaf, f.leafDp, kIndexNodeBytes, V(), true), nullptr);
  ASSERT_NE(D4DiskRead(root, tree.root, kIndexNodeBytes, V(), true), nullptr);
  auto seed = [&](DiskPtr dp, const uint8_t* bytes, const char* error) {
    D4DiskHold();
    ASSERT_TRUE(D4DiskWrite(bytes, dp, kIndexNodeBytes, V()));
    D4DiskFlush();
    if (!*error) return;
    D4CheckResult r = D4CheckDatabaseForm(path.c_str());
    EXPECT_FALSE(r.ok()) << error;
    bool named = false;
    for (const std::string& e : r.errors) named = named || e.find(error) != std::string::npos;
    EXPECT_TRUE(named) << error << ": " << (r.errors.empty() ? "" : r.errors.front());
  };
  // The last atom of a leaf gets the smallest key.
  uint8_t bad[kIndexNodeBytes];
  std::memcpy(bad, leaf, sizeof bad);
  D4Node node;
  const char* why;
  ASSERT_TRUE(D4ParseNode(leaf, true, node, &why));
  node.atoms.back().payload[2] = 0;
  D4WriteNode(node, bad);
  seed(f.leafDp, bad, "do not ascend");
  seed(f.leafDp, leaf, "");
  // An inner atom whose count is not its child's total.
  ASSERT_TRUE(D4ParseNode(root, false, node, &why));
  node.atoms[0].count++;
  node.recount();
  D4WriteNode(node, bad);
  seed(tree.root, bad, "count differs");
}

TEST_F(IndexTest, HeadsAreCachedNamedAndWrittenBackWhenTheirSlotIsReused) {
  ASSERT_TRUE(Store(Key(1, "a"), 1));
  // A missing name is remembered as missing.
  unsigned char other[kMaxFullKeyName + 1];
  ASSERT_TRUE(GetFullCKey(reg, "OTHER", other, 1));
  int slot;
  EXPECT_FALSE(FindIndexHeadUC(other, kd, false, false, 1, &slot, V()));
  EXPECT_EQ(V()->keyMasterArr[slot].segment, -2);
  // 600 indexes: slots are reused; changed heads reach their segments.
  for (int i = 0; i < 600; i++) {
    unsigned char n[kMaxFullKeyName + 1];
    ASSERT_TRUE(GetFullCKey(reg, (NumberedText("K", i)).c_str(), n, 1));
    std::vector<uint8_t> k = Key(i, "x");
    ASSERT_TRUE(D4IndexStore(reg, n, kd, i + 1, k.data(), int(k.size()), 1, V()));
  }
  ASSERT_NO_FATAL_FAILURE(Reopen());
  for (int i = 0; i < 600; i += 37) {
    unsigned char n[kMaxFullKeyName + 1];
    ASSERT_TRUE(GetFullCKey(reg, ("K" + std::to_string(i)).c_str(), n, 1));
    EXPECT_EQ(D4IndexRecCnt(n, kd, 1, V()), 1);
  }
  // Names in order through the index of indexes.
  unsigned char first[256];
  ASSERT_TRUE(GetFullCKey(reg, "K0", first, 1));
  int32_t pos = -1;
  ASSERT_TRUE(ReadFirstIndex(first, &pos));
  unsigned char a[256], b[256];
  ASSERT_TRUE(ReadLogicalIndex(a, pos));
  ASSERT_TRUE(ReadLogicalIndex(b, pos + 1));
  EXPECT_LT(strpcomp(a, b), 0);
  EXPECT_FALSE(ReadLogicalIndex(a, 602));
  ExpectCheckerPasses();
}

TEST_F(IndexTest, IndexesChangedInUnsafeModeSurviveAClose) {
  D4SetRecovery(0);
  for (int i = 0; i < 300; i++) ASSERT_TRUE(Store(Key(i, "u"), i + 1));
  ASSERT_NO_FATAL_FAILURE(Reopen());
  D4SetRecovery(1);
  EXPECT_EQ(Count(), 300);
  EXPECT_EQ(Search(Key(299, "u"), 0, kIxMatchEqual, 1).first, 300);
  ExpectCheckerPasses();
}

TEST_F(IndexTest, EntriesWithoutStoredKeysAreComparedByTheirRecords) {
  // A simple register keeps its records in the entries: keys given as the
  // record image are rebuilt from the simple form when compared.
  TestReg simple(DeclareRegister("SmVc", {{"Code", M4Str, 20}, {"Nr", M4Long, 0}}, {{"Code"}}, true));
  KeyDesc* skd = FirstKey(simple);
  unsigned char sname[kMaxFullKeyName + 1];
  ASSERT_TRUE(GetFullKey(simple, skd->name, sname, 1));
  for (const char* code : {"m", "c", "x", "a"}) {
    TestImage img(simple);
    img.setText(0, code);
    img.setLong(1, code[0]);
    ASSERT_TRUE(D4IndexStore(simple, sname, skd, 0, img.bytes.data(), 0, 1, V(), img.bytes.data())) << code;
  }
  TestImage probe(simple);
  probe.setText(0, "x");
  TestImage found(simple);
  int32_t recid = -7, logical = 0;
  ASSERT_TRUE(D4IndexSearch(simple, sname, skd, probe.bytes.data(), 0, kIxMatchEqual, 1, &recid, &logical,
                            found.bytes.data(), 0, 1, V()));
  EXPECT_EQ(recid, 0);
  EXPECT_EQ(logical, 4);
  EXPECT_EQ(int32_t(D4Get32(found.at(1))), 'x');

  // An ordinary register whose record cannot be read behind such an entry:
  // damage, the operation fails, the process goes on.
  D4SetRecidReader(nullptr);
  TestImage img(reg);
  img.setLong(0, 1);
  img.setText(1, "k");
  ASSERT_TRUE(D4IndexStore(reg, name, kd, 5, img.bytes.data(), 0, 1, V()));
  D4E().damageCount = 0;
  img.setLong(0, 2);
  EXPECT_FALSE(D4IndexStore(reg, name, kd, 6, img.bytes.data(), 0, 1, V()));
  EXPECT_GT(D4E().damageCount, 0);
  D4E().damageCount = 0;
  EXPECT_EQ(Count(), 1);
}

TEST_F(IndexTest, KeyTextsAndDumps) {
  TestReg two(DeclareRegister("Reg", {{"I", M4Int, 0}, {"V", M4Val, 0}, {"L", M4Long, 0}}, {{"I", "V"}, {"L"}}));
  std::string text;
  KeyToString(NextKey(FirstKey(two)), Hex("04 80000001 000000").data(), text);
  EXPECT_EQ(text, "4 1");
  for (auto [image, want] : std::vector<std::pair<const char*, const char*>>{
           {"0000000000000000000000 1250000000", "12.5"},
           {"0000000000000000000000 0300000000", "3"},
           {"0000000000000000000000 025000000D", "-2.5"}}) {
    TestImage img(two);
    img.setInt(0, 7);
    img.setBytes(1, Hex(image));
    uint8_t key[64];
    int n = BuildKey(two, FirstKey(two), img.bytes.data(), key, nullptr, 90);
    ASSERT_GT(n, 0);
    std::string s;
    KeyToString(FirstKey(two), key, s);
    EXPECT_EQ(s, std::string("2,18 7|") + want);
  }
  LogCapture log;
  for (int i = 0; i < 100; i++) ASSERT_TRUE(Store(Key(i, "k"), i + 1));
  D4PrintIndex(reg, name, 1, kd);
  EXPECT_GE(log.count("node at: "), 3);
  EXPECT_EQ(log.count("record: "), 100);
  D4LogRecordAndKey(nullptr, nullptr);
  EXPECT_EQ(log.count("DB-LOG fide = NIL "), 1);
  D4LogBlock(nullptr);
  EXPECT_EQ(log.count("DB-LOG bln = NIL "), 1);
  // The key text appended keeps what the text held; KeyToString replaces it.
  std::string line = "key: ";
  AppendKeyToString(NextKey(FirstKey(two)), Hex("04 80000001 000000").data(), line);
  EXPECT_EQ(line, "key: 4 1");
  KeyToString(NextKey(FirstKey(two)), Hex("04 80000001 000000").data(), line);
  EXPECT_EQ(line, "4 1");
}

}  // namespace
