#include "planner/p4keys.h"

#include "controls/w4repaint.h"
#include "planner/p4criteria.h"
#include "planner/p4planner.h"
#include "records/m4record.h"
#include "values/m4calendar.h"
#include "values/m4date.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4title.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

// Navigation codes of M4NavChar.
constexpr int kTab = 1, kEnter = 4, kLeft = 7, kUp = 8, kRight = 9, kDown = 10, kSpace = 13;

// Days an arrow, Tab or right moves the selection (step is 1, or -1 where
// left and right swap); 0 for a key that moves nothing.
int DaysOf(int code, int step) {
  switch (code) {
    case kTab:
    case kRight: return step;
    case kLeft: return -step;
    case kUp: return -7;
    case kDown: return 7;
    default: return 0;
  }
}

// Moves the selected date ("sEndDate") by days. When it leaves the months
// shown, the first month ("sStartDate") follows by one month and the
// window is filled again and retitled; the window is repainted. extra is
// the number of months past the grid that still count as shown.
void MoveSelection(int wn, int days, int extra) {
  record rc = PlannerCriteria(wn);
  if (!rc.get_dpr() || rc.field_number("sEndDate") < 0) return;
  m4date start{}, selected{};
  if (rc.field_number("sStartDate") >= 0) rc.get_date("sStartDate", start);
  rc.get_date("sEndDate", selected);
  // A window opened with no selection starts from its first month.
  if (selected.year == 0) selected = start;
  m4date moved{};
  AddDate(&selected, days, &moved);
  if (moved.year == 0) return;
  rc.set_date("sEndDate", moved);
  bool scrolled = false;
  if (start.year != 0) {
    const int acc = CriteriaInt(rc, "AccSpec");
    int32_t after = 0;
    DateDiff(&moved, &start, &after);
    m4date limit = start;
    AddMonthsToDate(acc, &limit, CriteriaInt(rc, "flags[1]") * CriteriaInt(rc, "flags[0]") + extra);
    int32_t beyond = 0;
    DateDiff(&moved, &limit, &beyond);
    if (after < 0) {
      AddMonthsToDate(acc, &start, -1);
      scrolled = true;
    } else if (limit.year != 0 && beyond >= 0) {
      AddMonthsToDate(acc, &start, 1);
      scrolled = true;
    }
    if (scrolled) rc.set_date("sStartDate", start);
  }
  rc.abandon();
  if (scrolled) {
    WindowLoadGeneral(wn, 1);
    if (!WindowDesc(wn)) return;
    SetWindowTitle(short(wn));
  }
  SetUpdate(short(wn), 1);
}

m4date SelectedDate(int wn) {
  m4date s{};
  record rc = PlannerCriteria(wn);
  if (rc.get_dpr() && rc.field_number("sEndDate") >= 0) rc.get_date("sEndDate", s);
  rc.abandon();
  return s;
}

}  // namespace

bool HandleDateSKey(int wn, int32_t, int code, bool) {
  if (!WindowDesc(wn)) return false;
  if (code == kEnter) {
    const m4date s = SelectedDate(wn);
    PasteDate(wn, &s);
    return true;
  }
  const int days = DaysOf(code, WindowIsMirrored(short(wn)) ? -1 : 1);
  if (days == 0) return false;
  MoveSelection(wn, days, 1);
  return true;
}

bool HandleHalfYearWKey(int wn, int32_t, int code, bool) {
  if (!WindowDesc(wn)) return false;
  if (code == kEnter || code == kSpace) {
    const m4date s = SelectedDate(wn);
    OpenDayView(wn, &s);
    return true;
  }
  const int days = DaysOf(code, 1);
  if (days == 0) return false;
  MoveSelection(wn, days, 0);
  return true;
}
