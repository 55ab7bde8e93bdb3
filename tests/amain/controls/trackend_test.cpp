// The end of a track in calendars and planners: which script routine or
// opener a release ends in, by mode, drop and compile type; the routines
// are defined in a QSL fixture that logs its arguments.
#include <gtest/gtest.h>

#include <string>

#include "amain/commands/cmdfixture.h"
#include "base/m4datetypes.h"
#include "controls/w4track.h"
#include "defs/d8lookup.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "winmgr/w4window.h"
#include "defs/d8windef.h"

namespace {

constexpr const char kPlannerRoutines[] =
    "GLOBAL PROCEDURE ResMonMove(INTEGER comp, INTEGER kind, LONGINT ser, STRING res, STRING dropres, DATE d, "
    "TIME t) BEGIN LogText(0, \"move \" & kind & \" \" & ser & \" \" & res & \">\" & dropres); END;\n"
    "GLOBAL PROCEDURE ResMonRightEdgeMove(INTEGER comp, INTEGER kind, LONGINT ser, STRING res, STRING dropres, "
    "DATE d, TIME t) BEGIN LogText(0, \"right \" & ser); END;\n"
    "GLOBAL PROCEDURE MoveActivity(INTEGER comp, LONGINT ser, DATE d, TIME t) BEGIN "
    "LogText(0, \"moveact \" & ser); END;\n"
    "GLOBAL PROCEDURE TrackResMon(LONGINT v, STRING code, RECORD PlanVc r) BEGIN "
    "LogText(0, \"trackres \" & v & \" \" & code & \" \" & r.ViewMode); END;\n"
    "WINDOW ActDClass BEGIN WINDOWBEGIN(\"Activity\", ActDClass, 3, \"\"); USEVIEW(ActVc); EndWindow; END;\n";

class TrackEnd : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    Track() = TrackState{};
  }
  void TearDown() override {
    Track() = TrackState{};
    CmdTest::TearDown();
  }
  // A press of the mode on window w: rectangle (10, 10, 30, 30), value 77.
  static void Press(int w, int mode) {
    TrackState& t = Track();
    t = TrackState{};
    t.mode = mode;
    MarkTrackPress(w);
    t.rect = M4Rect{10, 10, 30, 30};
    t.value = 77;
    t.company = 1;
    t.date = m4date{15, 3, 2026, 0};
  }
  static void Release(int w, bool inside) { M4EndTrack(w, w, inside ? MakeM4Point(20, 20) : MakeM4Point(90, 90), false); }
};

TEST_F(TrackEnd, APlannerItemDroppedOnAnotherResourceIsAMoveWhicheverEdgeWasDragged) {
  LoadUnits(kPlannerRoutines);
  const int w = Open("ResMonWClass");
  ASSERT_GT(w, 0);
  struct Case {
    int mode;
    const char* dropRes;
    const char* line;
  } cases[] = {{22, "R1", "move 0 77 R1>R1"}, {42, "R1", "right 77"}, {42, "R2", "move 0 77 R1>R2"},
               {43, "R9", "move 0 77 R1>R9"}};
  for (const Case& c : cases) {
    LogCapture log;
    Press(w, c.mode);
    Track().code = "R1";
    Track().dropWn = int16_t(w);
    Track().dropValid = true;
    Track().dropResCode = c.dropRes;
    Release(w, false);
    EXPECT_EQ(log.count(c.line), 1) << c.mode << " " << c.dropRes << log.text();
  }
  // Without a valid drop target nothing runs.
  LogCapture log;
  Press(w, 22);
  Track().dropWn = int16_t(w);
  Release(w, false);
  EXPECT_EQ(log.count("move"), 0) << log.text();
}

