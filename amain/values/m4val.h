// m4val, the packed-decimal number of every amount, quantity, price and
// rate: its layout, the tests on it, the conversions from and to integers
// and doubles, and its arithmetic.
//
// Layout (a storage and wire format; every position is frozen):
//   16 bytes = 32 nibbles. Nibble 2k is the high nibble of byte k, nibble
//   2k+1 its low nibble; nibble 0 is the most significant.
//   nibbles 0..30  decimal digits 0..9, one per nibble (binary-coded
//                  decimal); nibble i has the place value 10^(23 - i):
//                  nibble 0 is 10^23, nibble 23 the units, nibbles 24..30
//                  the seven decimals (nibble 30 is 10^-7)
//   nibble 31      the state (low nibble of byte 15): 0x0 positive,
//                  0xD negative, 0xB blank ("no value"); the tests below
//                  compare with 0xD and 0xB only
// The value is sign and magnitude: a negative number keeps the digits of
// its magnitude. Zero is sixteen 0x00 bytes; a blank is fifteen 0x00 bytes
// and then 0x0B. A negative zero (digits zero, state 0xD) comes out of
// rounding and multiplication only.
//
//   value        bytes 0..15
//   1.5          00 00 00 00 00 00 00 00 00 00 00 01 50 00 00 00
//   -1.5         00 00 00 00 00 00 00 00 00 00 00 01 50 00 00 0D
//   123456.789   00 00 00 00 00 00 00 00 00 12 34 56 78 90 00 00
//   blank        00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0B
//   largest      99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 90
//
// Every operation is a pure function of its operands: no allocation, no
// shared state, any thread. Results may be the same object as an operand.
// Bytes read from disk or the network may hold nibbles above 9: the
// operations give some value for them but never read or write outside the
// 16 bytes.
#pragma once

#include <cstdint>

struct m4val {
  uint8_t b[16];
};
static_assert(sizeof(m4val) == 16, "m4val is stored as 16 bytes");

// Four vals: left, right, top, bottom (a rectangle value of scripts and
// report objects).
struct ValRect {
  m4val l, r, t, b;
};
static_assert(sizeof(ValRect) == 64);

// The state nibble (low nibble of byte 15). Frozen: stored and sent.
constexpr uint8_t kM4ValPositive = 0x0;
constexpr uint8_t kM4ValNegative = 0xD;
constexpr uint8_t kM4ValBlank = 0xB;
constexpr int kM4ValDigits = 31;       // nibbles 0..30
constexpr int kM4ValDecimals = 7;      // nibbles 24..30
constexpr int kM4ValIntDigits = 24;    // nibbles 0..23

// Whether an operation's result is the exact amount. Sums and products
// that reach 10^24 keep the digits below 10^24 (the carry out of nibble 0
// is dropped, as stored amounts have always been formed), and a quotient
// that reaches 10^24 is blank; each such result also writes one line to
// the log. Callers that must not go on with such an amount test the status.
enum M4ValStatus : int {
  kM4ValOk = 0,
  kM4ValOverflow = 1,
};

