#include "mail/n4pop3.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "engine/d4open.h"
#include "files/f4log.h"
#include "mail/n4attachfile.h"
#include "mail/n4emailaddr.h"
#include "mail/n4mailcodec.h"
#include "mail/n4mailrecord.h"
#include "mail/n4mailthreads.h"
#include "mail/n4oldmail.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "records/m4rechooks.h"
#include "values/instream.h"
#include "values/m4md5.h"
#include "values/m4mime.h"

namespace {

std::mutex g_queues_mutex;
// The queues of the sessions running now (never destroyed: threads may use
// the list while the process ends).
std::vector<email_queue*>& g_queues = *new std::vector<email_queue*>;  // GUARDED_BY(g_queues_mutex)
std::atomic<bool> g_plain_warned{false};
// Lines of a server's capability list (a few dozen at most in practice).
constexpr int kCapaMaxLines = 200;

void log3(const std::string& text) { LogText(hstring().copyc(text.c_str()), kVerbSilent, nullptr); }
void dbg(const std::string& text) { MailDBG(text.c_str()); }

bool quitting() { return gbasep && (gbasep->quitState != 0 || gbasep->restartRequest != 0); }


std::string str(const hstring& text) { return text.length() ? std::string(text.data(), size_t(text.length())) : ""; }

std::string decoded(const std::string& value) {
  if (value.empty()) return value;
  std::string out(value.size() * 4 + 16, '\0');
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(value.c_str());
  int n = encoded_text(&cursor, true, out.data(), int(out.size()), hstring());
  out.resize(n > 0 ? std::strlen(out.c_str()) : 0);
  return out;
}

bool write_all(int fd, const unsigned char* data, int64_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, size_t(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= w;
  }
  return true;
}

void store_part(const mime_unit& unit, const std::string& name, incoming_email* mail) {
  // A part the record cannot take: the whole message keeps it.
  if (int64_t(unit.body.length()) > kMailAttachMaxBytes) mail->cut = true;
  int fd = -1;
  std::string path = OpenAttachmentFile(name, &mail->attachments, &fd, str(unit.content_id));
  if (path.empty()) {
    mail->cut = true;
    return;
  }
  bool ok = write_all(fd, unit.body.data(), unit.body.length());
  close(fd);
  if (!ok) {
    unlink(path.c_str());
    mail->attachments.pop_back();
    mail->cut = true;
    log3("Mail part " + name + " dropped: writing it failed");
  }
}

// The whole message beside a mail that was cut.
void keep_whole_message(const std::string& raw, incoming_email* mail) {
  mail->rawFile = KeepWholeMessageFile(raw, mail->messageId);
}

void walk(const mime_unit& unit, incoming_email* mail, bool& have_plain) {
  // A multipart whose boundary never stands on a line of its own yields no
  // parts: its text would be lost, so the whole message is kept.
  if (unit.media_type == kTokMultipart && unit.part_count == 0) {
    mail->cut = true;
    return;
  }
  if (unit.part_count > 0) {
    for (int i = 0; i < unit.part_count; i++) walk(unit.parts[i], mail, have_plain);
    return;
  }
  std::string file_name = str(unit.file_name);
  bool attachment = unit.disposition == HdrToken("attachment") || !file_name.empty();
  bool text = unit.media_type == kTokText || unit.media_type == 0;
  if (!attachment && text && (unit.media_subtype == kTokPlain || unit.media_subtype == 0) && !have_plain) {
    mail->body.assign(reinterpret_cast<const char*>(unit.body.data()), size_t(unit.body.length()));
    mail->bodyCharset = str(unit.charset);
    have_plain = true;
    return;
  }
  if (!attachment && text && unit.media_subtype == HdrToken("html") && !mail->html) {
    mail->html = true;
    store_part(unit, "body.html", mail);
    return;
  }
  if (unit.body.length() == 0 && file_name.empty()) return;
  store_part(unit, file_name.empty() ? "a" : decoded(file_name), mail);
}

// PASS and APOP's secret go only over TLS, to loopback, or when allowed.
bool may_send_secret(const Pop3Conn& conn) {
  if (conn.ssl || MailSettings().plainAuthAllowed) return true;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(conn.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    if (address.ss_family == AF_INET &&
        (ntohl(reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr) >> 24) == 127)
      return true;
    if (address.ss_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr))
      return true;
  }
  if (!g_plain_warned.exchange(true)) log3("POP3 server without TLS: the password is not sent over a plain connection");
  return false;
}

