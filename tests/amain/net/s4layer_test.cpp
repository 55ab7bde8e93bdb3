// The socket layer on 127.0.0.1: accepting, framing, hand-over to the
// main event list, closes, time-outs, the accept quota and the send queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "net/s4listen.h"
#include "net/s4os.h"
#include "net/s4poll.h"
#include "net/s4recv.h"
#include "net/s4send.h"
#include "netfixture.h"
#include "testenv.h"
#include "net/s4streams.h"

using namespace nettest;

namespace {

class NetLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    start_layer();
    drain_events();
    free_at_start_ = free_slots();
    saved_ = g_net.settings;
    ggp->cmd.httpThreads = 0;
  }
  void TearDown() override {
    settle_slots(free_at_start_, 500);
    g_net.settings = saved_;
  }
  s4settings saved_;
  int free_at_start_ = 0;
};

std::string layer_event_bytes(const m4msghdr* m) {
  return std::string(static_cast<const char*>(m->data), size_t(m4blocksize(m->data)));
}

// The next message of fd's connection within ms, null when none came. The
// connection is the one whose peer is fd's own end: an event of another
// connection may come first (a late disconnect of an earlier test's, or a
// connection from another program probing loopback ports), and is treated
// and passed over.
m4msghdr* NextMessageFrom(int fd, int ms) {
  sockaddr_in own{};
  socklen_t length = sizeof own;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0) return nullptr;
  for (int64_t end = now_ms() + ms;;) {
    m4msghdr* m = next_event(int(std::max<int64_t>(end - now_ms(), 0)));
    if (!m) return nullptr;
    bool mine = false;
    if (m->type == msg_data && m->socket >= 0) {
      ServerLock lock;
      const m4_socket_address& peer = g_net.socketTable[m->socket].peer;
      mine = peer.family == 0 && peer.port == own.sin_port && std::memcmp(peer.addr, &own.sin_addr, 4) == 0;
    }
    if (mine) return m;
    treat(m);
  }
}

// Sends a first frame on fd and takes its message: the connection's slot,
// -1 when no message came.
socket_ref FirstFrameSlot(int fd) {
  if (fd < 0) return -1;
  send_all(fd, frame(6, ""));
  m4msghdr* m = NextMessageFrom(fd, 3000);
  if (!m) return -1;
  const socket_ref slot = m->socket;
  treat(m);
  return slot;
}

// The next event of slot within ms; the events of other connections that
// come meanwhile are treated and passed over. Null when none came.
m4msghdr* NextEventOf(socket_ref slot, int ms) {
  for (int64_t end = now_ms() + ms;;) {
    m4msghdr* m = next_event(int(std::max<int64_t>(end - now_ms(), 0)));
    if (!m || m->socket == slot) return m;
    treat(m);
  }
}

TEST_F(NetLayer, FramesReachTheMainThreadWholeAndInOrder) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int fd = connect_to(listener.port());
  ASSERT_GE(fd, 0);
  // Two frames in one write: two events with the same read time.
  send_all(fd, frame(8, "ab") + frame(9, "cde"));
  m4msghdr* first = next_event(2000);
  m4msghdr* second = next_event(2000);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->type, msg_data);
  EXPECT_EQ(layer_event_bytes(first), frame(8, "ab"));
  EXPECT_EQ(layer_event_bytes(second), frame(9, "cde"));
  EXPECT_EQ(first->value, second->value);
  EXPECT_EQ(first->socket, second->socket);
  socket_ref slot = first->socket;
  {
    ServerLock lock;
    EXPECT_EQ(g_net.socketTable[slot].queued_messages, 2);
  }
  treat(first);
  treat(second);
  {
    ServerLock lock;
    EXPECT_EQ(g_net.socketTable[slot].queued_messages, 0);
  }
  // A frame split over two writes: one event, after the second.
  std::string split = frame(10, "wxyz");
  send_all(fd, split.substr(0, 3));
  EXPECT_EQ(next_event(150), nullptr);
  send_all(fd, split.substr(3));
  m4msghdr* joined = next_event(2000);
  ASSERT_TRUE(joined);
  EXPECT_EQ(layer_event_bytes(joined), split);
  treat(joined);
  // The client leaving: one log-off with its address.
  close(fd);
  m4msghdr* off = next_event(2000);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->type, msg_disconnect);
  const auto* text = static_cast<const unsigned char*>(off->data);
  std::string line(reinterpret_cast<const char*>(text + 1), text[0]);
  EXPECT_NE(line.find("127.0.0.1:"), std::string::npos) << line;
  EXPECT_NE(line.find(": the client closed the connection (2)"), std::string::npos) << line;
  treat(off);
}

