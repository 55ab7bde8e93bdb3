#include "planner/p4load.h"

#include "planner/p4criteria.h"
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/osdraw.h"
#include "platform/oswindows.h"
#include "platform/osrunloop.h"
#include "platform/osscroll.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4handle.h"
#include "base/m4thread.h"
#include "client/m4switch.h"
#include "commands/w4cmdutil.h"
#include "compiler/q4areacall.h"
#include "commands/w4listwins.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4mouse.h"
#include "controls/w4track.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "defs/d8winpredicates.h"
#include "files/f4log.h"
#include "links/l4phonecalls.h"
#include "links/l4plannerdata.h"
#include "lists/u4iconlist.h"
#include "lists/u4rlfetch.h"
#include "planner/p4hitgeom.h"
#include "planner/p4paintprims.h"
#include "planner/p4pipeline.h"
#include "planner/p4planner.h"
#include "planner/p4timebox.h"
#include "planner/p4todo.h"
#include "base/m4baseenv.h"
#include "values/m4date.h"
#include "values/m4datenames.h"
#include "vm/m4valapi.h"
#include "web/h4calendar.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4furniture.h"
#include "commands/w4savewins.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

bool WindowHasCalendar(int wn) {
  const bool month = wn >= 1 && wn <= 100 && WindowDesc(wn) && WindowIsNamedClass(short(wn), "MonthWClass");
  if (wn < 1 || wn > 100 || !WindowDesc(wn)) return month;
  const int count = WdCntControls(short(wn));
  for (int c = 0; c < count; c++)
    if (const Cdesc* cd = GetCdescp(short(wn), short(c)); cd && cd->kind == 48) return true;
  return month;
}

M4Rect CalendarGridRect(int compileType, const M4Rect& content) {
  const int width = content.right - content.left;
  auto grid = [&](int left, int d) {
    const int q = (width + d) / 7;
    return M4Rect{42, int16_t(left), -69, int16_t(left + 7 * q + 1)};
  };
  switch (compileType) {
    case 2:
    case 8:
    case 9: return M4Rect{42, 20, -4, 238};
    case 7: return grid(25, -20);
    case 12: return grid(25, -35);
    default: return grid(60, -80);
  }
}

int CalendarRowHeight(int compileType, const M4Rect& content) {
  switch (compileType) {
    case 2:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13: {
      // A window shorter than the grid's furniture would give a row
      // height of 0 or less, which the week rows are divided by.
      const int h = (content.bottom - 170 - content.top) / 5;
      return h < 1 ? 1 : h;
    }
    default: return 70;
  }
}

int CalendarWeekRows(const M4Rect& grid, int rowHeight) {
  const int inside = grid.bottom - grid.top - 1;
  if (inside <= 0 || rowHeight < 1) return 0;
  return inside / rowHeight;
}

void FillCalendar(int wn) {
  if (!WindowDesc(wn)) return;
  ClearWindowCalendarItems(wn);
  M4Rect content{};
  WindowRect(wn, &content);
  const int ct = WindowCompileType(wn);
  M4Rect grid = CalendarGridRect(ct, content);
  CalcRect(wn, &grid);
  const int weeks = CalendarWeekRows(grid, CalendarRowHeight(ct, content));
  record rc = PlannerCriteria(wn);
  SetCriteriaInt(rc, "flags[1]", weeks);
  SetCriteriaInt(rc, "flags[2]", 7 * weeks);
  SetCriteriaInt(rc, "flags[3]", weeks);
  SetCriteriaInt(rc, "flags[4]", 7 * weeks);
  const WindDesc* d = WindowDesc(wn);
  const std::string hook = std::string(d->wclass) + "FillCalendar";
  {
    cmdutil::CurrentWindow current(wn);
    (void)cmdutil::RunRoutine(hook, [wn](glExecType* e) { Push_int(short(wn), e); }, nullptr);
  }
  FixCalendarOverlap(wn);
}