std::string mail_id(const incoming_email* mail) { return mail->messageId; }

}  // namespace

bool (*gInsertIncomingEMail)(incoming_email* mail) = InsertIncomingEMail;

// Reads what is there (waiting at most wait_ms): bytes appended, 0 none
// yet, -1 the connection ended or failed.
int Pop3ReadSome(Pop3Conn& conn, std::string& into, int wait_ms) {
  char buffer[16384];
  if (conn.ssl) {
    (void)wait_ms;  // the TLS layer's read waits on its own
    bool failed = false;
    int n = ReadSSL2(conn.ssl, buffer, sizeof buffer, &failed);
    if (n > 0) {
      into.append(buffer, size_t(n));
      return n;
    }
    return failed ? -1 : 0;
  }
  pollfd p{conn.fd, POLLIN, 0};
  int r = poll(&p, 1, wait_ms);
  if (r == 0) return 0;
  if (r < 0) return errno == EINTR ? 0 : -1;
  ssize_t n = recv(conn.fd, buffer, sizeof buffer, 0);
  if (n > 0) {
    into.append(buffer, size_t(n));
    return int(n);
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  return -1;
}

std::string OpenAttachmentFile(const std::string& wanted, std::vector<MailAttachment>* list, int* fd_out,
                               const std::string& contentId) {
  // The part's own name when free, else with a number in front; names
  // cannot leave "tmp".
  std::string name;
  for (char c : wanted) name += (c == '/' || c == '\\' || c == ':' || (unsigned char)c < 0x20) ? '_' : c;
  if (name.empty() || name == "." || name == "..") name = "a";
  if (name.size() > 120) name = name.substr(name.size() - 120);
  mkdir("tmp", 0700);
  for (int i = 0; i < 1000; i++) {
    std::string path = i == 0 ? "tmp/" + name : "tmp/" + std::to_string(i) + "_" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *fd_out = fd;
      MailAttachment entry;
      entry.path = path;
      entry.name = wanted.empty() ? name : wanted.substr(0, 255);
      entry.contentId2 = contentId.substr(0, 255);
      list->push_back(entry);
      return path;
    }
    if (errno != EEXIST) break;
  }
  log3("Mail part " + name + " dropped: no file could be made in tmp");
  return "";
}

std::string KeepWholeMessageFile(const std::string& raw, const std::string& messageId) {
  if (int64_t(raw.size()) > kMailAttachMaxBytes) {
    log3("Mail " + messageId + " was cut and is too large to keep whole");
    return "";
  }
  // Its name is not in the mail's part list: the delivery attaches it.
  std::vector<MailAttachment> kept;
  int fd = -1;
  std::string path = OpenAttachmentFile(kWholeMessageName, &kept, &fd);
  if (path.empty()) return "";
  const bool ok = write_all(fd, reinterpret_cast<const unsigned char*>(raw.data()), int64_t(raw.size()));
  close(fd);
  if (!ok) {
    unlink(path.c_str());
    log3("Mail " + messageId + " was cut and could not be kept whole: writing it failed");
    return "";
  }
  return path;
}

std::string Pop3Unstuff(const std::string& wire) {
  std::string message;
  message.reserve(wire.size());
  size_t at = 0;
  while (at < wire.size()) {
    size_t eol = wire.find("\r\n", at);
    size_t stop = eol == std::string::npos ? wire.size() : eol + 2;
    if (wire.compare(at, 2, "..") == 0) at++;
    message.append(wire, at, stop - at);
    at = stop;
  }
  return message;
}

namespace {

// Byte by byte until CR LF (looked for once three bytes are in).
template <typename ReadByte>
int read_line_bytes(char* buffer, int size, ReadByte read_byte) {
  int n = 0;
  while (n < size - 1) {
    char c = 0;
    if (!read_byte(&c)) break;
    buffer[n++] = c;
    if (n >= 3 && buffer[n - 2] == '\r' && buffer[n - 1] == '\n') {
      buffer[n] = 0;
      return n;
    }
  }
  if (size > 0) buffer[n < size ? n : size - 1] = 0;
  return n >= size - 1 && size > 1 ? -1 : n;
}

bool tcp_byte(OS_SOCKET fd, char* c) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 30000) <= 0) return false;
  return recv(fd, c, 1, 0) == 1;
}

