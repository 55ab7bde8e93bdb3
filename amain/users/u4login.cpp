#include "users/u4login.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "records/m4recordsenv.h"
#include "users/m4usersenv.h"
#include "values/m4date.h"
#include "defs/d8lookup.h"
#include "engine/d4loginjournal.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4dbseams.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4progtype.h"
#include "records/m4companies.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4access.h"
#include "users/u4curuser.h"
#include "users/u4rcdefaults.h"
#include "users/u4seams.h"
#include "base/m4dictionary.h"
#include "base/m4runmodes.h"
#include "users/u4emailcheck.h"
#include "users/u4finduser.h"
#include "users/u4loginlimit.h"
#include "users/u4pwhash.h"
#include "users/u4pwserver.h"
#include "users/u4userslist.h"
#include "users/u4saltstandin.h"

namespace {

constexpr const char kAdminCode[] = "K2W8P4R6T";
constexpr const char kAdminUser[] = "** admin **";
constexpr const char kMasterUser[] = "$MASTER";
constexpr const char kGateUser[] = "*GATE*";

bool g_offerUpgrade = true;
int64_t g_clockOffset = 0;
int64_t g_clockHeldAt = -1;  // the clock's reading while tests hold it, or -1

// The salt offered to move a user on an older form to the plain challenge
// is one for all of that user's logins until it is stored or its time is
// up: clients that log in at the same time derive the same keys from the
// one password, so that the upgrade stored last does not leave the other
// clients holding keys the server no longer knows (their next login with
// those keys, a reconnect, would be refused). Kept per company and user
// code; entries come only from accepted logins and go when they expire.
struct PendingUpgradeSalt {
  std::string salt;
  int64_t expires = 0;
};
std::mutex g_upgradeSaltsMutex;
std::map<std::string, PendingUpgradeSalt> g_upgradeSalts;  // GUARDED_BY(g_upgradeSaltsMutex)

std::string UpgradeSaltKey(const std::string& code) { return std::to_string(GetThreadCompno()) + '\n' + code; }

std::string SharedUpgradeSalt(const std::string& code, int64_t now, int64_t expires) {
  std::lock_guard<std::mutex> hold(g_upgradeSaltsMutex);
  for (auto it = g_upgradeSalts.begin(); it != g_upgradeSalts.end();)
    it = it->second.expires < now ? g_upgradeSalts.erase(it) : std::next(it);
  PendingUpgradeSalt& pending = g_upgradeSalts[UpgradeSaltKey(code)];
  if (pending.salt.empty()) pending.salt = NewPasswordSalt();
  pending.expires = expires;
  return pending.salt;
}

void ForgetUpgradeSalt(const std::string& code) {
  std::lock_guard<std::mutex> hold(g_upgradeSaltsMutex);
  g_upgradeSalts.erase(UpgradeSaltKey(code));
}

int32_t Int(const record& r, const char* name) { return HasField(r, name) ? r.get_integer(name) : 0; }
int32_t Long(const record& r, const char* name) { return HasField(r, name) ? r.get_long(name) : 0; }

bool NoUsers() {
  if (CompanyProgMode(GetThreadCompno(), 0) == 4) return false;
  return ViewSizeUserVc() + ViewSizeGlobalUserVc() <= 0;
}

bool HasProof(const dictionary& options) {
  return options["pwhash_old_cpw"].ival != 0 || !DictText(options, "pwhash_pwhash").empty() ||
         !DictText(options, "pwhash_proof").empty();
}

// Printable and short, for log lines: a refused login logs the name only.
std::string Shown(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, 40)) out.push_back(static_cast<unsigned char>(c) < 32 ? '?' : c);
  return out;
}

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

// A company without users lets every name in without a password: said at
// each such login, and once per company when the server starts.
std::string NoUsersWarning(int company) {
  return "company " + std::to_string(company) + " has no users: logins are not checked";
}

bool ReadByKey(FileDesc2* reg, record& r) { return m4_ReadFirstLPMain(reg, r.get_dpr(), 1, 1, nullptr, nullptr); }

// The number series of the slot: where each default stands in the
// "SRBlock" image (32-bit numbers) and the user field that overrides it
// (null: none), in the slot's order (users/m4session.h).
struct LastNumberSource {
  int position;
  const char* userField;
};
constexpr LastNumberSource kLastNumbers[kSlotLastNumbers] = {
    {0, "LastOrdNr"},       {4, "LastShipNr"},  {8, "LastInvNr"},    {12, "LastPurNr"},
    {16, "LastPayNr"},      {60, "LastTRNr"},   {72, "LastVINr"},    {68, "LastOPNr"},
    {120, "LastCLInNr"},    {124, "LastCLOutNr"}, {168, "LastIVCashNr"}, {172, nullptr},
    {176, nullptr},         {280, "LastRestAccNr"}, {284, "LastPONr"},
};

// The defaults of "SRBlock" into the slot (zeros without the block).
void SetNumberSeriesDefaults(m4_slot_id slot) {
  if (slot < 0) return;
  SlotLastNumbers numbers;
  const BlockDesc* block = NameToBlock("SRBlock");
  const void* image = block ? BlockLoad(block) : nullptr;
  if (image) {
    for (int i = 0; i < kSlotLastNumbers; i++) {
      if (kLastNumbers[i].position + 4 > block->length) continue;
      std::memcpy(&numbers.value[i], static_cast<const char*>(image) + kLastNumbers[i].position, 4);
    }
    BlockUnload(block);
  }
  SetSlotLastNumbers(slot, numbers);
}

// The user's own last numbers (-1: the default stays).
void SetUsersLastNumbers(m4_slot_id slot, const record& user) {
  SlotLastNumbers numbers = GetSlotLastNumbers(slot);
  for (int i = 0; i < kSlotLastNumbers; i++) {
    const char* field = kLastNumbers[i].userField;
    if (!field || !HasField(user, field)) continue;
    const int32_t value = user.get_long(field);
    if (value != -1) numbers.value[i] = value;
  }
  SetSlotLastNumbers(slot, numbers);
}

