#include "net/s4httpin.h"

#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4hand.h"
#include "files/f4log.h"
#include "net/s4send.h"
#include "net/s4socket.h"

bool (*gHttpLargeBodyAllowed)(socket_ref ref, const std::string& head) = [](socket_ref, const std::string&) {
  return false;
};

namespace {

enum IntakeState : int32_t {
  kHead = 0,         // between requests, or reading a head
  kLength = 1,       // a body of a given length
  kChunkSize = 2,    // a chunk-size line
  kChunkData = 3,    // a chunk's data
  kChunkEnd = 4,     // the CR LF after a chunk's data
  kTrailer = 5,      // trailer lines up to the empty one
  kHandedOn = 6,     // the request is at its server: nothing more now
  kDiscard = 7,      // refused: the rest of the body is dropped
};

// The longest chunk-size line and the most trailer bytes taken.
constexpr size_t kMaxChunkLine = 1024;
constexpr int64_t kMaxTrailer = 8 * 1024;
// How long a refused body is drained before the connection ends, and how
// long a pause in it ends the draining (a client that waits for the
// answer before it sends its body sends nothing more).
constexpr int64_t kDiscardMs = 30 * 1000;
constexpr int64_t kDiscardIdleMs = 2 * 1000;

}  // namespace

// The slot's request being taken in (m4socket::http_in).
struct HttpIntake {
  int32_t state = kHead;
  int64_t scanned = 0;      // head bytes looked at for its end
  std::string message;      // the head, then the body held in memory
  int64_t head_length = 0;
  int64_t remaining = 0;    // bytes of the body (kLength) or chunk left
  int64_t trailer = 0;      // trailer bytes so far
  int64_t body = 0;         // body bytes taken
  int64_t reserved = 0;     // body memory counted for this request
  int fd = -1;              // the body's file; -1 in memory
  bool large = false;       // the server allows a large body
  bool asked = false;       // the server was asked
  uint8_t keep_alive = 0;
  int64_t discard_left = 0;
  int64_t discard_until = 0;
  int64_t body_start_ms = 0;  // when the head was taken
};

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const char* from, const char* to) {
  while (from < to && Blank(*from)) from++;
  while (to > from && Blank(to[-1])) to--;
  return std::string(from, size_t(to - from));
}

bool SameNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

HttpFraming Fault(int status, const char* why) {
  HttpFraming f;
  f.status = status;
  f.why = why;
  return f;
}

s4settings& Caps() { return g_net.settings; }

void GiveBack(HttpIntake* in) {
  if (!in) return;
  g_net.http_body_held -= in->reserved;
  if (g_net.http_body_held < 0) g_net.http_body_held = 0;
  in->reserved = 0;
}

// Counts n more body bytes held in memory; false past the body memory.
bool Reserve(HttpIntake* in, int64_t n) {
  if (g_net.http_body_held + n > Caps().web_body_memory) return false;
  g_net.http_body_held += n;
  in->reserved += n;
  return true;
}

void CloseFile(HttpIntake* in) {
  if (in->fd >= 0) close(in->fd);
  in->fd = -1;
}

// Back to waiting for a head; what was taken is dropped.
void Reset(HttpIntake* in) {
  GiveBack(in);
  CloseFile(in);
  in->state = kHead;
  in->scanned = 0;
  std::string().swap(in->message);
  in->head_length = in->remaining = in->trailer = in->body = 0;
  in->large = in->asked = false;
  in->keep_alive = 0;
}

