// Crash safety, measured: a child process writes and commits in a loop and
// is stopped at random points (SIGKILL, or at the N-th write or device
// flush, with the writes not yet forced to the device partly undone as a
// power loss would). The parent checks the file's structure and that every
// committed change is there, and that an interrupted transaction is there
// entirely or not at all.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "d4fixture.h"
#include "d4killfixture.h"
#include "d4killindex.h"
#include "d4regs.h"
#include "engine/d4bulkindex.h"
#include "engine/d4check.h"
#include "engine/d4damage.h"
#include "engine/d4index.h"
#include "engine/d4ixops.h"
#include "engine/d4key.h"
#include "engine/d4keycmp.h"
#include "engine/d4record.h"
#include "defs/d8build.h"
#include "engine/d4byteturn.h"
#include "startup/m4global.h"

namespace {

// In the child: makes the sync thread's device flushes each force one
// commit's header and the next commit's sectors. The sync thread is held
// before each header write until the main thread has handed the next
// commit over (its sectors written), so the flush after that header has
// both; the stop comes before the stopAt-th such flush, with a random part
// of every write since the last flush undone (a power loss during it).
namespace sharedflush {

std::mutex g_mutex;
std::condition_variable g_changed;
std::thread::id g_main;
uint64_t g_held = 0;      // header writes held so far
uint64_t g_released = 0;  // of those, the ones let go
uint64_t g_waited = 0;    // main thread: the hold it found before its commit
int g_left = 0;
std::mt19937 g_random;

[[noreturn]] void PowerLoss() {
  powerloss::UndoUnsyncedWrites(g_random);
  _exit(0);
}

void Hook(int kind, uint64_t offset, const void*, int length) {
  const bool sync = std::this_thread::get_id() != g_main;
  if (kind == 0 && offset == 0 && sync) {
    std::unique_lock<std::mutex> lock(g_mutex);
    const uint64_t mine = ++g_held;
    g_changed.notify_all();
    g_changed.wait(lock, [mine] { return g_released >= mine; });
  }
  std::lock_guard<std::mutex> lock(powerloss::g_mutex);
  if (kind == 0) {
    powerloss::Note(powerloss::g_dbPath, offset, length);
    return;
  }
  if (kind != 1) return;
  bool header = false, sectors = false;
  for (const powerloss::Unsynced& u : powerloss::g_unsynced) (u.offset == 0 ? header : sectors) = true;
  if (sync && header && sectors && --g_left <= 0) PowerLoss();
  powerloss::Synced(powerloss::g_dbPath);
}

void Arm(const std::string& dbPath, int stopAt, uint32_t random) {
  g_main = std::this_thread::get_id();
  g_random.seed(random);
  g_left = stopAt;
  powerloss::g_unsynced.clear();
  powerloss::g_dbPath = dbPath;
  D4SetFileHook(Hook);
}

// Main thread, before a transaction: waits until the sync thread is held
// at the header write of a commit handed over before.
void WaitForHeldHeader() {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_changed.wait(lock, [] { return g_held > g_released; });
  g_waited = g_held;
}

// Main thread, once the next commit is handed over: the header held before
// it goes on (one held later waits for the next commit).
void LetHeaderGo() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_released = std::max(g_released, g_waited);
  g_changed.notify_all();
}

}  // namespace sharedflush

class CrashTest : public D4Test {
 protected:
  KillModel model;
  int32_t highest = 0;
  // The index kept beside the segments when set.
  KillIndex ix;
  bool UseIx() const { return ix.reg != nullptr; }

  void UseIndex() { ASSERT_TRUE(ix.Declare()); }
  bool IxStore(int32_t id) { return ix.Store(id, V()); }
  bool IxDelete(int32_t id) { return ix.Delete(id, V()); }
  void ExpectIndexMatches() { ix.ExpectMatches(model, V()); }
  bool IxHeadExists() { return UseIx() && ix.HeadExists(V()); }

