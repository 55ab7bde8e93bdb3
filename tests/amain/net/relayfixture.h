// A relay on 127.0.0.1 in front of a server's port, for tests that stand
// between a client and its server: it passes the bytes of each connection
// both ways, and can keep them, hold back a client's bytes past a cap, or
// end a connection at the client's first bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amain/net/netfixture.h"

namespace nettest {

class Relay {
 public:
  enum class Keep { nothing, bytes };
  // from: the address the relay's connections to the server come from;
  // Keep::bytes keeps every byte passed, both ways, for Captured().
  explicit Relay(int targetPort, const char* from = "127.0.0.1", Keep keep = Keep::nothing)
      : target_(targetPort), from_(from), keep_(keep == Keep::bytes) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  // The relay's port; 0 when it could not listen.
  int port() const { return port_; }
  // A connection made while the relay is capped passes at most that many
  // bytes from the client to the server; the rest waits in the client's
  // socket (an upload through it cannot end, however fast the machine).
  // For the connections made from now on.
  void Cap(uint64_t bytes) { cap_ = bytes; }
  void Uncap() { cap_ = UINT64_MAX; }
  // The connections made from now on lead to port (a server started again
  // on another port).
  void Retarget(int port) { target_ = port; }
  // Closes every connection it passes now (both sides, as a lost link
  // would); it goes on taking new ones.
  void Cut() { ++cuts_; }
  // The next n connections end once their client's first bytes came (a
  // TLS hello the relay never passes on), as a link lost on its way would.
  void EndAtFirstBytes(int n) { endAtFirst_ = n; }
  // Every byte passed so far, both ways, in the order passed (Keep::bytes).
  std::string Captured() {
    std::lock_guard<std::mutex> hold(mutex_);
    return captured_;
  }

 private:
  struct Pair {
    int client = -1, server = -1;
    uint64_t passed = 0, cap = UINT64_MAX;
  };
  // Moves at most `most` bytes that one side has to the other: how many,
  // -1 once either side ended.
  int64_t Pass(int from, int to, uint64_t most) {
    char buffer[16384];
    const ssize_t n = recv(from, buffer, size_t(std::min<uint64_t>(sizeof buffer, most)), 0);
    if (n <= 0) return -1;
    if (keep_) {
      std::lock_guard<std::mutex> hold(mutex_);
      captured_.append(buffer, size_t(n));
    }
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = send(to, buffer + at, size_t(n - at), MSG_NOSIGNAL);
      if (w <= 0) return -1;
      at += w;
    }
    return n;
  }
  void Run() {
    std::vector<Pair> pairs;
    uint64_t cutsSeen = 0;
    while (!stop_) {
      if (const uint64_t cuts = cuts_; cuts != cutsSeen) {
        cutsSeen = cuts;
        for (const Pair& p : pairs) close(p.client), close(p.server);
        pairs.clear();
      }
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Pair& p : pairs) {
        fds.push_back({p.client, short(p.passed < p.cap ? POLLIN : 0), 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      // The time-out only lets the relay see that it is to stop.
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        Pair p;
        p.client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (p.client >= 0 && endAtFirst_ > 0) {
          endAtFirst_--;
          pollfd first{p.client, POLLIN, 0};
          char hello[512];
          if (poll(&first, 1, 10000) > 0) (void)!recv(p.client, hello, sizeof hello, 0);
          close(p.client);
          continue;
        }
        p.server = connect_from(from_.c_str(), target_);
        p.cap = cap_;
        if (p.client >= 0 && p.server >= 0) {
          pairs.push_back(p);
        } else {
          if (p.client >= 0) close(p.client);
          if (p.server >= 0) close(p.server);
        }
      }
      // A closed side closes both; the pairs taken after the poll wait for
      // the next one.
      std::vector<Pair> kept;
      for (size_t i = 0; i < fds.size() / 2; i++) {
        Pair& p = pairs[i];
        const short fromClient = fds[1 + 2 * i].revents, fromServer = fds[2 + 2 * i].revents;
        bool open = true;
        if (fromClient & (POLLIN | POLLHUP | POLLERR)) {
          const int64_t n = Pass(p.client, p.server, p.cap - p.passed);
          open = n > 0;
          if (open) p.passed += uint64_t(n);
        }
        if (open && (fromServer & (POLLIN | POLLHUP | POLLERR))) open = Pass(p.server, p.client, UINT64_MAX) > 0;
        if (open) {
          kept.push_back(p);
        } else {
          close(p.client);
          close(p.server);
        }
      }
      for (size_t i = fds.size() / 2; i < pairs.size(); i++) kept.push_back(pairs[i]);
      pairs.swap(kept);
    }
    for (const Pair& p : pairs) close(p.client), close(p.server);
  }

  std::atomic<int> target_;
  const std::string from_;
  const bool keep_;
  int listener_ = -1, port_ = 0;
  std::atomic<uint64_t> cap_{UINT64_MAX};
  std::atomic<uint64_t> cuts_{0};
  std::atomic<int> endAtFirst_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string captured_;
};

}  // namespace nettest
