// Key-order loops through the index cursors against a sorted model: random
// stores, key changes, deletes (also of the record a loop stands on) and
// loop steps both ways, interleaved; the consistency checker now and then.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/m4alloc.h"
#include "d4recfixture.h"
#include "engine/d4btree.h"
#include "engine/d4cursor.h"
#include "engine/d4file.h"
#include "records/m4rebuild.h"

namespace {

// A code of at most 15 characters held in place: the model's entries are
// then plain bytes, which its vector moves as a block on each insert and
// erase (a string each would be moved one by one).
struct ShortCode {
  char text[16] = {};
  ShortCode() = default;
  ShortCode(const std::string& s) { std::snprintf(text, sizeof text, "%s", s.c_str()); }
  bool operator==(const ShortCode& o) const { return std::strcmp(text, o.text) == 0; }
  bool operator<(const ShortCode& o) const { return std::strcmp(text, o.text) < 0; }
};
std::ostream& operator<<(std::ostream& out, const ShortCode& c) { return out << c.text; }

// Qty, Code: the order of Key2.
struct ModelKey {
  int32_t first = 0;
  ShortCode second;
  bool operator==(const ModelKey& o) const { return first == o.first && second == o.second; }
  bool operator!=(const ModelKey& o) const { return !(*this == o); }
  bool operator<(const ModelKey& o) const { return first != o.first ? first < o.first : second < o.second; }
};
std::ostream& operator<<(std::ostream& out, const ModelKey& k) { return out << k.first << " " << k.second; }

// Key2's entries in order, key -> record id; ranks in constant time.
class SortedModel {
 public:
  struct Entry {
    ModelKey first;
    int32_t second;
  };
  using iterator = std::vector<Entry>::iterator;
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator lower_bound(const ModelKey& k) {
    return std::lower_bound(begin(), end(), k, [](const Entry& e, const ModelKey& x) { return e.first < x; });
  }
  iterator upper_bound(const ModelKey& k) {
    return std::upper_bound(begin(), end(), k, [](const ModelKey& x, const Entry& e) { return x < e.first; });
  }
  size_t count(const ModelKey& k) {
    auto at = lower_bound(k);
    return at != end() && at->first == k ? 1 : 0;
  }
  int32_t& operator[](const ModelKey& k) {
    auto at = lower_bound(k);
    if (at == end() || at->first != k) at = entries_.insert(at, Entry{k, -1});
    return at->second;
  }
  void erase(const ModelKey& k) {
    if (count(k)) entries_.erase(lower_bound(k));
  }

 private:
  std::vector<Entry> entries_;
};
static_assert(std::is_trivially_copyable_v<SortedModel::Entry>);

// A second thread with the database open that runs one piece of work at a
// time for the calling thread, which waits until the piece is done.
class OtherThread {
 public:
  OtherThread() : thread_([this] { Main(); }) {
    std::unique_lock<std::mutex> hold(lock_);
    turn_.wait(hold, [&] { return ready_; });
  }
  ~OtherThread() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    turn_.notify_all();
    thread_.join();
  }
  bool opened() const { return opened_; }
  void Run(const std::function<void()>& work) {
    std::unique_lock<std::mutex> hold(lock_);
    work_ = &work;
    turn_.notify_all();
    turn_.wait(hold, [&] { return work_ == nullptr; });
  }

 private:
  void Main() {
    init_thread_mm();
    opened_ = D4FileOpenInThread() == 0;
    D4Thread().dv = D4E().MasterDVp;
    D4Thread().cache = D4E().MasterDVp->cache;
    std::unique_lock<std::mutex> hold(lock_);
    ready_ = true;
    turn_.notify_all();
    for (;;) {
      turn_.wait(hold, [&] { return stop_ || work_; });
      if (work_) {
        (*work_)();
        work_ = nullptr;
        turn_.notify_all();
        continue;
      }
      break;
    }
    if (opened_) D4FileCloseInThread();
    D4Thread().dv = nullptr;
    D4Thread().cache = nullptr;
    hold.unlock();
    mm_shutdown_this_thread();
  }

