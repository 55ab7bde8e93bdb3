#include "net/s4received.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "engine/d4journal.h"
#include "files/f4log.h"
#include "net/s4ccpoll.h"
#include "net/s4events.h"
#include "net/s4host2t.h"
#include "net/s4mainqueue.h"
#include "net/s4opentcp.h"
#include "net/s4send.h"
#include "net/s4poll.h"
#include "net/s4qslsock.h"
#include "net/s4socket.h"
#include "base/m4baseenv.h"
#include "wire/c4reportobj.h"
#include "platform/osrunloop.h"

namespace {

ReceivedCounts g_counts{};
std::atomic<bool> g_sourceInstalled{false};  // set by the main thread, read by producers

// Set once at start-up by the layers above; read by the main thread.
ReceivedHandler g_handlers[64] = {};
std::vector<DisconnectHandler>& DisconnectHandlers() {
  static auto* list = new std::vector<DisconnectHandler>();
  return *list;
}
bool (*g_postponedTurn)() = nullptr;

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

std::atomic<SessionSignWalk> g_signWalk{nullptr};

// Compares without an early exit (the id is a credential).
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The session whose node proves itself with the poll id: a node's code is
// its user sign at this controller, and its id the HMAC of that sign
// under the shared API key. -1 when no session in use matches.
socket_ref NodeSessionForPollId(const std::string& id) {
  const std::string apiKey = CcPollSettingsFromBlock().apiKey;
  SessionSignWalk walk = g_signWalk.load();
  if (apiKey.empty() || id.empty() || !walk) return -1;
  socket_ref found = -1;
  walk([&](const std::string& sign, socket_ref session) {
    if (sign.empty()) return true;
    const std::string expected = CcPollLine(apiKey, sign);  // "pollid2 " id "\r\n\r\n"
    if (!SameText(expected.substr(8, expected.size() - 12), id)) return true;
    found = session >= 0 ? session : 0;
    return false;
  });
  return found;
}

// A line of the web-poll channel (kind 39). A poll id is accepted only
// when it proves a node that is logged in here (NodeSessionForPollId);
// any other id closes the channel.
void TreatWebPollLine(socket_ref socket, const char* text, int length) {
  int n = 0;
  while (n < length && text[n] != ' ' && text[n] != '\r' && text[n] != '\n') n++;
  const std::string word(text, size_t(n));
  if (word == "keepalive") {
    Log3("listen-cc got keepalive");
    return;
  }
  char line[120];
  if (word == "pollid" || word == "pollid2") {
    int at = n;
    while (at < length && text[at] == ' ') at++;
    int idLength = 0;
    while (at + idLength < length && text[at + idLength] > ' ') idLength++;
    const std::string id(text + at, size_t(idLength));
    if (idLength <= kPollIdCap && NodeSessionForPollId(id) >= 0) {
      {
        ServerLock lock;
        if (m4socket* s = Slot(socket)) std::snprintf(s->poll_id, sizeof s->poll_id, "%s", id.c_str());
      }
      std::snprintf(line, sizeof line, "listen-cc got %s %.6s... on socket %d", word.c_str(), id.c_str(),
                    int(socket));
      Log3(line);
      if (word == "pollid2") (void)SendData4("connected\r\n", 11, socket);
      return;
    }
    g_counts.refusedLines++;
    std::snprintf(line, sizeof line, "listen-cc refused %s %.6s... on socket %d: not a known node", word.c_str(),
                  id.c_str(), int(socket));
  } else {
    g_counts.refusedLines++;
    std::snprintf(line, sizeof line, "listen-cc got unsupported command: %.20s", word.c_str());
  }
  Log3(line);
  CloseSocketFn(socket, "TreatWebPollMessage");
}

void PollSource(int fd, void*) {
  uint64_t count;
  (void)!read(fd, &count, sizeof count);
  // The wake may be the end of a journal sync with a commit queued behind
  // it: written here even when the queue is left for later, or the wake
  // is used up and the queued groups' replies wait for the next round.
  JournalWriteQueuedCommit();
  if (GetThreadSendLevel() != 0 || (gbasep && gbasep->waitForAnswer)) return;
  TreatTxQueue(0);
}

}  // namespace

