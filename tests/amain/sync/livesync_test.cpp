// Live sync against a real server: "tarno --server" on a folder with the
// data definition of tests/data/sync, and this process as a live-sync
// client whose company 1 keeps its own copy of the data. Sync now runs
// until done: the server's records arrive here, this side's changed
// records and deletes reach the server, and later changes on either side
// follow.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "amain/sync/syncfixture.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4observers.h"
#include "base/m4fatal.h"
#include "engine/d4hooks.h"
#include "sync/y4resync.h"
#include "sync/y4syncconn.h"
#include "users/m4usersenv.h"
#include "client/m4client.h"
#include "sync/y4syncround.h"

namespace {

using namespace synctest;

class LiveSync : public SyncProcessTest {
 protected:
  void SetUp() override {
    SyncProcessTest::SetUp();
    ClearAutoSync();
    ClearSyncQueue();
    ClearSyncOutbox();
    ResetSyncRound();
    ResetSyncConnection();
    // This process keeps the history of its deletes as a program does.
    savedAfterWrite_ = gEngineHooks.afterWrite;
    gEngineHooks.afterWrite = AfterWrite;
    savedSyncActive_ = gEngineHooks.syncActive;
    gEngineHooks.syncActive = [] { return true; };
  }
  void TearDown() override {
    ShutDownSyncSocket();
    ClearAutoSync();
    ClearSyncQueue();
    ClearSyncOutbox();
    SetCompanyProgMode(1, 0);
    gEngineHooks.afterWrite = savedAfterWrite_;
    gEngineHooks.syncActive = savedSyncActive_;
    SyncProcessTest::TearDown();
  }
  // Stores records at the server through a driver session (as another
  // client would) and waits until every result came back.
  void AtServerThroughDriver(Raw& raw, std::vector<record>& records, uint64_t firstSeq) {
    uint64_t seq = firstSeq;
    for (record& r : records)
      raw.Send(mpNewSyncPost, [&](m4area* b) { RecordBody(b, 1, 0, r, true, seq++); });
    raw.Send(mpSyncSync, nullptr);
    for (int i = 0; i < 100000; i++) {
      Frame f = ReadFrame(raw, 20000);
      ASSERT_GE(f.type, 0) << ReadWholeFile(server_.file("tarno.log"));
      if (f.type == smSyncSyncReply) break;
    }
  }
  void InsertHere(record& r) {
    SetThreadCompno(1);
    r.set_long("SyncFlags", kSyncFlagChanged);
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(tst, r.get_dpr(), &id, &error, -1));
  }
  // The UUIDs of the register's records here.
  std::set<std::string> HereIds() {
    SetThreadCompno(1);
    std::set<std::string> ids;
    record r(tst);
    int32_t position = -1, recid = -1;
    while (m4_LoopMain(tst, r.get_dpr(), 0, true, &position, &recid)) {
      m4_uuid_t id = UUIDOf(r);
      ids.insert(std::string(reinterpret_cast<const char*>(id.bytes), 20));
    }
    return ids;
  }
  // Runs the sync round as the idle task does until the condition holds
  // (at most a minute).
  static bool RunUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      OnEventPPCpolling();
      PollSync();
      poll(nullptr, 0, 20);  // the server's next round
    }
    return true;
  }
  bool AllMineConfirmed(std::vector<record>& mine) {
    SetThreadCompno(1);
    for (record& r : mine) {
      record got(tst);
      got.set_long("SerNr", r.get_long("SerNr"));
      if (!m4_ReadFirstLPMain(tst, got.get_dpr(), 1, kIxExact, nullptr, nullptr)) return false;
      if ((got.get_long("SyncFlags") & (kSyncFlagChanged | kSyncFlagSent)) != 0) return false;
      if (got.get_seqnr("ServerSequence") == 0) return false;
    }
    return true;
  }
  static std::string Key(const record& r) {
    m4_uuid_t id = UUIDOf(r);
    return std::string(reinterpret_cast<const char*>(id.bytes), 20);
  }
  decltype(gEngineHooks.afterWrite) savedAfterWrite_ = nullptr;
  decltype(gEngineHooks.syncActive) savedSyncActive_ = nullptr;
};

