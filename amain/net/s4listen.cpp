#include "net/s4listen.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4exit.h"
#include "base/m4fds.h"
#include "base/m4filelock.h"
#include "base/m4hand.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "net/s4opentcp.h"
#include "net/s4poll.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "engine/d4fatal.h"
#include "net/s4streams.h"

namespace {

constexpr int kSendBuffer = 65536;

int family_of(const m4_socket_address& a) { return a.family == 1 ? AF_INET6 : AF_INET; }

void set_reuse(int fd) {
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    LogCText("Could not set fd to reuse port", kVerbSilent, nullptr);
}

void set_send_buffer(int fd) {
  int size = kSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

void give_back(socket_ref ref, const char* why) {
  ServerLock lock;
  SetSocketUse(ref, s_unused);
  DebugLogSocket(ref, -1, why);
}

}  // namespace

void CatListenerSuffix(hstring& out, int kind) {
  switch (kind) {
    case s_client: out.catc(" (Clients)"); break;
    case s_http: out.catc(" (HTTP)"); break;
    case s_https: out.catc(" (HTTPS)"); break;
    case s_kshmini: out.catc(" (Kestavo Mini)"); break;
    case s_backup_accepted: out.catc(" (File Transfers)"); break;
    case s_web_poll: out.catc(" (CallService Polling)"); break;
    case s_opentcp: out.catc(" (OpenTCP)"); break;
    default: out.catc(" (unknown use: ").catlong(kind).catchr(')'); break;
  }
}

bool LinesPerKind::Take(int kind) {
  Kind& k = Of(kind);
  const int64_t now = NetNowMs();
  if (now - k.lastMs < 1000) {
    k.heldBack++;
    return false;
  }
  k.lastMs = now;
  return true;
}

void LinesPerKind::CatHeldBack(hstring& line, int kind) {
  Kind& k = Of(kind);
  if (k.heldBack > 0) line.catc(", ").catint64(k.heldBack).catc(" more since the last such line");
  k.heldBack = 0;
}

bool StartListenerOnSock(socket_ref ref, bool lock) {
  int port, kind;
  {
    if (lock) FuncLockServerMutex();
    port = Slot(ref) ? Slot(ref)->port : -1;
    kind = Slot(ref) ? Slot(ref)->listen_use : 0;
    if (lock) FuncUnlockServerMutex();
  }
  const char* bind_text = kind == s_opentcp ? OpenTcpBindAddress() : gbasep ? gbasep->cmd.bindAddress : "";
  m4_socket_address address = cstr2ip(bind_text);
  OS_SOCKET fd = OsNewSocketFn(ref, "StartListenerOnSock", family_of(address));
  if (fd < 0) {
    M4Trace("Could not allocate socket", nullptr, M4NoType);
    M4Exit();
  }
  SetFdCloseOnExec(fd);
  if (!SetFdNb(fd)) {
    M4Trace("Failed to convert socket to non-blocking", nullptr, M4NoType);
    M4Exit();
  }
  set_reuse(fd);
  sockaddr_storage ss;
  unsigned length = 0;
  bool bound = ToSockaddr(address, port, &ss, &length) && bind(fd, reinterpret_cast<sockaddr*>(&ss), length) == 0;
  if (!bound) {
    char text[256];
    GetOSErrorCString(text, errno);
    hstring line;
    line.catc("Could not bind to port ").catlong(port);
    if (bind_text[0]) line.catc(" and IP address \"").catc(bind_text).catchr('"');
    line.catc(" os error \"").catc(text).catchr('"');
    CatListenerSuffix(line, kind);
    LogText(line, kVerbSilent, nullptr);
    OsCloseSocket(&fd);
    M4USleep(1000, false);
    return false;
  }
  if (listen(fd, 100) != 0) {
    OsCloseSocket(&fd);
    M4Trace("Could not start listening", nullptr, M4NoType);
    return false;
  }
  if (gbasep && gbasep->cmd.server) {
    // The warning comes before the line that says the port is open: who
    // waits for that line finds the warning already written.
    if (kind == s_client && gbasep->cmd.allowLegacyLogin)
      LogCText("Legacy password logins are accepted from clients (--allow-legacy-login): a captured one can be "
               "replayed", kVerbSilent, nullptr);
    hstring line;
    line.catc("Listening on port: ").catlong(port);
    CatListenerSuffix(line, kind);
    LogText(line, kVerbSilent, nullptr);
  }
  if (lock) FuncLockServerMutex();
  SetSocketFd(ref, fd);
  if (m4socket* s = Slot(ref)) s->opened_ms = NetNowMs();
  OSAddSocketListener(ref, true);
  if (lock) FuncUnlockServerMutex();
  return true;
}

OS_SOCKET OsAcceptConnection(socket_ref listener) {
  const m4socket* s = Slot(listener);
  if (!s || s->fd < 0) return -1;
  OS_SOCKET fd = fixed_accept(s->fd, nullptr, nullptr);
  if (fd >= 0) set_send_buffer(fd);
  return fd;
}

bool TCPPortAvailable(int port, const char* ip) {
  m4_socket_address address = cstr2ip(ip);
  int fd = fixed_socket(family_of(address), SOCK_STREAM, 0, true, true);
  if (fd < 0) {
    // Scripts ask this: without a socket the port counts as not available
    // and the run goes on.
    char text[256];
    GetOSErrorCString(text, errno);
    hstring line;
    line.catc("Port test: no socket for port ").catlong(port).catc(" os error \"").catc(text).catc("\": not available");
    LogText(line, kVerbSilent, nullptr);
    return false;
  }
  set_reuse(fd);
  sockaddr_storage ss;
  unsigned length = 0;
  bool ok = ToSockaddr(address, port, &ss, &length) && bind(fd, reinterpret_cast<sockaddr*>(&ss), length) == 0;
  debug_close(fd);
  return ok;
}

bool UDPPortAvailable(int port, const char* ip) {
  m4_socket_address address = cstr2ip(ip);
  int fd = fixed_socket(family_of(address), SOCK_DGRAM, 0, true, true);
  if (fd < 0) return false;
  sockaddr_storage ss;
  unsigned length = 0;
  bool ok = ToSockaddr(address, port, &ss, &length) && bind(fd, reinterpret_cast<sockaddr*>(&ss), length) == 0;
  debug_close(fd);
  return ok;
}

void StartControllerIfc() {
  socket_ref ref = FindUnusedStream(false);
  if (ref < 0) return;
  {
    ServerLock lock;
    g_net.socketTable[ref].listen_use = 26;
    SetSocketUse(ref, s_controller);
  }
  unlink("tarno_ctl");
  int fd = fixed_socket(AF_UNIX, SOCK_STREAM, 0, true, true);
  if (fd < 0) return;
  SetFdNb(fd);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::snprintf(un.sun_path, sizeof un.sun_path, "tarno_ctl");
  (void)bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un);
  // Nothing listens yet: the slot stays reserved for the run.
}

