#include "users/u4clientlogin.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4exit.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8controls.h"
#include "defs/d8defsenv.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "engine/d4fatal.h"
#include "records/m4loginhooks.h"
#include "records/m4companies.h"
#include "records/m4counts.h"
#include "records/m4record.h"
#include "records/m4rechooks.h"
#include "users/m4session.h"
#include "users/m4usersenv.h"
#include "users/u4accessrec.h"
#include "users/u4recidtext.h"
#include "base/m4dictionary.h"
#include "users/u4login.h"
#include "users/u4loginlimit.h"
#include "users/u4pwchange.h"
#include "users/u4pwhash.h"
#include "users/u4seams.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "platform/oskeychain.h"

namespace {

struct Kept {
  std::mutex mutex;
  std::string user;       // GUARDED_BY(mutex): the login name the keys belong to
  std::string signature;  // GUARDED_BY(mutex)
  ScramKeys keys;         // GUARDED_BY(mutex): ClientKey and StoredKey only
  std::string salt;       // GUARDED_BY(mutex)
  int32_t cost = 0;       // GUARDED_BY(mutex)
  int32_t legacy = 0;     // GUARDED_BY(mutex)
  int32_t form = kPwAlgScram;  // GUARDED_BY(mutex): the challenge form of the keys
};

Kept& K() {
  static auto* kept = new Kept();
  return *kept;
}

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

// Sends a request with a body and reads the reply through fn. The
// status, or kNoReplyBody for an accepted request whose reply has no
// body (a server from before the salt step); fn's answer (and a whole
// read) decide *ok.
constexpr int16_t kNoReplyBody = -100;

template <class Fn>
int16_t Exchange(int16_t type, m4area* body, Fn fn, bool* ok) {
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  int16_t status = SendM4MessageStatus(type, body, &reply);
  FreeM4Area(body);
  *ok = false;
  const int size = reply ? m4blocksize(reply) : 0;
  if (status == msgOK && size == 0) {
    status = kNoReplyBody;
  } else if (status == msgOK) {
    mem_reader in;
    in.set(reply, size, 0);
    *ok = fn(in) && in.complete();
  }
  if (reply) m4free(reply);
  EndMessage();
  return status;
}

}  // namespace

bool Send_GetSaltForLogin(const std::string& user, const dictionary& options, dictionary& results, bool* oldServer) {
  m4area* body = NewM4Area();
  hstring name;
  ROSendStrm(body, name.copy_data(user.data(), int(user.size())));
  ROSendDictionary(body, options);
  bool ok = false;
  const int16_t status = Exchange(mpGetSaltForLogin, body, [&](mem_reader& in) {
    (void)in.get_bool();
    in.get_dictionary(results);
    return true;
  }, &ok);
  if (oldServer) *oldServer = status == kNoReplyBody || status == msgNotAllowed;
  return ok;
}

int Send_TryToLogin(const std::string& user, const dictionary& options, dictionary& results) {
  m4area* body = NewM4Area();
  hstring name;
  ROSendStrm(body, name.copy_data(user.data(), int(user.size())));
  ROSendDictionary(body, options);
  int status = 0;
  bool ok = false;
  std::shared_ptr<SlotAccessRec> access;
  const int16_t answer = Exchange(mpLogin, body, [&](mem_reader& in) {
    status = in.get_int();
    in.get_dictionary(results);
    // The session's access record follows (a server from before it ends
    // the reply here: full access, as before).
    return in.pos >= in.length || ReadAccessRecord(in, &access);
  }, &ok);
  // A server from before the salt step answers an accepted login with no
  // body.
  if (answer == kNoReplyBody) return kLoginAccepted;
  if (ok && status == kLoginAccepted) SetSessionAccess(GetThreadSlotno(), access);
  return ok ? status : 0;
}

