// The built-ins that replace the open database (the reset to an empty
// database and the reset to a text backup) and the name of a user-defined
// register, the re-translation of a record's text fields and the logout's
// login-window answer, and the live-sync push and restart.

#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "builtins/b4rec_int.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4livesync.h"
#include "records/m4loginhooks.h"
#include "records/m4regdefs.h"
#include "records/m4reopen.h"
#include "records/m4retrans.h"
#include "startup/m4cloud.h"
#include "sync/y4resync.h"
#include "sync/y4syncserve.h"
#include "vm/m4atom.h"
#include "vm/m4recval.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

// RESETDATABASE: a new empty database with the default data.
int reset_database(glExecType* exec, unsigned char*) {
  if (exec->runError) return 0;
  ResetDatabase();
  return 1;
}

// RESETDATABASETOTBANDEXITFROMQSL (text backup 1, exit afterwards 0).
int reset_database_to_tb(glExecType* exec, unsigned char* stop) {
  const bool exitAfter = Pop_bool(exec) != 0;
  hstring backup;
  Pop_m4str(backup, exec);
  if (exec->runError) return 0;
  (void)ResetDatabaseToTBAndExitFromQsl(backup, exitAfter ? 1 : 0);
  // The routine ends when the program is to restart.
  if (exitAfter && stop) *stop = 1;
  return 1;
}

// REGDEFVCNAME (definition record 5): the name of the register the
// "RegisterDefinitionVc" record defines; empty for any other argument.
int regdef_vc_name(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  hstring name;
  if (rec.reg && rec.image && std::strcmp(rec.reg->cname, "RegisterDefinitionVc") == 0)
    RegDefVcName(rec.reg, rec.image, name);
  Push_hstr(name, exec);
  return 1;
}

// RETRANSLATETEXTFIELD (record 5, from table, from variant, to table, to
// variant).
int retranslate_text_field(glExecType* exec, unsigned char*) {
  const int16_t toVariant = Pop_int(exec);
  const int16_t toTable = Pop_int(exec);
  const int16_t fromVariant = Pop_int(exec);
  const int16_t fromTable = Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (rec.reg && rec.image) FixPostTF(rec.reg, rec.image, fromTable, fromVariant, toTable, toVariant);
  return 1;
}

// OpenLoginAfterLogout: whether the login window opens again after the
// logout now running.
int open_login_after_logout(glExecType* exec, unsigned char*) {
  Push_bool(OpenLoginAfterLogoutValue() ? 1 : 0, exec);
  return 1;
}

// SYNCHRONISEREGISTER (register name, company, peer company, sequence,
// origin): the sequence to continue from; the given one for a register
// this program does not know.
int synchronise_register(glExecType* exec, unsigned char*) {
  hstring origin, name;
  Pop_m4str(origin, exec);
  const int32_t after = Pop_long(exec);
  const int16_t peer = Pop_int(exec);
  const int16_t company = Pop_int(exec);
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  FileDesc2* reg = NameToVc(gdefsp, name);
  const std::string text(origin.data() ? origin.data() : "", size_t(origin.length()));
  const uint64_t next = reg ? m4_SyncRegister(reg, company, peer, uint32_t(after), text.c_str()) : uint32_t(after);
  Push_long(int32_t(next), exec);
  return 1;
}

// RestartLiveSync: the live-sync set-up again (servers only).
int restart_live_sync(glExecType* exec, unsigned char*) {
  if (exec->runError) return 0;
  RestartLiveSync();
  return 1;
}

// SYNCHRONIZEWITHSERVER(): sync now, without the window's log-off.
int synchronize_with_server(glExecType* exec, unsigned char*) {
  if (exec->runError) return 0;
  Push_bool(DoSyncNow(false, nullptr, false) ? 1 : 0, exec);
  return 1;
}

// GetSyncReceiveProgress(register, &local, &sent, &left, &fromServer).
int get_sync_receive_progress(glExecType* exec, unsigned char*) {
  stack_atom* fromServer = Pop_vararg2(exec);
  stack_atom* left = Pop_vararg2(exec);
  stack_atom* sent = Pop_vararg2(exec);
  stack_atom* local = Pop_vararg2(exec);
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  m4sequence localPos = 0, sentPos = 0, fromPos = 0;
  int count = -1;
  const bool ok = GetSyncReceiveProgress(name, &localPos, &sentPos, &count, &fromPos);
  if (local && local->type == STYP_ULONG64) local->u64 = uint64_t(localPos);
  if (sent && sent->type == STYP_ULONG64) sent->u64 = uint64_t(sentPos);
  if (left && left->type == STYP_LONGINT) left->lval = count;
  if (fromServer && fromServer->type == STYP_ULONG64) fromServer->u64 = uint64_t(fromPos);
  Push_bool(ok ? 1 : 0, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x85, 192, synchronize_with_server},
    {0x88, 4, get_sync_receive_progress},
    {0x86, 183, open_login_after_logout},
    {0x84, 82, synchronise_register},
    {0x84, 138, retranslate_text_field},
    {0x85, 36, regdef_vc_name},
    {0x85, 51, reset_database},
    {0x85, 252, reset_database_to_tb},
    {0x86, 175, restart_live_sync},
};

}  // namespace

BuiltinCases DatabaseCases() { return {kCases, int(std::size(kCases))}; }
