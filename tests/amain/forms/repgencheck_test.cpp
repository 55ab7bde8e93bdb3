// The definition checker's messages, the canonical row order and the row
// descriptions.
#include "forms/g4checkrep.h"
#include "forms/g4repdesc.h"
#include "forms/g4reporder.h"
#include "repgenfixture.h"

namespace repgen {
namespace {

RepGenRowType Typed(int type, const char* cond1, const char* cond2, int kind, const char* key = "", int option = 0) {
  RepGenRowType r;
  r.type = int16_t(type);
  r.cond1 = cond1;
  r.cond2 = cond2;
  r.kind = int16_t(kind);
  r.key = key;
  r.option = int16_t(option);
  return r;
}

// Every message of the checker, each from the smallest definition that
// shows it: the failing row's index and the message.
TEST_F(RepGenTest, CheckerMessages) {
  const RepGenRowType set = Set(1, 1, "ItemVc", "It");
  struct Case {
    const char* what;
    std::vector<RepGenRowType> rows;
    int row;
    const char* message;
  } cases[] = {
      {"radio same value", {Typed(20, "A", "v", STYP_INT, "1"), Typed(20, "B", "v", STYP_INT, "1")}, 0,
       "Not more RadioButton with same value, per variable allowed"},
      {"radio two defaults", {Typed(20, "A", "v", STYP_INT, "1", 1), Typed(20, "B", "v", STYP_INT, "2", 1)}, 0,
       "Not more than one default allowed per variable"},
      {"input real", {Typed(4, "L", "v", STYP_REAL)}, 0, "Type not supported"},
      {"checkbox not int", {Typed(19, "L", "v", STYP_STR)}, 0, "Type not supported"},
      {"variable bad word", {Typed(3, "good bad-word", "", STYP_INT)}, 0, "Invalid name"},
      {"input no variable", {Typed(4, "L", "", STYP_STR)}, 0, "Variable name required"},
      {"field without set", {Out(kRgField, 3, 1, 0, "Name")}, 0, "Field without a set"},
      {"field unknown", {set, Out(kRgField, 1, 1, 0, "Nope")}, 1, "Invalid name"},
      {"register unknown", {Set(1, 1, "NoVc", "x")}, 0, "Register does not exist"},
      {"sort by unknown", {Set(1, 1, "ItemVc", "x", "Nope")}, 0, "Sort by does not exist"},
      {"set variable name", {Set(1, 1, "ItemVc", "a b")}, 0, "Invalid name"},
      {"selection variable", {set, [] { auto s = Selection(1, "SerNr", ""); s.s4 = "1x"; return s; }()}, 1,
       "Invalid variable name"},
      {"selection field", {set, Selection(1, "Nope", "")}, 1, "Invalid name"},
      {"selection without set", {Selection(4, "SerNr", "")}, 0, "Field without a set"},
      {"lookup register", {Typed(14, "L", "NoVc", 0)}, 0, "Register does not exist"},
      {"matrix register", {MatrixSet(2, 1, "RepGenVcX", "r", "m")}, 0, "Register does not exist"},
      {"formula too long", {Formula(1, 1, 0, std::string(255, '1'), 1)}, 0, "Formula longer than 254 characters"},
      {"nested too deep", {set, Set(2, 100, "ItemVc", "b")}, -1, "Too deeply nested sets"},
  };
  for (const Case& c : cases) {
    RepGenView v;
    v.rows = c.rows;
    int row = -2;
    std::string message;
    EXPECT_FALSE(CheckRepGenView(v, &row, &message)) << c.what;
    EXPECT_EQ(row, c.row) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
  // Compiler messages for formulas, code and print conditions.
  for (const RepGenRowType& r : {Formula(1, 1, 0, "1 +", 1), Plain(kRgCode, 1, "x = = 1"), Plain(kRgPrintIf, 1, "(")}) {
    RepGenView v;
    v.rows = {r};
    int row = -2;
    std::string message;
    EXPECT_FALSE(CheckRepGenView(v, &row, &message)) << r.cond1;
    EXPECT_EQ(row, 0);
    EXPECT_FALSE(message.empty()) << r.cond1;
  }
  // A whole definition that passes: its variables are known to its
  // formulas, a selection that is only a condition needs no field.
  RepGenView good;
  RepGenRowType cond = Selection(1, "", "");
  cond.s5 = "It.Qty > 3";
  good.rows = {Typed(3, "n", "", STYP_INT), set, cond, Plain(kRgCode, 1, "n = n + 1"),
               Plain(kRgPrintIf, 1, "It.Qty > 0"), Formula(1, 1, 0, "It.Amount * n", 1),
               Out(kRgField, 1, 1, 0, "Name"), Typed(20, "A", "v", STYP_INT, "1", 1), Typed(20, "B", "v", STYP_INT, "2")};
  int row = -2;
  std::string message;
  EXPECT_TRUE(CheckRepGenView(good, &row, &message)) << row << " " << message;
}

// The listing prints every row with its numbers and description, and a
// failing row's message under it.
TEST_F(RepGenTest, CheckListingShowsEveryRow) {
  RepGenView v;
  v.rows = {Set(1, 1, "ItemVc", "It"), Out(kRgField, 1, 1, 10, "Nope")};
  SetMedia(kMediaNone);
  DisposeThreadScrTxtH();
  CheckReportListing(v);
  handle_dummy_struct* h = GetThreadScrTxtH();
  const std::string text = h ? std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h))) : "";
  EXPECT_NE(text.find("Register: ItemVc, Variable: It"), std::string::npos) << text;
  EXPECT_NE(text.find("Field: Nope, rj = 0, left = 10, right = 110"), std::string::npos) << text;
  EXPECT_NE(text.find("Invalid name"), std::string::npos) << text;
}

