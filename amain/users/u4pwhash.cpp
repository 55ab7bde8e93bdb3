#include "users/u4pwhash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "records/m4record.h"
#include "base/m4dictionary.h"

namespace {

// The legacy value's two constants. Frozen: stored "NewPassWord" values
// and peers computing the same value depend on them.
constexpr uint32_t kLegacyStart = 0x2F6B1D83u;
constexpr uint32_t kLegacyAddend = 0x9E3779B9u;

// The first n bytes of text, moved back to the start of a UTF-8 sequence
// that would be split.
size_t Utf8Cut(const std::string& text, size_t n) {
  if (n >= text.size()) return text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return n;
}

std::string Hmac256(const std::string& key, const std::string& msg) {
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
       out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Sha256(const std::string& data) {
  unsigned char out[32];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), 32);
}

int32_t FieldLong(const record& r, const char* name) { return HasField(r, name) ? r.get_long(name) : 0; }
int32_t FieldInt(const record& r, const char* name) { return HasField(r, name) ? r.get_integer(name) : 0; }

}  // namespace

std::string ToStd(const hstring& h) {
  return h.length() > 0 && h.data() ? std::string(h.data(), size_t(h.length())) : std::string();
}

int32_t LegacyValue(const std::string& seed, const std::string& password) {
  std::string text = seed.substr(0, Utf8Cut(seed, 255));
  const std::string pw = password.substr(0, Utf8Cut(password, 255));
  if (text.size() + pw.size() <= 255) text += pw;
  const size_t n = text.size();
  uint32_t h = kLegacyStart;
  for (size_t i = 0; i < n; i++) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; k++) {
      const uint32_t byte = i + k < n ? static_cast<unsigned char>(text[i + k]) : 0;
      w |= byte << (8 * k);
    }
    h = (h ^ w) + kLegacyAddend;
  }
  return static_cast<int32_t>(h);
}

int32_t CalcPasswordOld(const std::string& password, const std::string& seed, int32_t given) {
  if (given != 0) return given;
  if (password.empty()) return 0;
  return LegacyValue(seed, password);
}

int pkcs5_pbkdf2(const char* password, size_t passwordLen, const unsigned char* salt, size_t saltLen,
                 unsigned char* key, size_t keyLen, unsigned rounds) {
  if (!salt || saltLen == 0 || saltLen > size_t(INT32_MAX) - 4 || keyLen == 0 || rounds == 0) return -1;
  if (PKCS5_PBKDF2_HMAC(password ? password : "", int(passwordLen), salt, int(saltLen), int(rounds > INT32_MAX ? INT32_MAX : rounds),
                        EVP_sha1(), int(keyLen), key) != 1)
    return -1;
  return 0;
}

void CalcPassword(const std::string& password, hashed_password& hp) {
  if (hp.old_cpw == 0 && !password.empty()) hp.old_cpw = LegacyValue(hp.old_seed, password);
  if (!hp.sid_seed.empty() && hp.sid_cpw == 0 && !password.empty()) hp.sid_cpw = LegacyValue(hp.sid_seed, password);
  if (hp.algorithm == kPwAlgPbkdf2) {
    // A refused derivation (no salt, no cost) leaves 40 zero bytes, which
    // match no hash stored with a valid salt and cost.
    std::string out(40, '\0');
    (void)pkcs5_pbkdf2(password.data(), password.size(), reinterpret_cast<const unsigned char*>(hp.pwsalt.data()),
                       hp.pwsalt.size(), reinterpret_cast<unsigned char*>(out.data()), 40,
                       unsigned(hp.cost > 0 ? hp.cost : 0));
    hp.pwhash = out;
  }
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool CheckPassword(const hashed_password& stored, const hashed_password& offered) {
  switch (stored.algorithm) {
    case kPwAlgPbkdf2:
      return ConstantTimeEqual(stored.pwhash, offered.pwhash);
    case kPwAlgLegacy: {
      // A stored value of 0 is no password at all: it accepts no proof.
      if (stored.old_cpw == 0) return false;
      const uint32_t diff = uint32_t(stored.old_cpw) ^ uint32_t(offered.old_cpw);
      return diff == 0;
    }
    default:
      // A user with a challenge verifier takes no fixed proof: an older
      // value or hash kept in an old backup would log in without the
      // password.
      return false;
  }
}

bool CheckClearPassword(const hashed_password& stored, const std::string& password) {
  if (password.empty()) return false;
  switch (stored.algorithm) {
    case kPwAlgLegacy:
      return stored.old_cpw != 0 && uint32_t(stored.old_cpw) == uint32_t(LegacyValue(stored.old_seed, password));
    case kPwAlgPbkdf2: {
      hashed_password offered = stored;
      CalcPassword(password, offered);
      return stored.pwhash.size() == 40 && ConstantTimeEqual(stored.pwhash, offered.pwhash);
    }
    case kPwAlgScram:
    case kPwAlgScramOverLegacy:
    case kPwAlgScramOverPbkdf2: {
      ScramKeys keys;
      if (stored.pwhash.size() != 64 ||
          !DeriveChallengeKeys(stored.algorithm, password, stored.old_seed, stored.pwsalt, stored.cost, keys))
        return false;
      return ConstantTimeEqual(stored.pwhash, keys.storedKey + keys.serverKey);
    }
    default:
      return false;
  }
}

bool IsChallengeForm(int32_t algorithm) {
  return algorithm == kPwAlgScram || algorithm == kPwAlgScramOverLegacy || algorithm == kPwAlgScramOverPbkdf2;
}

const char* ChallengeProofKey(int32_t algorithm) {
  switch (algorithm) {
    case kPwAlgScram: return "pwhash_proof";
    case kPwAlgScramOverLegacy: return "pwhash_proof_legacy";
    case kPwAlgScramOverPbkdf2: return "pwhash_proof_pbkdf2";
    default: return nullptr;
  }
}

std::string LegacyHashInput(int32_t legacy) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", unsigned(uint32_t(legacy)));
  return text;
}

