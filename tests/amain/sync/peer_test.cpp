// A server following another server's register: this process, in the
// server module, holds a "PollRegWithSyncVc" row naming a real
// "tarno --server" (the peer) on 127.0.0.1. A wrong password leaves the
// status text in the row and the entry waiting; with the right one the
// entry fetches the peer's initial data file of the register and imports
// it, and its from-server position becomes the file's sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "amain/sync/syncfixture.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "base/m4runmodes.h"
#include "users/u4userimage.h"
#include "sync/y4autosync.h"
#include "sync/y4syncround.h"

namespace {

using namespace synctest;

// Run once in the peer's folder before it serves: the group PEERS with the
// action right "ServerSync", its user SYNC (password "sync") and 20 records.
constexpr const char kMakePeerQsl[] =
    "GLOBAL UPDATING PROCEDURE MakePeer() BEGIN\n"
    "  RECORD AccessVc grp;\n"
    "  ROW AccessVc rw;\n"
    "  RECORD UserVc usr;\n"
    "  RECORD TstSyncVc t;\n"
    "  INTEGER i;\n"
    "  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(\"makepeer.log\", \"no company 1\"); END;\n"
    "  RECORDNEW(grp);\n"
    "  grp.Code = \"PEERS\";\n"
    "  rw.AccType = 9;\n"
    "  rw.AccName = \"ServerSync\";\n"
    "  rw.AccLevel = 1;\n"
    "  MATROWPUT(grp, 0, rw);\n"
    "  IF RECORDINSERT(grp, false) = false BEGIN LogTextToFile(\"makepeer.log\", \"PEERS not stored\"); END;\n"
    "  RECORDNEW(usr);\n"
    "  usr.Code = \"SYNC\";\n"
    "  usr.AccessGroup = \"PEERS\";\n"
    "  usr.NewPassWord = CALCPASSWORD(\"SYNC\", \"sync\", 0);\n"
    "  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile(\"makepeer.log\", \"SYNC not stored\"); END;\n"
    "  FOR (i = 1; i <= 20; i = i + 1) BEGIN\n"
    "    RECORDNEW(t);\n"
    "    t.SerNr = i;\n"
    "    t.Code = \"P\" & i;\n"
    "    t.Name = \"Peer record \" & i;\n"
    "    IF RECORDINSERT(t, false) = false BEGIN LogTextToFile(\"makepeer.log\", \"record not stored\"); END;\n"
    "  END;\n"
    "END;\n";

class SyncPeer : public SyncProcessTest {
 protected:
  void SetUp() override {
    SyncProcessTest::SetUp();
    std::ofstream(server_.file("qsl/makepeer.qsl"), std::ios::binary) << kMakePeerQsl;
    RunResult setup = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "MakePeer"});
    ASSERT_FALSE(setup.timedOut);
    ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(server_.file("tarno.log"));
    ASSERT_EQ(ReadWholeFile(server_.file("makepeer.log")), "") << ReadWholeFile(server_.file("tarno.log"));
    savedModule_ = IdleState().currentModule;
    IdleState().currentModule.copyc("modServ");
    SetThreadCompno(1);
    ASSERT_TRUE(here_.ok());
  }
  void TearDown() override {
    ClearAutoSync();
    ResetSyncRound();
    IdleState().currentModule = savedModule_;
    SyncProcessTest::TearDown();
  }
  // The row of this server naming the peer, stored and joined.
  void Follow(const char* password) {
    FileDesc2* poll = NameToVc(ggp, "PollRegWithSyncVc");
    ASSERT_NE(poll, nullptr);
    record row(poll);
    row.set_long("SerNr", 1);
    int32_t recid = -1;
    const bool stored = m4_ReadFirstLPMain(poll, row.get_dpr(), 1, kIxExact, nullptr, &recid);
    record changed(poll);
    changed.set_long("SerNr", 1);
    changed.set_cstring("VcName", "TstSyncVc");
    changed.set_cstring("FromCompCode", "1");  // company 1 of the peer, which has no code of its own
    changed.set_cstring("ServerIP", "127.0.0.1");
    changed.set_long("ServerPort", port_);
    changed.set_cstring("UserCode", "SYNC");
    changed.set_cstring("Password", password);
    int16_t error = 0;
    int32_t id = 0;
    if (stored) ASSERT_TRUE(m4_UpdatePost(poll, row.get_dpr(), changed.get_dpr(), 1));
    else ASSERT_TRUE(m4_InsertPost1(poll, changed.get_dpr(), &id, &error, -1));
    AddWhsRegisterToAutoSync(changed);
    SetSyncWantedStatus(kSyncWantedStarted);
  }
  std::string Status() {
    record row("PollRegWithSyncVc");
    row.set_long("SerNr", 1);
    if (!m4_ReadFirstLPMain(row.get_fnr(), row.get_dpr(), 1, kIxExact, nullptr, nullptr)) return "";
    hstring h;
    row.get_string("Status", h);
    return std::string(h.data() ? h.data() : "", size_t(h.length()));
  }
  int HereCount() {
    record r(tst);
    int32_t position = -1, recid = -1;
    int n = 0;
    while (m4_LoopMain(tst, r.get_dpr(), 0, true, &position, &recid)) n++;
    return n;
  }
  // Sync rounds until the condition holds (or 60 s pass).
  bool RoundsUntil(const std::function<bool()>& done) {
    return Pump(
        [&] {
          PollSync();
          return done();
        },
        60000);
  }
  hstring savedModule_;
  WorkInFreshFolder here_;  // "syncinit.txt" is fetched into the working folder
};

