// Password hashes: what a login proves and what a user record stores.
//
// Algorithms (stored per user in "PassWordAlgorithm"; frozen numbers):
//   0  legacy: a 32-bit value of the seed (the user's code) followed by
//      the password (LegacyValue), stored in "NewPassWord".
//   1  PBKDF2-HMAC-SHA1 over the password and "PassWordSalt" with
//      "PassWordCost" rounds, 40 raw bytes in "PassWordHash".
//   2  salted challenge (SCRAM-SHA-256 of RFC 5802/7677): "PassWordHash"
//      holds StoredKey||ServerKey (2 x 32 bytes) written as Base64 text
//      (88 characters; a record's text field keeps no zero bytes),
//      "NewPassWord" is 0, the salt is "0" and 40 random printable
//      characters, the cost at least kScramMinCost. The password never
//      travels: the client proves knowledge of ClientKey against a
//      single-use server nonce, and the server proves its ServerKey.
//   3  the salted challenge over the legacy value: as 2, but the keys are
//      derived from LegacyHashInput of the legacy value instead of the
//      password; "NewPassWord" keeps the legacy value (the password
//      server and the legacy checks of other servers read it).
//   4  the salted challenge over the PBKDF2 output: as 2, the keys derived
//      from the 40 bytes of algorithm 1 made with "PassWordSalt" and
//      "PassWordCost", which serve the challenge as well.
// Algorithms 0 and 1 stay readable for old users, but a server moves them
// to 3 and 4 (ChallengeFormOverOlderHash): every user then logs in by the
// challenge and no legacy proof needs to cross the network. A client
// cannot tell 2, 3 and 4 apart from the salt answer: it proves all three
// (ChallengeProofKey names each proof), the server checks the one its
// record holds and signs with that form's ServerKey. The next login with
// the typed password moves 3 and 4 to 2. Nothing ever writes a weaker
// algorithm over a stronger one, and every change writes 2.
#pragma once

#include <cstdint>
#include <string>

// The text fields by name the user registers are read and written with.
#include "records/m4fieldtext.h"

class record;
class dictionary;
class hstring;

constexpr int kScramMinCost = 4096;
constexpr int kPwAlgLegacy = 0;
constexpr int kPwAlgPbkdf2 = 1;
constexpr int kPwAlgScram = 2;
constexpr int kPwAlgScramOverLegacy = 3;
constexpr int kPwAlgScramOverPbkdf2 = 4;

struct hashed_password {
  std::string old_seed;  // the user's code
  std::string sid_seed;  // login e-mail address (single sign-on); never stored
  int32_t old_cpw = 0;   // legacy value of old_seed + password; 0: none
  int32_t sid_cpw = 0;   // legacy value of sid_seed + password; never stored
  std::string pwhash;    // algorithm 1: 40 raw bytes; 2: StoredKey||ServerKey raw
  std::string pwsalt;
  int32_t algorithm = 0;
  int32_t cost = 0;
};

// The legacy 32-bit value of seed followed by password (each cut on a
// UTF-8 boundary into one length-byte text of at most 255 bytes; the
// password is left out when both do not fit).
int32_t LegacyValue(const std::string& seed, const std::string& password);
// given when not 0; 0 for an empty password; else LegacyValue.
int32_t CalcPasswordOld(const std::string& password, const std::string& seed, int32_t given);
// Fills the proofs of hp for the password: the legacy values not yet
// computed, and for algorithm 1 the PBKDF2 output (every call).
void CalcPassword(const std::string& password, hashed_password& hp);
// Algorithms 0 and 1: whether the offered proof matches the stored one
// (constant-time compare). The challenge forms (2 to 4) and unknown
// algorithms: false (such a user logs in only by the challenge,
// ScramVerifyProof).
bool CheckPassword(const hashed_password& stored, const hashed_password& offered);
// Whether a typed password matches the stored hash, for logins that hold
// the password itself (web logins); every algorithm, constant-time.
bool CheckClearPassword(const hashed_password& stored, const std::string& password);

// PBKDF2-HMAC-SHA1 (RFC 2898). -1 and nothing written on an empty salt,
// length 0 or rounds 0.
int pkcs5_pbkdf2(const char* password, size_t passwordLen, const unsigned char* salt, size_t saltLen,
                 unsigned char* key, size_t keyLen, unsigned rounds);

