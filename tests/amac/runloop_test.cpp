// The main thread's run loop: timers on an injected clock, run-loop modes,
// the hand-over from worker threads and the message hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "net/s4events.h"
#include "startup/m4global.h"
#include "platform/osmainthread.h"
#include "net/s4message.h"
#include "platform/osrunloop.h"
#include "platform/osthread.h"

namespace {

uint64_t g_now = 0;
uint64_t FakeNow() { return g_now; }

// Each test runs on a clock of its own, starting at 0.
class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 0;
    OSSetClock(FakeNow);
  }
  void TearDown() override {
    for (OSTimer* t : timers_) OSTimerInvalidate(t);
    OSSetClock(nullptr);
  }
  OSTimer* Add(double seconds, bool repeats, OSTimerFn fn, void* info, uint8_t modes = kOSModeDefault) {
    timers_.push_back(OSTimerAdd(seconds, repeats, fn, info, modes));
    return timers_.back();
  }
  // One pass at the given clock time that does not wait.
  void PassAt(uint64_t ms, OSRunLoopMode mode = kOSModeDefault) {
    g_now = ms;
    OSRunLoopRunOnce(mode, ms);
  }
  std::vector<OSTimer*> timers_;
};

void CountTick(OSTimer*, void* info) { ++*static_cast<int*>(info); }

TEST_F(RunLoopTest, RepeatingTimerDropsMissedTicksAndOneShotFiresOnce) {
  int idle = 0, once = 0;
  Add(0.1, true, CountTick, &idle);
  Add(0.05, false, CountTick, &once);
  struct Step {
    uint64_t at;
    int idle, once;
  };
  // After a long stall (100 -> 450) the idle timer fires once and is next
  // due an interval later, at 550.
  for (const Step& s : {Step{0, 0, 0}, Step{49, 0, 0}, Step{50, 0, 1}, Step{100, 1, 1}, Step{450, 2, 1},
                        Step{540, 2, 1}, Step{550, 3, 1}, Step{700, 4, 1}}) {
    PassAt(s.at);
    EXPECT_EQ(idle, s.idle) << "at " << s.at;
    EXPECT_EQ(once, s.once) << "at " << s.at;
  }
}

TEST_F(RunLoopTest, TimersFireOnlyInPassesOfTheirModes) {
  int idle = 0, common = 0;
  Add(0.1, true, CountTick, &idle, kOSModeDefault);
  Add(0.1, true, CountTick, &common, kOSModeCommon);
  PassAt(100, kOSModeModal);  // a modal alert runs
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(common, 1);
  PassAt(150, kOSModeDefault);  // back in the event loop: the late tick fires
  EXPECT_EQ(idle, 1);
  EXPECT_EQ(common, 1);
}

struct Nesting {
  int fired = 0;
  int nestedSeen = 0;
};

void FireAndPumpInside(OSTimer* timer, void* info) {
  auto* n = static_cast<Nesting*>(info);
  n->fired++;
  // A nested pump a full interval later: the timer is busy and must not
  // fire again from inside its own action.
  g_now += 200;
  OSRunLoopRunOnce(kOSModeDefault, g_now);
  n->nestedSeen = n->fired;
  if (n->fired == 2) OSTimerInvalidate(timer);
}

TEST_F(RunLoopTest, TimerNeverFiresInsideItsOwnActionAndCanStopItself) {
  Nesting n;
  // Gives up its own handle: not kept for the tear-down.
  OSTimerAdd(0.1, true, FireAndPumpInside, &n, kOSModeDefault);
  PassAt(100);
  EXPECT_EQ(n.fired, 1);
  EXPECT_EQ(n.nestedSeen, 1);
  PassAt(g_now + 100);
  EXPECT_EQ(n.fired, 2);
  PassAt(g_now + 1000);  // invalidated in its second action
  EXPECT_EQ(n.fired, 2);
}

// ---- Hand-over from worker threads ----

struct Order {
  std::vector<int> seen;      // main thread only
  std::atomic<int> done{0};   // workers finished
  std::atomic<bool> waitedCallRan{false};
};
Order* g_order = nullptr;

void Record(void* arg) { g_order->seen.push_back(int(reinterpret_cast<intptr_t>(arg))); }
void MarkWaited(void*) { g_order->waitedCallRan = true; }

int PostInOrder(void* arg) {
  int base = int(reinterpret_cast<intptr_t>(arg));
  for (int i = 0; i < 50; i++) OSPerformOnMainThread(Record, reinterpret_cast<void*>(intptr_t(base + i)), false);
  OSPerformOnMainThread(MarkWaited, nullptr, true);
  // The waited call has run before the poster goes on.
  if (!g_order->waitedCallRan) g_order->seen.push_back(-1);
  g_order->done++;
  return 0;
}

// Runs passes (real clock) until the condition holds or 5 s have passed.
template <class Condition>
bool PumpUntil(Condition ready) {
  uint64_t end = MillisecondsSinceStart() + 5000;
  while (!ready() && MillisecondsSinceStart() < end) OSRunLoopRunOnce(kOSModeDefault, MillisecondsSinceStart() + 20);
  return ready();
}

