// Telephony and environment requests through a real socket: the PBX kinds
// available, hang-ups forwarded to the gateway client, the queue and SIP
// data answers of a server without an exchange connection, the HTML
// switches, a device token handed to its script routine and the installed
// components.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <string>
#include <vector>

#include "amain/compiler/compfixture.h"
#include "amain/server/serverfixture.h"
#include "forms/g4runs.h"
#include "phone/p4callqueue.h"
#include "phone/p4gateway.h"
#include "server/s4slots.h"
#include "users/m4session.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "users/m4sessions.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4writers.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "server/s4reception.h"
#include "vm/m4routines.h"

namespace environ_test {

using namespace servertest;

class PhoneAndEnvironment : public Sessions {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {RecordField, "f6", M4Str, 60}, {EndRecord}});
  }
  void SetUp() override {
    Sessions::SetUp();
    ClearPbxGateways();
    // Pushes go out through the server's own sender.
    InstallServerRequestHandling();
  }
  void TearDown() override {
    if (!object_.empty()) UnmapQob(object_.c_str());
    ClearPbxGateways();
    SetServerMessageSender(nullptr);
    Sessions::TearDown();
  }
  void NoWait(Raw& raw, int16_t type, const std::function<void(m4area*)>& fill) {
    raw.Send(type, fill);
    ASSERT_EQ(raw.Alive(), 0);
  }
  // The next frame the session receives within ms: its type and body ("" and
  // -1 when none comes).
  std::pair<int16_t, std::string> Pushed(Raw& raw, int ms) {
    std::string frame;
    ServerFrameHead head;
    Pump([&] {
      char buffer[4096];
      const ssize_t n = recv(raw.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) frame.append(buffer, size_t(n));
      return ReadServerFrameHead(frame.data(), int(frame.size()), &head) && int(frame.size()) >= head.total;
    }, ms);
    if (!ReadServerFrameHead(frame.data(), int(frame.size()), &head)) return {-1, ""};
    return {head.type, frame.substr(size_t(head.bodyOffset), size_t(head.total - head.bodyOffset))};
  }
  void Hangup(Raw& raw, const char* call) {
    NoWait(raw, mpSIPHangup, [&](m4area* b) { ROSendStrm(b, hstring().copyc(call)); });
  }
  std::string object_;
  TempFolder dir_;
};

TEST_F(PhoneAndEnvironment, PbxKindsAndHangUpsGoToTheLatestGateway) {
  Raw one, two, user;
  SignIn(one, "GW1", "127.0.0.1", "M1");
  SignIn(two, "GW2", "127.0.0.2", "M2");
  SignIn(user, "ANN", "127.0.0.3", "M3");
  auto kinds = [&] {
    user.Send(mpGetPBXTypesAvailable, nullptr);
    return user.Read().body;
  };
  const std::string no(2, '\0'), yes("\0\1", 2);
  EXPECT_EQ(kinds(), no + no + no);
  // Without a gateway a hang-up goes nowhere (and the exchange has no link).
  Hangup(user, "42");
  NoWait(one, mpPBXGW, [](m4area* b) { ROSendInt(b, 1); });
  EXPECT_EQ(kinds(), no + yes + no);
  NoWait(two, mpPBXGW, [](m4area* b) { ROSendInt(b, 2); });
  EXPECT_EQ(kinds(), no + yes + yes);
  // With both kinds the kind-2 gateway alone gets the call's number.
  Hangup(user, "42");
  auto [type, body] = Pushed(two, 2000);
  EXPECT_EQ(type, smSendHangUpCall);
  EXPECT_EQ(body, std::string("\0\0\0\x2a", 4));
  EXPECT_EQ(Pushed(one, 200).first, -1);
  // A call whose text reads as a negative number is not forwarded.
  Hangup(user, "-7");
  EXPECT_EQ(Pushed(two, 200).first, -1);
  // Once the kind-2 gateway is gone nothing is forwarded, not even to kind 1.
  two.Send(mpDisconnect, nullptr);
  ASSERT_TRUE(Pump([&] { return GatewayKindOfSlot(FindSlot(two.session)) == 0; }, 2000));
  Hangup(user, "43");
  EXPECT_EQ(Pushed(one, 200).first, -1);
}

