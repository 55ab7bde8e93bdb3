// The control model and field editing on the invoice window: control and
// field numbers, matrix cells by row type, typing into fields and cells,
// the activation rules, record states and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ctlfixture.h"
#include "defs/d8usererr.h"

namespace {

class Fields : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits();
    w = Open("IVDClass");
    ASSERT_GT(w, 0);
    count = WdCnt(short(w), kR4Controls);
    fnSerNr = FieldNo("SerNr");
    fnCust = FieldNo("CustCode");
  }
  int FieldNo(const char* field) {
    const int fo = F4GetOff(iv, field);
    for (int cn = 0; cn < count; cn++)
      if (GetCdescp(short(w), short(cn))->fieldOffset == fo && GetCdescp(short(w), short(cn))->kind == k4EditField)
        return cn + 1;
    return 0;
  }
  // Makes row r of the window's rows (the handle grown as needed) a row of
  // the type; struck when asked.
  void PutRow(int r, int type, bool struck = false) {
    while (MatRwcnt(w) <= r) ASSERT_TRUE(InsertRow(w, MatRwcnt(w), 1));
    char* row = reinterpret_cast<char*>(MatGeth(w)) + int64_t(r) * Mat(w).rowLength;
    const int16_t t = int16_t(type), s = struck ? 1 : 0;
    std::memcpy(row + Mat(w).rowTypeFo, &t, 2);
    std::memcpy(row + Mat(w).overstrikeFo, &s, 2);
  }
  int w = 0, count = 0, fnSerNr = 0, fnCust = 0;
};

TEST_F(Fields, ControlNumbersMapToFieldsAndCellsByRowType) {
  ASSERT_GT(fnSerNr, 0);
  ASSERT_GT(fnCust, 0);
  EXPECT_EQ(EFGetFo(w, fnCust), F4GetOff(iv, "CustCode"));
  EXPECT_EQ(EFGetFo(w, count + 1), -1);  // a cell is no definition control
  EXPECT_EQ(Mat(w).columnCount, 12);
  EXPECT_EQ(Mat(w).firstColumn, count + 1);
  EXPECT_EQ(EFGoMax(w), 9999);
  EXPECT_EQ(MatrixCn(w, 0), Mat(w).controlIndex);
  EXPECT_EQ(WindowCnOfType(w, k4EditField), FieldNo("InvDate") - 1);  // the last one
  PutRow(0, 1);
  PutRow(1, 1);
  PutRow(2, 2);
  struct Case {
    int row, column;
    const char* field;  // null: no descriptor
  } cases[] = {{0, 0, "ArtCode"}, {1, 1, "Quant"}, {1, 11, "Kind"}, {2, 0, "Text"}, {2, 1, nullptr}};
  for (const Case& c : cases) {
    const Cdesc* cd = GetCdescp(short(w), short(Cell(w, c.row, c.column) - 1));
    if (!c.field) {
      EXPECT_EQ(cd, nullptr) << c.row << "," << c.column;
      continue;
    }
    ASSERT_NE(cd, nullptr) << c.row << "," << c.column;
    const RowFieldDesc* rd = RowFieldFoDesc(iv, short(WindowMatRowType(w, c.row)), cd->fieldOffset);
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rd->name + 1), rd->name[0]), c.field);
  }
  int r = 0, col = 0;
  MatRowCol(w, Mat(w).firstColumn - 1, &r, &col);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(col, -1);
  MatRowCol(w, Cell(w, 3, 5), &r, &col);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(col, 5);
  EXPECT_EQ(GetCdescp(short(w), short(-1)), nullptr);
}

// Indexes 0..32767 grow the window's platform records; any other index is
// the window's spare record, reset each time, and grows nothing.
TEST_F(Fields, AControlIndexPastTheLimitIsTheSpareRecord) {
  WindDesc* d = WindowDesc(w);
  acdesc* last = WindowAcd(w, kMaxAcdescIndex);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(d->controls.size(), size_t(kMaxAcdescIndex) + 1);
  for (int bad : {kMaxAcdescIndex + 1, 2000000000, -1}) {
    acdesc* a = WindowAcd(w, bad);
    ASSERT_EQ(a, &d->cs.spare) << bad;
    a->sel = 7;
    EXPECT_EQ(WindowAcd(w, bad)->sel, 0) << "reset on each use";
  }
  EXPECT_EQ(d->controls.size(), size_t(kMaxAcdescIndex) + 1);
  EXPECT_EQ(WindowAcd(99, 1), nullptr);
}

