#include "values/m4val.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/m4filelock.h"
#include "base/m4log.h"

using namespace m4val_detail;

namespace {

constexpr uint64_t k1e7 = 10000000ULL;
constexpr uint64_t k1e8 = 100000000ULL;
constexpr uint64_t k1e16 = 10000000000000000ULL;
constexpr u128 k1e31 = u128(k1e16) * u128(1000000000000000ULL);  // 10^31
constexpr u128 k1e32 = k1e31 * 10;
constexpr u128 kU128Max = ~u128(0);

// Powers of ten of the conversions: index i holds 10^(i - 7), 10^-7..10^20.
constexpr double kPow10D[28] = {
    1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2,
    1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12,
    1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};
inline double PlaceValue(int place) { return kPow10D[place + 7]; }

// 32-bit weights: seven zeros, then 10^0..10^9.
constexpr int32_t kWeightLI[17] = {
    0, 0, 0, 0, 0, 0, 0, 1, 10, 100, 1000, 10000, 100000, 1000000,
    10000000, 100000000, 1000000000};

// The nibble of a place (10^place): 23 - place.
inline int NibbleOfPlace(int place) { return 23 - place; }

// Out of line and cold: its buffer must not weigh on the arithmetic's frames.
[[gnu::cold, gnu::noinline]] void LogOverflow(const char* operation) {
  char line[128];
  snprintf(line, sizeof line, "m4val overflow in %s: the result reaches 10^24", operation);
  LogCText(line, kVerbSilent, nullptr);
}

// 16 BCD digits to two binary limbs of 8 digits each (base 10^8).
inline void Bcd16ToLimbs(uint64_t x, uint64_t* hi, uint64_t* lo) {
  x = (x & 0x0F0F0F0F0F0F0F0FULL) + ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) * 10;
  x = (x & 0x00FF00FF00FF00FFULL) + ((x >> 8) & 0x00FF00FF00FF00FFULL) * 100;
  x = (x & 0x0000FFFF0000FFFFULL) + ((x >> 16) & 0x0000FFFF0000FFFFULL) * 10000;
  *hi = x >> 32;
  *lo = x & 0xFFFFFFFFULL;
}

inline uint64_t Bcd16ToBin(uint64_t x) {
  uint64_t hi, lo;
  Bcd16ToLimbs(x, &hi, &lo);
  return hi * k1e8 + lo;
}

// Whether every nibble of x is a decimal digit: adding 6 to each carries
// out of a nibble only where it holds 10 or more (the top nibble, which
// no caller fills, is not checked).
inline bool AllDecimalNibbles(uint64_t x) {
  constexpr uint64_t kSixes = 0x0666666666666666ULL;
  return (((x + kSixes) ^ x ^ kSixes) & 0x1111111111111110ULL) == 0;
}

// The 31 digits as a binary number (units of 10^-7).
inline u128 DigitsToBin(u128 d) {
  return u128(Bcd16ToBin(uint64_t(d >> 64))) * k1e16 + Bcd16ToBin(uint64_t(d));
}

// n < 10^8 to 8 BCD digits. The divisions by 100 and 10 run on all lanes
// of one 64-bit word at once (the multipliers are exact in these ranges).
inline uint32_t Bin8ToBcd(uint32_t n) {
  uint64_t x = (uint64_t(n / 10000) << 32) | (n % 10000);      // 2 lanes < 10^4
  uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007FULL;     // lane / 100
  x = (q << 16) | (x - q * 100);                                // 4 lanes < 100
  q = ((x * 103) >> 10) & 0x000F000F000F000FULL;                // lane / 10
  x = (q << 4) | (x - q * 10);                                  // 4 BCD bytes
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFULL;
  return uint32_t(x | (x >> 16));
}

inline uint64_t Bin16ToBcd(uint64_t n) {
  return (uint64_t(Bin8ToBcd(uint32_t(n / k1e8))) << 32) | Bin8ToBcd(uint32_t(n % k1e8));
}