  // Records mode: the transactions store, update (indexed fields), delete
  // records of a register with three keys and store a settings block (its
  // content kept in the model under id -1).
  FileDesc2* recReg = nullptr;
  BlockDesc* recBlock = nullptr;
  // Operations per transaction about this many when set, so that a commit
  // copies more index nodes than a small one (their sectors then kept
  // apart from the records'); else one to five.
  int bigOps = 0;
  // The server's commits: each header goes to the device on the sync
  // thread, and a transaction is acknowledged only once that has ended.
  bool deferred = false;
  // With deferred: every commit goes to the sync thread, so commits follow
  // one another while the headers before them are on their way.
  bool alwaysOverlap = false;
  // With alwaysOverlap: the stop comes at this flush of one commit's header
  // and the next commit's sectors (sharedflush) instead.
  int sharedStop = 0;
  // Each round starts from a new file, and the child writes inside a bulk
  // scope: its first transaction fills the empty indexes through kept
  // entries, built at its commit or when a loop step or a change reaches
  // an index first.
  bool bulk = false;
  void Send(int fd, const KillMsg& m) {
    if (deferred) DeferredAcks::Send(m);
    else SendOrDie(fd, m);
  }

  void UseRecords(int64_t cacheBytes = 4'000'000) {
    D4DBInit(cacheBytes);
    recReg = DeclareRegister("KillItemVc",
                             {{"Code", M4Str, 20}, {"Name", M4Str, 40}, {"Qty", M4Long, 0}, {"Note", M4Str, 4000}},
                             {{"Code"}, {"Name"}, {"Qty", "Code"}});
    StBl("KillBlock", "", "");
    Rec2Field(ggp, "Text", M4Str, 40, "", 0);
    recBlock = EndBl();
  }
  static std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }
  // The item a seed stands for (host order).
  void FillItem(TestImage& img, uint32_t seed) {
    img.setText(0, std::string("C").append(std::to_string(seed)));
    img.setText(1, std::string("N").append(std::to_string(seed % 100000)));
    *reinterpret_cast<int32_t*>(img.at(2)) = int32_t(seed % 1000);
    img.setText(3, std::string(seed % 3000, char('a' + seed % 26)));
  }
  bool RecStore(uint32_t seed, int32_t* id) {
    TestImage img(recReg);
    FillItem(img, seed);
    return D4RecordStore(recReg, img.bytes.data(), id, 0, 1);
  }
  bool RecUpdate(int32_t id, uint32_t seed) {
    TestImage img(recReg);
    FillItem(img, seed);
    m4sequence seq = 0;
    return D4RecordPostUpdate(recReg, id, img.bytes.data(), nullptr, &seq, 1);
  }
  // The record reads back as its seed's item and is found by each key.
  bool RecMatches(int32_t id, uint32_t seed) {
    TestImage want(recReg), got(recReg);
    FillItem(want, seed);
    if (!D4RecordReadRecid(recReg, id, got.bytes.data(), nullptr, false, false)) return false;
    Do_ByteTurnPost(recReg, got.bytes.data(), kTurnToHost);
    for (int f = 0; f < 4; f++)
      if (f == 2 ? *reinterpret_cast<int32_t*>(got.at(2)) != *reinterpret_cast<int32_t*>(want.at(2))
                 : Text(got.text(f)) != Text(want.text(f)))
        return false;
    for (const char* key : {"Key0", "Key1", "Key2"}) {
      TestImage find(recReg);
      FillItem(find, seed);
      int32_t found = -1;
      if (!D4RecordReadFirst(recReg, key, find.bytes.data(), 0, kIxMatchEqual, 1, &found, nullptr, nullptr, 1) ||
          found != id)
        return false;
    }
    return true;
  }
  bool BlockMatches(const KillModel& mdl) {
    auto it = mdl.find(-1);
    if (it == mdl.end()) return D4BlockGetSize(recBlock, 1) == 0;
    std::vector<uint8_t> out(size_t(it->second.size));
    return D4BlockRead(recBlock, out.data(), it->second.size, 1) && out == Pattern(it->second.size, it->second.seed);
  }
  // One operation of the records mode; false when it was refused (a key
  // clash of random items: no change, nothing sent).
  bool RecordOp(std::mt19937& rnd, KillModel& live, KillMsg& m) {
    uint32_t pick = rnd() % 100;
    if (pick < 40 || live.size() < 5) {
      m.kind = 'S';
      if (!RecStore(m.seed, &m.id)) return false;
      live[m.id] = {m.seed, m.size};
      return true;
    }
    if (pick >= 88) {
      m.kind = 'B';
      m.id = -1;
      m.size = 1 + m.size % 3000;
      std::vector<uint8_t> bytes = Pattern(m.size, m.seed);
      if (!D4BlockStore(recBlock, bytes.data(), m.size, 1)) _exit(9);
      return true;
    }
    auto it = PickLive(live, rnd);
    m.id = it->first;
    if (pick < 75) {
      m.kind = 'U';
      if (!RecUpdate(m.id, m.seed)) return false;
      it->second = {m.seed, m.size};
    } else {
      m.kind = 'R';
      if (!D4RecordIDDelete(recReg, m.id, 1)) _exit(8);
      live.erase(it);
    }
    return true;
  }

  // A key-order loop over Key2 (Qty, then Code) that the child steps
  // between its writes: where it stands (0: not started) and the key it
  // read last.
  int32_t recLoopAt = 0;
  std::pair<int32_t, std::string> recLoopLast;

  // One step of that loop (dir 1 or -1), checked against the live records:
  // the record after (before) the one read last, at its logical number.
  // False when the loop gave another record.
  bool RecLoopStep(const KillModel& live, int dir) {
    using Entry = std::pair<std::pair<int32_t, std::string>, int32_t>;
    std::vector<Entry> order;
    for (const auto& [id, c] : live)
      if (id >= 0) order.push_back({{int32_t(c.seed % 1000), std::string("C").append(std::to_string(c.seed))}, id});
    std::sort(order.begin(), order.end());
    if (recLoopAt == 0) dir = 1;
    TestImage img(recReg);
    int32_t id = -1, position = recLoopAt;
    bool found = D4RecordLoopStep(recReg, "Key2", dir, &position, img.bytes.data(), &id, 1, nullptr, false, nullptr);
    auto want = order.begin();
    if (recLoopAt != 0) {
      want = std::lower_bound(order.begin(), order.end(), recLoopLast,
                              [](const Entry& e, const std::pair<int32_t, std::string>& k) { return e.first < k; });
      if (dir > 0 && want != order.end() && want->first == recLoopLast) ++want;
      if (dir < 0) want = want == order.begin() ? order.end() : std::prev(want);
    }
    if (want == order.end()) {
      recLoopAt = 0;
      return !found;
    }
    if (!found || id != want->second || position != int32_t(want - order.begin()) + 1) return false;
    recLoopAt = position;
    recLoopLast = want->first;
    return true;
  }
  // A few loop steps in a random direction; a wrong step ends the child
  // with status 10, which the parent reports.
  void LoopSteps(std::mt19937& rnd, const KillModel& live, int& dir) {
    for (int k = int(rnd() % 3); k > 0; k--) {
      if (rnd() % 6 == 0) dir = -dir;
      if (!(recReg ? RecLoopStep(live, dir) : ix.Step(live, dir, V()))) _exit(10);
    }
  }

  // The child: open, then transactions until stopped. With an index or
  // records, a key-order loop is stepped between the writes (its own
  // random draws, so the writes stay those of the seed).
  [[noreturn]] void Child(int fd, uint32_t seed, int stopAfterCalls) {
    std::mt19937 rnd(seed);
    if (deferred) DeferredAcks::Start(fd, seed, alwaysOverlap);
    if (sharedStop > 0) sharedflush::Arm(path, sharedStop, seed ^ 0x9E3779B9u);
    else if (stopAfterCalls > 0) ArmPowerLoss(path, stopAfterCalls, seed ^ 0x9E3779B9u, false);
    if (D4SegmentOpen(PStr(path).p(), V(), false) != 0) _exit(2);
    std::optional<D4BulkIndexScope> scope;
    if (bulk) scope.emplace();
    KillModel live = model;
    live.erase(-1);
    std::mt19937 steps(seed ^ 0x2545F491u);
    int dir = 1;
    for (int t = 0; t < 400; t++) {
      int ops = bigOps ? bigOps / 2 + int(rnd() % uint32_t(bigOps)) : rnd() % 4 == 0 ? 2 + int(rnd() % 4) : 1;
      if (sharedStop > 0 && t > 0) sharedflush::WaitForHeldHeader();
      D4DiskHold();
      for (int o = 0; o < ops; o++) {
        uint32_t pick = rnd() % 100;
        KillMsg m{};
        m.seed = rnd();
        m.size = 100 + int32_t(rnd() % 20000);
        if (recReg) {
          if (RecordOp(rnd, live, m)) Send(fd, m);
          LoopSteps(steps, live, dir);
          continue;
        }
        std::vector<uint8_t> bytes = Pattern(m.size, m.seed);
        if (pick < 50 || live.size() < 5) {
          m.kind = 'S';
          m.id = Store(bytes);
          if (m.id < 0) _exit(4);
          if (UseIx() && !IxStore(m.id)) _exit(7);
          live[m.id] = {m.seed, m.size};
        } else {
          auto it = PickLive(live, rnd);
          m.id = it->first;
          if (pick < 80) {
            m.kind = 'U';
            if (!D4SegmentUpdate(m.id, bytes.data(), m.size, kSegRecord, "Reg", 0, 1, V())) _exit(5);
            it->second = {m.seed, m.size};
          } else {
            m.kind = 'R';
            D4SegmentRelease(m.id, V(), false);
            if (UseIx() && !IxDelete(m.id)) _exit(8);
            live.erase(it);
          }
        }
        Send(fd, m);
        if (UseIx()) LoopSteps(steps, live, dir);
      }
      if (deferred) D4DiskFlushOverlapped();
      else D4DiskFlush();
      if (sharedStop > 0) sharedflush::LetHeaderGo();
      if (deferred) DeferredAcks::Ended();
      else SendOrDie(fd, KillMsg{'C', {}, 0, 0, 0});
      if (D4E().damageCount) _exit(6);
    }
    // The stop at a shared flush never came.
    _exit(sharedStop > 0 ? 11 : 0);
  }

  // One round: a child runs until stopped; the parent then checks.
  void Round(uint32_t seed, bool bySignal, int stopAfterCalls, int killAfterMsgs) {
    KillRound stopped = RunKillRound(model, bySignal, killAfterMsgs,
                                     [&](int fd) { Child(fd, seed, bySignal ? 0 : stopAfterCalls); });
    ASSERT_TRUE(stopped.started);
    const int status = stopped.status;
    ASSERT_TRUE(bySignal ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child status " << status;

    D4CheckResult r = recReg ? D4CheckDatabase(path.c_str(), {recReg}, {recBlock}) : D4CheckDatabase(path.c_str());
    ASSERT_TRUE(r.ok()) << "seed " << seed << ": " << (r.errors.empty() ? "not opened" : r.errors[0]);

    ASSERT_EQ(Open(), 0);
    ASSERT_TRUE(JudgeUnacknowledged(model, stopped,
                                    [&](const KillModel& mdl, int32_t id) { return Matches(mdl, id); }))
        << "torn transaction, seed " << seed;
    if (recReg) {
      int32_t records = 0;
      for (const auto& [id, c] : model) {
        if (id == -1) continue;
        records++;
        ASSERT_TRUE(RecMatches(id, c.seed)) << "record " << id << ", seed " << seed;
      }
      ASSERT_TRUE(BlockMatches(model)) << "block, seed " << seed;
      for (const char* key : {"Key0", "Key1", "Key2"}) ASSERT_EQ(D4RecordCount(recReg, key, 1), records) << key;
      EXPECT_EQ(D4E().damageCount, 0);
      Close();
      return;
    }
    for (const auto& [id, c] : model) ASSERT_EQ(Read(id), Pattern(c.size, c.seed)) << "id " << id;
    EXPECT_EQ(r.segments, int32_t(model.size()) + (IxHeadExists() ? 1 : 0));
    if (UseIx()) ExpectIndexMatches();
    EXPECT_EQ(D4E().damageCount, 0);
    Close();
  }

  // Whether the file holds the id as the model says.
  bool Matches(const KillModel& mdl, int32_t id) {
    if (recReg && id == -1) return BlockMatches(mdl);
    auto it = mdl.find(id);
    bool exists = D4SegmentExists(V(), id);
    if (it == mdl.end()) return !exists;
    if (recReg) return exists && RecMatches(id, it->second.seed);
    return exists && Read(id) == Pattern(it->second.size, it->second.seed);
  }

  // Rounds from the seed: the rounds' own seeds and stop points come from
  // it, so a failing seed repeats the same run.
  void Rounds(uint32_t seed, int rounds) {
    std::printf("[ seed     ] %u (TARNO_KILL_SEED to repeat)\n", seed);
    std::mt19937 rnd(seed);
    for (int round = 0; round < rounds; round++) {
      bool bySignal = round % 2 == 0;
      const uint32_t msgs = bigOps ? uint32_t(8 * bigOps) : 80;
      if (bulk) {
        model.clear();
        Create();
        Close();
      }
      Round(rnd(), bySignal, 1 + int(rnd() % 300), 1 + int(rnd() % msgs));
      if (HasFatalFailure()) {
        ADD_FAILURE() << "failed with TARNO_KILL_SEED=" << seed;
        return;
      }
    }
  }
};

