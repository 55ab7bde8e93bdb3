// The direct send of a reply on a plain web connection runs without the
// server mutex, the slot marked sending: another thread takes the mutex
// meanwhile, bytes it sends on the slot then are queued behind the ones
// under way (the peer reads both in their order), and a free it asks for
// then never closes the descriptor under the sender (the sender carries
// the free out when it takes the mutex back). A held reply let go is sent
// from its queue the same way, and a hold taken meanwhile keeps what was
// queued behind it.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/m4hand.h"
#include "net/s4send.h"
#include "netfixture.h"

using namespace nettest;

namespace {

// What the probe's other thread found while the sender, without the
// mutex, was about to send.
struct DuringSend {
  std::atomic<socket_ref> target{-1};
  std::atomic<bool> free{false};  // frees the slot, else sends "second"
  std::atomic<bool> hold{false};  // holds the slot's output before it sends
  std::atomic<bool> close_now{false};  // closes the connection at once instead
  std::atomic<bool> fired{false};
  std::atomic<bool> in_time{false};  // the other thread got the mutex meanwhile
  bool fd_open_after = false;
  bool slot_kept = false;
  OS_SOCKET fd = -1;
};
DuringSend g_during;

void act_from_another_thread(socket_ref ref) {
  if (ref != g_during.target.load() || g_during.fired.exchange(true)) return;
  // A sender that held the mutex would keep the other thread waiting.
  g_during.in_time = finished_on_other_thread(
      [ref] {
        if (g_during.close_now) {
          CloseSocketNowFn(ref, "test");
          return;
        }
        if (!g_during.free) {
          if (g_during.hold) HoldSocketOutput(ref, true);
          (void)SendData4("second", 6, ref);
          return;
        }
        ServerLock lock;
        g_during.fd = Slot(ref)->fd;
        DoCloseSocket(ref);
        g_during.fd_open_after = fcntl(g_during.fd, F_GETFD) != -1;
        g_during.slot_kept = Slot(ref)->use == s_http;
      },
      3000);
}

class UnlockedSend : public ::testing::Test {
 protected:
  void SetUp() override {
    start_layer();
    drain_events();
    free_at_start_ = free_slots();
    g_during.fired = g_during.in_time = false;
    g_during.hold = g_during.close_now = false;
    g_during.fd_open_after = g_during.slot_kept = false;
    listener_ = std::make_unique<Listener>(s_http);
  }
  void TearDown() override {
    SetSendProbe(nullptr);
    g_during.target = -1;
    listener_.reset();
    settle_slots(free_at_start_, 3000);
  }
  // A peer connected to the web listener, and its accepted slot.
  void connect_peer(int* peer, socket_ref* ref) {
    ASSERT_TRUE(listener_->ok());
    *peer = connect_to(listener_->port());
    ASSERT_GE(*peer, 0);
    *ref = accepted_web();
    ASSERT_GE(*ref, 0);
  }
  // The accepted web connection of a new peer; -1 when none came.
  static socket_ref accepted_web(int ms = 5000) {
    for (const int64_t end = now_ms() + ms; now_ms() < end;) {
      {
        ServerLock lock;
        for (socket_ref i = 0; i < g_net.count; i++)
          if (g_net.socketTable[i].use == s_http && g_net.socketTable[i].accepted &&
              g_net.socketTable[i].dead_line == -1)
            return i;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }
  int free_at_start_ = 0;
  std::unique_ptr<Listener> listener_;
};

TEST_F(UnlockedSend, BytesSentByAnotherThreadMeanwhileFollowTheOnesUnderWay) {
  int peer = -1;
  socket_ref ref = -1;
  ASSERT_NO_FATAL_FAILURE(connect_peer(&peer, &ref));
  g_during.free = false;
  g_during.target = ref;
  SetSendProbe(act_from_another_thread);
  EXPECT_TRUE(SendData4("first", 5, ref));
  ASSERT_TRUE(g_during.fired.load());
  EXPECT_TRUE(g_during.in_time.load()) << "the sender held the server mutex";
  EXPECT_EQ(read_until(peer, "second", 1, 5000), "firstsecond");
  close(peer);
}

TEST_F(UnlockedSend, AFreeAskedForDuringTheSendWaitsForTheSender) {
  int peer = -1;
  socket_ref ref = -1;
  ASSERT_NO_FATAL_FAILURE(connect_peer(&peer, &ref));
  g_during.free = true;
  g_during.target = ref;
  SetSendProbe(act_from_another_thread);
  EXPECT_FALSE(SendData4("reply", 5, ref));
  ASSERT_TRUE(g_during.fired.load());
  EXPECT_TRUE(g_during.in_time.load()) << "the sender held the server mutex";
  EXPECT_TRUE(g_during.fd_open_after) << "the descriptor closed under the sender";
  EXPECT_TRUE(g_during.slot_kept) << "the slot was freed under the sender";
  {
    ServerLock lock;
    EXPECT_EQ(g_net.socketTable[ref].use, s_unused);
    EXPECT_EQ(g_net.socketTable[ref].sending, 0);
    EXPECT_EQ(FdToSock(g_during.fd), -1);
  }
  EXPECT_TRUE(closed_within(peer, 5000));
  close(peer);
}

// A reply queued behind a hold (a commit group's) goes when the hold is let
// go: from its queue, without the mutex, with the same guarantees as a
// direct send; a hold taken while it goes keeps the reply queued behind it
// until that hold is let go too, and a close at once asked for meanwhile
// is not put off by the send's progress.
TEST_F(UnlockedSend, AHeldReplyLetGoLeavesItsQueueWithoutTheMutex) {
  const struct {
    const char* name;
    bool free;
    bool hold;
    bool close_now;
  } cases[] = {{"sent meanwhile", false, false, false},
               {"held meanwhile", false, true, false},
               {"freed meanwhile", true, false, false},
               {"closed meanwhile", false, false, true}};
  const int free_with_listener = free_slots();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int peer = -1;
    socket_ref ref = -1;
    ASSERT_NO_FATAL_FAILURE(connect_peer(&peer, &ref));
    HoldSocketOutput(ref, true);
    ASSERT_TRUE(SendData4("first", 5, ref));
    g_during.fired = g_during.in_time = false;
    g_during.free = c.free;
    g_during.hold = c.hold;
    g_during.close_now = c.close_now;
    g_during.target = ref;
    SetSendProbe(act_from_another_thread);
    HoldSocketOutput(ref, false);
    SetSendProbe(nullptr);
    ASSERT_TRUE(g_during.fired.load());
    EXPECT_TRUE(g_during.in_time.load()) << "the sender held the server mutex";
    if (c.close_now) {
      EXPECT_EQ(read_until(peer, "first", 1, 5000), "first");
      EXPECT_TRUE(closed_within(peer, 5000)) << "the close waits for a new time-out";
    } else if (c.free) {
      EXPECT_TRUE(g_during.fd_open_after) << "the descriptor closed under the sender";
      EXPECT_TRUE(g_during.slot_kept) << "the slot was freed under the sender";
      {
        ServerLock lock;
        EXPECT_EQ(g_net.socketTable[ref].use, s_unused);
        EXPECT_EQ(g_net.socketTable[ref].sending, 0);
      }
      EXPECT_TRUE(closed_within(peer, 5000));
    } else if (c.hold) {
      EXPECT_EQ(read_until(peer, "first", 1, 5000), "first");
      {
        ServerLock lock;
        const m4socket& s = g_net.socketTable[ref];
        EXPECT_EQ(s.output_held, 1);
        EXPECT_EQ(s.queued_bytes, 6) << "the reply behind the new hold was sent";
      }
      HoldSocketOutput(ref, false);
      EXPECT_EQ(read_until(peer, "second", 1, 5000), "second");
    } else {
      EXPECT_EQ(read_until(peer, "second", 1, 5000), "firstsecond");
    }
    close(peer);
    settle_slots(free_with_listener, 3000);
  }
}

// A progress push leaves while the slot's output is held (a writing
// request runs) and what was sent under the hold stays there until it is
// let go; behind output already queued it waits in its turn, so that no
// frame is cut or overtaken.
TEST_F(UnlockedSend, AProgressPushLeavesPastAHoldButNotPastQueuedOutput) {
  const int free_with_listener = free_slots();
  int peer = -1;
  socket_ref ref = -1;
  ASSERT_NO_FATAL_FAILURE(connect_peer(&peer, &ref));
  HoldSocketOutput(ref, true);
  ASSERT_TRUE(SendProgressPastHold(M4HandleFromMem("p1", 2), ref));
  EXPECT_EQ(read_until(peer, "p1", 1, 5000), "p1") << "the push waited for the hold";
  ASSERT_TRUE(SendData4("answer", 6, ref));
  ASSERT_TRUE(SendProgressPastHold(M4HandleFromMem("p2", 2), ref));
  {
    ServerLock lock;
    const m4socket& s = g_net.socketTable[ref];
    EXPECT_EQ(s.output_held, 1) << "the push let go of the hold";
    EXPECT_EQ(s.queued_bytes, 8) << "the answer left before the request ended, or the push overtook it";
  }
  HoldSocketOutput(ref, false);
  EXPECT_EQ(read_until(peer, "p2", 1, 5000), "answerp2");
  close(peer);
  settle_slots(free_with_listener, 3000);
}

}  // namespace
