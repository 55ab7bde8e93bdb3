#include "forms/g4repgenmarks.h"

#include <map>
#include <string>

#include <algorithm>
#include <cstdlib>

#include "amac/osdraw.h"
#include "amac/osmouse.h"
#include "amac/oswindows.h"
#include "amac/osscroll.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "controls/w4fields.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "forms/g4repgenhit.h"
#include "forms/g4repgeninsp.h"
#include "forms/g4repgenlayout.h"
#include "forms/g4repgenpaint.h"
#include "forms/g4reporder.h"
#include "winmgr/w4window.h"

namespace {

struct Entry {
  uint32_t serial = 0;
  std::vector<RepGenMark> marks;
};

std::vector<RepGenMark>* List(short wn) {
  static std::map<int, Entry> store;
  const WindDesc* d = WindowDesc(wn);
  if (wn == 0 || !d) return nullptr;
  Entry& e = store[wn];
  if (e.serial != d->serial) e = Entry{d->serial, {}};
  return &e.marks;
}

bool Marked(const std::vector<RepGenMark>& l, int row) {
  for (const RepGenMark& m : l)
    if (m.row == row) return true;
  return false;
}

// Steps common to both markings: false when nothing is to be added.
bool MayAdd(short wn, std::vector<RepGenMark>* l, int row, bool extend) {
  const bool marked = Marked(*l, row);
  if (extend) return !marked;
  RepGenDesel(wn, short(row));
  return !marked;
}

}  // namespace

std::vector<RepGenMark> RepGenMarks(short wn) {
  const std::vector<RepGenMark>* l = List(wn);
  return l ? *l : std::vector<RepGenMark>{};
}

bool SetSelRepGen(int wn, int row, const M4Rect* rect, int type, int tile, bool extend) {
  std::vector<RepGenMark>* l = List(short(wn));
  if (!l) return false;
  EFDesel(wn);
  if (!MayAdd(short(wn), l, row, extend)) return false;
  l->push_back(RepGenMark{row, type, tile, rect ? *rect : M4Rect{}});
  return true;
}

void SetSelRepGenSectField(short wn, short row, bool extend, short type, const M4Rect* rect) {
  std::vector<RepGenMark>* l = List(wn);
  if (!l) return;
  EFDesel(wn);
  if (!MayAdd(wn, l, row, extend)) return;
  M4Rect r = rect ? *rect : M4Rect{};
  l->push_back(RepGenMark{row, type, 2, r});
  const int previous = PaintPortNoFlush(wn);
  const int16_t tab = GetThreadgTn();
  SetThreadgTn(2);
  if (type == kRgSection)
    DisplayRepGenDefRow(wn, row, &r, true);
  else
    MarkRepGenSectField(wn, type, &r, true);
  SetThreadgTn(tab);
  PaintResetPort(previous);
}

void RepGenDesel(short wn, short keep) {
  std::vector<RepGenMark>* l = List(wn);
  if (!l || l->empty()) return;
  if (l->front().row == -1) {
    l->clear();
    return;
  }
  RepGenMark kept;
  bool found = false;
  bool repaint = false;
  std::vector<RepGenMark> entries;
  entries.swap(*l);
  const int previous = PaintPortNoFlush(wn);
  const int16_t tab = GetThreadgTn();
  for (RepGenMark& m : entries) {
    const int row = m.row;
    m.row = -1;
    if (row == keep && keep != -1) {
      kept = m;
      kept.row = row;
      found = true;
      continue;
    }
    if (row < 0) continue;
    M4Rect r = m.rect;
    switch (m.type) {
      case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 10: case 14: case 16: case 19: case 20: case 21:
        if (m.tile == 3) {
          // A preview element shows unmarked at the next paint.
          repaint = true;
        } else if (GUITileActuallyVisible(wn, 1) && RepGenDefDispRowRect(wn, short(row), &r)) {
          SetThreadgTn(1);
          DisplayRepGenDefRow(wn, short(row), &r, false);
        }
        break;
      case 1: case 11: case 12: case 15: case 17: case 18:
        if (GUITileActuallyVisible(wn, 2)) {
          SetThreadgTn(2);
          MarkRepGenSectField(wn, short(m.type), &r, false);
          if (m.type == kRgRow) repaint = true;
        }
        break;
      case 13:
        if (GUITileActuallyVisible(wn, 2) && RepGenDefDispRowRect(wn, short(row), nullptr)) {
          SetThreadgTn(2);
          DisplayRepGenDefRow(wn, short(row), &r, false);
        }
        break;
      default:
        repaint = true;
        break;
    }
  }
  SetThreadgTn(tab);
  PaintResetPort(previous);
  l = List(wn);
  if (!l) return;
  l->clear();
  if (found) l->push_back(kept);
  if (repaint) SetUpdate(wn);
}