TEST_F(CrashTest, KilledOrPoweredOffAtRandomPointsLosesNothingCommitted) {
  Create();
  Close();
  Rounds(KillSeed(12345), 24);
}

TEST_F(CrashTest, BitmapModeSurvivesStopsToo) {
  D4E().chosenFreeMode = kFreeModeBitmap;
  Create();
  Close();
  Rounds(KillSeed(777), 10);
}

// The same stops while every transaction also adds and removes entries of
// an index, with a key-order loop stepped through it between the writes:
// the checker walks it, and it holds exactly the committed ids.
TEST_F(CrashTest, IndexEntriesChangeWithTheirTransactions) {
  UseIndex();
  Create();
  Close();
  Rounds(KillSeed(4242), 16);
}

// The same stops while every transaction stores, updates (indexed fields)
// and deletes records and stores a settings block through the record
// operations, with a key-order loop stepped between the writes: after each
// stop the checker with the register passes, every committed record reads
// back by id and is found by each key.
TEST_F(CrashTest, RecordOperationsSurviveStops) {
  UseRecords();
  Create();
  Close();
  Rounds(KillSeed(2020), 30);
}

// The same with transactions of about a hundred record operations: each
// commit copies hundreds of index nodes, which take sectors apart from the
// records' and runs at the file's end.
TEST_F(CrashTest, LargeRecordTransactionsSurviveStops) {
  UseRecords();
  bigOps = 100;
  Create();
  Close();
  Rounds(KillSeed(3131), 10);
}

