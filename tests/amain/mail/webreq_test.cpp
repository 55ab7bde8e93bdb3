// The HTTP client against a recording server on 127.0.0.1, plain and TLS:
// the exact request text, reply splitting (headers, chunked bodies, a 100
// block), raw and binary exchanges, verified TLS (an unknown CA refused),
// client credentials that stay with their own context, refused line breaks,
// the reply-size cap, ports out of range, connection reuse, and a download
// to a file.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testenv.h"
// After testenv.h, whose TempFolder it uses.
#include "amain/net/tlsfixture.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "httpfixture.h"
#include "mail/n4httpdl.h"
#include "mail/n4webreq.h"
#include "records/m4blocks.h"
#include "mail/n4webscript.h"
#include "vm/m4exechooks.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "startup/m4global.h"

using httptest::HttpServer;
using httptest::Reply;
using httptest::Seen;

namespace {

const tlstest::Certificates& webreq_certs() {
  static auto* made = new tlstest::Certificates();
  return *made;
}

std::string text_of(const m4area* area) {
  hstring out;
  M4AreaToHStr(area, out);
  return std::string(out.data() ? out.data() : "", size_t(out.length()));
}

class WebClient : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::start_layer();
    SetTlsTrustFile(webreq_certs().ca_pem.c_str());
    ggp->sw.noTlsVerify = 0;
    saved_open_ = ggp->localDBOpen;
    ggp->localDBOpen = 1;  // requests are refused with the database closed
    reply_ = NewM4Area();
    headers_ = NewM4Area();
    body_ = NewM4Area();
  }
  void TearDown() override {
    ggp->localDBOpen = saved_open_;
    FreeM4Area(reply_);
    FreeM4Area(headers_);
    FreeM4Area(body_);
  }
  WebCall Call(int port, const std::string& method = "GET", const std::string& path = "/p") {
    WebCall call;
    call.host = "127.0.0.1";
    call.port = port;
    call.method = method;
    call.path = path;
    call.body = body_;
    call.reply = reply_;
    call.headerArea = headers_;
    call.timeoutSeconds = 5;
    return call;
  }
  m4area* reply_ = nullptr;
  m4area* headers_ = nullptr;
  m4area* body_ = nullptr;
  uint8_t saved_open_ = 0;
};

TEST(WebRequestText, LinesFollowThePortTlsAndOptionalFieldRules) {
  struct Case {
    int port;
    bool tls;
    const char* type;
    const char* soap;
    const char* extra;
    const char* expect;
  } cases[] = {
      {80, false, "", "", "", "GET /a HTTP/1.1\r\nConnection: keep-alive\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
      {443, true, "", "", "", "GET /a HTTP/1.1\r\nConnection: keep-alive\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
      {443, false, "", "", "", "GET /a HTTP/1.1\r\nConnection: keep-alive\r\nHost: h:443\r\nContent-Length: 0\r\n\r\n"},
      {8080, false, "text/xml", "urn:x", "A: 1",
       "GET /a HTTP/1.1\r\nConnection: keep-alive\r\nHost: h:8080\r\nContent-Type: text/xml\r\n"
       "Content-Length: 0\r\nA: 1\r\nSOAPAction: \"urn:x\"\r\n\r\n"},
  };
  for (const Case& c : cases) {
    WebRequest r;
    r.method = "GET";
    r.path = "/a";
    r.host.assign(1, 'h');
    r.port = c.port;
    r.tls = c.tls;
    r.content_type = c.type;
    r.soap_action = c.soap;
    r.extraHeaders = c.extra;
    EXPECT_EQ(BuildHttpRequest(r), c.expect) << c.port;
  }
  // Raw mode: the body's own header block is not counted and no blank line
  // is added.
  WebRequest raw;
  raw.method = "POST";
  raw.path = "/";
  raw.host = "h";
  raw.port = 80;
  raw.raw = true;
  raw.body = NewM4Area();
  AddCstrToM4Area(raw.body, "X-A: 1\r\n\r\nhello");
  EXPECT_EQ(BuildHttpRequest(raw), "POST / HTTP/1.1\r\nConnection: keep-alive\r\nHost: h\r\nContent-Length: 5\r\n");
  FreeM4Area(raw.body);
  // "HTTPVersion" 1 in "WebRequestsBlock": the request line says HTTP/1.0.
  M4BlockSetInt(1, "WebRequestsBlock", "HTTPVersion", 1);
  WebRequest old;
  old.method = "GET";
  old.path = "/";
  old.host = "h";
  old.port = 80;
  EXPECT_EQ(BuildHttpRequest(old).substr(0, 15), "GET / HTTP/1.0\r");
  M4BlockSetInt(1, "WebRequestsBlock", "HTTPVersion", 0);
}

TEST_F(WebClient, PostWithBodyGetsTheReplyAndItsHeaders) {
  HttpServer server(httptest::EchoReply);
  AddCstrToM4Area(body_, "payload");
  WebCall call = Call(server.port(), "POST", "/echo?x=1");
  call.contentType = "text/plain";
  ASSERT_TRUE(SendWebRequest(call));
  EXPECT_EQ(text_of(reply_), "POST /echo?x=1 HTTP/1.1|payload");
  EXPECT_NE(text_of(headers_).find("X-Echo: yes"), std::string::npos);
  EXPECT_EQ(text_of(headers_).find("\r\n\r\n"), std::string::npos);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].head, "POST /echo?x=1 HTTP/1.1\r\nConnection: keep-alive\r\nHost: 127.0.0.1:" +
                              std::to_string(server.port()) +
                              "\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\n");
}

