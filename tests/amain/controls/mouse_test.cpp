// Presses, tracks and releases on windows built from real definitions: the
// restaurant table view with its layout reader, the control rectangles,
// the end of track of a list-row drop, and the pop-up choice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/osheadless.h"
#include "platform/osmenus.h"
#include "platform/osmouse.h"
#include "amain/commands/cmdfixture.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "controls/w4control.h"
#include "controls/w4ctlrect.h"
#include "controls/w4fields.h"
#include "controls/w4mouse.h"
#include "controls/w4tabs.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "defs/d8regtables.h"
#include "forms/g4repgenmarks.h"
#include "links/l4phonecalls.h"
#include "lists/u4iconlist.h"
#include "lists/u4regwindow.h"
#include "lists/u4rlselect.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "winmgr/w4furniture.h"

namespace {

constexpr const char kMouseUnits[] =
    "WINDOW TableLayoutClass BEGIN WINDOWBEGIN(\"Tables\", TableLayoutClass, 0, \"\"); "
    "SETWRECT(20, 40, 620, 500); RestaurantTableView(10, 100, 400, 300); EndWindow; END;\n"
    "GLOBAL PROCEDURE TableLayoutClassHitTable(INTEGER wn, STRING name, BOOLEAN flag) BEGIN\n"
    "  LogText(0, \"hit \" & name & \" \" & flag);\n"
    "END;\n"
    "WINDOW PopWClass BEGIN WINDOWBEGIN(\"Pop\", PopWClass, 3, \"\"); USEVIEW(CUVc); "
    "DropDownMenu(10, 10, 100, \"Group\", 0); EndWindow; END;\n"
    "WINDOW CompPopWClass BEGIN WINDOWBEGIN(\"Company\", CompPopWClass, 3, \"\"); USEVIEW(CUVc); "
    "DropDownMenu(10, 10, 100, \"Group\", -11); EndWindow; END;\n";

// One table entry: y, x, height, width, pattern, then the name and three
// lines as length-byte strings.
std::vector<uint8_t> Entry(int y, int x, int h, int w, const std::string& name) {
  std::vector<uint8_t> b;
  for (int v : {y, x, h, w, 7}) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  }
  for (const std::string& t : {name, std::string("L1"), std::string(), std::string("L3")}) {
    b.push_back(uint8_t(t.size()));
    b.insert(b.end(), t.begin(), t.end());
  }
  return b;
}

std::vector<uint8_t> Layout(const std::vector<std::vector<uint8_t>>& entries, bool endMarker = true) {
  std::vector<uint8_t> b;
  for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
  if (endMarker) b.insert(b.end(), {0xFF, 0xFF});
  return b;
}

class Mouse : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    M4StopTrack(0);
    Track().lastMode = 0;
    HeadlessMouseReset();
  }
  void TearDown() override {
    M4StopTrack(0);
    Track() = TrackState{};
    HeadlessMouseReset();
    CmdTest::TearDown();
  }
  // Opens the table window with the layout in its table view's record;
  // the view's rectangle in a.
  int OpenTables(const std::vector<uint8_t>& layout, M4Rect* a) {
    const int w = Open("TableLayoutClass");
    EXPECT_GT(w, 0);
    acdesc* acp = WindowAcpOfType(w, kTableView);
    EXPECT_NE(acp, nullptr);
    if (!acp) return w;
    acp->buf1 = M4HandleFromMem(layout.data(), int(layout.size()));
    EXPECT_TRUE(GetContRect(w, WindowCnOfType(w, kTableView), a, false, false));
    return w;
  }
};

