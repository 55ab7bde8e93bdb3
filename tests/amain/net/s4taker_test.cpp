// The hand-over's wake-ups: a thread's batch of posts reaches the main
// event list together with one signal, a taker that waits on the socket
// set reads a request itself while the listener rests, and the main
// thread serves what its own taker round read before that pass ends.
#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testnumbered.h"
#include "base/m4area.h"
#include "net/s4events.h"
#include "net/s4message.h"
#include "net/s4mainqueue.h"
#include "net/s4received.h"
#include "net/s4poll.h"
#include "platform/osmainthread.h"
#include "platform/osrunloop.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "netfixture.h"

using namespace nettest;

namespace {

// A whole 6-byte-head frame around body.
std::string whole(const std::string& body) { return frame(int32_t(6 + body.size()), body); }

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    start_layer();
    drain_events();
    empty_signal();
    free_at_start_ = free_slots();
  }
  void TearDown() override { settle_slots(free_at_start_, 500); }
  int free_at_start_ = 0;
  static bool client_accepted() {
    ServerLock lock;
    for (socket_ref i = 0; i < g_net.count; i++)
      if (g_net.socketTable[i].use == s_client && g_net.socketTable[i].accepted) return true;
    return false;
  }
  // What the main event descriptor counted since it was last read.
  static uint64_t empty_signal() {
    uint64_t count = 0;
    if (read(MainEventFd(), &count, sizeof count) != sizeof count) return 0;
    return count;
  }
  static void* bytes(const std::string& text) {
    void* data = m4malloc(int(text.size()));
    std::memcpy(data, text.data(), text.size());
    return data;
  }
  static std::string text_of(const m4msghdr* m) {
    return std::string(static_cast<const char*>(m->data), size_t(m4blocksize(m->data)));
  }
};

TEST_F(HandOver, ABatchIsHeldUntilItsOutermostCloseThenListedInOrderWithOneSignal) {
  const int waiting = EventCount();
  OpenMessageBatch();
  OpenMessageBatch();  // a nested batch hands nothing on at its close
  EnqueueMessage(bytes(whole("one")), msg_data, -1, 1);
  EnqueueMessage(nullptr, msg_disconnect, -1, 2);
  CloseMessageBatch();
  EXPECT_TRUE(MessageBatchOpen());
  EnqueueMessage(bytes(whole("three")), msg_data, -1, 3);
  EXPECT_EQ(DequeueMessage(), nullptr);
  EXPECT_EQ(empty_signal(), 0u);
  CloseMessageBatch();
  EXPECT_FALSE(MessageBatchOpen());
  // One write of the descriptor for the three events.
  EXPECT_EQ(empty_signal(), 1u);
  m4msghdr* first = DequeueMessage();
  m4msghdr* second = DequeueMessage();
  m4msghdr* third = DequeueMessage();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(DequeueMessage(), nullptr);
  EXPECT_EQ(text_of(first), whole("one"));
  EXPECT_EQ(second->type, msg_disconnect);
  EXPECT_EQ(text_of(third), whole("three"));
  EXPECT_EQ(first->value, 1);
  EXPECT_EQ(third->value, 3);
  EXPECT_LT(first->serial, second->serial);
  EXPECT_LT(second->serial, third->serial);
  // Each taken as the main thread takes it: freed, and no longer counted
  // as waiting (a count left behind reads as work to later tests).
  auto done = [](m4msghdr* m) {
    const bool counts = MessageCountsInQueue(m);
    m4free(m->data);
    m4free(m);
    if (counts) EventCountAdd(-1);
  };
  for (m4msghdr* m : {first, second, third}) done(m);
  // Posting without a batch lists at once.
  EnqueueMessage(bytes(whole("four")), msg_data, -1, 4);
  m4msghdr* fourth = DequeueMessage();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(empty_signal(), 1u);
  done(fourth);
  EXPECT_EQ(EventCount(), waiting);
}