TEST(MainThreadHandOver, WorkerCallsRunInOrderAndWaitingPostersResumeAfterTheirCall) {
  Order order;
  g_order = &order;
  ASSERT_EQ(m4thread_create(PostInOrder, reinterpret_cast<void*>(intptr_t(0)), "poster a"), 0);
  ASSERT_EQ(m4thread_create(PostInOrder, reinterpret_cast<void*>(intptr_t(1000)), "poster b"), 0);
  ASSERT_TRUE(PumpUntil([&] { return order.done == 2; }));
  ASSERT_EQ(order.seen.size(), 100u);
  int nextA = 0, nextB = 1000;
  for (int v : order.seen) {
    if (v < 1000) {
      EXPECT_EQ(v, nextA++);
    } else {
      EXPECT_EQ(v, nextB++);
    }
  }
  // On the main thread a waited call runs at once.
  order.waitedCallRan = false;
  OSPerformOnMainThread(MarkWaited, nullptr, true);
  EXPECT_TRUE(order.waitedCallRan);
  g_order = nullptr;
}

// A worker and the main thread in lock-step: each call is posted while the
// main thread is either asleep in its pass or still busy with the one
// before, the two cases a skipped wake-up must not lose.
std::atomic<int> g_pingsRun{0};
void Ping(void*) { g_pingsRun++; }

int PostPings(void* arg) {
  const int rounds = int(reinterpret_cast<intptr_t>(arg));
  for (int i = 0; i < rounds; i++) {
    OSPerformOnMainThread(Ping, nullptr, false);
    // The next only once this one ran: its wake-up comes after a drain.
    while (g_pingsRun.load() <= i) std::this_thread::yield();
  }
  return 0;
}

TEST(MainThreadHandOver, EveryCallPostedWakesAPassThatRunsIt) {
  constexpr int kRounds = 2000;
  g_pingsRun = 0;
  ASSERT_EQ(m4thread_create(PostPings, reinterpret_cast<void*>(intptr_t(kRounds)), "pinger"), 0);
  // A pass waits up to ten seconds for a call: one that sleeps to its
  // deadline with a call posted lost a wake-up.
  int slept_through = 0;
  while (g_pingsRun.load() < kRounds && slept_through == 0) {
    const int before = g_pingsRun.load();
    const uint64_t deadline = MillisecondsSinceStart() + 10000;
    OSRunLoopRunOnce(kOSModeDefault, deadline);
    if (g_pingsRun.load() == before && MillisecondsSinceStart() >= deadline) slept_through++;
  }
  EXPECT_EQ(slept_through, 0);
  EXPECT_EQ(g_pingsRun.load(), kRounds);
  // Nothing is left behind: a pass that only looks runs no call.
  EXPECT_EQ(OSPendingMainThreadCalls(), 0);
}

// ---- Message hand-over ----

struct Treated {
  std::vector<int> kinds;
  std::vector<int> sockets;
  std::vector<int> counter0;
  std::vector<int> countWhileTreated;
};
Treated* g_treated = nullptr;

int Handler(kTxMessageType kind, void* data, socket_ref socket, TimingData* timing) {
  g_treated->kinds.push_back(kind);
  g_treated->sockets.push_back(socket);
  g_treated->counter0.push_back(timing->counter[0]);
  g_treated->countWhileTreated.push_back(EventCount());
  m4free(data);
  return 0;
}

// A received frame: 6 frame bytes, then the message-type word.
void* Frame(int typeWord) {
  auto* bytes = static_cast<unsigned char*>(m4malloc(16));
  std::memset(bytes, 0, 16);
  bytes[6] = uint8_t(typeWord >> 8);
  bytes[7] = uint8_t(typeWord);
  return bytes;
}

class MessageHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    g_treated = &treated;
    for (kTxMessageType k : {msg_data, msg_bonjour, msg_logthis}) SetMessageHandler(k, Handler);
  }
  void TearDown() override {
    for (kTxMessageType k : {msg_data, msg_bonjour, msg_logthis}) SetMessageHandler(k, nullptr);
    ggp->errorAlertShowing = 0;
    ggp->systemAlertShowing = 0;
    ggp->fastProcessing = 0;
    OSSetClock(nullptr);
    g_treated = nullptr;
  }
  Treated treated;
};

int PostFrames(void*) {
  EnqueueMessage(Frame(5), msg_data, 3, 1234);
  EnqueueMessage(Frame(28), msg_data, 4, 1235);  // asynchronous remote call
  return 0;
}

