#include "winmgr/w4loginattempt.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/m4productcode.h"
#include "base/hstring.h"
#include "base/m4exit.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "client/m4langstate.h"
#include "client/m4outstanding.h"
#include "client/m4switch.h"
#include "commands/w4help.h"
#include "commands/w4shell.h"
#include "compiler/q4callin.h"
#include "controls/w4fields.h"
#include "controls/w4painthooks.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "defs/d8winpredicates.h"
#include "engine/d4desc.h"
#include "defs/d8usererr.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "records/m4companyfmt.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/u4clientlogin.h"
#include "base/m4dictionary.h"
#include "winmgr/w4close.h"
#include "winmgr/w4company.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4master.h"
#include "winmgr/w4window.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "users/u4pwhash.h"
#include "users/u4seams.h"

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

// One login attempt waits at most 30 seconds for each request and marks
// the program busy; both come back as they were on every way out.
class AttemptScope {
 public:
  AttemptScope() : timeout_(RequestTimeoutMs()), busy_(Wst().busy) {
    SetRequestTimeoutMs(30000);
    Wst().busy = true;
  }
  ~AttemptScope() {
    SetRequestTimeoutMs(timeout_);
    Wst().busy = busy_;
  }
  AttemptScope(const AttemptScope&) = delete;
  AttemptScope& operator=(const AttemptScope&) = delete;

 private:
  int timeout_;
  bool busy_;
};

std::string CurrentLanguageCode() {
  const m4LangState* state = CurrentLangState();
  return state ? std::string(state->langCode) : std::string();
}

void SetLanguageCode(const char* code) {
  m4LangState* state = CurrentOrOwnLangState();
  std::snprintf(state->langCode, sizeof state->langCode, "%s", code);
}

// The user's language (the login's answer) becomes the one the windows
// and menus speak: no code yet takes the default; a language without
// texts falls back to English.
void TakeLoginLanguage(const std::string& before, const dictionary& results) {
  const std::string chosen = DictText(results, "language");
  if (!chosen.empty() && UILanguageCodeValid(chosen)) SetLanguageCode(chosen.c_str());
  if (CurrentLanguageCode().empty()) SetLanguageCode("ENG");
  const std::string code = CurrentLanguageCode();
  if (code != before) {
    RebuildLangStruct();
    const LangStructType* table = FindLangTable(code.c_str(), false, true, false);
    const bool empty = !table || code != LangCodeOf(table);
    if (code != "ENG" && empty) {
      SetLanguageCode("ENG");
      RebuildLangStruct();
    }
  }
  RefreshMenus();
}

// The machine keeps the window style of the user who logged in last.
void KeepWindowStyle(const dictionary& results) {
  const int style = results["window_style"].ival;
  int64_t kept = 0;
  const bool has = M4BlockGetInt(kInstallationBlocks, "LocalLoginOptBlock", "WindowStyle", &kept);
  if (!has || kept != style) M4BlockSetInt(kInstallationBlocks, "LocalLoginOptBlock", "WindowStyle", style);
}

// The background tool window's switch (the controls layer keeps it; the
// start-up seams hand it here).
void (*g_backgroundSwitch)(bool on) = nullptr;

void SwitchBackgroundWindow(bool on) {
  if (g_backgroundSwitch) g_backgroundSwitch(on);
}

// The background window: none for program type 17, with the command
// line's switch or the machine's setting; otherwise it is wanted.
void SetBackgroundWindow() {
  int64_t noBackGround = 0;
  (void)M4BlockGetInt(kInstallationBlocks, "LocalMachineBlock", "NoBackGround", &noBackGround);
  if (ProgramType() == 17 || PaintNoBackgroundOption() || noBackGround != 0) {
    SwitchBackgroundWindow(false);
    const int bgw = WNameFind("BGWClass", 0);
    if (bgw > 0) WClose(short(bgw), 1);
  } else {
    SwitchBackgroundWindow(true);
  }
}

// An abandoned login leaves no half-made session behind: the company's
// slot is blank, and the connection opened for the login closes unless a
// company logged in over it.
void DropPendingSession(int company) {
  CompanyEntry* entry = CompanyEntryOf(company);
  if (entry) entry->slot = -1;
  const socket_ref pending = ClientServerSocket();
  if (pending >= 0) {
    bool used = false;
    for (int c = 1; c <= kMaxCompanies && !used; c++) {
      const CompanyEntry* other = c == company ? nullptr : CompanyEntryOf(c);
      used = other && other->loggedIn && other->socket == pending;
    }
    if (!used) {
      CloseSocketFn(pending, "ProceedWithLogin");
      SetClientServerSocket(-1, 0);
    }
  }
  if (entry) entry->socket = -1;
}

// Every company of the table is taken in live sync.
void AllCompaniesLiveSync() {
  for (int c = 1; c <= kMaxCompanies; c++)
    if (CompanyEntryOf(c)) (void)SetCompanyModeOverride(c, 4);
}

