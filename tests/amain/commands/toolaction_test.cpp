// The frame around every tool action: a modal dialog lets only itself, an
// error message and the background window act; codes outside the table
// and actions that need a value do nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/osappcalls.h"
#include "platform/oswindows.h"
#include "cmdfixture.h"
#include "commands/w4buttons.h"
#include "commands/w4shell.h"
#include "lists/u4strlist.h"
#include "winmgr/w4find.h"
#include "engine/d4desc.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4date.h"
#include "values/m4calendar.h"
#include "values/m4datenames.h"
#include "base/m4langstate.h"
#include "base/m4time.h"
#include "users/u4curuser.h"
#include "winmgr/w4frames.h"
#include "base/m4thread.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "sync/y4autosync.h"
#include "client/m4updatecheck.h"
#include "lists/u4rlselect.h"
#include "defs/d8usererr.h"
#include "defs/d8regtables.h"
#include "commands/w4listok.h"

namespace {

constexpr const char kBackgroundUnit[] =
    "WINDOW BGWClass BEGIN WINDOWBEGIN(\"Background\", BGWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW ErrorClass BEGIN WINDOWBEGIN(\"Error\", ErrorClass, 0, \"\"); EndWindow; END;\n";

class ToolActionTest : public CmdTest {};

}  // namespace

TEST_F(ToolActionTest, AModalDialogBlocksOtherWindowsButNotTheBackgroundOrAnError) {
  LoadUnits(kBackgroundUnit);
  Store("K1", "Kim");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  SetRs(w, kRsNone);
  const int question = Open("YesNoWClass");
  const int background = Open("BGWClass");
  ASSERT_GT(question, 0);
  ASSERT_GT(background, 0);
  Wst().modalLoop = true;
  Wst().modalWn = int16_t(question);
  ToolAction(w, 3, 0, false);  // New
  EXPECT_EQ(WindowState(w), kRsNone);
  ToolAction(background, 70, 0, false);  // Close
  EXPECT_FALSE(WindowOpen(background));
  // An error message acts too (browse subset "user", code 39); the window
  // behind the dialog does not.
  const int error = Open("ErrorClass");
  ASSERT_GT(error, 0);
  WindowDesc(error)->browseUser = 0;
  WindowDesc(w)->browseUser = 0;
  ToolAction(error, 39, 0, false);
  ToolAction(w, 39, 0, false);
  EXPECT_EQ(WindowDesc(error)->browseUser, 1);
  EXPECT_EQ(WindowDesc(w)->browseUser, 0);
  Wst().modalLoop = false;
  Wst().modalWn = 0;
  ToolAction(w, 3, 0, false);
  EXPECT_EQ(WindowState(w), kRsNew);
}

TEST_F(ToolActionTest, CodesWithoutEffect) {
  LoadUnits();
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  const int before = OpenCount();
  for (int code : {0, -3, 236, 10}) ToolAction(w, code, 0, false);  // 10 needs a register row
  EXPECT_EQ(OpenCount(), before);
}

// Every action is audited by its name before it runs; the audit routine
// gets the target window.
TEST_F(ToolActionTest, TheAuditHookGetsTheActionsName) {
  LoadUnits(
      "GLOBAL PROCEDURE POSAudit_ButtonClick(INTEGER wn, STRING a, STRING n, STRING b) BEGIN\n"
      "  RECORD CUVc c;\n"
      "  GetWindowRecord(wn, c);\n"
      "  c.Name = n;\n"
      "  PutWindowRecord(wn, c);\n"
      "END;\n");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  ToolAction(w, 71, 0, false);
  EXPECT_EQ(Field(w, "Name"), "ToolSpecialOps");
  ToolAction(w, 236, 0, false);  // outside the table: not audited
  EXPECT_EQ(Field(w, "Name"), "ToolSpecialOps");
}

// Action 78 is OK-and-close only in a window made for a handheld (compile
// types 2, 8 and 9); on the desktop it stores nothing.
TEST_F(ToolActionTest, OkAndCloseOnAHandheldOnly) {
  LoadUnits();
  // A second window of the class keeps the shared definition alive while
  // the first one closes.
  ASSERT_GT(Open("CUDClass", Customer("KEEP", "Keep")), 0);
  for (int ct : {0, 2}) {
    const std::string code = "H" + std::to_string(ct);
    const int w = Open("CUDClass", Customer(code, "Hand"));
    ASSERT_GT(w, 0);
    SetRs(w, kRsNew);
    // The window's definition as compiled for that device.
    r3desc* entry = WindowDesc(w)->r3;
    ASSERT_NE(entry, nullptr);
    const int32_t kept = entry->compileType;
    entry->compileType = ct;
    ToolAction(w, 78, 0, false);
    entry->compileType = kept;
    EXPECT_EQ(StoredName(code), ct == 2 ? "Hand" : "") << ct;
    EXPECT_EQ(WindowOpen(w), ct != 2) << ct;
  }
}