// 128 by 64 bit division. REQUIRES: hi < d.
inline uint64_t Div128By64(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* rem) {
#if defined(__x86_64__)
  uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
  *rem = r;
  return q;
#else
  u128 n = (u128(hi) << 64) | lo;
  *rem = uint64_t(n % d);
  return uint64_t(n / d);
#endif
}

inline u128 DivMod128(u128 n, u128 d, u128* rem) {
  if ((d >> 64) == 0) {
    uint64_t d64 = uint64_t(d), nh = uint64_t(n >> 64), nl = uint64_t(n);
    if (nh == 0) {
      *rem = nl % d64;
      return nl / d64;
    }
    uint64_t qh = 0;
    if (nh >= d64) {
      qh = nh / d64;
      nh %= d64;
    }
    uint64_t r;
    uint64_t ql = Div128By64(nh, nl, d64, &r);
    *rem = r;
    return (u128(qh) << 64) | ql;
  }
  u128 q = n / d;
  *rem = n - q * d;
  return q;
}

// q < 10^31 (units of 10^-7) to its 31 digits.
inline u128 BinToDigits(u128 q) {
  uint64_t hi, lo;
  if ((q >> 64) == 0) {
    hi = uint64_t(q) / k1e16;
    lo = uint64_t(q) % k1e16;
  } else {
    hi = Div128By64(uint64_t(q >> 64), uint64_t(q), k1e16, &lo);
  }
  return (u128(Bin16ToBcd(hi)) << 64) | Bin16ToBcd(lo);
}

// The number of significant digits of a digit field (0 for zero).
inline int DigitCount(u128 d) {
  uint64_t hi = uint64_t(d >> 64);
  int lz = hi ? __builtin_clzll(hi) : (uint64_t(d) ? 64 + __builtin_clzll(uint64_t(d)) : 128);
  return kM4ValDigits - (lz - 4) / 4;
}

// Integer magnitude to digits with the units at nibble 23.
u128 UInt64ToDigits(uint64_t mag) {
  // Most integers a script turns into a value have at most 8 digits.
  if (mag < k1e8) return u128(Bin8ToBcd(uint32_t(mag))) << (4 * kM4ValDecimals);
  u128 bcd = (u128(Bin8ToBcd(uint32_t(mag / k1e16))) << 64) | Bin16ToBcd(mag % k1e16);
  return bcd << (4 * kM4ValDecimals);
}

// Step 2 of the double conversion: for each place from `first` down to
// 10^-7, the digit is the number of times the place value can be taken
// from a while it is at most a + 5e-8. False when a place would need a
// tenth subtraction.
bool PlaceDigits(double a, int first, u128* digits) {
  u128 d = 0;
  for (int place = first; place >= -kM4ValDecimals; --place) {
    double c = PlaceValue(place);
    unsigned count = 0;
    while (c <= a + 5e-8) {
      if (count == 9) return false;
      a -= c;
      ++count;
    }
    d |= u128(count) << (4 * (30 - NibbleOfPlace(place)));
  }
  *digits = d;
  return true;
}

void SetFromPlaces(m4val* v, double a, int first, bool negative) {
  u128 d;
  if (!PlaceDigits(a, first, &d)) {
    SetM4ValBlank(v);
    return;
  }
  SetDigits(v, d, negative && d ? kM4ValNegative : kM4ValPositive);
}

