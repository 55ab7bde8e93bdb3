// The planner of the starter application as a person uses it, through the
// real binary on a private X display (Xvfb): two activities at 10:00 on
// one day stand side by side in the week and the day view (each group of
// a day has a colour of its own), the to-do list lists their texts, and
// one checked and marked done from the list's Operations leaves the list,
// shows done in the week and stays done once the program has ended.
// What the list holds is read through the starter's own fill routine.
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

// The company, the two activities of today at 10:00, and a routine that
// writes what the to-do list would hold and which activities are done.
constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
EXTERNAL PROCEDURE FillToDoClient(RECORD RcVc, VAR AREA);

GLOBAL UPDATING PROCEDURE SeedTwoAtTen()
BEGIN
  RECORD ActVc a;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    RECORDNEW(a);
    a.SerNr = 1;
    a.TransDate = CURRENTDATE;
    a.StartTime = STRINGTOTIME("10:00:00");
    a.EndTime = STRINGTOTIME("11:00:00");
    a.Comment = "Call the bank";
    IF RECORDINSERT(a, false) BEGIN
      RECORDNEW(a);
      a.SerNr = 2;
      a.TransDate = CURRENTDATE;
      a.StartTime = STRINGTOTIME("10:00:00");
      a.EndTime = STRINGTOTIME("11:30:00");
      a.Comment = "Visit the printer";
      a.MainPersons = "AD";
      IF RECORDINSERT(a, false) BEGIN
        LogTextToFile("seed.log", "seeded");
      END;
    END;
  END;
END;

GLOBAL PROCEDURE ToDoAndDone()
BEGIN
  RECORD RcVc rc;
  RECORD ActVc act;
  AREA a;
  LONGINT n, k, p;
  STRING 255 t1, t2, t3, t4, t5, t6;
  IF SETCOMPANY(1, false) BEGIN
    FillToDoClient(rc, a);
    n = GETLONGFROMAREA(a, 0);
    p = 4;
    FOR (k = 0; k < n; k = k + 1) BEGIN
      LogTextToFile("todo.log", "item " & GETLONGFROMAREA(a, p + 4));
      p = p + 24;
      t1 = GETPSTRFROMAREA(a, p);
      t2 = GETPSTRFROMAREA(a, p);
      t3 = GETPSTRFROMAREA(a, p);
      p = p + 8;
      t4 = GETPSTRFROMAREA(a, p);
      t5 = GETPSTRFROMAREA(a, p);
      p = p + 4;
      t6 = GETPSTRFROMAREA(a, p);
      p = p + 20;
      LogTextToFile("todo.log", t1 & "/" & t2 & "/" & t3 & "/" & t4 & "/" & t5 & "/" & t6);
    END;
    WHILE LOOPMAIN(act, 1, true) BEGIN
      LogTextToFile("todo.log", "done " & act.SerNr & " " & act.OKFlag);
    END;
  END;
END;
)";

