#include "net/s4os.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4fds.h"
#include "base/m4filelock.h"
#include "files/f4log.h"
#include "net/s4poll.h"
#include "net/s4socket.h"

namespace {

std::mutex g_address_mutex;
char g_host_name[256];

void count_received(int n) {
  __atomic_add_fetch(&g_net.bytes_received, uint32_t(n), __ATOMIC_RELAXED);
  __atomic_add_fetch(&g_net.receive_calls, 1u, __ATOMIC_RELAXED);
}

void count_sent(int n) {
  __atomic_add_fetch(&g_net.bytes_sent, uint32_t(n), __ATOMIC_RELAXED);
  __atomic_add_fetch(&g_net.send_calls, 1u, __ATOMIC_RELAXED);
}

m4_socket_address from_sockaddr(const sockaddr* sa) {
  m4_socket_address a = BlankSocketAddress();
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    a.family = 0;
    std::memset(a.addr, 0, sizeof a.addr);
    std::memcpy(a.addr, &in->sin_addr, 4);
    a.port = in->sin_port;
  } else if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    a.family = 1;
    std::memcpy(a.addr, &in6->sin6_addr, 16);
    a.port = in6->sin6_port;
  }
  return a;
}

// The generic Linux error numbers (the fallback when the C library gives
// no text): symbol, separator, description.
struct ErrorRow {
  int number;
  const char* text;
};
const ErrorRow kErrorRows[] = {
    {1, "EPERM -  Operation not permitted"}, {2, "ENOENT -  No such file or directory"},
    {3, "ESRCH -  No such process"}, {4, "EINTR -  Interrupted system call"}, {5, "EIO -  I/O error"},
    {6, "ENXIO -  No such device or address"}, {7, "E2BIG -  Argument list too long"},
    {8, "ENOEXEC -  Exec format error"}, {9, "EBADF -  Bad file number"}, {10, "ECHILD -  No child processes"},
    {11, "EAGAIN/EWOULDBLOCK -  Try again/Operation would block"}, {12, "ENOMEM -  Out of memory"},
    {13, "EACCES -  Permission denied"}, {14, "EFAULT -  Bad address"}, {15, "ENOTBLK -  Block device required"},
    {16, "EBUSY -  Device or resource busy"}, {17, "EEXIST -  File exists"}, {18, "EXDEV -  Cross-device link"},
    {19, "ENODEV -  No such device"}, {20, "ENOTDIR -  Not a directory"}, {21, "EISDIR -  Is a directory"},
    {22, "EINVAL -  Invalid argument"}, {23, "ENFILE -  File table overflow"},
    {24, "EMFILE -  Too many open files"}, {25, "ENOTTY -  Not a typewriter"}, {26, "ETXTBSY -  Text file busy"},
    {27, "EFBIG -  File too large"}, {28, "ENOSPC -  No space left on device"}, {29, "ESPIPE -  Illegal seek"},
    {30, "EROFS -  Read-only file system"}, {31, "EMLINK -  Too many links"}, {32, "EPIPE -  Broken pipe"},
    {33, "EDOM -  Math argument out of domain of func"}, {34, "ERANGE -  Math result not representable"},
    {35, "EDEADLK -  Resource deadlock would occur"}, {36, "ENAMETOOLONG -  File name too long"},
    {37, "ENOLCK -  No record locks available"}, {38, "ENOSYS -  Function not implemented"},
    {39, "ENOTEMPTY -  Directory not empty"}, {40, "ELOOP -  Too many symbolic links encountered"},
    {42, "ENOMSG -  No message of desired type"}, {43, "EIDRM -  Identifier removed"},
    {44, "ECHRNG -  Channel number out of range"}, {45, "EL2NSYNC -  Level 2 not synchronized"},
    {46, "EL3HLT -  Level 3 halted"}, {47, "EL3RST -  Level 3 reset"}, {48, "ELNRNG -  Link number out of range"},
    {49, "EUNATCH -  Protocol driver not attached"}, {50, "ENOCSI -  No CSI structure available"},
    {51, "EL2HLT -  Level 2 halted"}, {52, "EBADE -  Invalid exchange"}, {53, "EBADR -  Invalid request descriptor"},
    {54, "EXFULL -  Exchange full"}, {55, "ENOANO -  No anode"}, {56, "EBADRQC -  Invalid request code"},
    {57, "EBADSLT -  Invalid slot"}, {59, "EBFONT -  Bad font file format"}, {60, "ENOSTR -  Device not a stream"},
    {61, "ENODATA -  No data available"}, {62, "ETIME -  Timer expired"}, {63, "ENOSR -  Out of streams resources"},
    {64, "ENONET -  Machine is not on the network"}, {65, "ENOPKG -  Package not installed"},
    {66, "EREMOTE -  Object is remote"}, {67, "ENOLINK -  Link has been severed"}, {68, "EADV -  Advertise error"},
    {69, "ESRMNT -  Srmount error"}, {70, "ECOMM -  Communication error on send"}, {71, "EPROTO -  Protocol error"},
    {72, "EMULTIHOP -  Multihop attempted"}, {73, "EDOTDOT -  RFS specific error"},
    {74, "EBADMSG -  Not a data message"}, {75, "EOVERFLOW -  Value too large for defined data type"},
    {76, "ENOTUNIQ -  Name not unique on network"}, {77, "EBADFD -  File descriptor in bad state"},
    {78, "EREMCHG -  Remote address changed"}, {79, "ELIBACC -  Can not access a needed shared library"},
    {80, "ELIBBAD -  Accessing a corrupted shared library"}, {81, "ELIBSCN -  .lib section in a.out corrupted"},
    {82, "ELIBMAX -  Attempting to link in too many shared libraries"},
    {83, "ELIBEXEC -  Cannot exec a shared library directly"}, {84, "EILSEQ -  Illegal byte sequence"},
    {85, "ERESTART -  Interrupted system call should be restarted"}, {86, "ESTRPIPE -  Streams pipe error"},
    {87, "EUSERS -  Too many users"}, {88, "ENOTSOCK -  Socket operation on non-socket"},
    {89, "EDESTADDRREQ -  Destination address required"}, {90, "EMSGSIZE -  Message too long"},
    {91, "EPROTOTYPE -  Protocol wrong type for socket"}, {92, "ENOPROTOOPT -  Protocol not available"},
    {93, "EPROTONOSUPPORT -  Protocol not supported"}, {94, "ESOCKTNOSUPPORT -  Socket type not supported"},
    {95, "EOPNOTSUPP -  Operation not supported on transport endpoint"},
    {96, "EPFNOSUPPORT -  Protocol family not supported"},
    {97, "EAFNOSUPPORT -  Address family not supported by protocol"}, {98, "EADDRINUSE -  Address already in use"},
    {99, "EADDRNOTAVAIL -  Cannot assign requested address"}, {100, "ENETDOWN - Network is down"},
    {101, "ENETUNREACH - Network is unreachable"}, {102, "ENETRESET - Network dropped connection because of reset"},
    {103, "ECONNABORTED - Software caused connection abort"}, {104, "ECONNRESET - Connection reset by peer"},
    {105, "ENOBUFS - No buffer space available"}, {106, "EISCONN - Transport endpoint is already connected"},
    {107, "ENOTCONN - Transport endpoint is not connected"},
    {108, "ESHUTDOWN - Cannot send after transport endpoint shutdown"},
    {109, "ETOOMANYREFS - Too many references: cannot splice"}, {110, "ETIMEDOUT - Connection timed out"},
    {111, "ECONNREFUSED - Connection refused"}, {112, "EHOSTDOWN - Host is down"},
    {113, "EHOSTUNREACH - No route to host"}, {114, "EALREADY - Operation already in progress"},
    {115, "EINPROGRESS - Operation now in progress"}, {116, "ESTALE - Stale NFS file handle"},
    {117, "EUCLEAN - Structure needs cleaning"}, {118, "ENOTNAM - Not a XENIX named type file"},
    {119, "ENAVAIL - No XENIX semaphores available"}, {120, "EISNAM - Is a named type file"},
    {121, "EREMOTEIO - Remote I/O error"}, {122, "EDQUOT - Quota exceeded"}, {123, "ENOMEDIUM - No medium found"},
    {124, "EMEDIUMTYPE - Wrong medium type"}, {125, "ECANCELED - Operation Canceled"},
    {126, "ENOKEY - Required key not available"}, {127, "EKEYEXPIRED - Key has expired"},
    {128, "EKEYREVOKED - Key has been revoked"}, {129, "EKEYREJECTED - Key was rejected by service"},
    {130, "EOWNERDEAD - Owner died"}, {131, "ENOTRECOVERABLE - State not recoverable"},
};

