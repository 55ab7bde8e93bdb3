// The auto-sync round on a client: the server's messages are taken
// whatever the wanted status, its own changes go out only when sync is
// wanted and the server connected; a settings block's sync-init and
// changes; results of what it sent; the busy flag and the summary line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "amain/sync/syncfixture.h"
#include "client/m4servermsg.h"
#include "engine/d4record.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncresult.h"
#include "sync/y4syncserve.h"

namespace {

using namespace synctest;
using namespace dbfixture;

std::vector<std::pair<int16_t, std::string>> g_requests;

int16_t RoundCapture(int16_t type, const m4area* body, handle_dummy_struct** reply) {
  hstring bytes;
  M4AreaToHStr(body, bytes);
  g_requests.push_back({type, std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length()))});
  *reply = nullptr;
  return kStatusOK;
}

class SyncRound : public DbTest {
 protected:
  void DeclareTestRegisters() override { DeclareSyncRegisters(); }
  void SetUp() override {
    DbTest::SetUp();
    ClearAutoSync();
    ClearSyncOutbox();
    ClearDeferredServerMessages();
    ResetSyncRound();
    SetThreadCompno(1);
    tst = NameToVc(ggp, "TstSyncVc");
    AddRegisterToAutoSync(tst, 1);
    g_requests.clear();
    saved_ = SetM4Transport(RoundCapture);
  }
  void TearDown() override {
    SetM4Transport(saved_);
    ClearAutoSync();
    ClearSyncOutbox();
    ClearDeferredServerMessages();
    DbTest::TearDown();
  }
  // A server message as the client's connection hands it over.
  static void Push(int16_t type, const hstring& body) {
    std::string frame(size_t(4), '\0');
    frame.append(body.data(), size_t(body.length()));
    mem_reader in;
    in.set(frame.data(), int32_t(frame.size()), 4);
    bool flag = true;
    (void)TreatServerPush(-1, type, in, frame.data(), int(frame.size()), &flag);
  }
  int Requests(int16_t type) {
    int n = 0;
    for (auto& r : g_requests) n += r.first == type;
    return n;
  }
  FileDesc2* tst = nullptr;
  M4Transport saved_ = nullptr;
};

// Stopped, a client still applies what its server sends; started but not
// connected, it sends nothing and resets every entry.
TEST_F(SyncRound, TheServersMessagesAreTakenWhateverTheWantedStatus) {
  record r = TstRecord(1);
  r.set_seqnr("ServerSequence", 33);
  r.set_long("SyncFlags", 0);
  Push(smNewSyncPost, Body([&](m4area* b) { RecordBody(b, 1, 0, r, false, 0); }));
  SetSyncWantedStatus(0);
  PollSync();
  record stored(tst);
  EXPECT_TRUE(ReadByUUID(tst, UUIDOf(r), stored, nullptr, nullptr, 1));
  EXPECT_EQ(Requests(mpNewSyncPostResult), 1);
  EXPECT_EQ(g_requests.size(), 1u);

  SetSyncWantedStatus(1);
  SyncRegPos* e = FindRegEntry("TstSyncVc", 1);
  e->runState = 1;
  e->initStatus = kSyncInitSent;
  PollSync();
  EXPECT_EQ(g_requests.size(), 1u);
  EXPECT_EQ(e->runState, 0);
  EXPECT_EQ(e->initStatus, kSyncInitNone);
}