// Five activities of one day: 09-10, 10-11 (touching the first), 10-12,
// 10:30-11:30 and 10:45-11:00; a routine writes the day's groups (N,
// the activities) and text lines as the day window gets them.
constexpr char kFiveOnADay[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
EXTERNAL PROCEDURE ActsInDayClient(STRING, DATE, LONGINT, VAR AREA, VAR AREA,
  VAR AREA, VAR AREA, VAR AREA, VAR AREA, BOOLEAN, BOOLEAN, LONGINT, LONGINT, LONGINT, INTEGER);

GLOBAL UPDATING PROCEDURE FiveOnADay()
BEGIN
  RECORD ActVc a;
  AREA boxes, lines, narrow, info, daylist, spare;
  LONGINT g, groups, e, entries, p, k, n;
  STRING 255 text, label;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    FOR (k = 1; k <= 5; k = k + 1) BEGIN
      RECORDNEW(a);
      a.SerNr = k;
      a.TransDate = STRINGTODATE("2025-03-04");
      a.Comment = "A" & k;
      IF k = 1 BEGIN a.StartTime = STRINGTOTIME("09:00:00"); a.EndTime = STRINGTOTIME("10:00:00"); END;
      IF k = 2 BEGIN a.StartTime = STRINGTOTIME("10:00:00"); a.EndTime = STRINGTOTIME("11:00:00"); END;
      IF k = 3 BEGIN a.StartTime = STRINGTOTIME("10:00:00"); a.EndTime = STRINGTOTIME("12:00:00"); END;
      IF k = 4 BEGIN a.StartTime = STRINGTOTIME("10:30:00"); a.EndTime = STRINGTOTIME("11:30:00"); END;
      IF k = 5 BEGIN a.StartTime = STRINGTOTIME("10:45:00"); a.EndTime = STRINGTOTIME("11:00:00"); END;
      RECORDINSERT(a, false);
    END;
    ActsInDayClient("", STRINGTODATE("2025-03-04"), 1, boxes, lines, narrow, info, daylist, spare, false, true,
      0, 1, 10, 0);
    groups = GETLONGFROMAREA(boxes, 0);
    p = 4;
    FOR (g = 0; g < groups; g = g + 1) BEGIN
      text = "group " & GETLONGFROMAREA(boxes, p) & ":";
      entries = GETLONGFROMAREA(boxes, p + 4);
      p = p + 8;
      FOR (e = 0; e < entries; e = e + 1) BEGIN
        text = text & " " & GETLONGFROMAREA(boxes, p);
        p = p + 24;
        label = GETPSTRFROMAREA(boxes, p);
      END;
      LogTextToFile("day.log", text);
    END;
    n = GETLONGFROMAREA(lines, 0);
    p = 4;
    FOR (k = 0; k < n; k = k + 1) BEGIN
      text = "line " & GETLONGFROMAREA(lines, p);
      p = p + 4;
      LogTextToFile("day.log", text & " " & GETPSTRFROMAREA(lines, p));
    END;
  END;
END;
)";

// Each activity takes the first of the day's three groups that no earlier
// activity overlapping it holds (touching ones share one), the third when
// all are taken; the texts of activities starting within the hour of a
// line share that line.
TEST(PlannerDay, OverlappingActivitiesTakeUpToThreeGroupsAndShareTextLines) {
  TempFolder dir;
  const std::string work = dir.file("work");
  CopyStarterApplication(work);
  WriteStarterSeed(work, "zfive.qsl", kFiveOnADay);
  const RunResult run = procfix::RunRoutine(work, "FiveOnADay");
  ASSERT_EQ(run.status, 0) << run.err << ReadWholeFile(work + "/tarno.log");
  EXPECT_EQ(procfix::LoggedTexts(work + "/day.log"),
            "group 0: 1 2\ngroup 1: 3\ngroup 2: 4 5\n"
            "line 153 09:00-10:00 A1\n"
            "line 170 10:00-11:00 A2  |  10:00-12:00 A3  |  10:30-11:30 A4  |  10:45-11:00 A5\n")
      << ReadWholeFile(work + "/tarno.log");
}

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

// The pixels of the window of the colour (each part within 2 of it: the
// toolkit rounds the colour's fractions).
int CountOf(const WindowPixels& p, int r, int g, int b) {
  auto near = [](int a, int b) { return a >= b - 2 && a <= b + 2; };
  int n = 0;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    if (near(p.rgb[i], r) && near(p.rgb[i + 1], g) && near(p.rgb[i + 2], b)) n++;
  return n;
}

// Whether a pixel of the rectangle (window coordinates) is darker than the
// light greys of a row: a check box's frame or its mark.
bool DarkIn(const WindowPixels& p, int left, int top, int right, int bottom, int below = 200) {
  for (int y = top; y < bottom && y < p.height; y++)
    for (int x = left; x < right && x < p.width; x++) {
      const size_t i = (size_t(y) * size_t(p.width) + size_t(x)) * 3;
      if (p.rgb[i] < below && p.rgb[i + 1] < below && p.rgb[i + 2] < below) return true;
    }
  return false;
}

