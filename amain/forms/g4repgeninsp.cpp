#include "forms/g4repgeninsp.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8usererr.h"
#include "engine/d4desc.h"
#include "engine/d4key.h"
#include "forms/g4repgenlayout.h"
#include "forms/g4repgenmarks.h"
#include "forms/g4reporder.h"
#include "commands/w4shell.h"
#include "records/m4fields.h"
#include "values/m4val.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

// Integer fields of a row by name.
int32_t* RgiLong(RepGenRowType& r, const char* n) {
  if (!std::strcmp(n, "Left")) return &r.left;
  if (!std::strcmp(n, "Right")) return &r.right;
  if (!std::strcmp(n, "RightJust")) return &r.rightJust;
  if (!std::strcmp(n, "LineNo")) return &r.lineNo;
  if (!std::strcmp(n, "SectRowType")) return &r.sectRowType;
  if (!std::strcmp(n, "LookupLong")) return &r.lookupLong;
  if (!std::strcmp(n, "Width")) return &r.width;
  if (!std::strcmp(n, "PosH")) return &r.posH;
  if (!std::strcmp(n, "PosV")) return &r.posV;
  return nullptr;
}
int16_t* RgiShort(RepGenRowType& r, const char* n) {
  if (!std::strcmp(n, "SetNo")) return &r.setNo;
  if (!std::strcmp(n, "SectNo")) return &r.sectNo;
  if (!std::strcmp(n, "Kind")) return &r.kind;
  if (!std::strcmp(n, "Option")) return &r.option;
  if (!std::strcmp(n, "Option2")) return &r.option2;
  if (!std::strcmp(n, "Option3")) return &r.option3;
  return nullptr;
}
int32_t RgiGet(RepGenRowType& r, const char* n) {
  if (int32_t* p = RgiLong(r, n)) return *p;
  if (int16_t* p = RgiShort(r, n)) return *p;
  return 0;
}
void RgiSet(RepGenRowType& r, const char* n, int32_t v) {
  if (int32_t* p = RgiLong(r, n)) *p = v;
  if (int16_t* p = RgiShort(r, n)) *p = int16_t(v);
}

struct RgiPair {
  const char* from;  // inspector field or window variable
  const char* to;    // row field
};

// What one inspector class edits.
struct RgiClass {
  int type;
  const char* name;
  std::vector<RgiPair> texts;    // "f1".."f6"
  std::vector<RgiPair> numbers;  // "flags[n]", "Notation" (16 bits), "long1" (32 bits)
  std::vector<RgiPair> textVars;
  std::vector<RgiPair> numberVars;
};

#define RGI_LINE_FIELDS {"flags[0]", "SetNo"}, {"flags[1]", "Left"}, {"flags[2]", "Right"}, \
    {"flags[3]", "RightJust"}, {"flags[4]", "SectNo"}, {"flags[5]", "LineNo"}
#define RGI_INPUT_TEXTS {"f1", "Cond1"}, {"f2", "Cond2"}, {"f3", "Record"}, {"f4", "Key"}, {"f5", "S3"}
#define RGI_PLACE_VARS {"width", "Width"}, {"h", "PosH"}, {"v", "PosV"}

