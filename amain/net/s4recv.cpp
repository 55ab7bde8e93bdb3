#include "net/s4recv.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "net/s4message.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "compiler/q4callin.h"
#include "files/f4log.h"
#include "net/s4bonjour.h"
#include "net/s4opentcp.h"
#include "net/s4frame.h"
#include "net/s4httpin.h"
#include "net/s4listen.h"
#include "net/s4poll.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "net/s4workq.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "net/s4streams.h"

namespace {

constexpr int kFirstBuffer = 4050;
constexpr int64_t kHandOverWhole = 64 * 1024;
// A web connection's bytes are taken on by its intake once this many are
// held, also in the middle of a read.
constexpr int64_t kHttpDrainBytes = 256 * 1024;
int64_t g_last_accept_error_ms = -1000000;  // under the server mutex
int64_t g_last_share_refusal_ms = -1000000;  // under the server mutex
LinesPerKind g_eviction_lines;  // under the server mutex

handle_dummy_struct* new_buffer() {
  handle_dummy_struct* h = nullptr;
  HM2SetSize(&h, kFirstBuffer);
  return h;
}

bool is_http(int kind) { return kind == s_http || kind == s_https; }

// The most bytes a slot may hold unframed: a message at its cap plus a
// head; past it the peer is only filling memory.
int64_t held_cap(int kind) {
  const s4settings& caps = g_net.settings;
  // A web request's body is taken on as it arrives (net/s4httpin): what
  // is held beyond a head is at most a few reads.
  if (is_http(kind)) return caps.max_http_head + 2 * kHttpDrainBytes;
  if (kind == s_http_client) return caps.max_message + caps.max_http_head;
  if (IsLineKind(kind)) return caps.max_line;
  return caps.max_message + 8;
}

// The caps a slot's messages are cut with: an accepted client or backup
// customer sends no message larger than a login needs before its login,
// and none larger than its requests need after it.
s4settings slot_caps(const m4socket& s) {
  s4settings caps = LineCommandCaps(s);
  if (AcceptedPeerLink(s)) {
    const int64_t cap = s.session_ok ? caps.max_message_accepted : int64_t(caps.max_message_before_login);
    if (caps.max_message > cap) caps.max_message = cap;
  }
  return caps;
}

int64_t slot_held_cap(const m4socket& s) {
  if (AcceptedPeerLink(s)) return slot_caps(s).max_message + 8;
  return held_cap(s.use);
}

void log_peer_line(socket_ref ref, const char* what, int kind, int64_t length) {
  hstring line;
  line.catc(what).catc(" from ");
  CatSocketRemoteIP(ref, line, true);
  line.catc(", kind ").catlong(kind).catc(" (").catc(SocketTypeName(kind)).catc("), length ").catint64(length);
  LogText(line, kVerbSilent, nullptr);
}

// An HTTP peer over a cap gets its status, then the connection ends once
// the answer has left.
void refuse_http(socket_ref ref, int status) {
  m4socket* s = Slot(ref);
  s->received = 0;
  s->keep_alive = 0;
  s->close_when_sent = 1;
  const char* text = status == 431 ? "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                   : "HTTP/1.1 413 Content Too Large\r\n";
  hstring reply;
  reply.catc(text).catc("Content-Length: 0\r\nConnection: close\r\n\r\n");
  SendDataNoLock(reply.data(), reply.length(), ref);
  CloseSocketNoMutexFn(ref, false, "QueueMessagesFromSock");
  WakeSender();
}

void close_bad(socket_ref ref) {
  m4socket* s = Slot(ref);
  s->received = 0;  // nothing of a broken stream is handed on
  CloseSocketNoMutexFn(ref, true, "GetOneTarnoMessageFromSock");
}

s4RequestReplyHooks g_reply_hooks;  // set once at start, before any request

// A reply of an outgoing request goes to the request attached to the slot;
// without one (or without the request layer) it is dropped.
void deliver_reply(socket_ref ref, handle_dummy_struct* reply) {
  m4socket* s = Slot(ref);
  void* request = s ? reinterpret_cast<void*>(s->kind_data[0]) : nullptr;
  if (request && g_reply_hooks.append) {
    g_reply_hooks.append(request, reply);
  } else {
    m4free(reply);
  }
}

// Kind 15: the length of the first whole message in bytes[0 .. held) as
// the slot's routine tells it: the routine gets a copy of the bytes as an
// area and answers the length; 0 (or less, or more than is held) means no
// whole message yet. A routine that is missing or fails gives 0.
// REQUIRES the server mutex, which is released around the routine: a
// script may itself use sockets, and nothing else reads into this slot.
int64_t routine_frame_length(socket_ref ref, const char* routine) {
  m4socket* s = Slot(ref);
  m4area* area = NewM4Area();
  AddToM4Area(area, s->receive_buffer, s->received);
  FuncUnlockServerMutex();
  // The routine may wait for the main thread: what this thread holds for
  // it goes first.
  FlushMessageBatch();
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  int64_t length = 0;
  int32_t before = exec->stackSz;
  int depth = StackDepth(exec);
  if (stack_atom* cell = Push_area(exec, area)) {
    Push_long(-1, exec);
    Push_stackref(cell, exec);
    bool ran = CallQsl(routine);
    // The routine's return removed its argument: the result and the area.
    if (ran && !LastExecQslFailed() && StackDepth(exec) == depth + 2 && exec->top->type == STYP_LONGINT) {
      length = Pop_long(exec);
      Pop_area2(exec);
    }
    // A routine that was not found consumed nothing; a failed one unwound
    // as far as it could: take back what is left of ours.
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  }
  FuncLockServerMutex();
  return length;
}

// Bytes are received into a buffer of the reading thread and then added
// to the slot's buffer under the server mutex: the slot's buffer is never
// written without it, whoever else cuts, resizes or frees it.
constexpr int kScratchBytes = 128 * 1024;

char* receive_scratch() {
  thread_local std::unique_ptr<char[]> scratch;
  if (!scratch) scratch.reset(new char[kScratchBytes]);
  return scratch.get();
}

void (*g_receive_probe)(socket_ref) = nullptr;

// Appends n received bytes to the slot's buffer, growing it when others
// replaced or cut it meanwhile. False when it cannot grow.
bool add_received(m4socket* s, const char* bytes, int n) {
  if (!s->receive_buffer) s->receive_buffer = new_buffer();
  const int64_t need = int64_t(s->received) + n;
  int64_t size = m4blocksize(s->receive_buffer);
  if (size < need) {
    int64_t grown = size * 2 > need ? size * 2 : need;
    if (grown > INT32_MAX) return false;
    if (!HM2SetSize(&s->receive_buffer, int(grown))) return false;
  }
  std::memcpy(reinterpret_cast<char*>(s->receive_buffer) + s->received, bytes, size_t(n));
  if (s->received == 0 && s->head_start_ms == -1) s->head_start_ms = NetNowMs();
  s->received += n;
  return true;
}

// REQUIRES the server mutex, which is let go for the receive call itself.
// While it runs the slot is marked receiving: its descriptor stays open
// and the slot is not freed (FreeSocket leaves that to this thread). On
// return *closed tells that the slot was closed meanwhile: a free asked
// for is carried out here, and a slot that began closing is read no
// further (what came is dropped, as if the close came first).
int receive_unlocked(socket_ref ref, char* into, int room, bool* again, bool* closed) {
  m4socket* s = Slot(ref);
  const OS_SOCKET fd = s->fd;
  s->receiving = 1;
  FuncUnlockServerMutex();
  // Non-blocking whatever the descriptor's mode: another reader may have
  // taken the bytes that made it readable.
  int n = OsSocketReceive(fd, into, room, MSG_DONTWAIT, again);
  const int err = errno;
  if (g_receive_probe) g_receive_probe(ref);
  FuncLockServerMutex();
  errno = err;
  s = Slot(ref);
  s->receiving = 0;
  *closed = false;
  if (s->free_when_read) {
    // (Freed by the sending thread when that one is still in its call.)
    if (!s->sending) {
      s->free_when_read = 0;
      FreeSocket(ref);
    }
    *closed = true;
  } else if (s->dead_line != -1 || s->use == s_unused) {
    *closed = true;
  }
  return n;
}

int accepted_in_use() {
  int n = 0;
  for (socket_ref i = 0; i < g_net.count; i++)
    if (g_net.socketTable[i].accepted && g_net.socketTable[i].use != s_unused) n++;
  return n;
}

// A client connection no logged-in session uses.
bool without_session(const m4socket& s) { return s.use == s_client && !s.session_ok; }

bool same_address(const m4_socket_address& a, const m4_socket_address& b) {
  return a.family == b.family && std::memcmp(a.addr, b.addr, a.family == 0 ? 4 : 16) == 0;
}

// Accepted client connections of the address that no logged-in session
// uses.
int pending_from(const m4_socket_address& peer) {
  int n = 0;
  for (socket_ref i = 0; i < g_net.count; i++) {
    const m4socket& s = g_net.socketTable[i];
    if (s.accepted && without_session(s) && same_address(s.peer, peer)) n++;
  }
  return n;
}

// The address's connection to give up for its newcomer once it holds its
// share: the oldest of them that has not completed a message, else the
// oldest with nothing queued; -1 none.
socket_ref oldest_pending_from(const m4_socket_address& peer) {
  socket_ref best = -1;
  bool bestSilent = false;
  int64_t oldest = INT64_MAX;
  for (socket_ref i = 0; i < g_net.count; i++) {
    const m4socket& s = g_net.socketTable[i];
    if (!s.accepted || !without_session(s) || !same_address(s.peer, peer) || s.queued_messages > 0) continue;
    const bool silent = !s.first_done;
    if (bestSilent && !silent) continue;
    if (silent == bestSilent && s.opened_ms >= oldest) continue;
    best = i;
    bestSilent = silent;
    oldest = s.opened_ms;
  }
  return best;
}

// The accepted slot to give up for a newcomer: the oldest that has not
// completed a message or has no logged-in session, or an idle kept-alive
// HTTP connection; -1 none.
socket_ref eviction_candidate() {
  socket_ref best = -1;
  int64_t oldest = INT64_MAX;
  for (socket_ref i = 0; i < g_net.count; i++) {
    const m4socket& s = g_net.socketTable[i];
    if (!s.accepted || s.use == s_unused || s.use == s_listener || s.queued_messages > 0) continue;
    bool silent = !s.first_done || without_session(s);
    bool idle_http = is_http(s.use) && s.first_done && s.thread_count == 0 && s.received == 0 && !s.send_list;
    if (!silent && !idle_http) continue;
    int64_t since = silent ? s.opened_ms : s.last_active;
    if (since < oldest) {
      oldest = since;
      best = i;
    }
  }
  return best;
}

// Closes a connection just accepted that cannot be kept, logged at most
// once a second for each reason.
void refuse_accepted(OS_SOCKET fd, const char* why, int64_t* last_logged) {
  int64_t now = NetNowMs();
  if (now - *last_logged >= 1000) {
    *last_logged = now;
    hstring line;
    line.catc(why).catc(", refused ");
    CatNetIP(SockAddr(fd), line, true);
    LogText(line, kVerbSilent, nullptr);
  }
  OsCloseSocket(&fd);
}

// A full table closes its oldest silent connection for a newcomer: a
// flood shows in the log, at most once a second for each kind of port
// (a flood on one does not hide another's), the next line counting those
// closed meanwhile.
void log_eviction(socket_ref victim) {
  const int32_t use = g_net.socketTable[victim].use;
  if (!g_eviction_lines.Take(use)) return;
  hstring line;
  line.catc("Connection closed to make room for a new one: ");
  CatSocketRemoteIP(victim, line, true);
  CatListenerSuffix(line, use);
  g_eviction_lines.CatHeldBack(line, use);
  LogText(line, kVerbSilent, nullptr);
}

void accept_one(socket_ref listener, bool& backoff) {
  OS_SOCKET fd = OsAcceptConnection(listener);
  if (fd < 0) {
    int err = errno;
    // Another thread took the connection first (a taker and the listener
    // both serve the set), or the peer gave up: nothing to slow down for.
    if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EINTR) return;
    // The listener stays readable while the system refuses: slow the
    // round down and log at most once a second.
    backoff = true;
    int64_t now = NetNowMs();
    bool log = now - g_last_accept_error_ms >= 1000;
    if (log) g_last_accept_error_ms = now;
    if (!log) {
    } else if (err == EMFILE) {
      LogCText("OS error \"Too many open files\", please change resource limits", kVerbSilent, nullptr);
    } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
      char text[256];
      GetOSErrorCString(text, err);
      hstring line;
      line.catc("Failed accept, error: ").catc(text);
      LogText(line, kVerbVerbose, nullptr);
    }
    return;
  }
  m4_socket_address peer = SockAddr(fd);
  // One address holds at most its share of the quota in client
  // connections that have not logged in: the rest stays for others. At
  // its share the address's oldest such connection gives way to the
  // newcomer, so that a flood from one address (a NAT, a proxy) does not
  // lock out a client that logs in from behind it.
  const int divisor = g_net.settings.per_address_divisor > 0 ? g_net.settings.per_address_divisor : 1;
  const int share = AcceptQuota() / divisor > 16 ? AcceptQuota() / divisor : 16;
  if (g_net.socketTable[listener].listen_use == s_client && pending_from(peer) >= share) {
    const socket_ref own = oldest_pending_from(peer);
    if (own < 0) {
      refuse_accepted(fd, "Too many connections from one address", &g_last_share_refusal_ms);
      return;
    }
    const int64_t now = NetNowMs();
    if (now - g_last_share_refusal_ms >= 1000) {
      g_last_share_refusal_ms = now;
      hstring line;
      line.catc("Too many connections from one address, its oldest closed: ");
      CatSocketRemoteIP(own, line, true);
      LogText(line, kVerbSilent, nullptr);
    }
    DebugLogSocket(own, g_net.socketTable[own].fd, "closed for a newcomer from its address");
    DoCloseSocket(own);
  }
  if (accepted_in_use() >= AcceptQuota()) {
    socket_ref victim = eviction_candidate();
    if (victim < 0) {
      refuse_accepted(fd, "Too many connections", &g_net.last_refused_log_ms);
      return;
    }
    DebugLogSocket(victim, g_net.socketTable[victim].fd, "evicted for a new connection");
    log_eviction(victim);
    DoCloseSocket(victim);
  }
  socket_ref ref = DoFindUnusedStream(true);
  if (ref < 0) {
    refuse_accepted(fd, "Too many connections", &g_net.last_refused_log_ms);
    return;
  }
  m4socket* s = Slot(ref);
  int kind = g_net.socketTable[listener].listen_use;
  if (is_http(kind)) s->kind_data[0] = kHttpStageNone;
  if (kind == s_web_poll) {
    hstring line;
    line.catc("listen-cc accepted connection on socket ").catlong(ref);
    LogText(line, kVerbDebugDetailed, nullptr);
  }
  OsSetSocketKeepAlive(fd);
  OsSetSocketNoDelay(fd);
  OsSetSocketNoSigpipe(fd);
  SetFdNb(fd);
  SetSocketFd(ref, fd);
  // A web connection joins the listener's instance once its first read
  // is done (below): joined before, the bytes already there would wake a
  // thread for what this one reads anyway.
  if (kind != s_http) OSAddSocketListener(ref, false);
  int64_t now = NetNowMs();
  s->peer = peer;
  s->pack_kind = kind == s_backup_accepted ? 1 : 0;
  s->last_active = now;
  s->opened_ms = now;
  s->accepted = 1;
  s->first_done = 0;
  s->head_start_ms = -1;
  s->receive_buffer = new_buffer();
  s->received = 0;
  SetSocketUse(ref, kind);
  // The file-transfer port speaks TLS exactly when the client port does.
  if (kind == s_web_poll || kind == s_https || ((kind == s_client || kind == s_backup_accepted) && ClientPortTls())) {
    s->use_tls = 1;
    WakeSender();
  }
  // The sender's round times the newcomer's login deadline from now on.
  if (kind == s_client) WakeSender();
  const uint32_t life = s->life;
  if (kind == s_http) {
    // A web client sends its request as soon as it is connected: it is
    // mostly there already, and reading it now spares a round of the wait.
    s->reader = kReaderListener;
    bool ignored = false;
    TreatThisSocket(ref, ignored);
    s = Slot(ref);
    if (s->life == life && s->reader == kReaderListener) s->reader = kReaderNone;
    // Read on as any connection is, unless its reading was paused while
    // its request is served.
    if (s->life == life && s->use == kind && !s->http_read_paused) OSAddSocketListener(ref, false);
  }
  // The sender's round reckons with the first message's time-out when it
  // is due, not at its longest wait.
  s = Slot(ref);
  if (s->life == life && s->use == kind && s->accepted && !s->first_done)
    WakeSenderBy(s->opened_ms + g_net.settings.first_message_ms);
}

