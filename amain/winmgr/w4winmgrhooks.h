// What the window manager asks of the layers above it. The start-up seams
// fill the table (startup/m4seams.h); each member has a harmless default
// until then.
#pragma once

#include <cstdint>

class hstring;
struct idle_task;

struct WinmgrHooks {
  // Lists the built-in idle task "UPDATEALLWINS" (every second), whose
  // action (set at the first call) re-runs the window definitions that
  // another thread asked for on the main thread.
  void (*listRerunTask)(int (*action)(idle_task* task)) = [](int (*)(idle_task*)) {};
  // Runs action code for window wn through its class's action procedure
  // and the built-in fallbacks (winmgr/w4action); 1 ("go on") until set.
  int (*dispatchAction)(int wn, int action, void* p1, void* p2, void* p3, void* p4) =
      [](int, int, void*, void*, void*, void*) { return 1; };
  // The OK command of window wn (the company chooser's automatic OK).
  bool (*doOK)(short wn, unsigned char shift, int okType) = [](short, unsigned char, int) { return false; };
  // One step of attaching the printed documents that wait as temporary
  // PDF files (the forms layer's; one file per idle tick).
  void (*attachPendingPdf)() = [] {};
  // The held mouse button's step on window wn: a native drag started
  // (true), else the control under the pointer follows it.
  bool (*testDragStart)(int wn, int32_t point) = [](int, int32_t) { return false; };
  void (*trackControl)(int wn, int32_t point, int32_t point2) = [](int, int32_t, int32_t) {};
  // Opens the criteria window of the report-generator report of the code.
  void (*openReport)(const hstring& code) = [](const hstring&) {};
};
extern WinmgrHooks gWinmgrHooks;
