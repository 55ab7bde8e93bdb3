// A thread waiting for a reply on its server connection reads the slot
// itself: what it reads reaches the main event list whole and in order
// with what the listener reads before and after, the next wait reads it
// again, the slot goes back to the listener when no wait comes, a hang-up
// closes it, and the event descriptor still ends the wait.
#include <gtest/gtest.h>

#include <sys/eventfd.h>

#include <thread>

#include "base/hstring.h"
#include "net/s4listen.h"
#include "net/s4poll.h"
#include "netfixture.h"

using namespace nettest;

namespace {

// A plain TCP listener the test accepts from: the peer of a kind-2 slot.
struct PlainServer {
  int listen_fd = -1, port = 0;
  PlainServer() {
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    socklen_t len = sizeof in;
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&in), &len);
    port = ntohs(in.sin_port);
    listen(listen_fd, 4);
  }
  ~PlainServer() { close(listen_fd); }
};

class ReplyWait : public ::testing::Test {
 protected:
  void SetUp() override {
    start_layer();
    drain_events();
    free_at_start_ = free_slots();
    event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    hstring host;
    host.copyc("127.0.0.1");
    // The connection opens with a TLS hello that the peer refuses: the
    // peer is accepted while the connection is being made.
    std::thread acceptor([&] { peer_ = accept_plain(server_.listen_fd); });
    ref_ = OpenConnection(host, server_.port, false, s_server, 5);
    acceptor.join();
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    if (ref_ >= 0) CloseSocketFn(ref_, "test");
    close(event_fd_);
    settle_slots(free_at_start_, 2000);
  }
  // A reply the peer sends while a wait runs: the wait reads it, and the
  // wait's end leaves the slot out of the listener's set.
  void first_reply_by_a_wait() {
    ASSERT_GE(ref_, 0);
    ASSERT_GE(peer_, 0);
    std::thread sender = later([&] { send_all(peer_, frame(8, "ab")); });
    WaitOnReplySocket(ref_, event_fd_, 5000);
    sender.join();
    m4msghdr* first = own_message();
    ASSERT_TRUE(first);
    EXPECT_EQ(bytes(first), frame(8, "ab"));
    treat(first);
  }
  // The next listed event of this test's slot, or null when none is
  // listed. Events of other slots are treated on the way: in one process
  // an earlier test's connection can still end late (its disconnect is
  // listed after this test began), and that is not this slot's traffic.
  m4msghdr* own_message() {
    while (m4msghdr* m = DequeueMessage()) {
      if (m->socket == ref_) return m;
      treat(m);
    }
    return nullptr;
  }
  // The event of this slot with these bytes, waited for at most ms.
  static m4msghdr* event_of(socket_ref ref, int ms) {
    for (int64_t end = now_ms() + ms;;) {
      m4msghdr* m = next_event(int(std::max<int64_t>(end - now_ms(), 0)));
      if (!m || (m->type == msg_data && m->socket == ref)) return m;
      treat(m);
    }
  }
  static std::string bytes(const m4msghdr* m) {
    return std::string(static_cast<const char*>(m->data), size_t(m4blocksize(m->data)));
  }
  // Sends after a pause, while the test thread already waits.
  std::thread later(std::function<void()> what) {
    return std::thread([what] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      what();
    });
  }

  PlainServer server_;
  int event_fd_ = -1, peer_ = -1, free_at_start_ = 0;
  socket_ref ref_ = -1;
};

TEST_F(ReplyWait, TheWaiterReadsInOrderWithTheListenerAndGivesTheSlotBack) {
  ASSERT_GE(ref_, 0);
  ASSERT_GE(peer_, 0);
  const std::string second = frame(10, "wxyz");
  // A whole frame and the head of the next one arrive during the wait.
  std::thread sender = later([&] { send_all(peer_, frame(8, "ab") + second.substr(0, 5)); });
  const int64_t start = now_ms();
  WaitOnReplySocket(ref_, event_fd_, 5000);
  const int64_t took = now_ms() - start;
  sender.join();
  // Only the waiter could have listed it this soon: the listener's hand-on
  // does not signal this descriptor.
  EXPECT_LT(took, 4000);
  m4msghdr* first = own_message();
  ASSERT_TRUE(first);
  EXPECT_EQ(bytes(first), frame(8, "ab"));
  EXPECT_EQ(first->socket, ref_);
  treat(first);
  EXPECT_EQ(own_message(), nullptr);  // the half frame stays held
  {
    ServerLock lock;
    EXPECT_EQ(g_net.socketTable[ref_].reader, kReaderNone);
    EXPECT_EQ(g_net.socketTable[ref_].received, 5);
  }
  // The rest comes after the wait: the listener reads it, so the slot is
  // back in its instance, and the frame completes with the held bytes.
  send_all(peer_, second.substr(5));
  m4msghdr* next = event_of(ref_, 3000);
  ASSERT_TRUE(next);
  EXPECT_EQ(bytes(next), second);
  treat(next);
}

