// Window hooks run as QSL routines on the invoice window: the pushed
// arguments in their order, the fallback to the window's built-in action
// when the routine is absent, and the results true and false.
#include <gtest/gtest.h>

#include <string>

#include "ctlfixture.h"

namespace {

// Hook routines that log what they were given; row tests answer by row.
constexpr const char kHooks[] =
    "GLOBAL FUNCTION BOOLEAN IVDClassBeforeEditField(INTEGER wn, STRING fld, INTEGER fn, INTEGER rownr) BEGIN\n"
    "  LogText(0, \"before \" & wn & \" \" & fld & \" \" & fn & \" \" & rownr);\n"
    "  IVDClassBeforeEditField = false;\n"
    "  IF fld = \"Addr0\" BEGIN IVDClassBeforeEditField = true; END;\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN IVDClassActiveEditField(INTEGER wn, STRING fld, INTEGER fn, INTEGER state, "
    "INTEGER rownr, INTEGER flag) BEGIN\n"
    "  LogText(0, \"active \" & wn & \" \" & fld & \" \" & fn & \" \" & state & \" \" & rownr & \" \" & flag);\n"
    "  IVDClassActiveEditField = false;\n"
    "  IF fld <> \"Spec\" BEGIN IVDClassActiveEditField = true; END;\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN IVDClassAfterEditField(INTEGER wn, STRING fld, INTEGER fn, INTEGER rownr, "
    "INTEGER changed) BEGIN\n"
    "  LogText(0, \"after \" & wn & \" \" & fld & \" \" & fn & \" \" & rownr & \" \" & changed);\n"
    "  IVDClassAfterEditField = true;\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN IVDClassDeleteRowTest(INTEGER wn, INTEGER rownr) BEGIN\n"
    "  LogText(0, \"delete test \" & wn & \" \" & rownr);\n"
    "  IVDClassDeleteRowTest = false;\n"
    "  IF rownr = 1 BEGIN IVDClassDeleteRowTest = true; END;\n"
    "END;\n"
    "GLOBAL PROCEDURE IVDClassSwitchRow(INTEGER wn, INTEGER rownr) BEGIN\n"
    "  LogText(0, \"switch \" & wn & \" \" & rownr);\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN IVDClassOnOverStrike(INTEGER wn, INTEGER rownr) BEGIN\n"
    "  IVDClassOnOverStrike = false;\n"
    "  IF rownr = 1 BEGIN IVDClassOnOverStrike = true; END;\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN IVDClassCustCodeButtonAction(INTEGER wn, INTEGER v) BEGIN\n"
    "  LogText(0, \"button \" & wn & \" \" & v);\n"
    "  IVDClassCustCodeButtonAction = false;\n"
    "  IF v = 1 BEGIN IVDClassCustCodeButtonAction = true; END;\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN IVDClassUpdateTest(INTEGER wn) BEGIN\n"
    "  IVDClassUpdateTest = false;\n"
    "END;\n"
    "GLOBAL PROCEDURE IVDClassFunctionKey(INTEGER wn, LONGINT key, BOOLEAN b1, BOOLEAN b2) BEGIN\n"
    "  LogText(0, \"key \" & wn & \" \" & key);\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN IVDClassOverStrikeTest(INTEGER wn, INTEGER rownr) BEGIN\n"
    "  RECORD IVVc a;\n"
    "  RECORD RcVc b;\n"
    "  LogText(0, \"failing test\");\n"
    "  a = b;\n"
    "  IVDClassOverStrikeTest = true;\n"
    "END;\n";

class Hooks : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits(kHooks);
    w = Open("IVDClass");
    ASSERT_GT(w, 0);
    const int count = WdCnt(short(w), kR4Controls);
    for (int cn = 0; cn < count; cn++) {
      const Cdesc* cd = GetCdescp(short(w), short(cn));
      if (cd->kind != k4EditField) continue;
      if (cd->fieldOffset == F4GetOff(iv, "CustCode")) fnCust = cn + 1;
      if (cd->fieldOffset == F4GetOff(iv, "Addr0")) fnName = cn + 1;
    }
    SetRs(w, kRsNew);
  }
  int w = 0, fnCust = 0, fnName = 0;
};

