#include "net/s4start.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/osappcalls.h"
#include "net/s4message.h"
#include "platform/osthread.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4dynlib.h"
#include "base/m4exit.h"
#include "base/m4fds.h"
#include "base/m4stamp.h"
#include "base/m4time.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "net/s4ccpoll.h"
#include "net/s4listen.h"
#include "net/s4nethooks.h"
#include "net/s4opentcp.h"
#include "net/s4poll.h"
#include "net/s4portsettings.h"
#include "net/s4httpin.h"
#include "net/s4recv.h"
#include "net/s4send.h"
#include "net/s4conncache.h"
#include "net/s4reqsock.h"
#include "net/s4serveruuid.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "net/s4workq.h"
#include "engine/d4fatal.h"
#include "net/s4streams.h"

namespace {

bool g_tx_done = false;
m4sem_t g_thread_done;          // posted by each network thread as it ends
int g_threads_started = 0;
// The sender and the listener, joined by the stop: a process that ends
// while one of them is still ending would find its per-thread blocks
// neither in use nor freed.
pthread_t g_network_threads[2];

// Waits at most ms for each started network thread to have ended; one
// that has not is left detached.
void join_network_threads(int ms) {
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += long(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  for (int i = 0; i < g_threads_started; i++)
    if (pthread_timedjoin_np(g_network_threads[i], nullptr, &until) != 0) pthread_detach(g_network_threads[i]);
  g_threads_started = 0;
}

thread_local bool t_network_thread = false;  // the listener or the sender

bool on_network_thread() { return t_network_thread; }

// The TLS layer's server context; tests put their own in its place.
TlsServerContextFn g_tls_server_context = CreateSSLServerCTX;

// Whether the TLS server context is usable; when not, the listener named
// by what and port stays closed (logged).
bool tls_server_ready(const char* what, int port) {
  if (g_tls_server_context && g_tls_server_context()) return true;
  hstring line;
  line.catc(what).catlong(port).catc(" stays closed: no TLS server key");
  LogText(line, kVerbSilent, nullptr);
  return false;
}

void log_line(const hstring& line, kVerbosity level) { LogText(line, level, nullptr); }

void raise_open_file_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  hstring line;
  line.catc("Resource limit for open files is ").catint64(int64_t(limit.rlim_cur)).catc(" and ");
  line.catint64(int64_t(limit.rlim_max)).catc(" max");
  log_line(line, kVerbDebug);
  rlim_t wanted = rlim_t(g_net.settings.slots) + 226;
  if (wanted < 1250) wanted = 1250;
  if (limit.rlim_cur >= wanted) {
    g_net.highest_fd = int(limit.rlim_cur > 1 << 30 ? 1 << 30 : limit.rlim_cur) - 1;
    return;
  }
  // Only the soft limit is raised, never past the hard one (which is
  // never lowered).
  rlim_t value = wanted;
  if (limit.rlim_max != RLIM_INFINITY && value > limit.rlim_max) value = limit.rlim_max;
  limit.rlim_cur = value;
  line.copyc("");
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    char text[256];
    GetOSErrorCString(text);
    line.catc("Failed to change resource limit for open files: ").catc(text);
  } else {
    line.catc("Resource limit for open files changed to ").catint64(int64_t(value));
    if (value != wanted) line.catc(" wanted ").catint64(int64_t(wanted));
    g_net.highest_fd = int(value) - 1;
  }
  log_line(line, kVerbDebug);
}

void read_settings() {
  if (!gbasep) return;
  const m4cmdline& cmd = gbasep->cmd;
  s4settings& s = g_net.settings;
  if (cmd.socketSlots > 0) s.slots = cmd.socketSlots < 50 ? 50 : cmd.socketSlots;
  if (cmd.firstMessageTimeout > 0) s.first_message_ms = cmd.firstMessageTimeout * 1000;
  if (cmd.maxMessageBytes > 0) s.max_message = cmd.maxMessageBytes;
  if (cmd.webBodyLimit > 0) s.web_body_limit = cmd.webBodyLimit;
  if (cmd.webBodyMemory > 0) s.web_body_memory = cmd.webBodyMemory;
}

// The longest the listener rests in a row for a taker (microseconds).
constexpr int kListenerMaxRestUs = 20000;
// The longest the listener waits for the set's next event once a round of
// it found nothing (milliseconds): the round also looks at the main
// listening socket, once a second.
constexpr int kListenerIdleWaitMs = 1000;

