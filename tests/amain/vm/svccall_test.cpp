// Signed service calls over HTTPS between two tarno processes on
// 127.0.0.1 (a test CA, the key in the settings of both), signed bodies
// posted by curl (repeats, a call time far off and an old version are
// refused; calls that do not fit the routine run nothing), and the
// asynchronous form's callback in this process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <memory>
#include <thread>

#include "amain/net/tlsfixture.h"
#include "base/m4area.h"
#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "procfixture.h"
#include "compiler/q4callin.h"
#include "vm/q4hash.h"
#include "net/s4start.h"
#include "net/s4tls.h"
#include "records/m4blocks.h"
#include "runfiles.h"
#include "testenv.h"
#include "mail/n4svcqueue.h"
#include "values/m4sha.h"
#include "vm/m4svccall.h"
#include "vm/m4valapi.h"
#include "wire/c4writers.h"

namespace svccall_test {

using tlstest::Certificates;
using tlstest::Child;

constexpr const char kKey[] = "svctestkey0123456789";

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Source(const char* name) {
  return ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/svccall/" + name);
}

// A work folder whose data definition declares the key's block and
// registers "qsl/" with the given source; the key is stored by a first
// run of the program.
void PrepareFolder(const TempFolder& dir, const char* source) {
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  Put(dir.file("qslcust/datadef.qsl"),
      "BlockBegin(CloudSettingsBlock, -, \"cloudsettings\");\n"
      "RecordField(APIKey, 1, 40, \"\");\n"
      "EndBlock;\n"
      "SOURCEFILE(\"qsl\", 0);\n");
  for (const char* name : {"svckey.qsl", source}) {
    const std::string text = Source(name);
    ASSERT_FALSE(text.empty()) << name;
    Put(dir.file(std::string("qsl/") + name), text);
  }
  RunResult run = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "SvcStoreKey", "--qslparameters", "1", kKey});
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.status, 0) << ReadWholeFile(dir.file("tarno.log"));
}

// A signed call body as the caller builds it: the call time is now +
// skew seconds; args writes the count's arguments (flag word and typed
// value each).
std::string Signed(const char* routine, int16_t count, const std::function<void(m4area*)>& args, int skew = 0,
                   const char* key = kKey) {
  m4area* body = NewM4Area();
  unsigned char id[20];
  const uint32_t when = uint32_t(std::time(nullptr) + skew);
  id[0] = uint8_t(when >> 24);
  id[1] = uint8_t(when >> 16);
  id[2] = uint8_t(when >> 8);
  id[3] = uint8_t(when);
  static uint8_t counter = 0;
  for (int i = 4; i < 20; i++) id[i] = uint8_t(i * 7 + ++counter);
  ROSendBlock(body, id, 20);
  ROSendInt(body, count);
  hstring text;
  ROSendStrm(body, text.copyc(routine));
  args(body);
  hstring signature, k;
  HMACSHA1Area(k.copyc(key), body, signature);
  ROInsertStrm(body, signature);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  return std::string(bytes.data(), size_t(bytes.length()));
}

// Echo's arguments: a by value, then s and n by reference (flags given).
std::function<void(m4area*)> EchoArgs(int32_t a, const char* s, int16_t sFlag = 1) {
  return [=](m4area* b) {
    hstring text;
    ROSendInt(b, 0);
    ROSendInt(b, STYP_LONGINT);
    ROSendLong(b, a);
    ROSendInt(b, sFlag);
    ROSendInt(b, STYP_STR);
    ROSendStrm(b, text.copyc(s));
    ROSendInt(b, 1);
    ROSendInt(b, STYP_LONGINT);
    ROSendLong(b, 0);
  };
}

std::string SignedEcho(int32_t a, const char* s, int skew, const char* key = kKey) {
  return Signed("Echo", 3, EchoArgs(a, s), skew, key);
}

// The answer to a successful Echo(21, "hi"): status 0, "hi echoed", 42.
const std::string kEchoAnswer("\x00\x00\x00\x04\x00\x00\x00\x09hi echoed\x00\x00\x0C\x00\x00\x00\x2A", 24);
const std::string kRefused("\x00\x02", 2);
const std::string kNotRun("\x00\x03", 2);