// The request's own record: the header text built at its set-up, the send
// progress counting header and body, no progress window off a desktop.
TEST_F(WebClient, TheRequestCountsTheBytesItSent) {
  HttpServer server(httptest::EchoReply);
  WebRequest* r = NewWebRequest();
  r->host = "127.0.0.1";
  r->port = server.port();
  r->method = "POST";
  r->path = "/echo";
  r->content_type = "text/plain";
  r->soap_action = "urn:x";
  r->timeoutSeconds = 5;
  r->body = NewM4Area();
  AddCstrToM4Area(r->body, "payload");
  ASSERT_TRUE(InitWebRequest(r));
  EXPECT_EQ(r->header_text, BuildHttpRequest(*r));
  EXPECT_NE(r->header_text.find("SOAPAction: \"urn:x\"\r\n"), std::string::npos);
  ASSERT_TRUE(DoWebRequest(r));
  EXPECT_EQ(r->bytes_total, int32_t(r->header_text.size() + 7));
  EXPECT_EQ(r->bytes_sent, r->bytes_total);
  EXPECT_FALSE(r->progress_shown);
  EXPECT_EQ(server.seen().at(0).body, "payload");
  FreeWebRequest(r);
}

// A call that asks for it leaves a copy of its reply for the idle hook,
// taken once; other calls leave none.
TEST_F(WebClient, TheReplyIsKeptForTheIdleHookOnlyWhenAsked) {
  HttpServer server([](const Seen&) { return Reply(200, "kept"); });
  std::string body, headers;
  while (TakeKeptWebReply(&body, &headers)) {
  }
  ASSERT_TRUE(SendWebRequest(Call(server.port())));
  EXPECT_FALSE(TakeKeptWebReply(&body, &headers));
  WebCall call = Call(server.port());
  call.keepForIdle = true;
  ASSERT_TRUE(SendWebRequest(call));
  ASSERT_TRUE(TakeKeptWebReply(&body, &headers));
  EXPECT_EQ(body, "kept");
  EXPECT_NE(headers.find("Content-Length: 4"), std::string::npos) << headers;
  EXPECT_FALSE(TakeKeptWebReply(&body, &headers));
}

// A cancel drops the deliveries of pending requests, but a localisation
// package is installed whatever happens: its download is not cancelled.
TEST(WebCancel, EveryRequestButLocalisationPackagesIsCancelled) {
  const kWebRequestType types[] = {kWebRequestHttp, kWebRequestFile, kWebRequestPackage, kWebRequestClientUpdate,
                                   kWebRequestBinary, kWebRequestLocalizationLoad, kWebRequestLocalization};
  std::vector<WebRequest*> requests;
  for (kWebRequestType type : types) {
    WebRequest* r = NewWebRequest();
    r->request_type = type;
    r->host = "127.0.0.1";
    r->port = 9;
    r->method = "GET";
    r->path.assign(1, '/');
    ASSERT_TRUE(InitWebRequest(r));
    requests.push_back(r);
  }
  EXPECT_TRUE(CancelAllWebRequests());
  for (WebRequest* r : requests) {
    const bool localisation =
        r->request_type == kWebRequestLocalization || r->request_type == kWebRequestLocalizationLoad;
    EXPECT_EQ(r->cancellable, !localisation) << r->request_type;
    EXPECT_EQ(r->cancelled, localisation ? 0 : 1) << r->request_type;
    FreeWebRequest(r);
  }
}

