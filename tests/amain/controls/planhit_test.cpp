// Presses in the calendars and resource planners the core draws itself:
// windows built from real definitions, the views' buffers set as their
// fillers leave them, and M4HitControl's track state read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/osmouse.h"
#include "platform/oswindows.h"
#include "amain/commands/cmdfixture.h"
#include "base/m4datetypes.h"
#include "controls/w4control.h"
#include "controls/w4mouse.h"
#include "controls/w4track.h"
#include "planner/p4hitgeom.h"
#include "platform/osdraw.h"
#include "planner/p4paintprims.h"
#include "planner/p4planner.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "testenv.h"
#include "defs/d8lookup.h"

namespace {

constexpr const char kPlanUnits[] =
    "WINDOW HalfYearWClass BEGIN WINDOWBEGIN(\"Half\", HalfYearWClass, 0, \"\"); SETWRECT(0, 0, 900, 600); "
    "USEVIEW(PlanVc); EndWindow; END;\n"
    "WINDOW WeekWClass BEGIN WINDOWBEGIN(\"Week\", WeekWClass, 0, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(PlanVc); EndWindow; END;\n"
    "WINDOW DayWClass BEGIN WINDOWBEGIN(\"Day\", DayWClass, 0, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(PlanVc); DataList(100, 50, 500, 400, \"Tasks\"); EndWindow; END;\n"
    "WINDOW ResDayWClass BEGIN WINDOWBEGIN(\"ResDay\", ResDayWClass, 0, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(PlanVc); DataList(100, 50, 600, 400, \"Res\"); EndWindow; END;\n"
    "WINDOW RTMonWClass BEGIN WINDOWBEGIN(\"RT\", RTMonWClass, 0, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(PlanVc); DataList(100, 50, 600, 400, \"RT\"); EndWindow; END;\n"
    "WINDOW ResMonPRWClass BEGIN WINDOWBEGIN(\"Res\", ResMonPRWClass, 0, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(PlanVc); EndWindow; END;\n";

void Put(std::vector<uint8_t>* b, int32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(uint32_t(v) >> s));
}
void PutStr(std::vector<uint8_t>* b, const std::string& s) {
  b->push_back(uint8_t(s.size()));
  b->insert(b->end(), s.begin(), s.end());
}

// A week's time-box buffer: n groups a day (each an indent count, an entry
// count and the entries); the first group of day `day` holds one box,
// activity 555 from 10 for 30 with the second number 2.
std::vector<uint8_t> WeekBoxes(int32_t n, int day) {
  std::vector<uint8_t> b;
  Put(&b, n);
  for (int d = 0; d < 7; d++)
    for (int i = 0; i < n; i++) {
      Put(&b, 0);
      const bool box = d == day && i == 0;
      Put(&b, box ? 1 : 0);
      if (!box) continue;
      for (int32_t v : {555, 0, 10, 30, 3, 2}) Put(&b, v);
      PutStr(&b, "box");
    }
  return b;
}

struct Item {
  int32_t serial, start, end, marker;
};
struct Resource {
  int32_t id;
  std::string code;
  std::vector<Item> items;
};
// The resource buffer: count, 4 bytes, then the entries (from byte 8; the
// resource-type month planner's from byte 4).
std::vector<uint8_t> Resources(const std::vector<Resource>& rs, bool typePlanner = false) {
  std::vector<uint8_t> b;
  Put(&b, int32_t(rs.size()));
  if (!typePlanner) Put(&b, 0);
  for (const Resource& r : rs) {
    Put(&b, int32_t(r.items.size()));
    Put(&b, r.id);
    PutStr(&b, r.code);
    Put(&b, 0);
    for (const Item& i : r.items) {
      for (int32_t v : {i.serial, 0, i.start, i.end, i.marker, 3}) Put(&b, v);
      PutStr(&b, "text");
    }
  }
  return b;
}