// A point-of-sale login that ends leaves neither the module nor the
// manager's override behind.
void ClearPointOfSaleUser() {
  SetCurrentModule("");
  SetOverrideUserSign(std::string());
}

// Moves the focus of the login window to the control of a field of its
// record; nothing when the window shows no such field.
void FocusLoginField(int wn, const char* field) {
  FileDesc2* reg = WindowFile(wn);
  WindDesc* d = WindowDesc(wn);
  if (!reg || !d || !d->r4) return;
  const FieldDesc* fd = FieldNameDescC(reg, field);
  if (!fd) return;
  const Cdesc* cd = GetFieldCdescp(d->r4, fd->fo);
  if (cd) EFGoto(wn, cd->controlIndex, 0);
}

void WipeText(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

bool HandleLoginAttempt(short wn) {
  const AttemptScope scope;
  dictionary options, results;
  const bool selection = IsClass(wn, "SelectUserForEmailAddrWClass");
  const bool pos = IsClass(wn, "POSLoginClass");
  const bool login2 = IsClass(wn, "Login2Class");
  const bool login3 = IsClass(wn, "Login3Class");
  const int company = GetThreadCompno();
  const std::string languageBefore = CurrentLanguageCode();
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
    // the password. Its login mode is never live sync: the list is offered
    // only outside it.
    name = LoginField(wn, "f1");
    sign = LoginField(wn, "f2");
    password = LoginField(wn, "f3");
  }
  const bool noPassword = password.empty() && masterPassword.empty();
  SetCurrentModule("");
  // Whether the name may be a login e-mail address.
  DictSetInt(options, "email_login_flag", HasStrAsSignFType() ? 1 : 0);

  bool success = false;
  bool selectionCase = false;
  bool abandoned = false;
  if (!WindowOpen(wn)) {
    // The window went while its record was read: counted as logged in.
    success = true;
  } else {
    EFDesel(wn);
    if (LoginAbandoned()) {
      abandoned = true;
      if (login2) ControlledQuit();
      if (pos) ClearPointOfSaleUser();
      MenuBarStat(0);
      DropPendingSession(company);
      if (WindowOpen(wn)) WClose(wn, 1);
    }
  }

  if (!success && !abandoned) {
    if (loginMode == 4) AllCompaniesLiveSync();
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

    success = TryToLogin(login, password, options, results);
    if (!success && DictText(results, "login_email") != login && !DictText(results, "login_email").empty())
      success = TryToLogin(login, password, options, results);

    if (success) {
      // The stored proof stays as the login check left it: writing the
      // 32-bit legacy value over it would weaken the stored password.
      TakeLoginLanguage(languageBefore, results);
      KeepWindowStyle(results);
      if (ProductIsBankEdition() || IsVantorelProduct()) {
        hstring typed;
        typed.copyc(name.c_str());
        M4BlockSetText(kInstallationBlocks, "LocalLoginOptBlock", "LastEmailUserLoggedIn", typed);
      }
      SetBackgroundWindow();
      SetClientLoggedIn(company, true);
      if (!pos && WindowOpen(wn)) WClose(wn, 1);
      const std::string user = DictText(results, "signature").empty() ? login : DictText(results, "signature");
      // The next login window, in this run or the next, names the user
      // who logged in here (the built-in administrator excepted).
      if (user != "$MASTER")
        M4BlockSetText(kInstallationBlocks, "LocalLoginOptBlock", "LastUserLoggedIn", hstring().copyc(user.c_str()));
      (void)FinishLogin(user, results);
      // The keychain keeps the password only when the user agrees
      // (never in a file of ours); a master-password login offers nothing.
      if (masterPassword.empty() && !pos && !password.empty()) {
        hstring who, given;
        who.copyc(user.c_str());
        given.copyc(password.c_str());
        StorePasswordIfNeeded(who, given);
        explicit_bzero(given.data(), size_t(given.length() > 0 ? given.length() : 0));
      }
    } else {
      const int code = results["errorcode"].ival;
      selectionCase = code == kSeveralUsersForAddress && !pos && !selection && loginMode != 4;
      // A window that stays for another try asks for the password again,
      // the focus there when the refusal has been read.
      if (!selectionCase && !pos && !selection && WindowOpen(wn)) {
        if (FileDesc2* reg = WindowFile(wn); reg && GetRa(wn)) {
          record shown(reg, GetRa(wn), nullptr);
          if (::HasField(shown, "Password")) ::SetFieldText(shown, "Password", "");
          shown.abandon();
          SetUpdate(short(wn), 1);
        }
        FocusLoginField(wn, "Password");
      }
      if (selectionCase) {
        record rc("RcVc");
        if (rc.get_fnr()) {
          if (rc.field_offset("f1") >= 0) rc.set_cstring("f1", name.c_str());
          if (rc.field_offset("f3") >= 0) rc.set_cstring("f3", password.c_str());
          (void)OpenNamedView("SelectUserForEmailAddrWClass", 0, rc.get_dpr(), 0, 0, 0);
          if (rc.field_offset("f3") >= 0) rc.set_cstring("f3", "");
        }
        if (!login2 && !login3 && WindowOpen(wn)) WClose(wn, 1);
      } else {
        hstring text;
        HSetStr(text, code);
        if (text.length() > 0) {
          Error0(code);
          if (selection) {
            if (WindowOpen(wn)) WClose(wn, 1);
            (void)OpenLoginWindow(0, "LoginClass", 0);
          }
        } else if (code == kSeveralUsersForAddress) {
          Error1(kSeveralUsersText, std::to_string(code).c_str());
        } else {
          // Every refusal says why: one with no text of its own (nothing
          // was asked of the server, or its code has no text) in words.
          const std::string why = code != 0 ? LoginRefusalText(code, 0)
                                  : noPassword ? "The login was refused: no password was typed"
                                               : "The login was refused: the server could not be asked";
          LogCText(why.c_str(), kVerbSilent, nullptr);
          ErrorText(why);
        }
      }
    }
  }
  WipeText(password);
  WipeText(masterPassword);

  if (success) {
    // A live-sync company logs in at its sync server too, then the
    // serial numbers follow the sync.
    if (CompanyProgMode(company, 1) == 4) {
      if (!CompanyUserLoggedIn(company)) (void)LogInToServer();
      (void)CallQsl("AutosyncUpdateSerialNumbers");
    }
  } else if (!selectionCase) {
    ClearPointOfSaleUser();
    if (pos && WindowOpen(wn)) WClose(wn, 1);
  }

  // A point-of-sale login runs the after-login steps again for each user,
  // as an override of the login before.
  if (pos) {
    ForgetAfterLoginStepsOf(company);
    DictSetInt(results, "override_login", 1);
  }
  // An abandoned login goes back to the company list.
  AfterLoginAttempt(success, 0, abandoned && !pos && !selection, selectionCase, company, results);
  if (abandoned && selection) (void)OpenLoginWindow(0, "LoginClass", 0);
  return success;
}

