// A browse window of a client fetching its rows from a real server
// process on 127.0.0.1 by request 117: placeholders first, then the rows
// the server read; a reply that comes after its window closed and the
// number went to another window changes nothing there; a hand-written
// reply that is short or out of step is dropped and the client goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/osheadless.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "base/m4log.h"
#include "base/m4area.h"
#include "client/m4outstanding.h"
#include "commands/w4keys.h"
#include "platform/oslists.h"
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
#include "wire/c4writers.h"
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
  // Records 1..n named "Record <n>", stored through the server.
  void InsertRecords(int n) {
    for (int i = 1; i <= n; i++) {
      Rec r(rt);
      r.l("SerNr") = i;
      r.set("Name", "Record " + std::to_string(i));
      int32_t id = -1;
      int16_t error = 0;
      ASSERT_TRUE(m4_InsertPost1(rt, r.p(), &id, &error, -1)) << i;
    }
  }
};

TEST_F(RlTwoProcesses, AClientListFetchesRowsAndIgnoresRepliesForAnEarlierWindow) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  InsertRecords(60);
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

// End in a client's list of more than a page scrolls to its last page by
// the count the server gave; the rows then asked for arrive from the
// server down to the last record. Home goes back to the first row.
TEST_F(RlTwoProcesses, EndInAClientListFetchesItsLastPageFromTheServer) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  InsertRecords(60);
  const int w = WOpen("RtLClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(w, 0);
  ASSERT_TRUE(RlReadsRemote(w, 0));
  PumpAnswers();
  RlAcd(w, 0)->rlVisible = 25;
  RLNewAllRows(w, 0, RlControl(w, 0));
  PumpAnswers();
  ASSERT_EQ(RlAcd(w, 0)->rlCount, 61);
  EXPECT_EQ(GetPhysicalRow(w, 60), nullptr);
  EXPECT_EQ(HandleDKey(int16_t(w), 0xF72B, false, false, false), 1);
  EXPECT_EQ(OsGetRlTop(w), 35);
  RLNewAllRows(w, 0, RlControl(w, 0));
  PumpAnswers();
  ASSERT_NE(GetPhysicalRow(w, 60), nullptr);
  EXPECT_EQ(GetPhysicalRow(w, 60)->status, kRowLoaded);
  EXPECT_EQ(Cell(w, 60, 1), "Record 60");
  EXPECT_EQ(HandleDKey(int16_t(w), 0xF729, false, false, false), 1);
  EXPECT_EQ(OsGetRlTop(w), 0);
  server->Stop(SIGTERM);
}

// The answer frame's body as the client stores it: status OK, no error
// code or text, then the 117 reply for window wn, list control c from row
// 1: one slot per name (record id 900 + place), then the end mark.
std::string HandWrittenAnswer(int wn, int c, const std::vector<std::string>& names) {
  m4area* a = NewM4Area();
  ROSendInt(a, 0);
  ROSendLong(a, -1);
  hstring none;
  ROSendStrm(a, none);
  ROSendInt(a, int16_t(wn));
  ROSendInt(a, int16_t(c));
  ROSendLong(a, 1);
  ROSendInt(a, 0);
  ROSendLong(a, 60);
  int id = 900;
  for (const std::string& name : names) {
    ROSendBool(a, 1);
    ROSendBool(a, 1);
    ROSendLong(a, ++id);
    ROSendInt(a, 0);
    m4area* cells = NewM4Area();
    hstring h;
    ROSendStrm(cells, h.copyc(name.c_str()));
    ROSendStrm(cells, h.copyc(name.c_str()));
    ROSendArea(a, cells);
    FreeM4Area(cells);
  }
  ROSendBool(a, 0);
  hstring bytes;
  M4AreaToHStr(a, bytes);
  FreeM4Area(a);
  return std::string(bytes.data(), size_t(bytes.length()));
}

TEST_F(RlTwoProcesses, AShortOrBrokenReplyIsDroppedAndTheClientGoesOn) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  InsertRecords(40);
  const int w = WOpen("RtLClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(w, 0);
  PumpAnswers();
  const int c = RlControl(w, 0);
  const std::string whole = HandWrittenAnswer(w, c, {"hand 1", "hand 2", "hand 3"});
  // The third slot starts where the answer of two slots has its end mark;
  // its cells block (after the two marks, the id and the colour) gets a
  // length far past the end.
  const std::string two = HandWrittenAnswer(w, c, {"hand 1", "hand 2"});
  const size_t third = two.size() - 2;
  std::string overlong = whole;
  overlong.replace(third + 10, 4, std::string("\x7f\xff\xff\xf0", 4));
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> kept;  // rows 1.. that show the hand-written slots
  } cases[] = {
      {"cut in the reply's head", whole.substr(0, 16), {}},
      {"cut inside the third slot", whole.substr(0, whole.size() - 9), {"hand 1", "hand 2"}},
      {"a third slot whose cells run past the end", overlong, {"hand 1", "hand 2"}},
  };
  for (const Case& k : cases) {
    // The request leaves for the server; before its reply is taken in,
    // the hand-written one answers it.
    RLNewAllRows(w, 0, c);
    const int32_t id = NewMsgId() - 1;
    mem_reader in;
    in.set(k.bytes.data(), int32_t(k.bytes.size()), 0);
    LogCapture log;
    EXPECT_TRUE(m4message::add_reply(id, in)) << k.what;
    EXPECT_EQ(log.count("Res_mpMlistRows"), 1) << k.what << "\n" << log.text();
    for (size_t r = 0; r < k.kept.size(); r++) EXPECT_EQ(Cell(w, int(r + 1), 1), k.kept[r]) << k.what;
    const RlRow* broken = GetPhysicalRow(w, int32_t(k.kept.size()) + 1);
    ASSERT_NE(broken, nullptr) << k.what;
    EXPECT_NE(broken->status, kRowLoaded) << k.what << ": the broken slot fills nothing";
    EXPECT_EQ(Cell(w, int(k.kept.size()) + 1, 1).rfind("hand", 0), std::string::npos) << k.what;
    // The server's own reply finds its request answered and is dropped;
    // the client asks again and lists the server's rows.
    PumpAnswers();
    RLNewAllRows(w, 0, c);
    PumpAnswers();
    EXPECT_EQ(GetPhysicalRow(w, 3)->status, kRowLoaded) << k.what;
    EXPECT_EQ(Cell(w, 3, 1), "Record 3") << k.what;
  }
  server->Stop(SIGTERM);
}

}  // namespace
