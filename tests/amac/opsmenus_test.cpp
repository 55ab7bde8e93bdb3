// The menus built from window definitions and registrations: operations
// menus by item group, the modules of the all-settings window, the
// operations button, the menu of registers for new records and the
// mail-tag items with their check boxes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/osmenus.h"
#include "amain/dictdecl.h"
#include "base/hstring.h"
#include "commands/w4languages.h"
#include "commands/w4mailtags.h"
#include "defs/d8controls.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "defs/d8menus.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "files/f4filesenv.h"
#include "defs/d8winfind.h"
#include "defs/d8winfinish.h"
#include "engine/d4record.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "users/u4pwhash.h"
#include "winmgr/w4window.h"

namespace {

using namespace dictdecl;

class OpsMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataDictionary();
    ResetLanguageTables();
    ClearAllWindowDefs();
    ClearRegTables(nullptr);
  }
  void TearDown() override {
    for (int wn : opened) {
      delete WindowDesc(wn);
      SetWindowSlot(wn, nullptr);
    }
    ForgetMailTags();
    ClearAllWindowDefs();
    ClearRegTables(nullptr);
    ResetDataDictionary();
    ResetLanguageTables();
  }
  // A plain window class whose operations menu holds the items, each
  // (title, key, group type).
  static const r3desc* Define(const char* cls, std::vector<std::tuple<const char*, int, int>> items) {
    WindowBeginDef(cls, kWinPlain, "", "");
    for (auto [title, key, group] : items) {
      Do_SpecMenuGroup("", group, 0);
      Do_SpecMenuItem(title, key, 0, 1, "", "", 0);
    }
    EndWindowDef();
    return FindR3desc("ENG", cls, 0, false);
  }
  // An open window slot showing the definition (and a record image).
  WindDesc* Open(int wn, const r3desc* entry, void* image = nullptr) {
    AllocWindowTable();
    auto* d = new WindDesc();
    d->r4 = entry ? R3Block(entry) : nullptr;
    d->ra = image;
    SetWindowSlot(wn, d);
    opened.push_back(wn);
    return d;
  }
  static std::vector<std::string> Items(const OSMenu* menu) {
    std::vector<std::string> out;
    for (const OSMenuItem& i : menu->items)
      out.push_back(i.title + "#" + std::to_string(i.tag) + (i.checked ? "*" : ""));
    return out;
  }
  std::vector<int> opened;
};

TEST_F(OpsMenus, DefinitionMenusTakeTheirGroupTaggedByPlaceInTheChain) {
  const r3desc* entry = Define("OpsWClass", {{"Alpha", 'A', 0}, {"Beta", 'b', 5}, {"Gamma", ' ', 0}});
  ASSERT_NE(entry, nullptr);
  const int number = OSNextSpecMenuNumber();
  OSMenu* ops = CreateSpecMenu("OpsWClass", entry);
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->number, number);
  EXPECT_EQ(OSNextSpecMenuNumber(), number + 1);
  EXPECT_EQ(Items(ops), (std::vector<std::string>{"Alpha#1", "Gamma#3"}));
  EXPECT_EQ(ops->items[0].key, 'a');
  EXPECT_EQ(ops->items[1].key, 0);

  OSMenu* group5 = CreateOneWindowMenu(entry, 7, 5);
  ASSERT_NE(group5, nullptr);
  EXPECT_EQ(group5->number, 5);
  EXPECT_EQ(Items(group5), (std::vector<std::string>{"Beta#2"}));
  OSMenu* group12 = CreateOneWindowMenu(entry, 7, 12);  // items, none of the group: empty
  ASSERT_NE(group12, nullptr);
  EXPECT_TRUE(group12->items.empty());

  // No items at all: no menus.
  const r3desc* bare = Define("BareWClass", {});
  EXPECT_EQ(CreateSpecMenu("BareWClass", bare), nullptr);
  EXPECT_EQ(CreateOneWindowMenu(bare, 7, 5), nullptr);
  EXPECT_EQ(OSNextSpecMenuNumber(), number + 1);

  // The operations button of a window gets the menu, its face item once.
  Open(9, entry);
  OSPunchSpecMenu(9, ops);
  OSPunchSpecMenu(9, ops);
  EXPECT_EQ(OSOpsButtonMenu(9), ops);
  EXPECT_EQ(Items(ops), (std::vector<std::string>{"#0", "Alpha#1", "Gamma#3"}));
  Open(10, bare);  // no operations button
  OSPunchSpecMenu(10, ops);
  EXPECT_EQ(OSOpsButtonMenu(10), nullptr);
  DisposeM4Menu(&ops);
  EXPECT_EQ(OSOpsButtonMenu(9), nullptr);
  DisposeM4Menu(&group5);
  DisposeM4Menu(&group12);
}

