// Core windows as Qt windows on the offscreen platform: rectangles and
// resize masks, the views of a definition read back from the widgets,
// events reaching the core's handlers, and a modal window's loop.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMenuBar>
#include <QEventLoop>
#include <QGroupBox>
#include <QListWidget>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextCursor>
#include <QTest>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>
#include <QToolBar>
#include <QUrl>
#include <QWindow>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "testnumbered.h"
#include "platform/osdesktop.h"
#include "platform/osgui.h"
#include "platform/osmainthread.h"
#include "platform/ospump.h"
#include "platform/osimages.h"
#include "platform/oslists.h"
#include "platform/osmenus.h"
#include "platform/osreport.h"
#include "platform/osrunloop.h"
#include "platform/oswindows.h"
#include "amac/qt/qtflipswitch.h"
#include "amac/qt/qtshell.h"
#include "amac/qt/qtviews.h"
#include "amac/qt/qtwebmodule.h"
#include "amac/qt/qtwebview.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellviews.h"
#include "amac/shellwindows.h"
#include "amain/winmgr/winfixture.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "commands/w4menukeys.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4vars.h"
#include "defs/d8windef.h"
#include "defs/d8winfinish.h"
#include "defs/d8winpredicates.h"
#include "testenv.h"

namespace {

// Classes of these tests: a window with a bar on tile 0 following the
// right edge, two tiles with a box and a radio button on the second; a
// plain 500 x 300 window; a window with a toolbar; a document window with a
// box standing in for its scroll bar; a window with two push buttons.
constexpr const char kWindowsUnits[] =
    "WINDOW TiledWClass BEGIN WINDOWBEGIN(\"Tiled\", TiledWClass, 0, \"\"); SETWRECT(40, 60, 640, 460); "
    "SIZEABLE(300, 200, 0, 0); PROGRESSBAR(20, 30, -20, 50, \"\", \"\"); "
    "TILE(1, 120, 0, \"\", \"-\"); TILEBUTTON(1, \"One\"); ButtonFrame(10, 20, 200, 2, \"First\"); "
    "TILE(2, 120, 0, \"\", \"-\"); TILEBUTTON(2, \"Two\"); RADIOBUTTON(30, 40, 120, 60, \"Pick\", \"\"); "
    "EndWindow; END;\n"
    "WINDOW FlatWClass BEGIN WINDOWBEGIN(\"Flat\", FlatWClass, 0, \"\"); SETWRECT(10, 20, 510, 320); EndWindow; END;\n"
    "WINDOW MasterWClass BEGIN WINDOWBEGIN(\"Master\", MasterWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "PUSHBUTTON(10, 10, 80, 30, 1, \"A\"); EndWindow; END;\n"
    "WINDOW BarWClass BEGIN WINDOWBEGIN(\"Bar\", BarWClass, 0, \"\"); SETWRECT(10, 20, 310, 220); "
    "EndWindow; END;\n"
    "WINDOW DocWClass BEGIN WINDOWBEGIN(\"Document\", DocWClass, 0, \"\"); SETWRECT(10, 20, 310, 220); "
    "ButtonFrame(10, 10, 100, 2, \"Scroll\"); EndWindow; END;\n"
    "WINDOW ButtonsWClass BEGIN WINDOWBEGIN(\"Buttons\", ButtonsWClass, 0, \"\"); SETWRECT(10, 20, 310, 220); "
    "PUSHBUTTON(10, 10, 80, 30, 1, \"A\"); PUSHBUTTON(10, 40, 80, 60, 2, \"B\"); EndWindow; END;\n"
    "WINDOW FlipWClass BEGIN WINDOWBEGIN(\"Flip\", FlipWClass, 0, \"\"); SETWRECT(10, 20, 310, 220); "
    "VTAB(10, 10, 90, 30, 0, 1, \"Prices\"); VTAB(10, 10, 90, 30, 0, 2, \"Stock\"); "
    "VTAB(10, 10, 90, 30, 0, 3, \"Notes\"); EndWindow; END;\n"
    "WINDOW DateSClass BEGIN WINDOWBEGIN(\"Date\", DateSClass, 0, \"\"); SETWRECT(30, 40, 430, 340); "
    "EndWindow; END;\n"
    "WINDOW PickSClass BEGIN WINDOWBEGIN(\"Pick\", PickSClass, 0, \"\"); SETWRECT(0, 0, 200, 150); "
    "EndWindow; END;\n"
    "WINDOW ManyFlipsWClass BEGIN INTEGER i; WINDOWBEGIN(\"Flips\", ManyFlipsWClass, 0, \"\"); "
    "SETWRECT(10, 20, 310, 220); i = 0; WHILE i < 1003 BEGIN VTAB(10, 10, 90, 30, 0, i + 1, \"F\" & i); "
    "i = i + 1; END; EndWindow; END;\n";

std::vector<std::string> g_alerts;
void record_alert(const std::string& text) { g_alerts.push_back(text); }

// What the handlers saw.
struct Seen {
  std::vector<std::string> calls;
  bool take = false;  // the handlers' answer
  int tracking = 0;
};
Seen g_seen;

std::string Hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%X", v);
  return b;
}

bool on_key_command(int, uint32_t key) {
  g_seen.calls.push_back("command " + Hex(key));
  return g_seen.take;
}
bool on_nav(int, uint32_t key, int shift, int control) {
  g_seen.calls.push_back("nav " + Hex(key) + " " + std::to_string(shift) + std::to_string(control));
  return false;
}
bool on_dkey(int, uint32_t key, int shift, int control, int command) {
  g_seen.calls.push_back("dkey " + Hex(key) + " " + std::to_string(shift) + std::to_string(control) +
                         std::to_string(command));
  return g_seen.take;
}
void on_field_key(int, uint32_t key) { g_seen.calls.push_back("field " + Hex(key)); }
bool on_hit(int, int32_t point, int shift, int dbl) {
  g_seen.calls.push_back("hit " + std::to_string(point & 0xFFFF) + "," + std::to_string(point >> 16) + " " +
                         std::to_string(shift) + std::to_string(dbl));
  return g_seen.take;
}
void on_mouse(int, int32_t point, int, int) {
  g_seen.calls.push_back("mouse " + std::to_string(point & 0xFFFF) + "," + std::to_string(point >> 16));
}
int on_tracking() { return g_seen.tracking; }
void on_end_track(int, int32_t point, int) {
  g_seen.calls.push_back("end " + std::to_string(point & 0xFFFF) + "," + std::to_string(point >> 16));
}
void on_track_control(int, int32_t point) {
  g_seen.calls.push_back("track " + std::to_string(point & 0xFFFF) + "," + std::to_string(point >> 16));
}
void on_drop(int, int32_t, const std::vector<std::string>& files, const std::string& text) {
  std::string line = "drop";
  for (const std::string& f : files) line += " " + f;
  g_seen.calls.push_back(line + " [" + text + "]");
}

class QtWindows : public WinTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Web views: the tests run as root (no sandbox for the engine's
    // renderers) and on the offscreen platform (no graphics processor).
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void SetUp() override {
    WinTest::SetUp();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, kWindowsUnits, &code), "");
    LoadParts({{"qsl/qtwin.qsl", std::string(code.begin(), code.end()), 0, 0}});
    g_alerts.clear();
    gShellStubAlert = record_alert;
    g_seen = Seen{};
    keptHandlers_ = gOSWindowHandlers;
    gOSWindowHandlers = OSWindowHandlers{on_key_command, on_nav,   on_dkey,         on_field_key,
                                         on_hit,         on_mouse, on_tracking,     on_end_track,
                                         on_track_control, on_drop, nullptr,        nullptr,
                                         nullptr};
  }
  void TearDown() override {
    gOSWindowHandlers = keptHandlers_;
    if (gbasep) gbasep->cmd.forceMirror = 0;
    WinTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  OSWindowHandlers keptHandlers_{};
  static int OpenNative(const char* cls) { return OSOpenM4Window(-1, 0, cls, nullptr, 0, nullptr, nullptr, 0); }
  static QRect Geo(QWidget* w) { return w ? w->geometry() : QRect(); }
  template <class T>
  static T* Find(TarnoWindow* w, const char* name) {
    return w->findChild<T*>(QString::fromLatin1(name));
  }
};

// ---- Rectangles and masks ----

TEST(ShellViews, MasksConversionsAndScreenRules) {
  struct MaskCase {
    M4Rect r;
    uint64_t unflipped, flipped;
  };
  const MaskCase masks[] = {{{10, 10, 20, 20}, 12, 36},
                            {{10, 10, -10, -10}, 18, 18},
                            {{-30, -40, -10, -10}, 33, 9},
                            {{10, -40, 20, 30}, 8, 32},
                            {{-5, 10, 20, -1}, 2, 2}};
  for (const MaskCase& c : masks) {
    EXPECT_EQ(GetAutoRzMask(c.r, false), c.unflipped) << c.r.top << "," << c.r.left;
    EXPECT_EQ(GetAutoRzMask(c.r, true), c.flipped) << c.r.top << "," << c.r.left;
  }
  uint64_t mask = 0;
  OSRectF f = M4MakeNSRect(OSRectF{0, 0, 400, 300}, 10, 20, -10, -20, false, &mask);
  EXPECT_EQ(f.x, 10);
  EXPECT_EQ(f.width, 380);
  EXPECT_EQ(f.height, 260);
  EXPECT_EQ(f.y, 20);
  EXPECT_EQ(mask, 18u);
  f = M4MakeNSRect(OSRectF{0, 0, 400, 300}, 10, 20, 110, 70, true);
  EXPECT_EQ(f.y, 20);
  f = M4MakeNSRect(OSRectF{0, 0, 400, 300}, 10, 20, 110, 70, false);
  EXPECT_EQ(f.y, 230);

  EXPECT_EQ(AdjustForWindowStyle(100, 7), 78);
  EXPECT_EQ(AdjustForWindowStyle(100, 0), 78);
  EXPECT_EQ(AdjustForWindowStyle(100, 8), 100);
  EXPECT_FALSE(UseOSControls(1, 83, nullptr));
  EXPECT_TRUE(UseOSControls(1, 39, nullptr));

  M4Rect r{10, 10, -40, -20};
  AdjustWindowRectToScreen(&r, M4Rect{0, 0, 900, 1440});
  EXPECT_EQ(r.right, 1420);
  EXPECT_EQ(r.bottom, 833);

  // A cut never splits a character: "é" is two bytes.
  const std::string text = std::string(254, 'a') + "\xC3\xA9" + "b";
  EXPECT_EQ(CutUTF8(text, 255), std::string(254, 'a'));
  EXPECT_EQ(CutUTF8(text, 256), std::string(254, 'a') + "\xC3\xA9");
  EXPECT_EQ(CutUTF8("short", 255), "short");
}

TEST(ShellViews, ConversionWithoutViewZeroesTheOutput) {
  SetThreadgWn(77);
  OSRectF out{5, 6, 7, 8};
  M4WindowRectToNSRect(77, M4Rect{1, 2, 3, 4}, &out, false);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.width, 0);
  EXPECT_EQ(out.height, 0);
  SetThreadgWn(0);
}