int listen_for_event(void*) {
  InitThisThread(false);
  t_network_thread = true;
  int64_t cleanup = kNoStamp;
  int rested_us = 0;
  while (!g_net.stop) {
    if (gbasep && gbasep->importRunning) {
      M4USleep(1000000, false);
      continue;
    }
    // A taker that sleeps on the socket set (or just woke from it) reads
    // what arrives: the listener rests meanwhile. A taker counts as asleep
    // from its announcement on, also while its thread runs other code
    // before it waits (or a window's own loop runs inside that pass): so
    // after a while of resting the listener looks at the set without
    // waiting, and what nobody took is read all the same.
    if (int rest = ListenerRestUs(); rest > 0 && rested_us < kListenerMaxRestUs) {
      M4USleep(rest, false);
      rested_us += rest;
      continue;
    }
    const int wait_ms = rested_us >= kListenerMaxRestUs ? 0 : ListenerRoundWaitMs();
    // With a taker, the short round's wait is for readiness only: what
    // arrives during it mostly arrives for the taker, which is back at the
    // set by then (the reply it just sent brought the request). Read here,
    // the request would be handed over and the taker woken once more for
    // it; the listener rests instead and reads only what the taker left.
    if (wait_ms > 0 && wait_ms < kListenerIdleWaitMs && ListenerWaitForSet(wait_ms) && ListenerRestUs() > 0) continue;
    const int events = PollSockets(wait_ms > 0 && wait_ms < kListenerIdleWaitMs ? 0 : wait_ms);
    rested_us = 0;
    // Messages this thread made are freed by their consumers: take the
    // blocks back.
    mm_thread_cleanup(cleanup);
    // Once a taker exists the listener's rounds are short (a look, or a
    // wait of a few milliseconds that notices the taker's return). A round
    // that found the set empty leaves nothing to look at again until
    // something arrives: the listener sleeps until then, and on the
    // arrival decides afresh whether a taker reads it (resting) or it
    // reads it itself. An idle program thus keeps the listener asleep
    // instead of waking it for every rest and every short round.
    // A wait that ended without an arrival counts as a whole rest: the
    // next step is a look, not another series of rests.
    if (events == 0 && ListenerRoundWaitMs() < kListenerIdleWaitMs && !ListenerWaitForSet(kListenerIdleWaitMs))
      rested_us = kListenerMaxRestUs;
  }
  // The stop that waits for this post may end the process at once: the
  // thread's libcrypto state (TLS is set up on these threads) goes first.
  M4ReleaseThreadCrypto();
  m4sem_post(&g_thread_done);
  return 0;
}

// The sockets a sender round left with output the kernel did not take,
// filled by SenderPollAll for the sender's wait.
thread_local std::vector<pollfd> g_sender_fds;

int sender_thread(void*) {
  InitThisThread(false);
  t_network_thread = true;
  int64_t cleanup = kNoStamp;
  while (!g_net.stop) {
    mm_thread_cleanup(cleanup);
    while (gbasep && gbasep->importRunning && !g_net.stop) M4USleep(10000, false);
    int wait_ms = SenderPollAll();
    if (g_net.stop) break;
    // The wake pipe (data queued, a slot to look at) and the sockets whose
    // output the kernel did not take: the next round starts as soon as one
    // of them can go on, not at a timer's round.
    std::vector<pollfd>& fds = g_sender_fds;
    fds.insert(fds.begin(), pollfd{g_net.wake_pipe[0], POLLIN, 0});
    if (poll(fds.data(), nfds_t(fds.size()), wait_ms) > 0 && (fds[0].revents & POLLIN)) {
      // One read takes every byte the pipe holds up to the buffer's size:
      // only a full buffer can have left more behind. (A byte written
      // after the read wakes the next wait.)
      char bytes[64];
      while (read(g_net.wake_pipe[0], bytes, sizeof bytes) == ssize_t(sizeof bytes)) {
      }
    }
  }
  M4ReleaseThreadCrypto();
  m4sem_post(&g_thread_done);
  return 0;
}

bool is_http(int kind) { return kind == s_http || kind == s_https; }

bool http_head_complete(const m4socket& s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.receive_buffer);
  for (int i = 0; i + 4 <= s.received; i++)
    if (bytes[i] == '\r' && std::memcmp(bytes + i, "\r\n\r\n", 4) == 0) return true;
  return false;
}