TEST_F(LiveSync, RecordsFlowBothWaysUntilDone) {
  auto server = StartServer();
  ASSERT_TRUE(server && server->Running());
  Raw d;
  ASSERT_NO_FATAL_FAILURE(Driver(d));
  std::vector<record> theirs;
  for (int n = 1; n <= 40; n++) theirs.push_back(TstRecord(n));
  ASSERT_NO_FATAL_FAILURE(AtServerThroughDriver(d, theirs, 1));

  std::vector<record> mine;
  for (int n = 101; n <= 110; n++) {
    mine.push_back(TstRecord(n));
    ASSERT_NO_FATAL_FAILURE(InsertHere(mine.back()));
  }
  ASSERT_NO_FATAL_FAILURE(BecomeLiveSyncClient());
  ASSERT_TRUE(DoSyncUntilDone(&SyncList(), false)) << ReadWholeFile(server_.file("tarno.log"));

  std::set<std::string> here = HereIds();
  EXPECT_EQ(here.size(), 50u);
  for (record& r : theirs) EXPECT_TRUE(here.count(Key(r)));
  // Each of mine is accepted by the server: its sent mark goes and it
  // carries the server's sequence.
  EXPECT_TRUE(RunUntil([&] { return AllMineConfirmed(mine); }));

  // A later change at the server and a delete here of a record the server
  // sent reach the other side.
  std::vector<record> later{TstRecord(41)};
  ASSERT_NO_FATAL_FAILURE(AtServerThroughDriver(d, later, 41));
  SetThreadCompno(1);
  record gone(tst);
  gone.set_long("SerNr", 3);
  ASSERT_TRUE(m4_ReadFirstLPMain(tst, gone.get_dpr(), 1, kIxExact, nullptr, nullptr));
  m4_DeletePost(tst, gone.get_dpr());
  ASSERT_GT(GetLastDelSequence("TstSyncVc"), 0u) << "the delete is in the history";
  EXPECT_TRUE(RunUntil([&] { return HereIds().count(Key(later[0])) > 0; }));
  EXPECT_FALSE(HereIds().count(Key(gone)));
  // Read at the server through the client company 2 on the same connection.
  SetThreadCompno(2);
  record at(tst);
  at.set_long("SerNr", 101);
  EXPECT_TRUE(m4_ReadFirstLPMain(tst, at.get_dpr(), 1, kIxExact, nullptr, nullptr));
  EXPECT_EQ(Key(at), Key(mine[0]));
  // The delete reaches the server in one of the client's rounds (a round
  // whose time its records used up leaves the deletes to the next one),
  // and the server applies it in its next round: the client's rounds go on
  // while the server is asked.
  SetThreadCompno(1);
  const bool deleted = RunUntil([&] {
    SetThreadCompno(2);
    at.clear();
    at.set_long("SerNr", 3);
    const bool gone = !m4_ReadFirstLPMain(tst, at.get_dpr(), 1, kIxExact, nullptr, nullptr);
    SetThreadCompno(1);
    return gone;
  });
  EXPECT_TRUE(deleted) << ReadWholeFile(server_.file("tarno.log"));
  server->Stop(SIGTERM);
}

