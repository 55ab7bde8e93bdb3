// Helpers for socket-layer tests on 127.0.0.1: listeners of the layer,
// plain client sockets and bounded waits for events and closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "net/s4message.h"
#include "base/m4alloc.h"
#include "net/s4events.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "net/s4workq.h"
#include "startup/m4global.h"

namespace nettest {

inline int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A free TCP port of 127.0.0.1, never one this test program was given
// before: the kernel may hand a released port out again at once, and a
// test that takes several ports would then bind one twice. The port is
// drawn below the kernel's ephemeral range, from which every outgoing
// connection of every process takes its source port and from which other
// test programs draw theirs: a port from there could be taken by any of
// them before the test's server binds it. A port is kept only when
// nothing is bound to it (bound and released here); without such a range
// the kernel picks one.
inline int free_port() {
  static std::set<int> given;
  static std::mutex mutex;
  static std::mt19937 draw(std::random_device{}() ^ unsigned(getpid()));
  std::lock_guard<std::mutex> lock(mutex);
  auto try_bind = [](int wanted) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(uint16_t(wanted));
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) {
      socklen_t len = sizeof in;
      getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
      port = ntohs(in.sin_port);
    }
    close(fd);
    return port;
  };
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  if (low > 12000) {
    std::uniform_int_distribution<int> pick(10000, low - 1);
    for (int attempt = 0; attempt < 200; attempt++) {
      const int wanted = pick(draw);
      if (given.count(wanted)) continue;
      if (try_bind(wanted) == wanted) {
        given.insert(wanted);
        return wanted;
      }
    }
  }
  for (int attempt = 0;; attempt++) {
    const int port = try_bind(0);
    if (given.insert(port).second || attempt >= 100) return port;
  }
}

// A socket listening on all local addresses of a free port, as another
// program holding the port has it; *port receives the port. The caller
// closes it.
// The port is found free on 127.0.0.1 and bound here on every address:
// between the two another program may take it, or hold it on another
// address, so a port that cannot be bound is given up for the next one
// (as a program on a shared machine would see it).
inline int hold_port(int* port) {
  for (int attempt = 0; attempt < 100; attempt++) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_ANY);
    in.sin_port = htons(uint16_t(free_port()));
    if (bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(fd, 4) == 0) {
      *port = ntohs(in.sin_port);
      return fd;
    }
    close(fd);
  }
  return -1;
}

// A port of 127.0.0.1 where a connection is refused for as long as the
// object lives: a socket is bound there without listening, so the kernel
// answers a connection with a reset and no other program can take the port
// (a port merely found free may be bound by another test program before
// the test connects to it).
class closed_port {
 public:
  closed_port() {
    for (int attempt = 0; attempt < 100 && fd_ < 0; attempt++) {
      const int wanted = free_port();
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in in{};
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in.sin_port = htons(uint16_t(wanted));
      if (bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) {
        fd_ = fd;
        port_ = wanted;
      } else {
        close(fd);
      }
    }
  }
  ~closed_port() {
    if (fd_ >= 0) close(fd_);
  }
  closed_port(const closed_port&) = delete;
  closed_port& operator=(const closed_port&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// A port kept for a server of the test for as long as the object lives,
// also across the server's restarts: a socket is bound there on every
// address and never listens. free_port's bind (without SO_REUSEADDR)
// fails on it in every test program, so none hands the port to a server
// of its own; a listener that binds with SO_REUSEADDR, as the program's
// listeners and the test's own do, binds beside it and listens. The
// socket is bound before SO_REUSEADDR is set: that bind fails while any
// other socket holds the port, so a port another program drew meanwhile
// is given up for the next one.
class held_port {
 public:
  held_port() {
    for (int attempt = 0; attempt < 100 && fd_ < 0; attempt++) {
      const int wanted = free_port();
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      sockaddr_in in{};
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_ANY);
      in.sin_port = htons(uint16_t(wanted));
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
          setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
        fd_ = fd;
        port_ = wanted;
      } else if (fd >= 0) {
        close(fd);
      }
    }
  }
  ~held_port() {
    if (fd_ >= 0) close(fd_);
  }
  held_port(held_port&& other) noexcept { swap(other); }
  held_port& operator=(held_port&& other) noexcept {
    held_port gone(std::move(other));
    swap(gone);
    return *this;
  }
  held_port(const held_port&) = delete;
  held_port& operator=(const held_port&) = delete;
  int port() const { return port_; }

