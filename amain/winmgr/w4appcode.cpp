// Application-code fields: the stored value is an internal code (a
// register, a report, a module, a document field, a transaction number)
// while the user reads and types a display text. Which code and which text
// depend on the window class and, in access windows, on the row's access
// type.
#include "winmgr/w4appcode.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "engine/d4types.h"
#include "lists/u4fieldhooks.h"
#include "records/m4convert.h"
#include "records/m4record.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4fillers.h"
#include "winmgr/w4window.h"

namespace {

constexpr M4Type kSetText = M4Type(39);  // a string-set value stored as text

bool AppCodeWindowIs(int wn, const char* name) {
  WindDesc* d = WindowDesc(wn);
  return d && strcasecmp(d->wclass, name) == 0;
}

record WindowRecord(int wn) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !d->ra || !reg) return record();
  return record(reg, d->ra, nullptr);
}

std::string S(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

void SetLastEf(int wn, const hstring& text) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int n = std::min(255, text.length());
  d->lastefstr[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(d->lastefstr + 1, text.data(), size_t(n));
}

// The matrix row of field fn into r (cleared when the field lies before
// the matrix); its number, -1 before the matrix.
int RowOf(int wn, int fn, record& rc, row& r) {
  int n = -1;
  MatRowNr(wn, fn, &n);
  if (n < 0 || n >= rc.count_rows()) {
    r.clear();
    return -1;
  }
  rc.get_row(n, r);
  return n;
}

// The row's (or record's) "AccName" shown through the set of its
// "AccType".
void AccNameText(void* accName, int kind, hstring& out) {
  unsigned char text[256];
  M4DToStr(accName, kSetText, 255, text, short(AccessKindSet(kind)));
  out.copy_data(text + 1, text[0]);
}

void RowAccName(int wn, int fn, hstring& out) {
  out.copyc("");
  record rc = WindowRecord(wn);
  if (!rc.get_fnr()) return;
  row r(rc.get_fnr());
  RowOf(wn, fn, rc, r);
  if (r.field_number("AccName") < 0) return;
  AccNameText(r.get_fldp("AccName"), r.get_integer("AccType"), out);
}

// Access and single-function rows: the text parsed through the set of the
// row's access kind into "AccName".
void RowInAppCode(int wn, int fn, const hstring& text) {
  record rc = WindowRecord(wn);
  if (!rc.get_fnr()) return;
  row r(rc.get_fnr());
  const int n = RowOf(wn, fn, rc, r);
  if (n >= 0 && r.field_number("AccName") >= 0) {
    M4DFromStr(r.get_fldp("AccName"), kSetText, 255, text, short(AccessKindSet(r.get_integer("AccType"))), 0);
    rc.put_row(n, r);
  }
  hstring shown;
  RowAccName(wn, fn, shown);
  SetLastEf(wn, shown);
}

// Splits "YC.NR" or "YC:NR" into the year code and the number.
void SplitCode(const hstring& text, std::string& first, std::string& second) {
  std::string t = S(text);
  for (char& c : t)
    if (c == '.') c = ':';
  const size_t colon = t.find(':');
  first = t.substr(0, colon);
  second = colon == std::string::npos ? std::string() : t.substr(colon + 1);
}

void DocFieldText(int wn, hstring& out) {
  WindDesc* d = WindowDesc(wn);
  out.copyc("");
  if (!d || !d->ra) return;
  int16_t code;
  std::memcpy(&code, d->ra, sizeof code);
  unsigned char text[256];
  M4DToStr(&code, M4Type(30), 0, text, 102);
  if (text[0] == 0) M4DToStr(&code, M4Type(30), 0, text, 101);
  out.copy_data(text + 1, text[0]);
}

}  // namespace

