// The list windows filled from the registrations and their rows mapped
// back, user-defined reports, the fixed windows, browse subsets, the
// communications window's targets and checked calls, help links and the
// mail client, the keychain offer, and the saved open windows per user.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/oskeychain.h"
#include "platform/oswindows.h"
#include "cmdfixture.h"
#include "commands/w4comm.h"
#include "defs/d8winpredicates.h"
#include "defs/d8winspecial.h"
#include "defs/d8controls.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4editcmds.h"
#include "output/r4media.h"
#include "commands/w4webview.h"
#include "commands/w4fixedwins.h"
#include "commands/w4namedview.h"
#include "defs/d8langtable.h"
#include "commands/w4buttons.h"
#include "users/m4usersenv.h"
#include "vm/m4routines.h"
#include "commands/w4initsync.h"
#include "impex/i4longtext.h"
#include "winmgr/w4htmledit.h"
#include "winmgr/w4opsmenu.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "forms/g4repgencrit.h"
#include "records/m4fields.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "planner/p4todo.h"
#include "sync/y4autosync.h"
#include "sync/y4livesync.h"
#include "commands/w4help.h"
#include "commands/w4listsel.h"
#include "commands/w4listwins.h"
#include "commands/w4registers.h"
#include "commands/w4savewins.h"
#include "commands/w4selectstr.h"
#include "commands/w4critwin.h"
#include "commands/w4typing.h"
#include "commands/w4keys.h"
#include "records/m4rows.h"
#include "base/m4alloc.h"
#include "commands/w4smallsvc.h"
#include "lists/u4rlselect.h"
#include "accounting/a4runs.h"
#include "commands/w4shell.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "defs/d8regtables.h"
#include "lists/u4rlist.h"
#include "lists/u4strlist.h"
#include "defs/d8usererr.h"
#include "phone/p4skypecalls.h"
#include "records/m4blocks.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "startup/m4progvalues.h"
#include "users/m4session.h"
#include "winmgr/w4company.h"
#include "phone/p4pbx.h"
#include "winmgr/w4vars.h"

namespace {

constexpr const char kShellUnits[] =
    "WINDOW RsWClass BEGIN WINDOWBEGIN(\"Reports\", RsWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); USEVIEW(RcVc); "
    "StringList(10, 10, -10, -10); EndWindow; END;\n"
    "WINDOW MsWClass BEGIN WINDOWBEGIN(\"Maintenance\", MsWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "USEVIEW(RcVc); StringList(10, 10, -10, -10); EndWindow; END;\n"
    "WINDOW ImpsWClass BEGIN WINDOWBEGIN(\"Imports\", ImpsWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "USEVIEW(RcVc); StringList(10, 10, -10, -10); EndWindow; END;\n"
    "WINDOW RegsWClass BEGIN WINDOWBEGIN(\"Registers\", RegsWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "StringList(10, 10, -10, -10); EndWindow; END;\n"
    "WINDOW ModWClass BEGIN WINDOWBEGIN(\"Modules\", ModWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "StringList(10, 10, -10, -10); EndWindow; END;\n"
    "WINDOW RepWClass BEGIN WINDOWBEGIN(\"Report\", RepWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW BusOrgWClass BEGIN WINDOWBEGIN(\"Org\", BusOrgWClass, 0, \"\"); StringList(10, 10, -10, -10); "
    "EndWindow; END;\n"
    "WINDOW SalRClass BEGIN WINDOWBEGIN(\"Sales spec\", SalRClass, 6, \"\"); USEVIEW(RcVc); "
    "EditField(100, 20, 120, \"Text\", 3, f1, false, \"\"); EndWindow; END;\n"
    "WINDOW Trans2RClass BEGIN WINDOWBEGIN(\"Transactions\", Trans2RClass, 6, \"\"); USEVIEW(RcVc); EndWindow; "
    "END;\n"
    "WINDOW WebWClass BEGIN WINDOWBEGIN(\"Web\", WebWClass, 0, \"\"); USEVIEW(RcVc); "
    "EditField(100, 20, 120, \"Page\", 3, f1, false, \"\"); EndWindow; END;\n"
    "WINDOW SetupAllClass BEGIN WINDOWBEGIN(\"Settings\", SetupAllClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "USEVIEW(RcVc); StringList(10, 10, -10, -10); EndWindow; END;\n"
    "WINDOW RepDefClass BEGIN WINDOWBEGIN(\"Definition\", RepDefClass, 0, \"\"); USEVIEW(RepDefVc); "
    "EditField(100, 20, 120, \"Short\", 3, shortname, false, \"\"); "
    "EditField(100, 40, 120, \"Report\", 3, repname, false, \"\"); EndWindow; END;\n"
    "WINDOW ImportFileSClass BEGIN WINDOWBEGIN(\"Import\", ImportFileSClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW SMSDClass BEGIN WINDOWBEGIN(\"SMS\", SMSDClass, 3, \"\"); USEVIEW(SMSVc); "
    "EditField(100, 20, 120, \"To\", 3, PhoneNo, false, \"\"); "
    "EditField(100, 40, 200, \"Text\", 3, Math, false, \"\"); EndWindow; END;\n"
    "WINDOW PipelineWClass BEGIN WINDOWBEGIN(\"Pipeline\", PipelineWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW ComWClass BEGIN WINDOWBEGIN(\"Com\", ComWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); USEVIEW(RcVc); "
    "StringList(10, 60, -10, -10); EndWindow; END;\n"
    "WINDOW ContactDClass BEGIN WINDOWBEGIN(\"Contact\", ContactDClass, 3, \"\"); USEVIEW(CUVc); "
    "EditField(100, 20, 120, \"Phone\", 3, Phone, false, \"\"); EndWindow; END;\n"
    "WINDOW ContactLClass BEGIN WINDOWBEGIN(\"Contacts\", ContactLClass, 1, \"\"); USEVIEW(CUVc); EndWindow; "
    "END;\n"
    "WINDOW RowsDClass BEGIN WINDOWBEGIN(\"Rows\", RowsDClass, 3, \"\"); SETWRECT(20, 40, 620, 500); "
    "USEVIEW(ItemVc); DeleteRowTest; MATRIXBEGIN(4, 120, -10, -40, Rows, 5); "
    "MATCOL(1, 60, \"Art\", 3, ArtCode, false, \"\"); MATCOL(1, 40, \"Sh\", 3, Short, false, \"\"); "
    "EndWindow; END;\n"
    "GLOBAL FUNCTION BOOLEAN RowsDClassDeleteRowTest(INTEGER wn, INTEGER rownr) BEGIN\n"
    "  RowsDClassDeleteRowTest = false;\n"
    "  IF rownr = 0 BEGIN RowsDClassDeleteRowTest = true; END;\n"
    "END;\n"
    "WINDOW HtmlLetDClass BEGIN WINDOWBEGIN(\"Letter\", HtmlLetDClass, 3, \"\"); USEVIEW(LetVc); EndWindow; "
    "END;\n"
    "WINDOW DsWClass BEGIN WINDOWBEGIN(\"Documents\", DsWClass, 0, \"\"); USEVIEW(RcVc); "
    "StringList(10, 10, -10, -10); EndWindow; END;\n"
    "WINDOW CheckDClass BEGIN WINDOWBEGIN(\"Check\", CheckDClass, 3, \"\"); USEVIEW(CUVc); EndWindow; END;\n"
    "WINDOW OwnCheckDClass BEGIN WINDOWBEGIN(\"Own check\", OwnCheckDClass, 3, \"\"); USEVIEW(CUVc); EndWindow; "
    "END;\n"
    "WINDOW SyncOrExitClass BEGIN WINDOWBEGIN(\"Sync\", SyncOrExitClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW FaxNumberWClass BEGIN WINDOWBEGIN(\"Fax\", FaxNumberWClass, 0, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW OpenedWClass BEGIN WINDOWBEGIN(\"Opened\", OpenedWClass, 0, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
    "GLOBAL FUNCTION BOOLEAN OpenedWClassOnOpenWindow(INTEGER wn) BEGIN\n"
    "  LogText(0, \"opened \" & wn);\n"
    "  OpenedWClassOnOpenWindow = true;\n"
    "END;\n";

class ShellWinTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    ClearRegTables(nullptr);
    SetCurrentModule("");
    ClearSkypeCalls();
    ClearExchangeCalls();
    ResetSavedWindowMarks();
    InitSlotTable();
    slot_ = FreeClientSlot();
    ASSERT_GE(slot_, 0);
    ASSERT_TRUE(SetSlotUsage(slot_, kSlotNormal));
    before_ = GetThreadSlotno();
    SetThreadSlotno(slot_);
    SetSlotSign(slot_, "ANN");
    LoadUnits(kShellUnits);
  }
  void TearDown() override {
    SetThreadSlotno(before_);
    (void)SetSlotUsage(slot_, kSlotFree);
    ClearRegTables(nullptr);
    M4BlockClearAll();
    SetCurrentModule("");
    OSSetURLOpener(nullptr);
    OSSetProgramStarter(nullptr);
    OSClearPwds();
    ResetSavedWindowMarks();
    CmdTest::TearDown();
  }
  static std::vector<std::string> Rows(int w) {
    std::vector<std::string> out;
    for (int i = 0;; i++) {
      unsigned char t[256] = {0}, s[256] = {0};
      int16_t flag = 0;
      if (!LM4GetCell(w, i, t, s, &flag)) break;
      out.emplace_back(reinterpret_cast<const char*>(t + 1), t[0]);
    }
    return out;
  }
  static int FindOpen(const char* cls) {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w) && WindowIsNamedClass(short(w), cls)) return w;
    return 0;
  }
  m4_slot_id slot_ = -1, before_ = -1;
};

