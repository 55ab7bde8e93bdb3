// Records dropped on another window (the drag-and-drop script hook for the
// same register, the refused drop between registers, the workflow link)
// and a to-do window taking in activities: appended when they pass its
// filter, the count kept in the buffer and the row count asked of the
// scripts; without a buffer only the sort, repaint and "UpdateDueTasks".
#include <string>
#include <vector>

#include "amain/commands/cmdfixture.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "controls/w4track.h"
#include "controls/w4openrec.h"
#include "lists/u4recdrop.h"
#include "defs/d8usererr.h"
#include "planner/p4todo.h"
#include "records/m4record.h"

namespace {

std::string Units() {
  return "WINDOW WorkflowWClass BEGIN WINDOWBEGIN(\"Flow\", WorkflowWClass, 0, \"\"); EndWindow; END;\n"
         "WINDOW ToDoWClass BEGIN WINDOWBEGIN(\"To do\", ToDoWClass, 0, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
         "GLOBAL PROCEDURE DropCUDClassOnCULClass(INTEGER source, INTEGER target) BEGIN\n"
         "  SETWINDOWSUBSET(target, \"dropped\");\n"
         "END;\n"
         "GLOBAL PROCEDURE AddActToThp(RECORD ActVc a, VAR AREA buf) BEGIN\n"
         "  ADDTEXTTOAREA(\"<\" & a.SerNr & \">\", buf);\n"
         "END;\n"
         "GLOBAL FUNCTION BOOLEAN FilterToDoW(RECORD RcVc r, RECORD ActVc a) BEGIN\n"
         "  FilterToDoW = a.SerNr < 100;\n"
         "END;\n"
         "GLOBAL FUNCTION LONGINT ToDoWRowCnt(RECORD RcVc r, VAR AREA buf) BEGIN\n"
         "  ToDoWRowCnt = 40;\n"
         "END;\n"
         "GLOBAL PROCEDURE UpdateDueTasks() BEGIN\n"
         "  LogText(3, \"due tasks ran\");\n"
         "END;\n";
}

class RecDropTest : public CmdTest {
 public:
  void LoadDropUnits() { LoadUnits(Units()); }
  static std::vector<int32_t> Messages(const UserErrorCollection& c) {
    std::vector<int32_t> out;
    for (const CollectedMessage& m : c.collected().messages) out.push_back(m.number);
    return out;
  }
  std::string Subset(int w) {
    unsigned char out[256] = {0};
    GetWindowSubset(w, out);
    return std::string(reinterpret_cast<char*>(out + 1), out[0]);
  }
  // An activity image with the serial number (freed by the test).
  void* Activity(int32_t serial) {
    FileDesc2* act = NameToVc(ggp, "ActVc");
    acts_.emplace_back(std::make_unique<ScopedImage>(act));
    record r(act, acts_.back()->get(), nullptr);
    r.set_long("SerNr", serial);
    r.abandon();
    return acts_.back()->get();
  }
  // The buffer as its count and item text.
  static std::string Items(handle_dummy_struct* h) {
    if (!h || m4blocksize(h) < 4) return "none";
    const auto* p = reinterpret_cast<const unsigned char*>(h);
    const int count = p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
    return std::to_string(count) + ":" + std::string(reinterpret_cast<const char*>(p + 4), size_t(m4blocksize(h) - 4));
  }
  int DueRuns() { return log_.count("due tasks ran"); }

 private:
  LogCapture log_;
  std::vector<std::unique_ptr<ScopedImage>> acts_;
};

// The same register: only the drag-and-drop hook runs, nothing beeps.
// Another register: the drop is refused with 1274 and beeps.
TEST_F(RecDropTest, DropsRunTheHookOrTheBuiltInDrop) {
  LoadDropUnits();
  Store("D", "D");
  const int record = Open("CUDClass", Customer("D", "D"));
  const int list = Open("CULClass");
  const int items = Open("ItemDClass");
  ASSERT_GT(items, 0);
  const int beeps = HeadlessBeeps();
  const int company = GetThreadCompno();
  {
    UserErrorCollection messages;
    Track().dropWn = int16_t(list);
    DropRecOnWindow(record);
    EXPECT_EQ(Subset(list), "dropped");
    EXPECT_EQ(HeadlessBeeps(), beeps);
    EXPECT_TRUE(Messages(messages).empty());
  }
  {
    UserErrorCollection messages;
    Track().dropWn = int16_t(items);
    DropRecOnWindow(list);
    EXPECT_EQ(Messages(messages), std::vector<int32_t>{1274});
    EXPECT_EQ(HeadlessBeeps(), beeps + 1);
  }
  EXPECT_EQ(GetThreadCompno(), company);
  Track().dropWn = 0;
}

// Rows dropped on a workflow window are linked without the drop test.
TEST_F(RecDropTest, AWorkflowWindowTakesRowsWithoutTheDropTest) {
  LoadDropUnits();
  const int list = Open("CULClass");
  const int flow = Open("WorkflowWClass");
  ASSERT_GT(flow, 0);
  UserErrorCollection messages;
  EXPECT_TRUE(m4_WASpecMenu(list, flow));
  EXPECT_TRUE(Messages(messages).empty());
}

// A to-do window with an item buffer takes in a new activity when it
// passes the filter; the count and the scripts' row count follow. A sort
// column outside -6..6 sorts by column 0. Every update runs
// "UpdateDueTasks".
TEST_F(RecDropTest, AToDoWindowAppendsActivitiesThatPassItsFilter) {
  LoadDropUnits();
  const int w = Open("ToDoWClass");
  ASSERT_GT(w, 0);
  handle_dummy_struct** items = ToDoWItems(w);
  ASSERT_NE(items, nullptr);
  ASSERT_TRUE(HM2SetSize(items, 4));
  SetToDoSortKey(9);
  UpdatePunchToDoW(w, Activity(7), 1);
  UpdatePunchToDoW(w, Activity(500), 1);  // filtered out
  UpdatePunchToDoW(w, Activity(8), 2);    // changed, not listed yet: added
  EXPECT_EQ(Items(*ToDoWItems(w)), "2:<7><8>");
  EXPECT_EQ(WindowDesc(w)->controls.size() >= 3 ? WindowDesc(w)->controls[2].rows : -1, 40);
  EXPECT_EQ(WindowDesc(w)->sortorder, 9) << "the window keeps the process-wide key";
  EXPECT_EQ(DueRuns(), 3);
  SetToDoSortKey(0);
}

// Without an item buffer an activity change only sorts, repaints and runs
// "UpdateDueTasks"; a window opened later in the same place starts
// without the former one's buffer.
TEST_F(RecDropTest, AToDoWindowWithoutItemsOnlyRefreshes) {
  LoadDropUnits();
  int w = Open("ToDoWClass");
  ASSERT_TRUE(HM2SetSize(ToDoWItems(w), 4));
  WClose(short(w), 1);
  w = Open("ToDoWClass");
  ASSERT_NE(ToDoWItems(w), nullptr);
  EXPECT_EQ(*ToDoWItems(w), nullptr);
  for (int kind : {1, 2, 0}) UpdatePunchToDoW(w, Activity(7), kind);
  EXPECT_EQ(*ToDoWItems(w), nullptr);
  EXPECT_EQ(DueRuns(), 3);
}

}  // namespace
