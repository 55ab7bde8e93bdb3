// The Asterisk manager link against a scripted exchange on 127.0.0.1 (it
// speaks the manager text protocol: challenge and login, responses,
// events), through the socket layer and a server with logged-in sessions
// that receive the call pushes; and the event sequences of the exchange
// kinds turned into call items.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "amain/compiler/compfixture.h"
#include "testnumbered.h"
#include "amain/net/tlsfixture.h"
#include "amain/phone/fakeexchange.h"
#include "amain/server/serverfixture.h"
#include "server/s4slots.h"
#include "base/m4baseenv.h"
#include "phone/p4astcalls.h"
#include "phone/p4astcontrol.h"
#include "phone/p4asterisk.h"
#include "accounting/a4astreports.h"
#include "phone/p4astreports.h"
#include "phone/p4callerid.h"
#include "phone/p4callnotify.h"
#include "phone/p4callqueue.h"
#include "phone/p4gateway.h"
#include "phone/p4pbx.h"
#include "records/m4dbwrite.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "values/m4md5.h"
#include "platform/osthread.h"
#include "base/m4thread.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "records/m4image.h"
#include "net/s4tls.h"

#include <pthread.h>

namespace asterisk_test {

using namespace servertest;
using phonetest::FakeExchange;
using phonetest::Md5Hex;

uint32_t g_now = 1000;
uint32_t TestClock() { return g_now; }

class AsteriskLink : public Sessions {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "PBXConnectionVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "PBXHost", M4Str, 60},
             {RecordField, "PBXPort", M4Str, 20}, {RecordField, "PBXUser", M4Str, 60},
             {RecordField, "PBXPassword", M4Str, 60}, {RecordField, "IntPrefix", M4Str, 5},
             {RecordField, "CountryCode", M4Str, 5}, {RecordField, "DefAreaCode", M4Str, 10},
             {RecordField, "SkipDigit", M4Str, 5}, {RecordField, "ExtLinePrefix", M4Str, 5},
             {RecordField, "PBXType", M4Int}, {RecordField, "Closed", M4Int}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "AstRepSpecVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "flags[0]", M4Int},
             {RecordField, "flags[1]", M4Int}, {RecordField, "ArtMode", M4Int}, {RecordField, "f1", M4Str, 200},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 60},
             {RecordField, "Phone", M4Str, 20}, {RecordField, "Mobile", M4Str, 20},
             {RecordField, "SIPCode", M4Str, 60}, {RecordField, "AddressBooks", M4Str, 255},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {KeyBegin, "Mobile"}, {KeySegment, "Mobile"},
             {KeyBegin, "SIPCode"}, {KeySegment, "SIPCode"}, {EndRecord}});
  }
  void SetUp() override {
    Sessions::SetUp();
    InstallServerRequestHandling();
    ClearAsteriskConnections();
    ClearServerCallQueue();
    ClearClientCallQueue();
    ClearAstBridges();
    ClearPickupList();
    ClearPbxGateways();
    g_now = 1000;
    SetAsteriskClock(TestClock);
  }
  void TearDown() override {
    ClearAsteriskConnections();
    nettest::drain_events();
    ClearServerCallQueue();
    ClearClientCallQueue();
    SetAsteriskClock(nullptr);
    SetServerMessageSender(nullptr);
    gbasep->cmd.amiPlainLogin = 0;
    gbasep->cmd.amiActions.copyc("");
    Sessions::TearDown();
  }
  void Exchange(const char* code, int port, int16_t type = 3, const char* host = "127.0.0.1") {
    FileDesc2* reg = NameToVc(ggp, "PBXConnectionVc");
    record r(reg);
    m4_NewPost(reg, r.get_dpr());
    SetFieldText(r, "Code", code);
    SetFieldText(r, "PBXHost", host);
    SetFieldText(r, "PBXPort", std::to_string(port));
    SetFieldText(r, "PBXUser", "admin");
    SetFieldText(r, "PBXPassword", "s3cret");
    r.set_integer("PBXType", type);
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(reg, r.get_dpr(), &id, &error, -1));
  }
  void Contact(const char* code, const char* name, const char* mobile) {
    FileDesc2* reg = NameToVc(ggp, "CUVc");
    record r(reg);
    m4_NewPost(reg, r.get_dpr());
    SetFieldText(r, "Code", code);
    SetFieldText(r, "Name", name);
    SetFieldText(r, "Mobile", mobile);
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(reg, r.get_dpr(), &id, &error, -1));
  }
  // Starts the links and answers the login by challenge.
  ast_data* LoggedIn(FakeExchange& pbx) {
    SIPServerInit();
    EXPECT_TRUE(pbx.Accept());
    EXPECT_EQ(pbx.Action(), "Action: Challenge\r\nAuthType: MD5\r\nActionID: 1\r\n\r\n");
    pbx.Send("Asterisk Call Manager/5.0.1\r\nResponse: Success\r\nActionID: 1\r\nChallenge: 840216\r\n\r\n");
    EXPECT_EQ(pbx.Action(), "Action: login\r\nUsername: admin\r\nAuthType: MD5\r\nKey: " + Md5Hex("840216s3cret") +
                                "\r\nEvents: call,user\r\nActionID: 2\r\n\r\n");
    pbx.Send("Response: Success\r\nActionID: 2\r\nMessage: Authentication accepted\r\n\r\n");
    EXPECT_TRUE(Pump([] { return IsConnectedToAsterisk(); }, 3000));
    return AsteriskConnections().empty() ? nullptr : AsteriskConnections().front().get();
  }
};

TEST_F(AsteriskLink, LogsInByChallengePingsAndReconnectsOnSilence) {
  FakeExchange pbx;
  Exchange("PBX1", pbx.port());
  LogCapture log;
  ast_data* d = LoggedIn(pbx);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(log.count("Asterisk: Logged in to 127.0.0.1"), 1) << log.text();
  EXPECT_EQ(log.count("s3cret"), 0);
  bool asterisk = false;
  Do_GetPBXTypesAvailable(&asterisk, nullptr, nullptr);
  EXPECT_TRUE(asterisk);
  // The keep-alive: the first Ping carries 3; its answer is matched.
  g_now = 31000;
  PollAsterisk();
  EXPECT_EQ(pbx.Action(), "Action: Ping\r\nActionID: 3\r\n\r\n");
  pbx.Send("Response: Success\r\nActionID: 3\r\nPing: Pong\r\n\r\n");
  ASSERT_TRUE(Pump([&] { return d->pongtime == 31000; }, 3000));
  // An answer for an action never sent changes nothing.
  pbx.Send("Response: Success\r\nActionID: 99\r\n\r\n");
  g_now = 61000;
  PollAsterisk();
  EXPECT_EQ(pbx.Action(), "Action: Ping\r\nActionID: 4\r\n\r\n");
  g_now = 92000;
  PollAsterisk();
  EXPECT_EQ(pbx.Action(), "Action: Ping\r\nActionID: 5\r\n\r\n");
  // A ping sent more than a minute after the last answer, and still no
  // answer: a new link logs in again.
  g_now = 123000;
  PollAsterisk();
  EXPECT_EQ(log.count("Asterisk: Reconnect to Asterisk needed, no response to ping 127.0.0.1"), 1) << log.text();
  ASSERT_TRUE(pbx.Accept());
  EXPECT_EQ(pbx.Action(), "Action: Challenge\r\nAuthType: MD5\r\nActionID: 1\r\n\r\n");
  EXPECT_EQ(AsteriskConnections().size(), 1u);
}

TEST_F(AsteriskLink, RefusedLoginClosesAndReconnectsAMinuteAfterTheAttempt) {
  FakeExchange pbx;
  Exchange("PBX1", pbx.port());
  LogCapture log;
  SIPServerInit();
  ASSERT_TRUE(pbx.Accept());
  pbx.Action();
  // The exchange refuses the challenge: on loopback the plain login follows.
  pbx.Send("Response: Error\r\nActionID: 1\r\nMessage: Unsupported\r\n\r\n");
  EXPECT_EQ(pbx.Action(), "Action: login\r\nUsername: admin\r\nSecret: s3cret\r\nEvents: call,user\r\nActionID: 2\r\n\r\n");
  pbx.Send("Response: Error\r\nActionID: 2\r\nMessage: Authentication failed\r\n\r\n");
  EXPECT_TRUE(pbx.Closed());
  ASSERT_TRUE(Pump([] { return AsteriskConnections().front()->lost; }, 3000));
  EXPECT_EQ(log.count("Asterisk: Error: Login to 127.0.0.1 failed"), 1) << log.text();
  EXPECT_EQ(log.count("s3cret"), 0);
  g_now = 1000 + 59000;
  PollAsterisk();
  EXPECT_FALSE(pbx.Accept(300));
  g_now = 1000 + 61000;
  PollAsterisk();
  ASSERT_TRUE(pbx.Accept());
  EXPECT_EQ(pbx.Action(), "Action: Challenge\r\nAuthType: MD5\r\nActionID: 1\r\n\r\n");
}

// An exchange that is not there when the links start (down, or starting
// after the server) is tried again a minute after the attempt, with the
// record as it is then, and logged in once it answers.
TEST_F(AsteriskLink, AnExchangeThatCannotBeReachedAtTheStartIsTriedAgain) {
  FakeExchange pbx;
  {
    nettest::closed_port refusing;
    Exchange("PBX1", refusing.port());
    SIPServerInit();
  }
  ASSERT_EQ(AsteriskConnections().size(), 1u);
  EXPECT_LT(AsteriskConnections().front()->sockidx, 0);
  EXPECT_FALSE(pbx.Accept(300));
  FileDesc2* reg = NameToVc(ggp, "PBXConnectionVc");
  record r(reg);
  SetFieldText(r, "Code", "PBX1");
  ASSERT_TRUE(m4_ReadFirstLPMain(reg, r.get_dpr(), 1, kIxExact, nullptr, nullptr));
  SetFieldText(r, "PBXPort", std::to_string(pbx.port()));
  ASSERT_TRUE(m4_RecordStore(reg, r.get_dpr(), true));
  g_now = 1000 + 59000;
  PollAsterisk();
  EXPECT_FALSE(pbx.Accept(300));
  g_now = 1000 + 61000;
  PollAsterisk();
  ASSERT_TRUE(pbx.Accept());
  EXPECT_EQ(pbx.Action(), "Action: Challenge\r\nAuthType: MD5\r\nActionID: 1\r\n\r\n");
  EXPECT_EQ(AsteriskConnections().size(), 1u);
}