// Writes the product q (binary, units of 10^-7; 10^31 when rounding
// carried out of nibble 0, which leaves the digits zero).
M4ValStatus StoreProduct(m4val* r, u128 q, bool negative, bool overflow, const char* operation) {
  if (q >= k1e31) {
    q -= k1e31;
    overflow = true;
  }
  SetDigits(r, BinToDigits(q), negative ? kM4ValNegative : kM4ValPositive);
  if (overflow) {
    LogOverflow(operation);
    return kM4ValOverflow;
  }
  return kM4ValOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tests and copies

void CopyM4Val(m4val* dst, const m4val* src) {
  if (dst != src) memmove(dst, src, sizeof *dst);
}

bool M4ValZeroTest(const m4val* v) { return Digits(v) == 0; }

void SetNegVal(m4val* v) {
  if (Digits(v)) v->b[15] = uint8_t((v->b[15] & 0xF0) | kM4ValNegative);
}

void SetM4ValZero(m4val* v) { memset(v, 0, sizeof *v); }

void SetM4ValBlank(m4val* v) {
  memset(v, 0, sizeof *v);
  v->b[15] = kM4ValBlank;
}

// ---------------------------------------------------------------------------
// Setters

void SetM4Int64Val(m4val* v, int64_t n) {
  // The magnitude in unsigned arithmetic, so the most negative value too.
  uint64_t mag = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
  SetDigits(v, UInt64ToDigits(mag), n < 0 ? kM4ValNegative : kM4ValPositive);
}

void SetM4IntVal(m4val* v, int32_t n) { SetM4Int64Val(v, n); }

void LongIntToBcd(int32_t n, m4val* v) { SetM4Int64Val(v, n); }

void DoubleToBcd(double x, m4val* v) {
  double i;
  double f = modf(x, &i);
  i = trunc(i * 1000) / 1000;
  double sum = i + f;
  SetFromPlaces(v, fabs(sum), 12, sum < 0);
}

void FloatToVal(double x, m4val* v) {
  double a = fabs(x);
  if (a < 1e13) {
    DoubleToBcd(x, v);
    return;
  }
  // A NaN fails every comparison, so it ends here as zero.
  SetFromPlaces(v, a, 20, x < 0);
}

void SetM4Val(m4val* v, double x) { FloatToVal(x, v); }

// ---------------------------------------------------------------------------
// Readers

void BcdToFloat(const m4val* v, double* low, double* high, int* kind, int* lead) {
  double lowSum = 0.0, highSum = 0.0;
  int k = 0, leadPlace = 0;
  if (!M4ValBlankTest(v)) {
    u128 d = Digits(v);
    if (d) leadPlace = DigitCount(d) - kM4ValDecimals;
    for (int nib = 3; nib <= 30; ++nib) {
      unsigned digit = unsigned(d >> (4 * (30 - nib))) & 0xF;
      if (!digit) continue;
      double c = PlaceValue(23 - nib);
      if (nib <= 10) {
        highSum += digit * c;
        k = 1;
      } else {
        lowSum += digit == 1 ? c : digit * c;
      }
    }
    if (TestNegVal(v)) {
      lowSum = -lowSum;
      highSum = -highSum;
    }
  }
  if (k == 1) {
    if (high) *high = highSum + lowSum;
  } else if (high) {
    *high = 0.0;
  }
  if (low) *low = lowSum;
  if (kind) *kind = k;
  if (lead) *lead = leadPlace;
}

double ValAsDouble(const m4val* v) {
  double low, high;
  int kind;
  BcdToFloat(v, &low, &high, &kind, nullptr);
  return kind ? high : low;
}

void ValToDouble(const m4val* v, double* out) { *out = ValAsDouble(v); }

int16_t ValToInt(const m4val* v) {
  double x = ValAsDouble(v);
  if (x >= 32767.0) return 32767;
  if (x <= -32768.0) return -32768;
  return int16_t(x);  // truncates toward zero
}

void ValRectToRect(const ValRect* src, M4Rect* dst) {
  dst->top = ValToInt(&src->t);
  dst->left = ValToInt(&src->l);
  dst->bottom = ValToInt(&src->b);
  dst->right = ValToInt(&src->r);
}

int32_t ValToLong(const m4val* v) {
  // Below 10^10 the integer digits give the result straight: with no
  // decimals the double is that integer exactly, and below 2^24 the
  // decimals' double sum stays under the next integer (it is truncated).
  // Larger values with decimals round as doubles, so they go that way.
  if (M4ValBlankTest(v)) return 0;
  const u128 d = Digits(v);
  const u128 integer = d >> (4 * kM4ValDecimals);
  const uint64_t fraction = uint64_t(d) & ((uint64_t(1) << (4 * kM4ValDecimals)) - 1);
  if ((integer >> 40) == 0 && AllDecimalNibbles(uint64_t(integer)) && AllDecimalNibbles(fraction)) {
    const uint64_t bin = Bcd16ToBin(uint64_t(integer));
    if (fraction == 0 || bin < (uint64_t(1) << 24)) {
      if (TestNegVal(v)) return bin >= uint64_t(1) << 31 ? INT32_MIN : int32_t(0 - int64_t(bin));
      return bin >= uint64_t(INT32_MAX) ? INT32_MAX : int32_t(bin);
    }
  }
  double x = ValAsDouble(v);
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483648.0) return INT32_MIN;
  return int32_t(x);
}

