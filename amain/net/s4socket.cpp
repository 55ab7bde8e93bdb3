#include "net/s4socket.h"


#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4time.h"
#include "net/s4message.h"
#include "engine/d4loginjournal.h"
#include "files/f4log.h"
#include "defs/d8errors.h"
#include "net/s4bonjour.h"
#include "net/s4conncache.h"
#include "net/s4poll.h"
#include "net/s4host2t.h"
#include "net/s4httpin.h"
#include "net/s4send.h"
#include "net/s4tls.h"
#include "net/s4workq.h"
#include "wire/c4reqheader.h"
#include "net/s4nethooks.h"

s4table g_net;

namespace {

// Descriptor map: 256 buckets by the descriptor's low 8 bits, newest first.
struct FdEntry {
  FdEntry* next;
  OS_SOCKET fd;
  socket_ref ref;
};
FdEntry* g_fd_map[256];

const char* const kKindNames[40] = {
    "server", "client", "unknown", "unknown", "unknown", "open tcp", "listener", "http", "unknown", "unknown",
    "unknown", "server (from pr. svr)", "print svr", "qsl", "nt7000", "https", "unknown", "asterisk", "unknown",
    "unknown", "http client", "unknown", "kshmini", "unknown", "unknown", "unknown", "rahaxi", "unknown", "unknown",
    "unknown", "tesaht28", "eft pos", "binary", "unknown", "version independent file transfer", "unknown", "host2t",
    "s_web_poll", "s_web_poll_client", "posnet"};

void free_owned_string(intptr_t& word) {
  auto* s = reinterpret_cast<hstring*>(word);
  delete s;
  word = 0;
}

}  // namespace

const char* SocketTypeName(int kind) { return kind >= 2 && kind <= 41 ? kKindNames[kind - 2] : "unknown"; }

bool IsFramedKind(int kind) {
  switch (kind) {
    case s_server: case s_client: case s_server_from_ps: case s_printsvr: case s_backup:
    case s_backup_accepted: case s_sync_poll: case s_file_transfer: case s_frame37:
      return true;
    default:
      return false;
  }
}

int64_t NetNowMs() { return int64_t(MillisecondsSinceStart()); }

void AllocSocketTable() {
  if (g_net.socketTable) return;
  int count = g_net.settings.slots < 50 ? 50 : g_net.settings.slots;
  g_net.socketTable = static_cast<m4socket*>(M4PermArea(int(sizeof(m4socket)) * count));
  g_net.count = count;
  std::memset(g_fd_map, 0, sizeof g_fd_map);
  for (socket_ref i = 0; i < count; i++) ClearSocket(i);
}

namespace {
thread_local int t_server_mutex_held = 0;
}

// Its holds are short (a receive or a send on a slot lets it go): a thread
// that finds it taken tries again a few times before it sleeps, so two
// HTTP threads meeting at it rarely pay a futex sleep and the wake-up that
// goes with it. The tries are few: on a busy machine the holder may have
// lost its processor, and longer spinning only takes the time it needs.
constexpr int kServerMutexTries = 16;

void FuncLockServerMutex() {
  bool taken = pthread_mutex_trylock(&g_net.server_mutex) == 0;
  for (int i = 0; !taken && i < kServerMutexTries; i++) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
    __builtin_ia32_pause();
#endif
    taken = pthread_mutex_trylock(&g_net.server_mutex) == 0;
  }
  if (!taken) pthread_mutex_lock(&g_net.server_mutex);
  t_server_mutex_held++;
}

void FuncUnlockServerMutex() {
  t_server_mutex_held--;
  pthread_mutex_unlock(&g_net.server_mutex);
  if (t_server_mutex_held == 0) {
    PostOwedHttpRequests();
    WriteOwedSenderWake();
  }
}