TEST_F(PhoneAndEnvironment, AnswersOfAServerWithoutAnExchange) {
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  struct Case {
    int16_t type;
    std::function<void(m4area*)> fill;
    int16_t status;
    std::string body;
  };
  const std::string no(2, '\0');
  const std::string emptyText(4, '\0');
  const Case cases[] = {
      {mpRegisterRavensel, nullptr, 0, ""},
      {mpUnregisterRavensel, nullptr, 0, ""},
      {mpGetPBXQueueData, [](m4area* b) { ROSendStrm(b, hstring().copyc("pbx1,pbx2")); }, 0, no},
      {mpGetPBXQueueData, [](m4area* b) { ROSendStrm(b, hstring()); }, 0, no},
      // A host list that is not in the body: refused.
      {mpGetPBXQueueData, nullptr, kStatusNotAllowed, ""},
      {mpGetUserSIPData, nullptr, 0, no + emptyText + emptyText + emptyText + emptyText + emptyText},
      // Caller identification finds nobody: three empty texts and false.
      {mpIdentifyCallerWithSettings,
       [](m4area* b) {
         for (const char* t : {"+3725551234", "00", "372", "", "0", "5551234"}) ROSendStrm(b, hstring().copyc(t));
       },
       0, emptyText + emptyText + emptyText + no},
      {mpIdentifyCallerWithSettings, [](m4area* b) { ROSendStrm(b, hstring().copyc("1")); }, kStatusNotAllowed, ""},
      {mpSendContactProp,
       [](m4area* b) {
         ROSendStrm(b, hstring().copyc("5551234"));
         ROSendCStr(b, "Name");
         ROSendCStr(b, "Ann");
       },
       0, ""},
      {mpLocationAlert,
       [](m4area* b) {
         m4val v{};
         for (int i = 0; i < 3; i++) ROSendVal(b, &v);
         m4date d{};
         ROSendDate(b, &d);
         M4TimeRec t{};
         ROSendTime(b, &t);
       },
       0, ""},
      {mpSystemSupportsHTMLMail, nullptr, 0, no},
      {mpSystemSupportsHTMLLetters, nullptr, 0, no},
  };
  LogCapture log;
  for (const Case& c : cases) {
    a.Send(c.type, c.fill);
    Answer answer = a.Read();
    EXPECT_EQ(answer.status, c.status) << c.type;
    if (c.status == 0) {
      EXPECT_EQ(answer.body, c.body) << c.type;
    }
  }
  // A contact change that cannot be stored says so.
  EXPECT_EQ(log.count("Contact field Name of 5551234 not stored"), 1) << log.text();
  // The calls of a user get no reply and dial nothing without a SIP code.
  for (int16_t type : {mpSIPOutboundCall, mpSIPTransferCall, mpSIPPickCall, mpMiniOutboundCall})
    NoWait(a, type, [](m4area* b) { ROSendStrm(b, hstring().copyc("5551234")); });
}

TEST_F(PhoneAndEnvironment, DeviceTokensReachTheirRoutineAndComponentsAreListedOnce) {
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  auto token = [&](int32_t length, const std::string& bytes, const char* first, const char* second) {
    a.Send(mpSendDeviceToken, [&](m4area* b) {
      ROSendLong(b, length);
      AddToM4Area(b, bytes.data(), int(bytes.size()));
      if (bytes.size() & 1) AddToM4Area(b, "", 1);
      unsigned char p[64] = {uint8_t(std::strlen(first))};
      std::memcpy(p + 1, first, std::strlen(first));
      ROSendStrp(b, p);
      ROSendStrm(b, hstring().copyc(second));
    });
    return a.Read();
  };
  LogCapture log;
  // Without the routine the token is dropped: an empty reply.
  Answer r = token(3, "abc", "ios", "device 1");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  object_ = dir_.file("token.qob");
  ASSERT_TRUE(LoadTestUnit(exec, dir_.file("token.qsl"), object_,
                           "GLOBAL PROCEDURE UpdateDeviceTokenForUser(STRING a, STRING b, VAR AREA t) BEGIN\n"
                           "  LogText(0, \"token \" & a & \"/\" & b & \"/\" & GETAREALENGTH(t) & \"/\" &"
                           " GETSTRINGFROMAREA(t, 0, GETAREALENGTH(t)));\n"
                           "END;\n"));
  r = token(3, "abc", "ios", "device 1");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  // No token (-1) passes an empty area.
  EXPECT_EQ(token(-1, "", "android", "").status, 0);
  // A token longer than the body: refused before the routine.
  EXPECT_EQ(token(1000, "abcd", "ios", "x").status, kStatusNotAllowed);
  EXPECT_EQ(log.count("token ios/device 1/3/abc"), 1) << log.text();
  EXPECT_EQ(log.count("token android//0/"), 1) << log.text();
  EXPECT_EQ(log.count("token ios/x"), 0) << log.text();

  // Components: "su", three characters, "-", the name, ".qob"; each once.
  const std::string saved(ggp->qobFolder.data() ? ggp->qobFolder.data() : "", size_t(ggp->qobFolder.length()));
  TempFolder qob;
  for (const char* name : {"suabc-crm.qob", "suxyz-crm.qob", "suabc-pos2.qob", "suabcXcrm.qob", "su1-x.qob",
                           "suabc-web.txt", "xyabc-hr.qob"})
    std::ofstream(qob.file(name)) << "x";
  ggp->qobFolder.copyc(qob.path().c_str());
  a.Send(mpGetComponents, nullptr);
  Answer c = a.Read();
  ggp->qobFolder.copy_data(saved.data(), int(saved.size()));
  EXPECT_EQ(c.status, 0);
  std::vector<std::string> names;
  mem_reader in;
  in.set(c.body.data(), int(c.body.size()), 0);
  while (in.pos < int(c.body.size())) {
    hstring n;
    in.get_string(n);
    if (!in.complete()) break;
    names.emplace_back(n.data() ? n.data() : "", size_t(n.length()));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"crm", "pos2"}));
}