// A refused challenge from a host that is not this machine: no clear
// password without the setting; with it, one warning per link.
TEST_F(AsteriskLink, NoPlainPasswordToAnotherMachine) {
  LogCapture log;
  auto link = std::make_unique<ast_data>();
  ast_data* d = link.get();
  d->host = "192.0.2.7";
  d->user = "admin";
  d->secret = "s3cret";
  AsteriskConnections().push_back(std::move(link));
  d->pending.push_back({1, kAstChallenge, 0});
  HandleAstResponse(d, "Response: Error\r\nActionID: 1");
  EXPECT_EQ(log.count("Asterisk: Error: Login to 192.0.2.7 refused: no safe login"), 1) << log.text();
  gbasep->cmd.amiPlainLogin = 1;
  for (int i = 0; i < 2; i++) {
    d->pending.push_back({int16_t(2 + i), kAstChallenge, 0});
    HandleAstResponse(d, "Response: Error\r\nActionID: " + std::to_string(2 + i));
  }
  EXPECT_EQ(log.count("goes in clear to 192.0.2.7"), 1) << log.text();
  // A verified TLS link may carry the password after a refused challenge,
  // without the setting and without the warning; one whose checks are off
  // may not.
  gbasep->cmd.amiPlainLogin = 0;
  d->tls = true;
  for (int noVerify : {0, 1}) {
    gbasep->sw.noTlsVerify = noVerify;
    d->pending.push_back({int16_t(4 + noVerify), kAstChallenge, 0});
    HandleAstResponse(d, "Response: Error\r\nActionID: " + std::to_string(4 + noVerify));
  }
  gbasep->sw.noTlsVerify = 0;
  EXPECT_EQ(log.count("refused: no safe login"), 2) << log.text();
  EXPECT_EQ(log.count("goes in clear"), 1) << log.text();
  EXPECT_EQ(log.count("s3cret"), 0);
}

// A "tls://" exchange is spoken to over TLS from the first byte, its
// certificate and name verified unless the checks are off.
TEST_F(AsteriskLink, TlsLinksVerifyTheExchange) {
  static const tlstest::Certificates* certs = new tlstest::Certificates();
  SetTlsTrustFile(certs->ca_pem.c_str());
  struct Case {
    const char* what;
    tlstest::Pem pem;
    int noVerify;
    bool connects;
  };
  const Case cases[] = {
      {"trusted", certs->good, 0, true},
      {"another name", certs->wrong_name, 0, false},
      {"another name, checks off", certs->wrong_name, 1, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string received = dir.file("received");
    tlstest::SServer peer(c.pem, "", received);
    ASSERT_TRUE(peer.ok());
    gbasep->sw.noTlsVerify = c.noVerify;
    const std::string code = "TLS" + std::to_string(++n);
    Exchange(code.c_str(), peer.port(), 3, "tls://localhost");
    record rec;
    ASSERT_TRUE(ReadAsteriskPbx(code, rec));
    LogCapture log;
    ast_data* d = ConnectToAst(rec);
    EXPECT_EQ(d->host, "localhost");
    EXPECT_EQ(d->sockidx >= 0, c.connects) << log.text();
    if (c.connects) {
      EXPECT_TRUE(Pump([&] { return ReadWholeFile(received).find("Action: Challenge\r\nAuthType: MD5\r\nActionID: 1\r\n\r\n") !=
                                    std::string::npos; }, 10000))
          << ReadWholeFile(received);
    } else {
      EXPECT_EQ(log.count("TLS verification failed for localhost:" + std::to_string(peer.port()) + ": hostname mismatch"),
                1)
          << log.text();
    }
    ClearAsteriskConnections();
  }
  gbasep->sw.noTlsVerify = 0;
  SetTlsTrustFile("");
}

TEST_F(AsteriskLink, ActionsAreCheckedAndNumbered) {
  FakeExchange pbx;
  Exchange("PBX1", pbx.port());
  ast_data* d = LoggedIn(pbx);
  ASSERT_NE(d, nullptr);
  FileDesc2* reg = NameToVc(ggp, "PBXConnectionVc");
  record rec(reg);
  SetFieldText(rec, "Code", "PBX1");
  ASSERT_TRUE(m4_ReadFirstLPMain(reg, rec.get_dpr(), 1, kIxExact, nullptr, nullptr));
  LogCapture log;
  // A script's action: its lines and the ActionID, nothing else.
  EXPECT_TRUE(AsteriskManagerAction(rec, "Action: QueueStatus\r\nQueue: sales\r\n"));
  EXPECT_EQ(pbx.Action(), "Action: QueueStatus\r\nQueue: sales\r\nActionID: 3\r\n\r\n");
  struct Refused {
    const char* text;
    const char* log;
  };
  for (const Refused& r : std::vector<Refused>{
           {"Action: Originate\r\nChannel: SIP/1\r\n", "refused: not among the allowed actions"},
           {"Action: Ping\r\nX: 1\r\n\r\nAction: Originate\r\n", "not a \"Name: value\" line"},
           {"Action: Ping\r\nX: a\nAction: Originate\r\n", "not a \"Name: value\" line"},
           {"Action: Ping\r\nActionID: 7\r\n", "not a \"Name: value\" line"},
           {"Channel: x\r\n", "does not begin with"}}) {
    EXPECT_FALSE(AsteriskManagerAction(rec, r.text)) << r.text;
    EXPECT_GE(log.count(r.log), 1) << r.text << log.text();
  }
  gbasep->cmd.amiActions.copyc("Originate");
  EXPECT_TRUE(AsteriskManagerAction(rec, "Action: originate\r\nChannel: SIP/1\r\n"));
  EXPECT_FALSE(AsteriskManagerAction(rec, "Action: Ping\r\n"));
  EXPECT_EQ(pbx.Action(), "Action: originate\r\nChannel: SIP/1\r\nActionID: 4\r\n\r\n");
  // Restart and reload commands.
  EXPECT_FALSE(RestartAsterisk("PBX1", 3));
  EXPECT_EQ(log.count("Couldn't restart Asterisk, invalid restart mode given."), 1);
  EXPECT_TRUE(RestartAsterisk("PBX1", 1));
  EXPECT_EQ(pbx.Action(), "Action: Command\r\nCommand: core restart gracefully\r\nActionID: 5\r\n\r\n");
  EXPECT_TRUE(ReloadAsteriskConfig("PBX1", ""));
  EXPECT_EQ(pbx.Action(), "Action: Reload\r\nActionID: 6\r\n\r\n");
  // ActionIDs wrap from 32767 to 1; unanswered actions go after 120 s.
  d->actioncount = 32767;
  EXPECT_TRUE(AstSendAction(d, "Action: Ping\r\n", kAstPing));
  EXPECT_EQ(pbx.Action(), "Action: Ping\r\nActionID: 1\r\n\r\n");
  EXPECT_FALSE(d->pending.empty());
  g_now += 121000;
  d->pingtime = 0;
  PollAsterisk();
  EXPECT_EQ(d->pending.size(), 1u) << "only the new ping waits";
}

TEST_F(AsteriskLink, CallsAreDialledOnlyToPhoneNumbersAndOwnExtensions) {
  FakeExchange pbx;
  Exchange("PBX1", pbx.port());
  ast_data* d = LoggedIn(pbx);
  ASSERT_NE(d, nullptr);
  d->extlineprefix = "9";
  std::string target = "+44 20 123";
  EXPECT_TRUE(AstOriginate("201", target));
  EXPECT_EQ(target, "9004420123");
  EXPECT_EQ(pbx.Action(),
            "Action: Originate\r\nChannel: SIP/201\r\nContext: Korvelheim\r\nExten: 9004420123\r\nPriority: 1\r\n"
            "Callerid: 201\r\nTimeout: 30000\r\nActionID: 3\r\n\r\n");
  std::string own = "301@127.0.0.1";
  EXPECT_TRUE(AstOriginate("201@127.0.0.1", own));
  EXPECT_EQ(own, "301");
  pbx.Action();
  for (const char* bad : {"301@evil.example", "sip:x;transport=tcp", "12\r\nAction: Originate", "a,b"}) {
    std::string t = bad;
    EXPECT_FALSE(AstOriginate("201", t)) << bad;
  }
  std::string fine = "555";
  EXPECT_FALSE(AstOriginate("201/SIP/999", fine));
  // At most 20 originates a minute for one extension.
  int sent = 0;
  for (int i = 0; i < 25; i++) {
    std::string t = "555";
    if (AstOriginate("202", t)) sent++;
  }
  EXPECT_EQ(sent, 20);
  g_now += 60000;
  std::string later = "555";
  EXPECT_TRUE(AstOriginate("202", later));
}

// One event sequence: the connection's kind, the messages, the item left
// in the server queue (its key "" when none is left) and its status.
struct Sequence {
  const char* name;
  int16_t pbxtype;
  std::vector<std::string> events;
  const char* key;
  int32_t status;
  const char* caller;
  const char* recipient;
};

std::string Ev(const std::string& lines) { return lines + "\r\n\r\n"; }

// A connection of the kind to the host "pbx" without a socket, fed by
// hand.
ast_data* AddLink(int32_t pbxtype) {
  auto link = std::make_unique<ast_data>();
  ast_data* d = link.get();
  d->host = "pbx";
  d->pbxtype = pbxtype;
  AsteriskConnections().push_back(std::move(link));
  return d;
}

TEST_F(AsteriskLink, EventSequencesGiveTheirCallItems) {
  const std::vector<Sequence> table = {
      {"newer dial",
       3,
       {Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001\r\nCallerID: 201"),
        Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002\r\nCallerID: 305"),
        Ev("Event: Dial\r\nUniqueID: U1\r\nDestUniqueID: V1\r\nDialstring: SIP/305@h\r\nCallerIDNum: 201")},
       "U1", 12, "201@pbx", "305"},
      {"newer dial then link",
       3,
       {Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001"),
        Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002"),
        Ev("Event: Dial\r\nUniqueID: U1\r\nDestUniqueID: V1\r\nDialstring: SIP/305"),
        Ev("Event: Link\r\nUniqueid1: U1\r\nUniqueid2: V1")},
       "U1", 5, "201@pbx", "305"},
      {"hang-up ends the call",
       3,
       {Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001"),
        Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002"),
        Ev("Event: Link\r\nUniqueid1: U1\r\nUniqueid2: V1"), Ev("Event: Hangup\r\nUniqueid: U1")},
       "", 0, "", ""},
      {"older format dial",
       1,
       {Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: Zap/1-1\r\nCallerIDNum: 5551234"),
        Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002"),
        Ev("Event: Dial\r\nSrcUniqueID: U1\r\nDestUniqueID: V1\r\nCallerID: 5551234")},
       "U1", 12, "5551234", "305@pbx"},
      {"newest bridges",
       10,
       {Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001"),
        Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002"),
        Ev("Event: DialBegin\r\nUniqueid: U1\r\nDestUniqueid: V1\r\nExten: 305"),
        Ev("Event: BridgeEnter\r\nBridgeUniqueid: B1\r\nUniqueid: V1\r\nBridgeNumChannels: 1"),
        Ev("Event: BridgeEnter\r\nBridgeUniqueid: B1\r\nUniqueid: U1\r\nBridgeNumChannels: 2")},
       "U1", 5, "201@pbx", "305@pbx"},
      {"masquerade publishes nothing",
       3,
       {Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001"),
        Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002<MASQ>"),
        Ev("Event: Link\r\nUniqueid1: U1\r\nUniqueid2: V1")},
       "", 0, "", ""},
      {"queue join",
       3,
       {Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/trunk-0001\r\nCallerID: \"Ann\" <5550100>"),
        Ev("Event: Join\r\nChannel: SIP/trunk-0001\r\nQueue: kvqueue5\r\nPosition: 2\r\nCount: 3")},
       "U1", 12, "trunk@pbx", ""},
      {"rename keeps the call",
       3,
       {Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001"),
        Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002"),
        Ev("Event: Dial\r\nUniqueID: U1\r\nDestUniqueID: V1\r\nDialstring: SIP/305"),
        Ev("Event: Rename\r\nUniqueid: V1\r\nNewname: SIP/306-0003")},
       "U1", 12, "201@pbx", "305"},
      {"simple kind 0 link",
       0,
       {Ev("Event: Newchannel\r\nUniqueid: S1\r\nCallerID: \"Bob\" <5550199>\r\nExtension: 201"),
        Ev("Event: Newexten\r\nUniqueid: S1\r\nExtension: 201"),
        Ev("Event: Link\r\nUniqueid1: S1\r\nChannel1: Zap/1-1")},
       "S1", 5, "5550199", "201"},
      {"simple kind 0 extension h ends",
       0,
       {Ev("Event: Newchannel\r\nUniqueid: S1\r\nCallerID: 5550199\r\nExtension: 201"),
        Ev("Event: Newexten\r\nUniqueid: S1\r\nExtension: h")},
       "", 0, "", ""},
      {"trixbox tagged",
       4,
       {"Newchannel<Uniqueid>T1</Uniqueid><Channel>SIP/201-ab</Channel><CallerIDNum>201</CallerIDNum>\r\n",
        "Newchannel<Uniqueid>T2</Uniqueid><Channel>SIP/305-cd</Channel>\r\n",
        "Dial<SrcUniqueID>T1</SrcUniqueID><DestUniqueID>T2</DestUniqueID>\r\n"},
       "T1", 12, "201@pbx", "305@pbx"},
  };
  for (const Sequence& s : table) {
    ClearServerCallQueue();
    ast_data* d = AddLink(s.pbxtype);
    for (const std::string& e : s.events) DispatchAsteriskMessage(d, e.data(), e.size());
    const std::vector<CallItem> queue = ServerCallQueue();
    if (s.key[0] == 0) {
      EXPECT_TRUE(queue.empty()) << s.name << ": " << queue.size();
    } else {
      ASSERT_EQ(queue.size(), 1u) << s.name;
      EXPECT_EQ(queue[0].textKey, s.key) << s.name;
      EXPECT_EQ(queue[0].status, s.status) << s.name;
      EXPECT_EQ(queue[0].callerNumber, s.caller) << s.name;
      EXPECT_EQ(queue[0].recipientNumber, s.recipient) << s.name;
    }
    ClearAsteriskConnections();
    ClearAstBridges();
  }
}