// Each axis of a frame after its parent grew, from the three parts of the
// axis (margin before, size, margin after) and which of them are flexible.
double Share(double part, bool flexible, double total, int flexibleCount, double delta) {
  if (!flexible) return 0;
  return total > 0 ? delta * part / total : delta / flexibleCount;
}

// The archive list's rows as the native list lays them out: where its
// first row's cell is in the window, a row's width and height, and the
// rows moving up as the list scrolls.
TEST_F(QtWindows, ArchiveRowsFromTheNativeList) {
  const int wn = OpenNative("FlatWClass");
  ASSERT_GT(wn, 0);
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  M4Rect r{};
  EXPECT_FALSE(OSGetArchListRowRect(wn, 0, &r));  // no native list
  auto* list = new QListWidget(w->contentView());
  list->setObjectName(QStringLiteral("TarnoArchiveList"));
  list->setGeometry(30, 40, 200, 100);
  list->setFrameShape(QFrame::NoFrame);
  for (int i = 0; i < 30; i++) list->addItem(QStringLiteral("row %1").arg(i));
  list->setUniformItemSizes(true);
  list->show();
  QApplication::processEvents();
  const QRect cell = list->visualRect(list->model()->index(2, 0));
  ASSERT_GT(cell.height(), 0);
  ASSERT_TRUE(OSGetArchListRowRect(wn, 2, &r));
  const QPoint at = list->viewport()->mapTo(w->contentView(), cell.topLeft());
  EXPECT_EQ(r.top, at.y());
  EXPECT_EQ(r.left, at.x());
  EXPECT_EQ(r.bottom, at.y() + cell.height() - 1);
  EXPECT_EQ(r.right, at.x() + cell.width() - 1);
  // Scrolled to row 5: row 5 is where row 0 was.
  const M4Rect before = r;
  M4Rect zero{};
  ASSERT_TRUE(OSGetArchListRowRect(wn, 0, &zero));
  list->scrollToItem(list->item(5), QAbstractItemView::PositionAtTop);
  QApplication::processEvents();
  ASSERT_TRUE(OSGetArchListRowRect(wn, 5, &r));
  EXPECT_EQ(r.top, zero.top);
  EXPECT_EQ(r.bottom - r.top, before.bottom - before.top);
}

TEST_F(QtWindows, AutoresizeOfEveryMask) {
  const int wn = OpenNative("FlatWClass");
  ASSERT_GT(wn, 0);
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  for (uint64_t mask = 0; mask < 64; mask++) {
    auto* parent = new TarnoView(w->contentView(), 900);
    parent->setFrame(OSRectF{0, 0, 400, 300});
    auto* child = new TarnoView(parent, 901);
    child->setMask(mask);
    child->setFrame(OSRectF{50, 60, 100, 80});
    parent->setFrame(OSRectF{0, 0, 520, 360});
    // x: 50 | 100 | 250, dw 120; y: 60 | 80 | 160, dh 60.
    auto axis = [](double lead, double size, double trail, bool fl, bool fs, bool ft, double delta, double* origin,
                   double* extent) {
      const int n = fl + fs + ft;
      const double total = (fl ? lead : 0) + (fs ? size : 0) + (ft ? trail : 0);
      *origin = lead + (n ? Share(lead, fl, total, n, delta) : 0);
      *extent = size + (n ? Share(size, fs, total, n, delta) : 0);
    };
    double x, width, y, height;
    axis(50, 100, 250, mask & 1, mask & 2, mask & 4, 120, &x, &width);
    axis(60, 80, 160, mask & 8, mask & 16, mask & 32, 60, &y, &height);
    const OSRectF& f = child->frame();
    EXPECT_DOUBLE_EQ(f.x, x) << "mask " << mask;
    EXPECT_DOUBLE_EQ(f.width, width) << "mask " << mask;
    EXPECT_DOUBLE_EQ(f.y, y) << "mask " << mask;
    EXPECT_DOUBLE_EQ(f.height, height) << "mask " << mask;
    // The widget: Qt's y counts down from the top of the unflipped parent.
    EXPECT_EQ(child->geometry(), QRect(int(std::lround(x)), int(std::lround(360 - y - height)),
                                       int(std::lround(width)), int(std::lround(height))))
        << "mask " << mask;
    delete parent;
  }
}

TEST_F(QtWindows, ConversionInAWindowAndClipping) {
  const int wn = OpenNative("FlatWClass");
  ASSERT_GT(wn, 0);
  int saved = 0;
  GetM4Port(&saved);
  EXPECT_EQ(SetWindowPortNoFlush(int16_t(wn)), saved);
  SetThreadgTn(0);
  OSRectF out;
  // A view 500 wide, 300 high, not flipped.
  M4WindowRectToNSRect(wn, M4Rect{-10, 0, -10, 10}, &out, false);
  EXPECT_EQ(out.height, 300);
  EXPECT_EQ(out.y, 10);
  M4WindowRectToNSRect(wn, M4Rect{0, -20, 10, -1}, &out, false);
  EXPECT_EQ(out.x, 479);
  EXPECT_EQ(out.width, 20);
  M4WindowRectToNSRect(wn, M4Rect{20, 10, 39, 109}, &out, true);
  EXPECT_EQ(out.y, 20);
  EXPECT_EQ(out.height, 20);
  EXPECT_EQ(out.width, 100);

  const int64_t base = ClipDepth();
  EXPECT_EQ(ClipM4Sect(0, M4Rect{0, 0, 10, 10}), base);
  EXPECT_EQ(ClipDepth(), base);
  RestoreM4Clip(0, base);
  EXPECT_EQ(ClipDepth(), base);
  const int64_t first = ClipM4Rect(int16_t(wn), M4Rect{0, 0, 10, 10});
  ClipM4Rect(int16_t(wn), M4Rect{0, 0, 5, 5});
  EXPECT_EQ(ClipDepth(), base + 2);
  RestoreM4Clip(int16_t(wn), first);
  EXPECT_EQ(ClipDepth(), base);
  ResetWindowPort(saved);
  M4Rect screen;
  GUISetScreenRect(&screen);
  EXPECT_GT(screen.right, screen.left);
  EXPECT_EQ(OSGetDockHeight(), 0);
}

// ---- Views of a definition ----

TEST_F(QtWindows, TiledWindowViewsFollowTheDefinitionAndResizes) {
  const int wn = OpenNative("TiledWClass");
  ASSERT_GT(wn, 0);
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Tiled"));
  // The content has the core rectangle's size.
  const M4Rect core = HeadlessWindowOf(wn)->rect;
  const int W = core.right - core.left, H = core.bottom - core.top;
  EXPECT_EQ(w->contentView()->size(), QSize(W, H));
  M4Rect rect;
  GetWrt(wn, &rect);
  EXPECT_EQ(rect.right - rect.left, W);
  EXPECT_EQ(rect.bottom - rect.top, H);

  // The head bar: 20..-20 across (the right edge inclusive), following
  // the width.
  auto* head = Find<QProgressBar>(w, "progress_0");
  ASSERT_NE(head, nullptr);
  auto* headView = static_cast<TarnoView*>(head->parentWidget());
  EXPECT_EQ(headView->mask(), 10u);
  const QRect headBefore = headView->geometry();
  EXPECT_EQ(headBefore, QRect(20, 30, W - 40, 21));
  M4Rect control;
  GetOSControlRect(wn, 0, &control);
  EXPECT_EQ(std::vector<int>({control.top, control.left, control.bottom, control.right}),
            std::vector<int>({30, 20, 50, W - 21}));
  GetOSControlRect(wn, 99, &control);
  EXPECT_EQ(control.right, 0);
  EXPECT_EQ(WindowTableAcp(wn), nullptr);

  // Two tiles in the tab bar; tile 1 shows, the radio button is on tile 2.
  TarnoTabView* tabs = w->mainTabView();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabBar()->tabText(0), QStringLiteral("One"));
  EXPECT_EQ(tabs->tabBar()->tabText(1), QStringLiteral("Two"));
  EXPECT_EQ(tabs->selectedIndex(), 0);
  EXPECT_TRUE(tabs->tile(0)->isVisible());
  EXPECT_FALSE(tabs->tile(1)->isVisible());
  EXPECT_EQ(ViewForTab(wn, 1), tabs->tile(0));
  EXPECT_EQ(ViewForTab(wn, 2), tabs->tile(1));
  EXPECT_EQ(ViewForTab(wn, 3), nullptr);
  EXPECT_EQ(ViewForTab(wn, -5), nullptr);
  auto* first = Find<QGroupBox>(w, "box_2");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->parentWidget()->parentWidget(), tabs->tile(0));
  auto* radio = Find<QRadioButton>(w, "radio_4");
  ASSERT_NE(radio, nullptr);
  EXPECT_EQ(radio->parentWidget()->parentWidget(), tabs->tile(1));
  EXPECT_EQ(radio->text(), QStringLiteral("Pick"));
  // Tile-relative: the radio button 40 down and 29 (x - 1) across in its tile.
  EXPECT_EQ(radio->parentWidget()->geometry().topLeft(), QPoint(29, 40));

  // The user picks the second page: the core's window follows.
  tabs->tabBar()->setCurrentIndex(1);
  EXPECT_EQ(WindowDesc(wn)->tile, 2);
  EXPECT_TRUE(tabs->tile(1)->isVisible());
  // The core re-tiles: the page follows.
  OSReTileTo(wn, 1);
  EXPECT_EQ(tabs->selectedIndex(), 0);

  // Larger by 100 x 50: the head bar widens, the tiles grow, the box on
  // tile 1 keeps its place from the tile's top.
  const QRect tileBefore = tabs->tile(0)->geometry();
  const QRect boxBefore = first->parentWidget()->geometry();
  w->resize(W + 100, H + 50 + w->topInset());
  QApplication::processEvents();
  EXPECT_EQ(headView->geometry().width(), headBefore.width() + 100);
  EXPECT_EQ(headView->geometry().top(), headBefore.top());
  EXPECT_EQ(tabs->tile(0)->geometry().width(), tileBefore.width() + 100);
  EXPECT_EQ(tabs->tile(0)->geometry().height(), tileBefore.height() + 50);
  EXPECT_EQ(first->parentWidget()->geometry(), boxBefore);
  GetWrt(wn, &rect);
  EXPECT_EQ(rect.right - rect.left, W + 100);
  EXPECT_EQ(rect.bottom - rect.top, H + 50);
  // Not below the definition's minimum (the menu bar on top).
  EXPECT_EQ(w->minimumSize(), QSize(300, 200 + w->topInset()));
}