TEST_F(HandOver, AWaitingTakerReadsTheRequestItselfAndTheListenerRestsMeanwhile) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  const int fd = connect_to(listener.port());
  ASSERT_GE(fd, 0);
  // The connection is accepted (by whichever thread) before the request.
  const int64_t accepted_by = now_ms() + 5000;
  while (!client_accepted() && now_ms() < accepted_by) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  empty_signal();

  std::atomic<bool> rested{false};
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rested = ListenerRestUs() > 0;  // this thread's taker sleeps now
    send_all(fd, whole("request"));
  });
  // Each wait ends at the first readiness (the accept may be one): the
  // request is listed when a wait returns, never later by the listener.
  m4msghdr* m = nullptr;
  const int64_t end = now_ms() + 5000;
  while (!m && now_ms() < end) {
    ASSERT_TRUE(WaitAsSocketTaker(MainEventFd(), 1000));
    m = DequeueMessage();
  }
  peer.join();
  EXPECT_TRUE(rested.load());
  ASSERT_TRUE(m);
  EXPECT_EQ(text_of(m), whole("request"));
  treat(m);
  // A taker that stays away leaves the reading to the listener again.
  const int64_t back_by = now_ms() + 1000;
  while (ListenerRestUs() > 0 && now_ms() < back_by) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ListenerRestUs(), 0);
  send_all(fd, whole("later"));
  m4msghdr* later = next_event(3000);
  ASSERT_TRUE(later);
  EXPECT_EQ(text_of(later), whole("later"));
  treat(later);
  close(fd);
}

// How long ago the listener took its last round (SocketReadState's text).
int64_t listener_round_ms_ago(socket_ref ref) {
  const std::string state = SocketReadState(ref);
  const size_t at = state.find("listener round ");
  return at == std::string::npos ? -1 : std::atoll(state.c_str() + at + 15);
}

// A taker that announced its sleep but runs other code and never waits
// (an inner loop of its pass): the listener that found the set empty sleeps
// until something arrives, and what arrives then is read all the same,
// once the listener has rested as long as it rests in a row. Both
// requests come while the announcement stands: the first one arrives
// while the listener rests and looks, the second once it sleeps on the
// empty set (no round for longer than its rests and a look take).
TEST_F(HandOver, AnIdleListenerReadsWhatArrivesWhileATakerOnlyAnnouncedItsSleep) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  const int fd = connect_to(listener.port());
  ASSERT_GE(fd, 0);
  const int64_t accepted_by = now_ms() + 5000;
  while (!client_accepted() && now_ms() < accepted_by) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(client_accepted());
  drain_events();
  SocketTakerWaiting(true);
  EXPECT_GT(ListenerRestUs(), 0);
  for (const char* text : {"first", "second"}) {
    if (std::string(text) == "second") {
      const int64_t idle_by = now_ms() + 5000;
      while (listener_round_ms_ago(-1) < 100 && now_ms() < idle_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_GE(listener_round_ms_ago(-1), 100) << "the listener kept taking rounds on an empty set";
    }
    send_all(fd, whole(text));
    m4msghdr* m = next_event(5000);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(text_of(m), whole(text));
    treat(m);
  }
  SocketTakerWaiting(false);
  close(fd);
}

void install_taker(void*) { InstallSocketTaker(); }

// The frames the main thread's treatment hands to the client connections'
// handler, in the order it treats them.
std::vector<std::pair<socket_ref, std::string>> g_treated;
void collect_frame(socket_ref socket, void* data, int length, TimingData*) {
  g_treated.emplace_back(socket, std::string(static_cast<const char*>(data), size_t(length)));
}

