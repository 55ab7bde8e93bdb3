// This process as a sync client receiving its server's records, deletes,
// blocks and results: the client's decision rows, its positions, the
// conflict window's record, its own password fields, what is not in its
// sync list, and its results (requests to the server, taken here by a
// transport that records them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "amain/sync/syncfixture.h"
#include "base/m4fatal.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "records/m4blocks.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncrecv.h"
#include "sync/y4syncresult.h"
#include "sync/y4syncsend.h"
#include "wire/c4records.h"

namespace {

using namespace synctest;

struct Sent {
  int16_t type;
  std::string body;
};
std::vector<Sent> g_sent;

int16_t Capture(int16_t type, const m4area* body, handle_dummy_struct** reply) {
  hstring bytes;
  M4AreaToHStr(body, bytes);
  std::string all(bytes.data() ? bytes.data() : "", size_t(bytes.length()));
  g_sent.push_back({type, all});
  *reply = nullptr;
  return kStatusOK;
}

class ClientReceive : public DbTest {
 protected:
  void DeclareTestRegisters() override { DeclareSyncRegisters(true, false); }
  void SetUp() override {
    DbTest::SetUp();
    ClearAutoSync();
    ClearSyncOutbox();
    DisposeHBlockSyncData();
    SetThreadCompno(1);
    tst = NameToVc(ggp, "TstSyncVc");
    ASSERT_NE(tst, nullptr);
    for (const char* name : {"TstSyncVc", "TstOneWayVc", "UserVc"}) AddRegisterToAutoSync(NameToVc(ggp, name), 1);
    AddBlockToAutoSync(NameToBlock("TstSyncBlock"), 1);
    g_sent.clear();
    saved_ = SetM4Transport(Capture);
  }
  void TearDown() override {
    SetM4Transport(saved_);
    ClearAutoSync();
    ClearSyncOutbox();
    DbTest::TearDown();
  }
  // A record from the server (20) as the server's copy with its sequence.
  void FromServer(record& r, uint64_t serverSeq) {
    r.set_seqnr("ServerSequence", serverSeq);
    r.set_long("SyncFlags", 0);
    const hstring body = Body([&](m4area* b) { RecordBody(b, 1, 0, r, false, 0); });
    mem_reader in = Reader(body);
    NewReceiveSyncPost(in, 0);
  }
  uint64_t Position(const char* name, const char* field) {
    record p("SyncProgressVc");
    p.set_cstring("Vc", name);
    EXPECT_TRUE(m4_ReadFirstLPMain(p.get_fnr(), p.get_dpr(), 0, kIxExact, nullptr, nullptr));
    return p.get_seqnr(field);
  }
  std::string NameOf(FileDesc2* reg, const m4_uuid_t& id) {
    record r(reg);
    if (!ReadByUUID(reg, id, r, nullptr, nullptr, 1)) return "-";
    char name[64];
    r.get_cstring("Name", name);
    return name;
  }
  // The one result sent since the last look: its result field.
  int16_t OneResult(int16_t type) {
    EXPECT_EQ(g_sent.size(), 1u);
    if (g_sent.size() != 1) return -1;
    EXPECT_EQ(g_sent[0].type, type);
    mem_reader in;
    in.set(g_sent[0].body.data(), int32_t(g_sent[0].body.size()), 0);
    const int16_t result = in.get_int();
    g_sent.clear();
    return result;
  }
  FileDesc2* tst = nullptr;
  M4Transport saved_ = nullptr;
};

TEST_F(ClientReceive, DecisionRowsOfARecordFromTheServer) {
  struct Row {
    const char* what;
    const char* reg;
    bool local;
    int32_t localFlags;
    bool changed;
    const char* name;  // stored afterwards
    int16_t result;
    bool moved;        // the from-server position
  };
  const Row rows[] = {
      {"2 new", "TstSyncVc", false, 0, true, "server", 0, true},
      {"9 no local change, identical", "TstSyncVc", true, 0, false, "local", 0, true},
      {"10 no local change, differs", "TstSyncVc", true, 0, true, "server", 0, true},
      {"11 changed here, kept from the server only", "TstOneWayVc", true, 1, true, "server", 0, true},
      {"12 changed here", "TstSyncVc", true, 1, true, "local", 1, false},
  };
  uint64_t serverSeq = 1000;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FileDesc2* reg = NameToVc(ggp, row.reg);
    record incoming(reg);
    incoming.set_long("SerNr", ++n);
    incoming.set_cstring("Name", row.changed ? "server" : "local");
    m4_uuid_t id{};
    M4RandomBytes(id.bytes, 20);
    incoming.set_uuid("UUID", &id);
    if (row.local) {
      record local = incoming;
      local.set_cstring("Name", "local");
      local.set_long("SyncFlags", row.localFlags);
      local.set_seqnr("ServerSequence", serverSeq - 1);
      SyncingScope syncing;  // stored as the sync machinery stores
      ASSERT_TRUE(RecordInsert(reg, local.get_dpr()));
      if (row.changed == false) incoming.set_seqnr("ServerSequence", serverSeq - 1);
    }
    const uint64_t before = Position(row.reg, "SyncFromServerPos");
    FromServer(incoming, ++serverSeq);
    EXPECT_EQ(NameOf(reg, id), row.name);
    EXPECT_EQ(OneResult(mpNewSyncPostResult), row.result);
    EXPECT_EQ(Position(row.reg, "SyncFromServerPos"), row.moved ? serverSeq : before);
    EXPECT_EQ(V()->holdCnt, 0);
  }
}

