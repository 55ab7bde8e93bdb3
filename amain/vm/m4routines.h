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
#include <vector>

#include "base/hstring.h"

// A native routine: gets the one string argument (empty when none was
// pushed); returns its result (routines of procedures return 0).
using QslNativeFn = int (*)(const hstring& argument);

// One argument of a call by name: a string or an integer (16, 32 or 64
// bits alike).
struct QslArg {
  bool isText = false;
  hstring text;
  int64_t number = 0;

  static QslArg Text(const hstring& value) {
    QslArg arg;
    arg.isText = true;
    arg.text = value;
    return arg;
  }
  static QslArg Number(int64_t value) {
    QslArg arg;
    arg.number = value;
    return arg;
  }
};

// A native routine called with arguments: gets them in order, leaves its
// boolean result.
using QslRoutineFn = bool (*)(const std::vector<QslArg>& args);

struct QslRoutineInfo {
  QslNativeFn fn;
  bool updates;      // the routine writes to the database
  int arguments;     // declared string arguments (0 or 1)
  QslRoutineFn argsFn = nullptr;  // the form called with arguments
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

// Whether a routine of that name exists: in the loaded objects, or
// registered (QslRegisterRoutine).
bool QslRoutineDefined(const char* name);
// Runs the routine with the arguments pushed in order and a boolean result
// cell in front (step limit 1,000,000,000): the loaded objects' routine
// when there is one, else the registered one. False when neither exists,
// else true with *result the boolean it left (false after a run-time
// error); result may be null.
bool QslCallByName(const char* name, const std::vector<QslArg>& args, bool* result);
// Registers (or with a null routine removes) the form of a native routine
// called with arguments, under the name (any case).
void QslRegisterRoutine(const char* name, QslRoutineFn routine);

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
