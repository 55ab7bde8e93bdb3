// Scrolling: which control governs a scroll request, how the new value is
// applied by window class, the native bars kept in step, row heights of
// list scroll bars and the first-row reset; the headless scroller's
// arithmetic underneath.
#include <string>
#include <vector>

#include "platform/osscroll.h"
#include "base/m4log.h"
#include "controls/w4scroll.h"
#include "ctlfixture.h"
#include "defs/d8controls.h"
#include "defs/d8winviews.h"
#include "files/f4log.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "lists/u4slkeys.h"

namespace {

std::vector<std::string> g_log;
void KeepLine(int, const hstring& text, const char*) { g_log.emplace_back(text.data(), size_t(text.length())); }
void KeepFileLine(const hstring&, const char*) {}
const LogSink kKeep = {KeepLine, KeepFileLine};

int g_native = 0;  // any address stands for a native bar

class ScrollTest : public CtlTest {
 public:
  void SetUp() override {
    CtlTest::SetUp();
    g_log.clear();
    SetLogSink(&kKeep);
  }
  void TearDown() override {
    InstallLogSink();
    gbasep->sw.htmlReports = 0;
    CtlTest::TearDown();
  }
  // Defines and opens a window of the class with `bars` scroll bars
  // (targets as given: 0 matrix, 1 text field, -1 none) on tile 0 and
  // window type `type` (0: by kind).
  static int OpenWith(const char* cls, int32_t kind, std::vector<int> targets, int16_t type = 0,
                      int firstRow = 0) {
    WindowBeginDef(cls, kind, cls, "");
    SetWRect(20, 40, 420, 300);
    int y = 10;
    for (int target : targets) {
      AddScroll(MakeRect(380, y, 396, y + 100), firstRow, 0, 1, 6, target, false);
      y += 110;
    }
    if (type) CurWcd()->windowType = type;
    EndWindowDef();
    const int w = Open(cls);
    for (size_t cn = 0; w > 0 && cn < targets.size(); cn++) WindowAcd(w, int(cn))->native = &g_native;
    return w;
  }
  static acdesc* A(int w, int cn) { return WindowAcd(w, cn); }
  static void State(int w, int cn, int32_t pos, int32_t min, int32_t max, int32_t page) {
    acdesc* a = A(w, cn);
    a->scroll = pos;
    a->first = min;
    a->rows = max;
    a->page = page;
  }
};

}  // namespace

TEST(OsScroller, PartsGiveTheNewPosition) {
  OsForgetScrollers(-1);
  struct Case {
    int part;
    bool horizontal;
    float knob;
    int32_t maximum;
    int32_t expected;
  } cases[] = {
      {-3, false, 0, 100, 2},   // to the start: the minimum
      {-2, false, 0, 100, 100}, // to the end: the maximum
      {-1, false, 0, 100, 40},  // none: current
      {0, false, 0, 100, 40},
      {1, false, 0, 100, 40 - 25 + 3},
      {3, false, 0, 100, 40 + 25 - 3},
      {4, false, 0, 100, 37},
      {5, false, 0, 100, 43},
      {4, true, 0, 100, 43},  // a horizontal scroller's arrows run the other way
      {5, true, 0, 100, 37},
      {9, false, 0, 100, 40},  // unknown part: current
      // The knob: (max + 1 - min - page) * fraction; 1 counts as 0; within
      // 10 of a maximum of 11 or more it snaps to the maximum.
      {2, false, 0.5f, 100, 37},
      {6, false, 0.5f, 100, 37},
      {2, false, 1.0f / 74, 100, 0},
      {2, false, 1.0f, 100, 74},
  };
  for (const Case& c : cases) {
    OsScroller* s = OsScrollerOf(7, 3);
    ASSERT_NE(s, nullptr);
    s->horizontal = c.horizontal;
    OsScrollerDragTo(7, 3, c.knob);
    EXPECT_EQ(Handle3Scroll(7, 3, c.part, nullptr, 40, 40, 25, 3, 2, c.maximum), c.expected)
        << "part " << c.part << " horizontal " << c.horizontal << " knob " << c.knob;
  }
  OsScrollerDragTo(7, 3, 1.0f);
  EXPECT_EQ(Handle3Scroll(7, 3, 2, nullptr, 40, 40, 5, 1, 2, 100), 100) << "94: within 10 of the end";
  EXPECT_EQ(Handle3Scroll(7, 3, 2, nullptr, 4, 4, 2, 1, 2, 10), 7) << "a maximum below 11 never snaps";
  EXPECT_EQ(OsScrollerOf(0, 0), nullptr);
  EXPECT_EQ(OsScrollerOf(101, 0), nullptr);
  EXPECT_EQ(OsScrollerOf(1, -1), nullptr);
  OsForgetScrollers(-1);
}