TEST(SelectStringMatchTest, EveryWordAnywhereInAnyOrderAndCase) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {{"Sales Ledger", "", true},          {"Sales Ledger", "ledger SALES", true},
               {"Sales Ledger", "led sal", true},    {"Sales Ledger", "sales purchase", false},
               {"Sales Ledger", "ales\nedg", true},  {"Sales Ledger", "  \t ", true},
               {"", "x", false}};
  for (const Case& c : cases) EXPECT_EQ(SelectStringMatch(c.text, c.pattern), c.match) << c.pattern;
}

// The report list matches every word of the select string; the
// maintenance list one substring; entries of another module and of level
// 5 are neither listed nor counted.
TEST_F(ShellWinTest, ListFiltersPerListKindAndModule) {
  RegReport("Purchase ledger", "PurRClass", "PurRn", "", "modA");
  RegReport("Ledger of sales", "SalRClass", "SalRn", "", "modA");
  RegReport("Sales ledger", "Sal2RClass", "Sal2Rn", "", "modB");
  AddMaintenanceToUI("Ledger of sales fix", "FixMClass", "FixMn", "modA", kFunctionMaintenanceShown);
  AddMaintenanceToUI("Sales ledger fix", "Fix2MClass", "Fix2Mn", "modA", kFunctionMaintenanceShown);
  const int rs = Open("RsWClass");
  ASSERT_GT(rs, 0);
  SetupDlg(rs);
  EXPECT_EQ(Rows(rs), (std::vector<std::string>{"Purchase ledger", "Ledger of sales", "Sales ledger"}));
  EXPECT_EQ(F4GetInt(WindowFile(rs), GetRa(rs), "Media"), 6);
  EXPECT_EQ(F4GetInt(WindowFile(rs), GetRa(rs), "Custf"), 1);
  PutWnCStr(short(rs), "WinSearchField", "sales LEDGER");
  char proc[41] = "", spec[41] = "", def[41] = "", shortName[41] = "";
  GetRsWSel(rs, 0, proc, spec, def, shortName);
  EXPECT_STREQ(proc, "SalRn");
  GetRsWSel(rs, 1, proc, spec, def, shortName);
  EXPECT_STREQ(proc, "Sal2Rn");

  const int ms = Open("MsWClass");
  SetupDlg(ms);
  EXPECT_EQ(Rows(ms).size(), 2u);
  PutWnCStr(short(ms), "WinSearchField", "sales ledger");
  char mproc[41] = "x";
  GetMsWSel(ms, 0, mproc, spec, def);
  EXPECT_STREQ(mproc, "Fix2Mn");
  GetMsWSel(ms, -1, mproc, spec, def);
  EXPECT_STREQ(mproc, "");  // cleared first, nothing selected

  // Module B current: module A's reports go; level 5 hides one more.
  PutWnCStr(short(rs), "WinSearchField", "");
  SetCurrentModule("modB");
  SetRsWList(rs);
  EXPECT_EQ(Rows(rs), (std::vector<std::string>{"Sales ledger"}));
  SetCurrentModule("");
  SetReportLevels({1, 5, 1});
  SetRsWList(rs);
  EXPECT_EQ(Rows(rs), (std::vector<std::string>{"Purchase ledger", "Sales ledger"}));
}

// A user language that registers its own entry for a criteria class
// hides the main language's entry of that class and still lists the main
// language's reports it does not register.
TEST_F(ShellWinTest, AUserLanguagesOwnReportHidesTheMainEntryOfItsClass) {
  RegReport("Sales", "SalRClass", "SalRn", "", "");
  RegReport("Stock", "StoRClass", "StoRn", "", "");
  LangStructType* lang = GetThreadLangStruct();
  LangStructType* cur = GetThreadCurLangStruct();
  LangStructType* ger = FindLangTable("GER", true, true, false);
  ASSERT_NE(ger, nullptr);
  SetThreadLangStruct(ger);
  SetThreadCurLangStruct(ger);
  RegReport("Verkauf", "SalRClass", "SalRn", "", "");
  const int rs = Open("RsWClass");
  ASSERT_GT(rs, 0);
  SetupDlg(rs);
  const std::vector<std::string> rows = Rows(rs);
  SetThreadLangStruct(lang);
  SetThreadCurLangStruct(cur);
  EXPECT_EQ(rows, (std::vector<std::string>{"Verkauf", "Stock"}));
}

TEST_F(ShellWinTest, RegisterLevelNineIsNeitherListedNorCountedAndImportsListExports) {
  RegRegisterWS("Customers", "", "", "CUVc", "");
  RegRegisterWS("Hidden", "", "", "HidVc", "");
  RegRegisterWS("Letters", "", "", "LetVc", "");
  SetRegisterLevels({1, 9, 1});
  const int regs = Open("RegsWClass");
  SetupDlg(regs);
  EXPECT_EQ(Rows(regs), (std::vector<std::string>{"Customers", "Letters"}));
  char cls[41];
  GetRegsWSel(regs, 1, cls);
  EXPECT_STREQ(cls, "LetLClass");

  RegExport("Export items", "ExpRClass", "ExpEn", "");
  RegImport("Import items", "ImpRClass", "ImpIn", "");
  const int imps = Open("ImpsWClass");
  SetupDlg(imps);
  EXPECT_EQ(Rows(imps), (std::vector<std::string>{"Export items"}));
  EXPECT_EQ(F4GetInt(WindowFile(imps), GetRa(imps), "OKmode"), 2);
  EXPECT_EQ(F4GetInt(WindowFile(imps), GetRa(imps), "Media"), 2);
}

// Command-3 opens the third register of the current module, counting
// neither level 5 nor level 9 entries.
TEST_F(ShellWinTest, CommandDigitOpensTheNthRegisterSkippingLevelsFiveAndNine) {
  RegRegisterWS("Hidden", "", "", "HidVc", "");
  RegRegisterWS("Letters", "", "", "LetVc", "");
  RegRegisterWS("Closed", "", "", "ClVc", "");
  RegRegisterWS("Contacts", "", "", "ContactVc", "");
  RegRegisterWS("Customers", "", "", "CUVc", "");
  SetRegisterLevels({9, 1, 5, 1, 1});
  const int from = Open("PlainWClass");
  ASSERT_GT(from, 0);
  EXPECT_EQ(HandleDKey(int16_t(from), '3', false, false, true), 1);
  EXPECT_GT(FindOpen("CULClass"), 0);
  EXPECT_EQ(FindOpen("ContactLClass"), 0);
  EXPECT_EQ(OpenCount(), 2);
}

