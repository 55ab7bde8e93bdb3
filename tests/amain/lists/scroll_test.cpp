// One scroll command through the whole chain on lists: the governing
// control, the part worked on the native scroller and the list that
// follows (a data list, a conference's icon grid).
#include "platform/osscroll.h"
#include "controls/w4scroll.h"
#include "lists/u4iconlist.h"
#include "lists/u4slkeys.h"
#include "lists/u4strlist.h"
#include "rlfixture.h"
#include "commands/w4keys.h"
#include "controls/w4control.h"

namespace {

constexpr const char kScrollUnits[] =
    "WINDOW ConferenceWClass BEGIN WINDOWBEGIN(\"Conference\", ConferenceWClass, 0, \"\");\n"
    "  SETWRECT(20, 40, 600, 340); IconList(30, 40, 465, 0, 0, \"\"); EndWindow; END;\n";

class ListScrollTest : public RlTest {
 protected:
  void SetUp() override {
    RlTest::SetUp();
    LoadUnits(kScrollUnits);
  }
};

TEST_F(ListScrollTest, ADataListScrollsByPageLineEndAndKnob) {
  const int w = Open("DlWClass");
  ASSERT_GT(w, 0);
  const int cn = WindowWcdp(w, 1)->dataListControl;
  ASSERT_GE(cn, 0);
  acdesc* a = WindowAcd(w, cn);
  a->rows = 100;
  a->page = 20;
  struct Case {
    int part;
    float knob;
    int32_t first;
  } cases[] = {
      {3, 0, 19},   // a page forward keeps one row in view
      {3, 0, 38},
      {5, 0, 39},   // a line
      {1, 0, 20},   // a page back
      {4, 0, 19},
      {-2, 0, 80},  // the end: the last full page
      {3, 0, 80},   // nothing past it
      {-3, 0, 0},   // the start
      {4, 0, 0},    // nothing before it
      {2, 0.5f, 40},   // the knob half way: (100 + 1 - 20) / 2
      {2, 1.0f, 80},   // the knob at the end
      {-1, 0, 80},  // no part: stays
  };
  for (const Case& c : cases) {
    OsScrollerDragTo(w, cn, c.knob);
    HandleScroll(w, cn, c.part);
    EXPECT_EQ(a->scroll, c.first) << "part " << c.part << " knob " << c.knob;
  }
}

TEST_F(ListScrollTest, TheIconGridScrollsByWholeRowsAndItsBarFollows) {
  const int w = Open("ConferenceWClass");
  ASSERT_GT(w, 0);
  const int bar = WindowWcdp(w, 1)->iconListControl;
  ASSERT_GE(bar, 0);
  static int native = 0;
  WindowAcd(w, bar)->native = &native;
  Wst().keyWn = int16_t(w);
  SetConfWIwidth(w);
  acdesc* grid = WindowAcd(w, 0);
  ASSERT_EQ(WindowDesc(w)->iconCols, 5);
  ASSERT_EQ(grid->page, 20);
  grid->rows = 42;
  WindowDesc(w)->vsp = 1;
  // A page forward: 0 + 20 - 1 = 19, which starts the row at 15.
  HandleScroll(w, bar, 3);
  EXPECT_EQ(grid->scroll, 15);
  EXPECT_EQ(OsScrollerOf(w, bar)->top, 22) << "the native bar: 42 items, 20 a page";
  EXPECT_EQ(OsScrollerOf(w, bar)->value, 15);
  HandleScroll(w, bar, -2);
  EXPECT_EQ(grid->scroll, 40) << "the end: the last row";
  EXPECT_EQ(OsScrollerOf(w, bar)->value, 22) << "past the top: shown at the top";
  HandleScroll(w, bar, -3);
  EXPECT_EQ(grid->scroll, 0);
}

}  // namespace

// Home and End in a record list (which has no scroll bar control of its
// own) scroll it to its first row and to its last page; the fetch of the
// rows then shown ends with the last record. A list shorter than a page
// stays at its top.
TEST_F(ListScrollTest, HomeAndEndGoToTheFirstAndLastRowsOfARecordList) {
  constexpr int32_t kHome = 0xF729, kEnd = 0xF72B;
  Customers(60);
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  RLNewAllRows(w, 0, RlControl(w, 0));
  ASSERT_EQ(List(w)->rlVisible, 25);
  ASSERT_EQ(FirstScrollbar(w), 0);
  EXPECT_EQ(HandleDKey(int16_t(w), kEnd, false, false, false), 1);
  EXPECT_EQ(OsGetRlTop(w), 35);
  RLNewAllRows(w, 0, RlControl(w, 0));
  EXPECT_EQ(Cell(w, 60, 0), "C060");
  EXPECT_EQ(HandleDKey(int16_t(w), kHome, false, false, false), 1);
  EXPECT_EQ(OsGetRlTop(w), 0);
  WClose(short(w), 1);

  const int shortList = Open("CUSClass");
  ASSERT_GT(shortList, 0);
  List(shortList)->rlCount = 11;
  List(shortList)->rlVisible = 25;
  EXPECT_EQ(HandleDKey(int16_t(shortList), kEnd, false, false, false), 1);
  EXPECT_EQ(OsGetRlTop(shortList), 0);
}