bool LoginInFirstCompany(short wn) {
  // The cloud-server location of a hosted first start is wired when the
  // feature states reach this layer.
  int company = GetFirstCompany();
  if (company < 1) return false;
  InitCompany(&company);
  SetThreadCompno(int16_t(company));
  (void)SetCompEnqKey(int16_t(company));
  (void)SetOneComp(int16_t(company - 1));
  SetCompanyLangState(int16_t(company));
  SetMainLanguage(false);
  return HandleLoginAttempt(wn);
}

void SetBackgroundWindowSwitch(void (*set)(bool on)) { g_backgroundSwitch = set; }

namespace {

// Fills the login window's record and moves the focus; false when the
// fingerprint check failed (the login is abandoned).
bool SetUpLoginWindow(int wn, const std::string& windowClass, int company) {
  if (WindDesc* d = WindowDesc(wn)) d->company = int16_t(company);
  const std::string last = LastUserLoggedIn(true);
  if (FileDesc2* reg = WindowFile(wn); reg && GetRa(wn)) {
    record shown(reg, GetRa(wn), nullptr);
    auto set = [&shown](const char* field, const std::string& text) {
      if (::HasField(shown, field)) ::SetFieldText(shown, field, text);
    };
    set("Sign", "");
    if (windowClass != "Login3Class") set("Name", last);
    set("Password", "");
    set("TextStr", "4-3-2-1");
    set("MasterPassword", "");
    shown.abandon();
    SetUpdate(short(wn), 1);
  }
  if (windowClass == "Login3Class") {
    FocusLoginField(wn, "MasterPassword");
  } else if (last.empty()) {
    FocusLoginField(wn, "Name");
  } else {
    int64_t biometric = 0;
    if (M4BlockGetInt(kInstallationBlocks, "LocalLoginOptBlock", "BiometricLogin", &biometric) && biometric == 1) {
      // No fingerprint reader is reached on this platform: the check
      // fails and the login is abandoned.
      LogCText("Login: the fingerprint could not be verified", kVerbSilent, nullptr);
      SetLoginAbandoned(true);
      return false;
    }
    FocusLoginField(wn, "Password");
  }
  return true;
}

}  // namespace

bool FocusOpenLoginWindow(const char* windowClass) {
  if (!WindowTableExists()) return false;
  const int open = WNameFind(windowClass, CurCompileType());
  if (open <= 0) return false;
  FocusLoginField(open, std::strcmp(windowClass, "Login3Class") == 0 ? "MasterPassword" : "Name");
  return true;
}

LoginWindowShown ShowLoginWindow(const char* windowClass, int company) {
  if (!WindowTableExists()) return LoginWindowShown::kNoWindows;
  const int wn = WNamedOpen(windowClass, nullptr);
  if (wn <= 0) return LoginWindowShown::kNotOpened;
  return SetUpLoginWindow(wn, windowClass, company) ? LoginWindowShown::kShown : LoginWindowShown::kAbandoned;
}
