// Live synchronisation: the set-up's register lists, the record push from
// a client over the loopback (request 75) and from a server to its client
// (messages 9, 7 and 10), the client's batches and the messages that are
// dropped. Company 1 is the server's database, company 3 a local company
// standing for the client's own database; both live in one file.
#include <string>
#include <vector>

#include "base/m4workstate.h"
#include "base/m4area.h"
#include "client/m4seams.h"
#include "client/m4servermsg.h"
#include "dbfixture.h"
#include "engine/d4file.h"
#include "engine/d4state.h"
#include "records/m4livesync.h"
#include "records/m4loginhooks.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "base/m4workstate.h"
#include "sync/y4autosync.h"
#include "sync/y4syncround.h"
#include "testenv.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "vm/m4routines.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

using namespace dbfixture;

// What the register hooks saw.
struct HookLog {
  int syncCalls = 0;
  int afterCalls = 0;
  int afterExisted = 0;
  std::vector<int64_t> flushesAtSync;  // the engine's commits when each record came
  std::string origin;
  bool refuseOdd = false;  // "RecordShouldBeSynchronised" refuses odd numbers
  bool syncAgrees = true;
  int syncingSeen = 0;  // calls that saw the sync-store flag set
};
HookLog g_hooks;

FileDesc2* g_ls = nullptr;

int SerNrOf(void* image) {
  record r(g_ls, image, nullptr);
  const int n = r.get_long("SerNr");
  r.abandon();
  return n;
}

int RecordSyncHook(FileDesc2*, void*, void*, int, int, int) {
  g_hooks.syncCalls++;
  g_hooks.flushesAtSync.push_back(int64_t(D4E().delayedFlushes));
  g_hooks.origin = SyncHookOrigin();
  g_hooks.syncingSeen += SyncStoreRunning() ? 1 : 0;
  return g_hooks.syncAgrees ? 1 : 0;
}
int RecordSyncAfterHook(FileDesc2*, void*, void*, int existed, int, int) {
  g_hooks.afterCalls++;
  g_hooks.afterExisted += existed;
  return 0;
}
int ShouldHook(FileDesc2*, void* image, void*, int, int, int) {
  return g_hooks.refuseOdd && SerNrOf(image) % 2 == 1 ? 0 : 1;
}

// The server's pushes go straight to the client's handling, with the
// thread working as the client meanwhile.
std::vector<int16_t> g_kinds;
void ToClient(socket_ref socket, int16_t kind, const hstring& body) {
  g_kinds.push_back(kind);
  const bool serving = ServingClient();
  const int company = GetThreadCompno();
  SetServingClient(false);
  mem_reader in;
  in.set(body.data(), body.length(), 0);
  bool flag = true;
  (void)TreatServerPush(socket, kind, in, body.data(), body.length(), &flag);
  SetServingClient(serving);
  SetThreadCompno(company);
}

