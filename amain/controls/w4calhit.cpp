#include "controls/w4calhit.h"

#include <vector>

#include "platform/ostext.h"
#include "platform/osmouse.h"
#include "platform/oswindows.h"
#include "base/m4datetypes.h"
#include "base/m4filelock.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "planner/p4hitgeom.h"
#include "planner/p4paintprims.h"
#include "planner/p4criteria.h"
#include "planner/p4load.h"
#include "planner/p4timebox.h"
#include "values/m4calendar.h"
#include "values/m4date.h"
#include "values/m4datenames.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

bool IsClass(int wn, const char* name) { return WindowIsNamedClass(short(wn), name); }

// Tests r (mirrored) against the point; on a hit the track state takes
// the press with the mode, value and date, and the feedback (repaint or
// invert).
bool Take(int wn, M4Rect r, int32_t point, int mode, int value, const m4date& date, bool invert) {
  AdjustWindowMirror(short(wn), &r);
  if (!M4PtInRect(point, r)) return false;
  TrackState& t = Track();
  t.rect = r;
  t.mode = mode;
  t.value = value;
  t.date = date;
  MarkTrackPress(wn);
  if (invert)
    InvertM4Rect(wn, r.top, r.left, r.bottom, r.right);
  else
    SetUpdate(short(wn));
  return true;
}

m4date Plus(const m4date& d, int days) {
  m4date out{};
  AddDate(&d, days, &out);
  return out;
}

int DaysOfMonth(int calendar, const m4date& s) {
  m4date c = s;
  if (calendar == 7) {
    GregorianDateToPersian(&c);
    return M4DaysInMonthP(c.year, c.month);
  }
  if (calendar == 6) {
    if (!GregorianDateToHijri(&c)) return 0;
    return M4DaysInMonthH(c.year, c.month);
  }
  return M4DaysInMonth(s.year, s.month);
}

bool HitHalfYear(int wn, int32_t point) {
  const PlannerSelection sel = ReadPlannerSelection(wn);
  const std::vector<uint8_t>* marked = PlannerBuffer(wn, kMarkedDays);
  const std::vector<uint8_t> none;
  int colWidth = 0, rowHeight = 0;
  HalfYearCellSize(wn, &colWidth, &rowHeight);
  const int ct = CurCompileType();
  const bool halfYear = IsClass(wn, "HalfYearWClass");
  const bool picker = !halfYear;
  const int k = sel.weekCalendar == 6 || sel.weekCalendar == 7 ? sel.weekCalendar : int(DateOrder());
  m4date s = sel.start;
  int dayOffset = 0;
  for (int m = 0; m < sel.months; m++) {
    int x = 0, y = 0;
    HalfYearMonPos(wn, m, &x, &y);
    const M4Rect title = halfYear && (ct == 10 || ct == 13)
                             ? M4Rect{int16_t(y - 40), int16_t(x - 23), int16_t(y + 5 * rowHeight + 4), int16_t(x + 200)}
                             : M4Rect{int16_t(y - 36), int16_t(x + 69), int16_t(y - 18), int16_t(x + 180)};
    if (Take(wn, title, point, 14, m, s, false)) return true;
    int wd = GetDateNameId(k, &s);
    if (k == 7) wd = ((wd + 1) % 7) + 1;
    const int days = DaysOfMonth(sel.calendar, s);
    int previous = -1;
    for (int d = 1; d <= days; d++) {
      const m4date day = Plus(s, d - 1);
      int col = 0, row = 0;
      GetMonthPos(wn, d, dayOffset, marked ? marked : &none, day, wd, &col, &row, nullptr);
      const int Y = y + row * rowHeight;
      if (row * rowHeight != previous) {
        const m4date weekDate = row == 0 ? Plus(day, -(wd - 1)) : day;
        const M4Rect week{int16_t(Y - 9), int16_t(x - 24), int16_t(Y + 4), int16_t(x - 4)};
        if (Take(wn, week, point, 16, m, weekDate, false)) return true;
      }
      previous = row * rowHeight;
      const int X = x + col * colWidth;
      const M4Rect cell = picker && ct == 10
                              ? M4Rect{int16_t(Y - 14), int16_t(X - 13), int16_t(Y + rowHeight - 17),
                                       int16_t(X + colWidth - 16)}
                              : M4Rect{int16_t(Y - 11), int16_t(X + 10), int16_t(Y + 6), int16_t(X + 27)};
      if (Take(wn, cell, point, 15, m, day, true)) return true;
    }
    dayOffset += days;
    AddMonthsToDate(sel.weekCalendar, &s, 1);
  }
  return false;
}