uint64_t ValToULong64(const m4val* v) {
  if (M4ValState(v) != kM4ValPositive) return 0;
  u128 integer = Digits(v) >> (4 * kM4ValDecimals);  // 24 digits
  u128 bin = u128(Bcd16ToBin(uint64_t(integer >> 64))) * k1e16 + Bcd16ToBin(uint64_t(integer));
  return (bin >> 64) ? UINT64_MAX : uint64_t(bin);
}

int32_t BcdWeightLI(int i) {
  if (i >= 1 && i <= 17) return kWeightLI[i - 1];
  return 1;
}

// ---------------------------------------------------------------------------
// Comparison and sign

int CompM4Val(const m4val* a, const m4val* b) {
  u128 da = M4ValBlankTest(a) ? 0 : Digits(a);
  u128 db = M4ValBlankTest(b) ? 0 : Digits(b);
  bool negA = da && TestNegVal(a);
  bool negB = db && TestNegVal(b);
  if (negA != negB) return negA ? -1 : 1;
  int mag = da > db ? 1 : (da < db ? -1 : 0);
  return negA ? -mag : mag;
}

int CompM4ZeroVal(const m4val* a) {
  m4val zero{};
  return CompM4Val(a, &zero);
}

bool EqM4Val(const m4val* a, const m4val* b) {
  if (M4ValBlankTest(a) && M4ValBlankTest(b)) return true;
  return memcmp(a, b, sizeof *a) == 0;
}

void NegM4Val(const m4val* src, m4val* dst) {
  if (!dst) return;
  u128 d = Digits(src);
  uint8_t state = M4ValState(src);
  if (state == kM4ValBlank) {
    CopyM4Val(dst, src);
  } else if (state == kM4ValNegative) {
    SetDigits(dst, d, kM4ValPositive);
  } else if (d == 0) {
    CopyM4Val(dst, src);
  } else {
    SetDigits(dst, d, kM4ValNegative);
  }
}

void m4valcompl(const m4val* src, m4val* dst) {
  bool carry;
  u128 d = BcdAdd(kBcdNines - Digits(src), 1, &carry);
  SetDigits(dst, d, kM4ValPositive);
}

// ---------------------------------------------------------------------------
// Addition and subtraction

