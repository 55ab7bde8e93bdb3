// Socket kinds whose messages leave the usual path: script-framed sockets
// (a QSL routine cuts the bytes), replies of outgoing HTTP and binary
// requests (handed to their request), and the ports a server opens from
// its options and settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "../compiler/compfixture.h"
#include "base/hstring.h"
#include "client/m4client.h"
#include "net/s4portsettings.h"
#include "net/s4listen.h"
#include "net/s4recv.h"
#include "startup/m4idle.h"
#include "netfixture.h"
#include "testenv.h"
#include "vmfixture.h"
#include "net/s4streams.h"

using namespace nettest;

namespace {

std::string event_bytes(const m4msghdr* m) {
  return std::string(static_cast<const char*>(m->data), size_t(m4blocksize(m->data)));
}

// The messages of the main event list within ms, treated.
std::vector<std::string> take_events(int count, int ms) {
  std::vector<std::string> got;
  int64_t end = now_ms() + ms;
  while (int(got.size()) < count) {
    m4msghdr* m = next_event(int(end - now_ms() > 0 ? end - now_ms() : 0));
    if (!m) break;
    if (m->type == msg_data && m->data) got.push_back(event_bytes(m));
    treat(m);
  }
  return got;
}

class QslFraming : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    start_layer();
    drain_events();
    glCompType* comp = SetUpCompiler();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp,
                              "GLOBAL FUNCTION LONGINT CutFour(Area bytes) BEGIN CutFour = 4; END;\n"
                              "GLOBAL FUNCTION LONGINT CutNone(Area bytes) BEGIN CutNone = 0; END;\n"
                              "GLOBAL FUNCTION LONGINT CutBeyond(Area bytes) BEGIN CutBeyond = 1000; END;\n",
                              &code),
              "");
    LoadParts({{"qsl/framing.qsl", std::string(code.begin(), code.end()), 0, 0}});
  }
  void TearDown() override {
    drain_events();
    VmTest::TearDown();
  }
};

// A slot of kind 15 without a descriptor, fed by hand.
TEST_F(QslFraming, TheRoutineCutsTheHeldBytes) {
  struct Case {
    const char* routine;  // null: none set
    std::vector<std::string> messages;
    int held_after;
  };
  const Case cases[] = {
      {"CutFour", {"abcd", "efgh"}, 2},
      {"cutfour", {"abcd", "efgh"}, 2},  // names are found whatever their case
      {nullptr, {"abcdefghij"}, 0},      // without a routine all held bytes are one message
      {"CutNone", {}, 10},               // no whole message yet
      {"CutBeyond", {}, 10},             // more than is held: wait
      {"NoSuchRoutine", {}, 10},
  };
  for (const Case& c : cases) {
    socket_ref ref = DoFindUnusedStream(false);
    ASSERT_GE(ref, 0);
    {
      ServerLock lock;
      SetSocketUse(ref, s_qsl);
      ASSERT_TRUE(SetSocketFrameRoutine(ref, c.routine));
      FeedSocketBytes(ref, "abcdefghij", 10);
      EXPECT_EQ(g_net.socketTable[ref].received, c.held_after) << (c.routine ? c.routine : "none");
    }
    EXPECT_EQ(take_events(int(c.messages.size()) + 1, 100), c.messages) << (c.routine ? c.routine : "none");
    EXPECT_EQ(exec->stackSz, 96) << "the call-in left cells behind";
    ServerLock lock;
    DoCloseSocket(ref);
  }
  ServerLock lock;
  EXPECT_FALSE(SetSocketFrameRoutine(-1, "CutFour"));
}

