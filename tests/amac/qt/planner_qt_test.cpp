// The planner's day, week and month windows painted on Qt (offscreen
// platform) from fixed buffers: the grabbed window shows the grid's drop
// frame, the title, the hour rows, the boxes where the time boxes are and
// the day list, and matches its golden picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QHeaderView>
#include <QWidget>

#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osgui.h"
#include "platform/osrunloop.h"
#include "platform/oswindows.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtviews.h"
#include "amac/qt/qtwindow.h"
#include "amain/lists/rlfixture.h"
#include "controls/w4ctlstate.h"
#include "controls/w4control.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "defs/d8strings.h"
#include "values/m4date.h"
#include "values/m4datenames.h"
#include "winmgr/w4window.h"
#include "planner/p4calviews.h"
#include "planner/p4hitgeom.h"
#include "planner/p4load.h"
#include "planner/p4paintprims.h"
#include "planner/p4pipecells.h"
#include "planner/p4pipeline.h"
#include "planner/p4planner.h"
#include "planner/p4timebox.h"
#include "startup/m4palette.h"
#include "web/h4calendar.h"
#include "goldengrab.h"
#include "testenv.h"
#include "planner/p4criteria.h"

namespace {

constexpr const char kPlannerUnits[] =
    "WINDOW DayWClass BEGIN WINDOWBEGIN(\"Day\", DayWClass, 0, \"\"); SETWRECT(10, 20, 770, 520); "
    "USEVIEW(PlanVc); EndWindow; END;\n"
    "WINDOW WeekWClass BEGIN WINDOWBEGIN(\"Week\", WeekWClass, 0, \"\"); SETWRECT(10, 20, 650, 520); "
    "USEVIEW(PlanVc); EndWindow; END;\n"
    "WINDOW MonthWClass BEGIN WINDOWBEGIN(\"Month\", MonthWClass, 0, \"\"); SETWRECT(10, 20, 650, 520); "
    "USEVIEW(PlanVc); EndWindow; END;\n"
    "WINDOW ResDayWClass BEGIN WINDOWBEGIN(\"Rooms\", ResDayWClass, 0, \"\"); SETWRECT(10, 20, 650, 400); "
    "USEVIEW(PlanVc); EndWindow; END;\n"
    "WINDOW ResMonPRWClass BEGIN WINDOWBEGIN(\"Rooms\", ResMonPRWClass, 0, \"\"); SETWRECT(10, 20, 760, 400); "
    "USEVIEW(PlanVc); EndWindow; END;\n"
    "WINDOW HalfYearWClass BEGIN WINDOWBEGIN(\"Half\", HalfYearWClass, 0, \"\"); SETWRECT(10, 20, 720, 400); "
    "USEVIEW(PlanVc); EndWindow; END;\n"
    "WINDOW DateSClass BEGIN WINDOWBEGIN(\"Date\", DateSClass, 0, \"\"); SETWRECT(10, 20, 300, 260); "
    "USEVIEW(PlanVc); EndWindow; END;\n"
    "WINDOW PipelineWClass BEGIN WINDOWBEGIN(\"Pipe\", PipelineWClass, 0, \"\"); SETWRECT(10, 20, 760, 420); "
    "USEVIEW(PlanVc); ColumnGrid(10, 10, 750, 410); EndWindow; END;\n"
    // Week 23 shown first, 52 the year's last; the second day red.
    "GLOBAL PROCEDURE HalfYearSetRedDays(INTEGER order, DATE d, INTEGER months, var AREA a) BEGIN\n"
    "  ADDLONGTOAREA(23, a); ADDLONGTOAREA(52, a); ADDLONGTOAREA(0, a); ADDLONGTOAREA(1, a);\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN PipelineWClassCGClick(INTEGER kind, INTEGER n) BEGIN\n"
    "  LogText(0, \"cgclick \" & kind & \" \" & n); PipelineWClassCGClick = true; END;\n";

void PutLong(std::vector<uint8_t>* b, int32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(uint32_t(v) >> s));
}
void PutText(std::vector<uint8_t>* b, const std::string& s) {
  b->push_back(uint8_t(s.size()));
  b->insert(b->end(), s.begin(), s.end());
}
// One group of time boxes: (activity, start, length) in units of 17 an
// hour, colour 7.
void PutBoxes(std::vector<uint8_t>* b, const std::vector<std::vector<int32_t>>& boxes) {
  PutLong(b, 0);
  PutLong(b, int32_t(boxes.size()));
  for (const std::vector<int32_t>& x : boxes) {
    for (int32_t v : {x[0], 0, x[1], x[2], 7, 0}) PutLong(b, v);
    PutText(b, "act");
  }
}

