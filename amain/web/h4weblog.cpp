#include "web/h4weblog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "files/f4filesenv.h"
#include "files/f4log.h"
#include "files/f4path.h"
#include "net/s4socket.h"

namespace {

// The web server writes a few lines per request: the file stays open
// between lines (reopened when the data folder's name for it changes or
// the file was removed) instead of an open and a close per line.
struct KeptLog {
  std::mutex mutex;
  int fd = -1;
  std::string name;
  off_t end = 0;     // where the next line goes
  int unchecked = 0;  // lines since the file was last looked at
};

KeptLog& Kept() {
  static auto* kept = new KeptLog();
  return *kept;
}

// A file at the log size cap is written again from its start, as the
// other log files are.
constexpr off_t kWebLogCap = 100000001;
constexpr int kWebLogTextCap = 8192;

// Control characters as escapes, so that no text ends its line and forges
// the next.
void CatEscaped(std::string& line, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t n = text.size() < size_t(kWebLogTextCap) ? text.size() : size_t(kWebLogTextCap);
  while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  line.reserve(line.size() + n + 2);
  for (size_t i = 0; i < n; i++) {
    // A run of plain characters goes in at once.
    size_t run = i;
    while (run < n && static_cast<unsigned char>(text[run]) >= 0x20 && text[run] != 0x7F) run++;
    if (run > i) {
      line.append(text, i, run - i);
      i = run - 1;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') line += "\\r";
    else if (c == '\n') line += "\\n";
    else if (c == '\t') line += "\\t";
    else {
      line += "\\x";
      line += kHex[c >> 4];
      line += kHex[c & 15];
    }
  }
  if (n < text.size()) line += " [" + std::to_string(text.size() - n) + " more bytes left out]";
}

void WriteKept(const std::string& name, const std::string& line) {
  KeptLog& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  // Every 64 lines the file is looked at again: removed (reopened) or
  // grown by another writer.
  if (kept.fd >= 0 && (kept.name != name || ++kept.unchecked >= 64)) {
    struct stat info;
    kept.unchecked = 0;
    if (kept.name != name || fstat(kept.fd, &info) != 0 || info.st_nlink == 0) {
      close(kept.fd);
      kept.fd = -1;
    } else {
      kept.end = info.st_size;
    }
  }
  if (kept.fd < 0) {
    kept.fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (kept.fd < 0) return;
    kept.name = name;
    kept.unchecked = 0;
    struct stat info;
    kept.end = fstat(kept.fd, &info) == 0 ? info.st_size : 0;
  }
  if (kept.end >= kWebLogCap) kept.end = 0;
  const ssize_t written = pwrite(kept.fd, line.data(), line.size(), kept.end);
  if (written > 0) kept.end += written;
}

// The log's time stamp; without milliseconds the text of a second is
// made once per thread (a request writes two lines, a busy server
// thousands a second).
std::string Stamp() {
  thread_local time_t second = -1;
  thread_local std::string text;
  const bool millis = gbasep && gbasep->cmd.logMilliseconds;
  const time_t now = time(nullptr);
  if (millis || now != second) {
    hstring stamp;
    LogTimeStamp(stamp);
    text.assign(stamp.data() ? stamp.data() : "", size_t(stamp.length()));
    second = millis ? -1 : now;
  }
  return text;
}

}  // namespace

namespace {

// Lines of this thread not yet written (LogSocketToFileLater): they go to
// the file with the thread's next line, in one write.
thread_local std::string t_unwrittenLines;

// The line for text, or empty when no log is kept.
std::string SocketLogLine(socket_ref socket, const std::string& text) {
  // A threshold above every line's level writes no log at all.
  if (!gbasep || gfilesp->verbosity > kVerbSilent) return std::string();
  // Tool runs keep no log files.
  if ((gbasep->toolRun || gbasep->programType == 35) && gbasep->programType != 75) return std::string();
  if (socket < 0) socket = GetThreadHTTPSocket();
  std::string line = Stamp();
  line += "SYSTEM";
  if (!IsMainThread()) line += "/THREAD(" + std::to_string(GetThreadID()) + ")";
  line += ' ';
  hstring who;
  who.catc("[").catlong(socket).catc(" ");
  if (socket >= 0) CatSocketRemoteIP(socket, who, true);
  who.catc("] ");
  std::string body(who.data() ? who.data() : "", size_t(who.length()));
  body += text;
  CatEscaped(line, body);
  line += "\r\n";
  return line;
}

void WritePending() {
  if (t_unwrittenLines.empty()) return;
  unsigned char local[256];
  CToLocalP("web_sessions.log", local);
  if (local[0] != 0) WriteKept(std::string(reinterpret_cast<const char*>(local + 1), local[0]), t_unwrittenLines);
  t_unwrittenLines.clear();
}

}  // namespace

void LogSocketToFile(socket_ref socket, const std::string& text) {
  t_unwrittenLines += SocketLogLine(socket, text);
  WritePending();
}

void LogSocketToFileLater(socket_ref socket, const std::string& text) { t_unwrittenLines += SocketLogLine(socket, text); }

void FlushSocketLog() { WritePending(); }
