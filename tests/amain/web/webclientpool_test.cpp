// The web-client pool: processes started by fork and exec with their
// arguments (never the key password), the one-time token and the password
// on standard input, the processes that have not registered counted
// toward the pool, and the waiting page's reload delays.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <filesystem>
#include <string>
#include <thread>

#include "testenv.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testtext.h"
#include "base/hstring.h"
#include "server/s4atreception.h"
#include "startup/m4global.h"
#include "mail/n4webthreads.h"
#include "web/h4webenv.h"

namespace {

WebClientSettings HttpsWithPassword() {
  WebClientSettings s;
  s.useHttps = 1;
  s.certFile = "cert.pem";
  s.keyFile = "key.pem";
  s.keyPassword = "s3cret-pw";
  return s;
}

WebClientSettings NotSetUp() { return WebClientSettings(); }

TEST(WebClientPool, StartsUpToThePoolCountingUnregisteredAndHandsSecretsOverStdin) {
  TempFolder dir;
  const std::string old = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  // A stand-in for the slave executable: records its arguments, its
  // standard input and its folder, one file set per process.
  const std::string slave = dir.file("tarno-slave");
  WriteFile(slave, "#!/bin/sh\nn=$$\necho \"$@\" > " + dir.path() + "/args.$n\ncat > " + dir.path() +
                       "/stdin.$n\npwd > " + dir.path() + "/pwd.$n\n");
  chmod(slave.c_str(), 0755);
  std::filesystem::create_directories("webclient");
  WriteFile("webclient/template.txt", "t");
  const hstring savedExe = gwebp->slaveExecutable;
  gwebp->slaveExecutable.copyc(slave.c_str());
  const int32_t savedPool = ggp->sw.webClientPoolSize;
  ggp->sw.webClientPoolSize = 2;
  ForgetWebClients();
  SetWebClientSettingsReader(HttpsWithPassword);

  int started = 0;
  for (int i = 0; i < 5; i++) started += SpawnWebClientIfNeeded() ? 1 : 0;
  // 0, 1 and 2 starting: one more each; with 3 starting, none.
  EXPECT_EQ(started, 3);
  EXPECT_EQ(PendingWebClientCount(), 3);
  for (int pid : StartedWebClientPids()) waitpid(pid, nullptr, 0);

  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("args.", 0) != 0) continue;
    seen++;
    const std::string n = name.substr(5);
    const std::string args = ReadWholeFile(entry.path().string());
    EXPECT_EQ(args.find("s3cret-pw"), std::string::npos) << args;
    EXPECT_NE(args.find("--webclient --connecttoserver "), std::string::npos) << args;
    EXPECT_NE(args.find("--webclientssl --webclientSSLCertFile=/"), std::string::npos) << args;
    EXPECT_NE(args.find("--secrets-stdin"), std::string::npos) << args;
    const std::string in = ReadWholeFile(dir.file("stdin." + n));
    EXPECT_NE(in.find("webclientkeypassword=s3cret-pw\n"), std::string::npos);
    const size_t at = in.find("webclienttoken=");
    ASSERT_NE(at, std::string::npos);
    const std::string token = in.substr(at + 15, 48);
    EXPECT_TRUE(TakeWebClientToken(token));  // a live token, good once
    EXPECT_FALSE(TakeWebClientToken(token));
    // Each process runs in a work folder of its own with the template.
    std::string pwd = ReadWholeFile(dir.file("pwd." + n));
    pwd.erase(pwd.find_last_not_of("\n") + 1);
    EXPECT_NE(pwd.find("/webclients/"), std::string::npos) << pwd;
    EXPECT_TRUE(std::filesystem::exists(pwd + "/template.txt")) << pwd;
  }
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(PendingWebClientCount(), 0);
  const std::string log = ReadWholeFile("webclient.log");
  EXPECT_NE(log.find("SpawnWebClient start\t"), std::string::npos) << log;
  EXPECT_NE(log.find("SpawnWebClient aftercopy\t"), std::string::npos) << log;

  // Settings that start no process: nothing is started.
  SetWebClientSettingsReader(NotSetUp);
  EXPECT_FALSE(SpawnWebClientIfNeeded());
  // No slave executable: logged, nothing started.
  SetWebClientSettingsReader(HttpsWithPassword);
  gwebp->slaveExecutable.copyc(dir.file("missing-slave").c_str());
  LogCapture capture;
  EXPECT_FALSE(SpawnWebClientIfNeeded());
  EXPECT_EQ(capture.count("ERROR: Slave executable not found, can't launch web client"), 1);
  EXPECT_EQ(PendingWebClientCount(), 0);

  SetWebClientSettingsReader(nullptr);
  ForgetWebClients();
  gwebp->slaveExecutable = savedExe;
  ggp->sw.webClientPoolSize = savedPool;
  std::filesystem::current_path(old);
}

