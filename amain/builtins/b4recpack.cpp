// Records packed inside other records and rows (PackFieldMatrix and its
// siblings), the company's default round-offs, record-history blob sizes,
// reading and storing a record as an import does, releasing a stored
// segment, returning the thread to its company, registers' display names,
// a country's formats, and a synchronised register's last change
// (families 0x83 to 0x88).
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4builtinsenv.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "records/m4fieldmat.h"
#include "files/f4log.h"
#include "impex/i4regread.h"
#include "lists/u4regnames.h"
#include "records/m4blocks.h"
#include "records/m4companyfmt.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4import.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "sync/y4seqlook.h"
#include "records/m4countryfmt.h"
#include "values/m4round.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

// ---- Packed records in matrix fields ----

// A packed record keeps a serial number of at least 1: a "SerNr" long of 0
// or less becomes 1. Records without the field are left alone.
void PackSerNrAtLeastOne(const RecArg& rec) {
  const int n = FieldNumberOrMinus(rec.reg, "SerNr");
  if (n < 0 || FileFields(rec.reg)[n].type != M4Long) return;
  if (F4GetLong(rec.reg, rec.image, n) <= 0) F4SetLong(rec.reg, rec.image, n, 1);
}

void PackLogOutcome(glExecType* exec, const char* member, FieldMatrixResult result, const std::string& name) {
  if (result == FieldMatrixResult::kNoField) LogUnknownName(exec, member, "packed-matrix field", name);
}

// PackFieldMatrix and UnpackFieldMatrix (container record, field name,
// record); PackRowFieldMatrix and UnpackRowFieldMatrix (row, field name,
// record). A name that is no packed-matrix field of the container changes
// nothing and is logged with the call stack; a field that does not unpack
// leaves the record cleared (then numbered 1).
template <bool kPack, bool kRow>
int field_matrix(glExecType* exec, unsigned char*) {
  const char* member = kRow ? (kPack ? "PackRowFieldMatrix" : "UnpackRowFieldMatrix")
                            : (kPack ? "PackFieldMatrix" : "UnpackFieldMatrix");
  RecArg inner;
  if (!inner.Pop(exec)) return 0;
  const std::string name = PopTextWhole(exec);
  FileDesc2* containerReg = nullptr;
  void* container = nullptr;
  RecArg outer;
  if (kRow) {
    BlockDesc* rowBlock = nullptr;
    container = Pop_row(exec, &containerReg, &rowBlock);
    if (exec->runError) return 0;
  } else {
    if (!outer.Pop(exec)) return 0;
    containerReg = outer.reg;
    container = outer.image;
  }
  if (!inner.reg || !inner.image || !containerReg || !container) return 1;
  hstring field;
  field.copy_data(name.data(), int(name.size()));
  FieldMatrixResult result;
  if (kPack) {
    PackSerNrAtLeastOne(inner);
    result = kRow ? PackRowFieldMatrix(container, containerReg, field, inner.reg, inner.image)
                  : PackRecordFieldMatrix(container, containerReg, field, inner.reg, inner.image);
  } else {
    result = kRow ? UnpackRowFieldMatrix(container, containerReg, field, inner.reg, inner.image)
                  : UnpackRecordFieldMatrix(container, containerReg, field, inner.reg, inner.image);
    if (result != FieldMatrixResult::kNoField) PackSerNrAtLeastOne(inner);
  }
  PackLogOutcome(exec, member, result, name);
  return 1;
}

// ---- The company's default round-offs ----

// DefaultValRoundoff and DefaultCurRoundoff: the rounding defaults of the
// thread's company (decimals, step, tie rule, direction), for amounts and
// for currency amounts; no rounding (7 decimals) outside the table.
template <int kFirst>
int default_roundoff(glExecType* exec, unsigned char*) {
  const int company = GetThreadCompno();
  uint8_t r[4] = {7, 0, 0, 0};
  if (gbuiltinsp->companyTable && company >= 0 && company < kCompanyCount)
    for (int i = 0; i < 4; i++) r[i] = gbuiltinsp->companyTable[company].rounding[kFirst + i];
  Push_roundoff(MakeRoundoff(r[0], r[1], r[2], r[3]), exec);
  return 1;
}

// ---- Record history, imports, segments ----

// BLOBSIZE (record): the bytes of the packed image a record-history entry
// holds in "Math"; 0 for any other record.
int blob_size(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  int32_t size = 0;
  if (rec.reg && rec.image && rec.reg == NameToVc(gdefsp, "RHistVc")) {
    const FieldDesc* f = FieldNameDescC(rec.reg, "Math");
    if (f && (f->type == M4Blob || f->type == M4Matrix))
      size = HandleSize(GetSlot(static_cast<const char*>(rec.image) + f->fo));
  }
  Push_long(size, exec);
  return 1;
}

