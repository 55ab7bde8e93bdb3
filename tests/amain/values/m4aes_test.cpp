#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "values/m4aes.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

keyInstance Key(uint8_t dir, const std::vector<uint8_t>& raw) {
  keyInstance k;
  EXPECT_EQ(makeKey(&k, dir, int(raw.size() * 8), reinterpret_cast<const char*>(raw.data())), kAESOk);
  return k;
}

cipherInstance Cipher(uint8_t mode, const char* iv) {
  cipherInstance c;
  EXPECT_EQ(cipherInit(&c, mode, iv), kAESOk);
  return c;
}

std::vector<uint8_t> Crypt(bool encrypt, cipherInstance& c, keyInstance& k, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size());
  int bits = encrypt ? blockEncrypt(&c, &k, in.data(), int(in.size() * 8), out.data())
                     : blockDecrypt(&c, &k, in.data(), int(in.size() * 8), out.data());
  EXPECT_EQ(bits, int(in.size() / 16 * 128));
  return out;
}

// libcrypto's cipher in the same mode, for the modes whose published
// examples cover less than a whole block (CFB-1) or one call.
std::vector<uint8_t> Reference(const EVP_CIPHER* type, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                               const std::vector<uint8_t>& in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, type, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n + m));
  return out;
}

const std::string kPlain = "00112233445566778899aabbccddeeff";
const std::string kSpKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kSpIV = "000102030405060708090a0b0c0d0e0f";
const std::string kSpPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

TEST(AES, FipsExamplesInEcb) {
  struct Case {
    std::string key, cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    keyInstance enc = Key(kAESDirEncrypt, Bytes(c.key));
    keyInstance dec = Key(kAESDirDecrypt, Bytes(c.key));
    EXPECT_EQ(enc.Nr, int(Bytes(c.key).size() / 4 + 6));
    cipherInstance ecb = Cipher(kAESModeECB, nullptr);
    EXPECT_EQ(Hex(Crypt(true, ecb, enc, Bytes(kPlain))), c.cipher);
    EXPECT_EQ(Hex(Crypt(false, ecb, dec, Bytes(c.cipher))), kPlain);
  }
}

TEST(AES, CbcExampleAndChaining) {
  keyInstance enc = Key(kAESDirEncrypt, Bytes(kSpKey));
  keyInstance dec = Key(kAESDirDecrypt, Bytes(kSpKey));
  cipherInstance c = Cipher(kAESModeCBC, kSpIV);
  const std::string want =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
  EXPECT_EQ(Hex(Crypt(true, c, enc, Bytes(kSpPlain))), want);
  // Encryption restarts from the IV on every call.
  EXPECT_EQ(Hex(Crypt(true, c, enc, Bytes(kSpPlain))), want);

  // Decryption carries the register over: two calls of two blocks each
  // give the same as one call of four.
  std::vector<uint8_t> cipherText = Bytes(want);
  cipherInstance d = Cipher(kAESModeCBC, kSpIV);
  std::vector<uint8_t> first(cipherText.begin(), cipherText.begin() + 32);
  std::vector<uint8_t> second(cipherText.begin() + 32, cipherText.end());
  std::string plain = Hex(Crypt(false, d, dec, first));
  plain += Hex(Crypt(false, d, dec, second));
  EXPECT_EQ(plain, kSpPlain);
}

TEST(AES, Cfb1MatchesTheStandardModeAndCarriesOver) {
  std::vector<uint8_t> key = Bytes(kSpKey), iv = Bytes(kSpIV), plain = Bytes(kSpPlain);
  std::vector<uint8_t> want = Reference(EVP_aes_128_cfb1(), key, iv, plain, true);
  // The published example's first 16 bits.
  EXPECT_EQ(Hex(want.data(), 2), "68b3");

  keyInstance enc = Key(kAESDirEncrypt, key);
  cipherInstance c = Cipher(kAESModeCFB1, kSpIV);
  std::vector<uint8_t> a(plain.begin(), plain.begin() + 16), b(plain.begin() + 16, plain.end());
  std::vector<uint8_t> got = Crypt(true, c, enc, a);
  std::vector<uint8_t> rest = Crypt(true, c, enc, b);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(Hex(got), Hex(want));

  // CFB-1 decrypts with a key made for either direction.
  for (uint8_t dir : {kAESDirEncrypt, kAESDirDecrypt}) {
    keyInstance k = Key(dir, key);
    cipherInstance d = Cipher(kAESModeCFB1, kSpIV);
    EXPECT_EQ(Hex(Crypt(false, d, k, want)), kSpPlain);
  }
  // In place works as well.
  cipherInstance e = Cipher(kAESModeCFB1, kSpIV);
  std::vector<uint8_t> buf = plain;
  blockEncrypt(&e, &enc, buf.data(), int(buf.size() * 8), buf.data());
  EXPECT_EQ(Hex(buf), Hex(want));
}