// A pull-down shows its menu's first item as its face: an operations menu
// gets one once; the language menu starts with one and lists the
// choosable languages in their order, tagged from 0.
TEST_F(OpsMenus, PullDownMenusGetTheirFaceItem) {
  FixupOpsMenu(nullptr);
  OSMenu empty;
  FixupOpsMenu(&empty);
  EXPECT_TRUE(empty.items.empty());
  OSMenu ops;
  ops.items.resize(2);
  ops.items[0].title = "Alpha";
  ops.items[0].tag = 1;
  ops.items[1].separator = true;
  FixupOpsMenu(&ops);
  FixupOpsMenu(&ops);
  EXPECT_EQ(Items(&ops), (std::vector<std::string>{"#0", "Alpha#1", "#0"}));
  EXPECT_FALSE(ops.items[0].separator);

  // Two languages whose objects are in the object folder.
  char folder[] = "/tmp/tarno-langmenu-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const hstring savedQob = gfilesp->qobFolder;
  gfilesp->qobFolder.copyc((std::string(folder) + "/").c_str());
  for (const char* c : {"ENG", "EST"}) FindLangTable(c, true, true, false);
  for (const char* c : {"eng", "est"})
    for (const char* kind : {"su", "cl"}) std::ofstream(std::string(folder) + "/" + kind + c + ".qob");
  OSMenu* languages = OSLanguageMenu();
  ASSERT_NE(languages, nullptr);
  std::vector<std::string> want{"#0"};
  int cursor = -1, tag = 0;
  hstring code, name;
  while (NextAvailableLanguage(cursor, code, name))
    want.push_back(std::string(name.data(), size_t(name.length())) + "#" + std::to_string(tag++));
  EXPECT_GT(want.size(), 1u);
  EXPECT_EQ(Items(languages), want);
  // The next call replaces the menu.
  OSMenu* again = OSLanguageMenu();
  EXPECT_EQ(Items(again), want);
  gfilesp->qobFolder = savedQob;
  std::filesystem::remove_all(folder);
}

TEST_F(OpsMenus, TheAllSettingsWindowListsTheFullModules) {
  const r3desc* entry = Define("SetupAllClass", {{"Refresh", ' ', 0}});
  RegModule("Sales", "", 1, "SL", 0, "");
  RegModule("Buyer", "", 2, "RB", 2, "");  // a role module
  RegModule("Stock", "", 3, "ST", 0, "");
  OSMenu* ops = CreateSpecMenu("SetupAllClass", entry);
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(Items(ops), (std::vector<std::string>{"Refresh#1*", "Sales#2", "Stock#4"}));
  M4CheckOneItem(ops, 4, true);
  EXPECT_EQ(Items(ops), (std::vector<std::string>{"Refresh#1", "Sales#2", "Stock#4*"}));
  DisposeM4Menu(&ops);
}

TEST_F(OpsMenus, RegisterMenuOffersTheRegistersAndHandsTheChoiceOn) {
  RegRegisterWS("Contacts", "", "", "CUVc", "");
  RegRegisterWS("Items", "Article", "", "INVc", "");
  RegRegisterWS("Hidden", "", "", "XTClass", "");
  OSMenu* menu = GetM4Menu(25);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title, "");
  EXPECT_EQ(Items(menu), (std::vector<std::string>{"Contacts#0", "Article#1"}));
  static int chosen = -1;
  gOSMenuCommands.DoRegPlusMenu = [](int, int tag) { chosen = tag; };
  OSDoMenuItem(menu, 1);
  EXPECT_EQ(chosen, 1);
  gOSMenuCommands.DoRegPlusMenu = nullptr;
  DisposeM4Menu(&menu);
}

TEST_F(OpsMenus, MailTagItemsTickTheTagsTheMailCarries) {
  Declare({{RecordBegin, "MailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Tags", M4Str, 100},
           {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  SetMailTags({{"RED", "Red", 0}, {"BLUE", "Blue", 0}, {"GREEN", "Green", 0}});
  record mail(NameToVc(ggp, "MailVc"));
  SetFieldText(mail, "Tags", "X,BLUE,GREENISH");
  Open(11, nullptr, mail.get_dpr());
  OSMenu* menu = NewM4Menu(0, "");
  const unsigned char head[] = "\x04Tags", red[] = "\x03Red", blue[] = "\x04" "Blue", green[] = "\x05Green";
  CreateM4MenuItem(menu, head, 0, 2, kMenuItemMailTag, 11);
  CreateM4MenuItem(menu, red, 1, 1, kMenuItemMailTag, 11);
  CreateM4MenuItem(menu, blue, 2, 2, kMenuItemMailTag, 11);
  CreateM4MenuItem(menu, green, 3, 3, kMenuItemMailTag, 11);
  ASSERT_EQ(menu->items.size(), 4u);
  EXPECT_FALSE(menu->items[0].checkBox);  // the first entry has none
  EXPECT_TRUE(menu->items[1].checkBox);
  EXPECT_FALSE(menu->items[1].checkBoxOn);
  EXPECT_TRUE(menu->items[2].checkBoxOn);
  EXPECT_FALSE(menu->items[3].checkBoxOn);  // "GREENISH" is not "GREEN"
  DisposeM4Menu(&menu);
}

}  // namespace