// Many frames and the head of a large one arrive in one write, as a long
// report stream does. The messages of a read are taken at an offset into
// the slot's buffer; when the reader pauses (the main thread holds the
// most messages it may) the untaken rest must stand at the buffer's front,
// and the frame split over two writes must join whole behind it. Every
// message reaches the main thread whole and in order, and the slot holds
// nothing once the last one is taken.
TEST_F(NetLayer, FramesOfOneReadArriveInOrderAcrossAPauseAndASplitFrame) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int fd = connect_to(listener.port());
  ASSERT_GE(fd, 0);
  const socket_ref slot = FirstFrameSlot(fd);
  ASSERT_GE(slot, 0);
  // Logged in: before a login the slot holds no more than one login's
  // bytes, and the large frame comes behind others.
  SetSocketSessionOk(slot);

  std::vector<std::string> frames;
  std::string bytes;
  for (int i = 0; i < 100; i++) {
    const std::string body = std::to_string(i) + ":" + std::string(size_t(i % 13), char('a' + i % 26));
    frames.push_back(frame(int32_t(6 + body.size()), body));
    bytes += frames.back();
  }
  std::string big_body(64 * 1024 - 6, 'B');
  for (size_t i = 0; i < big_body.size(); i += 997) big_body[i] = char('0' + i % 10);
  const std::string big = frame(int32_t(6 + big_body.size()), big_body);
  const size_t head = 1000;
  send_all(fd, bytes + big.substr(0, head));

  // The reader stops once the main thread holds its most messages; the
  // first frame not taken stands at the buffer's front.
  const int most = g_net.settings.max_queued_messages;
  ASSERT_LT(most, int(frames.size()));
  bool paused = false;
  for (int64_t end = now_ms() + 10000; !paused && now_ms() < end;) {
    {
      ServerLock lock;
      const m4socket& s = g_net.socketTable[slot];
      paused = s.read_paused && s.queued_messages == most;
      if (paused) {
        const std::string& next = frames[size_t(most)];
        const size_t shown = std::min(next.size(), size_t(s.received));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.receive_buffer), shown),
                  next.substr(0, shown));
      }
    }
    if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(paused) << "the reader never paused";

  // The large frame's rest waits in the socket until the reader goes on.
  send_all(fd, big.substr(head));
  for (size_t i = 0; i < frames.size(); i++) {
    m4msghdr* m = next_event(5000);
    ASSERT_TRUE(m) << "frame " << i;
    EXPECT_EQ(m->type, msg_data);
    EXPECT_EQ(m->type == msg_data ? layer_event_bytes(m) : std::string(), frames[i]) << "frame " << i;
    treat(m);
  }
  m4msghdr* joined = next_event(5000);
  ASSERT_TRUE(joined);
  EXPECT_TRUE(joined->type == msg_data && layer_event_bytes(joined) == big) << "the split frame is not whole";
  treat(joined);

  // The slot reads on after the large frame and holds nothing at the end.
  const std::string last = frame(10, "last");
  send_all(fd, last);
  m4msghdr* after = next_event(5000);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->type == msg_data ? layer_event_bytes(after) : std::string(), last);
  treat(after);
  {
    ServerLock lock;
    EXPECT_EQ(g_net.socketTable[slot].received, 0);
  }
  close(fd);
  drain_events();
}

TEST_F(NetLayer, BrokenHeadsCloseTheConnectionAndDeliverNothing) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int baseline = free_slots();
  struct Bad {
    const char* name;
    std::string bytes;
  };
  // Each of these stalled the link or handed on runts before.
  const std::vector<Bad> cases = {
      {"byte 0 not 0", frame(8, "ab", 1)},
      {"length 0", frame(0, "abcdef")},
      {"length 3", frame(3, "abcdef")},
      {"negative", frame(-7, "ab")},
      {"over the cap", frame(300 * 1024 * 1024, "ab")},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_to(listener.port());
    ASSERT_GE(fd, 0);
    send_all(fd, frame(7, "a") + c.bytes);
    m4msghdr* good = NextMessageFrom(fd, 2000);
    ASSERT_TRUE(good);
    EXPECT_EQ(layer_event_bytes(good), frame(7, "a"));
    treat(good);
    EXPECT_TRUE(closed_within(fd, 2000));
    close(fd);
    EXPECT_TRUE(wait_free_slots(baseline, 2000));
    while (m4msghdr* m = next_event(50)) {
      EXPECT_NE(m->type, msg_data);
      treat(m);
    }
  }
}

