#include "values/m4numtext.h"

#include <cstdlib>
#include <cstring>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/pstring.h"

using namespace m4val_detail;

namespace {

struct NumberFormat {
  char decimalChar;
  char thousandsChar;
  bool grouping;
};

// The calling thread's language state: its execution context's when it
// has one, else the thread's current record.
const m4LangState* ThreadState() { return ExecLangState(nullptr); }

NumberFormat WritingFormat() {
  NumberFormat f{'.', 0, false};
  const m4LangState* state = ThreadState();
  if (!state) return f;
  if (state->decimalPt[0] == 1 && static_cast<signed char>(state->decimalPt[1]) > ' ')
    f.decimalChar = char(state->decimalPt[1]);
  f.thousandsChar = state->thousSep[0] ? char(state->thousSep[1]) : 0;
  f.grouping = state->thousSep[0] == 1 && (state->thousSepf || state->reportThousSepf);
  return f;
}

NumberFormat ReadingFormat() {
  NumberFormat f{0, 0, false};
  const m4LangState* state = ThreadState();
  if (!state) return f;
  f.decimalChar = state->decimalPt[0] ? char(state->decimalPt[1]) : 0;
  f.thousandsChar = state->thousSep[0] ? char(state->thousSep[1]) : 0;
  return f;
}

inline int DigitAt(const m4val* v, int nib) { return (v->b[nib >> 1] >> ((nib & 1) ? 0 : 4)) & 0xF; }

// The first non-zero digit nibble, 31 when all digits are zero.
inline int FirstDigit(const m4val* v) {
  u128 d = Digits(v);
  if (!d) return kM4ValDigits;
  uint64_t hi = uint64_t(d >> 64);
  int lz = hi ? __builtin_clzll(hi) : 64 + __builtin_clzll(uint64_t(d));
  return (lz - 4) / 4;
}

// Writes the text of DoValToStr into buf (kM4ValMaxText bytes); returns
// its length.
int FormatVal(const m4val* v, char decimalChar, bool pointFlag, int decimals, char thousandsChar,
              bool grouping, char* buf) {
  if (M4ValBlankTest(v)) return 0;
  int n = 0;
  if (TestNegVal(v)) buf[n++] = '-';
  // The integer digits shown: 8 groups of three, less the groups that
  // negative decimals leave out; written from the first non-zero one.
  int groups = kM4ValIntDigits / 3;
  if (decimals < 0) groups -= -decimals / 3;
  int end = 3 * groups;
  int first = FirstDigit(v);
  bool written = first < end;
  if (written) {
    int toGroup = 3 - first % 3;  // digits left before the next group starts
    for (int nib = first; nib < end; ++nib) {
      if (toGroup == 0) {
        if (grouping) buf[n++] = thousandsChar;
        toGroup = 3;
      }
      buf[n++] = char('0' + DigitAt(v, nib));
      --toGroup;
    }
  }
  if (decimals >= 1) {
    if (pointFlag) {
      if (!written) buf[n++] = '0';
      buf[n++] = decimalChar;
    }
    int count = decimals < kM4ValDecimals ? decimals : kM4ValDecimals;
    for (int nib = kM4ValIntDigits; nib < kM4ValIntDigits + count; ++nib) buf[n++] = char('0' + DigitAt(v, nib));
  }
  return n;
}

void SetPString(unsigned char* out, const char* text, int n) {
  out[0] = uint8_t(n);
  memcpy(out + 1, text, size_t(n));
}

// A copy of the length-byte text with every decimalChar made '.'.
void PointCopy(const unsigned char* text, char decimalChar, unsigned char* out) {
  int len = text[0];
  out[0] = uint8_t(len);
  for (int i = 1; i <= len; ++i) out[i] = text[i] == uint8_t(decimalChar) ? '.' : text[i];
}

// The digits of an integer scan with their leading zeros skipped.
struct IntDigits {
  const unsigned char* first;
  int count;
  bool minus;
};

IntDigits ScanInteger(const unsigned char* text, unsigned char* digits) {
  NumberFormat f = ReadingFormat();
  int reserved, minus;
  Extr2Val(text, digits, 0, &reserved, &minus, f.decimalChar, f.thousandsChar);
  const unsigned char* p = digits + 1;
  int count = digits[0];
  while (count > 0 && *p == '0') {
    ++p;
    --count;
  }
  return {p, count, minus != 0};
}

// The magnitude when it is at most `limit`; false when it is larger.
bool FitMagnitude(const IntDigits& d, uint64_t limit, uint64_t* out) {
  if (d.count > 20) return false;
  uint64_t mag = 0;
  for (int i = 0; i < d.count; ++i) {
    unsigned digit = d.first[i] - '0';
    if (mag > (limit - digit) / 10) return false;
    mag = mag * 10 + digit;
  }
  *out = mag;
  return true;
}

uint64_t WrappedMagnitude(const IntDigits& d) {
  uint64_t mag = 0;
  for (int i = 0; i < d.count; ++i) mag = mag * 10 + unsigned(d.first[i] - '0');
  return mag;
}

// Parses a signed integer of `bits` bits; the magnitude may reach the
// most negative value when allowMinValue.
// Whether the text is up to 19 digits after an optional "-" (the form
// numbers are stored in), with their value: the scan reads such a text
// as that value whenever neither separator character is a digit or "-".
bool PlainInteger(const unsigned char* text, bool* minus, uint64_t* mag) {
  int n = text[0];
  const unsigned char* p = text + 1;
  *minus = n > 0 && *p == '-';
  if (*minus) {
    p++;
    n--;
  }
  if (n < 1 || n > 19) return false;
  uint64_t m = 0;
  for (int i = 0; i < n; i++) {
    const unsigned digit = unsigned(p[i]) - '0';
    if (digit > 9) return false;
    m = m * 10 + digit;
  }
  const NumberFormat f = ReadingFormat();
  for (char c : {f.decimalChar, f.thousandsChar})
    if ((c >= '0' && c <= '9') || c == '-') return false;
  *mag = m;
  return true;
}

int64_t ParseInteger(const unsigned char* text, bool raw, int bits, bool allowMinValue) {
  uint64_t maxPositive = (uint64_t(1) << (bits - 1)) - 1;
  bool plainMinus = false;
  uint64_t plain = 0;
  if (PlainInteger(text, &plainMinus, &plain)) {
    if (raw) {
      if (plainMinus) plain = 0 - plain;
      if (bits == 32) return int32_t(uint32_t(plain));
      return int64_t(plain);
    }
    if (plain > (plainMinus && allowMinValue ? maxPositive + 1 : maxPositive)) return 0;
    return plainMinus ? int64_t(0 - plain) : int64_t(plain);
  }
  unsigned char digits[256];
  IntDigits d = ScanInteger(text, digits);
  if (raw) {
    uint64_t mag = WrappedMagnitude(d);
    if (d.minus) mag = 0 - mag;
    if (bits == 32) return int32_t(uint32_t(mag));
    return int64_t(mag);
  }
  uint64_t limit = d.minus && allowMinValue ? maxPositive + 1 : maxPositive;
  uint64_t mag;
  if (!FitMagnitude(d, limit, &mag)) return 0;
  return d.minus ? int64_t(0 - mag) : int64_t(mag);
}

// "00" to "99": the digits of a number are written two at a time.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text{} {
    for (int i = 0; i < 100; i++) {
      text[2 * i] = char('0' + i / 10);
      text[2 * i + 1] = char('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs{};

int UInt64ToText(uint64_t mag, bool negative, char* buf) {
  char tmp[24];
  char* const end = tmp + sizeof tmp;
  char* p = end;
  while (mag >= 100) {
    const size_t pair = size_t(mag % 100);
    mag /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs.text + 2 * pair, 2);
  }
  if (mag >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs.text + 2 * mag, 2);
  } else {
    *--p = char('0' + mag);
  }
  int n = 0;
  if (negative) buf[n++] = '-';
  const int digits = int(end - p);
  std::memcpy(buf + n, p, size_t(digits));
  return n + digits;
}

void DigestToPString(const unsigned char* digest, int count, unsigned char* p) {
  p[0] = uint8_t(2 * count);
  for (int i = 0; i < count; ++i) {
    p[1 + 2 * i] = uint8_t(ToHex(digest[i] >> 4));
    p[2 + 2 * i] = uint8_t(ToHex(digest[i] & 0xF));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing m4val values

void DoValToStr(const m4val* v, char decimalChar, bool pointFlag, int decimals, char thousandsChar,
                bool grouping, unsigned char* out) {
  char buf[kM4ValMaxText];
  SetPString(out, buf, FormatVal(v, decimalChar, pointFlag, decimals, thousandsChar, grouping, buf));
}

void DoValToStr(const m4val* v, char decimalChar, bool pointFlag, int decimals, char thousandsChar,
                bool grouping, hstring& out) {
  char buf[kM4ValMaxText];
  out.copy_data(buf, FormatVal(v, decimalChar, pointFlag, decimals, thousandsChar, grouping, buf));
}

void ValToStr(const m4val* v, int decimals, unsigned char* out) {
  NumberFormat f = WritingFormat();
  DoValToStr(v, f.decimalChar, true, decimals, f.thousandsChar, f.grouping, out);
}

void ValToStr(const m4val* v, int decimals, hstring& out) {
  NumberFormat f = WritingFormat();
  DoValToStr(v, f.decimalChar, true, decimals, f.thousandsChar, f.grouping, out);
}

void FloatToStr(double x, unsigned char* out, int decimals) {
  m4val v;
  FloatToVal(x, &v);
  ValToStr(&v, decimals, out);
}

char ThreadDecimalChar() { return WritingFormat().decimalChar; }

// ---------------------------------------------------------------------------
// Reading

void Extr2Val(const unsigned char* text, unsigned char* digits, int decimals, int* reserved, int* minus,
              char decimalChar, char thousandsChar) {
  const uint8_t dc = uint8_t(decimalChar), tc = uint8_t(thousandsChar);
  if (decimals < 0) decimals = 0;
  if (decimals > 254) decimals = 254;
  const int integerRoom = 255 - decimals;
  int n = 0;             // digits kept
  int fractionRead = 0;  // fraction digits read, kept or not
  int fractionKept = 0;
  bool started = false, inFraction = false, negative = false, nonZero = false;
  int len = text[0];
  for (int i = 1; i <= len; ++i) {
    uint8_t c = text[i];
    bool isThousands = tc != 0 && c == tc;
    bool isPoint = (dc != 0 && c == dc) || (c == '.' && tc != '.');
    if (c >= '0' && c <= '9') {
      bool keep;
      if (inFraction) {
        keep = fractionRead < decimals;
        ++fractionRead;
        if (keep) ++fractionKept;
      } else {
        keep = n < integerRoom;
      }
      if (keep) {
        digits[1 + n++] = c;
        nonZero |= c != '0';
        started = true;
      } else if (!inFraction) {
        started = true;  // a digit beyond the room still belongs to the number
      }
      continue;
    }
    if (isThousands) continue;
    if (isPoint && !inFraction) {
      inFraction = true;
      continue;
    }
    if (!started && c == ' ') continue;
    if (!started && c == '-') {
      negative = true;
      continue;
    }
    break;  // before the number: no number; inside it: its end
  }
  if (n > 0) {
    while (fractionKept < decimals) {
      digits[1 + n++] = '0';
      ++fractionKept;
    }
  }
  digits[0] = uint8_t(n);
  *reserved = 0;
  *minus = negative && nonZero ? 1 : 0;
}

void StrToVal(const hstring& text, m4val* v, char decimalChar, char thousandsChar) {
  char buf[256];
  text.topstr(buf, 255);
  unsigned char digits[256];
  int reserved, minus;
  Extr2Val(reinterpret_cast<const unsigned char*>(buf), digits, kM4ValDecimals, &reserved, &minus,
           decimalChar, thousandsChar);
  int count = digits[0];
  if (count == 0) {
    SetM4ValBlank(v);
    return;
  }
  // Leading zeros do not count against the 24 integer places.
  const unsigned char* p = digits + 1;
  while (count > kM4ValDecimals && *p == '0') {
    ++p;
    --count;
  }
  if (count > kM4ValDigits) {
    SetM4ValBlank(v);
    return;
  }
  u128 d = 0;
  for (int i = 0; i < count; ++i) d = (d << 4) | unsigned(p[i] - '0');
  SetDigits(v, d, minus && d ? kM4ValNegative : kM4ValPositive);
}

void StrToVal(const hstring& text, m4val* v) {
  NumberFormat f = ReadingFormat();
  StrToVal(text, v, f.decimalChar, f.thousandsChar);
}

void StrToValPoint(const unsigned char* text, m4val* v) {
  unsigned char copy[256];
  PointCopy(text, WritingFormat().decimalChar, copy);
  hstring h;
  h.copy_data(copy + 1, copy[0]);
  StrToVal(h, v);
}

double StrToReal(const unsigned char* text) {
  unsigned char copy[256];
  PointCopy(text, WritingFormat().decimalChar, copy);
  char c[256];
  m4p2cstr(copy, c);
  return strtod(c, nullptr);
}

int32_t StrToLongInt(const unsigned char* text, bool raw) {
  return int32_t(ParseInteger(text, raw, 32, true));
}

int32_t StrToLongInt(const unsigned char* text) { return StrToLongInt(text, false); }

int32_t CStrToLongInt(const char* cstr) {
  unsigned char p[256];
  strPCcpy(p, cstr);
  return StrToLongInt(p, false);
}

int64_t StrToLongInt64(const unsigned char* text, bool raw) { return ParseInteger(text, raw, 64, true); }

int64_t CStrToLongInt64(const char* cstr) {
  unsigned char p[256];
  strPCcpy(p, cstr);
  return StrToLongInt64(p, false);
}

int64_t StrToInt64(const unsigned char* text, bool raw) { return ParseInteger(text, raw, 64, false); }

// ---------------------------------------------------------------------------
// Writing integers and hexadecimal

int Int64ToText(int64_t n, char* buf) {
  return UInt64ToText(n < 0 ? 0 - uint64_t(n) : uint64_t(n), n < 0, buf);
}

void LongIntToStr(int32_t n, unsigned char* p) {
  char buf[kInt64MaxText];
  SetPString(p, buf, Int64ToText(n, buf));
}

void LongLongToStr(int64_t n, unsigned char* p) {
  char buf[kInt64MaxText];
  SetPString(p, buf, Int64ToText(n, buf));
}

void strPLLcat(unsigned char* p, int64_t n) {
  unsigned char text[24];
  LongLongToStr(n, text);
  strpcat(p, text);
}

void strPLSeqcat(unsigned char* p, int64_t seq) { strPLLcat(p, seq); }

void LongIntToHexStr(int32_t n, char* c) {
  uint32_t u = uint32_t(n);
  char tmp[8];
  int k = 0;
  do {
    tmp[k++] = ToHex(int(u & 0xF));
    u >>= 4;
  } while (u);
  int i = 0;
  while (k) c[i++] = tmp[--k];
  c[i] = 0;
}

char ToHex(int n) {
  if (n >= 0 && n <= 9) return char('0' + n);
  if (n >= 10 && n <= 15) return char('A' + n - 10);
  return '?';
}

int FromHex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int32_t hex_to_long(const char* buffer, int len) {
  uint32_t value = 0;
  for (int i = 0; i < len; ++i) {
    int digit = FromHex(static_cast<unsigned char>(buffer[i]));
    if (digit < 0) break;
    value = (value << 4) | uint32_t(digit);
  }
  return int32_t(value);
}

void md5_to_pstr(const unsigned char* digest, unsigned char* p) { DigestToPString(digest, 16, p); }

void sha1_to_pstr(const unsigned char* digest, unsigned char* p) { DigestToPString(digest, 20, p); }
