// Family 0x86: records (logical reads by key, duplicates, sanity and row
// comparison), the database's state, the company's program mode and the
// program's facts.
#include <unistd.h>

#include <iterator>
#include <string>

#include "platform/osbundle.h"
#include "platform/osfolders.h"
#include "accounting/a4companyinfo.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "base/m4lang.h"
#include "client/m4client.h"
#include "base/m4langstate.h"
#include "client/m4companycode.h"
#include "client/m4switch.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4ident.h"
#include "engine/d4state.h"
#include "records/m4compare.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "records/m4reopen.h"
#include "base/m4workstate.h"
#include "base/m4versionnum.h"
#include "users/m4session.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

// The local database is open (the open flag, or an open file).
bool DatabaseOpen() { return gdefsp->localDBOpen || D4E().dbInode != 0; }

bool Ok(glExecType* exec) { return !exec->runError; }

// ReadLogicalKey (record, key name, n).
int read_logical_key(glExecType* exec, unsigned char*) {
  const int logical = Pop_long(exec);
  const std::string key = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  Push_bool(rec.reg && rec.image && m4_ReadLogicalCKey(rec.reg, key.c_str(), logical, rec.image), exec);
  return 1;
}

// RecordDuplicate (target, source).
int record_duplicate(glExecType* exec, unsigned char*) {
  RecArg from;
  if (!from.Pop(exec)) return 0;
  RecArg to;
  if (!to.Pop(exec)) return 0;
  if (to.reg && to.reg == from.reg && to.image && from.image) {
    CopyPost(to.reg, from.image, to.image);
    m4_DuplicatePost(to.reg, to.image);
  }
  return 1;
}

int record_corrupted(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  Push_bool(rec.image && IsRecordCorrupted(rec.image, rec.reg, rec.block), exec);
  return 1;
}

// CompareRows (record, row, row).
int compare_rows(glExecType* exec, unsigned char*) {
  FileDesc2* regB = nullptr;
  BlockDesc* blockB = nullptr;
  void* rowB = Pop_row(exec, &regB, &blockB);
  FileDesc2* regA = nullptr;
  BlockDesc* blockA = nullptr;
  void* rowA = Pop_row(exec, &regA, &blockA);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  Push_bool(rec.reg && rowA && rowB && regA == rec.reg && regB == rec.reg && CompRows(rec.reg, rowA, rowB), exec);
  return 1;
}

int database_is_open(glExecType* exec, unsigned char*) {
  Push_bool(DatabaseOpen(), exec);
  return 1;
}

// DatabaseFileName: the local file; "" in a client company.
int database_file_name(glExecType* exec, unsigned char*) {
  char name[256] = {0};
  if (!EngineLevelRefused("DatabaseFileName")) GetDatabaseFileName(name);
  Push_cstr(name, exec);
  return 1;
}

// The thread's company in the company table's range, with an open database
// and no import running: the program mode may change.
bool ModeMayChange() {
  const int company = GetThreadCompno();
  return company >= 1 && company <= 199 && DatabaseOpen() && !gbasep->importRunning;
}

// SetCompanyProgramMode (mode): the mode as it was; when the mode may not
// change, the current mode (one result cell on every path).
int set_company_program_mode(glExecType* exec, unsigned char*) {
  const int mode = Pop_int(exec);
  if (!Ok(exec)) return 0;
  const int company = GetThreadCompno();
  const int was = company >= 1 ? CompanyProgMode(company, 0) : 0;
  if (ModeMayChange()) SetCompanyProgMode(company, mode);
  Push_int(int16_t(was), exec);
  return 1;
}

int reset_company_program_mode(glExecType* exec, unsigned char*) {
  const int mode = Pop_int(exec);
  if (!Ok(exec)) return 0;
  if (ModeMayChange()) SetCompanyProgMode(GetThreadCompno(), mode);
  return 1;
}

int company_default_program_mode(glExecType* exec, unsigned char*) {
  const int company = GetThreadCompno();
  Push_int(int16_t(company >= 1 ? CompanyProgMode(company, 0) : 0), exec);
  return 1;
}

// ---- Program facts ----

int running_build(glExecType* exec, unsigned char*) {
  Push_long(kBuildNumber % 10000, exec);  // the build after the version digits
  return 1;
}

int protocol_version(glExecType* exec, unsigned char*) {
  Push_long(8532, exec);
  return 1;
}

int program_platform(glExecType* exec, unsigned char*) {
  Push_long(1, exec);
  return 1;
}

int seq_nr_is_64_bits(glExecType* exec, unsigned char*) {
  Push_bool(true, exec);
  return 1;
}

int get_fix_string(glExecType* exec, unsigned char*) {
  Push_cstr("1,2", exec);
  return 1;
}

int this_is_main_thread(glExecType* exec, unsigned char*) {
  Push_bool(ThisIsMainThread(), exec);
  return 1;
}

int is_logged_in(glExecType* exec, unsigned char*) {
  Push_bool(IsLoggedIn(), exec);
  return 1;
}

