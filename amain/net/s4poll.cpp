#include "net/s4poll.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "net/s4message.h"
#include "platform/osmainthread.h"
#include "platform/osrunloop.h"
#include "base/m4baseenv.h"
#include "base/m4fds.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "net/s4recv.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4start.h"

namespace {

bool g_installed = false;
int g_instance = -1;
int g_wake_fd = -1;  // eventfd registered with the instance to end a wait
constexpr int64_t kListenerCheckMs = 1000;
std::atomic<int64_t> g_listener_checked_ms{INT64_MIN / 2};  // last look at the main listener

// The taker (see s4poll.h): how many sleep on the set now, when the last
// one woke, and whether there ever was one.
std::atomic<int> g_takers_sleeping{0};
std::atomic<int64_t> g_taker_woke_us{INT64_MIN / 2};
std::atomic<bool> g_taker_seen{false};
constexpr int64_t kTakerCoverUs = 2000;
bool g_taker_installed = false;  // main thread only
thread_local bool t_waiting_taker = false;  // in a taker's or reply waiter's round
std::atomic<int64_t> g_listener_round_us{INT64_MIN / 2};  // the listener's last round

int64_t now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool taker_may_read() {
  return g_installed && g_net.tcpStarted && !g_net.stop && !(gbasep && gbasep->importRunning);
}

uint32_t to_native(uint32_t bits) {
  uint32_t out = 0;
  if (bits & kM4EpollIn) out |= EPOLLIN;
  if (bits & kM4EpollOut) out |= EPOLLOUT;
  return out;
}

}  // namespace

