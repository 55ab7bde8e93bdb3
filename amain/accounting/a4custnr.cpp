#include "accounting/a4custnr.h"

#include <cstring>

#include "base/hstring.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "base/m4thread.h"
#include "values/m4serial.h"

namespace {

constexpr const char kCustRegister[] = "CUVc";

bool CustCodeTaken(FileDesc2* reg, const hstring& code) {
  ScopedImage probe(reg);
  if (!probe.get()) return false;
  F4SetStr(reg, probe.get(), "Code", code);
  int32_t recid = -1;
  return m4_ReadFirstLPMain(reg, probe.get(), 1, kIxExact, &recid, nullptr);
}

}  // namespace

bool GetNextCustNr(hstring& code) {
  code.copyc("");
  FileDesc2* reg = NameToVc(gdefsp, kCustRegister);
  if (!reg) return false;
  const int company = GetThreadCompno();
  hstring last, next;
  (void)M4BlockGetText(company, "SRBlock", "LastCustCode", last);
  NextM4Number(last, next);
  if (!CustCodeTaken(reg, next)) {
    code = next;
    M4BlockSetText(company, "SRBlock", "LastCustCode", code);
    return true;
  }
  // The kept code is behind the stored customers: go on after the one
  // read last before an empty code.
  ScopedImage found(reg);
  if (!found.get()) return true;
  int32_t recid = -1;
  if (!m4_ReadLastLPMain(reg, found.get(), 1, kIxNearest, &recid, nullptr)) return true;
  hstring stored;
  F4GetStr(reg, found.get(), "Code", stored);
  NextM4Number(stored, code);
  M4BlockSetText(company, "SRBlock", "LastCustCode", code);
  return true;
}

void OpenTcpSpecRecord(FileDesc2* reg, void* image) {
  if (!reg || !image || std::strcmp(reg->cname, kCustRegister) != 0) return;
  hstring code;
  F4GetStr(reg, image, "Code", code);
  if (code.length() > 0) return;
  if (GetNextCustNr(code) && code.length() > 0) F4SetStr(reg, image, "Code", code);
}
