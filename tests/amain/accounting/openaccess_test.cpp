// A list a script opens with OPENWINDOW takes the logged-in user's level of
// its register, as a list opened from a menu does: at level 2 the list
// offers no New (nor Duplicate) and its New command opens no record, at
// level 1 it does.
#include <memory>
#include <string>
#include <vector>

#include "accounting/a4openwindow.h"
#include "amain/commands/cmdfixture.h"
#include "commands/w4closecmd.h"
#include "controls/w4butstate.h"
#include "defs/d8regtables.h"
#include "lists/u4reload.h"
#include "lists/u4rights.h"
#include "users/m4session.h"
#include "vm/m4routines.h"
#include "winmgr/w4window.h"

namespace openaccess_test {

constexpr const char kOpenCustomers[] =
    "GLOBAL PROCEDURE OpenCustomers() BEGIN RECORD CUVc none; "
    "OPENWINDOW(\"CULClass\", 1, 0, \"\", \"\", none); END;\n";

class ScriptOpenedList : public CmdTest {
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
  // The user's access group gives the rows; the reload writes the levels
  // into the registrations as a login does.
  void LogIn(std::vector<SlotAccessRow> rows) {
    auto access = std::make_shared<SlotAccessRec>();
    access->code = "SALES";
    access->rows = std::move(rows);
    SetSlotAccess(slot_, access);
    SetThreadSlotno(slot_);
    DoReloadUserInterface(true);
  }
  static int FindOpen(const char* cls) {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w) && WindowIsNamedClass(short(w), cls)) return w;
    return 0;
  }
  m4_slot_id slot_ = -1, before_ = -1;
};

TEST_F(ScriptOpenedList, TakesTheUsersLevelOfItsRegister) {
  LoadUnits(kOpenCustomers);
  RegRegisterWS("Customers", "Customer", "", "CUVc", "");
  struct Case {
    int16_t level;
    bool offersNew;
  };
  for (const Case c : {Case{2, false}, Case{1, true}}) {
    LogIn({{kAccRegister, "CUVc", c.level}});
    ASSERT_TRUE(CallNamedRoutine("OpenCustomers"));
    const int wn = FindOpen("CULClass");
    ASSERT_GT(wn, 0) << "level " << c.level;
    EXPECT_EQ(WindowDesc(wn)->accesslevel, c.level);
    bool duplicate = true, newRecord = !c.offersNew, ok = false, restore = false;
    SetButFlags(wn, &duplicate, &newRecord, &ok, &restore);
    EXPECT_EQ(newRecord, c.offersNew) << "level " << c.level;
    EXPECT_FALSE(duplicate) << "no row is selected";
    DoNew(short(wn));
    const int record = FindOpen("CUDClass");
    EXPECT_EQ(record > 0, c.offersNew) << "level " << c.level;
    if (record > 0) WClose(short(record), 1);
    WClose(short(wn), 1);
  }
}

// Without a registration of the register, the setting entry of the list
// class gives the level.
TEST_F(ScriptOpenedList, ListClassSettingStandsInForAMissingRegistration) {
  LoadUnits();
  RegSettingWS("Customers", "", "CULClass", "");
  LogIn({{kAccWindow, "CULClass", 2}});
  const int wn = OpenWindow("CULClass", nullptr, nullptr, 0, 0, "", "", true);
  ASSERT_GT(wn, 0);
  EXPECT_EQ(WindowDesc(wn)->accesslevel, 2);
  WClose(short(wn), 1);
}

}  // namespace openaccess_test