TEST_F(SyncPeer, AWrongPasswordWaitsThenTheRegisterComesAsAnInitialFile) {
  auto peer = StartServer({});
  ASSERT_TRUE(peer && peer->Running());

  Follow("wrong");
  ASSERT_TRUE(RoundsUntil([&] { return Status().find("failed logging on with SYNC") != std::string::npos; }))
      << Status() << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_NE(Status().find("to server 127.0.0.1:" + std::to_string(port_)), std::string::npos) << Status();
  // It waits: the next rounds do not try again.
  for (int i = 0; i < 5; i++) PollSync();
  EXPECT_EQ(ReadWholeFile(server_.file("tarno.log")).find("Login: slot"), std::string::npos);
  EXPECT_EQ(HereCount(), 0);

  Follow("sync");
  ASSERT_TRUE(RoundsUntil([&] { return HereCount() == 20; }))
      << Status() << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_NE(Status().find("Sync client logged in to 127.0.0.1"), std::string::npos) << Status();
  SyncRegPos* e = FindRegEntry("TstSyncVc", 1);
  ASSERT_NE(e, nullptr);
  EXPECT_GT(e->progress.get_seqnr("SyncFromServerPos"), 0u);
  EXPECT_EQ(e->progress.get_seqnr("SyncFromServerDelPos"), e->progress.get_seqnr("SyncFromServerPos"));
  EXPECT_NE(ReadWholeFile(server_.file("tarno.log")).find("SYNC: exporting TstSyncVc into tmp/syncreg0.txt"),
            std::string::npos);
  // The sync-init from the file's sequence went out on the entry's own
  // connection and the peer's answer that nothing more follows came back.
  EXPECT_EQ(e->initStatus, kSyncInitSent);
  const int32_t waiting = SyncState().outstandingSyncInits;
  EXPECT_TRUE(RoundsUntil([&] { return SyncState().outstandingSyncInits < waiting; }))
      << waiting << ReadWholeFile(server_.file("tarno.log"));
  // The file served its purpose on both sides.
  EXPECT_FALSE(std::filesystem::exists(here_.file("syncinit.txt")));
  peer->Stop(SIGTERM);
}

// The password of the followed server's user stays on this server: blank
// in the row images a client is sent; a client writing the row back with
// it blank keeps the stored one, a typed one replaces it.
class PeerRow : public SyncServerTest {};

TEST_F(PeerRow, TheFollowedServersPasswordNeverLeavesForAClient) {
  FileDesc2* poll = NameToVc(ggp, "PollRegWithSyncVc");
  ASSERT_NE(poll, nullptr);
  record row(poll);
  row.set_long("SerNr", 7);
  row.set_cstring("Password", "s3cret");
  int16_t error = 0;
  int32_t id = 0;
  ASSERT_TRUE(m4_InsertPost1(poll, row.get_dpr(), &id, &error, -1)) << error;
  auto password = [](const record& r) {
    hstring h;
    r.get_string("Password", h);
    return std::string(h.data() ? h.data() : "", size_t(std::max(0, h.length())));
  };
  SetServingClient(true);
  {
    UserImageGuard hide(poll, row.get_dpr());
    EXPECT_EQ(password(row), "");
  }
  EXPECT_EQ(password(row), "s3cret");
  struct Case {
    const char* typed;
    const char* stored;
  };
  for (const Case& c : {Case{"", "s3cret"}, Case{"n3w", "n3w"}}) {
    record seen(poll), old(poll);
    seen.set_long("SerNr", 7);
    old.set_long("SerNr", 7);
    seen.set_cstring("Password", c.typed);
    KeepStoredPasswordFields(poll, seen.get_dpr(), old.get_dpr());
    EXPECT_EQ(password(seen), c.stored) << "typed '" << c.typed << "'";
  }
  SetServingClient(false);
  {
    UserImageGuard asStored(poll, row.get_dpr());  // not serving a client
    EXPECT_EQ(password(row), "s3cret");
  }
}

}  // namespace
