// Password change of a user (the login password, written as algorithm 2)
// or of a customer's web password, from the request record "RcVc":
// "ArtMode" (0 user, 1 customer), "ObjStr" (the code), "Notation" (not 0:
// the old password is not asked), "AccStr" (old), "FirstAcc" and
// "LastAcc" (new, twice).
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"

class dictionary;
class hstring;
class record;

constexpr int16_t kErrOldPassword = 1966;
constexpr int16_t kErrNewPasswordsDiffer = 1967;
constexpr int16_t kErrPasswordRefused = 1029;
// Refusals that say why (their texts are the language file's).
constexpr int16_t kErrPasswordChangeNotAllowed = 29101;
constexpr int16_t kErrPasswordChangeBarred = 29102;
constexpr int16_t kErrPasswordChangeUnconfirmed = 29103;
constexpr int16_t kErrPasswordChangeNoUser = 29104;

// Runs the change. from is the asking client's slot (-1: local): a
// client changes only its own user's password and gives the old one,
// unless its user may run the action "AdminClient" (a user in no access
// group, whose start level limits nothing, may). True when stored; error holds the user message
// number of a refusal (a user or customer not found: NoUser).
bool Do_ChangePassword(const record& request, m4_slot_id from, int16_t* error);

// What a client's change request (21 or 22) carries in place of the
// passwords: the request record's password fields stay blank and a
// dictionary follows it with "pwhash_snonce" and "pwhash_proof" (the
// challenge login's proof of the session's own user against the salt
// answer of a 2022 sent for that user's code just before) and
// "pwchange_box": Base64 of the old and the two new passwords
// (PackChangeFields) sealed (SealBox) under
// ScramSharedKey(ClientKey, PasswordChangePurpose(type), AuthMessage).
// A listener sees neither password nor anything to test guesses against
// but the proof itself; a replayed body finds its challenge used.
std::string PasswordChangePurpose(int16_t type);
std::string PackChangeFields(const std::string& oldPw, const std::string& first, const std::string& second);
bool UnpackChangeFields(const std::string& packed, std::string& oldPw, std::string& first, std::string& second);
// The server's side: takes the slot's pending challenge, checks the proof
// for the slot's user (algorithm 2) and opens the box into the request's
// "AccStr", "FirstAcc" and "LastAcc" (blanked first, whatever the client
// wrote there). False, logged, when any of it fails.
bool OpenPasswordChange(m4_slot_id slot, int16_t type, const dictionary& options, record& request);
// Changes the discount password of a user (the global user, else the
// company user), a legacy 32-bit value kept in "DiscPassword", with the
// same request record (mode 0 only) and the same rule for clients. The
// day of the change goes to "Magic2"; a global user's history refuses a
// value used before (1029) when the history switch is on.
bool Do_ChangeDiscPassword(const record& request, m4_slot_id from, int16_t* error);
// The value the password history keeps for a login password: the first
// 4 bytes of PBKDF2-HMAC-SHA256(password, code, cost), big-endian, never
// 0.
int32_t PasswordHistoryValue(const std::string& password, const std::string& code, int cost);
// Whether the password history ("UserPasswdVc", or "GlobalUserPasswdVc"
// for global users) holds the code with that value for the register name
// ("UserVc" login, "DiscUserVc" discount, "CUVc" customer password).
bool OldPasswordUsed(const std::string& code, int32_t crypted, const char* registerName);
bool OldGlobalPasswordUsed(const std::string& code, int32_t crypted, const char* registerName);

// The password settings ("PasswdSetBlock", its first four members in
// order): the minimum length in characters (0 none), the history switch,
// and the rules asking for a character that is neither a lower-case
// letter nor a digit, and for a digit. All off without the block.
struct PasswordRules {
  int32_t minLength = 0;
  bool history = false;
  bool needsOtherThanLowerOrDigit = false;
  bool needsDigit = false;
};
PasswordRules ReadPasswordRules(int company);
// Texts of the failed rule.
constexpr int32_t kRuleTooShort = 21420;
constexpr int32_t kRuleNeedsOther = 21421;
constexpr int32_t kRuleNeedsDigit = 21422;
// 0 when the password passes the rules, else the failed rule's text
// number. The length rule comes first; with the first character rule on,
// the digit rule is not asked.
int32_t PasswordRuleFailure(const std::string& password, const PasswordRules& rules);

// A new password of length characters (1 to 255; at least the password
// settings' minimum length) drawn from the cryptographic random source:
// letters and digits, holding an upper-case letter and a digit once it is
// two characters long, so that it passes the settings' rules. out is
// empty for a length below 1.
void GeneratePassword(int16_t length, hstring& out);