TEST_F(MessageHandOver, WorkerMessagesReachTheHandlerAndOnlyCountingOnesRaiseTheCount) {
  ASSERT_EQ(EventCount(), 0);
  ASSERT_EQ(m4thread_create(PostFrames, nullptr, "listener"), 0);
  ASSERT_TRUE(PumpUntil([&] { return treated.kinds.size() == 2; }));
  EXPECT_EQ(treated.sockets, (std::vector<int>{3, 4}));
  EXPECT_EQ(treated.counter0, (std::vector<int>{1234, 1235}));
  // The first was counted until its dispatch ended; the async call never.
  EXPECT_EQ(treated.countWhileTreated, (std::vector<int>{1, 0}));
  EXPECT_EQ(EventCount(), 0);
}

TEST_F(MessageHandOver, AMessageWaitsWhileAnErrorAlertShowsAndIsTreatedOnceAfter) {
  g_now = 0;
  OSSetClock(FakeNow);
  ggp->errorAlertShowing = 1;
  EnqueueMessage(Frame(5), msg_logthis, -1, 0);
  OSRunLoopRunOnce(kOSModeDefault, g_now);
  EXPECT_TRUE(treated.kinds.empty());
  g_now = 1000;  // retried each second while the alert shows
  OSRunLoopRunOnce(kOSModeDefault, g_now);
  EXPECT_TRUE(treated.kinds.empty());
  ggp->errorAlertShowing = 0;
  g_now = 2000;
  OSRunLoopRunOnce(kOSModeDefault, g_now);
  g_now = 5000;
  OSRunLoopRunOnce(kOSModeDefault, g_now);
  EXPECT_EQ(treated.kinds, (std::vector<int>{msg_logthis}));
}

// While the main thread waits for its own reply inside an alert, received
// data (the reply among it) is treated; every other kind stays held, and
// once the wait is over received data is held again.
TEST_F(MessageHandOver, OnlyReceivedDataPassesAnAlertAndOnlyWhileTheMainThreadWaitsForItsReply) {
  g_now = 0;
  OSSetClock(FakeNow);
  ggp->errorAlertShowing = 1;
  {
    MainThreadAwaitsReply awaiting;
    EnqueueMessage(Frame(5), msg_logthis, -1, 0);
    EnqueueMessage(Frame(5), msg_data, 3, 0);
    OSRunLoopRunOnce(kOSModeDefault, g_now);
    EXPECT_EQ(treated.kinds, (std::vector<int>{msg_data}));
  }
  EnqueueMessage(Frame(5), msg_data, 4, 0);
  g_now = 1000;
  OSRunLoopRunOnce(kOSModeDefault, g_now);
  EXPECT_EQ(treated.kinds, (std::vector<int>{msg_data}));
  ggp->errorAlertShowing = 0;
  g_now = 2000;
  OSRunLoopRunOnce(kOSModeDefault, g_now);
  g_now = 5000;
  OSRunLoopRunOnce(kOSModeDefault, g_now);
  std::vector<int> kinds = treated.kinds;
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<int>{msg_data, msg_data, msg_logthis}));
  EXPECT_EQ(EventCount(), 0);
}

std::atomic<bool> g_posted{false};
int PostOneFrame(void*) {
  EnqueueMessage(Frame(5), msg_data, 3, 1);
  g_posted = true;
  return 0;
}

// A system alert holds up the main thread's treatment only: the network
// thread that posts goes on at once.
TEST_F(MessageHandOver, ASystemAlertDelaysTheTreatmentButNeverThePostingThread) {
  g_posted = false;
  ggp->systemAlertShowing = 1;
  ASSERT_EQ(m4thread_create(PostOneFrame, nullptr, "listener"), 0);
  for (int i = 0; i < 500 && !g_posted; i++) M4USleep(10000, false);
  const bool posted = g_posted;
  if (posted) {
    // Delivered to the run loop, but held while the alert shows.
    g_now = 0;
    OSSetClock(FakeNow);
    for (uint64_t at : {0, 1000, 2000}) {
      g_now = at;
      OSRunLoopRunOnce(kOSModeDefault, g_now);
    }
    EXPECT_TRUE(treated.kinds.empty());
  }
  ggp->systemAlertShowing = 0;
  ASSERT_TRUE(posted) << "the posting thread waited for the alert";
  g_now = 4000;
  OSRunLoopRunOnce(kOSModeDefault, g_now);
  EXPECT_EQ(treated.kinds, (std::vector<int>{msg_data}));
  EXPECT_EQ(EventCount(), 0);
}

TEST_F(MessageHandOver, FastProcessingQueuesMessagesForTheClientPoll) {
  ggp->fastProcessing = 1;
  ASSERT_TRUE(UsingQueuedMessages());
  EnqueueMessage(Frame(5), msg_bonjour, 7, 99);
  EXPECT_EQ(OSPendingMainThreadCalls(), 0);
  OSRunLoopRunOnce(kOSModeDefault, 0);
  EXPECT_TRUE(treated.kinds.empty());  // the run loop does not deliver it
  OnEventPPCpolling2(false);
  EXPECT_EQ(treated.kinds, (std::vector<int>{msg_bonjour}));
  EXPECT_EQ(treated.counter0, (std::vector<int>{99}));
  EXPECT_EQ(EventCount(), 0);
}

}  // namespace
