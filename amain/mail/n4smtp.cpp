// The SMTP session (commands, replies, the transcript, EHLO extensions,
// STARTTLS and authentication) and the composition of one outgoing mail
// (envelope, headers, MIME structure, body and attachments).
//
// Credentials never reach the transcript or the log: AUTH lines keep
// their method and show "****" for the rest, answers to a 334 challenge
// are written as "****". Credentials only go over TLS, to loopback, or
// when the settings allow it; a STARTTLS that fails ends the session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/hstring.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "mail/n4mailclient.h"
#include "mail/n4mailcodec.h"
#include "mail/n4mailthreads.h"
#include "net/s4net.h"
#include "net/s4poll.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "net/s4workq.h"
#include "values/m4codec.h"
#include "values/m4md5.h"

namespace {

constexpr int kCommandBuffer = 256;
constexpr int kReplyWaitSeconds = 100;
// Lines of one reply: a server's longest (its EHLO list) has a few dozen;
// one that goes on past this is taken as no reply.
constexpr int kReplyMaxLines = 200;

thread_local socket_ref t_reply_ref = -1;
thread_local MTMessageQueue* t_reply_queue = nullptr;
std::atomic<bool> g_plain_warned{false};
const int64_t g_start_ms = NetNowMs();

void log3(const std::string& text) { LogText(hstring().copyc(text.c_str()), kVerbSilent, nullptr); }
void log1(const std::string& text) { LogText(hstring().copyc(text.c_str()), kVerbVerbose, nullptr); }
void dbg(const std::string& text) { MailDBG(text.c_str()); }

// The bytes of a session waiting to be written. A mail's message is
// composed line by line; written one line at a time, each small write
// after the first waits for the peer's acknowledgement (which a peer
// that answers only at the end of the data delays), so the lines gather
// here and go out in large writes, and always before a reply is awaited.
// The bytes are kept in a buffer of their own: room taken for encoding
// is not zeroed first, as a string's would be.
struct Pending {
  socket_ref ref = -1;
  std::unique_ptr<char[]> data;
  size_t size = 0, capacity = 0;
  void clear() { size = 0; }
  bool empty() const { return size == 0; }
  // Room for n more bytes at the end.
  char* room(size_t n) {
    if (size + n > capacity) {
      size_t grown = capacity * 2 > size + n ? capacity * 2 : size + n;
      auto moved = std::make_unique_for_overwrite<char[]>(grown);
      if (size > 0) std::memcpy(moved.get(), data.get(), size);
      data = std::move(moved);
      capacity = grown;
    }
    return data.get() + size;
  }
};
thread_local Pending t_out;
// Composition under way on this thread: the pieces leave with its end.
thread_local int t_composing = 0;
constexpr size_t kWriteBatch = 256 * 1024;

// Writes bytes on a plain connection from this thread, waiting for the
// socket to take them: the one buffer is reused while it is in the cache
// and nothing is copied into the slot's queue. The bytes not written
// here (TLS, bytes already queued on the slot, a slot that changed) are
// left for the slot's queue; -1 when the connection is gone or was
// closed because the peer took nothing for as long as a reply may take.
int64_t write_plain(socket_ref ref, const char* data, int64_t length) {
  int64_t done = 0;
  uint32_t life = 0;
  int64_t last_progress = NetNowMs();
  for (bool first = true; done < length; first = false) {
    int fd = -1;
    {
      ServerLock lock;
      m4socket* s = Slot(ref);
      if (!s || s->fd < 0 || (!first && s->life != life)) return -1;
      life = s->life;
      if (s->use_tls || s->send_list || s->received != 0 || (s->request_socket && s->state != 5)) return done;
      int64_t piece = length - done;
      int sent = SendDataOnSock(data + done, int(piece > (1 << 30) ? (1 << 30) : piece), ref);
      if (sent < 0) return -1;
      done += sent;
      fd = s->fd;
      if (sent > 0) last_progress = NetNowMs();
    }
    if (done < length) {
      if (NetNowMs() - last_progress > int64_t(kReplyWaitSeconds) * 1000) {
        // A peer that takes nothing for so long ends the connection, as a
        // failed send does: the reply is then not waited for as well.
        log3("SMTP server takes no data, connection closed");
        ServerLock lock;
        if (m4socket* s = Slot(ref); s && s->life == life && s->fd >= 0) CloseSocketNoMutexFn(ref, true, "SMTP write");
        return -1;
      }
      // A bounded wait: the slot is looked at again after it.
      pollfd p = {fd, POLLOUT, 0};
      (void)poll(&p, 1, 100);
    }
  }
  return done;
}

void flush_out() {
  if (t_out.ref >= 0 && !t_out.empty()) {
    const int64_t length = int64_t(t_out.size);
    int64_t done = write_plain(t_out.ref, t_out.data.get(), length);
    if (done >= 0 && done < length) SendData4(t_out.data.get() + done, length - done, t_out.ref);
  }
  t_out.clear();
}

void put_out(socket_ref ref, const char* data, size_t n) {
  if (t_out.ref != ref) {
    flush_out();
    t_out.ref = ref;
  }
  if (n > 0) std::memcpy(t_out.room(n), data, n);
  t_out.size += n;
  if (t_out.size >= kWriteBatch) flush_out();
}

// Room for n more bytes at the end of the pending bytes; out_used then
// says how many of them were filled.
char* out_room(socket_ref ref, size_t n) {
  if (t_out.ref != ref) {
    flush_out();
    t_out.ref = ref;
  }
  return t_out.room(n);
}

void out_used(const char* end) {
  t_out.size = size_t(end - t_out.data.get());
  if (t_out.size >= kWriteBatch) flush_out();
}

// Composing pieces called on their own (not within a mail) write at once.
void flush_unless_composing() {
  if (t_composing == 0) flush_out();
}

int read_reply_line(socket_ref ref, char* buffer, int size) {
  if (t_reply_queue && t_reply_ref == ref)
    return ReadLineFromQueue(ref, t_reply_queue, buffer, size, kReplyWaitSeconds);
  return ReadLineFromSocket(ref, buffer, size, kReplyWaitSeconds);
}

// How a command line is written to the transcript and the log.
enum Mask { kShow, kMaskAfterMethod, kMaskAll };

std::string masked(const std::string& line, Mask mask) {
  if (mask == kShow) return line;
  if (mask == kMaskAll) return "****";
  // "AUTH PLAIN <secret>" -> "AUTH PLAIN ****"
  size_t first = line.find(' ');
  size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
  if (second == std::string::npos) return line;
  return line.substr(0, second) + " ****";
}

// Writes one command line into the pending bytes (and the transcript);
// false, the session failed, when it is too long for a command.
bool put_command(socket_ref ref, smtpstatus* status, std::string* transcript, const char* line, Mask mask,
                 std::string* shown) {
  std::string text = line;
  *shown = masked(text, mask);
  if (text.size() + 2 > size_t(kCommandBuffer)) {
    log3("SMTP command longer than 256 bytes refused: " + shown->substr(0, 64));
    status->failed = 1;
    status->code = 501;
    return false;
  }
  if (transcript) transcript->append(">> " + *shown + "\r\n");
  text += "\r\n";
  put_out(ref, text.data(), text.size());
  return true;
}

// Reads one reply (all its lines) into reply; its code, 0 when the
// connection gave none.
int read_reply(socket_ref ref, std::string& reply, std::string* transcript, std::string* last) {
  reply.clear();
  char buffer[kCommandBuffer];
  int code = 0;
  for (int lines = 0;; lines++) {
    if (lines == kReplyMaxLines) {
      log3("SMTP reply of more than " + std::to_string(kReplyMaxLines) + " lines: the session ends");
      return 0;
    }
    int n = read_reply_line(ref, buffer, sizeof buffer);
    if (n <= 0) return 0;
    std::string got(buffer, size_t(n));
    if (transcript) transcript->append("<< " + got);
    *last = got;
    if (!SMTPReplyLine(got, &code, &reply)) break;
  }
  return code;
}

// The reply to the command shown (null: the greeting) judged: one not
// expected fails the session with its code.
void judge_reply(int code, int expect, int expect2, const std::string* shown, std::string last, smtpstatus* status) {
  if (code == 0) {
    if (shown) log3("SMTP command got no reply: " + *shown);
    status->failed = 1;
    status->code = 421;
    status->lost = 1;
    return;
  }
  if (expect < 0 || code == expect || (expect2 >= 0 && code == expect2)) return;
  while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
  log3(shown ? *shown : std::string("(greeting)"));
  log3(last);
  status->failed = 1;
  status->code = uint16_t(code);
}

// One command and its reply; the heart of sendSMTPcommand.
void command(socket_ref ref, int expect, int expect2, std::string& reply, smtpstatus* status,
             std::string* transcript, const char* line, Mask mask) {
  reply.clear();
  if (status->failed) {
    // A failed session writes nothing more.
    if (t_out.ref == ref) t_out.clear();
    return;
  }
  std::string shown;
  if (line && !put_command(ref, status, transcript, line, mask, &shown)) return;
  // Everything composed so far leaves before the reply is awaited.
  flush_out();
  std::string last;
  const int code = read_reply(ref, reply, transcript, &last);
  judge_reply(code, expect, expect2, line ? &shown : nullptr, last, status);
}

void commandf(socket_ref ref, int expect, int expect2, std::string& reply, smtpstatus* status,
              std::string* transcript, Mask mask, const char* format, ...) __attribute__((format(printf, 8, 9)));
void commandf(socket_ref ref, int expect, int expect2, std::string& reply, smtpstatus* status,
              std::string* transcript, Mask mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  va_end(args);
  if (n < 0) {
    status->failed = 1;
    status->code = 451;
    return;
  }
  command(ref, expect, expect2, reply, status, transcript, text, mask);
  free(text);
}

bool is_word_end(char c) { return std::strchr("\t\n\v\r \"',.<=>@", c) != nullptr || c == 0; }

std::string base64(const std::string& bytes) {
  std::string out(size_t(bytes.size() / 3 * 4 + 8), '\0');
  int n = encode_base64(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), out.data(),
                        int(out.size()));
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

// The peer is this machine: credentials on a plain connection do no harm.
bool peer_is_loopback(socket_ref ref) {
  ServerLock lock;
  m4socket* s = Slot(ref);
  if (!s || s->fd < 0) return false;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(s->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (address.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

bool socket_runs_tls(socket_ref ref) {
  ServerLock lock;
  m4socket* s = Slot(ref);
  return s && s->use_tls && s->ssl;
}

// Switches the slot to TLS: the sender thread performs the handshake with
// the verified client context. True when it came up within 10 seconds.
bool start_tls(socket_ref ref) {
  {
    ServerLock lock;
    m4socket* s = Slot(ref);
    if (!s || s->use != s_line_queue) return false;
    // The listener must not read the handshake's bytes as lines.
    OSRemoveSocketListener(ref, false);
    s->use_tls = 1;
    s->state = 3;
    s->opened_ms = NetNowMs();
    WakeSender();
  }
  int64_t end = NetNowMs() + 10000;
  for (;;) {
    {
      ServerLock lock;
      m4socket* s = Slot(ref);
      if (!s || s->use != s_line_queue || s->state >= 6) break;
      if (s->state == 5 && s->ssl) return true;
    }
    if (NetNowMs() > end) break;
    M4USleep(10000, false);
  }
  ServerLock lock;
  m4socket* s = Slot(ref);
  hstring line;
  line.copyc("SMTP TLS failed async: ")
      .catlong(s ? s->request_socket : -1)
      .catc(" ssl: ")
      .catlong(s ? (s->ssl != nullptr) : 0)
      .catc(" state: ")
      .catlong(s ? s->state : -1);
  if (MailDebugOn()) LogText(line, kVerbSilent, nullptr);
  return false;
}

std::string local_address(socket_ref ref) {
  char text[128] = {0};
  GetSocketLocalName(ref, text);
  return text[0] ? std::string(text) : std::string("127.0.0.1");
}

std::string hex_lower(const unsigned char* bytes, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; i++) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// HMAC-MD5 (RFC 2104); a key over 64 bytes is replaced by its digest.
void md5(const std::string& bytes, unsigned char out[16]) {
  unsigned char block[17];
  MD5Block(bytes.data(), int32_t(bytes.size()), block);
  std::memcpy(out, block + 1, 16);
}

void hmac_md5(std::string key, const std::string& text, unsigned char out[16]) {
  unsigned char digest[16];
  if (key.size() > 64) {
    md5(key, digest);
    key.assign(reinterpret_cast<char*>(digest), 16);
  }
  key.resize(64, '\0');
  std::string inner(64, '\0'), outer(64, '\0');
  for (int i = 0; i < 64; i++) {
    inner[i] = char(key[i] ^ 0x36);
    outer[i] = char(key[i] ^ 0x5c);
  }
  inner += text;
  md5(inner, digest);
  outer.append(reinterpret_cast<char*>(digest), 16);
  md5(outer, out);
}

std::string trim(std::string text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
  size_t at = 0;
  while (at < text.size() && std::strchr(" \t\r\n", text[at])) at++;
  return text.substr(at);
}

// ---- composition ----

void send_line(socket_ref ref, const std::string& line) {
  put_out(ref, line.data(), line.size());
  put_out(ref, "\r\n", 2);
}

// The body text: line ends (LF, CR or CR LF) as CR LF, lines starting
// with "." get one more. One pass that copies each line's bytes at once,
// in pieces of at most 64 KiB written straight into the pending bytes.
void send_body_text(socket_ref ref, const std::string& body) {
  constexpr size_t kPiece = 65536;
  const char* p = body.data();
  const char* const end = p + body.size();
  bool line_start = true;
  while (p < end) {
    const char* const piece_end = p + std::min(size_t(end - p), kPiece);
    // Each byte gives at most two.
    char* w = out_room(ref, size_t(piece_end - p) * 2);
    // The piece's next LF (its end when none), looked for again only once
    // passed: lines ended by CR alone do not search to the end each time.
    const char* nl = nullptr;
    while (p < piece_end) {
      if (line_start && *p == '.') *w++ = '.';
      if (!nl || nl < p) {
        nl = static_cast<const char*>(std::memchr(p, '\n', size_t(piece_end - p)));
        if (!nl) nl = piece_end;
      }
      const char* stop = nl;
      if (const void* cr = std::memchr(p, '\r', size_t(stop - p))) stop = static_cast<const char*>(cr);
      std::memcpy(w, p, size_t(stop - p));
      w += stop - p;
      if (stop > p) line_start = false;
      if (stop == piece_end) {
        p = stop;
        break;
      }
      *w++ = '\r';
      *w++ = '\n';
      p = stop + 1;
      if (*stop == '\r' && p < end && *p == '\n') p++;
      line_start = true;
    }
    out_used(w);
  }
}

// A fresh message identifier in the RFC 5322 form "<unique@host>": 40
// random hexadecimal digits in five groups of eight joined by "-", then the
// sender's domain (this machine's name when the sender has none usable).
std::string message_id(const std::string& sender) {
  // The generator is asked for the bytes of many identifiers at once: a
  // draw costs about as much for a few hundred bytes as for twenty.
  constexpr size_t kIdBytes = 20, kPoolBytes = kIdBytes * 32;
  thread_local unsigned char pool[kPoolBytes];
  thread_local size_t pool_used = kPoolBytes;
  unsigned char bytes[kIdBytes];
  if (pool_used == kPoolBytes && RAND_bytes(pool, int(kPoolBytes)) == 1) pool_used = 0;
  if (pool_used < kPoolBytes) {
    std::memcpy(bytes, pool + pool_used, kIdBytes);
    pool_used += kIdBytes;
  } else {
    RAND_bytes(bytes, int(kIdBytes));
  }
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "<";
  for (int i = 0; i < 20; i++) {
    if (i && i % 4 == 0) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  const size_t at = sender.rfind('@');
  std::string domain = at == std::string::npos ? std::string() : sender.substr(at + 1);
  auto usable = [](const std::string& name) {
    if (name.empty() || name.size() > 200 || name.front() == '.' || name.back() == '.') return false;
    for (char c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    return true;
  };
  if (!usable(domain)) {
    char host[256] = {0};
    domain = gethostname(host, sizeof host - 1) == 0 ? host : "";
    if (!usable(domain)) domain = "localhost";
  }
  return out + "@" + domain + ">";
}

// The plain body goes out as format=flowed (RFC 3676), where a line ending
// in a space is a soft break that the reader joins with the next line and
// a leading space is stuffing the reader removes. Each line is made ready
// for that reading, its line ends kept as they are: the spaces before its
// hard break are dropped (the form has no way to keep them, and a reader
// would join the line with the next), except in the signature separator
// "-- ", which is read as fixed; and a line that begins with a space, ">"
// or "From " gets one space in front, so that it is not read as stuffed,
// quoted or mangled by a mailbox.
std::string flowed_lines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 16);
  const size_t size = text.size();
  for (size_t at = 0;;) {
    size_t end = at;
    while (end < size && text[end] != '\r' && text[end] != '\n') end++;
    size_t last = end;
    if (!(end - at == 3 && text.compare(at, 3, "-- ") == 0))
      while (last > at && text[last - 1] == ' ') last--;
    if (last > at && (text[at] == ' ' || text[at] == '>' || (last - at >= 5 && text.compare(at, 5, "From ") == 0)))
      out += ' ';
    out.append(text, at, last - at);
    if (end == size) break;
    size_t next = end + 1;
    if (text[end] == '\r' && next < size && text[next] == '\n') next++;
    out.append(text, end, next - end);
    at = next;
  }
  return out;
}

// How a text part's bytes travel: as they are when they are 7-bit with
// lines of at most 998 bytes, as 8-bit when the server takes 8BITMIME (and
// the lines are short enough), quoted-printable otherwise.
enum class TextEncoding { k7bit, k8bit, kQuotedPrintable };

TextEncoding text_encoding(const std::string& text, bool eightBitMime) {
  unsigned char bits = 0;
  for (unsigned char c : text) bits |= c;
  const bool eight = (bits & 0x80) != 0;
  // Lines between LFs; one longer than 998 bytes is looked at for CRs,
  // which end lines too.
  bool longLine = false;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && !longLine) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* const stop = nl ? nl : end;
    for (const char* q = p; stop - q > 998 && !longLine;) {
      const char* cr = static_cast<const char*>(std::memchr(q, '\r', size_t(stop - q)));
      const char* const line_end = cr ? cr : stop;
      longLine = line_end - q > 998;
      q = line_end + 1;
    }
    p = stop + 1;
  }
  if (longLine || (eight && !eightBitMime)) return TextEncoding::kQuotedPrintable;
  return eight ? TextEncoding::k8bit : TextEncoding::k7bit;
}

const char* encoding_name(TextEncoding e) {
  switch (e) {
    case TextEncoding::k7bit: return "7bit";
    case TextEncoding::k8bit: return "8bit";
    default: return "quoted-printable";
  }
}

// Quoted-printable (RFC 2045): line ends (LF, CR or CR LF) become CR LF,
// lines at most 76 characters with soft breaks, blanks before a line end
// and every byte that is not printable ASCII as "=" and two digits.
std::string quoted_printable(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  size_t column = 0;
  auto put = [&](const std::string& piece) {
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
      out += "\r\n";
      column = 0;
      continue;
    }
    const bool atLineEnd = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd)) {
      put(std::string(1, char(c)));
    } else {
      put(std::string{'=', digits[c >> 4], digits[c & 15]});
    }
  }
  return out;
}

