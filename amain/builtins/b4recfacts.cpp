// The current user's access, server ports and identity, the session's
// access group, the import log, manager overrides and the program-wide
// switches scripts set (families 0x84 to 0x86).
//
// Access answers come from the calling thread's session slot; a thread
// without a slot answers from the current user's access groups, and full
// access where there is no current user (a database without users).
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "values/m4textsearch.h"
#include "client/m4client.h"
#include "client/m4clientenv.h"
#include "net/s4portsettings.h"
#include "base/m4langstate.h"
#include "records/m4recordsenv.h"
#include "records/m4companies.h"
#include "client/m4machine.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "defs/d8winpredicates.h"
#include "net/s4serveruuid.h"
#include "net/s4streams.h"
#include "lists/u4fielderr.h"
#include "lists/u4regaccess.h"
#include "records/m4hooks.h"
#include "records/m4import.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "records/m4shared.h"
#include "server/s4txblocks.h"
#include "startup/m4scriptflags.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "users/u4clientlogin.h"
#include "users/u4curuser.h"
#include "values/m4date.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

AccessMemberHooks gAccessMemberHooks;

namespace {

// Access kinds of the access rows.
constexpr int16_t kAccessModule = 1;
constexpr int16_t kLevelNone = 5;

// The calling thread's access record; null means full access.
std::shared_ptr<const SlotAccessRec> CurrentAccess() {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot >= 0 && SlotUsage(slot) != kSlotFree) return SlotAccess(slot);
  FileDesc2* users = NameToVc(gdefsp, "UserVc");
  if (!users || users->recLength <= 0) return nullptr;
  record user(users);
  if (!GetCurUser(user)) return nullptr;
  int16_t level = 1;
  return DoGetAccessForUser(user, &level);
}

int16_t AccessLevel(int16_t type, const std::string& name) {
  const auto access = CurrentAccess();
  return ARFuncAccess(access.get(), type, name, access ? access->defaultLevel : 1);
}

// Through the record windows' access rights when they are installed.
bool ModuleAllowed(const std::string& module) {
  if (gAccessMemberHooks.moduleAccess) return gAccessMemberHooks.moduleAccess(module, false) != kLevelNone;
  return AccessLevel(kAccessModule, module) != kLevelNone;
}

// UserModuleAccess (module): 1 when the current user may use the module.
int user_module_access(glExecType* exec, unsigned char*) {
  const std::string module = PopText255(exec);
  if (exec->runError) return 0;
  const int16_t level = gAccessMemberHooks.moduleAccess ? gAccessMemberHooks.moduleAccess(module, false) : 1;
  Push_int(level != kLevelNone ? 1 : 0, exec);
  return 1;
}

// UserRegisterAccess (register): the register's registration kind for the
// current user (0 none).
int user_register_access(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Push_int(gAccessMemberHooks.userRegisterAccess ? gAccessMemberHooks.userRegisterAccess(name) : 1, exec);
  return 1;
}

// UserRegisterAccessTest (register, kind): whether the current user may
// use the register for that kind of use.
int user_register_access_test(glExecType* exec, unsigned char*) {
  const int16_t kind = Pop_int(exec);
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Push_bool(gAccessMemberHooks.userRegisterAccessTest ? gAccessMemberHooks.userRegisterAccessTest(name, kind)
                                                      : RegisterLevelAllows(1, kind),
            exec);
  return 1;
}

// UserReportAccess (record): for a record of the report-criteria register,
// whether the current user may run its report; false for any other record.
int user_report_access(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  bool allowed = false;
  FileDesc2* criteria = NameToVc(gdefsp, "RcVc");
  if (criteria && rec.reg == criteria && rec.image)
    allowed = !gAccessMemberHooks.checkReportAccess || gAccessMemberHooks.checkReportAccess(rec.reg, rec.image);
  Push_bool(allowed, exec);
  return 1;
}

// CURRENTUSERISADMIN: program types 4, 9, 17 and 18 and the bookkeeping
// product count as administrators; otherwise the user must reach the
// administration module ("modTC", or "modSY" too in the product family's
// editions).
int current_user_is_admin(glExecType* exec, unsigned char*) {
  const int type = ProgramType();
  bool admin = type == 4 || type == 9 || type == 17 || type == 18 || IsQuilo();
  if (!admin) {
    auto reachable = [](const char* module) { return ModuleExists(module) && ModuleAllowed(module); };
    admin = reachable("modTC") || (IsVantorelProduct() && reachable("modSY"));
  }
  Push_bool(admin, exec);
  return 1;
}

// TESTMODULE (module): whether it is the current module; any module is
// while none is chosen.
int test_module(glExecType* exec, unsigned char*) {
  const std::string module = PopText255(exec);
  if (exec->runError) return 0;
  if (gReportListHooks.testModule) {
    Push_bool(gReportListHooks.testModule(module.c_str()) ? 1 : 0, exec);
    return 1;
  }
  const std::string current = CurrentModule();
  Push_bool(current.empty() || current == module, exec);
  return 1;
}

