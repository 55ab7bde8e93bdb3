// The small conversions of the field hooks: row deletion in a handle,
// sorted rectangles, maximum lengths, offsets, and the field behind a
// control of the invoice window.
#include <gtest/gtest.h>

#include <cstring>

#include "amain/controls/ctlfixture.h"
#include "base/m4hand.h"
#include "lists/u4fieldhooks.h"

namespace {

TEST(FieldHooks, RowsRectanglesLengthsAndOffsets) {
  handle_dummy_struct* h = M4HandleFromMem("aaaabbbbcccc", 12);
  HDelRow(&h, 2, 4);  // the last row: only shrinks
  ASSERT_EQ(m4blocksize(h), 8);
  EXPECT_EQ(std::memcmp(h, "aaaabbbb", 8), 0);
  HDelRow(&h, 0, 4);
  EXPECT_EQ(std::memcmp(h, "bbbb", 4), 0);
  HDelRow(&h, 3, 4);  // no such row
  EXPECT_EQ(m4blocksize(h), 4);
  HDelRow(&h, 0, 0);  // no row size
  EXPECT_EQ(m4blocksize(h), 4);
  m4free(h);
  M4Rect a, b;
  SetM4SortRect(&a, 10, 20, 30, 40);
  SetM4SortRect(&b, 30, 40, 10, 20);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.left, 10);
  EXPECT_EQ(a.bottom, 40);
  Cdesc cd{};
  cd.maxLength = 40;
  struct Case {
    int32_t type;
    int length;
  } cases[] = {{M4Str, 40}, {M4Code, 40}, {M4Date, 10}, {M4Time, 8}, {M4Duration, 16}, {M4Val, 255}};
  for (const Case& c : cases) {
    cd.fieldType = c.type;
    EXPECT_EQ(GetFieldMaxLength(&cd), c.length) << c.type;
  }
  int32_t block[4] = {8, -1, 0, 0};
  EXPECT_EQ(Add2Offset(block, 0), reinterpret_cast<char*>(block) + 8);
  EXPECT_EQ(Add2Offset(block, 4), nullptr);
  EXPECT_EQ(Add2Offset(nullptr, 0), nullptr);
}

class FieldBehind : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits(
        "GLOBAL FUNCTION BOOLEAN IVDClassAfterEditField(INTEGER wn, STRING fld, INTEGER fn, INTEGER rownr, "
        "INTEGER user) BEGIN\n"
        "  LogText(0, \"field action \" & fld & \" \" & rownr & \" \" & user);\n"
        "  IVDClassAfterEditField = true;\n"
        "END;\n");
    w = Open("IVDClass");
    ASSERT_GT(w, 0);
  }
  int w = 0;
};

TEST_F(FieldBehind, TheHookNamesTheFieldOfAControlOrCell) {
  LogCapture log;
  const int count = WdCnt(short(w), kR4Controls);
  EXPECT_FALSE(CallQslFieldAction(w, "AfterEditField", count + 12 * 60, 0)) << "past the rows: no field";
  InsertRow(w, 0, 1);
  EXPECT_TRUE(CallQslFieldAction(w, "AfterEditField", Cell(w, 0, 2), 1));
  EXPECT_EQ(log.count("field action Spec 0 1"), 1) << log.text();
  EXPECT_EQ(EFRowGetFo(w, Cell(w, 0, 2)), GetCdescp(short(w), short(Cell(w, 0, 2) - 1))->fieldOffset);
  EXPECT_EQ(EFRowGetFo(w, Cell(w, 50, 0)), -1) << "a row at the maximum";
  int row = 9;
  EXPECT_EQ(MatRowNr(w, Cell(w, 3, 4), &row), 4);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(MatRowNr(w, Mat(w).firstColumn - 1, &row), 0);
  EXPECT_EQ(row, -1);
  EXPECT_EQ(EFGetFp(w, count + 1), nullptr);
  EXPECT_EQ(EFGetFp(w, 1), GetCdescp(short(w), 0));
}

}  // namespace