// The same where the first transaction on a new file fills the empty
// indexes through entries kept for a build: a stop before its commit
// leaves none of it, a stop during the commit's writes either all or
// nothing, and every built tree finds each committed record.
TEST_F(CrashTest, IndexesBuiltAtOnceSurviveStops) {
  UseRecords();
  bigOps = 100;
  bulk = true;
  Rounds(KillSeed(4711), 12);
}

// The same with a cache that holds a small part of one transaction: its
// records and index nodes go to the file by eviction while it runs, as in
// the import of a whole backup (one hold), and each stop finds the last
// commit whole.
TEST_F(CrashTest, TransactionsLargerThanTheCacheSurviveStops) {
  UseRecords(200'000);
  bigOps = 100;
  Create();
  Close();
  Rounds(KillSeed(5151), 10);
}

// The server's default-mode commits, each header written and forced on the
// sync thread while the next transaction goes on: every acknowledged one
// survives, the unacknowledged ones are there as a prefix, and the checker
// passes (a sector the pending commit freed and the next one rewrote would
// break the last durable state), with records and their indexes too.
TEST_F(CrashTest, HeadersForcedOnTheSyncThreadLoseNothingAcknowledged) {
  deferred = true;
  Create();
  Close();
  Rounds(KillSeed(5151), 24);
}

TEST_F(CrashTest, RecordOperationsWithHeadersForcedOnTheSyncThread) {
  deferred = true;
  UseRecords();
  bigOps = 20;
  Create();
  Close();
  Rounds(KillSeed(6161), 12);
}

// Commits handed to the sync thread one after the other, each while the
// headers before it are still on their way (a device flush there forces
// one commit's header and the sectors of the commits after it): a stop at
// each write and device flush in turn, the unflushed writes partly undone,
// leaves every acknowledged commit and a prefix of the others, and a file
// the checker passes.
TEST_F(CrashTest, StopsAtEachPointOfOverlappedCommitsLeaveTheDurableOnesWhole) {
  deferred = true;
  alwaysOverlap = true;
  Create();
  Close();
  const uint32_t seed = KillSeed(7373);
  std::printf("[ seed     ] %u (TARNO_KILL_SEED to repeat)\n", seed);
  std::mt19937 rnd(seed);
  for (int stop = 1; stop <= 90; stop++) {
    Round(rnd(), false, stop, 0);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "stopped at write or flush " << stop << ", TARNO_KILL_SEED=" << seed;
      return;
    }
  }
}