// Reservations of rooms "Room 1" on, each with a bar "Guest" three units
// of 16 long, the first room's from 16 x first, each next one step units
// later; colours 5 on.
std::vector<uint8_t> Reservations(int rooms, int first, int step) {
  std::vector<uint8_t> res;
  PutLong(&res, rooms);
  PutLong(&res, 0);
  for (int room = 0; room < rooms; room++) {
    PutLong(&res, 1);
    PutLong(&res, 0);
    PutText(&res, "Room " + std::to_string(room + 1));
    PutLong(&res, 0);
    const int32_t start = 16 * (first + step * room);
    for (int32_t v : {0, 1, start, start + 48, 5 + room, 0}) PutLong(&res, v);
    PutText(&res, "Guest");
  }
  return res;
}

m4date Day(int y, int m, int d) { return m4date{int16_t(d), int16_t(m), int16_t(y), 0}; }

class QtPlanner : public RlTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void DeclareMoreRegisters() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "PlanVc"}, {RecordField, "code", M4Str, 20}, {RecordField, "sStartDate", M4Date},
             {RecordField, "sEndDate", M4Date}, {RecordField, "d1", M4Date}, {RecordField, "f1", M4Str, 60},
             {RecordField, "AccSpec", M4Int}, {RecordField, "Custf", M4Int}, {RecordField, "flags[1]", M4Int},
             {RecordField, "flags[2]", M4Int}, {RecordField, "flags[3]", M4Int}, {RecordField, "flags[4]", M4Int},
             {RecordField, "flags[20]", M4Int}, {RecordField, "long1", M4Long}, {RecordField, "long2", M4Long},
             {RecordField, "flags[0]", M4Int}, {MainKeyBegin, "code"}, {KeySegment, "code"}, {EndRecord}});
  }
  void SetUp() override {
    RlTest::SetUp();
    LoadUnits(kPlannerUnits);
  }
  void TearDown() override {
    RlTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  static int OpenShown(const char* cls) {
    const int w = OSOpenM4Window(-1, 0, cls, nullptr, 0, nullptr, nullptr, 0);
    if (TarnoWindow* n = NativeWindowOf(w)) {
      n->show();
      QApplication::processEvents();
    }
    return w;
  }
  static QImage Grab(int w) { return GoldenGrab(NativeWindowOf(w)->contentView()); }
  static QRgb Pattern(int pattern) {
    int r = 0, g = 0, b = 0;
    SetM4RGB(pattern, &r, &g, &b);
    return QColor::fromRgbF(float(r / 65535.0), float(g / 65535.0), float(b / 65535.0)).rgb();
  }
  // Whether some pixel of the row y between x1 and x2 is dark (text).
  static bool DarkIn(const QImage& image, int x1, int x2, int y1, int y2) {
    for (int y = y1; y <= y2; y++)
      for (int x = x1; x <= x2; x++)
        if (qGray(image.pixel(x, y)) < 100) return true;
    return false;
  }
};

