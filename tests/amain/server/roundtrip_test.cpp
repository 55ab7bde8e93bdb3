// Client requests over real loopback sockets in one process: the socket
// layer's listener serves the server side (company 1), the client company
// (2) sends through the socket transport, and both ends are treated by
// this thread's poll step while the client waits.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/m4companies.h"
#include "net/s4events.h"
#include "net/s4received.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "client/m4register.h"
#include "amain/compiler/compfixture.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "base/m4area.h"
#include "engine/d4file.h"
#include "engine/d4index.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"
#include "net/s4listen.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "records/m4locks.h"
#include "records/m4remote.h"
#include "server/s4reception.h"
#include "vm/m4remote.h"
#include "vm/m4vmhooks.h"
#include "vm/q4hash.h"
#include "testenv.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"

using namespace dbfixture;

namespace {

bool RoundPump(const std::function<bool()>& done, int ms) {
  const int64_t until = nettest::now_ms() + ms;
  while (nettest::now_ms() < until) {
    TreatTxQueue(0);
    if (done()) return true;
    usleep(2000);
  }
  return done();
}

// Registers a plain socket at the server the way a client does (request
// 16, unpacked) and reads the reply frame.
bool RawRegister(int fd) {
  m4area* body = NewM4Area();
  WriteRegisterBody(body, 1);
  PrepareMessage(body, mpRegisterAtSV, 0, nullptr, 0, 1);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  nettest::send_all(fd, std::string(bytes.data(), size_t(bytes.length())));
  unsigned char head[6];
  int got = 0;
  return RoundPump([&] {
    ssize_t n = recv(fd, head + got, size_t(6 - got), MSG_DONTWAIT);
    if (n > 0) got += int(n);
    return got == 6;
  }, 3000);
}

class RoundTrip : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    nettest::start_layer();
    nettest::drain_events();
    SetServesClients(true);
    SetRequestTimeoutMs(120000);
    listener_ = new nettest::Listener(s_client);
    ASSERT_TRUE(listener_->ok());
    UseSocketTransport();
    SetServerCompanyAsked(1);
  }
  void TearDown() override {
    SetReconnect(false);
    if (ClientServerSocket() >= 0) CloseSocketNowFn(ClientServerSocket(), "test end");
    SetClientServerSocket(-1, 0);
    RoundPump([] { return SessionCount() == 0; }, 1000);
    delete listener_;
    nettest::drain_events();
    SetM4Transport(nullptr);
    SetServesClients(false);
    DbTest::TearDown();
  }
  bool Connect() { return ConnectToServer("127.0.0.1", listener_->port(), 2); }
  void StoreOrders(int n) {
    SetThreadCompno(1);
    for (int i = 1; i <= n; i++) {
      Rec r(orv);
      FillOrder(r, i);
      ASSERT_TRUE(RecordInsert(orv, r.p()));
    }
  }
  // Reads order n by main key as the client company.
  bool ReadOrder(int n, std::string* name) {
    Rec r(orv);
    r.l("SerNr") = n;
    const bool found = m4_ReadFirstLPMain(orv, r.p(), 1, kIxExact, nullptr, nullptr);
    if (found && name) *name = r.str("Name");
    if (found) {
      EXPECT_EQ(r.l("SerNr"), n);
    }
    return found;
  }
  void BecomeSocketClient() {
    SetCompanyProgMode(2, 3);
    SetThreadCompno(2);
  }
  nettest::Listener* listener_ = nullptr;
};

TEST_F(RoundTrip, RecordsReadByMainKeyComeBackEqualAndAMissingKeyIsNotFound) {
  StoreOrders(100);
  ASSERT_TRUE(Connect());
  BecomeSocketClient();
  for (int i = 1; i <= 100; i++) {
    std::string name;
    ASSERT_TRUE(ReadOrder(i, &name)) << i;
    EXPECT_EQ(name, "Order " + std::to_string(i));
  }
  std::string name = "untouched";
  EXPECT_FALSE(ReadOrder(4711, &name));
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(OutstandingCount(), 0);
}

