// TLS of the socket layer against real peers: request sockets against
// openssl s_server (trust, the verification failures, verification off),
// the blocking TLS stream (plain peer, silent peer, a 1 MiB write), and
// the server handshake of an accepted HTTPS slot (a peer stalling in its
// ClientHello, a good handshake meanwhile).
#include <gtest/gtest.h>

#include <algorithm>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mail/n4webreq.h"
#include "net/s4listen.h"
#include "net/s4reqsock.h"
#include "net/s4send.h"
#include "net/s4tls.h"
#include "records/m4blocks.h"
#include "relayfixture.h"
#include "testenv.h"
#include "tlsfixture.h"

using namespace nettest;
using namespace tlstest;

namespace {

const Certificates& certs() {
  static Certificates* made = new Certificates();
  return *made;
}

// The states a request socket passes, sampled until it settles in 5 or 7.
std::vector<int> watch_states(socket_ref ref, int ms) {
  std::vector<int> seen;
  int64_t end = now_ms() + ms;
  for (;;) {
    int state;
    {
      ServerLock lock;
      state = g_net.socketTable[ref].state;
    }
    if (seen.empty() || seen.back() != state) seen.push_back(state);
    if (state == 5 || state == 7 || now_ms() >= end) return seen;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// A request socket of the kind to 127.0.0.1 or localhost with a request
// attached (kinds 22 and 34) or a line queue (kind 29).
struct Request {
  Request(int kind, const char* host, int port, bool tls) {
    ref = NewRequestSocket(kind, host, port, tls);
    ServerLock lock;
    if (kind == s_line_queue) {
      g_net.socketTable[ref].kind_data[0] = reinterpret_cast<intptr_t>(&queue);
    } else {
      g_net.socketTable[ref].kind_data[0] = reinterpret_cast<intptr_t>(&request);
    }
    WakeSender();
  }
  ~Request() {
    ServerLock lock;
    if (g_net.socketTable[ref].use != s_unused) {
      g_net.socketTable[ref].kind_data[0] = 0;
      DoCloseSocket(ref);
    }
  }
  socket_ref ref;
  WebRequest request;
  MTMessageQueue queue;
};

class TlsLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    start_layer();
    SetTlsTrustFile(certs().ca_pem.c_str());
    ggp->sw.noTlsVerify = 0;
  }
  void TearDown() override {
    ggp->sw.noTlsVerify = 0;
    SetTlsTrustFile("");
  }
};

TEST_F(TlsLayer, TrustedPeerPassesEveryStateAndAnswers) {
  SServer server(certs().good);
  ASSERT_TRUE(server.ok());
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    Request r(s_line_queue, host, server.port(), true);
    ASSERT_GE(r.ref, 0);
    std::vector<int> seen = watch_states(r.ref, 10000);
    ASSERT_EQ(seen.back(), 5);
    // The states go forward only (the watch keeps no repeats). It samples
    // them, so on a busy machine a short-lived state may pass between two
    // looks.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    ASSERT_TRUE(SendData4("GET / HTTP/1.0\r\n\r\n", 18, r.ref));
    // The first line of the page reaches the slot's line queue.
    MTMQEntry* entry = r.queue.DequeueFor(10000);
    ASSERT_NE(entry, nullptr);
    std::string line(static_cast<const char*>(entry->data), size_t(m4blocksize(entry->data)));
    EXPECT_EQ(line.substr(0, 15), "HTTP/1.0 200 ok");
    m4free(entry->data);
    delete entry;
    while ((entry = r.queue.Dequeue(false))) {
      m4free(entry->data);
      delete entry;
    }
  }
}

