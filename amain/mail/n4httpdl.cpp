#include "mail/n4httpdl.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "mail/n4httphead.h"
#include "net/s4listen.h"
#include "net/s4os.h"
#include "net/s4socket.h"
#include "net/s4tls.h"

namespace {

constexpr int64_t kHeadLimit = 19999;
constexpr int64_t kFileStep = 256000;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void log_line(const std::string& text, kVerbosity level) { LogCText(text.c_str(), level, nullptr); }

bool quitting() { return gbasep && gbasep->quitState; }

struct ParsedUrl {
  bool tls = false;
  std::string host;
  int port = 80;
  std::string path;
};

bool parse_url(std::string url, ParsedUrl* out) {
  if (url.size() > 255) return false;
  if (strncasecmp(url.c_str(), "http://", 7) == 0) {
    url.erase(0, 7);
  } else if (strncasecmp(url.c_str(), "https://", 8) == 0) {
    url.erase(0, 8);
    out->tls = true;
  } else if (url.find("://") != std::string::npos) {
    return false;  // no other scheme is understood
  }
  const size_t slash = url.find('/');
  std::string authority = url.substr(0, slash);
  out->path = slash == std::string::npos ? "/" : url.substr(slash);
  out->port = out->tls ? 443 : 80;
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    const int port = std::atoi(authority.c_str() + colon + 1);
    if (port >= 1 && port <= 65535) out->port = port;
    authority.resize(colon);
  }
  if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']')
    authority = authority.substr(1, authority.size() - 2);
  out->host = authority;
  return !out->host.empty() && ValidHeaderValue(out->host) && ValidHeaderValue(out->path) &&
         out->host.find_first_of(" \t/") == std::string::npos;
}

// Why a wait ended: 1 ready, 0 stalled past its time, -1 cancelled or the
// overall time passed or the program quits.
int wait_ready(http_transfer* t, short events, int64_t started) {
  for (;;) {
    if (quitting() || (t->cancel && *t->cancel)) return -1;
    const int64_t now = now_ms();
    if (t->deadlineMs && now >= t->deadlineMs) {
      t->timedout = true;
      return -1;
    }
    if (now - started >= int64_t(t->stallSeconds) * 1000) {
      t->timedout = true;
      return 0;
    }
    pollfd p = {t->fd, events, 0};
    const int rc = poll(&p, 1, 100);
    if (rc > 0) return 1;
    if (rc < 0 && errno != EINTR) return 1;  // the read or write reports it
  }
}

// One read: bytes (> 0); 0 at the end of the stream; -1 on an error, a
// stall, a cancel or the overall time-out (timedout set for the times).
int read_some(http_transfer* t, char* buf, int size) {
  const int64_t started = now_ms();
  for (;;) {
    if (t->ssl) {
      ERR_clear_error();
      const int n = SSL_read(t->ssl, buf, size);
      if (n > 0) return n;
      const int err = SSL_get_error(t->ssl, n);
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        // A peer that closes without the TLS close notice ends the stream
        // too; the length check decides whether the body is whole.
        return err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 ? 0 : -1;
      }
      if (wait_ready(t, err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, started) != 1) return -1;
      continue;
    }
    const ssize_t n = recv(t->fd, buf, size_t(size), 0);
    if (n >= 0) return int(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (wait_ready(t, POLLIN, started) != 1) return -1;
  }
}

bool write_all(http_transfer* t, const char* data, size_t length) {
  if (t->ssl) return WriteSSL(t->ssl, data, int(length), t->stallSeconds, t->fd) == int(length);
  size_t done = 0;
  int64_t started = now_ms();
  while (done < length) {
    const ssize_t n = send(t->fd, data + done, length - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      started = now_ms();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (wait_ready(t, POLLOUT, started) != 1) return false;
  }
  return true;
}

void close_transfer(http_transfer* t) {
  if (t->ssl) {
    CloseSSLConnection(t->ssl);  // closes the descriptor too
    t->ssl = nullptr;
    t->fd = -1;
  }
  if (t->fd >= 0) {
    OS_SOCKET fd = t->fd;
    CloseTCPStream(&fd);
    t->fd = -1;
  }
}

// Takes body bytes: into memory, the file and the digest.
bool take_body(http_transfer* t, const char* data, int64_t n) {
  if (n <= 0) return true;
  if (t->to_memory) {
    if (t->reply) {
      if (int64_t(t->reply->size()) + n > t->memoryCap) return false;
      t->reply->append(data, size_t(n));
    }
  } else {
    int64_t done = 0;
    while (done < n) {
      const ssize_t w = write(t->file, data + done, size_t(n - done));
      if (w <= 0) return false;
      done += w;
    }
  }
  if (t->digest) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(t->digest), data, size_t(n));
  t->received += n;
  return true;
}

}  // namespace