// A settings block: its sync-init first; then a block without local
// changes is not sent but its position moves; a changed one is sent and
// marked sent until its result clears the mark.
TEST_F(SyncRound, ASettingsBlockOfTheClient) {
  BlockDesc* desc = NameToBlock("TstSyncBlock");
  AddBlockToAutoSync(desc, 0);
  SyncBlockPos* e = FindBlockEntry("TstSyncBlock");
  ASSERT_NE(e, nullptr);
  SetSyncWantedStatus(1);
  SyncState().connected = SyncState().loggedIn = true;
  CompanyEntry* company = CompanyEntryOf(1);
  const socket_ref savedSocket = company->socket;
  company->socket = 99;  // the company's connection is open
  {
    block b(desc, true);
    b.set_cstring("Text", "unchanged");
    b.set_long("SyncFlags", 0);
    b.set_seqnr("ServerSequence", 0);
    SyncingScope syncing;
    ASSERT_EQ(m4_BlockUpdate(desc, b.updatable_data(), desc->length, false), 0);
  }
  PollSync();
  EXPECT_EQ(Requests(mpSyncInit), 2);  // the block's and the register's
  EXPECT_EQ(e->initStatus, kSyncInitSent);
  PollSync();
  EXPECT_EQ(Requests(mpNewSyncBlock), 0);
  EXPECT_EQ(e->sentPos, D4BlockGetSequence(desc, 0));
  EXPECT_EQ(e->confirmedPos, e->sentPos);

  {
    block b(desc, true);
    b.set_cstring("Text", "changed here");
    ASSERT_EQ(m4_BlockUpdate(desc, b.updatable_data(), desc->length, false), 0);
  }
  PollSync();  // the last pass ended: a new one
  EXPECT_EQ(Requests(mpNewSyncBlock), 1);
  block sent(desc, true);
  EXPECT_EQ(sent.get_long("SyncFlags"), kSyncFlagSent);
  // The server's answer clears the mark and moves the position.
  const m4sequence now = D4BlockGetSequence(desc, 0);
  Push(smNewSyncBlockResult, Body([&](m4area* b) {
         ROSendInt(b, 0);
         ROSendInt(b, 0);
         ROSendCStr(b, "TstSyncBlock");
         ROSendSeqnr(b, uint64_t(now) + 100);
       }));
  PollSync();
  block done(desc, true);
  EXPECT_EQ(done.get_long("SyncFlags"), 0);
  EXPECT_EQ(done.get_seqnr("ServerSequence"), uint64_t(now) + 100);
  // Confirmed: nothing more goes out.
  const int sends = Requests(mpNewSyncBlock);
  PollSync();
  PollSync();
  EXPECT_EQ(Requests(mpNewSyncBlock), sends);
  company->socket = savedSocket;
}

// A register of the client: its sync-init first; then the changed record
// is sent once and marked sent, keeping its own sequence, and the one
// without a local change is not sent; nothing more goes while the result
// is awaited.
TEST_F(SyncRound, ARegisterOfTheClientSendsEachChangeOnce) {
  SyncRegPos* e = FindRegEntry("TstSyncVc", 1);
  ASSERT_NE(e, nullptr);
  record changed = TstRecord(1);
  changed.set_long("SyncFlags", kSyncFlagChanged);
  record quiet = TstRecord(2);
  quiet.set_long("SyncFlags", 0);
  {
    SyncingScope syncing;
    ASSERT_TRUE(RecordInsert(tst, changed.get_dpr()));
    ASSERT_TRUE(RecordInsert(tst, quiet.get_dpr()));
  }
  int32_t recid = -1;
  m4sequence before = 0;
  record stored(tst);
  ASSERT_TRUE(ReadByUUID(tst, UUIDOf(changed), stored, &recid, &before, 1));
  SetSyncWantedStatus(1);
  SyncState().connected = SyncState().loggedIn = true;
  CompanyEntry* company = CompanyEntryOf(1);
  const socket_ref savedSocket = company->socket;
  company->socket = 99;
  PollSync();
  EXPECT_EQ(Requests(mpSyncInit), 1);
  EXPECT_EQ(e->initStatus, kSyncInitSent);
  PollSync();
  EXPECT_EQ(Requests(mpNewSyncPost), 1);
  m4sequence after = 0;
  ASSERT_TRUE(ReadByUUID(tst, UUIDOf(changed), stored, &recid, &after, 1));
  EXPECT_EQ(stored.get_long("SyncFlags"), kSyncFlagSent);
  EXPECT_EQ(after, before);
  EXPECT_EQ(gRecidStatuses[recid], 2);
  PollSync();
  PollSync();
  EXPECT_EQ(Requests(mpNewSyncPost), 1);  // sent once, its result awaited
  EXPECT_EQ(Requests(mpNewSyncDelPost), 0);
  company->socket = savedSocket;
}

