#include "wire/c4received.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4time.h"
#include "client/m4servermsg.h"
#include "files/f4log.h"
#include "net/s4host2t.h"
#include "net/s4opentcp.h"
#include "net/s4send.h"
#include "net/s4qslsock.h"
#include "net/s4socket.h"
#include "records/m4blockcache.h"
#include "server/s4atreception.h"
#include "server/s4reception.h"
#include "web/h4treat.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4outstanding.h"
#include "wire/c4reportobj.h"
#include "wire/c4reqheader.h"
#include "amac/osrunloop.h"

namespace {

struct Postponed {
  socket_ref socket;
  std::string message;
  TimingData timing;
};

std::deque<Postponed>& PostponedList() {
  static auto* list = new std::deque<Postponed>();
  return *list;
}

ReceivedCounts g_counts{};
bool g_sourceInstalled = false;

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// Keeps the request for a later turn unless its connection or the list is
// full; a refused request is dropped and logged.
void Postpone(socket_ref socket, int16_t type, const void* message, int size, const TimingData& timing) {
  int ofSocket = 0;
  for (const Postponed& p : PostponedList())
    if (p.socket == socket) ofSocket++;
  const int inAll = int(PostponedList().size());
  if (ofSocket >= kMaxPostponedPerSocket || inAll >= kMaxPostponedInAll) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "Request %d on socket %d refused: %d requests of the connection and %d in all are waiting already",
                  int(type), int(socket), ofSocket, inAll);
    Log3(line);
    return;
  }
  PostponedList().push_back(Postponed{socket, std::string(static_cast<const char*>(message), size_t(size)), timing});
}

struct SlotView {
  int kind = 0;
  int packType = 0;
  uint32_t key = 0;
  bool loggedIn = false;
};

SlotView View(socket_ref socket) {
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

void DropAndClose(socket_ref socket, const char* why) {
  g_counts.droppedFrames++;
  char line[200];
  std::snprintf(line, sizeof line, "Dropped a message on socket %d: %s; connection closed", int(socket), why);
  Log3(line);
  CloseSocketFn(socket, why);
}

int16_t Be16(const unsigned char* p) { return int16_t((p[0] << 8) | p[1]); }

// A handset line (kind 24): K and L answer; A, P, T and V act on the
// link's login, which no link has yet: refused.
void TreatHandsetLine(socket_ref socket, const char* text, int length, bool loggedIn) {
  if (length <= 0) return;
  const char command = text[0];
  switch (command) {
    case 'K':
      (void)SendData4("K\n", 2, socket);
      return;
    case 'L': {
      (void)SendData4("L FAILED\n", 9, socket);
      char user[11] = {0};
      int at = 1;
      while (at < length && text[at] == ' ') at++;
      int n = 0;
      while (at + n < length && n < 10 && text[at + n] != ' ' && text[at + n] != '\r' && text[at + n] != '\n') n++;
      std::memcpy(user, text + at, size_t(n));
      char line[64];
      std::snprintf(line, sizeof line, "%s Ravensel Handset login failed", user);
      Log3(line);
      return;
    }
    case 'A': case 'P': case 'T': case 'V':
      if (loggedIn) return;  // the handset link's own login is not built yet
      g_counts.refusedLines++;
      {
        char line[100];
        std::snprintf(line, sizeof line, "Handset command %c on socket %d refused: the link is not logged in",
                      command, int(socket));
        Log3(line);
      }
      CloseSocketFn(socket, "handset not logged in");
      return;
    default:
      return;
  }
}

// A line of the web-poll channel (kind 39). Poll ids are accepted only
// when they prove a known node under the API key; no node list exists
// yet, so every id is refused.
void TreatWebPollLine(socket_ref socket, const char* text, int length) {
  int n = 0;
  while (n < length && text[n] != ' ' && text[n] != '\r' && text[n] != '\n') n++;
  const std::string word(text, size_t(n));
  if (word == "keepalive") {
    Log3("listen-cc got keepalive");
    return;
  }
  g_counts.refusedLines++;
  char line[120];
  if (word == "pollid" || word == "pollid2") {
    int at = n;
    while (at < length && text[at] == ' ') at++;
    int idLength = 0;
    while (at + idLength < length && idLength < 6 && text[at + idLength] > ' ') idLength++;
    std::snprintf(line, sizeof line, "listen-cc refused %s %.*s... on socket %d: not a known node", word.c_str(),
                  idLength, text + at, int(socket));
  } else {
    std::snprintf(line, sizeof line, "listen-cc got unsupported command: %.20s", word.c_str());
  }
  Log3(line);
  CloseSocketFn(socket, "TreatWebPollMessage");
}

void PollSource(int fd, void*) {
  uint64_t count;
  (void)!read(fd, &count, sizeof count);
  if (GetThreadSendLevel() != 0 || (gbasep && gbasep->waitForAnswer)) return;
  TreatTxQueue(0);
}

}  // namespace

