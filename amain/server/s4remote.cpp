#include "server/s4remote.h"

#include <deque>
#include <mutex>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "files/f4log.h"
#include "records/m4localdb.h"
#include "users/m4sessions.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"
#include "vm/m4remote.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"

namespace {

// A call queued with its queue flag set: the body from the code level on,
// the slot and company that sent it.
struct QueuedCall {
  std::string body;
  m4_slot_id slot;
  int company;
};

std::mutex g_queueMutex;
std::deque<QueuedCall>& Queue() {
  static auto* queue = new std::deque<QueuedCall>();
  return *queue;
}

glExecType* Exec() {
  glExecType* exec = GetThreadExec();
  return exec ? exec : NewExecp();
}

// Runs the call the reader stands on (after the queue flag).
bool RunHere(mem_reader& in, m4area* out, bool reply) {
  TimingData timing{};
  return ReceiveRemoteCall(Exec(), in, out, &timing, reply);
}

int16_t OnThread(int16_t type, mem_reader& in) {
  RequestHead head;
  if (!ReadRequestHead(in.data, in.length, &head)) return msgNotAllowed;
  RemoteThreadJob job;
  job.slot = GetThreadSlotno();
  job.company = int16_t(GetThreadCompno());
  job.session = SlotSessionId(job.slot);
  job.counter = head.counter;
  job.requestId = head.requestId;
  job.reply = type == mpRemoteCallBGThread;
  if (!QueueRemoteCallOnThread(in.data, in.length, in.pos, job)) {
    LogCText("Remote call: no script thread could take it", kVerbSilent, nullptr);
    return msgNotAllowed;
  }
  return msgOK;
}

}  // namespace

bool IsRemoteCallRequest(int16_t type) {
  return type == mpRemoteCall || type == mpRemoteCallNonDest || type == mpRemoteCallNW ||
         type == mpRemoteCallBGThread || type == mpRemoteCallBGThreadNW;
}

bool RemoteCallRepliesLater(int16_t type) { return type == mpRemoteCallBGThread; }

int16_t DoRemoteCallRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpRemoteCall: {
      m4_DBHold();
      (void)in.get_bool();
      const bool ran = RunHere(in, out, true);
      (void)m4_DBFlush();
      return ran ? msgOK : msgNotAllowed;
    }
    case mpRemoteCallNonDest: {
      (void)in.get_bool();
      return RunHere(in, out, true) ? msgOK : msgNotAllowed;
    }
    case mpRemoteCallNW: {
      m4_DBHold();
      const bool queue = in.get_bool() != 0;
      if (queue) {
        if (in.pos <= in.length) {
          std::lock_guard<std::mutex> lock(g_queueMutex);
          Queue().push_back({std::string(reinterpret_cast<const char*>(in.data) + in.pos, size_t(in.length - in.pos)),
                             GetThreadSlotno(), GetThreadCompno()});
        }
      } else {
        (void)RunHere(in, nullptr, false);
      }
      (void)m4_DBFlush();
      return msgOK;
    }
    case mpRemoteCallBGThread:
    case mpRemoteCallBGThreadNW:
      return OnThread(type, in);
    default:
      return msgNotAllowed;
  }
}

int RunQueuedRemoteCalls() {
  int ran = 0;
  for (;;) {
    QueuedCall call;
    {
      std::lock_guard<std::mutex> lock(g_queueMutex);
      if (Queue().empty()) break;
      call = std::move(Queue().front());
      Queue().pop_front();
    }
    const m4_slot_id savedSlot = GetThreadSlotno();
    const int savedCompany = GetThreadCompno();
    SetThreadSlotno(call.slot);
    if (call.company > 0 && call.company != savedCompany) SetServCompany(call.company);
    mem_reader in;
    in.set(call.body.data(), int32_t(call.body.size()), 0);
    m4_DBHold();
    (void)RunHere(in, nullptr, false);
    (void)m4_DBFlush();
    if (GetThreadCompno() != savedCompany) SetServCompany(savedCompany);
    SetThreadSlotno(savedSlot);
    ran++;
  }
  return ran;
}

int QueuedRemoteCallCount() {
  std::lock_guard<std::mutex> lock(g_queueMutex);
  return int(Queue().size());
}