bool ParseHttpReplyHead(const char* head, int64_t length, int64_t cap, HttpReplyHead* out) {
  *out = HttpReplyHead();
  if (!GetHttpResponseHeader(head, int(std::min<int64_t>(length, 64)), &out->major, &out->minor, &out->status))
    return false;
  if (out->major != 1 || (out->minor != 0 && out->minor != 1)) return false;
  int64_t announced = 0;
  const int rc = HttpContentLength(head, length, cap, &announced);
  if (rc < 0) return false;
  if (rc > 0) out->contentLength = announced;
  std::string value;
  if (HttpHeaderValue(head, length, "Transfer-Encoding", &value)) {
    const size_t comma = value.rfind(',');
    std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
    last.erase(0, last.find_first_not_of(" \t"));
    out->chunked = strcasecmp(last.c_str(), "chunked") == 0;
  }
  HttpHeaderValue(head, length, "Location", &out->location);
  return true;
}

bool PollHttpTransfer(http_transfer* t) {
  if (t->outcome) return false;
  if (t->total >= 0 && t->received >= t->total) {
    close_transfer(t);
    t->outcome = 1;
    return false;
  }
  int64_t want = t->to_memory ? int64_t(1) << 20 : kFileStep;
  if (t->total >= 0) want = std::min(want, t->total - t->received);
  // One buffer for the whole transfer: a fresh one per step would be
  // cleared (and mapped) again for every TLS record of 16 KiB.
  if (t->buffer.size() < size_t(std::max<int64_t>(want, 1))) t->buffer.resize(size_t(std::max<int64_t>(want, 1)));
  char* const buf_data = t->buffer.data();
  int n = read_some(t, buf_data, int(std::max<int64_t>(want, 1)));
  // A TLS read gives one record (16 KiB at most): the records whose bytes
  // the connection already holds are taken into the same buffer, so the
  // file and the digest get one large write instead of one per record.
  // Only bytes already there are read (a record not yet whole stops the
  // filling with nothing consumed that the next read would miss).
  while (n > 0 && t->ssl && n < want) {
    int held = 0;
    if (ioctl(t->fd, FIONREAD, &held) != 0 || held <= 0) break;
    ERR_clear_error();
    const int more = SSL_read(t->ssl, buf_data + n, int(want - n));
    if (more <= 0) break;
    n += more;
  }
  if (n < 0 || (n == 0 && t->total >= 0)) {
    // An error, a stall, or the stream ended before the announced length.
    close_transfer(t);
    t->outcome = 2;
    return false;
  }
  if (n == 0) {  // no length: the end of the stream ends the body
    close_transfer(t);
    t->outcome = 1;
    return false;
  }
  if (!take_body(t, buf_data, n)) {
    close_transfer(t);
    t->outcome = 2;
    return false;
  }
  if (t->total >= 0 && t->received >= t->total) {
    close_transfer(t);
    t->outcome = 1;
    return false;
  }
  return true;
}