// The same record changed at the server and here, then synced: neither
// side takes the other's copy (each holds a conflict for it, the server's
// answer and the server's copy both say so), and the person at this
// program is not stopped by a system error for it: the sync goes on.
TEST_F(LiveSync, ARecordChangedOnBothSidesIsAConflictEachSideKeeps) {
  static std::vector<std::string> shown;
  shown.clear();
  SetM4TraceShowHook([](const char* line) { shown.emplace_back(line); });
  auto server = StartServer();
  ASSERT_TRUE(server && server->Running());
  Raw d;
  ASSERT_NO_FATAL_FAILURE(Driver(d));
  std::vector<record> first{TstRecord(1)};
  ASSERT_NO_FATAL_FAILURE(AtServerThroughDriver(d, first, 1));
  ASSERT_NO_FATAL_FAILURE(BecomeLiveSyncClient());
  ASSERT_TRUE(DoSyncUntilDone(&SyncList(), false)) << ReadWholeFile(server_.file("tarno.log"));
  SetThreadCompno(1);
  record here(tst);
  here.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(tst, here.get_dpr(), 1, kIxExact, nullptr, nullptr));
  ASSERT_GT(here.get_seqnr("ServerSequence"), 0u);

  // Another client changes it from the copy both started from ...
  std::vector<record> theirs{here};
  theirs[0].set_cstring("Name", "theirs");
  theirs[0].set_long("SyncFlags", 0);
  ASSERT_NO_FATAL_FAILURE(AtServerThroughDriver(d, theirs, 2));
  // ... and this side changes it too.
  record mine = here;
  mine.set_cstring("Name", "mine");
  mine.set_long("SyncFlags", kSyncFlagChanged);
  ASSERT_TRUE(m4_UpdatePost(tst, here.get_dpr(), mine.get_dpr(), 1));

  SyncRegPos* entry = SyncList().regs.front().get();
  auto conflict = [](const SyncResultList& list) {
    for (const SyncResultItem& item : list)
      if (item.result == kSyncResultConflict) return true;
    return false;
  };
  EXPECT_TRUE(RunUntil([&] { return conflict(entry->fromServer) && conflict(entry->toServer); }))
      << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_TRUE(shown.empty()) << shown.front();
  SetM4TraceShowHook(nullptr);
  // Each side kept its own copy.
  SetThreadCompno(1);
  record kept(tst);
  kept.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(tst, kept.get_dpr(), 1, kIxExact, nullptr, nullptr));
  hstring name;
  kept.get_string("Name", name);
  EXPECT_EQ(std::string(name.data(), size_t(name.length())), "mine");
  SetThreadCompno(2);
  record atServer(tst);
  atServer.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(tst, atServer.get_dpr(), 1, kIxExact, nullptr, nullptr));
  atServer.get_string("Name", name);
  EXPECT_EQ(std::string(name.data(), size_t(name.length())), "theirs");
  SetThreadCompno(1);
  server->Stop(SIGTERM);
}

// A record another client removes at the server goes here too; one it
// removes after this side changed the record keeps the change on both
// sides.
TEST_F(LiveSync, ARecordRemovedAtTheServerGoesHereUnlessChangedHere) {
  auto server = StartServer();
  ASSERT_TRUE(server && server->Running());
  Raw d;
  ASSERT_NO_FATAL_FAILURE(Driver(d));
  std::vector<record> theirs{TstRecord(1), TstRecord(2)};
  ASSERT_NO_FATAL_FAILURE(AtServerThroughDriver(d, theirs, 1));
  ASSERT_NO_FATAL_FAILURE(BecomeLiveSyncClient());
  ASSERT_TRUE(DoSyncUntilDone(&SyncList(), false)) << ReadWholeFile(server_.file("tarno.log"));
  ASSERT_EQ(HereIds().size(), 2u);
  auto readHere = [&](int n) {
    SetThreadCompno(1);
    record r(tst);
    r.set_long("SerNr", n);
    EXPECT_TRUE(m4_ReadFirstLPMain(tst, r.get_dpr(), 1, kIxExact, nullptr, nullptr)) << n;
    return r;
  };
  record one = readHere(1), two = readHere(2);
  // Record 2 changed here, marked as a save marks it (not sent yet: the
  // round is not run until both deletes are at the server).
  record changed = two;
  changed.set_cstring("Name", "changed here");
  changed.set_long("SyncFlags", kSyncFlagChanged);
  ASSERT_TRUE(m4_UpdatePost(tst, two.get_dpr(), changed.get_dpr(), 1));
  uint64_t hist = 50;
  for (record* r : {&one, &two})
    d.Send(mpNewSyncDelPost, [&](m4area* b) { DeleteBody(b, 1, 0, "TstSyncVc", UUIDOf(*r), hist++, r); });
  d.Send(mpSyncSync, nullptr);
  for (Frame f = ReadFrame(d, 20000); f.type != smSyncSyncReply; f = ReadFrame(d, 20000))
    ASSERT_GE(f.type, 0) << ReadWholeFile(server_.file("tarno.log"));

  // The change made here is not lost to the delete: the record stays here
  // and, sent after the delete, is the server's again.
  auto atServer = [&] {
    SetThreadCompno(2);
    record r(tst);
    r.set_long("SerNr", 2);
    hstring name;
    if (m4_ReadFirstLPMain(tst, r.get_dpr(), 1, kIxExact, nullptr, nullptr)) r.get_string("Name", name);
    SetThreadCompno(1);
    return std::string(name.data() ? name.data() : "", size_t(std::max(0, name.length())));
  };
  EXPECT_TRUE(RunUntil([&] { return !HereIds().count(Key(one)) && atServer() == "changed here"; }))
      << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_TRUE(HereIds().count(Key(two)));
  hstring name;
  readHere(2).get_string("Name", name);
  EXPECT_EQ(std::string(name.data(), size_t(name.length())), "changed here");
  server->Stop(SIGTERM);
}

