// Keys in core windows: navigation codes, Tab, Return, Escape and the
// arrows in record windows, matrix rows by key, drawn windows' view
// origin, the conference icons, the search rectangles and the developer
// toggles.
#include "cmdfixture.h"
#include "commands/w4keys.h"
#include "commands/w4typing.h"
#include "commands/w4menukeys.h"
#include "commands/w4fieldmoves.h"
#include "defs/d8controls.h"
#include "platform/oswindows.h"
#include "defs/d8windef.h"
#include "defs/d8winviews.h"
#include "platform/osmenus.h"
#include "base/m4thread.h"
#include "defs/d8langtable.h"
#include "defs/d8menus.h"
#include "winmgr/w4action.h"
#include "commands/w4okcmd.h"
#include "controls/w4matrix.h"
#include "defs/d8regtables.h"
#include "winmgr/w4company.h"
#include "commands/w4buttons.h"
#include "records/m4record.h"
#include "startup/m4progvalues.h"
#include "values/m4textsearch.h"

namespace {

class KeysTest : public CmdTest {
 protected:
  void TearDown() override {
    ClearRegTables(nullptr);
    ggp->sw.messageWait = 0;
    ggp->sw.messageWaitMs = -1;
    CmdTest::TearDown();
  }
  static constexpr int32_t kLeft = 0xF702, kUp = 0xF700, kRight = 0xF703, kDown = 0xF701;
  // Selects matrix row r with no current field.
  static void SelectRow(int w, int r) {
    acdesc* a = WindowAcd(w, MatrixCn(w, 0));
    ASSERT_NE(a, nullptr);
    EFDesel(w);
    WindowDesc(w)->fn = 0;
    WindowDesc(w)->seltype = 0;
    a->sel = r;
  }
};

TEST_F(KeysTest, NavigationCodes) {
  struct Case {
    int32_t key;
    int code;
  };
  const Case cases[] = {{9, 1},       {25, 1},      {0xF72C, 2}, {0xF72D, 3}, {13, 4},     {3, 4},
                        {10, 4},      {127, 5},     {27, 6},     {kLeft, 7},  {kUp, 8},    {kRight, 9},
                        {kDown, 10},  {0xF729, 11}, {0xF72B, 12}, {32, 13},   {0xF704, 14}, {0xF726, 48},
                        {0xF727, 0},  {'a', 0}};
  for (const Case& c : cases) EXPECT_EQ(M4NavChar(c.key), c.code) << std::hex << c.key;
}

// Tab moves between fields (the move's result in the result byte), Right
// at the end of a field's text moves on and in the middle is the field's,
// Left at 0 in a mirrored window moves forward, Return on the last field
// accepts, Escape closes; window 0 takes Tab and Return and not Delete.
TEST_F(KeysTest, KeysOfARecordWindow) {
  LoadUnits();
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_TRUE(EFGoto(short(w), 1, 1));
  uint8_t moved = 0;
  EXPECT_EQ(HandleDKey(int16_t(w), 9, false, false, false, &moved), 1);
  EXPECT_EQ(WindowFn(w), 2);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(HandleDKey(int16_t(w), 25, true, false, false), 1);
  EXPECT_EQ(WindowFn(w), 1);

  EFSetSelect(w, 1, 1);
  EXPECT_EQ(HandleDKey(int16_t(w), kRight, false, false, false), 0) << "inside the text";
  EXPECT_EQ(WindowFn(w), 1);
  EFSetSelect(w, 2, 2);
  EXPECT_EQ(HandleDKey(int16_t(w), kRight, false, false, false), 1);
  EXPECT_EQ(WindowFn(w), 2);
  EFSetSelect(w, 0, 0);
  WindowDesc(w)->mirrored = 1;
  EXPECT_EQ(HandleDKey(int16_t(w), kLeft, false, false, false), 1);
  EXPECT_EQ(WindowFn(w), 3) << "mirrored: Left moves forward";
  WindowDesc(w)->mirrored = 0;

  SetRs(w, kRsNew);
  ASSERT_TRUE(EFGoto(short(w), 3, 1));
  EXPECT_EQ(HandleDKey(int16_t(w), 13, false, false, false), 1);
  EXPECT_EQ(WindowState(w), kRsNone);
  EXPECT_EQ(StoredName("K1"), "Kim");

  EXPECT_EQ(HandleDKey(int16_t(w), 27, false, false, false), 1);
  EXPECT_FALSE(WindowOpen(w));
  EXPECT_EQ(HandleDKey(0, 9, false, false, false), 1);
  EXPECT_EQ(HandleDKey(0, 13, false, false, false), 1);
  EXPECT_EQ(HandleDKey(0, 127, false, false, false), 0);
}

// With a selected matrix row and no current field: Return inserts a row
// before it, Delete removes it, Down moves the selection.
TEST_F(KeysTest, MatrixRowsByKey) {
  LoadUnits();
  ScopedImage item(NameToVc(ggp, "ItemVc"));
  const int w = Open("ItemDClass", item.get());
  ASSERT_GT(w, 0);
  SetRs(w, kRsNew);
  int first = 0, columns = 0;
  MatSize(w, &first, &columns);
  ASSERT_TRUE(EFGoto(short(w), short(first + 1), 1));
  EF2Paste(w, (const unsigned char*)"\x02" "A1");
  ASSERT_TRUE(EFGoto(short(w), short(first + 1 + columns), 1));
  EF2Paste(w, (const unsigned char*)"\x02" "B2");
  EFDesel(w);
  const int rows = MatRwcnt(w);
  ASSERT_GE(rows, 2);
  SelectRow(w, 1);
  EXPECT_EQ(HandleDKey(int16_t(w), 13, false, false, false), 1);
  EXPECT_EQ(MatRwcnt(w), rows + 1);
  SelectRow(w, 0);
  EXPECT_EQ(HandleDKey(int16_t(w), 127, false, false, false), 1);
  EXPECT_EQ(MatRwcnt(w), rows);
  SelectRow(w, 0);
  EXPECT_EQ(HandleDKey(int16_t(w), kDown, false, false, false), 1);
  EXPECT_EQ(WindowAcd(w, MatrixCn(w, 0))->sel, 1);
}

// Ten icons, four a row, four visible: the arrows move the pinned icon
// within the grid and scroll it into view.
TEST_F(KeysTest, ConferenceIconsByArrow) {
  LoadUnits("WINDOW ConferenceWClass BEGIN WINDOWBEGIN(\"Conf\", ConferenceWClass, 0, \"\"); EndWindow; END;\n");
  const int w = Open("ConferenceWClass");
  WindDesc* d = WindowDesc(w);
  d->controls.resize(1);
  d->controls[0].rows = 10;
  d->controls[0].page = 4;
  d->iconCols = 4;
  struct Case {
    int from;
    int32_t key;
    int to;
  };
  const Case cases[] = {{8, kDown, 9}, {5, kDown, 9}, {1, kDown, 5}, {2, kUp, 0},     {6, kUp, 2},
                        {0, kLeft, 0}, {3, kLeft, 2}, {9, kRight, 9}, {3, kRight, 4}};
  for (const Case& c : cases) {
    d->iconPos = c.from;
    d->controls[0].scroll = 0;
    EXPECT_EQ(M4GenNavKeys(w, c.key, false, false), 1) << c.from << " " << c.key;
    EXPECT_EQ(d->iconPos, c.to) << c.from << " " << c.key;
    const int s = d->controls[0].scroll;
    if (c.to != c.from) {
      EXPECT_TRUE(c.to >= s && c.to < s + 4) << "pinned icon visible: " << c.to;
    }
  }
  d->mirrored = 1;
  d->iconPos = 3;
  M4GenNavKeys(w, kLeft, false, false);
  EXPECT_EQ(d->iconPos, 4) << "mirrored: Left moves right";
}

TEST_F(KeysTest, SearchRectangles) {
  const M4Rect cur{100, 50, 120, 90};   // top, left, bottom, right
  const M4Rect all{0, 0, 400, 300};
  struct Case {
    int direction;
    bool wide;
    M4Rect want;
  };
  const Case cases[] = {{7, false, {100, 0, 120, 50}},   {8, false, {0, 50, 100, 90}},
                        {9, false, {100, 90, 120, 300}}, {10, false, {120, 50, 400, 90}},
                        {7, true, {0, 0, 400, 50}},      {10, true, {120, 0, 400, 300}},
                        {4, false, {100, 50, 120, 90}}};
  for (const Case& c : cases) {
    const M4Rect r = GetSearchRect(cur, all, c.direction, c.wide);
    EXPECT_EQ(r.top, c.want.top) << c.direction << c.wide;
    EXPECT_EQ(r.left, c.want.left) << c.direction << c.wide;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.direction << c.wide;
    EXPECT_EQ(r.right, c.want.right) << c.direction << c.wide;
  }
}

// Shift+Control+Command+'(' steps the message delay from off through
// 250 ... 10000 and off again; Command+2 opens the second register.
TEST_F(KeysTest, DeveloperDelayStepsAndNumberedRegisters) {
  LoadUnits();
  const int w = Open("PlainWClass");
  ggp->sw.messageWait = 0;
  ggp->sw.messageWaitMs = -1;
  const int32_t steps[] = {250, 500, 1000, 2000, 3000, 4000, 5000, 10000, -1, 250};
  for (int32_t want : steps) {
    HandleDKey(int16_t(w), '(', true, true, true);
    EXPECT_EQ(ggp->sw.messageWaitMs, want);
    EXPECT_EQ(ggp->sw.messageWait != 0, want > 0);
  }
  RegRegisterWS("Letters", "", "", "LetVc", "");
  RegRegisterWS("Customers", "", "", "CUVc", "");
  EXPECT_EQ(HandleDKey(int16_t(w), '2', false, false, true), 1);
  bool listOpen = false;
  for (int k = 1; k <= 100; k++) listOpen |= WindowOpen(k) && WindowIsNamedClass(short(k), "CULClass");
  EXPECT_TRUE(listOpen);
}

// Tool action 108 makes the app an app-register window shows the current
// app; other windows change nothing.
TEST_F(KeysTest, ToolAction108SetsTheCurrentApp) {
  LoadUnits("WINDOW VelmoraDClass BEGIN WINDOWBEGIN(\"App\", VelmoraDClass, 3, \"\"); USEVIEW(VelmoraVc); "
            "EndWindow; END;\n");
  SetCurrentApp(m4_uuid_t{});
  record app("VelmoraVc");
  m4_uuid_t id{};
  for (int i = 0; i < 20; i++) id.bytes[i] = uint8_t(i + 1);
  app.set_uuid("UUID", &id);
  const int plain = Open("CUDClass", Customer("A", "B"));
  ToolAction(plain, 108, 0, false);
  EXPECT_EQ(CurrentApp().bytes[0], 0);
  const int w = Open("VelmoraDClass", app.get_dpr());
  ASSERT_GT(w, 0);
  ToolAction(w, 108, 0, false);
  EXPECT_EQ(std::memcmp(CurrentApp().bytes, id.bytes, 20), 0);
  SetCurrentApp(m4_uuid_t{});
}

}  // namespace