class PlannerToDo : public StarterDesktop {
 protected:
  PlannerToDo() : StarterDesktop("1280x900x24") {}
  WindowPixels Pixels(const std::string& window) { return ReadWindowPixels(x_.Name(), window); }
  // Both groups' boxes of activities not done show in the window.
  bool BothBoxes(const std::string& window) {
    const WindowPixels p = Pixels(window);
    return CountOf(p, 0, 255, 255) > 20 && CountOf(p, 0, 204, 204) > 20;
  }
  // The visible windows of the program, one id a line.
  std::string Shown() {
    return x_.Xdo("search --all --onlyvisible --pid " + std::to_string(tarno_->Pid()) + " --class '.'");
  }
  std::string ToDoAndDone() {
    const RunResult run = procfix::RunRoutine(work_, "ToDoAndDone");
    EXPECT_EQ(run.status, 0) << run.err << Log();
    const std::string texts = procfix::LoggedTexts(work_ + "/todo.log");
    std::remove((work_ + "/todo.log").c_str());
    return texts;
  }
};

TEST_F(PlannerToDo, TwoActivitiesAtOneHourShowSideBySideAndOneIsMarkedDoneFromTheList) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb: the display's pixels cannot be read";
#endif
  if (work_.empty()) return;
  WriteSeed("ztwoatten.qsl", kSeed);
  const RunResult seeded = procfix::RunRoutine(work_, "SeedTwoAtTen");
  ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
  ASSERT_EQ(procfix::LoggedTexts(work_ + "/seed.log"), "seeded\n") << Log();
  // The list's texts: the comment, the persons, the end, the number and
  // the start.
  EXPECT_EQ(ToDoAndDone(),
            "item 1\nCall the bank///11:00/1/10:00\n"
            "item 2\nVisit the printer/AD//11:30/2/10:00\n"
            "done 1 0\ndone 2 0\n");

  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Click(master, 130, 509);  // Planner
  const std::string week = Window("Planner$");
  ASSERT_FALSE(week.empty()) << Log();
  EXPECT_TRUE(Becomes([&] { return BothBoxes(week); })) << "the week shows one box of the two";

  Click(week, 105, 522);  // Day
  const std::string day = Window("Day$");
  ASSERT_FALSE(day.empty()) << Log();
  EXPECT_TRUE(Becomes([&] { return BothBoxes(day); })) << "the day shows one box of the two";

  Click(week, 305, 522);  // To do
  const std::string todo = Window("To do$");
  ASSERT_FALSE(todo.empty()) << Log();
  // Newest first: "Visit the printer" in the first row, its check box at
  // 61, 91, the second row's 18 pixels below.
  ASSERT_TRUE(Becomes([&] { return DarkIn(Pixels(todo), 55, 103, 68, 116); })) << "the list shows no second row";
  Click(todo, 61, 91);
  ASSERT_TRUE(Becomes([&] { return DarkIn(Pixels(todo), 57, 87, 66, 96, 80); })) << "the first row was not checked";

  // The Operations button shows the actions' picture as its face.
  EXPECT_TRUE(DarkIn(Pixels(todo), 20, 30, 44, 47, 80)) << "the Operations button shows a blank face";

  // Operations, Mark done: the menu is the window of the program that
  // comes with the click (it has no name).
  const std::string before = Shown();
  Click(todo, 45, 38);
  std::string menu;
  ASSERT_TRUE(Becomes([&] {
    std::istringstream now(Shown());
    for (std::string id; std::getline(now, id);)
      if (!id.empty() && before.find(id + "\n") == std::string::npos) menu = id;
    return !menu.empty();
  })) << "the Operations menu did not open";
  // Its first line is the blank face of the button, "Mark done" below.
  Click(menu, 40, 33);
  EXPECT_TRUE(Becomes([&] { return !DarkIn(Pixels(todo), 55, 103, 68, 116); })) << "the done activity stays listed";

  // The week shows the activity done (the second group's done colour).
  x_.Xdo("windowraise " + week);
  EXPECT_TRUE(Becomes([&] { return CountOf(Pixels(week), 128, 218, 235) > 20; })) << "the week shows it not done";
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();

  EXPECT_EQ(ToDoAndDone(), "item 1\nCall the bank///11:00/1/10:00\ndone 1 0\ndone 2 1\n");
}

}  // namespace