// The time at which the slot times out for silence or slowness; -1 never.
// A peer's message begun and never finished, ended by its time-out: the
// connection closes with the line a malformed message gets.
void log_unfinished(socket_ref ref, const m4socket& s, int64_t bytes, int64_t ms) {
  hstring line;
  line.catc("Unfinished message timed out from ");
  CatSocketRemoteIP(ref, line, true);
  line.catc(", kind ").catlong(s.use).catc(" (").catc(SocketTypeName(s.use)).catc("), ");
  line.catint64(bytes).catc(" bytes in ").catint64(ms).catc(" ms");
  LogText(line, kVerbSilent, nullptr);
}

int64_t time_out_at(const m4socket& s) {
  const s4settings& set = g_net.settings;
  // A request being served is not idleness: its reply must still go out.
  if (s.thread_count > 0 || s.queued_messages > 0) return -1;
  int64_t at = -1;
  auto earliest = [&at](int64_t t) {
    if (at == -1 || t < at) at = t;
  };
  switch (s.use) {
    case s_nt7000: case s_https: case s_rahaxi: case s_tesaht28: case s_posnet:
      earliest(s.last_active + 600001);
      break;
    case s_http:
      earliest(s.last_active + 60001);
      break;
    case s_opentcp: case s_kshmini: case s_backup_accepted: case s_web_poll:
      earliest(s.last_active + set.idle_line_ms);
      break;
    default:
      break;
  }
  // A web request's body has its own time (below), which a large upload on
  // a new connection needs as much as one on a kept connection.
  const int64_t body = is_http(s.use) ? HttpBodyDeadline(s, set.first_message_ms) : -1;
  if (s.accepted && !s.first_done && body == -1) earliest(s.opened_ms + set.first_message_ms);
  if (is_http(s.use)) {
    const int64_t intake = HttpIntakeDeadline(s);
    if (intake != -1) earliest(intake);
    if (body != -1) earliest(body);
  }
  // A client connection lives until its login's deadline whatever it
  // sent, unless a session on it has logged in; so does an unfinished
  // message of it.
  if (s.accepted && s.use == s_client && !s.session_ok) {
    earliest(s.opened_ms + set.login_ms);
    if (s.received > 0 && s.head_start_ms != -1) earliest(s.head_start_ms + set.first_message_ms);
  }
  if (is_http(s.use) && s.received > 0 && s.head_start_ms != -1 && s.thread_count == 0 && HttpIntakeInHead(s) &&
      !http_head_complete(s))
    earliest(s.head_start_ms + set.first_message_ms);
  return at;
}

}  // namespace

void InitTX() {
  if (g_tx_done) return;
  int fds[2];
  int err = fixed_pipe(fds, true);
  if (err != 0) {
    std::printf("pipe (b) failed with %s\n", std::strerror(err));
  } else {
    g_net.wake_pipe[0] = fds[0];
    g_net.wake_pipe[1] = fds[1];
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  }
  g_tx_done = true;
  OSAppInitPollTimer();
}

bool TcpRunning() { return g_net.tcpStarted; }

void InitTCP(bool serve) {
  if (g_net.tcpStarted) {
    if (serve) StartTcpIpServer();
    return;
  }
  LogCText("Setting up TCP/IP", kVerbDebug, nullptr);
  if (!OSInitTCP()) return;
  DisableSigpipe(STDIN_FILENO);
  read_settings();
  raise_open_file_limit();
  AllocSocketTable();
  g_net.stop = false;
  InitEPOLL();
  if (!g_tx_done) InitTX();
  g_net.tcpStarted = true;
  m4sem_init(&g_thread_done, 0);
  g_threads_started = 0;
  if (m4thread_create(&g_network_threads[g_threads_started], sender_thread, nullptr, "sender") == 0)
    g_threads_started++;
  if (m4thread_create(&g_network_threads[g_threads_started], listen_for_event, nullptr, "listener") == 0)
    g_threads_started++;
  if (g_threads_started != 2) {
    for (int i = 0; i < g_threads_started; i++) pthread_detach(g_network_threads[i]);
    g_threads_started = 0;
    LogCText("Failed in event listening 1", kVerbSilent, nullptr);
    gNetHooks.quitApplication(0);
    g_net.tcpStarted = false;
    return;
  }
  if (serve) StartTcpIpServer();
  if (gbasep && gbasep->cmd.withController) StartControllerIfc();
  // The cloud node's poll channel: asked on the command line, or by the
  // settings of a database that runs locally (a client does not take its
  // server's flag for its own).
  const bool localSettings = CurDBisOpen() && CompanyProgMode(GetThreadCompno(), 0) == 0;
  if (gbasep && (gbasep->cmd.pollForCCRequests || (localSettings && CcPollSettingsFromBlock().pollingFlag)))
    (void)StartCcPollThread();
  // Ports below 1024 are open now: an elevated identity is given up.
  if (geteuid() != getuid() && setuid(getuid()) != 0) LogCText("Could not give up the elevated user", kVerbSilent, nullptr);
  if (gbasep) {
    gNetHooks.startWebServing(gbasep->cmd.webSessionCap > 0 ? gbasep->cmd.webSessionCap : 100000);
    gNetHooks.startWebSessionCollection();
  }
}

