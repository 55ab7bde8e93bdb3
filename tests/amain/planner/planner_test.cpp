// The planner windows: their criteria record on a real database, windows
// built from compiled definitions, and the buffers the scripts hand them,
// including buffers that lie about their counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "platform/osmouse.h"
#include "amain/commands/cmdfixture.h"
#include "controls/w4ctlstate.h"
#include "controls/w4mouse.h"
#include "controls/w4track.h"
#include "planner/p4calviews.h"
#include "planner/p4hitgeom.h"
#include "planner/p4load.h"
#include "planner/p4drophilite.h"
#include "planner/p4paint.h"
#include "planner/p4paintprims.h"
#include "planner/p4planner.h"
#include "planner/p4pipecells.h"
#include "planner/p4pipeline.h"
#include "planner/p4keys.h"
#include "planner/p4timebox.h"
#include "planner/p4todo.h"
#include "commands/w4cmdutil.h"
#include "commands/w4keys.h"
#include "commands/w4navigate.h"
#include "planner/p4browse.h"
#include "values/m4date.h"
#include "winmgr/w4saved.h"
#include "winmgr/w4window.h"
#include "defs/d8lookup.h"
#include "records/m4image.h"
#include "web/h4calendar.h"
#include "winmgr/w4action.h"
#include "wire/c4memreader.h"
#include "planner/p4criteria.h"

namespace {

constexpr const char kPlanWindows[] =
    "WINDOW CalWClass BEGIN WINDOWBEGIN(\"Cal\", CalWClass, 0, \"\"); SETWRECT(0, 0, 580, 500); "
    "USEVIEW(CalVc); CALENDAR(60, 42, 500, 400); EndWindow; END;\n"
    "WINDOW DayWClass BEGIN WINDOWBEGIN(\"Day\", DayWClass, 0, \"\"); SETWRECT(0, 0, 900, 700); "
    "USEVIEW(CalVc); EndWindow; END;\n"
    "WINDOW WeekWClass BEGIN WINDOWBEGIN(\"Week\", WeekWClass, 0, \"\"); SETWRECT(0, 0, 900, 700); "
    "USEVIEW(CalVc); EndWindow; END;\n"
    "WINDOW MonthWClass BEGIN WINDOWBEGIN(\"Month\", MonthWClass, 0, \"\"); SETWRECT(0, 0, 700, 600); "
    "USEVIEW(CalVc); EndWindow; END;\n"
    "WINDOW HalfYearWClass BEGIN WINDOWBEGIN(\"Half\", HalfYearWClass, 0, \"\"); SETWRECT(0, 0, 720, 400); "
    "USEVIEW(CalVc); EndWindow; END;\n"
    "GLOBAL PROCEDURE HalfYearSetRedDays(INTEGER order, DATE d, INTEGER months, var AREA a) BEGIN\n"
    "  ADDLONGTOAREA(23, a); ADDLONGTOAREA(52, a); ADDLONGTOAREA(0, a); ADDLONGTOAREA(1, a);\n"
    "  LogText(0, \"reddays \" & months);\n"
    "END;\n"
    "GLOBAL PROCEDURE ToDoMarkDoneWsm(RECORD CalVc r, VAR AREA buf) BEGIN LogText(0, \"markdone\"); END;\n"
    "WINDOW ResMonPRWClass BEGIN WINDOWBEGIN(\"Res\", ResMonPRWClass, 0, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(CalVc); EndWindow; END;\n"
    "WINDOW ResDayWClass BEGIN WINDOWBEGIN(\"ResDay\", ResDayWClass, 0, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(CalVc); EndWindow; END;\n"
    "WINDOW PipelineWClass BEGIN WINDOWBEGIN(\"Pipe\", PipelineWClass, 0, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(CalVc); EndWindow; END;\n"
    "WINDOW ToDoWClass BEGIN WINDOWBEGIN(\"ToDo\", ToDoWClass, 0, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(CalVc); EndWindow; END;\n"
    // Reservations: as many rows as "long2" says (the header is what the
    // fills read).
    "GLOBAL PROCEDURE FillResourceMonthClient(RECORD CalVc r, VAR AREA res, VAR AREA info) BEGIN\n"
    "  ADDLONGTOAREA(r.long2, res); ADDLONGTOAREA(0, res); ADDLONGTOAREA(0, info);\n"
    "END;\n"
    "GLOBAL PROCEDURE CalWClassFillCalendar(INTEGER wn) BEGIN LogText(0, \"fillcal \" & wn); END;\n"
    // A pipeline of one column and one unread record card, built by a script
    // and handed over with the built-ins; then the to-do built-ins.
    "GLOBAL UPDATING PROCEDURE PipelineBuiltins(INTEGER wn, INTEGER todo) BEGIN\n"
    "  AREA a; AREA b; STRING 255 id; LONGINT tag;\n"
    "  ADDLONGTOAREA(1, a); ADDLONGTOAREA(1, a);\n"
    "  ADDLONGTOAREA(2, a); ADDTEXTTOAREA(\"Ld\", a);\n"
    "  ADDLONGTOAREA(0, a); ADDLONGTOAREA(0, a); ADDLONGTOAREA(0, a); ADDLONGTOAREA(0, a);\n"
    "  ADDLONGTOAREA(1, a); ADDLONGTOAREA(1, a);\n"
    "  ADDLONGTOAREA(3, a); ADDLONGTOAREA(6, a); ADDTEXTTOAREA(\"CUVc:7\", a);\n"
    "  ADDLONGTOAREA(0, a); ADDLONGTOAREA(0, a); ADDLONGTOAREA(0, a); ADDLONGTOAREA(0, a);\n"
    "  ADDLONGTOAREA(1111, a); ADDINTTOAREA(1, a); ADDLONGTOAREA(42, a);\n"
    "  ADDINTTOAREA(31, a); ADDINTTOAREA(12, a); ADDINTTOAREA(2019, a); ADDINTTOAREA(0, a); ADDLONGTOAREA(0, a);\n"
    "  SetPipelineLoading(wn);\n"
    "  PutPipelineArea(wn, a);\n"
    "  FinishPipelineLoading(wn);\n"
    "  IF (ColumnGridGetCell(wn, 0, 0, id, tag)) BEGIN LogText(0, \"cell \" & id & \" \" & tag); END;\n"
    "  IF (ColumnGridGetCell(wn, 1, 0, id, tag) = false) BEGIN LogText(0, \"empty [\" & id & \"] \" & tag); END;\n"
    "  UpdateWorkflowOverview(wn, \"CUVc:7\");\n"
    "  ReloadColumnGrid(wn);\n"
    "  ADDLONGTOAREA(0, b);\n"
    "  SetWindowTaskManagerData(todo, b);\n"
    "  FillTaskManager(todo);\n"
    "END;\n";

m4date Date(int y, int m, int d) { return m4date{int16_t(d), int16_t(m), int16_t(y), 0}; }
std::string Text(const m4date& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

void Put(std::vector<uint8_t>* b, int32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(uint32_t(v) >> s));
}
void Put16(std::vector<uint8_t>* b, int v) {
  b->push_back(uint8_t(v >> 8));
  b->push_back(uint8_t(v));
}
// A pipeline string: length, bytes, a pad byte after an odd length.
void PutString(std::vector<uint8_t>* b, const std::string& s, bool pad = true) {
  Put(b, int32_t(s.size()));
  b->insert(b->end(), s.begin(), s.end());
  if (pad && s.size() % 2) b->push_back(0);
}

class PlannerTest : public CmdTest {
 protected:
  void DeclareMore() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "CalVc"}, {RecordField, "code", M4Str, 20}, {RecordField, "sStartDate", M4Date},
             {RecordField, "sEndDate", M4Date}, {RecordField, "f1", M4Str, 60}, {RecordField, "f2", M4Str, 60},
             {RecordField, "AccSpec", M4Int}, {RecordField, "Custf", M4Int}, {RecordField, "d1", M4Date},
             {RecordField, "flags[1]", M4Int}, {RecordField, "flags[2]", M4Int},
             {RecordField, "flags[3]", M4Int}, {RecordField, "flags[4]", M4Int}, {RecordField, "flags[10]", M4Int},
             {RecordField, "flags[20]", M4Int}, {RecordField, "flags[22]", M4Int}, {RecordField, "long1", M4Long}, {RecordField, "long2", M4Long},
             {RecordField, "long3", M4Long}, {RecordField, "flags[0]", M4Int},
             {MainKeyBegin, "code"}, {KeySegment, "code"}, {EndRecord}});
    // Activity registers of the starter application's layout and of none.
    Declare({{RecordBegin, "ActOkVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "TransDate", M4Date},
             {RecordField, "Comment", M4Str, 60}, {RecordField, "MainPersons", M4Str, 60},
             {RecordField, "OKFlag", M4Int}, {RecordField, "TodoFlag", M4Int}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ActBareVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Comment", M4Str, 60},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  void SetUp() override {
    CmdTest::SetUp();
    Track() = TrackState{};
    LoadUnits(kPlanWindows);
    cal = NameToVc(ggp, "CalVc");
    ASSERT_NE(cal, nullptr);
  }
  void TearDown() override {
    Track() = TrackState{};
    CmdTest::TearDown();
  }
  static int Int(int w, const char* f) { return CriteriaInt(PlannerCriteria(w), f); }
  FileDesc2* cal = nullptr;
};

// ---- Periods, calendar grid and frame ----

TEST_F(PlannerTest, CalendarPeriodActions) {
  struct Case {
    m4date start;
    int value;
    m4date first, last;
    bool changed;
  } cases[] = {
      {Date(2024, 5, 15), 1, Date(2024, 5, 13), Date(2024, 5, 19), true},  // a Wednesday
      {Date(2024, 5, 13), 1, Date(2024, 5, 13), Date(2024, 5, 19), true},  // a Monday stays
      {Date(2024, 5, 19), 1, Date(2024, 5, 13), Date(2024, 5, 19), true},  // a Sunday
      {Date(2024, 2, 20), 0, Date(2024, 2, 1), Date(2024, 2, 29), true},
      {Date(2023, 2, 20), 0, Date(2023, 2, 1), Date(2023, 2, 28), true},
      {Date(2024, 7, 4), 2, Date(2024, 7, 4), Date(2024, 7, 4), true},
      {Date(2024, 7, 4), 5, Date(2024, 7, 4), Date(2000, 1, 1), false},  // nothing changes
  };
  for (const Case& c : cases) {
    ScopedImage image(cal);
    record rc(cal, image.get(), nullptr);
    rc.set_date("sStartDate", c.start);
    rc.set_date("sEndDate", Date(2000, 1, 1));
    EXPECT_EQ(SetCalendarPeriod(rc, c.value), c.changed) << Text(c.start) << " " << c.value;
    m4date first{}, last{};
    rc.get_date("sStartDate", first);
    rc.get_date("sEndDate", last);
    EXPECT_EQ(Text(first), Text(c.first)) << Text(c.start) << " " << c.value;
    EXPECT_EQ(Text(last), Text(c.last)) << Text(c.start) << " " << c.value;
  }
}

// Next and Previous move the period the views read: the start and, when
// it is set, the end date of the window's criteria record.
TEST_F(PlannerTest, NextAndPreviousMoveThePeriodTheViewsRead) {
  const m4date blank{};
  struct Case {
    const char* cls;
    void (*browse)(int, int);
    int n;
    m4date start, end;
    m4date first, last;
  } cases[] = {
      {"WeekWClass", WeekBrowse, 7, Date(2024, 5, 13), Date(2024, 5, 19), Date(2024, 5, 20), Date(2024, 5, 26)},
      {"WeekWClass", WeekBrowse, -7, Date(2024, 1, 1), Date(2024, 1, 7), Date(2023, 12, 25), Date(2023, 12, 31)},
      // From a Wednesday on to the Monday twelve days later.
      {"WeekWClass", WeekBrowseMonday, 7, Date(2024, 5, 15), blank, Date(2024, 5, 27), blank},
      {"DayWClass", DayBrowse, 1, Date(2024, 2, 28), Date(2024, 2, 28), Date(2024, 2, 29), Date(2024, 2, 29)},
      {"DayWClass", DayBrowse, -1, Date(2024, 3, 1), blank, Date(2024, 2, 29), blank},
      // A month window's end lies on its month's last day.
      {"MonthWClass", HalfYearBrowse, 1, Date(2024, 1, 1), Date(2024, 1, 31), Date(2024, 2, 1), Date(2024, 2, 29)},
      {"MonthWClass", HalfYearBrowse, -1, Date(2024, 3, 1), Date(2024, 3, 31), Date(2024, 2, 1), Date(2024, 2, 29)},
  };
  for (const Case& c : cases) {
    const int w = Open(c.cls);
    ASSERT_GT(w, 0) << c.cls;
    record rc = PlannerCriteria(w);
    rc.set_date("sStartDate", c.start);
    rc.set_date("sEndDate", c.end);
    c.browse(w, c.n);
    m4date first{}, last{};
    rc = PlannerCriteria(w);
    rc.get_date("sStartDate", first);
    rc.get_date("sEndDate", last);
    EXPECT_EQ(Text(first), Text(c.first)) << c.cls << " " << Text(c.start) << " by " << c.n;
    EXPECT_EQ(Text(last), Text(c.last)) << c.cls << " " << Text(c.start) << " by " << c.n;
    WClose(short(w), 1);
  }
  // The Record menu's Next of a week window: a week on, and the week's
  // days fetched again.
  const int week = Open("WeekWClass");
  record rc = PlannerCriteria(week);
  rc.set_date("sStartDate", Date(2024, 5, 13));
  rc.set_date("sEndDate", Date(2024, 5, 19));
  SetPlannerBuffer(week, kDayInfo, {0, 0, 20});
  DoNext(short(week), 0);
  m4date first{};
  PlannerCriteria(week).get_date("sStartDate", first);
  EXPECT_EQ(Text(first), "2024-5-20");
  EXPECT_EQ(PlannerBuffer(week, kDayInfo), nullptr) << "the new week was not fetched";
}

TEST_F(PlannerTest, CalendarGridOfComputerAndSmallWindows) {
  const M4Rect computer{0, 0, 500, 580};
  const M4Rect grid = CalendarGridRect(1, computer);
  EXPECT_EQ(grid.top, 42);
  EXPECT_EQ(grid.left, 60);
  EXPECT_EQ(grid.bottom, -69);
  EXPECT_EQ(grid.right, 558);  // q = 71
  EXPECT_EQ(CalendarRowHeight(1, computer), 70);
  EXPECT_EQ(CalendarWeekRows(M4Rect{42, 60, 431, 558}, 70), 5);
  // A phone window shorter than the furniture: the row height stays 1 and
  // an empty grid has no rows (no division by zero or below).
  for (int ct : {2, 7, 8, 9, 10, 12, 13}) {
    const M4Rect tiny{0, 0, 120, 200};
    EXPECT_EQ(CalendarRowHeight(ct, tiny), 1) << ct;
    EXPECT_EQ(CalendarWeekRows(M4Rect{42, 20, 42, 238}, CalendarRowHeight(ct, tiny)), 0) << ct;
    EXPECT_EQ(CalendarWeekRows(M4Rect{42, 20, 30, 238}, CalendarRowHeight(ct, tiny)), 0) << ct;
  }
  EXPECT_EQ(CalendarGridRect(7, M4Rect{0, 0, 500, 320}).right, 25 + 7 * 42 + 1);
  EXPECT_EQ(CalendarGridRect(12, M4Rect{0, 0, 500, 320}).right, 25 + 7 * 40 + 1);
}

TEST_F(PlannerTest, FillCalendarWritesTheGridCountsAndEmptiesTheEntries) {
  const int w = Open("CalWClass");
  ASSERT_GT(w, 0);
  ASSERT_TRUE(WindowHasCalendar(w));
  ActDisp2Type item;
  item.text = "old";
  ASSERT_NE(DisplayCalendarItem(w, item), nullptr);
  M4Rect content{};
  WindowRect(w, &content);
  LogCapture log;
  FillCalendar(w);
  EXPECT_EQ(log.count("fillcal " + std::to_string(w)), 1) << log.text();
  const int weeks = (content.bottom - content.top - 69 - 42 - 1) / 70;
  EXPECT_EQ(Int(w, "flags[1]"), weeks);
  EXPECT_EQ(Int(w, "flags[2]"), 7 * weeks);
  EXPECT_EQ(Int(w, "flags[3]"), weeks);
  EXPECT_EQ(Int(w, "flags[4]"), 7 * weeks);
  ASSERT_NE(WindowCalendarItems(w), nullptr);
  EXPECT_TRUE(WindowCalendarItems(w)->empty());
  // A window of another class without a calendar control has none.
  const int d = Open("DayWClass");
  EXPECT_FALSE(WindowHasCalendar(d));
}

TEST_F(PlannerTest, DropFrameEnclosesTheScrollBarAndMirrors) {
  const int w = Open("CalWClass");
  ASSERT_GT(w, 0);
  std::vector<OSDrawCall> calls;
  SetOSDrawSink([&](const OSDrawCall& c) { calls.push_back(c); });
  DropFrameM4Rect(w, M4Rect{42, 60, 400, 500});
  SetOSDrawSink(OSDrawSink());
  const int s = ScrollBarWidthWn(w);
  std::vector<int> xs, ys;
  for (const OSDrawCall& c : calls)
    if ((c.kind == "LineM4To" || c.kind == "MoveM4To") && c.points.size() >= 2) {
      xs.push_back(c.points[0]);
      ys.push_back(c.points[1]);
    }
  ASSERT_FALSE(xs.empty());
  EXPECT_EQ(*std::min_element(xs.begin(), xs.end()), 60);
  EXPECT_EQ(*std::max_element(xs.begin(), xs.end()), 500 + s - 1);
  EXPECT_EQ(*std::min_element(ys.begin(), ys.end()), 42);
  EXPECT_EQ(*std::max_element(ys.begin(), ys.end()), 399);
}

// ---- Action procedures and the loader ----

TEST_F(PlannerTest, ActionsRefillOnlyWhenTheirRulesSay) {
  const int w = Open("CalWClass");
  ASSERT_GT(w, 0);
  SetField(w, "f2", "selection");
  uint8_t unchanged = 0;
  apDayW(w, 5, nullptr, &unchanged, nullptr, nullptr);
  EXPECT_EQ(Int(w, "flags[1]"), 0) << "an unchanged field does not refill a day view";
  EXPECT_EQ(Field(w, "f2"), "selection");
  EXPECT_EQ(apMonthW(w, 5, nullptr, &unchanged, nullptr, nullptr), 1);
  EXPECT_GT(Int(w, "flags[1]"), 0) << "the month view refills even so";
  EXPECT_EQ(Field(w, "f2"), "");
  // The calendar's period control: the week around the start date.
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Date(2024, 5, 15));
  const FieldDesc* period = FieldNameDescC(cal, "flags[10]");
  ASSERT_NE(period, nullptr);
  int16_t control = 0, offset = int16_t(period->fo), value = 1;
  apCalendarW(w, 1, &control, &offset, &value, nullptr);
  m4date first{}, last{};
  rc.get_date("sStartDate", first);
  rc.get_date("sEndDate", last);
  EXPECT_EQ(Text(first), "2024-5-13");
  EXPECT_EQ(Text(last), "2024-5-19");
}