bool SetCalendarPeriod(record& rc, int value) {
  if (!rc.get_dpr() || rc.field_number("sStartDate") < 0 || rc.field_number("sEndDate") < 0) return false;
  m4date start{};
  rc.get_date("sStartDate", start);
  m4date end = start;
  switch (value) {
    case 2: break;
    case 1: {
      const int n = GetDateNameId(0, &start);
      if (n >= 2) AddDate(&start, -(n - 1), &start);
      AddDate(&start, 6, &end);
      break;
    }
    case 0:
      start.day = 1;
      end = start;
      end.day = int16_t(M4DaysInMonth(start.year, start.month));
      break;
    default: return false;
  }
  rc.set_date("sStartDate", start);
  rc.set_date("sEndDate", end);
  return true;
}

void DropFrameM4Rect(int wn, const M4Rect& r) {
  PenM4Pat(WindowIsNamedClass(short(wn), "KestavoWClass") ? 3 : 113);
  const int s = ScrollBarWidthWn(wn);
  int left = r.left, right = r.right + s - 1;
  if (WindowIsMirrored(short(wn))) {
    left = r.left - s;
    right = r.right - 1;
  }
  const int top = r.top, bottom = r.bottom - 1;
  MoveM4To(left, top);
  LineM4To(left, bottom);
  MoveM4To(left, top);
  LineM4To(right, top);
  MoveM4To(right, top);
  LineM4To(right, bottom);
  MoveM4To(left, bottom);
  LineM4To(right, bottom);
}

namespace {

// Buffer i of a day-range fetch as bytes (the handle is freed).
std::vector<uint8_t> TakeBytes(handle_dummy_struct*& h) {
  std::vector<uint8_t> bytes;
  if (h) {
    m4handle copy;
    copy.copy(h);
    if (copy.data()) bytes.assign(copy.data(), copy.data() + copy.length());
    m4free(h);
    h = nullptr;
  }
  return bytes;
}

// The bytes become the window's buffer of the kind (none when empty).
void Keep(int wn, int kind, std::vector<uint8_t> bytes) {
  if (bytes.empty()) DropPlannerBuffer(wn, kind);
  else SetPlannerBuffer(wn, kind, std::move(bytes));
}

// A fetch's two buffers kept as rows (the first, its first word the row
// count) and second; returns the rows.
int32_t KeepRowsAndSecond(int wn, handle_dummy_struct*& rows, int second, handle_dummy_struct*& other) {
  std::vector<uint8_t> first = TakeBytes(rows);
  int pos = 0;
  const int32_t n = first.empty() ? 0 : GetTurnedLongInt(first, &pos);
  Keep(wn, kResourceBuffer, std::move(first));
  Keep(wn, second, TakeBytes(other));
  return n < 0 ? 0 : n;
}

// The day-range fetch of "f1" from "sStartDate" for days days; the
// buffers the fetch leaves replace the window's (buffers it leaves out are
// dropped).
void FetchDayRange(int wn, int days, bool flag1, bool flag2, int32_t f, bool keepTextLines,
                   const m4date* from = nullptr, int selectorOverride = -1) {
  ForgetTimeBoxReports(wn);
  record rc = PlannerCriteria(wn);
  if (!rc.get_dpr()) return;
  hstring person;
  if (rc.field_number("f1") >= 0) rc.get_string("f1", person);
  unsigned char text[256] = {};
  const int n = person.length() > 255 ? 255 : int(person.length());
  text[0] = uint8_t(n);
  for (int i = 0; i < n; i++) text[1 + i] = uint8_t(person.data()[i]);
  m4date start{};
  if (from) start = *from;
  else if (rc.field_number("sStartDate") >= 0) rc.get_date("sStartDate", start);
  const int16_t selector = int16_t(selectorOverride >= 0 ? selectorOverride : CriteriaInt(rc, "AccSpec"));
  handle_dummy_struct* h[6] = {};
  ActsInDay(text, start, days, h, flag1, flag2, 0, 1, f, selector);
  static const int kKinds[6] = {kTimeBoxes1, kTextLines, kTimeBoxes2, kDayInfo, kDayList, kDaySpare};
  for (int i = 0; i < 6; i++) {
    std::vector<uint8_t> bytes = TakeBytes(h[i]);
    if (i == 1 && !keepTextLines) bytes.clear();
    Keep(wn, kKinds[i], std::move(bytes));
  }
}

// Control 0's hours: maximum and first visible hour, moved up when fewer
// than seven hours would be left below it.
void ResetHours(int wn, int maximum, int first) {
  acdesc* a = WindowAcd(wn, 0);
  if (!a) return;
  a->scrollMax = maximum;
  a->rows = maximum;
  int left = maximum - a->page;
  if (left < 0) left = 0;
  a->scroll = left <= 6 ? left : first;
}

}  // namespace