namespace {

std::vector<std::string> g_menuRuns;

// Menus of the test language: File and Edit share 'S'; File has an item
// for Command+Shift+S and the Shift+Return item; Command has a
// Command+Shift+Return item; Help and the invisible menu one each.
class MenuKeysTest : public KeysTest {
 protected:
  void SetUp() override {
    KeysTest::SetUp();
    saved_ = gOSMenuCommands;
    oldLang_ = GetThreadLangStruct();
    oldCur_ = GetThreadCurLangStruct();
    LangStructType* eng = FindLangTable("ENG", true, true, false);
    SetThreadCurLangStruct(eng);
    SetThreadLangStruct(eng);
    StartNrMenu(2, "File");
    MenuItem("Save", 'S', 10, 0);
    MenuItem("Save all", 's', 11, 0);
    MenuItem("Accept", '$', 12, 0);
    M4EndMenu();
    StartNrMenu(3, "Edit");
    MenuItem("Select", 'S', 20, 0);
    MenuItem("Erase", 'E', 21, 0);
    M4EndMenu();
    StartNrMenu(4, "Command");
    MenuItem("Go", 13, 30, 0);
    M4EndMenu();
    StartNrMenu(6, "Help");
    MenuItem("Help", 'H', 40, 0);
    M4EndMenu();
    StartNrMenu(99, "");
    MenuItem("Hidden", 'I', 1, 0);
    M4EndMenu();
    g_menuRuns.clear();
    gOSMenuCommands.DoFileMenu = [](int wn, int id) { Run("File", wn, id); };
    gOSMenuCommands.DoEditMenu = [](int wn, int id) { Run("Edit", wn, id); };
    gOSMenuCommands.DoCmdMenu = [](int wn, int id, bool) { Run("Command", wn, id); };
    gOSMenuCommands.DoHelpMenu = [](int wn, int id) { Run("Help", wn, id); };
    ClearShellCommandCalls();
  }
  void TearDown() override {
    DisposeAllMenuData();
    SetThreadCurLangStruct(oldCur_);
    SetThreadLangStruct(oldLang_);
    gOSMenuCommands = saved_;
    SetShownWindowMenu(0);
    KeysTest::TearDown();
  }
  static void Run(const char* menu, int wn, int id) {
    g_menuRuns.push_back(std::string(menu) + " " + std::to_string(wn) + " " + std::to_string(id));
  }
  OSMenuCommands saved_{};
  LangStructType* oldLang_ = nullptr;
  LangStructType* oldCur_ = nullptr;
};

constexpr const char kOpsUnits[] =
    "WINDOW OpsDClass BEGIN WINDOWBEGIN(\"Ops\", OpsDClass, 3, \"\"); USEVIEW(CUVc); "
    "EditField(100, 20, 120, \"Code\", 2, Code, false, \"\"); "
    "SPECMENUITEM(\"Run\", 83, 5); EndWindow; END;\n";

// Upper-case short keys are Command+letter, lower-case Command+Shift; the
// menus are searched in a fixed order, the first match runs; '$' answers
// Shift+Return with or without Command, Return only Command+Shift+Return.
TEST_F(MenuKeysTest, ShortKeysRunTheFirstMatchingItem) {
  LoadUnits();
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  const std::string W = std::to_string(w);
  struct Case {
    int32_t key;
    bool shift, command;
    const char* ran;  // null: no menu item
  };
  const Case cases[] = {
      {'s', false, true, "File W 10"},  // Command+S: 'S', File before Edit
      {'S', true, true, "File W 11"},   // Command+Shift+S: 's'
      {'e', false, true, "Edit W 21"},
      {13, true, false, "File W 12"},   // Shift+Return: '$'
      {13, true, true, "File W 12"},    // Command+Shift+Return: '$' of File first
      {'h', false, true, "Help 0 40"},  // Help gets window 0
      {'q', false, true, nullptr},      // no such short key
      {'s', false, false, nullptr},     // no Command
  };
  for (const Case& c : cases) {
    g_menuRuns.clear();
    const int consumed = DoMenuShortcut(w, 2, c.key, c.command, c.shift) || DoMenuShortcut(w, 3, c.key, c.command, c.shift) ||
                         DoMenuShortcut(w, 4, c.key, c.command, c.shift) || DoMenuShortcut(w, 6, c.key, c.command, c.shift);
    if (!c.ran) {
      EXPECT_EQ(consumed, 0) << c.key;
      EXPECT_TRUE(g_menuRuns.empty()) << c.key;
      continue;
    }
    std::string want = c.ran;
    if (want.find(" W ") != std::string::npos) want.replace(want.find(" W "), 3, " " + W + " ");
    EXPECT_EQ(consumed, 1) << c.key;
    ASSERT_EQ(g_menuRuns.size(), 1u) << c.key;
    EXPECT_EQ(g_menuRuns[0], want) << c.key;
  }
  // Command+Shift+Return finds the Return item of the Command menu; plain
  // Return matches nothing; an unknown menu nothing.
  g_menuRuns.clear();
  EXPECT_EQ(DoMenuShortcut(w, 4, 13, true, true), 1);
  EXPECT_EQ(DoMenuShortcut(w, 4, 13, false, false), 0);
  EXPECT_EQ(DoMenuShortcut(w, 7, 'S', true, false), 0);
  EXPECT_EQ(g_menuRuns, std::vector<std::string>{"Command " + W + " 30"});
  // Through the window's keys: Command+I reaches the invisible menu, whose
  // item 1 is the company chooser.
  EXPECT_EQ(HandleDKey(int16_t(w), 'i', false, false, true), 1);
  EXPECT_EQ(ShellCommandCalls(), std::vector<std::string>{"OpenM4File 0"});
}

// The window's Operations menu is searched before File: its 'S' item runs
// by position; other windows fall to File's 'S'.
TEST_F(MenuKeysTest, OperationsMenuComesFirst) {
  LoadUnits(kOpsUnits);
  const int w = Open("OpsDClass", Customer("A1", "Ann"));
  ASSERT_GT(w, 0);
  const int before = WnActionCount(kWaOperationsItem);
  EXPECT_EQ(HandleDKey(int16_t(w), 's', false, false, true), 1);
  EXPECT_EQ(WnActionCount(kWaOperationsItem), before + 1);
  EXPECT_TRUE(g_menuRuns.empty());
  EXPECT_EQ(DoSpecMenuShortcut(0, 0, 'S', true, false), 0);
  const int c = Open("CUDClass", Customer("K1", "Kim"));
  EXPECT_EQ(HandleDKey(int16_t(c), 's', false, false, true), 1);
  EXPECT_EQ(g_menuRuns, std::vector<std::string>{"File " + std::to_string(c) + " 10"});
}

// The window key commands: letters as typed (Command+Shift), the
// half-year-only date format, F2 and F3, the keys left to others.
TEST_F(MenuKeysTest, WindowKeyCommands) {
  LoadUnits();
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  const std::string W = " " + std::to_string(w);
  struct Case {
    int32_t key;
    int result;
    const char* call;  // recorded call, null none
  };
  const Case cases[] = {{'G', 1, "OpenBrowseFromDClass"}, {'P', 1, "DoHCopy"},
                        {'V', 1, nullptr},                {'Y', 1, nullptr}        ,
                        {0xF705, 1, nullptr},             {0xF706, 1, "OpenBrowseFromDClass"},
                        {'C', 0, nullptr},                {0xF707, 0, nullptr},
                        {'g', 0, nullptr},                {'+', 1, nullptr}};
  for (const Case& c : cases) {
    ClearShellCommandCalls();
    EXPECT_EQ(DoWindowKeyCommand(w, c.key), c.result) << c.key;
    if (c.call)
      EXPECT_EQ(ShellCommandCalls(), std::vector<std::string>{c.call + W}) << c.key;
    else
      EXPECT_TRUE(ShellCommandCalls().empty()) << c.key;
  }
  const bool mirrored = WindowDesc(w)->mirrored;
  EXPECT_EQ(DoWindowKeyCommand(w, 'X'), 1);
  EXPECT_NE(bool(WindowDesc(w)->mirrored), mirrored);
  EXPECT_EQ(DoWindowKeyCommand(0, 'G'), 0);
  EXPECT_TRUE(SpecialRowType(w, 2));
  EXPECT_FALSE(SpecialRowType(w, 1));
}

}  // namespace

