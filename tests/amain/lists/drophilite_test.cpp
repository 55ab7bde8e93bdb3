// The frame around the drop target while something is dragged: edit
// fields, a record list and empty space, the drop field and the flags the
// drop reads, in a plain and a right-to-left window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/oslists.h"
#include "platform/osmouse.h"
#include "platform/oswindows.h"
#include "amain/commands/cmdfixture.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "base/m4area.h"
#include "links/l4archive.h"
#include "lists/u4drophilite.h"
#include "wire/c4writers.h"
#include "winmgr/w4archive.h"

namespace {

constexpr const char kListUnit[] =
    "WINDOW CUL2Class BEGIN WINDOWBEGIN(\"Customers\", CUL2Class, 1, \"\"); SETWRECT(20, 40, 620, 700); "
    "USEVIEW(CUVc); RECORDLIST(5, 10, 500, 416); RLCOLKEY(10, 0, \"Code\", Code, false, Code); "
    "EndWindow; END;\n";

class DropHilite : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    Track() = TrackState{};
    HeadlessMouseReset();
  }
  void TearDown() override {
    Track() = TrackState{};
    HeadlessMouseReset();
    CmdTest::TearDown();
  }
  static int32_t Centre(const M4Rect& r) { return MakeM4Point((r.top + r.bottom) / 2, (r.left + r.right) / 2); }
  static M4Rect FieldRect(int w, int cn) {
    M4Rect r{};
    GetFdRect(short(w), GetCdescp(short(w), short(cn)), &r, 1);
    return r;
  }
  static std::vector<std::string> Ops() {
    std::vector<std::string> out;
    for (const OsMouseCall& c : HeadlessMouseCalls()) out.push_back(c.op);
    return out;
  }
};

TEST_F(DropHilite, MovingBetweenTargetsMovesTheOneFrame) {
  LoadUnits(kListUnit);
  const int source = Open("CUL2Class");
  const int w = Open("CUDClass");
  Track().window = int16_t(source);
  const M4Rect name = FieldRect(w, 1), group = FieldRect(w, 2);
  RlistHiliteDropField(w, Centre(name));
  EXPECT_EQ(Track().dropField, 2);
  EXPECT_EQ(DropMark().window, w);
  EXPECT_EQ(DropMark().top, name.top);
  RlistHiliteDropField(w, Centre(group));
  EXPECT_EQ(Track().dropField, 3);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"MarkDropField", "UnmarkDropField", "MarkDropField"}));
  // Empty space: the frame goes, the mark tile becomes -100.
  RlistHiliteDropField(w, MakeM4Point(name.top - 5, 2));
  EXPECT_EQ(DropMark().window, 0);
  EXPECT_EQ(DropMark().tile, -100);
  EXPECT_FALSE(g_drop_field_on);
  // Window 0 with no frame shown draws nothing more.
  const size_t calls = HeadlessMouseCalls().size();
  RlistHiliteDropField(0, 0);
  EXPECT_EQ(HeadlessMouseCalls().size(), calls);
}

TEST_F(DropHilite, ARecordListTargetSetsItsFlagUntilAnEditFieldClearsIt) {
  LoadUnits(kListUnit);
  const int list = Open("CUL2Class");
  const int w = Open("CUDClass");
  Track().window = int16_t(w);
  M4Rect l{};
  GetRlRect(list, 0, &l);
  Track().dropField = 7;
  RlistHiliteDropField(list, Centre(l));
  EXPECT_TRUE(Track().overRecordList);
  EXPECT_EQ(Track().dropField, -1);
  EXPECT_EQ(DropMark().window, list);
  RlistHiliteDropField(w, Centre(FieldRect(w, 0)));
  EXPECT_FALSE(Track().overRecordList);
  EXPECT_EQ(Track().dropField, 1);
  // The list of the drag's own window is no target.
  Track().window = int16_t(list);
  RlistHiliteDropField(list, Centre(l));
  EXPECT_EQ(DropMark().window, 0);
}

TEST_F(DropHilite, ARightToLeftWindowFramesTheMirroredField) {
  LoadUnits(kListUnit);
  const int w = Open("CUDClass");
  WindowDesc(w)->mirrored = 1;
  M4Rect frame{};
  OSWindowRect(w, &frame);
  const M4Rect name = FieldRect(w, 1);
  const int left = frame.left + frame.right - name.right;
  RlistHiliteDropField(w, MakeM4Point((name.top + name.bottom) / 2, left + 1));
  EXPECT_EQ(Track().dropField, 2);
  EXPECT_EQ(DropMark().left, left);
  EXPECT_EQ(DropMark().right, left + name.right - name.left);
}

}  // namespace

