// Archive windows on a fresh database: rows, counts and list state after a
// refill, owner replacement inside an archive, the personal window's pane,
// navigation links dropped on an archive, and what opening a record
// identifier does for links, imports and web addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/osheadless.h"
#include "platform/oslists.h"
#include "amain/compiler/compfixture.h"
#include "accounting/a4runs.h"
#include "amain/records/dbfixture.h"
#include "base/m4hand.h"
#include "commands/w4keys.h"
#include "commands/w4okcmd.h"
#include "controls/w4control.h"
#include "defs/d8lang.h"
#include "files/f4file.h"
#include "links/l4recid.h"
#include "wire/c4outstanding.h"
#include "links/l4archive.h"
#include "lists/u4strlist.h"
#include "links/l4rlinks.h"
#include "lists/u4drophilite.h"
#include "qobasm.h"
#include "records/m4dbread.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "platform/osweb.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "records/m4rows.h"
#include "records/m4record.h"
#include "startup/m4seams.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "values/m4textsearch.h"
#include "vm/m4execarea.h"
#include "vm/m4valapi.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "commands/w4shell.h"
#include "winmgr/w4htmledit.h"
#include "winmgr/w4master.h"
#include "winmgr/w4linkdata.h"
#include "winmgr/w4linking.h"
#include "platform/osquestion.h"
#include "controls/w4track.h"
#include "lists/u4recdrop.h"
#include "lists/u4rlselect.h"
#include "winmgr/w4chat.h"
#include "output/r4reptrack.h"
#include "output/r4screenlines.h"
#include "links/l4chatreqs.h"
#include "impex/i4attach.h"
#include "mail/n4attachfile.h"
#include "winmgr/w4title.h"
#include "winmgr/w4attach.h"
#include "links/l4windowdata.h"
#include "winmgr/w4qslfiles.h"
#include "records/m4companies.h"
#include "platform/oslists.h"
#include "winmgr/w4open.h"
#include "winmgr/w4recidopen.h"
#include "winmgr/w4window.h"
#include "winmgr/w4workflow.h"

namespace {

using namespace dbfixture;

constexpr const char kArchiveUnits[] =
    "WINDOW ArchiveWClass BEGIN WINDOWBEGIN(\"Archive\", ArchiveWClass, 0, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW LinkCentralWClass BEGIN WINDOWBEGIN(\"Links\", LinkCentralWClass, 0, \"\"); USEVIEW(RcVc); "
    "EndWindow; END;\n"
    "WINDOW PersonalWClass BEGIN WINDOWBEGIN(\"Personal\", PersonalWClass, 0, \"\"); USEVIEW(RcVc); "
    "EndWindow; END;\n"
    "WINDOW WebPageClass BEGIN WINDOWBEGIN(\"Web\", WebPageClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW CustLClass BEGIN WINDOWBEGIN(\"Customers\", CustLClass, 1, \"\"); EndWindow; END;\n"
    "WINDOW MasterWClass BEGIN WINDOWBEGIN(\"Master\", MasterWClass, 0, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW NPTSIVCashDClass BEGIN WINDOWBEGIN(\"Cash\", NPTSIVCashDClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW RestAccDClass BEGIN WINDOWBEGIN(\"Rest\", RestAccDClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW RestAccPriceLookupDClass BEGIN WINDOWBEGIN(\"Lookup\", RestAccPriceLookupDClass, 0, \"\"); "
    "EndWindow; END;\n"
    "WINDOW HtmlLetDClass BEGIN WINDOWBEGIN(\"Letter\", HtmlLetDClass, 3, \"\"); USEVIEW(LetVc); "
    "EditField(10, 10, 300, \"Text\", 3, Memo, false, \"\"); EndWindow; END;\n"
    "WINDOW AttLClass BEGIN WINDOWBEGIN(\"Files\", AttLClass, 1, \"\"); USEVIEW(Attach2Vc); "
    "RECORDLIST(5, 10, 500, 416); RLCOLKEY(10, 0, \"No\", SerNr, false, SerNr); EndWindow; END;\n"
    "WINDOW LetDClass BEGIN WINDOWBEGIN(\"Letter\", LetDClass, 3, \"\"); USEVIEW(LetVc); "
    "EditField(10, 10, 300, \"Text\", 3, Memo, false, \"\"); EndWindow; END;\n"
    "WINDOW ChatWClass BEGIN WINDOWBEGIN(\"Chat\", ChatWClass, 0, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW ConfPresDClass BEGIN WINDOWBEGIN(\"Presentation\", ConfPresDClass, 3, \"\"); USEVIEW(ConfPresVc); "
    "EndWindow; END;\n"
    "WINDOW CustRClass BEGIN WINDOWBEGIN(\"Customer Report\", CustRClass, 4, \"\"); USEVIEW(RcVc); EndWindow; "
    "END;\n"
    "WINDOW ToDoWClass BEGIN WINDOWBEGIN(\"To do\", ToDoWClass, 0, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW WorkflowWClass BEGIN WINDOWBEGIN(\"Workflow\", WorkflowWClass, 0, \"\"); USEVIEW(RcVc); "
    "WORKFLOWMANAGER(5, 10, -10, -10, \"\"); EndWindow; END;\n";

std::string ArchiveS(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0)); }

