#include "client/m4outstanding.h"

#include "base/m4thread.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/s4message.h"
#include "net/s4poll.h"
#include "platform/ospump.h"
#include "platform/osrunloop.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "client/m4keepalive.h"
#include "net/s4events.h"
#include "net/s4mainqueue.h"
#include "users/u4clientlogin.h"
#include "client/m4register.h"
#include "client/m4switch.h"
#include "records/m4companies.h"
#include "files/f4log.h"
#include "net/s4listen.h"
#include "net/s4send.h"
#include "net/s4poll.h"
#include "net/s4printsvr.h"
#include "net/s4roundtrip.h"
#include "net/s4socket.h"
#include "wire/c4events.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "client/m4clienthooks.h"

namespace {

std::mutex g_msgMutex;  // guards the list, the id counter and every request's reply fields
std::condition_variable g_msgCond;
m4message* g_msgHead = nullptr;
int32_t g_nextId = 0;
std::atomic<int> g_asyncCount{0};  // asynchronous requests sent, not yet answered

std::atomic<int> g_timeoutMs{30000};
std::atomic<socket_ref> g_serverSocket{-1};
std::atomic<int> g_serverFd{-1};
std::atomic<int16_t> g_serverCompany{0};
std::atomic<bool> g_reconnect{false};
std::atomic<ServerLoginFn> g_serverLogin{nullptr};
// The connection being made registers without a login (ConnectAndRegister).
std::atomic<bool> g_registerOnly{false};
std::atomic<bool> g_reconnecting{false};
// Whether the last connection to the server re-attached the session the
// client had (request 88) rather than registering a new one: only the
// session that was re-attached has its answered requests known to the
// server.
std::atomic<bool> g_sessionKept{false};

// Reconnect attempts: the first wait after a failure, and the delay below
// which it doubles (100, 200, ... 12 800 ms, then 12 800 ms each time).
constexpr int kFirstReconnectDelayMs = 100;
constexpr int kReconnectDelayDoublesBelowMs = 10000;

// Waits ms between attempts in short slices, keeping the "Reconnecting"
// window responsive; a quit ends the wait.
void WaitBetweenReconnects(int ms) {
  const int64_t until = int64_t(MillisecondsSinceStart()) + ms;
  for (;;) {
    const int64_t left = until - int64_t(MillisecondsSinceStart());
    if (left <= 0 || (gbasep && gbasep->quitState)) return;
    PollReConnectWindow(int(left));
    usleep(useconds_t(left < 50 ? left : 50) * 1000);
  }
}
std::atomic<ReconnectWaitFn> g_reconnectWait{WaitBetweenReconnects};
std::atomic<ReconnectedFn> g_reconnectedHook{nullptr};
std::mutex g_addressMutex;
std::string g_host;
int g_port = 0;
int16_t g_askedCompany = 1;

void AddToMsgs(m4message* m) {
  m->next = g_msgHead;
  g_msgHead = m;
}

m4message* FindMessage(int32_t id) {
  for (m4message* m = g_msgHead; m; m = m->next)
    if (m->id == id) return m;
  return nullptr;
}

void LogLine(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// Whether a request found no connection to the server and said so: the
// requests after it that find none either are not logged again (a script
// looping over a lost server would write each of them), until one reaches
// a connection.
std::atomic<bool> g_goneLogged{false};

// Whether the server connection the request went out on is gone.
bool ConnectionGone(socket_ref ref) {
  if (ref < 0) return true;
  ServerLock lock;
  const m4socket* s = Slot(ref);
  // A server-to-server sync connection is lent to the request path too.
  if (!s || (s->use != s_server && s->use != s_sync_poll) || s->fd < 0 || s->fd != g_serverFd.load()) return true;
  return s->state >= 6 || s->dead_line != -1;
}

// The bytes the kernel holds unread on the connection (-1 when unknown):
// a time-out with bytes waiting means the reply came and was not read
// here, one without means the server did not answer.
int UnreadBytes(socket_ref ref) {
  int fd = -1;
  {
    ServerLock lock;
    if (const m4socket* s = Slot(ref)) fd = s->fd;
  }
  int unread = -1;
  if (fd < 0 || ioctl(fd, FIONREAD, &unread) != 0) return -1;
  return unread;
}

// The request's frame from its head (PrepareMessage on an empty area,
// freed here) and body, packed the way its socket asks (types that always
// travel unpacked stay clear).
handle_dummy_struct* FrameForSocket(m4area* head, const void* body, int bodyLength, int type, socket_ref ref) {
  handle_dummy_struct* headBytes = M4AreaToHandle(head);
  FreeM4Area(head);
  int packType = 0;
  uint32_t key = 0;
  {
    ServerLock lock;
    if (const m4socket* s = Slot(ref)) {
      packType = s->pack_kind;
      key = s->pack_key;
    }
  }
  handle_dummy_struct* frame = FrameRequestMessage(headBytes, body, bodyLength, MessageIsUnencrypted(type) ? 0 : packType,
                                                   key, MessageCarriesFileBlock(type));
  m4free(headBytes);
  return frame;
}

// Frames, packs and sends the request; false when the socket refused it.
bool SendFramed(m4message* m) {
  const socket_ref ref = m->socket;
  if (ConnectionGone(ref)) return false;
  m4area* head = NewM4Area();
  PrepareMessage(head, m->type, g_serverCompany.load(), PendingTiming(), int32_t(MillisecondsSinceStart()), m->id);
  handle_dummy_struct* frame = FrameForSocket(head, m->body.data(), int(m->body.size()), m->type, ref);
  return frame && SendHandle4(frame, ref);
}

// Takes the request out of the list (under the mutex).
bool Unlist(m4message* m) {
  for (m4message** at = &g_msgHead; *at; at = &(*at)->next) {
    if (*at == m) {
      *at = m->next;
      m->next = nullptr;
      return true;
    }
  }
  return false;
}

// An answered (or given up) asynchronous request no longer counts.
void UncountAsync(m4message* m) {
  if (!(m->flags & m4message::kCountedAsync)) return;
  m->flags &= ~m4message::kCountedAsync;
  int n = g_asyncCount.load();
  while (n > 0 && !g_asyncCount.compare_exchange_weak(n, n - 1)) {
  }
}

// Ends a request with a callback that will get no answer: out of the list,
// the list's reference dropped, no callback.
void GiveUp(m4message* m) {
  bool listed;
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    listed = Unlist(m);
  }
  UncountAsync(m);
  if (listed) m->release();
}

// Ends a request the server refused; its window (when it has one) is
// told why it shows nothing.
void GiveUpRefused(m4message* m, int16_t status) {
  const int window = m->window;
  GiveUp(m);
  if (window > 0) gClientHooks.windowRequestRefused(window, status);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits until the request is done or failed, or until the deadline. On
// the main thread the poll step runs here (the replies are stored by it).
void WaitRound(m4message* m, int64_t until) {
  if (IsMainThread()) {
    // The reply is taken even while an alert shows: this wait may run
    // inside the alert's own event loop.
    MainThreadAwaitsReply awaiting;
    TreatTxQueue(0);
    {
      std::lock_guard<std::mutex> lock(g_msgMutex);
      if (m->done || m->failed) return;
    }
    const int64_t left = until - NowMs();
    if (left <= 0) return;
    // What the network threads hand the main thread (the reply among
    // them) comes either through the main event list or, when messages are
    // not queued there, as calls performed by the main thread's run loop.
    // In the second case the events already posted are delivered first,
    // then one pass of the run loop sleeps until something arrives: the
    // reply's call wakes it, so the caller sees the reply at once instead
    // of at the end of the step (a pump that waits for an event would run
    // the call and keep sleeping). Both waits are bounded, which also
    // notices a connection that closed without an event.
    if (!UsingQueuedMessages()) {
      OSPollEvents(OSNowMs(), &m->done);
      {
        std::lock_guard<std::mutex> lock(g_msgMutex);
        if (m->done || m->failed) return;
      }
      (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + uint64_t(left < 50 ? left : 50));
      return;
    }
    WaitOnReplySocket(m->socket, MainEventFd(), int(left < 50 ? left : 50));
    return;
  }
  std::unique_lock<std::mutex> lock(g_msgMutex);
  const int64_t left = until - NowMs();
  if (m->done || m->failed || left <= 0) return;
  g_msgCond.wait_for(lock, std::chrono::milliseconds(left < 50 ? left : 50));
}

// A request with a new id, listed among the outstanding ones for socket.
m4message* ListNewRequest(int16_t type, const m4area* body, socket_ref socket, uint8_t asynchronous) {
  auto* m = new m4message;
  m->type = type;
  m->name = AcToCstr(type);
  m->asynchronous = asynchronous;
  m->socket = socket;
  if (body) AppendM4AreaTo(body, m->body);
  std::lock_guard<std::mutex> lock(g_msgMutex);
  m->id = NewMsgId();
  AddToMsgs(m);
  return m;
}

}  // namespace

// A request of the socket path between its send and its reply.
struct PipelinedRequest {
  m4message* m = nullptr;
  socket_ref ref = -1;
  int16_t type = 0;
  int64_t deadline = 0;
  bool sent = false;
  // Set when the request is over before any wait (no connection, a request
  // the server never answers): its status.
  bool finished = false;
  int16_t status = msgConnectionLost;
};

namespace {

// A session that said its goodbye sends nothing more: the server logged
// it out, gave its locks back and would refuse whatever it sent (ending
// the connection with a fault in its log). Only a registration, which
// makes a new session, still goes out.
bool SentAfterGoodbye(int16_t type) {
  if (type == mpRegisterAtSV || type == mpReRegisterAtSV || type == vi_mpRegisterAtSV) return false;
  return ClientSessionLeft();
}

// What a request not sent after the goodbye is answered: a lock given
// back is back (the logout freed the session's locks) and a request that
// awaits no answer is done; anything else is refused, as the server would.
bool GivesLockBack(int16_t type) { return type == mpUnlockPost || type == mpUnlockBlock; }

int16_t AnswerAfterGoodbye(int16_t type) {
  if (GivesLockBack(type) || NoWaitClientAC(type)) return msgOK;
  char line[160];
  std::snprintf(line, sizeof line, "SendM4Message %s (%d) not sent: the session has logged out at the server",
                AcToCstr(type), int(type));
  LogCText(line, kVerbVerbose, nullptr);
  return msgNotAllowed;
}

// Lists and sends the request; its reply is waited for by FinishRequest.
PipelinedRequest* StartRequest(int16_t type, const m4area* body) {
  auto* p = new PipelinedRequest;
  p->type = type;
  if (SentAfterGoodbye(type)) {
    p->finished = true;
    p->status = AnswerAfterGoodbye(type);
    return p;
  }
  socket_ref ref = g_serverSocket.load();
  if (ConnectionGone(ref) && GivesLockBack(type)) {
    // The server gave back the locks of the connection it lost, and a
    // connection made again takes only those of the windows still being
    // changed: there is nothing to give back, and nothing to connect for.
    p->finished = true;
    p->status = msgOK;
    return p;
  }
  if (ConnectionGone(ref)) {
    if (!(HasReconnect() && ReConnectToServer())) {
      if (!g_goneLogged.exchange(true)) {
        char line[120];
        std::snprintf(line, sizeof line, "SendM4Message %s: no connection to the server", AcToCstr(type));
        LogLine(line);
      }
      p->finished = true;
      return p;
    }
    ref = g_serverSocket.load();
  }
  g_goneLogged = false;
  NoteCompanyActivity(GetThreadCompno());
  m4message* m = ListNewRequest(type, body, ref, 0);
  p->deadline = NowMs() + g_timeoutMs.load();
  unsigned char ok = 1;
  p->sent = m->send_m4(&ok, 1, 0);
  if (NoWaitClientAC(type)) {
    // The server answers none of these: sent is done.
    {
      std::lock_guard<std::mutex> lock(g_msgMutex);
      (void)Unlist(m);
    }
    delete m;
    if (!p->sent) {
      char line[120];
      std::snprintf(line, sizeof line, "SendM4Message %s (%d) failed: the send failed", AcToCstr(type), int(type));
      LogLine(line);
    }
    p->finished = true;
    p->status = p->sent ? msgOK : msgConnectionLost;
    return p;
  }
  p->m = m;
  p->ref = ref;
  return p;
}

// Waits for the reply of a started request (resending it after a "try
// again" answer, replaying it once after a reconnect) and frees the
// request; the reply body goes to *reply.
int16_t FinishRequest(PipelinedRequest* p, handle_dummy_struct** reply) {
  *reply = nullptr;
  if (p->finished) {
    const int16_t status = p->status;
    delete p;
    return status;
  }
  m4message* m = p->m;
  const int16_t type = p->type;
  socket_ref ref = p->ref;
  const int64_t deadline = p->deadline;
  const bool sent = p->sent;
  delete p;
  unsigned char ok = 1;
  int64_t resendAt = -1;
  int16_t status = msgConnectionLost;
  const char* why = sent ? nullptr : "the send failed";
  bool timedOut = false;
  bool lost = false;  // the connection ended before the answer
  const int64_t waitStart = NowMs();
  int forceQuitWn = 0;  // the force-quit window of a long wait
  while (sent) {
    bool done, failed;
    {
      std::lock_guard<std::mutex> lock(g_msgMutex);
      done = m->done;
      failed = m->failed;
      if (done && (m->status == msgTryAgain || m->status == msgTimedOpRunning)) {
        // A status answer is never a reply: ask again after a pause.
        m->done = false;
        done = false;
        resendAt = NowMs() + kResendMs;
      }
    }
    if (failed || (!done && ConnectionGone(ref))) {
      bool unknown;
      {
        std::lock_guard<std::mutex> lock(g_msgMutex);
        unknown = m->outcomeUnknown;
      }
      if (unknown) {
        why = "the connection was lost before the answer and the server did not know the session any more";
        break;
      }
      // With reconnection on, the request is replayed once on the new
      // connection; otherwise (or when that fails too) it fails.
      if (HasReconnect() && !m->replayed) {
        m->replayed = true;
        if (ReConnectToServer()) {
          ref = g_serverSocket.load();
          continue;
        }
      }
      why = "the connection was lost";
      lost = true;
      break;
    }
    if (done) {
      std::lock_guard<std::mutex> lock(g_msgMutex);
      status = m->status;
      break;
    }
    const int64_t now = NowMs();
    if (now >= deadline) {
      why = "no reply within the request time-out";
      timedOut = true;
      break;
    }
    if (resendAt >= 0 && now >= resendAt) {
      resendAt = -1;
      if (!m->send_m4(&ok, 1, 0)) {
        why = "the resend failed";
        break;
      }
      continue;
    }
    gClientHooks.forceQuitWindowRound(&forceQuitWn, int((now - waitStart) / 1000));
    WaitRound(m, resendAt >= 0 && resendAt < deadline ? resendAt : deadline);
  }
  gClientHooks.forceQuitWindowDone(forceQuitWn);
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    (void)Unlist(m);
    if (why == nullptr) {
      *reply = m->reply;
      m->reply = nullptr;
      SetLastReplyError(m->errorCode, m->errorText.data(), int(m->errorText.size()));
    }
  }
  if (why) {
    char line[320];
    if (timedOut) {
      std::snprintf(line, sizeof line, "SendM4Message %s (%d) failed: %s (%d bytes unread on the connection; %s)",
                    AcToCstr(type), int(type), why, UnreadBytes(ref), SocketReadState(ref).c_str());
    } else {
      std::snprintf(line, sizeof line, "SendM4Message %s (%d) failed: %s", AcToCstr(type), int(type), why);
    }
    LogLine(line);
    // A request that changes data and left for the server may have been
    // done there: its sender must not take it as not done.
    const bool mayBeDone = !ReadOnlyAC(type) && (m->outcomeUnknown || ((timedOut || lost) && sent));
    status = mayBeDone ? kStatusOutcomeUnknown : int16_t(msgConnectionLost);
  } else if (status != msgOK) {
    int code = -1;
    (void)EvaluateM4Status(status, &code);
  }
  if (m->reply) m4free(m->reply);
  delete m;
  return status;
}

int16_t SocketTransport(int16_t type, const m4area* body, handle_dummy_struct** reply) {
  return FinishRequest(StartRequest(type, body), reply);
}

// Frames and packs a request of the old path (message id -1).
handle_dummy_struct* FrameOldPathRequest(int16_t type, const m4area* body, int16_t companyValue, socket_ref ref) {
  hstring bytes;
  if (body) M4AreaToHStr(body, bytes);
  m4area* head = NewM4Area();
  PrepareMessage(head, type, companyValue > 0 ? companyValue : 0, companyValue > 0 ? PendingTiming() : nullptr,
                 int32_t(MillisecondsSinceStart()), -1);
  return FrameForSocket(head, bytes.data(), bytes.length(), type, ref);
}

// Binds the connection to the company's session: re-attaches the session
// it had (request 88 with its token) when asked and possible, else
// registers afresh and logs in (users/u4clientlogin: the process's login,
// or the credentials kept from the last login).
bool AttachSession(socket_ref ref, int16_t company, bool reattach) {
  g_serverSocket.store(ref);
  const int saved = GetThreadCompno();
  SetThreadCompno(company);
  CompanyEntry* entry = CompanyEntryOf(company);
  if (!entry) {
    SetThreadCompno(saved);
    return false;
  }
  entry->socket = ref;
  if (reattach && entry->serverSession > 0) {
    const int attached = CallReRegisterAtSV(company);
    if (attached == 1) {
      g_serverCompany.store(entry->serverCompany);
      g_sessionKept.store(true);
      SetThreadCompno(saved);
      return true;
    }
    if (attached < 0) {
      SetThreadCompno(saved);
      return false;
    }
  }
  entry->serverSession = 0;
  SetMySessId(0);
  g_sessionKept.store(false);
  bool ok = CallRegisterAtSV();
  if (ok && g_registerOnly.load()) {
    // The login follows on its own (the login window or the command
    // line's user).
    g_serverCompany.store(entry->serverCompany);
  } else if (ok && g_serverLogin.load()) {
    // The users layer's login (its stored keys, never a stored proof).
    g_serverCompany.store(entry->serverCompany);
    ok = g_serverLogin.load()(company);
    if (!ok) {
      LogLine("Login at the server failed");
      entry->serverSession = 0;
    }
  } else if (ok) {
    g_serverCompany.store(entry->serverCompany);
    if (!ClientLoginAtServer()) {
      LogLine("Login at the server failed");
      entry->serverSession = 0;
      ok = false;
    }
  }
  SetThreadCompno(saved);
  return ok;
}

}  // namespace

