// Field values as text and back, by field type.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "values/m4textsearch.h"
#include "client/m4client.h"
#include "records/m4convert.h"
#include "engine/d4fatal.h"
#include "values/m4date.h"
#include "values/m4numtext.h"
#include "values/m4round.h"
#include "values/m4val.h"
#include "testtext.h"

namespace {

m4val Val(const char* text) {
  hstring h;
  h.copyc(text);
  m4val v;
  StrToVal(h, &v, '.', 0);
  return v;
}

std::string Text(const void* value, M4Type type, short len = 0) {
  hstring out;
  M4To2Str(value, type, len, out, 0);
  return std::string(out.data() ? out.data() : "", size_t(out.length()));
}

// The company's rounding rule for the life of the value.
class CompanyDecimals {
 public:
  explicit CompanyDecimals(int decimals) : saved_(CompanyRoundoff()) {
    SetCompanyRoundoff(MakeRoundoff(uint8_t(decimals), 0, kRoundHalfUp, 0));
  }
  ~CompanyDecimals() { SetCompanyRoundoff(saved_); }

 private:
  uint32_t saved_;
};

}  // namespace

TEST(ValueText, DecimalKinds) {
  CompanyDecimals two(2);
  struct Case {
    const char* value;
    M4Type type;
    const char* text;
  } cases[] = {
      {"1.005", M4Val, "1.01"},     {"2.500", M4Qty, "2.5"},     {"3", M4Qty, "3"},
      {"0.123456", M45Val, "0.12346"}, {"1.2", M423Val, "1.20"}, {"12.7", M4Prcnt, "+12%"},
      {"-5", M4Prcnt, "-5%"},       {"12.7", M4UPrcnt, "12%"},   {"0", M4Prcnt, ""},
      {"0", M40Val, ""},            {"0", M4TVal, "0.0'"},       {"12345", M4TVal, "12.3'"},
      {"2500000", M4MVal, "2\""},   {"1.25", M41Val, "1.3"},     {"-7.5", M4NegVal, "7.50"},
      {"-10", M4DVal, ""},          {"-10", M4CVal, "10.00"},    {"10", M4DVal, "10.00"},
      {"0.0000015", M4Rate, "0.000002"}, {"7.89", M4Level, "7"},
  };
  for (const Case& c : cases) {
    const m4val v = Val(c.value);
    EXPECT_EQ(Text(&v, c.type), c.text) << c.value << " as " << c.type;
  }
  m4val blank;
  SetM4ValBlank(&blank);
  for (M4Type t : {M4Val, M4DVal, M4CVal, M4Qty, M4UVal, M4Prcnt, M4TVal, M4Rate, M45Val, M423Val})
    EXPECT_EQ(Text(&blank, t), "") << t;
  CompanyDecimals three(3);
  const m4val v = Val("1.2");
  EXPECT_EQ(Text(&v, M423Val), "1.200");
}

TEST(ValueText, NumbersMarksTimesAndIdentifiers) {
  int32_t n = -1;
  EXPECT_EQ(Text(&n, M4Long), "");
  EXPECT_EQ(Text(&n, M4NLong), "-1");
  int16_t mark = 18, one = 1;
  EXPECT_EQ(Text(&mark, M4Mark), Text(&one, M4Mark));
  EXPECT_EQ(Text(&mark, M4Mark), "\x12");
  uint64_t big = ~uint64_t(0);
  EXPECT_EQ(Text(&big, M4ULong64), "18446744073709551615");
  M4DurationRec d{49, 5, 0, 0, 0};
  EXPECT_EQ(Text(&d, M4Duration), "2d 01:05:00");
  d.hundredths = 7;
  EXPECT_EQ(Text(&d, M4Duration), "2d 01:05:00.07");
  M4TimeRec t{9, 5, 30, 0};
  EXPECT_EQ(Text(&t, M4Time), "09:05:30");
  EXPECT_EQ(Text(&t, M4STime), "09:05");
  DateM4TimeRec dt{2024, 3, 5, 7, 8, 9, 0};
  EXPECT_EQ(Text(&dt, M4DateTime), "2024-03-05 07.08.09");
  m4_uuid_t id;
  for (int i = 0; i < 20; ++i) id.bytes[i] = uint8_t(i * 13);
  hstring text;
  M4To2Str(&id, M4UUID, 0, text, 0);
  m4_uuid_t back{};
  M4FromStr(&back, M4UUID, 0, text, 0, 0);
  EXPECT_EQ(std::memcmp(&back, &id, 20), 0);
  const unsigned char xstr[] = "\x05" "a_b_c";
  EXPECT_EQ(Text(xstr, M4XStr), "a b c");
  EXPECT_EQ(Text(xstr, M4Matrix), "");
}