// The legacy proof of a user: the identity service for a user with a
// login e-mail address, then the password server, then the stored value.
// An answer of either authority decides; a service that knows the address
// but not this value lets only a proof with a legacy value go on.
bool LegacyProofGood(const std::string& code, const record& user, const hashed_password& stored,
                     const hashed_password& offered, dictionary& results) {
  bool localAllowed = true;
  std::string email = FieldText(user, "LoginEmailAddr");
  if (email.empty()) email = FieldText(user, "emailAddr");
  if (!email.empty() && OfflineModeIsActive()) {
    DictSetText(results, "accesslist", "");
  } else if (!email.empty() && !grecordsp->sampleDatabase) {
    std::string access;
    int64_t serverType = 0;
    (void)M4BlockGetInt(kInstallationBlocks, "IntServerTypeBlock", "Server", &serverType);
    const int answer = WebCheckKorvelheimID(offered.sid_cpw, email, access, serverType == 49);
    DictSetText(results, "accesslist", access);
    if (answer == kIdentityMatch && offered.sid_cpw != 0) {
      DictSetInt(results, "succeeded_remote_login", 1);
      (void)CallUpdateVtlIDLoginHistory(code, email, true);
      return true;
    }
    if (answer == kIdentityMismatch) localAllowed = offered.old_cpw != 0;
  }
  hstring host;
  int64_t port = 0;
  if (offered.old_cpw != 0 && M4BlockGetText(kInstallationBlocks, "PwdServerBlock", "PwdServerHost", host) &&
      host.length() > 0) {
    (void)M4BlockGetInt(kInstallationBlocks, "PwdServerBlock", "PwdServerPort", &port);
    const int32_t challenge = NewRemoteChallenge();
    int32_t salted = 0;
    if (GetUserSaltedPasswordFromServer(ToStd(host), int(port), code, challenge, &salted) == 1) {
      const bool good = SaltPassword(offered.old_cpw, challenge) == salted;
      if (good) DictSetInt(results, "succeeded_remote_login", 1);
      return good;
    }
  }
  return localAllowed && CheckPassword(stored, offered);
}

// Whether the login's proof came from a client over the client port (not
// made here from a password the line-command port or this program took).
bool ProofFromClientPort(m4_slot_id slot) {
  const socket_ref socket = slot >= 0 ? SlotSocket(slot) : -1;
  if (socket < 0 || !ServingClient()) return false;
  ServerLock lock;
  const m4socket* s = Slot(socket);
  return s && s->use == s_client;
}

bool IsSpecialUser(const std::string& code) { return code == kMasterUser || code == kGateUser || code == kAdminUser; }


// Validation of the user's login address: never refuses, but marks the
// login (-8 refused by the person, -9 not validated yet) for the client
// to act on, and tells how many days of grace remain.
void CheckLoginEmail(m4_slot_id slot, const std::string& code, const record& user, const dictionary& options,
                     dictionary& results) {
  const std::string email = FieldText(user, "LoginEmailAddr");
  if (IsSpecialUser(code) || IsPlaceholderLoginEmail(email) || options["vantorelid_web_preauthenticated"].ival == 1)
    return;
  const int16_t status = EmailValidationStatusWithVtlID(email, -1, code);
  // Without the scripts' routine nothing is known, so nothing is enforced.
  if (status == kEmailStatusUnknown) return;
  DictSetInt(results, "email_validation_status", status);
  const int32_t clientType = SlotClientType(slot);
  if (status == kEmailValidated || clientType == 15 || clientType == 16 || grecordsp->sampleDatabase ||
      results["is_customer"].ival != 0)
    return;
  DictSetInt(results, "email_grace_days", 6 - CountExceptionLoginDays(code));
  if (OfflineModeIsActive()) return;
  if (status == kEmailValidationRefused) {
    DictSetInt(results, "old_user_session_id", -8);
    DictSetInt(results, "valid_email", 0);
  } else if (status == kEmailValidationPending) {
    DictSetInt(results, "old_user_session_id", -9);
    DictSetInt(results, "valid_email", 0);
  } else if (status == kEmailNotValidated) {
    const int program = ProgramType();
    if (program == 67 || (program >= 69 && program <= 72)) (void)ValidateUserEmailAddress(code);
    DictSetInt(results, "old_user_session_id", -9);
    DictSetInt(results, "valid_email", 0);
  }
}

// Other sessions of an accepted login. A company that allows one
// connection refuses the login while another connected session works in
// it (false, its session number in the results); otherwise an earlier
// session of the same user in the company, of the same kind of client,
// is named for the client to take over.
bool CheckOtherSessions(m4_slot_id slot, const std::string& code, dictionary& results) {
  if (code.empty() && NormalSlotCount() == 0) return true;
  const int16_t company = int16_t(GetThreadCompno());
  int64_t companyType = 0;
  if (M4BlockGetInt(company, "CYBlock", "CompanyType", &companyType) && companyType == 2) {
    for (m4_slot_id other : AllSlots()) {
      // Only a logged-in connection holds the company: of two logins at
      // once the first to finish wins.
      if (other == slot || SlotUsage(other) != kSlotNormal || SlotCompany(other) != company || SlotSocket(other) < 0)
        continue;
      DictSetInt(results, "old_user_session_id", SlotSessionId(other));
      return false;
    }
  }
  if (code.empty()) return true;
  auto appClient = [](int32_t type) { return type == 5 || type == 6 || type == 9 || type == 10; };
  const bool ownApp = appClient(SlotClientType(slot));
  const std::string sign = code.substr(0, kSlotSignCap);
  for (m4_slot_id other : AllSlots()) {
    if (other == slot || SlotUsage(other) == kSlotFree || SlotCompany(other) != company) continue;
    if (appClient(SlotClientType(other)) != ownApp || SlotUser(other) != sign) continue;
    DictSetInt(results, "old_user_session_id", SlotSessionId(other));
    break;
  }
  return true;
}

int SessionsPerUser() {
  return gbasep && gbasep->cmd.sessionsPerUser > 0 ? gbasep->cmd.sessionsPerUser : kDefaultSessionsPerUser;
}
int SessionsPerAddress() {
  return gbasep && gbasep->cmd.sessionsPerAddress > 0 ? gbasep->cmd.sessionsPerAddress : kDefaultSessionsPerAddress;
}