// A peer server's progress figures are kept with the register's entry and
// read back as the script built-in reads them, only in the server module.
TEST_F(SyncRound, APeersProgressIsReadBackOnTheServer) {
  Push(vi_smSyncProgress, Body([&](m4area* b) {
         ROSendCStr(b, "TstSyncVc");
         ROSendLong(b, 1);
         ROSendSeqnr(b, 500);
         ROSendSeqnr(b, 420);
         ROSendLong(b, 80);
       }));
  PollSync();
  hstring name;
  name.copyc("TstSyncVc");
  m4sequence local = 1, sent = 1, from = 1;
  int left = 0;
  const hstring savedModule = grecordsp->currentModule;
  grecordsp->currentModule.copyc("");
  EXPECT_FALSE(GetSyncReceiveProgress(name, &local, &sent, &left, &from));
  EXPECT_EQ(left, -1);
  grecordsp->currentModule.copyc("modServ");
  ASSERT_TRUE(GetSyncReceiveProgress(name, &local, &sent, &left, &from));
  EXPECT_EQ(local, 500u);
  EXPECT_EQ(sent, 420u);
  EXPECT_EQ(left, 80);
  name.copyc("NoSuchVc");
  EXPECT_FALSE(GetSyncReceiveProgress(name, &local, &sent, &left, &from));
  grecordsp->currentModule = savedModule;
}

// The result of a record the client sent: the sent mark cleared and the
// server's sequence stored, the record keeping its own sequence; the
// to-server position moves.
TEST_F(SyncRound, TheResultOfASentRecord) {
  record r = TstRecord(1);
  r.set_long("SyncFlags", kSyncFlagSent);
  {
    SyncingScope syncing;
    ASSERT_TRUE(RecordInsert(tst, r.get_dpr()));
  }
  int32_t recid = -1;
  m4sequence seq = 0;
  record stored(tst);
  ASSERT_TRUE(ReadByUUID(tst, UUIDOf(r), stored, &recid, &seq, 1));
  gRecidStatuses[recid] = 2;
  const m4_uuid_t id = UUIDOf(r);
  Push(smNewSyncPostResult, Body([&](m4area* b) {
         ROSendInt(b, 0);
         ROSendInt(b, 1);
         ROSendCStr(b, "TstSyncVc");
         ROSendUUID(b, &id);
         ROSendSeqnr(b, 900);
         ROSendSeqnr(b, uint64_t(seq));
       }));
  PollSync();
  m4sequence after = 0;
  ASSERT_TRUE(ReadByUUID(tst, id, stored, nullptr, &after, 1));
  EXPECT_EQ(after, seq);
  EXPECT_EQ(stored.get_long("SyncFlags"), 0);
  EXPECT_EQ(stored.get_seqnr("ServerSequence"), 900u);
  EXPECT_EQ(FindRegEntry("TstSyncVc", 1)->confirmedPos, seq);
  EXPECT_EQ(gRecidStatuses.count(recid), 0u);
}

// A record sent and not answered holds the confirmed position, also when
// an unchanged record (one the server sent) follows it; its result lets
// the position pass both.
TEST_F(SyncRound, AnUnansweredRecordHoldsTheConfirmedPosition) {
  record sent = TstRecord(1), unchanged = TstRecord(2);
  sent.set_long("SyncFlags", kSyncFlagChanged);
  unchanged.set_long("SyncFlags", 0);
  {
    SyncingScope syncing;
    ASSERT_TRUE(RecordInsert(tst, sent.get_dpr()));
    ASSERT_TRUE(RecordInsert(tst, unchanged.get_dpr()));
  }
  m4sequence sentSeq = 0, unchangedSeq = 0;
  record stored(tst);
  ASSERT_TRUE(ReadByUUID(tst, UUIDOf(sent), stored, nullptr, &sentSeq, 1));
  ASSERT_TRUE(ReadByUUID(tst, UUIDOf(unchanged), stored, nullptr, &unchangedSeq, 1));
  ASSERT_LT(uint64_t(sentSeq), uint64_t(unchangedSeq));
  SetSyncWantedStatus(1);
  SyncState().connected = SyncState().loggedIn = true;
  CompanyEntry* company = CompanyEntryOf(1);
  const socket_ref savedSocket = company->socket;
  company->socket = 99;  // the company's connection is open
  SyncRegPos* e = FindRegEntry("TstSyncVc", 1);
  e->runState = 1;
  e->initStatus = kSyncInitSent;
  PollSync();
  EXPECT_EQ(Requests(mpNewSyncPost), 1);
  EXPECT_EQ(e->sentPos, unchangedSeq);
  EXPECT_LT(uint64_t(e->confirmedPos), uint64_t(sentSeq));
  const m4_uuid_t id = UUIDOf(sent);
  Push(smNewSyncPostResult, Body([&](m4area* b) {
         ROSendInt(b, 0);
         ROSendInt(b, 1);
         ROSendCStr(b, "TstSyncVc");
         ROSendUUID(b, &id);
         ROSendSeqnr(b, 901);
         ROSendSeqnr(b, uint64_t(sentSeq));
       }));
  PollSync();
  EXPECT_EQ(e->confirmedPos, unchangedSeq);
  company->socket = savedSocket;
}

