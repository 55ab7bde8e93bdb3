#include "forms/g4docedit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/osheadless.h"  // M4Rect
#include "platform/oswindows.h"
#include "base/m4filelock.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "engine/d4slots.h"
#include "forms/g4docmarks.h"
#include "lists/u4regwindow.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4val.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4window.h"

namespace {

// Window pixels to whole document units: the integer part of pixels x
// (1 / scale), plus the origin.
double DocEditUnits(int pixels, int origin) { return std::trunc(pixels * (1.0 / DocLayoutScale())) + origin; }

double DocEditEdge(const row& r, const char* name) {
  m4val value{};
  r.get_val(name, value);
  return ValAsDouble(&value);
}

void DocEditSetEdge(row& r, const char* name, double v) {
  m4val value{};
  FloatToVal(v, &value);
  r.set_val(name, value);
}

void DocEditSetRect(row& r, const M4Rect& px) {
  DocEditSetEdge(r, "unitH1", DocEditUnits(px.left, DocOriginX()));
  DocEditSetEdge(r, "unitV1", DocEditUnits(px.top, DocOriginY()));
  DocEditSetEdge(r, "unitH2", DocEditUnits(px.right, DocOriginX()));
  DocEditSetEdge(r, "unitV2", DocEditUnits(px.bottom, DocOriginY()));
}

// The form register of a window whose record has a rows matrix; null
// otherwise.
FileDesc2* DocEditForm(short wn) {
  FileDesc2* reg = WindowFile(wn);
  return reg && GetRa(wn) && reg->matrixOff >= 0 ? reg : nullptr;
}

// The marked rows that still exist, in row order.
std::vector<int> DocEditMarkedRows(short wn) {
  const std::vector<int16_t> marks = DocMarks(wn);
  std::vector<int> rows;
  const int count = DocRowCount(wn);
  for (int n = 0; n < count; n++)
    if (DocWasMarked(wn, short(n), marks)) rows.push_back(n);
  return rows;
}

bool DocEditIsEditor(short wn) { return WindowIsNamedClass(wn, "FormEditorClass"); }

const char* const kDocRowInspectors[] = {"DocTextVClass", "DocLineVClass",  "DocFrameVClass",
                                         "DocPictVClass",  "DocFldVClass",  "DocPageSumVClass"};
const char* const kDocFormInspectors[] = {"DocMainVClass", "DocPCVClass", "DocCopiesVClass", "DocRowStyleVClass"};

bool DocInspIsAny(int wn, const char* const* classes, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (WindowIsNamedClass(short(wn), classes[i])) return true;
  return false;
}

}  // namespace

int DocInspRowBytes(FileDesc2* form, FileDesc2* inspector) {
  const ArDesc* m = d4slot::MatrixOf(form);
  if (!m || !inspector) return 0;
  return m->rowLength < inspector->recLength ? m->rowLength : inspector->recLength;
}



bool TestForDocDlgs() {
  const int ct = CurCompileType();
  for (const char* cls : kDocRowInspectors)
    if (WNameFind(cls, ct) > 0) return true;
  for (const char* cls : kDocFormInspectors)
    if (WNameFind(cls, ct) > 0) return true;
  return false;
}

bool IsDocRowInspector(int wn) { return DocInspIsAny(wn, kDocRowInspectors, 6); }
bool IsDocFormInspector(int wn) { return DocInspIsAny(wn, kDocFormInspectors, 4); }

void DocOpenRow(short wn) {
  if (TestForDocDlgs() || DocRowCount(wn) == 0) return;
  const std::vector<int16_t> marks = DocMarks(wn);
  if (marks.empty() || marks[0] < 0 || marks[0] >= DocRowCount(wn)) return;
  FileDesc2* reg = WindowFile(wn);
  row r(reg);
  MatRowGet(reg, 0, GetRa(wn), marks[0], r.get_dpr());
  const int kind = r.get_integer("unitType");
  if (kind < 1 || kind > 6) return;
  static const int kByKind[] = {0, 1, 2, 4, 3, 5};  // text, line, frame, field, picture, page sum
  const int iw = OpenNamedView(kDocRowInspectors[kByKind[kind - 1]], 0, nullptr, 0, wn, 0);
  if (iw <= 0 || !WindowDesc(iw)) return;
  EFDesel(iw);
  FileDesc2* ir = WindowFile(iw);
  const int bytes = DocInspRowBytes(reg, ir);
  if (bytes > 0 && GetRa(iw)) CopyRowDeep(d4slot::MatrixOf(reg), bytes, r.get_dpr(), GetRa(iw));
  UpdateRecordData(iw, false);
  EFGoto(short(iw), 1, 0);
}

bool DocStartEditing(short wn) {
  if (!WindowDesc(wn)) return false;
  if (WindowState(wn) == 0) (void)DoUpdate(wn);
  return WindowDesc(wn) && WindowState(wn) != 0;
}