// A tarno server with an HTTPS port, Echo and the key.
class ServiceServer : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(); }
  void StartServer() {
    ASSERT_NO_FATAL_FAILURE(PrepareFolder(server_, "svcserver.qsl"));
    https_ = 0;
    procfix::ListeningProcess run = procfix::StartHttpsServer(server_, &https_, certs_.good.cert, certs_.good.key,
                                                              {"--http-threads=2", "--disable-qobcheck"});
    process_ = std::move(run.process);
    ASSERT_TRUE(run.listening) << run.failures;
  }
  void TearDown() override {
    if (process_) process_->Stop(SIGTERM);
  }
  std::string Target() const { return "127.0.0.1:" + std::to_string(https_); }
  std::string Log() const { return ReadWholeFile(server_.file("tarno.log")); }

  // Posts the body with curl; the answer body (headers into *headers).
  std::string Post(const std::string& body, int version, std::string* headers = nullptr) {
    const std::string in = certs_.file("body.bin"), out = certs_.file("answer.bin"), head = certs_.file("head.txt");
    Put(in, body);
    std::remove(out.c_str());
    Child curl({"curl", "-s", "--http1.1", "--cacert", certs_.ca_pem, "-H", "Content-Type: application/binary", "-H",
                "x-svccall-version: " + std::to_string(version), "-H", "x-svccall-cookie: 00FF00FF00FF00FF",
                "--data-binary", "@" + in, "-D", head, "-o", out, "https://127.0.0.1:" + std::to_string(https_) + "/svccall"},
               "/dev/null", true);
    EXPECT_EQ(curl.Wait(15000), 0);
    if (headers) *headers = ReadWholeFile(head);
    return ReadWholeFile(out);
  }

  Certificates certs_;
  TempFolder server_;
  int https_ = 0;
  std::unique_ptr<TarnoProcess> process_;
};

TEST_F(ServiceServer, AnotherInstallationCallsEchoOverVerifiedHttps) {
  TempFolder caller;
  ASSERT_NO_FATAL_FAILURE(PrepareFolder(caller, "svccaller.qsl"));
  RunResult run = RunTarno(caller.path(), {"--workdir", caller.path(), "--tls-ca-file=" + certs_.ca_pem, "--autoqsl",
                                           "ServiceSelfTest", "--qslparameters", "2", "out.log", Target()});
  ASSERT_FALSE(run.timedOut);
  const std::string out = ReadWholeFile(caller.file("out.log"));
  const std::string all = out + "\n--- caller\n" + ReadWholeFile(caller.file("tarno.log")) + "\n--- server\n" + Log();
  EXPECT_NE(out.find("call 0 hello echoed 42"), std::string::npos) << all;
  // Signed with another key: refused, the variables as they were.
  EXPECT_NE(out.find("wrong key 2 hello 0"), std::string::npos) << all;
  EXPECT_NE(out.find("done"), std::string::npos) << all;
  EXPECT_NE(ReadWholeFile(server_.file("echo.log")).find("echo 21"), std::string::npos) << all;
  // One line per call: status, routine, host, (no polling extra), time,
  // the cookie sent and the one that came back (the log writer shows
  // tabs as "\t").
  const std::string calls = ReadWholeFile(caller.file("servicecalls.log"));
  EXPECT_NE(calls.find("0\\tECHO\\t127.0.0.1\\t\\t"), std::string::npos) << calls;
  EXPECT_NE(calls.find("2\\tECHO\\t127.0.0.1\\t\\t"), std::string::npos) << calls;

  // Without the test CA the server's certificate is not trusted: nothing
  // is sent and the call gives 1.
  TempFolder untrusting;
  ASSERT_NO_FATAL_FAILURE(PrepareFolder(untrusting, "svccaller.qsl"));
  run = RunTarno(untrusting.path(), {"--workdir", untrusting.path(), "--autoqsl", "ServiceSelfTest",
                                     "--qslparameters", "2", "out.log", Target()});
  ASSERT_FALSE(run.timedOut);
  EXPECT_NE(ReadWholeFile(untrusting.file("out.log")).find("call 1 hello 0"), std::string::npos)
      << ReadWholeFile(untrusting.file("tarno.log"));
  EXPECT_NE(ReadWholeFile(untrusting.file("tarno.log")).find("TLS verification failed for 127.0.0.1:"),
            std::string::npos);
}