struct Task {
  int32_t id, mark, open, children;
};
std::vector<uint8_t> Tasks(const std::vector<Task>& ts) {
  std::vector<uint8_t> b;
  Put(&b, int32_t(ts.size()));
  for (const Task& t : ts) {
    for (int32_t v : {t.id, 0, t.mark, t.open}) Put(&b, v);
    for (int s = 0; s < 4; s++) PutStr(&b, "s");
    Put(&b, 40 + t.id);  // the company
    Put(&b, t.children);
    for (int c = 0; c < 2 * t.children; c++) PutStr(&b, "c");
  }
  return b;
}

class PlanHit : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    Track() = TrackState{};
    LoadUnits(kPlanUnits);
  }
  void TearDown() override {
    Track() = TrackState{};
    CmdTest::TearDown();
  }
  static void SetInt(int w, const char* f, int v) { F4SetInt(WindowFile(w), GetRa(w), f, int16_t(v)); }
  static void SetStart(int w, m4date d) { F4SetDate(WindowFile(w), GetRa(w), "sd", &d); }
  // A fresh press; the track state it leaves.
  static bool Press(int w, int v, int h) {
    M4StopTrack(0);
    Track() = TrackState{};
    return M4HitControl(w, w, MakeM4Point(v, h), false, false, nullptr);
  }
  static m4date Date(int y, int m, int d) { return m4date{int16_t(d), int16_t(m), int16_t(y), 0}; }
  static std::string D(const m4date& d) {
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
  }
};

