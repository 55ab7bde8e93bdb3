// The menu model mirrored as Qt menus, key routing to the application's
// key commands, and a pop-up menu's tracking mode.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <cstring>
#include <string>
#include <vector>

#include "base/m4baseenv.h"
#include "defs/d8menus.h"
#include "platform/osevent.h"
#include "platform/osgui.h"
#include "platform/osmenus.h"
#include "platform/ospump.h"
#include "platform/osrunloop.h"
#include "amac/qt/qtshell.h"

namespace {

class QtMenus : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
};

// A chain of core menu items as the menu definitions store them.
struct Chain {
  std::vector<uint8_t> bytes;
  int count = 0;
  void add(const std::string& title, int key, int command, int group = 0) {
    const size_t size = (offsetof(MenuItemRec, pTitle) + 1 + title.size() + 7) / 8 * 8;
    const size_t at = bytes.size();
    bytes.resize(at + size, 0);
    auto* item = reinterpret_cast<MenuItemRec*>(bytes.data() + at);
    item->size = int16_t(size);
    item->mnemonic = int16_t(key);
    item->command = int16_t(command);
    item->groupType = group;
    item->pTitle[0] = static_cast<unsigned char>(title.size());
    std::memcpy(item->pTitle + 1, title.data(), title.size());
    count++;
  }
  const MenuItemRec* first() const { return reinterpret_cast<const MenuItemRec*>(bytes.data()); }
};

TEST_F(QtMenus, TheApplicationMenuAndItsQtMirrorAreTheProgramsOwn) {
  OSBuildApplicationMenu();
  const OSMenu* app = OSApplicationMenu();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->title, "Korvelheim");
  const std::vector<QtMenuAction> actions = QtShellMenuActions(app);
  struct Row {
    const char* text;
    const char* shortcut;
    bool separator;
  } expected[] = {
      {"About Quilo", "", false}, {"", "", true},         {"Hide Quilo", "Ctrl+H", false},
      {"Hide Others", "Ctrl+Alt+H", false}, {"Show All", "", false}, {"", "", true},
      {"Quit Quilo", "Ctrl+Q", false},
  };
  ASSERT_EQ(actions.size(), std::size(expected));
  for (size_t i = 0; i < actions.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actions[i].separator, expected[i].separator);
    if (!expected[i].separator) {
      EXPECT_EQ(actions[i].text, expected[i].text);
    }
    EXPECT_EQ(actions[i].shortcut, expected[i].shortcut);
  }
  EXPECT_EQ(QtShellMenuBarTitles().front(), "Korvelheim");
}

TEST_F(QtMenus, ShortKeysBecomeQtShortcutsWithCtrlAsCommand) {
  struct Case {
    char c;
    const char* shortcut;
  } cases[] = {{'n', "Ctrl+Shift+N"}, {'N', "Ctrl+N"}, {'1', "Ctrl+1"}, {' ', ""}, {'#', ""}, {',', "Ctrl+,"}};
  Chain chain;
  for (const Case& c : cases) chain.add(std::string("Item ") + c.c, c.c, 10);
  OSMenu* menu = NewM4Menu(4, "Commands");
  buildMenu(menu, chain.count, chain.first(), 4, -1, -1);
  M4SetMenuStatus(menu, 0, true);  // tells the mirror
  const std::vector<QtMenuAction> actions = QtShellMenuActions(menu);
  ASSERT_EQ(actions.size(), std::size(cases));
  for (size_t i = 0; i < actions.size(); i++) {
    SCOPED_TRACE(cases[i].c);
    EXPECT_EQ(actions[i].shortcut, cases[i].shortcut);
  }
  DisposeM4Menu(&menu);
}