 private:
  void swap(held_port& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(port_, other.port_);
  }
  int fd_ = -1;
  int port_ = -1;
};

// The layer runs once per test program, with a 64-slot table.
inline void start_layer() {
  if (!TcpRunning()) {
    g_net.settings.slots = 64;
    InitTCP(false);
  }
  ggp->fastProcessing = 1;  // events go to the main event list
}

// A listener slot of the layer on an ephemeral port; closed at the end.
// Another test program running at the same time may take the port between
// free_port's release and the bind, so a failed bind tries a fresh port.
class Listener {
 public:
  explicit Listener(int kind) {
    int port = free_port();
    ok_ = StartListener(port, kind);
    for (int attempt = 0; !ok_ && attempt < 5; attempt++) {
      port = free_port();
      ok_ = StartListener(port, kind);
    }
    ServerLock lock;
    for (socket_ref i = 0; i < g_net.count; i++)
      if (g_net.socketTable[i].use == s_listener && g_net.socketTable[i].port == port) ref_ = i;
    if (g_net.main_listener_fd == (ref_ >= 0 ? g_net.socketTable[ref_].fd : -2)) g_net.main_listener_fd = -1;
    port_ = port;
  }
  ~Listener() {
    ServerLock lock;
    if (ref_ >= 0) DoCloseSocket(ref_);
  }
  bool ok() const { return ok_ && ref_ >= 0; }
  int port() const { return port_; }

 private:
  bool ok_ = false;
  socket_ref ref_ = -1;
  int port_ = 0;
};

