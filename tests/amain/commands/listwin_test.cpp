// OK of the communications, conference, registers and documents windows:
// calls by row kind and calling method, entering conference folders, the
// Registers list's n-th register, and the documents list's selected row
// mapped to its names and acted on by the window's choice.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/osdesktop.h"
#include "platform/osnotify.h"
#include "client/m4servermsg.h"
#include "phone/p4skypecalls.h"
#include "phone/p4pbx.h"
#include "cmdfixture.h"
#include "commands/w4comm.h"
#include "commands/w4listok.h"
#include "commands/w4listwins.h"
#include "commands/w4listsel.h"
#include "commands/w4navigate.h"
#include "commands/w4okcmd.h"
#include "commands/w4registers.h"
#include "commands/w4shell.h"
#include "defs/d8regtables.h"
#include "links/l4recid.h"
#include "lists/u4iconlist.h"
#include "lists/u4strlist.h"
#include "defs/d8usererr.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "records/m4fielderr.h"
#include "lists/u4rights.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "records/m4fieldtext.h"
#include "base/m4thread.h"
#include "startup/m4global.h"
#include "startup/m4switches.h"
#include "engine/d4state.h"
#include "winmgr/w4action.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4wnaction.h"
#include "impex/i4runs.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "testenv.h"
#include "winmgr/w4company.h"
#include "winmgr/w4recidopen.h"
#include "winmgr/w4vars.h"

namespace {

constexpr const char kListUnits[] =
    "WINDOW ComWClass BEGIN WINDOWBEGIN(\"Com\", ComWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); USEVIEW(RcVc); "
    "EditField(100, 20, 120, \"Dial\", 3, dial, false, \"\"); EditField(100, 40, 120, \"Who\", 3, f2, false, \"\"); "
    "StringList(10, 60, -10, -10); EndWindow; END;\n"
    "WINDOW ConferenceWClass BEGIN WINDOWBEGIN(\"Conf\", ConferenceWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW MailLClass BEGIN WINDOWBEGIN(\"Mail\", MailLClass, 1, \"\"); USEVIEW(CUVc); EndWindow; END;\n"
    "WINDOW RegsWClass BEGIN WINDOWBEGIN(\"Registers\", RegsWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "StringList(10, 10, -10, -10); EndWindow; END;\n"
    "WINDOW DsWClass BEGIN WINDOWBEGIN(\"Documents\", DsWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "USEVIEW(RcVc); StringList(10, 10, -10, -10); EndWindow; END;\n"
    "WINDOW InvRClass BEGIN WINDOWBEGIN(\"Invoice spec\", InvRClass, 6, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW InvOpenWClass BEGIN WINDOWBEGIN(\"Invoice\", InvOpenWClass, 0, \"\"); EndWindow; END;\n";

class ListWinTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    ClearRegTables(nullptr);
    ClearShellCommandCalls();
    ClearConfArchiveCalls();
    HeadlessDesktopReset();
    SetCurrentModule("");
  }
  void TearDown() override {
    ClearRegTables(nullptr);
    M4BlockClearAll();
    SetCurrentModule("");
    CmdTest::TearDown();
  }
  static void Row(int w, const std::string& text, int16_t flag, const std::string& second = "") {
    unsigned char t[256], s[256];
    t[0] = uint8_t(text.size());
    std::memcpy(t + 1, text.data(), text.size());
    s[0] = uint8_t(second.size());
    std::memcpy(s + 1, second.data(), second.size());
    LSetStr(w, 0, t, s, flag);
  }
  static std::vector<std::string> Calls() { return ShellCommandCalls(); }
  static int FindOpen(const char* cls) {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w) && WindowIsNamedClass(short(w), cls)) return w;
    return 0;
  }
};

// The server's chat script runs in the "$CHAT" view of the chat window: a
// window is opened when none is, the open one takes the next script.
TEST_F(ListWinTest, TheServersChatScriptRunsInTheChatWindow) {
  LoadUnits(
      "WINDOW ChatBotWClass BEGIN WINDOWBEGIN(\"Chat\", ChatBotWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
      "DataList(10, 10, -10, -10, \"$CHAT\"); EndWindow; END;\n");
  ASSERT_TRUE(ServerMessageHooks().chatScript);
  EXPECT_TRUE(ServerMessageHooks().chatScript("AddChatBotBubble('hi')"));
  const int w = FindOpen("ChatBotWClass");
  ASSERT_GT(w, 0);
  EXPECT_TRUE(ServerMessageHooks().chatScript("AddChatBotBubble('again')"));
  int open = 0;
  for (int n = 1; n <= 100; n++) open += WindowOpen(n) && WindowIsNamedClass(short(n), "ChatBotWClass") ? 1 : 0;
  EXPECT_EQ(open, 1);
  const std::string at = "js " + std::to_string(w) + " 0 ";
  EXPECT_EQ(HeadlessDesktopCalls(),
            (std::vector<std::string>{at + "AddChatBotBubble('hi')", at + "AddChatBotBubble('again')"}));
}

