// Kept-alive web connections at the tarno binary's web port with HTTP
// threads, over loopback with raw sockets and curl: after its first
// request a connection is read and served by the HTTP threads themselves,
// so these cases follow a connection through that: many requests on each
// of several connections, pipelined requests, requests the main thread
// serves between reads, bodies, refusals and closes on a connection that
// already had a request, an unfinished head ended by its time-out, and
// several requests on one TLS connection, redirects that end the
// connection, and heads left unfinished on fresh connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/net/tlsfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace nettest;
using procfix::HttpConnection;
using procfix::HttpReply;

namespace {

const std::string kDataDef = std::string(procfix::kWebModuleDataDef) + procfix::kScriptsDataDef;

// A script page read on the HTTP threads, a page of a megabyte, and one
// echoing its body.
constexpr char kPages[] = R"(GLOBAL WEBPUBLIC PROCEDURE WebPeek() BEGIN
  RECORD ModuleBlock mb;
  BLOCKLOAD(mb);
  WebOutString("now " & mb.RestAPI);
END;
GLOBAL WEBPUBLIC PROCEDURE WebBig() BEGIN
  LONGINT i;
  LogTextToFile("big.log", "served");
  FOR (i = 0; i < 20000; i = i + 1) BEGIN
    WebOutString("a line of the big page, fifty characters long ...");
  END;
END;
GLOBAL WEBPUBLIC PROCEDURE WebEcho() BEGIN
  AREA a;
  WebGetRawPostData(a);
  WebOutArea2(a);
END;
)";

constexpr char kFileA[] = "the first file\n";
constexpr char kFileB[] = "the second file, a little longer\n";
constexpr char kPage[] = "<p>a page</p>\n";
// A page whose routine runs until the file "go" appears.
constexpr char kHeldPage[] = "held$QSL HoldOn";
// A page showing a mail marks it read: the main thread serves it.
constexpr char kMainThreadPage[] = "/page.htm?mailnumber=1";

// What WebBig writes: a line of fifty characters, twenty thousand times.
constexpr char kBigLine[] = "a line of the big page, fifty characters long ...";
constexpr int kBigLines = 20000;

std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// Whether the server closes the connection (its end of stream) within
// bound_ms; what came before goes to *got.
bool ClosedByServer(int fd, std::string* got, int bound_ms = 90000) {
  char chunk[4096];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, bound_ms) <= 0) return false;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    got->append(chunk, size_t(n));
  }
}

class WebKeepAlive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = std::make_unique<tlstest::Certificates>();
    dir_ = std::make_unique<TempFolder>();
    ASSERT_TRUE(procfix::MakeScriptFolder(
        *dir_, kDataDef,
        {{"qsl/pages.qsl", std::string(kPages) + procfix::kHoldOnRoutine},
         {"web/a.txt", kFileA},
         {"web/b.txt", kFileB},
         {"web/page.htm", kPage},
         {"web/held.htm", kHeldPage}}));
    // The HTTPS listener opens last: a port another program took before
    // the server bound it (any of the three) is given up for fresh ones.
    https_ = free_port();
    procfix::ListeningProcess server = procfix::StartListening(*dir_, &https_, [&](int tls) {
      web_ = free_port();
      return std::vector<std::string>{"--workdir", dir_->path(), "--server", "--port", std::to_string(free_port()),
                                      "--webport", std::to_string(web_), "--http-threads=2",
                                      "--first-message-timeout=3", "--httpsport=" + std::to_string(tls),
                                      "--webclientSSLCertFile=" + certs_->good.cert,
                                      "--webclientSSLPrivKeyFile=" + certs_->good.key};
    });
    server_ = std::move(server.process);
    ASSERT_TRUE(server.listening) << server.failures;
    ASSERT_TRUE(server_->WaitForText(dir_->file("tarno.log"), "Listening on port: " + std::to_string(web_), 30000))
        << ReadWholeFile(dir_->file("tarno.log"));
  }
  static void TearDownTestSuite() {
    if (server_) server_->Stop(SIGTERM, 10000);
    server_.reset();
    dir_.reset();
    certs_.reset();
  }
  static std::unique_ptr<TempFolder> dir_;
  static std::unique_ptr<tlstest::Certificates> certs_;
  static std::unique_ptr<TarnoProcess> server_;
  static int web_, https_;
};