// The media type of an attachment by its name's extension; anything else
// is application/octet-stream.
std::string attachment_type(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"pdf", "application/pdf"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"xml", "application/xml"},
      {"json", "application/json"},
      {"ics", "text/calendar"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"zip", "application/zip"},
      {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [ending, type] : kTypes)
    if (extension == ending) return type;
  return "application/octet-stream";
}

// A parameter of a MIME header: name="value" for printable ASCII, else the
// RFC 2231 form name*=UTF-8''percent-encoded.
std::string mime_parameter(const char* name, const std::string& value) {
  bool plain = true;
  for (unsigned char c : value) plain = plain && c >= 0x20 && c < 0x7F;
  if (plain) {
    std::string quoted;
    for (char c : value) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return std::string(name) + "=\"" + quoted + "\"";
  }
  static const char digits[] = "0123456789ABCDEF";
  std::string out = std::string(name) + "*=UTF-8''";
  for (unsigned char c : value) {
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
      out += char(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// One address header: "To:" / "Cc:", folded after a comma past 80
// characters; an address too long for a line of its own is sent alone.
void add_mail_rcpts_impl(const std::vector<std::string>& list, const char* label, socket_ref ref) {
  std::string line = label;
  bool first = true;
  for (const std::string& address : list) {
    if (!SafeMailAddress(address)) continue;
    std::string item = address.find('<') != std::string::npos ? address : "<" + address + ">";
    // A display name outside ASCII goes as encoded words, as the sender's
    // does: raw bytes in a header are a defect to readers.
    if (const size_t open = item.find('<'); open > 0) {
      std::string name = item.substr(0, open);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
      const bool plain = std::none_of(name.begin(), name.end(), [](char c) { return (unsigned char)c > 0x7E; });
      if (!plain) item = encode_string(reinterpret_cast<const unsigned char*>(name.c_str())) + " " + item.substr(open);
    }
    if (!first) {
      line += ",";
      if (line.size() > 80) {
        send_line(ref, line);
        line.clear();
      }
    }
    if (!line.empty() && line != label && line.size() + 1 + item.size() > size_t(kCommandBuffer - 2)) {
      // A long address goes on a line of its own.
      send_line(ref, line);
      line.clear();
    }
    line += " ";
    line += item;
    first = false;
  }
  send_line(ref, line);
}

// "=?", a charset (maybe empty) and "?": what a reader would take as the
// start of an encoded word.
bool begins_encoded_word(const unsigned char* p) {
  if (p[0] != '=' || p[1] != '?') return false;
  p += 2;
  while (*p > 0x20 && *p < 0x7F && !std::strchr("()<>@,;:\"/[]?.=", *p)) p++;
  return *p == '?';
}

// The sender's display name in the From header: encoded words when it
// needs them, else as it is, in quotes when it holds a character that
// would end the name early (RFC 5322 specials).
std::string display_name(const std::string& name) {
  const std::string encoded = encode_string(reinterpret_cast<const unsigned char*>(name.c_str()));
  if (encoded.find("=?") != std::string::npos || name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos)
    return encoded;
  std::string quoted = "\"";
  for (char c : encoded) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string milliseconds_since_start() { return std::to_string(NetNowMs() - g_start_ms); }

bool test_icalendar_impl(const SMTPMail* mail) {
  if (!mail->hasAttachList || mail->attachments.empty()) return false;
  const MailAttachment& first = mail->attachments[0];
  if (first.name != "invite.ics") return false;
  FILE* f = std::fopen(first.path.c_str(), "rb");
  if (!f) return false;
  char head[64];
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n >= 15 && std::memcmp(head, "BEGIN:VCALENDAR", 15) == 0;
}

void send_file_raw(socket_ref ref, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) put_out(ref, buffer, n);
  std::fclose(f);
}

bool address_has_control_bytes(const std::string& address) {
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

MailClientSettings& MailSettings() {
  static MailClientSettings& settings = *new MailClientSettings;
  return settings;
}

void BindSMTPReplyQueue(socket_ref ref, MTMessageQueue* queue) {
  t_reply_ref = queue ? ref : -1;
  t_reply_queue = queue;
}

void AddToAttachList(std::vector<MailAttachment>* list, const std::string& path, const char* name,
                     const char* contentId, const char* contentId2) {
  MailAttachment entry;
  entry.path = path.substr(0, 255);
  entry.name = name && *name ? name : "no name";
  if (contentId) entry.contentId = contentId;
  if (contentId2) entry.contentId2 = contentId2;
  list->push_back(entry);
}

void FreeSMTPMail(SMTPMail* mail) { delete mail; }

bool SafeMailAddress(const std::string& address) {
  if (address.empty() || address_has_control_bytes(address)) return false;
  std::string inside = EnvelopeAddress(address);
  if (inside.empty()) return false;
  return inside.find('<') == std::string::npos && inside.find('>') == std::string::npos;
}

std::string EnvelopeAddress(const std::string& address) {
  size_t open = address.find('<');
  size_t close = address.rfind('>');
  if (open != std::string::npos && close != std::string::npos && open < close)
    return address.substr(open + 1, close - open - 1);
  return address;
}

bool SMTPReplyLine(const std::string& line, int* code, std::string* text) {
  size_t digits = 0;
  *code = 0;
  while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9')
    *code = *code * 10 + (line[digits++] - '0');
  char separator = digits < line.size() ? line[digits] : 0;
  if (digits + 1 < line.size()) text->append(line, digits + 1, std::string::npos);
  return separator == '-';
}

void sendSMTPcommand(socket_ref ref, int expect, int expect2, std::string& reply, smtpstatus* status,
                     std::string* transcript, const char* format, ...) {
  if (!format) {
    command(ref, expect, expect2, reply, status, transcript, nullptr, kShow);
    return;
  }
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  va_end(args);
  if (n < 0) {
    reply.clear();
    if (!status->failed) {
      status->failed = 1;
      status->code = 451;
    }
    return;
  }
  Mask mask = std::strncmp(text, "AUTH ", 5) == 0 ? kMaskAfterMethod : kShow;
  command(ref, expect, expect2, reply, status, transcript, text, mask);
  free(text);
}

void ParseEHLO(const std::string& ehloText, int* authFlags, uint8_t* startTls) {
  *authFlags = 0;
  *startTls = 0;
  static const char* const kIgnored[] = {"cinco", "EXPN",     "VERB",     "8BITMIME",           "SIZE",
                                         "DSN",   "ONEX",     "ETRN",     "XUSR",               "HELP",
                                         "PIPELINING",        "ENHANCEDSTATUSCODES", "BINARYMIME", "CHUNKING",
                                         "SMTPUTF8", ""};
  size_t at = 0;
  while (at < ehloText.size()) {
    size_t end = ehloText.find("\r\n", at);
    if (end == std::string::npos) end = ehloText.find('\n', at);
    if (end == std::string::npos) end = ehloText.size();
    std::string line = ehloText.substr(at, end - at);
    at = end + (ehloText.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (line.empty()) break;
    size_t p = 0;
    auto next_word = [&]() {
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) p++;
      size_t start = p;
      while (p < line.size() && !is_word_end(line[p])) p++;
      std::string word = line.substr(start, p - start);
      return word;
    };
    std::string word = next_word();
    if (word == "AUTH") {
      // Methods follow as words; "AUTH=LOGIN" stops at the "=".
      if (p < line.size() && line[p] != ' ' && line[p] != '\t') continue;
      for (;;) {
        std::string method = next_word();
        if (method.empty()) break;
        if (method == "CRAM-MD5") *authFlags |= 1;
        else if (method == "PLAIN") *authFlags |= 2;
        else if (method == "LOGIN") *authFlags |= 4;
        else log1("unknown auth method: " + method);
        if (p < line.size() && line[p] != ' ' && line[p] != '\t') break;
      }
      continue;
    }
    if (word == "STARTTLS") {
      *startTls = 1;
      continue;
    }
    bool ignored = false;
    for (const char* known : kIgnored) ignored = ignored || word == known;
    if (!ignored) log1("unknown EHLO response: " + word);
  }
}

bool EhloOffers(const std::string& ehloText, const char* keyword) {
  size_t at = 0;
  while (at < ehloText.size()) {
    size_t end = ehloText.find('\n', at);
    if (end == std::string::npos) end = ehloText.size();
    std::string line = ehloText.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const size_t space = line.find(' ');
    if (line.substr(0, space) == keyword) return true;
  }
  return false;
}

bool LogonAndAuthenticateToSMTP(socket_ref ref, const char* user, const char* password, std::string* transcript,
                                smtpstatus* status) {
  std::string reply;
  std::string local = local_address(ref);
  sendSMTPcommand(ref, 220, -1, reply, status, transcript, nullptr);
  sendSMTPcommand(ref, 250, -1, reply, status, transcript, "EHLO [%s]", local.c_str());
  int auth = 0;
  uint8_t offers_tls = 0;
  if (!status->failed) ParseEHLO(reply, &auth, &offers_tls);
  if (!status->failed) status->eightBitMime = EhloOffers(reply, "8BITMIME");
  if (!status->failed) status->pipelining = EhloOffers(reply, "PIPELINING");
  if (!status->failed && offers_tls && !socket_runs_tls(ref)) {
    dbg("SMTP starting TLS");
    sendSMTPcommand(ref, 220, -1, reply, status, transcript, "STARTTLS");
    // A refused or failed STARTTLS ends the session: going on in clear
    // would hand the credentials to whoever blocked TLS.
    if (!status->failed && !start_tls(ref)) status->lost = 1;
    if (status->failed || status->lost) {
      status->failed = 1;
      status->code = 421;
      log3("SMTP STARTTLS failed, session ended");
      return false;
    }
    dbg("SMTP TLS started");
    sendSMTPcommand(ref, 250, -1, reply, status, transcript, "EHLO [%s]", local.c_str());
    if (!status->failed) ParseEHLO(reply, &auth, &offers_tls);
    if (!status->failed) status->eightBitMime = EhloOffers(reply, "8BITMIME");
    if (!status->failed) status->pipelining = EhloOffers(reply, "PIPELINING");
  }
  sendSMTPcommand(ref, 250, -1, reply, status, transcript, "RSET");
  if (status->failed) {
    MailDBG("SMTP Logon command failed with code", status->code);
    return false;
  }
  if (!user || !*user || !auth) return true;
  if (!socket_runs_tls(ref) && !peer_is_loopback(ref) && !MailSettings().plainAuthAllowed) {
    if (!g_plain_warned.exchange(true))
      log3("SMTP server offers no TLS: credentials are not sent over a plain connection");
    status->failed = 1;
    status->code = 421;
    return false;
  }
  std::string pass = password ? password : "";
  if (auth & 1) {
    sendSMTPcommand(ref, 334, -1, reply, status, transcript, "AUTH CRAM-MD5");
    if (!status->failed) {
      std::string challenge_b64 = trim(reply);
      std::string challenge(challenge_b64.size() + 4, '\0');
      const unsigned char* cursor = reinterpret_cast<const unsigned char*>(challenge_b64.c_str());
      int n = decode_base64(&cursor, reinterpret_cast<unsigned char*>(challenge.data()), int(challenge.size()));
      challenge.resize(n > 0 ? size_t(n) : 0);
      unsigned char digest[16];
      hmac_md5(pass, challenge, digest);
      std::string answer = base64(std::string(user) + " " + hex_lower(digest, 16));
      if (answer.size() > 255) {
        log3("SMTP credentials too long, not sent");
        status->failed = 1;
        status->code = 535;
      } else {
        command(ref, 235, -1, reply, status, transcript, answer.c_str(), kMaskAll);
      }
    }
  } else if (auth & 2) {
    std::string token = std::string(1, '\0') + user + std::string(1, '\0') + pass;
    std::string answer = base64(token);
    if (answer.size() > 255) {
      log3("SMTP credentials too long, not sent");
      status->failed = 1;
      status->code = 535;
    } else {
      commandf(ref, 235, -1, reply, status, transcript, kMaskAfterMethod, "AUTH PLAIN %s", answer.c_str());
    }
  } else if (auth & 4) {
    sendSMTPcommand(ref, 334, -1, reply, status, transcript, "AUTH LOGIN");
    std::string name = base64(user), secret = base64(pass);
    if (name.size() > 255 || secret.size() > 255) {
      if (!status->failed) {
        log3("SMTP credentials too long, not sent");
        status->failed = 1;
        status->code = 535;
      }
    } else {
      command(ref, 334, -1, reply, status, transcript, name.c_str(), kMaskAll);
      command(ref, 235, -1, reply, status, transcript, secret.c_str(), kMaskAll);
    }
  }
  if (status->failed) {
    MailDBG("SMTP AUTH command failed with code", status->code);
    return false;
  }
  return true;
}

std::string encode_string(const unsigned char* text) {
  const size_t n = std::strlen(reinterpret_cast<const char*>(text));
  // The first byte that needs encoding: outside printable ASCII, or the
  // start of something a reader would take for an encoded word.
  size_t first = 0;
  for (; first < n; first++) {
    const unsigned char c = text[first];
    if (c < 0x20 || c > 0x7E || begins_encoded_word(text + first)) break;
  }
  if (first == n) return std::string(reinterpret_cast<const char*>(text), n).substr(0, 255);
  // Encoded words stand for whole words (RFC 2047): the encoding starts at
  // the beginning of the word that holds that byte.
  size_t start = first;
  while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t') start--;
  std::string out(reinterpret_cast<const char*>(text), start);
  // Each word at most 75 characters, holding whole UTF-8 characters;
  // words after the first on lines of their own (folded).
  static const char digits[] = "0123456789ABCDEF";
  constexpr size_t kWordText = 75 - 12;  // "=?UTF-8?Q?" and "?="
  std::string word;
  auto close_word = [&]() {
    if (word.empty()) return;
    if (out.size() > start) out += "\r\n ";
    out += "=?UTF-8?Q?" + word + "?=";
    word.clear();
  };
  for (size_t i = start; i < n;) {
    // One character: a lead byte and its continuation bytes.
    size_t end = i + 1;
    while (end < n && (text[end] & 0xC0) == 0x80 && end - i < 4) end++;
    std::string piece;
    for (size_t k = i; k < end; k++) {
      const unsigned char c = text[k];
      if (c == ' ') {
        piece += '_';
      } else if (std::isalnum(c) || std::strchr("!*+-/", c)) {
        piece += char(c);
      } else {
        piece += '=';
        piece += digits[c >> 4];
        piece += digits[c & 15];
      }
    }
    if (word.size() + piece.size() > kWordText) close_word();
    word += piece;
    i = end;
  }
  close_word();
  return out;
}

void AttachNamedFile2(socket_ref ref, const std::string& path, const std::string& name, const std::string& contentId,
                      bool base64_encode, bool headers, bool deleteAfter) {
  if (headers) {
    // The type by the name's extension; a name outside printable ASCII in
    // the parameter form of RFC 2231 (an encoded word inside quotes is
    // not one that readers must decode).
    send_line(ref, "Content-Type: " + attachment_type(name) + "; " + mime_parameter("name", name));
    if (!contentId.empty()) send_line(ref, "Content-ID: <" + contentId + ">");
    send_line(ref, "Content-Disposition: attachment;");
    send_line(ref, " modification-date=\"Sun, 25 Jun 2000 16:03:38 +0200\";");
    send_line(ref, " " + mime_parameter("filename", name));
    if (base64_encode) send_line(ref, "Content-Transfer-Encoding: base64");
    send_line(ref, "");
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    flush_unless_composing();
    return;
  }
  if (base64_encode) {
    // 48 bytes make one line of 64 characters and CR LF. The file is read
    // in blocks of whole lines, encoded straight into the pending bytes.
    constexpr size_t kLineBytes = 48, kLineChars = 66;
    constexpr size_t kBlockBytes = kLineBytes * 1024;
    // Made at the thread's first attachment: kept in every thread's static
    // storage, it was zeroed at each thread's start.
    static thread_local std::unique_ptr<unsigned char[]> blockMemory;
    if (!blockMemory) blockMemory = std::make_unique<unsigned char[]>(kBlockBytes);
    unsigned char* block = blockMemory.get();
    size_t n;
    while ((n = std::fread(block, 1, kBlockBytes, f)) > 0) {
      char* w = out_room(ref, (n + kLineBytes - 1) / kLineBytes * kLineChars + 1);
      w += encode_base64_lines(block, int(n), w);
      out_used(w);
      if (n < kBlockBytes) break;
    }
  } else {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) put_out(ref, buffer, n);
  }
  std::fclose(f);
  if (deleteAfter) unlink(path.c_str());
  flush_unless_composing();
}

namespace {

// The envelope to a server that offers PIPELINING (RFC 2920): "MAIL FROM",
// every "RCPT TO" and "DATA" go out in one write and their replies are
// read after it, in order, each judged as when awaited one by one (the
// first failure keeps its code). A "DATA" that the server accepts although
// the envelope failed leaves the server taking message text: the
// connection is closed, which drops the transaction, instead of sending an
// empty message to the recipients it took. The command that failed first;
// null when none did.
const char* pipelined_envelope(socket_ref ref, const std::string& sender, bool eightBitMime,
                               const std::vector<std::string>& rcpts, std::string& reply, smtpstatus* status,
                               std::string* transcript) {
  struct Sent {
    std::string shown;
    int expect, expect2;
    const char* name;
  };
  std::vector<Sent> sent;
  sent.reserve(rcpts.size() + 2);
  auto put = [&](const std::string& line, int expect, int expect2, const char* name) {
    Sent one{std::string(), expect, expect2, name};
    if (!put_command(ref, status, transcript, line.c_str(), kShow, &one.shown)) return false;
    sent.push_back(std::move(one));
    return true;
  };
  const char* failedAt = nullptr;
  bool written = put("MAIL FROM:<" + sender + (eightBitMime ? "> BODY=8BITMIME" : ">"), 250, -1, "MAIL FROM");
  for (size_t i = 0; written && i < rcpts.size(); i++)
    written = put("RCPT TO:<" + EnvelopeAddress(rcpts[i]) + ">", 250, 251, "RCPT TO");
  if (!written) {
    // A line too long for a command: nothing of this envelope is sent.
    if (t_out.ref == ref) t_out.clear();
    return sent.empty() ? "MAIL FROM" : "RCPT TO";
  }
  (void)put("DATA", 354, -1, "DATA");
  flush_out();
  bool dataTaken = false;
  for (const Sent& one : sent) {
    std::string last;
    const int code = read_reply(ref, reply, transcript, &last);
    if (code == 0) {
      // The connection gave no reply: none of the others will come.
      if (!status->failed) {
        judge_reply(code, one.expect, one.expect2, &one.shown, last, status);
        failedAt = one.name;
      }
      return failedAt;
    }
    if (one.expect == 354) dataTaken = code == 354;
    if (status->failed) continue;
    judge_reply(code, one.expect, one.expect2, &one.shown, last, status);
    if (status->failed) failedAt = one.name;
  }
  if (status->failed && dataTaken) {
    log3("SMTP server took DATA after a refused envelope command: connection closed, the mail is not sent");
    status->lost = 1;
    ServerLock lock;
    if (m4socket* s = Slot(ref); s && s->fd >= 0) CloseSocketNoMutexFn(ref, true, "SMTP envelope");
  }
  return failedAt;
}

}  // namespace

bool Send3Email2(SMTPMail* mail, const char*, const char*, socket_ref ref, std::string* transcript,
                 smtpstatus* status) {
  std::string reply;
  int32_t error_number = 0;
  bool data_accepted = false;
  std::string sender = mail->senderAddress;
  if (!SafeMailAddress(sender) || sender.size() > 200) {
    // An address that would add commands or headers: the mail cannot go.
    log3("Mail sender address refused: it holds control characters or brackets, or is too long");
    if (!status->failed) {
      status->failed = 1;
      status->code = 553;
    }
  }
  // Recipients that could add commands or headers are dropped.
  std::vector<std::string> rcpts;
  for (const auto* list : {&mail->to, &mail->cc, &mail->bcc}) {
    for (const std::string& address : *list) {
      std::string inside = EnvelopeAddress(address);
      if (!SafeMailAddress(address) || inside.size() + 12 > size_t(kCommandBuffer)) {
        log3("Mail recipient dropped: it holds control characters or brackets, or is too long");
        continue;
      }
      rcpts.push_back(inside);
    }
  }
  if (rcpts.empty() && !status->failed) {
    log3("Mail has no recipient left, not sent");
    status->failed = 1;
    status->code = 554;
    error_number = 1463;
  }
  // BODY=8BITMIME only to a server that offers it (RFC 6152); without it
  // 8-bit text goes quoted-printable.
  // The marker file is looked for once, as the start-up switches are.
  static const bool no8BitMarker = access("EnNo8BMIME", F_OK) == 0;
  const bool eightBitMime = status->eightBitMime && !no8BitMarker;
  // The command that failed, for the log line (the session may have
  // failed before this mail).
  const char* failedAt = status->failed ? "logon" : nullptr;
  if (status->pipelining && !status->failed) {
    failedAt = pipelined_envelope(ref, sender, eightBitMime, rcpts, reply, status, transcript);
  } else {
    if (!eightBitMime)
      sendSMTPcommand(ref, 250, -1, reply, status, transcript, "MAIL FROM:<%.*s>", int(sender.size()), sender.c_str());
    else
      sendSMTPcommand(ref, 250, -1, reply, status, transcript, "MAIL FROM:<%.*s> BODY=8BITMIME", int(sender.size()),
                      sender.c_str());
    if (!failedAt && status->failed) failedAt = "MAIL FROM";
    AddSMTPRcpts(rcpts, ref, status, transcript);
    if (!failedAt && status->failed) failedAt = "RCPT TO";
    sendSMTPcommand(ref, 354, -1, reply, status, transcript, "DATA");
    if (!failedAt && status->failed) failedAt = "DATA";
  }
  if (status->failed) {
    MailDBG((std::string("SMTP ") + failedAt + " command failed with code").c_str(), status->code);
  } else {
    data_accepted = true;
    // The message gathers in large writes; the end-of-data command sends
    // what is left.
    struct Composing {
      Composing() { t_composing++; }
      ~Composing() { t_composing--; }
    } composing;
    mail->messageId = message_id(sender);
    send_line(ref, "Message-Id: " + mail->messageId);
    send_line(ref, "Date: " + mail->date);
    auto safe = [](const std::vector<std::string>& list) {
      std::vector<std::string> out;
      for (const std::string& a : list)
        if (SafeMailAddress(a)) out.push_back(a);
      return out;
    };
    for (const auto& [list, label] : {std::pair{&mail->to, "To:"}, std::pair{&mail->hdrTo, "To:"},
                                      std::pair{&mail->cc, "Cc:"}, std::pair{&mail->hdrCc, "Cc:"}}) {
      std::vector<std::string> kept = safe(*list);
      if (!kept.empty()) AddMailRcpts(kept, label, ref);
    }
    send_line(ref, "From: " + display_name(mail->senderName) + " <" + sender + ">");
    std::string subject = mail->subject;
    for (char& c : subject)
      if (c == '\r' || c == '\n') c = ' ';
    send_line(ref, "Subject: " + encode_string(reinterpret_cast<const unsigned char*>(subject.c_str())));
    send_line(ref, "X-Mailer: Tarno Mail");
    send_line(ref, "Mime-Version: 1.0");
    if (mail->autoReply) send_line(ref, "Auto-Submitted: auto-replied");
    std::string outer, inner;
    bool invite = TestICalendarEmail(mail);
    if (mail->hasAttachList) {
      outer = "__" + milliseconds_since_start() + "__";
      send_line(ref, "Content-Type: multipart/mixed; boundary=\"" + outer + "\"");
      send_line(ref, "");
      send_line(ref, "This is a multi-part message in MIME format.");
      send_line(ref, "");
      send_line(ref, "--" + outer);
    }
    if (invite) {
      inner = "__ical_" + milliseconds_since_start() + "_ical__";
      send_line(ref, "Content-Type: multipart/alternative; boundary=\"" + inner + "\"");
      send_line(ref, "");
      send_line(ref, "--" + inner);
    }
    bool html_written = false;
    if (mail->html) {
      for (const MailAttachment& a : mail->attachments) {
        if (a.name != "body.html") continue;
        send_line(ref, "Content-Type: text/html; charset=UTF-8");
        send_line(ref, "Content-Transfer-Encoding: base64");
        send_line(ref, "");
        AttachNamedFile2(ref, a.path, a.name, a.contentId, true, false, true);
        html_written = true;
      }
    }
    if (!html_written) {
      const std::string text = flowed_lines(mail->body);
      const TextEncoding encoding = text_encoding(text, eightBitMime);
      send_line(ref, "Content-Type: text/plain; charset=UTF-8; format=\"flowed\"");
      send_line(ref, std::string("Content-Transfer-Encoding: ") + encoding_name(encoding));
      send_line(ref, "");
      send_body_text(ref, encoding == TextEncoding::kQuotedPrintable ? quoted_printable(text) : text);
    }
    if (mail->hasAttachList) {
      if (invite) {
        const MailAttachment& ics = mail->attachments[0];
        send_line(ref, "");
        send_line(ref, "--" + inner);
        std::string calendar;
        {
          std::ifstream in(ics.path, std::ios::binary);
          calendar.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        const TextEncoding encoding = text_encoding(calendar, eightBitMime);
        send_line(ref, "Content-Type: text/calendar; method=REQUEST; charset=UTF-8");
        send_line(ref, std::string("Content-Transfer-Encoding: ") + encoding_name(encoding));
        send_line(ref, "");
        if (encoding == TextEncoding::kQuotedPrintable) send_body_text(ref, quoted_printable(calendar));
        else send_file_raw(ref, ics.path);
        send_line(ref, "");
        send_line(ref, "--" + inner + "--");
        send_line(ref, "--" + outer);
        send_line(ref, "Content-Type: application/ics");
        send_line(ref, "Content-Transfer-Encoding: base64");
        send_line(ref, "Content-Disposition: attachment; filename=\"invite.ics\"");
        send_line(ref, "");
        AttachNamedFile2(ref, ics.path, ics.name, "", true, false, true);
      }
      for (const MailAttachment& a : mail->attachments) {
        if (a.name == "body.html" && mail->html) continue;
        if (invite && a.name == "invite.ics") continue;
        send_line(ref, "");
        send_line(ref, "--" + outer);
        AttachNamedFile2(ref, a.path, a.name, a.contentId, true, true, true);
      }
      send_line(ref, "");
      send_line(ref, "--" + outer + "--");
    }
    send_line(ref, "");
    sendSMTPcommand(ref, 250, -1, reply, status, transcript, ".");
  }
  if (!status->failed) {
    std::string text = reply;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    dbg("Sent e-mail from " + sender + " with result: \"" + text + "\"");
  } else {
    dbg("error while sending e-mail from" + sender);
  }
  if (status->failed && transcript && MailDebugOn()) {
    dbg("SMTP failed, debug data follows");
    for (size_t at = 0; at < transcript->size(); at += 255) dbg(transcript->substr(at, 255));
  }
  EnqueueSMTPrc(*status, error_number, mail->source, mail->serial, transcript,
                status->failed ? "" : mail->messageId.c_str());
  return data_accepted;
}

void AddMailRcpts(const std::vector<std::string>& list, const char* label, socket_ref ref) {
  add_mail_rcpts_impl(list, label, ref);
  flush_unless_composing();
}

bool TestICalendarEmail(const SMTPMail* mail) { return test_icalendar_impl(mail); }

void AddSMTPRcpts(const std::vector<std::string>& list, socket_ref ref, smtpstatus* status, std::string* transcript) {
  std::string reply;
  for (const std::string& address : list) {
    // The address between "<" and the last ">" when it has them.
    std::string inside = EnvelopeAddress(address);
    sendSMTPcommand(ref, 250, 251, reply, status, transcript, "RCPT TO:<%s>", inside.c_str());
  }
}
