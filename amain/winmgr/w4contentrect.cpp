#include "winmgr/w4contentrect.h"

#include <strings.h>

#include <algorithm>

#include "platform/oswindows.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "planner/p4planner.h"
#include "records/m4blocks.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

bool ContentWindowIs(int wn, const char* name) {
  WindDesc* d = WindowDesc(wn);
  return d && strcasecmp(d->wclass, name) == 0;
}

acdesc* Acd(int wn, int n) { return WindowAcd(wn, n); }

// The planner's row height: "DayHeight" of "ResPlanBlock" times 8 plus 16.
int PlannerRowHeight() {
  int64_t dayHeight = 0;
  (void)M4BlockGetInt(-1, "ResPlanBlock", "DayHeight", &dayHeight);
  return int(dayHeight) * 8 + 16;
}

// The first control, in definition order, of a scroll kind on a tile that
// is visible; -1 none.
int VisibleScrollControl(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return -1;
  const int count = WdCnt(d->r4, kR4Controls);
  for (int i = 0; i < count; i++) {
    const Cdesc* cd = GetCdescp(d->r4, i);
    if (cd && (cd->kind == k4ScrollBar || cd->kind == 107) && TileVis(wn, cd->tile)) return i;
  }
  return -1;
}

M4Rect Make(int top, int left, int bottom, int right) {
  return M4Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
}

}  // namespace

void SetRpRt(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int ct = d->compileType;
  const bool small = ct == 2 || ct == 8 || ct == 9;
  M4Rect r{};
  OSWindowRect(wn, &r);
  if (WindowType(wn) == 11) {
    d->contentTop = 32;
    r.top = 32;
    r.right = int16_t(r.right - 15);
    if (acdesc* a = Acd(wn, 0)) a->page = r.bottom - 32;
  }
  if (ContentWindowIs(wn, "ChatWClass")) {
    d->contentTop = 32;
    r.top = 33;
    r.right = int16_t(r.right - 15);
    if (!small) r.bottom = int16_t(r.bottom - 21);
  }
  if (ContentWindowIs(wn, "RepWClass")) {
    r.top = int16_t(d->contentTop + 1);
    if (ct != 1 && ct != 4 && ct != 6) r.right = int16_t(r.right - 16);
  }
  const bool resPlanner =
      ContentWindowIs(wn, "ResDayWClass") || ContentWindowIs(wn, "ResMonWClass") || ContentWindowIs(wn, "ResMonPRWClass") || ContentWindowIs(wn, "ResHotelWClass");
  if (resPlanner || ContentWindowIs(wn, "RTMonWClass")) {
    if (resPlanner)
      GetResMonRect(wn, &r, false);
    else
      GetRTMonRect(wn, &r, false);
    const int rows = (r.bottom - r.top) / PlannerRowHeight();
    if (acdesc* a = Acd(wn, 0)) a->page = rows;
    const int scroll = VisibleScrollControl(wn);
    if (scroll >= 0)
      if (acdesc* a = Acd(wn, scroll)) a->page = rows;
  }
  if (ContentWindowIs(wn, "DayWClass")) {
    const int top = Wst().plannerHeader ? 59 : 42;
    r = small ? Make(top, 40, -4, -18) : Make(top, 60, -79, -316);
    CalcRect(wn, &r);
    const int rowHeight = Wst().doubleDayRows ? 34 : 17;
    acdesc* grid = Acd(wn, 0);
    int page = std::min(23, (r.bottom - r.top) / rowHeight - 1);
    int scroll = 7;
    if (std::max(0, 23 - page) < 7) scroll = std::max(0, 23 - page);
    if (ct == 1) scroll = 8;
    if (grid) {
      grid->page = page;
      grid->scroll = scroll;
    }
    M4Rect second = ct == 1 ? Make(1, 252, -20, -18) : Make(42, -291, -79, -31);
    CalcRect(wn, &second);
    if (acdesc* list = Acd(wn, 1)) {
      list->scroll = 0;
      list->page = (second.bottom - second.top) / 17 - 1;
    }
  }
  if (ContentWindowIs(wn, "ToDoWClass")) {
    GetToDoRect(wn, &r, false);
    if (acdesc* a = Acd(wn, 2)) {
      a->page = (r.bottom - r.top) / 17 - 1;
      a->scroll = 0;
    }
  }
  if (ContentWindowIs(wn, "WeekWClass")) {
    GetWeekWRect(wn, &r, false);
    int page = std::min(23, (r.bottom - r.top) / 17 - 1);
    int scroll = 7;
    if (ct == 1) {
      page = 6;
      scroll = 8;
    }
    if (ct == 4 || ct == 5 || ct == 6 || ct == 11) page = 8;
    if (std::max(0, 23 - page) < scroll) scroll = std::max(0, 23 - page);
    if (acdesc* a = Acd(wn, 0)) {
      a->page = page;
      a->scroll = scroll;
    }
  }
  if (ContentWindowIs(wn, "DocPreWClass")) {
    r.top = d->contentTop;
    r.right = int16_t(r.right - 15);
    if (acdesc* a = Acd(wn, 0)) {
      a->page = r.bottom - r.top;
      a->scrollMax = 1000;
    }
  }
  // Archive windows compute their rectangle with the archive list.
  if (d->listh && !ContentWindowIs(wn, "JobStatusClass")) {
    const WcdType* wcd = WindowWcdp(wn, 1);
    if (!wcd || wcd->dataListControl < 0) return;
    r = wcd->listRect;
    CalcRect(wn, &r);
    if (acdesc* a = Acd(wn, wcd->dataListControl))
      a->page = a->rowHeight < 1 ? 1 : (r.bottom - r.top) / a->rowHeight + 1;
  }
  d = WindowDesc(wn);
  if (d) d->contentRect = r;
}
