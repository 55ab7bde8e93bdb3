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

#include "winmgr/w4wnaction.h"

// Operations-menu items every window handles.
constexpr int32_t kOpsNew = 70;
constexpr int32_t kOpsDuplicate = 71;
constexpr int32_t kOpsNewActivity = 74;

// The dispatch behind WnAction (winmgr/w4wnaction.h), which the start-up
// seams register: the window's class action procedure, then the built-in
// fallbacks. Main thread only.
int WnActionDispatch(int wn, int action, void* p1, void* p2, void* p3, void* p4);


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
