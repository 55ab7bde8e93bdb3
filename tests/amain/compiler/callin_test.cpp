// Calling script routines from native code.
#include <gtest/gtest.h>

#include "compiler/q4callin.h"
#include "vm/m4recval.h"
#include "vmfixture.h"

namespace {

using CallIn = VmTest;

TEST_F(CallIn, CallQslChecksTheDeclarationWhenAsked) {
  QobAsm a;
  a.End();
  a.Entry(21, "ONEARG", {2});
  a.MakeBlock(1, 1, {});
  a.Return();
  a.Entry(21, "NOARGS", {});
  a.MakeBlock(1, 0, {});
  a.Int(5).PutVar(STYP_INT, 1, -1).Return();
  Load(a);
  LogCapture log;
  EXPECT_FALSE(CallQsl("oneArg", true, STYP_UNK, ""));
  EXPECT_EQ(log.count("Wrong number of arguments ONEARG"), 1);
  EXPECT_FALSE(CallQsl("NoSuchRoutine"));
  EXPECT_EQ(exec->varPool, nullptr);

  Push_int(0, exec);
  EXPECT_TRUE(CallQsl("noargs", true, STYP_UNK, ""));
  EXPECT_EQ(Pop_int(exec), 5);
  EXPECT_EQ(exec->varPool, nullptr);
}

TEST_F(CallIn, RegisterHookGetsRecordsAndIntegers) {
  // HOOK(rec1, rec2, i1, i2) returns i1 * 10 + i2, in the 16-bit family.
  QobAsm a;
  a.End();
  a.Entry(21, "REGHOOK", {1, 1, 7, 7}, 7);
  a.MakeBlock(1, 4, {});
  a.GetVar(STYP_LONGINT, 1, -2).Keyword(2).Int(10).IntOp(kOpMul);
  a.GetVar(STYP_LONGINT, 1, -1).Keyword(2).IntOp(kOpAdd).Keyword(7);
  a.PutVar(STYP_LONGINT, 1, -5).Return();
  // With the extra integer first: returns it.
  a.Entry(21, "REGHOOK5", {7, 1, 1, 7, 7}, 7);
  a.MakeBlock(1, 5, {});
  a.GetVar(STYP_LONGINT, 1, -5).PutVar(STYP_LONGINT, 1, -6).Return();
  Load(a);
  char rec1[16] = "one", rec2[16] = "two";
  QslHookSlot slot, slot5, empty;
  QslHookSlotInit(&slot, "RegHook");
  QslHookSlotInit(&slot5, "RegHook5");
  QslHookSlotInit(&empty, "NoHook");
  EXPECT_EQ(CallQslFAFunc(&slot, nullptr, rec1, rec2, 4, 2, -1), 42);
  EXPECT_EQ(CallQslFAFunc(&slot5, nullptr, rec1, rec2, 4, 2, -1, 99, true), 99);
  EXPECT_EQ(CallQslFAFunc(&empty, nullptr, rec1, rec2, 4, 2, -7), -7);
  EXPECT_EQ(exec->stackSz, 96);
}

// The record cells a hook gets refer to the caller's image and, like every
// pushed record, are not being looped over.
TEST_F(CallIn, HookRecordCellsReferToTheCallersImageOutsideAnyLoop) {
  char rec[8] = "";
  Push_C_record(nullptr, rec, exec);
  stack_atom* cell = exec->top;
  int loop = 0;
  EXPECT_EQ(Pop_record(nullptr, nullptr, nullptr, &loop, exec), cell);
  EXPECT_EQ(loop, -1);
  EXPECT_EQ(cell->rec.image, rec);
  EXPECT_EQ(cell->rec.owned, nullptr);
  Pop_nul(exec);
}

TEST_F(CallIn, FailedHookAnswersTheDefault) {
  QobAsm a;
  a.End();
  a.Entry(21, "BADHOOK", {1, 1, 7, 7}, 7);
  a.MakeBlock(1, 4, {});
  a.GetVar(STYP_INT, 1, 100);  // ends the run with a run-time error
  a.Return();
  Load(a);
  QslHookSlot slot;
  QslHookSlotInit(&slot, "BADHOOK");
  char rec[8] = "";
  LogCapture log;
  EXPECT_EQ(CallQslFAFunc(&slot, nullptr, rec, rec, 1, 2, 33), 33);
  EXPECT_EQ(exec->stackSz, 96);
  EXPECT_EQ(log.count("Variable outside its block"), 1);
}

}  // namespace