TEST_F(RoundTrip, ALostConnectionFailsTheNextReadAndReconnectionReadsAgain) {
  StoreOrders(3);
  ASSERT_TRUE(Connect());
  BecomeSocketClient();
  ASSERT_TRUE(ReadOrder(1, nullptr));
  // The server drops every connection: the next read fails, never a blank
  // success, and the program goes on.
  const socket_ref before = ClientServerSocket();
  CloseSocketNowFn(before, "server gone");
  std::string name = "untouched";
  EXPECT_FALSE(ReadOrder(2, &name));
  EXPECT_EQ(name, "untouched");
  // With reconnection on, the request connects and registers again.
  SetReconnect(true);
  ASSERT_TRUE(ReadOrder(3, &name));
  EXPECT_EQ(name, "Order 3");
  EXPECT_GE(ClientServerSocket(), 0);
}

// The client's own registration: a session and a token come back; after
// a lost connection the client re-attaches that session with the token
// instead of registering afresh.
TEST_F(RoundTrip, TheClientsRegistrationGivesASessionAndATokenThatReattaches) {
  StoreOrders(2);
  ASSERT_TRUE(Connect());
  const CompanyEntry* entry = CompanyEntryOf(1);
  ASSERT_NE(entry, nullptr);
  const int32_t session = entry->serverSession;
  ASSERT_GT(session, 0);
  const m4_slot_id slot = FindSlot(session);
  ASSERT_GE(slot, 0);
  EXPECT_TRUE(SlotTokenMatches(slot, entry->token));
  BecomeSocketClient();
  ASSERT_TRUE(ReadOrder(1, nullptr));
  CloseSocketNowFn(ClientServerSocket(), "server gone");
  ASSERT_TRUE(RoundPump([&] { return SlotSocket(slot) < 0; }, 3000));
  SetReconnect(true);
  ASSERT_TRUE(ReadOrder(2, nullptr));
  EXPECT_EQ(CompanyEntryOf(1)->serverSession, session);
  EXPECT_GE(SlotSocket(slot), 0);
}

// A session whose access closes the orders register: its read and its
// insert are refused with "not allowed", and the client keeps its
// connection and session: once the register opens, the next read goes out
// on the same connection without a reconnect.
TEST_F(RoundTrip, ARefusedRequestKeepsTheConnectionAndTheSession) {
  StoreOrders(2);
  ASSERT_TRUE(Connect());
  const int32_t session = CompanyEntryOf(1)->serverSession;
  const m4_slot_id slot = FindSlot(session);
  ASSERT_GE(slot, 0);
  auto closed = std::make_shared<SlotAccessRec>();
  closed->rows.push_back(SlotAccessRow{2, "ORVc", 5});
  SetSlotAccess(slot, closed);
  BecomeSocketClient();
  const socket_ref before = ClientServerSocket();
  LogCapture log;
  std::string name = "untouched";
  EXPECT_FALSE(ReadOrder(1, &name));
  EXPECT_EQ(name, "untouched");
  EXPECT_NE(LastClientRequestFailure().find("status 13"), std::string::npos) << LastClientRequestFailure();
  Rec r(orv);
  FillOrder(r, 3);
  EXPECT_FALSE(RecordInsert(orv, r.p()));
  EXPECT_NE(LastClientRequestFailure().find("status 13"), std::string::npos) << LastClientRequestFailure();
  EXPECT_EQ(ClientServerSocket(), before);
  SetSlotAccess(slot, nullptr);
  ASSERT_TRUE(ReadOrder(2, &name)) << log.text();
  EXPECT_EQ(name, "Order 2");
  EXPECT_EQ(ClientServerSocket(), before);
  EXPECT_EQ(CompanyEntryOf(1)->serverSession, session);
  EXPECT_EQ(SessionCount(), 1);
  EXPECT_EQ(log.count("could not be decoded"), 0) << log.text();
}

