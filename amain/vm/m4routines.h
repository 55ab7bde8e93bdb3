// Script routines by name and the script-job queue of the script threads.
//
// Until the compiler and the interpreter are built, a routine "by name" is
// a native function registered under that name (tests and built-in stand-ins
// register theirs); the look-up, the argument and the updating mark behave
// as the loaded objects' routine hash will.
//
// The script-job queue holds jobs for the script threads. One worker thread
// serves it, started with the first job; it runs each job's function on its
// own thread and then the job's done function. Jobs run in queue order.
// States of the queue: empty <-> jobs waiting; the worker ends only at
// ScriptJobsShutdown (the program's end), after the job it is running.
#pragma once

#include <cstdint>

class hstring;

// A native routine: gets the one string argument (empty when none was
// pushed); returns its result (routines of procedures return 0).
using QslNativeFn = int (*)(const hstring& argument);

struct QslRoutineInfo {
  QslNativeFn fn;
  bool updates;      // the routine writes to the database
  int arguments;     // declared string arguments (0 or 1)
};

// Registers (or replaces, or with fn null removes) the routine name (any
// case). The name is copied.
void RegisterQslRoutine(const char* name, QslNativeFn fn, bool updates, int arguments);
// Removes every registered routine.
void ClearQslRoutines();
// The routine of that name (any case), null when none is loaded.
const QslRoutineInfo* QslRoutine(const hstring& name);
const QslRoutineInfo* QslRoutineC(const char* name);
// Runs the routine with the argument; false when it does not exist.
bool ExecQslRoutine(const QslRoutineInfo* routine, const hstring& argument, int* result);
// Runs the routine by name without an argument: the loaded objects'
// routine when there is one (CallQsl), else a registered native routine;
// false when neither exists.
bool CallNamedRoutine(const char* name);

// ---- Script-job queue ----

// Job kinds on the queue (frozen numbers of the job records).
enum kScriptJobKind : int32_t {
  kJobIdleQslToThread = 13,  // a threaded idle task
  kJobExportToThread = 24,   // a threaded text backup
  kJobCleanBackupFolder = 35,  // thinning the timed-backup folder
};

using ScriptJobFn = void (*)(void* data);

// Queues a job: run(data) on the worker thread. Starts the worker when it
// is not running. False (nothing queued) after ScriptJobsShutdown.
bool QueueScriptJob(kScriptJobKind kind, ScriptJobFn run, void* data);
// The number of jobs of that kind queued or running.
int ScriptJobsPending(kScriptJobKind kind);
// Waits at most ms until no job of the kind is queued or running; true
// when none is.
bool WaitScriptJobs(kScriptJobKind kind, int ms);
// Lets the worker finish its job, drops the queued ones (their run is not
// called) and ends the worker. Further jobs are refused.
void ScriptJobsShutdown();
// Allows jobs again after a shutdown (tests).
void ScriptJobsRestart();
