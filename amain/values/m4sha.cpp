#include "values/m4sha.h"

#include <openssl/evp.h>

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "values/m4codec.h"

namespace {

// ---- Shared helpers ----

inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline uint32_t load_be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_be32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint64_t load_be64(const unsigned char* p) {
  return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}
inline void store_be64(unsigned char* p, uint64_t v) {
  store_be32(p, uint32_t(v >> 32));
  store_be32(p + 4, uint32_t(v));
}

void wipe(void* p, size_t n) {
  // Stores through a volatile pointer survive the end of the context's
  // life; a memset there may be dropped by the compiler.
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *q++ = 0;
}

void to_hex(const unsigned char* bytes, int n, hstring& out) {
  static const char kHex[] = "0123456789ABCDEF";
  char text[2 * kSHA512DigestBytes];
  for (int i = 0; i < n; ++i) {
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out.copy_data(text, 2 * n);
}

void to_base64(const unsigned char* bytes, int n, hstring& out) {
  char text[48];  // 44 characters for 32 bytes and the zero
  int chars = encode_base64(bytes, n, text, sizeof text);
  out.copy_data(text, chars);
}

// Calls fn(bytes, count) for every chunk's used bytes in ring order.
template <typename Fn>
void walk_area(const m4area* area, Fn fn) {
  if (!area) return;
  const m4area* chunk = area;
  do {
    if (chunk->used > 0) fn(chunk->data, chunk->used);
    chunk = chunk->next;
  } while (chunk != area);
}

// ---- SHA-1 compression ----

void sha1_blocks_portable(uint32_t state[5], const unsigned char* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t x;
      if (i < 16) {
        x = w[i];
      } else {
        x = rotl32(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        w[i & 15] = x;
      }
      uint32_t f, k;
      if (i < 20) {
        f = d ^ (b & (c ^ d));
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (d & (b | c));
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      uint32_t t = rotl32(a, 5) + f + e + k + x;
      e = d;
      d = c;
      c = rotl32(b, 30);
      b = a;
      a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#if defined(__x86_64__)
// The processor's SHA extensions: four rounds per instruction. The
// message schedule keeps the last four groups of four words in a ring;
// group k (k >= 4) is msg2(msg1(W[k-4], W[k-3]) ^ W[k-2], W[k-1]).
// prev holds the chaining words before the previous group, whose first
// word gives this group's E.
template <int kFunc>
__attribute__((target("sha,sse4.1"), always_inline)) inline void sha1_group(int k, const unsigned char* data,
                                                                           __m128i w[4], __m128i& abcd,
                                                                           __m128i& prev, __m128i e0) {
  const __m128i kByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i& wk = w[k & 3];
  if (k < 4) {
    wk = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)), kByteSwap);
  } else {
    __m128i t = _mm_sha1msg1_epu32(wk, w[(k + 1) & 3]);
    t = _mm_xor_si128(t, w[(k + 2) & 3]);
    wk = _mm_sha1msg2_epu32(t, w[(k + 3) & 3]);
  }
  __m128i e = k == 0 ? _mm_add_epi32(e0, wk) : _mm_sha1nexte_epu32(prev, wk);
  prev = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, kFunc);
}

__attribute__((target("sha,sse4.1"))) void sha1_blocks_shani(uint32_t state[5], const unsigned char* data,
                                                             size_t blocks) {
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcdSave = abcd;
    __m128i w[4];
    __m128i prev = abcd;
    for (int k = 0; k < 5; ++k) sha1_group<0>(k, data, w, abcd, prev, e0);
    for (int k = 5; k < 10; ++k) sha1_group<1>(k, data, w, abcd, prev, e0);
    for (int k = 10; k < 15; ++k) sha1_group<2>(k, data, w, abcd, prev, e0);
    for (int k = 15; k < 20; ++k) sha1_group<3>(k, data, w, abcd, prev, e0);
    e0 = _mm_sha1nexte_epu32(prev, e0);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

bool have_sha_extensions() {
#if defined(__clang__) && __clang_major__ < 15
  // Older clang cannot test for the SHA extensions by name: ask CPUID
  // (leaf 7, EBX bit 29) and SSE4.1 (leaf 1, ECX bit 19) directly.
  static const bool kHave = [] {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 29))) return false;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & (1u << 19)) != 0;
  }();
#else
  static const bool kHave = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
#endif
  return kHave;
}
#endif

void sha1_blocks(uint32_t state[5], const unsigned char* data, size_t blocks) {
  if (blocks == 0) return;
#if defined(__x86_64__)
  if (have_sha_extensions()) {
    sha1_blocks_shani(state, data, blocks);
    return;
  }
#endif
  sha1_blocks_portable(state, data, blocks);
}