bool ssl_byte(SSL* ssl, char* c) {
  bool failed = false;
  for (int tries = 0; tries < 30; tries++) {
    int n = ReadSSL2(ssl, c, 1, &failed);
    if (n == 1) return true;
    if (failed) return false;
  }
  return false;
}

bool to_pstring(const char* line, int n, unsigned char* text) {
  if (n < 0 || n > 255) {
    text[0] = 0;
    return false;
  }
  text[0] = uint8_t(n);
  std::memcpy(text + 1, line, size_t(n));
  return true;
}

}  // namespace

int ReadTCPline(OS_SOCKET fd, char* buffer, int size) {
  return read_line_bytes(buffer, size, [fd](char* c) { return tcp_byte(fd, c); });
}

int ReadSSLline(SSL* ssl, char* buffer, int size, OS_SOCKET) {
  return read_line_bytes(buffer, size, [ssl](char* c) { return ssl_byte(ssl, c); });
}

bool ReadTCPPline(OS_SOCKET fd, unsigned char* text) {
  char line[257];
  int n = ReadTCPline(fd, line, 256);
  return to_pstring(line, n > 255 ? -1 : n, text);
}

bool ReadSSLPline(SSL* ssl, unsigned char* text, OS_SOCKET fd) {
  char line[257];
  int n = ReadSSLline(ssl, line, 256, fd);
  return to_pstring(line, n > 255 ? -1 : n, text);
}


void DiscardIncomingEMail(incoming_email* mail) {
  for (const MailAttachment& a : mail->attachments) unlink(a.path.c_str());
  mail->attachments.clear();
  if (!mail->rawFile.empty()) unlink(mail->rawFile.c_str());
  mail->rawFile.clear();
  if (mail->old) DisposeHeader(1, mail->old.get(), true);
}

bool Pop3SendLine(Pop3Conn& conn, const std::string& line) {
  std::string text = line + "\r\n";
  if (conn.ssl) return WriteSSL(conn.ssl, text.data(), int(text.size()), 30, conn.fd) == int(text.size());
  const char* p = text.data();
  size_t left = text.size();
  int64_t end = NetNowMs() + 30000;
  while (left > 0) {
    ssize_t n = send(conn.fd, p, left, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      left -= size_t(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && NetNowMs() < end) {
      pollfd w{conn.fd, POLLOUT, 0};
      poll(&w, 1, 1000);
      continue;
    }
    conn.failed = true;
    return false;
  }
  return true;
}

std::string Pop3ReadLine(Pop3Conn& conn, int limit, int wait_seconds) {
  int64_t end = NetNowMs() + int64_t(wait_seconds) * 1000;
  for (;;) {
    size_t at = conn.buffered.find("\r\n");
    if (at != std::string::npos && int(at + 2) <= limit) {
      std::string line = conn.buffered.substr(0, at + 2);
      conn.buffered.erase(0, at + 2);
      return line;
    }
    if (int(conn.buffered.size()) >= limit) return "";
    if (conn.failed || NetNowMs() > end) return "";
    if (Pop3ReadSome(conn, conn.buffered, 1000) < 0) conn.failed = true;
  }
}

int POP3Login(const char* user, const char* password, int mode, Pop3Conn& conn) {
  std::string greeting = Pop3ReadLine(conn, 255, 30);
  if (greeting.empty()) return 1;
  bool try_apop = mode == 1;
  if (mode == -1) {
    if (!Pop3SendLine(conn, "CAPA")) return 1;
    std::string reply = Pop3ReadLine(conn, 256, 30);
    if (!reply.empty() && reply[0] == '+') {
      try_apop = true;
      // A list that does not end within its bound is no answer to CAPA.
      int lines = 0;
      for (;;) {
        std::string line = Pop3ReadLine(conn, 1024, 30);
        if (line.empty() || line == ".\r\n") break;
        if (++lines > kCapaMaxLines) {
          log3("POP3 server's CAPA list has more than " + std::to_string(kCapaMaxLines) + " lines: the session ends");
          conn.failed = true;
          return 1;
        }
      }
    }
  }
  if (!may_send_secret(conn)) return 1;
  if (try_apop) {
    size_t open = greeting.find('<');
    size_t close = open == std::string::npos ? open : greeting.find('>', open);
    if (close != std::string::npos) {
      std::string stamp = greeting.substr(open, close - open + 1) + password;
      unsigned char block[17];
      MD5Block(stamp.data(), int32_t(stamp.size()), block);
      const unsigned char* digest = block + 1;
      unsigned int length = 16;
      static const char digits[] = "0123456789abcdef";
      std::string hex;
      for (unsigned i = 0; i < length; i++) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
      }
      if (!Pop3SendLine(conn, std::string("APOP ") + user + " " + hex)) return 1;
      std::string reply = Pop3ReadLine(conn, 256, 30);
      if (!reply.empty() && reply[0] == '+') return 0;
    }
  }
  std::string command = std::string("USER ") + user;
  if (command.size() > 255 || std::strpbrk(user, "\r\n") || std::strpbrk(password, "\r\n")) return 1;
  if (!Pop3SendLine(conn, command)) return 1;
  if (Pop3ReadLine(conn, 256, 30).empty()) return 1;
  if (!Pop3SendLine(conn, std::string("PASS ") + password)) return 1;
  std::string reply = Pop3ReadLine(conn, 256, 30);
  if (!reply.empty() && reply[0] == '+') return 0;
  dbg("POP3Login(): Incorrect user or password " + reply);
  return 1;
}

