#include "forms/g4docinsp.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/oswindows.h"
#include "base/m4log.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "engine/d4slots.h"
#include "forms/g4docedit.h"
#include "forms/g4docmarks.h"
#include "lists/u4regwindow.h"
#include "lists/u4rlselect.h"
#include "records/m4companyfmt.h"
#include "records/m4compare.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4val.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4window.h"

namespace {

// An edge of a form row (a row of the form's matrix, not a record).
double DocInspEdge(const row& r, const char* name) {
  m4val v{};
  r.get_val(name, v);
  return ValAsDouble(&v);
}

void DocInspSetEdge(row& r, const char* name, double value) {
  m4val v{};
  FloatToVal(value, &v);
  r.set_val(name, v);
}

// The inspector's company for a while.
struct DocInspCompany {
  explicit DocInspCompany(int wn) : saved(SetTempCompany(int16_t(WindowCompany(wn)))) {}
  ~DocInspCompany() { ResetTempCompany(saved); }
  int16_t saved;
};

}  // namespace

void DocRowVOK(short iw) {
  if (!WindowDesc(iw)) return;
  const DocInspCompany company(iw);
  EFDesel(iw);
  const int wn = WindowDesc(iw) ? WindowDesc(iw)->mwn : 0;
  FileDesc2* reg = WindowDesc(wn) ? WindowFile(wn) : nullptr;
  FileDesc2* ir = WindowFile(iw);
  void* edited = GetRa(iw);
  const std::vector<int16_t> marks = wn > 0 ? DocMarks(short(wn)) : std::vector<int16_t>{};
  const int count = reg && GetRa(wn) ? DocRowCount(short(wn)) : 0;
  const int first = marks.empty() ? -1 : marks[0];
  const int bytes = DocInspRowBytes(reg, ir);
  if (reg && edited && bytes > 0 && first >= 0 && first < count) {
    row stored(reg);
    MatRowGet(reg, 0, GetRa(wn), first, stored.get_dpr());
    row changed(reg);
    MatRowGet(reg, 0, GetRa(wn), first, changed.get_dpr());
    CopyRowDeep(d4slot::MatrixOf(reg), bytes, edited, changed.get_dpr());
    if (!CompRows(reg, stored.get_dpr(), changed.get_dpr()) && DocStartEditing(short(wn))) {
      auto edge = [&](const char* name) { return DocInspEdge(changed, name); };
      auto storedEdge = [&](const char* name) { return DocInspEdge(stored, name); };
      // An inverted pair keeps its stored edges; the rest of the edit holds.
      if (edge("unitH1") > edge("unitH2")) {
        LogCText("Form object: left edge past the right one, kept as stored", kVerbDebug, nullptr);
        DocInspSetEdge(changed, "unitH1", storedEdge("unitH1"));
        DocInspSetEdge(changed, "unitH2", storedEdge("unitH2"));
      }
      if (edge("unitV1") > edge("unitV2")) {
        LogCText("Form object: top edge past the bottom one, kept as stored", kVerbDebug, nullptr);
        DocInspSetEdge(changed, "unitV1", storedEdge("unitV1"));
        DocInspSetEdge(changed, "unitV2", storedEdge("unitV2"));
      }
      if (changed.get_integer("unitType") == 2) {
        if (edge("unitH2") - edge("unitH1") > edge("unitV2") - edge("unitV1"))
          DocInspSetEdge(changed, "unitV2", edge("unitV1"));
        else
          DocInspSetEdge(changed, "unitH2", edge("unitH1"));
      }
      MatRowPut(reg, 0, GetRa(wn), first, changed.get_dpr());
      SetUpdate(short(wn));
    }
  }
  WClose(iw, 1);
}

void DocOpenHead(short wn, short field, const char* cls) {
  FileDesc2* reg = WindowFile(wn);
  if (!reg || !GetRa(wn)) return;
  const int iw = OpenNamedView(cls, 0, nullptr, 0, wn, 0);
  if (iw <= 0 || !WindowDesc(iw) || !GetRa(iw) || WindowFile(iw) != reg) return;
  EFDesel(iw);
  // A copy of its own: the inspector's record is freed when it closes.
  CopyPost(reg, GetRa(wn), GetRa(iw));
  UpdateRecordData(iw, false);
  EFGoto(short(iw), field, 0);
}