class LiveSync : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    Declare({{RecordBegin, "LsVc"}, {AutosyncRegister}, {RecordField, "SerNr", M4Long},
             {RecordField, "Name", M4Str, 40}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "PollRegWithSyncVc"}, {RecordField, "VcName", M4Str, 40}, {RecordField, "Closedf", M4Int},
             {RecordField, "FromCompCode", M4Str, 20}, {RecordField, "ServerIP", M4Str, 60},
             {RecordField, "UserCode", M4Str, 20}, {MainKeyBegin, "VcName"}, {KeySegment, "VcName"}, {EndRecord}});
    Declare({{RecordBegin, "WhOpenVc"}, {AutosyncRegister}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    // Registers and a block the set-up names (only declared ones join).
    for (const char* name : {"GlobalUserVc", "RegisterDefinitionVc", "AccessVc", "CUVc", "VARVc"})
      Declare({{RecordBegin, name}, {AutosyncRegister}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"},
               {KeySegment, "Code"}, {EndRecord}});
    Declare({{BlockBegin, "MainStockBlock"}, {RecordField, "Note", M4Str, 20}, {AutosyncBlock, "", M4NoType, 0, "fields"},
             {EndBlock}});
    g_ls = NameToVc(ggp, "LsVc");
    ASSERT_NE(g_ls, nullptr);
    SetCompanyProgMode(3, 0);
    g_hooks = HookLog();
    g_kinds.clear();
    RegisterNativeHook("LsVcRecordSync", RecordSyncHook);
    RegisterNativeHook("LsVcRecordSyncAfter", RecordSyncAfterHook);
    RegisterNativeHook("LsVcRecordShouldBeSynchronised", ShouldHook);
    SetAllFideToClosed();
    InstallLiveSyncClientHooks();
    ClearAutoSync();
    ForgetLiveSyncSetUp();
  }
  void TearDown() override {
    SetServerMessageSender(nullptr);
    SetServingClient(false);
    SetThreadSlotno(-1);
    ClearAutoSync();
    ForgetLiveSyncSetUp();
    ClearQslRoutines();
    ggp->cmd.server = 0;
    DbTest::TearDown();
  }
  void Store(int company, int from, int to, const std::string& prefix = "Name ") {
    const int saved = GetThreadCompno();
    SetThreadCompno(company);
    for (int n = from; n <= to; n++) {
      record r(g_ls);
      r.set_long("SerNr", n);
      r.set_cstring("Name", (prefix + std::to_string(n)).c_str());
      ASSERT_TRUE(RecordInsert(g_ls, r.get_dpr())) << n;
    }
    SetThreadCompno(saved);
  }
  // The name stored for n in the company; "-" when none.
  std::string NameIn(int company, int n) {
    const int saved = GetThreadCompno();
    SetThreadCompno(company);
    record r(g_ls);
    r.set_long("SerNr", n);
    std::string out = "-";
    if (m4_ReadFirstLPMain(g_ls, r.get_dpr(), 0, kIxExact, nullptr, nullptr)) {
      char name[64];
      r.get_cstring("Name", name);
      out = name;
    }
    SetThreadCompno(saved);
    return out;
  }
  int CountIn(int company) {
    int count = 0;
    for (int n = 1; n <= 40; n++) count += NameIn(company, n) != "-";
    return count;
  }
  static bool Has(const std::vector<AutoSyncEntry>& list, const char* name) {
    for (const AutoSyncEntry& e : list)
      if (e.name == name) return true;
    return false;
  }
  // A record-sync message as a peer would write it.
  static hstring Message(int16_t company, const char* reg, int n) {
    m4area* body = NewM4Area();
    ROSendInt(body, company);
    ROSendCStr(body, reg);
    if (FileDesc2* desc = NameToVc(ggp, reg)) {
      record r(desc);
      r.set_long("SerNr", n);
      r.set_cstring("Name", "pushed");
      ROSendPost(body, desc, r.get_dpr());
    }
    ROSendStrp(body, reinterpret_cast<const unsigned char*>("\x04peer"));
    hstring bytes;
    M4AreaToHStr(body, bytes);
    FreeM4Area(body);
    return bytes;
  }
};

std::vector<int64_t> g_setupCompanies;
bool OnSetupSync(const std::vector<QslArg>& args) {
  g_setupCompanies.push_back(args.empty() ? -99 : args[0].number);
  return true;
}