int g_fake_server_port = 0;
int FakeServerPort() { return g_fake_server_port; }

// The real program started as a web-client process: it takes a port of
// the range, registers with the server's client port carrying the token it
// got on standard input, and its command line never shows the key password.
TEST(WebClientPool, TheProgramRegistersWithItsTokenAndKeepsThePasswordOffItsCommandLine) {
  TempFolder dir;
  const std::string old = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  // A client port that records the first frame it gets.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&in), sizeof in);
  socklen_t len = sizeof in;
  getsockname(listener, reinterpret_cast<sockaddr*>(&in), &len);
  listen(listener, 4);
  g_fake_server_port = ntohs(in.sin_port);
  const hstring savedExe = gwebp->slaveExecutable;
  gwebp->slaveExecutable.copyc(TARNO_BINARY);
  const int32_t savedPool = ggp->sw.webClientPoolSize;
  ggp->sw.webClientPoolSize = 1;
  const int16_t savedFirst = ggp->cmd.webClientPortFirst, savedLast = ggp->cmd.webClientPortLast;
  const int range = 20000 + int(getpid() % 20000);
  ggp->cmd.webClientPortFirst = int16_t(range);
  ggp->cmd.webClientPortLast = int16_t(range + 50);
  ForgetWebClients();
  SetWebClientSettingsReader(HttpsWithPassword);
  SetWebClientServerPortSource(FakeServerPort);
  const hstring savedHost = ggp->cmd.publicHostName;
  ggp->cmd.publicHostName.copyc("127.0.0.1");
  const size_t before = StartedWebClientPids().size();
  ASSERT_TRUE(SpawnWebClientIfNeeded());
  const int pid = StartedWebClientPids().back();
  ASSERT_EQ(StartedWebClientPids().size(), before + 1);

  pollfd p = {listener, POLLIN, 0};
  if (poll(&p, 1, 20000) <= 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the process did not connect";
  }
  // A server without TLS on its client port closes a TLS hello at once;
  // the process then registers in the clear on a new connection.
  std::string frame;
  int c = -1;
  char buf[4096];
  for (int round = 0; round < 2; round++) {
    pollfd a = {listener, POLLIN, 0};
    if (poll(&a, 1, 15000) <= 0) break;
    c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    frame.clear();
    while (frame.size() < 6 || frame.size() < size_t((uint8_t(frame[4]) << 8) | uint8_t(frame[5]))) {
      pollfd q = {c, POLLIN, 0};
      if (poll(&q, 1, 10000) <= 0) break;
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      frame.append(buf, size_t(n));
      if (uint8_t(frame[0]) == 0x16) break;
    }
    if (!frame.empty() && uint8_t(frame[0]) != 0x16) break;
    close(c);
    c = -1;
  }
  const std::string cmdline = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_NE(cmdline.find("--webclient"), std::string::npos);
  EXPECT_EQ(cmdline.find("s3cret-pw"), std::string::npos);
  // The frame carries the live token: its text field ends a run of hex
  // digits (the byte before it, the field's length 48, is '0').
  std::string token;
  for (size_t i = 0, run = 0; i < frame.size(); i++) {
    run = std::isxdigit(static_cast<unsigned char>(frame[i])) ? run + 1 : 0;
    if (run >= 48 && (i + 1 == frame.size() || !std::isxdigit(static_cast<unsigned char>(frame[i + 1]))))
      token = frame.substr(i + 1 - 48, 48);
  }
  std::string hexdump;
  for (unsigned char ch : frame) hexdump += "0123456789abcdef"[ch >> 4], hexdump += "0123456789abcdef"[ch & 15];
  EXPECT_TRUE(TakeWebClientToken(token)) << token << " pending " << PendingWebClientCount() << " " << hexdump;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (c >= 0) close(c);
  close(listener);
  EXPECT_NE(ReadWholeFile(std::filesystem::current_path().string() + "/webclient.log").find("SpawnWebClient start"),
            std::string::npos);

  SetWebClientServerPortSource(nullptr);
  SetWebClientSettingsReader(nullptr);
  ForgetWebClients();
  ggp->cmd.publicHostName = savedHost;
  gwebp->slaveExecutable = savedExe;
  ggp->sw.webClientPoolSize = savedPool;
  ggp->cmd.webClientPortFirst = savedFirst;
  ggp->cmd.webClientPortLast = savedLast;
  std::filesystem::current_path(old);
}

