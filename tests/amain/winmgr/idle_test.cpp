// The idle tick's timed reloads, its close sweep and what stops it; the
// re-runs of window definitions.
#include <gtest/gtest.h>

#include "platform/osapp.h"
#include "platform/osappcalls.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "winfixture.h"
#include "winmgr/w4rerun.h"
#include "winmgr/w4winmgrhooks.h"
#include "winmgr/w4vars.h"

namespace {

uint32_t g_now = 0;
uint32_t TestClock() { return g_now; }

TEST_F(WinTest, ListsReloadOnlyAfterTheirInterval) {
  SetWinClock(TestClock);
  SetListRefreshSeconds(0);  // 0: the default of two minutes
  ASSERT_EQ(ListRefreshMs(), 120000u);
  const int list = Open("NoteLClass");
  const int plain = Open("PlainWClass");
  WindowDesc(list)->lastListLoad = 1000;
  WindowDesc(plain)->lastListLoad = 1000;
  struct Case {
    uint32_t now;
    bool reload;
  } cases[] = {{1000 + 120000, false}, {1000 + 120000 + 1, true}};
  for (const Case& c : cases) {
    g_now = c.now;
    WindowDesc(list)->reload = 0;
    DoIdle(0, 0, 0, false, false);
    EXPECT_EQ(WindowDesc(list)->reload != 0, c.reload) << c.now;
    EXPECT_EQ(WindowDesc(plain)->reload, 0);  // not a list
  }
  // The next tick loads it, and the load is the new mark.
  DoIdle(0, 0, 0, false, false);
  EXPECT_EQ(WindowDesc(list)->reload, 0);
  EXPECT_EQ(WindowDesc(list)->lastListLoad, g_now);
  // Waiting platform events end the pass before any reload is marked.
  g_now += 200000;
  HeadlessSetMoreEvents(true);
  DoIdle(0, 0, 0, false, false);
  EXPECT_EQ(WindowDesc(list)->reload, 0);
  HeadlessSetMoreEvents(false);
}

TEST_F(WinTest, AnOpenErrorWindowStopsTheTick) {
  SetWinClock(TestClock);
  const int list = Open("NoteLClass");
  const int doomed = Open("PlainWClass");
  SetIdleClose(short(doomed));
  const int error = Open("ErrorClass");
  WindowDesc(list)->lastListLoad = 0;
  g_now = 500000;
  DoIdle(0, 0, 0, false, false);
  EXPECT_EQ(WindowDesc(list)->reload, 0);
  EXPECT_TRUE(WindowOpen(doomed));
  WClose(short(error), 1);
  DoIdle(0, 0, 0, false, false);
  EXPECT_FALSE(WindowOpen(doomed));  // the close sweep
  EXPECT_NE(WindowDesc(list)->reload, 0);
  UpdateNamedWindow("PlainWClass");
}

// The company chooser's automatic OK waits for the chooser's window and
// is then carried out once.
TEST_F(WinTest, TheChoosersAutomaticOKWaitsForItsWindow) {
  std::vector<unsigned char> code;
  const std::string units = std::string(kWinUnits) +
                            "WINDOW CompaniesSClass BEGIN WINDOWBEGIN(\"Companies\", CompaniesSClass, 0, \"\"); "
                            "EndWindow; END;\n";
  ASSERT_EQ(CompileUnitText(exec, comp, units.c_str(), &code), "");
  LoadParts({{"qsl/chooser.qsl", std::string(code.begin(), code.end()), 0, 0}});
  Open("PlainWClass");  // something open: the tick does not end the program
  RequestChooserAutoOK();
  DoIdle(0, 0, 0, false, false);
  EXPECT_TRUE(ChooserAutoOKRequested());
  const int chooser = Open("CompaniesSClass");
  ASSERT_GT(chooser, 0);
  Wst().chooserState2 = 5;
  DoIdle(0, 0, 0, false, false);
  EXPECT_FALSE(ChooserAutoOKRequested());
  EXPECT_EQ(Wst().chooserState2, -999) << "the chooser's OK ran";
}

// Waiting PDF files are attached one per tick, also in the ticks between
// two runs of the idle tasks; not while an error window is open.
int g_pdfSteps = 0;

TEST_F(WinTest, EveryTickTakesOneStepOfThePendingPdfs) {
  SetWinClock(TestClock);
  g_now = 700000;
  g_pdfSteps = 0;
  const auto kept = gWinmgrHooks.attachPendingPdf;
  gWinmgrHooks.attachPendingPdf = [] { g_pdfSteps++; };
  Open("PlainWClass");
  DoIdle(0, 0, 0, false, false);
  DoIdle(0, 0, 0, false, false);  // the same millisecond: no idle tasks
  EXPECT_EQ(g_pdfSteps, 2);
  const int error = Open("ErrorClass");
  DoIdle(0, 0, 0, false, false);
  EXPECT_EQ(g_pdfSteps, 2);
  WClose(short(error), 1);
  gWinmgrHooks.attachPendingPdf = kept;
}

// With no database and no window left the tick ends the program; a window
// still open, or a quit under way, keeps it.
int g_quits = 0;
void CountQuit() { g_quits++; }

TEST_F(WinTest, NothingLeftOpenEndsTheProgram) {
  OSAppCalls calls;
  calls.quit = CountQuit;
  OSSetAppCalls(calls);
  g_quits = 0;
  const uint8_t quit = gbasep->quitState;
  const int w = Open("PlainWClass");
  DoIdle(0, 0, 0, false, false);
  EXPECT_EQ(gbasep->quitState, quit);
  WClose(short(w), 1);
  LogCapture log;
  DoIdle(0, 0, 0, false, false);
  EXPECT_EQ(log.count("Nothing is open any more"), 1) << log.text();
  EXPECT_EQ(gbasep->quitState, 1);
  DoIdle(0, 0, 0, false, false);
  EXPECT_EQ(log.count("Nothing is open any more"), 1) << "a quit under way is not asked for again";
  EXPECT_EQ(g_quits, 1);
  gbasep->quitState = quit;
  OSInstallAppHooks();
}

TEST_F(WinTest, NamedWindowsAreMarkedForReload) {
  const int a = Open("NoteLClass"), b = Open("PlainWClass");
  UpdateNamedWindow("NoteLClass");
  EXPECT_NE(WindowDesc(a)->reload, 0);
  EXPECT_EQ(WindowDesc(b)->reload, 0);
}

// Two windows of a class: the definition code runs once for both, the
// entry keeps its two references, and a never re-run class is left.
TEST_F(WinTest, ARerunBuildsEachClassOnce) {
  const int a = Open("NoteDClass"), b = Open("NoteDClass");
  const int access = Open("EditFieldsAccessVClass");
  r3desc* entry = WindowDesc(a)->r3;
  LogCapture log;
  ReRunAllWindowDefs();
  EXPECT_EQ(log.count("built NoteDClass"), 1);
  EXPECT_EQ(log.count("built EditFieldsAccessVClass"), 0);
  EXPECT_EQ(WindowDesc(a)->r3, entry);
  EXPECT_EQ(WindowDesc(b)->r3, entry);
  EXPECT_EQ(R3FactsOf(entry).refCount, 2);
  EXPECT_TRUE(WindowOpen(access));
}

// A re-run asked for inside a nested send waits for the next idle pass.
TEST_F(WinTest, ARerunDuringANestedSendWaitsForTheIdlePass) {
  Open("NoteDClass");
  LogCapture log;
  SetThreadSendLevel(2);
  ReRunAllWindowDefs();
  SetThreadSendLevel(0);
  EXPECT_EQ(log.count("built NoteDClass"), 0);
  EXPECT_TRUE(ReRunDeferred());
  DoIdle(0, 0, 0, false, false);
  EXPECT_EQ(log.count("built NoteDClass"), 1);
  EXPECT_FALSE(ReRunDeferred());
}

// A definition that changes is replaced while its windows hold it: the
// window re-run gets new controls and title, and every window of the
// class moves to the new block before the old one is freed.
TEST_F(WinTest, AReplacedDefinitionMovesEveryWindowOfTheClass) {
  const int a = Open("VaryWClass"), b = Open("VaryWClass");
  ASSERT_EQ(WindowDesc(a)->r4, WindowDesc(b)->r4);
  r3desc* entry = WindowDesc(a)->r3;
  const int builds = HeadlessWindowOf(a)->controlBuilds;
  PutWnCStr(short(a), "T", "Renamed");
  ReRunWindowDef(a);
  EXPECT_EQ(HeadlessWindowOf(a)->title, "Renamed");
  EXPECT_EQ(HeadlessWindowOf(a)->controlBuilds, builds + 1);
  EXPECT_EQ(WindowDesc(b)->r4, WindowDesc(a)->r4);
  EXPECT_EQ(WindowDesc(a)->r3, entry);
  EXPECT_EQ(R3FactsOf(entry).refCount, 2);
  EXPECT_EQ(WindowDefTitle(WindowDesc(b)->r4), "Renamed");
  // Nothing changed: the window keeps its controls.
  ReRunWindowDef(a);
  EXPECT_EQ(HeadlessWindowOf(a)->controlBuilds, builds + 1);
}

}  // namespace