TEST_F(TlsLayer, UntrustedPeersFailWithTheFlagAndTheReasonUntilChecksAreOff) {
  struct Case {
    const char* what;
    Pem pem;
    bool trust;
    const char* reason;
  };
  const Case cases[] = {
      {"no trust file", certs().good, false, "unable to get local issuer certificate"},
      {"wrong name", certs().wrong_name, true, "hostname mismatch"},
      {"expired", certs().expired, true, "certificate has expired"},
      {"self-signed", certs().self_signed, true, "self-signed certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SServer server(c.pem);
    ASSERT_TRUE(server.ok());
    SetTlsTrustFile(c.trust ? certs().ca_pem.c_str() : "");
    for (int kind : {int(s_http_client), int(s_binary)}) {
      LogCapture log;
      ggp->sw.noTlsVerify = 0;
      {
        Request r(kind, "localhost", server.port(), true);
        EXPECT_EQ(watch_states(r.ref, 10000).back(), 7);
        EXPECT_EQ(r.request.connectionFailed, 1);
      }
      std::string expected = "TLS verification failed for localhost:" + std::to_string(server.port()) + ": ";
      EXPECT_NE(log.text().find(expected + c.reason), std::string::npos) << log.text();

      ggp->sw.noTlsVerify = 1;
      Request open(kind, "localhost", server.port(), true);
      EXPECT_EQ(watch_states(open.ref, 10000).back(), 5);
      EXPECT_EQ(open.request.connectionFailed, 0);
    }
  }
}

TEST_F(TlsLayer, ConnectFailuresEndInSevenWithTheFlag) {
  // No other program can listen on a port held closed.
  const closed_port closed;
  struct Case {
    const char* what;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"refused", "127.0.0.1", closed.port()},
      {"unknown host", "no-such-host.invalid", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool tls : {false, true}) {
      Request r(s_http_client, c.host, c.port, tls);
      std::vector<int> seen = watch_states(r.ref, 15000);
      EXPECT_EQ(seen.back(), 7);
      EXPECT_EQ(r.request.connectionFailed, 1);
    }
  }
}

