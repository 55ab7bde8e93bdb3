#include "controls/w4dochit.h"

#include "amac/osmouse.h"
#include "amac/oswindows.h"
#include "base/m4filelock.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "defs/d8windef.h"
#include "forms/g4docmarks.h"
#include "lists/u4fieldhooks.h"
#include "winmgr/w4defs.h"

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
