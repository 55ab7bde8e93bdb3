#include "planner/p4browse.h"

#include "base/m4datetypes.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "planner/p4criteria.h"
#include "planner/p4load.h"
#include "planner/p4planner.h"
#include "records/m4record.h"
#include "values/m4calendar.h"
#include "values/m4date.h"
#include "values/m4datenames.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"

namespace {

bool Blank(const m4date& d) { return d.year == 0 && d.month == 0 && d.day == 0; }

// The criteria record of wn when it has the planner's start date.
record Criteria(int wn) {
  if (!WindowDesc(wn)) return record();
  record rc = PlannerCriteria(wn);
  if (!rc.get_dpr() || rc.field_number("sStartDate") < 0) return record();
  return rc;
}

// Moves the start date, and the end date when it is set, by n days.
void MoveDays(record& rc, int n) {
  for (const char* name : {"sStartDate", "sEndDate"}) {
    if (rc.field_number(name) < 0) continue;
    m4date d{};
    rc.get_date(name, d);
    if (Blank(d)) continue;
    m4date out{};
    AddDate(&d, n, &out);
    rc.set_date(name, out);
  }
}

void Retitle(int wn) {
  SetWindowTitle(short(wn));
  SetUpdate(short(wn));
}

void Reload(int wn) {
  WindowLoadGeneral(wn, 1);
  if (WindowDesc(wn)) Retitle(wn);
}

}  // namespace

void HalfYearBrowse(int wn, int n) {
  record rc = Criteria(wn);
  if (!rc.get_dpr()) return;
  const int calendar = CriteriaInt(rc, "AccSpec");
  const bool monthEnd = WindowIsNamedClass(short(wn), "MonthWClass") || WindowIsNamedClass(short(wn), "CalendarWClass");
  for (const char* name : {"sStartDate", "sEndDate"}) {
    if (rc.field_number(name) < 0) continue;
    m4date d{};
    rc.get_date(name, d);
    if (Blank(d)) continue;
    AddMonthsToDate(calendar, &d, n);
    if (monthEnd && name[1] == 'E') d.day = int16_t(M4DaysInMonth(d.year, d.month));
    rc.set_date(name, d);
  }
  // A hotel planner shows the same rooms after the move.
  const int cn = WindowIsNamedClass(short(wn), "ResHotelWClass") ? GetScrollCn(wn) : -1;
  acdesc* a = cn >= 0 ? WindowAcd(wn, cn) : nullptr;
  const int32_t scroll = a ? a->scroll : 0, value = a ? a->value : 0;
  WindowLoadGeneral(wn, 1);
  if (!WindowDesc(wn)) return;
  if (cn >= 0 && (a = WindowAcd(wn, cn)) != nullptr) {
    a->scroll = scroll;
    a->value = value;
  }
  Retitle(wn);
}

void WeekBrowse(int wn, int n) {
  record rc = Criteria(wn);
  if (!rc.get_dpr()) return;
  MoveDays(rc, n);
  Reload(wn);
}

void WeekBrowseMonday(int wn, int n) {
  record rc = Criteria(wn);
  if (!rc.get_dpr()) return;
  MoveDays(rc, n);
  if (n == 7 || n == -7) {
    m4date start{};
    rc.get_date("sStartDate", start);
    for (int step = 0; !Blank(start) && step < 6 && GetDateNameId(0, &start) != 1; step++) {
      MoveDays(rc, 1);
      rc.get_date("sStartDate", start);
    }
  }
  Reload(wn);
}

void DayBrowse(int wn, int n) {
  record rc = Criteria(wn);
  if (!rc.get_dpr()) return;
  MoveDays(rc, n);
  if (WindowHasCalendar(wn)) FillCalendar(wn);
  FillDayW(wn);
  if (WindowDesc(wn)) Retitle(wn);
}