void FillDayW(int wn) {
  if (!WindowDesc(wn)) return;
  FetchDayRange(wn, 1, false, true, 10, true);
  const bool wide = CriteriaInt(PlannerCriteria(wn), "flags[20]") == 1;
  ResetHours(wn, wide ? 35 : 23, wide ? 8 : 7);
  SetUpdate(short(wn));
}

void FillWeekW(int wn) {
  if (!WindowDesc(wn)) return;
  FetchDayRange(wn, 7, true, false, 3, false);
  ResetHours(wn, 23, WindowCompileType(wn) == 1 ? 8 : 7);
  if (acdesc* list = WindowAcd(wn, 1)) {
    int32_t count = 0;
    if (const std::vector<uint8_t>* b = PlannerBuffer(wn, kDayList)) {
      int pos = 0;
      count = GetTurnedLongInt(*b, &pos);
    }
    list->rows = count;
    list->scrollMax = count;
  }
  SetUpdate(short(wn));
}

int GetScrollCn(int wn) {
  const int count = WdCntControls(short(wn));
  for (int c = 0; c < count; c++) {
    const Cdesc* cd = GetCdescp(short(wn), short(c));
    if (cd && (cd->kind == 16 || cd->kind == 107) && GUITileActuallyVisible(wn, cd->tile)) return c;
  }
  return -1;
}

void HalfYearSetRedDays(int order, const m4date& first, int months, handle_dummy_struct** buffer) {
  if (!buffer) return;
  m4free(*buffer);
  *buffer = nullptr;
  RoutineAreaCall call("HalfYearSetRedDays", 1);
  if (!call.defined()) return;
  SetThreadRepCancel(0);
  glExecType* exec = call.exec();
  Push_int(int16_t(order), exec);
  Push_date(&first, exec);
  Push_int(int16_t(months), exec);
  call.Ref(0);
  (void)call.Run();
  *buffer = call.Handle(0);
}