void SetRequestTimeoutMs(int ms) { g_timeoutMs.store(ms > 0 ? ms : 30000); }
int RequestTimeoutMs() { return g_timeoutMs.load(); }

socket_ref ClientServerSocket() { return g_serverSocket.load(); }
int16_t ClientServerCompany() { return g_serverCompany.load(); }

void SetClientServerSocket(socket_ref ref, int16_t serverCompany) {
  int fd = -1;
  if (ref >= 0) {
    ServerLock lock;
    if (const m4socket* s = Slot(ref)) fd = s->fd;
  }
  g_serverFd.store(fd);
  g_serverSocket.store(ref);
  g_serverCompany.store(serverCompany);
}

namespace {

// The wire layer's answered function rides in the request's context.
int AnswerToWire(m4message* request) {
  auto answered = reinterpret_cast<M4AnswerFn>(request->context);
  mem_reader reply = request->reader;
  answered(reply, reinterpret_cast<void*>(static_cast<intptr_t>(request->context_long)));
  return 0;
}

bool SocketAsyncTransport(int16_t type, const m4area* body, M4AnswerFn answered, void* context) {
  if (SentAfterGoodbye(type)) return AnswerAfterGoodbye(type) == msgOK;
  if (answered && ConnectionGone(g_serverSocket.load()) && GivesLockBack(type)) return true;
  if (!answered || ConnectionGone(g_serverSocket.load())) return false;
  m4message* m = NewM4Request(type, body);
  m->callback = AnswerToWire;
  m->context = reinterpret_cast<void*>(answered);
  m->context_long = static_cast<int64_t>(reinterpret_cast<intptr_t>(context));
  unsigned char ok = 1;
  if (m->send_m4(&ok, 1, 1)) return true;
  GiveUp(m);
  return false;
}

}  // namespace