TEST(TableLayoutReader, ReadsEntriesAndStopsAtTheMarkerTheEndOrACutEntry) {
  const std::vector<uint8_t> two = Layout({Entry(1, 2, 3, 4, "A"), Entry(5, 6, 7, 8, "Bee")});
  const int firstSize = int(Entry(1, 2, 3, 4, "A").size());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<int> positions;  // after each true read
  };
  std::vector<uint8_t> cut = two;
  cut.resize(size_t(firstSize + 12));  // the second entry ends inside its texts
  std::vector<uint8_t> noMarker = Layout({Entry(1, 2, 3, 4, "A")}, false);
  const Case cases[] = {
      {"marker only", {0xFF, 0xFF}, {}},
      {"two tables", two, {firstSize, int(two.size()) - 2}},
      {"second entry cut", cut, {firstSize}},
      {"no end marker", noMarker, {firstSize}},
      {"one odd byte", {0x00}, {}},
  };
  for (const Case& c : cases) {
    int pos = 0;
    TableLayout t;
    std::vector<int> got;
    while (GetTableFromLayoutHandle(c.bytes.data(), int(c.bytes.size()), &pos, &t)) got.push_back(pos);
    EXPECT_EQ(got, c.positions) << c.what;
    EXPECT_EQ(pos, got.empty() ? 0 : got.back()) << c.what;
  }
  int pos = -5;
  TableLayout t;
  ASSERT_TRUE(GetTableFromLayoutHandle(two.data(), int(two.size()), &pos, &t));
  EXPECT_EQ(t.values[0], 1);
  EXPECT_EQ(t.values[3], 4);
  EXPECT_EQ(t.values[4], 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t.texts[0] + 1), t.texts[0][0]), "A");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t.texts[3] + 1), t.texts[3][0]), "L3");
  EXPECT_FALSE(GetTableFromLayoutHandle(nullptr, 10, &pos, &t));
}

TEST_F(Mouse, ATablePressTracksTheLastTableUnderThePointAndTheReleaseRunsHitTable) {
  LoadUnits(kMouseUnits);
  M4Rect a{};
  // Table 0 at y 10, height 20: its box runs from A.top + 10 to
  // A.top + (A.top + 10) + 20, as the painter draws it. Table 1 overlaps
  // its left part.
  const int w = OpenTables(Layout({Entry(10, 10, 20, 30, "T0"), Entry(10, 10, 5, 5, "T1")}), &a);
  ASSERT_GT(w, 0);
  const int bottom0 = a.top + (a.top + 10) + 20;
  struct Case {
    int v, h;
    bool taken;
    int table;
  } cases[] = {
      {a.top + 10, a.left + 10, true, 1},   // both tables: the later one
      {bottom0, a.left + 40, true, 0},      // the far corner of table 0
      {bottom0 + 1, a.left + 40, false, -1},
      {a.top + 9, a.left + 12, false, -1},  // inside the view, above every table
  };
  for (const Case& c : cases) {
    M4StopTrack(0);
    const bool taken = M4HitControl(w, w, MakeM4Point(c.v, c.h), false, false, nullptr);
    EXPECT_EQ(taken, c.taken) << c.v << "," << c.h;
    if (!c.taken) {
      EXPECT_EQ(Track().mode, 0);
      continue;
    }
    EXPECT_EQ(Track().mode, 45);
    EXPECT_EQ(Track().value, c.table);
    EXPECT_EQ(Track().window, w);
    EXPECT_EQ(Track().rect.top, a.top);  // the view's rectangle, not the table's
  }
  M4StopTrack(0);
  LogCapture log;
  ASSERT_TRUE(M4HitControl(w, w, MakeM4Point(a.top + 10, a.left + 10), false, true, nullptr));
  M4EndTrack(w, w, MakeM4Point(a.top + 10, a.left + 10), false);
  EXPECT_EQ(Track().mode, 0);
  EXPECT_EQ(Track().lastMode, 45);
  EXPECT_EQ(log.count("hit T1 1"), 1) << log.text();
  EXPECT_FALSE(ButtonPressed());
  EXPECT_EQ(Track().lastMode, 0);
}

TEST_F(Mouse, ALayoutWithoutEndMarkerIsReadOnlyToItsEnd) {
  LoadUnits(kMouseUnits);
  M4Rect a{};
  std::vector<uint8_t> layout = Layout({Entry(10, 10, 20, 30, "T0")}, false);
  layout.push_back(0x00);  // a cut entry after it
  const int w = OpenTables(layout, &a);
  EXPECT_TRUE(M4HitControl(w, w, MakeM4Point(a.top + 12, a.left + 12), false, false, nullptr));
  EXPECT_EQ(Track().value, 0);
}

TEST_F(Mouse, ANewPressEndsALostReleaseFirst) {
  LoadUnits(kMouseUnits);
  M4Rect a{};
  const int w = OpenTables(Layout({Entry(10, 10, 20, 30, "T0")}), &a);
  LogCapture log;
  ASSERT_TRUE(M4HitControl(w, w, MakeM4Point(a.top + 12, a.left + 12), false, false, nullptr));
  EXPECT_FALSE(M4HitControl(w, w, MakeM4Point(a.bottom - 1, a.right - 1), false, false, nullptr));
  EXPECT_EQ(Track().lastMode, 45);
  EXPECT_EQ(Track().mode, 0);
  EXPECT_EQ(log.count("hit T0 0"), 1) << log.text();
}