// A connected call names its parties from the contacts by the connection's
// dialling settings and takes the activity the script made for it; at its
// end a recording exchange (type 10) hands the call to the script's
// recording attachment, another kind (type 3) does not, nor does a call
// that ended unanswered.
TEST_F(AsteriskLink, EndedCallsOfRecordingExchangesAttachTheirRecording) {
  // The contact of the extension's address.
  Contact("C1", "Ann Smith", "201@pbx");
  TempFolder dir;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const std::string object = dir.file("rec.qob");
  ASSERT_TRUE(LoadTestUnit(
      exec, dir.file("rec.qsl"), object,
      "GLOBAL FUNCTION INTEGER ServerOnPhoneCallConnected5(STRING cc, STRING cn, STRING num, STRING user,\n"
      "    INTEGER idt, STRING fr, STRING t, STRING extra, VAR LONGINT serial, STRING ch, STRING ex) BEGIN\n"
      "  serial = 77;\n"
      "  ServerOnPhoneCallConnected5 = 3;\n"
      "END;\n"
      "GLOBAL PROCEDURE AttachAsteriskRecordingToActivity(STRING code, STRING key, LONGINT act, INTEGER comp)\n"
      "BEGIN\n"
      "  LogText(0, \"attach \" & code & \" \" & key & \" \" & act & \" \" & comp);\n"
      "END;\n"));
  const struct {
    int16_t pbxtype;
    std::vector<std::string> events;
    const char* attached;  // the log line, "" for none
  } cases[] = {
      {10,
       {Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001"),
        Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002"),
        Ev("Event: DialBegin\r\nUniqueid: U1\r\nDestUniqueid: V1\r\nExten: 305"),
        Ev("Event: BridgeEnter\r\nBridgeUniqueid: B1\r\nUniqueid: V1\r\nBridgeNumChannels: 1"),
        Ev("Event: BridgeEnter\r\nBridgeUniqueid: B1\r\nUniqueid: U1\r\nBridgeNumChannels: 2")},
       "attach REC U1 77 3"},
      {3,
       {Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001"),
        Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002"),
        Ev("Event: Link\r\nUniqueid1: U1\r\nUniqueid2: V1")},
       ""},
      {10,
       {Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001"),
        Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002"),
        Ev("Event: DialBegin\r\nUniqueid: U1\r\nDestUniqueid: V1\r\nExten: 305")},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pbxtype);
    ClearServerCallQueue();
    auto link = std::make_unique<ast_data>();
    ast_data* d = link.get();
    d->host = "pbx";
    d->code = "REC";
    d->pbxtype = c.pbxtype;
    AsteriskConnections().push_back(std::move(link));
    LogCapture log;
    for (const std::string& e : c.events) DispatchAsteriskMessage(d, e.data(), e.size());
    const std::vector<CallItem> queue = ServerCallQueue();
    ASSERT_EQ(queue.size(), 1u);
    if (c.attached[0]) {
      EXPECT_EQ(queue[0].callerName, "Ann Smith") << queue[0].callerNumber;
      EXPECT_EQ(queue[0].activityNumber, 77);
      EXPECT_EQ(queue[0].activityCompany, 3);
    }
    const std::string hangup = Ev("Event: Hangup\r\nUniqueid: U1");
    DispatchAsteriskMessage(d, hangup.data(), hangup.size());
    EXPECT_TRUE(ServerCallQueue().empty());
    EXPECT_EQ(log.count("attach "), c.attached[0] ? 1 : 0) << log.text();
    if (c.attached[0]) {
      EXPECT_EQ(log.count(c.attached), 1) << log.text();
    }
    ClearAsteriskConnections();
    ClearAstBridges();
  }
  UnmapQob(object.c_str());
}

// A call hook that ends the call's own item (CALLSTATUS with a final
// status) while the link, or the script report that connected it, still
// holds it: nothing more of the ended item is published (no item of no
// kind is pushed), and the item's room, taken by the next call, keeps
// nothing written after the hook.
TEST_F(AsteriskLink, HooksThatEndTheirOwnCallLeaveNothingBehind) {
  TempFolder dir;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const std::string object = dir.file("ends.qob");
  ASSERT_TRUE(LoadTestUnit(
      exec, dir.file("ends.qsl"), object,
      "GLOBAL FUNCTION INTEGER ServerOnPhoneCallConnected5(STRING cc, STRING cn, STRING num, STRING user,\n"
      "    INTEGER idt, STRING fr, STRING t, STRING extra, VAR LONGINT serial, STRING ch, STRING ex) BEGIN\n"
      "  serial = 77;\n"
      "  IF ch <> \"U2\" THEN BEGIN\n"
      "    CALLSTATUS(ch, 8, \"\", \"\", 2, FALSE);\n"
      "  END;\n"
      "  IF ch = \"\" THEN BEGIN\n"
      "    CALLSTATUS(\"Q1\", 8, \"\", \"\", 5, FALSE);\n"
      "  END;\n"
      "  ServerOnPhoneCallConnected5 = 3;\n"
      "END;\n"
      "GLOBAL PROCEDURE AttachAsteriskRecordingToActivity(STRING code, STRING key, LONGINT act, INTEGER comp)\n"
      "BEGIN\n"
      "  CALLSTATUS(key, 8, \"\", \"\", 2, FALSE);\n"
      "END;\n"
));
  const std::vector<std::string> connected = {
      Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001"),
      Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002"),
      Ev("Event: Link\r\nUniqueid1: U1\r\nUniqueid2: V1")};
  const std::vector<std::string> ended = {
      Ev("Event: Newchannel\r\nUniqueid: U2\r\nChannel: SIP/201-0003"),
      Ev("Event: Newchannel\r\nUniqueid: V2\r\nChannel: SIP/305-0004"),
      Ev("Event: DialBegin\r\nUniqueid: U2\r\nDestUniqueid: V2\r\nExten: 305"),
      Ev("Event: BridgeEnter\r\nBridgeUniqueid: B2\r\nUniqueid: V2\r\nBridgeNumChannels: 1"),
      Ev("Event: BridgeEnter\r\nBridgeUniqueid: B2\r\nUniqueid: U2\r\nBridgeNumChannels: 2"),
      Ev("Event: Hangup\r\nUniqueid: U2")};
  const std::vector<std::string> simple = {
      Ev("Event: Newchannel\r\nUniqueid: S1\r\nCallerID: \"Bob\" <5550199>\r\nExtension: 201"),
      Ev("Event: Newexten\r\nUniqueid: S1\r\nExtension: 201"), Ev("Event: Link\r\nUniqueid1: S1\r\nChannel1: Zap/1-1")};
  const struct {
    const char* name;
    int16_t pbxtype;
    const std::vector<std::string>* events;
  } cases[] = {{"the connected-call hook ends it", 3, &connected},
               {"the recording's hook ends it", 10, &ended},
               {"the simple kind's connected-call hook ends it", 0, &simple}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearServerCallQueue();
    ClearClientCallQueue();
    ast_data* d = AddLink(c.pbxtype);
    d->code = "REC";
    LogCapture log;
    for (const std::string& e : *c.events) DispatchAsteriskMessage(d, e.data(), e.size());
    EXPECT_TRUE(ServerCallQueue().empty());
    EXPECT_EQ(M4GetClientCallQueueLength(), 0);
    EXPECT_EQ(log.count("unknown call type"), 0) << log.text();
    const CallItem* next = M4QueueKeyedCall(2, "N1");
    EXPECT_EQ(next->activityNumber, -1);
    EXPECT_EQ(next->activityCompany, -1);
    EXPECT_EQ(next->status, 0);
    ClearAsteriskConnections();
    ClearAstBridges();
  }
  // A script's own call whose connected-call hook ends it.
  ClearServerCallQueue();
  ClearClientCallQueue();
  {
    LogCapture log;
    CallStatusFromQSL("Q1", 5, "201", "305", 5, true);
    EXPECT_TRUE(ServerCallQueue().empty());
    EXPECT_EQ(M4GetClientCallQueueLength(), 0);
    EXPECT_EQ(log.count("unknown call type"), 0) << log.text();
    const CallItem* next = M4QueueKeyedCall(5, "N2");
    EXPECT_EQ(next->activityNumber, -1);
    EXPECT_EQ(next->activityCompany, -1);
  }
  ClearServerCallQueue();
  UnmapQob(object.c_str());
}

