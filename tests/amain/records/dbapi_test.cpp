// Field values as text, the date writers behind them, and identifiers
// read from hexadecimal text.
#include "records/m4dbapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "client/m4langstate.h"
#include "defs/d8langtable.h"
#include "testtext.h"
#include "values/m4datetext.h"
#include "values/m4numtext.h"
#include "values/m4val.h"

namespace {

using testtext::P;

m4val ApiVal(const char* text) {
  hstring h;
  h.copyc(text);
  m4val v;
  StrToVal(h, &v, '.', 0);
  return v;
}

// The calling thread's date and number look for the life of the value.
class ScopedLook {
 public:
  ScopedLook(int order, const char* dateSep, bool century, bool zeros, const char* decimal = ".",
             const char* thousands = "", bool grouping = false) {
    ClearLangState(&state_);
    state_.dateOrder = int16_t(order);
    Set(state_.dateSep, dateSep);
    state_.centuryShown = century;
    state_.dayLeadingZero = state_.monthLeadingZero = zeros;
    Set(state_.decimalPt, decimal);
    Set(state_.thousSep, thousands);
    state_.thousSepf = grouping;
    SetCurrentLangState(&state_);
  }
  ~ScopedLook() { SetCurrentLangState(nullptr); }

 private:
  static void Set(unsigned char* p, const char* text) {
    p[0] = uint8_t(strlen(text));
    memcpy(p + 1, text, p[0]);
  }
  m4LangState state_;
};

const m4date k5March2024{5, 3, 2024, 0};

std::string DateText(const m4date& d, int order, bool century, bool zeros, const char* sep) {
  unsigned char out[256];
  DoDateToStr(&d, dateorder_t(order), century, zeros, zeros, P(sep).b, out);
  return S(out);
}

std::string FieldText(const void* value, M4Type type) {
  unsigned char out[256];
  M4ToStr(value, type, out);
  return S(out);
}

}  // namespace

TEST(DbApiDates, WritesTheOrdersAndSeparators) {
  struct Case {
    m4date date;
    int order;
    bool century, zeros;
    const char* sep;
    const char* text;
  } cases[] = {
      {k5March2024, 1, false, true, ".", "05.03.24"},
      {k5March2024, 0, false, false, ".", "3.5.24"},
      {k5March2024, 2, true, true, ".", "2024.03.05"},
      {k5March2024, 3, true, true, ".", ""},  // long dates are written elsewhere
      {k5March2024, 5, true, true, ".", ""},
      {k5March2024, 1, true, false, "//", "5-3-2024"},  // too long a separator
      {k5March2024, 1, true, false, "7", "5-3-2024"},   // a digit
      {k5March2024, 1, true, false, "", "5-3-2024"},
      {{12, 11, 2005, 0}, 0, false, true, "/", "11/12/05"},  // two-digit years keep their zero
      {{12, 11, 2005, 0}, 1, true, false, " ", "12 11 2005"},
      {{0, 0, 0, 0}, 1, true, true, ".", ""},  // blank
      // The user's calendar: Hijri day-month-year, Persian year-month-day.
      {k5March2024, 6, true, true, ".", "24.08.1445"},
      {k5March2024, 7, true, true, ".", "1402.12.15"},
      {{1, 1, 1900, 0}, 6, true, true, ".", ""},  // before the Hijri table
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateText(c.date, c.order, c.century, c.zeros, c.sep), c.text)
        << c.date.year << "-" << c.date.month << "-" << c.date.day << " order " << c.order;
}

TEST(DbApiDates, FieldTextFollowsTheThreadsDateLook) {
  // A thread without a language state: order 0, two-digit year, "-".
  EXPECT_EQ(FieldText(&k5March2024, M4Date), "3-5-24");
  {
    ScopedLook look(1, ".", true, true);
    EXPECT_EQ(FieldText(&k5March2024, M4Date), "05.03.2024");
  }
  {
    ScopedLook look(2, "/", false, false);
    EXPECT_EQ(FieldText(&k5March2024, M4Date), "24/3/5");
  }
}

// The digits-only rule holds for the text M4ToStr writes in each look and
// names the separator it writes; the long-date look promises nothing.
TEST(DbApiDates, DigitsRuleMatchesTheFieldText) {
  struct Case {
    int order;
    const char* sep;
    bool digits;
    char separator;
  } cases[] = {{1, ".", true, '.'}, {2, "/", true, '/'}, {0, "7", true, '-'}, {1, "//", true, '-'},
               {6, " ", true, ' '}, {3, ".", false, 0}};
  for (const Case& c : cases) {
    ScopedLook look(c.order, c.sep, true, true);
    char separator = 0;
    ASSERT_EQ(ThreadDateTextIsDigits(&separator), c.digits) << c.order << " " << c.sep;
    if (!c.digits) continue;
    EXPECT_EQ(separator, c.separator) << c.order << " " << c.sep;
    const std::string text = FieldText(&k5March2024, M4Date);
    EXPECT_EQ(std::count(text.begin(), text.end(), separator), 2) << text;
    for (char ch : text) EXPECT_TRUE((ch >= '0' && ch <= '9') || ch == separator) << text;
  }
  // A thread without a language state writes order 0 with "-".
  char separator = 0;
  EXPECT_TRUE(ThreadDateTextIsDigits(&separator));
  EXPECT_EQ(separator, '-');
}

