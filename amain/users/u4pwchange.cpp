#include "users/u4pwchange.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "base/utf8.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "values/m4date.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "base/m4dictionary.h"
#include "users/u4login.h"
#include "users/u4pwhash.h"

namespace {

// Days from 1 January 1980 to today: the day of the last change kept in
// the user record.
int32_t TodaysDayNumber() {
  m4date today{}, epoch{1, 1, 1980, 0};
  GetCurDate(&today);
  int32_t days = 0;
  DateDiff(&today, &epoch, &days);
  return days;
}

// A history record (code, value, register name) in the register; found
// tells whether one exists already.
bool InHistory(const char* historyReg, const std::string& code, int32_t value, const char* fileName) {
  FileDesc2* reg = NameToVc(gdefsp, historyReg);
  if (!reg || reg->recLength <= 0) return false;
  record r(reg);
  SetFieldText(r, "Code", code);
  if (HasField(r, "Password")) r.set_long("Password", value);
  SetFieldText(r, "FileName", fileName);
  return m4_ReadFirstLPMain(reg, r.get_dpr(), 0, 1, nullptr, nullptr) && FieldText(r, "Code") == code &&
         (!HasField(r, "Password") || r.get_long("Password") == value) && FieldText(r, "FileName") == fileName;
}

void HistoryAdd(const char* historyReg, const std::string& code, int32_t value, const char* fileName) {
  FileDesc2* reg = NameToVc(gdefsp, historyReg);
  if (!reg || reg->recLength <= 0) return;
  record r(reg);
  SetFieldText(r, "Code", code);
  if (HasField(r, "Password")) r.set_long("Password", value);
  SetFieldText(r, "FileName", fileName);
  (void)m4_RecordStore(reg, r.get_dpr(), true);
}

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

// The settings' rules, applied here as well as in the dialog: a client
// cannot skip them. A refusal is 1029 (the rule's text is the dialog's).
bool PassesRules(const std::string& password, const std::string& code, int16_t* error) {
  if (PasswordRuleFailure(password, ReadPasswordRules(GetThreadCompno())) == 0) return true;
  Log("Password change for " + code.substr(0, 20) + " refused: the password settings' rules");
  if (error) *error = kErrPasswordRefused;
  return false;
}

// The user's record from the global user register, else from the
// company's; global tells which. The register that holds it, or null when
// neither does.
FileDesc2* FindUserAnywhere(const std::string& code, record& user, bool* global) {
  *global = true;
  FileDesc2* reg = NameToVc(gdefsp, "GlobalUserVc");
  user = record(reg);
  if (FindUserByCode(code, user, true)) return reg;
  *global = false;
  reg = NameToVc(gdefsp, "UserVc");
  user = record(reg);
  return FindUserByCode(code, user, false) ? reg : nullptr;
}

}  // namespace

bool OldPasswordUsed(const std::string& code, int32_t crypted, const char* registerName) {
  return InHistory("UserPasswdVc", code, crypted, registerName);
}

bool OldGlobalPasswordUsed(const std::string& code, int32_t crypted, const char* registerName) {
  return InHistory("GlobalUserPasswdVc", code, crypted, registerName);
}

int32_t PasswordHistoryValue(const std::string& password, const std::string& code, int cost) {
  unsigned char out[4] = {};
  const std::string salt = code.empty() ? std::string("-") : code;
  PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                    int(salt.size()), cost > 0 ? cost : 1, EVP_sha256(), 4, out);
  const uint32_t v = (uint32_t(out[0]) << 24) | (uint32_t(out[1]) << 16) | (uint32_t(out[2]) << 8) | out[3];
  return v == 0 ? 1 : int32_t(v);
}

PasswordRules ReadPasswordRules(int company) {
  PasswordRules rules;
  const BlockDesc* block = NameToBlock("PasswdSetBlock");
  if (!block || block->kind != 1 || block->fieldCount < 4) return rules;
  // The members are known by their place in the block: minimum length,
  // history switch, the two character rules.
  int64_t values[4] = {};
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; i < 4; i++) {
    const std::string name(reinterpret_cast<const char*>(fields[i].name + 1), fields[i].name[0]);
    if (!M4BlockGetInt(company, "PasswdSetBlock", name.c_str(), &values[i])) return PasswordRules{};
  }
  rules.minLength = int32_t(values[0] > 0 ? values[0] : 0);
  rules.history = values[1] != 0;
  rules.needsOtherThanLowerOrDigit = values[2] != 0;
  rules.needsDigit = values[3] != 0;
  return rules;
}

