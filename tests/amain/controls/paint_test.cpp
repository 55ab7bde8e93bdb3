// The core's painters over headless windows from real definitions, read
// back through the drawing primitives' recording sink.

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osg1.h"
#include "amac/shellviews.h"
#include "platform/osdesktop.h"
#include "platform/osimages.h"
#include "platform/ostext.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "controls/w4efframe.h"
#include "controls/w4g1draw.h"
#include "controls/w4labels.h"
#include "defs/d8regtables.h"
#include "controls/w4msgwin.h"
#include "controls/w4paint.h"
#include "controls/w4paintctl.h"
#include "controls/w4paintframes.h"
#include "controls/w4paintimg.h"
#include "controls/w4painthooks.h"
#include "controls/w4paintstat.h"
#include "controls/w4mouse.h"
#include "links/l4phonecalls.h"
#include "controls/w4toolw.h"
#include "ctlfixture.h"
#include "testenv.h"
#include "controls/w4track.h"
#include "defs/d8winspecial.h"
#include "links/l4chatreqs.h"
#include "output/r4media.h"
#include "forms/g4docpre.h"
#include "output/r4reppaint.h"
#include "output/r4reptrack.h"
#include "output/r4screenlines.h"
#include "defs/d8winviews.h"
#include "planner/p4paint.h"
#include "records/m4blocks.h"
#include "planner/p4paintprims.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4chat.h"
#include "winmgr/w4find.h"
#include "winmgr/w4vars.h"

namespace {

// The windows the painters are tried on.
constexpr const char kPaintUnits[] =
    "WINDOW GridWClass BEGIN WINDOWBEGIN(\"Grid\", GridWClass, 0, \"\"); SETWRECT(20, 40, 120, 140); "
    "WindowLine(5, 10, 60, 11, 0); WindowLine(5, 20, 60, 21, 2); WindowLine(5, 30, 60, 31, 1); "
    "WindowLine(5, 40, 60, 41, 2); EndWindow; END;\n"
    "WINDOW DayWClass BEGIN WINDOWBEGIN(\"Day\", DayWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); EndWindow; END;\n"
    "WINDOW ResDayWClass BEGIN WINDOWBEGIN(\"ResDay\", ResDayWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "EndWindow; END;\n"
    "WINDOW YesNoWClass BEGIN WINDOWBEGIN(\"Question\", YesNoWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "EndWindow; END;\n"
    "WINDOW IconsWClass BEGIN WINDOWBEGIN(\"Icons\", IconsWClass, 0, \"\"); SETWRECT(20, 40, 620, 500); "
    "AddBIC(101, 0, 40, 40, 5, 0, \"One\"); AddBIC(102, 0, 90, 40, 6, 0, \"Two\"); "
    "AddBIC(103, 0, 140, 40, 7, 0, \"Three\"); AddBIC(104, 0, 190, 40, 10, 2, \"\"); "
    "AddBIC(105, 0, 240, 40, 10, 2, \"Own\"); EndWindow; END;\n"
    "WINDOW TitledWClass BEGIN WINDOWBEGIN(\"Titled\", TitledWClass, 0, \"\"); SETWRECT(20, 40, 620, 500); "
    "BlackFrame(10, 10, 200, 40, \"Title\", 0); EndWindow; END;\n"
    "WINDOW LabelsWClass BEGIN WINDOWBEGIN(\"Labels\", LabelsWClass, 0, \"\"); SETWRECT(20, 40, 620, 500); "
    "STATICTEXT2(20, 30, \"$companyname\", false, 0); STATICTEXT2(20, 50, \"$RepSpec.f1\", false, 0); "
    "STATICTEXT2(20, 70, \"Plain\", false, 2); EndWindow; END;\n"
    "WINDOW DateSClass BEGIN WINDOWBEGIN(\"Date\", DateSClass, 0, \"\"); SETWRECT(0, 0, 700, 400); EndWindow; END;\n"
    "WINDOW AboutClass BEGIN WINDOWBEGIN(\"About\", AboutClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "EndWindow; END;\n";

struct Recorder {
  std::vector<OSDrawCall> calls;
  Recorder() {
    SetOSDrawSink([this](const OSDrawCall& c) { calls.push_back(c); });
  }
  ~Recorder() { SetOSDrawSink(OSDrawSink()); }
  std::vector<OSDrawCall> Of(const std::string& kind) const {
    std::vector<OSDrawCall> out;
    for (const OSDrawCall& c : calls)
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  // The lines drawn, each as its pattern and its two points.
  std::vector<std::vector<int>> Lines() const {
    std::vector<std::vector<int>> out;
    for (const OSDrawCall& c : Of("LineM4To")) out.push_back({c.pattern, c.points[0], c.points[1], c.points[2], c.points[3]});
    return out;
  }
  bool HasLine(const std::vector<int>& line) const {
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }
};

class PaintTest : public CtlTest {
 public:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits(kPaintUnits);
    ClearPlannerPaintCalls();
    // The platform's ports and clipping, as the program entry registers them.
    InstallPaintPorts();
  }
  void TearDown() override {
    SetPaintHooks(PaintHooks());
    InstallPaintPorts();
    SetListSearchFieldName("");
    SetThreadSendLevel(0);
    Wst().layoutGrid = false;
    CtlTest::TearDown();
  }
  static int OpenIn(const char* cls) {
    const int w = Open(cls);
    if (w > 0) SetWindowPort(int16_t(w));
    return w;
  }
};

TEST(PaintPure, CharToIconTable) {
  struct Case {
    int c;
    bool selected;
    int icon;
  } cases[] = {{18, false, 391}, {18, true, 392}, {19, false, 493}, {19, true, 493}, {27, false, 29035},
               {30, true, 505},  {'+', false, 401}, {'+', true, 402}, {'-', false, 393}, {'-', true, 394},
               {'A', false, 0},  {17, true, 0},   {31, false, 0}};
  for (const Case& k : cases) EXPECT_EQ(CharToIcon(k.c, k.selected), k.icon) << k.c << " " << k.selected;
}

TEST(PaintPure, BerlinBandsAtHeights87And88) {
  auto bands87 = G1BerlinBands(M4Rect{0, 0, 87, 100});
  ASSERT_EQ(bands87.size(), 10u);
  // q = 0: bands 5 and 6 end above their start (empty).
  EXPECT_EQ(bands87[4].top, 23);
  EXPECT_EQ(bands87[4].bottom, 22);
  EXPECT_LT(bands87[5].bottom, bands87[5].top);
  EXPECT_EQ(bands87[9].top, 83);
  EXPECT_EQ(bands87[9].bottom, 87);
  EXPECT_TRUE(bands87[8].fill);
  EXPECT_EQ(bands87[8].from, 71);
  auto bands88 = G1BerlinBands(M4Rect{10, 0, 98, 100});  // q = 0, r = 1
  EXPECT_EQ(bands88[9].top, 10 + 83);
  EXPECT_EQ(bands88[9].bottom, 10 + 88);
  auto bands100 = G1BerlinBands(M4Rect{0, 0, 100, 100});  // q = 6, r = 1
  EXPECT_EQ(bands100[4].bottom, 28);
  EXPECT_EQ(bands100[5].top, 29);
  EXPECT_EQ(bands100[9].bottom, 100);
}

TEST(PaintPure, GrowM4Rect) {
  M4Rect r{10, 20, 30, 40};
  GrowM4Rect(&r, 2, -3);
  EXPECT_EQ(r.left, 18);
  EXPECT_EQ(r.right, 42);
  EXPECT_EQ(r.top, 13);
  EXPECT_EQ(r.bottom, 27);
}

TEST_F(PaintTest, PaletteByWindowStyle) {
  const int plain = Open("PlainWClass");
  const int berlin = Open("GridWClass");
  ASSERT_GT(plain, 0);
  ASSERT_GT(berlin, 0);
  WindowDesc(berlin)->style = 8;
  struct Case {
    int pattern;
    G1Color plain, berlin;
  } cases[] = {{47, 0x00000000, 0xFF191C21}, {104, 0x00000000, 0xFFF8FDFF}, {110, 0x00FFFFFF, 0x00FFFFFF},
               {1, 0xFFFFFFFF, 0xFFFFFFFF},  {106, 0x00000000, 0xFF191C21}, {94, 0x00000000, 0x00000000},
               {19, 0xFFFF0000, 0xFFFF0000}, {500, 0x00000000, 0x00000000}, {49, 0x00000000, 0xFF000000}};
  for (const Case& k : cases) {
    EXPECT_EQ(G1ColorFromPat(short(plain), k.pattern), k.plain) << k.pattern;
    EXPECT_EQ(G1ColorFromPat(short(berlin), k.pattern), k.berlin) << k.pattern;
  }
  int out = 7;
  EXPECT_FALSE(G1BerlinColorFromPat(100, &out));
  EXPECT_EQ(out, 7);
  // The back end asks the themed layer for every pattern.
  InstallLayerSeams();
  ASSERT_NE(gG1ColorFromPat, nullptr);
  EXPECT_EQ(gG1ColorFromPat(berlin, 47), 0xFF191C21u);
}

TEST_F(PaintTest, EmptyTextRectDrawsNothing) {
  const int w = OpenIn("PlainWClass");
  Recorder rec;
  const M4Rect r{0, 0, 20, 100};
  G1DrawTextRect(short(w), &r, 2, kG1FontSystem, hstring());
  G1DrawTextRect(short(w), &r, 2, kG1FontSystem, 12, hstring());
  EXPECT_TRUE(rec.calls.empty());
  G1DrawTextRect(short(w), &r, 2, kG1FontSystem, hstring().copyc("x"));
  EXPECT_FALSE(rec.calls.empty());
}

TEST_F(PaintTest, EditFieldFrames) {
  const int w = OpenIn("PlainWClass");
  const M4Rect r{20, 30, 40, 130};
  struct Case {
    bool focused, highlighted;
    int style, frame;
  } cases[] = {{false, false, 1, 5}, {true, false, 1, 5}, {false, false, 8, 2}, {true, true, 8, 19}, {false, true, 1, 19}};
  // The window's first load marks it for repainting: start from a clean
  // flush record.
  if (OSFlushRecord* f = OSFlushRecordOf(w)) *f = OSFlushRecord{};
  for (const Case& k : cases) {
    WindowDesc(w)->style = k.style;
    Recorder rec;
    DrawOneEFFrame(short(w), &r, k.focused, k.highlighted, nullptr);
    SCOPED_TRACE(std::to_string(k.focused) + std::to_string(k.highlighted) + std::to_string(k.style));
    ASSERT_EQ(rec.Of("FillM4Rect").size(), 1u);
    EXPECT_EQ(rec.Of("FillM4Rect")[0].pattern, 1);
    EXPECT_TRUE(rec.HasLine({k.frame, 28, 19, 132, 19}));
    EXPECT_TRUE(rec.HasLine({k.frame, 27, 19, 27, 40}));
    EXPECT_TRUE(rec.HasLine({k.frame, 132, 20, 132, 40}));
    // Focused: two inner horizontal lines, no inner right-hand lines.
    EXPECT_EQ(rec.HasLine({1, 29, 20, 131, 20}), k.focused);
    EXPECT_EQ(rec.HasLine({1, 131, 20, 131, 39}), !k.focused);
    EXPECT_EQ(rec.Lines().size(), 8u);
    const OSFlushRecord* f = OSFlushRecordOf(w);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->top, 19);
    EXPECT_EQ(f->left, 27);
    EXPECT_EQ(f->bottom, 40);
    EXPECT_EQ(f->right, 132);
    *OSFlushRecordOf(w) = OSFlushRecord{};
  }
}

