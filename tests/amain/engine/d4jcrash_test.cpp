// Crash safety of a journaled database, measured: a child writes and
// commits with journaling on (immediate or delayed flushes) and is stopped
// at random points, by SIGKILL or at the N-th write or device flush of
// either file with the writes not yet forced to the device partly undone,
// as a power loss would. Reopened with the journal applied, the database
// passes the checker, holds every acknowledged commit, and the interrupted
// transaction is there entirely or not at all. With an index kept beside
// the segments, a key-order loop steps through it between the writes, and
// the replay adds and removes the index entries of what it applies.
// Delayed children bound their delayed flushes by a seeded count of
// changed sectors, as the server does between rounds of requests: the
// stops fall before, inside and after real flushes, and the replay starts
// at the last header one of them wrote; a real flush past a seeded journal
// size starts the next journal file. The seeds come from
// TARNO_KILL_SEED when it is set.
#include <mutex>
#include <random>
#include <regex>

#include "d4jfixture.h"
#include "d4killfixture.h"
#include "d4killindex.h"

namespace {

KillIndex* g_replayIndex = nullptr;

// The segment applier, then the index entry of a stored or released id.
// As the record store does in a replay, numbers given out after a replayed
// store (the index head) follow its number.
JnlApplied IndexedApplier(const JournalEntry& e, bool whole, std::string* why) {
  if (!SegmentApply(e, whole, why)) return kJnlApplyFailed;
  DataBaseVersionType* v = D4E().MasterDVp;
  if (e.type == kJInsert && e.recid > int32_t(D4Hdr32(v, kHdrSegCounter)))
    D4SetHdr32(v, kHdrSegCounter, uint32_t(e.recid));
  bool ok = true;
  if (e.type == kJInsert) ok = g_replayIndex->Store(e.recid, v);
  if (e.type == kJDelete) ok = g_replayIndex->Delete(e.recid, v);
  if (!ok) *why = "index entry not changed";
  return ok ? kJnlApplied : kJnlApplyFailed;
}

class JCrash : public JTest {
 protected:
  KillModel model;
  KillIndex ix;
  bool indexed = false;

  void UseIndex() {
    ASSERT_TRUE(ix.Declare());
    indexed = true;
    g_replayIndex = &ix;
    JournalSetApplier(IndexedApplier);
  }
  void TearDown() override {
    g_replayIndex = nullptr;
    JTest::TearDown();
  }

  bool Matches(const KillModel& m, int32_t id) {
    auto it = m.find(id);
    bool exists = D4SegmentExists(V(), id);
    if (it == m.end()) return !exists;
    return exists && Read(id) == Pattern(it->second.size, it->second.seed);
  }

  // The journaled server's form: the main thread goes on while the sync
  // thread forces each delayed commit (commits made meanwhile are queued
  // and written as one after it), or forces it itself when no other work
  // is drawn, and a commit is acknowledged only once its sync has ended
  // (from the thread that synced it, in order).
  bool deferred = false;
  void Acknowledge(int fd) {
    if (!deferred) SendOrDie(fd, KillMsg{'C', {}, 0, 0, 0});
    else DeferredAcks::Ended();
  }
  void Send(int fd, const KillMsg& m) {
    if (!deferred) SendOrDie(fd, m);
    else DeferredAcks::Send(m);
  }