TEST_F(QtWindows, TileServicesFollowThePageShown) {
  const int wn = OpenNative("TiledWClass");
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  TarnoTabView* tabs = w->mainTabView();
  ASSERT_NE(tabs, nullptr);
  SetThreadgWn(int16_t(wn));
  SetThreadgTn(1);
  EXPECT_TRUE(GUITileVisible(wn, 1));
  EXPECT_FALSE(GUITileVisible(wn, 2));
  EXPECT_TRUE(GUITileActuallyVisible(wn, 0));
  EXPECT_TRUE(GUITileActuallyVisible(wn, -1));
  EXPECT_TRUE(GUITileActuallyVisible(wn, 1));
  EXPECT_FALSE(GUITileActuallyVisible(wn, 2));
  EXPECT_FALSE(GUITileActuallyVisible(wn, 7));
  int dx = -1, dy = -1;
  GetTileOffset(wn, 1, &dx, &dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, tabs->tile(0)->mapTo(w->contentView(), QPoint(0, 0)).y());
  EXPECT_GT(dy, 100);
  GetTileOffset(wn, 2, &dx, &dy);
  EXPECT_EQ(dy, 0);
  GetTileOffset(wn, 0, &dx, &dy);
  EXPECT_EQ(dy, 0);
  // Restoring the page shown: it stays (after a change of selection).
  OsRestoreTiles(wn, 1);
  EXPECT_EQ(tabs->selectedIndex(), 0);
  OsRestoreTiles(wn, 2);
  EXPECT_EQ(tabs->selectedIndex(), 1);
  EXPECT_TRUE(GUITileActuallyVisible(wn, 2));
  SetThreadgWn(0);
  SetThreadgTn(0);
  // A click on a tab shows its tile, on the screen and in the core: the
  // first tab, then the last of the two.
  QTabBar* bar = tabs->tabBar();
  ASSERT_EQ(bar->count(), 2);
  for (int index : {0, 1}) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    EXPECT_EQ(tabs->selectedIndex(), index);
    EXPECT_TRUE(tabs->tile(index)->isVisible()) << index;
    EXPECT_FALSE(tabs->tile(1 - index)->isVisible()) << index;
    EXPECT_EQ(WindowDesc(wn)->tile, index + 1);
  }
}

// Script windows without a mother open at their definition's top and size
// across the screen's middle; a second window of a class moves on a step
// instead of lying exactly over the first.
TEST_F(QtWindows, ScriptWindowsOpenAtTheirPlaces) {
  M4Rect screen{};
  SetScreenRect(0, &screen);
  const int flat = OpenNative("FlatWClass");     // SETWRECT(10, 20, 510, 320)
  const int date = OpenNative("DateSClass");     // SETWRECT(30, 40, 430, 340)
  TarnoWindow* f = NativeWindowOf(flat);
  TarnoWindow* d = NativeWindowOf(date);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(d, nullptr);
  const int middle = (screen.left + screen.right) / 2;
  EXPECT_EQ(f->frameGeometry().top(), 20);
  EXPECT_EQ(d->frameGeometry().top(), 40);
  EXPECT_EQ(f->contentView()->width(), 500);
  EXPECT_LE(std::abs(f->frameGeometry().left() + 250 - middle), 1);
  EXPECT_LE(std::abs(d->frameGeometry().left() + 200 - middle), 1);
  const int again = OpenNative("FlatWClass");
  TarnoWindow* g = NativeWindowOf(again);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->frameGeometry().topLeft() - f->frameGeometry().topLeft(), QPoint(22, 22));
}

// The tab bar keeps its tabs' sizes between layouts: a new label, a new
// font and the selected tab are measured afresh.
TEST_F(QtWindows, TabSizesFollowLabelsFontsAndSelection) {
  const int wn = OpenNative("TiledWClass");
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  TarnoTabView* tabs = w->mainTabView();
  ASSERT_NE(tabs, nullptr);
  ASSERT_GE(tabs->count(), 2);
  QTabBar* bar = tabs->tabBar();
  // Without stretching, a tab's width is the size it was measured at.
  bar->setExpanding(false);
  QTabBar plain;
  plain.setExpanding(false);
  plain.setFont(bar->font());
  for (int i = 0; i < bar->count(); i++) plain.addTab(bar->tabText(i));
  auto sameAsPlain = [&] {
    plain.setCurrentIndex(bar->currentIndex());
    for (int i = 0; i < bar->count(); i++) {
      plain.setTabText(i, bar->tabText(i));
      if (bar->tabRect(i).width() != plain.tabRect(i).width()) return false;
    }
    return true;
  };
  EXPECT_TRUE(sameAsPlain());
  const int before = bar->tabRect(1).width();
  bar->setTabText(1, QStringLiteral("A much longer label than before"));
  EXPECT_GT(bar->tabRect(1).width(), before);
  EXPECT_TRUE(sameAsPlain());
  QFont large = bar->font();
  large.setPointSize(large.pointSize() * 3);
  bar->setFont(large);
  plain.setFont(large);
  EXPECT_TRUE(sameAsPlain());
  bar->setCurrentIndex(1);
  EXPECT_TRUE(sameAsPlain());
}

TEST_F(QtWindows, MirroredAndReopenedWindows) {
  const int plain = OpenNative("TiledWClass");
  ASSERT_GT(plain, 0);
  const QRect headPlain = Find<QProgressBar>(NativeWindowOf(plain), "progress_0")->parentWidget()->geometry();
  const QRect radioPlain = Find<QRadioButton>(NativeWindowOf(plain), "radio_4")->parentWidget()->geometry();
  QPointer<TarnoWindow> closed = NativeWindowOf(plain);
  WClose(short(plain), 1);
  EXPECT_EQ(NativeWindowOf(plain), nullptr);
  EXPECT_FALSE(closed->isVisible());
  OSRunLoopRunOnce(kOSModeDefault, 0);
  EXPECT_TRUE(closed.isNull());

  // Reopened: the same frames.
  const int again = OpenNative("TiledWClass");
  ASSERT_GT(again, 0);
  EXPECT_EQ(Find<QProgressBar>(NativeWindowOf(again), "progress_0")->parentWidget()->geometry(), headPlain);
  EXPECT_EQ(Find<QRadioButton>(NativeWindowOf(again), "radio_4")->parentWidget()->geometry(), radioPlain);
  WClose(short(again), 1);

  // Mirrored: x turns within the tile's rectangle, the pages stand in
  // reverse order and the first tile is the last page.
  gbasep->cmd.forceMirror = 1;
  const int mirrored = OpenNative("TiledWClass");
  ASSERT_GT(mirrored, 0);
  TarnoWindow* w = NativeWindowOf(mirrored);
  M4Rect tile{};
  DoGetTileRect(mirrored, 2, &tile, false);
  const QRect radio = Find<QRadioButton>(w, "radio_4")->parentWidget()->geometry();
  EXPECT_EQ(radio.left(), tile.right - (radioPlain.left() + radioPlain.width() - 1));
  TarnoTabView* tabs = w->mainTabView();
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabBar()->tabText(0), QStringLiteral("Two"));
  EXPECT_EQ(tabs->tile(tabs->selectedIndex())->Tn, 1);
}

TEST_F(QtWindows, ToolbarsAreNumberedAndUnknownKindsAlertOncePerKind) {
  // The definition asks for a toolbar (no script statement does yet).
  WClose(short(OpenNative("BarWClass")), 1);
  const_cast<WcdType*>(WNameWcdp("BarWClass", 0))->toolbarHeight = 32;
  const int a = OpenNative("BarWClass");
  const int b = OpenNative("BarWClass");
  ASSERT_GT(b, 0);
  QToolBar* ta = NativeWindowOf(a)->toolbar();
  QToolBar* tb = NativeWindowOf(b)->toolbar();
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  const int na = ta->objectName().mid(8).toInt(), nb = tb->objectName().mid(8).toInt();
  EXPECT_TRUE(ta->objectName().startsWith(QStringLiteral("toolbar_")));
  EXPECT_EQ(nb, na + 1);
  // The content keeps the definition's size below the toolbar.
  EXPECT_EQ(NativeWindowOf(a)->contentView()->size(), QSize(300, 200));
  EXPECT_EQ(NativeWindowOf(a)->contentView()->y(), NativeWindowOf(a)->topInset());
  EXPECT_EQ(NativeWindowOf(a)->toolbar()->y(), NativeWindowOf(a)->menuBarHeight());

  // Push buttons are built; two controls of a kind without a native form
  // in each of two windows give one alert for the kind.
  g_alerts.clear();
  const int first = OpenNative("ButtonsWClass");
  ASSERT_GT(first, 0);
  EXPECT_TRUE(g_alerts.empty());
  auto* button = NativeWindowOf(first)->findChild<QPushButton*>(QStringLiteral("button_0"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "A");
  for (int cn = 0; cn < 2; cn++) const_cast<Cdesc*>(GetCdescp(short(first), short(cn)))->kind = 99;
  OpenNative("ButtonsWClass");
  OpenNative("ButtonsWClass");
  for (int cn = 0; cn < 2; cn++) const_cast<Cdesc*>(GetCdescp(short(first), short(cn)))->kind = k4PushButton;
  EXPECT_EQ(g_alerts, (std::vector<std::string>{"Missing Stub: OSCreateControl 99"}));
}

TEST_F(QtWindows, VerticalTabGroupHoldsAtMostAThousandSegments) {
  const int wn = OpenNative("FlipWClass");
  ASSERT_GT(wn, 0);
  TarnoVTabSegmentedControl* group = WindowVTabGroup(wn);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->tag(), -5);
  ASSERT_EQ(group->segmentCount(), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(group->tagForSegment(i), i);
  EXPECT_EQ(group->labelForSegment(1), "Stock");
  EXPECT_EQ(group->height(), 60);
  // A second pass makes no second segment for the same control.
  CreateControls(wn, 1);
  EXPECT_EQ(group->segmentCount(), 3);
  EXPECT_EQ(group->segmentAt(QPoint(5, 45)), 2);
  EXPECT_EQ(group->segmentAt(QPoint(5, 61)), -1);

  // A definition asking for 1003 segments gets 1000 and a report; the
  // program goes on.
  LogCapture log;
  const int many = OpenNative("ManyFlipsWClass");
  ASSERT_GT(many, 0);
  TarnoVTabSegmentedControl* big = WindowVTabGroup(many);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->segmentCount(), 1000);
  EXPECT_EQ(big->labelForSegment(999), "F999");
  EXPECT_EQ(log.count("more than 1000 segments"), 1);
  EXPECT_FALSE(big->setSegmentCount(1001));
  EXPECT_FALSE(big->setSegmentCount(-1));
  EXPECT_EQ(big->segmentCount(), 1000);
}