TEST_F(PlannerTest, LoaderStopsEarlyAndRepaintsPlannersOfAnUnknownMode) {
  const int before = RepaintRequests();
  WindowLoadGeneral(0, 1);
  WindowLoadGeneral(101, 1);
  EXPECT_EQ(RepaintRequests(), before);
  const int w = Open("ResMonPRWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_integer("flags[20]", 5);
  SetPlannerBuffer(w, kResourceBuffer, {0, 0, 0, 1});
  const int opened = RepaintRequests();
  WindowLoadGeneral(w, 1);
  EXPECT_GT(RepaintRequests(), opened);
  EXPECT_NE(PlannerBuffer(w, kResourceBuffer), nullptr) << "mode 5 loads nothing";
  rc.set_integer("flags[20]", 2);
  WindowLoadGeneral(w, 1);
  EXPECT_EQ(Int(w, "flags[22]"), 2) << "mode 2 loads as a day planner";
}

// ---- Time boxes ----

struct Box {
  int32_t activity, start, length, second;
};
// One group (N, E, entries) appended to b.
void PutGroup(std::vector<uint8_t>* b, int32_t indent, const std::vector<Box>& boxes, int32_t claimed = -1) {
  Put(b, indent);
  Put(b, claimed >= 0 ? claimed : int32_t(boxes.size()));
  for (const Box& x : boxes) {
    for (int32_t v : {x.activity, 0, x.start, x.length, 3, x.second}) Put(b, v);
    b->push_back(2);
    b->push_back('a');
    b->push_back('b');
  }
}
std::vector<TimeBoxEntry> Entries(const std::vector<Box>& boxes) {
  std::vector<TimeBoxEntry> out;
  for (const Box& b : boxes) out.push_back(TimeBoxEntry{b.activity, b.start, b.length, 3, b.second, "ab"});
  return out;
}

TEST_F(PlannerTest, OverlapColumnsAndWidths) {
  struct Case {
    std::vector<Box> boxes;
    int scale, W;
    std::vector<int> columns, widths;
  } cases[] = {
      // Listed in order of start: touching boxes do not overlap.
      {{{1, 153, 17, 0}, {2, 170, 17, 0}}, 1, 310, {0, 0}, {300, 300}},
      // Listed the other way round they count as overlapping.
      {{{1, 170, 17, 0}, {2, 153, 17, 0}}, 1, 310, {0, 1}, {145, 145}},
      // Three that overlap each other.
      {{{1, 100, 40, 0}, {2, 110, 40, 0}, {3, 120, 40, 0}}, 2, 310, {0, 1, 2}, {93, 93, 93}},
      // An entry of the same activity is skipped wherever it stands.
      {{{1, 100, 40, 0}, {1, 110, 40, 0}}, 1, 310, {0, 0}, {300, 300}},
  };
  for (const Case& c : cases) {
    const std::vector<TimeBoxEntry> g = Entries(c.boxes);
    for (size_t i = 0; i < g.size(); i++) {
      const int S = g[i].start * c.scale, h = g[i].length * c.scale;
      EXPECT_EQ(NrOfPaintedTimeBoxes(g, c.scale, S, h, g[i].activity, int(i)), c.columns[i]) << i;
      EXPECT_EQ(TimeBoxWidth2(g, c.scale, S, h, g[i].activity, c.W), c.widths[i]) << i;
    }
  }
  // Mode 1 places the second of three at 5 x N + 103 with inset 0.
  TimeBoxReader r = MakeTimeBoxReader(1, 1, 0, 23, 2, M4Rect{0, 0, 1000, 310});
  r.entries = Entries({{1, 100, 40, 0}, {2, 110, 40, 0}, {3, 120, 40, 0}});
  TimeBox box;
  ASSERT_TRUE(ReadOneTimebox(r, 2, 1, M4Rect{0, 0, 1000, 310}, &box));
  EXPECT_EQ(box.rect.left, 5 * 2 + 103);
  EXPECT_EQ(box.rect.right - box.rect.left, 93);
}

TEST_F(PlannerTest, ScrolledBoxesAreCutOrHidden) {
  const M4Rect area{100, 50, 500, 300};
  struct Case {
    int first, visible, start, length;
    bool visibleBox;
    int top, bottom;
  } cases[] = {
      {8, 10, 136, 25, true, 100 + 17, 100 + 25},    // 08:00-09:30: the first row stays free
      {8, 10, 119, 17, false, 0, 0},                 // 07:00-08:00 ends above the first row
      {8, 10, 306, 17, false, 0, 0},                 // starts at 18:00, below the last row
      {0, 23, 340, 68, true, 100 + 340, 500 - 1},    // 20:00 to midnight with L = 23
      {0, 20, 340, 68, true, 100 + 340, 500 - 18},   // with L = 20
      {0, 10, 0, 17, true, 100, 100 + 17},
  };
  for (const Case& c : cases) {
    TimeBoxReader r = MakeTimeBoxReader(0, 1, c.first, c.visible, 0, area);
    r.entries = Entries({{7, c.start, c.length, 0}});
    TimeBox box;
    const bool shown = ReadOneTimebox(r, 0, 0, area, &box);
    EXPECT_EQ(shown, c.visibleBox) << c.start;
    if (!shown || !c.visibleBox) continue;
    EXPECT_EQ(box.rect.top, c.top) << c.start;
    EXPECT_EQ(box.rect.bottom, c.bottom) << c.start;
    EXPECT_EQ(box.rect.left, 50 + 6);
    EXPECT_EQ(box.rect.right, 50 + 16);
  }
}

TEST_F(PlannerTest, TimeBoxBufferClaimingAMillionEntriesIsReadToItsEnd) {
  std::vector<uint8_t> b;
  PutGroup(&b, 0, {{1, 153, 17, 5}, {2, 170, 17, 6}}, 1000000);
  PlannerCursor cursor{&b, 0};
  int32_t indent = -1;
  std::vector<TimeBoxEntry> entries;
  bool truncated = false;
  ASSERT_TRUE(ReadTimeBoxGroup(&cursor, &indent, &entries, &truncated));
  EXPECT_TRUE(truncated);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].second, 6);
  EXPECT_EQ(entries[1].label, "ab");
  EXPECT_EQ(cursor.pos, int(b.size()));
  // Cut inside the label of the second entry: only the first is kept.
  std::vector<uint8_t> cut(b.begin(), b.end() - 1);
  PlannerCursor c2{&cut, 0};
  ASSERT_TRUE(ReadTimeBoxGroup(&c2, &indent, &entries, &truncated));
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(PlannerTest, DayWindowHitAndArrowNavigation) {
  const int w = Open("DayWClass");
  ASSERT_GT(w, 0);
  acdesc* a = WindowAcd(w, 0);
  ASSERT_NE(a, nullptr);
  a->scroll = 0;
  a->page = 23;
  // One group, wide buffer in mode 0: three boxes in a column, one beside.
  std::vector<uint8_t> b;
  Put(&b, 2);
  PutGroup(&b, 0, {{11, 153, 17, 101}, {12, 204, 17, 102}});
  PutGroup(&b, 4, {{13, 153, 17, 103}});
  SetPlannerBuffer(w, kTimeBoxes1, b);
  M4Rect grid{};
  GetDayW1Rect(w, &grid, true, 0);
  // The box of activity 11 starts at grid.top + 153.
  PlannerCursor cursor{&b, 4};
  const int32_t point = MakeM4Point(grid.top + 160, grid.left + 10);
  ASSERT_TRUE(HitTimeBoxes(w, grid, &cursor, 0, point, 0));
  EXPECT_EQ(Track().mode, 20);
  EXPECT_EQ(Track().value, 11);
  EXPECT_EQ(Track().value2, 101);
  // Arrow down from the first box finds activity 12; arrow right finds 13.
  const M4Rect start{int16_t(grid.top + 153), int16_t(grid.left + 6), int16_t(grid.top + 170),
                     int16_t(grid.left + 16)};
  ASSERT_TRUE(NavigateInCalendar(w, 10, &start));
  int32_t activity = 0, second = 0;
  ASSERT_TRUE(CalendarKeySelection(w, &activity, &second, nullptr));
  EXPECT_EQ(activity, 12);
  EXPECT_EQ(second, 102);
  ASSERT_TRUE(NavigateInCalendar(w, 9, &start));
  ASSERT_TRUE(CalendarKeySelection(w, &activity, &second, nullptr));
  EXPECT_EQ(activity, 13);
  // Nothing to the left: the selection stays.
  EXPECT_FALSE(NavigateInCalendar(w, 7, &start));
  ASSERT_TRUE(CalendarKeySelection(w, &activity, nullptr, nullptr));
  EXPECT_EQ(activity, 13);
  // Other classes never move a selection.
  EXPECT_FALSE(NavigateInCalendar(Open("CalWClass"), 10, &start));
}

