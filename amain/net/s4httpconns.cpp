#include "net/s4httpconns.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "base/m4fds.h"
#include "net/s4httpin.h"
#include "net/s4poll.h"
#include "net/s4recv.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4workq.h"

namespace {

int g_set = -1;   // the epoll instance
int g_wake = -1;  // the request queue's wake (eventfd)
std::once_flag g_made;
// Whether connections may be parked: the HTTP threads run.
std::atomic<bool> g_open{false};

// The wake's entry key: no slot's (a slot's key holds its index, never
// all ones).
constexpr uint64_t kWakeKey = ~uint64_t(0);

// The request this thread serves: its slot and that slot's life, the next
// request cut from it meanwhile, and whether its end was reported.
thread_local socket_ref t_ref = -1;
thread_local uint32_t t_life = 0;
thread_local void* t_next = nullptr;
thread_local bool t_done = false;
// The calling thread accepts on a web listener of the set: the first
// request cut from the new connection meanwhile stays with it.
thread_local bool t_accepting = false;
// Whether the plain web listeners were taken into the set (they go back
// to the listener's instance when the set closes).
bool g_listeners_in = false;

uint64_t key_of(socket_ref ref, uint32_t life) { return uint64_t(life) << 32 | uint32_t(ref); }

bool is_web(const m4socket& s) { return s.use == s_http || s.use == s_https; }

// REQUIRES the server mutex. The request of the slot this thread is to
// serve next starts (its stage marked, the thread's own state set).
void* start_on_thread(void* request, socket_ref ref) {
  m4socket* s = Slot(ref);
  if (s && is_web(*s)) s->kind_data[0] = kHttpStageThreadStart;
  BeginThreadHttpRequest(ref, s ? s->life : 0);
  return request;
}

bool is_web_listener(const m4socket& s) { return s.use == s_listener && s.listen_use == s_http && s.fd >= 0; }

// A connection's entry is edge-triggered: it stays in the set from its
// adoption on, and parking it after a request costs no system call. A
// listener's is one-shot (one thread accepts, and arms it again after).
bool arm(socket_ref ref, int op) {
  const m4socket* s = Slot(ref);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | (is_web_listener(*s) ? EPOLLONESHOT : EPOLLET);
  ev.data.u64 = key_of(ref, s->life);
  return epoll_ctl(g_set, op, s->fd, &ev) == 0;
}

// Under the server mutex. The connections whose event came while they
// were busy (the event's thread left them alone): bytes may wait unread
// that no further edge announces, so the busy thread reads again before
// parking. By slot, with the life of the connection the event was for.
struct MissedEvent {
  uint32_t life = 0;
  bool missed = false;
};
std::vector<MissedEvent> g_missed;

void note_missed(socket_ref ref, uint32_t life) {
  if (ref < 0) return;
  if (size_t(ref) >= g_missed.size()) g_missed.resize(size_t(ref) + 1);
  g_missed[size_t(ref)] = MissedEvent{life, true};
}

// Whether an event of the slot's connection was missed; forgets it.
bool take_missed(socket_ref ref, uint32_t life) {
  if (ref < 0 || size_t(ref) >= g_missed.size()) return false;
  MissedEvent& m = g_missed[size_t(ref)];
  const bool missed = m.missed && m.life == life;
  m.missed = false;
  return missed;
}

// Whether the slot is between requests in the plain case: nothing queued
// or being served, nothing closing or paused, no body under way.
bool parkable(const m4socket& s) {
  return g_open.load(std::memory_order_relaxed) && is_web(s) && s.fd >= 0 && s.dead_line == -1 &&
         !s.close_when_sent && !s.read_paused && !s.http_read_paused && !s.free_when_read && s.thread_count == 0 &&
         s.queued_messages == 0 && s.state < 6 && (!s.use_tls || s.tls_ready) && HttpIntakeInHead(s) &&
         !SocketOutputBehind(s);
}

// REQUIRES the server mutex. Gives the slot back to the listener: the set
// forgets it and the listener's paths hand on what it holds.
void unpark(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (s->fd >= 0) epoll_ctl(g_set, EPOLL_CTL_DEL, s->fd, nullptr);
  s->reader = kReaderNone;
  ResumeHttpSlot(ref, true);
}

// REQUIRES the server mutex; the slot is marked busy. It waits in the set.
// A connection's entry is armed still, unless its event was missed while it
// was busy: armed again then, which reports bytes that wait.
void park(socket_ref ref) {
  m4socket* s = Slot(ref);
  s->reader = kReaderHttpParked;
  if (!is_web_listener(*s) && !take_missed(ref, s->life)) return;
  if (!arm(ref, EPOLL_CTL_MOD)) unpark(ref);
}

// REQUIRES the server mutex; no one reads the slot. It joins the set.
void adopt(socket_ref ref) {
  m4socket* s = Slot(ref);
  s->reader = kReaderHttpParked;
  (void)take_missed(ref, s->life);
  OSRemoveSocketReadListener(ref, true);
  if (arm(ref, EPOLL_CTL_ADD) || (errno == EEXIST && arm(ref, EPOLL_CTL_MOD))) return;
  s->reader = kReaderNone;
  OSAddSocketListener(ref, true);
}

// REQUIRES the server mutex. A web listener of the set goes back to the
// listener's instance.
void give_back_listener(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (s->fd >= 0) epoll_ctl(g_set, EPOLL_CTL_DEL, s->fd, nullptr);
  s->reader = kReaderNone;
  OSAddSocketListener(ref, true);
}

// REQUIRES the server mutex. The plain web listeners join the set: a new
// connection wakes one HTTP thread (or is found by one looking for its
// next request), which accepts it, reads its first request and serves
// it, instead of the listener's thread reading it and handing it over.
void take_listeners() {
  if (g_listeners_in) return;
  g_listeners_in = true;
  for (socket_ref i = 0; i < g_net.count; i++) {
    const m4socket& s = g_net.socketTable[i];
    // (Its mark is the listener's while the connection whose first
    // request opens the set is accepted: that round leaves a slot alone
    // whose mark has changed meanwhile.)
    if (is_web_listener(s) && (s.reader == kReaderNone || s.reader == kReaderListener)) adopt(i);
  }
}

// REQUIRES the server mutex; the slot is marked busy by this thread and
// its request is done. Cuts the next request it holds, else parks it.
void* settle(socket_ref ref, uint32_t life) {
  m4socket* s = Slot(ref);
  if (!parkable(*s)) {
    unpark(ref);
    return nullptr;
  }
  // Bytes held, or bytes whose event came while the slot was busy (the
  // client's next request, sent once it had the reply): cut and served on
  // this thread, without a round through the set.
  const bool missed = take_missed(ref, life);
  if (s->received > 0 || missed) {
    t_ref = ref;
    t_life = life;
    // The bytes held come before those still in the socket.
    if (s->received > 0) QueueMessagesFromSock(ref, NetNowMs());
    s = Slot(ref);
    if (missed && !t_next && s && s->life == life && s->reader == kReaderHttpBusy) {
      bool backoff = false;
      TreatThisSocket(ref, backoff);
    } else if (missed && t_next) {
      // Read after the held request is served.
      note_missed(ref, life);
    }
    void* next = t_next;
    t_next = nullptr;
    t_ref = -1;
    s = Slot(ref);
    if (next) return start_on_thread(next, ref);
    if (!s || s->life != life || s->reader != kReaderHttpBusy) return nullptr;
    if (!parkable(*s)) {
      unpark(ref);
      return nullptr;
    }
  }
  park(ref);
  return nullptr;
}

}  // namespace