bool HitMonth(int wn, int32_t point) {
  const PlannerSelection sel = ReadPlannerSelection(wn);
  M4Rect W{};
  OSWindowRect(wn, &W);
  const int ct = WindowCompileType(wn);
  int c = 0;
  M4Rect G{};
  if (ct == 2 || ct == 8 || ct == 9) {
    c = 31;
    G = M4Rect{42, 20, -4, 238};
  } else if (ct == 7 || ct == 12) {
    c = (W.right - (ct == 7 ? 20 : 35) - W.left) / 7;
    G = M4Rect{42, 25, -69, int16_t(7 * c + 26)};
  } else {
    c = (W.right - 80 - W.left) / 7;
    G = M4Rect{42, 60, -69, int16_t(7 * c + 61)};
  }
  CalcRect(wn, &G);
  int h = 70;
  if (ct == 2 || ct == 7 || ct == 8 || ct == 9 || ct == 10 || ct == 12 || ct == 13) h = (W.bottom - 170 - W.top) / 5;
  for (int w = 0; w < sel.weeks; w++) {
    const int o = w * h;
    const int t = W.top + o;
    M4Rect week{};
    if (ct == 2 || ct == 8 || ct == 9)
      week = M4Rect{int16_t(t + 52), int16_t(W.left + 2), int16_t(t + 68), int16_t(G.left - 2)};
    else if (ct == 4 || ct == 11)
      week = M4Rect{int16_t(t + 32), int16_t(W.left + 20), int16_t(t + 44), int16_t(W.left + 33)};
    else if (ct == 5)
      week = M4Rect{int16_t(t + 52), int16_t(W.left + 5), int16_t(t + 64), int16_t(W.left + 18)};
    else if (ct == 10)
      week = M4Rect{int16_t(t + 46), W.left, int16_t(t + 40 + h), int16_t(W.left + 52)};
    else
      week = M4Rect{int16_t(t + 69), int16_t(W.left + 4), int16_t(t + 81), int16_t(W.left + 55)};
    if (Take(wn, week, point, 19, w, sel.start, false)) return true;
    for (int k = 0; k < 7; k++) {
      const m4date d = Plus(sel.start, 7 * w + k);
      const int l = G.left + k * c, r = G.left + (k + 1) * c;
      M4Rect day{};
      if (ct == 1)
        day = M4Rect{int16_t(t + 22), int16_t(l + 1), int16_t(t + 21 + h), int16_t(r)};
      else if (ct == 4 || ct == 11)
        day = M4Rect{int16_t(t + 23), int16_t(l + 1), int16_t(t + 22 + h), int16_t(r)};
      else
        day = M4Rect{int16_t(t + 42), int16_t(l + 3), int16_t(t + 41 + h), int16_t(r)};
      if (Take(wn, day, point, 18, w, d, false)) return true;
    }
  }
  return false;
}

// The time-box groups of one buffer: a 32-bit count n, then n groups a
// day for the seven days, laid out in the view's mode ("flags[20]").
bool HitBoxBuffer(int wn, const std::vector<uint8_t>& buffer, int32_t point, int mode, int count) {
  if (count < 0 || count > 3) return false;
  PlannerCursor cursor{&buffer, 4};
  for (int day = 0; day < 7; day++) {
    M4Rect r{};
    GetWeekDayRect2(wn, day, &r);
    for (int i = 0; i < count; i++)
      if (HitTimeBoxes(wn, r, &cursor, 1, point, mode)) return true;
  }
  return false;
}

