#include "net/s4reqsock.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/osthread.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "files/f4log.h"
#include "net/s4listen.h"
#include "net/s4poll.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "engine/d4fatal.h"
#include "net/s4streams.h"

struct s4resolve {
  std::string host;
  m4_socket_address address;
  std::atomic<int> done{0};   // set after address is written
  std::atomic<int> refs{2};   // the requester's and the resolver's
};

namespace {

constexpr int kReceiveBuffer = 4050;

// The resolver queue. Made once and never destroyed: the resolver threads
// wait on it until the process ends.
struct ResolverQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<s4resolve*> entries;  // GUARDED_BY(mutex)
  bool started = false;            // GUARDED_BY(mutex)
  bool held = false;               // GUARDED_BY(mutex)
};
ResolverQueue& resolver_queue() {
  static ResolverQueue* queue = new ResolverQueue;
  return *queue;
}

int resolver_thread(void*) {
  InitThisThread(false);
  for (;;) {
    s4resolve* request;
    {
      ResolverQueue& q = resolver_queue();
      std::unique_lock<std::mutex> lock(q.mutex);
      q.ready.wait(lock, [&q] { return !q.entries.empty() && !q.held; });
      request = q.entries.front();
      q.entries.pop_front();
    }
    std::string host = request->host.substr(0, 255);
    request->address = cstr2ip(host.c_str());
    request->done.store(1, std::memory_order_release);
    ReleaseResolve(request);
  }
  return 0;
}

std::string host_of(const m4socket* s) {
  return std::string(reinterpret_cast<const char*>(s->request_host + 1), s->request_host[0]);
}

void debug_line(socket_ref ref, const m4socket* s, const std::string& text) {
  DebugLogSocket(ref, s->fd, text.c_str());
}

void connected(socket_ref ref, m4socket* s) {
  s->state = s->use_tls ? 3 : 5;
  if (s->state == 5) OSAddSocketListener(ref, true);
}

void fail(socket_ref ref, m4socket* s, const std::string& why) {
  if (!why.empty()) LogText(hstring().copyc(why.c_str()), kVerbVerbose, nullptr);
  MarkRequestSocketFailed(s);
  debug_line(ref, s, "OSPollAsyncRequestSocket disconnected");
}

bool connect_timed_out(const m4socket* s) { return NetNowMs() - s->opened_ms > RequestConnectTimeoutMs(); }

std::string where(const m4socket* s) { return host_of(s) + ":" + std::to_string(s->port); }

}  // namespace

int64_t RequestConnectTimeoutMs() {
  int seconds = gbasep && gbasep->cmd.connectTimeout > 0 ? gbasep->cmd.connectTimeout : 10;
  return int64_t(seconds) * 1000;
}

void MarkRequestSocketFailed(m4socket* s) {
  s->state = 7;
  if ((s->use == s_http_client || s->use == s_binary) && s->kind_data[0])
    reinterpret_cast<RequestSocketTls*>(s->kind_data[0])->connectionFailed = 1;
}

socket_ref NewRequestSocket(int kind, const char* host, int port, bool tls) {
  socket_ref ref = FindUnusedStream(false);
  if (ref < 0) return ref;
  ServerLock lock;
  m4socket* s = Slot(ref);
  s->state = 0;
  s->request_address = BlankSocketAddress();
  s->received = 0;
  s->use_tls = tls ? 1 : 0;
  s->port = port;
  size_t n = host ? std::strlen(host) : 0;
  if (n > 120) n = 120;
  s->request_host[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(s->request_host + 1, host, n);
  s->request_socket = 1;
  SetSocketUse(ref, kind);
  s->dead_line = -1;
  return ref;
}

s4resolve* start_resolve_request(const char* host) {
  auto* request = new s4resolve;
  request->host = host ? host : "";
  request->address = BlankSocketAddress();
  ResolverQueue& q = resolver_queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  if (!q.started) {
    q.started = true;
    for (int i = 0; i < 3; i++)
      if (m4thread_create(resolver_thread, nullptr, "background name resolver") != 0)
        LogCText("Could not start a name resolver thread", kVerbSilent, nullptr);
  }
  q.entries.push_back(request);
  q.ready.notify_one();
  return request;
}

void HoldNameResolutions(bool hold) {
  ResolverQueue& q = resolver_queue();
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.held = hold;
  }
  q.ready.notify_all();
}

bool ResolveDone(const s4resolve* request) { return request->done.load(std::memory_order_acquire) != 0; }

m4_socket_address ResolvedAddress(const s4resolve* request) { return request->address; }

