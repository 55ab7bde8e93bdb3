#include "platform/ospump.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include "platform/oswindows.h"

#include "base/m4baseenv.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "platform/osevent.h"
#include "platform/osmainthread.h"
#include "platform/osrunloop.h"

// Set by every main-thread wait for a flag; the next window resize by
// the user clears it (and is refused).
bool g_waited_for_boolean = false;

namespace {

// Main-thread flags of the pumps.
bool g_cancelTesting = false;
bool g_actionCancelled = false;

OSProgressWindow g_progress;
bool g_progressOpen = false;
bool g_reconnectingOpen = false;
OSPumpWindowObserver g_windowObserver{nullptr, nullptr};
OSPumpHooks g_hooks{nullptr, nullptr, nullptr, nullptr};

void progress_changed() {
  if (g_windowObserver.progress) g_windowObserver.progress(g_progressOpen ? &g_progress : nullptr);
}

constexpr uint32_t kPumpMask = OSEventMask(kOSEventLeftMouseDown) | OSEventMask(kOSEventLeftMouseUp) |
                               OSEventMask(kOSEventLeftMouseDragged) | OSEventMask(kOSEventMouseMoved) |
                               OSEventMask(kOSEventAppKitDefined) | OSEventMask(kOSEventSystemDefined) |
                               OSEventMask(kOSEventApplicationDefined) | OSEventMask(kOSEventPeriodic);

// Pumps with the cancel-testing flag on and consumes the cancel request.
bool cancel_test(uint64_t untilMs) {
  bool saved = g_cancelTesting;
  g_cancelTesting = true;
  OSPollEvents(untilMs, nullptr);
  bool cancelled = g_actionCancelled;
  g_actionCancelled = false;
  g_cancelTesting = saved;
  return cancelled;
}

std::string g_progressActivity, g_progressSubActivity;

void update_pb(void* p) { updatePb(*static_cast<const updatepb_obj*>(p)); }

void cancel_pb(void*) {
  g_progressOpen = false;
  progress_changed();
}

}  // namespace

void OSSetPumpHooks(const OSPumpHooks& hooks) {
  if (hooks.sendEvent) g_hooks.sendEvent = hooks.sendEvent;
  if (hooks.clientPoll) g_hooks.clientPoll = hooks.clientPoll;
  if (hooks.progressPos) g_hooks.progressPos = hooks.progressPos;
  if (hooks.blink) g_hooks.blink = hooks.blink;
}

void OSPollEvents(uint64_t untilMs, const volatile bool* flag) {
  bool local = false;
  uint32_t mask = kPumpMask;
  if (!flag) {
    flag = &local;
    mask |= OSEventMask(kOSEventKeyDown);
  }
  do {
    OSEvent event;
    if (OSNextEvent(mask, untilMs, kOSModeDefault, &event) && g_hooks.sendEvent) g_hooks.sendEvent(event);
  } while (OSNowMs() < untilMs && !*flag && !OSRunLoopStopRequested());
}

void TestCanc2(unsigned char* out) { *out = cancel_test(0); }

bool TestCanc3(unsigned char* out) {
  *out = cancel_test(0);
  return *out;
}

void TestCanc4(unsigned char* out, int ms) { *out = cancel_test(ms >= 1 ? OSNowMs() + uint64_t(ms) : 0); }

bool ImpBreak() {
  gbasep->importCancel = cancel_test(0);
  return gbasep->importCancel;
}

void RepBreak() {
  uint8_t saved = gbasep->reportBreak;
  gbasep->reportBreak = 1;
  if (IsMainThread() && !gbasep->backgroundScript) {
    if (g_hooks.blink) g_hooks.blink(nullptr);
    if (ServingClient()) {
      unsigned char cancelled;
      TestCanc2(&cancelled);
      SetThreadRepCancel(cancelled);
    } else {
      // The wait cursor and the drawing port come with the window layer;
      // the current window is kept all the same.
      int window = GetThreadgWn();
      unsigned char cancelled = 0;
      if (gbasep->waitWindowStop) {
        cancelled = 1;
      } else {
        TestCanc3(&cancelled);
      }
      SetThreadRepCancel(cancelled);
      SetThreadgWn(window);
    }
  }
  gbasep->reportBreak = saved;
}

namespace {

std::atomic<bool> g_mainWaiting{false};
std::mutex g_waitMutex;
std::condition_variable g_waitCond;
std::atomic<int> g_threadWaiters{0};
uint64_t g_treated = 0;  // guarded by g_waitMutex: events treated, a wake-up count

constexpr uint64_t kMainSleepCapMs = 1000;
constexpr uint64_t kThreadSleepCapMs = 50;

}  // namespace

void OSWakeMainWaiter() {
  if (g_mainWaiting.load()) OSRunLoopWake();
}

void OSWakeBooleanWaiters() {
  if (g_threadWaiters.load() == 0) return;
  {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    g_treated++;
  }
  g_waitCond.notify_all();
}