bool ParseIncomingEMail(const std::string& raw, incoming_email* mail) {
  email parsed;
  instream stream(raw.data(), int32_t(raw.size()));
  parsed.parse(stream);
  mail->messageId = str(parsed.message_id);
  mail->subject = decoded(str(parsed.subject));
  while (!mail->subject.empty() && (mail->subject[0] == ' ' || mail->subject[0] == '\t')) mail->subject.erase(0, 1);
  for (int i = 0; i < parsed.from_list.count; i++) mail->from.push_back(str(parsed.from_list.items[i]));
  for (int i = 0; i < parsed.to_list.count; i++) mail->to.push_back(str(parsed.to_list.items[i]));
  for (int i = 0; i < parsed.cc_list.count; i++) mail->cc.push_back(str(parsed.cc_list.items[i]));
  mail->autoSubmitted = parsed.auto_submitted.length() > 0 && str(parsed.auto_submitted) != "no";
  bool have_plain = false;
  if (parsed.is_mime) {
    walk(parsed.top_unit, mail, have_plain);
  } else {
    mail->body.assign(reinterpret_cast<const char*>(parsed.raw_body.data()), size_t(parsed.raw_body.length()));
  }
  // What the mail record shows is bounded; the message is kept whole.
  if (parsed.cut || !MailBodyFits(mail->body, mail->bodyCharset)) mail->cut = true;
  if (mail->cut) keep_whole_message(raw, mail);
  return true;
}

bool IncomingMailStorableWhole(const incoming_email* mail) {
  if (!mail->cut || !mail->rawFile.empty()) return true;
  log3("Fetched mail " + mail->messageId + " could not be stored whole, left on the server");
  return false;
}

bool ReceiveEmailInArea(const std::string& raw) {
  incoming_email mail;
  ParseIncomingEMail(raw, &mail);
  return InsertIncomingEMail(&mail);
}

bool TestMailParse(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string raw;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) raw.append(buffer, n);
  std::fclose(f);
  email parsed;
  instream stream(raw.data(), int32_t(raw.size()));
  parsed.parse(stream);
  return true;
}

namespace {

// Inserts the first waiting mail of the queue; true when one was taken,
// *stored whether it was stored.
bool insert_first_waiting(email_queue* queue, bool* stored_out) {
  std::lock_guard<std::mutex> lock(queue->mutex);
  if (queue->waiting.empty()) return false;
  incoming_email* mail = queue->waiting.front();
  queue->waiting.erase(queue->waiting.begin());
  if (MailDebugOn())
    dbg("dequeued message " + mail_id(mail) + " in main thread, " + std::to_string(queue->count) +
        " mail(s) received but not yet deleted from the server");
  bool stored = false;
  const D4DiskFullWatch disk;
  if (mail->old) {
    ExtMessage* old = mail->old.get();
    stored = gInsertPOP3mail(old);
  } else if (IncomingMailStorableWhole(mail)) {
    stored = gInsertIncomingEMail(mail);
  }
  // A store the full disk gave up (logged there) stored nothing: the mail
  // is not deleted from the server.
  if (stored && disk.Full()) {
    log3("Fetched mail " + mail_id(mail) + " was given up for the full disk");
    stored = false;
  }
  if (stored) {
    queue->done.push_back(mail->index);
  } else {
    // Not stored: it stays on the server for a later session; its part
    // files go.
    log3("Fetched mail " + mail_id(mail) + " was not stored, left on the server");
    DiscardIncomingEMail(mail);
    if (queue->count > 0) queue->count--;
  }
  delete mail;
  *stored_out = stored;
  return true;
}

}  // namespace