bool ServerMutexHeld() { return t_server_mutex_held > 0; }
void LockSendRO() { pthread_mutex_lock(&g_net.send_ro_mutex); }
void UnlockSendRO() { pthread_mutex_unlock(&g_net.send_ro_mutex); }
void LockLangTables() { pthread_mutex_lock(&g_net.lang_mutex); }
void UnlockLangTables() { pthread_mutex_unlock(&g_net.lang_mutex); }

void ClearSocket(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s) return;
  bool deflating = s->deflating;
  if (deflating) deflateEnd(&s->deflate_stream);
  // A disconnect still queued belongs to the connection that ended: it
  // outlives the slot's clearing, so the slot's next connection is not
  // taken for it (DisconnectTreated clears it).
  const uint8_t disconnect_pending = s->disconnect_pending;
  const uint32_t life = s->life;
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->disconnect_pending = disconnect_pending;
  s->life = life + 1;
  s->fd = -1;
  SetSocketUse(ref, s_unused);
  DebugLogSocket(ref, -1, "ClearSocket() socketuse s_unused set on socket");
  s->port = -1;
  s->dead_line = -1;
  s->pack_kind = 1;
  s->tls_client_version = 1;
  s->head_start_ms = -1;
  s->peer = BlankSocketAddress();
  s->request_address = BlankSocketAddress();
  DebugLogSocket(ref, -1, "thread sem cleared");
}

void ClearSendList(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s) return;
  while (s->send_list) DropSendItem(s);
}

// Frees what the slot's kind keeps in kind_data (URL text, framing
// routine, backup names, a handset's buffer, a payment link and its
// variable pool): every path that frees a slot comes through here.
static void free_kind_data(socket_ref ref) {
  m4socket* s = Slot(ref);
  switch (s->use) {
    case s_http: case s_https:
      free_owned_string(s->kind_data[1]);
      break;
    case s_qsl:
      free_owned_string(s->kind_data[0]);
      break;
    case s_backup: case s_backup_accepted:
      free_owned_string(s->kind_data[1]);
      free_owned_string(s->kind_data[2]);
      s->kind_data[3] = 0;
      break;
    case s_kshmini:
      m4free(reinterpret_cast<void*>(s->kind_data[0]));
      s->kind_data[0] = 0;
      break;
    case s_line_queue: case s_http_client: case s_binary:
      s->kind_data[0] = 0;
      break;
    case s_host2t:
      ForgetHost2tSlot(ref);
      break;
    default:
      break;
  }
  std::memset(s->kind_data, 0, sizeof s->kind_data);
}

void FreeSocket(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s) return;
  DebugLogSocket(ref, s->fd, "FreeSocket");
  OSRemoveSocketListener(ref, true);
  if (s->receiving || s->sending) {
    // Another thread is in a receive or send call on the descriptor:
    // closing it now could hand its number to a new connection that thread
    // would then read or write. Nothing more is sent or handed on; the
    // last of those threads frees the slot when it takes the mutex back.
    s->free_when_read = 1;
    if (s->dead_line == -1) s->dead_line = NetNowMs() - 1;
    // A send under way may be sending the bytes of the ring's first item:
    // its thread clears the ring when it takes the mutex back.
    if (!s->sending) ClearSendList(ref);
    return;
  }
  OsClearSocket(ref);  // the TLS session and a pending name resolution
  if (s->use == s_bonjour) FreeBonjourData(ref);
  s->use_tls = 0;
  if (s->fd >= 0) {
    ForgetSocketFd(s->fd);
    OsCloseSocket(&s->fd);
    s->fd = -1;
  }
  m4free(s->receive_buffer);
  s->receive_buffer = nullptr;
  FreeHttpIntake(s);
  m4free(s->owned_handle);
  s->owned_handle = nullptr;
  free_kind_data(ref);
  FreeM4Area(s->input_area);  // a script socket's unread messages
  s->input_area = nullptr;
  ClearSendList(ref);
  // Only a client that registration refused for its version carries the
  // mark: its connection line has its disconnection here.
  if (s->logged_in) {
    s->logged_in = 0;
    AddToLoginJournal(BlankSlotId(), false, false, true, BlankSlotId());
  }
  ClearSocket(ref);
}

