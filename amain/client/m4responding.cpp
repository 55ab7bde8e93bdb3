#include "client/m4responding.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "client/m4register.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"

namespace {

constexpr int kReplyRoom = 5000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// A connected stream socket, or -1 (errno kept) within timeoutMs.
int OpenStream(const std::string& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    int error = errno;
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      socklen_t len = sizeof error;
      if (poll(&p, 1, timeoutMs) != 1) error = ETIMEDOUT;
      else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    }
    if (error != 0) {
      close(fd);
      fd = -1;
      errno = error;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// The probe's connection: plain, or a TLS session over it when the server
// speaks TLS on its client port (net/s4tls.h).
struct Link {
  int fd = -1;
  SSL* tls = nullptr;
};

// Sends or receives through the link; the answers of send and recv
// (errno EAGAIN when the session waits for the socket).
ssize_t LinkSend(const Link& link, const unsigned char* bytes, int n) {
  if (!link.tls) return send(link.fd, bytes, size_t(n), MSG_NOSIGNAL);
  ERR_clear_error();
  const int rc = SSL_write(link.tls, bytes, n);
  if (rc > 0) return rc;
  const int err = SSL_get_error(link.tls, rc);
  errno = err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ? EAGAIN : EPIPE;
  return -1;
}

ssize_t LinkRecv(const Link& link, unsigned char* into, int n) {
  if (!link.tls) return recv(link.fd, into, size_t(n), 0);
  ERR_clear_error();
  const int rc = SSL_read(link.tls, into, n);
  if (rc > 0) return rc;
  const int err = SSL_get_error(link.tls, rc);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    errno = EAGAIN;
    return -1;
  }
  if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && rc == 0)) return 0;
  errno = ECONNRESET;
  return -1;
}

bool SendAll(const Link& link, const unsigned char* bytes, int n) {
  while (n > 0) {
    const ssize_t sent = LinkSend(link, bytes, n);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{link.fd, POLLOUT, 0};
      (void)poll(&p, 1, 100);
      continue;
    }
    if (sent <= 0) return false;
    bytes += sent;
    n -= int(sent);
  }
  return true;
}

bool Accepted(int status) {
  switch (status) {
    case 0: case 3: case 8: case 10: case 12: case 13: case 14: case 17: case 18: case 20: return true;
    default: return false;
  }
}

int Test(const Link& link, int64_t start, const std::string& keyText) {
  m4area* area = PrepareRegisterAtSVTest();
  PrepareMessage(area, mpRegisterAtSV, 0, nullptr, int32_t(start & 0x7FFFFFFF), -1);
  handle_dummy_struct* request = M4AreaToHandle(area);
  FreeM4Area(area);
  const bool sent = request && SendAll(link, reinterpret_cast<const unsigned char*>(request), m4blocksize(request));
  if (request) m4free(request);
  if (!sent) {
    Log3("IsTarnoServerResponding 2 OsSocketSendAreaSync==false");
    return 2;
  }
  unsigned char buffer[kReplyRoom] = {0};
  int have = 0;
  for (;;) {
    if (have > 5) {
      const uint32_t want = uint32_t(buffer[2]) << 24 | uint32_t(buffer[3]) << 16 | uint32_t(buffer[4]) << 8 | buffer[5];
      if (want >= uint32_t(kReplyRoom)) return 5;
      if (uint32_t(have) >= want) break;
    }
    const int64_t left = start + kRespondingWaitMs - NowMs();
    if (left <= 0) return 3;
    // A session may hold decrypted bytes the socket no longer shows.
    pollfd p{link.fd, POLLIN, 0};
    if (!(link.tls && SSL_has_pending(link.tls) == 1) && poll(&p, 1, int(left)) <= 0) continue;
    const ssize_t got = LinkRecv(link, buffer + have, kReplyRoom - have);
    if (got == 0) return 3;  // closed before a whole reply came
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      char line[120];
      std::snprintf(line, sizeof line, "IsTarnoServerResponding OsSocketReceive: %s", std::strerror(errno));
      Log3(line);
      return 4;
    }
    if (got > kReplyRoom - 1 || have + got >= kReplyRoom) return 5;
    have += int(got);
  }
  handle_dummy_struct* reply = UnpackReceivedFrame(buffer, have, 1, CalcNetKeyC(keyText.substr(0, 255).c_str()), false);
  if (!reply) return 6;
  ServerFrameHead head;
  const int size = m4blocksize(reply);
  const bool readable = ReadServerFrameHead(reply, size, &head);
  int result;
  if (!readable) {
    result = 6;
  } else if (head.type != 0) {
    result = 7;
  } else {
    mem_reader in;
    in.set(reply, size, head.bodyOffset);
    const int16_t status = in.get_int();
    result = !in.complete() ? 6 : Accepted(status) ? 1 : -(status + 100);
  }
  m4free(reply);
  return result;
}

}  // namespace

int IsTarnoServerResponding(const std::string& host, int port, const std::string& keyText) {
  const int64_t start = NowMs();
  // The TLS library's first load and its trust store are not the
  // server's time: they come before the handshake's clock starts.
  (void)ClientTlsContext();
  Link link;
  link.fd = OpenStream(host, port, kRespondingWaitMs);
  // As every connection to a client port: TLS first, verified; plain only
  // where the server has no certificate.
  const int tls =
      link.fd >= 0 ? ClientLinkHandshake(link.fd, host.c_str(), port, NetNowMs() + kRespondingWaitMs, &link.tls) : -1;
  if (tls == 0) {
    close(link.fd);
    link.fd = ClientLinkMayBePlain(host.c_str(), port) ? OpenStream(host, port, kRespondingWaitMs) : -1;
  } else if (tls < 0 && link.fd >= 0) {
    close(link.fd);
    link.fd = -1;
    if (tls == -2) return 3;  // silent: no answer within the wait
  }
  if (link.fd < 0) {
    char line[80];
    std::snprintf(line, sizeof line, "IsTarnoServerResponding 1 err=%d", errno);
    Log3(line);
    return -1;
  }
  const int result = Test(link, start, keyText);
  if (link.tls) SSL_free(link.tls);  // the probe ends without a close notification
  close(link.fd);
  return result;
}