// ---- Pipeline ----

struct Card {
  int32_t kind;
  int32_t number;
  std::string recid, caption, value, customer, user;
  int32_t iconno;
  uint8_t unreadHigh, unreadLow;
  int32_t tag;
  int day, month, year;
};
void PutCard(std::vector<uint8_t>* b, const Card& c) {
  Put(b, c.kind);
  if (uint32_t(c.kind) < 3) Put(b, c.number);
  if (c.kind == 3) PutString(b, c.recid);
  for (const std::string* s : {&c.caption, &c.value, &c.customer, &c.user}) PutString(b, *s);
  Put(b, c.iconno);
  b->push_back(c.unreadHigh);
  b->push_back(c.unreadLow);
  Put(b, c.tag);
  Put16(b, c.day);
  Put16(b, c.month);
  Put16(b, c.year);
  b->push_back(0xFF);
  b->push_back(0xFF);
  Put(b, 77);
}
struct Column {
  std::string caption, v1, c1, v2, c2;
  int32_t colour;
  std::vector<Card> cards;
};
std::vector<uint8_t> Pipeline(const std::vector<Column>& columns, int32_t rows) {
  std::vector<uint8_t> b;
  Put(&b, int32_t(columns.size()));
  Put(&b, rows);
  for (const Column& c : columns) {
    for (const std::string* s : {&c.caption, &c.v1, &c.c1, &c.v2, &c.c2}) PutString(&b, *s);
    Put(&b, c.colour);
    Put(&b, int32_t(c.cards.size()));
  }
  for (const Column& c : columns)
    for (const Card& card : c.cards) PutCard(&b, card);
  return b;
}

TEST_F(PlannerTest, PipelineHeadersAndCards) {
  const int w = Open("PipelineWClass");
  ASSERT_GT(w, 0);
  const std::string longId(300, 'r');
  const std::string euro50 = std::string(34, 'u') + "\xE2\x82\xAC" + std::string(13, 'u');
  const std::vector<uint8_t> b = Pipeline(
      {{"Lead", "100", "EUR", "", "", 1, {{7, 0, "", "seven", "v", "c", "u", 1111, 1, 0, 9, 31, 12, 2019}}},
       {"Empty", "1", "a", "2", "b", -1, {}},
       {"Won", "x", "y", "z", "q", 4,
        {{3, 0, longId, "rec", "12", "cust", euro50, 1113, 0, 1, 8, 1, 2, 2024},
         {1, 42, "", "num", "", "", "", 0, 0, 0, 0, 0, 0, 0}}}},
      9);
  SetPipelineBuffer(w, b.data(), int32_t(b.size()));
  EXPECT_EQ(CountColumnGridCols(w), 3);
  EXPECT_EQ(CountColumnGridRows(w), 9);
  pipeline_headeritem h;
  ASSERT_TRUE(GetPipelineHeaderItem(w, 0, &h));
  EXPECT_EQ(h.caption, "Lead");
  EXPECT_EQ(h.value1, "");  // a single value line lands on the lower line
  EXPECT_EQ(h.value2, "100");
  EXPECT_EQ(h.comment2, "EUR");
  EXPECT_EQ(h.prevColnr, -2);
  ASSERT_TRUE(GetPipelineHeaderItem(w, 2, &h));
  EXPECT_EQ(h.value1, "x");
  EXPECT_EQ(h.comment1, "y");
  EXPECT_EQ(h.value2, "z");
  EXPECT_EQ(h.prevColnr, -1);
  EXPECT_FALSE(GetPipelineHeaderItem(w, 3, &h));

  pipeline_item item;
  item.number = 555;
  ASSERT_TRUE(GetPipelineItem(w, 0, 0, &item));
  EXPECT_EQ(item.kind, 7);
  EXPECT_EQ(item.number, 555) << "kind 7 carries no number";
  EXPECT_EQ(item.caption, "seven");
  EXPECT_TRUE(item.recid.empty());
  EXPECT_FALSE(item.unread) << "bytes 01 00 read as read";
  EXPECT_EQ(item.dateValue.day, 31);
  EXPECT_EQ(item.dateValue.month, 12);
  EXPECT_EQ(item.dateValue.year, 2019);
  EXPECT_EQ(item.spare, 77);
  EXPECT_FALSE(GetPipelineItem(w, 0, 1, &item)) << "a column without cards";
  ASSERT_TRUE(GetPipelineItem(w, 0, 2, &item));
  EXPECT_EQ(item.kind, 3);
  EXPECT_EQ(item.recid.size(), 255u);
  EXPECT_EQ(item.user, std::string(34, 'u')) << "cut before the character that does not fit";
  EXPECT_TRUE(item.unread);
  EXPECT_EQ(item.iconno, 1113);
  EXPECT_EQ(item.tag, 8);
  ASSERT_TRUE(GetPipelineItem(w, 1, 2, &item));
  EXPECT_EQ(item.number, 42);
  EXPECT_FALSE(GetPipelineItem(w, 2, 2, &item));

  // No columns.
  const std::vector<uint8_t> none = Pipeline({}, 3);
  SetPipelineBuffer(w, none.data(), int32_t(none.size()));
  EXPECT_EQ(CountColumnGridCols(w), 0);
  EXPECT_FALSE(GetPipelineItem(w, 0, 0, &item));
}