TEST_F(LiveSync, SetUpAddsTheOnceRegistersOnlyOnce) {
  // The warehouse poll list of company 1: one open, one closed.
  SetThreadCompno(1);
  for (auto [name, closed] : {std::pair{"WhOpenVc", 0}, std::pair{"WhClosedVc", 1}}) {
    record r(NameToVc(ggp, "PollRegWithSyncVc"));
    r.set_cstring("VcName", name);
    r.set_integer("Closedf", int16_t(closed));
    r.set_cstring("FromCompCode", "1");
    r.set_cstring("ServerIP", "127.0.0.1");
    r.set_cstring("UserCode", "U");
    ASSERT_TRUE(RecordInsert(r.get_fnr(), r.get_dpr()));
  }
  LiveSyncSwitches s;
  s.fullLiveSync = true;
  SetLiveSyncSwitches(s);
  g_setupCompanies.clear();
  QslRegisterRoutine("OnSetupSync", OnSetupSync);

  SetUpLiveSync(1, true);
  const auto first = AutoSyncRegisters(1);
  for (const char* name : {"WhOpenVc", "AccessVc", "CUVc", "VARVc"}) EXPECT_TRUE(Has(first, name)) << name;
  // The registers kept once for all companies join for company 0.
  for (const char* name : {"GlobalUserVc", "RegisterDefinitionVc"}) EXPECT_TRUE(Has(AutoSyncRegisters(0), name)) << name;
  EXPECT_FALSE(Has(first, "WhClosedVc"));
  EXPECT_FALSE(Has(first, "MailVc"));  // no background mail sync
  EXPECT_TRUE(Has(AutoSyncBlocks(1), "MainStockBlock"));
  EXPECT_TRUE(LiveSyncSetUpDone());
  EXPECT_TRUE(AutosyncTaskExists());

  // A second set-up, for company 3: its own registers, none of the once.
  SetUpLiveSync(3, true);
  const auto third = AutoSyncRegisters(3);
  EXPECT_TRUE(Has(third, "CUVc"));
  EXPECT_FALSE(Has(third, "GlobalUserVc"));
  EXPECT_FALSE(Has(third, "RegisterDefinitionVc"));
  EXPECT_EQ(g_setupCompanies, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(V()->holdCnt, 0);

  // A server adds only the warehouse registers.
  ClearAutoSync();
  ggp->cmd.server = 1;
  SetUpLiveSync(1, true);
  EXPECT_EQ(AutoSyncRegisters(1).size(), 1u);
  EXPECT_TRUE(Has(AutoSyncRegisters(1), "WhOpenVc"));
}

// A login's set-up: the switches are read from the settings (none
// declared here: all off, whatever the run had), a live-sync company joins
// the automatic sync with its user registers and asks for it; a later
// login of a client company adds nothing.
TEST_F(LiveSync, ALiveSyncLoginSetsTheCompanyUp) {
  SetThreadCompno(1);
  LiveSyncSwitches s;
  s.fullLiveSync = true;
  SetLiveSyncSwitches(s);
  LoginRecordsSetUp(3, 3, false);
  EXPECT_TRUE(AutoSyncRegisters(3).empty());
  EXPECT_EQ(SyncWantedStatus(), 0);
  EXPECT_FALSE(GetLiveSyncSwitches().fullLiveSync);
  LoginRecordsSetUp(1, 4, false);
  EXPECT_TRUE(Has(AutoSyncRegisters(0), "RegisterDefinitionVc"));
  EXPECT_FALSE(Has(AutoSyncRegisters(1), "CUVc"));
  EXPECT_TRUE(LiveSyncSetUpDone());
  EXPECT_EQ(SyncWantedStatus(), 1);
  EXPECT_EQ(V()->holdCnt, 0);
}

// A client pushes its records to its server with request 75; the server
// stores them through the register's hooks.
TEST_F(LiveSync, AClientPushesRecordsOverTheLoopback) {
  Store(3, 1, 6);
  SetLoopbackServer(1);
  ResetLoopbackCounts();
  SetThreadCompno(3);
  const uint64_t next = m4_SyncRegister(g_ls, 3, 1, 0, "office");
  EXPECT_EQ(LoopbackCount(mpSyncPost), 6);
  EXPECT_EQ(g_hooks.syncCalls, 6);
  EXPECT_EQ(g_hooks.origin, "office");
  EXPECT_EQ(g_hooks.afterCalls, 6);
  EXPECT_EQ(g_hooks.afterExisted, 0);
  for (int n = 1; n <= 6; n++) EXPECT_EQ(NameIn(1, n), "Name " + std::to_string(n));
  EXPECT_NE(next, 0u);

  // Nothing new after the answer: nothing sent, the same sequence back
  // (never one past it, which would skip the next record).
  EXPECT_EQ(m4_SyncRegister(g_ls, 3, 1, next, "office"), next);
  EXPECT_EQ(LoopbackCount(mpSyncPost), 6);
  Store(3, 7, 7);
  EXPECT_GT(m4_SyncRegister(g_ls, 3, 1, next, "office"), next);
  EXPECT_EQ(LoopbackCount(mpSyncPost), 7);
  EXPECT_EQ(NameIn(1, 7), "Name 7");

  // Identical records run no hook and write nothing.
  g_hooks.syncCalls = 0;
  (void)m4_SyncRegister(g_ls, 3, 1, 0, "office");
  EXPECT_EQ(g_hooks.syncCalls, 0);

  // Records the register's test refuses are not sent.
  g_hooks.refuseOdd = true;
  Store(3, 8, 11);
  ResetLoopbackCounts();
  (void)m4_SyncRegister(g_ls, 3, 1, next, "office");
  EXPECT_EQ(LoopbackCount(mpSyncPost), 2);  // 7, 9 and 11 refused: 8 and 10
  EXPECT_EQ(NameIn(1, 9), "-");
  EXPECT_EQ(NameIn(1, 10), "Name 10");
  EXPECT_EQ(GetThreadCompno(), 3);
}

TEST_F(LiveSync, ARegisterWithoutRecordSyncChecksButNeverStores) {
  RegisterNativeHook("LsVcRecordSync", nullptr);
  SetAllFideToClosed();
  Store(3, 1, 3);
  SetLoopbackServer(1);
  SetThreadCompno(3);
  (void)m4_SyncRegister(g_ls, 3, 1, 0, "office");
  EXPECT_EQ(CountIn(1), 0);
  EXPECT_EQ(g_hooks.afterCalls, 0);
  // A hook that says no stores nothing either.
  RegisterNativeHook("LsVcRecordSync", RecordSyncHook);
  SetAllFideToClosed();
  g_hooks.syncAgrees = false;
  (void)m4_SyncRegister(g_ls, 3, 1, 0, "office");
  EXPECT_EQ(g_hooks.syncCalls, 3);
  EXPECT_EQ(CountIn(1), 0);
}

// A server pushes 23 records in one batch: the client commits before the
// 11th and the 22nd record and at the batch's end.
TEST_F(LiveSync, AServerBatchIsCommittedEveryElevenRecords) {
  Store(1, 1, 23);
  // Commits are counted as delayed flushes (the outermost flush of a hold).
  D4E().delayFlush = true;
  SetServerMessageSender(ToClient);
  const m4_slot_id slot = OpenSession("AA", 11);
  ASSERT_GE(slot, 0);
  SetThreadSlotno(slot);
  SetServingClient(true);
  SetThreadCompno(1);
  const uint64_t next = m4_SyncRegister(g_ls, 1, 3, 0, "hq");
  SetServingClient(false);
  EXPECT_NE(next, 0u);
  ASSERT_EQ(g_kinds.size(), 25u);
  EXPECT_EQ(g_kinds.front(), smSyncBegin);
  EXPECT_EQ(g_kinds.back(), smSyncEnd);
  EXPECT_FALSE(SyncBatchOpen());
  EXPECT_FALSE(ReceivingSync());
  EXPECT_EQ(V()->holdCnt, 0);
  EXPECT_EQ(CountIn(3), 23);
  EXPECT_EQ(NameIn(3, 23), "Name 23");
  // Committed only before records 11 and 22, and at the end.
  ASSERT_EQ(g_hooks.flushesAtSync.size(), 23u);
  std::vector<int> committedBefore;
  for (size_t i = 1; i < 23; i++)
    if (g_hooks.flushesAtSync[i] != g_hooks.flushesAtSync[i - 1]) committedBefore.push_back(int(i) + 1);
  EXPECT_EQ(committedBefore, (std::vector<int>{11, 22}));
  EXPECT_GT(int64_t(D4E().delayedFlushes), g_hooks.flushesAtSync.back());
  EXPECT_EQ(g_hooks.origin, "hq");
  EXPECT_EQ(g_hooks.syncingSeen, 23);  // scripts' AUTOSYNCING is on while each is stored
  EXPECT_FALSE(SyncStoreRunning());

  // A push with nothing after the sequence: messages 9 and 10 alone.
  g_kinds.clear();
  SetServingClient(true);
  EXPECT_EQ(m4_SyncRegister(g_ls, 1, 3, next, "hq"), next);
  SetServingClient(false);
  EXPECT_EQ(g_kinds, (std::vector<int16_t>{smSyncBegin, smSyncEnd}));
  CloseSession(slot);
}

// A batch whose end never comes is ended by a second begin or by the lost
// connection; an end without a begin changes nothing.
TEST_F(LiveSync, AnOpenBatchEndsAtASecondBeginOrALostConnection) {
  D4E().delayFlush = true;
  SetThreadCompno(3);
  ServerMessageHooks().syncBeginEnd(false);
  EXPECT_EQ(V()->holdCnt, 0);
  EXPECT_FALSE(SyncBatchOpen());

  ServerMessageHooks().syncBeginEnd(true);
  EXPECT_TRUE(SyncBatchOpen());
  EXPECT_EQ(V()->holdCnt, 1);
  for (int n = 1; n <= 3; n++) {
    hstring m = Message(3, "LsVc", n);
    mem_reader in;
    in.set(m.data(), m.length(), 0);
    ServerMessageHooks().syncPost(in);
  }
  const int64_t before = D4E().delayedFlushes;
  ServerMessageHooks().syncBeginEnd(true);
  EXPECT_GT(D4E().delayedFlushes, before);  // the three were committed
  EXPECT_TRUE(SyncBatchOpen());
  EXPECT_EQ(V()->holdCnt, 1);

  ServerMessageHooks().connectionClosed(5);
  EXPECT_FALSE(SyncBatchOpen());
  EXPECT_EQ(V()->holdCnt, 0);
  EXPECT_EQ(CountIn(3), 3);
  // Safe mode again: the next write commits on its own.
  Store(3, 30, 30);
  EXPECT_EQ(NameIn(3, 30), "Name 30");
}

TEST_F(LiveSync, MessagesNamingUnknownRegistersOrCompaniesAreDropped) {
  SetThreadCompno(3);
  struct Case {
    int16_t company;
    const char* reg;
    const char* logged;
  } cases[] = {
      {3, "NoSuchVc", "unknown register \"NoSuchVc\" dropped"},
      {0, "LsVc", "unknown company 0 dropped"},
      {9999, "LsVc", "unknown company 9999 dropped"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    hstring m = Message(c.company, c.reg, 5);
    mem_reader in;
    in.set(m.data(), m.length(), 0);
    ReceiveSyncPost(in);
    EXPECT_EQ(log.count(c.logged), 1) << c.reg << " " << c.company << log.text();
    EXPECT_EQ(GetThreadCompno(), 3);
    EXPECT_EQ(V()->holdCnt, 0);
  }
  // A message cut short is dropped too.
  hstring m = Message(3, "LsVc", 5);
  mem_reader in;
  in.set(m.data(), m.length() - 6, 0);
  ReceiveSyncPost(in);
  EXPECT_EQ(CountIn(3), 0);
  EXPECT_EQ(g_hooks.syncCalls, 0);
}

}  // namespace