void FillHalfYearW(int wn, bool fetch) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  record rc = PlannerCriteria(wn);
  if (!rc.get_dpr()) return;
  const bool picker = WindowIsNamedClass(short(wn), "DateSClass");
  m4date start{}, selected{};
  if (rc.field_number("sStartDate") >= 0) rc.get_date("sStartDate", start);
  if (rc.field_number("sEndDate") >= 0) rc.get_date("sEndDate", selected);
  if (picker && Track().date.month != start.month) Track().date = start;
  if (fetch) {
    const int acc = CriteriaInt(rc, "AccSpec");
    const int order = acc == 6 || acc == 7 ? acc : int(DateOrder());
    int months = 1;
    if (!picker) {
      M4Rect content{};
      WindowRect(wn, &content);
      int columns = (content.right - content.left - 10) / 230, rows = (content.bottom - content.top - 60) / 145;
      const int ct = WindowCompileType(wn);
      if (ct == 1 || ct == 6) columns = 2, rows = 1;
      if (ct == 4 || ct == 5 || ct == 11) columns = 1, rows = 1;
      SetCriteriaInt(rc, "flags[0]", columns);
      SetCriteriaInt(rc, "flags[1]", rows);
      months = ct == 6 ? 2 : columns * rows;
    }
    SetCriteriaInt(rc, "flags[2]", months);
    HalfYearSetRedDays(order, start, months, reinterpret_cast<handle_dummy_struct**>(&d->calendarMarks));
    // The week numbers of the first row shown and of the year's last week.
    std::vector<uint8_t> marks;
    if (d->calendarMarks) {
      m4handle copy;
      copy.copy(static_cast<handle_dummy_struct*>(d->calendarMarks));
      if (copy.data()) marks.assign(copy.data(), copy.data() + copy.length());
    }
    int pos = 0;
    const int32_t firstWeek = GetTurnedLongInt(marks, &pos);
    const int32_t lastWeek = GetTurnedLongInt(marks, &pos);
    SetCriteriaInt(rc, "long1", firstWeek);
    // The last week goes to the field that follows "long1" in the register.
    const int at = rc.field_number("long1");
    if (at >= 0 && at + 1 < rc.get_fnr()->fieldCount) {
      const FieldDesc& next = FileFields(rc.get_fnr())[at + 1];
      const std::string name(reinterpret_cast<const char*>(next.name + 1), next.name[0]);
      SetCriteriaInt(rc, name.c_str(), lastWeek);
    }
    if (marks.empty()) DropPlannerBuffer(wn, kMarkedDays);
    else SetPlannerBuffer(wn, kMarkedDays, std::move(marks));
    // The month painters read the period from the window's calendar fields.
    CalendarFields f = GetCalendarFields(wn);
    f.calendar = acc;
    f.first = start;
    f.selected = selected;
    f.weekNr = firstWeek;
    PutCalendarFields(wn, f);
  }
  SetUpdate(short(wn));
}

void FillMonthW(int wn, bool fetch) {
  if (!WindowDesc(wn) || !WindowIsNamedClass(short(wn), "MonthWClass")) return;
  record rc = PlannerCriteria(wn);
  if (!rc.get_dpr()) return;
  const int acc = CriteriaInt(rc, "AccSpec");
  const int order = acc == 6 || acc == 7 ? acc : int(DateOrder());
  M4Rect content{};
  WindowRect(wn, &content);
  const int ct = WindowCompileType(wn);
  M4Rect grid = CalendarGridRect(ct, content);
  CalcRect(wn, &grid);
  const int weeks = CalendarWeekRows(grid, CalendarRowHeight(ct, content));
  SetCriteriaInt(rc, "flags[1]", weeks);
  SetCriteriaInt(rc, "flags[2]", 7 * weeks);
  if (fetch) {
    SetCriteriaInt(rc, "flags[3]", weeks);
    SetCriteriaInt(rc, "flags[4]", 7 * weeks);
    // The grid starts on the first day of the anchor's week (Saturday
    // for the Persian order).
    m4date start{};
    if (rc.field_number("sStartDate") >= 0) rc.get_date("sStartDate", start);
    if (start.year != 0) {
      int w = GetDateNameId(order, &start);
      if (order == 7) w = (w + 1) % 7 + 1;
      m4date first{};
      AddDate(&start, 1 - w, &first);
      if (rc.field_number("d1") >= 0) rc.set_date("d1", first);
      FetchDayRange(wn, 7 * weeks, false, false, 3, true, &first, order);
    }
  }
  SetUpdate(short(wn));
}