PipelinedRequest* StartPipelinedRequest(int16_t type, const m4area* body) {
  if (CurrentM4Transport() != SocketTransport) return nullptr;
  const unsigned char level = GetThreadSendLevel();
  SetThreadSendLevel(level + 1);
  PipelinedRequest* request = StartRequest(type, body);
  SetThreadSendLevel(level);
  return request;
}

int16_t FinishPipelinedRequest(PipelinedRequest* request, handle_dummy_struct** reply) {
  const unsigned char level = GetThreadSendLevel();
  SetThreadSendLevel(level + 1);
  const int16_t status = FinishRequest(request, reply);
  SetThreadSendLevel(level);
  return status;
}

namespace {

// A reply that could not be decoded leaves the byte stream out of step:
// the connection is dropped, and the next request finds it gone (and
// reconnects where that is on).
void CloseServerConnection(const char* reason) {
  const socket_ref ref = g_serverSocket.load();
  if (ref < 0) return;
  CloseSocketNowFn(ref, reason);
  SetClientServerSocket(-1, g_serverCompany.load());
}

}  // namespace

void UseSocketTransport() {
  SetM4Transport(SocketTransport);
  SetM4AsyncTransport(SocketAsyncTransport);
  (void)SetServerConnectionCloser(CloseServerConnection);
}