bool dequeue_one_queue(email_queue* queue) {
  bool stored = false;
  if (!insert_first_waiting(queue, &stored)) return false;
  // A stored mail shows in the open mail lists at once: the script that
  // inserted it reloads no window. Only the main thread holds windows; the
  // fetcher waits for the queue, not for the reload.
  if (stored && IsMainThread())
    if (FileDesc2* mails = MailRegisterNamed("MailVc")) gRecordsHooks.updateBrowses(mails);
  return true;
}

void RegisterEmailQueue(email_queue* queue, bool on) {
  std::lock_guard<std::mutex> lock(g_queues_mutex);
  if (on) {
    g_queues.push_back(queue);
    return;
  }
  for (size_t i = 0; i < g_queues.size(); i++)
    if (g_queues[i] == queue) g_queues.erase(g_queues.begin() + long(i));
}

void pop3enqueue(incoming_email* mail, int32_t index, Pop3Conn& conn, email_queue* queue) {
  mail->index = index;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->waiting.push_back(mail);
    queue->count++;
    if (MailDebugOn())
      dbg("queued message " + mail_id(mail) + " to main thread, " + std::to_string(queue->count) +
          " mail(s) received but not yet deleted from the server");
  }
  del_some_pop3(false, conn, queue);
}

void dequeue1() {
  std::lock_guard<std::mutex> lock(g_queues_mutex);
  for (email_queue* queue : g_queues) dequeue_one_queue(queue);
}

void EndPop3Session(Pop3Conn& conn, email_queue* queue, bool direct) {
  del_some_pop3(true, conn, queue);
  if (!direct) RegisterEmailQueue(queue, false);
  // Mails never inserted (a quit) stay on the server.
  for (incoming_email* mail : queue->waiting) {
    DiscardIncomingEMail(mail);
    delete mail;
  }
  queue->waiting.clear();
  if (!conn.failed) {
    Pop3SendLine(conn, "QUIT");
    Pop3ReadLine(conn, 256, 10);
  }
}

void del_some_pop3(bool wait, Pop3Conn& conn, email_queue* queue) {
  int64_t last = NetNowMs();
  for (;;) {
    std::unique_lock<std::mutex> lock(queue->mutex);
    while (!queue->done.empty()) {
      int32_t index = queue->done.back();  // newest first
      queue->done.pop_back();
      if (queue->count > 0) queue->count--;
      lock.unlock();
      if (gbasep && gbasep->cmd.dontDeleteMailsWhenFetching) {
        MailDBG("Wanted to delete", index + 1);
      } else {
        Pop3SendLine(conn, "DELE " + std::to_string(index + 1));
        Pop3ReadLine(conn, 256, 30);
        dbg("Deleted one POP3");
      }
      last = NetNowMs();
      lock.lock();
    }
    if (!wait || queue->count <= 0) return;
    lock.unlock();
    if (conn.failed || quitting()) return;  // what is left stays on the server
    M4USleep(50000, false);
    if (NetNowMs() - last > 15000) {
      Pop3SendLine(conn, "NOOP");
      Pop3ReadLine(conn, 256, 30);
      last = NetNowMs();
    }
  }
}

bool Pop3OpenMailbox(const char* user, const char* password, int mode, Pop3Conn& conn, int* count, int* bytes) {
  if (POP3Login(user, password, mode, conn) != 0) return false;
  dbg(std::string("POP3 Login successful for user ") + user);
  if (!Pop3SendLine(conn, "STAT")) return false;
  const std::string stat = Pop3ReadLine(conn, 256, 30);
  return std::sscanf(stat.c_str(), "+OK %d %d", count, bytes) == 2;
}

int Pop3Retrieve(Pop3Conn& conn, int n, int limit, std::string* status) {
  if (!Pop3SendLine(conn, "RETR " + std::to_string(n))) return -1;
  *status = Pop3ReadLine(conn, limit, 30);
  return status->compare(0, 3, "+OK") == 0 ? 1 : 0;
}