namespace {

void Send_UpdateUserPassword(const std::string& code, const ScramKeys& keys, const std::string& salt, int32_t cost) {
  m4area* body = NewM4Area();
  hstring h;
  ROSendStrm(body, h.copy_data(code.data(), int(code.size())));
  ROSendBool(body, 0);
  ROSendLong(body, 0);
  const std::string hash = keys.storedKey + keys.serverKey;
  ROSendStrm(body, h.copy_data(hash.data(), int(hash.size())));
  ROSendStrm(body, h.copy_data(salt.data(), int(salt.size())));
  ROSendInt(body, kPwAlgScram);
  ROSendLong(body, cost);
  handle_dummy_struct* reply = nullptr;
  // No answer is waited for.
  StartMessage();
  (void)SendM4MessageStatus(mpUpdateUserPasswordAsync, body, &reply);
  FreeM4Area(body);
  if (reply) m4free(reply);
  EndMessage();
}

// A request of a login on a server-to-server connection (the caller has
// set the session id): the reply read through fn. False when no usable
// reply came, *empty when it came without a body.
template <class Fn>
bool PeerLoginExchange(socket_ref socket, int company, int16_t type, const std::string& user,
                       const dictionary& options, Fn fn, bool* empty) {
  m4area* body = NewM4Area();
  hstring name;
  ROSendStrm(body, name.copy_data(user.data(), int(user.size())));
  ROSendDictionary(body, options);
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  int code = 0;
  const bool sent = gUsersHooks.serverToServer(type, body, &reply, &in, int16_t(company), socket, &code, 10000);
  FreeM4Area(body);
  *empty = sent && in.length == 0;
  const bool ok = sent && in.length > 0 && fn(in) && in.complete();
  if (reply) m4free(reply);
  return ok;
}

// The two steps of a login: at the server (requests), at another server
// over a connection of this program's own (peerSocket), or in this
// program. keep: the credentials are kept for re-logins (not for a
// login at another server).
struct LoginSteps {
  bool remote = true;
  bool keep = true;
  socket_ref peerSocket = -1;
  int peerCompany = 0;
  bool Salt(const std::string& user, const dictionary& options, dictionary& salt, bool* oldServer) const {
    *oldServer = false;
    if (peerSocket >= 0) {
      bool empty = false;
      const bool ok = PeerLoginExchange(peerSocket, peerCompany, mpGetSaltForLogin, user, options,
                                        [&](mem_reader& in) {
                                          (void)in.get_bool();
                                          in.get_dictionary(salt);
                                          return true;
                                        },
                                        &empty);
      // A peer without the salt step is not sent a proof it cannot check,
      // nor a bare name: no login (*oldServer stays false).
      return ok && !empty;
    }
    if (remote) return Send_GetSaltForLogin(user, options, salt, oldServer);
    (void)GetSaltForLogin(GetThreadSlotno(), user, options, salt);
    return true;
  }
  int Login(const std::string& user, const dictionary& options, dictionary& results) const {
    if (peerSocket >= 0) {
      int status = 0;
      bool empty = false;
      // The session's access record that follows is the peer's business.
      const bool ok = PeerLoginExchange(peerSocket, peerCompany, mpLogin, user, options,
                                        [&](mem_reader& in) {
                                          status = in.get_int();
                                          in.get_dictionary(results);
                                          in.pos = in.length;
                                          return true;
                                        },
                                        &empty);
      return ok ? status : 0;
    }
    if (remote) return Send_TryToLogin(user, options, results);
    return Do_TryToLogin(GetThreadSlotno(), user, options, results);
  }
  void Upgrade(const std::string& code, const ScramKeys& keys, const std::string& salt, int32_t cost) const {
    if (peerSocket >= 0) return;  // another server's users are its own to move
    if (remote) Send_UpdateUserPassword(code, keys, salt, cost);
    else (void)Do_UpgradeUserPassword(GetThreadSlotno(), code, false, keys.storedKey + keys.serverKey, salt,
                                      kPwAlgScram, cost);
  }
};

// A login, the proofs made from the password or from the kept keys.
// 2 accepted, else refused.
int LoginWith(const LoginSteps& steps, const std::string& user, const std::string& password, dictionary& options,
              dictionary& results) {
  const std::string cnonce = RandomBase64(18);
  DictSetText(options, "pwhash_cnonce", cnonce);
  dictionary salt;
  bool oldServer = false;
  if (!steps.Salt(user, options, salt, &oldServer)) {
    // A server without the salt step gets the name alone: no proof of
    // the password goes to a server that cannot check it.
    if (!oldServer) return 0;
    dictionary bare;
    return steps.Login(user, bare, results);
  }
  const int32_t algorithm = salt["pwhash_algorithm"].ival;
  const std::string saltText = DictText(salt, "pwhash_salt");
  const int32_t cost = salt["pwhash_cost"].ival;
  std::lock_guard<std::mutex> lock(K().mutex);
  const bool useKept = steps.keep && password.empty() && K().user == user;
  // The challenge forms a proof is made for, each with its keys: the kept
  // form alone, or all of them for a typed password (the answer does not
  // say which the server holds).
  struct FormKeys {
    int32_t form;
    ScramKeys keys;
  };
  std::vector<FormKeys> forms;
  std::string auth;
  int32_t legacy = 0;
  if (algorithm == kPwAlgScram) {
    const std::string snonce = DictText(salt, "pwhash_snonce");
    // The server's nonce must extend ours: a replayed answer fails.
    if (snonce.size() <= cnonce.size() || snonce.compare(0, cnonce.size(), cnonce) != 0) return 0;
    if (useKept && K().salt == saltText && K().cost == cost) {
      forms.push_back({K().form, K().keys});
    } else if (password.empty()) {
      return 0;
    } else {
      const std::string seed = DictText(salt, "pwhash_old_seed");
      for (int32_t form : {kPwAlgScram, kPwAlgScramOverLegacy, kPwAlgScramOverPbkdf2}) {
        FormKeys made{form, {}};
        if (DeriveChallengeKeys(form, password, seed, saltText, cost, made.keys)) forms.push_back(made);
      }
      if (forms.empty()) return 0;
      if (!steps.remote) {
        // A login made in this program: the password never left it, and
        // the server's outside authorities check the legacy values.
        hashed_password hp;
        hp.old_seed = seed;
        hp.sid_seed = DictText(salt, "pwhash_sid_seed");
        CalcPassword(password, hp);
        DictSetText(options, "pwhash_old_seed", hp.old_seed);
        DictSetInt(options, "pwhash_old_cpw", hp.old_cpw);
        DictSetText(options, "pwhash_sid_seed", hp.sid_seed);
        DictSetInt(options, "pwhash_sid_cpw", hp.sid_cpw);
      }
    }
    auth = ScramAuthMessage(user, cnonce, snonce, saltText, cost);
    DictSetText(options, "pwhash_snonce", snonce);
    for (const FormKeys& f : forms)
      DictSetText(options, ChallengeProofKey(f.form),
                  Base64Of(ScramClientProof(f.keys.clientKey, f.keys.storedKey, auth)));
    DictSetInt(options, "pwhash_algorithm", kPwAlgScram);
  } else {
    // A server from before the challenge for everyone: its legacy users
    // get the legacy proof, as it asks.
    hashed_password hp;
    GetPwHashFromOptions(salt, hp);
    hp.pwsalt = saltText;
    hp.old_cpw = useKept ? K().legacy : 0;
    hp.sid_cpw = 0;
    CalcPassword(password, hp);
    SetPwHashInOptions(hp, options);
    legacy = hp.old_cpw;
  }
  const int status = steps.Login(user, options, results);
  if (status != kLoginAccepted) return status;
  // The form the server holds: the one whose ServerKey made its signature.
  const FormKeys* proven = nullptr;
  if (algorithm == kPwAlgScram) {
    std::string sig;
    const bool read = FromBase64(DictText(results, "pwhash_server_sig"), sig);
    for (const FormKeys& f : forms)
      if (read && !f.keys.serverKey.empty() && ConstantTimeEqual(sig, ScramServerSignature(f.keys.serverKey, auth)))
        proven = &f;
    if (!proven) {
      // A kept login has no ServerKey: it trusts the session's connection
      // it was made on. A typed password checks the server.
      if (!useKept) {
        Log("Login: the server did not prove the user's key");
        return 0;
      }
      proven = &forms.front();
    }
  }
  if (!steps.keep) return status;
  K().user = user;
  K().signature = DictText(results, "signature");
  K().legacy = legacy;
  if (proven) {
    K().keys.clientKey = proven->keys.clientKey;
    K().keys.storedKey = proven->keys.storedKey;
    K().keys.serverKey.clear();
    K().form = proven->form;
    K().salt = saltText;
    K().cost = cost;
  }
  // A user on an older form moves to the plain challenge with the typed
  // password (the server offers the salt after the proof; a server from
  // before offered it with the salt answer).
  std::string upgradeSalt = DictText(results, "pwhash_upgrade_salt");
  int32_t upgradeCost = results["pwhash_upgrade_cost"].ival;
  if (upgradeSalt.empty()) {
    upgradeSalt = DictText(salt, "pwhash_upgrade_salt");
    upgradeCost = salt["pwhash_upgrade_cost"].ival;
  }
  const bool older = proven ? proven->form != kPwAlgScram : algorithm != kPwAlgScram;
  // A live-sync copy's users are its server's: a login here leaves their
  // form as the server keeps it, so that the kept keys (made with the
  // server's salt) also prove the user at the server. The server moves
  // the user on at the copy's login there.
  const bool serversUser = !steps.remote && CompanyProgMode(GetThreadCompno(), 0) == 4;
  if (older && !serversUser && !password.empty() && !upgradeSalt.empty() && upgradeCost >= kScramMinCost) {
    ScramKeys strong;
    if (ScramDerive(password, upgradeSalt, upgradeCost, strong)) {
      steps.Upgrade(K().signature, strong, upgradeSalt, upgradeCost);
      K().keys.clientKey = strong.clientKey;
      K().keys.storedKey = strong.storedKey;
      K().form = kPwAlgScram;
      K().salt = upgradeSalt;
      K().cost = upgradeCost;
    }
  }
  return status;
}

}  // namespace