bool InAppCodeRule(int wn, int* fn, const unsigned char* text) {
  hstring t;
  if (text) t.copy_data(text + 1, text[0]);
  const int field = fn ? *fn : 0;
  bool ran = false;
  if (AppCodeWindowIs(wn, "DocFldVClass") || AppCodeWindowIs(wn, "DocPageSumVClass")) {
    WindDesc* d = WindowDesc(wn);
    if (d && d->ra) {
      int16_t code = 0;
      M4FromStr(&code, 30, 0, t, 102, 0);
      if (code == 0) M4FromStr(&code, 30, 0, t, 101, 0);
      std::memcpy(d->ra, &code, sizeof code);
      hstring shown;
      DocFieldText(wn, shown);
      SetLastEf(wn, shown);
    }
    ran = true;
  }
  if (AppCodeWindowIs(wn, "AccessDClass") || AppCodeWindowIs(wn, "OneFunctionDClass")) {
    RowInAppCode(wn, field, t);
    ran = true;
  }
  if (AppCodeWindowIs(wn, "CUServiceEnabDClass")) {
    record rc = WindowRecord(wn);
    if (rc.get_fnr()) {
      M4DFromStr(rc.get_fldp("AccName"), kSetText, 255, t, short(AccessKindSet(rc.get_integer("AccType"))), 0);
      hstring shown;
      AccNameText(rc.get_fldp("AccName"), rc.get_integer("AccType"), shown);
      SetLastEf(wn, shown);
    }
    ran = true;
  }
  if (AppCodeWindowIs(wn, "TRDClass")) {
    TRDInAppcode(wn, field, t);
    ran = true;
  }
  if (AppCodeWindowIs(wn, "RepGenSetVClass") || AppCodeWindowIs(wn, "RepGenMatrixVClass")) {
    record rc = WindowRecord(wn);
    if (rc.get_fnr() && rc.field_number("f2") >= 0) M4DFromStr(rc.get_fldp("f2"), kSetText, 255, t, -3, 0);
    ran = true;
  }
  return ran;
}

int16_t InAppCode(int wn, int fn, const unsigned char* text) {
  if (!text) return 0;
  int field = fn;
  if (InAppCodeRule(wn, &field, text)) return 0;
  // A class without a rule stores the number typed.
  const std::string s(reinterpret_cast<const char*>(text + 1), text[0]);
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  return end && *end == 0 && v >= INT16_MIN && v <= INT16_MAX ? int16_t(v) : 0;
}

bool AppCodeClass(int wn) {
  for (const char* c : {"DocFldVClass", "DocPageSumVClass", "AccessDClass", "OneFunctionDClass", "CUServiceEnabDClass",
                        "TRDClass", "RepGenSetVClass", "RepGenMatrixVClass", "BankRecWClass"})
    if (AppCodeWindowIs(wn, c)) return true;
  return false;
}

void FnFromAppCode(int wn, int fn, hstring& out) {
  out.copyc("");
  if (AppCodeWindowIs(wn, "DocFldVClass") || AppCodeWindowIs(wn, "DocPageSumVClass")) {
    DocFieldText(wn, out);
  } else if (AppCodeWindowIs(wn, "AccessDClass") || AppCodeWindowIs(wn, "OneFunctionDClass")) {
    RowAccName(wn, fn, out);
  } else if (AppCodeWindowIs(wn, "CUServiceEnabDClass")) {
    record rc = WindowRecord(wn);
    if (rc.get_fnr()) AccNameText(rc.get_fldp("AccName"), rc.get_integer("AccType"), out);
  } else if (AppCodeWindowIs(wn, "TRDClass")) {
    TRDFnExtYc(wn, fn, out);
  } else if (AppCodeWindowIs(wn, "RepGenSetVClass") || AppCodeWindowIs(wn, "RepGenMatrixVClass")) {
    record rc = WindowRecord(wn);
    if (rc.get_fnr() && rc.field_number("f2") >= 0) {
      unsigned char text[256];
      M4DToStr(rc.get_fldp("f2"), kSetText, 255, text, -3);
      out.copy_data(text + 1, text[0]);
    }
  } else if (!AppCodeClass(wn)) {
    // A class without a rule shows the stored code's number.
    WindDesc* d = WindowDesc(wn);
    if (!d || !d->r4 || !d->ra || fn < 1 || fn > WdCnt(d->r4, kR4Controls)) return;
    const Cdesc* cd = GetCdescp(d->r4, fn - 1);
    if (!cd || cd->fieldOffset < 0) return;
    int16_t code;
    std::memcpy(&code, static_cast<const char*>(d->ra) + cd->fieldOffset, sizeof code);
    out.catlong(code);
  }
}