const RgiClass kRgiClasses[] = {
    {kRgFormula, "RepGenSectFormatVClass", {{"f1", "Cond1"}, {"f2", "S6"}, {"f3", "S5"}, {"f4", "S4"}},
     {RGI_LINE_FIELDS, {"flags[7]", "SectRowType"}, {"flags[8]", "Kind"}}, {}, {}},
    {kRgRegister, "RepGenSetVClass", {{"f1", "Cond1"}, {"f2", "Cond2"}, {"f3", "Key"}, {"f4", "Record"}},
     {{"flags[0]", "Left"}, {"flags[1]", "Right"}, {"flags[5]", "Option"}}, {{"formula", "S5"}}, {}},
    {kRgVariable, "RepGenVariableVClass", {{"f1", "Cond1"}, {"f2", "Cond2"}, {"f3", "Oper"}},
     {{"Notation", "Kind"}}, {}, {}},
    {kRgInput, "RepGenInputVClass", {RGI_INPUT_TEXTS}, {{"Notation", "Kind"}}, {}, {RGI_PLACE_VARS}},
    {kRgSelection, "RepGenConditionVClass", {{"f1", "Cond1"}, {"f2", "S3"}, {"f3", "Cond2"}, {"f4", "S4"}, {"f6", "S6"}},
     {{"flags[0]", "SetNo"}, {"flags[6]", "Option"}}, {{"formula", "S5"}}, {RGI_PLACE_VARS}},
    {kRgCode, "RepGenCodeVClass", {{"f1", "Cond1"}}, {{"flags[0]", "SetNo"}}, {}, {}},
    {kRgPrintIf, "RepGenPrintConditionVClass", {{"f1", "Cond1"}}, {{"flags[0]", "SetNo"}}, {}, {}},
    {kRgTotal, "RepGenSectTotalVClass", {{"f1", "Cond1"}, {"f2", "S6"}, {"f3", "S5"}, {"f4", "S3"}, {"f5", "Cond2"}},
     {RGI_LINE_FIELDS, {"flags[6]", "Option"}, {"flags[7]", "SectRowType"}, {"flags[9]", "Option3"}},
     {{"formula", "S4"}}, {}},
    {kRgField, "RepGenSectFieldVClass", {{"f1", "Cond1"}, {"f2", "S6"}, {"f3", "S5"}},
     {RGI_LINE_FIELDS, {"flags[6]", "Option2"}, {"flags[7]", "SectRowType"}}, {}, {}},
    {kRgSection, "RepGenSectionVClass", {},
     {{"long1", "Left"}, {"flags[4]", "Kind"}, {"flags[5]", "Option"}, {"flags[6]", "Option2"}}, {},
     {{"rowtype", "SectRowType"}}},
    {kRgLookup, "RepGenLookupVClass", {{"f2", "Cond2"}, {"f3", "Key"}},
     {{"flags[0]", "SetNo"}, {"flags[6]", "Option2"}, {"long1", "LookupLong"}},
     {{"var", "Cond1"}, {"s1", "S4"}, {"s2", "S5"}, {"s3", "S6"}}, {}},
    {kRgDivider, "RepGenSectDividerVClass", {},
     {{"flags[0]", "SetNo"}, {"flags[1]", "Left"}, {"flags[2]", "Right"}, {"flags[3]", "Kind"},
      {"flags[4]", "SectNo"}, {"flags[5]", "LineNo"}, {"flags[7]", "SectRowType"}}, {}, {}},
    {kRgRegisterMatrix, "RepGenMatrixVClass", {{"f1", "Cond1"}, {"f2", "Cond2"}, {"f3", "Key"}, {"f4", "Record"}},
     {{"flags[0]", "Left"}, {"flags[1]", "Right"}}, {{"formula", "S5"}}, {}},
    {kRgRow, "RepGenSectLineVClass", {},
     {{"flags[0]", "SetNo"}, {"flags[4]", "SectNo"}, {"flags[5]", "LineNo"}, {"flags[6]", "Option"},
      {"flags[7]", "SectRowType"}}, {}, {}},
    {kRgText, "RepGenSectTextVClass", {{"f1", "Cond1"}, {"f2", "S6"}, {"f3", "S5"}},
     {RGI_LINE_FIELDS, {"flags[6]", "SectRowType"}}, {}, {}},
    {kRgCheckbox, "RepGenCheckBoxVClass", {RGI_INPUT_TEXTS}, {{"Notation", "Kind"}}, {},
     {RGI_PLACE_VARS, {"default", "Option"}}},
    {kRgRadiobutton, "RepGenRadioButtonVClass", {RGI_INPUT_TEXTS}, {{"Notation", "Kind"}}, {},
     {RGI_PLACE_VARS, {"default", "Option"}}},
    {kRgSelectionText, "RepGenSelTextVClass", {{"f1", "Cond1"}}, {}, {}, {{"h", "PosH"}, {"v", "PosV"}}},
    // Known to OK, opened for no row.
    {kRgNewLine, "RepGenNewLineVClass", {}, {}, {}, {}},
};

#undef RGI_LINE_FIELDS
#undef RGI_INPUT_TEXTS
#undef RGI_PLACE_VARS

const RgiClass* RgiByType(int type) {
  if (type == kRgNewLine) return nullptr;
  for (const RgiClass& c : kRgiClasses)
    if (c.type == type) return &c;
  return nullptr;
}

const RgiClass* RgiByWindow(short wn) {
  for (const RgiClass& c : kRgiClasses)
    if (WindowIsNamedClass(wn, c.name)) return &c;
  return nullptr;
}

