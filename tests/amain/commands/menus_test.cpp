// The menu bar: which items the core enables for the front window, and
// chosen items reaching their commands through the menu model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testnumbered.h"
#include "platform/osmenus.h"
#include "amac/shellwindows.h"
#include "base/m4thread.h"
#include "cmdfixture.h"
#include "commands/w4menus.h"
#include "commands/w4shell.h"
#include "commands/w4typing.h"
#include "controls/w4hooks.h"
#include "controls/w4matrix.h"
#include "defs/d8langtable.h"
#include "defs/d8menus.h"
#include "defs/d8regtables.h"
#include "winmgr/w4company.h"
#include "defs/d8sets.h"
#include "defs/d8usererr.h"

namespace {

constexpr const char kMenuUnits[] =
    "WINDOW MailLClass BEGIN WINDOWBEGIN(\"Mail\", MailLClass, 1, \"\"); USEVIEW(CUVc); EndWindow; END;\n"
    "WINDOW LoginClass BEGIN WINDOWBEGIN(\"Login\", LoginClass, 0, \"\"); EndWindow; END;\n"
    "GLOBAL PROCEDURE GetKorvelheimIDSessionToken(VAR STRING t) BEGIN t = \"tok-42\"; END;\n";

// Menus 2 to 5 with their items numbered as the commands are; File gets
// two trailing items the native menu leaves out.
class MenusTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    oldLang_ = GetThreadLangStruct();
    oldCur_ = GetThreadCurLangStruct();
    LangStructType* eng = FindLangTable("ENG", true, true, false);
    SetThreadCurLangStruct(eng);
    SetThreadLangStruct(eng);
    StartNrMenu(2, "File");
    for (int id : {1, 2, 3, 4, 5, 6, 7, 22, 90, 91}) MenuItem((NumberedText("F", id)).c_str(), 0, id, 0);
    M4EndMenu();
    StartNrMenu(3, "Edit");
    for (int id = 1; id <= 12; id++) MenuItem((NumberedText("E", id)).c_str(), 0, id, 0);
    M4EndMenu();
    StartNrMenu(4, "Command");
    for (int id = 1; id <= 10; id++) MenuItem((NumberedText("C", id)).c_str(), 0, id, 0);
    M4EndMenu();
    StartNrMenu(5, "Window");
    for (int id = 1; id <= 4; id++) MenuItem(("W" + std::to_string(id)).c_str(), 0, id, 0);
    M4EndMenu();
    SetupMenus(0);
  }
  void TearDown() override {
    DeleteAllMenus();
    DisposeAllMenuData();
    SetThreadCurLangStruct(oldCur_);
    SetThreadLangStruct(oldLang_);
    CmdTest::TearDown();
  }
  // The enabled items of the slot's menu as a string of 1 and 0.
  static std::string Enabled(int slot) {
    std::string s;
    if (const OSMenu* m = OSMenuInSlot(slot))
      for (const OSMenuItem& i : m->items) s += i.enabled ? '1' : '0';
    return s;
  }
  static bool On(int slot, int item) { return Enabled(slot).at(size_t(item - 1)) == '1'; }

  LangStructType* oldLang_ = nullptr;
  LangStructType* oldCur_ = nullptr;
};

}  // namespace

