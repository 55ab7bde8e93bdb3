// Remote-call requests from a raw client over loopback: a good call brings
// back its VAR argument and its result; hostile bodies are refused before
// anything runs, and the server answers the next good call.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "amain/compiler/compfixture.h"
#include "amain/server/serverfixture.h"
#include "client/m4remotecall.h"
#include "compiler/q4build.h"
#include "compiler/q4run.h"
#include "qobasm.h"
#include "vm/q4hash.h"
#include "vm/m4remote.h"
#include "wire/c4memreader.h"

namespace {

using servertest::Answer;
using servertest::Raw;

constexpr const char kRoutine[] =
    "GLOBAL FUNCTION LONGINT RhAdd(LONGINT a, VAR STRING s) BEGIN\n"
    "  s = s & \"!\";\n"
    "  RhAdd = a + 1;\n"
    "END;\n"
    "GLOBAL UPDATING FUNCTION LONGINT RhStore(LONGINT a, VAR STRING s) BEGIN\n"
    "  RhStore = a;\n"
    "END;\n";

// The parts of a call body of RhAdd a test may spoil.
struct Call {
  int16_t level = 0;
  int16_t kind = 2;
  int16_t count = 2;
  int16_t result = STYP_LONGINT;
  std::string name = "RhAdd";
  int16_t n = 4;
  std::string descriptors = std::string("\x0C\x00\x04\x01", 4);
  std::function<void(m4area*)> values = [](m4area* b) {
    ROSendInt(b, STYP_LONGINT);
    ROSendLong(b, 5);
    ROSendInt(b, STYP_STR);
    hstring s;
    ROSendStrm(b, s.copyc("x"));
  };
};

void WriteCall(m4area* b, const Call& c) {
  ROSendBool(b, 0);
  ROSendInt(b, c.level);
  ROSendInt(b, c.kind);
  for (int16_t v : {c.count, int16_t(21), c.result, int16_t(0), int16_t(0)}) ROSendInt(b, v);
  hstring name;
  ROSendStrm(b, name.copyc(c.name.c_str()));
  ROSendInt(b, 2);
  ROSendInt(b, c.n);
  ROSendBlock(b, c.descriptors.data(), int32_t(c.descriptors.size()));
  c.values(b);
}

class RemoteRequests : public servertest::Sessions {
 protected:
  void SetUp() override {
    Sessions::SetUp();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    const std::string object = dir_.file("rh.qob");
    ASSERT_TRUE(LoadTestUnit(exec, dir_.file("rh.qsl"), object, kRoutine));
    object_ = object;
  }
  void TearDown() override {
    UnmapQob(object_.c_str());
    Sessions::TearDown();
  }
  // Sends the call and reads the answer.
  Answer Send(Raw& raw, int16_t type, const Call& call) {
    raw.Send(type, [&](m4area* b) { WriteCall(b, call); });
    return raw.Read();
  }
  // A good call is answered with s = "x!" and the result 6.
  void ExpectGoodCall(Raw& raw, int16_t type = mpRemoteCallNonDest) {
    Answer a = Send(raw, type, Call());
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.body, std::string("\x00\x04\x00\x00\x00\x02x!\x00\x0C\x00\x00\x00\x06", 14));
  }
  glExecType* exec = nullptr;
  TempFolder dir_;
  std::string object_;
};