// Each row kind, and for a plain number each calling method, reaches its
// call; with no row selected the "dial" field's number is called.
TEST_F(ListWinTest, CommunicationsOkCallsByRowKindAndCallingMethod) {
  LoadUnits(kListUnits);
  struct Case {
    int16_t kind;
    int method;
    const char* call;  // "" none
  };
  const Case cases[] = {{0, 0, "SkypeOutboundCall 5551234"}, {0, 1, "SkypeOutboundCall 5551234"},
                        {0, 2, "asterisk 5551234"},          {5, 3, "switchvox 5551234"},
                        {0, 6, "switchvox 5551234"},         {0, 20, "switchvox 5551234"},
                        {0, 7, ""},                          {1, 2, "SkypeOutboundCall 5551234"},
                        {2, 0, ""},                          {3, 0, "beep"},
                        {9, 0, ""}};
  // What a call reached: the Skype operation, the outbound call by
  // method, or a beep.
  auto effect = [](int beepsBefore) -> std::string {
    if (!SkypeCalls().empty()) return SkypeCalls()[0];
    if (!ExchangeCalls().empty()) return ExchangeCalls()[0];
    return HeadlessBeeps() > beepsBefore ? "beep" : "";
  };
  for (const Case& c : cases) {
    const int w = Open("ComWClass");
    ASSERT_GT(w, 0);
    Row(w, "5551234", c.kind, "5551234");
    LM4SetSelect(w, 0, 0);
    M4BlockSetInt(GetThreadCompno(), "LocalMachineBlock", "PreferredCallingMethod", c.method);
    ClearSkypeCalls();
    ClearExchangeCalls();
    const int beeps = HeadlessBeeps();
    EXPECT_TRUE(DoOK(short(w), 0, kOkButton));
    EXPECT_EQ(effect(beeps), c.call) << c.kind << "/" << c.method;
    WClose(short(w), 1);
  }

  // Nothing selected: with the focus in an empty "dial" field nothing is
  // called; a number typed there is called through Skype.
  M4BlockSetInt(GetThreadCompno(), "LocalMachineBlock", "PreferredCallingMethod", 2);
  const int w = Open("ComWClass");
  Row(w, "someone@example.com", 2, "someone@example.com");
  ASSERT_EQ(SelList(w), -1);
  EFGoto(short(w), 1, 1);
  ClearSkypeCalls();
  ComWOK(w);
  EXPECT_TRUE(SkypeCalls().empty());
  SetField(w, "dial", "+3725551234");
  ComWOK(w);
  EXPECT_EQ(SkypeCalls(), (std::vector<std::string>{"SkypeOutboundCall +3725551234"}));
  // A call with nothing selected and nothing typed shows the notification.
  const size_t shown = HeadlessNotifications().size();
  EFGoto(short(w), 2, 1);
  SetField(w, "dial", "");
  WindowDesc(w)->lastefstr[0] = 0;
  ComWCall(w, 6);
  ASSERT_EQ(HeadlessNotifications().size(), shown + 1);
  EXPECT_EQ(HeadlessNotifications().back().first, "Communications Centre");
  WClose(short(w), 1);
}

TEST_F(ListWinTest, CommunicationsRowOfARecordIdOpensThatRecord) {
  LoadUnits(kListUnits);
  Store("C42", "Answer");
  ScopedImage image(cu);
  F4SetStr(cu, image.get(), "Code", hstring().copyc("C42"));
  hstring id;
  ASSERT_TRUE(BuildRecordIdStrH(cu, GetThreadCompno(), image.get(), id));
  const int w = Open("ComWClass");
  Row(w, std::string(id.data(), size_t(id.length())), -1);
  LM4SetSelect(w, 0, 0);
  ComWOK(w);
  const int shown = FindOpen("CUDClass");
  ASSERT_GT(shown, 0);
  EXPECT_EQ(Field(shown, "Name"), "Answer");

  // An id of a record that does not exist opens nothing.
  WClose(short(shown), 1);
  F4SetStr(cu, image.get(), "Code", hstring().copyc("C43"));
  ASSERT_TRUE(BuildRecordIdStrH(cu, GetThreadCompno(), image.get(), id));
  LM4DelAllRows(w);
  Row(w, std::string(id.data(), size_t(id.length())), -2);
  LM4SetSelect(w, 0, 0);
  ComWOK(w);
  EXPECT_EQ(FindOpen("CUDClass"), 0);
}

// A conference window's icon buffer as the page fill gives it: a 16-bit
// count, then per icon its target number, kind, access level, two picture
// numbers and its length-byte name, big-endian.
namespace {

struct TestConfIcon {
  const char* name;
  int32_t target;
  int16_t access, kind;
};
void SetTestConfIcons(int w, const std::vector<TestConfIcon>& icons) {
  std::vector<uint8_t> b;
  auto be16 = [&b](int v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); };
  be16(int(icons.size()));
  for (const TestConfIcon& i : icons) {
    be16(i.target >> 16);
    be16(i.target & 0xFFFF);
    be16(i.kind);
    be16(i.access);
    be16(0);
    be16(0);
    b.push_back(uint8_t(std::strlen(i.name)));
    b.insert(b.end(), i.name, i.name + std::strlen(i.name));
  }
  SetConfWIconBuffer(w, std::move(b));
}

}  // namespace