TEST_F(ServiceServer, SignedBodiesFromCurlAreCheckedBeforeAnythingRuns) {
  const std::string body = SignedEcho(21, "hi", 0);
  std::string headers;
  EXPECT_EQ(Post(body, 4, &headers), kEchoAnswer) << Log();
  EXPECT_NE(headers.find("x-svccall-version: 3"), std::string::npos) << headers;
  EXPECT_NE(headers.find("x-svccall-cookie: 00FF00FF00FF00FF"), std::string::npos) << headers;
  struct Case {
    const char* what;
    std::string body;
    int version;
  } cases[] = {
      {"the same body again", body, 4},
      {"a call time 10 minutes ago", SignedEcho(21, "hi", -600), 4},
      {"a call time 10 minutes ahead", SignedEcho(21, "hi", 600), 4},
      {"version 3", SignedEcho(21, "hi", 0), 3},
      {"another key", SignedEcho(21, "hi", 0, "not-the-key-at-all!!"), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(Post(c.body, c.version), kRefused) << c.what;
  // Signed calls that do not fit: answered 3, nothing runs.
  struct Unfit {
    const char* what;
    std::string body;
  } unfit[] = {
      {"an unknown routine", Signed("NoSuchRoutine", 3, EchoArgs(21, "hi"))},
      {"a VAR argument passed by value", Signed("Echo", 3, EchoArgs(21, "hi", 0))},
      {"an argument of another type", Signed("Echo", 3, [](m4area* b) {
         hstring text;
         for (int i = 0; i < 3; i++) {
           ROSendInt(b, i == 0 ? 0 : 1);
           ROSendInt(b, STYP_STR);
           ROSendStrm(b, text.copyc("5"));
         }
       })},
      {"too few arguments", Signed("Echo", 2, [](m4area* b) { EchoArgs(21, "hi")(b); })},
      {"more than 100 arguments", Signed("Echo", 101, EchoArgs(21, "hi"))},
      {"a string longer than the body", Signed("Echo", 3, [](m4area* b) {
         ROSendInt(b, 0);
         ROSendInt(b, STYP_LONGINT);
         ROSendLong(b, 21);
         ROSendInt(b, 1);
         ROSendInt(b, STYP_STR);
         ROSendLong(b, 0x7FFFFFFF);
       })},
  };
  for (const Unfit& c : unfit) EXPECT_EQ(Post(c.body, 4), kNotRun) << c.what;
  EXPECT_NE(Log().find("32101 NoSuchRoutine -- 127.0.0.1"), std::string::npos) << Log();
  EXPECT_NE(Log().find("32102 Echo L1&L Wrong type of argument 2"), std::string::npos) << Log();
  // A fresh call still runs.
  EXPECT_EQ(Post(SignedEcho(21, "hi", 0), 4), kEchoAnswer) << Log();
  EXPECT_EQ(Count(ReadWholeFile(server_.file("echo.log")), "echo 21"), 2);
}

// The asynchronous form from this process: the call is performed by the
// worker and finished by the poll of the main thread, which runs
// Echo_Callback with the values as they came back, or Echo_Failed.
constexpr const char kAsyncUnit[] =
    "EXTERNAL PROCEDURE Echo(LONGINT, VAR STRING, VAR LONGINT);\n"
    "GLOBAL PROCEDURE SvcAsync(STRING target) BEGIN\n"
    "  STRING 40 s;\n"
    "  LONGINT n;\n"
    "  s = \"hi\";\n"
    "  n = 0;\n"
    "  CALLSERVICEASYNC(target).Echo(21, s, n);\n"
    "  LogTextToFile(\"svccb.log\", \"queued \" & s & \" \" & n);\n"
    "END;\n"
    "GLOBAL PROCEDURE Echo_Callback(LONGINT a, VAR STRING s, VAR LONGINT n) BEGIN\n"
    "  LogTextToFile(\"svccb.log\", \"callback \" & a & \" \" & s & \" \" & n);\n"
    "END;\n"
    "GLOBAL PROCEDURE Echo_Failed(LONGINT a, VAR STRING s, VAR LONGINT n) BEGIN\n"
    "  LogTextToFile(\"svccb.log\", \"failed \" & a & \" \" & s & \" \" & n);\n"
    "END;\n"
    // Cloud forms find their target through this hook: here the service
    // name is the port on 127.0.0.1, "nosuch" is not found.
    "GLOBAL FUNCTION BOOLEAN FindService(STRING service, STRING partner, BOOLEAN a, BOOLEAN b, VAR STRING host,\n"
    "    VAR LONGINT port, VAR LONGINT second, VAR STRING unused, VAR STRING message, BOOLEAN c, BOOLEAN d) BEGIN\n"
    "  FindService = false;\n"
    "  IF (service <> \"nosuch\") BEGIN\n"
    "    host = \"127.0.0.1\";\n"
    "    port = STRINGTOLONGINT(service);\n"
    "    FindService = true;\n"
    "  END ELSE BEGIN\n"
    "    message = \"unknown here\";\n"
    "  END;\n"
    "END;\n"
    "GLOBAL PROCEDURE SvcCloud(STRING service) BEGIN\n"
    "  STRING 40 s;\n"
    "  LONGINT n, r;\n"
    "  s = \"hi\";\n"
    "  n = 0;\n"
    "  r = CALLCLOUD(service).Echo(21, s, n);\n"
    "  LogTextToFile(\"svccb.log\", \"cloud \" & service & \" \" & r & \" \" & s & \" \" & n);\n"
    "END;\n";

class AsyncServiceCalls : public dbfixture::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    server_.StartServerForOthers();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    object_ = dir_.file("sa.qob");
    ASSERT_TRUE(LoadTestUnit(exec, dir_.file("sa.qsl"), object_, kAsyncUnit));
    if (!TcpRunning()) InitTCP(false);
    SetTlsTrustFile(server_.CaFile().c_str());
    hstring key;
    M4BlockSetText(kInstallationBlocks, "CloudSettingsBlock", "APIKey", key.copyc(kKey));
    std::remove("svccb.log");
  }
  void TearDown() override {
    std::remove("cloudcall.key");
    SetTlsTrustFile("");
    UnmapQob(object_.c_str());
    std::remove("svccb.log");
    server_.StopServerForOthers();
    DbTest::TearDown();
  }
  // Calls SvcAsync(target) and polls until the callback wrote its line.
  std::string Run(const std::string& target, const char* want) {
    hstring text;
    Push_hstr(text.copyc(target.c_str()), exec);
    EXPECT_TRUE(CallQsl("SvcAsync"));
    for (int i = 0; i < 1000 && ReadWholeFile("svccb.log").find(want) == std::string::npos; i++) {
      (void)PollServiceRequests();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadWholeFile("svccb.log");
  }
  // Runs SvcCloud(service); what it wrote.
  std::string Cloud(const std::string& service) {
    hstring text;
    Push_hstr(text.copyc(service.c_str()), exec);
    EXPECT_TRUE(CallQsl("SvcCloud"));
    return ReadWholeFile("svccb.log");
  }
  struct Server : ServiceServer {
    void TestBody() override {}
    void StartServerForOthers() { StartServer(); }
    void StopServerForOthers() { TearDown(); process_.reset(); }
    std::string CaFile() const { return certs_.ca_pem; }
    std::string Port() const { return std::to_string(https_); }
    std::string File(const char* name) const { return server_.file(name); }
    using ServiceServer::Target;
  } server_;
  glExecType* exec = nullptr;
  TempFolder dir_;
  std::string object_;
};

TEST_F(AsyncServiceCalls, TheCallbackGetsTheValuesAndAFailureRunsTheFailedTwin) {
  const int32_t stack = exec->stackSz;
  std::string lines = Run(server_.Target(), "callback");
  // The caller's variables stay as they were; the callback gets the
  // by-value argument as sent and the VAR values as they came back.
  EXPECT_NE(lines.find("queued hi 0"), std::string::npos) << lines;
  EXPECT_NE(lines.find("callback 21 hi echoed 42"), std::string::npos) << lines;
  EXPECT_EQ(exec->stackSz, stack);

  const int closed = nettest::free_port();
  lines = Run("127.0.0.1:" + std::to_string(closed), "failed");
  // Nothing came back: the VAR arguments are fresh values.
  EXPECT_NE(lines.find("failed 21  -1"), std::string::npos) << lines;
  EXPECT_EQ(exec->stackSz, stack);
  EXPECT_EQ(PendingServiceRequests(), 0);
}

TEST_F(AsyncServiceCalls, CloudFormsFindTheirTargetAndSignWithTheCloudKey) {
  LogCapture log;
  // No cloud key here: nothing is sent.
  EXPECT_NE(Cloud(server_.Port()).find("cloud " + server_.Port() + " 1 hi 0"), std::string::npos);
  EXPECT_EQ(log.count("no key is set (cloudcall.key)"), 1) << log.text();
  Put("cloudcall.key", std::string(kKey) + "\n");
  // The server has none either: it refuses.
  EXPECT_NE(Cloud(server_.Port()).find("cloud " + server_.Port() + " 2 hi 0"), std::string::npos);
  Put(server_.File("cloudcall.key"), std::string(kKey) + "\n");
  EXPECT_NE(Cloud(server_.Port()).find("cloud " + server_.Port() + " 0 hi echoed 42"), std::string::npos)
      << ReadWholeFile("svccb.log");
  EXPECT_NE(Cloud("nosuch").find("cloud nosuch 1 hi 0"), std::string::npos);
  EXPECT_EQ(log.count("*** Cloud Service nosuch not found, unknown here ***"), 1) << log.text();
  // Cloud calls write no servicecalls.log line.
  EXPECT_EQ(ReadWholeFile("servicecalls.log"), "");
}

}  // namespace svccall_test