  std::mutex lock_;
  std::condition_variable turn_;
  const std::function<void()>* work_ = nullptr;
  bool ready_ = false, stop_ = false, opened_ = false;
  std::thread thread_;  // last: starts once the fields above exist
};

class CursorModel : public RecordTest {
 protected:
  OtherThread* looper = nullptr;          // where loop steps run; null: here
  SortedModel model;                      // Key2's order
  std::map<int32_t, Item> items;          // record id -> item
  std::vector<int32_t> ids;               // the same ids, for picking one
  std::mt19937 rng{38};
  int serial = 0;
  std::string lastOp;

  int Random(int n) { return int(rng() % uint32_t(n)); }
  static ModelKey KeyOf(const Item& it) { return {it.qty, it.code}; }
  Item NewItem() {
    ++serial;
    char code[16];
    std::snprintf(code, sizeof code, "C%07d", serial);
    return Item{code, std::string("N") + code, Random(40), std::string(size_t(Random(60)), 'x')};
  }
  void Insert() {
    lastOp = "insert";
    Item it = NewItem();
    int32_t id = StoreItem(it);
    ASSERT_GE(id, 0);
    model[KeyOf(it)] = id;
    items[id] = it;
    ids.push_back(id);
  }
  int32_t AnyId() { return ids[size_t(Random(int(ids.size())))]; }
  // Moves a record in Key2's order: a new quantity, sometimes a new code.
  void ChangeKey(int32_t id) {
    lastOp = "change";
    Item it = items[id];
    model.erase(KeyOf(it));
    it.qty = Random(40);
    if (Random(3) == 0) {
      char code[16];
      std::snprintf(code, sizeof code, "C%07d", ++serial);
      it.code = code;
    }
    ASSERT_TRUE(UpdateItem(id, it));
    model[KeyOf(it)] = id;
    items[id] = it;
  }
  void Delete(int32_t id) {
    lastOp = "delete";
    ASSERT_TRUE(D4RecordIDDelete(reg, id, 1));
    model.erase(KeyOf(items[id]));
    items.erase(id);
    auto at = std::find(ids.begin(), ids.end(), id);
    *at = ids.back();
    ids.pop_back();
  }

  // One loop over Key2: where it stands (position 0: not started).
  struct Loop {
    int32_t position = 0;
    ModelKey last;
    int32_t id = -1;  // the record read last
    bool started = false;
  };
  // Loop steps pass the id of the record read last (else -1: the loop is
  // known by its position alone).
  bool passIds = false;

  // One step of the loop, checked against the model: the record after
  // (before) the one read last, at its exact logical number.
  void Step(Loop& loop, int dir) {
    TestImage img(reg);
    int32_t id = passIds && loop.started ? loop.id : -1;
    int32_t position = loop.started ? loop.position : 0;
    bool found;
    if (loop.started || dir > 0) {
      found = D4RecordLoopStep(reg, "Key2", dir, &position, img.bytes.data(), &id, 1, nullptr, false, nullptr);
    } else {
      // A loop backwards starts on the last entry.
      position = int32_t(model.size());
      found = D4RecordReadLogicalNr(reg, "Key2", position, img.bytes.data(), &id, 1, nullptr, false, false, nullptr);
    }
    SortedModel::iterator want;
    if (!loop.started) want = dir > 0 ? model.begin() : (model.empty() ? model.end() : std::prev(model.end()));
    else if (dir > 0) want = model.upper_bound(loop.last);
    else {
      want = model.lower_bound(loop.last);
      want = want == model.begin() ? model.end() : std::prev(want);
    }
    if (want == model.end()) {
      ASSERT_FALSE(found) << "a record past the end, id " << id;
      loop = Loop();
      return;
    }
    ASSERT_TRUE(found) << "loop ended early before " << want->first.first << " " << want->first.second;
    Item got = FromHost(img);
    ASSERT_EQ(KeyOf(got), want->first) << "dir " << dir << " from " << loop.last.first << " " << loop.last.second
                                       << " at " << loop.position << " now " << position << " last op " << lastOp;
    lastOp = "step";
    ASSERT_EQ(id, want->second);
    ASSERT_EQ(position, int32_t(std::distance(model.begin(), want)) + 1);
    loop.position = position;
    loop.last = want->first;
    loop.id = want->second;
    loop.started = true;
  }