int32_t NewMsgId() {
  int32_t id = g_nextId++;
  if (id == -1) id = g_nextId++;
  return id;
}

int OutstandingCount() {
  std::lock_guard<std::mutex> lock(g_msgMutex);
  int n = 0;
  for (m4message* m = g_msgHead; m; m = m->next) n++;
  return n;
}

namespace {

// Registration answers carry the reply head and their body with every
// status; other refusals are bare status answers.
bool AnswerHasBodyWithEveryStatus(int16_t type) {
  return type == mpRegisterAtSV || type == mpReRegisterAtSV || type == vi_mpRegisterAtSV;
}

}  // namespace

bool m4message::add_reply(int32_t id, mem_reader& reader) {
  const int16_t status = reader.get_int();
  int16_t type = 0;
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    if (m4message* m = FindMessage(id)) type = m->type;
  }
  bool withBody = status == msgOK || AnswerHasBodyWithEveryStatus(type);
  // A refusal of 164 for another version ("no free slots") has the short
  // head: its body follows the status at once.
  const bool shortHead = type == vi_mpRegisterAtSV && status == msgNoFreeSlots;
  int32_t errorCode = -1;
  hstring text;
  if (withBody && !shortHead) {
    mem_reader head = reader;
    errorCode = head.get_long();
    head.get_string(text);
    if (status != msgOK && !head.complete()) {
      // A refusal in the form of a plain status answer (the reception's
      // "not allowed" to a registration or re-attach): no body follows.
      withBody = false;
      errorCode = -1;
    } else {
      reader = head;
    }
  }
  if (reader.failed || reader.past_end) return false;
  m4message* answered = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    m4message* m = FindMessage(id);
    if (!m || m->done) return false;
    m->status = status;
    m->errorCode = errorCode;
    if (errorCode != -1 && text.length() > 0) m->errorText.assign(text.data(), size_t(text.length()));
    if (withBody) m->add_reply(reader);
    m->done = true;
    if (m->callback) answered = m;
    g_msgCond.notify_all();
  }
  if (answered) {
    // The answer of a request nobody waits for goes to its callback; a
    // refusal ends it without one.
    UncountAsync(answered);
    int code = -1;
    if (EvaluateM4Status(answered->status, &code)) (void)answered->process_answer();
    else GiveUpRefused(answered, answered->status);
  }
  return true;
}

