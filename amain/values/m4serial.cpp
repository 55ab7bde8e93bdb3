#include "values/m4serial.h"

#include <climits>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/pstring.h"
#include "values/m4numtext.h"

using namespace m4val_detail;

namespace {

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---------------------------------------------------------------------------
// Serial numbers

void NextM4Number(const unsigned char* src, unsigned char* dst) {
  int len = src[0];
  int runStart = len + 1;  // index of the run's first digit
  while (runStart > 1 && IsDigit(src[runStart - 1])) --runStart;
  unsigned char prefix[256], run[256];
  prefix[0] = uint8_t(runStart - 1);
  memcpy(prefix + 1, src + 1, size_t(runStart - 1));
  int runLen = len + 1 - runStart;
  if (runLen == 0) {
    strpcpy(dst, src);
    return;
  }
  // The run, one byte to the right so that a carry out of the first digit
  // can put a "1" in front.
  memcpy(run + 2, src + runStart, size_t(runLen));
  int i = runLen + 1;
  while (i >= 2 && run[i] == '9') run[i--] = '0';
  if (i >= 2) {
    ++run[i];
    run[1] = uint8_t(runLen);
    strpcpy(dst, prefix);
    strpcat(dst, run + 1);
  } else {
    run[0] = uint8_t(runLen + 1);
    run[1] = '1';
    strpcpy(dst, prefix);
    strpcat(dst, run);
  }
}

void NextM4Number(const hstring& src, hstring& dst) {
  char in[256];
  unsigned char out[256];
  src.topstr(in, 255);
  NextM4Number(reinterpret_cast<const unsigned char*>(in), out);
  dst.copy_data(out + 1, out[0]);
}

void NextM4NumberWithZeros(const unsigned char* src, unsigned char* dst) {
  int len = src[0];
  // The prefix ends before the first digit among bytes 1..len-1; the last
  // byte always belongs to the rest.
  int first = 1;
  if (len >= 2) {
    while (first < len && !IsDigit(src[first])) ++first;
  }
  unsigned char prefix[256], rest[256];
  prefix[0] = uint8_t(first - 1);
  memcpy(prefix + 1, src + 1, size_t(first - 1));
  rest[0] = uint8_t(len - (first - 1));
  memcpy(rest + 1, src + first, rest[0]);

  int32_t n = StrToLongInt(rest);
  unsigned char s1[16], s2[16];
  LongIntToStr(n, s1);
  LongIntToStr(int32_t(uint32_t(n) + 1), s2);  // wraps like the 32-bit sum

  unsigned char zeros[256];
  int zeroCount = rest[0] - s1[0];
  if (zeroCount < 0) zeroCount = 0;
  zeros[0] = uint8_t(zeroCount);
  memcpy(zeros + 1, rest + 1, size_t(zeroCount));
  if (s2[0] > s1[0]) {
    if (zeroCount == 0 || zeros[zeroCount] != '0') {
      NextM4Number(src, dst);
      return;
    }
    --zeros[0];
  }
  strpcpy(dst, prefix);
  strpcat(dst, zeros);
  strpcat(dst, s2);
}

// ---------------------------------------------------------------------------
// Sort keys

void GetSortVal(const m4val* v, unsigned char* key) {
  u128 d = M4ValBlankTest(v) ? 0 : Digits(v);
  m4val image;
  if (d && TestNegVal(v)) {
    bool carry;
    SetDigits(&image, BcdAdd(kBcdNines - d, 1, &carry), kM4ValPositive);
    key[0] = 0x00;
  } else {
    SetDigits(&image, d, kM4ValPositive);
    key[0] = 0x01;
  }
  memcpy(key + 1, image.b, 15);
}

// ---------------------------------------------------------------------------
// bignum

bignum::~bignum() { m4free(words_); }

void bignum::resize(int32_t bits) {
  int words = int((int64_t(bits) + 31) / 32);
  int oldWords = int((int64_t(bits_) + 31) / 32);
  if (words == 0) {
    m4free(words_);
    words_ = nullptr;
  } else if (!words_) {
    words_ = static_cast<uint32_t*>(m4malloc(words * 4));
    memset(words_, 0, size_t(words) * 4);
  } else {
    void* grown = m4realloc(words_, words * 4);
    if (!grown) {
      // Keep the old buffer; a copy into a new block does the same job.
      grown = m4malloc(words * 4);
      memcpy(grown, words_, size_t(oldWords < words ? oldWords : words) * 4);
      m4free(words_);
    }
    words_ = static_cast<uint32_t*>(grown);
    if (words > oldWords) memset(words_ + oldWords, 0, size_t(words - oldWords) * 4);
  }
}

void bignum::parse_hexstring(const hstring& text) {
  const char* data = text.data();
  int len = text.length();
  int count = 0;
  while (count < len && FromHex(static_cast<unsigned char>(data[len - 1 - count])) >= 0) ++count;
  // The bit length is a 32-bit count: digits past it are not read.
  int64_t room = (int64_t(INT32_MAX) - 31 - bits_) / 4;
  if (count > room) count = int(room);
  if (count == 0) return;

  int32_t oldBits = bits_;
  int oldWords = (oldBits + 31) / 32;
  int32_t newBits = oldBits + 4 * count;
  int newWords = int((int64_t(newBits) + 31) / 32);
  uint32_t* fresh = static_cast<uint32_t*>(m4malloc(newWords * 4));
  memset(fresh, 0, size_t(newWords) * 4);
  const char* digits = data + len - count;
  for (int i = 0; i < count; ++i) {
    uint32_t nibble = uint32_t(FromHex(static_cast<unsigned char>(digits[i])));
    fresh[i / 8] |= nibble << (28 - 4 * (i % 8));
  }
  // The bits held so far follow the new digits.
  int64_t offset = 4 * int64_t(count);
  int wordShift = int(offset / 32), bitShift = int(offset % 32);
  for (int i = 0; i < oldWords; ++i) {
    uint32_t w = words_[i];
    fresh[wordShift + i] |= w >> bitShift;
    if (bitShift && wordShift + i + 1 < newWords) fresh[wordShift + i + 1] |= w << (32 - bitShift);
  }
  m4free(words_);
  words_ = fresh;
  bits_ = newBits;
}

void bignum::adjust_leading_zeroes() {
  int words = (bits_ + 31) / 32;
  int first = 0;
  while (first < words && words_[first] == 0) ++first;
  if (first == words) {
    resize(0);
    bits_ = 0;
    return;
  }
  int32_t lz = 32 * first + __builtin_clz(words_[first]);
  if (lz == 0) return;
  int wordShift = lz / 32, bitShift = lz % 32;
  for (int j = 0; j + wordShift < words; ++j) {
    uint32_t w = words_[j + wordShift] << bitShift;
    if (bitShift && j + wordShift + 1 < words) w |= words_[j + wordShift + 1] >> (32 - bitShift);
    words_[j] = w;
  }
  for (int j = words - wordShift; j < words; ++j) words_[j] = 0;
  resize(bits_ - lz);
  bits_ -= lz;
}

void bignum::to_decimal_string(hstring& out) {
  out.copy_data("", 0);
  while (bits_ != 0) {
    int full = bits_ / 32, partial = bits_ % 32;
    uint64_t rem = 0;
    for (int i = 0; i < full; ++i) {
      uint64_t cur = (rem << 32) | words_[i];
      words_[i] = uint32_t(cur / 10);
      rem = cur % 10;
    }
    if (partial) {
      uint64_t cur = (rem << partial) | (words_[full] >> (32 - partial));
      words_[full] = uint32_t(cur / 10) << (32 - partial);
      rem = cur % 10;
    }
    adjust_leading_zeroes();
    out.catchr(char('0' + rem));
  }
  out.reverse();
}

void HexStringToDecimalString(const hstring& hex, hstring& dec) {
  bignum number;
  number.parse_hexstring(hex);
  number.to_decimal_string(dec);
}
