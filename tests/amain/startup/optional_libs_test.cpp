// Libraries that only some roles need (service discovery, XML
// canonicalisation, TLS, cryptography) are loaded at their first use. Each is renamed
// away for one run of the real program (TARNO_LIB_<key> names a file that
// does not exist): the first use logs why the feature is not available,
// that one feature fails as it fails on its own errors, and the program
// still starts, serves and runs everything else.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "amain/mail/httpfixture.h"
#include "procfixture.h"
#include "testenv.h"
// After testenv.h, whose TempFolder it uses.
#include "amain/net/tlsfixture.h"

namespace {

// The variable is set for the runs in the scope only.
class RenamedAway {
 public:
  RenamedAway(const char* key, const std::string& missing) : variable_(std::string("TARNO_LIB_") + key) {
    setenv(variable_.c_str(), missing.c_str(), 1);
  }
  ~RenamedAway() { unsetenv(variable_.c_str()); }
  RenamedAway(const RenamedAway&) = delete;
  RenamedAway& operator=(const RenamedAway&) = delete;

 private:
  std::string variable_;
};

// The texts of the routine's log lines, one a line (the date and the
// "SYSTEM" mark before them dropped).
std::string RoutineLines(const std::string& path) {
  std::string all = ReadWholeFile(path), texts;
  const std::string mark = " SYSTEM ";
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
    size_t end = all.find_first_of("\r\n", at);
    texts += all.substr(at + mark.size(), end - at - mark.size()) + "\n";
  }
  return texts;
}

int CountOf(const std::string& all, const std::string& what) {
  int n = 0;
  for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) n++;
  return n;
}

bool Connects(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(uint16_t(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
  close(fd);
  return ok;
}

TEST(OptionalLibraries, WithoutDiscoveryTheServerStartsAndServes) {
  TempFolder dir;
  const std::string missing = dir.file("renamed-away/libdns_sd.so.1");
  RenamedAway away("DNSSD", missing);
  const std::string log = dir.file("tarno.log");
  // Another program may take the free port before the server binds it: a
  // server that could not bind it is started on a fresh one.
  int port = nettest::free_port();
  procfix::ListeningProcess started = procfix::StartListening(dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", dir.path(), "--server", "--port", std::to_string(p)};
  });
  ASSERT_TRUE(started.listening) << started.failures;
  TarnoProcess& server = *started;
  // The announcement is the first use.
  EXPECT_TRUE(server.WaitForText(log, "Service discovery (libdns_sd) is not available: cannot load " + missing, 10000))
      << ReadWholeFile(log);
  EXPECT_TRUE(Connects(port));
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(server.Stop(SIGTERM, 10000), 0) << ReadWholeFile(log);
}

// One routine uses both features and writes a line for each.
const char kRoutine[] = R"(
GLOBAL PROCEDURE LibUse(STRING tlsport, STRING logname) BEGIN
  AREA doc, canon, body, reply, headers;
  IF CanonicalizeXML(doc, canon, 0, "") BEGIN
    LogTextToFile(logname, "empty canonical");
  END;
  ADDTEXTTOAREA("<a><b   x='1'/></a>", doc);
  IF CanonicalizeXML(doc, canon, 0, "") BEGIN
    LogTextToFile(logname, "xml " & GETSTRINGFROMAREA(canon, 0, 100));
  END ELSE BEGIN
    LogTextToFile(logname, "xml failed");
  END;
  IF SendWebRequest3("localhost", STRINGTOLONGINT(tlsport), 0, true, "GET", "/tls", "", "", false, body, reply,
                     headers, 10) AND FINDSTRINGINAREA("GET /tls HTTP/1.1", reply) >= 0 BEGIN
    LogTextToFile(logname, "https ok");
  END ELSE BEGIN
    LogTextToFile(logname, "https failed");
  END;
  LogTextToFile(logname, "end");
END;
)";