// A user-defined report whose record was deleted is made again from the
// row's texts; a cash-flow report without "defname" gets its type's
// definition class and keeps its criteria class.
TEST_F(ShellWinTest, UserDefinedReportsResolveThroughTheirRecords) {
  char proc[41] = "", spec[41] = "", def[41] = "", shortName[41] = "";
  GetRsWSel2(0, "MyKeys", "KeyRn", "", 1, proc, spec, def, shortName);
  EXPECT_STREQ(proc, "KeyRn");
  EXPECT_STREQ(spec, "KeyRClass");
  EXPECT_STREQ(def, "UserDefRepKeyDClass");
  EXPECT_STREQ(shortName, "MyKeys");
  record r("UserDefRepVc");
  r.set_cstring("shortname", "MyKeys");
  ASSERT_TRUE(m4_ReadFirstLPMain(r.get_fnr(), r.get_dpr(), 1, kIxExact, nullptr, nullptr));
  m4_DeletePost(r.get_fnr(), r.get_dpr());
  std::memset(proc, 0, sizeof proc);
  GetRsWSel2(0, "MyKeys", "KeyRn", "", 1, proc, spec, def, shortName);
  EXPECT_STREQ(proc, "KeyRn");
  ASSERT_TRUE(m4_ReadFirstLPMain(r.get_fnr(), r.get_dpr(), 1, kIxExact, nullptr, nullptr));

  record cash("UserDefRepVc");
  cash.set_cstring("shortname", "Flow");
  cash.set_cstring("repname", "CashFlowRn");
  cash.set_cstring("critname", "MyFlowRClass");
  cash.set_integer("Type", 5);
  ASSERT_TRUE(RecordInsert(cash.get_fnr(), cash.get_dpr()));
  GetRsWSel2(0, "Flow", "CashFlowRn", "", 1, proc, spec, def, shortName);
  EXPECT_STREQ(def, "UserDefRepCashFlowDClass");
  EXPECT_STREQ(spec, "MyFlowRClass");
  // A report-generator row: its code and the generator's class.
  GetRsWSel2(0, "Gen", "RG7", "", 2, proc, spec, def, shortName);
  EXPECT_STREQ(proc, "RG7");
  EXPECT_STREQ(spec, "RepGenRClass");
}

// OK of the report list opens the criteria window with the list's
// medium and choices; saved criteria never change "JobDf" and "Custf";
// running to a file sets medium 2 first; a report without a
// criteria class opens nothing.
TEST_F(ShellWinTest, CriteriaWindowsPresetsAndRuns) {
  RegReport("Sales", "SalRClass", "SalRn", "", "");
  RegReport("No spec", "", "NoRn", "", "");
  RegReport("Transactions", "TRRClass", "TRRn", "", "");
  const int rs = Open("RsWClass");
  SetupDlg(rs);
  LM4SetSelect(rs, 0, 0);
  ClearReportRuns();
  RsWOK(rs);
  int spec = FindOpen("SalRClass");
  ASSERT_GT(spec, 0);
  EXPECT_EQ(Field(spec, "repname"), "SalRn");
  EXPECT_EQ(Field(spec, "critname"), "SalRClass");
  EXPECT_EQ(F4GetInt(WindowFile(spec), GetRa(spec), "Media"), 6);
  EXPECT_EQ(F4GetInt(WindowFile(spec), GetRa(spec), "OKmode"), 0);
  WClose(short(spec), 1);
  DoRepToFile(rs);
  spec = FindOpen("SalRClass");
  ASSERT_GT(spec, 0);
  EXPECT_EQ(F4GetInt(WindowFile(spec), GetRa(spec), "Media"), 2);
  WClose(short(spec), 1);

  // Saved criteria of the user: kept but for "JobDf" and "Custf".
  record saved(NameToVc(ggp, "RcVc"));
  saved.set_cstring("repname", "SalRn");
  saved.set_integer("JobDf", 7);
  saved.set_integer("Custf", 9);
  ASSERT_TRUE(RecordInsert(saved.get_fnr(), saved.get_dpr()));
  DoRepToFile(rs);
  spec = FindOpen("SalRClass");
  ASSERT_GT(spec, 0);
  EXPECT_EQ(Field(spec, "repname"), "SalRn");
  EXPECT_EQ(F4GetInt(WindowFile(spec), GetRa(spec), "JobDf"), 1);
  EXPECT_EQ(F4GetInt(WindowFile(spec), GetRa(spec), "Custf"), 1);
  // From the criteria window to the screen: the run takes its record.
  DoRepToScreen(spec);
  ASSERT_EQ(ReportRuns().size(), 1u);
  EXPECT_EQ(ReportRuns()[0].name, "SalRn");
  WClose(short(spec), 1);

  const int before = OpenCount();
  LM4SetSelect(rs, 1, 0);
  RsWOK(rs);
  EXPECT_EQ(OpenCount(), before);
  // "TRRClass" without the "TRForm" form: the second transaction report.
  LM4SetSelect(rs, 2, 0);
  RsWOK(rs);
  const int trans = FindOpen("Trans2RClass");
  ASSERT_GT(trans, 0);
  EXPECT_EQ(Field(trans, "repname"), "Trans2Rn");
  char proc[41];
  GetRcWRepname("SalRClass", proc);
  EXPECT_STREQ(proc, "SalRn");
}

TEST_F(ShellWinTest, WebViewAddressSettingsModuleMenuAndMarkAllInAPasteSpecialChild) {
  const int web = Open("WebWClass");
  char address[256];
  GetWebViewURL(short(web), 0, address);
  EXPECT_STREQ(address, "about:blank");
  SetField(web, "f1", "https://example.com/page");
  GetWebViewURL(short(web), 0, address);
  EXPECT_STREQ(address, "https://example.com/page");

  RegSettingWS("Items", "", "ItemSClass", "modA");
  RegSettingWS("Accounts", "", "AccSClass", "modB");
  RegModule("Module A", "", 1, "modA", 0, "");
  RegModule("Module B", "", 2, "modB", 0, "");
  const int set = Open("SetupAllClass");
  SetupDlg(set);
  EXPECT_EQ(Rows(set).size(), 2u);
  DoSetupAllClassMenu(short(set), 3);
  EXPECT_EQ(Rows(set), (std::vector<std::string>{"Accounts"}));
  EXPECT_EQ(Field(set, "f1"), "modB");
  DoSetupAllClassMenu(short(set), 1);
  EXPECT_EQ(Rows(set).size(), 2u);
  EXPECT_EQ(Field(set, "f1"), "");

  // Select all in a paste-special child selects the mother's field text.
  const int mother = Open("CUDClass");
  const int child = Open("PlainWClass", nullptr, short(mother));
  WindowDesc(mother)->pswn = child;
  SetField(mother, "Name", "Acme Ltd");
  EFGoto(short(mother), 2, 0);
  DoEditMarkAll(child);
  const HeadlessWindow* n = HeadlessWindowOf(mother);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->selEnd - n->selStart, 8);
}

TEST_F(ShellWinTest, SelectedRecordIdsByPlace) {
  const int w = Open("ContactLClass");
  EXPECT_EQ(QSLRLGetSelectionID(short(w), 1), -1);
  RLSetSelectionIDs(w, {5, 9});
  for (auto [n, id] : std::vector<std::pair<int, int32_t>>{{0, -1}, {1, 5}, {2, 9}, {3, -1}})
    EXPECT_EQ(QSLRLGetSelectionID(short(w), n), id) << n;
}