namespace {

// The sum when either amount has no digits (zero or blank).
[[gnu::noinline]] M4ValStatus AddToZero(const m4val* a, const m4val* b, bool subtract, m4val* r, u128 db) {
  if (db == 0) {
    if (!M4ValBlankTest(a))
      CopyM4Val(r, a);
    else if (M4ValBlankTest(b))
      SetM4ValBlank(r);
    else
      SetM4ValZero(r);
    return kM4ValOk;
  }
  if (subtract)
    NegM4Val(b, r);
  else
    CopyM4Val(r, b);
  return kM4ValOk;
}

// Any two amounts; AddSigned below takes the common small ones itself.
[[gnu::noinline]] M4ValStatus AddSignedWide(const m4val* a, const m4val* b, bool subtract, m4val* r,
                                            const char* operation) {
  u128 da = Digits(a), db = Digits(b);
  if (db == 0 || da == 0) [[unlikely]]
    return AddToZero(a, b, subtract, r, db);
  // Amounts of either sign meet at random, and a mispredicted branch costs
  // more than the arithmetic: the signs choose through masks. The larger
  // magnitude comes first (magnitudes are below 2^124, so db - da is
  // negative exactly when a is the larger). With equal signs the result is
  // larger + smaller; with different signs larger - smaller, formed as
  // larger + (nines - smaller) + 1 with the carry out of the top digit
  // dropped, and it takes the larger's sign (a zero is a positive zero).
  // Both sums add decimally as BcdAdd does, the + 1 coming in as the carry
  // into the lowest digit.
  unsigned negA = unsigned(TestNegVal(a));
  unsigned negB = unsigned(TestNegVal(b)) ^ unsigned(subtract);
  unsigned differ = negA ^ negB;
  u128 aLargerMask = u128(static_cast<__int128>(db - da) >> 127);
  u128 swap = (da ^ db) & ~aLargerMask;
  u128 larger = da ^ swap, smaller = db ^ swap;
  u128 addend = smaller ^ ((smaller ^ (kBcdNines - smaller)) & (u128(0) - differ));
  u128 t1 = larger + kBcdSixes;
  u128 t2 = t1 + addend + differ;
  u128 noCarry = ~(t2 ^ t1 ^ addend) & kNibbleLows;
  u128 sum = t2 - ((noCarry >> 2) | (noCarry >> 3));
  unsigned carry = unsigned(sum >> 124) & 1u;
  u128 digits = sum & kDigitMask;
  unsigned nonZero = unsigned((uint64_t(digits) | uint64_t(digits >> 64)) != 0);
  unsigned aLarger = unsigned(aLargerMask) & 1u;
  unsigned negative =
      ((~differ & negA) | (differ & nonZero & ((aLarger & negA) | (~aLarger & negB)))) & 1u;
  SetDigits(r, digits, uint8_t(negative * kM4ValNegative));
  if (carry & ~differ & 1u) {
    LogOverflow(operation);
    return kM4ValOverflow;
  }
  return kM4ValOk;
}

// a +/- b. Amounts below 10^8 hold all their digits in the low 64 bits
// of the stored word, beside the state nibble: two such amounts, neither
// zero, are added there in the same way as AddSignedWide does in 128 bits,
// with 64-bit arithmetic. Their sum stays below 10^9: the carry out of the
// low word is the one digit of the high word, and nothing overflows.
M4ValStatus AddSigned(const m4val* a, const m4val* b, bool subtract, m4val* r, const char* operation) {
  u128 wa = LoadBE(a), wb = LoadBE(b);
  uint64_t la = uint64_t(wa) & ~uint64_t(15), lb = uint64_t(wb) & ~uint64_t(15);
  if (((wa | wb) >> 64) != 0 || la == 0 || lb == 0) return AddSignedWide(a, b, subtract, r, operation);
  constexpr uint64_t kNines = 0x9999999999999990ULL;  // the low word's 15 digits
  constexpr uint64_t kSixes = 0x6666666666666660ULL;
  constexpr uint64_t kCarryBits = 0x1111111111111100ULL;  // carries into digits 2..15
  unsigned negA = unsigned((uint64_t(wa) & 15) == kM4ValNegative);
  unsigned negB = unsigned((uint64_t(wb) & 15) == kM4ValNegative) ^ unsigned(subtract);
  unsigned differ = negA ^ negB;
  uint64_t aLargerMask = 0 - uint64_t(la > lb);
  uint64_t swap = (la ^ lb) & ~aLargerMask;
  uint64_t larger = la ^ swap, smaller = lb ^ swap;
  uint64_t addend = smaller ^ ((smaller ^ (kNines - smaller)) & (0 - uint64_t(differ)));
  uint64_t t1 = larger + kSixes;
  u128 t2wide = u128(t1) + addend + (uint64_t(differ) << 4);
  uint64_t t2 = uint64_t(t2wide);
  uint64_t carryOut = uint64_t(t2wide >> 64);
  uint64_t noCarry = ~(t2 ^ t1 ^ addend) & kCarryBits;
  uint64_t sum = t2 - ((noCarry >> 2) | (noCarry >> 3) | ((carryOut ^ 1) * (uint64_t(6) << 60)));
  uint64_t high = carryOut & (differ ^ 1);
  // Equal signs keep a's sign. Different signs (b's sign is then not a's)
  // take the larger's: a's when a is the larger, else the other one; a zero
  // difference is positive.
  unsigned aLarger = unsigned(aLargerMask) & 1u;
  unsigned nonZero = unsigned(sum != 0);
  unsigned negative = (negA ^ (differ & (aLarger ^ 1u))) & (nonZero | (differ ^ 1u));
  StoreBE(r, (u128(high) << 64) | sum | (negative * kM4ValNegative));
  return kM4ValOk;
}

}  // namespace