TEST_F(QtWindows, GeometryRoundTripsAndTheBottomBar) {
  const int wn = OpenNative("FlatWClass");
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(WFind(w), wn);
  EXPECT_EQ(WFind(nullptr), -1);
  M4Rect r;
  GUIWindowRect(w, &r);
  EXPECT_EQ(r.right, w->contentView()->width() - 1);
  EXPECT_EQ(r.bottom, w->contentView()->height() - 1);
  OsGetWindowFrame(wn, &r);
  M4Rect moved{int16_t(r.top + 30), int16_t(r.left + 20), int16_t(r.bottom + 30), int16_t(r.right + 20)};
  OsSetWindowFrame(wn, moved);
  M4Rect back;
  OsGetWindowFrame(wn, &back);
  EXPECT_EQ(std::vector<int>({back.top, back.left, back.bottom, back.right}),
            std::vector<int>({moved.top, moved.left, moved.bottom, moved.right}));
  EXPECT_TRUE(IsActiveWindow(wn));

  // The date window has a bottom bar: the saved rectangle leaves it out,
  // and sizing to that rectangle keeps the frame.
  const int date = OpenNative("DateSClass");
  TarnoWindow* d = NativeWindowOf(date);
  ASSERT_NE(d, nullptr);
  int bar = 0;
  ASSERT_TRUE(WindowHasBottomBorder(date, &bar));
  M4Rect saved;
  GetWrt(date, &saved);
  EXPECT_EQ(saved.bottom - saved.top, d->contentView()->height() - bar);
  const QRect before = d->geometry();
  SizeToWrt(date, &saved);
  EXPECT_EQ(d->geometry(), before);
  EXPECT_FALSE(IsActiveWindow(wn));
  EXPECT_TRUE(IsActiveWindow(date));
  d->Closing = true;
  GUIWindowRect(d, &r);
  EXPECT_EQ(r.bottom, 0);
  d->Closing = false;
}

TEST_F(QtWindows, PopoverOpensUnderTheFieldWithItsTextCutAtACharacter) {
  const int parent = OpenNative("FlatWClass");
  TarnoWindow* pw = NativeWindowOf(parent);
  ASSERT_NE(pw, nullptr);
  auto* field = new QLineEdit(pw->contentView());
  field->setGeometry(40, 50, 120, 20);
  field->setText(QString::fromUtf8((std::string(254, 'a') + "\xC3\xA9" "b").c_str()));
  field->show();
  field->setFocus();
  WindowDesc(parent)->fn = 1;  // an edit field is current
  const int pop = OSOpenM4Window(-1, int16_t(parent), "PickSClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(pop, 0);
  ASSERT_TRUE(WindowIsPopoverWindow(pop));
  TarnoWindow* w = NativeWindowOf(pop);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), pw);
  EXPECT_TRUE(w->windowFlags() & Qt::Tool);
  EXPECT_EQ(w->frameGeometry().topLeft(), field->mapToGlobal(QPoint(0, field->height())));
  const hstring search = GetWnStr(short(pop), "WinSearchField");
  EXPECT_EQ(std::string(search.data() ? search.data() : "", size_t(search.length())), std::string(254, 'a'));
  EXPECT_EQ(WindowDesc(parent)->pswn, pop);
}

// ---- Events ----

TEST_F(QtWindows, KeysClicksDragsAndDropsReachTheCore) {
  const int wn = OpenNative("FlatWClass");
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  QWindow* handle = w->windowHandle();
  ASSERT_NE(handle, nullptr);
  WindowDesc(wn)->fn = 1;  // a field has the focus: typing stays there

  QTest::keyClick(handle, Qt::Key_A);
  QTest::keyClick(handle, 'A', Qt::ShiftModifier);
  QTest::keyClick(handle, Qt::Key_Up);
  QTest::keyClick(handle, Qt::Key_F5, Qt::AltModifier);
  QTest::keyClick(handle, Qt::Key_PageDown, Qt::MetaModifier);
  QTest::keyClick(handle, Qt::Key_Return);
  EXPECT_EQ(g_seen.calls,
            (std::vector<std::string>{"nav 61 00", "dkey 61 000", "nav 41 10", "dkey 41 100", "command F700",
                                      "nav F700 00", "dkey F700 000", "command F708", "nav F708 00",
                                      "dkey F708 000", "command F72D", "nav F72D 01", "dkey F72D 010", "nav D 00",
                                      "dkey D 000"}));

  // With no field in focus a plain key goes to the first field.
  g_seen.calls.clear();
  WindowDesc(wn)->fn = 0;
  WindowDesc(wn)->seltype = 0;
  QTest::keyClick(handle, Qt::Key_B);
  ASSERT_EQ(g_seen.calls.size(), 3u);
  EXPECT_EQ(g_seen.calls[2], "field 62");

  // Clicks: from the content's top left (below the window's menu bar); a
  // declined click goes on to the window's mouse handling. A click on the
  // menu bar is the bar's.
  g_seen.calls.clear();
  const int top = w->topInset();
  ASSERT_GT(top, 0);
  QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(30, top / 2));
  EXPECT_TRUE(g_seen.calls.empty());
  QTest::mouseClick(handle, Qt::LeftButton, Qt::ShiftModifier, QPoint(30, 40 + top));
  QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(7, 9 + top));
  ASSERT_GE(g_seen.calls.size(), 2u);
  EXPECT_EQ(g_seen.calls[0], "hit 40,30 10");
  EXPECT_EQ(g_seen.calls[1], "mouse 40,30");
  EXPECT_EQ(g_seen.calls.back(), "mouse 9,7");
  EXPECT_NE(std::find(g_seen.calls.begin(), g_seen.calls.end(), "hit 9,7 01"), g_seen.calls.end());

  // A mouse up while the core tracks ends the tracking.
  g_seen.calls.clear();
  g_seen.tracking = 3;
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(12, 15 + top));
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"end 15,12"}));
  g_seen.tracking = 0;

  // A drag over the window and a drop of a file and text.
  g_seen.calls.clear();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
  data.setText(QStringLiteral("hello"));
  QDragEnterEvent enter(QPoint(20, 25 + top), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(w, &enter);
  QDropEvent drop(QPointF(21, 26 + top), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(w, &drop);
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"track 25,20", "track 26,21", "end 26,21",
                                                    "drop /tmp/a.txt [hello]"}));
}

TEST_F(QtWindows, WheelMovesTheCoreDrawnScrollBar) {
  const int wn = OpenNative("DocWClass");
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  // The document's first control stands in for its scroll bar.
  const_cast<Cdesc*>(GetCdescp(short(wn), 0))->kind = 16;
  acdesc* a = WindowAcd(wn, 0);
  a->value = 10;
  a->last = 100;
  a->page = 10;
  auto wheel = [&](int notches) {
    QWheelEvent e(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, {},
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->windowHandle(), &e);
  };
  wheel(1);
  EXPECT_EQ(a->value, 6);
  wheel(-30);
  EXPECT_EQ(a->value, 90);
  wheel(40);
  EXPECT_EQ(a->value, 0);
}

TEST_F(QtWindows, CloseBoxRunsTheCloseCommand) {
  const int wn = OpenNative("FlatWClass");
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  static int refused = 0;
  gOSWindowHandlers.closeCommand = [](int) {
    refused++;
    return false;
  };
  // A view of the window, drawn once; then nothing is left to draw.
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) count++;
      return false;
    }
  } paints;
  auto* view = new QWidget(w);
  view->setGeometry(10, 40, 40, 20);
  view->show();
  QCoreApplication::processEvents();
  view->installEventFilter(&paints);
  w->close();
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(WindowOpen(wn));
  EXPECT_FALSE(w->Closing);
  // Refused (a question about its record answered Cancel), the window is
  // drawn again, its views too: nothing of it was drawn while it was
  // closing, and what a question uncovered meanwhile lacked them.
  QCoreApplication::processEvents();
  EXPECT_GT(paints.count, 0);
  view->removeEventFilter(&paints);
  gOSWindowHandlers.closeCommand = nullptr;
  w->close();
  EXPECT_FALSE(WindowOpen(wn));
  EXPECT_EQ(NativeWindowOf(wn), nullptr);
}

TEST_F(QtWindows, NextWindowPaneChildAndCloseCommand) {
  const int a = OpenNative("FlatWClass");
  const int b = OpenNative("FlatWClass");
  ASSERT_GT(b, a);
  SelectM4Window(a);
  WindowNext(a, false);
  EXPECT_EQ(Wst().keyWn, b);
  WindowNext(b, false);
  EXPECT_EQ(Wst().keyWn, b);
  WindowNext(b, true);
  EXPECT_EQ(Wst().keyWn, a);
  EXPECT_EQ(OSSelectWindow(b), WindowDesc(b)->oswindow);
  EXPECT_EQ(OSSelectWindow(77), nullptr);

  EXPECT_EQ(OSNewPsSubwindow(a), -1);
  WindowDesc(a)->pswn = b;
  EXPECT_EQ(OSNewPsSubwindow(a), b);
  WindowDesc(a)->pswn = -3;
  EXPECT_EQ(OSNewPsSubwindow(a), -3);
  EXPECT_EQ(OSNewPsSubwindow(101), -1);
  WindowDesc(a)->pswn = 0;

  const int before = GetThreadgWn();
  EXPECT_EQ(SetWindowPortFlush(0), -1);
  EXPECT_EQ(SetWindowPortFlush(b), before);
  EXPECT_EQ(GetThreadgWn(), b);
  SetThreadgWn(int16_t(before));

  EXPECT_EQ(OSCloseCmd(b), 1);
  EXPECT_FALSE(WindowOpen(b));
  EXPECT_TRUE(WindowOpen(a));
}

// ---- The modal loop ----

struct ModalProbe {
  int wn = 0;
  int modalTicks = 0;
  int pollTicks = 0;
  bool modalSeen = false;
};

TEST_F(QtWindows, ModalSessionPausesThePollTimer) {
  const int wn = OpenNative("AskWClass");
  ASSERT_GT(wn, 0);
  static ModalProbe probe;
  probe = ModalProbe{wn};
  OSTimer* poll = OSTimerAdd(0.001, true, [](OSTimer*, void*) { probe.pollTicks++; }, nullptr, kOSModeDefault);
  OSTimer* modal = OSTimerAdd(
      0.001, true,
      [](OSTimer*, void*) {
        probe.modalSeen = NativeWindowOf(probe.wn)->isModal() && Wst().modalLoop;
        if (++probe.modalTicks == 5) QuitModal();
      },
      nullptr, kOSModeModal);
  ModalAction(wn);
  OSTimerInvalidate(modal);
  EXPECT_GE(probe.modalTicks, 5);
  EXPECT_TRUE(probe.modalSeen);
  EXPECT_EQ(probe.pollTicks, 0);
  EXPECT_FALSE(Wst().modalLoop);
  EXPECT_FALSE(NativeWindowOf(wn)->isModal());
  // Back in the default mode the poll timer runs again.
  OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 50);
  OSTimerInvalidate(poll);
  EXPECT_GT(probe.pollTicks, 0);
}

// Waits for one answer of the web engine: the event loop runs until
// finish() is called or 20 s pass. The engine's browser side runs on this
// thread in many small steps, each taken at once in a running loop; a
// wait that sleeps between its passes (QTest::qWaitFor: 10 ms) stretches
// a page load from tens of milliseconds to over a second.
class WebWait {
 public:
  void finish() {
    done_ = true;
    loop_.quit();
  }
  // Whether finish() was called (also before the wait).
  bool wait() {
    if (!done_) {
      QTimer::singleShot(20000, &loop_, &QEventLoop::quit);
      loop_.exec();
    }
    return done_;
  }

 private:
  QEventLoop loop_;
  bool done_ = false;
};

// Web views answer later: a load ends with loadFinished, a search with
// searchFinished, the page's text through a callback.
bool web_wait_loaded(TarnoWebView* view) {
  WebWait w;
  bool ok = false;
  QMetaObject::Connection c = QObject::connect(view, &TarnoWebView::loadFinished, [&](bool good) {
    ok = good;
    w.finish();
  });
  const bool answered = w.wait();
  QObject::disconnect(c);
  return answered && ok;
}

