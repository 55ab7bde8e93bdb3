// Presses in the calendars the core draws itself: the half-year view and
// the date picker, the month view, the week view and the task pane of
// the day window. A press on a month title, week number, day, time box or
// task fills the track state with the mode its release acts on.
#pragma once

#include <cstdint>

// True when the press at point (window coordinates) was a calendar's.
bool HitCalendar(int wn, int32_t point);
