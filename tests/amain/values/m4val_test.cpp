// The m4val layout, its conversions and its arithmetic. Values are built
// and read here nibble by nibble, independently of the text routines.
#include "testnumbered.h"
#include "values/m4val.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using u128 = unsigned __int128;

// "1.5", "-0.0000001", "B" (blank), "-0" (negative zero): digits placed
// straight into their nibbles.
m4val ValV(const std::string& text) {
  m4val v{};
  if (text == "B") {
    v.b[15] = 0x0B;
    return v;
  }
  size_t pos = 0;
  bool negative = text[0] == '-';
  if (negative) ++pos;
  size_t point = text.find('.');
  std::string integer = text.substr(pos, point == std::string::npos ? std::string::npos : point - pos);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  auto put = [&](int nib, char c) {
    int d = c - '0';
    v.b[nib / 2] |= uint8_t((nib & 1) ? d : d << 4);
  };
  for (size_t i = 0; i < integer.size(); ++i) put(int(24 - integer.size() + i), integer[i]);
  for (size_t i = 0; i < fraction.size(); ++i) put(int(24 + i), fraction[i]);
  if (negative) v.b[15] |= 0x0D;
  return v;
}

// The value back as canonical text: trailing decimal zeros dropped, "B"
// for blank, "-0" for a negative zero, "?s" for another state s.
std::string ValT(const m4val& v) {
  int state = v.b[15] & 0xF;
  if (state == 0xB) return "B";
  std::string digits;
  for (int nib = 0; nib < 31; ++nib) digits += char('0' + ((v.b[nib / 2] >> ((nib & 1) ? 0 : 4)) & 0xF));
  std::string integer = digits.substr(0, 24), fraction = digits.substr(24);
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out = integer + (fraction.empty() ? "" : "." + fraction);
  if (state == 0xD) return "-" + out;
  if (state != 0) return NumberedText("?", state) + out;
  return out;
}

std::string ValHex(const m4val& v) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i) out += ' ';
    out += kDigits[v.b[i] >> 4];
    out += kDigits[v.b[i] & 0xF];
  }
  return out;
}

const std::string kMax = "999999999999999999999999.9999999";  // 10^24 - 10^-7
const std::string kTop = "999999999999999999999999";          // 10^24 - 1

}  // namespace

// --- Layout and setters ----------------------------------------------------