namespace {
// The unique ids (UIDL) of the mails of each account (its code and user)
// that were read whole but cannot be stored whole: they stay on the
// server, and the rounds after are not to read them again while the
// program runs. The oldest go first past a bound.
std::mutex g_unstorable_mutex;
std::map<std::string, std::deque<std::string>>& g_unstorable =
    *new std::map<std::string, std::deque<std::string>>;  // GUARDED_BY(g_unstorable_mutex)
constexpr size_t kUnstorableMax = 1000;

std::string account_key(const char* code, const char* user) {
  return std::string(code ? code : "") + '\n' + (user ? user : "");
}

bool unstorable_known(const std::string& key, const std::string& uid) {
  std::lock_guard<std::mutex> lock(g_unstorable_mutex);
  auto it = g_unstorable.find(key);
  return it != g_unstorable.end() && std::find(it->second.begin(), it->second.end(), uid) != it->second.end();
}

bool unstorable_any(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_unstorable_mutex);
  auto it = g_unstorable.find(key);
  return it != g_unstorable.end() && !it->second.empty();
}

// The size the server gives for message n (LIST n), -1 when it gives none
// (a refusal or an answer of another form); -2 when no answer came, which
// leaves the connection out of step.
int64_t Pop3ListedSize(Pop3Conn& conn, int n) {
  if (!Pop3SendLine(conn, "LIST " + std::to_string(n))) return -2;
  const std::string reply = Pop3ReadLine(conn, 256, 30);
  if (reply.empty()) return -2;
  int number = 0;
  long long size = -1;
  if (std::sscanf(reply.c_str(), "+OK %d %lld", &number, &size) != 2 || number != n || size < 0) return -1;
  return int64_t(size);
}
}  // namespace

std::string Pop3UniqueId(Pop3Conn& conn, int n) {
  if (!Pop3SendLine(conn, "UIDL " + std::to_string(n))) return "";
  const std::string reply = Pop3ReadLine(conn, 256, 30);
  if (reply.empty()) {
    conn.failed = true;  // an answer that comes later would be read as the next one's
    return "";
  }
  int number = 0;
  char uid[72] = {0};
  if (std::sscanf(reply.c_str(), "+OK %d %71s", &number, uid) != 2 || number != n) return "";
  const size_t length = std::strlen(uid);
  if (length < 1 || length > 70) return "";
  return uid;
}

bool Pop3KnownUnstorable(const char* code, const char* user, Pop3Conn& conn, int n) {
  const std::string key = account_key(code, user);
  if (!unstorable_any(key)) return false;
  const std::string uid = Pop3UniqueId(conn, n);
  if (uid.empty() || !unstorable_known(key, uid)) return false;
  dbg("POP3 message " + std::to_string(n) + " cannot be stored whole and is not read again");
  return true;
}

void Pop3RememberUnstorable(const char* code, const char* user, Pop3Conn& conn, int n, const std::string& id) {
  const std::string uid = conn.failed ? "" : Pop3UniqueId(conn, n);
  if (uid.empty()) {
    log3("Mail " + id + " has no unique id from the server: it is read again in the next round");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_unstorable_mutex);
    std::deque<std::string>& uids = g_unstorable[account_key(code, user)];
    if (std::find(uids.begin(), uids.end(), uid) == uids.end()) uids.push_back(uid);
    if (uids.size() > kUnstorableMax) uids.pop_front();
  }
  log3("Mail " + id + " stays on the server and is not read again while the program runs");
}