TEST_F(QtMenus, TheFileMenuLeavesOutItsLastTwoItemsAndStatusAndChecksReachQt) {
  for (int n : {10, 1, 0}) {
    SCOPED_TRACE(n);
    Chain chain;
    for (int i = 0; i < n; i++) chain.add("File " + std::to_string(i), ' ', i + 1);
    OSMenu* file = NewM4Menu(2, "File");
    EXPECT_FALSE(file->autoEnable);
    buildMenu(file, chain.count, chain.first(), 2, -1, -1);
    EXPECT_EQ(int(file->items.size()), n >= 2 ? n - 2 : 0);
    DisposeM4Menu(&file);
  }
  Chain chain;
  for (int i = 0; i < 4; i++) chain.add(i == 1 ? "(-" : "Cmd " + std::to_string(i), ' ', 20 + i);
  OSMenu* menu = NewM4Menu(4, "Commands");
  buildMenu(menu, chain.count, chain.first(), 4, -1, -1);
  M4SetMenuStatus(menu, 0, false);
  M4SetMenuStatus(menu, 4, true);   // the last item
  M4SetMenuStatus(menu, 5, true);   // above the count: nothing
  M4CheckOneItem(menu, 22, true);
  std::vector<QtMenuAction> actions = QtShellMenuActions(menu);
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_TRUE(actions[1].separator);
  EXPECT_FALSE(actions[0].enabled);
  EXPECT_TRUE(actions[3].enabled);
  EXPECT_TRUE(actions[2].checked);
  EXPECT_FALSE(actions[0].checked);
  DisposeM4Menu(&menu);
  EXPECT_EQ(menu, nullptr);
}

TEST_F(QtMenus, OperationsMenusTakeOneGroupAndTagByPlaceInTheChain) {
  Chain chain;
  chain.add("First", ' ', 0, 0);
  chain.add("Other group", ' ', 0, 5);
  chain.add("Third", ' ', 0, 0);
  OSMenu* ops = NewM4Menu(0, "Operations");
  buildMenu(ops, chain.count, chain.first(), 100, -1, 0);
  ASSERT_EQ(ops->items.size(), 2u);
  EXPECT_EQ(ops->items[0].tag, 1);
  EXPECT_EQ(ops->items[1].tag, 3);
  DisposeM4Menu(&ops);
}

int g_chosenFile = -1;
void record_file(int, int tag) { g_chosenFile = tag; }

TEST_F(QtMenus, ChoosingAQtActionHandsItsTagToTheMenusHandler) {
  gOSMenuCommands.DoFileMenu = record_file;
  Chain chain;
  for (int i = 0; i < 5; i++) chain.add("File " + std::to_string(i), ' ', 30 + i);
  OSMenu* file = NewM4Menu(2, "File");
  buildMenu(file, chain.count, chain.first(), 2, -1, -1);
  OSSetMenuSlot(kSlotFile, file);
  OSInsertMenu(file, 2);
  EXPECT_EQ(GetM4MenuHandle(2), file);
  EXPECT_EQ(GetM4MenuHandle(3), nullptr);
  EXPECT_EQ(QtShellMenuBarTitles(), (std::vector<std::string>{"Korvelheim", "File"}));
  g_chosenFile = -1;
  ASSERT_TRUE(QtShellTriggerMenuItem(file, 1));
  EXPECT_EQ(g_chosenFile, 31);
  DeleteAllMenus();
  EXPECT_EQ(OSMenuBarCount(), 1);
  EXPECT_EQ(OSMenuInSlot(kSlotFile), nullptr);
  EXPECT_EQ(QtShellMenuBarTitles().size(), 1u);
  gOSMenuCommands.DoFileMenu = nullptr;
}

// Keys: a Ctrl key a global key command takes never reaches the window.
int g_taken = 0;
bool take_k(const OSEvent& e) {
  if (e.chars[0] == 'k' && (e.modifiers & kOSCommandKeyMask)) {
    g_taken++;
    return true;
  }
  return false;
}

// Counts the Ctrl keys that reach it.
struct CountingEdit : QLineEdit {
  int ctrlKeys = 0;
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->modifiers() & Qt::ControlModifier) && e->key() < Qt::Key_Escape) ctrlKeys++;  // not the Ctrl key itself
    QLineEdit::keyPressEvent(e);
  }
};