// A record card's id is the record's identifier as bytes, zero bytes
// among them (the company and key numbers): it comes back whole, so that
// the card opens its record.
TEST_F(PlannerTest, PipelineRecordIdKeepsItsZeroBytes) {
  const int w = Open("PipelineWClass");
  ASSERT_GT(w, 0);
  const std::string id("\x00\x00\x00\x01" "ActVc" "\x00\x00\x00\x07", 13);
  const std::vector<uint8_t> b =
      Pipeline({{"Today", "1", "", "", "", 4, {{3, 0, id, "call", "", "", "", 1112, 0, 0, 7, 3, 1, 2027}}}}, 1);
  SetPipelineBuffer(w, b.data(), int32_t(b.size()));
  pipeline_item item;
  ASSERT_TRUE(GetPipelineItem(w, 0, 0, &item));
  EXPECT_EQ(item.recid, id);
  EXPECT_EQ(item.caption, "call");
}

TEST_F(PlannerTest, PipelineOddStringKeepsWhatWasRead) {
  const int w = Open("PipelineWClass");
  ASSERT_GT(w, 0);
  std::vector<uint8_t> b;
  Put(&b, 2);
  Put(&b, 1);
  for (const char* s : {"One", "1", "a", "", ""}) PutString(&b, s);
  Put(&b, 2);
  Put(&b, 0);
  PutString(&b, "Odd", false);  // no pad: every later field is unaligned
  for (const char* s : {"2", "b", "", ""}) PutString(&b, s);
  Put(&b, 3);
  Put(&b, 0);
  SetPipelineBuffer(w, b.data(), int32_t(b.size()));
  EXPECT_EQ(CountColumnGridCols(w), 1);
  pipeline_headeritem h;
  ASSERT_TRUE(GetPipelineHeaderItem(w, 0, &h));
  EXPECT_EQ(h.caption, "One");
  // A buffer claiming a million columns and cards holds what it has.
  std::vector<uint8_t> lie;
  Put(&lie, 1000000);
  Put(&lie, 1000000000);
  SetPipelineBuffer(w, lie.data(), int32_t(lie.size()));
  EXPECT_EQ(CountColumnGridCols(w), 0);
  EXPECT_LE(CountColumnGridRows(w), 100000);
}

TEST_F(PlannerTest, PunchClearsEveryCardOfTheRecordInPlace) {
  const int w = Open("PipelineWClass");
  ASSERT_GT(w, 0);
  const std::vector<uint8_t> b = Pipeline(
      {{"A", "", "", "", "", 1, {{3, 0, "CUVc:7", "a", "", "", "", 0, 0, 1, 0, 1, 1, 2024},
                                 {1, 5, "", "CUVc:7", "", "", "", 0, 0, 1, 0, 1, 1, 2024}}},
       {"B", "", "", "", "", 2, {{3, 0, "CUVc:7", "b", "", "", "", 0, 0, 1, 0, 1, 1, 2024},
                                 {3, 0, "CUVc:8", "c", "", "", "", 0, 0, 1, 0, 1, 1, 2024}}}},
      2);
  SetPipelineBuffer(w, b.data(), int32_t(b.size()));
  PunchPipelineItem(w, false, hstring().copyc("CUVc:7"));
  const std::vector<uint8_t>& after = PipelineBoardOf(w)->buffer;
  ASSERT_EQ(after.size(), b.size());
  int differing = 0;
  for (size_t i = 0; i < b.size(); i++) differing += b[i] != after[i];
  EXPECT_EQ(differing, 2) << "only the unread bytes of the two record cards";
  pipeline_item item;
  ASSERT_TRUE(GetPipelineItem(w, 0, 0, &item));
  EXPECT_FALSE(item.unread);
  ASSERT_TRUE(GetPipelineItem(w, 1, 0, &item));
  EXPECT_TRUE(item.unread) << "a numbered card is never matched";
  ASSERT_TRUE(GetPipelineItem(w, 0, 1, &item));
  EXPECT_FALSE(item.unread);
  ASSERT_TRUE(GetPipelineItem(w, 1, 1, &item));
  EXPECT_TRUE(item.unread);
}

TEST_F(PlannerTest, ScriptsHandOverPipelinesAndToDoLists) {
  const int w = Open("PipelineWClass");
  const int todo = Open("ToDoWClass");
  ASSERT_GT(w, 0);
  ASSERT_GT(todo, 0);
  SetField(todo, "f1", "");
  record rc = PlannerCriteria(todo);
  rc.set_long("long1", 9);
  LogCapture log;
  ASSERT_TRUE(cmdutil::RunRoutine(
      "PipelineBuiltins", [&](glExecType* e) { Push_int(short(w), e); Push_int(short(todo), e); }, nullptr));
  EXPECT_EQ(log.count("cell CUVc:7 42"), 1) << log.text();
  EXPECT_EQ(log.count("empty [] 0"), 1) << log.text();
  pipeline_item item;
  ASSERT_TRUE(GetPipelineItem(w, 0, 0, &item));
  EXPECT_FALSE(item.unread) << "UpdateWorkflowOverview marks the card read";
  EXPECT_EQ(item.dateValue.year, 2019);
  // An empty to-do list: its count goes to "long1".
  EXPECT_EQ(Int(todo, "long1"), 0);
  rc.set_long("long1", 9);
  const uint8_t none[4] = {0, 0, 0, 0};
  SetWindowTaskManagerData(todo, none, 4);
  EXPECT_EQ(Int(todo, "long1"), 0) << "direct";
  EXPECT_TRUE(ToDoItemPositions(todo).empty());
}

TEST_F(PlannerTest, PipelineHeaderColours) {
  struct Case {
    int32_t colnr;
    G1Color upper, lower;
  } cases[] = {
      {1, 0xffff0000u, 0xffd14546u},
      {-1, 0xffb4b4b4u, 0xffc6c6c6u},
      {4, 0xfffce883u, 0xffebe2b8u},
      {0, 0xff000000u, 0xff000000u},
      {53, 0xff000000u, 0xff000000u},
      {21, 0xffffffffu, 0xffffffffu},  // lightness above 1 is held at white
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PipelinePaletteColor(c.colnr), c.upper) << c.colnr;
    EXPECT_EQ(PipelineLowerColor(c.colnr), c.lower) << std::hex << c.colnr << " " << PipelineLowerColor(c.colnr);
  }
  G1Color red = 0xffff0000u;
  ColorSpaces::ModifySaturation(&red, double(0.6f));
  EXPECT_EQ(red, 0xffcc3233u);
  for (auto [icon, pattern] : std::vector<std::pair<int, int>>{{1110, 208}, {1111, 211}, {1112, 210}, {1113, 209},
                                                             {1114, 2}})
    EXPECT_EQ(PipelineIconPattern(icon), pattern) << icon;
}

}  // namespace

// ---- Day, week and month views ----

namespace {

std::vector<OSDrawCall> Drawn(const std::function<void()>& paint) {
  std::vector<OSDrawCall> calls;
  SetOSDrawSink([&](const OSDrawCall& c) { calls.push_back(c); });
  paint();
  SetOSDrawSink(OSDrawSink());
  return calls;
}
std::vector<const OSDrawCall*> Of(const std::vector<OSDrawCall>& calls, const std::string& kind) {
  std::vector<const OSDrawCall*> out;
  for (const OSDrawCall& c : calls)
    if (c.kind == kind && c.depth == 0) out.push_back(&c);
  return out;
}
void PutText(std::vector<uint8_t>* b, const std::string& s) {
  b->push_back(uint8_t(s.size()));
  b->insert(b->end(), s.begin(), s.end());
}
// A day list entry: serial, done word, expanded word, texts, company and
// the sub-entries' second texts.
void PutListEntry(std::vector<uint8_t>* b, int32_t serial, int32_t done, bool expanded, const std::string& text1,
                  int32_t company, const std::vector<std::string>& subs) {
  for (int32_t v : {serial, 0, done, expanded ? 1 : 0}) Put(b, v);
  for (const std::string& t : {text1, std::string("t2"), std::string(), std::string()}) PutText(b, t);
  Put(b, company);
  Put(b, int32_t(subs.size()));
  if (expanded)
    for (const std::string& s : subs) {
      PutText(b, "x");
      PutText(b, s);
    }
}

}  // namespace

