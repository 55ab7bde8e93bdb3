// Script routines called by name with arguments: the loaded objects'
// routine first, a registered native routine otherwise.
#include <gtest/gtest.h>

#include "vm/m4routines.h"
#include "vmfixture.h"

namespace {

using RoutinesByName = VmTest;

bool NativeFalse(const std::vector<QslArg>& args) { return args.size() == 2 && args[0].isText; }

TEST_F(RoutinesByName, LoadedRoutineRunsBeforeARegisteredOne) {
  // SETTRUE(n) leaves true in the result cell in front of its argument.
  QobAsm a;
  a.End();
  a.Entry(21, "SETTRUE", {7});
  a.MakeBlock(1, 1, {});
  a.Int(1).PutVar(STYP_BOOL, 1, -2).Return();
  Load(a);
  QslRegisterRoutine("SetTrue", NativeFalse);
  QslRegisterRoutine("OnlyNative", NativeFalse);
  int32_t before = exec->stackSz;

  bool result = false;
  EXPECT_TRUE(QslRoutineDefined("settrue"));
  EXPECT_TRUE(QslCallByName("SetTrue", {QslArg::Number(5)}, &result));
  EXPECT_TRUE(result);
  EXPECT_EQ(exec->stackSz, before);

  hstring text;
  text.copyc("x");
  EXPECT_TRUE(QslCallByName("onlynative", {QslArg::Text(text), QslArg::Number(1)}, &result));
  EXPECT_TRUE(result);
  EXPECT_FALSE(QslCallByName("NoSuchRoutine", {}, &result));
  EXPECT_FALSE(QslRoutineDefined("NoSuchRoutine"));
  QslRegisterRoutine("SetTrue", nullptr);
  QslRegisterRoutine("OnlyNative", nullptr);
  EXPECT_FALSE(QslRoutineDefined("OnlyNative"));
}

}  // namespace
