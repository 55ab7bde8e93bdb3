#include "net/s4roundtrip.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/ospump.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "net/s4events.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"

namespace {

std::mutex g_slotMutex;  // guards the reply slot
handle_dummy_struct* g_reply = nullptr;
std::atomic<bool> g_replyFlag{false};  // set by the reply's thread, read by the waiter
std::atomic<int> g_waiting{0};
std::atomic<int16_t> g_typeInFlight{0};

constexpr int kRetryPauseMs = 500;

bool Quitting() { return gbasep && gbasep->quitState; }

handle_dummy_struct* TakeReply() {
  std::lock_guard<std::mutex> lock(g_slotMutex);
  handle_dummy_struct* r = g_reply;
  g_reply = nullptr;
  g_replyFlag = false;
  return r;
}

void LogLine(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// Whether the slot can no longer carry the exchange, and its kind.
bool SlotGone(socket_ref socket, int* kind) {
  ServerLock lock;
  const m4socket* s = Slot(socket);
  if (kind) *kind = s ? s->use : 0;
  return !s || s->use == s_unused || s->fd < 0 || SocketDead(socket) || s->state >= 6;
}

// Waits for the reply flag up to `until` (milliseconds since start).
// False when the time passed or the connection went first.
int16_t WaitForReply(socket_ref socket, uint64_t until) {
  for (;;) {
    if (IsMainThread()) TreatTxQueue(0);
    if (g_replyFlag) return 0;
    int kind = 0;
    if (SlotGone(socket, &kind)) return kind == s_server_from_ps ? 9 : 5;
    if (MillisecondsSinceStart() >= until) return 5;
    if (Quitting()) return 0;
    // The wait ends when the reply (or any event) was treated; the bound
    // lets the loop notice a dead slot or the time-out.
    const uint64_t before = MillisecondsSinceStart();
    const uint64_t left = until - before;
    (void)WaitForBoolean(&g_replyFlag, int(left < 250 ? left : 250));
    // A wait nested in another returns at once: pause here instead.
    if (!g_replyFlag && MillisecondsSinceStart() == before) M4USleep(1000, false);
  }
}

}  // namespace

void StoreOldPathReply(const void* body, int length) {
  if (g_waiting.load() == 0) {
    LogLine("A reply of the old form came with no request waiting: dropped");
    return;
  }
  handle_dummy_struct* h = nullptr;
  if (length < 0 || !HM2SetSize(&h, length)) return;
  if (length > 0) std::memcpy(h, body, size_t(length));
  std::lock_guard<std::mutex> lock(g_slotMutex);
  if (g_reply) m4free(g_reply);
  g_reply = h;
  g_replyFlag = true;
}

bool OldPathWaiting() { return g_waiting.load() > 0; }

int16_t OldPathTypeInFlight() { return g_typeInFlight.load(); }

void SetOldPathTypeInFlight(int16_t type) { g_typeInFlight.store(type); }

int16_t SendM4EventTCP(socket_ref socket, handle_dummy_struct* request, bool no_wait, mem_reader& reader,
                       int timeout_ms) {
  reader.clear();
  const uint64_t start = MillisecondsSinceStart();
  const int timeout = timeout_ms >= 1 ? timeout_ms : 30000;
  int16_t status = 0;
  struct Waiting {
    Waiting() { g_waiting.fetch_add(1); }
    ~Waiting() { g_waiting.fetch_sub(1); }
  } waiting;
  for (;;) {
    if (handle_dummy_struct* stale = TakeReply()) m4free(stale);
    if (SlotGone(socket, nullptr)) return status;
    bool sent;
    {
      ServerLock lock;
      sent = SendDataNoLock(request, m4blocksize(request), socket);
    }
    if (!sent) return status;
    if (no_wait) return status;
    const int16_t waited = WaitForReply(socket, MillisecondsSinceStart() + uint64_t(timeout));
    if (waited != 0) return waited;
    handle_dummy_struct* reply = TakeReply();
    if (!reply) return Quitting() ? 0 : 5;
    const int size = m4blocksize(reply);
    if (size < 2) {
      m4free(reply);
      return 5;
    }
    reader.set(reply, size, 0);
    reader.owner = reply;
    status = reader.get_int();
    if (status != msgTryAgain && status != msgTimedOpRunning) return status;
    hstring text, name;
    reader.get_string(text);
    const int16_t activity = reader.get_int();
    reader.get_string(name);
    reader.clear();
    m4free(reply);
    if (MillisecondsSinceStart() - start > 4000) {
      char line[160];
      std::snprintf(line, sizeof line, "The server is busy (activity %d), waiting %d s", int(activity),
                    int((MillisecondsSinceStart() - start) / 1000));
      LogCText(line, kVerbDebug, nullptr);
    }
    M4USleep(kRetryPauseMs * 1000, false);
    if (SlotGone(socket, nullptr)) return 5;
  }
}
