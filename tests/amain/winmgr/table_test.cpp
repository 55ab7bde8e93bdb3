// The open-window table: numbers, descriptors, shared definitions, the
// front-to-back chain, children, finding and closing.
#include <gtest/gtest.h>

#include <cstring>

#include "winfixture.h"
#include "startup/m4palette.h"
#include "winmgr/w4find.h"
#include "winmgr/w4windef.h"
#include "winmgr/w4vars.h"

namespace {

TEST_F(WinTest, NinetyNineWindowsThenNoNumberAndTheLowestFreeIsReused) {
  for (int i = 1; i <= 99; i++) ASSERT_EQ(Open("PlainWClass"), i);
  r3desc* entry = WindowDesc(1)->r3;
  EXPECT_EQ(R3FactsOf(entry).refCount, 99);
  // The 100th gets nothing and changes nothing.
  LogCapture log;
  ggp->verbosity = 0;
  EXPECT_EQ(Open("PlainWClass"), 0);
  EXPECT_EQ(OpenCount(), 99);
  EXPECT_FALSE(WindowOpen(100));
  EXPECT_EQ(R3FactsOf(entry).refCount, 99);
  EXPECT_EQ(log.count("opening window PlainWClass"), 1);
  // The lowest free number is given next, also when another is asked for
  // that is taken; a number beyond the table counts as "any".
  WClose(short(40), 1);
  WClose(short(7), 1);
  EXPECT_EQ(WOpen(12, "PlainWClass", nullptr, 0, 0, nullptr), 7);
  EXPECT_EQ(WOpen(150, "PlainWClass", nullptr, 0, 0, nullptr), 40);
  WClose(short(3), 1);
  EXPECT_EQ(WOpen(0, "PlainWClass", nullptr, 0, 0, nullptr), 0);
  EXPECT_NE(log.text().find("NewWd failed"), std::string::npos);
  EXPECT_EQ(WOpen(3, "PlainWClass", nullptr, 0, 0, nullptr), 3);
  ggp->verbosity = 3;
}

TEST_F(WinTest, ANewDescriptorHasItsDefaultsAndGuardedAccessorsAnswerZero) {
  const int w = Open("NoteDClass");
  ASSERT_GT(w, 0);
  const WindDesc* d = WindowDesc(w);
  EXPECT_EQ(d->fn, -1);
  EXPECT_EQ(d->currow, -1);
  EXPECT_EQ(d->roqh, -1);
  EXPECT_EQ(d->selrow, -1);
  EXPECT_EQ(d->retile, 1);
  EXPECT_EQ(d->refresh, 1);
  EXPECT_EQ(d->opened, 1);
  EXPECT_EQ(d->flip, 1);
  EXPECT_STREQ(d->wclass, "NoteDClass");
  EXPECT_EQ(WindowType(w), 3);
  for (int n : {0, 101, w + 1}) {
    EXPECT_EQ(WindowFn(n), 0) << n;
    EXPECT_EQ(MotherWindow(short(n)), 0) << n;
    EXPECT_EQ(WindowWName(short(n)), nullptr) << n;
    EXPECT_EQ(WdCnt(short(n), kR4Controls), -1) << n;
  }
  EXPECT_EQ(GetRa(kPseudoWindow), nullptr);
  EXPECT_EQ(WindowWName(kPseudoWindow), nullptr);
  WindDesc* e = WindowDesc(w);
  e->sortorder = 0;
  EXPECT_EQ(WindowSortDirection(short(w)), 1);
  e->sortorder = 3;
  EXPECT_EQ(WindowSortDirection(short(w)), -1);
  // A list opens in record state 4.
  EXPECT_EQ(WindowState(Open("NoteLClass")), 4);
}

// A number kept after its window closed (or one never opened) reads as an
// empty window: not being edited, no record copy, no rows, no list.
TEST_F(WinTest, AClosedOrUnknownWindowReadsAsEmpty) {
  const int w = Open("NoteDClass");
  ASSERT_GT(w, 0);
  WindowDesc(w)->rs = 2;
  WindowDesc(w)->sortorder = 1;
  WClose(short(w), 1);
  ASSERT_FALSE(WindowOpen(w));
  for (int n : {w, 0, 57, 101, -3, kPseudoWindow}) {
    EXPECT_EQ(WindowState(n), 0) << n;
    EXPECT_EQ(GetRa2(n), nullptr) << n;
    EXPECT_EQ(WindowKeyNr(n), 0) << n;
    EXPECT_EQ(WindowSortOrder(short(n)), 0) << n;
    EXPECT_EQ(WindowSortDirection(short(n)), 1) << n;
    EXPECT_EQ(WindowCurRow(n), -1) << n;
    EXPECT_EQ(WindowOldHSz(short(n)), 0) << n;
    EXPECT_EQ(WindowOldRwcnt(n), 0) << n;
    EXPECT_EQ(WindowListh(n), nullptr) << n;
  }
}

// A window whose definition is gone is a caller's fault: logged, null.
TEST_F(WinTest, AWindowWithoutADefinitionGivesNullNotAnEnd) {
  const int w = Open("PlainWClass");
  WindDesc* d = WindowDesc(w);
  r3desc* entry = d->r3;
  const uint8_t* block = d->r4;
  d->r4 = nullptr;
  LogCapture log;
  EXPECT_EQ(WindowWcdp(w, 0), nullptr);
  EXPECT_EQ(log.count("WindowWcdp r1==NIL for window PlainWClass"), 1);
  EXPECT_EQ(WindowWcdp(w, 1), nullptr);
  EXPECT_EQ(log.count("WindowWcdp r1==NIL"), 1);
  d->r4 = block;
  d->r3 = entry;
}

TEST_F(WinTest, LoginWindowsByName) {
  struct Case {
    const char* cls;
    bool login;
  } cases[] = {{"LoginClass", true}, {"LoginCompanyWClass", true}, {"POSLoginClass", false}, {"Login", false}};
  const int w = Open("PlainWClass");
  for (const Case& c : cases) {
    std::snprintf(WindowDesc(w)->wclass, 62, "%s", c.cls);
    EXPECT_EQ(WindowIsLoginWindow(w), c.login) << c.cls;
  }
  std::snprintf(WindowDesc(w)->wclass, 62, "%s", "PlainWClass");
}

// Two windows of a class share one entry: counted 2, 1, 0; the
// Operations menu stays until the last closes.
TEST_F(WinTest, ASharedDefinitionIsCountedAndItsMenuGoesWithTheLastWindow) {
  const int a = Open("MenuWClass");
  const int b = Open("MenuWClass");
  ASSERT_GT(b, a);
  r3desc* entry = WindowDesc(a)->r3;
  ASSERT_EQ(WindowDesc(b)->r3, entry);
  EXPECT_EQ(R3FactsOf(entry).refCount, 2);
  EXPECT_GT(WindowDesc(a)->menuno, 0);
  ASSERT_NE(WindowMenuh(short(a)), nullptr);
  WClose(short(a), 1);
  EXPECT_EQ(R3FactsOf(entry).refCount, 1);
  EXPECT_NE(R3OpsMenu(entry), nullptr);
  WClose(short(b), 1);
  EXPECT_EQ(R3FactsOf(entry).refCount, 0);
  EXPECT_EQ(R3OpsMenu(entry), nullptr);
  // The entry stays cached: the next open does not build it again.
  LogCapture log;
  EXPECT_GT(Open("PlainWClass"), 0);
  EXPECT_GT(Open("PlainWClass"), 0);
  EXPECT_EQ(log.count("built PlainWClass"), 1);
}

TEST_F(WinTest, AnUnknownClassLeavesTheNumberFree) {
  EXPECT_EQ(Open("NoSuchWClass"), 0);
  EXPECT_EQ(OpenCount(), 0);
  EXPECT_EQ(Open("PlainWClass"), 1);
}

TEST_F(WinTest, TheFrontChainFollowsActivationAndClosing) {
  const int a = Open("PlainWClass"), b = Open("PlainWClass"), c = Open("PlainWClass");
  EXPECT_EQ(HeadlessWindowOrder(), (std::vector<int>{c, b, a}));
  EXPECT_EQ(Wst().frontWn, c);
  SelectM4Window(a);
  EXPECT_EQ(HeadlessWindowOrder(), (std::vector<int>{a, c, b}));
  EXPECT_EQ(Wst().keyWn, a);
  // Closing the front window brings up the one behind it.
  WClose(short(a), 1);
  EXPECT_EQ(HeadlessWindowOrder(), (std::vector<int>{c, b}));
  EXPECT_EQ(Wst().frontWn, c);
  // Closing one in the middle only unlinks it.
  const int d = Open("PlainWClass");
  WClose(short(c), 1);
  EXPECT_EQ(HeadlessWindowOrder(), (std::vector<int>{d, b}));
  for (int w : {b, d}) WClose(short(w), 1);
  EXPECT_EQ(Wst().frontWn, 0);
}

TEST_F(WinTest, ClosingAMotherClosesItsChildrenButNotItsModalOnes) {
  const int mother = Open("PlainWClass");
  const int child = Open("NoteDClass", short(mother));
  const int grandchild = Open("NoteDClass", short(child));
  const int modal = Open("AskWClass", short(mother));
  const int other = Open("PlainWClass");
  ASSERT_EQ(WindowType(modal), 5);
  EXPECT_EQ(MotherWindow(short(child)), mother);
  WClose(short(mother), 1);
  EXPECT_FALSE(WindowOpen(mother));
  EXPECT_FALSE(WindowOpen(child));
  EXPECT_FALSE(WindowOpen(grandchild));
  EXPECT_TRUE(WindowOpen(modal));
  EXPECT_TRUE(WindowOpen(other));
  EXPECT_EQ(HeadlessWindowOf(child), nullptr);
}

TEST_F(WinTest, FindingByClassSubsetCompanyAndMother) {
  const int a = Open("PlainWClass");
  const unsigned char sub[] = "\x04" "Mine";
  const int b = WOpen("PlainWClass", reinterpret_cast<const char*>(sub), 0, 0, nullptr);
  EXPECT_EQ(WNameFind("plainwclass", 0), a);  // class names ignore case
  EXPECT_EQ(WNameFindSubset(0, "PlainWClass", reinterpret_cast<const char*>(sub), -1, 0, 0), b);
  const unsigned char other[] = "\x04" "mine";
  EXPECT_EQ(WNameFindSubset(0, "PlainWClass", reinterpret_cast<const char*>(other), -1, 0, 0), 0);
  EXPECT_EQ(WNameFindSubset(0, "PlainWClass", nullptr, short(WindowDesc(a)->company + 1), 0, 0), 0);
  EXPECT_EQ(WNameFind("PlainWClass", 7), 0);  // another compile type
  // A "SetSClass" window belongs to its mother.
  WindDesc* d = WindowDesc(b);
  std::snprintf(d->wclass, 62, "%s", "SetSClass");
  d->mwn = short(a);
  EXPECT_EQ(WNameFindSubset(a + 5, "SetSClass", nullptr, -1, 0, 0), 0);
  EXPECT_EQ(WNameFindSubset(a, "SetSClass", nullptr, -1, 0, 0), b);
  std::snprintf(d->wclass, 62, "%s", "PlainWClass");
  EXPECT_TRUE(MenuWindow("comwclass"));
  EXPECT_FALSE(MenuWindow("PlainWClass"));
}

TEST_F(WinTest, CloseAllWindowsKeepsModalWindowsAndClearsTheSlots) {
  const int a = Open("PlainWClass");
  const int modal = Open("AskWClass");
  Wst().progressWn = short(a);
  EXPECT_TRUE(CloseAllWindows(true));
  EXPECT_FALSE(WindowOpen(a));
  EXPECT_TRUE(WindowOpen(modal));
  EXPECT_EQ(Wst().progressWn, 0);
}

// The timing of the front window is written as user action 32 when
// another window comes to the front, never for the first one.
TEST_F(WinTest, FaceTimeIsLoggedWhenTheFrontWindowChanges) {
  LogCapture log;
  ggp->verbosity = 0;
  const int a = Open("PlainWClass");
  EXPECT_EQ(log.count("user action 32"), 0);
  EXPECT_EQ(log.count("user action 1 1 -1 PlainWClass"), 1);
  const int b = Open("NoteDClass");
  EXPECT_EQ(log.count("user action 32 -1 0 PlainWClass"), 1);
  SelectM4Window(b);
  EXPECT_EQ(log.count("user action 32"), 1);
  (void)a;
  ggp->verbosity = 3;
}

}  // namespace

namespace {

// What depends on a window's device: its scroll-bar width, and the shade
// of pattern 158 while the front window is an iPad's.
TEST_F(WinTest, DeviceDependentLooksFollowTheWindowsCompileType) {
  const int a = Open("PlainWClass");
  const int b = Open("NoteDClass");
  EXPECT_EQ(ScrollBarWidthWn(a), 16);
  int r = 0, g = 0, bl = 0;
  SetM4RGB(158, &r, &g, &bl);
  EXPECT_EQ(r, 50688);
  WindowDesc(b)->r3->compileType = 10;
  EXPECT_EQ(ScrollBarWidthWn(b), 0);
  EXPECT_EQ(ScrollBarWidthWn(a), 16);
  SetM4RGB(158, &r, &g, &bl);
  EXPECT_EQ(r, 57856);
  SelectM4Window(a);
  SetM4RGB(158, &r, &g, &bl);
  EXPECT_EQ(r, 50688);
  WindowDesc(b)->r3->compileType = 0;
}

}  // namespace
