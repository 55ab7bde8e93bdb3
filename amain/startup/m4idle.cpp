#include "startup/m4idle.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <algorithm>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "records/m4setvalues.h"
#include "base/m4process.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "engine/d4journal.h"
#include "engine/d4loginjournal.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"
#include "records/m4progtype.h"
#include "startup/m4global.h"
#include "startup/m4idleactions.h"
#include "startup/m4idlestate.h"
#include "vm/m4routines.h"
#include "vm/q4hash.h"
#include "platform/osrunloop.h"

namespace {

// Instruction limit of script tasks (handed to the interpreter once it
// runs script code; native routines ignore it).
constexpr int kTaskInstructionLimit = 1000000000;

IdleTaskAction gActions[kIdleTaskTypeCount] = {};

class ListLock {
 public:
  ListLock() { pthread_mutex_lock(&IdleState().idleTaskListMutex); }
  ~ListLock() {
    m4idlestate& st = IdleState();
    int64_t earliest = st.timedList ? INT64_MIN : st.idleTaskList ? st.idleTaskList->due_ms : INT64_MAX;
    st.earliestDue.store(earliest, std::memory_order_release);
    pthread_mutex_unlock(&st.idleTaskListMutex);
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
};

void log3(const hstring& text) { LogText(text, kVerbSilent, nullptr); }

hstring text_of(const char* a, const hstring& b, const char* c = nullptr, const hstring* d = nullptr) {
  hstring out;
  out.copyc(a);
  out.cat(b);
  if (c) out.catc(c);
  if (d) out.cat(*d);
  return out;
}

int64_t now_ms() { return int64_t(OSNowMs()); }

// The soonest a task that asked for its own next run runs again.
constexpr int64_t kSoonestRerunMs = 50;

// REQUIRES: the list mutex held. Links the task after every task of its
// list that is due no later.
void link_sorted(idle_task* task) {
  m4idlestate& st = IdleState();
  task->order = ++st.taskOrder;
  idle_task** head = task->on_wall ? &st.timedList : &st.idleTaskList;
  idle_task** tail = task->on_wall ? &st.timedTail : &st.idleTaskTail;
  auto later = [&](const idle_task* t) {
    return task->on_wall ? DateTimeComp(&t->next_time, &task->next_time) > 0 : t->due_ms > task->due_ms;
  };
  task->next = nullptr;
  if (!*head) {
    *head = *tail = task;
    return;
  }
  if (!later(*tail)) {
    (*tail)->next = task;
    *tail = task;
    return;
  }
  idle_task** at = head;
  while (*at && !later(*at)) at = &(*at)->next;
  task->next = *at;
  *at = task;
}

// REQUIRES: the list mutex held. Unlinks the task at *at of its list.
void unlink_at(idle_task** at) {
  m4idlestate& st = IdleState();
  idle_task* task = *at;
  *at = task->next;
  task->next = nullptr;
  idle_task** tail = task->on_wall ? &st.timedTail : &st.idleTaskTail;
  if (*tail != task) return;
  idle_task* last = task->on_wall ? st.timedList : st.idleTaskList;
  while (last && last->next) last = last->next;
  *tail = last;
}

// REQUIRES: the list mutex held. The first listed task with the key.
idle_task** find_listed(const hstring& key) {
  m4idlestate& st = IdleState();
  idle_task** best = nullptr;
  for (idle_task** list : {&st.idleTaskList, &st.timedList})
    for (idle_task** at = list; *at; at = &(*at)->next)
      if ((*at)->key.ueq(key)) {
        if (!best || (*at)->order < (*best)->order) best = at;
        break;
      }
  return best;
}

// The task the main thread is running, when it has the key and is not
// marked for removal. Script threads do not run tasks themselves.
idle_task* running_with_key(const hstring& key, bool unmarkedOnly) {
  idle_task* t = GetThreadCurrentTask();
  if (!t || !t->key.ueq(key)) return nullptr;
  if (unmarkedOnly && t->remove_requested) return nullptr;
  return t;
}

void destroy(idle_task* task) {
  task->~idle_task();
  m4free(task);
}

// A task's routine is a registered native routine or a routine of the
// loaded objects (taking the task's argument as its one string). Whether
// it exists, and whether it writes to the database.
bool task_routine_exists(const hstring& name, bool* updates) {
  if (const QslRoutineInfo* info = QslRoutine(name)) {
    *updates = info->updates;
    return true;
  }
  VmRoutine loaded{};
  if (!QslRoutine(name, &loaded)) return false;
  *updates = (loaded.flags & kRoutineUpdatingFlag) != 0;
  return true;
}

// Runs the task's routine with the argument: the native one, else the
// loaded one on the calling thread's context. False when neither exists.
bool run_task_routine(const hstring& name, const hstring& argument, int* result) {
  if (const QslRoutineInfo* info = QslRoutine(name)) return ExecQslRoutine(info, argument, result);
  if (name.empty()) return false;
  const std::string text(name.data(), size_t(name.length()));
  bool left = false;
  if (!QslCallByName(text.c_str(), {QslArg::Text(argument)}, &left)) return false;
  if (result) *result = left ? 1 : 0;
  return true;
}

bool task_held_by_thread(idle_task* task) {
  task->lock();
  bool held = task->run_state == 1 || task->run_state == 2;
  task->unlock();
  return held;
}

// The script thread's side of a threaded task.
void run_on_script_thread(void* data) {
  auto* task = static_cast<idle_task*>(data);
  task->lock();
  task->run_state = 2;
  task->unlock();
  int result = 0;
  (void)run_task_routine(task->routine, task->argument, &result);
  task->lock();
  task->run_state = 3;
  task->unlock();
}

void run_script(idle_task* task) {
  bool updates = false;
  if (!task_routine_exists(task->routine, &updates) || IdleState().clientAdmin) return;
  bool hold = updates && ggp->localDBOpen;
  if (hold) D4DiskHold();
  (void)run_task_routine(task->routine, task->argument, nullptr);
  if (hold) D4DiskFlush();
}

bool CheckQslTask(const hstring& key, const hstring& routine, bool threaded) {
  {
    ListLock lock;
    if (find_listed(key) || running_with_key(key, true)) {
      log3(text_of("Trying to add idle task ", key, " when already running, skipping"));
      return false;
    }
  }
  bool updates = false;
  if (!task_routine_exists(routine, &updates)) {
    log3(text_of("Trying to add idle task ", key, " with nonexisting QSL function ", &routine));
    return false;
  }
  if (threaded && updates) {
    log3(text_of("Trying to add threaded idle task ", key, " with updating QSL function ", &routine));
    return false;
  }
  return true;
}

// Makes a task in allocator memory; a task that failed its link check is
// freed here (it was never listed).
template <typename... Args>
idle_task* make_task(Args&&... args) {
  void* memory = m4malloc(int(sizeof(idle_task)));
  auto* task = new (memory) idle_task(args...);
  if (task->unlisted) {
    destroy(task);
    return nullptr;
  }
  return task;
}

hstring hs(const char* text) {
  hstring out;
  out.copyc(text);
  return out;
}

}  // namespace

m4idlestate& IdleState() {
  if (!ggp->idle) {
    void* memory = m4malloc(int(sizeof(m4idlestate)));
    ggp->idle = new (memory) m4idlestate();
    pthread_mutex_init(&ggp->idle->idleTaskListMutex, nullptr);
    // The first presence registration comes 10 s after start, the first tx
    // tasks 5 minutes after; the saver counts from start.
    int64_t now = now_ms();
    ggp->idle->presenceStamp = now - 590000;
    ggp->idle->txTaskStamp = now;
    ggp->idle->activityStamp = now;
  }
  return *ggp->idle;
}

// ---- The task record ----

idle_task::idle_task(kIdleTaskType type, kIdleTaskSource source, int interval, const char* key,
                     const char* description, const char* routine, const char* argument) {
  hstring none;
  init(type, source, interval, hs(key), hs(description), hs(routine), hs(argument), none, none, nullptr);
}

idle_task::idle_task(kIdleTaskType type, kIdleTaskSource source, int interval, const hstring& key,
                     const hstring& description, const hstring& routine, const hstring& argument,
                     const hstring& user_sign) {
  hstring none;
  init(type, source, interval, key, description, routine, argument, none, user_sign, nullptr);
}

idle_task::idle_task(kIdleTaskType type, kIdleTaskSource source, const DateM4TimeRec* when, const hstring& key,
                     const hstring& description, const hstring& routine, const hstring& argument,
                     const hstring& post_routine, const hstring& user_sign) {
  init(type, source, -1, key, description, routine, argument, post_routine, user_sign, when);
}

void idle_task::init(kIdleTaskType t, kIdleTaskSource s, int seconds, const hstring& k, const hstring& d,
                     const hstring& r, const hstring& a, const hstring& post, const hstring& sign,
                     const DateM4TimeRec* when) {
  type = t;
  source = s;
  interval = seconds;
  periodic = when ? 0 : 1;
  pthread_mutex_init(&task_mutex, nullptr);
  first_time.year = -1;
  if (when) first_time = *when;
  next_time.year = 0;
  key = k;
  description = d;
  routine = r;
  argument = a;
  post_routine = post;
  user_sign = sign;
  if (!check_linking()) {
    log3(text_of("failed link check for idle task ", key, ", skipping this task"));
    unlisted = true;
    return;
  }
  enqueue(-1);
}

idle_task::~idle_task() { pthread_mutex_destroy(&task_mutex); }

bool idle_task::check_linking() const {
  if (routine.empty()) return true;
  const QslRoutineInfo* info = QslRoutine(routine);
  if (!info) return true;
  return info->arguments == 1;
}

void idle_task::set_next_time(int seconds) {
  int64_t now = now_ms();
  if (seconds > 0 || periodic) {
    on_wall = false;
    int step = seconds;
    if (seconds <= 0) {
      step = interval;
      if (step <= 0) {
        // An interval of 0 or less would make the task due again at once
        // and keep the queue runner spinning.
        if (!bad_interval_logged) {
          log3(text_of("Idle task ", key, " has no positive interval, running it every second"));
          bad_interval_logged = true;
        }
        step = 1;
      }
      int64_t base = scheduled ? due_ms : now;
      due_ms = base + int64_t(step) * 1000;
      if (due_ms < now) due_ms = now + int64_t(step) * 1000;
      // A run asked for sooner by the task's own run (RunTaskWithin),
      // never within the pass that ran it: a task that keeps asking for
      // itself at once must not keep the queue runner to itself.
      if (due_by_ms < due_ms) due_ms = std::max(due_by_ms, now + kSoonestRerunMs);
      due_by_ms = INT64_MAX;
    } else {
      due_ms = now + int64_t(seconds) * 1000;
    }
    scheduled = true;
    return;
  }
  DateM4TimeRec wall;
  GetCurrentDateTime(&wall);
  on_wall = true;
  scheduled = true;
  next_time = first_time;
  if (DateTimeComp(&first_time, &wall) < 0) next_time = wall;
}

void idle_task::enqueue(int seconds) {
  set_next_time(seconds);
  ListLock lock;
  link_sorted(this);
}

int idle_task::finish_run() {
  if (!post_routine.empty()) {
    // The post routine takes the key and the argument; native stand-ins
    // and loaded routines get the argument.
    (void)run_task_routine(post_routine, argument, nullptr);
  }
  if (type == kTaskThreadedScript) {  // other types never leave state 0
    lock();
    run_state = 0;
    unlock();
  }
  return periodic ? -1 : 0;
}

int idle_task::run() {
  m4_slot_id savedSlot = GetThreadSlotno();
  // Until users and sessions exist every task runs in the system slot.
  SetThreadSlotno(ggp->systemSlot);
  int result = -1;
  if (type == kTaskThreadedScript) {
    lock();
    int state = run_state;
    if (state == 3) {
      unlock();
      result = finish_run();
    } else if (state == 1 || state == 2) {
      unlock();
      result = 3;
    } else {
      run_state = 1;
      unlock();
      if (!queue_to_thread()) {
        lock();
        run_state = 0;
        unlock();
      }
      result = 1;
    }
    SetThreadSlotno(savedSlot);
    return result;
  }
  if (type == kTaskScript) {
    run_script(this);
  } else if (type == kTaskTrace) {
    hstring line = text_of("Idle task ", description, " is running");
    char text[256];
    line.tocstr(text, int(sizeof text));
    M4Trace(text, nullptr, M4NoType);
  } else if (type >= 0 && type < kIdleTaskTypeCount && gActions[type]) {
    if (gActions[type](this) == 0) {
      SetThreadSlotno(savedSlot);
      return 0;
    }
  }
  result = finish_run();
  SetThreadSlotno(savedSlot);
  return result;
}

bool idle_task::queue_to_thread() {
  if (!QueueScriptJob(kJobIdleQslToThread, run_on_script_thread, this)) {
    log3(text_of("IDLE: ", key, " failed to allocate execp"));
    return false;
  }
  return true;
}

bool idle_task::next_task() {
  m4idlestate& st = IdleState();
  idle_task* task = nullptr;
  {
    ListLock lock;
    int64_t now = now_ms();
    idle_task* p = st.idleTaskList;
    idle_task* t = st.timedList;
    bool pDue = p && p->due_ms <= now;
    bool tDue = false;
    if (t) {
      DateM4TimeRec wall;
      GetCurrentDateTime(&wall);
      tDue = DateTimeComp(&t->next_time, &wall) <= 0;
    }
    if (!pDue && !tDue) return false;
    if (pDue && (!tDue || p->order < t->order)) {
      task = p;
      unlink_at(&st.idleTaskList);
    } else {
      task = t;
      unlink_at(&st.timedList);
    }
  }
  if (task->remove_requested) {
    if (task_held_by_thread(task)) {
      // A script thread still has it: look again a second later.
      task->enqueue(1);
      return true;
    }
    destroy(task);
    return true;
  }
  idle_task* previous = GetThreadCurrentTask();
  SetThreadCurrentTask(task);
  int64_t start = now_ms();
  int result = task->run();
  SetThreadCurrentTask(previous);
  int64_t took = now_ms() - start;
  if (took > 50) {
    char text[64];
    snprintf(text, sizeof text, " took %lld ms", static_cast<long long>(took));
    LogText(text_of("idle-task-", task->key, text), kVerbDebug, nullptr);
  }
  if (result == 0 || (task->remove_requested && !task_held_by_thread(task))) {
    destroy(task);
    return true;
  }
  task->enqueue(result);
  return true;
}

// ---- Scheduler operations ----

void SetIdleTaskAction(kIdleTaskType type, IdleTaskAction action) {
  if (type >= 0 && type < kIdleTaskTypeCount) gActions[type] = action;
}

namespace {

struct BuiltInTask {
  const char* key;
  const char* description;
  kIdleTaskType type;
  int interval;  // 0: the clean-backup interval
};

// The built-in table, in creation order.
constexpr BuiltInTask kBuiltInTasks[] = {
    {"COLLECTCHILDREN", "Collect Terminated Child Processes", kTaskCollectChildren, 5},
    {"POLLCALLSTATUS", "Poll Call Status", kTaskPollCallStatus, 5},
    {"SPAWNWEBCLIENTS", "Spawn Web Client", kTaskSpawnWebClients, 5},
    {"COPYSKYPEMESSAGES", "Copy Skype Messages", kTaskCopySkypeMessages, 5},
    {"DISKIOSTATS", "Process Disk I/O Stats", kTaskDiskIoStats, 1},
    {"TUNEQDBCOPY", "Tune QDB Copy", kTaskTuneDbCopy, 4},
    {"TIMEDIMPORTS", "Run timed imports", kTaskTimedImports, 10},
    {"TIMEDMAINT", "Run timed maintenances", kTaskTimedMaint, 10},
    {"SAVEWINDOWS", "Save windows", kTaskSaveWindows, 10},
    {"CHECKBACKUP", "Check backup", kTaskCheckBackup, 10},
    {"ROTATELOG", "Rotate log", kTaskRotateLog, 10},
    {"FACETIME", "Face Time", kTaskFaceTime, 1},
    {"FLUSHDB", "Flush Database", kTaskFlushDb, 60},
    {"CLEANUUIDHIST", "Clean UUID History", kTaskCleanUuidHistory, 30},
    {"UPDREPPROG", "Update Report Progress", kTaskUpdateReportProgress, 1},
    {"POLLSR", "Poll Service Requests", kTaskPollServiceRequests, 1},
    {"ROTATERUNSTAT", "Rotate run statistics", kTaskRotateRunStatistics, 60},
    {"CLEANBACKUPFOLDER", "Clean backup folder", kTaskCleanBackupFolder, 0},
    {"IDLEWIN", "Idle Window Procs", kTaskIdleWindows, 1},
    {"CHECKEMAILGATE", "Check e-mail gateway", kTaskCheckEmailGate, 60},
    {"FREESTATS", "Db Free Statistics", kTaskFreeStatistics, 60},
};

bool wanted(const BuiltInTask& t) {
  switch (t.type) {
    case kTaskSpawnWebClients:
      return ggp->sw.poolWebclients && F4FileExistsC("webclient");
    case kTaskCheckBackup:
      // The rebuild-from-journal flag of the start-up: the option, or a
      // bookkeeping edition other than the brisk one.
      return ggp->journalUpdate || ggp->cmd.newAutoupdateWithJournal;
    case kTaskPollServiceRequests:
      return !TaskExists("POLLSR");
    default:
      return true;
  }
}

}  // namespace

void InitIdleTasks(int force) {
  m4idlestate& st = IdleState();
  if (!force && !st.listEmptied) return;
  st.listEmptied = false;
  InstallIdleActions();
  if (ggp->cmd.cleanBackupInterval == 0) ggp->cmd.cleanBackupInterval = 600;
  for (const BuiltInTask& t : kBuiltInTasks) {
    if (!wanted(t)) continue;
    int interval = t.interval ? t.interval : ggp->cmd.cleanBackupInterval;
    (void)make_task(t.type, kTaskBuiltIn, interval, t.key, t.description, "", "");
  }
  // A journal opened before the list was (re)built keeps its rotation task.
  if (JournalIsOpen()) AddJournalRotationTask();
  st.tableBuilt = true;
}

void AddPeriodicBuiltInTask(kIdleTaskType type, int seconds, const char* key, const char* description) {
  if (TaskExists(key)) return;
  (void)make_task(type, kTaskBuiltIn, seconds, key, description, "", "");
}

void RunTaskSoon(const char* key) {
  ListLock lock;
  idle_task** at = find_listed(hs(key));
  if (!at || (*at)->on_wall) return;
  idle_task* task = *at;
  const int64_t now = now_ms();
  if (task->due_ms <= now) return;
  unlink_at(at);
  task->due_ms = now;
  link_sorted(task);
}

void RunTaskWithin(const char* key, int64_t ms) {
  ListLock lock;
  const int64_t due = now_ms() + std::max<int64_t>(ms, 0);
  idle_task** at = find_listed(hs(key));
  if (!at) {
    // Asked by its own run: the time goes to its rescheduling after it.
    idle_task* running = running_with_key(hs(key), true);
    if (running && running->periodic) running->due_by_ms = std::min(running->due_by_ms, due);
    return;
  }
  if ((*at)->on_wall) return;
  idle_task* task = *at;
  if (task->due_ms <= due) return;
  unlink_at(at);
  task->due_ms = due;
  link_sorted(task);
}

void AddJournalRotationTask() { AddPeriodicBuiltInTask(kTaskRotateJournal, 60, "ROTATEJOURNAL", "Rotate Journal File"); }

void SetTaskNextTime(kIdleTaskType type, int seconds, const char* key) {
  if (TaskExists(key)) return;
  // Listed one interval (the delay) from now, then made one-time.
  idle_task* task = make_task(type, kTaskBuiltIn, seconds > 0 ? seconds : 1, hs(key), hs(key), hstring(), hstring(),
                              hstring());
  if (task) task->periodic = 0;
}

void AddRedrawWindowTask(int wn) {
  const std::string argument = std::to_string(wn);
  {
    ListLock lock;
    for (idle_task* t : {IdleState().idleTaskList, IdleState().timedList})
      for (; t; t = t->next)
        if (t->type == kTaskRedrawWindow && t->argument.data() &&
            std::string(t->argument.data(), size_t(t->argument.length())) == argument)
          return;
  }
  idle_task* task = make_task(kTaskRedrawWindow, kTaskBuiltIn, 1, hs("REDRAWWINDOW"), hs("REDRAWWINDOW"), hstring(),
                              hs(argument.c_str()), hstring());
  if (task) task->periodic = 0;
}

void AddPeriodicQslTask(const hstring& key, const hstring& description, const hstring& routine,
                        const hstring& argument, int seconds, unsigned char threaded, const hstring& user_sign) {
  if (!CheckQslTask(key, routine, threaded)) return;
  (void)make_task(threaded ? kTaskThreadedScript : kTaskScript, kTaskFromScript, seconds, key, description, routine,
                  argument, user_sign);
}

void AddTimedQslTask(const hstring& key, const hstring& description, const hstring& routine,
                     const hstring& argument, const m4date* date, const M4TimeRec* time,
                     const hstring& post_routine, unsigned char threaded, const hstring& user_sign) {
  if (!CheckQslTask(key, routine, threaded)) return;
  DateM4TimeRec when;
  DateAndTimeToDateTime(date, time, &when);
  (void)make_task(threaded ? kTaskThreadedScript : kTaskScript, kTaskFromScript, &when, key, description, routine,
                  argument, post_routine, user_sign);
}

bool RemoveTask(const hstring& key) {
  idle_task* doomed = nullptr;
  {
    ListLock lock;
    idle_task** at = find_listed(key);
    if (at) {
      idle_task* task = *at;
      if (task_held_by_thread(task) || task->run_state != 0) {
        task->remove_requested = 1;
        return true;
      }
      unlink_at(at);
      doomed = task;
    } else {
      idle_task* running = running_with_key(key, false);
      if (!running) return false;
      running->remove_requested = 1;
      return true;
    }
  }
  destroy(doomed);
  return true;
}

bool RemoveTask(const char* key) { return RemoveTask(hs(key)); }

bool TaskExists(const hstring& key) {
  ListLock lock;
  return find_listed(key) || running_with_key(key, true);
}

bool TaskExists(const char* key) { return TaskExists(hs(key)); }

void ChangeTaskTiming(const hstring& key, int seconds) {
  ListLock lock;
  idle_task** at = find_listed(key);
  idle_task* task = at ? *at : running_with_key(key, false);
  if (task) task->interval = seconds;
}

void RemoveAllTask() {
  m4idlestate& st = IdleState();
  // Tasks that a script thread holds are given back first, so none is
  // freed under the thread.
  (void)WaitScriptJobs(kJobIdleQslToThread, 10000);
  idle_task* lists[2];
  {
    ListLock lock;
    lists[0] = st.idleTaskList;
    lists[1] = st.timedList;
    st.idleTaskList = st.timedList = nullptr;
    st.idleTaskTail = st.timedTail = nullptr;
  }
  for (idle_task* task : lists)
    while (task) {
      idle_task* next = task->next;
      if (task_held_by_thread(task))
        LogText(text_of("Idle task ", task->key, " is still running on a script thread, left to it"), kVerbSilent,
                nullptr);
      else
        destroy(task);
      task = next;
    }
  RemoveAllNamedSemaphores();
  st.listEmptied = true;
}

void RemoveAllNamedSemaphores() {
  // Named semaphores are handed out as lasting pointers (GetNamedSemaphore)
  // that script threads may be waiting on; they stay for the run.
}

void TreatIdleTaskQueue() {
  // Nothing due: a clock read and one load, no lock.
  if (ggp->idle && now_ms() < ggp->idle->earliestDue.load(std::memory_order_acquire)) return;
  if (ggp->d4 && D4E().recoveryMode) return;
  // A switch between the database's safe and unsafe modes holds them off.
  if (D4RecoverySwitching()) return;
  while (!GetThreadRepCancel() && idle_task::next_task()) {
  }
}

int IdleTaskCount() {
  ListLock lock;
  int n = 0;
  for (idle_task* t = IdleState().idleTaskList; t; t = t->next) n++;
  for (idle_task* t = IdleState().timedList; t; t = t->next) n++;
  return n;
}

namespace {

// Numbered texts of the idle-task report, with the words used where the
// language tables have none.
std::string IdleText(int number, const char* fallback) {
  hstring text;
  USetStr(text, number);
  return text.length() > 0 ? std::string(text.data(), size_t(text.length())) : std::string(fallback);
}

std::string IdleStd(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(std::max(h.length(), 0))); }

void IdleRow(m4area* out, const std::vector<std::string>& columns) {
  std::string line;
  for (size_t i = 0; i < columns.size(); i++) line += (i ? "\t" : "") + columns[i];
  line += "\n";
  AddToM4Area(out, line.data(), int32_t(line.size()));
}

}  // namespace