TEST(OsScroller, BarShowsRangeKnobAndFullBarWithoutDividingByZero) {
  OsForgetScrollers(-1);
  SetM4Scroll(4, 1, nullptr, 75, 30, 1, 25);
  OsScroller* s = OsScrollerOf(4, 1);
  EXPECT_EQ(s->top, 75);
  EXPECT_FLOAT_EQ(s->floatValue, 0.4f);
  EXPECT_FLOAT_EQ(s->knobProportion, 0.25f);
  EXPECT_TRUE(s->enabled);
  // A position past the range leaves the knob where it was.
  SetM4Scroll(4, 1, nullptr, 75, -1, 1, 25);
  EXPECT_FLOAT_EQ(s->floatValue, 0.4f);
  // The page covers the range: the whole range shown, knob at 0 and full.
  SetM4Scroll(4, 1, nullptr, 0, 0, 1, 30);
  EXPECT_EQ(s->top, 0);
  EXPECT_EQ(s->value, 0);
  EXPECT_FLOAT_EQ(s->floatValue, 0);
  EXPECT_FLOAT_EQ(s->knobProportion, 1);
  SetM4Scroll(4, 1, nullptr, -1, -1, 0, 0);
  EXPECT_EQ(s->top, -1);
  EXPECT_FLOAT_EQ(s->knobProportion, 1);
  EXPECT_FALSE(s->enabled);
  // A value past the top is shown at the top.
  SetM4Scroll(4, 1, nullptr, 10, 99, 1, 5);
  EXPECT_EQ(s->value, 10);
  EXPECT_FLOAT_EQ(s->floatValue, 1);
  OsForgetScrollers(-1);
}

TEST_F(ScrollTest, SetScrollsSendsEachBarsStateByTheRules) {
  const int w = OpenWith("ScrWClass", kWinPlain, {-1});
  ASSERT_GT(w, 0);
  struct Case {
    bool active;
    int32_t pos, min, max, page;
    int32_t top, value;
    bool enabled;
  } cases[] = {
      {false, 5, 0, 100, 20, -1, 0, false},  // inactive window: disabled, full
      {true, 1, 0, 10, 20, -1, 0, true},     // fits, position below 2: full
      {true, 3, 0, 10, 20, 2, 2, true},      // fits, position 2 or more: (2, 2)
      {true, 30, 0, 100, 20, 80, 30, true},
      {true, 90, 0, 100, 20, 80, 80, true},  // past the top: at the top
      {true, -4, 0, 100, 20, 80, 80, true},  // a negative position: at the top
      {true, 10, 5, 100, 20, 85, 10, true},  // the minimum moves the top
  };
  for (const Case& c : cases) {
    Wst().keyWn = int16_t(c.active ? w : 0);
    State(w, 0, c.pos, c.min, c.max, c.page);
    OsForgetScrollers(w);
    SetScrolls(w);
    const OsScroller* s = OsScrollerOf(w, 0);
    EXPECT_EQ(s->top, c.top) << c.pos << "/" << c.max;
    EXPECT_EQ(s->value, c.value) << c.pos << "/" << c.max;
    EXPECT_EQ(s->enabled, c.enabled) << c.pos << "/" << c.max;
  }
  // Past the maximum the knob is -1: the bar keeps what it showed.
  Wst().keyWn = int16_t(w);
  State(w, 0, 30, 0, 100, 20);
  SetScrolls(w);
  State(w, 0, 101, 0, 100, 20);
  SetScrolls(w);
  EXPECT_EQ(OsScrollerOf(w, 0)->value, 30);
}

