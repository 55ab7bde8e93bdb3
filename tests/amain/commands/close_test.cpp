// New, Cancel and closing: the save questions and their answers, Cancel
// of a changed record, the "OnClose" routine, the lost server.
#include "testnumbered.h"
#include "client/m4keepalive.h"
#include "cmdfixture.h"
#include "commands/w4closecmd.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4okcmd.h"
#include "lists/u4regwindow.h"
#include "records/m4locks.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "platform/osheadless.h"
#include "winmgr/w4winmgrenv.h"
#include "winmgr/w4close.h"

namespace {

class CloseTest : public CmdTest {
 protected:
  void TearDown() override {
    SetServerLost(false);
    CmdTest::TearDown();
  }
};

// Closing a new record asks message 1518: yes stores and closes, no
// closes without storing, cancel keeps the window.
TEST_F(CloseTest, CloseOfANewRecordAsks1518) {
  LoadUnits();
  struct Case {
    int answer;
    bool closed;
    bool stored;
  };
  const Case cases[] = {{kAnswerYes, true, true}, {kAnswerNo, true, false}, {kAnswerCancel, false, false}};
  int k = 0;
  for (const Case& c : cases) {
    const std::string code = NumberedText("N", k++);
    const int w = Open("CUDClass", Customer(code, "New"));
    SetRs(w, kRsNew);
    HeadlessResetQuestions();
    HeadlessQueueAnswer(c.answer);
    EXPECT_EQ(CloseCmd2(w, false, true, true, 0), c.closed) << c.answer;
    EXPECT_EQ(HeadlessQuestions().size(), 1u) << c.answer;
    EXPECT_EQ(WindowOpen(w), !c.closed) << c.answer;
    EXPECT_EQ(StoredName(code) == "New", c.stored) << c.answer;
    if (WindowOpen(w)) {
      EXPECT_EQ(WindowState(w), kRsNew);
    }
  }
}

TEST_F(CloseTest, CancelRestoresAChangedRecordAndASecondCancelCloses) {
  LoadUnits();
  Store("R1", "Stored");
  const int w = Open("CUDClass", Customer("R1", "Stored"));
  ASSERT_TRUE(DoUpdate(w));
  SetField(w, "Name", "Edited");
  DoCancel(w);
  ASSERT_TRUE(WindowOpen(w));
  EXPECT_EQ(WindowState(w), 0);
  EXPECT_EQ(Field(w, "Name"), "Stored");
  DoCancel(w);
  EXPECT_FALSE(WindowOpen(w));
  EXPECT_TRUE(HeadlessQuestions().empty());
}

TEST_F(CloseTest, OnCloseTrueRefusesAndWithoutTheHookNothingCloses) {
  LoadUnits(
      "GLOBAL FUNCTION BOOLEAN CUDClassOnClose(Integer wn, Integer b) BEGIN "
      "CUDClassOnClose = true; END;\n");
  const int w = Open("CUDClass", Customer("X", "Y"));
  EXPECT_FALSE(CloseCmd2(w, false, true, true, 0));
  EXPECT_TRUE(WindowOpen(w));
  const int plain = Open("PlainWClass");
  EXPECT_FALSE(CloseCmd2(plain, false, false, true, 0));
  EXPECT_TRUE(WindowOpen(plain));
  EXPECT_TRUE(CloseCmd2(plain, false, true, true, 0));
  EXPECT_FALSE(WindowOpen(plain));
}

// A closing window runs its class's "OnCloseWindow" routine once, also
// when the routine closes the window itself; a class without one closes
// as before.
TEST_F(CloseTest, TheClosingRoutineRunsOnceAsTheWindowCloses) {
  LoadUnits(
      "GLOBAL FUNCTION BOOLEAN PlainWClassOnCloseWindow(INTEGER wn) BEGIN "
      "LogText(0, \"closing \" & wn); CLOSEWINDOW(wn); PlainWClassOnCloseWindow = true; END;\n");
  LogCapture log;
  const int w = Open("PlainWClass");
  ASSERT_GT(w, 0);
  WClose(short(w), 1);
  EXPECT_FALSE(WindowOpen(w));
  EXPECT_EQ(log.count("closing " + std::to_string(w)), 1) << log.text();
  const int other = Open("CUDClass", Customer("C1", "Closed"));
  ASSERT_GT(other, 0);
  WClose(short(other), 1);
  EXPECT_FALSE(WindowOpen(other));
  EXPECT_EQ(log.count("closing "), 1) << log.text();
}

// Without the server nothing is stored: the record keeps its state and the
// user is asked once whether to drop it.
TEST_F(CloseTest, CloseWithTheServerLostAsksAndNeverStores) {
  LoadUnits();
  SetServerLost(true);
  const int w = Open("CUDClass", Customer("L1", "Lost"));
  SetRs(w, kRsNew);
  HeadlessQueueAnswer(kAnswerNo);
  EXPECT_FALSE(CloseCmd2(w, false, true, true, 0));
  ASSERT_TRUE(WindowOpen(w));
  EXPECT_EQ(WindowState(w), kRsNew);
  ASSERT_EQ(HeadlessQuestions().size(), 1u);
  EXPECT_EQ(HeadlessQuestions()[0], kLoseChangesQuestion);
  HeadlessQueueAnswer(kAnswerYes);
  EXPECT_TRUE(CloseCmd2(w, false, true, true, 0));
  EXPECT_FALSE(WindowOpen(w));
  SetServerLost(false);
  EXPECT_EQ(StoredName("L1"), "");

  // Closing all asks the question once for every window.
  SetServerLost(true);
  for (const char* code : {"L2", "L3"}) SetRs(Open("CUDClass", Customer(code, "x")), kRsNew);
  HeadlessResetQuestions();
  HeadlessQueueAnswer(kAnswerYes);
  EXPECT_TRUE(CloseAllWindows(false));
  EXPECT_EQ(HeadlessQuestions().size(), 1u);
  EXPECT_EQ(OpenCount(), 0);
}

TEST_F(CloseTest, NewStoresTheRecordFirstAndStartsANewOne) {
  LoadUnits();
  const int w = Open("CUDClass", Customer("W1", "First"));
  SetRs(w, kRsNew);
  DoNew(w);
  EXPECT_EQ(StoredName("W1"), "First");
  EXPECT_EQ(WindowState(w), kRsNew);
  EXPECT_EQ(Field(w, "Code"), "");

  // New in a list opens its record window on a new record.
  const int list = Open("CULClass");
  WindowDesc(list)->accesslevel = 3;
  DoNew(list);
  const int opened = WindowDesc(Wst().frontWn) ? Wst().frontWn : 0;
  ASSERT_GT(opened, 0);
  EXPECT_TRUE(WindowIsNamedClass(short(opened), "CUDClass"));
  EXPECT_EQ(WindowState(opened), kRsNew);
  EXPECT_EQ(WindowDesc(opened)->accesslevel, 3);
}

// A record window opened from another window hands its record's code to
// the mother's field as it closes. A new record the user did not store
// hands over nothing, and a mother that takes no paste still lets the
// window close.
TEST_F(CloseTest, ARecordWindowFromAnotherWindowPastesItsCodeBackAsItCloses) {
  LoadUnits();
  Store("P1", "Picked");
  struct Case {
    const char* label;
    const char* mother;  // class of the mother window
    const char* code;
    int childState;
    int access;  // the mother's access level (2: it may not be changed)
    int answer;  // to the save question (0 none asked)
    bool keep;
    bool childOpen;
    const char* pasted;  // the mother's field afterwards
    int beeps;
  };
  const Case cases[] = {
      {"stored record", "ItemDClass", "P1", kRsNone, 0, 0, false, false, "P1", 0},
      {"keep", "ItemDClass", "P1", kRsNone, 0, 0, true, true, "P1", 0},
      {"new, stored on yes", "ItemDClass", "P2", kRsNew, 0, kAnswerYes, false, false, "P2", 0},
      {"new, dropped on no", "ItemDClass", "P3", kRsNew, 0, kAnswerNo, false, false, "", 0},
      {"mother refuses", "ItemDClass", "P1", kRsNone, 2, 0, false, false, "", 1},
  };
  for (const Case& c : cases) {
    const int mother = Open(c.mother);
    ASSERT_GT(mother, 0) << c.label;
    ASSERT_TRUE(EFGoto(short(mother), 2, 1)) << c.label;
    WindowDesc(mother)->accesslevel = int16_t(c.access);
    if (c.access == 0) SetRs(mother, kRsNew);
    const int child = Open("CUDClass", Customer(c.code, "Picked"), short(mother));
    ASSERT_GT(child, 0) << c.label;
    SetRs(child, c.childState);
    const int beeps = HeadlessBeeps();
    HeadlessResetQuestions();
    if (c.answer) HeadlessQueueAnswer(c.answer);
    EXPECT_TRUE(CloseCmd2(child, c.keep, true, true, 0)) << c.label;
    EXPECT_EQ(WindowOpen(child), c.childOpen) << c.label;
    EXPECT_EQ(HeadlessBeeps() - beeps, c.beeps) << c.label;
    EXPECT_EQ(EFText(mother), c.pasted) << c.label;
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
  }
}

// A window closed in update mode gives back the lock its change took,
// however it closes: directly (a script's CLOSEWINDOW), by the close
// command answered No, with its mother; a settings window its block's.
// A lock kept would refuse every import until the session ended.
TEST_F(CloseTest, AWindowClosedInUpdateModeGivesBackItsLock) {
  LoadUnits("WINDOW ClLockSetWClass BEGIN WINDOWBEGIN(\"Set\", ClLockSetWClass, 8, \"\"); USEVIEW(OpsSetBlock); "
            "EditField(100, 20, 120, \"Text\", 3, Text, false, \"\"); EndWindow; END;\n");
  Store("L1", "Stored");
  const char* const ways[] = {"directly", "close command, No", "with its mother"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    const int mother = std::string(way) == "with its mother" ? Open("CUDClass", Customer("M1", "Mother")) : 0;
    const int w = Open("CUDClass", Customer("L1", "Stored"));
    ASSERT_GT(w, 0);
    if (mother) WindowDesc(w)->mwn = int16_t(mother);
    ASSERT_TRUE(DoUpdate(w));
    SetField(w, "Name", "Edited");
    ASSERT_FALSE(Do_NoLockedItems());
    if (std::string(way) == "directly") {
      WClose(short(w), 1);
    } else if (mother) {
      WClose(short(mother), 1);
    } else {
      HeadlessResetQuestions();
      HeadlessQueueAnswer(kAnswerNo);
      EXPECT_TRUE(CloseCmd2(w, false, true, true, 0));
    }
    EXPECT_FALSE(WindowOpen(w));
    EXPECT_TRUE(Do_NoLockedItems());
    EXPECT_EQ(StoredName("L1"), "Stored");
  }
  const int settings = Open("ClLockSetWClass");
  ASSERT_GT(settings, 0);
  ASSERT_TRUE(DoUpdate(settings));
  ASSERT_TRUE(IsAnyBlockLocked());
  WClose(short(settings), 1);
  EXPECT_FALSE(IsAnyBlockLocked());
}

// Closing a settings window frees what its block holds: a single block's
// text fields and a row block's rows (the sanitizer build sees a leak or
// a double free here).
TEST_F(CloseTest, SettingsWindowsFreeTheirBlockAsTheyClose) {
  LoadUnits("WINDOW ClSetWClass BEGIN WINDOWBEGIN(\"Set\", ClSetWClass, 8, \"\"); USEVIEW(OpsSetBlock); "
            "EditField(100, 20, 120, \"Text\", 3, Text, false, \"\"); EndWindow; END;\n"
            "WINDOW ClRowsWClass BEGIN WINDOWBEGIN(\"Rows\", ClRowsWClass, 9, \"\"); USEVIEW(RepDefBlock); "
            "EndWindow; END;\n");
  const int single = Open("ClSetWClass");
  ASSERT_GT(single, 0);
  const std::string longText(200, 'x');  // past the in-place form
  ASSERT_TRUE(SetControlStringValue(single, GetCdescp(short(single), 0), hstring().copyc(longText.c_str())));
  const int rowsWn = Open("ClRowsWClass");
  ASSERT_GT(rowsWn, 0);
  BlockDesc* block = WindowBlock(short(rowsWn));
  ASSERT_NE(block, nullptr);
  row r(block);
  r.set_cstring("shortname", longText.c_str());
  BlockRowInsert(block, static_cast<M4Handle*>(GetRa(rowsWn)), 0, r.get_dpr());
  WClose(short(single), 1);
  WClose(short(rowsWn), 1);
  EXPECT_FALSE(WindowOpen(single));
  EXPECT_FALSE(WindowOpen(rowsWn));
}

}  // namespace