QString web_text(TarnoWebView* view) {
  WebWait w;
  QString text;
  view->plainText([&](const QString& t) {
    text = t;
    w.finish();
  });
  return w.wait() ? text : QStringLiteral("(no answer)");
}

// What the page's search shows after OsRepSearch: {active match, count};
// {-1, -1} when the page gave no answer.
std::pair<int, int> web_rep_search(int wn, TarnoWebView* view, const char* text) {
  WebWait w;
  std::pair<int, int> seen{-1, -1};
  QMetaObject::Connection c = QObject::connect(view, &TarnoWebView::searchFinished, [&](int active, int count) {
    seen = {active, count};
    w.finish();
  });
  OsRepSearch(wn, text);
  (void)w.wait();
  QObject::disconnect(c);
  return seen;
}

}  // namespace

// ---- Menu bars, drawer, comment pages and the bottom bar ----

TEST_F(QtWindows, EachWindowShowsTheMenuBarAboveItsContent) {
  OSMenu* extra = NewM4Menu(90, "Extra");
  OSInsertMenu(extra, 2);
  const int a = OpenNative("FlatWClass");
  const int b = OpenNative("BarWClass");
  for (int wn : {a, b}) {
    TarnoWindow* w = NativeWindowOf(wn);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->menuBar(), nullptr);
    EXPECT_GT(w->menuBarHeight(), 0);
    EXPECT_EQ(w->menuBar()->geometry(), QRect(0, 0, w->width(), w->menuBarHeight()));
    // The content keeps the definition's size below the bar.
    EXPECT_EQ(w->contentView()->y(), w->menuBarHeight());
    EXPECT_EQ(w->height(), w->contentView()->height() + w->menuBarHeight());
    std::vector<std::string> titles;
    for (QAction* action : w->menuBar()->actions()) titles.push_back(action->text().toStdString());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Extra"), titles.end());
  }
  EXPECT_EQ(NativeWindowOf(a)->contentView()->size(), QSize(500, 300));
  // A change of the application's bar reaches every window's bar.
  OSMenu* more = NewM4Menu(91, "More");
  OSInsertMenu(more, 3);
  for (int wn : {a, b}) {
    const QList<QAction*> actions = NativeWindowOf(wn)->menuBar()->actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_EQ(actions.back()->text(), QStringLiteral("More"));
  }
  // A popover shows no bar of its own.
  WindowDesc(a)->fn = 1;
  const int pop = OSOpenM4Window(-1, int16_t(a), "PickSClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(pop, 0);
  ASSERT_TRUE(WindowIsPopoverWindow(pop));
  EXPECT_EQ(NativeWindowOf(pop)->menuBar(), nullptr);
  OSRemoveMenu(3);
  OSRemoveMenu(2);
}

TEST_F(QtWindows, DrawerOpensBesideTheContentWithItsButtonAtTheToolbarEdge) {
  WClose(short(OpenNative("BarWClass")), 1);
  auto* wcd = const_cast<WcdType*>(WNameWcdp("BarWClass", 0));
  wcd->toolbarHeight = 32;
  wcd->drawerSize = 120;
  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "left to right");
    gbasep->cmd.forceMirror = mirrored ? 1 : 0;
    const int wn = OpenNative("BarWClass");
    TarnoWindow* w = NativeWindowOf(wn);
    ASSERT_NE(w, nullptr);
    QToolBar* bar = w->toolbar();
    ASSERT_NE(bar, nullptr);
    bar->addAction(QStringLiteral("other"));
    SetThreadgWn(int16_t(wn));
    auto* inside = static_cast<QWidget*>(ViewForTab(wn, -2));
    TarnoDrawer* drawer = w->getDrawer();
    ASSERT_NE(drawer, nullptr);
    EXPECT_EQ(inside, drawer->contentView());
    EXPECT_EQ(drawer->onLeft(), mirrored);
    EXPECT_FALSE(drawer->isOpen());
    // One button, at the edge; put back when it is gone.
    w->getDrawer();
    auto edge = [&] { return mirrored ? bar->actions().front() : bar->actions().back(); };
    EXPECT_EQ(edge()->objectName(), QStringLiteral("tb_drawer"));
    EXPECT_EQ(bar->findChildren<QAction*>(QStringLiteral("tb_drawer")).size(), 1);
    bar->removeAction(edge());
    w->getDrawer();
    EXPECT_EQ(edge()->objectName(), QStringLiteral("tb_drawer"));

    // Opening widens the window by the drawer; the content keeps its size
    // and its place on screen.
    const QSize content = w->contentView()->size();
    const QPoint contentAt = w->contentView()->mapToGlobal(QPoint(0, 0));
    const int width = w->width();
    edge()->trigger();
    EXPECT_TRUE(drawer->isOpen());
    EXPECT_TRUE(drawer->isVisible());
    EXPECT_EQ(w->width(), width + 120);
    EXPECT_EQ(w->contentView()->size(), content);
    EXPECT_EQ(w->contentView()->mapToGlobal(QPoint(0, 0)), contentAt);
    EXPECT_EQ(drawer->geometry(), QRect(mirrored ? 0 : content.width(), w->topInset(), 120, content.height()));
    EXPECT_EQ(drawer->contentView()->size(), QSize(120, content.height()));
    w->ToggleDrawer();
    EXPECT_FALSE(drawer->isVisible());
    EXPECT_EQ(w->width(), width);
    WClose(short(wn), 1);
  }
}

TEST_F(QtWindows, CommentPagesComeBeforeTheControls) {
  WClose(short(OpenNative("TiledWClass")), 1);
  auto* wcd = const_cast<WcdType*>(WNameWcdp("TiledWClass", 0));
  const auto kind = wcd->kind;
  const uint16_t options = wcd->options;
  wcd->kind = kWinRecord;
  wcd->options |= kWoComments;
  const int wn = OpenNative("TiledWClass");
  wcd->kind = kind;
  wcd->options = options;
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->commentTabViewArray().size(), 3u);
  TarnoTabView* comments = ViewTabPane(w->contentView(), 1);
  ASSERT_NE(comments, nullptr);
  ASSERT_EQ(comments->count(), 3);
  const std::vector<std::pair<std::string, int>> want{{"details", -7}, {"descriptions", -8}, {"comments", -9}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(comments->item(i)->identifier, want[size_t(i)].first);
    EXPECT_EQ(comments->item(i)->tn, want[size_t(i)].second);
    EXPECT_EQ(w->commentTabViewArray()[size_t(i)], comments->tile(i));
  }
  EXPECT_EQ(comments->geometry().size(), w->contentView()->size());
  // The details page is the main content: tile 0's bar and the tiles' tab
  // view stand in it; the other pages are tiles -8 and -9.
  EXPECT_EQ(w->getMainContentView(), comments->tile(0));
  EXPECT_EQ(ViewForTab(wn, 0), comments->tile(0));
  EXPECT_EQ(ViewForTab(wn, -8), comments->tile(1));
  EXPECT_EQ(ViewForTab(wn, -9), comments->tile(2));
  EXPECT_EQ(ViewForTab(wn, -7), nullptr);
  TarnoTabView* pages = w->mainTabView();
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->parentWidget(), comments->tile(0));
  EXPECT_NE(Find<QProgressBar>(w, "progress_0"), nullptr);
  EXPECT_TRUE(comments->tile(0)->isAncestorOf(Find<QProgressBar>(w, "progress_0")));
  // The pages' items: position n is item n - 1.
  ASSERT_NE(TabViewItem(wn, 2), nullptr);
  EXPECT_EQ(TabViewItem(wn, 2)->label, "Two");
  EXPECT_EQ(TabViewItem(wn, 2)->tn, 2);
  EXPECT_EQ(TabViewItem(wn, 3), nullptr);
  TarnoTile* tile = nullptr;
  uint64_t mask = 0;
  std::unique_ptr<TarnoTabViewItem> made(OSGetHTab(wn, 2, &tile, &mask));
  EXPECT_EQ(made->identifier, "tab");
  EXPECT_EQ(made->tn, 1);  // the box's tile
  EXPECT_EQ(mask, 18u);
  EXPECT_EQ(tile->geometry().size(), QSize(int(pages->contentRect().width), int(pages->contentRect().height)));
  delete tile;
}

TEST_F(QtWindows, BottomBarTextsAndHeight) {
  // A to-do window counts its task manager's items 180 points left of the
  // content's right edge (the core's count, or a test's); an archive
  // window its rows 100 points left; without a count nothing is drawn.
  const char* unit =
      "WINDOW ToDoWClass BEGIN WINDOWBEGIN(\"To do\", ToDoWClass, 0, \"\"); SETWRECT(10, 20, 410, 320); "
      "EndWindow; END;\n"
      "WINDOW ArchiveWClass BEGIN WINDOWBEGIN(\"Archive\", ArchiveWClass, 0, \"\"); SETWRECT(10, 20, 410, 320); "
      "EndWindow; END;\n"
      "WINDOW IN2SClass BEGIN WINDOWBEGIN(\"Items\", IN2SClass, 0, \"\"); SETWRECT(10, 20, 410, 320); "
      "EndWindow; END;\n";
  std::vector<unsigned char> code;
  ASSERT_EQ(CompileUnitText(exec, comp, unit, &code), "");
  LoadParts({{"qsl/qtwin2.qsl", std::string(code.begin(), code.end()), 0, 0}});
  const int wn = OpenNative("ToDoWClass");
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  const OSBottomBarSources kept = gOSBottomBarSources;
  OSPaintAll(wn);
  ASSERT_EQ(w->contentView()->barTexts().size(), 1u);
  EXPECT_EQ(w->contentView()->barTexts()[0].text.substr(w->contentView()->barTexts()[0].text.size() - 3), ": 0");
  gOSBottomBarSources.taskManagerItems = [](int) { return 7; };
  OSPaintAll(wn);
  OSPaintAll(wn);
  gOSBottomBarSources.taskManagerItems = nullptr;
  const int archive = OpenNative("ArchiveWClass");
  ASSERT_NE(NativeWindowOf(archive), nullptr);
  OSPaintAll(archive);
  ASSERT_EQ(NativeWindowOf(archive)->contentView()->barTexts().size(), 1u);
  std::string none;
  GetArchiveWClassSubscript(0, none);
  EXPECT_EQ(NativeWindowOf(archive)->contentView()->barTexts()[0].text, none);
  EXPECT_EQ(NativeWindowOf(archive)->contentView()->barTexts()[0].offset, -100);
  gOSBottomBarSources = kept;
  ASSERT_EQ(w->contentView()->barTexts().size(), 1u);
  const std::string text = w->contentView()->barTexts()[0].text;
  EXPECT_EQ(text.substr(text.size() - 3), ": 7");
  EXPECT_EQ(w->contentView()->barTexts()[0].offset, -180);

  // A bottom message gives the window a bar: it grows by the bar's height,
  // the content keeps the core's part, and the bar's text is painted.
  const int height = w->height(), content = w->contentView()->height();
  WindowDesc(wn)->bottomMessage = 1;
  int bar = 0;
  ASSERT_TRUE(WindowHasBottomBorder(wn, &bar));
  UpdateBottomBorder(wn);
  EXPECT_EQ(w->height(), height + bar);
  EXPECT_EQ(w->contentView()->bottomBorder, bar);
  EXPECT_EQ(w->contentView()->height(), content + bar);
  const QImage painted = w->contentView()->grab().toImage();
  const QImage blank = [&] {
    auto* plain = new TarnoView(nullptr, 0);
    plain->setAutoFillBackground(true);
    plain->resize(w->contentView()->size());
    QImage image = plain->grab().toImage();
    delete plain;
    return image;
  }();
  bool differs = false;
  const int right = w->contentView()->width() - 180;
  for (int y = painted.height() - bar; y < painted.height() && !differs; y++)
    for (int x = right; x < painted.width() && !differs; x++) differs = painted.pixel(x, y) != blank.pixel(x, y);
  EXPECT_TRUE(differs);
  // Taken away again, the window shrinks back.
  WindowDesc(wn)->bottomMessage = 0;
  UpdateBottomBorder(wn);
  EXPECT_EQ(w->height(), height);
  EXPECT_EQ(w->contentView()->bottomBorder, 0);

  // A selection list gets its column header and divider.
  const int list = OpenNative("IN2SClass");
  OSPaintAll(list);
  EXPECT_TRUE(NativeWindowOf(list)->contentView()->listDecoration());
  EXPECT_FALSE(w->contentView()->listDecoration());
}