inline int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(uint16_t(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The same from a source address of its own (any of 127.0.0.0/8).
inline int connect_from(const char* source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(uint16_t(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline void send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Sends the head of a 6-byte frame announcing total bytes, then zeros of
// its body until total bytes are sent or the peer stops taking them (it
// closed, or took nothing for 10 s); the bytes sent.
inline int64_t send_announced_frame(int fd, uint32_t total) {
  const timeval bound{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  std::string chunk(1 << 20, '\0');
  chunk[2] = char(total >> 24);
  chunk[3] = char(total >> 16);
  chunk[4] = char(total >> 8);
  chunk[5] = char(total);
  int64_t sent = 0;
  while (sent < int64_t(total)) {
    const size_t want = size_t(std::min<int64_t>(int64_t(chunk.size()), int64_t(total) - sent));
    const ssize_t n = send(fd, chunk.data(), want, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += n;
    if (sent == n) std::memset(chunk.data(), 0, 6);  // the head went with the first bytes
  }
  return sent;
}

// True when the peer closed the connection within ms (bytes before the
// end are read and dropped).
inline bool closed_within(int fd, int ms) {
  int64_t end = now_ms() + ms;
  char buffer[4096];
  while (now_ms() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, int(end - now_ms())) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
  return false;
}

// Runs body on another thread (its memory set up) and waits at most ms
// for it: true when it finished in that time. A body that waits for a
// lock the calling thread should not hold then shows it came late; the
// thread is left to finish on its own.
inline bool finished_on_other_thread(std::function<void()> body, int ms) {
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
  };
  auto done = std::make_shared<Done>();
  std::thread other([body = std::move(body), done] {
    init_thread_mm();
    body();
    mm_shutdown_this_thread();
    std::lock_guard<std::mutex> lock(done->m);
    done->finished = true;
    done->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(done->m);
  done->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done->finished; });
  const bool finished = done->finished;
  lock.unlock();
  other.detach();
  return finished;
}

// Reads until the text has arrived count times or ms passed.
inline std::string read_until(int fd, const std::string& text, int count, int ms) {
  std::string got;
  int64_t end = now_ms() + ms;
  auto seen = [&]() {
    int n = 0;
    for (size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1)) n++;
    return n;
  };
  char buffer[4096];
  while (seen() < count && now_ms() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, int(end - now_ms())) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

// One event of the main event list, waited for at most ms; null when none.
inline m4msghdr* next_event(int ms) {
  int64_t end = now_ms() + ms;
  for (;;) {
    if (m4msghdr* m = DequeueMessage()) return m;
    if (now_ms() >= end) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Treats and frees an event as the main thread would, without reading a
// received message's bytes (the socket layer's tests send frames that no
// protocol would accept; the protocol's own tests read them).
inline void treat(m4msghdr* m) {
  bool counts = MessageCountsInQueue(m);
  TimingData timing{};
  if (m->type == msg_data) {
    m4free(m->data);
    if (m->socket >= 0) SocketMessageTreated(m->socket);
  } else {
    DoTreatMessage(kTxMessageType(m->type), m->data, m->socket, &timing, 0, nullptr);
  }
  m4free(m);
  if (counts) EventCountAdd(-1);
}

inline void drain_events() {
  while (m4msghdr* m = DequeueMessage()) treat(m);
}

inline int free_slots() {
  ServerLock lock;
  int n = 0;
  for (socket_ref i = 0; i < g_net.count; i++) n += g_net.socketTable[i].use == s_unused;
  return n;
}

// Waits until the count of free slots is at least n (ms at most).
inline bool wait_free_slots(int n, int ms) {
  int64_t end = now_ms() + ms;
  while (free_slots() < n) {
    if (now_ms() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Free slots whose connection's disconnect, if it had one, has been
// treated: a client's slot is marked for its disconnect before it is
// freed, and the event may reach the list only after the slot is free
// (with the rest of the listener's batch).
inline int settled_slots() {
  ServerLock lock;
  int n = 0;
  for (socket_ref i = 0; i < g_net.count; i++)
    n += g_net.socketTable[i].use == s_unused && !g_net.socketTable[i].disconnect_pending;
  return n;
}

// Ends a test on a clean event list: treats events until the settled free
// slots are back to n (a connection closed at the test's end is freed by the main
// thread when its close event is treated) or ms passed, so no late close
// reaches the next test.
inline void settle_slots(int n, int ms) {
  int64_t end = now_ms() + ms;
  for (;;) {
    drain_events();
    if (settled_slots() >= n || now_ms() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  drain_events();
}

// Accepts a client's connection to a stand-in for a server without a
// certificate: a connection that opens with a TLS hello (as every client
// connection to a server's client port does) is closed, as such a server
// does, and the client's next connection, the plain one, is returned
// without waiting for its bytes. -1 when no connection came within ms
// (by default a bound only against a hang: the client may load its TLS
// trust store before it connects).
inline int accept_plain(int listen_fd, int ms = 120000) {
  const int64_t end = now_ms() + ms;
  for (bool after_hello = false;; after_hello = true) {
    const int64_t left = end - now_ms();
    pollfd p{listen_fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) != 1) return -1;
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 || after_hello) return fd;
    pollfd q{fd, POLLIN, 0};
    unsigned char first = 0;
    // The hello follows the connect at once; ms bounds only the wait for
    // a connection.
    if (poll(&q, 1, int(std::max<int64_t>(end - now_ms(), 3000))) == 1 && recv(fd, &first, 1, MSG_PEEK) == 1 &&
        first == 0x16) {
      close(fd);
      continue;
    }
    return fd;
  }
}

inline std::string frame(int32_t length, const std::string& body, char first = 0) {
  std::string s;
  s += first;
  s += char(0);
  s += char(uint32_t(length) >> 24);
  s += char(uint32_t(length) >> 16);
  s += char(uint32_t(length) >> 8);
  s += char(length);
  return s + body;
}

}  // namespace nettest
