// The live-sync state that windows show: the current mode's text and
// colour, and whether a synchronisation pass is running (kept by the sync
// idle task). Main thread only.
#pragma once

#include <string>

// The current live-sync mode as the text and colour pattern of its status
// box. Until the live-sync engine keeps a mode: "" in pattern 2.
void LiveSyncCurModeString(std::string& text, int* pattern);
// Sets the mode the status boxes show (the live-sync engine's step).
void SetLiveSyncMode(const std::string& text, int pattern);
// Whether a synchronisation pass is under way.
bool SyncPassRunning();
void SetSyncPassRunning(bool running);