void ReleaseResolve(s4resolve* request) {
  if (request && request->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete request;
}

void ReleaseRequestResolve(m4socket* s) {
  if (!s || !s->resolve) return;
  ReleaseResolve(static_cast<s4resolve*>(s->resolve));
  s->resolve = nullptr;
}

int OpenConnectionOnFD(OS_SOCKET fd, const m4_socket_address& address, bool blocking) {
  hstring text;
  CatNetIP(address, text, true);
  std::string shown(text.data(), size_t(text.length()));
  DebugLogSocket(-1, fd, ("open connection on fd to " + shown).c_str());
  if (!blocking && !SetFdNb(fd)) M4Trace("SetFdNb failed", nullptr, M4NoType);
  sockaddr_storage ss;
  unsigned length = 0;
  if (!ToSockaddr(address, ntohs(address.port), &ss, &length)) return 0;
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&ss), length);
  int err = rc == 0 ? 0 : errno;
  if (rc == 0 || err == EISCONN) {
    int size = 65536, on = 1;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return 1;
  }
  if (!blocking && (err == EAGAIN || err == EINPROGRESS || err == EALREADY)) return 2;
  LogText(hstring().copyc(("Unable to connect to port: " + shown).c_str()), kVerbVerbose, nullptr);
  return 0;
}

void PollConnectSocket(socket_ref ref, m4socket* s) {
  bool writable = false, exception = false;
  int rc = WaitUntilFdCanBeWritten(ref, s->fd, &writable, &exception, 0);
  if (rc == 0 && !exception) return;
  int so_error = 0;
  socklen_t len = sizeof so_error;
  getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
  if (exception || so_error != 0 || !writable) {
    // A refused or failed connect: the owner learns it through state 7
    // and its request's flag, and closes the slot itself.
    char text[256];
    GetOSErrorCString(text, so_error ? so_error : ECONNREFUSED);
    debug_line(ref, s, "exception waiting for fd to be writeable");
    fail(ref, s, "Unable to connect to " + where(s) + ": " + text);
    return;
  }
  int size = 65536, on = 1;
  setsockopt(s->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(s->fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  connected(ref, s);
}

bool OSPollAsyncRequestSocket(socket_ref ref, bool* busy) {
  m4socket* s = Slot(ref);
  if (!s) return false;
  if (!s->request_socket && s->use != s_line_queue) return true;
  switch (s->state) {
    case 0: {
      debug_line(ref, s, "OSPollAsyncRequestSocket connecting");
      if (!s->receive_buffer) {
        HM2SetSize(&s->receive_buffer, kReceiveBuffer);
        std::memset(s->receive_buffer, 0, kReceiveBuffer);
      }
      s->received = 0;
      s->state = 1;
      std::string host = host_of(s);
      s->resolve = start_resolve_request(host.c_str());
      debug_line(ref, s, "connecting to " + where(s));
      *busy = true;
      return false;
    }
    case 1: {
      debug_line(ref, s, "OSPollAsyncRequestSocket resolving");
      *busy = true;
      auto* request = static_cast<s4resolve*>(s->resolve);
      if (request && !ResolveDone(request)) return false;
      s->request_address = request ? ResolvedAddress(request) : BlankSocketAddress();
      ReleaseRequestResolve(s);
      if (IsBlankAddress(s->request_address)) {
        fail(ref, s, "");
        return false;
      }
      // The socket is made now, in the family of the address found.
      OS_SOCKET fd = OsNewSocketFn(ref, "StartConnectSocket", s->request_address.family == 1 ? AF_INET6 : AF_INET);
      if (fd < 0) {
        char text[256];
        GetOSErrorCString(text);
        M4Trace((std::string("Unable to allocate socket 2: ") + text).c_str(), nullptr, M4NoType);
        fail(ref, s, "");
        return false;
      }
      SetSocketFd(ref, fd);
      s->state = 2;
      s->opened_ms = NetNowMs();
      s->request_address.port = htons(uint16_t(s->port));
      int rc = OpenConnectionOnFD(fd, s->request_address, false);
      if (rc == 2) {
        PollConnectSocket(ref, s);
      } else if (rc == 1) {
        connected(ref, s);
      } else {
        fail(ref, s, "");
      }
      return s->state == 5;
    }
    case 2:
      debug_line(ref, s, "OSPollAsyncRequestSocket waiting for connection");
      PollConnectSocket(ref, s);
      if (s->state == 2 && connect_timed_out(s)) fail(ref, s, "Connecting to " + where(s) + " timed out");
      *busy = true;
      return s->state == 5;
    case 3: {
      debug_line(ref, s, "OSPollAsyncRequestSocket starting ssl connection");
      RequestSocketTls* request = (s->use == s_http_client || s->use == s_binary)
                                      ? reinterpret_cast<RequestSocketTls*>(s->kind_data[0])
                                      : nullptr;
      StartConnectSocketSSL(ref, s, request);
      *busy = true;
      return s->state == 5;
    }
    case 4: {
      debug_line(ref, s, "OSPollAsyncRequestSocket waiting for ssl connection");
      *busy = true;
      int step = TlsConnectStep(ref);
      if (step > 0) {
        s->state = 5;
        OSAddSocketListener(ref, true);
        return true;
      }
      if (step < 0) {
        fail(ref, s, "");
      } else if (connect_timed_out(s)) {
        fail(ref, s, "TLS handshake with " + where(s) + " timed out");
      }
      return false;
    }
    case 5:
      if (!s->use_tls) return true;
      if (SocketIsConnectedSSL(ref)) return true;
      CloseSocketNoMutexFn(ref, true, "OSPollAsyncRequestSocket");
      return false;
    default:
      return false;
  }
}
