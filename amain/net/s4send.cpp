#include "net/s4send.h"

#include <atomic>
#include "wire/c4reportobj.h"
#include "base/m4runmodes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "net/s4poll.h"
#include "net/s4recv.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "net/s4workq.h"
#include "wire/c4kinds.h"
#include "wire/c4reqheader.h"
#include "wire/c4writers.h"

bool SendCStr(socket_ref ref, const char* text, bool locked) {
  char line[256];
  size_t n = text ? std::strlen(text) : 0;
  if (n > 253) n = 253;
  if (n) std::memcpy(line, text, n);
  line[n] = '\r';
  line[n + 1] = '\n';
  return locked ? SendData4(line, int64_t(n + 2), ref) : SendDataNoLock(line, int64_t(n + 2), ref);
}

namespace {

bool quit_pending() { return gbasep && (gbasep->quitState != 0 || gbasep->restartRequest != 0); }

void count_sent(int n) {
  __atomic_add_fetch(&g_net.bytes_sent, uint32_t(n > 0 ? n : 0), __ATOMIC_RELAXED);
  __atomic_add_fetch(&g_net.send_calls, 1u, __ATOMIC_RELAXED);
}

void append_item(m4socket* s, s4senditem* item) {
  if (!s->send_list) {
    item->next = item->prev = item;
    s->send_list = item;
    return;
  }
  s4senditem* tail = s->send_list->prev;
  item->prev = tail;
  item->next = s->send_list;
  tail->next = item;
  s->send_list->prev = item;
}

s4senditem* new_item(int kind) {
  auto* item = static_cast<s4senditem*>(m4malloc(int(sizeof(s4senditem))));
  std::memset(item, 0, sizeof *item);
  item->kind = kind;
  return item;
}

bool usable(const m4socket* s, int64_t now) {
  return s && s->use != s_unused && !(s->dead_line != -1 && now >= s->dead_line);
}

bool send_hex_line(socket_ref ref, int64_t n) {
  char line[32];
  std::snprintf(line, sizeof line, "%llx", static_cast<long long>(n));
  return SendCStr(ref, line, false);
}

// One sendfile call of n bytes from the offset that does not wait,
// whatever the descriptor's mode; errno as the call left it.
ssize_t send_file_now(int fd, int file, int64_t from, int64_t n) {
  const int flags = fcntl(fd, F_GETFL);
  const bool blocking = flags >= 0 && !(flags & O_NONBLOCK);
  if (blocking) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  off_t offset = off_t(from);
  const ssize_t sent = sendfile(fd, file, &offset, size_t(n));
  const int err = errno;
  if (blocking) (void)fcntl(fd, F_SETFL, flags);
  errno = err;
  return sent;
}

// The bytes a send or sendfile call took: 0 for "later", -1 after a fault
// (the slot is then closed at once). REQUIRES the server mutex.
int64_t took(int64_t sent, int err, socket_ref ref, const char* where) {
  if (sent < 0) {
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ENOBUFS) {
      CloseSocketNoMutexFn(ref, true, where);
      return -1;
    }
    sent = 0;
  }
  count_sent(int(sent));
  if (sent > 0) Slot(ref)->last_active = NetNowMs();
  return sent;
}

// A file that ends before the range its reply promised: the reply cannot
// end, so the connection closes. REQUIRES the server mutex.
void close_file_ended_early(socket_ref ref, const char* where) {
  const std::string line = std::string(where) + ": a file being sent ended early, connection closed";
  LogCText(line.c_str(), kVerbDebug, nullptr);
  CloseSocketNoMutexFn(ref, true, where);
}

// Sends up to 4 MiB of the file range [from, to) on a plain socket without
// waiting: the bytes sent, 0 when the socket takes none now (or the file
// ended early), -1 when the connection failed and was closed.
int SendFileRangeOnSock(socket_ref ref, int file, int64_t from, int64_t to) {
  m4socket* s = Slot(ref);
  if (!s || s->fd < 0) return -1;
  int64_t n = to - from;
  if (n > (int64_t(4) << 20)) n = int64_t(4) << 20;
  if (n <= 0) return 0;
  const ssize_t sent = send_file_now(s->fd, file, from, n);
  const int err = errno;
  if (sent == 0) {
    close_file_ended_early(ref, "SendQuData");
    return -1;
  }
  return int(took(sent, err, ref, "SendQuData"));
}

}  // namespace

bool SendQueueMayGo(const m4socket& s) {
  return s.send_list && (!s.output_held || (s.output_held == 1 && s.send_list->passes));
}

void DropSendItem(m4socket* s) {
  s4senditem* item = s->send_list;
  if (!item) return;
  if (item->next == item) {
    s->send_list = nullptr;
  } else {
    item->prev->next = item->next;
    item->next->prev = item->prev;
    s->send_list = item->next;
  }
  if (item->kind == 0) {
    s->queued_bytes -= item->end - item->pos;
    if (s->queued_bytes < 0) s->queued_bytes = 0;
    m4free(item->data);
  }
  if (item->kind == 1) FreeM4Area(static_cast<m4area*>(item->data));
  if (item->kind == 2) F4Close(int(reinterpret_cast<intptr_t>(item->data)));
  m4free(item);
}

int SendDataOnSock(const void* data, int length, socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s) return -1;
  int sent;
  if (s->use_tls) {
    bool again = false;
    sent = OsSSLSocketSend(ref, data, length, &again);
    if (sent < 0) errno = again ? EAGAIN : EPIPE;
  } else {
    sent = OsSocketSend(s->fd, data, length, MSG_DONTWAIT);
  }
  return int(took(sent, errno, ref, "SendDataOnSock"));
}

