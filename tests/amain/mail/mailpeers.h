// Small SMTP and POP3 servers for the mail client's tests: each listens on
// a free loopback port, serves connections one after another on its own
// thread, speaks plain or TLS (STARTTLS for SMTP, TLS from the start for
// POP3) with a test certificate, and records what it received.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mailpeer {

// One connection's byte stream, plain or TLS.
class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}
  ~Stream() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }
  bool StartTls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      ERR_clear_error();
      return false;
    }
    return true;
  }
  bool tls() const { return ssl_ != nullptr; }
  int fd() const { return fd_; }
  // Bytes already received after the last line read: the client wrote
  // more before this side answered.
  bool Buffered() const { return !buffer_.empty(); }
  // A slow reader: a small receive buffer, at most chunk bytes per read
  // and a pause before each, so the peer's writes are taken in parts.
  void ReadSlowly(int chunk, int pause_us) {
    int size = 32768;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    slow_chunk_ = chunk;
    slow_pause_us_ = pause_us;
  }
  void Write(const std::string& text) {
    if (ssl_) {
      SSL_write(ssl_, text.data(), int(text.size()));
      return;
    }
    size_t at = 0;
    while (at < text.size()) {
      ssize_t n = send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += size_t(n);
    }
  }
  // One line without its CR LF; false at the end or after 20 s.
  bool ReadLine(std::string* line) {
    for (;;) {
      size_t at = buffer_.find("\r\n");
      if (at != std::string::npos) {
        *line = buffer_.substr(0, at);
        buffer_.erase(0, at + 2);
        return true;
      }
      char chunk[65536];
      int n;
      if (ssl_) {
        n = SSL_read(ssl_, chunk, sizeof chunk);
      } else {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return false;
        if (slow_pause_us_) usleep(useconds_t(slow_pause_us_));
        n = int(recv(fd_, chunk, slow_chunk_ ? size_t(slow_chunk_) : sizeof chunk, 0));
      }
      if (n <= 0) return false;
      buffer_.append(chunk, size_t(n));
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  int slow_chunk_ = 0;
  int slow_pause_us_ = 0;
};

inline SSL_CTX* server_context(const std::string& cert, const std::string& key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(ctx, cert.c_str());
  SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM);
  return ctx;
}

// Listens on 127.0.0.1; Serve runs on a thread for each connection in turn.
class Server {
 public:
  // address: an IPv4 address of this machine (loopback when empty).
  explicit Server(std::function<void(Stream&)> serve, const std::string& address = "")
      : serve_(std::move(serve)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!address.empty()) inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    in.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in);
    socklen_t length = sizeof in;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &length);
    port_ = ntohs(in.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
          if (stop_) return;
          continue;
        }
        int client = accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        Stream stream(client);
        serve_(stream);
        connections_++;
      }
    });
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  std::function<void(Stream&)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The base64 body of a message's part with this file name, decoded into
// path; false when the message has no such part or it does not decode.
inline bool save_attachment(const std::string& message, const std::string& filename, const std::string& path) {
  size_t at = message.find("filename=\"" + filename + "\"");
  if (at == std::string::npos) return false;
  at = message.find("\r\n\r\n", at);
  if (at == std::string::npos) return false;
  const size_t end = message.find("\r\n--", at);
  std::string text = message.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  std::ofstream(path + ".b64", std::ios::binary) << text;
  return std::system(("base64 -d '" + path + ".b64' > '" + path + "'").c_str()) == 0;
}

// An IPv4 address of this machine other than loopback; "" when none.
inline std::string outside_address() {
  std::string found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(list);
  return found;
}

// ---- SMTP ----

struct SmtpScript {
  bool offer_starttls = false;
  bool offer_pipelining = true;
  bool offer_8bitmime = true;
  int starttls_reply = 220;     // 454: refused
  bool break_handshake = false; // after 220 to STARTTLS, send bytes that are no TLS
  std::string auth = "PLAIN LOGIN";
  int rcpt_reply = 250;
  int data_reply = 354;         // another: DATA refused, the session goes on with commands
  int data_end_reply = 250;
  bool close_after_data_end = false;  // the reply to "." just before closing
  bool cut_at_rcpt = false;           // closes instead of answering "RCPT TO"
  int slow_read_bytes = 0;            // > 0: reads in parts this large, pausing between
  bool endless_ehlo = false;          // the reply to EHLO has more lines than a reply may have
};

