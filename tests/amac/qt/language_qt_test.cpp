// The interface language on the offscreen platform: the definitions that a
// language's script routine "DoActiveLanguage" runs give the menu bar its
// menus, which a window shows in its own bar, and label a record window's
// OK and Cancel and its dictionary words; the texts a language lacks among
// the program's own messages read in English.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QAction>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/osgui.h"
#include "platform/osmenus.h"
#include "platform/oswindows.h"
#include "amac/qt/qtwindow.h"
#include "amain/controls/ctlfixture.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "testenv.h"

namespace {

// A language routine that names the language in its texts, and a record
// window whose title and field label are dictionary words.
constexpr const char kLanguageUnits[] =
    "GLOBAL PROCEDURE DoActiveLanguage(STRING path, STRING code, STRING text) BEGIN "
    "SString(1681, \"Bewaar \" & code); SString(1687, \"Herstel\"); "
    "DICTTERM(\"Name\", \"naam\"); DICTTERM(\"Card\", \"|C|kaart\"); "
    "STARTNRMENU(2, \"_Bestand\"); MENUITEM(\"_Hoofdvenster\", 77, 1, 0); MENUITEM(\"(-\", 32, 0, 0); "
    "MENUITEM(\"_Stop\", 81, 7, 0); EndMenu; "
    "STARTNRMENU(3, \"_Wijzig\"); MENUITEM(\"_Kopieer\", 67, 4, 0); EndMenu; "
    "STARTNRMENU(5, \"_Venster\"); MENUITEM(\"_Sluit\", 87, 0, 0); EndMenu; "
    "END;\n"
    "WINDOW LangDClass BEGIN WINDOWBEGIN(\"#Card#\", LangDClass, 3, \"\"); SETWRECT(10, 20, 410, 220); "
    "USEVIEW(IVVc); EditField(100, 20, 200, \"#Name#\", 3, Addr0, false, \"\"); EndWindow; END;\n";

class QtLanguage : public CtlTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  // The language's menus leave the program's menu bar with the language.
  void TearDown() override {
    CtlTest::TearDown();
    DeleteAllMenus();
    ResetLanguageTables();
  }
};

std::string Text(const QString& s) { return s.toStdString(); }

TEST_F(QtLanguage, TheLanguagesDefinitionsGiveTheMenusAndTheButtonsTheirTexts) {
  LoadUnits(kLanguageUnits);
  // The first language registered loads at once (its routine runs) and
  // becomes the main one; it is made the thread's as a company's is.
  ResetLanguageTables();
  ASSERT_TRUE(AddLanguageLazily(hstring().copyc("lang/nld.qsl"), hstring().copyc("NLD"), hstring().copyc("NL")));
  SetLangMode(0, "NLD", 0, true);

  const int wn = OSOpenM4Window(-1, 0, "LangDClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(wn, 0);
  TarnoWindow* window = NativeWindowOf(wn);
  ASSERT_NE(window, nullptr);
  window->show();

  // The window's menu bar: the application menu, then the language's.
  ASSERT_NE(window->menuBar(), nullptr);
  std::vector<std::string> titles;
  for (QAction* a : window->menuBar()->actions()) titles.push_back(Text(a->text()));
  ASSERT_GE(titles.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(titles.begin() + 1, titles.begin() + 4),
            (std::vector<std::string>{"Bestand", "Wijzig", "Venster"}));

  // The toolbar's OK and Cancel, and the words of the definition.
  QToolBar* bar = window->toolbar();
  ASSERT_NE(bar, nullptr);
  std::vector<std::string> buttons;
  for (QPushButton* b : bar->findChildren<QPushButton*>()) buttons.push_back(Text(b->text()));
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), "Bewaar NLD"), buttons.end()) << buttons.front();
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), "Herstel"), buttons.end());
  EXPECT_EQ(Text(window->windowTitle()).find("kaart"), 0u) << Text(window->windowTitle());

  // A message the language has no text for reads in English.
  hstring closed;
  HSetStr(closed, 1651);
  EXPECT_EQ(std::string(closed.data(), size_t(closed.length())), "Database closed");
}

}  // namespace
