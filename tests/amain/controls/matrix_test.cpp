// Matrix rows of the invoice window: inserting, deleting, clearing, blank
// rows, the row selection, tiles and flips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/m4alloc.h"
#include "ctlfixture.h"

namespace {

class Matrix : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits();
    w = Open("IVDClass");
    ASSERT_GT(w, 0);
  }
  char* Row(int r) { return reinterpret_cast<char*>(MatGeth(w)) + int64_t(r) * Mat(w).rowLength; }
  void SetRowText(int r, const char* field, const char* text) {
    unsigned char p[256];
    p[0] = uint8_t(std::strlen(text));
    std::memcpy(p + 1, text, p[0]);
    F3RowSet(iv, Row(r), RecordRowFieldNumber(iv, field), p);
  }
  int w = 0;
};

TEST_F(Matrix, InsertingAppendsOrShiftsAndStopsPastTheEnd) {
  EXPECT_TRUE(InsertRow(w, 0, 1));
  SetRowText(0, "ArtCode", "A");
  EXPECT_TRUE(InsertRow(w, 1, 2));  // at n: appended
  EXPECT_FALSE(InsertRow(w, 3, 1)) << "past n + 0 nothing";
  EXPECT_TRUE(InsertRow(w, 0, 1));  // before row 0: the rows move down
  ASSERT_EQ(MatRwcnt(w), 3);
  EXPECT_EQ(RowText(w, 0, "ArtCode"), "");
  EXPECT_EQ(RowText(w, 1, "ArtCode"), "A");
  EXPECT_EQ(WindowMatRowType(w, 2), 2);
  EXPECT_EQ(WnActionCount(kWaClearRow), 3);
}

TEST_F(Matrix, ClearingSetsTheTypeAndResetsTheStrikeOut) {
  InsertRow(w, 0, 1);
  InsertRow(w, 1, 1);
  const int16_t struck = 1;
  std::memcpy(Row(1) + Mat(w).overstrikeFo, &struck, 2);
  SetRowText(1, "ArtCode", "B");
  MatClearRows(w, 2, 0, 5);  // past the end: nothing
  EXPECT_EQ(RowText(w, 1, "ArtCode"), "B");
  MatClearRows(w, 2, 1, 0);  // last before first: nothing
  MatClearRows(w, 2, 1, 1);
  EXPECT_EQ(WindowMatRowType(w, 1), 2);
  int16_t s;
  std::memcpy(&s, Row(1) + Mat(w).overstrikeFo, 2);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(WindowMatRowType(w, 0), 1);
}

// A deleted row's texts are released, not left behind.
TEST_F(Matrix, DeletingARowReleasesWhatItOwns) {
  InsertRow(w, 0, 1);
  InsertRow(w, 1, 1);
  const std::string long_text(200, 'x');
  SetRowText(0, "Spec", long_text.c_str());
  SetRowText(1, "ArtCode", "KEEP");
  const hstring* spec = static_cast<const hstring*>(F4GetRowFP(iv, RecordRowFieldNumber(iv, "Spec"), Row(0)));
  ASSERT_NE(spec->data(), nullptr);
  const int order = mm_block_order(spec->data());
  const int freeBefore = mm_free_count(order);
  MatDelRow(w, 0);
  EXPECT_EQ(mm_free_count(order), freeBefore + 1);
  ASSERT_EQ(MatRwcnt(w), 1);
  EXPECT_EQ(RowText(w, 0, "ArtCode"), "KEEP");
  MatDelRow(w, 1);  // no such row
  EXPECT_EQ(MatRwcnt(w), 1);
}