void CloseSocketNoMutexFn(socket_ref ref, bool now, const char* reason, bool wake) {
  if (gbasep && gbasep->cmd.debugSockets) {
    char line[200];
    std::snprintf(line, sizeof line, "CloseSocketNoMutex(%d) called from %s", now ? 1 : 0, reason ? reason : "");
    DebugLogSocket(ref, Slot(ref) ? Slot(ref)->fd : -1, line);
  }
  m4socket* s = Slot(ref);
  if (!s) {
    LogCText("Tried to close invalid socket", kVerbVerbose, nullptr);
    return;
  }
  if (!(gbasep && gbasep->restartRequest) && s->fd >= 0 && s->fd == g_net.main_listener_fd) return;
  if (s->use == s_unused) return;
  bool kept_alive_http = (s->use == s_http || s->use == s_https || s->use == s_http_client) && s->keep_alive;
  if (!kept_alive_http) s->state = 6;
  if (now) {
    OSRemoveSocketListener(ref, true);
    s->dead_line = NetNowMs() - 1;
  } else {
    // Nothing more is read; what is queued still goes out, and the slot
    // closes at the sender's next round once its queue is empty (the
    // time-out only bounds a peer that stops taking the data).
    OSRemoveSocketReadListener(ref, true);
    s->close_when_sent = 1;
    BeginSocketTimeout(ref);
  }
  if (wake) WakeSender();
}

void CloseSocketFn(socket_ref ref, const char* reason) {
  ServerLock lock;
  CloseSocketNoMutexFn(ref, false, reason);
}

void CloseSocketNowFn(socket_ref ref, const char* reason) {
  ServerLock lock;
  CloseSocketNoMutexFn(ref, true, reason);
}

void BeginSocketTimeout(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s || s->dead_line != -1) return;
  int64_t now = NetNowMs();
  if (s->use == s_web_poll_client) {
    s->dead_line = now - 1;
    return;
  }
  if (s->use == s_http_client && s->fd < 0) {
    s->dead_line = now - 1;
    return;
  }
  bool kept_alive_http = (s->use == s_http || s->use == s_https || s->use == s_http_client) && s->keep_alive;
  s->dead_line = now + (kept_alive_http ? 600000 : 60000);
  DebugLogSocket(ref, s->fd, "begin timeout");
}

bool HttpTimeoutReached(int64_t start_ms, int seconds) { return NetNowMs() - start_ms > int64_t(seconds) * 1000; }

bool SocketDead(socket_ref ref) {
  const m4socket* s = Slot(ref);
  if (!s) return false;
  if (s->use == s_unused) return true;
  return s->dead_line != -1 && NetNowMs() >= s->dead_line;
}

bool SocketIsConnectedSSL(socket_ref ref) {
  const m4socket* s = Slot(ref);
  if (!s || !s->use_tls) return false;
  if (!s->request_socket) return true;
  return s->state == 5 && ((s->use != s_http_client && s->use != s_binary) || s->kind_data[0] != 0);
}

bool SocketShouldBeListendTo(socket_ref ref) {
  const m4socket* s = Slot(ref);
  if (!s || s->fd < 0 || s->use == s_unused) return false;
  // Closing (a requested close or a time-out) or paused until its replies
  // are taken: nothing more is read from it.
  if (s->dead_line != -1 || s->close_when_sent || s->read_paused) return false;
  // An outgoing connection is read once it is connected (the sender's round
  // watches the connect); an accepted TLS slot is read for its handshake.
  if (s->request_socket) return s->state == 5;
  return true;
}

bool SocketShouldBeListendToExt(socket_ref ref) { return SocketShouldBeListendTo(ref); }

bool SocketFdIsOpen(socket_ref ref) {
  const m4socket* s = Slot(ref);
  return s && FdIsOpen(s->fd);
}

