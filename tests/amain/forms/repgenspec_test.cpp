// The criteria window of a report-generator report, opened without a
// display: its controls from the definition's rows, its variables seeded
// from the report's, a second window refused, and OK running the report
// with what the window holds.
#include "platform/osheadless.h"
#include "commands/w4okcmd.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "forms/g4repgencrit.h"
#include "output/r4jobarea.h"
#include "repgenfixture.h"
#include "startup/m4global.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace repgen {
namespace {

class RepGenSpec : public RepGenTest {
 public:
  void SetUp() override {
    RepGenTest::SetUp();
    AllocWindowTable();
    ClearAllWindowDefs();
    ggp->sw.noIdleTasksInUI = 1;
  }
  void TearDown() override {
    for (int n = 1; n <= 100; n++)
      if (WindowOpen(n)) WClose(short(n), 1);
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    ClearAllWindowDefs();
    RepGenTest::TearDown();
  }
  // The labels and bound variable names of the window's controls that
  // have either, in control order.
  std::vector<std::string> Controls(int wn) {
    std::vector<std::string> out;
    for (int cn = 0; cn < 200; cn++) {
      const Cdesc* cd = GetCdescp(short(wn), short(cn));
      if (!cd) break;
      // Edit fields name their variable as unbound, check boxes and radio
      // buttons as their second text.
      std::string name(reinterpret_cast<const char*>(cd->pUnboundName + 1), cd->pUnboundName[0]);
      if (name.empty() && cd->fieldOffset < 0 && (cd->kind == k4CheckBox || cd->kind == k4RadioButton))
        name = cd->text2;
      if (!name.empty()) out.push_back(std::string(cd->label ? cd->label : "") + "=" + name);
    }
    return out;
  }
};

TEST_F(RepGenSpec, OpensFromTheRowsAndRunsOnOk) {
  FillItems(6);
  RepGenView v;
  v.code = "R1";
  v.comment = "Items by number";
  v.noHeader = 1;
  v.media = kMediaNone;
  RepGenRowType input = Plain(kRgInput, -1, "Least");
  input.cond2 = "least";
  input.kind = STYP_LONGINT;
  input.key = "0";
  RepGenRowType check = Plain(kRgCheckbox, -1, "Names");
  check.cond2 = "names";
  check.kind = STYP_INT;
  check.option = 1;
  RepGenRowType sel = Selection(1, "SerNr", "2:3");
  sel.s3 = "Number";
  RepGenRowType hidden = Selection(1, "Name", "");
  v.rows = {input, check, Set(1, 1, "ItemVc", "It"), sel, hidden, Plain(kRgPrintIf, 1, "It.Qty >= least"),
            Section(1, kRgRecord), Line(1, kRgRecord), Out(kRgField, 1, kRgRecord, 0, "SerNr")};
  dbfixture::Rec image(defs);
  StoreRepGenView(defs, image.p(), v);
  const int wn = OpenRepGenSpecWindow(defs, image.p(), nullptr, true);
  ASSERT_GT(wn, 0);
  EXPECT_EQ(WNameFind("RepGenRClass", CurCompileType()), wn);
  const HeadlessWindow* shown = HeadlessWindowOf(wn);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->title, "Specify Items by number");
  // The selection first, then the other rows from the last to the first;
  // the selection without a label has no field.
  // (The medium's controls follow.)
  const std::vector<std::string> controls = Controls(wn);
  ASSERT_GE(controls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(controls.begin(), controls.begin() + 3),
            (std::vector<std::string>{"Number=xxxx3", "Names=names", "Least=least"}));
  // Seeded from the report's variables.
  EXPECT_EQ(Str(GetWnStr(short(wn), "xxxx3")), "2:3");
  EXPECT_EQ(GetWnLong(short(wn), "least"), 0);
  EXPECT_EQ(GetWnLong(short(wn), "names"), 1);
  // A second window is refused; the first stays.
  EXPECT_EQ(OpenRepGenSpecWindow(defs, image.p(), nullptr, true), 0);
  EXPECT_TRUE(WindowOpen(wn));

  // The window shows the definition record.
  RepGenView shownDef;
  ASSERT_TRUE(LoadRepGenView(WindowFile(wn), GetRa(wn), &shownDef));
  EXPECT_EQ(shownDef.rows.size(), v.rows.size());
  // The user keeps numbers 2 to 3 (the field being edited keeps its
  // text) and asks for a quantity of at least 30.
  SetWnLong(wn, "least", 30);
  DisposeThreadScrTxtH();
  DoOK2(wn, false, false, 0);
  EXPECT_FALSE(WindowOpen(wn));
  EXPECT_FALSE(GetThreadRepCancel());
  EXPECT_EQ(CurrentMedia(), kMediaNone);
  handle_dummy_struct* h = GetThreadScrTxtH();
  EXPECT_EQ(h ? std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h))) : "", "3\t\r");
}