TEST_F(AsteriskLink, HangupUnlinksItsPartnersAndTablesAreBounded) {
  auto link = std::make_unique<ast_data>();
  ast_data* d = link.get();
  d->host = "pbx";
  d->pbxtype = 3;
  AsteriskConnections().push_back(std::move(link));
  auto feed = [d](const std::string& e) { DispatchAsteriskMessage(d, e.data(), e.size()); };
  feed(Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/201-0001"));
  feed(Ev("Event: Newchannel\r\nUniqueid: V1\r\nChannel: SIP/305-0002"));
  feed(Ev("Event: Dial\r\nUniqueID: U1\r\nDestUniqueID: V1\r\nDialstring: SIP/305"));
  feed(Ev("Event: Hangup\r\nUniqueid: V1"));
  AstCall* u = GetAstCall(d, "U1");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->dial_to, nullptr);
  // Events after the partner's end follow no link to it.
  feed(Ev("Event: Newstate\r\nUniqueid: U1\r\nChannelStateDesc: Ringing"));
  feed(Ev("Event: Rename\r\nUniqueid: U1\r\nNewname: SIP/201-0009"));
  // The bucket hash: two Uniqueids in one bucket stay apart.
  EXPECT_EQ(AstBucket(""), 0u);
  EXPECT_EQ(AstBucket("a"), unsigned((97 * 33) % 256));
  // A byte above 127 counts as negative: (-23 mod 256) * 33 mod 256.
  EXPECT_EQ(AstBucket("\xe9"), unsigned((233 * 33) % 256));
  // The same Uniqueid again replaces its record, which becomes the newest.
  feed(Ev("Event: Newchannel\r\nUniqueid: V2\r\nChannel: SIP/306-0003"));
  const size_t count = d->calls.size();
  feed(Ev("Event: Newchannel\r\nUniqueid: U1\r\nChannel: SIP/202-0004"));
  EXPECT_EQ(d->calls.size(), count);
  ASSERT_NE(GetAstCall(d, "U1"), nullptr);
  EXPECT_EQ(GetAstCall(d, "U1")->channel.view(), "SIP/202-0004");
  // The first record over the bound drops the oldest, V2; U1 stays.
  LogCapture log;
  for (size_t i = 0, room = kAstMaxChannels - d->calls.size(); i <= room; i++)
    feed(Ev("Event: Newchannel\r\nUniqueid: " + NumberedText("Y", int(i)) + "\r\nChannel: SIP/1-" + std::to_string(i)));
  EXPECT_EQ(d->calls.size(), kAstMaxChannels);
  EXPECT_EQ(GetAstCall(d, "V2"), nullptr);
  EXPECT_NE(GetAstCall(d, "U1"), nullptr);
  // The channel table keeps its newest records; the records it drops are
  // logged now and then, not one line each.
  for (int i = 0; i < int(kAstMaxChannels) + 5; i++) {
    std::string uid = NumberedText("X", i);
    feed(Ev("Event: Newchannel\r\nUniqueid: " + uid + "\r\nChannel: SIP/1-" + std::to_string(i)));
  }
  EXPECT_LE(d->calls.size(), kAstMaxChannels);
  EXPECT_GE(log.count("full: the oldest channel was dropped"), 1);
  EXPECT_LT(log.count("full: the oldest channel was dropped"), 50) << "100,000 channels dropped";
  EXPECT_EQ(GetAstCall(d, "U1"), nullptr);
  EXPECT_NE(GetAstCall(d, "X" + std::to_string(kAstMaxChannels + 4)), nullptr);
}

// The channel table after removals in a scrambled order: every record
// left is found with its own Uniqueid, none removed is, the records made
// after the removals reuse the freed ones without disturbing the others
// (the index slots after a removed one still reach their records), and the
// age order holds exactly the records left, oldest first. The Uniqueids
// are of the exchange's form (counters of three times, whose neighbouring
// slots interleave) and of others (no dot, no digits after it, a letter
// in them, more digits than a counter has).
TEST(AsteriskChannelTable, FindsEveryRecordLeftAfterRemovalsAndReuse) {
  constexpr int kCount = 3000;
  AstCallTable table;
  auto uid = [](int i) {
    static const char* const kForms[] = {"1700000000.", "1700000001.", "", "pbx-", "1700000000.12345678",
                                         "1709000000."};
    const std::string text = NumberedText(kForms[i % 6], i);
    return i % 7 == 3 ? text + "." : i % 11 == 4 ? text + "a1" : text;
  };
  for (int i = 0; i < kCount; i++) table.Add(uid(i))->channel.assign("SIP/" + std::to_string(i));
  std::vector<bool> stored(2 * kCount, false);
  for (int i = 0; i < kCount; i++) stored[size_t(i)] = true;
  for (int k = 0; k < kCount; k++) {
    const int i = (k * 7) % kCount;
    if (i % 3 != 0 && i % 5 != 0) continue;
    AstCall* c = table.Find(uid(i));
    ASSERT_NE(c, nullptr) << i;
    table.Remove(c);
    stored[size_t(i)] = false;
  }
  const size_t left = table.size();
  for (int i = kCount; i < kCount + 500; i++) {
    table.Add(uid(i))->channel.assign("SIP/" + std::to_string(i));
    stored[size_t(i)] = true;
  }
  EXPECT_EQ(table.size(), left + 500);
  for (int i = 0; i < 2 * kCount; i++) {
    const AstCall* c = table.Find(uid(i));
    ASSERT_EQ(c != nullptr, bool(stored[size_t(i)])) << i;
    if (c) {
      EXPECT_EQ(c->uniqueid.view(), uid(i));
      EXPECT_EQ(c->channel.view(), "SIP/" + std::to_string(i));
    }
  }
  std::vector<int> aged;
  for (const AstCall* c = table.oldest(); c; c = c->newer)
    aged.push_back(std::stoi(std::string(c->channel.view().substr(4))));
  std::vector<int> expected;
  for (int i = 0; i < 2 * kCount; i++)
    if (stored[size_t(i)]) expected.push_back(i);
  EXPECT_EQ(aged, expected);
  EXPECT_EQ(table.Find("missing"), nullptr);
  // A text longer than its field is cut to the field's width.
  AstCall* wide = table.Add(std::string(80, 'u'));
  EXPECT_EQ(wide->uniqueid.size(), 49u);
  EXPECT_EQ(table.Find(std::string(49, 'u')), wide);
  table.Clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.Find(uid(1)), nullptr);
  EXPECT_EQ(table.oldest(), nullptr);
}

// The rarer texts a record holds apart: a record without them reads them
// empty, each record keeps its own while others' come and go, a removed or
// renewed record loses them, and a record made later in the freed place
// starts without any.
TEST(AsteriskChannelTable, RarerTextsBelongToTheirRecordAlone) {
  AstCallTable table;
  AstCall* plain = table.Add("p");
  AstCall* queued = table.Add("q");
  AstCall* dialled = table.Add("d");
  EXPECT_TRUE(table.Extra(plain).queuename.empty());
  table.MakeExtra(queued).queuename.assign("kvqueue5");
  table.MakeExtra(queued).queuetext.assign(std::string(120, 'k'));
  table.MakeExtra(dialled).dialstring.assign("305");
  table.MakeExtra(dialled).exten.assign("305");
  EXPECT_EQ(table.Extra(queued).queuetext.size(), 79u);
  table.Remove(dialled);
  AstCall* again = table.Add("d2");
  EXPECT_TRUE(table.Extra(again).dialstring.empty());
  table.MakeExtra(again).exten.assign("400");
  EXPECT_TRUE(table.Extra(again).dialstring.empty());
  EXPECT_EQ(table.Extra(again).exten.view(), "400");
  EXPECT_EQ(table.Extra(queued).queuename.view(), "kvqueue5");
  table.Renew(queued);
  EXPECT_TRUE(table.Extra(queued).queuename.empty());
  EXPECT_EQ(table.Find("q"), queued);
  EXPECT_EQ(table.Extra(again).exten.view(), "400");
  EXPECT_TRUE(table.Extra(plain).exten.empty());
}

// A record's text of every length, assigned and appended after a part
// already held: each byte lands in its place and nothing past the text's
// width is kept.
TEST(AsteriskChannelTable, TextsOfEveryLengthKeepTheirBytes) {
  std::string source;
  for (int i = 0; i < 100; i++) source += char('!' + i % 90);
  for (size_t n = 0; n <= 90; n++) {
    const std::string_view text(source.data(), n);
    AstText<79> t;
    t.assign(std::string(79, '#'));
    t.assign(text);
    ASSERT_EQ(t.view(), text.substr(0, 79)) << n;
    t.assign("ab");
    t.append(text);
    ASSERT_EQ(t.view(), ("ab" + std::string(text)).substr(0, 79)) << n;
  }
}

