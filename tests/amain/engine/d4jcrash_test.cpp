// Crash safety of a journaled database, measured: a child writes and
// commits with journaling on (immediate or delayed flushes) and is stopped
// at random points, by SIGKILL or at the N-th write or device flush of
// either file with the writes not yet forced to the device partly undone,
// as a power loss would. Reopened with the journal applied, the database
// passes the checker, holds every acknowledged commit, and the interrupted
// transaction is there entirely or not at all.
#include <random>

#include "d4jfixture.h"
#include "d4killfixture.h"

namespace {

class JCrash : public JTest {
 protected:
  KillModel model;

  bool Matches(const KillModel& m, int32_t id) {
    auto it = m.find(id);
    bool exists = D4SegmentExists(V(), id);
    if (it == m.end()) return !exists;
    return exists && Read(id) == Pattern(it->second.size, it->second.seed);
  }

  [[noreturn]] void Child(int fd, uint32_t seed, int stopAfter, bool delayed) {
    std::mt19937 rnd(seed);
    D4E().delayFlush = delayed;
    if (stopAfter > 0) ArmPowerLoss(path, stopAfter, seed ^ 0x5bd1e995u, true);
    if (Open() != 0) _exit(2);
    KillModel live = model;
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
        } else {
          auto it = PickLive(live, rnd);
          m.id = it->first;
          if (pick < 80) {
            m.kind = 'U';
            UpdateJ(m.id, Pattern(m.size, m.seed));
          } else {
            m.kind = 'R';
            ReleaseJ(m.id);
          }
        }
        ApplyKillMsg(live, m);
        SendOrDie(fd, m);
      }
      D4DiskFlush();
      SendOrDie(fd, KillMsg{'C', {}, 0, 0, 0});
      if (t % 97 == 96) NewJournalFile();
    }
    _exit(0);
  }

  void Round(uint32_t seed, bool bySignal, int stopAfter, int killAfter, bool delayed) {
    KillRound stopped = RunKillRound(model, bySignal, killAfter,
                                     [&](int fd) { Child(fd, seed, bySignal ? 0 : stopAfter, delayed); });
    ASSERT_TRUE(stopped.started);

    D4JSwitches().autoApply = true;
    ASSERT_EQ(Open(), 0) << "seed " << seed << ": " << D4JSwitches().refusal;
    ASSERT_TRUE(JudgeInterrupted(model, stopped.pending,
                                 [&](const KillModel& m, int32_t id) { return Matches(m, id); }))
        << "torn transaction, seed " << seed;
    for (const auto& [id, c] : model) ASSERT_EQ(Read(id), Pattern(c.size, c.seed)) << "id " << id;
    EXPECT_EQ(D4E().damageCount, 0);
    Close();
    D4CheckResult r = D4CheckDatabase(path.c_str());
    ASSERT_TRUE(r.ok()) << "seed " << seed << ": " << r.errors[0];
    EXPECT_EQ(r.segments, int32_t(model.size()));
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

TEST_F(JCrash, ImmediateFlushes) { Run(31, 16, false); }

TEST_F(JCrash, DelayedFlushesKeepEveryAcknowledgedCommit) { Run(32, 16, true); }

TEST_F(JCrash, BitmapModeDelayed) {
  D4E().chosenFreeMode = kFreeModeBitmap;
  Run(33, 8, true);
}

}  // namespace