bool StartListener(int port, int kind) { return StartListener(port, kind, true); }

bool StartListener(int port, int kind, bool main_port_ends_run) {
  socket_ref ref = FindUnusedStream(false);
  if (ref < 0) {
    M4Trace("StartListener() No free sockets", nullptr, M4NoType);
    return false;
  }
  {
    ServerLock lock;
    m4socket* s = Slot(ref);
    s->port = port;
    s->listen_use = kind;
    SetSocketUse(ref, s_listener);
  }
  bool ok = StartListenerOnSock(ref, true);
  {
    ServerLock lock;
    if (ok) {
      if (kind == s_client) g_net.main_listener_fd = g_net.socketTable[ref].fd;
    } else {
      ClearSocket(ref);
    }
  }
  if (!ok && kind == s_client && main_port_ends_run && gbasep && gbasep->cmd.server && !gbasep->cmd.importFileName[0])
    gNetHooks.quitApplication(0);
  return ok;
}

void SetTlsServerContextFn(TlsServerContextFn fn) { g_tls_server_context = fn ? fn : CreateSSLServerCTX; }

void StartTcpIpServer() {
  if (!gbasep || gbasep->toolRun || gbasep->cmd.clone) return;
  if (!g_net.tcpStarted) InitTCP(false);
  if (!g_net.tcpStarted || g_net.server_started) return;
  NoteServerUUIDInHistory();
  const m4cmdline& cmd = gbasep->cmd;
  const ServerPortSettings settings = GetServerPortSettings();
  int16_t partner = 0;
  const bool cloud_node = gNetHooks.isCloudNode(&partner);
  const int port = cmd.serverPort > 0 ? cmd.serverPort : settings.mainPort;
  if (port > 0 || cloud_node) (void)StartClientPortTls(port > 0 ? port : gNetHooks.cloudNodePort(partner));
  if (port > 0) {
    if (StartListener(port, s_client, !cloud_node)) AnnounceThisServer(port);
    if (settings.handsetLink && settings.handsetPort > 0) StartListener(settings.handsetPort, s_kshmini);
  } else if (cmd.server) {
    // A server nobody can reach is no server: the run ends, as when the
    // port is taken.
    M4Trace("No server port specified", nullptr, M4NoType);
    M4SetExitStatus(1);
    gNetHooks.quitApplication(0);
  }
  if (settings.webServer || cmd.httpPort > 0) {
    int web = cmd.httpPort > 0 ? cmd.httpPort : settings.webPort;
    g_net.http_port = web > 0 && StartListener(web, s_http) ? web : -1;
  }
  if (settings.https || cmd.httpsPort > 0) {
    int https = cmd.httpsPort > 0 ? cmd.httpsPort : settings.httpsPort;
    if (https > 0 && tls_server_ready("HTTPS listener on port ", https)) StartListener(https, s_https);
  }
  // Reverse channels of a cloud node: each item of the ports text that is
  // a number above 0.
  if (cmd.listenForRequestPolls || cmd.requestPollSources.length() > 0) {
    std::string text(cmd.requestPollSources.data(), size_t(cmd.requestPollSources.length()));
    bool ready = false, asked = false;
    for (size_t at = 0; at <= text.size();) {
      size_t comma = text.find(',', at);
      if (comma == std::string::npos) comma = text.size();
      long item = std::strtol(text.substr(at, comma - at).c_str(), nullptr, 10);
      at = comma + 1;
      if (item <= 0 || item > 65535) continue;
      if (!asked) {
        ready = tls_server_ready("Request-poll listener on port ", int(item));
        asked = true;
      }
      if (ready) StartListener(int(item), s_web_poll);
    }
  }
  StartOpenTcpListener(settings.lineCommands ? settings.lineCommandPort : 0);
  if (cmd.backupServerPort > 0) StartListener(cmd.backupServerPort, s_backup_accepted);
  if (gNetHooks.isRemoteBackupsServer()) {
    int64_t backups = 0;
    if (M4BlockGetInt(kInstallationBlocks, "RemoteBackupsServerBlock", "ServerPort", &backups) && backups > 0 &&
        backups <= 65535)
      StartListener(int(backups), s_backup_accepted);
  }
  if (cloud_node) {
    int node_port = gNetHooks.cloudNodePort(partner);
    if (node_port > 0) StartListener(node_port, s_client, false);
  }
  g_net.server_started = true;
}