TEST_F(NetLayer, PeerResettingMidFrameFreesTheSlot) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int baseline = free_slots();
  int fd = connect_to(listener.port());
  ASSERT_GE(fd, 0);
  send_all(fd, frame(100, "only part"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
  int logoffs = 0, data = 0;
  while (m4msghdr* m = next_event(300)) {
    logoffs += m->type == msg_disconnect;
    data += m->type == msg_data;
    treat(m);
  }
  EXPECT_EQ(logoffs, 1);
  EXPECT_EQ(data, 0);
  EXPECT_TRUE(wait_free_slots(baseline, 2000));
}

TEST_F(NetLayer, HttpThreadsAnswerPipelinedRequestsInTurn) {
  ggp->cmd.httpThreads = 2;
  Listener listener(s_http);
  ASSERT_TRUE(listener.ok());
  int fd = connect_to(listener.port());
  ASSERT_GE(fd, 0);
  const std::string get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  send_all(fd, get + get);
  // Nothing is served here: two not-found answers, in turn. HTTP threads
  // run at the lowest priority, so on a busy machine the answers may take
  // seconds; the bound only ends a test that would otherwise hang.
  std::string got = read_until(fd, "</HTML>\r\n", 2, 15000);
  size_t first = got.find("HTTP/1.1 404\r\n");
  ASSERT_NE(first, std::string::npos) << got;
  EXPECT_NE(got.find("HTTP/1.1 404\r\n", first + 1), std::string::npos) << got;
  EXPECT_NE(got.find("</HTML>\r\n"), got.rfind("</HTML>\r\n")) << got;
  close(fd);
  // A head over its cap is answered 431 and the connection ends.
  g_net.settings.max_http_head = 200;
  fd = connect_to(listener.port());
  send_all(fd, "GET / HTTP/1.1\r\nX-Long: " + std::string(400, 'a'));
  got = read_until(fd, "\r\n\r\n", 1, 15000);
  EXPECT_EQ(got.rfind("HTTP/1.1 431 ", 0), 0u) << got;
  EXPECT_TRUE(closed_within(fd, 15000));
  close(fd);
  // Each HTTP thread ends on a stop entry of its own.
  StopHttpThreads();
  EXPECT_EQ(HttpThreadsRunning(), 0);
}

TEST_F(NetLayer, SilentAndTricklingPeersTimeOutWhileOthersAreServed) {
  ggp->cmd.httpThreads = 2;
  g_net.settings.first_message_ms = 400;
  Listener clients(s_client);
  Listener web(s_http);
  ASSERT_TRUE(clients.ok() && web.ok());
  int silent = connect_to(clients.port());
  ASSERT_GE(silent, 0);
  // Many peers sending a head one byte at a time, never completing it.
  std::vector<int> tricklers;
  for (int i = 0; i < 40; i++) {
    int fd = connect_to(web.port());
    ASSERT_GE(fd, 0);
    tricklers.push_back(fd);
  }
  const std::string head = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<bool> closed(tricklers.size(), false);
  int64_t start = now_ms();
  for (size_t i = 0; i < head.size() - 1 && now_ms() - start < 3000; i++) {
    for (size_t t = 0; t < tricklers.size(); t++)
      if (!closed[t] && send(tricklers[t], head.data() + i, 1, MSG_NOSIGNAL) <= 0) closed[t] = true;
    if (i == 3) {
      // A normal client is served meanwhile.
      int normal = connect_to(web.port());
      send_all(normal, "GET / HTTP/1.1\r\n\r\n");
      std::string got = read_until(normal, "HTTP/1.1 404", 1, 10000);
      EXPECT_NE(got.find("HTTP/1.1 404"), std::string::npos);
      close(normal);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (size_t t = 0; t < tricklers.size(); t++) {
    EXPECT_TRUE(closed[t] || closed_within(tricklers[t], 2000)) << t;
    close(tricklers[t]);
  }
  EXPECT_TRUE(closed_within(silent, 2000));
  close(silent);
}

TEST_F(NetLayer, FullQuotaEvictsSilentConnectionsAndRefusesWhenNoneIsIdle) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  // Many more silent connections than the table holds: the oldest silent
  // ones are evicted, the server keeps accepting and own connects always
  // find a slot.
  std::vector<int> silent;
  for (int i = 0; i < 200; i++) {
    int fd = connect_to(listener.port());
    if (fd >= 0) silent.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  socket_ref own = DoFindUnusedStream(false);
  EXPECT_GE(own, 0);
  {
    ServerLock lock;
    SetSocketUse(own, s_unused);
  }
  // From another address: 127.0.0.1 holds its share of silent ones.
  int fd = connect_from("127.0.0.9", listener.port());
  ASSERT_GE(fd, 0);
  send_all(fd, frame(6, ""));
  m4msghdr* m = NextMessageFrom(fd, 3000);
  ASSERT_TRUE(m);
  treat(m);
  int closed = 0;
  for (int s : silent) closed += closed_within(s, 20);
  EXPECT_GE(closed, 200 - AcceptQuota());
  for (int s : silent) close(s);
  close(fd);
  // A freed slot is handed out again only once its disconnect is treated:
  // the events are treated while the slots come free, and once more after
  // (a slot's disconnect is queued before the slot is freed).
  settle_slots(g_net.count - 2, 3000);
  ASSERT_GE(free_slots(), g_net.count - 2);

  // Every accepted slot used by a logged-in session (each from an address
  // of its own): a newcomer is accepted and closed at once, with one log
  // line.
  LogCapture log;
  std::vector<int> busy;
  for (int i = 0; i < AcceptQuota(); i++) {
    int c = connect_from(("127.0.1." + std::to_string(i + 1)).c_str(), listener.port());
    send_all(c, frame(6, ""));
    busy.push_back(c);
  }
  int got = 0;
  while (got < AcceptQuota()) {
    m4msghdr* e = next_event(2000);
    if (!e) break;
    if (e->type == msg_data) {
      got++;
      SetSocketSessionOk(e->socket);
    }
    treat(e);
  }
  EXPECT_EQ(got, AcceptQuota());
  int late = connect_to(listener.port());
  EXPECT_TRUE(closed_within(late, 2000));
  close(late);
  EXPECT_EQ(log.count("Too many connections, refused 127.0.0.1:"), 1);
  for (int c : busy) close(c);
  drain_events();
  EXPECT_TRUE(wait_free_slots(g_net.count - 2, 3000));
  drain_events();
}

// A client connection without a logged-in session lives until the login
// deadline whatever it sent; one a session logged in on stays.
// A flood of silent connections on the handset port fills the table: the
// oldest silent ones are closed for the newcomers, and the log says so
// at most once a second (a further line counts those closed since).
TEST_F(NetLayer, ConnectionsClosedForNewcomersAreLogged) {
  Listener listener(s_kshmini);
  ASSERT_TRUE(listener.ok());
  LogCapture log;
  std::vector<int> silent;
  for (int i = 0; i < AcceptQuota() + 40; i++) {
    int fd = connect_to(listener.port());
    if (fd >= 0) silent.push_back(fd);
  }
  // The oldest is the first closed; its line is written before it closes.
  ASSERT_TRUE(closed_within(silent.front(), 5000));
  const std::string text = log.text();
  EXPECT_GE(log.count("Connection closed to make room for a new one: 127.0.0.1:"), 1) << text;
  EXPECT_NE(text.find("(Kestavo Mini)"), std::string::npos) << text;
  for (int fd : silent) close(fd);
  drain_events();
  EXPECT_TRUE(wait_free_slots(g_net.count - 2, 3000));
}

TEST_F(NetLayer, AClientConnectionWithoutALoginEndsAtItsDeadline) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  g_net.settings.login_ms = 500;
  auto open = [&](const char* from, bool loggedIn) {
    int fd = connect_from(from, listener.port());
    send_all(fd, frame(6, ""));
    m4msghdr* m = next_event(3000);
    while (m && m->type != msg_data) {
      treat(m);
      m = next_event(3000);
    }
    EXPECT_TRUE(m);
    if (m && loggedIn) SetSocketSessionOk(m->socket);
    if (m) treat(m);
    return fd;
  };
  int newcomer = open("127.0.2.1", false), user = open("127.0.2.2", true);
  EXPECT_TRUE(closed_within(newcomer, 3000));
  EXPECT_FALSE(closed_within(user, 300));
  close(newcomer);
  close(user);
  drain_events();
}

// A client connection whose replies are not taken is not read further:
// its messages wait until its output is sent, then come in their order.
// Before a login, output past its cap ends the connection.
TEST_F(NetLayer, AClientThatTakesNoRepliesIsHeldBackAndThenClosedPastTheCap) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int fd = connect_from("127.0.3.1", listener.port());
  const socket_ref slot = FirstFrameSlot(fd);
  ASSERT_GE(slot, 0);
  // More than the pause mark waits in the queue: further messages are not
  // handed on.
  const std::string big(size_t(g_net.settings.send_pause_bytes) + (8 << 20), 'r');
  ASSERT_TRUE(SendData4(big.data(), int64_t(big.size()), slot));
  send_all(fd, frame(7, "a") + frame(7, "b"));
  EXPECT_EQ(NextEventOf(slot, 500), nullptr);
  // The client reads: the two come, in their order.
  std::string got;
  std::vector<std::string> bodies;
  const int64_t end = now_ms() + 10000;
  while (bodies.size() < 2 && now_ms() < end) {
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) got.append(buffer, size_t(n));
    if (m4msghdr* e = DequeueMessage()) {
      if (e->type == msg_data && e->socket == slot)
        bodies.push_back(std::string(static_cast<const char*>(e->data) + 6, 1));
      treat(e);
    }
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"a", "b"}));
  // Past the cap before a login the connection ends, logged.
  LogCapture log;
  std::string more(size_t(g_net.settings.send_close_bytes_before_login) + 1, 'x');
  EXPECT_FALSE(SendData4(more.data(), int64_t(more.size()), slot));
  EXPECT_TRUE(closed_within(fd, 3000));
  EXPECT_EQ(log.count("Replies not taken by 127.0.3.1"), 1);
  close(fd);
  drain_events();
}