void m4message::add_reply(const void* data, int length) {
  if (reply) m4free(reply);
  reply = nullptr;
  if (length > 0 && HM2SetSize(&reply, length)) std::memcpy(reply, data, size_t(length));
  reader.set(reply, reply ? length : 0, 0);
  done = true;
}

void m4message::add_reply(const mem_reader& rest) {
  add_reply(rest.data + rest.pos, rest.length - rest.pos);
}

int m4message::process_answer() {
  if (!callback) return 0;
  int32_t before;
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    before = ++references;  // the request outlives its callback
  }
  const int result = callback(this);
  bool last;
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    // The list's reference goes with the listing, unless the callback
    // threw the request away itself (it dropped that reference already).
    const bool listed = Unlist(this);
    const bool dropped = references < before;
    references -= 1 + (listed && !dropped ? 1 : 0);
    last = references <= 0;
  }
  if (last) {
    if (reply) m4free(reply);
    delete this;
  }
  return result;
}

void m4message::release() {
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    if (--references > 0) return;
    (void)Unlist(this);
  }
  if (reply) m4free(reply);
  delete this;
}

bool m4message::send_m4(unsigned char* ok, unsigned char tolerate_no_connection, unsigned char async) {
  asynchronous = async;
  if (async && !(flags & kCountedAsync)) {
    // Flow control: many answers still owed slow the sender down.
    flags |= kCountedAsync;
    const int count = g_asyncCount.fetch_add(1) + 1;
    if (count >= 121) {
      const int x = count - 155 < 1 ? 1 : count - 155;
      const int d = x / 8 < 1 ? 1 : x / 8;
      const int64_t us = int64_t(x) * d * 20000;
      usleep(useconds_t(us > 1000000 ? 1000000 : us));
    }
  }
  if (socket < 0 || ConnectionGone(socket)) {
    if (!(HasReconnect() && ReConnectToServer())) {
      if (!tolerate_no_connection) LogLine("SendM4Message gp->gSockIdx is invalid or closed");
      if (ok) *ok = 0;
      UncountAsync(this);
      return false;
    }
    socket = g_serverSocket.load();
  }
  if (SendFramed(this)) {
    // Nobody waits for this reply: the listener reads it.
    if (async) GiveBackParkedReplySocket(socket);
    return true;
  }
  if (ok) *ok = 0;
  UncountAsync(this);
  return false;
}

void FailRequestsOnSocket(socket_ref ref, const char* reason) {
  int failed = 0;
  std::vector<m4message*> unanswered;  // requests with a callback: nobody waits for them
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    for (m4message* m = g_msgHead; m; m = m->next) {
      if (m->socket == ref && !m->done) {
        m->failed = true;
        failed++;
        if (m->callback) unanswered.push_back(m);
      }
    }
    g_msgCond.notify_all();
  }
  std::vector<int> windows;
  for (m4message* m : unanswered) {
    if (m->window > 0) windows.push_back(m->window);
    GiveUp(m);
  }
  for (int window : windows) gClientHooks.windowRequestLost(window);
  if (failed) {
    char line[160];
    std::snprintf(line, sizeof line, "%d request(s) on socket %d failed: %s", failed, int(ref), reason);
    LogLine(line);
  }
}

m4message* NewFTRequest(socket_ref socket, m4area* body) {
  auto* m = new m4message;
  m->socket_kind = s_backup;
  m->socket = socket;
  m->name = "file transfer";
  if (body) {
    AppendM4AreaTo(body, m->body);
    FreeM4Area(body);
  }
  std::lock_guard<std::mutex> lock(g_msgMutex);
  m->id = NewMsgId();
  AddToMsgs(m);
  return m;
}

bool m4message::send_ft(bool pack) { return send_ft_from_file(pack, -1, 0, 0); }

bool m4message::send_ft_from_file(bool pack, int fd, uint64_t offset, int32_t length) {
  handle_dummy_struct* frame =
      FrameFTFromFile(body.data(), int(body.size()), 1, id, pack, fd, offset, length, false);
  return frame && SendHandle4(frame, socket);
}

m4message* m4message::find_message(int32_t id) {
  std::lock_guard<std::mutex> lock(g_msgMutex);
  m4message* m = FindMessage(id);
  return m && m->socket_kind == s_backup ? m : nullptr;
}

bool m4message::add_ft_reply(int32_t id, const void* data, int length) {
  m4message* answered = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    m4message* m = FindMessage(id);
    if (!m || m->socket_kind != s_backup || m->done) return false;
    m->add_reply(data, length);
    if (m->callback) answered = m;
    g_msgCond.notify_all();
  }
  if (answered) (void)answered->process_answer();
  return true;
}

bool m4message::wait_for_answer(int timeoutMs) {
  const int64_t until = NowMs() + timeoutMs;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_msgMutex);
      if (done) return true;
      if (failed) return false;
    }
    bool open;
    {
      ServerLock lock;
      const m4socket* s = Slot(socket);
      open = s && s->use == s_backup && s->fd >= 0 && s->state < 6 && s->dead_line == -1;
    }
    if (!open || NowMs() >= until || (gbasep && gbasep->quitState)) return false;
    WaitRound(this, until);
  }
}

void m4message::forget() {
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    (void)Unlist(this);
  }
  if (reply) m4free(reply);
  delete this;
}

