#include "base/m4crash.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/m4log.h"

[[noreturn]] void M4Crash() {
  // A crash report must never be silent: the signals below leave the
  // system's record; stderr gets a line and the stack in case nothing
  // else does.
  static const char kLine[] = "tarno: crashing to collect crash data\n";
  (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
  void* frames[100];
  int count = backtrace(frames, 100);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  kill(getpid(), SIGQUIT);
  kill(getpid(), SIGSEGV);
  for (int i = 0; i < 10; i++) sleep(1);
  _exit(-1);
}

[[noreturn]] void M4Crash(const char* cause) {
  if (LogLevelWritten(kVerbSilent)) {
    char line[300];
    snprintf(line, sizeof line, "CRASING TO COLLECT CRASH DATA, Cause: %s", cause ? cause : "");
    LogCText(line, kVerbSilent, nullptr);
  }
  M4Crash();
}

[[noreturn]] void DumpCore() {
  struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_CORE, &limit);
  abort();
}

void LogBacktrace(const char* reason, void* const* frames, int count) {
  // Naming the frames searches the program's whole symbol table for each:
  // not done for lines that would not be written.
  if (!LogLevelWritten(kVerbosity(3))) return;
  char** symbols = backtrace_symbols(frames, count);
  char line[300];
  snprintf(line, sizeof line, "backtrace called due to: %s", reason ? reason : "");
  LogCText(line, kVerbosity(3), nullptr);
  LogCText("-------------------- backtrace start -------------------------", kVerbosity(3), nullptr);
  for (int i = 0; i < count; i++) {
    snprintf(line, sizeof line, "%d: %s", i, symbols ? symbols[i] : "?");
    LogCText(line, kVerbosity(3), nullptr);
  }
  LogCText("--------------------- backtrace end --------------------------", kVerbosity(3), nullptr);
  free(symbols);  // backtrace_symbols allocates with the C library
}

void OSBacktrace(const char* reason) {
  if (!LogLevelWritten(kVerbosity(3))) return;
  void* frames[100];
  int count = backtrace(frames, 100);
  LogBacktrace(reason, frames, count);
}