  [[noreturn]] void Child(int fd, uint32_t seed, int stopAfter, bool delayed) {
    std::mt19937 rnd(seed);
    D4E().delayFlush = delayed;
    if (deferred) DeferredAcks::Start(fd, seed);
    D4E().delayFlushMaxSectors = 20 + int32_t(rnd() % 400);
    D4E().delayFlushMaxSeconds = 0;
    D4E().delayFlushJournalFileBytes = 100000 + int64_t(rnd() % 400000);
    if (stopAfter > 0) ArmPowerLoss(path, stopAfter, seed ^ 0x5bd1e995u, true);
    if (Open() != 0) _exit(2);
    KillModel live = model;
    std::mt19937 steps(seed ^ 0x2545F491u);  // the loop's own draws
    int dir = 1;
    for (int t = 0; t < 300; t++) {
      int ops = rnd() % 4 == 0 ? 2 + int(rnd() % 3) : 1;
      D4DiskHold();
      for (int o = 0; o < ops; o++) {
        KillMsg m{};
        m.seed = rnd();
        m.size = 100 + int32_t(rnd() % 9000);
        uint32_t pick = rnd() % 100;
        if (pick < 50 || live.size() < 5) {
          m.kind = 'S';
          m.id = StoreJ(Pattern(m.size, m.seed));
          if (indexed && !ix.Store(m.id, V())) _exit(7);
        } else {
          auto it = PickLive(live, rnd);
          m.id = it->first;
          if (pick < 80) {
            m.kind = 'U';
            UpdateJ(m.id, Pattern(m.size, m.seed));
          } else {
            m.kind = 'R';
            ReleaseJ(m.id);
            if (indexed && !ix.Delete(m.id, V())) _exit(8);
          }
        }
        ApplyKillMsg(live, m);
        Send(fd, m);
        // A wrong loop step ends the child with status 10.
        for (int k = indexed ? int(steps() % 3) : 0; k > 0; k--) {
          if (steps() % 6 == 0) dir = -dir;
          if (!ix.Step(live, dir, V())) _exit(10);
        }
      }
      D4DiskFlush();
      Acknowledge(fd);
      D4FlushDelayedIfDue();
      if (t % 97 == 96) new_journal_file();
    }
    _exit(0);
  }

  void Round(uint32_t seed, bool bySignal, int stopAfter, int killAfter, bool delayed) {
    KillRound stopped = RunKillRound(model, bySignal, killAfter,
                                     [&](int fd) { Child(fd, seed, bySignal ? 0 : stopAfter, delayed); });
    ASSERT_TRUE(stopped.started);

    D4JSwitches().autoApply = true;
    LogCapture log;
    ASSERT_EQ(Open(), 0) << "seed " << seed << ": " << D4JSwitches().refusal;
    // A replay that starts says how many entries it applied.
    const std::string text = log.text();
    if (text.find("applying entries to database") != std::string::npos) {
      EXPECT_TRUE(std::regex_search(text, std::regex("JOURNAL: (finished applying [1-9][0-9]* entries|no entries to apply)")))
          << text;
    }
    ASSERT_TRUE(JudgeUnacknowledged(model, stopped, [&](const KillModel& m, int32_t id) { return Matches(m, id); }))
        << "torn transaction, seed " << seed;
    for (const auto& [id, c] : model) ASSERT_EQ(Read(id), Pattern(c.size, c.seed)) << "id " << id;
    if (indexed) ix.ExpectMatches(model, V());
    if (HasFatalFailure()) return;
    const bool head = indexed && ix.HeadExists(V());
    EXPECT_EQ(D4E().damageCount, 0);
    Close();
    D4CheckResult r = D4CheckDatabase(path.c_str());
    ASSERT_TRUE(r.ok()) << "seed " << seed << ": " << r.errors[0];
    EXPECT_EQ(r.segments, int32_t(model.size()) + (head ? 1 : 0));
  }

  void Run(uint32_t seed, int rounds, bool delayed) {
    CreateJournaled();
    Close();
    std::mt19937 rnd(seed);
    for (int round = 0; round < rounds; round++) {
      Round(rnd(), round % 2 == 0, 1 + int(rnd() % 400), 1 + int(rnd() % 150), delayed);
      if (HasFatalFailure()) return;
    }
  }
};

TEST_F(JCrash, ImmediateFlushes) { Run(KillSeed(31), 16, false); }

TEST_F(JCrash, DelayedFlushesKeepEveryAcknowledgedCommit) { Run(KillSeed(32), 16, true); }

TEST_F(JCrash, DelayedFlushesSyncedOnTheSyncThreadKeepEveryAcknowledgedCommit) {
  deferred = true;
  Run(KillSeed(36), 16, true);
}

TEST_F(JCrash, IndexedImmediateFlushes) {
  UseIndex();
  Run(KillSeed(34), 10, false);
}

TEST_F(JCrash, IndexedDelayedFlushes) {
  UseIndex();
  Run(KillSeed(35), 10, true);
}

TEST_F(JCrash, BitmapModeDelayed) {
  D4E().chosenFreeMode = kFreeModeBitmap;
  Run(KillSeed(33), 8, true);
}

}  // namespace
