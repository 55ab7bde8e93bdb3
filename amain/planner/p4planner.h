// Planner views: the services the idle work calls.
//
// Stand-in until the planner views are built: no planner window is open,
// so its idle step has nothing to track.
#pragma once

#include <cstdint>
#include <string>

// The planner windows' idle step (tracks the current activity).
void IdleTrackActivity();

// Loads the window's data again (its record lists, planner or to-do
// rows); flag 1 also when nothing changed. Stand-in until the planner
// issue: record-list windows refill their rows, and the window's reload
// mark is cleared.
void WindowLoadGeneral(int window, int flag);
// Computes the grid of a month window ("MonthWClass") from its
// criteria record; with fetch it also asks for the activities of the
// shown dates. Nothing for other windows.
void FillMonthW(int wn, bool fetch);
// Loads the to-do data again (nothing until the planner issue).
void LoadTodos();

class hstring;
// Brings the pipeline window's item of the record up to date (kind 0: the
// record was read). The pipeline's items come with the planner views: for
// now the call is logged.
void PunchPipelineItem(int window, int kind, const hstring& id);

struct M4Rect;
// The grid rectangles of the resource planners, the restaurant-table
// planner, the week view and the to-do list: the list rectangle of the
// window's definition in window coordinates (until the planner views
// draw their own grids).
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
// The planner views' openers and selections that a click on a calendar,
// planner or to-do item ends in. Stand-ins until the planner views are
// built: each call is logged ("Planner <name> window ...").
void OpenActivity(int window, int serial, int company, const m4date* date);
void OpenDayView(int window, const m4date* date);
void PasteDate(int window, const m4date* date);
void FillResDayW(int window);
void SelectToDoW(int window, int company, int serial, const M4Rect* rect);

// A size text of the About window: UI text textNo, a blank, value / 1024
// with one decimal (a value in kilobytes shown in megabytes), a blank and
// UI text 1094.
std::string MakeSpaceInfoText(int textNo, int32_t value);
