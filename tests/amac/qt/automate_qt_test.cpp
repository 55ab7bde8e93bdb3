// Pointer automation for macro playback: glide timing with an injected
// clock, the printed glide of a relative move, the menu timer and scroll
// rules, and synthetic clicks that reach only this program's windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/oslists.h"
#include "platform/osrunloop.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "platform/osautomate.h"
#include "amain/lists/rlfixture.h"
#include "platform/osgui.h"
#include "platform/oswindows.h"
#include "defs/d8windef.h"
#include "defs/d8winfinish.h"
#include "commands/w4specialmenu.h"
#include "devtools/t4devmode.h"
#include "devtools/t4macroplay.h"
#include "testenv.h"

namespace {

// A clock that moves only when the player sleeps, and a pointer that is
// only numbers.
uint64_t g_now = 0;
std::vector<int> g_sleeps;
double g_x = 0, g_y = 0;

uint64_t fake_clock() { return g_now; }
void fake_sleep(int ms) {
  g_sleeps.push_back(ms);
  g_now += uint64_t(ms);
}
bool fake_location(double* x, double* y) {
  *x = g_x;
  *y = g_y;
  return true;
}
void fake_set(double x, double y) {
  g_x = x;
  g_y = y;
}

class Glides : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_ = gOSPointerShell;
    gOSPointerShell = OSPointerShell{};
    gOSPointerShell.location = fake_location;
    gOSPointerShell.setLocation = fake_set;
    gOSPointerShell.sleep = fake_sleep;
    OSSetClock(fake_clock);
    g_now = 1000;
    g_sleeps.clear();
    g_x = g_y = 0;
  }
  void TearDown() override {
    OSSetClock(nullptr);
    gOSPointerShell = kept_;
  }
  OSPointerShell kept_{};
};

TEST_F(Glides, WaitFirstWhenTheGlideIsShorterThanAsked) {
  struct Case {
    double distance;
    int duration;
    int wait;   // the first sleep: the wait before the glide, else a 10 ms step (0: none)
    int total;  // milliseconds until the pointer is on the target
  } cases[] = {{100, 1000, 550, 1000}, {1000, 1000, 10, 1000}, {100, 0, 0, 0}, {0, 200, 10, 200},
               {0, 400, 100, 400}};
  for (const Case& c : cases) {
    g_sleeps.clear();
    g_x = g_y = 0;
    const uint64_t start = g_now;
    // A rectangle centred on (distance, 0).
    OSMoveMouseCursorToRect(OSRectF{c.distance - 5, -5, 10, 10}, c.duration);
    EXPECT_DOUBLE_EQ(g_x, c.distance) << c.distance << " " << c.duration;
    EXPECT_DOUBLE_EQ(g_y, 0);
    EXPECT_EQ(g_sleeps.empty() ? 0 : g_sleeps.front(), c.wait) << c.distance << " " << c.duration;
    EXPECT_EQ(g_now - start, uint64_t(c.total)) << c.distance << " " << c.duration;
  }
}

TEST_F(Glides, ARelativeMovePrintsItsSteps) {
  g_x = 10;
  g_y = 10;
  testing::internal::CaptureStdout();
  OSMoveMouseCursor(30, 0, 30);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "mouse-move 30,0\n"
            "moveto 10,10 tdelta 0.000000\n"
            "moveto 20,10 tdelta 0.333333\n"
            "moveto 30,10 tdelta 0.666667\n");
  EXPECT_DOUBLE_EQ(g_x, 40);
}

std::vector<std::pair<int, int>> g_moves;
bool fake_move(double x, double y) {
  g_moves.emplace_back(int(x), int(y));
  return true;
}
// The operations button of the fake menu holds "Invoice" at index 2.
bool fake_button(int, const std::string& item, int, OSRectF* rect, int* index) {
  if (item != "Invoice") return false;
  *rect = OSRectF{200, 100, 20, 20};
  if (index) *index = 2;
  return true;
}
std::vector<int> g_opened;  // index, interval, ticks
void fake_open(int, const std::string&, int, int index, int interval, int ticks) { g_opened = {index, interval, ticks}; }