namespace {

// The wait of WaitForBoolean, for any way of reading the flag: isSet()
// reads it.
template <class IsSet>
bool wait_for_flag(IsSet isSet, int ms) {
  const bool main = IsMainThread();
  if (main && gbasep->waitForAnswer) return false;
  if (main) {
    gbasep->waitForAnswer = 1;
    g_mainWaiting.store(true);
  } else {
    g_threadWaiters.fetch_add(1);
  }
  const uint64_t start = OSNowMs();
  const uint64_t deadline = ms > 0 ? start + uint64_t(ms) : UINT64_MAX;
  bool timedOut = false;
  for (;;) {
    uint64_t seen = 0;
    if (!main) {
      std::lock_guard<std::mutex> lock(g_waitMutex);
      seen = g_treated;
    }
    if (g_hooks.clientPoll) g_hooks.clientPoll(false);
    if (isSet()) break;
    const uint64_t now = OSNowMs();
    if (now >= deadline) {
      timedOut = true;
      break;
    }
    if (main) {
      // The user's events first, then one pass that sleeps until the
      // event list is signalled (OSWakeMainWaiter) or anything else wakes
      // the run loop. The pump runs one pass (no time limit) whatever its
      // flag says.
      const volatile bool seenSet = isSet();
      OSPollEvents(0, &seenSet);
      if (isSet()) break;
      const uint64_t until = deadline - now < kMainSleepCapMs ? deadline : now + kMainSleepCapMs;
      (void)OSRunLoopRunOnce(kOSModeDefault, until);
    } else {
      const uint64_t wait = deadline - now < kThreadSleepCapMs ? deadline - now : kThreadSleepCapMs;
      std::unique_lock<std::mutex> lock(g_waitMutex);
      g_waitCond.wait_for(lock, std::chrono::milliseconds(wait), [&] { return g_treated != seen || isSet(); });
    }
  }
  if (main) {
    g_mainWaiting.store(false);
    gbasep->waitForAnswer = 0;
  } else {
    g_threadWaiters.fetch_sub(1);
  }
  if (main) g_waited_for_boolean = true;
  return timedOut;
}

}  // namespace

bool WaitForBoolean(const volatile bool* flag, int ms) {
  return wait_for_flag([flag] { return *flag; }, ms);
}

bool WaitForBoolean(const std::atomic<bool>* flag, int ms) {
  return wait_for_flag([flag] { return flag->load(); }, ms);
}

bool MoreM4Events() { return HeadlessEventsWaiting(); }

bool OSCancelTesting() { return g_cancelTesting; }

void OSSetActionCancelled() { g_actionCancelled = true; }

bool OSWaitedForAnswer() { return g_waited_for_boolean; }

void OSClearWaitedForAnswer() { g_waited_for_boolean = false; }

OSProgressWindow* CreatePbWindow(int tag) {
  g_progress = OSProgressWindow{tag, 0, 0, false};
  g_progressOpen = true;
  progress_changed();
  return &g_progress;
}

void UpdatePb(int value, int max) {
  updatepb_obj args;
  args.val = value;
  args.max = max;
  OSPerformOnMainThread(update_pb, &args, true);
}

void updatePb(const updatepb_obj& args) {
  if (gbasep->coreProgressWindow > 0) {
    if (g_hooks.progressPos) g_hooks.progressPos(args.val, args.max);
    ImpBreak();
    return;
  }
  uint8_t saved = gbasep->progressPump;
  gbasep->progressPump = 1;
  if (!g_progressOpen) {
    g_progress = OSProgressWindow{args.tag, 0, 0, false};
    g_progress.frontBack = !args.orderfrontf;
    g_progressOpen = true;
  }
  g_progress.value = args.val;
  g_progress.max = args.max;
  progress_changed();
  g_progress.frontBack = false;
  OSPollEvents(0, nullptr);
  gbasep->progressPump = saved;
}

void OSSetProgressTexts(const std::string& activity, const std::string& subActivity) {
  g_progressActivity = activity;
  g_progressSubActivity = subActivity;
  if (g_progressOpen) progress_changed();
}

const std::string& OSProgressActivity() { return g_progressActivity; }
const std::string& OSProgressSubActivity() { return g_progressSubActivity; }

void CancelPb() { OSPerformOnMainThread(cancel_pb, nullptr, true); }

const OSProgressWindow* OSCurrentProgressWindow() { return g_progressOpen ? &g_progress : nullptr; }

void OSProgressWindowClosed() {
  if (!g_progressOpen) return;
  g_progressOpen = false;
  progress_changed();
}

void OSToggleFastMode(bool on) {
  g_progress.fastModeBox = on;
  gbasep->fastProcessing = on;
}

void OpenReConnectingWindow() {
  if (g_reconnectingOpen) return;
  g_reconnectingOpen = true;
  if (g_windowObserver.reconnecting) g_windowObserver.reconnecting(true);
}

void CloseReConnectingWindow() {
  if (!g_reconnectingOpen) return;
  g_reconnectingOpen = false;
  if (g_windowObserver.reconnecting) g_windowObserver.reconnecting(false);
}

void OSSetPumpWindowObserver(OSPumpWindowObserver observer) { g_windowObserver = observer; }

bool OSReconnectingWindowOpen() { return g_reconnectingOpen; }

void PollReConnectWindow(int ms) {
  uint64_t half = ms > 0 ? uint64_t(ms) / 2 : 0;
  uint64_t until = OSNowMs() + half;
  do {
    OSRunLoopRunOnce(kOSModeDefault, until);
  } while (OSNowMs() < until);
  OSPollEvents(OSNowMs() + half, nullptr);
}