// The print tool (9) prints the window, with Shift previews it; the
// preview tool (63) previews, except on a handheld window. A changed
// record is previewed but not printed.
TEST_F(ToolActionTest, PrintAndPreviewToolsPrintTheWindow) {
  LoadUnits();
  const int w = Open("CUDClass", Customer("P1", "Pat"));
  ASSERT_GT(w, 0);
  struct Case {
    int code;
    bool shift;
    int state;
    int compileType;
    bool printed;
  } const cases[] = {
      {9, false, kRsNone, 0, true},     {9, false, kRsChanged, 0, false}, {9, true, kRsChanged, 0, true},
      {63, false, kRsChanged, 0, true}, {63, false, kRsNone, 10, false},
  };
  r3desc* entry = WindowDesc(w)->r3;
  ASSERT_NE(entry, nullptr);
  const int32_t kept = entry->compileType;
  for (const Case& c : cases) {
    SetRs(w, c.state);
    entry->compileType = c.compileType;
    ClearShellCommandCalls();
    ToolAction(w, c.code, 0, c.shift);
    entry->compileType = kept;
    const std::vector<std::string> none;
    EXPECT_EQ(ShellCommandCalls(), c.printed ? std::vector<std::string>{"DoHCopy " + std::to_string(w)} : none)
        << c.code << (c.shift ? " shift" : "") << " state " << c.state << " compile type " << c.compileType;
  }
}

// A simulator frame's buttons act on the handheld window inside it, and on
// the frame itself once that window is closed; turning the frame swaps
// portrait (260 wide) and landscape (340 by 320) about its corner.
TEST_F(ToolActionTest, FrameButtonsActOnTheWindowInsideAndTurnTheFrame) {
  LoadUnits(
      "WINDOW PocketBgWClass BEGIN WINDOWBEGIN(\"Pocket\", PocketBgWClass, 0, \"\"); SETWRECT(0, 0, 260, 400); "
      "EndWindow; END;\n");
  ASSERT_GT(Open("CUDClass", Customer("KEEP", "Keep")), 0);
  const int frame = Open("PocketBgWClass");
  ASSERT_GT(frame, 0);
  const int inside = Open("CUDClass", Customer("IN", "Inside"));
  ASSERT_GT(inside, 0);
  WindowDesc(frame)->panewn = inside;
  WindowDesc(inside)->hostwn = frame;
  SetRs(inside, kRsNone);
  ToolAction(frame, 3, 0, false);  // New, on the window inside
  EXPECT_EQ(WindowState(inside), kRsNew);

  r3desc* entry = WindowDesc(inside)->r3;
  ASSERT_NE(entry, nullptr);
  const int32_t kept = entry->compileType;
  entry->compileType = 2;
  M4Rect start{};
  GetWrt(frame, &start);
  ASSERT_EQ(start.right - start.left, 260);
  const struct {
    int width, height;
  } turns[] = {{340, 320}, {260, 400}};
  for (const auto& turn : turns) {
    ToolAction(frame, 85, 0, false);
    M4Rect r{};
    GetWrt(frame, &r);
    EXPECT_EQ(r.right - r.left, turn.width);
    EXPECT_EQ(r.bottom - r.top, turn.height);
    EXPECT_EQ(r.top, start.top);
    EXPECT_EQ(r.left, start.left);
  }
  entry->compileType = kept;

  // With the window inside closed the frame's own close acts on it.
  WClose(short(inside), 1);
  ToolAction(frame, 70, 0, false);
  EXPECT_FALSE(WindowOpen(frame));
}

// A Series 60 window turns the frame it is shown in: the E70 frame swaps
// its closed screen (176 by 208) and its open one (208 by 176) and is
// sized around it; a frame with one screen keeps it. The top-left corner
// stays.
TEST_F(ToolActionTest, SeriesSixtyFrameTurnsAroundItsScreen) {
  LoadUnits(
      "WINDOW E70BgWClass BEGIN WINDOWBEGIN(\"E70\", E70BgWClass, 0, \"\"); SETWRECT(30, 50, 300, 280); "
      "EndWindow; END;\n"
      "WINDOW Series60BgWClass BEGIN WINDOWBEGIN(\"S60\", Series60BgWClass, 0, \"\"); SETWRECT(30, 50, 300, 280); "
      "EndWindow; END;\n");
  ASSERT_GT(Open("CUDClass", Customer("KEEP", "Keep")), 0);
  const struct {
    const char* frameClass;
    M4Rect screens[2];  // after the first turn, after the second
  } cases[] = {
      {"E70BgWClass", {{30, 10, 206, 218}, {30, 10, 238, 186}}},
      {"Series60BgWClass", {{10, 10, 218, 186}, {10, 10, 218, 186}}},
  };
  for (const auto& c : cases) {
    const int frame = Open(c.frameClass);
    ASSERT_GT(frame, 0) << c.frameClass;
    const int inside = Open("CUDClass", Customer(std::string("IN") + c.frameClass, "Inside"));
    ASSERT_GT(inside, 0);
    WindowDesc(frame)->panewn = inside;
    WindowDesc(inside)->hostwn = frame;
    r3desc* entry = WindowDesc(inside)->r3;
    ASSERT_NE(entry, nullptr);
    const int32_t kept = entry->compileType;
    entry->compileType = 4;
    M4Rect start{};
    GetWrt(frame, &start);
    for (const M4Rect& screen : c.screens) {
      ToolAction(frame, 85, 0, false);
      const M4Rect& pane = WindowDesc(frame)->panert;
      EXPECT_EQ(pane.top, screen.top) << c.frameClass;
      EXPECT_EQ(pane.left, screen.left) << c.frameClass;
      EXPECT_EQ(pane.bottom, screen.bottom) << c.frameClass;
      EXPECT_EQ(pane.right, screen.right) << c.frameClass;
      M4Rect r{};
      GetWrt(frame, &r);
      EXPECT_EQ(r.top, start.top) << c.frameClass;
      EXPECT_EQ(r.left, start.left) << c.frameClass;
      EXPECT_EQ(r.right - r.left, screen.right + screen.left) << c.frameClass;
      EXPECT_EQ(r.bottom - r.top, screen.bottom + screen.top) << c.frameClass;
    }
    entry->compileType = kept;
    WClose(short(inside), 1);
    WClose(short(frame), 1);
  }
}

