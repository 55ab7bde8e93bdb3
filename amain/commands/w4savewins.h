// Saving the open windows at quit and reopening them at the next login
// ("HasRestoreWin" of "LocalMachineBlock"): one record of "WindowStateVc"
// per window with its number, mother, class, subset, record state, list
// order, current field, access level, tile, flip, record images and
// window variables. Main thread only.
//
// Each user's saved windows are their own: a save deletes and rewrites
// only the saving user's records. The stored images are read back
// through bounded readers; a damaged record is skipped with a log line.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct FileDesc2;

// Saves once per run, when a user is logged in and "HasRestoreWin" is set;
// true when the windows were (or had already been) saved.
bool SaveOpenWindowsOnQuit();
// Replaces the saving user's records by the current windows, front to
// back first, then by number; logs "SaveOpenWindows took N ms".
void SaveOpenWindows(bool quitting);
// Writes one record (order: 1000 for the front window, one less for each
// further one); nothing for a window already saved in this save or of a
// class that is never saved.
void SaveWindow(int wn, int order);
// False for the login, wait, company-list and list-window classes that are
// never saved or restored.
bool WindowShouldBeSavedRestored(const char* windowClass);
// Reopens the user's saved windows once per run (the restored flag the
// scripts read is set); true when a saved record was visited.
bool RestoreSavedWindows();
// One saved record (an image of "WindowStateVc"): false when it has to
// wait (its mother is not open) or is another user's; true when handled
// (restored, skipped or its open failed).
bool RestoreSavedWindow(FileDesc2* reg, void* rec);
// Retries the deferred records (record ids), pass after pass while a pass
// restores at least one of them.
void RestoreLaterWindows(std::vector<int32_t> deferred);
// Whether a restore runs now.
bool RestoringSavedWindows();
// Forgets the once-per-run marks (a new run of the tests).
void ResetSavedWindowMarks();
// This run's quit saves no windows: a run that restored none (an automatic
// script run at its server) must not replace what the user's quit saved.
void KeepSavedWindowsAtQuit();
// Where the restored flag goes (the run's window flags the scripts read;
// set at start-up).
void SetRestoredWindowsSink(void (*sink)(bool restored));
