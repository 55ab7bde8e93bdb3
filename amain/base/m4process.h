// External programs and shell scripts: splitting a command line into an
// argument vector, starting programs through the platform's launcher
// (osprocess.h), waiting for and stopping them, running shell scripts
// with their output captured, and reaping children nobody waits for.
//
// Outside text never becomes shell text here: programs get an argument
// vector. The shell runs only scripts whose whole text the caller gave.
//
// Logs do not carry arguments or script text, which may hold passwords:
// the start line names the program and the number of arguments, and
// "scripts.log" names each script by its first word, its length and the
// start of its SHA-256 digest, followed by the script's output.
#pragma once

#include <cstdint>

#include <memory>

#include "platform/osprocess.h"

class hstring;
struct m4area;

// ---- Argument vectors ----

// An argument vector from m4malloc: entry 0, then the words of args,
// then null. Words are separated by runs of blanks outside double quotes;
// a word that begins with a double quote loses its first and last
// character; quotes inside other words stay. Leading and trailing blanks
// of args do not count.
[[nodiscard]] char** MakeArgumentVector(const char* entry0, const hstring& args);
// Frees the vector and its strings; null does nothing.
void FreeArgumentVector(char** argv);
struct ArgumentVectorFree {
  void operator()(char** argv) const { FreeArgumentVector(argv); }
};
using ArgumentVector = std::unique_ptr<char*[], ArgumentVectorFree>;

// ---- Starting programs ----

// Splits args and starts program through the launcher; entry 0 is name0,
// or when empty the program path with '\' turned into '/'. The result
// and *pid are the launcher's.
bool DoRunProgram2(const char* program, const hstring& args, const hstring& folder, int flags, const hstring& name0,
                   int* pid, bool flag, kRunProgramError* error);
bool DoRunProgram(const char* program, const hstring& args, const hstring& folder, int flags, const hstring& name0,
                  int* pid, bool flag);
// Flags 0, entry 0 the program path, launcher flag set.
bool RunProgram(const char* program, const hstring& args, const hstring& folder, int* pid);
// Starts the program with kExtProcNoWait added; empty arguments become a
// single blank. Returns the launcher's error code (0: no failure).
int StartExternalProcess(const hstring& program, const hstring& args, const hstring& folder, const hstring& name0,
                         int flags);
// Sends the kill signal (force) or the termination signal; returns the
// result of the send. A pid of 0 or less, which would signal a whole
// process group or every process, is refused with -1.
int StopExternalProcess(int pid, bool force);
// Waits for that child to end; true when the wait returned it.
bool WaitForProcess(int pid);
// Reaps the listed children that have ended, each by its own id, logging
// "Child with PID n has exited"; they leave the list. Run by an idle
// task.
void CollectChildProcesses();

// ---- Shell scripts ----

// Runs the script with bash -c in the current folder, stdin from
// /dev/null, stdout and stderr appended to output (and to "scripts.log").
// Returns the exit status (0..255; 128 + the signal when one ended it),
// or -1 when bash cannot be started or the script runs past an hour (it
// is then killed; what it wrote so far stays in output). At most cap bytes
// of output are kept (64 MiB unless the caller says less); the rest is
// read and dropped, so the script is not blocked on a full pipe, and the
// cut is logged once.
constexpr uint64_t kScriptOutputCap = uint64_t(64) << 20;
int RunShellScriptGetStdout(const hstring& script, m4area* output, uint64_t cap = kScriptOutputCap);
// Runs the script with bash -c through the launcher and waits for it; a
// failure is logged. The flag is not used.
void RunShellScript(const hstring& script, bool flag);
void RunShellScript(const hstring& script);
// The C library's system() with the command.
int RunShellScriptC(const char* command);

// ---- This process and others ----

int CurrentProcessId();

// How a script is named in the logs: its first word, its length and the
// first 16 hex digits of its SHA-256.
void DescribeScript(const hstring& script, hstring& out);
