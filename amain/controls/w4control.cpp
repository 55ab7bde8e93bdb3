#include "controls/w4control.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "vm/m4areas.h"
#include "defs/d8winspecial.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "lists/u4fieldhooks.h"
#include "lists/u4lists.h"
#include "records/m4convert.h"
#include "engine/d4fatal.h"
#include "records/m4fields.h"
#include "records/m4setvalues.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4saved.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"
#include "winmgr/w4appcode.h"

namespace {

int g_trackedControl = -1;

int ControlsCount(int wn) { return WdCnt(short(wn), kR4Controls); }

const uint8_t* Block(int wn) {
  // The web API's record uses its register's record window definition.
  if (wn == kPseudoWindow) {
    const char* cls = WindowWName(short(wn));
    return cls ? WNameR4Desc(cls, 0) : nullptr;
  }
  WindDesc* d = WindowDesc(wn);
  return d ? d->r4 : nullptr;
}

// The name of the window variable a control is bound to.
hstring VarName(const Cdesc* cd) {
  hstring name;
  if (cd->pUnboundName[0])
    name.copy_data(cd->pUnboundName + 1, cd->pUnboundName[0]);
  else if (cd->label)
    name.copyc(cd->label);
  return name;
}

// The number n of a "%colvis[n]" name; -1 for any other name.
int ColVisNumber(const hstring& name) {
  const char* p = name.data();
  const int len = name.length();
  if (!p || len < 10 || std::strncmp(p, "%colvis[", 8) != 0 || p[len - 1] != ']') return -1;
  int n = 0;
  for (int i = 8; i < len - 1; i++) {
    if (p[i] < '0' || p[i] > '9') return -1;
    n = n * 10 + (p[i] - '0');
    if (n > 100000) return -1;
  }
  return n;
}

void* FieldAt(int wn, const Cdesc* cd) {
  char* ra = static_cast<char*>(GetRa(wn));
  return ra && cd->fieldOffset >= 0 ? ra + cd->fieldOffset : nullptr;
}

bool IsText(const Cdesc* cd) { return BaseType(cd->fieldType) == M4Str; }

bool IsCompany(const hstring& name) {
  return name.length() == 8 && std::strncmp(name.data(), "$company", 8) == 0;
}

// Stack type of the window variable (-1 when there is none).
int VarType(int wn, const hstring& name) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->vars || name.length() == 0) return -1;
  TransVar* v = FindVpVar(d->vars, name);
  return v ? v->cell.type : -1;
}

// Integer window variables: 16-bit ones and the 32-bit ones the window
// layer makes (PutWnLong).
bool IsIntVar(int wn, const hstring& name) {
  const int t = VarType(wn, name);
  return t == STYP_INT || t == STYP_LONGINT;
}

void ToPascal(const hstring& h, unsigned char* out) {
  int n = h.length();
  if (n > 255) {
    n = 255;
    while (n > 0 && (static_cast<unsigned char>(h.data()[n]) & 0xC0) == 0x80) n--;
  }
  out[0] = uint8_t(n);
  if (n) std::memcpy(out + 1, h.data(), size_t(n));
}

}  // namespace

acdesc* WindowAcd(int wn, int n) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return nullptr;
  if (n < 0 || n > kMaxAcdescIndex) {
    hstring text;
    M4TraceText("control index out of range", text.copyc(d->wclass).catc(" ").catlong(n));
    d->cs.spare = acdesc{};
    return &d->cs.spare;
  }
  if (size_t(n) >= d->controls.size()) d->controls.resize(size_t(n) + 1);
  return &d->controls[size_t(n)];
}

const MatrixDesc* WindowMatrix(int wn) {
  const uint8_t* block = Block(wn);
  if (!block || WdCnt(block, kR4Matrices) <= 0) return nullptr;
  const MatrixDesc* m = GetMatrixDescp(block, 0);
  return m && m->rowLength > 0 ? m : nullptr;
}

int WindowMatRowType(int wn, int row) {
  const MatrixDesc* m = WindowMatrix(wn);
  if (!m || m->rowTypeFo < 0 || row < 0 || row >= MatRwcnt(wn)) return 1;
  const char* rows = reinterpret_cast<const char*>(MatGeth(wn));
  int16_t type;
  std::memcpy(&type, rows + int64_t(row) * m->rowLength + m->rowTypeFo, sizeof type);
  return type;
}