// A power loss during the device flush that forces one commit's header and
// the next commit's sectors, a random part of both undone: the next
// commit's sectors never overwrite what the last durable header or the one
// on its way reaches, so every acknowledged commit is there, the others as
// a prefix, none half, and the checker passes.
TEST_F(CrashTest, PowerLossInTheFlushOfAHeaderAndTheNextCommitsSectors) {
  deferred = true;
  alwaysOverlap = true;
  Create();
  Close();
  const uint32_t seed = KillSeed(8383);
  std::printf("[ seed     ] %u (TARNO_KILL_SEED to repeat)\n", seed);
  std::mt19937 rnd(seed);
  for (int stop = 1; stop <= 40; stop++) {
    sharedStop = 1 + int(rnd() % 120);
    Round(rnd(), false, 0, 0);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "stopped at shared flush " << sharedStop << ", TARNO_KILL_SEED=" << seed;
      return;
    }
  }
}

// A transaction that stores and releases one id and updates another was
// once judged torn by a correct engine: the seed that showed it.
TEST_F(CrashTest, TransactionsThatStoreAndReleaseOneIdAreJudgedWhole) {
  Create();
  Close();
  Rounds(36, 24);
}

// The checker itself must see faults: a free-list entry naming a sector in
// use, and a chain cut short.
using Checker = D4Test;