// Through a real connection the routine runs on the listener thread, which
// has no script context of its own until then.
TEST_F(QslFraming, AcceptedConnectionsAreCutOnTheListenerThread) {
  Listener listener(s_qsl);
  ASSERT_TRUE(listener.ok());
  int fd = connect_to(listener.port());
  ASSERT_GE(fd, 0);
  socket_ref ref = -1;
  for (int64_t end = now_ms() + 3000; ref < 0 && now_ms() < end;) {
    {
      ServerLock lock;
      for (socket_ref i = 0; i < g_net.count; i++)
        if (g_net.socketTable[i].use == s_qsl && g_net.socketTable[i].accepted) ref = i;
      if (ref >= 0) SetSocketFrameRoutine(ref, "CutFour");
    }
    if (ref < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(ref, 0);
  send_all(fd, "abcdefgh");
  EXPECT_EQ(take_events(2, 3000), (std::vector<std::string>{"abcd", "efgh"}));
  close(fd);
}

// A request of the outgoing-request layer as the hooks see it.
struct FakeRequest {
  std::mutex mutex;
  std::vector<std::string> replies;
  std::atomic<int64_t> expected{0};
  std::vector<std::string> wait(size_t count, int ms) {
    int64_t end = now_ms() + ms;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (replies.size() >= count || now_ms() >= end) return replies;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

void append_reply(void* request, handle_dummy_struct* reply) {
  auto* r = static_cast<FakeRequest*>(request);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->replies.emplace_back(reinterpret_cast<const char*>(reply), size_t(m4blocksize(reply)));
  m4free(reply);
}

int64_t expected_size(const void* request) {
  auto* r = static_cast<const FakeRequest*>(request);
  return r->expected.load();
}

// A plain listening socket standing for the remote server.
class Peer {
 public:
  Peer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in);
    listen(fd_, 8);
    socklen_t len = sizeof in;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &len);
    port_ = ntohs(in.sin_port);
  }
  ~Peer() { close(fd_); }
  int port() const { return port_; }
  int accept_one() { return accept(fd_, nullptr, nullptr); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// True once the slot is free (ms at most).
bool slot_freed(socket_ref ref, int ms) {
  for (int64_t end = now_ms() + ms; now_ms() < end;) {
    {
      ServerLock lock;
      if (g_net.socketTable[ref].use == s_unused) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class RequestReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    start_layer();
    drain_events();
    s4RequestReplyHooks hooks;
    hooks.append = append_reply;
    hooks.expected_size = expected_size;
    SetRequestReplyHooks(hooks);
  }
  void TearDown() override {
    SetRequestReplyHooks(s4RequestReplyHooks{});
    drain_events();
  }
  // An outgoing slot of kind to the peer carrying request; the peer's end.
  int open(Peer& peer, int kind, FakeRequest* request, socket_ref* ref) {
    hstring host;
    host.copyc("127.0.0.1");
    *ref = OpenConnection(host, peer.port(), false, kind, 2);
    if (*ref < 0) return -1;
    {
      ServerLock lock;
      g_net.socketTable[*ref].kind_data[0] = reinterpret_cast<intptr_t>(request);
    }
    return peer.accept_one();
  }
  // Detaches the request before the slot goes (the request layer's part).
  void detach(socket_ref ref) {
    ServerLock lock;
    if (ValidSlot(ref)) g_net.socketTable[ref].kind_data[0] = 0;
  }
};

TEST_F(RequestReplies, HttpRepliesGoToTheirRequestAlsoAtTheEndOfTheStream) {
  Peer peer;
  FakeRequest request;
  socket_ref ref = -1;
  int fd = open(peer, s_http_client, &request, &ref);
  ASSERT_GE(fd, 0);
  send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  send_all(fd, "loHTTP/1.1 200 OK\r\n\r\nruns to the end");
  std::vector<std::string> first = request.wait(1, 3000);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") + '\0');
  // A reply without a length is whole only when the peer ends the stream.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(request.wait(2, 0).size(), 1u);
  close(fd);
  std::vector<std::string> both = request.wait(2, 3000);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], std::string("HTTP/1.1 200 OK\r\n\r\nruns to the end") + '\0');
  EXPECT_EQ(next_event(50), nullptr) << "replies never reach the main thread";
  detach(ref);

  // Bytes that are not an HTTP reply are dropped at the end of the stream.
  FakeRequest garbage;
  ASSERT_TRUE(slot_freed(ref, 3000));
  int baseline = free_slots();
  fd = open(peer, s_http_client, &garbage, &ref);
  ASSERT_GE(fd, 0);
  send_all(fd, "not a status line\r\n\r\n");
  close(fd);
  EXPECT_TRUE(wait_free_slots(baseline, 3000));
  EXPECT_TRUE(garbage.wait(1, 0).empty());
}

TEST_F(RequestReplies, BinaryRepliesWaitForTheExpectedSizeOrTheEndOfTheStream) {
  Peer peer;
  FakeRequest request;
  socket_ref ref = -1;
  int fd = open(peer, s_binary, &request, &ref);
  ASSERT_GE(fd, 0);
  send_all(fd, "0123");  // the size is not known yet: the bytes wait
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(request.wait(1, 0).empty());
  request.expected = 10;
  send_all(fd, "45678");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(request.wait(1, 0).empty());
  send_all(fd, "9");
  EXPECT_EQ(request.wait(1, 3000), std::vector<std::string>{"0123456789"});
  {
    ServerLock lock;
    EXPECT_EQ(g_net.socketTable[ref].received, 0);
  }
  detach(ref);
  close(fd);

  // At the end of the stream a binary reply is whole as it stands.
  FakeRequest short_reply;
  fd = open(peer, s_binary, &short_reply, &ref);
  ASSERT_GE(fd, 0);
  send_all(fd, "abc");
  close(fd);
  EXPECT_EQ(short_reply.wait(1, 3000), std::vector<std::string>{"abc"});
  ASSERT_TRUE(slot_freed(ref, 3000));
}

// The ports of a server: the main port with the handset link, HTTP, HTTPS,
// the reverse channels (those two only with a TLS server key) and the
// line-command protocol.
TEST(ServerPorts, OptionsAndSettingsOpenTheirListeners) {
  start_layer();
  EXPECT_TRUE(TaskExists("GARBSESSIONS")) << "the layer's start registers the session collector";
  StopTcpIpServer();
  // The options this test changes, put back at its end.
  const m4cmdline& cmd = ggp->cmd;
  const auto saved = std::make_tuple(cmd.server, cmd.serverPort, cmd.httpPort, cmd.httpsPort, cmd.backupServerPort,
                                     cmd.listenForRequestPolls);
  ggp->cmd.server = 0;
  ggp->cmd.serverPort = 0;
  ggp->cmd.httpPort = -1;
  ggp->cmd.httpsPort = -1;
  ggp->cmd.backupServerPort = 0;
  // The ports are held while the test lives: no other program takes one
  // before a listener here binds it, at any of the starts below.
  const held_port held[6];
  const int main_port = held[0].port(), handset = held[1].port(), web = held[2].port(), https = held[3].port(),
            poll = held[4].port(), lines = held[5].port();
  ggp->cmd.listenForRequestPolls = 1;
  hstring polls;
  polls.copyc(("junk,0," + std::to_string(poll)).c_str());
  ggp->cmd.requestPollSources = polls;
  ServerPortSettings settings;
  settings.mainPort = main_port;
  settings.handsetLink = true;
  settings.handsetPort = handset;
  settings.webServer = true;
  settings.webPort = web;
  settings.https = true;
  settings.httpsPort = https;
  settings.lineCommands = true;
  settings.lineCommandPort = lines;
  SetServerPortSettings(settings);

  // The kind each listening port gives its connections; 0 none.
  auto listening = [](int port) {
    ServerLock lock;
    for (socket_ref i = 0; i < g_net.count; i++)
      if (g_net.socketTable[i].use == s_listener && g_net.socketTable[i].port == port) return g_net.socketTable[i].listen_use;
    return 0;
  };
  {
    LogCapture log;
    StartTcpIpServer();
    EXPECT_EQ(listening(main_port), s_client);
    EXPECT_EQ(listening(handset), s_kshmini);
    EXPECT_EQ(listening(web), s_http);
    EXPECT_EQ(listening(lines), s_opentcp);
    EXPECT_EQ(g_net.http_port, web);
    EXPECT_EQ(listening(https), 0);
    EXPECT_EQ(listening(poll), 0);
    EXPECT_EQ(log.count("HTTPS listener on port " + std::to_string(https) + " stays closed: no TLS server key"), 1);
    EXPECT_EQ(log.count("Request-poll listener on port " + std::to_string(poll) + " stays closed"), 1);
    StopTcpIpServer();
    EXPECT_EQ(listening(main_port), 0);
  }
  SetTlsServerContextFn([]() { return true; });
  StartTcpIpServer();
  EXPECT_EQ(listening(https), s_https);
  EXPECT_EQ(listening(poll), s_web_poll);
  StopTcpIpServer();

  // Without the settings' switches only the options open ports.
  SetTlsServerContextFn(nullptr);
  SetServerPortSettings(ServerPortSettings{});
  StartTcpIpServer();
  EXPECT_EQ(listening(handset), 0);
  EXPECT_EQ(listening(web), 0);
  EXPECT_EQ(listening(lines), 0);
  EXPECT_EQ(listening(main_port), 0);
  StopTcpIpServer();
  std::tie(ggp->cmd.server, ggp->cmd.serverPort, ggp->cmd.httpPort, ggp->cmd.httpsPort, ggp->cmd.backupServerPort,
           ggp->cmd.listenForRequestPolls) = saved;
  ggp->cmd.requestPollSources.copyc("");
}

}  // namespace

namespace {

// The watchdog alarm copies the phone text beside the program and flags
// the quit; without the phone text nothing happens.
TEST(Watchdog, AlarmCopiesThePhoneTextAndFlagsTheQuit) {
  TempFolder folder;
  char saved[256];
  std::memcpy(saved, ggp->cmd.programFolder, sizeof saved);
  std::snprintf(ggp->cmd.programFolder, sizeof ggp->cmd.programFolder, "%s", folder.path().c_str());
  int saved_quit = ggp->quitState;
  ggp->quitState = 0;
  CallWatchdogAndDie();
  EXPECT_NE(access(folder.file("sendsms.do").c_str(), F_OK), 0);
  EXPECT_EQ(ggp->quitState, 0);

  WriteBytes(folder.file("smsphone.txt"), "+358 40 1234567\n" + std::string(300, 'x'));
  CallWatchdogAndDie();
  EXPECT_EQ(ReadWholeFile(folder.file("sendsms.do")), ("+358 40 1234567\n" + std::string(300, 'x')).substr(0, 255));
  EXPECT_EQ(ggp->quitState, 1);
  ggp->quitState = uint8_t(saved_quit);
  std::memcpy(ggp->cmd.programFolder, saved, sizeof saved);
}

}  // namespace
