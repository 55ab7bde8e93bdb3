// The planner's further views of the starter application as a person
// reaches them from the week, through the real binary on a private X
// display (Xvfb): the date picker of the week's date field (its button)
// shows the month and a day double-clicked there moves the week; the half
// year opens a day; the resource planner shows the activity in its
// resource's row; the pipeline's columns are painted in their colours and
// a double click on a card opens the activity. What the starter's fills
// and its move of a dragged bar give is read through its own routines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>

#include "amac/starterdesktop.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

// The company, the resources ANNA and ROOM1 and one activity of ANNA's
// from 10 to 12 on a Monday of the month of this week's Monday, another
// week's (the log gives its cell in that month and its pipeline column).
constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
EXTERNAL FUNCTION DATE PlannerMonday(DATE);
EXTERNAL FUNCTION INTEGER PipeColumn(RECORD ActVc);

GLOBAL UPDATING PROCEDURE SeedViews()
BEGIN
  RECORD ActVc a;
  RECORD ResVc r;
  DATE m, first, monday, target;
  LONGINT n;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    r.Code = "ANNA"; r.Name = "Anna"; RECORDINSERT(r, false);
    r.Code = "ROOM1"; r.Name = "Room 1"; RECORDINSERT(r, false);
    m = PlannerMonday(CURRENTDATE);
    first = ADDDAY(m, 1 - GETDAY(m));
    monday = ADDDAY(first, mod(8 - GETDATEID(first), 7));
    target = ADDDAY(monday, 14);
    IF target = m BEGIN
      target = ADDDAY(monday, 7);
    END;
    RECORDNEW(a);
    a.SerNr = 1;
    a.TransDate = target;
    a.StartTime = STRINGTOTIME("10:00:00");
    a.EndTime = STRINGTOTIME("12:00:00");
    a.Comment = "Board meeting";
    a.MainPersons = "ANNA";
    IF RECORDINSERT(a, false) BEGIN
      n = GETDATEID(first) + GETDAY(target) - 2;
      LogTextToFile("seed.log", "cell " & mod(n, 7) & " " & (n - mod(n, 7)) / 7 & " column " & PipeColumn(a));
    END;
  END;
END;
)";

