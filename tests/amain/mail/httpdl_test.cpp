// Blocking downloads against peers on 127.0.0.1: a scripted peer (bytes,
// pauses, a reset), `openssl s_server -WWW` for verified HTTPS, and the
// recording server; the header and chunk parsers on their own; and the
// resend rule of the keep-alive client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testenv.h"
#include "testtext.h"
// After testenv.h, whose TempFolder it uses.
#include "amain/net/tlsfixture.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "httpfixture.h"
#include "mail/n4httpdl.h"
#include "mail/n4webreq.h"
#include "mail/n4webscript.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "startup/m4global.h"

namespace {

const tlstest::Certificates& certs() {
  static auto* made = new tlstest::Certificates();
  return *made;
}

// A peer that answers each connection from a script: after reading the
// request head (and as many body bytes as it announces) it sends each
// step's bytes, pausing the step's milliseconds after it; a step with
// pause -1 resets the connection. Counts connections and requests.
class ScriptedPeer {
 public:
  using Steps = std::vector<std::pair<std::string, int>>;
  explicit ScriptedPeer(std::vector<Steps> perConnection) : scripts_(std::move(perConnection)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in);
    socklen_t len = sizeof in;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &len);
    port_ = ntohs(in.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Run() {
    for (size_t n = 0; n < scripts_.size() && !stop_; n++) {
      pollfd p = {fd_, POLLIN, 0};
      while (!stop_ && poll(&p, 1, 50) <= 0) {
      }
      if (stop_) return;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      connections_++;
      std::string got;
      char buf[4096];
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t r = recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        got.append(buf, size_t(r));
      }
      for (const auto& [bytes, pause] : scripts_[n]) {
        if (pause < 0) {
          linger l = {1, 0};
          setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          break;
        }
        nettest::send_all(c, bytes);
        if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      }
      close(c);
    }
  }
  std::vector<Steps> scripts_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
};

std::string sha_hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  return Sha256Hex(digest);
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::start_layer();
    SetTlsTrustFile(certs().ca_pem.c_str());
    ggp->sw.noTlsVerify = 0;
  }
  std::string file() const { return dir_.file("got.bin"); }
  bool exists() const { return std::filesystem::exists(file()); }
  TempFolder dir_;
};

TEST_F(Download, ReplyFormsAndTheirOutcome) {
  const std::string body = "0123456789";
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    int status;
    std::string content;
  } cases[] = {
      {"length in lower case without a blank", "HTTP/1.0 200 OK\r\ncontent-length:10\r\n\r\n" + body, true, 200, body},
      {"length with blanks around the colon", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH :  10 \r\n\r\n" + body, true, 200, body},
      {"no length: to the end of the stream", "HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\n" + body, true, 200,
       body},
      {"cut short", "HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n" + body, false, 200, ""},
      {"not found", "HTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", false, 404, ""},
      {"negative length", "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n" + body, false, 0, ""},
      {"HTTP/2 status line", "HTTP/2.0 200 OK\r\nContent-Length: 10\r\n\r\n" + body, false, 0, ""},
      {"not HTTP at all", "SSH-2.0-OpenSSH\r\n\r\n", false, 0, ""},
      {"chunked to an HTTP/1.0 request", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       false, 200, ""},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer({{{c.reply, 0}}});
    int status = -1;
    bool timedout = true;
    EXPECT_EQ(DoHttpFileDownload2(peer.url("/f"), file(), &status, &timedout), c.ok) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_FALSE(timedout) << c.name;
    EXPECT_EQ(exists(), c.ok) << c.name;  // a failed download leaves no file
    if (c.ok) {
      EXPECT_EQ(ReadWholeFile(file()), c.content) << c.name;
    }
  }
}

