// Moving the period a calendar or planner window shows. Stand-in until
// the planner issue completes it in place: the dates moved are the
// "sd" (start) and "ed" (end, when set) date fields of the window's
// record; the view is marked for loading, retitled and repainted.
#pragma once

// By n months (the end date, when set, kept at its month's last day).
void HalfYearBrowse(int wn, int n);
// By n days.
void WeekBrowse(int wn, int n);
// By n days, and for n of 7 or -7 on day by day until a Monday.
void WeekBrowseMonday(int wn, int n);
// By n days (the day view).
void DayBrowse(int wn, int n);