// The release of a press whose window closed, or whose number a new window
// took meanwhile, acts on nothing.
TEST_F(Mouse, AReleaseForAClosedOrReusedWindowOnlyResetsTheTrack) {
  LoadUnits(kMouseUnits);
  M4Rect a{};
  const std::vector<uint8_t> layout = Layout({Entry(10, 10, 20, 30, "T0")});
  for (bool reopen : {false, true}) {
    const int w = OpenTables(layout, &a);
    LogCapture log;
    ASSERT_TRUE(M4HitControl(w, w, MakeM4Point(a.top + 12, a.left + 12), false, false, nullptr));
    WClose(short(w), 1);
    if (reopen) {
      ASSERT_EQ(OpenTables(layout, &a), w);
    }
    M4EndTrack(w, w, MakeM4Point(a.top + 12, a.left + 12), false);
    EXPECT_EQ(Track().mode, 0) << reopen;
    EXPECT_EQ(Track().window, 0) << reopen;
    EXPECT_EQ(Track().tile, -100) << reopen;
    EXPECT_EQ(log.count("hit"), 0) << reopen << log.text();
    if (reopen) {
      WClose(short(w), 1);
    }
  }
}

TEST_F(Mouse, ControlRectanglesCountNegativeEdgesFromTheTileAndMirror) {
  LoadUnits(kMouseUnits);
  const int w = Open("TableLayoutClass");
  ASSERT_GT(w, 0);
  const int cn = WindowCnOfType(w, kTableView);
  M4Rect tile{}, r{};
  GetTileRect(w, 0, &tile);
  ASSERT_TRUE(GetContRect(w, cn, &r, false, false));
  EXPECT_EQ(r.top, tile.top + 100);
  EXPECT_EQ(r.left, tile.left + 10);
  EXPECT_EQ(r.right, tile.left + 400);
  EXPECT_FALSE(GetContRect(w, cn + 1, &r, false, false));
  // The control under a point: its number and rectangle; none gives the
  // control count.
  int hit = -1;
  M4Rect under{};
  EXPECT_NE(PtInM4Control(w, MakeM4Point(r.top + 1, r.left + 1), &under, &hit), nullptr);
  EXPECT_EQ(hit, cn);
  EXPECT_EQ(under.bottom, r.bottom);
  EXPECT_EQ(PtInM4Control(w, MakeM4Point(r.top - 1, r.left), &under, &hit), nullptr);
  EXPECT_EQ(hit, WdCntControls(short(w)));
  // Mirrored: new left = frame.left + frame.right - old right.
  WindowDesc(w)->mirrored = 1;
  M4Rect frame{}, m{};
  OSWindowRect(w, &frame);
  ASSERT_TRUE(GetContRect(w, cn, &m, true, false));
  EXPECT_EQ(m.left, frame.left + frame.right - r.right);
  EXPECT_EQ(m.right - m.left, r.right - r.left);
  // The rectangles a press tests (kept between presses) follow the
  // mirroring and a resize of the window.
  EXPECT_NE(PtInM4Control(w, MakeM4Point(m.top + 1, m.left + 1), &under, &hit), nullptr);
  EXPECT_EQ(under.left, m.left);
  M4Rect wider = HeadlessWindowOf(w)->rect;
  wider.right = int16_t(wider.right + 100);
  SizeToWrt(w, &wider);
  M4Rect moved{};
  ASSERT_TRUE(GetContRect(w, cn, &moved, true, false));
  ASSERT_NE(moved.left, m.left);
  EXPECT_NE(PtInM4Control(w, MakeM4Point(moved.top + 1, moved.right - 1), &under, &hit), nullptr);
  EXPECT_EQ(under.left, moved.left);
}

