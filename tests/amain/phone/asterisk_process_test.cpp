// The exchange link of a real `tarno --server` on 127.0.0.1: the server's
// data definition declares the exchange register, a script stores the
// exchange's record, and the server logs in to the scripted exchange of
// this test at its start (challenge, exact bytes), pings it from its idle
// task, hands a user event cut over two reads to the script's handler and
// closes the link, still serving, when a message runs past 64 KiB without
// its end. This program is also a client of the server: it sees the calls
// the exchange reports as the server pushes them, and a call item it sends
// itself (it is no registered gateway) changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "amain/phone/fakeexchange.h"
#include "amain/server/serverfixture.h"
#include "platform/osrunloop.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "client/m4outstanding.h"
#include "net/s4events.h"
#include "phone/p4callqueue.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

namespace {

using phonetest::FakeExchange;
using phonetest::Md5Hex;

const std::string kExchangeDataDef = std::string(servertest::kRtVcDataDef) +
                                     "RecordBegin(\"PBXConnectionVc\", \"-\", \"pbxconnectionvc\");\n"
                                     "RecordField(\"Code\", 1, 20, \"\");\n"
                                     "RecordField(\"PBXHost\", 1, 60, \"\");\n"
                                     "RecordField(\"PBXPort\", 1, 20, \"\");\n"
                                     "RecordField(\"PBXUser\", 1, 60, \"\");\n"
                                     "RecordField(\"PBXPassword\", 1, 60, \"\");\n"
                                     "RecordField(\"PBXType\", 10, 0, \"\");\n"
                                     "RecordField(\"Closed\", 10, 0, \"\");\n"
                                     "MainKeyBegin(\"Code\", 0);\n"
                                     "KeySegment(\"Code\");\n"
                                     "EndRecord;\n"
                                     "SOURCEFILE(\"qsl\", 0);\n";

constexpr const char kPbxPassword[] = "Pbx-s3cret-9";

// The exchange's record (stored by a run before the server starts), the
// handler of the exchange's user events and the handler of ended calls.
constexpr const char kExchangeQsl[] =
    "GLOBAL UPDATING PROCEDURE MakeExchange(STRING port, STRING pw) BEGIN\n"
    "  RECORD PBXConnectionVc pbx;\n"
    "  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(\"setup.log\", \"no company 1\"); END;\n"
    "  RECORDNEW(pbx);\n"
    "  pbx.Code = \"AST\";\n"
    "  pbx.PBXHost = \"127.0.0.1\";\n"
    "  pbx.PBXPort = port;\n"
    "  pbx.PBXUser = \"admin\";\n"
    "  pbx.PBXPassword = pw;\n"
    "  pbx.PBXType = 3;\n"
    "  IF RECORDINSERT(pbx, false) = false BEGIN LogTextToFile(\"setup.log\", \"exchange not stored\"); END;\n"
    "END;\n"
    "GLOBAL PROCEDURE HandleAsteriskUserEvent(STRING ev, STRING typ, STRING cod, STRING caller, STRING contact) "
    "BEGIN\n"
    "  LogTextToFile(\"userevents.log\", \"user event \" & ev & \" \" & typ & \" \" & cod & \" \" & caller);\n"
    "END;\n"
    "GLOBAL PROCEDURE ServerMakeActEndedPhoneCall3(STRING contact, STRING nam, STRING num, STRING x, "
    "LONGINT serial, INTEGER v, STRING a, STRING b, BOOLEAN missed, STRING txt) BEGIN\n"
    "  LogTextToFile(\"calls.log\", \"ended \" & a & \" to \" & b);\n"
    "END;\n";

class ExchangeServer : public servertest::ServerProcessTest {
 protected:
  ExchangeServer() : ServerProcessTest(kExchangeDataDef.c_str()) {}
  void TearDown() override {
    if (server) server->Stop(SIGTERM);
    server.reset();
    ClearClientCallQueue();
    ServerProcessTest::TearDown();
  }
  // Stores the exchange's record for the test's exchange and starts the
  // server, which connects to it and is answered the challenge login.
  void StartWithExchange(FakeExchange& pbx) {
    ASSERT_EQ(mkdir(server_.file("qsl").c_str(), 0755), 0);
    std::ofstream(server_.file("qsl/exchange.qsl"), std::ios::binary) << kExchangeQsl;
    RunResult setup = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "MakeExchange",
                                                "--qslparameters", "2", std::to_string(pbx.port()), kPbxPassword});
    ASSERT_FALSE(setup.timedOut);
    ASSERT_EQ(setup.status, 0) << setup.err << Log();
    ASSERT_EQ(ReadWholeFile(server_.file("setup.log")), "") << Log();
    server = StartServer();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(pbx.Accept(20000)) << Log();
    EXPECT_EQ(pbx.Action(10000), "Action: Challenge\r\nAuthType: MD5\r\nActionID: 1\r\n\r\n") << Log();
    pbx.Send("Asterisk Call Manager/5.0.1\r\nResponse: Success\r\nActionID: 1\r\nChallenge: 472911\r\n\r\n");
    EXPECT_EQ(pbx.Action(10000), "Action: login\r\nUsername: admin\r\nAuthType: MD5\r\nKey: " +
                                     Md5Hex(std::string("472911") + kPbxPassword) +
                                     "\r\nEvents: call,user\r\nActionID: 2\r\n\r\n");
    pbx.Send("Response: Success\r\nActionID: 2\r\nMessage: Authentication accepted\r\n\r\n");
    EXPECT_TRUE(server->WaitForText(server_.file("tarno.log"), "Asterisk: Logged in to 127.0.0.1", 10000)) << Log();
  }
  // Runs this program's main-thread events (the server's pushes among
  // them) until done() or ms pass.
  bool PumpUntil(const std::function<bool()>& done, int ms) {
    const int64_t end = nettest::now_ms() + ms;
    while (!done()) {
      if (nettest::now_ms() >= end) return false;
      TreatTxQueue(0);
      (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 20);
    }
    return true;
  }
  const CallItem* ClientItem(const std::string& key) {
    for (int i = 0; i < M4GetClientCallQueueLength(); i++) {
      const CallItem* item = M4GetCallFromClientQueueByPos(i);
      if (item && item->textKey == key) return item;
    }
    return nullptr;
  }
  std::string Log() { return ReadWholeFile(server_.file("tarno.log")); }
  std::unique_ptr<TarnoProcess> server;
};