TEST_F(QtWindows, ServerMenuBarKeepsTheFirstTwoMenus) {
  const int wn = OpenNative("FlatWClass");
  ASSERT_NE(NativeWindowOf(wn), nullptr);
  // A bar of five menus of our own.
  while (OSMenuBarCount() > 0) OSRemoveMenu(1);
  for (int i = 1; i <= 5; i++) OSInsertMenu(NewM4Menu(80 + i, NumberedText("M", i)), i);
  ASSERT_EQ(OSMenuBarCount(), 5);
  OSMenu* first = GetM4MenuHandle(1);
  OSMenu* second = GetM4MenuHandle(2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const std::string firstTitle = first->title, secondTitle = second->title;
  SetServerMenu();
  ASSERT_EQ(OSMenuBarCount(), 3);
  EXPECT_EQ(GetM4MenuHandle(1), first);
  EXPECT_EQ(GetM4MenuHandle(2), second);
  OSMenu* file = GetM4MenuHandle(3);
  ASSERT_EQ(file, OSServerMenu());
  EXPECT_EQ(file->title, "File");
  EXPECT_FALSE(file->autoEnable);
  ASSERT_EQ(file->items.size(), 2u);
  EXPECT_EQ(file->items[0].tag, 1);
  EXPECT_EQ(file->items[1].tag, 2);
  // The open window's own bar follows.
  std::vector<std::string> titles;
  for (QAction* action : NativeWindowOf(wn)->menuBar()->actions()) titles.push_back(action->text().toStdString());
  const std::vector<std::string> want{firstTitle, secondTitle, "File"};
  EXPECT_EQ(titles, want);
  EXPECT_EQ(PrXScale(17), 17);
  EXPECT_EQ(PrYScale(-3), -3);
  EXPECT_TRUE(CanHandlePrint());
  OSRemoveMenu(3);
}

TEST_F(QtWindows, MediumCheckMarksFollowTheRecord) {
  WindowBeginDef("MediaWClass", kWinPlain, "", "");
  Do_SpecMenuGroup("", 0, 0);
  for (const char* title : {"Screen", "Printer", "Fax", "File", "Five", "Six", "Flag"})
    Do_SpecMenuItem(title, 0, 0, 1, "", "", 0);
  EndWindowDef();
  const int wn = OpenNative("MediaWClass");
  ASSERT_GT(wn, 0);
  auto* menu = static_cast<OSMenu*>(WindowMenuh(short(wn)));
  ASSERT_NE(menu, nullptr);
  ASSERT_GE(menu->items.size(), 7u);
  std::vector<unsigned char> image(64, 0);
  void* kept = WindowDesc(wn)->ra;
  WindowDesc(wn)->ra = image.data();
  auto set = [&](int16_t medium, int16_t flag) {
    std::memcpy(image.data() + 24, &medium, 2);
    std::memcpy(image.data() + 28, &flag, 2);
  };
  auto checked = [&] {
    std::string marks;
    for (size_t i = 0; i < 7; i++) marks += menu->items[i].checked ? 'x' : '.';
    return marks;
  };
  // Report windows: medium -> item, and item 7 from the flag.
  const std::vector<std::tuple<int, int, std::string>> reports{
      {6, 0, "x......"}, {1, 0, ".x....."}, {2, 1, "...x..x"}, {5, 0, "....x.."}, {3, 0, "......."}};
  for (const auto& [medium, flag, want] : reports) {
    set(int16_t(medium), int16_t(flag));
    MarkRsWMedia(wn);
    EXPECT_EQ(checked(), want) << "medium " << medium;
  }
  // Item 6 is left as it was by reports; selection windows clear all.
  menu->items[5].checked = true;
  set(2, 0);
  MarkRsWMedia(wn);
  EXPECT_EQ(checked(), "...x.x.");
  const std::vector<std::pair<int, std::string>> selections{{1, "x......"}, {16, ".x....."}, {6, "......."}};
  for (const auto& [medium, want] : selections) {
    set(int16_t(medium), 0);
    MarkDsWMedia(wn);
    EXPECT_EQ(checked(), want) << "medium " << medium;
  }
  WindowDesc(wn)->ra = kept;

  // Hiding the window's own menu (its deactivation) takes the menu keys
  // away from it; a window without an operations menu leaves them.
  const int plain = OpenNative("FlatWClass");
  ASSERT_EQ(WindowMenuh(short(plain)), nullptr);
  SetShownWindowMenu(77);
  HideWnMenu(plain);
  EXPECT_EQ(ShownWindowMenu(), 77);
  ShowWnMenu(wn, true);
  EXPECT_EQ(ShownWindowMenu(), 77);
  ShowWnMenu(wn, false);
  EXPECT_EQ(ShownWindowMenu(), 0);
}

// Web controls, calendars and print views: each kind gets its view at the
// frame its rules give; the HTML report view exists only while HTML
// reports are on and its search wraps at the end.
TEST_F(QtWindows, WebCalendarAndPrintViews) {
  const int probe = OpenNative("ButtonsWClass");
  ASSERT_GT(probe, 0);
  auto* a = const_cast<Cdesc*>(GetCdescp(short(probe), 0));
  auto* b = const_cast<Cdesc*>(GetCdescp(short(probe), 1));
  const Cdesc keptA = *a, keptB = *b;
  WClose(short(probe), 1);
  const uint8_t keptReports = gbasep->sw.htmlReports;
  struct Case {
    int kind;
    uint8_t htmlReports;
    const char* made;  // object name of the view made; "" none
  } cases[] = {{56, 0, "webview_0"}, {92, 0, "webview_0"}, {85, 0, ""},
               {85, 1, "webview_0"}, {48, 0, "calendar_0"}, {87, 0, "printview"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    gbasep->sw.htmlReports = c.htmlReports;
    a->kind = c.kind;
    g_alerts.clear();
    const int wn = OpenNative("ButtonsWClass");
    ASSERT_GT(wn, 0);
    TarnoWindow* w = NativeWindowOf(wn);
    EXPECT_TRUE(g_alerts.empty());
    QWidget* made = *c.made ? w->findChild<QWidget*>(QString::fromLatin1(c.made)) : nullptr;
    if (!*c.made) {
      EXPECT_EQ(WindowAcd(wn, 0)->native, nullptr);
      EXPECT_EQ(w->findChild<TarnoWebView*>(), nullptr);
    } else {
      ASSERT_NE(made, nullptr);
      auto* view = static_cast<TarnoView*>(WindowAcd(wn, 0)->native);
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view->inner(), made);
      SetThreadgWn(int16_t(wn));
      SetThreadgTn(0);
      OSRectF f;
      M4WindowRectToNSRect(wn, a->rect, &f, false);
      if (c.kind == 56 || c.kind == 92) {
        // One point more each way, the bottom edge one lower.
        EXPECT_EQ(view->frame().width, f.width + 1);
        EXPECT_EQ(view->frame().height, f.height + 1);
        EXPECT_EQ(view->frame().y, f.y - 1);
      } else if (c.kind == 85) {
        M4Rect r{};
        OSWindowRect(wn, &r);
        EXPECT_EQ(view->frame().y, 0);
        EXPECT_EQ(view->frame().height, r.bottom - r.top + 1);
      } else if (c.kind == 87) {
        EXPECT_EQ(view->mask(), 18u);
        // The whole tile (its far edges by the rectangle's -1).
        EXPECT_EQ(view->pos(), QPoint(0, 0));
        EXPECT_NEAR(view->width(), w->contentView()->width(), 1);
        EXPECT_NEAR(view->height(), w->contentView()->height(), 1);
      } else if (c.kind == 48) {
        w->show();
        auto* calendar = static_cast<TarnoCalendar*>(made);
        calendar->resize(200, 400);
        EXPECT_EQ(calendar->scrollviewp->verticalScrollBar()->value(), 153);
      }
    }
    if (c.kind == 85 && c.htmlReports) {
      auto* web = static_cast<TarnoWebView*>(made);
      web->loadHTMLString("<p>Total 10</p><p>Net total 8</p>");
      ASSERT_TRUE(web_wait_loaded(web));
      EXPECT_EQ(web_text(web), "Total 10\n\nNet total 8");
      EXPECT_EQ(web_rep_search(wn, web, "TOTAL"), std::make_pair(1, 2)) << "case ignored";
      EXPECT_EQ(web_rep_search(wn, web, "TOTAL"), std::make_pair(2, 2));
      EXPECT_EQ(web_rep_search(wn, web, "TOTAL"), std::make_pair(1, 2)) << "past the last one: from the start";
      EXPECT_EQ(web_rep_search(wn, web, "Gross"), std::make_pair(0, 0));
      // HTML reports off: no search. The engine answers in order, so the
      // one answer seen is the direct search's.
      gbasep->sw.htmlReports = 0;
      int answers = 0;
      QMetaObject::Connection counting =
          QObject::connect(web, &TarnoWebView::searchFinished, [&] { answers++; });
      OsRepSearch(wn, "Net");
      std::pair<int, int> direct{-1, -1};
      WebWait answered;
      web->searchFor("Net", [&](int active, int count) {
        direct = {active, count};
        answered.finish();
      });
      EXPECT_TRUE(answered.wait());
      EXPECT_EQ(direct, std::make_pair(1, 1));
      QTest::qWait(50);
      EXPECT_EQ(answers, 1);
      QObject::disconnect(counting);
    }
    WClose(short(wn), 1);
  }
  gbasep->sw.htmlReports = keptReports;
  *a = keptA;
  *b = keptB;
}

// A web view loads local files and remote pages; the address it keeps
// (and asks the server for) is percent-escaped as UTF-8. HTML text of any
// size is shown.
TEST_F(QtWindows, WebViewLoadsFilesPagesAndLargeHtml) {
  // A folder of this test's own: every test program of the machine runs
  // this test, and a fixed name in the temporary folder was removed under
  // another run's feet.
  TempFolder dir;
  const std::string path = dir.file("page.html");
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("<p>Hello page</p>", f);
  fclose(f);
  auto view = std::make_unique<TarnoWebView>(1, 3);
  view->loadAddress("file://" + path);
  ASSERT_TRUE(web_wait_loaded(view.get()));
  EXPECT_EQ(web_text(view.get()), "Hello page");
  unlink(path.c_str());

  // A server on loopback answers one page and notes the request line.
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QByteArray requestLine;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* s = server.nextPendingConnection()) {
      QObject::connect(s, &QTcpSocket::readyRead, [&, s] {
        const QByteArray got = s->readAll();
        if (requestLine.isEmpty()) requestLine = got.left(got.indexOf("\r\n"));
        const QByteArray body = "<p>Remote page</p>";
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
        s->disconnectFromHost();
      });
    }
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.serverPort());
  view->loadAddress(base + "/a b?q=\xC3\xA9");
  EXPECT_EQ(view->address(), QByteArray::fromStdString(base + "/a%20b?q=%C3%A9"));
  ASSERT_TRUE(web_wait_loaded(view.get()));
  EXPECT_EQ(requestLine, QByteArray("GET /a%20b?q=%C3%A9 HTTP/1.1"));
  EXPECT_EQ(web_text(view.get()), "Remote page");

  // HTML text beyond the engine's 2 MB for a data address is shown whole
  // (a long comment keeps the page's layout quick), from a temporary file
  // only this user reads, gone when the view shows another page or goes.
  const std::string large = "<p>First row \xC3\xA9</p><!--" + std::string(3u * 1024 * 1024, 'x') + "--><p>Last row</p>";
  view->loadHTMLString(large);
  ASSERT_TRUE(web_wait_loaded(view.get()));
  EXPECT_EQ(web_text(view.get()), QString::fromUtf8("First row \xC3\xA9\n\nLast row"));
  std::string served = view->servedFile();
  struct stat st {};
  ASSERT_EQ(stat(served.c_str(), &st), 0) << served;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::filesystem::path(served).parent_path(), std::filesystem::temp_directory_path());
  // The next page (asked for at once: no wait) takes the file away; the
  // view going takes its file with it, also while the page still loads.
  view->loadHTMLString("<p>Small</p>");
  EXPECT_EQ(view->servedFile(), "");
  EXPECT_NE(access(served.c_str(), F_OK), 0) << "gone with its page";
  view->loadHTMLString(large);
  served = view->servedFile();
  ASSERT_NE(served, "");
  EXPECT_EQ(access(served.c_str(), F_OK), 0);
  view.reset();
  EXPECT_NE(access(served.c_str(), F_OK), 0) << "gone with its view";
}

