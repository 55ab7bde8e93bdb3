// The action procedures of the planner windows: after a field or button
// of the window changed, the window's data are fetched again. Each returns
// 1 so that the window manager goes on with its own handling.
#include <cstring>

#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "planner/p4criteria.h"
#include "planner/p4load.h"
#include "planner/p4pipeline.h"
#include "planner/p4planner.h"
#include "planner/p4todo.h"
#include "records/m4fields.h"
#include "winmgr/w4action.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// The action codes that reach the planners.
constexpr int kPressed = 1;   // p1 control, p2 field offset, p3 value (16-bit each)
constexpr int kChanged = 2;   // p1 control, p2 byte: changed
constexpr int kLeftEdit = 5;  // p1 field, p2 byte: changed

bool ChangedByte(void* p) { return p && *static_cast<const uint8_t*>(p) != 0; }
int Short(void* p) { return p ? *static_cast<const int16_t*>(p) : 0; }

void BlankF2(int wn) {
  record rc = PlannerCriteria(wn);
  if (rc.get_dpr() && rc.field_number("f2") >= 0) F4SetBlankStr(WindowFile(wn), GetRa(wn), "f2");
}

// Blank "f2", the calendar, then the view's own fill.
void RefillCalendarView(int wn, void (*fill)(int)) {
  BlankF2(wn);
  if (WindowHasCalendar(wn)) FillCalendar(wn);
  fill(wn);
  SetUpdate(short(wn));
}

void FillMonthFetching(int wn) { FillMonthW(wn, true); }

}  // namespace

int apDayW(int wn, int code, void*, void* p2, void*, void*) {
  if (code == kLeftEdit && ChangedByte(p2)) RefillCalendarView(wn, FillDayW);
  return 1;
}

int apWeekW(int wn, int code, void*, void* p2, void*, void*) {
  if (code == kLeftEdit && ChangedByte(p2)) RefillCalendarView(wn, FillWeekW);
  return 1;
}

int apMonthW(int wn, int code, void*, void*, void*, void*) {
  if (code == kLeftEdit) RefillCalendarView(wn, FillMonthFetching);
  return 1;
}

int apCalendarW(int wn, int code, void*, void* p2, void* p3, void*) {
  if (code == kLeftEdit) return apMonthW(wn, code, nullptr, nullptr, nullptr, nullptr);
  if (code != kPressed) return 1;
  const FileDesc2* reg = WindowFile(wn);
  const FieldDesc* f = reg ? FieldFoDesc(reg, Short(p2)) : nullptr;
  if (!f || f->name[0] != 9 || std::memcmp(f->name + 1, "flags[10]", 9) != 0) return 1;
  record rc = PlannerCriteria(wn);
  (void)SetCalendarPeriod(rc, Short(p3));
  return 1;
}

int apToDoW(int wn, int code, void*, void* p2, void*, void*) {
  if ((code == kLeftEdit || code == kChanged) && ChangedByte(p2)) {
    FillToDoW(wn);
    SetUpdate(short(wn));
    SetRs(wn, 0);
  }
  return 1;
}

int apPipelineW(int wn, int code, void*, void* p2, void*, void*) {
  if ((code == kLeftEdit || code == kChanged) && ChangedByte(p2)) {
    FillPipelineOverviewW(wn);
    SetRs(wn, 0);
  }
  return 1;
}

int apResDayW(int wn, int code, void*, void*, void*, void*) {
  if (code == kLeftEdit) BlankF2(wn);
  if (code == kLeftEdit || code == kChanged) {
    FillResDayW(wn);
    SetUpdate(short(wn));
  }
  return 1;
}

int apResMonW(int wn, int code, void*, void*, void*, void*) {
  if (code == kChanged) {
    FillResMonW(wn);
    SetUpdate(short(wn));
  }
  return 1;
}

int apRTMonW(int wn, int code, void*, void*, void*, void*) {
  if (code == kChanged) WindowLoadGeneral(wn, 1);
  return 1;
}

int apRsW(int, int, void*, void*, void*, void*) { return 1; }
