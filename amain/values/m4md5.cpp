#include "values/m4md5.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The message words are little-endian whatever the machine's order.
inline uint32_t load_le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The four auxiliary functions of RFC 1321 (F and G in the forms with one
// operation fewer; they give the same values).
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + rotl(a + Fn(b, c, d) + x + t, s);
}

// Digests n whole 64-byte blocks.
void transform(uint32_t state[4], const unsigned char* block, size_t n) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; n > 0; --n, block += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // Round 1.
    step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
    step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    step<F>(c, d, a, b, x[2], 17, 0x242070db);
    step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    step<F>(c, d, a, b, x[6], 17, 0xa8304613);
    step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    step<F>(a, b, c, d, x[8], 7, 0x698098d8);
    step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    step<F>(a, b, c, d, x[12], 7, 0x6b901122);
    step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    step<F>(c, d, a, b, x[14], 17, 0xa679438e);
    step<F>(b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2.
    step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
    step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
    step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
    step<G>(d, a, b, c, x[10], 9, 0x02441453);
    step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
    step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3.
    step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
    step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
    step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4.
    step<I>(a, b, c, d, x[0], 6, 0xf4292244);
    step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
    step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
    step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
    step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    step<I>(c, d, a, b, x[6], 15, 0xa3014314);
    step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
    step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

void wipe(void* p, size_t n) {
  // A plain memset of a context about to die may be dropped by the
  // compiler; the volatile stores are kept.
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *q++ = 0;
}

void digest_to_hex(const unsigned char digest[16], hstring& out) {
  static const char kHex[] = "0123456789ABCDEF";
  char text[32];
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  out.copy_data(text, 32);
}

void digest_bytes(const void* p, size_t n, unsigned char digest[16]) {
  M4_MD5_CTX ctx;
  MD5Init(&ctx);
  // MD5Update takes a 32-bit count; larger inputs go in pieces.
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  while (n > 0) {
    uint32_t piece = n > 0x40000000 ? 0x40000000 : uint32_t(n);
    MD5Update(&ctx, bytes, piece);
    bytes += piece;
    n -= piece;
  }
  MD5Final(digest, &ctx);
}

}  // namespace

void MD5Init(M4_MD5_CTX* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void MD5Update(M4_MD5_CTX* ctx, const void* data, uint32_t count) {
  const unsigned char* input = static_cast<const unsigned char*>(data);
  uint32_t index = (ctx->count[0] >> 3) & 0x3F;
  uint32_t low = ctx->count[0] + (count << 3);
  if (low < ctx->count[0]) ctx->count[1]++;
  ctx->count[0] = low;
  ctx->count[1] += count >> 29;

  uint32_t room = 64 - index;
  uint32_t i = 0;
  if (count >= room) {
    std::memcpy(ctx->buffer + index, input, room);
    transform(ctx->state, ctx->buffer, 1);
    i = room;
    uint32_t whole = (count - i) / 64;
    transform(ctx->state, input + i, whole);
    i += whole * 64;
    index = 0;
  }
  if (count > i) std::memcpy(ctx->buffer + index, input + i, count - i);
}

void MD5Final(unsigned char digest[16], M4_MD5_CTX* ctx) {
  unsigned char bits[8];
  store_le32(bits, ctx->count[0]);
  store_le32(bits + 4, ctx->count[1]);
  // Pad to 56 bytes modulo 64: one 0x80 byte, then zeros.
  static const unsigned char kPadding[64] = {0x80};
  uint32_t index = (ctx->count[0] >> 3) & 0x3F;
  uint32_t padLen = index < 56 ? 56 - index : 120 - index;
  MD5Update(ctx, kPadding, padLen);
  MD5Update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, ctx->state[i]);
  wipe(ctx, sizeof *ctx);
}

void MD5Block(const void* p, int32_t len, unsigned char* out) {
  out[0] = kMD5DigestBytes;
  digest_bytes(p, len > 0 ? size_t(len) : 0, out + 1);
}

void MD5Area(const m4area* area, hstring& out) {
  unsigned char digest[16];
  M4_MD5_CTX ctx;
  MD5Init(&ctx);
  // Walking the chunks digests the same bytes as a flattened copy would,
  // without making one.
  if (area) {
    const m4area* chunk = area;
    do {
      MD5Update(&ctx, chunk->data, chunk->used);
      chunk = chunk->next;
    } while (chunk != area);
  }
  MD5Final(digest, &ctx);
  digest_to_hex(digest, out);
}

void MD5String(const hstring& in, hstring& out) {
  unsigned char digest[16];
  digest_bytes(in.data(), size_t(in.length()), digest);
  digest_to_hex(digest, out);
}

void CalcETag(m4area* parts, const hstring& partDigest, int16_t partNumber, hstring& out) {
  if (partNumber == 1) M4AreaSetSize(parts, 0);
  hstring raw(partDigest);
  raw.hexdecode();
  AddHstrToM4Area(parts, raw);
  MD5Area(parts, out);
  out.catchr('-');
  out.catlong(partNumber);
}