TEST_F(WebClient, ChunkedAndContinueRepliesAreDecoded) {
  struct Case {
    std::string answer;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n1\r\nz\r\n0\r\n\r\n", "z"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
  };
  for (const Case& c : cases) {
    HttpServer server([&](const Seen&) { return c.answer; });
    ASSERT_TRUE(SendWebRequest(Call(server.port()))) << c.answer;
    EXPECT_EQ(text_of(reply_), c.body) << c.answer;
  }
}

// A peer that announces more than it sends, or ends a chunked body early,
// and closes: the request fails instead of passing on a cut body.
TEST_F(WebClient, RepliesCutShortFail) {
  for (const std::string answer :
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n"}) {
    HttpServer server([&](const Seen&) { return answer; });
    EXPECT_FALSE(SendWebRequest(Call(server.port()))) << answer;
  }
}

TEST_F(WebClient, RawRequestSendsItsOwnHeadersAndGetsTheReplyUndecoded) {
  HttpServer server([](const Seen& s) { return Reply(200, "[" + s.body + "]"); });
  AddCstrToM4Area(body_, "X-Own: 1\r\n\r\nabc");
  WebCall call = Call(server.port(), "PUT", "/r");
  call.raw = true;
  ASSERT_TRUE(SendWebRequest(call));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].head.find("Content-Length: 3\r\nX-Own: 1\r\n\r\n"), std::string::npos) << seen[0].head;
  EXPECT_EQ(seen[0].body, "abc");
  EXPECT_EQ(text_of(reply_), "HTTP/1.1 200 X\r\nContent-Length: 5\r\n\r\n[abc]");
}

TEST_F(WebClient, KeptAliveConnectionServesTheNextRequest) {
  HttpServer server(httptest::EchoReply);
  ASSERT_TRUE(SendWebRequest(Call(server.port())));
  ASSERT_TRUE(SendWebRequest(Call(server.port())));
  EXPECT_EQ(server.seen().size(), 2u);
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(WebClient, VerifiedTlsAcceptsTheTestCaAndRefusesAnUnknownOne) {
  HttpServer good(httptest::EchoReply, &webreq_certs().good);
  WebCall call = Call(good.port());
  call.host = "localhost";
  call.tls = true;
  ASSERT_TRUE(SendWebRequest(call));
  EXPECT_EQ(text_of(reply_), "GET /p HTTP/1.1|");

  HttpServer unknown(httptest::EchoReply, &webreq_certs().self_signed);
  LogCapture log;
  WebCall bad = Call(unknown.port());
  bad.host = "localhost";
  bad.tls = true;
  EXPECT_FALSE(SendWebRequest(bad));
  EXPECT_TRUE(unknown.seen().empty());
  EXPECT_GE(log.count("TLS verification failed"), 1) << log.text();
}

// A certificate set by one context goes only with that context's next
// request: never with another thread's request, never twice.
TEST_F(WebClient, ClientCertificateStaysWithItsContext) {
  HttpServer server(httptest::EchoReply, &webreq_certs().good, webreq_certs().ca_pem);
  auto* mine = reinterpret_cast<glExecType*>(0x1000);
  auto* other = reinterpret_cast<glExecType*>(0x2000);
  SetClientCertificate(mine, webreq_certs().good.cert);
  SetClientPrivateKey(mine, webreq_certs().good.key);
  bool other_ok = false;
  std::thread thread([&] {
    InitThreadIfNeeded();
    WebCall call = Call(server.port());
    call.host = "localhost";
    call.tls = true;
    call.exec = other;
    call.reply = nullptr;
    call.headerArea = nullptr;
    other_ok = SendWebRequest(call);
  });
  thread.join();
  ASSERT_TRUE(other_ok);
  WebCall call = Call(server.port());
  call.host = "localhost";
  call.tls = true;
  call.exec = mine;
  ASSERT_TRUE(SendWebRequest(call));
  ASSERT_TRUE(SendWebRequest(call));  // the credentials were taken once
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].clientCert, "");
  EXPECT_EQ(seen[1].clientCert, "/CN=localhost");
  // The second request of the context went out without a certificate,
  // and not on the connection that showed one.
  EXPECT_EQ(seen[2].clientCert, "");
  EXPECT_NE(seen[2].connection, seen[1].connection);
  DropClientCredentials(mine);
}