TEST_F(PlannerTest, DayViewPaintsHoursRowsBoxesAndTheDayList) {
  const int w = Open("DayWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  acdesc* hours = WindowAcd(w, 0);
  ASSERT_NE(hours, nullptr);
  hours->scroll = 7;
  hours->page = 10;
  // Nothing while the date is blank.
  EXPECT_TRUE(Drawn([&] { UpdateDayW(short(w)); }).empty());
  rc.set_date("sStartDate", Date(2024, 5, 15));
  std::vector<uint8_t> boxes;
  Put(&boxes, 1);
  PutGroup(&boxes, 0, {{11, 170, 34, 101}});
  SetPlannerBuffer(w, kTimeBoxes1, boxes);
  // An expanded entry with two sub-entries, then an entry after it; the
  // count claims one more entry than the buffer holds.
  std::vector<uint8_t> list;
  Put(&list, 3);
  PutListEntry(&list, 1, 0, true, "first", 1, {"sub a", "sub b"});
  PutListEntry(&list, 2, 65536, false, "second", 1, {});
  SetPlannerBuffer(w, kDayList, list);
  if (acdesc* rows = WindowAcd(w, 1)) rows->page = 10;
  M4Rect r{};
  GetDayW1Rect(w, &r, true, 0);
  auto paint = [&] { return Drawn([&] { UpdateDayW(short(w)); }); };
  const std::vector<OSDrawCall> calls = paint();
  // Hour labels 07:00 .. 17:00, 17 pixels apart from r.top + 12.
  std::vector<std::pair<std::string, int>> labels;
  for (const OSDrawCall* c : Of(calls, "DrawM4LabelString"))
    if (c->text.size() == 5 && c->text[2] == ':') labels.push_back({c->text, c->points[1]});
  ASSERT_EQ(labels.size(), 11u);
  EXPECT_EQ(labels.front(), (std::pair<std::string, int>{"07:00", r.top + 12}));
  EXPECT_EQ(labels.back(), (std::pair<std::string, int>{"17:00", r.top + 182}));
  // The title names the day and the year.
  bool title = false;
  for (const OSDrawCall* c : Of(calls, "DrawM4LabelString")) title |= c->text.rfind("15 ", 0) == 0 && c->text.find("2024, ") != std::string::npos;
  EXPECT_TRUE(title);
  // The grid's drop frame, the 07:00 row grey and the 08:00 row white.
  auto rowFill = [&](const std::vector<OSDrawCall>& cs, int k) {
    for (const OSDrawCall* c : Of(cs, "FillM4Rect"))
      if (c->points[0] == r.top + 1 + 17 * k && c->points[1] == r.left + 1 && c->points[2] == r.top + 17 * (k + 1))
        return c->pattern;
    return -1;
  };
  EXPECT_EQ(rowFill(calls, 0), 194);
  EXPECT_EQ(rowFill(calls, 1), 1);
  int framePen = 0;
  for (const OSDrawCall& c : calls) framePen += c.kind == "LineM4To" && c.pattern == 113;
  EXPECT_GE(framePen, 8);  // the hour grid's and the day list's frames
  // The time box where the hit test finds it.
  const std::vector<const OSDrawCall*> box = Of(calls, "TimeM4Rect");
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0]->points[0], r.top + 170 - 7 * 17);
  // The day list: the sub-entries on rows of their own and the entry after
  // them read correctly; the count shown is the buffer's.
  M4Rect d{};
  GetDayW2Rect(w, &d, true);
  std::vector<std::pair<std::string, int>> texts;
  for (const OSDrawCall* c : Of(calls, "DrawM4EditString")) texts.push_back({c->text, c->points[1] - d.top});
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::pair<std::string, int>{"sub b", 34 + 13}), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::pair<std::string, int>{"second", 51 + 13}), texts.end());
  int checked = 0;
  for (const OSDrawCall* c : Of(calls, "DrawM4Pix")) checked += int(c->value) == 1394;
  EXPECT_EQ(checked, 1);
  // Where the program's pictures lack them, the check boxes are drawn
  // here: a frame of four lines, and a tick of two more on a done entry;
  // the expanded entry's box shows a minus.
  auto linesIn = [&](int left, int top, int size) {
    int n = 0;
    for (const OSDrawCall* c : Of(calls, "LineM4To"))
      n += c->points[0] >= left && c->points[0] < left + size && c->points[2] >= left &&
           c->points[2] < left + size && c->points[1] >= top && c->points[1] < top + size &&
           c->points[3] >= top && c->points[3] < top + size;
    return n;
  };
  OSPictureEntry picture;
  if (!OSFindPicture(1393, 0, &picture)) {
    EXPECT_EQ(linesIn(d.left + 52, d.top + 3, 11), 4);
    EXPECT_EQ(linesIn(d.left + 52, d.top + 51 + 3, 11), 6);
    EXPECT_EQ(linesIn(d.left + 67, d.top + 4, 9), 5);
  }
  // A red day greys every row.
  SetPlannerBuffer(w, kDayInfo, {0, 1, 20});
  const std::vector<OSDrawCall> red = paint();
  EXPECT_EQ(rowFill(red, 1), 194);
}

// The day resource planner of compile type 0 (first hour 0, columns 16
// pixels wide): hour labels right-aligned before each column's anchor,
// the date over every first hour, night hours and red days shaded, the
// midnight line, and the bars placed by their start and end.
TEST_F(PlannerTest, DayPlannerLabelsShadesAndLinesItsHours) {
  const int w = Open("ResDayWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  WindowAcd(w, 0)->page = 3;
  EXPECT_TRUE(Of(Drawn([&] { UpdateResDayW(short(w)); }), "FillM4Rect").empty());  // no start date
  rc.set_date("sStartDate", Date(2024, 5, 15));
  SetCriteriaInt(rc, "long1", 26);
  SetPlannerBuffer(w, kDayInfo, {0, 0, 20, 0, 1, 20});
  std::vector<uint8_t> res;
  for (int32_t v : {1, 77, 1, 0}) Put(&res, v);
  PutText(&res, "Room");
  Put(&res, 0);
  for (int32_t v : {0, 1, 32, 80, 5, 0}) Put(&res, v);
  PutText(&res, "Meeting");
  SetPlannerBuffer(w, kResourceBuffer, res);
  M4Rect g{};
  GetResMonRect(short(w), &g, true);
  EXPECT_EQ(g.bottom, g.top + 16 * 3 + 1);
  const std::vector<OSDrawCall> calls = Drawn([&] { UpdateResDayW(short(w)); });
  std::vector<std::pair<std::string, int>> hours, dates;
  for (const OSDrawCall* c : Of(calls, "DrawM4LabelString")) {
    if (c->points[1] == g.top - 5) hours.push_back({c->text, c->points[0]});
    if (c->points[1] == g.top - 18) dates.push_back({c->text, c->points[0]});
  }
  ASSERT_EQ(hours.size(), 26u);
  EXPECT_EQ(hours[9], (std::pair<std::string, int>{"9", g.left + 10 * 16 + 9 - 15}));
  EXPECT_EQ(hours[10], (std::pair<std::string, int>{"10", g.left + 11 * 16 + 9 - 9}));
  EXPECT_EQ(hours[24].first, "0");
  ASSERT_EQ(dates.size(), 2u);
  EXPECT_EQ(dates[0].second, g.left + 16 + 9);
  EXPECT_EQ(dates[1].second, g.left + 25 * 16 + 9);
  EXPECT_TRUE(dates[1].first.size() >= 3 && dates[1].first.substr(dates[1].first.size() - 3) == " 16");
  auto shaded = [&](const std::vector<OSDrawCall>& cs, int i) {
    for (const OSDrawCall* c : Of(cs, "FillM4Rect"))
      if (c->pattern == 14 && c->points[3] == g.left + i * 16 + 1) return true;
    return false;
  };
  // Column i holds hour i - 1: 07:00 is shaded, 08:00 to 17:00 are not,
  // 18:00 to 23:00 are.
  const struct {
    int column;
    bool shaded;
  } hoursShaded[] = {{8, true}, {9, false}, {13, false}, {18, false}, {19, true}, {24, true}};
  for (const auto& c : hoursShaded) EXPECT_EQ(shaded(calls, c.column), c.shaded) << "column " << c.column;
  bool midnight = false;
  for (const OSDrawCall* c : Of(calls, "LineM4To")) midnight |= c->pattern == 5 && c->points[0] == g.left + 24 * 16 + 1;
  EXPECT_TRUE(midnight);
  const std::vector<const OSDrawCall*> bars = Of(calls, "TimeM4Rect");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0]->points[1], g.left + 1 + 32);
  EXPECT_EQ(bars[0]->points[3], g.left + 1 + 80);
  // Every paint hands the buffer's value to the criteria record, -1
  // without a buffer; the month planner's paint as well.
  EXPECT_EQ(Int(w, "long3"), 77);
  DropPlannerBuffer(w, kResourceBuffer);
  (void)Drawn([&] { UpdateResDayW(short(w)); });
  EXPECT_EQ(Int(w, "long3"), -1);
  SetPlannerBuffer(w, kResourceBuffer, res);
  (void)Drawn([&] { UpdateResMonW(short(w), 0); });
  EXPECT_EQ(Int(w, "long3"), 77);
  // A red first day is shaded by day too; period kind 3 doubles the
  // columns and the bars.
  SetPlannerBuffer(w, kDayInfo, {0, 1, 20});
  SetCriteriaInt(rc, "flags[20]", 3);
  const std::vector<OSDrawCall> wide = Drawn([&] { UpdateResDayW(short(w)); });
  bool redNoon = false;
  for (const OSDrawCall* c : Of(wide, "FillM4Rect")) redNoon |= c->pattern == 14 && c->points[3] == g.left + 13 * 32 + 1;
  EXPECT_TRUE(redNoon);
  const std::vector<const OSDrawCall*> wideBars = Of(wide, "TimeM4Rect");
  ASSERT_EQ(wideBars.size(), 1u);
  EXPECT_EQ(wideBars[0]->points[1], g.left + 1 + 64);
}

// The month planner's bar texts in mode 0: a text that fits is drawn
// whole inside its bar; one wider than its bar is cut to fit and drawn on
// the bar's bottom line when the bar asks for the cut, else left out; a
// text of lines ("|") that fits shows its first line.
TEST_F(PlannerTest, MonthPlannerBarTextsFitCutOrStayOut) {
  const int w = Open("ResMonPRWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Date(2024, 5, 1));
  SetCriteriaInt(rc, "long1", 31);
  WindowAcd(w, 0)->page = 2;
  SetPlannerBuffer(w, kDayInfo, std::vector<uint8_t>(3 * 31, 0));
  const std::string wide = "A guest with a name far wider than the bar";
  const struct {
    int32_t cut, start, end;
    std::string text;
  } bars[] = {{0, 0, 300, "Ann"}, {1, 310, 320, wide}, {0, 330, 340, wide}, {0, 350, 600, "Al|Bo"}};
  std::vector<uint8_t> res;
  for (int32_t v : {1, 0, int32_t(std::size(bars)), 0}) Put(&res, v);
  PutText(&res, "Room");
  Put(&res, 0);
  for (const auto& b : bars) {
    for (int32_t v : {0, b.cut, b.start, b.end, 3, 0}) Put(&res, v);
    PutText(&res, b.text);
  }
  SetPlannerBuffer(w, kResourceBuffer, res);
  const std::vector<OSDrawCall> calls = Drawn([&] { UpdateResMonW(short(w), 0); });
  const std::vector<const OSDrawCall*> boxes = Of(calls, "TimeM4Rect");
  ASSERT_EQ(boxes.size(), std::size(bars));
  // Each text drawn in a bar, with the bar's number (a box's points: top,
  // left, bottom, right).
  std::vector<std::pair<std::string, int>> texts;
  for (const OSDrawCall* c : Of(calls, "DrawM4IconString"))
    for (size_t b = 0; b < boxes.size(); b++)
      if (c->points[0] == boxes[b]->points[1] || c->points[0] == boxes[b]->points[1] + 2)
        texts.push_back({c->text, int(b)});
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], (std::pair<std::string, int>{"Ann", 0}));
  EXPECT_EQ(texts[1].second, 1);
  EXPECT_FALSE(texts[1].first.empty());
  EXPECT_LT(texts[1].first.size(), wide.size());
  EXPECT_EQ(wide.compare(0, texts[1].first.size(), texts[1].first), 0) << texts[1].first;
  EXPECT_EQ(texts[2], (std::pair<std::string, int>{"Al", 3}));
}

