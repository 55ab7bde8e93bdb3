// Family 0x84: record members by field name and row, logical reads,
// removals, the program's modes and the database's safe mode.
#include <iterator>
#include <string>

#include "accounting/a4runs.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "client/m4client.h"
#include "client/m4companycode.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4ident.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "files/f4log.h"
#include "links/l4clientreqs.h"
#include "links/l4recid.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4locks.h"
#include "records/m4rows.h"
#include "base/m4workstate.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

bool Ok(glExecType* exec) { return !exec->runError; }

// A scratch matrix row of the register, freed with what it owns.
class ScratchRow {
 public:
  explicit ScratchRow(const FileDesc2* reg) : reg_(reg) { row_ = EmptyMatRow(reg, 1, &h_, 1); }
  ~ScratchRow() { DisposeMatRow(reg_, 1, &h_); }
  ScratchRow(const ScratchRow&) = delete;
  ScratchRow& operator=(const ScratchRow&) = delete;
  void* get() { return row_; }

 private:
  const FileDesc2* reg_;
  M4Handle h_ = nullptr;
  void* row_;
};

// GETFIELDVALUEBYNAME (record, field name, row): the display text of the
// named field of the record (row below 0), of the record's matrix row, or
// of a single block. An unknown name gives the empty text and a log line
// with the call stack.
int get_field_value_by_name(glExecType* exec, unsigned char*) {
  const int row = Pop_int(exec);
  const std::string name = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  unsigned char out[256] = {0};
  if (rec.reg && rec.image) {
    if (row < 0) {
      const int n = FieldNumberOrMinus(rec.reg, name);
      if (n >= 0)
        F3Get(rec.reg, rec.image, n, out, 0);
      else
        LogUnknownName(exec, "GETFIELDVALUEBYNAME", "field", name);
    } else {
      const int n = RowFieldNumberOrMinus(rec.reg, name);
      ScratchRow scratch(rec.reg);
      if (n < 0) {
        LogUnknownName(exec, "GETFIELDVALUEBYNAME", "row field", name);
      } else if (scratch.get()) {
        MatRowGet(rec.reg, 1, rec.image, row, scratch.get());
        F3RowGet(rec.reg, scratch.get(), n, out);
      }
    }
  } else if (rec.block && rec.block->kind == 1 && rec.image && row < 0) {
    const int n = BlockFieldNumberOrMinus(rec.block, name);
    if (n >= 0)
      B3Get(rec.block, rec.image, n, out);
    else
      LogUnknownName(exec, "GETFIELDVALUEBYNAME", "block field", name);
  }
  Push_strp(reinterpret_cast<const char*>(out), exec);
  return 1;
}

// COPYROW (record, from row, to row).
int copy_row(glExecType* exec, unsigned char*) {
  FileDesc2* toReg = nullptr;
  BlockDesc* toBlock = nullptr;
  void* to = Pop_row(exec, &toReg, &toBlock);
  FileDesc2* fromReg = nullptr;
  BlockDesc* fromBlock = nullptr;
  void* from = Pop_row(exec, &fromReg, &fromBlock);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!to || !from) return 1;
  if (rec.reg && fromReg == rec.reg && toReg == rec.reg)
    CopyMatRow(rec.reg, 1, from, to);
  else if (rec.block && !rec.reg && fromBlock == rec.block && toBlock == rec.block)
    CopyBlockRow(rec.block, from, to);
  else
    LogCText("COPYROW: the rows belong to another register or block, refused", kVerbSilent, nullptr);
  return 1;
}

int record_valid(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  Push_bool(rec.image != nullptr && (rec.reg || rec.block), exec);
  return 1;
}

// ISRECORDLOCKED (record): asked on a copy of the image.
int is_record_locked(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  bool locked = false;
  if (rec.reg && rec.image) {
    ScopedImage copy(rec.reg);
    if (copy.get()) {
      CopyPost(rec.reg, rec.image, copy.get());
      locked = IsPostLocked(rec.reg, copy.get());
    }
  }
  Push_bool(locked, exec);
  return 1;
}

// RECORDREMOVE (record): removed with its remove hooks.
int record_remove(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (rec.reg && rec.image) m4_Remove(rec.reg, rec.image, 0, nullptr, -1);
  return 1;
}

// READLOGICALMAIN (record, n).
int read_logical_main(glExecType* exec, unsigned char*) {
  const int logical = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  Push_bool(rec.reg && rec.image && m4_ReadLogicalMain(rec.reg, logical, rec.image), exec);
  return 1;
}

// RECORDSEQUENCE (record): the sequence stored with the first record at or
// after the record's main key; 0 when none.
int record_sequence(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  uint64_t seq = 0;
  if (rec.reg && rec.image) {
    ScopedImage copy(rec.reg);
    int32_t id = -1;
    if (copy.get()) {
      CopyPost(rec.reg, rec.image, copy.get());
      if (m4_ReadFirstLPMain(rec.reg, copy.get(), 0, kIxNearest, &id, nullptr) && !EngineLevelRefused("RECORDSEQUENCE"))
        seq = uint64_t(D4RecordGetSequence(rec.reg, id));
    }
  }
  Push_ulong64(seq, exec);
  return 1;
}