namespace {

// REQUIRES the server mutex. A queue item holding a copy of the bytes.
s4senditem* bytes_item(const char* bytes, int64_t n) {
  s4senditem* item = new_item(0);
  item->data = m4malloc(int(n));
  std::memcpy(item->data, bytes, size_t(n));
  item->end = n;
  return item;
}

// ---- Replies held until a ticket is reached ----

struct TicketWait {
  uint64_t ticket;
  std::vector<HeldSlot> slots;
};

std::atomic<uint64_t (*)()> g_ticket_source{nullptr};
// The waiting slots in ticket order, and the highest ticket reached; the
// mutex is taken after the server mutex, never before it. The highest
// ticket is raised under the mutex and read without it by the sends that
// find their ticket reached (it only grows).
std::mutex g_waits_mutex;
std::deque<TicketWait> g_waits;
std::atomic<uint64_t> g_reached{0};

// The replies of a group of this size or more that the main thread lets
// go are left to the sender thread: its wake-up would cost a few clients
// more than the sends it takes over, and the main thread goes on with the
// next requests meanwhile. Another thread (the journal's sync) sends a
// group of any size itself when nothing else waits for it: the replies
// then leave without the sender's wake-up on the way (with more work
// waiting, it leaves them to the sender: HeldRepliesReached).
constexpr int kSenderTakesReplies = 8;

// REQUIRES the server mutex. Whether the sender must look at the slot
// after another thread's send: output the socket did not take, or reading
// paused for output that has drained now (only the sender's round reads
// such a slot again; unwoken, it would wait for its next round, up to its
// longest wait).
bool sender_needed(const m4socket* s) {
  return s && (SendQueueMayGo(*s) || (s->read_paused && !SocketOutputBehind(*s)));
}

// REQUIRES the server mutex. Lets go of one hold of each slot still in the
// connection it was held at; the slots whose last hold ended send their
// queue (here for a few or off the main thread, by the sender for many on
// it). With send_here false
// the sender sends them all: a send here may let the mutex go for its
// copy into the socket, which only a caller whose lock is its own allows.
void let_go_locked(const HeldSlot* slots, int n, bool send_here) {
  bool wake = false;
  for (int i = 0; i < n; i++) {
    m4socket* s = Slot(slots[i].socket);
    if (!s || s->use == s_unused || s->life != slots[i].life || s->output_held == 0) continue;
    if (--s->output_held > 0 || !s->send_list) continue;
    if (send_here && (n < kSenderTakesReplies || !IsMainThread())) {
      while (SendQuData(slots[i].socket)) {
      }
      s = Slot(slots[i].socket);
    }
    // (Held again meanwhile: its next holder lets it go.) A slot closed
    // while it was held waited for this send: the sender ends it now, not
    // at its next timed round.
    wake = wake || sender_needed(s) || (s && s->close_when_sent && !s->send_list);
  }
  if (wake) WakeSender();
}

// REQUIRES the server mutex and g_waits_mutex; the ticket not reached.
// Adds the slot (in use) to the ticket's waiting slots.
void add_waiting_locked(m4socket* s, socket_ref ref, uint64_t ticket) {
  if (g_waits.empty() || g_waits.back().ticket != ticket) g_waits.push_back({ticket, {}});
  g_waits.back().slots.push_back({ref, s->life});
  s->held_ticket = ticket;
}

// REQUIRES the server mutex. On the main thread while the ticket source
// is set: the slot (in use) waits for the source's ticket when it is not
// reached yet. With newHold it is held once more for that (once per slot
// and ticket), else one hold it has is handed to the ticket. False when
// nothing waits.
bool wait_for_pending_ticket(socket_ref ref, bool newHold) {
  uint64_t (*source)() = g_ticket_source.load(std::memory_order_relaxed);
  if (!source || !IsMainThread()) return false;
  const uint64_t ticket = source();
  if (ticket <= g_reached.load(std::memory_order_acquire)) return false;
  m4socket* s = Slot(ref);
  if (!s || s->use == s_unused) return false;
  // Already waiting for this ticket: everything sent on it meanwhile is
  // queued behind that hold.
  if (newHold && s->held_ticket == ticket) return true;
  std::lock_guard<std::mutex> lock(g_waits_mutex);
  if (ticket <= g_reached.load(std::memory_order_relaxed)) return false;
  if (newHold) s->output_held++;
  add_waiting_locked(s, ref, ticket);
  return true;
}

// REQUIRES the server mutex. Sends the report-object frames this thread
// gathered for the slot (any slot for -1); true when there were none or
// they went (below, with the gathering).
bool flush_gathered_frames(socket_ref ref);

// REQUIRES the server mutex. Whether a sync the main thread's sends wait
// for is pending (below, with the gathering).
bool ticket_pending();

// REQUIRES the server mutex. A main-thread send while a ticket is pending:
// the reply may tell of what its sync has not made durable yet. Made once
// per send, before any byte of it goes.
void hold_for_pending_ticket(socket_ref ref) {
  // Report objects this thread gathered for the slot go before the bytes
  // of any other send it makes there.
  (void)flush_gathered_frames(ref);
  // A request sent by another thread than the reply waiter on a slot that
  // waiter left out of the listener's set: the listener reads its reply.
  if (!IsMainThread()) GiveBackParkedReplySocket(ref);
  (void)wait_for_pending_ticket(ref, true);
}

// SendDataNoLock, the pending ticket's hold already taken
// (hold_for_pending_ticket); with owned (the allocator block that holds
// the bytes, taken over) the rest the socket does not take is queued as
// that block itself instead of a copy. The block is freed in every other
// case.
bool send_or_queue(const void* data, int64_t length, socket_ref ref, void* owned, bool passes = false) {
  struct FreeUnused {
    void*& block;
    ~FreeUnused() { m4free(block); }
  } unused{owned};
  m4socket* s = Slot(ref);
  if (!usable(s, NetNowMs())) return false;
  const char* bytes = static_cast<const char*>(data);
  if (AcceptedPeerLink(*s) && length > 0) {
    // A client that does not take its replies is not served without end:
    // past the cap its connection closes.
    const int64_t cap = s->session_ok ? g_net.settings.send_close_bytes : g_net.settings.send_close_bytes_before_login;
    if (s->queued_bytes + length > cap) {
      hstring line;
      line.catc("Replies not taken by ");
      CatSocketRemoteIP(ref, line, true);
      line.catc(": ").catint64(s->queued_bytes + length).catc(" bytes queued, connection closed");
      LogText(line, kVerbSilent, nullptr);
      CloseSocketNoMutexFn(ref, true, "SendDataNoLock");
      return false;
    }
  }
  if (!s->send_list && !s->sending && s->received == 0 && !s->output_held && (!s->request_socket || s->state == 5)) {
    if (length <= 0) return true;
    int sent = SendDataOnSock(bytes, int(length > kMaxSendItem ? kMaxSendItem : length), ref);
    if (sent < 0) return false;
    bytes += sent;
    length -= sent;
  }
  if (length <= 0) return true;
  if (owned && length <= kMaxSendItem) {
    s4senditem* item = new_item(0);
    item->data = owned;
    item->pos = static_cast<const char*>(bytes) - static_cast<const char*>(owned);
    item->end = item->pos + length;
    item->passes = passes;
    owned = nullptr;
    append_item(s, item);
    s->queued_bytes += length;
    length = 0;
  }
  while (length > 0) {
    int64_t n = length > kMaxSendItem ? kMaxSendItem : length;
    s4senditem* item = bytes_item(bytes, n);
    item->passes = passes;
    append_item(s, item);
    s->queued_bytes += n;
    bytes += n;
    length -= n;
  }
  // Held output is sent by its holder when it lets go (HoldSocketOutput),
  // which wakes the sender itself for what the socket does not take then:
  // woken now, the sender would only find the socket held. A report
  // frame that passes the hold is the sender's to send as the socket
  // takes it.
  if (SendQueueMayGo(*s)) WakeSender();
  return true;
}

// Whether a send on the slot may go straight to its descriptor: a plain
// connection in use with nothing queued, held or under way.
bool direct_send_ok(const m4socket* s) {
  return s && !s->use_tls && s->fd >= 0 && usable(s, NetNowMs()) && !AcceptedPeerLink(*s) && !s->send_list &&
         !s->sending && s->received == 0 && !s->output_held && (!s->request_socket || s->state == 5);
}

// REQUIRES the server mutex, taken by the caller's own lock: marks the slot
// sending and lets go of the mutex, so that the copy into the socket and
// the peer's wake-up on loopback hold no other connection up. The slot's
// descriptor.
void (*g_send_probe)(socket_ref) = nullptr;

OS_SOCKET begin_unlocked_send(socket_ref ref) {
  m4socket* s = Slot(ref);
  s->sending = 1;
  const OS_SOCKET fd = s->fd;
  FuncUnlockServerMutex();
  if (g_send_probe) g_send_probe(ref);
  return fd;
}

// Takes the mutex back after begin_unlocked_send; false when the slot was
// freed meanwhile (its last thread in a call on the descriptor frees it;
// a free asked for meanwhile left the ring to this thread, which clears
// it when a receiver still holds the slot: nothing more is sent).
bool end_unlocked_send(socket_ref ref) {
  FuncLockServerMutex();
  m4socket* s = Slot(ref);
  s->sending = 0;
  if (!s->free_when_read) return true;
  if (!s->receiving) {
    s->free_when_read = 0;
    FreeSocket(ref);
  } else {
    ClearSendList(ref);
  }
  return false;
}

// REQUIRES the server mutex. Puts the item at the head of the slot's ring.
void push_front(m4socket* s, s4senditem* item) {
  append_item(s, item);
  s->send_list = item;
}

// REQUIRES the server mutex, taken by the caller's own lock: the direct send of
// SendDataNoLock without the mutex. False when the slot does not qualify
// (the caller sends the usual way); else *ok tells whether the bytes went
// or were queued.
bool send_unlocked(const char* bytes, int64_t length, socket_ref ref, bool* ok) {
  if (length <= 0 || length > kMaxSendItem || !direct_send_ok(Slot(ref))) return false;
  const OS_SOCKET fd = begin_unlocked_send(ref);
  int64_t sent = OsSocketSend(fd, bytes, int(length), MSG_DONTWAIT);
  const int err = errno;
  *ok = end_unlocked_send(ref) && (sent = took(sent, err, ref, "SendData4")) >= 0;
  if (!*ok) return true;
  m4socket* s = Slot(ref);
  if (sent < length) {
    if (!usable(s, NetNowMs())) {
      *ok = false;
      return true;
    }
    // The rest goes ahead of whatever was queued on the slot meanwhile.
    push_front(s, bytes_item(bytes + sent, length - sent));
    s->queued_bytes += length - sent;
  }
  if (SendQueueMayGo(*s)) WakeSender();
  return true;
}

// The largest queued item SendQuData sends without the server mutex.
constexpr int kUnlockedQueuedSend = 16 * 1024;

// REQUIRES the server mutex, taken by the caller's own lock. Sends up to
// length bytes of a queued item on the plain slot without the mutex: the
// bytes the socket took (0: later), or -1 when the slot was closed or
// freed meanwhile (the item is gone then). The item's bytes are sent in
// place: while the slot is marked sending, no other thread drops the
// ring's items (a free asked for meanwhile leaves them to this thread).
int send_queued_unlocked(socket_ref ref, const char* bytes, int length) {
  const OS_SOCKET fd = begin_unlocked_send(ref);
  const int64_t n = OsSocketSend(fd, bytes, length, MSG_DONTWAIT);
  const int err = errno;
  if (!end_unlocked_send(ref)) return -1;
  return int(took(n, err, ref, "SendQuData"));
}

}  // namespace

