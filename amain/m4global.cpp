#include "m4global.h"

#include <cstdlib>
#include <cstring>

#include "m4time.h"

m4envtype* ggp = nullptr;

namespace {
// The record lives for the whole process and is never freed.
m4envtype g_record;
}  // namespace

void SetupGlobals() {
  std::memset(static_cast<void*>(&g_record), 0, sizeof g_record);
  ggp = &g_record;
  ggp->verbosity = 3;
  static const char kLogName[] = "tarno.log";
  ggp->defaultLogName[0] = sizeof kLogName - 1;
  std::memcpy(ggp->defaultLogName + 1, kLogName, sizeof kLogName - 1);
  pthread_mutex_init(&ggp->logMutex, nullptr);
  ggp->programType = 75;
  ggp->exitStatus = 1;
}

void ReleaseGlobals() {}

void M4SetExitStatus(int status) {
  if (ggp) ggp->exitStatus = int16_t(status);
}

[[noreturn]] void M4Exit() {
  int status = ggp ? ggp->exitStatus : 1;
  ReleaseGlobals();
  std::exit(status);
}

bool check_timeout(int& stamp, int ms) {
  int now = int(MillisecondsSinceStart());
  if (stamp == 0 || stamp == -1) {
    stamp = now;
    return false;
  }
  if (now - stamp > ms) {
    stamp = now;
    return true;
  }
  return false;
}