TEST(WebClientPool, WaitingPageReloadDelays) {
  struct {
    int counter;
    const char* delay;
  } cases[] = {{0, "0.5"}, {16, "0.5"}, {17, "1"}, {22, "1"}, {23, "3"}, {1000, "3"}};
  for (const auto& c : cases) EXPECT_STREQ(WebClientReloadDelay(c.counter), c.delay) << c.counter;
}

// curl's whole answer (status line and headers, then the body).
std::string Curl(const std::string& url) { return CommandOutput("curl -s -i --max-time 10 '" + url + "'"); }

std::string HeaderOf(const std::string& reply, const std::string& name) {
  const size_t at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 4;
  return reply.substr(from, reply.find("\r\n", from) - from);
}

// The pids of the processes whose command line holds the text.
std::vector<int> PidsWith(const std::string& text) {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadWholeFile(entry.path().string() + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) pids.push_back(std::atoi(name.c_str()));
  }
  return pids;
}

// The real server with its pool switched on and its web-client settings
// stored: a browser's "/startwebclient" is sent to the waiting page, which
// reloads until a process the server started has registered with its
// token, and then redirects to that process's port, where the process
// answers. Each registered process is handed out once.
TEST(WebClientPool, TheServerStartsProcessesThatRegisterAndBrowsersAreSentToThem) {
  TempFolder dir;
  for (const char* f : {"qsl", "qslcust", "webclient"})
    ASSERT_TRUE(std::filesystem::create_directories(dir.file(f)));
  std::ofstream(dir.file("qslcust/datadef.qsl")) << "BlockBegin(\"WebClientSetBlock\", \"-\", \"webclientset\");\n"
                                                   "RecordField(\"UseHttps\", 10, 0, \"\");\n"
                                                   "RecordField(\"SSLCertFile\", 1, 200, \"\");\n"
                                                   "RecordField(\"SSLPrivKeyFile\", 1, 200, \"\");\n"
                                                   "RecordField(\"SSLPrivKeyPassword\", 1, 60, \"\");\n"
                                                   "RecordField(\"RedirectDomain\", 1, 60, \"\");\n"
                                                   "EndBlock;\n"
                                                   "SOURCEFILE(\"qsl\", 0);\n";
  // UseHttps 2: the processes serve plain HTTP.
  std::ofstream(dir.file("qsl/setup.qsl")) << "GLOBAL UPDATING PROCEDURE StoreWebClients() BEGIN\n"
                                              "  RECORD WebClientSetBlock b;\n"
                                              "  BLOCKLOAD(b);\n"
                                              "  b.UseHttps = 2; b.RedirectDomain = \"127.0.0.1\";\n"
                                              "  BLOCKSTORE(b);\n"
                                              "END;\n";
  RunResult setup = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "StoreWebClients"});
  ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(dir.file("tarno.log"));
  std::ofstream(dir.file("webclient/template.txt")) << "t";
  std::ofstream(dir.file("EnPoolWebclients")) << "";
  std::ofstream(dir.file("EnWebClientPool")) << "2";

  int web = 0;
  procfix::ListeningProcess run = procfix::StartWebServer(dir, &web, {"--http-threads=2"});
  ASSERT_TRUE(run.listening) << run.failures;
  TarnoProcess& server = *run;
  const std::string log = dir.file("tarno.log");
  const std::string base = "http://127.0.0.1:" + std::to_string(web);

  const std::string start = Curl(base + "/startwebclient");
  EXPECT_EQ(start.rfind("HTTP/1.1 302", 0), 0u) << start;
  EXPECT_NE(HeaderOf(start, "Location").find("/waitforwebclient"), std::string::npos) << start;

  // The waiting page until a process is ready, then the redirect; twice,
  // to two different processes.
  std::set<std::string> handedOut;
  std::string waiting;
  for (int round = 0; round < 2; round++) {
    std::string location;
    for (int wait = 0; wait < 1200 && location.empty(); wait++) {
      const std::string reply = Curl(base + "/waitforwebclient?wait=" + std::to_string(wait));
      if (reply.rfind("HTTP/1.1 302", 0) == 0) {
        location = HeaderOf(reply, "Location");
      } else {
        ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
        waiting = reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    }
    ASSERT_EQ(location.rfind("http://127.0.0.1:", 0), 0u) << location << ReadWholeFile(log);
    EXPECT_EQ(location.substr(location.size() - 15), "/startwebclient") << location;
    EXPECT_TRUE(handedOut.insert(location).second) << location << " handed out twice";
    // The process holds its port and answers there.
    const std::string answer = Curl(location);
    EXPECT_EQ(answer.rfind("HTTP/1.1 501", 0), 0u) << location << ": " << answer;
  }
  // Both processes may have registered before the first look: then the
  // waiting page shows once the ready ones are handed out (a process that
  // registers meanwhile is handed out in turn; each takes a start-up).
  for (int look = 0; look < 20 && waiting.empty(); look++) {
    const std::string reply = Curl(base + "/waitforwebclient?wait=0");
    if (reply.rfind("HTTP/1.1 200", 0) == 0) waiting = reply;
  }
  EXPECT_NE(waiting.find("Starting Web Client"), std::string::npos) << waiting;
  EXPECT_NE(waiting.find("url=/waitforwebclient?wait="), std::string::npos) << waiting;
  // The page is markup, its items on lines of their own, nothing escaped.
  EXPECT_NE(waiting.find("\r\n\r\n<html><head><title>\r\nStarting Web Client\r\n</title>\r\n"
                         "<meta http-equiv=\"refresh\" content=\""),
            std::string::npos)
      << waiting;
  EXPECT_EQ(waiting.find("&lt;"), std::string::npos) << waiting;

  // The processes are this program in their own work folders, started
  // with the token only on their standard input.
  const std::vector<int> pids = PidsWith("--workdir " + dir.path() + "/webclients/");
  EXPECT_GE(pids.size(), 2u);
  for (int pid : pids) {
    std::string cmdline = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_NE(cmdline.find("--webclient"), std::string::npos);
    EXPECT_EQ(cmdline.find("webclienttoken"), std::string::npos);
  }
  EXPECT_NE(server.Stop(SIGTERM, 10000), -2);
  for (int pid : pids) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, WNOHANG);
  }
  const std::string text = ReadWholeFile(log);
  EXPECT_EQ(text.find("without a valid token was refused"), std::string::npos) << text;
}

}  // namespace
