#include "forms/g4repgenadd.h"

#include <vector>

#include "controls/w4fields.h"
#include "defs/d8usererr.h"
#include "forms/g4repgendef.h"
#include "forms/g4repgenhooks.h"
#include "forms/g4repgeninsp.h"
#include "forms/g4repgenlayout.h"
#include "forms/g4repgenmarks.h"
#include "forms/g4reporder.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// The marked rows, the first marked first (an entry whose row is gone is
// left out).
std::vector<int> RgaMarked(short wn, const RepGenView& view) {
  std::vector<int> out;
  for (const RepGenMark& m : RepGenMarks(wn))
    if (m.row >= 0 && m.row < int(view.rows.size())) out.push_back(m.row);
  return out;
}

int RgaAfterFirst(const std::vector<int>& marked) { return marked.empty() ? 0 : marked.front() + 1; }

int RgaNextSet(const RepGenView& view) {
  int lowest = -1, highest = -1;
  RepGenMaxSet(view, &lowest, &highest);
  return highest + 1;
}

}  // namespace

void AddFormatRow(short wn, int type, int setNo) {
  RepGenView view;
  if (!RepGenWindowView(wn, &view)) return;
  RepGenRowType row;
  row.type = int16_t(type);
  const std::vector<int> marked = RgaMarked(wn, view);
  int p = RgaAfterFirst(marked);
  if (type == kRgSelection) {
    for (size_t i = view.rows.size(); i-- > 0;)
      if (view.rows[i].type == kRgSelection) {
        p = int(i) + 1;
        break;
      }
  }
  EFDesel(wn);
  if (!RepGenStartEdit(wn)) return;
  int h = 0, v = 0;
  RepGenDefaultLayoutPos(view, &h, &v);
  switch (type) {
    case kRgVariable:
      row.kind = 4;
      break;
    case kRgInput:
      row.width = -1;
      row.posH = h;
      row.posV = v;
      row.kind = 4;
      break;
    case kRgSelection:
      row.width = -1;
      row.posH = h;
      row.posV = v;
      row.setNo = int16_t(setNo);
      break;
    case kRgCode:
    case kRgPrintIf:
    case kRgLookup:
      row.setNo = int16_t(setNo);
      break;
    case kRgCheckbox:
    case kRgRadiobutton:
    case kRgSelectionText:
      row.width = -1;
      row.posH = h;
      row.posV = v;
      row.kind = 2;
      break;
    default:
      break;
  }
  RepGenOpenDef(wn, p, &row, 1);
}

void AddFormatRowToSet(short wn, int type) {
  RepGenView view;
  if (!RepGenWindowView(wn, &view)) return;
  const std::vector<int> marked = RgaMarked(wn, view);
  int set = -1;
  bool found = false;
  if (marked.size() == 1 && RepGenIsSetRow(view.rows[size_t(marked[0])].type)) {
    set = int16_t(view.rows[size_t(marked[0])].left);
    found = true;
  }
  if (!found) {
    const int from = marked.size() == 1 ? marked[0] : int(view.rows.size());
    for (int i = from - 1; i >= 0 && !found; i--)
      if (RepGenIsSetRow(view.rows[size_t(i)].type)) {
        set = int16_t(view.rows[size_t(i)].left);
        found = true;
      }
  }
  if (!found && type != kRgLookup) {
    for (const RepGenRowType& r : view.rows)
      if (RepGenIsSetRow(r.type)) {
        set = int16_t(r.left);
        found = true;
        break;
      }
    if (!found) {
      ErrorC1(0, "Mark a Register first");
      return;
    }
  }
  AddFormatRow(wn, type, found ? set : -1);
}

void RepGenAddCode(short wn) {
  RepGenView view;
  if (!RepGenWindowView(wn, &view)) return;
  const std::vector<int> marked = RgaMarked(wn, view);
  AddFormatRow(wn, kRgCode, marked.size() == 1 ? RepGenRowSetNo(view.rows[size_t(marked[0])]) : -1);
}

void RepGenAddSet(short wn) {
  RepGenView view;
  if (!RepGenWindowView(wn, &view)) return;
  const int p = RgaAfterFirst(RgaMarked(wn, view));
  EFDesel(wn);
  RepGenRowType row;
  row.type = kRgRegister;
  row.left = RgaNextSet(view);
  row.right = 1;
  RepGenOpenDef(wn, p, &row, 1);
}