TEST_F(ScrollTest, PreHandleScrollPicksTheGoverningControlAndStep) {
  // A to-do window: control 2's state, page less 1, maximum less 2.
  const int todo = OpenWith("ToDoWClass", kWinPlain, {-1, -1, -1, -1});
  ASSERT_GT(todo, 0);
  State(todo, 2, 7, 0, 50, 10);
  int32_t pos = -9, page = -9, step = -9;
  const Cdesc* cd = nullptr;
  EXPECT_EQ(PreHandleScroll(todo, 3, &pos, &page, &step, &cd), 2);
  EXPECT_EQ(A(todo, 3)->scroll, 7);
  EXPECT_EQ(A(todo, 3)->page, 9);
  EXPECT_EQ(A(todo, 3)->rows, 48);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(page, 10);
  EXPECT_EQ(step, 1);
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->kind, k4ScrollBarKind);

  // Conferences and planners: control 0's state.
  for (const char* cls : {"ConferenceWClass", "ResMonWClass", "RTMonWClass"}) {
    const int w = OpenWith(cls, kWinPlain, {-1, -1});
    ASSERT_GT(w, 0) << cls;
    State(w, 0, 12, 0, 80, 16);
    WindowDesc(w)->vsp = 22;
    EXPECT_EQ(PreHandleScroll(w, 1, &pos, &page, &step, nullptr), 0) << cls;
    EXPECT_EQ(A(w, 1)->scroll, 12) << cls;
    EXPECT_EQ(A(w, 1)->rows, 80) << cls;
    EXPECT_EQ(step, std::string(cls) == "ConferenceWClass" ? 22 : 1) << cls;
  }

  // The line step: 12 for a text-field bar and for text windows; list and
  // report window types take no descriptor.
  struct Case {
    const char* cls;
    int32_t kind;
    int16_t type;
    int target;
    int32_t step;
    bool descriptor;
  } cases[] = {
      {"TxtWClass", kWinPlain, 0, 1, 12, true},  {"MatWClass", kWinPlain, 0, 0, 1, true},
      {"ChatWClass", kWinPlain, 0, -1, 12, true}, {"RepWClass", kWinPlain, 4, -1, 12, false},
      {"LstWClass", kWinList, 0, 1, 1, false},    {"DocWClass", kWinPlain, 11, 1, 12, false},
  };
  for (const Case& c : cases) {
    const int w = OpenWith(c.cls, c.kind, {c.target}, c.type);
    ASSERT_GT(w, 0) << c.cls;
    cd = nullptr;
    EXPECT_EQ(PreHandleScroll(w, -1, &pos, &page, &step, &cd), 0) << c.cls;
    EXPECT_EQ(step, c.step) << c.cls;
    EXPECT_EQ(cd != nullptr, c.descriptor) << c.cls;
  }
}

TEST_F(ScrollTest, AToDoWindowScrolledWithoutAControlScrollsNothingAndLogsOnce) {
  const int todo = OpenWith("ToDoWClass", kWinPlain, {-1, -1, -1});
  ASSERT_GT(todo, 0);
  State(todo, 2, 4, 0, 50, 10);
  int32_t pos = -9;
  EXPECT_EQ(PreHandleScroll(todo, -1, &pos, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(pos, -9);
  HandleScroll(todo, -1, 3);  // the whole chain: nothing moves, the program lives
  EXPECT_EQ(A(todo, 2)->scroll, 4);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "PreHandleScroll,tcn==-1"), 1);
  // With its control the scroll moves the list (control 2) and its twin.
  HandleScroll(todo, 1, 5);
  EXPECT_EQ(A(todo, 2)->scroll, 5);
  EXPECT_EQ(A(todo, 1)->scroll, 5);
  HandleScroll(todo, 1, -2);
  EXPECT_EQ(A(todo, 2)->scroll, 40) << "to the end: the last page";
}