// The length-byte form writes integers and amounts without the string
// form between: the same text, limits, signs, zero and rounding included.
TEST(ValueText, LengthByteFormOfIntegersAndAmounts) {
  CompanyDecimals two(2);
  auto pstr = [](const void* value, M4Type type) {
    unsigned char p[256];
    std::memset(p, 0xEE, sizeof p);
    M4To2Str(value, type, 0, p, 0);
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
  };
  struct LongCase {
    int32_t n;
    const char* asLong;
    const char* asNLong;
  } longs[] = {
      {0, "0", "0"},          {7, "7", "7"},         {-1, "", "-1"},
      {-2, "-2", "-2"},       {1000000, "1000000", "1000000"},
      {INT32_MAX, "2147483647", "2147483647"},       {INT32_MIN, "-2147483648", "-2147483648"},
  };
  for (const LongCase& c : longs) {
    EXPECT_EQ(pstr(&c.n, M4Long), c.asLong) << c.n;
    EXPECT_EQ(pstr(&c.n, M4NLong), c.asNLong) << c.n;
    EXPECT_EQ(Text(&c.n, M4Long), c.asLong) << c.n;
  }
  for (int16_t n : {int16_t(0), int16_t(-1), int16_t(42), int16_t(INT16_MAX), int16_t(INT16_MIN)}) {
    EXPECT_EQ(pstr(&n, M4Int), std::to_string(n));
    EXPECT_EQ(pstr(&n, M4Image), std::to_string(n));
  }
  struct ValCase {
    const char* value;
    const char* text;
  } vals[] = {
      {"0", "0.00"},         {"1.005", "1.01"},     {"-1.005", "-1.00"},  {"0.004", "0.00"},
      {"-0.004", "-0.00"},   {"12345678.9", "12345678.90"},               {"-3", "-3.00"},
      {"0.995", "1.00"},     {"99999999999.999", "100000000000.00"},
  };
  for (const ValCase& c : vals) {
    const m4val v = Val(c.value);
    EXPECT_EQ(pstr(&v, M4Val), Text(&v, M4Val)) << c.value;
    EXPECT_EQ(pstr(&v, M4Val), c.text) << c.value;
  }
  m4val blank;
  SetM4ValBlank(&blank);
  EXPECT_EQ(pstr(&blank, M4Val), "");
  CompanyDecimals none(0);
  const m4val half = Val("2.5");
  EXPECT_EQ(pstr(&half, M4Val), Text(&half, M4Val));
}

TEST(ValueText, Parsing) {
  CompanyDecimals two(2);
  hstring text;
  text.copyc("ab c:d,e");
  unsigned char code[256];
  M4FromStr(code, M4Code, 20, text, 0, 0);
  EXPECT_EQ(S(code), "AB_C_D_E");
  text.copyc("");
  m4val debit = Val("-10");
  M4FromStr(&debit, M4DVal, 0, text, 0, 0);  // an empty debit keeps a credit
  EXPECT_EQ(Text(&debit, M4CVal), "10.00");
  m4val credit = Val("-10");
  M4FromStr(&credit, M4CVal, 0, text, 0, 0);  // an empty credit erases a credit
  EXPECT_TRUE(M4ValBlankTest(&credit));
  credit = Val("10");
  M4FromStr(&credit, M4CVal, 0, text, 0, 0);  // but not a debit
  EXPECT_EQ(Text(&credit, M4Val), "10.00");
  text.copyc("5");
  M4FromStr(&credit, M4CVal, 0, text, 0, 0);
  EXPECT_EQ(Text(&credit, M4Val), "-5.00");
  // Types that are not parsed leave the destination as it was.
  m4val keep = Val("3");
  text.copyc("9");
  for (M4Type t : {M4Prcnt, M4TVal, M4DateTime}) {
    M4FromStr(&keep, t, 0, text, 0, 0);
    EXPECT_EQ(Text(&keep, M4Val), "3.00") << t;
  }
  int32_t n = 5;
  text.copyc("");
  M4FromStr(&n, M4Long, 0, text, 0, 0);
  EXPECT_EQ(n, -1);
  text.copyc("1.0049");
  m4val rounded;
  M4FromStr(&rounded, M4Val, 0, text, 0, 0);
  EXPECT_EQ(Text(&rounded, M4UVal), "1");
  hstring debitText, creditText;
  const m4val zero = Val("0");
  DCVal(&zero, debitText, creditText);
  EXPECT_TRUE(debitText.eqc("0.00"));
  EXPECT_TRUE(creditText.empty());
}