// A channel's number: a plain SIP channel ("SIP/", a peer, a "-" and its
// counter) gives its peer at the host unless the peer is a rule; a trunk,
// an "@" anywhere past "SIP/", or a "." and a second "-" after the first
// "-" make it another channel, whose number is the caller identification.
TEST(AsteriskChannelNumbers, PlainSipChannelsGiveTheirPeer) {
  ast_data d;
  d.host = "pbx";
  d.rules = {"rule"};
  const struct {
    const char* channel;
    const char* number;
  } cases[] = {
      {"SIP/201-0001", "201@pbx"},
      {"SIP/201", "201@pbx"},
      {"SIP/201-", "201@pbx"},
      {"SIP/-0001", "@pbx"},
      {"SIP/", "@pbx"},
      {"SIP/201-00.01", "201@pbx"},
      {"SIP/201-00-01", "201@pbx"},
      {"SIP/201.5-0001", "201.5@pbx"},
      {"SIP/201-0.0-1", "555"},
      {"SIP/201-0-0.1", "555"},
      {"SIP/201@ctx-0001", "555"},
      {"SIP/201-0001@x", "555"},
      {"SIP/KV_SIPTRUNK_a-1", "555"},
      {"SIP/rule-0001", "555"},
      {"SIP/rule", "555"},
      {"SIP/rules-0001", "rules@pbx"},
      {"IAX2/201-0001", "555"},
      {"sip/201-0001", "555"},
      {"Local/201@ctx-1;1", "555"},
  };
  for (const auto& c : cases) {
    AstCall call;
    call.channel.assign(c.channel);
    ParseAstCallNumber(&d, &call, "555", false, true);
    EXPECT_EQ(call.number.view(), c.number) << c.channel;
  }
}

// A message's lines read once: the first line of a name counts, a value is
// cut to the size asked, names match whole (one that differs from a line's
// only past its eighth byte is another), lines past the kept ones and
// lines ended by a vertical tab are read too.
TEST(AsteriskFields, LookUpsOfOneMessage) {
  std::string many = "Event: Newstate\r\n";
  for (int i = 0; i < 40; i++) {
    const std::string n = std::to_string(i);
    many.append("F").append(n).append(": v").append(n).append("\r\n");
  }
  const std::string text =
      "Event: Hangup\r\nUniqueid2: two\r\nUniqueid1: one\r\nUniqueid: first\r\nUniqueid: second\r\nCause: 16\vExtra: x\r\n"
      "ChannelStateDesX: no\r\nChannelStateDesc: Up\r\nEmpty: \r\nNoSpace:y\r\nLong: abcdefghij";
  // A last line shorter than eight bytes: its name's word is read from
  // what the text holds.
  const AstFields m(text), wide(many), seven("Event: X\r\nAbcd: e"), three("Event: X\r\nA: ");
  struct Case {
    const AstFields* fields;
    const char* name;
    size_t size;
    const char* value;
  } cases[] = {
      {&m, "Uniqueid", 50, "first"}, {&m, "Uniqueid1", 50, "one"}, {&m, "Cause", 50, "16"},
      {&m, "Uniqueid2", 50, "two"},  {&m, "ChannelStateDesc", 50, "Up"},
      {&m, "Extra", 50, "x"},        {&m, "Empty", 50, ""},        {&m, "NoSpace", 50, ""},
      {&m, "Long", 5, "abcd"},       {&m, "Long", 0, ""},          {&m, "Missing", 50, ""},
      {&wide, "F0", 50, "v0"},       {&wide, "F39", 50, "v39"},    {&wide, "F40", 50, ""},
      {&seven, "Abcd", 50, "e"},     {&seven, "Abc", 50, ""},      {&three, "A", 50, ""},
      {&three, "Event", 50, "X"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fields->View(c.name, c.size), c.value) << c.name;
    EXPECT_EQ(GetAstMessageItem(c.fields->text(), c.name, c.size), c.value) << c.name;
  }
  EXPECT_TRUE(m.Is("Event: Hangup"));
  EXPECT_FALSE(m.Is("Event: Hang"));
  EXPECT_FALSE(wide.Is("Event: Hangup"));
}

// A message's first line against names of its own length: a byte that
// differs anywhere (in the first word, in the middle one of a line of 17
// to 24 bytes, in the last) makes another name, at every length around
// the word sizes.
TEST(AsteriskFields, FirstLineMatchesWholeAtEveryLength) {
  for (const size_t length : {1u, 7u, 8u, 9u, 13u, 16u, 17u, 20u, 24u, 25u, 40u}) {
    std::string line = "Event: ";
    for (size_t i = line.size(); i < length; i++) line += char('a' + i % 26);
    line.resize(length);
    const std::string text = line + "\r\nUniqueid: u\r\n";  // the fields view it
    const AstFields m(text);
    EXPECT_TRUE(m.Is(line)) << length;
    EXPECT_FALSE(m.Is(line + "x")) << length;
    EXPECT_FALSE(m.Is(line.substr(0, length - 1))) << length;
    for (size_t at = 0; at < length; at++) {
      std::string other = line;
      other[at] = char(other[at] ^ 0x20);
      EXPECT_FALSE(m.Is(other)) << length << " " << at;
    }
  }
}

// A message far longer than the usual few hundred bytes, and names longer
// than a stretch of 64 bytes: the look-ups give what a line-by-line
// reading gives, whether the message is read from the stream or whole.
TEST(AsteriskFields, LongMessagesAndLongNames) {
  const std::string longName(70, 'N');
  std::string body = "Event: Big\r\n" + longName + ": long\r\n";
  for (int i = 0; i < 300; i++) {
    const std::string n = std::to_string(i);
    body.append("F").append(n).append(": v").append(n).append("\r\n");
  }
  body += "F7: again\r\nLast: end";
  const std::string data = body + "\r\n\r\nEvent: Next\r\n\r\n";
  AstFields read;
  size_t next = 0;
  ASSERT_TRUE(read.ReadMessage(data, 0, false, &next));
  EXPECT_EQ(read.text(), body);
  const AstFields whole(body);
  for (const AstFields* m : {static_cast<const AstFields*>(&read), &whole}) {
    for (const std::string& name : {std::string("F0"), std::string("F7"), std::string("F299"), std::string("F300"),
                                    std::string("Last"), longName, std::string(69, 'N'), std::string("Event")})
      EXPECT_EQ(m->View(name, 255), GetAstMessageItem(body, name.c_str(), 255)) << name;
    EXPECT_EQ(m->View("F7", 255), "v7");
    EXPECT_EQ(m->View(longName, 3), "lo");
  }
}

// Messages of about as many lines as a look-up lists, with lines ended by
// every mix of CR, LF and VT and names longer than a word or a stretch:
// the values are those a line-by-line reading gives, up to the last line
// and past it, read from the stream or whole.
TEST(AsteriskFields, LinesAroundTheListedCount) {
  const char* const endings[] = {"\r\n", "\n", "\v", "\r\r\n", "\v\r\n"};
  const std::string longName(70, 'N'), midName(20, 'M');
  for (const int count : {28, 29, 30, 31, 32}) {
    // count lines of "Fi: vi" after the first and two of long names.
    std::string body = "Event: Many\r\n" + longName + ": long\n" + midName + ": mid";
    for (int i = 1; i < count; i++)
      body.append(endings[i % 5]).append("F").append(std::to_string(i)).append(": v").append(std::to_string(i));
    const std::string data = body + "\r\n\r\nEvent: Next\r\nF1: other\r\n\r\n";
    AstFields read;
    size_t next = 0;
    ASSERT_TRUE(read.ReadMessage(data, 0, false, &next)) << count;
    ASSERT_EQ(read.text(), body) << count;
    // A text read whole that ends with a line end of its own.
    const std::string withEnd = body + "\v";
    const AstFields whole(body), ended(withEnd);
    for (const AstFields* m : {static_cast<const AstFields*>(&read), &whole, &ended}) {
      for (const int i : {1, 2, count / 2, count - 2, count - 1, count}) {
        const std::string name = "F" + std::to_string(i);
        EXPECT_EQ(m->View(name, 255), GetAstMessageItem(body, name.c_str(), 255)) << count << " " << name;
      }
      EXPECT_EQ(m->View("F" + std::to_string(count - 1), 255), "v" + std::to_string(count - 1)) << count;
      EXPECT_EQ(m->View("Event", 255), "Many") << count;
      EXPECT_EQ(m->View(longName, 255), "long") << count;
      EXPECT_EQ(m->View(midName, 255), "mid") << count;
      EXPECT_EQ(m->View(std::string(69, 'N'), 255), "") << count;
    }
  }
}

// The end of a message is found in the pass that reads its lines: four CR
// or LF bytes in a row of any mix end it, any other byte between them
// (a VT, a blank) breaks the row; TrixBox's messages also end at two right
// after a ">"; a message whose end has not come reads as incomplete. The
// fields are those of the message alone, not of the one after it.
TEST(AsteriskFields, MessageEndsFoundWhileReading) {
  struct Case {
    const char* data;
    bool trixbox;
    bool whole;
    size_t length;  // of the message text
    const char* first;
  } cases[] = {
      {"Event: A\r\nUniqueid: u1\r\n\r\nEvent: B\r\nUniqueid: u2\r\n\r\n", false, true, 22, "Event: A"},
      {"Event: A\r\nUniqueid: u1\n\n\r\rUniqueid: u2", false, true, 22, "Event: A"},
      {"Event: A\r\nUniqueid: u1\r\n\v\r\nUniqueid: u2\r\n\r\n", false, true, 39, "Event: A"},
      {"Event: A\r\nUniqueid: u1\r\n \r\n", false, false, 0, ""},
      {"Event: A\r\nUniqueid: u1\r\n\r", false, false, 0, ""},
      {"Event: A\r\nUniqueid: u1\r\nTag: <x>\r\nmore\r\n\r\n", true, true, 32, "Event: A"},
      {"Event: A\r\nUniqueid: u1\r\nTag: <x>\r\nmore\r\n\r\n", false, true, 38, "Event: A"},
  };
  for (const Case& c : cases) {
    AstFields m;
    size_t next = 0;
    const std::string_view data(c.data);
    ASSERT_EQ(m.ReadMessage(data, 0, c.trixbox, &next), c.whole) << c.data;
    if (!c.whole) continue;
    EXPECT_EQ(m.text(), data.substr(0, c.length)) << c.data;
    EXPECT_EQ(m.View("Uniqueid", 50), "u1") << c.data;
    EXPECT_TRUE(m.Is(c.first)) << c.data;
    EXPECT_EQ(GetAstMessageItem(m.text(), "Uniqueid", 50), "u1") << c.data;
  }
  // Read from the middle of the bytes: the second message and past it.
  const std::string two = "Event: A\r\nUniqueid: u1\r\n\r\nEvent: B\r\nUniqueid: u2\r\n\r\n";
  AstFields m;
  size_t next = 0;
  ASSERT_TRUE(m.ReadMessage(two, 26, false, &next));
  EXPECT_TRUE(m.Is("Event: B"));
  EXPECT_EQ(m.View("Uniqueid", 50), "u2");
  EXPECT_EQ(next, two.size());
  // From the end of the bytes, or past it, nothing is whole.
  for (const size_t from : {two.size(), two.size() + 1, two.size() + 100})
    EXPECT_FALSE(m.ReadMessage(two, from, false, &next)) << from;
}