int ReadPOP3Session(const char* code, const char* user, const char* password, int mode, Pop3Conn& conn, bool direct) {
  int count = 0, bytes = 0;
  if (!Pop3OpenMailbox(user, password, mode, conn, &count, &bytes)) return 0;
  MailDBG("POP3 found mails:", count);
  MailDBG("POP3 found bytes:", bytes);
  int limit = gbasep && gbasep->cmd.maxPop3 > 0 ? gbasep->cmd.maxPop3 : 100;
  int64_t cap = MailSettings().pop3MaxMessageBytes;
  email_queue queue;
  if (!direct) RegisterEmailQueue(&queue, true);
  int fetched = 0;
  int n = count;
  for (; n >= 1 && fetched < limit && !conn.failed && !quitting(); n--) {
    MailDBG("About to POP number", n);
    // A message the server lists as larger than the cap is not read: it
    // would be thrown away and left on the server, to be read again in
    // every round. It stays there, logged, and takes no place of the
    // session limit.
    const int64_t listed = Pop3ListedSize(conn, n);
    if (listed == -2) {
      log3("POP3 server gave no answer to LIST " + std::to_string(n) + ", the session ends");
      conn.failed = true;
      break;
    }
    if (listed > cap) {
      log3("POP3 message " + std::to_string(n) + " is larger than the cap, left on the server: " +
           std::to_string(listed) + " bytes listed, the cap is " + std::to_string(cap));
      continue;
    }
    if (Pop3KnownUnstorable(code, user, conn, n)) continue;
    if (conn.failed) break;
    std::string status;
    const int retrieved = Pop3Retrieve(conn, n, 255, &status);
    if (retrieved < 0) break;
    fetched++;
    if (retrieved == 0) continue;
    // Spool: the message ends with CR LF "." CR LF.
    std::string raw;
    raw.swap(conn.buffered);
    int64_t last_data = NetNowMs();
    bool complete = false, too_large = false;
    size_t searched = 0;
    // A message larger than the cap is read on to its end, so that the
    // session goes on with the next; but no message is longer than the
    // whole mailbox the server declared (twice that, for dot-stuffing).
    const int64_t drain_limit = cap + 2 * int64_t(bytes > 0 ? bytes : 0);
    int64_t received = int64_t(raw.size());
    for (;;) {
      size_t from = searched > 4 ? searched - 4 : 0;
      size_t end = raw.find("\r\n.\r\n", from);
      if (end == std::string::npos && !too_large && raw.compare(0, 3, ".\r\n") == 0) end = 0;
      if (end != std::string::npos) {
        size_t cut = end == 0 && raw.compare(0, 3, ".\r\n") == 0 ? 0 : end + 2;
        conn.buffered = raw.substr(cut + 3);
        raw.resize(cut);
        complete = true;
        break;
      }
      searched = raw.size();
      if (int64_t(raw.size()) > cap && !too_large) {
        too_large = true;
        log3("POP3 message " + std::to_string(n) + " is larger than the cap, left on the server");
      }
      if (too_large) raw.erase(0, raw.size() > 8 ? raw.size() - 8 : 0), searched = 0;
      if (too_large && received > drain_limit) {
        log3("POP3 message " + std::to_string(n) + " goes on past the size of the mailbox, the session ends");
        break;
      }
      int got = Pop3ReadSome(conn, raw, 1000);
      if (got > 0) {
        last_data = NetNowMs();
        received += got;
      }
      if (got < 0) {
        conn.failed = true;
        break;
      }
      if (NetNowMs() - last_data > 180000 || quitting()) break;
    }
    if (!complete) {
      log3("POP3 message " + std::to_string(n) + " abandoned, left on the server");
      conn.failed = true;  // the rest of its data would be read as replies
      break;
    }
    if (too_large) continue;
    const std::string message = Pop3Unstuff(raw);
    auto* mail = new incoming_email;
    mail->index = n - 1;
    mail->accountCode = code ? code : "";
    ParseIncomingEMail(message, mail);
    if (!IncomingMailStorableWhole(mail)) {
      // Left on the server (logged); read again it would cost its whole
      // size in every round, to the same end.
      Pop3RememberUnstorable(code, user, conn, n, mail_id(mail));
      DiscardIncomingEMail(mail);
      delete mail;
      continue;
    }
    if (direct) {
      std::lock_guard<std::mutex> lock(queue.mutex);
      queue.waiting.push_back(mail);
      queue.count++;
    } else {
      pop3enqueue(mail, n - 1, conn, &queue);
    }
    if (direct) {
      dequeue_one_queue(&queue);
      del_some_pop3(false, conn, &queue);
    }
  }
  EndPop3Session(conn, &queue, direct);
  return n > 0 ? n : 0;
}

int ReadPOP3mailNew(const char* code, const char* user, const char* password, int login_method, OS_SOCKET fd,
                    bool tls, SSL* session) {
  Pop3Conn conn;
  conn.fd = fd;
  conn.ssl = tls ? session : nullptr;
  return ReadPOP3Session(code, user, password, login_method, conn, false);
}