TEST_F(PaintTest, LayoutGridAndLineControls) {
  const int w = OpenIn("GridWClass");
  M4Rect frame{};
  OSWindowRect(w, &frame);
  ASSERT_EQ(frame.bottom - frame.top, 100);
  Wst().layoutGrid = true;
  Recorder rec;
  PaintAll(short(w));
  int fives = 0, tens = 0, fifties = 0;
  for (const auto& l : rec.Lines()) {
    if (l[2] != l[4] || l[1] != 0 || l[3] != 100) continue;  // horizontal grid lines only
    if (l[0] == 3) fives++;
    if (l[0] == 5) tens++;
    if (l[0] == 19) fifties++;
  }
  EXPECT_EQ(fives, 21);
  EXPECT_EQ(tens, 11);
  EXPECT_EQ(fifties, 3);
  // Line controls: type 0 pattern 116, 1 pattern 117, any other the pen
  // left by the line before (2 for the first).
  std::vector<int> patterns;
  for (const auto& l : rec.Lines())
    if (l[1] == 5 && l[3] == 60) patterns.push_back(l[0]);
  EXPECT_EQ(patterns, (std::vector<int>{116, 116, 117, 117}));
  EXPECT_FALSE(IsPainting(w));
}

TEST_F(PaintTest, FirstLineControlOfOtherTypeTakesPen2) {
  LoadUnits(
      "WINDOW Line2WClass BEGIN WINDOWBEGIN(\"L\", Line2WClass, 0, \"\"); SETWRECT(20, 40, 120, 140); "
      "WindowLine(5, 10, 60, 11, 2); EndWindow; END;\n");
  const int w = OpenIn("Line2WClass");
  Recorder rec;
  PaintAll(short(w));
  ASSERT_EQ(rec.Lines().size(), 1u);
  EXPECT_EQ(rec.Lines()[0][0], 2);
}

TEST_F(PaintTest, GridNeverInToolWindow) {
  LoadUnits("WINDOW BGWClass BEGIN WINDOWBEGIN(\"BG\", BGWClass, 0, \"\"); SETWRECT(20, 40, 120, 140); "
            "EndWindow; END;\n");
  const int w = OpenIn("BGWClass");
  Wst().layoutGrid = true;
  Recorder rec;
  PaintAll(short(w));
  EXPECT_TRUE(rec.Lines().empty());
}

