// Presses in the report designer ("RepGenDClass"): a designer window on a
// report definition record whose rows fill its three panes, the
// definitions list (tile 1), the sections laid out as on paper (tile 2)
// and the criteria preview (tile 3), each pressed through M4HitControl
// with the tab shown, the window and its panes scrolled.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/osmouse.h"
#include "amac/shellviews.h"
#include "controls/w4mouse.h"
#include "controls/w4scroll.h"
#include "controls/w4openrec.h"
#include "controls/w4track.h"
#include "ctlfixture.h"
#include "designerwin.h"
#include "defs/d8controls.h"
#include "defs/d8winviews.h"
#include "forms/g4repgenhit.h"
#include "forms/g4repgenhooks.h"
#include "forms/g4repgenmarks.h"
#include "records/m4record.h"
#include "values/m4val.h"

namespace {

struct Def {
  int type;
  int setNo = 0, sectNo = 0, kind = 0;
  int left = 0, right = 0, height = 0;
  int posH = 0, posV = 0, width = 0;
  const char* s3 = "";
};

class RepGenHit : public dbfixture::OwnRegistersDbTest {
 public:
  void SetUp() override {
    using namespace dictdecl;
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "RepGenVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "SpecWidth", M4Long},
             {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Type", M4Int},
             {ArrayField, "Left", M4Long}, {ArrayField, "Right", M4Long}, {ArrayField, "Kind", M4Int},
             {ArrayField, "SetNo", M4Int}, {ArrayField, "SectNo", M4Int}, {ArrayField, "Height", M4Val},
             {ArrayField, "PosH", M4Long}, {ArrayField, "PosV", M4Long}, {ArrayField, "Width", M4Long},
             {ArrayField, "S3", M4Str, 20}, {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
             {EndRecord}});
    CreateDatabase();
    InstallLayerSeams();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    ggp->sw.noIdleTasksInUI = 1;
    savedHooks_ = gOSViewHooks;
    DefineDesignerWindow();
    w = WOpen("RepGenDClass", nullptr, 0, 0, nullptr);
    ASSERT_GT(w, 0);
    reg = WindowFile(w);
    ASSERT_NE(reg, nullptr);
  }
  void TearDown() override {
    Track() = TrackState{};
    gOSViewHooks = savedHooks_;
    DesignerShownTile() = 0;
    for (int n = 1; n <= 100; n++)
      if (WindowOpen(n)) WClose(short(n), 1);
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    ClearAllWindowDefs();
    OwnRegistersDbTest::TearDown();
  }

  void Rows(const std::vector<Def>& defs) {
    for (size_t i = 0; i < defs.size(); i++) {
      const Def& d = defs[i];
      row r(reg);
      r.set_integer("Type", int16_t(d.type));
      r.set_long("Left", d.left);
      r.set_long("Right", d.right);
      r.set_integer("Kind", int16_t(d.kind));
      r.set_integer("SetNo", int16_t(d.setNo));
      r.set_integer("SectNo", int16_t(d.sectNo));
      m4val h{};
      SetM4Val(&h, d.height);
      r.set_val("Height", h);
      r.set_long("PosH", d.posH);
      r.set_long("PosV", d.posV);
      r.set_long("Width", d.width);
      r.set_cstring("S3", d.s3);
      MatRowPut(reg, 0, GetRa(w), int(i), r.get_dpr());
    }
  }
  // A press at a point of the designer's panes (the window's press point
  // is moved by the window's scroll offset; the tabs lie at the top).
  bool Press(int dv, int dh, bool shift = false, bool doubleClick = false) {
    M4StopTrack(0);
    const int v = dv + WindowDesc(w)->scrollV;
    return M4HitControl(w, w, MakeM4Point(v, dh), shift, doubleClick, nullptr);
  }
  void Scroll(int tile, int nth, int value) {
    const int cn = nth == 0 ? GetTileVScrollCn(w, tile) : GetTileHScrollCn(w, tile);
    ASSERT_GE(cn, 0);
    WindowAcd(w, cn)->scroll = value;
  }

  glExecType* exec = nullptr;
  FileDesc2* reg = nullptr;
  int w = 0;