const Cdesc* GetCdescp(short wn, short cn) {
  const int count = ControlsCount(wn);
  if (count < 0 || cn < 0) return nullptr;
  const uint8_t* block = Block(wn);
  if (!block) return nullptr;
  if (cn < count) return GetCdescp(block, cn);
  const MatrixDesc* m = WindowMatrix(wn);
  if (!m || m->columnCount <= 0) return nullptr;
  const int fn = cn + 1;
  if (fn < m->firstColumn) return nullptr;
  const int row = (fn - m->firstColumn) / m->columnCount;
  const int column = (fn - m->firstColumn) % m->columnCount;
  const int type = WindowMatRowType(wn, row);
  // The web API's record shows the first flip page, as windows open.
  const WindDesc* wd = WindowDesc(wn);
  const int flip = wd ? wd->flip : 1;
  const int templates = WdCnt(block, kR4MatrixColumns);
  int seen = 0;
  for (int k = 0; k < templates; k++) {
    const Cdesc* t = GetMcdescp(block, k);
    if (t->columnNumber != type || (t->flipPage != 0 && t->flipPage != flip)) continue;
    if (seen++ == column) return t;
  }
  return nullptr;
}

const Cdesc* GetMcdescp(int wn, int k) {
  const uint8_t* block = Block(wn);
  if (!block || k >= WdCnt(block, kR4MatrixColumns)) return nullptr;
  return GetMcdescp(block, k < 0 ? 0 : k);
}

int GetCdescCn(int wn, const Cdesc* cd) {
  const uint8_t* block = Block(wn);
  if (!block || !cd) return -1;
  const int count = WdCnt(block, kR4Controls);
  for (int i = 0; i < count; i++)
    if (GetCdescp(block, i) == cd) return i;
  return -1;
}

namespace {

// The controls of a definition block in order, the list walked once (a
// look-up by number walks it from its start). A damaged size ends the
// walk, as the look-up does.
template <class Visit>
void WalkControls(const uint8_t* block, Visit visit) {
  const int count = WdCnt(block, kR4Controls);
  const Cdesc* cd = count > 0 ? GetCdescp(block, 0) : nullptr;
  for (int i = 0; i < count && cd; i++) {
    if (!visit(i, cd)) return;
    if (cd->size < kCdescSize) return;
    cd = reinterpret_cast<const Cdesc*>(reinterpret_cast<const uint8_t*>(cd) + cd->size);
  }
}

}  // namespace

int WindowCnOfType(int wn, int kind) {
  const uint8_t* block = Block(wn);
  if (wn > 100 || !block) return -1;
  int found = -1;
  WalkControls(block, [&](int i, const Cdesc* cd) {
    if (cd->kind == kind) found = i;
    return true;
  });
  return found;
}

int WindowCnOfType(int wn, int kind, bool skip) {
  const uint8_t* block = Block(wn);
  if (wn > 100 || !block) return -1;
  const std::string search = ListSearchFieldName();
  int found = -1;
  const int count = WdCnt(block, kR4Controls);
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(block, cn);
    if (!cd || cd->kind != kind) continue;
    const std::string name(reinterpret_cast<const char*>(cd->pUnboundName + 1), cd->pUnboundName[0]);
    if (skip && kind == k4EditField && !search.empty() && name == search) continue;
    found = cn;
  }
  return found;
}

acdesc* WindowAcpOfType(int wn, int kind) {
  const int cn = WindowCnOfType(wn, kind);
  return cn < 0 ? nullptr : WindowAcd(wn, cn);
}

namespace {

// The first control for which pred holds; -1 none.
template <class Pred>
int FirstControl(int wn, Pred pred) {
  const uint8_t* block = Block(wn);
  if (!block) return -1;
  int found = -1;
  WalkControls(block, [&](int i, const Cdesc* cd) {
    if (!pred(cd)) return true;
    found = i;
    return false;
  });
  return found;
}

}  // namespace

const Cdesc* FirstEditField(int wn) {
  const int cn = FirstControl(wn, [](const Cdesc* c) { return c->kind == k4EditField && c->editState != 0; });
  return cn < 0 ? nullptr : GetCdescp(Block(wn), cn);
}

int FirstEditFieldNo(int wn) {
  const int cn = FirstControl(wn, [](const Cdesc* c) { return c->kind == k4EditField; });
  return cn < 0 ? -1 : cn + 1;
}

int FirstControlNo(int wn) {
  const int cn = FirstControl(wn, [](const Cdesc* c) {
    return c->kind == k4CheckBox || c->kind == k4RadioButton || c->kind == k4EditField;
  });
  return cn < 0 ? -1 : cn + 1;
}

