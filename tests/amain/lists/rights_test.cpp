// Access rights: the level a view's rows give a name, module levels, and
// what the registrations offer once a reload wrote the user's levels into
// them.
#include <memory>
#include <string>
#include <vector>

#include "accounting/a4openwindow.h"
#include "amain/commands/cmdfixture.h"
#include "commands/w4closecmd.h"
#include "commands/w4menus.h"
#include "defs/d8usererr.h"
#include "lists/u4regwindow.h"
#include "controls/w4butstate.h"
#include "base/m4thread.h"
#include "defs/d8regtables.h"
#include "lists/u4reload.h"
#include "lists/u4rights.h"
#include "defs/d8strings.h"
#include "lists/u4winfields.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "users/m4session.h"
#include "vm/m4routines.h"
#include "winmgr/w4window.h"
#include "winmgr/w4winmgrenv.h"

namespace {

TEST(Rights, TheLevelOfANameFromTheRows) {
  struct Case {
    const char* what;
    std::vector<SlotAccessRow> rows;
    int16_t type;
    const char* name;
    int16_t level;
    int16_t expected;
  };
  const Case cases[] = {
      {"UnOKAll starts at none", {}, 4, "UnOKAll", 1, 5},
      {"UnOKAll granted by its row", {{4, "UnOKAll", 1}}, 4, "UnOKAll", 1, 1},
      {"the later row decides", {{2, "CUVc", 5}, {2, "CUVc", 9}}, 2, "CUVc", 1, 9},
      {"an empty name is every name", {{2, "", 7}}, 2, "CUVc", 1, 7},
      {"but never the work-hours right", {{9, "", 5}}, 9, "AllowLoginOutsideWorkHours", 1, 1},
      {"rows of another type do not count", {{1, "CUVc", 5}}, 2, "CUVc", 3, 3},
      {"a later empty row overrides a named one", {{2, "CUVc", 9}, {2, "", 5}}, 2, "CUVc", 1, 5},
  };
  for (const Case& c : cases) {
    SlotAccessRec view;
    view.rows = c.rows;
    EXPECT_EQ(ARFuncAccess(&view, nullptr, c.type, c.name, "", c.level, nullptr), c.expected) << c.what;
  }
  // With a second view the name is looked up at the same row there.
  SlotAccessRec view, names;
  view.rows = {{4, "X", 5}, {4, "Y", 2}};
  names.rows = {{4, "SalesRn", 0}, {4, "StockRn", 0}};
  EXPECT_EQ(ARFuncAccess(&view, &names, 4, "StockRn", "", 1, nullptr), 2);
  EXPECT_EQ(ARFuncAccess(nullptr, nullptr, 4, "StockRn", "", 1, nullptr), 1);
}

TEST(Rights, ModuleLevelsAndPresence) {
  ClearModulePresence();
  SlotAccessRec view;
  view.rows = {{1, "modTC", 2}, {1, "modSL", 5}, {1, "modSL", 1}};
  EXPECT_EQ(ARModAccess(&view, "modSL", 5, false), 1);
  EXPECT_FALSE(ModPresence().tc);
  EXPECT_EQ(ARModAccess(&view, "modTC", 1, false), 2);
  EXPECT_TRUE(ModPresence().tc);
  EXPECT_EQ(ARModAccess(&view, "modHR", 1, false), 1);
  view.modulesClosed = true;
  EXPECT_EQ(ARModAccess(&view, "modHR", 1, false), 5);
  ClearModulePresence();
}

class RightsTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    ClearRegTables(nullptr);
    InitSlotTable();
    slot_ = FreeClientSlot();
    ASSERT_GE(slot_, 0);
    ASSERT_TRUE(SetSlotUsage(slot_, kSlotNormal));
    before_ = GetThreadSlotno();
  }
  void TearDown() override {
    SetThreadSlotno(before_);
    (void)SetSlotUsage(slot_, kSlotFree);
    ClearRegTables(nullptr);
    ClearModulePresence();
    CmdTest::TearDown();
  }
  void LogIn(std::vector<SlotAccessRow> rows) {
    auto access = std::make_shared<SlotAccessRec>();
    access->code = "SALES";
    access->rows = std::move(rows);
    SetSlotAccess(slot_, access);
    SetThreadSlotno(slot_);
  }
  m4_slot_id slot_ = -1, before_ = -1;
};