void TreatInClientMessage(socket_ref socket, const void* data, int length) {
  const SlotView view = View(socket);
  if (length < kPackClearBytes) {
    DropAndClose(socket, "a server frame under 20 bytes");
    FailRequestsOnSocket(socket, "a broken frame");
    return;
  }
  handle_dummy_struct* frame = UnpackReceivedFrame(data, length, view.packType, view.key, false);
  if (!frame) {
    DropAndClose(socket, "a server frame that does not unpack");
    FailRequestsOnSocket(socket, "a frame that does not unpack");
    return;
  }
  const int size = m4blocksize(frame);
  ServerFrameHead head;
  if (!ReadServerFrameHead(frame, size, &head)) {
    m4free(frame);
    DropAndClose(socket, "a server frame with a broken head");
    FailRequestsOnSocket(socket, "a broken frame");
    return;
  }
  mem_reader in;
  in.set(frame, size, head.bodyOffset);
  if (head.timing.counter[3] >= 0 && (head.type == smReply || head.type == smNewReply)) SetPendingTiming(head.timing);
  switch (head.type) {
    case smNewReply:
    case smAsyncReply: {
      const int32_t id = in.get_long();
      if (!in.complete()) {
        m4free(frame);
        DropAndClose(socket, "a reply without its id");
        FailRequestsOnSocket(socket, "a broken frame");
        return;
      }
      // A reply whose request is gone (timed out) is dropped.
      (void)StoreReply(id, in);
      break;
    }
    case smReply:
      // The old synchronous path is not used by this client: nothing waits.
      Log3("A reply of the old form came with no request waiting: dropped");
      break;
    case smRepObj:
    case smRepObjLast:
      GotRepObj(socket, head.first, head.second, reinterpret_cast<const unsigned char*>(frame) + in.pos,
                size - in.pos, head.type);
      break;
    default:
      if (IsServerPushType(head.type)) {
        // Pushes the main thread cannot treat inside its own request are
        // kept and offered again from the idle tick.
        bool resultFlag = true;
        (void)TreatServerPush(socket, head.type, in, frame, size, &resultFlag);
        break;
      }
      if (std::strcmp(SmToCstr(head.type), "smReply") == 0) {
        m4free(frame);
        char why[80];
        std::snprintf(why, sizeof why, "an unknown server message type %d", int(head.type));
        DropAndClose(socket, why);
        FailRequestsOnSocket(socket, "an unknown server message");
        return;
      }
      {
        char line[120];
        std::snprintf(line, sizeof line, "Server message %s is not treated by this program: dropped",
                      SmToCstr(head.type));
        LogCText(line, kVerbDebug, nullptr);
      }
      break;
  }
  m4free(frame);
}