TEST_F(Checker, FindsOverlapsAndBrokenChains) {
  Create();
  int32_t keep = Store(Pattern(3000, 1));
  int32_t gone = Store(Pattern(3000, 2));
  D4SegmentRelease(gone, V(), false);
  D4DiskHold();
  D4DiskFlush();
  int16_t index;
  DiskPtr chain;
  FindSegment(keep, &index, &chain, V(), false, false);
  Close();
  ASSERT_TRUE(D4CheckDatabase(path.c_str()).ok());
  std::string good = FileBytes();

  // The head page's first entry now names the kept segment's first sector.
  uint32_t head = D4DpSector(D4Get32(good.data() + kHeaderFileOffset + kHdrFreeHead));
  std::string bad = good;
  uint8_t* page = reinterpret_cast<uint8_t*>(bad.data()) + size_t(head) * kSectorSize;
  D4TransformIn(page, D4SectorDp(head));
  ASSERT_GT(D4Get32(page + 8 + 4), 0u);  // entries in the page
  D4Put32(page + 8 + 8, chain);
  D4TransformOut(page, D4SectorDp(head));
  { FILE* f = fopen(path.c_str(), "wb"); fwrite(bad.data(), 1, bad.size(), f); fclose(f); }
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_FALSE(r.ok());

  // The kept chain's first sector now ends the chain at once.
  bad = good;
  uint8_t* first = reinterpret_cast<uint8_t*>(bad.data()) + size_t(D4DpSector(chain)) * kSectorSize;
  D4Put32(first, kChainEnd);
  { FILE* f = fopen(path.c_str(), "wb"); fwrite(bad.data(), 1, bad.size(), f); fclose(f); }
  EXPECT_FALSE(D4CheckDatabase(path.c_str()).ok());

  // The file cut just after the kept chain's first sector: the sectors the
  // walk reaches past the cut cannot be read, while those before it (in
  // the same stretch of the file) still are.
  bad = good.substr(0, (size_t(D4DpSector(chain)) + 1) * kSectorSize);
  { FILE* f = fopen(path.c_str(), "wb"); fwrite(bad.data(), 1, bad.size(), f); fclose(f); }
  r = D4CheckDatabase(path.c_str());
  EXPECT_FALSE(r.ok());
  bool unreadable = false;
  for (const std::string& e : r.errors) unreadable |= e.find("cannot be read") != std::string::npos;
  EXPECT_TRUE(unreadable) << (r.errors.empty() ? "no error" : r.errors.front());
  EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), "chain at " + std::to_string(D4DpSector(chain)) +
                                                            " has a bad first sector"),
            0);
}

