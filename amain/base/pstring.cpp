// Length-byte and C string helpers; see pstring.h.
#include "base/pstring.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4crash.h"

namespace {

constexpr int kMaxPLen = 255;  // longest length-byte text
constexpr int kMaxFromC = 254;  // longest text taken from a C string

// A move whose length can only be negative through a caller's fault: the
// move is refused and the caller's stack is logged so the fault is found.
constexpr char kBadMoveLen[] = "BlockM4Move negative (or huge) len";

const char* Text(const unsigned char* p) { return reinterpret_cast<const char*>(p + 1); }
char* Text(unsigned char* p) { return reinterpret_cast<char*>(p + 1); }

int ClampWidth(int width) { return width < 0 ? 0 : width > kMaxPLen ? kMaxPLen : width; }

bool IsLineEnd(char c) { return c == 0 || c == '\n' || c == '\v' || c == '\r'; }

// The bytes of src for which keep() holds, in their order; dst may be src
// since the write position never passes the read position.
template <typename Keep>
void Filter(unsigned char* dst, const unsigned char* src, Keep keep) {
  const int len = src[0];
  int out = 0;
  for (int i = 1; i <= len; ++i) {
    const unsigned char c = src[i];
    if (keep(c)) dst[1 + out++] = c;
  }
  dst[0] = static_cast<unsigned char>(out);
}

// Pads src with the byte fill to width bytes (at most 255), before the text
// or after it; a text longer than width is copied uncut. dst may be src.
void Pad(unsigned char* dst, const unsigned char* src, int fill, int width, bool before) {
  const int len = src[0];
  if (width > kMaxPLen) width = kMaxPLen;
  if (len > width) {
    std::memmove(dst, src, static_cast<size_t>(len) + 1);
    return;
  }
  const int pad = width - len;
  std::memmove(dst + 1 + (before ? pad : 0), src + 1, static_cast<size_t>(len));
  std::memset(dst + 1 + (before ? 0 : len), fill, static_cast<size_t>(pad));
  dst[0] = static_cast<unsigned char>(width);
}

// Copies the C line at src, at most max bytes, to dst; returns the bytes
// copied and whether the whole line was taken.
int CopyLine(const char* src, char* dst, int max, bool* ended) {
  int i = 0;
  while (i < max && !IsLineEnd(src[i])) {
    dst[i] = src[i];
    ++i;
  }
  // A line that fills the room exactly was not cut: its end is the next
  // byte, readable because every byte before it was non-zero.
  *ended = IsLineEnd(src[i]);
  return i;
}

}  // namespace

// ---- Copying and converting ----

void strpcpy(unsigned char* dst, const unsigned char* src) {
  std::memmove(dst, src, static_cast<size_t>(src[0]) + 1);
}

void strpncpy(unsigned char* dst, const unsigned char* src, int n) {
  if (n < 0) {
    OSBacktrace(kBadMoveLen);
    return;
  }
  const int len = n < src[0] ? n : src[0];
  std::memmove(dst + 1, src + 1, static_cast<size_t>(len));
  dst[0] = static_cast<unsigned char>(len);
}

void strp2cpy(unsigned char* dst, const unsigned char* src, int width) {
  width = ClampWidth(width);
  const int len = width < src[0] ? width : src[0];
  std::memmove(dst + 1, src + 1, static_cast<size_t>(len));
  dst[0] = static_cast<unsigned char>(len);
  const int field = (width + 1 + 1) & ~1;
  std::memset(dst + 1 + len, 0, static_cast<size_t>(field - 1 - len));
}

int strPCcpy(unsigned char* dst, const char* src) {
  int len = 0;
  while (len < kMaxFromC && src[len] != 0) ++len;
  std::memmove(dst + 1, src, static_cast<size_t>(len));
  dst[0] = static_cast<unsigned char>(len);
  return len;
}

int m4c2pstr(const char* src, unsigned char* dst) { return strPCcpy(dst, src); }

void strPHcpy(unsigned char* dst, const hstring& src) {
  src.topstr(reinterpret_cast<char*>(dst), kMaxPLen);
}

void m4p2cstr(const unsigned char* src, char* dst) {
  const int len = src[0];
  std::memmove(dst, src + 1, static_cast<size_t>(len));
  dst[len] = 0;
}

void cstrcpy(char* dst, const char* src) {
  if (dst == nullptr) return;
  std::strcpy(dst, src);
}

int cstrncpy(char* dst, const char* src, int n) {
  if (dst == nullptr) return 0;
  return cstr2cpy(dst, src, n);
}

int cstr2cpy(char* dst, const char* src, int n) {
  if (n < 0) return 0;
  int i = 0;
  while (i < n && src[i] != 0) {
    dst[i] = src[i];
    ++i;
  }
  dst[i] = 0;
  return i;
}