// A message read at every place against the reader's 64-byte stretches: a
// first line of growing length moves each line end, CR LF pair, ": " pair,
// name and end of the message across every stretch edge and onto the
// data's last bytes; the values are those a line-by-line reading gives,
// and a message missing its last byte is not whole.
TEST(AsteriskFields, EveryPlaceAgainstTheReadersStretches) {
  struct Ending {
    const char* bytes;  // what ends the message after its last line
    bool trixbox;
    size_t kept;  // of those bytes, how many the message's text keeps
  } endings[] = {{"\r\n\r\n", false, 0}, {"\n\n\r\r", false, 0}, {"\r\n\v\r\n\r\n", false, 3},
                 {"<x>\r\n", true, 3}, {"<x>\n\r", true, 3}};
  const char* const names[] = {"Event", "Channel", "CallerID", "Uniqueid", "Longfieldname", "Tab", "Last", "Missing"};
  for (const Ending& e : endings) {
    for (size_t pad = 0; pad < 150; pad++) {
      const std::string body = "Event: Newchannel" + std::string(pad, 'x') +
                               "\r\nChannel: SIP/200-1\rCallerID: \"A: b\" <200>\nUniqueid: 1700000000.5\r\n"
                               "Longfieldname: v\vTab: t\r\nLast: " + e.bytes;
      const size_t textLength = body.size() - std::strlen(e.bytes) + e.kept;
      for (const std::string& data : {body, body + "Event: Next\r\n\r\n"}) {
        AstFields m;
        size_t next = 0;
        ASSERT_TRUE(m.ReadMessage(data, 0, e.trixbox, &next)) << pad;
        EXPECT_EQ(next, body.size()) << pad;
        ASSERT_EQ(m.text(), std::string_view(data).substr(0, textLength)) << pad;
        EXPECT_TRUE(m.Is("Event: Newchannel" + std::string(pad, 'x'))) << pad;
        const AstFields whole(m.text());
        for (const char* name : names) {
          const std::string expected = GetAstMessageItem(m.text(), name, 255);
          EXPECT_EQ(m.View(name, 255), expected) << pad << " " << name;
          EXPECT_EQ(whole.View(name, 255), expected) << pad << " " << name;
        }
        EXPECT_EQ(m.View("CallerID", 255), "\"A: b\" <200>");
        ASSERT_FALSE(m.ReadMessage(std::string_view(data).substr(0, body.size() - 1), 0, e.trixbox, &next)) << pad;
      }
      // A text read whole ends with a line of its own: its value runs to
      // the last byte.
      // The fields view the text: it lives as long as they do.
      const std::string text = body.substr(0, body.find("Last: ")) + "Last: z";
      const AstFields whole(text);
      EXPECT_EQ(whole.View("Last", 255), "z") << pad;
      EXPECT_EQ(whole.View("Tab", 255), "t") << pad;
    }
  }
}

// One read of the link carrying many events tells the windows showing the
// call queue once, after its last event.
TEST_F(AsteriskLink, OneReadTellsTheQueueWindowsOnce) {
  ast_data* d = AddLink(3);
  static int told = 0;
  static size_t queuedWhenTold = 0;
  told = 0;
  const size_t before = size_t(M4GetClientCallQueueLength());
  void (*const saved)() = gClientCallQueueChanged;
  gClientCallQueueChanged = [] {
    told++;
    queuedWhenTold = size_t(M4GetClientCallQueueLength());
  };
  std::string read;
  for (int i = 0; i < 3; i++) {
    const std::string u = "U" + std::to_string(i), v = "V" + std::to_string(i);
    read += Ev("Event: Newchannel\r\nUniqueid: " + u + "\r\nChannel: SIP/20" + std::to_string(i) +
               "-1\r\nState: Ring\r\nCallerID: <20" + std::to_string(i) + ">");
    read += Ev("Event: Newchannel\r\nUniqueid: " + v + "\r\nChannel: SIP/305-" + std::to_string(i) +
               "\r\nState: Down");
    read += Ev("Event: Bridge\r\nBridgestate: Link\r\nUniqueid1: " + u + "\r\nUniqueid2: " + v);
  }
  DispatchAsteriskMessage(d, read.data(), read.size());
  EXPECT_EQ(told, 1);
  EXPECT_EQ(queuedWhenTold, before + 3);
  const std::string hangup = Ev("Event: Hangup\r\nUniqueid: U0");
  DispatchAsteriskMessage(d, hangup.data(), hangup.size());
  EXPECT_EQ(told, 2);
  EXPECT_EQ(queuedWhenTold, before + 2);
  gClientCallQueueChanged = saved;
}

// A stream cut anywhere into three reads gives the call items of the
// whole stream: the remainder of one read completes its message from the
// next, also when that message runs far past the remainder (its end
// beyond the first bytes taken) and when the reads end on CR LF pairs.
TEST_F(AsteriskLink, AStreamCutAnywhereGivesTheItemsOfTheWholeStream) {
  std::string stream = "Asterisk Call Manager/1.1\r\n";
  for (int i = 0; i < 3; i++) {
    const std::string u = "U" + std::to_string(i), v = "V" + std::to_string(i);
    stream += Ev("Event: Newchannel\r\nUniqueid: " + u + "\r\nChannel: SIP/20" + std::to_string(i) +
                 "-1\r\nState: Ring\r\nCallerID: <20" + std::to_string(i) + ">");
    // A long message no look-up follows.
    stream += Ev("Event: VarSet\r\nVariable: X\r\nValue: " + std::string(size_t(700 + 900 * i), 'x'));
    stream += Ev("Event: Newchannel\r\nUniqueid: " + v + "\r\nChannel: SIP/305-" + std::to_string(i) +
                 "\r\nState: Down");
    stream += Ev("Event: Bridge\r\nBridgestate: Link\r\nUniqueid1: " + u + "\r\nUniqueid2: " + v);
  }
  stream += Ev("Event: Hangup\r\nUniqueid: U1");
  auto items = [](const std::vector<size_t>& cuts, const std::string& bytes) {
    ClearServerCallQueue();
    ast_data* d = AddLink(3);
    size_t at = 0;
    for (size_t cut : cuts) {
      DispatchAsteriskMessage(d, bytes.data() + at, cut - at);
      at = cut;
    }
    std::string shown = std::to_string(d->calls.size()) + " channels;";
    for (const CallItem& item : ServerCallQueue())
      shown += " " + item.textKey + "/" + std::to_string(item.status) + "/" + item.callerNumber + "/" +
               item.recipientNumber;
    if (!d->inbuf.empty()) shown += " rest " + std::to_string(d->inbuf.size());
    ClearAsteriskConnections();
    return shown;
  };
  const std::string whole = items({stream.size()}, stream);
  ASSERT_EQ(whole, "5 channels; U0/5/200@pbx/305@pbx U2/5/202@pbx/305@pbx");
  for (size_t first = 1; first < stream.size(); first++) {
    const size_t second = std::min(stream.size(), first + 1 + (first * 37) % 2600);
    ASSERT_EQ(items({first, second, stream.size()}, stream), whole) << "cut at " << first << " and " << second;
  }
}

TEST_F(AsteriskLink, SplitMessagesAndAnUnendedFloodThroughTheSocket) {
  FakeExchange pbx;
  Exchange("PBX1", pbx.port(), 0);
  ast_data* d = LoggedIn(pbx);
  ASSERT_NE(d, nullptr);
  Raw user;
  SignIn(user, "ANN", "127.0.0.2", "M2");
  LogCapture log;
  // A message cut after a lone CR, its end arriving with the next.
  pbx.Send("Event: Newchannel\r\nUniqueid: S9\r\nCallerID: 5550199\r\n\r\n");
  ASSERT_TRUE(Pump([] { return ServerCallQueue().size() == 1; }, 3000));
  pbx.Send("Event: Newexten\r\nUniqueid: S9\r\nExtension: 201\r");
  ASSERT_TRUE(Pump([&] { return !d->inbuf.empty(); }, 3000));
  EXPECT_TRUE(ServerCallQueue().front().recipientNumber.empty());
  pbx.Send("\n\r\n");
  ASSERT_TRUE(Pump([] { return ServerCallQueue().front().recipientNumber == "201"; }, 3000));
  // The logged-in session receives the item.
  std::string frame;
  ServerFrameHead head;
  ASSERT_TRUE(Pump([&] {
    char buffer[4096];
    const ssize_t n = recv(user.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) frame.append(buffer, size_t(n));
    return ReadServerFrameHead(frame.data(), int(frame.size()), &head) && int(frame.size()) >= head.total;
  }, 3000));
  EXPECT_EQ(head.type, smCallItem);
  mem_reader in;
  in.set(frame.data(), head.total, head.bodyOffset);
  CallItem pushed;
  ASSERT_TRUE(ReadCallItem(in, &pushed));
  EXPECT_EQ(pushed.textKey, "S9");
  EXPECT_EQ(pushed.callerNumber, "5550199");
  EXPECT_EQ(pushed.recipientNumber, "201");
  EXPECT_EQ(M4GetClientCallQueueLength(), 1) << "the server's own phone window";
  // 70,000 bytes without an end close the link; it reconnects later.
  pbx.Send("Event: UserEvent\r\nData: " + std::string(70000, 'x'));
  EXPECT_TRUE(pbx.Closed(5000));
  ASSERT_TRUE(Pump([&] { return d->lost; }, 3000));
  EXPECT_EQ(log.count("ran past 64 KiB without its end: link closed"), 1) << log.text();
  g_now += 61000;
  PollAsterisk();
  EXPECT_TRUE(pbx.Accept());
}