// A string-list row dropped on a window the user may only read is not
// pasted, as for the rows of the other lists.
TEST_F(Mouse, AListRowDropPastesOnlyIntoAWindowTheUserMayChange) {
  LoadUnits(kMouseUnits);
  const int32_t id = Store("A1", "One");
  for (int mode : {21, 28}) {
    for (int level : {0, 2}) {
      const int list = Open("CULClass");
      const int target = Open("CUDClass");
      ASSERT_GT(list, 0);
      ASSERT_GT(target, 0);
      SetRs(target, 2);
      WindowDesc(target)->accesslevel = int16_t(level);
      RLSetSelectionIDs(list, {id});
      ASSERT_TRUE(EFGoto(short(target), 2, 1));
      TrackState& t = Track();
      t.mode = mode;
      MarkTrackPress(list);
      t.rect = M4Rect{0, 0, 0, 0};
      t.dropWn = int16_t(target);
      t.dropField = 2;
      M4EndTrack(list, list, MakeM4Point(500, 500), false);
      EFDesel(target);
      EXPECT_EQ(Field(target, "Name"), level < 2 ? "A1" : "") << "mode " << mode << " level " << level;
      WClose(short(target), 1);
      WClose(short(list), 1);
    }
  }
}

// The native side's item numbers: -1, and any item the built menu does
// not hold, change nothing, not even the lists.
TEST_F(Mouse, APopUpChoiceOutsideTheMenuDoesNothing) {
  LoadUnits(kMouseUnits);
  const int w = Open("PopWClass");
  ASSERT_GT(w, 0);
  const int cn = WindowCnOfType(w, k4DropDownMenu);
  ASSERT_GE(cn, 0);
  OSMenu* menu = GetPopUpMenu(w, cn);
  ASSERT_NE(menu, nullptr);
  const size_t items = menu->items.size();
  const int reloads = HeadlessWindowOf(w)->tableReloads;
  for (int item : {-1, int(items), int(items) + 5}) {
    SelectPopUpMenu(w, cn, item);
    EXPECT_EQ(HeadlessWindowOf(w)->tableReloads, reloads) << item;
  }
}

// The company pop-up (the definition's set -11) of a new record lists the
// companies by their short names; choosing the thread's own company only
// marks the window, one on another server is refused with the alert.
TEST_F(Mouse, TheCompanyPopUpOfANewRecordListsAndChoosesCompanies) {
  LoadUnits(kMouseUnits);
  std::vector<CompanyRow> rows(2);
  rows[0].compCode = "1", rows[0].compName = "Alpha Ltd", rows[0].shortName = "Alpha";
  rows[1].compCode = "2", rows[1].compName = "Beta Ltd", rows[1].shortName = "Beta";
  rows[1].tcpip = "192.0.2.7", rows[1].port = "1200";
  ASSERT_FALSE(SetUpCompanyListFromRows(rows));
  const int saved = GetThreadCompno();
  SetThreadCompno(1);
  const int w = Open("CompPopWClass");
  ASSERT_GT(w, 0);
  ASSERT_TRUE(RegNew(w));
  ASSERT_EQ(WindowState(w), 1);
  const int cn = WindowCnOfType(w, k4DropDownMenu);
  ASSERT_GE(cn, 0);
  OSMenu* menu = GetPopUpMenu(w, cn);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->items.size(), 2u);
  EXPECT_EQ(menu->items[0].title, "Alpha");
  EXPECT_EQ(menu->items[1].title, "Beta");
  WindowDesc(w)->company = 0;
  const int beeps = HeadlessBeeps();
  SelectPopUpMenu(w, cn, 1);
  EXPECT_EQ(HeadlessBeeps(), beeps + 1) << "another server";
  EXPECT_EQ(WindowDesc(w)->company, 0);
  SelectPopUpMenu(w, cn, 0);
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);
  EXPECT_EQ(WindowDesc(w)->company, 1) << "the thread's own company is stored";
  EXPECT_EQ(GetThreadCompno(), 1);
  SetThreadCompno(saved);
  ClearCompanyTable();
}

TEST_F(Mouse, ASectionHitStartsATrackOnlyForItsKinds) {
  LoadUnits(kMouseUnits);
  const int w = Open("PlainWClass");
  const M4Rect r{10, 20, 30, 40};
  struct Case {
    int kind, mode;
    bool noDrag;
  } cases[] = {{13, 38, true}, {1, 39, false}, {18, 39, false}, {2, 0, false}, {14, 0, false}};
  for (const Case& c : cases) {
    Track() = TrackState{};
    RepGenHitSections3(short(w), MakeM4Point(15, 25), false, c.kind, r, 3);
    EXPECT_EQ(Track().value, c.kind);
    EXPECT_EQ(Track().mode, c.mode) << c.kind;
    EXPECT_EQ(Track().noDrag, c.noDrag) << c.kind;
    EXPECT_EQ(Track().edgeOrRow, c.mode ? 3 : 0) << c.kind;
    // A tracked item is marked alone in the sections pane.
    const std::vector<RepGenMark> marks = RepGenMarks(short(w));
    ASSERT_EQ(marks.size(), c.mode ? 1u : 0u) << c.kind;
    if (c.mode) {
      EXPECT_EQ(marks[0].row, 3);
      EXPECT_EQ(marks[0].type, c.kind);
      EXPECT_EQ(marks[0].tile, 2);
    }
    RepGenDesel(short(w), -1);
  }
  M4Rect out{};
  RepGenDefRowRect(short(w), M4Rect{100, 5, 400, 50}, 0, &out);
  EXPECT_EQ(out.top, 100);
  EXPECT_EQ(out.bottom, 116);
}

}  // namespace