namespace {

// Fields: A at the top left, B below and to the right of it, C on A's row
// far to the right, D straight below A.
constexpr const char kGridUnits[] =
    "WINDOW GridDClass BEGIN WINDOWBEGIN(\"Grid\", GridDClass, 3, \"\"); SETWRECT(20, 40, 420, 300); USEVIEW(CUVc); "
    "EditField(100, 20, 50, \"A\", 2, Code, false, \"\"); "
    "EditField(200, 60, 50, \"B\", 3, Name, false, \"\"); "
    "EditField(300, 20, 50, \"C\", 3, Group, false, \"\"); "
    "EditField(100, 100, 50, \"D\", 3, Name, false, \"\"); EndWindow; END;\n";

// The arrow-key focus search takes a control beside the current one before
// one elsewhere on that side, and stays when there is none.
TEST_F(KeysTest, ArrowsFindTheClosestControl) {
  LoadUnits(kGridUnits);
  const int w = Open("GridDClass", Customer("G1", "Gus"));
  ASSERT_GT(w, 0);
  struct Case {
    int from, direction, to;
    bool moved;
  };
  const Case cases[] = {
      {1, 9, 3, true},   // Right: C on the same row, though B's edge is nearer
      {1, 10, 4, true},  // Down: D below, though B's top is nearer
      {4, 8, 1, true},   // Up from D: A
      {3, 7, 1, true},   // Left from C: A
      {2, 8, 1, true},   // Up from B: nothing straight above; wide, A and C tie on their lower edge, the left one wins
      {3, 9, 3, false},  // Right from C: nothing on that side
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(EFGoto(short(w), short(c.from), 1));
    EXPECT_EQ(LogicalMove(w, c.direction, nullptr, false), c.moved) << c.from << " " << c.direction;
    EXPECT_EQ(WindowFn(w), c.to) << c.from << " " << c.direction;
  }
  M4Rect band = MakeRect(0, 0, 400, 300);
  EXPECT_EQ(FindClosestControl(w, band, 9, 0), 3) << "D has the leftmost edge once A is left out";
  EXPECT_EQ(FindClosestControl(w, MakeRect(0, 0, 10, 10), 9, -1), -1);
}

}  // namespace