void SetSendProbe(void (*probe)(socket_ref ref)) { g_send_probe = probe; }

bool SendDataNoLock(const void* data, int64_t length, socket_ref ref) {
  hold_for_pending_ticket(ref);
  return send_or_queue(data, length, ref, nullptr);
}

bool SendHandle4(handle_dummy_struct* h, socket_ref ref) {
  ServerLock lock;
  hold_for_pending_ticket(ref);
  return send_or_queue(h, m4blocksize(h), ref, h);
}

bool SendData4(const void* data, int64_t length, socket_ref ref) {
  ServerLock lock;
  hold_for_pending_ticket(ref);
  bool ok = false;
  if (send_unlocked(static_cast<const char*>(data), length, ref, &ok)) return ok;
  return send_or_queue(data, length, ref, nullptr);
}

void HoldSocketOutput(socket_ref ref, bool hold) {
  ServerLock lock;
  m4socket* s = Slot(ref);
  if (!s || s->use == s_unused) return;
  if (hold) {
    s->output_held++;
    return;
  }
  // Let go on the main thread while a sync is pending (a web request's
  // hold around its commit): the reply waits for that sync instead.
  if (s->output_held > 0 && wait_for_pending_ticket(ref, false)) return;
  const HeldSlot slot{ref, s->life};
  let_go_locked(&slot, 1, true);
}