// Up to count bytes from the socket, as they come (a bound of ten seconds
// only against a hang); fewer when the connection ends first.
std::string ReceiveBytes(int fd, size_t count) {
  std::string got;
  char buffer[65536];
  const int64_t end = now_ms() + 10000;
  while (got.size() < count && now_ms() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

TEST_F(NetLayer, LargeSendsQueueAndDrainInOrder) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int fd = connect_to(listener.port());
  const socket_ref slot = FirstFrameSlot(fd);
  ASSERT_GE(slot, 0);
  std::string big(4 << 20, 0);
  for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 7 + i / 4096);
  // The client reads nothing yet: most of it is queued.
  ASSERT_TRUE(SendData4(big.data(), int64_t(big.size()), slot));
  EXPECT_GT(SendListSize(slot, true), 0);
  EXPECT_TRUE(ReceiveBytes(fd, big.size()) == big);
  EXPECT_EQ(SendListSize(slot, true), 0);
  // A send of nothing to a usable slot succeeds and sends nothing.
  EXPECT_TRUE(SendData4("", 0, slot));
  close(fd);
  drain_events();
}

// Replies sent while their connection's output is held (a commit group's,
// until its flush) stay queued, whole; when the holder lets go they leave
// in their order, the part the socket does not take at once after it.
TEST_F(NetLayer, HeldRepliesLeaveInOrderWhenTheHolderLetsGo) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int fd = connect_to(listener.port());
  const socket_ref slot = FirstFrameSlot(fd);
  ASSERT_GE(slot, 0);
  const std::string first = "a short reply";
  std::string big(4 << 20, 0);
  for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 5 + i / 8192);
  HoldSocketOutput(slot, true);
  ASSERT_TRUE(SendData4(first.data(), int64_t(first.size()), slot));
  ASSERT_TRUE(SendData4(big.data(), int64_t(big.size()), slot));
  EXPECT_EQ(SendListSize(slot, true), int64_t(first.size() + big.size()));
  HoldSocketOutput(slot, false);
  EXPECT_TRUE(ReceiveBytes(fd, first.size() + big.size()) == first + big);
  EXPECT_EQ(SendListSize(slot, true), 0);
  close(fd);
  drain_events();
}

// Three connections to a port: their descriptors, their slots and the
// slots' lives (Connect: false when a slot was not found).
struct ThreeConnections {
  int fds[3];
  socket_ref slots[3];
  uint32_t lives[3];
  bool Connect(int port) {
    for (int i = 0; i < 3; i++) {
      fds[i] = connect_to(port);
      slots[i] = FirstFrameSlot(fds[i]);
      if (slots[i] < 0) return false;
      ServerLock lock;
      lives[i] = g_net.socketTable[slots[i]].life;
    }
    return true;
  }
};