// Action 133 splits the number series of the block window it was opened
// from at the criteria's dates: a range in force on the split date ends
// there at its next free number, and the rest of it resumes on the second
// date after the gap. Ranges not in force, with an open end, or full (no
// next number: ending at -1 would lose the range) stay as they are.
TEST_F(ToolActionTest, NumberSeriesSplitAtTheCriteriaDates) {
  LoadUnits(
      "WINDOW SerBlockWClass BEGIN WINDOWBEGIN(\"Series\", SerBlockWClass, 9, \"\"); USEVIEW(SerRegBlock); "
      "EndWindow; END;\n"
      "WINDOW SerSplitWClass BEGIN WINDOWBEGIN(\"Split\", SerSplitWClass, 3, \"\"); USEVIEW(SerSplitVc); "
      "EndWindow; END;\n");
  FileDesc2* reg = NameToVc(ggp, "SerRegVc");
  ASSERT_NE(reg, nullptr);
  std::strcpy(reg->serialNoBlock, "SerRegBlock");
  for (int32_t n : {1, 2, 3, 4, 5, 600, 601, 602}) {
    ScopedImage image(reg);
    F4SetLong(reg, image.get(), "SerNr", n);
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(reg, image.get(), &id, &error, -1));
  }
  auto day = [](int y, int m, int d) { return m4date{int16_t(d), int16_t(m), int16_t(y), 0}; };
  const m4date none{};
  struct Range {
    int32_t start, end;
    m4date from, to;
  };
  const Range before[] = {
      {1, 100, day(2026, 1, 1), day(2026, 12, 31)},    // in force: splits at 6
      {200, 300, day(2027, 1, 1), day(2027, 12, 31)},  // starts after the split
      {400, 500, none, none},                          // open end: never
      {600, 602, day(2026, 1, 1), day(2026, 12, 31)},  // full
  };
  const Range after[] = {
      {1, 6, day(2026, 1, 1), day(2026, 6, 1)},      {200, 300, day(2027, 1, 1), day(2027, 12, 31)},
      {400, 500, none, none},                        {600, 602, day(2026, 1, 1), day(2026, 12, 31)},
      {16, 100, day(2026, 7, 1), day(2026, 12, 31)},
  };
  const int series = Open("SerBlockWClass");
  ASSERT_GT(series, 0);
  BlockDesc* block = WindowBlock(short(series));
  ASSERT_NE(block, nullptr);
  M4Handle* rows = static_cast<M4Handle*>(GetRa(series));
  for (const Range& r : before) {
    row x(block);
    x.set_long("TSerStart", r.start);
    x.set_long("TSerEnd", r.end);
    x.set_date("StartDate", r.from);
    x.set_date("EndDate", r.to);
    x.set_cstring("TSerCom", "main");
    BlockRowInsert(block, rows, BlockRowCnt(block, *rows), x.get_dpr());
  }
  const int split = Open("SerSplitWClass");
  ASSERT_GT(split, 0);
  FileDesc2* crit = WindowFile(split);
  const m4date s = day(2026, 6, 1), e = day(2026, 7, 1);
  F4SetDate(crit, GetRa(split), "sStartDate", &s);
  F4SetDate(crit, GetRa(split), "sEndDate", &e);
  F4SetLong(crit, GetRa(split), "long1", 10);
  WindowDesc(split)->mwn = int16_t(series);
  ToolAction(split, 133, 0, false);
  EXPECT_FALSE(WindowOpen(split));
  ASSERT_EQ(BlockRowCnt(block, *rows), int(std::size(after)));
  for (int i = 0; i < int(std::size(after)); i++) {
    row x(block);
    BlockRowGet(block, *rows, i, x.get_dpr());
    m4date from{}, to{};
    x.get_date("StartDate", from);
    x.get_date("EndDate", to);
    EXPECT_EQ(x.get_long("TSerStart"), after[i].start) << i;
    EXPECT_EQ(x.get_long("TSerEnd"), after[i].end) << i;
    EXPECT_EQ(DateComp(&from, &after[i].from), 0) << i;
    EXPECT_EQ(DateComp(&to, &after[i].to), 0) << i;
    hstring comment;
    x.get_string("TSerCom", comment);
    EXPECT_EQ(std::string(comment.data(), size_t(comment.length())), "main") << i;
  }
  reg->serialNoBlock[0] = 0;
  DisposeBlock(block, rows);
}

