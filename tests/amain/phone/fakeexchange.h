// A scripted Asterisk exchange for the tests: a listening socket on
// 127.0.0.1 that takes one manager connection at a time, reads the
// link's actions and writes what the test gives, without blocking, while
// this process's main-thread events are treated.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <string>

#include "amain/server/serverfixture.h"

namespace phonetest {

using servertest::Pump;

// The login key a real manager expects: the lower-case hex MD5 of the
// text, computed by libcrypto rather than the program's own digest, so a
// fault in the program's key shows here.
inline std::string Md5Hex(const std::string& text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), d, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

// The scripted exchange: a listening socket; one manager connection at a
// time, read and written without blocking while the server is pumped.
class FakeExchange {
 public:
  FakeExchange() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 8);
    socklen_t n = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~FakeExchange() {
    Drop();
    close(listen_);
  }
  int port() const { return port_; }
  // Takes the next connection of the link.
  bool Accept(int ms = 5000) {
    Drop();
    return Pump([&] {
      fd_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      return fd_ >= 0;
    }, ms);
  }
  void Drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    in_.clear();
  }
  void Send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // The next action (through its empty line); "" when none comes.
  std::string Action(int ms = 3000) {
    std::string out;
    Pump([&] {
      Fill();
      const size_t end = in_.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      out = in_.substr(0, end + 4);
      in_.erase(0, end + 4);
      return true;
    }, ms);
    return out;
  }
  // True once the link closed its end.
  bool Closed(int ms = 3000) { return Pump([&] { return Fill() == 0; }, ms); }

 private:
  // Reads what is there: 0 at the end of the stream, else 1.
  int Fill() {
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) in_.append(buffer, size_t(n));
    return n == 0 ? 0 : 1;
  }
  int listen_ = -1, fd_ = -1, port_ = 0;
  std::string in_;
};

}  // namespace phonetest
