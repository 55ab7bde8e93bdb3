// The network self-test through the tarno binary: --autoqsl runs
// NetSelfTest (qsl/selftest/net.qsl) against recording HTTP servers on
// 127.0.0.1 (plain, TLS with the test CA that the program is told to
// trust, TLS with a self-signed certificate) and openssl s_server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "amain/mail/httpfixture.h"
#include "testenv.h"
// After testenv.h, whose TempFolder it uses.
#include "amain/net/tlsfixture.h"

namespace {

int CountOf(const std::string& all, const std::string& what) {
  int n = 0;
  for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) n++;
  return n;
}

TEST(NetSelfTest, RequestsRepliesTlsAndCertificatesFromTheProgram) {
  tlstest::Certificates certs;
  httptest::HttpServer plain(httptest::EchoReply);
  httptest::HttpServer tls(httptest::EchoReply, &certs.good);
  httptest::HttpServer unknown(httptest::EchoReply, &certs.self_signed);
  tlstest::SServer sserver(certs.good);
  ASSERT_TRUE(sserver.ok());

  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << "SOURCEFILE(\"qsl\", 0);\n";
  const std::string source = ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/net.qsl");
  ASSERT_FALSE(source.empty());
  std::ofstream(dir.file("qsl/net.qsl"), std::ios::binary) << source;

  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--tls-ca-file=" + certs.ca_pem, "--autoqsl",
                                      "NetSelfTest", "--qslparameters", "5", std::to_string(plain.port()),
                                      std::to_string(tls.port()), std::to_string(unknown.port()),
                                      std::to_string(sserver.port()), "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(CountOf(log, "Net self-test passed"), 1) << log;
  EXPECT_EQ(CountOf(log, "has no body"), 0) << log;
  const std::string lines = ReadWholeFile(dir.file("out.log"));
  for (const char* what : {"http get", "http post", "https post", "https unknown ca refused", "async reply",
                           "certificate details"})
    EXPECT_EQ(CountOf(lines, std::string(what) + " ok"), 1) << what << "\n" << lines;
  EXPECT_EQ(CountOf(lines, "FAILED"), 0) << lines;
  EXPECT_TRUE(unknown.seen().empty());
  EXPECT_EQ(CountOf(log, "async reply: GET /async HTTP/1.1|name=value"), 1) << log;
}

}  // namespace
