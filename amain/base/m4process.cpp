#include "base/m4process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4filelock.h"
#include "base/m4time.h"
#include "base/m4log.h"
#include "base/m4fatal.h"
#include "base/m4sha256.h"

namespace {

constexpr const char* kScriptLog = "scripts.log";
constexpr uint64_t kScriptTimeoutMs = 3600000;  // one hour
constexpr int kReadPiece = 1000;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char* copy_to_block(const char* text, size_t n) {
  char* s = static_cast<char*>(m4malloc(int(n + 1)));
  std::memcpy(s, text, n);
  s[n] = 0;
  return s;
}

// The words of a trimmed argument text.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0, n = text.size();
  while (i < n && is_blank(text[i])) ++i;
  size_t start = i;
  bool quoted = false;
  auto add = [&](size_t end) {
    std::string word = text.substr(start, end - start);
    if (!word.empty() && word[0] == '"') word = word.size() >= 2 ? word.substr(1, word.size() - 2) : std::string();
    words.push_back(word);
  };
  while (i < n) {
    char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (is_blank(c) && !quoted) {
      add(i);
      while (i < n && is_blank(text[i])) ++i;
      start = i;
      continue;
    }
    ++i;
  }
  if (start < n) add(n);
  return words;
}

// The output a script run keeps: what is past the cap is dropped (logged
// once) and goes to neither the area nor "scripts.log".
struct ScriptOutput {
  m4area* area;
  uint64_t cap;
  uint64_t kept;
  bool cut;
};

void log_script_output(const char* bytes, int n, ScriptOutput& out) {
  uint64_t room = out.cap > out.kept ? out.cap - out.kept : 0;
  if (uint64_t(n) > room) {
    if (!out.cut) {
      char line[128];
      std::snprintf(line, sizeof line, "script output over %llu bytes: the rest is dropped",
                    static_cast<unsigned long long>(out.cap));
      LogCText(line, kVerbSilent, nullptr);
      out.cut = true;
    }
    n = int(room);
  }
  if (n <= 0) return;
  hstring piece;
  piece.copy_data(bytes, n);
  LogTextToFile(piece, kScriptLog);
  AddToM4Area(out.area, bytes, n);
  out.kept += uint64_t(n);
}

// Reads what the pipe holds now; returns the count (0: nothing waiting or
// the end).
int read_piece(int fd, char* buffer) {
  ssize_t n;
  do {
    n = read(fd, buffer, kReadPiece);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? int(n) : 0;
}

void remove_child(int pid) {
  if (!gbasep || !gbasep->childPids) return;
  pthread_mutex_lock(&gbasep->childListMutex);
  auto& list = *gbasep->childPids;
  list.erase(std::remove(list.begin(), list.end(), pid), list.end());
  pthread_mutex_unlock(&gbasep->childListMutex);
}

}  // namespace

char** MakeArgumentVector(const char* entry0, const hstring& args) {
  hstring trimmed(args);
  trimmed.trim();
  std::vector<std::string> words =
      split_words(std::string(trimmed.data() ? trimmed.data() : "", size_t(trimmed.length())));
  auto** argv = static_cast<char**>(m4malloc(int((words.size() + 2) * sizeof(char*))));
  std::memset(argv, 0, (words.size() + 2) * sizeof(char*));
  argv[0] = copy_to_block(entry0, std::strlen(entry0));
  for (size_t i = 0; i < words.size(); ++i) argv[i + 1] = copy_to_block(words[i].data(), words[i].size());
  return argv;
}

void FreeArgumentVector(char** argv) {
  if (!argv) return;
  for (char** p = argv; *p; ++p) m4free(*p);
  m4free(argv);
}

void DescribeScript(const hstring& script, hstring& out) {
  std::string text(script.data() ? script.data() : "", size_t(script.length()));
  size_t start = text.find_first_not_of(" \t\r\n");
  std::string first;
  if (start != std::string::npos) {
    size_t end = text.find_first_of(" \t\r\n;|&<>", start);
    first = text.substr(start, std::min(end == std::string::npos ? text.size() : end, start + 40) - start);
  }
  hstring digest;
  SHA256StringToHex(script, digest);
  char line[160];
  std::snprintf(line, sizeof line, "script '%s' (%d bytes, SHA-256 %.16s)", first.c_str(), script.length(),
                digest.data());
  out.copyc(line);
}

bool DoRunProgram2(const char* program, const hstring& args, const hstring& folder, int flags, const hstring& name0,
                   int* pid, bool flag, kRunProgramError* error) {
  // Entry 0 alone gets the slash form of the path.
  std::string slashed(program, strnlen(program, 255));
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string entry0 = name0.empty() ? slashed : std::string(name0.data(), size_t(name0.length()));
  ArgumentVector argv(MakeArgumentVector(entry0.c_str(), args));

  int count = 0;
  while (argv[count + 1]) ++count;
  char line[400];
  std::snprintf(line, sizeof line, "DoRunProgram(%s [%d arguments]) starting...", program, count);
  LogCText(line, kVerbDebugDetailed, nullptr);

  return DoRunProgram3(program, argv.get(), folder, flags, pid, -1, -1, -1, flag, error);
}

bool DoRunProgram(const char* program, const hstring& args, const hstring& folder, int flags, const hstring& name0,
                  int* pid, bool flag) {
  return DoRunProgram2(program, args, folder, flags, name0, pid, flag, nullptr);
}