namespace {
// The user's language becomes the thread's, its texts rebuilt (fetched
// from the server for a remote login).
void TakeUserLanguage(const dictionary& results, bool remote) {
  const std::string lang = DictText(results, "language");
  if (!lang.empty() && gRecordsHooks.setCurrentLanguage(lang.c_str(), -1, remote)) RebuildLangStruct();
}
}  // namespace

bool Send_TestVILogin(socket_ref socket, int company, const std::string& user, const std::string& password,
                      std::string* mailboxCode, std::string* mailboxName, int32_t* oldSession, int16_t* errorCode) {
  m4area* body = NewM4Area();
  hstring text;
  ROSendStrm(body, text.copy_data(user.data(), int(user.size())));
  ROSendLong(body, CalcPasswordOld(password, user, 0));
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  int code = 0;
  const bool sent =
      gUsersHooks.serverToServer(vi_mpLogin, body, &reply, &in, int16_t(company), socket, &code, 5000);
  FreeM4Area(body);
  bool accepted = false;
  if (sent) {
    hstring echoed, boxCode, boxName;
    in.get_string(echoed);
    in.get_string(boxCode);
    in.get_string(boxName);
    const int16_t status = in.get_int();
    const int32_t old = in.get_long();
    const int16_t error = in.get_int();
    if (!in.failed) {
      if (mailboxCode) *mailboxCode = ToStd(boxCode);
      if (mailboxName) *mailboxName = ToStd(boxName);
      if (oldSession) *oldSession = old;
      if (errorCode) *errorCode = error;
      accepted = status == kLoginAccepted;
    }
  }
  if (reply) m4free(reply);
  return accepted;
}

