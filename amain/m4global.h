// The global state record: one per process, reached through ggp, made by
// SetupGlobals at start-up and released by ReleaseGlobals from M4Exit.
// Members are grouped by the subsystem that owns them; each subsystem adds
// its own group as it is built.
#pragma once

#include <pthread.h>

#include <cstdint>

struct m4envtype {
  // Files and logging.
  int verbosity;                  // threshold of kVerbosity, 3 by default
  unsigned char defaultLogName[256];  // length-byte name, "tarno.log"
  pthread_mutex_t logMutex;

  // Start-up, run modes and idle tasks.
  int32_t programType;            // 75: none chosen yet
  int16_t exitStatus;             // handed to the native exit

  // Text tables (base runtime).
  uint32_t defaultPackKey;        // set when the record is made
};

extern m4envtype* ggp;

// Builds the global record zero-filled and sets the initial values.
void SetupGlobals();
// Frees what the global record owns; the record itself stays.
void ReleaseGlobals();

// Orderly program exit with the stored exit status; does not return.
[[noreturn]] void M4Exit();
// Sets the status that M4Exit hands to the system.
void M4SetExitStatus(int status);

// stamp 0 or -1: set to now, false. Otherwise true (and the stamp renewed)
// when more than ms milliseconds have passed since the stamp.
bool check_timeout(int& stamp, int ms);