// glibc's strerror_r returns its text (which may not be the buffer).
[[maybe_unused]] const char* pick(int, const char* text) { return text; }
[[maybe_unused]] const char* pick(int result, char* buffer) { return result == 0 ? buffer : ""; }

}  // namespace

m4_socket_address BlankSocketAddress() {
  m4_socket_address a{};
  std::memset(a.addr, 0xFF, 4);
  return a;
}

bool IsBlankAddress(const m4_socket_address& a) {
  return a.family == 0 && a.addr[0] == 0xFF && a.addr[1] == 0xFF && a.addr[2] == 0xFF && a.addr[3] == 0xFF;
}

OS_SOCKET OsNewSocketFn(socket_ref ref, const char* name, int family) {
  OS_SOCKET fd = fixed_socket(family, SOCK_STREAM, 0, true, true);
  DebugLogSocket(ref, fd, name);
  return fd;
}

bool SetFdNb(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool OsSetSocketNoSigpipe(int fd) { return DisableSigpipe(fd); }

bool OsSetSocketKeepAlive(int fd) {
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
}

bool OsSetSocketNoDelay(int fd) {
  int on = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool FdIsOpen(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0;
}

void CloseTCPStream(OS_SOCKET* fd) {
  if (*fd >= 0) debug_close(*fd);
}

void OsCloseSocket(OS_SOCKET* fd) {
  if (*fd < 0) return;
  int epollErrno = 0;
  if (EventInterfaceInstalled()) {
    OSRemoveFdFromListener(*fd);
    epollErrno = errno;
  }
  debug_close(*fd);
  if (gbasep && gbasep->cmd.debugSockets) {
    hstring line;
    line.catc("closed, errno=").catlong(errno).catc(", epoll_ctl errno=").catlong(epollErrno);
    line.catchr(0);
    DebugLogSocket(-1, *fd, line.data());
  }
}

int GetOSNetError() { return errno; }

bool ErrorIsTryAgain(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

int OsSocketSend(const OS_SOCKET& fd, const void* data, int length, int flags) {
  return int(send(fd, data, size_t(length), flags | MSG_NOSIGNAL));
}

int OsSocketReceive(OS_SOCKET fd, void* buffer, int size, int flags, bool* again) {
  int n = int(recv(fd, buffer, size_t(size), flags));
  if (n < 0 && again && ErrorIsTryAgain(errno)) *again = true;
  return n;
}

bool SocketIsBad(OS_SOCKET fd) {
  char byte;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  if (n < 0 && errno == EBADF) return true;
  struct pollfd p = {fd, POLLERR, 0};
  if (poll(&p, 1, 0) < 0 && errno == EBADF) return true;
  return (p.revents & POLLNVAL) != 0;
}

m4_socket_address cstr2ip(const char* text) {
  m4_socket_address a = BlankSocketAddress();
  if (!text || !*text) return a;
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, text, &v4) == 1) {
    a.family = 0;
    std::memset(a.addr, 0, sizeof a.addr);
    std::memcpy(a.addr, &v4, 4);
    return a;
  }
  if (inet_pton(AF_INET6, text, &v6) == 1) {
    a.family = 1;
    std::memcpy(a.addr, &v6, 16);
    return a;
  }
  // Thread-safe look-up; an IPv4 answer is preferred over an IPv6 one.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(text, nullptr, &hints, &list) != 0 || !list) {
    hstring line;
    line.catc("Unable to resolve host: ").catc(text);
    LogText(line, kVerbDebug, nullptr);
    return a;
  }
  const addrinfo* chosen = nullptr;
  for (const addrinfo* p = list; p && !chosen; p = p->ai_next)
    if (p->ai_family == AF_INET) chosen = p;
  for (const addrinfo* p = list; p && !chosen; p = p->ai_next)
    if (p->ai_family == AF_INET6) chosen = p;
  if (chosen) {
    a = from_sockaddr(chosen->ai_addr);
    a.port = 0;
  }
  freeaddrinfo(list);
  return a;
}