// Call items from a gateway: queued by their key, pushed to the logged-in
// clients, removed by a final status; a call type outside 1..8 is dropped.
TEST_F(PhoneAndEnvironment, CallItemsAreQueuedPushedAndEndedByTheirKey) {
  ClearServerCallQueue();
  Raw gateway, user;
  SignIn(gateway, "GW1", "127.0.0.1", "M1");
  SignIn(user, "ANN", "127.0.0.2", "M2");
  NoWait(gateway, mpPBXGW, [](m4area* b) { ROSendInt(b, 1); });
  LogCapture log;
  auto report = [&](Raw& from, int32_t kind, int32_t status, int32_t key) {
    from.Send(mpCallItem, [&](m4area* b) {
      ROSendLong(b, kind);
      for (const char* t : {"5551", "", "200", "Reception"}) ROSendCStr(b, t);
      ROSendLong(b, status);
      ROSendInt(b, 0);
      ROSendLong(b, key);
      ROSendCStr(b, "skype-call-id-long");
      ROSendStrm(b, hstring().copyc("t1"));
      ROSendStrm(b, hstring().copyc("note"));
      ROSendLong(b, -1);
      ROSendInt(b, -1);
    });
    // The push every logged-in client gets; the sender's own is read away.
    auto pushed = Pushed(user, 2000);
    Pushed(from, 500);
    return pushed;
  };
  auto [type, body] = report(gateway, 3, 3, 77);
  EXPECT_EQ(type, smCallItem);
  mem_reader in;
  in.set(body.data(), int(body.size()), 0);
  EXPECT_EQ(in.get_long(), 3);
  hstring caller;
  in.get_string(caller);
  EXPECT_EQ(std::string(caller.data() ? caller.data() : "", size_t(caller.length())), "5551");
  ASSERT_EQ(ServerCallQueue().size(), 1u);
  EXPECT_EQ(ServerCallQueue()[0].recipientName, "Reception");
  // The same key: the item changes; a connected call from the gateway is logged.
  report(gateway, 3, 5, 77);
  ASSERT_EQ(ServerCallQueue().size(), 1u);
  EXPECT_EQ(ServerCallQueue()[0].status, 5);
  EXPECT_EQ(log.count("Phonecalldetected: caller=5551 recip=200"), 1) << log.text();
  // A session that is no gateway reports nothing; another key from the
  // gateway is another item; a kind outside 1..8 is dropped, not pushed.
  user.Send(mpCallItem, [](m4area* b) {
    CallItem fake;
    fake.kind = 3;
    fake.status = 5;
    fake.numberKey = 79;
    WriteCallItem(b, fake);
  });
  EXPECT_EQ(user.Alive(), 0);
  EXPECT_EQ(ServerCallQueue().size(), 1u);
  EXPECT_EQ(log.count("Phonecalldetected"), 1) << "not from a gateway";
  report(gateway, 3, 3, 78);
  EXPECT_EQ(ServerCallQueue().size(), 2u);
  user.Send(mpCallItem, [](m4area* b) { ROSendLong(b, 99); });
  EXPECT_EQ(user.Alive(), 0);
  gateway.Send(mpCallItem, [&](m4area* b) {
    ROSendLong(b, 99);
    for (int i = 0; i < 4; i++) ROSendCStr(b, "");
    ROSendLong(b, 3);
    ROSendInt(b, 0);
    ROSendLong(b, 1);
    ROSendCStr(b, "");
    ROSendStrm(b, hstring());
    ROSendStrm(b, hstring());
    ROSendLong(b, -1);
    ROSendInt(b, -1);
  });
  EXPECT_EQ(Pushed(user, 300).first, -1);
  EXPECT_EQ(ServerCallQueue().size(), 2u);
  EXPECT_EQ(log.count("unknown call type 99"), 1) << log.text();
  // A final status ends the call: pushed once more, then gone.
  EXPECT_EQ(report(gateway, 3, 8, 77).first, smCallItem);
  ASSERT_EQ(ServerCallQueue().size(), 1u);
  EXPECT_EQ(ServerCallQueue()[0].numberKey, 78);
  ClearServerCallQueue();
}

