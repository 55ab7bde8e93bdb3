#include "records/m4loginhooks.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "defs/d8winpredicates.h"
#include "files/f4log.h"
#include "engine/d4loginjournal.h"
#include "engine/d4open.h"
#include "engine/d4version.h"
#include "records/m4counts.h"
#include "records/m4dblog.h"
#include "records/m4record.h"
#include "records/m4livesync.h"
#include "records/m4localdb.h"
#include "records/m4regdefs.h"
#include "records/m4shared.h"
#include "records/m4progtype.h"
#include "records/m4rechooks.h"
#include "base/m4productcode.h"
#include "base/m4dictionary.h"
#include "vm/m4routines.h"

namespace {

thread_local bool t_openLoginAfter = false;

// A database hold released when the scope ends, whatever ended it.
class ScopedHold {
 public:
  ScopedHold() { D4DiskHold(); }
  ~ScopedHold() { D4DiskFlush(); }
  ScopedHold(const ScopedHold&) = delete;
  ScopedHold& operator=(const ScopedHold&) = delete;
};

// Puts a value back when the scope ends.
template <typename T>
class Restore {
 public:
  explicit Restore(T* at) : at_(at), saved_(*at) {}
  ~Restore() { *at_ = saved_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T* at_;
  T saved_;
};

}  // namespace

bool RunBoolHook(const char* name, const char* sign, bool dflt) {
  if (!QslRoutineDefined(name)) return dflt;
  std::vector<QslArg> args;
  if (sign) {
    hstring text;
    text.copyc(sign);
    args.push_back(QslArg::Text(text));
  }
  ScopedHold hold;
  // The call leaves the stack at its depth and gives false after a
  // run-time error or a spent budget.
  bool result = false;
  if (!QslCallByName(name, args, &result)) return dflt;
  return result;
}

namespace {
std::atomic<bool> g_forcedPasswordChange{false};

// Step of a login whose result asks for a new password: the password
// window on a blank "RcVc" record holding the user's sign.
void OfferPasswordChange(const dictionary& login) {
  const bool awaitsValidation = login["email_validation_status"].ival == 2;
  bool offer = !IsVantorelProduct() || ProductHasLocalization("PRT") || ViewSizeUserVc() > 1;
  if (awaitsValidation) offer = offer && login["succeeded_remote_login"].ival != 0;
  // A family edition's login that continues the user's earlier session
  // asks for no new password.
  const bool continued = IsVantorelProduct() && login["old_user_session_id"].ival == -4;
  if (login["change_password"].ival == 0 || !offer || continued) return;
  SetForcedPasswordChange(true);
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (!rc || rc->recLength <= 0) return;
  record request(rc);
  if (FieldNameDescC(rc, "ObjStr")) {
    hstring sign;
    sign.copyc(DictText(login, "signature").c_str());
    request.set_string("ObjStr", sign);
  }
  const char* windowClass = awaitsValidation ? "ChngePasswordWebClass" : "ChngePasswordClass";
  if (gRecordsHooks.openNamedWindow(windowClass, request.get_dpr()) <= 0)
    LogCText((std::string("Login: no window ") + windowClass).c_str(), kVerbSilent, nullptr);
}
}  // namespace

bool ForcedPasswordChange() { return g_forcedPasswordChange.load(); }
void SetForcedPasswordChange(bool on) { g_forcedPasswordChange.store(on); }

bool OnLoginAction(bool languageReady) { return OnLoginAction(languageReady, dictionary()); }

bool OnLoginAction(bool languageReady, const dictionary& login) {
  if (gbasep->quitting || gbasep->cmd.server) return true;
  OfferPasswordChange(login);
  // The change-log rules are those of the company logged in to.
  SetLogFlags();
  if (!QslRoutineDefined("OnLogin")) return true;
  if (!languageReady) RebuildLangStruct();
  const bool allowed = RunBoolHook("OnLogin", nullptr, true);
  // What the routine changed shows in the whole user interface, also when
  // it refused the login.
  gRecordsHooks.loginReload();
  return allowed;
}

void OnLoginAfterMasterAction() {
  if (gbasep->quitting || gbasep->cmd.server) return;
  RunBoolHook("OnLoginAfterMaster", nullptr, true);
}

bool OpenLoginAfterLogoutValue() { return t_openLoginAfter; }

bool OnLogoutAction(const char* sign, bool flag) {
  Restore<bool> openLogin(&t_openLoginAfter);
  t_openLoginAfter = flag;
  if (!gdefsp->localDBOpen || gRecordsHooks.clientReconnecting()) return true;
  if (IsLoggedIn()) {
    AddToLoginJournal(GetThreadSlotno(), true);
    if (!QslRoutineDefined("OnLogout")) return true;
    struct QuittingCleared {
      const uint8_t was = gbasep->quitting.exchange(0);
      ~QuittingCleared() { gbasep->quitting = was; }
    } cleared;
    return RunBoolHook("OnLogout", sign ? sign : "", true);
  }
  // Nobody logged in: the company works locally again.
  const int company = GetThreadCompno();
  if (company >= 1 && company <= 199 && !gbasep->importRunning) (void)SetCompanyModeOverride(company, 0);
  return true;
}

void LoginRecordsSetUp(int16_t company, int mode, bool firstLogin) {
  ReadLiveSyncSwitches();
  if (mode == 4) {
    SetUpLiveSync(company, true);
    gRecordsHooks.setSyncWanted(1);
  } else if (mode == 3 && firstLogin) {
    RunRegDefs();
    SetupSharedRegisters();
    SetupSharedBlocks();
    if (gRecordsHooks.mixedModeSync(false)) {
      SetUpLiveSync(company, false);
      gRecordsHooks.setSyncWanted(1);
    }
  }
  SetLimitedAccessFlags();
}
