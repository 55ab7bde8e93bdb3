#include "planner/p4paintprims.h"

#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "winmgr/w4vars.h"

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

void Record(const char* name, short wn) { Calls().push_back(std::string(name) + " " + std::to_string(wn)); }

m4date DateOf(int packed) {
  m4date d{};
  d.year = int16_t(packed / 10000);
  d.month = int16_t(packed / 100 % 100);
  d.day = int16_t(packed % 100);
  return d;
}

int Packed(const m4date& d) { return d.year * 10000 + d.month * 100 + d.day; }

}  // namespace

const std::vector<std::string>& PlannerPaintCalls() { return Calls(); }
void ClearPlannerPaintCalls() { Calls().clear(); }

void RecordPlannerPaintCall(const char* name, short wn) { Record(name, wn); }
void UpdateResDayW(short wn) { Record("UpdateResDayW", wn); }

void HalfYearMonPos(short wn, int k, int* x, int* y) {
  const int columns = GetCalendarFields(wn).columns > 0 ? GetCalendarFields(wn).columns : 1;
  *x = 10 + (k % columns) * 230;
  *y = 40 + (k / columns) * 145;
}

void DrawMonthCal(short wn, int, int, const m4date&, const m4date&, int) { Record("DrawMonthCal", wn); }
int GetWeekNr2(const m4date& date, int* year) {
  // ISO 8601: the week holding the year's first Thursday is week 1.
  auto dayNumber = [](int y, int m, int d) {  // days since 1970-01-01
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  };
  const int n = dayNumber(date.year, date.month, date.day);
  const int weekday = ((n % 7) + 7 + 3) % 7;  // 0 Monday
  const int thursday = n - weekday + 3;
  int y = date.year;
  if (thursday < dayNumber(y, 1, 1)) y--;
  if (thursday >= dayNumber(y + 1, 1, 1)) y++;
  if (year) *year = y;
  return (thursday - dayNumber(y, 1, 1)) / 7 + 1;
}

CalendarFields GetCalendarFields(short wn) {
  CalendarFields f;
  f.calendar = GetWnLong(wn, "CalendarCode");
  f.columns = GetWnLong(wn, "CalColumns");
  f.rows = GetWnLong(wn, "CalRows");
  f.months = GetWnLong(wn, "CalMonths");
  f.weekNr = GetWnLong(wn, "WeekNr");
  f.weekYear = GetWnLong(wn, "WeekYear");
  f.first = DateOf(GetWnLong(wn, "FirstDate"));
  f.selected = DateOf(GetWnLong(wn, "SelectedDate"));
  f.days = GetWnLong(wn, "DaysShown");
  f.viewMode = GetWnLong(wn, "ViewMode");
  return f;
}

void PutCalendarFields(short wn, const CalendarFields& f) {
  PutWnLong(wn, "CalendarCode", f.calendar, GetThreadExec());
  PutWnLong(wn, "CalColumns", f.columns, GetThreadExec());
  PutWnLong(wn, "CalRows", f.rows, GetThreadExec());
  PutWnLong(wn, "CalMonths", f.months, GetThreadExec());
  PutWnLong(wn, "WeekNr", f.weekNr, GetThreadExec());
  PutWnLong(wn, "WeekYear", f.weekYear, GetThreadExec());
  PutWnLong(wn, "FirstDate", Packed(f.first), GetThreadExec());
  PutWnLong(wn, "SelectedDate", Packed(f.selected), GetThreadExec());
  PutWnLong(wn, "DaysShown", f.days, GetThreadExec());
  PutWnLong(wn, "ViewMode", f.viewMode, GetThreadExec());
}

int PlannerViewMode(short wn) { return GetCalendarFields(wn).viewMode; }