M4ValStatus AddM4Val(const m4val* a, const m4val* b, m4val* r) {
  return AddSigned(a, b, false, r, "AddM4Val");
}

M4ValStatus SubM4Val(const m4val* a, const m4val* b, m4val* r) {
  return AddSigned(a, b, true, r, "SubM4Val");
}

M4ValStatus AddIntToVal(m4val* v, int16_t n) {
  m4val add;
  SetM4IntVal(&add, n);
  return AddSigned(v, &add, false, v, "AddIntToVal");
}

void ShiftM4Val(m4val* v, int n) {
  if (n == 0) return;
  u128 d = Digits(v);
  if (n >= kM4ValDigits || n <= -kM4ValDigits)
    d = 0;
  else if (n > 0)
    d = (d << (4 * n)) & kDigitMask;
  else
    d >>= 4 * -n;
  SetDigits(v, d, M4ValState(v));
}

// ---------------------------------------------------------------------------
// Multiplication
//
// The magnitudes are read as four limbs of base 10^8 (the last holds 7
// digits); the product's seven columns fit 64 bits (at most four products
// below 10^16 each). In units of 10^-14 the product is P; the result is
// P / 10^7 with the 8th decimal, digit 6 of P, deciding the rounding.

namespace {

// The product of two magnitudes of at most 16 digits each (below 10^9),
// the common case of quantities, prices and rates: each is two limbs of
// base 10^8, so the general path's columns shrink to three and the result
// is four limbs below 10^8, each straight to its eight digits. When
// either operand is a whole number (its seven decimals are zero) P is a
// multiple of 10^7 and the result is the exact product of the integer
// part and the other operand, with nothing to round. The digits, rounding
// and state are those of the general path below (limbs read from nibbles
// above 9 reach 1.7 * 10^8 at most: no sum leaves 64 bits).
inline M4ValStatus MulNarrow(uint64_t da, uint64_t db, bool negative, m4val* r) {
  constexpr uint64_t kDecimalNibbles = (uint64_t(1) << (4 * kM4ValDecimals)) - 1;
  uint64_t q0, q1, q2, q3;
  uint64_t whole = (db & kDecimalNibbles) == 0 ? db : (da & kDecimalNibbles) == 0 ? da : 0;
  if (whole) {
    uint64_t a0, a1;
    Bcd16ToLimbs(whole == db ? da : db, &a1, &a0);
    uint64_t n = Bcd16ToBin(whole >> (4 * kM4ValDecimals));
    uint64_t c = a0 * n;
    q0 = c % k1e8;
    c = c / k1e8 + a1 * n;
    q1 = c % k1e8;
    c /= k1e8;
    q2 = c % k1e8;
    q3 = c / k1e8;
  } else {
    uint64_t a0, a1, b0, b1;
    Bcd16ToLimbs(da, &a1, &a0);
    Bcd16ToLimbs(db, &b1, &b0);
    uint64_t c = a0 * b0;
    uint64_t p0 = c % k1e8;
    c = c / k1e8 + a0 * b1 + a1 * b0;
    uint64_t p1 = c % k1e8;
    c = c / k1e8 + a1 * b1;
    uint64_t p2 = c % k1e8, p3 = c / k1e8;
    unsigned d8 = unsigned(p0 / 1000000) % 10;
    q0 = p0 / k1e7 + (p1 % k1e7) * 10;
    q1 = p1 / k1e7 + (p2 % k1e7) * 10;
    q2 = p2 / k1e7 + (p3 % k1e7) * 10;
    q3 = p3 / k1e7;
    // The rounding's + 1 and its carries through the limbs.
    q0 += uint64_t(d8 > 5 || (d8 == 5 && (q0 & 1)));
    uint64_t carry = q0 >= k1e8;
    q0 -= carry * k1e8;
    q1 += carry;
    carry = q1 >= k1e8;
    q1 -= carry * k1e8;
    q2 += carry;
    carry = q2 >= k1e8;
    q2 -= carry * k1e8;
    q3 += carry;
  }
  u128 digits = (u128((uint64_t(Bin8ToBcd(uint32_t(q3))) << 32) | Bin8ToBcd(uint32_t(q2))) << 64) |
                ((uint64_t(Bin8ToBcd(uint32_t(q1))) << 32) | Bin8ToBcd(uint32_t(q0)));
  SetDigits(r, digits, negative ? kM4ValNegative : kM4ValPositive);
  return kM4ValOk;
}

}  // namespace