TEST(ValueText, FieldsAndRawValues) {
  // A string field takes the whole text; other string types the cut,
  // normalised form.
  hstring field, longText;
  longText.copyc(std::string(400, 'q').c_str());
  M4DFromStr(&field, M4Str, 10, longText, 0, 1);
  EXPECT_EQ(field.length(), 400);
  unsigned char shown[256];
  M4DToStr(&field, M4Str, 10, shown, 0);
  EXPECT_EQ(shown[0], 10);
  hstring codeField;
  M4DFromStr(&codeField, M4Code, 4, longText, 0, 1);
  EXPECT_TRUE(codeField.eqc("QQQQ"));
  // A C string is taken up to the 255 bytes a length-byte string holds;
  // none, as an empty text.
  hstring fromC;
  M4DFromCStr(&fromC, M4Str, 10, std::string(400, 'q').c_str(), 0, 1);
  EXPECT_EQ(fromC.length(), 255);
  M4DFromCStr(&fromC, M4Str, 10, "abc", 0, 1);
  EXPECT_TRUE(fromC.eqc("abc"));
  M4DFromCStr(&fromC, M4Str, 10, nullptr, 0, 1);
  EXPECT_EQ(fromC.length(), 0);
  // An unterminated M4CStr is measured within a length-byte string's reach.
  char unterminated[400];
  std::memset(unterminated, 'x', sizeof unterminated);
  EXPECT_EQ(DataM4Length(unterminated, M4CStr), 256);
  const unsigned char src[] = "\x06" "a:b, c";
  unsigned char dst[256];
  CopyM4Data(dst, src, M4Code, 20);
  EXPECT_EQ(S(dst), "A_B__C");
  M4TimeRec t{1, 2, 3, 4}, t2{};
  CopyM4Data(&t2, &t, M4STime, 0);
  EXPECT_EQ(std::memcmp(&t, &t2, 4), 0);
  unsigned char text[] = "\x02" "42";
  int32_t n = 42;
  EXPECT_FALSE(M4FromStrChangedTest(&n, M4Long, 0, text));
  text[2] = '3';
  EXPECT_TRUE(M4FromStrChangedTest(&n, M4Long, 0, text));
  EXPECT_EQ(n, 43);
}

TEST(ValueText, StringFieldsShownCutOnWholeCharacters) {
  // The field's length counts characters; the text shown holds at most 255
  // bytes, never the first half of a character.
  std::string e200;
  for (int i = 0; i < 200; i++) e200 += "\xC3\xA9";
  const struct {
    std::string text;
    short len;
    std::string shown;
  } cases[] = {
      {"", 10, ""},
      {"abc", 10, "abc"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC", 2, "\xC3\xA4\xC3\xB6"},
      {std::string(300, 'a'), 0, std::string(255, 'a')},
      {e200, 0, e200.substr(0, 254)},
      {"a" + e200, 0, ("a" + e200).substr(0, 255)},
  };
  for (const auto& c : cases) {
    hstring field;
    field.copy_data(c.text.data(), int(c.text.size()));
    unsigned char shown[256];
    M4DToStr(&field, M4Str, c.len, shown, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(shown + 1), shown[0]), c.shown)
        << c.text.size() << " bytes, length " << c.len;
    // The text read in place is cut the same way.
    char digits[16];
    std::string_view view;
    ASSERT_TRUE(M4DTextView(&field, M4Str, c.len, digits, &view));
    EXPECT_EQ(std::string(view), c.shown) << c.text.size() << " bytes, length " << c.len;
  }
}

TEST(ValueText, WholeNumbersReadInPlaceAsShown) {
  // The in-place text of a whole number is the shown text, the limits and
  // the blank long (-1) included; other types are left to the conversion.
  const int16_t ints[] = {0, 7, -1, INT16_MIN, INT16_MAX};
  const int32_t longs[] = {0, -1, 123456789, INT32_MIN, INT32_MAX};
  char digits[16];
  std::string_view view;
  unsigned char shown[256];
  for (M4Type type : {M4Int, M4Image})
    for (int16_t n : ints) {
      M4DToStr(&n, type, 0, shown, 0);
      ASSERT_TRUE(M4DTextView(&n, type, 0, digits, &view));
      EXPECT_EQ(std::string(view), std::string(reinterpret_cast<const char*>(shown + 1), shown[0])) << n;
    }
  for (M4Type type : {M4Long, M4NLong})
    for (int32_t n : longs) {
      M4DToStr(&n, type, 0, shown, 0);
      ASSERT_TRUE(M4DTextView(&n, type, 0, digits, &view));
      EXPECT_EQ(std::string(view), std::string(reinterpret_cast<const char*>(shown + 1), shown[0]))
          << int(type) << " " << n;
    }
  const m4val v = Val("1.5");
  const int16_t mark = 1;
  EXPECT_FALSE(M4DTextView(&v, M4Val, 0, digits, &view));
  EXPECT_FALSE(M4DTextView(&mark, M4Mark, 0, digits, &view));
}

TEST(Diagnostics, MessageAndValueTexts) {
  char text[256];
  const int32_t five = 5;
  M4DiagnosticText("", &five, M4Long, true, text);
  EXPECT_STREQ(text, " 5");
  M4DiagnosticText("", &five, M4Long, false, text);
  EXPECT_STREQ(text, "5");
  M4DiagnosticText("Bad", &five, M4Long, false, text);
  EXPECT_STREQ(text, "Bad 5");
  const m4val v = Val("2.5");
  M4DiagnosticText("Amount", &v, M4Val, true, text);
  EXPECT_STREQ(text, "Amount 2.50");
  testing::internal::CaptureStderr();
  M4Error("quiet", nullptr, M4NoType, 3);  // any other mode does nothing
  M4Error("shown", &five, M4Long, kErrorTrace);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("System error: shown 5\n"), std::string::npos);
  EXPECT_EQ(err.find("quiet"), std::string::npos);
  EXPECT_DEATH(M4Error("stopped", &five, M4Long, kErrorFatal), "stopped 5");
}