  // A loop started by a key search: the first record at or after a key.
  void Seek(Loop& loop) {
    TestImage img(reg);
    Item probe{"C" + std::to_string(Random(10)), "", Random(40), ""};
    Fill(img, probe);
    int32_t id = -1, position = 0;
    bool found = D4RecordReadFirst(reg, "Key2", img.bytes.data(), 0, kIxMatchFirst, 1, &id, &position, nullptr, 1);
    auto want = model.lower_bound(KeyOf(probe));
    if (want == model.end()) {
      ASSERT_FALSE(found);
      loop = Loop();
      return;
    }
    ASSERT_TRUE(found);
    lastOp = "seek";
    ASSERT_EQ(KeyOf(FromHost(img)), want->first);
    ASSERT_EQ(position, int32_t(std::distance(model.begin(), want)) + 1);
    loop.position = position;
    loop.last = want->first;
    loop.id = want->second;
    loop.started = true;
  }

  // One random operation; the loop's own record is deleted or moved now
  // and then.
  void Operate(Loop& loop, int& dir) {
    int op = Random(100);
    if (op < 25 || items.size() < 50) return Insert();
    if (items.size() > 2000) return Delete(AnyId());
    if (op < 35) return ChangeKey(AnyId());
    if (op < 45) return Delete(AnyId());
    if (op < 48 && loop.started && model.count(loop.last)) {
      int32_t own = model[loop.last];
      return Random(2) ? Delete(own) : ChangeKey(own);
    }
    if (op < 50) return OnLooper([&] { Seek(loop); });
    if (Random(8) == 0) dir = -dir;
    OnLooper([&] { Step(loop, dir); });
  }
  void OnLooper(const std::function<void()>& work) {
    if (looper) looper->Run(work);
    else work();
  }

