// Presses, drags and releases in the document layout editor: a window of
// type 11 on a form record whose rows are the objects, the handles of
// marked objects, picking, rubber bands, the armed tool and the view mode
// that hides objects; and the report designer's marks and drag ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/commands/cmdfixture.h"
#include "controls/w4dochit.h"
#include "controls/w4mouse.h"
#include "controls/w4track.h"
#include "forms/g4docmarks.h"
#include "forms/g4repgenhooks.h"
#include "forms/g4repgenmarks.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4val.h"

namespace {

constexpr const char kDocUnits[] =
    "WINDOW DocWClass BEGIN WINDOWBEGIN(\"Layout\", DocWClass, 11, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(DocVc); DataList(10, 30, 590, 390, \"Paper\"); EndWindow; END;\n";

struct Obj {
  int left, top, right, bottom;
  int notLast = 0;
};

class DocHit : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    Track() = TrackState{};
    DocLayoutScale() = 1.0;
    DocViewMode() = -1;
    DocOriginX() = DocOriginY() = 0;
    LoadUnits(kDocUnits);
    w = Open("DocWClass");
    ASSERT_GT(w, 0);
  }
  void TearDown() override {
    Track() = TrackState{};
    DocViewMode() = 0;
    DocLayoutScale() = 1.0;
    CmdTest::TearDown();
  }
  void Objects(const std::vector<Obj>& objs) {
    FileDesc2* reg = WindowFile(w);
    for (size_t i = 0; i < objs.size(); i++) {
      row r(reg);
      r.set_integer("unitType", 1);
      const int edges[4] = {objs[i].left, objs[i].top, objs[i].right, objs[i].bottom};
      const char* names[4] = {"unitH1", "unitV1", "unitH2", "unitV2"};
      for (int e = 0; e < 4; e++) {
        m4val v{};
        FloatToVal(edges[e], &v);
        r.set_val(names[e], v);
      }
      r.set_integer("unitNotLast", int16_t(objs[i].notLast));
      MatRowPut(reg, 0, GetRa(w), int(i), r.get_dpr());
    }
    // A new form: its objects can be edited.
    WindowDesc(w)->rs = 1;
  }
  bool Press(int v, int h, bool shift = false) {
    M4StopTrack(0);
    return M4HitControl(w, w, MakeM4Point(v, h), shift, false, nullptr);
  }
  void Release(int v, int h) { M4EndTrack(w, w, MakeM4Point(v, h), false); }
  M4Rect Rect(int n) {
    M4Rect r{};
    DocGetLocalRect(short(w), short(n), &r);
    return r;
  }
  int w = 0;
};

TEST_F(DocHit, RectanglesFollowScaleOriginAndViewMode) {
  Objects({{10, 20, 110, 60, 1}});
  DocLayoutScale() = 2.0;
  EXPECT_EQ(Rect(0).left, 20);
  EXPECT_EQ(Rect(0).top, 40);
  EXPECT_EQ(Rect(0).right, 220);
  EXPECT_EQ(Rect(0).bottom, 120);
  DocOriginY() = 5;
  EXPECT_EQ(Rect(0).top, 30);
  DocViewMode() = 2;  // last page: the row is hidden
  EXPECT_EQ(Rect(0).left, 32767);
  EXPECT_EQ(Rect(0).bottom, 32767);
}

TEST_F(DocHit, MarkListOrderAndReplacement) {
  Objects({{50, 50, 60, 60}, {70, 50, 80, 60}, {90, 50, 100, 60}, {110, 50, 120, 60}});
  EXPECT_EQ(DocMarked(short(w), 2), -1);
  SetSelDoc(short(w), 2, false);
  EXPECT_EQ(DocMarked(short(w), 2), 0);
  SetSelDoc(short(w), 0, true);
  SetSelDoc(short(w), 0, true);  // no toggle
  EXPECT_EQ(DocMarks(short(w)), (std::vector<int16_t>{2, 0}));
  SetSelDoc(short(w), 3, false);
  EXPECT_EQ(DocMarks(short(w)), (std::vector<int16_t>{3}));
  SetSelDoc(short(w), 1, true);
  SetSelDoc(short(w), 1, false);
  EXPECT_EQ(DocMarks(short(w)), (std::vector<int16_t>{1}));
  DocDesel(w, 3);
  EXPECT_TRUE(DocMarks(short(w)).empty());
}

