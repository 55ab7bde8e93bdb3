// Serial numbers, m4val sort keys and hexadecimal texts as decimal text.
#include "values/m4serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "testtext.h"
#include "values/m4numtext.h"

namespace {

using testtext::P;

m4val SerialV(const std::string& text) {
  m4val v;
  if (text == "B") {
    SetM4ValBlank(&v);
    return v;
  }
  hstring h;
  h.copyc(text.c_str());
  StrToVal(h, &v, '.', 0);
  return v;
}

std::string SerialKey(const m4val& v) {
  unsigned char key[kM4ValSortKeySize];
  GetSortVal(&v, key);
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < kM4ValSortKeySize; ++i) {
    if (i) out += ' ';
    out += kDigits[key[i] >> 4];
    out += kDigits[key[i] & 0xF];
  }
  return out;
}

std::string Decimal(const std::string& hex) {
  hstring in, out;
  in.copy_data(hex.data(), int(hex.size()));
  out.copyc("junk");
  HexStringToDecimalString(in, out);
  return S(out);
}

}  // namespace

TEST(M4Serial, NextNumber) {
  struct Case {
    const char* src;
    const char* next;
    const char* withZeros;
  } cases[] = {
      {"A19", "A20", "A20"},
      {"0099", "0100", "0100"},
      {"INV99", "INV100", "INV100"},
      {"INV", "INV", nullptr},
      {"", "", nullptr},
      {"A1B2", "A1B3", nullptr},
      {"INV0099", "INV0100", "INV0100"},
      {"INV0019", "INV0020", "INV0020"},
      {"0009", "0010", "0010"},
      {"123", "124", "124"},
      {"9", "10", "10"},
      {"X-0999", "X-1000", "X-1000"},
  };
  for (const Case& c : cases) {
    P src(c.src);
    unsigned char dst[256];
    NextM4Number(src.b, dst);
    EXPECT_EQ(S(dst), c.next) << c.src;
    if (c.withZeros) {
      NextM4NumberWithZeros(src.b, dst);
      EXPECT_EQ(S(dst), c.withZeros) << c.src;
    }
    // In place.
    NextM4Number(src.b, src.b);
    EXPECT_EQ(S(src.b), c.next) << c.src;
  }
  // A run that gains a digit past 255 bytes leaves the text before it.
  P full(std::string(250, 'x') + "99999");
  unsigned char dst[256];
  NextM4Number(full.b, dst);
  EXPECT_EQ(S(dst), std::string(250, 'x'));

  hstring h, next;
  h.copyc("ORD-41");
  NextM4Number(h, next);
  EXPECT_EQ(S(next), "ORD-42");
}

TEST(M4Serial, SortKeys) {
  struct Case {
    const char* value;
    const char* key;
  } cases[] = {
      {"1.5", "01 00 00 00 00 00 00 00 00 00 00 00 01 50 00 00"},
      {"-1.5", "00 99 99 99 99 99 99 99 99 99 99 99 98 50 00 00"},
      {"-1", "00 99 99 99 99 99 99 99 99 99 99 99 99 00 00 00"},
      {"-2", "00 99 99 99 99 99 99 99 99 99 99 99 98 00 00 00"},
      {"0", "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"B", "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"123456.789", "01 00 00 00 00 00 00 00 00 00 12 34 56 78 90 00"},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialKey(SerialV(c.value)), c.key) << c.value;
  m4val negZero = SerialV("0");
  negZero.b[15] = 0x0D;
  EXPECT_EQ(SerialKey(negZero), SerialKey(SerialV("0")));

  // Byte order is value order; the seventh decimal is not in the key.
  std::vector<std::string> ordered = {"-2", "-1.5", "-1", "-0.0000002", "0", "0.0000001", "1.5", "123456.789"};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    int cmp = SerialKey(SerialV(ordered[i])).compare(SerialKey(SerialV(ordered[i + 1])));
    if (ordered[i] == "0")
      EXPECT_EQ(cmp, 0) << ordered[i] << " vs " << ordered[i + 1];
    else
      EXPECT_LT(cmp, 0) << ordered[i] << " vs " << ordered[i + 1];
  }
  EXPECT_EQ(SerialKey(SerialV("-0.0000001")), SerialKey(SerialV("-0.0000002")));
}

TEST(M4Serial, HexToDecimal) {
  EXPECT_EQ(Decimal("FF"), "255");
  EXPECT_EQ(Decimal("ff"), "255");
  EXPECT_EQ(Decimal("0x1F"), "31");
  EXPECT_EQ(Decimal("0"), "0");
  EXPECT_EQ(Decimal(""), "");
  EXPECT_EQ(Decimal("xyz"), "");
  EXPECT_EQ(Decimal("00000000FF"), "255");
  EXPECT_EQ(Decimal("100000000"), "4294967296");
  EXPECT_EQ(Decimal(std::string(32, 'f')), "340282366920938463463374607431768211455");
  EXPECT_EQ(Decimal(std::string("1").append(40, '0')), "1461501637330902918203684832716283019655932542976");
}

TEST(M4Serial, BignumKeepsItsBitsLeftAligned) {
  bignum n;
  hstring text;
  text.copyc("0F");
  n.parse_hexstring(text);
  ASSERT_EQ(n.bit_length(), 8);
  EXPECT_EQ(n.words()[0], 0x0F000000u);
  n.adjust_leading_zeroes();
  ASSERT_EQ(n.bit_length(), 4);
  EXPECT_EQ(n.words()[0], 0xF0000000u);
  // New digits go in front of those held.
  text.copyc("123456789");
  n.parse_hexstring(text);
  ASSERT_EQ(n.bit_length(), 40);
  EXPECT_EQ(n.words()[0], 0x12345678u);
  EXPECT_EQ(n.words()[1], 0x9F000000u);
  hstring out;
  n.to_decimal_string(out);
  EXPECT_EQ(S(out), "78187493535");  // 0x123456789F
  EXPECT_EQ(n.bit_length(), 0);
  // Leading zero words of any count are removed.
  text.copyc("0000000000000000000000001");
  n.parse_hexstring(text);
  n.adjust_leading_zeroes();
  EXPECT_EQ(n.bit_length(), 1);
  EXPECT_EQ(n.words()[0], 0x80000000u);
}