// An unnamed file in the working folder for a large body.
int OpenBodyFile() {
  char name[] = ".webbody-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return -1;
  unlink(name);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

bool WriteAll(int fd, const char* bytes, int64_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, bytes, size_t(n));
    if (w <= 0) return false;
    bytes += w;
    n -= w;
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

void LogRefusal(socket_ref ref, int status, const char* why) {
  hstring line;
  line.catc("HTTP request refused with ").catlong(status).catc(" (").catc(why).catc(") from ");
  CatSocketRemoteIP(ref, line, true);
  LogText(line, kVerbSilent, nullptr);
}

// The status goes out; with drain the rest of the body (left bytes) is
// read and dropped for a while before the connection ends, else it ends
// once the answer has left.
void Refuse(socket_ref ref, HttpIntake* in, int status, const char* why, bool drain, int64_t left) {
  LogRefusal(ref, status, why);
  m4socket* s = Slot(ref);
  Reset(in);
  hstring reply;
  reply.catc("HTTP/1.1 ").catlong(status).catc(" ").catc(Reason(status));
  reply.catc("\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  SendDataNoLock(reply.data(), reply.length(), ref);
  s = Slot(ref);
  if (!s || s->use == s_unused) return;
  s->keep_alive = 0;
  if (drain && left != 0) {
    in->state = kDiscard;
    in->discard_left = left;  // -1: up to the end of the stream
    in->discard_until = NetNowMs() + kDiscardMs;
    s->received = 0;
    WakeSender();
    return;
  }
  s->received = 0;
  s->close_when_sent = 1;
  CloseSocketNoMutexFn(ref, false, "HttpIntake");
  WakeSender();
}

// Takes up to n bytes of the slot's buffer from its front.
void Consume(m4socket* s, int64_t n) {
  if (n <= 0) return;
  auto* bytes = reinterpret_cast<char*>(s->receive_buffer);
  if (n < s->received) std::memmove(bytes, bytes + n, size_t(s->received - n));
  s->received -= int32_t(n);
}

// Adds decoded body bytes to the request: to its file, or to memory
// within the body limit. 0 when taken; else the status to refuse with
// (413 past the largest body, 503 when memory or the file fails). *ask is
// set, and nothing taken, when a chunked body passes the limit before the
// server was asked whether it may.
int AddBody(HttpIntake* in, const char* bytes, int64_t n, bool* ask) {
  if (n <= 0) return 0;
  if (in->fd < 0 && in->body + n > Caps().web_body_limit) {
    if (!in->asked) {
      *ask = true;
      return 0;
    }
    if (!in->large) return 413;
    // From here on in a file, with what came so far.
    in->fd = OpenBodyFile();
    if (in->fd < 0 || !WriteAll(in->fd, in->message.data() + in->head_length, in->body)) return 503;
    in->message.resize(size_t(in->head_length));
    in->message.shrink_to_fit();
    GiveBack(in);
  }
  if (in->fd >= 0) {
    if (in->body + n > Caps().max_message) return 413;
    if (!WriteAll(in->fd, bytes, n)) return 503;
  } else {
    // Counted as it comes, unless its length was counted up front.
    const int64_t more = in->body + n - in->reserved;
    if (more > 0 && !Reserve(in, more)) return 503;
    in->message.append(bytes, size_t(n));
  }
  in->body += n;
  return 0;
}

// Finds CR LF in the held bytes; -1 none.
int64_t FindCrLf(const char* bytes, int64_t held) {
  for (int64_t i = 0; i + 1 < held; i++)
    if (bytes[i] == '\r' && bytes[i + 1] == '\n') return i;
  return -1;
}

// A chunk-size line: hex digits, then optional extensions after ';'.
// -1 when it is not one or its size does not fit 60 bits.
int64_t ChunkSize(const std::string& line) {
  size_t i = 0;
  int64_t size = 0;
  int digits = 0;
  while (i < line.size()) {
    const char c = line[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else break;
    if (size > (int64_t(1) << 56)) return -1;
    size = size * 16 + v;
    digits++;
    i++;
  }
  if (digits == 0) return -1;
  while (i < line.size() && Blank(line[i])) i++;
  if (i < line.size() && line[i] != ';') return -1;
  return size;
}

}  // namespace

HttpFraming CheckHttpFraming(const char* head, int64_t n) {
  HttpFraming f;
  const char* end = head + n;
  const char* line = head;
  const char* eol = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
  if (!eol) return f;
  // The version decides whether a transfer coding may be given.
  const std::string requestLine(line, size_t(eol - line));
  const bool http10 = requestLine.find(" HTTP/1.0") != std::string::npos;
  const bool http11 = requestLine.find(" HTTP/1.1") != std::string::npos;
  bool haveLength = false, haveCoding = false;
  std::string codings;
  for (line = eol + 1; line < end; line = eol + 1) {
    eol = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
    if (!eol) eol = end;
    const char* stop = eol > line && eol[-1] == '\r' ? eol - 1 : eol;
    if (stop == line) break;  // the empty line
    if (Blank(*line)) return Fault(400, "a folded header line");
    const char* colon = static_cast<const char*>(memchr(line, ':', size_t(stop - line)));
    if (!colon || colon == line) return Fault(400, "a header line without a name");
    if (Blank(colon[-1])) return Fault(400, "a blank before a header's colon");
    const std::string name(line, size_t(colon - line));
    const std::string value = Trimmed(colon + 1, stop);
    if (SameNoCase(name, "Content-Length")) {
      if (value.empty() || value.size() > 18) return Fault(400, "a Content-Length that is no length");
      int64_t length = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return Fault(400, "a Content-Length that is no length");
        length = length * 10 + (c - '0');
      }
      if (haveLength && length != f.length) return Fault(400, "two different Content-Lengths");
      haveLength = true;
      f.length = length;
    } else if (SameNoCase(name, "Transfer-Encoding")) {
      haveCoding = true;
      if (!codings.empty()) codings += ",";
      codings += value;
    } else if (SameNoCase(name, "Connection")) {
      f.keep_alive = SameNoCase(value, "keep-alive") ? 1 : 0;
    } else if (SameNoCase(name, "Expect")) {
      f.expect_continue = http11 && SameNoCase(value, "100-continue");
    }
  }
  if (haveCoding) {
    if (haveLength) return Fault(400, "Content-Length with Transfer-Encoding");
    if (http10) return Fault(400, "Transfer-Encoding in an HTTP/1.0 request");
    // Only "chunked", once.
    const std::string coding = Trimmed(codings.data(), codings.data() + codings.size());
    if (!SameNoCase(coding, "chunked")) return Fault(501, "a transfer coding other than chunked");
    f.chunked = true;
  }
  return f;
}

int64_t HttpIntakeDeadline(const m4socket& s) {
  if (!s.http_in || s.http_in->state != kDiscard) return -1;
  const int64_t idle = s.last_active + kDiscardIdleMs;
  return idle < s.http_in->discard_until ? idle : s.http_in->discard_until;
}

bool HttpIntakeInHead(const m4socket& s) { return !s.http_in || s.http_in->state == kHead; }

int64_t HttpBodyDeadline(const m4socket& s, int64_t grace_ms, int64_t* taken, int64_t* since) {
  const HttpIntake* in = s.http_in;
  if (!in || in->state < kLength || in->state > kTrailer) return -1;
  const int64_t bytes = in->body + in->trailer;
  if (taken) *taken = bytes;
  if (since) *since = in->body_start_ms;
  return in->body_start_ms + grace_ms + bytes * 1000 / kHttpBodyMinRate;
}

void HttpIntakeRequestDone(m4socket* s) {
  if (!s || !s->http_in) return;
  if (s->http_in->state == kHandedOn) Reset(s->http_in);
}

void FreeHttpIntake(m4socket* s) {
  if (!s || !s->http_in) return;
  Reset(s->http_in);
  delete s->http_in;
  s->http_in = nullptr;
}

int64_t HttpBodyBytesHeld() {
  ServerLock lock;
  return g_net.http_body_held;
}

int HttpRequestBodyFile(socket_ref ref, int64_t* size) {
  m4socket* s = Slot(ref);
  if (!s || !s->http_in || s->http_in->fd < 0) return -1;
  if (size) *size = s->http_in->body;
  const int fd = dup(s->http_in->fd);
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

HttpIntakeCut HttpIntakeNext(socket_ref ref) {
  HttpIntakeCut cut;
  m4socket* s = Slot(ref);
  if (!s) return cut;
  if (!s->http_in) s->http_in = new HttpIntake();
  HttpIntake* in = s->http_in;
  const uint32_t life = s->life;
  for (;;) {
    s = Slot(ref);
    if (!s || s->life != life || s->http_in != in) {
      cut.status = kIntakeStop;
      return cut;
    }
    const char* bytes = reinterpret_cast<const char*>(s->receive_buffer);
    const int64_t held = s->received;
    switch (in->state) {
      case kHandedOn:
        cut.status = kIntakeStop;
        return cut;
      case kDiscard: {
        int64_t n = held;
        if (in->discard_left >= 0 && n > in->discard_left) n = in->discard_left;
        if (in->discard_left >= 0) in->discard_left -= n;
        s->received = 0;
        if (in->discard_left == 0 || NetNowMs() >= in->discard_until) {
          in->state = kHead;
          s->close_when_sent = 1;
          CloseSocketNoMutexFn(ref, false, "HttpIntake drained");
          WakeSender();
        }
        cut.status = kIntakeStop;
        return cut;
      }
      case kHead: {
        if (held <= 0) return cut;
        if (s->close_when_sent) {
          // The connection ends once its replies have left: bytes that
          // came after the last request it takes are dropped.
          s->received = 0;
          cut.status = kIntakeStop;
          return cut;
        }
        // A request begins with a method's letters: a control byte other
        // than a line end, or a byte past ASCII, is something else there,
        // most often a browser's TLS handshake sent to the plain port, which
        // would wait for the head's time-out.
        if (in->scanned == 0) {
          const unsigned char first = static_cast<unsigned char>(bytes[0]);
          if ((first < 0x20 && first != '\r' && first != '\n') || first >= 0x7F) {
            Refuse(ref, in, 400, first == 0x16 ? "a TLS handshake on a plain HTTP port" : "no request line", false, 0);
            cut.status = kIntakeStop;
            return cut;
          }
        }
        // The head's end, looked for from where the last look stopped.
        int64_t at = -1;
        for (int64_t i = in->scanned > 3 ? in->scanned - 3 : 0; i + 4 <= held; i++) {
          if (bytes[i] == '\r' && std::memcmp(bytes + i, "\r\n\r\n", 4) == 0) {
            at = i;
            break;
          }
        }
        if (at < 0) {
          in->scanned = held;
          if (held > Caps().max_http_head) {
            Refuse(ref, in, 431, "a head over its cap", false, 0);
            cut.status = kIntakeStop;
          }
          return cut;
        }
        const int64_t length = at + 4;
        if (length > Caps().max_http_head) {
          Refuse(ref, in, 431, "a head over its cap", false, 0);
          cut.status = kIntakeStop;
          return cut;
        }
        const HttpFraming f = CheckHttpFraming(bytes, length);
        if (f.status != 0) {
          Refuse(ref, in, f.status, f.why, false, 0);
          cut.status = kIntakeStop;
          return cut;
        }
        in->message.assign(bytes, size_t(length));
        in->head_length = length;
        in->keep_alive = f.keep_alive;
        in->body_start_ms = NetNowMs();
        Consume(s, length);
        if (f.chunked) {
          in->state = kChunkSize;
        } else if (f.length > 0) {
          in->state = kLength;
          in->remaining = f.length;
          if (f.length > Caps().web_body_limit) {
            // Asked before any of the body is read.
            std::string head = in->message;
            FuncUnlockServerMutex();
            const bool allowed = gHttpLargeBodyAllowed(ref, head);
            FuncLockServerMutex();
            s = Slot(ref);
            if (!s || s->life != life || s->http_in != in) {
              cut.status = kIntakeStop;
              return cut;
            }
            in->asked = true;
            in->large = allowed && f.length <= Caps().max_message;
            if (!in->large) {
              Refuse(ref, in, 413, "a body over the limit", true, f.length);
              cut.status = kIntakeStop;
              return cut;
            }
            in->fd = OpenBodyFile();
            if (in->fd < 0) {
              Refuse(ref, in, 503, "no file for a large body", true, f.length);
              cut.status = kIntakeStop;
              return cut;
            }
          } else if (Reserve(in, f.length)) {
            in->message.reserve(size_t(length + f.length));
          } else {
            // Counted up front, before any of the body is read.
            Refuse(ref, in, 503, "the body memory is taken", true, f.length);
            cut.status = kIntakeStop;
            return cut;
          }
          if (f.expect_continue) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            SendDataNoLock(kContinue, int64_t(sizeof kContinue - 1), ref);
          }
        } else {
          in->state = kHandedOn;  // no body: the head is the request
        }
        if (f.chunked && f.expect_continue) {
          static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
          SendDataNoLock(kContinue, int64_t(sizeof kContinue - 1), ref);
        }
        break;
      }
      case kLength: {
        const int64_t n = held < in->remaining ? held : in->remaining;
        bool ask = false;
        if (const int status = AddBody(in, bytes, n, &ask); status != 0) {
          Refuse(ref, in, status, "the body could not be kept", true, in->remaining);
          cut.status = kIntakeStop;
          return cut;
        }
        Consume(s, n);
        in->remaining -= n;
        if (in->remaining > 0) return cut;
        in->state = kHandedOn;
        break;
      }
      case kChunkSize:
      case kTrailer: {
        const int64_t eol = FindCrLf(bytes, held);
        if (eol < 0) {
          if (held > int64_t(kMaxChunkLine) || in->trailer + held > kMaxTrailer) {
            Refuse(ref, in, 400, "a chunk line over its cap", false, 0);
            cut.status = kIntakeStop;
          }
          // A CR at the end may start the line's end: keep it held.
          return cut;
        }
        const std::string text(bytes, size_t(eol));
        Consume(s, eol + 2);
        if (in->state == kTrailer) {
          in->trailer += eol + 2;
          if (in->trailer > kMaxTrailer) {
            Refuse(ref, in, 400, "trailers over their cap", false, 0);
            cut.status = kIntakeStop;
            return cut;
          }
          if (text.empty()) in->state = kHandedOn;
          break;
        }
        if (text.size() > kMaxChunkLine) {
          Refuse(ref, in, 400, "a chunk line over its cap", false, 0);
          cut.status = kIntakeStop;
          return cut;
        }
        const int64_t size = ChunkSize(text);
        if (size < 0) {
          Refuse(ref, in, 400, "a chunk size that is no size", false, 0);
          cut.status = kIntakeStop;
          return cut;
        }
        if (size == 0) {
          in->state = kTrailer;
        } else {
          in->state = kChunkData;
          in->remaining = size;
        }
        break;
      }
      case kChunkData: {
        const int64_t n = held < in->remaining ? held : in->remaining;
        if (n <= 0) return cut;
        bool ask = false;
        if (const int status = AddBody(in, bytes, n, &ask); status != 0) {
          Refuse(ref, in, status, "the body could not be kept", true, -1);
          cut.status = kIntakeStop;
          return cut;
        }
        if (ask) {
          // The chunked body passes the limit: the server is asked once.
          std::string head = in->message.substr(0, size_t(in->head_length));
          FuncUnlockServerMutex();
          const bool allowed = gHttpLargeBodyAllowed(ref, head);
          FuncLockServerMutex();
          s = Slot(ref);
          if (!s || s->life != life || s->http_in != in) {
            cut.status = kIntakeStop;
            return cut;
          }
          in->asked = true;
          in->large = allowed;
          if (!allowed) {
            Refuse(ref, in, 413, "a body over the limit", true, -1);
            cut.status = kIntakeStop;
            return cut;
          }
          break;  // the bytes are taken on the next round
        }
        Consume(s, n);
        in->remaining -= n;
        if (in->remaining == 0) in->state = kChunkEnd;
        break;
      }
      case kChunkEnd: {
        if (held < 2) return cut;
        if (bytes[0] != '\r' || bytes[1] != '\n') {
          Refuse(ref, in, 400, "chunk data without its line end", false, 0);
          cut.status = kIntakeStop;
          return cut;
        }
        Consume(s, 2);
        in->state = kChunkSize;
        break;
      }
      default:
        return cut;
    }
    if (in->state == kHandedOn) {
      // The request: its head and the body held in memory, and a NUL.
      handle_dummy_struct* out = nullptr;
      if (!HM2SetSize(&out, int(in->message.size()))) {
        Refuse(ref, in, 503, "no memory for the request", false, 0);
        cut.status = kIntakeStop;
        return cut;
      }
      std::memcpy(out, in->message.data(), in->message.size());
      std::string().swap(in->message);
      AddNulToHandle(&out);
      cut.status = kIntakeMessage;
      cut.message = out;
      cut.keep_alive = in->keep_alive;
      return cut;
    }
  }
}
