// The server binary's HTTPS listener: a verified handshake by openssl
// s_client, two answers over one connection to curl, and a port that stays
// closed (with the reason logged) when the private key cannot be loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "procfixture.h"
#include "testenv.h"
#include "tlsfixture.h"

using namespace nettest;
using namespace tlstest;

namespace {

TEST(HttpsBinary, VerifiedHandshakeAndTwoAnswersOverOneConnection) {
  Certificates certs;
  TempFolder dir;
  int https = 0;
  procfix::ListeningProcess run =
      procfix::StartHttpsServer(dir, &https, certs.good.cert, certs.good.key, {"--http-threads=2"});
  ASSERT_TRUE(run.listening) << run.failures;
  TarnoProcess& server = *run;

  Child client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(https), "-CAfile", certs.ca_pem,
                "-verify_return_error", "-servername", "localhost"},
               "/dev/null", true);
  EXPECT_EQ(client.Wait(10000), 0);

  std::string url = "https://localhost:" + std::to_string(https);
  std::string out = dir.file("curl.out");
  Child curl({"curl", "-s", "--http1.1", "--cacert", certs.ca_pem, "-o", "/dev/null", "-w",
              "%{http_code} %{num_connects}\\n", url + "/", "-o", "/dev/null", url + "/again"},
             out, true);
  EXPECT_EQ(curl.Wait(15000), 0);
  // The second request reuses the first connection (no new connect).
  EXPECT_EQ(ReadWholeFile(out), "404 1\n404 0\n");
  EXPECT_NE(server.Stop(SIGTERM, 20000), -2);
}

TEST(HttpsBinary, UnloadableKeyLeavesThePortClosed) {
  Certificates certs;
  TempFolder dir;
  // The HTTPS port is held closed: no other program's listener can answer
  // there. The client port opens first; one another program took before
  // the server bound it is given up for a fresh one.
  const closed_port closed;
  const int https = closed.port();
  int port = free_port();
  std::string missing = dir.file("missing.key");
  procfix::ListeningProcess run = procfix::StartListening(dir, &port, [&](int clients) {
    return std::vector<std::string>{"--workdir", dir.path(), "--server", "--port", std::to_string(clients),
                                    "--httpsport=" + std::to_string(https), "--webclientSSLCertFile=" + certs.good.cert,
                                    "--webclientSSLPrivKeyFile=" + missing};
  });
  ASSERT_TRUE(run.listening) << run.failures;
  TarnoProcess& server = *run;
  std::string log = dir.file("tarno.log");
  ASSERT_TRUE(server.WaitForText(log, "HTTPS listener on port " + std::to_string(https) + " stays closed", 20000))
      << ReadWholeFile(log);
  EXPECT_NE(ReadWholeFile(log).find("ssl failed to load private key: " + missing), std::string::npos);
  EXPECT_LT(connect_to(https), 0);
  EXPECT_NE(server.Stop(SIGTERM, 20000), -2);
}

// Who reaches the HTTPS port without TLS, or begins a handshake and goes
// silent, leaves a line in the log naming the port when the server closes
// the connection. Lines come at most once a second; the next one counts
// those held back, so that every such connection is told. A real client
// is answered meanwhile.
TEST(HttpsBinary, FailedAndStalledHandshakesAreLoggedAndCounted) {
  Certificates certs;
  TempFolder dir;
  int https = 0;
  procfix::ListeningProcess run =
      procfix::StartHttpsServer(dir, &https, certs.good.cert, certs.good.key, {"--first-message-timeout=2"});
  ASSERT_TRUE(run.listening) << run.failures;
  TarnoProcess& server = *run;
  const std::string log = dir.file("tarno.log");
  const std::string failed = "TLS handshake failed, connection closed: ";

  // Half a ClientHello, then silence: closed at the first message's time,
  // and said so.
  int stalled = connect_to(https);
  ASSERT_GE(stalled, 0);
  send_all(stalled, std::string("\x16\x03\x01\x00\xc8\x01\x00\x00", 8));
  EXPECT_TRUE(closed_within(stalled, 20000));
  close(stalled);
  ASSERT_TRUE(server.WaitForText(log, "(not finished in time) (HTTPS)", 20000)) << ReadWholeFile(log);

  // Plain requests, one after another, until the next line comes: it
  // counts all of them.
  auto lines = [&] {
    const std::string text = ReadWholeFile(log);
    std::vector<std::string> out;
    for (size_t at = text.find(failed); at != std::string::npos; at = text.find(failed, at + 1))
      out.push_back(text.substr(at, text.find('\n', at) - at));
    return out;
  };
  int sent = 0;
  const int64_t give_up = now_ms() + 60000;
  while (lines().size() < 2 && now_ms() < give_up) {
    int fd = connect_to(https);
    ASSERT_GE(fd, 0);
    send_all(fd, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(closed_within(fd, 20000));
    close(fd);
    sent++;
  }
  ASSERT_EQ(lines().size(), 2u) << ReadWholeFile(log);
  const std::string line = lines()[1];
  EXPECT_NE(line.find("(HTTPS)"), std::string::npos) << line;
  std::smatch held;
  const int counted = std::regex_search(line, held, std::regex(", ([0-9]+) more since the last such line"))
                          ? std::stoi(held[1]) + 1
                          : 1;
  EXPECT_EQ(counted, sent) << line;

  std::string out = dir.file("curl.out");
  Child curl({"curl", "-s", "--cacert", certs.ca_pem, "-o", "/dev/null", "-w", "%{http_code}",
              "https://localhost:" + std::to_string(https) + "/"},
             out, true);
  EXPECT_EQ(curl.Wait(15000), 0);
  EXPECT_EQ(ReadWholeFile(out), "404");
  EXPECT_NE(server.Stop(SIGTERM, 20000), -2);
}

}  // namespace

// The HTTPS listener speaks TLS 1.2 or later with forward-secret AEAD
// suites only: an older protocol, static RSA key exchange and CBC suites
// are refused at the handshake.
TEST(HttpsBinary, OnlyTls12OrLaterWithForwardSecretAeadSuites) {
  Certificates certs(true);
  TempFolder dir;
  int https = 0;
  procfix::ListeningProcess run = procfix::StartHttpsServer(dir, &https, certs.good.cert, certs.good.key);
  ASSERT_TRUE(run.listening) << run.failures;
  TarnoProcess& server = *run;
  struct Case {
    std::vector<std::string> options;
    bool accepted;
  };
  const Case cases[] = {
      {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
      {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, true},
      {{"-tls1_3"}, true},
      {{"-tls1_2", "-cipher", "AES128-SHA"}, false},
      {{"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false},
      {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false},
      {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(https),
                                  "-CAfile", certs.ca_pem, "-verify_return_error", "-servername", "localhost"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    Child client(argv, "/dev/null", true);
    EXPECT_EQ(client.Wait(10000) == 0, c.accepted) << c.options[0] << " " << c.options.back();
  }
  EXPECT_NE(server.Stop(SIGTERM, 20000), -2);
}
