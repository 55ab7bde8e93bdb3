// The kill-test harness: a child process writes and commits, reporting
// each operation and each acknowledged commit through a pipe, and is
// stopped at a random point, either by SIGKILL from the parent or at the
// N-th physical write or device flush, with the writes not yet forced to
// the device partly undone as a power loss would. The parent keeps the
// model of every committed change and the operations of the interrupted
// transaction, for the test to check against the reopened files.
//
// Seeds: every round's stop points and the child's randomness come from
// one seed, so a failing seed repeats the same run; KillSeed reads
// TARNO_KILL_SEED so that test.sh can run the tests with fresh seeds.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/d4file.h"
#include "engine/d4journal.h"

// One message from the child, written whole to the pipe.
struct KillMsg {
  // 'S' store, 'U' update, 'R' release, 'B' block, 'C' commit acknowledged;
  // 'E' a transaction's end whose acknowledgment comes later: each 'C'
  // then acknowledges the oldest ended one.
  char kind;
  char pad[3];
  int32_t id;
  uint32_t seed;
  int32_t size;
};
static_assert(sizeof(KillMsg) == 16);

// What an id holds: the pattern of its seed and size.
struct KillContent {
  uint32_t seed;
  int32_t size;
};
using KillModel = std::map<int32_t, KillContent>;

inline void ApplyKillMsg(KillModel& model, const KillMsg& m) {
  if (m.kind == 'R') model.erase(m.id);
  else model[m.id] = {m.seed, m.size};
}

// A random entry of the child's live model. REQUIRES: live is not empty.
inline KillModel::iterator PickLive(KillModel& live, std::mt19937& rnd) {
  auto it = live.begin();
  std::advance(it, rnd() % live.size());
  return it;
}

// The child's side of the pipe; a parent that went away ends the child.
inline void SendOrDie(int fd, const KillMsg& m) {
  if (write(fd, &m, sizeof m) != sizeof m) _exit(3);
}

// TARNO_KILL_SEED from the environment, else the fixed default, so that
// every run can be repeated.
inline uint32_t KillSeed(uint32_t fallback) {
  const char* given = std::getenv("TARNO_KILL_SEED");
  return given && *given ? uint32_t(std::strtoul(given, nullptr, 10)) : fallback;
}

// ---- The child's power loss: stop at the N-th write or device flush of
// the database or the journal, and undo a random part of what was written
// to each file since its last flush. ----
namespace powerloss {

struct Unsynced {
  std::string path;
  uint64_t offset;
  std::vector<uint8_t> old;
};
inline int g_left = -1;
inline std::mt19937 g_random;
inline std::vector<Unsynced> g_unsynced;
inline std::string g_dbPath;

// Keeps the bytes a write is about to replace.
inline void Note(const std::string& path, uint64_t offset, int length) {
  Unsynced u{path, offset, std::vector<uint8_t>(size_t(length), 0)};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!pread(fd, u.old.data(), size_t(length), off_t(offset));
    close(fd);
  }
  g_unsynced.push_back(std::move(u));
}

// A device flush made the file's writes durable.
inline void Synced(const std::string& path) {
  std::vector<Unsynced> keep;
  for (auto& u : g_unsynced)
    if (u.path != path) keep.push_back(std::move(u));
  g_unsynced = std::move(keep);
}

// A power loss: each write not yet forced to the device is undone, the
// last first, at chance 1/2 drawn from random.
inline void UndoUnsyncedWrites(std::mt19937& random) {
  for (auto it = g_unsynced.rbegin(); it != g_unsynced.rend(); ++it) {
    if (random() % 2 == 0) continue;
    int fd = ::open(it->path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)!pwrite(fd, it->old.data(), it->old.size(), off_t(it->offset));
      close(fd);
    }
  }
}

// The stop: a kill leaves every write in place, a power loss only what
// was forced to the device.
[[noreturn]] inline void Stop() {
  if (g_random() % 2) UndoUnsyncedWrites(g_random);
  _exit(0);
}

// Writes and flushes come from the main thread and from the journal's
// sync thread: one at a time, and none after the stop.
inline std::mutex g_mutex;

inline void Step(int kind, const std::string& path, uint64_t offset, int length) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (kind == 0) Note(path, offset, length);
  if (--g_left <= 0) Stop();
  if (kind == 1) Synced(path);
}

inline void DbHook(int kind, uint64_t offset, const void*, int length) { Step(kind, g_dbPath, offset, length); }

inline void JournalHook(int kind, const char* path, uint64_t offset, const void*, int length) {
  Step(kind, path, offset, length);
}

}  // namespace powerloss

// The server's form of acknowledging: a commit whose device work goes to
// the journal's sync thread (a delayed journal commit, or a default-mode
// commit's header) is acknowledged only once that has ended, from the sync
// thread, in order. The child ends each transaction with 'E' and each
// acknowledgment is a 'C' for the oldest ended one.
struct DeferredAcks {
  std::mutex mutex;
  std::vector<uint64_t> waiting;  // the commits of ended transactions, oldest first
  int fd = -1;

