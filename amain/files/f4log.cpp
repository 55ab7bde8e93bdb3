#include "files/f4log.h"

#include <atomic>

#include <errno.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4crash.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "files/f4file.h"
#include "files/f4filesenv.h"
#include "files/f4lines.h"
#include "files/f4path.h"
#include "platform/osfiles.h"

namespace {

// A log file at this size or larger is written from its start again.
constexpr int64_t kLogSizeCap = 100000001;

// Log writes in progress on the main thread; a re-entry from inside a write
// goes on without the mutex.
int gMainRecursion = 0;

// The most bytes one line's text takes in the log; the rest is left out
// and the line says so.
constexpr int kLogTextCap = 8192;

// Lines of the default log held back while the data folder is not known
// yet (HoldLogLines), each ending "\r\n", at most kHeldCap bytes.
constexpr int kHeldCap = 256 * 1024;
bool gHolding = false;
constexpr int kHeldLogFile = -2;  // GetLogFile's answer for the held default log
hstring* gHeld = nullptr;
// The held lines that were not shown on the console when logged: only
// these go to the console when the held lines end up there.
hstring* gHeldUnshown = nullptr;
int gHeldDropped = 0;

// Appends the text with every control character written as an escape
// ("\r", "\n", "\t", else "\xNN"), so that no text can end its line and
// forge the next; cut after kLogTextCap bytes, at a character's start.
void cat_escaped(hstring& line, const hstring& text) {
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const int n = text.length();
  // Each byte takes at most four characters; the text is built in place
  // and its runs of printable bytes go in whole.
  char buffer[kLogTextCap + 4];
  int used = 0;
  int taken = 0;
  while (taken < n && used < kLogTextCap) {
    int run = taken;
    const int runEnd = taken + (kLogTextCap - used) < n ? taken + (kLogTextCap - used) : n;
    while (run < runEnd && p[run] >= 0x20 && p[run] != 0x7F) run++;
    if (run > taken) {
      std::memcpy(buffer + used, p + taken, size_t(run - taken));
      used += run - taken;
      taken = run;
      continue;
    }
    const unsigned char c = p[taken++];
    buffer[used++] = '\\';
    if (c == '\r') {
      buffer[used++] = 'r';
    } else if (c == '\n') {
      buffer[used++] = 'n';
    } else if (c == '\t') {
      buffer[used++] = 't';
    } else {
      buffer[used++] = 'x';
      buffer[used++] = kHex[c >> 4];
      buffer[used++] = kHex[c & 15];
    }
  }
  // Back to the start of a UTF-8 sequence cut in its middle.
  while (taken < n && taken > 0 && (p[taken] & 0xC0) == 0x80) {
    taken--;
    used--;
  }
  if (used > 0) line.cat_data(buffer, used);
  if (taken < n) {
    char more[64];
    snprintf(more, sizeof more, " [%d more bytes left out]", n - taken);
    line.catc(more);
  }
}


bool is_tool_product() { return gbasep->toolRun || gbasep->programType == 35; }

// The seek before a line: the end, or offset 0 once the file is capped.
void seek_for_line(int file) {
  int64_t size = F4GetEof(file);
  F4SetPos(file, uint64_t(size >= kLogSizeCap || size < 0 ? 0 : size));
}

// Takes the log mutex by trying only. The main thread keeps trying (or
// goes on without it when it re-enters a write of its own); another thread
// tries 51 times. Returns whether the mutex is held.
std::atomic<LogLineHandOver> gHandOver{nullptr};
std::atomic<LogMessageText> gMessageText{nullptr};

bool take_log_mutex(bool mainThread, bool mayHandOver = false) {
  for (int tries = 0;; tries++) {
    if (pthread_mutex_trylock(&gfilesp->logMutex) == 0) return true;
    if (mainThread && gMainRecursion > 0) return false;
    if (!mainThread && tries >= 50 && mayHandOver) return false;
    if (!mainThread && tries >= 50) {
      // Until the main thread's event queue exists there is no one to hand
      // the line to: wait for the mutex instead.
      pthread_mutex_lock(&gfilesp->logMutex);
      return true;
    }
    usleep(100);
  }
}

// The sink's calls: the level test is made by the caller.
void sink_line(int messageNumber, const hstring& text, const char* logName) {
  LogThis(GetLogFile(logName), messageNumber, text, false, true, true);
}

void sink_to_file(const hstring& text, const char* fileName) {
  hstring line;
  LogTimeStamp(line);
  DoLogThis(line, GetLogFile(fileName), 0, text, true, false);
}

const LogSink kFileSink = {sink_line, sink_to_file};

}  // namespace