// Per window kind and record state: Paste never, Delete not in a new
// record but always in a mail list, Select Row only for a matrix cell,
// Print only where the window can print, the Window items.
TEST_F(MenusTest, ItemsFollowTheFrontWindow) {
  LoadUnits(kMenuUnits);
  ASSERT_EQ(Enabled(kSlotEdit).size(), 12u);
  ASSERT_EQ(Enabled(kSlotFile).size(), 8u);

  AdjustMenus(0);
  EXPECT_FALSE(On(kSlotEdit, 5));
  EXPECT_FALSE(On(kSlotFile, 3));
  EXPECT_TRUE(On(kSlotWindow, 1));
  EXPECT_FALSE(On(kSlotWindow, 2));
  EXPECT_FALSE(On(kSlotCommand, 8));

  Store("K1", "Kim");
  const int stored = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(stored, 0);
  SetRs(stored, kRsNone);
  AdjustMenus(stored);
  EXPECT_TRUE(On(kSlotCommand, 8));
  EXPECT_FALSE(On(kSlotEdit, 5));
  EXPECT_TRUE(On(kSlotWindow, 2));
  SetRs(stored, kRsNew);
  AdjustMenus(stored);
  EXPECT_FALSE(On(kSlotCommand, 8));

  const int mail = Open("MailLClass");
  ASSERT_GT(mail, 0);
  AdjustMenus(mail);
  EXPECT_TRUE(On(kSlotCommand, 8));

  // Select Row: a field editor in the matrix, not in a header field.
  const int items = Open("ItemDClass");
  ASSERT_GT(items, 0);
  SetRs(items, kRsChanged);
  const int codeFn = 1;  // the "Code" field
  ASSERT_TRUE(EFGoto(short(items), short(codeFn), 1));
  AdjustMenus(items);
  EXPECT_FALSE(On(kSlotEdit, 8));
  EXPECT_TRUE(On(kSlotEdit, 7));
  EXPECT_FALSE(On(kSlotEdit, 5));
  int cell = -1;
  for (int fn = 1; fn < 40 && cell < 0; fn++) {
    int row = -1, column = -1;
    if (MatRowCol(items, fn, &row, &column) >= 0 && row == 0) cell = fn;
  }
  ASSERT_GT(cell, 0);
  ASSERT_TRUE(EFGoto(short(items), short(cell), 1));
  AdjustMenus(items);
  EXPECT_TRUE(On(kSlotEdit, 8));
}

// Undo, Cut and Clear in a field of a stored record that is only shown:
// on where the first edit may start the record's change (the name, edited
// always), off where a stored record's field stays (the code, edited only
// when new), as they are once the record is changed.
TEST_F(MenusTest, UndoAndCutInAShownStoredRecordFollowTheFieldsEditing) {
  LoadUnits(kMenuUnits);
  Store("K1", "Kim");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  struct Case {
    int fn;
    int rs;
    bool on;
  };
  for (const Case& c : {Case{2, kRsNone, true}, Case{1, kRsNone, false}, Case{2, kRsChanged, true},
                        Case{1, kRsChanged, false}, Case{1, kRsNew, true}}) {
    SetRs(w, c.rs);
    ASSERT_TRUE(EFGoto(short(w), short(c.fn), 1)) << c.fn;
    SetRs(w, c.rs);
    AdjustMenus(w);
    for (int item : {1, 3, 6}) EXPECT_EQ(On(kSlotEdit, item), c.on) << "field " << c.fn << " state " << c.rs << " item " << item;
    EXPECT_FALSE(On(kSlotEdit, 5));
  }
}

// A language file's own layout: the File menu without some commands, the
// command menu with a second separator, so that places and commands part.
// The item of each command is switched, by its tag: Delete is off in a
// register's list and on in a stored record's window, Print on where the
// window prints, and a separator is never taken for a command.
TEST_F(MenusTest, ItemsAreFoundByTheirCommandNotTheirPlace) {
  DeleteAllMenus();
  DisposeAllMenuData();
  StartNrMenu(2, "File");
  for (int id : {1, 3, 0, 7}) MenuItem(id ? NumberedText("F", id).c_str() : "(-", 0, id, 0);
  M4EndMenu();
  StartNrMenu(4, "Command");
  for (int id : {1, 2, 0, 4, 5, 0, 6, 7, 8}) MenuItem(id ? NumberedText("C", id).c_str() : "(-", 0, id, 0);
  M4EndMenu();
  SetupMenus(0);
  LoadUnits(kMenuUnits);
  ASSERT_EQ(Enabled(kSlotCommand).size(), 9u);
  Store("K1", "Kim");
  const int list = Open("CULClass");
  ASSERT_GT(list, 0);
  AdjustMenus(list);
  EXPECT_FALSE(On(kSlotCommand, 9)) << "Delete in a list";
  const int stored = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(stored, 0);
  SetRs(stored, kRsNone);
  AdjustMenus(stored);
  EXPECT_TRUE(On(kSlotCommand, 9)) << "Delete in a stored record";
  EXPECT_EQ(On(kSlotFile, 2), CheckWinCanPrint(stored)) << "Print follows the window";
}