TEST_F(WebClient, EncryptedClientKeyOpensWithItsContextsPassword) {
  const std::string key = webreq_certs().file("enc.key");
  ASSERT_EQ(std::system(("openssl pkey -in " + webreq_certs().good.key + " -aes256 -passout pass:s3cret -out " + key).c_str()), 0);
  HttpServer server(httptest::EchoReply, &webreq_certs().good, webreq_certs().ca_pem);
  auto* exec = reinterpret_cast<glExecType*>(0x3000);
  SetClientCertificate(exec, webreq_certs().good.cert);
  SetClientPrivateKey(exec, key);
  SetClientKeyPassword(exec, "s3cret");
  WebCall call = Call(server.port());
  call.host = "localhost";
  call.tls = true;
  call.exec = exec;
  ASSERT_TRUE(SendWebRequest(call));
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].clientCert, "/CN=localhost");
}

TEST_F(WebClient, LineBreaksAreRefusedAndNeverSent) {
  HttpServer server(httptest::EchoReply);
  LogCapture log;
  ASSERT_TRUE(SetThreadRequestHeaders("X-Good: 1"));
  EXPECT_FALSE(SetThreadRequestHeaders("X-A: 1\r\n\r\nGET /smuggled HTTP/1.1"));
  EXPECT_FALSE(SetThreadRequestHeaders(std::string("X-A: 1\0", 7)));
  auto* exec = reinterpret_cast<glExecType*>(0x4000);
  SetClientCertificate(exec, "/tmp/a.pem\r\nX: 1");  // refused, nothing stored
  for (auto field : {&WebCall::host, &WebCall::method, &WebCall::path, &WebCall::contentType, &WebCall::soapAction}) {
    WebCall call = Call(server.port());
    call.*field += "\r\nX-Injected: 1";
    EXPECT_FALSE(SendWebRequest(call));
  }
  // The refused headers left the earlier ones, which the next request
  // takes.
  ASSERT_TRUE(SendWebRequest(Call(server.port())));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].head.find("X-Good: 1\r\n"), std::string::npos);
  EXPECT_EQ(seen[0].head.find("Injected"), std::string::npos);
  EXPECT_EQ(seen[0].head.find("smuggled"), std::string::npos);
  WebRequest probe;
  TakeClientCredentials(exec, &probe);
  EXPECT_EQ(probe.tls_certificate, "");
}

TEST_F(WebClient, AnEndedContextLeavesNoCredentialsToItsAddress) {
  auto* exec = reinterpret_cast<glExecType*>(0x4100);
  SetClientCertificate(exec, webreq_certs().good.cert);
  RunExecEndHooks(exec);  // the context's stacks are disposed
  WebRequest probe;
  TakeClientCredentials(exec, &probe);
  EXPECT_EQ(probe.tls_certificate, "");
}

