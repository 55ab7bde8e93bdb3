// Exchanges on a socket of the program's own (registration with request
// 164 and requests sent on that socket), the client update check, and the
// company locks and machine identity, through a fake transport that
// records what was sent and on which socket; it gives the replies a
// server of another version or byte order would (the exchanges with this
// program's own server are in ownsocket_test.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "client/m4machine.h"
#include "client/m4register.h"
#include "client/m4server2server.h"
#include "client/m4updatecheck.h"
#include "records/m4progtype.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

using namespace dbfixture;

namespace {

struct Sent {
  int16_t type;
  std::string body;
  socket_ref socket;
  int16_t company;
  bool reconnect;
};
std::vector<Sent> g_s2s_sent;
std::function<int16_t(m4area* reply)> g_s2s_answer;

int16_t S2sFakeTransport(int16_t type, const m4area* body, handle_dummy_struct** reply) {
  hstring bytes;
  M4AreaToHStr(body, bytes);
  g_s2s_sent.push_back({type, std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length())), ClientServerSocket(),
                    ClientServerCompany(), HasReconnect()});
  m4area* out = NewM4Area();
  const int16_t status = g_s2s_answer ? g_s2s_answer(out) : int16_t(kStatusNoServer);
  *reply = M4AreaToHandle(out);
  FreeM4Area(out);
  return status;
}

std::function<int16_t(m4area*)> ViReply(int16_t status, int16_t byteOrder) {
  return [=](m4area* out) {
    ROSendInt(out, byteOrder);
    ROSendLong(out, 90001);
    ROSendLong(out, 8532);
    ROSendLong(out, 8531);
    ROSendInt(out, 3);
    ROSendLong(out, 85321027);
    ROSendLong(out, 8080);
    return status;
  };
}

class OwnSockets : public DbTest {
 protected:
  M4Transport saved_ = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    g_s2s_sent.clear();
    g_s2s_answer = nullptr;
    saved_ = SetM4Transport(S2sFakeTransport);
    SetClientServerSocket(-1, 0);
    SetReconnect(true);
  }
  void TearDown() override {
    SetM4Transport(saved_);
    SetReconnect(false);
    g_s2s_answer = nullptr;
    ClientUpdateHooks() = UpdateHooks();
    SetNewestOfferedBuild(0);
    SetMySessId(0);
    ClearCompanyTable();
    DbTest::TearDown();
  }
};

TEST_F(OwnSockets, VersionIndependentRegistrationBodyAndReply) {
  g_s2s_answer = ViReply(0, 0);
  int16_t company = 1;
  VIRegistration r;
  ASSERT_TRUE(CallVIRegisterAtSV(5, &company, "ACME", &r));
  ASSERT_EQ(g_s2s_sent.size(), 1u);
  EXPECT_EQ(g_s2s_sent[0].type, vi_mpRegisterAtSV);
  // Sent on the borrowed socket, without reconnection, for the company
  // the caller named; afterwards the client's own connection is back.
  EXPECT_EQ(g_s2s_sent[0].socket, 5);
  EXPECT_EQ(g_s2s_sent[0].company, 1);
  EXPECT_FALSE(g_s2s_sent[0].reconnect);
  EXPECT_EQ(ClientServerSocket(), -1);
  EXPECT_TRUE(HasReconnect());
  mem_reader in;
  in.set(g_s2s_sent[0].body.data(), int32_t(g_s2s_sent[0].body.size()), 0);
  EXPECT_EQ(in.get_int(), 1);
  char text[256];
  in.get_cstring(text, 255);
  EXPECT_EQ(std::string(text), PublicHostName());
  in.get_cstring(text, 255);
  EXPECT_STREQ(text, "ACME");
  EXPECT_EQ(in.get_long(), 8532);
  EXPECT_EQ(in.get_long(), 8532);
  EXPECT_EQ(in.get_long(), 8);  // not a sync-poll socket
  EXPECT_EQ(in.get_long(), 1);
  EXPECT_EQ(in.get_long(), ProgramType());
  EXPECT_EQ(in.get_int(), 1);
  EXPECT_EQ(in.get_long(), 85321027);
  EXPECT_TRUE(in.complete());
  EXPECT_EQ(in.pos, in.length);
  EXPECT_EQ(r.session, 90001);
  EXPECT_EQ(r.clientVersion, 8531);
  EXPECT_EQ(r.webPort, 8080);
  EXPECT_EQ(company, 3);
}

TEST_F(OwnSockets, VersionIndependentRegistrationOutcomes) {
  struct Case {
    int16_t status;
    int16_t byteOrder;
    bool result;
    int32_t session;
  } cases[] = {
      {0, 0, true, 90001},
      {3, 0, true, -12},   // another version: the fields are still read
      {10, 0, false, -5},  // wrong company code
      {20, 0, false, -15},
      {0, 1, false, 90001},  // a peer of another byte order: refused, the program goes on
  };
  for (const Case& c : cases) {
    LogCapture log;
    g_s2s_answer = ViReply(c.status, c.byteOrder);
    int16_t company = 1;
    VIRegistration r;
    EXPECT_EQ(CallVIRegisterAtSV(5, &company, "ACME", &r), c.result) << c.status;
    EXPECT_EQ(r.session, c.session) << c.status;
    EXPECT_EQ(ClientServerSocket(), -1) << c.status;
    if (c.byteOrder != 0) {
      EXPECT_EQ(log.count("Server has wrong byteorder"), 1);
    }
  }
  // No answer at all.
  g_s2s_answer = nullptr;
  int16_t company = 1;
  VIRegistration r;
  EXPECT_FALSE(CallVIRegisterAtSV(5, &company, "ACME", &r));
  EXPECT_EQ(ClientServerSocket(), -1);
}