TEST_F(PlanHit, HalfYearTitlesWeekNumbersAndDays) {
  const int w = Open("HalfYearWClass");
  ASSERT_GT(w, 0);
  SetStart(w, Date(2026, 1, 1));  // a Thursday
  SetInt(w, "Months", 6);
  // Three months a row, as a fill of a window this wide leaves them.
  CalendarFields fields = GetCalendarFields(w);
  fields.columns = 3;
  PutCalendarFields(w, fields);
  int x0 = 0, y0 = 0, x2 = 0, y2 = 0;
  HalfYearMonPos(w, 0, &x0, &y0);
  HalfYearMonPos(w, 2, &x2, &y2);
  struct Case {
    const char* what;
    int v, h;
    int mode, value;
    m4date date;
  } cases[] = {
      {"title of month 2", y2 - 25, x2 + 100, 14, 2, Date(2026, 3, 1)},
      {"first week row: from Monday of the previous month", y0, x0 - 10, 16, 0, Date(2025, 12, 29)},
      {"second week row: its first day", y0 + 20, x0 - 10, 16, 0, Date(2026, 1, 5)},
      {"1 January in column 3", y0, x0 + 3 * 25 + 15, 15, 0, Date(2026, 1, 1)},
      {"empty cell before the first", y0, x0 + 15, 0, 0, m4date{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Press(w, c.v, c.h), c.mode != 0) << c.what;
    EXPECT_EQ(Track().mode, c.mode) << c.what;
    if (c.mode == 0) continue;
    EXPECT_EQ(Track().value, c.value) << c.what;
    EXPECT_EQ(D(Track().date), D(c.date)) << c.what;
    EXPECT_EQ(Track().window, w) << c.what;
  }
  // A Persian week-day calendar lays a month starting on a Saturday out
  // as starting in the first column.
  SetStart(w, Date(2026, 8, 1));
  SetInt(w, "Months", 1);
  for (int cal : {0, 7}) {
    SetInt(w, "WeekCalendar", cal);
    const bool taken = Press(w, y0, x0 + 15);
    EXPECT_EQ(taken, cal == 7) << cal;
    if (cal == 7) {
      EXPECT_EQ(D(Track().date), D(Date(2026, 8, 1)));
    }
  }
}

TEST_F(PlanHit, MonthViewColumnsFollowTheWindowWidthAndWeekNumbersKeepTheStart) {
  const int w = Open("MonthWClass");
  ASSERT_GT(w, 0);
  M4Rect W{};
  OSWindowRect(w, &W);
  SetStart(w, Date(2026, 3, 2));
  SetInt(w, "Weeks", 5);
  ASSERT_EQ(W.right - W.left, 640);
  const int c = 80;  // (640 - 80) / 7
  struct Case {
    int v, h, mode, value;
    m4date date;
  } cases[] = {
      {W.top + 50, 60 + 2 * c + 5, 18, 0, Date(2026, 3, 4)},
      {W.top + 70 + 50, 60 + c + 5, 18, 1, Date(2026, 3, 10)},
      {W.top + 70 + 72, W.left + 10, 19, 1, Date(2026, 3, 2)},  // the view's start, not the week's
  };
  for (const Case& k : cases) {
    EXPECT_TRUE(Press(w, k.v, k.h)) << k.v << "," << k.h;
    EXPECT_EQ(Track().mode, k.mode);
    EXPECT_EQ(Track().value, k.value);
    EXPECT_EQ(D(Track().date), D(k.date));
  }
}

TEST_F(PlanHit, WeekViewTitlesAndTimeBoxes) {
  const int w = Open("WeekWClass");
  ASSERT_GT(w, 0);
  SetStart(w, Date(2026, 1, 5));
  WindowAcd(w, 0)->scroll = 0;  // the hours from midnight (the opening shows 07:00 first)
  M4Rect day0{};
  GetWeekDayRect2(w, 0, &day0);
  // The day title above column 1.
  EXPECT_TRUE(Press(w, 20, day0.right + 5));
  EXPECT_EQ(Track().mode, 17);
  EXPECT_EQ(Track().value, 1);
  EXPECT_EQ(D(Track().date), D(Date(2026, 1, 6)));
  // n groups a day; Tuesday's first group holds one box (activity 555,
  // from 10 for 30, second number 2).
  auto boxes = [](int32_t n) { return WeekBoxes(n, 1); };
  M4Rect day1{};
  GetWeekDayRect2(w, 1, &day1);
  const int v = day1.top + 20, h = day1.left + 8;
  SetPlannerBuffer(w, kTimeBoxes1, boxes(1));
  EXPECT_TRUE(Press(w, v, h));
  EXPECT_EQ(Track().mode, 20);
  EXPECT_EQ(Track().value, 555);
  EXPECT_EQ(Track().company, 2);
  EXPECT_EQ(Track().rect.top, day1.top + 10);
  EXPECT_EQ(Track().rect.left, day1.left + 6);
  // A count above 3 is not tested; the second buffer's count is written
  // into the selection record all the same.
  SetPlannerBuffer(w, kTimeBoxes1, boxes(4));
  SetPlannerBuffer(w, kTimeBoxes2, boxes(4));
  EXPECT_FALSE(Press(w, v, h));
  EXPECT_EQ(F4GetInt(WindowFile(w), GetRa(w), "TimeBoxes2"), 4);
  // A buffer cut inside its lists finds nothing and reads nothing past it.
  std::vector<uint8_t> cut = boxes(1);
  cut.resize(cut.size() / 2);
  SetPlannerBuffer(w, kTimeBoxes1, cut);
  SetPlannerBuffer(w, kTimeBoxes2, cut);
  EXPECT_FALSE(Press(w, v, h));
}

// Dragging a time box over the week: the hour slot under the box's top
// edge in the day under the pointer is framed, with its date and hour
// left for the drop; a view with more than three groups offers nothing.
TEST_F(PlanHit, DraggedTimeBoxFramesAnHourSlot) {
  const int w = Open("WeekWClass");
  ASSERT_GT(w, 0);
  SetStart(w, Date(2026, 1, 5));
  WindowAcd(w, 0)->scroll = 0;  // the hours from midnight (the opening shows 07:00 first)
  // The press finds the box in the wide buffer; the drag's slots follow
  // the narrow one.
  std::vector<uint8_t> b = WeekBoxes(1, 1);
  SetPlannerBuffer(w, kTimeBoxes1, b);
  SetPlannerBuffer(w, kTimeBoxes2, b);
  M4Rect day1{}, day3{};
  GetWeekDayRect2(w, 1, &day1);
  GetWeekDayRect2(w, 3, &day3);
  ASSERT_TRUE(Press(w, day1.top + 20, day1.left + 7));  // the box's top 10 above the pointer
  ASSERT_EQ(Track().mode, 20);
  const acdesc* hours = WindowAcd(w, 0);
  const int first = hours ? hours->scroll : 0;
  // The box's top at slot 2 of Thursday (17 + 2 x 17 below the column top).
  M4TrackControl(w, MakeM4Point(day3.top + 65, day3.left + 10), 0);
  EXPECT_TRUE(g_drop_field_on);
  EXPECT_EQ(DropMark().top, day3.top + 51);
  EXPECT_EQ(DropMark().bottom, day3.top + 51 + 30);  // the box's height
  EXPECT_EQ(DropMark().left, day3.left + 6);
  EXPECT_EQ(D(Track().dropDate), D(Date(2026, 1, 8)));
  EXPECT_EQ(Track().dropTime.hour, first + 3);
  // Four groups a day: no target.
  b[3] = 4;
  SetPlannerBuffer(w, kTimeBoxes2, b);
  M4TrackControl(w, MakeM4Point(day3.top + 66, day3.left + 10), 0);
  EXPECT_FALSE(g_drop_field_on);
  EXPECT_EQ(Track().dropDate.year, 0);
  M4StopTrack(0);
}

// A time box dragged from Tuesday and dropped on Thursday's slot: the
// drop hands the activity, day and hour to "MoveActivity", whose script
// stores the activity on the new day; a drop outside every slot moves
// nothing.
TEST_F(PlanHit, ADroppedTimeBoxMovesItsActivityToTheDroppedDay) {
  LoadUnits(
      "GLOBAL UPDATING PROCEDURE MoveActivity(INTEGER comp, LONGINT ser, DATE d, TIME t)\n"
      "BEGIN\n"
      "  RECORD ActVc act;\n  RECORD ActVc old;\n"
      "  act.SerNr = ser;\n"
      "  IF READFIRSTMAIN(act, 1, true) BEGIN\n"
      "    RecordCopy(old, act);\n    act.TransDate = d;\n"
      "    IF RecordUpdate(old, act, true) = 0 BEGIN LogText(0, \"moved \" & ser & \" at \" & t); END;\n"
      "  END;\n"
      "END;\n");
  FileDesc2* acts = NameToVc(ggp, "ActVc");
  ASSERT_NE(acts, nullptr);
  record act(acts);
  act.set_long("SerNr", 555);
  act.set_date("TransDate", Date(2026, 1, 6));
  ASSERT_TRUE(m4_RecordStore(acts, act.get_dpr(), true));
  auto storedDay = [&] {
    record r(acts);
    r.set_long("SerNr", 555);
    m4date d{};
    if (m4_ReadFirstLPMain(acts, r.get_dpr(), 1, 1, nullptr, nullptr)) r.get_date("TransDate", d);
    return D(d);
  };

  const int w = Open("WeekWClass");
  ASSERT_GT(w, 0);
  SetStart(w, Date(2026, 1, 5));
  WindowAcd(w, 0)->scroll = 0;
  const std::vector<uint8_t> b = WeekBoxes(1, 1);
  SetPlannerBuffer(w, kTimeBoxes1, b);
  SetPlannerBuffer(w, kTimeBoxes2, b);
  M4Rect day1{}, day3{};
  GetWeekDayRect2(w, 1, &day1);
  GetWeekDayRect2(w, 3, &day3);
  struct Case {
    int16_t v, h;  // the pointer at the release, from Thursday's column
    const char* day;
  } cases[] = {{65, 10, "2026-1-8"}, {400, 10, "2026-1-8"}};
  for (const Case& c : cases) {
    LogCapture log;
    ASSERT_TRUE(Press(w, day1.top + 20, day1.left + 7));
    ASSERT_EQ(Track().mode, 20);
    const int32_t at = MakeM4Point(int16_t(day3.top + c.v), int16_t(day3.left + c.h));
    M4TrackControl(w, at, 0);
    M4EndTrack(w, w, at, false);
    EXPECT_EQ(storedDay(), c.day) << log.text();
    EXPECT_EQ(log.count("moved 555"), c.v < 100 ? 1 : 0) << log.text();
  }
}

TEST_F(PlanHit, DayTaskPaneRowsBoxesAndScrolling) {
  const int w = Open("DayWClass");
  ASSERT_GT(w, 0);
  M4Rect L{};
  GetDayW2Rect(w, &L, true);
  // Scrolled to task 2 with 5 visible rows: tasks 2 to 7 are tested.
  WindowAcd(w, 1)->scroll = 2;
  WindowAcd(w, 0)->page = 5;
  std::vector<Task> plain;
  for (int i = 0; i < 9; i++) plain.push_back({100 + i, 1, 0, 0});
  SetPlannerBuffer(w, kDayList, Tasks(plain));
  for (int i = 0; i < 9; i++) {
    const int Y = L.top + 17 * i - 34;
    const bool tested = i >= 2 && i <= 7;
    EXPECT_EQ(Press(w, Y + 5, L.left + 100), tested) << i;
    if (!tested) continue;
    EXPECT_EQ(Track().mode, 29);
    EXPECT_EQ(Track().value, 100 + i);
    EXPECT_EQ(Track().company, 140 + i);
    EXPECT_TRUE(Track().inverted);
  }
  // An open task with three children: the next task lies four rows below;
  // a child row is not taken; the open and mark boxes carry the byte
  // position and the value the release stores.
  WindowAcd(w, 1)->scroll = 0;
  SetPlannerBuffer(w, kDayList, Tasks({{1, 0, 1, 3}, {2, 0, 0, 0}}));
  EXPECT_TRUE(Press(w, L.top + 68 + 5, L.left + 100));
  EXPECT_EQ(Track().value, 2);
  EXPECT_FALSE(Press(w, L.top + 17 + 5, L.left + 100));
  EXPECT_TRUE(Press(w, L.top + 8, L.left + 70));
  EXPECT_EQ(Track().mode, 30);
  EXPECT_EQ(Track().value, 16);  // the open flag of the first task
  EXPECT_EQ(Track().value2, 0);
  // The release inside closes the task: its open flag becomes 0, and the
  // next task's row moves up to the second row.
  M4EndTrack(w, w, MakeM4Point(L.top + 8, L.left + 70), false);
  EXPECT_TRUE(Press(w, L.top + 17 + 5, L.left + 100));
  EXPECT_EQ(Track().value, 2);
  SetPlannerBuffer(w, kDayList, Tasks({{1, 0, 1, 3}, {2, 0, 0, 0}}));
  EXPECT_TRUE(Press(w, L.top + 8, L.left + 60));
  EXPECT_EQ(Track().mode, 30);
  EXPECT_EQ(Track().value, 12);  // its mark word
  EXPECT_EQ(Track().value2, 65536);
  // A task without children has no open box: the press falls on nothing.
  EXPECT_FALSE(Press(w, L.top + 68 + 8, L.left + 70));
}

class ResHit : public PlanHit {
 protected:
  void SetUp() override {
    PlanHit::SetUp();
    M4BlockSetInt(-1, "ResPlanBlock", "DayWidth", 3);
    M4BlockSetInt(-1, "ResPlanBlock", "DayHeight", 2);
  }
  // A resource planner: its grid from (87, 52), ten rows of 32 pixels
  // visible.
  int OpenPlanner() {
    const int w = Open("ResMonPRWClass");
    EXPECT_GT(w, 0);
    if (acdesc* rows = WindowAcd(w, 0)) rows->page = 10;
    return w;
  }
  void TearDown() override {
    M4BlockClearAll();
    PlanHit::TearDown();
  }
};

TEST_F(ResHit, BarsEdgesLabelsTitlesAndEmptySpace) {
  const int w = OpenPlanner();
  M4Rect area{};
  GetResMonRect(short(w), &area, true);
  ASSERT_EQ(area.top, 52);
  SetStart(w, Date(2026, 2, 1));
  F4SetLong(WindowFile(w), GetRa(w), "Days", 5);
  SetPlannerBuffer(w, kResourceBuffer,
                   Resources({{7, "R1", {}}, {8, "R2", {{91, 10, 110, 0}, {92, 200, 204, 0}, {93, 300, 400, -1001}}}}));
  // Inside: A shrunk by one; rows 32 high; the second row at A.top + 32 + 12.
  const int left = area.left + 1, T = area.top + 1 + 32 + 12;
  struct Case {
    const char* what;
    int v, h, mode, value;
  } cases[] = {
      {"3 right of the left edge", T + 5, left + 13, 43, 91},
      {"3 left of the right edge", T + 5, left + 107, 42, 91},
      {"middle", T + 5, left + 60, 22, 91},
      {"narrow bar: its start only", T + 5, left + 203, 43, 92},
      {"a hidden item is empty space", T + 5, left + 350, 44, 0},
      {"label of row 0", area.top + 1 + 12 + 5, left - 5, 27, 7},
      {"day title 2", area.top - 10, area.left + 80 - 5, 25, 2},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Press(w, c.v, c.h)) << c.what;
    EXPECT_EQ(Track().mode, c.mode) << c.what;
    if (c.mode != 44) {
      EXPECT_EQ(Track().value, c.value) << c.what;
    }
  }
  EXPECT_EQ(D(Track().date), D(Date(2026, 2, 2)));
  // The label's code went into the selection record (planner kind 0).
  EXPECT_TRUE(Press(w, area.top + 1 + 12 + 5, left - 5));
  hstring code;
  F4GetStr(WindowFile(w), GetRa(w), "AccStr", code);
  EXPECT_EQ(std::string(code.data(), size_t(code.length())), "R1");
  EXPECT_EQ(Track().text, "R1");
  // A bar press carries the code, the row and the drag box.
  EXPECT_TRUE(Press(w, T + 5, left + 60));
  EXPECT_EQ(Track().code, "R2");
  EXPECT_EQ(Track().value2, 1);
  EXPECT_EQ(Track().dragBox.right, 70);
  EXPECT_EQ(Track().startValue, 60 - 110);
  // Outside the area and every label: not the planner's.
  EXPECT_FALSE(Press(w, 450, 650));
}