TEST(OptionalLibraries, WithoutXmlOrTlsOnlyTheirCallsFail) {
  tlstest::Certificates certs;
  httptest::HttpServer tls(httptest::EchoReply, &certs.good);
  const std::string both = "xml <a><b x=\"1\"></b></a>\nhttps ok\nend\n";
  struct Case {
    const char* key;         // null: nothing renamed away
    const char* library;
    const char* logged;      // the line of the first use
    std::string lines;       // what the routine wrote
  } cases[] = {
      {nullptr, "", "", both},
      {"XML2", "libxml2.so.2", "Canonical XML (libxml2) is not available: cannot load ", "xml failed\nhttps ok\nend\n"},
      {"SSL", "libssl.so.3", "TLS (libssl) is not available: cannot load ",
       "xml <a><b x=\"1\"></b></a>\nhttps failed\nend\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "all present");
    TempFolder dir;
    ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
    std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << "SOURCEFILE(\"qsl\", 0);\n";
    std::ofstream(dir.file("qsl/libuse.qsl"), std::ios::binary) << kRoutine;
    const std::string missing = dir.file(std::string("renamed-away/") + c.library);
    std::unique_ptr<RenamedAway> away;
    if (c.key) away = std::make_unique<RenamedAway>(c.key, missing);

    RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--tls-ca-file=" + certs.ca_pem, "--autoqsl",
                                        "LibUse", "--qslparameters", "2", std::to_string(tls.port()), "out.log"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RoutineLines(dir.file("out.log")), c.lines);
    const std::string log = ReadWholeFile(dir.file("tarno.log"));
    EXPECT_NE(log.find("Database closed"), std::string::npos) << log;
    // Logged once, at the first use, and nothing else is missing.
    if (c.key) {
      EXPECT_EQ(CountOf(log, c.logged + missing), 1) << log;
    }
    EXPECT_EQ(CountOf(log, "is not available"), c.key ? 1 : 0) << log;
  }
}

// libcrypto is needed by every hash, signature and random token: a run
// that needs none starts, opens its database and ends as usual without it;
// the first call logs why it is missing and ends the program, since no
// caller can go on without the result.
TEST(OptionalLibraries, WithoutCryptoTheProgramRunsUntilItsFirstHash) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(dir.file("qsl/hash.qsl"), std::ios::binary)
      << "GLOBAL PROCEDURE HashUse(STRING logname) BEGIN\n"
         "  LogTextToFile(logname, \"before\");\n"
         "  LogTextToFile(logname, \"sha \" & SHA256StringToHex(\"abc\"));\n"
         "  LogTextToFile(logname, \"after\");\n"
         "END;\n";
  const std::vector<std::string> hashRun = {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl",
                                            "HashUse", "--qslparameters", "1", "out.log"};
  RunResult present = RunTarno(dir.path(), hashRun);
  ASSERT_EQ(present.status, 0) << present.err;
  std::string lines = RoutineLines(dir.file("out.log"));
  for (char& c : lines) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lines, "before\nsha ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\nafter\n");
  std::remove(dir.file("out.log").c_str());

  const std::string missing = dir.file("renamed-away/libcrypto.so.3");
  RenamedAway away("CRYPTO", missing);
  RunResult oneShot = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl",
                                            "NoSuchRoutine"});
  EXPECT_EQ(oneShot.status, 1) << oneShot.err;  // no such routine, as with the library
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(CountOf(log, "Database closed"), 2) << log;
  EXPECT_EQ(CountOf(log, "is not available"), 0) << log;

  RunResult absent = RunTarno(dir.path(), hashRun);
  EXPECT_EQ(absent.status, 1) << absent.err;
  EXPECT_EQ(RoutineLines(dir.file("out.log")), "before\n");
  log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(CountOf(log, "Cryptography (libcrypto) is not available: cannot load " + missing), 1) << log;
  EXPECT_EQ(CountOf(log, "The program cannot go on without libcrypto and ends"), 1) << log;
}

}  // namespace
