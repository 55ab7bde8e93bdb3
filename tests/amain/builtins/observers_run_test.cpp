// The data-observer members through a compiled script: a routine sets up
// observers, records written on a real database fire them, and the
// context lookup and deletion work on the same table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "compiler/q4build.h"
#include "compiler/q4callin.h"
#include "compiler/q4run.h"
#include "records/m4observers.h"
#include "qobasm.h"
#include "records/m4dbwrite.h"

using namespace dbfixture;

namespace {

// SetUpObservers: one observer on customer A or B that fires when Qty
// changes, one on a customer range, one on a customer list, one on
// customer C that watches only comments (plain writes never fire it);
// DropWatched deletes the first through its context. The routine writes what it got to the file its context names.
constexpr const char kUnit[] =
    "GLOBAL PROCEDURE ObsSeen(RECORD ORVc n, RECORD ORVc o, LONGINT action, STRING context, STRING changes) BEGIN\n"
    "  LogTextToFile(context, action & \" \" & o.Name & \" > \" & n.Name & \" [\" & changes & \"]\");\n"
    "END;\n"
    "GLOBAL PROCEDURE SetUpObservers() BEGIN\n"
    "  LONGINT o;\n"
    "  o = CreateDataObserver(\"ORVc\", 1, \"ObsSeen\", \"watched.log\");\n"
    "  DataObserverAddPredicate(o, \"CustCode\", \"A,B\");\n"
    "  DataObserverWatchField(o, \"Qty\");\n"
    "  o = CreateDataObserver(\"ORVc\", 1, \"ObsSeen\", \"range.log\");\n"
    "  DataObserverAddRangePredicate(o, \"CustCode\", \"N\", \"P\");\n"
    "  o = CreateDataObserver(\"ORVc\", 1, \"ObsSeen\", \"list.log\");\n"
    "  DataObserverAddInListPredicate(o, \"CustCode\", \"x\");\n"
    "  o = CreateDataObserver(\"ORVc\", 1, \"ObsSeen\", \"comments.log\");\n"
    "  DataObserverAddPredicate(o, \"CustCode\", \"C\");\n"
    "  DataObserverWatchComments(o);\n"
    "  LogTextToFile(\"found.log\", GetObserverWithContext(\"list.log\") & \"/\" & GetObserverWithContext(\"none\"));\n"
    "END;\n"
    "GLOBAL PROCEDURE DropWatched() BEGIN\n"
    "  DeleteObserver(GetObserverWithContext(\"watched.log\"));\n"
    "END;\n";

class ObserversRun : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ClearDataObservers();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    object_ = dir_.file("obs.qob");
    ASSERT_TRUE(LoadTestUnit(exec, dir_.file("obs.qsl"), object_, kUnit));
    // The scripts' logs are files of the working folder (the test run's).
    for (const char* log : kLogs) std::remove(log);
  }
  void TearDown() override {
    ClearDataObservers();
    UnmapQob(object_.c_str());
    for (const char* log : kLogs) std::remove(log);
    DbTest::TearDown();
  }
  // Inserts a record, then changes its name and quantity.
  void InsertAndUpdate(int serNr, const char* cust, const char* name, int newQty) {
    Rec r(orv);
    r.l("SerNr") = serNr;
    r.set("CustCode", cust);
    r.set("Name", name);
    r.l("Qty") = 10;
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
    Rec n(orv);
    CopyPost(orv, r.p(), n.p());
    n.set("Name", (std::string(name) + "2").c_str());
    n.l("Qty") = newQty;
    ASSERT_TRUE(m4_UpdatePost(orv, r.p(), n.p(), 1));
  }

  static constexpr const char* kLogs[] = {"watched.log", "range.log", "list.log", "comments.log", "found.log"};
  glExecType* exec = nullptr;
  TempFolder dir_;
  std::string object_;
};

TEST_F(ObserversRun, AScriptSetsUpObserversThatFireAndDeletesThem) {
  const int32_t stack = exec->stackSz;
  ASSERT_TRUE(CallQsl("SetUpObservers"));
  EXPECT_EQ(exec->stackSz, stack);
  EXPECT_EQ(DataObserverCount(), 4);
  EXPECT_NE(ReadWholeFile("found.log").find("2/-1"), std::string::npos) << ReadWholeFile("found.log");

  InsertAndUpdate(1, "A", "one", 12);    // watched: fires on the update only
  InsertAndUpdate(2, "B", "two", 10);    // watched: Qty unchanged
  InsertAndUpdate(3, "N", "three", 10);  // in the range: insert and update
  InsertAndUpdate(4, "Q", "four", 10);   // not the range's value
  InsertAndUpdate(5, "a,X", "five", 10); // in the list, any case
  InsertAndUpdate(7, "C", "seven", 11);   // comments only: no plain write
  const std::string watched = ReadWholeFile("watched.log");
  EXPECT_NE(watched.find(" 1 one > one2 [Qty: 10 -> 12"), std::string::npos) << watched;
  EXPECT_EQ(watched.find("two"), std::string::npos) << watched;
  const std::string range = ReadWholeFile("range.log");
  EXPECT_NE(range.find(" 0 three > three"), std::string::npos) << range;
  EXPECT_NE(range.find(" 1 three > three2"), std::string::npos) << range;
  EXPECT_EQ(range.find("four"), std::string::npos) << range;
  const std::string list = ReadWholeFile("list.log");
  EXPECT_NE(list.find(" 1 five > five2"), std::string::npos) << list;
  EXPECT_EQ(list.find("one"), std::string::npos) << list;
  EXPECT_EQ(ReadWholeFile("comments.log"), "");

  ASSERT_TRUE(CallQsl("DropWatched"));
  EXPECT_EQ(DataObserverCount(), 3);
  std::remove("watched.log");
  InsertAndUpdate(6, "A", "six", 13);
  EXPECT_EQ(ReadWholeFile("watched.log"), "");
}

}  // namespace