std::string* RgiText(RepGenRowType& r, const char* n) {
  if (!std::strcmp(n, "Cond1")) return &r.cond1;
  if (!std::strcmp(n, "Cond2")) return &r.cond2;
  if (!std::strcmp(n, "Key")) return &r.key;
  if (!std::strcmp(n, "Record")) return &r.record;
  if (!std::strcmp(n, "Oper")) return &r.oper;
  if (!std::strcmp(n, "S3")) return &r.s3;
  if (!std::strcmp(n, "S4")) return &r.s4;
  if (!std::strcmp(n, "S5")) return &r.s5;
  if (!std::strcmp(n, "S6")) return &r.s6;
  return nullptr;
}

hstring RgiH(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(std::min<size_t>(s.size(), 255)));
  return h;
}
std::string RgiS(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// Row to inspector.
void RgiOpen(short iw, const RgiClass& c, RepGenRowType& r) {
  FileDesc2* reg = WindowFile(int(iw));
  void* ra = GetRa(iw);
  if (reg && ra) {
    for (const RgiPair& p : c.texts) {
      const std::string* t = RgiText(r, p.to);
      if (t && FieldNameDescC(reg, p.from)) F4SetStr(reg, ra, p.from, RgiH(*t));
    }
    for (const RgiPair& p : c.numbers) {
      if (!FieldNameDescC(reg, p.from)) continue;
      if (!std::strcmp(p.from, "long1"))
        F4SetLong(reg, ra, p.from, RgiGet(r, p.to));
      else
        F4SetInt(reg, ra, p.from, int16_t(RgiGet(r, p.to)));
    }
    if (c.type == kRgRow && FieldNameDescC(reg, "vals1")) F4SetVal(reg, ra, "vals1", &r.height);
  }
  for (const RgiPair& p : c.textVars) RepGenSetWStr(nullptr, &r, p.to, iw, p.from);
  for (const RgiPair& p : c.numberVars) SetWnLong(iw, p.from, RgiGet(r, p.to));
}

// Inspector to row.
void RgiTake(short iw, const RgiClass& c, RepGenRowType& r) {
  FileDesc2* reg = WindowFile(int(iw));
  void* ra = GetRa(iw);
  if (reg && ra) {
    for (const RgiPair& p : c.texts) {
      std::string* t = RgiText(r, p.to);
      if (!t || !FieldNameDescC(reg, p.from)) continue;
      hstring h;
      F4GetStr(reg, ra, p.from, h);
      *t = RgiS(h);
    }
    for (const RgiPair& p : c.numbers) {
      if (!FieldNameDescC(reg, p.from)) continue;
      RgiSet(r, p.to, !std::strcmp(p.from, "long1") ? F4GetLong(reg, ra, p.from) : F4GetInt(reg, ra, p.from));
    }
    if (c.type == kRgRow && FieldNameDescC(reg, "vals1")) F4GetVal(reg, ra, "vals1", &r.height);
  }
  for (const RgiPair& p : c.textVars) RepGenGetWStr(nullptr, iw, p.from, &r, p.to);
  for (const RgiPair& p : c.numberVars) RgiSet(r, p.to, GetWnLong(iw, p.from));
}

int32_t RgiField(short iw, const char* name) {
  FileDesc2* reg = WindowFile(int(iw));
  void* ra = GetRa(iw);
  return reg && ra && FieldNameDescC(reg, name) ? F4GetLong(reg, ra, name) : -1;
}

bool RgiRefuse(const char* text) {
  ErrorC1(0, text);
  return false;
}

// A changed Section that now names another section (set, kind or row-type
// selector) takes its lines and fields along; when the definition already
// holds lines or fields of that other section (left behind without their
// Section row), the two sections' lines would merge, so the change is
// refused. An unchanged Section never is.
bool RgiSectionTargetTaken(const RepGenView& view, const RepGenRowType& old, const RepGenRowType& r) {
  if (old.setNo == r.setNo && old.kind == r.kind && old.sectRowType == r.sectRowType) return false;
  for (const RepGenRowType& o : view.rows)
    if (RepGenIsSectionItem(o.type) && o.setNo == r.setNo && o.sectNo == r.kind && o.sectRowType == r.sectRowType)
      return true;
  return false;
}

// A new row is stored with what it needs: the Row of its line, a free line
// for a new line, the sections (and the invalid-marker selection) of a new
// set.
void RgiInsertNew(RepGenView& view, int at, const RepGenRowType& r) {
  at = std::max(0, std::min(at, int(view.rows.size())));
  if (RepGenIsFieldRow(r.type)) {
    RepGenOpenNewLine(view, at, r);
  } else if (r.type == kRgDivider || r.type == kRgRow) {
    bool taken = false;
    for (size_t i = view.rows.size(); i-- > 0 && !taken;) {
      const RepGenRowType& o = view.rows[i];
      taken = (o.type == kRgRow || o.type == kRgDivider) && o.setNo == r.setNo && o.sectNo == r.sectNo &&
              o.sectRowType == r.sectRowType && o.lineNo == r.lineNo;
    }
    if (taken) {
      int first = -1, last = -1;
      RepGenMaxSetFormLine(view, r.setNo, r.sectNo, r.sectRowType, &first, &last);
      for (int line = last; line >= r.lineNo; line--)
        RepGenRenameLineNo(view, r.setNo, r.setNo, r.sectNo, r.sectNo, r.sectRowType, line, line + 1);
    }
  }
  at = std::max(0, std::min(at, int(view.rows.size())));
  view.rows.insert(view.rows.begin() + at, r);
  if (!RepGenIsSetRow(r.type)) return;
  for (int kind = 0; kind < 4; kind++) {
    RepGenRowType s;
    s.type = kRgSection;
    s.setNo = int16_t(r.left);
    s.kind = int16_t(kind);
    s.sectRowType = -1;
    view.rows.insert(view.rows.begin() + std::min<int>(at + 1 + kind, int(view.rows.size())), s);
  }
  if (r.type != kRgRegister) return;
  FileDesc2* reg = gdefsp && !r.cond2.empty() ? NameToVc(gdefsp, RgiH(r.cond2)) : nullptr;
  if (!reg || !FieldNameDescC(reg, "Invalid")) return;
  RepGenRowType sel;
  sel.type = kRgSelection;
  sel.setNo = int16_t(r.left);
  sel.cond2 = "Invalid";
  sel.cond1 = "0";
  sel.kind = 4;
  view.rows.insert(view.rows.begin() + std::min<int>(at + 5, int(view.rows.size())), sel);
}

}  // namespace

