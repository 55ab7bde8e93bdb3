// Report-generator runs on the text medium: sets over a register and over
// the matrix rows of its records, selections, formulas, totals with and
// without reset, print conditions, code rows and variables, deferred
// record sections, and cancelled runs.
#include "repgenfixture.h"
#include "compiler/q4eval.h"
#include "base/m4area.h"
#include "output/r4outops.h"
#include "wire/c4writers.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4recid.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "records/m4companies.h"
#include "records/m4convert.h"
#include "values/m4numtext.h"
#include "values/m4round.h"

namespace repgen {
namespace {

std::string g_repGenSent;
void KeepSent(m4area* area, unsigned char) {
  hstring h;
  M4AreaToHStr(area, h);
  g_repGenSent.append(h.data() ? h.data() : "", size_t(h.length()));
}

// The report objects waiting in the thread's area, which is emptied.
std::string TakePending() {
  hstring h;
  M4AreaToHStr(ThreadRepObjArea(), h);
  M4AreaSetSize(ThreadRepObjArea(), 0);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

// A run sent to a client: its job starts with column 1 at the generator's
// design width (600), in which the common header with the title is
// placed; the definition's own base width follows before its rows.
TEST_F(RepGenTest, TheCommonHeaderIsPlacedAtTheDesignWidthBeforeTheBaseWidth) {
  RepGenView v;
  v.comment = "Items";
  v.baseWidth = 700;
  v.media = 1;
  v.rows = {Section(-1, kRgReportStart), Line(-1, kRgReportStart), Out(kRgText, -1, kRgReportStart, 0, "Start")};
  const ROSendSink saved = SetROSendSink(KeepSent);
  SetReportStream(ReportStream{5, 0, 0});
  SetMedia(1);
  TakePending();
  SetRepColBiDi(1, 600, 600);
  const std::string design = TakePending();
  SetRepCol(1, 700);
  const std::string base = TakePending();
  g_repGenSent.clear();
  DoGenerateReport(exec, v, nullptr);
  SetReportStream(ReportStream{});
  SetROSendSink(saved);
  const size_t at600 = g_repGenSent.find(design), at700 = g_repGenSent.find(base);
  ASSERT_NE(at600, std::string::npos);
  ASSERT_NE(at700, std::string::npos);
  EXPECT_LT(g_repGenSent.find("Items", at600), at700);
  EXPECT_LT(at700, g_repGenSent.find("Start"));
}

// One set over items 2..4 by a selection on the main key: a set header, a
// line per record (number, name, doubled amount with one decimal), the
// footer's total of the amounts, the report end.
TEST_F(RepGenTest, OneSetPrintsHeaderRecordsFooterAndEnd) {
  FillItems(6);
  RepGenView v;
  v.comment = "Items";
  v.noHeader = 1;
  v.rows = {Section(-1, kRgReportStart), Line(-1, kRgReportStart), Out(kRgText, -1, kRgReportStart, 0, "Start"),
            Set(1, 1, "ItemVc", "It"), Selection(1, "SerNr", "2:4"),
            Section(1, kRgSetHeader), Line(1, kRgSetHeader), Out(kRgText, 1, kRgSetHeader, 0, "Head"),
            Section(1, kRgRecord), Line(1, kRgRecord), Out(kRgField, 1, kRgRecord, 0, "SerNr"),
            Out(kRgField, 1, kRgRecord, 100, "Name"), Formula(1, kRgRecord, 200, "It.Amount*2", 1, "1"),
            Formula(1, kRgRecord, 300, "It.Grp", 0),
            Section(1, kRgRecordEnd), Section(1, kRgSetFooter), Line(1, kRgSetFooter),
            Total(1, kRgSetFooter, 0, "Amount", "Sum"),
            Section(-1, kRgReportEnd), Line(-1, kRgReportEnd), Out(kRgText, -1, kRgReportEnd, 0, "End")};
  EXPECT_EQ(Run(v),
            "Start\t\rHead\t\r2\tItem 2\t6.0\tG0\t\r3\tItem 3\t9.0\tG1\t\r4\tItem 4\t12.0\tG1\t\r13.50\t\rEnd\t\r");
  EXPECT_FALSE(GetThreadRepCancel());
}

// A matrix set inside the item set; the item's record section is deferred
// (printed when its rows print, or alone when it has no inner set), and a
// total per item resets after printing.
TEST_F(RepGenTest, MatrixSetsDeferredSectionsAndResetTotals) {
  FillItems(4);
  RepGenView v;
  v.noHeader = 1;
  v.rows = {Set(1, 1, "ItemVc", "It"), Section(1, kRgSetHeader), Section(1, kRgRecord, 1), Line(1, kRgRecord),
            Out(kRgField, 1, kRgRecord, 0, "Name"), Section(1, kRgRecordEnd, 1), Line(1, kRgRecordEnd),
            Total(1, kRgRecordEnd, 0, "Qty", "PerItem", 1), Section(1, kRgSetFooter), Line(1, kRgSetFooter),
            Total(1, kRgSetFooter, 0, "Qty", "All"),
            MatrixSet(2, 2, "ItemVc", "Rw", "It"), Section(2, kRgSetHeader), Section(2, kRgRecord),
            Line(2, kRgRecord), Out(kRgField, 2, kRgRecord, 10, "ArtCode"), Out(kRgField, 2, kRgRecord, 20, "Quant"),
            Section(2, kRgRecordEnd), Section(2, kRgSetFooter)};
  // Item 3 has no rows: its matrix set starts and prints nothing, so the
  // deferred record section and its record end are not printed; its
  // quantity, accumulated when it was accepted, goes into the next total
  // printed (30 + 40).
  EXPECT_EQ(Run(v), "Item 1\t\rA0\t1\t\r10\t\rItem 2\t\rA0\t1\t\rA1\t2\t\r20\t\rItem 4\t\rA0\t1\t\r70\t\r100\t\r");
}

// A variable counted by a code row for every accepted record, a print
// condition that hides small quantities, a negated text selection.
TEST_F(RepGenTest, CodeRowsPrintConditionsAndVariables) {
  FillItems(6);
  RepGenView v;
  v.noHeader = 1;
  RepGenRowType var = Plain(kRgVariable, -1, "cnt other");
  var.kind = STYP_INT;
  var.cond2 = "0";
  v.rows = {var, Set(1, 1, "ItemVc", "It"), Selection(1, "Grp", "G2:G2", 1), Plain(kRgCode, 1, "cnt = cnt + 1"),
            Plain(kRgPrintIf, 1, "It.Qty > 20"), Section(1, kRgRecord), Line(1, kRgRecord),
            Out(kRgField, 1, kRgRecord, 0, "SerNr"), Section(-1, kRgReportEnd), Line(-1, kRgReportEnd),
            Formula(-1, kRgReportEnd, 0, "cnt", 0), Formula(-1, kRgReportEnd, 100, "other", 0)};
  // Items 6 (group G2) is rejected; 1..5 counted; 1 and 2 not printed.
  EXPECT_EQ(Run(v), "3\t\r4\t\r5\t\r5\t0\t\r");
}

// A descending set starts at the last record in key order; a set by a
// key named by its first field loops in that key's order.
TEST_F(RepGenTest, SetOrder) {
  FillItems(4);
  RepGenView v;
  v.noHeader = 1;
  v.rows = {Set(1, 1, "ItemVc", "It", "", 1), Section(1, kRgRecord), Line(1, kRgRecord),
            Out(kRgField, 1, kRgRecord, 0, "SerNr")};
  EXPECT_EQ(Run(v), "4\t\r3\t\r2\t\r1\t\r");
  v.rows[0] = Set(1, 1, "ItemVc", "It", "Grp");
  v.rows.push_back(Selection(1, "Grp", "G1:G1"));
  EXPECT_EQ(Run(v), "3\t\r4\t\r");
}

// Sets inside a set run in their order, each inside the one a level above
// it: a matrix set with a set of its own inside it, then a second set of
// the outer level's records, rows of every kind between them.
TEST_F(RepGenTest, SiblingAndDeeperSetsRunInTheirOrder) {
  FillItems(3);
  RepGenView v;
  v.noHeader = 1;
  v.rows = {Set(1, 1, "ItemVc", "It"), Selection(1, "SerNr", "1:2"), Section(1, kRgRecord), Line(1, kRgRecord),
            Out(kRgField, 1, kRgRecord, 0, "SerNr"),
            MatrixSet(2, 2, "ItemVc", "Rw", "It"), Section(2, kRgRecord), Line(2, kRgRecord),
            Out(kRgField, 2, kRgRecord, 0, "ArtCode"),
            Set(3, 3, "ItemVc", "Dp"), Selection(3, "SerNr", "3:3"), Section(3, kRgRecord), Line(3, kRgRecord),
            Out(kRgField, 3, kRgRecord, 0, "Name"),
            Set(4, 2, "ItemVc", "Sb"), Selection(4, "SerNr", "2:2"), Section(4, kRgRecord), Line(4, kRgRecord),
            Out(kRgField, 4, kRgRecord, 0, "Name")};
  EXPECT_EQ(Run(v), "1\t\rA0\t\rItem 3\t\rItem 2\t\r2\t\rA0\t\rItem 3\t\rA1\t\rItem 3\t\rItem 2\t\r");
}

// A selection's range code is run again whenever what it reads may have
// changed: an inner set's range taken from the outer set's record follows
// that record, one that reads the current record follows every record, and
// one that calls a routine is run for every record.
TEST_F(RepGenTest, RangeCodesFollowTheRecordsTheyRead) {
  FillItems(8);
  struct Case {
    const char* field;
    const char* code;
    const char* want;
  } cases[] = {
      {"Grp", "Ou.Grp & \":\" & Ou.Grp", "3\t\r4\t\r5\t\r3\t\r4\t\r5\t\r3\t\r4\t\r5\t\r6\t\r7\t\r8\t\r"},
      {"Grp", "left(Ou.Grp, 2) & \":\" & Ou.Grp", "3\t\r4\t\r5\t\r3\t\r4\t\r5\t\r3\t\r4\t\r5\t\r6\t\r7\t\r8\t\r"},
      // Each inner record passes by its own name; only the outer set's
      // first group's records are looped (the key range is the group's).
      {"Name", "It.Name & \":\" & It.Name",
       "1\t\r2\t\r3\t\r4\t\r5\t\r6\t\r7\t\r8\t\r1\t\r2\t\r3\t\r4\t\r5\t\r6\t\r7\t\r8\t\r"
       "1\t\r2\t\r3\t\r4\t\r5\t\r6\t\r7\t\r8\t\r1\t\r2\t\r3\t\r4\t\r5\t\r6\t\r7\t\r8\t\r"},
  };
  for (const Case& c : cases) {
    RepGenRowType inner = Selection(2, c.field, "");
    inner.s5 = c.code;
    RepGenView v;
    v.noHeader = 1;
    v.rows = {Set(1, 1, "ItemVc", "Ou"), Selection(1, "SerNr", "3:6"), Section(1, kRgSetHeader),
              Section(1, kRgRecord), Section(1, kRgRecordEnd), Section(1, kRgSetFooter),
              Set(2, 2, "ItemVc", "It", "Grp"), inner, Section(2, kRgSetHeader), Section(2, kRgRecord),
              Line(2, kRgRecord), Out(kRgField, 2, kRgRecord, 0, "SerNr"), Section(2, kRgRecordEnd),
              Section(2, kRgSetFooter)};
    EXPECT_EQ(Run(v), c.want) << c.code;
    EXPECT_FALSE(GetThreadRepCancel()) << c.code;
  }
}

// A selection judges each record by its value and the range of the
// moment. The inner set's records 1 and 2 are both of group G0: against
// the outer records' groups (G0, then G1) the first inner record of the
// second outer one brings the value the last verdict was on, against
// another range. Quantities against a number range pass and fail in turn.
TEST_F(RepGenTest, SelectionVerdictsFollowValueAndRange) {
  FillItems(8);
  struct Case {
    const char* keys;  // the inner set's serial numbers
    const char* field;
    const char* range;
    const char* code;
    int negate;
    const char* want;
  } cases[] = {
      {"1:2", "Grp", "", "Ou.Grp & \":\" & Ou.Grp", 0, "1\t\r2\t\r"},
      {"1:2", "Grp", "", "Ou.Grp & \":\" & Ou.Grp", 1, "1\t\r2\t\r"},
      {"1:8", "Qty", "20:50", "", 0, "2\t\r3\t\r4\t\r5\t\r2\t\r3\t\r4\t\r5\t\r"},
  };
  for (const Case& c : cases) {
    RepGenRowType inner = Selection(2, c.field, c.range, c.negate);
    inner.s5 = c.code;
    RepGenView v;
    v.noHeader = 1;
    // Outer records 2 and 3: groups G0 and G1.
    v.rows = {Set(1, 1, "ItemVc", "Ou"), Selection(1, "SerNr", "2:3"), Section(1, kRgSetHeader),
              Section(1, kRgRecord), Section(1, kRgRecordEnd), Section(1, kRgSetFooter),
              Set(2, 2, "ItemVc", "It"), Selection(2, "SerNr", c.keys), inner, Section(2, kRgSetHeader),
              Section(2, kRgRecord), Line(2, kRgRecord), Out(kRgField, 2, kRgRecord, 0, "SerNr"),
              Section(2, kRgRecordEnd), Section(2, kRgSetFooter)};
    EXPECT_EQ(Run(v), c.want) << c.field << " " << c.code << " " << c.negate;
    EXPECT_FALSE(GetThreadRepCancel()) << c.code;
  }
}

// A look-up reads, for every record of its set, the record its key texts
// name into its own variable: the first or the last of the key's
// nearest match, and a cleared record when none is found.
TEST_F(RepGenTest, LookupsReadTheRecordTheKeyTextsName) {
  FillItems(6);
  struct Case {
    const char* keyText;
    int last;
    const char* want;
  } cases[] = {
      // Groups: G0 items 1 and 2, G1 3 to 5, G2 6.
      {"It.Grp", 0, "1\t1\t\r2\t1\t\r3\t3\t\r4\t3\t\r5\t3\t\r6\t6\t\r"},
      {"It.Grp", 1, "1\t2\t\r2\t2\t\r3\t5\t\r4\t5\t\r5\t5\t\r6\t6\t\r"},
      // "Item n" sorts after every group: nothing found, a blank number.
      {"It.Name", 0, "1\t-1\t\r2\t-1\t\r3\t-1\t\r4\t-1\t\r5\t-1\t\r6\t-1\t\r"},
  };
  for (const Case& c : cases) {
    RepGenRowType lookup;
    lookup.type = kRgLookup;
    lookup.setNo = 1;
    lookup.cond1 = "Lk";
    lookup.cond2 = "ItemVc";
    lookup.key = "Grp";
    lookup.s4 = c.keyText;
    lookup.option2 = int16_t(c.last);
    RepGenView v;
    v.noHeader = 1;
    v.rows = {Set(1, 1, "ItemVc", "It"), lookup, Section(1, kRgRecord), Line(1, kRgRecord),
              Out(kRgField, 1, kRgRecord, 0, "SerNr"), Formula(1, kRgRecord, 100, "Lk.SerNr", 0)};
    EXPECT_EQ(Run(v), c.want) << c.keyText << " " << c.last;
    EXPECT_FALSE(GetThreadRepCancel()) << c.keyText;
  }
}

// A formula that fails cancels the run with its reason; what was printed
// before it stays.
TEST_F(RepGenTest, AFailingFormulaCancelsTheRun) {
  FillItems(3);
  // An unknown field alone (read without the interpreter) fails as one
  // inside an expression does.
  for (const char* formula : {"It.Nothing + 1", "It.Nothing"}) {
    SetThreadRepCancel(0);
    RepGenView v;
    v.noHeader = 1;
    v.rows = {Section(-1, kRgReportStart), Line(-1, kRgReportStart), Out(kRgText, -1, kRgReportStart, 0, "Start"),
              Set(1, 1, "ItemVc", "It"), Section(1, kRgRecord), Line(1, kRgRecord),
              Formula(1, kRgRecord, 0, formula, 1)};
    const std::string out = Run(v);
    EXPECT_EQ(out.substr(0, 7), "Start\t\r") << formula;
    EXPECT_TRUE(GetThreadRepCancel()) << formula;
  }
}

// Sets nested deeper than the set stack holds are refused before the run.
TEST_F(RepGenTest, TooDeeplyNestedSetsAreRefused) {
  RepGenView v;
  v.rows = {Set(1, 1, "ItemVc", "a"), Set(2, 100, "ItemVc", "b")};
  RepGenSetStack sets;
  EXPECT_FALSE(InitGenerateReport(exec, v, nullptr, sets));
  EXPECT_TRUE(GetThreadRepCancel());
}

// The exact false texts of a condition: empty, "0" and "false"; "FALSE"
// in capitals is true. An empty condition gives the caller's default.
TEST_F(RepGenTest, ConditionTexts) {
  struct Case {
    const char* text;
    bool fallback;
    bool want;
  } cases[] = {{"", true, true}, {"", false, false}, {"\"false\"", true, false}, {"\"0\"", true, false},
               {"\"\"", true, false}, {"\"FALSE\"", false, true}, {"1 > 2", true, false}, {"2 > 1", false, true},
               {"0", true, false}};
  for (const Case& c : cases) EXPECT_EQ(TestBoolCond(exec, c.text, c.fallback), c.want) << c.text;
  EXPECT_FALSE(GetThreadRepCancel());
  EXPECT_FALSE(TestBoolCond(exec, "nosuch(", false));
  EXPECT_TRUE(GetThreadRepCancel());
}

// Variables of the definition rows: every word of a Variable row with its
// initial value, an Input keeps the first value of its variable, a
// selection's variable named "xxxx" and its row index.
TEST_F(RepGenTest, VariablesOfTheRows) {
  RepGenView v;
  RepGenRowType a = Plain(kRgVariable, -1, "a b c");
  a.kind = STYP_INT;
  a.cond2 = "3+4";
  RepGenRowType in1 = Plain(kRgInput, -1, "First");
  in1.cond2 = "inp";
  in1.kind = STYP_STR;
  in1.key = "one";
  RepGenRowType in2 = in1;
  in2.key = "two";
  RepGenRowType bad = Plain(kRgVariable, -1, "r");
  bad.kind = STYP_REAL;
  v.rows = {a, in1, in2, bad, Selection(1, "SerNr", "5:9")};
  FreeVarPool(&exec->varPool);
  SetupVariables(v);
  for (const char* n : {"a", "B", "c"}) EXPECT_EQ(RepGenVarText(exec, RepGenVar(exec, n)), "7") << n;
  EXPECT_EQ(RepGenVarText(exec, RepGenVar(exec, "inp")), "one");
  EXPECT_EQ(RepGenVar(exec, "r"), nullptr);
  EXPECT_EQ(RepGenVarText(exec, RepGenVar(exec, "xxxx4")), "5:9");
}

// Set numbers and section kinds by row type; a definition stored and read
// back keeps its rows.
TEST_F(RepGenTest, RowNumbersAndStoredDefinitions) {
  for (int t = 1; t <= 22; t++) {
    RepGenRowType r;
    r.type = int16_t(t);
    r.setNo = 7;
    r.left = 0x12345;
    r.sectNo = 2;
    r.kind = 3;
    const bool set = t == 2 || t == 16;
    const bool member = !set && t != 3 && t != 4 && t != 5 && t < 19;
    EXPECT_EQ(RepGenRowSetNo(r), set ? 0x2345 : member ? 7 : -1) << t;
    const bool output = t == 1 || t == 11 || t == 12 || t == 15 || t == 17 || t == 18;
    EXPECT_EQ(RepGenRowSectNo(r), output ? 2 : t == 13 ? 3 : -1) << t;
  }
  RepGenRowType s = Set(1, 1, "ItemVc", "x");
  Set_RepGenRowSetNo(s, 0x10005);
  EXPECT_EQ(s.left, 0x10005);
  EXPECT_EQ(RepGenRowSetNo(s), 5);

  RepGenView v;
  v.code = "R1";
  v.comment = "Title";
  v.baseWidth = 700;
  v.rows = {Set(4, 1, "ItemVc", "first"), Set(4, 1, "ItemVc", "second"), Formula(4, 1, 10, "1+1", 1, "0")};
  dbfixture::Rec image(defs);
  StoreRepGenView(defs, image.p(), v);
  RepGenView back;
  ASSERT_TRUE(LoadRepGenView(defs, image.p(), &back));
  EXPECT_EQ(back.code, "R1");
  EXPECT_EQ(back.comment, "Title");
  EXPECT_EQ(back.baseWidth, 700);
  ASSERT_EQ(back.rows.size(), 3u);
  EXPECT_EQ(back.rows[2].cond1, "1+1");
  EXPECT_EQ(back.rows[2].s4, "0");
  RepGenRowType found;
  int index = 0;
  ASSERT_TRUE(GetSetRow(4, back, &found, &index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(found.cond1, "first");
  EXPECT_FALSE(GetSetRow(9, back, nullptr, &index));
  EXPECT_EQ(index, -1);
  // No matrix rows: nothing found.
  dbfixture::Rec empty(defs);
  ASSERT_TRUE(LoadRepGenView(defs, empty.p(), &back));
  EXPECT_TRUE(back.rows.empty());
}

}  // namespace
}  // namespace repgen

namespace repgen {
namespace {

// A field asked for its drill-down link gives the identifier of the set's
// current record; a field of a matrix row that refers to nothing keeps the
// link it was given; a field asked for none gets none.
TEST_F(RepGenTest, FieldLinksNameTheSetsRecord) {
  FillItems(3);
  RepGenView v;
  v.rows = {Set(1, 1, "ItemVc", "It"), MatrixSet(2, 2, "ItemVc", "Row", "It")};
  if (!exec->varPool) exec->varPool = NewVarPool();
  SetupVariables(v);
  TransVar* it = RepGenVar(exec, "It");
  ASSERT_NE(it, nullptr);
  dbfixture::Rec want(items);
  want.l("SerNr") = 2;
  ASSERT_TRUE(m4_ReadFirstLPMain(items, want.p(), 1, kIxExact, nullptr, nullptr));
  CopyPost(items, want.p(), it->cell.rec.image);
  hstring id;
  ASSERT_TRUE(BuildRecordIdStrH(items, GetThreadCompno(), want.p(), id));
  const std::string wantId(id.data(), size_t(id.length()));

  std::string text, link = "?";
  ASSERT_TRUE(GetSetNoFieldStr(exec, 1, v, &text, "Name", &link));
  EXPECT_EQ(text, "Item 2");
  EXPECT_EQ(link, wantId);
  link.clear();
  ASSERT_TRUE(GetSetNoFieldStr(exec, 1, v, &text, "Name", &link));
  EXPECT_EQ(link, "");
  link = "?";
  ASSERT_TRUE(GetSetNoFieldStr(exec, 2, v, &text, "ArtCode", &link));
  EXPECT_EQ(link, "?");
}

// A text that is one read of a text field reads it where it lies once its
// code is kept: it follows the record's changes, and a pool made again
// under the same names with the variable on another register reads that
// register's fields (here none named so).
TEST_F(RepGenTest, OneTextFieldReadsFollowTheirVariable) {
  EvalCache cache;
  EvalCacheScope scope(&cache);
  auto text = [&](const char* source, std::string* out) { return RepGenEvalStr(exec, source, 254, out, 0); };
  auto field = [](TransVar* var, FileDesc2* reg, const char* name) -> hstring& {
    return *reinterpret_cast<hstring*>(static_cast<char*>(var->cell.rec.image) + FieldNameDescC(reg, name)->fo);
  };
  exec->varPool = NewVarPool();
  TransVar* cu = AddVpVarC(exec->varPool, "Cu", STYP_RECORD, "ItemVc");
  ASSERT_TRUE(cu && cu->cell.rec.image);
  std::string out;
  for (const char* name : {"First", "First", "Second", ""}) {
    field(cu, items, "Name").copyc(name);
    ASSERT_TRUE(text("Cu.Name", &out));
    EXPECT_EQ(out, name);
  }
  FreeVarPool(&exec->varPool);
  exec->varPool = NewVarPool();
  cu = AddVpVarC(exec->varPool, "Cu", STYP_RECORD, "RepGenVc");
  ASSERT_TRUE(cu && cu->cell.rec.image);
  field(cu, defs, "Comment").copyc("Not a name");
  EXPECT_FALSE(text("Cu.Name", &out));
  ASSERT_TRUE(text("Cu.Comment", &out));
  EXPECT_EQ(out, "Not a name");
}

}  // namespace
}  // namespace repgen

namespace repgen {
namespace {

// A Total of a value field adds each field as its text reads back: rounded
// by the company's rule, written with its decimals and read in the number
// format. Amounts with digits past the decimals, negative ones rounding to
// zero and, per case, decimal points, grouping and the company's decimals:
// the footer's total is the round trip's sum in each.
TEST_F(RepGenTest, ValueFieldTotalsAddTheFieldsTextValue) {
  const int64_t tenThousandths[] = {10050, 23349, -40, 12345678, -26750};
  for (size_t i = 0; i < std::size(tenThousandths); i++) {
    dbfixture::Rec r(items);
    m4_NewPost(items, r.p());
    r.l("SerNr") = int32_t(i + 1);
    m4val v;
    SetM4IntVal(&v, tenThousandths[i]);
    ShiftM4Val(&v, -4);
    *static_cast<m4val*>(r.at("Amount")) = v;
    ASSERT_TRUE(m4_RecordStore(items, r.p(), false));
  }
  m4LangState own;
  ClearLangState(&own);
  m4LangState* state = ExecLangState(exec);
  if (!state) {
    SetCurrentLangState(&own);
    state = &own;
  }
  const m4LangState saved = *state;
  const uint32_t savedRule = CompanyRoundoff();
  struct Case {
    char point, thousands;
    bool grouping;
    int decimals;
  } cases[] = {{'.', 0, false, 2},  {'.', 0, false, 0}, {'.', 0, false, 3},  {',', '.', false, 2},
               {',', '.', true, 2}, {'.', ',', true, 1}, {0, 0, false, 2},   {'.', '.', false, 2},
               {' ', 0, false, 2},  {'.', 0, false, -1}, {'.', 0, false, 9}};
  for (const Case& c : cases) {
    state->decimalPt[0] = c.point ? 1 : 0;
    state->decimalPt[1] = uint8_t(c.point);
    state->thousSep[0] = c.thousands ? 1 : 0;
    state->thousSep[1] = uint8_t(c.thousands);
    state->thousSepf = c.grouping ? 1 : 0;
    SetCompanyRoundoff(MakeRoundoff(uint8_t(int8_t(c.decimals)), 0, kRoundHalfUp, 0));
    m4val sum;
    SetM4ValZero(&sum);
    for (int64_t n : tenThousandths) {
      m4val v, add, next;
      SetM4IntVal(&v, n);
      ShiftM4Val(&v, -4);
      hstring text;
      M4DToHStr(&v, M4Val, 0, text, 0);
      StrToVal(text, &add);
      if (M4ValBlankTest(&add)) continue;
      AddM4Val(&sum, &add, &next);
      sum = next;
    }
    M4ValRound(&sum, (CompanyRoundoff() & ~roundoff_t(0xFF)) | 4, &sum);
    unsigned char expected[256];
    ValToStr(&sum, 4, expected);
    RepGenView v;
    v.noHeader = 1;
    v.rows = {Set(1, 1, "ItemVc", "It"), Section(1, kRgSetFooter), Line(1, kRgSetFooter),
              Total(1, kRgSetFooter, 0, "Amount", "Sum", 0, "4")};
    EXPECT_EQ(Run(v), std::string(reinterpret_cast<const char*>(expected + 1), expected[0]) + "\t\r")
        << "point '" << c.point << "' thousands '" << c.thousands << "' grouping " << c.grouping << " decimals "
        << c.decimals;
  }
  *state = saved;
  SetCompanyRoundoff(savedRule);
  if (state == &own) SetCurrentLangState(nullptr);
}

}  // namespace
}  // namespace repgen

namespace repgen {
namespace {

// Numeric formulas of value, longint and whole-number fields that a run's
// evaluation cache runs without the interpreter give the interpreter's
// value to the byte, for amounts and quantities at their edges (negative,
// blank, zero divisors, longint overflow) as the fields change between
// runs of a kept formula; formulas with anything else (a comparison, a
// call, a text field, a field the register lacks, a whole number's own
// operators) are run by the interpreter, with the same result. A variable
// of the same name on another register is read as that register's.
TEST_F(RepGenTest, NumericFormulasGiveTheInterpretersValue) {
  exec->varPool = NewVarPool();
  TransVar* it = AddVpVarC(exec->varPool, "It", STYP_RECORD, "ItemVc");
  TransVar* df = AddVpVarC(exec->varPool, "Df", STYP_RECORD, "RepGenVc");
  ASSERT_TRUE(it && it->cell.rec.image && df && df->cell.rec.image);
  auto at = [](TransVar* var, FileDesc2* reg, const char* name) {
    return static_cast<char*>(var->cell.rec.image) + FieldNameDescC(reg, name)->fo;
  };
  // The interpreter's value: the text compiled afresh, no cache open.
  auto interpreted = [&](const char* text, m4val* out) {
    EvalCacheScope none(nullptr);
    if (!eval(text, STYP_VAL, exec, nullptr)) return false;
    Pop_val(out, exec);
    return true;
  };
  struct Case {
    const char* text;
    bool direct;
  } cases[] = {{"It.Amount * 2", true},
               {"It.Qty * 3 + 1", true},
               {"It.Amount", true},
               {"It.Qty", true},
               {"-It.Amount + It.Qty * It.Qty", true},
               {"It.Amount / (It.Qty - It.Qty)", true},
               {"It.Qty / (It.Qty - It.Qty) - 7", true},
               {"(It.Amount - 300) * (It.Amount + 1000) / 7", true},
               {"It.Qty * 30000 * 30000", true},
               {"It.Qty * It.Qty * It.Qty", true},
               {"It.Amount * 1.5", true},
               {"Df.BaseWidth * It.Qty + Df.Media", true},
               {"Df.Media * 3", false},
               {"It.Amount + len(It.Name)", false},
               {"It.Name * 2", false},
               {"It.Nothing + 1", false},
               {"It.Amount > 2", false}};
  struct Item {
    int64_t hundredths;
    bool blank;
    int32_t qty, width;
    int16_t media;
  } values[] = {{1250, false, 3, 7, 2},        {-99999, false, -1, -2, -3},
                {0, true, 2000000000, 65536, 32767}, {0, false, 0, 0, 0},
                {123456789012, false, INT32_MIN, INT32_MAX, -32768}};
  EvalCache cache;
  for (const Item& item : values) {
    m4val amount;
    if (item.blank) {
      SetM4ValBlank(&amount);
    } else {
      SetM4Int64Val(&amount, item.hundredths);
      ShiftM4Val(&amount, -2);
    }
    std::memcpy(at(it, items, "Amount"), &amount, sizeof amount);
    std::memcpy(at(it, items, "Qty"), &item.qty, 4);
    std::memcpy(at(df, defs, "BaseWidth"), &item.width, 4);
    std::memcpy(at(df, defs, "Media"), &item.media, 2);
    reinterpret_cast<hstring*>(at(it, items, "Name"))->copyc("12");
    for (const Case& c : cases) {
      m4val want, got;
      SetM4ValZero(&want);
      SetM4ValZero(&got);
      const bool wantOk = interpreted(c.text, &want);
      EvalCacheScope scope(&cache);
      const bool gotOk = RepGenEvalVal(exec, c.text, &got);
      const std::string what = std::string(c.text) + " for quantity " + std::to_string(item.qty);
      EXPECT_EQ(gotOk, wantOk) << what;
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << what;
      EXPECT_EQ(exec->runError, 0) << what;
      EXPECT_EQ(EvalKeptNumeric(c.text, STYP_VAL, exec, false) != nullptr, c.direct) << what;
    }
  }
  EXPECT_EQ(exec->stackSz, 96);
  // The same name on the definitions' register, which has no amount.
  FreeVarPool(&exec->varPool);
  exec->varPool = NewVarPool();
  ASSERT_TRUE(AddVpVarC(exec->varPool, "It", STYP_RECORD, "RepGenVc"));
  m4val want, got;
  EvalCacheScope scope(&cache);
  EXPECT_EQ(RepGenEvalVal(exec, "It.Amount * 2", &got), interpreted("It.Amount * 2", &want));
  FreeVarPool(&exec->varPool);
}

}  // namespace
}  // namespace repgen
