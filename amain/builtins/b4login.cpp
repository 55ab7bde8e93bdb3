// The built-ins of logins: password values for scripts that create users,
// and the current user's access to reports and actions.

#include <iterator>
#include <string>

#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "users/u4clientlogin.h"
#include "wire/u4dictionary.h"
#include "users/u4editfield.h"
#include "users/u4logoff.h"
#include "users/u4pwhash.h"
#include "users/u4seams.h"
#include "users/u4userslist.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

// CALCPASSWORD (code, password, value): the legacy value of the code
// followed by the password; a non-zero value comes back unchanged.
int calc_password(glExecType* exec, unsigned char*) {
  const int given = Pop_long(exec);
  hstring password, code;
  Pop_m4str(password, exec);
  Pop_m4str(code, exec);
  if (exec->runError) return 0;
  Push_long(CalcPasswordOld(ToStd(password), ToStd(code), given), exec);
  return 1;
}

// USERCANREPORT (report, name, flag): whether the current user may run
// the report (the flag is not used).
int user_can_report(glExecType* exec, unsigned char*) {
  (void)Pop_bool(exec);
  hstring name, report;
  Pop_m4str(name, exec);
  Pop_m4str(report, exec);
  if (exec->runError) return 0;
  Push_bool(UserCan_Report(ToStd(report), ToStd(name)), exec);
  return 1;
}

// USERCANACTION (action, allow unlisted): whether the current user may run
// the action.
int user_can_action(glExecType* exec, unsigned char*) {
  const bool allowUnlisted = Pop_bool(exec) == 1;
  hstring action;
  Pop_m4str(action, exec);
  if (exec->runError) return 0;
  Push_bool(UserCan_Action(ToStd(action), allowUnlisted), exec);
  return 1;
}

// USERACCBLOCK (account): whether the account lies in the blocked-account
// ranges of the logged-in user's access.
int user_acc_block(glExecType* exec, unsigned char*) {
  hstring account;
  Pop_m4str(account, exec);
  if (exec->runError) return 0;
  Push_bool(AccBlockedTest(CurSlotAccess().get(), ToStd(account)), exec);
  return 1;
}

// LOGOUTUSER (target, flag): logs the current user out as the window
// shell does (its windows closed; with flag the login window reopens for
// target): the own session ends at the server (or here), the connection
// staying registered.
int logout_user(glExecType* exec, unsigned char*) {
  const bool reopenLogin = Pop_bool(exec) != 0;
  const int target = Pop_int(exec);
  if (exec->runError) return 0;
  gUsersHooks.logoutUser(target, reopenLogin);
  return 1;
}

// LoginWithCredentials (user, password): a login at the thread's company
// (at its server for a client company), then the login's finishing steps.
int login_with_credentials(glExecType* exec, unsigned char*) {
  hstring password, user;
  Pop_m4str(password, exec);
  Pop_m4str(user, exec);
  if (exec->runError) return 0;
  dictionary options, results;
  std::string secret = ToStd(password);
  bool ok = TryToLogin(ToStd(user), secret, options, results);
  secret.assign(secret.size(), '\0');
  if (ok) ok = FinishLogin(ToStd(user), results);
  Push_bool(ok, exec);
  return 1;
}

// UpdateEditFieldAccess: the current user's field-editing rules are
// loaded again (windows drawn from them follow once windows exist).
int update_edit_field_access(glExecType*, unsigned char*) {
  UpdateEditFieldAccess();
  return 1;
}

// USERSONLINE: the logged-in sessions of this server.
int users_online(glExecType* exec, unsigned char*) {
  Push_long(NrOffCurrentUsers(), exec);
  return 1;
}

// MINUTESONLINE: minutes since this program started.
int minutes_online(glExecType* exec, unsigned char*) {
  Push_long(MinutesOnline(), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x84, 120, calc_password},
    {0x86, 38, user_can_report},
    {0x83, 220, user_can_action},
    {0x85, 4, users_online},
    {0x85, 5, minutes_online},
    {0x83, 210, user_acc_block},
    {0x85, 96, logout_user},
    {0x86, 224, login_with_credentials},
    {0x88, 101, update_edit_field_access},
};

}  // namespace

BuiltinCases LoginCases() { return {kCases, int(std::size(kCases))}; }