// A settings block another client changed at the server arrives here;
// changed here afterwards, it reaches the server's database, where the
// server's own program reads it after the server has ended.
TEST_F(LiveSync, ASettingsBlockGoesBothWays) {
  auto server = StartServer();
  ASSERT_TRUE(server && server->Running());
  BlockDesc* desc = NameToBlock("TstSyncBlock");
  ASSERT_NE(desc, nullptr);
  Raw d;
  ASSERT_NO_FATAL_FAILURE(Driver(d));
  block theirs(desc, false);
  theirs.set_cstring("Text", "from another client");
  theirs.set_long("Count", 7);
  d.Send(mpNewSyncBlock, [&](m4area* b) { BlockBody(b, 1, 0, "TstSyncBlock", theirs); });
  d.Send(mpSyncSync, nullptr);
  for (Frame f = ReadFrame(d, 20000); f.type != smSyncSyncReply; f = ReadFrame(d, 20000))
    ASSERT_GE(f.type, 0) << ReadWholeFile(server_.file("tarno.log"));

  ASSERT_NO_FATAL_FAILURE(BecomeLiveSyncClient());
  AddBlockToAutoSync(desc, 1);
  auto text = [&] {
    SetThreadCompno(1);
    block now(desc, true);
    char t[64] = {};
    now.get_cstring("Text", t);
    return std::string(t);
  };
  EXPECT_TRUE(RunUntil([&] { return text() == "from another client"; })) << ReadWholeFile(server_.file("tarno.log"));

  SetThreadCompno(1);
  {
    block mine(desc, true);
    mine.set_cstring("Text", "from here");
    mine.set_long("Count", 9);
    ASSERT_EQ(m4_BlockUpdate(desc, mine.updatable_data(), desc->length, false), 0);
  }
  auto sent = [&] {
    SetThreadCompno(1);
    block now(desc, true);
    return (now.get_long("SyncFlags") & (kSyncFlagChanged | kSyncFlagSent)) == 0;
  };
  EXPECT_TRUE(RunUntil(sent)) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(text(), "from here");
  EXPECT_EQ(server->Stop(SIGTERM), 0);
  WriteFile(server_.file("qsl/readblock.qsl"),
            "GLOBAL PROCEDURE ReadBlock() BEGIN\n  RECORD TstSyncBlock b;\n"
            "  IF SETCOMPANY(1, false) BEGIN BLOCKLOAD(b); LogTextToFile(\"block.log\", b.Text & \" \" & b.Count); END;\n"
            "END;\n");
  RunResult read = RunTarno(server_.path(), {"--workdir", server_.path(), "--disable-qobcheck", "--autoqsl", "ReadBlock"});
  ASSERT_EQ(read.status, 0) << read.err << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_NE(ReadWholeFile(server_.file("block.log")).find("from here 9"), std::string::npos)
      << ReadWholeFile(server_.file("block.log"));
}

