#include "values/m4codec.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Classes of the decoding table besides the digit values 0..63.
constexpr int8_t kSkip = -1;     // TAB, blank
constexpr int8_t kBreak = -2;    // LF, CR, "?"
constexpr int8_t kPad = -3;      // "="
constexpr int8_t kInvalid = -4;  // everything else, the zero byte included

struct DecodeTable {
  int8_t v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; i++) v[i] = kInvalid;
    for (int i = 0; i < 64; i++) v[uint8_t(kAlphabet[i])] = int8_t(i);
    v[uint8_t('\t')] = v[uint8_t(' ')] = kSkip;
    v[uint8_t('\n')] = v[uint8_t('\r')] = v[uint8_t('?')] = kBreak;
    v[uint8_t('=')] = kPad;
  }
};
constexpr DecodeTable kDecode;

// The same digits for whole groups: one table per place in a group of
// four, each alphabet character's six bits already shifted to that place,
// every other byte (the zero byte among them) with bit 31 set. The OR of a
// group's four entries is its three bytes, or has bit 31 set when any of
// the four is not a digit.
constexpr uint32_t kBase64NotDigit = 0x80000000u;
struct Base64GroupTable {
  uint32_t place[4][256];
  constexpr Base64GroupTable() : place() {
    for (int k = 0; k < 4; k++)
      for (int c = 0; c < 256; c++) {
        int v = kDecode.v[c];
        place[k][c] = v >= 0 ? uint32_t(v) << (18 - 6 * k) : kBase64NotDigit;
      }
  }
};
constexpr Base64GroupTable kBase64GroupDigits;

// Stores the three bytes of a group's 24 bits at out[0..2]; out[3] is
// written too and must be inside the buffer (the caller overwrites it).
inline void store_base64_group(unsigned char* out, uint32_t bits) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t word = __builtin_bswap32(bits << 8);
    std::memcpy(out, &word, 4);
  } else {
    out[0] = uint8_t(bits >> 16);
    out[1] = uint8_t(bits >> 8);
    out[2] = uint8_t(bits);
  }
}

// Decodes whole groups of four digits from p into out + stored while three
// more bytes fit below room; stops before the first group holding anything
// else. Reads only up to the text's zero byte: the readable stretch is
// found in windows that grow from a short line's length, so that a caller
// feeding one line at a time does not scan the rest of its buffer.
// Returns the new p; stored is advanced.
const unsigned char* decode_base64_groups(const unsigned char* p, unsigned char* out, int room, int& stored) {
  const auto& digit = kBase64GroupDigits.place;
  size_t window = 128;
  for (;;) {
    size_t readable = strnlen(reinterpret_cast<const char*>(p), window);
    const unsigned char* end = p + readable;
    while (end - p >= 8 && stored + 6 <= room) {
      uint32_t first = digit[0][p[0]] | digit[1][p[1]] | digit[2][p[2]] | digit[3][p[3]];
      uint32_t second = digit[0][p[4]] | digit[1][p[5]] | digit[2][p[6]] | digit[3][p[7]];
      if ((first | second) & kBase64NotDigit) break;
      store_base64_group(out + stored, first);
      store_base64_group(out + stored + 3, second);
      stored += 6;
      p += 8;
    }
    while (end - p >= 4 && stored + 3 <= room) {
      uint32_t group = digit[0][p[0]] | digit[1][p[1]] | digit[2][p[2]] | digit[3][p[3]];
      if (group & kBase64NotDigit) return p;
      store_base64_group(out + stored, group);
      stored += 3;
      p += 4;
    }
    // Another window only when this one ended inside the text and the
    // groups stopped at its edge.
    if (readable < window || end - p >= 4 || stored + 3 > room) return p;
    if (window < (size_t(1) << 16)) window *= 2;
  }
}

