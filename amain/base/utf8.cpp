// UTF-8 primitives over caller buffers; see utf8.h.
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes a sequence of length 1..4 without checking the continuation
// markers (overlong forms and surrogates come out as they are).
int32_t DecodeSequence(const unsigned char* b, int n) {
  switch (n) {
    case 1:
      return b[0];
    case 2:
      return (b[0] & 0x1F) << 6 | (b[1] & 0x3F);
    case 3:
      return (b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
    case 4:
      return (b[0] & 0x07) << 18 | (b[1] & 0x3F) << 12 | (b[2] & 0x3F) << 6 | (b[3] & 0x3F);
    default:
      return 0;
  }
}

// The number of bytes UnicharToUtf8 writes for a code point.
int EncodedLength(int32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  if (c < 0x200000) return 4;
  return 1;
}

// Writes the encoding of c, whose length n was given by EncodedLength.
void Encode(int32_t c, int n, unsigned char* out) {
  switch (n) {
    case 2:
      out[0] = static_cast<unsigned char>(0xC0 | c >> 6);
      out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      return;
    case 3:
      out[0] = static_cast<unsigned char>(0xE0 | c >> 12);
      out[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      return;
    case 4:
      out[0] = static_cast<unsigned char>(0xF0 | c >> 18);
      out[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
      out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      return;
    default:
      out[0] = static_cast<unsigned char>(c & 0xFF);
      return;
  }
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t Word(const unsigned char* b) {
  uint64_t w;
  std::memcpy(&w, b, 8);
  return w;
}

// Below this many bytes the walks go byte by byte: a short text was often
// just copied, and an eight-byte read across the copy's stores waits for
// them, where byte reads do not.
constexpr int32_t kWordWalk = 32;

// True when none of the len bytes at b is 0x80 or above: then every byte
// is a character of its own. Eight bytes a step.
bool AllAscii(const unsigned char* b, int32_t len) {
  int32_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= len; i += 8) high |= Word(b + i);
  for (; i < len; ++i) high |= b[i];
  return (high & kHighBits) == 0;
}

// Counts the bytes that start a character, eight a step: a continuation
// byte has its top bit set and the one below it clear.
int CountStarts(const unsigned char* b, int32_t len) {
  int32_t continuations = 0;
  int32_t i = 0;
  for (; len >= kWordWalk && i + 8 <= len; i += 8) {
    const uint64_t w = Word(b + i);
    continuations += __builtin_popcountll(w & ~(w << 1) & kHighBits);
  }
  for (; i < len; ++i) continuations += IsContinuation(b[i]);
  return int(len - continuations);
}

// The text offset (0..len) reached by stepping back n characters from the
// end of a text of len bytes; each step passes the continuation bytes and
// then one character start, and the walk stops at the start of the text.
int StepBack(const unsigned char* text, int len, int n) {
  // Only single-byte characters in the last n bytes: one byte a step.
  if (n >= kWordWalk && n <= len && AllAscii(text + len - n, n)) return len - n;
  int pos = len;
  for (int step = 0; step < n && pos > 0; ++step) {
    while (pos > 0 && IsContinuation(text[pos - 1])) --pos;
    if (pos > 0) --pos;
  }
  return pos;
}

}  // namespace

int Utf8ChLen2(unsigned char byte) {
  if ((byte & 0x80) == 0) return 1;
  if (IsContinuation(byte)) return 1;
  int n = 0;
  while (n < 8 && (byte & (0x80 >> n)) != 0) ++n;
  return n;
}

int32_t GetUtf8Ch(const char* buf, int32_t& index, int32_t last) {
  // The index is checked before the byte there is read, so a caller that
  // steps one past the end never makes the decoder read past the buffer.
  if (index < 0 || index > last) return -1;
  const auto* b = reinterpret_cast<const unsigned char*>(buf) + index;
  const int n = Utf8ChLen2(b[0]);
  const int32_t start = index;
  index += n;
  if (static_cast<int64_t>(start) + n - 1 > last) return -1;
  if (n == 1) return static_cast<signed char>(b[0]);
  if (n >= 5) return -1;
  return DecodeSequence(b, n);
}

int get_utf8_ch(const char* p, int32_t& codePoint, int avail) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  if (avail < 1) {
    codePoint = 0;
    return avail;
  }
  const int n = Utf8ChLen2(b[0]);
  if (n >= avail) {
    // A sequence cut short by the end of the buffer is decoded from the
    // bytes that are there.
    codePoint = avail <= 4 ? DecodeSequence(b, avail) : 0;
    return avail;
  }
  codePoint = n <= 4 ? DecodeSequence(b, n) : 0;
  return n;
}

int32_t GetUtf8Char(const char* p) {
  int32_t codePoint = 0;
  get_utf8_ch(p, codePoint, 4);
  return codePoint;
}

int32_t get_utf8_char_at(const char* buf, int32_t charIndex, int32_t byteLen) {
  if (buf == nullptr || byteLen <= 0) return -1;
  const auto* b = reinterpret_cast<const unsigned char*>(buf);
  const int32_t wanted = charIndex < 0 ? 0 : charIndex;
  int32_t seen = -1;
  int32_t pos = 0;
  for (; pos < byteLen; ++pos) {
    if (!IsContinuation(b[pos]) && ++seen == wanted) break;
  }
  if (pos >= byteLen) return -1;
  return GetUtf8Ch(buf, pos, byteLen - 1);
}

int UnicharToUtf8(int32_t codePoint, char* out, int room) {
  const int n = EncodedLength(codePoint);
  if (n > room) return 0;
  Encode(codePoint, n, reinterpret_cast<unsigned char*>(out));
  return n;
}

int Ucs2ToUtf8(const uint16_t* units, int count, char* out, int room) {
  int written = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t unit = units[i];
    const int n = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    if (written + n > room) break;
    Encode(unit, n, reinterpret_cast<unsigned char*>(out) + written);
    written += n;
  }
  return written;
}