bool SendProgressPastHold(handle_dummy_struct* h, socket_ref ref) {
  ServerLock lock;
  m4socket* s = Slot(ref);
  // Behind report frames that pass the request's one hold, the push
  // passes with them.
  if (s && s->use != s_unused && s->output_held == 1 && s->send_list && s->send_list->prev->passes &&
      !ticket_pending())
    return send_or_queue(h, m4blocksize(h), ref, h, true);
  if (!s || s->use == s_unused || !s->output_held || s->send_list || s->sending) {
    hold_for_pending_ticket(ref);
    return send_or_queue(h, m4blocksize(h), ref, h);
  }
  // Nothing queued and nothing under way: the push goes straight to the
  // socket with the holds set aside for it (the rest of it, if the socket
  // takes only part, heads the held queue), and the holds come back.
  const uint32_t holds = s->output_held;
  const uint32_t life = s->life;
  s->output_held = 0;
  const bool ok = send_or_queue(h, m4blocksize(h), ref, h);
  s = Slot(ref);
  if (s && s->use != s_unused && s->life == life) s->output_held = holds;
  return ok;
}

void DropHeldOutput(socket_ref ref) {
  ServerLock lock;
  m4socket* s = Slot(ref);
  if (s && s->use != s_unused && s->output_held > 0) ClearSendList(ref);
}

void CloseUnanswered(const HeldSlot& slot, const char* reason) {
  ServerLock lock;
  m4socket* s = Slot(slot.socket);
  if (!s || s->use == s_unused || s->life != slot.life) return;
  if (s->output_held > 0) ClearSendList(slot.socket);
  CloseSocketNoMutexFn(slot.socket, true, reason);
}

void SetHeldReplyTicketSource(uint64_t (*source)()) { g_ticket_source.store(source); }

void HoldOutputsUntil(std::vector<HeldSlot>&& slots, uint64_t ticket) {
  if (slots.empty()) return;
  ServerLock lock;
  {
    std::lock_guard<std::mutex> waits(g_waits_mutex);
    if (ticket > g_reached.load(std::memory_order_relaxed)) {
      // A slot closed since it was held is left out; the rest note the
      // ticket they wait for, so that their sends meanwhile add no hold.
      for (const HeldSlot& h : slots) {
        m4socket* s = Slot(h.socket);
        if (s && s->use != s_unused && s->life == h.life) s->held_ticket = ticket;
      }
      if (g_waits.empty() || g_waits.back().ticket != ticket) {
        g_waits.push_back({ticket, std::move(slots)});
      } else {
        std::vector<HeldSlot>& waiting = g_waits.back().slots;
        waiting.insert(waiting.end(), slots.begin(), slots.end());
      }
      return;
    }
  }
  let_go_locked(slots.data(), int(slots.size()), true);
}

void HeldRepliesReached(uint64_t t, bool toSender) {
  std::vector<HeldSlot> slots;
  {
    std::lock_guard<std::mutex> lock(g_waits_mutex);
    if (t > g_reached.load(std::memory_order_relaxed)) g_reached.store(t, std::memory_order_release);
    while (!g_waits.empty() && g_waits.front().ticket <= t) {
      std::vector<HeldSlot>& front = g_waits.front().slots;
      if (slots.empty()) slots = std::move(front);
      else slots.insert(slots.end(), front.begin(), front.end());
      g_waits.pop_front();
    }
  }
  if (slots.empty()) return;
  // The main thread reaches tickets too (a commit it forced itself),
  // possibly inside a send that holds the server mutex: that section is
  // never let go in its middle, the sender sends the replies.
  if (ServerMutexHeld()) {
    let_go_locked(slots.data(), int(slots.size()), false);
    return;
  }
  ServerLock lock;
  let_go_locked(slots.data(), int(slots.size()), !toSender);
}

bool SendArea(m4area** area, socket_ref ref, bool free) {
  if (!area || !*area) return false;
  int64_t start = NetNowMs();
  bool ok = true;
  {
    ServerLock lock;
    m4area* first = *area;
    m4area* chunk = first;
    do {
      if (ok) ok = SendDataNoLock(chunk->data, chunk->used, ref);
      chunk = chunk->next;
    } while (chunk != first);
  }
  if (free) {
    FreeM4Area(*area);
    *area = nullptr;
  }
  int64_t took = NetNowMs() - start;
  if (took > 100 && gbasep && !gbasep->toolRun) {
    hstring line;
    line.catc("SendAndFreeArea held lock for ").catint64(took).catc(" ticks, destination ");
    CatSocketRemoteIP(ref, line, false);
    line.catchr(':').catlong(Slot(ref) ? Slot(ref)->port : -1);
    LogText(line, kVerbDebug, nullptr);
  }
  return ok;
}

bool SendAndClearArea(m4area* area, socket_ref ref, bool chunked, int encoding, bool last) {
  if (!area) return false;
  bool ok = true;
  bool end_deflate = false;
  {
    ServerLock lock;
    m4socket* s = Slot(ref);
    auto send_block = [&](const void* bytes, int64_t n) {
      if (!ok || n <= 0) return;
      if (chunked) ok = send_hex_line(ref, n);
      if (ok) ok = SendDataNoLock(bytes, n, ref);
      if (ok && chunked) ok = SendCStr(ref, "", false);
    };
    m4area* chunk = area;
    do {
      bool final_chunk = chunk->next == area;
      if (encoding == 1 && s && s->deflating) {
        z_stream& z = s->deflate_stream;
        z.next_in = chunk->data;
        z.avail_in = chunk->used;
        int flush = last && final_chunk ? Z_FINISH : Z_NO_FLUSH;
        unsigned char out[8192];
        for (;;) {
          z.next_out = out;
          z.avail_out = sizeof out;
          int rc = deflate(&z, flush);
          if (rc != Z_OK && !(flush == Z_FINISH && rc == Z_STREAM_END) && rc != Z_BUF_ERROR)
            LogCText(flush == Z_FINISH ? "rc!=Z_OK and rc!=Z_STREAM_END" : "rc!=Z_OK", kVerbSilent, nullptr);
          int64_t produced = int64_t(sizeof out) - z.avail_out;
          send_block(out, produced);
          if (!ok || (z.avail_in == 0 && z.avail_out != 0)) break;
        }
        end_deflate = last && final_chunk;
      } else {
        send_block(chunk->data, chunk->used);
      }
      chunk = chunk->next;
    } while (chunk != area && ok);
    if (ok && chunked && last) ok = SendDataNoLock("0\r\n\r\n", 5, ref);
    if (end_deflate && s && s->deflating) {
      deflateEnd(&s->deflate_stream);
      std::memset(&s->deflate_stream, 0, sizeof s->deflate_stream);
      s->deflating = 0;
    }
  }
  // The area is left as one empty chunk.
  M4AreaSetSize(area, 0);
  return ok;
}

