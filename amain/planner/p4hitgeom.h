// Planner views: what a press in a calendar or planner is located by. The
// view's selection record read as numbers, the byte buffers a view keeps
// for the window it fills (marked days, time boxes, tasks, resources) and
// the geometry of its months, days and panes.
//
// Least forms until the planner views draw themselves: the buffers are
// whatever the view's filler (or a test) put there, and every read of
// them is bounded by their size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4datetypes.h"
#include "base/m4filelock.h"  // M4Rect

struct M4Rect;

// The selection record of a calendar or planner window (a record of
// "RcVc" or the view's own register), read by field name; a field the
// register lacks reads as 0 (a blank date).
struct PlannerSelection {
  m4date start{};       // "sd" (else "sStartDate"): the first day shown
  int months = 0;       // "Months": months of a half-year view or date picker
  int weeks = 0;        // "Weeks": weeks of a month view
  int days = 0;         // "Days" (else "long1"): columns of a resource planner
  int calendar = 0;     // "Calendar": 6 Hijri, 7 Persian, else Gregorian
  int weekCalendar = 0; // "WeekCalendar": the week-day calendar
  int viewKind = 0;     // "ViewMode" (else "flags[20]", the period kind)
  int planKind = 0;     // "PlanKind": the field a pressed resource code goes to
};
PlannerSelection ReadPlannerSelection(int wn);
// Writes n into the selection record's 16-bit or 32-bit field of the name,
// when the register has it.
void SetPlannerSelectionInt(int wn, const char* field, int n);

// The buffers a planner view keeps on its window. A buffer belongs to the
// opening of the window it was set for: a window that reuses the number
// has none.
// The day-range fetch keeps its six buffers as kTimeBoxes1 (the wide
// time boxes), kTextLines, kTimeBoxes2 (the narrow time boxes), kDayInfo
// (3 bytes a day), kDayList (the day window's check list, whose done and
// expanded words a click toggles) and kDaySpare.
enum PlannerBufferKind {
  kMarkedDays,
  kTimeBoxes1,
  kTimeBoxes2,
  kResourceBuffer,
  kTextLines,
  kDayInfo,
  kDayList,
  kDaySpare,
  kPlannerBufferKinds
};
// Removes the window's buffer of the kind.
void DropPlannerBuffer(int wn, int kind);
void SetPlannerBuffer(int wn, int kind, std::vector<uint8_t> bytes);
// Null when the window has no buffer of the kind.
const std::vector<uint8_t>* PlannerBuffer(int wn, int kind);

// The rectangle of the row selected in the window's self-painted list
// (empty when none was selected in this opening of the window).
void SetPlannerSelectedRow(int wn, const M4Rect& r);
M4Rect PlannerSelectedRow(int wn);

// Writes a big-endian 32-bit value at pos of the window's buffer; false
// (nothing written) when the buffer is missing or too short.
bool SetPlannerBufferLong(int wn, int kind, int pos, int32_t value);

// A bounded big-endian reader over a planner buffer: a read past the end
// fails and leaves the cursor at the end.
struct PlannerCursor {
  const std::vector<uint8_t>* bytes = nullptr;
  int pos = 0;
  bool Long(int32_t* out);
  // A length-byte string: its text into out (null: skipped).
  bool Str(std::vector<uint8_t>* out);
  // The same string into a text, its room reused from the last one.
  bool Text(std::string* out);
  bool Skip(int n);
};
// Reads a big-endian 32-bit value at *pos and advances; 0 past the end.
int32_t GetTurnedLongInt(const std::vector<uint8_t>& buffer, int* pos);

// Cell size of a half-year view or date picker (25 by 20; 46 by 46 on a
// date picker of the tablet and phone compile types 7, 10, 12, 13).
void HalfYearCellSize(int wn, int* colWidth, int* rowHeight);
// The position of a month of a half-year view or date picker is the
// painter's (planner/p4paintprims HalfYearMonPos), so presses land where
// the months are drawn.
// The cell (column 0..6, row from 0) of day (1-based) of a month whose
// first day falls on weekday firstWeekday (1..7); colour = the day's
// colour from the marked-days buffer (a 32-bit word a day at 4 x
// (dayOffset + day) + 4, dayOffset being the days of the months shown
// before this one; 1 is red, 19; past the buffer's end 0).
void GetMonthPos(int wn, int day, int dayOffset, const std::vector<uint8_t>* marked, const m4date& date,
                 int firstWeekday, int* col, int* row, int* colour);
// The column of day (0..6) of a week view, from the week table of the
// window's compile type, through CalcRect.
void GetWeekDayRect2(int wn, int day, M4Rect* r);
// The week table of a compile type: the left of day 0, the top of the day
// area and the day width.
void WeekViewTable(int compileType, int* left, int* top, int* width);
// The task pane of the day window.
void GetDayW2Rect(int wn, M4Rect* r, bool flag);
