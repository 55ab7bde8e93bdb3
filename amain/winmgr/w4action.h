// The window-action dispatcher: the built-in behaviour of a window that a
// script hook falls back to when the class has no routine for it.
//
// WnAction first gives the event to the class's action procedure (WAFunc,
// fixed when the window opens); a procedure answer other than 1 is the
// result. Then the built-in handling runs: OK of the special windows (10),
// report defaults (13), the display fill of the special windows (14) and
// the Operations-menu items (15: 70 New, 71 Duplicate, 74 New activity for
// every window, the others through the class's SpecMenuFunc handler).
// Every other code answers 1: go on (for the tests 4, 8, 9, 12, 17: allow).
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

// Operations-menu items every window handles.
constexpr int32_t kOpsNew = 70;
constexpr int32_t kOpsDuplicate = 71;
constexpr int32_t kOpsNewActivity = 74;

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


// Action procedures of the classes this layer owns (WAFunc's table).
int apCompaniesT(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apCYW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apLocalMachineW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apIVD(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apPOSIVD(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apRestAccD(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apRestAccPriceLookupD(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apORDQTDActd(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apMailD(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apFormEditor(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apRepSpec(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apEditFieldsAccessGroupI(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apTranslateField(int wn, int code, void* p1, void* p2, void* p3, void* p4);
// Procedures of planners (planner/p4actions: they fetch the window's data
// again after its fields changed), the report generator, business
// intelligence and telephony; each lets the window manager go on (1).
int apDayW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apMonthW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apCalendarW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apPipelineW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apResDayW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apResMonW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apRTMonW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apToDoW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apWeekW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apRsW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apRepGenLookupV(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apRepGenD(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apBI(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apTelephonyRingtone(int wn, int code, void* p1, void* p2, void* p3, void* p4);

// The viewer apMailD's item 68 starts on a file: the first of the listed
// editors that exists, else "xdg-open". Started with an argument vector
// (never through a shell).
const char* QslDiffViewer();