m4_socket_address SockAddr(OS_SOCKET fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return BlankSocketAddress();
  return from_sockaddr(reinterpret_cast<sockaddr*>(&ss));
}

bool ToSockaddr(const m4_socket_address& address, int port, sockaddr_storage* out, unsigned* length) {
  std::memset(out, 0, sizeof *out);
  if (address.family == 0) {
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(uint16_t(port));
    if (IsBlankAddress(address)) {
      in->sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
      std::memcpy(&in->sin_addr, address.addr, 4);
    }
    *length = sizeof(sockaddr_in);
    return true;
  }
  if (address.family == 1) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(uint16_t(port));
    std::memcpy(&in6->sin6_addr, address.addr, 16);
    *length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

void SocketPeerName(socket_ref ref, char* out) {
  out[0] = 0;
  const m4socket* s = Slot(ref);
  if (!s || s->fd < 0) return;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(s->fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return;
  if (ss.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, out, 16);
  } else if (ss.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, out, 46);
  }
}

void GetSocketLocalName(socket_ref ref, char* out) {
  out[0] = 0;
  const m4socket* s = Slot(ref);
  if (!s || s->fd < 0) return;
  sockaddr_in in{};
  socklen_t len = sizeof in;
  if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&in), &len) != 0 || in.sin_family != AF_INET) return;
  inet_ntop(AF_INET, &in.sin_addr, out, 16);
}