TEST_F(PaintTest, PaneIsClippedAndUnclipped) {
  const int w = OpenIn("GridWClass");
  WindowDesc(w)->hostwn = 1;
  WindowDesc(w)->panert = M4Rect{5, 5, 50, 50};
  const int64_t depth = ClipDepth();
  long long clipped = -1;
  PaintPortHooks ports;
  static long long* seen;
  seen = &clipped;
  ports.clip = [](int wn, const M4Rect& r) {
    *seen = ClipDepth();
    return static_cast<long long>(ClipM4Rect(int16_t(wn), r));
  };
  ports.restoreClip = [](int wn, long long saved) { RestoreM4Clip(int16_t(wn), saved); };
  SetPaintPortHooks(ports);
  PaintAll(short(w));
  EXPECT_EQ(clipped, depth);  // the clip was taken once, at the start
  EXPECT_EQ(ClipDepth(), depth);
  WindowDesc(w)->hostwn = 0;
}

TEST_F(PaintTest, PlannerWindowsWaitForPendingReply) {
  const int day = OpenIn("DayWClass");
  const int resDay = OpenIn("ResDayWClass");
  SetThreadSendLevel(1);
  PaintAll(short(day));
  PaintAll(short(resDay));
  EXPECT_EQ(PlannerPaintCalls(), (std::vector<std::string>{"UpdateResDayW " + std::to_string(resDay)}));
  SetThreadSendLevel(0);
  PaintAll(short(day));
  EXPECT_EQ(PlannerPaintCalls().back(), "UpdateDayW " + std::to_string(day));
}

TEST_F(PaintTest, ShutdownPaintsOnlyQuestionAndWaitWindows) {
  const int question = OpenIn("YesNoWClass");
  const int grid = OpenIn("GridWClass");
  PaintHooks hooks;
  hooks.shuttingDown = [] { return true; };
  SetPaintHooks(hooks);
  Wst().layoutGrid = true;
  Recorder rec;
  UpdateWholeWindow(short(grid));
  EXPECT_TRUE(rec.calls.empty());
  UpdateWholeWindow(short(question));
  EXPECT_FALSE(rec.Of("LineM4To").empty());  // the grid: it was painted
}

TEST_F(PaintTest, IconCaptionMarksFollowTheSelection) {
  const int w = OpenIn("IconsWClass");
  WindDesc* d = WindowDesc(w);
  auto marks = [&] {
    std::string out;
    for (int cn = 0; cn < 5; cn++) out += char('0' + WindowAcd(w, cn)->selectedMark);
    return out;
  };
  SetPainting(w, true);
  PaintControls(short(w), 0);
  SetPainting(w, false);
  EXPECT_EQ(marks(), "00000");
  d->seltype = 1;
  d->cs.selControl = 2;
  PaintControls(short(w), 0);
  EXPECT_EQ(marks(), "00100");
  d->cs.selControl = 0;
  PaintControls(short(w), 0);
  EXPECT_EQ(marks(), "10000");
  // Controls on hidden tiles are neither drawn nor marked.
  d->cs.tilesValid = 0;
  d->cs.selControl = 3;
  PaintControls(short(w), 0);
  EXPECT_EQ(marks(), "10000");
  d->cs.tilesValid = 1;
  // The "AboutClass" window's controls are left alone while starting up.
  PaintHooks hooks;
  hooks.startingUp = [] { return true; };
  SetPaintHooks(hooks);
  LoadUnits("WINDOW AboutClass BEGIN WINDOWBEGIN(\"A\", AboutClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
            "AddBIC(101, 0, 40, 40, 5, 0, \"One\"); EndWindow; END;\n");
  const int about = OpenIn("AboutClass");
  ASSERT_EQ(WdCnt(short(about), kR4Controls), 1);
  WindowDesc(about)->seltype = 1;
  WindowDesc(about)->cs.selControl = 0;
  PaintControls(short(about), 0);
  EXPECT_EQ(WindowAcd(about, 0)->selectedMark, 0);
}

TEST_F(PaintTest, NewControlsPaintChildrenMovedByParent) {
  struct Probe : hcontrol {
    std::vector<std::pair<int, int>>* seen;
    void draw(pctx& ctx) override { seen->push_back({ctx.x, ctx.y}); }
  };
  const int w = OpenIn("PlainWClass");
  std::vector<std::pair<int, int>> seen;
  auto* parent = new Probe;
  auto* child = new Probe;
  parent->seen = child->seen = &seen;
  parent->left = 10;
  parent->top = 20;
  hcontrol* kids[1] = {child};
  parent->children = kids;
  parent->childCount = 1;
  control_list* list = WindowDesc(w)->newcontrols;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 0);
  PaintNewControls(short(w), 0);
  EXPECT_TRUE(seen.empty());
  list->array = static_cast<hcontrol**>(m4malloc(sizeof(hcontrol*)));
  list->array[0] = parent;
  list->count = 1;
  PaintNewControls(short(w), 0);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {10, 20}}));
  parent->childCount = 0;  // the child is the test's
  delete child;
}

TEST_F(PaintTest, CheckBoxNearRightEdgeIsLeftOut) {
  const int w = OpenIn("PlainWClass");
  M4Rect frame{};
  OSWindowRect(w, &frame);
  const unsigned char label[] = "\x03" "Box";
  M4Rect box{20, int16_t(frame.right - 10), 36, int16_t(frame.right + 40)};
  {
    Recorder rec;
    PaintM4CheckboxNoOS(short(w), 0, &box, label, 1, 1, 1);
    EXPECT_TRUE(rec.calls.empty());
  }
  M4Rect radio = box;
  {
    Recorder rec;
    PaintM4RadiobuttonNoOS(short(w), 0, &radio, label, 1, 1, 1);
    EXPECT_FALSE(rec.Of("DrawM4String").empty());
  }
  // Control -1 is never drawn selected.
  WindowDesc(w)->seltype = 1;
  WindowDesc(w)->cs.selControl = -1;
  M4Rect left{20, 20, 36, 120};
  Recorder rec;
  PaintM4CheckboxNoOS(short(w), -1, &left, label, 0, 1, 1);
  for (const OSDrawCall& c : rec.Of("FillM4Rect")) EXPECT_NE(c.pattern, 16);
  EXPECT_EQ(left.left, 50);
}

TEST_F(PaintTest, TitledSeparators) {
  const int w = OpenIn("TitledWClass");
  const int savedTn = GetThreadgTn();
  Recorder rec;
  PaintFrames(short(w));
  EXPECT_EQ(GetThreadgTn(), savedTn);
  // The title at (left + 8, top + 4), the rule in pattern 3 from just after
  // it to the right edge at top + 3.
  auto titles = rec.Of("DrawM4LabelString");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].text, "Title");
  EXPECT_EQ(titles[0].points, (std::vector<int>{18, 14}));
  ASSERT_EQ(rec.Lines().size(), 1u);
  EXPECT_EQ(rec.Lines()[0][0], 3);
  EXPECT_EQ(rec.Lines()[0][2], 13);
  EXPECT_EQ(rec.Lines()[0][3], 200);
  EXPECT_EQ(rec.Lines()[0][1], 18 + StringM4LabelWidth(w, "Title") + 4);
  // A frame on a hidden tile is skipped; the thread's tab stays.
  WindowDesc(w)->cs.tilesValid = 0;
  Recorder hidden;
  PaintFrames(short(w));
  EXPECT_TRUE(hidden.calls.empty());
  EXPECT_EQ(GetThreadgTn(), savedTn);
  WindowDesc(w)->cs.tilesValid = 1;
}