// The icons: a folder, the archive, a mailbox, a folder the user may not
// see. The selected icon counts from the first visible one.
TEST_F(ListWinTest, ConferenceOkEntersFoldersAndOpensArchivesAndMailboxes) {
  LoadUnits(kListUnits);
  const std::vector<TestConfIcon> icons = {
      {"Sales", 12, 1, 4}, {"Archive", 7, 1, 6}, {"Inbox", 33, 3, 2}, {"Board", 99, 0, 4}};
  struct Case {
    int selected, firstVisible;
    const char* folder;  // the folder shown after OK
    int archiveCalls;
    bool mailList;
  };
  const Case cases[] = {{0, 0, "12", 0, false}, {3, 2, "7", 1, false}, {2, 0, "", 0, true},
                        {3, 0, "", 0, false},   {-1, 0, "", 0, false}, {9, 0, "", 0, false}};
  for (const Case& c : cases) {
    const int w = Open("ConferenceWClass");
    ASSERT_GT(w, 0);
    SetTestConfIcons(w, icons);
    WindowDesc(w)->iconPos = c.selected;
    WindowDesc(w)->controls.resize(1);
    WindowDesc(w)->controls[0].scroll = c.firstVisible;
    ClearConfArchiveCalls();
    DoOK(short(w), 0, kOkButton);
    WindDesc* d = WindowDesc(w);
    const std::string shown(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
    const bool entered = c.folder[0] && c.archiveCalls == 0;
    EXPECT_EQ(shown, entered ? c.folder : "") << c.selected;
    if (entered) {
      EXPECT_EQ(std::string(d->namearg.data(), size_t(d->namearg.length())), c.folder);
      EXPECT_EQ(d->iconPos, 0);
      EXPECT_EQ(d->controls[0].scroll, 0);
    }
    EXPECT_EQ(int(ConfArchiveCalls().size()), c.archiveCalls) << c.selected;
    const int mail = FindOpen("MailLClass");
    EXPECT_EQ(mail > 0, c.mailList) << c.selected;
    if (mail > 0) {
      WindDesc* m = WindowDesc(mail);
      EXPECT_EQ(std::string(m->subset.data(), size_t(m->subset.length())), "33");
      EXPECT_EQ(m->accesslevel, 3);
      WClose(short(mail), 1);
    }
    WClose(short(w), 1);
  }

  // ConfWUp answers false for anything but a folder; Previous enters one.
  const int w = Open("ConferenceWClass");
  SetTestConfIcons(w, icons);
  WindowDesc(w)->iconPos = 2;
  EXPECT_FALSE(ConfWUp(w));
  WindowDesc(w)->iconPos = 0;
  DoNext(short(w), 0);
  EXPECT_EQ(WindowDesc(w)->subset.length(), 0);
  DoPrev(short(w), 0);
  EXPECT_EQ(std::string(WindowDesc(w)->subset.data(), 2), "12");
  // A window opened later under the same number has no icons.
  WClose(short(w), 1);
  const int again = Open("ConferenceWClass");
  ASSERT_EQ(again, w);
  WindowDesc(again)->iconPos = 0;
  EXPECT_FALSE(ConfWUp(again));
}

TEST_F(ListWinTest, RegistersListOpensTheNthRegisterOfTheModule) {
  LoadUnits(kListUnits);
  RegRegisterWS("Customers", "", "", "CUVc", "");
  RegRegisterWS("Letters", "", "", "LetVc", "");
  RegRegisterWS("Conferences", "", "", "ConferenceWClass", "");
  const int regs = Open("RegsWClass");
  ASSERT_GT(regs, 0);
  DoWindMenu(short(regs), 1, false);
  const int list = FindOpen("CULClass");
  ASSERT_GT(list, 0);
  // An open list of the register is reused.
  const int before = OpenCount();
  DoWindMenu(short(regs), 1, false);
  EXPECT_EQ(OpenCount(), before);
  // A register whose list class has no definition: message 1374 with the
  // class; a window without a list window opens under its own name.
  {
    UserErrorCollection errors;
    DoWindMenu(short(regs), 2, false);
    EXPECT_EQ(errors.collected().number, 1374);
  }
  {
    UserErrorCollection errors;
    DoWindMenu(short(regs), 3, false);
    EXPECT_EQ(errors.collected().number, -1);
    EXPECT_GT(FindOpen("ConferenceWClass"), 0);
  }
  // Past the end, and while a modal dialog runs: nothing.
  const int count = OpenCount();
  DoWindMenu(short(regs), 4, false);
  Wst().modalLoop = true;
  WClose(short(list), 1);
  DoWindMenu(short(regs), 1, false);
  Wst().modalLoop = false;
  EXPECT_EQ(OpenCount(), count - 1);
  // OK of the Registers list opens the selected row's register.
  for (const char* t : {"Customers", "Letters"}) Row(regs, t, 0);
  LM4SetSelect(regs, 0, 0);
  DoOK(short(regs), 0, kOkButton);
  EXPECT_GT(FindOpen("CULClass"), 0);
}

TEST_F(ListWinTest, OpeningARegisterOnANewRecordByAccessAndName) {
  LoadUnits(kListUnits);
  const int from = Open("PlainWClass");
  WindowDesc(from)->accesslevel = 3;
  struct Case {
    const char* name;
    int32_t level;
    const char* opened;  // "" none
    int message;
  };
  const Case cases[] = {{"CUVc", 1, "CUDClass", -1},       {"CUVc", 2, "", -1},
                        {"CUVc", 5, "", -1},               {"StockOwnChkVc", 7, "", 1374},
                        {"StockChkVc", 3, "", 1374}};
  for (const Case& c : cases) {
    RegisterEntry e;
    e.registerName = c.name;
    e.state = c.level;
    UserErrorCollection errors;
    OpenRegister(short(from), &e, 2);
    EXPECT_EQ(errors.collected().number, c.message) << c.name << c.level;
    const int w = FindOpen("CUDClass");
    EXPECT_EQ(w > 0, c.opened[0] != 0) << c.name << c.level;
    if (w > 0) {
      EXPECT_EQ(WindowState(w), kRsNew);
      EXPECT_EQ(WindowDesc(w)->accesslevel, 3) << "the calling window's level";
      WClose(short(w), 1);
    }
  }
  char cls[64];
  EXPECT_FALSE(LclassFromVcname("BankRecWClass", cls));
  EXPECT_TRUE(LclassFromVcname("CUVc", cls));
  EXPECT_STREQ(cls, "CULClass");
}

// A report-specification window of a register without "Mirrorf" and "tpe"
// (an application's own criteria register): OK runs the report and closes
// the window; with OK mode 1 it neither runs nor closes.
TEST_F(ListWinTest, ReportSpecOkRunsWithoutTheFieldsItsRegisterLacks) {
  LoadUnits(kListUnits);
  LoadUnits("GLOBAL PROCEDURE SpecTestRn(RECORD RcVc RepSpec) BEGIN LogText(0, \"ran \" & RepSpec.repname); END;\n");
  for (int okMode : {0, 1}) {
    const int w = Open("InvRClass");
    ASSERT_GT(w, 0);
    SetField(w, "repname", "SpecTestRn");
    F4SetInt(WindowFile(w), GetRa(w), "OKmode", int16_t(okMode));
    LogCapture log;
    RcWOK(short(w));
    EXPECT_EQ(WindowOpen(w), okMode == 1) << okMode;
    EXPECT_EQ(log.count("ran SpecTestRn"), okMode == 0 ? 1 : 0) << okMode << log.text();
    if (WindowOpen(w)) WClose(short(w), 1);
  }
}

// With reports shown inside their specification window, OK keeps the
// window open and the report's screen output goes into it: no report
// window of its own opens. The window is the target of that run only.
TEST_F(ListWinTest, ReportSpecOkKeepsTheWindowAsTheReportsTargetWhenReportsShowInside) {
  LoadUnits(kListUnits);
  LoadUnits("GLOBAL PROCEDURE InsideRn(RECORD RcVc RepSpec) BEGIN STARTREPORTJOB(\"Inside\"); ENDHEADER; "
            "STARTFORMAT(15); OUTSTRING(0, \"\", \"a row\", false); ENDFORMAT; ENDJOB; END;\n"
            "GLOBAL PROCEDURE QuietRn(RECORD RcVc RepSpec) BEGIN LogText(0, \"ran QuietRn\"); END;\n");
  const uint8_t inside = gbasep->sw.newReportWindows;
  gbasep->sw.newReportWindows = 1;
  SetThreadReportWindow(0);
  for (const char* report : {"InsideRn", "QuietRn"}) {
    SCOPED_TRACE(report);
    const int w = Open("InvRClass");
    ASSERT_GT(w, 0);
    SetField(w, "repname", report);
    F4SetInt(WindowFile(w), GetRa(w), "Media", 6);
    const int count = OpenCount();
    LogCapture log;
    RcWOK(short(w));
    EXPECT_TRUE(WindowOpen(w));
    EXPECT_EQ(OpenCount(), count) << "no report window of its own";
    if (std::string(report) == "InsideRn") {
      ASSERT_TRUE(WindowOpen(w));
      const unsigned char* name = WindowDesc(w)->repname;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "InsideRn");
    } else {
      EXPECT_EQ(log.count("ran QuietRn"), 1) << log.text();
    }
    EXPECT_EQ(ThreadReportWindow(), 0);
    if (WindowOpen(w)) WClose(short(w), 1);
  }
  gbasep->sw.newReportWindows = inside;
}

