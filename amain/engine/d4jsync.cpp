// The journal's sync thread: a delayed flush's commit is written by the
// main thread and forced to the device here, while the main thread goes on
// with the next requests. Each commit written this way takes the next
// number; the thread syncs the journal file, then counts every commit
// written before the sync began as synced (one device flush covers all the
// writes before it, so syncs end in order). A commit is never written
// while a sync is under way: a commit that comes meanwhile is queued (its
// entries wait without a commit entry) and written, for every group that
// queued, once the sync has ended (JournalCommit, JournalWriteQueuedCommit),
// so the thread has one commit at a time to force. Once the commit is on
// the device the thread also clears the last-commit flag of the one before
// it in the same file: the main thread never writes that byte (a system
// call per commit) and never waits for it.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/d4journal.h"
#include "engine/d4journal_int.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

namespace {

struct SyncState {
  std::mutex mutex;
  std::condition_variable work;   // the sync thread waits for commits
  std::condition_variable ended;  // the main thread waits for syncs
  std::atomic<uint64_t> written{0};  // commits handed over (raised under the mutex)
  std::atomic<uint64_t> synced{0};
  // A commit waits to be written once the sync under way has ended; its
  // replies wait for the number it will take (set and cleared by the main
  // thread, the setting under the mutex).
  std::atomic<bool> queued{false};
  int fd = -1;                    // the journal file of the newest commit
  std::string path;
  // The offset in fd of the last-commit flag cleared once the newest
  // commit is synced (-1: none).
  int64_t flagAt = -1;
  // Jobs handed over in place of journal syncs (JournalHandOverJob), with
  // their numbers, oldest first: run one after the other.
  struct Job {
    uint64_t number;
    std::function<void()> run;
  };
  std::deque<Job> jobs;
  bool stop = false;
  std::thread* thread = nullptr;  // never destroyed at exit: stopped by JournalClose
};

// Allocated once and never freed: a program ending without closing its
// journal leaves the thread waiting, not a joinable thread destroyed.
SyncState& S() {
  static SyncState* s = new SyncState();
  return *s;
}

std::atomic<bool> g_deferred{false};
std::atomic<JournalSyncedFn> g_synced_hook{nullptr};
std::atomic<JournalWorkReadyFn> g_work_ready{nullptr};

// How long the thread looks for the next commit after a sync before it
// sleeps. Under load the next one comes within that (the commit that
// queued during the sync, written as soon as the main thread sees the
// sync ended): handed over to a thread that is not asleep, it costs the
// main thread no wake-up call and starts its flush without the thread's
// own wake-up first.
constexpr auto kLookForWork = std::chrono::microseconds(60);

// Without the mutex: ends once more is handed over or the time ran out
// (a stop asked meanwhile is seen by the wait after it).
void look_for_work(SyncState& s) {
  const auto until = std::chrono::steady_clock::now() + kLookForWork;
  do {
    for (int i = 0; i < 32; i++) {
      if (s.written.load() != s.synced.load()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < until);
}

void sync_thread() {
  SyncState& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (!s.stop && s.written.load() == s.synced.load()) {
      lock.unlock();
      look_for_work(s);
      lock.lock();
    }
    s.work.wait(lock, [&s] { return s.stop || s.written.load() > s.synced.load(); });
    if (s.written.load() == s.synced.load() && s.stop) return;
    std::function<void()> job;
    uint64_t target = s.written.load();
    if (!s.jobs.empty() && s.jobs.front().number == s.synced.load() + 1) {
      job = std::move(s.jobs.front().run);
      target = s.jobs.front().number;
      s.jobs.pop_front();
    } else if (!s.jobs.empty()) {
      // A journal sync handed over before the oldest job: its number and
      // those before it only.
      target = s.jobs.front().number - 1;
    }
    const int fd = s.fd;
    const std::string path = s.path;
    const int64_t flagAt = job ? -1 : s.flagAt;
    if (!job) s.flagAt = -1;
    lock.unlock();
    // A failed device flush ends the program as the synchronous commit
    // does: the replies waiting for this sync are never sent.
    if (job) job();
    else if (!JournalSync(fd, path.c_str()))
      M4Fatal(("JOURNAL: failed to flush " + path).c_str(), nullptr, M4NoType);
    // Only now that the new commit is on the device may the old one stop
    // calling itself the newest. Cleared before the sync counts as ended:
    // a close or a switch, which waits for that, finds the flag settled.
    static const uint8_t zero = 0;
    if (flagAt >= 0 && !JournalPWrite(fd, path.c_str(), &zero, 1, uint64_t(flagAt))) {
      const int error = errno;
      M4Fatal(("JOURNAL: failed to write " + path + ": " + std::strerror(error)).c_str(), nullptr, M4NoType);
    }
    lock.lock();
    s.synced.store(target);
    s.ended.notify_all();
    if (JournalSyncedFn hook = g_synced_hook.load()) {
      lock.unlock();
      hook(target);
      lock.lock();
    }
  }
}

}  // namespace

void JournalSetDeferredSync(bool on) { g_deferred.store(on); }
bool JournalDeferredSync() { return g_deferred.load(); }
void JournalSetSyncedHook(JournalSyncedFn fn) { g_synced_hook.store(fn); }
void JournalSetWorkReadyFn(JournalWorkReadyFn fn) { g_work_ready.store(fn); }

bool JournalOtherWorkReady() {
  JournalWorkReadyFn fn = g_work_ready.load();
  return !fn || fn();
}

uint64_t JournalCommitsWritten() { return S().written.load(); }

uint64_t JournalCommitsSynced() { return S().synced.load(); }

bool JournalCommitQueued() { return S().queued.load(); }

// Main thread: written and queued change only there.
uint64_t JournalReplyTicket() {
  SyncState& s = S();
  return s.written.load() + (s.queued.load() ? 1 : 0);
}

// Checked and set under the mutex, so that the sync thread, which reads
// the flag under it once its sync has ended, either sees it (and its hook
// wakes the main thread for the write) or had ended before the check.
bool JournalQueueCommitIfSyncing() {
  SyncState& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.written.load() == s.synced.load()) return false;
  s.queued.store(true);
  return true;
}