// Action 29 opens the month view of this month for the user: its own
// criteria record starts on the first day of the month in the language's
// calendar (Gregorian, then Hijri) and ends today.
TEST_F(ToolActionTest, MonthViewOnItsOwnCriteria) {
  LoadUnits();
  SetCurrentUserSign("ANN");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  m4LangState* const kept = CurrentLangState();
  m4LangState own{};
  ClearLangState(&own);
  SetCurrentLangState(&own);
  m4LangState* lang = &own;
  m4date today{};
  GetCurDate(&today);
  for (int calendar : {kCalendarGregorian, kCalendarHijri}) {
    lang->dateOrder = int16_t(calendar == kCalendarHijri ? 6 : 1);
    ToolAction(w, 29, 0, false);
    int month = 0;
    for (int n = 1; n <= 100 && !month; n++)
      if (WindowOpen(n) && WindowIsNamedClass(short(n), "MonthWClass")) month = n;
    ASSERT_GT(month, 0) << calendar;
    FileDesc2* reg = WindowFile(month);
    m4date sd{}, ed{};
    F4GetDate(reg, GetRa(month), "sd", &sd);
    F4GetDate(reg, GetRa(month), "ed", &ed);
    EXPECT_EQ(DateComp(&ed, &today), 0) << calendar;
    EXPECT_EQ(F4GetInt(reg, GetRa(month), "Calendar"), calendar);
    if (calendar == kCalendarHijri) {
      int16_t y = 0, m = 0, d = 0, ty = 0, tm = 0, td = 0;
      ASSERT_TRUE(HijriYearMonthDay(&sd, &y, &m, &d));
      ASSERT_TRUE(HijriYearMonthDay(&today, &ty, &tm, &td));
      EXPECT_EQ(d, 1);
      EXPECT_EQ(m, tm);
      EXPECT_EQ(y, ty);
    } else {
      EXPECT_EQ(sd.day, 1);
      EXPECT_EQ(sd.month, today.month);
      EXPECT_EQ(sd.year, today.year);
    }
    hstring sign;
    F4GetStr(reg, GetRa(month), "f1", sign);
    EXPECT_EQ(std::string(sign.data() ? sign.data() : "", size_t(sign.length())), "ANN");
    EXPECT_EQ(WindowDesc(month)->seltype, 6);
    WClose(short(month), 1);
  }
  SetCurrentLangState(kept);
  SetCurrentUserSign("");
}

// The search button of the source-search window (165) lists every hit of
// the window's "f1" in the loaded ".qsl" sources, one row a hit (two on
// one line give two rows), the row's tag naming the file and the offsets.
TEST_F(ToolActionTest, SourceSearchListsEveryHitOfTheSearchText) {
  const std::string window =
      "WINDOW FindInFilesWClass BEGIN WINDOWBEGIN(\"Find in files\", FindInFilesWClass, 0, \"\");\n"
      "  USEVIEW(RcVc); EndWindow; END;\n"
      "// ZqNeedle here, zqneedle there\n";
  LoadUnits(window);
  TempFolder dir;
  WorkingIn here(dir.path());
  std::filesystem::create_directories("qsl");
  const std::string source = std::string(kCmdUnits) + window;
  WriteBytes("qsl/cmd.qsl", source);
  FileDesc2* rc = NameToVc(ggp, "RcVc");
  ASSERT_NE(rc, nullptr);
  ScopedImage criteria(rc);
  F4SetStr(rc, criteria.get(), "f1", hstring().copyc("zqneedle"));
  const int w = Open("FindInFilesWClass", criteria.get());
  ASSERT_GT(w, 0);
  ToolAction(w, 165, 0, false);
  ASSERT_EQ(LM4ListLength(w), 2);
  const size_t first = source.find("ZqNeedle"), second = source.find("zqneedle");
  const std::string wanted[] = {"qsl/cmd.qsl:" + std::to_string(first) + ":" + std::to_string(first + 8),
                                "qsl/cmd.qsl:" + std::to_string(second) + ":" + std::to_string(second + 8)};
  for (int row = 0; row < 2; row++) {
    unsigned char text[256], tag[256];
    ASSERT_TRUE(LM4GetCell(w, row, text, tag, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text + 1), text[0]),
              "qsl/cmd.qsl: // ZqNeedle here, zqneedle there");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag + 1), tag[0]), wanted[row]);
  }
}

namespace {

// The windows the tool actions open, each the least definition of its
// class.
std::string ToolWindowUnits(std::initializer_list<const char*> classes) {
  std::string units;
  for (const char* cls : classes)
    units += std::string("WINDOW ") + cls + " BEGIN WINDOWBEGIN(\"" + cls + "\", " + cls + ", 0, \"\"); EndWindow; END;\n";
  return units;
}

int g_quits = 0;
int g_restarts = 0;
void CountQuit() { g_quits++; }
void CountRestart() { g_restarts++; }

int OpenOfClass(const char* cls) {
  int n = 0;
  for (int w = 1; w <= 100; w++)
    if (WindowDesc(w) && WindowIsNamedClass(short(w), cls)) n++;
  return n;
}

}  // namespace