namespace {

// Changes every marked row of a form in editing through change; repaints.
template <class F>
void DocEditEachMarked(short wn, F change) {
  if (DocMarks(wn).empty() || !DocStartEditing(wn)) return;
  FileDesc2* reg = DocEditForm(wn);
  if (!reg) return;
  for (int n : DocEditMarkedRows(wn)) {
    row r(reg);
    MatRowGet(reg, 0, GetRa(wn), n, r.get_dpr());
    change(r);
    MatRowPut(reg, 0, GetRa(wn), n, r.get_dpr());
  }
  SetUpdate(wn);
}

}  // namespace

void DocMoveSels(short wn, short dx, short dy) {
  DocEditEachMarked(wn, [&](row& r) {
    DocEditSetEdge(r, "unitH1", DocEditEdge(r, "unitH1") + dx);
    DocEditSetEdge(r, "unitH2", DocEditEdge(r, "unitH2") + dx);
    DocEditSetEdge(r, "unitV1", DocEditEdge(r, "unitV1") + dy);
    DocEditSetEdge(r, "unitV2", DocEditEdge(r, "unitV2") + dy);
  });
}

void DocNewSize(short wn, const M4Rect* px) {
  DocEditEachMarked(wn, [&](row& r) { DocEditSetRect(r, *px); });
}

void DocDelRow(short wn) {
  if (TestForDocDlgs() || DocMarks(wn).empty() || !DocStartEditing(wn)) return;
  FileDesc2* reg = DocEditForm(wn);
  if (!reg) return;
  const std::vector<int> rows = DocEditMarkedRows(wn);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) MatRowDelete(reg, 0, GetRa(wn), *it);
  DocSetMarks(wn, {});
}

void DocSendToBack(short wn) {
  if (TestForDocDlgs() || DocMarks(wn).empty() || !DocStartEditing(wn)) return;
  FileDesc2* reg = DocEditForm(wn);
  const int first = DocMarks(wn)[0];
  const int count = DocRowCount(wn);
  if (!reg || count == 0) return;
  if (first >= 0 && first < count) {
    row r(reg);
    MatRowGet(reg, 0, GetRa(wn), first, r.get_dpr());
    MatRowDelete(reg, 0, GetRa(wn), first);
    MatRowPut(reg, 0, GetRa(wn), count - 1, r.get_dpr());
  }
  DocSetMarks(wn, {});
}

void DocNewRow(short wn, const M4Rect* px, short kind) {
  if (TestForDocDlgs() || !DocStartEditing(wn)) return;
  FileDesc2* reg = DocEditForm(wn);
  if (!reg) return;
  row r(reg);
  r.set_integer("unitType", kind);
  DocEditSetRect(r, *px);
  if (kind != 2) {
    if (px->right - px->left <= 9) DocEditSetEdge(r, "unitH2", DocEditEdge(r, "unitH2") + 10);
    if (px->bottom - px->top <= 9) DocEditSetEdge(r, "unitV2", DocEditEdge(r, "unitV2") + 10);
  }
  if (RowFieldOffset(reg, "unitClip") >= 0) r.set_integer("unitClip", 0);
  if (kind == 2) {
    if (DocEditEdge(r, "unitH2") - DocEditEdge(r, "unitH1") <= DocEditEdge(r, "unitV2") - DocEditEdge(r, "unitV1"))
      DocEditSetEdge(r, "unitH2", DocEditEdge(r, "unitH1"));
    else
      DocEditSetEdge(r, "unitV2", DocEditEdge(r, "unitV1"));
  }
  MatRowInsert(reg, 0, GetRa(wn), 0, r.get_dpr());
  DocSetMarks(wn, {});
  SetSelDoc(wn, 0, false);
  DocOpenRow(wn);
}

namespace {

// The first mark that has a neighbour step rows away (within the rows)
// makes that neighbour the only mark; a form editor window only.
void DocSelectStep(short wn, int step) {
  const std::vector<int16_t> marks = DocMarks(wn);
  if (!DocEditIsEditor(wn)) {
    SetUpdate(wn);
    return;
  }
  if (marks.empty()) return;
  const int count = DocRowCount(wn);
  const auto it = std::find_if(marks.begin(), marks.end(), [&](int16_t n) { return n + step >= 0 && n + step < count; });
  DocSetMarks(wn, it == marks.end() ? marks : std::vector<int16_t>{int16_t(*it + step)});
}

}  // namespace

void DocSelectPrev(short wn) { DocSelectStep(wn, -1); }
void DocSelectNext(short wn) { DocSelectStep(wn, 1); }

void DocDeselect(short wn) {
  if (!DocEditIsEditor(wn)) return;
  DocDesel(wn, -1, nullptr);
  SetUpdate(wn);
}

void DocDeleteSelected(short wn) {
  if (TestForDocDlgs() || DocMarks(wn).empty() || !DocStartEditing(wn)) return;
  FileDesc2* reg = DocEditForm(wn);
  if (!reg) return;
  const int first = DocMarks(wn)[0];
  if (first >= 0 && first < DocRowCount(wn)) MatRowDelete(reg, 0, GetRa(wn), first);
  DocSetMarks(wn, {});
}