 private:
  OSViewHooks savedHooks_{};
};

// The definitions pane lists sets, variables, code and the like, 16
// pixels a row from its scroll position; the window's own scroll offset
// moves the press point (100 pressed in a window scrolled by 30 is 79 in
// the pane).
TEST_F(RepGenHit, DefinitionRowsStartARowDrag) {
  // Row 0 (an input) and row 4 (a field) are not listed.
  Rows({{4}, {2, 0, 0, 0, 1}, {3}, {7}, {12}, {14}, {3}, {3}, {3}});
  DesignerShownTile() = 1;
  M4Rect pane{};
  RepGenDefsRect(short(w), 1, &pane);
  M4Rect tile{};
  GetTileRect(w, 1, &tile);
  EXPECT_EQ(pane.top, tile.top + 57);
  EXPECT_EQ(pane.left, tile.left + 8);
  EXPECT_EQ(pane.bottom, tile.bottom - 21);
  EXPECT_EQ(pane.right, tile.right - (ScrollBarWidthWn(w) + 12));

  // The listed rows in order: 1, 2, 3, 5, 6, 7, 8.
  const int listed[] = {1, 2, 3, 5, 6, 7, 8};
  struct Case {
    int scrollV, barScroll, dv;  // dv: offset from the pane's top
    int row;                     // -1: no hit
  } cases[] = {
      {0, 0, 0, 0},         {0, 0, 16 * 3 + 4, 3},  // the field row is skipped
      {0, 2, 4, 0},         {0, 0, 16 * 7 + 1, -1}, // below the last row
      {30, 0, 16 * 4 + 8, 4},
  };
  for (const Case& c : cases) {
    WindowDesc(w)->scrollV = c.scrollV;
    Scroll(1, 0, c.barScroll);
    RepGenDesel(short(w), -1);
    const bool taken = Press(pane.top + c.dv, pane.left + 20);
    SCOPED_TRACE(c.dv);
    if (c.row < 0) {
      EXPECT_FALSE(taken);
      EXPECT_EQ(Track().mode, 0);
      continue;
    }
    EXPECT_TRUE(taken);
    EXPECT_EQ(Track().mode, 38);
    const int row = listed[c.row + c.barScroll];
    EXPECT_EQ(Track().edgeOrRow, row);
    EXPECT_EQ(Track().startV, pane.top + c.dv);
    EXPECT_EQ(Track().rect.top, pane.top + 16 * c.row);
    const std::vector<RepGenMark> marks = RepGenMarks(short(w));
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].row, row);
    EXPECT_EQ(marks[0].tile, 1);
  }
  // The window scrolled by 30: a press at 100 lands at 70 in the pane, and
  // a double click released there opens that row's inspector.
  WindowDesc(w)->scrollV = 30;
  Scroll(1, 0, 0);
  const int dv = 70;
  const int k = (dv - pane.top) / 16;
  ASSERT_GE(k, 0);
  ASSERT_LT(k, 7);
  M4StopTrack(0);
  ASSERT_TRUE(M4HitControl(w, w, MakeM4Point(100, pane.left + 20), false, true, nullptr));
  EXPECT_EQ(Track().startV, 70);
  EXPECT_EQ(Track().edgeOrRow, listed[k]);
  static int opened = -1;
  const RepGenHooks saved = gRepGenHooks;
  gRepGenHooks.openRow = [](short, short row) { opened = row; };
  M4EndTrack(w, w, MakeM4Point(100, pane.left + 20), false);
  gRepGenHooks = saved;
  EXPECT_EQ(opened, listed[k]);
}

// The sections pane: section headers, a line's empty space (its Row), the
// fields on it (narrow ones 5 pixels wide at least) and dividers, walked
// in the order the report prints them; in drop mode a field gives way to
// its line.
TEST_F(RepGenHit, SectionItemsInPrintOrder) {
  Rows({
      {2, 0, 0, 0, 1},                // 0 set 1
      {13, 1, 0, 1},                  // 1 set 1, section kind 1 (walked after the report's own)
      {17, 1, 1, 0, 0, 0, 20},        // 2 its line, 20 high
      {12, 1, 1, 0, 100, 200},        // 3 a field on it
      {15, 1, 1, 0, 0, 300},          // 4 a divider
      {13, -1, 0, 4},                 // 5 the report's header section
      {17, -1, 4, 0, 0, 0, 15},       // 6 its line
      {18, -1, 4, 0, 10, 12},         // 7 a text 2 wide
      {13, 1, 0, 3},                  // 8 set 1, kind 3, no lines
  });
  DesignerShownTile() = 2;
  M4Rect pane{};
  RepGenSectionsRect(short(w), 2, &pane);
  const int L = pane.left + 2, T0 = pane.top + 2;
  // The report header (kind 4) comes first: 21 for its header plus its
  // 16-pixel line; then set 1's kind 1: 21 + 21 + 6; then kind 3.
  const int T1 = T0 + 37, T2 = T1 + 48;
  struct Case {
    const char* what;
    int v, h;
    int type, row, mode;  // type -1: no hit
  } cases[] = {
      {"report header", T0 + 5, L + 50, 13, 5, 38},
      {"narrow text widened", T0 + 25, L + 14, 18, 7, 39},
      {"empty space of the line", T0 + 25, L + 50, 17, 6, 39},
      {"set 1 header", T1 + 3, L + 400, 13, 1, 38},
      {"field", T1 + 30, L + 150, 12, 3, 39},
      {"line beside the field", T1 + 30, L + 250, 17, 2, 39},
      {"divider", T1 + 42, L + 150, 15, 4, 39},
      {"kind 3 header", T2 + 3, L + 5, 13, 8, 38},
      {"below every section", T2 + 40, L + 5, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    short type = 0, row = -1;
    M4Rect r{};
    EXPECT_EQ(PtInRepGenSections(short(w), MakeM4Point(c.v, c.h), 2, &type, &r, &row, false), c.type >= 0);
    if (c.type >= 0) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(row, c.row);
    }
    EXPECT_EQ(Press(c.v, c.h), c.type >= 0);
    EXPECT_EQ(Track().mode, c.mode);
    if (c.mode) {
      EXPECT_EQ(Track().edgeOrRow, c.row);
    }
  }
  // Drop mode: the field's place is its line's.
  short type = 0, row = -1;
  M4Rect r{};
  ASSERT_TRUE(PtInRepGenSections(short(w), MakeM4Point(T1 + 30, L + 150), 2, &type, &r, &row, true));
  EXPECT_EQ(type, 17);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(r.top, T1 + 19);
  EXPECT_EQ(r.bottom, T1 + 39);
  // Scrolled 5 down and 10 right, the same item is 5 higher and 10 left.
  Scroll(2, 0, 5);
  Scroll(2, 1, 10);
  ASSERT_TRUE(PtInRepGenSections(short(w), MakeM4Point(T1 + 30 - 5, L + 150 - 10), 2, &type, &r, &row, false));
  EXPECT_EQ(row, 3);
  // A tab not on screen takes nothing.
  Scroll(2, 0, 0);
  Scroll(2, 1, 0);
  DesignerShownTile() = 1;
  EXPECT_FALSE(Press(T1 + 30, L + 150));
}

