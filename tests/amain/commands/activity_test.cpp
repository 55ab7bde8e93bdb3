// New activities from a record window or from the workflow window showing
// its record: the register's own routine when the scripts have one, else
// an activity linked to the record, opened with the record window as its
// mother.
#include <gtest/gtest.h>

#include <string>

#include "cmdfixture.h"
#include "commands/w4approval.h"
#include "winmgr/w4find.h"

namespace {

constexpr const char kWorkflowUnit[] =
    "WINDOW WorkflowWClass BEGIN WINDOWBEGIN(\"Workflow\", WorkflowWClass, 0, \"\"); EndWindow; END;\n";

class ActivityTest : public CmdTest {
 protected:
  // Whether an activity with the number is stored.
  static bool ActivityStored(int32_t number) {
    FileDesc2* acts = NameToVc(ggp, "ActVc");
    ScopedImage image(acts);
    F4SetLong(acts, image.get(), "SerNr", number);
    return m4_ReadFirstLPMain(acts, image.get(), 1, kIxExact, nullptr, nullptr);
  }
};

}  // namespace

TEST_F(ActivityTest, NewActivityFromTheRecordOrItsWorkflow) {
  LoadUnits(kWorkflowUnit);
  Store("K1", "Kim");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  SetRs(w, kRsNone);
  const int flow = Open("WorkflowWClass", nullptr, short(w));
  ASSERT_GT(flow, 0);
  ASSERT_EQ(MotherWindow(short(flow)), w);

  // From the workflow window: the activity belongs to the record window.
  CreateNewActivity(short(flow));
  const int act = WNameFind("ActDClass", 0);
  ASSERT_GT(act, 0);
  EXPECT_EQ(MotherWindow(short(act)), w);
  EXPECT_TRUE(ActivityStored(1));
  WClose(short(act), 1);

  // A second one gets the next number.
  CreateNewActivity(short(w));
  const int second = WNameFind("ActDClass", 0);
  ASSERT_GT(second, 0);
  EXPECT_TRUE(ActivityStored(2));
  WClose(short(second), 1);

  // A record not yet saved gets none.
  SetRs(w, kRsNew);
  CreateNewActivity(short(w));
  EXPECT_EQ(WNameFind("ActDClass", 0), 0);
  EXPECT_FALSE(ActivityStored(3));
}

// The register's routine takes over: no linked activity is made.
TEST_F(ActivityTest, TheRegistersRoutineTakesOver) {
  LoadUnits(std::string(kWorkflowUnit) + "GLOBAL PROCEDURE CUVcCreateActivity() BEGIN END;\n");
  Store("K1", "Kim");
  const int w = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(w, 0);
  SetRs(w, kRsNone);
  CreateNewActivity(short(w));
  EXPECT_EQ(WNameFind("ActDClass", 0), 0);
  EXPECT_FALSE(ActivityStored(1));
}

// Without the register's approval routine, sending a record for approval
// changes nothing; cancelling without "CancelApprovalRequestDsm" makes a
// linked activity and opens it. A register without "AcceptanceStatus"
// takes neither.
TEST_F(ActivityTest, ApprovalWithoutTheRoutines) {
  LoadUnits(std::string(kWorkflowUnit) +
            "WINDOW NoteDClass BEGIN WINDOWBEGIN(\"Note\", NoteDClass, 3, \"\"); USEVIEW(NoteVc); "
            "EditField(100, 20, 120, \"Code\", 2, Code, false, \"\"); EndWindow; END;\n");
  FileDesc2* notes = NameToVc(ggp, "NoteVc");
  ScopedImage note(notes);
  F4SetStr(notes, note.get(), "Code", hstring().copyc("N1"));
  int32_t id = 0;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(notes, note.get(), &id, &error, -1));
  const int w = Open("NoteDClass", note.get());
  ASSERT_GT(w, 0);
  SetRs(w, kRsNone);
  const int before = OpenCount();
  RequestApproval(short(w));
  EXPECT_EQ(OpenCount(), before);
  EXPECT_EQ(WindowState(w), kRsNone);
  EXPECT_FALSE(ActivityStored(1));

  CancelApproval(short(w));
  const int act = WNameFind("ActDClass", 0);
  ASSERT_GT(act, 0);
  EXPECT_EQ(MotherWindow(short(act)), w);
  EXPECT_TRUE(ActivityStored(1));
  WClose(short(act), 1);

  // The customer register has no approval status.
  Store("K1", "Kim");
  const int customer = Open("CUDClass", Customer("K1", "Kim"));
  ASSERT_GT(customer, 0);
  SetRs(customer, kRsNone);
  CancelApproval(short(customer));
  EXPECT_EQ(WNameFind("ActDClass", 0), 0);
  EXPECT_FALSE(ActivityStored(2));
}