int Send_PeerLogin(socket_ref socket, int company, const std::string& user, const std::string& password,
                   int16_t* errorCode) {
  LoginSteps steps;
  steps.keep = false;
  steps.peerSocket = socket;
  steps.peerCompany = company;
  int status = 0;
  // A server may ask to repeat the attempt (status 1).
  for (int tries = 0; tries < 5; tries++) {
    dictionary options, results;
    status = LoginWith(steps, user, password, options, results);
    if (errorCode) *errorCode = int16_t(results["errorcode"].ival);
    if (status != 1) break;
  }
  return status;
}

namespace {
// Whether this thread's last accepted login was answered by the company's
// server (a client company, or the server login of a live-sync company)
// rather than by this program's own check: the user's language then
// comes from that server.
thread_local bool t_loginAnsweredByServer = false;
}  // namespace

void HandleSuccessfulLoginClient(const dictionary& options, dictionary& results) {
  (void)options;
  // The mark belongs to the login applied now and is cleared with it.
  const bool atServer = t_loginAnsweredByServer || CompanyProgMode(GetThreadCompno(), 0) == 3;
  t_loginAnsweredByServer = false;
  gUsersHooks.refreshSampleDatabaseFlag();
  TakeUserLanguage(results, atServer);
}

static bool LoginRepeated(bool remote, const std::string& user, const std::string& password, dictionary& options,
                   dictionary& results) {
  LoginSteps steps;
  steps.remote = remote;
  // A server may ask to repeat the attempt (status 1).
  for (int tries = 0; tries < 5; tries++) {
    const int status = LoginWith(steps, user, password, options, results);
    if (status == kLoginAccepted) {
      t_loginAnsweredByServer = remote;
      HandleSuccessfulLoginClient(options, results);
      return true;
    }
    if (status != 1) return false;
  }
  return false;
}

bool TryToLogin(const std::string& user, const std::string& password, dictionary& options, dictionary& results) {
  // A local database (single-user, server, live sync first) checks here.
  return LoginRepeated(CompanyProgMode(GetThreadCompno(), 0) == 3, user, password, options, results);
}

std::string LoginRefusalText(int errorCode, int64_t waitMs) {
  if (waitMs > 0) {
    const int64_t seconds = (waitMs + 999) / 1000;
    return "Login refused: too many failed attempts, try again in " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds");
  }
  switch (errorCode) {
    case kErrSeveralUsers: return "Login refused: several users have this login e-mail address";
    case kErrClientTypeNotAllowed: return "Login refused: this user may not log in with this kind of client";
    case kErrUnknownUser: return "Login refused: wrong user name or password";
    case kErrSessionsOfUser: return "Login refused: this user has as many sessions open as allowed; end one first";
    case kErrSessionsOfAddress: return "Login refused: as many sessions are open from this address as allowed";
    default: break;
  }
  return "Login at the server refused (error " + std::to_string(errorCode) + ")";
}

bool ClientLoginAtServer() {
  std::string user = gbasep ? std::string(gusersp->currentUser) : std::string();
  // After a login through the login window the user is the one whose
  // keys are kept (a reconnect logs in with them).
  if (user.empty()) {
    std::lock_guard<std::mutex> lock(K().mutex);
    user = K().user;
  }
  std::string password = gbasep ? std::string(gusersp->currentPassword) : std::string();
  dictionary options, results;
  // The server refuses every failed login with one answer, so that no one
  // learns which names exist, and bars a name after kLoginFailLimit
  // failures. This client counts its own failures of the name at the
  // company's server by the same rule, to tell its user about the wait.
  const std::string key = "client " + std::to_string(GetThreadCompno()) + " " + user;
  const int64_t now = int64_t(MillisecondsSinceStart());
  const bool barredBefore = LoginBarred(key, now);
  // Called on a connection to the server: always the server's login.
  const bool ok = LoginRepeated(true, user, password, options, results);
  password.assign(password.size(), '\0');
  if (!ok) {
    const int error = int(results["errorcode"].ival);
    if (!barredBefore && error == kErrUnknownUser) (void)NoteLoginFailure(key, now);
    const std::string text = LoginRefusalText(error, LoginBarredForMs(key, now));
    Log(text);
    ErrorText(text);
  } else {
    NoteLoginSuccess(key);
    (void)FinishLogin(user, results);
    SetClientLoggedIn(GetThreadCompno(), true);
    // Re-logins (reconnects) use the kept keys; the typed password is
    // not kept in memory past the first login.
    if (gbasep) std::memset(gusersp->currentPassword, 0, sizeof gusersp->currentPassword);
  }
  return ok;
}

