#include "planner/p4planner.h"

#include "platform/osscroll.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "defs/d8lang.h"
#include "defs/d8windef.h"
#include "lists/u4lists.h"
#include "winmgr/w4defs.h"
#include "defs/d8winpredicates.h"
#include "links/l4plannerdata.h"
#include "planner/p4hitgeom.h"
#include "controls/w4ctlstate.h"
#include "controls/w4fields.h"
#include "controls/w4trackstate.h"
#include "winmgr/w4window.h"
#include "base/m4thread.h"
#include "client/m4switch.h"
#include "commands/w4cmdutil.h"
#include "commands/w4namedview.h"
#include "commands/w4shell.h"
#include "defs/d8lookup.h"
#include "defs/d8usererr.h"
#include "links/l4readflag.h"
#include "planner/p4criteria.h"
#include "users/m4session.h"
#include "users/u4finduser.h"
#include "records/m4dbread.h"
#include "vm/m4recval.h"
#include "commands/w4typing.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "winmgr/w4close.h"

#include <cstdio>
#include <string>

#include "base/hstring.h"
#include "base/m4datetypes.h"
#include "base/m4log.h"

namespace {

// "f2" of the window's criteria record := text; the window repaints.
void DescribePick(int wn, const std::string& text) {
  EFDesel(wn);
  if (!WindowDesc(wn)) return;
  record rc = PlannerCriteria(wn);
  if (rc.get_dpr() && rc.field_number("f2") >= 0) rc.set_cstring("f2", text.c_str());
  SetUpdate(short(wn));
}

std::string PickText(const record& r, const char* field) {
  if (r.field_number(field) < 0) return std::string();
  hstring h;
  r.get_string(field, h);
  return h.data() ? std::string(h.data(), size_t(h.length())) : std::string();
}

}  // namespace

void IdleTrackActivity() {
  TrackState& t = Track();
  const int wn = t.pickedWn;
  if (wn == 0) return;
  if (wn > 100 || !WindowDesc(wn)) {
    t.pickedWn = 0;
    return;
  }
  const int current = GetThreadCompno();
  if (t.pickedActivity != -1) {
    // Another company's activity is read in the main CRM company of the
    // person whose calendar it was clicked in (else the current user's);
    // without one nothing is read. The thread's company comes back after.
    int16_t crm = -1;
    const bool switched = t.pickedCompany > 0 && t.pickedCompany != current;
    if (switched) {
      std::string person = t.pickedUser;
      if (person.empty()) {
        char sign[64] = {0};
        SetUserSign(sign);
        person = sign;
      }
      if (!FindGlobalUserMainCRMCompany(person, &crm)) crm = -1;
    }
    if (!switched || (crm >= 1 && SetCompanyWithoutLogin(crm))) {
      if (FileDesc2* acts = NameToVc(nullptr, "ActVc"); acts && WindowDesc(wn)) {
        record act(acts);
        act.set_long("SerNr", t.pickedActivity);
        if (m4_ReadFirstLPMain(acts, act.get_dpr(), 1, 1, nullptr, nullptr)) DescribePick(wn, PickText(act, "Comment"));
      }
      if (switched) (void)SetCompanyWithoutLogin(int16_t(current));
    }
    t.pickedWn = 0;
    return;
  }
  // Jobs and rental resources wait for a pass in their company.
  if (t.pickedCompany > 0 && t.pickedCompany != current) return;
  if (t.pickedJob != -1) {
    if (FileDesc2* jobs = NameToVc(nullptr, "JobVc")) {
      record job(jobs);
      job.set_long("SerNr", t.pickedJob);
      if (m4_ReadFirstLPMain(jobs, job.get_dpr(), 1, 1, nullptr, nullptr)) {
        std::string text = PickText(job, "CUName");
        const std::string comment = PickText(job, "Comment");
        if (!comment.empty()) text += (text.empty() ? "" : ", ") + comment;
        if (CriteriaInt(job, "RoomChangeFlag") != 0) {
          hstring room;
          HSetStr(room, 1723);
          text = room.data() ? std::string(room.data(), size_t(room.length())) : std::string();
        }
        DescribePick(wn, text);
        record rc = PlannerCriteria(wn);
        if (rc.get_dpr()) SetCriteriaInt(rc, "long2", t.pickedJob);
      }
    }
  } else if (t.pickedReservation != -1) {
    if (FileDesc2* rentals = NameToVc(nullptr, "RentResVc"); rentals && RecordFieldNumber(rentals, "SerNr") >= 0) {
      record res(rentals);
      res.set_long("SerNr", t.pickedReservation);
      if (m4_ReadFirstLPMain(rentals, res.get_dpr(), 1, 1, nullptr, nullptr)) DescribePick(wn, PickText(res, "Name"));
    }
  }
  t.pickedWn = 0;
}

