// The Operations-menu command, the CRM limit of the named views and OK of
// the settings windows, and the answer to a notification.
#include <string>
#include <vector>

#include "platform/osnotify.h"
#include "cmdfixture.h"
#include "controls/w4control.h"
#include "commands/w4namedview.h"
#include "platform/osquestion.h"
#include "commands/w4closecmd.h"
#include "commands/w4listok.h"
#include "commands/w4okcmd.h"
#include "controls/w4fields.h"
#include "lists/u4rlselect.h"
#include "commands/w4specialmenu.h"
#include "lists/u4settingsok.h"
#include "defs/d8usererr.h"
#include "records/m4blocks.h"
#include "winmgr/w4action.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4paste.h"

namespace {

class OpsMenuTest : public CmdTest {
 protected:
  void TearDown() override {
    Wst().crmLimited = false;
    CmdTest::TearDown();
  }
};

constexpr const char kOpsMenuUnits[] =
    "WINDOW OpsDClass BEGIN WINDOWBEGIN(\"Ops\", OpsDClass, 3, \"\"); USEVIEW(CUVc); "
    "EditField(100, 20, 120, \"Code\", 2, Code, false, \"\"); "
    "SPECMENUITEM(\"Run\", 80, 5); SPECMENUITEM(\"Plain\", 81, 6); EndWindow; END;\n"
    "WINDOW OpsSetWClass BEGIN WINDOWBEGIN(\"Settings\", OpsSetWClass, 8, \"\"); USEVIEW(OpsSetBlock); "
    "EditField(100, 20, 120, \"Text\", 3, Text, false, \"\"); EndWindow; END;\n";

// Counts the window actions of one code raised on any window.
int Raised(int code) { return WnActionCount(code); }

TEST_F(OpsMenuTest, AnItemGoesToTheDispatcherWithItsCode) {
  LoadUnits(kOpsMenuUnits);
  const int w = Open("OpsDClass", Customer("A1", "Ann"));
  ASSERT_GT(w, 0);
  // The record window's own items come first in the definition (New,
  // Duplicate), then "Run" and "Plain" in the plain group: item 2 of the
  // plain group and an item past the last one reach the dispatcher.
  const int before = Raised(kWaOperationsItem);
  DoSpecialMenu(short(w), 2, 0);
  DoSpecialMenu(short(w), 9, 0);
  EXPECT_EQ(Raised(kWaOperationsItem), before + 2);
  EXPECT_EQ(WindowState(w), kRsNone);
  // Counted over every item, item 1 is New: a new record starts.
  SetRs(w, kRsNone);
  DoSpecialMenu(short(w), 1);
  EXPECT_EQ(WindowState(w), kRsNew);
  // Nothing for window 0 or a closed window.
  DoSpecialMenu(0, 2, 0);
  DoSpecialMenu(99, 2, 0);
  EXPECT_EQ(Raised(kWaOperationsItem), before + 3);
}

TEST_F(OpsMenuTest, CalendarsAndTheMailListStayShutWhenCrmUseIsLimited) {
  LoadUnits("WINDOW DayWClass BEGIN WINDOWBEGIN(\"Day\", DayWClass, 0, \"\"); EndWindow; END;\n");
  Wst().crmLimited = true;
  {
    UserErrorCollection errors;
    EXPECT_TRUE(CRMIsLimited());
    EXPECT_EQ(errors.collected().number, 20929);
  }
  {
    UserErrorCollection errors;
    EXPECT_EQ(OpenNamedView("DayWClass", 1, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(errors.collected().number, 20929);
    // Other classes open as before.
    EXPECT_GT(OpenNamedView("PlainWClass", 1, nullptr, 0, 0, 0), 0);
  }
  Wst().crmLimited = false;
  EXPECT_FALSE(CRMIsLimited());
  EXPECT_GT(OpenNamedView("DayWClass", 1, nullptr, 0, 0, 0), 0);
}

TEST_F(OpsMenuTest, OkOfASettingsWindowStoresTheBlockRunsActionSixteenAndCloses) {
  LoadUnits(kOpsMenuUnits);
  for (bool rows : {false, true}) {
    const int w = Open("OpsSetWClass");
    ASSERT_GT(w, 0);
    ASSERT_NE(WindowBlock(short(w)), nullptr);
    const int company = WindowDesc(w)->company;
    hstring text;
    text.copyc(rows ? "second" : "first");
    ASSERT_TRUE(SetControlStringValue(w, GetCdescp(short(w), 0), text));
    const int loads = Raised(kWaLoad), closes = Raised(kWaClose);
    EXPECT_TRUE(rows ? HblOK(w) : SblOK(w));
    EXPECT_FALSE(WindowOpen(w));
    EXPECT_EQ(Raised(kWaLoad), loads + 1);
    // Only the settings-block OK runs action 20 after the close.
    EXPECT_EQ(Raised(kWaClose), closes + (rows ? 1 : 0));
    hstring stored;
    ASSERT_TRUE(M4BlockGetText(company, "OpsSetBlock", "Text", stored));
    EXPECT_TRUE(stored.eq(text));
  }
  // Closing a changed settings window answered yes stores it the same way.
  const int w = Open("OpsSetWClass");
  ASSERT_GT(w, 0);
  const int company = WindowDesc(w)->company;
  ASSERT_TRUE(SetControlStringValue(w, GetCdescp(short(w), 0), hstring().copyc("closed")));
  SetRs(w, kRsChanged);
  EXPECT_TRUE(CloseCmd2(w, false, true, true, kAnswerYes));
  EXPECT_FALSE(WindowOpen(w));
  hstring stored;
  ASSERT_TRUE(M4BlockGetText(company, "OpsSetBlock", "Text", stored));
  EXPECT_TRUE(stored.eqc("closed"));
}

TEST_F(OpsMenuTest, OkOfASelectionListPastesTheSelectedCodeIntoTheMother) {
  LoadUnits("WINDOW CUSClass BEGIN WINDOWBEGIN(\"Pick\", CUSClass, 2, \"\"); USEVIEW(CUVc); EndWindow; END;\n");
  const int32_t id = Store("P7", "Picked");
  const int mother = Open("CUDClass", Customer("", ""));
  ASSERT_GT(mother, 0);
  SetRs(mother, kRsNew);
  EFGoto(short(mother), 1, 1);
  // Shift searches and pastes nothing.
  const int pick = Open("CUSClass", nullptr, short(mother));
  ASSERT_GT(pick, 0);
  RLSetSelectionIDs(pick, {id});
  DoSlistOK(pick, true);
  EXPECT_EQ(Field(mother, "Code"), "");
  // A window that takes several selections stays open for the next one.
  const bool multiple = PSWindowAllowsMultipleSelection(pick);
  DoSlistOK(pick, false);
  EXPECT_EQ(Field(mother, "Code"), "P7");
  EXPECT_EQ(WindowOpen(pick), multiple);
}

// The answer to a notification acts on a phone call's payload only: 1
// and 2 answer the call, 4 rejects it; 3, other kinds and no payload do
// nothing, and nothing happens while no phone has set its hooks.
std::vector<std::string> g_answered;

TEST(NotificationAnswer, ByAnswerAndPayloadKind) {
  gOSCallAnswer = {[](void* call) { g_answered.push_back(std::string("accept ") + static_cast<char*>(call)); },
                   [](void* call) { g_answered.push_back(std::string("reject ") + static_cast<char*>(call)); }};
  char name[] = "A";
  struct Case {
    int answer;
    int32_t kind;
    bool payload;
    const char* expected;
  } cases[] = {{1, 0, true, "accept A"}, {2, 0, true, "accept A"}, {4, 0, true, "reject A"}, {3, 0, true, ""},
               {0, 0, true, ""},         {1, 2, true, ""},         {4, 2, true, ""},         {1, 0, false, ""}};
  for (const Case& c : cases) {
    g_answered.clear();
    NotificationData data{c.kind, name};
    HandleNotificationResponse(kNotificationResponseType(c.answer), c.payload ? &data : nullptr);
    EXPECT_EQ(g_answered.empty() ? std::string() : g_answered.front(), c.expected) << c.answer << " " << c.kind;
    EXPECT_LE(g_answered.size(), 1u);
  }
  gOSCallAnswer = {nullptr, nullptr};
  g_answered.clear();
  NotificationData data{0, name};
  HandleNotificationResponse(kNotificationClicked, &data);
  HandleNotificationResponse(kNotificationDismissed, &data);
  EXPECT_TRUE(g_answered.empty());
}

}  // namespace