// Each action that opens a window opens the one of its own class, on a
// button of an ordinary record window; a row whose code did nothing or
// went to another action's operation leaves its class unopened.
TEST_F(ToolActionTest, EachWindowActionOpensItsOwnClass) {
  const struct {
    int code;
    const char* cls;
  } rows[] = {
      {11, "CompaniesSClass"},  {12, "EsWClass"},       {13, "RsWClass"},      {15, "SetupClass"},
      {17, "DsWClass"},         {45, "MsWClass"},       {47, "IsWClass"},      {69, "RegsWClass"},
      {25, "AboutClass"},       {27, "LetLClass"},      {58, "LocalMailLClass"}, {68, "PHRoutinesWClass"},
      {91, "RoutinesWClass"},   {103, "SitesWClass"},   {106, "MoreToolsWClass"}, {112, "WebClass"},
      {162, "PayDetailsWClass"}, {99, "ViewFinderWClass"},
  };
  std::vector<const char*> classes;
  for (const auto& r : rows) classes.push_back(r.cls);
  std::string units;
  for (const char* cls : classes) units += ToolWindowUnits({cls});
  LoadUnits(units);
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  SetRs(w, kRsNone);
  for (const auto& r : rows) {
    ASSERT_EQ(OpenOfClass(r.cls), 0) << r.code;
    ToolAction(w, r.code, 0, false);
    EXPECT_EQ(OpenOfClass(r.cls), 1) << r.code << " " << r.cls;
    for (int k = 1; k <= 100; k++)
      if (WindowDesc(k) && WindowIsNamedClass(short(k), r.cls)) WClose(short(k), 1);
  }
}

// The view finder stores a new record before it opens on it, as the
// picture it takes belongs to that record.
TEST_F(ToolActionTest, ViewFinderStoresANewRecordFirst) {
  LoadUnits(ToolWindowUnits({"ViewFinderWClass"}));
  const int w = Open("CUDClass", Customer("V1", "Vera"));
  ASSERT_GT(w, 0);
  SetRs(w, kRsNew);
  ToolAction(w, 99, 0, false);
  EXPECT_EQ(StoredName("V1"), "Vera");
  ASSERT_EQ(OpenOfClass("ViewFinderWClass"), 1);
}

// Delete removes the shown record; one with changes not yet stored, or a
// new one, is kept.
TEST_F(ToolActionTest, DeleteRemovesOnlyAnUnchangedStoredRecord) {
  LoadUnits();
  const struct {
    const char* code;
    int state;
    bool removed;
  } rows[] = {{"D1", kRsNone, true}, {"D2", kRsChanged, false}, {"D3", kRsNew, false}};
  for (const auto& r : rows) {
    Store(r.code, "Dora");
    const int w = Open("CUDClass", Customer(r.code, "Dora"));
    ASSERT_GT(w, 0);
    SetRs(w, r.state);
    ToolAction(w, 84, 0, false);
    EXPECT_EQ(StoredName(r.code).empty(), r.removed) << r.code;
  }
}

// The controlled quit asks about a window with unsaved changes and stays
// when the answer is Cancel; quitting now asks nothing, and restart
// restarts rather than quits.
TEST_F(ToolActionTest, ControlledQuitAsksAboutUnsavedChangesQuitNowDoesNot) {
  // The application's quit and restart are counted here instead of
  // ending the test program.
  OSAppCalls calls;
  calls.quit = CountQuit;
  calls.restart = CountRestart;
  OSSetAppCalls(calls);
  g_quits = 0;
  g_restarts = 0;
  LoadUnits();
  Store("Q1", "Quinn");
  const int w = Open("CUDClass", Customer("Q1", "Quentin"));
  ASSERT_GT(w, 0);
  SetRs(w, kRsChanged);
  gbasep->quitState = 0;
  HeadlessResetQuestions();
  HeadlessQueueAnswer(kAnswerCancel);
  ToolAction(w, 14, 0, false);
  EXPECT_EQ(HeadlessQuestions().size(), 1u);
  EXPECT_TRUE(WindowOpen(w));
  EXPECT_EQ(gbasep->quitState.load(), 0);
  EXPECT_EQ(g_quits, 0);
  EXPECT_EQ(StoredName("Q1"), "Quinn");

  ToolAction(w, 132, 0, false);
  EXPECT_EQ(g_restarts, 1);
  EXPECT_EQ(g_quits, 0);

  HeadlessResetQuestions();
  ToolAction(w, 131, 0, false);
  EXPECT_TRUE(HeadlessQuestions().empty());
  EXPECT_EQ(gbasep->quitState.load(), 1);
  EXPECT_EQ(g_quits, 1);
  gbasep->quitState = 0;
}

