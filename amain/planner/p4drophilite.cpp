#include "planner/p4drophilite.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/osheadless.h"  // M4Rect
#include "platform/osmouse.h"
#include "platform/oswindows.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "forms/g4repgenmarks.h"
#include "lists/u4drophilite.h"
#include "planner/p4hitgeom.h"
#include "planner/p4planner.h"
#include "records/m4blocks.h"
#include "values/m4date.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

bool Is(short wn, const char* cls) { return WindowIsNamedClass(wn, cls); }

bool Same(const M4Rect& a, const M4Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Reflects r in the window's frame (right-to-left windows).
void Reflect(short wn, M4Rect* r) {
  M4Rect o{};
  OSWindowRect(wn, &o);
  const int width = r->right - r->left;
  r->left = int16_t(o.left + o.right - r->right);
  r->right = int16_t(r->left + width);
}

void Unmark() {
  TrackState& t = Track();
  OsDropMark& m = DropMark();
  if (t.dropWn != 0 || m.window != 0) {
    MarkDropField(false);
    m.window = 0;
    m.tile = -100;
  }
  t.dropWn = 0;
  t.dropValid = false;
}

void Mark(short wn, const M4Rect& r) {
  Unmark();
  TrackState& t = Track();
  t.dropWn = wn;
  t.dropValid = true;
  OsDropMark& m = DropMark();
  m.window = wn;
  m.tile = int16_t(GetThreadgTn());
  m.top = r.top;
  m.left = r.left;
  m.bottom = r.bottom;
  m.right = r.right;
  m.field = -1;
  MarkDropField(true);
}

int BlockInt(const char* field) {
  int64_t v = 0;
  if (!M4BlockGetInt(-1, "ResPlanBlock", field, &v)) return 0;
  return int(v);
}

int FirstVisible(short wn) {
  const acdesc* a = WindowAcd(wn, 0);
  return a ? a->scroll : 0;
}

// A time box of a week view (kind 20) over the hour slots of the days.
void WeekTargets(short wn, int32_t point) {
  TrackState& t = Track();
  const std::vector<uint8_t>* boxes = PlannerBuffer(wn, kTimeBoxes2);  // the narrow boxes
  int pos = 0;
  const int groups = boxes ? GetTurnedLongInt(*boxes, &pos) : 0;
  if (!boxes || pos != 4 || groups > 3) {
    Unmark();
    t.dropDate = m4date{};
    return;
  }
  const int first = FirstVisible(wn);
  // An hour slot for each visible row, ten at least, none past 23:00: a
  // week shown whole takes its box in the afternoon too.
  const acdesc* a0 = WindowAcd(wn, 0);
  const int slots = std::min(std::max(10, a0 ? int(a0->page) : 0), std::max(0, 23 - first));
  const PlannerSelection sel = ReadPlannerSelection(wn);
  const int n = t.group;
  const int j = n / 2;
  const int16_t v = M4PointV(point);
  for (int c = 0; c < 7; c++) {
    m4date d{};
    AddDate(&sel.start, c, &d);
    if (j >= groups) continue;
    M4Rect col{};
    GetWeekDayRect2(wn, c, &col);
    const int y = v + t.dragBox.top;
    int slotTop = col.top + 17;
    for (int s = 0; s < slots; s++) {
      const int top = col.top + 17 + 17 * s;
      if (y < top || y > top + 16) continue;
      slotTop = top;
      t.dropTime = M4TimeRec{int8_t(first + 1 + s), 0, 0, 0};
      break;
    }
    M4Rect target{int16_t(slotTop), int16_t(col.left + 10 * n + 6),
                  int16_t(slotTop - t.dragBox.top + t.dragBox.bottom), int16_t(col.left + 10 * n + 16)};
    if (WindowIsMirrored(wn)) Reflect(wn, &target);
    if (!Same(target, t.rect) && M4PtInRect(point, target)) {
      t.dropDate = d;
      Mark(wn, target);
      return;
    }
  }
  Unmark();
  t.dropDate = m4date{};
}

// A reservation bar (22 whole, 42 its right end, 43 its left end) or a
// new range (44) over the cells of a resource planner's rows.
void PlannerTargets(short wn, int32_t point, int kind) {
  TrackState& t = Track();
  const std::vector<uint8_t>* b = PlannerBuffer(wn, kResourceBuffer);
  if (!b) return;
  const PlannerSelection sel = ReadPlannerSelection(wn);
  M4Rect g{};
  GetResMonRect(wn, &g, true);
  if (WindowIsMirrored(wn)) Reflect(wn, &g);
  g.top = int16_t(g.top + 1);
  g.left = int16_t(g.left + 1);
  g.bottom = int16_t(g.bottom - 1);
  g.right = int16_t(g.right - 1);
  const int uw = 8 * BlockInt("DayWidth") + 16, uh = 8 * BlockInt("DayHeight") + 16;
  const bool week = sel.viewKind == 1;
  const int colW = week ? 5 * uw : uw, J = week ? -32 : -15;
  const int w = t.rect.right - t.rect.left;
  PlannerCursor cur{b, 0};
  int32_t rows = 0;
  bool found = false;
  if (cur.Long(&rows) && rows >= 0 && cur.Skip(4)) {
    const int first = FirstVisible(wn);
    for (int32_t row = 0; row < rows && !found; row++) {
      int32_t items = 0, id = 0;
      std::vector<uint8_t> label;
      if (!cur.Long(&items) || !cur.Long(&id) || !cur.Str(&label) || !cur.Skip(4) || items < 0) break;
      bool bad = false;
      for (int32_t i = 0; i < items && !bad; i++) bad = !cur.Skip(24) || !cur.Str(nullptr);
      if (bad) break;
      const int k = row - first;
      if (k < 0) continue;
      for (int i = 1; i <= sel.days; i++) {
        const int top = g.top + k * uh, L = g.left + i * colW + J;
        const M4Rect cell{int16_t(top), int16_t(L), int16_t(top + uh - 2), int16_t(L + w)};
        if (Same(cell, t.rect)) break;
        M4Rect test = cell;
        if (kind == 42 || kind == 43) test.right = int16_t(L + colW);
        if (kind == 22) {
          test.left = int16_t(test.left + colW + t.startValue);
          test.right = int16_t(test.right + colW + t.startValue);
        }
        if (!M4PtInRect(point, test)) continue;
        t.dropResCode.assign(label.begin(), label.end());
        t.dropDate = sel.start;
        t.dropTime = M4TimeRec{-1, 0, 0, 0};  // hour 255: no time
        if (sel.viewKind == 2 || sel.viewKind == 3) {
          AddDate(&sel.start, (i - 1) / 24, &t.dropDate);
          t.dropTime = M4TimeRec{int8_t(i - 24 * ((i - 1) / 24)), 0, 0, 0};
        } else {
          AddDate(&sel.start, i - 1, &t.dropDate);
        }
        if (t.savedDropDate.year == 0) {
          t.savedDropDate = t.dropDate;
          if (kind == 44) t.rangeStartLabel = t.dropResCode;
        }
        M4Rect target = cell;
        switch (kind) {
          case 22: target.left = int16_t(L); target.right = int16_t(L + w); break;
          case 42: target.left = t.rect.left; target.right = int16_t(L); break;
          case 43: target.left = int16_t(L); target.right = t.rect.right; break;
          default: target = M4Rect{t.rect.top, t.rect.left, cell.bottom, int16_t(L + w)}; break;
        }
        Mark(wn, target);
        found = true;
        break;
      }
    }
  }
  if (!found && kind != 44) Unmark();
}

}  // namespace

void HiliteDropField(short wn, int32_t point) {
  const int kind = Track().mode;
  switch (kind) {
    case 4: case 13: case 21: case 24: case 28: case 41:
      RlistHiliteDropField(wn, point);
      break;
    case 38: case 39:
      RepGenHiliteDropField(wn, point);
      break;
    case 20:
      if (Is(wn, "WeekWClass")) WeekTargets(wn, point);
      break;
    case 22: case 42: case 43: case 44:
      if (Is(wn, "ResMonWClass") || Is(wn, "ResMonPRWClass") || Is(wn, "ResHotelWClass") || Is(wn, "ResDayWClass"))
        PlannerTargets(wn, point, kind);
      break;
    default:
      break;
  }
}

void HiliteDropUnderDrag() {
  const int w = Track().dragOverWn;
  if (w <= 0 || !WindowDesc(w)) return;
  const int saved = GetThreadgWn();
  SetThreadgWn(w);
  HiliteDropField(short(w), trackPoint);
  SetUpdate(short(w), 0);
  SetThreadgWn(saved);
}
