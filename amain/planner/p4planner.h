// Planner views: the services the idle work calls.
//
// Stand-in until the planner views are built: no planner window is open,
// so its idle step has nothing to track.
#pragma once

#include <cstdint>
#include <string>

// The planner windows' idle step (tracks the current activity).
void IdleTrackActivity();

// Loads the content of special window wn by its class (record lists,
// calendar, planner buffers, to-do items, pipeline, archive); fetch is
// passed to the month, half-year and date-picker fills. Timed under
// "WindowLoadGeneral". During the restore of saved windows the load is
// only marked pending; nothing is loaded while quitting, nor for a number
// outside 1..100 or without a window.
void WindowLoadGeneral(int wn, int fetch);
// Computes the grid of a month window ("MonthWClass") from its
// criteria record; with fetch it also asks for the activities of the
// shown dates. Nothing for other windows.
void FillMonthW(int wn, bool fetch);
// Loads the to-do data again (nothing until the planner issue).
void LoadTodos();


struct M4Rect;
// The grid rectangles of the resource planners, the restaurant-table
// planner, the week view and the to-do list in window coordinates, by the
// window's compile type; with flag set the bottom edge follows the
// visible rows of the first control.
void GetResMonRect(short wn, M4Rect* r, bool flag);
void GetRTMonRect(short wn, M4Rect* r, bool flag);
void GetWeekWRect(int wn, M4Rect* r, bool flag);
void GetToDoRect(short wn, M4Rect* r, bool flag);

// Scrolling the day and week views and the resource planners after their
// scroll bar moved: the first visible row of control cn becomes 0 for a
// negative pos, else at most the control's rows less its visible rows;
// the window is repainted. The resource planners move their first scroll
// bar on a visible tile with the grid.
void DayWSetScr(int wn, int cn, int pos);
void ResMonWSetScr(int wn, int cn, int pos);

struct m4date;
// The resource planners' fetch ("FillResourceMonthClient") of the day
// planner and of the month or week planner: the reservation and day-
// information buffers are replaced and the rows of the first control and
// of the scroll control follow the reservation rows.
void FillResDayW(int wn);
void FillResMonW(int wn);

// The planner views' openers and selections that a click on a calendar,
// planner or to-do item ends in. OpenDayView opens a day window on the
// date with a copy of the window's criteria (empty "f2"); PasteDate
// pastes the date as text into the current field of the picker's mother
// window and closes the picker (nothing without a mother). SelectToDoW
// selects the clicked to-do row (rect its rectangle), scrolling the list
// by one row when the row lies half outside it.
void OpenActivity(int window, int serial, int company, const m4date* date);
void OpenDayView(int window, const m4date* date);
void PasteDate(int window, const m4date* date);
void SelectToDoW(int window, int company, int serial, const M4Rect* rect);

// A size text of the About window: UI text textNo, a blank, value / 1024
// with one decimal (a value in kilobytes shown in megabytes), a blank and
// UI text 1094.
std::string MakeSpaceInfoText(int textNo, int32_t value);