void SetSocketFd(socket_ref ref, const OS_SOCKET& fd) {
  m4socket* s = Slot(ref);
  if (!s) return;
  s->fd = fd;
  if (fd < 0) return;
  auto* entry = static_cast<FdEntry*>(m4malloc(int(sizeof(FdEntry))));
  entry->fd = fd;
  entry->ref = ref;
  entry->next = g_fd_map[HashOsSocket(fd)];
  g_fd_map[HashOsSocket(fd)] = entry;
}

void ForgetSocketFd(OS_SOCKET fd) {
  if (fd < 0) return;
  for (FdEntry** p = &g_fd_map[HashOsSocket(fd)]; *p; p = &(*p)->next) {
    if ((*p)->fd == fd) {
      FdEntry* gone = *p;
      *p = gone->next;
      m4free(gone);
      return;
    }
  }
}

socket_ref FdToSock(OS_SOCKET fd) {
  if (fd < 0) return -1;
  for (FdEntry* e = g_fd_map[HashOsSocket(fd)]; e; e = e->next)
    if (e->fd == fd) return e->ref;
  return -1;
}

bool ReOpenConnection(socket_ref ref) {
  if (m4socket* s = Slot(ref)) s->open = 1;
  return true;
}

void DoCloseSocket(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s || s->use == s_unused || s->use == 1) return;
  if (s->request_socket) {
    // Torn down at once in every state: a pending resolution is dropped
    // with the slot (FreeSocket), the cache forgets this slot only.
    s->state = 7;
    RemoveSocketFromCache(ref);
  }
  // The sessions bound to the socket let go of it; those of the client
  // kinds are closed on the main thread.
  if (s->use != s_http && s->use != s_https) {
    gNetHooks.releaseSocketSlots(ref, [](m4_slot_id slot) {
      auto* id = static_cast<int32_t*>(m4malloc(int(sizeof(int32_t))));
      *id = slot;
      EnqueueMessage(id, msg_close_slot, -1, 0);
    });
  } else {
    gNetHooks.releaseSocketSlots(ref, [](m4_slot_id) {});
  }
  FreeSocket(ref);
}

void KillAllHttpStreams(bool held) {
  if (!held) FuncLockServerMutex();
  for (socket_ref i = 0; i < g_net.count; i++) {
    const m4socket& s = g_net.socketTable[i];
    // A reply still queued, a request being served or queued to the main
    // thread, or bytes held: the connection is busy, not idle.
    if ((s.use == s_http || s.use == s_https) && s.thread_count == 0 && !s.send_list && s.received == 0 &&
        s.queued_messages == 0)
      DoCloseSocket(i);
  }
  if (!held) FuncUnlockServerMutex();
}

void KillAllHost2tSockets(bool held) {
  if (!held) FuncLockServerMutex();
  for (socket_ref i = 0; i < g_net.count; i++)
    if (g_net.socketTable[i].use == s_host2t && g_net.socketTable[i].queued_messages == 0) DoCloseSocket(i);
  if (!held) FuncUnlockServerMutex();
}

void SetSocketUse(socket_ref ref, int kind) {
  m4socket* s = Slot(ref);
  if (!s) return;
  s->use = kind;
  // A slot takes the current network key when its kind is set.
  if (kind != s_unused && kind != s_reserved) s->pack_key = CurrentNetKey();
  if (gbasep && gbasep->cmd.debugSockets) {
    char line[40];
    std::snprintf(line, sizeof line, "use set to %d", kind);
    DebugLogSocket(ref, s->fd, line);
  }
}

void CatNetIP(const m4_socket_address& a, hstring& out, bool with_port) {
  if (a.family == 0) {
    for (int i = 0; i < 4; i++) {
      if (i) out.catchr('.');
      out.catlong(a.addr[i]);
    }
  } else if (a.family == 1) {
    static const char kHex[] = "0123456789ABCDEF";
    out.catchr('[');
    for (int i = 0; i < 16; i++) {
      if (i && i % 2 == 0) out.catchr(':');
      out.catchr(kHex[a.addr[i] >> 4]).catchr(kHex[a.addr[i] & 15]);
    }
    out.catchr(']');
  } else {
    return;
  }
  if (with_port && a.port != 0) out.catchr(':').catlong(ntohs(a.port));
}