// The module setting "NewReportWindows" read at start turns the report
// specification windows to the new style: a change of their criteria
// runs the report at once. Without it a change runs nothing.
TEST_F(ListWinTest, NewReportWindowsFromTheSettingsRunTheReportAsTheCriteriaChange) {
  LoadUnits(kListUnits);
  LoadUnits("GLOBAL PROCEDURE SpecTestRn(RECORD RcVc RepSpec) BEGIN LogText(0, \"ran \" & RepSpec.repname); END;\n");
  const m4switches saved = ggp->sw;
  const bool versioning = D4E().reportVersioning;
  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    M4BlockSetInt(kInstallationBlocks, "ModuleBlock", "NewReportWindows", on);
    TestForEnablers();
    const int w = Open("InvRClass");
    ASSERT_GT(w, 0);
    EXPECT_EQ(WindowIsNewReportStyle(w), on == 1);
    SetField(w, "repname", "SpecTestRn");
    LogCapture log;
    unsigned char changed = 1;
    WAFunc("InvRClass")(w, kWaAfterEdit, nullptr, &changed, nullptr, nullptr);
    EXPECT_EQ(log.count("ran SpecTestRn"), on) << log.text();
    if (WindowOpen(w)) WClose(short(w), 1);
  }
  // The switches as they were, but for the run's table of report areas
  // (made once by the start-up switches and kept for the run).
  int64_t* areas = ggp->sw.execAreaTable;
  ggp->sw = saved;
  ggp->sw.execAreaTable = areas;
  D4E().reportVersioning = versioning;
  Wst().newReportStyle = false;
}