void HandleFdExcept(OS_SOCKET fd) {
  socket_ref ref = FdToSock(fd);
  const char* done = "";
  if (ref < 0) {
    // No slot owns the number: the event is stale (its slot was freed
    // after the wait returned it) and the number may already be a new
    // connection's that is not in a slot yet (OpenConnection's handshake).
    // It is not this thread's to close.
    OSRemoveFdFromListener(fd);
    done = ", no slot owns it: left open";
  } else {
    m4socket* s = Slot(ref);
    switch (s->use) {
      case s_server:
        CloseSocketNoMutexFn(ref, true, "HandleFdExcept");
        LogCText("HandleFdExcept", kVerbSilent, nullptr);
        done = ", closed sockidx";
        break;
      case s_client:
        QueueLogOffMsg(ref, "exception on fd");
        OSRemoveSocketListener(ref, true);
        CloseSocketNoMutexFn(ref, true, "HandleFdExcept");
        done = ", closed sockidx, removed listener";
        break;
      case s_listener: {
        OSRemoveSocketListener(ref, true);
        ForgetSocketFd(s->fd);
        bool main = s->fd == g_net.main_listener_fd;
        OsCloseSocket(&s->fd);
        s->fd = -1;
        if (StartListenerOnSock(ref, false) && main) g_net.main_listener_fd = s->fd;
        done = ", closed os fd, removed listener";
        break;
      }
      case s_http: case s_https: case s_http_client: case s_backup: case s_binary: case s_web_poll:
      case s_web_poll_client:
        CloseSocketNoMutexFn(ref, true, "HandleFdExcept");
        done = ", closed sockidx";
        break;
      case s_nt7000: case s_rahaxi: case s_tesaht28: case s_eftpos: case s_host2t: case s_posnet:
        EnqueueMessage(nullptr, msg_died, ref, 0);
        break;
      case s_asterisk:
        EnqueueMessage(nullptr, msg_died, ref, 0);
        OSRemoveSocketListener(ref, true);
        CloseSocketNoMutexFn(ref, true, "HandleFdExcept");
        done = ", closed sockidx, removed listener";
        break;
      default:
        break;
    }
  }
  hstring line;
  line.catc("got exception").catc(done);
  line.catchr(0);
  DebugLogSocket(ref, fd, line.data());
}

