// Moving the period a calendar or planner window shows: the window
// commands Next and Previous call these with the step of the window's
// class and mode. The dates moved are "sStartDate" and, when it is not
// blank, "sEndDate" of the window's criteria record; the window then
// loads the new period, takes its new title and is repainted. A window
// without "sStartDate" is left as it is. Main thread only.
#pragma once

// By n months in the calendar of "AccSpec"; in month and calendar windows
// the end date then lies on its month's last day. A hotel planner keeps
// its first visible row.
void HalfYearBrowse(int wn, int n);
// By n days.
void WeekBrowse(int wn, int n);
// By n days, and for n of 7 or -7 on day by day until the start is a
// Monday.
void WeekBrowseMonday(int wn, int n);
// By n days: the day view fetches its day again (after its calendar,
// when it has one).
void DayBrowse(int wn, int n);