// The web engine module is taken only whole, from the folder named, with
// this program's entry point; without it a web view stays empty and still
// answers its callers.
TEST_F(QtWindows, WebModuleLoadsOnlyAWholeModuleElseViewsStayEmpty) {
  ASSERT_NE(QtWebModule(), nullptr) << "the build's module";
  EXPECT_EQ(QtWebModule()->version, kTarnoWebModuleVersion);
  TempFolder dir;
  const std::string module = dir.file(kTarnoWebModuleFile);
  // Another library under the module's name: zlib's, found where this
  // program loaded it from.
  Dl_info zlib{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
  struct Case {
    const char* what;
    std::string folder;
    std::string contents;  // written as the module's file; "" none
    const char* why;       // part of the error
  } cases[] = {
      {"no folder", "", "", "no folder"},
      {"relative folder", "build", "", "no folder"},
      {"no file", dir.path(), "", kTarnoWebModuleFile},
      {"not a library", dir.path(), "not a library", kTarnoWebModuleFile},
      {"no entry point", dir.path(), ReadWholeFile(zlib.dli_fname), "no entry point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(module.c_str());
    if (!c.contents.empty()) std::ofstream(module, std::ios::binary) << c.contents;
    std::string why;
    EXPECT_EQ(QtWebModuleLoad(c.folder, &why), nullptr);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }

  TarnoWebView empty(1, 5, nullptr, nullptr);
  EXPECT_FALSE(empty.hasEngine());
  empty.loadAddress("http://127.0.0.1:9/a b");
  EXPECT_EQ(empty.address(), QByteArray("http://127.0.0.1:9/a%20b"));
  empty.loadHTMLString(std::string(3u * 1024 * 1024, 'x'));
  EXPECT_EQ(empty.servedFile(), "") << "nothing written for no engine";
  std::pair<int, int> found{-1, -1};
  empty.searchFor("x", [&](int active, int count) { found = {active, count}; });
  EXPECT_EQ(found, std::make_pair(0, 0));
  QString text = "unset";
  empty.plainText([&](const QString& t) { text = t; });
  EXPECT_EQ(text, "");
}

// A window given an HTML bottom bar grows by the bar and shows the HTML in
// one web view (tag -6) 80 high along the bottom of its content, its width
// following the window's; new HTML shows in the same view; it goes with
// the window.
TEST_F(QtWindows, HtmlBottomBarShowsItsHtmlInOneWebView) {
  const int wn = OpenNative("FlatWClass");
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  const int height = w->height();
  auto bars = [&] {
    std::vector<TarnoView*> found;
    for (QObject* child : w->contentView()->children())
      if (auto* v = dynamic_cast<TarnoView*>(child); v && v->tag() == -6) found.push_back(v);
    return found;
  };
  auto text = [](const char* s) {
    hstring h;
    h.copy_data(s, int(strlen(s)));
    return h;
  };
  ASSERT_TRUE(bars().empty());
  SetWindowAutomatedSales(wn, text("<p>Bar <b>one</b></p>"));
  int bar = 0;
  ASSERT_TRUE(WindowHasBottomBorder(wn, &bar));
  EXPECT_EQ(w->height(), height + bar);
  EXPECT_EQ(w->contentView()->bottomBorder, bar);
  ASSERT_EQ(bars().size(), 1u);
  TarnoView* holder = bars()[0];
  auto* web = dynamic_cast<TarnoWebView*>(holder->inner());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->tag(), -6);
  EXPECT_EQ(holder->geometry(), QRect(0, w->contentView()->height() - 80, w->contentView()->width(), 80));
  ASSERT_TRUE(web_wait_loaded(web));
  EXPECT_EQ(web_text(web), "Bar one");

  // Wider window, wider bar; it stays at the bottom.
  w->resize(w->width() + 60, w->height());
  w->layoutContent();
  EXPECT_EQ(holder->geometry(), QRect(0, w->contentView()->height() - 80, w->contentView()->width(), 80));

  // Other HTML: the same view shows it; the window does not grow again.
  const int grown = w->height();
  SetWindowAutomatedSales(wn, text("<p>Bar two</p>"));
  EXPECT_EQ(w->height(), grown);
  ASSERT_EQ(bars().size(), 1u);
  EXPECT_EQ(bars()[0], holder);
  ASSERT_TRUE(web_wait_loaded(web));
  EXPECT_EQ(web_text(web), "Bar two");

  QPointer<TarnoWebView> gone(web);
  WClose(short(wn), 1);
  // Closed windows are deleted on the run loop's next pass.
  OSRunLoopRunOnce(kOSModeDefault, 0);
  EXPECT_TRUE(gone.isNull());
}

// The arrow keys' list follows the window's selection type, else the
// first list it has; a delayed update spares a window closed meanwhile.
TEST_F(QtWindows, MoveListAndDelayedUpdate) {
  const int wn = OpenNative("ButtonsWClass");
  ASSERT_GT(wn, 0);
  auto* a = const_cast<Cdesc*>(GetCdescp(short(wn), 0));
  auto* b = const_cast<Cdesc*>(GetCdescp(short(wn), 1));
  const Cdesc keptA = *a, keptB = *b;
  a->kind = k4StringList;
  b->kind = k4RecordList;
  QTableWidget strings(3, 1), records(2, 1);
  WindowAcd(wn, 0)->secondary = &strings;
  WindowAcd(wn, 1)->secondary = &records;
  WindowDesc(wn)->seltype = 2;
  OSListMoveDown(wn);
  EXPECT_EQ(strings.currentRow(), 0);
  OSListMoveDown(wn);
  OSListMoveDown(wn);
  OSListMoveDown(wn);
  EXPECT_EQ(strings.currentRow(), 2) << "stops at the last row";
  OSListMoveUp(wn);
  EXPECT_EQ(strings.currentRow(), 1);
  EXPECT_EQ(records.currentRow(), -1);
  WindowDesc(wn)->seltype = 0;  // no selection type: the record list first
  OSListMoveDown(wn);
  EXPECT_EQ(records.currentRow(), 0);
  WindowAcd(wn, 0)->secondary = nullptr;
  WindowAcd(wn, 1)->secondary = nullptr;
  *a = keptA;
  *b = keptB;
  bool single = true, tabs = true;
  single = SingleMatrixWindow(wn, &tabs);
  EXPECT_FALSE(single) << "no settings block";
  EXPECT_FALSE(tabs);

  OSSetDelayedUpdate(wn);
  WClose(short(wn), 1);
  const int again = OpenNative("ButtonsWClass");
  WindowDesc(again)->update = 0;
  OSSetDelayedUpdate(again);
  EXPECT_EQ(WindowDesc(again)->update, 0) << "not at once";
  // The second window's timer fires after the closed window's would have
  // (same delay, started later): the closed one's went with its window.
  EXPECT_TRUE(QTest::qWaitFor([again] { return WindowDesc(again)->update == 1; }, 60000));
  WClose(short(again), 1);
}

// The vertical tab group's segments are drawn from the numbered pieces:
// the selected one from the light set, the first and last with their own
// ends, 100 higher in dark appearance; a tab is made when first asked.
TEST_F(QtWindows, VerticalTabPiecesAndTabs) {
  using P = TarnoVTabSegmentedCell::Pieces;
  struct Case {
    int a, selected, count;
    bool dark;
    P pieces;
  } cases[] = {
      {0, 0, 3, false, {5048, 5052, 5042}}, {0, 0, 1, false, {5048, 5052, 5038}},
      {1, 1, 3, false, {5044, 5052, 5042}}, {2, 2, 3, false, {5044, 5052, 5038}},
      {0, 1, 3, false, {5050, 5054, 5046}}, {2, 0, 3, false, {0, 5054, 5040}},
      {1, 0, 3, true, {0, 5154, 5146}},
  };
  for (const Case& c : cases) {
    const P p = TarnoVTabSegmentedCell::piecesFor(c.a, c.selected, c.count, c.dark);
    EXPECT_EQ(std::make_tuple(p.top, p.filler, p.bottom),
              std::make_tuple(c.pieces.top, c.pieces.filler, c.pieces.bottom))
        << c.a << " of " << c.count << ", selected " << c.selected;
  }
  const int wn = OpenNative("FlipWClass");
  TarnoVTabSegmentedControl* group = WindowVTabGroup(wn);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->pressedSegment(), 0);
  EXPECT_EQ(group->cell()->getVTab(1)->label, "Stock");
  EXPECT_EQ(group->cell()->control(), group);
  // The group paints without a display of its own.
  const QImage image = group->grab().toImage();
  EXPECT_EQ(image.height(), 60);
  WClose(short(wn), 1);
}