namespace {

constexpr const char kArchiveUnit[] =
    "WINDOW ArchiveWClass BEGIN WINDOWBEGIN(\"Archive\", ArchiveWClass, 0, \"\"); SETWRECT(20, 40, 620, 500); "
    "EndWindow; END;\n";

// The archive area is a target (flag set, drop field -1) for a drag from
// another window; over the source window's own archive no frame shows.
TEST_F(DropHilite, TheArchiveAreaIsATargetButNotForItsOwnSource) {
  LoadUnits(std::string(kListUnit) + kArchiveUnit);
  const int source = Open("CUL2Class");
  const int archive = Open("ArchiveWClass");
  ASSERT_GT(archive, 0);
  M4Rect a{};
  ASSERT_TRUE(GetArchiveRect(archive, &a));
  CalcRect(archive, &a);
  Track().window = int16_t(source);
  Track().dropField = 4;
  RlistHiliteDropField(archive, Centre(a));
  EXPECT_TRUE(Track().overArchive);
  EXPECT_EQ(Track().dropField, -1);
  EXPECT_EQ(DropMark().window, archive);
  EXPECT_EQ(DropMark().top, a.top);
  Track().window = int16_t(archive);
  Track().overArchive = false;
  RlistHiliteDropField(archive, Centre(a));
  EXPECT_FALSE(Track().overArchive);
  EXPECT_EQ(DropMark().window, 0);
}

// Archive rows of kind 23 (folders) are targets of their own, framed where
// the native list shows them; a row of another kind frames the whole
// archive; rows scrolled past the archive's area take nothing; over its
// own archive a drag may still land on a folder row.
TEST_F(DropHilite, FolderRowsOfAnArchiveAreTargetsOfTheirOwn) {
  LoadUnits(std::string(kListUnit) + kArchiveUnit);
  const int source = Open("CUL2Class");
  const int archive = Open("ArchiveWClass");
  ASSERT_GT(archive, 0);
  // Forty rows, the second a note (kind 22), the others folders.
  m4area* rows = NewM4Area();
  ROSendLong(rows, 40);
  for (int i = 0; i < 40; i++) {
    const unsigned char text[] = "\x03row";
    ArchListRow(rows, int16_t(i == 1 ? 22 : 23), text, hstring(), hstring(), nullptr, nullptr, -1);
  }
  WindowDesc(archive)->archiveList = M4AreaToHandle(rows);
  FreeM4Area(rows);
  M4Rect a{};
  ASSERT_TRUE(GetArchiveRect(archive, &a));
  CalcRect(archive, &a);
  // The list scrolled by half a row: row 0 starts 9 pixels above its area.
  const int H = 18, y = a.top - 9;
  HeadlessSetArchList(archive, OsArchListGeometry{a.left + 2, y, 300, H});
  const int below = (a.bottom - y) / H + 1;  // the first row wholly below the area
  ASSERT_LT(below, 40);
  struct Case {
    const char* what;
    int source;
    int v, h;
    int row;       // the archive row taken; -1 the archive area; -2 none
  } cases[] = {
      {"folder row 2", source, y + 2 * H + 5, a.left + 20, 2},
      {"its last pixel", source, y + 3 * H - 1, a.left + 2 + 299, 2},
      {"the note row: the whole archive", source, y + H + 5, a.left + 20, -1},
      {"beside the rows", source, y + 2 * H + 5, a.left + 2 + 300, -1},
      {"visible part of row 0", source, a.top + 2, a.left + 20, 0},
      {"a row below the area", source, y + below * H + 5, a.left + 20, -2},
      {"its own archive's folder row", archive, y + 4 * H + 5, a.left + 20, 4},
      {"its own archive off the rows", archive, y + H + 5, a.left + 20, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Track().window = int16_t(c.source);
    Track().dropField = 4;
    Track().overArchive = false;
    RlistHiliteDropField(archive, MakeM4Point(c.v, c.h));
    EXPECT_EQ(Track().overArchiveRow, c.row >= 0);
    EXPECT_EQ(Track().archiveRowFlag, c.row >= 0);
    EXPECT_EQ(Track().overArchive, c.row >= -1);
    if (c.row == -2) {
      EXPECT_EQ(DropMark().window, 0);
      continue;
    }
    EXPECT_EQ(Track().dropField, -1);
    EXPECT_EQ(DropMark().window, archive);
    EXPECT_EQ(DropMark().tile, 0);
    if (c.row >= 0) {
      EXPECT_EQ(Track().archiveRow, c.row);
      EXPECT_EQ(DropMark().top, y + c.row * H);
      EXPECT_EQ(DropMark().bottom, y + c.row * H + H - 1);
      EXPECT_EQ(DropMark().left, a.left + 2);
      EXPECT_EQ(DropMark().right, a.left + 2 + 299);
    } else {
      EXPECT_EQ(DropMark().top, a.top);
    }
  }
}

TEST(ArchListRowRect, RowsFollowTheLayout) {
  HeadlessForgetLists(-1);
  M4Rect r{};
  EXPECT_FALSE(OSGetArchListRowRect(7, 0, &r));  // nothing laid out
  HeadlessSetArchList(7, OsArchListGeometry{10, -30, 200, 20});
  ASSERT_TRUE(OSGetArchListRowRect(7, 3, &r));
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 49);
  EXPECT_EQ(r.right, 209);
  EXPECT_FALSE(OSGetArchListRowRect(7, -1, &r));
  EXPECT_FALSE(OSGetArchListRowRect(7, 5000, &r));  // past the coordinates' range
  HeadlessForgetLists(7);
}

}  // namespace