// The to-do list and planner grids by compile type; a click on a to-do
// row half below the list scrolls it by one row and selects the row
// moved up.
TEST_F(PlannerTest, GridRectanglesAndToDoRowSelection) {
  const int res = Open("ResDayWClass");
  ASSERT_GT(res, 0);
  WindowAcd(res, 0)->page = 4;
  M4Rect g{}, rt{};
  GetResMonRect(short(res), &g, false);
  GetRTMonRect(short(res), &rt, false);
  EXPECT_EQ(rt.left, g.left);
  EXPECT_EQ(rt.right, g.right + 1);
  EXPECT_EQ(rt.bottom, g.bottom + 20);  // -110 against -130
  const int top = g.top;
  GetResMonRect(short(res), &g, true);
  EXPECT_EQ(g.bottom, top + 16 * 4 + 1);
  // Scrolling a planner of 40 rows, 10 visible.
  acdesc* planned = WindowAcd(res, 0);
  planned->rows = 40;
  planned->page = 10;
  const struct {
    int to, first;
  } scrolls[] = {{50, 30}, {-3, 0}, {12, 12}, {30, 30}};
  for (const auto& c : scrolls) {
    ResMonWSetScr(res, 0, c.to);
    EXPECT_EQ(planned->scroll, c.first) << "to " << c.to;
  }

  const int w = Open("ToDoWClass");
  ASSERT_GT(w, 0);
  acdesc* rows = WindowAcd(w, 0);
  rows->page = 5;
  rows->rows = 20;
  rows->scroll = 2;
  M4Rect L{};
  GetToDoRect(short(w), &L, true);
  EXPECT_EQ(L.bottom, L.top + 17 * 5 + 18);
  const M4Rect below{int16_t(L.bottom - 5), int16_t(L.left), int16_t(L.bottom + 12), int16_t(L.right)};
  SelectToDoW(w, 3, 1234, &below);
  EXPECT_EQ(rows->scroll, 3);
  EXPECT_EQ(PlannerSelectedRow(w).top, below.top - 17);
  EXPECT_EQ(WindowDesc(w)->seltype, 7);
  EXPECT_EQ(WindowDesc(w)->todoSerial, 1234);
  EXPECT_EQ(WindowDesc(w)->todoCompany, 3);
  const M4Rect first{int16_t(L.top + 5), int16_t(L.left), int16_t(L.top + 22), int16_t(L.right)};
  SelectToDoW(w, 3, 1234, &first);
  EXPECT_EQ(rows->scroll, 2);
  EXPECT_EQ(PlannerSelectedRow(w).top, first.top + 17);
  const M4Rect inside{int16_t(L.top + 40), int16_t(L.left), int16_t(L.top + 57), int16_t(L.right)};
  SelectToDoW(w, 3, 1234, &inside);
  EXPECT_EQ(rows->scroll, 2);
  EXPECT_EQ(PlannerSelectedRow(w).top, inside.top);
}

// Refills of the resource planners: a month planner keeps its first row
// while the rows still reach it, a day planner starts at the top; the
// hour columns that fit halve with two-unit columns.
TEST_F(PlannerTest, ResourcePlannerRefillsKeepOrResetTheFirstRow) {
  const int mon = Open("ResMonPRWClass");
  ASSERT_GT(mon, 0);
  acdesc* a = WindowAcd(mon, 0);
  a->page = 10;
  record rc = PlannerCriteria(mon);
  const struct {
    int before, first, after, kept;
  } refills[] = {{40, 30, 12, 0}, {40, 2, 12, 2}};
  for (const auto& c : refills) {
    SetCriteriaInt(rc, "long2", c.before);
    FillResMonW(mon);
    EXPECT_EQ(a->rows, c.before);
    a->scroll = c.first;
    SetCriteriaInt(rc, "long2", c.after);
    FillResMonW(mon);
    EXPECT_EQ(a->rows, c.after);
    EXPECT_EQ(a->scroll, c.kept) << "from row " << c.first;
  }
  EXPECT_EQ(Int(mon, "flags[22]"), 0);

  const int day = Open("ResDayWClass");
  ASSERT_GT(day, 0);
  record dc = PlannerCriteria(day);
  SetCriteriaInt(dc, "long2", 40);
  WindowAcd(day, 0)->page = 10;
  WindowAcd(day, 0)->scroll = 2;
  SetCriteriaInt(dc, "flags[20]", 2);
  FillResDayW(day);
  EXPECT_EQ(WindowAcd(day, 0)->scroll, 0);
  EXPECT_EQ(Int(day, "flags[22]"), 2);
  const int hours = Int(day, "long1");
  EXPECT_GT(hours, 0);
  SetCriteriaInt(dc, "flags[20]", 3);
  FillResDayW(day);
  EXPECT_EQ(Int(day, "long1"), hours / 2);
}

// After a resize a resource planner fills again (its rows follow the
// script's buffer) and the class's "DidResize" hook runs; a day view only
// runs its hook, which it lacks here.
TEST_F(PlannerTest, AResizeReloadsAResourcePlannerAndRunsItsHook) {
  LoadUnits(
      "GLOBAL FUNCTION BOOLEAN ResMonPRWClassDidResize(INTEGER wn, INTEGER b) BEGIN "
      "LogText(0, \"didresize \" & wn); ResMonPRWClassDidResize = false; END;\n");
  const int mon = Open("ResMonPRWClass");
  ASSERT_GT(mon, 0);
  record rc = PlannerCriteria(mon);
  SetCriteriaInt(rc, "long2", 40);
  FillResMonW(mon);
  ASSERT_EQ(WindowAcd(mon, 0)->rows, 40);
  SetCriteriaInt(rc, "long2", 7);
  LogCapture log;
  ResizeSpec(short(mon));
  EXPECT_EQ(WindowAcd(mon, 0)->rows, 7);
  EXPECT_EQ(log.count("didresize " + std::to_string(mon)), 1) << log.text();
  const int day = Open("DayWClass");
  ASSERT_GT(day, 0);
  LogCapture quiet;
  ResizeSpec(short(day));
  EXPECT_TRUE(WindowOpen(day));
  EXPECT_EQ(quiet.count("didresize"), 0);
}

// A new range dragged over a day planner read through the criteria
// record's own fields: column 30 is 06:00 of the next day, column 24 is
// hour 24 of the first day.
TEST_F(PlannerTest, DayPlannerDropTargetsGiveDayAndHour) {
  const int w = Open("ResDayWClass");
  ASSERT_GT(w, 0);
  WindowAcd(w, 0)->page = 3;
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Date(2024, 5, 15));
  SetCriteriaInt(rc, "long1", 30);
  SetCriteriaInt(rc, "flags[20]", 2);
  std::vector<uint8_t> res;
  for (int32_t v : {1, 0, 0, 0}) Put(&res, v);
  PutText(&res, "Room");
  Put(&res, 0);
  SetPlannerBuffer(w, kResourceBuffer, res);
  M4Rect g{};
  GetResMonRect(short(w), &g, true);
  const int left = g.left + 1, top = g.top + 1;
  const struct {
    int column;
    m4date date;
    int hour;
  } cases[] = {{30, Date(2024, 5, 16), 6}, {24, Date(2024, 5, 15), 24}};
  for (const auto& c : cases) {
    Track() = TrackState{};
    Track().mode = 44;
    Track().rect = M4Rect{int16_t(top + 2), int16_t(left + 2), int16_t(top + 6), int16_t(left + 12)};
    const int L = left + c.column * 16 - 15;
    HiliteDropField(short(w), MakeM4Point(int16_t(top + 5), int16_t(L + 3)));
    EXPECT_EQ(Text(Track().dropDate), Text(c.date)) << "column " << c.column;
    EXPECT_EQ(Track().dropTime.hour, c.hour);
    EXPECT_EQ(Track().dropResCode, "Room");
    EXPECT_EQ(Track().rangeStartLabel, "Room");
  }
}

