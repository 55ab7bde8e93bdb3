// The window-action dispatcher: the built-in behaviour of a window that a
// script hook falls back to when the class has no routine for it.
//
// Until the class handlers exist every code gives its default answer: the
// test actions (button, insert, delete and overstrike tests, the
// activation test, OK and the update test) allow, the others do nothing.
#pragma once

#include <cstdint>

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

// Runs action code for window wn with up to four argument pointers;
// returns the action's answer (0 or 1 for the tests).
int WnAction(int wn, int action, void* a1 = nullptr, void* a2 = nullptr, void* a3 = nullptr, void* a4 = nullptr);
// How often each code ran since the last reset (main thread; a test reads
// it to see which fallback ran).
int WnActionCount(int action);
void ResetWnActionCounts();

class hstring;

// Application codes (M4AppCode fields, a 16-bit code): the readable text
// of the code shown in field fn, and the code of a text (0 for a text
// that names none). Until the class tables exist the text is the code's
// number.
void FnFromAppCode(int wn, int fn, hstring& out);
int16_t InAppCode(int wn, int fn, const unsigned char* text);
// Paste-special lists: whether windows are being arranged for one (none
// is until the list windows exist), and whether the list window takes
// several selections (none does until the list windows exist).
bool AdjustWindowsForPS();
bool PSWindowAllowsMultipleSelection(int wn);
