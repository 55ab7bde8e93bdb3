#include "forms/g4repgenlayout.h"

#include <algorithm>

#include "engine/d4desc.h"
#include "lists/u4regwindow.h"
#include "records/m4record.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

bool RepGenWindowView(short wn, RepGenView* view) {
  if (wn <= 0 || !WindowDesc(wn)) return false;
  FileDesc2* reg = WindowFile(int(wn));
  void* ra = GetRa(wn);
  if (!reg || !ra || !FileMatrix(reg)) return false;
  return LoadRepGenView(reg, ra, view);
}

void RepGenWindowStore(short wn, const RepGenView& view) {
  FileDesc2* reg = WindowFile(int(wn));
  void* ra = GetRa(wn);
  if (!reg || !ra || !FileMatrix(reg)) return;
  StoreRepGenView(reg, ra, view);
}

bool RepGenStartEdit(short wn) {
  if (!WindowDesc(wn)) return false;
  if (WindowState(wn) == 0) (void)DoUpdate(wn);
  return WindowDesc(wn) && WindowState(wn) != 0;
}

int RepGenSectionDef(const RepGenView& view, short set, short kind, int* rowType, int start) {
  for (size_t i = size_t(std::max(start, 0)); i < view.rows.size(); i++) {
    const RepGenRowType& r = view.rows[i];
    if (r.type != kRgSection || r.setNo != set || r.kind != kind) continue;
    if (rowType) *rowType = r.sectRowType;
    return int(i);
  }
  return -1;
}

void RepGenMaxSet(const RepGenView& view, int* lowest, int* highest) {
  *lowest = *highest = -1;
  bool any = false;
  for (const RepGenRowType& r : view.rows) {
    int n;
    if (RepGenIsFieldRow(r.type) || r.type == kRgDivider)
      n = r.setNo;
    else if (RepGenIsSetRow(r.type))
      n = int16_t(r.left);
    else
      continue;
    if (n == -1) continue;
    if (!any || n < *lowest) *lowest = n;
    if (!any || n > *highest) *highest = n;
    any = true;
  }
}

bool RepGenSetDefined(const RepGenView& view, int set) {
  for (size_t i = view.rows.size(); i-- > 0;)
    if (RepGenIsSetRow(view.rows[i].type) && int16_t(view.rows[i].left) == set) return true;
  return false;
}

bool RepGenOverlapTest(const RepGenView& view, int skip, const RepGenRowType& row) {
  for (size_t j = 0; j < view.rows.size(); j++) {
    const RepGenRowType& o = view.rows[j];
    if (int(j) == skip || !RepGenIsFieldRow(o.type)) continue;
    if (o.setNo != row.setNo || o.sectNo != row.sectNo || o.sectRowType != row.sectRowType ||
        o.lineNo != row.lineNo)
      continue;
    auto inside = [&](int32_t x) { return x >= o.left && x <= o.right; };
    if (inside(row.left) || inside(row.right)) return true;
    // A field that encloses the other one covers it as well.
    if (row.left <= o.left && row.right >= o.right) return true;
  }
  return false;
}

void RepGenRenameLineNo(RepGenView& view, int oldSet, int newSet, int oldKind, int newKind, int rowType,
                        int oldLine, int newLine) {
  for (RepGenRowType& r : view.rows) {
    if (!RepGenIsSectionItem(r.type)) continue;
    if (r.setNo != oldSet || r.sectNo != oldKind || r.sectRowType != rowType || r.lineNo != oldLine) continue;
    r.setNo = int16_t(newSet);
    r.sectNo = int16_t(newKind);
    r.lineNo = newLine;
  }
}

void RepGenDefaultLayoutPos(const RepGenView& view, int* h, int* v) {
  *h = 130;
  int lowest = 0;
  for (const RepGenRowType& r : view.rows) {
    const int t = r.type;
    if (t == kRgInput || t == kRgSelection || t == kRgCheckbox || t == kRgRadiobutton || t == kRgSelectionText)
      lowest = std::max(lowest, int(std::max<int32_t>(r.posV, 0)));
  }
  *v = lowest == 0 ? 6 : lowest + 20;
}