bool DeriveChallengeKeys(int32_t algorithm, const std::string& password, const std::string& seed,
                         const std::string& salt, int cost, ScramKeys& out) {
  switch (algorithm) {
    case kPwAlgScram:
      return ScramDerive(password, salt, cost, out);
    case kPwAlgScramOverLegacy:
      // No password has no legacy value: it derives nothing.
      return !password.empty() && ScramDerive(LegacyHashInput(LegacyValue(seed, password)), salt, cost, out);
    case kPwAlgScramOverPbkdf2: {
      hashed_password older;
      older.algorithm = kPwAlgPbkdf2;
      older.pwsalt = salt;
      older.cost = cost;
      CalcPassword(password, older);
      const bool ok = older.pwhash.size() == 40 && ScramDerive(older.pwhash, salt, cost, out);
      OPENSSL_cleanse(older.pwhash.data(), older.pwhash.size());
      return ok;
    }
    default:
      return false;
  }
}

bool ChallengeFormOverOlderHash(hashed_password& hp) {
  ScramKeys keys;
  if (hp.algorithm == kPwAlgLegacy && hp.old_cpw != 0) {
    const std::string salt = NewPasswordSalt();
    if (!ScramDerive(LegacyHashInput(hp.old_cpw), salt, kScramMinCost, keys)) return false;
    hp.algorithm = kPwAlgScramOverLegacy;
    hp.pwsalt = salt;
    hp.cost = kScramMinCost;
  } else if (hp.algorithm == kPwAlgPbkdf2 && hp.pwhash.size() == 40 && !hp.pwsalt.empty() && hp.cost > 0) {
    if (!ScramDerive(hp.pwhash, hp.pwsalt, hp.cost, keys)) return false;
    hp.algorithm = kPwAlgScramOverPbkdf2;
  } else {
    return false;
  }
  // The older value is what the verifier was made from: it leaves the
  // record with the move.
  hp.old_cpw = 0;
  hp.pwhash = keys.storedKey + keys.serverKey;
  OPENSSL_cleanse(keys.clientKey.data(), keys.clientKey.size());
  return true;
}

bool ScramDerive(const std::string& password, const std::string& salt, int cost, ScramKeys& out) {
  if (salt.empty() || cost < 1) return false;
  unsigned char salted[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        int(salt.size()), cost, EVP_sha256(), 32, salted) != 1)
    return false;
  const std::string sp(reinterpret_cast<char*>(salted), 32);
  OPENSSL_cleanse(salted, sizeof salted);
  out.clientKey = Hmac256(sp, "Client Key");
  out.storedKey = Sha256(out.clientKey);
  out.serverKey = Hmac256(sp, "Server Key");
  return true;
}

std::string ScramAuthMessage(const std::string& user, const std::string& cnonce, const std::string& snonce,
                             const std::string& salt, int cost) {
  // client-first-message-bare "," server-first-message ","
  // client-final-message-without-proof (RFC 5802, section 3), the user
  // name written as Base64 so that "," and "=" in it change nothing.
  return "n=" + Base64Of(user) + ",r=" + cnonce + ",r=" + snonce + ",s=" + Base64Of(salt) +
         ",i=" + std::to_string(cost) + ",c=biws,r=" + snonce;
}