// A time box dragged over a week view: the hour slot under the box's top
// gives the time (the slot below the first row is first visible hour + 2),
// in every visible row of a week shown whole, and its column the day.
TEST_F(PlannerTest, WeekDropTargetsGiveDayAndHourInEveryVisibleRow) {
  const int w = Open("WeekWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Date(2024, 5, 13));
  std::vector<uint8_t> narrow;
  Put(&narrow, 1);
  for (int day = 0; day < 7; day++) {
    Put(&narrow, 0);
    Put(&narrow, 0);
  }
  const struct {
    int first, visible, below;  // first visible hour, visible rows, box top below the column top
    int day;
    int hour;  // 0: no target
  } cases[] = {
      {7, 10, 40, 2, 9},    // slot 1
      {7, 10, 200, 2, 0},   // past the ten slots of ten rows
      {0, 23, 17 + 17 * 14, 4, 15},
      {0, 23, 17 + 17 * 22, 6, 23},
      {0, 23, 17 + 17 * 23, 6, 0},  // no slot past 23:00
  };
  for (const auto& c : cases) {
    SetPlannerBuffer(w, kTimeBoxes2, narrow);
    WindowAcd(w, 0)->scroll = c.first;
    WindowAcd(w, 0)->page = c.visible;
    Track() = TrackState{};
    Track().mode = 20;
    Track().dragBox = M4Rect{-5, -3, 12, 7};  // the box's edges from the pointer
    M4Rect col{};
    GetWeekDayRect2(w, c.day, &col);
    const int v = col.top + c.below + 5, h = col.left + 8;
    HiliteDropField(short(w), MakeM4Point(int16_t(v), int16_t(h)));
    const std::string what = std::to_string(c.first) + "/" + std::to_string(c.visible) + " " + std::to_string(c.below);
    if (c.hour == 0) {
      EXPECT_EQ(Track().dropWn, 0) << what;
      continue;
    }
    EXPECT_EQ(Track().dropWn, w) << what;
    EXPECT_EQ(Text(Track().dropDate), Text(Date(2024, 5, 13 + c.day))) << what;
    EXPECT_EQ(Track().dropTime.hour, c.hour) << what;
  }
}

// The week's boxes stay inside its grid: a box running past the last
// visible hour is cut at the grid's last line, and one starting below it
// is not drawn; a drawn box shows its label beside it.
TEST_F(PlannerTest, WeekBoxesEndAtTheGridsLastLine) {
  const int w = Open("WeekWClass");
  ASSERT_GT(w, 0);
  PlannerCriteria(w).set_date("sStartDate", Date(2024, 5, 13));
  const struct {
    int first, visible;
    Box box;  // on the first day, in units of 17 an hour
    int drawn;
  } cases[] = {
      {7, 10, {1, 15 * 17, 4 * 17, 0}, 1},  // 15:00-19:00 with 07:00-16:00 shown
      {7, 10, {2, 17 * 17, 17, 0}, 0},      // 17:00, below the grid
      {0, 23, {3, 22 * 17, 2 * 17, 0}, 1},  // 22:00-24:00 with 00:00-22:00 shown
      {0, 23, {4, 23 * 17, 17, 0}, 0},      // 23:00, below the grid
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> narrow;
    Put(&narrow, 1);
    PutGroup(&narrow, 0, {c.box});
    for (int day = 1; day < 7; day++) PutGroup(&narrow, 0, {});
    SetPlannerBuffer(w, kTimeBoxes2, narrow);
    WindowAcd(w, 0)->scroll = c.first;
    WindowAcd(w, 0)->page = c.visible;
    M4Rect grid{};
    GetWeekWRect(w, &grid, true);
    const std::vector<OSDrawCall> calls = Drawn([&] { UpdateWeekW(short(w)); });
    const std::vector<const OSDrawCall*> boxes = Of(calls, "TimeM4Rect");
    EXPECT_EQ(int(boxes.size()), c.drawn) << c.box.activity;
    for (const OSDrawCall* b : boxes) {
      EXPECT_LE(b->points[2], grid.bottom - 1) << c.box.activity;
      EXPECT_LT(b->points[0], b->points[2]) << c.box.activity;
    }
    // A drawn box carries its label on its first line, inside the column.
    M4Rect col{};
    GetWeekDayRect2(w, 0, &col);
    std::vector<const OSDrawCall*> labels;
    for (const OSDrawCall* t : Of(calls, "DrawM4EditString"))
      if (t->text == "ab") labels.push_back(t);
    ASSERT_EQ(int(labels.size()), c.drawn) << c.box.activity;
    for (const OSDrawCall* t : labels) {
      EXPECT_EQ(t->points[1], boxes[0]->points[0] + 11) << c.box.activity;
      EXPECT_GT(t->points[0], boxes[0]->points[3]) << c.box.activity;
      EXPECT_LT(t->points[0], col.right) << c.box.activity;
    }
  }
}

// Activities at the same hour stand in groups side by side. Their labels
// are never written over each other: a label takes the next line where its
// box is high enough for one, and otherwise joins the line of its box's
// top.
TEST_F(PlannerTest, WeekLabelsOfBoxesSideBySideTakeLinesOfTheirOwn) {
  const int w = Open("WeekWClass");
  ASSERT_GT(w, 0);
  PlannerCriteria(w).set_date("sStartDate", Date(2024, 5, 13));
  WindowAcd(w, 0)->scroll = 7;
  WindowAcd(w, 0)->page = 10;
  auto group = [](std::vector<uint8_t>* b, int32_t indent, int32_t activity, int32_t length, const std::string& label) {
    Put(b, indent);
    Put(b, 1);
    for (int32_t v : {activity, 0, 170, length, 5, 0}) Put(b, v);
    b->push_back(uint8_t(label.size()));
    b->insert(b->end(), label.begin(), label.end());
  };
  const struct {
    int32_t length;  // of the second box, in units of 17 an hour
    std::vector<std::pair<std::string, int>> lines;  // text and line below the first box's top line
  } cases[] = {
      {17, {{"Bank | Printer", 0}}},        // both an hour long: one line
      {34, {{"Bank", 0}, {"Printer", 1}}},  // the second two hours long
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> narrow;
    Put(&narrow, 2);
    group(&narrow, 0, 1, 17, "Bank");
    group(&narrow, 1, 2, c.length, "Printer");
    for (int day = 1; day < 7; day++) {
      PutGroup(&narrow, 0, {});
      PutGroup(&narrow, 1, {});
    }
    SetPlannerBuffer(w, kTimeBoxes2, narrow);
    const std::vector<OSDrawCall> calls = Drawn([&] { UpdateWeekW(short(w)); });
    const std::vector<const OSDrawCall*> boxes = Of(calls, "TimeM4Rect");
    ASSERT_EQ(boxes.size(), 2u) << c.length;
    // Side by side: the second box starts where the first ends.
    EXPECT_LE(boxes[0]->points[3], boxes[1]->points[1]) << c.length;
    std::vector<const OSDrawCall*> labels;
    for (const OSDrawCall* t : Of(calls, "DrawM4EditString"))
      if (t->points[1] > 0 && t->points[0] > boxes[1]->points[3]) labels.push_back(t);
    ASSERT_EQ(labels.size(), c.lines.size()) << c.length;
    for (size_t i = 0; i < labels.size(); i++) {
      // The text, cut from its end to the column.
      EXPECT_FALSE(labels[i]->text.empty()) << c.length;
      EXPECT_EQ(c.lines[i].first.compare(0, labels[i]->text.size(), labels[i]->text), 0)
          << c.length << ": " << labels[i]->text;
      EXPECT_EQ(labels[i]->points[1], boxes[0]->points[0] + 11 + 12 * c.lines[i].second) << c.length;
    }
  }
}

TEST_F(PlannerTest, DayWeekAndMonthTitles) {
  const int day = Open("DayWClass");
  const int week = Open("WeekWClass");
  ASSERT_GT(week, 0);
  unsigned char out[256];
  DayWTitle(day, Date(2024, 5, 15), out);
  const std::string t(reinterpret_cast<char*>(out + 1), out[0]);
  EXPECT_EQ(t.rfind("15 ", 0), 0u) << t;
  EXPECT_NE(t.find(" 2024, "), std::string::npos) << t;
  struct Case {
    m4date start;
    std::vector<uint8_t> info;
    std::string title;
  } cases[] = {
      {Date(2024, 12, 30), {0, 0, 1}, "1, 2024/2025"},
      {Date(2024, 5, 13), {0, 0, 20}, "20, 2024"},
      {Date(2024, 5, 13), {}, "-, 2024"},
  };
  for (const Case& c : cases) {
    record rc = PlannerCriteria(week);
    rc.set_date("sStartDate", c.start);
    if (c.info.empty()) DropPlannerBuffer(week, kDayInfo);
    else SetPlannerBuffer(week, kDayInfo, c.info);
    WeekWTitle(week, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), c.title);
  }
  const int month = Open("MonthWClass");
  MonthWTitle(month, true, Date(2025, 6, 2), out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), 5), "2025 ");
}

// A double click on a month title, a week number or a day of a half-year
// view opens the view of that period: the new window's criteria record
// carries the period in the fields its fill reads.
TEST_F(PlannerTest, APressedTitleOrWeekOpensTheViewOnItsPeriod) {
  struct Case {
    int mode;
    const char* opens;
    m4date first, last;
    int periodKind;
  } cases[] = {
      {14, "MonthWClass", Date(2026, 3, 15), Date(2026, 4, 14), 0},
      {16, "WeekWClass", Date(2026, 3, 15), Date(2026, 3, 21), 0},
      {19, "WeekWClass", Date(2026, 3, 15), Date(2026, 3, 21), 0},
      {25, "ResDayWClass", Date(2026, 3, 15), Date(2026, 3, 15), 2},
      {26, "DayWClass", Date(2026, 3, 15), Date(2026, 3, 15), 0},
  };
  auto newest = [](const char* cls, int except) {
    int found = 0;
    for (int k = 1; k <= 100; k++)
      if (k != except && WindowOpen(k) && WindowIsNamedClass(short(k), cls)) found = k;
    return found;
  };
  for (const Case& c : cases) {
    const int w = Open("HalfYearWClass");
    ASSERT_GT(w, 0);
    record rc = PlannerCriteria(w);
    rc.set_date("sStartDate", Date(2026, 3, 1));
    rc.set_date("sEndDate", Date(2026, 3, 31));
    rc.set_cstring("f1", "AB");
    const int before = newest(c.opens, w);
    TrackState& t = Track();
    t = TrackState{};
    t.mode = c.mode;
    MarkTrackPress(w);
    t.rect = M4Rect{10, 10, 30, 30};
    t.date = Date(2026, 3, 15);
    t.doubleClick = true;
    M4EndTrack(w, w, MakeM4Point(20, 20), false);
    const int opened = newest(c.opens, w);
    ASSERT_GT(opened, 0) << c.mode;
    ASSERT_NE(opened, before) << c.mode << ": no new " << c.opens;
    m4date first{}, last{};
    record got = PlannerCriteria(opened);
    got.get_date("sStartDate", first);
    got.get_date("sEndDate", last);
    EXPECT_EQ(Text(first), Text(c.first)) << c.mode;
    EXPECT_EQ(Text(last), Text(c.last)) << c.mode;
    EXPECT_EQ(Int(opened, "flags[20]"), c.periodKind) << c.mode;
    WClose(short(opened), 1);
    WClose(short(w), 1);
  }
}