std::unique_ptr<TempFolder> WebKeepAlive::dir_;
std::unique_ptr<tlstest::Certificates> WebKeepAlive::certs_;
std::unique_ptr<TarnoProcess> WebKeepAlive::server_;
int WebKeepAlive::web_ = 0;
int WebKeepAlive::https_ = 0;

// Connections taking turns, each with many requests: every answer is its
// own request's, on its own connection, and none is lost.
TEST_F(WebKeepAlive, ManyRequestsOnEachOfSeveralConnections) {
  constexpr int kConnections = 6, kRounds = 60;
  std::vector<std::unique_ptr<HttpConnection>> conns;
  for (int c = 0; c < kConnections; c++) conns.push_back(std::make_unique<HttpConnection>(web_));
  for (int round = 0; round < kRounds; round++) {
    for (int c = 0; c < kConnections; c++) {
      const bool a = (round + c) % 2 == 0;
      const HttpReply r = conns[size_t(c)]->Get(a ? "/a.txt" : "/b.txt");
      ASSERT_EQ(r.code(), "200") << "connection " << c << ", round " << round << ": " << r.status;
      ASSERT_EQ(r.body, a ? kFileA : kFileB) << "connection " << c << ", round " << round;
    }
  }
}

// Requests sent together (one of them served by the main thread) are
// answered in their order, whether they are a
// connection's first bytes or follow a served request, and also when the
// last of them arrives in two parts.
TEST_F(WebKeepAlive, PipelinedRequestsAreAnsweredInOrder) {
  const char* targets[] = {"/a.txt", "/b.txt", "/none.txt", "/WebPeek.qsl", kMainThreadPage, "/b.txt", "/a.txt"};
  for (const bool servedFirst : {false, true}) {
    SCOPED_TRACE(servedFirst ? "after a served request" : "as the first bytes");
    HttpConnection conn(web_);
    if (servedFirst) {
      ASSERT_EQ(conn.Get("/a.txt").body, kFileA);
    }
    std::string batch;
    for (const char* t : targets) batch += Get(t);
    const std::string last = Get("/b.txt");
    batch += last.substr(0, 10);
    send_all(conn.fd(), batch);
    for (const char* t : targets) {
      const HttpReply r = conn.Ask("");
      const std::string target = t;
      if (target == "/none.txt") {
        EXPECT_EQ(r.code(), "404") << r.status;
      } else if (target == "/WebPeek.qsl") {
        EXPECT_EQ(r.body.rfind("now ", 0), 0u) << r.body;
      } else if (target == kMainThreadPage) {
        EXPECT_EQ(r.body, kPage);
      } else {
        EXPECT_EQ(r.body, target == "/a.txt" ? kFileA : kFileB) << target;
      }
    }
    const HttpReply r = conn.Ask(last.substr(10));
    EXPECT_EQ(r.body, kFileB);
  }
}

// Requests the main thread serves between reads on one connection: each
// is answered in its turn and the connection serves on.
TEST_F(WebKeepAlive, MainThreadRequestsBetweenReads) {
  HttpConnection conn(web_);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(conn.Get("/a.txt").body, kFileA) << i;
    ASSERT_EQ(conn.Get(kMainThreadPage).body, kPage) << i;
  }
  EXPECT_EQ(conn.Get("/b.txt").body, kFileB);
  // The main thread served them (its lines carry no thread; they reach
  // the file a moment after the replies).
  std::string lines;
  for (int waited = 0; waited < 5000 && lines.find("SYSTEM [") == std::string::npos; waited += 5) {
    lines = ReadWholeFile(dir_->file("web_sessions.log"));
    if (lines.find("SYSTEM [") == std::string::npos) usleep(5000);
  }
  EXPECT_NE(lines.find("SYSTEM ["), std::string::npos);
}

