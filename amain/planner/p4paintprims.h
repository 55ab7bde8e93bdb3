// The month and planner drawing steps of the planner views that the
// window painters call (day, month and resource planners; month grids;
// resource-type month headers and grids), and the fields of a calendar
// window's record area that those painters read and write.
//
// Until the planner views draw their own content each step records its
// call (name and window) for the tests and the log; the month position and
// the week number are computed. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "base/m4datetypes.h"  // m4date
#include "base/m4filelock.h"   // M4Rect

// The calls recorded so far ("UpdateDayW 3", ...), oldest first.
const std::vector<std::string>& PlannerPaintCalls();
void ClearPlannerPaintCalls();

// Notes a painter's call (the day and month views note theirs).
void RecordPlannerPaintCall(const char* name, short wn);
// The day resource planner: hour columns from the first hour (8 in the
// compile types 2, 8 and 9, else 0), date and hour labels, night and
// red-day shading, hour lines (midnight and the current hour marked), row
// lines, rows and bars. Nothing while "sStartDate" is blank.
void UpdateResDayW(short wn);
// The month (mode 0) or week (mode 1) resource planner: header, frame, day
// lines, row lines, month separators, rows and bars.
void UpdateResMonW(short wn, int mode);
// The top left of month k of a month grid of window wn: columns of 230,
// rows of 145 pixels, from (10, 40).
void HalfYearMonPos(short wn, int k, int* x, int* y);
// Draws the month of first at (x, y): title, week numbers, today and the
// selected day marked, day numbers in the colours of the window's red-day
// buffer (from *dayIndex, which grows by the month's days). *weekNr (when
// given) advances with the rows, wrapping after the buffer's last week.
void DrawMonthCal(short wn, int x, int y, const m4date& first, const m4date& selected, int weekNr,
                  int* dayIndex = nullptr, int* weekOut = nullptr);
// The planner's header above grid for n day columns from start: month
// bands and names, weekday names, day numbers and week numbers.
void DrawResMonDays(short wn, const M4Rect& grid, int n, const m4date& start, int mode);
// The day lines and red days of n column boundaries; *todayX the x of
// today's mark or -1.
void DrawResMonGrid(short wn, const M4Rect& grid, const m4date& start, int n, int32_t* todayX, int mode);
// The row lines, broken around x = split unless split is -1.
void DrawResMonHGrid(short wn, const M4Rect& grid, int split);
// The month-end lines of hotel and restaurant-table planners.
void DrawResMonSeparators(short wn, const M4Rect& grid, const m4date& start, int n, int mode);
// Row labels and reservation bars inside r (mode 0 month, 1 week, 2 day
// planner; a the horizontal factor, h0 the first hour); the reservation
// buffer's value V, or -1 without a buffer. A buffer cut short draws the
// rows and bars it holds.
int32_t UpResMonW1(short wn, const M4Rect& r, int mode, int16_t a, int16_t h0);
// The 32-bit field of the criteria record that every paint of a resource
// planner sets to the reservation buffer's value V (-1 without a buffer),
// for the scripts to read; a register without it is left alone.
constexpr const char kResPlanDisplayField[] = "long3";
// Removes the last characters of the length-byte text until it fits w
// pixels in the small bold font.
void CutLineToFit(short wn, unsigned char* text, int w);
// The ISO week number of the date (week year in *year).
int GetWeekNr2(const m4date& date, int* year);

// The calendar fields of a window's record area (the planner's record
// layout, kept as window variables of these names until that layout is
// built): the calendar code, the grid's columns, rows and month count,
// the week number and year, the first shown and the selected date, the
// number of days shown and the planner's view mode.
struct CalendarFields {
  int calendar = 0;
  int columns = 0, rows = 0, months = 0;
  int weekNr = 0, weekYear = 0;
  m4date first{}, selected{};
  int days = 0;
  int viewMode = 0;
};
CalendarFields GetCalendarFields(short wn);
void PutCalendarFields(short wn, const CalendarFields& f);
// The planner's period kind: 0 month, 1 week, 2 and 3 day.
int PlannerViewMode(short wn);