// Whether the login on the slot may hold one more logged-in session of
// its user and from its address. Each session costs memory and a place in
// the slot table, so one user, or one address, holds at most its cap of
// them: client connections and web logins together. At a cap, a client
// session of that user or address whose connection is gone (it waits for
// its client to re-attach) gives way, the one registered first; with none
// the login is refused (*error the code the client shows, *why the log's
// reason).
bool SessionPlaceFree(m4_slot_id slot, const std::string& code, int* error, std::string* why) {
  if (slot < 0) return true;
  const std::string sign = code.substr(0, kSlotSignCap);
  const std::string peer = SlotPeer(slot);
  const int perUser = SessionsPerUser(), perAddress = SessionsPerAddress();
  for (;;) {
    std::vector<m4_slot_id> ofUser, ofAddress;
    for (m4_slot_id other : AllSlots()) {
      const int32_t usage = SlotUsage(other);
      if (other == slot || (usage != kSlotNormal && usage != kSlotHttp) || SlotUser(other).empty()) continue;
      if (!sign.empty() && SlotUser(other) == sign) ofUser.push_back(other);
      if (!peer.empty() && SlotPeer(other) == peer) ofAddress.push_back(other);
    }
    const bool userFull = int(ofUser.size()) >= perUser;
    const bool addressFull = int(ofAddress.size()) >= perAddress;
    if (!userFull && !addressFull) return true;
    // The first gone connection among the sessions at their cap (slot
    // numbers rise with each registration).
    m4_slot_id gone = -1;
    for (const std::vector<m4_slot_id>* full : {userFull ? &ofUser : nullptr, addressFull ? &ofAddress : nullptr}) {
      if (!full) continue;
      for (m4_slot_id other : *full)
        if (SlotUsage(other) == kSlotNormal && !SocketWorking(SlotSocket(other)) && (gone < 0 || other < gone))
          gone = other;
    }
    if (gone < 0) {
      *error = userFull ? kErrSessionsOfUser : kErrSessionsOfAddress;
      *why = userFull ? std::to_string(ofUser.size()) + " sessions of the user are open, at most " +
                            std::to_string(perUser)
                      : std::to_string(ofAddress.size()) + " sessions from the address are open, at most " +
                            std::to_string(perAddress);
      return false;
    }
    char line[200];
    std::snprintf(line, sizeof line, "Login of %.20s from %.60s: the session of slot %d, whose connection is gone, "
                  "ends for it", Shown(code).c_str(), peer.c_str(), int(gone));
    Log(line);
    if (!Unregister(SlotSessionId(gone), true, -1)) (void)SetSlotUsage(gone, kSlotFree);
  }
}

}  // namespace

int64_t LoginNow() {
  return (g_clockHeldAt >= 0 ? g_clockHeldAt : int64_t(MillisecondsSinceStart())) + g_clockOffset;
}
void AdvanceLoginClockForTests(int64_t ms) { g_clockOffset += ms; }
void HoldLoginClockForTests(bool hold) { g_clockHeldAt = hold ? int64_t(MillisecondsSinceStart()) : -1; }
void SetOfferPasswordUpgrade(bool on) { g_offerUpgrade = on; }

bool FindUserByCode(const std::string& code, record& user, bool global) {
  FileDesc2* reg = NameToVc(gdefsp, global ? "GlobalUserVc" : "UserVc");
  if (!reg || reg->recLength <= 0 || code.empty()) return false;
  record r(reg);
  SetFieldText(r, "Code", code);
  if (!ReadByKey(reg, r) || FieldText(r, "Code") != code) return false;
  user = r;
  return true;
}

bool IdentifyUser(const std::string& name, record& user, record& customer, const dictionary& options,
                  dictionary& results) {
  bool global = false;
  bool found = false;
  if (NoUsers()) {
    // Anyone passes; the session keeps the name given.
    if (HasField(user, "Code")) SetFieldText(user, "Code", name);
    found = true;
  } else if (!ServingClient() && name == kAdminCode) {
    SetFieldText(user, "Code", kAdminUser);
    SetFieldText(user, "Name", kAdminUser);
    found = true;
  } else if (name.empty() && HasProof(options)) {
    SetFieldText(user, "Code", kMasterUser);
    SetFieldText(user, "Name", kMasterUser);
    found = true;
  } else if (name == kGateUser && HasProof(options)) {
    SetFieldText(user, "Code", kGateUser);
    SetFieldText(user, "Name", "Automatic e-Mail Gateway");
    found = true;
  } else if (options["restrict_user_login"].ival == 0 && !name.empty()) {
    FileDesc2* reg = NameToVc(gdefsp, "UserVc");
    if (options["email_login_flag"].ival == 1 && reg && reg->recLength > 0 && HasField(user, "LoginEmailAddr")) {
      // Every user with the address: two or more is ambiguous.
      record r(reg);
      int matches = 0;
      int32_t position = -1, positionRecid = -1;
      while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) {
        if (FieldText(r, "LoginEmailAddr") == name) {
          if (matches++ == 0) user = r;
        }
      }
      if (matches >= 2) {
        DictSetInt(results, "errorcode", kErrSeveralUsers);
        return false;
      }
      found = matches == 1;
    }
    if (!found && FindUserByCode(name, user, false)) found = true;
    if (!found && FindUserByCode(name, user, true)) found = global = true;
    // Unknown here: the password server may hand over a global user of
    // that code, stored here and then found like any other.
    if (!found && FetchGlobalUserFromPasswordServer(name) && FindUserByCode(name, user, true)) found = global = true;
  }
  if (!found && options["allow_customer_login"].ival != 0 && !name.empty()) {
    if (FileDesc2* cu = NameToVc(gdefsp, "CUVc"); cu && cu->recLength > 0) {
      record c(cu);
      SetFieldText(c, "Code", name);
      if (ReadByKey(cu, c) && FieldText(c, "Code") == name) {
        customer = c;
        DictSetInt(results, "is_customer", 1);
        DictSetText(results, "custcode", name);
        SetFieldText(user, "Code", name);
        if (HasField(user, "limitedAccess")) user.set_integer("limitedAccess", 1);
        if (HasField(user, "PassWordAlgorithm")) user.set_integer("PassWordAlgorithm", 0);
        found = true;
      }
    }
  }
  if (!found) {
    DictSetInt(results, "errorcode", kErrUnknownUser);
    return false;
  }
  DictSetInt(results, "is_global_user", global ? 1 : 0);
  std::string email = FieldText(user, "LoginEmailAddr");
  if (results["is_customer"].ival == 0) DictSetText(results, "custcode", FieldText(user, "CustCode"));
  if (email.empty() && name.find('@') != std::string::npos) email = name;
  DictSetText(results, "used_email", email);
  DictSetText(results, "signature", NoUsers() ? name : FieldText(user, "Code"));
  return true;
}

namespace {

// The register a user identified by IdentifyUser came from.
FileDesc2* UserRegisterOf(const dictionary& identified) {
  return NameToVc(gdefsp, identified["is_global_user"].ival != 0 ? "GlobalUserVc" : "UserVc");
}

// A user still on an older form moves to its challenge form over the older
// hash (stored). True when the record holds a challenge form now.
bool EnsureChallengeForm(record& user, FileDesc2* reg, hashed_password& stored) {
  hashed_password moved = stored;
  if (IsChallengeForm(stored.algorithm)) {
    // An older-form value kept beside the verifier (a record moved before
    // the value was dropped) goes now.
    if (stored.old_cpw != 0 && reg && reg->recLength > 0 && SetPwHashInUser(moved, user) &&
        m4_RecordStore(reg, user.get_dpr(), true))
      stored.old_cpw = 0;
    return stored.pwhash.size() == 64;
  }
  if (!reg || reg->recLength <= 0 || !ChallengeFormOverOlderHash(moved)) return false;
  if (!SetPwHashInUser(moved, user) || !m4_RecordStore(reg, user.get_dpr(), true)) return false;
  stored = moved;
  return true;
}

}  // namespace