// A commit group's replies are let go of together (a ticket already
// reached lets go at once) and what the sockets do not take is left to the
// sender thread: each slot's held replies arrive whole and in order; a
// slot whose life changed since it was held (closed and taken again) is
// not let go.
TEST_F(NetLayer, HeldRepliesOfSeveralSlotsGoWithTheSender) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  ThreeConnections connections;
  ASSERT_TRUE(connections.Connect(listener.port()));
  auto& [fds, slots, lives] = connections;
  std::string replies[3];
  for (int i = 0; i < 3; i++) {
    replies[i] = "reply " + std::to_string(i) + ": " + std::string(size_t(100000 * (i + 1)), char('a' + i));
    HoldSocketOutput(slots[i], true);
    ASSERT_TRUE(SendData4(replies[i].data(), int64_t(replies[i].size()), slots[i]));
  }
  HoldOutputsUntil({{slots[0], lives[0]}, {slots[1], lives[1]}, {slots[2], lives[2] + 1}}, 0);
  for (int i = 0; i < 2; i++) EXPECT_TRUE(ReceiveBytes(fds[i], replies[i].size()) == replies[i]) << i;
  EXPECT_EQ(SendListSize(slots[2], true), int64_t(replies[2].size()));
  HoldSocketOutput(slots[2], false);
  EXPECT_TRUE(ReceiveBytes(fds[2], replies[2].size()) == replies[2]);
  for (int fd : fds) close(fd);
  drain_events();
}

// A connection closed while its reply was held (a request refused inside
// a commit group, its reply waiting for the group's commit) ends once the
// reply has been let go of and sent: the sender, whose round saw the slot
// still holding its reply, is woken again to end it, rather than waiting
// for its next timed round (up to 20 s).
TEST_F(NetLayer, AConnectionClosedWhileItsReplyWasHeldEndsOnceTheReplyHasGone) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  const int fd = connect_to(listener.port());
  const socket_ref slot = FirstFrameSlot(fd);
  ASSERT_GE(slot, 0);
  uint32_t life;
  {
    ServerLock lock;
    life = g_net.socketTable[slot].life;
  }
  const std::string reply = "refused";
  HoldSocketOutput(slot, true);
  ASSERT_TRUE(SendData4(reply.data(), int64_t(reply.size()), slot));
  CloseSocketFn(slot, "test");
  // The sender's round woken by the close has run (it clears the wake at
  // its start and holds the server mutex to its end): the reply was held.
  const int64_t until = now_ms() + 20000;
  while (now_ms() < until) {
    ServerLock lock;
    if (!g_net.wake_flag && g_net.sender_round_at != INT64_MAX) break;
  }
  int64_t round;
  {
    ServerLock lock;
    round = g_net.sender_round_at;
    ASSERT_EQ(g_net.socketTable[slot].life, life);
  }
  HoldOutputsUntil({{slot, life}}, 0);
  {
    ServerLock lock;
    const bool woken = g_net.wake_flag || g_net.sender_round_at != round || g_net.socketTable[slot].life != life;
    EXPECT_TRUE(woken) << "nothing wakes the sender to end the connection";
  }
  EXPECT_EQ(ReceiveBytes(fd, reply.size()), reply);
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
  close(fd);
  drain_events();
}

// The journaled server's replies wait for the sync of the commit before
// them. Tickets stand for the journal's commits handed to its sync thread
// (far above any other test's, and above those an earlier run of this test
// reached, since reached tickets stay reached): a
// main-thread send while a ticket is pending is held until it is reached;
// a commit group's slots wait for the group's ticket; a later ticket
// reached lets the earlier ones go; and a slot held by two holders leaves
// only when the last lets go.
uint64_t g_test_written = 0;
uint64_t test_ticket_source() { return g_test_written; }

// Set while the test holds the server mutex in a section of its own; a
// send that lets the mutex go meanwhile notes it.
std::atomic<bool> g_in_locked_section{false};
std::atomic<bool> g_section_let_go{false};
void note_send_without_mutex(socket_ref) {
  if (g_in_locked_section.load()) g_section_let_go = true;
}