TEST_F(PaintTest, HeadingsAndFilledBoxes) {
  // Built in place: a compiled definition makes titled separators only.
  WindowBeginDef("HeadWClass", 0, "Heads", "");
  SetWRect(20, 40, 620, 500);
  AddFrame(M4Rect{10, 10, 40, 200}, "Plain", 2, 3);
  AddFrame(M4Rect{50, 10, 80, 200}, "Indented", 2, 1);
  AddFrame(M4Rect{90, 10, 120, 200}, "Band", 2, 2);
  AddFrame(M4Rect{130, 10, 160, 200}, "Module $", 2, 0);
  AddFrame(M4Rect{170, 10, -1, 200}, "", 3, 0);
  AddFrame(M4Rect{180, 210, -2, 300}, "", 3, 0);
  EndWindowDef();
  const int w = OpenIn("HeadWClass");
  ASSERT_GT(w, 0);
  Recorder rec;
  PaintFrames(short(w));
  auto texts = rec.Of("DrawM4FrameLabelString");
  ASSERT_EQ(texts.size(), 4u);
  // Label style 3: (left + 2, top + 4), no fill, no lines; style 1:
  // (left + 20, top + 17); style 2 the same place over a band.
  EXPECT_EQ(texts[0].points, (std::vector<int>{12, 14}));
  EXPECT_EQ(texts[1].points, (std::vector<int>{30, 67}));
  EXPECT_EQ(texts[2].points, (std::vector<int>{30, 107}));
  EXPECT_EQ(texts[3].text.compare(0, 7, "Module "), 0);
  EXPECT_GT(texts[3].text.size(), 7u);  // the current module's name follows (when there is one)
  std::vector<std::vector<int>> fills;
  for (const OSDrawCall& c : rec.Of("FillM4Rect")) fills.push_back({c.pattern, c.points[0], c.points[2]});
  M4Rect tile{};
  GetTileRect(w, 0, &tile);
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0], (std::vector<int>{115, 90, 120}));
  // Filled boxes: a stored bottom of -1 ends at the tile's bottom + 1, -2
  // at the tile's bottom - 2.
  EXPECT_EQ(fills[1], (std::vector<int>{116, 170, tile.bottom + 1}));
  EXPECT_EQ(fills[2], (std::vector<int>{116, 180, tile.bottom - 2}));
  // The band's two lines in 114; the underline of style 0 in 3.
  EXPECT_TRUE(rec.HasLine({114, 10, 89, 200, 89}));
  EXPECT_TRUE(rec.HasLine({114, 10, 119, 200, 119}));
  EXPECT_TRUE(rec.HasLine({3, 10, 160, 200, 160}));
  EXPECT_EQ(rec.Lines().size(), 3u);
}

TEST(PaintPure, HeadingAndLabelTextsStayWithin255Bytes) {
  EXPECT_EQ(HeadingText("Sales $", "Stock"), "Sales  Stock");
  EXPECT_EQ(HeadingText("Sales", "Stock"), "Sales");
  // A long label with a trailing "$" and a two-byte character at the cut:
  // the text ends before that character, never in it or past 255 bytes.
  EXPECT_EQ(HeadingText(std::string(252, 'a') + "$", "\xC3\xA9\xC3\xA9"), std::string(252, 'a') + " \xC3\xA9");
  EXPECT_EQ(HeadingText(std::string(253, 'a') + "$", "\xC3\xA9\xC3\xA9"), std::string(253, 'a') + " ");
  EXPECT_EQ(CutNames(std::string(254, 'x') + "\xE2\x82\xAC", 255), std::string(254, 'x'));
  EXPECT_EQ(CutNames("short", 255), "short");
}

TEST_F(PaintTest, LabelVariablesAndAlignment) {
  const int w = OpenIn("LabelsWClass");
  SetThreadCompanyName("Acme Ltd");
  int fixed = -1;
  bool large = true;
  EXPECT_EQ(LabelShownText(w, "$companyname", &fixed, &large), "Acme Ltd");
  EXPECT_EQ(fixed, 1);
  EXPECT_FALSE(large);
  EXPECT_EQ(LabelShownText(w, "$RepSpec.f1", &fixed, &large), "$RepSpec.f1");  // not an "RcVc" window
  EXPECT_EQ(LabelShownText(w, "$programversion", &fixed, &large), "8.5");
  EXPECT_TRUE(large);
  EXPECT_EQ(LabelShownText(w, "Plain", &fixed, &large), "Plain");
  struct Case {
    int byte;
    bool mirrored;
    int alignment;
  } cases[] = {{0, false, 0}, {2, false, 2}, {1, false, 2}, {0, true, 2}, {2, true, 0}, {1, true, 2}};
  for (const Case& k : cases) EXPECT_EQ(LabelAlignment(k.byte, k.mirrored), k.alignment) << k.byte << k.mirrored;
  Recorder rec;
  CreateLabels(w);
  auto labels = rec.Of("OSCreateLabel");
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0].text, "Acme Ltd");
  EXPECT_EQ(labels[1].text, "$RepSpec.f1");
  EXPECT_EQ(labels[0].flags, 1);  // "$companyname" spans its tile
  EXPECT_EQ(labels[2].flags, 2);
  // Mirrored: byte 2 becomes left-aligned at the reflected x; the variable
  // keeps its fixed alignment and position.
  WindowDesc(w)->mirrored = 1;
  SetThreadCompanyName("Other");
  Recorder mirrored;
  CreateLabels(w);
  auto again = mirrored.Of("OSCreateLabel");
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].text, "Other");  // evaluated when the labels are made
  EXPECT_EQ(again[0].flags, 1);
  EXPECT_EQ(again[0].points[0], labels[0].points[0]);
  EXPECT_EQ(again[2].flags, 0);
  M4Rect o{};
  OSWindowRect(w, &o);
  EXPECT_EQ(again[2].points[0], o.left + o.right - labels[2].points[0] + 1);
  WindowDesc(w)->mirrored = 0;
}

TEST_F(PaintTest, GridPainterOnFlatRectangle) {
  const int w = OpenIn("PlainWClass");
  Recorder rec;
  PaintGridWithSpacingAndColor(w, M4Rect{10, 0, 10, 20}, 10, 4);
  const auto lines = rec.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (std::vector<int>{4, 0, 10, 20, 10}));
  EXPECT_EQ(lines[1], (std::vector<int>{4, 0, 10, 0, 10}));
  EXPECT_EQ(lines[3], (std::vector<int>{4, 20, 10, 20, 10}));
}

