// Password hashes and the option dictionary, without a database.
#include <gtest/gtest.h>

#include <string>

#include "base/hcontainers.h"
#include "base/hstring.h"
#include "base/m4dictionary.h"
#include "users/u4pwhash.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"
#include "base/m4area.h"

namespace {

std::string Hex(const std::string& raw) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Pbkdf2(const std::string& pw, const std::string& salt, unsigned rounds, size_t len) {
  std::string out(len, '\0');
  EXPECT_EQ(pkcs5_pbkdf2(pw.data(), pw.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                         reinterpret_cast<unsigned char*>(out.data()), len, rounds),
            0);
  return Hex(out);
}

TEST(PasswordHashes, Pbkdf2ReproducesTheSha1TestVectors) {
  EXPECT_EQ(Pbkdf2("password", "salt", 1, 20), "0c60c80f961f0e71f3a9b524af6012062fe037a6");
  EXPECT_EQ(Pbkdf2("password", "salt", 2, 20), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
  EXPECT_EQ(Pbkdf2("password", "salt", 4096, 20), "4b007901b765489abead49d926f721d065a429c1");
  EXPECT_EQ(Pbkdf2("passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25),
            "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
  // Refusals write nothing: empty salt, no rounds, no output.
  unsigned char key[4] = {7, 7, 7, 7};
  const unsigned char salt[] = "s";
  EXPECT_EQ(pkcs5_pbkdf2("p", 1, salt, 0, key, 4, 1), -1);
  EXPECT_EQ(pkcs5_pbkdf2("p", 1, salt, 1, key, 4, 0), -1);
  EXPECT_EQ(pkcs5_pbkdf2("p", 1, salt, 1, key, 0, 1), -1);
  EXPECT_EQ(key[0], 7);
  // The login's 40 bytes are two blocks of the same derivation.
  hashed_password hp;
  hp.algorithm = kPwAlgPbkdf2;
  hp.pwsalt = "salt";
  hp.cost = 2;
  CalcPassword("password", hp);
  ASSERT_EQ(hp.pwhash.size(), 40u);
  EXPECT_EQ(Hex(hp.pwhash), Pbkdf2("password", "salt", 2, 40));
  EXPECT_EQ(Hex(hp.pwhash).substr(0, 40), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
}

TEST(PasswordHashes, LegacyValueRules) {
  // An empty text is the starting constant; a password too long for the
  // 255 bytes leaves the seed alone; the word past the end is zero-filled.
  const int32_t empty = LegacyValue("", "");
  EXPECT_EQ(LegacyValue(std::string(200, 's'), std::string(60, 'p')), LegacyValue(std::string(200, 's'), ""));
  EXPECT_NE(LegacyValue("a", ""), empty);
  EXPECT_EQ(LegacyValue("a", ""), LegacyValue("", "a"));
  EXPECT_NE(LegacyValue("U1", "secret"), LegacyValue("U1", "secreT"));
  // A seed cut at 255 bytes never splits a UTF-8 sequence: 254 bytes and
  // a two-byte letter give the 254 bytes alone.
  const std::string seed = std::string(254, 'x') + "\xC3\xA9";
  EXPECT_EQ(LegacyValue(seed, ""), LegacyValue(std::string(254, 'x'), ""));
  // CalcPasswordOld: a given value wins, an empty password is 0.
  EXPECT_EQ(CalcPasswordOld("pw", "U1", 77), 77);
  EXPECT_EQ(CalcPasswordOld("", "U1", 0), 0);
  EXPECT_EQ(CalcPasswordOld("pw", "U1", 0), LegacyValue("U1", "pw"));
  // CalcPassword keeps legacy values already there.
  hashed_password hp;
  hp.old_seed = "U1";
  CalcPassword("pw", hp);
  const int32_t first = hp.old_cpw;
  hp.old_seed = "U2";
  CalcPassword("other", hp);
  EXPECT_EQ(hp.old_cpw, first);
  hashed_password none;
  CalcPassword("", none);
  EXPECT_EQ(none.old_cpw, 0);
  EXPECT_EQ(none.sid_cpw, 0);
}

TEST(PasswordHashes, CheckPasswordAcceptsOnlyAMatchingProof) {
  hashed_password stored;
  stored.old_seed = "U1";
  CalcPassword("pw", stored);
  hashed_password offered = stored;
  EXPECT_TRUE(CheckPassword(stored, offered));
  offered.old_cpw++;
  EXPECT_FALSE(CheckPassword(stored, offered));
  // A blank stored value accepts nothing, not even a blank proof.
  hashed_password blank, blankOffer;
  EXPECT_FALSE(CheckPassword(blank, blankOffer));
  // PBKDF2: byte for byte, lengths included.
  stored.algorithm = kPwAlgPbkdf2;
  stored.pwsalt = "0abc";
  stored.cost = 3;
  CalcPassword("pw", stored);
  offered = stored;
  EXPECT_TRUE(CheckPassword(stored, offered));
  offered.pwhash.pop_back();
  EXPECT_FALSE(CheckPassword(stored, offered));
  // Algorithm 2 and unknown algorithms never pass a stored proof offered
  // back (no pass-the-hash).
  hashed_password strong = NewScramHash("pw", kScramMinCost);
  EXPECT_FALSE(CheckPassword(strong, strong));
  stored.algorithm = 7;
  EXPECT_FALSE(CheckPassword(stored, stored));
}

TEST(PasswordHashes, ClearPasswordsAgainstEveryAlgorithm) {
  hashed_password legacy;
  legacy.old_seed = "U1";
  CalcPassword("pw", legacy);
  hashed_password pb;
  pb.algorithm = kPwAlgPbkdf2;
  pb.pwsalt = "0xyz";
  pb.cost = 5;
  CalcPassword("pw", pb);
  const hashed_password strong = NewScramHash("pw", kScramMinCost);
  // The older forms moved to their challenge forms over the older hash.
  hashed_password overLegacy = legacy, overPbkdf2 = pb;
  ASSERT_TRUE(ChallengeFormOverOlderHash(overLegacy));
  ASSERT_TRUE(ChallengeFormOverOlderHash(overPbkdf2));
  EXPECT_EQ(overLegacy.algorithm, kPwAlgScramOverLegacy);
  EXPECT_EQ(overPbkdf2.algorithm, kPwAlgScramOverPbkdf2);
  for (const hashed_password* hp : {static_cast<const hashed_password*>(&legacy), static_cast<const hashed_password*>(&pb),
                                    &strong, static_cast<const hashed_password*>(&overLegacy),
                                    static_cast<const hashed_password*>(&overPbkdf2)}) {
    EXPECT_TRUE(CheckClearPassword(*hp, "pw")) << hp->algorithm;
    EXPECT_FALSE(CheckClearPassword(*hp, "pW")) << hp->algorithm;
    EXPECT_FALSE(CheckClearPassword(*hp, "")) << hp->algorithm;
  }
  // The challenge keys a client derives from the password match the moved
  // records; the moved records keep no legacy value, and neither the
  // legacy value nor the PBKDF2 output (what an older backup held) nor the
  // stored keys offered back log them in.
  for (const hashed_password* hp : {&strong, static_cast<const hashed_password*>(&overLegacy),
                                    static_cast<const hashed_password*>(&overPbkdf2)}) {
    ScramKeys keys;
    ASSERT_TRUE(DeriveChallengeKeys(hp->algorithm, "pw", "U1", hp->pwsalt, hp->cost, keys)) << hp->algorithm;
    EXPECT_EQ(keys.storedKey + keys.serverKey, hp->pwhash) << hp->algorithm;
  }
  EXPECT_FALSE(CheckPassword(overPbkdf2, overPbkdf2));
  EXPECT_EQ(overLegacy.old_cpw, 0);
  EXPECT_FALSE(CheckPassword(overLegacy, legacy));
  EXPECT_FALSE(CheckPassword(overPbkdf2, pb));
  // Nothing to move: no password, a record already on a challenge form.
  hashed_password none, again = strong;
  EXPECT_FALSE(ChallengeFormOverOlderHash(none));
  EXPECT_FALSE(ChallengeFormOverOlderHash(again));
  EXPECT_EQ(again.pwhash, strong.pwhash);
  EXPECT_EQ(strong.old_cpw, 0);
  EXPECT_EQ(strong.pwhash.size(), 64u);
  EXPECT_GE(strong.cost, kScramMinCost);
}

TEST(PasswordHashes, NewSaltsAreZeroAndFortyPrintableCharacters) {
  const std::string a = NewPasswordSalt(), b = NewPasswordSalt();
  ASSERT_EQ(a.size(), 41u);
  EXPECT_EQ(a[0], '0');
  for (char c : a) EXPECT_TRUE(c >= 32 && c <= 126);
  EXPECT_NE(a, b);
}

// The SCRAM-SHA-256 example exchange of RFC 7677: user "user", password
// "pencil".
TEST(PasswordHashes, ScramReproducesTheRfc7677Exchange) {
  std::string salt;
  ASSERT_TRUE(FromBase64("W22ZaJ0SNY7soEsUEjb6gQ==", salt));
  ScramKeys keys;
  ASSERT_TRUE(ScramDerive("pencil", salt, 4096, keys));
  const std::string auth =
      "n=user,r=rOprNGfwEbeRWgbNEkqO,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
      "s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096,c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
  const std::string proof = ScramClientProof(keys.clientKey, keys.storedKey, auth);
  EXPECT_EQ(Base64Of(proof), "dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  EXPECT_EQ(Base64Of(ScramServerSignature(keys.serverKey, auth)), "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
  EXPECT_TRUE(ScramVerifyProof(keys.storedKey, auth, proof));
  // The same proof for another message, or a flipped bit, fails.
  EXPECT_FALSE(ScramVerifyProof(keys.storedKey, auth + "x", proof));
  std::string bad = proof;
  bad[5] = char(bad[5] ^ 1);
  EXPECT_FALSE(ScramVerifyProof(keys.storedKey, auth, bad));
  EXPECT_FALSE(ScramVerifyProof(keys.storedKey, auth, ""));
}

// The key a proof carries is recovered only from a good proof, and the
// box sealed under the shared key opens only with that key, unaltered.
TEST(PasswordHashes, ASharedKeyOfAProofSealsWhatOnlyItOpens) {
  ScramKeys keys, other;
  ASSERT_TRUE(ScramDerive("pencil", "0salt", 4096, keys));
  ASSERT_TRUE(ScramDerive("pen", "0salt", 4096, other));
  const std::string auth = "n=dXNlcg==,r=abc,r=abcdef,s=MHNhbHQ=,i=4096,c=biws,r=abcdef";
  const std::string proof = ScramClientProof(keys.clientKey, keys.storedKey, auth);
  EXPECT_EQ(ScramRecoverClientKey(keys.storedKey, auth, proof), keys.clientKey);
  EXPECT_EQ(ScramRecoverClientKey(other.storedKey, auth, proof), "");
  EXPECT_EQ(ScramRecoverClientKey(keys.storedKey, auth + "x", proof), "");

  const std::string key = ScramSharedKey(keys.clientKey, "purpose", auth);
  EXPECT_NE(key, ScramSharedKey(keys.clientKey, "another purpose", auth));
  const std::string plain = std::string("old\0new", 7);
  std::string box, again, opened;
  ASSERT_TRUE(SealBox(key, plain, box));
  ASSERT_TRUE(SealBox(key, plain, again));
  EXPECT_NE(box, again);  // a fresh nonce each time
  EXPECT_EQ(box.find("new"), std::string::npos);
  ASSERT_TRUE(OpenBox(key, box, opened));
  EXPECT_EQ(opened, plain);
  std::string flipped = box;
  flipped[14] = char(flipped[14] ^ 1);
  const std::string otherKey = ScramSharedKey(other.clientKey, "purpose", auth);
  for (const auto& [k, b] : {std::pair{otherKey, box}, std::pair{key, flipped}, std::pair{key, box.substr(0, 27)},
                             std::pair{key, box + "x"}}) {
    opened = "unchanged";
    EXPECT_FALSE(OpenBox(k, b, opened));
    EXPECT_EQ(opened, "unchanged");
  }
}

// ---- the option dictionary ----

TEST(OptionDictionary, LookupsCreateKeysAndWritersKeepOneHalf) {
  dictionary d;
  const dictionary& ro = d;
  EXPECT_EQ(ro["missing"].ival, 0);
  EXPECT_EQ(d.count(), 1);  // a read adds the key
  DictSetInt(d, "pwhash_cost", 5);
  EXPECT_EQ(DictText(d, "pwhash_cost"), "");
  DictSetText(d, "pwhash_cost", "x");
  EXPECT_EQ(d["pwhash_cost"].ival, 0);
  // Keys are case-sensitive, but case variants share a bucket.
  DictSetInt(d, "errorcode", 1);
  DictSetInt(d, "ERRORCODE", 2);
  EXPECT_EQ(d["errorcode"].ival, 1);
  hstring a, b;
  EXPECT_EQ(d.chain_of(a.copyc("errorcode")), d.chain_of(b.copyc("ERRORCODE")));
  EXPECT_EQ(d.chain_of(a.copyc("ab")), d.chain_of(b.copyc("BA")));
  EXPECT_EQ(hasher<hstring>::do_hash(a.copyc(""), 100), 0);
  // XOR of the upper-cased bytes modulo the bucket count.
  EXPECT_EQ(hasher<hstring>::do_hash(a.copyc("ab"), 100), ('A' ^ 'B') % 100);
  d.remove_all();
  d.remove_all();
  EXPECT_EQ(d.count(), 0);
}

TEST(OptionDictionary, WireFormIsCountThenItemsMostRecentFirst) {
  dictionary d;
  DictSetInt(d, "ab", 1);
  DictSetText(d, "BA", "t");  // same bucket, newer: written first
  m4area* area = NewM4Area();
  ROSendDictionary(area, d);
  hstring bytes;
  M4AreaToHStr(area, bytes);
  FreeM4Area(area);
  const std::string wire(bytes.data(), size_t(bytes.length()));
  ASSERT_GE(wire.size(), 4u);
  EXPECT_EQ(wire.substr(0, 4), std::string("\0\0\0\2", 4));
  EXPECT_LT(wire.find("BA"), wire.find("ab"));
  // Read into a dictionary that has other keys: named items overwritten,
  // the rest kept.
  dictionary target;
  DictSetInt(target, "ab", 9);
  DictSetInt(target, "keep", 3);
  mem_reader in;
  in.set(bytes.data(), bytes.length(), 0);
  in.get_dictionary(target);
  EXPECT_TRUE(in.complete());
  EXPECT_EQ(target["ab"].ival, 1);
  EXPECT_EQ(DictText(target, "BA"), "t");
  EXPECT_EQ(target["keep"].ival, 3);
}

}  // namespace