// A document's web-client flag holds only for a web client's session.
TEST_F(PhoneAndEnvironment, DocumentsAreForAWebClientOnlyWhenItAsks) {
  ClearDocumentRuns();
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  FileDesc2* rc = NameToVc(ggp, "RcVc");
  auto print = [&](bool flag) {
    a.Send(mpPrintDocument, [&](m4area* b) {
      ROSendCStr(b, "ORVc");
      Rec c(rc);
      c.set("repname", "InvForm");
      ROSendPost(b, rc, c.p());
      Rec r(orv);
      r.l("SerNr") = 5;
      ROSendPost(b, orv, r.p());
      ROSendBool(b, flag ? 1 : 0);
    });
    EXPECT_EQ(a.Read().status, 0);
    return DocumentRuns().back().webClient;
  };
  EXPECT_FALSE(print(true));
  SetSlotClientType(FindSlot(a.session), 9);
  EXPECT_FALSE(print(false));
  EXPECT_TRUE(print(true));
  // With background printing a document that cannot go to a script
  // thread (here: it has no routine) is printed here after the log line,
  // a web client's preview as any other.
  const uint8_t saved = ggp->sw.backgroundDocPrinting;
  ggp->sw.backgroundDocPrinting = 1;
  {
    LogCapture log;
    EXPECT_TRUE(print(true));
    EXPECT_FALSE(print(false));
    EXPECT_EQ(log.count("Failed to queue document to a background thread, treating it on the main thread instead..."),
              2)
        << log.text();
  }
  ggp->sw.backgroundDocPrinting = saved;
  ClearDocumentRuns();
}

// A report request's class follows its routine: 4 for one declared
// updating, 3 otherwise; a criteria record that does not read is -1.
TEST_F(PhoneAndEnvironment, ReportRequestsAreClassedByTheirRoutine) {
  RegisterQslRoutine("UpdatingRn", [](const hstring&) { return 1; }, true, 0);
  RegisterQslRoutine("ReadingRn", [](const hstring&) { return 1; }, false, 0);
  FileDesc2* rc = NameToVc(ggp, "RcVc");
  auto body = [&](const char* repname) {
    m4area* area = NewM4Area();
    unsigned char name[2] = {1, 'x'};
    ROSendStrp(area, name);
    Rec c(rc);
    c.set("repname", repname);
    ROSendPost(area, rc, c.p());
    handle_dummy_struct* h = M4AreaToHandle(area);
    std::string bytes(reinterpret_cast<const char*>(h), size_t(m4blocksize(h)));
    m4free(h);
    FreeM4Area(area);
    return bytes;
  };
  struct Case {
    const char* repname;
    int16_t want;
  } cases[] = {{"UpdatingRn", 4}, {"ReadingRn", 3}, {"NoSuchRn", 3}};
  for (const Case& c : cases) {
    const std::string b = body(c.repname);
    EXPECT_EQ(ClassifyReportRequest(b.data(), int(b.size())), c.want) << c.repname;
  }
  LogCapture log;
  const std::string cut = body("UpdatingRn").substr(0, 6);
  EXPECT_EQ(ClassifyReportRequest(cut.data(), int(cut.size())), -1);
  EXPECT_EQ(log.count("ClassifyReport2 got blank rcp"), 1) << log.text();
  ClearQslRoutines();
}

}  // namespace environ_test