TEST_F(Fields, TypedTextIsParsedIntoTheRecordOnLeaving) {
  SetRs(w, kRsNew);
  ASSERT_TRUE(EFGoto(short(w), short(fnSerNr), 1));
  EXPECT_TRUE(EFIsOpen(w));
  EXPECT_EQ(WindowFn(w), fnSerNr);
  Type(w, "1234");
  ASSERT_TRUE(EFGoto(short(w), short(fnCust), 1));  // leaving stores the number
  EXPECT_EQ(FieldText(w, "SerNr"), "1234");
  Type(w, "C042");
  EFDesel(w);
  EXPECT_EQ(FieldText(w, "CustCode"), "C042");
  EXPECT_FALSE(EFIsOpen(w));
  // Entering again shows the stored value; the same field with an open
  // editor does nothing unless forced.
  ASSERT_TRUE(EFGoto(short(w), short(fnCust), 1));
  EXPECT_EQ(EFText(w), "C042");
  M4EditKey(w, 'X');
  EXPECT_TRUE(EFGoto(short(w), short(fnCust), 1));
  EXPECT_EQ(EFText(w), "X");
  EXPECT_TRUE(EFGoto(short(w), short(fnCust), 1, 1));
  EXPECT_EQ(EFText(w), "X") << "the forced move stored the typed text and showed it again";
  EXPECT_EQ(FieldText(w, "CustCode"), "X");
}

// The editor's text is cut to 255 bytes before a split character.
TEST_F(Fields, LongEditorTextIsCutAtACharacterBoundary) {
  SetRs(w, kRsNew);
  ASSERT_TRUE(EFGoto(short(w), short(FieldNo("Addr0")), 1));
  std::string text(253, 'a');
  text += "\xC3\xA9\xC3\xA9";  // é at bytes 253..254 and 255..256
  for (int i = 0; i < 45; i++) text += "bb";
  unsigned char p[256];
  EFSelect(w, WindowFn(w), reinterpret_cast<const unsigned char*>("\0"));
  for (size_t i = 0; i < text.size();) {
    // Type whole characters.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      M4EditKey(w, c);
      i++;
    } else {
      M4EditKey(w, 0xE9);
      i += 2;
    }
  }
  ASSERT_EQ(EFText(w).size(), 347u);
  GetWnEFText(w, p);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), text.substr(0, 255));
  // One byte less and the second é would be split: cut before it.
  EFSelect(w, WindowFn(w), reinterpret_cast<const unsigned char*>("\0"));
  for (int i = 0; i < 254; i++) M4EditKey(w, 'a');
  M4EditKey(w, 0xE9);
  M4EditKey(w, 'z');
  GetWnEFText(w, p);
  EXPECT_EQ(p[0], 254);
}

TEST_F(Fields, EnteringACellGrowsTheRowsUpToItsRow) {
  SetRs(w, kRsNew);
  ASSERT_EQ(MatRwcnt(w), 0);
  ASSERT_TRUE(EFGoto(short(w), short(Cell(w, 3, 1)), 1));
  EXPECT_EQ(MatRwcnt(w), 4);
  for (int r = 0; r < 4; r++) EXPECT_EQ(WindowMatRowType(w, r), 1) << r;
  EXPECT_EQ(WindowCurRow(w), 3);
  Type(w, "5");
  ASSERT_TRUE(EFGoto(short(w), short(Cell(w, 3, 2)), 1));
  EXPECT_EQ(RowText(w, 3, "Quant"), "5.00");
  Type(w, "Bolts");
  EFDesel(w);
  EXPECT_EQ(RowText(w, 3, "Spec"), "Bolts");
}

// Rows at or past the maximum (50) are refused: focus and rows stay, the
// entering guard is released.
TEST_F(Fields, ACellAtOrPastTheMaximumRowsIsRefused) {
  SetRs(w, kRsNew);
  ASSERT_TRUE(EFGoto(short(w), short(fnCust), 1));
  for (int row : {50, 2000}) {
    EXPECT_FALSE(EFGoto(short(w), short(Cell(w, row, 0)), 1)) << row;
    EXPECT_EQ(MatRwcnt(w), 0) << row;
  }
  ASSERT_TRUE(EFGoto(short(w), short(Cell(w, 49, 0)), 1));  // the guard was released
  EXPECT_EQ(MatRwcnt(w), 50);
  EXPECT_FALSE(InsertRow(w, 0, 1)) << "a full matrix takes no more rows";
  EXPECT_EQ(MatRwcnt(w), 50);
}

