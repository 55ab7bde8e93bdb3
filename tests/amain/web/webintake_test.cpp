// Request bodies and request framing at the tarno binary's web port, over
// loopback with raw sockets, curl and Python's http.client: framing that a
// proxy and this server could read apart is refused with 400 and the
// connection ends; a body larger than the limit is refused at once unless
// a logged-in session posts it to a script page, which gets it whole while
// the server's memory stays low; bodies held in memory have a ceiling;
// chunked bodies reach scripts decoded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "amain/net/tlsfixture.h"
#include "testenv.h"

using namespace nettest;

namespace {


const std::string kDataDef =
    std::string(procfix::kWebUsersDataDef) + procfix::kWebModuleDataDef + procfix::kScriptsDataDef;

constexpr char kPassword[] = "Body-Pass-U1";

constexpr char kMake[] = R"(GLOBAL UPDATING PROCEDURE MakeBodyUsers(STRING pw) BEGIN
  RECORD UserVc usr;
  RECORD ModuleBlock mb;
  RECORDNEW(usr);
  usr.Code = "U1";
  usr.NewPassWord = CALCPASSWORD("U1", pw, 0);
  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("make.log", "U1 not stored"); END;
  BLOCKLOAD(mb);
  mb.AllowBasicHttpAuth = 1;
  BLOCKSTORE(mb);
  LogTextToFile("make.log", "made");
END;
)";

constexpr char kPages[] = R"(GLOBAL WEBPUBLIC PROCEDURE WebEcho() BEGIN
  AREA a;
  WebGetRawPostData(a);
  WebOutArea2(a);
END;
GLOBAL WEBPUBLIC PROCEDURE WebUploaded() BEGIN
  WebOutString("received " & WebGetHeader("Content-Length") & " for " & WEBLOGINSTATUS);
END;
)";

const std::string kBasic = "Basic " + procfix::Base64(std::string("U1:") + kPassword);

// Everything the server sends until it closes (or 10 s of silence).
std::string ReadToClose(int fd) {
  std::string got;
  char chunk[65536];
  for (;;) {
    // Every use expects the server to answer and close: the bound is only
    // reached by a hang, not by a slow (loaded or sanitized) server.
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 90000) <= 0) break;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, size_t(n));
  }
  return got;
}

// The status code of a reply ("" for none).
std::string Code(const std::string& reply) { return reply.size() >= 12 ? reply.substr(9, 3) : std::string(); }

// The body of a reply read to the connection's end (length or chunks).
std::string BodyOf(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return std::string();
  const std::string head = reply.substr(0, end);
  std::string body = reply.substr(end + 4);
  if (head.find("Transfer-Encoding: chunked") == std::string::npos) return body;
  std::string plain;
  for (;;) {
    const size_t line = body.find("\r\n");
    if (line == std::string::npos) break;
    const size_t n = std::stoul(body.substr(0, line), nullptr, 16);
    if (n == 0) break;
    plain += body.substr(line + 2, n);
    body.erase(0, line + 2 + n + 2);
  }
  return plain;
}

// Resident memory of a process in kB ("VmRSS" or "VmHWM").
long MemoryKb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A file of that many bytes (no blocks on disk) for the clients to send.
std::string SparseFile(const TempFolder& dir, const char* name, off_t size) {
  const std::string path = dir.file(name);
  std::ofstream(path).close();
  if (truncate(path.c_str(), size) != 0) return std::string();
  return path;
}