// The reload writes each registration's level; the register answers then
// follow them: a module at level 5 takes its registers with it, kind 9 of
// "ActVc" counts without its module, a register without a registration
// may still be inserted into.
TEST_F(RightsTest, RegistrationsOfferWhatTheReloadWrote) {
  RegModule("Sales", "", 1, "modSL", 0, "");
  RegModule("Staff", "", 2, "modHR", 0, "");
  RegRegisterWS("Customers", "Customer", "", "CUVc", "modSL");
  RegRegisterWS("Invoices", "Invoice", "", "INVc", "modSL");
  RegRegisterWS("Employees", "Employee", "", "EMVc", "modHR");
  RegRegisterWS("Activities", "Activity", "", "ActVc", "modNone");
  LogIn({{1, "modHR", 5}, {2, "INVc", 5}, {2, "CUVc", 3}, {2, "ActVc", 9}});
  DoReloadUserInterface(true);

  EXPECT_EQ(ModuleAccess("modSL", false), 1);
  EXPECT_EQ(ModuleAccess("modHR", false), 5);
  EXPECT_EQ(ModuleAccess("modUnknown", false), 5);
  EXPECT_EQ(ModuleAccess("modUnknown", true), 1);

  struct Case {
    const char* reg;
    int16_t kind;
    bool offered;
    bool open, insert;
  };
  for (const Case& c : {Case{"CUVc", 3, true, true, true}, Case{"INVc", 0, false, false, true},
                        Case{"EMVc", 0, false, false, true}, Case{"ActVc", 9, true, true, true},
                        Case{"NoSuchVc", 0, false, false, true}, Case{"NotepadVc", 1, true, true, true},
                        Case{"MailVc", 0, false, false, true}}) {
    EXPECT_EQ(UserRegisterAccess(c.reg), c.kind) << c.reg;
    EXPECT_EQ(RegisterAccess(c.reg), c.offered) << c.reg;
    EXPECT_EQ(UserRegisterAccessTest(c.reg, 1), c.open) << c.reg;
    EXPECT_EQ(UserRegisterAccessTest(c.reg, 2), c.insert) << c.reg;
  }
}

TEST_F(RightsTest, ReloadRequestsAndGuards) {
  gdefsp->uiReloadPending = 0;
  ReloadUserInterfaceFully();
  ReloadUserInterface();
  EXPECT_EQ(gdefsp->uiReloadPending, 2);  // stays the full reload
  gdefsp->uiReloadPending = 0;
  ReloadUserInterface();
  EXPECT_EQ(gdefsp->uiReloadPending, 1);
  gdefsp->uiReloadPending = 0;

  RegModule("Sales", "", 1, "modSL", 0, "");
  RegRegisterWS("Customers", "Customer", "", "CUVc", "modSL");
  LogIn({{2, "CUVc", 5}});
  // An import running: nothing is written, even when forced.
  gbasep->importRunning = 1;
  DoReloadUserInterface(true);
  gbasep->importRunning = 0;
  EXPECT_EQ(UserRegisterAccess("CUVc"), 0);
  // A running reload is not entered again unless forced.
  gdefsp->uiReloadRunning = 1;
  ReloadUserInterfaceFully();
  EXPECT_EQ(gdefsp->uiReloadPending, 0);
  DoReloadUserInterface(false);
  EXPECT_EQ(GetRegsRecp()[0].state, 0);
  DoReloadUserInterface(true);
  EXPECT_EQ(gdefsp->uiReloadRunning, 1);  // its own value comes back
  gdefsp->uiReloadRunning = 0;
  EXPECT_EQ(GetRegsRecp()[0].state, 5);
  EXPECT_FALSE(RegisterAccess("CUVc"));
}