// ImportLogText (record, ok): the import log line of the record.
int import_log_text(glExecType* exec, unsigned char*) {
  const bool ok = Pop_bool(exec) != 0;
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (rec.reg && rec.image) ImportRecordLog(rec.reg, rec.image, ok);
  return 1;
}

// REGISTERISSHARED (register): whether companies share its records.
int register_is_shared(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  FileDesc2* reg = NameToVc(gdefsp, name.c_str());
  Push_bool(reg && RegisterIsShared(reg), exec);
  return 1;
}

// ISSYNCING: whether a synchronisation is being received.
int is_syncing(glExecType* exec, unsigned char*) {
  Push_bool(gclientp->syncCounter > 0, exec);
  return 1;
}

// ---- Manager overrides ----
//
// OVERRIDELOGIN keeps the current user's sign as the original login
// before a manager logs in over the user (the login layer keeps it);
// OVERRIDELOGOUT forgets it.

std::string OriginalLogin() { return OverrideUserSign(); }

int override_login(glExecType*, unsigned char*) {
  char sign[64] = {};
  SetUserSign(sign);
  SetOverrideUserSign(sign);
  return 1;
}

// OVERRIDELOGOUT: an override that was on leaves no current module; the
// original login is cleared.
int override_logout(glExecType*, unsigned char*) {
  if (!OverrideUserSign().empty()) grecordsp->currentModule.copyc("");
  SetOverrideUserSign(std::string());
  OverrideLogout();
  return 1;
}

int is_doing_manager_override(glExecType* exec, unsigned char*) {
  Push_bool(!OriginalLogin().empty(), exec);
  return 1;
}

int original_login(glExecType* exec, unsigned char*) {
  PushText(OriginalLogin(), exec);
  return 1;
}

// ---- Server identity and ports ----

int server_uuid(glExecType* exec, unsigned char*) {
  m4_uuid_t id{};
  ServerUUID(&id);
  Push_uuid(&id, exec);
  return 1;
}

int current_module(glExecType* exec, unsigned char*) {
  PushText(CurrentModule(), exec);
  return 1;
}

// ServerHttpPort: this program's HTTP port where the company's data is
// here, else the web port its server announced.
int server_http_port(glExecType* exec, unsigned char*) {
  Push_long(CompanyProgMode(GetThreadCompno(), 0) == 0 ? GetHttpPort() : ServerWebPort(), exec);
  return 1;
}

// ServerHttpsPort: the command line's port when given, else the company
// start-up's.
int server_https_port(glExecType* exec, unsigned char*) {
  const int port = gbasep->cmd.httpsPort;
  Push_long(port > 0 ? port : GetServerPortSettings().httpsPort, exec);
  return 1;
}

// SERVERTCPPORT: the command line's server port when given, else the
// company's TCP settings.
int server_tcp_port(glExecType* exec, unsigned char*) {
  const int port = gbasep->cmd.serverPort;
  Push_int(int16_t(port > 0 ? port : GetServerPortSettings().mainPort), exec);
  return 1;
}

int public_host_name(glExecType* exec, unsigned char*) {
  PushText(PublicHostName(), exec);
  return 1;
}

// CURRENTUSERACCESSGROUPCODE: the code of the session's access group.
int current_user_access_group_code(glExecType* exec, unsigned char*) {
  const auto access = CurrentAccess();
  PushText(access ? access->code : std::string(), exec);
  return 1;
}

// SkypeTurboMode: the queued-messages switch (0 or 1).
int skype_turbo_mode(glExecType* exec, unsigned char*) {
  Push_long(TransactionBlockFlags().skypeTurbo ? 1 : 0, exec);
  return 1;
}

// ---- The record check ----

// RECORDCHECKERROR (message, text, row, field): the check in progress
// fails with the message against the field.
int record_check_error(glExecType* exec, unsigned char*) {
  const std::string field = PopTextWhole(exec);
  const int row = Pop_int(exec);
  const std::string text = PopText255(exec);
  const int message = Pop_long(exec);
  if (exec->runError) return 0;
  RecordCheckError(message, text.c_str(), row, field.c_str());
  return 1;
}

// RECORDCHECKLASTERRORNO: the message of the last refused check, -1 none.
int record_check_last_error_no(glExecType* exec, unsigned char*) {
  Push_long(ThreadLastCheckError(), exec);
  return 1;
}

// RECORDCHECKLASTERRORROWNO: the row the last refused check's error named,
// -1 none.
int record_check_last_error_row(glExecType* exec, unsigned char*) {
  Push_long(ThreadLastCheckErrorRow(), exec);
  return 1;
}

