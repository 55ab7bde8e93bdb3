#include "amac/ospump.h"
#include "amac/oswindows.h"

#include "accounting/m4appstate.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "startup/m4global.h"
#include "winmgr/w4window.h"
#include "amac/osapp.h"
#include "amac/osevent.h"
#include "amac/osmainthread.h"
#include "amac/osrunloop.h"

namespace {

// Main-thread flags of the pumps.
bool g_cancelTesting = false;
bool g_actionCancelled = false;
bool g_waitedForAnswer = false;

OSProgressWindow g_progress;
bool g_progressOpen = false;
bool g_reconnectingOpen = false;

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

struct PbArgs {
  int32_t value;
  int32_t max;
  int32_t tag;
  bool orderFront;
};

void update_pb(void* p) {
  auto* args = static_cast<PbArgs*>(p);
  if (ggp->coreProgressWindow > 0) {
    SetProgressPos(args->value, args->max);
    ImpBreak();
    return;
  }
  uint8_t saved = ggp->progressPump;
  ggp->progressPump = 1;
  // Bringing another window back to the front comes with the window layer.
  if (!g_progressOpen) CreatePbWindow(args->tag);
  g_progress.value = args->value;
  g_progress.max = args->max;
  OSPollEvents(0, nullptr);
  ggp->progressPump = saved;
}

void cancel_pb(void*) { g_progressOpen = false; }

}  // namespace

void OSPollEvents(uint64_t untilMs, const volatile bool* flag) {
  bool local = false;
  uint32_t mask = kPumpMask;
  if (!flag) {
    flag = &local;
    mask |= OSEventMask(kOSEventKeyDown);
  }
  do {
    OSEvent event;
    if (OSNextEvent(mask, untilMs, kOSModeDefault, &event)) OSAppSendEvent(event);
  } while (OSNowMs() < untilMs && !*flag && !OSRunLoopStopRequested());
}

void TestCanc2(unsigned char* out) { *out = cancel_test(0); }

bool TestCanc3(unsigned char* out) {
  *out = cancel_test(0);
  return *out;
}

void TestCanc4(unsigned char* out, int ms) { *out = cancel_test(ms >= 1 ? OSNowMs() + uint64_t(ms) : 0); }

bool ImpBreak() {
  ggp->importCancel = cancel_test(0);
  return ggp->importCancel;
}

void RepBreak() {
  uint8_t saved = ggp->reportBreak;
  ggp->reportBreak = 1;
  if (IsMainThread() && !ggp->backgroundScript) {
    AddBlinkCount(nullptr);
    if (ServingClient()) {
      unsigned char cancelled;
      TestCanc2(&cancelled);
      SetThreadRepCancel(cancelled);
    } else {
      // The wait cursor and the drawing port come with the window layer;
      // the current window is kept all the same.
      int window = GetThreadgWn();
      unsigned char cancelled = 0;
      if (ggp->waitWindowStop) {
        cancelled = 1;
      } else {
        TestCanc3(&cancelled);
      }
      SetThreadRepCancel(cancelled);
      SetThreadgWn(window);
    }
  }
  ggp->reportBreak = saved;
}

bool WaitForBoolean(const volatile bool* flag, int ms) {
  if (ggp->waitForAnswer) return false;
  ggp->waitForAnswer = 1;
  uint64_t start = OSNowMs();
  bool timedOut = false;
  for (;;) {
    OnEventPPCpolling2(false);
    if (*flag) break;
    if (IsMainThread()) {
      OSPollEvents(OSNowMs() + 10, flag);
    } else {
      M4USleep(1000, false);
    }
    if (ms > 0 && OSNowMs() - start > uint64_t(ms)) {
      timedOut = true;
      break;
    }
  }
  ggp->waitForAnswer = 0;
  g_waitedForAnswer = true;
  return timedOut;
}

bool MoreM4Events() { return HeadlessEventsWaiting(); }

bool OSCancelTesting() { return g_cancelTesting; }

void OSSetActionCancelled() { g_actionCancelled = true; }

bool OSWaitedForAnswer() { return g_waitedForAnswer; }

void OSClearWaitedForAnswer() { g_waitedForAnswer = false; }

OSProgressWindow* CreatePbWindow(int tag) {
  g_progress = OSProgressWindow{tag, 0, 0, false};
  g_progressOpen = true;
  return &g_progress;
}

void UpdatePb(int value, int max) {
  PbArgs args{value, max, -1, true};
  OSPerformOnMainThread(update_pb, &args, true);
}

void CancelPb() { OSPerformOnMainThread(cancel_pb, nullptr, true); }

const OSProgressWindow* OSCurrentProgressWindow() { return g_progressOpen ? &g_progress : nullptr; }

void OSProgressWindowClosed() { g_progressOpen = false; }

void OSToggleFastMode(bool on) {
  g_progress.fastModeBox = on;
  ggp->fastProcessing = on;
}

void OpenReConnectingWindow() { g_reconnectingOpen = true; }

void CloseReConnectingWindow() { g_reconnectingOpen = false; }

bool OSReconnectingWindowOpen() { return g_reconnectingOpen; }

void PollReConnectWindow(int ms) {
  uint64_t half = ms > 0 ? uint64_t(ms) / 2 : 0;
  uint64_t until = OSNowMs() + half;
  do {
    OSRunLoopRunOnce(kOSModeDefault, until);
  } while (OSNowMs() < until);
  OSPollEvents(OSNowMs() + half, nullptr);
}
