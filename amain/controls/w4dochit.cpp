#include "controls/w4dochit.h"

#include "platform/osmouse.h"
#include "platform/osscroll.h"
#include "platform/oswindows.h"
#include "base/m4filelock.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4fields.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "controls/w4tabs.h"
#include "controls/w4track.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "forms/g4docmarks.h"
#include "forms/g4repgenhit.h"
#include "forms/g4repgenmarks.h"
#include "forms/g4repgenhooks.h"
#include "records/m4fields.h"
#include "lists/u4fieldhooks.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// A band starts at the point: the empty rectangle there, framed.
void StartBand(int wn, int32_t point) {
  TrackState& t = Track();
  const int v = M4PointV(point), h = M4PointH(point);
  t.mode = 8;
  t.startV = int16_t(v);
  t.startH = int16_t(h);
  MarkTrackPress(wn);
  SetM4SortRect(&t.rect, h, v, h, v);
  XorM4Rect(wn, t.rect.top, t.rect.left, t.rect.bottom, t.rect.right);
}

bool HitHandles(int wn, int32_t point, int rows) {
  TrackState& t = Track();
  for (int n = 0; n < rows; n++) {
    if (DocRowHidden(short(wn), short(n)) || DocMarked(short(wn), short(n)) < 0) continue;
    M4Rect R{};
    DocGetLocalRect(short(wn), short(n), &R);
    const int cx = (R.left + R.right) / 2, cy = (R.top + R.bottom) / 2;
    const struct {
      int x, y, mode, sx, sy, edge;
    } handles[] = {
        {R.left, R.top, 9, R.right, R.bottom, 0},  {R.right, R.top, 9, R.left, R.bottom, 0},
        {R.right, R.bottom, 9, R.left, R.top, 0},  {R.left, R.bottom, 9, R.right, R.top, 0},
        {cx, R.top, 10, -1, -1, 1},                {R.right, cy, 10, -1, -1, 2},
        {cx, R.bottom, 10, -1, -1, 3},             {R.left, cy, 10, -1, -1, 4},
    };
    for (const auto& hd : handles) {
      if (!PtInCorner(point, short(hd.x), short(hd.y))) continue;
      t.rect = R;
      MarkTrackPress(wn);
      XorM4Rect(wn, R.top, R.left, R.bottom, R.right);
      t.mode = hd.mode;
      if (hd.mode == 9) {
        t.startH = int16_t(hd.sx);
        t.startV = int16_t(hd.sy);
      } else {
        t.startH = M4PointH(point);
        t.startV = M4PointV(point);
        t.edgeOrRow = int16_t(hd.edge);
      }
      return true;
    }
  }
  return false;
}

bool HitObjects(int wn, int32_t point, bool shift, int rows, const M4Rect& area) {
  TrackState& t = Track();
  for (int n = 0; n < rows; n++) {
    if (DocRowHidden(short(wn), short(n))) continue;
    M4Rect R{};
    DocGetLocalRect(short(wn), short(n), &R);
    if (R.top < area.top) R.top = area.top;
    if (R.left == R.right) {
      R.left--;
      R.right++;
    }
    if (R.top == R.bottom) {
      R.top--;
      R.bottom++;
    }
    if (!M4PtInRect(point, R)) continue;
    t.mode = 7;
    MarkTrackPress(wn);
    t.edgeOrRow = int16_t(n);
    t.startV = t.lastV = M4PointV(point);
    t.startH = t.lastH = M4PointH(point);
    SetSelDoc(short(wn), short(n), shift);
    DocXorMarked(short(wn), 0, 0);
    return true;
  }
  return false;
}

}  // namespace

void DocDesignArea(int wn, M4Rect* r) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (wcd && (wcd->listRect.right != 0 || wcd->listRect.bottom != 0)) {
    *r = wcd->listRect;
    CalcRect(wn, r);
    return;
  }
  // The page's part of the window, below the strip of its tool buttons
  // and fields (whose presses are theirs), left of its scroll bar.
  const WindDesc* d = WindowDesc(wn);
  if (d && d->contentRect.bottom > d->contentRect.top && d->contentRect.right > d->contentRect.left) {
    *r = d->contentRect;
    CalcRect(wn, r);
    return;
  }
  OSWindowRect(wn, r);
}