// A client that skips its windows' checks still writes no further than
// its user's level of the register lets him: at 2 he reads only, at 3 he
// adds records but changes, locks and removes none, at 4 every write goes
// through. Each refusal is "not allowed" and leaves the stored order as it
// was.
TEST_F(RoundTrip, WritesGoOnlyAsFarAsTheSessionsLevelOfTheRegister) {
  struct Case {
    int16_t level;
    bool insert, change;
  };
  for (const Case c : {Case{2, false, false}, Case{3, true, false}, Case{4, true, true}}) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    SetThreadCompno(1);
    for (int n = 1; n <= 20; n++) {
      Rec gone(orv);
      gone.l("SerNr") = n;
      if (m4_ReadFirstLPMain(orv, gone.p(), 1, kIxExact, nullptr, nullptr)) {
        ASSERT_TRUE(Do_DeletePost(orv, gone.p()));
      }
    }
    StoreOrders(2);
    if (ClientServerSocket() < 0) {
      ASSERT_TRUE(Connect());
    }
    const m4_slot_id slot = FindSlot(CompanyEntryOf(1)->serverSession);
    ASSERT_GE(slot, 0);
    auto access = std::make_shared<SlotAccessRec>();
    access->code = "CLERKS";
    access->defaultLevel = 1;
    access->rows.push_back(SlotAccessRow{2, "ORVc", c.level});
    SetSlotAccess(slot, access);
    BecomeSocketClient();
    LogCapture log;
    auto refused = [] { return LastClientRequestFailure().find("status 13") != std::string::npos; };

    std::string name;
    EXPECT_TRUE(ReadOrder(1, &name));
    EXPECT_EQ(name, "Order 1");

    ClearClientRequestFailure();
    Rec added(orv);
    FillOrder(added, 3);
    EXPECT_EQ(RecordInsert(orv, added.p()), c.insert);
    EXPECT_EQ(refused(), !c.insert) << LastClientRequestFailure();
    EXPECT_EQ(ReadOrder(3, nullptr), c.insert);

    Rec old(orv), changed(orv);
    old.l("SerNr") = 1;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, old.p(), 1, kIxExact, nullptr, nullptr));
    {
      ClearClientRequestFailure();
      ScopedImage current(orv);
      hstring holder;
      const int16_t locked = m4_LockForUpdate(orv, old.p(), current.get(), 0, nullptr, nullptr, nullptr, holder);
      EXPECT_EQ(locked != 0, c.change);
      EXPECT_EQ(refused(), !c.change) << LastClientRequestFailure();
      if (locked != 0) m4_UnlockPost(orv, old.p(), nullptr, nullptr);
    }
    CopyPost(orv, old.p(), changed.p());
    changed.set("Name", "Changed");
    ClearClientRequestFailure();
    int16_t error = 0;
    EXPECT_EQ(m4_UpdatePostID4(orv, changed.p(), old.p(), &error, -1), c.change);
    EXPECT_EQ(refused(), !c.change) << LastClientRequestFailure();
    ASSERT_TRUE(ReadOrder(1, &name));
    EXPECT_EQ(name, c.change ? "Changed" : "Order 1");
    // A store is an insert unless it is asked to update.
    ClearClientRequestFailure();
    Rec stored(orv);
    FillOrder(stored, 10);
    EXPECT_EQ(RecordStore(orv, stored.p(), false), c.insert);
    EXPECT_EQ(refused(), !c.insert) << LastClientRequestFailure();
    EXPECT_EQ(ReadOrder(10, nullptr), c.insert);

    Rec second(orv);
    second.l("SerNr") = 2;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, second.p(), 1, kIxExact, nullptr, nullptr));
    ClearClientRequestFailure();
    (void)m4_Remove(orv, second.p(), 0, nullptr, -1);
    EXPECT_EQ(refused(), !c.change) << LastClientRequestFailure();
    EXPECT_EQ(ReadOrder(2, nullptr), !c.change);
    EXPECT_EQ(log.count("may not"), (c.insert ? 0 : 2) + (c.change ? 0 : 3)) << log.text();
    SetSlotAccess(slot, nullptr);
  }
}

TEST_F(RoundTrip, WithoutAServerARequestFailsWithTheConnectionLostStatus) {
  SetClientServerSocket(-1, 0);
  m4area* body = NewM4Area();
  handle_dummy_struct* reply = nullptr;
  mem_reader reader;
  EXPECT_FALSE(SendM4Message(mpServerIsAlive, body, &reply, &reader));
  EXPECT_TRUE(reader.failed);
  EXPECT_EQ(reply, nullptr);
  FreeM4Area(body);
  EndMessage(reader);
}

