#include "records/m4fatal.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "files/f4log.h"
#include "values/m4numtext.h"

namespace {

void build_text(char* out, size_t room, const char* text, const void* value, M4Type type) {
  int n = snprintf(out, room, "%s", text ? text : "");
  if (!value || n < 0 || size_t(n) >= room) return;
  switch (type) {
    case M4Long:
      snprintf(out + n, room - size_t(n), " %d", *static_cast<const int*>(value));
      break;
    case M4Val: {
      // All seven decimals, '.' and no grouping: the exact amount.
      unsigned char p[256];
      DoValToStr(static_cast<const m4val*>(value), '.', true, kM4ValDecimals, 0, false, p);
      snprintf(out + n, room - size_t(n), " %.*s", int(p[0]), reinterpret_cast<const char*>(p + 1));
      break;
    }
    default:
      break;
  }
}

}  // namespace

[[noreturn]] void M4Fatal(const char* text, const void* value, M4Type type) {
  char line[512];
  build_text(line, sizeof line, text, value, type);
  // The program may be stopping because memory is exhausted: stderr is
  // written with no allocation.
  (void)!write(STDERR_FILENO, "tarno: fatal error: ", 20);
  (void)!write(STDERR_FILENO, line, strlen(line));
  (void)!write(STDERR_FILENO, "\n", 1);
  M4Crash(line);
}

void M4Trace(const char* text, const void* value, M4Type type) {
  char line[512];
  build_text(line, sizeof line, text, value, type);
  LogCText(line, kVerbSilent, nullptr);
}