int MoveOlderPasswordsToChallengeForms() {
  const int saved = GetThreadCompno();
  std::vector<int> companies;
  for (int16_t at = 0; GetNextLocalCompany(&at);) companies.push_back(at);
  if (companies.empty()) companies.push_back(saved > 0 ? saved : 1);
  int moved = 0;
  for (int company : companies) {
    SetThreadCompno(company);
    for (const char* name : {"UserVc", "GlobalUserVc"}) {
      FileDesc2* reg = NameToVc(gdefsp, name);
      if (!reg || reg->recLength <= 0 || !HasField(record(reg), "PassWordHash")) continue;
      const bool global = std::string(name) == "GlobalUserVc";
      // The codes first: each record is stored again as it is moved.
      std::vector<std::string> codes;
      record r(reg);
      int32_t position = -1, positionRecid = -1;
      while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) {
        hashed_password hp;
        GetPwHashFromUser(r, hp);
        if (!IsChallengeForm(hp.algorithm) || hp.old_cpw != 0) codes.push_back(FieldText(r, "Code"));
      }
      for (const std::string& code : codes) {
        record user(reg);
        if (!FindUserByCode(code, user, global)) continue;
        hashed_password hp;
        GetPwHashFromUser(user, hp);
        const bool older = !IsChallengeForm(hp.algorithm);
        if (EnsureChallengeForm(user, reg, hp) && older) moved++;
      }
    }
  }
  SetThreadCompno(saved);
  if (moved > 0) Log(std::to_string(moved) + " users moved to the challenge login over their older password hash");
  return moved;
}