TEST_F(RoundTrip, RequestsWithoutARegisteredSessionAreRefusedAndTheRealClientIsStillServed) {
  StoreOrders(1);
  ASSERT_TRUE(Connect());
  BecomeSocketClient();
  // A second connection that never registered asks for a record.
  int fd = nettest::connect_to(listener_->port());
  ASSERT_GE(fd, 0);
  m4area* body = NewM4Area();
  ROSendCStr(body, "ORVc");
  PrepareMessage(body, mpReadFirstMain, 1, nullptr, 0, 7);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  nettest::send_all(fd, std::string(bytes.data(), size_t(bytes.length())));
  // The stranger's connection is closed.
  char buffer[256];
  EXPECT_TRUE(RoundPump([&] { return recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0; }, 3000));
  close(fd);
  EXPECT_TRUE(ReadOrder(1, nullptr));
}

// Hostile frames on the server's listener: each is dropped and its
// connection closed; the process goes on.
TEST_F(RoundTrip, ShortAndBadlyPackedRequestsAreDroppedAndTheirConnectionsClosed) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string badPack(60, '\x55');
  badPack[0] = 0;
  badPack[1] = 0;
  badPack[2] = 0;
  badPack[3] = 0;
  badPack[4] = 0;
  badPack[5] = 60;
  badPack[14] = 0;
  badPack[15] = 18;  // a packed request type
  badPack[20] = 0;
  badPack[21] = 0;
  badPack[22] = 0x10;
  badPack[23] = 0;  // states 4096 unpacked bytes
  const Case cases[] = {
      {"frame of 10 bytes", nettest::frame(10, "abcd")},
      {"request of 40 bytes", nettest::frame(8, std::string(34, 'x'))},
      {"bad packing", badPack},
  };
  for (const Case& c : cases) {
    const int dropped = GetReceivedCounts().droppedFrames;
    int fd = nettest::connect_to(listener_->port());
    ASSERT_GE(fd, 0) << c.name;
    // Registered first: the socket's frames are then packed.
    ASSERT_TRUE(RawRegister(fd)) << c.name;
    nettest::send_all(fd, c.bytes);
    char buffer[64];
    EXPECT_TRUE(RoundPump([&] { return recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0; }, 3000)) << c.name;
    EXPECT_EQ(GetReceivedCounts().droppedFrames, dropped + 1) << c.name;
    close(fd);
  }
}

// The server's end of a connection, cut at the next device flush of the
// database: the flush that makes a commit durable comes before the
// commit's reply is let out, so the client never reads that reply.
std::atomic<int> g_cutFd{-1};

// Set: the cut also makes the client forget its session, so that it
// registers afresh, as after a restart of the server.
std::atomic<bool> g_cutSession{false};

void CutAtFlush(int kind, uint64_t, const void*, int) {
  if (kind != 1) return;
  const int fd = g_cutFd.exchange(-1);
  if (fd < 0) return;
  if (g_cutSession.exchange(false)) CompanyEntryOf(1)->serverSession = 0x7fff0000;
  shutdown(fd, SHUT_RDWR);
}

// The server's check of an order, counted by state (1 new, 2 changed):
// a new one without a number gets the next free one, as in a register
// that numbers its records.
std::atomic<int> g_orderChecks[3];

int NumberNewOrder(FileDesc2* reg, void* record, void*, int state, int, int) {
  if (state < 1 || state > 2) return 0;
  g_orderChecks[state]++;
  if (state != 1) return 0;
  int32_t& number = *reinterpret_cast<int32_t*>(static_cast<char*>(record) + FieldNameDescC(reg, "SerNr")->fo);
  if (number != 0) return 0;
  Rec probe(reg);
  for (number = 1;; number++) {
    probe.l("SerNr") = number;
    if (!m4_ReadFirstLPMain(reg, probe.p(), 1, kIxExact, nullptr, nullptr)) return 0;
  }
}