int WaitUntilFdCanBeWritten(socket_ref, OS_SOCKET fd, bool* writable, bool* exception, int ms) {
  *writable = false;
  *exception = false;
  struct pollfd p = {fd, POLLOUT, 0};
  int n = poll(&p, 1, ms);
  if (n < 0) {
    *exception = true;
    return 1;
  }
  if (n == 0) return 0;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    *exception = true;
    return -1;
  }
  *writable = (p.revents & POLLOUT) != 0;
  return 1;
}

socket_ref OpenConnection(const hstring& host, int port, bool reuse, int kind, int timeout_s) {
  int error = 0;
  return OpenConnection(host, port, reuse, kind, timeout_s, &error);
}

namespace {

// Connects a new descriptor of the reserved slot to address:port before
// dead_line; the descriptor, or -1 (logged, error set, the slot given
// back).
OS_SOCKET connect_slot(socket_ref ref, const hstring& host, const m4_socket_address& address, int port,
                       int64_t dead_line, int* error) {
  OS_SOCKET fd = OsNewSocketFn(ref, "OpenConnection", family_of(address));
  if (fd < 0) {
    M4Trace("Unable to allocate OS socket", nullptr, M4NoType);
    give_back(ref, "OpenConnection() socketuse s_unused set on socket, because socket failed os validity test");
    return -1;
  }
  SetFdCloseOnExec(fd);
  if (!SetFdNb(fd)) M4Trace("SetFdNb failed", nullptr, M4NoType);
  sockaddr_storage ss;
  unsigned length = 0;
  ToSockaddr(address, port, &ss, &length);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&ss), length);
  if (rc != 0 && errno != EINPROGRESS) {
    if (error) *error = errno;
    OsCloseSocket(&fd);
    char why[120];
    std::snprintf(why, sizeof why, "OpenConnection() socketuse s_unused set on socket, because because retval is %d", rc);
    give_back(ref, why);
    return -1;
  }
  bool writable = false, exception = false;
  int wait = rc == 0 ? 1 : 0;
  int so_error = 0;
  bool read_error = false;
  if (rc == 0) writable = true;
  while (rc != 0) {
    wait = WaitUntilFdCanBeWritten(ref, fd, &writable, &exception, 100);
    socklen_t len = sizeof so_error;
    read_error = getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0;
    if (NetNowMs() >= dead_line || exception || so_error != 0) break;
    if (wait > 0) break;
  }
  if (so_error != 0 || read_error || wait <= 0 || exception) {
    if (error && so_error) *error = so_error;
    char text[256];
    GetOSErrorCString(text, so_error ? so_error : errno);
    hstring line;
    line.catc("Unable to establish connection to: ").cat(host).catchr(':').catlong(port);
    if (NetNowMs() < dead_line) {
      line.catc(" error ").catc(text);
    } else {
      line.catc(" timed out");
    }
    LogText(line, kVerbSilent, nullptr);
    OsCloseSocket(&fd);
    char why[120];
    if (wait <= 0) {
      std::snprintf(why, sizeof why, "OpenConnection() socketuse s_unused set on socket, because retval is %d", wait);
    } else if (exception) {
      std::snprintf(why, sizeof why, "OpenConnection() socketuse s_unused set on socket, because exceptf is true");
    } else {
      std::snprintf(why, sizeof why, "OpenConnection() socketuse s_unused set on socket, because openedf is false");
    }
    give_back(ref, why);
    return -1;
  }
  return fd;
}

}  // namespace