class ArchiveTest : public DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "f1", M4Str, 120},
             {RecordField, "f2", M4Str, 60}, {RecordField, "Media", M4Int}, {MainKeyBegin, "repname"},
             {KeySegment, "repname"}, {EndRecord}});
    Declare({{RecordBegin, "NavLinkVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "WindowName", M4Str, 60},
             {RecordField, "Comment", M4Str, 60}, {RecordField, "Description", M4Str, 60},
             {RecordField, "LinkComm", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "WebNavLinkVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "OpenType", M4Int},
             {RecordField, "URL", M4Str, 250}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "LetVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "HtmlFlag", M4Int},
             {RecordField, "HtmlTemplate", M4Str, 20}, {RecordField, "Memo", M4TextField}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ConfVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "AddrName", M4Str, 60},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ConfPresVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Text", M4Str, 60},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ArchiveVc"}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ActVc"}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
             {RecordField, "RepMark", M4Int}, {RecordField, "UUID", M4UUID},
             {RecordField, "ContentId", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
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
    ASSERT_EQ(CompileUnitText(exec, comp, kArchiveUnits, &code), "");
    qob_ = tmp.file("archive.qob");
    WriteBytes(qob_, QobFileBytes({{"qsl/archive.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    ASSERT_TRUE(MakeQob(qob_.c_str(), 0, exec));
    ClearRecidOpenerCalls();
    HeadlessDesktopReset();
  }
  void TearDown() override {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    Wst().frontWn = Wst().keyWn = 0;
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    ClearAllWindowDefs();
    UnmapQob(qob_.c_str());
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    DbTest::TearDown();
  }
  // A record of the register with SerNr n and the given texts, stored.
  hstring Store(const char* reg, int32_t n, std::vector<std::pair<const char*, const char*>> texts,
                std::vector<std::pair<const char*, int16_t>> ints = {}) {
    FileDesc2* d = NameToVc(ggp, reg);
    record r(d);
    r.set_long("SerNr", n);
    for (const auto& [field, value] : texts) r.set_cstring(field, value);
    for (const auto& [field, value] : ints) r.set_integer(field, value);
    EXPECT_TRUE(RecordInsert(d, r.get_dpr()));
    hstring id;
    BuildRecordIdStrH(d, 1, r.get_dpr(), id);
    return id;
  }
  void Link(const hstring& from, const hstring& to) {
    hstring c;
    ASSERT_TRUE(RLinkPost(from, to, c.copyc("x"), 0));
  }
  glExecType* exec = nullptr;
  std::string qob_;
};

// The bottom-bar count text for 0, 1, 3 and 5 rows.
TEST_F(ArchiveTest, CountTextsFollowTheNumberOfRows) {
  auto ui = [](int n) {
    hstring t;
    HSetStr(t, n);
    return ArchiveS(t);
  };
  std::string out;
  const struct {
    int count;
    std::string text;
  } cases[] = {{0, ui(1386)}, {1, ui(1387)}, {3, "3" + ui(1389)}, {4, "4" + ui(1389)}, {5, "5" + ui(1388)}};
  for (const auto& c : cases) {
    GetArchiveWClassSubscript(c.count, out);
    EXPECT_EQ(out, c.text) << c.count;
  }
}

// A record with seven attachments: the list length is 8 and nothing is
// selected; rows read back in order; a row past the end is empty.
TEST_F(ArchiveTest, ARefillSetsTheListStateAndRowsReadBack) {
  const hstring order = OrderId(1);
  for (int i = 1; i <= 7; i++) Link(order, Store("Attach2Vc", i, {{"FileName", "f.txt"}}));
  const int wn = OpenSubArchiveWindow(order, 0, "", false);
  ASSERT_GT(wn, 0);
  EXPECT_EQ(ArchiveS(WindowDesc(wn)->subset), ArchiveS(order));
  EXPECT_EQ(CountArchiveRows(wn), 7);
  acdesc* list = WindowAcd(wn, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->last, 8);
  EXPECT_EQ(list->selectedRow, -1);
  hstring target;
  EXPECT_TRUE(GetArchiveWRecid(wn, 6, &target, nullptr, nullptr, nullptr));
  EXPECT_GT(target.length(), 0);
  std::string text;
  int icon = -1;
  GetArchiveRow(wn, 7, text, &icon, nullptr, nullptr, nullptr);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(icon, 492);  // character 22 shows as icon 492
  target = hstring();
  EXPECT_FALSE(GetArchiveWRecid(wn, 7, &target, nullptr, nullptr, nullptr));
  EXPECT_EQ(target.length(), 0);
  GetArchiveRow(wn, 8, text, &icon, nullptr, nullptr, nullptr);
  EXPECT_EQ(text, "");
  EXPECT_EQ(icon, 0);
  // With nothing selected OK opens nothing.
  const int before = [] {
    int n = 0;
    for (int w = 1; w <= 100; w++) n += WindowOpen(w) ? 1 : 0;
    return n;
  }();
  ArchiveWOK(wn, true);
  int after = 0;
  for (int w = 1; w <= 100; w++) after += WindowOpen(w) ? 1 : 0;
  EXPECT_EQ(after, before);
}

// Inside an archive the archive of another record replaces its owner; from
// a personal window the archive becomes its pane.
TEST_F(ArchiveTest, AnArchiveIsReusedAndAPersonalWindowGetsItAsPane) {
  const hstring first = OrderId(1), second = OrderId(2);
  const int wn = OpenSubArchiveWindow(first, 0, "", false);
  ASSERT_GT(wn, 0);
  EXPECT_EQ(OpenSubArchiveWindow(second, short(wn), "", false), 0);
  EXPECT_EQ(ArchiveS(WindowDesc(wn)->subset), ArchiveS(second));
  record rc(NameToVc(ggp, "RcVc"), WindowDesc(wn)->ra, nullptr);
  hstring f1;
  rc.get_string("f1", f1);
  rc.abandon();
  EXPECT_EQ(ArchiveS(f1), ArchiveS(second));

  const int personal = WOpen("PersonalWClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(personal, 0);
  const int pane = OpenSubArchiveWindow(first, short(personal), "", false);
  ASSERT_GT(pane, 0);
  EXPECT_NE(pane, wn);
  EXPECT_EQ(WindowDesc(pane)->mwn, personal);
}

// A register dropped on an archive becomes a navigation link of its owner.
TEST_F(ArchiveTest, ADroppedRegisterBecomesANavigationLinkRow) {
  const hstring order = OrderId(3);
  const int wn = OpenSubArchiveWindow(order, 0, "", false);
  ASSERT_GT(wn, 0);
  ASSERT_TRUE(DoDropRegisterOnArchive(wn, "CustLClass", "Customers", "VIP"));
  FileDesc2* nav = NameToVc(ggp, "NavLinkVc");
  record stored(nav);
  stored.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(nav, stored.get_dpr(), 1, kIxExact, nullptr, nullptr));
  hstring text;
  stored.get_string("LinkComm", text);
  hstring expected;
  HSetStr(expected, 2251);
  EXPECT_EQ(ArchiveS(text), ArchiveS(expected));
  hstring target;
  BuildRecordIdStrH(nav, 1, stored.get_dpr(), target);
  record link(links);
  link.set_string("FromRecidStr", order);
  link.set_string("ToRecidStr", target);
  EXPECT_TRUE(m4_ReadFirstLPMain(links, link.get_dpr(), 2, kIxExact, nullptr, nullptr));
  // Opening the row opens the list of the dropped class with its subset.
  EXPECT_EQ(OpenRecidStrWindow2(wn, target, 0, true, "", ""), 0);
  const int list = WNameFind("CustLClass", CurCompileType());
  ASSERT_GT(list, 0);
  EXPECT_EQ(ArchiveS(WindowDesc(list)->subset), "VIP");
}

// A navigation link naming an import starts it only for a user whose access
// allows that import.
TEST_F(ArchiveTest, ALinkedImportStartsOnlyWithAccess) {
  const hstring link = Store("NavLinkVc", 1, {{"WindowName", "CUIn"}, {"Description", "CUIn"}});
  EXPECT_EQ(OpenRecidStrWindow2(0, link, 0, true, "", ""), 0);
  ASSERT_EQ(RecidOpenerCalls(), (std::vector<std::string>{"import CUIn"}));
  ClearRecidOpenerCalls();
  auto access = std::make_shared<SlotAccessRec>();
  access->defaultLevel = 1;
  AddOneLineToAccess(*access, 0, 7, "CUIn", 5);
  const m4_slot_id saved = GetThreadSlotno();
  const m4_slot_id slot = FreeClientSlot();
  SetThreadSlotno(slot);
  SetSlotAccess(slot, access);
  EXPECT_EQ(OpenRecidStrWindow2(0, link, 0, true, "", ""), 0);
  EXPECT_TRUE(RecidOpenerCalls().empty());
  SetSlotAccess(slot, nullptr);
  SetThreadSlotno(saved);
}

// Web links: type 0 opens the web page window for web addresses only, type
// 1 hands the address to the browser, type 2 does nothing.
TEST_F(ArchiveTest, WebLinksOpenOnlyWebAddresses) {
  std::vector<std::string> opened;
  static std::vector<std::string>* sink = nullptr;
  sink = &opened;
  OSSetURLOpener([](const std::string& target) {
    sink->push_back(target);
    return true;
  });
  const struct {
    int16_t type;
    const char* url;
    bool window;
    bool browser;
  } cases[] = {{0, "https://example.org/a", true, false}, {0, "file:///etc/passwd", false, false},
               {1, "http://example.org/b", false, true},  {1, "javascript:alert(1)", false, false},
               {2, "https://example.org/c", false, false}};
  int n = 0;
  for (const auto& c : cases) {
    opened.clear();
    const hstring id = Store("WebNavLinkVc", ++n, {{"URL", c.url}}, {{"OpenType", c.type}});
    const int wn = OpenRecidStrWindow2(0, id, 0, true, "", "");
    EXPECT_EQ(wn > 0, c.window) << c.url;
    if (wn > 0) {
      EXPECT_EQ(ArchiveS(WindowDesc(wn)->subset), c.url);
    }
    EXPECT_EQ(opened.size(), c.browser ? 1u : 0u) << c.url;
  }
  OSSetURLOpener(nullptr);
}

// The user's rows of "LocalLoginBlock" hold "OnLoginWindow" 3 and then 8:
// the last wins, and the master window becomes a new cash sale; another
// user's row does not count.
TEST_F(ArchiveTest, TheLastLoginWindowRowOfTheUserChoosesTheMaster) {
  Declare({{BlockBegin, "LocalLoginBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "Code", M4Str, 20},
           {ArrayField, "OnLoginWindow", M4Int}, {EndArray}, {EndBlock}});
  BlockDesc* block = NameToBlock("LocalLoginBlock");
  ASSERT_NE(block, nullptr);
  M4Handle rows = nullptr;
  const struct {
    const char* code;
    int16_t choice;
  } entries[] = {{"ANN", 3}, {"BOB", 5}, {"ANN", 8}};
  for (const auto& e : entries) {
    M4Handle one = nullptr;
    void* r = EmptyBlockRow(block, &one);
    hstring code;
    B4RowSetStr(block, r, "Code", code.copyc(e.code));
    B4RowSet(block, r, BlockRowFieldNumber(block, "OnLoginWindow"), &e.choice);
    BlockRowInsert(block, &rows, BlockRowCnt(block, rows), r);
    DisposeBlockRow(block, &one);
  }
  ASSERT_EQ(m4_BlockUpdate(block, rows, HandleSize(rows), true), 0);
  DisposeBlock(block, &rows);
  const m4_slot_id saved = GetThreadSlotno();
  const m4_slot_id slot = FreeClientSlot();
  AppSlotArrForSlotId(slot)->sign = "BOB";
  SetThreadSlotno(slot);
  EXPECT_EQ(CurUserLogInWindow(), 5);
  AppSlotArrForSlotId(slot)->sign = "CARL";
  EXPECT_EQ(CurUserLogInWindow(), -1);
  AppSlotArrForSlotId(slot)->sign = "ANN";
  EXPECT_EQ(CurUserLogInWindow(), 8);
  const int wn = OpenMasterW(0, true);
  ASSERT_GT(wn, 0);
  EXPECT_STREQ(WindowDesc(wn)->wclass, "NPTSIVCashDClass");
  SetThreadSlotno(saved);
  EXPECT_EQ(CurUserLogInWindow(), -1);
}

// Windows listed to close when the master opens are closed; in personal
// mode 1 the master is the personal window with the archive as its pane at
// the fixed rectangle.
TEST_F(ArchiveTest, TheMasterClosesItsListAndShowsThePersonalPane) {
  const int extra = WOpen("CustLClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(extra, 0);
  CloseWindowWhenNavCtrOpens(extra);
  const int master = OpenMasterW(0, true);
  ASSERT_GT(master, 0);
  EXPECT_EQ(WNameFind("CustLClass", CurCompileType()), 0);
  EXPECT_STREQ(WindowDesc(master)->wclass, "MasterWClass");
  Wst().personalMode = 1;
  const int personal = OpenMasterW(0, true);
  Wst().personalMode = 0;
  ASSERT_GT(personal, 0);
  EXPECT_STREQ(WindowDesc(personal)->wclass, "PersonalWClass");
  const M4Rect r = WindowDesc(personal)->panert;
  EXPECT_EQ(std::vector<int>({r.top, r.left, r.bottom, r.right}), std::vector<int>({80, 370, 500, 840}));
  int panes = 0;
  for (int w = 1; w <= 100; w++)
    if (WindowOpen(w) && std::string(WindowDesc(w)->wclass) == "ArchiveWClass" && WindowDesc(w)->mwn == personal)
      panes++;
  EXPECT_EQ(panes, 1);
}

// A single click acts as OK only on small devices, after a double click,
// under a touch-look mother or under a restaurant window.
TEST_F(ArchiveTest, ASingleClickActsAsOkByTheWindowsMother) {
  const int rest = WOpen("RestAccDClass", nullptr, 0, 0, nullptr);
  const int lookup = WOpen("RestAccPriceLookupDClass", nullptr, 0, short(rest), nullptr);
  const int child = WOpen("CustLClass", nullptr, 0, short(rest), nullptr);
  const int plain = WOpen("CustLClass", nullptr, 0, 0, nullptr);
  ASSERT_TRUE(rest > 0 && lookup > 0 && child > 0 && plain > 0);
  EXPECT_FALSE(DoOKAllowed(lookup));
  EXPECT_TRUE(DoOKAllowed(child));
  EXPECT_FALSE(DoOKAllowed(plain));
  Wst().doubleClick = true;
  EXPECT_TRUE(DoOKAllowed(lookup));
  Wst().doubleClick = false;
}

TEST(MasterRules, AutoSizeByModeAndClassName) {
  const struct {
    const char* cls;
    int mode;
    bool sized;
  } cases[] = {{"IVDClass", 0, true},   {"CustRClass", 0, true}, {"MailEClass", 0, true}, {"ivvclass", 0, true},
               {"SetTClass", 0, true},  {"CustLClass", 0, false}, {"MasterWClass", 0, false},
               {"MasterWClass", 1, true}, {"IVDClass", 2, false}};
  for (const auto& c : cases) EXPECT_EQ(WindowShouldBeAutoSized(c.cls, c.mode), c.sized) << c.cls << c.mode;
}

// The last login company is found by comparing the stored text with the
// companies' codes: the decimal number of a company whose code differs
// finds nothing and row 1 is selected.
TEST_F(ArchiveTest, TheLastLoginCompanyIsFoundByItsCode) {
  Declare({{BlockBegin, "LocalLoginOptBlock"}, {RecordField, "LastUsedCompCode", M4Str, 20}, {EndBlock}});
  std::vector<CompanyRow> rows(3);
  rows[0].compCode = "1";
  rows[1].compCode = "ACME";
  rows[2].compCode = "3";
  ASSERT_FALSE(SetUpCompanyListFromRows(rows));
  const int wn = WOpen("CustLClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(wn, 0);
  const struct {
    const char* stored;
    int row;
  } cases[] = {{"3", 3}, {"2", 1}, {"ACME", 2}, {"", 1}};
  for (const auto& c : cases) {
    hstring text;
    M4BlockSetText(1, "LocalLoginOptBlock", "LastUsedCompCode", text.copyc(c.stored));
    MarkLastLoginCompany(wn);
    EXPECT_EQ(WindowDesc(wn)->seltype, 2);
    HeadlessList* list = HeadlessListOf(wn);
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(list->selection.empty()) << c.stored;
    EXPECT_EQ(list->selection.back(), c.row - 1) << c.stored;  // the table index of the row
  }
  ClearCompanyTable();
}

// The page of a letter window: a text is escaped ("<" as "&lt;", CR LF as
// "<br>") inside the skeleton; a page holding the marker after its head is
// kept; a marker at the text's start is wrapped again; no text gives the
// bare skeleton; a new letter's template goes in once.
TEST_F(ArchiveTest, WindowHtmlEscapesTextAndKeepsPages) {
  const std::string skeleton = kHtmlSkeleton, end = "</body></html>";
  const std::string page = skeleton + "<p>kept</p>" + end;
  const struct {
    std::string text, html;
  } cases[] = {
      {"a<b\r\nc\rd", skeleton + "a&lt;b<br>c<br>d" + end},
      {page, page},
      {std::string(kHtmlMarker) + "x", skeleton + "&lt;!-- C40B8AB0-667B-4B3F-987A-3986D48C1CE0 --&gt;x" + end},
      {"", skeleton + end},
  };
  FileDesc2* let = NameToVc(ggp, "LetVc");
  for (const auto& c : cases) {
    const int wn = WOpen("HtmlLetDClass", nullptr, 0, 0, nullptr);
    ASSERT_GT(wn, 0);
    // The text field holds a handle of the text.
    char* field = static_cast<char*>(WindowDesc(wn)->ra) + FieldNameDescC(let, "Memo")->fo;
    handle_dummy_struct* old = nullptr;
    std::memcpy(&old, field, sizeof old);
    if (old && old != reinterpret_cast<handle_dummy_struct*>(intptr_t(-1))) m4free(old);
    handle_dummy_struct* h = c.text.empty() ? nullptr : M4HandleFromMem(c.text.data(), int(c.text.size()));
    std::memcpy(field, &h, sizeof h);
    hstring html;
    GetWindowHtml(short(wn), html);
    EXPECT_EQ(ArchiveS(html), c.html) << c.text;
    EXPECT_STREQ(WindowDesc(wn)->html, c.html.c_str());
    WClose(short(wn), 1);
  }
  // A new letter with a template: inserted once, even after the body is
  // emptied again.
  const int wn = WOpen("HtmlLetDClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(wn, 0);
  WindowDesc(wn)->rs = 1;
  record r(let, WindowDesc(wn)->ra, nullptr);
  r.set_integer("HtmlFlag", 1);
  r.set_cstring("HtmlTemplate", "Offer");
  r.abandon();
  hstring html;
  auto templates = [] {
    int n = 0;
    for (const std::string& call : ShellCommandCalls()) n += call.rfind("SetHtmlTemplate", 0) == 0 ? 1 : 0;
    return n;
  };
  const int before = templates();
  GetWindowHtml(short(wn), html);
  EXPECT_EQ(templates(), before + 1);
  m4free(WindowDesc(wn)->html);
  WindowDesc(wn)->html = nullptr;
  GetWindowHtml(short(wn), html);
  EXPECT_EQ(templates(), before + 1);
}

// A summary installed with new flags refreshes the link buttons once; the
// same again does not. A file attached from an archive becomes a row and
// marks its mother as having attachments; a window of access level 5 and
// a file that cannot be read attach nothing.
TEST_F(ArchiveTest, LinkSummariesAndAttachedFiles) {
  const hstring letter = Store("LetVc", 5, {});
  const int wn = WOpen("HtmlLetDClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(wn, 0);
  record_window_data rwd;
  rwd.otherLink = 1;
  rwd.tint = 19;
  const int before = HeadlessWindowOf(wn)->refreshes;
  ShowRLinkf(wn, rwd);
  EXPECT_EQ(HeadlessWindowOf(wn)->refreshes, before + 1);
  ShowRLinkf(wn, rwd);
  EXPECT_EQ(HeadlessWindowOf(wn)->refreshes, before + 1);
  ASSERT_NE(WindowRWD(wn), nullptr);
  EXPECT_EQ(WindowRWD(wn)->tint, 19);

  const int archive = OpenSubArchiveWindow(letter, short(wn), "", true);
  ASSERT_GT(archive, 0);
  const std::string file = tmp.file("notes.txt");
  WriteBytes(file, "some notes");
  WindowDesc(archive)->accesslevel = 5;
  EXPECT_FALSE(AttachFile(archive, file.c_str()));
  WindowDesc(archive)->accesslevel = 1;
  EXPECT_FALSE(AttachFile(archive, tmp.file("missing.txt").c_str()));
  ASSERT_TRUE(AttachFile(archive, file.c_str()));
  EXPECT_EQ(CountArchiveRows(archive), 1);
  std::string text;
  int icon = 0;
  GetArchiveRow(archive, 1, text, &icon, nullptr, nullptr, nullptr);
  EXPECT_NE(text.find("notes.txt"), std::string::npos) << text;
  EXPECT_EQ(WindowRWD(wn)->linked, 1);
}

// A record window reads what links to its record when it opens with it:
// the linked-records flag is set, and the link removed from its
// linked-records window clears it, so the window's icons tell the record's links.
TEST_F(ArchiveTest, ARecordWindowKnowsItsRecordsLinks) {
  const hstring letter = Store("LetVc", 6, {}), other = Store("LetVc", 7, {});
  Link(letter, other);
  FileDesc2* reg = NameToVc(ggp, "LetVc");
  record shown(reg);
  shown.set_long("SerNr", 6);
  ASSERT_TRUE(m4_ReadFirstLPMain(reg, shown.get_dpr(), 1, kIxExact, nullptr, nullptr));
  const int wn = OpenNamedViewSubset(-1, "LetDClass", shown.get_dpr(), 1, 0, "", "", false, false, true);
  ASSERT_GT(wn, 0);
  ASSERT_NE(WindowRWD(wn), nullptr);
  EXPECT_EQ(WindowRWD(wn)->otherLink, 1);
  EXPECT_EQ(WindowRWD(wn)->linked, 0);

  const int archive = OpenLinkCentralWindow(wn);
  ASSERT_GT(archive, 0);
  WindowDesc(archive)->seltype = 2;
  bool selected = false;
  for (int row = 0; row < CountArchiveRows(archive) && !selected; row++) {
    hstring target;
    if (GetArchiveWRecid(archive, row, &target, nullptr, nullptr, nullptr) && target.eq(other)) {
      OSSLSetNoSelected(archive, row + 1);
      selected = true;
    }
  }
  ASSERT_TRUE(selected);
  RemoveLink(archive);
  EXPECT_EQ(WindowRWD(wn)->otherLink, 0) << "the link removed is no longer shown";
}

// The workflow panel's read of its rows tells its record window what links
// to the record, linked since the window read it; a record window that
// shows another record since keeps what it has.
TEST_F(ArchiveTest, TheWorkflowPanelHandsItsRecordWindowTheLinks) {
  const hstring letter = Store("LetVc", 11, {}), other = Store("LetVc", 12, {});
  FileDesc2* reg = NameToVc(ggp, "LetVc");
  record shown(reg);
  shown.set_long("SerNr", 11);
  ASSERT_TRUE(m4_ReadFirstLPMain(reg, shown.get_dpr(), 1, kIxExact, nullptr, nullptr));
  const int wn = OpenNamedViewSubset(-1, "LetDClass", shown.get_dpr(), 1, 0, "", "", false, false, true);
  ASSERT_GT(wn, 0);
  ASSERT_NE(WindowRWD(wn), nullptr);
  EXPECT_EQ(WindowRWD(wn)->otherLink, 0);
  Link(letter, other);
  const int flow = OpenWorkflowWindow(wn);
  ASSERT_GT(flow, 0);
  EXPECT_EQ(WindowRWD(wn)->otherLink, 1) << "the record window does not show the link the panel read";

  // The window moved on to the other record (no links from it): a refill
  // of the panel on the first record leaves the window's summary alone.
  record next(reg);
  next.set_long("SerNr", 12);
  ASSERT_TRUE(m4_ReadFirstLPMain(reg, next.get_dpr(), 1, kIxExact, nullptr, nullptr));
  CopyPost(reg, next.get_dpr(), WindowDesc(wn)->ra);
  record_window_data none;
  ShowRLinkf(wn, none);
  FillArchiveW(flow);
  EXPECT_EQ(WindowRWD(wn)->otherLink, 0) << "the summary of another record was handed over";
}

// The rows a server sends after the window asked for them: the list takes
// their count, no row chosen, and the native list is told to show them
// (it showed the rows it had before the answer).
TEST_F(ArchiveTest, RowsThatArriveLaterAreShown) {
  const hstring letter = Store("LetVc", 8, {});
  Link(letter, Store("ArchiveVc", 3, {}));
  Link(letter, Store("Attach2Vc", 4, {{"FileName", "a.txt"}}));
  const int wn = OpenSubArchiveWindow(letter, 0, "", true);
  ASSERT_GT(wn, 0);
  const int rows = CountArchiveRows(wn);
  ASSERT_EQ(rows, 2);
  auto* list = static_cast<handle_dummy_struct*>(WindowDesc(wn)->archiveList);
  const std::string bytes(reinterpret_cast<const char*>(list), size_t(m4blocksize(list)));
  // The answer: the rows as one handle (length, bytes, a pad byte).
  std::string reply;
  for (int shift = 24; shift >= 0; shift -= 8) reply += char((bytes.size() >> shift) & 0xFF);
  reply += bytes;
  if (bytes.size() & 1) reply += '\0';
  m4free(list);
  WindowDesc(wn)->archiveList = nullptr;
  acdesc* state = WindowAcd(wn, 0);
  ASSERT_NE(state, nullptr);
  state->last = 1;
  state->selectedRow = 0;
  const int reloads = ListReloadsAsked(wn);
  m4message answer;
  answer.window = wn;
  answer.reader.set(reply.data(), int32_t(reply.size()), 0);
  Send_FillArchiveW_Callback(&answer);
  EXPECT_EQ(CountArchiveRows(wn), rows);
  EXPECT_EQ(state->last, rows + 1);
  EXPECT_EQ(state->selectedRow, -1);
  EXPECT_GT(ListReloadsAsked(wn), reloads);
}

// Linking by dragging and removing links from an archive.
class LinkingTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    Track() = TrackState{};
  }
  void TearDown() override {
    Track() = TrackState{};
    ArchiveTest::TearDown();
  }
  bool HasLink(const hstring& from, const hstring& to) {
    record link(links);
    link.set_string("FromRecidStr", from);
    link.set_string("ToRecidStr", to);
    return m4_ReadFirstLPMain(links, link.get_dpr(), 2, kIxExact, nullptr, nullptr);
  }
  // Selects the archive row whose target is id; false when none shows it.
  bool SelectRow(int wn, const hstring& id) {
    WindowDesc(wn)->seltype = 2;
    for (int row = 0; row < CountArchiveRows(wn); row++) {
      hstring target;
      if (GetArchiveWRecid(wn, row, &target, nullptr, nullptr, nullptr) && target.eq(id)) {
        OSSLSetNoSelected(wn, row + 1);
        return true;
      }
    }
    return false;
  }
  // The 1-based row of the archive showing id; 0 for none.
  int RowOf(int wn, const hstring& id) {
    for (int row = 0; row < CountArchiveRows(wn); row++) {
      hstring target;
      if (GetArchiveWRecid(wn, row, &target, nullptr, nullptr, nullptr) && target.eq(id)) return row + 1;
    }
    return 0;
  }
};

// A row dragged from archive A onto archive B moves its link; with the
// copy modifier both owners keep it. A folder row does not travel between
// archives, and an archive dropped on itself off its rows changes nothing.
TEST_F(LinkingTest, ArchiveRowsMoveOrCopyBetweenArchives) {
  const hstring a = OrderId(1), b = OrderId(2);
  const hstring file = Store("Attach2Vc", 1, {{"FileName", "f.txt"}});
  const hstring folder = Store("ArchiveVc", 1, {});
  Link(a, file);
  Link(a, folder);
  const int wa = OpenSubArchiveWindow(a, 0, "", true), wb = OpenSubArchiveWindow(b, 0, "", true);
  ASSERT_TRUE(wa > 0 && wb > 0 && wa != wb);
  TrackState& t = Track();
  t.dropWn = short(wb);
  t.dragArchiveRow = RowOf(wa, file);
  ASSERT_GT(t.dragArchiveRow, 0);
  RLinkWindow(wa, false);
  EXPECT_TRUE(HasLink(b, file));
  EXPECT_FALSE(HasLink(a, file));
  EXPECT_EQ(CountArchiveRows(wb), 1);
  EXPECT_EQ(WindowAcd(wa, 0)->selectedRow, -1);

  t.dropWn = short(wa);
  t.dragArchiveRow = RowOf(wb, file);
  RLinkWindow(wb, true);
  EXPECT_TRUE(HasLink(a, file));
  EXPECT_TRUE(HasLink(b, file));

  const int beeps = HeadlessBeeps();
  t.dropWn = short(wb);
  t.dragArchiveRow = RowOf(wa, folder);
  RLinkWindow(wa, false);
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);
  EXPECT_FALSE(HasLink(b, folder));
  EXPECT_TRUE(HasLink(a, folder));

  t.dropWn = short(wa);
  t.dragArchiveRow = RowOf(wa, file);
  RLinkWindow(wa, false);
  EXPECT_TRUE(HasLink(a, file));
}

// A row dragged from an archive onto a window of its record's register
// stores a copy of that row's record there, not of its neighbour's (the
// reset hook gives the copy a serial number of its own).
TEST_F(LinkingTest, AnArchiveRowDroppedOnItsRegistersWindowStoresThatRowsRecord) {
  const hstring owner = OrderId(1);
  Link(owner, Store("Attach2Vc", 1, {{"FileName", "first.txt"}}));
  const hstring second = Store("Attach2Vc", 2, {{"FileName", "second.txt"}});
  Link(owner, second);
  Link(owner, Store("Attach2Vc", 3, {{"FileName", "third.txt"}}));
  RegisterNativeHook("Attach2VcRecordReset", [](FileDesc2* reg, void* image, void*, int, int, int) {
    record r(reg, image, nullptr);
    r.set_long("SerNr", r.get_long("SerNr") + 100);
    r.abandon();
    return 0;
  });
  SetAllFideToClosed();
  const int archive = OpenSubArchiveWindow(owner, 0, "", true);
  const int files = WOpen("AttLClass", nullptr, 0, 0, nullptr);
  ASSERT_TRUE(archive > 0 && files > 0);
  TrackState& t = Track();
  t.dropWn = short(files);
  t.dragArchiveRow = RowOf(archive, second);
  ASSERT_GT(t.dragArchiveRow, 0);
  DropRecOnWindow(archive);
  RegisterNativeHook("Attach2VcRecordReset", nullptr);
  SetAllFideToClosed();
  FileDesc2* att = NameToVc(ggp, "Attach2Vc");
  auto stored = [&](int32_t serial) {
    record r(att);
    r.set_long("SerNr", serial);
    if (!m4_ReadFirstLPMain(att, r.get_dpr(), 0, kIxExact, nullptr, nullptr)) return std::string("none");
    hstring name;
    r.get_string("FileName", name);
    return ArchiveS(name);
  };
  EXPECT_EQ(stored(102), "second.txt");
  EXPECT_EQ(stored(101), "none");
  EXPECT_EQ(stored(103), "none");
}

// A row dragged over a folder row of another archive frames that row; the
// drop then links the row from the folder, not from the archive's owner.
TEST_F(LinkingTest, ARowDroppedOnAFolderRowLinksFromTheFolder) {
  const hstring a = OrderId(1), b = OrderId(2);
  const hstring file = Store("Attach2Vc", 1, {{"FileName", "f.txt"}});
  const hstring folder = Store("ArchiveVc", 1, {});
  Link(a, file);
  Link(b, folder);
  const int wa = OpenSubArchiveWindow(a, 0, "", true), wb = OpenSubArchiveWindow(b, 0, "", true);
  ASSERT_TRUE(wa > 0 && wb > 0 && wa != wb);
  M4Rect area{};
  ASSERT_TRUE(GetArchiveRect(wb, &area));
  CalcRect(wb, &area);
  HeadlessSetArchList(wb, OsArchListGeometry{area.left + 1, area.top + 1, 200, 18});
  const int row = RowOf(wb, folder) - 1;
  ASSERT_GE(row, 0);
  ASSERT_EQ(ArchiveRowKind(wb, row), 23);
  TrackState& t = Track();
  t.window = int16_t(wa);
  t.mode = 24;
  RlistHiliteDropField(wb, MakeM4Point(area.top + 1 + 18 * row + 9, area.left + 50));
  ASSERT_TRUE(t.archiveRowFlag);
  EXPECT_EQ(t.archiveRow, row);
  t.mode = 0;
  t.dropWn = int16_t(wb);
  t.dragArchiveRow = RowOf(wa, file);
  RLinkWindow(wa, true);
  EXPECT_TRUE(HasLink(folder, file));
  EXPECT_FALSE(HasLink(b, file));
}

// A record window's tool icon dragged out and dropped: onto another record
// window it links that window's record to the dragged one, and the drop
// window's icons tell it; onto the window it came from, or onto a list
// (where the record itself is dropped), no link is stored.
TEST_F(LinkingTest, ARecordDraggedOntoAnotherRecordWindowIsLinkedFromIt) {
  const hstring six = Store("LetVc", 6, {}), seven = Store("LetVc", 7, {});
  FileDesc2* let = NameToVc(ggp, "LetVc");
  auto open = [&](int32_t n) {
    record r(let);
    r.set_long("SerNr", n);
    EXPECT_TRUE(m4_ReadFirstLPMain(let, r.get_dpr(), 1, kIxExact, nullptr, nullptr));
    const int wn = OpenNamedViewSubset(-1, "LetDClass", r.get_dpr(), 1, 0, "", "", false, false, true);
    if (wn > 0) WindowDesc(wn)->rs = 0;
    return wn;
  };
  const int source = open(6), target = open(7);
  const int list = WOpen("AttLClass", nullptr, 0, 0, nullptr);
  ASSERT_TRUE(source > 0 && target > 0 && list > 0);
  // The press on the icon and the drop on window `onto`, as the desktop's
  // drag hands them to the core.
  auto drag = [&](int onto) {
    TrackState& t = Track();
    t.mode = 4;
    MarkTrackPress(source);
    t.rect = M4Rect{30, 400, 50, 420};
    t.text = "Record";
    t.dropField = -1;
    SetDropWindow(onto);
    M4EndTrack(onto, onto, MakeM4Point(200, 100), false);
  };
  struct Case {
    int onto;
    bool sevenToSix, sixToSix;
  };
  for (const Case& c : {Case{list, false, false}, Case{source, false, false}, Case{target, true, false}}) {
    drag(c.onto);
    EXPECT_EQ(HasLink(seven, six), c.sevenToSix) << c.onto;
    EXPECT_EQ(HasLink(six, six), c.sixToSix) << c.onto;
    EXPECT_FALSE(HasLink(six, seven)) << "a link goes from the window dropped on";
  }
  ASSERT_NE(WindowRWD(target), nullptr);
  EXPECT_EQ(WindowRWD(target)->otherLink, 1) << "the linked-records icon tells the link";
  EXPECT_EQ(WindowRWD(target)->linked, 0) << "the clip tells attachments only";
}

// The linked-records and workflow windows of a to-do window are those of
// its chosen activity; with no activity chosen they beep and open nothing.
TEST_F(LinkingTest, AToDoWindowOpensItsActivitysLinks) {
  const hstring activity = Store("ActVc", 12, {});
  const int todo = WOpen("ToDoWClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(todo, 0);
  WindowDesc(todo)->rs = 0;
  const int beeps = HeadlessBeeps();
  EXPECT_EQ(OpenLinkCentralWindow(todo), 0);
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);

  WindowDesc(todo)->seltype = 7;
  WindowDesc(todo)->todoSerial = 12;
  WindowDesc(todo)->todoCompany = 1;
  const int links = OpenLinkCentralWindow(todo);
  ASSERT_GT(links, 0);
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);
  hstring owner;
  GetRecidStrForArchive(links, owner);
  EXPECT_EQ(ArchiveS(owner), ArchiveS(activity));
}

// Three marked rows of a list dropped on a letter window: three links from
// the letter, and the letter's linked-records flag is set.
TEST_F(LinkingTest, MarkedListRowsLinkToTheDroppedOnRecord) {
  std::vector<int32_t> recids;
  FileDesc2* att = NameToVc(ggp, "Attach2Vc");
  std::vector<hstring> files;
  for (int i = 1; i <= 4; i++) {
    files.push_back(Store("Attach2Vc", i, {{"FileName", "f.txt"}}));
    record r(att);
    r.set_long("SerNr", i);
    int32_t recid = -1;
    ASSERT_TRUE(m4_ReadFirstLPMain(att, r.get_dpr(), 1, kIxExact, &recid, nullptr));
    recids.push_back(recid);
  }
  const hstring letter = Store("LetVc", 7, {});
  FileDesc2* let = NameToVc(ggp, "LetVc");
  record lr(let);
  lr.set_long("SerNr", 7);
  ASSERT_TRUE(m4_ReadFirstLPMain(let, lr.get_dpr(), 1, kIxExact, nullptr, nullptr));
  const int target = OpenNamedView("HtmlLetDClass", 1, lr.get_dpr(), 0, 0, 0);
  const int list = WOpen("AttLClass", nullptr, 0, 0, nullptr);
  ASSERT_TRUE(target > 0 && list > 0);
  WindowDesc(target)->rs = 0;
  RLSetSelectionIDs(list, {recids[0], recids[2], recids[3]});
  Track().dropWn = short(target);
  RLinkWindow(list, false);
  EXPECT_TRUE(HasLink(letter, files[0]));
  EXPECT_FALSE(HasLink(letter, files[1]));
  EXPECT_TRUE(HasLink(letter, files[2]));
  EXPECT_TRUE(HasLink(letter, files[3]));
  ASSERT_NE(WindowRWD(target), nullptr);
  EXPECT_EQ(WindowRWD(target)->linked, 1);
}

// Removing: an empty folder's link goes, a folder that links on beeps, a
// window of access level 5 removes nothing, no selection asks nothing and
// editing without a row is error 20918.
TEST_F(LinkingTest, RemovingLinksFromAnArchive) {
  const hstring owner = OrderId(3);
  const hstring empty = Store("ArchiveVc", 1, {}), full = Store("ArchiveVc", 2, {});
  const hstring file = Store("Attach2Vc", 1, {{"FileName", "f.txt"}});
  Link(owner, empty);
  Link(owner, full);
  Link(owner, file);
  Link(full, file);
  const int wn = OpenSubArchiveWindow(owner, 0, "", true);
  ASSERT_GT(wn, 0);
  WindowDesc(wn)->seltype = 2;
  EXPECT_FALSE(RemoveLinkCheck(wn));

  const int beeps = HeadlessBeeps();
  ASSERT_TRUE(SelectRow(wn, full));
  RemoveLink(wn);
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);
  EXPECT_TRUE(HasLink(owner, full));

  ASSERT_TRUE(SelectRow(wn, empty));
  HeadlessQueueAnswer(kAnswerYes);
  EXPECT_TRUE(RemoveLinkCheck(wn));
  EXPECT_FALSE(HasLink(owner, empty));
  EXPECT_EQ(CountArchiveRows(wn), 2);

  ASSERT_TRUE(SelectRow(wn, file));
  WindowDesc(wn)->accesslevel = 5;
  RemoveLink(wn);
  EXPECT_TRUE(HasLink(owner, file));
  WindowDesc(wn)->accesslevel = 0;
  RemoveLink(wn);
  EXPECT_FALSE(HasLink(owner, file));

  // Edit > Clear removes the chosen link too, without a question.
  Link(owner, file);
  FillArchiveW(wn);
  ASSERT_TRUE(SelectRow(wn, file));
  DoEditClear(wn);
  EXPECT_FALSE(HasLink(owner, file));
  EXPECT_EQ(CountArchiveRows(wn), 1);
}

// A report window dropped on a letter: a saved-report attachment named by
// the report's title, linked from the letter, whose file reads back as the
// report's criteria; a new letter takes none.
TEST_F(LinkingTest, AReportDroppedOnARecordBecomesASavedReport) {
  const hstring letter = Store("LetVc", 9, {});
  FileDesc2* let = NameToVc(ggp, "LetVc");
  record lr(let);
  lr.set_long("SerNr", 9);
  ASSERT_TRUE(m4_ReadFirstLPMain(let, lr.get_dpr(), 1, kIxExact, nullptr, nullptr));
  const int target = OpenNamedView("HtmlLetDClass", 1, lr.get_dpr(), 0, 0, 0);
  const int report = WOpen("CustRClass", nullptr, 0, 0, nullptr);
  ASSERT_TRUE(target > 0 && report > 0);
  FileDesc2* rc = NameToVc(ggp, "RcVc");
  record crit(rc, WindowDesc(report)->ra, nullptr);
  crit.set_cstring("repname", "CUSTREP");
  crit.set_integer("Media", 1);
  crit.abandon();

  WindowDesc(target)->rs = 1;
  EXPECT_FALSE(LinkReportToWindow(report, target));
  WindowDesc(target)->rs = 0;
  ASSERT_TRUE(LinkReportToWindow(report, target));

  FileDesc2* att = NameToVc(ggp, "Attach2Vc");
  record a(att);
  a.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(att, a.get_dpr(), 1, kIxExact, nullptr, nullptr));
  EXPECT_EQ(a.get_integer("RepMark"), 1);
  EXPECT_EQ(a.get_integer("Uploading"), 0);
  EXPECT_GE(a.get_long("FileSize"), 0);
  char title[256] = {0};
  GetWindowTitle(short(report), title);
  hstring name;
  a.get_string("FileName", name);
  const std::string shown(title + 1, size_t(uint8_t(title[0])));
  EXPECT_EQ(ArchiveS(name), shown.empty() ? "report" : shown);
  hstring attachmentId;
  BuildRecordIdStrH(att, 1, a.get_dpr(), attachmentId);
  EXPECT_TRUE(HasLink(letter, attachmentId));

  hstring stored;
  GetAttachName(a, stored);
  const std::string copy = tmp.file("saved.rep");
  ASSERT_TRUE(LocalGetTransFile(copy, ArchiveS(stored)));
  record back(rc);
  EXPECT_TRUE(ShowDownloadedReport(copy, &back));
  hstring repname;
  back.get_string("repname", repname);
  EXPECT_EQ(ArchiveS(repname), "CUSTREP");
  EXPECT_EQ(back.get_integer("Media"), 6);
}

// The first sound the record links to plays, and only that one.
TEST_F(LinkingTest, TheFirstSoundAttachmentPlays) {
  Store("LetVc", 11, {});
  FileDesc2* let = NameToVc(ggp, "LetVc");
  record lr(let);
  lr.set_long("SerNr", 11);
  ASSERT_TRUE(m4_ReadFirstLPMain(let, lr.get_dpr(), 1, kIxExact, nullptr, nullptr));
  for (const char* file : {"notes.txt", "clip.amr", "tune.wav"}) {
    handle_dummy_struct* bytes = M4HandleFromMem("sound", 5);
    ASSERT_TRUE(AttachNamedFile(let, lr.get_dpr(), 1, file, bytes));
    m4free(bytes);
  }
  const int wn = OpenNamedView("HtmlLetDClass", 1, lr.get_dpr(), 0, 0, 0);
  ASSERT_GT(wn, 0);
  static std::vector<std::string>* sink = nullptr;
  std::vector<std::string> opened;
  sink = &opened;
  OSSetURLOpener([](const std::string& target) {
    sink->push_back(target);
    return true;
  });
  PlayAttachedSound(wn);
  OSSetURLOpener(nullptr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find("clip.amr"), std::string::npos) << opened[0];
}

// OK in the attachments window opens the selected file once (copied out and
// handed to the desktop); with no row selected it asks for a file to
// attach, and a dialog nobody answers attaches nothing and opens nothing.
TEST_F(LinkingTest, OkOpensTheSelectedAttachmentOnceOrAsksForAFile) {
  const hstring letter = Store("LetVc", 12, {});
  const int wn = WOpen("HtmlLetDClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(wn, 0);
  const int archive = OpenSubArchiveWindow(letter, short(wn), "", true);
  ASSERT_GT(archive, 0);
  WindowDesc(archive)->accesslevel = 1;
  const std::string file = tmp.file("terms.txt");
  WriteBytes(file, "the terms");
  ASSERT_TRUE(AttachFile(archive, file.c_str()));
  ASSERT_EQ(CountArchiveRows(archive), 1);
  static std::vector<std::string>* sink = nullptr;
  std::vector<std::string> opened;
  sink = &opened;
  OSSetURLOpener([](const std::string& target) {
    sink->push_back(target);
    return true;
  });

  EXPECT_TRUE(DoOK(short(archive), 0, kOkButton));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(CountArchiveRows(archive), 1);

  hstring target;
  ASSERT_TRUE(GetArchiveWRecid(archive, 0, &target, nullptr, nullptr, nullptr));
  ASSERT_TRUE(SelectRow(archive, target));
  EXPECT_TRUE(DoOK(short(archive), 0, kOkButton));
  OSSetURLOpener(nullptr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find("tmp/"), std::string::npos) << opened[0];
  EXPECT_EQ(ReadWholeFile(opened[0]), "the terms");
  EXPECT_TRUE(WindowOpen(archive));

  // The stored file gone, the copy out fails: the person is told, and
  // nothing is handed to the desktop.
  int removed = 0;
  std::vector<std::filesystem::path> stored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator("Attach"))
    if (entry.is_regular_file() && ReadWholeFile(entry.path().string()).find("the terms") != std::string::npos)
      stored.push_back(entry.path());
  for (const auto& file : stored) removed += std::filesystem::remove(file);
  ASSERT_EQ(removed, 1);
  LogCapture log;
  OSSetURLOpener([](const std::string& target) {
    sink->push_back(target);
    return true;
  });
  EXPECT_TRUE(DoOK(short(archive), 0, kOkButton));
  OSSetURLOpener(nullptr);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(log.count("The file could not be copied out to be opened"), 1);
}

// A letter window's cid: pictures come from its record's attachments by
// their identifier (the scheme in any case); the content type follows the
// file's ending; a page gets them written in; an identifier the record does
// not hold fails with -1008.
TEST_F(LinkingTest, CidPicturesComeFromTheWindowsRecord) {
  Store("LetVc", 12, {});
  FileDesc2* let = NameToVc(ggp, "LetVc");
  record lr(let);
  lr.set_long("SerNr", 12);
  ASSERT_TRUE(m4_ReadFirstLPMain(let, lr.get_dpr(), 1, kIxExact, nullptr, nullptr));
  for (const char* file : {"Logo.GIF", "scan.tiff"}) {
    handle_dummy_struct* bytes = M4HandleFromMem(file, int(std::strlen(file)));
    ASSERT_TRUE(AttachNamedFile(let, lr.get_dpr(), 1, file, bytes));
    m4free(bytes);
  }
  const int wn = OpenNamedView("HtmlLetDClass", 1, lr.get_dpr(), 0, 0, 0);
  ASSERT_GT(wn, 0);
  FileDesc2* att = NameToVc(ggp, "Attach2Vc");
  std::vector<std::string> ids;
  for (int32_t n = 1; n <= 2; n++) {
    record a(att);
    a.set_long("SerNr", n);
    ASSERT_TRUE(m4_ReadFirstLPMain(att, a.get_dpr(), 1, kIxExact, nullptr, nullptr));
    m4_uuid_t id{};
    a.get_uuid("UUID", &id);
    unsigned char text[256];
    UUIDToPStr(&id, text, false);
    ids.emplace_back(reinterpret_cast<const char*>(text + 1), text[0]);
  }
  std::string bytes, type;
  EXPECT_EQ(CidPicture(wn, "CID:" + ids[0], &bytes, &type), 0);
  EXPECT_EQ(bytes, "Logo.GIF");
  EXPECT_EQ(type, "image/gif");
  EXPECT_EQ(CidPicture(wn, "cid:" + ids[1], &bytes, &type), 0);
  EXPECT_EQ(type, "image/png") << "a TIFF ending is served as PNG";
  EXPECT_EQ(CidPicture(wn, "cid:" + std::string(ids[0].size(), '0'), &bytes, &type), kCidUnavailable);
  const std::string page = InlineCidPictures(wn, "<img src='cid:" + ids[0] + "'><img src=\"cid:nothing\">");
  EXPECT_EQ(page, "<img src='data:image/gif;base64,TG9nby5HSUY='><img src=\"cid:nothing\">");
}

// A download whose start fails clears its path at once and its request at
// the next step.
TEST_F(LinkingTest, AFailedDownloadStartClearsTheRequestOneStepLater) {
  PendingDownloadState& p = PendingDownload();
  p = PendingDownloadState{};
  p.request = true;
  p.localPath = tmp.file("never.bin");
  p.remoteName = "no-such-attachment";
  IdleFileTransfer(false);
  EXPECT_TRUE(p.request);
  EXPECT_FALSE(p.inProgress);
  EXPECT_TRUE(p.localPath.empty());
  IdleFileTransfer(false);
  EXPECT_FALSE(p.request);
  p = PendingDownloadState{};
}

// The history of a letter runs the history report of its record; a class
// without attachments beeps; a record given directly opens its window.
TEST_F(ArchiveTest, HistoryAndRecordsGivenDirectly) {
  Store("LetVc", 12, {});
  FileDesc2* let = NameToVc(ggp, "LetVc");
  record lr(let);
  lr.set_long("SerNr", 12);
  ASSERT_TRUE(m4_ReadFirstLPMain(let, lr.get_dpr(), 1, kIxExact, nullptr, nullptr));
  const int wn = OpenOldRecord2(0, let, lr.get_dpr(), 1);
  ASSERT_GT(wn, 0);
  EXPECT_STREQ(WindowDesc(wn)->wclass, "LetDClass");
  EXPECT_EQ(WindowDesc(wn)->rs, 0);
  // The history report runs.
  ClearReportRuns();
  OpenHistory(wn);
  ASSERT_EQ(ReportRuns().size(), 1u);
  EXPECT_EQ(ReportRuns()[0].name, "RHistRn");
  const int list = WOpen("CustLClass", nullptr, 0, 0, nullptr);
  const int beeps = HeadlessBeeps();
  OpenHistory(list);
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);
  EXPECT_EQ(ReportRuns().size(), 1u);
  ClearReportRuns();
}

// A conversation has one window; a line typed without a server shows at
// once and saves to a text file; the who's-on report names the
// conversation; a conference without a presentation gets a new one.
TEST_F(ArchiveTest, ChatWindowsAndPresentations) {
  InstallChatWindowHooks();
  const int wn = FindChatWind(42);
  ASSERT_GT(wn, 0);
  EXPECT_EQ(FindChatWind(42), wn);
  EXPECT_EQ(ArchiveS(WindowDesc(wn)->subset), "42");
  const int other = FindChatWind(7);
  EXPECT_NE(other, wn);
  ReceiveChat(42, "hello", "ann");
  ReceiveChat(42, "mine", "");
  EXPECT_EQ(ScreenReportLines(wn), (std::vector<std::string>{"ann\thello", "mine"}));
  EXPECT_TRUE(ScreenReportLines(other).empty());
  EXPECT_EQ(RepSearch(wn, "mine"), 3);  // the fourth row: the message after an empty sender

  ClearReportRuns();
  ChatWho(wn);
  ASSERT_EQ(ReportRuns().size(), 1u);
  EXPECT_EQ(ReportRuns()[0].name, "ChatWhosOnRn");
  ClearReportRuns();
  const std::string saved = ScreenRepPrint(wn, 2);
  ASSERT_FALSE(saved.empty());
  std::ifstream in(saved);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "ann\thello\nmine\n");
  std::remove(saved.c_str());
  // Invitations need a selected row (and a server).
  InviteLCU(wn);

  Store("ConfVc", 5, {{"AddrName", "Board"}});
  const int pres = OpenPresentation(5);
  ASSERT_GT(pres, 0);
  EXPECT_STREQ(WindowDesc(pres)->wclass, "ConfPresDClass");
  EXPECT_EQ(WindowDesc(pres)->rs, 1);
  record shown(NameToVc(ggp, "ConfPresVc"), WindowDesc(pres)->ra, nullptr);
  EXPECT_EQ(shown.get_long("SerNr"), 5);
  shown.abandon();
  EXPECT_EQ(ArchiveS(WindowDesc(pres)->namearg), "Board");
}

// An HTML letter does not reopen as HTML; as plain text its empty text is
// filled from the HTML body.
TEST_F(ArchiveTest, AnHtmlLetterReopensAsPlainTextWithItsBodyAsText) {
  const int wn = WOpen("HtmlLetDClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(wn, 0);
  EXPECT_EQ(ReOpenHtmlEditorWindow(short(wn), true), 0);
  EXPECT_TRUE(WindowOpen(wn));
  m4free(WindowDesc(wn)->html);
  const std::string page = "<html><body><p>Dear Ann</p><p>Thanks &amp; bye</p></body></html>";
  WindowDesc(wn)->html = static_cast<char*>(m4malloc(int(page.size()) + 1));
  std::memcpy(WindowDesc(wn)->html, page.c_str(), page.size() + 1);
  const short plain = ReOpenHtmlEditorWindow(short(wn), false);
  ASSERT_GT(plain, 0);
  EXPECT_STREQ(WindowDesc(plain)->wclass, "LetDClass");
  FileDesc2* let = NameToVc(ggp, "LetVc");
  handle_dummy_struct* h = nullptr;
  std::memcpy(&h, static_cast<char*>(WindowDesc(plain)->ra) + FieldNameDescC(let, "Memo")->fo, sizeof h);
  ASSERT_NE(h, nullptr);
  const std::string text(reinterpret_cast<const char*>(h), size_t(m4blocksize(h)));
  EXPECT_NE(text.find("Dear Ann"), std::string::npos) << text;
  EXPECT_NE(text.find("Thanks & bye"), std::string::npos) << text;
}

}  // namespace
