// An HTTP/1.1 server on 127.0.0.1 for the web-client tests, plain or TLS
// (a certificate made by the test), that records every request it gets:
// the head, the body, the connection it came on, and the subject of the
// client certificate the peer showed (when the server asks for one).
// Each connection runs on its own thread and stays open (keep-alive) until
// the peer closes it or the answer says "Connection: close".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amain/net/netfixture.h"
#include "testenv.h"
// After testenv.h, whose TempFolder it uses.
#include "amain/net/tlsfixture.h"

namespace httptest {

struct Seen {
  std::string head;        // request line and headers, with the blank line
  std::string body;
  int connection = 0;      // 1, 2, ... in accept order
  std::string clientCert;  // subject line of the client's certificate; "" none
};

// The answer to a request: the whole bytes sent back.
using Handler = std::function<std::string(const Seen&)>;

inline std::string Reply(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + body;
}

// Echoes the method, the path and the body; a header "X-Echo: yes"; the
// connection stays open ("Connection: keep-alive").
inline std::string EchoReply(const Seen& seen) {
  std::string line = seen.head.substr(0, seen.head.find("\r\n"));
  return Reply(200, line + "|" + seen.body, "X-Echo: yes\r\nConnection: keep-alive\r\n");
}

class HttpServer {
 public:
  // tls: the server's certificate and key; clientCa: ask for a client
  // certificate issued by this CA (not required).
  // lowPort: a port below 32768, for members that take the port as a
  // 16-bit integer.
  explicit HttpServer(Handler handler, const tlstest::Pem* tls = nullptr, const std::string& clientCa = "",
                      bool lowPort = false)
      : handler_(std::move(handler)) {
    if (tls) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate_chain_file(ctx_, tls->cert.c_str());
      SSL_CTX_use_PrivateKey_file(ctx_, tls->key.c_str(), SSL_FILETYPE_PEM);
      if (!clientCa.empty()) {
        SSL_CTX_load_verify_locations(ctx_, clientCa.c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
      }
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (lowPort) {
      // Bound before SO_REUSEADDR is set: a port that another test
      // program holds for its server (a socket bound with the option that
      // does not listen) is passed over, as is any port bound at all.
      for (int port = 20000 + int(getpid() % 6000); port < 32768; port += 7) {
        in.sin_port = htons(uint16_t(port));
        if (bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) break;
      }
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    } else {
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in);
    }
    socklen_t len = sizeof in;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &len);
    port_ = ntohs(in.sin_port);
    listen(fd_, 16);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~HttpServer() {
    stop_ = true;
    acceptor_.join();
    close(fd_);
    for (std::thread& t : workers_) t.join();
    if (ctx_) SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  int connections() const { return connections_.load(); }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int id = ++connections_;
      workers_.emplace_back([this, c, id] { Serve(c, id); });
    }
  }
  // Reads into buf; false at the end, on an error, or when stopping.
  bool ReadSome(int c, SSL* ssl, std::string& buf) {
    char chunk[16384];
    for (;;) {
      if (stop_) return false;
      if (!ssl || SSL_pending(ssl) == 0) {
        pollfd p = {c, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
      }
      int n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : int(recv(c, chunk, sizeof chunk, 0));
      if (n <= 0) {
        if (ssl && SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ) continue;
        return false;
      }
      buf.append(chunk, size_t(n));
      return true;
    }
  }
  void WriteAll(int c, SSL* ssl, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      int n = ssl ? SSL_write(ssl, bytes.data() + done, int(bytes.size() - done))
                  : int(send(c, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
      if (n <= 0) return;
      done += size_t(n);
    }
  }
  void Serve(int c, int id) {
    SSL* ssl = nullptr;
    std::string cert;
    if (ctx_) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        close(c);
        return;
      }
      if (X509* peer = SSL_get1_peer_certificate(ssl)) {
        char name[256];
        X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof name);
        cert = name;
        X509_free(peer);
      }
    }
    std::string buf;
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!ReadSome(c, ssl, buf)) goto done;
      {
        Seen s;
        s.head = buf.substr(0, end + 4);
        s.connection = id;
        s.clientCert = cert;
        size_t length = 0;
        size_t at = s.head.find("Content-Length: ");
        if (at != std::string::npos) length = std::stoul(s.head.substr(at + 16));
        while (buf.size() < end + 4 + length)
          if (!ReadSome(c, ssl, buf)) goto done;
        s.body = buf.substr(end + 4, length);
        buf.erase(0, end + 4 + length);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          seen_.push_back(s);
        }
        const std::string answer = handler_(s);
        WriteAll(c, ssl, answer);
        if (answer.find("Connection: close") != std::string::npos) break;
      }
    }
  done:
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    close(c);
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace httptest
