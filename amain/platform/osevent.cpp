#include "platform/osevent.h"

#include <deque>

namespace {

std::deque<OSEvent> g_events;  // main thread only

bool take_first(uint32_t mask, OSEvent* out) {
  for (auto it = g_events.begin(); it != g_events.end(); ++it) {
    if (mask & OSEventMask(it->type)) {
      *out = *it;
      g_events.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

void OSPostEvent(const OSEvent& event) {
  g_events.push_back(event);
  // A pass waiting in another part of the stack looks at the queue again.
  OSRunLoopWake();
}

int OSQueuedEventCount() { return int(g_events.size()); }

void OSFlushEvents() { g_events.clear(); }

bool OSNextEvent(uint32_t mask, uint64_t untilMs, OSRunLoopMode mode, OSEvent* out) {
  for (;;) {
    if (take_first(mask, out)) return true;
    if (OSRunLoopStopRequested()) return false;
    bool past = OSNowMs() >= untilMs;
    OSRunLoopRunOnce(mode, untilMs);
    if (take_first(mask, out)) return true;
    if (past || OSNowMs() >= untilMs) return false;
  }
}
