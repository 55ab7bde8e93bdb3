// Field types as script value types and back.
#include <gtest/gtest.h>

#include "vm/g4styp.h"

namespace {

TEST(ValueTypeMaps, FieldAndStackTypes) {
  struct Case {
    int field;
    stack_type full, report;
  } cases[] = {{M4Str, STYP_STR, STYP_STR},       {M4Val, STYP_VAL, STYP_VAL},
               {M4Long, STYP_LONGINT, STYP_LONGINT}, {M4Date, STYP_DATE, STYP_DATE},
               {M4Int, STYP_INT, STYP_INT},       {M4Bool, STYP_BOOL, STYP_UNK},
               {M4Time, STYP_TIME, STYP_TIME},    {M4ULong64, STYP_ULONG64, STYP_UNK},
               {M4UUID, STYP_UNK, STYP_UNK},      {-1, STYP_UNK, STYP_UNK},
               {63, STYP_UNK, STYP_UNK},          {M4Matrix, STYP_UNK, STYP_UNK}};
  for (const Case& c : cases) {
    EXPECT_EQ(FieldToStackType(c.field), c.full) << c.field;
    EXPECT_EQ(M4TypeToStyp(c.field), c.report) << c.field;
  }
  // Every variant of a string type maps as a string.
  for (int t = 0; t < kM4TypeCount; t++)
    if (BaseType(t) == M4Str) { EXPECT_EQ(FieldToStackType(t), STYP_STR) << t; }
  for (stack_type s : {STYP_BOOL, STYP_INT, STYP_STR, STYP_VAL, STYP_LONGINT, STYP_DATE, STYP_TIME, STYP_DURATION,
                       STYP_ULONG64})
    EXPECT_EQ(FieldToStackType(StackToFieldType(s)), s) << s;
  EXPECT_EQ(StackToFieldType(STYP_REAL), M4Type(0));
}

}  // namespace