void SendEOF(socket_ref ref) {
  ServerLock lock;
  (void)flush_gathered_frames(ref);
  m4socket* s = Slot(ref);
  if (!usable(s, NetNowMs())) return;
  if (s->send_list || s->received || (s->request_socket && s->state != 5)) {
    append_item(s, new_item(3));
    WakeSender();
  }
  // The end-of-stream step leaves the connection as it is (no half-close).
}

namespace {

// REQUIRES the server mutex. Queues the file and sends what the socket
// takes now.
bool queue_file(int file, int64_t from, int64_t to, socket_ref ref) {
  hold_for_pending_ticket(ref);
  m4socket* s = Slot(ref);
  if (!s) {
    F4Close(file);
    return true;
  }
  s4senditem* item = new_item(2);
  item->pos = from;
  item->end = to;
  item->data = reinterpret_cast<void*>(intptr_t(file));
  append_item(s, item);
  while (SendQuData(ref)) {
  }
  // The sender takes over only what the socket did not take now (and
  // reads a paused slot again).
  s = Slot(ref);
  if (s && (s->send_list || sender_needed(s))) WakeSender();
  return true;
}

}  // namespace

bool SendFile(int file, int64_t from, int64_t to, socket_ref ref) {
  ServerLock lock;
  return queue_file(file, from, to, ref);
}

bool SendHeadAndFile(const void* head, int64_t length, int file, int64_t from, int64_t to, socket_ref ref) {
  ServerLock lock;
  hold_for_pending_ticket(ref);
  m4socket* s = Slot(ref);
  const char* bytes = static_cast<const char*>(head);
  if (direct_send_ok(s) && length > 0 && length <= kMaxSendItem) {
    // Without the mutex: the head, marked as having more to come so that
    // it leaves with the file's first bytes rather than in a segment of
    // its own, then as much of the file as the socket takes now.
    const OS_SOCKET fd = begin_unlocked_send(ref);
    int64_t sent = OsSocketSend(fd, bytes, int(length), MSG_DONTWAIT | MSG_MORE);
    const int err = errno;
    int64_t fileSent = 0;
    int fileErr = 0;
    bool ended_early = false;
    if (sent == length && to > from) {
      fileSent = send_file_now(fd, file, from, to - from > (int64_t(4) << 20) ? int64_t(4) << 20 : to - from);
      fileErr = errno;
      ended_early = fileSent == 0;
    }
    if (!end_unlocked_send(ref) || (sent = took(sent, err, ref, "SendHeadAndFile")) < 0 ||
        (fileSent = took(fileSent, fileErr, ref, "SendHeadAndFile")) < 0) {
      F4Close(file);
      return false;
    }
    s = Slot(ref);
    if (!usable(s, NetNowMs())) {
      F4Close(file);
      return false;
    }
    from += fileSent;
    if (ended_early) {
      close_file_ended_early(ref, "SendHeadAndFile");
      F4Close(file);
      return false;
    }
    // What is left goes ahead of whatever was queued on the slot meanwhile:
    // the rest of the head, then the rest of the file.
    if (from < to) {
      s4senditem* item = new_item(2);
      item->pos = from;
      item->end = to;
      item->data = reinterpret_cast<void*>(intptr_t(file));
      push_front(s, item);
    } else {
      F4Close(file);
    }
    if (sent < length) {
      push_front(s, bytes_item(bytes + sent, length - sent));
      s->queued_bytes += length - sent;
    }
    if (SendQueueMayGo(*s)) WakeSender();
    return true;
  }
  if (s && usable(s, NetNowMs()) && !s->use_tls && !s->send_list && !s->sending && s->received == 0 && !s->output_held &&
      (!s->request_socket || s->state == 5) && length > 0 && length <= kMaxSendItem) {
    // Marked as having more to come: the head leaves with the file's
    // first bytes rather than in a segment of its own.
    const int sent = OsSocketSend(s->fd, bytes, int(length), MSG_DONTWAIT | MSG_MORE);
    if (sent > 0) {
      count_sent(sent);
      s->last_active = NetNowMs();
      bytes += sent;
      length -= sent;
    }
  }
  // What the socket did not take (or a fault) goes the usual way.
  if (length > 0 && !SendDataNoLock(bytes, length, ref)) {
    F4Close(file);
    return false;
  }
  return queue_file(file, from, to, ref);
}

