#include "values/m4aes.h"

#include <array>
#include <cstring>

namespace {

// ---- Tables, computed at compile time from the field arithmetic ----
// Words are big-endian column values: byte 0 of a column is bits 24..31.

constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

constexpr std::array<uint8_t, 256> make_sbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    // The multiplicative inverse is x^254 (0 maps to 0).
    uint8_t inv = 1, base = uint8_t(x);
    for (int e = 254; e > 0; e >>= 1) {
      if (e & 1) inv = gf_mul(inv, base);
      base = gf_mul(base, base);
    }
    if (x == 0) inv = 0;
    uint8_t y = inv;
    uint8_t r = 0x63;
    for (int i = 0; i < 5; ++i) {
      r ^= y;
      y = uint8_t((y << 1) | (y >> 7));
    }
    s[size_t(x)] = r;
  }
  return s;
}

constexpr std::array<uint8_t, 256> kSbox = make_sbox();

constexpr std::array<uint8_t, 256> make_inv_sbox() {
  std::array<uint8_t, 256> si{};
  for (int x = 0; x < 256; ++x) si[kSbox[size_t(x)]] = uint8_t(x);
  return si;
}

constexpr std::array<uint8_t, 256> kInvSbox = make_inv_sbox();

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) << 24 | uint32_t(b1) << 16 | uint32_t(b2) << 8 | b3;
}

constexpr uint32_t ror8(uint32_t w, int n) { return n == 0 ? w : (w >> (8 * n)) | (w << (32 - 8 * n)); }

// Te[k][x]: S[x] times the column (02, 01, 01, 03), rotated right by k
// bytes. Td[k][x]: Si[x] times (0e, 09, 0d, 0b), rotated likewise.
constexpr std::array<std::array<uint32_t, 256>, 4> make_te() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = kSbox[size_t(x)];
    uint32_t w = word(gf_mul(s, 2), s, s, gf_mul(s, 3));
    for (int k = 0; k < 4; ++k) t[size_t(k)][size_t(x)] = ror8(w, k);
  }
  return t;
}

constexpr std::array<std::array<uint32_t, 256>, 4> make_td() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = kInvSbox[size_t(x)];
    uint32_t w = word(gf_mul(s, 0x0e), gf_mul(s, 0x09), gf_mul(s, 0x0d), gf_mul(s, 0x0b));
    for (int k = 0; k < 4; ++k) t[size_t(k)][size_t(x)] = ror8(w, k);
  }
  return t;
}

constexpr auto kTe = make_te();
constexpr auto kTd = make_td();

constexpr uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline uint32_t sub_word(uint32_t w) {
  return word(kSbox[w >> 24], kSbox[(w >> 16) & 0xFF], kSbox[(w >> 8) & 0xFF], kSbox[w & 0xFF]);
}

inline uint8_t byte_of(uint32_t w, int i) { return uint8_t(w >> (24 - 8 * i)); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The CFB-1 step for one block: out starts as a copy of in; each of the
// 128 bits, high bit of each byte first, is XOR-ed with the top bit of the
// enciphered register, which then shifts in the ciphertext bit.
void cfb1_block(const keyInstance* key, uint8_t iv[16], const uint8_t* in, uint8_t* out, bool decrypt) {
  uint8_t saved[16];
  std::memcpy(saved, in, 16);  // in may be out
  std::memcpy(out, saved, 16);
  for (int k = 0; k < 128; ++k) {
    uint8_t block[16];
    rijndaelEncrypt(key->ek, key->Nr, iv, block);
    out[k >> 3] ^= uint8_t((block[0] & 0x80U) >> (k & 7));
    const uint8_t* cipherText = decrypt ? saved : out;
    uint8_t bit = uint8_t((cipherText[k >> 3] >> (7 - (k & 7))) & 1);
    for (int t = 0; t < 15; ++t) iv[t] = uint8_t((iv[t] << 1) | (iv[t + 1] >> 7));
    iv[15] = uint8_t((iv[15] << 1) | bit);
  }
}

}  // namespace

int rijndaelKeySetupEnc(uint32_t rk[], const uint8_t cipherKey[], int keyBits) {
  int nk = keyBits / 32;
  int rounds = nk + 6;
  for (int i = 0; i < nk; ++i) rk[i] = load_be32(cipherKey + 4 * i);
  int total = 4 * (rounds + 1);
  for (int i = nk; i < total; ++i) {
    uint32_t t = rk[i - 1];
    if (i % nk == 0) {
      t = sub_word((t << 8) | (t >> 24)) ^ kRcon[i / nk - 1];
    } else if (nk > 6 && i % nk == 4) {
      t = sub_word(t);
    }
    rk[i] = rk[i - nk] ^ t;
  }
  return rounds;
}