// The length bytes at offset of the slot's buffer (held bytes from its
// front) as a new handle. A large message that is all the buffer holds
// becomes the message itself (no copy; the slot gets a fresh buffer and
// holds nothing); a smaller one is copied out, which is cheaper than a
// fresh buffer that would have to grow again for the next message. The
// slot's count is the caller's to change.
handle_dummy_struct* take_at(m4socket* s, int64_t offset, int64_t held, int64_t length) {
  handle_dummy_struct* out = nullptr;
  if (offset == 0 && length == held && length >= kHandOverWhole) {
    out = s->receive_buffer;
    HM2SetSize(&out, int(length));
    s->receive_buffer = new_buffer();
    return out;
  }
  // Every byte is copied over: the block need not be cleared first.
  return M4HandleFromMem(reinterpret_cast<unsigned char*>(s->receive_buffer) + offset, int(length));
}

// The messages one round cuts from a slot are taken at a read offset into
// its buffer, and what is left moves to the front once: when the round
// ends or before it lets the server mutex go (every other reader of the
// buffer starts at its front). Moving the rest per message made a long
// stream of small messages quadratic in the bytes held.
class TakenBytes {
 public:
  TakenBytes(socket_ref ref, uint32_t life) : ref_(ref), life_(life) {}
  ~TakenBytes() { compact(); }
  TakenBytes(const TakenBytes&) = delete;
  TakenBytes& operator=(const TakenBytes&) = delete;
  int64_t offset() const { return taken_; }
  // Bytes held beyond what the round took.
  int64_t held(const m4socket& s) const { return s.received - taken_; }
  // The next length bytes as a message.
  handle_dummy_struct* take(m4socket* s, int64_t length) {
    const int64_t held_now = held(*s);
    if (length <= 0 || length > held_now) return nullptr;
    const bool whole = taken_ == 0 && length == held_now && length >= kHandOverWhole;
    handle_dummy_struct* out = take_at(s, taken_, held_now, length);
    if (whole) {
      s->received = 0;  // the buffer itself went
    } else {
      taken_ += length;
    }
    return out;
  }
  void compact() {
    if (taken_ <= 0) return;
    m4socket* s = Slot(ref_);
    // A slot closed meanwhile holds nothing any more (or is another's).
    if (s && s->life == life_ && s->receive_buffer && s->received >= taken_) {
      auto* bytes = reinterpret_cast<unsigned char*>(s->receive_buffer);
      std::memmove(bytes, bytes + taken_, size_t(s->received - taken_));
      s->received -= int32_t(taken_);
    }
    taken_ = 0;
  }