void JournalCountSyncedHere() {
  SyncState& s = S();
  uint64_t reached = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.queued.load()) return;
    reached = s.written.load() + 1;
    s.written.store(reached);
    s.synced.store(reached);
    s.queued.store(false);
    s.ended.notify_all();
  }
  if (JournalSyncedFn hook = g_synced_hook.load()) hook(reached);
}

void JournalDropQueuedCommit() {
  SyncState& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.queued.load()) return;
    s.queued.store(false);
  }
  LogCText("JOURNAL: closed with a queued commit that cannot be written; its entries are dropped", kVerbSilent,
           nullptr);
}

namespace {

// REQUIRES s.mutex. Starts the thread at the first hand-over and numbers
// what is handed over.
uint64_t hand_over_locked(SyncState& s) {
  if (!s.thread) {
    s.stop = false;
    s.thread = new std::thread(sync_thread);
    LogCText("JOURNAL: sync thread started", kVerbVerbose, nullptr);
  }
  const uint64_t number = s.written.fetch_add(1) + 1;
  s.work.notify_one();
  return number;
}

}  // namespace

uint64_t JournalHandOverSync(int fd, const std::string& path, int64_t flagAt) {
  SyncState& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fd = fd;
  s.path = path;
  s.flagAt = flagAt;
  // A queued commit is written in this one: its replies wait for this number.
  s.queued.store(false);
  return hand_over_locked(s);
}

uint64_t JournalHandOverJob(std::function<void()> job) {
  SyncState& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The job's number would release the replies waiting for a queued
  // commit that is not written: a job comes only without a journal.
  if (s.queued.load()) M4Fatal("JOURNAL: a job handed over while a commit is queued", nullptr, M4NoType);
  s.jobs.push_back({s.written.load() + 1, std::move(job)});
  return hand_over_locked(s);
}

void JournalWaitForSynced(uint64_t number) {
  SyncState& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.ended.wait(lock, [&s, number] { return s.synced.load() >= number; });
}

// The caller must not hold the server mutex (nor any lock the synced hook
// takes): the sync thread's hook takes it to let the replies waiting for
// the sync go, and this wait would then never end.
void JournalWaitForSync() {
  SyncState& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.ended.wait(lock, [&s] { return s.synced.load() == s.written.load(); });
}

// As for JournalWaitForSync, the caller must not hold the server mutex:
// the join waits for the hook the sync thread may be running, which takes
// that mutex.
void JournalStopSyncThread() {
  SyncState& s = S();
  std::thread* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.thread) return;
    s.stop = true;
    s.work.notify_one();
    thread = s.thread;
    s.thread = nullptr;
  }
  thread->join();
  delete thread;
  LogCText("JOURNAL: sync thread stopped", kVerbVerbose, nullptr);
}