TEST_F(ExchangeServer, LogsInPingsHandsUserEventsToTheScriptAndSurvivesAnUnendedFlood) {
  FakeExchange pbx;
  ASSERT_NO_FATAL_FAILURE(StartWithExchange(pbx));
  // Two user events: the first whole, the second cut after "Co"; the cut
  // goes out only once the first reached the script, so the link reads
  // the second in two pieces.
  pbx.Send("Event: UserEvent\r\nPrivilege: user,all\r\nUserEvent: Rating\r\nType: 1\r\nCode: R1\r\nCaller: 201\r\n\r\n"
           "Event: UserEvent\r\nPrivilege: user,all\r\nUserEvent: Survey\r\nType: 4\r\nCo");
  ASSERT_TRUE(server->WaitForText(server_.file("userevents.log"), "user event Rating 1 R1 201", 10000)) << Log();
  pbx.Send("de: R77\r\nCaller: 5551234\r\n\r\n");
  EXPECT_TRUE(server->WaitForText(server_.file("userevents.log"), "user event Survey 4 R77 5551234", 10000)) << Log();
  // The idle task pings every 30 seconds; the first Ping carries 3.
  EXPECT_EQ(pbx.Action(45000), "Action: Ping\r\nActionID: 3\r\n\r\n") << Log();
  pbx.Send("Response: Success\r\nActionID: 3\r\nPing: Pong\r\n\r\n");
  // 70,000 bytes without the end of a message: the link is closed and
  // logged, the server goes on serving.
  pbx.Send("Event: UserEvent\r\nUserEvent: " + std::string(70000, 'x'));
  EXPECT_TRUE(pbx.Closed(10000)) << Log();
  EXPECT_TRUE(server->WaitForText(server_.file("tarno.log"), "ran past 64 KiB without its end: link closed", 10000));
  EXPECT_TRUE(server->Running());
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5)) << Log();
  EXPECT_EQ(ReadWholeFile(server_.file("userevents.log")).find(std::string(100, 'x')), std::string::npos);
  // The manager password never reaches the server's log.
  EXPECT_EQ(Log().find(kPbxPassword), std::string::npos);
}

TEST_F(ExchangeServer, ALoggedInClientSeesTheServersCallsAndItsOwnCallItemChangesNothing) {
  FakeExchange pbx;
  ASSERT_NO_FATAL_FAILURE(StartWithExchange(pbx));
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5)) << Log();
  // A call from extension 201 to 305, answered.
  pbx.Send("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001\r\nCallerIDNum: 201\r\n\r\n"
           "Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002\r\n\r\n"
           "Event: Dial\r\nUniqueID: U1\r\nDestUniqueID: V1\r\nDialstring: SIP/305\r\n\r\n"
           "Event: Link\r\nUniqueid1: U1\r\nUniqueid2: V1\r\n\r\n");
  ASSERT_TRUE(PumpUntil([&] { return ClientItem("U1") && ClientItem("U1")->status == 5; }, 10000)) << Log();
  const CallItem* item = ClientItem("U1");
  EXPECT_EQ(item->kind, 2);
  EXPECT_EQ(item->callerNumber, "201@127.0.0.1");
  EXPECT_EQ(item->recipientNumber, "305");

  // This client is no gateway: its call item is dropped by the server and
  // pushed to nobody.
  m4area* body = NewM4Area();
  CallItem fake;
  fake.kind = 3;
  fake.callerNumber = "112";
  fake.status = 3;
  fake.numberKey = 5;
  fake.textKey = "FAKE";
  WriteCallItem(body, fake);
  handle_dummy_struct* reply = nullptr;
  mem_reader reader;
  unsigned char ok = 0;
  EXPECT_TRUE(SendM4MessageOld(mpCallItem, body, &reply, &reader, &ok, 0)) << Log();
  if (reply) m4free(reply);
  FreeM4Area(body);
  EXPECT_TRUE(server->WaitForText(server_.file("tarno.log"), "no registered gateway dropped", 10000)) << Log();

  // The hang-up ends the call at the server (its script sees the ended
  // call's numbers) and in this client's queue, where no fake item came.
  pbx.Send("Event: Hangup\r\nUniqueid: U1\r\nChannel: SIP/201-0001\r\n\r\n");
  EXPECT_TRUE(PumpUntil([&] { return ClientItem("U1") == nullptr; }, 10000)) << Log();
  EXPECT_TRUE(server->WaitForText(server_.file("calls.log"), "ended 201@127.0.0.1 to 305", 10000))
      << ReadWholeFile(server_.file("calls.log")) << Log();
  EXPECT_EQ(ClientItem("FAKE"), nullptr);
  EXPECT_EQ(M4GetClientCallQueueLength(), 0);
}

}  // namespace