// ---- The flip switch ----

TEST_F(QtWindows, FlipSwitchBackingsBaseLineMarkAndLabelsFromTheImages) {
  TarnoNewFlipSegmentedControl flip(nullptr);
  flip.resize(150, 25);
  flip.setSegmentCount(4);
  flip.setWidth(40, 0);
  using Piece = TarnoNewFlipSegmentedControl::Piece;
  auto only = [](const std::vector<Piece>& plan, int image) {
    std::vector<QRectF> rects;
    for (const Piece& p : plan)
      if (p.image == image) rects.push_back(p.rect);
    return rects;
  };
  // Segment backings every 22 points after the caption segment; the base
  // line 8 points above the bottom edge, one-point pieces between ends.
  const std::vector<Piece> plan = flip.drawPlan();
  EXPECT_EQ(only(plan, 5003), (std::vector<QRectF>{QRectF(41, 0, 23, 17)}));
  EXPECT_EQ(only(plan, 5004), (std::vector<QRectF>{QRectF(63, 0, 23, 17)}));
  EXPECT_EQ(only(plan, 5005), (std::vector<QRectF>{QRectF(85, 0, 23, 17)}));
  EXPECT_EQ(only(plan, 5002), (std::vector<QRectF>{QRectF(0, 17, 3, 5)}));
  EXPECT_EQ(only(plan, 5001).size(), 144u);
  EXPECT_EQ(only(plan, 5009), (std::vector<QRectF>{QRectF(147, 17, 3, 5)}));
  // No flip selected: no mark (the caption segment is no flip either).
  for (int image : {5006, 5007, 5008}) EXPECT_TRUE(only(plan, image).empty());
  flip.setSelectedSegment(0);
  EXPECT_TRUE(only(flip.drawPlan(), 5007).empty());
  // The mark: one point wider each side, four higher; the last one point
  // narrower.
  struct Case {
    int selected, image;
    QRectF rect;
  } cases[] = {{1, 5006, QRectF(40, 0, 25, 21)}, {2, 5007, QRectF(62, 0, 25, 21)}, {3, 5008, QRectF(84, 0, 24, 21)}};
  for (const Case& c : cases) {
    flip.setSelectedSegment(c.selected);
    EXPECT_EQ(only(flip.drawPlan(), c.image), (std::vector<QRectF>{c.rect})) << c.selected;
  }
  EXPECT_EQ(flip.labelRect(2), QRectF(63, 0, 23, 15));
  EXPECT_EQ(flip.segmentAt(QPointF(70, 5)), 2);
  EXPECT_EQ(flip.segmentAt(QPointF(10, 5)), -1);
  const QRectF f(10, 0, 23, 15);
  EXPECT_EQ(TarnoNewFlipSegmentedCell::labelFrame(f, TarnoNewFlipSegmentedCell::Regular), QRectF(10, 2, 23, 13));
  EXPECT_EQ(TarnoNewFlipSegmentedCell::labelFrame(f, TarnoNewFlipSegmentedCell::Small), QRectF(10, 1, 23, 13));
  EXPECT_EQ(TarnoNewFlipSegmentedCell::labelFrame(f, TarnoNewFlipSegmentedCell::Mini), f);
}

// ---- The event gate and the window's own state ----

// Records whether the window names an event of the kind a view gets (a
// view's mouse event is the window's event translated into its own).
class EventWitness : public QObject {
 public:
  explicit EventWitness(TarnoWindow* w) : w_(w) {}
  std::vector<bool> seen;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
      seen.push_back(w_->CurEvent && w_->CurEvent->type() == event->type());
    return false;
  }

 private:
  TarnoWindow* w_;
};

TEST_F(QtWindows, ViewsSeeTheCurrentEventAndTheReconnectLockHoldsInput) {
  const int wn = OpenNative("FlatWClass");
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  w->show();
  QWindow* handle = w->windowHandle();
  auto* view = new QWidget(w->contentView());
  view->setGeometry(0, 0, 200, 100);
  view->setFocusPolicy(Qt::StrongFocus);
  view->show();
  view->setFocus();
  EventWitness witness(w);
  view->installEventFilter(&witness);
  WindowDesc(wn)->fn = 1;
  QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(20, 10 + w->topInset()));
  QTest::keyClick(handle, Qt::Key_A);
  EXPECT_EQ(witness.seen, (std::vector<bool>{true, true}));
  EXPECT_EQ(w->CurEvent, nullptr);

  // While the client reconnects: clicks and keys are held, Ctrl-Q passes.
  g_seen.calls.clear();
  OpenReConnectingWindow();
  QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(20, 10 + w->topInset()));
  QTest::keyClick(handle, Qt::Key_A);
  QTest::keyClick(handle, Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(g_seen.calls.empty());
  QTest::keyClick(handle, Qt::Key_Q, Qt::ControlModifier);
  CloseReConnectingWindow();
  ASSERT_FALSE(g_seen.calls.empty());
  EXPECT_EQ(g_seen.calls.front(), "command 71");
  WClose(short(wn), 1);
}

TEST_F(QtWindows, TheFirstUserResizeAfterAWaitIsRefused) {
  const int wn = OpenNative("TiledWClass");
  TarnoWindow* w = NativeWindowOf(wn);
  ASSERT_NE(w, nullptr);
  w->show();
  const QSize before = w->size();
  // A wait for a flag on the main thread.
  volatile bool answered = true;
  WaitForBoolean(&answered, 10);
  ASSERT_TRUE(OSWaitedForAnswer());
  // The program's own resize goes through.
  const QSize asked = before + QSize(60, 40);
  w->resize(asked);
  EXPECT_EQ(w->size(), asked);
  // The user's (the window system's) first one does not, the next does.
  QResizeEvent user(asked, before);
  QSpontaneKeyEvent::setSpontaneous(&user);
  QApplication::instance()->notify(w, &user);
  EXPECT_EQ(w->size(), before);
  EXPECT_FALSE(OSWaitedForAnswer());
  w->resize(asked);
  QResizeEvent again(asked, before);
  QSpontaneKeyEvent::setSpontaneous(&again);
  QApplication::instance()->notify(w, &again);
  EXPECT_EQ(w->size(), asked);
  WClose(short(wn), 1);
}

TEST_F(QtWindows, OtherThreadsOpenWindowsAndReadTilesThroughTheMainThread) {
  std::atomic<int> opened{-1};
  std::atomic<bool> read{false};
  M4Rect fromThread{};
  std::thread worker([&] {
    const int wn = OSOpenM4Window(-1, 0, "TiledWClass", nullptr, 0, nullptr, nullptr, 0);
    if (wn > 0) GUIGetTileRect(wn, 1, &fromThread, 0);
    read = true;
    opened = wn;
  });
  for (int i = 0; i < 5000 && opened < 0; i++) {
    OSRunMainThreadCalls();
    usleep(1000);
  }
  worker.join();
  ASSERT_GT(opened.load(), 0);
  ASSERT_NE(NativeWindowOf(opened), nullptr);
  M4Rect onMain{};
  GUIGetTileRect(opened, 1, &onMain, 0);
  EXPECT_EQ(std::make_tuple(fromThread.top, fromThread.left, fromThread.bottom, fromThread.right),
            std::make_tuple(onMain.top, onMain.left, onMain.bottom, onMain.right));
  EXPECT_GT(onMain.right, 0);
  WClose(short(opened.load()), 1);
}

std::vector<std::pair<int, std::string>> g_pictures;
void on_picture(int wn, const std::string& path) { g_pictures.push_back({wn, path}); }
struct PictureAnswer {
  int closeWn = 0;
  bool done = false;
};
PictureAnswer g_pictureAnswer;
void answer_picture(OSTimer*, void*) {
  if (g_pictureAnswer.done || !QtShellPanelState().open) return;
  g_pictureAnswer.done = true;
  // The window goes while its panel shows; then a picture is chosen.
  if (g_pictureAnswer.closeWn > 0) WClose(short(g_pictureAnswer.closeWn), 1);
  QtShellAnswerPanel(true, "/tmp/logo.png");
}

TEST_F(QtWindows, APictureChosenAfterItsWindowClosedGoesNowhere) {
  gOSPictureChosen = on_picture;
  for (bool closeFirst : {false, true}) {
    g_pictures.clear();
    const int wn = OpenNative("FlatWClass");
    g_pictureAnswer = PictureAnswer{closeFirst ? wn : 0, false};
    OSTimer* timer = OSTimerAdd(0.05, true, answer_picture, nullptr, kOSModeCommon);
    DoImagePicker(wn, 0);
    OSTimerInvalidate(timer);
    EXPECT_TRUE(g_pictureAnswer.done);
    if (closeFirst) {
      EXPECT_TRUE(g_pictures.empty());
    } else {
      ASSERT_EQ(g_pictures.size(), 1u);
      EXPECT_EQ(g_pictures[0], std::make_pair(wn, std::string("/tmp/logo.png")));
      EXPECT_EQ(NativeWindowOf(wn)->PictureTaker, nullptr);
      WClose(short(wn), 1);
    }
  }
  gOSPictureChosen = nullptr;
}

TEST_F(QtWindows, TheMasterWindowsToolbarShowsTheCompanyLogo) {
  QImage logo(40, 16, QImage::Format_ARGB32);
  logo.fill(Qt::darkBlue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(logo.save(&buffer, "PNG"));
  gCompLogo = DataToNSImage(reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size()), -1, -1, kImagePNG);
  ASSERT_NE(gCompLogo, nullptr);
  for (const char* cls : {"MasterWClass", "BarWClass"})
    const_cast<WcdType*>(WNameWcdp(cls, 0))->toolbarHeight = 32;
  const int master = OpenNative("MasterWClass");
  const int bar = OpenNative("BarWClass");
  ASSERT_GT(bar, 0);
  QToolBar* tools = NativeWindowOf(master)->toolbar();
  ASSERT_NE(tools, nullptr);
  // The logo follows the toolbar's flexible space (its first item at the
  // opening); the controls' items are placed around them.
  QStringList names;
  for (QAction* a : tools->actions()) names << a->objectName();
  const qsizetype at = names.indexOf(QStringLiteral("tb_company_logo"));
  ASSERT_GE(at, 1) << names.join(' ').toStdString();
  EXPECT_EQ(names[at - 1], QStringLiteral("tb_flexible_space"));
  auto* view = tools->widgetForAction(tools->actions()[at]);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), QSize(40, 16));
  for (QAction* a : NativeWindowOf(bar)->toolbar()->actions())
    EXPECT_NE(a->objectName(), QStringLiteral("tb_company_logo"));
  gCompLogo = nullptr;
  WClose(short(bar), 1);
  WClose(short(master), 1);
}
