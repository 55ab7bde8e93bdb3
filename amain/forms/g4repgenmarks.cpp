#include "forms/g4repgenmarks.h"

#include <map>
#include <string>

#include "platform/osdraw.h"
#include "platform/osmouse.h"
#include "platform/oswindows.h"
#include "platform/osscroll.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "controls/w4fields.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "forms/g4repgenhit.h"
#include "forms/g4repgendef.h"
#include "forms/g4repgenhooks.h"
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

int32_t RepGenPanePoint(short wn, int32_t point) {
  const WindDesc* d = WindowDesc(wn);
  int dx = 0, dy = 0;
  for (int tile = 1; tile <= 3 && dy == 0; tile++)
    if (GUITileActuallyVisible(wn, tile)) GetTileOffset(wn, tile, &dx, &dy);
  return MakeM4Point(int16_t(M4PointV(point) - dy - (d ? d->scrollV : 0)), M4PointH(point));
}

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
    gRepGenHooks.drawDefRow(wn, row, &r, true);
  else
    gRepGenHooks.drawSectField(wn, type, &r, true);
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
        } else if (GUITileActuallyVisible(wn, 1) && gRepGenHooks.defRowRect(wn, short(row), &r)) {
          SetThreadgTn(1);
          gRepGenHooks.drawDefRow(wn, short(row), &r, false);
        }
        break;
      case 1: case 11: case 12: case 15: case 17: case 18:
        if (GUITileActuallyVisible(wn, 2)) {
          SetThreadgTn(2);
          gRepGenHooks.drawSectField(wn, short(m.type), &r, false);
          if (m.type == kRgRow) repaint = true;
        }
        break;
      case 13:
        if (GUITileActuallyVisible(wn, 2) && gRepGenHooks.defRowRect(wn, short(row), nullptr)) {
          SetThreadgTn(2);
          gRepGenHooks.drawDefRow(wn, short(row), &r, false);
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
    const int32_t p = RepGenPanePoint(wn, point);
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