TEST_F(NetLayer, RepliesWaitForTheirSyncTicketAndTheLastHolder) {
  ASSERT_TRUE(IsMainThread());
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  ThreeConnections connections;
  ASSERT_TRUE(connections.Connect(listener.port()));
  auto& [fds, slots, lives] = connections;
  // Each run starts past the last ticket the one before reached.
  static uint64_t next_base = uint64_t(1) << 40;
  const uint64_t base = next_base;
  next_base += 16;
  HeldRepliesReached(base);
  g_test_written = base;
  SetHeldReplyTicketSource(test_ticket_source);
  auto send = [&](int i, const std::string& text) {
    ASSERT_TRUE(SendData4(text.data(), int64_t(text.size()), slots[i]));
  };
  // Nothing pending: a reply leaves at once.
  send(0, "now");
  EXPECT_EQ(ReceiveBytes(fds[0], 3), "now");

  // Commit base+1 handed over: replies on slot 0 wait, held once however
  // many are sent. Slot 1 is a commit group's, held from its start, and
  // waits for the group's commit base+2; a second holder (a web request's
  // own hold) also holds it.
  g_test_written = base + 1;
  send(0, "ab");
  send(0, "cd");
  HoldSocketOutput(slots[1], true);
  HoldSocketOutput(slots[1], true);
  send(1, "group");
  g_test_written = base + 2;
  HoldOutputsUntil({{slots[1], lives[1]}}, base + 2);
  EXPECT_EQ(SendListSize(slots[0], true), 4);
  EXPECT_EQ(SendListSize(slots[1], true), 5);

  HeldRepliesReached(base + 1);
  EXPECT_EQ(ReceiveBytes(fds[0], 4), "abcd");
  EXPECT_EQ(SendListSize(slots[1], true), 5) << "its sync has not ended";
  HeldRepliesReached(base + 2);
  EXPECT_EQ(SendListSize(slots[1], true), 5) << "its other holder still holds it";
  HoldSocketOutput(slots[1], false);
  EXPECT_EQ(ReceiveBytes(fds[1], 5), "group");

  // Two commits pending: one sync ending after both lets both go; a
  // group whose ticket is already reached is let go at once.
  g_test_written = base + 3;
  send(2, "x");
  g_test_written = base + 4;
  HoldSocketOutput(slots[0], true);
  send(0, "y");
  HoldOutputsUntil({{slots[0], lives[0]}}, base + 4);
  EXPECT_EQ(SendListSize(slots[2], true), 1);
  EXPECT_EQ(SendListSize(slots[0], true), 1);
  HeldRepliesReached(base + 4);
  EXPECT_EQ(ReceiveBytes(fds[2], 1), "x");
  EXPECT_EQ(ReceiveBytes(fds[0], 1), "y");
  HoldSocketOutput(slots[1], true);
  send(1, "z");
  HoldOutputsUntil({{slots[1], lives[1]}}, base + 3);
  EXPECT_EQ(ReceiveBytes(fds[1], 1), "z");

  // A hold let go while a commit's sync is pending (a web request's, held
  // around its commit) hands its reply to that sync.
  HoldSocketOutput(slots[1], true);
  send(1, "web");
  g_test_written = base + 5;
  HoldSocketOutput(slots[1], false);
  EXPECT_EQ(SendListSize(slots[1], true), 3);
  HeldRepliesReached(base + 5);
  EXPECT_EQ(ReceiveBytes(fds[1], 3), "web");

  // A ticket reached on the main thread while it holds the server mutex
  // (a commit it forced itself, inside a send) lets the replies go.
  // That section keeps the mutex throughout: the sender sends them.
  g_test_written = base + 6;
  send(2, "self");
  SetSendProbe(note_send_without_mutex);
  {
    ServerLock lock;
    g_in_locked_section = true;
    HeldRepliesReached(base + 6);
    g_in_locked_section = false;
  }
  SetSendProbe(nullptr);
  EXPECT_FALSE(g_section_let_go.load()) << "the server mutex was let go inside the caller's section";
  EXPECT_EQ(ReceiveBytes(fds[2], 4), "self");

  // A ticket reached on another thread (the sync thread) with more work
  // waiting for it leaves the replies to the sender: none is sent on
  // that thread, and all of them leave, in order.
  g_test_written = base + 7;
  send(0, "left");
  send(1, "to the");
  send(2, "sender");
  std::atomic<bool> sentThere{false};
  static std::atomic<bool>* s_sent_there = nullptr;
  static std::atomic<std::thread::id> s_reacher{};
  s_sent_there = &sentThere;
  SetSendProbe([](socket_ref) {
    if (std::this_thread::get_id() == s_reacher.load()) *s_sent_there = true;
  });
  std::thread([&] {
    s_reacher = std::this_thread::get_id();
    init_thread_mm();
    HeldRepliesReached(base + 7, true);
    mm_shutdown_this_thread();
  }).join();
  EXPECT_EQ(ReceiveBytes(fds[0], 4), "left");
  EXPECT_EQ(ReceiveBytes(fds[1], 6), "to the");
  EXPECT_EQ(ReceiveBytes(fds[2], 6), "sender");
  SetSendProbe(nullptr);
  s_reacher = std::thread::id{};
  EXPECT_FALSE(sentThere.load()) << "the thread that reached the ticket sent a reply itself";

  // A send from another thread is never held for a ticket. The thread
  // has its own allocator blocks, as every thread of the program: the
  // send may have to queue its bytes (the sender may still be ending its
  // send of "self" on the slot).
  g_test_written = base + 8;
  std::thread([&] {
    init_thread_mm();
    send(2, "other");
    mm_shutdown_this_thread();
  }).join();
  EXPECT_EQ(ReceiveBytes(fds[2], 5), "other");
  SetHeldReplyTicketSource(nullptr);
  HeldRepliesReached(base + 8);
  for (int fd : fds) close(fd);
  drain_events();
}

TEST_F(NetLayer, OpenConnectionConnectsOrGivesTheSlotBack) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int baseline = free_slots();
  hstring host;
  host.copyc("127.0.0.1");
  socket_ref ref = OpenConnection(host, listener.port(), false, s_server, 2);
  ASSERT_GE(ref, 0);
  {
    ServerLock lock;
    EXPECT_EQ(g_net.socketTable[ref].use, s_server);
    EXPECT_EQ(g_net.socketTable[ref].state, 5);
  }
  CloseSocketNowFn(ref, "test");
  int error = 0;
  const closed_port closed;
  EXPECT_EQ(OpenConnection(host, closed.port(), false, s_server, 2, &error), -1);
  EXPECT_EQ(error, ECONNREFUSED);
  hstring blank;
  EXPECT_EQ(OpenConnection(blank, 80, false, s_server, 2), -1);
  drain_events();
  EXPECT_TRUE(wait_free_slots(baseline, 2000));
}