// The server's answer to a record it sent moves its slot's request's
// confirmed position forward only.
TEST_F(SyncRound, AResultOnTheServerMovesTheRequestForwardOnly) {
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  SetThreadSlotno(slot);
  auto* request = new SyncRequest;
  request->company = 1;
  std::strcpy(request->name, "TstSyncVc");
  request->confirmed_pos = 50;
  AddSlotSyncRequest(slot, request);
  for (uint64_t seq : {40u, 60u}) {
    const hstring body = Body([&](m4area* b) {
      ROSendInt(b, 0);
      ROSendInt(b, 1);
      ROSendCStr(b, "TstSyncVc");
      const m4_uuid_t id{};
      ROSendUUID(b, &id);
      ROSendSeqnr(b, seq);
    });
    mem_reader in = Reader(body);
    NewReceiveSyncResultServer(in);
    EXPECT_EQ(SlotSyncRequests(slot)->confirmed_pos, seq == 40 ? 50 : 60);
    EXPECT_EQ(SlotSyncActive(slot), seq == 60);
  }
  SetThreadSlotno(-1);
  ClearSlotSyncRequests();
}

// More than 4 records in the last 15 rounds make the round busy; 15 quiet
// rounds end it. A round that moved a record is summed up in the log, a
// quiet fast one is not.
TEST_F(SyncRound, TheBusyFlagAndTheSummary) {
  LogCapture log;
  g_rec_received = 5;
  PollSync();
  EXPECT_TRUE(SyncBusy());
  EXPECT_EQ(log.count("PollSync took "), 1);
  EXPECT_NE(log.text().find("record counts: 0 sent, 5 received"), std::string::npos);
  for (int i = 0; i < 14; i++) {
    PollSync();
    EXPECT_TRUE(SyncBusy()) << i;
  }
  PollSync();
  EXPECT_FALSE(SyncBusy());
  EXPECT_EQ(log.count("PollSync took "), 1);
}

}  // namespace

namespace {

// A register joined without being marked synchronised (a live-sync copy
// joins the users' registers whatever the data definition says) has no
// sequence order: each round finds nothing of it to send and leaves the
// log alone, instead of a failed key look-up every round.
TEST_F(SyncRound, ARegisterNotMarkedSynchronisedHasNothingToSend) {
  FileDesc2* plain = NameToVc(ggp, "TstPlainVc");
  ASSERT_NE(plain, nullptr);
  AddRegisterToAutoSync(plain, 1);
  SyncRegPos* e = FindRegEntry("TstPlainVc", 1);
  ASSERT_NE(e, nullptr);
  record r(plain);
  r.set_long("SerNr", 1);
  r.set_cstring("Name", "kept here");
  ASSERT_TRUE(RecordInsert(plain, r.get_dpr()));
  SetSyncWantedStatus(1);
  SyncState().connected = SyncState().loggedIn = true;
  CompanyEntry* company = CompanyEntryOf(1);
  const socket_ref savedSocket = company->socket;
  company->socket = 99;
  LogCapture log;
  for (int i = 0; i < 3; i++) PollSync();
  company->socket = savedSocket;
  EXPECT_EQ(e->initStatus, kSyncInitSent);
  EXPECT_EQ(e->doneThisRound, 1);
  EXPECT_EQ(Requests(mpNewSyncPost), 0);
  EXPECT_EQ(log.count("Error in key"), 0) << log.text();
}

}  // namespace