bool GetSaltForLogin(m4_slot_id slot, const std::string& name, const dictionary& options, dictionary& results) {
  FileDesc2* ureg = NameToVc(gdefsp, "UserVc");
  FileDesc2* creg = NameToVc(gdefsp, "CUVc");
  record user(ureg ? ureg : nullptr), customer(creg ? creg : nullptr);
  bool found = IdentifyUser(name, user, customer, options, results);
  hashed_password stored;
  GetPwHashFromUser(user, stored);
  // The special identities, customers and a database without users answer
  // as they are. Every other name answers as a user of the challenge
  // login, with no key that tells a user from a name no user has: a user
  // still on an older form is moved to its challenge form first.
  // A register without the hash fields (older definitions) cannot hold a
  // challenge form: its users answer as they are too.
  const std::string code = FieldText(user, "Code");
  const bool asItIs = found && (NoUsers() || IsSpecialUser(code) || results["is_customer"].ival != 0 ||
                                !HasField(user, "PassWordHash"));
  if (!asItIs && !name.empty()) {
    const bool challenge = found && EnsureChallengeForm(user, UserRegisterOf(results), stored);
    results.remove_all();
    DictSetInt(results, "is_customer", 0);
    DictSetInt(results, "is_global_user", 0);
    DictSetText(results, "custcode", "");
    DictSetText(results, "used_email", name.find('@') != std::string::npos ? name : "");
    DictSetText(results, "signature", name);
    if (!challenge) {
      // A name no user has (or a user without a password): the login
      // that follows fails as a wrong password does.
      stored = hashed_password();
      stored.cost = kScramMinCost;
      stored.pwsalt = StandInSalt(name);
      SetFieldText(user, "Code", name);
      SetFieldText(user, "LoginEmailAddr", "");
    }
    // The answer names the challenge; which form the record holds, only
    // the server's signature after a good proof tells.
    stored.algorithm = kPwAlgScram;
    found = true;
  }
  DictSetText(results, "pwhash_salt", stored.pwsalt);
  DictSetInt(results, "pwhash_algorithm", stored.algorithm);
  DictSetInt(results, "pwhash_cost", stored.cost);
  DictSetText(results, "pwhash_old_seed", FieldText(user, "Code"));
  // The second seed serves only the legacy values a login made in this
  // program hands to the identity service; a client over the network
  // gets none (it sends no legacy value), and so learns nothing from it.
  DictSetText(results, "pwhash_sid_seed", ProofFromClientPort(slot) ? "" : FieldText(user, "LoginEmailAddr"));
  if (!found || slot < 0) return found;
  SlotLoginChallenge challenge;
  challenge.user = name;
  challenge.expires = LoginNow() + kChallengeLifeMs;
  const std::string cnonce = DictText(options, "pwhash_cnonce");
  // A client nonce is Base64 text of modest length; anything else gets
  // no challenge (the login then fails).
  bool nonceOk = !cnonce.empty() && cnonce.size() <= 64;
  for (char c : cnonce) nonceOk = nonceOk && (isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=');
  if (stored.algorithm == kPwAlgScram && nonceOk) {
    challenge.cnonce = cnonce;
    challenge.snonce = cnonce + RandomBase64(18);
    DictSetText(results, "pwhash_snonce", challenge.snonce);
  }
  SetSlotChallenge(slot, challenge);
  return found;
}

namespace {

// The access view a login of the user (code) is given; customer for a
// login that is a customer's.
std::shared_ptr<SlotAccessRec> LoginAccess(const record& user, const std::string& code, bool customer) {
  std::shared_ptr<SlotAccessRec> access;
  if (NoUsers()) {
    access = nullptr;  // full access until the database has users
  } else if (code == kMasterUser) {
    access = std::make_shared<SlotAccessRec>();
    access->code = kMasterUser;
    access->defaultLevel = 5;
    access->rows.push_back({2, "NewUserWClass", 1});
  } else if (code == kGateUser) {
    access = GatewaySessionAccess();
  } else if (code == kAdminUser) {
    access = nullptr;
  } else {
    int16_t level = 1;
    access = DoGetAccessForUser(user, &level);
    // What no row names is open or closed by the user's start level alone
    // (1, or 5 for a start level of 1), whatever a group stores.
    access->defaultLevel = level;
    // A customer (web shop, web pages) is no user: as a session without a
    // user, no register, block or module is open to it.
    if (Int(user, "TypeOfUser") == 3 || customer) {
      access->defaultLevel = 5;
      access->modulesClosed = true;
    }
  }
  return access;
}

// The login stamp of a customer's login, which no user's record gives
// (a user's begins with a digit).
constexpr const char kCustomerStamp[] = "customer";

// What the user's record holds of his password: a login holds while the
// record holds the same.
std::string PasswordStamp(const record& user) {
  hashed_password hp;
  GetPwHashFromUser(user, hp);
  return std::to_string(hp.old_cpw) + ":" + std::to_string(hp.algorithm) + ":" + std::to_string(hp.cost) + ":" +
         hp.pwsalt + ":" + hp.pwhash;
}

// The session set-up of an accepted login.
void SetUpSession(m4_slot_id slot, const record& user, const dictionary& options, dictionary& results) {
  // Without users the code is the name the login gave (no record holds it).
  const std::string code = NoUsers() ? DictText(results, "signature") : FieldText(user, "Code");
  std::shared_ptr<SlotAccessRec> access = LoginAccess(user, code, results["is_customer"].ival != 0);
  (void)options;
  std::string lang = GetUserLangCode(user);
  DictSetText(results, "language", lang);
  // Client programs of type 9 take the company's own scripts only with
  // "EniOSQslcust"; the others as the module settings say.
  int64_t distribute = 0;
  (void)M4BlockGetInt(GetThreadCompno(), "ModuleBlock", kAutoDistributeQslField, &distribute);
  DictSetInt(results, "auto_distribute_qsl",
             SlotClientType(slot) == 9 && !(gbasep && gbasep->sw.iosQslcust) ? 0 : int32_t(distribute != 0));
  DictSetInt(results, "window_style", HasField(user, "WindowType") ? Int(user, "WindowType") : 1);
  // No password change is demanded of a fingerprint machine or of an
  // archived (read-only) database.
  int64_t biometric = 0;
  const bool noChange =
      (M4BlockGetInt(kInstallationBlocks, "LocalLoginOptBlock", "BiometricLogin", &biometric) && biometric == 1) ||
      IsArchivedState(false);
  DictSetInt(results, "change_password",
             !noChange && Int(user, "Newf") != 0 && Int(user, "PasswordNeverExpires") == 0 ? 1 : 0);
  DictSetInt(results, "is_external", Int(user, "limitedAccess"));
  DictSetText(results, "sales_group", FieldText(user, "SalesGroup"));
  if (slot < 0) {
    // A single-user program logs in on its main thread, which has no
    // session slot: the access view goes to the program's own session.
    if (IsMainThread() && !ServingClient()) SetOwnSessionAccess(access);
    return;
  }
  SetSlotSign(slot, code.c_str());
  SetSlotAccess(slot, access);
  SetSlotLoginStamp(slot, results["is_customer"].ival != 0 ? kCustomerStamp : PasswordStamp(user));
  SetSlotSalesGroup(slot, FieldText(user, "SalesGroup"));
  if (SlotArr r = AppSlotArrForSlotId(slot)) {
    r->custCode = CutSlotText(DictText(results, "custcode"), kSlotSignCap);
    r->userLang = CutSlotText(lang, 5);
    r->limitedAccess = int16_t(Int(user, "limitedAccess"));
  }
  SetUsersLastNumbers(slot, user);
  SetSlotPlace(slot, FieldText(user, "Location").c_str(), FieldText(user, "CurOurContact").c_str());
  if (SlotUsage(slot) == kSlotDuringLogin) (void)SetSlotUsage(slot, kSlotNormal);
  // The user's mailbox, user type and telephony codes.
  if (!code.empty() && results["is_customer"].ival == 0) {
    std::string number, name;
    int16_t userType = SlotUserType(slot);
    bool closed = false;
    (void)gUsersHooks.findUserMailboxName(code, &number, &name, &userType, &closed);
    SetSlotMailboxCode(slot, number);
    SetSlotMailboxName(slot, name);
    SetSlotMailboxClosed(slot, closed ? 1 : 0);
    SetSlotUserType(slot, userType);
    DictSetText(results, "mailbox_code", number);
    DictSetText(results, "mailbox_name", name);
  }
  SetSlotMailboxNo(slot, std::atoi(SlotMailboxCode(slot).c_str()));
  DictSetInt(results, "mailbox_no", SlotMailboxNo(slot));
  DictSetInt(results, "user_type", SlotUserType(slot));
  if (ServingClient() && !code.empty()) {
    FileDesc2* cu = NameToVc(gdefsp, "CUVc");
    record card(cu);
    if (cu && cu->recLength > 0 && GetUsersContactCard(code, false, card, nullptr)) {
      const std::string sip = FieldText(card, "SIPCode");
      SetSlotSIPCode(slot, sip.empty() ? FieldText(card, "Extension") : sip);
      const std::string mobile = FieldText(card, "Mobile");
      SetSlotPhoneCode(slot, mobile.empty() ? FieldText(card, "Phone") : mobile);
    }
    SetSlotSIPUserCode(slot, FieldText(user, "AstUserName"));
  }
  gUsersHooks.storeUserEvent(SlotMailboxNo(slot), slot, 1);
  SetSlotDeadline(slot, -1);
  char line[160];
  const std::string peer = SlotPeer(slot);
  std::snprintf(line, sizeof line, "Login: slot %d user %.20s from %.60s", int(slot), Shown(code).c_str(),
                peer.empty() ? "local" : peer.c_str());
  Log(line);
}

}  // namespace

namespace {
// Set only while Do_TryToLoginPreAuthenticated runs on this thread.
thread_local bool t_vouchedInProcess = false;
}  // namespace

int Do_TryToLoginPreAuthenticated(m4_slot_id slot, const std::string& name, const dictionary& options,
                                  dictionary& results) {
  t_vouchedInProcess = true;
  const int status = Do_TryToLogin(slot, name, options, results);
  t_vouchedInProcess = false;
  return status;
}

void NotePasswordChangeFailure(m4_slot_id slot) { LoginGuess(SlotUser(slot), SlotPeer(slot)).note_failure(LoginNow()); }

bool PasswordChangeBarred(m4_slot_id slot) { return LoginGuess(SlotUser(slot), SlotPeer(slot)).barred(LoginNow()); }

namespace {

// Whether proof is the one the empty password gives for a user whose
// stored challenge form is stored (seed: the user's code). The keys of the
// empty password are derived once per user, salt and cost, and kept: a
// flood of such attempts costs one derivation, not one each.
bool IsEmptyPasswordProof(const hashed_password& stored, const std::string& seed, const std::string& auth,
                          const std::string& proof) {
  static std::mutex lock;
  static std::map<std::string, ScramKeys> emptyKeys;  // bounded below
  const std::string key = std::to_string(stored.algorithm) + '\n' + seed + '\n' + stored.pwsalt + '\n' +
                          std::to_string(stored.cost);
  ScramKeys keys;
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = emptyKeys.find(key);
    if (it != emptyKeys.end()) {
      keys = it->second;
      known = true;
    }
  }
  if (!known) {
    if (!DeriveChallengeKeys(stored.algorithm, std::string(), seed, stored.pwsalt, stored.cost, keys)) return false;
    std::lock_guard<std::mutex> hold(lock);
    if (emptyKeys.size() >= 10000) emptyKeys.clear();
    emptyKeys[key] = keys;
  }
  return ScramClientProof(keys.clientKey, keys.storedKey, auth) == proof;
}

}  // namespace

