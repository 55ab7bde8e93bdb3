#include "f4log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "hstring.h"
#include "m4crash.h"
#include "m4global.h"
#include "m4thread.h"

namespace {

// Appends one stamped line to the file; the file is opened and closed per
// line so that no log descriptor stays open.
void write_line(const char* fileName, const char* text, int length, int messageNumber) {
  char stamp[96];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  int n = int(strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local));
  if (IsMainThread()) {
    n += snprintf(stamp + n, sizeof stamp - n, "SYSTEM ");
  } else {
    n += snprintf(stamp + n, sizeof stamp - n, "SYSTEM/THREAD(%d) ", GetThreadID());
  }
  if (messageNumber > 0) n += snprintf(stamp + n, sizeof stamp - n, "%d ", messageNumber);
  int fd = open(fileName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (ggp) pthread_mutex_lock(&ggp->logMutex);
  // One write per line keeps lines of different threads whole.
  char small[1024];
  size_t total = size_t(n) + size_t(length) + 2;
  char* line = total <= sizeof small ? small : new char[total];
  std::memcpy(line, stamp, size_t(n));
  std::memcpy(line + n, text, size_t(length));
  line[n + length] = '\r';
  line[n + length + 1] = '\n';
  (void)!write(fd, line, total);
  if (line != small) delete[] line;
  if (ggp) pthread_mutex_unlock(&ggp->logMutex);
  close(fd);
}

void log_bytes(int messageNumber, const char* text, int length, kVerbosity level, const char* logName) {
  if (!ggp || level < ggp->verbosity) return;
  char name[256];
  if (logName && *logName) {
    snprintf(name, sizeof name, "%s", logName);
  } else {
    int len = ggp->defaultLogName[0];
    std::memcpy(name, ggp->defaultLogName + 1, size_t(len));
    name[len] = 0;
    if (!len) return;
  }
  write_line(name, text, length, messageNumber);
}

}  // namespace

void LogText(int messageNumber, const unsigned char* text, kVerbosity level, const char* logName) {
  log_bytes(messageNumber, text ? reinterpret_cast<const char*>(text + 1) : "", text ? text[0] : 0, level, logName);
}

void LogText(int messageNumber, const hstring& text, kVerbosity level, const char* logName) {
  log_bytes(messageNumber, text.data(), text.length(), level, logName);
}

void LogText(const hstring& text, kVerbosity level, const char* logName) { LogText(0, text, level, logName); }

void LogCText(const char* text, kVerbosity level, const char* logName) {
  size_t len = text ? strnlen(text, 254) : 0;
  log_bytes(0, text ? text : "", int(len), level, logName);
}

void LogTextToFile(const hstring& text, const char* fileName) {
  if (fileName && *fileName) write_line(fileName, text.data(), text.length(), 0);
}

[[noreturn]] void M4Crash(const char* cause) {
  if (ggp && ggp->verbosity <= 3) {
    char line[300];
    snprintf(line, sizeof line, "CRASING TO COLLECT CRASH DATA, Cause: %s", cause ? cause : "");
    LogCText(line, kVerbSilent, nullptr);
  }
  M4Crash();
}
