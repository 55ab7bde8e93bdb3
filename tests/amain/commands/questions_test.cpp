// Questions, window styles, automatic heights and the quit window's
// core-dump button.
#include "base/m4log.h"
#include "cmdfixture.h"
#include "commands/w4buttons.h"
#include "commands/w4questions.h"
#include "winmgr/w4window.h"
#include "commands/w4shell.h"
#include "defs/d8controls.h"
#include "records/m4localdb.h"

namespace {

class QuestionsTest : public CmdTest {};

TEST_F(QuestionsTest, AQuestionClosedWithoutAButtonAnswers2) {
  LoadUnits();
  gdefsp->localDBOpen = 1;
  EXPECT_EQ(CommonM4YesNo(0, "Go on?", 0), 2);
  EXPECT_EQ(OpenCount(), 0);
  // A button of the question stores its code as the answer and ends the
  // modal session.
  const int q = OpenNamedView("YesNoWClass", 0, nullptr, 0, 0, 0);
  ASSERT_GT(q, 0);
  Wst().modalLoop = true;
  Wst().modalWn = int16_t(q);
  PushButAfter(q, 0, 4, true, nullptr, false);
  EXPECT_EQ(F4GetInt(WindowFile(q), GetRa(q), "Answer"), 4);
  EXPECT_FALSE(Wst().modalLoop);
  // Before the local database is open the native question answers.
  gdefsp->localDBOpen = 0;
  HeadlessQueueAnswer(kAnswerNo);
  EXPECT_EQ(CommonM4YesNo(0, "Early?", 0), kAnswerNo);
  ASSERT_EQ(HeadlessQuestions().size(), 1u);
  EXPECT_EQ(HeadlessQuestions()[0], "Early?");
  // The yes/no/cancel class is missing here: 0 and a trace line.
  LogCapture log;
  EXPECT_EQ(CommonM4YesNoCancel(0, "Three?"), 0);
  EXPECT_NE(log.text().find("YesNoCancelWClass missing"), std::string::npos);
}

TEST_F(QuestionsTest, StylesAndStringListWidth) {
  LoadUnits();
  EXPECT_EQ(WindowNamedStyle("kestavowclass", 0), 8);
  EXPECT_EQ(WindowNamedStyle("CUDClass", 0), 1);
  const int w = Open("PlainWClass");
  EXPECT_EQ(WindowStyle(short(w)), 1);
  EXPECT_EQ(StringListWidth(short(w)), 0);
}

// A tile whose only control is a list from top 20 to bottom -10: stretch
// 102 and preferred 238 (whole rows of 17 pixels), minimum 108 and
// preferred height 244.
TEST_F(QuestionsTest, TileHeightsInWholeRows) {
  LoadUnits(
      "WINDOW ListTileWClass BEGIN WINDOWBEGIN(\"Tile\", ListTileWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
      "StringList(10, 20, -10, -10); EndWindow; END;\n");
  EXPECT_EQ(AdjustMHeight(3 + 100), 102);
  EXPECT_EQ(AdjustMHeight(3 + 240), 238);
  const uint8_t* block = WNameR4Desc("ListTileWClass", 0);
  ASSERT_NE(block, nullptr);
  int preferred = 0;
  EXPECT_EQ(TileMinimumHeight(block, 0, 400, 300, &preferred), 108);
  EXPECT_EQ(preferred, 244);
}

int g_dumps = 0;
bool g_dbOpenAtDump = true;
void RecordDump() {
  g_dumps++;
  g_dbOpenAtDump = gdefsp->localDBOpen != 0;
}

// The core-dump button of the quit window never cuts a database write:
// the database is closed first.
TEST_F(QuestionsTest, TheCoreDumpButtonClosesTheDatabaseFirst) {
  LoadUnits();
  const int w = Open("WaitOrQuitClass");
  gdefsp->localDBOpen = 1;
  g_dumps = 0;
  g_dbOpenAtDump = true;
  SetCoreDumpFn(RecordDump);
  const Cdesc* button = GetCdescp(short(w), 0);
  ASSERT_NE(button, nullptr);
  PushButAfter(w, 0, 125, true, button, false);
  SetCoreDumpFn(nullptr);
  EXPECT_EQ(g_dumps, 1);
  EXPECT_FALSE(g_dbOpenAtDump);
}

}  // namespace