void ForgetLoginCredentials() {
  // The program's own session ends with its login: on the main thread
  // that is the system slot, which stays (it cannot be ended).
  SetOwnSessionAccess(nullptr);
  const m4_slot_id own = GetThreadSlotno();
  if (own >= 0 && SlotUsage(own) == kSlotSystem) {
    SetSlotAccess(own, nullptr);
    SetSlotSign(own, "");
  }
  std::lock_guard<std::mutex> lock(K().mutex);
  K().user.clear();
  K().signature.clear();
  K().keys = ScramKeys{};
  K().salt.clear();
  K().cost = 0;
  K().legacy = 0;
  K().form = kPwAlgScram;
}

std::string LoggedInSignature() {
  std::lock_guard<std::mutex> lock(K().mutex);
  return K().signature;
}

namespace {
std::mutex g_lastLoginMutex;
std::string g_lastLoginUser;  // GUARDED_BY(g_lastLoginMutex)
}  // namespace

bool ReLogInToServer() {
  const int company = GetThreadCompno();
  if (CompanyUserLoggedIn(company)) return true;
  std::string user;
  {
    std::lock_guard<std::mutex> lock(K().mutex);
    user = K().user;
  }
  if (user.empty()) return false;
  dictionary options, results;
  // The kept keys prove the user: no password is asked for again.
  if (!LoginRepeated(true, user, std::string(), options, results)) return false;
  SetClientLoggedIn(company, true);
  return true;
}

bool LogInToServer() {
  const int company = GetThreadCompno();
  switch (CompanyProgMode(company, 0)) {
    case 3: return CompanyUserLoggedIn(company);
    case 4: return ReLogInToServer();
    default: return false;
  }
}

namespace {
// Companies whose after-login steps have run in this program.
std::mutex g_afterLoginMutex;
std::vector<int> g_afterLoginDone;  // GUARDED_BY(g_afterLoginMutex)
// The user for whom script files were last fetched.
std::string g_qslFilesUser;  // GUARDED_BY(g_lastLoginMutex)
std::atomic<bool> g_loginAbandoned{false};
}  // namespace

namespace {
std::atomic<bool> g_companyStartup{false};
}  // namespace

void SetCompanyStartupRunning(bool on) { g_companyStartup.store(on); }
bool CompanyStartupRunning() { return g_companyStartup.load(); }

void AfterLoginAttempt(bool success, int masterWn, bool backToCompanies, bool selecting, int company,
                       const dictionary& results) {
  if (gbasep && gbasep->quitting) return;
  gUsersHooks.clearLocalizationCache();
  if (!success) {
    // An abandoned login goes back to the company list, the company to be
    // opened afresh when it is chosen again.
    if (backToCompanies && !selecting && !gUsersHooks.frontWindowIs("POSLoginClass")) {
      if (CompanyEntry* entry = company > 0 ? CompanyEntryOf(company) : nullptr) entry->open = 0;
      ClearBlockCache();
      gUsersHooks.openCompanyList();
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_afterLoginMutex);
    if (std::find(g_afterLoginDone.begin(), g_afterLoginDone.end(), company) != g_afterLoginDone.end()) return;
    g_afterLoginDone.push_back(company);
  }
  Log("After login: company " + std::to_string(company) + " user " + DictText(results, "signature").substr(0, 20));
  if (company != 0) gUsersHooks.loadReportList(true);
  if (!(gbasep && gbasep->cmd.sipDisabled)) gUsersHooks.initSip();
  (void)OnLoginAction(true, results);
  // The user's levels reach the registrations before any window of his
  // opens: the reload the idle tick would carry out comes only after the
  // master window, whose lists would open at full access.
  gUsersHooks.reloadUserInterface();
  gUsersHooks.restoreSavedWindows();
  // The master window follows the login, unless the company's start-up
  // opens it itself, a script run asked for no windows, or a manager
  // logged in over the user.
  const bool scriptRun = gbasep && !gbasep->cmd.autoQsl.empty();
  if (!CompanyStartupRunning() && !scriptRun && results["override_login"].ival == 0)
    gUsersHooks.openMasterWindow(masterWn);
}

void AfterLoginAttempt(bool success, int company, const dictionary& results) {
  AfterLoginAttempt(success, 0, false, false, company, results);
}

void ForgetAfterLoginSteps() {
  std::lock_guard<std::mutex> lock(g_afterLoginMutex);
  g_afterLoginDone.clear();
}