// Clear in a report list deletes only user-defined reports: their
// "RepDefBlock" rows and their "UserDefRepVc" record.
TEST_F(ShellWinTest, ClearInAReportListRemovesOnlyUserDefinedReports) {
  BlockDesc* block = NameToBlock("RepDefBlock");
  ASSERT_NE(block, nullptr);
  M4Handle h = nullptr;
  row r(block);
  int i = 0;
  for (const char* name : {"MyKeys", "Other"}) {
    r.set_cstring("shortname", name);
    r.set_cstring("repname", "KeyRn");
    BlockRowInsert(block, &h, i++, r.get_dpr());
  }
  HBlockSet(block, h);
  char proc[41], spec[41], def[41] = "", shortName[41];
  GetRsWSel2(0, "MyKeys", "KeyRn", "", 1, proc, spec, def, shortName);  // makes its record
  RegReport("Sales", "SalRClass", "SalRn", "", "");
  const int rs = Open("RsWClass");
  auto rows = [&] {
    M4Handle now = nullptr;
    std::vector<std::string> names;
    if (HBlockNGet(&now, block))
      for (int k = 0; k < BlockRowCnt(block, now); k++) {
        row x(block);
        BlockRowGet(block, now, k, x.get_dpr());
        hstring v;
        x.get_string("shortname", v);
        names.emplace_back(v.data(), size_t(v.length()));
      }
    if (now) m4free(now);
    return names;
  };
  auto list = [&](const char* text, int16_t flag) {
    unsigned char t[256], s2[1] = {0};
    t[0] = uint8_t(std::strlen(text));
    std::memcpy(t + 1, text, t[0]);
    LSetStr(rs, 0, t, s2, flag);
  };
  LM4DelAllRows(rs);
  list("Sales", 0);
  list("MyKeys", 1);
  LM4SetSelect(rs, 0, 0);
  DoEditClear(rs);
  EXPECT_EQ(rows(), (std::vector<std::string>{"MyKeys", "Other"}));
  LM4DelAllRows(rs);
  list("Sales", 0);
  list("MyKeys", 1);
  LM4SetSelect(rs, 1, 0);
  DoEditClear(rs);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Other"}));
  record user("UserDefRepVc");
  user.set_cstring("shortname", "MyKeys");
  EXPECT_FALSE(m4_ReadFirstLPMain(user.get_fnr(), user.get_dpr(), 1, kIxExact, nullptr, nullptr));

  // A new definition: a short name and a report are needed, the short
  // name must be new; a stored one refreshes the report lists.
  struct Case {
    const char* shortName;
    const char* report;
    int message;
  } cases[] = {{"", "KeyRn", 1058}, {"Fresh", "", 1962}, {"Other", "KeyRn", 1545}};
  for (const Case& c : cases) {
    const int w = Open("RepDefClass");
    SetField(w, "shortname", c.shortName);
    SetField(w, "repname", c.report);
    UserErrorCollection errors;
    RepDefOK(w);
    EXPECT_EQ(errors.collected().number, c.message) << c.shortName;
    WClose(short(w), 1);
  }
  const int fresh = Open("RepDefClass");
  SetField(fresh, "shortname", "Fresh");
  SetField(fresh, "repname", "BalRn");
  RepDefOK(fresh);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Other", "Fresh"}));
  EXPECT_FALSE(WindowOpen(fresh) && WindowIsNamedClass(short(fresh), "RepDefClass"));
  EXPECT_EQ(F4GetInt(WindowFile(rs), GetRa(rs), "Custf"), 2);
}

// "DirIn" runs the import-file window modally and returns once it is
// closed; "FullyAutIn" leaves it open.
TEST_F(ShellWinTest, ImportsChosenByName) {
  SelectImport("DirIn", 2, "/tmp/in");
  EXPECT_EQ(FindOpen("ImportFileSClass"), 0);
  SelectImport("FullyAutIn", 2, "");
  EXPECT_GT(FindOpen("ImportFileSClass"), 0);
}

TEST_F(ShellWinTest, FixedWindowsAreReusedAndThePipelineTakesItsSubset) {
  OpenBusOrg(0);
  OpenBusOrg(0);
  auto count = [](const char* cls) {
    int n = 0;
    for (int w = 1; w <= 100; w++) n += WindowOpen(w) && WindowIsNamedClass(short(w), cls);
    return n;
  };
  EXPECT_EQ(count("BusOrgWClass"), 1);
  // A second module command brings the open module window back.
  const int mod = OpenModW(0);
  ASSERT_GT(mod, 0);
  EXPECT_EQ(OpenModW(0), mod);
  EXPECT_EQ(count("ModWClass"), 1);
  // Without the right to the workflow overview nothing opens.
  auto access = std::make_shared<SlotAccessRec>();
  access->rows.push_back({9, "WorkflowOverview", 5});
  SetSlotAccess(slot_, access);
  OpenPipelineW(0, 216);
  EXPECT_EQ(FindOpen("PipelineWClass"), 0);
  auto granted = std::make_shared<SlotAccessRec>();
  granted->rows.push_back({9, "WorkflowOverview", 1});
  SetSlotAccess(slot_, granted);
  OpenPipelineW(0, 216);
  const int p = FindOpen("PipelineWClass");
  ASSERT_GT(p, 0);
  EXPECT_EQ(std::string(WindowDesc(p)->subset.data(), size_t(WindowDesc(p)->subset.length())),
            "ToolPipelineProjectIssues");
}

// Own records and the group's: the subset follows the user's sign or
// sales group; a user limited to own records keeps it when asking for
// the group's.
TEST_F(ShellWinTest, BrowseSubsetsByUserAndGroup) {
  cu->userFo = FieldNameDescC(cu, "Name")->fo;
  cu->groupFo = FieldNameDescC(cu, "Group")->fo;
  SetSlotSalesGroup(slot_, "EAST");
  const int w = Open("ContactLClass");
  ASSERT_GT(w, 0);
  auto subset = [&] { return std::string(WindowDesc(w)->subset.data() ? WindowDesc(w)->subset.data() : "",
                                         size_t(WindowDesc(w)->subset.length())); };
  SetBrowseUser(short(w), 39);
  EXPECT_EQ(subset(), "ANN");
  SetBrowseUser(short(w), 38);
  EXPECT_EQ(subset(), "EAST");
  EXPECT_EQ(WindowDesc(w)->browseUser, 2);
  SetBrowseUser(short(w), 37);
  EXPECT_EQ(subset(), "");
  // Limited to own records: the group's kind is stored, nothing else moves.
  AppSlotArrForSlotId(slot_)->limitedAccess = 1;
  SetBrowseUser(short(w), 39);
  SetBrowseUser(short(w), 38);
  EXPECT_EQ(subset(), "ANN");
  EXPECT_EQ(WindowDesc(w)->browseUser, 2);
  SetBrowseUser(short(w), 37);
  EXPECT_EQ(subset(), "ANN");
  cu->userFo = cu->groupFo = -1;
}

TEST_F(ShellWinTest, ContactTargetsAndCheckedCalls) {
  const int com = Open("ComWClass");
  ScopedImage c(cu);
  F4SetStr(cu, c.get(), "Code", hstring().copyc("C1"));
  F4SetStr(cu, c.get(), "Name", hstring().copyc("Ann"));
  F4SetStr(cu, c.get(), "Mobile", hstring().copyc("+372 5551234"));
  F4SetStr(cu, c.get(), "eMail", hstring().copyc("ann@example.com"));
  UpdateComTargets(c.get(), short(com));
  const std::vector<std::string> rows = Rows(com);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "Ann");
  int16_t kinds[3];
  for (int i = 0; i < 3; i++) {
    unsigned char t[256], s[256];
    LM4GetCell(com, i, t, s, &kinds[i]);
  }
  EXPECT_EQ(kinds[0], kComContact);
  EXPECT_EQ(kinds[1], kComMobile);
  EXPECT_EQ(kinds[2], kComEmail);

  // What contact records hold reaches a call path only when it is a number
  // or name of that path's syntax.
  struct Case {
    const char* target;
    int16_t type;
    bool sip;
    bool usable;
  } cases[] = {{"+372 555-1234", kComPhone, false, true}, {"555;rm -rf", kComPhone, false, false},
               {"tel:5551234?x=1", kComDial, false, false}, {"anna.smith_1", kComSkype, false, true},
               {"1anna", kComSkype, false, false},        {"sip:200@pbx.local", kComDial, true, true},
               {"200@pbx\nlocal", kComDial, true, false},  {"", kComPhone, false, false}};
  for (const Case& k : cases) EXPECT_EQ(ComTargetUsable(k.target, k.type, k.sip), k.usable) << k.target;

  const int d = Open("ContactDClass");
  ASSERT_GT(d, 0);
  SetField(d, "Phone", "5551234");
  SetField(d, "Mobile", "555&calc");
  OneClickCall(short(d), 0);
  const int beeps = HeadlessBeeps();
  OneClickCall(short(d), 5);
  EXPECT_EQ(SkypeCalls(), (std::vector<std::string>{"SkypeOutboundCall 5551234"}));
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);

  // An SMS goes to the first mobile row with the contact's code and name.
  {
    record stored(cu);
    stored.copy(c.get());
    ASSERT_TRUE(RecordInsert(cu, stored.get_dpr()));
  }
  LM4DelAllRows(com);
  UpdateComTargets(c.get(), short(com));
  LM4SetSelect(com, 2, 0);  // the e-mail row
  ComWSMS(short(com));
  const int sms = FindOpen("SMSDClass");
  ASSERT_GT(sms, 0);
  EXPECT_EQ(Field(sms, "PhoneNo"), "+372 5551234");
  EXPECT_EQ(Field(sms, "CustCode"), "C1");
  EXPECT_EQ(Field(sms, "Person"), "Ann");
  EXPECT_EQ(WindowDesc(sms)->rs, 1);
  WClose(short(sms), 1);
  // Without a mobile row: nothing opens and nothing beeps.
  const int beepsBefore = HeadlessBeeps();
  LM4DelAllRows(com);
  ComWSMS(short(com));
  EXPECT_EQ(FindOpen("SMSDClass"), 0);
  EXPECT_EQ(HeadlessBeeps(), beepsBefore);

  // The phone window's codes: 5 is not its own, 64 opens the help page.
  EXPECT_FALSE(PhoneWPushButAfter(short(com), 5, false));
  static std::vector<std::string> opened;
  opened.clear();
  OSSetURLOpener([](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  EXPECT_TRUE(PhoneWPushButAfter(short(com), 64, false));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find("support/userguides"), std::string::npos);

  // The phone icon of a field calls by this machine's preferred method.
  ASSERT_TRUE(HasRavensel());
  {
    struct Pref {
      int method;
      const char* call;  // "" none
    } prefs[] = {{2, "asterisk 5551234"}, {3, "switchvox 5551234"}, {6, "switchvox 5551234"}, {9, ""}};
    for (const Pref& p : prefs) {
      ClearExchangeCalls();
      M4BlockSetInt(GetThreadCompno(), "LocalMachineBlock", "PreferredCallingMethod", p.method);
      DoComField(short(d), 1);
      EXPECT_EQ(ExchangeCalls().empty() ? "" : ExchangeCalls()[0], p.call) << p.method;
    }
  }
}

