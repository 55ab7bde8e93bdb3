#include "sync/y4cloneserver.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/osquitsignal.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4exit.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "engine/d4fatal.h"
#include "engine/d4format.h"
#include "engine/d4journal.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "impex/i4tbimport.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "records/m4blocks.h"
#include "records/m4defaults.h"
#include "records/m4regdefs.h"
#include "records/m4shared.h"
#include "server/s4transfer_vi.h"
#include "values/m4date.h"
#include "sync/y4clone.h"
#include "values/m4md5.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4structs.h"
#include "wire/c4writers.h"

namespace {

// Request values of the clone exchange (frozen with the protocol).
constexpr int16_t kCloneGetChallenge = 161;
constexpr int16_t kCloneStartTextBackup = 157;
constexpr int16_t kCloneGetJournal = 158;
constexpr int16_t kClonePollTextBackup = 159;
constexpr int16_t kCloneGetFiles = 162;
constexpr int16_t kCloneGetFile = 163;
constexpr int kCloneMaxDepth = 32;
constexpr int16_t kCloneProtocol = 4;
constexpr const char* kCloneLocalBackup = "CLONETB.TXT";
// CloneHeader field sizes.
constexpr int kCloneAddressBytes = 45;
constexpr int kCloneTbNameBytes = 24;
constexpr int kHdrCloneTbName = 256;
static_assert(kHdrCloneTbName + kCloneTbNameBytes <= kHeaderSize);
// The largest reply read: a journal batch holds whole transactions.
constexpr uint32_t kCloneMaxReply = 256u * 1024 * 1024;
// A reply frame up to this size stays allocated for the next reply (a text
// backup's parts are read one after the other into the same buffer).
constexpr size_t kCloneKeptFrameBytes = 1024 * 1024;
constexpr int kCloneConnectSeconds = 10;

void (*g_rotateLog)(const char* name) = nullptr;

void ClonerRotateLogs() {
  if (!g_rotateLog) return;
  g_rotateLog("tarno.log");
  g_rotateLog("cloning.log");
}

void ClonerLog(const std::string& text) {
  hstring line;
  line.copyc(text.c_str());
  LogTextToFile(line, "cloning.log");
}
void ClonerMainLog(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }
void ClonerTrace(const char* text) { M4Trace(text, nullptr, M4NoType); }

// The cloner runs before the run loop that serves quit signals: it asks
// for a received signal itself.
bool ClonerQuitting() { return (gbasep && gbasep->quitState.load() != 0) || OSQuitSignalReceived() != 0; }

// Sleeps the seconds, waking early when the program is to quit.
void ClonerSleep(int seconds) {
  for (int i = 0; i < seconds * 10 && !ClonerQuitting(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Sleeps w seconds and raises w up to 10.
void ClonerSleepAndRaise(int* w) {
  ClonerSleep(*w);
  if (*w < 10) (*w)++;
}

[[noreturn]] void ClonerEnd() {
  M4SetExitStatus(1);
  M4Exit();
}

DataBaseVersionType* CloneHeader() { return D4E().MasterDVp; }

// Writes the header change made by change: under a hold, flushed.
template <class Change>
void WriteCloneHeader(Change change) {
  DataBaseVersionType* v = CloneHeader();
  if (!v) return;
  D4DiskHold();
  change(v->header);
  const bool force = D4E().forceFlush;
  D4E().forceFlush = true;
  D4DiskFlush();
  D4E().forceFlush = force;
}

std::string CloneHeaderText(int at, int size) {
  DataBaseVersionType* v = CloneHeader();
  if (!v) return {};
  const char* p = reinterpret_cast<const char*>(v->header + at);
  return std::string(p, strnlen(p, size_t(size)));
}

// ClonerText into a zero-ended header field of size bytes, cut back to the
// start of a UTF-8 character.
void PutCloneHeaderText(uint8_t* header, int at, int size, const std::string& text) {
  size_t n = text.size() < size_t(size - 1) ? text.size() : size_t(size - 1);
  while (n > 0 && n < text.size() && (uint8_t(text[n]) & 0xC0) == 0x80) n--;
  std::memset(header + at, 0, size_t(size));
  std::memcpy(header + at, text.data(), n);
}

std::string ClonerText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// ---- The connection to the master ----

// One blocking connection; the clone waits for each answer anyway.
class CloneMasterLink {
 public:
  ~CloneMasterLink() { Close(); }
  // TLS first: the master's certificate and name are verified (a failure
  // is logged by the net layer). A master without a certificate closes on
  // the hello and is then spoken to plainly, unless it spoke TLS earlier in
  // this run; the first plain connection is logged. The clone's database
  // is not told which servers speak TLS: it is to become its master's copy.
  bool Open(const std::string& host, int port) {
    Close();
    if (!Connect(host, port)) return false;
    SSL* session = nullptr;
    const int rc = TlsClientHandshake(fd_, host.c_str(), port, NetNowMs() + kCloneConnectSeconds * 1000, &session);
    if (rc == 1) {
      ssl_ = session;
      spokeTls_ = true;
      return true;
    }
    Close();
    if (rc != 0) return false;
    if (spokeTls_) {
      ClonerLog("the master spoke TLS before and now offers none: not connected");
      return false;
    }
    return ClientLinkMayBePlain(host.c_str(), port) && Connect(host, port);
  }
  bool IsOpen() const { return fd_ >= 0; }
  // Lets the frame buffer go (the next reply allocates it again).
  void ReleaseFrame() { std::vector<char>().swap(frame_); }
  void Close() {
    if (ssl_) {
      (void)SSL_shutdown(ssl_);
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Sends the request and reads its reply body into *body; false (the
  // connection closed) when no usable reply came within timeoutMs.
  bool Exchange(int16_t type, m4area* request, std::string* body, int timeoutMs) {
    body->clear();
    return Send(type, request, timeoutMs) && Receive(body, timeoutMs);
  }
  // Sends the request without waiting for its reply (Receive reads the
  // replies in the order their requests went); false, the connection
  // closed, when it could not be written within timeoutMs.
  bool Send(int16_t type, m4area* request, int timeoutMs) {
    if (fd_ < 0) return false;
    PrepareMessage(request, type, 0, nullptr, 0, 0);
    hstring bytes;
    M4AreaToHStr(request, bytes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!Move(const_cast<char*>(bytes.data()), size_t(bytes.length()), true, deadline)) return Fail();
    return true;
  }
  // Reads the next reply's body into *body; false (the connection closed)
  // when no usable reply came within timeoutMs.
  bool Receive(std::string* body, int timeoutMs) {
    std::string_view view;
    const bool received = Receive(&view, timeoutMs);
    body->assign(view);
    // A large journal batch's frame is not kept for the replies after it.
    if (frame_.size() > kCloneKeptFrameBytes) std::vector<char>().swap(frame_);
    return received;
  }
  // The same with the body left in the link's frame buffer: *body stays
  // valid until the next reply is read. A text backup's parts are taken
  // there without a copy, and the buffer is not zeroed again for each.
  bool Receive(std::string_view* body, int timeoutMs) {
    *body = {};
    if (fd_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (frame_.size() < 6) frame_.resize(6);
    if (!Move(frame_.data(), 6, false, deadline)) return Fail();
    const uint32_t total = (uint32_t(uint8_t(frame_[2])) << 24) | (uint32_t(uint8_t(frame_[3])) << 16) |
                           (uint32_t(uint8_t(frame_[4])) << 8) | uint8_t(frame_[5]);
    if (frame_[0] != 0 || frame_[1] != 0 || total < 6 || total > kCloneMaxReply) {
      ClonerLog("the master's reply is not a plain frame of a size taken, closing");
      return Fail();
    }
    if (frame_.size() < total) frame_.resize(total);
    if (!Move(frame_.data() + 6, total - 6, false, deadline)) return Fail();
    ServerFrameHead head;
    if (!ReadServerFrameHead(frame_.data(), int(total), &head)) return Fail();
    mem_reader in;
    in.set(frame_.data(), int(total), head.bodyOffset);
    if (head.type == 24) (void)in.get_long();
    (void)in.get_int();   // status
    (void)in.get_long();  // error number
    hstring text;
    in.get_string(text);
    if (!in.complete()) return Fail();
    *body = std::string_view(frame_.data() + in.pos, size_t(total) - size_t(in.pos));
    return true;
  }

 private:
  bool Fail() {
    Close();
    return false;
  }
  // A TCP connection to the master (non-blocking, no delay); false when no
  // address answers within the connect time.
  bool Connect(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
      int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) continue;
      int r = connect(fd, a->ai_addr, a->ai_addrlen);
      if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        r = poll(&p, 1, kCloneConnectSeconds * 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
                    error == 0
                ? 0
                : -1;
      }
      if (r != 0) {
        close(fd);
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
    }
    freeaddrinfo(found);
    return fd_ >= 0;
  }
  // One send or receive of at most n bytes, over the TLS session when
  // there is one: the bytes moved; 0 when the socket must first be ready
  // (*wait says for what); -1 when the connection closed or failed.
  ssize_t Step(char* p, size_t n, bool out, short* wait) {
    *wait = out ? POLLOUT : POLLIN;
    if (ssl_) {
      ERR_clear_error();
      const int k = out ? SSL_write(ssl_, p, int(n)) : SSL_read(ssl_, p, int(n));
      if (k > 0) return k;
      const int e = SSL_get_error(ssl_, k);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        *wait = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        return 0;
      }
      ERR_clear_error();
      return -1;
    }
    for (;;) {
      const ssize_t k = out ? send(fd_, p, n, MSG_NOSIGNAL) : recv(fd_, p, n, 0);
      if (k > 0) return k;
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      return -1;
    }
  }
  int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
  }
  // Sends (out) or receives the n bytes before the deadline, waking every
  // 500 ms to see whether the program is to quit.
  bool Move(char* p, size_t n, bool out, std::chrono::steady_clock::time_point deadline) {
    while (n > 0) {
      short wait = 0;
      const ssize_t k = Step(p, n < size_t(1) << 30 ? n : size_t(1) << 30, out, &wait);
      if (k > 0) {
        p += k;
        n -= size_t(k);
        continue;
      }
      if (k < 0) return false;  // closed by the master, or an error
      pollfd pf{fd_, wait, 0};
      const int ms = Remaining(deadline);
      if (ms == 0 || ClonerQuitting()) return false;
      if (poll(&pf, 1, ms < 500 ? ms : 500) < 0 && errno != EINTR) return false;
    }
    return true;
  }
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool spokeTls_ = false;
  // The last reply's frame, grown to the largest reply read; one over
  // kCloneKeptFrameBytes is let go once its body was copied out.
  std::vector<char> frame_;
};

// ---- The clone procedure ----

class Cloner {
 public:
  explicit Cloner(const hstring& password) : password_(password) {}

  void Run() {
    const int company = GetThreadCompno();
    // Step 2: a local text backup instead of a download.
    if (ggp_cmd().cloneTb.length() > 0 && CloneState() == kCloneStarted) {
      if (!Import(ClonerText(ggp_cmd().cloneTb))) ClonerEnd();
    }
    host_ = CloneHeaderText(kHdrCloneAddress, kCloneAddressBytes);
    port_ = D4Get16(CloneHeader()->header + kHdrClonePort);
    for (;;) {
      Connect();
      const int state = CloneState();
      bool again = false;
      if (state == kCloneStarted) again = RequestBackup();
      else if (state == kCloneDownloading) again = Download();
      else if (state == kCloneFollowing) FollowJournal();
      if (!again) break;
    }
    link_.Close();
    SetThreadCompno(company);
  }

 private:
  static const m4cmdline& ggp_cmd() { return gbasep->cmd; }

  void Connect() {
    if (link_.IsOpen()) return;
    while (!link_.IsOpen()) {
      if (link_.Open(host_, port_)) break;
      ClonerTrace("CLONE: failed to connect, retrying");
      ClonerLog("cloning failed to connect to " + host_ + ":" + std::to_string(port_) + " retrying in ten seconds");
      ClonerSleepAndRaise(&wait_);
      if (ClonerQuitting()) return;
    }
    if (!link_.IsOpen()) return;
    ClonerLog("cloning connected to " + host_ + ":" + std::to_string(port_));
    SetThreadCompno(0);
    GetSocketChallenge();
  }

  // The connection's challenge (161); a failed request leaves it empty,
  // and the master then refuses every later request.
  void GetSocketChallenge() {
    m4area* request = NewM4Area();
    ROSendInt(request, 1);
    std::string body;
    challenge_.clear();
    if (link_.Exchange(kCloneGetChallenge, request, &body, ReplyMs())) {
      mem_reader in;
      in.set(body.data(), int(body.size()), 0);
      hstring c;
      in.get_string(c);
      if (in.complete()) challenge_ = ClonerText(c);
    }
    FreeM4Area(request);
  }

  int ReplyMs() const { return journalPhase_ ? 100000 : 30000; }

  void Answer(m4area* request) {
    hstring challenge;
    challenge.copy_data(challenge_.data(), int(challenge_.size()));
    ROSendAuth(request, password_, challenge);
  }

  // Step 6. True to go on with the next state.
  bool RequestBackup() {
    ClonerMainLog("requesting textbackup");
    unlink(kCloneLocalBackup);
    m4area* request = NewM4Area();
    ROSendInt(request, kCloneProtocol);
    Answer(request);
    std::string body;
    const bool answered = link_.Exchange(kCloneStartTextBackup, request, &body, ReplyMs());
    FreeM4Area(request);
    if (!answered) {
      ClonerTrace("CLONE: communications error while requesting textbackup, retrying");
      ClonerLog("communications error while requesting textbackup, retrying");
      ClonerSleep(wait_);
      return false;
    }
    if (ClonerQuitting()) {
      ClonerTrace("CLONE: quit application set for unknown reason, quitting");
      ClonerLog("quit application set for unknown reason, quitting");
      ClonerEnd();
    }
    mem_reader in;
    in.set(body.data(), int(body.size()), 0);
    hstring name, message;
    in.get_string(name);
    const int16_t status = in.get_int();
    in.get_string(message);
    const std::string n = ClonerText(name), m = ClonerText(message);
    if (status == 1) {
      ClonerMainLog("CLONE: can't request text backup, permanent error, exiting. Also check remote log. Remote message is: " + m);
      ClonerLog("can't request text backup, permanent error, exiting. Also check remote log. Remote message is: " + m);
      ClonerEnd();
    }
    if (status == 2 || (status == 0 && n.empty())) {
      ClonerMainLog("CLONE: can't request text backup now, waiting, remote message is: " + m);
      ClonerLog("can't request text backup now, waiting, remote message is: " + m);
      ClonerSleep(wait_);
      return false;
    }
    // The name becomes a local header field and is sent back: it must fit
    // and name a plain file.
    if (n.size() >= size_t(kCloneTbNameBytes) || n.find('/') != std::string::npos || n.find("..") != std::string::npos) {
      ClonerLog("the master's text backup name is not one a clone takes, exiting");
      ClonerEnd();
    }
    ClonerLog("text backup " + n + " is being prepared");
    const int fd = open(kCloneLocalBackup, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    WriteCloneHeader([&](uint8_t* h) {
      PutCloneHeaderText(h, kHdrCloneTbName, kCloneTbNameBytes, n);
      h[kHdrCloneState] = kCloneDownloading;
    });
    return true;
  }

  // Sends the poll for the text backup's part at offset (159); its reply
  // is read with the link's Receive.
  bool PollPart(uint64_t offset, const std::string& name) {
    m4area* request = NewM4Area();
    ROSendInt(request, kCloneProtocol);
    ROSendUInt64(request, offset);
    hstring n;
    ROSendStrm(request, n.copyc(name.c_str()));
    Answer(request);
    const bool sent = link_.Send(kClonePollTextBackup, request, ReplyMs());
    FreeM4Area(request);
    return sent;
  }

  // Steps 7 to 10. True to go on (the state changed or a reconnection).
  bool Download() {
    const std::string name = CloneHeaderText(kHdrCloneTbName, kCloneTbNameBytes);
    if (local_ < 0) {
      ClonerLog("reopening " + std::string(kCloneLocalBackup));
      local_ = open(kCloneLocalBackup, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
      if (local_ < 0) {
        ClonerLog("cannot open " + std::string(kCloneLocalBackup) + ", exiting");
        ClonerEnd();
      }
    }
    if (ggp_cmd().cloneOtherFiles && !ClonerQuitting()) {
      progress10_ = progress60_ = std::chrono::steady_clock::now();
      GetOtherFiles(".", 0);
    }
    if (ggp_cmd().cloneQslcust) {
      while (!ClonerQuitting()) ClonerSleep(1);
    }
    bool restart = false;
    // The poll for the next part goes out as soon as a part that leaves
    // more to come has arrived, before that part is checked and written:
    // the master reads and digests the next part meanwhile. Its offset is
    // the size the local file has once the part is written.
    int64_t ahead = -1;
    for (;;) {
      ClonerRotateLogs();
      if (ClonerQuitting()) break;
      struct stat st;
      const uint64_t size = fstat(local_, &st) == 0 ? uint64_t(st.st_size) : 0;
      const uint64_t offset = restart ? 0 : size;
      // The reply (and the part in it) stays in the link's frame buffer
      // until the next reply is read.
      std::string_view body;
      bool answered;
      if (ahead >= 0 && uint64_t(ahead) == offset) {
        answered = link_.Receive(&body, ReplyMs());
      } else {
        if (ahead >= 0) {
          // The poll sent ahead asked for another offset: its reply is
          // read and passed over.
          std::string_view passed;
          if (!link_.Receive(&passed, ReplyMs()) && ClonerQuitting()) break;
        }
        answered = PollPart(offset, name) && link_.Receive(&body, ReplyMs());
      }
      ahead = -1;
      if (!answered) {
        if (ClonerQuitting()) break;
        if (firstPoll_) {
          // The master refuses the first poll of this run: it no longer
          // has the backup (it was killed while writing it, or the file
          // expired). A new one is asked for; nothing was imported yet
          // from this one.
          ClonerLog("the master does not have text backup " + name + ", asking for a new one");
          close(local_);
          local_ = -1;
          unlink(kCloneLocalBackup);
          SetCloneState(kCloneStarted, CloneSequence());
          return true;
        }
        ClonerLog("timed out polling text-backup " + name + ", exiting");
        ClonerEnd();
      }
      firstPoll_ = false;
      mem_reader in;
      in.set(body.data(), int(body.size()), 0);
      ClonerLog("got tb part");
      const bool done = in.get_bool() != 0;
      ClonerLog(done ? "all data received" : "tb still in progress");
      hstring digest;
      in.get_string(digest);
      const int32_t length = in.get_long();
      std::string_view data;
      if (length > 0 && length <= in.length - in.pos) data = body.substr(size_t(in.pos), size_t(length));
      else if (length > 0) in.failed = 1;
      if (!in.complete()) {
        ClonerLog("the text backup part does not decode, exiting");
        ClonerEnd();
      }
      if (!done && !restart && !data.empty()) {
        // More to come: its poll goes out now (a failed send closes the
        // link, and the next pass then finds no answer).
        const uint64_t next = offset + data.size();
        if (PollPart(next, name)) ahead = int64_t(next);
      }
      unsigned char raw[17];
      MD5Block(data.data(), int32_t(data.size()), raw);
      char hex[33];
      for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02X", raw[1 + i]);
      ClonerLog("tb part size " + std::to_string(data.size()));
      int outcome = done ? 1 : 0;
      if (restart && data.size() >= 2) {
        ClonerLog("regetstartf and partsz>=2");
        if (data.substr(0, 10).find("tb") != std::string::npos) {
          ClonerLog("finished");
          outcome = 2;
        } else {
          ClonerLog("not finished");
        }
      }
      if (data.empty() && !done) {
        ClonerLog("zero size TB part");
        ClonerSleep(1);
        return Failed();
      }
      const std::string received = ClonerText(digest);
      if (received != hex) {
        ClonerLog("polling textbackup, md5 error " + std::string(hex) + " != " + received + " exiting");
        ClonerEnd();
      }
      if (!data.empty()) {
        size_t at = 0;
        while (at < data.size()) {
          ssize_t w = pwrite(local_, data.data() + at, data.size() - at, off_t(offset + at));
          if (w <= 0) {
            ClonerLog("cannot write " + std::string(kCloneLocalBackup) + ", exiting");
            ClonerEnd();
          }
          at += size_t(w);
        }
      }
      const uint64_t newSize = fstat(local_, &st) == 0 ? uint64_t(st.st_size) : 0;
      ClonerLog("polling textbackup, got " + std::to_string(data.size()) + " bytes, received to pos " +
               std::to_string(offset) + " new eof is " + std::to_string(newSize) + " done is " +
               std::to_string(outcome));
      ClonerLog("md5 " + received + " == " + hex);
      if (data.empty()) ClonerSleep(1);
      if (outcome == 2) break;
      if (outcome == 1) restart = true;
    }
    if (ClonerQuitting()) {
      ClonerTrace("clone server quitting after trying to download text backup");
      return false;
    }
    // The parts' buffer is not held through the import.
    link_.ReleaseFrame();
    fsync(local_);
    close(local_);
    local_ = -1;
    if (!Import(kCloneLocalBackup)) ClonerEnd();
    return true;
  }

  // ---- The master's other files ----

  void Progress(const std::string& path) {
    const auto now = std::chrono::steady_clock::now();
    if (now - progress10_ >= std::chrono::seconds(10)) {
      progress10_ = now;
      ClonerLog("cloning other files, currently at " + path);
    }
    if (now - progress60_ >= std::chrono::seconds(60)) {
      progress60_ = now;
      ClonerMainLog("cloning other files, currently at " + path);
    }
  }

  // A name as one directory entry of the master may give it: one plain
  // component, no control bytes.
  static bool PlainName(const std::string& name) {
    if (name.empty() || name[0] == '.' || name.size() > 255) return false;
    for (unsigned char ch : name)
      if (ch < 0x20 || ch == 0x7F || ch == '/' || ch == '\\') return false;
    return true;
  }

  // Copies the master's folder (a path from "."), folder by folder.
  void GetOtherFiles(const std::string& folder, int depth) {
    ClonerRotateLogs();
    if (depth > kCloneMaxDepth) {
      ClonerLog("cloning other files: " + folder + " is deeper than " + std::to_string(kCloneMaxDepth) +
                " folders, passed over");
      return;
    }
    m4area* request = NewM4Area();
    ROSendInt(request, 1);
    Answer(request);
    hstring f;
    ROSendStrm(request, f.copyc(folder.c_str()));
    std::string body;
    (void)link_.Exchange(kCloneGetFiles, request, &body, ReplyMs());
    FreeM4Area(request);
    Progress(folder);
    mem_reader in;
    in.set(body.data(), int(body.size()), 0);
    while (in.pos < in.length && in.get_bool() != 0 && in.complete() && !ClonerQuitting()) {
      hstring n;
      in.get_string(n);
      const bool isFolder = in.get_bool() != 0;
      const int64_t size = int64_t(in.get_uint64());
      m4date date;
      M4TimeRec time;
      in.get_date(&date);
      in.get_time(&time);
      if (!in.complete()) break;
      const std::string name = ClonerText(n);
      if (name == "." || name == "..") continue;
      if (!PlainName(name)) {
        ClonerLog("cloning other files: an entry name of " + folder + " refused");
        continue;
      }
      std::string path = folder;
      if (path.empty() || path.back() != '/') path += "/";
      path += name;
      if (CloneSkipsPath(path)) continue;
      struct stat st;
      const bool exists = lstat(path.c_str(), &st) == 0;
      if (isFolder) {
        if (exists && !S_ISDIR(st.st_mode)) {
          ClonerLog("cloning other files: " + path + " is no folder here, passed over");
          continue;
        }
        if (!exists && mkdir(path.c_str(), 0755) != 0) {
          ClonerLog("cloning other files: cannot create " + path);
          continue;
        }
        GetOtherFiles(path + "/", depth + 1);
        continue;
      }
      if (exists && !S_ISREG(st.st_mode)) {
        ClonerLog("cloning other files: " + path + " is no plain file here, passed over");
        continue;
      }
      if (exists && int64_t(st.st_size) == size) continue;
      if (size < 0) {
        ClonerLog("cloning file " + path + " failed to open or read on remote side");
        continue;
      }
      if (size > 1000000000) {
        ClonerLog("cloning file " + path + " skipped due to size " + std::to_string(size));
        continue;
      }
      CopyFile(path, size);
    }
  }

  // Copies one file in parts from the size it has here; a short or empty
  // part or a failed write ends it (logged), so it never asks for ever.
  void CopyFile(const std::string& path, int64_t size) {
    const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      ClonerLog("cloning file " + path + " cannot be created here");
      return;
    }
    struct stat st;
    int64_t offset = fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
    if (offset > size) {
      ClonerLog("cloning " + path + " is larger than remote, removing...");
      if (ftruncate(fd, 0) != 0) {
        close(fd);
        return;
      }
      offset = 0;
    }
    while (offset < size && !ClonerQuitting()) {
      const int32_t want = size - offset < kCloneFilePartBytes ? int32_t(size - offset) : kCloneFilePartBytes;
      m4area* request = NewM4Area();
      ROSendInt(request, 1);
      Answer(request);
      hstring p;
      ROSendStrm(request, p.copyc(path.c_str()));
      ROSendUInt64(request, uint64_t(offset));
      ROSendLong(request, want);
      std::string body;
      (void)link_.Exchange(kCloneGetFile, request, &body, ReplyMs());
      FreeM4Area(request);
      mem_reader in;
      in.set(body.data(), int(body.size()), 0);
      const int32_t n = in.get_long();
      if (!in.complete() || n <= 0 || n > want || n > in.length - in.pos) {
        ClonerLog("cloning file " + path + " stopped at " + std::to_string(offset) + ": the master sent no part");
        break;
      }
      const char* data = body.data() + in.pos;
      if (pwrite(fd, data, size_t(n), off_t(offset)) != ssize_t(n)) {
        ClonerLog("cloning file " + path + " stopped at " + std::to_string(offset) + ": the write failed");
        break;
      }
      offset += n;
      Progress(path);
      if (n < want) {
        ClonerLog("cloning file " + path + " stopped at " + std::to_string(offset) + ": a short part");
        break;
      }
    }
    close(fd);
  }

  bool Failed() {
    ClonerTrace("CLONE: communications error while downloading textbackup, retrying");
    ClonerSleepAndRaise(&wait_);
    link_.Close();
    return true;
  }

  // Imports the text backup; state 3 with its sequence. The database
  // stays in safe mode and the whole import is one commit (the import
  // holds the database throughout): a clone killed while importing keeps
  // a sound file without the backup's records, and imports them all again
  // after the restart.
  bool Import(const std::string& path) {
    ClonerLog("importing " + path);
    hstring p;
    p.copyc(path.c_str());
    const int noted = GetThreadCompno();
    if (noted < 1) SetThreadCompno(1);
    // The clone's own writes: the guard against other writers lets them by.
    const bool bypass = D4E().cloneGuardBypass;
    D4E().cloneGuardBypass = true;
    const bool imported = ImportTextFile(p);
    D4E().cloneGuardBypass = bypass;
    SetThreadCompno(noted);
    gbasep->quitState = 0;
    if (!imported) {
      ClonerLog("import of " + path + " failed, exiting");
      return false;
    }
    // The imported settings take effect: user-defined registers and the
    // registers and blocks shared by the companies.
    RunRegDefs();
    SetupSharedRegisters();
    SetupSharedBlocks();
    const int64_t sequence = int64_t(ImportedBackupSequence());
    SetCloneState(kCloneFollowing, sequence);
    ClonerLog("imported " + path + ", following the journal from " + std::to_string(sequence));
    return true;
  }

  // Step 11: returns when cloning ends for this run.
  void FollowJournal() {
    journalPhase_ = true;
    const bool dummy = ggp_cmd().dummyCloneJournal != 0;
    // With "--dummy-clone-journal" the header keeps its sequence; the run
    // still moves on from batch to batch.
    int64_t sequence = CloneSequence();
    for (;;) {
      ClonerRotateLogs();
      if (ClonerQuitting()) {
        ClonerTrace("clone server quitting while applying journal");
        return;
      }
      if (!dummy) sequence = CloneSequence();
      if (!link_.IsOpen()) {
        if (!link_.Open(host_, port_)) {
          ClonerMainLog("GetVIJournal: failed to connect, exiting");
          ClonerEnd();
        }
        ClonerLog("cloning connected to " + host_ + ":" + std::to_string(port_));
        GetSocketChallenge();
      }
      const int company = GetThreadCompno();
      SetThreadCompno(0);
      m4area* request = NewM4Area();
      ROSendInt(request, kCloneProtocol);
      ROSendUInt64(request, uint64_t(sequence));
      Answer(request);
      std::string body;
      const bool answered = link_.Exchange(kCloneGetJournal, request, &body, ReplyMs());
      FreeM4Area(request);
      if (!answered) {
        if (ClonerQuitting()) continue;
        ClonerLog("timed out polling remote journal, exiting");
        ClonerEnd();
      }
      mem_reader in;
      in.set(body.data(), int(body.size()), 0);
      const int32_t count = in.get_long();
      ClonerLog(count > 0 ? "got " + std::to_string(count) + " entries" : std::string("up to date"));
      // Every entry is read before any is applied: a batch not read whole
      // is not applied.
      std::vector<CloneEntry> entries;
      int64_t lastCommit = -1;
      for (int32_t i = 0; i < count; i++) {
        CloneEntry e;
        std::string why;
        const CloneRead r = GetViJournalEntry(in, &e, &why);
        if (r == CloneRead::kBad) Unreadable(body, in, why);
        if (r == CloneRead::kSkip) {
          ClonerMainLog("skipping");
          continue;
        }
        if (e.type == kJSwitchFile || e.type == 6 || e.type < 0) {
          ClonerMainLog("communications error during cloning, exiting");
          ClonerEnd();
        }
        if (e.type == kJCommit) lastCommit = e.seq;
        entries.push_back(std::move(e));
      }
      if (count > 0 && lastCommit < 0) {
        // A batch that ends without a commit is not a whole transaction.
        ClonerLog("a batch without a commit entry, not applied, exiting");
        ClonerEnd();
      }
      D4DiskHold();
      const bool bypass = D4E().cloneGuardBypass;
      D4E().cloneGuardBypass = true;
      for (const CloneEntry& e : entries) {
        // Entries after the batch's last commit wait for the next batch.
        if (e.seq > lastCommit && e.type != kJCommit) break;
        ClonerLog("got entry type " + std::string(JournalEntryTypeToString(e.type)) + " with sequence " +
                 std::to_string(e.seq));
        if (e.reg && std::strcmp(e.reg->cname, "UUIDHistoryVc") == 0) continue;
        if (dummy) continue;
        std::string why;
        if (!ApplyCloneEntry(e, &why)) ClonerLog("entry " + std::to_string(e.seq) + " not applied: " + why);
      }
      D4E().cloneGuardBypass = bypass;
      if (!dummy && lastCommit > sequence) {
        D4Put64(CloneHeader()->header + kHdrCloneSequence, uint64_t(lastCommit));
        CloneHeader()->header[kHdrCloneState] = kCloneFollowing;
      }
      if (lastCommit > sequence) sequence = lastCommit;
      const bool force = D4E().forceFlush;
      D4E().forceFlush = true;
      D4DiskFlush();
      D4E().forceFlush = force;
      SetThreadCompno(company);
      if (count > 0) continue;
      if (ClonerQuitting()) continue;
      if (ggp_cmd().finishCloneWhenUpToDate) {
        ClonerTrace("finished with cloning");
        ClonerLog("finished with cloning");
        SetCloneState(kCloneNone, CloneSequence());
        // The program goes on as an ordinary server.
        gbasep->cmd.clone = 0;
        gbasep->cmd.dummyCloneJournal = 0;
        return;
      }
      ClonerSleep(4);
    }
  }

  [[noreturn]] void Unreadable(const std::string& body, const mem_reader& in, const std::string& why) {
    ClonerMainLog("failed to read VI journal, debug data in debugvi.bin (" + why + ")");
    const int fd = open("debugvi.bin", O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, body.data(), body.size());
      close(fd);
    }
    ClonerMainLog("mr pos " + std::to_string(in.pos));
    ClonerMainLog("exiting");
    ClonerEnd();
  }

  hstring password_;
  std::string host_;
  int port_ = 0;
  int wait_ = 1;
  int local_ = -1;
  bool journalPhase_ = false;
  bool firstPoll_ = true;
  std::string challenge_;
  std::chrono::steady_clock::time_point progress10_, progress60_;
  CloneMasterLink link_;
};

}  // namespace

int CloneState() {
  DataBaseVersionType* v = CloneHeader();
  return v ? v->header[kHdrCloneState] : 0;
}

int64_t CloneSequence() {
  DataBaseVersionType* v = CloneHeader();
  return v ? int64_t(D4Get64(v->header + kHdrCloneSequence)) : 0;
}

void SetCloneState(int state, int64_t sequence) {
  WriteCloneHeader([&](uint8_t* h) {
    h[kHdrCloneState] = uint8_t(state);
    D4Put64(h + kHdrCloneSequence, uint64_t(sequence));
  });
}

void StartCloningServer(const char* address, int port) {
  WriteCloneHeader([&](uint8_t* h) {
    h[kHdrCloneState] = kCloneStarted;
    PutCloneHeaderText(h, kHdrCloneAddress, kCloneAddressBytes, address ? address : "");
    D4Put16(h + kHdrClonePort, uint16_t(port));
  });
}

void SetCloneLogRotation(void (*rotate)(const char* name)) { g_rotateLog = rotate; }

void DoCloneServer(const hstring& password) {
  Cloner cloner(password);
  cloner.Run();
}

bool TestReadViJournal(const std::string& path, int32_t length) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    ClonerMainLog("test-read-vi-journal: cannot read " + path);
    return false;
  }
  // At most the file's size, and never more than a reply may hold.
  int64_t want = length < 0 ? 0 : length;
  if (want > st.st_size) want = st.st_size;
  if (want > int64_t(kCloneMaxReply)) want = int64_t(kCloneMaxReply);
  bytes.resize(size_t(want));
  const ssize_t got = want > 0 ? pread(fd, bytes.data(), size_t(want), 0) : 0;
  close(fd);
  bytes.resize(got > 0 ? size_t(got) : 0);
  mem_reader in;
  in.set(bytes.data(), int32_t(bytes.size()), 0);
  const int32_t count = in.get_long();
  ClonerMainLog("test-read-vi-journal: " + std::to_string(count) + " entries");
  for (int32_t i = 0; i < count && in.complete(); i++) {
    CloneEntry e;
    std::string why;
    const CloneRead r = GetViJournalEntry(in, &e, &why);
    if (r == CloneRead::kBad) {
      ClonerMainLog("test-read-vi-journal: entry " + std::to_string(i) + " does not read: " + why + ", mr pos " +
                    std::to_string(in.pos));
      return false;
    }
    ClonerMainLog("test-read-vi-journal: read entry type " + std::string(JournalEntryTypeToString(e.type)) +
                  (e.reg ? std::string(" ") + e.reg->cname : e.block ? std::string(" ") + e.block->cname : "") +
                  " with sequence " + std::to_string(e.seq) + (r == CloneRead::kSkip ? " (skipped)" : ""));
  }
  return in.complete();
}

void CloneAtStartup(bool created) {
  if (!gbasep || !CloneHeader()) return;
  const m4cmdline& cmd = gbasep->cmd;
  if (cmd.stopCloning && CloneState() != kCloneNone) {
    if (CloneState() != kCloneFollowing) M4Fatal("cloning not in end-state, will not stop cloning", nullptr, M4NoType);
    SetCloneState(kCloneNone, CloneSequence());
  }
  if (cmd.dummyCloneJournal && CloneState() == kCloneNone) {
    if (!created) M4Fatal("dummy cloning must start on new database", nullptr, M4NoType);
    StartCloningServer(cmd.cloneHost, cmd.clonePort);
    SetCloneState(kCloneFollowing, cmd.cloneStartSequence);
  }
  if (cmd.clone && !cmd.dummyCloneJournal && CloneState() == kCloneNone) {
    if (!created) M4Fatal("cloning must start on new database", nullptr, M4NoType);
    StartCloningServer(cmd.cloneHost, cmd.clonePort);
  }
  if (CloneState() != kCloneNone) DoCloneServer(cmd.cloneValue);
}
