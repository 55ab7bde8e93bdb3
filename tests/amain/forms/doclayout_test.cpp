// Editing a form in its layout window and in the form editor: moves by
// keys and drags, resizes, deletes, sending to the back, new objects from
// a drawn rectangle, the form editor's selection commands, the form
// inspector's write-back, the refusals while an inspector is open, the
// document field sets; and stepping and scrolling a document preview.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "amain/commands/cmdfixture.h"
#include "platform/osdraw.h"
#include "platform/osheadless.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "forms/g4docedit.h"
#include "forms/g4docinsp.h"
#include "forms/g4docmarks.h"
#include "forms/g4docpre.h"
#include "forms/g4keys.h"
#include "forms/g4paintstandins.h"
#include "output/r4media.h"
#include "output/r4reppaint.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4val.h"
#include "winmgr/w4window.h"

namespace {

constexpr const char kLayoutUnits[] =
    "WINDOW DocWClass BEGIN WINDOWBEGIN(\"Layout\", DocWClass, 11, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(DocVc); EndWindow; END;\n"
    "WINDOW FormEditorClass BEGIN WINDOWBEGIN(\"Form\", FormEditorClass, 11, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(DocVc); EndWindow; END;\n"
    "WINDOW DocMainVClass BEGIN WINDOWBEGIN(\"Form\", DocMainVClass, 3, \"\"); SETWRECT(0, 0, 300, 200); "
    "USEVIEW(DocVc); EndWindow; END;\n"
    "WINDOW DocTextVClass BEGIN WINDOWBEGIN(\"Text\", DocTextVClass, 3, \"\"); SETWRECT(0, 0, 300, 200); "
    "USEVIEW(DocRowVc); EndWindow; END;\n"
    "WINDOW DocLineVClass BEGIN WINDOWBEGIN(\"Line\", DocLineVClass, 3, \"\"); SETWRECT(0, 0, 300, 200); "
    "USEVIEW(DocRowVc); EndWindow; END;\n"
    "WINDOW DocFrameVClass BEGIN WINDOWBEGIN(\"Frame\", DocFrameVClass, 3, \"\"); SETWRECT(0, 0, 300, 200); "
    "USEVIEW(DocRowVc); EndWindow; END;\n"
    "WINDOW DocFldVClass BEGIN WINDOWBEGIN(\"Field\", DocFldVClass, 3, \"\"); SETWRECT(0, 0, 300, 200); "
    "USEVIEW(DocRowVc); EndWindow; END;\n"
    "WINDOW DocPictVClass BEGIN WINDOWBEGIN(\"Picture\", DocPictVClass, 3, \"\"); SETWRECT(0, 0, 300, 200); "
    "USEVIEW(DocRowVc); EndWindow; END;\n"
    "WINDOW DocPageSumVClass BEGIN WINDOWBEGIN(\"Sum\", DocPageSumVClass, 3, \"\"); SETWRECT(0, 0, 300, 200); "
    "USEVIEW(DocRowVc); EndWindow; END;\n"
    "WINDOW DocPreWClass BEGIN WINDOWBEGIN(\"Preview\", DocPreWClass, 0, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(RcVc); EndWindow; END;\n";

// An object's kind and edges in document units.
struct FormObj {
  int kind, left, top, right, bottom;
};

class DocLayout : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    DocLayoutScale() = 1.0;
    DocViewMode() = -1;
    DocOriginX() = DocOriginY() = 0;
    LoadUnits(kLayoutUnits);
  }
  void TearDown() override {
    DocViewMode() = 0;
    DocLayoutScale() = 1.0;
    CmdTest::TearDown();
  }
  int Layout(const std::vector<FormObj>& objs, const char* cls = "DocWClass") {
    const int w = Open(cls);
    EXPECT_GT(w, 0);
    FileDesc2* reg = WindowFile(w);
    for (size_t i = 0; i < objs.size(); i++) {
      row r(reg);
      r.set_integer("unitType", int16_t(objs[i].kind));
      const int edges[4] = {objs[i].left, objs[i].top, objs[i].right, objs[i].bottom};
      for (int e = 0; e < 4; e++) {
        m4val v{};
        FloatToVal(edges[e], &v);
        r.set_val(kEdges[e], v);
      }
      MatRowPut(reg, 0, GetRa(w), int(i), r.get_dpr());
    }
    // A new form: in editing.
    WindowDesc(w)->rs = 1;
    return w;
  }
  // Every object as kind and edges.
  static std::vector<FormObj> Objects(int w) {
    std::vector<FormObj> out;
    FileDesc2* reg = WindowFile(w);
    for (int n = 0; n < DocRowCount(short(w)); n++) {
      row r(reg);
      MatRowGet(reg, 0, GetRa(w), n, r.get_dpr());
      int e[4];
      for (int k = 0; k < 4; k++) {
        m4val v{};
        r.get_val(kEdges[k], v);
        e[k] = int(ValAsDouble(&v));
      }
      out.push_back({r.get_integer("unitType"), e[0], e[1], e[2], e[3]});
    }
    return out;
  }
  static constexpr const char* kEdges[4] = {"unitH1", "unitV1", "unitH2", "unitV2"};
};

