// Requests a program sends on sockets of its own, served by the real
// reception of this process over loopback: the version-independent
// registration (164) and the company list asked without a session (94).
// Both ends are treated by this thread's poll step while the client waits.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "amain/client/servertest.h"
#include "amain/dictdecl.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "records/m4companies.h"
#include "client/m4companylist.h"
#include "client/m4server2server.h"
#include "defs/d8lookup.h"
#include "net/s4listen.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "server/s4reception.h"
#include "startup/m4global.h"
#include "defs/d8version.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "client/m4client.h"
#include "client/m4outstanding.h"
#include "links/l4reports.h"
#include "output/r4replaystate.h"
#include "wire/c4events.h"
#include "wire/c4kinds.h"
#include "wire/c4reportobj.h"
#include "wire/c4reqheader.h"
#include "net/s4received.h"

using namespace dbfixture;
using namespace dictdecl;

namespace {

class OwnSocket : public servertest::Sessions {
 protected:
  void SetUp() override {
    Sessions::SetUp();
    if (HasFatalFailure()) return;
    SetRequestTimeoutMs(3000);
    UseSocketTransport();
    SetClientServerSocket(-1, 0);
  }
  void TearDown() override {
    for (socket_ref ref : opened_) CloseSocketNowFn(ref, "test end");
    SetClientServerSocket(-1, 0);
    SetM4Transport(nullptr);
    Sessions::TearDown();
  }
  // A connection of the program's own to the listener, not registered.
  socket_ref Open() {
    hstring host;
    host.copyc("127.0.0.1");
    int error = 0;
    const socket_ref ref = OpenConnection(host, listener_->port(), false, s_server, 5, &error);
    if (ref >= 0) {
      ServerLock lock;
      if (m4socket* s = Slot(ref)) s->pack_kind = 1;
      opened_.push_back(ref);
    }
    return ref;
  }
  static std::string CodeOfFirstCompany() {
    const CompanyEntry* e = CompanyEntryOf(1);
    return e && !e->compCode.empty() ? e->compCode : std::string("1");
  }
  std::vector<socket_ref> opened_;
};

std::string* g_played = nullptr;

// A report chunk reaches the client's queue intact whichever way its frame
// travels: plain on a connection that does not pack, in the stored variant
// (read in place) and packed in full (unpacked) on one that does.
TEST_F(OwnSocket, AReportChunkArrivesWholeInEveryFrameForm) {
  const socket_ref ref = Open();
  ASSERT_GE(ref, 0);
  std::string chunk;
  for (int i = 0; i < 300; i++) chunk += "row " + std::to_string(i % 7) + "\t";
  m4area* body = NewM4Area();
  AddToM4Area(body, chunk.data(), int(chunk.size()));
  std::string played;
  g_played = &played;
  const RepObjRunner runner = SetRepObjRunner([](const void* data, int size, unsigned char*, int32_t*) {
    g_played->assign(static_cast<const char*>(data), size_t(size));
  });
  struct Case {
    const char* what;
    int packType;
    bool asIs;
  };
  int32_t stream = 40;
  for (const Case& c : {Case{"plain", 0, true}, Case{"stored variant", 1, true}, Case{"packed in full", 1, false}}) {
    SCOPED_TRACE(c.what);
    uint32_t key = 0;
    {
      ServerLock lock;
      m4socket* s = Slot(ref);
      ASSERT_NE(s, nullptr);
      s->pack_kind = c.packType;
      key = s->pack_key;
    }
    handle_dummy_struct* frame =
        FrameServerMessage(body, smRepObjLast, stream++, 0, EmptyTiming(), c.packType, key, c.asIs);
    ASSERT_NE(frame, nullptr);
    played.clear();
    TreatReceivedMessage(frame, ref, nullptr);
    EXPECT_EQ(ReportQueueBytes(), int64_t(chunk.size()));
    EXPECT_TRUE(CheckROqh());
    EXPECT_EQ(played, chunk);
    EXPECT_EQ(ReportQueueBytes(), 0);
  }
  SetRepObjRunner(runner);
  g_played = nullptr;
  FreeM4Area(body);
}

// The server takes a slot in its login and the client reads the whole
// reply: session, company, build and the token that re-attaches the slot.
TEST_F(OwnSocket, VersionIndependentRegistrationReadsTheServersReplyAndToken) {
  const socket_ref ref = Open();
  ASSERT_GE(ref, 0);
  int16_t company = 1;
  VIRegistration r;
  ASSERT_TRUE(CallVIRegisterAtSV(ref, &company, CodeOfFirstCompany().c_str(), &r));
  EXPECT_EQ(company, 1);
  EXPECT_EQ(r.serverBuild, kBuildNumber);
  EXPECT_EQ(r.serverVersion, 8532);
  EXPECT_EQ(r.clientVersion, 8532);
  const m4_slot_id slot = FindSlot(r.session);
  ASSERT_GE(slot, 0) << r.session;
  EXPECT_EQ(SlotUsage(slot), kSlotDuringLogin);
  EXPECT_EQ(SlotCompany(slot), 1);
  EXPECT_TRUE(SlotTokenMatches(slot, r.token));
  // The client's own connection is back in place.
  EXPECT_EQ(ClientServerSocket(), -1);

  // A code no company has: -5, nothing read.
  const socket_ref other = Open();
  ASSERT_GE(other, 0);
  VIRegistration refused;
  company = 1;
  EXPECT_FALSE(CallVIRegisterAtSV(other, &company, "NO SUCH CODE", &refused));
  EXPECT_EQ(refused.session, -5);
}

// An error alert holds what the network threads hand the main thread,
// but not the reply of a request the main thread itself waits for (a
// reconnect's registration run from inside the alert's event loop): it is
// taken at once instead of failing at the request time-out.
TEST_F(OwnSocket, AReplyTheMainThreadWaitsForIsTakenWhileAnErrorAlertShows) {
  const socket_ref ref = Open();
  ASSERT_GE(ref, 0);
  LogCapture log;
  // Messages are handed over as the desktop program does, through the
  // main thread's run loop.
  const uint8_t fast = ggp->fastProcessing;
  ggp->fastProcessing = 0;
  ggp->errorAlertShowing = 1;
  int16_t company = 1;
  VIRegistration r;
  const bool registered = CallVIRegisterAtSV(ref, &company, CodeOfFirstCompany().c_str(), &r);
  ggp->errorAlertShowing = 0;
  ggp->fastProcessing = fast;
  ASSERT_TRUE(registered) << log.text();
  EXPECT_GT(r.session, 0);
  EXPECT_EQ(r.serverBuild, kBuildNumber);
  EXPECT_EQ(log.count("no reply within the request time-out"), 0) << log.text();
}

int g_playedWhileWaiting = 0;

// A report request answered, its output comes from the server (here a
// plain peer on loopback) while an error alert shows: the wait for the
// output takes it as the wait for a reply does, instead of holding it
// until the wait gives up with nothing played.
TEST_F(OwnSocket, AReportsOutputReachesItsWaitWhileAnErrorAlertShows) {
  int port = 0;
  const int listening = servertest::ListenOnLoopback(1, &port);
  ASSERT_GT(port, 0);
  hstring host;
  host.copyc("127.0.0.1");
  // The server's side: plain, as a server without a certificate answers.
  int server = -1;
  std::thread accepting([&] { server = nettest::accept_plain(listening); });
  int error = 0;
  const socket_ref ref = OpenConnection(host, port, false, s_server, 5, &error);
  accepting.join();
  ASSERT_GE(ref, 0) << error;
  opened_.push_back(ref);
  ASSERT_GE(server, 0);

  m4area* body = NewM4Area();
  const std::string chunk = "the report's only chunk";
  AddToM4Area(body, chunk.data(), int(chunk.size()));
  int packType = 0;
  uint32_t key = 0;
  {
    ServerLock lock;
    m4socket* s = Slot(ref);
    ASSERT_NE(s, nullptr);
    packType = s->pack_kind;
    key = s->pack_key;
  }
  handle_dummy_struct* frame = FrameServerMessage(body, smRepObjLast, 41, 0, EmptyTiming(), packType, key, true);
  FreeM4Area(body);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(send(server, frame, size_t(m4blocksize(frame)), MSG_NOSIGNAL), ssize_t(m4blocksize(frame)));
  m4free(frame);

  // Played as a report's end plays: the output is over.
  g_playedWhileWaiting = 0;
  const RepObjRunner runner = SetRepObjRunner([](const void*, int, unsigned char*, int32_t*) {
    g_playedWhileWaiting++;
    PendingReports().fetch_sub(1);
  });
  ReportRunSettings& settings = ReportSettings();
  const bool waits = settings.waitForReportOutput;
  settings.waitForReportOutput = true;
  const uint8_t fast = ggp->fastProcessing;
  ggp->fastProcessing = 0;
  ggp->errorAlertShowing = 1;
  const int32_t before = PendingReports().load();
  EXPECT_TRUE(WaitForReportOutput(true));
  const int played = g_playedWhileWaiting;
  ggp->errorAlertShowing = 0;
  ggp->fastProcessing = fast;
  settings.waitForReportOutput = waits;
  // Whatever was held is let through before the runner goes.
  for (int i = 0; i < 100 && g_playedWhileWaiting == 0; i++) OnEventPPCpolling2(true);
  SetRepObjRunner(runner);
  PendingReports().store(before);
  close(server);
  close(listening);
  EXPECT_EQ(played, 1);
}

// With as many connections in their login from this address as the
// server admits, the next 164 is refused with status 3, whose reply has
// the short head: the client still reads its fields (outcome -12).
TEST_F(OwnSocket, TheShortHeadOfARefusalForAnotherVersionIsRead) {
  const std::string code = CodeOfFirstCompany();
  int taken = 0;
  VIRegistration r;
  for (int i = 0; i < 20 && r.session != -12; i++) {
    const socket_ref ref = Open();
    ASSERT_GE(ref, 0) << i;
    int16_t company = 1;
    r = VIRegistration();
    ASSERT_TRUE(CallVIRegisterAtSV(ref, &company, code.c_str(), &r)) << i;
    if (r.session > 0) taken++;
    if (r.session == -12) {
      EXPECT_EQ(company, 1);
      EXPECT_EQ(r.serverBuild, kBuildNumber);
    }
  }
  EXPECT_EQ(r.session, -12);
  EXPECT_GT(taken, 0);
  EXPECT_EQ(DuringLoginSlots(std::string()), taken);
}

// Request 94 names company 0 in its header (the list belongs to none): the
// server answers it before checking the company, without any "EnqKey".
TEST_F(OwnSocket, TheCompanyListIsServedWithoutACompanyAndWithoutKeys) {
  Declare({{BlockBegin, "CompaniesBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "CompCode", M4Str, 20},
           {ArrayField, "EnqKey", M4Str, 20}, {EndArray}, {EndBlock}});
  BlockDesc* list = NameToBlock("CompaniesBlock");
  ASSERT_NE(list, nullptr);
  SetThreadCompno(1);
  M4Handle rows = nullptr;
  for (const char* code : {"7", "8"}) {
    row one(list);
    one.set_cstring("CompCode", code);
    one.set_cstring("EnqKey", "topsecret");
    BlockRowInsert(list, &rows, rows ? BlockRowCnt(list, rows) : 0, one.get_dpr());
  }
  ASSERT_EQ(m4_BlockUpdate(list, rows, m4blocksize(rows), true), 0);
  m4free(rows);

  handle_dummy_struct* got = nullptr;
  ASSERT_TRUE(GetServerCompaniesList("127.0.0.1", listener_->port(), list, &got, -1, false));
  ASSERT_NE(got, nullptr);
  M4Handle received = static_cast<M4Handle>(got);
  ASSERT_EQ(BlockRowCnt(list, received), 2);
  for (int i = 0; i < 2; i++) {
    row one(list);
    BlockRowGet(list, received, i, one.get_dpr());
    char text[64] = {0};
    one.get_cstring("CompCode", text);
    EXPECT_EQ(std::string(text), i == 0 ? "7" : "8");
    one.get_cstring("EnqKey", text);
    EXPECT_STREQ(text, "") << i;
  }
  m4free(got);
  EXPECT_EQ(ClientServerSocket(), -1);
}

}  // namespace