// The starter's fills and move, each as its window gets them: the
// resource planner's rows and bars for ten days from the day before the
// activity (16-pixel days), the half year's week numbers
// and red days from 1 January 2027, the activity dragged to ROOM1 two
// days later, and the pipeline's columns and cards.
constexpr char kFills[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
EXTERNAL PROCEDURE FillResourceMonthClient(RECORD ResPlanVc, VAR AREA, VAR AREA);
EXTERNAL PROCEDURE HalfYearSetRedDays(INTEGER, DATE, INTEGER, VAR AREA);
EXTERNAL PROCEDURE FillPipelineOverviewClient(RECORD RcVc, VAR AREA);
EXTERNAL UPDATING PROCEDURE ResMonMove(INTEGER, INTEGER, LONGINT, STRING, STRING, DATE, TIME);
EXTERNAL UPDATING FUNCTION BOOLEAN PipeMoveActivity(LONGINT, INTEGER);
EXTERNAL FUNCTION INTEGER PipeColumn(RECORD ActVc);
EXTERNAL UPDATING PROCEDURE ResPlanDefaults();
EXTERNAL FUNCTION LONGINT ResPlanBlockCheck(RECORD ResPlanBlock, RECORD ResPlanBlock, LONGINT, LONGINT);

GLOBAL PROCEDURE LogResources(DATE from)
BEGIN
  RECORD ResPlanVc rp;
  AREA res, info;
  LONGINT rows, k, n, j, p;
  STRING 255 label;
  rp.sStartDate = from;
  rp.long1 = 10;
  rp.flags[20] = 1;
  FillResourceMonthClient(rp, res, info);
  rows = GETLONGFROMAREA(res, 0);
  LogTextToFile("fills.log", "rows " & rows & " shown " & GETLONGFROMAREA(res, 4) & " days " & GETAREALENGTH(info) / 3);
  p = 8;
  FOR (k = 0; k < rows; k = k + 1) BEGIN
    n = GETLONGFROMAREA(res, p);
    p = p + 8;
    label = GETPSTRFROMAREA(res, p);
    p = p + 4;
    LogTextToFile("fills.log", label & " " & n);
    FOR (j = 0; j < n; j = j + 1) BEGIN
      LogTextToFile("fills.log", "bar " & GETLONGFROMAREA(res, p) & " " & GETLONGFROMAREA(res, p + 8) & "-" & GETLONGFROMAREA(res, p + 12) & " colour " & GETLONGFROMAREA(res, p + 16));
      p = p + 24;
      label = GETPSTRFROMAREA(res, p);
    END;
  END;
END;

// The activity moved to a pipeline column: whether it changed, its
// column, done flag and whether its day is today.
GLOBAL UPDATING PROCEDURE LogPipeMove(INTEGER column)
BEGIN
  RECORD ActVc a;
  BOOLEAN moved;
  moved = PipeMoveActivity(1, column);
  a.SerNr = 1;
  IF READFIRSTMAIN(a, 1, true) BEGIN
    LogTextToFile("fills.log", "to " & column & " " & moved & " " & PipeColumn(a) & " " & a.OKFlag & " " & (a.TransDate = CURRENTDATE));
  END;
END;

GLOBAL UPDATING PROCEDURE LogFills()
BEGIN
  RECORD ActVc a, b;
  RECORD RcVc rc;
  RECORD ResPlanBlock rb, none;
  AREA red, pipe;
  DATE d;
  LONGINT k, p;
  STRING 255 t;
  IF SETCOMPANY(1, false) BEGIN
    a.SerNr = 1;
    IF READFIRSTMAIN(a, 1, true) BEGIN
      d = a.TransDate;
    END;
    LogResources(ADDDAY(d, -1));
    HalfYearSetRedDays(0, STRINGTODATE("2027-01-15"), 2, red);
    t = "weeks " & GETLONGFROMAREA(red, 0) & " " & GETLONGFROMAREA(red, 4) & " days " & (GETAREALENGTH(red) - 8) / 4 & ":";
    FOR (k = 0; k < 4; k = k + 1) BEGIN
      t = t & " " & GETLONGFROMAREA(red, 8 + 4 * k);
    END;
    LogTextToFile("fills.log", t);
    ResMonMove(1, 0, 1, "Anna", "Room 1", ADDDAY(d, 2), STRINGTOTIME("00:00:00"));
    IF READFIRSTMAIN(a, 1, true) BEGIN
      LogTextToFile("fills.log", "moved " & a.MainPersons & " " & (a.TransDate = ADDDAY(d, 2)) & " " & GETHOUR(a.StartTime));
    END;
    // Two more of ROOM1's that day, numbered 3 and 2: three bars share it.
    RECORDCOPY(b, a);
    b.SerNr = 3;
    RECORDINSERT(b, false);
    b.SerNr = 2;
    b.MainPersons = "ANNA,ROOM1";
    RECORDINSERT(b, false);
    LogResources(ADDDAY(d, -1));
    FillPipelineOverviewClient(rc, pipe);
    LogTextToFile("fills.log", "pipeline " & GETLONGFROMAREA(pipe, 0) & " columns " & GETLONGFROMAREA(pipe, 4) & " rows");
    LogPipeMove(3);
    LogPipeMove(3);
    LogPipeMove(0);
    LogPipeMove(1);
    LogPipeMove(2);
    LogPipeMove(0);
    LogPipeMove(7);
    // A new company's planner settings, then ones set to 0 and 3 stay.
    ResPlanDefaults;
    BLOCKLOAD(rb);
    LogTextToFile("fills.log", "settings " & rb.DayWidth & " " & rb.DayHeight);
    rb.DayWidth = 0;
    rb.DayHeight = 3;
    BLOCKSTORE(rb);
    ResPlanDefaults;
    BLOCKLOAD(rb);
    LogTextToFile("fills.log", "settings " & rb.DayWidth & " " & rb.DayHeight);
    t = "checks";
    rb.DayWidth = 12; rb.DayHeight = 8; t = t & " " & ResPlanBlockCheck(rb, none, 0, 0);
    rb.DayWidth = 13; t = t & " " & ResPlanBlockCheck(rb, none, 0, 0);
    rb.DayWidth = -1; t = t & " " & ResPlanBlockCheck(rb, none, 0, 0);
    rb.DayWidth = 0; rb.DayHeight = 9; t = t & " " & ResPlanBlockCheck(rb, none, 0, 0);
    LogTextToFile("fills.log", t);
  END;
END;
)";