M4ValStatus MulM4ValFullPrc(const m4val* a, const m4val* b, m4val* r) {
  u128 da = Digits(a), db = Digits(b);
  if (da == 0 || db == 0) {
    SetM4ValZero(r);
    return kM4ValOk;
  }
  if (((da | db) >> 64) == 0) [[likely]]
    return MulNarrow(uint64_t(da), uint64_t(db), TestNegVal(a) != TestNegVal(b), r);
  return m4val_detail::MulWide(a, b, r);
}

M4ValStatus m4val_detail::MulWide(const m4val* a, const m4val* b, m4val* r) {
  u128 da = Digits(a), db = Digits(b);
  if (da == 0 || db == 0) {
    SetM4ValZero(r);
    return kM4ValOk;
  }
  bool negative = TestNegVal(a) != TestNegVal(b);
  uint64_t a0, a1, a2, a3, b0, b1, b2, b3;
  Bcd16ToLimbs(uint64_t(da), &a1, &a0);
  Bcd16ToLimbs(uint64_t(da >> 64), &a3, &a2);
  Bcd16ToLimbs(uint64_t(db), &b1, &b0);
  Bcd16ToLimbs(uint64_t(db >> 64), &b3, &b2);

  uint64_t p[8];
  uint64_t c = a0 * b0;
  p[0] = c % k1e8;
  c = c / k1e8 + a0 * b1 + a1 * b0;
  p[1] = c % k1e8;
  c = c / k1e8 + a0 * b2 + a1 * b1 + a2 * b0;
  p[2] = c % k1e8;
  c = c / k1e8 + a0 * b3 + a1 * b2 + a2 * b1 + a3 * b0;
  p[3] = c % k1e8;
  c = c / k1e8 + a1 * b3 + a2 * b2 + a3 * b1;
  p[4] = c % k1e8;
  c = c / k1e8 + a2 * b3 + a3 * b2;
  p[5] = c % k1e8;
  c = c / k1e8 + a3 * b3;
  p[6] = c % k1e8;
  p[7] = c / k1e8;

  // P >= 10^38 means a product of 10^24 or more.
  bool overflow = p[4] >= 1000000 || p[5] || p[6] || p[7];
  unsigned d8 = unsigned(p[0] / 1000000) % 10;
  uint64_t q0 = p[0] / k1e7 + (p[1] % k1e7) * 10;
  uint64_t q1 = p[1] / k1e7 + (p[2] % k1e7) * 10;
  uint64_t q2 = p[2] / k1e7 + (p[3] % k1e7) * 10;
  uint64_t q3 = p[3] / k1e7 + (p[4] % 1000000) * 10;
  u128 q = (u128(q3 * k1e8 + q2) * k1e16) + (q1 * k1e8 + q0);
  if (d8 > 5 || (d8 == 5 && (q0 & 1))) ++q;
  return StoreProduct(r, q, negative, overflow, "MulM4Val");
}