void cstrcpyfill(char* dst, const char* src, int n) {
  if (dst == nullptr || n < 1) return;
  const int copied = cstr2cpy(dst, src, n - 1);
  std::memset(dst + copied, 0, static_cast<size_t>(n - copied));
}

// ---- Appending ----

void strpcat(unsigned char* dst, const unsigned char* src) {
  const int have = dst[0];
  const int add = src[0];
  if (have + add > kMaxPLen) return;
  std::memmove(dst + 1 + have, src + 1, static_cast<size_t>(add));
  dst[0] = static_cast<unsigned char>(have + add);
}

int strPCcat(unsigned char* dst, const char* src) {
  const int add = static_cast<int>(std::strlen(src));
  const int have = dst[0];
  if (have + add <= kMaxPLen) {
    std::memmove(dst + 1 + have, src, static_cast<size_t>(add));
    dst[0] = static_cast<unsigned char>(have + add);
  }
  return add;
}

void strPHcat(unsigned char* dst, const hstring& src) {
  unsigned char text[1 + kMaxPLen];
  strPHcpy(text, src);
  strpcat(dst, text);
}

void strpncat(unsigned char* dst, const unsigned char* src, int n) {
  if (n > kMaxPLen) n = kMaxPLen;
  const int have = dst[0];
  const int room = n - have;
  const int add = src[0] < room ? src[0] : room;
  if (add <= 0) return;
  std::memmove(dst + 1 + have, src + 1, static_cast<size_t>(add));
  dst[0] = static_cast<unsigned char>(have + add);
}

void strPchrcat(unsigned char* dst, char ch) {
  const int have = dst[0];
  if (have >= kMaxPLen) return;
  dst[1 + have] = static_cast<unsigned char>(ch);
  dst[0] = static_cast<unsigned char>(have + 1);
}

void strCPcat(char* dst, const unsigned char* src) {
  const size_t have = std::strlen(dst);
  const size_t add = src[0];
  if (have > static_cast<size_t>(kMaxPLen)) {
    OSBacktrace(kBadMoveLen);
    dst[kMaxPLen] = 0;
    return;
  }
  if (have + add <= static_cast<size_t>(kMaxPLen)) {
    std::memmove(dst + have, src + 1, add);
    dst[have + add] = 0;
    return;
  }
  std::memmove(dst + have, src + 1, kMaxPLen - have);
  dst[kMaxPLen] = 0;
}

void strCHcat(char* dst, const hstring& src) {
  // Every byte is appended, zero bytes included, so the copy is by length
  // and needs no zero-terminated copy of the string.
  char* end = dst + std::strlen(dst);
  if (src.length() > 0) std::memcpy(end, src.data(), static_cast<size_t>(src.length()));
  end[src.length() > 0 ? src.length() : 0] = 0;
}

int cstrcat(char* dst, const char* src) {
  const size_t have = std::strlen(dst);
  std::strcpy(dst + have, src);
  return static_cast<int>(have);
}

void cstrncat(char* dst, const char* src, int n) {
  if (dst == nullptr || src == nullptr) return;
  cstr2cpy(dst + std::strlen(dst), src, n);
}

// ---- Lengths ----

int cstrlen(const char* s) { return s == nullptr ? 0 : static_cast<int>(std::strlen(s)); }

int evenlength(const unsigned char* p) { return p[0] + (p[0] & 1); }

// ---- Comparing ----