bool SendQuData(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s || quit_pending() || !SendQueueMayGo(*s) || s->sending) return false;
  bool completed = false;
  for (;;) {
    s4senditem* item = s->send_list;
    if (!item) return completed;
    int sent = 0;
    bool whole_chunk = false;
    if (item->kind == 0 && !s->use_tls && s->fd >= 0 && item->end - item->pos <= kUnlockedQueuedSend) {
      // A small queued reply on a plain connection goes without the server
      // mutex, as a direct send does: the thread that lets a group's
      // replies go (the journal's sync) then no longer keeps the main
      // thread waiting for the mutex while the peer is woken.
      const int left = int(item->end - item->pos);
      const int64_t dead_line = s->dead_line;
      sent = send_queued_unlocked(ref, static_cast<char*>(item->data) + item->pos, left);
      if (sent < 0) return completed;  // closed, or freed meanwhile
      s = Slot(ref);
      // Only this thread drops the ring's items while the slot is marked
      // sending, and a free asked for meanwhile was carried out above.
      if (sent > 0) {
        item->pos += sent;
        s->queued_bytes -= sent;
      }
      if (s->dead_line != dead_line) {
        // Closed meanwhile: the close's own deadline stands (the progress
        // below would start a new time-out).
        if (item->pos >= item->end) {
          DropSendItem(s);
          completed = true;
        }
        return completed;
      }
    } else if (item->kind == 0) {
      int64_t left = item->end - item->pos;
      sent = SendDataOnSock(static_cast<char*>(item->data) + item->pos, int(left), ref);
      if (sent > 0) {
        item->pos += sent;
        s->queued_bytes -= sent;
      }
    } else if (item->kind == 1) {
      auto* area = static_cast<m4area*>(item->data);
      int used = area->used;
      sent = used > 0 ? SendDataOnSock(area->data, used, ref) : 0;
      if (sent > 0) {
        whole_chunk = sent == used;
        M4AreaCutLeft(&area, sent);
        item->data = area;
        item->end -= sent;
      }
      if (used == 0) item->end = 0;  // nothing left in the area
    } else if (item->kind == 2 && !s->use_tls) {
      // A file goes from the page cache to the socket without a copy
      // through this process.
      sent = SendFileRangeOnSock(ref, int(reinterpret_cast<intptr_t>(item->data)), item->pos, item->end);
      if (sent < 0) return completed;
      if (sent > 0) item->pos += sent;
    } else if (item->kind == 2) {
      // A file through TLS goes in blocks of four records: fewer reads and
      // writes, and a partial write leaves the rest for the next round.
      // The thread's block is made at its first such file: kept in every
      // thread's static storage, it was zeroed at each thread's start.
      constexpr int64_t kBlockBytes = 4 * 16384;
      static thread_local std::unique_ptr<char[]> block;
      if (!block) block = std::make_unique<char[]>(size_t(kBlockBytes));
      char* buffer = block.get();
      int64_t n = item->end - item->pos;
      if (n > kBlockBytes) n = kBlockBytes;
      int16_t rc = F4ReadPos(int(reinterpret_cast<intptr_t>(item->data)), buffer, uint64_t(item->pos), int(n));
      if (rc != 0 && rc != -39) {
        // The file is shorter than the reply promised: the reply cannot end.
        CloseSocketNoMutexFn(ref, true, "SendQuData");
        return completed;
      }
      sent = SendDataOnSock(buffer, int(n), ref);
      if (sent > 0) item->pos += sent;
    } else {
      sent = 0;
      item->pos = item->end;  // end of stream: nothing to send
      DropSendItem(s);
      completed = true;
      continue;
    }
    bool area_done = item->kind == 1 && item->end <= 0;
    if (sent <= 0 && !area_done) return completed;
    if (s->dead_line != -1) {
      s->dead_line = -1;
      BeginSocketTimeout(ref);
    }
    bool finished = item->kind == 1 ? item->end <= 0 : item->pos >= item->end;
    if (!finished) {
      if (whole_chunk && !quit_pending()) continue;
      return true;
    }
    DropSendItem(s);
    completed = true;
    // (A hold taken while the mutex was let go keeps what follows, and a
    // held reply waits behind the report frames that passed the hold.)
    if (!SendQueueMayGo(*s) || quit_pending()) return true;
  }
}

int64_t SendListSize(socket_ref ref, bool lock) {
  if (ref < 0) return 0;
  if (lock) FuncLockServerMutex();
  int64_t total = 0;
  if (const m4socket* s = Slot(ref)) {
    if (s4senditem* item = s->send_list) {
      do {
        total += item->kind == 1 ? item->end : item->end - item->pos;
        item = item->next;
      } while (item != s->send_list);
    }
  }
  if (lock) FuncUnlockServerMutex();
  return total;
}

namespace {

// The wake-up byte this thread owes the sender: written once the thread
// lets go of the server mutex.
thread_local bool t_sender_wake_owed = false;

void write_sender_wake() {
  if (g_net.wake_pipe[1] >= 0) {
    char zero = 0;
    (void)!write(g_net.wake_pipe[1], &zero, 1);
  }
}

}  // namespace

void WakeSender() {
  if (g_net.wake_flag) return;
  g_net.wake_flag = true;
  // The sender's round starts by taking the server mutex: woken while this
  // thread holds it, the sender would run only to block on it and be
  // woken a second time. The flag is set now (later wakes need no byte of
  // their own), the byte goes when the mutex is let go.
  if (ServerMutexHeld()) {
    t_sender_wake_owed = true;
    return;
  }
  write_sender_wake();
}

void WriteOwedSenderWake() {
  if (!t_sender_wake_owed) return;
  t_sender_wake_owed = false;
  write_sender_wake();
}

void WakeSenderBy(int64_t at) {
  if (at < g_net.sender_round_at) WakeSender();
}

bool SendCRLFLine(socket_ref ref, const unsigned char* pstr, int trace) {
  return SendCRLFCLine(ref, hstring().copyp(reinterpret_cast<const char*>(pstr)).catchr(0).data(), trace);
}

bool SendCRLFLine(socket_ref ref, const hstring& text, int trace) {
  bool ok;
  {
    ServerLock lock;
    ok = SendDataNoLock(text.data(), text.length(), ref);
  }
  {
    ServerLock lock;
    ok = SendDataNoLock("\r\n", 2, ref) && ok;
  }
  if (F4IsValid(trace)) {
    (void)F4Write(trace, text.data(), text.length());
    (void)F4Write(trace, "\r\n", 2);
  }
  return ok;
}

bool SendCRLFCLine(socket_ref ref, const char* text, int trace) {
  return SendCRLFLine(ref, hstring().copyc(text), trace);
}

int PrintTCPMLine(OS_SOCKET fd, const hstring& text, int trace) {
  WriteTCPstream(fd, text.data(), text.length());
  if (F4IsValid(trace)) {
    (void)F4Write(trace, text.data(), text.length());
    (void)F4Write(trace, "\r\n", 2);
  }
  return WriteTCPstream(fd, "\r\n", 2);
}

int PrintTCPLine(OS_SOCKET fd, const unsigned char* pstr, int trace) {
  return PrintTCPMLine(fd, hstring().copyp(reinterpret_cast<const char*>(pstr)), trace);
}

int PrintTCPCLine(OS_SOCKET fd, const char* text, int trace) { return PrintTCPMLine(fd, hstring().copyc(text), trace); }

int PrintTCPHandle(OS_SOCKET fd, const handle_dummy_struct* text, int trace) {
  const int n = text ? m4blocksize(text) : 0;
  return PrintTCPMLine(fd, hstring().copy_data(text, n), trace);
}

int PrintfTCPstream(OS_SOCKET fd, char* answer, const char* format, ...) {
  char line[8193];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, 8191, format, args);
  va_end(args);
  if (n < 0) n = 0;
  if (n > 8190) n = 8190;
  line[n] = '\r';
  line[n + 1] = '\n';
  int written = WriteTCPstream(fd, line, n + 2);
  if (!answer) return written;
  int got = ReadTCPstream(fd, answer, 255, 0, 20);
  answer[got > 0 ? got : 0] = 0;
  return got;
}

