// Rounding m4val amounts by a rounding rule.
#include "values/m4round.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hstring.h"
#include "values/m4numtext.h"

namespace {

m4val V(const std::string& text) {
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

// All decimals, trailing zeros dropped; "B" for blank, "-0" for a
// negative zero.
std::string T(const m4val& v) {
  if (M4ValBlankTest(&v)) return "B";
  unsigned char p[256];
  DoValToStr(&v, '.', true, 7, 0, false, p);
  std::string s(reinterpret_cast<const char*>(p + 1), p[0]);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

TEST(M4ValRound, PlainRoundingByTieRule) {
  struct Case {
    const char* value;
    uint8_t decimals;
    uint8_t tieRule;
    uint8_t symmetric;
    const char* result;
  } cases[] = {
      {"2.5", 0, 0, 0, "3"},
      {"-2.5", 0, 0, 0, "-2"},
      {"-2.5", 0, 0, 1, "-3"},
      {"2.5", 0, 1, 0, "2"},
      {"-2.5", 0, 1, 0, "-3"},
      {"-2.5", 0, 1, 1, "-2"},
      {"2.5", 0, 2, 0, "2"},
      {"3.5", 0, 2, 0, "4"},
      {"-3.5", 0, 2, 0, "-4"},
      {"2.5", 0, 3, 0, "3"},
      {"3.5", 0, 3, 1, "3"},  // the flag does not touch rules 2..4
      {"2.6", 0, 4, 0, "2"},
      {"-2.9", 0, 4, 1, "-2"},
      {"2.5", 0, 5, 0, "2"},
      {"-2.5", 0, 5, 0, "-2"},
      {"2.51", 0, 1, 0, "3"},  // not a tie
      {"2.49", 0, 0, 0, "2"},
      {"2.5000001", 0, 1, 0, "3"},
      {"1.25", 1, 0, 0, "1.3"},
      {"1.2345678", 6, 0, 0, "1.234568"},
      {"1.2345678", 7, 0, 0, "1.2345678"},
      {"1.2345678", 200, 2, 0, "1.2345678"},
      {"9.999", 2, 0, 0, "10"},
      {"-0.004", 2, 0, 0, "-0"},  // the sign is kept: a negative zero
      {"999999999999999999999999.5", 0, 0, 0, "0"},  // the carry past the top is lost
      {"B", 2, 0, 0, "B"},
      {"B", 9, 0, 0, "B"},
  };
  for (const Case& c : cases) {
    m4val v = V(c.value), r;
    M4ValRound(&v, MakeRoundoff(c.decimals, kRoundStepNone, c.tieRule, c.symmetric), &r);
    EXPECT_EQ(T(r), c.result) << c.value << " d" << int(c.decimals) << " rule " << int(c.tieRule)
                              << " flag " << int(c.symmetric);
    // In place gives the same.
    M4ValRound(&v, MakeRoundoff(c.decimals, kRoundStepNone, c.tieRule, c.symmetric), &v);
    EXPECT_EQ(T(v), c.result) << c.value;
  }
}

TEST(M4ValRound, HalvesAndQuarters) {
  struct Case {
    const char* value;
    uint8_t decimals;
    uint8_t step;
    uint8_t tieRule;
    const char* result;
  } cases[] = {
      {"1.234", 2, 1, 0, "1.25"},   // 2.468 -> 2.5 -> 1.25
      {"1.28", 2, 1, 0, "1.3"},
      {"2.74", 1, 1, 0, "2.5"},     // 5.48 -> 5 -> 2.5
      {"1.13", 1, 2, 0, "1.25"},    // 4.52 -> 5 -> 1.25
      {"7.3", 0, 1, 0, "5"},        // 14.6 -> 10 -> 5
      {"7.5", 0, 1, 0, "10"},       // 15 -> 20 -> 10
      {"-7.5", 0, 1, 0, "-5"},      // -15: half up goes toward plus infinity
      {"1.1249", 2, 2, 0, "1.125"},
      {"1.23", 2, 3, 0, "1.23"},    // unknown step: unchanged
      {"B", 2, 1, 0, "B"},
  };
  for (const Case& c : cases) {
    m4val v = V(c.value), r;
    M4ValRound(&v, MakeRoundoff(c.decimals, c.step, c.tieRule, 0), &r);
    EXPECT_EQ(T(r), c.result) << c.value << " d" << int(c.decimals) << " step " << int(c.step);
  }
}

TEST(M4ValRound, NoStepTakesSignedDecimals) {
  m4val v = V("1234.5");
  DoM4ValRoundNoStep(&v, MakeRoundoff(uint8_t(-1), 7, 0, 0));  // step byte not read
  EXPECT_EQ(T(v), "1230");
  v = V("1235");
  DoM4ValRoundNoStep(&v, MakeRoundoff(uint8_t(-1), 0, 0, 0));
  EXPECT_EQ(T(v), "1240");
  v = V("1.5");
  DoM4ValRoundNoStep(&v, MakeRoundoff(7, 0, 0, 0));  // out of range: unchanged
  EXPECT_EQ(T(v), "1.5");
}