void IdleTaskListRn(m4area* out) {
  if (!out) return;
  ListLock lock;
  IdleRow(out, {IdleText(18550, "Idle tasks")});
  IdleRow(out, {IdleText(18551, "Key"), IdleText(18553, "Argument"), IdleText(18554, "Routine")});
  IdleRow(out, {"-"});
  for (idle_task* list : {IdleState().idleTaskList, IdleState().timedList}) {
    for (idle_task* t = list; t; t = t->next) {
      if (t->type != kTaskScript && t->type != kTaskThreadedScript) continue;
      std::vector<std::string> row{IdleStd(t->key), IdleStd(t->argument), IdleStd(t->routine)};
      if (t->periodic) {
        row.push_back(IdleText(18557, "Interval"));
        row.push_back(std::to_string(t->interval));
      } else {
        char when[64];  // room for any six numbers of the time
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", int(t->next_time.year),
                      int(t->next_time.month), int(t->next_time.day), int(t->next_time.hour),
                      int(t->next_time.minute), int(t->next_time.second));
        row.push_back(IdleText(18556, "Next run"));
        row.push_back(when);
      }
      IdleRow(out, row);
    }
  }
}

// ---- Date-times ----

void AddSecondsToDateTime(DateM4TimeRec* dt, int seconds) {
  int carry = seconds;
  dt->second = int16_t(xadd(dt->second, &carry, 60));
  dt->minute = int16_t(xadd(dt->minute, &carry, 60));
  dt->hour = int16_t(xadd(dt->hour, &carry, 24));
  if (carry == 0) return;
  m4date date{dt->day, dt->month, dt->year, 0};
  m4date out{};
  AddDate(&date, carry, &out);
  dt->year = out.year;
  dt->month = out.month;
  dt->day = out.day;
}

void AddMinutesToDateTime(DateM4TimeRec* dt, int minutes) { AddSecondsToDateTime(dt, minutes * 60); }

// ---- Application hooks ----

void OnApplication(int hook) {
  if (!ggp->localDBOpen || ggp->cmd.clone) return;
  switch (hook) {
    case kOnAppStartup:
      (void)CallNamedRoutine("OnApplicationStartup");
      AddToLoginJournal(BlankSlotId(), true, true, false, BlankSlotId());
      break;
    case kOnAppStartupComplete:
      (void)CallNamedRoutine("OnApplicationStartupComplete");
      break;
    case kOnAppShutdown: {
      // The routine runs as in normal operation, without the quitting mark.
      uint8_t quitting = ggp->quitting;
      ggp->quitting = 0;
      (void)CallNamedRoutine("OnApplicationShutdown");
      ggp->quitting = quitting;
      break;
    }
    default:
      break;
  }
}