// The server killed while it fills a new live-sync client: after its
// restart the client connects again, starts over from the positions it
// stored, and ends with every record of the server once.
//
// The kill comes when the 100th record is stored here, a point that does
// not depend on the machine's speed; what the server had sent before it
// died still arrives, the rest comes from the restarted server.
TEST_F(LiveSync, AServerKilledInTheMiddleOfAFillIsFollowedToTheEnd) {
  constexpr int kRecords = 1500;
  std::ofstream(server_.file("EnSyncPollTicks")) << "25";  // short rounds: the fill takes several
  auto server = StartServer();
  ASSERT_TRUE(server && server->Running());
  std::vector<record> theirs;
  for (int n = 1; n <= kRecords; n++) theirs.push_back(TstRecord(n));
  {
    Raw d;
    ASSERT_NO_FATAL_FAILURE(Driver(d));
    ASSERT_NO_FATAL_FAILURE(AtServerThroughDriver(d, theirs, 1));
  }
  static pid_t killAt100;
  static int storedHere;
  static FileDesc2* watched;
  watched = tst;
  killAt100 = server->Pid();
  storedHere = 0;
  gEngineHooks.afterWrite = [](FileDesc2* fd, int company, void* newImage, void* oldImage, int64_t seq,
                               kDbAction action) {
    AfterWrite(fd, company, newImage, oldImage, seq, action);
    if (fd != watched || action != kDbInsert || ++storedHere != 100 || killAt100 <= 0) return;
    kill(killAt100, SIGKILL);
    killAt100 = -1;
  };
  ASSERT_NO_FATAL_FAILURE(BecomeLiveSyncClient());
  ASSERT_TRUE(OpenAutoSyncServerConnection(0));
  ASSERT_TRUE(RunUntil([&] { return killAt100 < 0; }));
  EXPECT_NE(server->Stop(SIGKILL), -2);
  server = StartServer();
  ASSERT_TRUE(server && server->Running());
  CompanyEntryOf(1)->port = port_;
  // The round that lost the server tried it again at once and failed; the
  // retry interval that failure starts has passed.
  ResetSyncConnection();
  EXPECT_TRUE(RunUntil([&] { return HereIds().size() >= size_t(kRecords); }))
      << ReadWholeFile(server_.file("tarno.log"));
  std::set<std::string> here = HereIds();
  EXPECT_EQ(here.size(), size_t(kRecords));
  for (record& r : theirs) EXPECT_TRUE(here.count(Key(r)));
  // No identifier twice: as many records as identifiers.
  SetThreadCompno(1);
  int count = 0;
  record r(tst);
  int32_t position = -1, recid = -1;
  while (m4_LoopMain(tst, r.get_dpr(), 0, true, &position, &recid)) count++;
  EXPECT_EQ(count, kRecords);
  server->Stop(SIGTERM);
}

// A failed connection is not tried again within the retry interval; an
// interval of 0 tries at once.
TEST_F(LiveSync, AFailedConnectionWaitsForItsRetryInterval) {
  // A listener that takes connections and never answers a registration.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
  SetRequestTimeoutMs(300);
  SetThreadCompno(1);
  SetCompanyProgMode(1, 4);
  CompanyEntry* entry = CompanyEntryOf(1);
  ASSERT_NE(entry, nullptr);
  entry->tcpip = "127.0.0.1";
  entry->port = ntohs(at.sin_port);
  auto accepted = [&] {
    int n = 0;
    pollfd p{listener, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) break;
      close(fd);
      n++;
    }
    return n;
  };
  EXPECT_FALSE(OpenAutoSyncServerConnection(55));
  EXPECT_EQ(accepted(), 1);
  EXPECT_FALSE(OpenAutoSyncServerConnection(55));
  EXPECT_EQ(accepted(), 0);
  EXPECT_FALSE(SyncState().connected);
  EXPECT_FALSE(OpenAutoSyncServerConnection(0));
  EXPECT_EQ(accepted(), 1);
  close(listener);
}

}  // namespace