void m4message::replay_all() {
  // On the session it had, the server answers a request it has done
  // already from its answer, and runs the others: every unanswered
  // request goes again. A new session knows nothing of the old one's
  // requests: one that changes data may have been done before the
  // connection was lost, and sent again it would be done twice (a second
  // record stored for one save). Those end with their outcome unknown;
  // reads go again.
  const bool sessionKept = g_sessionKept.load();
  std::vector<m4message*> again, unknown;
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    for (m4message* m = g_msgHead; m; m = m->next) {
      // File-transfer requests belong to their own connection.
      if (m->done || m->socket_kind == s_backup) continue;
      if (!sessionKept && !ReadOnlyAC(m->type)) {
        m->failed = true;
        m->outcomeUnknown = true;
        if (m->callback) unknown.push_back(m);
        continue;
      }
      m->failed = false;
      m->socket = g_serverSocket.load();
      m->references++;  // held while it is sent outside the mutex
      again.push_back(m);
    }
    g_msgCond.notify_all();
  }
  // Their senders (or the answers' callbacks) free them only after they
  // left the list, which needs the mutex: send outside it.
  for (m4message* m : again) {
    (void)SendFramed(m);
    m->release();
  }
  for (m4message* m : unknown) {
    char line[200];
    std::snprintf(line, sizeof line, "%s (message %d) not sent again: the server did not know the session any more",
                  m->name, int(m->id));
    LogLine(line);
    const int window = m->window;
    GiveUp(m);
    if (window > 0) gClientHooks.windowRequestLost(window);
  }
}

void m4message::wait_for_window_messages(int window) {
  if (window < 0) return;
  for (;;) {
    if (gbasep && gbasep->quitState) return;
    m4message* m = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_msgMutex);
      for (m4message* at = g_msgHead; at; at = at->next)
        if (at->window == window) {
          m = at;
          break;
        }
      if (!m) return;
      m->references++;
    }
    const int64_t deadline = NowMs() + g_timeoutMs.load();
    for (;;) {
      bool listed, ended;
      {
        std::lock_guard<std::mutex> lock(g_msgMutex);
        listed = FindMessage(m->id) == m;
        ended = m->failed;
      }
      if (!listed || ended || NowMs() >= deadline || (gbasep && gbasep->quitState)) break;
      if (ConnectionGone(m->socket)) break;
      WaitRound(m, deadline);
    }
    // Still listed: its answer will not come (failed, the connection gone
    // or the time-out), and the window closes without it.
    bool listed;
    {
      std::lock_guard<std::mutex> lock(g_msgMutex);
      listed = Unlist(m);
    }
    if (listed) {
      UncountAsync(m);
      m->release();
    }
    m->release();
  }
}

int OutstandingAsyncCount() { return g_asyncCount.load(); }

m4message* NewM4Request(int16_t type, const m4area* body) {
  return ListNewRequest(type, body, g_serverSocket.load(), 1);
}

bool SendAsyncM4Message(int16_t type, const m4area* body, m4message::Callback callback, void* context, int window) {
  return SendAsyncM4Message(type, body, callback, context, window, -1, -1);
}

bool SendAsyncM4Message(int16_t type, const m4area* body, m4message::Callback callback, void* context, int window,
                        int64_t contextLong, int32_t contextInt) {
  if (SentAfterGoodbye(type)) return AnswerAfterGoodbye(type) == msgOK;
  m4message* m = NewM4Request(type, body);
  m->callback = callback;
  m->context = context;
  m->window = window;
  m->context_long = contextLong;
  m->context_int = contextInt;
  unsigned char ok = 1;
  if (m->send_m4(&ok, 1, 1)) return true;
  char line[160];
  std::snprintf(line, sizeof line, "SendM4Message %s (%d) failed: the send failed", AcToCstr(type), int(type));
  LogLine(line);
  GiveUp(m);
  if (window > 0) gClientHooks.windowRequestLost(window);
  return false;
}

void DoAsyncReply(mem_reader& reader) {
  const int32_t id = reader.get_long();
  const int16_t status = reader.get_int();
  (void)reader.get_long();
  hstring text;
  reader.get_string(text);
  if (reader.failed || reader.past_end) {
    LogLine("DoAsyncReply() got a broken answer: dropped");
    return;
  }
  m4message* m;
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    m = FindMessage(id);
    if (m && m->done) m = nullptr;
    if (m) {
      m->status = status;
      if (text.length() > 0) m->errorText.assign(text.data(), size_t(text.length()));
    }
    if (m && !m->callback) {
      // A sender that waits takes the answer as it takes ordinary ones.
      m->add_reply(reader);
      g_msgCond.notify_all();
      return;
    }
  }
  int code = -1;
  if (!EvaluateM4Status(status, &code)) {
    char line[80];
    std::snprintf(line, sizeof line, "m4status: %d", int(status));
    LogLine(line);
    if (m) {
      GiveUpRefused(m, status);
    } else {
      int n = g_asyncCount.load();
      while (n > 0 && !g_asyncCount.compare_exchange_weak(n, n - 1)) {
      }
    }
    // Only a server that is gone ends the connection.
    if (CheckForDeadServer()) SetClientServerSocket(-1, 0);
    return;
  }
  if (!m) {
    char line[100];
    std::snprintf(line, sizeof line, "DoAsyncReply() got NIL m4message looking for msgid %d", int(id));
    LogLine(line);
    int n = g_asyncCount.load();
    while (n > 0 && !g_asyncCount.compare_exchange_weak(n, n - 1)) {
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    m->add_reply(reader);
    g_msgCond.notify_all();
  }
  UncountAsync(m);
  (void)m->process_answer();
}

ReconnectedFn SetReconnectedHook(ReconnectedFn fn) { return g_reconnectedHook.exchange(fn); }

ReconnectWaitFn SetReconnectWait(ReconnectWaitFn wait) {
  return g_reconnectWait.exchange(wait ? wait : WaitBetweenReconnects);
}