TEST(NetAddresses, TextForms) {
  m4_socket_address v4 = cstr2ip("127.0.0.1");
  v4.port = htons(8080);
  m4_socket_address v6 = cstr2ip("::1");
  struct Case {
    m4_socket_address address;
    bool with_port;
    const char* text;
  };
  const Case cases[] = {
      {v4, true, "127.0.0.1:8080"},
      {v4, false, "127.0.0.1"},
      {v6, true, "[0000:0000:0000:0000:0000:0000:0000:0001]"},
      {BlankSocketAddress(), false, "255.255.255.255"},
  };
  for (const Case& c : cases) {
    hstring out;
    CatNetIP(c.address, out, c.with_port);
    EXPECT_EQ(std::string(out.data(), size_t(out.length())), c.text);
  }
  EXPECT_TRUE(IsBlankAddress(cstr2ip("")));
  char text[256];
  GetOSErrorCString(text, ECONNRESET);
  EXPECT_STRNE(text, "");
  GetOSErrorCString(text, 100000);
  EXPECT_NE(std::string(text).find("100000"), std::string::npos);
}

TEST_F(NetLayer, EventListOrderAndCounting) {
  auto handle = [](int n) {
    void* h = m4malloc(n);
    std::memset(h, 0, size_t(n));
    return h;
  };
  CommonEnqueueMessage(handle(4), msg_key, -1, 0);
  CommonEnqueueMessage(handle(4), msg_died, -1, 0);
  CommonEnqueueMessage(handle(4), msg_key, -1, 0);
  PushBackMessage(handle(4), msg_bonjour, -1);
  SortTxTypeLast(msg_key);
  std::vector<int> kinds;
  for (;;) {
    void* data = nullptr;
    socket_ref socket = -1;
    int value = 0;
    int kind = DequeueMessage(data, socket, false, value, -1, -1);
    if (kind == msg_nullevent) break;
    kinds.push_back(kind);
    m4free(data);
  }
  EXPECT_EQ(kinds, (std::vector<int>{msg_bonjour, msg_died, msg_key, msg_key}));
  EXPECT_EQ(EventCount(), 0);
  // A one-byte message of a line slot counts and is never read past its
  // end; a frame carrying an asynchronous call does not count.
  socket_ref line = DoFindUnusedStream(false);
  socket_ref framed = DoFindUnusedStream(false);
  {
    ServerLock lock;
    SetSocketUse(line, s_host2t);
    SetSocketUse(framed, s_client);
  }
  m4msghdr one{};
  one.type = msg_data;
  one.socket = line;
  one.data = handle(1);
  EXPECT_TRUE(MessageCountsInQueue(&one));
  m4msghdr async{};
  async.type = msg_data;
  async.socket = framed;
  async.data = handle(8);
  static_cast<unsigned char*>(async.data)[7] = 28;
  EXPECT_FALSE(MessageCountsInQueue(&async));
  m4free(one.data);
  m4free(async.data);
  {
    ServerLock lock;
    SetSocketUse(line, s_unused);
    SetSocketUse(framed, s_unused);
  }
}

}  // namespace

namespace {

TEST(NetStreams, ReadTCPstreamEndsAtOnceAtEndOfStreamAndWaitsForSilence) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  char buffer[16];
  send(pair[1], "hi", 2, 0);
  EXPECT_EQ(ReadTCPstream(pair[0], buffer, sizeof buffer, 0, 5), 2);
  int64_t start = now_ms();
  EXPECT_EQ(ReadTCPstream(pair[0], buffer, sizeof buffer, 0, 1), -1);  // silence: the time-out
  EXPECT_GE(now_ms() - start, 900);
  close(pair[1]);
  start = now_ms();
  EXPECT_EQ(ReadTCPstream(pair[0], buffer, sizeof buffer, 0, 30), -1);  // end of stream: at once
  EXPECT_LT(now_ms() - start, 5000);
  close(pair[0]);
}

TEST_F(NetLayer, IPv6ListenersAndConnectsUseTheirFamily) {
  std::string saved = ggp->cmd.bindAddress;
  std::snprintf(ggp->cmd.bindAddress, sizeof ggp->cmd.bindAddress, "::1");
  int port = free_port();
  bool listening = StartListener(port, s_client);
  std::snprintf(ggp->cmd.bindAddress, sizeof ggp->cmd.bindAddress, "%s", saved.c_str());
  if (!listening) GTEST_SKIP() << "no IPv6 loopback here";
  hstring host;
  host.copyc("::1");
  socket_ref ref = OpenConnection(host, port, false, s_server, 2);
  EXPECT_GE(ref, 0);
  m4msghdr* m = nullptr;
  if (ref >= 0) {
    ASSERT_TRUE(SendData4(frame(8, "v6").data(), 8, ref));
    // A close from an earlier test's connection may still be on its way:
    // wait for this connection's frame itself.
    for (int64_t end = now_ms() + 3000; (m = next_event(int(std::max<int64_t>(end - now_ms(), 0)))) != nullptr;) {
      if (m->type == msg_data && layer_event_bytes(m) == frame(8, "v6")) break;
      treat(m);
    }
    ASSERT_TRUE(m);
    hstring peer;
    CatSocketRemoteIP(m->socket, peer, false);
    EXPECT_EQ(std::string(peer.data(), size_t(peer.length())), "[0000:0000:0000:0000:0000:0000:0000:0001]");
    treat(m);
    CloseSocketNowFn(ref, "test");
  }
  ServerLock lock;
  for (socket_ref i = 0; i < g_net.count; i++)
    if (g_net.socketTable[i].use == s_listener && g_net.socketTable[i].port == port) DoCloseSocket(i);
  if (g_net.main_listener_fd != -1 && FdToSock(g_net.main_listener_fd) < 0) g_net.main_listener_fd = -1;
}

