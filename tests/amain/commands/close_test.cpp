// New, Cancel and closing: the save questions and their answers, Cancel
// of a changed record, the "OnClose" routine, the lost server.
#include "client/m4keepalive.h"
#include "cmdfixture.h"
#include "commands/w4closecmd.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4okcmd.h"
#include "lists/u4regwindow.h"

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
    const std::string code = "N" + std::to_string(k++);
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

}  // namespace