// In a multi-line text field Return and Tab are the text's (the focus
// stays, the window is not stored), and Left at its start and Right at its
// end do not leave the field.
TEST_F(KeysTest, TextFieldsKeepTheirKeys) {
  LoadUnits(
      "WINDOW NoteDClass BEGIN WINDOWBEGIN(\"Note\", NoteDClass, 3, \"\"); USEVIEW(NoteVc); "
      "EditField(100, 20, 120, \"Code\", 2, Code, false, \"\"); "
      "EditField(100, 40, 300, \"Memo\", 3, Memo, false, \"\"); EndWindow; END;\n");
  FileDesc2* notes = NameToVc(ggp, "NoteVc");
  ScopedImage note(notes);
  F4SetStr(notes, note.get(), "Code", hstring().copyc("N1"));
  const int w = Open("NoteDClass", note.get());
  ASSERT_GT(w, 0);
  SetRs(w, kRsNew);
  ASSERT_TRUE(EFGoto(short(w), 2, 1));
  ASSERT_EQ(static_cast<const Cdesc*>(WindowDesc(w)->curcd)->fieldType, M4TextField);
  EF2Paste(w, reinterpret_cast<const unsigned char*>("\x03" "abc"));
  for (int32_t key : {13, 9}) {
    HandleDKey(int16_t(w), key, false, false, false);
    ASSERT_TRUE(WindowOpen(w)) << key;
    EXPECT_EQ(WindowFn(w), 2) << key;
    EXPECT_EQ(WindowState(w), kRsNew) << key;
  }
  // The arrows at either end never leave the field.
  const struct {
    int32_t key;
    int caret;
  } edges[] = {{kLeft, 0}, {kRight, 3}};
  for (const auto& e : edges) {
    EFSetSelect(w, e.caret, e.caret);
    HandleDKey(int16_t(w), e.key, false, false, false);
    EXPECT_EQ(WindowFn(w), 2) << e.key;
  }
}