bool RunProgram(const char* program, const hstring& args, const hstring& folder, int* pid) {
  return DoRunProgram2(program, args, folder, 0, hstring(), pid, true, nullptr);
}

int StartExternalProcess(const hstring& program, const hstring& args, const hstring& folder, const hstring& name0,
                         int flags) {
  hstring given(args);
  if (given.empty()) given.copyc(" ");
  std::string path(program.data() ? program.data() : "", size_t(program.length()));
  kRunProgramError error = kRunProgramOk;
  DoRunProgram2(path.c_str(), given, folder, flags | kExtProcNoWait, name0, nullptr, true, &error);
  return error;
}

int StopExternalProcess(int pid, bool force) {
  if (pid <= 0) return -1;
  return kill(pid, force ? SIGKILL : SIGTERM);
}

bool WaitForProcess(int pid) {
  bool reaped = OSWaitChild(pid, nullptr);
  if (reaped) remove_child(pid);
  return reaped;
}

void CollectChildProcesses() {
  if (!gbasep || !gbasep->childPids) return;
  pthread_mutex_lock(&gbasep->childListMutex);
  auto& list = *gbasep->childPids;
  for (size_t i = 0; i < list.size();) {
    int pid = list[i];
    int status = 0;
    // Only this child is asked for: a wait for any child would take the
    // exit status that another waiter is waiting for.
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) {
      if (got == pid) {
        char line[64];
        std::snprintf(line, sizeof line, "Child with PID %d has exited", pid);
        LogCText(line, kVerbDebug, nullptr);
      }
      list.erase(list.begin() + long(i));
      continue;
    }
    ++i;
  }
  pthread_mutex_unlock(&gbasep->childListMutex);
}

int RunShellScriptGetStdout(const hstring& script, m4area* output, uint64_t cap) {
  ScriptOutput kept{output, cap, 0, false};
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    LogCText("DoRunProgram, pipe() failed", kVerbSilent, nullptr);
    if (devNull >= 0) debug_close(devNull);
    return -1;
  }
  hstring description;
  DescribeScript(script, description);
  LogTextToFile(description, kScriptLog);

  std::string text(script.data() ? script.data() : "", size_t(script.length()));
  char bash[] = "bash";
  char dashC[] = "-c";
  char* argv[] = {bash, dashC, text.data(), nullptr};
  uint64_t start = MillisecondsSinceStart();
  int pid = -1;
  int err = OSSpawn("/bin/bash", argv, nullptr, devNull, out[1], out[1], false, &pid);
  debug_close(out[1]);
  if (devNull >= 0) debug_close(devNull);
  if (err != 0) {
    char line[256];
    if (err == ENOMEM || err == EAGAIN) {
      std::snprintf(line, sizeof line, "DoRunProgram(/bin/bash) failed to fork, errno=%d, '%s'", err,
                    std::strerror(err));
      if (err == ENOMEM) M4Fatal(line);
      LogCText(line, kVerbSilent, nullptr);
    } else {
      std::snprintf(line, sizeof line, "DoRunProgram(/bin/bash bash -c [script]) failed, error %d: %s", err,
                    std::strerror(err));
      LogCText(line, kVerbDebugDetailed, nullptr);
    }
    debug_close(out[0]);
    return -1;
  }

  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  char buffer[kReadPiece];
  int status = -1;
  bool timedOut = false;
  for (;;) {
    int raw = 0;
    pid_t got = waitpid(pid, &raw, WNOHANG);
    if (got == pid) {
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
      break;
    }
    if (MillisecondsSinceStart() - start > kScriptTimeoutMs) {
      timedOut = true;
      break;
    }
    int n = read_piece(out[0], buffer);
    if (n > 0) {
      log_script_output(buffer, n, kept);
    } else {
      // Wakes as soon as output arrives, else after a millisecond.
      pollfd p = {out[0], POLLIN, 0};
      (void)poll(&p, 1, 1);
    }
  }
  if (timedOut) {
    LogCText("script timeout", kVerbSilent, nullptr);
    // A script past its time is stopped and reaped, not left running.
    kill(pid, SIGKILL);
    OSWaitChild(pid, nullptr);
  }
  // What the script wrote before it ended; children it left behind may
  // keep the pipe open, so only what is there now is read.
  for (;;) {
    if (MillisecondsSinceStart() - start > kScriptTimeoutMs && !timedOut) {
      LogCText("script timeout", kVerbSilent, nullptr);
      break;
    }
    int n = read_piece(out[0], buffer);
    if (n <= 0) break;
    log_script_output(buffer, n, kept);
  }
  debug_close(out[0]);
  return timedOut ? -1 : status;
}

void RunShellScript(const hstring& script, bool) {
  hstring folder;
  std::string text(script.data() ? script.data() : "", size_t(script.length()));
  char bash[] = "bash";
  char dashC[] = "-c";
  char* argv[] = {bash, dashC, text.data(), nullptr};
  errno = 0;
  if (!DoRunProgram3("/bin/bash", argv, folder, 0, nullptr, -1, -1, -1, true, nullptr)) {
    int err = errno;
    hstring line, description;
    line.copyc("system() failed, script='");
    DescribeScript(script, description);
    line.cat(description).catc("', errno=").catlong(err);
    LogText(line, kVerbDebug, nullptr);
  }
}

void RunShellScript(const hstring& script) { RunShellScript(script, true); }

int RunShellScriptC(const char* command) { return std::system(command); }

int CurrentProcessId() { return int(getpid()); }