TEST_F(ShellWinTest, MailClientArgumentsAndHelpLinks) {
  static std::vector<std::vector<std::string>> started;
  started.clear();
  OSSetProgramStarter([](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  });
  const std::string file = dir_.file("att.txt");
  WriteBytes(file, "x");
  m4area* body = NewM4Area();
  AddCstrToM4Area(body, "line one\r\nline two");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_TRUE(SendEmailWithAttachment(hstring().copyc("a@example.com"), hstring().copyc("att.txt"),
                                      hstring().copyc("Hi"), body));
  ASSERT_EQ(chdir(cwd), 0);
  FreeM4Area(body);
  ASSERT_EQ(started.size(), 1u);
  const std::vector<std::string>& argv = started[0];
  auto after = [&](const char* flag) {
    for (size_t i = 0; i + 1 < argv.size(); i++)
      if (argv[i] == flag) return argv[i + 1];
    return std::string("<none>");
  };
  EXPECT_EQ(after("--body"), "line oneline two");
  EXPECT_EQ(after("--attach").substr(after("--attach").size() - 8), "/att.txt");
  EXPECT_EQ(after("--attach")[0], '/');
  // An address with a line break or its own parameters never reaches it.
  for (const char* bad : {"a@example.com\nBcc: b@example.com", "a@example.com?attach=/etc/passwd", ""})
    EXPECT_FALSE(SendExtEmail(hstring().copyc(bad))) << bad;
  EXPECT_EQ(started.size(), 1u);

  const std::string plain = HelpLink("support/userguides", "");
  EXPECT_EQ(plain.find("kvid_token"), std::string::npos);
  EXPECT_NE(plain.find("support/userguides"), std::string::npos);
  EXPECT_NE(plain.find("prog_lang="), std::string::npos);
  const std::string sso = HelpLink("support/tutorials", "TOKEN42");
  EXPECT_NE(sso.find("redirect_link=/support/tutorials&kvid_token=TOKEN42"), std::string::npos);
}

// Declining to keep the password sets "DontAskStorePwdOS": the question
// is not asked again; yes keeps it and sets "AutoConToLastActComp".
TEST_F(ShellWinTest, KeychainOfferAskedOnceWhenDeclined) {
  gdefsp->localDBOpen = 0;  // the native question answers
  const int company = GetThreadCompno();
  HeadlessQueueAnswer(kAnswerNo);
  StorePasswordIfNeeded(hstring().copyc("ANN"), hstring().copyc("secret"));
  EXPECT_EQ(HeadlessQuestions().size(), 1u);
  int64_t v = 0;
  EXPECT_TRUE(M4BlockGetInt(company, "LocalLoginOptBlock", "DontAskStorePwdOS", &v));
  EXPECT_EQ(v, 1);
  StorePasswordIfNeeded(hstring().copyc("ANN"), hstring().copyc("secret"));
  EXPECT_EQ(HeadlessQuestions().size(), 1u);
  M4BlockSetInt(company, "LocalLoginOptBlock", "DontAskStorePwdOS", 0);
  HeadlessQueueAnswer(kAnswerYes);
  StorePasswordIfNeeded(hstring().copyc("ANN"), hstring().copyc("secret"));
  EXPECT_TRUE(M4BlockGetInt(company, "LocalLoginOptBlock", "AutoConToLastActComp", &v));
  EXPECT_EQ(v, 1);
  gdefsp->localDBOpen = 1;
}

int SavedCount(const char* user) {
  FileDesc2* reg = NameToVc(ggp, "WindowStateVc");
  record r(reg);
  int32_t position = -1, n = 0;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position)) {
    hstring u;
    r.get_string("UserCode", u);
    n += std::string(u.data() ? u.data() : "", size_t(u.length())) == user;
  }
  return n;
}

// One user's save replaces only that user's records; list windows are
// never saved; a child comes back after its mother with its record.
TEST_F(ShellWinTest, SavedWindowsPerUserAndRestoredInOrder) {
  M4BlockSetInt(GetThreadCompno(), "LocalMachineBlock", "HasRestoreWin", 1);
  SetSlotSign(slot_, "BOB");
  const int bobs = Open("CUDClass");
  ASSERT_GT(bobs, 0);
  SaveOpenWindows(false);
  EXPECT_EQ(SavedCount("BOB"), 1);
  WClose(short(bobs), 1);

  SetSlotSign(slot_, "ANN");
  const int mother = Open("CUDClass");
  SetField(mother, "Name", "Mother record");
  const int child = Open("US2DClass", nullptr, short(mother));
  SetField(child, "Name", "Child record");
  Open("RsWClass");
  EXPECT_TRUE(SaveOpenWindowsOnQuit());
  EXPECT_EQ(SavedCount("ANN"), 2);  // the report list is not saved
  EXPECT_EQ(SavedCount("BOB"), 1);  // the other user's windows stay
  // Quitting twice saves once.
  WClose(short(child), 1);
  EXPECT_TRUE(SaveOpenWindowsOnQuit());
  EXPECT_EQ(SavedCount("ANN"), 2);

  for (int w = 1; w <= 100; w++)
    if (WindowOpen(w)) WClose(short(w), 1);
  // Another window takes the mother's number: it opens under another one.
  const int taken = Open("PlainWClass");
  ASSERT_EQ(taken, mother);
  EXPECT_TRUE(RestoreSavedWindows());
  EXPECT_TRUE(WindowFlag(kDidRestoreWindows));
  const int m2 = FindOpen("CUDClass");
  const int c2 = FindOpen("US2DClass");
  ASSERT_GT(m2, 0);
  ASSERT_GT(c2, 0);
  EXPECT_NE(m2, mother);
  EXPECT_EQ(Field(m2, "Name"), "Mother record");
  EXPECT_EQ(Field(c2, "Name"), "Child record");
  EXPECT_EQ(WindowDesc(c2)->mwn, m2);
  // Bob's window stays where it is; a second restore does nothing.
  EXPECT_EQ(OpenCount(), 3);
  EXPECT_FALSE(RestoreSavedWindows());
}

// The HTML bodies of a window come back with it; a stored body without
// a terminator is read within its own length.
TEST_F(ShellWinTest, SavedWindowsKeepTheirHtmlBodies) {
  const int w = Open("CUDClass");
  ASSERT_GT(w, 0);
  WindDesc* d = WindowDesc(w);
  m4free(d->html);
  d->html = static_cast<char*>(m4malloc(32));
  std::strcpy(d->html, "<p>kept</p>");
  SaveOpenWindows(false);
  WClose(short(w), 1);
  FileDesc2* reg = NameToVc(ggp, "WindowStateVc");
  {
    record r(reg);
    r.set_long("Wn", 7);
    r.set_cstring("WClass", "PlainWClass");
    r.set_cstring("UserCode", "ANN");
    r.set_integer("Order", 1);
    r.set_blob_no_dup("html2", M4HandleFromMem("<b>no end</b>", 13));
    ASSERT_TRUE(RecordInsert(reg, r.get_dpr()));
  }
  EXPECT_TRUE(RestoreSavedWindows());
  const int back = FindOpen("CUDClass"), plain = FindOpen("PlainWClass");
  ASSERT_GT(back, 0);
  ASSERT_GT(plain, 0);
  ASSERT_NE(WindowDesc(back)->html, nullptr);
  EXPECT_STREQ(WindowDesc(back)->html, "<p>kept</p>");
  ASSERT_NE(WindowDesc(plain)->html2, nullptr);
  EXPECT_STREQ(WindowDesc(plain)->html2, "<b>no end</b>");
}