 private:
  socket_ref ref_;
  uint32_t life_;
  int64_t taken_ = 0;
};

}  // namespace

int AcceptQuota() { return g_net.count - g_net.count / 8; }

void SetRequestReplyHooks(const s4RequestReplyHooks& hooks) { g_reply_hooks = hooks; }

void SetReceiveProbe(void (*probe)(socket_ref ref)) { g_receive_probe = probe; }

bool SetSocketFrameRoutine(socket_ref ref, const char* name) {
  m4socket* s = Slot(ref);
  if (!s || s->use != s_qsl) return false;
  auto* routine = reinterpret_cast<hstring*>(s->kind_data[0]);
  if (!name || !*name) {
    delete routine;
    s->kind_data[0] = 0;
    return true;
  }
  if (!routine) {
    routine = new hstring;
    s->kind_data[0] = reinterpret_cast<intptr_t>(routine);
  }
  routine->copyc(name);
  return true;
}

void QueueLogOffMsg(socket_ref ref, const char* text) {
  m4socket* s = Slot(ref);
  // (A slot in use with the mark has its own disconnect listed: a slot
  // still marked for its last connection's is never handed out.)
  if (!s || s->use == s_unused || s->disconnect_pending) return;
  s->disconnect_pending = 1;
  hstring line;
  CatSocketRemoteIP(ref, line, true);
  line.catc(": ").catc(text);
  int n = line.length() > 255 ? 255 : line.length();
  auto* data = static_cast<unsigned char*>(m4malloc(n + 1));
  data[0] = static_cast<unsigned char>(n);
  std::memcpy(data + 1, line.data(), size_t(n));
  EnqueueMessage(data, msg_disconnect, ref, 0);
}