TEST_F(DocHit, HandlesPickingBandsAndTheArmedTool) {
  // Object 0 covers object 1's top-left corner; object 2 is a line of
  // zero height.
  Objects({{100, 100, 300, 300}, {200, 200, 260, 260}, {400, 150, 500, 150}});
  SetSelDoc(short(w), 1, false);
  struct Case {
    const char* what;
    int v, h;
    bool shift;
    int mode;
    int startV, startH, edge;
  } cases[] = {
      {"top-left corner of the marked object", 200, 200, false, 9, 260, 260, 0},
      {"bottom-left corner 2 off", 262, 198, false, 9, 200, 260, 0},
      {"middle of its right edge", 230, 260, false, 10, 230, 260, 2},
      {"the line, one pixel above", 149, 450, false, 7, 149, 450, 2},
      {"the line, one pixel below", 151, 450, false, 7, 151, 450, 2},
  };
  for (const Case& c : cases) {
    SetSelDoc(short(w), 1, false);
    EXPECT_TRUE(Press(c.v, c.h, c.shift)) << c.what;
    EXPECT_EQ(Track().mode, c.mode) << c.what;
    EXPECT_EQ(Track().startV, c.startV) << c.what;
    EXPECT_EQ(Track().startH, c.startH) << c.what;
    if (c.mode != 9) {
      EXPECT_EQ(Track().edgeOrRow, c.edge) << c.what;
    }
  }
  DocDesel(w, -1);
  EXPECT_TRUE(Press(152, 450));  // two pixels below the line: empty paper
  EXPECT_EQ(Track().mode, 8);
  // Picking object 0 (in front of object 1) marks it alone; with shift
  // it is added; empty paper with shift keeps the marks, without clears.
  SetSelDoc(short(w), 1, false);
  EXPECT_TRUE(Press(120, 120));
  EXPECT_EQ(Track().mode, 7);
  EXPECT_EQ(DocMarks(short(w)), (std::vector<int16_t>{0}));
  SetSelDoc(short(w), 1, true);
  EXPECT_TRUE(Press(350, 50, true));
  EXPECT_EQ(DocMarks(short(w)), (std::vector<int16_t>{0, 1}));
  EXPECT_TRUE(Press(350, 50, false));
  EXPECT_TRUE(DocMarks(short(w)).empty());
  // An armed tool starts a new object anywhere in the design area and
  // keeps its kind; outside the area the press is not the editor's.
  auto armed = [&](int v, int h) {
    M4StopTrack(0);
    Track().value = 3;
    return M4HitControl(w, w, MakeM4Point(v, h), false, false, nullptr);
  };
  EXPECT_TRUE(armed(120, 120));
  EXPECT_EQ(Track().mode, 8);
  EXPECT_EQ(Track().value, 3);
  EXPECT_FALSE(armed(450, 650));
}

// Two marked objects whose handles overlap: the earlier row's handle wins.
TEST_F(DocHit, OverlappingHandlesGoToTheEarlierObject) {
  Objects({{100, 100, 200, 200}, {202, 202, 300, 300}});
  SetSelDoc(short(w), 1, false);
  SetSelDoc(short(w), 0, true);
  EXPECT_TRUE(Press(201, 201));
  EXPECT_EQ(Track().mode, 9);
  EXPECT_EQ(Track().rect.left, 100);  // row 0's rectangle
  EXPECT_EQ(Track().startH, 100);     // its top-left corner is fixed
}

TEST_F(DocHit, HiddenObjectsAreNeitherPickedNorResized) {
  Objects({{100, 100, 300, 300, 1}});
  SetSelDoc(short(w), 0, false);
  DocViewMode() = 2;
  EXPECT_TRUE(Press(100, 100));
  EXPECT_EQ(Track().mode, 8);  // a band on empty paper
  DocViewMode() = -1;
  SetSelDoc(short(w), 0, false);
  EXPECT_TRUE(Press(100, 100));
  EXPECT_EQ(Track().mode, 9);
}