namespace {

// A list row released inside runs OK where a single click may (compile
// type 9 here): the row's record opens; elsewhere the click only selects.
TEST_F(Mouse, AListRowClickRunsOKWhereAClickMay) {
  LoadUnits(kMouseUnits);
  const int32_t id = Store("A1", "One");
  for (int ct : {0, 9}) {
    const int list = Open("CULClass");
    ASSERT_GT(list, 0);
    RLSetSelectionIDs(list, {id});
    r3desc* entry = WindowDesc(list)->r3;
    const int32_t saved = entry->compileType;
    entry->compileType = ct;
    TrackState& t = Track();
    t = TrackState{};
    t.mode = 21;
    MarkTrackPress(list);
    t.rect = M4Rect{0, 0, 100, 100};
    M4EndTrack(list, list, MakeM4Point(50, 50), false);
    entry->compileType = saved;
    int opened = 0;
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w) && WindowIsNamedClass(short(w), "CUDClass")) opened++;
    EXPECT_EQ(opened, ct == 9 ? 1 : 0) << ct;
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
  }
}

}  // namespace

namespace {

// An archive row dropped with the link flag on another window stores a
// navigation link with the row's code, text and link text; without the
// link flag, or without a text, nothing is stored.
TEST_F(Mouse, AnArchiveRowDroppedWithTheLinkFlagStoresANavigationLink) {
  LoadUnits(kMouseUnits);
  FileDesc2* nav = NameToVc(nullptr, "NavLinkVc");
  ASSERT_NE(nav, nullptr);
  const int source = Open("CULClass");
  const int target = Open("CUDClass");
  ASSERT_GT(target, 0);
  struct Case {
    bool link;
    const char* text;
    bool stored;
  } cases[] = {{false, "Offer", false}, {true, "", false}, {true, "Offer", true}};
  int32_t expected = 0;
  for (const Case& c : cases) {
    TrackState& t = Track();
    t = TrackState{};
    t.mode = 24;
    MarkTrackPress(source);
    t.rect = M4Rect{0, 0, 10, 10};
    t.dropWn = int16_t(target);
    t.link = c.link;
    t.text = c.text;
    t.text2 = "Second";
    t.code = "QTDClass";
    t.linkText = "Linked";
    M4EndTrack(source, source, MakeM4Point(500, 500), false);
    if (c.stored) expected++;
    record r(nav);
    r.set_long("SerNr", 1);
    const bool found = m4_ReadFirstLPMain(nav, r.get_dpr(), 1, kIxExact, nullptr, nullptr);
    EXPECT_EQ(found, expected > 0) << c.link << " " << c.text;
    if (found) {
      hstring v;
      r.get_string("WindowName", v);
      EXPECT_EQ(std::string(v.data(), size_t(v.length())), "QTDClass");
      r.get_string("LinkComm", v);
      EXPECT_EQ(std::string(v.data(), size_t(v.length())), "Linked");
    }
  }
}

}  // namespace

namespace {

// A tool icon released inside runs its tool action on the track window
// (OK here: the list's selected record opens); released outside, none.
TEST_F(Mouse, AToolIconReleasedInsideRunsItsAction) {
  LoadUnits(kMouseUnits);
  const int32_t id = Store("A1", "One");
  for (bool inside : {false, true}) {
    const int list = Open("CULClass");
    ASSERT_GT(list, 0);
    RLSetSelectionIDs(list, {id});
    Cdesc icon{};
    icon.extra[1] = 8;  // the icon's tool action, where AddBic keeps it
    TrackState& t = Track();
    t = TrackState{};
    t.mode = 4;
    MarkTrackPress(list);
    t.cd = &icon;
    t.rect = M4Rect{0, 0, 100, 100};
    M4EndTrack(list, list, inside ? MakeM4Point(50, 50) : MakeM4Point(150, 150), false);
    int opened = 0;
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w) && WindowIsNamedClass(short(w), "CUDClass")) opened++;
    EXPECT_EQ(opened, inside ? 1 : 0) << inside;
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
  }
}

}  // namespace