// With a login window open only the application menu, Edit and Close in
// the Window menu can be used.
TEST_F(MenusTest, LoginWindowRestrictsTheMenus) {
  LoadUnits(kMenuUnits);
  ASSERT_GT(Open("LoginClass"), 0);
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  AdjustMenus(w);
  EXPECT_EQ(Enabled(kSlotFile), "00000000");
  EXPECT_EQ(Enabled(kSlotCommand), "0000000000");
  EXPECT_EQ(Enabled(kSlotWindow), "1000");
  EXPECT_TRUE(On(kSlotEdit, 12));
  EXPECT_TRUE(On(kSlotEdit, 1));
}

// A chosen item reaches its command through the menu model: File item 22
// toggles the field-access mode and check-marks it.
TEST_F(MenusTest, ChosenItemsReachTheirCommands) {
  LoadUnits(kMenuUnits);
  OSMenu* file = OSMenuInSlot(kSlotFile);
  ASSERT_NE(file, nullptr);
  ASSERT_FALSE(Wst().editFieldAccessMode);
  OSDoMenuItem(file, 22);
  EXPECT_TRUE(Wst().editFieldAccessMode);
  EXPECT_TRUE(file->items[7].checked);
  OSDoMenuItem(file, 22);
  EXPECT_FALSE(Wst().editFieldAccessMode);
  EXPECT_FALSE(file->items[7].checked);
}

// Delete: refused with message 1274 without the right and while a modal
// dialog runs nothing at all; the record stays. A record that the current
// field does not name gives 37110.
TEST_F(MenusTest, CommandMenuDeleteAndOpenRecord) {
  LoadUnits(kMenuUnits);
  Store("K1", "Kim");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  {
    UserErrorCollection errors;
    DoCmdMenu(w, 8, false);
    EXPECT_EQ(errors.collected().number, 1274);
  }
  EXPECT_EQ(StoredName("K1"), "Kim");
  const int modal = Open("MailLClass");
  Wst().modalLoop = true;
  Wst().modalWn = int16_t(modal);
  {
    UserErrorCollection errors;
    DoCmdMenu(w, 8, false);
    EXPECT_EQ(errors.collected().number, -1);
  }
  Wst().modalLoop = false;
  Wst().modalWn = 0;
  {
    UserErrorCollection errors;
    DoCmdMenu(w, 19, false);
    EXPECT_EQ(errors.collected().number, 37110);
  }
  // No window: the Command menu does nothing.
  UserErrorCollection errors;
  DoCmdMenu(0, 19, false);
  EXPECT_EQ(errors.collected().number, -1);
}

// Language numbers come from value set 619; the identity token from the
// script routine; the forum link keeps a long token whole.
TEST_F(MenusTest, LanguageNumbersTokenAndForumLink) {
  LoadUnits(kMenuUnits);
  SetBegin(619);
  SetText(5, hstring().copyc("SWE"));
  SetText(9, hstring().copyc("EST"));
  EndSet();
  EXPECT_EQ(GetLangModeFromLangCode("EST"), 9);
  EXPECT_EQ(GetLangModeFromLangCode("SWE"), 5);
  EXPECT_EQ(GetLangModeFromLangCode("XYZ"), 0);
  EXPECT_EQ(GetLangModeFromLangCode(""), 0);

  std::string token;
  RequestVantorelIDSessionToken(token);
  EXPECT_EQ(token, "tok-42");

  EXPECT_EQ(HelpForumLink(2, "").rfind("faq?prog_lang=", 0), 0u) << HelpForumLink(2, "");
  EXPECT_EQ(HelpForumLink(3, "").rfind("VantorelAccountsForum?prog_lang=", 0), 0u);
  // A token past the 400 bytes a fixed buffer would hold: the signed link
  // (two letters per byte after a five-character head) carries it whole.
  const std::string longToken(500, 'k');
  const std::string signed_ = HelpForumLink(2, longToken);
  ASSERT_GT(signed_.size(), 5u);
  std::string link;
  for (size_t i = 5; i + 1 < signed_.size(); i += 2)
    link += char(((signed_[i] - 'A') << 4) | (signed_[i + 1] - 'A'));
  EXPECT_EQ(link.rfind("dologinkorvelheimidsession?redirect_link=/faq&kvid_token=", 0), 0u) << link;
  EXPECT_NE(link.find(longToken + "&prog_lang="), std::string::npos) << link;
  EXPECT_NE(link.find("ZURLKEY="), std::string::npos);
  EXPECT_EQ(HelpForumLink(4, "x"), "");
}