bool HitWeek(int wn, int32_t point) {
  const PlannerSelection sel = ReadPlannerSelection(wn);
  M4Rect W{};
  OSWindowRect(wn, &W);
  for (int k = 0; k < 7; k++) {
    M4Rect column{};
    GetWeekDayRect2(wn, k, &column);
    const M4Rect title{int16_t(W.top + 14), column.left, int16_t(column.top - 19), column.right};
    if (Take(wn, title, point, 17, k, Plus(sel.start, k), true)) return true;
  }
  if (const std::vector<uint8_t>* b = PlannerBuffer(wn, kTimeBoxes1)) {
    int pos = 0;
    const int n = GetTurnedLongInt(*b, &pos);
    if (pos == 4 && HitBoxBuffer(wn, *b, point, CriteriaInt(PlannerCriteria(wn), "flags[20]"), n)) return true;
  }
  if (const std::vector<uint8_t>* b = PlannerBuffer(wn, kTimeBoxes2)) {
    int pos = 0;
    const int n = GetTurnedLongInt(*b, &pos);
    if (pos == 4) {
      SetPlannerSelectionInt(wn, "TimeBoxes2", n);
      if (HitBoxBuffer(wn, *b, point, CriteriaInt(PlannerCriteria(wn), "flags[20]"), n)) return true;
    }
  }
  return false;
}

bool HitTaskPane(int wn, int32_t point) {
  // The edit-field font is made current, as the pane's painter has it; the
  // hit test itself measures nothing.
  SetEditFont(wn);
  const std::vector<uint8_t>* b = PlannerBuffer(wn, kDayList);
  if (!b) return false;
  M4Rect L{};
  GetDayW2Rect(wn, &L, true);
  AdjustWindowMirror(short(wn), &L);
  const acdesc* a0 = WindowAcd(wn, 0);
  const acdesc* a1 = WindowAcd(wn, 1);
  const int first = a1 ? a1->scroll : 0;
  const int visible = a0 ? a0->page : 0;
  PlannerCursor c{b, 0};
  int32_t count = 0;
  if (!c.Long(&count)) return false;
  int p = 0;
  for (int32_t i = 0; i < count; i++) {
    int32_t id = 0, unused = 0, mark = 0, open = 0, value = 0, children = 0;
    if (!c.Long(&id) || !c.Long(&unused)) return false;
    const int markPos = c.pos;
    if (!c.Long(&mark)) return false;
    const int openPos = c.pos;
    if (!c.Long(&open)) return false;
    for (int s = 0; s < 4; s++)
      if (!c.Str(nullptr)) return false;
    if (!c.Long(&value) || !c.Long(&children) || children < 0) return false;
    for (int32_t k = 0; k < children; k++)
      if (!c.Str(nullptr) || !c.Str(nullptr)) return false;
    if (17 * first <= p && p <= 17 * (first + visible)) {
      const int Y = L.top + p - 17 * first;
      TrackState& t = Track();
      auto box = [&](const M4Rect& r, int at, int stored) {
        if (!M4PtInRect(point, r)) return false;
        t.rect = r;
        t.mode = 30;
        t.value = at;
        t.value2 = stored;
        MarkTrackPress(wn);
        InvertM4Rect(wn, r.top, r.left, r.bottom, r.right);
        return true;
      };
      if (children > 0 &&
          box(M4Rect{int16_t(Y + 4), int16_t(L.left + 67), int16_t(Y + 15), int16_t(L.left + 78)}, openPos,
              open == 0 ? 1 : 0))
        return true;
      if ((mark & 0xffff) == 0 &&
          box(M4Rect{int16_t(Y + 3), int16_t(L.left + 55), int16_t(Y + 15), int16_t(L.left + 67)}, markPos,
              mark == 0 ? 65536 : 0))
        return true;
      const M4Rect row{int16_t(Y + 1), int16_t(L.left + 80), int16_t(Y + 16), L.right};
      if (M4PtInRect(point, row)) {
        t.rect = row;
        t.mode = 29;
        t.value = id;
        t.company = value;
        MarkTrackPress(wn);
        t.inverted = true;
        InvertM4Rect(wn, row.top, row.left, row.bottom, row.right);
        return true;
      }
    }
    p += 17;
    if (open != 0) p += 17 * children;
  }
  return false;
}

}  // namespace

bool HitCalendar(int wn, int32_t point) {
  if (IsClass(wn, "HalfYearWClass") || IsClass(wn, "DateSClass")) return HitHalfYear(wn, point);
  if (IsClass(wn, "MonthWClass")) return HitMonth(wn, point);
  if (IsClass(wn, "WeekWClass")) return HitWeek(wn, point);
  if (IsClass(wn, "DayWClass")) return HitTaskPane(wn, point);
  return false;
}