bool DoHttpRequest4(const std::string& url, const char* method, const std::string* body, std::string* reply, int file,
                    bool show_progress, int* status, bool* timedout, std::string* location, int timeout,
                    m4_slot_id slot, bool log, HttpTransferControl* control) {
  (void)slot;
  const int64_t start = now_ms();
  const std::string base = "Downloading " + url + ": ";
  if (timedout) *timedout = false;
  if (status) *status = 0;
  if (reply) reply->clear();
  if (timeout < 1) timeout = 10;
  ParsedUrl where;
  if (!parse_url(url, &where) || !ValidHeaderValue(method ? method : "")) {
    if (log) log_line(base + "not an http or https address", kVerbDebug);
    return false;
  }
  if (control && control->httpsOnly && !where.tls) {
    if (log) log_line(base + "refused: only https is fetched here", kVerbSilent);
    return false;
  }
  http_transfer t;
  t.stallSeconds = timeout;
  t.reply = reply;
  t.file = file;
  t.to_memory = file < 0;
  t.memoryCap = g_net.settings.max_message;
  if (control) {
    t.cancel = control->cancel;
    if (control->overallSeconds > 0) t.deadlineMs = start + int64_t(control->overallSeconds) * 1000;
    control->bytes = 0;
    std::memset(control->sha256, 0, sizeof control->sha256);
  }
  bool failed = false;
  auto finish = [&](bool ok) {
    close_transfer(&t);
    if (t.digest) {
      unsigned int n = 0;
      unsigned char digest[32];
      EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(t.digest), digest, &n);
      EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(t.digest));
      t.digest = nullptr;
      if (control && ok) {
        std::memcpy(control->sha256, digest, 32);
        control->bytes = t.received;
      }
    }
    if (timedout) *timedout = t.timedout;

    if (log && ThisIsMainThread() && now_ms() - start > 1000) {
      char line[600];
      std::snprintf(line, sizeof line, "TIMINGS: blocking slow web-call to %s took %.1f seconds", url.c_str(),
                    double(now_ms() - start) / 1000.0);
      log_line(line, kVerbDebug);
    }
    return ok;
  };

  // Connect (and the TLS handshake, verified through the client context).
  if (where.tls) {
    SSL* session = nullptr;
    if (!OpenSSLConnection(where.host.c_str(), where.port, &session, true)) {
      if (log) log_line(base + "the TLS connection failed", kVerbDebug);
      return finish(false);
    }
    t.ssl = session;
    t.fd = SSL_get_fd(session);
    const int flags = fcntl(t.fd, F_GETFL, 0);
    fcntl(t.fd, F_SETFL, flags | O_NONBLOCK);
  } else {
    int remaining = timeout;
    if (t.deadlineMs) remaining = int(std::max<int64_t>(0, std::min<int64_t>(timeout, (t.deadlineMs - now_ms()) / 1000)));
    OS_SOCKET fd = -1;
    if (OpenTCPstream3(where.host.c_str(), where.port, &fd, true, std::max(remaining, 1), log) != 0 || fd < 0) {
      if (log) log_line(base + "could not connect", kVerbDebug);
      return finish(false);
    }
    t.fd = fd;
  }

  // Send.
  std::string text = std::string(method) + " " + where.path + " HTTP/1.0\r\n";
  if (body && !body->empty()) text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  text += "Host: " + where.host + "\r\n\r\n";
  if (!write_all(&t, text.data(), text.size()) || (body && !body->empty() && !write_all(&t, body->data(), body->size()))) {
    if (log) log_line(base + "the request could not be sent", kVerbDebug);
    return finish(false);
  }

  // The header.
  std::string head;
  int64_t blank = -1;
  char buf[8192];
  while (blank < 0) {
    const int n = read_some(&t, buf, sizeof buf);
    if (n <= 0) {
      if (log) log_line(base + (t.timedout ? "timed out waiting for the reply" : "no reply"), kVerbDebug);
      return finish(false);
    }
    head.append(buf, size_t(n));
    const size_t at = head.find("\r\n\r\n");
    if (at != std::string::npos && int64_t(at) + 4 <= kHeadLimit + 1) {
      blank = int64_t(at);
    } else if (int64_t(head.size()) > kHeadLimit) {
      t.timedout = true;  // a header that never ends counts as a time-out
      if (log) log_line(base + "the reply header is too long", kVerbDebug);
      return finish(false);
    }
  }
  HttpReplyHead reply_head;
  const int64_t cap = t.to_memory ? t.memoryCap : INT64_MAX / 2;
  if (!ParseHttpReplyHead(head.data(), blank, cap, &reply_head)) {
    if (log) log_line(base + "malformed reply header", kVerbDebug);
    return finish(false);
  }
  if (status) *status = reply_head.status;
  if (reply_head.status == 301 || reply_head.status == 302) {
    if (location) *location = reply_head.location;
    if (log) log_line(base + "redirected to " + reply_head.location + " (not followed)", kVerbDebug);
    return finish(false);
  }
  if (reply_head.status != 200) {
    if (log) log_line(base + "status " + std::to_string(reply_head.status), kVerbDebug);
    return finish(false);
  }
  if (reply_head.chunked) {
    if (log) log_line(base + "a chunked reply to an HTTP/1.0 request is refused", kVerbDebug);
    return finish(false);
  }
  t.total = reply_head.contentLength;
  if (reply && t.total > 0) reply->reserve(size_t(t.total));
  if (control) {
    t.digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(t.digest), EVP_sha256(), nullptr);
  }
  const int64_t already = int64_t(head.size()) - blank - 4;
  const int64_t first = t.total >= 0 ? std::min(already, t.total) : already;
  if (!take_body(&t, head.data() + blank + 4, first)) failed = true;

  // The body.
  int64_t last_report = now_ms();
  while (!failed && PollHttpTransfer(&t)) {
    const int64_t now = now_ms();
    if (!t.to_memory && now - last_report >= 1000) {
      last_report = now;
      const int percent = t.total > 0 ? int(t.received * 100 / t.total) : 0;
      log_line(base + std::to_string(percent) + "%", kVerbSilent);

    }
  }
  if (!failed && t.outcome == 0) t.outcome = (t.total < 0 || t.received >= t.total) ? 1 : 2;  // the body came whole
  const bool ok = !failed && t.outcome == 1 && (t.total < 0 || t.received == t.total);
  if (ok && !t.to_memory) log_line(base + "100%", kVerbSilent);
  if (!ok && log) {
    char line[700];
    std::snprintf(line, sizeof line, "HTTP transfer of %s failed, received %lld of %lld bytes, errf=%d", url.c_str(),
                  static_cast<long long>(t.received), static_cast<long long>(t.total), failed || t.outcome == 2 ? 1 : 0);
    log_line(line, kVerbDebug);
  }
  return finish(ok);
}

