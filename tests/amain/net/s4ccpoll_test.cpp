// The poll channel of a cloud node: the back-off, the controller's
// answer, the ports text and what the log may show, then the thread itself
// against a TLS controller on 127.0.0.1 (tests/amain/net/ccpoll_controller.py)
// with its clock and sleeps in the test's hands.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "amain/net/netfixture.h"
#include "platform/osthread.h"
#include "base/m4thread.h"
#include "net/s4ccpoll.h"
#include "net/s4events.h"
#include "net/s4mainqueue.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "testenv.h"
#include "web/h4treat.h"
#include "wire/c4events.h"

namespace {

TEST(CcPoll, TheBackOffGrowsWithTheAttemptsAndStartsAgainOnReset) {
  struct Case {
    int attempts;
    int seconds;
  };
  for (const Case& c : std::vector<Case>{{1, 1}, {60, 1}, {61, 10}, {300, 10}, {301, 60}, {1000, 60}}) {
    CcBackoff b;
    for (int i = 0; i < c.attempts; i++) CcBackoffFailed(b);
    EXPECT_EQ(b.seconds, c.seconds) << c.attempts;
    CcBackoffReset(b);
    EXPECT_EQ(b.seconds, 1);
    EXPECT_EQ(b.attempts, 0);
  }
}

TEST(CcPoll, TheAnswerIsHeldUntilItCanNoLongerBeConnected) {
  struct Case {
    std::string held;
    CcAnswer answer;
    size_t used;
  };
  const std::vector<Case> cases = {
      {"c", kCcNeedMore, 0},
      {"connected\r", kCcNeedMore, 0},
      {"connected\r\n", kCcConnected, 11},
      {"connected\r\nGET / HTTP/1.1\r\n", kCcConnected, 11},  // the request after it stays
      {"connX", kCcBadAnswer, 0},
      {"HTTP/1.1 403 Forbidden\r\n", kCcBadAnswer, 0},
      {"connected\n", kCcBadAnswer, 0},
  };
  for (const Case& c : cases) {
    size_t used = 99;
    std::string line;
    EXPECT_EQ(CcCheckAnswer(c.held.data(), c.held.size(), &used, &line), c.answer) << c.held;
    EXPECT_EQ(used, c.used) << c.held;
  }
  std::string line;
  size_t used = 0;
  const std::string flood(200, 'x');
  EXPECT_EQ(CcCheckAnswer(flood.data(), flood.size(), &used, &line), kCcBadAnswer);
  EXPECT_EQ(line.size(), kCcAnswerHold);
}

TEST(CcPoll, PortsCredentialsAndControllerLinesAsTheLogShowsThem) {
  EXPECT_EQ(CcPollPorts("0,8443,junk,70000,-1,,9443"), (std::vector<int>{8443, 9443}));
  EXPECT_TRUE(CcPollPorts("").empty());
  const std::string line = CcPollLine("api-key", "NODE1");
  ASSERT_EQ(line.compare(0, 8, "pollid2 "), 0);
  ASSERT_EQ(line.substr(line.size() - 4), "\r\n\r\n");
  EXPECT_EQ(line.size(), 8u + 28 + 4);  // Base64 of 20 bytes
  EXPECT_EQ(CcShownId(line), line.substr(8, 6) + "...");
  EXPECT_EQ(CcShownLine(std::string(100, 'a') + "\r\n"), std::string(64, 'a'));
  EXPECT_EQ(CcShownLine("ab\r\n"), "ab..");
}

TEST(CcPoll, WithoutAnAddressTheThreadEndsAtOnce) {
  LogCapture log;
  CcPollEnv env;
  env.nowMs = [] { return int64_t(0); };
  env.sleepMs = [](int) {};
  env.quit = [] { return false; };
  PollCCThreadWith(CcPollSettings{"", "8443", "k", "n"}, env);
  PollCCThreadWith(CcPollSettings{"127.0.0.1", "0,junk", "k", "n"}, env);
  EXPECT_EQ(log.count("poll-cc thread can't start because the host and port isn't set ("), 2);
}

// Every log line written while it lives (the thread's debug lines too).
struct AllLogLines {
  int saved = ggp->verbosity;
  AllLogLines() { ggp->verbosity = 0; }
  ~AllLogLines() { ggp->verbosity = saved; }
};

// The clock and sleeps of the thread: time moves by what it sleeps plus
// what the test adds; a sleep takes a little real time so the socket
// layer's threads move on.
struct FakeTime {
  std::atomic<int64_t> now{1000000};
  std::atomic<int64_t> slept{0};
  std::atomic<int> sleeps{0};
  std::atomic<int> longestSleep{0};
  std::atomic<bool> quit{false};
  CcPollEnv Env(int realMsPerSleep) {
    CcPollEnv env;
    env.nowMs = [this] { return now.load(); };
    env.sleepMs = [this, realMsPerSleep](int ms) {
      slept += ms;
      sleeps++;
      if (ms > longestSleep) longestSleep = ms;
      now += ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms < realMsPerSleep ? ms : realMsPerSleep));
    };
    env.quit = [this] { return quit.load(); };
    return env;
  }
};