handle_dummy_struct* GetMessageFromHandle(socket_ref ref, int64_t held, int64_t length) {
  m4socket* s = Slot(ref);
  if (!s || length <= 0 || length > held) return nullptr;
  handle_dummy_struct* out = take_at(s, 0, held, length);
  if (s->receive_buffer && held > length) {
    auto* bytes = reinterpret_cast<unsigned char*>(s->receive_buffer);
    std::memmove(bytes, bytes + length, size_t(held - length));
  }
  s->received -= int32_t(length);
  return out;
}

handle_dummy_struct* GetOneHttpMessageFromSock(socket_ref ref, bool to_end) {
  m4socket* s = Slot(ref);
  if (!s || s->received <= 0) return nullptr;
  FrameCut cut = CutFrame(s->use, reinterpret_cast<unsigned char*>(s->receive_buffer), s->received,
                          g_net.settings, to_end);
  if (cut.status != kFrameMessage) return nullptr;
  s->keep_alive = cut.keep_alive;
  handle_dummy_struct* message = GetMessageFromHandle(ref, s->received, cut.length);
  if (message) AddNulToHandle(&message);
  return message;
}

void QueueMessagesFromSock(socket_ref ref, int64_t start_ms) {
  m4socket* s = Slot(ref);
  if (!s || s->received <= 0 || s->use < 2 || s->use > 41) return;
  const int kind = s->use;
  const uint32_t life = s->life;  // the mutex is let go on the way
  // The messages this thread cut before are freed by their consumers on
  // other threads, into this thread's list of blocks freed elsewhere: taken
  // back now, the next messages reuse those blocks while they are still in
  // the cache. Left until the thread's periodic clean-up, a stream of
  // messages would map and fault in fresh pages for every few of them.
  mm_thread_cleanup_now();
  TakenBytes taken(ref, life);
  while ((s = Slot(ref)) && s->life == life && s->use == kind && taken.held(*s) > 0) {
    if (is_http(kind) && gbasep && gbasep->cmd.httpThreads > 0 && s->thread_count != 0) return;
    // A client whose replies are not taken (or whose messages wait at the
    // main thread) is served no further messages for now; the sender
    // round hands the rest on once it has caught up.
    if (SocketOutputBehind(*s)) {
      s->read_paused = 1;
      return;
    }
    if (is_http(kind)) {
      // The intake reads the buffer from its front.
      taken.compact();
      const HttpIntakeCut cut = HttpIntakeNext(ref);
      s = Slot(ref);
      if (!s || s->life != life || s->use != kind || cut.status != kIntakeMessage) return;
      handle_dummy_struct* message = cut.message;
      s->first_done = 1;
      s->head_start_ms = s->received > 0 ? NetNowMs() : -1;
      s->keep_alive = cut.keep_alive;
      if (gbasep && gbasep->cmd.httpThreads > 0) {
        s->thread_count = 1;
        DebugLogSocket(ref, s->fd, "thread sem increased to 1");
        QueueHTTPToThread(message, msg_updating_http, ref);
        continue;
      }
      s->queued_messages++;
      if (MessageBatchOpen()) {
        EnqueueMessage(message, msg_data, ref, int32_t(start_ms));
        continue;
      }
      FuncUnlockServerMutex();
      EnqueueMessage(message, msg_data, ref, int32_t(start_ms));
      FuncLockServerMutex();
      continue;
    }
    // The routine of a script-framed slot reads the buffer from its front.
    if (kind == s_qsl) taken.compact();
    const int64_t held = taken.held(*s);
    FrameCut cut = CutFrame(kind, reinterpret_cast<unsigned char*>(s->receive_buffer) + taken.offset(), held,
                            slot_caps(*s));
    if (kind == s_binary && cut.status == kFrameNeedMore) {
      // A binary reply is whole once the size its request expects is held.
      void* request = reinterpret_cast<void*>(s->kind_data[0]);
      int64_t expected = request && g_reply_hooks.expected_size ? g_reply_hooks.expected_size(request) : 0;
      if (expected <= 0 || held < expected) return;
      cut.status = kFrameMessage;
      cut.length = held;
    }
    if (kind == s_qsl && cut.status == kFrameMessage && s->kind_data[0]) {
      char routine[256];
      reinterpret_cast<hstring*>(s->kind_data[0])->tocstr(routine, 255);
      int64_t length = routine_frame_length(ref, routine);
      s = Slot(ref);
      if (s->life != life) return;
      if (s->use == kind && length > g_net.settings.max_line) {  // never held whole: a declared size past the cap
        log_peer_line(ref, "Message over its size limit", kind, length);
        close_bad(ref);
        return;
      }
      if (s->use != kind || length <= 0 || length > s->received) return;
      cut.length = length;
    }
    if (cut.status == kFrameNeedMore) return;
    if (cut.status == kFrameBadHead && (kind == s_client || kind == s_backup_accepted) && !s->first_done && !s->use_tls && cut.dtamode == 0x16) {
      // A TLS hello at a port without a certificate: the client connects
      // again without TLS.
      DebugLogSocket(ref, s->fd, "a TLS hello at a plain client port: closed");
      close_bad(ref);
      return;
    }
    if (cut.status == kFrameBadHead) {
      char peer[64];
      SocketPeerName(ref, peer);
      if (cut.dtamode != -1) {
        std::printf("dtamode %i from: %s\n", cut.dtamode, peer);
      } else if (cut.negative) {
        std::printf("msglen<0 from: %s\n", peer);
      }
      std::fflush(stdout);
      log_peer_line(ref, "Malformed message head", kind, cut.length);
      close_bad(ref);
      return;
    }
    if (cut.status == kFrameTooBig) {
      log_peer_line(ref, "Message over its size limit", kind, cut.length);
      if (is_http(kind)) {
        refuse_http(ref, cut.http_status ? cut.http_status : 413);
      } else {
        close_bad(ref);
      }
      return;
    }
    handle_dummy_struct* message = taken.take(s, cut.length);
    if (!message) return;
    s->first_done = 1;
    s->head_start_ms = taken.held(*s) > 0 ? NetNowMs() : -1;
    if (is_http(kind) || kind == s_http_client) {
      s->keep_alive = cut.keep_alive;
      AddNulToHandle(&message);
    }
    if (is_http(kind) && gbasep && gbasep->cmd.httpThreads > 0) {
      s->thread_count = 1;
      DebugLogSocket(ref, s->fd, "thread sem increased to 1");
      QueueHTTPToThread(message, msg_updating_http, ref);
      continue;
    }
    if (kind == s_http_client || kind == s_binary) {
      deliver_reply(ref, message);
      continue;
    }
    if (kind == s_line_queue && s->kind_data[0]) {
      reinterpret_cast<MTMessageQueue*>(s->kind_data[0])->Enqueue(new MTMQEntry(message, msg_smtp_line, -1));
      continue;
    }
    s->queued_messages++;
    if (MessageBatchOpen()) {
      // Held by the thread's batch: handed on once the mutex is let go.
      EnqueueMessage(message, msg_data, ref, int32_t(start_ms));
      continue;
    }
    taken.compact();
    FuncUnlockServerMutex();
    EnqueueMessage(message, msg_data, ref, int32_t(start_ms));
    FuncLockServerMutex();
  }
}

