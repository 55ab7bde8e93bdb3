// The opened-windows history: the last 30 records saved or stepped to in
// record windows (oldest first, no record twice), kept for the run and in
// the blob "WindowsHistory" of the settings block "OpenWinHistBlock", shown
// in "OpenWindowsHistoryOClass" and opened again from there. Main thread
// only.
#pragma once

#include <string>
#include <vector>

struct FileDesc2;

// Records the record of the register (wn is not used); nothing in
// administrator mode, for an id that is empty or already in the history.
void AddToOpenedWindowsHistory(short wn, FileDesc2* reg, void* rec);
// Loads the history from the settings block. The block comes from files
// other versions wrote: a damaged one (an item running past the end, an
// id over 120 bytes, a missing separator) gives an empty history; of more
// than 30 items the newest 30 are kept.
void LoadOpenedWindowsHistory();
// The history's record ids (oldest first).
std::vector<std::string> OpenedWindowsHistory();
// The administrator mode of the program-status window: nothing is added
// to the history while it is on.
void SetAdministratorMode(bool on);
bool AdministratorMode();