int32_t PasswordRuleFailure(const std::string& password, const PasswordRules& rules) {
  int32_t characters = 0;
  bool other = false, digit = false;
  const int32_t last = int32_t(password.size()) - 1;
  for (int32_t at = 0; at <= last;) {
    const int32_t c = GetUtf8Ch(password.data(), at, last);
    characters++;
    const bool isDigit = c >= '0' && c <= '9';
    digit |= isDigit;
    // Not a digit, and no upper-case form other than itself: an upper-case
    // letter, a symbol or a character without case.
    other |= !isDigit && is_uppercase(c);
  }
  if (rules.minLength > 0 && characters < rules.minLength) return kRuleTooShort;
  if (rules.needsOtherThanLowerOrDigit) return other ? 0 : kRuleNeedsOther;
  if (rules.needsDigit && !digit) return kRuleNeedsDigit;
  return 0;
}

namespace {

// Whether the slot's user has every right: no access view, or one of a
// user in no access group whose start level limits nothing.
bool FullRights(m4_slot_id slot) {
  const auto access = SlotAccess(slot);
  return !access || (access->code.empty() && access->rows.empty() && access->defaultLevel != 5);
}

// From a client (from is its slot): another's password, or one without
// the old password, only for a user who may run "AdminClient" (as every
// action, a user with every right may). Logged and given its message
// number when refused.
bool ClientMayChange(m4_slot_id from, bool own, bool waived, const char* what, int16_t* error) {
  if (from < 0 || (own && !waived) || FullRights(from) || SlotUserCanAction(from, "AdminClient", false))
    return true;
  Log(std::string(what) + " refused for slot " + std::to_string(from) + ": not an administrator");
  if (error) *error = kErrPasswordChangeNotAllowed;
  return false;
}

}  // namespace

bool Do_ChangePassword(const record& request, m4_slot_id from, int16_t* error) {
  if (error) *error = 0;
  const int mode = HasField(request, "ArtMode") ? request.get_integer("ArtMode") : 0;
  const std::string code = FieldText(request, "ObjStr");
  const bool waived = HasField(request, "Notation") && request.get_integer("Notation") != 0;
  const std::string oldPw = FieldText(request, "AccStr");
  const std::string first = FieldText(request, "FirstAcc"), second = FieldText(request, "LastAcc");
  if (!ClientMayChange(from, mode == 0 && !code.empty() && code == SlotUser(from), waived, "Password change", error))
    return false;
  if (mode == 1) {
    FileDesc2* cu = NameToVc(gdefsp, "CUVc");
    if (!cu || cu->recLength <= 0) return false;
    record c(cu);
    SetFieldText(c, "Code", code);
    if (!m4_ReadFirstLPMain(cu, c.get_dpr(), 1, 1, nullptr, nullptr) || FieldText(c, "Code") != code) {
      if (error) *error = kErrPasswordChangeNoUser;
      return false;
    }
    const int32_t stored = HasField(c, "Password") ? c.get_long("Password") : 0;
    if (!waived && stored != -1 && CalcPasswordOld(oldPw, code, 0) != stored) {
      if (error) *error = kErrOldPassword;
      return false;
    }
    if (!ConstantTimeEqual(first, second)) {
      if (error) *error = kErrNewPasswordsDiffer;
      return false;
    }
    if (!PassesRules(first, code, error)) return false;
    const int32_t value = CalcPasswordOld(first, code, 0);
    if (HasField(c, "Password")) c.set_long("Password", value);
    if (!m4_RecordStore(cu, c.get_dpr(), true)) return false;
    HistoryAdd("UserPasswdVc", code, value, "CUVc");
    return true;
  }
  if (mode != 0) return false;
  bool global = true;
  record user(NameToVc(gdefsp, "GlobalUserVc"));
  FileDesc2* const reg = FindUserAnywhere(code, user, &global);
  if (!reg) {
    if (error) *error = kErrPasswordChangeNoUser;
    return false;
  }
  hashed_password stored;
  GetPwHashFromUser(user, stored);
  if (!waived && !CheckClearPassword(stored, oldPw)) {
    if (error) *error = kErrOldPassword;
    return false;
  }
  if (!ConstantTimeEqual(first, second)) {
    if (error) *error = kErrNewPasswordsDiffer;
    return false;
  }
  if (!PassesRules(first, code, error)) return false;
  const hashed_password fresh = NewScramHash(first, kScramMinCost);
  const int32_t history = PasswordHistoryValue(first, code, kScramMinCost);
  const char* historyReg = global ? "GlobalUserPasswdVc" : "UserPasswdVc";
  if (ReadPasswordRules(GetThreadCompno()).history &&
      (global ? OldGlobalPasswordUsed(code, history, "UserVc") : OldPasswordUsed(code, history, "UserVc"))) {
    if (error) *error = kErrPasswordRefused;
    return false;
  }
  (void)(global ? SetPwHashInGlobalUser(fresh, user) : SetPwHashInUser(fresh, user));
  if (HasField(user, "Newf")) user.set_integer("Newf", 0);
  if (HasField(user, "Magic")) user.set_long("Magic", TodaysDayNumber());
  if (!m4_RecordStore(reg, user.get_dpr(), true)) return false;
  HistoryAdd(historyReg, code, history, "UserVc");
  if (global) {
    // The company's own copy of a global user follows.
    record local(NameToVc(gdefsp, "UserVc"));
    if (FindUserByCode(code, local, false) && SetPwHashInUser(fresh, local))
      (void)m4_RecordStore(local.get_fnr(), local.get_dpr(), true);
  }
  return true;
}