// What the SMTP server received: every command line and each message.
struct SmtpLog {
  std::mutex mutex;
  std::vector<std::string> commands;
  std::vector<std::string> messages;  // as on the wire, dot-stuffing kept
  std::vector<bool> tls;              // per command: over TLS
  std::vector<bool> grouped;          // per command: more had come behind it before its reply
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex);
    return commands;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
};

inline void serve_smtp(Stream& s, const SmtpScript& script, SSL_CTX* ctx, SmtpLog* log) {
  if (script.slow_read_bytes > 0) s.ReadSlowly(script.slow_read_bytes, 200);
  s.Write("220 test.peer ESMTP ready\r\n");
  std::string line;
  int auth_login_step = 0;
  while (s.ReadLine(&line)) {
    {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->commands.push_back(line);
      log->tls.push_back(s.tls());
      log->grouped.push_back(s.Buffered());
    }
    if (auth_login_step == 1) {
      auth_login_step = 2;
      s.Write("334 UGFzc3dvcmQ6\r\n");
      continue;
    }
    if (auth_login_step == 2) {
      auth_login_step = 0;
      s.Write("235 2.7.0 Authentication successful\r\n");
      continue;
    }
    std::string verb = line.substr(0, line.find(' '));
    if (verb == "EHLO" && script.endless_ehlo) {
      std::string reply;
      for (int i = 0; i < 300; i++) reply += "250-line " + std::to_string(i) + "\r\n";
      s.Write(reply);
    } else if (verb == "EHLO") {
      std::string reply = "250-test.peer\r\n";
      if (script.offer_pipelining) reply += "250-PIPELINING\r\n";
      if (script.offer_8bitmime) reply += "250-8BITMIME\r\n";
      if (script.offer_starttls && !s.tls()) reply += "250-STARTTLS\r\n";
      if (!script.auth.empty()) reply += "250-AUTH " + script.auth + "\r\n";
      reply += "250 SMTPUTF8\r\n";
      s.Write(reply);
    } else if (verb == "STARTTLS") {
      s.Write(std::to_string(script.starttls_reply) + " go ahead\r\n");
      if (script.starttls_reply != 220) continue;
      if (script.break_handshake) {
        s.Write("this is no TLS\r\n");
        std::string rest;
        while (s.ReadLine(&rest)) {
          std::lock_guard<std::mutex> lock(log->mutex);
          log->commands.push_back(rest);
          log->tls.push_back(false);
          log->grouped.push_back(false);
        }
        return;
      }
      if (!s.StartTls(ctx)) return;
    } else if (verb == "RSET" || verb == "NOOP") {
      s.Write("250 2.0.0 OK\r\n");
    } else if (verb == "AUTH") {
      if (line == "AUTH CRAM-MD5") {
        // RFC 2195's example challenge.
        s.Write("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n");
        auth_login_step = 2;
      } else if (line.rfind("AUTH LOGIN", 0) == 0) {
        auth_login_step = 1;
        s.Write("334 VXNlcm5hbWU6\r\n");
      } else {
        s.Write("235 2.7.0 Authentication successful\r\n");
      }
    } else if (verb == "MAIL") {
      s.Write("250 2.1.0 OK\r\n");
    } else if (verb == "RCPT") {
      if (script.cut_at_rcpt) return;
      s.Write(std::to_string(script.rcpt_reply) + " rcpt\r\n");
    } else if (verb == "DATA") {
      if (script.data_reply != 354) {
        s.Write(std::to_string(script.data_reply) + " no data now\r\n");
        continue;
      }
      s.Write("354 End data with <CR><LF>.<CR><LF>\r\n");
      std::string message;
      bool ended = false;
      while (!ended && s.ReadLine(&line)) {
        if (line == ".") ended = true;
        else message += line + "\r\n";
      }
      // A connection that ends within the text drops the message.
      if (!ended) return;
      {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->messages.push_back(message);
      }
      s.Write(std::to_string(script.data_end_reply) + " 2.0.0 queued as X1\r\n");
      if (script.close_after_data_end) return;
    } else if (verb == "QUIT") {
      s.Write("221 2.0.0 Bye\r\n");
      return;
    } else {
      s.Write("500 unknown\r\n");
    }
  }
}

// ---- POP3 ----

struct Pop3Box {
  std::mutex mutex;
  std::vector<std::string> mails;  // message n is mails[n-1]; erased on QUIT after DELE
  std::vector<std::string> commands;
  std::string user = "u", password = "p";
  bool apop = false;  // a timestamp in the greeting; APOP accepted
  bool refuse_apop = false;
  bool list = true;  // LIST answered; otherwise refused as unknown
  bool uidl = true;  // UIDL answered (an id made of the mail's text); otherwise refused
  // Ids of another box's mails are never those of this one's.
  const std::string uid_prefix = [] {
    static std::atomic<int> boxes{0};
    return "box" + std::to_string(++boxes) + "-";
  }();
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex);
    return commands;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return mails.size();
  }
};

