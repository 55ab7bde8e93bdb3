// Numbers as text and text as numbers: the m4val writer and reader, the
// shared scanner, the integer parsers and writers, hexadecimal, and the
// number appenders of length-byte and C strings.
#include "values/m4numtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/hstring.h"
#include "values/m4pnum.h"
#include "base/m4thread.h"
#include "client/m4langstate.h"
#include "records/m4convert.h"
#include "testtext.h"
#include "values/m4date.h"
#include "vm/m4exec.h"

namespace {

using testtext::P;

// A length-byte string of the text.
m4val NumParse(const std::string& text, char dc = '.', char tc = ',') {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  m4val v;
  StrToVal(h, &v, dc, tc);
  return v;
}

// All decimals, trailing zeros dropped; "B" for blank.
std::string Exact(const m4val& v) {
  if (M4ValBlankTest(&v)) return "B";
  unsigned char p[256];
  DoValToStr(&v, '.', true, 7, 0, false, p);
  std::string s = S(p);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Sets the calling thread's number format for the life of the value and
// takes the thread back to having no language state after.
class ScopedFormat {
 public:
  ScopedFormat(const char* decimal, const char* thousands, bool thousandsFlag, bool reportFlag = false) {
    ClearLangState(&state_);
    state_.decimalPt[0] = uint8_t(strlen(decimal));
    memcpy(state_.decimalPt + 1, decimal, strlen(decimal));
    state_.thousSep[0] = uint8_t(strlen(thousands));
    memcpy(state_.thousSep + 1, thousands, strlen(thousands));
    state_.thousSepf = thousandsFlag;
    state_.reportThousSepf = reportFlag;
    SetCurrentLangState(&state_);
  }
  ~ScopedFormat() { SetCurrentLangState(nullptr); }

 private:
  m4LangState state_;
};

}  // namespace

TEST(M4NumText, WritesValues) {
  struct Case {
    const char* value;  // read with '.' and ','
    int decimals;
    char dc, tc;
    bool point, grouping;
    const char* text;
  } cases[] = {
      {"1234567.891", 2, '.', ',', true, true, "1,234,567.89"},  // truncated
      {"0", 2, '.', ',', true, true, "0.00"},
      {"0", 0, '.', ',', true, true, ""},
      {"0.4", 0, '.', ',', true, true, ""},
      {"-0.5", 2, '.', ',', true, true, "-0.50"},
      {"-0.5", 0, '.', ',', true, true, "-"},
      {"1234567.891", -3, '.', ',', true, true, "1,234"},
      {"1234567.891", -2, '.', ',', true, true, "1,234,567"},
      {"1234567.891", -6, '.', ',', true, true, "1"},
      {"1234567.891", 9, '.', ',', true, true, "1,234,567.8910000"},
      {"1234567.891", 2, '.', ',', false, true, "1,234,56789"},
      {"-1234.5", 2, ',', '.', true, true, "-1.234,50"},
      {"1234.5", 2, ',', ',', true, false, "1234,50"},
      {"123456", 0, '.', ',', true, true, "123,456"},
      {"999999999999999999999999.9999999", 7, '.', ',', true, true,
       "999,999,999,999,999,999,999,999.9999999"},
  };
  for (const Case& c : cases) {
    m4val v = NumParse(c.value);
    unsigned char p[256];
    DoValToStr(&v, c.dc, c.point, c.decimals, c.tc, c.grouping, p);
    EXPECT_EQ(S(p), c.text) << c.value << " d" << c.decimals;
    hstring h;
    DoValToStr(&v, c.dc, c.point, c.decimals, c.tc, c.grouping, h);
    EXPECT_EQ(S(h), c.text) << c.value;
  }
  // The longest text.
  m4val longest = NumParse("-999999999999999999999999.9999999");
  unsigned char p[256];
  DoValToStr(&longest, '.', true, 7, ',', true, p);
  EXPECT_EQ(p[0], kM4ValMaxText);
  // A blank and a negative zero.
  m4val v;
  SetM4ValBlank(&v);
  DoValToStr(&v, '.', true, 2, ',', true, p);
  EXPECT_EQ(S(p), "");
  v = NumParse("0");
  SetNegVal(&v);
  v.b[15] = 0x0D;  // a negative zero as rounding makes it
  DoValToStr(&v, '.', true, 2, ',', true, p);
  EXPECT_EQ(S(p), "-0.00");
}

TEST(M4NumText, ReadsValues) {
  struct Case {
    const char* text;
    const char* value;
    char dc = '.', tc = ',';
  } cases[] = {
      {"12.5", "12.5"},
      {"-12.5", "-12.5"},
      {"12.5-", "12.5"},
      {"  -1,234.56", "-1234.56"},
      {"1 234", "1"},
      {"1,2,3", "123"},
      {"(12)", "B"},
      {"+5", "B"},
      {"abc", "B"},
      {"", "B"},
      {"-", "B"},
      {"12abc", "12"},
      {".5", "0.5"},
      {"1.2.3", "1.2"},
      {"12.123456789", "12.1234567"},
      {"-0.00", "0"},
      {"-0.00000001", "0"},
      {"--3", "-3"},
      {"- 3", "-3"},
      {"1e5", "1"},
      {"1.234,5", "1234.5", ',', '.'},
      {"1.5", "1.5", ',', ' '},
      {"1 234,5", "1234.5", ',', ' '},
      {"007", "7"},
      {"999999999999999999999999.9999999", "999999999999999999999999.9999999"},
      {"000000000000000000000000000000012", "12"},  // leading zeros do not count
      {"1000000000000000000000000", "B"},           // 10^24 does not fit
      {"1.5", "1.5", 0, 0},                          // no thread format: '.' still reads
  };
  for (const Case& c : cases) {
    m4val v = NumParse(c.text, c.dc, c.tc);
    EXPECT_EQ(Exact(v), c.value) << '"' << c.text << '"';
  }
  // Zeros are positive, never negative zeros.
  m4val z = NumParse("-0.00");
  EXPECT_FALSE(TestNegVal(&z));
  // Only the first 255 bytes are read.
  std::string longText(256, ' ');
  longText[254] = '7';
  longText[255] = '5';
  EXPECT_EQ(Exact(NumParse(longText)), "7");
}

TEST(M4NumText, ScannerDigitString) {
  struct Case {
    const char* text;
    int decimals;
    const char* digits;
    int minus;
  } cases[] = {
      {"007.5", 7, "0075000000", 0},
      {"-1,234.5678", 2, "123456", 1},
      {"-0.0", 2, "000", 0},
      {"12", 0, "12", 0},
      {".", 7, "", 0},
      {"-", 7, "", 0},
      {"-.-5", 7, "5000000", 1},  // before a digit, a '-' is skipped anywhere
      {"-..5", 7, "", 0},         // a second point ends the scan
  };
  for (const Case& c : cases) {
    P text(c.text);
    unsigned char digits[256];
    int reserved = 9, minus = 9;
    Extr2Val(text.b, digits, c.decimals, &reserved, &minus, '.', ',');
    EXPECT_EQ(S(digits), c.digits) << c.text;
    EXPECT_EQ(minus, c.minus) << c.text;
    EXPECT_EQ(reserved, 0);
  }
  // 255 integer digits: those past the room are read but not kept.
  P many(std::string(255, '9'));
  unsigned char digits[256];
  int reserved, minus;
  Extr2Val(many.b, digits, 7, &reserved, &minus, '.', ',');
  EXPECT_EQ(digits[0], 255);
}

TEST(M4NumText, ThreadFormat) {
  m4val v = NumParse("1234.5");
  unsigned char p[256];
  {
    // No language state: '.' and no grouping.
    ValToStr(&v, 2, p);
    EXPECT_EQ(S(p), "1234.50");
  }
  {
    ScopedFormat format(",", ".", true);
    ValToStr(&v, 2, p);
    EXPECT_EQ(S(p), "1.234,50");
    hstring h;
    ValToStr(&v, 1, h);
    EXPECT_EQ(S(h), "1.234,5");
    hstring text;
    text.copyc("9.876,5");
    m4val r;
    StrToVal(text, &r);
    EXPECT_EQ(Exact(r), "9876.5");
    // The point form makes the decimal character '.', which this format
    // reads as the thousands separator.
    StrToValPoint(P("12,5").b, &r);
    EXPECT_EQ(Exact(r), "125");
    EXPECT_DOUBLE_EQ(StrToReal(P("12,25").b), 12.25);
    FloatToStr(-2.675, p, 3);
    EXPECT_EQ(S(p), "-2,675");
    strPVcat(p, &v);
    EXPECT_EQ(S(p), "-2,6751.234,50");
  }
  {
    // Grouping needs the flag (or the report flag) and a one-character
    // separator; a decimal point at or below space falls back to '.'.
    ScopedFormat format(" ", ",", false, true);
    ValToStr(&v, 2, p);
    EXPECT_EQ(S(p), "1,234.50");
  }
  {
    ScopedFormat format("\xB7", ",", false);
    ValToStr(&v, 2, p);
    EXPECT_EQ(S(p), "1234.50");
  }
  {
    ScopedFormat format(",", "", true);
    ValToStr(&v, 2, p);
    EXPECT_EQ(S(p), "1234,50");
    m4val r;
    StrToValPoint(P("12,5").b, &r);
    EXPECT_EQ(Exact(r), "12.5");
  }
}

TEST(M4NumText, IntegerParsers) {
  EXPECT_EQ(StrToLongInt(P("2147483648").b), 0);
  EXPECT_EQ(StrToLongInt(P("2147483648").b, true), INT32_MIN);
  EXPECT_EQ(StrToLongInt(P("-2147483648").b), INT32_MIN);
  EXPECT_EQ(StrToLongInt(P("2147483647").b), INT32_MAX);
  EXPECT_EQ(StrToLongInt(P("-12.9").b), -12);
  EXPECT_EQ(StrToLongInt(P("abc").b), 0);
  EXPECT_EQ(StrToLongInt(P("007").b), 7);
  // Numbers that wrap back to the text's sign are refused as well.
  EXPECT_EQ(StrToLongInt(P("4294967297").b), 0);
  EXPECT_EQ(StrToLongInt(P("4294967297").b, true), 1);
  EXPECT_EQ(StrToLongInt(P("00000000000000000042").b), 42);
  EXPECT_EQ(CStrToLongInt(" -17 apples"), -17);

  EXPECT_EQ(StrToInt64(P("-42").b, false), -42);
  EXPECT_EQ(StrToInt64(P("9223372036854775808").b, false), 0);
  EXPECT_EQ(StrToInt64(P("-9223372036854775808").b, false), 0);
  EXPECT_EQ(StrToInt64(P("9223372036854775808").b, true), INT64_MIN);
  EXPECT_EQ(StrToInt64(P("18446744073709551617").b, false), 0);
  EXPECT_EQ(StrToLongInt64(P("-9223372036854775808").b, false), INT64_MIN);
  EXPECT_EQ(StrToLongInt64(P("9223372036854775807").b, false), INT64_MAX);
  EXPECT_EQ(StrToLongInt64(P("99999999999999999999").b, false), 0);
  EXPECT_EQ(CStrToLongInt64("1,000,000"), 1);  // no format: ',' ends the number
  {
    // Digits with the format's separators between them are read by the
    // format, not as plain digits.
    ScopedFormat format(",", ".", false);
    EXPECT_EQ(StrToLongInt(P("1.000").b), 1000);
    EXPECT_EQ(StrToLongInt(P("-12,9").b), -12);
    EXPECT_EQ(StrToInt64(P("--7").b, false), -7);
  }
}

TEST(M4NumText, IntegerAndHexWriters) {
  unsigned char p[256];
  LongIntToStr(INT32_MIN, p);
  EXPECT_EQ(S(p), "-2147483648");
  LongIntToStr(0, p);
  EXPECT_EQ(S(p), "0");
  LongLongToStr(INT64_MIN, p);
  EXPECT_EQ(S(p), "-9223372036854775808");
  strPLLcat(p, 42);
  EXPECT_EQ(S(p), "-922337203685477580842");
  strPLSeqcat(p, 7);
  EXPECT_EQ(S(p), "-9223372036854775808427");
  // Every count of digits, odd and even, at both ends (the digits are
  // written two at a time).
  for (int64_t ten = 1; ten <= INT64_MAX / 10; ten *= 10) {
    for (int64_t n : {ten - 1, ten, -ten, 10 * ten - 1}) {
      LongLongToStr(n, p);
      EXPECT_EQ(S(p), std::to_string(n));
    }
  }
  LongLongToStr(INT64_MAX, p);
  EXPECT_EQ(S(p), std::to_string(INT64_MAX));

  char c[16];
  LongIntToHexStr(255, c);
  EXPECT_STREQ(c, "FF");
  LongIntToHexStr(0, c);
  EXPECT_STREQ(c, "0");
  LongIntToHexStr(-1, c);
  EXPECT_STREQ(c, "FFFFFFFF");
  EXPECT_EQ(hex_to_long("1fZ", 3), 31);
  EXPECT_EQ(hex_to_long("abcdef", 2), 0xAB);
  EXPECT_EQ(FromHex('g'), -1);
  EXPECT_EQ(FromHex('a'), 10);
  EXPECT_EQ(FromHex('F'), 15);
  EXPECT_EQ(ToHex(16), '?');
  EXPECT_EQ(ToHex(-1), '?');
  EXPECT_EQ(ToHex(11), 'B');

  unsigned char digest[20];
  for (int i = 0; i < 20; ++i) digest[i] = uint8_t(i);
  md5_to_pstr(digest, p);
  EXPECT_EQ(S(p), "000102030405060708090A0B0C0D0E0F");
  digest[19] = 0xFE;
  sha1_to_pstr(digest, p);
  EXPECT_EQ(S(p), "000102030405060708090A0B0C0D0E0F101112FE");
}

TEST(M4NumText, AppendersOfLengthByteAndCStrings) {
  struct Case {
    void (*append)(unsigned char*);
    const char* text;
  } cases[] = {
      {[](unsigned char* p) { strPLcat(p, -42); }, "-42"},
      {[](unsigned char* p) { strPLcat(p, 0); }, "0"},
      {[](unsigned char* p) { strPLcat2(p, 2024, 2); }, "24"},
      {[](unsigned char* p) { strPLcat2(p, 7, 2); }, "07"},
      {[](unsigned char* p) { strPLcat2(p, -5, 4); }, "00-5"},
      {[](unsigned char* p) { strPLcat2(p, 5, 0); }, ""},
      {[](unsigned char* p) { strPLcat2(p, 123, 3); }, "123"},
      {[](unsigned char* p) { strPLcat2(p, 5, -1); }, ""},
      {[](unsigned char* p) { strPLfraccat(p, 1205, 2); }, "12.05"},
      {[](unsigned char* p) { strPLfraccat(p, 5, 3); }, "0.005"},
      {[](unsigned char* p) { strPLfraccat(p, 1205, 0); }, "1205."},
      {[](unsigned char* p) { strPLprccat(p, 1234); }, "012.34%"},
      {[](unsigned char* p) { strPLprccat(p, 5); }, "000.05%"},
      {[](unsigned char* p) { strPLprccat(p, 123456); }, "234.56%"},
      {[](unsigned char* p) { strPBcat(p, 1); }, "true"},
      {[](unsigned char* p) { strPBcat(p, 0); }, "false"},
      {[](unsigned char* p) { DblDigit(p, 7); }, "07"},
      {[](unsigned char* p) { DblDigit(p, 123); }, "23"},
  };
  for (const Case& c : cases) {
    unsigned char p[256] = {0};
    c.append(p);
    EXPECT_EQ(S(p), c.text);
  }

  // At the 255-byte limit.
  P nearFull(std::string(251, 'x'));
  strPBcat(nearFull.b, 1);
  EXPECT_EQ(nearFull.b[0], 255);
  P nearFull2(std::string(251, 'x'));
  strPBcat(nearFull2.b, 0);
  EXPECT_EQ(nearFull2.b[0], 251);
  P padded(std::string(254, 'x'));
  strPLcat2(padded.b, 7, 3);  // one padding zero fits, the digit does not
  EXPECT_EQ(padded.b[0], 255);
  EXPECT_EQ(padded.b[255], '0');

  char c[300];
  strCLcpy(c, -2147483647 - 1);
  EXPECT_STREQ(c, "-2147483648");
  cstrcatl(c, 12);
  EXPECT_STREQ(c, "-214748364812");
  memset(c, 'y', 250);
  c[250] = 0;
  strCLcat(c, 12345678);
  EXPECT_EQ(strlen(c), 255u);
  EXPECT_STREQ(c + 250, "12345");

  m4date date{5, 3, 2024, 0};
  unsigned char p[256];
  FinnishBankDate(p, &date);
  EXPECT_EQ(S(p), "240305");
  hstring h;
  FinnishBankDate(h, &date);
  EXPECT_EQ(S(h), "240305");
}

TEST(M4NumText, LanguageStateIsPerThreadAndRestoredByCopy) {
  ASSERT_EQ(CurrentLangState(), nullptr);
  m4LangState saved;
  memset(&saved, 0x5A, sizeof saved);
  SaveLanguageState(&saved);  // none yet: a cleared record
  EXPECT_EQ(saved.decimalPt[0], 0);
  EXPECT_EQ(saved.thousSepf, 0);

  m4LangState comma;
  ClearLangState(&comma);
  comma.decimalPt[0] = 1;
  comma.decimalPt[1] = ',';
  RestoreLanguageState(&comma, false);
  ASSERT_NE(CurrentLangState(), nullptr);
  EXPECT_NE(CurrentLangState(), &comma);  // copied into the thread's record
  comma.decimalPt[1] = ';';
  m4val v;
  SetM4IntVal(&v, 3);
  unsigned char p[256];
  ValToStr(&v, 1, p);
  EXPECT_EQ(S(p), "3,0");

  // Another thread starts without a state of its own.
  bool otherHasState = true;
  std::thread([&] { otherHasState = CurrentLangState() != nullptr; }).join();
  EXPECT_FALSE(otherHasState);

  SaveLanguageState(&saved);
  EXPECT_EQ(saved.decimalPt[1], ',');

  // A thread with an execution context writes and reads in its context's
  // language state.
  m4LangState scriptState;
  ClearLangState(&scriptState);
  scriptState.decimalPt[0] = 1;
  scriptState.decimalPt[1] = '/';
  glExecType exec{};
  exec.langState = &scriptState;
  SetThreadExec(&exec);
  ValToStr(&v, 1, p);
  EXPECT_EQ(S(p), "3/0");
  hstring text;
  text.copyc("12/5");
  m4val r;
  StrToVal(text, &r);
  EXPECT_EQ(Exact(r), "12.5");
  SetThreadExec(nullptr);
  ValToStr(&v, 1, p);
  EXPECT_EQ(S(p), "3,0");
  SetCurrentLangState(nullptr);
}

TEST(M4NumText, PostScriptNumbersUseAPoint) {
  struct Case {
    const char* value;
    const char* decimal;
    const char* text;
  } cases[] = {
      {"1234.5678", ",", "1234.568"},  // rounded to 3 decimals, then the point
      {"2.500", ",", "2.5"},
      {"-0.5", ",", "-0.5"},
      {"7", ",", "7"},
      {"1.25", ".", "1.25"},
  };
  for (const Case& c : cases) {
    ScopedFormat format(c.decimal, "", false);
    m4val v = NumParse(c.value);
    unsigned char p[256];
    PsValToStr(&v, p);
    EXPECT_EQ(S(p), c.text) << c.value;
  }
  m4val blank;
  SetM4ValBlank(&blank);
  unsigned char p[256];
  PsValToStr(&blank, p);
  EXPECT_EQ(S(p), "");
}

TEST(M4NumText, FieldTextIntoAnHstring) {
  ScopedFormat format(",", ".", true);
  m4val v = NumParse("1234.5");
  hstring h;
  h.copyc("old");
  M4ToStr(&v, M4UVal, h);
  EXPECT_EQ(S(h), "1.234,5");
  m4date d{5, 3, 2024, 0};
  M4ToStr(&d, M4Date, h);
  EXPECT_EQ(S(h), "3-5-24");
}