// A write whose reply is lost after the server committed it: the client
// reconnects, re-attaches its session and sends the request again. The
// server answers the request it has answered already from what it sent,
// and does not run it a second time.
class LostReply : public RoundTrip {
 protected:
  void SetUp() override {
    RoundTrip::SetUp();
    ASSERT_TRUE(Connect());
    session_ = CompanyEntryOf(1)->serverSession;
    slot_ = FindSlot(session_);
    ASSERT_GE(slot_, 0);
    BecomeSocketClient();
    SetReconnect(true);
    RegisterNativeHook("ORVcRecordCheck", NumberNewOrder);
    SetAllFideToClosed();
    for (auto& n : g_orderChecks) n = 0;
  }
  void TearDown() override {
    RegisterNativeHook("ORVcRecordCheck", nullptr);
    SetAllFideToClosed();
    D4SetFileHook(nullptr);
    g_cutFd = -1;
    g_cutSession = false;
    SetThreadCompno(1);
    RoundTrip::TearDown();
  }
  // The next commit of the server cuts the session's connection.
  void CutAtNextCommit() {
    int fd = -1;
    {
      ServerLock lock;
      if (const m4socket* s = Slot(SlotSocket(slot_))) fd = s->fd;
    }
    ASSERT_GE(fd, 0);
    g_cutFd = fd;
    D4SetFileHook(CutAtFlush);
  }
  // The connection was cut, and the same session goes on on a new one.
  void ExpectCutAndReattached() {
    EXPECT_EQ(g_cutFd.load(), -1) << "no commit cut the connection";
    EXPECT_GE(ClientServerSocket(), 0);
    EXPECT_EQ(CompanyEntryOf(1)->serverSession, session_);
  }
  // The orders stored at the server, by number, among 1..20.
  std::vector<int> StoredOrders() {
    const int saved = GetThreadCompno();
    SetThreadCompno(1);
    std::vector<int> found;
    for (int n = 1; n <= 20; n++) {
      Rec r(orv);
      r.l("SerNr") = n;
      if (m4_ReadFirstLPMain(orv, r.p(), 1, kIxExact, nullptr, nullptr)) found.push_back(n);
    }
    SetThreadCompno(saved);
    return found;
  }
  std::string StoredName(int n) {
    const int saved = GetThreadCompno();
    SetThreadCompno(1);
    Rec r(orv);
    r.l("SerNr") = n;
    std::string name = m4_ReadFirstLPMain(orv, r.p(), 1, kIxExact, nullptr, nullptr) ? r.str("Name") : "";
    SetThreadCompno(saved);
    return name;
  }
  int32_t session_ = 0;
  m4_slot_id slot_ = -1;
};

TEST_F(LostReply, AnInsertWhoseReplyWasLostIsStoredOnce) {
  ASSERT_NO_FATAL_FAILURE(CutAtNextCommit());
  Rec r(orv);
  FillOrder(r, 0);
  int32_t id = -1;
  int16_t error = -1;
  const bool inserted = m4_InsertPost1(orv, r.p(), &id, &error, -1);
  ExpectCutAndReattached();
  EXPECT_TRUE(inserted);
  EXPECT_EQ(error, 0);
  EXPECT_GE(id, 0);
  EXPECT_EQ(r.l("SerNr"), 1);
  EXPECT_EQ(g_orderChecks[1], 1);
  EXPECT_EQ(StoredOrders(), std::vector<int>{1});
  // The session goes on: the next insert is served as usual.
  Rec next(orv);
  FillOrder(next, 0);
  EXPECT_TRUE(m4_InsertPost1(orv, next.p(), &id, &error, -1));
  EXPECT_EQ(next.l("SerNr"), 2);
  EXPECT_EQ(StoredOrders(), (std::vector<int>{1, 2}));
}

TEST_F(LostReply, AnUpdateOrADeleteWhoseReplyWasLostIsDoneOnceAndReportedDone) {
  StoreOrders(3);
  BecomeSocketClient();
  {
    SCOPED_TRACE("update");
    Rec old(orv), changed(orv);
    old.l("SerNr") = 2;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, old.p(), 1, kIxExact, nullptr, nullptr));
    CopyPost(orv, old.p(), changed.p());
    changed.set("Name", "Changed once");
    ASSERT_NO_FATAL_FAILURE(CutAtNextCommit());
    int16_t error = -1;
    const bool updated = m4_UpdatePostID4(orv, changed.p(), old.p(), &error, -1);
    ExpectCutAndReattached();
    EXPECT_TRUE(updated);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(g_orderChecks[2], 1);
    EXPECT_EQ(StoredName(2), "Changed once");
  }
  {
    SCOPED_TRACE("delete");
    Rec gone(orv);
    gone.l("SerNr") = 3;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, gone.p(), 1, kIxExact, nullptr, nullptr));
    ASSERT_NO_FATAL_FAILURE(CutAtNextCommit());
    const bool removed = m4_Remove(orv, gone.p(), 0, nullptr, -1);
    ExpectCutAndReattached();
    EXPECT_TRUE(removed);
    // A removal is told by the record that took the removed one's place.
    EXPECT_NE(gone.l("SerNr"), 3);
    EXPECT_EQ(StoredOrders(), (std::vector<int>{1, 2}));
  }
}

