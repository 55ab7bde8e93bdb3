#include "forms/g4repgenhit.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "base/hstring.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "controls/w4scroll.h"
#include "controls/w4openrec.h"
#include "controls/w4tabs.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "forms/g4repgendef.h"
#include "commands/w4fieldmoves.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4val.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// The row types of a report definition the panes care about.
enum : int {
  kFormula = 1,
  kRegister = 2,
  kInput = 4,
  kSelection = 6,
  kTotal = 11,
  kField = 12,
  kSection = 13,
  kDivider = 15,
  kRegisterMatrix = 16,
  kRow = 17,
  kText = 18,
  kCheckbox = 19,
  kRadiobutton = 20,
  kSelectionText = 21,
};

// One definition row as the panes read it.
struct DefRow {
  int type = 0;
  int left = 0, right = 0;
  int kind = 0, setNo = 0, sectNo = 0;
  int height = 0;
  int posH = 0, posV = 0, width = 0;
  bool hasLabel = false;  // "S3" not empty
};

// A line height held within 16 bits (the range of a pane coordinate).
int Height(const m4val& v) {
  if (M4ValBlankTest(&v)) return 0;
  const double d = ValAsDouble(&v);
  if (!(d > -32768.0)) return -32768;
  if (d > 32767.0) return 32767;
  return int(d);
}

// The rows of the definition the window shows; none without a record.
std::vector<DefRow> Rows(short wn) {
  std::vector<DefRow> out;
  FileDesc2* reg = WindowFile(int(wn));
  void* ra = GetRa(wn);
  RepGenView view;
  if (!reg || !ra || !FileMatrix(reg) || !LoadRepGenView(reg, ra, &view)) return out;
  out.reserve(view.rows.size());
  for (const RepGenRowType& r : view.rows) {
    DefRow d;
    d.type = r.type;
    d.left = r.left;
    d.right = r.right;
    d.kind = r.kind;
    d.setNo = r.setNo;
    d.sectNo = r.sectNo;
    d.height = Height(r.height);
    d.posH = r.posH;
    d.posV = r.posV;
    d.width = r.width;
    d.hasLabel = d.type == kSelection && !r.s3.empty();
    out.push_back(d);
  }
  return out;
}

bool Listed(int type) {
  switch (type) {
    case 1: case 4: case 11: case 12: case 13: case 15: case 17: case 18: case 19: case 20: case 21:
      return false;
    default:
      return true;
  }
}

bool IsField(int type) { return type == kFormula || type == kTotal || type == kField || type == kText; }

int ScrollOf(short wn, int cn) {
  const acdesc* a = cn >= 0 ? WindowAcd(wn, cn) : nullptr;
  return a ? a->scroll : 0;
}

bool Hit(int32_t point, const M4Rect& r) { return M4PtInRect(point, r); }

}  // namespace

void RepGenDefsRect(short wn, short tile, M4Rect* rect) {
  M4Rect t{};
  GetTileRect(wn, tile, &t);
  const int s = ScrollBarWidthWn(wn);
  *rect = M4Rect{int16_t(t.top + 57), int16_t(t.left + 8), int16_t(t.bottom - 21), int16_t(t.right - (s + 12))};
}

void RepGenSectionsRect(short wn, short tile, M4Rect* rect) {
  M4Rect t{};
  GetTileRect(wn, tile, &t);
  const int s = ScrollBarWidthWn(wn);
  *rect = M4Rect{int16_t(t.top + 37), int16_t(t.left + 8), int16_t(t.bottom - (s + 21)), int16_t(t.right - (s + 12))};
}

void RepGenInputRect(short wn, short tile, M4Rect* rect) { RepGenSectionsRect(wn, tile, rect); }

bool PtInRepGenDef(short wn, int32_t point, const M4Rect& pane, short* row, short* type, M4Rect* rect) {
  const std::vector<DefRow> rows = Rows(wn);
  int listed = 0;
  for (size_t i = 0; i < rows.size(); i++) {
    if (!Listed(rows[i].type)) continue;
    M4Rect r{};
    RepGenDefRowRect(wn, pane, short(listed++), &r);
    if (!Hit(point, r)) continue;
    if (row) *row = short(i);
    if (type) *type = short(rows[i].type);
    if (rect) *rect = r;
    return true;
  }
  return false;
}

namespace {

struct SectionWalk {
  const std::vector<DefRow>& rows;
  int32_t point;
  bool dropMode;
  short* type;
  M4Rect* rect;
  short* row;
  bool found = false;
  int rowIndex = -1;  // the Row remembered in this set and kind
  M4Rect rowRect{};