TEST_F(Matrix, BlankRowsAreFoundFromTheEndAndCut) {
  for (int r = 0; r < 6; r++) InsertRow(w, r, 1);
  // Rows 0, 1 and 3 hold data; 2, 4 and 5 are blank.
  SetRowText(0, "ArtCode", "A");
  SetRowText(1, "Spec", "note");
  SetRowText(3, "Quant", "2");
  int firstBlank = 9;
  EXPECT_EQ(MatFindBlankRow(nullptr, w, &firstBlank), 3);
  EXPECT_EQ(firstBlank, 2) << "every row is examined, also those before the last row with data";
  MatTestRows(nullptr, w, &firstBlank);
  EXPECT_EQ(MatRwcnt(w), 4);
  EXPECT_EQ(firstBlank, 2) << "the blank row 2 stays inside the matrix";
  // Each blank value by its type: a value in any one column keeps the row.
  struct Case {
    const char* field;
    const char* text;
  } cases[] = {{"OrdRow", "0"}, {"ShipDate", "2026-12-15"}, {"Kind", "3"}, {"Coef", "1"}, {"VATCode", "1"}};
  for (const Case& c : cases) {
    MatClearRows(w, 1, 3, 3);
    EXPECT_EQ(MatFindBlankRow(nullptr, w, &firstBlank), 1) << c.field;
    SetRowText(3, c.field, c.text);
    EXPECT_EQ(MatFindBlankRow(nullptr, w, &firstBlank), 3) << c.field;
  }
  MatClearRows(w, 1, 3, 3);
  MatTestRows(nullptr, w, &firstBlank);
  EXPECT_EQ(MatRwcnt(w), 2);
  EXPECT_EQ(firstBlank, -1) << "only trailing blank rows: none stays inside";
}

// Rows without a row-type field, many of them: blank rows are found in any
// group of rows, and an empty first column alone does not make a row blank.
TEST_F(CtlTest, BlankRowsAmongManyUntypedRows) {
  LoadUnits(
      "WINDOW IVPlainDClass BEGIN\n"
      "  WINDOWBEGIN(\"Plain invoice\", IVPlainDClass, 3, \"\");\n  SETWRECT(20, 40, 620, 500);\n  USEVIEW(IVVc);\n"
      "  MATRIXBEGIN(4, 120, -10, -40, Rows, 50);\n"
      "  MATCOL(1, 60, \"Item\", 0, ArtCode, false, \"\");\n  MATCOL(1, 40, \"Qty\", 0, Quant, false, \"\");\n"
      "  EndWindow;\nEND;\n");
  const int w = Open("IVPlainDClass");
  ASSERT_GT(w, 0);
  ASSERT_LT(Mat(w).rowTypeFo, 0);
  auto set = [&](int r, const char* field, const char* text) {
    unsigned char p[256];
    p[0] = uint8_t(std::strlen(text));
    std::memcpy(p + 1, text, p[0]);
    F3RowSet(iv, reinterpret_cast<char*>(MatGeth(w)) + int64_t(r) * Mat(w).rowLength, RecordRowFieldNumber(iv, field),
             p);
  };
  // 40 rows: an item on each but rows 17 (a quantity only), 33 and the
  // last two (blank).
  for (int r = 0; r < 40; r++) {
    InsertRow(w, r, 1);
    if (r == 17) set(r, "Quant", "2");
    else if (r != 33 && r < 38) set(r, "ArtCode", "A");
  }
  int firstBlank = 9;
  EXPECT_EQ(MatFindBlankRow(nullptr, w, &firstBlank), 37);
  EXPECT_EQ(firstBlank, 33);
  // No gap: the lowest blank row is the first after the last with data.
  set(33, "ArtCode", "B");
  EXPECT_EQ(MatFindBlankRow(nullptr, w, &firstBlank), 37);
  EXPECT_EQ(firstBlank, 38);
  MatTestRows(nullptr, w, &firstBlank);
  EXPECT_EQ(MatRwcnt(w), 38);
  EXPECT_EQ(firstBlank, -1);
  // A gap in the first row, and one in the last group before the end.
  for (const int gap : {0, 36}) {
    MatClearRows(w, 1, gap, gap);
    MatTestRows(nullptr, w, &firstBlank);
    EXPECT_EQ(MatRwcnt(w), 38) << gap;
    EXPECT_EQ(firstBlank, gap);
    set(gap, "ArtCode", "C");
  }
  // Every row blank.
  MatClearRows(w, 1, 0, 37);
  EXPECT_EQ(MatFindBlankRow(nullptr, w, &firstBlank), -1);
  EXPECT_EQ(firstBlank, 0);
}

TEST_F(Matrix, TheRowSelectionAndTheFocus) {
  InsertRow(w, 0, 1);
  InsertRow(w, 1, 1);
  MLTrackSelect(w, 0, 1, 1);
  EXPECT_EQ(WindowAcd(w, Mat(w).controlIndex)->sel, 1);
  EXPECT_EQ(HeadlessWindowOf(w)->matrixSelection, 1);
  SetRs(w, kRsNew);
  ASSERT_TRUE(EFGoto(short(w), short(Cell(w, 0, 0)), 1));  // moving the focus deselects the rows
  EXPECT_EQ(WindowAcd(w, Mat(w).controlIndex)->sel, -1);
  EXPECT_EQ(HeadlessWindowOf(w)->matrixSelection, -1);
}