int utf8_len(const unsigned char* p) { return CountStarts(p + 1, p[0]); }

int utf8_blocklen(const char* buf, int32_t byteLen) {
  if (byteLen < 1) return 0;
  return CountStarts(reinterpret_cast<const unsigned char*>(buf), byteLen);
}

int32_t utf8_steplen(const char* buf, int32_t n, int32_t byteLen) {
  if (n <= 0 || byteLen <= 0) return 0;
  // No more bytes than n: no more characters either, the text is whole.
  if (byteLen <= n) return byteLen;
  const auto* b = reinterpret_cast<const unsigned char*>(buf);
  // The first n + 1 bytes (or all) single-byte characters: the n-th
  // character ends at byte n.
  if (n >= kWordWalk && (n < byteLen ? AllAscii(b, n + 1) : AllAscii(b, byteLen))) return n < byteLen ? n : byteLen;
  int32_t starts = 0;
  for (int32_t pos = 0; pos < byteLen; ++pos) {
    // The (n+1)-th character start ends the first n characters.
    if (!IsContinuation(b[pos]) && ++starts > n) return pos;
  }
  return byteLen;
}

int32_t utf8_left(const char* src, int32_t srcLen, int32_t n, char* dst, int32_t room) {
  const int32_t limit = srcLen < room ? srcLen : room;
  if (n <= 0 || limit <= 0) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(src);
  int32_t pos = 0;
  int32_t starts = 0;
  while (pos < limit) {
    const bool start = !IsContinuation(b[pos]);
    ++pos;
    if (start && ++starts == n) break;
  }
  while (pos < limit && IsContinuation(b[pos])) ++pos;
  std::memmove(dst, src, static_cast<size_t>(pos));
  return pos;
}

int32_t utf8_right_from(const char* buf, int32_t n, int32_t byteLen) {
  if (byteLen <= 0) return 0;
  return StepBack(reinterpret_cast<const unsigned char*>(buf), byteLen, n);
}

void utf8_right(const unsigned char* src, int n, unsigned char* dst) {
  const int len = src[0];
  const int from = StepBack(src + 1, len, n);
  const int kept = len - from;
  std::memmove(dst + 1, src + 1 + from, static_cast<size_t>(kept));
  dst[0] = static_cast<unsigned char>(kept);
}

void utf8_cut_right(unsigned char* p, int n) {
  p[0] = static_cast<unsigned char>(StepBack(p + 1, p[0], n));
}

void cut_left(unsigned char* p, int n) {
  if (n <= 0) return;
  const int len = p[0];
  if (n >= len) {
    p[0] = 0;
    return;
  }
  std::memmove(p + 1, p + 1 + n, static_cast<size_t>(len - n));
  p[0] = static_cast<unsigned char>(len - n);
}

void fixup_utf8(char* buf, int32_t byteLen) {
  auto* b = reinterpret_cast<unsigned char*>(buf);
  int32_t pos = 0;
  while (pos < byteLen) {
    if (IsContinuation(b[pos])) {
      b[pos++] = '?';
      continue;
    }
    const int n = Utf8ChLen2(b[pos]);
    bool whole = static_cast<int64_t>(pos) + n <= byteLen;
    for (int k = 1; whole && k < n; ++k) {
      whole = IsContinuation(b[pos + k]);
    }
    if (!whole) {
      // The bytes after a broken lead are examined in their own right, so
      // its continuation bytes each become '?' as well.
      b[pos++] = '?';
      continue;
    }
    pos += n;
  }
}