// A record the client deleted since it sent it is not brought back by the
// server's copy (its echo, or a change that crossed the delete): the
// delete still goes to the server. A forced copy (a conflict resolved for
// the server's side) is stored all the same.
TEST_F(ClientReceive, ARecordDeletedHereIsNotBroughtBackByTheServersCopy) {
  uint64_t serverSeq = 2000;
  for (const int16_t type : {int16_t(0), int16_t(1)}) {
    SCOPED_TRACE(type);
    record r = TstRecord(40 + type);
    const m4_uuid_t id = UUIDOf(r);
    record hist(NameToVc(ggp, "UUIDHistoryVc"));
    hist.set_uuid("ForUUID", &id);
    hist.set_cstring("VcName", "TstSyncVc");
    hist.set_seqnr("HistSeqNo", serverSeq);
    hist.set_integer("Op", 2);
    ASSERT_TRUE(RecordInsert(hist.get_fnr(), hist.get_dpr()));
    r.set_seqnr("ServerSequence", ++serverSeq);
    r.set_long("SyncFlags", 0);
    const hstring body = Body([&](m4area* b) { RecordBody(b, 1, type, r, false, 0); });
    mem_reader in = Reader(body);
    NewReceiveSyncPost(in, 0);
    EXPECT_EQ(NameOf(tst, id) == "-", type == 0);
    g_sent.clear();
  }
}

// A user record from the server (its password fields blank) changes the
// user, but the client keeps the hash it has.
TEST_F(ClientReceive, TheClientKeepsItsOwnPasswordFields) {
  FileDesc2* users = NameToVc(ggp, "UserVc");
  record local(users);
  local.set_cstring("Code", "ANN");
  local.set_cstring("Name", "Ann");
  local.set_cstring("PassWordHash", "the client's hash");
  ASSERT_TRUE(RecordInsert(users, local.get_dpr()));
  record stored(users);
  stored.set_cstring("Code", "ANN");
  ASSERT_TRUE(m4_ReadFirstLPMain(users, stored.get_dpr(), 0, kIxExact, nullptr, nullptr));
  record incoming = stored;
  incoming.set_cstring("Name", "Ann Smith");
  incoming.set_cstring("PassWordHash", "");
  FromServer(incoming, 50);
  record after(users);
  after.set_cstring("Code", "ANN");
  ASSERT_TRUE(m4_ReadFirstLPMain(users, after.get_dpr(), 0, kIxExact, nullptr, nullptr));
  char text[128];
  after.get_cstring("Name", text);
  EXPECT_STREQ(text, "Ann Smith");
  after.get_cstring("PassWordHash", text);
  EXPECT_STREQ(text, "the client's hash");
}

// Records, deletes and blocks of what the client does not sync are not
// applied, and not answered.
TEST_F(ClientReceive, WhatIsNotInTheSyncListIsRefused) {
  ClearAutoSync();
  record r = TstRecord(1);
  LogCapture log;
  FromServer(r, 7);
  EXPECT_EQ(ViewSize(tst), 0);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_NE(log.text().find("SYNC: refused slot -1, register TstSyncVc, company 1: not in this side's sync list"),
            std::string::npos)
      << log.text();
}

TEST_F(ClientReceive, DeletesFromTheServerMoveTheDeletePosition) {
  struct Row {
    const char* what;
    int32_t localFlags;
    bool deleted;
    bool moved;
  };
  const Row rows[] = {{"7 no local change", 0, true, true}, {"8 changed here", 1, false, false}};
  uint64_t hist = 500;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    record r = TstRecord(++n);
    r.set_long("SyncFlags", row.localFlags);
    {
      SyncingScope syncing;
      ASSERT_TRUE(RecordInsert(tst, r.get_dpr()));
    }
    const uint64_t before = Position("TstSyncVc", "SyncFromServerDelPos");
    const hstring body = Body([&](m4area* b) { DeleteBody(b, 1, 0, "TstSyncVc", UUIDOf(r), ++hist, &r); });
    mem_reader in = Reader(body);
    NewReceiveSyncDelPost(in, 0);
    EXPECT_EQ(NameOf(tst, UUIDOf(r)) == "-", row.deleted);
    EXPECT_EQ(Position("TstSyncVc", "SyncFromServerDelPos"), row.moved ? hist : before);
    EXPECT_TRUE(g_sent.empty());  // a client answers no delete
  }
  // A server ignores the deletes of another server.
  grecordsp->currentModule.copyc("modServ");
  g_rec_ign_del = 0;
  record r = TstRecord(9);
  const hstring body = Body([&](m4area* b) { DeleteBody(b, 1, 0, "TstSyncVc", UUIDOf(r), 9, &r); });
  mem_reader in = Reader(body);
  NewReceiveSyncDelPost(in, 0);
  EXPECT_EQ(g_rec_ign_del, 1);
  grecordsp->currentModule.copyc("");
}