// Control with the arrows moves a drawn window of a device compile type
// by 50 (never below 0); at 0 Control+Left changes and repaints nothing.
TEST_F(KeysTest, DrawnWindowsMoveTheirViewByFifty) {
  LoadUnits();
  ASSERT_GT(Open("CUDClass", Customer("KEEP", "Keep")), 0);
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  r3desc* entry = WindowDesc(w)->r3;
  ASSERT_NE(entry, nullptr);
  const int32_t kept = entry->compileType;
  entry->compileType = 2;
  const struct {
    int32_t key;
    int from, to;
  } cases[] = {{kRight, 0, 50}, {kLeft, 30, 0}, {kLeft, 0, 0}};
  for (const auto& c : cases) {
    WindowDesc(w)->scrollH = c.from;
    ClearUpdate(w);
    EXPECT_EQ(M4GenNavKeys(w, c.key, false, true), 1);
    EXPECT_EQ(WindowDesc(w)->scrollH, c.to) << c.from;
    EXPECT_EQ(IsUpdateSet(w), c.from != c.to) << c.from;
  }
  entry->compileType = kept;
}

namespace {

// Home and End go to the window's own scroll bar also when that bar is
// control 0 (a document window's), not to a record list it does not have.
TEST_F(KeysTest, HomeAndEndScrollABarThatIsControlZero) {
  constexpr int32_t kHome = 0xF729, kEnd = 0xF72B;
  LoadUnits();
  WindowBeginDef("DocWClass", kWinPlain, "DocWClass", "");
  SetWRect(20, 40, 420, 300);
  AddScroll(MakeRect(380, 10, 396, 110), 0, 0, 1, 6, -1, false);
  CurWcd()->windowType = 11;
  EndWindowDef();
  const int w = Open("DocWClass");
  ASSERT_GT(w, 0);
  ASSERT_EQ(FirstScrollbarNo(w), 0);
  static int native = 0;
  acdesc* bar = WindowAcd(w, 0);
  bar->native = &native;
  bar->first = 0;
  bar->rows = 100;
  bar->page = 20;
  bar->scroll = 30;
  EXPECT_EQ(HandleDKey(int16_t(w), kEnd, false, false, false), 1);
  EXPECT_EQ(WindowAcd(w, 0)->scroll, 81);
  EXPECT_EQ(HandleDKey(int16_t(w), kHome, false, false, false), 1);
  EXPECT_EQ(WindowAcd(w, 0)->scroll, 0);
  // A window without a scroll bar has none to name.
  const int plain = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(plain, 0);
  EXPECT_EQ(FirstScrollbarNo(plain), -1);
}

}  // namespace