// The two characters of every 12-bit value: a group of three bytes is
// written as two such pairs.
struct PairTable {
  char v[4096][2];
  constexpr PairTable() : v() {
    for (int i = 0; i < 4096; i++) {
      v[i][0] = kAlphabet[i >> 6];
      v[i][1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

// Stores bytes while fewer than out_size - 1 are stored; the rest is
// dropped. Keeps the zero byte after the last stored one.
struct Sink {
  unsigned char* out;
  int room;  // out_size - 1
  int stored = 0;
  void put(int byte) {
    if (!out || stored >= room) return;
    out[stored++] = uint8_t(byte);
    out[stored] = 0;
  }
};

#if defined(__x86_64__)
// Sixteen characters from twelve of the sixteen bytes loaded (the spread
// says which): each group of three spread over a 32-bit lane, its four
// 6-bit values moved to one byte each by two multiplies, and each value
// turned into its character by adding the offset of its range of the
// alphabet (found with one table lookup).
__attribute__((target("ssse3"))) inline __m128i base64_block(__m128i in, __m128i spread) {
  in = _mm_shuffle_epi8(in, spread);
  const __m128i high = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
  const __m128i low = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
  const __m128i values = _mm_or_si128(high, low);
  // 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12.
  __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
  range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
  const __m128i offsets = _mm_setr_epi8(int8_t('a' - 26), int8_t('0' - 52), int8_t('0' - 52), int8_t('0' - 52),
                                        int8_t('0' - 52), int8_t('0' - 52), int8_t('0' - 52), int8_t('0' - 52),
                                        int8_t('0' - 52), int8_t('0' - 52), int8_t('0' - 52), int8_t('+' - 62),
                                        int8_t('/' - 63), int8_t('A'), 0, 0);
  return _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values);
}

// The whole groups of twelve bytes while sixteen can be read; the last
// such group of a text of 16 bytes or more is read from four bytes before
// it. Returns the bytes taken; *w is advanced.
__attribute__((target("ssse3"))) int encode_base64_blocks(const unsigned char* data, int count, char** w) {
  if (count < 16) return 0;
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i spreadAfter4 = _mm_add_epi8(spread, _mm_set1_epi8(4));
  char* out = *w;
  int i = 0;
  for (; i + 16 <= count; i += 12, out += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     base64_block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), spread));
  if (i + 12 <= count) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     base64_block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 4)), spreadAfter4));
    i += 12;
    out += 16;
  }
  *w = out;
  return i;
}

// Whole lines of 48 bytes, each as 64 characters and CR LF; returns the
// bytes taken, *w advanced.
__attribute__((target("ssse3"))) int encode_base64_whole_lines(const unsigned char* data, int count, char** w) {
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i spreadAfter4 = _mm_add_epi8(spread, _mm_set1_epi8(4));
  char* out = *w;
  int i = 0;
  for (; i + 48 <= count; i += 48, out += 66) {
    const unsigned char* line = data + i;
    auto* to = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(to, base64_block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line)), spread));
    _mm_storeu_si128(to + 1, base64_block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 12)), spread));
    _mm_storeu_si128(to + 2, base64_block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 24)), spread));
    _mm_storeu_si128(to + 3,
                     base64_block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 32)), spreadAfter4));
    out[64] = '\r';
    out[65] = '\n';
  }
  *w = out;
  return i;
}

// Looked up once; a call made before this is set (from another file's
// start-up) takes the pair table, with the same result.
const bool kHasSsse3 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

}  // namespace

int encode_base64(const unsigned char* data, int count, char* out, int) {
  if (count < 0) count = 0;
  int chars = (count + 2) / 3 * 4;
  if (!out) return chars;
  char* w = out;
  int i = 0;
#if defined(__x86_64__)
  if (kHasSsse3) i = encode_base64_blocks(data, count, &w);
#endif
  // Whole groups of three bytes without the checks of the last one, two
  // at a time while they last: eight characters in one store.
  for (; i + 6 <= count; i += 6) {
    uint32_t first = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    uint32_t second = uint32_t(data[i + 3]) << 16 | uint32_t(data[i + 4]) << 8 | data[i + 5];
    char chars[8];
    std::memcpy(chars, kPairs.v[first >> 12], 2);
    std::memcpy(chars + 2, kPairs.v[first & 0xFFF], 2);
    std::memcpy(chars + 4, kPairs.v[second >> 12], 2);
    std::memcpy(chars + 6, kPairs.v[second & 0xFFF], 2);
    std::memcpy(w, chars, 8);
    w += 8;
  }
  for (; i + 3 <= count; i += 3) {
    uint32_t group = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    std::memcpy(w, kPairs.v[group >> 12], 2);
    std::memcpy(w + 2, kPairs.v[group & 0xFFF], 2);
    w += 4;
  }
  for (; i < count; i += 3) {
    int left = count - i;
    uint32_t group = uint32_t(data[i]) << 16;
    if (left > 1) group |= uint32_t(data[i + 1]) << 8;
    if (left > 2) group |= data[i + 2];
    *w++ = kAlphabet[group >> 18 & 63];
    *w++ = kAlphabet[group >> 12 & 63];
    *w++ = left > 1 ? kAlphabet[group >> 6 & 63] : '=';
    *w++ = left > 2 ? kAlphabet[group & 63] : '=';
  }
  *w = 0;
  return chars;
}

int encode_base64_lines(const unsigned char* data, int count, char* out) {
  if (count < 0) count = 0;
  char* w = out;
  int i = 0;
#if defined(__x86_64__)
  if (kHasSsse3) i = encode_base64_whole_lines(data, count, &w);
#endif
  for (; i < count; i += 48) {
    const int piece = count - i < 48 ? count - i : 48;
    w += encode_base64(data + i, piece, w, 0);
    *w++ = '\r';
    *w++ = '\n';
  }
  return int(w - out);
}