int ReadLineFromSocket(socket_ref ref, char* buffer, int size, int timeout_seconds) {
  if (!ValidSlot(ref)) return -1;
  MTMessageQueue* queue = nullptr;
  {
    ServerLock lock;
    m4socket* s = Slot(ref);
    if (!s || s->use != s_line_queue) return -1;
    queue = reinterpret_cast<MTMessageQueue*>(s->kind_data[0]);
  }
  return queue ? ReadLineFromQueue(ref, queue, buffer, size, timeout_seconds) : -1;
}

int ReadLineFromQueue(socket_ref ref, MTMessageQueue* queue, char* buffer, int size, int timeout_seconds) {
  int64_t last_size = -1, since = NetNowMs();
  for (;;) {
    // Lines already queued come first: a peer's last reply before it
    // closes (the answer to QUIT) is still read after the slot is gone.
    MTMQEntry* entry = queue->Dequeue(false);
    if (!entry) {
      int64_t queued = 0;
      {
        ServerLock lock;
        m4socket* s = ValidSlot(ref) ? Slot(ref) : nullptr;
        // A request socket that failed (state 7) brings nothing more.
        bool alive = s && s->use == s_line_queue && s->kind_data[0] == reinterpret_cast<intptr_t>(queue) &&
                     !(s->request_socket && s->state == 7);
        if (!alive) {
          entry = queue->Dequeue(false);
          if (!entry) return -1;
        } else {
          queued = SendListSize(ref, false);
        }
      }
      if (!entry) {
        if (queued != last_size) {
          last_size = queued;
          since = NetNowMs();
        }
        if (NetNowMs() - since > int64_t(timeout_seconds) * 1000) return -1;
        // A plain slot nobody else reads just now is read by this thread
        // itself, its lines going to the queue: one wake-up instead of the
        // listener's and then this thread's.
        entry = WaitOnOwnLineSocket(ref, 50) ? queue->Dequeue(false) : queue->DequeueFor(50);
        if (!entry) continue;
      }
    }
    if (entry->kind != msg_smtp_line) {
      m4free(entry->data);
      delete entry;
      continue;
    }
    int copied = 0;
    if (entry->data && size > 0) {
      int length = m4blocksize(entry->data);
      copied = length < size ? length : size - 1;
      std::memcpy(buffer, entry->data, size_t(copied));
      buffer[copied] = 0;
    }
    m4free(entry->data);
    delete entry;
    return copied;
  }
}

bool OsSocketSendAreaSync(OS_SOCKET& fd, m4area* area) {
  if (!area) return true;
  m4area* chunk = area;
  do {
    int done = 0;
    while (done < chunk->used) {
      int n = int(send(fd, chunk->data + done, size_t(chunk->used - done), MSG_NOSIGNAL));
      if (n < 0 && ErrorIsTryAgain(errno)) {
        LogCText("OsSocketSendAreaSync OsSocketSend eating EINTR", kVerbDebugDetailed, nullptr);
        continue;
      }
      if (n <= 0) return false;
      done += n;
    }
    chunk = chunk->next;
  } while (chunk != area);
  return true;
}

namespace {
thread_local int16_t t_servedType = 0;
thread_local bool t_sendUnpacked = false;
thread_local bool t_sendAsIs = false;
}  // namespace

namespace {
std::atomic<SessionSocketFn> g_sessionSocket{nullptr};
std::atomic<int32_t> g_localStream{1};
}  // namespace

void SetSessionSocketFn(SessionSocketFn fn) { g_sessionSocket.store(fn); }

namespace {

// Report-object frames a thread has framed for one slot and not sent yet:
// a report's chunks are laid out one after the other in the thread's
// buffer and sent several at a time, which costs the kernel once instead
// of once per chunk. The bytes on the wire are the same frames in the same
// order. They go when kGatherBytes of them wait, when a chunk comes
// kGatherMs or more after the first of them (a slow report's client sees
// its rows as they are made), with the report's last chunk, when a chunk
// for another slot comes, before anything else the thread sends on the
// slot (a reply, a question the client answers), and at the start and end
// of each request the thread serves. A frame longer than the buffer's
// room goes alone, as it did before.
constexpr int kGatherBytes = 64 * 1024;
constexpr int kGatherRoom = 2 * kGatherBytes;
constexpr int64_t kGatherMs = 20;
struct GatheredFrames {
  socket_ref socket = -1;
  int used = 0;
  int64_t since = 0;  // when the first of them came (NetNowMs)
  // Kept from report to report; frames left when the thread ends (a
  // report that never ended) go with it.
  std::unique_ptr<unsigned char[]> buffer;
};
thread_local GatheredFrames t_gathered;
// SetThreadReportFramesPastHold.
thread_local bool (*t_framesPastHold)() = nullptr;

// REQUIRES the server mutex. Whether a sync the main thread's sends wait
// for is pending (wait_for_pending_ticket would hold the slot).
bool ticket_pending() {
  uint64_t (*source)() = g_ticket_source.load(std::memory_order_relaxed);
  return source && IsMainThread() && source() > g_reached.load(std::memory_order_acquire);
}

bool flush_gathered_frames(socket_ref ref) {
  GatheredFrames& g = t_gathered;
  if (g.used == 0 || (ref >= 0 && g.socket != ref)) return true;
  // Emptied first: the send below comes back here for its own bytes. What
  // the socket does not take now is queued as a copy, so the buffer stays.
  const int n = g.used;
  g.used = 0;
  hold_for_pending_ticket(g.socket);
  m4socket* s = Slot(g.socket);
  // A report run's frames past its request's own hold: with nothing
  // queued or under way they go to the socket as a progress push does
  // (SendProgressPastHold), and the client plays the rows while the
  // report still writes them instead of after its end. A part the socket
  // does not take is queued as passing the hold, and so is every later
  // frame while only such frames wait: the sender sends them as the
  // socket takes them (a slow client gets the rows as they come too).
  // Anything else queued stays held, and every frame behind it.
  if (t_framesPastHold && s && s->use != s_unused && s->output_held == 1 && !ticket_pending() &&
      (s->send_list ? s->send_list->prev->passes != 0 : !s->sending) && t_framesPastHold()) {
    if (s->send_list) return send_or_queue(g.buffer.get(), n, g.socket, nullptr, true);
    const uint32_t life = s->life;
    s->output_held = 0;
    const bool ok = send_or_queue(g.buffer.get(), n, g.socket, nullptr, true);
    s = Slot(g.socket);
    if (s && s->use != s_unused && s->life == life) s->output_held = 1;
    return ok;
  }
  return send_or_queue(g.buffer.get(), n, g.socket, nullptr);
}

// Frames the area's report objects for the slot (frame 1, or 3 for the
// last chunk) and gathers the frame, sending what waits once it is enough
// or last is set; false when the slot is gone or a send failed.
bool gather_frame(m4area* area, socket_ref ref, int16_t type, int32_t first, int32_t second, bool last) {
  if (ref < 0) return false;
  ServerLock lock;
  m4socket* s = Slot(ref);
  if (!s || s->use == s_unused) return false;
  const int packType = s->pack_kind;
  const uint32_t key = s->pack_key;
  GatheredFrames& g = t_gathered;
  bool ok = g.socket == ref || flush_gathered_frames(-1);
  g.socket = ref;
  if (!g.buffer) g.buffer = std::make_unique<unsigned char[]>(size_t(kGatherRoom));
  const TimingData timing = EmptyTiming();
  int n = ServerFrameInto(g.buffer.get() + g.used, kGatherRoom - g.used, area, type, first, second, timing, packType,
                          true);
  if (n == 0 && g.used > 0) {
    ok = flush_gathered_frames(ref) && ok;
    n = ServerFrameInto(g.buffer.get(), kGatherRoom, area, type, first, second, timing, packType, true);
  }
  if (n <= 0) {
    ok = flush_gathered_frames(ref) && ok;
    handle_dummy_struct* frame = FrameServerMessage(area, type, first, second, timing, packType, key, true);
    if (!frame) return false;
    hold_for_pending_ticket(ref);
    return send_or_queue(frame, m4blocksize(frame), ref, frame) && ok;
  }
  const int64_t now = NetNowMs();
  if (g.used == 0) g.since = now;
  g.used += n;
  if (last || g.used >= kGatherBytes || now - g.since >= kGatherMs) ok = flush_gathered_frames(ref) && ok;
  return ok;
}

}  // namespace