namespace {

// A register icon of the master window dropped with the link flag on a
// window stores a navigation link to the register's list window with the
// track's texts; an icon numbering no register, or a drop on a window the
// user may not change, stores nothing.
TEST_F(Mouse, ARegisterIconDroppedFromTheMasterWindowLinksItsListWindow) {
  LoadUnits(std::string(kMouseUnits) +
            "WINDOW MasterWClass BEGIN WINDOWBEGIN(\"Master\", MasterWClass, 0, \"\"); EndWindow; END;\n");
  ClearRegTables(nullptr);
  RegRegisterWS("Customers", "", "", "CUVc", "");
  FileDesc2* nav = NameToVc(nullptr, "NavLinkVc");
  ASSERT_NE(nav, nullptr);
  const int master = Open("MasterWClass");
  const int target = Open("PlainWClass");
  ASSERT_GT(master, 0);
  ASSERT_GT(target, 0);
  auto link = [&](int32_t serial, const char* field) {
    record r(nav);
    r.set_long("SerNr", serial);
    if (!m4_ReadFirstLPMain(nav, r.get_dpr(), 1, kIxExact, nullptr, nullptr)) return std::string("-");
    hstring v;
    r.get_string(field, v);
    return std::string(v.data() ? v.data() : "", size_t(v.length()));
  };
  struct Case {
    int16_t number;
    int16_t level;
    bool stored;
  } cases[] = {{9, 0, false}, {1, 2, false}, {1, 0, true}};
  for (const Case& c : cases) {
    Cdesc icon{};
    icon.extra[0] = c.number;
    icon.extra[1] = 10;
    WindowDesc(target)->accesslevel = c.level;
    TrackState& t = Track();
    t = TrackState{};
    t.mode = 4;
    MarkTrackPress(master);
    t.cd = &icon;
    t.rect = M4Rect{0, 0, 10, 10};
    t.dropWn = int16_t(target);
    t.link = true;
    t.text = "Customers";
    t.text2 = "All customers";
    M4EndTrack(master, master, MakeM4Point(500, 500), false);
    EXPECT_EQ(link(1, "WindowName"), c.stored ? "CULClass" : "-") << c.number << " " << c.level;
  }
  EXPECT_EQ(link(1, "Comment"), "Customers");
  EXPECT_EQ(link(1, "Description"), "All customers");
  ClearRegTables(nullptr);
}

}  // namespace