TEST_F(Hooks, FieldHooksGetTheirArgumentsInOrder) {
  LogCapture log;
  ASSERT_TRUE(EFGoto(short(w), short(fnCust), 1));
  const std::string n = std::to_string(w);
  EXPECT_EQ(log.count("before " + n + " CustCode " + std::to_string(fnCust) + " -1"), 1) << log.text();
  EXPECT_EQ(WnActionCount(kWaBeforeEdit), 1) << "false from the routine runs the built-in action";
  ASSERT_TRUE(EFGoto(short(w), short(fnName), 1));
  EXPECT_EQ(WnActionCount(kWaBeforeEdit), 1) << "true from the routine is the end";
  EXPECT_EQ(log.count("after " + n + " CustCode " + std::to_string(fnCust) + " -1 0"), 1) << log.text();
  EXPECT_EQ(WnActionCount(kWaAfterEdit), 0);
  // A matrix cell names the row field and its row; the row switch runs first.
  const int cell = Cell(w, 2, 2);
  ASSERT_TRUE(EFGoto(short(w), short(cell), 1));
  EXPECT_EQ(log.count("switch " + n + " 2"), 1) << log.text();
  EXPECT_EQ(log.count("before " + n + " Spec " + std::to_string(cell) + " 2"), 1) << log.text();
  EXPECT_TRUE(EFActive(w, fnCust, kRsNew, kEditAlways, true));
  EXPECT_EQ(log.count("active " + n + " CustCode " + std::to_string(fnCust) + " 1 -1 1"), 1) << log.text();
  EXPECT_FALSE(EFActive(w, cell, kRsNew, kEditAlways, false));
  EXPECT_EQ(WnActionCount(kWaActiveField), 0);
  EXPECT_EQ(exec->stackSz, 96) << "every hook leaves the stack as it found it";
}

TEST_F(Hooks, RowTestsAnswerByRoutineElseByBuiltInAction) {
  LogCapture log;
  EXPECT_TRUE(DoWADelRowTest(w, 1));
  EXPECT_FALSE(DoWADelRowTest(w, 2));
  EXPECT_EQ(log.count("delete test " + std::to_string(w) + " 2"), 1);
  EXPECT_EQ(WnActionCount(kWaDeleteRowTest), 0);
  EXPECT_TRUE(DoWAInsRowTest(w, 1));  // no routine: the built-in test allows
  EXPECT_EQ(WnActionCount(kWaInsertRowTest), 1);
  DoWAOnOvst(w, 1);  // true suppresses the built-in action
  EXPECT_EQ(WnActionCount(kWaOverstrike), 0);
  DoWAOnOvst(w, 2);  // false lets it run
  EXPECT_EQ(WnActionCount(kWaOverstrike), 1);
  EXPECT_FALSE(DoUpdateTest(w));
  EXPECT_EQ(WnActionCount(kWaUpdateTest), 0);
}

// A routine that ends in a run-time error leaves no cells behind and
// counts as not having returned true.
TEST_F(Hooks, AFailingRoutineLeavesTheStackAsItWas) {
  LogCapture log;
  const int32_t depth = exec->stackSz;
  EXPECT_FALSE(DoWAOvstTest(w, 0));
  EXPECT_EQ(log.count("failing test"), 1);
  EXPECT_EQ(exec->stackSz, depth);
  EXPECT_FALSE(DoWAOvstTest(w, 0));
  EXPECT_EQ(exec->stackSz, depth);
}

TEST_F(Hooks, ButtonActionFalseSuppressesTheBuiltInAction) {
  LogCapture log;
  EXPECT_FALSE(DoButtonAction(w, fnCust - 1, 0, 0));
  EXPECT_EQ(WnActionCount(kWaButton), 0);
  EXPECT_TRUE(DoButtonAction(w, fnCust - 1, 0, 1));
  EXPECT_EQ(WnActionCount(kWaButton), 1);
  EXPECT_EQ(log.count("button " + std::to_string(w) + " 1"), 1);
  EXPECT_TRUE(DoButtonAction(w, fnName - 1, 0, 0)) << "no routine: the built-in action";
  EXPECT_EQ(WnActionCount(kWaButton), 2);
  // A window without register or block never looks the routine up.
  const int plain = Open("PlainWClass");
  EXPECT_TRUE(DoButtonAction(plain, 0, 0, 0));
}

// Routine names are class + field + hook; one over 255 bytes names no
// routine and the fallback runs.
TEST_F(Hooks, RoutineNamesOverTheLimitNameNoRoutine) {
  hstring name;
  EXPECT_TRUE(HookRoutineName(w, "CustCode", "ButtonAction", name));
  EXPECT_EQ(std::string(name.data(), size_t(name.length())), "IVDClassCustCodeButtonAction");
  const std::string field(300, 'F');
  EXPECT_FALSE(HookRoutineName(w, field.c_str(), "ButtonAction", name));
  EXPECT_EQ(name.length(), 0);
  unsigned char result = 9;
  EXPECT_FALSE(CallQslWA(std::string(260, 'H').c_str(), w, 1, 2, &result));
  EXPECT_EQ(result, 0);
}

TEST_F(Hooks, TheFunctionKeyRoutineGetsTheKeyLessThirteen) {
  LogCapture log;
  const int16_t before = Wst().hookWn = 77;
  EXPECT_FALSE(WindowHasQslFunctionKeyHandler(w)) << "the invoice class has one only in touch-screen look";
  WindowFunctionKey(w, 113, false, false);
  EXPECT_EQ(log.count("key " + std::to_string(w) + " 100"), 1) << log.text();
  EXPECT_EQ(Wst().hookWn, before) << "the current window comes back";
  Wst().hookWn = 0;
}

}  // namespace