void TreatThisSocket(socket_ref ref, bool& backoff) {
  m4socket* s = Slot(ref);
  if (!s) return;
  if (s->use == s_bonjour) {
    if (BonjourSlotReadable(ref)) EnqueueMessage(nullptr, msg_bonjour, ref, int32_t(NetNowMs()));
    return;
  }
  if (s->use == s_listener) {
    accept_one(ref, backoff);
    return;
  }
  int64_t start_ms = NetNowMs();
  const int kind = s->use;
  const uint32_t life = s->life;
  if (SocketOutputBehind(*s)) {
    // Not read until its replies are taken: the sender round listens to
    // it again then.
    s->read_paused = 1;
    OSRemoveSocketReadListener(ref, true);
    return;
  }
  bool read_any = false;
  for (;;) {
    int size = m4blocksize(s->receive_buffer);
    if (size - s->received <= 999) {
      if (is_http(kind) && s->received >= slot_held_cap(*s) && !HttpIntakeInHead(*s)) {
        // Its request is being served (or its body waits for the server):
        // the next one waits in the socket until that one is done.
        s->http_read_paused = 1;
        OSRemoveSocketReadListener(ref, true);
        if (read_any) QueueMessagesFromSock(ref, start_ms);
        return;
      }
      if (s->received >= slot_held_cap(*s) && !is_http(kind)) {
        // The cap bounds each message, not what is held: the whole
        // messages held go on first and reading goes on with the rest.
        QueueMessagesFromSock(ref, start_ms);
        s = Slot(ref);
        if (!s || s->life != life || s->use != kind || s->dead_line != -1) return;
        read_any = false;
        if (s->read_paused) {
          // Its messages wait for the main thread or its replies for the
          // peer: the rest waits in the socket.
          OSRemoveSocketReadListener(ref, true);
          return;
        }
        if (s->received < slot_held_cap(*s)) continue;
      }
      if (s->received >= slot_held_cap(*s)) {
        log_peer_line(ref, "Message over its size limit", kind, s->received);
        if (is_http(kind)) {
          refuse_http(ref, 413);
        } else {
          close_bad(ref);
        }
        return;
      }
      int64_t grown = int64_t(size) * 2;
      if (grown < kFirstBuffer) grown = kFirstBuffer;
      if (grown > slot_held_cap(*s) + 1000) grown = slot_held_cap(*s) + 1000;
      if (!HM2SetSize(&s->receive_buffer, int(grown))) {
        close_bad(ref);
        return;
      }
      size = int(grown);
    }
    bool again = false;
    const int room = std::min(size - s->received, kScratchBytes);
    char* into = receive_scratch();
    int n;
    if (s->use_tls) {
      // A TLS slot reads through its session (under the mutex, as the
      // sender writes through it); an accepted one first advances its
      // handshake on this read event.
      n = OsSSLSocketReceive(ref, s->fd, into, room, 0, &again);
      s = Slot(ref);
      if (s->use != kind) return;  // a failed handshake closed and cleared the slot
    } else {
      bool closed = false;
      n = receive_unlocked(ref, into, room, &again, &closed);
      s = Slot(ref);
      if (closed) return;
      if (s->use != kind || s->use_tls) {
        // Its kind changed meanwhile (a print server's link) or it turned
        // to TLS (a mail link's switch): what came before stays with the
        // stream and this reading ends; the new kind's reader cuts it.
        if (n > 0 && add_received(s, into, n)) read_any = true;
        if (s->use != kind) return;
        break;
      }
    }
    if (n > 0 && !add_received(s, into, n)) {
      close_bad(ref);
      return;
    }
    if (n < 0 && again) break;
    if (n < 0) {
      if (kind == s_client || kind == s_asterisk) QueueLogOffMsg(ref, "the client closed the connection (1)");
      CloseSocketNoMutexFn(ref, true, "TreatThisSocket");
      if (!read_any) return;
      break;
    }
    if (n == 0) {
      if (kind == s_client || kind == s_asterisk) QueueLogOffMsg(ref, "the client closed the connection (2)");
      // A reply that runs to the end of the stream is whole now: an HTTP
      // one when it starts with a status line, a binary one as it stands.
      if (kind == s_http_client && s->received > 0 &&
          HttpStatusLine(reinterpret_cast<unsigned char*>(s->receive_buffer), s->received, nullptr)) {
        if (handle_dummy_struct* reply = GetOneHttpMessageFromSock(ref, true)) deliver_reply(ref, reply);
      } else if (kind == s_binary && s->received > 0) {
        if (handle_dummy_struct* reply = GetMessageFromHandle(ref, s->received, s->received)) deliver_reply(ref, reply);
      }
      // Whole messages still held go on; a partial one never completes.
      QueueMessagesFromSock(ref, start_ms);
      s = Slot(ref);
      if (s->use != kind) return;
      s->received = 0;
      s->keep_alive = 0;
      if (s->send_list) {
        s->close_when_sent = 1;
        CloseSocketNoMutexFn(ref, false, "TreatThisSocket");
      } else {
        CloseSocketNoMutexFn(ref, true, "TreatThisSocket");
      }
      return;
    }
    __atomic_add_fetch(&g_net.bytes_received, uint32_t(n), __ATOMIC_RELAXED);
    __atomic_add_fetch(&g_net.receive_calls, 1u, __ATOMIC_RELAXED);
    s->last_active = NetNowMs();
    read_any = true;
    if (is_http(kind) && s->received >= kHttpDrainBytes) {
      // A body is taken on while it arrives, not held whole.
      QueueMessagesFromSock(ref, start_ms);
      s = Slot(ref);
      if (!s || s->life != life || s->use != kind) return;
      if (s->dead_line != -1 || s->close_when_sent) return;
    }
    if (n < room && !(s->use_tls && OsSSLSocketMoreData(ref))) break;
  }
  if (!read_any) return;
  QueueMessagesFromSock(ref, start_ms);
  // Part of a web request's head came: the sender's round reckons with
  // the head's time-out when it is due, whoever reads the slot.
  s = Slot(ref);
  if (is_http(kind) && s && s->life == life && s->use == kind && s->received > 0 && s->head_start_ms != -1 &&
      HttpIntakeInHead(*s))
    WakeSenderBy(s->head_start_ms + g_net.settings.first_message_ms);
  // So does the time of a body being read.
  if (is_http(kind) && s && s->life == life && s->use == kind) {
    const int64_t body = HttpBodyDeadline(*s, g_net.settings.first_message_ms);
    if (body != -1) WakeSenderBy(body);
  }
}

void FeedSocketBytes(socket_ref ref, const void* data, int length) {
  m4socket* s = Slot(ref);
  if (!s || length <= 0) return;
  if (!s->receive_buffer) s->receive_buffer = new_buffer();
  if (int64_t(s->received) + length > slot_held_cap(*s)) {
    log_peer_line(ref, "Message over its size limit", s->use, int64_t(s->received) + length);
    if (is_http(s->use)) {
      refuse_http(ref, 413);
    } else {
      close_bad(ref);
    }
    return;
  }
  if (m4blocksize(s->receive_buffer) < s->received + length) HM2SetSize(&s->receive_buffer, s->received + length);
  std::memcpy(reinterpret_cast<char*>(s->receive_buffer) + s->received, data, size_t(length));
  if (s->received == 0 && s->head_start_ms == -1) s->head_start_ms = NetNowMs();
  s->received += length;
  s->last_active = NetNowMs();
  QueueMessagesFromSock(ref, NetNowMs());
}
