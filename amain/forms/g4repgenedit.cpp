#include "forms/g4repgenedit.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/osmouse.h"
#include "platform/oswindows.h"
#include "controls/w4repaint.h"
#include "forms/g4repgenhit.h"
#include "forms/g4repgeninsp.h"
#include "forms/g4repgenlayout.h"
#include "forms/g4repgenmarks.h"
#include "forms/g4reporder.h"
#include "winmgr/w4window.h"

namespace {

// The tile a row is marked in (0 when not marked).
int RgmMarkTile(short wn, int row) {
  for (const RepGenMark& m : RepGenMarks(wn))
    if (m.row == row) return m.tile;
  return 0;
}
bool RgmIsMarked(short wn, int row) { return RgmMarkTile(wn, row) != 0; }

bool RgmSameLine(const RepGenRowType& a, const RepGenRowType& b) {
  return a.setNo == b.setNo && a.sectNo == b.sectNo && a.lineNo == b.lineNo && a.sectRowType == b.sectRowType;
}

// Deletes the rows (scanning from the last) for which drop answers true.
template <typename Pred>
void RgmEraseWhere(RepGenView& view, Pred drop) {
  for (size_t j = view.rows.size(); j-- > 0;)
    if (drop(view.rows[j])) view.rows.erase(view.rows.begin() + long(j));
}

// Moves every line of the section (set, kind, row type) from its last
// line down to line `from` one line down, highest first.
void RgmOpenLine(RepGenView& view, int set, int kind, int rowType, int from) {
  int first = -1, last = -1;
  RepGenMaxSetFormLine(view, set, kind, rowType, &first, &last);
  for (int line = last; line >= from && line >= 0; line--)
    RepGenRenameLineNo(view, set, set, kind, kind, rowType, line, line + 1);
}

}  // namespace

bool RepGenDelRow(short wn) {
  const std::vector<RepGenMark> marks = RepGenMarks(wn);
  if (marks.empty() || marks.front().row == -1) return false;
  if (!RepGenStartEdit(wn)) return true;
  RepGenView view;
  if (!RepGenWindowView(wn, &view) || view.rows.empty()) return true;
  bool deleted = false;
  for (int i = int(view.rows.size()) - 1; i >= 0; i--) {
    // Rows deleted with an earlier one shorten the definition: an index
    // past its end is passed over.
    if (i >= int(view.rows.size()) || !RgmIsMarked(wn, i)) continue;
    const RepGenRowType d = view.rows[size_t(i)];
    if (d.type == kRgSelection && RgmMarkTile(wn, i) == 3) {
      M4Beep();
      continue;
    }
    const int set = RepGenRowSetNo(d);
    view.rows.erase(view.rows.begin() + i);
    deleted = true;
    if (RepGenIsSetRow(d.type)) {
      for (size_t j = size_t(i); j < view.rows.size(); j++) {
        RepGenRowType& r = view.rows[j];
        if (!RepGenIsSetRow(r.type)) continue;
        if (r.right <= d.right) break;
        r.right--;
      }
      RgmEraseWhere(view, [&](const RepGenRowType& r) { return RepGenRowSetNo(r) == set; });
    } else if (d.type == kRgSection) {
      RgmEraseWhere(view, [&](const RepGenRowType& r) {
        return RepGenIsSectionItem(r.type) && r.setNo == d.setNo && r.sectNo == d.kind &&
               r.sectRowType == d.sectRowType;
      });
    } else if (d.type == kRgRow) {
      RgmEraseWhere(view, [&](const RepGenRowType& r) { return RepGenIsSectionItem(r.type) && RgmSameLine(r, d); });
    }
  }
  RepGenDesel(wn, -1);
  if (deleted) {
    RepGenWindowStore(wn, view);
    SetUpdate(wn);
  }
  return true;
}

void MoveRepGenSect(short wn, int delta) {
  const std::vector<RepGenMark> marks = RepGenMarks(wn);
  if (marks.empty() || marks.front().row == -1) return;
  if (!RepGenStartEdit(wn)) return;
  RepGenView view;
  if (!RepGenWindowView(wn, &view)) return;
  for (const RepGenMark& m : marks) {
    if (m.row < 0 || m.row >= int(view.rows.size())) continue;
    RepGenRowType r = view.rows[size_t(m.row)];
    if (!RepGenIsFieldRow(r.type)) continue;
    r.left += delta;
    r.right += delta;
    if (delta < 0 && r.left <= 0) {
      M4Beep();
      continue;
    }
    if (RepGenOverlapTest(view, m.row, r)) {
      M4Beep();
      continue;
    }
    view.rows[size_t(m.row)] = r;
  }
  RepGenWindowStore(wn, view);
  SetUpdate(wn);
}

