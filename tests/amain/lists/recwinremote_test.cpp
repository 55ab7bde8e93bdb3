// Record windows of a client of a real server process on 127.0.0.1: a
// record another client holds locked asks the locked-by question, and "no"
// leaves the lock and the record as they were; a server that goes away and
// comes back: after the reconnect a viewing window shows what the server
// stores now, and an editing window takes its lock again, keeps what the
// user typed and stores it.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/osheadless.h"
#include "platform/osquestion.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "client/m4outstanding.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "lists/u4regwindow.h"
#include "defs/d8usererr.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4locks.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "testenv.h"
#include "vm/m4execarea.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

using namespace dbfixture;

namespace {

void NoWait(int) {}

class RecWinRemote : public servertest::ServerProcessTest {
 protected:
  RecWinRemote() : ServerProcessTest(servertest::kRtVcDataDef) {}
  void SetUp() override {
    ServerProcessTest::SetUp();
    if (!GetThreadExec()) NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    InstallLayerSeams();
    ggp->sw.noIdleTasksInUI = 1;
    SetWindowDefsFromObjectsOff(true);
    WindowBeginDef("RtDClass", kWinRecord, "Row", "");
    Use2View("RtVc");
    Edit1Field(100, 40, 200, "Name", 1, "Name", 0, "");
    EndWindowDef();
    savedWait_ = SetReconnectWait(NoWait);
  }
  void TearDown() override {
    SetReconnectWait(savedWait_);
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    SetWindowDefsFromObjectsOff(false);
    ClearAllWindowDefs();
    ServerProcessTest::TearDown();
  }
  void Insert(int serial, const std::string& name) {
    Rec r(rt);
    r.l("SerNr") = serial;
    r.set("Name", name);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(rt, r.p(), &id, &error, -1)) << serial;
  }
  // The record as the server has it (read through the connection).
  std::string Stored(int serial) {
    Rec r(rt);
    r.l("SerNr") = serial;
    if (!m4_ReadFirstLPMain(rt, r.p(), 1, kIxExact, nullptr, nullptr)) return "(none)";
    return r.str("Name");
  }
  int OpenOn(int serial) {
    Rec r(rt);
    r.l("SerNr") = serial;
    EXPECT_TRUE(m4_ReadFirstLPMain(rt, r.p(), 1, kIxExact, nullptr, nullptr));
    return WOpen("RtDClass", nullptr, 0, 0, r.p());
  }
  std::string Field(int w) {
    hstring v;
    F4GetStr(rt, GetRa(w), "Name", v);
    return std::string(v.data() ? v.data() : "", size_t(v.length()));
  }
  ReconnectWaitFn savedWait_ = nullptr;
};

TEST_F(RecWinRemote, AfterAReconnectWindowsReadAgainAndEditingGoesOn) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  Insert(1, "One");
  Insert(2, "Two");
  const int viewing = OpenOn(1);
  const int editing = OpenOn(2);
  ASSERT_GT(viewing, 0);
  ASSERT_GT(editing, 0);
  ASSERT_TRUE(DoUpdate(editing));
  F4SetStr(rt, GetRa(editing), "Name", hstring().copyc("Typed"));
  // Record 1 changes at the server while the window shows the old copy.
  {
    Rec old(rt), changed(rt);
    old.l("SerNr") = 1;
    ASSERT_TRUE(m4_ReadFirstLPMain(rt, old.p(), 1, kIxExact, nullptr, nullptr));
    CopyPost(rt, old.p(), changed.p());
    changed.set("Name", "Changed");
    int16_t error = 0;
    ASSERT_TRUE(m4_UpdatePostID4(rt, changed.p(), old.p(), &error, -1));
  }
  ASSERT_EQ(Field(viewing), "One");

  // The server goes away and comes back on the same port.
  const int port = port_;
  server->Stop(SIGTERM);
  server = StartServer();
  ASSERT_EQ(port_, port) << "the port was taken meanwhile";
  SetReconnect(true);
  ASSERT_TRUE(ReConnectToServer()) << ReadWholeFile(server_.file("tarno.log"));

  EXPECT_EQ(Field(viewing), "Changed");
  EXPECT_EQ(WindowState(viewing), 0);
  EXPECT_EQ(WindowState(editing), kRsChanged);
  EXPECT_EQ(Field(editing), "Typed");
  EXPECT_TRUE(ViewUpdate(editing));
  EXPECT_EQ(Stored(2), "Typed");
  // The store let go of the lock at the server: no unlock request is sent.
  EXPECT_FALSE(IsPostLocked(WindowFile(editing), GetRa2(editing)));
  server->Stop(SIGTERM);
}