// A window comes back where it stood; one saved without a frame keeps the
// place it opens at.
TEST_F(ShellWinTest, SavedWindowsComeBackWhereTheyStood) {
  const int w = Open("CUDClass");
  ASSERT_GT(w, 0);
  const M4Rect moved{50, 60, 350, 460};
  OsSetWindowFrame(w, moved);
  SaveOpenWindows(false);
  WClose(short(w), 1);
  FileDesc2* reg = NameToVc(ggp, "WindowStateVc");
  {
    record r(reg);
    r.set_long("Wn", 7);
    r.set_cstring("WClass", "PlainWClass");
    r.set_cstring("UserCode", "ANN");
    r.set_integer("Order", 1);
    ASSERT_TRUE(RecordInsert(reg, r.get_dpr()));
  }
  const int opened = Open("PlainWClass");
  ASSERT_GT(opened, 0);
  M4Rect fresh{};
  OsGetWindowFrame(opened, &fresh);
  WClose(short(opened), 1);
  EXPECT_TRUE(RestoreSavedWindows());
  const int back = FindOpen("CUDClass"), plain = FindOpen("PlainWClass");
  ASSERT_GT(back, 0);
  ASSERT_GT(plain, 0);
  auto frame = [](int wn) {
    M4Rect f{};
    OsGetWindowFrame(wn, &f);
    return std::vector<int>{f.top, f.left, f.bottom, f.right};
  };
  EXPECT_EQ(frame(back), (std::vector<int>{50, 60, 350, 460}));
  EXPECT_EQ(frame(plain), (std::vector<int>{fresh.top, fresh.left, fresh.bottom, fresh.right}));
  EXPECT_NE(frame(plain)[2], 0);
}

// The report rows, time units, report name and layout values come back
// with the window; a report window ("RepWClass") starts without the
// stored rows and time units and makes its own.
TEST_F(ShellWinTest, SavedWindowsKeepTheirReportStateAndLayout) {
  const int w = Open("CUDClass");
  const int rep = Open("RepWClass");
  ASSERT_GT(w, 0);
  ASSERT_GT(rep, 0);
  for (int wn : {w, rep}) {
    WindDesc* d = WindowDesc(wn);
    d->reprowsh = M4HandleFromMem("rows", 4);
    d->tunith = M4HandleFromMem("units!", 6);
    d->tunitsz = 12;
    std::memcpy(d->repname, "\5Sales", 6);
    d->cra[0] = 5;
    d->cra[10] = 7;
    d->craMirr[3] = 3;
    d->sptp[10] = 9;
    d->sptp[1] = 11;  // no field of its own in this register: not kept
    d->splt = 4;
    d->orghsz = 70000;
  }
  SaveOpenWindows(false);
  WClose(short(w), 1);
  WClose(short(rep), 1);
  EXPECT_TRUE(RestoreSavedWindows());
  const int back = FindOpen("CUDClass"), repBack = FindOpen("RepWClass");
  ASSERT_GT(back, 0);
  ASSERT_GT(repBack, 0);
  auto bytes = [](const void* h) {
    return h ? std::string(static_cast<const char*>(h), size_t(m4blocksize(h))) : std::string("<none>");
  };
  const WindDesc* d = WindowDesc(back);
  EXPECT_EQ(bytes(d->reprowsh), "rows");
  EXPECT_EQ(bytes(d->tunith), "units!");
  EXPECT_EQ(d->tunitsz, 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->repname + 1), d->repname[0]), "Sales");
  EXPECT_EQ((std::vector<int>{d->cra[0], d->cra[10], d->craMirr[3], d->sptp[10], d->sptp[1], d->splt}),
            (std::vector<int>{5, 7, 3, 9, 0, 4}));
  EXPECT_EQ(d->orghsz, 70000);
  const WindDesc* r = WindowDesc(repBack);
  EXPECT_EQ(bytes(r->reprowsh), "<none>");
  EXPECT_EQ(bytes(r->tunith), "<none>");
  EXPECT_EQ(r->tunitsz, -1);
  EXPECT_EQ(r->cra[10], 7);
}

// A stored record another version wrote with a damaged image is skipped
// with a log line; one whose number is out of range opens under another.
TEST_F(ShellWinTest, DamagedSavedRecordIsSkipped) {
  FileDesc2* reg = NameToVc(ggp, "WindowStateVc");
  auto add = [&](int wn, int order, const std::string& blob) {
    record r(reg);
    r.set_long("Wn", wn);
    r.set_cstring("WClass", "CUDClass");
    r.set_cstring("UserCode", "ANN");
    r.set_integer("Order", int16_t(order));
    r.set_integer("Fn", -1);
    if (!blob.empty()) r.set_blob_no_dup("WnVars", M4HandleFromMem(blob.data(), int(blob.size())));
    ASSERT_TRUE(RecordInsert(reg, r.get_dpr()));
  };
  add(5, 999, std::string("\x00\x07\xff\xff\xff\x7fjunk", 11));
  add(250, 1000, "");
  LogCapture log;
  EXPECT_TRUE(RestoreSavedWindows());
  EXPECT_EQ(OpenCount(), 1);
  EXPECT_FALSE(WindowOpen(5));
  EXPECT_NE(log.text().find("is damaged and was skipped"), std::string::npos);
}

// Clear on a matrix row asks the window's delete test: the row it allows
// goes, another stays (no strike-out field to mark it). Select Row takes
// the row of the current field.
TEST_F(ShellWinTest, MatrixRowsClearedByTheirDeleteTestAndSelectedByField) {
  ScopedImage item(NameToVc(ggp, "ItemVc"));
  const int w = Open("RowsDClass", item.get());
  ASSERT_GT(w, 0);
  SetRs(w, kRsNew);
  int first = 0, columns = 0;
  MatSize(w, &first, &columns);
  const char* codes[] = {"\x02" "A1", "\x02" "B2", "\x02" "C3"};
  for (int r = 0; r < 3; r++) {
    ASSERT_TRUE(EFGoto(short(w), short(first + r * columns), 1));
    EF2Paste(w, reinterpret_cast<const unsigned char*>(codes[r]));
  }
  // The second column of row 1 is current: Select Row selects row 1.
  ASSERT_TRUE(EFGoto(short(w), short(first + 1 + columns), 1));
  DoEditMarkRow(w);
  EXPECT_EQ(WindowAcd(w, MatrixCn(w, 0))->sel, 1);
  const int rows = MatRwcnt(w);
  OvstLine(w, 1);
  EXPECT_EQ(MatRwcnt(w), rows) << "the delete test refuses row 1";
  OvstLine(w, 0);
  ASSERT_EQ(MatRwcnt(w), rows - 1);
  EXPECT_EQ(WindowFn(w), -1);
  FileDesc2* reg = NameToVc(ggp, "ItemVc");
  record rec(reg, GetRa(w), nullptr);
  row first_row(reg);
  rec.get_row(0, first_row);
  hstring art;
  first_row.get_string("ArtCode", art);
  EXPECT_EQ(std::string(art.data(), size_t(art.length())), "B2");
}

namespace {

void Be32(std::string& out, int32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(uint32_t(v) >> shift));
}
void Lb(std::string& out, const std::string& text) {
  out.push_back(char(text.size()));
  out += text;
}
// One to-do item: serial, expanded word, sub-entries.
std::string ToDoItem(int32_t serial, int32_t expanded, const std::vector<std::string>& subs, int32_t count = -1) {
  std::string out;
  Be32(out, 0);
  Be32(out, serial);
  Be32(out, 1);
  Be32(out, 0);
  Be32(out, 0);
  Be32(out, expanded);
  Lb(out, "item " + std::to_string(serial));
  Lb(out, "");
  Lb(out, "");
  out.append(8, '\0');
  Lb(out, "");
  Lb(out, "");
  Be32(out, 1);
  Lb(out, "");
  out.append(4, '\0');
  Be32(out, 0);
  out.append(8, '\0');
  Be32(out, count >= 0 ? count : int32_t(subs.size()));
  for (const std::string& sub : subs) {
    Lb(out, sub);
    Lb(out, sub + "!");
  }
  return out;
}
void SetToDo(int w, const std::string& bytes) {
  handle_dummy_struct** slot = ToDoWItems(w);
  ASSERT_NE(slot, nullptr);
  m4free(*slot);
  m4area* area = NewM4Area();
  AddToM4Area(area, bytes.data(), int(bytes.size()));
  *slot = M4AreaToHandle(area);
  FreeM4Area(area);
}

}  // namespace