bool LoginAttemptBarred(const std::string& name, const std::string& peer) {
  return LoginGuess(name, peer).barred(LoginNow());
}

int Do_TryToLogin(m4_slot_id slot, const std::string& name, const dictionary& options, dictionary& results) {
  DictSetInt(results, "old_user_session_id", -1);
  DictSetInt(results, "window_style", 1);
  const std::string peer = slot >= 0 ? SlotPeer(slot) : std::string();
  const LoginGuess guess(name, peer);
  const int64_t now = LoginNow();
  SlotLoginChallenge challenge;
  const bool hasChallenge = slot >= 0 && TakeSlotChallenge(slot, &challenge);
  // Every attempt, refused ones too, starts from the series' defaults.
  SetNumberSeriesDefaults(slot);

  // uniform: the refusal tells nothing of the user (unknown, wrong
  // password, closed, barred all answer alike).
  auto refuse = [&](const char* why, bool count, bool uniform = true) {
    if (slot >= 0) SetSlotSign(slot, "");
    int suppressed = 0;
    if (LoginRefusalLogDue(now, &suppressed)) {
      std::string line = "Login refused: " + Shown(name) + " from " + (peer.empty() ? "local" : peer) + " (" + why + ")";
      if (suppressed > 0) line += "; " + std::to_string(suppressed) + " more refused in the last minute";
      Log(line);
    }
    if (count) guess.note_failure(now);
    // A barred attempt is recorded under the name tried (identification
    // did not run); others under the identified user, when any.
    const std::string recorded = count ? DictText(results, "signature") : name;
    const int32_t exception = results["old_user_session_id"].ival;
    if (uniform) {
      results.remove_all();
      DictSetInt(results, "old_user_session_id", -1);
      DictSetInt(results, "window_style", 1);
      DictSetInt(results, "errorcode", kErrUnknownUser);
    }
    StoreUserLogin(kLoginRefused, recorded, slot, GetThreadCompno(), 0, exception);
    return kLoginRefused;
  };

  // The guessing limit comes before any proof is looked at.
  if (guess.barred(now)) return refuse("too many failed attempts", false);

  FileDesc2* ureg = NameToVc(gdefsp, "UserVc");
  FileDesc2* creg = NameToVc(gdefsp, "CUVc");
  record user(ureg), customer(creg);
  if (!IdentifyUser(name, user, customer, options, results)) return refuse("unknown", true);
  const std::string code = NoUsers() ? name : FieldText(user, "Code");
  if (slot >= 0) SetSlotSign(slot, code.c_str());
  DictSetInt(results, "valid_email", 1);
  DictSetText(results, "login_email", FieldText(user, "LoginEmailAddr"));
  CheckLoginEmail(slot, code, user, options, results);

  bool accepted = false;
  bool emptyAutomatic = false;
  if (NoUsers()) {
    Log(NoUsersWarning(GetThreadCompno()));
    accepted = true;
  } else if (code == kAdminUser) {
    // The administrator code is identified only off a client's request:
    // the local console.
    accepted = !ServingClient();
  } else if (code == kMasterUser) {
    int64_t chsum = 0;
    const int32_t offered = options["master_password"].ival;
    accepted = M4BlockGetInt(GetThreadCompno(), "LocalLoginOptBlock", "chsum", &chsum) && chsum != 0 &&
               int32_t(chsum) == offered;
  } else if (code == kGateUser) {
    // The password the server started its gateway with ("AutoPassword",
    // or the one made for that start). The gateway, a client, answers the
    // challenge the salt step gave for its name (the stand-in salt and the
    // least cost); a proof of the older form is compared as it was.
    const std::string gate = gbasep ? ToStd(gusersp->gatewayPassword) : std::string();
    if (!gate.empty()) {
      std::string proof;
      const bool fresh = hasChallenge && challenge.user == name && !challenge.snonce.empty() &&
                         now <= challenge.expires && DictText(options, "pwhash_snonce") == challenge.snonce;
      if (fresh && FromBase64(DictText(options, ChallengeProofKey(kPwAlgScram)), proof) && !proof.empty()) {
        const std::string salt = StandInSalt(name);
        ScramKeys keys;
        if (ScramDerive(gate, salt, kScramMinCost, keys)) {
          const std::string auth = ScramAuthMessage(name, challenge.cnonce, challenge.snonce, salt, kScramMinCost);
          accepted = ScramVerifyProof(keys.storedKey, auth, proof);
          if (accepted) DictSetText(results, "pwhash_server_sig", Base64Of(ScramServerSignature(keys.serverKey, auth)));
        }
      } else if (ProofFromClientPort(slot) && !(gbasep && gbasep->cmd.allowLegacyLogin)) {
        // An older form's proof is a fixed value of the password: one
        // captured on the way would log in as the gateway again. From a
        // client it is taken only when allowed, as any user's.
        return refuse("a legacy password proof from a client", true);
      } else {
        hashed_password expected, offered;
        CalcPassword(gate, expected);
        GetPwHashFromOptions(options, offered);
        accepted = CheckPassword(expected, offered);
      }
    }
  } else if (Int(user, "Closed") != 0) {
    DictSetInt(results, "errorcode", kErrUnknownUser);
    return refuse("closed", true);
  } else if (options["vantorelid_web_preauthenticated"].ival == 1 &&
             ((!ServingClient() && slot < 0) || t_vouchedInProcess)) {
    // Only the web server inside this process vouches for a person; from
    // a client the option means nothing.
    accepted = true;
  } else {
    // "ignore_password" is never honoured.
    int64_t biometric = 0;
    const bool bioOnly = M4BlockGetInt(GetThreadCompno(), "LocalLoginOptBlock", "BiometricLogin", &biometric) &&
                         biometric == 1;
    hashed_password stored, offered;
    GetPwHashFromUser(user, stored);
    GetPwHashFromOptions(options, offered);
    bool good = false;
    if (!bioOnly) {
      bool challenged = false;
      if (IsChallengeForm(stored.algorithm)) {
        // The proof of the form the record holds; the client sent one for
        // each form.
        std::string proof;
        const bool fresh = hasChallenge && challenge.user == name && !challenge.snonce.empty() &&
                           now <= challenge.expires && DictText(options, "pwhash_snonce") == challenge.snonce;
        challenged = fresh;
        if (fresh && FromBase64(DictText(options, ChallengeProofKey(stored.algorithm)), proof) &&
            stored.pwhash.size() == 64) {
          const std::string auth =
              ScramAuthMessage(name, challenge.cnonce, challenge.snonce, stored.pwsalt, stored.cost);
          good = ScramVerifyProof(stored.pwhash.substr(0, 32), auth, proof);
          if (good) DictSetText(results, "pwhash_server_sig", Base64Of(ScramServerSignature(stored.pwhash.substr(32), auth)));
          // A client's automatic login tries the last user with an empty
          // password at its start. Refused, that proof tells nothing of the
          // password and is not counted as a guess; any other proof with
          // the automatic flag is.
          if (!good && options["auto_login"].ival == 1)
            emptyAutomatic = IsEmptyPasswordProof(stored, code, auth, proof);
        }
      }
      const bool legacyOffered = offered.old_cpw != 0 || offered.sid_cpw != 0 || !offered.pwhash.empty();
      // A user with a challenge verifier logs in only by the challenge.
      if (!good && !IsChallengeForm(stored.algorithm) && (legacyOffered || !challenged)) {
        if (ProofFromClientPort(slot) && !(gbasep && gbasep->cmd.allowLegacyLogin)) {
          // A legacy proof is a fixed value: one captured on the way would
          // log in again. From a client it is taken only when allowed.
          if (!challenged) return refuse("a legacy password proof from a client", true);
        } else {
          good = LegacyProofGood(code, user, stored, offered, results);
        }
      }
    }
    if (!good) DictSetInt(results, "errorcode", kErrUnknownUser);
    if (results["is_customer"].ival != 0) {
      // A customer passes with its own stored "Password" when logins are
      // allowed for it; a blank one passes nobody.
      const int32_t custPw = Long(customer, "Password");
      if (Int(customer, "AllowLogin") != 0 && custPw != 0 && offered.old_cpw == custPw &&
          (!ProofFromClientPort(slot) || (gbasep && gbasep->cmd.allowLegacyLogin))) {
        DictSetText(results, "custcode", FieldText(customer, "Code"));
        DictSetText(results, "mailbox_name", FieldText(customer, "Name"));
        DictSetText(results, "mailbox_code", "");
        good = true;
      }
    }
    if (results["is_customer"].ival == 0 && Int(user, "CanUseOS") > 0 && Int(user, "CanUseOS") != SlotClientType(slot)) {
      DictSetInt(results, "old_user_session_id", -3);
      DictSetInt(results, "errorcode", kErrClientTypeNotAllowed);
      return refuse("client type not allowed", !good, !good);
    }
    accepted = good;
    if (good && stored.algorithm != kPwAlgScram && g_offerUpgrade && slot >= 0 && results["is_customer"].ival == 0 &&
        HasField(user, "PassWordHash")) {
      // The client that typed the password may now send the plain
      // challenge keys of this user, with the salt offered here, once
      // (request 2018). Offered only now, after the proof: the salt
      // answer of a user on an older form is that of any other.
      SlotLoginChallenge upgrade;
      upgrade.upgradeCost = kScramMinCost;
      upgrade.upgradeAllowed = true;
      upgrade.user = code;
      upgrade.expires = now + kChallengeLifeMs;
      upgrade.upgradeSalt = SharedUpgradeSalt(code, now, upgrade.expires);
      SetSlotChallenge(slot, upgrade);
      DictSetText(results, "pwhash_upgrade_salt", upgrade.upgradeSalt);
      DictSetInt(results, "pwhash_upgrade_cost", upgrade.upgradeCost);
    }
  }
  if (!accepted) return refuse(emptyAutomatic ? "an automatic login without a password" : "wrong password", !emptyAutomatic);
  if (!CheckOtherSessions(slot, code, results)) return refuse("the company allows one connection", false, false);
  {
    int error = 0;
    std::string why;
    if (!SessionPlaceFree(slot, code, &error, &why)) {
      DictSetInt(results, "errorcode", error);
      return refuse(why.c_str(), false, false);
    }
  }
  guess.note_success();
  SetUpSession(slot, user, options, results);
  EndReplacedSessions(slot);
  StoreUserLogin(kLoginAccepted, code, slot, GetThreadCompno(), 0, results["old_user_session_id"].ival);
  if (slot >= 0) AddToLoginJournal(slot, false);
  return kLoginAccepted;
}

