// A fake server for client tests on 127.0.0.1: it accepts one connection,
// reads one request and answers what the test gives (or nothing), and the
// server frame a real server puts in front of what it sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "wire/c4reqheader.h"

namespace servertest {

// A listening TCP socket on 127.0.0.1 at the port given (one the test
// holds: the socket binds with SO_REUSEADDR), or without one at a port the
// kernel picks; *port is that port, or 0 where it could not bind or listen.
inline int ListenOnLoopback(int backlog, int* port, int at = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(uint16_t(at));
  *port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(fd, backlog) == 0) {
    socklen_t len = sizeof in;
    getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
    *port = ntohs(in.sin_port);
  }
  return fd;
}

inline void be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}
inline void be16(std::string& out, uint16_t v) {
  out += char(v >> 8);
  out += char(v & 0xFF);
}

// A server frame (type, first and second stream values 0, no timing)
// around body; packed with key when packed is set.
inline std::string Frame(int16_t type, const std::string& body, bool packed, uint32_t key) {
  std::string f;
  be16(f, 0);
  be32(f, 0);  // length, set below
  be16(f, uint16_t(type));
  be32(f, 0);
  be32(f, 0);
  be32(f, 0);
  for (int i = 0; i < 5; i++) be32(f, i == 3 ? 0xFFFFFFFFu : 0);
  be32(f, 0);  // empty timing name
  f += body;
  const uint32_t n = uint32_t(f.size());
  f[2] = char(n >> 24);
  f[3] = char(n >> 16);
  f[4] = char(n >> 8);
  f[5] = char(n);
  if (!packed) return f;
  handle_dummy_struct* h = nullptr;
  HM2SetSize(&h, int(f.size()));
  std::memcpy(h, f.data(), f.size());
  handle_dummy_struct* p = M4PackMessage(h, kPackClearBytes, 1, key);
  m4free(h);
  std::string out(reinterpret_cast<const char*>(p), size_t(m4blocksize(p)));
  m4free(p);
  return out;
}

// The reply head of a status with no body after it.
inline std::string StatusBody(int16_t status) {
  std::string b;
  be16(b, uint16_t(status));
  be32(b, 0xFFFFFFFFu);
  be32(b, 0);
  return b;
}

// Listens on a free port; answers the first request of the first
// connection with answer(request bytes) (empty: stays silent). answer
// runs on the server's own thread, which has no allocation context: it
// returns bytes made beforehand.
class FakeServer {
 public:
  explicit FakeServer(std::function<std::string(const std::string&)> answer) : answer_(std::move(answer)) {
    fd_ = ListenOnLoopback(4, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    int conn = -1;
    std::string request;
    while (!stop_ && conn < 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) conn = accept(fd_, nullptr, nullptr);
      // A client's TLS hello is closed at once, as a server without a
      // certificate does: the client comes again without TLS.
      if (conn >= 0 && FirstBytes(conn, &request) && request[0] == 0x16) {
        close(conn);
        conn = -1;
        request.clear();
      }
    }
    if (conn < 0) return;
    while (!stop_) {
      if (request.size() >= 6) {
        const uint32_t want = uint32_t(uint8_t(request[2])) << 24 | uint32_t(uint8_t(request[3])) << 16 |
                              uint32_t(uint8_t(request[4])) << 8 | uint8_t(request[5]);
        if (request.size() >= want) break;
      }
      pollfd p{conn, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      char buffer[4096];
      const ssize_t got = recv(conn, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, size_t(got));
    }
    const std::string reply = answer_(request);
    if (!reply.empty()) (void)!send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    while (!stop_) {
      pollfd p{conn, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) {
        char buffer[256];
        if (recv(conn, buffer, sizeof buffer, 0) <= 0) break;
      }
    }
    close(conn);
  }
  // Waits for the connection's first bytes; false when none came.
  bool FirstBytes(int conn, std::string* into) {
    while (!stop_) {
      pollfd p{conn, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      char buffer[4096];
      const ssize_t got = recv(conn, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      into->append(buffer, size_t(got));
      return true;
    }
    return false;
  }
  std::function<std::string(const std::string&)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace servertest
