// Nested event pumps, cancel tests, the wait for a flag, the progress
// window and the reconnecting window.
//
// Long loops on the main thread call these to let the run loop breathe:
// a pump runs run-loop passes in the default mode (so the idle and poll
// timers and the main-thread hand-over go on) and routes the user events
// it takes through the registered event route (OSAppSendEvent). Command-period is a cancel request only
// while a cancel test pumps; the test that reads the request consumes it.
//
// The progress and reconnecting windows are kept as state here; the window
// layer draws them once there is a display.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct OSEvent;

// What the pumps ask of the layers above them, registered at start-up: the
// application's routing of a user event (the program entry), the client's
// poll while a flag is waited for, the core's progress window and the
// application's blink count. Each left null does nothing.
struct OSPumpHooks {
  void (*sendEvent)(const OSEvent& event);
  void (*clientPoll)(bool wait);
  void (*progressPos)(int pos, int total);
  void (*blink)(const char* text);
};
// Sets the hooks whose members are not null; the others stay.
void OSSetPumpHooks(const OSPumpHooks& hooks);

// The nested pump: takes mouse, application, system and periodic events
// (and key-downs when no flag is given) until untilMs or until *flag is
// set. With a flag, key-downs stay queued, so typing is kept while the
// program waits. A deadline already past gives exactly one pass without
// waiting.
void OSPollEvents(uint64_t untilMs, const volatile bool* flag);

// Pump pending events once without waiting; *out: whether the user
// cancelled. TestCanc3 also returns it.
void TestCanc2(unsigned char* out);
bool TestCanc3(unsigned char* out);
// Pumps for up to ms milliseconds (once without waiting when ms < 1).
void TestCanc4(unsigned char* out, int ms);
// Pumps once; the answer goes to the global import-cancel flag too.
bool ImpBreak();
// The break test of report loops: on the main thread (outside background
// script slices) pumps and sets the thread's report-cancel flag.
void RepBreak();
// Waits until *flag is set: on the main thread runs the client poll, takes
// the user events and sleeps until the main event list is signalled, a
// call is performed on the main thread or a descriptor or timer fires;
// elsewhere sleeps until the main thread has treated an event. Each sleep
// is bounded (1 s on the main thread, 50 ms elsewhere), so a flag set
// without an event is still seen. ms > 0 limits the wait. True when the
// limit passed first. A wait nested inside another returns false at once.
bool WaitForBoolean(const volatile bool* flag, int ms);
// The same for a flag another thread sets.
bool WaitForBoolean(const std::atomic<bool>* flag, int ms);
// The main event list was signalled: wakes the main thread when it sleeps
// in WaitForBoolean (any thread).
void OSWakeMainWaiter();
// The main thread treated an event: wakes the other threads that wait in
// WaitForBoolean.
void OSWakeBooleanWaiters();
// Whether platform events wait (never without a display).
bool MoreM4Events();

// The cancel-testing and action-cancelled flags (Command-period).
bool OSCancelTesting();
void OSSetActionCancelled();
// Set whenever WaitForBoolean returns on the main thread.
bool OSWaitedForAnswer();
void OSClearWaitedForAnswer();

// ---- Progress window ----

struct OSProgressWindow {
  int32_t tag;       // -99: the fast-mode variant with its check box
  int32_t value;
  int32_t max;
  bool fastModeBox;  // the check box's state
  // Set by the update that made the window when it was to stay behind:
  // the front goes back to the current window's top-level window.
  bool frontBack = false;
};

// The arguments of one update of the progress window.
struct updatepb_obj {
  int32_t val = 0, max = 0;
  int32_t tag = -1;
  bool orderfrontf = true;
};
// The main-thread side of UpdatePb: the core's own progress window when it
// is in use; else the window (made when there is none, to the front unless
// orderfrontf is off) shows the values; then pending events are pumped.
void updatePb(const updatepb_obj& args);

// The progress window's two lines, the current activity and the current
// sub-activity (kept also while no window is open).
void OSSetProgressTexts(const std::string& activity, const std::string& subActivity);
const std::string& OSProgressActivity();
const std::string& OSProgressSubActivity();

// Makes the progress window (replacing none) and returns it.
OSProgressWindow* CreatePbWindow(int tag);
// From any thread: updates or closes the progress window on the main
// thread and waits until done. Not from a thread the main thread waits for.
void UpdatePb(int value, int max);
void CancelPb();
// The progress window, null when none is open.
const OSProgressWindow* OSCurrentProgressWindow();
// The user closed the window with its close box: it is forgotten, and the
// next update opens a new one.
void OSProgressWindowClosed();
// The fast-mode check box: sets the global fast-processing flag.
void OSToggleFastMode(bool on);

// ---- Reconnecting window ----

void OpenReConnectingWindow();
void CloseReConnectingWindow();
bool OSReconnectingWindowOpen();
// Runs the run loop for half of ms, then pumps for the same length again.
void PollReConnectWindow(int ms);

// Told when the progress window opens, changes or closes (null) and when
// the reconnecting window opens or closes: the desktop shell shows them.
struct OSPumpWindowObserver {
  void (*progress)(const OSProgressWindow* window);
  void (*reconnecting)(bool open);
};
void OSSetPumpWindowObserver(OSPumpWindowObserver observer);