// Scripts learn the modules the user has full access to and, per module,
// the reports the user may run; nothing without a session's access view.
TEST_F(RightsTest, ModulesAndReportsForScripts) {
  const char* codes[] = {"modA", "modB", "modC", "modD", "modE"};
  for (const char* code : codes) RegModule(std::string("Module ") + code, "", 1, code, 0, "");
  RegModule("Ventas y compras de la compa\xC3\xB1\xC3\xAD\x61 grande", "", 9, "modLong", 0, "");
  RegReport("Sales", "SalesRClass", "SalesRn", "", "modB");
  RegReport("Secret", "SecretRClass", "SecretRn", "", "modB");
  RegReport("Stock", "StockRClass", "StockRn", "", "modB");
  RegReport("Other", "OtherRClass", "OtherRn", "", "modD");
  EXPECT_EQ(GetNumOfModules(), 0);  // no session
  LogIn({{1, "modA", 5}, {1, "modC", 2}, {1, "modE", 5}, {1, "modLong", 5}, {4, "SecretRClass", 5}});
  EXPECT_EQ(GetNumOfModules(), 2);
  EXPECT_EQ(GetModuleCode(1), "modB");
  EXPECT_EQ(GetModuleCode(2), "modD");
  EXPECT_EQ(GetModuleCode(3), "");
  EXPECT_EQ(GetModuleCode(0), "");
  EXPECT_EQ(GetModuleDesc(2), "Module modD");
  EXPECT_EQ(GetNumOfReports("modB"), 2);
  EXPECT_EQ(GetReportCode("modB", 2), "StockRn");
  EXPECT_EQ(GetReportWindow("modB", 1), "SalesRClass");
  EXPECT_EQ(GetReportDesc("modB", 1), "Sales");
  EXPECT_EQ(GetReportCode("modB", 3), "");
  EXPECT_EQ(GetNumOfReports("modD"), 1);
  EXPECT_EQ(GetNumOfReports("modd"), 0);
  // A description is cut to 30 characters, not bytes.
  SetSlotAccess(slot_, std::make_shared<SlotAccessRec>());
  bool found = false;
  for (int i = 1; i <= GetNumOfModules(); i++)
    if (GetModuleCode(i) == "modLong") {
      found = true;
      EXPECT_EQ(GetModuleDesc(i), "Ventas y compras de la compa\xC3\xB1\xC3\xAD");  // 31 characters
    }
  EXPECT_TRUE(found);
}

// A list a script opens with OPENWINDOW takes the logged-in user's level of
// its register, as a list opened from a menu does: at level 2 the list
// offers no New (nor Duplicate) and its New command opens no record, at
// level 1 it does.
constexpr const char kOpenCustomers[] =
    "GLOBAL PROCEDURE OpenCustomers() BEGIN RECORD CUVc none; "
    "OPENWINDOW(\"CULClass\", 1, 0, \"\", \"\", none); END;\n";

int FindOpenClass(const char* cls) {
  for (int w = 1; w <= 100; w++)
    if (WindowOpen(w) && WindowIsNamedClass(short(w), cls)) return w;
  return 0;
}