TEST_F(QtPlanner, TheDayWindowShowsItsHoursBoxesAndDayList) {
  GoldenLook look;
  const int w = OpenShown("DayWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Day(2024, 5, 15));
  acdesc* hours = WindowAcd(w, 0);
  ASSERT_NE(hours, nullptr);
  hours->scroll = 7;
  hours->page = 10;
  std::vector<uint8_t> boxes;
  PutLong(&boxes, 1);
  PutBoxes(&boxes, {{1, 9 * 17, 34}, {2, 13 * 17, 17}});
  SetPlannerBuffer(w, kTimeBoxes1, boxes);
  std::vector<uint8_t> lines;
  PutLong(&lines, 1);
  PutLong(&lines, 10 * 17);
  PutText(&lines, "Team meeting");
  SetPlannerBuffer(w, kTextLines, lines);
  std::vector<uint8_t> list;
  PutLong(&list, 1);
  for (int32_t v : {5, 0, 65536, 0}) PutLong(&list, v);
  for (const char* t : {"Call the bank", "", "", ""}) PutText(&list, t);
  PutLong(&list, 1);
  PutLong(&list, 0);
  SetPlannerBuffer(w, kDayList, list);
  if (acdesc* rows = WindowAcd(w, 1)) rows->page = 8;
  const QImage grab = Grab(w);
  M4Rect r{};
  GetDayW1Rect(w, &r, true, 0);
  // The drop frame's left edge, the 07:00 row grey and the 08:00 row white
  // in the strip, a box over 09:00 and the hour label left of the grid.
  EXPECT_EQ(grab.pixel(r.left, r.top + 30), Pattern(113));
  EXPECT_EQ(grab.pixel(r.left + 3, r.top + 8), Pattern(194));
  EXPECT_EQ(grab.pixel(r.left + 3, r.top + 17 + 8), Pattern(1));
  const QRgb boxPixel = grab.pixel(r.left + 10, r.top + 2 * 17 + 10);
  EXPECT_NE(boxPixel, Pattern(1));
  EXPECT_NE(boxPixel, Pattern(194));
  EXPECT_TRUE(DarkIn(grab, r.left - 40, r.left - 6, r.top + 2, r.top + 12));
  // The title above the grid.
  EXPECT_TRUE(DarkIn(grab, r.left + 5, r.left + 120, r.top - 15, r.top - 4));
  EXPECT_TRUE(MatchesGolden(grab, "planner_day"));
}

TEST_F(QtPlanner, TheMonthWindowShowsRedDaysAndBars) {
  GoldenLook look;
  const int w = OpenShown("MonthWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Day(2025, 6, 2));
  rc.set_string("f1", hstring().copyc("A"));
  FillMonthW(w, true);
  const int rows = CriteriaInt(PlannerCriteria(w), "flags[3]");
  ASSERT_GT(rows, 0);
  std::vector<uint8_t> info;
  for (int d = 0; d < 7 * rows; d++) {
    info.push_back(0);
    info.push_back(d % 7 >= 5 ? 1 : 0);  // weekends red
    info.push_back(uint8_t(23 + d / 7));
  }
  SetPlannerBuffer(w, kDayInfo, info);
  ActDisp2Type bar;
  bar.kind = 1;
  bar.startDate = Day(2025, 6, 3);
  bar.startTime = M4TimeRec{9, 0, 0, 0};
  bar.endTime = M4TimeRec{15, 0, 0, 0};
  bar.colour = 5;
  bar.text2 = "A";
  bar.text = "Visit";
  ASSERT_NE(DisplayCalendarItem(w, bar), nullptr);
  const QImage grab = Grab(w);
  M4Rect content{};
  WindowRect(w, &content);
  M4Rect grid = CalendarGridRect(WindowCompileType(w), content);
  const int cw = (grid.right - 1 - grid.left) / 7;
  CalcRect(w, &grid);
  // Saturday of the first row red, Wednesday white; the bar of Tuesday.
  EXPECT_EQ(grab.pixel(grid.left + 5 * cw + 20, grid.top + 50), Pattern(14));
  EXPECT_EQ(grab.pixel(grid.left + 2 * cw + 20, grid.top + 50), Pattern(1));
  const QRgb barPixel = grab.pixel(grid.left + cw + 5 + 6, grid.top + 3 + 68 * 5 / 12);
  EXPECT_NE(barPixel, Pattern(1));
  EXPECT_TRUE(MatchesGolden(grab, "planner_month"));
}

TEST_F(QtPlanner, TheWeekWindowShowsItsDayColumnsAndBoxes) {
  GoldenLook look;
  const int w = OpenShown("WeekWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Day(2024, 5, 13));
  acdesc* hours = WindowAcd(w, 0);
  ASSERT_NE(hours, nullptr);
  hours->scroll = 7;
  hours->page = 12;
  // One group a day; a box on Wednesday from 10:00 for two hours.
  std::vector<uint8_t> boxes;
  PutLong(&boxes, 1);
  for (int day = 0; day < 7; day++) PutBoxes(&boxes, day == 2 ? std::vector<std::vector<int32_t>>{{9, 170, 34}}
                                                              : std::vector<std::vector<int32_t>>{});
  SetPlannerBuffer(w, kTimeBoxes2, boxes);
  const QImage grab = Grab(w);
  M4Rect col{};
  GetWeekDayRect2(w, 2, &col);
  EXPECT_EQ(grab.pixel(col.left + 3, col.top + 8), Pattern(194));  // 07:00
  const QRgb boxPixel = grab.pixel(col.left + 10, col.top + 17 * 3 + 8);  // 10:00
  EXPECT_NE(boxPixel, Pattern(1));
  EXPECT_NE(boxPixel, Pattern(194));
  EXPECT_TRUE(MatchesGolden(grab, "planner_week"));
}

// The day resource planner: hours from midnight in columns 16 pixels wide,
// the night hours shaded, rooms with their bars.
TEST_F(QtPlanner, TheDayPlannerShowsItsHoursNightsAndBars) {
  GoldenLook look;
  const int w = OpenShown("ResDayWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Day(2024, 5, 15));
  SetCriteriaInt(rc, "long1", 32);
  WindowAcd(w, 0)->page = 4;
  SetPlannerBuffer(w, kDayInfo, {0, 0, 20, 0, 1, 20});
  SetPlannerBuffer(w, kResourceBuffer, Reservations(3, 8, 2));
  const QImage grab = Grab(w);
  M4Rect g{};
  GetResMonRect(short(w), &g, true);
  EXPECT_EQ(grab.pixel(g.left, g.top + 10), Pattern(113));            // the frame
  EXPECT_EQ(grab.pixel(g.left + 7 * 16 - 5, g.top + 5), Pattern(14));  // 06:00
  EXPECT_EQ(grab.pixel(g.left + 13 * 16 - 5, g.top + 5), Pattern(1));  // 12:00
  EXPECT_EQ(grab.pixel(g.left + 26 * 16 - 5, g.top + 40), Pattern(14));  // 01:00 of the next day
  const QRgb bar = grab.pixel(g.left + 16 * 9, g.top + 8);
  EXPECT_NE(bar, Pattern(1));
  EXPECT_NE(bar, Pattern(14));
  EXPECT_TRUE(DarkIn(grab, g.left + 16, g.left + 60, g.top - 16, g.top - 6));  // the hour labels
  EXPECT_TRUE(DarkIn(grab, g.left - 60, g.left - 4, g.top + 2, g.top + 14));    // the first room
  EXPECT_TRUE(MatchesGolden(grab, "planner_resday"));
}

// The calendar view of a window: 7 days in a 1000-point grid, columns in
// the order their keys first occur, an item of kind 1 in the second half
// of its column, three overlapping items side by side, working hours
// white, titles naming month, day and weekday, red days, and an activity
// under a double click found once however often it is drawn.
TEST_F(QtPlanner, TheCalendarViewLaysOutDaysColumnsAndItems) {
  GoldenLook look;
  const int w = OpenShown("DayWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Day(2024, 5, 13));
  rc.set_date("sEndDate", Day(2024, 5, 19));
  auto* calendar = new TarnoCalendar(7, NativeWindowOf(w)->contentView());
  calendar->resize(1000, 400);
  calendar->show();
  TarnoCalendarContents* grid = calendar->contents();
  EXPECT_EQ(grid->height(), 2 * (400 - 30)) << "a day is twice the visible height";
  grid->resize(1000, 960);
  EXPECT_EQ(grid->numberOfDays(), 7);
  EXPECT_NEAR(grid->dayWidth(), (952.0 - 40) / 7, 1e-9);
  EXPECT_NEAR(grid->dayPos(1), 180.2857, 1e-3);
  EXPECT_EQ(grid->TimeYPos(9), 9 * 40 + 0.25);
  EXPECT_EQ(grid->TimeYPos(9 | (30 << 8)), 9 * 40 + 20 + 0.25);
  auto item = [](int serial, const char* key, m4date day, int from, int to, int kind) {
    ActDisp2Type a;
    a.recnr = serial;
    a.text = "Item " + std::to_string(serial);
    a.text2 = key;
    a.startDate = a.endDate = day;
    a.startTime = M4TimeRec{int8_t(from), 0, 0, 0};
    a.endTime = M4TimeRec{int8_t(to), 0, 0, 0};
    a.colour = 7;
    a.profile = int16_t(kind);
    return a;
  };
  for (const ActDisp2Type& a :
       {item(1, "anna", Day(2024, 5, 13), 9, 10, 0), item(2, "anna", Day(2024, 5, 13), 11, 12, 1),
        item(3, "bert", Day(2024, 5, 14), 13, 14, 0), item(4, "bert", Day(2024, 5, 14), 13, 14, 0),
        item(5, "bert", Day(2024, 5, 14), 13, 14, 2), item(1, "anna", Day(2024, 5, 13), 9, 10, 0)})
    ASSERT_NE(DisplayCalendarItem(w, a), nullptr);
  // The repeated serial 1 stands apart from the three at 13:00.
  std::vector<ActDisp2Type>* list = WindowCalendarItems(w);
  ASSERT_NE(list, nullptr);
  std::vector<ActDisp2Type> three(list->begin() + 2, list->begin() + 5);
  FixCalendarOverlap(three);
  std::copy(three.begin(), three.end(), list->begin() + 2);
  grid->recalculateColumns();
  EXPECT_EQ(grid->colarr, QStringList({"anna", "bert"}));
  const double cw = grid->columnWidth();
  EXPECT_NEAR(cw, (grid->dayWidth() - 25) / 4, 1e-9);
  const QRectF second = grid->rectForActivity((*list)[1], 0, 0);
  EXPECT_NEAR(second.x(), grid->dayPos(0) + cw + 5, 1e-9) << "kind 1: the second half-column";
  for (int i = 0; i < 3; i++) {
    const QRectF r = grid->rectForActivity((*list)[size_t(2 + i)], 1, 1);
    EXPECT_NEAR(r.width(), cw / 3 - 8, 1e-9);
    EXPECT_NEAR(r.x(), grid->columnPos(1, false, 1) + (cw / 3 - 8 + 4) * i, 1e-9);
  }
  // Hour rows: 07:00 to 17:59 white, the rest pale grey; boxes drawn.
  const QImage shot = grid->grab().toImage();
  const int x = int(grid->dayPos(6)) + 5;
  EXPECT_EQ(shot.pixel(x, 8 * 40 + 10), qRgb(255, 255, 255));
  EXPECT_EQ(shot.pixel(x, 17 * 40 + 10), qRgb(255, 255, 255));
  EXPECT_EQ(shot.pixel(x, 3 * 40 + 10), QColor::fromRgbF(0.96f, 0.96f, 0.96f).rgb());
  EXPECT_EQ(shot.pixel(x, 18 * 40 + 10), QColor::fromRgbF(0.96f, 0.96f, 0.96f).rgb());
  const QRectF first = grid->rectForActivity((*list)[0], 0, 0);
  M4Rgb fill{}, second2{}, frame{};
  SetTimeColors(7, &fill, &second2, &frame);
  EXPECT_NE(shot.pixel(int(first.x()) + 5, int(first.center().y())), qRgb(255, 255, 255)) << "the colour bar";
  // A double click finds item 1 once, though it is listed twice.
  const std::vector<ActDisp2Type> under = grid->activitiesAt(first.center() + QPointF(10, 0));
  ASSERT_EQ(under.size(), 1u);
  EXPECT_EQ(under[0].recnr, 1);
  EXPECT_TRUE(grid->activitiesAt(QPointF(2, 2)).empty());
  // Titles: the month and the weekday on the first day; the day and the
  // weekday on the next one of the same month.
  unsigned char month[256] = {}, monday[256] = {}, tuesday[256] = {};
  CalGetMonthName(Day(2024, 5, 13), month);
  const m4date d13 = Day(2024, 5, 13), d14 = Day(2024, 5, 14);
  USetStr(monday, kDayNameString + GetDateNameId(DateOrder(), &d13));
  USetStr(tuesday, kDayNameString + GetDateNameId(DateOrder(), &d14));
  auto text = [](const unsigned char* p) { return QString::fromUtf8(reinterpret_cast<const char*>(p + 1), p[0]); };
  EXPECT_EQ(calendar->dayTitle(0), text(month) + " 13, " + text(monday));
  EXPECT_EQ(calendar->dayTitle(1), "14, " + text(tuesday));
  // Red days: the third day's title in red.
  WindDesc* d = WindowDesc(w);
  m4free(d->calendarMarks);
  std::vector<uint8_t> marks(3 * 7, 0);
  marks[3 * 2 + 1] = 1;
  d->calendarMarks = M4HandleFromMem(marks.data(), int(marks.size()));
  const QImage band = calendar->grab(QRect(0, 0, 1000, 30)).toImage();
  int red = 0, plainRed = 0;
  for (int y = 12; y < 30; y++)
    for (int px = int(grid->dayPos(2)); px < int(grid->dayPos(3)); px++) {
      const QColor c = band.pixelColor(px, y);
      if (c.red() > 150 && c.green() < 100) red++;
    }
  for (int y = 12; y < 30; y++)
    for (int px = int(grid->dayPos(1)); px < int(grid->dayPos(2)); px++) {
      const QColor c = band.pixelColor(px, y);
      if (c.red() > 150 && c.green() < 100) plainRed++;
    }
  EXPECT_GT(red, 0);
  EXPECT_EQ(plainRed, 0);
  // The morning of the week with its boxes, as a picture.
  calendar->scrollviewp->verticalScrollBar()->setValue(8 * 40);
  EXPECT_TRUE(MatchesGolden(GoldenGrab(calendar), "calendar"));
  WClose(short(w), 1);
}

// The month resource planner: a column of 16 pixels a day, red days
// shaded, rooms named left of the grid, each with its bar.
TEST_F(QtPlanner, TheMonthPlannerShowsRedDaysRoomsAndBars) {
  GoldenLook look;
  const int w = OpenShown("ResMonPRWClass");
  ASSERT_GT(w, 0);
  record rc = PlannerCriteria(w);
  rc.set_date("sStartDate", Day(2024, 5, 1));
  SetCriteriaInt(rc, "long1", 20);
  WindowAcd(w, 0)->page = 4;
  std::vector<uint8_t> info;
  for (int d = 0; d < 20; d++) {
    info.push_back(0);
    info.push_back(d == 3 || d == 4 ? 1 : 0);  // 4 and 5 May
    info.push_back(18);
  }
  SetPlannerBuffer(w, kDayInfo, info);
  SetPlannerBuffer(w, kResourceBuffer, Reservations(4, 6, 1));
  const QImage grab = Grab(w);
  M4Rect g{};
  GetResMonRect(short(w), &g, true);
  EXPECT_EQ(grab.pixel(g.left, g.top + 10), Pattern(113));             // the drop frame
  EXPECT_EQ(grab.pixel(g.left + 3 * 16 + 8, g.top + 5), Pattern(14));  // 4 May
  EXPECT_EQ(grab.pixel(g.left + 2 * 16 + 8, g.top + 5), Pattern(1));   // 3 May
  const QRgb bar = grab.pixel(g.left + 1 + 16 * 7 + 20, g.top + 1 + 16 + 2 + 6);  // the second room's bar
  EXPECT_NE(bar, Pattern(1));
  EXPECT_NE(bar, Pattern(14));
  EXPECT_TRUE(DarkIn(grab, g.left - 60, g.left - 4, g.top + 2, g.top + 14));  // the first room
  EXPECT_TRUE(MatchesGolden(grab, "planner_resmonth"));
}

// The half-year view and the date picker: their months from the fetched
// red days and week numbers, the selected day; a Down key moves the
// selection a week on.
TEST_F(QtPlanner, TheHalfYearAndTheDatePickerShowTheirMonthsAndTakeKeys) {
  GoldenLook look;
  const struct {
    const char* cls;
    const char* golden;
    int months;  // shown, each checked for its days
  } cases[] = {{"HalfYearWClass", "planner_halfyear", 2}, {"DateSClass", "planner_datepicker", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    const int w = OpenShown(c.cls);
    ASSERT_GT(w, 0);
    record rc = PlannerCriteria(w);
    rc.set_date("sStartDate", Day(2025, 6, 1));
    rc.set_date("sEndDate", Day(2025, 6, 10));
    FillHalfYearW(w, true);
    const QImage grab = Grab(w);
    for (int k = 0; k < c.months; k++) {
      int x = 0, y = 0;
      HalfYearMonPos(short(w), k, &x, &y);
      EXPECT_TRUE(DarkIn(grab, x, x + 200, y, y + 100)) << "the days of month " << k;
    }
    EXPECT_TRUE(MatchesGolden(grab, c.golden));
    QTest::keyClick(NativeWindowOf(w)->windowHandle(), Qt::Key_Down);
    m4date selected{};
    PlannerCriteria(w).get_date("sEndDate", selected);
    EXPECT_EQ(selected.day, 17);
    EXPECT_EQ(selected.month, 6);
    WClose(short(w), 1);
  }
}

namespace {

void PutPipeString(std::vector<uint8_t>* b, const std::string& s) {
  PutLong(b, int32_t(s.size()));
  b->insert(b->end(), s.begin(), s.end());
  if (s.size() % 2) b->push_back(0);
}
void Put16(std::vector<uint8_t>* b, int v) {
  b->push_back(uint8_t(v >> 8));
  b->push_back(uint8_t(v));
}
// A card of kind 1 with its number.
void PutPipeCard(std::vector<uint8_t>* b, int32_t number, const std::string& caption) {
  PutLong(b, 1);
  PutLong(b, number);
  for (const std::string& s : {caption, std::string("5,000"), std::string("Customer"), std::string("AB")})
    PutPipeString(b, s);
  PutLong(b, 1110);
  Put16(b, number % 2);
  PutLong(b, 0);
  for (int v : {12, 5, 2024, 0}) Put16(b, v);
  PutLong(b, 0);
}

// The colours a and b within a step of each channel.
bool Near(QRgb a, G1Color b) {
  return std::abs(qRed(a) - int((b >> 16) & 255)) <= 2 && std::abs(qGreen(a) - int((b >> 8) & 255)) <= 2 &&
         std::abs(qBlue(a) - int(b & 255)) <= 2;
}

}  // namespace

// The pipeline grid: each column's header in its stage colour over the
// lighter lower band, the cards on their row's shade, and a click on a
// card reaching the window's "CGClick" routine with the card's number.
TEST_F(QtPlanner, ThePipelineShowsHeaderBandsAndCardsAndTakesClicks) {
  GoldenLook look;
  const int w = OpenShown("PipelineWClass");
  ASSERT_GT(w, 0);
  std::vector<uint8_t> b;
  PutLong(&b, 2);
  PutLong(&b, 2);
  const struct {
    const char* caption;
    int32_t colour, cards;
  } stages[] = {{"Lead", 1, 2}, {"Won", 4, 1}};
  for (const auto& s : stages) {
    for (const std::string& t : {std::string(s.caption), std::string("1,200"), std::string("sum"), std::string("2"),
                                 std::string("count")})
      PutPipeString(&b, t);
    PutLong(&b, s.colour);
    PutLong(&b, s.cards);
  }
  PutPipeCard(&b, 41, "Offer A");
  PutPipeCard(&b, 42, "Offer B");
  PutPipeCard(&b, 43, "Contract");
  PutPilelineArea(w, b.data(), int32_t(b.size()));
  UpdateRecordData(w, false);
  TarnoColumnGridTableView* grid = WindowColumnGrid(w);
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(grid->model()->columnCount(), 2);
  QApplication::processEvents();
  const QImage grab = Grab(w);
  QWidget* content = NativeWindowOf(w)->contentView();
  QHeaderView* header = grid->horizontalHeader();
  for (int c = 0; c < 2; c++) {
    const int right = header->sectionViewportPosition(c) + header->sectionSize(c) - 12;
    const QPoint upper = header->viewport()->mapTo(content, QPoint(right, 12));
    const QPoint lower = header->viewport()->mapTo(content, QPoint(right, 52));
    EXPECT_TRUE(Near(grab.pixel(upper), PipelinePaletteColor(stages[c].colour))) << c;
    EXPECT_TRUE(Near(grab.pixel(lower), PipelineLowerColor(stages[c].colour))) << c;
  }
  // The first card's shade (row 0) and the second's (row 1), right of
  // their texts.
  for (int row = 0; row < 2; row++) {
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    const QPoint at = grid->viewport()->mapTo(content, QPoint(cell.right() - 40, cell.top() + 45));
    EXPECT_TRUE(Near(grab.pixel(at), gG1ColorFromPat(w, row % 2 ? 205 : 206))) << row;
  }
  EXPECT_TRUE(MatchesGolden(grab, "planner_pipeline"));
  LogCapture log;
  const QRect second = grid->visualRect(grid->model()->index(1, 0));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(log.count("cgclick 1 42"), 1) << log.text();
  EXPECT_EQ(grid->selectedRow, 1);
  EXPECT_EQ(grid->selectedCol, 0);
  WClose(short(w), 1);
}

}  // namespace