// CURRENTCUST: the customer code of the session's user.
int current_cust(glExecType* exec, unsigned char*) {
  const m4_slot_id slot = GetThreadSlotno();
  PushText(slot >= 0 ? SlotCustCode(slot) : std::string(), exec);
  return 1;
}

// CURRENTLANGUAGE: the language code of the thread's language state.
int current_language(glExecType* exec, unsigned char*) {
  const m4LangState* state = CurrentLangState();
  char code[sizeof state->langCode + 1] = {};
  if (state) std::memcpy(code, state->langCode, sizeof state->langCode);
  Push_cstr(code, exec);
  return 1;
}

// GETBLOCKTAG (block name): the block's export tag; empty, with the name
// and the call stack logged, for a name that names no block.
int get_block_tag(glExecType* exec, unsigned char*) {
  const std::string name = PopTextWhole(exec);
  if (exec->runError) return 0;
  const BlockDesc* block = NameToBlock(name.c_str());
  std::string tag;
  if (!block) {
    LogUnknownName(exec, "GETBLOCKTAG", "block", name);
  } else if (block->tagname[0]) {
    tag.assign(reinterpret_cast<const char*>(block->tagname + 1), block->tagname[0]);
  } else {
    tag = block->cname;
  }
  PushText(tag, exec);
  return 1;
}

// ---- Switches and values the scripts set for the run ----

int last_trans_date(glExecType* exec, unsigned char*) {
  const m4date date = LastTransDate();
  Push_date(&date, exec);
  return 1;
}

int set_last_trans_date(glExecType* exec, unsigned char*) {
  m4date date{};
  Pop_date(&date, exec);
  if (exec->runError) return 0;
  SetLastTransDate(date);
  return 1;
}

int set_next_alarm_task_flag(glExecType* exec, unsigned char*) {
  const bool on = Pop_bool(exec) != 0;
  if (exec->runError) return 0;
  SetNextAlarmTaskFlag(on);
  return 1;
}

template <kAutoUpdateRequest kWhich>
int set_auto_update_mode(glExecType*, unsigned char*) {
  RequestAutoUpdate(kWhich);
  return 1;
}

int get_dont_resend(glExecType* exec, unsigned char*) {
  Push_bool(DontResend(), exec);
  return 1;
}

int set_dont_resend(glExecType* exec, unsigned char*) {
  const bool on = Pop_bool(exec) != 0;
  if (exec->runError) return 0;
  SetDontResend(on);
  return 1;
}

int product_vat_law(glExecType* exec, unsigned char*) {
  Push_int(ProductVATLaw(), exec);
  return 1;
}

int set_product_vat_law(glExecType* exec, unsigned char*) {
  const int16_t law = Pop_int(exec);
  if (exec->runError) return 0;
  SetProductVATLaw(law);
  return 1;
}

// SetWebRequestsWhileImporting (flag): the switch's value before.
int set_web_requests_while_importing(glExecType* exec, unsigned char*) {
  const bool on = Pop_bool(exec) != 0;
  if (exec->runError) return 0;
  Push_bool(SetWebRequestsWhileImporting(on), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x84, 44, user_module_access},
    {0x84, 45, user_register_access},
    {0x88, 85, user_register_access_test},
    {0x84, 54, user_report_access},
    {0x84, 254, current_user_is_admin},
    {0x84, 135, test_module},
    {0x84, 129, import_log_text},
    {0x85, 62, register_is_shared},
    {0x85, 194, is_syncing},
    {0x85, 173, override_login},
    {0x85, 174, override_logout},
    {0x85, 189, is_doing_manager_override},
    {0x85, 214, original_login},
    {0x86, 44, server_uuid},
    {0x86, 67, current_module},
    {0x86, 112, server_http_port},
    {0x86, 203, server_https_port},
    {0x86, 132, server_tcp_port},
    {0x86, 141, public_host_name},
    {0x86, 223, current_user_access_group_code},
    {0x86, 134, skype_turbo_mode},
    {0x83, 205, record_check_error},
    {0x85, 138, record_check_last_error_no},
    {0x88, 113, record_check_last_error_row},
    {0x83, 183, current_cust},
    {0x86, 248, get_block_tag},
    {0x85, 9, current_language},
    {0x84, 46, last_trans_date},
    {0x84, 47, set_last_trans_date},
    {0x84, 250, set_next_alarm_task_flag},
    {0x85, 13, set_auto_update_mode<kAutoUpdateNormal>},
    {0x85, 14, set_auto_update_mode<kAutoUpdateNoNew>},
    {0x85, 90, get_dont_resend},
    {0x85, 91, set_dont_resend},
    {0x86, 83, product_vat_law},
    {0x86, 84, set_product_vat_law},
    {0x86, 243, set_web_requests_while_importing},
};

}  // namespace

BuiltinCases RecordFactCases() { return {kCases, int(std::size(kCases))}; }
