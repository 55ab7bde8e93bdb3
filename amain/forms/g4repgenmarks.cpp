#include "forms/g4repgenmarks.h"

#include <map>
#include <string>

#include "amac/osmouse.h"
#include "amac/osscroll.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "controls/w4fields.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "forms/g4repgenhit.h"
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

void Log(short wn, const std::string& what) {
  const std::string line = "Report designer window " + std::to_string(wn) + ": " + what;
  LogCText(line.c_str(), kVerbSilent, nullptr);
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
  const M4Rect r = rect ? *rect : M4Rect{};
  l->push_back(RepGenMark{row, type, 2, r});
  if (type != 13) XorM4Rect(wn, r.top, r.left, r.bottom, r.right + 1);
  SetUpdate(wn);
}

void RepGenDesel(short wn, short keep) {
  std::vector<RepGenMark>* l = List(wn);
  if (!l || l->empty()) return;
  RepGenMark kept;
  bool found = false;
  for (const RepGenMark& m : *l) {
    if (m.row == keep && keep != -1) {
      kept = m;
      found = true;
    }
  }
  l->clear();
  if (found) l->push_back(kept);
  SetUpdate(wn);
}

void RepGenXorMarked(short wn, short /*tile*/, short dh, short dv) {
  const std::vector<RepGenMark>* l = List(wn);
  if (!l) return;
  const int16_t saved = GetThreadgTn();
  for (const RepGenMark& m : *l) {
    if (m.row < 0) continue;
    SetThreadgTn(int16_t(m.tile));
    XorM4Rect(wn, m.rect.top + dv, m.rect.left + dh, m.rect.bottom + dv, m.rect.right + dh);
  }
  SetThreadgTn(saved);
}

void DropRepGenDef(short wn, int32_t point, short row) {
  Log(wn, "definition row " + std::to_string(row) + " dropped at " + std::to_string(int16_t(uint32_t(point) >> 16)) +
              "," + std::to_string(int16_t(point & 0xffff)));
}

void DropRepGenSect(short wn, int32_t /*point*/, short row, short dh, short dv) {
  Log(wn, "section item " + std::to_string(row) + " dropped moved by " + std::to_string(dh) + "," + std::to_string(dv));
}

void RepGenOpenDefOld(short wn, short row) {
  if (row < 0) return;
  Log(wn, "inspector of row " + std::to_string(row));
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
    // The panes lie 9 pixels lower than the pointer arrives and scroll
    // with the window, as for a press.
    const int32_t p = MakeM4Point(int16_t(M4PointV(point) + 9 - d->scrollV), M4PointH(point));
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