class WebBodies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempFolder();
    ASSERT_TRUE(procfix::MakeScriptFolder(
        *dir_, kDataDef, {{"qsl/make.qsl", kMake}, {"qsl/pages.qsl", kPages}, {"web/logo.txt", "logo\n"}}));
    RunResult made = procfix::RunRoutine(dir_->path(), "MakeBodyUsers", {kPassword});
    ASSERT_FALSE(made.timedOut);
    ASSERT_NE(ReadWholeFile(dir_->file("make.log")).find("made"), std::string::npos)
        << ReadWholeFile(dir_->file("make.log")) << ReadWholeFile(dir_->file("tarno.log"));
    procfix::ListeningProcess server = procfix::StartWebServer(*dir_, &web_, {"--http-threads=2"});
    server_ = server.process.release();
    ASSERT_TRUE(server.listening) << server.failures;
  }
  static void TearDownTestSuite() {
    if (server_) server_->Stop(SIGTERM, 10000);
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  static std::string Log() { return ReadWholeFile(dir_->file("tarno.log")); }
  // One request on a connection of its own, read until the server closes
  // it (every request here says "Connection: close" or is refused).
  static std::string Ask(const std::string& request) {
    const int fd = connect_to(web_);
    send_all(fd, request);
    std::string got = ReadToClose(fd);
    close(fd);
    return got;
  }
  // A curl run against the web port: its status code, with the body in
  // *body when given. The resident memory of the server is sampled while
  // curl runs: the most it grew by, in kB, goes to *grewKb.
  static int Curl(const std::vector<std::string>& args, std::string* body, long* grewKb) {
    const std::string out = dir_->file("curl.out");
    const std::string code = dir_->file("curl.code");
    std::vector<std::string> argv = {"curl", "-s", "-o", out, "-w", "%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    const long before = MemoryKb(server_->Pid(), "VmRSS:");
    long most = before;
    tlstest::Child curl(argv, code);
    int status = -2;
    for (int i = 0; i < 6000 && status == -2; i++) {
      status = curl.Wait(10);
      most = std::max(most, MemoryKb(server_->Pid(), "VmRSS:"));
    }
    if (grewKb) *grewKb = most - before;
    if (body) *body = ReadWholeFile(out);
    return status == 0 ? std::atoi(ReadWholeFile(code).c_str()) : -1;
  }
  static TempFolder* dir_;
  static TarnoProcess* server_;
  static int web_;
};

TempFolder* WebBodies::dir_ = nullptr;
TarnoProcess* WebBodies::server_ = nullptr;
int WebBodies::web_ = 0;

// Heads that a proxy in front and this server could frame differently:
// each is answered once, and the connection ends, so the request smuggled
// behind it is never answered.
TEST_F(WebBodies, AmbiguousFramingIsRefusedAndEndsTheConnection) {
  const std::string smuggled = "GET /logo.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;  // up to and with the empty line
    std::string body;
    const char* code;
  } cases[] = {
      {"length and chunked", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       "0\r\n\r\n", "400"},
      {"chunked and length", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
       "0\r\n\r\n", "400"},
      {"two lengths", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 0\r\n\r\n", "", "400"},
      {"length list", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nContent-Length: 0, 5\r\n\r\n", "", "400"},
      {"signed length", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\n", "", "400"},
      {"hex length", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nContent-Length: 0x5\r\n\r\n", "", "400"},
      {"length past 63 bits", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n", "",
       "400"},
      // A sound length, far past what an anonymous caller may send (not
      // read as 0 by a 32-bit wrap).
      {"4 GiB length", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nContent-Length: 4294967296\r\n\r\n", "", "413"},
      {"blank before colon", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n\r\n", "0\r\n\r\n",
       "400"},
      {"folded line", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n 5\r\n\r\n", "", "400"},
      {"other coding", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "0\r\n\r\n",
       "501"},
      {"chunked in 1.0", "POST /WebEcho.qsl HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n",
       "400"},
      {"bad chunk size", "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "zz\r\nab\r\n0\r\n\r\n",
       "400"},
  };
  for (const Case& k : cases) {
    const std::string got = Ask(k.head + k.body + smuggled);
    EXPECT_EQ(Code(got), k.code) << k.name << "\n" << got;
    EXPECT_EQ(got.find("HTTP/1.", 1), std::string::npos) << k.name << ": a second answer\n" << got;
  }
}

// A browser that speaks TLS to the plain port, or bytes that are no
// request, are answered at once with 400 and the log says why: the server
// waited for the head's time-out with the connection open.
TEST_F(WebBodies, BytesThatAreNoRequestAreRefusedAtOnce) {
  const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  for (const std::string& first : {hello, std::string("\x00GET / HTTP/1.1", 15), std::string("\xffGET")}) {
    const std::string got = Ask(first);
    EXPECT_EQ(Code(got), "400") << got;
  }
  EXPECT_NE(ReadWholeFile(dir_->file("tarno.log")).find("refused with 400 (a TLS handshake on a plain HTTP port)"),
            std::string::npos);
}

// A chunked body reaches the script decoded: extensions and trailers go,
// the chunks are joined.
TEST_F(WebBodies, ChunkedBodiesReachScriptsDecoded) {
  const std::string got = Ask(
      "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n"
      "Transfer-Encoding: chunked\r\n\r\n5;name=v\r\nhello\r\n7\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n");
  EXPECT_EQ(Code(got), "200") << got;
  EXPECT_EQ(BodyOf(got), "hello, world") << got;
  // The same through Python's client, which sends an iterable in chunks.
  const std::string script =
      "import http.client,sys\n"
      "c=http.client.HTTPConnection('127.0.0.1'," + std::to_string(web_) + ")\n"
      "c.request('POST','/WebEcho.qsl',body=iter([b'abc',b'x'*70000,b'end']),"
      "headers={'Content-Type':'application/octet-stream'},encode_chunked=True)\n"
      "r=c.getresponse();b=r.read()\n"
      "print(r.status,len(b),b[:3].decode(),b[-3:].decode())\n";
  WriteFile(dir_->file("chunked.py"), script);
  EXPECT_EQ(CommandOutput("python3 " + dir_->file("chunked.py")), "200 70006 abc end\n");
}

// A body over the limit from a caller without a login is refused before
// it is read: the server's memory does not grow with it, whatever the
// client (curl waits for "100 Continue", Python sends the whole body
// first and then reads the answer).
TEST_F(WebBodies, AnAnonymousLargeBodyIsRefusedAtOnce) {
  TempFolder files;
  const std::string big = SparseFile(files, "big.bin", 100 * 1024 * 1024);
  ASSERT_FALSE(big.empty());
  const long peakBefore = MemoryKb(server_->Pid(), "VmHWM:");
  long grew = 0;
  for (const char* path : {"/logo.txt", "/WebEcho.qsl"}) {
    std::string body;
    EXPECT_EQ(Curl({"--data-binary", "@" + big, "http://127.0.0.1:" + std::to_string(web_) + path}, &body, &grew), 413)
        << path;
    EXPECT_LT(grew, 50 * 1024) << path;
  }
  // Chunked: refused once the limit is passed.
  EXPECT_EQ(Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + big,
                  "http://127.0.0.1:" + std::to_string(web_) + "/WebEcho.qsl"},
                 nullptr, &grew),
            413);
  EXPECT_LT(grew, 50 * 1024);
  const std::string script =
      "import http.client\n"
      "c=http.client.HTTPConnection('127.0.0.1'," + std::to_string(web_) + ")\n"
      "c.request('POST','/logo.txt',body=open('" + big + "','rb'))\n"
      "print(c.getresponse().status)\n";
  WriteFile(files.file("post.py"), script);
  EXPECT_EQ(CommandOutput("python3 " + files.file("post.py")), "413\n");
  const long peakAfter = MemoryKb(server_->Pid(), "VmHWM:");
  EXPECT_LT(peakAfter - peakBefore, 50 * 1024);
  if (!kSanitized) { EXPECT_LT(MemoryKb(server_->Pid(), "VmRSS:"), 100 * 1024); }
  // A path that takes no body refuses a large one from a login as well.
  EXPECT_EQ(Curl({"-H", "Authorization: " + kBasic, "--data-binary", "@" + big,
                  "http://127.0.0.1:" + std::to_string(web_) + "/logo.txt"},
                 nullptr, nullptr),
            413);
  // The server serves on.
  EXPECT_EQ(Code(Ask("GET /logo.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")), "200");
}

// A logged-in session's large body goes to a file as it arrives: a script
// page gets it whole, and 100 MB pass without the server's memory growing
// by them.
TEST_F(WebBodies, ALoggedInLargeBodyStreamsToTheScript) {
  const std::string url = "http://127.0.0.1:" + std::to_string(web_);
  // The login that the Authorization value is then known by.
  EXPECT_EQ(Curl({"-H", "Authorization: " + kBasic, url + "/WebUploaded.qsl"}, nullptr, nullptr), 200) << Log();
  std::string pattern;
  for (int i = 0; pattern.size() < 3 * 1024 * 1024; i++) pattern += "line " + std::to_string(i) + "\n";
  TempFolder files;
  WriteFile(files.file("pattern.txt"), pattern);
  std::string body;
  EXPECT_EQ(Curl({"-H", "Authorization: " + kBasic, "-H", "Content-Type: application/octet-stream",
                  "--data-binary", "@" + files.file("pattern.txt"), url + "/WebEcho.qsl"},
                 &body, nullptr),
            200);
  EXPECT_TRUE(body == pattern) << body.size() << " bytes came back of " << pattern.size();
  // Chunked, from a login too.
  EXPECT_EQ(Curl({"-H", "Authorization: " + kBasic, "-H", "Transfer-Encoding: chunked", "-H",
                  "Content-Type: application/octet-stream", "--data-binary", "@" + files.file("pattern.txt"),
                  url + "/WebEcho.qsl"},
                 &body, nullptr),
            200);
  EXPECT_TRUE(body == pattern) << body.size() << " bytes came back of " << pattern.size();
  // The same without the login is refused.
  EXPECT_EQ(Curl({"--data-binary", "@" + files.file("pattern.txt"), url + "/WebEcho.qsl"}, nullptr, nullptr), 413);

  const std::string big = SparseFile(files, "big.bin", 100 * 1024 * 1024);
  const long peakBefore = MemoryKb(server_->Pid(), "VmHWM:");
  long grew = 0;
  EXPECT_EQ(Curl({"-H", "Authorization: " + kBasic, "--data-binary", "@" + big, url + "/WebUploaded.qsl"}, &body, &grew),
            200);
  EXPECT_EQ(body, "received 104857600 for 3");
  EXPECT_LT(grew, 50 * 1024);
  EXPECT_LT(MemoryKb(server_->Pid(), "VmHWM:") - peakBefore, 50 * 1024);
  if (!kSanitized) { EXPECT_LT(MemoryKb(server_->Pid(), "VmRSS:"), 100 * 1024); }
}

// Bodies held in memory stay under the body memory: past it a new body is
// answered 503 at once, others are served meanwhile, and the memory comes
// back when a request ends.
TEST(WebBodyMemory, BodiesPastTheCeilingGet503WhileOthersAreServed) {
  TempFolder dir;
  const std::string d = dir.path();
  ASSERT_TRUE(procfix::MakeScriptFolder(dir, kDataDef, {{"qsl/pages.qsl", kPages}, {"web/logo.txt", "logo\n"}}));
  int web = 0;
  procfix::ListeningProcess server =
      procfix::StartWebServer(dir, &web, {"--http-threads=2", "--web-body-memory=4194304"});
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string oneMiB(1024 * 1024, 'b');
  const std::string head = "POST /WebEcho.qsl HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
                           "application/octet-stream\r\nContent-Length: " + std::to_string(oneMiB.size()) + "\r\n\r\n";
  // Four bodies of 1 MiB under way, each with its first half sent.
  std::vector<int> held;
  for (int i = 0; i < 4; i++) {
    const int fd = connect_to(web);
    send_all(fd, head + oneMiB.substr(0, oneMiB.size() / 2));
    held.push_back(fd);
  }
  // Others are served meanwhile; a fifth body is refused at once (its
  // head alone is sent).
  auto ask = [&](const std::string& request) {
    const int fd = connect_to(web);
    send_all(fd, request);
    std::string got = ReadToClose(fd);
    close(fd);
    return got;
  };
  EXPECT_EQ(Code(ask("GET /logo.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")), "200");
  EXPECT_EQ(Code(ask(head)), "503");
  // One held body completes: it is answered, and its memory is free for
  // the next.
  send_all(held[0], oneMiB.substr(oneMiB.size() / 2));
  const std::string first = ReadToClose(held[0]);
  EXPECT_EQ(Code(first), "200");
  EXPECT_EQ(BodyOf(first).size(), oneMiB.size());
  const std::string next = ask(head + oneMiB);
  EXPECT_EQ(Code(next), "200") << ReadWholeFile(d + "/tarno.log");
  for (int fd : held) close(fd);
  server->Stop(SIGTERM, 10000);
}

}  // namespace
