#include "winmgr/w4fillers.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/osdesktop.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "controls/w4fields.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "records/m4jtools.h"
#include "lists/u4fieldhooks.h"
#include "lists/u4rlselect.h"
#include "lists/u4strlist.h"
#include "records/m4record.h"
#include "records/m4setvalues.h"
#include "vm/m4exec.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

bool Is(int wn, const char* name) {
  WindDesc* d = WindowDesc(wn);
  return d && strcasecmp(d->wclass, name) == 0;
}

record WindowRecord(int wn) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !d->ra || !reg) return record();
  return record(reg, d->ra, nullptr);
}

// The access kind of the matrix row of the mother's current field (0
// before the matrix or without one).
int RowKind(int mother) {
  WindDesc* m = WindowDesc(mother);
  if (!m) return 0;
  int rowNr = -1;
  MatRowNr(mother, m->fn, &rowNr);
  record rc = WindowRecord(mother);
  if (rowNr < 0 || !rc.get_fnr() || rowNr >= rc.count_rows()) return 0;
  row r(rc.get_fnr());
  rc.get_row(rowNr, r);
  return r.get_integer("AccType");
}

bool InSet(short set, const hstring& code) {
  for (int pos = 0;; pos++) {
    hstring text, c;
    GetStrSetFromNr(set, pos, text, c);
    if (text.length() == 0) return false;
    if (c.length() == code.length() && (c.length() == 0 || std::memcmp(c.data(), code.data(), size_t(c.length())) == 0))
      return true;
  }
}

}  // namespace

int AccessKindSet(int kind) {
  static const int kSets[10] = {0, -2, -1, 5, 6, 7, 8, 9, 10, 3};
  return kind >= 1 && kind <= 9 ? kSets[kind] : 0;
}

int DocFieldSetFilter(int) { return 0; }

int StrSetForWindow(int16_t wn, int* filter) {
  *filter = 0;
  const int mother = MotherWindow(wn);
  WindDesc* m = WindowDesc(mother);
  int set = m && m->curcd ? static_cast<const Cdesc*>(m->curcd)->value[0] : 0;
  if (m && Is(mother, "TTRMapDClass")) {
    hstring field;
    EFGetFnFieldname(mother, m->fn, field);
    if (field.eqc("Register") || field.eqc("FromRegister")) set = -3;
  }
  if (Is(wn, "BlockSClass")) set = -6;
  if (set == 0 && m) {
    set = Is(mother, "RHistSetTClass") ? -1 : 0;
    if (Is(mother, "AccessDClass")) set = AccessKindSet(RowKind(mother));
    if (Is(mother, "CUServiceEnabDClass")) {
      record rc = WindowRecord(mother);
      if (rc.get_fnr()) set = AccessKindSet(rc.get_integer("AccType"));
    }
    if (Is(mother, "OneFunctionDClass")) {
      set = AccessKindSet(RowKind(mother));
      if (set == -2) set = 86;
    }
    if (Is(mother, "DocFldVClass") || Is(mother, "DocPageSumVClass")) {
      set = 102;
      *filter = DocFieldSetFilter(mother);
    } else if (Is(mother, "RepGenDClass")) {
      set = -1;
    }
    if (Is(mother, "DocMainVClass")) set = 15;
  }
  return set;
}

void DispStrSetSClass(int16_t wn) {
  int filter = 0;
  const int set = StrSetForWindow(wn, &filter);
  Wst().strSetListWn = wn;
  for (int n = 0;; n++) {
    hstring text, code;
    GetStrSetFromNr(short(set), n, text, code);
    if (text.length() == 0) break;
    if (code.length() == 0) continue;
    if (filter != 0 && !InSet(138, code) && !InSet(short(filter), code)) continue;
    if (set == -13 || set == -10 || set == -6 || set == -3 || set == -1) {
      LSetStrSort(wn, 0, text);
    } else if (set == -12) {
      if (!text.eqc("notexpimp")) LSetStrm(wn, 0, text, hstring(), 0);
    } else {
      LSetStrm(wn, 0, text, hstring(), 0);
    }
  }
}

void DispFontName(int16_t wn, const char* windowClass) {
  Wst().strSetListWn = wn;
  if (windowClass && strcasecmp(windowClass, "FontNameMacSClass") == 0)
    for (const std::string& f : OSFontFamilies()) LSetStrm(wn, 0, hstring().copyc(f.c_str()), hstring(), 0);
  LM4SetSelect(wn, 0, 0);
}

void DispFontName2(int16_t wn) {
  Wst().strSetListWn = wn;
  for (const std::string& f : OSFontFamilies()) LSetStrm(wn, 0, hstring().copyc(f.c_str()), hstring(), 0);
  LM4SetSelect(wn, 0, 0);
}

void DisplayJournalData(int16_t wn) {
  std::vector<std::string> names;
  const int status = FillJournalData(&names);
  PutWnLong(wn, "journal_status", status, GetThreadExec());
  LM4DelAllRows(wn);
  for (std::string& name : names) {
    if (name.size() > 15) name.resize(15);
    LSetStrSort(wn, 0, hstring().copyc(name.c_str()));
  }
}

void DisplayBluetoothDevices(int16_t wn) { LM4DelAllRows(wn); }