void SetReconnect(bool on) { g_reconnect.store(on); }
void SetServerLogin(ServerLoginFn login) { g_serverLogin.store(login); }
// A live-sync company works on its own copy while its server is away: it
// never reconnects from here (its sync connection opens again by itself).
bool HasReconnect() { return g_reconnect.load() && CompanyProgMode(GetThreadCompno(), 1) != 4; }
bool ClientReconnectingNow() { return g_reconnecting.load(); }

namespace {

// A new connection (not a reconnect) starts a new session, and no
// reconnect sends again what was owed before it: the requests still owed
// on connections that are gone fail here, their windows told.
void FailRequestsOfGoneConnections() {
  std::vector<socket_ref> refs;
  {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    for (m4message* m = g_msgHead; m; m = m->next) {
      if (m->done || m->failed || m->socket_kind == s_backup) continue;
      bool seen = false;
      for (socket_ref r : refs) seen = seen || r == m->socket;
      if (!seen) refs.push_back(m->socket);
    }
  }
  for (socket_ref ref : refs)
    if (!ServerSocketAlive(ref)) FailRequestsOnSocket(ref, "a new connection to the server replaced it");
}

bool Connect(const char* host, int port, int timeoutSeconds, bool reattach, int* connectError = nullptr) {
  {
    std::lock_guard<std::mutex> lock(g_addressMutex);
    g_host = host ? host : "";
    g_port = port;
  }
  int16_t company;
  {
    std::lock_guard<std::mutex> lock(g_addressMutex);
    company = g_askedCompany;
  }
  hstring h;
  h.copyc(host ? host : "");
  int error = 0;
  const socket_ref ref = OpenConnection(h, port, false, s_server, timeoutSeconds, &error);
  if (connectError) *connectError = error;
  if (ref < 0) {
    char line[200];
    std::snprintf(line, sizeof line, "Could not connect to the server %s:%d (error %d)", host ? host : "", port,
                  error);
    LogLine(line);
    return false;
  }
  {
    ServerLock lock;
    if (m4socket* s = Slot(ref)) {
      const int on = 1;
      if (s->fd >= 0) (void)setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // The company's key text gives the socket's key; a company
      // without one uses the key of the empty text.
      const CompanyEntry* entry = CompanyEntryOf(company);
      s->pack_key = entry ? CalcNetKeyC(entry->enqKey.c_str()) : CurrentNetKey();
      s->pack_kind = 1;
    }
  }
  SetClientServerSocket(ref, 0);
  if (!AttachSession(ref, company, reattach)) {
    CloseSocketNowFn(ref, "registration failed");
    SetClientServerSocket(-1, 0);
    return false;
  }
  return true;
}

// A new session's connection. Once it is made, the requests owed on the
// connection it replaced fail too: that one may have ended without the
// client having read its end yet (a cut the reader meets later), and
// whatever comes on it now is of a session the client left.
bool ConnectNewSession(const char* host, int port, int timeoutSeconds, int* connectError = nullptr) {
  FailRequestsOfGoneConnections();
  const socket_ref replaced = ClientServerSocket();
  const bool ok = Connect(host, port, timeoutSeconds, false, connectError);
  if (ok && replaced >= 0 && replaced != ClientServerSocket())
    FailRequestsOnSocket(replaced, "a new connection to the server replaced it");
  return ok;
}

}  // namespace

bool ConnectToServer(const char* host, int port, int timeoutSeconds) {
  return ConnectNewSession(host, port, timeoutSeconds);
}

bool ConnectAndRegister(const char* host, int port, int timeoutSeconds, int* connectError) {
  g_registerOnly.store(true);
  const bool ok = ConnectNewSession(host, port, timeoutSeconds, connectError);
  g_registerOnly.store(false);
  return ok;
}

bool DoSendM4MessageOld(int16_t type, m4area* body, mem_reader* reader, unsigned char* ok, unsigned char counted,
                        int16_t companyValue, int* error_code, unsigned char tolerate_no_connection, int wait) {
  (void)tolerate_no_connection;
  reader->clear();
  *ok = 1;
  const bool noWait = NoWaitClientAC(type);
  const bool async = AsyncAC(type);
  if (!noWait && GetThreadSendLevel() > 0 && !(gbasep && gbasep->quitState)) {
    char line[160];
    std::snprintf(line, sizeof line, "SendM4Message GetThreadSendLevel()>0 ac=%s old_ac=%s", AcToCstr(type),
                  AcToCstr(OldPathTypeInFlight()));
    LogLine(line);
  }
  socket_ref ref = g_serverSocket.load();
  if (ConnectionGone(ref)) {
    // A dead or missing connection is never reported as an answer.
    if (!(HasReconnect() && ReConnectToServer())) {
      LogLine("SendM4Message gp->gSockIdx is invalid or closed");
      *ok = 0;
      // No reply to read and no connection to drop.
      reader->failed = 1;
      reader->no_reply = 1;
      return false;
    }
    ref = g_serverSocket.load();
  }
  NoteCompanyActivity(GetThreadCompno());
  ChangeSendLevel(1);
  handle_dummy_struct* packed = FrameOldPathRequest(type, body, companyValue, ref);
  int16_t status = 5;
  if (packed) {
    const int16_t before = OldPathTypeInFlight();
    SetOldPathTypeInFlight(type);
    {
      // A reply waited for here is taken even while an alert shows.
      std::optional<MainThreadAwaitsReply> awaiting;
      if (!async && !noWait) awaiting.emplace();
      status = SendM4EventTCP(ref, packed, async || noWait, *reader, wait >= 1 ? wait : g_timeoutMs.load());
    }
    SetOldPathTypeInFlight(before);
    m4free(packed);
  }
  int code = -1;
  bool result = EvaluateM4Status(status, &code);
  if (result && status != msgOK && !async && !noWait) {
    // A status answer has no reply head or body for the caller to read.
    result = false;
  }
  if (result && !async && !noWait) {
    const int32_t number = reader->get_long();
    hstring text;
    reader->get_string(text);
    if (!reader->complete()) {
      result = false;
    } else if (number != -1) {
      const std::string plain(text.data() ? text.data() : "", size_t(text.length()));
      TreatTheErr(reader, type, number, plain.c_str(), 1);
      code = number;
    }
  }
  if (!result) {
    *ok = 0;
    if (reader->owner) m4free(static_cast<handle_dummy_struct*>(reader->owner));
    reader->clear();
    reader->failed = 1;
    // A status answer of the server (a refusal) leaves the stream in step:
    // there was no reply to decode and the connection stays. A dead
    // connection, a time-out, a broken reply (status 5), a lost print
    // server link (9) or a head cut short are damage and close it.
    reader->no_reply = status != msgOK && status != msgConnectionLost && status != 9 ? 1 : 0;
    reader->lost = status == msgConnectionLost ? 1 : 0;
    char line[120];
    std::snprintf(line, sizeof line, "SendM4MessageOld %s (%d) failed, status %d", AcToCstr(type), int(type),
                  int(status));
    LogLine(line);
  }
  if (error_code && code != -1) *error_code = code;
  ChangeSendLevel(-1);
  return result;
}