void LogTimeStamp(hstring& out) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  // Written digit by digit: every log line is stamped.
  char stamp[32];
  auto two = [&stamp](int at, int value) {
    stamp[at] = char('0' + value / 10 % 10);
    stamp[at + 1] = char('0' + value % 10);
  };
  int year = local.tm_year + 1900;
  int n = 0;
  if (year >= 0 && year <= 9999) {
    two(0, year / 100);
    two(2, year % 100);
    n = 4;
  } else {
    n = snprintf(stamp, 12, "%d", year);
  }
  stamp[n] = '-';
  two(n + 1, local.tm_mon + 1);
  stamp[n + 3] = '-';
  two(n + 4, local.tm_mday);
  stamp[n + 6] = ' ';
  two(n + 7, local.tm_hour);
  stamp[n + 9] = ':';
  two(n + 10, local.tm_min);
  stamp[n + 12] = ':';
  two(n + 13, local.tm_sec);
  n += 15;
  if (gbasep && gbasep->cmd.logMilliseconds) {
    const int ms = int(now.tv_usec / 1000);
    stamp[n] = '.';
    stamp[n + 1] = char('0' + ms / 100);
    two(n + 2, ms % 100);
    n += 4;
  }
  stamp[n++] = ' ';
  out.copy_data(stamp, n);
}

int GetLogFile(const char* logName) {
  if (!gbasep) return F4InvalidFile();
  unsigned char name[256];
  if (logName && *logName) {
    CToLocalP(logName, name);
  } else {
    FileNameToLocal(gbasep->defaultLogName, name);
  }
  if (name[0] == 0) return F4InvalidFile();
  if (is_tool_product() && gbasep->programType != 75) return F4InvalidFile();
  if (gHolding && !(logName && *logName)) return kHeldLogFile;
  int file;
  for (int waits = 0; waits <= 100; waits++) {
    if (F4OpenLocal(name, &file, 35) == 0) return file;
    if (!F4FileExists(name)) break;
    if (waits == 100) return F4InvalidFile();
    usleep(200);
  }
  if (F4Create(name, &file, 0, 0, 0) != 0) return F4InvalidFile();
  return file;
}

void LogThis(int file, int messageNumber, const hstring& text, bool system, bool show, bool withCompany) {
  hstring line;
  LogTimeStamp(line);
  if (withCompany && gbasep && gfilesp->verbosity == 0) {
    char company[32];
    snprintf(company, sizeof company, "(%d) ", GetThreadCompno());
    line.catc(company);
  }
  DoLogThis(line, file, messageNumber, text, system, show);
}

void SetLogLineHandOver(LogLineHandOver handOver) { gHandOver.store(handOver); }

void SetLogMessageText(LogMessageText text) { gMessageText.store(text); }

void DoLogThis(hstring& line, int file, int messageNumber, const hstring& text, bool system, bool show) {
  bool mainThread = IsMainThread();
  const LogLineHandOver handOver = mainThread ? nullptr : gHandOver.load();
  bool locked = gbasep ? take_log_mutex(mainThread, handOver != nullptr) : false;
  if (gbasep && !mainThread && !locked) {
    // The mutex stays taken: the main thread writes the line later.
    if (handOver && handOver(line, file, messageNumber, text, system, show)) return;
    pthread_mutex_lock(&gfilesp->logMutex);
    locked = true;
  }
  if (mainThread) gMainRecursion++;

  // The sign: "SYSTEM", or the user of the thread's session slot, which
  // is empty until logins exist; the thread mark off the main thread.
  hstring sign;
  if (system) sign.copyc("SYSTEM");
  if (!mainThread) {
    char mark[32];
    snprintf(mark, sizeof mark, "/THREAD(%d)", GetThreadID());
    sign.catc(mark);
  }
  if (!sign.empty()) line.cat(sign).catchr(' ');
  if (messageNumber > 0) {
    // The text of the language tables, before they exist the built-in
    // English text; the bare number only when neither has a text.
    hstring message;
    if (const LogMessageText text = gMessageText.load()) text(message, messageNumber);
    if (message.empty()) {
      char number[16];
      snprintf(number, sizeof number, "%d", messageNumber);
      message.copyc(number);
    }
    line.cat(message).catchr(' ');
  }
  cat_escaped(line, text);

  if (file == kHeldLogFile) {
    // The data folder's log does not exist yet: kept for it.
    if (!gHeld) gHeld = new hstring();
    if (gHeld->length() + line.length() + 2 <= kHeldCap) {
      gHeld->cat(line).cat_data("\r\n", 2);
      if (!show) {
        if (!gHeldUnshown) gHeldUnshown = new hstring();
        gHeldUnshown->cat(line).cat_data("\r\n", 2);
      }
    } else {
      gHeldDropped++;
    }
    file = F4InvalidFile();
  }
  if (F4IsValid(file)) {
    // One write for the whole line keeps it in one piece for readers; it
    // goes at the end, or at offset 0 once the file is capped.
    seek_for_line(file);
    iovec pieces[2] = {{line.data(), size_t(line.length())}, {const_cast<char*>("\r\n"), 2}};
    (void)writev(file, pieces, 2);
  }
  if (show) svDrawM4String(line);
  OSLogThis(line);
  if (F4IsValid(file)) F4Close(file);
  if (mainThread) gMainRecursion--;
  if (locked) pthread_mutex_unlock(&gfilesp->logMutex);
}