int SenderPollAll() {
  if (!g_net.tcpStarted) return 20000;
  ServerLock lock;
  g_net.wake_flag = false;
  // A slot changed while the round lets the mutex go may be past this
  // round's look: its time-out wakes the next round at once.
  g_net.sender_round_at = INT64_MAX;
  g_sender_fds.clear();
  bool pending = false;
  int64_t now = NetNowMs();
  int64_t next = now + 20000;
  bool quitting = gbasep && (gbasep->quitState != 0 || gbasep->restartRequest != 0);
  for (socket_ref i = 0; i < g_net.count; i++) {
    m4socket* s = &g_net.socketTable[i];
    if (s->use == s_unused || s->use == s_reserved || s->use == s_listener) continue;
    if ((s->use == s_http || s->use == s_https) && s->received > 0) {
      // Held requests go on, unless another thread reads the slot just now
      // (it hands them on itself, in order with what it reads; a look on
      // the next short round otherwise).
      if (s->reader == kReaderNone) {
        const uint32_t life = s->life;
        s->reader = kReaderListener;
        QueueMessagesFromSock(i, now);
        s = &g_net.socketTable[i];
        if (s->life == life && s->reader == kReaderListener) s->reader = kReaderNone;
      } else if (s->reader != kReaderHttpParked) {
        // (A parked web connection holds only part of a head: its thread
        // reads the rest when it comes.)
        pending = true;
      }
    }
    if (s->read_paused && s->dead_line == -1 && !SocketOutputBehind(*s) && s->reader == kReaderNone) {
      // Its replies were taken: the messages it holds go on and it is read
      // again.
      s->read_paused = 0;
      const uint32_t life = s->life;
      s->reader = kReaderListener;
      QueueMessagesFromSock(i, now);
      s = &g_net.socketTable[i];
      if (s->life == life && s->reader == kReaderListener) s->reader = kReaderNone;
      // (A web connection whose held request went to a thread is read
      // again when that request is done.)
      const bool relisten =
          AcceptedPeerLink(*s) || AcceptedLineLink(*s) || (AcceptedWebLink(*s) && s->thread_count == 0);
      if (relisten && s->dead_line == -1 && !s->read_paused) OSAddSocketListener(i, true);
    }
    if (s->read_paused) pending = pending || !SocketOutputBehind(*s);
    if (s->request_socket && s->dead_line == -1 && s->state < 5) {
      bool busy = false;
      OSPollAsyncRequestSocket(i, &busy);
      if (busy) pending = true;
    }
    bool usable = s->request_socket ? s->state == 5 : s->use != s_line_queue;
    // Held output is sent by its holder when it lets go (HoldSocketOutput):
    // a writable socket with held output would only turn this loop. Report
    // frames that pass their request's hold go as the socket takes them.
    if (usable && SendQueueMayGo(*s) && (!s->request_socket || s->state == 5)) {
      while (SendQuData(i)) {
      }
      FuncUnlockServerMutex();
      FuncLockServerMutex();
      s = &g_net.socketTable[i];
      if (SendQueueMayGo(*s)) {
        // The kernel took no more: the sender waits until the socket is
        // writable again. A TLS write that waits for the peer's bytes (which
        // another thread reads), and an outgoing TLS connection (read by the
        // thread that owns it, e.g. the cloud node's channel), are looked at
        // again on a short round as well.
        const bool closing = s->dead_line != -1 && s->dead_line <= NetNowMs();
        if (s->fd >= 0 && !closing) g_sender_fds.push_back(pollfd{s->fd, POLLOUT, 0});
        if (s->fd < 0 || (s->use_tls && (s->request_socket || !s->tls_ready || s->tls_write_wants_read))) pending = true;
      }
      // A paused connection whose output this send caught up is read again
      // on the next round (it was looked at before the send), not when
      // something else wakes the sender.
      if (s->read_paused && s->dead_line == -1 && !SocketOutputBehind(*s)) pending = true;
    }
    if (s->use == s_unused) continue;
    now = NetNowMs();
    if (s->parked_ms != 0) {
      const int64_t at = ReturnParkedReplySocket(i, now);
      if (at != -1 && at < next) next = at;
    }
    if (s->dead_line == -1) {
      int64_t at = time_out_at(*s);
      if (at != -1 && now >= at) {
        s->dead_line = now - 1;
        DebugLogSocket(i, s->fd, "set timed out");
        int64_t bodyBytes = 0;
        int64_t bodySince = 0;
        if (is_http(s->use) && HttpIntakeDeadline(*s) == -1 &&
            HttpBodyDeadline(*s, g_net.settings.first_message_ms, &bodyBytes, &bodySince) != -1) {
          // A request's body that did not come in its time.
          log_unfinished(i, *s, bodyBytes, now - bodySince);
        } else if (s->accepted && s->received > 0 && s->head_start_ms != -1) {
          log_unfinished(i, *s, s->received, now - s->head_start_ms);
        } else if (s->accepted && s->use_tls && !s->tls_ready) {
          // The handshake's bytes are the TLS layer's, never counted as
          // received: the line says its time ran out.
          LogAcceptedHandshakeEnd(i, "not finished in time");
        }
        if (s->thread_count != 0) continue;
      } else if (at != -1 && at < next) {
        next = at;
      }
    }
    if (s->dead_line == -1) continue;
    bool kind_waits = is_http(s->use) || s->use == s_http_client;
    bool due = (!s->send_list && s->received == 0 && !kind_waits) || now >= s->dead_line ||
               (s->close_when_sent && !s->send_list);
    if (!due) {
      if (s->dead_line < next) next = s->dead_line;
      continue;
    }
    if (s->queued_messages > 0) {
      DebugLogSocket(i, s->fd, "usecount>0");
      continue;
    }
    // A request at an HTTP thread still writes to this slot.
    if (s->thread_count > 0) continue;
    DebugLogSocket(i, s->fd, "is timed out");
    DoCloseSocket(i);
  }
  (void)quitting;
  int64_t cache_due = SweepConnectionCache(NetNowMs());
  if (cache_due != -1 && cache_due < next) next = cache_due;
  if (int64_t due = BonjourSenderRound(NetNowMs()); due != -1 && due < next) next = due;
  // A wake during the round left its byte in the pipe, so the next wait
  // ends at once; later wakes write the pipe again.
  g_net.wake_flag = false;
  int64_t wait = pending ? 20 : next - NetNowMs();
  wait = wait < 1 ? 1 : wait > 20000 ? 20000 : wait;
  g_net.sender_round_at = NetNowMs() + wait;
  return int(wait);
}