// The month, week and day tools open their calendar view on the user's
// period: this whole month, this week from Monday for seven days, today.
TEST_F(ToolActionTest, CalendarToolsOpenTheirPeriod) {
  LoadUnits(
      "WINDOW WeekWClass BEGIN WINDOWBEGIN(\"Week\", WeekWClass, 0, \"\"); SETWRECT(0, 0, 640, 500); USEVIEW(PlanVc); "
      "EndWindow; END;\n"
      "WINDOW DayWClass BEGIN WINDOWBEGIN(\"Day\", DayWClass, 0, \"\"); SETWRECT(0, 0, 640, 500); USEVIEW(PlanVc); "
      "EndWindow; END;\n");
  SetCurrentUserSign("ANN");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  m4date today{};
  GetCurDate(&today);
  for (int code : {48, 49, 50}) {
    const char* cls = code == 48 ? "MonthWClass" : code == 49 ? "WeekWClass" : "DayWClass";
    ToolAction(w, code, 0, false);
    int view = 0;
    for (int n = 1; n <= 100 && !view; n++)
      if (WindowOpen(n) && WindowIsNamedClass(short(n), cls)) view = n;
    ASSERT_GT(view, 0) << code;
    FileDesc2* reg = WindowFile(view);
    m4date sd{}, ed{}, after{};
    F4GetDate(reg, GetRa(view), "sd", &sd);
    F4GetDate(reg, GetRa(view), "ed", &ed);
    AddDate(&ed, 1, &after);
    EXPECT_LE(DateComp(&sd, &today), 0) << code;
    EXPECT_GE(DateComp(&ed, &today), 0) << code;
    if (code == 48) {
      EXPECT_EQ(sd.day, 1);
      EXPECT_EQ(sd.month, today.month);
      EXPECT_EQ(after.day, 1);  // the month's last day
      EXPECT_NE(after.month, today.month);
    } else if (code == 49) {
      EXPECT_EQ(GetDateNameId(kCalendarGregorian, &sd), 1);
      m4date sixth{};
      AddDate(&sd, 6, &sixth);
      EXPECT_EQ(DateComp(&sixth, &ed), 0);
    } else {
      EXPECT_EQ(DateComp(&sd, &today), 0);
      EXPECT_EQ(DateComp(&ed, &today), 0);
    }
    hstring sign;
    F4GetStr(reg, GetRa(view), "f1", sign);
    EXPECT_EQ(std::string(sign.data() ? sign.data() : "", size_t(sign.length())), "ANN") << code;
    WClose(short(view), 1);
  }
  SetCurrentUserSign("");
}

// The actions that only set a state: the machine's background switch is
// stored in its settings block, and Stop Sync asks the running
// synchronisation to stop, also from inside a send.
TEST_F(ToolActionTest, BackgroundSwitchAndStopSyncSetTheirState) {
  LoadUnits();
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  ToolAction(w, 212, 0, false);
  int64_t off = 0;
  ASSERT_TRUE(M4BlockGetInt(GetThreadCompno(), "LocalMachineBlock", "NoBackGround", &off));
  EXPECT_EQ(off, 1);

  SyncState().stopRequested = false;
  SetThreadSendLevel(1);
  ToolAction(w, 169, 0, false);
  SetThreadSendLevel(0);
  EXPECT_TRUE(SyncState().stopRequested);
  SyncState().stopRequested = false;
}

// The text backup tool opens its criteria window on the database's backup
// report.
TEST_F(ToolActionTest, TextBackupToolNamesTheDatabaseReport) {
  LoadUnits("WINDOW TBEClass BEGIN WINDOWBEGIN(\"Text backup\", TBEClass, 0, \"\"); USEVIEW(RcVc); EndWindow; END;\n");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  ToolAction(w, 30, 0, false);
  int tbe = 0;
  for (int n = 1; n <= 100 && !tbe; n++)
    if (WindowOpen(n) && WindowIsNamedClass(short(n), "TBEClass")) tbe = n;
  ASSERT_GT(tbe, 0);
  EXPECT_EQ(Field(tbe, "repname"), "DatabaseTBEn");
}

// Search on a record window runs the class's search routine with the
// Shift flag.
TEST_F(ToolActionTest, SearchRunsTheClassSearchWithShift) {
  LoadUnits(
      "GLOBAL PROCEDURE CUDClassDoSearch(INTEGER wn, BOOLEAN shift) BEGIN\n"
      "  RECORD CUVc c;\n"
      "  GetWindowRecord(wn, c);\n"
      "  if (shift) then begin c.Name = \"shift\"; end else begin c.Name = \"plain\"; end;\n"
      "  PutWindowRecord(wn, c);\n"
      "END;\n");
  const int w = Open("CUDClass", Customer("S1", "Sam"));
  ASSERT_GT(w, 0);
  for (bool shift : {false, true}) {
    ToolAction(w, 87, 0, shift);
    EXPECT_EQ(Field(w, "Name"), shift ? "shift" : "plain");
  }
}

// The resource planner tool opens the planner from today.
TEST_F(ToolActionTest, ResourcePlannerStartsToday) {
  LoadUnits(
      "WINDOW RTMonWClass BEGIN WINDOWBEGIN(\"Resources\", RTMonWClass, 0, \"\"); SETWRECT(0, 0, 640, 500); "
      "USEVIEW(PlanVc); EndWindow; END;\n");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  ToolAction(w, 44, 0, false);
  int planner = 0;
  for (int n = 1; n <= 100 && !planner; n++)
    if (WindowOpen(n) && WindowIsNamedClass(short(n), "RTMonWClass")) planner = n;
  ASSERT_GT(planner, 0);
  m4date today{}, start{};
  GetCurDate(&today);
  F4GetDate(WindowFile(planner), GetRa(planner), "sStartDate", &start);
  EXPECT_EQ(DateComp(&start, &today), 0);
}