TEST_F(Matrix, FlipsShowOtherColumnsAndTheSameFlipDoesNothing) {
  InsertRow(w, 0, 1);
  SetRs(w, kRsNew);
  const int cell = Cell(w, 0, 1);
  ASSERT_TRUE(EFGoto(short(w), short(cell), 1));
  const int flip = WindowDesc(w)->flip;
  ReFlip(w, flip, true);
  EXPECT_TRUE(EFIsOpen(w)) << "the same flip leaves the field alone";
  ReFlip(w, flip + 1, true);
  EXPECT_EQ(WindowDesc(w)->flip, flip + 1);
  EXPECT_EQ(HeadlessWindowOf(w)->flip, flip + 1);
  EXPECT_EQ(WindowFn(w), cell) << "the focus returns to the field";
}

// A matrix descriptor with no row size is no matrix: row counts do not
// divide by it.
TEST_F(Matrix, ARowSizeOfZeroIsNoMatrix) {
  auto* m = const_cast<MatrixDesc*>(WindowMatrix(w));
  ASSERT_NE(m, nullptr);
  InsertRow(w, 0, 1);
  const int16_t saved = m->rowLength;
  m->rowLength = 0;
  EXPECT_EQ(WindowMatrix(w), nullptr);
  EXPECT_EQ(MatRwcnt(w), 0);
  EXPECT_FALSE(InsertRow(w, 0, 1));
  EXPECT_EQ(MatGetp(w), nullptr);
  m->rowLength = saved;
  EXPECT_EQ(MatRwcnt(w), 1);
}

}  // namespace

namespace {

constexpr const char kTileUnit[] =
    "WINDOW TileDClass BEGIN\n"
    "  WINDOWBEGIN(\"Tiles\", TileDClass, 3, \"\");\n"
    "  SETWRECT(20, 40, 620, 500);\n"
    "  USEVIEW(IVVc);\n"
    "  TILE(0, 0, 0, \"\", \"-\");\n"
    "  EditField(100, 20, 120, \"No.\", 2, SerNr, false, \"\");\n"
    "  TILE(1, 100, 0, \"Address\", \"Addr0\");\n"
    "  EditField(100, 20, 200, \"Name\", 3, Addr0, false, \"\");\n"
    "  TILE(2, 100, 0, \"Customer\", \"CustCode\");\n"
    "  EditField(100, 20, 120, \"Customer\", 3, CustCode, false, \"\");\n"
    "  TILE(3, 100, 0, \"Empty\", \"-\");\n"
    "  EndWindow;\n"
    "END;\n";

class Tiles : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits(kTileUnit);
    w = Open("TileDClass");
    ASSERT_GT(w, 0);
    SetRs(w, kRsNew);
  }
  int Fo(int fn) { return EFGetFo(w, fn); }
  int w = 0;
};

TEST_F(Tiles, ATileShowsItselfAndTakesTheFocusToItsDefaultField) {
  ReTile(w, 2, 0);
  EXPECT_EQ(WindowDesc(w)->tile, 2);
  EXPECT_EQ(HeadlessWindowOf(w)->tile, 2);
  EXPECT_EQ(Fo(WindowFn(w)), F4GetOff(iv, "CustCode"));
  // The current tile again: the field is entered again without a new layout.
  const int builds = HeadlessWindowOf(w)->controlBuilds;
  Type(w, "C9");
  TileButTest(w, 2);
  EXPECT_EQ(HeadlessWindowOf(w)->controlBuilds, builds);
  EXPECT_EQ(Fo(WindowFn(w)), F4GetOff(iv, "CustCode"));
  EXPECT_EQ(FieldText(w, "CustCode"), "C9");
  ReTile(w, 0, 0);  // tile 0 means the first tile
  EXPECT_EQ(WindowDesc(w)->tile, 1);
  EXPECT_EQ(Fo(WindowFn(w)), F4GetOff(iv, "Addr0"));
  ReTile(w, 3, 0);  // no default field: nothing keeps the focus
  EXPECT_EQ(WindowDesc(w)->tile, 3);
  EXPECT_FALSE(EFIsOpen(w));
  TileButTest(w, 9);  // past the tiles: nothing
  EXPECT_EQ(WindowDesc(w)->tile, 3);
}

}  // namespace