int rijndaelKeySetupDec(uint32_t rk[], const uint8_t cipherKey[], int keyBits) {
  int rounds = rijndaelKeySetupEnc(rk, cipherKey, keyBits);
  // Reverse the order of the round keys.
  for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
    for (int k = 0; k < 4; ++k) {
      uint32_t t = rk[i + k];
      rk[i + k] = rk[j + k];
      rk[j + k] = t;
    }
  }
  // Inverse mix-columns on all round keys but the first and the last:
  // Td[k][S[b]] is the contribution of byte b, since Si[S[b]] = b.
  for (int i = 4; i < 4 * rounds; ++i) {
    uint32_t w = rk[i];
    rk[i] = kTd[0][kSbox[byte_of(w, 0)]] ^ kTd[1][kSbox[byte_of(w, 1)]] ^ kTd[2][kSbox[byte_of(w, 2)]] ^
            kTd[3][kSbox[byte_of(w, 3)]];
  }
  return rounds;
}

void rijndaelEncrypt(const uint32_t rk[], int Nr, const uint8_t pt[16], uint8_t ct[16]) {
  uint32_t s0 = load_be32(pt) ^ rk[0];
  uint32_t s1 = load_be32(pt + 4) ^ rk[1];
  uint32_t s2 = load_be32(pt + 8) ^ rk[2];
  uint32_t s3 = load_be32(pt + 12) ^ rk[3];
  for (int r = 1; r < Nr; ++r) {
    rk += 4;
    uint32_t t0 = kTe[0][s0 >> 24] ^ kTe[1][(s1 >> 16) & 0xFF] ^ kTe[2][(s2 >> 8) & 0xFF] ^ kTe[3][s3 & 0xFF] ^ rk[0];
    uint32_t t1 = kTe[0][s1 >> 24] ^ kTe[1][(s2 >> 16) & 0xFF] ^ kTe[2][(s3 >> 8) & 0xFF] ^ kTe[3][s0 & 0xFF] ^ rk[1];
    uint32_t t2 = kTe[0][s2 >> 24] ^ kTe[1][(s3 >> 16) & 0xFF] ^ kTe[2][(s0 >> 8) & 0xFF] ^ kTe[3][s1 & 0xFF] ^ rk[2];
    uint32_t t3 = kTe[0][s3 >> 24] ^ kTe[1][(s0 >> 16) & 0xFF] ^ kTe[2][(s1 >> 8) & 0xFF] ^ kTe[3][s2 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return word(kSbox[a >> 24], kSbox[(b >> 16) & 0xFF], kSbox[(c >> 8) & 0xFF], kSbox[d & 0xFF]) ^ k;
  };
  store_be32(ct, last(s0, s1, s2, s3, rk[0]));
  store_be32(ct + 4, last(s1, s2, s3, s0, rk[1]));
  store_be32(ct + 8, last(s2, s3, s0, s1, rk[2]));
  store_be32(ct + 12, last(s3, s0, s1, s2, rk[3]));
}

void rijndaelDecrypt(const uint32_t rk[], int Nr, const uint8_t ct[16], uint8_t pt[16]) {
  uint32_t s0 = load_be32(ct) ^ rk[0];
  uint32_t s1 = load_be32(ct + 4) ^ rk[1];
  uint32_t s2 = load_be32(ct + 8) ^ rk[2];
  uint32_t s3 = load_be32(ct + 12) ^ rk[3];
  for (int r = 1; r < Nr; ++r) {
    rk += 4;
    uint32_t t0 = kTd[0][s0 >> 24] ^ kTd[1][(s3 >> 16) & 0xFF] ^ kTd[2][(s2 >> 8) & 0xFF] ^ kTd[3][s1 & 0xFF] ^ rk[0];
    uint32_t t1 = kTd[0][s1 >> 24] ^ kTd[1][(s0 >> 16) & 0xFF] ^ kTd[2][(s3 >> 8) & 0xFF] ^ kTd[3][s2 & 0xFF] ^ rk[1];
    uint32_t t2 = kTd[0][s2 >> 24] ^ kTd[1][(s1 >> 16) & 0xFF] ^ kTd[2][(s0 >> 8) & 0xFF] ^ kTd[3][s3 & 0xFF] ^ rk[2];
    uint32_t t3 = kTd[0][s3 >> 24] ^ kTd[1][(s2 >> 16) & 0xFF] ^ kTd[2][(s1 >> 8) & 0xFF] ^ kTd[3][s0 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return word(kInvSbox[a >> 24], kInvSbox[(b >> 16) & 0xFF], kInvSbox[(c >> 8) & 0xFF], kInvSbox[d & 0xFF]) ^ k;
  };
  store_be32(pt, last(s0, s3, s2, s1, rk[0]));
  store_be32(pt + 4, last(s1, s0, s3, s2, rk[1]));
  store_be32(pt + 8, last(s2, s1, s0, s3, rk[2]));
  store_be32(pt + 12, last(s3, s2, s1, s0, rk[3]));
}

int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial) {
  if (!key) return kAESBadKeyInstance;
  if (direction > kAESDirDecrypt) return kAESBadKeyDir;
  key->direction = direction;
  if (keyLen != 128 && keyLen != 192 && keyLen != 256) return kAESBadKeyLength;
  key->keyLen = keyLen;
  // The text copy stops at the material's first zero byte, and within the
  // keyLen / 8 bytes that the caller must provide: reading keyLen / 4
  // characters of raw material could run past its end.
  int textLen = 0;
  while (textLen < keyLen / 8 && keyMaterial[textLen] != 0) ++textLen;
  std::memcpy(key->keyMaterial, keyMaterial, size_t(textLen));
  key->keyMaterial[textLen] = 0;

  uint8_t raw[32];
  std::memcpy(raw, keyMaterial, size_t(keyLen / 8));
  if (direction == kAESDirEncrypt) {
    key->Nr = rijndaelKeySetupEnc(key->rk, raw, keyLen);
  } else {
    key->Nr = rijndaelKeySetupDec(key->rk, raw, keyLen);
  }
  rijndaelKeySetupEnc(key->ek, raw, keyLen);
  std::memset(raw, 0, sizeof raw);
  return kAESOk;
}

int cipherInit(cipherInstance* cipher, uint8_t mode, const char* IV) {
  if (mode != kAESModeECB && mode != kAESModeCBC && mode != kAESModeCFB1) return kAESBadCipherMode;
  cipher->mode = mode;
  if (!IV) {
    std::memset(cipher->IV, 0, 16);
    return kAESOk;
  }
  for (int i = 0; i < 16; ++i) {
    int hi = hex_digit(IV[2 * i]);
    if (hi < 0) return kAESBadIV;
    int lo = hex_digit(IV[2 * i + 1]);
    if (lo < 0) return kAESBadIV;
    cipher->IV[i] = uint8_t(hi << 4 | lo);
  }
  return kAESOk;
}

int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer) {
  if (!cipher || !key || key->direction == kAESDirDecrypt) return kAESBadCipherState;
  if (!input || inputLen <= 0) return 0;
  int blocks = inputLen / 128;
  switch (cipher->mode) {
    case kAESModeECB:
      for (int i = 0; i < blocks; ++i) rijndaelEncrypt(key->rk, key->Nr, input + 16 * i, outBuffer + 16 * i);
      break;
    case kAESModeCBC: {
      // The chain starts from the IV on every call; the IV is not changed.
      uint8_t chain[16];
      std::memcpy(chain, cipher->IV, 16);
      for (int i = 0; i < blocks; ++i) {
        uint8_t block[16];
        for (int j = 0; j < 16; ++j) block[j] = input[16 * i + j] ^ chain[j];
        rijndaelEncrypt(key->rk, key->Nr, block, outBuffer + 16 * i);
        std::memcpy(chain, outBuffer + 16 * i, 16);
      }
      break;
    }
    case kAESModeCFB1:
      for (int i = 0; i < blocks; ++i) cfb1_block(key, cipher->IV, input + 16 * i, outBuffer + 16 * i, false);
      break;
    default:
      return kAESBadCipherState;
  }
  return 128 * blocks;
}