bool HitLayoutEditor(int wn, int32_t point, bool shift) {
  if (WindowType(wn) != 11) return false;
  M4Rect area{};
  DocDesignArea(wn, &area);
  if (!M4PtInRect(point, area)) return false;
  TrackState& t = Track();
  if (t.value >= 1 && t.value <= 6) {
    StartBand(wn, point);
    return true;
  }
  const int rows = DocRowCount(short(wn));
  if (HitHandles(wn, point, rows)) return true;
  if (HitObjects(wn, point, shift, rows, area)) return true;
  if (!shift) DocDesel(wn, -1);
  StartBand(wn, point);
  t.value = 0;
  return true;
}

namespace {

// The width of the report's criteria window, which the criteria
// preview shows (0 when the definition has no such field).
int SpecWidth(int wn) {
  FileDesc2* reg = WindowFile(wn);
  const void* ra = GetRa(wn);
  if (!reg || !ra || F4FieldNumber(reg, "SpecWidth", 0) < 0) return 0;
  return int16_t(F4GetLong(reg, ra, "SpecWidth"));
}

void StartRowTrack(int wn, int32_t point, const M4Rect& cell, short row) {
  TrackState& t = Track();
  t.mode = 38;
  t.rect = cell;
  MarkTrackPress(wn);
  t.edgeOrRow = row;
  t.startV = t.lastV = M4PointV(point);
  t.startH = t.lastH = M4PointH(point);
}

// Tab 1: a definition row starts a row drag and is marked.
bool HitDefinitions(int wn, int32_t point, bool shift) {
  M4Rect pane{}, cell{};
  RepGenDefsRect(short(wn), 1, &pane);
  short row = -1, column = 0;
  if (!PtInRepGenDef(short(wn), point, pane, &row, &column, &cell)) return false;
  StartRowTrack(wn, point, cell, row);
  if (SetSelRepGen(wn, row, &cell, column, 1, shift)) gRepGenHooks.drawDefRow(short(wn), row, &cell, true);
  RepGenXorMarked(short(wn), 1, 0, 0);
  return true;
}

// Tab 2: a section item; the designer's section press starts its track.
bool HitSections(int wn, int32_t point, bool shift) {
  short type = 0, row = -1;
  M4Rect r{};
  if (!PtInRepGenSections(short(wn), point, 2, &type, &r, &row, false)) return false;
  EFDesel(wn);
  RepGenHitSections3(short(wn), point, shift, type, r, row);
  return true;
}

// Tab 3: an input of the criteria preview; it is marked and held (it
// cannot be dragged out of the preview).
bool HitInputs(int wn, int32_t point, bool shift) {
  M4Rect pane{}, cell{};
  RepGenInputRect(short(wn), 3, &pane);
  pane.right = int16_t(pane.left + SpecWidth(wn));
  short kind = 0, row = -1;
  if (!PtInRepGenInput(short(wn), point, 3, pane, &kind, &cell, &row)) return false;
  EFDesel(wn);
  TrackState& t = Track();
  t.value = kind;
  if (kind == 4 || kind == 6 || kind == 19 || kind == 20 || kind == 21) {
    t.noDrag = true;
    StartRowTrack(wn, point, cell, row);
    const int port = PaintPortFlush(wn);
    if (SetSelRepGen(wn, row, &cell, kind, 3, shift)) {
      if (kind == 4 || kind == 6)
        gRepGenHooks.drawInput(short(wn), row, &pane, true);
      else
        gRepGenHooks.drawCheckBox(short(wn), row, &pane, true);
    }
    RepGenXorMarked(short(wn), 3, 0, 0);
    PaintResetPort(port);
  }
  return true;
}

}  // namespace

bool HitRepGenDesigner(int wn, int32_t point, bool shift) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !WindowOpen(wn) || !WindowIsNamedClass(short(wn), "RepGenDClass")) return false;
  const int32_t p = RepGenPanePoint(short(wn), point);
  const int16_t saved = GetThreadgTn();
  bool taken = false;
  if (GUITileActuallyVisible(wn, 1)) {
    SetThreadgTn(1);
    taken = HitDefinitions(wn, p, shift);
  }
  if (GUITileActuallyVisible(wn, 2)) {
    SetThreadgTn(2);
    taken = HitSections(wn, p, shift);
  }
  if (GUITileActuallyVisible(wn, 3)) {
    SetThreadgTn(3);
    taken = HitInputs(wn, p, shift);
  }
  SetThreadgTn(saved);
  return taken;
}