TEST_F(WebClient, PortsOutsideTheRangeSendNothing) {
  HttpServer server(httptest::EchoReply);
  for (int port : {0, -1, 65536, server.port() + 65536}) {
    WebCall call = Call(port);
    EXPECT_FALSE(SendWebRequest(call)) << port;
  }
  // No request reached the listener (a program probing loopback ports may
  // still open a bare connection to it).
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(WebClient, ReplyOverTheMessageSizeLimitFails) {
  const int64_t saved = g_net.settings.max_message;
  g_net.settings.max_message = 64 * 1024;
  HttpServer server([](const Seen&) { return Reply(200, std::string(1024 * 1024, 'x')); });
  LogCapture log;
  EXPECT_FALSE(SendWebRequest(Call(server.port())));
  EXPECT_EQ(M4AreaGetSize(reply_), 0u);
  EXPECT_GE(log.count("over its size limit"), 1) << log.text();
  g_net.settings.max_message = saved;
}

TEST_F(WebClient, SilentServerTimesOut) {
  // The server answers late: after the client has given up (or at the
  // latest after 2.5 seconds), so that the test does not wait out the
  // rest of the delay once the time-out has been seen.
  std::atomic<bool> givenUp{false};
  HttpServer server([&givenUp](const Seen&) {
    for (int i = 0; i < 250 && !givenUp; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Reply(200, "late");
  });
  WebCall call = Call(server.port());
  call.timeoutSeconds = 1;
  EXPECT_FALSE(SendWebRequest(call));
  givenUp = true;
}

TEST_F(WebClient, BinaryExchangeWaitsForTheExpectedSize) {
  // A peer that answers a binary exchange with fixed bytes and closes.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
  socklen_t len = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
  listen(fd, 1);
  std::thread peer([fd] {
    int c = accept(fd, nullptr, nullptr);
    char buf[16];
    (void)recv(c, buf, 4, MSG_WAITALL);
    nettest::send_all(c, std::string("\x01\x02\x00\x04", 4));
    close(c);
  });
  AddToM4Area(body_, "ping", 4);
  WebCall call = Call(ntohs(in.sin_port));
  call.binary = true;
  ASSERT_TRUE(SendWebRequest(call));
  peer.join();
  close(fd);
  EXPECT_EQ(text_of(reply_), std::string("\x01\x02\x00\x04", 4));
}

TEST(WebStopList, AllowListNamesWithAndWithoutExtensionAndTheUpdateCheck) {
  const uint8_t saved = ggp->sw.stopInternetServices;
  ggp->sw.stopInternetServices = 1;
  ggp->sw.stoppedServices.copyc("ZMSA.qsl,ZMSB");
  EXPECT_EQ(StopInternetServices("/ZMSA.qsl"), 0);
  EXPECT_EQ(StopInternetServices("/x/ZMSB.qsl"), 0);
  EXPECT_EQ(StopInternetServices("ZMSBother"), 0);
  EXPECT_NE(StopInternetServices("/ZMSC.qsl"), 0);
  EXPECT_EQ(StopInternetServices("/ZMSFindNewerVersion.qsl"), 0);
  ggp->sw.stoppedServices.copyc("");
  EXPECT_NE(StopInternetServices("/ZMSA.qsl"), 0);
  ggp->sw.stopInternetServices = saved;
}

// A script's requests in the program (an --autoqsl run): a 200 succeeds;
// a 404, a 500 and a redirect are failed requests, the reply and its status
// line in the script's areas all the same; the redirect is not followed.
TEST(WebClientScript, ARequestTheServerRefusesOrRedirectsFailsWithItsReplyKept) {
  HttpServer server([](const Seen& seen) {
    const std::string path = seen.head.substr(4, seen.head.find(' ', 4) - 4);
    if (path == "/ok") return Reply(200, "fine");
    if (path == "/missing") return Reply(404, "not here");
    if (path == "/broken") return Reply(500, "oops");
    return Reply(301, "moved", "Location: /ok\r\n");
  });
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary)
      << "RecordBegin(\"ItemVc\", \"-\", \"itemvc\");\nRecordField(\"Code\", 1, 20, \"\");\n"
         "MainKeyBegin(\"Code\", 0);\nKeySegment(\"Code\");\nEndRecord;\nSOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(dir.file("qsl/ask.qsl"), std::ios::binary) << R"(
GLOBAL PROCEDURE AskOne(STRING port, STRING path) BEGIN
  AREA body, reply, head;
  STRING 20 said;
  said = "failed";
  IF SendWebRequest3("127.0.0.1", StringToLongInt(port), 0, false, "GET", path, "", "", false, body, reply, head, 5) BEGIN
    said = "ok";
  END;
  LogTextToFile("web.log", path & " " & said & " [" & GETSTRINGFROMAREA(reply, 0, GETAREALENGTH(reply)) & "] ["
                & GETSTRINGFROMAREA(head, 0, 12) & "]");
END;
GLOBAL PROCEDURE Ask(STRING port) BEGIN
  AskOne(port, "/ok");
  AskOne(port, "/missing");
  AskOne(port, "/broken");
  AskOne(port, "/moved");
END;
)";
  const RunResult run = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "Ask", "--qslparameters", "1",
                                              std::to_string(server.port())});
  ASSERT_FALSE(run.timedOut);
  const std::string out = ReadWholeFile(dir.file("web.log"));
  for (const char* line : {"/ok ok [fine] [HTTP/1.1 200]", "/missing failed [not here] [HTTP/1.1 404]",
                           "/broken failed [oops] [HTTP/1.1 500]", "/moved failed [moved] [HTTP/1.1 301]"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out << ReadWholeFile(dir.file("tarno.log"));
  // Not followed: the server saw one request for each path.
  EXPECT_EQ(server.seen().size(), 4u);
}

}  // namespace