// Nibble-level helpers shared by the m4val files (rounding, text, sort
// keys); not for other callers. The 16 bytes are read as one big-endian
// 128-bit number: the digit field is its upper 124 bits (nibble 30 in
// bits 0..3 of the field), the state its lowest 4 bits.
namespace m4val_detail {

using u128 = unsigned __int128;

constexpr u128 RepeatNibble(unsigned nibble, int count) {
  u128 x = 0;
  for (int i = 0; i < count; ++i) x = (x << 4) | nibble;
  return x;
}
constexpr u128 kDigitMask = (u128(1) << 124) - 1;
constexpr u128 kBcdNines = RepeatNibble(9, 31);
constexpr u128 kBcdSixes = RepeatNibble(6, 31);
constexpr u128 kNibbleLows = RepeatNibble(1, 31) << 4;  // bits 4, 8, .., 124

inline u128 LoadBE(const m4val* v) {
  uint64_t hi, lo;
  __builtin_memcpy(&hi, v->b, 8);
  __builtin_memcpy(&lo, v->b + 8, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  hi = __builtin_bswap64(hi);
  lo = __builtin_bswap64(lo);
#endif
  return (u128(hi) << 64) | lo;
}

inline void StoreBE(m4val* v, u128 x) {
  uint64_t hi = uint64_t(x >> 64), lo = uint64_t(x);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  hi = __builtin_bswap64(hi);
  lo = __builtin_bswap64(lo);
#endif
  __builtin_memcpy(v->b, &hi, 8);
  __builtin_memcpy(v->b + 8, &lo, 8);
}

// The 31 digit nibbles, nibble 30 lowest.
inline u128 Digits(const m4val* v) { return LoadBE(v) >> 4; }
inline void SetDigits(m4val* v, u128 digits, uint8_t state) {
  StoreBE(v, (digits << 4) | state);
}

// Decimal addition of two digit fields: every nibble is biased by 6 so
// that a decimal carry is a binary carry; the 6 is taken back from the
// nibbles that did not carry. *carry tells a carry out of nibble 0, which
// is dropped.
inline u128 BcdAdd(u128 a, u128 b, bool* carry) {
  u128 t1 = a + kBcdSixes;
  u128 t2 = t1 + b;
  u128 noCarry = ~(t2 ^ t1 ^ b) & kNibbleLows;
  u128 sum = t2 - ((noCarry >> 2) | (noCarry >> 3));
  *carry = (sum >> 124) & 1;
  return sum & kDigitMask;
}

// a - b for digit fields. REQUIRES: a >= b. A nibble that borrowed took 16
// where 10 was due, so 6 is taken from it.
inline u128 BcdSub(u128 a, u128 b) {
  u128 t = a - b;
  u128 borrows = (a ^ b ^ t) & kNibbleLows;
  return t - ((borrows >> 2) | (borrows >> 3));
}

// The product as MulM4Val forms it for any operands, through four limbs of
// base 10^8 each; MulM4Val takes small operands a shorter way to the same
// result.
M4ValStatus MulWide(const m4val* a, const m4val* b, m4val* r);

}  // namespace m4val_detail

// --- Tests and copies -----------------------------------------------------

inline uint8_t M4ValState(const m4val* v) { return v->b[15] & 0x0F; }
// Copies the 16 bytes; overlapping areas are copied correctly.
void CopyM4Val(m4val* dst, const m4val* src);
// True when the state is 0xD.
inline bool TestNegVal(const m4val* v) { return M4ValState(v) == kM4ValNegative; }
// True when the state is 0xB.
inline bool M4ValBlankTest(const m4val* v) { return M4ValState(v) == kM4ValBlank; }
// True when nibbles 0..30 are all zero, whatever the state (so a blank and
// a negative zero count as zero).
bool M4ValZeroTest(const m4val* v);
// Sets the state to 0xD unless the digits are all zero.
void SetNegVal(m4val* v);
// v = positive zero (sixteen zero bytes) / blank.
void SetM4ValZero(m4val* v);
void SetM4ValBlank(m4val* v);

// --- Setters: the whole value is written ---------------------------------

// Every 32-bit (64-bit) value converts exactly, the most negative included.
void SetM4IntVal(m4val* v, int32_t n);
void LongIntToBcd(int32_t n, m4val* v);
void SetM4Int64Val(m4val* v, int64_t n);
// The double rounded to 7 decimals, a half away from zero (within the
// accuracy of double subtraction). A magnitude of 10^21 or more, and an
// infinity, give blank; a NaN gives zero.
void SetM4Val(m4val* v, double x);
void FloatToVal(double x, m4val* v);
// As FloatToVal for magnitudes below 10^13; from 10^13 on the result is
// blank.
void DoubleToBcd(double x, m4val* v);

// --- Readers ---------------------------------------------------------------

// The value as a double. Nibbles 0..2 (10^23..10^21) are not converted.
// kind 0: no digit at 10^13 or above; *low holds the result and *high 0.
// kind 1: *high holds the result and *low the part below 10^13.
// lead: the place count of the leading digit (21 for 10^20, 1 for the
// units, 0 for the first decimal, -6 for the seventh; 0 when the digits
// are all zero). A blank converts to 0.0 with kind 0. Any output may be
// null.
void BcdToFloat(const m4val* v, double* low, double* high, int* kind, int* lead);
void ValToDouble(const m4val* v, double* out);
double ValAsDouble(const m4val* v);
// The double truncated toward zero and saturated to the type's range.
int16_t ValToInt(const m4val* v);
// The four sides of a value rectangle (top, left, bottom, right) as the
// 16-bit sides of a drawing rectangle, each saturated as ValToInt does.
struct M4Rect;
void ValRectToRect(const ValRect* src, M4Rect* dst);
int32_t ValToLong(const m4val* v);
// The integer digits exactly, decimals dropped; 0 when the state is not 0
// (negative or blank); values of 2^64 or more give UINT64_MAX.
uint64_t ValToULong64(const m4val* v);
// 10^(i - 8) for i = 8..17, 0 for i = 1..7, 1 for any other i.
int32_t BcdWeightLI(int i);

// --- Arithmetic ------------------------------------------------------------
//
// Blank rules (B blank, 0 digits all zero and not blank, x and y non-zero):
//   add, subtract   B and B: B;  B and 0, 0 and B: 0;  x and B: x;
//                   B + y: y;  B - y: -y
//   multiply        any B: 0 (positive zero)
//   divide          B / B, x / B, x / 0, B / 0: B;  B / y, 0 / y: 0
//   compare         B is equal to zero;  equality: B equals only B
//   negate          B stays B

// 1 when a > b, 0 when equal, -1 when a < b; a blank and a negative zero
// compare as zero.
int CompM4Val(const m4val* a, const m4val* b);
int CompM4ZeroVal(const m4val* a);
// True when both are blank, otherwise only when all 16 bytes are equal.
bool EqM4Val(const m4val* a, const m4val* b);
// dst = -src: negative becomes positive; blank stays blank (dst null: no
// write); others become negative unless their digits are all zero.
void NegM4Val(const m4val* src, m4val* dst);
// dst = 10^31 - M for src's 31-digit magnitude M (zero stays zero), state
// 0. REQUIRES: src has state 0; other states are read as their magnitude.
void m4valcompl(const m4val* src, m4val* dst);

// r = a + b, r = a - b, v = v + n. A sum of 10^24 or more keeps its digits
// below 10^24 and reports kM4ValOverflow.
M4ValStatus AddM4Val(const m4val* a, const m4val* b, m4val* r);
M4ValStatus SubM4Val(const m4val* a, const m4val* b, m4val* r);
M4ValStatus AddIntToVal(m4val* v, int16_t n);

// Moves the digits of v by n places in place: n > 0 multiplies by 10^n
// (the n highest digits are lost), n < 0 divides by 10^-n truncating. The
// state is not touched. |n| >= 31 clears all digits.
void ShiftM4Val(m4val* v, int n);

// r = a * b kept to 7 decimals: the 8th decimal decides (above 5 up, 5 up
// when the 7th decimal is odd); the state is 0xD when exactly one operand
// is negative, even when the digits round to zero. A product of 10^24 or
// more keeps its digits below 10^24 and reports kM4ValOverflow.
M4ValStatus MulM4Val(const m4val* a, const m4val* b, m4val* r);
M4ValStatus MulM4ValFullPrc(const m4val* a, const m4val* b, m4val* r);

// r = a / b kept to 7 decimals: the 8th decimal decides (above 5 up; 5 up
// when any of the next 19 decimals is non-zero, else when the 7th is odd).
// A quotient whose first digit lies below the 7th decimal is zero. A
// quotient of 10^24 or more is blank and reports kM4ValOverflow. r may be
// null only where the result is blank.
M4ValStatus DivM4Val(const m4val* a, const m4val* b, m4val* r);
M4ValStatus DivM4Val(const m4val* a, int32_t n, m4val* r);
M4ValStatus DivM4ValFullPrc(const m4val* a, const m4val* b, m4val* r);

// Through doubles (BcdToFloat, then FloatToVal): results of 10^21 or more
// become blank, a NaN (the root of a negative number) becomes zero.
void ValSquareRoot(const m4val* src, m4val* dst);
// dst = base raised to exponent (note the order).
void ValPower(const m4val* exponent, const m4val* base, m4val* dst);