TEST_F(PaintTest, SearchFieldIsLeftOutOfEditFieldLookup) {
  LoadUnits("WINDOW SearchWClass BEGIN WINDOWBEGIN(\"S\", SearchWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
            "SoftEditField(100, 20, 120, \"Find\", 3, \"ListSearch\", false, \"\", 1, 60); EndWindow; END;\n");
  const int w = OpenIn("SearchWClass");
  ASSERT_EQ(WindowCnOfType(w, 43), 0);
  SetListSearchFieldName("ListSearch");
  EXPECT_EQ(WindowCnOfType(w, 43, true), -1);
  EXPECT_EQ(WindowCnOfType(w, 43, false), 0);
  EXPECT_EQ(WindowButtonCnWithTool(w, 99), -1);
  const int icons = OpenIn("IconsWClass");
  EXPECT_EQ(WindowButtonCnWithTool(icons, 6), 1);
  EXPECT_EQ(WindowButtonCnWithTool(icons, 10), 4);
}

TEST(PaintPure, LoginPictures) {
  struct Case {
    int ct;
    const char* cls;
    bool login;
    int pt;
    const char* text914;
    bool drawn;
    int picture, x, y;
  } cases[] = {
      {0, "LoginClass", true, 20, "77", true, 77, 80, 10},
      {0, "LoginClass", true, 20, "", true, 1044, 80, 10},
      // Text 914 that is no whole number in 1..32767 keeps the default.
      {0, "LoginClass", true, 20, "abc", true, 1044, 80, 10},
      {0, "LoginClass", true, 20, "70000", true, 1044, 80, 10},
      {0, "LoginClass", true, 20, "-5", true, 1044, 80, 10},
      {0, "LoginClass", true, 20, "12x", true, 1044, 80, 10},
      {0, "SetupHostingWClass", false, 44, "", true, 1044, 104, 10},
      {0, "SETUPHOSTINGWCLASS", false, 44, "", true, 1044, 104, 10},  // compiled class names
      {14, "POSLoginClass", false, 11, "", true, 1090, 51, 18},
      {7, "LoginClass", true, 14, "", false, 0, 0, 0},
      {12, "LoginClass", true, 14, "", true, 1044, 40, 40},
      {12, "LoginClass", true, 34, "", true, 3132, 74, 40},
      {10, "LoginClass", true, 14, "", false, 0, 0, 0},
      {13, "SetupHostingWClass", false, 38, "", true, 3134, 266, 160},
      {0, "PlainWClass", false, 20, "", false, 0, 0, 0},
  };
  for (const Case& k : cases) {
    LoginPicture p;
    const bool drawn = ChooseLoginPicture(k.ct, k.cls, k.login, k.pt, "Korvelheim", "", k.text914, &p);
    SCOPED_TRACE(std::string(k.cls) + " " + std::to_string(k.ct) + " " + std::to_string(k.pt) + " " + k.text914);
    EXPECT_EQ(drawn, k.drawn);
    if (!drawn) continue;
    EXPECT_EQ(p.picture, k.picture);
    EXPECT_EQ(p.x, k.x);
    EXPECT_EQ(p.y, k.y);
  }
  LoginPicture p;
  ASSERT_TRUE(ChooseLoginPicture(12, "LoginClass", true, 36, "", "XUSA", "", &p));
  EXPECT_EQ(p.picture, 3133);
  ASSERT_TRUE(ChooseLoginPicture(0, "LoginClass", true, 20, "QuiloPro", "", "", &p));
  EXPECT_EQ(p.x, 60);
}

TEST(PaintPure, ActiveUsersStartAtMinusOne) {
  InitSlotTable();
  for (int k = 0; k < 3; k++) {
    const m4_slot_id slot = OpenSession("JD", socket_ref(11 + k));
    SetSlotMachineIPC(slot, "10.0.0.5");
  }
  // Three slots with a client identity show as two, as the status window
  // has always counted.
  EXPECT_EQ(ActiveUserCount(), 2);
  InitSlotTable();
}

TEST(PaintPure, TransferAndQueuedFigures) {
  // UI texts are empty without language tables: the figures alone show.
  EXPECT_EQ(TransferFigure(1048576, 1048576), "1024");
  EXPECT_EQ(TransferFigure(1048577, 1048577), "102.40");
  EXPECT_EQ(TransferFigure(524288, 1048577), "51.20");
  EXPECT_EQ(QueuedDataLine(10000), "");
  EXPECT_EQ(QueuedDataLine(10001), "queued data: 0.01MB");
  EXPECT_EQ(QueuedDataLine(1234567), "queued data: 1.23MB");
}

TEST_F(PaintTest, WaitTextLinesAre20PixelsApart) {
  LoadUnits("WINDOW WaitClass BEGIN WINDOWBEGIN(\"W\", WaitClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
            "EndWindow; END;\n");
  const int w = OpenIn("WaitClass");
  PutWnCStr(short(w), "WaitMessage", "Working");
  PutWnCStr(short(w), "WaitText", "one\ntwo\nthree");
  Recorder rec;
  UpdateWaitWClass(short(w));
  std::vector<std::pair<std::string, int>> lines;
  for (const OSDrawCall& c : rec.Of("DrawM4LabelString")) lines.push_back({c.text, c.points[1]});
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], (std::pair<std::string, int>{"Working", 31}));
  EXPECT_EQ(lines[1], (std::pair<std::string, int>{"one", 61}));
  EXPECT_EQ(lines[2], (std::pair<std::string, int>{"two", 81}));
  EXPECT_EQ(lines[3], (std::pair<std::string, int>{"three", 101}));
}

// The resource-type buffer of one row: code and items (number, status).
std::vector<uint8_t> ResTypeRows(const std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>>& rows) {
  std::vector<uint8_t> b;
  auto put = [&b](int32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(uint32_t(v) >> s));
  };
  put(int32_t(rows.size()));
  for (const auto& row : rows) {
    put(int32_t(row.second.size()));
    put(1);
    b.push_back(uint8_t(row.first.size()));
    b.insert(b.end(), row.first.begin(), row.first.end());
    put(0);
    for (const auto& item : row.second) {
      put(0);
      put(0);
      put(item.first);
      put(0);
      put(item.second);
      put(0);
      b.push_back(1);
      b.push_back('x');
    }
  }
  return b;
}

