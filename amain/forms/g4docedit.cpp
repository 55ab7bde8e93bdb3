#include "forms/g4docedit.h"

#include <string>
#include <vector>

#include "base/m4filelock.h"
#include "base/m4log.h"
#include "controls/w4repaint.h"
#include "forms/g4docmarks.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4val.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// Window pixels to document units.
double ToUnits(int pixels, int origin) { return pixels / DocLayoutScale() + origin; }

void SetEdge(row& r, const char* name, double v) {
  m4val value{};
  FloatToVal(v, &value);
  r.set_val(name, value);
}

void Shift(row& r, const char* name, double by) {
  m4val value{};
  r.get_val(name, value);
  SetEdge(r, name, ValAsDouble(&value) + by);
}

void SetRect(row& r, const M4Rect& px) {
  SetEdge(r, "unitH1", ToUnits(px.left, DocOriginX()));
  SetEdge(r, "unitV1", ToUnits(px.top, DocOriginY()));
  SetEdge(r, "unitH2", ToUnits(px.right, DocOriginX()));
  SetEdge(r, "unitV2", ToUnits(px.bottom, DocOriginY()));
}

}  // namespace

void DocMoveSels(short wn, short dh, short dv) {
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  if (!reg || !ra) return;
  const int rows = DocRowCount(wn);
  for (int16_t n : DocMarks(wn)) {
    if (n < 0 || n >= rows) continue;
    row r(reg);
    MatRowGet(reg, 0, ra, n, r.get_dpr());
    Shift(r, "unitH1", dh / DocLayoutScale());
    Shift(r, "unitH2", dh / DocLayoutScale());
    Shift(r, "unitV1", dv / DocLayoutScale());
    Shift(r, "unitV2", dv / DocLayoutScale());
    MatRowPut(reg, 0, ra, n, r.get_dpr());
  }
  SetUpdate(wn);
}

void DocNewSize(short wn, const M4Rect* px) {
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  const std::vector<int16_t> marks = DocMarks(wn);
  if (!reg || !ra || marks.empty() || marks[0] < 0 || marks[0] >= DocRowCount(wn)) return;
  row r(reg);
  MatRowGet(reg, 0, ra, marks[0], r.get_dpr());
  SetRect(r, *px);
  MatRowPut(reg, 0, ra, marks[0], r.get_dpr());
  SetUpdate(wn);
}

void DocNewRow(short wn, const M4Rect* px, short kind) {
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  if (!reg || !ra) return;
  row r(reg);
  r.set_integer("unitType", kind);
  SetRect(r, *px);
  const int n = DocRowCount(wn);
  MatRowPut(reg, 0, ra, n, r.get_dpr());
  SetSelDoc(wn, short(n), false);
  DocOpenRow(wn);
}

void DocOpenRow(short wn) {
  const std::vector<int16_t> marks = DocMarks(wn);
  if (marks.empty()) return;
  const std::string line = "Document layout window " + std::to_string(wn) + ": inspector of object " +
                           std::to_string(marks[0]);
  LogCText(line.c_str(), kVerbSilent, nullptr);
}
