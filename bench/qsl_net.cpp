// Outgoing HTTP on 127.0.0.1: GETs of a 1 KiB page through our web client
// (SendWebRequest, the entry point of the script members) against Lua 5.4
// with LuaSocket (socket.http.request) and LuaSec (ssl.https.request),
// against the same local keep-alive server, plain (2,000 GETs) and TLS
// with a certificate the test makes (500 GETs, the peer verified by both
// sides). Every reply is checked: status 200 and the 1,024 bytes.
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "benchratio.h"
#include "luapeer.h"
#include "mail/n4webscript.h"
#include "net/s4tls.h"
#include "netbench.h"
#include "startup/m4global.h"

namespace {

const std::string kPage(1024, 'p');

// A keep-alive HTTP/1.1 server answering every request with the page; one
// thread per connection; TLS when a context is given.
class PageServer {
 public:
  explicit PageServer(SSL_CTX* tls) : tls_(tls) {
    port_ = netbench::FreePort();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in in = netbench::Loopback(port_);
    benchratio::Check(bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(fd_, 128) == 0,
                      "page server listens");
    std::thread([this] {
      for (;;) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) std::thread([this, c] { Serve(c); }).detach();
      }
    }).detach();
  }
  int port() const { return port_; }

 private:
  void Serve(int c) {
    SSL* ssl = nullptr;
    if (tls_) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        close(c);
        return;
      }
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1024\r\n"
                              "Connection: keep-alive\r\n\r\n" + kPage;
    std::string held;
    char buf[8192];
    for (;;) {
      int n = ssl ? SSL_read(ssl, buf, sizeof buf) : int(recv(c, buf, sizeof buf, 0));
      if (n <= 0) break;
      held.append(buf, size_t(n));
      for (size_t end; (end = held.find("\r\n\r\n")) != std::string::npos;) {
        held.erase(0, end + 4);
        size_t done = 0;
        while (done < reply.size()) {
          int w = ssl ? SSL_write(ssl, reply.data() + done, int(reply.size() - done))
                      : int(send(c, reply.data() + done, reply.size() - done, MSG_NOSIGNAL));
          if (w <= 0) break;
          done += size_t(w);
        }
      }
    }
    if (ssl) SSL_free(ssl);
    close(c);
  }
  SSL_CTX* tls_;
  int fd_ = -1;
  int port_ = 0;
};

// GETs through our client; the count of good replies.
int OurGets(const char* host, int port, bool tls, int count) {
  m4area* reply = NewM4Area();
  int good = 0;
  for (int i = 0; i < count; i++) {
    WebCall call;
    call.host = host;
    call.port = port;
    call.tls = tls;
    call.method = "GET";
    call.path = "/page";
    call.reply = reply;
    call.timeoutSeconds = 10;
    if (SendWebRequest(call) && M4AreaGetSize(reply) == 1024) good++;
  }
  FreeM4Area(reply);
  return good;
}

const char* kLua = R"(
local http = require("socket.http")
local https = require("ssl.https")
local ltn12 = require("ltn12")
function plain_gets(port, n)
  local good = 0
  for i = 1, n do
    local body, code = http.request("http://127.0.0.1:" .. port .. "/page")
    if code == 200 and #body == 1024 then good = good + 1 end
  end
  return good
end
function tls_gets(port, n)
  local good = 0
  for i = 1, n do
    local parts = {}
    local ok, code = https.request{url = "https://localhost:" .. port .. "/page", sink = ltn12.sink.table(parts),
                                   cafile = CAFILE, verify = "peer", protocol = "any"}
    if code == 200 and #table.concat(parts) == 1024 then good = good + 1 end
  end
  return good
end
)";

}  // namespace

int main() {
  InitTiming();
  m4_init_mm();
  InitThreads();
  SetupGlobals();
  ggp->fastProcessing = 1;
  ggp->localDBOpen = 1;  // the client refuses requests with the database closed
  InitTCP(false);

  // A certificate for localhost that is its own trust anchor.
  char folder[] = "/tmp/bench-qsl-net-XXXXXX";
  benchratio::Check(mkdtemp(folder) != nullptr, "temporary folder");
  const std::string cert = std::string(folder) + "/cert.pem", key = std::string(folder) + "/key.pem";
  benchratio::Check(netbench::RunWait({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert, "-subj",
                                       "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                                       "-addext", "basicConstraints=critical,CA:TRUE", "-days", "2"},
                                      std::string(folder) + "/openssl.out") == 0,
                    "certificate made");
  SetTlsTrustFile(cert.c_str());
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  benchratio::Check(SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) == 1 &&
                        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) == 1,
                    "server certificate loads");
  PageServer plain(nullptr);
  PageServer tls(ctx);

  lua_State* L = luapeer::NewLua(("CAFILE = \"" + cert + "\"\n" + kLua).c_str());

  benchratio::Table table("HTTP GET of 1 KiB on 127.0.0.1 (time per request)");
  table.SetGoal("get", 1.0);
  const int kPlain = 2000, kTls = 500;
  for (int round = 0; round < benchratio::kRounds; round++) {
    double t0 = benchratio::Now();
    int ours = OurGets("127.0.0.1", plain.port(), false, kPlain);
    double t1 = benchratio::Now();
    long long theirs = luapeer::Call(L, "plain_gets", {plain.port(), kPlain});
    double t2 = benchratio::Now();
    benchratio::Check(ours == kPlain && theirs == kPlain, "every plain GET answered with the page");
    table.AddPair("get/http", "lua-socket", (t1 - t0) / kPlain, (t2 - t1) / kPlain);

    t0 = benchratio::Now();
    ours = OurGets("localhost", tls.port(), true, kTls);
    t1 = benchratio::Now();
    theirs = luapeer::Call(L, "tls_gets", {tls.port(), kTls});
    t2 = benchratio::Now();
    benchratio::Check(ours == kTls && theirs == kTls, "every HTTPS GET answered with the page");
    table.AddPair("get/https", "lua-sec", (t1 - t0) / kTls, (t2 - t1) / kTls);
  }
  table.Print();
  lua_close(L);
  std::fflush(stdout);
  // The page servers' threads stay blocked in accept: end without joining.
  std::_Exit(0);
}
