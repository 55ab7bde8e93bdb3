// The window action call: the counting and in-progress mark around the
// dispatch the start-up seams register (winmgr/w4action's
// WnActionDispatch). Main thread only.
#pragma once

// Action codes (frozen: they are the hook fallbacks' numbers).
enum kWnAction : int {
  kWaButton = 1,
  kWaButtonAfter = 2,
  kWaClearRow = 3,
  kWaDeleteRowTest = 4,
  kWaAfterEdit = 5,
  kWaEnterKey = 6,
  kWaPrint = 7,
  kWaInsertRowTest = 8,
  kWaActiveField = 9,
  kWaOK = 10,
  kWaOverstrike = 11,
  kWaOverstrikeTest = 12,
  kWaReportDefaults = 13,
  kWaSetup = 14,
  kWaOperationsItem = 15,
  kWaLoad = 16,
  kWaUpdateTest = 17,
  kWaBeforeEdit = 18,
  kWaSwitchRow = 19,
  kWaClose = 20,
};

// Runs action code for window wn with up to four argument pointers (the
// callers' own: p1 of codes 1, 4, 5, 6, 8, 9, 11, 12, 18, 19 points to an
// int; code 2's p3 to the 16-bit tool action code or null; code 10's p1 to
// the OK flag (int); code 15's p2 to the 16-bit item position and p3 to
// the 32-bit item code). Returns 1 to go on, else the answer (0 refuses a
// test). Main thread only.
int WnAction(int wn, int action, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr, void* p4 = nullptr);
// How often each code ran since the last reset (main thread; a test reads
// it to see which fallback ran).
int WnActionCount(int action);
void ResetWnActionCounts();
