// The small helpers: the 16-bit absolute value at its edge and the
// rectangle comparison edge by edge.
#include <gtest/gtest.h>

#include <climits>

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

}  // namespace