int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer) {
  if (!cipher || !key || (cipher->mode != kAESModeCFB1 && key->direction == kAESDirEncrypt)) {
    return kAESBadCipherState;
  }
  if (!input || inputLen <= 0) return 0;
  int blocks = inputLen / 128;
  switch (cipher->mode) {
    case kAESModeECB:
      for (int i = 0; i < blocks; ++i) rijndaelDecrypt(key->rk, key->Nr, input + 16 * i, outBuffer + 16 * i);
      break;
    case kAESModeCBC:
      // The register is the cipher object's IV: it carries over.
      for (int i = 0; i < blocks; ++i) {
        uint8_t block[16];
        uint8_t cipherText[16];
        std::memcpy(cipherText, input + 16 * i, 16);
        rijndaelDecrypt(key->rk, key->Nr, cipherText, block);
        for (int j = 0; j < 16; ++j) outBuffer[16 * i + j] = block[j] ^ cipher->IV[j];
        std::memcpy(cipher->IV, cipherText, 16);
      }
      break;
    case kAESModeCFB1:
      for (int i = 0; i < blocks; ++i) cfb1_block(key, cipher->IV, input + 16 * i, outBuffer + 16 * i, true);
      break;
    default:
      return kAESBadCipherState;
  }
  return 128 * blocks;
}