std::string PasswordChangePurpose(int16_t type) { return "password change " + std::to_string(type); }

std::string PackChangeFields(const std::string& oldPw, const std::string& first, const std::string& second) {
  std::string out;
  for (const std::string* text : {&oldPw, &first, &second}) {
    const size_t n = text->size() < 0xFFFF ? text->size() : 0xFFFF;
    out.push_back(char(n >> 8));
    out.push_back(char(n & 0xFF));
    out.append(*text, 0, n);
  }
  return out;
}

bool UnpackChangeFields(const std::string& packed, std::string& oldPw, std::string& first, std::string& second) {
  size_t at = 0;
  for (std::string* text : {&oldPw, &first, &second}) {
    if (at + 2 > packed.size()) return false;
    const size_t n = (size_t(static_cast<unsigned char>(packed[at])) << 8) | static_cast<unsigned char>(packed[at + 1]);
    at += 2;
    if (at + n > packed.size()) return false;
    text->assign(packed, at, n);
    at += n;
  }
  return at == packed.size();
}

bool OpenPasswordChange(m4_slot_id slot, int16_t type, const dictionary& options, record& request) {
  for (const char* field : {"AccStr", "FirstAcc", "LastAcc"}) SetFieldText(request, field, "");
  auto refuse = [&](const char* why) {
    Log("Password change refused for slot " + std::to_string(slot) + ": " + why);
    return false;
  };
  SlotLoginChallenge challenge;
  if (slot < 0 || !TakeSlotChallenge(slot, &challenge)) return refuse("no challenge");
  if (challenge.snonce.empty() || LoginNow() > challenge.expires ||
      !ConstantTimeEqual(DictText(options, "pwhash_snonce"), challenge.snonce))
    return refuse("no challenge");
  const std::string own = SlotUser(slot);
  FileDesc2* ureg = NameToVc(gdefsp, "UserVc");
  FileDesc2* creg = NameToVc(gdefsp, "CUVc");
  record user(ureg), customer(creg);
  dictionary none, identified;
  if (own.empty() || challenge.user != own || !IdentifyUser(challenge.user, user, customer, none, identified) ||
      identified["is_customer"].ival != 0 || FieldText(user, "Code") != own)
    return refuse("not the session's user");
  hashed_password stored;
  GetPwHashFromUser(user, stored);
  if (!IsChallengeForm(stored.algorithm) || stored.pwhash.size() != 64) return refuse("no challenge login");
  std::string proof, box, packed;
  if (!FromBase64(DictText(options, ChallengeProofKey(stored.algorithm)), proof) ||
      !FromBase64(DictText(options, "pwchange_box"), box))
    return refuse("proof does not read");
  const std::string auth = ScramAuthMessage(challenge.user, challenge.cnonce, challenge.snonce, stored.pwsalt, stored.cost);
  std::string clientKey = ScramRecoverClientKey(stored.pwhash.substr(0, 32), auth, proof);
  if (clientKey.empty()) return refuse("wrong proof");
  std::string key = ScramSharedKey(clientKey, PasswordChangePurpose(type), auth);
  const bool opened = OpenBox(key, box, packed);
  OPENSSL_cleanse(clientKey.data(), clientKey.size());
  OPENSSL_cleanse(key.data(), key.size());
  std::string oldPw, first, second;
  const bool read = opened && UnpackChangeFields(packed, oldPw, first, second);
  if (!packed.empty()) OPENSSL_cleanse(packed.data(), packed.size());
  if (!read) return refuse("sealed passwords do not open");
  SetFieldText(request, "AccStr", oldPw);
  SetFieldText(request, "FirstAcc", first);
  SetFieldText(request, "LastAcc", second);
  for (std::string* text : {&oldPw, &first, &second})
    if (!text->empty()) OPENSSL_cleanse(text->data(), text->size());
  return true;
}