void SetSessionSignWalk(SessionSignWalk walk) { g_signWalk.store(walk); }

socket_ref FindSocketFromSign(const char* sign) {
  SessionSignWalk walk = g_signWalk.load();
  if (!walk || !sign || !*sign) return -1;
  socket_ref found = -1;
  const std::string wanted(sign);
  walk([&](const std::string& s, socket_ref socket) {
    if (s != wanted) return true;
    found = socket;
    return false;
  });
  return found;
}

void NoteRefusedLine() { g_counts.refusedLines++; }

SlotView ViewSlot(socket_ref socket) {
  SlotView v;
  ServerLock lock;
  if (const m4socket* s = Slot(socket)) {
    v.kind = s->use;
    v.packType = s->pack_kind;
    v.key = s->pack_key;
    v.loggedIn = s->logged_in != 0;
  }
  return v;
}

void DropFrameAndClose(socket_ref socket, const char* why) {
  g_counts.droppedFrames++;
  char line[200];
  std::snprintf(line, sizeof line, "Dropped a message on socket %d: %s; connection closed", int(socket), why);
  Log3(line);
  CloseSocketFn(socket, why);
}

void SetReceivedHandler(int socketKind, ReceivedHandler handler) {
  if (socketKind >= 0 && socketKind < int(std::size(g_handlers))) g_handlers[socketKind] = handler;
}

void AddDisconnectHandler(DisconnectHandler handler) { DisconnectHandlers().push_back(handler); }

void SetPostponedTurn(bool (*turn)()) { g_postponedTurn = turn; }

bool TurnPostponed() { return g_postponedTurn && g_postponedTurn(); }

void TreatReceivedMessage(void* data, socket_ref socket, TimingData* timing) {
  const int length = data ? m4blocksize(data) : 0;
  const SlotView view = ViewSlot(socket);
  ReceivedHandler handler = view.kind >= 0 && view.kind < int(std::size(g_handlers)) ? g_handlers[view.kind] : nullptr;
  if (handler) {
    // Client/server frames (s_server, s_client, s_printsvr), the web's
    // requests (s_http, s_https, s_web_poll_client), handset lines and the
    // exchange and device links.
    handler(socket, data, length, timing);
  } else {
    switch (view.kind) {
      case s_web_poll:
        TreatWebPollLine(socket, static_cast<const char*>(data), length);
        break;
      case s_opentcp: TreatOpenTcpMessage(socket, data, length); break;
      case s_qsl:
        QslSocketMessage(socket, data, length);
        break;
      case s_host2t:
        TreatHost2TMessage(socket, data, length);
        break;
      default: {
        char line[80];
        std::snprintf(line, sizeof line, "A message on socket %d of kind %d is not treated: dropped", int(socket),
                      view.kind);
        LogCText(line, kVerbDebug, nullptr);
        break;
      }
    }
  }
  if (data) m4free(data);
}

void TreatDisconnect(socket_ref socket) {
  for (DisconnectHandler handler : DisconnectHandlers()) handler(socket);
  DropReportStreamsOfSocket(socket);
  DisconnectTreated(socket);
}

void InstallMainEventSource() {
  // Only from inside the program's run loop: a process that never runs
  // one (tests, benchmarks) waits on the descriptor itself.
  if (g_sourceInstalled || !IsMainThread() || OSRunLoopDepth() == 0) return;
  const int fd = MainEventFd();
  if (fd < 0) return;
  OSRunLoopAddSource(fd, PollSource, nullptr, kOSModeDefault);
  g_sourceInstalled.store(true);
  // It reads its requests from the sockets itself when it waits.
  InstallSocketTaker();
  // The main thread now treats its event list: a worker's log line that
  // cannot be written at once is handed to it.
  SetLogLineHandOver(QueueLogThis);
}

bool MainEventSourceInstalled() { return g_sourceInstalled.load(); }

ReceivedCounts GetReceivedCounts() { return g_counts; }