// The canonical order: input rows as they stand, variables by name (as
// bytes), set-level rows by set and rank, report-wide sections, then each
// set's sections with their lines.
TEST_F(RepGenTest, RowOrder) {
  RepGenRowType varB = Plain(kRgVariable, -1, "B"), vara = Plain(kRgVariable, -1, "a");
  RepGenRowType in = Typed(4, "L", "v", STYP_STR), check = Typed(19, "C", "c", STYP_INT);
  RepGenRowType f2 = Out(kRgField, 1, 1, 200, "Name"), f1 = Out(kRgField, 1, 1, 10, "SerNr");
  RepGenView v;
  v.rows = {f2, Section(1, kRgRecord), varB, Line(1, kRgRecord), Plain(kRgCode, 1, "x"), f1, in,
            Selection(1, "SerNr", ""), Section(-1, kRgReportEnd), Set(1, 1, "ItemVc", "It"), vara,
            Section(7, kRgReportStart), Section(1, kRgSetHeader), check, Section(1, kRgRecord, 0, 0, 3)};
  SortRepGenRows(v);
  auto type = [&](size_t i) { return v.rows[i].type; };
  ASSERT_EQ(v.rows.size(), 15u);
  EXPECT_EQ(type(0), 4);
  EXPECT_EQ(type(1), 19);
  EXPECT_EQ(v.rows[2].cond1, "B");
  EXPECT_EQ(v.rows[3].cond1, "a");
  EXPECT_EQ(type(4), kRgRegister);
  EXPECT_EQ(type(5), kRgSelection);
  EXPECT_EQ(type(6), kRgCode);
  EXPECT_EQ(v.rows[7].kind, kRgReportStart);
  EXPECT_EQ(v.rows[8].kind, kRgReportEnd);
  EXPECT_EQ(v.rows[9].kind, kRgSetHeader);
  EXPECT_EQ(type(10), kRgSection);
  EXPECT_EQ(v.rows[10].sectRowType, -1);
  EXPECT_EQ(type(11), kRgRow);
  EXPECT_EQ(v.rows[12].cond1, "SerNr");
  EXPECT_EQ(v.rows[13].cond1, "Name");
  EXPECT_EQ(v.rows[14].sectRowType, 3);

  RepGenSwitchSetNo(v, 1, 7);
  EXPECT_EQ(v.rows[4].left, 7);
  EXPECT_EQ(v.rows[7].setNo, 7);  // the report-wide section keeps its number
  EXPECT_EQ(v.rows[12].setNo, 7);

  int first = 0, last = 0;
  RepGenMaxSetFormLine(v, 9, 1, -1, &first, &last);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, -1);
  const size_t before = v.rows.size();
  RepGenOpenNewLine(v, 0, v.rows[12]);
  EXPECT_EQ(v.rows.size(), before);
  RepGenRowType other = v.rows[12];
  other.lineNo = 4;
  RepGenOpenNewLine(v, 3, other);
  ASSERT_EQ(v.rows.size(), before + 1);
  EXPECT_EQ(v.rows[3].type, kRgRow);
  EXPECT_EQ(v.rows[3].lineNo, 4);
}

TEST_F(RepGenTest, RowDescriptions) {
  RepGenView v;
  RepGenRowType formula = Out(kRgFormula, 1, 1, 10, "Sum");
  formula.rightJust = 1;
  formula.right = 80;
  RepGenRowType sel = Selection(1, "Date", "");
  RepGenRowType from = Plain(kRgFrom, 1, "");
  from.cond2 = "100";
  RepGenRowType lonely = Plain(kRgFrom, 5, "x");
  RepGenRowType divider = Divider(1, 1, 1);
  divider.left = 10;
  divider.right = 200;
  RepGenRowType lookup = Typed(kRgLookup, "L", "NoVc", 0);
  lookup.s4 = "7";
  lookup.setNo = 9;
  v.rows = {Set(1, 2, "ItemVc", "It", "Grp"), formula, sel, from, lonely, divider, lookup};
  EXPECT_EQ(RepGenRowDescription(v, 0), "Register: ItemVc, Sort by: Grp, Variable: It");
  EXPECT_EQ(RepGenRowLevel(v, 0), 2);
  EXPECT_EQ(RepGenRowDescription(v, 1), "Formula: Sum, rj = 1, left = 10, right = 80");
  EXPECT_EQ(RepGenRowLevel(v, 1), 0);
  EXPECT_EQ(RepGenRowDescription(v, 2), "Selection: where Date");
  EXPECT_EQ(RepGenRowLevel(v, 2), 2);
  EXPECT_EQ(RepGenRowDescription(v, 3), "From: , SerNr = 100");
  EXPECT_EQ(RepGenRowDescription(v, 4), "From: ");
  EXPECT_EQ(RepGenRowLevel(v, 4), 0);
  EXPECT_EQ(RepGenRowDescription(v, 5), "Divider: , left = 10, right = 200");
  EXPECT_EQ(RepGenRowDescription(v, 6), "Lookup L, Register: NoVc,  = 7");
  // A long label: pieces that do not fit are left out whole.
  RepGenRowType longer = Out(kRgFormula, 1, 1, 10, std::string(241, 'x'));
  v.rows = {longer};
  const std::string d = RepGenRowDescription(v, 0);
  EXPECT_LE(d.size(), 255u);
  EXPECT_EQ(d, "Formula: " + std::string(241, 'x') + "010");
}

}  // namespace
}  // namespace repgen