// ---- SHA-512 compression ----

constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

inline uint64_t big_sigma0(uint64_t x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
inline uint64_t big_sigma1(uint64_t x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
inline uint64_t small_sigma0(uint64_t x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
inline uint64_t small_sigma1(uint64_t x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }

// One round with the working variables named by position; the callers
// rotate the names instead of moving the values.
inline void sha512_round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f, uint64_t g,
                         uint64_t& h, uint64_t kw) {
  uint64_t t1 = h + big_sigma1(e) + (g ^ (e & (f ^ g))) + kw;
  uint64_t t2 = big_sigma0(a) + ((a & b) | (c & (a | b)));
  d += t1;
  h = t1 + t2;
}

void sha512_blocks(uint64_t state[8], const unsigned char* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be64(data + 8 * i);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 80; i += 8) {
      if (i >= 16) {
        for (int j = 0; j < 8; ++j) {
          int t = i + j;
          w[t & 15] += small_sigma1(w[(t + 14) & 15]) + w[(t + 9) & 15] + small_sigma0(w[(t + 1) & 15]);
        }
      }
      sha512_round(a, b, c, d, e, f, g, h, kK512[i + 0] + w[(i + 0) & 15]);
      sha512_round(h, a, b, c, d, e, f, g, kK512[i + 1] + w[(i + 1) & 15]);
      sha512_round(g, h, a, b, c, d, e, f, kK512[i + 2] + w[(i + 2) & 15]);
      sha512_round(f, g, h, a, b, c, d, e, kK512[i + 3] + w[(i + 3) & 15]);
      sha512_round(e, f, g, h, a, b, c, d, kK512[i + 4] + w[(i + 4) & 15]);
      sha512_round(d, e, f, g, h, a, b, c, kK512[i + 5] + w[(i + 5) & 15]);
      sha512_round(c, d, e, f, g, h, a, b, kK512[i + 6] + w[(i + 6) & 15]);
      sha512_round(b, c, d, e, f, g, h, a, kK512[i + 7] + w[(i + 7) & 15]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

// ---- HMAC finishing ----

void hmac_sha1_finish(SHA1_CTX* inner, const unsigned char opad[64], unsigned char code[20]) {
  unsigned char innerDigest[20];
  SHA1Final(innerDigest, inner);
  SHA1_CTX outer;
  SHA1Init(&outer);
  SHA1Update(&outer, opad, 64);
  SHA1Update(&outer, innerDigest, 20);
  SHA1Final(code, &outer);
  wipe(innerDigest, sizeof innerDigest);
}

void hmac_sha256_finish(M4SHA256Ctx* inner, const unsigned char opad[64], unsigned char code[32]) {
  unsigned char innerDigest[32];
  inner->final(innerDigest);
  inner->init();
  inner->update(opad, 64);
  inner->update(innerDigest, 32);
  inner->final(code);
  wipe(innerDigest, sizeof innerDigest);
}

void hmac_sha1_mem(const hstring& key, const void* p, int32_t len, unsigned char code[20]) {
  SHA1_CTX ctx;
  unsigned char ipad[64], opad[64];
  HMACSHA1Start(&ctx, key, ipad, opad);
  if (len > 0) SHA1Update(&ctx, p, uint32_t(len));
  hmac_sha1_finish(&ctx, opad, code);
  wipe(ipad, 64);
  wipe(opad, 64);
}

void hmac_sha256_mem(const hstring& key, const void* p, int32_t len, unsigned char code[32]) {
  M4SHA256Ctx ctx;
  unsigned char ipad[64], opad[64];
  HMACSHA256Start(&ctx, key, ipad, opad);
  if (len > 0) ctx.update(p, size_t(len));
  hmac_sha256_finish(&ctx, opad, code);
  wipe(ipad, 64);
  wipe(opad, 64);
}

// The two pad blocks of a key already no longer than 64 bytes.
void make_pads(const unsigned char* key, int len, unsigned char ipad[64], unsigned char opad[64]) {
  std::memset(ipad, 0x36, 64);
  std::memset(opad, 0x5C, 64);
  for (int i = 0; i < len; ++i) {
    ipad[i] ^= key[i];
    opad[i] ^= key[i];
  }
}

}  // namespace

// ---- SHA-1 ----

void SHA1Init(SHA1_CTX* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xC3D2E1F0;
  ctx->count[0] = ctx->count[1] = 0;
}

void SHA1Transform(uint32_t state[5], const unsigned char block[64]) { sha1_blocks(state, block, 1); }

void SHA1Update(SHA1_CTX* ctx, const void* data, uint32_t count) {
  const unsigned char* input = static_cast<const unsigned char*>(data);
  uint32_t index = (ctx->count[0] >> 3) & 63;
  uint32_t low = ctx->count[0] + (count << 3);
  if (low < ctx->count[0]) ctx->count[1]++;
  ctx->count[0] = low;
  ctx->count[1] += count >> 29;

  uint32_t i = 0;
  if (index + count >= 64) {
    i = 64 - index;
    std::memcpy(ctx->buffer + index, input, i);
    sha1_blocks(ctx->state, ctx->buffer, 1);
    uint32_t whole = (count - i) / 64;
    sha1_blocks(ctx->state, input + i, whole);
    i += whole * 64;
    index = 0;
  }
  if (count > i) std::memcpy(ctx->buffer + index, input + i, count - i);
}

void SHA1Final(unsigned char digest[20], SHA1_CTX* ctx) {
  unsigned char bits[8];
  store_be32(bits, ctx->count[1]);
  store_be32(bits + 4, ctx->count[0]);
  static const unsigned char kPadding[64] = {0x80};
  uint32_t index = (ctx->count[0] >> 3) & 63;
  SHA1Update(ctx, kPadding, index < 56 ? 56 - index : 120 - index);
  SHA1Update(ctx, bits, 8);
  for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, ctx->state[i]);
  wipe(ctx, sizeof *ctx);
  // Overwrites the chaining words with a value that owes nothing to the
  // message.
  SHA1Transform(ctx->state, ctx->buffer);
}

// ---- SHA-512 ----

void M4SHA512Init(M4_SHA512_CTX* ctx) {
  static constexpr uint64_t kInit[8] = {
      0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
      0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
  };
  ctx->count = 0;
  std::memcpy(ctx->state, kInit, sizeof kInit);
  ctx->buffered = 0;
}

void M4SHA512Update(M4_SHA512_CTX* ctx, const void* data, uint64_t count) {
  const unsigned char* input = static_cast<const unsigned char*>(data);
  ctx->count += count << 3;
  if (ctx->buffered > 0) {
    uint64_t take = 128 - ctx->buffered;
    if (take > count) take = count;
    std::memcpy(ctx->buffer + ctx->buffered, input, take);
    ctx->buffered += uint32_t(take);
    input += take;
    count -= take;
    if (ctx->buffered < 128) return;
    sha512_blocks(ctx->state, ctx->buffer, 1);
    ctx->buffered = 0;
  }
  // Whole blocks straight from the input while the buffer is empty.
  uint64_t whole = count / 128;
  sha512_blocks(ctx->state, input, whole);
  input += whole * 128;
  count -= whole * 128;
  if (count > 0) {
    std::memcpy(ctx->buffer, input, count);
    ctx->buffered = uint32_t(count);
  }
}

void M4SHA512Final(unsigned char digest[64], M4_SHA512_CTX* ctx) {
  // One 0x80 byte, zeros, then the 128-bit bit count big-endian, of which
  // the first 8 bytes are always zero here.
  uint64_t bits = ctx->count;
  uint32_t used = ctx->buffered;
  ctx->buffer[used++] = 0x80;
  if (used > 112) {
    std::memset(ctx->buffer + used, 0, 128 - used);
    sha512_blocks(ctx->state, ctx->buffer, 1);
    used = 0;
  }
  std::memset(ctx->buffer + used, 0, 120 - used);
  store_be64(ctx->buffer + 120, bits);
  sha512_blocks(ctx->state, ctx->buffer, 1);
  for (int i = 0; i < 8; ++i) store_be64(digest + 8 * i, ctx->state[i]);
  wipe(ctx, sizeof *ctx);
}

// ---- One-shot digests ----

void SHA1String(const hstring& in, unsigned char out[20]) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  if (in.length() > 0) SHA1Update(&ctx, in.data(), uint32_t(in.length()));
  SHA1Final(out, &ctx);
}

void SHA1Handle(handle_dummy_struct* h, unsigned char out[20]) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  if (h && m4blocksize(h) > 0) SHA1Update(&ctx, h, uint32_t(m4blocksize(h)));
  SHA1Final(out, &ctx);
}