TEST(AES, PartialBlocksAreNeitherReadNorWritten) {
  keyInstance enc = Key(kAESDirEncrypt, Bytes(kSpKey));
  cipherInstance c = Cipher(kAESModeECB, nullptr);
  std::vector<uint8_t> in = Bytes(kSpPlain);
  std::vector<uint8_t> out(64, 0xEE);
  EXPECT_EQ(blockEncrypt(&c, &enc, in.data(), 100, out.data()), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
  EXPECT_EQ(blockEncrypt(&c, &enc, in.data(), 200, out.data()), 128);
  EXPECT_EQ(Hex(out.data(), 16), "3ad77bb40d7a3660a89ecaf32466ef97");
  EXPECT_EQ(out[16], 0xEE);
  EXPECT_EQ(blockEncrypt(&c, &enc, nullptr, 128, out.data()), 0);
  EXPECT_EQ(blockEncrypt(&c, &enc, in.data(), -5, out.data()), 0);
}

TEST(AES, ResultCodes) {
  std::vector<uint8_t> raw = Bytes(kSpKey);
  const char* material = reinterpret_cast<const char*>(raw.data());
  keyInstance k;
  EXPECT_EQ(makeKey(nullptr, 0, 128, material), kAESBadKeyInstance);
  EXPECT_EQ(makeKey(&k, 2, 128, material), kAESBadKeyDir);
  EXPECT_EQ(makeKey(&k, 1, 160, material), kAESBadKeyLength);
  EXPECT_EQ(k.direction, 1);  // stored before the length is tested

  cipherInstance c;
  EXPECT_EQ(cipherInit(&c, 4, nullptr), kAESBadCipherMode);
  EXPECT_EQ(cipherInit(&c, kAESModeCBC, "000102030405060708090A0B0C0D0E0"), kAESBadIV);
  EXPECT_EQ(cipherInit(&c, kAESModeCBC, "000102030405060708090a0b0c0d0eZ0"), kAESBadIV);
  // Either case gives the same IV; characters after the 32nd are not read.
  cipherInstance lower = Cipher(kAESModeCBC, "a0b1c2d3e4f5a6b7c8d9eaebecedeeefXYZ");
  cipherInstance upper = Cipher(kAESModeCBC, "A0B1C2D3E4F5A6B7C8D9EAEBECEDEEEF");
  EXPECT_EQ(std::memcmp(lower.IV, upper.IV, 16), 0);

  keyInstance enc = Key(kAESDirEncrypt, raw), dec = Key(kAESDirDecrypt, raw);
  uint8_t in[16] = {}, out[16];
  cipherInstance ecb = Cipher(kAESModeECB, nullptr);
  cipherInstance cbc = Cipher(kAESModeCBC, nullptr);
  EXPECT_EQ(blockEncrypt(&ecb, &dec, in, 128, out), kAESBadCipherState);
  EXPECT_EQ(blockDecrypt(&ecb, &enc, in, 128, out), kAESBadCipherState);
  EXPECT_EQ(blockDecrypt(&cbc, &enc, in, 128, out), kAESBadCipherState);
  EXPECT_EQ(blockEncrypt(nullptr, &enc, in, 128, out), kAESBadCipherState);
  EXPECT_EQ(blockDecrypt(&ecb, nullptr, in, 128, out), kAESBadCipherState);
  cipherInstance bad = ecb;
  bad.mode = 9;
  EXPECT_EQ(blockEncrypt(&bad, &enc, in, 128, out), kAESBadCipherState);
}

TEST(AES, KeyTextStopsAtZeroAndWithinTheMaterial) {
  std::vector<uint8_t> raw = Bytes("41424344004546474849505152535455");
  keyInstance k = Key(kAESDirEncrypt, raw);
  EXPECT_STREQ(k.keyMaterial, "ABCD");
  std::vector<uint8_t> text(16, 'x');
  keyInstance t = Key(kAESDirEncrypt, text);
  EXPECT_EQ(std::strlen(t.keyMaterial), 16u);
}

}  // namespace