int decode_base64(const unsigned char** cursor, unsigned char* out, int out_size) {
  if (out_size == 0) {
    *cursor = nullptr;
    return 0;
  }
  Sink sink{out, out_size - 1};
  if (out) out[0] = 0;
  const unsigned char* p = *cursor;
  int digits[4];
  int have = 0;  // significant characters of the current group
  for (;;) {
    if (have == 0 && out) {
      // Whole groups of four alphabet characters while three more bytes
      // fit: the common run of a long line.
      p = decode_base64_groups(p, out, sink.room, sink.stored);
      out[sink.stored] = 0;
    }
    int c = *p;
    int v = kDecode.v[c];
    if (v == kSkip) {
      p++;
      continue;
    }
    if (have == 0 && (c == 0 || v == kBreak)) break;
    if (v == kBreak) {
      // A group cut short by a line end: the bytes it completes, then its
      // leftover bits shifted to the top.
      if (have >= 2) sink.put(digits[0] << 2 | digits[1] >> 4);
      if (have == 3) sink.put((digits[1] << 4 | digits[2] >> 2) & 0xFF);
      sink.put((digits[have - 1] << (have == 1 ? 2 : have == 2 ? 4 : 6)) & 0xFF);
      break;
    }
    if (v == kPad) {
      if (have < 2) {
        *cursor = p;
        return -1;
      }
      sink.put(digits[0] << 2 | digits[1] >> 4);
      if (have == 3) {
        sink.put((digits[1] << 4 | digits[2] >> 2) & 0xFF);
        break;  // the cursor stays on this "="
      }
      // "=" in the third place: a second "=" or the end must follow.
      p++;
      if (*p == '=') p++;
      else if (*p != 0) {
        *cursor = p;
        return -1;
      }
      break;
    }
    if (v == kInvalid) {
      *cursor = p;
      return -1;
    }
    digits[have++] = v;
    p++;
    if (have == 4) {
      sink.put(digits[0] << 2 | digits[1] >> 4);
      sink.put((digits[1] << 4 | digits[2] >> 2) & 0xFF);
      sink.put((digits[2] << 6 | digits[3]) & 0xFF);
      have = 0;
    }
  }
  *cursor = p;
  return sink.stored;
}

// ---- Quoted-printable ----

namespace {

// 0..15 for a hexadecimal digit, else 16.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 16;
}

}  // namespace

int decode_quoted_printable(const unsigned char** cursor, int header_mode, unsigned char* out, int out_size) {
  Sink sink{out_size > 0 ? out : nullptr, out_size - 1};
  if (sink.out) out[0] = 0;
  const unsigned char* p = *cursor;
  for (;;) {
    int c = *p;
    if (c == 0) break;
    if (header_mode && c == '?') break;
    if (c != '=') {
      sink.put(header_mode && c == '_' ? ' ' : c);
      p++;
      continue;
    }
    if (p[1] == '\r') {
      p += p[2] == '\n' ? 3 : 2;  // soft line break
      continue;
    }
    int high = hex_value(p[1]);
    if (high > 15) {
      p++;
      break;
    }
    int low = hex_value(p[2]);
    if (low > 15) {
      p += 2;
      break;
    }
    sink.put(high << 4 | low);
    p += 3;
  }
  *cursor = p;
  return sink.stored;
}

// ---- uuencode ----

int uudecode(const unsigned char** cursor, unsigned char* out, int out_size) {
  const unsigned char* p = *cursor;
  while (*p >= 1 && *p <= 32) p++;
  if (*p == 0 || *p > 96) {
    *cursor = p;
    return 0;
  }
  int count = (*p - 32) & 63;
  int produced = 0;
  int digits[4];
  int have = 0;
  const unsigned char* used = p;  // the last character used
  while (produced < count) {
    const unsigned char* q = used + 1;
    while (*q >= 1 && *q <= 32) q++;
    if (*q == 0 || *q > 96) break;
    used = q;
    digits[have++] = (*q - 32) & 63;
    int byte = -1;
    if (have == 2) byte = digits[0] << 2 | digits[1] >> 4;
    else if (have == 3) byte = (digits[1] << 4 | digits[2] >> 2) & 0xFF;
    else if (have == 4) byte = (digits[2] << 6 | digits[3]) & 0xFF;
    if (have == 4) have = 0;
    if (byte < 0) continue;
    if (out && produced < out_size) out[produced] = uint8_t(byte);
    produced++;
  }
  *cursor = used;
  return produced;
}