bool M4MyIPAddr(unsigned char* out, bool server) {
  out[0] = 0;
  char text[64] = "";
  bool found = false;
  if (g_net.tcpStarted) {
    ServerLock lock;
    for (socket_ref i = 0; i < g_net.count && !found; i++) {
      int use = g_net.socketTable[i].use;
      bool wanted = server ? use == s_client : (use == s_server || use == s_server_from_ps);
      if (!wanted) continue;
      GetSocketLocalName(i, text);
      found = true;
    }
  }
  if (!found) {
    int fd = fixed_socket(AF_INET, SOCK_STREAM, 0, true, true);
    if (fd >= 0) {
      sockaddr_in in{};
      socklen_t len = sizeof in;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len) == 0 && in.sin_family == AF_INET)
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
      debug_close(fd);
    }
  }
  size_t n = std::strlen(text);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text, n);
  return true;
}

void LocalHostName(hstring& out) {
  {
    std::lock_guard<std::mutex> lock(g_address_mutex);
    if (!g_host_name[0] && gethostname(g_host_name, sizeof g_host_name - 1) != 0) g_host_name[0] = 0;
  }
  out.copyc(g_host_name);
}

void DoGetLocalIpAddresses(char** values, int max, int* count) {
  *count = 0;
  std::lock_guard<std::mutex> lock(g_address_mutex);
  if (!g_host_name[0] && gethostname(g_host_name, sizeof g_host_name - 1) != 0) return;
  // A connected datagram socket makes the system choose the outgoing
  // address without sending anything.
  m4_socket_address local = BlankSocketAddress();
  int fd = fixed_socket(AF_INET, SOCK_DGRAM, 0, true, true);
  if (fd >= 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
      local = from_sockaddr(reinterpret_cast<sockaddr*>(&ss));
    debug_close(fd);
  }
  hstring text;
  CatNetIP(local, text, false);
  if (max < 1) return;
  values[0] = static_cast<char*>(m4malloc(text.length() + 1));
  if (text.length()) std::memcpy(values[0], text.data(), size_t(text.length()));
  values[0][text.length()] = 0;
  *count = 1;
}

int ReadTCPstream(OS_SOCKET fd, void* buffer, int size, int, int timeout_s) {
  int64_t dead_line = NetNowMs() + int64_t(timeout_s) * 1000;
  for (;;) {
    int n = int(recv(fd, buffer, size_t(size), MSG_DONTWAIT));
    if (n > 0) {
      count_received(n);
      return n;
    }
    if (n == 0 || !ErrorIsTryAgain(errno)) return -1;  // end of stream or a broken one
    int64_t left = dead_line - NetNowMs();
    if (left <= 0) return -1;
    struct pollfd p = {fd, POLLIN, 0};
    (void)poll(&p, 1, int(left));
  }
}

int ReadTCPstream2(OS_SOCKET fd, void* buffer, int size, int timeout_s, bool* failed) {
  int64_t dead_line = NetNowMs() + int64_t(timeout_s) * 1000;
  for (;;) {
    int n = int(recv(fd, buffer, size_t(size), MSG_DONTWAIT));
    if (n > 0) {
      count_received(n);
      return n;
    }
    if (n == 0 || !ErrorIsTryAgain(errno)) {
      *failed = true;
      return n;
    }
    int64_t left = dead_line - NetNowMs();
    if (left <= 0) return 0;
    struct pollfd p = {fd, POLLIN, 0};
    (void)poll(&p, 1, int(left));
  }
}

int WriteTCPstream(OS_SOCKET fd, const void* data, int length) {
  const char* bytes = static_cast<const char*>(data);
  int done = 0, last = 0;
  while (done < length) {
    last = int(send(fd, bytes + done, size_t(length - done), MSG_NOSIGNAL));
    if (last < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd p = {fd, POLLOUT, 0};
        (void)poll(&p, 1, 1000);
        continue;
      }
      return last;
    }
    count_sent(last);
    done += last;
  }
  return last;
}

void GetOSErrorCString(char* buffer, int err) {
  buffer[0] = 0;
  char scratch[256] = "";
  const char* text = pick(0, strerror_r(err, scratch, 255));
  if (text && *text) {
    std::snprintf(buffer, 256, "%s", text);
    return;
  }
  for (const ErrorRow& row : kErrorRows) {
    if (row.number == err) {
      std::snprintf(buffer, 256, "%s", row.text);
      return;
    }
  }
  std::snprintf(buffer, 256, "Unknown OS Error: %d", err);
}

void GetOSErrorCString(char* buffer) { GetOSErrorCString(buffer, errno); }