// A single click opens a planner item in compile type 9 (mode 22), but an
// activity of a calendar only in the compile types of its own set (mode
// 20); otherwise the item is picked for the idle step.
TEST_F(TrackEnd, ASingleClickOpensByTheModesCompileTypes) {
  LoadUnits(kPlannerRoutines);
  const int w = Open("MonthWClass");
  ASSERT_GT(w, 0);
  // The compile type lives in the definition entry the window shares.
  r3desc* entry = WindowDesc(w)->r3;
  ASSERT_NE(entry, nullptr);
  const int32_t savedType = entry->compileType;
  entry->compileType = 9;
  // Activity 77 opens in its record window.
  record act(NameToVc(nullptr, "ActVc"));
  act.set_long("SerNr", 77);
  ASSERT_TRUE(RecordInsert(act.get_fnr(), act.get_dpr()));
  auto activityWindows = [] {
    int n = 0;
    for (int k = 1; k <= 100; k++) n += WindowOpen(k) && WindowIsNamedClass(short(k), "ActDClass");
    return n;
  };
  struct Case {
    int mode;
    bool opens;
  } cases[] = {{20, false}, {22, true}};
  for (const Case& c : cases) {
    const int before = activityWindows();
    Press(w, c.mode);
    Release(w, true);
    EXPECT_EQ(activityWindows() - before, c.opens ? 1 : 0) << c.mode;
    EXPECT_EQ(Track().pickedWn, c.opens ? 0 : w) << c.mode;
    EXPECT_EQ(Track().pickedActivity, c.opens ? -1 : 77) << c.mode;
  }
  // A double click opens in any compile type.
  entry->compileType = 0;
  const int before = activityWindows();
  Press(w, 20);
  Track().doubleClick = true;
  Release(w, true);
  EXPECT_EQ(activityWindows() - before, 1);
  EXPECT_EQ(Track().value, 0);  // reset after a double click
  entry->compileType = savedType;
}

TEST_F(TrackEnd, ARowLabelRunsTrackResMonWithTheSelectionRecord) {
  LoadUnits(kPlannerRoutines);
  const int w = Open("ResMonWClass");
  ASSERT_GT(w, 0);
  F4SetInt(WindowFile(w), GetRa(w), "ViewMode", 3);
  for (bool inside : {false, true}) {
    LogCapture log;
    Press(w, 27);
    Track().text = "ROOM1";
    Track().doubleClick = true;
    Release(w, inside);
    EXPECT_EQ(log.count("trackres 77 ROOM1 3"), inside ? 1 : 0) << log.text();
  }
}

}  // namespace

// A drop window that closed while the drag went on (a remote message or a
// script closed it) takes no drop, and the release ends quietly.
TEST_F(TrackEnd, ADropOnAWindowClosedDuringTheDragDoesNothing) {
  LoadUnits(kPlannerRoutines);
  const int w = Open("ResMonWClass");
  ASSERT_GT(w, 0);
  for (int mode : {4, 13, 21, 28}) {
    const int target = Open("ActDClass");
    ASSERT_GT(target, 0);
    Press(w, mode);
    Track().dropWn = int16_t(target);
    Track().dropField = 1;
    Track().link = true;
    Track().iconValues[0] = 1;
    WClose(short(target), 1);
    LogCapture log;
    Release(w, false);
    EXPECT_TRUE(WindowOpen(w)) << mode;
    EXPECT_EQ(Track().dropWn, 0) << mode;
    EXPECT_EQ(log.count("move"), 0) << mode << log.text();
  }
}

// An icon button released over itself runs the tool action its definition
// gave it (the browse subset "user", 39); released elsewhere, nothing.
TEST_F(TrackEnd, AnIconReleasedOverItselfRunsItsOwnAction) {
  LoadUnits("WINDOW IconWClass BEGIN WINDOWBEGIN(\"Icons\", IconWClass, 0, \"\"); "
            "AddBIC(1001, 0, 40, 40, 39, 0, \"Mine\"); EndWindow; END;\n");
  const int w = Open("IconWClass");
  ASSERT_GT(w, 0);
  ASSERT_EQ(GetCdescp(short(w), 0)->kind, k4IconButton);
  for (bool inside : {false, true}) {
    WindowDesc(w)->browseUser = 0;
    Press(w, 4);
    Track().cd = GetCdescp(short(w), 0);
    Release(w, inside);
    EXPECT_EQ(WindowDesc(w)->browseUser, inside ? 1 : 0) << inside;
  }
}