bool RecheckSlotLogin(m4_slot_id slot) {
  if (slot < 0 || NoUsers()) return true;
  const std::string code = SlotUser(slot);
  if (code.empty()) return false;
  // A customer's login (a customer's code, no user's) keeps the closed
  // rights it was given; a user made later with that code is not it.
  if (IsSpecialUser(code) || SlotLoginStamp(slot) == kCustomerStamp) return true;
  FileDesc2* reg = NameToVc(gdefsp, "UserVc");
  if (!reg || reg->recLength <= 0) return true;
  record user(reg);
  if (!FindUserByCode(code, user, false) && !FindUserByCode(code, user, true)) return false;
  if (Int(user, "Closed") != 0 || PasswordStamp(user) != SlotLoginStamp(slot)) return false;
  // The customer a user works for (his slot's customer code) changes
  // nothing of his own rights.
  SetSlotAccess(slot, LoginAccess(user, code, false));
  SetSlotSalesGroup(slot, FieldText(user, "SalesGroup"));
  if (SlotArr r = AppSlotArrForSlotId(slot)) r->limitedAccess = int16_t(Int(user, "limitedAccess"));
  return true;
}

bool Do_UpdateUserPassword(const std::string& code, bool global, const hashed_password& hp) {
  FileDesc2* reg = NameToVc(gdefsp, global ? "GlobalUserVc" : "UserVc");
  if (!reg || reg->recLength <= 0) return false;
  record user(reg);
  if (!FindUserByCode(code, user, global)) return false;
  if (!SetPwHashInUser(hp, user)) return true;
  return m4_RecordStore(reg, user.get_dpr(), true);
}