bool DoHttpRequest(const std::string& url, const char* method, const std::string* body, std::string* reply, int file,
                   bool show_progress, int* status, bool* timedout, std::string* location) {
  return DoHttpRequest4(url, method, body, reply, file, show_progress, status, timedout, location, 10, 0, true);
}

bool DoHttpFileDownload3(const std::string& url, const std::string& path, int* status, bool* timedout,
                         m4_slot_id slot, HttpTransferControl* control) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_line("Could not write to file: " + path, kVerbSilent);
    if (status) *status = 0;
    if (timedout) *timedout = false;
    return false;
  }
  bool ok = DoHttpRequest4(url, "GET", nullptr, nullptr, fd, true, status, timedout, nullptr, 10, slot, true, control);
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path.c_str());
  return ok;
}

bool DoHttpFileDownload2(const std::string& url, const std::string& path, int* status, bool* timedout) {
  return DoHttpFileDownload3(url, path, status, timedout, 0);
}

bool DoHttpFileDownload2(const char* url, const char* path, int* status, bool* timedout) {
  return DoHttpFileDownload3(url ? url : "", path ? path : "", status, timedout, 0);
}

bool DoHttpFileDownload(const std::string& url, const std::string& path) {
  return DoHttpFileDownload3(url, path, nullptr, nullptr, 0);
}

void SplitURLPathFile(const std::string& url, std::string* folder, std::string* file) {
  size_t from = 0;
  const size_t scheme = url.find("://");
  if (scheme != std::string::npos) from = scheme + 3;
  const size_t slash = url.rfind('/');
  if (slash == std::string::npos || slash < from) {
    *folder = url;
    file->clear();
    return;
  }
  *folder = url.substr(0, slash + 1);
  *file = url.substr(slash + 1);
}

int32_t* MakeUpdateClientFileName(std::string& name, const std::string& platform) {
  struct Entry {
    const char* platform;
    const char* extension;
  };
  static const Entry kPlatforms[] = {{"macosx", ".dmg"},  {"ios", ".html"},       {"windows", ".msi"},
                                     {"windows8", ".zip"}, {"windowsnet", ".msi"}, {"android", ".apk"},
                                     {"linux", ".tgz"}};
  static int32_t states[sizeof kPlatforms / sizeof kPlatforms[0]] = {};
  for (size_t i = 0; i < sizeof kPlatforms / sizeof kPlatforms[0]; i++) {
    if (platform == kPlatforms[i].platform) {
      name += kPlatforms[i].extension;
      return &states[i];
    }
  }
  name.clear();
  return nullptr;
}

std::string Sha256Hex(const unsigned char digest[32]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; i++) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

std::string PublishedDigest(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) at++;
  char hex[64];
  size_t n = 0;
  for (; at < text.size() && n < sizeof hex && std::isxdigit(static_cast<unsigned char>(text[at])); at++)
    hex[n++] = char(std::tolower(static_cast<unsigned char>(text[at])));
  if (n != sizeof hex) return "";
  if (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) return "";
  return std::string(hex, n);
}

namespace {
std::atomic<int> g_allow_unverified{-1};
}  // namespace

void SetAllowUnverifiedPackages(bool allow) { g_allow_unverified = allow ? 1 : 0; }

bool AllowUnverifiedPackages() {
  if (g_allow_unverified.load() < 0) {
    const char* set = std::getenv("TARNO_ALLOW_UNVERIFIED_PACKAGES");
    g_allow_unverified = set && std::strcmp(set, "1") == 0 ? 1 : 0;
  }
  return g_allow_unverified.load() == 1;
}

bool PackageDigestMatches(const std::string& url, const unsigned char sha256[32], const std::atomic<uint8_t>* cancel) {
  if (AllowUnverifiedPackages()) {
    log_line("Warning: package installed without checking its digest (unverified packages allowed): " + url,
             kVerbSilent);
    return true;
  }
  std::string text;
  HttpTransferControl control;
  control.cancel = cancel;
  control.overallSeconds = 30;
  int status = 0;
  bool timedout = false;
  const bool got =
      DoHttpRequest4(url + ".sha256", "GET", nullptr, &text, -1, false, &status, &timedout, nullptr, 10, 0, true, &control);
  const std::string published = got ? PublishedDigest(text) : std::string();
  if (published.empty()) {
    log_line("Package refused: no digest is published beside it: " + url + ".sha256", kVerbSilent);
    return false;
  }
  if (published != Sha256Hex(sha256)) {
    log_line("Package refused: its digest does not match the one published beside it: " + url, kVerbSilent);
    return false;
  }
  return true;
}