void CatNetIPc(const m4_socket_address& a, char* out, bool with_port) {
  hstring text;
  CatNetIP(a, text, with_port);
  size_t n = std::strlen(out);
  std::memcpy(out + n, text.data() ? text.data() : "", size_t(text.length()));
  out[n + size_t(text.length())] = 0;
}

void CatSocketRemoteIP(socket_ref ref, hstring& out, bool with_port) {
  const m4socket* s = ref >= 0 ? Slot(ref) : nullptr;
  CatNetIP(s ? s->peer : BlankSocketAddress(), out, with_port);
}

m4_socket_address hstr2ip(const hstring& text) {
  char buffer[256];
  int n = text.length() > 255 ? 255 : text.length();
  std::memcpy(buffer, text.data() ? text.data() : "", size_t(n));
  buffer[n] = 0;
  return cstr2ip(buffer);
}

void SocketMessageTreated(socket_ref ref) {
  if (!g_net.socketTable) return;
  ServerLock lock;
  m4socket* s = Slot(ref);
  if (s && s->queued_messages > 0) s->queued_messages--;
  // A closing slot waited for this: the sender may tear it down now.
  if (s && s->queued_messages == 0 && s->dead_line != -1) WakeSender();
  // A connection held back for its waiting messages may be read again.
  if (s && s->read_paused) WakeSender();
}

void DisconnectTreated(socket_ref ref) {
  if (!g_net.socketTable) return;
  ServerLock lock;
  if (m4socket* s = Slot(ref)) s->disconnect_pending = 0;
}

void SetSocketSessionOk(socket_ref ref) {
  if (!g_net.socketTable) return;
  ServerLock lock;
  if (m4socket* s = Slot(ref)) s->session_ok = 1;
}

bool SocketSessionOk(socket_ref ref) {
  if (!g_net.socketTable) return false;
  ServerLock lock;
  const m4socket* s = Slot(ref);
  return s && s->session_ok;
}

bool SocketWorking(socket_ref ref) {
  if (!g_net.socketTable || ref < 0) return false;
  ServerLock lock;
  const m4socket* s = Slot(ref);
  return s && s->use != s_unused && s->fd >= 0 && s->dead_line == -1 && s->state < 6;
}
bool AcceptedPeerLink(const m4socket& s) { return s.accepted && (s.use == s_client || s.use == s_backup_accepted); }

bool AcceptedWebLink(const m4socket& s) { return s.accepted && (s.use == s_http || s.use == s_https); }

bool AcceptedLineLink(const m4socket& s) { return s.accepted && (s.use == s_kshmini || s.use == s_opentcp); }

namespace {
// The answers a line link may have waiting before it is read no further.
constexpr int64_t kLineLinkPauseBytes = 64 * 1024;
}  // namespace

bool SocketOutputBehind(const m4socket& s) {
  // A web connection that does not take its replies is served no further
  // pipelined requests until it does: each would add a whole reply to
  // what waits in memory for it.
  if (AcceptedWebLink(s)) return s.queued_bytes > g_net.settings.send_pause_bytes;
  // A handset or line-command link is answered line by line, each answer
  // a queue item of its own of a few bytes: one that sends lines without
  // end and takes none of the answers is held back early, at a mark that
  // bounds what its items take rather than their bytes.
  if (AcceptedLineLink(s))
    return s.queued_bytes > kLineLinkPauseBytes || s.queued_messages >= g_net.settings.max_queued_messages;
  if (!AcceptedPeerLink(s)) return false;
  return s.queued_bytes > g_net.settings.send_pause_bytes || s.queued_messages >= g_net.settings.max_queued_messages;
}