void ForgetAfterLoginStepsOf(int company) {
  std::lock_guard<std::mutex> lock(g_afterLoginMutex);
  g_afterLoginDone.erase(std::remove(g_afterLoginDone.begin(), g_afterLoginDone.end(), company),
                         g_afterLoginDone.end());
}

bool LoginAbandoned() { return g_loginAbandoned.load(); }
void SetLoginAbandoned(bool on) { g_loginAbandoned.store(on); }

std::string LastUserLoggedIn(bool emailFirst) {
  hstring text;
  if (emailFirst && M4BlockGetText(kInstallationBlocks, "LocalLoginOptBlock", "LastEmailUserLoggedIn", text) &&
      text.length() > 0)
    return ToStd(text);
  text.copyc("");
  (void)M4BlockGetText(kInstallationBlocks, "LocalLoginOptBlock", "LastUserLoggedIn", text);
  return ToStd(text);
}

std::string OnlyOpenUser() {
  std::vector<std::string> users;
  FileDesc2* global = NameToVc(gdefsp, "GlobalUserVc");
  FileDesc2* local = NameToVc(gdefsp, "UserVc");
  auto open = [](record& r) { return !HasField(r, "Closed") || r.get_integer("Closed") == 0; };
  auto codeOf = [](record& r) {
    hstring h;
    r.get_string("Code", h);
    return ToStd(h);
  };
  std::vector<std::string> globalCodes;
  if (global && global->recLength > 0) {
    record r(global);
    int32_t position = -1, positionRecid = -1;
    while (users.size() < 2 && m4_LoopMain(global, r.get_dpr(), 0, true, &position, &positionRecid)) {
      globalCodes.push_back(codeOf(r));
      if (open(r)) users.push_back(globalCodes.back());
    }
  }
  if (local && local->recLength > 0) {
    record r(local);
    int32_t position = -1, positionRecid = -1;
    while (users.size() < 2 && m4_LoopMain(local, r.get_dpr(), 0, true, &position, &positionRecid)) {
      const std::string code = codeOf(r);
      // A company user that is also a global user counts once.
      if (std::find(globalCodes.begin(), globalCodes.end(), code) != globalCodes.end()) continue;
      if (open(r)) users.push_back(code);
    }
  }
  return users.size() == 1 ? users.front() : std::string();
}

namespace {

// The live-sync login at the sync server after a login here.
void LiveSyncServerLogin(int company) {
  if (CompanyProgMode(company, 1) != 4) return;
  if (!CompanyUserLoggedIn(company)) (void)LogInToServer();
}

}  // namespace

bool M4Login(int, const char* class_name, int replaced_wn, int company, bool automatic, dictionary& results) {
  const std::string windowClass = class_name ? class_name : "";
  (void)replaced_wn;  // the window layer keeps no native window to re-use
  // A login window already open gets the focus.
  if (!windowClass.empty() && gUsersHooks.focusOpenLoginWindow(windowClass.c_str())) {
    SetLoginAbandoned(false);
    return false;
  }
  gUsersHooks.endWait();
  const int mode = CompanyProgMode(company, 1);
  auto finish = [&](const std::string& user, dictionary& own) {
    (void)FinishLogin(user, own);
    SetClientLoggedIn(company, true);
    AfterLoginAttempt(true, company, results);
    return true;
  };
  dictionary options;
  if (automatic) {
    // The kept credentials of an earlier login.
    const std::string kept = LoggedInSignature();
    if (!kept.empty() && TryToLogin(kept, std::string(), options, results)) return finish(kept, results);
    if (windowClass == "LoginClass") {
      std::string user;
      bool ok = false;
      dictionary singleOptions, singleResults, lastOptions, lastResults;
      dictionary* loginResults = &singleResults;
      if (SingleUserMode()) {
        user = OnlyOpenUser();
        if (!user.empty()) ok = TryToLogin(user, std::string(), singleOptions, singleResults);
      }
      if (user.empty()) {
        user = LastUserLoggedIn(false);
        loginResults = &lastResults;
        if (!user.empty()) {
          if (mode != 4) DictSetInt(lastOptions, "auto_login", 1);
          if (mode != 4) ok = TryToLogin(user, std::string(), lastOptions, lastResults);
          char saved[256];
          if (!ok && OSGetPwd(saved, user.c_str())) {
            std::string password = saved;
            explicit_bzero(saved, sizeof saved);
            ok = TryToLogin(user, password, lastOptions, lastResults);
            explicit_bzero(password.data(), password.size());
          }
        }
      }
      if (ok) {
        (void)FinishLogin(user, *loginResults);
        SetClientLoggedIn(company, true);
        LiveSyncServerLogin(company);
        AfterLoginAttempt(true, company, results);
        return true;
      }
    }
    // A database without users takes the empty login. One with users is
    // not asked it: nobody tried it, yet its refusal was logged and counted
    // against the name before the login window opened.
    if (mode != 3 && mode != 4 && ViewSizeUserVc() + ViewSizeGlobalUserVc() <= 0 &&
        TryToLogin(std::string(), std::string(), options, results))
      return finish("", results);
  }
  // The command line's automatic login.
  if (gbasep && gbasep->cmd.autoUser[0] != 0) {
    const std::string user = gbasep->cmd.autoUser;
    std::string password = gbasep->cmd.autoPassword;
    const bool ok = TryToLogin(user, password, options, results);
    password.assign(password.size(), '\0');
    if (ok) {
      (void)FinishLogin(user, results);
      SetClientLoggedIn(company, true);
      LiveSyncServerLogin(company);
      AfterLoginAttempt(true, company, results);
      return true;
    }
    // The person learns why before the login window asks again.
    const std::string text = LoginRefusalText(int(results["errorcode"].ival), 0);
    Log(text);
    if (!windowClass.empty()) ErrorText(text);
  }
  // The gateway's own login.
  if (gUsersHooks.gateLogin()) {
    // The gateway's name and password are credentials: the global copies
    // are cleared after the attempt and neither goes into a log or trace.
    const std::string user = gusersp->currentUser;
    std::string password = gusersp->currentPassword;
    explicit_bzero(gusersp->currentPassword, sizeof gusersp->currentPassword);
    explicit_bzero(gusersp->currentUser, sizeof gusersp->currentUser);
    const bool ok = TryToLogin(user, password, options, results);
    explicit_bzero(password.data(), password.size());
    if (ok) return finish(user, results);
    M4Trace("Auto Login failed for the gateway user", nullptr, M4NoType, 1);
  }
  // The login window.
  if (!windowClass.empty()) {
    switch (gUsersHooks.showLoginWindow(windowClass.c_str(), company)) {
      case LoginWindowShown::kAbandoned:
        return false;
      case LoginWindowShown::kShown:
        SetLoginAbandoned(false);
        break;
      case LoginWindowShown::kNotOpened:
        Log("Login: the window " + windowClass.substr(0, 60) + " could not be opened");
        break;
      case LoginWindowShown::kNoWindows:
        break;
    }
  }
  AfterLoginAttempt(false, company, results);
  return false;
}