TEST_F(Download, RedirectIsReportedNotFollowed) {
  ScriptedPeer peer({{{"HTTP/1.0 301 Moved\r\nlocation:  https://elsewhere.example/x \r\nContent-Length: 0\r\n\r\n", 0}}});
  int status = 0;
  bool timedout = false;
  std::string location;
  const int fd = open(file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_FALSE(DoHttpRequest4(peer.url("/f"), "GET", nullptr, nullptr, fd, false, &status, &timedout, &location, 5, 0,
                              true));
  close(fd);
  EXPECT_EQ(status, 301);
  EXPECT_EQ(location, "https://elsewhere.example/x");
  EXPECT_EQ(peer.connections(), 1);
}

// A body that stops coming times out even after some of it came; a peer
// that resets after the request fails at once; a header that never ends
// fails as a time-out.
TEST_F(Download, StallsResetsAndEndlessHeadersFail) {
  {
    ScriptedPeer peer({{{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nhalf", 3000}}});
    bool timedout = false;
    int status = 0;
    HttpTransferControl control;
    const int64_t start = nettest::now_ms();
    const int fd = open(file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_FALSE(DoHttpRequest4(peer.url("/f"), "GET", nullptr, nullptr, fd, false, &status, &timedout, nullptr, 1, 0,
                                true, &control));
    close(fd);
    EXPECT_TRUE(timedout);
    EXPECT_LT(nettest::now_ms() - start, 2800);
  }
  {
    ScriptedPeer peer({{{"", -1}}});
    bool timedout = true;
    EXPECT_FALSE(DoHttpFileDownload2(peer.url("/f"), file(), nullptr, &timedout));
    EXPECT_FALSE(timedout);
    EXPECT_FALSE(exists());
  }
  {
    ScriptedPeer peer({{{"HTTP/1.0 200 OK\r\nX: " + std::string(25000, 'a'), 2000}}});
    bool timedout = false;
    EXPECT_FALSE(DoHttpFileDownload2(peer.url("/f"), file(), nullptr, &timedout));
    EXPECT_TRUE(timedout);
    EXPECT_FALSE(exists());
  }
}

// The overall time-out and the cancel flag end a transfer that keeps
// trickling; a memory target refuses an announced length over the
// message cap before it allocates.
TEST_F(Download, OverallLimitCancelAndMemoryCap) {
  ScriptedPeer::Steps trickle = {{"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n", 0}};
  for (int i = 0; i < 40; i++) trickle.push_back({"x", 100});
  {
    ScriptedPeer peer({trickle});
    HttpTransferControl control;
    control.overallSeconds = 1;
    bool timedout = false;
    const int64_t start = nettest::now_ms();
    EXPECT_FALSE(DoHttpFileDownload3(peer.url("/f"), file(), nullptr, &timedout, 0, &control));
    EXPECT_TRUE(timedout);
    EXPECT_LT(nettest::now_ms() - start, 2500);
  }
  {
    ScriptedPeer peer({trickle});
    std::atomic<uint8_t> cancel{0};
    HttpTransferControl control;
    control.cancel = &cancel;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancel = 1;
    });
    const int64_t start = nettest::now_ms();
    EXPECT_FALSE(DoHttpFileDownload3(peer.url("/f"), file(), nullptr, nullptr, 0, &control));
    stopper.join();
    EXPECT_LT(nettest::now_ms() - start, 1500);
    EXPECT_FALSE(exists());
  }
  {
    const int64_t saved = g_net.settings.max_message;
    g_net.settings.max_message = 1024;
    ScriptedPeer peer({{{"HTTP/1.0 200 OK\r\nContent-Length: 4000000000\r\n\r\nabc", 0}}});
    std::string reply = "old";
    EXPECT_FALSE(DoHttpRequest(peer.url("/f"), "GET", nullptr, &reply, -1, false, nullptr, nullptr, nullptr));
    EXPECT_TRUE(reply.empty());
    EXPECT_LT(reply.capacity(), 4096u);
    g_net.settings.max_message = saved;
  }
}

// The request text: HTTP/1.0, a Content-Length only with a body, the Host
// without the port; the reply into memory.
TEST_F(Download, RequestTextAndMemoryReply) {
  httptest::HttpServer server([](const httptest::Seen& seen) {
    return httptest::Reply(200, seen.head + "|" + seen.body, "Connection: close\r\n");
  });
  std::string reply;
  const std::string body = "abc";
  ASSERT_TRUE(DoHttpRequest("http://127.0.0.1:" + std::to_string(server.port()) + "/a/b?x=1", "POST", &body, &reply,
                            -1, false, nullptr, nullptr, nullptr));
  EXPECT_EQ(reply, "POST /a/b?x=1 HTTP/1.0\r\nContent-Length: 3\r\nHost: 127.0.0.1\r\n\r\n|abc");
  ASSERT_TRUE(DoHttpRequest("HTTP://127.0.0.1:" + std::to_string(server.port()), "GET", nullptr, &reply, -1, false,
                            nullptr, nullptr, nullptr));
  EXPECT_EQ(reply, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n|");
  EXPECT_FALSE(DoHttpRequest("ftp://127.0.0.1/x", "GET", nullptr, &reply, -1, false, nullptr, nullptr, nullptr));
}

// "https://" goes through the verified client context: a file from
// `openssl s_server -WWW` (no length; the body ends with the stream) with
// its digest; a certificate from an unknown CA is refused; https-only
// callers refuse "http://".
TEST_F(Download, HttpsIsVerifiedAndKeepsTheDigest) {
  const std::string payload(300000, 'q');
  const std::string old = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_.path());
  WriteFile("served.bin", payload);
  tlstest::SServer good(certs().good, "-WWW");
  std::filesystem::current_path(old);
  ASSERT_TRUE(good.ok());
  HttpTransferControl control;
  control.httpsOnly = true;
  int status = 0;
  ASSERT_TRUE(DoHttpFileDownload3("https://localhost:" + std::to_string(good.port()) + "/served.bin", file(), &status,
                                  nullptr, 0, &control));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(ReadWholeFile(file()), payload);
  EXPECT_EQ(Sha256Hex(control.sha256), sha_hex(payload));
  EXPECT_EQ(control.bytes, int64_t(payload.size()));

  tlstest::SServer rogue(certs().self_signed, "-WWW");
  ASSERT_TRUE(rogue.ok());
  EXPECT_FALSE(DoHttpFileDownload3("https://localhost:" + std::to_string(rogue.port()) + "/served.bin", file(), nullptr,
                                   nullptr, 0, &control));
  EXPECT_FALSE(exists());
  EXPECT_FALSE(DoHttpFileDownload3("http://localhost:" + std::to_string(good.port()) + "/served.bin", file(), nullptr,
                                   nullptr, 0, &control));
}

TEST(DownloadNames, SplitUrlUpdateNamesAndPublishedDigests) {
  struct {
    const char* url;
    const char* folder;
    const char* file;
  } splits[] = {{"http://h/a/b.txt", "http://h/a/", "b.txt"},
                {"http://h", "http://h", ""},
                {"https://h:8/", "https://h:8/", ""},
                {"a/b", "a/", "b"}};
  for (const auto& c : splits) {
    std::string folder, file;
    SplitURLPathFile(c.url, &folder, &file);
    EXPECT_EQ(folder, c.folder) << c.url;
    EXPECT_EQ(file, c.file) << c.url;
  }
  std::string name = "Tarno";
  int32_t* windows = MakeUpdateClientFileName(name, "windows");
  ASSERT_NE(windows, nullptr);
  EXPECT_EQ(name, "Tarno.msi");
  name = "Tarno";
  EXPECT_NE(MakeUpdateClientFileName(name, "windowsnet"), windows);  // a state per platform
  EXPECT_EQ(name, "Tarno.msi");
  name = "Tarno";
  EXPECT_EQ(*MakeUpdateClientFileName(name, "linux"), 0);
  EXPECT_EQ(name, "Tarno.tgz");
  name = "Tarno";
  EXPECT_EQ(MakeUpdateClientFileName(name, "beos"), nullptr);
  EXPECT_EQ(name, "");

  const std::string hex = sha_hex("x");
  EXPECT_EQ(PublishedDigest(hex + "  package.qa\n"), hex);
  EXPECT_EQ(PublishedDigest("\n" + std::string(hex).replace(0, 4, "ABCD")), std::string(hex).replace(0, 4, "abcd"));
  EXPECT_EQ(PublishedDigest(hex.substr(1)), "");
  EXPECT_EQ(PublishedDigest(hex + "0"), "");
  EXPECT_EQ(PublishedDigest("<html>not found</html>"), "");
}

// Header fields by name in any case with optional blanks; chunk sizes
// with extensions; sizes that overflow, bad size lines and a missing last
// chunk.
TEST(ReplyParsing, HeaderFieldsAndChunks) {
  const std::string head = "HTTP/1.1 200 OK\r\ntransfer-encoding :chunked\r\nX-Len: 1\r\nContent-Length:\t42 ";
  std::string value;
  ASSERT_TRUE(HttpHeaderValue(head.data(), int64_t(head.size()), "Transfer-Encoding", &value));
  EXPECT_EQ(value, "chunked");
  int64_t n = 0;
  EXPECT_EQ(HttpContentLength(head.data(), int64_t(head.size()), 1000, &n), 1);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(HttpContentLength(head.data(), int64_t(head.size()), 41, &n), -1);
  EXPECT_FALSE(HttpHeaderValue(head.data(), int64_t(head.size()), "Len", &value));  // names match whole

  struct {
    std::string body;
    int rc;
    std::string decoded;
  } chunks[] = {
      {"3\r\nabc\r\n0\r\n\r\n", 1, "abc"},
      {"3;name=val\r\nabc\r\nA \r\n0123456789\r\n0\r\n\r\n", 1, "abc0123456789"},
      {"3\r\nabc\r\n", 0, "abc"},                         // the last chunk is missing
      {"ffffffffffffffffffff\r\nabc\r\n0\r\n\r\n", -1, ""},  // overflows
      {"-3\r\nabc\r\n0\r\n\r\n", -1, ""},
      {"zz\r\nabc\r\n0\r\n\r\n", -1, ""},
      {"3\r\nabcd\r\n0\r\n\r\n", -1, ""},                 // the chunk is longer than its size
  };
  for (const auto& c : chunks) {
    std::string out;
    EXPECT_EQ(DecodeChunkedBody(c.body.data(), int64_t(c.body.size()), 1 << 20, &out), c.rc) << c.body;
    EXPECT_EQ(out, c.decoded) << c.body;
  }
  HttpReplyHead parsed;
  EXPECT_TRUE(ParseHttpReplyHead(head.data(), int64_t(head.size()), 1000, &parsed));
  EXPECT_TRUE(parsed.chunked);
}

// A connection that vanishes before any reply byte: a GET is sent again on
// a new connection; a POST is not (it may have reached the server), so
// the peer sees it once.
TEST(WebResend, OnlyIdempotentRequestsAreSentAgainAndChunksAreReadInAnyCase) {
  nettest::start_layer();
  const uint8_t saved_open = ggp->localDBOpen;
  ggp->localDBOpen = 1;  // requests are refused with the database closed
  for (const char* method : {"GET", "POST"}) {
    ScriptedPeer peer({{{"", 0}}, {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}}});
    m4area* reply = NewM4Area();
    WebCall call;
    call.host = "127.0.0.1";
    call.port = peer.port();
    call.method = method;
    call.path = "/pay";
    call.reply = reply;
    call.timeoutSeconds = 5;
    const bool got = SendWebRequest(call);
    const bool get = std::string(method) == "GET";
    EXPECT_EQ(got, get) << method;
    EXPECT_EQ(peer.connections(), get ? 2 : 1) << method;
    FreeM4Area(reply);
  }
  // Chunked replies whatever the header's case and blanks; a malformed
  // chunk fails the request.
  struct {
    const char* reply;
    bool ok;
    const char* body;
  } replies[] = {
      {"HTTP/1.1 200 OK\r\ntransfer-encoding:Chunked\r\n\r\n3;x=1\r\nabc\r\n0\r\n\r\n", true, "abc"},
      {"HTTP/1.1 200 OK\r\nTRANSFER-ENCODING : chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", true, "hi"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\nabc\r\n0\r\n\r\n", false, ""},
  };
  for (const auto& c : replies) {
    ScriptedPeer peer({{{c.reply, 0}}});
    m4area* reply = NewM4Area();
    WebCall call;
    call.host = "127.0.0.1";
    call.port = peer.port();
    call.method = "GET";
    call.path = "/c";
    call.reply = reply;
    call.timeoutSeconds = 5;
    EXPECT_EQ(SendWebRequest(call), c.ok) << c.reply;
    hstring text;
    M4AreaToHStr(reply, text);
    EXPECT_EQ(std::string(text.data() ? text.data() : "", size_t(text.length())), c.body) << c.reply;
    FreeM4Area(reply);
  }
  ggp->localDBOpen = saved_open;
}

}  // namespace