TEST(DbApiDates, LongDateFallsBackToTheMonthNumber) {
  // The language structure has no month names: the number stands in.
  SetThreadLangStruct(FindLangTable("TST", true, true, false));
  {
    ScopedLook look(3, "", false, true);
    EXPECT_EQ(FieldText(&k5March2024, M4Date), "2024-03-05");
    hstring h;
    LongDateToStr(&k5March2024, h);
    EXPECT_EQ(S(h), "2024-03-05");
  }
  {
    ScopedLook look(1, ".", false, false);
    hstring h;
    LongDateToStr(&k5March2024, h);
    EXPECT_EQ(S(h), "5.3.2024");
    m4date blank{};
    LongDateToStr(&blank, h);
    EXPECT_EQ(S(h), "");
  }
  SetThreadLangStruct(nullptr);
}

TEST(DbApiValues, UnitValuesRoundToThreeDecimalsAndDropTrailingZeros) {
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {
      {"2.5", "2.5"},     {"3", "3"},         {"1.2345", "1.235"},  // half up
      {"1.2344", "1.234"}, {"0.0004", "0"},   {"-1.2345", "-1.234"},  // toward plus infinity
      {"9.9996", "10"},   {"12.05", "12.05"}, {"1000000", "1000000"},
  };
  for (const Case& c : cases) {
    m4val v = ApiVal(c.value);
    EXPECT_EQ(FieldText(&v, M4UVal), c.text) << c.value;
  }
  m4val blank;
  SetM4ValBlank(&blank);
  EXPECT_EQ(FieldText(&blank, M4UVal), "");
  // The thread's number format, grouping included.
  ScopedLook look(1, ".", true, true, ",", ".", true);
  m4val v = ApiVal("1234.5");
  EXPECT_EQ(FieldText(&v, M4UVal), "1.234,5");
  v = ApiVal("1234");
  EXPECT_EQ(FieldText(&v, M4UVal), "1.234");
}

TEST(DbApiValues, LongIsItsDigitsAndMinusOneIsEmpty) {
  int32_t n = 42;
  EXPECT_EQ(FieldText(&n, M4Long), "42");
  n = -1;
  EXPECT_EQ(FieldText(&n, M4Long), "");
}

TEST(DbApiValues, StripDecZeroes) {
  struct Case {
    const char* decimal;  // the thread's decimal character
    const char* in;
    int keep;
    const char* out;
  } cases[] = {
      {".", "1.500", 2, "1.50"}, {".", "3.000", 2, "3.00"}, {".", "3.000", 0, "3"},
      {".", "10.0500", 0, "10.05"}, {".", "120", 0, "120"}, {".", "100.", 0, "100"},
      {",", "1,500", 0, "1,5"},  {",", "1.500", 0, "1.500"},  // '.' is not the decimal character
      {".", "", 0, ""},
  };
  for (const Case& c : cases) {
    ScopedLook look(0, "-", false, false, c.decimal);
    hstring h;
    h.copyc(c.in);
    StripDecZeroes(h, c.keep);
    EXPECT_EQ(S(h), c.out) << c.in << " keep " << c.keep;
  }
}

TEST(DbApiIdentifiers, ReadsHexadecimalText) {
  m4_uuid_t id;
  for (int i = 0; i < 20; i++) id.bytes[i] = uint8_t(i * 13 + 7);
  unsigned char grouped[256], plain[256];
  UUIDToPStr(&id, grouped, true);
  UUIDToPStr(&id, plain, false);
  std::string lower = S(plain);
  for (char& ch : lower) ch = char(tolower(static_cast<unsigned char>(ch)));
  for (const std::string& text : {S(grouped), S(plain), lower}) {
    m4_uuid_t back;
    memset(&back, 0xEE, sizeof back);
    UUIDFromPStr(&back, P(text).b);
    EXPECT_EQ(memcmp(&back, &id, sizeof id), 0) << text;
  }

  // Short text: the rest is zero and a single last digit is dropped;
  // digits beyond 20 bytes are not read.
  m4_uuid_t got;
  memset(&got, 0xEE, sizeof got);
  UUIDFromPStr(&got, P("0A-b").b);
  EXPECT_EQ(got.bytes[0], 0x0A);
  for (int i = 1; i < 20; i++) EXPECT_EQ(got.bytes[i], 0) << i;
  UUIDFromPStr(&got, P(std::string(40, '1') + "FF").b);
  for (int i = 0; i < 20; i++) EXPECT_EQ(got.bytes[i], 0x11) << i;
}
