// A browse window of a client fetching its rows from a real server
// process on 127.0.0.1 by request 117: placeholders first, then the rows
// the server read; a reply that comes after its window closed and the
// number went to another window changes nothing there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "amac/osheadless.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "base/m4log.h"
#include "client/m4outstanding.h"
#include "controls/w4control.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "engine/d4types.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "net/s4events.h"
#include "records/m4dbwrite.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "testenv.h"
#include "vm/m4execarea.h"
#include "wire/c4outstanding.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

using namespace dbfixture;

namespace {

class RlTwoProcesses : public servertest::ServerProcessTest {
 protected:
  RlTwoProcesses() : ServerProcessTest(servertest::kRtVcDataDef) {}
  void SetUp() override {
    ServerProcessTest::SetUp();
    if (!GetThreadExec()) NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    InstallLayerSeams();
    ggp->sw.noIdleTasksInUI = 1;
    SetWindowDefsFromObjectsOff(true);
    // Two browse lists of the register: number and name, and name first.
    WindowBeginDef("RtLClass", 1, "Rows", "");
    RecordList2(5, 10, 500, 416, "RtVc");
    Rl2c(10, "No", M4Long, 0, "SerNr", 1, "SerNr", 0, 0, 0, 0, 0);
    Rl2c(80, "Name", M4Str, 0, "", 0, "Name", 40, 0, 0, 0, 0);
    EndWindowDef();
    WindowBeginDef("RtNameLClass", 1, "Names", "");
    RecordList2(5, 10, 500, 416, "RtVc");
    Rl2c(10, "Name", M4Str, 0, "SerNr", 1, "Name", 40, 0, 0, 0, 0);
    Rl2c(200, "No", M4Long, 0, "", 0, "SerNr", 0, 0, 0, 0, 0);
    EndWindowDef();
  }
  void TearDown() override {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    SetWindowDefsFromObjectsOff(false);
    ClearAllWindowDefs();
    ServerProcessTest::TearDown();
  }
  static std::string Cell(int w, int row, int c) {
    std::string out;
    RlRowCell(GetPhysicalRow(w, row), c, &out);
    return out;
  }
  // Runs the main thread's answer step until nothing is owed or 10 s.
  static void PumpAnswers() {
    const int64_t end = nettest::now_ms() + 10000;
    while (OutstandingAsyncCount() > 0 && nettest::now_ms() < end) {
      TreatTxQueue(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    TreatTxQueue(0);
  }
};

TEST_F(RlTwoProcesses, AClientListFetchesRowsAndIgnoresRepliesForAnEarlierWindow) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  for (int i = 1; i <= 60; i++) {
    Rec r(rt);
    r.l("SerNr") = i;
    r.set("Name", "Record " + std::to_string(i));
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(rt, r.p(), &id, &error, -1)) << i;
  }
  const int w = WOpen("RtLClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(w, 0);
  ASSERT_TRUE(RlReadsRemote(w, 0));
  PumpAnswers();
  acdesc* a = RlAcd(w, 0);
  ASSERT_NE(a, nullptr);
  a->rlVisible = 25;
  RLNewAllRows(w, 0, RlControl(w, 0));
  // The rows asked for stand as placeholders until the reply.
  const RlRow* first = GetPhysicalRow(w, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->status, kRowPlaceholder);
  EXPECT_EQ(first->recid, -1);
  PumpAnswers();
  ASSERT_NE(GetPhysicalRow(w, 1), nullptr);
  EXPECT_EQ(GetPhysicalRow(w, 1)->status, kRowLoaded) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(Cell(w, 1, 0), "1");
  EXPECT_EQ(Cell(w, 25, 1), "Record 25");
  EXPECT_EQ(RlAcd(w, 0)->rlCount, 61);

  // A request out when the window closes; its number goes to a window of
  // the other class, whose own rows the late reply must not overwrite.
  RLNewAllRows(w, 0, RlControl(w, 0));
  WClose(short(w), 1);
  const int w2 = WOpen("RtNameLClass", nullptr, 0, 0, nullptr);
  ASSERT_EQ(w2, w) << "the number is reused";
  LogCapture log;
  PumpAnswers();
  RLNewAllRows(w2, 0, RlControl(w2, 0));
  PumpAnswers();
  EXPECT_GE(log.count("a reply for an earlier window dropped"), 1) << log.text();
  for (int row : {1, 10, 25}) EXPECT_EQ(Cell(w2, row, 0), "Record " + std::to_string(row)) << row;
  server->Stop(SIGTERM);
}

}  // namespace
