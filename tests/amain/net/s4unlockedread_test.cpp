// The receive call runs without the server mutex: another thread may take
// the mutex meanwhile, a close or a free it asks for then never closes the
// descriptor under the reader (the reader carries the free out when it
// takes the mutex back), what was read for a closing slot is dropped, and
// many connections read, handed on and closed at once keep each one's
// messages whole and in order.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/s4mainqueue.h"
#include "net/s4poll.h"
#include "net/s4recv.h"
#include "netfixture.h"

using namespace nettest;

namespace {

std::string whole_frame(const std::string& body) { return frame(int32_t(6 + body.size()), body); }

std::string text_of(const m4msghdr* m) {
  return std::string(static_cast<const char*>(m->data), size_t(m4blocksize(m->data)));
}

// What the probe saw while the reader was inside its receive call.
struct DuringRead {
  std::atomic<socket_ref> target{-1};
  std::atomic<int> how{0};  // 0 free (DoCloseSocket), 1 close now, 2 close once sent
  std::atomic<bool> fired{false};
  bool closer_done = false;    // the other thread got the mutex and closed
  std::atomic<bool> in_time{false};  // ... while the reader was in its read
  bool fd_open_after = false;  // the slot's descriptor was still open after it
  bool slot_kept = false;      // the slot was not freed under the reader
  OS_SOCKET fd = -1;
};
DuringRead g_during;

// Runs on the reading thread inside the read: another thread takes the
// server mutex and closes the slot, bounded in time (a reader that held
// the mutex would keep it waiting).
void close_from_another_thread(socket_ref ref) {
  if (ref != g_during.target.load() || g_during.fired.exchange(true)) return;
  // A reader that held the mutex would keep the closer waiting: it then
  // closes once the reader lets go, and the test sees it came late.
  g_during.in_time = finished_on_other_thread(
      [ref] {
        ServerLock lock;
        m4socket* s = Slot(ref);
        g_during.fd = s->fd;
        switch (g_during.how.load()) {
          case 0: DoCloseSocket(ref); break;
          case 1: CloseSocketNoMutexFn(ref, true, "test"); break;
          default: CloseSocketNoMutexFn(ref, false, "test"); break;
        }
        g_during.fd_open_after = fcntl(g_during.fd, F_GETFD) != -1;
        g_during.slot_kept = s->use == s_client;
        g_during.closer_done = true;
      },
      3000);
}

class UnlockedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    start_layer();
    drain_events();
    free_at_start_ = free_slots();
  }
  void TearDown() override {
    SetReceiveProbe(nullptr);
    g_during.target = -1;
    settle_slots(free_at_start_, 3000);
  }
  static socket_ref accepted_client(int ms = 5000) {
    for (const int64_t end = now_ms() + ms; now_ms() < end;) {
      {
        ServerLock lock;
        for (socket_ref i = 0; i < g_net.count; i++)
          if (g_net.socketTable[i].use == s_client && g_net.socketTable[i].accepted && g_net.socketTable[i].dead_line == -1) return i;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }
  int free_at_start_ = 0;
};

// A free, a close "now" and a close once sent, each asked for by another
// thread while the reader is inside the receive call that takes a whole
// message: the other thread gets the mutex, the descriptor stays open and
// the slot stays allocated until the reader is back; then the message
// read is dropped, the peer sees the end and the slot is freed.
TEST_F(UnlockedRead, ACloseAskedForDuringTheReadWaitsForTheReader) {
  const char* names[] = {"free", "close now", "close once sent"};
  for (int how = 0; how < 3; how++) {
    SCOPED_TRACE(names[how]);
    Listener listener(s_client);
    ASSERT_TRUE(listener.ok());
    const int peer = connect_to(listener.port());
    ASSERT_GE(peer, 0);
    const socket_ref ref = accepted_client();
    ASSERT_GE(ref, 0);
    g_during.fired = false;
    g_during.closer_done = g_during.fd_open_after = g_during.slot_kept = false;
    g_during.in_time = false;
    g_during.how = how;
    g_during.target = ref;
    SetReceiveProbe(close_from_another_thread);
    send_all(peer, whole_frame("during the read"));
    for (const int64_t end = now_ms() + 5000; !g_during.fired && now_ms() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(g_during.fired.load());
    EXPECT_TRUE(closed_within(peer, 5000));
    SetReceiveProbe(nullptr);
    g_during.target = -1;
    {
      ServerLock lock;  // the closer has finished once the mutex is free again
      EXPECT_TRUE(g_during.closer_done);
      EXPECT_TRUE(g_during.in_time.load()) << "the reader held the server mutex";
      EXPECT_TRUE(g_during.fd_open_after) << "the descriptor closed under the reader";
      EXPECT_TRUE(g_during.slot_kept) << "the slot was freed under the reader";
    }
    // Nothing of the closing connection is handed on.
    for (m4msghdr* m; (m = next_event(100));) {
      EXPECT_FALSE(m->type == msg_data && m->socket == ref) << text_of(m);
      treat(m);
    }
    EXPECT_TRUE(wait_free_slots(free_at_start_ - 1, 5000));  // all but the listener
    {
      ServerLock lock;
      EXPECT_EQ(g_net.socketTable[ref].use, s_unused);
      EXPECT_EQ(g_net.socketTable[ref].receiving, 0);
      EXPECT_EQ(FdToSock(g_during.fd), -1);
    }
    close(peer);
  }
}

// Many connections send numbered messages and end at once, while other
// threads close slots at random and a second thread reads the socket set
// as a taker beside the listener: every message handed on is whole, each
// connection's messages arrive in their order, and every slot comes back.
// (Under the sanitizer build a buffer freed or resized under a reader, or a
// descriptor read after its close, fails here.)
TEST_F(UnlockedRead, ManyConnectionsReadAndClosedAtOnceKeepTheirMessagesWholeAndInOrder) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  constexpr int kClients = 12;  // under one address's share of the quota
  constexpr int kRounds = 4;
  std::atomic<bool> stop{false};
  // Each receive call takes a while: closes and frees often come during one.
  SetReceiveProbe([](socket_ref) { std::this_thread::sleep_for(std::chrono::microseconds(150)); });
  // Closes a random accepted client connection now and then.
  std::thread closer([&] {
    init_thread_mm();
    unsigned seed = 7;
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      seed = seed * 1103515245u + 12345u;
      ServerLock lock;
      const socket_ref i = socket_ref(seed % unsigned(g_net.count));
      const m4socket& slot = g_net.socketTable[i];
      if (slot.use != s_client || !slot.accepted) continue;
      // Freed at once when nothing of it waits at the main thread (as an
      // eviction frees), closed otherwise.
      if (slot.queued_messages == 0 && (seed & 0x10000)) {
        DoCloseSocket(i);
      } else {
        CloseSocketNoMutexFn(i, seed & 0x20000, "test");
      }
    }
    mm_shutdown_this_thread();
  });
  std::atomic<int> sent{0}, done{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; c++) {
    clients.emplace_back([&, c] {
      for (int round = 0; round < kRounds; round++) {
        const int fd = connect_to(listener.port());
        if (fd < 0) continue;
        std::string burst;
        for (int seq = 0; seq < 40; seq++) {
          std::string body = std::to_string(c) + ":" + std::to_string(round) + ":" + std::to_string(seq) + ":";
          body.append(size_t(seq * 37 % 700), char('a' + seq % 26));
          burst += whole_frame(body);
          if (seq % 7 == 6) {
            send_all(fd, burst);
            burst.clear();
          }
        }
        send_all(fd, burst);
        sent += 40;
        if (round % 2) {
          linger hard{1, 0};  // a reset instead of an orderly end
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        close(fd);
      }
      done++;
    });
  }
  std::map<std::string, int> last;  // "client:round" -> last sequence
  int received = 0, out_of_order = 0, broken = 0;
  auto take = [&](m4msghdr* m) {
    if (m->type == msg_data) {
      received++;
      const std::string text = text_of(m);
      const size_t a = text.find(':', 6), b = text.find(':', a + 1), c = text.find(':', b + 1);
      if (text.size() < 6 || c == std::string::npos || text != whole_frame(text.substr(6))) {
        broken++;
      } else {
        const int seq = std::stoi(text.substr(b + 1, c - b - 1));
        const std::string body = text.substr(c + 1);
        if (body != std::string(size_t(seq * 37 % 700), char('a' + seq % 26))) broken++;
        const std::string key = text.substr(6, b - 6);
        auto it = last.find(key);
        if (it != last.end() && seq <= it->second) out_of_order++;
        last[key] = seq;
      }
    }
    treat(m);
  };
  // This thread is the second reader of the set (a taker beside the
  // listener) and treats what both hand on, until a while after the
  // clients are done.
  int64_t end = now_ms() + 30000;
  for (bool all_done = false; now_ms() < end;) {
    if (!all_done && done == kClients) {
      all_done = true;
      end = std::min(end, now_ms() + 1500);
    }
    (void)WaitAsSocketTaker(MainEventFd(), 5);
    while (m4msghdr* m = DequeueMessage()) take(m);
  }
  for (std::thread& t : clients) t.join();
  stop = true;
  closer.join();
  SetReceiveProbe(nullptr);
  EXPECT_TRUE(wait_free_slots(free_at_start_ - 1, 10000));
  while (m4msghdr* m = DequeueMessage()) take(m);
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_GT(received, 0);
  EXPECT_LE(received, sent.load());
  ServerLock lock;
  for (socket_ref i = 0; i < g_net.count; i++) {
    EXPECT_EQ(g_net.socketTable[i].receiving, 0);
    EXPECT_EQ(g_net.socketTable[i].free_when_read, 0);
    if (g_net.socketTable[i].use != s_listener) {
      EXPECT_EQ(g_net.socketTable[i].reader, kReaderNone) << i;
    }
  }
}

}  // namespace