// A server that follows another one never sends its own changes, so the
// marks of its local changes stay: its own record coming back from the
// server it follows, equal to its copy, is no conflict and clears them
// without a new sequence; a copy that differs is still a conflict.
TEST_F(ClientReceive, AFollowingServerTakesItsOwnRecordBackWithoutAConflict) {
  grecordsp->currentModule.copyc("modServ");
  struct Row {
    const char* what;
    bool differs;
    const char* name;  // stored afterwards
    int32_t flags;     // afterwards
  };
  const Row rows[] = {{"the same record", false, "local", 0}, {"changed there too", true, "local", 1}};
  int n = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    record local = TstRecord(++n, "local");
    local.set_long("SyncFlags", 1);
    {
      SyncingScope syncing;
      ASSERT_TRUE(RecordInsert(tst, local.get_dpr()));
    }
    int32_t recid = -1;
    m4sequence before = 0;
    record stored(tst);
    ASSERT_TRUE(ReadByUUID(tst, UUIDOf(local), stored, &recid, &before, 1));
    record incoming = stored;
    incoming.set_long("SyncFlags", 0);
    incoming.set_seqnr("ServerSequence", 7000 + uint64_t(n));
    if (row.differs) incoming.set_cstring("Name", "there");
    const hstring body = Body([&](m4area* b) {
      ROSendInt(b, 1);
      ROSendInt(b, 0);
      ROSendCStr(b, "TstSyncVc");
      ROVISendPost(b, incoming);
      ROSendSzBlock(b, nullptr, -1);
    });
    mem_reader in = Reader(body);
    NewReceiveSyncPost(in, 0);
    record after(tst);
    m4sequence now = 0;
    ASSERT_TRUE(ReadByUUID(tst, UUIDOf(local), after, &recid, &now, 1));
    char name[64];
    after.get_cstring("Name", name);
    EXPECT_STREQ(name, row.name);
    EXPECT_EQ(after.get_long("SyncFlags"), row.flags);
    EXPECT_EQ(now, before);
  }
  grecordsp->currentModule.copyc("");
}

// The server's block replaces the client's, even one with unsent changes,
// and moves its from-server position to the block's server sequence.
TEST_F(ClientReceive, TheServersBlockAlwaysReplacesTheClients) {
  BlockDesc* desc = NameToBlock("TstSyncBlock");
  {
    block mine(desc, true);
    mine.set_cstring("Text", "client");
    ASSERT_EQ(m4_BlockUpdate(desc, mine.updatable_data(), desc->length, false), 0);
    block check(desc, true);
    EXPECT_EQ(check.get_long("SyncFlags") & 1, 1);
  }
  block theirs(desc, true);
  theirs.make_updatable();
  theirs.set_cstring("Text", "server");
  theirs.set_seqnr("ServerSequence", 77);
  theirs.set_long("SyncFlags", 0);
  const hstring body = Body([&](m4area* b) { BlockBody(b, 1, 0, "TstSyncBlock", theirs); });
  mem_reader in = Reader(body);
  NewReceiveSyncBlock(in, 0);
  block now(desc, true);
  char text[64];
  now.get_cstring("Text", text);
  EXPECT_STREQ(text, "server");
  EXPECT_EQ(Position("TstSyncBlock", "SyncFromServerPos"), 77u);
  EXPECT_TRUE(g_sent.empty());
}

// A block the server answers with a conflict keeps the client's copy and
// holds the conflict in its from-server list; the program goes on without
// a system error for it.
TEST_F(ClientReceive, ABlockConflictKeepsTheClientsBlockWithoutAnError) {
  static int shownCount;
  shownCount = 0;
  SetM4TraceShowHook([](const char*) { shownCount++; });
  BlockDesc* desc = NameToBlock("TstSyncBlock");
  {
    block mine(desc, true);
    mine.set_cstring("Text", "client");
    ASSERT_EQ(m4_BlockUpdate(desc, mine.updatable_data(), desc->length, false), 0);
  }
  block theirs(desc, true);
  theirs.make_updatable();
  theirs.set_cstring("Text", "server");
  const hstring body = Body([&](m4area* b) {
    ROSendInt(b, kSyncResultConflict);
    ROSendInt(b, 1);
    ROSendCStr(b, "TstSyncBlock");
    ROSendSeqnr(b, 12);
    ROSendBln2(b, desc, const_cast<void*>(theirs.data()), desc->length);
  });
  mem_reader in = Reader(body);
  NewReceiveSyncResultBlock(in);
  SetM4TraceShowHook(nullptr);
  EXPECT_EQ(shownCount, 0);
  block now(desc, true);
  char text[64];
  now.get_cstring("Text", text);
  EXPECT_STREQ(text, "client");
  const SyncBlockPos* entry = SyncList().blocks.front().get();
  ASSERT_EQ(entry->fromServer.size(), 1u);
  EXPECT_EQ(entry->fromServer[0].result, kSyncResultConflict);
}

}  // namespace