TEST_F(Glides, AMenuChoiceWalksDownToItsItem) {
  gOSPointerShell.postMove = fake_move;
  struct Case {
    int index, ticks;
  } cases[] = {{0, 0}, {2, 300}};
  for (const Case& c : cases) {
    g_x = g_y = 100;
    g_moves.clear();
    const uint64_t start = g_now;
    testing::internal::CaptureStdout();
    SelectOpsMenuSteps(c.index, c.ticks);
    testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(g_x, 93) << c.index;
    EXPECT_DOUBLE_EQ(g_y, 124 + 16 * c.index) << c.index;
    const int at = 124 + 16 * c.index;
    EXPECT_EQ(g_moves, (std::vector<std::pair<int, int>>{{93, at}, {94, at}})) << c.index;
    EXPECT_EQ(g_now - start, uint64_t(100 + 50 * c.index + c.ticks)) << c.index;
  }
  // Opening: the button's menu with the item's index and the timer of
  // the duration; an item no button holds leaves everything alone.
  gOSPointerShell.opsMenuButton = fake_button;
  gOSPointerShell.openOpsMenu = fake_open;
  g_opened.clear();
  g_x = g_y = 0;
  OSOpenOpsMenu(800, 1, "Nothing", 0);
  OSMoveMouseCursorToOpsMenu(0, 1, "Nothing", 0);
  EXPECT_TRUE(g_opened.empty());
  EXPECT_DOUBLE_EQ(g_x, 0);
  OSOpenOpsMenu(5000, 1, "Invoice", 0);
  EXPECT_EQ(g_opened, (std::vector<int>{2, 2000, 3000}));
  OSMoveMouseCursorToOpsMenu(0, 1, "Invoice", 0);
  EXPECT_DOUBLE_EQ(g_x, 210);
  EXPECT_DOUBLE_EQ(g_y, 110);
}

TEST(AutomationRules, MenuTimerAndRowScroll) {
  struct Timing {
    int d, interval, ticks;
  } timings[] = {{800, 400, 400}, {5000, 2000, 3000}, {-50, 0, 0}, {3000, 1500, 1500}};
  for (const Timing& t : timings) {
    int interval = -1, ticks = -1;
    OpsMenuTiming(t.d, &interval, &ticks);
    EXPECT_EQ(interval, t.interval) << t.d;
    EXPECT_EQ(ticks, t.ticks) << t.d;
  }
  EXPECT_EQ(RlRowScrollTarget(32, 16, 400), 0) << "a row near the top scrolls to 0";
  EXPECT_EQ(RlRowScrollTarget(1000, 16, 400), 1000 - 192);
}

class QtAutomation : public RlTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void TearDown() override {
    RlTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
};