void TreatInMessage(socket_ref socket, const void* data, int length, TimingData* timing) {
  const SlotView view = View(socket);
  if (length < kPackClearBytes) {
    DropAndClose(socket, "a request under 20 bytes");
    return;
  }
  const int16_t type = Be16(static_cast<const unsigned char*>(data) + 14);
  for (;;) {
    handle_dummy_struct* message =
        UnpackReceivedFrame(data, length, view.packType, view.key, MessageIsUnencrypted(type));
    if (!message) {
      DropAndClose(socket, "a request that does not unpack");
      return;
    }
    if (m4blocksize(message) < kRequestHeadMin) {
      m4free(message);
      DropAndClose(socket, "a request under 50 bytes");
      return;
    }
    unsigned char again = 0;
    int32_t requestId = -1;
    TimingData t = timing ? *timing : TimingData{};
    t.counter[1] = int32_t(MillisecondsSinceStart());
    t.counter[3] = type;
    const int size = m4blocksize(message);
    const bool finished = ReceiveDataSV(socket, message, size, &t, &again, &requestId);
    // The delay an administrator set (request 2016) follows every request.
    if (const int32_t delay = ServerDelayMs(); delay > 0) M4USleep(delay * 1000, false);
    if (again) {
      m4free(message);
      continue;
    }
    if (!finished) {
      if (NoWaitClientAC(type)) {
        Postpone(socket, type, message, size, t);
      } else {
        LogCText("MAINTDEBUG: SendStatusData(sockidx,msgTryAgain,acclass,mess);", kVerbDebug, nullptr);
        RequestHead head;
        (void)ReadRequestHead(message, size, &head);
        SendStatusData(socket, msgTryAgain, int16_t(GetThreadACLevel()), head.counter, requestId, RetryText());
      }
    }
    m4free(message);
    return;
  }
}

void TreatReceivedMessage(void* data, socket_ref socket, TimingData* timing) {
  const int length = data ? m4blocksize(data) : 0;
  const SlotView view = View(socket);
  switch (view.kind) {
    case s_server:
      TreatInClientMessage(socket, data, length);
      break;
    case s_client:
    case s_printsvr:
      TreatInMessage(socket, data, length, timing);
      break;
    case s_kshmini: {
      // The line without its end ("\r\n\r\n"), at most 255 bytes.
      int n = length > 4 ? length - 4 : 0;
      if (n > 255) n = 255;
      TreatHandsetLine(socket, static_cast<const char*>(data), n, view.loggedIn);
      break;
    }
    case s_web_poll:
      TreatWebPollLine(socket, static_cast<const char*>(data), length);
      break;
    case s_opentcp: TreatOpenTcpMessage(socket, data, length); break;
    case s_http:
    case s_https: {
      // Without HTTP threads the main thread serves the web port itself.
      unsigned char flag = 0;
      (void)TreatHttpMessage(nullptr, socket, static_cast<char*>(data), length > 0 ? length - 1 : 0, timing, &flag);
      break;
    }
    case s_web_poll_client: {
      // A cloud controller's request over the node's poll channel, cut as
      // an HTTPS request (its bytes end with a NUL): the web server answers
      // it on the channel.
      unsigned char flag = 0;
      (void)TreatHttpMessage(nullptr, socket, static_cast<char*>(data), length > 0 ? length - 1 : 0, timing, &flag);
      break;
    }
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
  if (data) m4free(data);
}

void TreatDisconnect(socket_ref socket) {
  FailRequestsOnSocket(socket, "the connection closed");
  if (ServerMessageHooks().connectionClosed) ServerMessageHooks().connectionClosed(socket);
  DropSessionsOfSocket(socket);
  DropReportStreamsOfSocket(socket);
  for (auto it = PostponedList().begin(); it != PostponedList().end();) {
    if (it->socket == socket) it = PostponedList().erase(it);
    else ++it;
  }
}

bool NextMessageInQueue() {
  if (PostponedList().empty()) return false;
  Postponed first = PostponedList().front();
  unsigned char again = 0;
  int32_t id = -1;
  if (!ReceiveDataSV(first.socket, first.message.data(), int(first.message.size()), &first.timing, &again, &id)) {
    return false;
  }
  PostponedList().pop_front();
  return true;
}

int PostponedRequestCount() { return int(PostponedList().size()); }

void InstallMainEventSource() {
  // Only from inside the program's run loop: a process that never runs
  // one (tests, benchmarks) waits on the descriptor itself.
  if (g_sourceInstalled || !IsMainThread() || OSRunLoopDepth() == 0) return;
  const int fd = MainEventFd();
  if (fd < 0) return;
  g_sourceInstalled = true;
  OSRunLoopAddSource(fd, PollSource, nullptr, kOSModeDefault);
}

ReceivedCounts GetReceivedCounts() { return g_counts; }