bool operator==(const FormObj& a, const FormObj& b) {
  return a.kind == b.kind && a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::ostream& operator<<(std::ostream& o, const FormObj& f) {
  return o << "{" << f.kind << " " << f.left << "," << f.top << "," << f.right << "," << f.bottom << "}";
}

const std::vector<FormObj> kFour = {{1, 0, 0, 10, 10}, {1, 10, 10, 20, 20}, {1, 20, 20, 30, 30}, {1, 30, 30, 40, 40}};

// Arrow keys move every marked object one unit; a drag at scale 2 moves
// by whole units; a resize gives every marked object the same rectangle.
TEST_F(DocLayout, MovesAndResizes) {
  const int w = Layout({{1, 0, 0, 10, 10}, {1, 10, 10, 20, 20}, {1, 20, 20, 30, 30}, {1, 30, 30, 40, 40},
                        {1, 40, 40, 50, 50}});
  DocSetMarks(short(w), {1, 4});
  for (int i = 0; i < 4; i++) EXPECT_TRUE(HandleDocKey(w, 0xF703, false));
  EXPECT_TRUE(HandleDocKey(w, 0xF701, false));
  EXPECT_FALSE(HandleDocKey(w, 'a', false));
  std::vector<FormObj> objs = Objects(w);
  EXPECT_EQ(objs[1], (FormObj{1, 14, 11, 24, 21}));
  EXPECT_EQ(objs[4], (FormObj{1, 44, 41, 54, 51}));
  EXPECT_EQ(objs[0], (FormObj{1, 0, 0, 10, 10}));
  EXPECT_EQ(DocMarks(short(w)), (std::vector<int16_t>{1, 4}));

  DocLayoutScale() = 2.0;
  const M4Rect to{20, 40, 60, 120};
  DocNewSize(short(w), &to);
  objs = Objects(w);
  EXPECT_EQ(objs[1], (FormObj{1, 20, 10, 60, 30}));
  EXPECT_EQ(objs[4], (FormObj{1, 20, 10, 60, 30}));
}

// Deleting goes from the back so the numbers stay valid; sending to the
// back moves the first mark to the last row; both empty the marks; an
// open inspector refuses them.
TEST_F(DocLayout, DeletesAndSendsToTheBack) {
  // A form that cannot be put into editing (viewed, never stored, so it
  // cannot be locked) receives nothing.
  int w = Layout(kFour);
  WindowDesc(w)->rs = 0;
  DocSetMarks(short(w), {0, 2});
  DocDelRow(short(w));
  EXPECT_EQ(Objects(w), kFour);
  WClose(short(w), 1);

  w = Layout(kFour);
  DocSetMarks(short(w), {0, 2});
  DocDelRow(short(w));
  EXPECT_EQ(Objects(w), (std::vector<FormObj>{kFour[1], kFour[3]}));
  EXPECT_TRUE(DocMarks(short(w)).empty());

  w = Layout(kFour);
  DocSetMarks(short(w), {0});
  DocSendToBack(short(w));
  EXPECT_EQ(Objects(w), (std::vector<FormObj>{kFour[1], kFour[2], kFour[3], kFour[0]}));
  EXPECT_TRUE(DocMarks(short(w)).empty());

  const int other = Layout(kFour);
  const int inspector = Open("DocTextVClass");
  ASSERT_GT(inspector, 0);
  EXPECT_TRUE(TestForDocDlgs());
  DocSetMarks(short(other), {1});
  DocDelRow(short(other));
  DocSendToBack(short(other));
  EXPECT_EQ(Objects(other), kFour);
  WClose(short(inspector), 1);
  EXPECT_FALSE(TestForDocDlgs());
}

// A drawn rectangle: texts at least 10 units where it was under 10
// pixels, lines horizontal or vertical (a square one vertical); the new
// object is the front-most and the only mark.
TEST_F(DocLayout, NewObjectsFromARectangle) {
  struct Case {
    int kind;
    M4Rect drawn;
    FormObj want;
  } cases[] = {
      {1, {10, 10, 40, 15}, {1, 10, 10, 25, 40}},    // 5 wide, 30 high
      {2, {10, 10, 15, 60}, {2, 10, 10, 60, 10}},    // 50 wide, 5 high: horizontal
      {2, {10, 10, 60, 15}, {2, 10, 10, 10, 60}},    // 5 wide, 50 high: vertical
      {2, {10, 10, 60, 60}, {2, 10, 10, 10, 60}},    // square: vertical
  };
  for (const Case& c : cases) {
    const int w = Layout({{3, 0, 0, 5, 5}});
    DocNewRow(short(w), &c.drawn, int16_t(c.kind));
    const std::vector<FormObj> objs = Objects(w);
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(objs[0], c.want);
    EXPECT_EQ(objs[1], (FormObj{3, 0, 0, 5, 5}));
    EXPECT_EQ(DocMarks(short(w)), (std::vector<int16_t>{0}));
    WClose(short(w), 1);
  }
}

// The form editor steps its selection in row order and deletes only the
// first mark; a deselect with bounds takes in the rows it unmarks.
TEST_F(DocLayout, FormEditorCommands) {
  const int w = Layout({{1, 0, 0, 10, 10}, {1, 10, 10, 20, 20}, {1, 20, 20, 30, 30}, {1, 30, 30, 40, 40},
                        {1, 40, 40, 50, 50}, {1, 50, 50, 60, 60}},
                       "FormEditorClass");
  struct Case {
    std::vector<int16_t> marks;
    bool next;
    std::vector<int16_t> want;
  } cases[] = {{{0}, false, {0}}, {{0, 5}, false, {4}}, {{5}, true, {5}}, {{2}, true, {3}}, {{}, true, {}}};
  for (const Case& c : cases) {
    DocSetMarks(short(w), c.marks);
    c.next ? DocSelectNext(short(w)) : DocSelectPrev(short(w));
    EXPECT_EQ(DocMarks(short(w)), c.want);
  }
  DocSetMarks(short(w), {2, 4, 1});
  M4FRect bounds{100, 100, 0, 0};
  DocDesel(w, 2, &bounds);
  EXPECT_EQ(DocMarks(short(w)), (std::vector<int16_t>{2}));
  EXPECT_EQ(bounds.left, 10);
  EXPECT_EQ(bounds.top, 10);
  EXPECT_EQ(bounds.right, 50);
  EXPECT_EQ(bounds.bottom, 50);

  DocSetMarks(short(w), {1, 3});
  DocDeleteSelected(short(w));
  const std::vector<FormObj> objs = Objects(w);
  ASSERT_EQ(objs.size(), 5u);
  EXPECT_EQ(objs[1], (FormObj{1, 20, 20, 30, 30}));
  EXPECT_EQ(objs[2], (FormObj{1, 30, 30, 40, 40}));
  EXPECT_TRUE(DocMarks(short(w)).empty());
}

// The form inspector opens on a copy of the form and writes its fields
// back on OK, the layout's objects kept; the operations menu sets the
// view mode for every layout.
TEST_F(DocLayout, FormInspectorAndOperationsMenu) {
  const int w = Layout(kFour);
  DocWindowOpsItem(short(w), 31);
  const int iw = WNameFind("DocMainVClass", CurCompileType());
  ASSERT_GT(iw, 0);
  WindowDesc(iw)->mwn = int16_t(w);
  record edited(WindowFile(iw), GetRa(iw), nullptr);
  EXPECT_EQ(MatRowCnt(WindowFile(iw), 0, GetRa(iw)), 4);
  edited.set_cstring("Code", "INV2");
  edited.abandon();
  DocMainVOK(short(iw));
  EXPECT_EQ(WNameFind("DocMainVClass", CurCompileType()), 0);
  hstring code;
  F4GetStr(WindowFile(w), GetRa(w), "Code", code);
  EXPECT_EQ(std::string(code.data(), size_t(code.length())), "INV2");
  EXPECT_EQ(Objects(w), kFour);

  DocWindowOpsItem(short(w), 38);
  EXPECT_EQ(DocViewMode(), 2);
  DocWindowOpsItem(short(w), 35);
  EXPECT_EQ(DocViewMode(), -1);
}

// An object opens the inspector of its kind; OK there writes the edit
// back into the object: an inverted pair of edges keeps the stored ones,
// a line is made horizontal or vertical.
TEST_F(DocLayout, RowInspectorsByKindAndTheirOK) {
  const char* const byKind[] = {"DocTextVClass", "DocLineVClass", "DocFrameVClass",
                                "DocFldVClass",  "DocPictVClass", "DocPageSumVClass"};
  for (int kind = 1; kind <= 6; kind++) {
    const int w = Layout({{kind, 10, 10, 50, 50}});
    DocSetMarks(short(w), {0});
    DocOpenRow(short(w));
    for (int k = 1; k <= 6; k++)
      EXPECT_EQ(WNameFind(byKind[k - 1], CurCompileType()) > 0, k == kind) << "object kind " << kind << ": " << byKind[k - 1];
    const int iw = WNameFind(byKind[kind - 1], CurCompileType());
    if (iw > 0) WClose(short(iw), 1);
    WClose(short(w), 1);
  }

  struct Case {
    FormObj stored;
    int edited[4];  // left, top, right, bottom
    FormObj want;
  } cases[] = {
      {{3, 20, 20, 60, 60}, {200, 10, 100, 50}, {3, 20, 10, 60, 50}},  // left past right: both kept
      {{3, 20, 20, 60, 60}, {30, 90, 70, 40}, {3, 30, 20, 70, 60}},    // top past bottom: both kept
      {{2, 0, 0, 5, 5}, {10, 10, 110, 40}, {2, 10, 10, 110, 10}},      // wider than high: horizontal
      {{2, 0, 0, 5, 5}, {10, 10, 20, 80}, {2, 10, 10, 10, 80}},        // higher than wide: vertical
  };
  for (const Case& c : cases) {
    const int w = Layout({c.stored, {1, 0, 0, 5, 5}});
    DocSetMarks(short(w), {0});
    DocOpenRow(short(w));
    const int iw = WNameFind(c.stored.kind == 2 ? "DocLineVClass" : "DocFrameVClass", CurCompileType());
    ASSERT_GT(iw, 0);
    WindowDesc(iw)->mwn = int16_t(w);
    record edited(WindowFile(iw), GetRa(iw), nullptr);
    for (int e = 0; e < 4; e++) {
      m4val v{};
      FloatToVal(c.edited[e], &v);
      edited.set_val(kEdges[e], v);
    }
    edited.abandon();
    DocRowVOK(short(iw));
    EXPECT_EQ(WNameFind("DocFrameVClass", CurCompileType()) + WNameFind("DocLineVClass", CurCompileType()), 0);
    EXPECT_EQ(Objects(w), (std::vector<FormObj>{c.want, {1, 0, 0, 5, 5}}));
    WClose(short(w), 1);
  }
}

TEST(DocFieldSets, ByDocumentType) {
  const std::vector<std::pair<int, int>> cases = {{0, 0},     {158, 0},   {69, 0},    {13, 162},  {157, 261},
                                                  {1, 121},   {10, 126},  {12, 127},  {25, 137},  {107, 0},
                                                  {139, 240}, {127, 228}, {92, 194}, {5, 122}};
  for (const auto& [type, set] : cases) EXPECT_EQ(GetFieldSetNumber(short(type)), set) << type;
}

// Previous on page 1 and Next on the last page change nothing; steps stop
// at the first and last page; scrolling is held between 0 and the
// maximum; without a stored stream painting leaves the report record as
// it was.
// Painting: texts in their style, justified as the row says and cut to
// the object's width; field labels; pictures from the pictures folder
// only; objects back to front.
TEST_F(DocLayout, PaintsTextsAndPictures) {
  const std::string picture = "Pictures/layout_paint_test.png";
  ASSERT_EQ(std::system("mkdir -p Pictures"), 0);
  {
    // A 1 by 1 PNG.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
        0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0x0F, 0x00, 0x00, 0x01, 0x01, 0x00,
        0x05, 0x18, 0xD8, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
  }
  const int w = Layout({{1, 10, 20, 200, 40},
                        {1, 10, 50, 40, 70},
                        {4, 10, 80, 200, 100},
                        {5, 300, 20, 400, 120},
                        {5, 300, 130, 400, 230},
                        {5, 300, 240, 400, 340}});
  FileDesc2* reg = WindowFile(w);
  const struct {
    int just;
    const char* style;
    const char* text;
  } rows[] = {{-1, "S1", "Right"},
              {0, "S1", "A text much too long for its narrow box"},
              {0, "S1", "Label"},
              {0, "Pictures/layout_paint_test.png", ""},
              {0, "../layout_paint_test.png", ""},
              {0, "", ""}};
  for (int i = 0; i < 6; i++) {
    row r(reg);
    MatRowGet(reg, 0, GetRa(w), i, r.get_dpr());
    r.set_integer("unitJust", int16_t(rows[i].just));
    r.set_string("unitStyle", hstring().copyc(rows[i].style));
    r.set_string("unitText", hstring().copyc(rows[i].text));
    MatRowPut(reg, 0, GetRa(w), i, r.get_dpr());
  }
  std::vector<OSDrawCall> calls;
  SetOSDrawSink([&](const OSDrawCall& c) { calls.push_back(c); });
  ScreenIntDoc(short(w), M4Rect{0, 0, 900, 600});
  SetOSDrawSink(nullptr);
  std::remove(picture.c_str());
  std::vector<OSDrawCall> texts, pictures;
  for (const OSDrawCall& c : calls) {
    if (c.kind == "OSDrawM4StringDoc") texts.push_back(c);
    if (c.kind == "OSDisplayImageInRect") pictures.push_back(c);
  }
  // Back to front: the field (row 2) first, the right-aligned text last.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].text, "Label");
  EXPECT_EQ(texts[2].text, "Right");
  EXPECT_EQ(texts[2].flags, 1);  // right-aligned
  EXPECT_EQ(texts[1].flags, 0);
  const std::string longText = rows[1].text;
  EXPECT_LT(texts[1].text.size(), longText.size());
  EXPECT_EQ(longText.rfind(texts[1].text, 0), 0u);
  // Only the picture inside the pictures folder is drawn, in its box.
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].points, (std::vector<int>{20, 300, 120, 400}));
}

TEST_F(DocLayout, PreviewPagesAndScrolling) {
  const int w = Open("DocPreWClass");
  ASSERT_GT(w, 0);
  SetDocPreStream(short(w), std::string(), 4);
  int current = 0, count = 0;
  DocPreBrowse(short(w), -1);
  GetDocPrePages(short(w), &current, &count);
  EXPECT_EQ(current, 1);
  DocPreBrowse(short(w), 2);
  DocPreBrowse(short(w), 5);
  GetDocPrePages(short(w), &current, &count);
  EXPECT_EQ(current, 4);
  DocPreBrowse(short(w), -9);
  GetDocPrePages(short(w), &current, &count);
  EXPECT_EQ(current, 1);
  EXPECT_EQ(count, 4);

  if (acdesc* bar = WindowAcd(w, FirstScrollbar(w))) {
    bar->rows = 300;  // the bar's maximum
    DocPreWSetScr(short(w), -20);
    EXPECT_EQ(bar->scroll, 0);
    DocPreWSetScr(short(w), 900);
    EXPECT_EQ(bar->scroll, 300);
  }
  SetThreadReportCriteria(nullptr);
  UpDocPre(short(w));
  EXPECT_EQ(ThreadReportCriteria(), nullptr);
}

}  // namespace