// The native windows hand their keys to the core from the start.
TEST_F(MenusTest, NativeWindowsReachTheCoreKeys) {
  LoadUnits(kMenuUnits);
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  ASSERT_NE(gOSWindowHandlers.keyCommand, nullptr);
  ASSERT_NE(gOSWindowHandlers.dKey, nullptr);
  ASSERT_NE(gOSWindowHandlers.navKeys, nullptr);
  ASSERT_NE(gOSWindowHandlers.fieldKey, nullptr);
  EXPECT_TRUE(gOSWindowHandlers.keyCommand(w, '+'));  // the zoom command
  EXPECT_FALSE(gOSWindowHandlers.keyCommand(w, 'Q'));
}

// The current module's place in the module table, 0 without one.
TEST_F(MenusTest, CurrentModuleNumber) {
  ClearRegTables(nullptr);
  RegModule("Sales", "", 1, "modSales", 0, "");
  RegModule("Stock", "", 2, "modStock", 0, "");
  SetCurrentModule("modStock");
  EXPECT_EQ(CurModuleNr(), 2);
  SetCurrentModule("modNone");
  EXPECT_EQ(CurModuleNr(), 0);
  SetCurrentModule("");
  EXPECT_EQ(CurModuleNr(), 0);
  ClearRegTables(nullptr);
}

// Edit > Clear in a field deletes its selected text: a stored record that
// showed unchanged goes into editing (its window is marked changed) and
// keeps the rest of the text; a matrix cell loses its selection, its row
// stays; a field that takes no editing in a stored record (the code) and a
// field without a selection keep their text, the record left unchanged.
TEST_F(MenusTest, ClearDeletesTheSelectedTextOfTheFieldBeingEdited) {
  LoadUnits(kMenuUnits);
  OSMenu* edit = OSMenuInSlot(kSlotEdit);
  ASSERT_NE(edit, nullptr);
  Store("K1", "Kimberly");
  const int w = Open("CUDClass", Customer("K1", "Kimberly"));
  ASSERT_GT(w, 0);
  SetRs(w, kRsNone);
  SetThreadgWn(int16_t(w));

  ASSERT_TRUE(EFGoto(short(w), 1, 1));  // the code: only in a new record
  EFSetSelect(w, 0, 1);
  AdjustMenus(w);
  EXPECT_FALSE(On(kSlotEdit, 6));
  OSDoMenuItem(edit, 6);
  EXPECT_EQ(EFText(w), "K1");
  EXPECT_EQ(WindowState(w), kRsNone);

  ASSERT_TRUE(EFGoto(short(w), 2, 1));  // the name
  EFSetSelect(w, 3, 3);
  OSDoMenuItem(edit, 6);
  EXPECT_EQ(EFText(w), "Kimberly");
  EFSetSelect(w, 3, 8);
  AdjustMenus(w);
  EXPECT_TRUE(On(kSlotEdit, 6));
  OSDoMenuItem(edit, 6);
  EXPECT_EQ(EFText(w), "Kim");
  EXPECT_EQ(WindowState(w), kRsChanged);
  EFDesel(w);
  EXPECT_EQ(Field(w, "Name"), "Kim");

  const int items = Open("ItemDClass");
  ASSERT_GT(items, 0);
  SetRs(items, kRsNew);
  int first = 0, columns = 0;
  MatSize(items, &first, &columns);
  ASSERT_TRUE(EFGoto(short(items), short(first), 1));
  EF2Paste(items, reinterpret_cast<const unsigned char*>("\x04" "A1B2"));
  const int rows = MatRwcnt(items);
  EFSetSelect(items, 2, 4);
  DoEditMenu(items, 6);
  EXPECT_EQ(EFText(items), "A1");
  EXPECT_EQ(MatRwcnt(items), rows);
}
