// The frame around every tool action: a modal dialog lets only itself, an
// error message and the background window act; codes outside the table
// and actions that need a value do nothing.
#include <gtest/gtest.h>

#include "amac/oswindows.h"
#include "cmdfixture.h"
#include "commands/w4buttons.h"
#include "winmgr/w4find.h"

namespace {

constexpr const char kBackgroundUnit[] =
    "WINDOW BGWClass BEGIN WINDOWBEGIN(\"Background\", BGWClass, 0, \"\"); EndWindow; END;\n";

class ToolActionTest : public CmdTest {};

}  // namespace

TEST_F(ToolActionTest, AModalDialogBlocksOtherWindowsButNotTheBackground) {
  LoadUnits(kBackgroundUnit);
  Store("K1", "Kim");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  SetRs(w, kRsNone);
  const int question = Open("YesNoWClass");
  const int background = Open("BGWClass");
  ASSERT_GT(question, 0);
  ASSERT_GT(background, 0);
  Wst().modalLoop = true;
  Wst().modalWn = int16_t(question);
  ToolAction(w, 3, 0, false);  // New
  EXPECT_EQ(WindowState(w), kRsNone);
  ToolAction(background, 70, 0, false);  // Close
  EXPECT_FALSE(WindowOpen(background));
  Wst().modalLoop = false;
  Wst().modalWn = 0;
  ToolAction(w, 3, 0, false);
  EXPECT_EQ(WindowState(w), kRsNew);
}

TEST_F(ToolActionTest, CodesWithoutEffect) {
  LoadUnits();
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  const int before = OpenCount();
  for (int code : {0, -3, 236, 10}) ToolAction(w, code, 0, false);  // 10 needs a register row
  EXPECT_EQ(OpenCount(), before);
}

// Every action is audited by its name before it runs; the audit routine
// gets the target window.
TEST_F(ToolActionTest, TheAuditHookGetsTheActionsName) {
  LoadUnits(
      "GLOBAL PROCEDURE POSAudit_ButtonClick(INTEGER wn, STRING a, STRING n, STRING b) BEGIN\n"
      "  RECORD CUVc c;\n"
      "  GetWindowRecord(wn, c);\n"
      "  c.Name = n;\n"
      "  PutWindowRecord(wn, c);\n"
      "END;\n");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  ToolAction(w, 71, 0, false);
  EXPECT_EQ(Field(w, "Name"), "ToolSpecialOps");
  ToolAction(w, 236, 0, false);  // outside the table: not audited
  EXPECT_EQ(Field(w, "Name"), "ToolSpecialOps");
}

// Action 78 is OK-and-close only in a window made for a handheld (compile
// types 2, 8 and 9); on the desktop it stores nothing.
TEST_F(ToolActionTest, OkAndCloseOnAHandheldOnly) {
  LoadUnits();
  // A second window of the class keeps the shared definition alive while
  // the first one closes.
  ASSERT_GT(Open("CUDClass", Customer("KEEP", "Keep")), 0);
  for (int ct : {0, 2}) {
    const std::string code = "H" + std::to_string(ct);
    const int w = Open("CUDClass", Customer(code, "Hand"));
    ASSERT_GT(w, 0);
    SetRs(w, kRsNew);
    // The window's definition as compiled for that device.
    r3desc* entry = WindowDesc(w)->r3;
    ASSERT_NE(entry, nullptr);
    const int32_t kept = entry->compileType;
    entry->compileType = ct;
    ToolAction(w, 78, 0, false);
    entry->compileType = kept;
    EXPECT_EQ(StoredName(code), ct == 2 ? "Hand" : "") << ct;
    EXPECT_EQ(WindowOpen(w), ct != 2) << ct;
  }
}

// A simulator frame's buttons act on the handheld window inside it, and on
// the frame itself once that window is closed; turning the frame swaps
// portrait (260 wide) and landscape (340 by 320) about its corner.
TEST_F(ToolActionTest, FrameButtonsActOnTheWindowInsideAndTurnTheFrame) {
  LoadUnits(
      "WINDOW PocketBgWClass BEGIN WINDOWBEGIN(\"Pocket\", PocketBgWClass, 0, \"\"); SETWRECT(0, 0, 260, 400); "
      "EndWindow; END;\n");
  ASSERT_GT(Open("CUDClass", Customer("KEEP", "Keep")), 0);
  const int frame = Open("PocketBgWClass");
  ASSERT_GT(frame, 0);
  const int inside = Open("CUDClass", Customer("IN", "Inside"));
  ASSERT_GT(inside, 0);
  WindowDesc(frame)->panewn = inside;
  WindowDesc(inside)->hostwn = frame;
  SetRs(inside, kRsNone);
  ToolAction(frame, 3, 0, false);  // New, on the window inside
  EXPECT_EQ(WindowState(inside), kRsNew);

  r3desc* entry = WindowDesc(inside)->r3;
  ASSERT_NE(entry, nullptr);
  const int32_t kept = entry->compileType;
  entry->compileType = 2;
  M4Rect start{};
  GetWrt(frame, &start);
  ASSERT_EQ(start.right - start.left, 260);
  const struct {
    int width, height;
  } turns[] = {{340, 320}, {260, 400}};
  for (const auto& turn : turns) {
    ToolAction(frame, 85, 0, false);
    M4Rect r{};
    GetWrt(frame, &r);
    EXPECT_EQ(r.right - r.left, turn.width);
    EXPECT_EQ(r.bottom - r.top, turn.height);
    EXPECT_EQ(r.top, start.top);
    EXPECT_EQ(r.left, start.left);
  }
  entry->compileType = kept;

  // With the window inside closed the frame's own close acts on it.
  WClose(short(inside), 1);
  ToolAction(frame, 70, 0, false);
  EXPECT_FALSE(WindowOpen(frame));
}
