// What the core asks of the application object on top of it: the poll
// timer, the quit and the restart. The application object registers its
// operations (OSInstallAppHooks: the program entry and the test set-up)
// before the core starts; until then each call does nothing.
#pragma once

struct OSAppCalls {
  void (*initPollTimer)() = nullptr;  // OSInitTX
  void (*quit)() = nullptr;           // OSQuitApplication
  void (*restart)() = nullptr;        // OSRestartApplication
};
// Sets the calls whose members are not null; the others stay.
void OSSetAppCalls(const OSAppCalls& calls);

// Installs the application's poll timer (once).
void OSAppInitPollTimer();
// Asks the application to terminate.
void OSAppQuit();
// Restarts the application (softly or by starting it again).
void OSAppRestart();