namespace {


// The rows of the first control and of the scroll control; the first
// visible row is kept only when keepFirst and the rows still reach it.
void SetPlannerRows(int wn, int32_t rows, bool keepFirst) {
  for (int c : {0, GetScrollCn(wn)}) {
    acdesc* a = c >= 0 ? WindowAcd(wn, c) : nullptr;
    if (!a) continue;
    a->rows = rows;
    a->scrollMax = rows;
    if (!keepFirst || rows - a->page < a->scroll) a->scroll = 0;
  }
}

// The restaurant-table month: the fetch of the shown period and the rows
// of its scroll bars.
void FillRTMonth(int wn) {
  record rc = PlannerCriteria(wn);
  if (GetThreadSendLevel() == 0 && rc.get_dpr()) {
    M4Rect r{};
    GetRTMonRect(short(wn), &r, true);
    m4date start{};
    if (rc.field_number("sStartDate") >= 0) rc.get_date("sStartDate", start);
    if (CriteriaInt(rc, "LastVer") > 0 && rc.field_number("d2") >= 0) {
      m4date end{};
      AddDate(&start, CriteriaInt(rc, "LastVer"), &end);
      rc.set_date("d2", end);
    }
    const int column = ResColWidth();
    SetCriteriaInt(rc, "long1", column > 0 ? (r.right - r.left - 3) / column : 0);
    unsigned char texts[4][256] = {};
    const char* names[4] = {"f1", "f3", "f4", "f5"};
    for (int i = 0; i < 4; i++) {
      if (rc.field_number(names[i]) < 0) continue;
      hstring t;
      rc.get_string(names[i], t);
      const int n = t.length() > 255 ? 255 : int(t.length());
      texts[i][0] = uint8_t(n);
      for (int k = 0; k < n; k++) texts[i][1 + k] = uint8_t(t.data()[k]);
    }
    const unsigned char* const textp[4] = {texts[0], texts[1], texts[2], texts[3]};
    handle_dummy_struct* h1 = nullptr;
    handle_dummy_struct* h2 = nullptr;
    RTInDay(WindowFile(wn), rc.get_dpr(), textp, start, CriteriaInt(rc, "long1"),
            int16_t(CriteriaInt(rc, "Comparison")), CriteriaInt(rc, "FirstVer"), &h1, &h2);
    SetPlannerRows(wn, KeepRowsAndSecond(wn, h1, kTimeBoxes2, h2), false);
  }
  SetUpdate(short(wn));
}

bool IsClass(int wn, const char* name) { return WindowIsNamedClass(short(wn), name); }

// The reservation fetch; returns the reservation rows.
int32_t FetchReservations(int wn, record& rc) {
  handle_dummy_struct* h1 = nullptr;
  handle_dummy_struct* h2 = nullptr;
  ReservationsInDay(WindowFile(wn), rc.get_dpr(), &h1, &h2);
  return KeepRowsAndSecond(wn, h1, kDayInfo, h2);
}

}  // namespace

void FillResDayW(int wn) {
  if (!WindowDesc(wn)) return;
  record rc = PlannerCriteria(wn);
  if (GetThreadSendLevel() == 0 && rc.get_dpr()) {
    M4Rect r{};
    GetRTMonRect(short(wn), &r, true);
    const int unit = ResColWidth() * (CriteriaInt(rc, "flags[20]") == 3 ? 2 : 1);
    SetCriteriaInt(rc, "long1", unit > 0 ? (r.right - r.left - 3) / unit : 0);
    SetCriteriaInt(rc, "flags[22]", 2);
    SetPlannerRows(wn, FetchReservations(wn, rc), false);
  }
  SetUpdate(short(wn));
}