void RepGenXorMarked(short wn, short tile, short dh, short dv) {
  const std::vector<RepGenMark>* l = List(wn);
  if (!l) return;
  const int previous = PaintPortNoFlush(wn);
  M4Rect pane{};
  RepGenSectionsRect(wn, tile, &pane);
  const long long clip = PaintClip(wn, pane);
  const int16_t saved = GetThreadgTn();
  for (const RepGenMark& m : *l) {
    if (m.row < 0) continue;
    SetThreadgTn(int16_t(m.tile));
    const M4Rect r{int16_t(m.rect.top + dv), int16_t(m.rect.left + dh), int16_t(m.rect.bottom + dv),
                   int16_t(m.rect.right + dh)};
    XorM4Rect(wn, r.top, r.left, r.bottom, r.right);
    AddM4FlushRect(wn, r);
  }
  SetThreadgTn(saved);
  PaintRestoreClip(wn, clip);
  PaintResetPort(previous);
}

namespace {

bool RgmIsMarked(short wn, int row) {
  const std::vector<RepGenMark>* l = List(wn);
  return l && Marked(*l, row);
}

// The tile a row is marked in (0 when not marked).
int RgmMarkTile(short wn, int row) {
  const std::vector<RepGenMark>* l = List(wn);
  if (!l) return 0;
  for (const RepGenMark& m : *l)
    if (m.row == row) return m.tile;
  return 0;
}

bool RgmSameLine(const RepGenRowType& a, const RepGenRowType& b) {
  return a.setNo == b.setNo && a.sectNo == b.sectNo && a.lineNo == b.lineNo && a.sectRowType == b.sectRowType;
}

// Deletes the rows (scanning from the last) for which drop answers true.
template <typename Pred>
void RgmEraseWhere(RepGenView& view, Pred drop) {
  for (size_t j = view.rows.size(); j-- > 0;)
    if (drop(view.rows[j])) view.rows.erase(view.rows.begin() + long(j));
}

// A point as it arrives from the pointer, moved into the panes' layout:
// they lie 9 pixels lower and scroll with the window.
int32_t RgmPanePoint(short wn, int32_t point) {
  const WindDesc* d = WindowDesc(wn);
  return MakeM4Point(int16_t(M4PointV(point) + 9 - (d ? d->scrollV : 0)), M4PointH(point));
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
  if (std::vector<RepGenMark>* l = List(wn)) l->clear();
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
  if (!PtInRepGenDef(wn, RgmPanePoint(wn, point), pane, &target, &type, &rect)) return;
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
  const bool hit = PtInRepGenSections(wn, RgmPanePoint(wn, point), 2, &type, &rect, &target, true);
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

void RepGenMarkDropField(short wn, short tile) {
  const TrackState& t = Track();
  const bool fieldRow = t.mode == 39 && (t.value == 1 || t.value == 11 || t.value == 12 || t.value == 18);
  if (fieldRow) return;
  const int previous = PaintPortNoFlush(wn);
  long long clip = 0;
  const bool clipped = tile > 0;
  if (clipped) {
    M4Rect pane{};
    RepGenSectionsRect(wn, tile, &pane);
    clip = PaintClip(wn, pane);
  }
  MarkDropField(!g_drop_field_on);
  if (clipped) PaintRestoreClip(wn, clip);
  PaintResetPort(previous);
}

void RepGenHiliteDropField(short wn, int32_t point) {
  short tile = 0, row = -1, type = 0;
  M4Rect target{};
  const WindDesc* d = WindowDesc(wn);
  if (d && WindowIsNamedClass(wn, "RepGenDClass")) {
    const int32_t p = RgmPanePoint(wn, point);
    if (GUITileActuallyVisible(wn, 1)) {
      M4Rect pane{};
      RepGenDefsRect(wn, 1, &pane);
      if (PtInRepGenDef(wn, p, pane, &row, &type, &target)) tile = 1;
    }
    if (tile == 0 && GUITileActuallyVisible(wn, 2) && PtInRepGenSections(wn, p, 2, &type, &target, &row, true))
      tile = 2;
  }
  TrackState& t = Track();
  OsDropMark& m = DropMark();
  if (tile == 0) {
    if (t.dropWn != 0) RepGenMarkDropField(wn, 0);
    t.dropWn = 0;
    m.window = 0;
    m.tile = -100;
    return;
  }
  if (t.dropWn == wn && m.top == target.top && m.left == target.left && m.bottom == target.bottom &&
      m.right == target.right)
    return;
  if (t.dropWn != 0) RepGenMarkDropField(wn, tile);
  t.dropWn = wn;
  m.window = wn;
  m.tile = tile;
  m.top = target.top;
  m.left = target.left;
  m.bottom = target.bottom;
  m.right = target.right;
  m.field = -1;
  RepGenMarkDropField(wn, tile);
}
