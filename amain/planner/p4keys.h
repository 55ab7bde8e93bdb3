// Keys of the planner views: the date-selection window, the half-year
// view and the time boxes of the calendars.
#pragma once

#include <cstdint>

struct M4Rect;

// Keys in a date-selection window (arrows move the date, Enter pastes it
// into the mother window); true when consumed. code is the key's
// navigation code.
bool HandleDateSKey(int wn, int32_t key, int code, bool shift);
// Keys in a half-year view (arrows move the date, Enter opens the day);
// true when consumed.
bool HandleHalfYearWKey(int wn, int32_t key, int code, bool shift);
// Moves between the time boxes of a day, week, month or half-year view in
// the direction (7 Left, 8 Up, 9 Right, 10 Down) from start (null: the
// window's selection); true when it moved.
bool NavigateInCalendar(int wn, int direction, const M4Rect* start);
