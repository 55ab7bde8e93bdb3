// Planner windows: the one loader of special windows by class, the
// calendar control of a window (its grid counts and the script hook that
// fills its entries) and the
// frame drawn round a planner area. Main thread only.
#pragma once

#include "base/m4datetypes.h"  // m4date
#include "base/m4filelock.h"   // M4Rect
#include "records/m4record.h"

// True when the window's definition holds a calendar control (kind 48);
// a "MonthWClass" window always counts as having one.
bool WindowHasCalendar(int wn);

// The calendar control's grid for a content rectangle and compile type:
// the rectangle before CalcRect resolves its negative edges, and the row
// height (at least 1 even in a window too small for five rows).
M4Rect CalendarGridRect(int compileType, const M4Rect& content);
int CalendarRowHeight(int compileType, const M4Rect& content);
// The week rows of a resolved grid rectangle: 0 for an empty grid.
int CalendarWeekRows(const M4Rect& grid, int rowHeight);
// Rebuilds the calendar of window wn: discards its entries, writes the
// grid counts into "flags[1]".."flags[4]", runs "<class>FillCalendar"
// with the window number and lays overlapping entries side by side.
void FillCalendar(int wn);

// The period of a calendar window for the value of its "flags[10]"
// control: 2 day, 1 week (Monday to Sunday), 0 month; any other value
// changes nothing. False when nothing changed.
bool SetCalendarPeriod(record& rc, int value);

// The frame of the planner area r of window wn, enclosing the area's
// scroll bar (pattern 3 in "KestavoWClass" windows, else 113); mirrored in
// a right-to-left window.
void DropFrameM4Rect(int wn, const M4Rect& r);

// The half-year window and the date picker: with fetch the month grid
// ("flags[0..2]"), the red days and week numbers of the script hook
// "HalfYearSetRedDays" (two 32-bit week numbers into "long1" and "long2",
// then one 32-bit colour a day) and the period the painters show; then a
// repaint.
void FillHalfYearW(int wn, bool fetch);
struct handle_dummy_struct;
// Replaces *buffer by the area the script hook fills for the order, the
// first date and the number of months (none without the hook).
void HalfYearSetRedDays(int order, const m4date& first, int months, handle_dummy_struct** buffer);

// The window's first control of kind 16 or 107 on a visible tile, or -1.
int GetScrollCn(int wn);

// The day-range fetch of a day or week window ("ActsInDayClient"): the
// six buffers replace the window's, and the first visible hour is set.
void FillDayW(int wn);
void FillWeekW(int wn);
