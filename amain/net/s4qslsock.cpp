#include "net/s4qslsock.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "net/s4message.h"
#include "platform/ospump.h"
#include "platform/osrunloop.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "net/s4events.h"
#include "net/s4mainqueue.h"
#include "net/s4socket.h"
#include "wire/c4events.h"

namespace {

// Readers off the main thread wait here; the generation counts appended
// messages so that a wake-up between the look and the wait is not lost.
std::mutex g_waitMutex;
std::condition_variable g_waitCv;
uint64_t g_generation = 0;

uint64_t Generation() {
  std::lock_guard<std::mutex> lock(g_waitMutex);
  return g_generation;
}

// The slot's input taken; null when it holds none. Sets *gone when the
// slot is no longer a script socket.
m4area* TakeNow(socket_ref ref, bool* gone) {
  ServerLock lock;
  m4socket* s = Slot(ref);
  *gone = !s || s->use != s_qsl;
  if (!s || !s->input_area || M4AreaGetSize(s->input_area) == 0) return nullptr;
  m4area* taken = s->input_area;
  s->input_area = nullptr;
  return taken;
}

// One pass of waiting, at most ms. The main thread treats what was handed
// to it (received messages among it): with the queued hand-over it sleeps
// on the main event descriptor, otherwise it runs one modal pass of the
// run loop, which wakes for each hand-over and fires no idle timers; then
// it runs the cancel poll once, so the user's events are taken while a
// script waits. Another thread sleeps until a message is appended.
void WaitOnce(int64_t ms, uint64_t seen) {
  if (ms < 0) ms = 0;
  if (ms > 100) ms = 100;  // the cancel and slot checks run between passes
  if (IsMainThread()) {
    if (UsingQueuedMessages()) {
      pollfd p{MainEventFd(), POLLIN, 0};
      if (p.fd >= 0 && ms > 0) (void)poll(&p, 1, int(ms));
      if (p.fd >= 0 && (p.revents & POLLIN)) {
        uint64_t count = 0;
        (void)!read(p.fd, &count, sizeof count);
      }
    } else {
      OSRunLoopRunOnce(kOSModeModal, OSNowMs() + uint64_t(ms));
    }
    TreatTxQueue(0);
    unsigned char cancelled = 0;
    TestCanc2(&cancelled);
    return;
  }
  std::unique_lock<std::mutex> lock(g_waitMutex);
  g_waitCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g_generation != seen; });
}

}  // namespace

bool IsQslSocket(socket_ref ref) {
  const m4socket* s = Slot(ref);
  return s && s->use == s_qsl;
}

void QslSocketMessage(socket_ref ref, const void* data, int length) {
  if (length <= 0) return;
  {
    ServerLock lock;
    m4socket* s = Slot(ref);
    // A slot already closing takes nothing more (and is logged once).
    if (!s || s->use != s_qsl || s->state >= 6) return;
    const int64_t held = s->input_area ? int64_t(M4AreaGetSize(s->input_area)) : 0;
    if (held + length > g_net.settings.max_message) {
      char line[160];
      std::snprintf(line, sizeof line, "Script socket %d: unread input over %lld bytes, the connection is closed",
                    int(ref), static_cast<long long>(g_net.settings.max_message));
      LogCText(line, kVerbSilent, nullptr);
      CloseSocketNoMutexFn(ref, true, "unread input over its cap");
    } else {
      if (!s->input_area) s->input_area = NewM4Area();
      AddToM4Area(s->input_area, data, length);
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    g_generation++;
  }
  g_waitCv.notify_all();
}

m4area* TakeQslSocketInput(socket_ref ref, int64_t timeout_ms) {
  const int64_t start = int64_t(MillisecondsSinceStart());
  for (;;) {
    const uint64_t seen = Generation();
    bool gone = false;
    if (m4area* taken = TakeNow(ref, &gone)) return taken;
    const int64_t left = timeout_ms - (int64_t(MillisecondsSinceStart()) - start);
    if (gone || left <= 0) return nullptr;
    WaitOnce(left, seen);
  }
}