namespace {

constexpr const char kConfUnit[] =
    "WINDOW ConferenceWClass BEGIN WINDOWBEGIN(\"Conference\", ConferenceWClass, 0, \"\"); "
    "SETWRECT(0, 0, 800, 600); IconList(30, 40, 465, 0, 0, \"\"); EndWindow; END;\n";

// An icon buffer: per entry the item number, kind 3, the icon and its
// pressed form (icon + 1), the caption.
std::vector<uint8_t> IconBuffer(const std::vector<std::pair<std::string, int>>& entries) {
  std::vector<uint8_t> b{uint8_t(entries.size() >> 8), uint8_t(entries.size())};
  int k = 0;
  for (const auto& [name, icon] : entries) {
    const int number = 500 + k++, pressed = icon ? icon + 1 : 0;
    const uint8_t head[12] = {0, 0, uint8_t(number >> 8), uint8_t(number), 0, 3, 0, 0,
                              uint8_t(icon >> 8), uint8_t(icon), uint8_t(pressed >> 8), uint8_t(pressed)};
    b.insert(b.end(), head, head + 12);
    b.push_back(uint8_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
  }
  return b;
}

// An icon list scrolled to item 5: the third icon shown is item 7 and
// takes entry 2 of the page; an icon without a picture cannot be pressed;
// in a mirrored window an icon is hit at its mirrored place (an icon at h
// in a window 800 wide: 800 - h - 16 to 800 - h + 16).
TEST_F(Mouse, IconListPressesFollowScrollingAndMirroring) {
  LoadUnits(kConfUnit);
  const int w = Open("ConferenceWClass");
  ASSERT_GT(w, 0);
  SetConfWIwidth(w);
  acdesc* a = WindowAcd(w, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_GT(a->page, 3);
  a->rows = 40;
  a->scroll = 5;
  SetConfWIconBuffer(w, IconBuffer({{"Alpha", 5}, {"Blank", 0}, {"Gamma", 7}, {"Delta", 9}}));
  auto centre = [&](int item) {
    int h = 0, v = 0;
    GetConfWPos(w, item, &h, &v);
    return std::pair<int, int>{h, v};
  };
  const auto [h7, v7] = centre(7);
  M4StopTrack(0);
  ASSERT_TRUE(M4HitControl(w, w, MakeM4Point(v7 + 16, h7 - 16), false, false, nullptr));
  EXPECT_EQ(Track().mode, 13);
  EXPECT_EQ(Track().value, 7);
  EXPECT_EQ(Track().icon, 7);
  EXPECT_EQ(Track().pressedIcon, 8);
  EXPECT_EQ(Track().name, "Gamma");
  EXPECT_EQ(Track().iconValues[0], 502);
  // Item 6 (entry 1) has no picture.
  const auto [h6, v6] = centre(6);
  M4StopTrack(0);
  EXPECT_FALSE(M4HitControl(w, w, MakeM4Point(v6, h6), false, false, nullptr));
  EXPECT_EQ(Track().mode, 0);
  // Mirrored: the same icon is found at its reflection only.
  WindowDesc(w)->mirrored = 1;
  M4Rect frame{};
  OSWindowRect(w, &frame);
  ASSERT_EQ(frame.right - frame.left, 800);
  const int left = frame.left + frame.right - (h7 + 16);
  for (const auto& [h, hit] : std::vector<std::pair<int, bool>>{
           {left, true}, {left + 32, true}, {left - 1, false}, {left + 33, false}}) {
    M4StopTrack(0);
    EXPECT_EQ(M4HitControl(w, w, MakeM4Point(v7, h), false, false, nullptr) && Track().value == 7, hit) << h;
  }
}

}  // namespace

namespace {

constexpr const char kTabUnit[] =
    "WINDOW TabWClass BEGIN WINDOWBEGIN(\"Tabs\", TabWClass, 0, \"\"); SETWRECT(0, 0, 400, 300); "
    "TILE(1, 120, 0, \"\", \"-\"); TILEBUTTON(1, \"One\"); TILE(2, 120, 0, \"\", \"-\"); "
    "TILEBUTTON(2, \"Two\"); TILE(3, 120, 0, \"\", \"-\"); HTAB(0, 0, 0, 0, 24, 7, \"Far\"); "
    "VTAB(10, 10, 90, 30, 0, 1, \"Prices\"); VTAB(10, 10, 90, 30, 0, 2, \"Stock\"); EndWindow; END;\n";

// A tab button shows its tile (its action code is the tab's third value);
// one naming a tile the window does not have changes nothing. A side tab flips the page unless it is the one shown.
TEST_F(Mouse, TabsShowTheirTileOrPageAndNothingBeyond) {
  LoadUnits(kTabUnit);
  const int w = Open("TabWClass");
  ASSERT_GT(w, 0);
  auto tab = [&](int kind, int value) {
    for (int cn = 0; cn < WdCntControls(short(w)); cn++) {
      const Cdesc* cd = GetCdescp(short(w), short(cn));
      if (cd && cd->kind == kind && cd->value[0] == value) return short(cn);
    }
    return short(-1);
  };
  const short two = tab(k4HTab, 2), one = tab(k4HTab, 1), far = tab(k4HTab, 7);
  ASSERT_TRUE(two >= 0 && one >= 0 && far >= 0);
  HTabButAfter(short(w), two);
  EXPECT_EQ(WindowDesc(w)->tile, 2);
  HTabButAfter(short(w), far);
  EXPECT_EQ(WindowDesc(w)->tile, 2);
  HTabButAfter(short(w), one);
  EXPECT_EQ(WindowDesc(w)->tile, 1);
  const short prices = tab(64, 1), stock = tab(64, 2);
  ASSERT_TRUE(prices >= 0 && stock >= 0);
  WindowDesc(w)->flip = 1;
  VTabButAfter(short(w), prices);
  EXPECT_EQ(WindowDesc(w)->flip, 1);
  VTabButAfter(short(w), stock);
  EXPECT_EQ(WindowDesc(w)->flip, 2);
}

}  // namespace

namespace {

constexpr const char kRightUnit[] =
    "WINDOW RightWClass BEGIN WINDOWBEGIN(\"Right\", RightWClass, 0, \"\"); SETWRECT(0, 0, 400, 300); "
    "PUSHBUTTON(-90, 10, -10, 30, 1, \"Right\"); EndWindow; END;\n";

// The control rectangles kept between presses follow the window's size: a
// button placed from the right edge is found where it stands after each
// resize, and no longer where it stood.
TEST_F(Mouse, KeptControlRectanglesFollowResizes) {
  LoadUnits(kRightUnit);
  const int w = Open("RightWClass");
  ASSERT_GT(w, 0);
  auto at = [&](int h) {
    int cn = -1;
    M4Rect r{};
    return PtInM4Control(w, MakeM4Point(20, h), &r, &cn) ? cn : -1;
  };
  M4Rect frame{};
  OSWindowRect(w, &frame);
  EXPECT_EQ(at(frame.right - 50), 0);
  M4Rect wrt{};
  GetWrt(w, &wrt);
  for (int grow : {100, -150}) {
    wrt.right = int16_t(wrt.right + grow);
    SizeToWrt(w, &wrt);
    OSWindowRect(w, &frame);
    EXPECT_EQ(at(frame.right - 50), 0) << grow;
    EXPECT_EQ(at(frame.right - 50 - grow), -1) << grow;
  }
}

}  // namespace

namespace {

constexpr const char kHeaderUnit[] =
    "WINDOW CUL2Class BEGIN WINDOWBEGIN(\"Customers\", CUL2Class, 1, \"\"); SETWRECT(20, 40, 620, 700); "
    "USEVIEW(CUVc); RECORDLIST(5, 10, 500, 416); RLCOLKEY(10, 0, \"Code\", Code, false, Code); "
    "EndWindow; END;\n";

// A press on the first column header tracks the header from one pixel
// left of the list; released on it the list sorts by that column (the
// order turns), released elsewhere nothing changes.
TEST_F(Mouse, AColumnHeaderPressSortsOnlyWhenReleasedOnIt) {
  LoadUnits(kHeaderUnit);
  const int w = Open("CUL2Class");
  ASSERT_GT(w, 0);
  M4Rect head{}, list{};
  GetRlcRect2(w, 0, 0, 0, &head);
  GetRlRect(w, 0, &list);
  const int32_t centre = MakeM4Point((head.top + head.bottom) / 2, (head.left + head.right) / 2);
  for (bool onIt : {true, false}) {
    M4StopTrack(0);
    const int order = WindowDesc(w)->sortorder;
    ASSERT_TRUE(M4HitControl(w, w, centre, false, false, nullptr));
    EXPECT_EQ(Track().mode, 5);
    EXPECT_EQ(Track().control, 0);
    EXPECT_EQ(Track().rect.left, list.left - 1);
    M4EndTrack(w, w, onIt ? centre : MakeM4Point(head.bottom + 60, head.left + 5), false);
    EXPECT_EQ(Track().mode, 0);
    EXPECT_EQ(WindowDesc(w)->sortorder, onIt ? 1 - order : order) << onIt;
  }
}

}  // namespace

namespace {

// A layout rewritten in place (same size, new places) is read anew: the
// press finds the table where it now stands.
TEST_F(Mouse, ATableLayoutRewrittenInPlaceIsReadAgain) {
  LoadUnits(kMouseUnits);
  M4Rect a{};
  const std::vector<uint8_t> before = Layout({Entry(10, 10, 20, 30, "T0")});
  const std::vector<uint8_t> after = Layout({Entry(10, 200, 20, 30, "T0")});
  ASSERT_EQ(before.size(), after.size());
  const int w = OpenTables(before, &a);
  ASSERT_GT(w, 0);
  const int32_t old = MakeM4Point(a.top + 15, a.left + 15), moved = MakeM4Point(a.top + 15, a.left + 205);
  M4StopTrack(0);
  EXPECT_TRUE(M4HitControl(w, w, old, false, false, nullptr));
  std::memcpy(WindowAcpOfType(w, kTableView)->buf1, after.data(), after.size());
  M4StopTrack(0);
  EXPECT_FALSE(M4HitControl(w, w, old, false, false, nullptr));
  M4StopTrack(0);
  EXPECT_TRUE(M4HitControl(w, w, moved, false, false, nullptr));
  EXPECT_EQ(Track().mode, 45);
}

}  // namespace