TEST_F(QtAutomation, ClicksReachOnlyThisProgramsWindows) {
  Customers(20);
  const int w = OSOpenM4Window(-1, 0, "CULClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(w, 0);
  FillAllRLrows(w);
  SetTablesToReload(w);
  TarnoWindow* n = NativeWindowOf(w);
  n->show();
  QApplication::processEvents();
  TarnoTableView* t = WindowRlTableView(w);
  ASSERT_NE(t, nullptr);
  // Another program's window stands for any point outside ours.
  QPushButton other("other");
  int otherClicks = 0;
  QObject::connect(&other, &QPushButton::clicked, [&] { otherClicks++; });
  other.setGeometry(n->geometry().right() + 50, n->geometry().top(), 100, 40);
  other.show();
  QApplication::processEvents();
  const QPoint outside = other.mapToGlobal(other.rect().center());
  OSClickMouseEvent(outside.x(), outside.y());
  OSMoveMouseEvent(outside.x(), outside.y());
  EXPECT_EQ(otherClicks, 0) << "a point outside this program's windows does nothing";
  EXPECT_TRUE(HeadlessListOf(w)->selection.empty());
  // Inside: the click selects the row under it.
  const QRect r = t->visualRect(t->model()->index(3, 1));
  const QPoint inside = t->viewport()->mapToGlobal(r.center());
  OSClickMouseEvent(inside.x(), inside.y());
  EXPECT_EQ(HeadlessListOf(w)->selection, std::vector<int>{3});
  // The pointer glides to a row of the record list.
  OSMoveMouseCursorToRlRow(w, 5, 0);
  double x = 0, y = 0;
  gOSPointerShell.location(&x, &y);
  const QRect r5 = t->visualRect(t->model()->index(5, 0));
  EXPECT_NEAR(y, t->viewport()->mapToGlobal(r5.center()).y(), 1.0);
  // The player's next step runs from the event loop.
  const int steps = MacroStepsRun();
  OSScheduleNextMacro(0);
  EXPECT_EQ(MacroStepsRun(), steps);
  EXPECT_TRUE(QTest::qWaitFor([steps] { return MacroStepsRun() > steps; }, 60000));
  EXPECT_EQ(MacroStepsRun(), steps + 1);
}

// A window class defined with an operations menu (Invoice "MakeInvoice",
// with letter: Letter without a routine, Order "MakeOrder"), opened and
// shown; its visible operations button.
void OpenOpsWindow(const char* wclass, bool withLetter, int* w, QComboBox** ops) {
  WindowBeginDef(wclass, kWinPlain, "Ops", "");
  Do_SpecMenuGroup("", 0, 0);
  Do_SpecMenuItem("Invoice", 0, 0, 1, "MakeInvoice", "", 0);
  if (withLetter) Do_SpecMenuItem("Letter", 0, 0, 2, "", "", 0);
  Do_SpecMenuItem("Order", 0, 0, withLetter ? 3 : 2, "MakeOrder", "", 0);
  EndWindowDef();
  *w = OSOpenM4Window(-1, 0, wclass, nullptr, 0, nullptr, nullptr, 0);
  *ops = nullptr;
  if (*w <= 0) return;
  TarnoWindow* n = NativeWindowOf(*w);
  n->show();
  QApplication::processEvents();
  for (QComboBox* b : n->findChildren<QComboBox*>())
    if (b->isVisible()) *ops = b;
}

// The operations menu of a window defined with its items: the pointer
// glides to the operations button of the item's menu, and the menu opens
// and chooses the item after the time the player asked for half of.
TEST_F(QtAutomation, TheOperationsMenuOfADefinitionOpensAndChoosesTheItem) {
  int w = -1;
  QComboBox* ops = nullptr;
  OpenOpsWindow("OpsAutoWClass", true, &w, &ops);
  ASSERT_NE(ops, nullptr) << "the definition's operations button";
  std::vector<int> chosen;
  QObject::connect(ops, &QComboBox::activated, [&](int index) { chosen.push_back(index); });
  // The pointer goes to the button; an item of no menu moves nothing.
  gOSPointerShell.setLocation(5, 5);
  OSMoveMouseCursorToOpsMenu(0, w, "Nowhere", 0);
  double x = 0, y = 0;
  gOSPointerShell.location(&x, &y);
  EXPECT_EQ(QPoint(int(x), int(y)), QPoint(5, 5));
  OSMoveMouseCursorToOpsMenu(0, w, "MakeOrder", 0);
  gOSPointerShell.location(&x, &y);
  const QRect button(ops->mapToGlobal(QPoint(0, 0)), ops->size());
  EXPECT_TRUE(button.adjusted(-1, -1, 1, 1).contains(QPoint(int(x), int(y))));
  // Opened for 200 ms: the item is chosen 100 ms later, below the menu's
  // face item; the item without a procedure name is counted.
  testing::internal::CaptureStdout();
  OSOpenOpsMenu(200, w, "MakeOrder", 0);
  EXPECT_TRUE(chosen.empty()) << "not at once";
  EXPECT_TRUE(QTest::qWaitFor([&chosen] { return !chosen.empty(); }, 60000));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(ops->itemText(chosen[0]), "Order");
  EXPECT_EQ(chosen[0], 3);
  OSOpenOpsMenu(0, w, "Nowhere", 0);
  QTest::qWait(20);
  EXPECT_EQ(chosen.size(), 1u) << "no menu holds it";
}

// A played macro chooses an item of the window's operations menu, and
// skips an item that no menu of the window holds.
TEST_F(QtAutomation, APlayedMacroChoosesOnlyItemsTheWindowOffers) {
  int w = -1;
  QComboBox* ops = nullptr;
  OpenOpsWindow("MacroOpsWClass", false, &w, &ops);
  ASSERT_NE(ops, nullptr);
  std::vector<int> chosen;
  QObject::connect(ops, &QComboBox::activated, [&](int index) { chosen.push_back(index); });
  TempFolder dir;
  WorkingIn here(dir.path());
  const std::string wn = std::to_string(w);
  std::ofstream("macro.txt") << "40\topsmenu\tMacroOpsWClass\t" << wn << "\tDeleteEverything\t0\n"
                             << "60\topsmenu\tMacroOpsWClass\t" << wn << "\tMakeOrder\t0\n";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(PlayMacro());
  EXPECT_TRUE(QTest::qWaitFor([&chosen] { return !MacroPlaying() && !chosen.empty(); }, 60000));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(MacroPlaying());
  EXPECT_EQ(MacroLinesSkipped(), 1);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(ops->itemText(chosen[0]), "Order");
  // Recorded: the open window first, then the item by its routine name.
  StartRecordingMacro();
  DoSpecialMenu(short(w), 2, 0);
  StopRecordingMacro();
  std::ifstream in("macro.txt");
  const std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(recorded.find("0\tinitwn\t" + wn + "\tMacroOpsWClass\t"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("\topsmenu\tMacroOpsWClass\t" + wn + "\tMakeOrder\t0\n"), std::string::npos) << recorded;
}

}  // namespace
