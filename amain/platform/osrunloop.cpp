#include "platform/osrunloop.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cmath>
#include <vector>

#include "base/m4thread.h"
#include "base/m4time.h"
#include "platform/osmainthread.h"

struct OSTimer {
  uint64_t fireAt;      // clock time of the next firing
  uint64_t intervalMs;  // between firings of a repeating timer
  bool repeats;
  OSTimerFn action;
  void* userInfo;
  uint8_t modes;
  bool valid;           // cleared by OSTimerInvalidate
  bool fired;           // a one-shot timer that has fired
  bool firing;          // its action is running
};

namespace {

struct Source {
  int fd;
  OSSourceFn handler;
  void* arg;
  uint8_t modes;
  bool valid;
  bool top;  // outermost pass only, with its hooks
  OSSourceHooks hooks;
};

// Main-thread state: no lock (every caller is on the main thread).
// The timer list is never destroyed: a program ends with timers still
// armed (the idle tick, a delayed call), which stay the list's until the
// process is gone, and a destroyed list would leave them unreachable
// while the exit's last work may still look at it.
std::vector<OSTimer*>& g_timers = *new std::vector<OSTimer*>();
// Owns its sources: a program that ends from inside a pass of the loop
// never removes them.
struct SourceList : std::vector<Source*> {
  ~SourceList() {
    for (Source* s : *this) delete s;
  }
};
SourceList g_sources;
// The top sources the pass that waits now announced as waited on; a pass
// nested in that wait (an event handler run by the waiter) takes the
// announcement back until it returns, since nobody waits on them then.
std::vector<Source*> g_announced;
int g_depth = 0;
bool g_stop = false;
OSClockFn g_clock = nullptr;
OSWaitFn g_wait = nullptr;

// Set by the first wake after a drain: while it is set the descriptor is
// readable already, and a further wake would only add a system call.
std::atomic<bool> g_wake_pending{false};

int wake_fd() {
  // Made on first use; other threads only write to it.
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

uint64_t seconds_to_ms(double seconds) {
  if (!(seconds > 0)) return 0;
  return uint64_t(std::llround(seconds * 1000.0));
}

// Frees what was removed; only when no pass holds a snapshot of the lists.
void sweep() {
  auto dead_timer = [](OSTimer* t) {
    if (t->valid) return false;
    delete t;
    return true;
  };
  g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(), dead_timer), g_timers.end());
  auto dead_source = [](Source* s) {
    if (s->valid) return false;
    delete s;
    return true;
  };
  g_sources.erase(std::remove_if(g_sources.begin(), g_sources.end(), dead_source), g_sources.end());
}

void fire(OSTimer* t, uint64_t now) {
  t->firing = true;
  if (t->repeats) {
    t->fireAt += t->intervalMs;
    if (t->fireAt <= now) t->fireAt = now + std::max<uint64_t>(t->intervalMs, 1);
  } else {
    t->fired = true;
  }
  t->action(t, t->userInfo);
  t->firing = false;
}

// A timer that may fire in a pass of the mode.
bool due_in_mode(const OSTimer* t, uint8_t mode) { return t->valid && !t->fired && !t->firing && (t->modes & mode); }

void drain_wake() {
  // One read takes the whole counter of an eventfd (it is not in
  // semaphore mode): a second would only fail with EAGAIN.
  uint64_t count;
  (void)!read(wake_fd(), &count, sizeof count);
  // Cleared after the read and before the queued calls are looked at: a
  // call queued before a wake that found the flag set is run below.
  g_wake_pending.store(false);
}

}  // namespace

uint64_t OSNowMs() { return g_clock ? g_clock() : MillisecondsSinceStart(); }

void OSSetClock(OSClockFn clock) { g_clock = clock; }

OSTimer* OSTimerAdd(double seconds, bool repeats, OSTimerFn action, void* userInfo, uint8_t modes) {
  assert(IsMainThread());
  uint64_t interval = seconds_to_ms(seconds);
  auto* t = new OSTimer{OSNowMs() + interval, interval, repeats, action, userInfo, modes, true, false, false};
  g_timers.push_back(t);
  return t;
}

void OSTimerInvalidate(OSTimer* timer) {
  if (timer) timer->valid = false;
  if (g_depth == 0) sweep();
}

void* OSTimerUserInfo(const OSTimer* timer) { return timer->userInfo; }

void OSTimerSetNextFire(OSTimer* timer, uint64_t ms) { timer->fireAt = OSNowMs() + ms; }