constexpr int kSeconds = 90;

// Whether the condition holds before the bound (only a hang reaches it).
bool Becomes(const std::function<bool()>& holds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
  do {
    if (holds()) return true;
    usleep(50000);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// The pixels of the window of the colour (each part within 2 of it).
int CountOf(const WindowPixels& p, int r, int g, int b) {
  auto near = [](int a, int b) { return a >= b - 2 && a <= b + 2; };
  int n = 0;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    if (near(p.rgb[i], r) && near(p.rgb[i + 1], g) && near(p.rgb[i + 2], b)) n++;
  return n;
}

class PlannerViews : public StarterDesktop {
 protected:
  PlannerViews() : StarterDesktop("1280x900x24") {}
  WindowPixels Pixels(const std::string& window) { return ReadWindowPixels(x_.Name(), window); }
  // The visible windows of the program whose name matches, one id a line.
  std::string Shown(const std::string& name) {
    return x_.Xdo("search --all --onlyvisible --pid " + std::to_string(tarno_->Pid()) + " --name '" + name + "'");
  }
  void DoubleClick(const std::string& window, int x, int y) {
    x_.Xdo("windowraise " + window + " windowfocus --sync " + window + " mousemove --window " + window + " " +
           std::to_string(x) + " " + std::to_string(y) + " click --repeat 2 --delay 80 1");
  }
};

TEST(PlannerViewsFills, ResourceRowsHalfYearWeeksMoveAndPipeline) {
  TempFolder dir;
  const std::string work = dir.file("work");
  CopyStarterApplication(work);
  WriteStarterSeed(work, "zseed.qsl", kSeed);
  WriteStarterSeed(work, "zfills.qsl", kFills);
  RunResult run = procfix::RunRoutine(work, "SeedViews");
  ASSERT_EQ(run.status, 0) << run.err << ReadWholeFile(work + "/tarno.log");
  run = procfix::RunRoutine(work, "LogFills");
  ASSERT_EQ(run.status, 0) << run.err << ReadWholeFile(work + "/tarno.log");
  // Day 1 of ten, 16 units a day: its bar spans 17 .. 31 in Anna's row
  // (rows are labelled by the resources' names), then, dragged by the
  // rows' labels, in Room 1's on day 3, still at 10, where with two more
  // that day the three share the day by their numbers. The year 2027
  // starts in week 53 (of 2026), a Friday and two red days. A card moved
  // to Done is done, out of it not done, to Late before today, to Today
  // today, to Coming after today; a move to its own column or to no
  // column changes nothing. A new company's planner gets 24-pixel days
  // and 32-pixel rows, settings once set stay, and only bounded ones are
  // stored.
  EXPECT_EQ(procfix::LoggedTexts(work + "/fills.log"),
            "rows 2 shown 1 days 10\nAnna 1\nbar 1 17-31 colour 5\nRoom 1 0\n"
            "weeks 53 53 days 59: 0 1 1 0\n"
            "moved ROOM1 1 10\n"
            "rows 2 shown 4 days 10\nAnna 1\nbar 2 49-63 colour 5\n"
            "Room 1 3\nbar 1 49-52 colour 5\nbar 2 53-57 colour 5\nbar 3 58-63 colour 5\n"
            "pipeline 4 columns 3 rows\n"
            "to 3 1 3 1 0\nto 3 0 3 1 0\nto 0 1 0 0 0\nto 1 1 1 0 1\nto 2 1 2 0 0\nto 0 1 0 0 0\n"
            "to 7 0 0 0 0\n"
            "settings 1 2\nsettings 0 3\nchecks 0 -1 -1 -1\n")
      << ReadWholeFile(work + "/tarno.log");
}

TEST_F(PlannerViews, PickerHalfYearResourcesAndPipelineFromTheWeek) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb: the display's pixels cannot be read";
#endif
  if (work_.empty()) return;
  WriteSeed("zseed.qsl", kSeed);
  const RunResult seeded = procfix::RunRoutine(work_, "SeedViews");
  ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
  std::istringstream seed(procfix::LoggedTexts(work_ + "/seed.log"));
  std::string word;
  // The row comes as a decimal number ("3.00").
  int col = -1, column = -1;
  double rowNumber = -1;
  seed >> word >> col >> rowNumber >> word >> column;
  const int row = int(rowNumber);
  ASSERT_GE(col, 0) << Log();
  ASSERT_GE(column, 0) << procfix::LoggedTexts(work_ + "/seed.log");

  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Click(master, 130, 509);  // Planner
  const std::string week = Window("Planner$");
  ASSERT_FALSE(week.empty()) << Log();
  // No box this week: the activity lies in another.
  EXPECT_TRUE(Becomes([&] { return !Pixels(week).rgb.empty(); }));
  EXPECT_LT(CountOf(Pixels(week), 0, 255, 255), 20);

  // The date field's button: the picker, its month's weekends red.
  Click(week, 724, 91);
  const std::string picker = Window("Date$");
  ASSERT_FALSE(picker.empty()) << "the date picker did not open" << Log();
  EXPECT_TRUE(Becomes([&] { return CountOf(Pixels(picker), 255, 0, 0) + CountOf(Pixels(picker), 204, 0, 0) > 10; }))
      << "the picker shows no red day";
  // The activity's day double-clicked: it goes into the field, the
  // picker closes, and leaving the field moves the week to it.
  DoubleClick(picker, 40 + col * 25 + 18, 38 + row * 20 - 3);
  EXPECT_TRUE(Becomes([&] { return Shown("Date$").empty(); }))
      << "the picker stays open: " << Shown("Date$") << " " << x_.Xdo("getwindowname " + Shown("Date$"));
  Keys(week, "Tab");
  EXPECT_TRUE(Becomes([&] { return CountOf(Pixels(week), 0, 255, 255) > 20; })) << "the week did not move to the day";

  // The half year, from the week's month: the day double-clicked opens.
  Click(week, 670, 132);
  const std::string half = Window("Half year$");
  ASSERT_FALSE(half.empty()) << Log();
  DoubleClick(half, 40 + col * 25 + 18, 20 + 38 + row * 20 - 3);
  EXPECT_FALSE(Window("Day$").empty()) << "the half year opened no day";

  // The resource planner from the week's Monday: ANNA's bar.
  Click(week, 670, 167);
  const std::string resources = Window("Resources$");
  ASSERT_FALSE(resources.empty()) << Log();
  EXPECT_TRUE(Becomes([&] { return CountOf(Pixels(resources), 0, 255, 255) > 10; })) << "the planner shows no bar";

  // The pipeline: the late column's red over its lighter half, and the
  // card of the activity's column opens the activity.
  Click(week, 670, 202);
  const std::string pipeline = Window("Pipeline$");
  ASSERT_FALSE(pipeline.empty()) << Log();
  EXPECT_TRUE(Becomes([&] {
    const WindowPixels p = Pixels(pipeline);
    return CountOf(p, 255, 0, 0) > 500 && CountOf(p, 209, 69, 70) > 500;
  })) << "the late column's header is not painted in its colours";
  DoubleClick(pipeline, 12 + column * 237 + 118, 134);
  EXPECT_FALSE(Window("Activity").empty()) << "the card opened no activity";
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

}  // namespace