// The thread body on a thread of the program's own kind.
class PollRun {
 public:
  PollRun(CcPollSettings settings, CcPollEnv env) : settings_(std::move(settings)), env_(std::move(env)) {
    if (m4thread_create(Main, this, "cc-poll-test") != 0) done_ = true;
  }
  ~PollRun() { (void)Join(10000); }
  // True once the body returned (waits at most ms).
  bool Join(int ms) {
    const int64_t end = nettest::now_ms() + ms;
    while (!done_ && nettest::now_ms() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done_;
  }

 private:
  static int Main(void* arg) {
    auto* self = static_cast<PollRun*>(arg);
    InitThisThread(false);
    PollCCThreadWith(self->settings_, self->env_);
    self->done_ = true;
    return 0;
  }
  CcPollSettings settings_;
  CcPollEnv env_;
  std::atomic<bool> done_{false};
};

TEST(CcPoll, ARefusingControllerIsRetriedThroughTheBackOffAndQuitEndsItSoon) {
  nettest::start_layer();
  LogCapture log;
  AllLogLines all;
  FakeTime t;
  const nettest::closed_port held;  // nothing can listen there
  const int closed = held.port();
  PollRun run(CcPollSettings{"127.0.0.1", std::to_string(closed), "k", "n"}, t.Env(5));
  const int64_t until = nettest::now_ms() + 15000;
  while (log.count("poll-cc thread trying port") < 4 && nettest::now_ms() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int tries = log.count("poll-cc thread trying port");
  const int64_t slept = t.slept.load();
  t.quit = true;
  ASSERT_TRUE(run.Join(60000));
  ASSERT_GE(tries, 4) << log.text();
  // Between two attempts at least the second of back-off, in steps of at
  // most a second (so a quit is seen within a second of back-off).
  EXPECT_GE(slept, int64_t(tries - 1) * 1000);
  EXPECT_LE(t.longestSleep.load(), 1000);
  EXPECT_EQ(log.count("poll-cc quitting"), 1);
}

// The web server's answer to a request over the channel: the request's
// head read back.
void CcAnswerRequest(socket_ref socket, const char* request, int size) {
  const std::string head(request, size_t(size));
  const std::string reply = head == "GET / HTTP/1.1\r\nHost: node\r\n\r\n"
                                ? "HTTP/1.1 200 OK\r\nX-Node: answered\r\nContent-Length: 0\r\n\r\n"
                                : "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
  SendData4(reply.data(), int(reply.size()), socket);
}

// The main thread's round: a message of the channel goes through the
// real kind switch; other events are treated as the fixture does.
void CcTreatMainEvents() {
  while (m4msghdr* m = DequeueMessage()) {
    bool channel = false;
    if (m->type == msg_data && m->socket >= 0) {
      ServerLock lock;
      channel = Slot(m->socket) && Slot(m->socket)->use == s_web_poll_client;
    }
    if (!channel) {
      nettest::treat(m);
      continue;
    }
    const bool counts = MessageCountsInQueue(m);
    TimingData timing{};
    DoTreatMessage(kTxMessageType(m->type), m->data, m->socket, &timing, 0, nullptr);
    m4free(m);
    if (counts) EventCountAdd(-1);
  }
}

TEST(CcPoll, TheThreadVerifiesItsControllerNegotiatesAndKeepsTheChannelAlive) {
  if (std::system("python3 -c 'import cryptography' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 cryptography";
  nettest::start_layer();
  TempFolder dir;
  const std::string script = std::string(TARNO_SOURCE_DIR) + "/tests/amain/net/ccpoll_controller.py";
  ASSERT_EQ(std::system(("python3 " + script + " " + dir.path() + " > " + dir.file("controller.out") + " 2>&1 &").c_str()),
            0);
  // The controller makes its certificates before it listens: under a loaded
  // machine that can take a while, so its start is waited for generously.
  const int64_t until = nettest::now_ms() + 90000;
  while (!std::ifstream(dir.file("ports")) && nettest::now_ms() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string ports = ReadWholeFile(dir.file("ports"));
  ASSERT_FALSE(ports.empty()) << ReadWholeFile(dir.file("controller.out"));
  SetTlsTrustFile(dir.file("ca.pem").c_str());

  LogCapture log;
  AllLogLines all;
  FakeTime t;
  const CcPollSettings settings{"127.0.0.1", ports, "api-key", "NODE1"};
  PollRun run(settings, t.Env(20));
  auto events = [&] { return ReadWholeFile(dir.file("events")); };
  SetHttpRequestHandler(CcAnswerRequest);
  auto wait_for = [&](const std::string& text) {
    const int64_t end = nettest::now_ms() + 120000;
    while (events().find(text) == std::string::npos && nettest::now_ms() < end) {
      CcTreatMainEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return events().find(text) != std::string::npos;
  };
  const std::string pollLine = CcPollLine("api-key", "NODE1");
  EXPECT_TRUE(wait_for("G 'answered'")) << events() << log.text();
  // Connected: a minute of quiet later the keep-alive comes.
  const int64_t end = nettest::now_ms() + 120000;
  while (log.count("poll-cc got connected to 127.0.0.1:") == 0 && nettest::now_ms() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A vanished controller is noticed by the kernel: keep-alive probes and
  // a 90 s limit on unacknowledged data on the channel's descriptor.
  {
    ServerLock lock;
    int channels = 0;
    for (socket_ref i = 0; i < g_net.count; i++) {
      const m4socket& s = g_net.socketTable[i];
      if (s.use != s_web_poll_client || s.fd < 0) continue;
      int on = 0;
      unsigned int limit = 0;
      socklen_t onSize = sizeof on, limitSize = sizeof limit;
      EXPECT_EQ(getsockopt(s.fd, SOL_SOCKET, SO_KEEPALIVE, &on, &onSize), 0);
      EXPECT_EQ(getsockopt(s.fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, &limitSize), 0);
      EXPECT_EQ(on, 1);
      EXPECT_EQ(limit, 90000u);
      channels++;
    }
    EXPECT_EQ(channels, 1);
  }
  // Half a request held is no work: the thread keeps its idle sleeps
  // rather than spinning.
  EXPECT_TRUE(wait_for("G 'half sent'")) << events();
  const int sleepsBefore = t.sleeps.load();
  const int64_t sleepsUntil = nettest::now_ms() + 120000;
  while (t.sleeps.load() - sleepsBefore < 5 && nettest::now_ms() < sleepsUntil)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(t.sleeps.load() - sleepsBefore, 5);
  t.now += 61000;
  EXPECT_TRUE(wait_for("G b'keepalive\\r\\n\\r\\n'")) << events() << log.text();
  // The request completed after it is answered over the channel.
  EXPECT_TRUE(wait_for("G b'HTTP/1.1 200 OK\\r\\nX-Node: answered")) << events() << log.text();
  SetHttpRequestHandler(nullptr);
  t.quit = true;
  ASSERT_TRUE(run.Join(60000));
  std::ofstream(dir.file("stop")) << "";
  SetTlsTrustFile(nullptr);

  const std::string seen = events();
  // The unknown authority's port never got the poll line.
  EXPECT_EQ(seen.find("U b'pollid2"), std::string::npos) << seen;
  EXPECT_NE(seen.find("B b'" + pollLine.substr(0, pollLine.size() - 4)), std::string::npos) << seen;
  EXPECT_NE(seen.find("G b'pollid2"), std::string::npos) << seen;
  EXPECT_EQ(log.count("poll-cc got bad message (2) from controller 'HTTP/1.1 403 Forbidden..' with id " +
                      CcShownId(pollLine)),
            1)
      << log.text();
  EXPECT_EQ(log.count("poll-cc got connected to 127.0.0.1:"), 1) << log.text();
  // The poll id, a reusable credential, never stands whole in the log.
  EXPECT_EQ(log.text().find(pollLine.substr(8, 20)), std::string::npos);
}

}  // namespace