int MatrixCn(int wn, int k) {
  const uint8_t* block = Block(wn);
  if (!block) return -1;
  const int count = WdCnt(block, kR4Controls);
  for (int i = 0; i < count; i++)
    if (GetCdescp(block, i)->kind == k4Matrix && k-- == 0) return i;
  return -1;
}

int EFGoMax(int wn) {
  if (WindowMatrix(wn)) return 9999;
  const uint8_t* block = Block(wn);
  if (!block) return 0;
  int last = 0;
  const int count = WdCnt(block, kR4Controls);
  for (int i = 0; i < count; i++)
    if (GetCdescp(block, i)->kind == k4EditField) last = i + 1;
  return last;
}

bool IsLastEditField(int wn, int fn) {
  if (WindowMatrix(wn)) {
    const uint8_t* block = Block(wn);
    int last = 0;
    for (int i = 0, n = WdCnt(block, kR4Controls); i < n; i++)
      if (GetCdescp(block, i)->kind == k4EditField) last = i + 1;
    return last > 0 && fn >= last;
  }
  const int last = EFGoMax(wn);
  return last > 0 && fn >= last;
}

bool WindowHasEditFields(int wn) { return FirstEditFieldNo(wn) > 0 || MatrixCn(wn, 0) >= 0; }

int FirstScrollbarNo(int wn) { return FirstControl(wn, [](const Cdesc* c) { return c->kind == k4ScrollBar; }); }

int FirstScrollbar(int wn) {
  const int cn = FirstScrollbarNo(wn);
  return cn < 0 ? 0 : cn;
}

const Cdesc* GetTextFieldCDesc(int wn) {
  const int cn =
      FirstControl(wn, [](const Cdesc* c) { return c->kind == k4EditField && c->fieldType == M4TextField; });
  return cn < 0 ? nullptr : GetCdescp(Block(wn), cn);
}

int EFGetFo(int wn, int fn) {
  const int count = ControlsCount(wn);
  if (fn < 1 || fn > count) return -1;
  return GetCdescp(Block(wn), fn - 1)->fieldOffset;
}

int ButGetFo(int wn, int cn, int16_t* value) {
  const int count = ControlsCount(wn);
  if (cn < 0 || cn >= count) return 0;
  const Cdesc* cd = GetCdescp(Block(wn), cn);
  if (value) *value = int16_t(GetControlIntValue(wn, cd));
  return cd->fieldOffset;
}

int WindowActiveButton(int) { return g_trackedControl; }
void SetWindowActiveButton(int cn) { g_trackedControl = cn; }

void StatusFieldSel(int wn, int index) {
  WindDesc* d = WindowDesc(wn);
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!d || !wcd) return;
  d->seltype = 8;
  if (acdesc* a = WindowAcd(wn, wcd->statusFieldControl)) a->sel = index;
  SetUpdate(short(wn), 0);
}