  // 200,000 random operations; the checker after every 1,000. The
  // sanitizer build, about ten times slower here, runs 60,000: three runs
  // of 200,000 took six of the ten minutes a test may take, and a loaded
  // machine made that more than ten.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr int kOperations = 60'000;
#else
  static constexpr int kOperations = 200'000;
#endif
  void RunModel() {
    Loop loop;
    int dir = 1;
    // Operations go in holds of 1,000 (one commit each, just before each
    // check), so that the test does not wait on 200,000 device flushes.
    for (int i = 1; i <= kOperations; i++) {
      if (i % 1000 == 1) D4DiskHold();
      Operate(loop, dir);
      if (i % 1000 == 0) D4DiskFlush();
      if (HasFatalFailure()) return;
      if (i % 1000 == 0) {
        ASSERT_TRUE(Check().ok()) << "after operation " << i;
      }
      if (i % 50'000 == 0) RebuildAllIndicesInCompany(reg, 1, "Key2");
    }
    EXPECT_EQ(Count("Key2"), int32_t(model.size()));
    ExpectCheckerPasses();
  }
};

TEST_F(CursorModel, LoopsMatchASortedModelWhileTheIndexChanges) { RunModel(); }

// The same with loops that pass the id of the record read last: searches
// restart them on other entries at the numbers of earlier loops.
TEST_F(CursorModel, LoopsPassingTheirIdMatchTheModel) {
  passIds = true;
  RunModel();
}

// The same run with every loop step and key search on a second thread, so
// that the loop's cursor lives in that thread's pool while this thread
// changes the index under it (also inside an uncommitted hold).
TEST_F(CursorModel, LoopsOnAnotherThreadMatchTheModelWhileThisOneWrites) {
  OtherThread other;
  ASSERT_TRUE(other.opened());
  looper = &other;
  RunModel();
  looper = nullptr;
}

// A read by logical number keeps its meaning next to a cursor: after a
// change it is the entry now at that number.
TEST_F(CursorModel, LogicalReadsAreExactAfterChanges) {
  D4DiskHold();
  for (int i = 0; i < 400; i++) Insert();
  for (int round = 0; round < 200; round++) {
    int32_t n = 1 + Random(int(model.size()));
    for (int32_t k : {n, n + 1, n - 1}) {
      if (k < 1 || k > int32_t(model.size())) continue;
      TestImage img(reg);
      int32_t id = -1;
      ASSERT_TRUE(D4RecordReadLogicalNr(reg, "Key2", k, img.bytes.data(), &id, 1, nullptr, false, false, nullptr));
      auto want = model.begin() + (k - 1);
      ASSERT_EQ(id, want->second);
    }
    if (Random(2)) Insert();
    else ChangeKey(AnyId());
  }
  D4DiskFlush();
}

// Reads by number that take turns between two indexes of the register
// each read their own index, forward and back: the cursor the other
// index's read left at the same number is never taken for this one.
TEST_F(CursorModel, ReadsByNumberOnTwoIndexesInTurnKeepToTheirOwn) {
  D4DiskHold();
  for (int i = 0; i < 300; i++) Insert();
  D4DiskFlush();
  std::vector<std::pair<std::string, int32_t>> byName;  // Key1's order
  for (const auto& [id, it] : items) byName.push_back({it.name, id});
  std::sort(byName.begin(), byName.end());
  const int32_t count = int32_t(model.size());
  auto read = [&](const char* key, int32_t n) {
    TestImage img(reg);
    int32_t id = -1;
    EXPECT_TRUE(D4RecordReadLogicalNr(reg, key, n, img.bytes.data(), &id, 1, nullptr, false, false, nullptr));
    return id;
  };
  for (int32_t n = 1; n <= count; n++) {
    ASSERT_EQ(read("Key2", n), (model.begin() + (n - 1))->second) << n;
    ASSERT_EQ(read("Key1", n), byName[size_t(n) - 1].second) << n;
  }
  for (int32_t n = count; n >= 1; n--) {
    ASSERT_EQ(read("Key1", n), byName[size_t(n) - 1].second) << n;
    ASSERT_EQ(read("Key2", n), (model.begin() + (n - 1))->second) << n;
  }
}

// One thread loops both ways while another writes; they take turns (a
// commit of ten writes, then a few steps), and the looping thread checks
// every step against the model the writer keeps.
TEST_F(CursorModel, ALoopOnAnotherThreadSeesEachRecordOnce) {
  for (int i = 0; i < 300; i++) Insert();
  std::mutex lock;
  std::condition_variable turn;
  bool looperTurn = false, done = false, opened = false;
  std::string failure;
  std::thread looper([&] {
    init_thread_mm();
    std::unique_lock<std::mutex> hold(lock);
    opened = D4FileOpenInThread() == 0;
    D4Thread().dv = D4E().MasterDVp;
    D4Thread().cache = D4E().MasterDVp->cache;
    std::mt19937 own(7);
    Loop loop;
    int dir = 1;
    for (int steps = 0; opened;) {
      turn.wait(hold, [&] { return looperTurn || done; });
      if (done) break;
      for (int k = 1 + int(own() % 6); k > 0 && failure.empty(); k--, steps++) {
        if (own() % 8 == 0) dir = -dir;
        Step(loop, dir);
        if (HasFailure()) failure = "step " + std::to_string(steps);
      }
      looperTurn = false;
      turn.notify_all();
    }
    if (opened) D4FileCloseInThread();
    D4Thread().dv = nullptr;
    D4Thread().cache = nullptr;
    hold.unlock();
    mm_shutdown_this_thread();
  });
  for (int round = 0; round < 1'000; round++) {
    std::unique_lock<std::mutex> hold(lock);
    turn.wait(hold, [&] { return !looperTurn; });
    if (!failure.empty() || !opened) break;
    D4DiskHold();
    for (int k = 0; k < 10; k++) {
      int op = Random(10);
      if (op < 4 || items.size() < 100) Insert();
      else if (op < 7) ChangeKey(AnyId());
      else Delete(AnyId());
    }
    D4DiskFlush();
    if (HasFatalFailure()) break;
    looperTurn = true;
    turn.notify_all();
  }
  {
    std::unique_lock<std::mutex> hold(lock);
    turn.wait(hold, [&] { return !looperTurn; });
    done = true;
    turn.notify_all();
  }
  looper.join();
  EXPECT_TRUE(opened);
  EXPECT_EQ(failure, "");
  ExpectCheckerPasses();
}

// Seeks that follow each other through one cursor, each from the cursor's
// own path (placed, or handed out again without a state as the index
// layer does before a seek), stand where the tree's own descent stands,
// with the same last comparison: keys taken in turn up and down (the next
// atom, the same one, a missing one, across leaves, and in no order),
// prefix probes whose equal run spans atoms (inner nodes answer -dir on
// equal, as partial keys do), both directions, while entries are added between seeks (the nodes
// of the cursor's path rewritten and split under it).
struct PathProbe {
  std::vector<uint8_t> key;
  bool prefix;
  int dir;
};
int PathProbeCompare(const PathProbe& p, const uint8_t* atomKey, int atomLength, bool leaf) {
  const int n = std::min(int(p.key.size()), atomLength);
  for (int i = 0; i < n; i++)
    if (p.key[size_t(i)] != atomKey[i]) return (int(p.key[size_t(i)]) - int(atomKey[i])) * 3;
  if (atomLength < int(p.key.size())) return 5;
  if (p.prefix) return leaf ? 0 : -p.dir;
  return atomLength > int(p.key.size()) ? -5 : 0;
}
int PathRawCompare(const void* ctx, const uint8_t* atom, bool leaf, bool*) {
  return PathProbeCompare(*static_cast<const PathProbe*>(ctx), D4AtomPayload(atom), D4AtomKeyLength(atom), leaf);
}

class CursorPathTest : public D4Test {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    Create();
  }
};