socket_ref OpenConnection(const hstring& host, int port, bool reuse, int kind, int timeout_s, int* error,
                          bool use_tls) {
  if (!g_net.tcpStarted) return -1;
  (void)reuse;  // the connection cache comes with outgoing requests
  socket_ref ref = FindUnusedStream(false);
  if (ref < 0) return -1;
  m4_socket_address address = hstr2ip(host);
  if (IsBlankAddress(address)) {
    give_back(ref, "OpenConnection() socketuse s_unused set on socket, because socket address is blank");
    return -1;
  }
  // The TLS library's first load and its trust store are not the peer's
  // time: they come before the connect's clock starts.
  if (kind == s_server || kind == s_backup || use_tls) (void)ClientTlsContext();
  const int64_t dead_line = NetNowMs() + int64_t(timeout_s) * 1000;
  OS_SOCKET fd = connect_slot(ref, host, address, port, dead_line, error);
  if (fd < 0) return -1;
  // A connection to a server's client port or file-transfer port starts
  // with a TLS hello (see net/s4tls.h); a server without a certificate is
  // spoken to plainly on a second connection. A server that spoke TLS
  // before and ends the hello unanswered gets a second hello on a fresh
  // connection first: a connection cut on its way fails like any other,
  // and only a server that ends that one too is refused as offering no TLS.
  SSL* session = nullptr;
  if (kind == s_server || kind == s_backup) {
    std::string name(host.data(), size_t(host.length()));
    int tls = ClientLinkHandshake(fd, name.c_str(), port, dead_line, &session);
    if (tls == 0 && ClientLinkSpokeTls(name.c_str(), port)) {
      OsCloseSocket(&fd);
      if ((fd = connect_slot(ref, host, address, port, dead_line, error)) < 0) return -1;
      tls = ClientLinkHandshake(fd, name.c_str(), port, dead_line, &session);
    }
    if (tls <= 0) OsCloseSocket(&fd);
    if (tls < 0 || (tls == 0 && !ClientLinkMayBePlain(name.c_str(), port))) {
      give_back(ref, "OpenConnection() socketuse s_unused set on socket, because the TLS handshake failed");
      return -1;
    }
    if (tls == 0 && (fd = connect_slot(ref, host, address, port, dead_line, error)) < 0) return -1;
  } else if (use_tls) {
    std::string name(host.data(), size_t(host.length()));
    const int done = TlsClientHandshake(fd, name.c_str(), port, dead_line, &session);
    if (done != 1) {
      if (done == 0) LogText(hstring().catc("TLS handshake with ").cat(host).catchr(':').catlong(port).catc(
                                 " failed: the peer closed the connection"),
                             kVerbSilent, nullptr);
      OsCloseSocket(&fd);
      give_back(ref, "OpenConnection() socketuse s_unused set on socket, because the TLS handshake failed");
      return -1;
    }
  }
  set_send_buffer(fd);
  OsSetSocketKeepAlive(fd);
  OsSetSocketNoDelay(fd);
  if (session) DisableSigpipe(fd);  // the library writes without MSG_NOSIGNAL
  ServerLock lock;
  m4socket* s = Slot(ref);
  HM2SetSize(&s->receive_buffer, 4050);
  SetSocketFd(ref, fd);
  s->opened_ms = NetNowMs();
  s->last_active = s->opened_ms;
  s->head_start_ms = -1;
  s->peer = SockAddr(fd);
  if (session) {
    s->ssl = session;
    s->use_tls = 1;
    s->tls_ready = 1;
  }
  SetSocketUse(ref, kind);
  OSAddSocketListener(ref, true);
  int n = host.length() > 120 ? 120 : host.length();
  s->host[0] = static_cast<unsigned char>(n);
  std::memcpy(s->host + 1, host.data(), size_t(n));
  s->port = port;
  s->state = 5;
  s->open = 1;
  return ref;
}