void InitHttpConnSet() {
  std::call_once(g_made, [] {
    g_set = FixupFD(epoll_create1(EPOLL_CLOEXEC));
    g_wake = FixupFD(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = kWakeKey;
    epoll_ctl(g_set, EPOLL_CTL_ADD, g_wake, &ev);
  });
}

int HttpConnSetInstance() { return g_set; }
int HttpQueueWakeFd() { return g_wake; }

bool WaitHttpConnSet(int timeout_ms, HttpConnEvent* event) {
  epoll_event ev{};
  if (epoll_wait(g_set, &ev, 1, timeout_ms) != 1) return false;
  *event = HttpConnEvent{};
  if (ev.data.u64 == kWakeKey) {
    uint64_t count;
    (void)!read(g_wake, &count, sizeof count);
    event->queue = true;
    return true;
  }
  event->ref = socket_ref(uint32_t(ev.data.u64));
  event->life = uint32_t(ev.data.u64 >> 32);
  event->bits = ev.events;
  return true;
}

void BeginThreadHttpRequest(socket_ref ref, uint32_t life) {
  t_ref = ref;
  t_life = life;
  t_next = nullptr;
  t_done = false;
}

bool TakeHttpRequestForThread(void* request, socket_ref ref) {
  if (t_accepting && t_ref < 0 && !t_next) {
    // The first request of a connection this thread just accepted.
    const m4socket* s = Slot(ref);
    if (!s) return false;
    t_ref = ref;
    t_life = s->life;
    t_next = request;
    return true;
  }
  if (t_ref != ref || t_next) return false;
  const m4socket* s = Slot(ref);
  if (!s || s->life != t_life) return false;
  t_next = request;
  return true;
}

bool HttpConnRequestDone(socket_ref ref) {
  m4socket* s = Slot(ref);
  const bool mine = t_ref == ref && t_life == s->life;
  if (mine) t_done = true;
  if (s->reader != kReaderHttpBusy) return false;
  if (mine) return true;  // settled once its treatment returns
  // Another thread ends it (the main thread, for a request handed over to
  // it): held bytes go the listener's way, as anything out of the plain
  // case does.
  if (parkable(*s) && s->received == 0) {
    park(ref);
  } else {
    unpark(ref);
  }
  return true;
}

void* EndThreadHttpRequest() {
  ServerLock lock;
  const socket_ref ref = t_ref;
  const uint32_t life = t_life;
  void* next = t_next;
  const bool done = t_done;
  t_ref = -1;
  t_next = nullptr;
  t_done = false;
  // Cut while its predecessor was served: it is this thread's next.
  if (next) return start_on_thread(next, ref);
  m4socket* s = Slot(ref);
  if (!s || s->life != life || !done) return nullptr;
  if (s->reader == kReaderHttpBusy) return settle(ref, life);
  if (s->reader == kReaderNone && s->received == 0 && parkable(*s)) adopt(ref);
  return nullptr;
}

namespace {

// REQUIRES the server mutex; the web listener of the event is marked busy
// by this thread. Accepts one connection and reads its first request,
// which this thread serves (null when none came whole yet: the
// connection waits in the listener's instance as any new one does). The
// listener waits in the set again, or goes back to the listener's
// instance when accepting must slow down (the system refuses), it
// reports a fault, or the set closes.
void* accept_on_listener(const HttpConnEvent& event) {
  t_accepting = true;
  t_ref = -1;
  t_next = nullptr;
  bool backoff = false;
  if (!(event.bits & (EPOLLERR | EPOLLHUP))) TreatThisSocket(event.ref, backoff);
  t_accepting = false;
  m4socket* s = Slot(event.ref);
  if (s->life == event.life && s->reader == kReaderHttpBusy) {
    if (backoff || (event.bits & (EPOLLERR | EPOLLHUP)) || !g_open.load(std::memory_order_relaxed) ||
        !is_web_listener(*s)) {
      give_back_listener(event.ref);
    } else {
      park(event.ref);
    }
  }
  void* next = t_next;
  t_next = nullptr;
  if (!next) t_ref = -1;
  return next;
}

}  // namespace

void* ReadParkedHttpConn(const HttpConnEvent& event, socket_ref* slot) {
  ServerLock lock;
  *slot = event.ref;
  m4socket* s = Slot(event.ref);
  // A stale event: the slot was closed and handed out again, or is read
  // by another way now. One for a connection another HTTP thread reads or
  // serves is that thread's to take up before it parks the connection.
  if (s && s->life == event.life && s->reader == kReaderHttpBusy && s->use != s_listener) {
    note_missed(event.ref, event.life);
    return nullptr;
  }
  if (!s || s->life != event.life || s->reader != kReaderHttpParked) return nullptr;
  s->reader = kReaderHttpBusy;
  if (s->use == s_listener) {
    void* first = accept_on_listener(event);
    if (!first) return nullptr;
    *slot = t_ref;
    return start_on_thread(first, t_ref);
  }
  BeginThreadHttpRequest(event.ref, event.life);
  bool backoff = false;
  TreatThisSocket(event.ref, backoff);
  void* next = t_next;
  t_next = nullptr;
  if (next) return start_on_thread(next, event.ref);  // served as this thread's own
  t_ref = -1;
  s = Slot(event.ref);
  if (!s || s->life != event.life || s->reader != kReaderHttpBusy) return nullptr;
  if (parkable(*s)) {
    // (TreatThisSocket woke the sender for the time-out of part of a head.)
    park(event.ref);
  } else {
    unpark(event.ref);
  }
  return nullptr;
}

void OpenHttpConnSet() {
  if (g_open.exchange(true)) return;
  if (ServerMutexHeld()) {
    take_listeners();
    return;
  }
  ServerLock lock;
  take_listeners();
}

void CloseHttpConnSet() {
  g_open.store(false);
  if (g_set < 0) return;
  ServerLock lock;
  g_listeners_in = false;
  for (socket_ref i = 0; i < g_net.count; i++) {
    m4socket& s = g_net.socketTable[i];
    if (s.use == s_listener && s.reader == kReaderHttpParked) {
      give_back_listener(i);
    } else if (s.use != s_unused && s.reader == kReaderHttpParked) {
      unpark(i);
    }
  }
}
