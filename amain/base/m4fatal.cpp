#include "base/m4fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/m4crash.h"
#include "base/m4log.h"
#include "platform/osdialogs.h"

namespace {
std::atomic<void (*)(const char*)> g_show{nullptr};
}  // namespace

void M4DiagnosticLine(const char* text, const char* valueText, bool fatalForm, char* out) {
  const size_t room = 256;
  int n = snprintf(out, room, "%s", text ? text : "");
  if (!valueText || n < 0 || size_t(n) >= room - 1) return;
  if (fatalForm || n > 0) out[n++] = ' ';
  snprintf(out + n, room - size_t(n), "%s", valueText);
}

[[noreturn]] void M4FatalLine(const char* line) {
  // The program may be stopping because memory is exhausted: stderr is
  // written with no allocation.
  (void)!write(STDERR_FILENO, "tarno: fatal error: ", 20);
  (void)!write(STDERR_FILENO, line, strlen(line));
  (void)!write(STDERR_FILENO, "\n", 1);
  M4Crash(line);
}

[[noreturn]] void M4Fatal(const char* text) {
  char line[256];
  M4DiagnosticLine(text, nullptr, true, line);
  M4FatalLine(line);
}

[[noreturn]] void M4Fatal(const char* text, int32_t value) {
  char number[16];
  snprintf(number, sizeof number, "%d", value);
  char line[256];
  M4DiagnosticLine(text, number, true, line);
  M4FatalLine(line);
}

void SetM4TraceShowHook(void (*show)(const char* line)) { g_show.store(show, std::memory_order_release); }

void M4TraceLine(const char* line, bool show) {
  if (show) {
    void (*hook)(const char*) = g_show.load(std::memory_order_acquire);
    // The line is logged below: the alert showing it adds none.
    OSSetAlertLoggedByCaller(true);
    if (hook) hook(line);
    OSSetAlertLoggedByCaller(false);
  }
  LogTraceText(line);
}

void M4Trace(const char* text) {
  char line[256];
  M4DiagnosticLine(text, nullptr, false, line);
  M4TraceLine(line, true);
}

void M4Trace(const char* text, int32_t value) {
  char number[16];
  snprintf(number, sizeof number, "%d", value);
  char line[256];
  M4DiagnosticLine(text, number, false, line);
  M4TraceLine(line, true);
}