TEST_F(DocHit, ReleasesMoveResizeAndMarkByBand) {
  Objects({{100, 100, 200, 200}, {300, 100, 350, 150}});
  auto left = [&](int n) { return Rect(n).left; };
  // A move of 3 pixels in total is a click; 4 moves the object.
  for (int dh : {3, 4}) {
    const int before = left(0);
    ASSERT_TRUE(Press(150, 150));
    ASSERT_EQ(Track().mode, 7);
    M4TrackControl(w, MakeM4Point(150 + dh - 2, 150 + 2), 0);
    Release(150 + dh - 2, 150 + 2);
    EXPECT_EQ(left(0) - before, dh == 3 ? 0 : 2) << dh;
  }
  // A corner drag gives the object the band.
  SetSelDoc(short(w), 0, false);
  const M4Rect r0 = Rect(0);
  ASSERT_TRUE(Press(r0.top, r0.left));
  ASSERT_EQ(Track().mode, 9);
  M4TrackControl(w, MakeM4Point(r0.top - 10, r0.left - 20), 0);
  Release(r0.top - 10, r0.left - 20);
  EXPECT_EQ(Rect(0).left, r0.left - 20);
  EXPECT_EQ(Rect(0).top, r0.top - 10);
  EXPECT_EQ(Rect(0).right, r0.right);
  // A band marks the objects strictly inside it: touching is not inside.
  DocDesel(w, -1);
  ASSERT_TRUE(Press(99 - 10, 299));
  M4TrackControl(w, MakeM4Point(150, 350), 0);
  Release(150, 350);
  EXPECT_TRUE(DocMarks(short(w)).empty());
  ASSERT_TRUE(Press(99 - 10, 299));
  M4TrackControl(w, MakeM4Point(151, 351), 0);
  Release(151, 351);
  EXPECT_EQ(DocMarks(short(w)), (std::vector<int16_t>{1}));
}

TEST_F(DocHit, DesignerMarksAndDragEnds) {
  const M4Rect a{10, 10, 20, 50}, b{30, 10, 40, 50};
  EXPECT_TRUE(SetSelRepGen(w, 3, &a, 2, 1, false));
  EXPECT_TRUE(SetSelRepGen(w, 5, &b, 4, 1, true));
  EXPECT_FALSE(SetSelRepGen(w, 5, &b, 4, 1, true));  // with extend: no change
  EXPECT_EQ(RepGenMarks(short(w)).size(), 2u);
  EXPECT_FALSE(SetSelRepGen(w, 5, &b, 4, 1, false));  // the others go
  ASSERT_EQ(RepGenMarks(short(w)).size(), 1u);
  EXPECT_EQ(RepGenMarks(short(w))[0].row, 5);
  EXPECT_EQ(RepGenMarks(short(w))[0].type, 4);
  // A row drag released on a designer window drops the row there; without
  // a drop a double click inside opens the row's inspector.
  static std::string heard;
  const RepGenHooks saved = gRepGenHooks;
  gRepGenHooks.dropDef = [](short, int32_t, short row) { heard = "definition row " + std::to_string(row) + " dropped"; };
  gRepGenHooks.dropSect = [](short, int32_t, short row, short dh, short dv) {
    heard = "section item " + std::to_string(row) + " dropped moved by " + std::to_string(dh) + "," +
            std::to_string(dv);
  };
  gRepGenHooks.openRow = [](short, short row) { heard = "inspector of row " + std::to_string(row); };
  struct Case {
    int mode;
    bool drop, doubleClick;
    const char* line;
  } cases[] = {{38, true, false, "definition row 5 dropped"},
               {39, true, false, "section item 5 dropped moved by 4,0"},
               {38, false, true, "inspector of row 5"},
               {38, false, false, ""}};
  for (const Case& c : cases) {
    heard.clear();
    TrackState& t = Track();
    t = TrackState{};
    t.mode = c.mode;
    MarkTrackPress(w);
    t.rect = M4Rect{0, 0, 100, 100};
    t.edgeOrRow = 5;
    t.startV = t.lastV = 20;
    t.startH = t.lastH = 20;
    t.doubleClick = c.doubleClick;
    if (c.drop) t.dropWn = int16_t(w);
    M4EndTrack(w, w, MakeM4Point(20, 24), false);
    EXPECT_EQ(heard, c.line) << c.mode;
  }
  gRepGenHooks = saved;
}

}  // namespace