void DropRepGenDef(short wn, int32_t point, short dragged) {
  RepGenDesel(wn, -1);
  M4Rect pane{}, rect{};
  RepGenDefsRect(wn, 1, &pane);
  short target = -1, type = 0;
  if (!PtInRepGenDef(wn, RepGenPanePoint(wn, point), pane, &target, &type, &rect)) return;
  if (!RepGenStartEdit(wn)) return;
  RepGenView view;
  if (!RepGenWindowView(wn, &view)) return;
  const int n = int(view.rows.size());
  if (dragged < 0 || dragged >= n || target < 0 || target >= n) return;
  const int t = RepGenRowSetNo(view.rows[size_t(target)]);
  RepGenRowType d = view.rows[size_t(dragged)];
  if (d.type == kRgSection) return;
  if (RepGenIsSetRow(d.type)) {
    RepGenSwitchSetNo(view, t, RepGenRowSetNo(d));
  } else {
    Set_RepGenRowSetNo(d, t);
    view.rows.erase(view.rows.begin() + dragged);
    view.rows.insert(view.rows.begin() + std::min<int>(target, int(view.rows.size())), d);
  }
  SortRepGenRows(view);
  RepGenWindowStore(wn, view);
  SetUpdate(wn);
}

void DropRepGenSect(short wn, int32_t point, short dragged, short dh, short /*dv*/) {
  RepGenDesel(wn, -1);
  short type = 0, target = -1;
  M4Rect rect{};
  const bool hit = PtInRepGenSections(wn, RepGenPanePoint(wn, point), 2, &type, &rect, &target, true);
  RepGenMarkDropField(wn, 2);
  if (!hit || !RepGenStartEdit(wn)) return;
  RepGenView view;
  if (!RepGenWindowView(wn, &view)) return;
  const int n = int(view.rows.size());
  if (dragged < 0 || dragged >= n || target < 0 || target >= n) return;
  const RepGenRowType T = view.rows[size_t(target)];
  RepGenRowType d = view.rows[size_t(dragged)];
  const bool toLine = T.type == kRgRow || T.type == kRgDivider;
  if (RepGenIsFieldRow(d.type) && T.type == kRgRow) {
    d.setNo = T.setNo;
    d.sectNo = T.sectNo;
    d.sectRowType = T.sectRowType;
    d.lineNo = T.lineNo;
    if (std::abs(int(dh)) > 10) {
      d.left += dh;
      d.right += dh;
    }
    if (d.left < 5) {
      // Left of the page: refused.
    } else if (RepGenOverlapTest(view, dragged, d)) {
      M4Beep();
    } else {
      view.rows[size_t(dragged)] = d;
    }
  } else if (RepGenIsFieldRow(d.type) && T.type == kRgSection) {
    d.setNo = T.setNo;
    d.sectRowType = T.sectRowType;
    d.sectNo = T.kind;
    d.lineNo = 0;
    if (RepGenOverlapTest(view, dragged, d)) {
      M4Beep();
    } else {
      view.rows[size_t(dragged)] = d;
      RepGenOpenNewLine(view, dragged, d);
    }
  } else if ((d.type == kRgRow || d.type == kRgDivider) && toLine && d.sectRowType != T.sectRowType) {
    // A line belongs to the sections of its own row type.
    M4Beep();
  } else if (d.type == kRgRow && toLine) {
    view.rows.erase(view.rows.begin() + dragged);
    RepGenRenameLineNo(view, d.setNo, -2, d.sectNo, d.sectNo, d.sectRowType, d.lineNo, d.lineNo);
    RgmOpenLine(view, T.setNo, T.sectNo, T.sectRowType, T.lineNo);
    RepGenRenameLineNo(view, -2, T.setNo, d.sectNo, T.sectNo, d.sectRowType, d.lineNo, T.lineNo);
    d.setNo = T.setNo;
    d.sectNo = T.sectNo;
    d.sectRowType = T.sectRowType;
    d.lineNo = T.lineNo;
    view.rows.insert(view.rows.begin() + std::min<int>(dragged, int(view.rows.size())), d);
  } else if (d.type == kRgRow && T.type == kRgSection) {
    RepGenRenameLineNo(view, d.setNo, T.setNo, d.sectNo, T.kind, d.sectRowType, d.lineNo, 0);
    d.setNo = T.setNo;
    d.sectNo = T.kind;
    d.sectRowType = T.sectRowType;
    d.lineNo = 0;
    view.rows[size_t(dragged)] = d;
  } else if (d.type == kRgDivider && toLine) {
    view.rows.erase(view.rows.begin() + dragged);
    RgmOpenLine(view, T.setNo, T.sectNo, T.sectRowType, T.lineNo);
    d.setNo = T.setNo;
    d.sectNo = T.sectNo;
    d.sectRowType = T.sectRowType;
    d.lineNo = T.lineNo;
    view.rows.insert(view.rows.begin() + std::min<int>(dragged, int(view.rows.size())), d);
  } else if (d.type == kRgDivider && T.type == kRgSection) {
    d.setNo = T.setNo;
    d.sectNo = T.kind;
    d.sectRowType = T.sectRowType;
    d.lineNo = 0;
    view.rows[size_t(dragged)] = d;
  }
  SortRepGenRows(view);
  RepGenWindowStore(wn, view);
  SetUpdate(wn);
}

void RepGenOpenDefOld(short wn, short row) {
  if (row < 0) return;
  RepGenView view;
  if (!RepGenWindowView(wn, &view) || row >= int(view.rows.size())) return;
  RepGenRowType copy = view.rows[size_t(row)];
  RepGenOpenDef(wn, row, &copy, 0);
}

