// Family 0x88: registers and blocks by name and number, record comparison,
// emptying a register, named semaphores and the program's state.
#include <unistd.h>

#include <iterator>
#include <string>

#include "platform/osthread.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4handover.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "client/m4client.h"
#include "client/m4switch.h"
#include "defs/d8defsenv.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "engine/d4open.h"
#include "records/m4rebuild.h"
#include "engine/d4version.h"
#include "records/m4blocks.h"
#include "records/m4compare.h"
#include "records/m4image.h"
#include "records/m4rows.h"
#include "sync/y4syncglue.h"
#include "vm/m4exec.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

bool Ok(glExecType* exec) { return !exec->runError; }

// RemoveAllRecords (register name): every record of the register in the
// company that holds it. Engine-level: nothing in a client company.
int remove_all_records(glExecType* exec, unsigned char*) {
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  FileDesc2* reg = NameToVc(gdefsp, name.c_str());
  if (!reg) {
    LogUnknownName(exec, "RemoveAllRecords", "register", name);
    return 1;
  }
  if (EngineLevelRefused("RemoveAllRecords")) return 1;
  D4DiskHold();
  DropAllRecordsOfRegisterInCompany(reg, ActualFileCompany(reg, GetThreadCompno()));
  D4DiskFlush();
  return 1;
}

int key_exists(glExecType* exec, unsigned char*) {
  const std::string key = PopTextWhole(exec);
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  const FileDesc2* reg = NameToVc(gdefsp, name.c_str());
  Push_bool(reg && KeyExists(reg, key.c_str()), exec);
  return 1;
}

int register_actual_company(glExecType* exec, unsigned char*) {
  const int company = Pop_int(exec);
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  const FileDesc2* reg = NameToVc(gdefsp, name.c_str());
  Push_int(int16_t(reg ? ActualFileCompany(reg, company) : company), exec);
  return 1;
}

// IsGlobalBlock and IsGlobalRegister (which takes its name as a block's).
int is_global_block(glExecType* exec, unsigned char*) {
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  const BlockDesc* block = NameToBlock(name.c_str());
  Push_bool(block && DBGlobalBlock(block), exec);
  return 1;
}

// ComparePostsAndLog (record, record, text): records of one register
// without protected fields, blocks field by field and row by row.
int compare_posts_and_log(glExecType* exec, unsigned char*) {
  PopTextWhole(exec);
  RecArg b;
  if (!b.Pop(exec)) return 0;
  RecArg a;
  if (!a.Pop(exec)) return 0;
  Push_bool(RecArgsEqual(a, b, true), exec);
  return 1;
}

// ---- Named semaphores ----

m4sem_t* Semaphore(const std::string& name) {
  hstring key;
  key.copy_data(name.data(), int(name.size()));
  return GetNamedSemaphore(key);
}

int semaphore_post(glExecType* exec, unsigned char*) {
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  if (m4sem_t* s = Semaphore(name)) m4sem_post(s);
  return 1;
}

int semaphore_try_wait(glExecType* exec, unsigned char*) {
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  m4sem_t* s = Semaphore(name);
  Push_bool(s && m4sem_trywait(s) == 0, exec);
  return 1;
}

// Waits 300 ms at a time: the main thread keeps the client poll alive in
// between; another thread gives up when the program is quitting.
bool WaitNamed(m4sem_t* s) {
  if (!s) return false;
  for (;;) {
    if (m4sem_wait_ticks(s, 300) == 0) return true;
    if (IsMainThread())
      OnEventPPCpolling2(false);
    else if (gbasep->quitting)
      return false;
  }
}

int semaphore_wait(glExecType* exec, unsigned char*) {
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  Push_bool(WaitNamed(Semaphore(name)), exec);
  return 1;
}

// Index 121: the same wait without a result.
int semaphore_wait_silent(glExecType* exec, unsigned char*) {
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  WaitNamed(Semaphore(name));
  return 1;
}

// ---- The dictionary ----

int count_registers(glExecType* exec, unsigned char*) {
  Push_long(RegisterCount(), exec);
  return 1;
}

int count_blocks(glExecType* exec, unsigned char*) {
  Push_long(BlockCount(), exec);
  return 1;
}

// NumberToFileType (n): the name of register n; empty beyond the last.
int number_to_file_type(glExecType* exec, unsigned char*) {
  const int n = Pop_long(exec);
  if (!Ok(exec)) return 0;
  const FileDesc2* reg = GetFideFromInr(n);
  Push_cstr(reg ? reg->cname : "", exec);
  return 1;
}