// The month view's presses are found in the grid its fill laid out: the
// week rows of "flags[1]" from the grid's first day "d1".
TEST_F(PlannerTest, TheMonthViewsPressesReadItsGridFromTheCriteria) {
  const int w = Open("MonthWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Date(2026, 12, 1));
  rc.set_date("d1", Date(2026, 11, 30));
  rc.set_integer("flags[1]", 6);
  const PlannerSelection s = ReadPlannerSelection(w);
  EXPECT_EQ(s.weeks, 6);
  EXPECT_EQ(Text(s.start), "2026-11-30");
  // Another view starts on its own first day.
  const int week = Open("WeekWClass");
  PlannerCriteria(week).set_date("sStartDate", Date(2026, 12, 28));
  EXPECT_EQ(Text(ReadPlannerSelection(week).start), "2026-12-28");
}

// The day list's OK marks an activity done in the register's done flag:
// the starter application's register keeps it in "OKFlag", which lies
// nowhere near byte 200.
TEST_F(PlannerTest, TheDayListSavesItsChecksInTheRegistersDoneFlag) {
  EXPECT_EQ(ActivityDoneField(NameToVc(ggp, "ActOkVc")), "OKFlag");
  EXPECT_EQ(ActivityDoneField(NameToVc(ggp, "ActBareVc")), "");
  EXPECT_EQ(ActivityDoneField(nullptr), "");
}

TEST_F(PlannerTest, MonthViewFillsFromTheWeekStartAndPaintsItsCells) {
  const int w = Open("MonthWClass");
  ASSERT_GT(w, 0);
  struct Case {
    int order;
    m4date first;
  } cases[] = {{0, Date(2025, 6, 2)}, {7, Date(2025, 5, 31)}};
  for (const Case& c : cases) {
    record rc = PlannerCriteria(w);
    rc.set_date("sStartDate", Date(2025, 6, 2));
    rc.set_integer("AccSpec", int16_t(c.order));
    FillMonthW(w, true);
    m4date d1{};
    PlannerCriteria(w).get_date("d1", d1);
    EXPECT_EQ(Text(d1), Text(c.first)) << c.order;
  }
  record rc = PlannerCriteria(w);
  rc.set_integer("AccSpec", 0);
  rc.set_date("d1", Date(2025, 6, 2));
  rc.set_string("f1", hstring().copyc("A"));
  const int rows = Int(w, "flags[1]");
  ASSERT_GT(rows, 1);
  // Day information for the first row only, the third day red: a buffer
  // shorter than the fetched days paints the rest without data.
  SetPlannerBuffer(w, kDayInfo, {0, 0, 23, 0, 0, 23, 0, 1, 23});
  ActDisp2Type noon;
  noon.kind = 1;
  noon.startDate = Date(2025, 6, 3);
  noon.startTime = M4TimeRec{12, 0, 0, 0};
  noon.endTime = M4TimeRec{13, 0, 0, 0};
  noon.colour = 5;
  noon.text2 = "A";
  ClearWindowCalendarItems(w);
  ASSERT_NE(DisplayCalendarItem(w, noon), nullptr);
  const std::vector<OSDrawCall> calls = Drawn([&] { UpdateMonthW(short(w)); });
  M4Rect content{};
  WindowRect(w, &content);
  M4Rect grid = CalendarGridRect(WindowCompileType(w), content);
  const int cw = (grid.right - 1 - grid.left) / 7;
  CalcRect(w, &grid);
  auto cellFill = [&](int i, int j) {
    for (const OSDrawCall* c : Of(calls, "FillM4Rect"))
      if (c->points[0] == grid.top + 70 * i && c->points[1] == grid.left + j * cw + 5) return c->pattern;
    return -1;
  };
  EXPECT_EQ(cellFill(0, 2), 14);
  EXPECT_EQ(cellFill(0, 1), 1);
  EXPECT_EQ(cellFill(1, 2), 1);
  // The week label of row 0 and the noon bar: T + 28 to T + 34 of a 68
  // pixel bar area.
  bool week = false;
  for (const OSDrawCall* c : Of(calls, "DrawM4LabelStringBig")) week |= c->text.size() >= 2 && c->text.substr(c->text.size() - 2) == "23";
  EXPECT_TRUE(week);
  const int T = grid.top + 3;
  bool bar = false;
  for (const OSDrawCall* c : Of(calls, "FillM4Rect"))
    bar |= c->pattern == 111 && c->points[0] == T + 28 && c->points[2] == T + 34 && c->points[1] == grid.left + cw + 7;
  EXPECT_TRUE(bar);
  // No day information: nothing of the grid.
  DropPlannerBuffer(w, kDayInfo);
  EXPECT_TRUE(Of(Drawn([&] { UpdateMonthW(short(w)); }), "FillM4Rect").empty());
}

TEST_F(PlannerTest, HalfYearFetchesItsRedDaysAndWeekNumbers) {
  const int w = Open("HalfYearWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Date(2025, 6, 1));
  LogCapture log;
  FillHalfYearW(w, true);
  M4Rect content{};
  WindowRect(w, &content);
  const int columns = (content.right - content.left - 10) / 230, rows = (content.bottom - content.top - 60) / 145;
  EXPECT_EQ(Int(w, "flags[0]"), columns);
  EXPECT_EQ(Int(w, "flags[1]"), rows);
  EXPECT_EQ(Int(w, "flags[2]"), columns * rows);
  EXPECT_EQ(log.count("reddays " + std::to_string(columns * rows)), 1) << log.text();
  EXPECT_EQ(Int(w, "long1"), 23);
  EXPECT_EQ(Int(w, "long2"), 52);
  const std::vector<uint8_t>* marks = PlannerBuffer(w, kMarkedDays);
  ASSERT_NE(marks, nullptr);
  EXPECT_EQ(marks->size(), 16u);
  // The months drawn: 1 June 2025 is a Sunday, alone in the first row
  // (week 23 from the buffer); the second day opens week 24 and is red
  // (its word 1).
  std::vector<std::pair<std::string, int>> texts;
  SetOSDrawSink([&](const OSDrawCall& c) {
    if (c.kind == "DrawM4CalendarString" && c.depth == 0) texts.push_back({c.text, c.pattern});
  });
  PaintHalfYear(short(w));
  SetOSDrawSink(OSDrawSink());
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[1], (std::pair<std::string, int>{"23", 5}));
  EXPECT_EQ(texts[2], (std::pair<std::string, int>{"1", 2}));
  EXPECT_EQ(texts[3], (std::pair<std::string, int>{"24", 5}));
  EXPECT_EQ(texts[4], (std::pair<std::string, int>{"2", 19}));
  // Without fetching only the repaint follows.
  LogCapture again;
  FillHalfYearW(w, false);
  EXPECT_EQ(again.count("reddays"), 0);
}

// A filled half-year window takes a press on a day of its second month:
// the months shown are those the fill left in "flags[2]".
TEST_F(PlannerTest, HalfYearPressOnADayOfTheMonthsTheFillShows) {
  const int w = Open("HalfYearWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Date(2025, 6, 1));
  FillHalfYearW(w, true);
  ASSERT_GT(Int(w, "flags[2]"), 1);
  int x = 0, y = 0;
  HalfYearMonPos(w, 1, &x, &y);
  // 1 July 2025 is a Tuesday: column 1 of the first row.
  M4StopTrack(0);
  Track() = TrackState{};
  EXPECT_TRUE(M4HitControl(w, w, MakeM4Point(int16_t(y), int16_t(x + 25 + 15)), false, false, nullptr));
  EXPECT_EQ(Track().mode, 15);
  EXPECT_EQ(Text(Track().date), "2025-7-1");
}

// A key that moves the selection within the months shown is seen at the
// next paint: the mark is drawn on the new "sEndDate", not where the fill
// left it.
TEST_F(PlannerTest, HalfYearPaintsTheSelectionTheKeysMoved) {
  const int w = Open("HalfYearWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Date(2025, 6, 1));
  rc.set_date("sEndDate", Date(2025, 6, 10));
  FillHalfYearW(w, true);
  ASSERT_EQ(M4GenNavKeys(w, 0xF701, false, false), 1);  // down: 17 June
  m4date selected{};
  rc.get_date("sEndDate", selected);
  ASSERT_EQ(Text(selected), "2025-6-17");
  std::vector<int> tops;
  SetOSDrawSink([&](const OSDrawCall& c) {
    if (c.kind == "FillM4Rect" && c.depth == 0 && c.pattern == 16 && !c.points.empty()) tops.push_back(c.points[0]);
  });
  PaintHalfYear(short(w));
  SetOSDrawSink(OSDrawSink());
  // 1 June 2025 is a Sunday: the 17th is in the fourth row.
  int x = 0, y = 0;
  HalfYearMonPos(w, 0, &x, &y);
  EXPECT_EQ(tops, std::vector<int>{y + 3 * 20 - 14});
}

TEST_F(PlannerTest, HalfYearKeysMoveTheSelectionAndScrollTheMonths) {
  const int w = Open("HalfYearWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Date(2025, 6, 1));
  FillHalfYearW(w, true);
  const int shown = Int(w, "flags[0]") * Int(w, "flags[1]");
  ASSERT_GT(shown, 1);
  const m4date last = Date(2025, 6 + shown - 1, M4DaysInMonth(2025, 6 + shown - 1));
  m4date lastWeek{};
  AddDate(&last, -3, &lastWeek);
  // Key (Cocoa key code) from a selection: the new selection and first month.
  struct Case {
    int32_t key;
    m4date from, to, start;
  } cases[] = {
      {0xF701, Date(2025, 6, 10), Date(2025, 6, 17), Date(2025, 6, 1)},   // down
      {0xF700, Date(2025, 6, 10), Date(2025, 6, 3), Date(2025, 6, 1)},    // up
      {0xF703, Date(2025, 6, 10), Date(2025, 6, 11), Date(2025, 6, 1)},   // right
      {9, Date(2025, 6, 30), Date(2025, 7, 1), Date(2025, 6, 1)},         // Tab
      {0xF702, Date(2025, 6, 1), Date(2025, 5, 31), Date(2025, 5, 1)},    // left, before the first month
      {0xF700, Date(2025, 6, 2), Date(2025, 5, 26), Date(2025, 5, 1)},    // up, before the first month
      {0xF701, lastWeek, Date(2025, 6 + shown, 4), Date(2025, 7, 1)},     // down, past the last month
  };
  for (const Case& c : cases) {
    rc.set_date("sStartDate", Date(2025, 6, 1));
    rc.set_date("sEndDate", c.from);
    LogCapture log;
    EXPECT_EQ(M4GenNavKeys(w, c.key, false, false), 1) << Text(c.from) << " " << c.key;
    m4date to{}, start{};
    rc.get_date("sEndDate", to);
    rc.get_date("sStartDate", start);
    EXPECT_EQ(Text(to), Text(c.to)) << Text(c.from) << " " << c.key;
    EXPECT_EQ(Text(start), Text(c.start)) << Text(c.from) << " " << c.key;
    // Only a scroll fills the window again (its red days are fetched anew).
    EXPECT_EQ(log.count("reddays"), c.start.month != 6 ? 1 : 0) << Text(c.from) << " " << c.key;
  }
  // A letter is no navigation key of the view.
  EXPECT_FALSE(HandleHalfYearWKey(w, 'x', M4NavChar('x'), false));
  // Return opens the day of the selection.
  rc.set_date("sEndDate", Date(2025, 6, 12));
  EXPECT_EQ(M4GenNavKeys(w, 13, false, false), 1);
  int day = 0;
  for (int n = 1; n <= 100 && !day; n++)
    if (WindowOpen(n) && WindowIsNamedClass(short(n), "DayWClass")) day = n;
  ASSERT_GT(day, 0);
  m4date dayStart{};
  PlannerCriteria(day).get_date("sStartDate", dayStart);
  EXPECT_EQ(Text(dayStart), "2025-6-12");
}

TEST_F(PlannerTest, ThePickedItemIsDescribedOnceInItsCompany) {
  const int w = Open("DayWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_cstring("f2", "old");
  // A job of another company waits for a pass in its company.
  Track().pickedWn = int16_t(w);
  Track().pickedJob = 9;
  Track().pickedCompany = GetThreadCompno() + 1;
  IdleTrackActivity();
  EXPECT_EQ(Track().pickedWn, w);
  // An activity that does not exist leaves "f2" and clears the request.
  Track().pickedJob = -1;
  Track().pickedActivity = 4242;
  Track().pickedCompany = GetThreadCompno();
  IdleTrackActivity();
  EXPECT_EQ(Track().pickedWn, 0);
  hstring f2;
  PlannerCriteria(w).get_string("f2", f2);
  EXPECT_EQ(std::string(f2.data(), size_t(f2.length())), "old");
  // A request for a window that has gone is dropped.
  Track().pickedWn = 99;
  IdleTrackActivity();
  EXPECT_EQ(Track().pickedWn, 0);
}

TEST_F(PlannerTest, ToDoMarksGoToTheScriptOnlyWithABuffer) {
  const int todo = Open("ToDoWClass");
  ASSERT_GT(todo, 0);
  {
    LogCapture log;
    ToDoWOK(todo);
    EXPECT_EQ(log.count("markdone"), 0) << log.text();
  }
  const uint8_t none[4] = {0, 0, 0, 0};
  SetWindowTaskManagerData(todo, none, 4);
  LogCapture log;
  ToDoWOK(todo);
  EXPECT_EQ(log.count("markdone"), 1) << log.text();
}

TEST_F(PlannerTest, ToDoListAnchors) {
  const int todo = Open("ToDoWClass");
  ASSERT_GT(todo, 0);
  ASSERT_NE(WindowCompileType(todo), 2);
  int x[16] = {};
  int a = -1, b = -1;
  GetTodoPositions(todo, M4Rect{40, 10, 400, 690}, x, &a, &b);
  const int want[16] = {35, 39, 66, 75, 90, 104, 490, 686, 120, 170, 43, 620, 390, 382, 238, 288};
  for (int i = 0; i < 16; i++) EXPECT_EQ(x[i], want[i]) << "x" << i + 1;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
}