TEST_F(ResHit, ScrolledRowsViewKindThreeAndTheOtherPlanners) {
  const int w = OpenPlanner();
  M4Rect area{};
  GetResMonRect(short(w), &area, true);
  const int left = area.left + 1, T0 = area.top + 1 + 12;
  SetPlannerBuffer(w, kResourceBuffer,
                   Resources({{1, "A", {}}, {2, "B", {}}, {3, "C", {{31, 20, 80, 0}}}}));
  WindowAcd(w, 0)->scroll = 2;
  EXPECT_TRUE(Press(w, T0 + 5, left + 40));
  EXPECT_EQ(Track().value, 31);
  EXPECT_EQ(Track().value2, 0);
  EXPECT_TRUE(Press(w, T0 + 5, left - 5));
  EXPECT_EQ(Track().value, 3);
  // View kind 3: a bar from 2 to 5 spans 6 pixels, 4 right of the area.
  WindowAcd(w, 0)->scroll = 0;
  SetInt(w, "ViewMode", 3);
  SetPlannerBuffer(w, kResourceBuffer, Resources({{1, "A", {{5, 2, 5, 0}}}}));
  EXPECT_TRUE(Press(w, T0 + 5, left + 5));
  EXPECT_EQ(Track().rect.left, left + 4);
  EXPECT_EQ(Track().rect.right, left + 10);

  // A resource day planner has no day titles.
  const int day = Open("ResDayWClass");
  ASSERT_GT(day, 0);
  F4SetLong(WindowFile(day), GetRa(day), "Days", 5);
  EXPECT_FALSE(Press(day, 50 - 10, 100 + 80 - 5));
  // The resource-type month planner: a label hits only within the 50
  // pixels left of the area, however wide its code.
  const int rt = Open("RTMonWClass");
  ASSERT_GT(rt, 0);
  SetPlannerBuffer(rt, kResourceBuffer, Resources({{4, std::string(20, 'W'), {}}}, true));
  const int M = 32 / 2;
  EXPECT_FALSE(Press(rt, 53 + M - 4, 88 - 60));
  EXPECT_TRUE(Press(rt, 53 + M - 4, 88 - 20));
  EXPECT_EQ(Track().mode, 23);
  EXPECT_EQ(Track().value, 4);
}

}  // namespace