std::string ScramClientProof(const std::string& clientKey, const std::string& storedKey, const std::string& auth) {
  std::string sig = Hmac256(storedKey, auth);
  for (size_t i = 0; i < sig.size() && i < clientKey.size(); i++) sig[i] = char(sig[i] ^ clientKey[i]);
  return sig;
}

bool ScramVerifyProof(const std::string& storedKey, const std::string& auth, const std::string& proof) {
  if (storedKey.size() != 32 || proof.size() != 32) return false;
  std::string clientKey = Hmac256(storedKey, auth);
  for (size_t i = 0; i < 32; i++) clientKey[i] = char(clientKey[i] ^ proof[i]);
  return ConstantTimeEqual(Sha256(clientKey), storedKey);
}

std::string ScramServerSignature(const std::string& serverKey, const std::string& auth) {
  return Hmac256(serverKey, auth);
}

std::string ScramRecoverClientKey(const std::string& storedKey, const std::string& auth, const std::string& proof) {
  if (storedKey.size() != 32 || proof.size() != 32) return std::string();
  std::string clientKey = Hmac256(storedKey, auth);
  for (size_t i = 0; i < 32; i++) clientKey[i] = char(clientKey[i] ^ proof[i]);
  if (!ConstantTimeEqual(Sha256(clientKey), storedKey)) return std::string();
  return clientKey;
}

std::string ScramSharedKey(const std::string& clientKey, const std::string& purpose, const std::string& auth) {
  return Hmac256(clientKey, purpose + "\n" + auth);
}

namespace {
constexpr int kBoxNonce = 12;
constexpr int kBoxTag = 16;
}  // namespace

bool SealBox(const std::string& key, const std::string& plain, std::string& box) {
  if (key.size() != 32) return false;
  unsigned char nonce[kBoxNonce];
  if (RAND_bytes(nonce, kBoxNonce) != 1) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  std::string out(reinterpret_cast<char*>(nonce), kBoxNonce);
  out.resize(size_t(kBoxNonce) + plain.size() + kBoxTag);
  auto* at = reinterpret_cast<unsigned char*>(out.data()) + kBoxNonce;
  int len = 0, tail = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
      EVP_EncryptUpdate(ctx, at, &len, reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, at + len, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kBoxTag, at + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) box = out;
  return ok;
}

bool OpenBox(const std::string& key, const std::string& box, std::string& plain) {
  if (key.size() != 32 || box.size() < size_t(kBoxNonce + kBoxTag)) return false;
  const size_t n = box.size() - kBoxNonce - kBoxTag;
  const auto* bytes = reinterpret_cast<const unsigned char*>(box.data());
  std::string out(n, '\0');
  unsigned char tag[kBoxTag];
  std::memcpy(tag, bytes + kBoxNonce + n, kBoxTag);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int len = 0, tail = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), bytes) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, bytes + kBoxNonce, int(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kBoxTag, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) plain = out;
  else OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

std::string NewPasswordSalt() {
  unsigned char bytes[40];
  std::string salt = "0";
  // Rejection sampling keeps the 95 characters equally likely.
  while (salt.size() < 41) {
    if (RAND_bytes(bytes, sizeof bytes) != 1) continue;
    for (unsigned char b : bytes) {
      if (salt.size() == 41) break;
      if (b < 190) salt.push_back(char(32 + b % 95));
    }
  }
  return salt;
}

std::string RandomBase64(int n) {
  std::vector<unsigned char> bytes(size_t(n > 0 ? n : 1));
  while (RAND_bytes(bytes.data(), int(bytes.size())) != 1) {
  }
  return Base64Of(std::string(reinterpret_cast<char*>(bytes.data()), bytes.size()));
}

hashed_password NewScramHash(const std::string& password, int cost) {
  hashed_password hp;
  hp.algorithm = kPwAlgScram;
  hp.cost = cost < kScramMinCost ? kScramMinCost : cost;
  hp.pwsalt = NewPasswordSalt();
  ScramKeys keys;
  if (ScramDerive(password, hp.pwsalt, hp.cost, keys)) hp.pwhash = keys.storedKey + keys.serverKey;
  return hp;
}

std::string Base64Of(const std::string& raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size()));
  out.resize(size_t(n > 0 ? n : 0));
  return out;
}

