// The platform's program launcher.
//
// Children are started with posix_spawn: nothing runs in the child between
// the fork and the exec but the listed descriptor actions, every signal
// goes back to its default disposition and mask, and every descriptor but
// 0, 1 and 2 is closed in the child.
#pragma once

class hstring;

// Flags for starting an external program, a bit set passed through from
// the callers.
enum kExtProcFlags : int {
  kExtProcNone = 0,
  kExtProcNoWait = 2,  // return once started; the child is reaped by
                       // CollectChildProcesses (m4process.h)
};

// The launcher's result code.
enum kRunProgramError : int {
  kRunProgramOk = 0,
  kRunProgramFailed = 1,
};

// Starts program with the argument vector (argv[0] first, ending in null)
// in the working folder (empty: the current folder; a relative program
// path is taken relative to it). fdIn, fdOut, fdErr become the child's
// descriptors 0, 1, 2; -1 leaves the parent's.
//   With arguments after argv[0]: the program is started and waited for,
//   unless its name ends in "app" or flags has kExtProcNoWait; a child
//   not waited for joins the child list.
//   With argv[0] alone: the program is opened as an application by name:
//   the path as given (searched along PATH when it holds no '/'), then
//   the same name in the program's folder; it is never waited for, and
//   *error (when given) receives kRunProgramOk or kRunProgramFailed.
// *pid (when given) receives the child's process id. Returns whether the
// program was started (and, when waited for, could be waited for).
bool DoRunProgram3(const char* program, char* const argv[], const hstring& folder, int flags, int* pid, int fdIn,
                   int fdOut, int fdErr, bool flag, kRunProgramError* error);

// Starts path with argv in folder (null or empty: the current folder) and
// the three descriptors as above; searchPath looks a name without '/' up
// along PATH; envp (null: this process's) is the child's environment.
// Returns 0 with *pid set, or the system's error number (the start
// failed: no child exists).
int OSSpawn(const char* path, char* const argv[], const char* folder, int fdIn, int fdOut, int fdErr, bool searchPath,
            int* pid, char* const envp[] = nullptr);
// Waits for the child pid to end, retrying when interrupted. Returns
// whether that child was reaped; *status (when given) receives its exit
// status, or 128 + the signal that ended it.
bool OSWaitChild(int pid, int* status);
// Adds a child that nobody waits for to the child list.
void OSAddChildToList(int pid);