// Dragged over the sections pane (the pointer given as a press gives
// it), a line is framed as the drop target; the
// frame stays while the pointer moves within the line, goes off the
// sections, and a dragged field gets its target unframed.
TEST_F(RepGenHit, DropTargetFramedWhileDragging) {
  Rows({{2, 0, 0, 0, 1}, {13, 1, 0, 1}, {17, 1, 1, 0, 0, 0, 20}, {12, 1, 1, 0, 100, 200}});
  DesignerShownTile() = 2;
  M4Rect pane{};
  RepGenSectionsRect(short(w), 2, &pane);
  const int L = pane.left + 2, T = pane.top + 2;  // set 1's kind 1 is the only section
  HeadlessMouseReset();
  Track().mode = 39;
  Track().value = 17;
  auto frames = [] {
    int n = 0;
    for (const OsMouseCall& c : HeadlessMouseCalls()) n += c.op == "MarkDropField";
    return n;
  };
  RepGenHiliteDropField(short(w), MakeM4Point(T + 30, L + 150));
  EXPECT_EQ(Track().dropWn, w);
  EXPECT_TRUE(g_drop_field_on);
  EXPECT_EQ(DropMark().top, T + 19);
  EXPECT_EQ(DropMark().bottom, T + 39);
  const int drawn = frames();
  RepGenHiliteDropField(short(w), MakeM4Point(T + 25, L + 300));
  EXPECT_EQ(frames(), drawn);
  EXPECT_TRUE(g_drop_field_on);
  RepGenHiliteDropField(short(w), MakeM4Point(T + 200, L + 5));
  EXPECT_EQ(Track().dropWn, 0);
  EXPECT_FALSE(g_drop_field_on);
  Track().value = 12;
  RepGenHiliteDropField(short(w), MakeM4Point(T + 30, L + 150));
  EXPECT_EQ(Track().dropWn, w);
  EXPECT_FALSE(g_drop_field_on);
}

// The criteria preview: inputs, selections with a label, check boxes,
// radio buttons and texts where the criteria window shows them,
// within its width; an input without a width reaches 38 pixels short of
// the preview's right edge, as it is drawn.
TEST_F(RepGenHit, CriteriaInputsAreMarkedAndHeld) {
  F4SetLong(reg, GetRa(w), "SpecWidth", 300);
  Rows({
      {4, 0, 0, 0, 0, 0, 0, 100, 20, 0},            // 0 input, no width
      {6, 0, 0, 0, 0, 0, 0, 100, 60, 80},           // 1 selection without a label
      {6, 0, 0, 0, 0, 0, 0, 100, 60, 80, "Period"}, // 2 selection with one
      {19, 0, 0, 0, 0, 0, 0, 10, 100, 50},          // 3 check box
      {3},                                          // 4 a variable: not in the preview
  });
  DesignerShownTile() = 3;
  M4Rect pane{};
  RepGenInputRect(short(w), 3, &pane);
  const int L = pane.left, T = pane.top;
  struct Case {
    const char* what;
    int v, h;
    int row;
  } cases[] = {
      {"input without a width, near its end", T + 25, L + 255, 0},
      {"past its end", T + 25, L + 270, -1},
      {"selection with a label", T + 65, L + 150, 2},
      {"check box", T + 105, L + 20, 3},
      {"empty preview", T + 150, L + 20, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RepGenDesel(short(w), -1);
    EXPECT_EQ(Press(c.v, c.h), c.row >= 0);
    if (c.row < 0) {
      EXPECT_EQ(Track().mode, 0);
      continue;
    }
    EXPECT_EQ(Track().mode, 38);
    EXPECT_TRUE(Track().noDrag);
    EXPECT_EQ(Track().edgeOrRow, c.row);
    const std::vector<RepGenMark> marks = RepGenMarks(short(w));
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].tile, 3);
    EXPECT_EQ(marks[0].row, c.row);
  }
}

}  // namespace