void SHA1Area(const m4area* area, unsigned char out[20]) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  walk_area(area, [&](const unsigned char* p, int n) { SHA1Update(&ctx, p, uint32_t(n)); });
  SHA1Final(out, &ctx);
}

void SHA256Area(const m4area* area, unsigned char out[32]) {
  M4SHA256Ctx ctx;
  walk_area(area, [&](const unsigned char* p, int n) { ctx.update(p, size_t(n)); });
  ctx.final(out);
}

void SHA512AreaHash(const m4area* area, hstring& out) {
  unsigned char digest[64];
  M4_SHA512_CTX ctx;
  M4SHA512Init(&ctx);
  walk_area(area, [&](const unsigned char* p, int n) { M4SHA512Update(&ctx, p, uint64_t(n)); });
  M4SHA512Final(digest, &ctx);
  to_hex(digest, 64, out);
}

// ---- HMAC ----

void HMACSHA1Start(SHA1_CTX* ctx, const hstring& key, unsigned char ipad[64], unsigned char opad[64]) {
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
  int len = key.length();
  unsigned char hashed[20];
  if (len > kHMACBlockBytes) {
    SHA1String(key, hashed);
    k = hashed;
    len = 20;
  }
  make_pads(k, len, ipad, opad);
  wipe(hashed, sizeof hashed);
  SHA1Init(ctx);
  SHA1Update(ctx, ipad, 64);
}