TEST_F(PaintTest, ResourceTypeRows) {
  const int w = OpenIn("PlainWClass");
  std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> rows;
  for (int i = 0; i < 7; i++) rows.push_back({"R" + std::to_string(i), {{1234, 0}, {12, 38}, {3, 5}}});
  const std::vector<uint8_t> buffer = ResTypeRows(rows);
  const auto read = ReadResTypeBuffer(buffer.data(), buffer.size());
  ASSERT_EQ(read.size(), 7u);
  // A buffer cut inside the last row reads only the whole rows before it.
  EXPECT_EQ(ReadResTypeBuffer(buffer.data(), buffer.size() - 3).size(), 6u);
  EXPECT_EQ(ResTypeNumberText(1234, 1), "**");
  EXPECT_EQ(ResTypeNumberText(123, 1), "123");
  Recorder rec;
  DrawResTypeRows(short(w), M4Rect{100, 100, 400, 600}, read, 5, 10, 1, 1, false);
  auto edits = rec.Of("DrawM4EditString");
  auto labels = rec.Of("DrawM4LabelString");
  // Rows 5 and 6 drawn from the top of the grid (row height 24).
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].text, "**");
  EXPECT_EQ(edits[0].points, (std::vector<int>{118, 100 + 12 + 3}));
  ASSERT_EQ(labels.size(), 6u);
  EXPECT_EQ(labels[0].text, "R5");
  EXPECT_EQ(labels[0].points[1], 100 + 12 + 1);
  // Status 38 in text pattern 16; status 5 after it in pattern 2.
  EXPECT_EQ(labels[1].pattern, 16);
  EXPECT_EQ(labels[2].pattern, 2);
}

// A table of the layout buffer: five big-endian values and four texts.
void PutTable(std::vector<uint8_t>* b, int y, int x, int h, int w, int pattern, const char* l1, const char* l2,
              const char* l3) {
  for (int v : {y, x, h, w, pattern}) {
    b->push_back(uint8_t(v >> 8));
    b->push_back(uint8_t(v));
  }
  for (const char* t : {"name", l1, l2, l3}) {
    b->push_back(uint8_t(std::strlen(t)));
    b->insert(b->end(), t, t + std::strlen(t));
  }
}

TEST_F(PaintTest, TableLayoutBoxesAndTexts) {
  LoadUnits("WINDOW TableLayoutClass BEGIN WINDOWBEGIN(\"T\", TableLayoutClass, 0, \"\"); "
            "SETWRECT(20, 40, 620, 500); EndWindow; END;\n");
  std::vector<uint8_t> layout;
  PutTable(&layout, 10, 20, 30, 40, 7, "a", "b", "c");
  PutTable(&layout, 100, 20, 80, 40, 8, "d", "e", "f");
  const size_t whole = layout.size();
  layout.push_back(0xFF);
  layout.push_back(0xFF);
  int pos = 0;
  TableLayout t;
  EXPECT_TRUE(GetTableFromLayoutHandle(layout.data(), int(layout.size()), &pos, &t));
  EXPECT_TRUE(GetTableFromLayoutHandle(layout.data(), int(layout.size()), &pos, &t));
  EXPECT_EQ(size_t(pos), whole);
  EXPECT_FALSE(GetTableFromLayoutHandle(layout.data(), int(layout.size()), &pos, &t));
  EXPECT_EQ(size_t(pos), whole);
  const uint8_t end[] = {0xFF, 0xFF};
  pos = 0;
  EXPECT_FALSE(GetTableFromLayoutHandle(end, 2, &pos, &t));
  EXPECT_EQ(pos, 0);
  // The painter draws each whole table: box filled and framed, its three
  // lines 20, 40 and 60 below the box's top whatever its height; a buffer
  // cut inside the second table draws the first only.
  const int w = OpenIn("TableLayoutClass");
  for (size_t size : {layout.size(), whole - 3}) {
    Recorder rec;
    DrawTableBoxes(short(w), M4Rect{5, 6, 300, 400}, layout.data(), int(size));
    const auto fills = rec.Of("FillM4Rect");
    const auto texts = rec.Of("DrawM4String");
    const size_t tables = size == layout.size() ? 2 : 1;
    ASSERT_EQ(fills.size(), tables);
    EXPECT_EQ(fills[0].pattern, 7);
    EXPECT_EQ(fills[0].points, (std::vector<int>{15, 26, 5 + 15 + 30, 6 + 26 + 40}));
    ASSERT_EQ(texts.size(), 3 * tables);
    EXPECT_EQ(texts[0].text, "a");
    EXPECT_EQ(texts[0].points, (std::vector<int>{31, 35}));
    EXPECT_EQ(texts[2].points, (std::vector<int>{31, 75}));
    EXPECT_EQ(rec.Of("FrameM4RectPat").size(), tables);
  }
  // The floor image: "RestLayout.png" of the resource folder when there
  // is no layout record, drawn into the layout control's rectangle; none
  // when the file is missing.
  const std::string kept = OSGetResourceFolder();
  TempFolder tmp;
  const std::string folder = tmp.path();
  OSSetResourceFolder(folder);
  for (bool present : {false, true}) {
    if (present) {
      FILE* f = std::fopen((folder + "/RestLayout.png").c_str(), "wb");
      ASSERT_TRUE(f);
      std::fputs("not really a picture", f);
      std::fclose(f);
    }
    Recorder rec;
    PaintTableLayout(short(w));
    const auto images = rec.Of("OSDisplayImageInRect");
    EXPECT_EQ(images.size(), present ? 1u : 0u);
    if (present && !images.empty()) {
      EXPECT_EQ(images[0].value, kScaleFit);
    }
  }
  OSSetResourceFolder(kept);
  SetThreadSendLevel(1);
  const int before = RepaintRequests();
  Recorder rec;
  PaintTableLayout(short(w));
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_GT(RepaintRequests(), before);
}

TEST_F(PaintTest, SetupToolWRespectsNoBackground) {
  LoadUnits("WINDOW BGWClass BEGIN WINDOWBEGIN(\"BG\", BGWClass, 0, \"\"); SETWRECT(20, 40, 120, 140); "
            "EndWindow; END;\n");
  PaintHooks hooks;
  hooks.noBackgroundOption = [] { return true; };
  SetPaintHooks(hooks);
  SetToolWindowSwitch(true);
  SetupToolW();
  EXPECT_LE(WNameFind("BGWClass", 0), 0);
  SetPaintHooks(PaintHooks());
  SetupToolW();
  const int w = WNameFind("BGWClass", 0);
  EXPECT_GT(w, 0);
  SetupToolW();  // already open: nothing changes
  EXPECT_EQ(WNameFind("BGWClass", 0), w);
  SetToolWindowSwitch(false);
  SetupToolW();
  EXPECT_LE(WNameFind("BGWClass", 0), 0);
}

TEST_F(PaintTest, BerlinBackgroundAndSelectionMark) {
  const int w = OpenIn("GridWClass");
  WindowDesc(w)->style = 8;
  Recorder rec;
  G1PaintBackground(short(w));
  // Nine gradient bands and the inner gradient; the fill band and the
  // inset frame fill.
  auto grads = rec.Of("OSG1_GradFillRect");
  ASSERT_EQ(grads.size(), 10u);
  EXPECT_EQ(grads[0].pattern, 55);
  EXPECT_EQ(grads[0].flags, 56);
  EXPECT_EQ(grads[9].pattern, 63);
  EXPECT_EQ(grads[9].flags, 68);
  auto fills = rec.Of("OSG1_FillRect");
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].pattern, 71);
  EXPECT_EQ(fills[1].pattern, 61);
  Recorder mark;
  const M4Rect r{10, 10, 30, 60};
  G1PaintSelectionMark(short(w), &r);
  auto corners = mark.Of("OSG1_FillRect");
  ASSERT_EQ(corners.size(), 4u);
  for (const OSDrawCall& c : corners) EXPECT_EQ(c.pattern, 155);
  EXPECT_EQ(corners[3].points, (std::vector<int>{28, 58, 30, 60}));
  EXPECT_EQ(mark.Of("OSG1_DrawLine").size(), 16u);
}