bool Do_UpgradeUserPassword(m4_slot_id slot, const std::string& code, bool global, const std::string& pwhash,
                            const std::string& salt, int32_t algorithm, int32_t cost) {
  SlotLoginChallenge challenge;
  if (slot < 0 || !TakeSlotChallenge(slot, &challenge)) return false;
  const bool ok = challenge.upgradeAllowed && challenge.user == code && SlotUser(slot) == code &&
                  LoginNow() <= challenge.expires && algorithm == kPwAlgScram && cost >= kScramMinCost &&
                  cost == challenge.upgradeCost && salt == challenge.upgradeSalt && pwhash.size() == 64;
  if (!ok) {
    Log("Password upgrade refused for slot " + std::to_string(slot));
    return false;
  }
  // A login of the same user that was accepted meanwhile may have moved
  // it already: the keys stored stay, as other sessions hold them (with
  // the shared salt they are these very keys).
  FileDesc2* reg = NameToVc(gdefsp, global ? "GlobalUserVc" : "UserVc");
  if (reg && reg->recLength > 0) {
    record user(reg);
    hashed_password stored;
    if (FindUserByCode(code, user, global)) {
      GetPwHashFromUser(user, stored);
      if (stored.algorithm == kPwAlgScram) {
        ForgetUpgradeSalt(code);
        if (stored.pwsalt == salt && stored.cost == cost && stored.pwhash == pwhash) return true;
        Log("Password upgrade for slot " + std::to_string(slot) + " not stored: the user was moved meanwhile");
        return false;
      }
    }
  }
  hashed_password hp;
  hp.algorithm = kPwAlgScram;
  hp.cost = cost;
  hp.pwsalt = salt;
  hp.pwhash = pwhash;
  hp.old_cpw = 0;
  // Never a downgrade: only a user on an older form reaches here (an
  // accepted login offers the upgrade only for algorithms 0, 1, 3 and 4).
  const bool stored = Do_UpdateUserPassword(code, global, hp);
  if (stored) {
    ForgetUpgradeSalt(code);
    // The same password in its new form: this slot's login still holds.
    FileDesc2* users = NameToVc(gdefsp, global ? "GlobalUserVc" : "UserVc");
    if (users && users->recLength > 0) {
      record user(users);
      if (FindUserByCode(code, user, global)) SetSlotLoginStamp(slot, PasswordStamp(user));
    }
  }
  return stored;
}

void StoreUserLogin(int outcome, const std::string& user, m4_slot_id slot, int company, int event, int exception) {
  DoStoreUserLogin(outcome, user, company, event, slot >= 0 ? SlotPeer(slot) : std::string(), SlotClientType(slot),
                   std::max<int32_t>(SlotClientOS(slot), 0), exception);
}

void DoStoreUserLogin(int outcome, const std::string& user, int company, int event, const std::string& machineIP,
                      int32_t clientType, int32_t clientOS, int exception) {
  FileDesc2* reg = NameToVc(gdefsp, "UserLoginVc");
  if (!reg || reg->recLength <= 0 || user.empty()) return;
  record r(reg);
  if (HasField(r, "SerNr")) {
    // The next serial number (the records layer's -1 numbering is not
    // there for native inserts).
    r.set_long("SerNr", NextSerialNumber(reg));
  }
  if (HasField(r, "Successful")) r.set_integer("Successful", int16_t(outcome));
  if (HasField(r, "Company")) r.set_integer("Company", int16_t(company));
  if (HasField(r, "Event")) r.set_integer("Event", int16_t(event));
  SetFieldText(r, "MachineIP", machineIP);
  SetFieldText(r, "User", user.substr(0, 20));
  if (HasField(r, "evDate")) {
    m4date today{};
    GetCurDate(&today);
    r.set_date("evDate", today);
  }
  if (HasField(r, "evTime")) {
    short hour = 0, minute = 0, second = 0, ms = 0;
    GetCurTime(&hour, &minute, &second, &ms);
    r.set_time("evTime", M4TimeRec{int8_t(hour), int8_t(minute), int8_t(second), int8_t(ms / 10)});
  }
  if (HasField(r, "ClientType")) r.set_long("ClientType", clientType);
  if (HasField(r, "ClientOS")) r.set_long("ClientOS", clientOS);
  if (HasField(r, "GUIType")) r.set_long("GUIType", -1);
  if (outcome != 0 && event == 0 && HasField(r, "Exception")) r.set_integer("Exception", exception == -8 || exception == -9);
  if (outcome != 0 && event == 0 && HasField(r, "VantorelIDLogin")) r.set_integer("VantorelIDLogin", exception == -12);
  int32_t recid = -1;
  int16_t error = 0;
  (void)m4_InsertPost1(reg, r.get_dpr(), &recid, &error, -1);
}

bool DoLoginHist() {
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (!rc || rc->recLength <= 0) return false;
  record criteria(rc);
  RcWDefaultVals(criteria, "");
  auto text = [&criteria](const char* field, const std::string& value) {
    if (HasField(criteria, field)) SetFieldText(criteria, field, value);
  };
  if (HasField(criteria, "Media")) criteria.set_integer("Media", 6);  // the screen
  text("critname", "");
  text("repname", "UserHistRn");
  text("f1", CurrentUserSign());
  // Today and the two days before.
  m4date today{}, first{};
  GetCurDate(&today);
  AddDate(&today, -2, &first);
  if (HasField(criteria, "sEndDate")) criteria.set_date("sEndDate", today);
  if (HasField(criteria, "sStartDate")) criteria.set_date("sStartDate", first);
  return gUsersHooks.runReport(rc, criteria.get_dpr());
}

void IdleLoginHistory() {
  if (!gusersp || !gusersp->loginHistoryRequested) return;
  (void)DoLoginHist();
  gusersp->loginHistoryRequested = false;
}

int CountExceptionLoginDays(const std::string& user) {
  FileDesc2* reg = NameToVc(gdefsp, "UserLoginVc");
  if (!reg || reg->recLength <= 0 || user.empty() || !HasField(record(reg), "Exception")) return 0;
  struct Entry {
    bool success, exception;
    m4date date;
  };
  // The user's records in the order they were written (serial numbers
  // grow), then read newest first.
  std::vector<Entry> entries;
  const std::string code = user.substr(0, 20);
  record r(reg);
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) {
    if (FieldText(r, "User") != code || Int(r, "Event") != 0) continue;
    Entry e{Int(r, "Successful") != 0, Int(r, "Exception") != 0, {}};
    if (HasField(r, "evDate")) r.get_date("evDate", e.date);
    entries.push_back(e);
  }
  int days = 0;
  bool first = true;
  m4date last{};
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->success && !it->exception) break;
    if (!it->exception) continue;
    if (first || it->date.day != last.day || it->date.month != last.month || it->date.year != last.year) days++;
    first = false;
    last = it->date;
  }
  return days;
}

void WarnOfCompaniesWithoutUsers() {
  const int saved = GetThreadCompno();
  std::vector<int> companies;
  for (int16_t at = 0; GetNextLocalCompany(&at);) companies.push_back(at);
  if (companies.empty()) companies.push_back(saved > 0 ? saved : 1);
  for (int company : companies) {
    SetThreadCompno(company);
    if (NoUsers()) Log(NoUsersWarning(company));
  }
  SetThreadCompno(saved);
}
