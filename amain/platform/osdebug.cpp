#include "platform/osdebug.h"

#include <csignal>
#include <cstdio>
#include <cstring>

bool DebuggerAttached() {
  // Linux names the tracing process in /proc/self/status; 0 when none.
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      long pid = 0;
      std::sscanf(line + 10, "%ld", &pid);
      attached = pid != 0;
      break;
    }
  }
  std::fclose(f);
  return attached;
}

void M4Debugger() {
  if (DebuggerAttached()) std::raise(SIGTRAP);
}