// A header's logical end may lie a little past the file (sectors taken
// and given back before they were written), but one that names more
// sectors than the file's free pages could is damage: reported, and the
// walks keep to the file instead of sizing a table by the header.
TEST_F(Checker, LogicalEndFarPastTheFileIsDamage) {
  Create();
  (void)Store(Pattern(3000, 1));
  Close();
  const std::string good = FileBytes();
  const uint32_t fileSectors = uint32_t(good.size() / kSectorSize);
  struct Case {
    uint32_t end;
    bool damage;
  } cases[] = {{fileSectors + 3, false}, {fileSectors * 200, true}, {0xFFFFFFF0u, true}};
  for (const Case& c : cases) {
    std::string bad = good;
    D4Put32(reinterpret_cast<uint8_t*>(bad.data()) + kHeaderFileOffset + kHdrLogicalEnd, D4SectorDp(c.end));
    { FILE* f = fopen(path.c_str(), "wb"); fwrite(bad.data(), 1, bad.size(), f); fclose(f); }
    D4CheckResult r = D4CheckDatabase(path.c_str());
    const bool reported = std::count(r.errors.begin(), r.errors.end(), "the logical end lies past what the file can hold");
    EXPECT_EQ(reported, c.damage) << c.end;
    EXPECT_EQ(r.sectors, c.damage ? int64_t(fileSectors) : int64_t(c.end)) << c.end;
  }
}

// Random byte flips in a small database: opening, reading, writing and
// checking it report damage at worst; nothing crashes or reads out of
// bounds.
TEST_F(Checker, RandomByteFlipsNeverCrash) {
  Create();
  std::vector<int32_t> ids;
  for (int i = 0; i < 30; i++) ids.push_back(Store(Pattern(50 + i * 331, uint32_t(i))));
  for (int i = 0; i < 30; i += 4) D4SegmentRelease(ids[size_t(i)], V(), false);
  Close();
  std::string good = FileBytes();
  std::mt19937 rnd(4242);
  for (int round = 0; round < 150; round++) {
    std::string bad = good;
    int flips = 1 + int(rnd() % 4);
    for (int f = 0; f < flips; f++) {
      // Half of the flips hit the header and the first sectors, where the
      // tree and the free list start.
      size_t at = rnd() % 2 ? rnd() % (kSectorSize * 8) : rnd() % bad.size();
      bad[at % bad.size()] = char(bad[at % bad.size()] ^ (1 << (rnd() % 8)));
    }
    { FILE* f = fopen(path.c_str(), "wb"); fwrite(bad.data(), 1, bad.size(), f); fclose(f); }
    (void)D4CheckDatabase(path.c_str());
    D4E().damageCount = 0;
    D4E().damaged = false;
    if (Open() != 0) continue;
    int32_t counter = int32_t(D4Hdr32(V(), kHdrSegCounter));
    for (int32_t id = 1; id <= 40 && id <= counter; id++) (void)Read(id);
    (void)Store(Pattern(700, 99));
    D4SegmentRelease(ids[1], V(), true);
    Close();
  }
}

}  // namespace