// OK of the export list: an export with a specification window opens it
// for the export's name; one without runs at once under its own name.
TEST_F(ListWinTest, ExportListOkOpensTheSpecWindowOrRunsTheExport) {
  LoadUnits(kListUnits);
  LoadUnits("WINDOW EsWClass BEGIN WINDOWBEGIN(\"Exports\", EsWClass, 0, \"\"); USEVIEW(RcVc); "
            "StringList(10, 10, -10, -10); EndWindow; END;\n"
            "GLOBAL PROCEDURE SpecTestEn(RECORD RcVc RepSpec) BEGIN LogText(0, \"exported \" & RepSpec.repname); END;\n");
  RegExport("Invoices", "InvRClass", "InvEn", "");
  RegExport("Items", "", "SpecTestEn", "");
  const int list = Open("EsWClass");
  ASSERT_GT(list, 0);
  ClearExportRuns();
  {
    EsWOK(list, 0);
    const int w = FindOpen("InvRClass");
    ASSERT_GT(w, 0);
    record spec(WindowFile(w));
    spec.copy(GetRa(w));
    EXPECT_EQ(FieldText(spec, "repname"), "InvEn");
    WClose(short(w), 1);
  }
  {
    LogCapture log;
    EsWOK(list, 1);
    EXPECT_EQ(log.count("exported SpecTestEn"), 1) << log.text();
    ASSERT_EQ(ExportRuns().size(), 1u);
    EXPECT_EQ(ExportRuns()[0].exportName, "SpecTestEn");
  }
  // No row, or past the last: nothing opens and nothing runs.
  const int count = OpenCount();
  EsWOK(list, -1);
  EsWOK(list, 2);
  EXPECT_EQ(OpenCount(), count);
  EXPECT_EQ(ExportRuns().size(), 1u);
}