TEST_F(OwnSockets, ServerToServerRequestsRestoreTheClientsConnection) {
  // The client's own time-out (an earlier test of the process may have
  // left another one), which a request to another server sets for itself.
  const int timeoutBefore = RequestTimeoutMs();
  SetRequestTimeoutMs(30000);
  SetClientServerSocket(2, 1);
  g_s2s_answer = [](m4area* out) {
    ROSendLong(out, 77);
    return int16_t(0);
  };
  m4area* body = NewM4Area();
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  int code = -1;
  ASSERT_TRUE(SendM4Server2ServerMessage(mpSyncPostDone, body, &reply, &in, 4, 9, &code, 5000));
  EXPECT_EQ(in.get_long(), 77);
  EXPECT_EQ(code, 0);
  if (reply) m4free(reply);
  reply = nullptr;
  g_s2s_answer = [](m4area*) { return int16_t(13); };
  EXPECT_FALSE(SendM4Server2ServerMessage(mpSyncPostDone, body, &reply, &in, 4, 9, &code, 5000));
  EXPECT_EQ(code, -9);
  if (reply) m4free(reply);
  FreeM4Area(body);
  ASSERT_EQ(g_s2s_sent.size(), 2u);
  EXPECT_EQ(g_s2s_sent[1].socket, 9);
  EXPECT_EQ(g_s2s_sent[1].company, 4);
  EXPECT_EQ(ClientServerSocket(), 2);
  EXPECT_EQ(ClientServerCompany(), 1);
  EXPECT_EQ(RequestTimeoutMs(), 30000);
  SetRequestTimeoutMs(timeoutBefore);
}

// The update check's reply: below the minimum the update is forced and the
// program ends whatever it did; each newer build is offered once.
TEST_F(OwnSockets, UpdateCheckRepliesStartTheRightUpdate) {
  std::vector<std::string> seen;
  ClientUpdateHooks().autoUpdate = [&](bool forced) {
    seen.push_back(forced ? "forced" : "offered");
    return false;
  };
  ClientUpdateHooks().exitProgram = [&] { seen.push_back("exit"); };
  auto reply = [](int32_t minimum, int32_t available) {
    m4area* out = NewM4Area();
    ROSendLong(out, minimum);
    ROSendLong(out, available);
    hstring bytes;
    M4AreaToHStr(out, bytes);
    FreeM4Area(out);
    mem_reader in;
    in.set(bytes.data(), bytes.length(), 0);
    TreatClientUpdateReply(in);
  };
  reply(0, 85321027);  // this build: nothing
  EXPECT_TRUE(seen.empty());
  reply(0, 85321029);
  reply(0, 85321029);  // offered once
  EXPECT_EQ(seen, (std::vector<std::string>{"offered"}));
  reply(85321028, 0);  // a minimum above this build, even with no newer build offered
  EXPECT_EQ(seen, (std::vector<std::string>{"offered", "forced", "exit"}));
  // A cut reply reads zeros: nothing.
  mem_reader empty;
  empty.set("", 0, 0);
  TreatClientUpdateReply(empty);
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(OwnSockets, CompanyLocksAndTheProgramWideLevel) {
  CompanyRow row;
  row.compCode = "C1";
  std::vector<CompanyRow> rows(3, row);
  ASSERT_FALSE(SetUpCompanyListFromRows(rows));
  LogCapture log;
  LockCompany(0, 2);
  EXPECT_EQ(CompanyLockLevel(-1), 2);
  EXPECT_EQ(CompanyLockLevel(3), 0);
  LockCompany(3, 1);
  EXPECT_EQ(CompanyLockLevel(3), 1);
  LockCompany(3, 0);
  EXPECT_EQ(CompanyLockLevel(3), 0);
  UnlockCompany(0);
  EXPECT_EQ(CompanyLockLevel(0), 0);
  EXPECT_EQ(log.count("Locked company 0 with level 2"), 1);
  EXPECT_EQ(log.count("Unlocked company 3"), 1);
  EXPECT_EQ(log.count("Unlocked company 0"), 1);
}

TEST_F(OwnSockets, AddressesSkipLoopbackAndHonourThePublicName) {
  const std::string first = FirstLocalIP();
  EXPECT_NE(first.rfind("127", 0), 0u);
  EXPECT_NE(first, "localhost");
  // Without a served slot the machine's address is the session's.
  EXPECT_EQ(CurIpAddress(), first);
  ggp->cmd.publicHostName.copyc("books.example.org");
  SetServerWebPort(8443);
  EXPECT_EQ(PublicHostName(), "books.example.org");
  EXPECT_EQ(DoGetServerAddressAndWebPort(), "books.example.org:8443");
  ggp->cmd.publicHostName.copyc("");
  SetServerWebPort(0);
}

}  // namespace
