// Users and access as scripts see them: whether a user is logged in, a
// user's access written into an access record, the level an access-group
// record gives, whether the session's user may see a record, and the
// identity service's single sign-on (families 0x85, 0x86 and 0x88).
#include <iterator>
#include <string>

#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "records/m4record.h"
#include "users/u4access.h"
#include "users/u4accessrec.h"
#include "users/u4curuser.h"
#include "users/u4pwserver.h"
#include "users/u4ssosession.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

// USERACTIVE: a user is logged in: in a client company its login at the
// server, here a current user the login chose.
int user_active(glExecType* exec, unsigned char*) {
  const int company = GetThreadCompno();
  bool active;
  if (CompanyProgMode(company, 0) == 3) {
    active = UserIsActive(company);
  } else {
    FileDesc2* users = NameToVc(gdefsp, "UserVc");
    active = false;
    if (users && users->recLength > 0) {
      record user(users);
      active = GetCurUser(user);
    }
  }
  Push_bool(active, exec);
  return 1;
}

// AccessForUser (user code, access record, var level): the user's merged
// access into the record, the start level into the variable; false for
// an unknown or closed user and for a record of another register.
int access_for_user(glExecType* exec, unsigned char*) {
  stack_atom* level = Pop_vararg2(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const std::string code = PopText255(exec);
  if (exec->runError) return 0;
  bool found = false;
  if (rec.reg && rec.image) {
    record out(rec.reg, rec.image, nullptr);
    int16_t start = 1;
    found = AccessForUser(code, out, &start);
    out.abandon();
    if (found && level && level->type == STYP_INT) level->ival = start;
  }
  Push_bool(found, exec);
  return 1;
}

// GetAccessForAccessGroup (group record, type, name, second name,
// default): the level the group's own rows give; the default for a record
// of another register.
int get_access_for_access_group(glExecType* exec, unsigned char*) {
  const int16_t defaultLevel = Pop_int(exec);
  const std::string second = PopText255(exec);
  const std::string name = PopText255(exec);
  const int16_t type = Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  int16_t level = defaultLevel;
  if (rec.reg && rec.image) {
    record group(rec.reg, rec.image, nullptr);
    if (const auto access = AccessFromGroupRecord(group))
      level = AccessLevelFor(access.get(), type, name, second, defaultLevel);
    group.abandon();
  }
  Push_int(level, exec);
  return 1;
}

// UserCanViewRecord (record): the limited-access filter of the session's
// user; false for a block or no record.
int user_can_view_record(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  Push_bool(rec.reg && rec.image && UserCanViewRecord(rec.reg, rec.image), exec);
  return 1;
}

// ---- The identity service's single sign-on ----

// CreateKorvelheimIDSession (identifier): the session's single-sign-on
// identifier (the first 255 bytes offered; the session keeps its cap).
int create_sso_session(glExecType* exec, unsigned char*) {
  const std::string id = PopText255(exec);
  if (exec->runError) return 0;
  SetKorvelheimID(id);
  return 1;
}

// GetKorvelheimIDSession: the session's identifier (a client company asks
// its server), as a length-byte text.
int get_sso_session(glExecType* exec, unsigned char*) {
  std::string id = GetKorvelheimID();
  if (id.size() > 255) id.resize(255);
  PushText(id, exec);
  return 1;
}

// CheckKorvelheimIDPassword (offered value, address, var answer): the
// identity service's check of a login; the answer (IdentityCheck) goes to
// the variable, the result is whether it matched.
int check_sso_password(glExecType* exec, unsigned char*) {
  stack_atom* answer = Pop_vararg2(exec);
  const std::string address = PopTextWhole(exec);
  const int32_t offered = Pop_long(exec);
  if (exec->runError) return 0;
  std::string accessText;
  const int result = WebCheckKorvelheimID(offered, address, accessText, false);
  if (answer && answer->type == STYP_LONGINT) answer->lval = result;
  Push_bool(result == kIdentityMatch, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x86, 199, create_sso_session},
    {0x86, 200, get_sso_session},
    {0x86, 209, check_sso_password},
    {0x85, 0, user_active},
    {0x88, 9, access_for_user},
    {0x88, 10, get_access_for_access_group},
    {0x86, 174, user_can_view_record},
};

}  // namespace

BuiltinCases RecordAccessCases() { return {kCases, int(std::size(kCases))}; }