// Dragging a bar over the planner: the drag feedback frames the cell the
// bar would move to (keeping its width) and leaves its row, date and
// window for the drop; off the rows the frame goes.
TEST_F(ResHit, DraggedBarFramesTheCellUnderThePointer) {
  const int w = OpenPlanner();
  SetStart(w, Date(2026, 2, 1));
  F4SetLong(WindowFile(w), GetRa(w), "Days", 5);
  SetPlannerBuffer(w, kResourceBuffer, Resources({{7, "R1", {}}, {8, "R2", {{91, 10, 110, 0}}}}));
  M4Rect area{};
  GetResMonRect(short(w), &area, true);
  const int left = area.left + 1, T = area.top + 1 + 32 + 12;
  ASSERT_TRUE(Press(w, T + 5, left + 60));
  ASSERT_EQ(Track().mode, 22);
  // Row 1 of the grid (32 high from one pixel inside); columns 40 wide
  // from 15 left of the grid; the test rectangle lies 40 - 50 further.
  const int top = area.top + 1 + 32, column2 = left + 2 * 40 - 15;
  M4TrackControl(w, MakeM4Point(top + 7, column2 + 84), 0);
  EXPECT_TRUE(g_drop_field_on);
  EXPECT_EQ(DropMark().window, w);
  EXPECT_EQ(DropMark().top, top);
  EXPECT_EQ(DropMark().left, column2);
  EXPECT_EQ(DropMark().right, column2 + 100);
  EXPECT_EQ(DropMark().bottom, top + 30);
  EXPECT_EQ(Track().dropWn, w);
  EXPECT_EQ(Track().dropResCode, "R2");
  EXPECT_EQ(D(Track().dropDate), D(Date(2026, 2, 2)));
  EXPECT_EQ(D(Track().savedDropDate), D(Date(2026, 2, 2)));  // the range starts at the first target
  // Below the rows: no target, no frame.
  M4TrackControl(w, MakeM4Point(area.bottom - 5, column2 + 84), 0);
  EXPECT_FALSE(g_drop_field_on);
  EXPECT_EQ(Track().dropWn, 0);
  EXPECT_EQ(DropMark().window, 0);
  M4StopTrack(0);
}