namespace {

// The windows of the last actions wired and the application routines they
// run; each routine opens a marker window, so that the test sees it ran.
constexpr const char kLastActionUnits[] =
    "WINDOW ToDoWClass BEGIN WINDOWBEGIN(\"To do\", ToDoWClass, 0, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW AvailableAppsLClass BEGIN WINDOWBEGIN(\"Apps\", AvailableAppsLClass, 1, \"\"); USEVIEW(CUVc); "
    "RECORDLIST(5, 10, 500, 416); RLCOLKEY(10, 0, \"Code\", Code, false, Code); EndWindow; END;\n"
    "WINDOW AutoUpdateWClass BEGIN WINDOWBEGIN(\"Update\", AutoUpdateWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW AutoUpdateCSWClass BEGIN WINDOWBEGIN(\"Update\", AutoUpdateCSWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW AppsSearchedWClass BEGIN WINDOWBEGIN(\"Searched\", AppsSearchedWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW NewResWClass BEGIN WINDOWBEGIN(\"Reservation\", NewResWClass, 0, \"\"); EndWindow; END;\n"
    "GLOBAL PROCEDURE SearchAvailableAppsLsm() BEGIN RECORD RcVc none; "
    "OPENWINDOW(\"AppsSearchedWClass\", 1, 0, \"\", \"\", none); END;\n"
    "GLOBAL PROCEDURE RTWNewRes() BEGIN RECORD RcVc none; OPENWINDOW(\"NewResWClass\", 1, 0, \"\", \"\", none); END;\n";

}  // namespace

// The actions wired last, each on a button of an ordinary record window:
// the to-do list (28) opens on the user's criteria, the app marketplace
// (101) searches for apps only while its list is empty, a new reservation
// (166) runs the application's routine.
TEST_F(ToolActionTest, TheLastWiredActionsReachTheirOperations) {
  LoadUnits(kLastActionUnits);
  SetCurrentUserSign("ANN");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  SetRs(w, kRsNone);
  const struct {
    int code;
    int customers;      // customers stored before the action
    const char* opens;  // the class the action opens
    const char* marker; // the routine's marker window, null: none may open
  } rows[] = {
      {28, 0, "ToDoWClass", nullptr},
      {101, 0, "AvailableAppsLClass", "AppsSearchedWClass"},
      {101, 1, "AvailableAppsLClass", nullptr},
      {166, 0, "NewResWClass", "NewResWClass"},
  };
  for (const auto& r : rows) {
    if (r.customers > 0) Store("S1", "Stored");
    ToolAction(w, r.code, 0, false);
    EXPECT_EQ(OpenOfClass(r.opens), 1) << r.code << " " << r.opens;
    for (const char* marker : {"AppsSearchedWClass", "NewResWClass"}) {
      if (marker == std::string(r.opens)) continue;
      EXPECT_EQ(OpenOfClass(marker), r.marker && marker == std::string(r.marker) ? 1 : 0) << r.code << " " << marker;
    }
    for (int k = 1; k <= 100; k++) {
      if (k == w || !WindowDesc(k)) continue;
      if (WindowIsNamedClass(short(k), "ToDoWClass")) {
        EXPECT_EQ(Field(k, "f1"), "ANN");
      }
      WClose(short(k), 1);
    }
  }
  // A user whose CRM use is limited gets the message and no to-do list.
  Wst().crmLimited = true;
  {
    UserErrorCollection errors;
    ToolAction(w, 28, 0, false);
    EXPECT_EQ(errors.collected().number, 20929);
  }
  Wst().crmLimited = false;
  EXPECT_EQ(OpenOfClass("ToDoWClass"), 0);
  SetCurrentUserSign("");
}

// The update command accepts the update: the update window's modal run
// ends with the window still open, any other window offering the update
// closes.
TEST_F(ToolActionTest, TheUpdateCommandAcceptsTheUpdate) {
  LoadUnits(kLastActionUnits);
  for (const char* cls : {"AutoUpdateWClass", "AutoUpdateCSWClass"}) {
    SetUpdateAccepted(false);
    const int w = Open(cls);
    ASSERT_GT(w, 0);
    Wst().modalLoop = true;
    Wst().modalWn = int16_t(w);
    ToolAction(w, 113, 0, false);
    EXPECT_TRUE(UpdateAccepted()) << cls;
    const bool updateWindow = std::string(cls) == "AutoUpdateWClass";
    EXPECT_EQ(WindowOpen(w), updateWindow) << cls;
    if (updateWindow) {
      EXPECT_FALSE(Wst().modalLoop);
    }
    Wst().modalLoop = false;
    Wst().modalWn = 0;
    if (WindowOpen(w)) WClose(short(w), 1);
  }
  SetUpdateAccepted(false);
}

// The toolbar's OK gives the window no Shift: a record list with a
// selection opens it also when Shift was held (its Shift-OK would search).
TEST_F(ToolActionTest, TheToolbarOkOpensAListsSelectionAlsoWithShift) {
  LoadUnits();
  const int32_t id = Store("T1", "Toolbar");
  const int list = Open("CULClass");
  ASSERT_GT(list, 0);
  RLSetSelectionIDs(list, {id});
  const int before = OpenCount();
  ToolAction(list, 8, 0, true);
  EXPECT_EQ(OpenCount(), before + 1);
  EXPECT_EQ(OpenOfClass("CUDClass"), 1);
}

