// Where windows open: a window without a mother at its definition's top
// and size, centred across the screen; windows without a saved place
// moved on so that none lies exactly over another; a saved place taken
// again, even over another window.
#include "cmdfixture.h"
#include "defs/d8defsenv.h"
#include "output/r4jobarea.h"
#include "winmgr/w4saved.h"

namespace {

constexpr const char kPlaceUnits[] =
    "WINDOW TallWClass BEGIN WINDOWBEGIN(\"Tall\", TallWClass, 0, \"\"); SETWRECT(100, 200, 400, 700); "
    "EndWindow; END;\n"
    "WINDOW CornerWClass BEGIN WINDOWBEGIN(\"Corner\", CornerWClass, 0, \"\"); SETWRECT(-10, 30, 290, 230); "
    "EndWindow; END;\n";

class Places : public CmdTest {
 protected:
  void DeclareMore() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "WRVc"}, {RecordField, "Sign", M4Str, 10}, {RecordField, "WClassName", M4Str, 60},
             {RecordField, "Subset", M4Str, 60}, {RecordField, "vis", M4Long}, {RecordField, "rttop", M4Long},
             {RecordField, "rtleft", M4Long}, {RecordField, "rtbottom", M4Long}, {RecordField, "rtright", M4Long},
             {RecordField, "startKey", M4Long}, {RecordField, "sortorder", M4Long}, {RecordField, "firsttile", M4Long},
             {RecordField, "firstflip", M4Long}, {RecordField, "keepopenf", M4Long}, {MainKeyBegin, "Sign"},
             {KeySegment, "Sign"}, {KeySegment, "WClassName"}, {KeySegment, "Subset"}, {KeyBegin, "ClassKey"},
             {KeySegment, "WClassName"}, {KeyBegin, "SignKey"}, {KeySegment, "Sign"}, {KeySegment, "WClassName"},
             {KeySegment, "Subset"}, {EndRecord}});
  }
  void SetUp() override {
    CmdTest::SetUp();
    wasOpen_ = gdefsp->localDBOpen;
    gdefsp->localDBOpen = 1;  // the saved places live in the local database
  }
  void TearDown() override {
    gdefsp->localDBOpen = wasOpen_;
    CmdTest::TearDown();
  }
  static M4Rect Place(int wn) {
    M4Rect r{};
    GetWrt(wn, &r);
    return r;
  }
  static std::vector<int> Corner(int wn) {
    const M4Rect r = Place(wn);
    return {r.top, r.left, r.bottom - r.top, r.right - r.left};
  }
  uint8_t wasOpen_ = 0;
};

TEST_F(Places, AWindowWithoutAMotherKeepsItsTopAndSizeAcrossTheScreensMiddle) {
  LoadUnits(kPlaceUnits);
  M4Rect screen{};
  SetScreenRect(0, &screen);
  const int tall = Open("TallWClass");
  ASSERT_GT(tall, 0);
  const int width = 300, height = 500;
  const int left = screen.left + (screen.right - screen.left - width) / 2;
  EXPECT_EQ(Corner(tall), (std::vector<int>{200, left, height, width}));
  // The definition's negative left is centred away like any other; a
  // second window of the class moves on by one step.
  const int corner = Open("CornerWClass");
  EXPECT_EQ(Place(corner).top, 30);
  const int again = Open("TallWClass");
  EXPECT_EQ(Corner(again), (std::vector<int>{222, left + 22, height, width}));
}

// Three windows of a class opened from the same mother lie one step apart;
// the fourth finds the second's place free again once it closed.
TEST_F(Places, WindowsWithoutAPlaceNeverLieExactlyOverAnother) {
  LoadUnits(kPlaceUnits);
  const int mother = Open("TallWClass");
  ASSERT_GT(mother, 0);
  const int first = Open("CUDClass", nullptr, short(mother));
  const int second = Open("CUDClass", nullptr, short(mother));
  const int third = Open("CUDClass", nullptr, short(mother));
  const M4Rect a = Place(first), b = Place(second), c = Place(third);
  EXPECT_EQ(std::vector<int>({b.top - a.top, b.left - a.left, c.top - b.top, c.left - b.left}),
            std::vector<int>({22, 22, 22, 22}));
  EXPECT_EQ(b.right - b.left, a.right - a.left);
  WClose(short(second), 1);
  const int fourth = Open("CUDClass", nullptr, short(mother));
  EXPECT_EQ(Place(fourth).top, b.top);
  EXPECT_EQ(Place(fourth).left, b.left);
}

// A place saved with Save Position is where the class opens from then on,
// over another window of the class if need be; its size is the
// definition's (not sizable).
TEST_F(Places, ASavedPlaceIsTakenAgain) {
  LoadUnits(kPlaceUnits);
  const int w = Open("CUDClass");
  ASSERT_GT(w, 0);
  const M4Rect moved{300, 250, 560, 650};
  SizeToWrt(w, &moved);
  SaveWindPos(short(w));
  EXPECT_EQ(WindowDesc(w)->hassaved, 1);
  WClose(short(w), 1);
  const int again = Open("CUDClass");
  EXPECT_EQ(Corner(again), (std::vector<int>{300, 250, 260, 400}));
  const int over = Open("CUDClass");
  EXPECT_EQ(Corner(over), Corner(again));
  // Restore Position forgets it: the next window opens at the default.
  RestoreWrt(short(over));
  WClose(short(again), 1);
  WClose(short(over), 1);
  const int fresh = Open("CUDClass");
  EXPECT_EQ(Place(fresh).top, 40);
}

// A report window opens at the thread's pending report place when one is
// left (a recalculated report's), else at the saved place of its class,
// which it never records as its own; the pending place is taken once.
TEST_F(Places, AReportWindowOpensAtThePendingPlaceElseAtTheSavedOne) {
  LoadUnits("WINDOW RepWClass BEGIN WINDOWBEGIN(\"Report\", RepWClass, 0, \"\"); SETWRECT(40, 40, 300, 440); "
            "EndWindow; END;\n");
  const int w = Open("RepWClass");
  ASSERT_GT(w, 0);
  const M4Rect moved{300, 250, 560, 650};
  SizeToWrt(w, &moved);
  SaveWindPos(short(w));
  WClose(short(w), 1);
  const int saved = Open("RepWClass");
  ASSERT_GT(saved, 0);
  EXPECT_EQ(Corner(saved), (std::vector<int>{300, 250, 400, 260})) << "the definition's size: not sizable";
  EXPECT_EQ(WindowDesc(saved)->hassaved, 0);
  int16_t* pending = ThreadPrintJob().reopenRect;
  pending[0] = 120, pending[1] = 130, pending[2] = 420, pending[3] = 630;
  const int recalculated = Open("RepWClass");
  EXPECT_EQ(Corner(recalculated), (std::vector<int>{120, 130, 300, 500})) << "over the open one, not moved on";
  EXPECT_EQ(pending[0], -1);
  WClose(short(saved), 1);
  WClose(short(recalculated), 1);
}

}  // namespace
