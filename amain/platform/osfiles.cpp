#include "platform/osfiles.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"

namespace {

// Set by OSSetResourceFolder; empty means the default.
char g_resource_override[PATH_MAX];

}  // namespace

bool OSExecutablePath(char* out) {
  // The program's path is read once: the start asks for it a dozen times
  // (the resource folder), and a program replaced while it runs keeps the
  // folder it started from.
  struct ExePath {
    char path[PATH_MAX];
    ssize_t n;
    ExePath() {
      n = readlink("/proc/self/exe", path, PATH_MAX - 1);
      path[n > 0 ? n : 0] = 0;
    }
  };
  static const ExePath exe;
  std::memcpy(out, exe.path, size_t(exe.n > 0 ? exe.n : 0) + 1);
  return exe.n > 0;
}

void GetCurAppDir(char* out) {
  out[0] = 0;
  char exe[PATH_MAX];
  if (!OSExecutablePath(exe)) return;
  char* slash = std::strrchr(exe, '/');
  if (!slash) return;
  *slash = 0;
  size_t length = strnlen(exe, 255);
  std::memcpy(out, exe, length);
  out[length] = 0;
}

void OSGetResourceFolder(hstring& out) {
  if (g_resource_override[0]) {
    out.copyc(g_resource_override);
    return;
  }
  char dir[256];
  GetCurAppDir(dir);
  out.copyc(dir).catc("/resources/");
}

void OSSetResourceFolder(const hstring& folder) {
  folder.tocstr(g_resource_override, int(sizeof g_resource_override) - 2);
  size_t n = std::strlen(g_resource_override);
  if (n && g_resource_override[n - 1] != '/') std::strcat(g_resource_override, "/");
}

void svDrawM4String(const hstring& line) {
  int n = line.length() < 255 ? line.length() : 255;
  std::fprintf(stderr, "%.*s\n", n, line.data());
}

void OSLogThis(const hstring& line) {
  if (gbasep && !gbasep->consoleLog) return;
  std::fprintf(stderr, "LOG: %.*s\n", int(line.length()), line.data());
}

namespace {
std::atomic<bool> g_withoutStaticTeardown{false};
}  // namespace

void OSAtExit(void (*step)()) {
  std::atexit(step);
  std::at_quick_exit(step);
}

void OSEndWithoutStaticTeardown() { g_withoutStaticTeardown = true; }

[[noreturn]] void OSM4Exit(bool, int status) {
  std::fflush(stdout);
  if (g_withoutStaticTeardown) {
    // quick_exit runs the registered steps and flushes no stream itself.
    std::fflush(nullptr);
    std::quick_exit(status);
  }
  std::exit(status);
}
