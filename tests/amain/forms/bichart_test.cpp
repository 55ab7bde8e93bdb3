// The business-intelligence chart window: the chart it writes into its web
// view from a published cube, by month and by group, its axes, labels and
// footnote, and the window actions that redraw it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/osfiles.h"
#include "platform/osheadless.h"
#include "amain/compiler/compfixture.h"
#include "amain/forms/birecord.h"
#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "commands/w4shell.h"
#include "controls/w4hooks.h"
#include "defs/d8windef.h"
#include "files/f4file.h"
#include "forms/g4bisums.h"
#include "qobasm.h"
#include "records/m4record.h"
#include "startup/m4seams.h"
#include "values/m4datetext.h"
#include "vm/m4valapi.h"
#include "vm/q4hash.h"
#include "winmgr/w4action.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

namespace {

using namespace dbfixture;

constexpr const char kBIUnits[] =
    "WINDOW SalesBIWClass BEGIN WINDOWBEGIN(\"BI\", SalesBIWClass, 0, \"\"); USEVIEW(RcVc); "
    "SETWRECT(20, 40, 520, 740); ChartArea(10, 40, 690, 490, \"$BIWClass_BIChart\"); EndWindow; END;\n"
    "WINDOW RepWClass BEGIN WINDOWBEGIN(\"Report\", RepWClass, 4, \"\"); USEVIEW(RcVc); EndWindow; END;\n";

m4val Amt(int n) {
  m4val v{};
  SetM4IntVal(&v, n);
  return v;
}

m4date Day(int y, int m, int d) { return m4date{int16_t(d), int16_t(m), int16_t(y), 0}; }

// A period text "from:to" in the thread's date look.
std::string Period(const m4date& from, const m4date& to) {
  unsigned char a[256] = {0}, b[256] = {0};
  DateToStr(&from, a);
  DateToStr(&to, b);
  return std::string(reinterpret_cast<char*>(a + 1), a[0]) + ":" + std::string(reinterpret_cast<char*>(b + 1), b[0]);
}

class BIChart : public DbTest {
 protected:
  void DeclareTestRegisters() override {
    for (const dictdecl::Step& s : BIRecordSteps()) Declare({s});
  }
  void SetUp() override {
    DbTest::SetUp();
    InstallLayerSeams();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    ggp->sw.noIdleTasksInUI = 1;
    glCompType* comp = SetUpCompiler();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, kBIUnits, &code), "");
    qob_ = tmp.file("bi.qob");
    WriteBytes(qob_, QobFileBytes({{"qsl/bi.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    ASSERT_TRUE(MakeQob(qob_.c_str(), 0, exec));
    // The chart page needs the charting library among the resources.
    const std::string folder = tmp.file("res");
    std::string cmd = "mkdir -p " + folder;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ofstream(folder + "/dojo.js") << "//";
    OSGetResourceFolder(savedResources_);
    OSSetResourceFolder(hstring().copyc(folder.c_str()));
    HeadlessDesktopReset();
    // Invoices: two salesmen over three months; transactions of both signs.
    auto cube = std::make_shared<bi_ctx>();
    const struct {
      int set, month, amount;
      const char* salesman;
    } facts[] = {{kBIInvoices, 1, 100, "ANN"}, {kBIInvoices, 1, 50, "BOB"}, {kBIInvoices, 3, 70, "ANN"},
                 {kBITransactions, 2, -300, "ANN"}, {kBITransactions, 5, 200, "BOB"}};
    for (const auto& f : facts) {
      bi_datum d;
      d.FactDate = Day(2026, f.month, 10);
      d.Amount = Amt(f.amount);
      d.Quantity = d.FifoCost = d.GrossProfit = Amt(0);
      d.Keys[0] = f.salesman;
      cube->Facts[f.set].push_back(d);
    }
    PublishBICubeForTests(cube);
  }
  void TearDown() override {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    Wst().frontWn = Wst().keyWn = 0;
    ResetBIForTests();
    OSSetResourceFolder(savedResources_);
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    ClearAllWindowDefs();
    UnmapQob(qob_.c_str());
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    DbTest::TearDown();
  }
  // Opens the window on a record of the given choices; its open step draws.
  int Open(const std::string& period, int kind, int grouping, int amount, int set, const char* salesmen = "") {
    record rc(NameToVc(ggp, "RcVc"));
    rc.set_cstring("Period2Str", period.c_str());
    rc.set_integer("flags[0]", int16_t(kind));
    rc.set_integer("flags[1]", int16_t(grouping));
    rc.set_integer("flags[2]", int16_t(amount));
    rc.set_integer("ArtMode", int16_t(set));
    rc.set_cstring("f3", salesmen);
    HeadlessDesktopReset();
    const int wn = WOpen("SalesBIWClass", nullptr, 0, 0, rc.get_dpr());
    EXPECT_GT(wn, 0);
    // The window's open step (no script hook: action 14).
    DoWASetupDlg(wn);
    return wn;
  }
  // The last chart page written into a web view.
  static std::string Page() {
    std::string page;
    for (const std::string& c : HeadlessDesktopCalls())
      if (c.rfind("html ", 0) == 0) page = c;
    return page;
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  }
  glExecType* exec = nullptr;
  std::string qob_;
  hstring savedResources_;
};

// The chart of each choice: monthly or grouped, its x-axis end, its
// labels and points, the y-axis range (below zero only for transactions).
TEST_F(BIChart, ChartsByMonthAndByGroup) {
  const std::string kYear = Period(Day(2026, 1, 1), Day(2026, 12, 31));
  struct Case {
    const char* what;
    std::string period;
    int kind, grouping, amount, set;
    const char* salesmen;
    std::vector<std::string> has, hasNot;
    int labels;
  } cases[] = {
      {"a year by month", kYear, 0, 0, 0, kBIInvoices, "",
       {"\"x\",{min:0.00,max:12.50", "\"y\",{vertical:true,min:0.00,max:150.00", "BI_CurrentYear", "[{y:150.00},{y:0.00},{y:70.00}"},
       {},
       12},
      {"salesmen", kYear, 0, 5, 0, kBIInvoices, "",
       {"\"x\",{min:0.00,max:2.50", "{value:1.00,text:\"ANN\"}", "{value:2.00,text:\"BOB\"}", "{y:170.00,tooltip:\"ANN\"}",
        "{y:50.00,tooltip:\"BOB\"}", "min:0.00,max:170.00"},
       {"BI_CurrentYear"},
       2},
      {"no matching fact", kYear, 0, 5, 0, kBIInvoices, "NOBODY",
       {"\"x\",{min:0.00,max:0.50", "\"y\",{vertical:true,min:0.00,max:0.00}"},
       {"{y:"},
       0},
      {"a pie of groups has no axis labels", kYear, 1, 5, 0, kBIInvoices, "",
       {"Pie", "\"x\",{min:0.00,max:2.50"},
       {},
       0},
      {"transactions go below zero", kYear, 0, 5, 0, kBITransactions, "",
       {"\"y\",{vertical:true,min:-300.00,max:200.00}"},
       {},
       2},
      {"other data sets start at zero", kYear, 0, 5, 0, kBIInvoices, "",
       {"\"y\",{vertical:true,min:0.00,max:170.00}"},
       {"min:-"},
       2},
  };
  for (const Case& c : cases) {
    const int wn = Open(c.period, c.kind, c.grouping, c.amount, c.set, c.salesmen);
    const std::string page = Page();
    ASSERT_FALSE(page.empty()) << c.what;
    for (const std::string& part : c.has) EXPECT_NE(page.find(part), std::string::npos) << c.what << ": " << part;
    for (const std::string& part : c.hasNot) EXPECT_EQ(page.find(part), std::string::npos) << c.what << ": " << part;
    EXPECT_EQ(Count(page, "{value:"), c.labels) << c.what;
    // The footnote under the chart.
    EXPECT_NE(page.find("font-size:small"), std::string::npos) << c.what;
    WClose(short(wn), 1);
  }
}

// The open step draws; a button redraws; leaving a field redraws only
// when it was changed; other actions draw nothing.
TEST_F(BIChart, WhichActionsDraw) {
  const int wn = Open(Period(Day(2026, 1, 1), Day(2026, 3, 31)), 0, 0, 0, kBIInvoices);
  const std::string first = Page();
  EXPECT_NE(first.find("max:3.5"), std::string::npos);
  struct Case {
    int code;
    unsigned char changed;
    bool draws;
  } cases[] = {{kWaButtonAfter, 0, true}, {kWaAfterEdit, 0, false}, {kWaAfterEdit, 1, true}, {kWaOK, 0, false}};
  for (const Case& c : cases) {
    HeadlessDesktopReset();
    int16_t field = 0;
    int changed = c.changed;
    EXPECT_EQ(apBI(wn, c.code, &field, &changed, nullptr, nullptr), 1);
    EXPECT_EQ(!Page().empty(), c.draws) << c.code << " " << int(c.changed);
  }
}

// Without a cube the first drawing starts the build and waits for it: the
// chart is drawn (empty here) once the cube is published.
TEST_F(BIChart, TheFirstDrawingWaitsForTheBuild) {
  ResetBIForTests();
  ASSERT_EQ(BIStatus(), 0);
  Open(Period(Day(2026, 1, 1), Day(2026, 3, 31)), 0, 5, 0, kBIInvoices);
  EXPECT_EQ(BIStatus(), 2);
  ASSERT_TRUE(CurrentBICube());
  EXPECT_NE(Page().find("\"x\",{min:0.00,max:0.50"), std::string::npos);
}

// A report window (kind 4) that names its register gets that register's
// record.
TEST_F(BIChart, AReportWindowThatNamesItsRegisterHasItsRecord) {
  const int wn = WOpen("RepWClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(wn, 0);
  EXPECT_EQ(WindowFile(wn), NameToVc(ggp, "RcVc"));
  EXPECT_EQ(WindowWcdp(wn, 1)->recordSize, NameToVc(ggp, "RcVc")->recLength);
}

}  // namespace