  bool Take(int t, const M4Rect& r, int index) {
    if (type) *type = short(t);
    if (rect) *rect = r;
    if (row) *row = short(index);
    found = true;
    return true;
  }
  bool TestRemembered() { return rowIndex >= 0 && Hit(point, rowRect) && Take(kRow, rowRect, rowIndex); }
};

bool Walk(SectionWalk& w, int set, int kind, const M4Rect& origin, int* top) {
  const std::vector<DefRow>& rows = w.rows;
  for (size_t i = 0; i < rows.size(); i++) {
    const DefRow& s = rows[i];
    if (s.type != kSection || s.setNo != set || s.kind != kind) continue;
    const int t = *top;
    const M4Rect header{int16_t(t), origin.left, int16_t(t + 16), origin.right};
    if (Hit(w.point, header)) return w.Take(kSection, header, int(i));
    int o = 21;
    for (size_t j = i + 1; j < rows.size(); j++) {
      const DefRow& d = rows[j];
      if (d.setNo != set || d.sectNo != kind) break;
      if (IsField(d.type)) {
        M4Rect r{int16_t(t + o - 18), int16_t(origin.left + d.left), int16_t(t + o - 3), int16_t(origin.left + d.right)};
        if (r.right < r.left + 5) r.right = int16_t(r.left + 5);
        if (!w.dropMode && Hit(w.point, r)) return w.Take(d.type, r, int(j));
      } else if (d.type == kDivider) {
        if (w.TestRemembered()) return true;
        const M4Rect r{int16_t(t + o - 2), int16_t(origin.left + d.left), int16_t(t + o + 3),
                       int16_t(origin.left + d.right)};
        if (Hit(w.point, r)) return w.Take(kDivider, r, int(j));
        o += 6;
      } else if (d.type == kRow) {
        if (w.TestRemembered()) return true;
        w.rowIndex = int(j);
        w.rowRect = M4Rect{int16_t(t + o - 2), origin.left, int16_t(t + o + d.height - 2), origin.right};
        o += d.height + 1;
      } else {
        break;
      }
    }
    *top = t + o;
  }
  return w.TestRemembered();
}

}  // namespace

bool RepGenHitSections2(short wn, int32_t point, int set, int kind, const M4Rect& origin, int* top, short* type,
                        M4Rect* rect, short* row, bool dropMode) {
  const std::vector<DefRow> rows = Rows(wn);
  SectionWalk w{rows, point, dropMode, type, rect, row};
  return Walk(w, set, kind, origin, top);
}

bool PtInRepGenSections(short wn, int32_t point, short tile, short* type, M4Rect* rect, short* row, bool dropMode) {
  M4Rect origin{};
  RepGenSectionsRect(wn, tile, &origin);
  origin.top = int16_t(origin.top + 2 - ScrollOf(wn, GetTileVScrollCn(wn, tile)));
  origin.left = int16_t(origin.left + 2 - ScrollOf(wn, GetTileHScrollCn(wn, tile)));
  const std::vector<DefRow> rows = Rows(wn);
  // The sets in their order: every set number that has a set row.
  std::set<int> sets;
  for (const DefRow& d : rows)
    if (d.type == kRegister || d.type == kRegisterMatrix) sets.insert(d.left);
  int top = origin.top;
  for (int kind : {4, 5}) {
    SectionWalk w{rows, point, dropMode, type, rect, row};
    if (Walk(w, -1, kind, origin, &top)) return true;
  }
  for (int set : sets) {
    for (int kind = 0; kind < 4; kind++) {
      SectionWalk w{rows, point, dropMode, type, rect, row};
      if (Walk(w, set, kind, origin, &top)) return true;
    }
  }
  return false;
}

bool PtInRepGenInput(short wn, int32_t point, short /*tile*/, const M4Rect& pane, short* type, M4Rect* rect,
                     short* row) {
  const std::vector<DefRow> rows = Rows(wn);
  for (size_t i = 0; i < rows.size(); i++) {
    const DefRow& d = rows[i];
    const bool shown = d.type == kInput || d.type == kCheckbox || d.type == kRadiobutton ||
                       d.type == kSelectionText || (d.type == kSelection && d.hasLabel);
    if (!shown) continue;
    // Inputs and selections without a width reach 40 points short of the
    // window's right edge, as the criteria window and the preview
    // draw them.
    int width = d.width;
    if ((d.type == kInput || d.type == kSelection) && (width == 0 || width == -1)) width = -40;
    M4Rect r{int16_t(d.posV + 12), int16_t(d.posH), int16_t(d.posV + 16),
             int16_t(width < 0 ? width : d.posH + width)};
    AdjustFieldRect(wn, pane, &r);
    if (!Hit(point, r)) continue;
    if (type) *type = short(d.type);
    if (rect) *rect = r;
    if (row) *row = short(i);
    return true;
  }
  return false;
}
