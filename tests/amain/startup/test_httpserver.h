// A small HTTP/1.0 server on 127.0.0.1 for download tests: one thread,
// one request per connection, answers from a table of paths.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class TestHttpServer {
 public:
  struct Reply {
    std::string body;
    int busyTimes = 0;   // answer 503 this many times first
    bool cut = false;    // announce the whole length, send half, close
    int status = 200;
  };

  TestHttpServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 64);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TestHttpServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void Set(const std::string& path, const Reply& reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    replies_[path] = reply;
  }
  void Set(const std::string& path, const std::string& body) {
    Reply reply;
    reply.body = body;
    Set(path, reply);
  }
  int Requests(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    return counts_[path];
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd wait{listener_, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      Answer(connection);
      close(connection);
    }
  }
  void Answer(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, size_t(n));
    }
    size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    Reply reply;
    bool found;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      counts_[path]++;
      auto at = replies_.find(path);
      found = at != replies_.end();
      if (found) {
        if (at->second.busyTimes > 0) {
          at->second.busyTimes--;
          reply.status = 503;
        } else {
          reply = at->second;
        }
      }
    }
    if (!found) reply.status = 404;
    std::string body = reply.status == 200 ? reply.body : std::string("no");
    std::string head = "HTTP/1.0 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (reply.cut) body.resize(body.size() / 2);
    std::string all = head + body;
    size_t sent = 0;
    while (sent < all.size()) {
      ssize_t n = send(connection, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> counts_;
};