int GetControlIntValue(int wn, const Cdesc* cd) {
  if (!cd) return 0;
  if (cd->fieldOffset < 0) {
    const hstring name = VarName(cd);
    if (const int col = ColVisNumber(name); col >= 0) return LogicalColVisible(wn, col) ? 1 : 0;
    if (IsCompany(name)) return WindowCompany(wn);
    if (!IsIntVar(wn, name)) return 0;
    return int16_t(GetWnLong(short(wn), Str(name).c_str()));
  }
  const void* p = FieldAt(wn, cd);
  if (!p) return 0;
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool SetControlIntValue(int wn, const Cdesc* cd, int value) {
  if (!cd) return false;
  if (cd->fieldOffset < 0) {
    const hstring name = VarName(cd);
    if (const int col = ColVisNumber(name); col >= 0) {
      const bool was = LogicalColVisible(wn, col);
      SetLogicalColVisible(wn, col, value != 0);
      return was != (value != 0);
    }
    if (IsCompany(name) || !IsIntVar(wn, name)) return false;
    const std::string n = Str(name);
    const int old = int16_t(GetWnLong(short(wn), n.c_str()));
    PutWnLong(short(wn), n.c_str(), int16_t(value), GetThreadExec());
    if (n == "$pastemultiple") SaveCurWrt(short(wn));
    return old != int16_t(value);
  }
  void* p = FieldAt(wn, cd);
  if (!p) return false;
  int16_t old, v = int16_t(value);
  std::memcpy(&old, p, sizeof old);
  std::memcpy(p, &v, sizeof v);
  return old != v;
}

void GetControlStringValue(int wn, const Cdesc* cd, hstring& out) {
  out.copyc("");
  if (!cd) return;
  if (cd->fieldOffset < 0) {
    const hstring name = VarName(cd);
    std::string n(name.data() ? name.data() : "", size_t(name.length()));
    out = GetWnStr(short(wn), n.c_str());
    // A long-integer field shows its blank value, -1, as empty, as a
    // record's long field does.
    if (BaseType(cd->fieldType) == M4Long && out.eqc("-1")) out.copyc("");
    return;
  }
  void* p = FieldAt(wn, cd);
  if (p && IsText(cd)) GetDBStr(static_cast<const hstring*>(p), out);
}

bool SetControlStringValue(int wn, const Cdesc* cd, const hstring& text) {
  if (!cd) return false;
  hstring old;
  GetControlStringValue(wn, cd, old);
  if (cd->fieldOffset < 0) {
    const hstring name = VarName(cd);
    if (VarType(wn, name) != STYP_STR) return false;
    SetWnStr(short(wn), Str(name).c_str(), text);
  } else {
    void* p = FieldAt(wn, cd);
    if (!p || !IsText(cd)) return false;
    SetDBStr(static_cast<hstring*>(p), text);
  }
  const std::string a(old.data() ? old.data() : "", size_t(old.length()));
  const std::string b(text.data() ? text.data() : "", size_t(text.length()));
  return a.size() != b.size() || strncasecmp(a.c_str(), b.c_str(), a.size()) != 0;
}

void StoreControlVariableText(int wn, const Cdesc* cd, const hstring& text) {
  if (!cd || cd->fieldOffset >= 0) return;
  const hstring name = VarName(cd);
  const int type = VarType(wn, name);
  if (type < 0 || type == STYP_STR) {
    SetWnStr(short(wn), Str(name).c_str(), text);
    return;
  }
  // Another type takes the text converted as a script assignment would:
  // an empty number field gives the blank value.
  unsigned char p[256];
  const int n = std::min(text.length(), 255);
  p[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(p + 1, text.data(), size_t(n));
  PutWnVar(short(wn), name, 0, reinterpret_cast<const char*>(p), GetThreadExec(), stack_type(type));
}

void GetControlValueAsString(int wn, const Cdesc* cd, hstring& out) {
  out.copyc("");
  if (!cd) return;
  if (cd->fieldOffset < 0) {
    GetControlStringValue(wn, cd, out);
    return;
  }
  const void* p = FieldAt(wn, cd);
  if (!p) return;
  if (cd->fieldType == M4AppCode) {
    FnFromAppCode(wn, GetCdescCn(wn, cd) + 1, out);
    return;
  }
  M4DToHStr(p, M4Type(cd->fieldType), cd->value[0], out, cd->value[0]);
}

int GetCheckBoxState(int wn, int cn) { return GetControlIntValue(wn, GetCdescp(short(wn), short(cn))); }

int GetControlFieldType(int wn, const Cdesc* cd) {
  if (!cd) return -1;
  if (cd->fieldOffset < 0) return IsCompany(VarName(cd)) ? M4Int : -1;
  if (FileDesc2* reg = WindowFile(wn)) {
    const FieldDesc* fd = FieldFoDesc(reg, cd->fieldOffset);
    return fd ? fd->type : -1;
  }
  if (BlockDesc* block = WindowBlock(short(wn))) {
    const FieldDesc* fd = BlockFieldFoDesc(block, cd->fieldOffset);
    return fd ? fd->type : -1;
  }
  return -1;
}

int ControlSetNumber(const Cdesc* cd) { return cd ? cd->command : 0; }

void GetControlIntSetValue(int wn, const Cdesc* cd, unsigned char* text, int* number) {
  const int value = GetControlIntValue(wn, cd);
  hstring t;
  GetSetFromID(short(ControlSetNumber(cd)), value, nullptr, t);
  ToPascal(t, text);
  *number = value;
}

void GetControlStringSetValue(int wn, const Cdesc* cd, unsigned char* text, int* number) {
  hstring code, t;
  GetControlStringValue(wn, cd, code);
  int index = 0;
  GetStrSetFromID(short(ControlSetNumber(cd)), code, &index, t);
  ToPascal(t, text);
  *number = index;
}

void GetControlSetValue(int wn, const Cdesc* cd, unsigned char* text, int* number) {
  if (!cd) return;
  int type;
  if (ControlSetNumber(cd) == -11)
    type = M4Int;
  else if (cd->fieldOffset < 0)
    type = M4Str;
  else
    type = GetControlFieldType(wn, cd);
  const int cls = BaseType(type);
  if (cls == M4Int)
    GetControlIntSetValue(wn, cd, text, number);
  else if (cls == M4Str)
    GetControlStringSetValue(wn, cd, text, number);
}

namespace {

hstring RadioText(const Cdesc* cd) {
  hstring t;
  t.copy_data(cd->pText1 + 1, cd->pText1[0]);
  return t;
}

}  // namespace

bool GetRadioButtonState(int wn, int cn) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return false;
  if (cd->style == 2) return GetControlIntValue(wn, cd) == cd->value[0];
  if (cd->style == 4) {
    hstring v;
    GetControlStringValue(wn, cd, v);
    return Str(v) == Str(RadioText(cd));
  }
  return false;
}

bool SelectRadioButton(int wn, int cn) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return false;
  bool changed;
  if (cd->style == 2)
    changed = SetControlIntValue(wn, cd, cd->value[0]);
  else if (cd->style == 4)
    changed = SetControlStringValue(wn, cd, RadioText(cd));
  else
    return false;
  if (cd->fieldOffset >= 0) UpdateControlDataForFo(wn, cd->fieldOffset);
  return changed;
}