// The main thread as the run loop's taker, going from one pass to the next
// as a busy server does: frames of two connections sent together all reach
// the event list, each connection's in the order sent.
TEST_F(HandOver, ARunLoopTakerListsTheFramesOfTwoConnectionsInOrderPerConnection) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  const int a = connect_to(listener.port());
  const int b = connect_to(listener.port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Only from inside a pass of the run loop.
  OSPerformOnMainThread(install_taker, nullptr, false);
  (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs());

  constexpr int kEach = 40;
  std::thread peer([&] {
    for (int i = 0; i < kEach; i++) {
      send_all(a, whole(NumberedText("a", i)));
      send_all(b, whole(NumberedText("b", i)));
    }
  });
  // The frames are treated as the program treats its event list: by the
  // pass itself once the program's event source is in the run loop (an
  // earlier test of this process may have put it there), else by the
  // treatment called after each pass. Either way they reach the client
  // connections' handler, which collects them here.
  g_treated.clear();
  SetReceivedHandler(s_client, collect_frame);
  int next_a = 0, next_b = 0;
  std::string wrong;
  const int64_t end = now_ms() + 10000;
  size_t seen = 0;
  while ((next_a < kEach || next_b < kEach) && now_ms() < end) {
    (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 50);
    TreatTxQueue(0);
    for (; seen < g_treated.size(); seen++) {
      const std::string& text = g_treated[seen].second;
      if (text == whole(NumberedText("a", next_a))) {
        next_a++;
      } else if (text == whole(NumberedText("b", next_b))) {
        next_b++;
      } else if (wrong.empty()) {
        wrong = text.size() > 6 ? text.substr(6) : text;
      }
    }
  }
  peer.join();
  SetReceivedHandler(s_client, nullptr);
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(next_a, kEach);
  EXPECT_EQ(next_b, kEach);
  close(a);
  close(b);
}

// A remote call's request frame (a request that writes) with the text as
// its body.
std::string call_frame(const std::string& text) {
  m4area* body = NewM4Area();
  hstring h;
  ROSendStrm(body, h.copyc(text.c_str()));
  PrepareMessage(body, mpRemoteCall, 1, nullptr, 0, 7);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  return std::string(bytes.data(), size_t(bytes.length()));
}

// The server's hand-over (not the queued one): requests that write, read
// by the main thread's own taker round, are served in the pass that read
// them, not one pass later (the listener may read a round's bytes now and
// then, and hand them over from its own thread: a round or two may then
// be served a pass later). Every request is served once, in the order
// sent, though several come in one read.
TEST_F(HandOver, TheMainThreadServesTheRequestsItsTakerReadInThatPass) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  const int a = connect_to(listener.port());
  ASSERT_GE(a, 0);
  OSPerformOnMainThread(install_taker, nullptr, false);
  (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs());
  const int64_t accepted_by = now_ms() + 5000;
  while (!client_accepted() && now_ms() < accepted_by) (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 10);
  ASSERT_TRUE(client_accepted());
  ggp->fastProcessing = 0;
  ASSERT_FALSE(UsingQueuedMessages());
  g_treated.clear();
  SetReceivedHandler(s_client, collect_frame);
  constexpr int kRounds = 5;
  std::vector<std::string> sent;
  int served_a_pass_late = 0;
  const int64_t end = now_ms() + 10000;
  for (int round = 0; round < kRounds; round++) {
    const size_t before = g_treated.size();
    std::string bytes;
    for (const char* word : {"one", "two", "three"}) {
      sent.push_back(call_frame(NumberedText(word, round)));
      bytes += sent.back();
    }
    std::thread peer([&] {
      // Sent once the main thread's taker sleeps on the set.
      const int64_t by = now_ms() + 5000;
      while (ListenerRestUs() == 0 && now_ms() < by) std::this_thread::yield();
      send_all(a, bytes);
    });
    while (g_treated.size() < sent.size() && now_ms() < end) {
      (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 1000);
      // Read and handed over, but left for the next pass.
      if (g_treated.size() == before && OSPendingMainThreadCalls() > 0) served_a_pass_late++;
    }
    peer.join();
  }
  SetReceivedHandler(s_client, nullptr);
  ggp->fastProcessing = 1;
  EXPECT_LE(served_a_pass_late, 2);
  ASSERT_EQ(g_treated.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) EXPECT_EQ(g_treated[i].second, sent[i]) << i;
  close(a);
}

}  // namespace
