#include "vm/m4routines.h"

#include <pthread.h>

#include <cctype>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "engine/d4thread.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"
#include "vm/m4vmhooks.h"
#include "vm/q4hash.h"
#include "platform/osthread.h"

namespace {

std::string fold(const char* name, int n) {
  std::string key(name, size_t(n));
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Routines are registered at start-up and by tests; the map is guarded so
// that script threads may look routines up while the main thread adds.
std::mutex gRoutineMutex;
std::map<std::string, QslRoutineInfo>& routines() {
  static auto* table = new std::map<std::string, QslRoutineInfo>();
  return *table;
}

struct Job {
  kScriptJobKind kind;
  ScriptJobFn run;
  void* data;
};

struct JobQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;          // GUARDED_BY(mutex)
  int running[64] = {};          // GUARDED_BY(mutex), by kind
  bool workerStarted = false;    // GUARDED_BY(mutex)
  bool stopping = false;         // GUARDED_BY(mutex)
  bool workerRunning = false;    // GUARDED_BY(mutex): the thread is alive
};

JobQueue& queue() {
  static auto* q = new JobQueue();
  return *q;
}

int kind_index(kScriptJobKind kind) { return int(kind) & 63; }

int worker_main(void*) {
  JobQueue& q = queue();
  InitThisThread(false);
  std::unique_lock<std::mutex> lock(q.mutex);
  for (;;) {
    if (!q.stopping && q.jobs.empty()) {
      // Between jobs what the thread read holds no sectors.
      D4ThreadLeaveView();
      q.changed.wait(lock, [&] { return q.stopping || !q.jobs.empty(); });
    }
    if (q.stopping) break;
    Job job = q.jobs.front();
    q.jobs.pop_front();
    q.running[kind_index(job.kind)]++;
    lock.unlock();
    job.run(job.data);
    lock.lock();
    q.running[kind_index(job.kind)]--;
    q.changed.notify_all();
  }
  lock.unlock();
  UnInitThisThread();
  lock.lock();
  q.workerRunning = false;
  q.changed.notify_all();
  return 0;
}

}  // namespace

void RegisterQslRoutine(const char* name, QslNativeFn fn, bool updates, int arguments) {
  std::lock_guard<std::mutex> lock(gRoutineMutex);
  std::string key = fold(name, int(std::char_traits<char>::length(name)));
  if (!fn) {
    routines().erase(key);
    return;
  }
  QslRoutineFn argsFn = routines().count(key) ? routines()[key].argsFn : nullptr;
  routines()[key] = QslRoutineInfo{fn, updates, arguments, argsFn};
}

void QslRegisterRoutine(const char* name, QslRoutineFn routine) {
  std::lock_guard<std::mutex> lock(gRoutineMutex);
  std::string key = fold(name, int(std::char_traits<char>::length(name)));
  auto it = routines().find(key);
  if (!routine) {
    if (it == routines().end()) return;
    it->second.argsFn = nullptr;
    if (!it->second.fn) routines().erase(it);
    return;
  }
  if (it == routines().end()) {
    routines()[key] = QslRoutineInfo{nullptr, false, 0, routine};
  } else {
    it->second.argsFn = routine;
  }
}

bool QslRoutineDefined(const char* name) {
  VmRoutine loaded{};
  if (QslRoutine(name, &loaded, nullptr)) return true;
  return QslRoutineC(name) != nullptr;
}

bool QslCallByName(const char* name, const std::vector<QslArg>& args, bool* result) {
  VmRoutine loaded{};
  glExecType* exec = GetThreadExec();
  if (exec && QslRoutine(name, &loaded, nullptr)) {
    int32_t before = exec->stackSz;
    Push_bool(0, exec);
    for (const QslArg& arg : args) {
      if (arg.isText) {
        Push_hstr(arg.text, exec);
      } else if (arg.number >= INT32_MIN && arg.number <= INT32_MAX) {
        Push_long(int(arg.number), exec);
      } else {
        Push_ulong64(static_cast<unsigned long long>(arg.number), exec);
      }
    }
    ExecQsl(&loaded, kQslCallBudget);
    bool left = false;
    if (LastExecQslFailed()) {
      // A failed run unwound what it could: take back what is left of ours.
      while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
    } else {
      left = Pop_bool(exec) != 0;
    }
    if (result) *result = left;
    return true;
  }
  QslRoutineFn routine = nullptr;
  {
    std::lock_guard<std::mutex> lock(gRoutineMutex);
    auto it = routines().find(fold(name, int(std::char_traits<char>::length(name))));
    if (it != routines().end()) routine = it->second.argsFn;
  }
  if (!routine) return false;
  bool left = routine(args);
  if (result) *result = left;
  return true;
}

void ClearQslRoutines() {
  std::lock_guard<std::mutex> lock(gRoutineMutex);
  routines().clear();
}

const QslRoutineInfo* QslRoutine(const hstring& name) {
  if (name.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(gRoutineMutex);
  auto it = routines().find(fold(name.data(), name.length()));
  return it == routines().end() ? nullptr : &it->second;
}

const QslRoutineInfo* QslRoutineC(const char* name) {
  hstring text;
  text.copyc(name);
  return QslRoutine(text);
}

bool ExecQslRoutine(const QslRoutineInfo* routine, const hstring& argument, int* result) {
  if (!routine || !routine->fn) return false;
  int value = routine->fn(argument);
  if (result) *result = value;
  return true;
}

bool CallNamedRoutine(const char* name) {
  if (gVmHooks.callQsl(name, false, STYP_UNK, "")) return true;
  hstring none;
  return ExecQslRoutine(QslRoutineC(name), none, nullptr);
}

bool QueueScriptJob(kScriptJobKind kind, ScriptJobFn run, void* data) {
  JobQueue& q = queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  if (q.stopping) return false;
  q.jobs.push_back(Job{kind, run, data});
  if (!q.workerStarted) {
    if (m4thread_create(worker_main, nullptr, "script-jobs") != 0) {
      q.jobs.pop_back();
      return false;
    }
    q.workerStarted = true;
    q.workerRunning = true;
  }
  q.changed.notify_all();
  return true;
}

int ScriptJobsPending(kScriptJobKind kind) {
  JobQueue& q = queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  int n = q.running[kind_index(kind)];
  for (const Job& job : q.jobs)
    if (job.kind == kind) n++;
  return n;
}

bool WaitScriptJobs(kScriptJobKind kind, int ms) {
  JobQueue& q = queue();
  std::unique_lock<std::mutex> lock(q.mutex);
  auto none = [&] {
    if (q.running[kind_index(kind)] > 0) return false;
    for (const Job& job : q.jobs)
      if (job.kind == kind) return false;
    return true;
  };
  return q.changed.wait_for(lock, std::chrono::milliseconds(ms), none);
}

void ScriptJobsShutdown() {
  JobQueue& q = queue();
  std::unique_lock<std::mutex> lock(q.mutex);
  q.stopping = true;
  q.jobs.clear();
  q.changed.notify_all();
  // The thread is detached: wait (bounded) until it has left its loop.
  q.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !q.workerRunning; });
  q.workerStarted = false;
}

void ScriptJobsRestart() {
  JobQueue& q = queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  if (!q.workerRunning) q.stopping = false;
}