TEST_F(QtMenus, ACtrlKeyTakenByAGlobalKeyCommandNeverReachesTheWindow) {
  CountingEdit edit;
  edit.show();
  edit.setFocus();
  QApplication::setActiveWindow(&edit);
  QtShellSetAppKeyHandler(take_k);
  g_taken = 0;
  QTest::keyClick(&edit, Qt::Key_K, Qt::ControlModifier);
  QTest::keyClick(&edit, Qt::Key_A);
  QTest::keyClick(&edit, Qt::Key_K);  // no Ctrl: the window's
  EXPECT_EQ(edit.ctrlKeys, 0);
  QTest::keyClick(&edit, Qt::Key_J, Qt::ControlModifier);  // not taken: the window's
  QtShellSetAppKeyHandler(nullptr);
  EXPECT_EQ(edit.ctrlKeys, 1);
  EXPECT_EQ(g_taken, 1);
  EXPECT_EQ(edit.text().toStdString(), "ak");
}

TEST_F(QtMenus, CtrlPeriodCancelsOnlyWhileACancelTestPumps) {
  QLineEdit edit;
  edit.show();
  edit.setFocus();
  QApplication::setActiveWindow(&edit);
  // Outside a cancel test the key is the window's and cancels nothing.
  QTest::keyClick(&edit, Qt::Key_Period, Qt::ControlModifier);
  unsigned char cancelled = 1;
  TestCanc2(&cancelled);
  EXPECT_EQ(cancelled, 0);
  // Posted, it is taken by the cancel test's pump.
  QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Period, Qt::ControlModifier, "."));
  cancelled = 0;
  TestCanc2(&cancelled);
  EXPECT_EQ(cancelled, 1);
}

// A tracking-mode timer fires under an open pop-up menu; default-mode
// timers wait.
int g_trackingTicks = 0, g_defaultTicks = 0;
void tracking_tick(OSTimer*, void*) {
  if (++g_trackingTicks == 3) QtShellClosePopUp();
}
void default_tick(OSTimer*, void*) { g_defaultTicks++; }

TEST_F(QtMenus, ATrackingModeTimerFiresUnderAnOpenPopUpMenu) {
  Chain chain;
  chain.add("One", ' ', 1);
  chain.add("Two", ' ', 2);
  OSMenu* popup = NewM4Menu(9, "");
  buildMenu(popup, chain.count, chain.first(), 9, -1, -1);
  g_trackingTicks = g_defaultTicks = 0;
  OSTimer* tracking = OSTimerAdd(0.01, true, tracking_tick, nullptr, kOSModeTracking);
  OSTimer* idle = OSTimerAdd(0.0, true, default_tick, nullptr, kOSModeDefault);
  EXPECT_EQ(QtShellPopUpMenu(popup, 10, 10), -1);
  OSTimerInvalidate(tracking);
  OSTimerInvalidate(idle);
  EXPECT_EQ(g_trackingTicks, 3);
  EXPECT_EQ(g_defaultTicks, 0);
  DisposeM4Menu(&popup);
}

}  // namespace

namespace {

// A mail-tag item shows its title and, but for the first, a check box in
// the state the model gives.
TEST_F(QtMenus, MailTagItemsShowTheirCheckBoxes) {
  OSMenu* menu = NewM4Menu(0, "");
  CreateM4MenuItem(menu, reinterpret_cast<const unsigned char*>("\x04Tags"), 0, 0, kMenuItemMailTag, -1);
  CreateM4MenuItem(menu, reinterpret_cast<const unsigned char*>("\x03Red"), 1, 1, kMenuItemMailTag, -1);
  CreateM4MenuItem(menu, reinterpret_cast<const unsigned char*>("\x04" "Blue"), 2, 2, kMenuItemMailTag, -1);
  menu->items[2].checkBoxOn = true;
  M4SetMenuStatus(menu, 0, true);
  const std::vector<QtMenuAction> actions = QtShellMenuActions(menu);
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].text, "Tags");
  EXPECT_FALSE(actions[0].checkBox);
  EXPECT_TRUE(actions[1].checkBox);
  EXPECT_FALSE(actions[1].checkBoxOn);
  EXPECT_TRUE(actions[2].checkBoxOn);
  DisposeM4Menu(&menu);
}

}  // namespace
