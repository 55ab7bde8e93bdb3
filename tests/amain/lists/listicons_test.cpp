// List headers, register and flag icons, list clicks and the icon grid of
// conference windows, over headless windows: the default key by compile
// type, the flag tables, the register list's texts and icons, the hooks a
// click runs, and the grid's layout, paging, painting and type-ahead.
#include <cstring>
#include <vector>

#include "platform/osdraw.h"
#include "platform/oswindows.h"
#include "base/m4log.h"
#include "controls/w4repaint.h"
#include "defs/d8regtables.h"
#include "lists/u4iconlist.h"
#include "lists/u4listhead.h"
#include "rlfixture.h"
#include "winmgr/w4window.h"

namespace {

// A grid of 5 columns and 4 rows in compile type 0: the icon list is 450
// pixels wide (less the scroll bar) and 280 high.
const char kIconUnits[] =
    "WINDOW IcWClass BEGIN WINDOWBEGIN(\"Icons\", IcWClass, 0, \"\"); SETWRECT(20, 40, 600, 340);\n"
    "  IconList(30, 40, 465, 0, 0, \"\"); EndWindow; END;\n"
    "GLOBAL FUNCTION BOOLEAN CULClassRLClick(INTEGER wn, INTEGER n) BEGIN\n"
    "  LogText(0, \"rlclick \" & n); CULClassRLClick = true; END;\n"
    "GLOBAL FUNCTION BOOLEAN CULClassCGClick(INTEGER kind, INTEGER n) BEGIN\n"
    "  LogText(0, \"cgclick \" & kind & \" \" & n); CULClassCGClick = true; END;\n"
    "GLOBAL FUNCTION BOOLEAN CULClassCGDblClick(LONGINT kind, LONGINT n) BEGIN\n"
    "  LogText(0, \"cgdblclick \" & kind & \" \" & n); CULClassCGDblClick = true; END;\n";

class ListIconsTest : public RlTest {
 protected:
  void SetUp() override {
    RlTest::SetUp();
    LoadUnits(kIconUnits);
  }
};

// An icon buffer of (name, icon) entries; item numbers 100 + entry.
std::vector<uint8_t> Icons(const std::vector<std::pair<std::string, int>>& entries) {
  std::vector<uint8_t> b{uint8_t(entries.size() >> 8), uint8_t(entries.size())};
  int k = 0;
  for (const auto& [name, icon] : entries) {
    const int number = 100 + k++;
    const uint8_t head[12] = {0, 0, uint8_t(number >> 8), uint8_t(number), 0, 3, 0, 0,
                              uint8_t(icon >> 8), uint8_t(icon), 0, 0};
    b.insert(b.end(), head, head + 12);
    b.push_back(uint8_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
  }
  return b;
}

TEST_F(ListIconsTest, DefaultKeysAndSortOrders) {
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  Wst().frontWn = w;
  r3desc* entry = WindowDesc(w)->r3;
  const int saved = entry->compileType;
  struct Case {
    int compileType;
    int mail, conferences, kestavo, other;
  } cases[] = {{0, 4, 4, 1, 0}, {4, 3, 0, 0, 0}, {6, 3, 0, 0, 0}, {5, 2, 0, 0, 0}, {8, 0, 0, 0, 0}, {3, 4, 4, 1, 0}};
  for (const Case& c : cases) {
    entry->compileType = c.compileType;
    EXPECT_EQ(WindDefKeynr("MailLClass"), c.mail) << c.compileType;
    EXPECT_EQ(WindDefKeynr("SubscribedConferencesLClass"), c.conferences) << c.compileType;
    EXPECT_EQ(WindDefKeynr("KestavoWClass"), c.kestavo) << c.compileType;
    EXPECT_EQ(WindDefKeynr("CULClass"), c.other) << c.compileType;
  }
  entry->compileType = saved;
  EXPECT_EQ(RLDefSortorder(w, 0), 0);
  EXPECT_EQ(RLDefSortorder(w, 99), 0) << "no such column";
}

TEST_F(ListIconsTest, FlagIconsGoByTheLastThreeLetters) {
  struct Case {
    const char* code;
    int language, country;
  } cases[] = {{"GER", 3010, 0},   {"xxGER", 3010, 0}, {"DEU", 0, 3010}, {"POL", 3015, 0}, {"CHL", 3057, 3037},
               {"GTM", 3037, 3037}, {"FRC", 3009, 3009}, {"GE", 0, 0},    {"", 0, 0},      {"ENGX", 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(LangageIcon(c.code), c.language) << c.code;
    EXPECT_EQ(CountryIcon(c.code), c.country) << c.code;
  }
}

TEST_F(ListIconsTest, RegisterListTextsAndIcons) {
  ClearRegTables(nullptr);
  RegRegisterWS("Customers", "Customer list", "", "CULClass", "");
  RegRegisterWS("Hidden", "", "", "HiddenLClass", "");
  RegRegisterWS("Ghosts", "Ghost list", "", "GhostLClass", "");
  EXPECT_TRUE(GetRdp(1, false).has_value()) << "the entry without a list text counts";
  ASSERT_TRUE(GetRdp(1, true).has_value());
  EXPECT_EQ(GetRdp(1, true)->registerName, "GhostVc") << "it is not shown";
  EXPECT_FALSE(GetRdp(2, true).has_value());
  unsigned char text[256];
  GetRegisterText(0, text);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Customer list");
  GetRegisterText(5, text);
  EXPECT_EQ(text[0], 0);
  const int32_t savedIcon = cu->icon;
  cu->icon = 120;
  EXPECT_EQ(RegisterIcon(0, false), 120);
  EXPECT_EQ(RegisterIcon(0, true), 121);
  cu->icon = -1;
  EXPECT_EQ(RegisterIcon(0, false), 711);
  EXPECT_EQ(RegisterIcon(0, true), 710);
  EXPECT_EQ(RegisterIcon(1, false), 711) << "a name that is no register";
  EXPECT_EQ(RegisterIcon(7, false), 0);
  cu->icon = savedIcon;
  ClearRegTables(nullptr);
  int16_t v = 9, h = 9;
  EXPECT_FALSE(PixM4Size(4321, &v, &h));
  EXPECT_EQ(v, 0);
  EXPECT_EQ(h, 0);
  EXPECT_FALSE(PixM4Size(4321, nullptr, nullptr));
}

TEST_F(ListIconsTest, IconRectanglesCountNegativeCoordinatesFromTheFrame) {
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  M4Rect frame{};
  OSWindowRect(w, &frame);
  M4Rect r{};
  SetIconRect(w, -20, 30, &r);
  EXPECT_EQ(r.left, frame.right - 36);
  EXPECT_EQ(r.right, frame.right - 4);
  EXPECT_EQ(r.top, 14);
  EXPECT_EQ(r.bottom, 46);
  SetIconRect(0, -20, -20, &r);
  EXPECT_EQ(r.left, -36) << "no window: taken as given";
}

TEST_F(ListIconsTest, ClicksRunTheirHooks) {
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  LogCapture log;
  HandleRLClickOnRow(w, 7);
  EXPECT_EQ(log.count("rlclick 7"), 1) << log.text();
  LogCapture cg;
  auto item = [](int kind, int number, const char* recid) {
    pipeline_item i;
    i.kind = kind;
    i.number = number;
    i.recid = recid;
    return i;
  };
  HandleCGClickOnCell(w, false, item(3, 5, "SOMEID"));
  HandleCGClickOnCell(w, true, item(3, 5, ""));
  EXPECT_EQ(cg.count("click"), 0) << "record items run no hook";
  HandleCGClickOnCell(w, false, item(4, 70000, ""));
  HandleCGClickOnCell(w, true, item(4, 70000, ""));
  EXPECT_EQ(cg.count("cgclick 4 4464"), 1) << "16-bit values: " << cg.text();
  EXPECT_EQ(cg.count("cgdblclick 4 70000"), 1) << cg.text();
}

TEST_F(ListIconsTest, HeadersFramesAndTheColumnUnderAPoint) {
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  InitVcp(w);  // as the platform does when it makes the table
  HeadlessList* l = HeadlessListOf(w);
  M4Rect cell{100, 10, 117, 90};
  struct Case {
    int style;
    const char* first;  // kind of the first draw
    size_t draws;
  } cases[] = {{0, "g1header", 1}, {9, "g1header", 1}, {2, "line", 5}};
  for (const Case& c : cases) {
    WindowDesc(w)->style = c.style;
    l->draws.clear();
    M4FrameListHeader(w, cell, true, 0, 0);
    ASSERT_EQ(l->draws.size(), c.draws) << c.style;
    EXPECT_EQ(l->draws[0].kind, c.first) << c.style;
  }
  EXPECT_EQ(l->draws.back().pattern, 16) << "an active cell is filled in pattern 16";
  l->draws.clear();
  M4FrameListHeaderText(w, cell, false, 0, 0, 0, "Code");
  ASSERT_FALSE(l->draws.empty());
  EXPECT_EQ(l->draws.back().kind, "caption");
  EXPECT_EQ(l->draws.back().left, 13);
  EXPECT_EQ(l->draws.back().top, 112);
  // The drop frame: its top edge only when asked for.
  for (bool top : {false, true}) {
    l->draws.clear();
    NewDropFrameM4Rect(w, cell, top);
    EXPECT_EQ(l->draws.size(), top ? 4u : 3u);
  }
  // The themed style frames the drop area through the themed drawing layer
  // in pattern 106, its top and left one pixel out; style 10 keeps the
  // plain frame (the themed one would stop the program there).
  WindowDesc(w)->style = 8;
  l->draws.clear();
  {
    std::vector<OSDrawCall> calls;
    SetOSDrawSink([&calls](const OSDrawCall& c) { calls.push_back(c); });
    NewDropFrameM4Rect(w, cell, true);
    SetOSDrawSink(OSDrawSink());
    EXPECT_TRUE(l->draws.empty());
    const OSDrawCall* frame = nullptr;
    for (const OSDrawCall& c : calls)
      if (c.kind == "OSG1_DrawRect") frame = &c;
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pattern, 106);
    EXPECT_EQ(frame->points, (std::vector<int>{99, 9, 117, 90}));
  }
  WindowDesc(w)->style = 10;
  l->draws.clear();
  NewDropFrameM4Rect(w, cell, true);
  EXPECT_EQ(l->draws.size(), 4u);
  // RLHeader frames the list in styles 9 and 10 (three plain edges).
  l->draws.clear();
  RLHeader(w);
  EXPECT_EQ(l->draws.size(), 3u);
  WindowDesc(w)->style = 2;
  l->draws.clear();
  RLHeader(w);
  EXPECT_TRUE(l->draws.empty());

  // The column under a point: the middle of the second header cell.
  M4Rect second;
  GetRlcRect2(w, 0, 1, 2, &second);
  int col = 9;
  M4Rect hit{};
  const int32_t inside = int32_t((second.left + second.right) / 2) << 16 | ((second.top + second.bottom) / 2);
  ASSERT_NE(PtInM4Rlc(w, inside, &hit, &col), nullptr);
  EXPECT_EQ(col, 1);
  EXPECT_EQ(hit.left, second.left);
  const int32_t above = int32_t(second.left + 1) << 16 | uint16_t(second.top - 40);
  EXPECT_EQ(PtInM4Rlc(w, above, &hit, &col), nullptr);
  EXPECT_EQ(col, -1);
  EXPECT_LT(RLColPos(w, 0, false), RLColPos(w, 1, false)) << "headers run left to right";
  EXPECT_EQ(RLColPos(Open("SlWClass"), 0, false), -1) << "no record list";
}

TEST_F(ListIconsTest, TheGridLaysOutScrollsByRowsAndPaints) {
  const int w = Open("IcWClass");
  ASSERT_GT(w, 0);
  SetConfWIwidth(w);
  WindDesc* d = WindowDesc(w);
  acdesc* a = WindowAcd(w, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(d->iconCols, 5);
  EXPECT_EQ(a->page, 20) << "4 rows of 60";
  // Pages start on a row: 13 -> 10, -3 -> 0, past the end -> the last row.
  a->rows = 42;
  struct Case {
    int asked, first;
  } cases[] = {{13, 10}, {-3, 0}, {400, 40}, {5, 5}};
  for (const Case& c : cases) {
    ConfWSetScr(w, 0, c.asked);
    EXPECT_EQ(a->scroll, c.first) << c.asked;
  }
  d->iconPos = 3;
  ConfWSetScr(w, 0, 10);
  EXPECT_EQ(d->iconPos, 10) << "the selected icon comes along to the new page's first row";
  d->iconPos = 12;
  ConfWSetScr(w, 0, 10);
  EXPECT_EQ(d->iconPos, 12) << "kept on the first row";

  // Positions are absolute item numbers; an entry without an icon leaves
  // its cell empty.
  SetConfWIconBuffer(w, Icons({{"Alpha", 5}, {"Blank", 0}, {"Gamma", 7}}));
  int h0, v0, h2, v2;
  GetConfWPos(w, 10, &h0, &v0);
  GetConfWPos(w, 12, &h2, &v2);
  EXPECT_EQ(h2 - h0, 160);
  EXPECT_EQ(v2, v0);
  HeadlessList* l = HeadlessListOf(w);
  l->draws.clear();
  PaintIconList(w);
  std::vector<HeadlessDraw> icons;
  for (const HeadlessDraw& dr : l->draws)
    if (dr.kind == "icon") icons.push_back(dr);
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].text, "Alpha");
  EXPECT_EQ(icons[0].left, h0);
  EXPECT_EQ(icons[1].text, "Gamma");
  EXPECT_EQ(icons[1].left, h2);
  EXPECT_TRUE(icons[1].flag) << "item 12 is the selected icon";
  EXPECT_FALSE(icons[0].flag);
  int32_t number = 0;
  int16_t icon = 0;
  unsigned char name[256];
  ASSERT_TRUE(GetConf2WIcn(w, 2, &icon, nullptr, name, &number, nullptr, nullptr));
  EXPECT_EQ(number, 102);
  EXPECT_EQ(icon, 7);
  EXPECT_FALSE(GetConf2WIcn(w, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // A caption running past the buffer ends the walk.
  std::vector<uint8_t> cut = Icons({{"Alpha", 5}, {"Beta", 6}});
  cut.resize(cut.size() - 2);
  SetConfWIconBuffer(w, cut);
  EXPECT_TRUE(GetConf2WIcn(w, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(GetConf2WIcn(w, 1, nullptr, nullptr, name, nullptr, nullptr, nullptr));
  // Without the page routine the fetch gives an empty page of 0 items.
  FillConfW(w);
  EXPECT_TRUE(ConfWIconBuffer(w).empty());
  EXPECT_EQ(a->rows, 0);
}

// Type-ahead on a later page: the selected icon is an absolute item
// number, as painting and scrolling take it.
TEST_F(ListIconsTest, TypeAheadOnALaterPageUsesItemNumbers) {
  const int w = Open("IcWClass");
  ASSERT_GT(w, 0);
  SetConfWIwidth(w);
  WindDesc* d = WindowDesc(w);
  acdesc* a = WindowAcd(w, 0);
  a->rows = 40;
  ConfWSetScr(w, 0, 20);
  SetConfWIconBuffer(w, Icons({{"Bar", 1}, {"Cat", 1}, {"Baz", 1}, {"bat", 1}}));
  d->iconPos = -1;
  struct Step {
    int ch, selected;
  } steps[] = {{'b', 20}, {'B', 22}, {'B', 20}, {'C', 21}, {'X', 21}};
  for (const Step& s : steps) {
    EXPECT_TRUE(IconListHandleKey(w, s.ch)) << char(s.ch);
    EXPECT_EQ(d->iconPos, s.selected) << char(s.ch);
  }
  EXPECT_EQ(a->scroll, 20) << "the page stays";
  EXPECT_FALSE(IconListHandleKey(w, 8)) << "a control key";
  SetConfWIconBuffer(w, {});
  EXPECT_TRUE(IconListHandleKey(w, 'B')) << "an empty grid takes the key";
}

}  // namespace