TEST_F(Fields, StruckRowsAndNewRowsOfAStoredRecordGetTheirEditStates) {
  PutRow(0, 1, true);
  PutRow(1, 1);
  SetRs(w, kRsChanged);  // a stored record whose copy has no rows
  ASSERT_TRUE(EFGoto(short(w), short(Cell(w, 0, 0)), 1));
  EXPECT_EQ(WindowDesc(w)->cs.cell.editState, 0);
  ASSERT_TRUE(EFGoto(short(w), short(Cell(w, 1, 0)), 1));
  EXPECT_EQ(WindowDesc(w)->cs.cell.editState, kEditAlways);
  EXPECT_EQ(WindowDesc(w)->cs.cellFn, Cell(w, 1, 0));
}

TEST_F(Fields, ActivationFollowsRecordStateAndEditState) {
  struct Case {
    int state, editState;
    bool allowed;
  } cases[] = {{kRsListField, 0, true},  {kRsListSearch, 2, true}, {kRsNew, 2, true},   {kRsNew, 3, true},
               {kRsNew, 0, false},       {kRsChanged, 3, true},    {kRsChanged, 2, false}, {kRsNone, 3, false}};
  for (const Case& c : cases)
    EXPECT_EQ(EFActive(w, fnCust, c.state, c.editState, false), c.allowed) << c.state << "/" << c.editState;
  UserErrorCollection errors;
  EXPECT_FALSE(EFActive(w, fnSerNr, kRsChanged, kEditWhenNew, true));
  EXPECT_EQ(errors.collected().number, 1512);
  // The design mode takes record windows out of editing.
  Wst().editFieldAccessMode = true;
  EXPECT_FALSE(EFActive(w, fnCust, kRsNew, kEditAlways, false));
}

TEST_F(Fields, FocusRuleTwoTakesTheFocusOnlyWhileEmpty) {
  auto* cd = const_cast<Cdesc*>(GetCdescp(short(w), short(fnCust - 1)));
  cd->accessMode = 2;
  SetRs(w, kRsNew);
  EXPECT_TRUE(EFGoto(short(w), short(fnCust), 1));
  Type(w, "C1");
  EFDesel(w);
  EXPECT_FALSE(EFGoto(short(w), short(fnCust), 1));
  EXPECT_FALSE(EFActive(w, fnCust, kRsNew, kEditAlways, false));
  cd->accessMode = 1;
  hstring empty;
  SetControlStringValue(w, cd, empty);
  EXPECT_FALSE(EFGoto(short(w), short(fnCust), 1)) << "rule 1 never takes the focus";
  cd->accessMode = 0;
}

TEST_F(Fields, RecordStatesRepaintAndRetitle) {
  const int before = RepaintRequests();
  SetRs(w, kRsNew);
  EXPECT_EQ(WindowDesc(w)->rs, kRsNew);
  EXPECT_TRUE(IsUpdateSet(w));
  EXPECT_EQ(RepaintRequests(), before + 1);
  SetRs(w, kRsNew);  // no change: no repaint
  EXPECT_EQ(RepaintRequests(), before + 1);
  SetRsu(w);
  EXPECT_EQ(WindowDesc(w)->rs, kRsChanged);
  EXPECT_EQ(RepaintRequests(), before + 1) << "marking changed repaints only the linked window";
}

TEST_F(Fields, ControlValuesOfFieldsAndVariables) {
  const Cdesc* cust = GetCdescp(short(w), short(fnCust - 1));
  hstring text;
  EXPECT_TRUE(SetControlStringValue(w, cust, text.copyc("abc")));
  EXPECT_FALSE(SetControlStringValue(w, cust, text.copyc("ABC"))) << "a change of case is no change";
  GetControlStringValue(w, cust, text);
  EXPECT_EQ(std::string(text.data(), size_t(text.length())), "ABC");
  GetControlValueAsString(w, cust, text);
  EXPECT_EQ(std::string(text.data(), size_t(text.length())), "ABC");
  Cdesc var{};
  var.fieldOffset = -1;
  var.kind = k4CheckBox;
  const char name[] = "$company";
  var.pUnboundName[0] = uint8_t(std::strlen(name));
  std::memcpy(var.pUnboundName + 1, name, std::strlen(name));
  EXPECT_EQ(GetControlIntValue(w, &var), WindowCompany(w));
  EXPECT_FALSE(SetControlIntValue(w, &var, 9));
  M4Rect out;
  EXPECT_TRUE(M4IntersectRect(M4Rect{0, 0, 10, 10}, M4Rect{5, 5, 20, 20}, &out));
  EXPECT_EQ(out.top, 5);
  EXPECT_EQ(out.right, 10);
  EXPECT_FALSE(M4IntersectRect(M4Rect{0, 0, 10, 10}, M4Rect{10, 0, 20, 10}, &out));
  EXPECT_EQ(out.bottom, 0);
  EXPECT_EQ(M4IntersectRectH(M4Rect{0, 0, 10, 10}, M4Rect{0, 20, 10, 30}), 0);
}

}  // namespace