TEST_F(CursorPathTest, SeeksFromTheCursorsOwnPathStandWhereTheTreeDescentStands) {
  D4DiskHold();
  D4Tree tree{1, D4NewEmptyNode(V())};
  // Three entries (k 0 to 2) for each even x; odd x and k 3 are missing.
  auto keyOf = [](int x, int k) { return std::vector<uint8_t>{uint8_t(x >> 8), uint8_t(x), uint8_t(k)}; };
  int32_t nextRecid = 1;
  auto insert = [&](const std::vector<uint8_t>& key) {
    D4Atom atom;
    atom.recid = nextRecid++;
    atom.keyLength = uint16_t(key.size());
    atom.payload = key;
    const PathProbe p{key, false, 1};
    D4AtomCompare cmp = [&](const D4Atom& a, bool leaf, bool*) {
      return PathProbeCompare(p, a.payload.data(), a.keyLength, leaf);
    };
    ASSERT_EQ(D4TreeInsert(tree, cmp, atom, V()), D4TreeResult::kOk);
  };
  for (int x = 0; x < 2400; x += 2)
    for (int k = 0; k < 3; k++) ASSERT_NO_FATAL_FAILURE(insert(keyOf(x, k)));
  ASSERT_GE(tree.levels, 3);
  std::vector<PathProbe> probes;
  for (int dir : {1, -1}) {
    auto visit = [&](int x) {
      for (int k = 0; k < 4; k++) probes.push_back({keyOf(x, k), false, dir});
      probes.push_back({{uint8_t(x >> 8), uint8_t(x)}, true, dir});
    };
    for (int x = 300; x < 1100; x++) visit(x);
    for (int x = 1100; x > 300; x--) visit(x);
    // Keys in no order: mostly outside the leaf the seek before stood on,
    // now and then on its first or last atom.
    for (int i = 0; i < 600; i++) visit(int((uint32_t(i) * 2654435761u >> 7) % 2402u));
    probes.push_back({keyOf(0, 0), false, dir});
    probes.push_back({{0}, false, dir});
    probes.push_back({{255, 255, 255}, false, dir});
  }
  D4Cursor c;
  int step = 0;
  std::set<std::vector<uint8_t>> added;
  for (const PathProbe& p : probes) {
    const D4AtomCompare cmp = [&](const D4Atom& a, bool leaf, bool*) {
      return PathProbeCompare(p, a.payload.data(), a.keyLength, leaf);
    };
    const D4Found want = D4TreeFind(tree, cmp, p.dir, V());
    ASSERT_TRUE(want.ok);
    if (step % 2) c.state = D4Cursor::kInvalid;
    int got = 7;
    ASSERT_TRUE(D4CursorSeek(c, tree, PathRawCompare, &p, p.dir, &got, V(), step ? &c : nullptr));
    const std::string what = std::string(p.prefix ? "prefix" : "key") + " dir " + std::to_string(p.dir) + " step " +
                             std::to_string(step);
    EXPECT_EQ(c.path.back().dp, want.leafDp) << what;
    EXPECT_EQ(c.path.back().pos, want.position) << what;
    EXPECT_EQ((got > 0) - (got < 0), (want.compare > 0) - (want.compare < 0)) << what;
    EXPECT_EQ(c.state, want.position >= 0 ? D4Cursor::kOn : D4Cursor::kBetween) << what;
    if (want.position >= 0) {
      EXPECT_EQ(D4CursorLogical(c), want.logical) << what;
    }
    if (HasFailure()) return;
    // Now and then an entry is added beside the key just sought.
    const std::vector<uint8_t> beside{p.key[0], p.key.size() > 1 ? p.key[1] : uint8_t(0), uint8_t(200)};
    if (++step % 37 == 0 && added.insert(beside).second) {
      ASSERT_NO_FATAL_FAILURE(insert(beside));
    }
  }
  D4DiskFlush();
}