// An exchange that reports call after call: the queue keeps its bound, the
// log gets a line now and then rather than one for each dropped call, and
// a call reported after the flood is followed as before.
TEST_F(AsteriskLink, AFloodOfCallsKeepsTheQueueAndTheLogBounded) {
  ast_data* d = AddLink(0);
  LogCapture log;
  const size_t flood = kMaxQueuedCalls + 5000;
  for (size_t i = 0; i < flood; i += 500) {
    std::string piece;
    for (size_t k = i; k < i + 500; k++)
      piece += Ev("Event: Newchannel\r\nUniqueid: " + NumberedText("F", k) + "\r\nCallerID: 5551\r\nExtension: 201");
    DispatchAsteriskMessage(d, piece.data(), piece.size());
  }
  EXPECT_EQ(ServerCallQueue().size(), kMaxQueuedCalls);
  EXPECT_EQ(ServerCallQueue().front().textKey, NumberedText("F", 5000));
  const int lines = log.count("Call queue full");
  EXPECT_GE(lines, 1);
  EXPECT_LT(lines, 50) << "5000 calls dropped";
  const std::string call = Ev("Event: Newchannel\r\nUniqueid: R1\r\nCallerID: 5550199") +
                           Ev("Event: Newexten\r\nUniqueid: R1\r\nExtension: 202") +
                           Ev("Event: Link\r\nUniqueid1: R1\r\nUniqueid2: R2");
  DispatchAsteriskMessage(d, call.data(), call.size());
  const CallItem* item = M4GetCallFromQueue(2, "R1", false);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->status, 5);
  EXPECT_EQ(item->recipientNumber, "202");
  const std::string end = Ev("Event: Hangup\r\nUniqueid: R1");
  DispatchAsteriskMessage(d, end.data(), end.size());
  EXPECT_EQ(M4GetCallFromQueue(2, "R1", false), nullptr);
}

// Request 95 only from a registered gateway: another session's report
// changes nothing and reaches nobody.
TEST_F(AsteriskLink, CallItemsFromSessionsThatAreNoGatewayAreDropped) {
  Raw user, other;
  SignIn(user, "ANN", "127.0.0.1", "M1");
  SignIn(other, "BOB", "127.0.0.2", "M2");
  LogCapture log;
  user.Send(mpCallItem, [](m4area* b) {
    CallItem fake;
    fake.kind = 3;
    fake.callerNumber = "112";
    fake.status = 3;
    fake.numberKey = 5;
    WriteCallItem(b, fake);
  });
  EXPECT_EQ(user.Alive(), 0);
  EXPECT_TRUE(ServerCallQueue().empty());
  EXPECT_FALSE(other.Read(300).got);
  EXPECT_EQ(log.count("no registered gateway dropped"), 1) << log.text();
}

TEST(PhoneNumbers, NormalisationTable) {
  DialSettings s{"00", "44", "20", "0"};
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{{"+44 20 123", true, "004420123"},
                                         {"00 44 20 123", true, "004420123"},
                                         {"020 123", true, "004420123"},
                                         {"123 456", true, "004420123456"},
                                         {"12-34/56", true, "004420123456"},
                                         {"(020) 123", false, ""},
                                         {"12+3", false, ""},
                                         {"", true, ""},
                                         {" - ", true, ""}}) {
    std::string out = "x";
    EXPECT_EQ(NormalizePhoneNumberWithSettings(c.in, &out, s), c.ok) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  DialSettings noSkip{"00", "44", "20", ""};
  std::string out;
  EXPECT_TRUE(NormalizePhoneNumberWithSettings("123", &out, noSkip));
  EXPECT_EQ(out, "004423");
  std::string text = "\"Ann Smith\" <1234>";
  ParseAsteriskPhoneNumber(text);
  EXPECT_EQ(text, "1234");
  text = "<+4420>";
  ParseAsteriskPhoneNumber(text);
  EXPECT_EQ(text, "+4420");
  text = "\"Ann Smith\"";
  ParseAsteriskPhoneNumber(text);
  EXPECT_EQ(text, "Ann Smith");
  text = "fax";
  ParseAsteriskPhoneNumber(text);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(IsAsteriskPbxType(8));
  EXPECT_TRUE(IsAsteriskPbxType(10));
  for (int16_t t : {5, 6, 7, 9, 11, -1}) EXPECT_FALSE(IsAsteriskPbxType(t)) << t;
  EXPECT_FALSE(IsPre16AsteriskPbxType(3));
}

TEST_F(AsteriskLink, CallersAreNamedFromContactsAndPropertiesAreChecked) {
  Contact("C1", "Ann Smith", "5550100");
  std::string code, name, matched;
  EXPECT_TRUE(Do_IdentifyCallerWithSettings("5550100", &code, &name, DialSettings{"00", "44", "20", "0"}, &matched, ""));
  EXPECT_EQ(code, "C1");
  EXPECT_EQ(name, "Ann Smith");
  EXPECT_EQ(matched, "5550100");
  EXPECT_FALSE(Do_IdentifyCallerWithSettings("5550199", &code, &name, DialSettings(), &matched, ""));
  LogCapture log;
  EXPECT_FALSE(Do_UpdateContactByCallerId("5550100", "Code", "X"));
  EXPECT_FALSE(Do_UpdateContactByCallerId("5550100", "NoSuchField", "X"));
  EXPECT_EQ(log.count("refused: not a field a phone may set"), 2);
  EXPECT_TRUE(Do_UpdateContactByCallerId("5550100", "Phone", "5550101"));
  EXPECT_TRUE(Do_IdentifyCallerWithSettings("5550100", &code, &name, DialSettings(), &matched, ""));
  EXPECT_EQ(code, "C1");
  // A session's device writes what its user may write of the contacts:
  // reading only (2) or no access (5), nothing; adding only (3), no
  // change; a session without access finds no caller either. (A contact
  // made here would have an empty code, which this register's keys take
  // once.)
  const m4_slot_id slot = OpenSession("ANN", -1);
  ASSERT_GE(slot, 0);
  SetThreadSlotno(slot);
  struct Case {
    int16_t level;
    bool changes, adds;
  };
  for (const Case& c : {Case{2, false, false}, Case{3, false, true}, Case{5, false, false}, Case{1, true, true}}) {
    auto access = std::make_shared<SlotAccessRec>();
    access->rows.push_back(SlotAccessRow{2, "CUVc", c.level});
    SetSlotAccess(slot, access);
    EXPECT_EQ(Do_UpdateContactByCallerId("5550100", "Name", "Level " + std::to_string(c.level)), c.changes) << c.level;
    if (!c.adds) {
      EXPECT_FALSE(Do_UpdateContactByCallerId("5550209", "Name", "New")) << c.level;
    }
    // Identification takes a session that sees the contacts.
    const bool sees = c.level != 5;
    EXPECT_EQ(Do_IdentifyCallerWithSettings("5550100", &code, &name, DialSettings(), &matched, ""), sees) << c.level;
    EXPECT_EQ(name, !sees ? "" : c.changes ? "Level " + std::to_string(c.level) : "Ann Smith") << c.level;
  }
  EXPECT_EQ(log.count("may not change contacts"), 3) << log.text();
  EXPECT_EQ(log.count("may not add contacts"), 2) << log.text();
  SetThreadSlotno(-1);
  CloseSession(slot);
}

}  // namespace asterisk_test