TEST_F(TlsLayer, PlainRequestReachesFiveAndATeardownWhileResolvingFreesTheSlot) {
  Listener listener(s_http);
  ASSERT_TRUE(listener.ok());
  {
    Request r(s_http_client, "127.0.0.1", listener.port(), false);
    std::vector<int> seen = watch_states(r.ref, 10000);
    EXPECT_EQ(seen.back(), 5);
    // Forward only; the sender may leave state 0 before the first look.
    EXPECT_LE(seen.front(), 1);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
  }
  // A slot torn down before its name resolved lets its request go at once
  // and is freed, never connecting afterwards. Look-ups are held, so the
  // slot stays resolving until the test has seen it and torn it down.
  HoldNameResolutions(true);
  auto request = std::make_unique<WebRequest>();
  socket_ref ref = NewRequestSocket(s_http_client, "localhost", listener.port(), false);
  {
    ServerLock lock;
    g_net.socketTable[ref].kind_data[0] = reinterpret_cast<intptr_t>(request.get());
    WakeSender();
  }
  int64_t end = now_ms() + 5000;
  int state = 0;
  for (;;) {
    {
      ServerLock lock;
      state = g_net.socketTable[ref].state;
      if (state == 1) CloseSocketNoMutexFn(ref, true, "test");
    }
    if (state >= 1 || now_ms() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  HoldNameResolutions(false);
  ASSERT_EQ(state, 1);
  auto client_slots = [] {
    ServerLock lock;
    int n = 0;
    for (socket_ref i = 0; i < g_net.count; i++) n += g_net.socketTable[i].use == s_http_client;
    return n;
  };
  end = now_ms() + 5000;
  while (client_slots() > 0 && now_ms() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(client_slots(), 0);
  request.reset();  // the owner lets go; nothing may touch it any more
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(client_slots(), 0);
}

TEST_F(TlsLayer, BlockingStreamRefusesAPlainPeerFailsASilentOneAndWritesFast) {
  // A plain server greeting in clear text: the handshake fails, so
  // nothing is handed out.
  int plain = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(plain, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  socklen_t len = sizeof in;
  getsockname(plain, reinterpret_cast<sockaddr*>(&in), &len);
  listen(plain, 1);
  std::thread greeter([plain] {
    int fd = accept(plain, nullptr, nullptr);
    send_all(fd, "+OK POP3 server ready\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(fd);
  });
  SSL* session = reinterpret_cast<SSL*>(1);
  int64_t start = now_ms();
  EXPECT_FALSE(OpenSSLConnection("127.0.0.1", ntohs(in.sin_port), &session));
  EXPECT_EQ(session, nullptr);
  EXPECT_LT(now_ms() - start, 5000);
  greeter.join();
  close(plain);

  TempFolder out;
  SServer silent(certs().good, "", out.file("s_server.out"));
  ASSERT_TRUE(silent.ok());
  // s_server sends only what its input gives it, and it is given nothing.
  ASSERT_TRUE(OpenSSLConnection("localhost", silent.port(), &session));
  std::string big(1 << 20, 'x');
  start = now_ms();
  EXPECT_EQ(WriteSSL(session, big.data(), int(big.size()), 10, -1), int(big.size()));
  EXPECT_LT(now_ms() - start, 5000);  // no pause between pieces
  char buffer[100];
  bool failed = false;
  start = now_ms();
  // The read fails at the stream's time-out instead of waiting for ever.
  EXPECT_LE(ReadSSL2(session, buffer, sizeof buffer, &failed), 0);
  EXPECT_TRUE(failed);
  EXPECT_LT(now_ms() - start, 11000);
  CloseSSLConnection(session);
}

// The process's CPU time in milliseconds.
int64_t cpu_ms() {
  rusage use;
  getrusage(RUSAGE_SELF, &use);
  return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000 + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000;
}

TEST_F(TlsLayer, AcceptedHandshakeStallsAreClosedWithoutSpinningWhileOthersAreServed) {
  ggp->cmd.webClientSSLCertFile.copyc(certs().good.cert.c_str());
  ggp->cmd.webClientSSLPrivKeyFile.copyc(certs().good.key.c_str());
  ResetSSLServerCTX();
  ASSERT_TRUE(CreateSSLServerCTX());
  int saved = g_net.settings.first_message_ms;
  g_net.settings.first_message_ms = 2000;
  Listener https(s_https);
  ASSERT_TRUE(https.ok());

  // Half a ClientHello: a record head announcing 512 bytes, then 10 of them.
  int stalled = connect_to(https.port());
  ASSERT_GE(stalled, 0);
  send_all(stalled, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03", 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int64_t cpu = cpu_ms();

  // A good handshake meanwhile.
  Child client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(https.port()), "-CAfile",
                certs().ca_pem, "-verify_return_error", "-servername", "localhost"},
               "/dev/null", true);
  EXPECT_EQ(client.Wait(10000), 0);

  EXPECT_TRUE(closed_within(stalled, 5000));
  close(stalled);
  // Waiting for the stalled peer cost next to no CPU (no polling loop).
  EXPECT_LT(cpu_ms() - cpu, 1000);
  g_net.settings.first_message_ms = saved;
  ResetSSLServerCTX();
  ggp->cmd.webClientSSLCertFile.copyc("");
  ggp->cmd.webClientSSLPrivKeyFile.copyc("");
}

TEST(TlsContexts, ServerPairMustLoadAndPasswordsAreCutAtACharacter) {
  LogCapture log;
  ResetSSLServerCTX();
  ggp->cmd.webClientSSLCertFile.copyc(certs().good.cert.c_str());
  ggp->cmd.webClientSSLPrivKeyFile.copyc("/nonexistent/key.pem");
  EXPECT_FALSE(CreateSSLServerCTX());
  EXPECT_NE(log.text().find("ssl failed to load private key: /nonexistent/key.pem"), std::string::npos);
  // A key of another certificate: refused at loading or at the check.
  ggp->cmd.webClientSSLPrivKeyFile.copyc(certs().wrong_name.key.c_str());
  EXPECT_FALSE(CreateSSLServerCTX());
  std::string text = log.text();
  EXPECT_TRUE(text.find("ssl private key is invalid") != std::string::npos ||
              text.find("ssl failed to load private key: " + certs().wrong_name.key) != std::string::npos)
      << text;
  ggp->cmd.webClientSSLPrivKeyFile.copyc(certs().good.key.c_str());
  EXPECT_TRUE(CreateSSLServerCTX());
  ResetSSLServerCTX();
  ggp->cmd.webClientSSLCertFile.copyc("");
  ggp->cmd.webClientSSLPrivKeyFile.copyc("");

  char buf[300];
  SetSSLClientPrivateKeyPassword("");
  EXPECT_EQ(SSLWebrequestCallbackPassword(buf, sizeof buf, 0, nullptr), 0);
  // Set after the client context exists: still used.
  std::string long_text = std::string(254, 'a') + "\xc3\xa9";  // é across byte 255
  SetSSLClientPrivateKeyPassword(long_text.c_str());
  EXPECT_EQ(SSLWebrequestCallbackPassword(buf, sizeof buf, 0, nullptr), 254);
  EXPECT_EQ(SSLWebrequestCallbackPassword(buf, 5, 0, nullptr), 4);
  SetSSLClientPrivateKeyPassword("");
}

}  // namespace

namespace {

// The first data event within ms, its bytes; empty when none came.
std::string next_data(int ms) {
  for (int64_t end = now_ms() + ms; now_ms() < end;) {
    m4msghdr* m = next_event(int(end - now_ms()));
    if (!m) break;
    std::string bytes;
    if (m->type == msg_data)
      bytes.assign(static_cast<const char*>(m->data), size_t(m4blocksize(static_cast<handle_dummy_struct*>(m->data))));
    treat(m);
    if (!bytes.empty()) return bytes;
  }
  return {};
}

bool slot_speaks_tls(socket_ref ref) {
  ServerLock lock;
  return g_net.socketTable[ref].use_tls && g_net.socketTable[ref].tls_ready;
}

}  // namespace

// A connection to a client port that speaks TLS carries the frames inside
// the session; the server is checked (trust anchors, or no check with the
// switch), and once a server spoke TLS its connections are never plain
// again in this run, even when it offers no TLS.
TEST_F(TlsLayer, TheClientLinkVerifiesTheServerAndNeverFallsBackOnceItSpokeTls) {
  ggp->cmd.webClientSSLCertFile.copyc(certs().good.cert.c_str());
  ggp->cmd.webClientSSLPrivKeyFile.copyc(certs().good.key.c_str());
  ResetSSLServerCTX();
  ResetClientLinkTls();
  Listener clients(s_client);
  ASSERT_TRUE(clients.ok());
  ASSERT_TRUE(StartClientPortTls(clients.port()));
  drain_events();
  hstring host;
  host.copyc("127.0.0.1");
  {
    LogCapture log;
    SetTlsTrustFile("");
    EXPECT_LT(OpenConnection(host, clients.port(), false, s_server, 5), 0);
    EXPECT_EQ(log.count("TLS verification failed for 127.0.0.1:" + std::to_string(clients.port())), 1) << log.text();
    EXPECT_EQ(log.count("offers no TLS"), 0) << log.text();
    ggp->sw.noTlsVerify = 1;
    const socket_ref unchecked = OpenConnection(host, clients.port(), false, s_server, 5);
    ASSERT_GE(unchecked, 0) << log.text();
    EXPECT_TRUE(slot_speaks_tls(unchecked));
    CloseSocketNowFn(unchecked, "test");
    ggp->sw.noTlsVerify = 0;
  }
  ResetClientLinkTls();
  ASSERT_TRUE(StartClientPortTls(clients.port()));
  SetTlsTrustFile(certs().ca_pem.c_str());
  const socket_ref ref = OpenConnection(host, clients.port(), false, s_server, 5);
  ASSERT_GE(ref, 0);
  EXPECT_TRUE(slot_speaks_tls(ref));
  const std::string frame = nettest::frame(6 + 5, "hello");
  drain_events();
  ASSERT_TRUE(SendData4(frame.data(), int64_t(frame.size()), ref));
  EXPECT_EQ(next_data(5000), frame);
  CloseSocketNowFn(ref, "test");

  // The same server without its certificate: the client refuses to go on
  // in the clear.
  ggp->cmd.webClientSSLCertFile.copyc("");
  ggp->cmd.webClientSSLPrivKeyFile.copyc("");
  ResetSSLServerCTX();
  {
    LogCapture log;
    EXPECT_FALSE(StartClientPortTls(clients.port()));
    EXPECT_LT(OpenConnection(host, clients.port(), false, s_server, 5), 0);
    EXPECT_EQ(log.count("spoke TLS before and now offers none"), 1) << log.text();
  }
  // Another process (fresh memory of servers) falls back and says so once.
  ResetClientLinkTls();
  {
    LogCapture log;
    for (int i = 0; i < 2; i++) {
      const socket_ref plain = OpenConnection(host, clients.port(), false, s_server, 5);
      ASSERT_GE(plain, 0) << log.text();
      EXPECT_FALSE(slot_speaks_tls(plain));
      drain_events();
      ASSERT_TRUE(SendData4(frame.data(), int64_t(frame.size()), plain));
      EXPECT_EQ(next_data(5000), frame);
      CloseSocketNowFn(plain, "test");
    }
    EXPECT_EQ(log.count("offers no TLS: its connection is not encrypted"), 1) << log.text();
  }
  drain_events();
}

namespace {

// A server that spoke TLS and then ends a hello unanswered: a link cut on
// its way (the relay ends the connection at the client's first bytes) is
// a failed connection, so the client tries a second one, which speaks
// TLS; a server that ends that one too is refused, never spoken to plain.
TEST_F(TlsLayer, AHelloCutOnItsWayIsTriedOnceMoreAndNeverGoesPlain) {
  ggp->cmd.webClientSSLCertFile.copyc(certs().good.cert.c_str());
  ggp->cmd.webClientSSLPrivKeyFile.copyc(certs().good.key.c_str());
  ResetSSLServerCTX();
  ResetClientLinkTls();
  // The server without its certificate again and the client's memory of
  // servers fresh, however the test ends: the tests after it in the same
  // program speak to their client ports plainly.
  struct Plain {
    ~Plain() {
      ggp->cmd.webClientSSLCertFile.copyc("");
      ggp->cmd.webClientSSLPrivKeyFile.copyc("");
      ResetSSLServerCTX();
      ResetClientLinkTls();
    }
  } plain;
  Listener clients(s_client);
  ASSERT_TRUE(clients.ok());
  ASSERT_TRUE(StartClientPortTls(clients.port()));
  Relay relay(clients.port());
  ASSERT_GT(relay.port(), 0);
  drain_events();
  hstring host;
  host.copyc("127.0.0.1");
  const socket_ref first = OpenConnection(host, relay.port(), false, s_backup, 5);
  ASSERT_GE(first, 0);
  EXPECT_TRUE(slot_speaks_tls(first));
  CloseSocketNowFn(first, "test");
  {
    LogCapture log;
    relay.EndAtFirstBytes(1);
    const socket_ref again = OpenConnection(host, relay.port(), false, s_backup, 5);
    ASSERT_GE(again, 0) << log.text();
    EXPECT_TRUE(slot_speaks_tls(again));
    EXPECT_EQ(log.count("offers none"), 0) << log.text();
    CloseSocketNowFn(again, "test");
  }
  {
    LogCapture log;
    relay.EndAtFirstBytes(2);
    EXPECT_LT(OpenConnection(host, relay.port(), false, s_backup, 5), 0);
    EXPECT_EQ(log.count("spoke TLS before and now offers none: connection refused"), 1) << log.text();
    EXPECT_EQ(log.count("its connection is not encrypted"), 0) << log.text();
  }
  drain_events();
}

// The three protocol switches of the server context: each adds its
// option; SSL 2's changes nothing (the library offers none).
TEST(TlsSwitches, EachProtocolSwitchAddsItsOption) {
  struct Case {
    const char* field;
    uint64_t option;
  };
  for (const Case& c : {Case{kTlsNoSSL3Field, SSL_OP_NO_SSLv3}, Case{kTlsNoTLS1Field, SSL_OP_NO_TLSv1},
                        Case{kTlsNoSSL2Field, 0}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(ServerTlsRefusedProtocols(), 0u);
    M4BlockSetInt(kInstallationBlocks, "ProgramStatusBlock", c.field, 1);
    EXPECT_EQ(ServerTlsRefusedProtocols(), c.option);
    M4BlockSetInt(kInstallationBlocks, "ProgramStatusBlock", c.field, 0);
  }
}

}  // namespace
