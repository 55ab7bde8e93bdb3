#include "winmgr/w4loginattempt.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "client/m4outstanding.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "defs/d8lang.h"
#include "engine/d4desc.h"
#include "lists/u4usererr.h"
#include "records/m4record.h"
#include "users/u4clientlogin.h"
#include "users/u4dictionary.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4master.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kSeveralUsersForAddress = 2099;
constexpr int kSeveralUsersText = 2036;

std::string LoginField(int wn, const char* name) {
  const WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !reg || !d->ra) return std::string();
  record r(reg, d->ra, nullptr);
  std::string out;
  if (r.field_offset(name) >= 0) {
    hstring h;
    r.get_string(name, h);
    out.assign(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0));
  }
  r.abandon();
  return out;
}

int LoginIntField(int wn, const char* name) {
  const WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !reg || !d->ra) return 0;
  record r(reg, d->ra, nullptr);
  const int value = r.field_offset(name) >= 0 ? r.get_integer(name) : 0;
  r.abandon();
  return value;
}

bool IsClass(int wn, const char* cls) {
  const WindDesc* d = WindowDesc(wn);
  return d && std::strcmp(d->wclass, cls) == 0;
}

}  // namespace

namespace {

// One login attempt waits at most 30 seconds for each request; the
// time-out before it comes back on every way out.
class AttemptTimeout {
 public:
  AttemptTimeout() : saved_(RequestTimeoutMs()) { SetRequestTimeoutMs(30000); }
  ~AttemptTimeout() { SetRequestTimeoutMs(saved_); }
  AttemptTimeout(const AttemptTimeout&) = delete;
  AttemptTimeout& operator=(const AttemptTimeout&) = delete;

 private:
  int saved_;
};

}  // namespace

bool HandleLoginAttempt(short wn) {
  const AttemptTimeout timeout;
  dictionary options, results;
  const bool selection = IsClass(wn, "SelectUserForEmailAddrWClass");
  const bool pos = IsClass(wn, "POSLoginClass");
  const bool login2 = IsClass(wn, "Login2Class");
  const int company = GetThreadCompno();
  std::string name, sign, password, masterPassword;
  int loginMode = 0;
  if (!selection) {
    EFDeselNoAfter(wn);
    name = LoginField(wn, "Name");
    password = LoginField(wn, "Password");
    masterPassword = LoginField(wn, "MasterPassword");
    loginMode = LoginIntField(wn, "LoginMode");
  } else {
    // The selection list's record: the address typed, the user chosen and
    // the password.
    name = LoginField(wn, "f1");
    sign = LoginField(wn, "f2");
    password = LoginField(wn, "f3");
  }
  // Whether the name may be a login e-mail address is wired when
  // HasStrAsSignFType exists; until then a name is a user code.
  DictSetInt(options, "email_login_flag", 0);

  if (!WindowOpen(wn)) {
    AfterLoginAttempt(true, company, results);
    return true;
  }
  EFDesel(wn);
  if (LoginAbandoned()) {
    if (login2) ControlledQuit();
    WClose(wn, 1);
    AfterLoginAttempt(false, company, results);
    return false;
  }

  std::string login = selection ? sign : name;
  if (options["email_login_flag"].ival != 0) {
    if (!name.empty()) login = name;
    if (login.find('@') == std::string::npos) {
      DictSetInt(options, "email_login_flag", 0);
      hstring upper;
      upper.copyc(login.c_str());
      UppercaseStr(upper);
      login.assign(upper.data() ? upper.data() : "", size_t(upper.length() > 0 ? upper.length() : 0));
    }
  }

  bool success = TryToLogin(login, password, options, results);
  if (!success && DictText(results, "login_email") != login && !DictText(results, "login_email").empty())
    success = TryToLogin(login, password, options, results);

  bool selectionCase = false;
  if (success) {
    // The stored proof stays as the login check left it: writing the
    // 32-bit legacy value over it would weaken the stored password.
    // The user's language may differ: the menus follow it.
    RefreshMenus();
    if (!pos) WClose(wn, 1);
    (void)FinishLogin(DictText(results, "signature").empty() ? login : DictText(results, "signature"), results);
  } else {
    const int code = results["errorcode"].ival;
    selectionCase = code == kSeveralUsersForAddress && !pos && !selection && loginMode != 4;
    if (selectionCase) {
      record rc("RcVc");
      if (rc.get_fnr()) {
        if (rc.field_offset("f1") >= 0) rc.set_cstring("f1", name.c_str());
        if (rc.field_offset("f3") >= 0) rc.set_cstring("f3", password.c_str());
        (void)OpenNamedView("SelectUserForEmailAddrWClass", 0, rc.get_dpr(), 0, 0, 0);
      }
      if (!login2 && !IsClass(wn, "Login3Class")) WClose(wn, 1);
    } else {
      hstring text;
      HSetStr(text, code);
      if (text.length() > 0) {
        Error0(code);
        if (selection) {
          WClose(wn, 1);
          (void)OpenLoginWindow(0, "LoginClass", 0);
        }
      } else if (code == kSeveralUsersForAddress) {
        Error1(kSeveralUsersText, std::to_string(code).c_str());
      }
      if (pos && WindowOpen(wn)) WClose(wn, 1);
    }
  }
  AfterLoginAttempt(success, company, results);
  return success;
}
