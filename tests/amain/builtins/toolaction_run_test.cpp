// TOOLACTION called from a script: the window, the action, its value and
// the flag reach the toolbar action as a button carrying them would pass
// them.
#include <gtest/gtest.h>

#include "amain/commands/cmdfixture.h"
#include "compiler/q4callin.h"
#include "defs/d8regtables.h"

namespace {

constexpr const char kRunner[] =
    "GLOBAL PROCEDURE RunTool(INTEGER wn, INTEGER code, INTEGER value) BEGIN\n"
    "  TOOLACTION(wn, code, value, false);\n"
    "END;\n";

class ToolActionRun : public CmdTest {
 protected:
  void Run(int wn, int code, int value) {
    Push_int(short(wn), exec);
    Push_int(short(code), exec);
    Push_int(short(value), exec);
    ASSERT_TRUE(CallQsl("RunTool"));
  }
};

}  // namespace

TEST_F(ToolActionRun, TheScriptRunsTheActionOnTheWindowItNames) {
  LogCapture log;
  LoadUnits(kRunner);
  Store("K1", "Kim");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  const int other = Open("PlainWClass");
  ASSERT_GT(w, 0);
  ASSERT_GT(other, 0);
  // The browse subsets: all (37), group (38), user (39).
  struct Case {
    int code;
    int browseUser;
  } cases[] = {{39, 1}, {38, 2}, {37, 0}};
  for (const Case& c : cases) {
    WindowDesc(w)->browseUser = 5;
    WindowDesc(other)->browseUser = 5;
    Run(w, c.code, 0);
    EXPECT_EQ(WindowDesc(w)->browseUser, c.browseUser) << c.code;
    EXPECT_EQ(WindowDesc(other)->browseUser, 5) << c.code;
  }
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
  // The value goes with the action: the register tool (10) with value 2
  // opens a new record of the second register.
  RegRegisterWS("Letters", "Letters", "", "LetVc", "");
  RegRegisterWS("Customers", "Customers", "", "CUVc", "");
  (void)GetRegsRecp();
  SetRegisterLevels({1, 1});
  auto records = [] {
    int n = 0;
    for (int k = 1; k <= 100; k++) n += WindowOpen(k) && WindowIsNamedClass(short(k), "CUDClass");
    return n;
  };
  const int before = records();
  Run(other, 10, 2);
  EXPECT_EQ(records(), before + 1);
  ClearRegTables(nullptr);
  // A window that is not open and a code outside the table do nothing.
  Run(0, 39, 0);
  Run(w, 999, 0);
  EXPECT_EQ(WindowDesc(w)->browseUser, 0);
}