TEST_F(ReplyWait, TheNextWaitReadsTheSlotAndTheListenerGetsItBackWithoutOne) {
  ASSERT_NO_FATAL_FAILURE(first_reply_by_a_wait());
  // The next reply comes before its wait begins (a fast server), on the
  // slot the first wait left out of the listener's set: the wait finds it
  // at once.
  send_all(peer_, frame(9, "cde"));
  const int64_t start = now_ms();
  WaitOnReplySocket(ref_, event_fd_, 5000);
  EXPECT_LT(now_ms() - start, 4000);
  m4msghdr* next = own_message();
  ASSERT_TRUE(next);
  EXPECT_EQ(bytes(next), frame(9, "cde"));
  treat(next);
  // Without a further wait the slot is the listener's again.
  send_all(peer_, frame(8, "fg"));
  m4msghdr* later_one = event_of(ref_, 3000);
  ASSERT_TRUE(later_one);
  EXPECT_EQ(bytes(later_one), frame(8, "fg"));
  treat(later_one);
}

TEST_F(ReplyWait, ARequestNobodyWaitsForGivesTheSlotBackAtOnce) {
  ASSERT_NO_FATAL_FAILURE(first_reply_by_a_wait());
  // A request with a callback went out: its reply is the listener's to
  // read, now, not once the slot's rest after the wait is over.
  GiveBackParkedReplySocket(ref_);
  {
    ServerLock lock;
    EXPECT_EQ(Slot(ref_)->parked_ms, 0);
  }
  send_all(peer_, frame(9, "hij"));
  m4msghdr* reply = event_of(ref_, 3000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(bytes(reply), frame(9, "hij"));
  treat(reply);
}

TEST_F(ReplyWait, TheEventDescriptorEndsTheWaitAndIsEmptied) {
  ASSERT_GE(ref_, 0);
  std::thread signal = later([&] {
    uint64_t one = 1;
    (void)!write(event_fd_, &one, sizeof one);
  });
  const int64_t start = now_ms();
  WaitOnReplySocket(ref_, event_fd_, 5000);
  signal.join();
  EXPECT_LT(now_ms() - start, 4000);
  uint64_t count = 0;
  EXPECT_LT(read(event_fd_, &count, sizeof count), 0);  // nothing left
  // Without a signal or data the wait lasts its time and gives the slot back.
  WaitOnReplySocket(ref_, event_fd_, 20);
  {
    ServerLock lock;
    EXPECT_EQ(g_net.socketTable[ref_].reader, kReaderNone);
  }
  send_all(peer_, frame(8, "ab"));
  m4msghdr* m = event_of(ref_, 3000);
  ASSERT_TRUE(m);
  EXPECT_EQ(bytes(m), frame(8, "ab"));
  treat(m);
}

TEST_F(ReplyWait, AHangUpReadByTheWaiterClosesTheSlot) {
  ASSERT_GE(ref_, 0);
  std::thread closer = later([&] {
    close(peer_);
    peer_ = -1;
  });
  WaitOnReplySocket(ref_, event_fd_, 5000);
  closer.join();
  {
    ServerLock lock;
    const m4socket& s = g_net.socketTable[ref_];
    EXPECT_TRUE(s.use == s_unused || s.dead_line != -1 || s.state >= 6);
  }
  ref_ = -1;
}

TEST_F(ReplyWait, OtherKindsAreLeftToTheListener) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int fd = connect_to(listener.port());
  ASSERT_GE(fd, 0);
  send_all(fd, frame(8, "ab"));
  m4msghdr* m = next_event(3000);
  ASSERT_TRUE(m);
  socket_ref accepted = m->socket;
  treat(m);
  // An accepted client connection is not a reply socket: the wait only
  // sleeps on the descriptor, and the listener keeps reading the slot.
  std::thread sender = later([&] { send_all(fd, frame(9, "cde")); });
  WaitOnReplySocket(accepted, event_fd_, 300);
  sender.join();
  m4msghdr* next = event_of(accepted, 3000);
  ASSERT_TRUE(next);
  EXPECT_EQ(bytes(next), frame(9, "cde"));
  treat(next);
  close(fd);
}

}  // namespace