void RepGenAddMatrix(short wn) {
  RepGenView view;
  if (!RepGenWindowView(wn, &view)) return;
  const std::vector<int> marked = RgaMarked(wn, view);
  const RepGenRowType* mother =
      marked.size() == 1 && view.rows[size_t(marked[0])].type == kRgRegister ? &view.rows[size_t(marked[0])] : nullptr;
  const int p = RgaAfterFirst(marked);
  EFDesel(wn);
  RepGenRowType row;
  row.type = kRgRegisterMatrix;
  row.left = RgaNextSet(view);
  row.right = 1;
  if (mother) {
    row.cond2 = mother->cond2;
    row.record = mother->cond1;
    row.right = mother->right + 1;
  }
  RepGenOpenDef(wn, p, &row, 1);
}

void RepGenAddField(short wn, int type) {
  RepGenView view;
  if (!RepGenWindowView(wn, &view)) return;
  const std::vector<int> marked = RgaMarked(wn, view);
  if (marked.size() != 1) {
    ErrorC1(0, "Mark something first");
    return;
  }
  EFDesel(wn);
  const int mi = marked[0];
  const RepGenRowType& m = view.rows[size_t(mi)];
  const int s = RepGenRowSetNo(m), k = RepGenRowSectNo(m), t = m.sectRowType;
  int first = -1, last = -1;
  RepGenMaxSetFormLine(view, s, k, t, &first, &last);
  const bool field = RepGenIsFieldRow(type);
  int line = 0;
  if (RepGenIsFieldRow(m.type) || m.type == kRgRow) {
    line = m.lineNo;
  } else if (m.type == kRgDivider && !field) {
    line = m.lineNo;
  } else if (m.type == kRgSection) {
    if (field)
      line = first < 0 ? 0 : first;
    else if (type == kRgDivider || type == kRgRow)
      line = last < 0 ? 0 : last + 1;
  } else {
    ErrorC1(0, "Mark something first");
    return;
  }
  if (k == -1) {
    ErrorC1(0, "Mark something first");
    return;
  }
  RepGenRowType row;
  row.type = int16_t(type);
  row.setNo = int16_t(s);
  row.sectNo = int16_t(k);
  row.sectRowType = t;
  row.lineNo = line;
  if (field) {
    int e = -1;
    bool placed = false;
    for (const RepGenRowType& r : view.rows) {
      if (!RepGenIsFieldRow(r.type) || r.setNo != s || r.sectNo != k || r.sectRowType != t || r.lineNo != line)
        continue;
      if (e == -1 && r.left > 89) {
        row.left = 0;
        placed = true;
        break;
      }
      if (e != -1 && r.left - 90 >= e) {
        row.left = e;
        placed = true;
        break;
      }
      e = r.right + 10;
    }
    if (!placed) row.left = e < 0 ? 0 : e;
    row.right = row.left + 80;
    row.rightJust = 0;
  } else if (type == kRgDivider) {
    row.left = 0;
    row.right = view.baseWidth > 0 ? view.baseWidth : 600;
    row.kind = 0;
  } else if (type == kRgRow) {
    SetM4IntVal(&row.height, 15);
  }
  RepGenOpenDef(wn, mi + 1, &row, 1);
}

bool RepGenDAfter(short wn, int button) {
  switch (button) {
    case kRgFormula: case kRgTotal: case kRgField: case kRgDivider: case kRgRow: case kRgText:
      RepGenAddField(wn, button);
      return true;
    case kRgRegister:
      RepGenAddSet(wn);
      return true;
    case kRgRegisterMatrix:
      RepGenAddMatrix(wn);
      return true;
    case kRgCode:
      RepGenAddCode(wn);
      return true;
    case kRgSelection: case kRgFrom: case kRgTo: case kRgPrintIf: case kRgLookup:
      AddFormatRowToSet(wn, button);
      return true;
    case kRgVariable: case kRgInput: case kRgSection: case kRgCheckbox: case kRgRadiobutton:
    case kRgSelectionText:
      AddFormatRow(wn, button, 0);
      return true;
    case 201: {
      EFDesel(wn);
      FileDesc2* reg = WindowFile(int(wn));
      void* ra = GetRa(wn);
      if (reg && ra) (void)gRepGenHooks.openSpecWindow(reg, ra, nullptr, true);
      return true;
    }
    default:
      return false;
  }
}