// RECORDIMPORTSTORE (record, overwrite): stores the record as one record of
// an import (key rules, "ignoredrecords.txt" for a refused one). Always
// true. The import writes the local database: a client company stores
// nothing.
int record_import_store(glExecType* exec, unsigned char*) {
  const bool overwrite = Pop_bool(exec) != 0;
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (rec.reg && rec.image && !EngineLevelRefused("RECORDIMPORTSTORE")) {
    m4_DBHold();
    (void)RecordImport(rec.reg, rec.image, overwrite, 0, false);
    (void)m4_DBFlush();
  }
  Push_bool(true, exec);
  return 1;
}

// IMPORTONERECORD (record, line): reads the record from one line of the
// text-backup record form (the fields TAB-separated in field order); the
// record is cleared first, so a short line leaves the rest blank. Storing
// it is the caller's (RECORDIMPORTSTORE).
int import_one_record(glExecType* exec, unsigned char*) {
  const std::string line = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!rec.reg || !rec.image) return 1;
  RecordClear(rec.reg, rec.image);
  M4ImportText in = M4ILStart(line.data(), line.size());
  (void)RegisterRead(rec.reg, rec.image, in);
  return 1;
}

// RESETCOMPANY (company): the thread serves the company again after a
// temporary switch. A number outside the company table is refused with a
// log line: the thread's company indexes that table everywhere.
int reset_company(glExecType* exec, unsigned char*) {
  const int company = Pop_int(exec);
  if (exec->runError) return 0;
  if (company < 0 || company >= kCompanyCount) {
    LogCText(("RESETCOMPANY: no company " + std::to_string(company) + ", refused").c_str(), kVerbSilent, nullptr);
    return 1;
  }
  ResetTempCompany(int16_t(company));
  return 1;
}

// SEGMENTDELETE (segment): releases a stored segment; below 0 nothing.
int segment_delete(glExecType* exec, unsigned char*) {
  const int segment = Pop_long(exec);
  if (exec->runError) return 0;
  if (segment >= 0 && !EngineLevelRefused("SEGMENTDELETE")) RemoveSegment(segment);
  return 1;
}

// GetRegisterName (register): the register's display name in the
// thread's language; empty for a name that names no register.
int get_register_name(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  PushText(NameToVc(gdefsp, name.c_str()) ? FindNameFromVc(name) : std::string(), exec);
  return 1;
}

// SetCountryFormats (country, saved): the thread's current number and date
// formats into saved, then the country's made current. ResetCountryFormats
// (country): the country's made current. Nothing for a record of another
// register than "CountryVc".
template <bool kSave>
int country_formats(glExecType* exec, unsigned char*) {
  RecArg saved;
  if (kSave && !saved.Pop(exec)) return 0;
  RecArg country;
  if (!country.Pop(exec)) return 0;
  if (!country.reg || !country.image || std::strcmp(country.reg->cname, "CountryVc") != 0) return 1;
  if (kSave && saved.reg && saved.image) {
    record out(saved.reg, saved.image, nullptr);
    GetCurrentCountryFormat(out);
    out.abandon();
  }
  record in(country.reg, country.image, nullptr);
  SetCurrentCountryFormat(in);
  in.abandon();
  return 1;
}

// READLASTSEQUENCE (register): the sequence of the register's last change
// (synchronised registers); 0 for an empty, unsynchronised or unknown one.
int read_last_sequence(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  uint64_t seq = 0;
  FileDesc2* reg = NameToVc(gdefsp, name.c_str());
  if (reg && reg->recLength > 0) {
    record scratch(reg);
    seq = GetLastSequence(scratch);
  }
  Push_ulong64(seq, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x85, 123, field_matrix<true, false>},
    {0x85, 124, field_matrix<false, false>},
    {0x85, 125, field_matrix<true, true>},
    {0x85, 126, field_matrix<false, true>},
    {0x84, 220, default_roundoff<0>},
    {0x84, 221, default_roundoff<4>},
    {0x84, 208, blob_size},
    {0x84, 35, record_import_store},
    {0x84, 61, segment_delete},
    {0x84, 243, import_one_record},
    {0x83, 161, reset_company},
    {0x86, 102, get_register_name},
    {0x88, 39, country_formats<true>},
    {0x88, 40, country_formats<false>},
    {0x85, 49, read_last_sequence},
};

}  // namespace

BuiltinCases RecordPackCases() { return {kCases, int(std::size(kCases))}; }
