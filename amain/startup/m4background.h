// Background jobs of the idle tick: the background script routine, the
// e-invoice sending, the presence registration, the script's tx tasks, the
// server saver and the client inactivity quit; and RemoveTarnoSaver.
//
// Server saver: a single-user program nobody used for ten minutes switches
// to server mode, but only when the program-status settings name a server
// port; it never picks a port itself and opens no listener here (the
// socket layer starts its listeners when it is built). States: not active
// (moduleBeforeSaver empty) -> active (RunBackgroundJobs) -> not active
// (RemoveTarnoSaver).
#pragma once

#include <cstdint>

// The settings the saver reads. Until settings blocks can be read,
// loaders fill them; without one they read as 0.
struct SaverSettings {
  int32_t serverPort = 0;        // "ProgramStatusBlock": the server port
  int32_t noServerModeIdle = 0;  // "LocalMachineBlock": "NoServerModeIdle"
};
using SaverSettingsLoader = bool (*)(SaverSettings* out);
void SetSaverSettingsLoader(SaverSettingsLoader loader);

// Step 17 of the tick: the background script routine when its period has
// passed.
void RunBackgroundQsl();
// Step 21 of the tick: the jobs in their order.
void RunBackgroundJobs();
// Leaves the server saver; true when it was active.
bool RemoveTarnoSaver(int window);
