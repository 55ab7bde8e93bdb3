#include "lists/u4drophilite.h"

#include <strings.h>

#include "platform/oslists.h"
#include "platform/osmouse.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "lists/u4regwindow.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

void RemoveFrame() {
  OsDropMark& m = DropMark();
  if (m.window == 0) return;
  MarkDropField(false);
  m.window = 0;
  m.tile = -100;
}

// Rectangles of the window definition are mirrored in a right-to-left
// window; those the native views give are where the view shows them.
void Mark(int wn, int tile, M4Rect r, bool mirror = true) {
  if (mirror) AdjustWindowMirror(short(wn), &r);
  OsDropMark& m = DropMark();
  if (m.window != 0) MarkDropField(false);
  m.window = int16_t(wn);
  m.tile = int16_t(tile);
  m.top = r.top;
  m.left = r.left;
  m.bottom = r.bottom;
  m.right = r.right;
  m.field = int16_t(Track().dropField);
  MarkDropField(true);
}

bool Contains(int wn, M4Rect r, int32_t point) {
  AdjustWindowMirror(short(wn), &r);
  return M4PtInRect(point, r);
}

}  // namespace

void RlistHiliteDropField(int wn, int32_t point) {
  TrackState& t = Track();
  if (wn == 0 || !WindowOpen(wn)) {
    RemoveFrame();
    return;
  }
  t.overArchiveRow = false;
  t.archiveRowFlag = false;
  M4Rect archive{};
  if (GetArchiveRect(wn, &archive)) {
    CalcRect(wn, &archive);
    // The archive's rows of kind 23 are targets of their own. Rows the
    // list has scrolled out of its area are not on screen and take no
    // drop.
    if (IsArchiveTypeWindow(wn) && Contains(wn, archive, point)) {
      const int port = PaintPortFlush(wn);
      const int count = CountArchiveRows(wn);
      for (int row = 0; row < count; row++) {
        M4Rect r{};
        if (!OSGetArchListRowRect(wn, row, &r)) break;
        if (!M4PtInRect(point, r)) continue;
        if (ArchiveRowKind(wn, row) != 23) break;
        t.overArchive = true;
        t.overArchiveRow = true;
        t.archiveRow = row;
        // What a drop here reads: the row it lands on.
        t.archiveRowFlag = true;
        t.dropField = -1;
        Mark(wn, 0, r, false);
        PaintResetPort(port);
        return;
      }
      PaintResetPort(port);
    }
    if (Contains(wn, archive, point)) {
      // Nothing is dropped onto the source window's own archive, but an
      // icon onto the master window's.
      if (wn == t.window && !(t.mode == 4 && WindowIsNamedClass(short(wn), "MasterWClass"))) {
        RemoveFrame();
        return;
      }
      t.overArchive = true;
      t.dropField = -1;
      Mark(wn, 0, archive);
      return;
    }
  }
  const int type = WindowType(wn);
  if (wn != t.window &&
      (type == 1 || (type == 3 && (WindowIsNamedClass(short(wn), "UserDefRepBalDClass") ||
                                   WindowIsNamedClass(short(wn), "UserDefRepResDClass"))))) {
    M4Rect l{};
    GetRlRect(wn, 0, &l);
    if (WdCnt(short(wn), kR4RecordLists) > 0 && Contains(wn, l, point)) {
      t.overRecordList = true;
      t.dropField = -1;
      const WindDesc* d = WindowDesc(wn);
      const RecordListDesc* rl = d && d->r4 ? GetRecordListDescp(d->r4, 0) : nullptr;
      Mark(wn, rl ? rl->tile : 0, l);
      return;
    }
  }
  t.overRecordList = false;
  t.overArchive = false;
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (!cd || cd->kind != k4EditField || !TileVis(wn, cd->tile)) continue;
    M4Rect r{};
    GetFdRect(short(wn), cd, &r, 1);
    if (!Contains(wn, r, point)) continue;
    t.dropField = cn + 1;
    Mark(wn, cd->tile, r);
    return;
  }
  const MatrixDesc* m = WindowMatrix(wn);
  M4Rect mr{};
  if (m) GetMRect(wn, 0, &mr);
  if (m && TileVis(wn, m->tile) && m->columnCount > 0 && Contains(wn, mr, point)) {
    const int mcn = MatrixCn(wn, 0);
    const acdesc* a = mcn >= 0 ? WindowAcd(wn, mcn) : nullptr;
    const int top = a ? a->scroll : 0;
    const int visible = a && a->page > 0 ? a->page : 0;
    for (int i = 0; i <= visible; i++) {
      const int rowType = WindowMatRowType(wn, top + i);
      for (int c = 0; c < m->columnCount; c++) {
        M4Rect r{};
        MatSetRect(wn, rowType, &r, i, c, nullptr);
        if (r.top == 0 && r.bottom == 0 && r.left == 0 && r.right == 0) continue;
        if (m->tile > 0) OffsetM4Rect(&r, 0, 12);
        r.left = int16_t(r.left - 2);
        r.right = int16_t(r.right + 2);
        if (!Contains(wn, r, point)) continue;
        EFDeselNoAfter(wn);
        // A bad row the matrix check finds takes the drop.
        const int bad = WindowType(wn) != 6 ? WFixMat(nullptr, wn, false) : 0;
        t.dropField = bad > 0 ? bad : m->firstColumn + m->columnCount * (top + i) + c;
        Mark(wn, m->tile, r);
        return;
      }
    }
  }
  RemoveFrame();
}

void SetDropWindow(int wn) {
  TrackState& t = Track();
  // The calendars, planners and the report designer find their drop
  // targets themselves.
  const int m = t.mode;
  if (m != 4 && m != 13 && m != 21 && m != 24 && m != 28) return;
  if (wn <= 0 || !WindowOpen(wn)) {
    t.dropWn = 0;
    t.link = false;
    t.dropRecord = false;
    return;
  }
  t.dropWn = int16_t(wn);
  const bool linkTarget = GetArchiveRect(wn, nullptr) || (WindowType(wn) == 3 && wn != t.window);
  t.link = linkTarget && (t.mode != 21 || t.dropField < 0);
  t.dropRecord = !t.link && t.dropField < 0 && wn != t.window;
}