// BUILDRECORDIDSTR (record, company): the record's identifier string, at
// most 120 bytes; empty without a register.
int build_record_id_str(glExecType* exec, unsigned char*) {
  const int company = Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  hstring id;
  if (rec.reg && rec.image) BuildRecordIdStrH(rec.reg, company, rec.image, id);
  Push_hstr(id, exec);
  return 1;
}

// ---- Program modes ----

bool ClientCompany() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }

int serving_client(glExecType* exec, unsigned char*) {
  Push_bool(ServingClient(), exec);
  return 1;
}

int client_mode(glExecType* exec, unsigned char*) {
  Push_bool(ClientCompany(), exec);
  return 1;
}

int server_mode(glExecType* exec, unsigned char*) {
  Push_bool(gbasep->cmd.server != 0, exec);
  return 1;
}

int single_user_mode(glExecType* exec, unsigned char*) {
  Push_bool(gbasep->cmd.server == 0 && !ClientCompany(), exec);
  return 1;
}

// IMPORTING: an import is running.
int importing(glExecType* exec, unsigned char*) {
  Push_bool(gbasep->importRunning != 0, exec);
  return 1;
}

// ISMAINTENANCE: a maintenance run is running.
int is_maintenance(glExecType* exec, unsigned char*) {
  Push_bool(MaintenanceRunning(), exec);
  return 1;
}

// IMPORTINGTEXTBACKUP: an import reads a full company backup.
int importing_text_backup(glExecType* exec, unsigned char*) {
  Push_bool(ImportingTextBackup(), exec);
  return 1;
}

// GETIMPORTFILENAME: the file of the last import opened.
int get_import_file_name(glExecType* exec, unsigned char*) {
  const std::string name = ImportFileName();
  Push_bytes(name.data(), int(name.size()), exec);
  return 1;
}

// SETCOMPANYCODE (code, flag): the company with that code becomes the
// thread's; false, the company unchanged, when none has it.
int set_company_code(glExecType* exec, unsigned char*) {
  const bool flag = Pop_bool(exec) != 0;
  const std::string code = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  Push_bool(SetCompanyCode(code, flag), exec);
  return 1;
}

// RUNMAINTENANCE (record): runs the maintenance a report-criteria record
// names, with that record; any other record runs nothing.
int run_maintenance(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  FileDesc2* criteria = NameToVc(gdefsp, "RcVc");
  if (criteria && rec.reg == criteria && rec.image) {
    // Run where the maintenance of a window runs: in a client, at the
    // server, whose registers and mail accounts it works on.
    record run(rec.reg, rec.image, nullptr);
    DoMaint(run);
    run.abandon();
  }
  return 1;
}

int company_lock_level(glExecType* exec, unsigned char*) {
  const int company = Pop_int(exec);
  if (!Ok(exec)) return 0;
  Push_int(int16_t(CompanyLockLevel(company)), exec);
  return 1;
}

// ---- The database: engine-level, nothing in a client company ----

int set_unsafe_mode(glExecType*, unsigned char*) {
  if (EngineLevelRefused("SETDATABASETOUNSAFEMODE")) return 1;
  D4SetRecovery(0);  // it logs the switch
  return 1;
}

int set_safe_mode(glExecType*, unsigned char*) {
  if (EngineLevelRefused("SETDATABASETOSAFEMODE")) return 1;
  D4SetRecovery(1);  // it logs the switch
  return 1;
}

int database_id(glExecType* exec, unsigned char*) {
  char id[33] = {0};
  if (!EngineLevelRefused("DATABASEID")) GetDatabaseID(id);
  Push_cstr(id, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x84, 5, importing},
    {0x84, 13, is_maintenance},
    {0x84, 149, set_company_code},
    {0x84, 128, run_maintenance},
    {0x84, 247, importing_text_backup},
    {0x84, 160, get_import_file_name},
    {0x84, 16, get_field_value_by_name},
    {0x84, 20, serving_client},
    {0x84, 21, copy_row},
    {0x84, 32, is_record_locked},
    {0x84, 48, record_valid},
    {0x84, 91, client_mode},
    {0x84, 65, build_record_id_str},
    {0x84, 93, record_remove},
    {0x84, 119, company_lock_level},
    {0x84, 136, server_mode},
    {0x84, 137, single_user_mode},
    {0x84, 139, read_logical_main},
    {0x84, 161, record_sequence},
    {0x84, 244, set_unsafe_mode},
    {0x84, 245, set_safe_mode},
    {0x84, 253, database_id},
};

}  // namespace

BuiltinCases Record84Cases() { return {kCases, int(std::size(kCases))}; }