TEST_F(PaintTest, AttachmentAreaOutlinesAndWaitsForReply) {
  const int w = OpenIn("PlainWClass");
  M4Rect r{10, 20, 60, 120};
  {
    Recorder rec;
    DoPaintAttachDisplay(short(w), &r, 1, 1);
    auto frames = rec.Of("FrameM4Rect");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].pattern, 5);
    EXPECT_EQ(frames[0].points, (std::vector<int>{10, 20, 60, 120}));
  }
  EXPECT_EQ(r.top, 11);
  EXPECT_EQ(r.right, 119);
  // While a reply is pending no image is fetched: a redraw is asked for.
  static int redraws;
  redraws = 0;
  PaintHooks hooks;
  hooks.redrawLater = [](int) { redraws++; };
  SetPaintHooks(hooks);
  WindowDesc(w)->imageFlag = 0;
  SetThreadSendLevel(1);
  M4Rect again{10, 20, 60, 120};
  DoPaintAttachDisplay(short(w), &again, 0, 1);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(WindowDesc(w)->imageFlag, 0);
}

TEST_F(PaintTest, ItemPicturesFollowTheTouchScreenSetting) {
  const int w = OpenIn("PlainWClass");
  M4Rect r{10, 20, 60, 120};
  {
    // "TouchScreenLookPicture" 0: neither the invoice nor the customer
    // display draws anything, not even the outline.
    Recorder rec;
    DoPaintPOSItem(short(w), &r, 1, 0);
    DoPaintPOSItem(short(w), &r, 1, 1);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(r.top, 10);
  }
  M4BlockSetInt(kInstallationBlocks, "LocalMachineBlock", "TouchScreenLookPicture", 1);
  {
    // A customer display without a mother window draws its outline only.
    Recorder rec;
    DoPaintPOSItem(short(w), &r, 1, 1);
    EXPECT_EQ(rec.Of("FrameM4Rect").size(), 1u);
    EXPECT_TRUE(rec.Of("OSDisplayImageInRect2").empty());
  }
  M4BlockSetInt(kInstallationBlocks, "LocalMachineBlock", "TouchScreenLookPicture", 0);
}

TEST_F(PaintTest, SyncIndicatorBoxAndText) {
  const int w = OpenIn("PlainWClass");
  M4Rect t{};
  GetTileRect(w, -3, &t);
  Recorder rec;
  DrawSyncIndicator(short(w), hstring().copyc("syncing"), 7);
  auto fills = rec.Of("FillM4Rect");
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].pattern, 7);
  EXPECT_EQ(fills[0].points, (std::vector<int>{t.bottom - 16, t.left + 6, t.bottom - 6, t.left + 16}));
  auto text = rec.Of("DrawM4LabelString");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].text, "syncing");
  EXPECT_EQ(text[0].points, (std::vector<int>{t.left + 16 + 8, t.bottom - 6 + 1}));
}

TEST_F(PaintTest, DatePickerStoresGridButDrawsOneMonth) {
  const int w = OpenIn("DateSClass");
  M4Rect frame{};
  OSWindowRect(w, &frame);
  ASSERT_EQ(frame.right - frame.left, 700);
  WindowDesc(w)->calendarMarks = m4malloc(8);
  CalendarFields f;
  f.calendar = 1;
  f.first = m4date{1, 3, 2026, 0};
  f.selected = m4date{15, 6, 2026, 0};
  PutCalendarFields(short(w), f);
  std::vector<int> firstMonths;
  for (int i = 0; i < 4; i++) {
    PaintDatePicker(short(w));
    firstMonths.push_back(GetCalendarFields(short(w)).first.month);
  }
  const CalendarFields after = GetCalendarFields(short(w));
  EXPECT_EQ(after.columns, 3);
  EXPECT_EQ(after.rows, 2);
  EXPECT_EQ(after.months, 1);
  // One month a paint towards the selected date's month.
  EXPECT_EQ(firstMonths, (std::vector<int>{4, 5, 6, 6}));
  int drawn = 0;
  for (const std::string& c : PlannerPaintCalls()) drawn += c.compare(0, 12, "DrawMonthCal") == 0;
  EXPECT_EQ(drawn, 4);
  // The selected date in a second calendar, at (43, -12): Gregorian
  // pickers only when the company uses several calendars, Persian ones
  // never.
  M4BlockSetInt(-1, "CalendarOptionBlock", "ManyCalendarSystems", 1);
  for (int calendar : {1, 7}) {
    f.calendar = int16_t(calendar);
    f.first = m4date{1, 6, 2026, 0};
    PutCalendarFields(short(w), f);
    Recorder rec;
    PaintDatePicker(short(w));
    int second = 0;
    for (const OSDrawCall& c : rec.Of("DrawM4String"))
      if (c.points == std::vector<int>{43, -12} && !c.text.empty()) second++;
    EXPECT_EQ(second, calendar == 7 ? 0 : 1) << calendar;
  }
  M4BlockClearAll();
  f.calendar = 1;
  // A blank first date draws nothing.
  ClearPlannerPaintCalls();
  f.first = m4date{};
  PutCalendarFields(short(w), f);
  PaintDatePicker(short(w));
  EXPECT_TRUE(PlannerPaintCalls().empty());
}

TEST_F(PaintTest, HalfYearOfTabletsHasTwelveMonths) {
  const int w = OpenIn("DateSClass");  // 700 x 400: 3 x 2 on the desktop
  WindowDesc(w)->calendarMarks = m4malloc(8);
  CalendarFields f;
  f.calendar = 1;
  f.first = m4date{1, 1, 2026, 0};
  PutCalendarFields(short(w), f);
  PaintHalfYear(short(w));
  EXPECT_EQ(GetCalendarFields(short(w)).months, 6);
  r3desc* entry = WindowDesc(w)->r3;
  ASSERT_NE(entry, nullptr);
  const int32_t saved = entry->compileType;
  entry->compileType = 10;
  ClearPlannerPaintCalls();
  PaintHalfYear(short(w));
  entry->compileType = saved;
  const CalendarFields after = GetCalendarFields(short(w));
  EXPECT_EQ(after.columns, 3);
  EXPECT_EQ(after.rows, 4);
  EXPECT_EQ(after.months, 12);
  EXPECT_EQ(PlannerPaintCalls().size(), 12u);
}