bool OpenLoginWindow(short, const char* class_name, int wn) {
  dictionary results;
  if (!M4Login(0, class_name, wn, GetThreadCompno(), false, results)) return false;
  gUsersHooks.openMasterWindow(wn);
  return true;
}

void OverrideLogout() {}

namespace {
std::mutex g_overrideMutex;
std::string g_overrideSign;  // GUARDED_BY(g_overrideMutex)
}  // namespace

std::string OverrideUserSign() {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  return g_overrideSign;
}

void SetOverrideUserSign(const std::string& sign) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_overrideSign = sign;
}

bool FinishLogin(const std::string& user, dictionary& results) {
  const int company = GetThreadCompno();
  const int mode = CompanyProgMode(company, 1);
  // The machine's sync switches, then live sync or the shared registers
  // of a client's first login.
  const bool firstLogin = NumberOfLoggedInCompanies() == 0;
  LoginRecordsSetUp(int16_t(company), mode, firstLogin);
  // A client's first login loads the mail tags (once per run).
  if (mode == 3 && firstLogin) gUsersHooks.loadMailTags();
  const std::string signature = DictText(results, "signature");
  if (signature != "$MASTER") {
    Log("Login finished: " + signature.substr(0, 20));
    gUsersHooks.logUserAction(9, signature.c_str());
    gUsersHooks.menuBarStatus(true);
    // Script files the server distributes.
    if (results["auto_distribute_qsl"].ival != 0 && mode == 3) {
      FileDesc2* rules = NameToVc(gdefsp, "QSLRulesVc");
      bool fetch = rules && rules->recLength > 0 && ActualFileCompanyInServer(rules, company) > 0;
      {
        std::lock_guard<std::mutex> lock(g_lastLoginMutex);
        fetch = fetch || user != g_qslFilesUser;
        if (fetch) g_qslFilesUser = user;
      }
      if (fetch) {
        gUsersHooks.showWait("Fetching the script files");
        uint8_t reload = 0;
        if (gUsersHooks.fetchScriptFiles(&reload)) {
          if (reload) {
            Log("Script files changed: the program restarts");
            gUsersHooks.restartApplication();
            return true;
          }
          gRecordsHooks.recompileFiles(1);
        }
      }
    }
  }
  std::lock_guard<std::mutex> lock(g_lastLoginMutex);
  g_lastLoginUser = user;
  return true;
}

std::string LastLoginUser() {
  std::lock_guard<std::mutex> lock(g_lastLoginMutex);
  return g_lastLoginUser;
}