TEST_F(RightsTest, AScriptOpenedListTakesTheUsersLevelOfItsRegister) {
  LoadUnits(kOpenCustomers);
  RegRegisterWS("Customers", "Customer", "", "CUVc", "");
  struct Case {
    int16_t level;
    bool offersNew;
  };
  for (const Case c : {Case{2, false}, Case{1, true}}) {
    LogIn({{kAccRegister, "CUVc", c.level}});
    DoReloadUserInterface(true);
    ASSERT_TRUE(CallNamedRoutine("OpenCustomers"));
    const int wn = FindOpenClass("CULClass");
    ASSERT_GT(wn, 0) << "level " << c.level;
    EXPECT_EQ(WindowDesc(wn)->accesslevel, c.level);
    bool duplicate = true, newRecord = !c.offersNew, ok = false, restore = false;
    SetButFlags(wn, &duplicate, &newRecord, &ok, &restore);
    EXPECT_EQ(newRecord, c.offersNew) << "level " << c.level;
    EXPECT_FALSE(duplicate) << "no row is selected";
    DoNew(short(wn));
    const int record = FindOpenClass("CUDClass");
    EXPECT_EQ(record > 0, c.offersNew) << "level " << c.level;
    if (record > 0) WClose(short(record), 1);
    WClose(short(wn), 1);
  }
}

// Without a registration of the register, the setting entry of the list
// class gives the level.
TEST_F(RightsTest, TheListClassSettingStandsInForAMissingRegistration) {
  LoadUnits();
  RegSettingWS("Customers", "", "CULClass", "");
  LogIn({{kAccWindow, "CULClass", 2}});
  DoReloadUserInterface(true);
  const int wn = OpenWindow("CULClass", nullptr, nullptr, 0, 0, "", "", true);
  ASSERT_GT(wn, 0);
  EXPECT_EQ(WindowDesc(wn)->accesslevel, 2);
  WClose(short(wn), 1);
}

// A record window opened on a stored record takes the user's level of its
// register, whoever opens it: at 2 the record is only read (no editing, no
// New, Delete refused with 1274 and the record kept), at 3 new records may
// be made but the stored one is neither changed nor removed, at 4 and 1
// the record is changed and removed as usual.
TEST_F(RightsTest, ARecordWindowAllowsTheChangesItsLevelAllows) {
  LoadUnits();
  RegRegisterWS("Customers", "Customer", "", "CUVc", "");
  struct Case {
    int16_t level;
    bool changes, offersNew;
  };
  for (const Case c : {Case{2, false, false}, Case{3, false, true}, Case{4, true, true}, Case{1, true, true}}) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    SetThreadSlotno(before_);
    Store("K1", "Kim");
    LogIn({{kAccRegister, "CUVc", c.level}});
    DoReloadUserInterface(true);
    const int wn = Open("CUDClass", Customer("K1", "Kim"));
    ASSERT_GT(wn, 0);
    EXPECT_EQ(WindowDesc(wn)->accesslevel, c.level);
    EXPECT_EQ(CanDoUpdate(wn), c.changes);
    EXPECT_EQ(DoUpdate(wn), c.changes);
    if (c.changes) RegRestore(wn);
    bool duplicate = false, newRecord = false, ok = false, restore = false;
    SetButFlags(wn, &duplicate, &newRecord, &ok, &restore);
    EXPECT_EQ(newRecord, c.offersNew);
    EXPECT_EQ(duplicate, c.offersNew);
    {
      UserErrorCollection errors;
      DoCmdMenu(wn, 8, false);
      EXPECT_EQ(errors.collected().number, c.changes ? -1 : 1274);
    }
    EXPECT_EQ(StoredName("K1"), c.changes ? "" : "Kim");
    if (WindowOpen(wn)) WClose(short(wn), 1);
    if (!c.changes) {
      // Removing without the command, as a script's DoRemove does, keeps
      // it too.
      const int again = Open("CUDClass", Customer("K1", "Kim"));
      ASSERT_GT(again, 0);
      DoRemove(again);
      EXPECT_EQ(StoredName("K1"), "Kim");
      if (WindowOpen(again)) WClose(short(again), 1);
      SetThreadSlotno(before_);
      ScopedImage gone(cu);
      F4SetStr(cu, gone.get(), "Code", hstring().copyc("K1"));
      ASSERT_TRUE(m4_ReadFirstLPMain(cu, gone.get(), 1, kIxExact, nullptr, nullptr));
      ASSERT_TRUE(Do_DeletePost(cu, gone.get()));
    }
  }
}

}  // namespace