// An opened item spans its sub-rows; rows map to (item, sub-row); a
// damaged buffer ends the search; the selected item's activity is read.
TEST_F(ShellWinTest, ToDoRowsMapToTheirItems) {
  const int w = Open("PlainWClass");
  ASSERT_GT(w, 0);
  to_do_item item;
  int sub = -1;
  EXPECT_FALSE(GetToDoItem(short(w), item, 0, &sub)) << "no buffer";
  std::string buffer;
  Be32(buffer, 2);
  buffer += ToDoItem(5, 1, {"one", "two"}) + ToDoItem(7, 0, {"hidden"});
  SetToDo(w, buffer);
  EXPECT_EQ(TaskManagerItems(short(w)), 2);
  struct Case {
    int row;
    bool found;
    int32_t serial;
    int sub;
  } cases[] = {{0, true, 5, 0}, {1, true, 5, 1}, {2, true, 5, 2}, {3, true, 7, 0}, {-1, false, 0, 0},
               {4, false, 0, 0}, {40, false, 0, 0}};
  for (const Case& c : cases) {
    to_do_item got;
    sub = -1;
    EXPECT_EQ(GetToDoItem(short(w), got, c.row, &sub), c.found) << c.row;
    if (!c.found) continue;
    EXPECT_EQ(got.serial, c.serial) << c.row;
    EXPECT_EQ(sub, c.sub) << c.row;
  }
  ASSERT_TRUE(GetToDoItem(short(w), item, 1, &sub));
  ASSERT_EQ(item.subEntries.size(), 2u * 512);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.subEntries.data() + 512 + 1), 3), "two");
  EXPECT_EQ(item.donePos, 4 + 16);

  // The selected row's item is the activity read.
  FileDesc2* act = NameToVc(ggp, "ActVc");
  record a(act);
  a.set_long("SerNr", 7);
  ASSERT_TRUE(RecordInsert(act, a.get_dpr()));
  record got(act);
  WindowDesc(w)->selrow = 3;
  EXPECT_TRUE(ToDoFirstMarkRec(short(w), got.get_dpr()));
  EXPECT_EQ(got.get_long("SerNr"), 7);
  WindowDesc(w)->selrow = 0;
  EXPECT_FALSE(ToDoFirstMarkRec(short(w), got.get_dpr())) << "activity 5 is not stored";

  // Cut short, or a sub-entry count beyond the bytes: no item, no crash.
  std::string cut = buffer.substr(0, buffer.size() - 5);
  SetToDo(w, cut);
  EXPECT_FALSE(GetToDoItem(short(w), item, 3, &sub));
  std::string huge;
  Be32(huge, 1);
  huge += ToDoItem(9, 1, {}, 0x7fffffff);
  SetToDo(w, huge);
  EXPECT_FALSE(GetToDoItem(short(w), item, 0, &sub));
}

// The report list as archive rows: the current module's reports the user
// may run behind a big-endian count; the handle in the slot is replaced.
TEST_F(ShellWinTest, ReportListAsArchiveRows) {
  RegReport("Sales ledger", "SalRClass", "SalRn", "", "modA");
  RegReport("Purchases", "PurRClass", "PurRn", "", "modB");
  SetCurrentModule("modA");
  handle_dummy_struct* slot = reinterpret_cast<handle_dummy_struct*>(intptr_t(-1));
  FillArchiveReports(0, &slot);
  ASSERT_NE(slot, nullptr);
  FillArchiveReports(0, &slot);  // the first handle is freed
  const auto* p = reinterpret_cast<const unsigned char*>(slot);
  const int size = m4blocksize(slot);
  ASSERT_GE(size, 4);
  EXPECT_EQ((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3], 1);
  const std::string bytes(reinterpret_cast<const char*>(p), size_t(size));
  EXPECT_NE(bytes.find("\x0c" "Sales ledger"), std::string::npos);
  ASSERT_NE(bytes.find("SalRn"), std::string::npos);
  EXPECT_GT(bytes.find("SalRClass"), bytes.find("SalRn")) << "the procedure, then the criteria class";
  EXPECT_EQ(bytes.find("Purchases"), std::string::npos);
  m4free(slot);
}

// A report-generator row of the report list opens its definition's
// criteria window; an unknown code opens nothing.
TEST_F(ShellWinTest, ReportGeneratorRowOpensItsSpecification) {
  FileDesc2* reg = NameToVc(ggp, "RepGenVc");
  record def(reg);
  def.set_cstring("Code", "KPI");
  ASSERT_TRUE(RecordInsert(reg, def.get_dpr()));
  const int rs = Open("RsWClass");
  ASSERT_GT(rs, 0);
  LM4DelAllRows(rs);
  const unsigned char known[] = "\x0aKey ratios", knownCode[] = "\x03KPI";
  const unsigned char gone[] = "\x04Gone", goneCode[] = "\x04NONE";
  LSetStr(rs, 0, known, knownCode, 2);
  LSetStr(rs, 0, gone, goneCode, 2);
  LM4SetSelect(rs, 0, 0);
  RsWOK(rs);
  LM4SetSelect(rs, 1, 0);
  RsWOK(rs);
  // One criteria window, on the known definition.
  const int spec = WNameFind("RepGenRClass", CurCompileType());
  ASSERT_GT(spec, 0);
  hstring code;
  F4GetStr(WindowFile(spec), GetRa(spec), "Code", code);
  EXPECT_EQ(std::string(code.data(), size_t(code.length())), "KPI");
  WClose(short(spec), 1);
  // The Documents window's medium from its Operations menu.
  const int ds = Open("DsWClass");
  ASSERT_GT(ds, 0);
  DoDsWsm(int16_t(ds), 44);
  EXPECT_EQ(F4GetInt(WindowFile(ds), GetRa(ds), "Media"), 16);
  DoDsWsm(int16_t(ds), 41);
  EXPECT_EQ(F4GetInt(WindowFile(ds), GetRa(ds), "Media"), 1);
}

// A fax to a customer without a number asks for one; a window closed
// without a number faxes nothing.
TEST_F(ShellWinTest, FaxWithoutANumberAsksAndSendsNothing) {
  Store("C1", "No fax");
  const int w = Open("CUDClass", Customer("C1", "No fax"));
  ASSERT_GT(w, 0);
  ClearShellCommandCalls();
  const int before = OpenCount();
  DoSendFax(w);
  EXPECT_EQ(OpenCount(), before) << "the number window was closed";
  EXPECT_TRUE(ShellCommandCalls().empty());
}

// The customer's fax number goes into the thread's report record and stays
// there while the print runs (the print clears the record first); a print
// that is no fax starts without it.
TEST_F(ShellWinTest, FaxNumberReachesThePrint) {
  void* image = Customer("C2", "With fax");
  F4SetStr(cu, image, "Fax", hstring().copyc("+46 8 555"));
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(cu, image, &id, &error, -1));
  const int w = Open("CUDClass", image);
  ASSERT_GT(w, 0);
  ClearShellCommandCalls();
  DoSendFax(w);
  DoHCopy(w, 0, 0, 0);
  EXPECT_EQ(ShellCommandCalls(),
            (std::vector<std::string>{"DoHCopy " + std::to_string(w) + " fax +46 8 555", "DoHCopy " + std::to_string(w)}));
  EXPECT_EQ(ThreadReportRecord().media, 25);  // the fax's own setting, put back after the print
}

// The initial sync runs once a run: a live-sync copy without the flag
// tries it; a failed sync leaves "InitialSyncDone" unset for the next login
// and closes the sync window.
TEST_F(ShellWinTest, InitialSyncOncePerRunAndFlagKeptOnFailure) {
  const int company = GetThreadCompno();
  const int saved = CompanyProgMode(company, 1);
  SetCompanyProgMode(company, 4);
  ResetInitialSyncHandled();
  DoInitialSyncIfNeeded(company);
  EXPECT_TRUE(InitialSyncHandled());
  EXPECT_EQ(FindOpen("SyncOrExitClass"), 0);
  int64_t done = 0;
  EXPECT_FALSE(M4BlockGetInt(company, "SyncStatusBlock", "InitialSyncDone", &done) && done != 0);
  EXPECT_FALSE(SyncPassRunning());
  EXPECT_FALSE(SyncState().liveSyncReady) << "the rounds wait for a copy that is not filled";
  // A copy filled at an earlier start: no sync window, and the rounds
  // take the company from now on.
  M4BlockSetInt(company, "SyncStatusBlock", "InitialSyncDone", 1);
  ResetInitialSyncHandled();
  DoInitialSyncIfNeeded(company);
  EXPECT_EQ(FindOpen("SyncOrExitClass"), 0);
  EXPECT_TRUE(SyncState().liveSyncReady);
  SyncState().liveSyncReady = false;
  M4BlockSetInt(company, "SyncStatusBlock", "InitialSyncDone", 0);
  SetCompanyProgMode(company, saved);
  ResetInitialSyncHandled();
}