void OSRunLoopAddSource(int fd, OSSourceFn handler, void* arg, uint8_t modes) {
  assert(IsMainThread());
  g_sources.push_back(new Source{fd, handler, arg, modes, true, false, OSSourceHooks{nullptr, nullptr}});
}

void OSRunLoopAddTopSource(int fd, OSSourceFn handler, void* arg, uint8_t modes, OSSourceHooks hooks) {
  assert(IsMainThread());
  g_sources.push_back(new Source{fd, handler, arg, modes, true, true, hooks});
}

void OSRunLoopRemoveSource(int fd) {
  for (Source* s : g_sources) {
    if (s->fd == fd) s->valid = false;
  }
  if (g_depth == 0) sweep();
}

namespace {
OSRunLoopMode g_currentMode = kOSModeDefault;
}  // namespace

OSRunLoopMode OSRunLoopCurrentMode() { return g_currentMode; }

bool OSRunLoopRunOnce(OSRunLoopMode mode, uint64_t untilMs) {
  assert(IsMainThread());
  g_depth++;
  const OSRunLoopMode outerMode = g_currentMode;
  g_currentMode = mode;
  std::vector<Source*> outer;
  outer.swap(g_announced);
  for (Source* s : outer) s->hooks.waiting(false);
  bool handled = OSRunMainThreadCalls();

  // The wait ends at the deadline or at the next timer of the mode; after
  // work already done in this pass it only looks.
  uint64_t now = OSNowMs();
  uint64_t wakeAt = handled ? now : untilMs;
  for (const OSTimer* t : g_timers) {
    if (due_in_mode(t, mode)) wakeAt = std::min(wakeAt, t->fireAt);
  }
  int timeout = -1;
  if (wakeAt != kOSDistantFuture) timeout = wakeAt <= now ? 0 : int(std::min<uint64_t>(wakeAt - now, INT_MAX));

  std::vector<Source*> sources;
  std::vector<pollfd> fds{{wake_fd(), POLLIN, 0}};
  std::vector<Source*> announced;
  for (Source* s : g_sources) {
    if (!s->valid || !(s->modes & mode)) continue;
    if (s->top && (g_depth != 1 || (s->hooks.include && !s->hooks.include()))) continue;
    sources.push_back(s);
    fds.push_back({s->fd, POLLIN, 0});
    if (s->top && s->hooks.waiting && timeout != 0) announced.push_back(s);
  }
  for (Source* s : announced) s->hooks.waiting(true);
  g_announced = announced;
  int ready = g_wait ? g_wait(fds.data(), fds.size(), timeout) : poll(fds.data(), fds.size(), timeout);
  // A nested pass took the announcement back already.
  for (Source* s : g_announced) s->hooks.waiting(false);
  g_announced.clear();
  if (ready > 0) {
    if (fds[0].revents) {
      drain_wake();
      handled |= OSRunMainThreadCalls();
    }
    for (size_t i = 0; i < sources.size(); i++) {
      // A handler may remove a later source: it is not called then.
      if (fds[i + 1].revents && sources[i]->valid) {
        sources[i]->handler(sources[i]->fd, sources[i]->arg);
        handled = true;
      }
    }
  }

  now = OSNowMs();
  std::vector<OSTimer*> due;
  for (OSTimer* t : g_timers) {
    if (due_in_mode(t, mode) && t->fireAt <= now) due.push_back(t);
  }
  for (OSTimer* t : due) {
    // An earlier action may have invalidated it or fired it in a nested pass.
    if (due_in_mode(t, mode) && t->fireAt <= now) {
      fire(t, now);
      handled = true;
    }
  }

  // The outer pass waits on its sources again.
  for (Source* s : outer) s->hooks.waiting(true);
  g_announced = std::move(outer);
  g_currentMode = outerMode;
  if (--g_depth == 0) sweep();
  return handled;
}

void OSRunLoopRun() {
  g_stop = false;
  while (!g_stop) OSRunLoopRunOnce(kOSModeDefault, kOSDistantFuture);
}

void OSRunLoopStop() {
  g_stop = true;
  OSRunLoopWake();
}

bool OSRunLoopStopRequested() { return g_stop; }

void OSRunLoopClearStop() { g_stop = false; }

void OSRunLoopWake() {
  if (g_wake_pending.exchange(true)) return;
  uint64_t one = 1;
  // A full counter already wakes the loop; nothing else can fail here.
  (void)!write(wake_fd(), &one, sizeof one);
}

int OSRunLoopDepth() { return g_depth; }

void OSRunLoopSetWaiter(OSWaitFn wait) { g_wait = wait; }
