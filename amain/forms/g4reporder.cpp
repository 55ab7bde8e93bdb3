#include "forms/g4reporder.h"

#include <cstring>

#include "base/hstring.h"
#include "defs/d8strings.h"
#include "records/m4setvalues.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"
#include "forms/g4reptext.h"

namespace {

bool InputRow(int t) { return t == 4 || t == 19 || t == 20 || t == 21; }
bool SetLevelRow(int t) { return t == 2 || t == 6 || t == 7 || t == 8 || t == 9 || t == 10 || t == 14 || t == 16; }
bool SectionRow(int t) { return t == 1 || t == 11 || t == 12 || t == 13 || t == 15 || t == 17 || t == 18; }
bool LineRow(int t) { return t == 15 || t == 17; }

int KindRank(int kind) {
  static const int ranks[6] = {3, 4, 5, 6, 1, 2};
  return kind >= 0 && kind <= 5 ? ranks[kind] : 100;
}
int TypeRank(int type) {
  static const int ranks[19] = {100, 60, 1, 100, 100, 100, 6, 7, 2, 3, 8, 60, 60, 50, 5, 60, 1, 60, 60};
  return type >= 1 && type <= 18 ? ranks[type] : 100;
}
int Cmp(long a, long b) { return a < b ? -1 : a > b ? 1 : 0; }


}  // namespace

int RepGenRowComp(const RepGenRowType& a, const RepGenRowType& b) {
  const int ta = a.type, tb = b.type;
  if (ta < 1 || ta > 21 || ta == kRgNewLine) return 0;
  if (InputRow(ta)) return InputRow(tb) ? 0 : -1;
  if (ta == kRgVariable) {
    if (InputRow(tb)) return 1;
    if (tb != kRgVariable) return -1;
    const std::string x = RepGenCut(a.cond1, 255), y = RepGenCut(b.cond1, 255);
    const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
    if (c) return c < 0 ? -1 : 1;
    return Cmp(long(x.size()), long(y.size()));
  }
  if (SetLevelRow(ta)) {
    if (tb > 21 || tb < 0) return -1;
    if (SetLevelRow(tb)) {
      if (int c = Cmp(RepGenRowSetNo(a), RepGenRowSetNo(b))) return c;
      return Cmp(TypeRank(ta), TypeRank(tb));
    }
    if (InputRow(tb) || tb == kRgVariable) return 1;
    return -1;
  }
  // Section rows.
  if (tb > 21 || tb < 0) return -1;
  if (SetLevelRow(tb) || InputRow(tb) || tb == kRgVariable) return 1;
  if (!SectionRow(tb)) return -1;
  const int ka = KindRank(RepGenRowSectNo(a)), kb = KindRank(RepGenRowSectNo(b));
  if (ka > 2 && kb > 2) {
    if (int c = Cmp(RepGenRowSetNo(a), RepGenRowSetNo(b))) return c;
  }
  if (int c = Cmp(ka, kb)) return c;
  if (int c = Cmp(a.sectRowType, b.sectRowType)) return c;
  if (int c = Cmp(TypeRank(ta), TypeRank(tb))) return c;
  if (ta == kRgSection && tb == kRgSection) return 0;
  if (int c = Cmp(a.lineNo, b.lineNo)) return c;
  if (LineRow(ta) && LineRow(tb)) return 0;
  if (LineRow(ta) && !LineRow(tb)) return -1;
  if (!LineRow(ta) && LineRow(tb)) return 1;
  return Cmp(a.left, b.left);
}

int AddRepGenRowSort(RepGenView& view, const RepGenRowType& row, int after) {
  int p = after == -1 ? int(view.rows.size()) : after + 1;
  if (p > int(view.rows.size())) p = int(view.rows.size());
  while (p > 0 && RepGenRowComp(row, view.rows[size_t(p - 1)]) == -1) p--;
  view.rows.insert(view.rows.begin() + p, row);
  return p;
}

void SortRepGenRows(RepGenView& view) {
  const int n = int(view.rows.size());
  int i = 0;
  while (i < n - 1) {
    if (RepGenRowComp(view.rows[size_t(i)], view.rows[size_t(i + 1)]) <= 0) {
      i++;
      continue;
    }
    RepGenRowType moved = view.rows[size_t(i + 1)];
    view.rows.erase(view.rows.begin() + i + 1);
    AddRepGenRowSort(view, moved, i);
  }
}

void RepGenSwitchSetNo(RepGenView& view, int a, int b) {
  for (RepGenRowType& r : view.rows) {
    if (r.type == kRgSection && (r.kind == 4 || r.kind == 5)) continue;
    const int n = RepGenRowSetNo(r);
    if (n == a) Set_RepGenRowSetNo(r, b);
    else if (n == b) Set_RepGenRowSetNo(r, a);
  }
}

void RepGenOpenNewLine(RepGenView& view, int position, const RepGenRowType& row) {
  for (size_t i = view.rows.size(); i-- > 0;) {
    const RepGenRowType& r = view.rows[i];
    if (r.type == kRgRow && r.setNo == row.setNo && r.sectNo == row.sectNo && r.sectRowType == row.sectRowType &&
        r.lineNo == row.lineNo)
      return;
  }
  RepGenRowType line;
  line.type = kRgRow;
  line.setNo = row.setNo;
  line.sectNo = row.sectNo;
  line.sectRowType = row.sectRowType;
  line.lineNo = row.lineNo;
  SetM4IntVal(&line.height, 15);
  if (position < 0) position = 0;
  if (position > int(view.rows.size())) position = int(view.rows.size());
  view.rows.insert(view.rows.begin() + position, line);
}

void RepGenMaxSetFormLine(const RepGenView& view, int set, int kind, int rowType, int* first, int* last) {
  *first = *last = -1;
  for (size_t i = view.rows.size(); i-- > 0;) {
    const RepGenRowType& r = view.rows[i];
    const int t = r.type;
    if (!(t == 1 || t == 11 || t == 12 || t == 15 || t == 17 || t == 18)) continue;
    if (r.setNo != set || r.sectNo != kind || r.sectRowType != rowType) continue;
    if (*first == -1 || r.lineNo < *first) *first = r.lineNo;
    if (*last == -1 || r.lineNo > *last) *last = r.lineNo;
  }
}

std::string RepGenSetStr(const RepGenRowType& row) {
  hstring code, text;
  const std::string name = RepGenCut(row.cond2, 255);
  code.copy_data(name.data(), int(name.size()));
  GetStrSetFromID(-3, code, nullptr, text);
  std::string out(text.data() ? text.data() : "", size_t(text.length()));
  if (row.type == kRgRegisterMatrix) {
    hstring t;
    MSetStr(t, 21000);
    out += " " + std::string(t.data() ? t.data() : "", size_t(t.length()));
  }
  if (!row.cond1.empty()) out += " " + row.cond1;
  return RepGenCut(out, 255);
}

int IdentifySet(int wn, const std::string& name) {
  if (wn <= 0 || !WindowOpen(wn)) return -1;
  RepGenView view;
  if (!LoadRepGenView(WindowFile(wn), GetRa(wn), &view)) return -1;
  for (const RepGenRowType& r : view.rows)
    if (RepGenIsSetRow(r.type) && RepGenSetStr(r) == name) return RepGenRowSetNo(r);
  return -1;
}
