#include "planner/p4paintprims.h"

#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "winmgr/w4vars.h"

#include <cstring>

#include "platform/osdraw.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "base/m4time.h"
#include "defs/d8progtype.h"
#include "planner/p4calviews.h"
#include "planner/p4hitgeom.h"
#include "planner/p4criteria.h"
#include "planner/p4load.h"
#include "values/m4calendar.h"
#include "values/m4date.h"
#include "values/m4datenames.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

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

void HalfYearMonPos(short wn, int k, int* x, int* y) {
  M4Rect content{};
  WindowRect(wn, &content);
  const int W = content.right - content.left;
  int columnPitch = 230, rowPitch = 145, top = 38, left = 40;
  switch (WindowCompileType(wn)) {
    case 7: columnPitch = 250, rowPitch = 159, top = 0, left = (W - 180) / 2; break;
    case 10:
    case 13: columnPitch = 250, rowPitch = 159, top = 0, left = 30; break;
    case 12: columnPitch = 250, rowPitch = 159, top = 35, left = (W - 180) / 2; break;
    default: break;
  }
  // The columns the fill wrote ("flags[0]"); a register without the field
  // keeps them with the window's calendar fields.
  const record rc = PlannerCriteria(wn);
  const int c = rc.get_const_dpr() && rc.field_number("flags[0]") >= 0 ? CriteriaInt(rc, "flags[0]")
                                                                         : GetCalendarFields(wn).columns;
  const int column = c > 0 ? k % c : 0, row = c > 0 ? k / c : 0;
  *x = column * columnPitch + left + content.left;
  *y = row * rowPitch + top + content.top;
  if (WindowCompileType(wn) == 10 && WindowIsNamedClass(wn, "DateSClass")) {
    *x += 8;
    *y += 50;
  }
}

void DrawMonthCal(short wn, int x0, int y0, const m4date& first, const m4date& selected, int weekNr, int* dayIndex,
                  int* weekOut) {
  Record("DrawMonthCal", wn);
  if (!WindowDesc(wn) || first.year == 0) return;
  const bool picker = WindowIsNamedClass(wn, "DateSClass");
  const int front = CurCompileType();
  const bool large = front == 7 || front == 10 || front == 12 || front == 13;
  int cw = 0, ch = 0;
  HalfYearCellSize(wn, &cw, &ch);
  const bool rtl = WindowIsMirrored(wn);
  M4Rect frame{};
  OSWindowRect(wn, &frame);
  auto X = [&](int x) { return rtl ? frame.left + frame.right - x : x; };
  const CalendarFields f = GetCalendarFields(wn);
  const int order = f.calendar == 6 || f.calendar == 7 ? f.calendar : int(DateOrder());
  const std::vector<uint8_t>* marks = PlannerBuffer(wn, kMarkedDays);
  int pos = 4;
  const int32_t lastWeek = marks ? GetTurnedLongInt(*marks, &pos) : 0;
  m4date monthDate = first;
  monthDate.day = 1;
  int w0 = GetDateNameId(order, &monthDate);
  if (f.calendar == 7) w0 = (w0 + 1) % 7 + 1;
  unsigned char title[256] = {};
  MonthWTitle(wn, rtl, monthDate, title);
  SetEditFont(wn);
  DrawM4CalendarString(wn, X(x0 + 177), y0 - (picker && front == 10 ? 36 : 22), title, rtl ? 0 : 1, 193,
                       int16_t(large ? (picker ? 18 : 15) : 13));
  const int n = M4DaysInMonth2(order, &monthDate);
  m4date today{};
  GetCurDate(&today);
  int index = dayIndex ? *dayIndex : 0;
  int week = weekNr, lastY = -1;
  m4date d = monthDate;
  for (int i = 1; i <= n; i++) {
    int col = 0, row = 0, colour = 0;
    GetMonthPos(wn, i, index, marks, d, w0, &col, &row, &colour);
    const int x = col * cw, y = row * ch;
    if (y != lastY) {
      std::string text = week >= 1 ? std::to_string(week) : (IsLogApp() ? std::string() : rtl ? "-   " : "-");
      unsigned char p[256];
      p[0] = uint8_t(text.size());
      std::memcpy(p + 1, text.data(), text.size());
      DrawM4CalendarString(wn, rtl ? X(x0 - cw + 6) : x0 - cw + 18, y0 + y, p, rtl ? 0 : 1, 5, 0);
      if (n - i >= 6 && week > 0) week = week >= lastWeek && lastWeek > 0 ? 1 : week + 1;
      lastY = y;
    }
    M4Rect mark = picker && front == 10
                      ? M4Rect{int16_t(y0 + y - 17), int16_t(x0 + x - 12), int16_t(y0 + y + ch - 20),
                               int16_t(x0 + x + cw - 15)}
                      : M4Rect{int16_t(y0 + y - 14), int16_t(x0 + x + 11), int16_t(y0 + y + 3), int16_t(x0 + x + 28)};
    if (rtl) mark = M4Rect{mark.top, int16_t(X(mark.right)), mark.bottom, int16_t(X(mark.left))};
    const bool isSelected = DateComp(&d, &selected) == 0;
    if (DateComp(&d, &today) == 0) {
      if (picker) FillM4Rect(mark, isSelected ? 16 : 195);
      else FillM4Oval(mark, 16);
    } else if (picker) {
      FillM4Rect(mark, isSelected ? 16 : 1);
    } else if (isSelected) {
      FillM4Rect(mark, 16);
    }
    const std::string number = std::to_string(d.day);
    unsigned char p[256];
    p[0] = uint8_t(number.size());
    std::memcpy(p + 1, number.data(), number.size());
    DrawM4CalendarString(wn, rtl ? X(x0 + x + 13) : x0 + x + 25, y0 + y, p, rtl ? 0 : 1, colour ? colour : 2,
                         int16_t(picker && large ? 14 : 0));
    m4date next{};
    AddDate(&d, 1, &next);
    d = next;
  }
  if (dayIndex) *dayIndex = index + n;
  if (weekOut) *weekOut = week;
}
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

int PlannerViewMode(short wn) {
  // The period kind is the criteria record's "flags[20]" where the
  // register has it.
  const record rc = PlannerCriteria(wn);
  if (rc.get_dpr() && rc.field_number("flags[20]") >= 0) return CriteriaInt(rc, "flags[20]");
  return GetCalendarFields(wn).viewMode;
}