void InitEPOLL() {
  if (g_installed) return;
  g_instance = FixupFD(epoll_create1(EPOLL_CLOEXEC));
  g_wake_fd = FixupFD(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = uint64_t(uint32_t(g_wake_fd));
  epoll_ctl(g_instance, EPOLL_CTL_ADD, g_wake_fd, &ev);
  g_installed = true;
  LogCText("Using epoll", kVerbVerbose, nullptr);
}

bool EventInterfaceInstalled() { return g_installed; }

int m4_epoll_create1(int) { return epoll_create1(EPOLL_CLOEXEC); }

int m4_epoll_ctl(int instance, int op, int fd, m4_epoll_event* event) {
  if (op == kM4EpollDel) {
    epoll_ctl(instance, EPOLL_CTL_DEL, fd, nullptr);
    return 0;
  }
  if (op != kM4EpollAdd && op != kM4EpollMod) return 0;
  uint32_t wanted = event ? to_native(event->events) : 0;
  if (!wanted) return 0;  // no bits: no change
  epoll_event ev{};
  ev.data.u64 = uint64_t(uint32_t(fd));
  // Interest only grows: modify ORs the new bits into what is registered.
  // The kernel does not report the current mask, so an existing entry is
  // re-registered with the union of both requests when they differ.
  ev.events = wanted | EPOLLRDHUP;
  if (epoll_ctl(instance, EPOLL_CTL_ADD, fd, &ev) == 0) return 0;
  if (errno == EEXIST) {
    ev.events = wanted | uint32_t(EPOLLIN) | uint32_t(EPOLLRDHUP);
    epoll_ctl(instance, EPOLL_CTL_MOD, fd, &ev);
  }
  return 0;
}

int m4_epoll_wait(int instance, m4_epoll_event* events, int max, int timeout_ms) {
  epoll_event native[100];
  int n = epoll_wait(instance, native, std::min(std::max(max, 1), 100), timeout_ms);
  for (int i = 0; i < n; i++) {
    uint32_t e = native[i].events, bits = 0;
    if (e & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) bits |= kM4EpollIn;
    if (e & EPOLLOUT) bits |= kM4EpollOut;
    if (e & EPOLLERR) bits |= kM4EpollErr;
    events[i].events = bits;
    events[i].data = native[i].data.u64 & 0xFFFFFFFFu;
  }
  return n;
}

void OSAddSocketListener(socket_ref ref, bool) {
  const m4socket* s = Slot(ref);
  OS_SOCKET fd = s ? s->fd : -1;
  DebugLogSocket(ref, fd, "add listener");
  // A slot that must not be read (closing, paused, still connecting) never
  // enters the read set: a level-triggered wait would report it on every
  // round without anyone reading it.
  if (!g_installed || fd < 0 || !SocketShouldBeListendTo(ref)) return;
  // A web connection in the HTTP threads' own set is theirs to read.
  if (s->reader == kReaderHttpParked || s->reader == kReaderHttpBusy) return;
  // Back in the set: a reply waiter takes it out again for its wait.
  Slot(ref)->parked_ms = 0;
  m4_epoll_event ev{kM4EpollIn, uint64_t(uint32_t(fd))};
  m4_epoll_ctl(g_instance, kM4EpollAdd, fd, &ev);
}

void OSRemoveSocketReadListener(socket_ref ref, bool) {
  const m4socket* s = Slot(ref);
  OS_SOCKET fd = s ? s->fd : -1;
  DebugLogSocket(ref, fd, "remove read listerner");
  // Read interest is all the listener's instance holds for a slot: the
  // descriptor leaves it (an entry without read interest would still
  // report a hang-up on every round).
  if (!g_installed || fd < 0) return;
  // Out by intent: not given back when a reply waiter's park ends.
  Slot(ref)->parked_ms = 0;
  m4_epoll_ctl(g_instance, kM4EpollDel, fd, nullptr);
}

int ListenerEventInstance() { return g_instance; }

void OSRemoveSocketListener(socket_ref ref, bool) {
  const m4socket* s = Slot(ref);
  OS_SOCKET fd = s ? s->fd : -1;
  DebugLogSocket(ref, fd, "remove listerner");
  if (s) Slot(ref)->parked_ms = 0;
  if (fd >= 0) OSRemoveFdFromListener(fd);
}

void OSRemoveFdFromListener(OS_SOCKET fd) {
  if (g_installed && fd >= 0) m4_epoll_ctl(g_instance, kM4EpollDel, fd, nullptr);
}

void WakeListener() {
  if (g_wake_fd < 0) return;
  uint64_t one = 1;
  (void)!write(g_wake_fd, &one, sizeof one);
}

namespace {

// True while the descriptor reports an error or a hang-up: a number whose
// slot was closed and that went to a new, healthy connection reports
// neither, and a hang-up stays reported until its slot is closed.
bool still_failing(OS_SOCKET fd) {
  pollfd p = {fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

// One round: wait at most wait_ms, then serve the events. A taker's round
// never sleeps (it is the thread that drains the events).
int poll_round(int wait_ms, bool taker) {
  if (!taker) ListenerBackPressure(EventCount());
  // A main listener descriptor closed behind the layer's back is noticed
  // here; once a second is enough, and a busy connection then does not pay
  // a system call for it on every round.
  OS_SOCKET main_fd = g_net.main_listener_fd;
  const int64_t now = NetNowMs();
  if (main_fd >= 0 && now - g_listener_checked_ms.load(std::memory_order_relaxed) >= kListenerCheckMs) {
    g_listener_checked_ms.store(now, std::memory_order_relaxed);
    struct stat st;
    if (fstat(main_fd, &st) != 0) {
      ServerLock lock;
      HandleFdExcept(main_fd);
    }
  }
  m4_epoll_event events[100];
  int n = m4_epoll_wait(g_instance, events, 50, wait_ms);
  if (n <= 0) return 0;
  bool pause = false;
  // The slots this round read: each keeps its reader mark until the
  // round's messages have gone (below), so that a message another thread
  // reads from it next (a taker's round, the sender's) cannot overtake
  // one still held in this round's batch.
  struct Read {
    socket_ref ref;
    uint32_t life;
  };
  Read marked[100];
  int reads = 0;
  // What the round reads goes to the main thread together, once the
  // server mutex is let go: one wake-up for the round.
  OpenMessageBatch();
  {
    ServerLock lock;
    for (int i = 0; i < n; i++) {
      OS_SOCKET fd = OS_SOCKET(events[i].data);
      if (fd == g_wake_fd) {
        uint64_t count;
        (void)!read(g_wake_fd, &count, sizeof count);
        continue;
      }
      if (events[i].events & (kM4EpollErr | kM4EpollHup)) {
        // The wait ran without the mutex: another thread may have closed
        // the slot since and its number gone to a new connection. Only an
        // error the descriptor still reports is its own.
        if (still_failing(fd)) HandleFdExcept(fd);
        continue;
      }
      if (!(events[i].events & kM4EpollIn)) continue;
      socket_ref ref = FdToSock(fd);
      if (ref < 0) {
        // A descriptor without a slot: nothing will ever read it.
        OSRemoveFdFromListener(fd);
        continue;
      }
      m4socket& slot = g_net.socketTable[ref];
      if (slot.reader != kReaderNone) {
        continue;  // another thread reads it (a waiter, another round)
      } else if (slot.dead_line == -1) {
        // The receive path lets go of the mutex while it reads and while
        // it hands a message on: the mark keeps every other reader away
        // meanwhile. A slot being read is not freed meanwhile (FreeSocket
        // leaves that to the reader); one with a message in hand is not
        // torn down.
        slot.reader = kReaderListener;
        const uint32_t life = slot.life;
        TreatThisSocket(ref, pause);
        if (slot.life == life && slot.reader == kReaderListener) marked[reads++] = Read{ref, life};
      } else {
        OSRemoveSocketListener(ref, true);
      }
    }
  }
  CloseMessageBatch();
  if (reads > 0) {
    ServerLock lock;
    for (int i = 0; i < reads; i++) {
      m4socket& slot = g_net.socketTable[marked[i].ref];
      if (slot.life == marked[i].life && slot.reader == kReaderListener) slot.reader = kReaderNone;
    }
  }
  if (pause && !taker) M4USleep(1000, false);
  return n;
}

// The main thread's round hands what it read to itself: the requests are
// served before its pass ends, not after one more pass through the wait.
void taker_source(int, void*) {
  if (!taker_may_read()) return;
  SocketTakerRound();
  (void)OSRunMainThreadCalls();
}

// Asked at the start of each outermost pass: a taker that looks at the
// set again is back, as one that just woke is. A main thread that goes
// straight from one request to the next (its passes only look) thus keeps
// the listener resting instead of racing it for every request, which
// would cost a hand-over and a wake-up of the main thread each time.
bool taker_include() {
  if (!taker_may_read()) return false;
  g_taker_woke_us.store(now_us());
  return true;
}

}  // namespace

void ListenerBackPressure(int waiting) {
  constexpr int kThreshold = 21000;
  if (waiting <= kThreshold + 999) return;
  // Counted from the messages waiting as the round starts; the main
  // thread takes thousands of them in milliseconds, so the pause ends
  // once it has brought the queue back to the threshold: a client that
  // got a large fill at once would otherwise stop reading its server for
  // as many seconds as there were thousands, long after it had treated
  // them all.
  const int64_t until = NetNowMs() + int64_t((waiting - kThreshold) / 1000) * 1000;
  while (EventCount() > kThreshold) {
    const int64_t left = until - NetNowMs();
    if (left <= 0) return;
    M4USleep(int(std::min<int64_t>(left, 10)) * 1000, false);
  }
}

int PollSockets(int wait_ms) {
  g_listener_round_us.store(now_us(), std::memory_order_relaxed);
  return poll_round(wait_ms, false);
}

bool ListenerWaitForSet(int ms) {
  if (!g_installed || g_net.stop) return true;
  // Readiness only: the wait takes nothing from the (level-triggered)
  // set, so the listener decides afterwards whether a taker reads it.
  pollfd p = {g_instance, POLLIN, 0};
  return poll(&p, 1, ms) != 0;
}

std::string SocketReadState(socket_ref ref) {
  int reader = -1, paused = 0;
  {
    ServerLock lock;
    if (const m4socket* s = Slot(ref)) {
      reader = s->reader;
      paused = s->read_paused;
    }
  }
  const int64_t since = now_us() - g_listener_round_us.load(std::memory_order_relaxed);
  return "reader " + std::to_string(reader) + (paused ? ", read paused" : "") + ", takers asleep " +
         std::to_string(g_takers_sleeping.load()) + ", listener round " + std::to_string(since / 1000) + " ms ago";
}

void SocketTakerRound() { poll_round(0, true); }

void SocketTakerWaiting(bool sleeping) {
  g_taker_seen.store(true, std::memory_order_relaxed);
  if (sleeping) {
    g_takers_sleeping.fetch_add(1);
  } else {
    g_taker_woke_us.store(now_us());
    g_takers_sleeping.fetch_sub(1);
  }
}

int ListenerRestUs() {
  if (!g_taker_seen.load(std::memory_order_relaxed)) return 0;
  if (g_takers_sleeping.load() > 0) return int(kTakerCoverUs);
  const int64_t since = now_us() - g_taker_woke_us.load();
  return since >= 0 && since < kTakerCoverUs ? int(kTakerCoverUs - since) : 0;
}

int ListenerRoundWaitMs() { return g_taker_seen.load(std::memory_order_relaxed) ? 2 : 1000000; }

void InstallSocketTaker() {
  if (g_taker_installed || !g_installed || !IsMainThread() || OSRunLoopDepth() == 0) return;
  g_taker_installed = true;
  OSRunLoopAddTopSource(g_instance, taker_source, nullptr, kOSModeDefault,
                        OSSourceHooks{taker_include, SocketTakerWaiting});
}

bool WaitAsSocketTaker(int event_fd, int ms) {
  if (!taker_may_read()) return false;
  pollfd p[2] = {{event_fd, POLLIN, 0}, {g_instance, POLLIN, 0}};
  SocketTakerWaiting(true);
  int n = poll(p, 2, ms);
  SocketTakerWaiting(false);
  if (n <= 0) return true;
  if (p[0].revents) {
    uint64_t count;
    (void)!read(event_fd, &count, sizeof count);
  }
  if (p[1].revents && taker_may_read()) {
    // The caller looks at the event list next: what the round lists needs
    // no wake-up of this thread.
    t_waiting_taker = true;
    SocketTakerRound();
    t_waiting_taker = false;
  }
  return true;
}

bool InWaitingTakerRound() { return t_waiting_taker; }

namespace {

// WaitOnReplySocket's wait on a kind-2 slot; with own_wait
// WaitOnOwnLineSocket's on a kind-29 slot, which returns false at once
// when the slot is left to the listener.
bool wait_on_reply_socket(socket_ref ref, int event_fd, int ms, bool own_wait) {
  OS_SOCKET fd = -1;
  uint32_t life = 0;
  int kind = s_unused;
  {
    ServerLock lock;
    m4socket* s = Slot(ref);
    const bool kind_read_here =
        s && (own_wait ? s->use == s_line_queue && (!s->request_socket || s->state == 5) : s->use == s_server);
    if (g_installed && kind_read_here && !s->use_tls && s->fd >= 0 && s->dead_line == -1 &&
        s->reader == kReaderNone) {
      kind = s->use;
      fd = s->fd;
      life = s->life;
      s->reader = kReaderWaiter;
      // Left out by the last wait: nobody put it back since.
      if (s->parked_ms == 0) m4_epoll_ctl(g_instance, kM4EpollDel, fd, nullptr);
      s->parked_ms = 0;
    }
  }
  if (fd < 0 && own_wait) return false;
  pollfd p[2] = {{event_fd, POLLIN, 0}, {fd, POLLIN, 0}};
  int n = poll(p, fd >= 0 ? 2 : 1, ms < 0 ? 0 : ms);
  if (n > 0 && p[0].revents) {
    uint64_t count;
    (void)!read(event_fd, &count, sizeof count);
  }
  if (fd < 0) return false;
  ServerLock lock;
  m4socket* s = Slot(ref);
  // The slot may have closed (and been cleared) while the thread slept:
  // then it is no longer this thread's to read or to give back.
  if (s->life != life || s->reader != kReaderWaiter || s->fd != fd) return true;
  // As the listener round does: an error first, a hang-up reads as data.
  const short bits = n > 0 ? p[1].revents : 0;
  if (bits & (POLLERR | POLLNVAL)) {
    s->reader = kReaderNone;
    HandleFdExcept(fd);
    return true;
  }
  if ((bits & (POLLIN | POLLHUP)) && s->dead_line == -1 && s->use == kind) {
    bool pause = false;
    // The caller looks at the event list next: what this thread lists
    // needs no signal of event_fd (which would only end its next wait at
    // once).
    t_waiting_taker = true;
    TreatThisSocket(ref, pause);
    t_waiting_taker = false;
    s = Slot(ref);
  }
  if (s->life != life || s->reader != kReaderWaiter) return true;
  s->reader = kReaderNone;
  if (s->fd != fd || s->use == s_unused || s->dead_line != -1) return true;
  // Left out of the set for the next wait; the sender's round gives it
  // back if none comes (woken for that only when its next round is later).
  const int64_t now = NetNowMs();
  s->parked_ms = now > 0 ? now : 1;
  WakeSenderBy(now + kReplyParkMs);
  return true;
}

}  // namespace

void WaitOnReplySocket(socket_ref ref, int event_fd, int ms) { (void)wait_on_reply_socket(ref, event_fd, ms, false); }

bool WaitOnOwnLineSocket(socket_ref ref, int ms) { return wait_on_reply_socket(ref, -1, ms, true); }

void GiveBackParkedReplySocket(socket_ref ref) {
  auto give_back = [ref] {
    m4socket* s = Slot(ref);
    // A wait under way leaves the slot out again when it ends, and reads
    // this reply meanwhile.
    if (s && s->parked_ms != 0 && s->reader == kReaderNone) {
      s->parked_ms = 0;
      OSAddSocketListener(ref, true);
    }
  };
  if (ServerMutexHeld()) {
    give_back();
  } else {
    ServerLock lock;
    give_back();
  }
}

int64_t ReturnParkedReplySocket(socket_ref ref, int64_t now) {
  m4socket* s = Slot(ref);
  if (!s || s->parked_ms == 0) return -1;
  // A wait under way (it leaves the slot out again when it ends), or
  // another reader just now: looked at again on a later round, which
  // then needs no wake-up from the wait's end.
  if (s->reader != kReaderNone) return now + kReplyParkMs;
  if (now < s->parked_ms + kReplyParkMs) return s->parked_ms + kReplyParkMs;
  s->parked_ms = 0;
  OSAddSocketListener(ref, true);
  return -1;
}