int GetFieldCn(int wn, const char* fieldName) {
  FileDesc2* reg = WindowFile(wn);
  const uint8_t* block = Block(wn);
  if (!reg || !block || !fieldName) return -1;
  const FieldDesc* fd = FieldNameDescC(reg, fieldName);
  if (!fd) return -1;
  const int count = WdCnt(block, kR4Controls);
  for (int i = 0; i < count; i++) {
    const Cdesc* cd = GetCdescp(block, i);
    if (cd->kind != k4IconButton && cd->fieldOffset == fd->fo) return i;
  }
  return -1;
}

bool WindowHasListWithLines(int wn) {
  const uint8_t* block = Block(wn);
  if (!block) return false;
  if (WdCnt(block, kR4RecordLists) > 0) return true;
  const acdesc* a = WindowAcpOfType(wn, k4DataList);
  return a && a->rows > 0;
}

void EFGetFnFieldname(int wn, int fn, hstring& out) {
  out.copyc("");
  const uint8_t* block = Block(wn);
  if (!block || fn < 1) return;
  FileDesc2* reg = WindowFile(wn);
  BlockDesc* settings = reg ? nullptr : WindowBlock(short(wn));
  if (!reg && !settings) {
    const WcdType* wcd = WindowWcdp(wn, 1);
    if (WindowIsNamedClass(short(wn), "DocMainVClass"))
      reg = TagToVc("DocVc");
    else if (wcd && (wcd->kind == 6 || wcd->kind == 7 || wcd->kind == 10))
      reg = TagToVc("RcVc");
  }
  const int count = WdCnt(block, kR4Controls);
  auto pname = [&](const unsigned char* p) { out.copy_data(p + 1, p[0]); };
  int row = -1;
  MatRowNr(wn, fn, &row);
  const bool cell = fn > count && row >= 0;
  if (reg) {
    if (cell) {
      const int fo = EFRowGetFo(wn, fn);
      if (const RowFieldDesc* rf = fo >= 0 ? RowFieldFoDesc(reg, 1, fo) : nullptr) pname(rf->name);
      return;
    }
    if (fn > count) return;
    const Cdesc* cd = GetCdescp(block, fn - 1);
    if (cd->fieldOffset < 0) {
      pname(cd->pUnboundName);
      if (out.length() == 0 && cd->label) out.copyc(cd->label);
    } else if (const FieldDesc* fd = FieldFoDesc(reg, cd->fieldOffset)) {
      pname(fd->name);
    }
    return;
  }
  if (!settings) return;
  if (fn <= count) {
    const Cdesc* cd = GetCdescp(block, fn - 1);
    if (cd->fieldOffset >= 0) {
      if (const FieldDesc* fd = BlockFieldFoDesc(settings, cd->fieldOffset)) pname(fd->name);
      return;
    }
  }
  const int fo = EFRowGetFo(wn, fn);
  if (const RowFieldDesc* rf = fo >= 0 && cell ? BlockRowFieldFoDesc(settings, 1, fo) : nullptr) pname(rf->name);
}

bool M4IntersectRect(const M4Rect& a, const M4Rect& b, M4Rect* out) {
  M4Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
           std::min(a.right, b.right)};
  if (r.left < r.right && r.top < r.bottom) {
    *out = r;
    return true;
  }
  *out = M4Rect{0, 0, 0, 0};
  return false;
}

int M4IntersectRectH(const M4Rect& a, const M4Rect& b) {
  const int w = std::min(a.right, b.right) - std::max(a.left, b.left);
  return w < 0 ? 0 : w;
}
