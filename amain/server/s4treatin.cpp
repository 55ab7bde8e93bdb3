#include "server/s4treatin.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "engine/d4open.h"
#include "files/f4log.h"
#include "net/s4received.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "records/m4locks.h"
#include "server/s4atreception.h"
#include "server/s4reception.h"
#include "wire/c4kinds.h"
#include "wire/c4reqheader.h"

namespace {

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

int16_t Be16(const unsigned char* p) { return int16_t((p[0] << 8) | p[1]); }

struct Postponed {
  socket_ref socket;
  std::string message;
  TimingData timing;
};

std::deque<Postponed>& PostponedList() {
  static auto* list = new std::deque<Postponed>();
  return *list;
}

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

void ForgetPostponed(socket_ref socket) {
  DropSessionsOfSocket(socket);
  for (auto it = PostponedList().begin(); it != PostponedList().end();) {
    if (it->socket == socket) it = PostponedList().erase(it);
    else ++it;
  }
}

// The record and block locks taken over a connection go with it: a
// client that ended without a word (killed, its machine gone) keeps its
// session for a reconnect, and the locks of its windows refused every
// other user's change until the session timed out. A client that comes
// back locks the records of its editing windows again.
void GiveBackLocksOfConnection(socket_ref socket) {
  if (socket >= 0) ReleaseSocketLocks(socket);
}

void TreatRequestFrame(socket_ref socket, void* data, int length, TimingData* timing) {
  TreatInMessage(socket, data, length, timing);
}

}  // namespace

namespace {

// A request that may write is answered only when the full disk gave none
// of its writes up (logged where a write was refused): its reply is held
// while it is treated, and a given-up write closes the connection
// unanswered instead, so that its client knows the outcome unknown and
// never takes the change for stored.
class AnsweredUnlessGivenUp {
 public:
  AnsweredUnlessGivenUp(socket_ref socket, int16_t type) : socket_(socket) {
    const m4socket* s = ReadOnlyAC(type) ? nullptr : Slot(socket);
    if (!s) return;
    life_ = s->life;
    disk_.emplace();
    HoldSocketOutput(socket, true);
  }
  ~AnsweredUnlessGivenUp() {
    if (!disk_) return;
    if (disk_->Full()) CloseUnanswered({socket_, life_}, "its write was given up for the full disk");
    HoldSocketOutput(socket_, false);
  }
  AnsweredUnlessGivenUp(const AnsweredUnlessGivenUp&) = delete;
  AnsweredUnlessGivenUp& operator=(const AnsweredUnlessGivenUp&) = delete;

 private:
  socket_ref socket_;
  uint32_t life_ = 0;
  std::optional<D4DiskFullWatch> disk_;
};

}  // namespace

void TreatInMessage(socket_ref socket, const void* data, int length, TimingData* timing) {
  const SlotView view = ViewSlot(socket);
  if (length < kPackClearBytes) {
    DropFrameAndClose(socket, "a request under 20 bytes");
    return;
  }
  const int16_t type = Be16(static_cast<const unsigned char*>(data) + 14);
  const AnsweredUnlessGivenUp answer(socket, type);
  for (;;) {
    handle_dummy_struct* message =
        UnpackReceivedFrame(data, length, view.packType, view.key, MessageIsUnencrypted(type));
    if (!message) {
      DropFrameAndClose(socket, "a request that does not unpack");
      return;
    }
    if (m4blocksize(message) < kRequestHeadMin) {
      m4free(message);
      DropFrameAndClose(socket, "a request under 50 bytes");
      return;
    }
    unsigned char again = 0;
    int32_t requestId = -1;
    TimingData t = timing ? *timing : TimingData{};
    t.counter[1] = int32_t(MillisecondsSinceStart());
    t.counter[3] = type;
    const int size = m4blocksize(message);
    SetServedRequestType(type);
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
    SetServedRequestType(0);
    m4free(message);
    return;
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

void InstallServerReception() {
  SetReceivedHandler(s_client, TreatRequestFrame);
  SetReceivedHandler(s_printsvr, TreatRequestFrame);
  AddDisconnectHandler(ForgetPostponed);
  AddDisconnectHandler(GiveBackLocksOfConnection);
  SetPostponedTurn(NextMessageInQueue);
}