void SetThreadReportFramesPastHold(bool (*mayPass)()) { t_framesPastHold = mayPass; }

void SetServedRequestType(int16_t type) {
  t_servedType = type;
  if (t_gathered.used == 0) return;
  ServerLock lock;
  (void)flush_gathered_frames(-1);
}

void SendROData(m4area* area, unsigned char last) {
  if (!area) return;
  LockSendRO();
  const int16_t type = last ? smRepObjLast : smRepObj;
  if (!ServingClient()) {
    // The report runs for this program: its objects go to its own queue,
    // one stream per report.
    hstring bytes;
    M4AreaToHStr(area, bytes);
    GotRepObj(-1 - g_localStream.load(), 0, 0, bytes.data(), bytes.length(), type);
    if (last) g_localStream.fetch_add(1);
    UnlockSendRO();
    return;
  }
  const ReportStream stream = CurrentReportStream();
  const bool own = stream.socket < 0;
  SessionSocketFn sessionSocket = g_sessionSocket.load();
  const socket_ref socket = own ? (sessionSocket ? sessionSocket() : -1) : stream.socket;
  // Report objects go in the packed form's stored variant: packing them
  // cost more of the server's time than the bytes it saves take to send,
  // and every receiver reads the stored variant as it reads a packed one.
  const bool sent = gather_frame(area, socket, type, stream.first, stream.second, last != 0);
  UnlockSendRO();
  if (!sent) {
    LogCText(own ? "SendROData(): SendDataSV() Failed 2" : "SendROData(): SendDataSV() Failed", kVerbSilent,
             nullptr);
    SetThreadRepCancel(1);
  }
}

handle_dummy_struct* FrameDataSV(socket_ref socket, m4area* body, int16_t type, int32_t first, int32_t second,
                                 TimingData* timing) {
  if (socket < 0) return nullptr;
  TimingData sentTiming = EmptyTiming();
  if (timing) {
    const int32_t now = int32_t(MillisecondsSinceStart());
    timing->counter[0] = now - timing->counter[0];
    timing->counter[1] = now - timing->counter[1];
    sentTiming = *timing;
  }
  int packType = 0;
  uint32_t key = 0;
  {
    ServerLock lock;
    m4socket* s = Slot(socket);
    if (!s || s->use == s_unused) return nullptr;
    packType = t_sendUnpacked ? 0 : s->pack_kind;
    key = s->pack_key;
  }
  // The frame is laid out once in its sent form, the body's chunks copied
  // into it where they lie.
  return FrameServerMessage(body, type, first, second, sentTiming, packType, key, t_sendAsIs);
}

bool SendDataSV(socket_ref socket, m4area* body, int16_t type, int32_t first, int32_t second,
                TimingData* timing) {
  handle_dummy_struct* packed = FrameDataSV(socket, body, type, first, second, timing);
  if (!packed) return false;
  const bool sent = SendData4(packed, m4blocksize(packed), socket);
  m4free(packed);
  return sent;
}

bool SendReplyWithMessageID(socket_ref socket, m4area* body, int32_t second, TimingData* timing,
                            int32_t messageId) {
  t_sendAsIs = t_servedType != 0 && MessageCarriesFileBlock(t_servedType);
  if (messageId >= 0) {
    ROInsertLong(body, messageId);
    const bool sent = SendDataSV(socket, body, smNewReply, 0, second, timing);
    t_sendAsIs = false;
    return sent;
  }
  t_sendUnpacked = t_servedType != 0 && ReplyIsUnencrypted(t_servedType, true, false);
  const bool sent = SendDataSV(socket, body, smReply, 0, second, timing);
  t_sendUnpacked = false;
  t_sendAsIs = false;
  return sent;
}

bool SendStatusData(socket_ref socket, int16_t status, int16_t accessLevel, int32_t second, int32_t messageId,
                    const char* text) {
  m4area* body = NewM4Area();
  ROSendInt(body, status);
  ROSendCStr(body, "");
  ROSendInt(body, accessLevel);
  if (status == msgTimedOpRunning || status == msgTryAgain) ROSendCStr(body, text ? text : "");
  const bool sent = SendReplyWithMessageID(socket, body, second, nullptr, messageId);
  FreeM4Area(body);
  return sent;
}

int64_t QueuedSendBytes() {
  int64_t bytes = 0;
  ServerLock lock;
  for (int i = 0; g_net.socketTable && i < g_net.count; i++) bytes += g_net.socketTable[i].queued_bytes;
  return bytes;
}