// Remote calls whose reply is lost: the client re-attaches and sends the
// call again. RpStore stores an order (an updating routine: served on the
// main thread, the connection cut at its commit's flush); RpMark only
// logs, on a script thread whose answer goes out later on its own path
// (the connection cut as that answer is sent).
constexpr const char kRemoteRoutines[] =
    "GLOBAL UPDATING FUNCTION LONGINT RpStore(LONGINT n, STRING name) BEGIN\n"
    "  RECORD ORVc r;\n"
    "  RECORDNEW(r);\n"
    "  r.SerNr = n;\n"
    "  r.CustCode = \"C001\";\n"
    "  r.Name = name;\n"
    "  RpStore = -1;\n"
    "  IF RECORDINSERT(r, false) BEGIN RpStore = r.SerNr; END;\n"
    "END;\n"
    "GLOBAL FUNCTION LONGINT RpMark(LONGINT n, STRING name) BEGIN\n"
    "  LogText(0, \"remote mark \" & name);\n"
    "  RpMark = n * 3;\n"
    "END;\n";

// The body of routine(n, name), from the queue flag on.
void WriteRemoteCall(m4area* b, const char* routine, int32_t n, const char* name) {
  ROSendBool(b, 0);
  ROSendInt(b, 0);  // code level
  ROSendInt(b, 2);  // call kind
  for (int16_t v : {int16_t(2), int16_t(21), int16_t(STYP_LONGINT), int16_t(0), int16_t(0)}) ROSendInt(b, v);
  hstring text;
  ROSendStrm(b, text.copyc(routine));
  ROSendInt(b, 2);
  ROSendInt(b, 4);
  ROSendBlock(b, "\x0C\x00\x04\x00", 4);
  ROSendInt(b, STYP_LONGINT);
  ROSendLong(b, n);
  ROSendInt(b, STYP_STR);
  ROSendStrm(b, text.copyc(name));
}

// The server's sending of a script thread's answer, and the same with
// the connection g_cutFd names cut just before it.
bool (*g_replyToSlot)(m4_slot_id, m4area*, int32_t, int32_t) = nullptr;

// Set: after the cut the answer waits until the server has seen the
// call sent again while it still ran.
const LogCapture* g_replayLog = nullptr;

bool CutThenReply(m4_slot_id slot, m4area* body, int32_t counter, int32_t requestId) {
  const int fd = g_cutFd.exchange(-1);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  if (fd >= 0 && g_replayLog) {
    const int64_t until = nettest::now_ms() + 30000;
    while (g_replayLog->count("again while it runs") == 0 && nettest::now_ms() < until) usleep(2000);
  }
  return g_replyToSlot(slot, body, counter, requestId);
}

class LostRemoteReply : public LostReply {
 protected:
  void SetUp() override {
    LostReply::SetUp();
    exec_ = GetThreadExec();
    if (!exec_) exec_ = NewExecp();
    object_ = dir_.file("rp.qob");
    ASSERT_TRUE(LoadTestUnit(exec_, dir_.file("rp.qsl"), object_, kRemoteRoutines));
    g_replyToSlot = gVmHooks.replyToSlot;
    BecomeSocketClient();
  }
  void TearDown() override {
    gVmHooks.replyToSlot = g_replyToSlot;
    g_replayLog = nullptr;
    EXPECT_TRUE(WaitRemoteThreadCalls(60000));
    UnmapQob(object_.c_str());
    LostReply::TearDown();
  }
  // Calls routine(n, name) as request type; the call's result, or -100
  // when the call failed.
  int32_t Call(int16_t type, const char* routine, int32_t n, const char* name) {
    m4area* body = NewM4Area();
    WriteRemoteCall(body, routine, n, name);
    handle_dummy_struct* reply = nullptr;
    mem_reader reader;
    const bool answered = SendM4Message(type, body, &reply, &reader);
    FreeM4Area(body);
    int32_t result = -100;
    if (answered && !reader.failed && reader.get_int() == STYP_LONGINT) result = reader.get_long();
    EndMessage(reader);
    return result;
  }
  glExecType* exec_ = nullptr;
  TempFolder dir_;
  std::string object_;
};