bool SendM4MessageOld(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader,
                      unsigned char* ok, unsigned char tolerate_no_connection) {
  int code = -1;
  const bool sent =
      DoSendM4MessageOld(type, body, reader, ok, 1, g_serverCompany.load(), &code, tolerate_no_connection, -1);
  *reply = static_cast<handle_dummy_struct*>(reader->owner);
  return sent;
}

bool SendM4MessageOld(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader) {
  unsigned char ok = 1;
  return SendM4MessageOld(type, body, reply, reader, &ok, 0);
}

socket_ref OpenServerConnectionIfNotTried(const char* host, int port, int timeout, int* error) {
  if (error) *error = 0;
  if (!host || !*host || port <= 0) return -1;
  // A connection to the same address that is already open is used again.
  const socket_ref open = FindConnection(host, port, s_server);
  if (open >= 0) return open;
  hstring h;
  h.copyc(host);
  int failure = 0;
  const socket_ref ref = OpenConnection(h, port, false, s_server, timeout, &failure);
  if (error) *error = failure;
  if (ref < 0) {
    char line[200];
    std::snprintf(line, sizeof line, "Could not connect to the server %s:%d (error %d)", host, port, failure);
    LogLine(line);
  }
  return ref;
}

socket_ref AllocSocket(int16_t company, int timeout, int* error) {
  if (error) *error = 0;
  CompanyEntry* entry = CompanyEntryOf(company);
  if (!entry) {
    SetClientServerSocket(-1, 0);
    return -1;
  }
  if (entry->socket >= 0 && !ServerSocketAlive(entry->socket)) entry->socket = -1;
  if (entry->socket < 0 && !entry->tcpip.empty()) {
    const socket_ref ref = OpenServerConnectionIfNotTried(entry->tcpip.c_str(), entry->port, timeout, error);
    if (ref >= 0) {
      ServerLock lock;
      if (m4socket* s = Slot(ref)) {
        const int on = 1;
        if (s->fd >= 0) (void)setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        s->pack_key = CalcNetKeyC(entry->enqKey.c_str());
        s->pack_kind = 1;
      }
      entry->socket = ref;
    }
  }
  SetClientServerSocket(entry->socket, entry->serverCompany);
  return entry->socket;
}

void SetServerCompanyAsked(int16_t company) {
  std::lock_guard<std::mutex> lock(g_addressMutex);
  g_askedCompany = company;
}

bool ReConnectToServer() {
  bool expected = false;
  if (!g_reconnecting.compare_exchange_strong(expected, true)) return false;
  std::string host;
  int port;
  {
    std::lock_guard<std::mutex> lock(g_addressMutex);
    host = g_host;
    port = g_port;
  }
  // A session the server cannot re-attach (no answer to 88, or one that
  // does not read) is given up: the company registers afresh.
  bool ok = false;
  if (!host.empty() && port > 0 && !(gbasep && gbasep->quitState)) {
    OpenReConnectingWindow();
    // Tries until a connection is made, waiting longer after each failure
    // (the delay doubles while below ten seconds); a quit, or reconnection
    // switched off meanwhile, ends the attempts.
    int delayMs = kFirstReconnectDelayMs;
    for (;;) {
      LogLine("re-connect opening connection");
      ok = Connect(host.c_str(), port, 5, true) || Connect(host.c_str(), port, 5, false);
      if (ok) break;
      g_reconnectWait.load()(delayMs);
      if (delayMs < kReconnectDelayDoublesBelowMs) delayMs *= 2;
      if (!HasReconnect() || (gbasep && gbasep->quitState)) break;
    }
    CloseReConnectingWindow();
  }
  if (ok) {
    LogLine("Reconnected to the server");
    // The server is back: the keep-alive polls it again, and a later loss
    // is noticed anew.
    SetServerLost(false);
    m4message::replay_all();
    // The open windows read their records again and take back their
    // locks (the windows live on the main thread).
    if (ReconnectedFn hook = g_reconnectedHook.load(); hook && IsMainThread()) hook();
  }
  g_reconnecting.store(false);
  // The server keeps the language state per session: a new session
  // gets it again.
  if (ok) (void)ReloadClientLangState(false);
  return ok;
}

bool AttachCompanySession(socket_ref ref, int16_t company, bool reattach) {
  int fd = -1;
  {
    ServerLock lock;
    if (const m4socket* s = Slot(ref)) fd = s->fd;
  }
  g_serverFd.store(fd);
  return AttachSession(ref, company, reattach);
}

bool ServerSocketAlive(socket_ref ref) {
  if (ref < 0) return false;
  ServerLock lock;
  const m4socket* s = Slot(ref);
  return s && s->use == s_server && s->fd >= 0 && s->state < 6 && s->dead_line == -1;
}

bool CheckForDeadServer() { return ConnectionGone(g_serverSocket.load()); }