TEST_F(RemoteRequests, HostileCallsAreRefusedBeforeAnythingRuns) {
  Raw raw;
  Open(raw);
  ASSERT_EQ(raw.Register(), 0);
  LogCapture log;
  // Calls that run script code need a login, also those never answered:
  // refused (logged), and no answer either.
  raw.Send(mpRemoteCallNW, [](m4area* b) { WriteCall(b, Call()); });
  ASSERT_EQ(raw.Login("ANN"), 0);
  EXPECT_EQ(log.count("for not allowed work: mpRemoteCallNW"), 1);
  ExpectGoodCall(raw);

  struct Case {
    const char* what;
    std::function<void(Call&)> spoil;
    const char* logged;
  } cases[] = {
      {"descriptor length not twice the count", [](Call& c) { c.n = 6; c.descriptors += std::string(2, '\x0C'); },
       "missing arguments"},
      {"argument types other than declared", [](Call& c) { c.descriptors = std::string("\x04\x00\x04\x01", 4); },
       "does not fit the routine's declaration"},
      {"a VAR argument passed by value", [](Call& c) { c.descriptors = std::string("\x0C\x00\x04\x00", 4); },
       "does not fit the routine's declaration"},
      {"result type other than declared", [](Call& c) { c.result = STYP_STR; }, "does not fit"},
      {"a value of another type", [](Call& c) {
         c.values = [](m4area* b) {
           hstring s;
           ROSendInt(b, STYP_STR);
           ROSendStrm(b, s.copyc("5"));
           ROSendInt(b, STYP_STR);
           ROSendStrm(b, s.copyc("x"));
         };
       }, "corrupt argument"},
      {"code level 9", [](Call& c) { c.level = 9; }, "out of range"},
      {"call kind 7", [](Call& c) { c.kind = 7; }, "out of range"},
      {"an unknown routine", [](Call& c) { c.name = "NoSuchRoutine"; }, "NOSUCHROUTINE"},
      {"a blank routine name", [](Call& c) { c.name = ""; }, "blank routine name"},
      {"a string longer than the body", [](Call& c) {
         c.values = [](m4area* b) {
           ROSendInt(b, STYP_LONGINT);
           ROSendLong(b, 5);
           ROSendInt(b, STYP_STR);
           ROSendLong(b, 0x7FFFFFFF);
         };
       }, "corrupt argument"},
      {"an array of pointers", [](Call& c) {
         c.values = [](m4area* b) {
           ROSendInt(b, STYP_ARR);
           ROSendLong(b, STYP_AREA);
           ROSendInt(b, 0);
           ROSendLong(b, 8);
           ROSendLong(b, 0x10203040);
           ROSendLong(b, 0x50607080);
         };
       }, "corrupt argument"},
  };
  for (const Case& c : cases) {
    Call call;
    c.spoil(call);
    const int before = log.count(c.logged);
    Answer a = Send(raw, mpRemoteCallNonDest, call);
    EXPECT_EQ(a.status, msgNotAllowed) << c.what;
    EXPECT_GT(log.count(c.logged), before) << c.what << "\n" << log.text();
    ExpectGoodCall(raw);
  }
  // The server's data stack is as it was after all of them.
  EXPECT_EQ(exec->stackSz, 96);
}

TEST_F(RemoteRequests, UpdatingAndThreadCallsAnswerTheSame) {
  Raw raw;
  Open(raw);
  ASSERT_EQ(raw.Register(), 0);
  ASSERT_EQ(raw.Login("ANN"), 0);
  ExpectGoodCall(raw, mpRemoteCall);
  // On a script thread: the answer comes from that thread, by request id.
  ExpectGoodCall(raw, mpRemoteCallBGThread);
  EXPECT_TRUE(WaitRemoteThreadCalls(60000));
  // An updating routine asked for on a script thread, where nothing may
  // be written, is refused; the server goes on.
  Call updating;
  updating.name = "RhStore";
  EXPECT_EQ(Send(raw, mpRemoteCallBGThread, updating).status, msgNotAllowed);
  EXPECT_TRUE(WaitRemoteThreadCalls(60000));
  ExpectGoodCall(raw, mpRemoteCallBGThread);
  EXPECT_TRUE(WaitRemoteThreadCalls(60000));
}

// Message 28 runs a routine only when it comes on this program's own
// connection to its server.
TEST_F(RemoteRequests, ServerCallsRunOnlyFromTheOwnServerConnection) {
  const std::string body = [] {
    m4area* b = NewM4Area();
    Call call;
    call.values = [](m4area* a) {
      ROSendInt(a, STYP_LONGINT);
      ROSendLong(a, 5);
      ROSendInt(a, STYP_STR);
      hstring s;
      ROSendStrm(a, s.copyc("x"));
    };
    WriteCall(b, call);
    hstring bytes;
    M4AreaToHStr(b, bytes);
    FreeM4Area(b);
    return std::string(bytes.data(), size_t(bytes.length()));
  }();
  const socket_ref savedSocket = ClientServerSocket();
  const int16_t savedCompany = ClientServerCompany();
  SetClientServerSocket(7, 1);
  LogCapture log;
  for (socket_ref from : {8, -1, 7}) {
    mem_reader in;
    in.set(body.data(), int32_t(body.size()), 2);  // after the queue flag
    EXPECT_EQ(TreatServerRemoteCall(from, in), from == 7) << from;
  }
  EXPECT_EQ(log.count("not this program's server connection"), 2);
  SetClientServerSocket(savedSocket, savedCompany);
  EXPECT_EQ(exec->stackSz, 96);
}

}  // namespace