// ProgramFolder: the folder of the program; before the start-up has noted
// the program's path, the folder of /proc/self/exe.
int program_folder(glExecType* exec, unsigned char*) {
  hstring folder;
  OSGetProgramFolder(folder);
  if (folder.empty()) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? size_t(n) : 0);
    const size_t slash = exe.rfind('/');
    if (slash != std::string::npos) exe.resize(slash);
    folder.copy_data(exe.data(), int(exe.size()));
  }
  Push_hstr(folder, exec);
  return 1;
}

// SetBackupVerbosity (level): the thread's previous level.
int set_backup_verbosity(glExecType* exec, unsigned char*) {
  const int level = Pop_int(exec);
  if (!Ok(exec)) return 0;
  const int was = int(GetThreadBackupVerbosity());
  SetThreadBackupVerbosity(kBackupVerbosity(level));
  Push_int(int16_t(was), exec);
  return 1;
}

int reset_backup_verbosity(glExecType* exec, unsigned char*) {
  const int level = Pop_int(exec);
  if (!Ok(exec)) return 0;
  SetThreadBackupVerbosity(kBackupVerbosity(level));
  return 1;
}

// CurClientType: the client type the thread's session slot registered
// with (0 for a slot no client registered).
int cur_client_type(glExecType* exec, unsigned char*) {
  Push_int(int16_t(SlotClientType(GetThreadSlotno())), exec);
  return 1;
}

// ReloadClientLangState: in a client company the thread's language state
// goes to the server again (the server keeps one per session); nothing
// in a local company.
int reload_client_lang_state(glExecType*, unsigned char*) {
  const m4LangState* state = ExecLangState(nullptr);
  (void)ReloadClientLangState(state && state->clientFormat != 0);
  return 1;
}

// SetServerCompanyCode (code): the company with that code becomes the
// thread's company for its work; false when none has it.
int set_server_company_code(glExecType* exec, unsigned char*) {
  const std::string code = PopTextWhole(exec);
  if (exec->runError) return 0;
  Push_bool(SetServCompanyCode(code), exec);
  return 1;
}

// ReadCompanyInfoBlocksFromTB (file name, block, block): the company
// settings block of a text backup file read into the first block, which
// must be a "CYBlock" record (any other record is left alone: false). The
// file's name is the import file name meanwhile. False when the file
// cannot be opened or holds no such block.
int read_company_info_blocks(glExecType* exec, unsigned char*) {
  RecArg second;
  if (!second.Pop(exec)) return 0;
  RecArg first;
  if (!first.Pop(exec)) return 0;
  const std::string name = PopTextWhole(exec);
  if (exec->runError) return 0;
  BlockDesc* company = NameToBlock("CYBlock");
  bool result = false;
  SetImportFileName(name);
  if (company && company->kind == 1 && first.block == company && !first.reg && first.image)
    result = ReadCompanyInfoBlocksFromTB(name, company, first.image) == kCompanyInfoRead;
  SetImportFileName(std::string());
  Push_bool(result, exec);
  return 1;
}

// BUNDLEID: the application's identifier.
int bundle_id(glExecType* exec, unsigned char*) {
  hstring id;
  OSGetBundleID(id);
  Push_hstr(id, exec);
  return 1;
}

// TARNOIMPORTVERSION: the import version text.
int import_version(glExecType* exec, unsigned char*) {
  const std::string text = ImportVersion();
  Push_bytes(text.data(), int(text.size()), exec);
  return 1;
}

// UpgradeType: the upgrade kind of the installation's download defaults.
int upgrade_type(glExecType* exec, unsigned char*) {
  Push_int(int16_t(UpgradeType()), exec);
  return 1;
}

// DBClose: closes the open database (nothing when none is open).
int db_close(glExecType*, unsigned char*) {
  (void)CloseDatabaseForScript();
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x86, 226, db_close},
    {0x86, 7, bundle_id},
    {0x86, 218, read_company_info_blocks},
    {0x86, 191, set_server_company_code},
    {0x86, 238, import_version},
    {0x86, 240, upgrade_type},
    {0x86, 115, cur_client_type},
    {0x86, 166, reload_client_lang_state},
    {0x86, 8, running_build},
    {0x86, 26, program_folder},
    {0x86, 42, this_is_main_thread},
    {0x86, 71, is_logged_in},
    {0x86, 89, seq_nr_is_64_bits},
    {0x86, 188, program_platform},
    {0x86, 211, get_fix_string},
    {0x86, 230, protocol_version},
    {0x86, 252, set_backup_verbosity},
    {0x86, 253, reset_backup_verbosity},
    {0x86, 37, read_logical_key},
    {0x86, 126, company_default_program_mode},
    {0x86, 131, record_duplicate},
    {0x86, 138, record_corrupted},
    {0x86, 170, compare_rows},
    {0x86, 196, database_is_open},
    {0x86, 227, database_file_name},
    {0x86, 241, set_company_program_mode},
    {0x86, 242, reset_company_program_mode},
};

}  // namespace

BuiltinCases Record86Cases() { return {kCases, int(std::size(kCases))}; }