  static DeferredAcks& Get() {
    static DeferredAcks a;
    return a;
  }
  // In the child: acknowledgments go to fd from the thread that synced
  // the commit. Whether other requests are ready is drawn from seed: a
  // commit then goes to the sync thread, else it is forced at once; with
  // always, requests are always ready.
  static void Start(int fd, uint32_t seed, bool always = false) {
    Get().fd = fd;
    WorkDraws().seed(seed ^ 0x85ebca6bu);
    AlwaysReady() = always;
    JournalSetWorkReadyFn(WorkReady);
    JournalSetSyncedHook(Synced);
    JournalSetDeferredSync(true);
  }
  // A transaction committed: acknowledged now if its commit is synced.
  static void Ended() {
    DeferredAcks& a = Get();
    std::lock_guard<std::mutex> lock(a.mutex);
    SendOrDie(a.fd, KillMsg{'E', {}, 0, 0, 0});
    a.waiting.push_back(JournalReplyTicket());
    a.send_synced();
  }
  // Operations go out under the same mutex: never between an
  // acknowledgment and the end it follows.
  static void Send(const KillMsg& m) {
    DeferredAcks& a = Get();
    std::lock_guard<std::mutex> lock(a.mutex);
    SendOrDie(a.fd, m);
  }

 private:
  static std::mt19937& WorkDraws() {
    static std::mt19937 r;
    return r;
  }
  static bool& AlwaysReady() {
    static bool always = false;
    return always;
  }
  static bool WorkReady() { return AlwaysReady() || WorkDraws()() % 3 != 0; }
  static void Synced(uint64_t) {
    DeferredAcks& a = Get();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.send_synced();
  }
  // REQUIRES mutex. Acknowledges the ended transactions whose commit is synced.
  void send_synced() {
    size_t n = 0;
    while (n < waiting.size() && waiting[n] <= JournalCommitsSynced()) {
      SendOrDie(fd, KillMsg{'C', {}, 0, 0, 0});
      n++;
    }
    waiting.erase(waiting.begin(), waiting.begin() + std::ptrdiff_t(n));
  }
};

// In the child: the stop comes at the stopAfter-th write or flush of the
// database (and of the journal when asked); random draws the undone part.
inline void ArmPowerLoss(const std::string& dbPath, int stopAfter, uint32_t random, bool journalToo) {
  powerloss::g_random.seed(random);
  powerloss::g_unsynced.clear();
  powerloss::g_dbPath = dbPath;
  powerloss::g_left = stopAfter;
  D4SetFileHook(powerloss::DbHook);
  if (journalToo) JournalSetFileHook(powerloss::JournalHook);
}

// What the parent saw of one stopped child.
struct KillRound {
  bool started = false;           // pipe and fork succeeded
  int status = 0;                 // the child's wait status
  std::vector<KillMsg> pending;  // operations after the last acknowledged commit
  // Transactions ended ('E') and not acknowledged, oldest first, before
  // the operations in pending.
  std::vector<std::vector<KillMsg>> unacked;
};

// Forks a child that runs child(fd) (it must not return) and applies every
// acknowledged commit to model. With bySignal the parent kills the child
// after killAfterMsgs messages; every message written before the stop is
// read either way.
template <class Child>
KillRound RunKillRound(KillModel& model, bool bySignal, int killAfterMsgs, Child child) {
  KillRound out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return out;
  }
  if (pid == 0) {
    close(fds[0]);
    child(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  out.started = true;
  int received = 0;
  KillMsg m;
  while (read(fds[0], &m, sizeof m) == sizeof m) {
    if (m.kind == 'E') {
      out.unacked.push_back(std::move(out.pending));
      out.pending.clear();
    } else if (m.kind == 'C' && !out.unacked.empty()) {
      for (const KillMsg& p : out.unacked.front()) ApplyKillMsg(model, p);
      out.unacked.erase(out.unacked.begin());
    } else if (m.kind == 'C') {
      for (const KillMsg& p : out.pending) ApplyKillMsg(model, p);
      out.pending.clear();
    } else {
      out.pending.push_back(m);
    }
    if (bySignal && ++received == killAfterMsgs) kill(pid, SIGKILL);
  }
  close(fds[0]);
  waitpid(pid, &out.status, 0);
  return out;
}

// The interrupted transaction after the reopen: all of it or none of it.
// Every id it touched must agree with the model before it, or every one
// with the model after it (one operation alone cannot tell: a store and
// release of the same id leave both models alike for that id). The model
// takes the transaction when it is there. False: torn.
template <class Matches>
bool JudgeInterrupted(KillModel& model, const std::vector<KillMsg>& pending, Matches matches) {
  KillModel with = model;
  for (const KillMsg& p : pending) ApplyKillMsg(with, p);
  std::set<int32_t> touched;
  for (const KillMsg& p : pending) touched.insert(p.id);
  bool asAfter = true, asBefore = true;
  for (int32_t id : touched) {
    asAfter = asAfter && matches(with, id);
    asBefore = asBefore && matches(model, id);
  }
  if (asAfter) model = with;
  return asAfter || asBefore;
}

// The same after a stop with transactions ended and not acknowledged: the
// database holds the model with the first k of them, for some k, and the
// interrupted one (pending) entirely or not at all once all of them are
// there. The model takes what is there. False: none of these.
template <class Matches>
bool JudgeUnacknowledged(KillModel& model, const KillRound& round, Matches matches) {
  std::set<int32_t> touched;
  for (const auto& t : round.unacked)
    for (const KillMsg& p : t) touched.insert(p.id);
  for (const KillMsg& p : round.pending) touched.insert(p.id);
  auto all_match = [&](const KillModel& m) {
    for (int32_t id : touched)
      if (!matches(m, id)) return false;
    return true;
  };
  KillModel with = model;
  for (size_t k = 0;; k++) {
    if (all_match(with)) {
      model = with;
      return true;
    }
    if (k == round.unacked.size() + 1) return false;
    for (const KillMsg& p : k < round.unacked.size() ? round.unacked[k] : round.pending) ApplyKillMsg(with, p);
  }
}