const char* RepGenInspectorClass(int type) {
  const RgiClass* c = RgiByType(type);
  return c ? c->name : nullptr;
}

bool IsRepGenInspector(short wn) { return WindowDesc(wn) && RgiByWindow(wn); }

void RepGenOpenDef(short wn, int position, const RepGenRowType* row, int isNew) {
  if (position == -1 || !row) return;
  const RgiClass* c = RgiByType(row->type);
  if (!c) return;
  const int iw = OpenNamedView(c->name, 0, nullptr, 0, wn, 0);
  if (iw <= 0 || !WindowDesc(iw)) return;
  SetRs(iw, isNew == 1 ? 1 : 2);
  EFDesel(iw);
  FileDesc2* reg = WindowFile(iw);
  void* ra = GetRa(iw);
  if (reg && ra) {
    if (FieldNameDescC(reg, "FirstVer")) F4SetLong(reg, ra, "FirstVer", position);
    if (FieldNameDescC(reg, "LastVer")) F4SetLong(reg, ra, "LastVer", row->type);
  }
  RepGenRowType r = *row;
  RgiOpen(short(iw), *c, r);
  if (c->type == kRgSection && reg && ra && FieldNameDescC(reg, "f1")) {
    RepGenView view;
    RepGenRowType set;
    int index = -1;
    if (RepGenWindowView(wn, &view) && GetSetRow(r.setNo, view, &set, &index))
      F4SetStr(reg, ra, "f1", RgiH(RepGenSetStr(set)));
  }
  if (c->type == kRgLookup) FillKeySegNames(nullptr, short(iw), RgiH(r.cond2), RgiH(r.key));
  CreateControls(iw, 0);
  // The window's fields were filled as it opened, before the row was
  // copied in: they show the row now.
  UpdateRecordData(iw, false);
  SetUpdate(short(iw));
  (void)EFGoto(short(iw), 1, 1);
}