inline void serve_pop3(Stream& s, Pop3Box* box, SSL_CTX* tls_ctx) {
  if (tls_ctx && !s.StartTls(tls_ctx)) return;
  const std::string stamp = "<1896.697170952@dbc.mailcom.example>";
  s.Write(box->apop ? "+OK POP3 ready " + stamp + "\r\n" : "+OK POP3 ready\r\n");
  std::vector<bool> deleted;
  {
    std::lock_guard<std::mutex> lock(box->mutex);
    deleted.assign(box->mails.size(), false);
  }
  bool logged_in = false;
  std::string line;
  while (s.ReadLine(&line)) {
    {
      std::lock_guard<std::mutex> lock(box->mutex);
      box->commands.push_back(line);
    }
    std::string verb = line.substr(0, line.find(' '));
    std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (verb == "CAPA") {
      s.Write("+OK\r\nUSER\r\n.\r\n");
    } else if (verb == "USER") {
      s.Write("+OK\r\n");
    } else if (verb == "PASS") {
      logged_in = arg == box->password;
      s.Write(logged_in ? "+OK logged in\r\n" : "-ERR wrong\r\n");
    } else if (verb == "APOP") {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      std::string text = stamp + box->password;
      EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
      char hex[40] = {0};
      for (unsigned i = 0; i < n; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
      logged_in = box->apop && !box->refuse_apop && arg == box->user + " " + hex;
      s.Write(logged_in ? "+OK\r\n" : "-ERR no\r\n");
    } else if (!logged_in) {
      s.Write("-ERR log in first\r\n");
    } else if (verb == "STAT") {
      std::lock_guard<std::mutex> lock(box->mutex);
      size_t bytes = 0;
      for (auto& m : box->mails) bytes += m.size();
      s.Write("+OK " + std::to_string(box->mails.size()) + " " + std::to_string(bytes) + "\r\n");
    } else if (verb == "RETR") {
      size_t n = size_t(atoi(arg.c_str()));
      std::string body;
      {
        std::lock_guard<std::mutex> lock(box->mutex);
        if (n < 1 || n > box->mails.size()) {
          s.Write("-ERR no such message\r\n");
          continue;
        }
        body = box->mails[n - 1];
      }
      std::string out = "+OK\r\n";
      size_t at = 0;
      while (at < body.size()) {
        size_t eol = body.find("\r\n", at);
        size_t stop = eol == std::string::npos ? body.size() : eol + 2;
        if (body[at] == '.') out += '.';
        out.append(body, at, stop - at);
        at = stop;
      }
      if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
      out += ".\r\n";
      s.Write(out);
    } else if (verb == "LIST" && box->list && !arg.empty()) {
      size_t n = size_t(atoi(arg.c_str()));
      std::lock_guard<std::mutex> lock(box->mutex);
      if (n < 1 || n > box->mails.size()) s.Write("-ERR no such message\r\n");
      else s.Write("+OK " + std::to_string(n) + " " + std::to_string(box->mails[n - 1].size()) + "\r\n");
    } else if (verb == "UIDL" && box->uidl && !arg.empty()) {
      size_t n = size_t(atoi(arg.c_str()));
      std::lock_guard<std::mutex> lock(box->mutex);
      if (n < 1 || n > box->mails.size()) s.Write("-ERR no such message\r\n");
      else s.Write("+OK " + std::to_string(n) + " " + box->uid_prefix +
                   std::to_string(std::hash<std::string>()(box->mails[n - 1])) + "\r\n");
    } else if (verb == "DELE") {
      size_t n = size_t(atoi(arg.c_str()));
      if (n >= 1 && n <= deleted.size()) deleted[n - 1] = true;
      s.Write("+OK deleted\r\n");
    } else if (verb == "NOOP") {
      s.Write("+OK\r\n");
    } else if (verb == "QUIT") {
      std::lock_guard<std::mutex> lock(box->mutex);
      std::vector<std::string> kept;
      for (size_t i = 0; i < box->mails.size(); i++)
        if (i >= deleted.size() || !deleted[i]) kept.push_back(box->mails[i]);
      box->mails = kept;
      s.Write("+OK bye\r\n");
      return;
    } else {
      s.Write("-ERR unknown\r\n");
    }
  }
}

}  // namespace mailpeer