void LoadTodos() {}

namespace {

// The compile types whose planners reach down to the window's bottom edge.
bool PlannerCompactType(int ct) {
  return ct == 1 || ct == 2 || ct == 4 || ct == 5 || ct == 6 || ct == 8 || ct == 9 || ct == 11;
}

// With rows: the bottom edge follows the visible rows of the first control.
void PlannerFitRows(int wn, M4Rect* r) {
  const acdesc* a = WindowAcd(wn, 0);
  r->bottom = int16_t(r->top + ResRowHeight() * (a ? a->page : 0) + 1);
}

}  // namespace

void GetResMonRect(short wn, M4Rect* r, bool withRows) {
  const int ct = WindowCompileType(wn);
  int16_t right = -26;
  if (!PlannerCompactType(ct) && WindowIsNamedClass(wn, "ResMonWClass") && IsVantorelProduct()) right = -221;
  *r = M4Rect{52, 87, int16_t(PlannerCompactType(ct) ? -6 : -130), right};
  CalcRect(wn, r);
  if (withRows) PlannerFitRows(wn, r);
}
void GetRTMonRect(short wn, M4Rect* r, bool withRows) {
  *r = M4Rect{52, 87, int16_t(PlannerCompactType(WindowCompileType(wn)) ? -6 : -110), -26};
  CalcRect(wn, r);
  if (withRows) PlannerFitRows(wn, r);
  r->right = int16_t(r->right + 1);
}
void GetWeekWRect(int wn, M4Rect* r, bool fit) {
  // The day columns' table (planner/p4hitgeom) starts below the grid's
  // header row of 17 pixels.
  const int ct = WindowCompileType(wn);
  int left = 0, top = 0, width = 0;
  WeekViewTable(ct, &left, &top, &width);
  top -= 17;
  const int bottom = ct == 2 || ct == 8 || ct == 9 ? -4 : ct == 1 ? -27 : -69;
  *r = M4Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(left + 7 * width + 1)};
  CalcRect(wn, r);
  if (!fit) return;
  const acdesc* a = WindowAcd(wn, 0);
  r->bottom = int16_t(r->top + 17 + 17 * (a ? a->page : 0));
}
void GetToDoRect(short wn, M4Rect* r, bool withRows) {
  const int ct = WindowCompileType(wn);
  if (ct == 4 || ct == 5 || ct == 11) *r = M4Rect{22, 10, -20, -10};
  else if (ct == 6) *r = M4Rect{22, 10, -5, -10};
  else if (ct == 2 || ct == 8 || ct == 9) *r = M4Rect{22, 0, -20, -17};
  else *r = M4Rect{17, 7, -20, int16_t(-13 - ScrollBarWidthWn(wn))};
  CalcTileRect(wn, r, 1);
  if (!withRows) return;
  const acdesc* a = WindowAcd(wn, 0);
  r->bottom = int16_t(r->top + 17 * (a ? a->page : 0) + 18);
}

namespace {

// First visible row of the control: 0 for a negative pos, else at most
// rows - page (and not below 0).
void SetFirstRow(acdesc* a, int pos) {
  if (!a) return;
  int last = a->rows - a->page;
  if (last < 0) last = 0;
  a->scroll = pos < 0 ? 0 : pos < last ? pos : last;
}

}  // namespace

void DayWSetScr(int wn, int cn, int pos) {
  if (!WindowDesc(wn)) return;
  SetFirstRow(WindowAcd(wn, cn), pos);
  SetUpdate(short(wn));
}

void ResMonWSetScr(int wn, int cn, int pos) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  acdesc* grid = WindowAcd(wn, cn);
  SetFirstRow(grid, pos);
  const int count = d->r4 ? WdCnt(d->r4, kR4Controls) : 0;
  for (int c = 0; grid && c < count; c++) {
    const Cdesc* cd = GetCdescp(short(wn), short(c));
    if (!cd || (cd->kind != 16 && cd->kind != 107) || !GUITileActuallyVisible(wn, cd->tile)) continue;
    if (acdesc* bar = WindowAcd(wn, c); bar && bar != grid) bar->scroll = grid->scroll;
    break;
  }
  SetUpdate(short(wn));
}