TEST_F(LostRemoteReply, AStoringCallIsStoredOnceAndItsResultAnswered) {
  ASSERT_NO_FATAL_FAILURE(CutAtNextCommit());
  EXPECT_EQ(Call(mpRemoteCall, "RpStore", 7, "Remote order"), 7);
  ExpectCutAndReattached();
  EXPECT_EQ(g_orderChecks[1], 1);
  EXPECT_EQ(StoredOrders(), std::vector<int>{7});
  EXPECT_EQ(StoredName(7), "Remote order");
  // The session goes on: the next call is served as usual.
  BecomeSocketClient();
  EXPECT_EQ(Call(mpRemoteCall, "RpStore", 8, "Next order"), 8);
  EXPECT_EQ(StoredOrders(), (std::vector<int>{7, 8}));
}

TEST_F(LostRemoteReply, ACallAnsweredFromAScriptThreadRunsOnceAndItsResultIsAnswered) {
  const struct {
    const char* what;
    bool whileRunning;  // the call comes again before the thread answers
    int32_t n;
  } cases[] = {{"sent again as it ends", false, 5}, {"sent again while it runs", true, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    int fd = -1;
    {
      ServerLock lock;
      if (const m4socket* s = Slot(SlotSocket(slot_))) fd = s->fd;
    }
    ASSERT_GE(fd, 0);
    g_replayLog = c.whileRunning ? &log : nullptr;
    g_cutFd = fd;
    gVmHooks.replyToSlot = CutThenReply;
    const std::string name = "call " + std::to_string(c.n);
    EXPECT_EQ(Call(mpRemoteCallBGThread, "RpMark", c.n, name.c_str()), 3 * c.n);
    ExpectCutAndReattached();
    EXPECT_TRUE(WaitRemoteThreadCalls(60000));
    gVmHooks.replyToSlot = g_replyToSlot;
    g_replayLog = nullptr;
    EXPECT_EQ(log.count("remote mark " + name), 1) << log.text();
    // Without the wait the call may come again before or after the answer
    // is kept: either way it runs once.
    if (c.whileRunning) {
      EXPECT_EQ(log.count("again while it runs"), 1) << log.text();
    }
    // The next one is run and answered as usual.
    BecomeSocketClient();
    EXPECT_EQ(Call(mpRemoteCallBGThread, "RpMark", 10 * c.n, "next"), 30 * c.n);
    EXPECT_TRUE(WaitRemoteThreadCalls(60000));
    EXPECT_EQ(log.count("remote mark next"), 1) << log.text();
  }
}

// A server that no longer knows the session (restarted after the commit
// was flushed) cannot tell whether it did the request: the insert is not
// sent again under the new session, and the client is told that it may
// have been stored. Reads go on as before.
TEST_F(LostReply, AChangeIsNotSentAgainToASessionTheServerDoesNotKnow) {
  g_cutSession = true;
  ASSERT_NO_FATAL_FAILURE(CutAtNextCommit());
  Rec r(orv);
  FillOrder(r, 0);
  int32_t id = -1;
  int16_t error = -1;
  EXPECT_FALSE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
  EXPECT_EQ(g_cutFd.load(), -1) << "no commit cut the connection";
  EXPECT_NE(CompanyEntryOf(1)->serverSession, session_);
  bool unreachable = true;
  EXPECT_NE(LastClientRequestFailure(&unreachable).find("may have been stored"), std::string::npos)
      << LastClientRequestFailure();
  // Not "out of reach": a window would save it again at once.
  EXPECT_FALSE(unreachable);
  EXPECT_EQ(g_orderChecks[1], 1);
  EXPECT_EQ(StoredOrders(), std::vector<int>{1});
  EXPECT_TRUE(ReadOrder(1, nullptr));
  EXPECT_EQ(OutstandingCount(), 0);
}

}  // namespace
