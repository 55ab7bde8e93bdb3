// Comma-separated sets: elements are untrimmed pieces, an empty piece
// between commas is an element, trailing commas add none.
#include <gtest/gtest.h>

#include <string>

#include "forms/g4setlists.h"

namespace {

TEST(SetLists, ContainmentFollowsTheElementRules) {
  struct Case {
    const char* a;
    const char* b;
    bool in;
  } const cases[] = {
      {"A,B,C", "C,A", true}, {"A,B,C", "A,D", false}, {"X", "", true},       {"", "A", false},
      {"A", "a", false},      {"A", "A,", true},       {"A,B", "A,,B", false}, {"A,,B", "A,,B", true},
      {"A,B", " A", false},   {"A,B", ",", true},      {",A", "", true},       {"A,B", ",A", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SetInSet(c.a, c.b), c.in) << c.a << " / " << c.b;
}

TEST(SetLists, IntersectionsAndTheFirstElementTests) {
  std::string out = "old";
  EXPECT_TRUE(SetIntersectsSet("A,B,C", "C,A,X", &out));
  EXPECT_EQ(out, "A,C");
  EXPECT_TRUE(SetIntersectsSet("A,A", "A", &out));
  EXPECT_EQ(out, "A,A");
  EXPECT_FALSE(SetIntersectsSet("A,B", "", &out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(SetIsSubset("A,B", "B,Z"));
  EXPECT_FALSE(SetIsSubset("A,B", "Z,B"));
  EXPECT_TRUE(SetIsSubset("A,B", ",,"));
  EXPECT_TRUE(SetIntersect("B,Z", "A,B"));
  EXPECT_FALSE(SetIntersect("Z,B", "A,B"));
}

}  // namespace
