#include "web/h4weblog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "files/f4filesenv.h"
#include "files/f4log.h"
#include "files/f4path.h"
#include "net/s4socket.h"
#include "platform/osfiles.h"

namespace {

// The web server writes a few lines per request. They are gathered (see
// PendingLog below) and go to the file many at a time; the file stays open
// between writes, on a descriptor that appends. The lock is taken only to
// open the file again: when the data folder's name for it changes, the
// file was removed, or the file reached the cap.
struct LogFile {
  int fd = -1;
  std::string name;
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  // Closed once no thread writes through it any more.
  ~LogFile() {
    if (fd >= 0) close(fd);
  }
};

struct KeptLog {
  std::mutex mutex;
  std::shared_ptr<LogFile> file;  // under mutex
  // Counts the openings: a thread's copy of the file is current while the
  // count is the one it took the copy at.
  std::atomic<uint64_t> opened{0};
};

KeptLog& Kept() {
  static auto* kept = new KeptLog();
  return *kept;
}

// This thread's copy of the kept file, the opening it belongs to, and its
// writes since it last looked at the file.
thread_local std::shared_ptr<LogFile> t_file;
thread_local uint64_t t_opened = 0;
thread_local int t_unchecked = 0;

// A file at the log size cap starts again from its start (emptied, so no
// older line is left after the new ones).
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

// REQUIRES the kept log's mutex. Opens the file (again); the old copy is
// closed once the last thread writing through it lets go.
void OpenKept(KeptLog& kept, const std::string& name) {
  auto file = std::make_shared<LogFile>();
  file->fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  file->name = name;
  kept.file = file->fd >= 0 ? std::move(file) : nullptr;
  kept.opened.fetch_add(1, std::memory_order_release);
}

// Takes the kept file for this thread: opened anew when the current one is
// for another name or, with reopen_from, still the copy the caller found
// removed.
void TakeKept(KeptLog& kept, const std::string& name, const LogFile* reopen_from) {
  std::lock_guard<std::mutex> lock(kept.mutex);
  if (!kept.file || kept.file->name != name || (reopen_from && kept.file.get() == reopen_from)) OpenKept(kept, name);
  t_file = kept.file;
  t_opened = kept.opened.load(std::memory_order_relaxed);
  t_unchecked = 0;
}

void WriteKept(const std::string& name, const std::string& lines) {
  KeptLog& kept = Kept();
  if (!t_file || t_opened != kept.opened.load(std::memory_order_acquire) || t_file->name != name) {
    TakeKept(kept, name, nullptr);
  } else if (++t_unchecked >= 4) {
    // Every few writes (each of many lines) the file is looked at again:
    // removed (opened anew) or at the cap (emptied).
    t_unchecked = 0;
    struct stat info;
    if (fstat(t_file->fd, &info) != 0 || info.st_nlink == 0) {
      TakeKept(kept, name, t_file.get());
    } else if (info.st_size >= kWebLogCap) {
      std::lock_guard<std::mutex> lock(kept.mutex);
      if (fstat(t_file->fd, &info) == 0 && info.st_size >= kWebLogCap) (void)!ftruncate(t_file->fd, 0);
    }
  }
  // (This thread's copy keeps the descriptor open while it writes: a
  // reopening elsewhere closes the old one only after every thread let go.)
  if (t_file) (void)!write(t_file->fd, lines.data(), lines.size());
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
  // "[socket address] ": the address's text is made again only when the
  // line is of another socket or peer than the thread's last one (a
  // request writes two lines).
  thread_local socket_ref lastSocket = -2;
  thread_local m4_socket_address lastPeer{};
  thread_local std::string lastWho;
  const m4socket* s = socket >= 0 ? Slot(socket) : nullptr;
  const m4_socket_address peer = s ? s->peer : BlankSocketAddress();
  if (socket != lastSocket || peer.family != lastPeer.family || peer.port != lastPeer.port ||
      std::memcmp(peer.addr, lastPeer.addr, sizeof peer.addr) != 0) {
    hstring who;
    who.catc("[").catlong(socket).catc(" ");
    if (socket >= 0) CatNetIP(peer, who, true);
    who.catc("] ");
    lastWho.assign(who.data() ? who.data() : "", size_t(who.length()));
    lastSocket = socket;
    lastPeer = peer;
  }
  std::string body = lastWho;
  body += text;
  CatEscaped(line, body);
  line += "\r\n";
  return line;
}

// The lines of every thread not yet in the file, in the order they were
// made: a busy server makes thousands a second, and a write each cost the
// request threads a system call per request. The gathered lines go out in
// one write once they reach kGatherBytes (by the thread whose line crossed
// it) or, on a quieter server, kGatherMs after the first of them (by the
// log's own writing thread); at exit whatever is left is written. Writes
// are taken one at a time (writing), and each takes every gathered line,
// so the file holds the lines in the order they were gathered.
constexpr size_t kGatherBytes = 64 * 1024;
constexpr int kGatherMs = 50;

struct PendingLog {
  std::mutex writing;  // taken before mutex, around taking the lines and their write
  std::mutex mutex;
  std::condition_variable wake;
  std::string lines;     // under mutex
  std::string name;      // the file of lines, under mutex
  bool waiting = false;  // the writing thread waits for a first line, under mutex
  bool started = false;  // under mutex
  pid_t owner = 0;       // a forked child writes nothing of its parent's
};

PendingLog& Pending() {
  static auto* pending = new PendingLog();
  return *pending;
}

// This process's id, asked of the system once and again in a forked
// child: each request's lines compare it, and the call cost a system call
// per request.
std::atomic<pid_t> g_ownPid{0};

pid_t OwnPid() {
  static const bool watched = [] { return pthread_atfork(nullptr, nullptr, [] { g_ownPid.store(0); }) == 0; }();
  pid_t pid = g_ownPid.load(std::memory_order_relaxed);
  if (pid == 0 || !watched) {
    pid = getpid();
    if (watched) g_ownPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// Writes every gathered line.
void WriteGathered(PendingLog& pending) {
  std::lock_guard<std::mutex> writing(pending.writing);
  std::string lines, name;
  {
    std::lock_guard<std::mutex> lock(pending.mutex);
    if (pending.lines.empty() || pending.owner != OwnPid()) return;
    lines.swap(pending.lines);
    name = pending.name;
  }
  WriteKept(name, lines);
}

void WriteAtExit() { WriteGathered(Pending()); }

void WritingThread() {
  PendingLog& pending = Pending();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(pending.mutex);
      pending.waiting = true;
      pending.wake.wait(lock, [&] { return !pending.lines.empty(); });
      pending.waiting = false;
    }
    // The lines of the next kGatherMs go with the first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(kGatherMs));
    WriteGathered(pending);
  }
}

// REQUIRES pending.mutex. The writing thread and the write at exit, once.
void StartWriting(PendingLog& pending) {
  pending.started = true;
  pending.owner = OwnPid();
  OSAtExit(WriteAtExit);
  std::thread(WritingThread).detach();
}

void WritePending() {
  if (t_unwrittenLines.empty()) return;
  unsigned char local[256];
  CToLocalP("web_sessions.log", local);
  if (local[0] == 0) {
    t_unwrittenLines.clear();
    return;
  }
  const std::string name(reinterpret_cast<const char*>(local + 1), local[0]);
  PendingLog& pending = Pending();
  bool full = false;
  for (;;) {
    std::unique_lock<std::mutex> lock(pending.mutex);
    if (pending.started && pending.owner != OwnPid()) {
      // A forked child: the lines gathered are its parent's to write, and
      // it has a writing thread of its own to start.
      pending.lines.clear();
      pending.started = false;
    }
    if (!pending.started) StartWriting(pending);
    if (!pending.lines.empty() && pending.name != name) {
      // The lines of the file named before go there first.
      lock.unlock();
      WriteGathered(pending);
      continue;
    }
    const bool first = pending.lines.empty();
    pending.name = name;
    pending.lines += t_unwrittenLines;
    full = pending.lines.size() >= kGatherBytes;
    if (first && !full && pending.waiting) {
      lock.unlock();
      pending.wake.notify_one();
    }
    break;
  }
  t_unwrittenLines.clear();
  if (full) WriteGathered(pending);
}

}  // namespace

void LogSocketToFile(socket_ref socket, const std::string& text) {
  t_unwrittenLines += SocketLogLine(socket, text);
  WritePending();
}

void LogSocketToFileLater(socket_ref socket, const std::string& text) { t_unwrittenLines += SocketLogLine(socket, text); }

void FlushSocketLog() { WritePending(); }
