// Which slots the listener's read set holds, and how soon a requested
// close reaches the peer. The read set is looked at through the kernel's
// own listing of the epoll instance (/proc/self/fdinfo).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "net/s4poll.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "netfixture.h"
#include "testenv.h"
#include "net/s4listen.h"

using namespace nettest;

namespace {

// The events the listener's instance holds for fd; -1 when fd is not in it.
long read_set_events(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(ListenerEventInstance()));
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream in(line);
    std::string key, events_key;
    long tfd = -1;
    std::string events;
    if (!(in >> key >> tfd >> events_key >> events) || key != "tfd:") continue;
    if (tfd == fd) return std::stol(events, nullptr, 16);
  }
  return -1;
}

bool readable_in_set(int fd) {
  long events = read_set_events(fd);
  return events != -1 && (events & 1) != 0;
}

class ReadSet : public ::testing::Test {
 protected:
  void SetUp() override {
    start_layer();
    drain_events();
    free_at_start_ = free_slots();
    ggp->cmd.httpThreads = 0;
  }
  void TearDown() override {
    drain_events();
    settle_slots(free_at_start_, 3000);
  }
  // The slot of the newest accepted connection of the kind, once the
  // listener is done with it: a web connection is in use while the
  // listener makes its first read, without the server mutex, and joins
  // the read set only after that read.
  static socket_ref accepted_slot(int kind, int ms = 3000) {
    const int64_t end = now_ms() + ms;
    while (now_ms() < end) {
      {
        ServerLock lock;
        for (socket_ref i = 0; i < g_net.count; i++) {
          const m4socket& s = g_net.socketTable[i];
          if (s.use == kind && s.accepted && s.dead_line == -1 && s.reader == kReaderNone) return i;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }
  // A client connection to listener whose first message was treated: its
  // slot, -1 when the message did not come; *peer is the test's end.
  static socket_ref treated_client(const Listener& listener, int* peer) {
    *peer = connect_to(listener.port());
    send_all(*peer, frame(6, ""));
    m4msghdr* m = next_event(3000);
    if (!m) return -1;
    const socket_ref slot = m->socket;
    treat(m);
    return slot;
  }
  // Whether the client slot is paused (not read, its replies not taken)
  // within ms.
  static bool becomes_paused(socket_ref slot, int ms = 3000) {
    for (const int64_t end = now_ms() + ms; now_ms() < end;) {
      {
        ServerLock lock;
        if (g_net.socketTable[slot].read_paused != 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Treats events until the connection that lived in the slot has ended
  // and its disconnect, if one was listed, was treated: the next test then
  // finds neither the slot nor its late events. life is the slot's life
  // while the connection was in it, read before anything could close it:
  // read after a close, it may already be the cleared slot's. The bound is
  // against a hang, and below the sender's longest wait (20 s) and the
  // close's time-out: a teardown that only those would bring fails.
  static void wait_ended(socket_ref slot, uint32_t life) {
    bool ended = false, pending = true;
    for (const int64_t end = now_ms() + 10000; now_ms() < end;) {
      drain_events();
      {
        ServerLock lock;
        const m4socket& s = g_net.socketTable[slot];
        ended = s.life != life;
        pending = s.disconnect_pending != 0;
      }
      if (ended && !pending) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "slot " << slot << (ended ? ": its disconnect was not treated" : ": never cleared");
  }
  int free_at_start_ = 0;
};

// A close asked for (not "now") stops the reading at once and reaches the
// peer at the sender's next round, whatever the kind: an idle client
// connection, a kept-alive web connection, an outgoing server connection
// that never received a byte. The old rules waited 60 s, 600 s and up to
// 20 s.
TEST_F(ReadSet, ARequestedCloseLeavesTheReadSetAndEndsAtTheNextRound) {
  struct Case {
    const char* name;
    int kind;
    bool outgoing;
    bool keep_alive;
  };
  for (const Case& c : {Case{"idle client", s_client, false, false}, Case{"kept-alive web", s_http, false, true},
                        Case{"outgoing server", s_server, true, false}}) {
    SCOPED_TRACE(c.name);
    socket_ref slot = -1;
    int peer = -1;
    int listen_fd = -1;
    if (c.outgoing) {
      int port = 0;
      listen_fd = hold_port(&port);
      ASSERT_GE(listen_fd, 0);
      hstring host;
      host.copyc("127.0.0.1");
      // The peer answers the hello as a server without a certificate does.
      std::thread server([&] { peer = accept_plain(listen_fd); });
      slot = OpenConnection(host, port, false, s_server, 5);
      server.join();
      ASSERT_GE(slot, 0);
    } else {
      Listener listener(c.kind);
      ASSERT_TRUE(listener.ok());
      peer = connect_to(listener.port());
      slot = accepted_slot(c.kind);
    }
    ASSERT_GE(slot, 0);
    ASSERT_GE(peer, 0);
    int fd;
    uint32_t life;
    {
      ServerLock lock;
      fd = g_net.socketTable[slot].fd;
      life = g_net.socketTable[slot].life;
      g_net.socketTable[slot].keep_alive = c.keep_alive ? 1 : 0;
    }
    EXPECT_TRUE(readable_in_set(fd));
    {
      // Looked at under the lock: the sender cannot tear the slot down (and
      // free its descriptor number) between the close and the look.
      ServerLock lock;
      CloseSocketNoMutexFn(slot, false, "test");
      EXPECT_FALSE(readable_in_set(fd));
      // A registration of a closing slot does not put it back.
      OSAddSocketListener(slot, true);
      EXPECT_FALSE(readable_in_set(fd));
    }
    EXPECT_TRUE(closed_within(peer, 3000));
    close(peer);
    if (listen_fd >= 0) close(listen_fd);
    wait_ended(slot, life);
  }
}

// A client connection paused until its replies are taken is out of the
// read set while paused (a level-triggered wait would report it on every
// round) and back in once its output drained.
TEST_F(ReadSet, APausedClientIsOutOfTheReadSetUntilItsRepliesAreTaken) {
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int peer = -1;
  const socket_ref slot = treated_client(listener, &peer);
  ASSERT_GE(slot, 0);
  int fd;
  uint32_t life;
  {
    ServerLock lock;
    fd = g_net.socketTable[slot].fd;
    life = g_net.socketTable[slot].life;
  }
  const std::string big(size_t(g_net.settings.send_pause_bytes) + (8 << 20), 'r');
  ASSERT_TRUE(SendData4(big.data(), int64_t(big.size()), slot));
  send_all(peer, frame(7, "a"));
  ASSERT_TRUE(becomes_paused(slot));
  EXPECT_FALSE(readable_in_set(fd));
  // The peer reads everything: the held message comes and the slot is read
  // again.
  size_t got = 0;
  m4msghdr* held = nullptr;
  const int64_t until = now_ms() + 10000;
  while ((got < big.size() || !held) && now_ms() < until) {
    char buffer[65536];
    ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) got += size_t(n);
    if (!held) held = DequeueMessage();
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, big.size());
  ASSERT_TRUE(held);
  treat(held);
  // The sender's round that handed the message on registers the slot again
  // under the same hold of the lock.
  bool back = false;
  {
    ServerLock lock;
    back = readable_in_set(fd);
  }
  EXPECT_TRUE(back);
  close(peer);
  wait_ended(slot, life);
}

// A client paused for replies held back (as a reply waits for its
// commit's durability) is read again as soon as the holder's own send at
// the let-go drains them: only the sender's round reads a paused slot
// again, and it sleeps until it is woken or its longest wait (20 s) ends.
TEST_F(ReadSet, APausedClientIsReadAgainWhenTheLetGoOfItsHeldRepliesDrainsThem) {
  // The reply pauses the client at 1,000 bytes (the setting comes back
  // however the test ends).
  struct PauseBytes {
    const int64_t was = g_net.settings.send_pause_bytes;
    ~PauseBytes() { g_net.settings.send_pause_bytes = was; }
  } restore;
  g_net.settings.send_pause_bytes = 1000;
  Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  int peer = -1;
  const socket_ref slot = treated_client(listener, &peer);
  ASSERT_GE(slot, 0);
  uint32_t life;
  {
    ServerLock lock;
    life = g_net.socketTable[slot].life;
  }
  HoldSocketOutput(slot, true);
  const std::string reply(1001, 'r');
  ASSERT_TRUE(SendData4(reply.data(), int64_t(reply.size()), slot));
  send_all(peer, frame(7, "a"));
  ASSERT_TRUE(becomes_paused(slot));
  EXPECT_EQ(DequeueMessage(), nullptr);
  // The let-go sends the whole reply here, and the peer's message comes.
  HoldSocketOutput(slot, false);
  m4msghdr* held = nullptr;
  for (const int64_t end = now_ms() + 10000; !held && now_ms() < end;) {
    held = DequeueMessage();
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(held) << "the paused client was not read again";
  treat(held);
  size_t got = 0;
  for (const int64_t end = now_ms() + 3000; got < reply.size() && now_ms() < end;) {
    char buffer[4096];
    const ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) got += size_t(n);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, reply.size());
  close(peer);
  wait_ended(slot, life);
}

}  // namespace