void OpenActivity(int window, int serial, int company, const m4date* date) {
  const int kept = GetThreadCompno();
  const bool switched = company > 0 && company != kept;
  if (switched && !SetCompanyWithoutLogin(int16_t(company))) {
    Error0(2245);
    return;
  }
  if (FileDesc2* acts = NameToVc(nullptr, "ActVc")) {
    record act(acts);
    act.set_long("SerNr", serial);
    if (m4_ReadFirstLPMain(acts, act.get_dpr(), 1, 1, nullptr, nullptr)) {
      if (CriteriaInt(act, "TodoFlag") == 7) {
        // A recurring activity: its definition in a to-do list of recurring
        // activities, else the script makes the day's activity from it.
        if (WindowIsNamedClass(short(window), "ToDoWClass") && CriteriaInt(PlannerCriteria(window), "flags[3]") == 7) {
          (void)OpenAndSetAccess("ActVc", "RecActDClass", act.get_dpr(), 1, 0, 0);
        } else if (cmdutil::RoutineExists("ActivityFromRecurringActivity")) {
          if (date && act.field_number("TransDate") >= 0) act.set_date("TransDate", *date);
          (void)cmdutil::RunRoutine(
              "ActivityFromRecurringActivity", [&](glExecType* e) { Push_record(acts, act.get_dpr(), e); }, nullptr);
        }
      } else {
        (void)OpenAndSetAccess("ActVc", "ActDClass", act.get_dpr(), 1, 0, 0);
      }
      SetReadFlagGeneric(act, 0);
    }
  }
  if (switched) (void)SetCompanyWithoutLogin(int16_t(kept));
}

void OpenDayView(int window, const m4date* date) {
  FileDesc2* reg = WindowFile(window);
  const void* ra = GetRa(window);
  if (!date || !reg || !ra) return;
  // A copy of the criteria with the day as its period and no selection.
  ScopedImage copy(reg);
  if (!copy.get()) return;
  CopyPost(reg, ra, copy.get());
  record rc(reg, copy.get(), nullptr);
  if (rc.field_number("sStartDate") >= 0) rc.set_date("sStartDate", *date);
  if (rc.field_number("sEndDate") >= 0) rc.set_date("sEndDate", *date);
  if (rc.field_number("f2") >= 0) F4SetBlankStr(reg, copy.get(), "f2");
  rc.abandon();
  (void)OpenNamedView("DayWClass", 0, copy.get(), 0, 0, 0);
}

void PasteDate(int window, const m4date* date) {
  const int mother = MotherWindow(short(window));
  if (!date || mother <= 0 || !WindowDesc(mother)) return;
  unsigned char text[256] = {};
  M4ToStr(date, M4Date, text);
  EFPaste(mother, text, true, false);
  WClose(short(window), 1);
}

void SelectToDoW(int window, int company, int serial, const M4Rect* rect) {
  if (!WindowDesc(window)) return;
  DeselectAll(window);
  M4Rect list{};
  GetToDoRect(short(window), &list, true);
  M4Rect row = rect ? *rect : M4Rect{};
  // A row clicked half outside the list scrolls it into view by one row.
  if (acdesc* a = WindowAcd(window, 0)) {
    if (row.bottom > list.bottom) {
      a->scroll++;
      row.top = int16_t(row.top - 17);
      row.bottom = int16_t(row.bottom - 17);
    } else if (row.top < list.top + 17 && a->scroll > 0) {
      a->scroll--;
      row.top = int16_t(row.top + 17);
      row.bottom = int16_t(row.bottom + 17);
    }
  }
  WindDesc* d = WindowDesc(window);
  if (!d) return;
  d->seltype = 7;
  d->todoSerial = serial;
  d->todoCompany = company;
  SetPlannerSelectedRow(window, row);
  SetUpdate(short(window));
}

std::string MakeSpaceInfoText(int textNo, int32_t value) {
  auto text = [](int n) {
    hstring t;
    HSetStr(t, n);
    return t.data() ? std::string(t.data(), size_t(t.length())) : std::string();
  };
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.1f", double(value) / 1024.0);
  return text(textNo) + " " + figure + " " + text(1094);
}