// A second client on a connection of its own takes the record's lock;
// the first client's first change asks whether to take it over.
TEST_F(RecWinRemote, ASecondClientsLockAsksTheLockedByQuestion) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  Insert(1, "One");
  servertest::Raw other;
  other.fd = nettest::connect_from("127.0.0.1", port_);
  ASSERT_GE(other.fd, 0);
  ASSERT_EQ(other.Register(), 0);
  ASSERT_EQ(other.Login("OTHER"), 0);
  auto lockAsOther = [&](const char* name) {
    Rec r(rt);
    r.l("SerNr") = 1;
    r.set("Name", name);
    other.Send(mpLockForUpdate, [&](m4area* b) {
      ROSendLong(b, 0);
      ROSendCStr(b, "RtVc");
      ROSendPost(b, rt, r.p());
      ROSendCStr(b, "");
    });
    const servertest::Answer a = other.Read();
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    return a.status == 0 ? int(in.get_int()) : -1;
  };
  ASSERT_EQ(lockAsOther("One"), 1) << ReadWholeFile(server_.file("tarno.log"));

  const int w = OpenOn(1);
  ASSERT_GT(w, 0);
  HeadlessResetQuestions();
  HeadlessQueueAnswer(kAnswerNo);
  EXPECT_FALSE(DoUpdate(w));
  ASSERT_EQ(HeadlessQuestions().size(), 1u);
  EXPECT_EQ(HeadlessQuestions()[0].rfind("The record is locked by ", 0), 0u) << HeadlessQuestions()[0];
  EXPECT_NE(HeadlessQuestions()[0].find("OTHER"), std::string::npos) << HeadlessQuestions()[0];
  EXPECT_EQ(WindowState(w), 0);
  EXPECT_EQ(Stored(1), "One");
  // The other client still holds its lock: asking again is the same.
  HeadlessQueueAnswer(kAnswerNo);
  EXPECT_FALSE(DoUpdate(w));
  EXPECT_EQ(HeadlessQuestions().size(), 2u);

  // The other client saves and lets go: the window's copy is now stale,
  // and its first change gets 1404 and the stored version instead.
  {
    Rec saved(rt), old(rt);
    saved.l("SerNr") = 1;
    saved.set("Name", "Saved");
    old.l("SerNr") = 1;
    old.set("Name", "One");
    other.Send(mpUpdatePost2, [&](m4area* b) {
      ROSendCStr(b, "RtVc");
      ROSendRecid(b, -1);
      ROSendPost(b, rt, saved.p());
      ROSendPost(b, rt, old.p());
    });
    const servertest::Answer a = other.Read();
    ASSERT_EQ(a.status, 0);
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    ASSERT_EQ(in.get_int(), 0) << ReadWholeFile(server_.file("tarno.log"));
    other.Send(mpUnlockPost, [&](m4area* b) {
      ROSendCStr(b, "RtVc");
      ROSendPost(b, rt, saved.p());
      ROSendCStr(b, "");
    });
    ASSERT_EQ(other.Read().status, 0);
  }
  ASSERT_EQ(Stored(1), "Saved");
  {
    UserErrorCollection messages;
    EXPECT_FALSE(DoUpdate(w));
    std::vector<int32_t> numbers;
    for (const CollectedMessage& m : messages.collected().messages) numbers.push_back(m.number);
    EXPECT_EQ(numbers, std::vector<int32_t>{1404});
  }
  EXPECT_EQ(HeadlessQuestions().size(), 2u);
  EXPECT_EQ(Field(w), "Saved");
  EXPECT_EQ(WindowState(w), 0);
  // The stale copy's lock was given back: the other client may lock again.
  ASSERT_EQ(lockAsOther("Saved"), 1);

  // "Yes" takes the record over: now the other client is refused.
  HeadlessQueueAnswer(kAnswerYes);
  EXPECT_TRUE(DoUpdate(w));
  EXPECT_EQ(WindowState(w), kRsChanged);
  EXPECT_EQ(HeadlessQuestions().size(), 3u);
  EXPECT_EQ(lockAsOther("Saved"), 0);
  server->Stop(SIGTERM);
}

}  // namespace
