// The main thread's run loop: repeating and one-shot timers, watched
// descriptors and run-loop modes.
//
// There is one run loop, on the main thread; every call here except
// OSRunLoopWake is made on the main thread.
//
// A pass (OSRunLoopRunOnce) of a mode:
//   1. runs the calls handed to the main thread (osmainthread.h), in every
//      mode;
//   2. waits in poll() until a watched descriptor of the mode is ready, the
//      run loop is woken, the next timer of the mode is due or the pass's
//      deadline comes (a deadline already past: no wait);
//   3. handles every ready descriptor of the mode and fires every due timer
//      of the mode, each once, in the order they were added.
// Timers and descriptors name the modes they belong to. The idle and poll
// timers belong to the default mode only, so a modal run (alerts, modal
// windows) does not fire them, while nested event pumps, which run in the
// default mode, do.
//
// Invariants:
//   1. A timer does not fire again while its own action runs (a nested pass
//      inside the action leaves it alone).
//   2. A timer or descriptor removed during a pass is never called again;
//      its memory is reclaimed when the outermost pass ends.
//   3. A repeating timer that fell behind fires once and is then due an
//      interval after now: missed ticks are dropped, never made up.
//
// Time is the 64-bit monotonic millisecond clock OSNowMs(). Tests put a
// clock of their own in its place; a pass then computes its wait from that
// clock, so a test that advances its clock and runs a pass with a deadline
// of "now" never sleeps.
#pragma once

#include <cstdint>

// Run-loop modes, a bit set.
enum OSRunLoopMode : uint8_t {
  kOSModeDefault = 1,   // the event loop and nested event pumps
  kOSModeModal = 2,     // modal alerts, panels and windows
  kOSModeTracking = 4,  // menu and mouse tracking
};
// Every mode: the main-thread hand-over and the quit signals.
constexpr uint8_t kOSModeCommon = kOSModeDefault | kOSModeModal | kOSModeTracking;

// A deadline that never comes.
constexpr uint64_t kOSDistantFuture = UINT64_MAX;

// ---- Clock ----

using OSClockFn = uint64_t (*)();
// Milliseconds since program start (the injected clock when one is set).
uint64_t OSNowMs();
// Replaces the clock; null restores the program's monotonic clock.
void OSSetClock(OSClockFn clock);

// ---- Timers ----

struct OSTimer;
using OSTimerFn = void (*)(OSTimer* timer, void* userInfo);

// Adds a timer that first fires `seconds` from now, then (when repeats)
// every `seconds`; a one-shot timer fires once. The handle stays valid
// until OSTimerInvalidate, which every owner calls (a one-shot timer's
// action may call it on itself); the run loop reclaims the memory after.
OSTimer* OSTimerAdd(double seconds, bool repeats, OSTimerFn action, void* userInfo, uint8_t modes);
// Stops the timer for good and gives up the handle. Safe from the timer's
// own action. Null: nothing.
void OSTimerInvalidate(OSTimer* timer);
void* OSTimerUserInfo(const OSTimer* timer);
// Moves the next firing to `ms` milliseconds from now.
void OSTimerSetNextFire(OSTimer* timer, uint64_t ms);

// ---- Watched descriptors ----

using OSSourceFn = void (*)(int fd, void* arg);
// Calls handler(fd, arg) in passes of the modes whenever fd is readable.
// The descriptor stays the caller's.
void OSRunLoopAddSource(int fd, OSSourceFn handler, void* arg, uint8_t modes);
void OSRunLoopRemoveSource(int fd);
// A source of the outermost pass only: watched only when include() says
// so; waiting(true) is called just before a pass sleeps with it in the
// watched set, waiting(false) as soon as that sleep ends (the owner of the
// descriptor knows then that this thread will notice it at once).
struct OSSourceHooks {
  bool (*include)();
  void (*waiting)(bool sleeping);
};
void OSRunLoopAddTopSource(int fd, OSSourceFn handler, void* arg, uint8_t modes, OSSourceHooks hooks);

// ---- Running ----

// One pass in the mode (above), waiting at most until untilMs. True when
// something was handled (a call, a descriptor or a timer).
bool OSRunLoopRunOnce(OSRunLoopMode mode, uint64_t untilMs);
// The mode of the innermost pass running (kOSModeDefault outside any): a
// wait hook tells a modal window's pass, which needs the windows' events,
// from a pass that waits for a reply.
OSRunLoopMode OSRunLoopCurrentMode();
// Passes in the default mode until OSRunLoopStop. Not nested.
void OSRunLoopRun();
// Ends OSRunLoopRun (and the application's event loop) after the current
// pass; OSRunLoopClearStop takes the request back.
void OSRunLoopStop();
bool OSRunLoopStopRequested();
void OSRunLoopClearStop();
// Wakes a pass that waits, from any thread (also a signal-free way for
// other threads to make the main thread look at its queues).
void OSRunLoopWake();
// How many passes are running on the stack (0 outside the run loop).
int OSRunLoopDepth();
// The wait of step 2, as poll(fds, count, timeout): the desktop shell
// puts its toolkit's event wait here so that its events are handled while
// a pass waits; null restores poll().
struct pollfd;
using OSWaitFn = int (*)(pollfd* fds, unsigned long count, int timeoutMs);
void OSRunLoopSetWaiter(OSWaitFn wait);