bool RepGenVOK(short iw) {
  const RgiClass* c = RgiByWindow(iw);
  if (!c) return true;
  EFDesel(iw);
  const int state = WindowState(iw);
  const short d = short(MotherWindow(iw));
  RepGenView view;
  const int at = int16_t(RgiField(iw, "FirstVer"));
  if (!RepGenWindowView(d, &view) || at == -1) {
    WClose(iw);
    return true;
  }
  RepGenRowType r;
  if (state == 2 && at >= 0 && at < int(view.rows.size())) r = view.rows[size_t(at)];
  r.type = int16_t(RgiField(iw, "LastVer"));
  RgiTake(iw, *c, r);
  if (c->type == kRgSection) {
    FileDesc2* reg = WindowFile(iw);
    hstring name;
    if (reg && FieldNameDescC(reg, "f1")) F4GetStr(reg, GetRa(iw), "f1", name);
    r.setNo = int16_t(IdentifySet(d, RgiS(name)));
  }
  if (c->type == kRgSelection && r.s3.empty()) r.posV = 0;
  const bool sameType = state != 2 || (at >= 0 && at < int(view.rows.size()) && view.rows[size_t(at)].type == r.type);
  if (sameType) {
    if (r.type == kRgSection && (r.kind == 4 || r.kind == 5)) r.setNo = -1;
    if (r.type == kRgRegister || r.type == kRgVariable || r.type == kRgSection || r.type == kRgRegisterMatrix) {
      for (size_t i = 0; i < view.rows.size(); i++) {
        if (state == 2 && int(i) == at) continue;
        if (view.rows[i].type == r.type && RepGenRowComp(view.rows[i], r) == 0)
          return RgiRefuse("Duplicates not allowed");
      }
    }
    if (RepGenIsFieldRow(r.type)) {
      if (r.right < r.left + 3) r.right = r.left + 3;
      if (RepGenOverlapTest(view, state == 2 ? at : -1, r)) return RgiRefuse("Overlapping fields not allowed");
    }
    if (r.type == kRgSection && state == 2 && RgiSectionTargetTaken(view, view.rows[size_t(at)], r))
      return RgiRefuse("Already exists");
  }
  if (!RepGenStartEdit(d)) {
    WClose(iw);
    return true;
  }
  if (sameType && state == 1) {
    RgiInsertNew(view, at, r);
  } else if (sameType && state == 2 && at >= 0 && at < int(view.rows.size())) {
    const RepGenRowType old = view.rows[size_t(at)];
    if (r.type == kRgSection) {
      for (RepGenRowType& o : view.rows) {
        if (!RepGenIsSectionItem(o.type)) continue;
        if (o.setNo != old.setNo || o.sectNo != old.kind || o.sectRowType != old.sectRowType) continue;
        o.setNo = r.setNo;
        o.sectNo = r.kind;
        o.sectRowType = r.sectRowType;
      }
    }
    view.rows[size_t(at)] = r;
  }
  SortRepGenRows(view);
  RepGenWindowStore(d, view);
  SetUpdate(d);
  WClose(iw);
  return true;
}

void FillKeySegNames(glExecType* exec, short wn, const hstring& regName, const hstring& keyText) {
  FileDesc2* reg = gdefsp ? NameToVc(gdefsp, regName) : nullptr;
  if (!reg) return;
  const std::string text = RgiS(keyText).substr(0, 255);
  KeyDesc* kd = nullptr;
  (void)GetCurKeyKdp(reg, text.c_str(), &kd, false, false);
  if (!kd) return;
  for (const char* n : {"n1", "n2", "n3"}) PutWnCStr(wn, n, "");
  const KeySeg* segs = KeySegs(kd);
  for (int i = 0; i < kd->segCount && i < 3; i++) {
    const FieldDesc* f = FieldFoDesc(reg, segs[i].segFo);
    if (!f) continue;
    const std::string var = std::string("n").append(std::to_string(i + 1));
    const std::string name(reinterpret_cast<const char*>(f->name) + 1, f->name[0]);
    PutWnCStr(wn, var.c_str(), name.c_str());
  }
  (void)exec;
}

void RepGenSetWStr(glExecType* exec, const RepGenRowType* row, const char* field, short wn, const char* var) {
  if (!row) return;
  const std::string* t = RgiText(const_cast<RepGenRowType&>(*row), field);
  if (!t) return;
  const hstring text = RgiH(*t);
  unsigned char p[256];
  p[0] = static_cast<unsigned char>(text.length());
  if (text.length() > 0) std::memcpy(p + 1, text.data(), size_t(text.length()));
  PutWnVar(wn, RgiH(var), 0, reinterpret_cast<const char*>(p), exec, STYP_STR);
}

void RepGenGetWStr(glExecType* exec, short wn, const char* var, RepGenRowType* row, const char* field) {
  if (!row) return;
  std::string* t = RgiText(*row, field);
  if (!t) return;
  hstring out;
  GetWnVar(wn, RgiH(var), out, exec, STYP_STR);
  *t = RgiS(out).substr(0, 255);
}