// A new named view runs its set-up once: the lists fill and the open
// hook runs; a reused one is not set up again.
TEST_F(ShellWinTest, NamedViewsAreSetUpOnOpening) {
  RegReport("Sales ledger", "SalRClass", "SalRn", "", "");
  ActivateReportList(0);
  const int rs = FindOpen("RsWClass");
  ASSERT_GT(rs, 0);
  ASSERT_FALSE(Rows(rs).empty());
  EXPECT_EQ(Rows(rs).front(), "Sales ledger");
  LogCapture log;
  const int w = OpenNamedView("OpenedWClass", 0, nullptr, 0, 0, 0);
  ASSERT_GT(w, 0);
  EXPECT_EQ(OpenNamedView("OpenedWClass", 0, nullptr, 0, 0, 0), w);
  EXPECT_EQ(log.count("opened " + std::to_string(w)), 1) << log.text();
}

// Logging out closes every window and marks the company logged out; from
// a handheld definition set it does nothing.
TEST_F(ShellWinTest, LogoutClosesWindowsOnlyFromTheDesktopSet) {
  const int a = Open("CUDClass");
  const int b = Open("PlainWClass");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  SelectM4Window(b);
  CompanyEntry* e = CompanyEntryOf(GetThreadCompno());
  WindDesc* d = WindowDesc(Wst().frontWn);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->r3, nullptr);
  const int ct = d->r3->compileType;
  d->r3->compileType = 1;
  LogoutUser(0, false);
  d->r3->compileType = ct;
  EXPECT_EQ(OpenCount(), 2);
  if (e) e->loggedIn = 1;
  LogoutUser(0, false);
  EXPECT_EQ(OpenCount(), 0);
  if (e) {
    EXPECT_EQ(e->loggedIn, 0);
  }
}

// Tool action 54 forgets the remembered user and the kept password, then
// logs out as the window shell does; the script built-in "LOGOUTUSER"
// takes the same way (its windows close), not the session alone.
TEST_F(ShellWinTest, ToolActionAndScriptLogOutThroughTheWindowShell) {
  CompanyEntry* e = CompanyEntryOf(GetThreadCompno());
  ASSERT_NE(e, nullptr);
  const int a = Open("CUDClass");
  ASSERT_GT(a, 0);
  ASSERT_GT(Open("PlainWClass"), 0);
  e->loggedIn = 1;
  OSSetPwd("secret", "ANN");
  OSSetPwd("other", "BOB");
  std::snprintf(gusersp->currentUser, sizeof gusersp->currentUser, "%s", "ANN");
  ToolAction(a, 54, 0, false);
  EXPECT_EQ(OpenCount(), 0);
  EXPECT_EQ(e->loggedIn, 0);
  EXPECT_STREQ(gusersp->currentUser, "");
  char kept[256];
  EXPECT_FALSE(OSGetPwd(kept, "ANN"));
  EXPECT_TRUE(OSGetPwd(kept, "BOB"));  // only the current user's password goes

  LoadUnits(std::string(kShellUnits) + "GLOBAL PROCEDURE ScriptLogout() BEGIN LOGOUTUSER(0, false); END;\n");
  ASSERT_GT(Open("CUDClass"), 0);
  e->loggedIn = 1;
  ASSERT_TRUE(QslCallByName("ScriptLogout", {}, nullptr));
  EXPECT_EQ(OpenCount(), 0);
  EXPECT_EQ(e->loggedIn, 0);
}

// A template applied twice keeps one editable part; an unknown code
// leaves the window's HTML as it was.
TEST_F(ShellWinTest, HtmlTemplateAppliedTwiceKeepsOneEditablePart) {
  BlockDesc* crm = NameToBlock("GlobalCRMBlock");
  ASSERT_NE(crm, nullptr);
  M4BlockSetInt(GetThreadCompno(), "GlobalCRMBlock", "HtmlLetters", 1);
  FileDesc2* reg = NameToVc(ggp, "HtmlTemplateVc");
  record t(reg);
  t.set_cstring("Code", "Offer");
  ASSERT_TRUE(RecordInsert(reg, t.get_dpr()));
  const int w = Open("HtmlLetDClass");
  ASSERT_GT(w, 0);
  ASSERT_TRUE(WindowHasHtmlEditor(short(w)));
  SetHtmlTemplate(short(w), hstring().copyc("Offer"));
  ASSERT_NE(WindowDesc(w)->html, nullptr);
  const std::string once = WindowDesc(w)->html;
  EXPECT_NE(once.find(std::string(kHtmlStartMarker) + "<p><br></p>" + kHtmlEndMarker), std::string::npos) << once;
  EXPECT_EQ(once.find("@@"), std::string::npos);
  SetHtmlTemplate(short(w), hstring().copyc("Offer"));
  const std::string twice = WindowDesc(w)->html;
  EXPECT_EQ(twice, once);
  SetHtmlTemplate(short(w), hstring().copyc("Nothing"));
  EXPECT_EQ(std::string(WindowDesc(w)->html), once);
}

// A new record of a cheque register opens its cheque window; an entry
// without the right to new records opens nothing.
TEST_F(ShellWinTest, NewChequeRecordsOpenTheirChequeWindows) {
  struct Case {
    const char* reg;
    int32_t level;
    const char* opens;  // "" nothing
  } cases[] = {{"BankOwnChkVc", 1, "OwnCheckDClass"}, {"BankChkVc", 3, "CheckDClass"}, {"BankChkVc", 2, ""}};
  for (const Case& c : cases) {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    RegisterEntry e;
    e.registerName = c.reg;
    e.state = c.level;
    OpenRegister(0, &e, 2);
    if (c.opens[0]) {
      EXPECT_GT(FindOpen(c.opens), 0) << c.reg;
    } else {
      EXPECT_EQ(OpenCount(), 0) << c.reg << " level " << c.level;
    }
  }
}

// A changed record is previewed but not printed to the printer.
TEST_F(ShellWinTest, PrintPreviewOfAChangedRecordButNoPrint) {
  const int w = Open("CUDClass", Customer("P1", "Pat"));
  ASSERT_GT(w, 0);
  SetRs(w, kRsChanged);
  ClearShellCommandCalls();
  DoHCopy(w, 0, 0, 0);
  EXPECT_TRUE(ShellCommandCalls().empty());
  DoHCopy(w, 1, 0, 0);
  EXPECT_EQ(ShellCommandCalls(), std::vector<std::string>{"DoHCopy " + std::to_string(w)});
}

}  // namespace

namespace {

// The server module is the user's current module "modServ": the windows
// and links that act for the server follow the module switch.
TEST_F(ShellWinTest, TheServerModuleIsTheCurrentModule) {
  EXPECT_FALSE(InServerModule());
  SetCurrentModule("modServ");
  EXPECT_TRUE(InServerModule());
  SetCurrentModule("modA");
  EXPECT_FALSE(InServerModule());
}

// The search field is the edit field named by the list-search name
// ("WinSearchField" unless the definitions named another); none without.
TEST_F(ShellWinTest, TheSearchFieldIsTheEditFieldOfTheSearchName) {
  WindowBeginDef("FindsWClass", kWinPlain, "", "");
  Use2View("CUVc");
  Edit4Field(10, 10, 50, "Code", M4Str, 1, 20, -1, 2, "Code", 0, "");
  Edit4Field(10, 30, 50, "Find", M4Str, 1, 60, -1, 2, "WinSearchField", 0, "");
  EndWindowDef();
  const int w = Open("FindsWClass");
  ASSERT_GT(w, 0);
  EXPECT_EQ(FindSearchField(w), 1);
  SetListSearchFieldName("Code");
  EXPECT_EQ(FindSearchField(w), -1) << "Code is bound to the register";
  SetListSearchFieldName("");
  const int plain = Open("PlainWClass");
  ASSERT_GT(plain, 0);
  EXPECT_EQ(FindSearchField(plain), -1);
}

}  // namespace