// OK of the imports and the maintenance lists: the selected run's
// criteria window opens for its name.
TEST_F(ListWinTest, ImportAndMaintenanceListsOkOpenTheSelectedRunsCriteriaWindow) {
  LoadUnits(kListUnits);
  LoadUnits("WINDOW IsWClass BEGIN WINDOWBEGIN(\"Imports\", IsWClass, 0, \"\"); USEVIEW(RcVc); "
            "StringList(10, 10, -10, -10); EndWindow; END;\n"
            "WINDOW MsWClass BEGIN WINDOWBEGIN(\"Maintenance\", MsWClass, 0, \"\"); USEVIEW(RcVc); "
            "StringList(10, 10, -10, -10); EndWindow; END;\n");
  RegImport("Customers", "InvRClass", "CUIn", "");
  AddMaintenanceToUI("Renumber", "InvRClass", "RenumberMn", "", kFunctionMaintenanceShown);
  const struct {
    const char* list;
    const char* name;
  } cases[] = {{"IsWClass", "CUIn"}, {"MsWClass", "RenumberMn"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const int list = Open(c.list);
    ASSERT_GT(list, 0);
    SetupDlg(list);
    DoOK(short(list), 0, kOkButton);
    const int w = FindOpen("InvRClass");
    ASSERT_GT(w, 0);
    record spec(WindowFile(w));
    spec.copy(GetRa(w));
    EXPECT_EQ(FieldText(spec, "repname"), c.name);
    WClose(short(w), 1);
    WClose(short(list), 1);
  }
}

// OK of an export-specification window: criteria that pass their check
// close the window and run the export on a copy of its record; a refused
// criterion keeps the window open with the focus on the field it names,
// and nothing is exported.
TEST_F(ListWinTest, ExportSpecOkRunsTheExportOnlyWhenItsCriteriaPass) {
  LoadUnits(kListUnits);
  LoadUnits("GLOBAL PROCEDURE SpecTestEn(RECORD RcVc RepSpec) BEGIN LogText(0, \"exported \" & RepSpec.repname); END;\n");
  ClearExportRuns();
  {
    const int w = Open("InvRClass");
    ASSERT_GT(w, 0);
    SetField(w, "repname", "SpecTestEn");
    LogCapture log;
    EcWOK(w, false);
    EXPECT_FALSE(WindowOpen(w));
    EXPECT_EQ(log.count("exported SpecTestEn"), 1) << log.text();
    ASSERT_EQ(ExportRuns().size(), 1u);
    EXPECT_EQ(ExportRuns()[0].exportName, "SpecTestEn");
  }
  ClearExportRuns();
  {
    // The invoice export needs its "f3".
    const int w = Open("InvRClass");
    ASSERT_GT(w, 0);
    SetField(w, "repname", "InvFactEn");
    UserErrorCollection errors;
    EcWOK(w, true);
    EXPECT_TRUE(WindowOpen(w));
    EXPECT_EQ(errors.collected().number, 1058);
    EXPECT_EQ(ThreadFieldError().field, record(WindowFile(w)).field_number("f3"));
    EXPECT_TRUE(ExportRuns().empty());
    WClose(short(w), 1);
  }
}

// OK with preparation: the export file of an export on the export-file
// medium is asked for first, under the name the export proposes. Where
// nobody can be asked the choice cancels and nothing is exported; a server
// takes the proposed name in its last save folder, creates the file and
// runs the export. The thread's report record is its own again afterwards.
TEST_F(ListWinTest, ExportSpecOkWithPreparationAsksForTheExportFileFirst) {
  LoadUnits(kListUnits);
  LoadUnits("GLOBAL PROCEDURE SpecTestEn(RECORD RcVc RepSpec) BEGIN LogText(0, \"exported \" & RepSpec.repname); END;\n"
            "GLOBAL PROCEDURE SpecDefaultFileName(VAR STRING t, RECORD RcVc RepSpec) BEGIN t = \"spec.txt\"; END;\n");
  TempFolder folder;
  const uint8_t server = gbasep->cmd.server;
  char lastFolder[sizeof gbasep->lastSaveFolder];
  std::memcpy(lastFolder, gbasep->lastSaveFolder, sizeof lastFolder);
  std::snprintf(gbasep->lastSaveFolder, sizeof gbasep->lastSaveFolder, "%s/", folder.path().c_str());
  struct Case {
    const char* what;
    bool asServer;
    const char* repname;
    bool runs;  // the script export ran
  };
  // A text backup goes into the prepared file as the script export does.
  for (const Case& c : {Case{"nobody to ask", false, "SpecTestEn", false}, Case{"a server", true, "SpecTestEn", true},
                        Case{"a text backup at a server", true, "CompanyTBEn", false}}) {
    SCOPED_TRACE(c.what);
    gbasep->cmd.server = c.asServer ? 1 : 0;
    ClearExportRuns();
    unlink(folder.file("spec.txt").c_str());
    const int w = Open("InvRClass");
    ASSERT_GT(w, 0);
    SetField(w, "repname", c.repname);
    SetField(w, "critname", "Spec");
    F4SetInt(WindowFile(w), GetRa(w), "Media", kMediaExportFile);
    LogCapture log;
    EcWOK(w, true);
    EXPECT_FALSE(WindowOpen(w));
    EXPECT_EQ(log.count("exported SpecTestEn"), c.runs ? 1 : 0) << log.text();
    if (std::string(c.repname) == "SpecTestEn") {
      EXPECT_EQ(ExportRuns().size(), c.runs ? 1u : 0u);
    }
    EXPECT_EQ(access(folder.file("spec.txt").c_str(), F_OK) == 0, c.asServer);
    if (std::string(c.repname) == "CompanyTBEn") {
      EXPECT_NE(ReadWholeFile(folder.file("spec.txt")).find("tb"), std::string::npos) << "the backup, marked whole";
    }
    EXPECT_LT(GetThreadExportFile(), 0) << "the prepared file is closed at the export's end";
    EXPECT_EQ(ThreadReportCriteria(), nullptr);
    SetThreadRepCancel(0);
  }
  gbasep->cmd.server = server;
  std::memcpy(gbasep->lastSaveFolder, lastFolder, sizeof lastFolder);
}

// OK of a report-set window closes it and runs the set's stored
// specifications with the set window's medium: those of OK mode 0 only,
// those of other sets never, and never the set window's own record.
TEST_F(ListWinTest, ReportSetOkRunsTheSetsStoredSpecifications) {
  LoadUnits(kListUnits);
  LoadUnits("WINDOW ReportSetRClass BEGIN WINDOWBEGIN(\"Report set\", ReportSetRClass, 6, \"\"); USEVIEW(RcVc); "
            "EndWindow; END;\n"
            "GLOBAL PROCEDURE SetARn(RECORD RcVc RepSpec) BEGIN LogText(0, \"ran SetARn \" & RepSpec.Media); END;\n"
            "GLOBAL PROCEDURE SetBRn(RECORD RcVc RepSpec) BEGIN LogText(0, \"ran SetBRn\"); END;\n"
            "GLOBAL PROCEDURE SetCRn(RECORD RcVc RepSpec) BEGIN LogText(0, \"ran SetCRn\"); END;\n"
            "GLOBAL PROCEDURE OwnRn(RECORD RcVc RepSpec) BEGIN LogText(0, \"ran OwnRn\"); END;\n");
  struct Stored {
    const char* repname;
    const char* set;
    int okMode;
  };
  for (const Stored& st : {Stored{"SetARn", "MONTHLY", 0}, Stored{"SetBRn", "MONTHLY", 1}, Stored{"SetCRn", "YEARLY", 0}}) {
    record r("RcVc");
    r.set_string("repname", hstring().copyc(st.repname));
    r.set_string("ReportSet", hstring().copyc(st.set));
    r.set_integer("OKmode", int16_t(st.okMode));
    r.set_integer("Media", 1);
    ASSERT_TRUE(RecordInsert(r.get_fnr(), r.get_dpr()));
  }
  const int w = Open("ReportSetRClass");
  ASSERT_GT(w, 0);
  SetField(w, "repname", "OwnRn");
  SetField(w, "f1", "MONTHLY");
  F4SetInt(WindowFile(w), GetRa(w), "Media", 6);
  LogCapture log;
  RcWOK(short(w));
  EXPECT_FALSE(WindowOpen(w));
  EXPECT_EQ(log.count("ran SetARn 6"), 1) << log.text();
  EXPECT_EQ(log.count("ran SetBRn"), 0) << log.text();
  EXPECT_EQ(log.count("ran SetCRn"), 0) << log.text();
  EXPECT_EQ(log.count("ran OwnRn"), 0) << log.text();
  // A set with no stored specifications runs nothing.
  const int empty = Open("ReportSetRClass");
  ASSERT_GT(empty, 0);
  SetField(empty, "repname", "OwnRn");
  SetField(empty, "f1", "WEEKLY");
  LogCapture none;
  RcWOK(short(empty));
  EXPECT_FALSE(WindowOpen(empty));
  EXPECT_EQ(none.count("ran "), 0) << none.text();
}

// A user whose access rights do not reach the report: OK closes the
// specification window and the report does not run.
TEST_F(ListWinTest, ReportSpecOkRunsNothingTheUserMayNotRun) {
  LoadUnits(kListUnits);
  LoadUnits("GLOBAL PROCEDURE SpecTestRn(RECORD RcVc RepSpec) BEGIN LogText(0, \"ran \" & RepSpec.repname); END;\n");
  const int w = Open("InvRClass");
  ASSERT_GT(w, 0);
  SetField(w, "repname", "SpecTestRn");
  auto access = std::make_shared<SlotAccessRec>();
  AddOneLineToAccess(*access, 0, kAccReport, "SpecTestRn", kLevelNone);
  SetOwnSessionAccess(access);
  LogCapture log;
  RcWOK(short(w));
  SetOwnSessionAccess(nullptr);
  EXPECT_FALSE(WindowOpen(w));
  EXPECT_EQ(log.count("ran SpecTestRn"), 0) << log.text();
}

// The settings list of every module on a register without "f1" lists the
// settings of every module: its OK reaches the entry (here one whose class
// has no definition, message 1374).
TEST_F(ListWinTest, AllSettingsOkOnARegisterWithoutItsModuleField) {
  LoadUnits("WINDOW SetupAllClass BEGIN WINDOWBEGIN(\"Settings\", SetupAllClass, 0, \"\"); USEVIEW(CUVc); "
            "StringList(10, 10, -10, -10); EndWindow; END;\n");
  RegSettingWS("Items", "", "NoSuchSClass", "modA");
  const int w = Open("SetupAllClass");
  ASSERT_GT(w, 0);
  UserErrorCollection errors;
  SetupOK(w, 0, true);
  EXPECT_EQ(errors.collected().number, 1374);
}

class DocListTest : public ListWinTest {
 protected:
  void SetUp() override {
    ListWinTest::SetUp();
    RegDocument("Invoice", "InvRClass", "InvDn", "InvOpenWClass", "");
    RegDocument("Order form", "OrdRClass", "OrdDn", "", "");
    RegDocument("Key figures", "KeyRClass", "KeyRn", "UserDefRepDClass", "");
  }
  struct Names {
    std::string proc, spec, def, shortName;
  };
  static Names Sel(int row, const char* text, const char* second, const char* select, int flag,
                   const char* presetSpec = "") {
    char proc[41] = "-", spec[41], def[41] = "-", shortName[41] = "-";
    std::snprintf(spec, sizeof spec, "%s", presetSpec[0] ? presetSpec : "-");
    GetDsWSel2(row, text, second, select, flag, proc, spec, def, shortName);
    return {proc, spec, def, shortName};
  }
  std::string UserDef(const char* shortName, const char* field) {
    record r("UserDefRepVc");
    r.set_string("shortname", hstring().copyc(shortName));
    if (!m4_ReadFirstLPMain(r.get_fnr(), r.get_dpr(), 1, kIxExact, nullptr, nullptr)) return "<none>";
    if (std::strcmp(field, "Type") == 0) return std::to_string(r.get_integer("Type"));
    hstring v;
    r.get_string(field, v);
    return std::string(v.data() ? v.data() : "", size_t(v.length()));
  }
};

TEST_F(DocListTest, RowsMapToTheirNames) {
  LoadUnits(kListUnits);
  struct Case {
    int row;
    const char* text;
    const char* second;
    const char* select;
    int flag;
    Names want;
  };
  const Case cases[] = {
      {0, "Invoice", "", "", 0, {"InvDn", "InvRClass", "InvOpenWClass", "-"}},
      {1, "Order form", "", "", 0, {"OrdDn", "OrdRClass", "", "-"}},
      // The select string is one case-insensitive substring.
      {0, "", "", "ORDER", 0, {"OrdDn", "OrdRClass", "", "-"}},
      {0, "", "", "form order", 0, {"-", "-", "-", "-"}},
      {-1, "", "", "", 0, {"-", "-", "-", "-"}},
      {5, "", "", "", 0, {"-", "-", "-", "-"}},
      // A report-generator row: no procedure, its class.
      {3, "Sales graph", "SG1", "", 2, {"", "RepGenRClass", "-", "-"}},
      // User-defined documents, created on first use.
      {3, "MyCash", "CashFlowRn", "", 1, {"CashFlowRn", "CashFlowRClass", "UserDefRepCashFlowDClass", "MyCash"}},
      {3, "MyVat", "VAT2Rn", "", 1, {"VATRForm", "VATDRClass", "UserDefRepVATDClass", "MyVat"}},
      {3, "MyKey", "KeyRn", "", 1, {"KFRForm", "KeyDRClass", "UserDefRepKeyDClass", "MyKey"}},
      // A registered entry of the user-defined class names its record.
      {2, "Key figures", "", "", 0, {"KeyRn", "KeyRClass", "UserDefRepDClass", "KeyRn"}},
  };
  for (const Case& c : cases) {
    const Names got = Sel(c.row, c.text, c.second, c.select, c.flag);
    EXPECT_EQ(got.proc, c.want.proc) << c.row << " " << c.text;
    EXPECT_EQ(got.spec, c.want.spec) << c.row << " " << c.text;
    EXPECT_EQ(got.def, c.want.def) << c.row << " " << c.text;
    EXPECT_EQ(got.shortName, c.want.shortName) << c.row << " " << c.text;
  }
  EXPECT_EQ(UserDef("MyCash", "repname"), "CashFlowRn");
  EXPECT_EQ(UserDef("MyCash", "Type"), "5");
  EXPECT_EQ(UserDef("MyVat", "critname"), "VATRClass");
  EXPECT_EQ(UserDef("KeyRn", "critname"), "KeyRClass");
  EXPECT_EQ(UserDef("KeyRn", "defname"), "UserDefRepKeyDClass");
  // Read again, the registered entry takes the record's names.
  EXPECT_EQ(Sel(2, "Key figures", "", "", 0).def, "UserDefRepKeyDClass");

  // The consolidation module's classes; an empty definition class comes
  // from the type; a type-4 document keeps the caller's class.
  SetCurrentModule("modCons");
  record r("UserDefRepVc");
  r.set_string("shortname", hstring().copyc("MyCash"));
  ASSERT_TRUE(m4_ReadFirstLPMain(r.get_fnr(), r.get_dpr(), 1, kIxExact, nullptr, nullptr));
  r.set_string("defname", hstring());
  ASSERT_TRUE(RecordStore(r.get_fnr(), r.get_dpr(), true));
  const Names cons = Sel(3, "MyCash", "CashFlowRn", "", 1);
  EXPECT_EQ(cons.spec, "CashFlowConsRClass");
  EXPECT_EQ(cons.def, "UserDefRepCashFlowDClass");
  EXPECT_EQ(Sel(3, "MyKey", "KeyRn", "", 1).spec, "KeyConsDRClass");
  SetCurrentModule("");
  EXPECT_EQ(Sel(3, "MyIcac", "ICACRn", "", 1, "IcacSpec").spec, "IcacSpec");
  EXPECT_EQ(UserDef("MyIcac", "critname"), "IcacSpec");
  EXPECT_EQ(UserDef("MyIcac", "Type"), "4");
  // A deleted record is made again from the row.
  ASSERT_TRUE(m4_ReadFirstLPMain(r.get_fnr(), r.get_dpr(), 1, kIxExact, nullptr, nullptr));
  ASSERT_TRUE(Do_DeletePost(r.get_fnr(), r.get_dpr()));
  EXPECT_EQ(UserDef("MyCash", "repname"), "<none>");
  EXPECT_EQ(Sel(3, "MyCash", "CashFlowRn", "", 1).proc, "CashFlowRn");
  EXPECT_EQ(UserDef("MyCash", "repname"), "CashFlowRn");
}

// OK acts on the selected document by the choice kept at byte 26 of the
// window's record; the current document name is the selected one only
// meanwhile.
TEST_F(DocListTest, OkActsByTheWindowsChoice) {
  LoadUnits(kListUnits);
  SetCurrentDocName("Before");
  struct Case {
    int16_t choice;
    int row;
    const char* shell;    // recorded shell call ("" none)
    const char* desktop;  // recorded desktop call ("" none)
    const char* opened;   // class opened ("" none)
    int message;
  };
  const Case cases[] = {{1, 0, "OpenRcW", "", "InvRClass", -1},
                        {2, 0, "", "", "InvOpenWClass", -1},
                        {2, 1, "", "", "", 1558},
                        {3, 0, "DoPrintSel", "", "", -1},
                        {4, 1, "", "pagesetup OrdDn", "", -1},
                        {0, 0, "", "", "", -1},
                        {1, -1, "", "", "", -1}};
  for (const Case& c : cases) {
    const int w = Open("DsWClass");
    ASSERT_GT(w, 0);
    for (const char* t : {"Invoice", "Order form"}) Row(w, t, 0);
    if (c.row >= 0) LM4SetSelect(w, c.row, 0);
    std::memcpy(static_cast<char*>(GetRa(w)) + 26, &c.choice, sizeof c.choice);
    ClearShellCommandCalls();
    HeadlessDesktopReset();
    UserErrorCollection errors;
    DoOK(short(w), 0, kOkButton);
    EXPECT_EQ(errors.collected().number, c.message) << c.choice << "/" << c.row;
    const std::string shell = Calls().empty() ? "" : Calls()[0].substr(0, Calls()[0].find(' '));
    EXPECT_EQ(shell, c.shell) << c.choice << "/" << c.row;
    EXPECT_EQ(HeadlessDesktopCalls().empty() ? "" : HeadlessDesktopCalls()[0], c.desktop) << c.choice;
    const int opened = c.opened[0] ? FindOpen(c.opened) : 0;
    EXPECT_EQ(opened > 0, c.opened[0] != 0) << c.choice << "/" << c.row;
    if (c.choice == 1 && opened > 0) {
      EXPECT_EQ(Field(opened, "repname"), "InvDn");
    }
    EXPECT_STREQ(CurrentDocName(), "Before");
    for (int k = 1; k <= 100; k++)
      if (WindowOpen(k)) WClose(short(k), 1);
  }
}

}  // namespace
