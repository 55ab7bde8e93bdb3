// What the window manager asks of the layers above it. The start-up seams
// fill the table (startup/m4seams.h); each member has a harmless default
// until then.
#pragma once

struct idle_task;

struct WinmgrHooks {
  // Lists the built-in idle task "UPDATEALLWINS" (every second), whose
  // action (set at the first call) re-runs the window definitions that
  // another thread asked for on the main thread.
  void (*listRerunTask)(int (*action)(idle_task* task)) = [](int (*)(idle_task*)) {};
};
extern WinmgrHooks gWinmgrHooks;