TEST_F(NetLayer, KillAllHttpStreamsSparesConnectionsWithWorkInFlight) {
  struct Case {
    const char* name;
    int received, thread_count, queued;
    bool survives;
  };
  const Case cases[] = {
      {"idle", 0, 0, 0, false},
      {"bytes held", 10, 0, 0, true},
      {"request at a thread", 0, 1, 0, true},
      {"message at the main thread", 0, 0, 1, true},
  };
  std::vector<socket_ref> refs;
  for (const Case& c : cases) {
    socket_ref ref = DoFindUnusedStream(false);
    ASSERT_GE(ref, 0);
    ServerLock lock;
    SetSocketUse(ref, s_http);
    g_net.socketTable[ref].received = c.received;
    g_net.socketTable[ref].thread_count = c.thread_count;
    g_net.socketTable[ref].queued_messages = c.queued;
    refs.push_back(ref);
  }
  KillAllHttpStreams(false);
  ServerLock lock;
  for (size_t i = 0; i < refs.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(g_net.socketTable[refs[i]].use == s_http, cases[i].survives);
    g_net.socketTable[refs[i]].received = 0;
    g_net.socketTable[refs[i]].thread_count = 0;
    g_net.socketTable[refs[i]].queued_messages = 0;
    if (g_net.socketTable[refs[i]].use == s_http) DoCloseSocket(refs[i]);
  }
}

}  // namespace

// A client connection's failure seen twice before its slot is torn down
// (by the listener's round and by a reply waiter's own poll of the
// descriptor) lists one disconnect: treating one clears the slot's mark,
// so a second would be treated against the next connection in the slot.
TEST_F(NetLayer, AClientsFailureSeenTwiceListsOneDisconnect) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  const int fd = connect_to(listener.port());
  const socket_ref slot = FirstFrameSlot(fd);
  ASSERT_GE(slot, 0);
  {
    ServerLock lock;
    const OS_SOCKET own = g_net.socketTable[slot].fd;
    HandleFdExcept(own);
    HandleFdExcept(own);
  }
  // The descriptor is closed with the slot's clearing: every event of the
  // connection is listed by then.
  EXPECT_TRUE(closed_within(fd, 3000));
  close(fd);
  int disconnects = 0;
  while (m4msghdr* m = DequeueMessage()) {
    disconnects += m->type == msg_disconnect && m->socket == slot;
    treat(m);
  }
  EXPECT_EQ(disconnects, 1);
  ServerLock lock;
  EXPECT_EQ(g_net.socketTable[slot].disconnect_pending, 0);
}

// A connection's disconnect waits in the main event list after its slot is
// cleared: the slot is not handed to a new connection before the
// disconnect is treated, or the disconnect's handlers (failing the
// requests that wait on the slot, dropping its postponed requests) would
// hit the new connection.
TEST_F(NetLayer, ASlotWaitsForItsQueuedDisconnectBeforeItIsReused) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int fd = connect_to(listener.port());
  ASSERT_GE(fd, 0);
  close(fd);
  m4msghdr* disconnect = nullptr;
  while (m4msghdr* m = next_event(2000)) {
    if (m->type == msg_disconnect) {
      disconnect = m;
      break;
    }
    treat(m);
  }
  ASSERT_TRUE(disconnect);
  const socket_ref closed = disconnect->socket;
  ASSERT_GE(closed, 0);
  bool cleared = false;
  for (int i = 0; i < 200 && !cleared; i++) {
    {
      ServerLock lock;
      cleared = Slot(closed)->use == s_unused;
    }
    if (!cleared) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(cleared);
  std::vector<socket_ref> taken;
  for (socket_ref r = DoFindUnusedStream(false); r >= 0; r = DoFindUnusedStream(false)) taken.push_back(r);
  EXPECT_EQ(std::count(taken.begin(), taken.end(), closed), 0);
  {
    ServerLock lock;
    for (socket_ref r : taken) SetSocketUse(r, s_unused);
  }
  treat(disconnect);
  socket_ref again = -1;
  for (socket_ref r = DoFindUnusedStream(false); r >= 0 && again < 0; r = DoFindUnusedStream(false)) {
    if (r == closed) again = r;
    taken.push_back(r);
  }
  EXPECT_EQ(again, closed);
  ServerLock lock;
  for (socket_ref r : taken) SetSocketUse(r, s_unused);
}

// The listener pauses its reading while the main thread is far behind,
// for whole seconds per thousand messages above 21000 as the round starts,
// but only while it stays behind: a client handed a large initial fill at
// once treats it in a fraction of a second, and a pause that ran its full
// length (here about a minute) stopped it reading its server long after.
TEST_F(NetLayer, TheListenersPauseEndsOnceTheMainThreadIsBackAtTheThreshold) {
  const int before = EventCount();
  EventCountAdd(80000 - before);
  const int waiting = EventCount();
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread listener([&] {
    ListenerBackPressure(waiting);
    done.set_value();
  });
  // Still 9000 above: the pause goes on.
  EventCountAdd(30000 - EventCount());
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EventCountAdd(21000 - EventCount());
  // (The bound only keeps a hang from stopping the run.)
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  listener.join();
  EventCountAdd(before - EventCount());
}