bool FromBase64(const std::string& text, std::string& raw) {
  if (text.size() % 4 != 0) return false;
  std::string out(text.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return false;
  size_t len = size_t(n);
  if (!text.empty() && text.back() == '=') len--;
  if (text.size() >= 2 && text[text.size() - 2] == '=') len--;
  out.resize(len);
  raw = out;
  return true;
}

void GetPwHashFromUser(const record& user, hashed_password& hp) {
  hp.old_seed = FieldText(user, "Code");
  hp.old_cpw = FieldLong(user, "NewPassWord");
  hp.pwsalt = FieldText(user, "PassWordSalt");
  hp.algorithm = FieldInt(user, "PassWordAlgorithm");
  hp.cost = FieldLong(user, "PassWordCost");
  const std::string stored = FieldText(user, "PassWordHash");
  hp.pwhash.clear();
  if (IsChallengeForm(hp.algorithm)) {
    // Text that does not decode to the two keys matches nothing.
    std::string raw;
    if (FromBase64(stored, raw) && raw.size() == 64) hp.pwhash = raw;
  } else {
    hp.pwhash = stored;
  }
}

void GetPwHashFromGlobalUser(const record& user, hashed_password& hp) { GetPwHashFromUser(user, hp); }

bool SetPwHashInGlobalUser(const hashed_password& hp, record& user) { return SetPwHashInUser(hp, user); }

bool SetPwHashInUser(const hashed_password& hp, record& user) {
  hashed_password now;
  GetPwHashFromUser(user, now);
  // A challenge verifier replaces the older-form value: none stays stored
  // beside it (nor in any later backup).
  const int32_t legacy = IsChallengeForm(hp.algorithm) ? 0 : hp.old_cpw;
  if (now.old_cpw == legacy && now.pwhash == hp.pwhash && now.pwsalt == hp.pwsalt &&
      now.algorithm == hp.algorithm && now.cost == hp.cost && hp.sid_seed.empty() && hp.sid_cpw == 0)
    return false;
  if (HasField(user, "NewPassWord")) user.set_long("NewPassWord", legacy);
  hstring h;
  if (HasField(user, "PassWordHash")) {
    const std::string text = IsChallengeForm(hp.algorithm) ? Base64Of(hp.pwhash) : hp.pwhash;
    user.set_string("PassWordHash", h.copy_data(text.data(), int(text.size())));
  }
  if (HasField(user, "PassWordSalt")) user.set_string("PassWordSalt", h.copy_data(hp.pwsalt.data(), int(hp.pwsalt.size())));
  if (HasField(user, "PassWordAlgorithm")) user.set_integer("PassWordAlgorithm", int16_t(hp.algorithm));
  if (HasField(user, "PassWordCost")) user.set_long("PassWordCost", hp.cost);
  return true;
}

namespace {
void PutText(dictionary& d, const char* key, const std::string& text) {
  dictionary_item& item = d[key];
  item.ival = 0;
  item.sval.copy_data(text.data(), int(text.size()));
}
void PutInt(dictionary& d, const char* key, int32_t value) {
  dictionary_item& item = d[key];
  item.ival = value;
  item.sval.copy_data("", 0);
}
}  // namespace

void SetPwHashInOptions(const hashed_password& hp, dictionary& options) {
  PutText(options, "pwhash_old_seed", hp.old_seed);
  PutInt(options, "pwhash_old_cpw", hp.old_cpw);
  PutText(options, "pwhash_sid_seed", hp.sid_seed);
  PutInt(options, "pwhash_sid_cpw", hp.sid_cpw);
  PutText(options, "pwhash_pwhash", hp.pwhash);
  PutText(options, "pwhash_pwsalt", hp.pwsalt);
  PutInt(options, "pwhash_algorithm", hp.algorithm);
  PutInt(options, "pwhash_cost", hp.cost);
}

void GetPwHashFromOptions(const dictionary& options, hashed_password& hp) {
  hp.old_seed = ToStd(options["pwhash_old_seed"].sval);
  hp.old_cpw = options["pwhash_old_cpw"].ival;
  hp.sid_seed = ToStd(options["pwhash_sid_seed"].sval);
  hp.sid_cpw = options["pwhash_sid_cpw"].ival;
  hp.pwhash = ToStd(options["pwhash_pwhash"].sval);
  hp.pwsalt = ToStd(options["pwhash_pwsalt"].sval);
  hp.algorithm = options["pwhash_algorithm"].ival;
  hp.cost = options["pwhash_cost"].ival;
}

bool BlankPasswordFields(record& user) {
  bool any = false;
  hstring empty;
  if (HasField(user, "NewPassWord")) user.set_long("NewPassWord", 0), any = true;
  if (HasField(user, "PassWordHash")) user.set_string("PassWordHash", empty), any = true;
  if (HasField(user, "PassWordSalt")) user.set_string("PassWordSalt", empty), any = true;
  return any;
}

bool IsUserRegisterName(const char* name) {
  return name && (std::strcmp(name, "UserVc") == 0 || std::strcmp(name, "GlobalUserVc") == 0);
}