void HMACSHA256Start(M4SHA256Ctx* ctx, const hstring& key, unsigned char ipad[64], unsigned char opad[64]) {
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
  int len = key.length();
  unsigned char hashed[32];
  if (len > kHMACBlockBytes) {
    ctx->init();
    ctx->update(k, size_t(len));
    ctx->final(hashed);
    k = hashed;
    len = 32;
  }
  make_pads(k, len, ipad, opad);
  wipe(hashed, sizeof hashed);
  ctx->init();
  ctx->update(ipad, 64);
}

void MakeHMACKey(const hstring& key, unsigned char pad, unsigned char block[64]) {
  std::memset(block, 0, 64);
  int len = key.length() < kHMACBlockBytes ? key.length() : kHMACBlockBytes;
  if (len > 0) std::memcpy(block, key.data(), size_t(len));
  for (int i = 0; i < 64; ++i) block[i] ^= pad;
}

void hmac_sha1(const unsigned char* text, size_t text_len, const unsigned char* key, size_t key_len,
               unsigned char* digest) {
  hstring k;
  k.copy_data(reinterpret_cast<const char*>(key), int(key_len));
  hmac_sha1_mem(k, text, int32_t(text_len), digest);
  if (k.length() > 0) wipe(const_cast<char*>(k.data()), size_t(k.length()));
}

void HMACSHA1Mem(const hstring& key, const void* p, int32_t len, hstring& out) {
  unsigned char code[20];
  hmac_sha1_mem(key, p, len, code);
  to_base64(code, 20, out);
}

void HMACSHA1String(const hstring& key, const hstring& msg, hstring& out) {
  HMACSHA1Mem(key, msg.data(), msg.length(), out);
}

void HMACSHA1Area(const hstring& key, const m4area* msg, hstring& out) {
  SHA1_CTX ctx;
  unsigned char ipad[64], opad[64], code[20];
  HMACSHA1Start(&ctx, key, ipad, opad);
  walk_area(msg, [&](const unsigned char* p, int n) { SHA1Update(&ctx, p, uint32_t(n)); });
  hmac_sha1_finish(&ctx, opad, code);
  wipe(ipad, 64);
  wipe(opad, 64);
  to_base64(code, 20, out);
}

void HMACSHA256Area(const hstring& key, const m4area* msg, hstring& out) {
  M4SHA256Ctx ctx;
  unsigned char ipad[64], opad[64], code[32];
  HMACSHA256Start(&ctx, key, ipad, opad);
  walk_area(msg, [&](const unsigned char* p, int n) { ctx.update(p, size_t(n)); });
  hmac_sha256_finish(&ctx, opad, code);
  wipe(ipad, 64);
  wipe(opad, 64);
  to_base64(code, 32, out);
}

void HMACSHA256String(const hstring& key, const hstring& msg, hstring& out) {
  unsigned char code[32];
  hmac_sha256_mem(key, msg.data(), msg.length(), code);
  to_base64(code, 32, out);
}

void HMACSHA256StringHex(const hstring& key, const hstring& msg, hstring& out) {
  unsigned char code[32];
  hmac_sha256_mem(key, msg.data(), msg.length(), code);
  to_hex(code, 32, out);
}

void HMACSHA256StringBin(const hstring& key, const hstring& msg, hstring& out) {
  unsigned char code[32];
  hmac_sha256_mem(key, msg.data(), msg.length(), code);
  out.copy_data(code, 32);
}