void FillResMonW(int wn) {
  if (!WindowDesc(wn)) return;
  record rc = PlannerCriteria(wn);
  if (GetThreadSendLevel() == 0 && rc.get_dpr()) {
    M4Rect r{};
    GetRTMonRect(short(wn), &r, true);
    if (CriteriaInt(rc, "LastVer") > 0 && rc.field_number("d2") >= 0 && rc.field_number("sStartDate") >= 0) {
      m4date start{}, end{};
      rc.get_date("sStartDate", start);
      AddDate(&start, CriteriaInt(rc, "LastVer"), &end);
      rc.set_date("d2", end);
    }
    const int unit = ResColWidth();
    const int width = (r.right - r.left) - (IsVantorelProduct() ? 185 : 0);
    SetCriteriaInt(rc, "long1", unit > 0 ? width / unit : 0);
    SetCriteriaInt(rc, "flags[22]", 0);
    SetPlannerRows(wn, FetchReservations(wn, rc), true);
  }
  SetUpdate(short(wn));
}

void WindowLoadGeneral(int wn, int fetch) {
  const uint64_t began = OSNowMs();
  struct Timing {
    uint64_t began;
    ~Timing() { LogTick(int(OSNowMs() - began), "WindowLoadGeneral"); }
  } timing{began};
  if (wn <= 0 || (gbasep && (gbasep->quitting != 0 || gbasep->quitState != 0))) return;
  if (RestoringSavedWindows()) {
    WindowLoadNeeded(wn);
    return;
  }
  WindDesc* d = wn <= 100 ? WindowDesc(wn) : nullptr;
  if (!d) return;
  std::unique_ptr<cmdutil::WindowCompany> company;
  if (WindowNeedsDatabase(wn)) company = std::make_unique<cmdutil::WindowCompany>(wn);
  if (GetThreadSendLevel() == 0) {
    d->reload = 0;
    if (WdCnt(short(wn), kR4RecordLists) > 0 || WindowType(wn) == 1 || WindowType(wn) == 2 || WindowType(wn) == 14)
      FillAllRLrows(wn);
  }
  const bool iconList = IconListf(wn);
  if (IsClass(wn, "RsWClass") && iconList) {
    SetConfWIwidth(wn);
    SetRsWList(wn);
    SetUpdate(short(wn));
  }
  if (IsClass(wn, "ConferenceWClass") && iconList) FillConfW(wn);
  if (WindowHasCalendar(wn)) FillCalendar(wn);
  if (IsClass(wn, "DateSClass") || IsClass(wn, "HalfYearWClass")) FillHalfYearW(wn, fetch != 0);
  if (IsClass(wn, "MonthWClass")) FillMonthW(wn, fetch != 0);
  if (IsClass(wn, "WeekWClass")) FillWeekW(wn);
  if (IsClass(wn, "DayWClass")) FillDayW(wn);
  if (IsClass(wn, "ToDoWClass")) FillToDoW(wn);
  if (IsClass(wn, "ResDayWClass")) FillResDayW(wn);
  if (IsClass(wn, "ResMonWClass") || IsClass(wn, "ResMonPRWClass") || IsClass(wn, "ResHotelWClass")) {
    const int mode = CriteriaInt(PlannerCriteria(wn), "flags[20]");
    if (mode == 0 || mode == 1) FillResMonW(wn);
    if (mode == 2 || mode == 3) FillResDayW(wn);
  }
  if (IsClass(wn, "RTMonWClass")) FillRTMonth(wn);
  if (IsClass(wn, "TableLayoutClass")) {
    const int cn = WindowCnOfType(short(wn), kTableView);
    acdesc* a = cn >= 0 ? WindowAcd(wn, cn) : nullptr;
    record rc = PlannerCriteria(wn);
    if (a && rc.get_dpr()) FillTableLayout(WindowFile(wn), rc.get_dpr(), reinterpret_cast<handle_dummy_struct**>(&a->buf1));
  }
  if (IsClass(wn, "PipelineWClass")) FillPipelineOverviewW(wn);
  if (IsClass(wn, "WorkflowWClass") || IsClass(wn, "LinkCentralWClass") || GetArchiveRect(wn, nullptr))
    FillArchiveW(wn);
  if ((d = WindowDesc(wn)) != nullptr) d->reload = 0;
  SetUpdate(short(wn));
}
