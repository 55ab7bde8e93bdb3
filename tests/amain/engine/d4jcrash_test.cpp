// Crash safety of a journaled database, measured: a child writes and
// commits with journaling on (immediate or delayed flushes) and is stopped
// at random points, by SIGKILL or at the N-th write or device flush of
// either file with the writes not yet forced to the device partly undone,
// as a power loss would. Reopened with the journal applied, the database
// passes the checker, holds every acknowledged commit, and the interrupted
// transaction is there entirely or not at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "d4jfixture.h"

namespace {

struct Msg {
  char kind;  // 'S' store, 'U' update, 'R' release, 'C' commit acknowledged
  char pad[3];
  int32_t id;
  uint32_t seed;
  int32_t size;
};
using Model = std::map<int32_t, std::pair<uint32_t, int32_t>>;

struct Unsynced {
  std::string path;
  uint64_t offset;
  std::vector<uint8_t> old;
};
int g_left = -1;
std::mt19937 g_rnd;
std::vector<Unsynced>* g_unsynced = nullptr;
std::string g_dbPath;

void Note(const std::string& path, uint64_t offset, int length) {
  Unsynced u{path, offset, std::vector<uint8_t>(size_t(length), 0)};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!pread(fd, u.old.data(), size_t(length), off_t(offset));
    close(fd);
  }
  g_unsynced->push_back(std::move(u));
}

void Synced(const std::string& path) {
  std::vector<Unsynced> keep;
  for (auto& u : *g_unsynced)
    if (u.path != path) keep.push_back(std::move(u));
  *g_unsynced = std::move(keep);
}

[[noreturn]] void Stop() {
  if (g_rnd() % 2) {
    for (auto it = g_unsynced->rbegin(); it != g_unsynced->rend(); ++it) {
      if (g_rnd() % 2 == 0) continue;
      int fd = ::open(it->path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        (void)!pwrite(fd, it->old.data(), it->old.size(), off_t(it->offset));
        close(fd);
      }
    }
  }
  _exit(0);
}

void DbHook(int kind, uint64_t offset, const void*, int length) {
  if (kind == 0) Note(g_dbPath, offset, length);
  if (--g_left <= 0) Stop();
  if (kind == 1) Synced(g_dbPath);
}

void JHook(int kind, const char* path, uint64_t offset, const void*, int length) {
  if (kind == 0) Note(path, offset, length);
  if (--g_left <= 0) Stop();
  if (kind == 1) Synced(path);
}

class JCrash : public JTest {
 protected:
  Model model;

  static void Apply(Model& m, const Msg& x) {
    if (x.kind == 'R') m.erase(x.id);
    else m[x.id] = {x.seed, x.size};
  }
  bool Matches(const Model& m, const Msg& x) {
    auto it = m.find(x.id);
    bool exists = D4SegmentExists(V(), x.id);
    if (it == m.end()) return !exists;
    return exists && Read(x.id) == Pattern(it->second.second, it->second.first);
  }

  [[noreturn]] void Child(int fd, uint32_t seed, int stopAfter, bool delayed) {
    std::mt19937 rnd(seed);
    g_rnd.seed(seed ^ 0x5bd1e995u);
    std::vector<Unsynced> unsynced;
    g_unsynced = &unsynced;
    g_dbPath = path;
    D4E().delayFlush = delayed;
    if (stopAfter > 0) {
      g_left = stopAfter;
      D4SetFileHook(DbHook);
      JournalSetFileHook(JHook);
    }
    if (Open() != 0) _exit(2);
    Model live = model;
    for (int t = 0; t < 300; t++) {
      int ops = rnd() % 4 == 0 ? 2 + int(rnd() % 3) : 1;
      D4DiskHold();
      for (int o = 0; o < ops; o++) {
        Msg m{};
        m.seed = rnd();
        m.size = 100 + int32_t(rnd() % 9000);
        uint32_t pick = rnd() % 100;
        if (pick < 50 || live.size() < 5) {
          m.kind = 'S';
          m.id = StoreJ(Pattern(m.size, m.seed));
        } else {
          auto it = live.begin();
          std::advance(it, rnd() % live.size());
          m.id = it->first;
          if (pick < 80) {
            m.kind = 'U';
            UpdateJ(m.id, Pattern(m.size, m.seed));
          } else {
            m.kind = 'R';
            ReleaseJ(m.id);
          }
        }
        Apply(live, m);
        if (write(fd, &m, sizeof m) != sizeof m) _exit(3);
      }
      D4DiskFlush();
      Msg c{'C', {}, 0, 0, 0};
      if (write(fd, &c, sizeof c) != sizeof c) _exit(3);
      if (t % 97 == 96) JournalNewFile();
    }
    _exit(0);
  }

  void Round(uint32_t seed, bool bySignal, int stopAfter, int killAfter, bool delayed) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      Child(fds[1], seed, bySignal ? 0 : stopAfter, delayed);
    }
    close(fds[1]);
    std::vector<Msg> pending;
    int received = 0;
    Msg m;
    bool killed = false;
    while (read(fds[0], &m, sizeof m) == sizeof m) {
      if (m.kind == 'C') {
        for (const Msg& p : pending) Apply(model, p);
        pending.clear();
      } else {
        pending.push_back(m);
      }
      if (bySignal && !killed && ++received >= killAfter) {
        kill(pid, SIGKILL);
        killed = true;
      }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    D4JSwitches().autoApply = true;
    ASSERT_EQ(Open(), 0) << "seed " << seed << ": " << D4JSwitches().refusal;
    Model with = model;
    for (const Msg& p : pending) Apply(with, p);
    if (!pending.empty() && Matches(with, pending.back())) model = with;
    for (const Msg& p : pending) ASSERT_TRUE(Matches(model, p)) << "torn transaction, seed " << seed;
    for (const auto& [id, c] : model) ASSERT_EQ(Read(id), Pattern(c.second, c.first)) << "id " << id;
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