TEST_F(ScrollTest, ReportAndDocumentWindowsClampAndMarkTheToolbar) {
  const int rep = OpenWith("RepWClass", kWinPlain, {-1}, 4);
  const int doc = OpenWith("DocWClass", kWinPlain, {-1}, 11);
  ASSERT_GT(rep, 0);
  ASSERT_GT(doc, 0);
  Wst().keyWn = int16_t(rep);
  struct Case {
    int32_t min, max, page, value, pos;
  } cases[] = {
      {1, 100, 20, 0, 1},    // below the minimum
      {1, 10, 20, 7, 1},     // the page covers the report: always 1
      {1, 10, 20, -5, 1},
      {0, 100, 20, 50, 50},
      {0, 100, 20, 500, 81},  // the last page
  };
  for (const Case& c : cases) {
    for (int w : {rep, doc}) {
      State(w, 0, 3, c.min, c.max, c.page);
      (void)TakeRlToolbarRefresh();
      PostHandleScroll(w, 0, 0, c.value, nullptr, 3);
      EXPECT_EQ(A(w, 0)->scroll, c.pos) << (w == rep ? "report " : "document ") << c.value;
      EXPECT_TRUE(TakeRlToolbarRefresh());
    }
  }
  // The report's bar follows; a report shown as HTML does not scroll here.
  EXPECT_EQ(OsScrollerOf(rep, 0)->value, 80);
  gbasep->sw.htmlReports = 1;
  State(rep, 0, 3, 0, 100, 20);
  RepSetScr(rep, 0, 40);
  EXPECT_EQ(A(rep, 0)->scroll, 3);
}

TEST_F(ScrollTest, PostHandleScrollAppliesByClassAndTarget) {
  // Day views and planners: 0 for a negative value, at most the last page.
  for (const char* cls : {"DayWClass", "WeekWClass", "ResMonWClass", "ResDayWClass"}) {
    const int w = OpenWith(cls, kWinPlain, {-1, -1});
    ASSERT_GT(w, 0);
    State(w, 0, 0, 0, 23, 10);
    PostHandleScroll(w, 0, 1, 20, nullptr, 0);
    EXPECT_EQ(A(w, 0)->scroll, 13) << cls;
    PostHandleScroll(w, 0, 1, -3, nullptr, 13);
    EXPECT_EQ(A(w, 0)->scroll, 0) << cls;
  }
  // A planner moves its scroll bar with the grid.
  const int planner = OpenWith("ResHotelWClass", kWinPlain, {-1});
  State(planner, 0, 0, 0, 40, 10);
  HandleScroll(planner, 0, 3);
  EXPECT_EQ(A(planner, 0)->scroll, 10 - 1);

  // The report designer: min(value, maximum - page).
  const int gen = OpenWith("RepGenDClass", kWinPlain, {-1});
  State(gen, 0, 0, 0, 30, 10);
  PostHandleScroll(gen, 0, 0, 25, nullptr, 0);
  EXPECT_EQ(A(gen, 0)->scroll, 20);

  // The document preview: at most the bar's maximum.
  const int pre = OpenWith("DocPreWClass", kWinPlain, {-1});
  State(pre, 0, 0, 0, 30, 10);
  PostHandleScroll(pre, 0, 0, 45, nullptr, 0);
  EXPECT_EQ(A(pre, 0)->scroll, 30);
  PostHandleScroll(pre, 0, 0, -20, nullptr, 30);
  EXPECT_EQ(A(pre, 0)->scroll, 0);

  // A window with an archive list scrolls the list (control 0), bounded
  // by its last page; its bar is left to the list.
  const int archive = OpenWith("ArchiveWClass", kWinPlain, {-1, -1});
  State(archive, 0, 0, 0, 30, 10);
  State(archive, 1, 0, 0, 30, 10);
  PostHandleScroll(archive, 1, 1, 25, nullptr, 0);
  EXPECT_EQ(A(archive, 0)->scroll, 20);
  EXPECT_EQ(A(archive, 1)->scroll, 0);

  // A text-field bar asks the platform, which has no text-field scrolling.
  const int txt = OpenWith("TxtWClass", kWinPlain, {1});
  const Cdesc* cd = GetCdescp(short(txt), 0);
  PostHandleScroll(txt, 0, 0, 5, cd, 0);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "Missing Stub: TextFieldSetScr"), 1);
}