// A simulator frame's soft keys F1 to F4 press the function button of that
// slot in the handset window inside it (here F1 New); a slot
// without a button beeps, and the frame takes no other code. The list of
// user-defined reports answers its own New and takes no tool action for
// its buttons.
TEST_F(ToolActionTest, PushButtonsOfFramesAndTheReportsListGoWhereTheirWindowSends) {
  LoadUnits(
      "WINDOW CommunicatorBgWClass BEGIN WINDOWBEGIN(\"Communicator\", CommunicatorBgWClass, 0, \"\"); "
      "EndWindow; END;\n"
      "WINDOW HandDClass BEGIN WINDOWBEGIN(\"Hand\", HandDClass, 3, \"\"); USEVIEW(CUVc); "
      "PushButton(5, 5, 60, 25, 3, \"New\"); EditField(100, 5, 120, \"Name\", 3, Name, false, \"\"); "
      "EndWindow; END;\n"
      "WINDOW Rs2WClass BEGIN WINDOWBEGIN(\"Reports\", Rs2WClass, 3, \"\"); USEVIEW(CUVc); EndWindow; END;\n");
  ASSERT_GT(Open("HandDClass", Customer("KEEP", "Keep")), 0);  // keeps the definition
  const int frame = Open("CommunicatorBgWClass");
  ASSERT_GT(frame, 0);
  struct Case {
    int code;
    int state;  // the inside window's record state after the key
    int beeps;
  } const cases[] = {{80, kRsNew, 0}, {81, kRsNone, 1}, {83, kRsNone, 1}, {3, kRsNone, 0}};
  for (const Case& c : cases) {
    const int inside = Open("HandDClass", Customer("H1", "Hand"));
    ASSERT_GT(inside, 0);
    WindowDesc(frame)->panewn = inside;
    r3desc* entry = WindowDesc(inside)->r3;
    ASSERT_NE(entry, nullptr);
    const int32_t kept = entry->compileType;
    entry->compileType = 1;
    // A handset's function buttons lie outside the tiles.
    const_cast<Cdesc*>(GetCdescp(short(inside), 0))->tile = -1;
    SetRs(inside, kRsNone);
    const int beeps = HeadlessBeeps();
    PushButAfter(frame, 0, c.code, true, nullptr, false);
    EXPECT_EQ(HeadlessBeeps() - beeps, c.beeps) << c.code;
    ASSERT_TRUE(WindowOpen(inside)) << c.code;
    EXPECT_EQ(WindowState(inside), c.state) << c.code;
    entry->compileType = kept;
    WClose(short(inside), 1);
  }

  Store("R1", "Reports");
  const int reports = Open("Rs2WClass", Customer("R1", "Reports"));
  ASSERT_GT(reports, 0);
  for (int code : {3, 84}) {
    SetRs(reports, kRsNone);
    PushButAfter(reports, 0, code, true, nullptr, false);
    EXPECT_EQ(WindowState(reports), code == 3 ? kRsNew : kRsNone) << code;
    EXPECT_EQ(StoredName("R1"), "Reports") << "no tool action deletes it: " << code;
  }
}

// An icon button runs the tool action its definition gave it (the key of
// AddBIC) with its argument (the extra number after it): the browse
// subset "user" (39) on the window itself, and the register tool (10)
// with argument 2 opening a new record of the second register. Both ways the
// core reaches a clicked control: its OK, and Return on the selected one.
TEST_F(ToolActionTest, AnIconButtonRunsItsOwnActionWithItsArgument) {
  LoadUnits("WINDOW IconWClass BEGIN WINDOWBEGIN(\"Icons\", IconWClass, 0, \"\"); "
            "AddBIC(1001, 0, 40, 40, 39, 0, \"Mine\"); AddBIC(1002, 0, 90, 40, 10, 2, \"\"); "
            "EndWindow; END;\n");
  RegRegisterWS("Letters", "Letters", "", "LetVc", "");
  RegRegisterWS("Customers", "Customers", "", "CUVc", "");
  (void)GetRegsRecp();
  SetRegisterLevels({1, 1});
  const int w = Open("IconWClass");
  ASSERT_GT(w, 0);
  std::vector<int> icons;
  for (int cn = 0; cn < WdCnt(short(w), kR4Controls); cn++)
    if (GetCdescp(short(w), short(cn))->kind == k4IconButton) icons.push_back(cn);
  ASSERT_EQ(icons.size(), 2u);
  for (bool byReturn : {false, true}) {
    SCOPED_TRACE(byReturn ? "Return" : "OK");
    WindowDesc(w)->browseUser = 0;
    auto click = [&](int cn) {
      if (!byReturn) return ControlOK(w, cn, false);
      WindowDesc(w)->seltype = 1;
      WindowDesc(w)->hit = int16_t(cn);
      EXPECT_TRUE(SelectionOK(w, false));
    };
    click(icons[0]);
    EXPECT_EQ(WindowDesc(w)->browseUser, 1);
    click(icons[1]);
    const int record = WNameFind("CUDClass", 0);
    EXPECT_GT(record, 0) << "a new record of the second register";
    if (record > 0) WClose(short(record), 1);
  }
  ClearRegTables(nullptr);
}