TEST_F(PaintTest, AboutLinesAndCustomProductName) {
  const int w = OpenIn("AboutClass");
  auto texts = [&] {
    Recorder rec;
    PaintAbout(short(w));
    std::vector<std::string> out;
    for (const OSDrawCall& c : rec.Of("DrawM4AboutString")) out.push_back(c.text);
    return out;
  };
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  const auto plain = texts();
  ASSERT_GE(plain.size(), 5u);
  EXPECT_EQ(plain[1], std::string(u.machine) + "/Linux");
  EXPECT_EQ(plain[2], "85321027");  // UI text 26328 is empty without language tables
  const size_t withNotice = plain.size();
  PaintHooks hooks;
  hooks.customProductName = [] { return std::string("Own Books"); };
  SetPaintHooks(hooks);
  const auto custom = texts();
  // The credit line and the two lines of the maker's notice go.
  EXPECT_EQ(custom.size(), withNotice - 3);
  // The custom logo comes from the resource folder's "icons/1044.png",
  // loaded once into the window's image handle; without it the area
  // stays empty.
  EXPECT_EQ(WindowDesc(w)->imageHandle, nullptr);
  TempFolder tmp;
  ASSERT_EQ(mkdir(tmp.file("icons").c_str(), 0700), 0);
  FILE* f = std::fopen(tmp.file("icons/1044.png").c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs("logo", f);
  std::fclose(f);
  const std::string kept = OSGetResourceFolder();
  OSSetResourceFolder(tmp.path());
  texts();
  void* logo = WindowDesc(w)->imageHandle;
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(m4blocksize(logo), 4);
  texts();
  EXPECT_EQ(WindowDesc(w)->imageHandle, logo);
  OSSetResourceFolder(kept);
}

}  // namespace

// Report and chat windows: the header band (112 for reports, 14 for chat),
// the area below a report's body in pattern 1, the fixed lines in 113 and
// the rows under the scroll position at their display lines; the HTML switch
// hands the body to the web view instead of drawing rows.
TEST_F(PaintTest, ReportAndChatWindows) {
  LoadUnits(
      "WINDOW RepWClass BEGIN WINDOWBEGIN(\"Report\", RepWClass, 0, \"\"); SETWRECT(20, 40, 420, 440); "
      "EndWindow; END;\n"
      "WINDOW ChatWClass BEGIN WINDOWBEGIN(\"Chat\", ChatWClass, 0, \"\"); USEVIEW(RcVc); "
      "SETWRECT(20, 40, 420, 440); EndWindow; END;\n");
  const int rep = OpenIn("RepWClass");
  ASSERT_GT(rep, 0);
  M4Rect frame{};
  OSWindowRect(rep, &frame);
  WindowDesc(rep)->contentRect = M4Rect{60, 0, 300, 384};
  {
    Recorder rec;
    PaintAll(short(rep));
    std::vector<std::vector<int>> fills;
    for (const OSDrawCall& c : rec.Of("FillM4Rect")) fills.push_back({c.pattern, c.points[0], c.points[2]});
    ASSERT_GE(fills.size(), 3u);
    EXPECT_EQ(fills[0], (std::vector<int>{112, 0, 60}));    // the band reaches the report area
    EXPECT_EQ(fills[1], (std::vector<int>{1, 301, frame.bottom}));  // below the report
    EXPECT_TRUE(rec.HasLine({113, frame.left, 60 + frame.top - 1, frame.right - 1, 60 + frame.top - 1}));
    EXPECT_TRUE(rec.Of("DrawM4Report2String").empty());  // no rows yet
  }
  InstallChatWindowHooks();
  const int chat = FindChatWind(42);
  ASSERT_GT(chat, 0);
  SetWindowPort(int16_t(chat));
  WindowDesc(chat)->contentRect = M4Rect{60, 0, 300, 384};
  ReceiveChat(42, "hello", "ann");
  ReceiveChat(42, "mine", "");
  {
    Recorder rec;
    PaintAll(short(chat));
    ASSERT_FALSE(rec.Of("FillM4Rect").empty());
    EXPECT_EQ(rec.Of("FillM4Rect")[0].pattern, 14);
    // The sender at column 0 and the message 150 units right of it; the
    // next message 15 pixels lower; an empty sender draws nothing.
    const auto rows = rec.Of("DrawM4Report2String");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text, "ann");
    EXPECT_EQ(rows[1].text, "hello");
    EXPECT_EQ(rows[0].points[0], 10);
    EXPECT_EQ(rows[1].points[0], 160);
    EXPECT_EQ(rows[1].points[1], rows[0].points[1]);
    EXPECT_EQ(rows[2].points[1] - rows[0].points[1], 15);
  }
  // A row is hit only with a row pointer: the chat lines have no links.
  const auto& head = *WindowDesc(chat);
  M4Rect f{};
  OSWindowRect(chat, &f);
  const int32_t onFirst = MakeM4Point(int16_t(f.top + head.contentRect.top + 12), int16_t(f.left + 12));
  int row = -1;
  M4Rect hit{};
  EXPECT_TRUE(PtInRepLink(short(chat), onFirst, &row, &hit));
  EXPECT_EQ(row, 0);
  EXPECT_EQ(hit.bottom - hit.top, 15);
  EXPECT_FALSE(PtInRepLink(short(chat), onFirst, nullptr, nullptr));
  // HTML reports: the rows are not drawn, and without a report view there
  // is no page to load.
  gbasep->sw.htmlReports = 1;
  {
    Recorder rec;
    const size_t before = HeadlessDesktopCalls().size();
    PaintAll(short(chat));
    EXPECT_TRUE(rec.Of("DrawM4Report2String").empty());
    EXPECT_EQ(HeadlessDesktopCalls().size(), before);
  }
  gbasep->sw.htmlReports = 0;
}

// A document preview: the separators and the page label under the tool
// strip, which are left out while a report runs on this thread.
TEST_F(PaintTest, DocumentPreviewFixedParts) {
  LoadUnits("WINDOW DocPreWClass BEGIN WINDOWBEGIN(\"Preview\", DocPreWClass, 0, \"\"); "
            "SETWRECT(20, 40, 420, 440); EndWindow; END;\n");
  const int w = OpenIn("DocPreWClass");
  ASSERT_GT(w, 0);
  WindowDesc(w)->contentRect = M4Rect{40, 0, 300, 380};
  SetDocPrePages(short(w), 2, 5);
  {
    Recorder rec;
    PaintAll(short(w));
    EXPECT_TRUE(rec.HasLine({2, 0, 39, 380, 39}));
    EXPECT_TRUE(rec.HasLine({2, 0, 36, 380, 36}));
    EXPECT_TRUE(rec.HasLine({2, 380, 34, 396, 34}));
    bool label = false;
    for (const OSDrawCall& c : rec.Of("DrawM4String"))
      if (c.text.size() >= 7 && c.text.compare(c.text.size() - 7, 7, "2/5    ") == 0) label = true;
    EXPECT_TRUE(label);
  }
  SetReportRunsHere(true);
  {
    Recorder rec;
    PaintAll(short(w));
    EXPECT_FALSE(rec.HasLine({2, 0, 39, 380, 39}));
  }
  SetReportRunsHere(false);
}