// A seek by number past the last entry stops at the root, leaving the
// levels below from the path before: handed out again without a state, the
// cursor is sought from the root, not along that broken path.
TEST_F(CursorPathTest, ACursorLeftAtTheEndByNumberIsSoughtFromTheRoot) {
  D4DiskHold();
  D4Tree tree{1, D4NewEmptyNode(V())};
  for (int x = 0; x < 3000; x++) {
    D4Atom atom;
    atom.recid = x + 1;
    atom.payload = {uint8_t(x >> 8), uint8_t(x)};
    atom.keyLength = 2;
    const PathProbe p{atom.payload, false, 1};
    D4AtomCompare cmp = [&](const D4Atom& a, bool leaf, bool*) {
      return PathProbeCompare(p, a.payload.data(), a.keyLength, leaf);
    };
    ASSERT_EQ(D4TreeInsert(tree, cmp, atom, V()), D4TreeResult::kOk);
  }
  ASSERT_GE(tree.levels, 3);
  const PathProbe p{{uint8_t(1500 >> 8), uint8_t(1500)}, false, 1};
  D4Cursor c;
  int got = 7;
  ASSERT_TRUE(D4CursorSeek(c, tree, PathRawCompare, &p, 1, &got, V()));
  const int32_t logical = D4CursorLogical(c);
  ASSERT_TRUE(D4CursorSeekLogical(c, tree, 5000, V(), false));
  ASSERT_EQ(c.state, D4Cursor::kEnd);
  c.state = D4Cursor::kInvalid;
  const PathProbe next{{uint8_t(1501 >> 8), uint8_t(1501)}, false, 1};
  ASSERT_TRUE(D4CursorSeek(c, tree, PathRawCompare, &next, 1, &got, V(), &c));
  EXPECT_EQ(c.state, D4Cursor::kOn);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(D4CursorLogical(c), logical + 1);
  for (size_t l = 0; l + 1 < c.path.size(); l++) EXPECT_GE(c.path[l].pos, 0) << l;
  D4DiskFlush();
}

}  // namespace