TEST_F(ScrollTest, AMatrixBarLeavesTheSelectedRowAndTheField) {
  LoadUnits();
  const int w = Open("IVDClass");
  ASSERT_GT(w, 0);
  // The invoice window has no scroll bar: its matrix control stands in
  // with a matrix-target descriptor.
  Cdesc bar{};
  bar.kind = k4ScrollBarKind;
  bar.fieldOffset = 0;
  acdesc* m = WindowAcd(w, Mat(w).controlIndex);
  m->sel = 2;
  EFGoto(short(w), 2, 1);
  ASSERT_NE(WindowDesc(w)->curcd, nullptr);
  PostHandleScroll(w, Mat(w).controlIndex, -1, 4, &bar, 0);
  EXPECT_EQ(m->sel, -1);
  EXPECT_EQ(WindowDesc(w)->curcd, nullptr) << "the field was left";
}

TEST_F(ScrollTest, RowHeightsOfListBarsFirstRowsAndTileBars) {
  const int plain = OpenWith("PlainListWClass", kWinList, {-1});
  const int old = OpenWith("RestAccPriceLookupDClass", kWinPlain, {-1});
  const int two = OpenWith("RestAcc2LClass", kWinPlain, {-1});
  const int mother = OpenWith("RestAccDClass", kWinPlain, {-1});
  const int child = OpenWith("ChildWClass", kWinPlain, {-1});
  WindowDesc(child)->mwn = int16_t(mother);
  const int d = DefaultVsp(plain);
  EXPECT_EQ(ScrollBarVsp(plain, 0), d);
  EXPECT_EQ(ScrollBarVsp(old, 0), 30);
  EXPECT_EQ(ScrollBarVsp(old, 9), DefaultVsp(old)) << "control 9 keeps the default";
  EXPECT_EQ(ScrollBarVsp(two, 9), 30);
  EXPECT_EQ(ScrollBarVsp(child, 0), 30) << "the mother's class decides";
  EXPECT_EQ(ScrollBarVsp(0, 0), DefaultVsp(0));

  // Only record windows go back to the first rows.
  const int rec = OpenWith("RecScrWClass", kWinRecord, {-1, -1}, 0, 4);
  const int list = OpenWith("LstScrWClass", kWinList, {-1}, 0, 4);
  A(rec, 0)->scroll = A(rec, 1)->scroll = A(list, 0)->scroll = 17;
  SetWindFirstRow(rec);
  SetWindFirstRow(list);
  EXPECT_EQ(A(rec, 0)->scroll, 4);
  EXPECT_EQ(A(rec, 1)->scroll, 4);
  EXPECT_EQ(A(list, 0)->scroll, 17);

  EXPECT_EQ(GetTileVScrollCn(rec, 0), 0);
  EXPECT_EQ(GetTileVScrollCn(rec, 3), -1);
  EXPECT_EQ(GetTileVScrollCn(0, 0), -1);
}