void InstallLogSink() { SetLogSink(&kFileSink); }

void LogTextSystem(int messageNumber, const unsigned char* text, kVerbosity level) {
  if (!gbasep || level < gfilesp->verbosity) return;
  hstring body;
  if (text) body.copy_data(text + 1, text[0]);
  LogThis(GetLogFile(nullptr), messageNumber, body, true, true, true);
}

void LogUptime(bool atStart) {
  if (!gbasep || is_tool_product()) return;
  hstring stamp;
  LogTimeStamp(stamp);
  unsigned char tmpName[256], logName[256];
  CToLocalP("uptime.tmp", tmpName);
  CToLocalP("uptime.log", logName);
  int file;
  if (!atStart) {
    if (F4OpenLocal(tmpName, &file, F4FILE_READ | F4FILE_WRITE) != 0 && F4Create(tmpName, &file, 0, 0, 0) != 0) return;
    F4SetPos(file, 0);
    (void)F4Write(file, stamp);
    F4Close(file);
    return;
  }
  hstring last;
  if (F4OpenLocal(tmpName, &file, F4FILE_READ) == 0) {
    int64_t size = F4GetEof(file);
    if (size > 0 && size < 4096 && F4Read(file, int(size), last) != 0) last = hstring();
    F4Close(file);
  }
  if (F4OpenLocal(logName, &file, F4FILE_READ | F4FILE_WRITE) != 0 && F4Create(logName, &file, 0, 0, 0) != 0) return;
  seek_for_line(file);
  if (!last.empty()) (void)F4WriteSLn(file, last);
  (void)F4Write(file, stamp);
  F4Close(file);
}

void StartIOTrace() {
  static const char* const kNames[4] = {"iotrace-lr.txt", "iotrace-lw.txt", "iotrace-pr.txt", "iotrace-pw.txt"};
  for (int kind = 0; kind < 4; kind++) {
    unsigned char name[256];
    CToLocalP(kNames[kind], name);
    int file;
    if (gfilesp->ioTraceFiles[kind] >= 0) F4Close(gfilesp->ioTraceFiles[kind]);
    gfilesp->ioTraceFiles[kind] = F4Create(name, &file, F4FILE_TRUNCATE, 0, 0) == 0 ? file : -1;
  }
}

void TraceIO(int diskPointer, kIOType kind) {
  if (!gbasep || kind < 0 || kind > 3 || gfilesp->ioTraceFiles[kind] < 0) return;
  uint32_t dp = uint32_t(diskPointer);
  uint64_t offset = uint64_t(dp & ~0x1FFu) | (uint64_t(dp & 0x1FFu) << 32);
  char line[64];
  int n = snprintf(line, sizeof line, "%lld\t%llu\n", static_cast<long long>(MillisecondsSinceStart()),
                   static_cast<unsigned long long>(offset));
  (void)F4Write(gfilesp->ioTraceFiles[kind], line, n);
}

void HoldLogLines() { gHolding = true; }

bool LogLinesHeld() { return gHolding; }

void ReleaseHeldLogLines(bool toConsole) {
  if (!gHolding) return;
  gHolding = false;
  hstring held;
  if (gHeld) {
    held = *gHeld;
    delete gHeld;
    gHeld = nullptr;
  }
  hstring unshown;
  if (gHeldUnshown) {
    unshown = *gHeldUnshown;
    delete gHeldUnshown;
    gHeldUnshown = nullptr;
  }
  // The console has shown the other lines already.
  if (toConsole) held = unshown;
  if (gHeldDropped > 0) {
    char note[96];
    int n = snprintf(note, sizeof note, "%d start-up log lines left out\r\n", gHeldDropped);
    held.cat_data(note, n);
    gHeldDropped = 0;
  }
  if (held.empty()) return;
  if (toConsole) {
    std::fwrite(held.data(), 1, size_t(held.length()), stderr);
    return;
  }
  int file = GetLogFile(nullptr);
  if (!F4IsValid(file)) return;
  seek_for_line(file);
  (void)F4Write(file, held);
  F4Close(file);
}

void LogTick(int, const char*) {}

void LogTick(int, const hstring&) {}