bool strpeq(const unsigned char* a, const unsigned char* b) {
  if (a == nullptr || b == nullptr) return false;
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

bool strPCeq(const unsigned char* p, const char* c) {
  const size_t len = p[0];
  // strnlen stops at len + 1, so a long C string is never walked whole.
  return strnlen(c, len + 1) == len && std::memcmp(Text(p), c, len) == 0;
}

bool cstreq(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  return std::strcmp(a, b) == 0;
}

int strpcomp(const unsigned char* a, const unsigned char* b) {
  const int common = a[0] < b[0] ? a[0] : b[0];
  const int diff = std::memcmp(a + 1, b + 1, static_cast<size_t>(common));
  if (diff != 0) return diff;
  return a[0] - b[0];
}

int strccomp(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  if (*a == *b) return 0;
  if (*a == 0) return -1;
  if (*b == 0) return 1;
  return static_cast<signed char>(*a) > static_cast<signed char>(*b) ? 1 : -1;
}

int Str_comp(const char* a, const char* b) {
  const int diff = std::strcmp(a, b);  // strcmp orders bytes as unsigned
  return diff < 0 ? -1 : diff > 0 ? 1 : 0;
}

// ---- Prefix and suffix tests ----

bool strpbegineq(const unsigned char* p, const unsigned char* q) {
  return q[0] <= p[0] && std::memcmp(p + 1, q + 1, q[0]) == 0;
}

bool strPCbegineq(const unsigned char* p, const char* c) {
  if (c == nullptr) return true;
  const size_t len = strnlen(c, static_cast<size_t>(p[0]) + 1);
  return len <= p[0] && std::memcmp(Text(p), c, len) == 0;
}

bool strCPbegineq(const char* c, const unsigned char* p) {
  if (c == nullptr) return p[0] == 0;
  const size_t len = p[0];
  return strnlen(c, len) == len && std::memcmp(c, Text(p), len) == 0;
}

bool cstrbegineq(const char* c, const char* d) { return std::strncmp(c, d, std::strlen(d)) == 0; }

bool strPCendeq(const unsigned char* p, const char* c) {
  if (c == nullptr) return true;
  const size_t len = strnlen(c, static_cast<size_t>(p[0]) + 1);
  return len <= p[0] && std::memcmp(Text(p) + p[0] - len, c, len) == 0;
}

bool strpendeq(const unsigned char* p, const unsigned char* q) {
  const size_t len = strnlen(Text(q), q[0]);
  return len <= p[0] && std::memcmp(Text(p) + p[0] - len, Text(q), len) == 0;
}

bool cstrendeq(const char* c, const char* d) {
  const size_t clen = std::strlen(c);
  const size_t dlen = std::strlen(d);
  return dlen <= clen && std::memcmp(c + clen - dlen, d, dlen) == 0;
}

// ---- Character tests, filters and padding ----

bool CharInCString(int ch, const char* c) {
  const auto byte = static_cast<char>(ch);
  for (; *c != 0; ++c) {
    if (*c == byte) return true;
  }
  return false;
}

bool CharInPString(int ch, const unsigned char* p) {
  return std::memchr(p + 1, static_cast<unsigned char>(ch), p[0]) != nullptr;
}

void StripNonDigits(unsigned char* dst, const unsigned char* src) {
  Filter(dst, src, [](unsigned char c) { return c >= '0' && c <= '9'; });
}

void StripInvalidCharacters(unsigned char* dst, const unsigned char* src) {
  Filter(dst, src, [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

void StripSpace(unsigned char* dst, const unsigned char* src) {
  Filter(dst, src, [](unsigned char c) { return c != ' '; });
}

void ClearFromString(unsigned char* p, int ch) {
  const auto byte = static_cast<unsigned char>(ch);
  Filter(p, p, [byte](unsigned char c) { return c != byte; });
}

void strppadleft(unsigned char* dst, const unsigned char* src, int fill, int width) {
  Pad(dst, src, fill, width, true);
}

void strppadright(unsigned char* dst, const unsigned char* src, int fill, int width) {
  Pad(dst, src, fill, width, false);
}

// ---- Line extraction ----

void strCCgetline(const char* src, char* dst) {
  int i = 0;
  while (!IsLineEnd(src[i])) {
    dst[i] = src[i];
    ++i;
  }
  dst[i] = 0;
}

bool strnCCgetline(const char* src, char* dst, int n) {
  if (n < 1) return false;
  bool ended = false;
  dst[CopyLine(src, dst, n - 1, &ended)] = 0;
  return ended;
}

void strCPgetline(const char* src, unsigned char* dst) {
  bool ended = false;
  dst[0] = static_cast<unsigned char>(CopyLine(src, Text(dst), kMaxFromC, &ended));
}

// ---- Word-wrap cutting ----

int LastSpace(const unsigned char* p, int pos) {
  // Bytes past the length are left-overs, never part of the text.
  if (pos > p[0]) pos = p[0];
  for (int i = pos; i >= 1; --i) {
    if (p[i] == ' ') return i;
  }
  return -1;
}

void SplitStrings(unsigned char* p, unsigned char* dst, int pos) {
  const int len = p[0];
  if (pos < 1) pos = 1;
  if (pos > len + 1) pos = len + 1;
  const int from = pos <= len && p[pos] == ' ' ? pos + 1 : pos;
  const int tail = len + 1 - from;
  const int old = dst[0];

  // Built aside: p and dst may be the same buffer.
  unsigned char out[1 + kMaxPLen];
  std::memcpy(out + 1, p + from, static_cast<size_t>(tail));
  int outLen = tail;
  if (old > 0 && outLen < kMaxPLen) out[1 + outLen++] = ' ';
  if (outLen + old <= kMaxPLen) {
    std::memcpy(out + 1 + outLen, dst + 1, static_cast<size_t>(old));
    outLen += old;
  }
  out[0] = static_cast<unsigned char>(outLen);

  p[0] = static_cast<unsigned char>(pos - 1);
  std::memcpy(dst, out, static_cast<size_t>(outLen) + 1);
}

int BackToLastSpace(unsigned char* p) {
  const int len = p[0];
  for (int i = len; i >= 2; --i) {
    if (p[i] == ' ' || p[i] == '\r') {
      p[0] = static_cast<unsigned char>(i - 1);
      return len - i;
    }
  }
  return 0;
}