bool Do_ChangeDiscPassword(const record& request, m4_slot_id from, int16_t* error) {
  if (error) *error = 0;
  if ((HasField(request, "ArtMode") ? request.get_integer("ArtMode") : 0) != 0) return false;
  const std::string code = FieldText(request, "ObjStr");
  const bool waived = HasField(request, "Notation") && request.get_integer("Notation") != 0;
  if (!ClientMayChange(from, !code.empty() && code == SlotUser(from), waived, "Discount password change", error))
    return false;
  bool global = true;
  record user(NameToVc(gdefsp, "GlobalUserVc"));
  FileDesc2* const reg = FindUserAnywhere(code, user, &global);
  if (!reg) {
    if (error) *error = kErrPasswordChangeNoUser;
    return false;
  }
  // -1 stands for no password, as 0 does.
  const auto value = [&](const std::string& password) {
    const int32_t v = CalcPasswordOld(password, code, 0);
    return v == -1 ? 0 : v;
  };
  int32_t stored = HasField(user, "DiscPassword") ? user.get_long("DiscPassword") : 0;
  if (stored == -1) stored = 0;
  if (!waived && value(FieldText(request, "AccStr")) != stored) {
    if (error) *error = kErrOldPassword;
    return false;
  }
  const std::string first = FieldText(request, "FirstAcc");
  const int32_t fresh = value(first);
  if (fresh != value(FieldText(request, "LastAcc"))) {
    if (error) *error = kErrNewPasswordsDiffer;
    return false;
  }
  const char* historyReg = global ? "GlobalUserPasswdVc" : "UserPasswdVc";
  if (global && ReadPasswordRules(GetThreadCompno()).history && OldGlobalPasswordUsed(code, fresh, "DiscUserVc")) {
    if (error) *error = kErrPasswordRefused;
    return false;
  }
  if (HasField(user, "DiscPassword")) user.set_long("DiscPassword", fresh);
  if (HasField(user, "Magic2")) user.set_long("Magic2", TodaysDayNumber());
  if (!m4_RecordStore(reg, user.get_dpr(), true)) return false;
  HistoryAdd(historyReg, code, fresh, "DiscUserVc");
  return true;
}

namespace {

// A value below bound from the cryptographic random source, without the
// bias of a plain remainder.
uint32_t RandomBelow(uint32_t bound) {
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  uint32_t value = 0;
  do {
    while (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    }
  } while (value >= limit);
  return value % bound;
}

}  // namespace

void GeneratePassword(int16_t length, hstring& out) {
  out.copyc("");
  if (length < 1) return;
  static constexpr char kUpper[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  static constexpr char kDigits[] = "23456789";
  // Letters and digits without the look-alikes I, O, l, 0 and 1.
  static constexpr char kAll[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  int n = length;
  const PasswordRules rules = ReadPasswordRules(GetThreadCompno());
  if (rules.minLength > n) n = rules.minLength;
  if (n > 255) n = 255;
  std::string text;
  for (int i = 0; i < n; i++) text.push_back(kAll[RandomBelow(sizeof kAll - 1)]);
  if (n >= 2) {
    // One upper-case letter and one digit at two random places.
    const uint32_t a = RandomBelow(uint32_t(n));
    uint32_t b = RandomBelow(uint32_t(n - 1));
    if (b >= a) b++;
    text[a] = kUpper[RandomBelow(sizeof kUpper - 1)];
    text[b] = kDigits[RandomBelow(sizeof kDigits - 1)];
  }
  out.copy_data(text.data(), int(text.size()));
}
