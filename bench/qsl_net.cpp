// Outgoing HTTP on 127.0.0.1: GETs of a 1 KiB page through our web client
// (SendWebRequest, the entry point of the script members) against Lua 5.4
// with LuaSocket (socket.http.request) and LuaSec (ssl.https.request),
// against the same local keep-alive server, plain (2,000 GETs) and TLS
// with a certificate the test makes (500 GETs, the peer verified by both
// sides). Every reply is checked: status 200 and the 1,024 bytes.
// Script sockets: 20,000 echo round trips of 100 bytes on one socket, a
// script routine (OpenSocket, SendStringOnSocket, GetStringFromSocket)
// against LuaSocket's tcp:send/tcp:receive, both against the same local
// echo server; every answer is compared with what was sent.
#include <netinet/in.h>
#include <netinet/tcp.h>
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

#include "../tests/qobasm.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "benchratio.h"
#include "builtins/b4declare.h"
#include "compiler/q4comp.h"
#include "vm/q4hash.h"
#include "luapeer.h"
#include "mail/n4webscript.h"
#include "net/s4tls.h"
#include "netbench.h"
#include "qslcompile.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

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

// An echo server: every byte a connection sends comes back; one thread per
// connection.
class EchoServer {
 public:
  EchoServer() {
    port_ = netbench::FreePort();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in in = netbench::Loopback(port_);
    benchratio::Check(bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(fd_, 16) == 0,
                      "echo server listens");
    std::thread([this] {
      for (;;) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        const int nodelay = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
        std::thread([c] {
          char buf[4096];
          for (ssize_t n; (n = recv(c, buf, sizeof buf, 0)) > 0;) {
            for (ssize_t done = 0; done < n;) {
              ssize_t w = send(c, buf + done, size_t(n - done), MSG_NOSIGNAL);
              if (w <= 0) break;
              done += w;
            }
          }
          close(c);
        }).detach();
      }
    }).detach();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The script side of the echo case: n round trips of 100 bytes on one
// script socket; the count of answers equal to what was sent. An answer
// may arrive in parts: they are joined until the 100 bytes are there (a
// condition evaluates both sides of AND, so the read is not put there).
const char kQsl[] = R"(
GLOBAL FUNCTION LONGINT Echoes(LONGINT port, LONGINT n) BEGIN
  LONGINT s, i, good, waiting;
  STRING 255 msg, got, part;
  msg = "";
  FOR (i = 0; i < 10; i = i + 1) BEGIN msg = msg & "0123456789"; END;
  good = 0;
  s = OpenSocket("127.0.0.1", port);
  IF s >= 0 BEGIN
    FOR (i = 0; i < n; i = i + 1) BEGIN
      IF SendStringOnSocket(s, msg) BEGIN
        got = "";
        waiting = 1;
        WHILE waiting = 1 BEGIN
          IF len(got) >= 100 BEGIN
            waiting = 0;
          END ELSE BEGIN
            IF GetStringFromSocket(s, part, 10) BEGIN got = got & part; END ELSE BEGIN waiting = 0; END;
          END;
        END;
        IF got = msg BEGIN good = good + 1; END;
      END;
    END;
    CloseSocket(s);
  END;
  Echoes = good;
END;
)";

void LoadScript(const std::string& path) {
  std::vector<unsigned char> code = CompileUnit(kQsl);
  benchratio::Check(!code.empty(), "the echo routine compiles");
  WriteBytes(path, QobFileBytes({{"qsl/net.qsl", std::string(code.begin(), code.end()), 0, 0}}));
  benchratio::Check(MakeQob(path.c_str(), 0, GetThreadExec()), path + " loads");
}

int OurEchoes(int port, int count) {
  glExecType* exec = GetThreadExec();
  VmRoutine r{};
  benchratio::Check(QslRoutine("ECHOES", &r, nullptr), "routine Echoes loaded");
  Push_long(0, exec);
  Push_long(port, exec);
  Push_long(count, exec);
  ExecQsl(&r, kQslCallBudget);
  benchratio::Check(!LastExecQslFailed(), "Echoes runs");
  return Pop_long(exec);
}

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
function echoes(port, n)
  local socket = require("socket")
  local c = assert(socket.connect("127.0.0.1", port))
  c:setoption("tcp-nodelay", true)
  local msg = string.rep("0123456789", 10)
  local good = 0
  for i = 1, n do
    c:send(msg)
    if c:receive(100) == msg then good = good + 1 end
  end
  c:close()
  return good
end
)";

}  // namespace

int main() {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  InitThreads();
  SetupGlobals();
  InstallLayerSeams();
  ggp->fastProcessing = 1;
  ggp->localDBOpen = 1;  // the client refuses requests with the database closed
  InitTCP(false);
  (void)NewExecp();
  glCompType* comp = GetThreadComp();
  Comp_init(comp);
  Bs2_setup(true, comp);
  SaveIceArea(comp);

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
  EchoServer echo;
  const std::string qob = std::string(folder) + "/net.qob";
  LoadScript(qob);

  lua_State* L = luapeer::NewLua(("CAFILE = \"" + cert + "\"\n" + kLua).c_str());

  benchratio::Table table("HTTP GET of 1 KiB and echo of 100 bytes on 127.0.0.1 (time per request)");
  table.SetGoal("get", 1.0);
  table.SetGoal("echo", 1.0);
  // NET_DIVIDE=n runs each case with a n-th of its requests (quick checks).
  const int divide = std::getenv("NET_DIVIDE") && std::atoi(std::getenv("NET_DIVIDE")) > 0 ? std::atoi(std::getenv("NET_DIVIDE")) : 1;
  const int kPlain = 2000 / divide, kTls = 500 / divide, kEchoes = 20000 / divide;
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

    t0 = benchratio::Now();
    ours = OurEchoes(echo.port(), kEchoes);
    t1 = benchratio::Now();
    theirs = luapeer::Call(L, "echoes", {echo.port(), kEchoes});
    t2 = benchratio::Now();
    benchratio::Check(ours == kEchoes && theirs == kEchoes, "every echo came back whole");
    table.AddPair("echo/socket", "lua-socket", (t1 - t0) / kEchoes, (t2 - t1) / kEchoes);
  }
  table.Print();
  lua_close(L);
  std::fflush(stdout);
  // The page servers' threads stay blocked in accept: end without joining.
  std::_Exit(0);
}