void MLFromAppCode(int wn, int rowNumber, hstring& out) {
  out.copyc("");
  record rc = WindowRecord(wn);
  if (!rc.get_fnr() || rowNumber < 0 || rowNumber >= rc.count_rows()) return;
  row r(rc.get_fnr());
  rc.get_row(rowNumber, r);
  if ((AppCodeWindowIs(wn, "AccessDClass") || AppCodeWindowIs(wn, "OneFunctionDClass")) && r.field_number("AccName") >= 0) {
    AccNameText(r.get_fldp("AccName"), r.get_integer("AccType"), out);
  } else if (AppCodeWindowIs(wn, "TRDClass") && r.field_number("CorrNr") >= 0) {
    const int16_t stp = r.get_integer("stp");
    if (stp == 3 || stp == 4) {
      hstring yc;
      r.get_string("CorrYc", yc);
      out = yc;
      out.catchr('.').catlong(r.get_long("CorrNr"));
    }
  }
}

void TRDInAppcode(int wn, int fn, const hstring& text) {
  std::string first, second;
  SplitCode(text, first, second);
  record rc = WindowRecord(wn);
  if (!rc.get_fnr()) return;
  row r(rc.get_fnr());
  const int n = RowOf(wn, fn, rc, r);
  if (n < 0) return;
  const int16_t stp = r.get_integer("stp");
  if (stp == 3 || stp == 4) {
    r.set_cstring("CorrYc", first.c_str());
    r.set_long("CorrNr", std::atoi(second.c_str()));
  } else if (stp == 1) {
    r.set_long("BRSerNr", std::atoi(first.c_str()));
    r.set_long("BRRowNr", std::atoi(second.c_str()));
  }
  rc.put_row(n, r);
}

void TRDFnExtYc(int wn, int fn, hstring& out) {
  out.copyc("");
  record rc = WindowRecord(wn);
  if (!rc.get_fnr()) return;
  row r(rc.get_fnr());
  if (RowOf(wn, fn, rc, r) < 0) return;
  const int16_t stp = r.get_integer("stp");
  if (stp != 3 && stp != 4) return;
  hstring yc;
  r.get_string("CorrYc", yc);
  out = yc;
  out.catchr('.').catlong(r.get_long("CorrNr"));
}

namespace {

void ListSearch(int wn, const hstring& text, const char* numberField) {
  std::string first, second;
  SplitCode(text, first, second);
  for (char& c : first) c = char(std::toupper(static_cast<unsigned char>(c)));
  record rc = WindowRecord(wn);
  if (!rc.get_fnr()) return;
  rc.set_cstring("IntYc", first.c_str());
  rc.set_long(numberField, std::atoi(second.c_str()));
}

}  // namespace

void TrLSearch(int wn, const hstring& text) { ListSearch(wn, text, "Number"); }
void LiqInfoLSearch(int wn, const hstring& text) { ListSearch(wn, text, "TransNr"); }

bool AppSearch(int wn, int* kind) {
  const bool tr = AppCodeWindowIs(wn, "TRLClass"), liq = AppCodeWindowIs(wn, "LiqInfoLClass");
  if (!tr && !liq) return false;
  if (kind) *kind = 2;
  if (WindowKeyNr(wn) != 0) return false;
  WindDesc* d = WindowDesc(wn);
  hstring text;
  text.copy_data(d->lastefstr + 1, d->lastefstr[0]);
  if (tr)
    TrLSearch(wn, text);
  else
    LiqInfoLSearch(wn, text);
  return true;
}
