// The progress window driven from a script: opened with its texts and the
// number of operations, moved and given new texts, closed; and nothing
// at all when no progress window is open.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "amain/commands/cmdfixture.h"
#include "winmgr/w4progress.h"
#include "winmgr/w4vars.h"

namespace {

constexpr const char kRunner[] =
    "WINDOW ProgressWClass BEGIN WINDOWBEGIN(\"Progress\", ProgressWClass, 0, \"\"); "
    "ProgressBar(20, 100, 420, 118, \"\", \"\"); EndWindow; END;\n"
    "WINDOW SetupHostingWClass BEGIN WINDOWBEGIN(\"Moving\", SetupHostingWClass, 0, \"\"); EndWindow; END;\n"
    "GLOBAL PROCEDURE OpenMove(LONGINT a, LONGINT s) BEGIN OpenMigrationProgressWindow(a, s); END;\n"
    "GLOBAL PROCEDURE OpenBar(LONGINT a, LONGINT s, LONGINT ops) BEGIN OpenProgressWindow(a, s, ops); END;\n"
    "GLOBAL PROCEDURE MoveBar(LONGINT pos, LONGINT total, LONGINT a, LONGINT s) BEGIN\n"
    "  UpdateProgressWindow(pos, total, a, s);\n"
    "END;\n"
    "GLOBAL PROCEDURE TellBar(LONGINT a, LONGINT s) BEGIN SetProgressMessage(a, s); END;\n"
    "GLOBAL PROCEDURE CloseBar(LONGINT a, LONGINT s) BEGIN CloseProgressWindow(a, s, false); END;\n";

class ProgressRun : public CmdTest {
 protected:
  void Call(const char* name, std::vector<int> args) {
    for (int a : args) Push_long(a, exec);
    ASSERT_TRUE(CallQsl(name)) << name;
  }
  static int Var(const char* name) { return GetWnLong(Wst().progressWn, name); }
};

}  // namespace

// Two operations on one bar: each counts 0..100, a finished one adds its
// hundred; the texts follow every update; closing takes the window away.
TEST_F(ProgressRun, AScriptOpensMovesAndClosesTheBar) {
  LogCapture log;
  LoadUnits(kRunner);
  const int before = OpenCount();
  Call("OpenBar", {7, 8, 2});
  const int wn = Wst().progressWn;
  ASSERT_GT(wn, 0);
  EXPECT_TRUE(WindowIsNamedClass(short(wn), "ProgressWClass"));
  EXPECT_EQ(OpenCount(), before + 1);
  EXPECT_EQ(Var("ProgressBarType"), 1);
  EXPECT_EQ(Var("TransferSz"), 200);
  EXPECT_EQ(Var("CurrentActivity"), 7);
  EXPECT_EQ(Var("CurrentSubActivity"), 8);

  struct Step {
    int pos, total, activity, value;
  };
  for (const Step& s : std::vector<Step>{{30, 90, 11, 33}, {90, 90, 11, 100}, {1, 4, 12, 125}, {4, 4, 12, 200}}) {
    Call("MoveBar", {s.pos, s.total, s.activity, 0});
    EXPECT_EQ(Var("TransferPos"), s.value) << s.pos << "/" << s.total;
    EXPECT_EQ(Var("CurrentActivity"), s.activity);
  }
  EXPECT_EQ(Var("CloseButtonVisibleFlag"), 1);

  Call("TellBar", {13, 14});
  EXPECT_EQ(Var("CurrentActivity"), 13);
  EXPECT_EQ(Var("CurrentSubActivity"), 14);
  EXPECT_EQ(Var("UpdateTexts"), 1);

  Call("CloseBar", {15, 0});
  EXPECT_FALSE(WindowOpen(wn));
  EXPECT_EQ(Wst().progressWn, 0);
  EXPECT_EQ(OpenCount(), before);
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// One operation: the bar's total comes with each position.
TEST_F(ProgressRun, OneOperationTakesItsTotalFromEachPosition) {
  LoadUnits(kRunner);
  Call("OpenBar", {7, 0, 1});
  ASSERT_GT(Wst().progressWn, 0);
  EXPECT_EQ(Var("ProgressBarType"), 0);
  Call("MoveBar", {250, 1000, 7, 0});
  EXPECT_EQ(Var("TransferSz"), 1000);
  EXPECT_EQ(Var("TransferPos"), 250);
  Call("CloseBar", {0, 0});
  EXPECT_EQ(Wst().progressWn, 0);
}

// Without a progress window the members leave every other window alone.
TEST_F(ProgressRun, WithoutAProgressWindowNothingHappens) {
  LoadUnits(kRunner);
  const int plain = Open("PlainWClass");
  ASSERT_GT(plain, 0);
  const int before = OpenCount();
  Call("MoveBar", {5, 10, 1, 2});
  Call("TellBar", {1, 2});
  Call("CloseBar", {1, 2});
  EXPECT_EQ(OpenCount(), before);
  EXPECT_TRUE(WindowOpen(plain));
  EXPECT_EQ(Wst().progressWn, 0);
  EXPECT_LE(GetWnLong(short(plain), "TransferPos"), 0);
}

// The set-up window of a move takes the place of every open window and
// receives the progress before the progress window; closing it clears
// both numbers and leaves the progress window open.
TEST_F(ProgressRun, TheMigrationWindowGoesFirstAndClosesAlone) {
  LoadUnits(kRunner);
  const int plain = Open("PlainWClass");
  ASSERT_GT(plain, 0);
  Call("OpenMove", {1, 2});
  const int move = Wst().autoUpdateWn;
  ASSERT_GT(move, 0);
  EXPECT_EQ(OpenCount(), 1);
  EXPECT_TRUE(WindowIsNamedClass(short(move), "SetupHostingWClass"));
  Call("OpenBar", {3, 0, 1});
  const int bar = Wst().progressWn;
  ASSERT_GT(bar, 0);
  ASSERT_NE(bar, move);
  Call("MoveBar", {4, 10, 5, 6});
  EXPECT_EQ(GetWnLong(short(move), "TransferPos"), 4);
  EXPECT_EQ(GetWnLong(short(move), "CurrentActivity"), 5);
  EXPECT_NE(GetWnLong(short(bar), "TransferPos"), 4);
  Call("CloseBar", {1, 2});
  EXPECT_FALSE(WindowOpen(move));
  EXPECT_TRUE(WindowOpen(bar));
  EXPECT_EQ(Wst().autoUpdateWn, 0);
  EXPECT_EQ(Wst().progressWn, 0);
}