// ---- algorithms 2, 3 and 4 ----
struct ScramKeys {
  std::string clientKey;  // 32 bytes; kept by a client for re-logins
  std::string storedKey;  // SHA-256(ClientKey)
  std::string serverKey;
};
// Whether the algorithm is one of the challenge forms (2, 3, 4).
bool IsChallengeForm(int32_t algorithm);
// The login option that carries the proof of the form: "pwhash_proof",
// "pwhash_proof_legacy", "pwhash_proof_pbkdf2"; null for other algorithms.
const char* ChallengeProofKey(int32_t algorithm);
// What the keys of algorithm 3 are derived from: the legacy value as
// eight lower-case hexadecimal digits.
std::string LegacyHashInput(int32_t legacy);
// The keys of a challenge form for a typed password: seed is the user's
// code (the legacy value's seed), salt and cost those of the salt answer.
bool DeriveChallengeKeys(int32_t algorithm, const std::string& password, const std::string& seed,
                         const std::string& salt, int cost, ScramKeys& out);
// Moves an older stored hash to its challenge form in place: algorithm 0
// with a legacy value to 3 (a new salt, kScramMinCost), algorithm 1 with
// its 40 bytes, salt and cost to 4. False (hp unchanged) for anything
// else: no password, a broken record, a challenge form already.
bool ChallengeFormOverOlderHash(hashed_password& hp);
// Derives the keys of a password; false when the salt is empty or the
// cost below 1.
bool ScramDerive(const std::string& password, const std::string& salt, int cost, ScramKeys& out);
// The text both sides sign: the user, both nonces, salt and cost.
std::string ScramAuthMessage(const std::string& user, const std::string& cnonce, const std::string& snonce,
                             const std::string& salt, int cost);
// ClientKey XOR HMAC(StoredKey, AuthMessage).
std::string ScramClientProof(const std::string& clientKey, const std::string& storedKey, const std::string& auth);
// Whether proof proves StoredKey for the message (constant-time).
bool ScramVerifyProof(const std::string& storedKey, const std::string& auth, const std::string& proof);
std::string ScramServerSignature(const std::string& serverKey, const std::string& auth);
// The ClientKey a proof carries, when it proves StoredKey for the message
// (constant-time); empty otherwise.
std::string ScramRecoverClientKey(const std::string& storedKey, const std::string& auth, const std::string& proof);
// A key both sides of one challenge share and a listener cannot make:
// HMAC-SHA256(ClientKey, purpose followed by the message).
std::string ScramSharedKey(const std::string& clientKey, const std::string& purpose, const std::string& auth);
// AES-256-GCM under a 32-byte key: a random 12-byte nonce, the cipher
// text and the 16-byte tag, in that order. Open is false on a wrong key,
// altered bytes or a short box.
bool SealBox(const std::string& key, const std::string& plain, std::string& box);
bool OpenBox(const std::string& key, const std::string& box, std::string& plain);
// A stored algorithm-2 hash for a password: new salt, cost, keys;
// old_cpw 0.
hashed_password NewScramHash(const std::string& password, int cost);
// "0" followed by 40 characters drawn from 32..126 (crypto random).
std::string NewPasswordSalt();
// n random bytes from the system's cryptographic source, as Base64.
std::string RandomBase64(int n);
bool ConstantTimeEqual(const std::string& a, const std::string& b);
std::string Base64Of(const std::string& raw);
// Raw bytes of Base64 text; false on bad text.
bool FromBase64(const std::string& text, std::string& raw);

// ---- records and dictionaries ----
// From a "UserVc" / "GlobalUserVc" record (same field names); fields the
// register lacks read as 0 and "".
void GetPwHashFromUser(const record& user, hashed_password& hp);
// Writes the stored members; true when the record changed.
bool SetPwHashInUser(const hashed_password& hp, record& user);
// The same for a "GlobalUserVc" record.
void GetPwHashFromGlobalUser(const record& user, hashed_password& hp);
bool SetPwHashInGlobalUser(const hashed_password& hp, record& user);
// The eight "pwhash_" keys.
void SetPwHashInOptions(const hashed_password& hp, dictionary& options);
void GetPwHashFromOptions(const dictionary& options, hashed_password& hp);
// The stored hash fields of a user image made blank (images leaving the
// server). True when the register has such fields.
bool BlankPasswordFields(record& user);
// Whether the register (by name) is one of the user registers whose
// images carry hashes.
bool IsUserRegisterName(const char* name);

std::string ToStd(const hstring& h);