// A report run into a report window leaves there what a recalculation
// reruns: the given values as the window's variables (the window's own
// are replaced) and the definition in "RepGenRecord".
TEST_F(RepGenSpec, AReportWindowKeepsTheDefinitionAndValues) {
  FillItems(3);
  RepGenView v;
  v.code = "R2";
  v.comment = "Kept";
  v.noHeader = 1;
  v.media = kMediaNone;
  RepGenRowType input = Plain(kRgInput, -1, "Least");
  input.cond2 = "least";
  input.kind = STYP_LONGINT;
  v.rows = {input, Set(1, 1, "ItemVc", "It"), Plain(kRgPrintIf, 1, "It.Qty >= least"), Section(1, kRgRecord),
            Line(1, kRgRecord), Out(kRgField, 1, kRgRecord, 0, "SerNr")};
  dbfixture::Rec image(defs);
  StoreRepGenView(defs, image.p(), v);
  const int wn = OpenRepGenSpecWindow(defs, image.p(), nullptr, true);
  ASSERT_GT(wn, 0);
  SetWnLong(wn, "stale", 5);
  VarPool* given = NewVarPool();
  AddVpVar(given, hstring().copyc("least"), STYP_LONGINT, hstring())->cell.lval = 20;
  SetThreadReportWindow(wn);
  DisposeThreadScrTxtH();
  DoGenerateReport(GetThreadExec(), v, given);
  SetThreadReportWindow(0);
  handle_dummy_struct* h = GetThreadScrTxtH();
  EXPECT_EQ(h ? std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h))) : "", "2\t\r3\t\r");
  EXPECT_EQ(GetWnLong(short(wn), "least"), 20);
  WindDesc* d = WindowDesc(wn);
  EXPECT_EQ(FindVpVar(d->vars, hstring().copyc("stale")), nullptr);
  dbfixture::Rec kept(defs);
  ASSERT_TRUE(GetWnRecord(short(wn), "RepGenRecord", defs, kept.p(), GetThreadExec()));
  RepGenView back;
  ASSERT_TRUE(LoadRepGenView(defs, kept.p(), &back));
  EXPECT_EQ(back.code, "R2");
  EXPECT_EQ(back.comment, "Kept");
  ASSERT_EQ(back.rows.size(), v.rows.size());
  EXPECT_EQ(back.rows[2].cond1, "It.Qty >= least");
  FreeVarPool(&given);
}

// A number input without a default shows empty, not the blank long's
// -1; what the user types there, and a field emptied again, reach the
// report's variable.
TEST_F(RepGenSpec, ANumberInputWithoutDefaultShowsEmptyAndTakesWhatIsTyped) {
  RepGenView v;
  v.code = "R3";
  v.comment = "Empty";
  v.media = kMediaNone;
  RepGenRowType input = Plain(kRgInput, -1, "Least");
  input.cond2 = "least";
  input.kind = STYP_LONGINT;
  v.rows = {input};
  dbfixture::Rec image(defs);
  StoreRepGenView(defs, image.p(), v);
  const int wn = OpenRepGenSpecWindow(defs, image.p(), nullptr, true);
  ASSERT_GT(wn, 0);
  const Cdesc* field = nullptr;
  for (int cn = 0; cn < 200 && !field; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (!cd) break;
    if (cd->kind == k4EditField && std::string(reinterpret_cast<const char*>(cd->pUnboundName + 1),
                                               cd->pUnboundName[0]) == "least")
      field = cd;
  }
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(GetWnLong(short(wn), "least"), -1);
  hstring shown;
  GetControlValueAsString(wn, field, shown);
  EXPECT_EQ(Str(shown), "");
  // The variable is made a number when the window opens, as its field.
  StoreControlVariableText(wn, field, hstring().copyc("25"));
  EXPECT_EQ(GetWnLong(short(wn), "least"), 25);
  GetControlValueAsString(wn, field, shown);
  EXPECT_EQ(Str(shown), "25");
  StoreControlVariableText(wn, field, hstring());
  EXPECT_EQ(GetWnLong(short(wn), "least"), -1);
  GetControlValueAsString(wn, field, shown);
  EXPECT_EQ(Str(shown), "");
}

// The window's size comes from the definition, held within bounds.
TEST_F(RepGenSpec, WindowRectangle) {
  struct Case {
    int w, h, right, bottom;
  } cases[] = {{0, 0, 264, 300}, {2000, 900, 1164, 620}, {300, 200, 464, 400}};
  for (const Case& c : cases) {
    RepGenView v;
    v.specWidth = c.w;
    v.specHeight = c.h;
    int l, t, r, b;
    RepGenSpecRect(v, &l, &t, &r, &b);
    EXPECT_EQ(l, 164);
    EXPECT_EQ(t, 80);
    EXPECT_EQ(r, c.right) << c.w;
    EXPECT_EQ(b, c.bottom) << c.h;
  }
}

}  // namespace
}  // namespace repgen