int number_to_block_type(glExecType* exec, unsigned char*) {
  const int n = Pop_long(exec);
  if (!Ok(exec)) return 0;
  const BlockDesc* block = GetBlpFromIntNr(n);
  Push_cstr(block ? block->cname : "", exec);
  return 1;
}

// RegisterImpExpLevelMatch / BlockImpExpLevelMatch (name, level): false
// only for a level of 0 or more that an existing register (block) does not
// have.
int register_level_match(glExecType* exec, unsigned char*) {
  const int level = Pop_int(exec);
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  const FileDesc2* reg = level >= 0 ? NameToVc(gdefsp, name.c_str()) : nullptr;
  Push_bool(!reg || reg->impExpLevel == level, exec);
  return 1;
}

int block_level_match(glExecType* exec, unsigned char*) {
  const int level = Pop_int(exec);
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  const BlockDesc* block = level >= 0 ? NameToBlock(name.c_str()) : nullptr;
  Push_bool(!block || block->impExpLevel == level, exec);
  return 1;
}

// ---- Program state ----

int send_level(glExecType* exec, unsigned char*) {
  Push_long(GetThreadSendLevel(), exec);
  return 1;
}

int is_cloning_other_system(glExecType* exec, unsigned char*) {
  Push_bool(gbasep->cmd.clone != 0, exec);
  return 1;
}

int no_lookup_cache(glExecType* exec, unsigned char*) {
  Push_bool(gbasep->cmd.noLookupCache != 0, exec);
  return 1;
}

int test_lookup(glExecType* exec, unsigned char*) {
  Push_bool(gbasep->cmd.testLookup != 0, exec);
  return 1;
}

int new_lookup_model(glExecType* exec, unsigned char*) {
  Push_bool(gbasep->cmd.oldLookupModel == 0, exec);
  return 1;
}

int get_import_typs(glExecType* exec, unsigned char*) {
  Push_hstr(GetThreadTypsRef(), exec);
  return 1;
}

int set_import_typs(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (!Ok(exec)) return 0;
  GetThreadTypsRef() = text;
  return 1;
}

int stack_depth(glExecType* exec, unsigned char*) {
  Push_long(exec->stackSz, exec);
  return 1;
}

int current_process_id(glExecType* exec, unsigned char*) {
  Push_long(int(getpid()), exec);
  return 1;
}

int live_sync_mode(glExecType* exec, unsigned char*) {
  Push_bool(CompanyProgMode(GetThreadCompno(), 0) == 4, exec);
  return 1;
}

// SetCompanyAndLogin (company): makes the company the thread's, opening
// and logging in at its server first for a client company (as SETCOMPANY);
// false, logged, for a company that does not exist or a server that
// cannot be reached, the thread's company unchanged.
int set_company_and_login(glExecType* exec, unsigned char*) {
  const int company = Pop_int(exec);
  if (!Ok(exec)) return 0;
  Push_bool(SetCompany(int16_t(company)), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x88, 127, set_company_and_login},
    {0x88, 3, remove_all_records},
    {0x88, 11, stack_depth},
    {0x88, 26, send_level},
    {0x88, 62, current_process_id},
    {0x88, 84, key_exists},
    {0x88, 87, count_registers},
    {0x88, 88, number_to_file_type},
    {0x88, 89, register_level_match},
    {0x88, 90, register_actual_company},
    {0x88, 91, is_global_block},
    {0x88, 93, count_blocks},
    {0x88, 94, number_to_block_type},
    {0x88, 95, is_global_block},
    {0x88, 96, block_level_match},
    {0x88, 104, compare_posts_and_log},
    {0x88, 120, semaphore_post},
    {0x88, 121, semaphore_wait_silent},
    {0x88, 122, semaphore_try_wait},
    {0x88, 167, live_sync_mode},
    {0x88, 192, is_cloning_other_system},
    {0x88, 197, no_lookup_cache},
    {0x88, 198, test_lookup},
    {0x88, 199, new_lookup_model},
    {0x88, 204, get_import_typs},
    {0x88, 205, set_import_typs},
    {0x88, 219, semaphore_wait},
};

}  // namespace

BuiltinCases Record88Cases() { return {kCases, int(std::size(kCases))}; }