int16_t SendPasswordChange(int16_t type, const std::string& code, int mode, bool waived, const std::string& oldPassword,
                           const std::string& first, const std::string& second) {
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (!rc || rc->recLength <= 0) return -1;
  ScramKeys kept;
  std::string name, keptSalt;
  int32_t keptCost = 0, form = kPwAlgScram;
  {
    std::lock_guard<std::mutex> lock(K().mutex);
    name = K().signature;
    kept = K().keys;
    keptSalt = K().salt;
    keptCost = K().cost;
    form = K().form;
  }
  if (name.empty()) name = code;
  // A fresh challenge for the session's own user.
  const std::string cnonce = RandomBase64(18);
  dictionary options, salt;
  DictSetText(options, "pwhash_cnonce", cnonce);
  bool oldServer = false;
  if (!Send_GetSaltForLogin(name, options, salt, &oldServer)) return -1;
  const std::string snonce = DictText(salt, "pwhash_snonce");
  const std::string saltText = DictText(salt, "pwhash_salt");
  const int32_t cost = salt["pwhash_cost"].ival;
  if (salt["pwhash_algorithm"].ival != kPwAlgScram || snonce.size() <= cnonce.size() ||
      snonce.compare(0, cnonce.size(), cnonce) != 0) {
    Log("Password change: the session's user has no challenge login");
    return -1;
  }
  ScramKeys keys;
  if (!kept.clientKey.empty() && keptSalt == saltText && keptCost == cost) {
    keys = kept;
  } else if (oldPassword.empty() ||
             !DeriveChallengeKeys(form, oldPassword, DictText(salt, "pwhash_old_seed"), saltText, cost, keys)) {
    Log("Password change: no key of the session's user");
    return -1;
  }
  const std::string auth = ScramAuthMessage(name, cnonce, snonce, saltText, cost);
  std::string key = ScramSharedKey(keys.clientKey, PasswordChangePurpose(type), auth);
  std::string packed = PackChangeFields(waived ? std::string() : oldPassword, first, second);
  std::string box;
  const bool sealed = SealBox(key, packed, box);
  OPENSSL_cleanse(key.data(), key.size());
  if (!packed.empty()) OPENSSL_cleanse(packed.data(), packed.size());
  if (!sealed) return -1;
  dictionary proof;
  DictSetText(proof, "pwhash_snonce", snonce);
  DictSetText(proof, ChallengeProofKey(form), Base64Of(ScramClientProof(keys.clientKey, keys.storedKey, auth)));
  DictSetText(proof, "pwchange_box", Base64Of(box));

  record request(rc);
  SetFieldText(request, "ObjStr", code);
  if (HasField(request, "ArtMode")) request.set_integer("ArtMode", int16_t(mode));
  if (HasField(request, "Notation")) request.set_integer("Notation", int16_t(waived ? 1 : 0));
  m4area* body = NewM4Area();
  ROSendPost(body, rc, request.get_dpr());
  ROSendDictionary(body, proof);
  bool done = false;
  int16_t error = 0;
  bool ok = false;
  const int16_t status = Exchange(type, body, [&](mem_reader& in) {
    done = in.get_bool() != 0;
    error = in.get_int();
    return true;
  }, &ok);
  if (status != msgOK || !ok) return -1;
  if (!done) return error ? error : -1;
  if (type == mpChangePassword && mode == 0 && code == name && !first.empty()) {
    // The session's own password changed: the kept keys follow it (its
    // new salt and cost from a fresh salt answer), so that a reconnect
    // logs in without the typed password.
    dictionary again, fresh;
    DictSetText(again, "pwhash_cnonce", RandomBase64(18));
    ScramKeys renewed;
    if (Send_GetSaltForLogin(name, again, fresh, &oldServer) && fresh["pwhash_algorithm"].ival == kPwAlgScram &&
        ScramDerive(first, DictText(fresh, "pwhash_salt"), fresh["pwhash_cost"].ival, renewed)) {
      std::lock_guard<std::mutex> lock(K().mutex);
      if (K().signature == name) {
        K().keys.clientKey = renewed.clientKey;
        K().keys.storedKey = renewed.storedKey;
        K().form = kPwAlgScram;
        K().salt = DictText(fresh, "pwhash_salt");
        K().cost = fresh["pwhash_cost"].ival;
      }
    }
  }
  return 0;
}

namespace {

bool SendDialogChange(int16_t type, const record& rec, int16_t* message) {
  auto number = [&](const char* name) { return HasField(rec, name) ? int(rec.get_integer(name)) : 0; };
  const int16_t result = SendPasswordChange(type, FieldText(rec, "ObjStr"), number("ArtMode"), number("Notation") != 0,
                                            FieldText(rec, "AccStr"), FieldText(rec, "FirstAcc"),
                                            FieldText(rec, "LastAcc"));
  // A change that went wrong before the server could answer (no
  // connection, no key of the session's user) is not confirmed.
  if (message) *message = result > 0 ? result : result == 0 ? 0 : kErrPasswordChangeUnconfirmed;
  return result == 0;
}

}  // namespace

bool Send_ChangePassword(const record& rec, int16_t* message) {
  return SendDialogChange(mpChangePassword, rec, message);
}

bool Send_ChangeDiscPassword(const record& rec, int16_t* message) {
  return SendDialogChange(mpChangeDiscPassword, rec, message);
}
