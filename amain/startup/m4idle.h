// The idle-task scheduler: one time-ordered list of small jobs that the
// main thread runs when they are due, and the application hooks of the
// start-up and the shut-down.
//
// A task repeats every `interval` seconds (periodic) or runs once, either
// some seconds from now or at a local date-time (timed). Periodic and
// delayed tasks are due on the monotonic clock, so a wall clock set back
// or forward does not stall or rush them; timed tasks are due when the
// local date-time reaches theirs. Tasks due together run in the order in
// which they were (re)scheduled.
//
// Life of a task: the constructor lists it (or, when its routine fails the
// link check, leaves it unlisted and marks it `unlisted`: the creator frees
// it); next_task unlinks it while it runs and lists it again after a run
// with a nonzero result, or destroys it. RemoveTask destroys a listed task
// at once unless a script thread has it (run_state 1 or 2): then it is only
// marked and destroyed once the thread gave it back.
//
// Threaded script tasks (type 9): run_state 0 idle -> 1 queued (run) -> 2
// running (script thread) -> 3 finished (script thread) -> 0 (run, at the
// next due time). A task that could not be queued goes back to 0 and is
// tried again a second later.
//
// Concurrency: scheduling runs on the main thread; the list mutex guards
// the lists in every operation, so script threads may add, remove and
// look up tasks at any time. A task runs with the mutex released.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "base/hstring.h"
#include "values/m4date.h"

// The action of a task (frozen values).
enum kIdleTaskType : int32_t {
  kTaskScript = 0,
  kTaskNoAction1 = 1,
  kTaskTrace = 2,
  kTaskAutoSync = 3,
  kTaskGarbSessions = 4,
  kTaskProfileLog = 5,
  kTaskCollectChildren = 6,
  kTaskPollJobs = 7,
  kTaskUpdateStatus = 8,
  kTaskThreadedScript = 9,
  kTaskRotateJournal = 10,
  kTaskPollCallStatus = 11,
  kTaskSpawnWebClients = 12,
  kTaskDiskIoStats = 13,
  kTaskTuneDbCopy = 14,
  kTaskAsterisk = 15,
  kTaskNoAction16 = 16,
  kTaskCheckFreeSpace = 17,
  kTaskUpdateAllWins = 18,
  kTaskNoAction19 = 19,
  kTaskCopySkypeMessages = 20,
  kTaskNoAction21 = 21,
  kTaskTimedImports = 22,
  kTaskTimedMaint = 23,
  kTaskSaveWindows = 24,
  kTaskAutoPasteSpecial = 25,
  kTaskCheckBackup = 26,
  kTaskHost2t = 27,
  kTaskRemoveNotification = 28,
  kTaskRotateLog = 29,
  kTaskRedrawWindow = 30,
  kTaskFaceTime = 31,
  kTaskFlushDb = 32,
  kTaskCleanUuidHistory = 33,
  kTaskUpdateReportProgress = 34,
  kTaskPollServiceRequests = 35,
  kTaskRotateRunStatistics = 36,
  kTaskCleanBackupFolder = 37,
  kTaskIdleWindows = 38,
  kTaskCheckEmailGate = 39,
  kTaskPressureStats = 40,
  kTaskFreeStatistics = 41,
  kIdleTaskTypeCount = 42,
};

enum kIdleTaskSource : int32_t {
  kTaskFromScript = 1,
  kTaskBuiltIn = 2,
};

struct idle_task {
  hstring key;
  idle_task* next = nullptr;
  int32_t run_state = 0;            // guarded by task_mutex
  void* exec_area = nullptr;        // execution area of a threaded run
  int32_t interval = -1;            // seconds; -1 none given
  int32_t periodic = 0;
  kIdleTaskType type;
  kIdleTaskSource source;
  pthread_mutex_t task_mutex;
  DateM4TimeRec first_time{};       // year -1 unless a timed task
  DateM4TimeRec next_time{};        // timed tasks: when due; year 0 not yet
                                    //   scheduled
  hstring description;
  hstring argument;
  hstring routine;
  hstring user_sign;
  uint8_t remove_requested = 0;
  hstring post_routine;

  // Scheduling on the monotonic clock.
  int64_t due_ms = 0;
  int64_t due_by_ms = INT64_MAX;    // asked for while it ran: its next run
                                    //   no later than this
  bool on_wall = false;             // due at next_time (timed tasks)
  bool scheduled = false;           // has been listed once
  uint64_t order = 0;
  bool unlisted = false;            // failed its link check: never listed
  bool bad_interval_logged = false;