TEST(M4ValLayout, WorkedExamplesAreTheStoredBytes) {
  struct Case {
    m4val value;
    const char* bytes;
  } cases[] = {
      {ValV("1.5"), "00 00 00 00 00 00 00 00 00 00 00 01 50 00 00 00"},
      {ValV("-1.5"), "00 00 00 00 00 00 00 00 00 00 00 01 50 00 00 0D"},
      {ValV("123456.789"), "00 00 00 00 00 00 00 00 00 12 34 56 78 90 00 00"},
      {ValV("-0.0000001"), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 1D"},
      {ValV("0"), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {ValV("B"), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0B"},
      {ValV(kMax), "99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 90"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValHex(c.value), c.bytes);
  // The setters write the same bytes.
  m4val v;
  SetM4Val(&v, 1.5);
  EXPECT_EQ(ValHex(v), cases[0].bytes);
  SetM4Val(&v, -1.5);
  EXPECT_EQ(ValHex(v), cases[1].bytes);
  SetM4ValBlank(&v);
  EXPECT_EQ(ValHex(v), cases[5].bytes);
}

TEST(M4ValLayout, IntegerSettersAreExactOverTheWholeRange) {
  struct Case {
    int64_t n;
    bool is32;
    const char* text;
  } cases[] = {
      {INT32_MIN, true, "-2147483648"},
      {INT32_MAX, true, "2147483647"},
      {0, true, "0"},
      {-7, true, "-7"},
      {INT64_MIN, false, "-9223372036854775808"},
      {INT64_MAX, false, "9223372036854775807"},
      {1000000000000000000, false, "1000000000000000000"},
      {99999999, true, "99999999"},  // the last of 8 digits
      {-99999999, true, "-99999999"},
      {100000000, true, "100000000"},
      {12345678901, false, "12345678901"},
  };
  for (const Case& c : cases) {
    m4val v;
    memset(&v, 0x77, sizeof v);  // nothing of an old value survives
    if (c.is32)
      SetM4IntVal(&v, int32_t(c.n));
    else
      SetM4Int64Val(&v, c.n);
    EXPECT_EQ(ValT(v), c.text) << c.n;
  }
  m4val z;
  LongIntToBcd(0, &z);
  EXPECT_EQ(ValHex(z), ValHex(ValV("0")));
}

TEST(M4ValLayout, DoublesRoundToSevenDecimalsAndTooLargeIsBlank) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {2.675, "2.675"},
      {5e-8, "0.0000001"},
      {4.999e-8, "0"},
      {-4e-8, "0"},  // positive zero, not a negative one
      {-5e-8, "-0.0000001"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000"},
      {-12345678901234.5, "-12345678901234.5"},
      {1e21, "B"},
      {-1e21, "B"},
      {std::numeric_limits<double>::infinity(), "B"},
      {std::nan(""), "0"},
  };
  for (const Case& c : cases) {
    m4val v;
    SetM4Val(&v, c.x);
    EXPECT_EQ(ValT(v), c.text) << c.x;
  }
  // The short conversion stops below 10^13.
  m4val v;
  DoubleToBcd(9999999999999.0, &v);
  EXPECT_EQ(ValT(v), "9999999999999");
  DoubleToBcd(1e13, &v);
  EXPECT_EQ(ValT(v), "B");
}

// --- Readers ---------------------------------------------------------------

TEST(M4ValReaders, IntegersTruncateAndSaturate) {
  m4val v = ValV("40000");
  EXPECT_EQ(ValToInt(&v), 32767);
  v = ValV("-40000");
  EXPECT_EQ(ValToInt(&v), -32768);
  v = ValV("-2.9");
  EXPECT_EQ(ValToInt(&v), -2);
  EXPECT_EQ(ValToLong(&v), -2);
  v = ValV("3000000000");
  EXPECT_EQ(ValToLong(&v), INT32_MAX);
  v = ValV("-3000000000");
  EXPECT_EQ(ValToLong(&v), INT32_MIN);
  v = ValV("B");
  EXPECT_EQ(ValToInt(&v), 0);
  EXPECT_EQ(ValToLong(&v), 0);
  EXPECT_EQ(ValToULong64(&v), 0u);
  EXPECT_EQ(ValAsDouble(&v), 0.0);
  v = ValV("-5");
  EXPECT_EQ(ValToULong64(&v), 0u);
  v = ValV("12.9");
  EXPECT_EQ(ValToULong64(&v), 12u);
  v = ValV("18446744073709551615.9");
  EXPECT_EQ(ValToULong64(&v), UINT64_MAX);
  v = ValV("18446744073709551616");  // 2^64 does not fit: saturates
  EXPECT_EQ(ValToULong64(&v), UINT64_MAX);
  v = ValV("98765432109876543210");
  EXPECT_EQ(ValToULong64(&v), UINT64_MAX);
}

// ValToLong reads small values from their digits and the rest through
// the double: both roads give what truncating the double gives, also
// where the double rounds decimals up into the next integer.
TEST(M4ValReaders, LongIsTheTruncatedDouble) {
  struct Case {
    std::string value;
    int32_t expected;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"B", 0},
      {"7", 7},
      {"-7", -7},
      {"0.9999999", 0},
      {"-0.9999999", 0},
      {"123.45", 123},
      {"-123.45", -123},
      {"16777215.9999999", 16777215},   // 2^24 - 1: the digits' road
      {"16777216.9999999", 16777216},   // 2^24: the double's road
      {"2147483646", 2147483646},
      {"2147483646.9999999", INT32_MAX},  // the double rounds it up
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483647", -2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"9999999999", INT32_MAX},
      {"-9999999999.5", INT32_MIN},
      {"10000000000", INT32_MAX},
      {"-99999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    m4val v = ValV(c.value);
    EXPECT_EQ(ValToLong(&v), c.expected) << c.value;
  }
  // Nibbles above 9 (bytes from outside): as the double path reads them.
  std::mt19937_64 rng(157);
  for (int i = 0; i < 2000; ++i) {
    m4val v{};
    const int low = 9 + int(rng() % 7);  // the digits from nibble `low` on
    for (int nib = low; nib < 31; ++nib) {
      const unsigned d = (i % 3 == 0) ? unsigned(rng() % 16) : unsigned(rng() % 10);
      v.b[nib / 2] |= uint8_t((nib & 1) ? d : d << 4);
    }
    if (rng() & 1) v.b[15] |= 0x0D;
    const double x = ValAsDouble(&v);
    const int32_t expected = x >= 2147483647.0 ? INT32_MAX : x <= -2147483648.0 ? INT32_MIN : int32_t(x);
    EXPECT_EQ(ValToLong(&v), expected) << i;
  }
}

TEST(M4ValReaders, DoubleKindAndLeadingPlace) {
  struct Case {
    std::string value;
    double expected;
    int kind;
    int lead;
  } cases[] = {
      {"1.5", 1.5, 0, 1},
      {"-0.0000001", -1e-7, 0, -6},
      {"0.25", 0.25, 0, 0},
      {"0", 0.0, 0, 0},
      {"B", 0.0, 0, 0},
      {"12345678901234", 12345678901234.0, 1, 14},
      {"-100000000000000000000", -1e20, 1, 21},
  };
  for (const Case& c : cases) {
    m4val v = ValV(c.value);
    double low = -1, high = -1;
    int kind = -1, lead = -1;
    BcdToFloat(&v, &low, &high, &kind, &lead);
    EXPECT_EQ(kind, c.kind) << c.value;
    EXPECT_EQ(lead, c.lead) << c.value;
    EXPECT_DOUBLE_EQ(kind ? high : low, c.expected) << c.value;
    EXPECT_DOUBLE_EQ(ValAsDouble(&v), c.expected) << c.value;
  }
  // Digits at 10^21 and above are not converted.
  m4val big = ValV("1000000000000000000000005");
  EXPECT_DOUBLE_EQ(ValAsDouble(&big), 5.0);
  EXPECT_EQ(BcdWeightLI(8), 1);
  EXPECT_EQ(BcdWeightLI(17), 1000000000);
  EXPECT_EQ(BcdWeightLI(3), 0);
  EXPECT_EQ(BcdWeightLI(0), 1);
  EXPECT_EQ(BcdWeightLI(18), 1);
}

TEST(M4ValReaders, TestsAndCopies) {
  m4val blank = ValV("B"), negZero = ValV("-0"), zero = ValV("0"), x = ValV("-3.25");
  EXPECT_TRUE(M4ValZeroTest(&blank));
  EXPECT_TRUE(M4ValZeroTest(&negZero));
  EXPECT_FALSE(M4ValZeroTest(&x));
  EXPECT_FALSE(TestNegVal(&blank));
  EXPECT_TRUE(TestNegVal(&x));
  EXPECT_TRUE(M4ValBlankTest(&blank));
  SetNegVal(&zero);
  EXPECT_EQ(ValT(zero), "0");
  m4val y = ValV("3.25");
  SetNegVal(&y);
  EXPECT_EQ(ValT(y), "-3.25");
  // Overlapping copy: the bytes move as through a separate buffer.
  unsigned char area[24];
  for (int i = 0; i < 24; ++i) area[i] = uint8_t(i);
  CopyM4Val(reinterpret_cast<m4val*>(area + 3), reinterpret_cast<m4val*>(area));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(area[3 + i], i);
}

// --- Arithmetic --------------------------------------------------------------

TEST(M4ValArithmetic, AddAndSubtractWithBlankRules) {
  struct Case {
    std::string a;
    char op;
    std::string b;
    std::string result;
  } cases[] = {
      {"1.5", '+', "2.25", "3.75"},
      {"-1.5", '+', "2.25", "0.75"},
      {"1.5", '-', "2.25", "-0.75"},
      {"-1", '+', "1", "0"},
      {"-1.5", '-', "2.25", "-3.75"},
      {"-1.5", '-', "-2.25", "0.75"},
      {"0.0000001", '+', "0.9999999", "1"},
      {"1000", '-', "0.0000001", "999.9999999"},
      {"B", '+', "B", "B"},
      {"B", '-', "B", "B"},
      {"B", '+', "0", "0"},
      {"0", '-', "B", "0"},
      {"5", '+', "B", "5"},
      {"-5", '-', "B", "-5"},
      {"B", '+', "5", "5"},
      {"B", '-', "5", "-5"},
      {"0", '-', "5", "-5"},
      {"-0", '+', "0", "-0"},  // b zero: a as it is
      {"7", '+', "-0", "7"},
  };
  for (const Case& c : cases) {
    m4val a = ValV(c.a), b = ValV(c.b), r;
    M4ValStatus status = c.op == '+' ? AddM4Val(&a, &b, &r) : SubM4Val(&a, &b, &r);
    EXPECT_EQ(ValT(r), c.result) << c.a << c.op << c.b;
    EXPECT_EQ(status, kM4ValOk) << c.a << c.op << c.b;
  }
  // The result may be an operand.
  m4val a = ValV("2.5"), b = ValV("-0.75");
  AddM4Val(&a, &b, &a);
  EXPECT_EQ(ValT(a), "1.75");
  SubM4Val(&a, &a, &a);
  EXPECT_EQ(ValT(a), "0");
  m4val v = ValV("10");
  EXPECT_EQ(AddIntToVal(&v, -32768), kM4ValOk);
  EXPECT_EQ(ValT(v), "-32758");
}

// Sums and products of 10^24 or more keep the digits below 10^24, as stored
// amounts always have, but are no longer silent: the status says so.
TEST(M4ValArithmetic, OverflowIsReportedNotSilent) {
  m4val top = ValV(kTop), one = ValV("1"), ten = ValV("10"), r;
  EXPECT_EQ(AddM4Val(&top, &one, &r), kM4ValOverflow);
  EXPECT_EQ(ValT(r), "0");
  m4val negTop = ValV("-" + kTop), minusOne = ValV("-1");
  EXPECT_EQ(SubM4Val(&negTop, &one, &r), kM4ValOverflow);
  EXPECT_EQ(ValT(r), "-0");
  EXPECT_EQ(AddM4Val(&negTop, &minusOne, &r), kM4ValOverflow);
  EXPECT_EQ(MulM4Val(&top, &ten, &r), kM4ValOverflow);
  EXPECT_EQ(ValT(r), "999999999999999999999990");
  m4val half = ValV("500000000000000000000000"), two = ValV("2");
  EXPECT_EQ(MulM4Val(&half, &two, &r), kM4ValOverflow);
  EXPECT_EQ(ValT(r), "0");
  // Rounding that carries past the top digit is an overflow too.
  m4val max = ValV(kMax), unit = ValV("0.0000001"), justOver = ValV("1.0000001");
  EXPECT_EQ(AddM4Val(&max, &unit, &r), kM4ValOverflow);
  EXPECT_EQ(ValT(r), "0");
  EXPECT_EQ(MulM4Val(&max, &justOver, &r), kM4ValOverflow);
  // Right below the limit nothing is reported.
  m4val almost = ValV("99999999999999999999999"), nine = ValV("9");
  EXPECT_EQ(AddM4Val(&almost, &almost, &r), kM4ValOk);
  EXPECT_EQ(MulM4Val(&almost, &nine, &r), kM4ValOk);
  EXPECT_EQ(ValT(r), "899999999999999999999991");
  // A quotient that does not fit is blank, never a wrong amount.
  m4val tiny = ValV("0.0000001");
  EXPECT_EQ(DivM4Val(&top, &tiny, &r), kM4ValOverflow);
  EXPECT_EQ(ValT(r), "B");
  m4val big = ValV("100000000000000000000000"), pointNine = ValV("0.9");
  EXPECT_EQ(DivM4Val(&big, &pointNine, &r), kM4ValOk);  // 24 places apart, still fits
  EXPECT_EQ(ValT(r), "111111111111111111111111.1111111");
}

TEST(M4ValArithmetic, MultiplyRoundsOnTheEighthDecimalOnly) {
  struct Case {
    std::string a, b, result;
  } cases[] = {
      {"1.5", "2.25", "3.375"},
      {"0.0000001", "1.5", "0.0000002"},   // 8th decimal 5, 7th odd
      {"0.0000001", "2.5", "0.0000002"},   // 7th even: stays
      {"0.0000001", "0.55", "0"},          // digits after the 8th not looked at
      {"0.0000001", "0.56", "0"},          // 8th decimal 5, the 6 after it ignored
      {"0.0000001", "0.6", "0.0000001"},
      {"-0.0001", "0.0005", "-0"},         // a negative zero
      {"-3", "-4", "12"},
      {"-3", "4.5", "-13.5"},
      {"B", "2", "0"},
      {"2", "B", "0"},
      {"-2", "0", "0"},
      {"123456789.1234567", "987654.3210987", "121932631246752.9972979"},  // ...9729788
      {"12345678901234567890.1234567", "0.0000001", "1234567890123.456789"},
  };
  for (const Case& c : cases) {
    m4val a = ValV(c.a), b = ValV(c.b), r;
    MulM4Val(&a, &b, &r);
    EXPECT_EQ(ValT(r), c.result) << c.a << "*" << c.b;
  }
  m4val a = ValV("-1.5");
  MulM4ValFullPrc(&a, &a, &a);
  EXPECT_EQ(ValT(a), "2.25");
}

// MulM4Val takes operands below 10^9 (and whole-number operands among
// them) a shorter way than the four-limb product; both must give the same
// bytes and status, for every state and for nibbles above 9 too.
void ExpectSameProduct(const m4val& a, const m4val& b, const std::string& what) {
  m4val fast, wide;
  std::memset(&fast, 0x5A, sizeof fast);
  std::memset(&wide, 0xA5, sizeof wide);
  M4ValStatus fastStatus = MulM4Val(&a, &b, &fast);
  M4ValStatus wideStatus = m4val_detail::MulWide(&a, &b, &wide);
  EXPECT_EQ(fastStatus, wideStatus) << what;
  EXPECT_EQ(ValHex(fast), ValHex(wide)) << what;
}

TEST(M4ValArithmetic, ShortProductPathIsTheGeneralOne) {
  const char* values[] = {
      "0", "-0", "B", "1", "-1", "2", "-7", "0.0000001", "-0.0000001", "0.5", "0.05", "2.5",
      "0.0000005", "-0.0000015", "0.55", "1.0000005", "12", "-999", "123456789", "-100000000",
      "999999999", "999999999.9999999", "-999999999.9999999", "99999999.9999999", "0.9999999",
      "1000000000",                   // the first value past the short way
      "1000000000.0000001", "-123456.7890123", "314.1592653", "0.1234567",
      "999999999999999999999999", "-999999999999999999999999.9999999", "100000000000000000.5",
  };
  for (const char* x : values)
    for (const char* y : values) ExpectSameProduct(ValV(x), ValV(y), std::string(x) + "*" + y);

  // Nibbles above 9 in the low eight bytes, other states, and results that
  // must come out as the same negative zero.
  m4val junk = ValV("0");
  std::memset(junk.b + 8, 0xFF, 8);
  junk.b[15] = 0xF0;
  m4val junkWhole = junk;
  std::memset(junkWhole.b + 12, 0, 4);  // seven zero decimals, state 0
  m4val odd = ValV("3.5");
  odd.b[15] |= 0x07;  // state 7: neither negative nor blank
  for (const m4val& x : {junk, junkWhole, odd, ValV("-0.0000001"), ValV("0.0000004")})
    for (const char* y : values) ExpectSameProduct(x, ValV(y), ValHex(x) + "*" + y);
}

TEST(M4ValArithmetic, ShortProductPathAgreesOnRandomPairs) {
  std::mt19937_64 rng(977);
  // Digit counts chosen to reach both sides of the 16-digit edge; some
  // operands whole, some with raw (possibly non-decimal) low bytes.
  auto operand = [&] {
    m4val v{};
    int kind = int(rng() % 8);
    if (kind == 0) {
      uint64_t raw = rng() & ~uint64_t(15);
      for (int i = 0; i < 8; ++i) v.b[8 + i] = uint8_t(raw >> (56 - 8 * i));
    } else {
      int digits = 1 + int(rng() % (kind == 1 ? 31 : 17));
      for (int nib = 31 - digits; nib < 31; ++nib) {
        unsigned d = unsigned(rng() % 10);
        v.b[nib / 2] |= uint8_t((nib & 1) ? d : d << 4);
      }
      if (kind == 2) {  // a whole number
        v.b[12] &= 0xF0;
        v.b[13] = v.b[14] = v.b[15] = 0;
      }
    }
    unsigned state = unsigned(rng() % 16);
    v.b[15] = uint8_t((v.b[15] & 0xF0) | (state < 6 ? kM4ValNegative : state == 6 ? kM4ValBlank : 0));
    return v;
  };
  for (int i = 0; i < 200000; ++i) {
    m4val a = operand(), b = operand();
    ExpectSameProduct(a, b, ValHex(a) + "*" + ValHex(b));
    if (HasFailure()) break;
  }
}

TEST(M4ValArithmetic, DivideKeepsSevenDecimals) {
  struct Case {
    std::string a, b, result;
  } cases[] = {
      {"1", "3", "0.3333333"},
      {"2", "3", "0.6666667"},
      {"100", "7", "14.2857143"},
      {"1", "19", "0.0526316"},
      {"0.0000001", "0.0000019", "0.0526316"},
      {"0.0000005", "2", "0.0000002"},   // exact tie: even 7th decimal
      {"0.0000007", "2", "0.0000004"},
      {"0.0000009", "10", "0"},          // first digit would be the 8th decimal
      {"0.0000009", "9.5", "0.0000001"}, // first digit is the 7th: rounds
      {"1", "0", "B"},
      {"5", "B", "B"},
      {"B", "B", "B"},
      {"B", "0", "B"},
      {"B", "5", "0"},
      {"0", "5", "0"},
      {"-1", "3", "-0.3333333"},
      {"-1", "-3", "0.3333333"},
      {"-3", "3", "-1"},
      {"-0.00000001", "1", "0"},
      {"1", "2.00000002", "0.5"},        // 0.499999995: 8th decimal 9
      {"1", "8", "0.125"},
      {"999999999999999999999999", "999999999999999999999999", "1"},
  };
  for (const Case& c : cases) {
    m4val a = ValV(c.a), b = ValV(c.b), r;
    EXPECT_EQ(DivM4Val(&a, &b, &r), kM4ValOk) << c.a << "/" << c.b;
    EXPECT_EQ(ValT(r), c.result) << c.a << "/" << c.b;
  }
  // 5 in the 8th decimal rounds up when a later digit is non-zero.
  m4val x = ValV("0.0000001"), y = ValV("1.9999999"), r;  // 0.00000005000000125
  DivM4Val(&x, &y, &r);
  EXPECT_EQ(ValT(r), "0.0000001");
  x = ValV("1");
  y = ValV("3.9999999");  // 0.25000000625: the 8th decimal is 0
  DivM4Val(&x, &y, &r);
  EXPECT_EQ(ValT(r), "0.25");
  m4val n = ValV("22");
  EXPECT_EQ(DivM4Val(&n, int32_t(-7), &r), kM4ValOk);
  EXPECT_EQ(ValT(r), "-3.1428571");
  m4val zero = ValV("0");
  EXPECT_EQ(DivM4Val(&x, &zero, nullptr), kM4ValOk);  // a blank result may go nowhere
}

TEST(M4ValArithmetic, CompareEqualNegateShift) {
  struct Case {
    std::string a, b;
    int comp;
    bool eq;
  } cases[] = {
      {"B", "0", 0, false},
      {"B", "B", 0, true},
      {"-0", "0", 0, false},
      {"-2", "-1", -1, false},
      {"-1", "-2", 1, false},
      {"1.5", "1.5", 0, true},
      {"0.0000001", "0", 1, false},
      {"-0.0000001", "B", -1, false},
      {"100", "99.9999999", 1, false},
  };
  for (const Case& c : cases) {
    m4val a = ValV(c.a), b = ValV(c.b);
    EXPECT_EQ(CompM4Val(&a, &b), c.comp) << c.a << " vs " << c.b;
    EXPECT_EQ(CompM4Val(&b, &a), -c.comp) << c.b << " vs " << c.a;
    EXPECT_EQ(EqM4Val(&a, &b), c.eq) << c.a << " == " << c.b;
  }
  m4val neg = ValV("-4");
  EXPECT_EQ(CompM4ZeroVal(&neg), -1);

  struct NegCase {
    std::string in, out;
  } negs[] = {{"-4", "4"}, {"4", "-4"}, {"0", "0"}, {"-0", "0"}, {"B", "B"}};
  for (const NegCase& c : negs) {
    m4val v = ValV(c.in), r;
    NegM4Val(&v, &r);
    EXPECT_EQ(ValT(r), c.out) << c.in;
  }
  NegM4Val(&neg, nullptr);

  m4val v = ValV("123.4567891");
  ShiftM4Val(&v, 2);
  EXPECT_EQ(ValT(v), "12345.67891");
  v = ValV("-123.4567891");
  ShiftM4Val(&v, -2);
  EXPECT_EQ(ValT(v), "-1.2345678");
  v = ValV(kMax);
  ShiftM4Val(&v, 30);
  EXPECT_EQ(ValT(v), "900000000000000000000000");
  ShiftM4Val(&v, 31);
  EXPECT_EQ(ValT(v), "0");

  m4val c = ValV("0.0000001"), r;
  m4valcompl(&c, &r);
  EXPECT_EQ(ValT(r), "999999999999999999999999.9999999");
  c = ValV("1");
  m4valcompl(&c, &r);
  EXPECT_EQ(ValT(r), "999999999999999999999999");
  c = ValV("0");
  m4valcompl(&c, &r);
  EXPECT_EQ(ValT(r), "0");
  c = ValV("1.5");
  m4valcompl(&c, &r);
  EXPECT_EQ(ValT(r), "999999999999999999999998.5");
}

TEST(M4ValArithmetic, PowerAndRootThroughDoubles) {
  m4val two = ValV("2"), three = ValV("3"), r;
  ValPower(&two, &three, &r);
  EXPECT_EQ(ValT(r), "9");
  m4val minusFour = ValV("-4");
  ValSquareRoot(&minusFour, &r);
  EXPECT_EQ(ValT(r), "0");
  m4val two2 = ValV("2");
  ValSquareRoot(&two2, &r);
  EXPECT_EQ(ValT(r), "1.4142136");
  m4val big = ValV("10"), exp = ValV("21");
  ValPower(&exp, &big, &r);
  EXPECT_EQ(ValT(r), "B");
}

// The packed-decimal operations against a plain 128-bit reference, over
// values spread across every digit position.
TEST(M4ValArithmetic, AgreesWithBinaryReference) {
  std::mt19937_64 rng(12345);
  auto randomMagnitude = [&](int maxDigits) {
    int digits = 1 + int(rng() % unsigned(maxDigits));
    u128 m = 0;
    for (int i = 0; i < digits; ++i) m = m * 10 + rng() % 10;
    return m;
  };
  auto make = [](u128 m, bool negative) {
    m4val v{};
    for (int nib = 30; nib >= 0; --nib, m /= 10) {
      int d = int(m % 10);
      v.b[nib / 2] |= uint8_t((nib & 1) ? d : d << 4);
    }
    if (negative) SetNegVal(&v);
    return v;
  };
  auto magnitude = [](const m4val& v) {
    u128 m = 0;
    for (int nib = 0; nib < 31; ++nib) m = m * 10 + ((v.b[nib / 2] >> ((nib & 1) ? 0 : 4)) & 0xF);
    return m;
  };
  const u128 e31 = u128(10000000000000000ULL) * 1000000000000000ULL;
  for (int i = 0; i < 20000; ++i) {
    u128 ma = randomMagnitude(31), mb = randomMagnitude(31);
    bool na = rng() & 1, nb = rng() & 1;
    m4val a = make(ma, na), b = make(mb, nb), r;

    // Sum of signed values.
    M4ValStatus s = AddM4Val(&a, &b, &r);
    if (na == nb) {
      u128 sum = ma + mb;
      ASSERT_EQ(s, sum >= e31 ? kM4ValOverflow : kM4ValOk);
      ASSERT_TRUE(magnitude(r) == sum % e31);
    } else {
      u128 diff = ma > mb ? ma - mb : mb - ma;
      ASSERT_TRUE(magnitude(r) == diff);
      bool negative = diff != 0 && (ma > mb ? na : nb);
      ASSERT_EQ(TestNegVal(&r), negative);
    }

    // Products that fit 128 bits: P in units of 10^-14.
    u128 pa = randomMagnitude(19), pb = randomMagnitude(19);
    m4val x = make(pa, na), y = make(pb, nb);
    MulM4Val(&x, &y, &r);
    u128 p = pa * pb, q = p / 10000000;
    unsigned d8 = unsigned((p / 1000000) % 10);
    if (d8 > 5 || (d8 == 5 && (q & 1))) ++q;
    if (pa && pb) {
      ASSERT_TRUE(magnitude(r) == q) << i;
      ASSERT_EQ(TestNegVal(&r), na != nb);
    }

    // Quotients: Q in units of 10^-8.
    // Divisors long enough that the quotient mostly fits; the overflow
    // path has its own test above.
    u128 da = randomMagnitude(30), db = randomMagnitude(20);
    if (db == 0 || da / db >= e31 / 100000000) continue;
    x = make(da, na);
    y = make(db, nb);
    s = DivM4Val(&x, &y, &r);
    u128 q8 = da * 100000000 / db, rem = da * 100000000 % db;
    u128 qq = q8 / 10;
    d8 = unsigned(q8 % 10);
    u128 e19 = u128(10000000000000000000ULL);
    bool up = d8 > 5 || (d8 == 5 && ((rem && rem >= (db + e19 - 1) / e19) || (qq & 1)));
    if (up) ++qq;
    auto digitsOf = [](u128 m) {
      int n = 0;
      for (; m; m /= 10) ++n;
      return n;
    };
    if (da == 0 || digitsOf(da) - digitsOf(db) < -7) qq = 0;
    if (qq >= e31) {
      ASSERT_EQ(s, kM4ValOverflow);
      ASSERT_TRUE(M4ValBlankTest(&r));
    } else {
      ASSERT_EQ(s, kM4ValOk);
      ASSERT_TRUE(magnitude(r) == qq) << i;
    }
  }
}