// What follows a served request on the same connection: bodies in parts
// are taken whole and the connection serves on; refusals, a close asked
// for, and an unfinished head end the connection (the last by the head's
// time-out).
TEST_F(WebKeepAlive, AfterAServedRequest) {
  const std::string post = "POST /WebEcho.qsl HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\n";
  struct Case {
    const char* name;
    std::string first, second;  // sent one after the other
    const char* code;           // the answer's status; "" none
    bool closes;                // the server ends the connection after it
    std::string body;           // the answer's body when it goes on
  } cases[] = {
      {"body in two parts", post + "Content-Length: 10\r\n\r\nhello", " wait", "200", false, "hello wait"},
      {"chunked body in parts", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", "lo\r\n3\r\n!!!\r\n0\r\n\r\n", "200",
       false, "hello!!!"},
      {"close asked for", Get("/a.txt", "Connection: close\r\n"), "", "200", true, ""},
      {"body over the limit", post + "Content-Length: 2000000\r\n\r\n", "", "413", true, ""},
      {"two lengths", post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", "", "400", true, ""},
      {"head over its cap", "GET /a.txt HTTP/1.1\r\nX: " + std::string(70 * 1024, 'x'), "", "431", true, ""},
      {"unfinished head", "GET /a.txt HTTP/1.1\r\nHo", "", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection conn(web_);
    ASSERT_EQ(conn.Get("/a.txt").body, kFileA);
    send_all(conn.fd(), c.first);
    if (!c.closes) {
      const HttpReply r = conn.Ask(c.second);
      EXPECT_EQ(r.code(), c.code) << r.status;
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(conn.Get("/b.txt").body, kFileB) << "the connection serves on";
      continue;
    }
    std::string got;
    EXPECT_TRUE(ClosedByServer(conn.fd(), &got)) << got;
    EXPECT_EQ(got.size() >= 12 ? got.substr(9, 3) : got, c.code) << got.substr(0, 200);
  }
}

// A service call's answer keeps the connection as HTTP says: an HTTP/1.1
// call goes on to the next request, one that said "Connection: close" and
// an HTTP/1.0 one end it once the answer has left, and a request sent
// after it is not answered.
TEST_F(WebKeepAlive, ServiceCallKeepsTheConnectionOnlyWhenAsked) {
  struct Case {
    const char* name;
    const char* version;
    const char* extra;
    bool keeps;
  } cases[] = {
      {"HTTP/1.1", "HTTP/1.1", "", true},
      {"HTTP/1.1, close asked for", "HTTP/1.1", "Connection: close\r\n", false},
      {"HTTP/1.0", "HTTP/1.0", "", false},
  };
  for (const Case& c : cases)
    for (const bool servedFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (servedFirst ? ", after a served request" : ", as the first request"));
      HttpConnection conn(web_);
      if (servedFirst) {
        ASSERT_EQ(conn.Get("/a.txt").body, kFileA);
      }
      const HttpReply r = conn.Ask(std::string("POST /svccall ") + c.version +
                                   "\r\nHost: localhost\r\nContent-Type: application/binary\r\nx-svccall-version: 3\r\n"
                                   "x-svccall-cookie: 0A0B\r\n" +
                                   c.extra + "Content-Length: 4\r\n\r\nnone");
      ASSERT_EQ(r.code(), "200") << r.head;
      EXPECT_EQ(r.header("x-svccall-cookie"), "0A0B") << r.head;
      EXPECT_EQ(r.header("Connection"), c.keeps ? "keep-alive" : "close") << r.head;
      if (c.keeps) {
        EXPECT_EQ(conn.Get("/b.txt").body, kFileB) << "the connection serves on";
        continue;
      }
      send_all(conn.fd(), Get("/b.txt"));
      std::string got;
      EXPECT_TRUE(ClosedByServer(conn.fd(), &got)) << got;
      EXPECT_EQ(got, "");
    }
}

// A redirect says "Connection: Close": once it is sent the server ends the
// connection, whether it was the connection's first request (read by the
// listener) or followed a served one (read by the HTTP threads). A
// request sent after the redirect is not answered.
TEST_F(WebKeepAlive, RedirectEndsTheConnection) {
  const std::string login =
      "POST /dologin HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 24\r\n\r\nlogin=NOBODY&passwd=nope";
  for (const bool servedFirst : {false, true}) {
    SCOPED_TRACE(servedFirst ? "after a served request" : "as the first request");
    HttpConnection conn(web_);
    if (servedFirst) {
      ASSERT_EQ(conn.Get("/a.txt").body, kFileA);
    }
    const HttpReply r = conn.Ask(login);
    ASSERT_EQ(r.code().substr(0, 1), "3") << r.status;
    EXPECT_EQ(r.header("Connection"), "Close");
    send_all(conn.fd(), Get("/b.txt"));
    std::string got;
    EXPECT_TRUE(ClosedByServer(conn.fd(), &got)) << got;
    EXPECT_EQ(got, "");
  }
}

// A fresh connection that sends nothing, or part of a head, is ended by
// the head's time-out (3 s here) when it is due: well before the
// sender's longest wait of 20 s between rounds. The part of a head is
// outside input ended: the log names its peer.
TEST_F(WebKeepAlive, FreshConnectionEndedOnTime) {
  for (const char* first : {"", "GET /a.txt HTTP/1.1\r\nHo"}) {
    SCOPED_TRACE(*first ? "part of a head" : "nothing sent");
    HttpConnection conn(web_);
    sockaddr_in own{};
    socklen_t len = sizeof own;
    ASSERT_EQ(getsockname(conn.fd(), reinterpret_cast<sockaddr*>(&own), &len), 0);
    if (*first) send_all(conn.fd(), first);
    std::string got;
    EXPECT_TRUE(ClosedByServer(conn.fd(), &got, 15000)) << got;
    EXPECT_EQ(got, "");
    const std::string line = "Unfinished message timed out from 127.0.0.1:" + std::to_string(ntohs(own.sin_port)) +
                             ", kind 9 (http), " + std::to_string(std::strlen(first)) + " bytes in ";
    EXPECT_EQ(ReadWholeFile(dir_->file("tarno.log")).find(line) != std::string::npos, *first != 0) << line;
  }
}

// A request's body that stops coming, or comes a byte at a time, is ended
// by the body's time (the head's 3 s here, and a second more for each
// kilobyte taken), whether it is the connection's first request or
// follows a served one (that one waited for its minute of silence, a
// trickle for ever); the log names the peer and the bytes taken. A body
// that comes at a fair rate is taken whole, however long it takes.
TEST_F(WebKeepAlive, ABodyThatDoesNotComeIsEndedOnTime) {
  const std::string head =
      "POST /a.txt HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\nContent-Length: 6000\r\n\r\n";
  struct Case {
    const char* name;
    bool servedFirst;
    bool trickle;
  };
  for (const Case& c : {Case{"stops, first request", false, false}, Case{"stops, after a served one", true, false},
                        Case{"trickles, after a served one", true, true}}) {
    SCOPED_TRACE(c.name);
    HttpConnection conn(web_);
    sockaddr_in own{};
    socklen_t len = sizeof own;
    ASSERT_EQ(getsockname(conn.fd(), reinterpret_cast<sockaddr*>(&own), &len), 0);
    if (c.servedFirst) {
      ASSERT_EQ(conn.Get("/a.txt").body, kFileA);
    }
    send_all(conn.fd(), head + "0123456789");
    bool closed = false;
    int sent = 10;
    const int64_t start = now_ms();
    while (!closed && now_ms() - start < 30000) {
      // Waits for the end; a trickling client sends a byte whenever a
      // quarter second passes without it.
      pollfd p = {conn.fd(), POLLIN, 0};
      if (poll(&p, 1, c.trickle ? 250 : 30000) > 0) {
        std::string got;
        closed = ClosedByServer(conn.fd(), &got, 1000);
        EXPECT_EQ(got, "");
      } else if (c.trickle) {
        send_all(conn.fd(), "x");
        sent++;
      }
    }
    EXPECT_TRUE(closed);
    const std::string line = "Unfinished message timed out from 127.0.0.1:" + std::to_string(ntohs(own.sin_port)) +
                             ", kind 9 (http), " + (c.trickle ? std::string() : std::to_string(sent) + " bytes in ");
    EXPECT_NE(ReadWholeFile(dir_->file("tarno.log")).find(line), std::string::npos) << line;
  }
  // 6000 bytes in four parts a second apart: past the head's 3 s, at a
  // rate the body's time allows.
  HttpConnection conn(web_);
  send_all(conn.fd(), head);
  for (int part = 0; part < 4; part++) {
    pollfd p = {conn.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 0) << "the connection ended after " << part << " parts";
    send_all(conn.fd(), std::string(1500, 'y'));
  }
  const HttpReply r = conn.Ask("");
  EXPECT_EQ(r.code(), "200") << r.status;
  EXPECT_EQ(conn.Get("/b.txt").body, kFileB);
}

// While a page runs long on one HTTP thread, the other thread serves the
// rest: a kept-alive connection that waits between requests and a new
// connection are answered before the long page ends; then its answer
// comes.
TEST_F(WebKeepAlive, ALongPageHoldsNoOtherConnectionUp) {
  HttpConnection kept(web_);
  ASSERT_EQ(kept.Get("/a.txt").body, kFileA);
  HttpConnection held(web_);
  nettest::send_all(held.fd(), Get("/held.htm"));
  ASSERT_TRUE(server_->WaitForText(dir_->file("hold.log"), "waiting", 30000)) << ReadWholeFile(dir_->file("tarno.log"));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(kept.Get(i % 2 ? "/a.txt" : "/b.txt").body, i % 2 ? kFileA : kFileB) << i;
    EXPECT_EQ(HttpConnection(web_).Get("/a.txt").body, kFileA) << i;
  }
  // Still waiting: the answers above did not come from its end.
  pollfd p = {held.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  WriteFile(dir_->file("go"), "");
  const HttpReply r = held.Ask("");
  EXPECT_EQ(r.code(), "200") << r.status;
  EXPECT_EQ(r.body, "held");
  ASSERT_EQ(unlink(dir_->file("go").c_str()), 0);
}

// A connection that asks for many large replies at once and does not read
// them is served only a few: the rest of its requests wait until it has
// taken what waits for it, instead of each adding a megabyte to the
// server's memory, and other connections are served meanwhile. Then each
// is answered in its turn.
TEST_F(WebKeepAlive, PipelinedRequestsOfASlowReaderWaitForItsReading) {
  constexpr int kRequests = 80, kOthers = 60;
  // The replies one connection may have ahead of its reading: the send
  // queue's pause mark (4 MiB), what the loopback socket's buffers hold,
  // and one in the making on each HTTP thread.
  constexpr int kAhead = 24;
  std::string big;
  for (int i = 0; i < kBigLines; i++) big += kBigLine;
  const std::string log = dir_->file("big.log");
  auto served = [&] {
    const std::string text = ReadWholeFile(log);
    return int(std::count(text.begin(), text.end(), '\n'));
  };
  const int before = served();
  HttpConnection conn(web_);
  std::string batch;
  for (int i = 0; i < kRequests; i++) batch += Get("/WebBig.qsl");
  send_all(conn.fd(), batch);
  // Another connection is served the same page many times meanwhile,
  // which gives the HTTP threads the time to serve the first one's
  // requests as far as they may.
  {
    HttpConnection other(web_);
    for (int i = 0; i < kOthers; i++) ASSERT_TRUE(other.Get("/WebBig.qsl").body == big) << i;
  }
  EXPECT_LE(served() - before - kOthers, kAhead) << "replies made for a connection that reads none";
  for (int i = 0; i < kRequests; i++) {
    const HttpReply r = conn.Ask("");
    ASSERT_EQ(r.code(), "200") << i << ": " << r.status;
    ASSERT_TRUE(r.body == big) << i << ": " << r.body.size() << " bytes";
  }
  EXPECT_EQ(served() - before, kRequests + kOthers);
}

// Connections served at once by both HTTP threads write their lines to
// "web_sessions.log" whole, each line on its own, and each connection's
// lines in the order of its requests: the start and the end of each
// request, with the session lines of a page between them.
TEST_F(WebKeepAlive, SessionLogLinesOfConnectionsServedAtOnce) {
  constexpr int kConnections = 8, kRequests = 40;
  const std::string log = dir_->file("web_sessions.log");
  const size_t before = ReadWholeFile(log).size();
  std::vector<std::thread> clients;
  std::vector<int> ports(kConnections, 0);
  std::vector<int> served(kConnections, 0);
  for (int c = 0; c < kConnections; c++) {
    clients.emplace_back([&, c] {
      HttpConnection conn(web_);
      sockaddr_in own{};
      socklen_t len = sizeof own;
      getsockname(conn.fd(), reinterpret_cast<sockaddr*>(&own), &len);
      ports[size_t(c)] = ntohs(own.sin_port);
      for (int i = 0; i < kRequests; i++) {
        const bool page = i % 2 == 0;
        const HttpReply r = conn.Get(page ? "/page.htm" : "/a.txt");
        if (r.body == (page ? kPage : kFileA)) served[size_t(c)]++;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  for (int c = 0; c < kConnections; c++) ASSERT_EQ(served[size_t(c)], kRequests) << c;
  // The connections' lines, by the client's port; the last request's end
  // may still be on its way to the file.
  const std::string wanted = "finished treating http message";
  // How a line names each connection.
  std::vector<std::string> whos;
  for (int c = 0; c < kConnections; c++) {
    std::string who = ":";
    who += std::to_string(ports[size_t(c)]);
    who += "] ";
    whos.push_back(who);
  }
  std::map<int, std::vector<std::string>> lines;
  const auto whole = [](const std::string& text) {
    return text.empty() || text.compare(text.size() - 2, 2, "\r\n") == 0;
  };
  std::string text;
  for (int round = 0; round < 2000; round++) {
    lines.clear();
    text = ReadWholeFile(log).substr(before);
    // A line the server is writing while the file is read is looked at
    // again once it is whole.
    if (!whole(text)) {
      usleep(5000);
      continue;
    }
    size_t from = 0, ends = 0;
    while (from < text.size()) {
      const size_t end = text.find("\r\n", from);
      ASSERT_NE(end, std::string::npos);
      const std::string line = text.substr(from, end - from);
      from = end + 2;
      // One stamp and one sender per line: no two lines run together.
      ASSERT_EQ(line.find("SYSTEM"), line.rfind("SYSTEM")) << line;
      for (int c = 0; c < kConnections; c++) {
        const std::string& who = whos[size_t(c)];
        const size_t at = line.find(who);
        if (at == std::string::npos) continue;
        lines[ports[size_t(c)]].push_back(line.substr(at + who.size()));
        if (line.find(wanted) != std::string::npos) ends++;
      }
    }
    if (ends == size_t(kConnections * kRequests)) break;
    usleep(5000);
  }
  ASSERT_TRUE(whole(text));
  for (int c = 0; c < kConnections; c++) {
    const std::vector<std::string>& mine = lines[ports[size_t(c)]];
    std::vector<std::string> want;
    for (int i = 0; i < kRequests; i++) {
      want.push_back("starting to treat http message");
      if (i % 2 == 0) {
        want.push_back("finding session");
        want.push_back("sending cookie");
      }
      want.push_back(wanted);
    }
    ASSERT_EQ(mine.size(), want.size()) << "connection " << c;
    for (size_t i = 0; i < want.size(); i++)
      ASSERT_EQ(mine[i].rfind(want[i], 0), 0u) << "connection " << c << ", line " << i << ": " << mine[i];
  }
}

// Several requests on one TLS connection: each is answered, and the
// connection is the same throughout.
TEST_F(WebKeepAlive, SeveralRequestsOnOneTlsConnection) {
  const std::string out = dir_->file("curl-tls.out");
  std::vector<std::string> args = {"curl", "-s", "--http1.1", "--cacert", certs_->ca_pem, "-w", "[%{num_connects}]"};
  const std::string base = "https://localhost:" + std::to_string(https_);
  for (int i = 0; i < 6; i++) args.push_back(base + (i % 2 ? "/b.txt" : "/a.txt"));
  tlstest::Child curl(args, out, true);
  ASSERT_EQ(curl.Wait(60000), 0) << ReadWholeFile(out);
  std::string want;
  for (int i = 0; i < 6; i++) want += std::string(i % 2 ? kFileB : kFileA) + (i == 0 ? "[1]" : "[0]");
  EXPECT_EQ(ReadWholeFile(out), want);
}

// How many long pages have started: their "waiting" lines in the log.
int HeldPagesStarted(const std::string& log) {
  const std::string text = ReadWholeFile(log);
  int n = 0;
  for (size_t at = text.find("waiting"); at != std::string::npos; at = text.find("waiting", at + 1)) n++;
  return n;
}

// A server of the folder with the long page and a file, and threads HTTP
// threads; *web its web port.
void StartLongPageServer(const TempFolder& dir, int threads, int* web, procfix::ListeningProcess* server) {
  ASSERT_TRUE(procfix::MakeScriptFolder(
      dir, kDataDef,
      {{"qsl/pages.qsl", std::string(kPages) + procfix::kHoldOnRoutine}, {"web/a.txt", kFileA},
       {"web/held.htm", kHeldPage}}));
  *server = procfix::StartWebServer(dir, web, {"--http-threads=" + std::to_string(threads)});
  ASSERT_TRUE(server->listening) << server->failures;
}

// With three HTTP threads and two pages running long, the third thread
// serves the rest: a kept-alive connection waiting between requests and
// new connections are answered before either long page ends (the idle
// threads hand the waiting for connections on among themselves).
TEST(WebKeepAliveThreads, TwoLongPagesHoldNoOtherConnectionUp) {
  TempFolder dir;
  int web = 0;
  procfix::ListeningProcess server;
  ASSERT_NO_FATAL_FAILURE(StartLongPageServer(dir, 3, &web, &server));
  HttpConnection kept(web);
  ASSERT_EQ(kept.Get("/a.txt").body, kFileA);
  const std::string log = dir.file("hold.log");
  auto waiting = [&] { return HeldPagesStarted(log); };
  HttpConnection first(web), second(web);
  nettest::send_all(first.fd(), Get("/held.htm"));
  ASSERT_TRUE(server.process->WaitForText(log, "waiting", 30000));
  nettest::send_all(second.fd(), Get("/held.htm"));
  for (int i = 0; i < 3000 && waiting() < 2; i++) usleep(10000);
  ASSERT_EQ(waiting(), 2) << ReadWholeFile(dir.file("tarno.log"));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(kept.Get("/a.txt").body, kFileA) << i;
    EXPECT_EQ(HttpConnection(web).Get("/a.txt").body, kFileA) << i;
  }
  pollfd p[2] = {{first.fd(), POLLIN, 0}, {second.fd(), POLLIN, 0}};
  EXPECT_EQ(poll(p, 2, 0), 0);
  WriteFile(dir.file("go"), "");
  EXPECT_EQ(first.Ask("").body, "held");
  EXPECT_EQ(second.Ask("").body, "held");
  server.process->Stop(SIGTERM, 10000);
}

// Three kept-alive connections, waiting in the HTTP threads' own set, ask
// for long pages together while the other threads are idle: the idle
// threads pass the wake on among themselves, so each page starts at once
// on a thread of its own (none waits for another page's end).
TEST(WebKeepAliveThreads, LongPagesAskedTogetherAllStart) {
  TempFolder dir;
  int web = 0;
  procfix::ListeningProcess server;
  ASSERT_NO_FATAL_FAILURE(StartLongPageServer(dir, 4, &web, &server));
  std::vector<std::unique_ptr<HttpConnection>> conns;
  for (int i = 0; i < 3; i++) conns.push_back(std::make_unique<HttpConnection>(web));
  // Requests one at a time first: the idle threads settle on the bench
  // and at the set.
  for (int i = 0; i < 30; i++) ASSERT_EQ(conns[size_t(i % 3)]->Get("/a.txt").body, kFileA) << i;
  const std::string request = Get("/held.htm");
  for (const auto& c : conns) nettest::send_all(c->fd(), request);
  // (A page that waited for another's end would start only when that one
  // gives up, after 30 s.)
  const std::string log = dir.file("hold.log");
  for (int i = 0; i < 2000 && HeldPagesStarted(log) < 3; i++) usleep(10000);
  EXPECT_EQ(HeldPagesStarted(log), 3) << ReadWholeFile(dir.file("tarno.log"));
  WriteFile(dir.file("go"), "");
  for (const auto& c : conns) EXPECT_EQ(c->Ask("").body, "held");
  server.process->Stop(SIGTERM, 10000);
}

// The session log's lines reach the file a moment after the requests,
// many at a time: a clean stop right after the last reply still leaves
// every line of every request there, whole and in the order of the
// requests, on both HTTP threads' connections.
TEST(WebSessionLog, EveryLineIsInTheFileAfterACleanStop) {
  TempFolder dir;
  int web = 0;
  procfix::ListeningProcess server;
  ASSERT_NO_FATAL_FAILURE(StartLongPageServer(dir, 2, &web, &server));
  constexpr int kConnections = 3, kRequests = 150;
  std::vector<std::string> whos;
  {
    std::vector<std::unique_ptr<HttpConnection>> conns;
    for (int c = 0; c < kConnections; c++) {
      conns.push_back(std::make_unique<HttpConnection>(web));
      sockaddr_in own{};
      socklen_t len = sizeof own;
      getsockname(conns.back()->fd(), reinterpret_cast<sockaddr*>(&own), &len);
      whos.push_back(":" + std::to_string(ntohs(own.sin_port)) + "] ");
    }
    for (int i = 0; i < kRequests; i++)
      for (auto& conn : conns) ASSERT_EQ(conn->Get("/a.txt").body, kFileA) << i;
  }
  ASSERT_EQ(server.process->Stop(SIGTERM, 30000), 0);
  const std::string text = ReadWholeFile(dir.file("web_sessions.log"));
  ASSERT_TRUE(!text.empty() && text.compare(text.size() - 2, 2, "\r\n") == 0);
  for (const std::string& who : whos) {
    // Each request's start and end, one after the other.
    int starts = 0, ends = 0;
    for (size_t from = 0; from < text.size();) {
      const size_t end = text.find("\r\n", from);
      const std::string line = text.substr(from, end - from);
      from = end + 2;
      if (line.find(who) == std::string::npos) continue;
      ASSERT_EQ(line.find("SYSTEM"), line.rfind("SYSTEM")) << line;
      if (line.find("starting to treat http message") != std::string::npos) {
        ASSERT_EQ(starts, ends) << line;
        starts++;
      } else if (line.find("finished treating http message") != std::string::npos) {
        ASSERT_EQ(starts, ends + 1) << line;
        ends++;
      }
    }
    EXPECT_EQ(starts, kRequests) << who;
    EXPECT_EQ(ends, kRequests) << who;
  }
}

}  // namespace