void StopTcpIpServer() {
  UnRegBonjourService();
  ServerLock lock;
  if (!g_net.server_started) return;
  for (socket_ref i = 0; i < g_net.count; i++) {
    m4socket* s = &g_net.socketTable[i];
    if (s->use != s_listener) continue;
    if (gbasep && gbasep->cmd.server) {
      hstring line;
      line.catc("Shutting down listener ").catlong(i);
      LogText(line, kVerbSilent, nullptr);
    }
    OSRemoveSocketListener(i, true);
    ForgetSocketFd(s->fd);
    if (s->fd == g_net.main_listener_fd) g_net.main_listener_fd = -1;
    OsCloseSocket(&s->fd);
    s->fd = -1;
    SetSocketUse(i, s_unused);
    DebugLogSocket(i, -1, "StopTcpIpServer() socketuse s_unused set on socket");
    m4free(s->owned_handle);
    s->owned_handle = nullptr;
  }
  g_net.server_started = false;
}

void ShutDownTCP() {
  if (!g_net.tcpStarted) return;
  // An exit from a network thread, or from under the server mutex, cannot
  // wait for the threads or take the mutex: the process ends with its
  // descriptors anyway.
  if (ServerMutexHeld() || on_network_thread()) return;
  UnRegBonjourService();
  g_net.stop = true;
  WakeListener();
  {
    ServerLock lock;
    g_net.wake_flag = false;
    WakeSender();
  }
  for (int i = 0; i < g_threads_started; i++) (void)m4sem_wait_ticks(&g_thread_done, 2000);
  join_network_threads(2000);
  StopHttpThreads();
  StopQslThreads();
  ServerLock lock;
  for (socket_ref i = 0; i < g_net.count; i++) {
    m4socket* s = &g_net.socketTable[i];
    if (s->use == s_unused) continue;
    if (gbasep && gbasep->cmd.server) {
      hstring line;
      line.catc("Shutting down socket ").catlong(i);
      LogText(line, kVerbDebug, nullptr);
    }
    DebugLogSocket(i, -1, "ShutDownTCP() socketuse s_unused set on socket");
    FreeSocket(i);
  }
  g_net.main_listener_fd = -1;
  g_net.server_started = false;
  g_net.tcpStarted = false;
}

void CallWatchdogAndDie() {
  if (!gbasep) return;
  std::string folder = gbasep->cmd.programFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  auto pstr = [](const std::string& path, unsigned char (&out)[256]) {
    size_t n = path.size() > 255 ? 255 : path.size();
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, path.data(), n);
  };
  unsigned char path[256];
  pstr(folder + "smsphone.txt", path);
  int in = F4InvalidFile();
  if (F4OpenLocal(path, &in, F4FILE_READ | F4FILE_REGULAR) != 0) return;
  char bytes[255];
  int count = sizeof bytes;
  (void)F4Read(in, &count, bytes);  // a short read is the whole file
  F4Close(in);
  pstr(folder + "sendsms.do", path);
  int out = F4InvalidFile();
  if (F4Create(path, &out, F4FILE_TRUNCATE, 0, 0) == 0) {
    if (count > 0 && F4Write(out, bytes, count) != 0) LogCText("Could not write sendsms.do", kVerbSilent, nullptr);
    F4Close(out);
  }
  gbasep->quitState = 1;
}