int OpenTCPstream3(const char* host, int port, OS_SOCKET* out, bool keep_nonblocking, int timeout_s,
                   bool log_failures) {
  *out = -1;
  m4_socket_address address = cstr2ip(host);
  if (IsBlankAddress(address)) return -1;
  OS_SOCKET fd = OsNewSocketFn(-1, "OpenTCPstream3", family_of(address));
  if (fd < 0) {
    char text[256];
    GetOSErrorCString(text);
    hstring line;
    line.catc("Unable to allocate socket: ").catc(text);
    line.catchr(0);
    M4Trace(line.data(), nullptr, M4NoType);
    return -1;
  }
  SetFdCloseOnExec(fd);
  SetFdNb(fd);
  sockaddr_storage ss;
  unsigned length = 0;
  ToSockaddr(address, port, &ss, &length);
  if (connect(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0) {
    int err = errno;
    if (err != EAGAIN && err != EINPROGRESS && err != EALREADY) {
      if (log_failures) {
        char line[400];
        std::snprintf(line, sizeof line, "Unable to connect to port (1): %s:%d error code: %d", host, port, err);
        LogCText(line, kVerbSilent, nullptr);
      }
      OsCloseSocket(&fd);
      return -1;
    }
    bool writable = false, exception = false;
    int64_t start = NetNowMs();
    for (;;) {
      int rc = WaitUntilFdCanBeWritten(-1, fd, &writable, &exception, 100);
      if (rc != 0 || exception || NetNowMs() - start >= int64_t(timeout_s) * 1000) break;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (exception || !writable || so_error != 0) {
      if (log_failures) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "Unable to connect to port (2): %s:%d exeption: %d write flag: %d error code: %d", host, port,
                      exception ? 1 : 0, writable ? 1 : 0, so_error ? so_error : errno);
        LogCText(line, kVerbSilent, nullptr);
      }
      OsCloseSocket(&fd);
      return -1;
    }
  }
  if (!keep_nonblocking) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{timeout_s, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
      LogCText("setsockopt failed to set receive timeout\n", kVerbSilent, nullptr);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
      LogCText("setsockopt failed to set send timeout\n", kVerbSilent, nullptr);
  }
  set_send_buffer(fd);
  OsSetSocketKeepAlive(fd);
  *out = fd;
  return 0;
}

int OpenTCPstream2(const char* host, int port, OS_SOCKET* fd, bool keep_nonblocking, int timeout_s) {
  return OpenTCPstream3(host, port, fd, keep_nonblocking, timeout_s, true);
}

int OpenTCPstream(const char* host, int port, OS_SOCKET* fd, bool keep_nonblocking) {
  return OpenTCPstream3(host, port, fd, keep_nonblocking, 10, true);
}