void DocMainVOK(short iw) {
  if (!WindowDesc(iw)) return;
  const DocInspCompany company(iw);
  EFDesel(iw);
  const int wn = WindowDesc(iw) ? WindowDesc(iw)->mwn : 0;
  FileDesc2* reg = WindowDesc(wn) ? WindowFile(wn) : nullptr;
  if (reg && GetRa(wn) && GetRa(iw) && WindowFile(iw) == reg && !CompPostNoMath(reg, GetRa(iw), GetRa(wn)) &&
      DocStartEditing(short(wn))) {
    // The form's rows stay the layout's own.
    record merged(reg);
    merged.copy(GetRa(iw));
    while (MatRowCnt(reg, 0, merged.get_dpr()) > 0) MatRowDelete(reg, 0, merged.get_dpr(), 0);
    const int count = DocRowCount(short(wn));
    for (int n = 0; n < count; n++) {
      row r(reg);
      MatRowGet(reg, 0, GetRa(wn), n, r.get_dpr());
      MatRowPut(reg, 0, merged.get_dpr(), n, r.get_dpr());
    }
    CopyPost(reg, merged.get_dpr(), GetRa(wn));
    SetUpdate(short(wn));
  }
  if (WindowDesc(iw)) WClose(iw, 1);
}

bool DocInspectorOK(int wn) {
  if (IsDocFormInspector(wn)) {
    DocMainVOK(short(wn));
    return true;
  }
  if (IsDocRowInspector(wn)) {
    DocRowVOK(short(wn));
    return true;
  }
  return false;
}

void SetDocWMode(short wn, short mode) {
  DocViewMode() = mode;
  SetUpdate(wn);
}

int GetDocVCn() { return 0; }

void DocWindowOpsItem(short wn, int32_t item) {
  if (TestForDocDlgs() || !WindowDesc(wn)) return;
  switch (item) {
    case 31: DocOpenHead(wn, 4, "DocMainVClass"); break;
    case 32: DocOpenHead(wn, 4, "DocPCVClass"); break;
    case 33: DocOpenHead(wn, 1, "DocCopiesVClass"); break;
    case 34: DocSendToBack(wn); break;
    case 35: case 36: case 37: case 38: case 39: SetDocWMode(wn, short(item - 36)); break;
    case 40: DocOpenHead(wn, 1, "DocRowStyleVClass"); break;
    default: break;
  }
}

void DoDocPageSetup(short lw) {
  FileDesc2* reg = WindowFile(lw);
  if (!reg) return;
  record r(reg);
  if (!RLFirstMarkRec(lw, r.get_dpr())) return;
  hstring code;
  r.get_string("Code", code);
  DoPageSetup(std::string(code.data() ? code.data() : "", size_t(code.length())).c_str());
}

int16_t GetFieldSetNumber(short t) {
  struct Span {
    int16_t from, to, set, setTo;
  };
  // Types from..to map one by one to set..setTo, or all to set when setTo
  // is 0.
  static const Span kSets[] = {
      {1, 1, 121, 0},     {2, 5, 122, 0},     {6, 6, 123, 0},     {7, 8, 124, 0},     {9, 11, 125, 127},
      {12, 12, 127, 0},   {13, 13, 162, 0},   {14, 16, 128, 0},   {17, 25, 129, 137}, {26, 33, 139, 146},
      {34, 34, 150, 0},   {35, 35, 147, 0},   {36, 36, 148, 0},   {37, 37, 140, 0},   {38, 39, 149, 0},
      {40, 42, 140, 0},   {43, 48, 151, 156}, {49, 49, 158, 0},   {50, 50, 157, 0},   {51, 53, 159, 161},
      {54, 59, 163, 168}, {60, 61, 141, 0},   {62, 64, 142, 0},   {65, 65, 169, 0},   {66, 66, 121, 0},
      {67, 67, 170, 0},   {68, 68, 171, 0},   {69, 69, 0, 0},     {70, 78, 173, 181}, {79, 79, 183, 0},
      {80, 80, 182, 0},   {81, 91, 184, 194}, {92, 92, 194, 0},   {93, 96, 196, 199}, {97, 97, 195, 0},
      {98, 106, 200, 208}, {107, 108, 0, 0},  {109, 126, 211, 228}, {127, 139, 228, 240}, {140, 140, 188, 0},
      {141, 156, 241, 256}, {157, 157, 261, 0}};
  for (const Span& s : kSets)
    if (t >= s.from && t <= s.to) return s.setTo ? int16_t(s.set + (t - s.from)) : s.set;
  return 0;
}