M4ValStatus MulM4Val(const m4val* a, const m4val* b, m4val* r) {
  return MulM4ValFullPrc(a, b, r);
}

// ---------------------------------------------------------------------------
// Division
//
// The quotient is found exactly in binary: Q = |a| * 10^8 / |b| in units
// of 10^-8, the same digits that long division from the leading place
// down gives, with its last digit the 8th decimal.

M4ValStatus DivM4ValFullPrc(const m4val* a, const m4val* b, m4val* r) {
  u128 da = Digits(a), db = Digits(b);
  if ((M4ValBlankTest(a) && M4ValBlankTest(b)) || db == 0) {
    if (r) SetM4ValBlank(r);
    return kM4ValOk;
  }
  // The leading places of a and b differ by the difference of their
  // digit counts; below -7 the first quotient digit is the 8th decimal or
  // lower, and the quotient is zero without rounding.
  if (da == 0 || DigitCount(da) - DigitCount(db) < -kM4ValDecimals) {
    SetM4ValZero(r);
    return kM4ValOk;
  }
  bool negative = TestNegVal(a) != TestNegVal(b);
  u128 ba = DigitsToBin(da), bb = DigitsToBin(db);
  u128 q8, rem;
  if (ba <= kU128Max / k1e8) {
    q8 = DivMod128(ba * k1e8, bb, &rem);
  } else {
    // |a| * 10^8 passes 128 bits: two steps of 10^4.
    u128 q4 = DivMod128(ba * 10000, bb, &rem);
    q8 = q4 * 10000 + DivMod128(rem * 10000, bb, &rem);
  }
  if (q8 >= k1e32) {
    SetM4ValBlank(r);
    LogOverflow("DivM4Val");
    return kM4ValOverflow;
  }
  unsigned d8 = unsigned(q8 % 10);
  u128 q = q8 / 10;
  bool up = d8 > 5;
  if (d8 == 5) {
    // Any of the next 19 quotient digits non-zero: rem * 10^19 >= |b|.
    constexpr u128 k1e19 = u128(10000000000000000000ULL);
    up = (rem && rem >= (bb + k1e19 - 1) / k1e19) || (q & 1);
  }
  if (up) ++q;
  if (q >= k1e31) {
    SetM4ValBlank(r);
    LogOverflow("DivM4Val");
    return kM4ValOverflow;
  }
  u128 digits = BinToDigits(q);
  SetDigits(r, digits, negative && digits ? kM4ValNegative : kM4ValPositive);
  return kM4ValOk;
}

M4ValStatus DivM4Val(const m4val* a, const m4val* b, m4val* r) {
  return DivM4ValFullPrc(a, b, r);
}

M4ValStatus DivM4Val(const m4val* a, int32_t n, m4val* r) {
  m4val divisor;
  SetM4IntVal(&divisor, n);
  return DivM4ValFullPrc(a, &divisor, r);
}

// ---------------------------------------------------------------------------
// Through doubles

void ValSquareRoot(const m4val* src, m4val* dst) {
  FloatToVal(sqrt(ValAsDouble(src)), dst);
}

void ValPower(const m4val* exponent, const m4val* base, m4val* dst) {
  FloatToVal(pow(ValAsDouble(base), ValAsDouble(exponent)), dst);
}