// The month planner paints a bar for every reservation of the visible
// rows and labels each row; a buffer cut inside a row keeps what it read.
TEST_F(ResHit, MonthPlannerPaintsRowsAndBars) {
  const int w = OpenPlanner();
  const m4date start = Date(2026, 2, 1);
  F4SetDate(WindowFile(w), GetRa(w), "sStartDate", &start);
  if (acdesc* rows = WindowAcd(w, 0)) rows->page = 5;
  std::vector<uint8_t> b =
      Resources({{7, "R1", {}}, {8, "R2", {{91, 10, 110, 0}, {92, 200, 204, 0}, {93, 300, 400, -1001}}}});
  SetPlannerBuffer(w, kResourceBuffer, b);
  std::vector<OSDrawCall> calls;
  SetOSDrawSink([&](const OSDrawCall& c) { calls.push_back(c); });
  UpdateResMonW(short(w), 0);
  SetOSDrawSink(OSDrawSink());
  std::vector<std::string> labels;
  std::vector<int> bars;
  for (const OSDrawCall& c : calls) {
    if (c.depth != 0) continue;
    if (c.kind == "DrawM4IconString" && (c.text == "R1" || c.text == "R2")) labels.push_back(c.text);
    if (c.kind == "TimeM4Rect") bars.push_back(c.points[3] - c.points[1]);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(bars, (std::vector<int>{100, 4, 100}));
  // Cut inside the third reservation: two bars, and painting goes on.
  b.resize(b.size() - 10);
  SetPlannerBuffer(w, kResourceBuffer, b);
  calls.clear();
  SetOSDrawSink([&](const OSDrawCall& c) { calls.push_back(c); });
  UpdateResMonW(short(w), 0);
  SetOSDrawSink(OSDrawSink());
  int drawn = 0;
  for (const OSDrawCall& c : calls) drawn += c.kind == "TimeM4Rect" && c.depth == 0;
  EXPECT_EQ(drawn, 2);
}