  idle_task(kIdleTaskType type, kIdleTaskSource source, int interval, const char* key, const char* description,
            const char* routine, const char* argument);
  idle_task(kIdleTaskType type, kIdleTaskSource source, int interval, const hstring& key,
            const hstring& description, const hstring& routine, const hstring& argument,
            const hstring& user_sign);
  idle_task(kIdleTaskType type, kIdleTaskSource source, const DateM4TimeRec* when, const hstring& key,
            const hstring& description, const hstring& routine, const hstring& argument,
            const hstring& post_routine, const hstring& user_sign);
  ~idle_task();
  idle_task(const idle_task&) = delete;
  idle_task& operator=(const idle_task&) = delete;

  // True when the routine is empty or names no loaded routine, or names a
  // procedure taking exactly one string.
  bool check_linking() const;
  // seconds > 0: due that many seconds from now; else periodic: one
  // interval after the previous due time (from now when it fell behind);
  // one-time: at first_time (now when that has passed).
  void set_next_time(int seconds);
  // set_next_time, then lists the task after every task due no later.
  void enqueue(int seconds);
  void lock() { pthread_mutex_lock(&task_mutex); }
  void unlock() { pthread_mutex_unlock(&task_mutex); }
  // Runs the task's action: -1 reschedule one interval on, 0 destroy,
  // n > 0 look again in n seconds.
  int run();
  // Hands a threaded task to the script threads; false when it could not.
  bool queue_to_thread();
  // Runs the first due task; false when none is due.
  static bool next_task();

 private:
  void init(kIdleTaskType type, kIdleTaskSource source, int interval, const hstring& key,
            const hstring& description, const hstring& routine, const hstring& argument,
            const hstring& post_routine, const hstring& user_sign, const DateM4TimeRec* when);
  int finish_run();
};

// A built-in action of a type: returns the run result (-1 periodic
// reschedule is made by the caller from 1; return 0 to end the task).
// Subsystems that are built later put their actions here.
using IdleTaskAction = int (*)(idle_task* task);
void SetIdleTaskAction(kIdleTaskType type, IdleTaskAction action);

// Builds the built-in task table when force is set or the list was emptied
// by RemoveAllTask since the last build.
void InitIdleTasks(int force);
void SetTaskNextTime(kIdleTaskType type, int seconds, const char* key);
// Lists the one-time built-in task that repaints window wn a second from
// now (key "REDRAWWINDOW", the window number as its argument), unless one
// is listed for that window already.
void AddRedrawWindowTask(int wn);
// Lists a periodic built-in task of the type under key, unless one is.
void AddPeriodicBuiltInTask(kIdleTaskType type, int seconds, const char* key, const char* description);
// Makes the listed periodic task of the key due now, so that it runs at the
// next idle pass instead of at its next interval; nothing when none is
// listed (or it is running).
void RunTaskSoon(const char* key);
// Makes the listed periodic task of the key due no later than ms from now
// (a task due sooner keeps its time). Asked by the task's own run, its next
// run comes no later than that, but not before 50 ms from its end.
void RunTaskWithin(const char* key, int64_t ms);
// The open journal's rotation check, "ROTATEJOURNAL", every minute (once).
void AddJournalRotationTask();
void AddPeriodicQslTask(const hstring& key, const hstring& description, const hstring& routine,
                        const hstring& argument, int seconds, unsigned char threaded, const hstring& user_sign);
void AddTimedQslTask(const hstring& key, const hstring& description, const hstring& routine,
                     const hstring& argument, const m4date* date, const M4TimeRec* time,
                     const hstring& post_routine, unsigned char threaded, const hstring& user_sign);
bool RemoveTask(const hstring& key);
bool RemoveTask(const char* key);
bool TaskExists(const hstring& key);
bool TaskExists(const char* key);
void ChangeTaskTiming(const hstring& key, int seconds);
// Destroys every listed task (waiting, bounded, for tasks a script thread
// holds), removes the named semaphores and marks the list for rebuilding.
void RemoveAllTask();
void RemoveAllNamedSemaphores();
// Runs due tasks until none is due or the thread's report is cancelled;
// nothing in recovery mode.
void TreatIdleTaskQueue();
// The number of listed tasks (tests and traces).
int IdleTaskCount();
// The idle-task report: the script tasks (types 0 and 9) in list order as
// tab-separated rows (key, argument, routine, then the interval of a
// periodic task or the next run of a timed one) after the title and the
// headings; the list stays locked meanwhile.
struct m4area;
void IdleTaskListRn(m4area* out);

void AddSecondsToDateTime(DateM4TimeRec* dt, int seconds);
void AddMinutesToDateTime(DateM4TimeRec* dt, int minutes);

// The application hooks: 0 start-up, 1 shut-down, 2 start-up complete.
enum kOnApplication : int { kOnAppStartup = 0, kOnAppShutdown = 1, kOnAppStartupComplete = 2 };
void OnApplication(int hook);
