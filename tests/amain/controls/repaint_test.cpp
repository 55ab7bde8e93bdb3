// Repaint requests (from the main thread and from a worker) and the
// geometry rules of window definitions.
#include <gtest/gtest.h>

#include <thread>

#include "platform/osmainthread.h"
#include "base/m4thread.h"
#include "ctlfixture.h"

namespace {

class Repaint : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits();
    w = Open("IVDClass");
    other = Open("PlainWClass");
    ASSERT_GT(w, 0);
    ASSERT_GT(other, 0);
    ClearUpdate(w);
    ClearUpdate(other);
  }
  int w = 0, other = 0;
};

// A worker's request changes nothing until the main thread takes message 33.
TEST_F(Repaint, AWorkersRequestWaitsForTheMainThread) {
  const int reloads = HeadlessWindowOf(w)->tableReloads;
  std::thread worker([this] {
    InitThreadIfNeeded();
    SetUpdate(short(w), 1, 0);
  });
  worker.join();
  EXPECT_FALSE(IsUpdateSet(w));
  EXPECT_EQ(HeadlessWindowOf(w)->tableReloads, reloads);
  while (OSRunMainThreadCalls()) {
  }
  EXPECT_TRUE(IsUpdateSet(w));
  EXPECT_EQ(HeadlessWindowOf(w)->tableReloads, reloads + 1);
}

TEST_F(Repaint, LinkedWindowsAndPendingLoads) {
  WindowDesc(w)->cs.linkedWn = int16_t(other);
  const int reloads = HeadlessWindowOf(other)->tableReloads;
  SetUpdate(short(w), 0);
  EXPECT_TRUE(IsUpdateSet(w));
  EXPECT_TRUE(IsUpdateSet(other)) << "the linked window is repainted too";
  EXPECT_EQ(HeadlessWindowOf(other)->tableReloads, reloads + 1) << "with reload";
  // A window whose load is pending does not reload its lists now.
  WindowLoadNeeded(w);
  const int mine = HeadlessWindowOf(w)->tableReloads;
  SetUpdate(short(w));
  EXPECT_EQ(HeadlessWindowOf(w)->tableReloads, mine);
  EXPECT_FALSE(IsUpdateSet(0));
  EXPECT_FALSE(IsUpdateSet(101));
  SetPainting(w, true);
  EXPECT_TRUE(IsPainting(w));
  EXPECT_FALSE(IsPainting(0));
}

TEST_F(Repaint, RelativeRectanglesByRule) {
  M4Rect tile{100, 0, 400, 300};
  EXPECT_EQ(CalcRelH(tile, -40), 260);
  EXPECT_EQ(CalcRelH(tile, 40), 40);
  EXPECT_EQ(CalcRelV(tile, -10), 390);
  M4Rect field{30, -40, 0, -10};
  AdjustFieldRect(w, tile, &field);
  EXPECT_EQ(field.left, 262);  // left -40 from a right edge of 300: rule R2
  EXPECT_EQ(field.right, 292);
  EXPECT_EQ(field.top, 118);  // the baseline 30 in a tile at 100: 118..134
  EXPECT_EQ(field.bottom, 134);
  // In the window (its rectangle is the definition's: 600 wide, 460 high).
  M4Rect r{10, -40, -20, -10};
  CalcRect(w, &r);
  EXPECT_EQ(r.left, 600 - 40 + 2);
  EXPECT_EQ(r.bottom, 460 - 20);
  M4Rect n{10, -40, -20, -10};
  CalcTileNewRect(w, &n, 0);
  EXPECT_EQ(n.left, 600 - 40 + 1);
  EXPECT_EQ(n.bottom, 460 - 20 + 1);
}

// Matrix heights trim to whole rows; with no row height yet (0) nothing is
// trimmed rather than divided by zero.
TEST_F(Repaint, MatrixRectanglesTrimToWholeRows) {
  M4Rect m{100, 0, 200, 50};
  AdjustMRect(&m);
  EXPECT_EQ(m.bottom, 200 - (100 - 16) % 16);
  EXPECT_EQ(AdjustMHeight(100), 96);
  SetMatrixRowHeight(0);
  M4Rect z{100, 0, 200, 50};
  AdjustMRect(&z);
  EXPECT_EQ(z.bottom, 200);
  EXPECT_EQ(AdjustMHeight(100), 100);
  M4Rect a, b, list;
  GetMRect(w, 0, &a);
  GetM2Rect(w, 0, &b);
  EXPECT_EQ(b.top - a.top, 16) << "the header row";
  WindowDesc(w)->cs.rlRowHeight = 0;
  GetRlRect(w, 0, &list);  // no list: nothing, and no division
  SetMatrixRowHeight(16);
}

TEST_F(Repaint, TheFieldBoxOfAControl) {
  const Cdesc* first = GetCdescp(short(w), 0);
  M4Rect box;
  GetFdRect(short(w), first, &box);
  EXPECT_EQ(box.bottom - box.top, 16);
  EXPECT_FALSE(TileVis(w, -1));
  EXPECT_TRUE(TileVis(w, 0));
}

}  // namespace