namespace asterisk_test {

// Script reports: found again by their identifier (kinds 1, 3 and 8 by the
// converted key), a final status 7 stays queued, status 8 removes; the
// queue keeps its bound and suppresses a second call of a queued number.
TEST_F(AsteriskLink, ScriptReportsAndQueueRules) {
  CallStatusFromQSL("call-1", 12, "5550100", "201", 5, true);
  CallStatusFromQSL("call-1", 5, "", "", 5, true);
  ASSERT_EQ(ServerCallQueue().size(), 1u);
  EXPECT_TRUE(ServerCallQueue()[0].connected);
  EXPECT_EQ(ServerCallQueue()[0].callerNumber, "5550100");
  CallStatusFromQSL("call-1", 7, "", "", 5, true);
  EXPECT_EQ(ServerCallQueue().size(), 1u) << "status 7 leaves the server item";
  EXPECT_EQ(M4GetClientCallQueueLength(), 0) << "the clients drop it";
  CallStatusFromQSL("call-1", 8, "", "", 5, true);
  EXPECT_TRUE(ServerCallQueue().empty());
  for (int32_t kind : {1, 3, 8}) {
    CallStatusFromQSL("42", 12, "", "", kind, false);
    CallStatusFromQSL("42", 3, "", "", kind, false);
  }
  EXPECT_EQ(ServerCallQueue().size(), 3u) << "each kind's item found again by its converted key";
  EXPECT_NE(M4GetCallFromQueue(3, 42, false), nullptr);
  EXPECT_NE(M4GetCallFromQueue(1, std::string("42"), false), nullptr);
  CallStatusFromQSL("", 5, "", "", 5, true);
  CallStatusFromQSL("x", 5, "", "", 0, true);
  EXPECT_EQ(ServerCallQueue().size(), 3u) << "an empty identifier or a bad kind does nothing";
  ClearServerCallQueue();
  CallItem tmpl;
  tmpl.kind = 2;
  tmpl.callerNumber = "201";
  tmpl.textKey = "A";
  EXPECT_FALSE(M4QueueCall(tmpl, true)->suppressed);
  tmpl.textKey = "B";
  EXPECT_TRUE(M4QueueCall(tmpl, true)->suppressed);
  for (size_t i = 0; i < kMaxQueuedCalls + 3; i++) {
    tmpl.textKey = NumberedText("K", i);
    M4QueueCall(tmpl);
  }
  EXPECT_EQ(ServerCallQueue().size(), kMaxQueuedCalls);
  EXPECT_EQ(ServerCallQueue().front().textKey, "K3");
  ClearServerCallQueue();
  ClearClientCallQueue();
  // Look-ups by number skip n matches; by position 0 or less is the first.
  for (const char* key : {"P1", "P2", "P3"}) {
    CallItem r;
    r.kind = 2;
    r.status = 12;
    r.textKey = key;
    r.recipientNumber = std::string(key) == "P2" ? "300" : "301";
    r.callerNumber = "300";
    DoReceiveCallItem(r);
  }
  EXPECT_EQ(M4GetCallByNumberFromClientQueue(2, "300", 1)->textKey, "P2");
  EXPECT_EQ(M4GetCallByNumberFromClientQueue(2, "301", 1)->textKey, "P3");
  EXPECT_EQ(M4GetCallByNumberFromClientQueue(2, "301", 2), nullptr);
  EXPECT_EQ(M4GetCallFromClientQueueByPos(-1)->textKey, "P1");
  EXPECT_EQ(M4GetCallFromClientQueueByPos(3), nullptr);
}

// A kind 1 report is keyed by its name key as the item holds it (cut to
// 14 bytes): a longer key's later reports change the item it made, and its
// final report removes it.
TEST_F(AsteriskLink, ANameKeyLongerThanItsFieldFindsItsOwnItem) {
  ClearClientCallQueue();
  CallItem r;
  r.kind = 1;
  r.nameKey = "call-identifier-of-twenty-six";
  r.callerNumber = "300";
  for (int32_t status : {1, 5}) {
    r.status = status;
    DoReceiveCallItem(r);
  }
  ASSERT_EQ(M4GetClientCallQueueLength(), 1);
  EXPECT_EQ(M4GetCallFromClientQueueByPos(0)->nameKey, "call-identifie");
  EXPECT_EQ(M4GetCallFromClientQueueByPos(0)->status, 5);
  r.status = kCallEnded;
  DoReceiveCallItem(r);
  EXPECT_EQ(M4GetClientCallQueueLength(), 0);
}

// The queue's look-ups by key, in a short queue and in one long enough
// to be indexed: of two items of one key the first queued is found, and
// after its removal the second; a text key under another kind is another
// item; an item taken from the middle (by status) or dropped at the bound
// is found no more while every other is.
TEST_F(AsteriskLink, QueueLookUpsByKeyKeepQueueOrder) {
  for (int fillers : {0, 40}) {
    ClearServerCallQueue();
    CallItem tmpl;
    tmpl.kind = 2;
    for (int i = 0; i < fillers; i++) {
      tmpl.textKey = NumberedText("F", i);
      M4QueueCall(tmpl);
    }
    tmpl.textKey = "U1";
    tmpl.status = 12;
    CallItem* first = M4QueueCall(tmpl);
    tmpl.status = 5;
    CallItem* second = M4QueueCall(tmpl);
    tmpl.kind = 5;
    CallItem* other = M4QueueCall(tmpl);
    EXPECT_EQ(M4GetCallFromQueue(2, std::string_view("U1"), false), first);
    EXPECT_EQ(M4GetCallFromQueue(5, std::string_view("U1"), false), other);
    EXPECT_EQ(M4GetCallFromQueue(4, std::string_view("U1"), false), nullptr);
    EXPECT_EQ(M4GetCallFromQueue(2, std::string_view("U1"), true), nullptr);
    EXPECT_EQ(M4GetCallFromQueue(2, std::string_view("U1"), false), second);
    EXPECT_EQ(M4GetFirstCallFromQueue(2, 5, true), nullptr);
    EXPECT_EQ(M4GetCallFromQueue(2, std::string_view("U1"), false), nullptr);
    EXPECT_EQ(M4GetCallFromQueue(5, std::string_view("U1"), false), other);
    for (int i = 0; i < fillers; i++) EXPECT_NE(M4GetCallFromQueue(2, NumberedText("F", i), false), nullptr) << i;
  }
  ClearServerCallQueue();
  CallItem tmpl;
  tmpl.kind = 2;
  for (size_t i = 0; i < kMaxQueuedCalls + 2; i++) {
    tmpl.textKey = NumberedText("K", i);
    M4QueueCall(tmpl);
  }
  EXPECT_EQ(M4GetCallFromQueue(2, std::string_view("K1"), false), nullptr);
  for (size_t i = 2; i < kMaxQueuedCalls + 2; i++)
    ASSERT_NE(M4GetCallFromQueue(2, NumberedText("K", i), false), nullptr) << i;
  ClearServerCallQueue();
  EXPECT_EQ(M4GetCallFromQueue(2, std::string_view("K5"), false), nullptr);
  // An item that takes the place of a removed one starts as a new one.
  CallItem* used = M4QueueKeyedCall(2, "R1");
  used->callerNumber = "201";
  used->status = 5;
  used->channel[3] = "201@pbx";
  used->channelTaken[0] = true;
  used->activityNumber = 7;
  (void)M4GetCallFromQueue(2, std::string_view("R1"), true);
  const CallItem* fresh = M4QueueKeyedCall(2, "R2");
  EXPECT_TRUE(fresh->callerNumber.empty() && fresh->channel[3].empty());
  EXPECT_EQ(fresh->status, 0);
  EXPECT_FALSE(fresh->channelTaken[0]);
  EXPECT_EQ(fresh->activityNumber, -1);
  EXPECT_EQ(M4GetCallFromQueue(2, std::string_view("R2"), false), fresh);
  ClearServerCallQueue();
}

// The live-state reports: asked on a report thread, answered by events on
// the main thread under the report's tag, printed once every asked
// exchange completed. The queue report lists the queue with its members
// (every member with "flags[1]") and callers; the peer report only the
// answering peers with "flags[0]". Events after the report's end are
// dropped; on the main thread a report does not run.
struct ReportRun {
  record spec;
  void (*report)(const record&) = nullptr;
  std::string text;
  pthread_t thread{};
  std::atomic<bool> ended{false};
  int company = GetThreadCompno();
};

int RunReportThread(void* p) {
  auto* run = static_cast<ReportRun*>(p);
  InitThisThread(false);
  SetThreadCompno(run->company);
  SetReportStream(ReportStream{});
  SetThreadRepCancel(0);
  SetupPrintJobArea(&ThreadPrintJob());
  SetMedia(kMediaNone);
  run->report(run->spec);
  handle_dummy_struct* h = GetThreadScrTxtH();
  if (h && h != NotLoadedMarker()) run->text.assign(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
  DisposeThreadScrTxtH();
  SetMedia(kMediaExportFile);
  UnInitThisThread();
  run->ended = true;
  return 0;
}

TEST_F(AsteriskLink, QueueAndPeerReportsCollectTheAnswersOfTheirTag) {
  FakeExchange pbx;
  Exchange("PBX1", pbx.port());
  ast_data* d = LoggedIn(pbx);
  ASSERT_NE(d, nullptr);
  FileDesc2* specReg = NameToVc(ggp, "AstRepSpecVc");
  ASSERT_NE(specReg, nullptr);

  LogCapture log;
  AsteriskQueueStatusRn(record(specReg));
  EXPECT_EQ(log.count("This report can't run on the main thread"), 1) << log.text();
  EXPECT_EQ(AstReportRequestCount(), 0u);

  // The answer of a queue-status action: its ActionID's tag names the
  // request.
  auto answer = [&](const std::string& action, const std::vector<std::string>& events) {
    const size_t at = action.find("ActionID: ");
    ASSERT_NE(at, std::string::npos) << action;
    const std::string id = action.substr(at + 10, action.find("\r\n", at) - at - 10);
    ASSERT_NE(id.find(':'), std::string::npos) << id;
    for (const std::string& e : events) pbx.Send(e + "ActionID: " + id + "\r\n\r\n");
  };
  {
    ReportRun run;
    run.spec = record(specReg);
    run.spec.set_integer("flags[1]", 1);
    run.report = AsteriskQueueStatusRn;
    ASSERT_EQ(m4thread_create(&run.thread, RunReportThread, &run, "queue report"), 0);
    const std::string action = pbx.Action();
    EXPECT_EQ(action.rfind("Action: QueueStatus\r\nActionID: 3:", 0), 0u) << action;
    answer(action, {"Event: QueueParams\r\nQueue: KVQUEUEsales\r\nMax: 5\r\nCalls: 1\r\n",
                    "Event: QueueParams\r\nQueue: KVQUEUEsales\r\nMax: 6\r\n",
                    "Event: QueueMember\r\nQueue: KVQUEUEsales\r\nName: Ann\r\nLocation: SIP/201\r\nStatus: 1\r\n",
                    "Event: QueueMember\r\nQueue: KVQUEUEother\r\nName: Nobody\r\nLocation: SIP/9\r\n",
                    "Event: QueueEntry\r\nQueue: KVQUEUEsales\r\nCallerIDNum: 5550100\r\nWait: 42\r\n",
                    "Event: QueueStatusComplete\r\n"});
    ASSERT_TRUE(Pump([&] { return run.ended.load(); }, 30000));
    pthread_join(run.thread, nullptr);
    EXPECT_NE(run.text.find("KVQUEUEsales - 127.0.0.1"), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("KVQUEUEsales - 127.0.0.1", run.text.find("KVQUEUEsales") + 1), std::string::npos)
        << "one record for the queue asked twice: " << run.text;
    EXPECT_NE(run.text.find("Ann"), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("Nobody"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("5550100\t42"), std::string::npos) << run.text;
    EXPECT_EQ(AstReportRequestCount(), 0u);
    // What comes after the report's end finds no request.
    answer(action, {"Event: QueueStatusComplete\r\n"});
  }
  {
    ReportRun run;
    run.spec = record(specReg);
    run.spec.set_integer("flags[0]", 1);
    SetFieldText(run.spec, "f1", "PBX1, NOSUCH");
    run.report = AsteriskPeersRn;
    ASSERT_EQ(m4thread_create(&run.thread, RunReportThread, &run, "peer report"), 0);
    const std::string action = pbx.Action();
    EXPECT_EQ(action.rfind("Action: Sippeers\r\nActionID: ", 0), 0u) << action;
    answer(action, {"Event: PeerEntry\r\nObjectName: 201\r\nStatus: OK (5 ms)\r\n",
                    "Event: PeerEntry\r\nObjectName: 202\r\nStatus: UNREACHABLE\r\n",
                    "Event: PeerlistComplete\r\n"});
    ASSERT_TRUE(Pump([&] { return run.ended.load(); }, 30000));
    pthread_join(run.thread, nullptr);
    EXPECT_NE(run.text.find("201\tOK (5 ms)"), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("202"), std::string::npos) << run.text;
  }
  EXPECT_EQ(AstReportRequestCount(), 0u);
}

}  // namespace asterisk_test
