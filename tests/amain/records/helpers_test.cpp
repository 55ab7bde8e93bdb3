// The small helpers: the 16-bit absolute value at its edge and the
// rectangle comparison edge by edge, the ISO 3166 codes.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/hstring.h"
#include "base/m4filelock.h"
#include "records/m4helpers.h"

namespace {

TEST(Helpers, AbsoluteValueKeepsTheSmallestNumber) {
  struct Case {
    int16_t in, out;
  } cases[] = {{-5, 5}, {0, 0}, {7, 7}, {INT16_MIN, INT16_MIN}, {-INT16_MAX, INT16_MAX}};
  for (const Case& c : cases) EXPECT_EQ(M4abs(c.in), c.out) << c.in;
}

TEST(Helpers, RectanglesCompareEveryEdge) {
  const M4Rect a{1, 2, 3, 4};
  EXPECT_EQ(CompM4Rect(&a, &a), 1);
  for (int edge = 0; edge < 4; ++edge) {
    M4Rect b = a;
    int16_t* at[] = {&b.top, &b.left, &b.bottom, &b.right};
    ++*at[edge];
    EXPECT_EQ(CompM4Rect(&a, &b), 0) << edge;
  }
}

// Without a language set 627 the program's own table answers; a code it
// does not know comes back unchanged.
TEST(Helpers, TwoLetterCountryCodesBecomeThreeLetterOnes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"SE", "SWE"}, {"de", "DEU"}, {"GB", "GBR"}, {"AD", "AND"}, {"ZW", "ZWE"},
               {"ZZ", "ZZ"},  {"S", "S"},     {"SWE", "SWE"}, {"", ""}};
  for (const Case& c : cases) {
    hstring in, out;
    in.copyc(c.in);
    ISO_3166_2_to_3(in, out);
    EXPECT_EQ(std::string(out.data() ? out.data() : "", size_t(out.length())), c.out) << c.in;
  }
}

}  // namespace
