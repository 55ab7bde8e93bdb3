// Next, Previous and Duplicate: records, report offsets, calendar and
// planner periods, a push button's Next in a right-to-left window.
#include "cmdfixture.h"
#include "commands/w4buttons.h"
#include "commands/w4navigate.h"
#include "commands/w4okcmd.h"
#include "lists/u4rlselect.h"
#include "values/m4date.h"

namespace {

class NavigateTest : public CmdTest {
 protected:
  // The window's "sStartDate" as dd.mm.yyyy.
  std::string Start(int w) {
    m4date d{};
    F4GetDate(WindowFile(w), GetRa(w), "sStartDate", &d);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", d.day, d.month, d.year);
    return text;
  }
  void SetStart(int w, int day, int month, int year) {
    m4date d{int16_t(day), int16_t(month), int16_t(year), 0};
    F4SetDate(WindowFile(w), GetRa(w), "sStartDate", &d);
  }
};

TEST_F(NavigateTest, NextAndPreviousStepThroughTheRegister) {
  LoadUnits();
  Store("A", "a");
  Store("B", "b");
  Store("C", "c");
  const int w = Open("CUDClass", Customer("B", "b"));
  DoNext(short(w), 0);
  EXPECT_EQ(Field(w, "Code"), "C");
  DoPrev(short(w), 0);
  DoPrev(short(w), 0);
  EXPECT_EQ(Field(w, "Code"), "A");
  // Record state 9 may not browse.
  WindowDesc(w)->rs = 9;
  DoNext(short(w), 0);
  EXPECT_EQ(Field(w, "Code"), "A");
}

TEST_F(NavigateTest, ReportOffsetsOnTheSmallDevices) {
  LoadUnits();
  const int w = Open("ReportXWClass");
  const int ct = WindowDesc(w)->r3->compileType;  // the definition's device type
  WindowDesc(w)->r3->compileType = 1;
  const int paints = RepaintRequests();
  DoPrev(short(w), 0);  // at the top: nothing, no repaint
  EXPECT_EQ(WindowDesc(w)->scrollV, 0);
  EXPECT_EQ(RepaintRequests(), paints);
  DoNext(short(w), 0);
  EXPECT_EQ(WindowDesc(w)->scrollV, kReportOffsetStep);
  DoNext(short(w), 0);
  DoPrev(short(w), 0);
  EXPECT_EQ(WindowDesc(w)->scrollV, kReportOffsetStep);
  // Other devices page the view.
  WindowDesc(w)->r3->compileType = ct;
  DoNext(short(w), 0);
  EXPECT_EQ(HeadlessWindowOf(w)->pagesDown, 1);
}

TEST_F(NavigateTest, CalendarAndPlannerPeriods) {
  LoadUnits();
  const int month = Open("MonthWClass");
  SetStart(month, 16, 12, 2026);  // a Wednesday
  DoNext(short(month), 0);
  EXPECT_EQ(Start(month), "16.01.2027");
  DoNext(short(month), 1);  // a week, then on to Monday
  EXPECT_EQ(Start(month), "25.01.2027");
  DoPrev(short(month), 0);
  EXPECT_EQ(Start(month), "25.12.2026");

  struct Case {
    int16_t mode;
    int compileType;
    const char* after;
  };
  const Case cases[] = {{1, 4, "19.12.2026"}, {1, 0, "28.12.2026"}, {2, 0, "17.12.2026"}, {0, 0, "16.01.2027"}};
  for (const Case& c : cases) {
    const int planner = Open("ResMonWClass");
    const int saved = WindowDesc(planner)->r3->compileType;
    WindowDesc(planner)->r3->compileType = c.compileType;
    std::memcpy(GetRa(planner), &c.mode, sizeof c.mode);
    SetStart(planner, 16, 12, 2026);
    DoNext(short(planner), 0);
    EXPECT_EQ(Start(planner), c.after) << c.mode << " " << c.compileType;
    WindowDesc(planner)->r3->compileType = saved;
    WClose(short(planner), 1);
  }
}

TEST_F(NavigateTest, NextButtonInARightToLeftWindowIsPrevious) {
  LoadUnits();
  const int w = Open("ButtonWClass");
  const Cdesc* button = GetCdescp(short(w), 0);
  ASSERT_NE(button, nullptr);
  PushButAfter(w, 0, 1, true, button, false);
  EXPECT_EQ(HeadlessWindowOf(w)->pagesDown, 1);
  WindowDesc(w)->mirrored = 1;
  PushButAfter(w, 0, 1, true, button, false);
  EXPECT_EQ(HeadlessWindowOf(w)->pagesUp, 1);
  EXPECT_EQ(HeadlessWindowOf(w)->pagesDown, 1);
}

TEST_F(NavigateTest, DuplicateMakesANewCopy) {
  LoadUnits();
  Store("D1", "Original");
  const int w = Open("CUDClass", Customer("D1", "Original"));
  DoDuplicate(short(w));
  EXPECT_EQ(WindowState(w), kRsNew);
  EXPECT_EQ(Field(w, "Name"), "Original");
  // A child record window offers no Duplicate.
  const int child = Open("CUDClass", Customer("D1", "Original"), short(w));
  DoDuplicate(short(child));
  EXPECT_EQ(WindowState(child), 0);
  // A list with one selected row opens a copy.
  const int list = Open("CULClass");
  const int32_t id = Store("D2", "Listed");
  RLSetSelectionIDs(list, {id});
  const int before = OpenCount();
  DoDuplicate(short(list));
  ASSERT_EQ(OpenCount(), before + 1);
  const int copy = Wst().frontWn;
  EXPECT_EQ(WindowState(copy), kRsNew);
  EXPECT_EQ(Field(copy, "Name"), "Listed");
}

}  // namespace
