// A peer server's initial data file, over loopback: 179 grants a file's
// name at once and exports the register into it on the script-job
// thread, 180 answers checked chunks of it to the granted session only
// once the export is done; what a session may not have gets an empty name
// or no chunk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "accounting/m4textbackup.h"
#include "amain/sync/syncfixture.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "impex/i4tbimport.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4localdb.h"
#include "records/m4dbwrite.h"
#include "sync/y4syncfile.h"
#include "sync/y4syncserve.h"
#include "users/m4session.h"
#include "values/m4md5.h"
#include "values/m4numtext.h"
#include "vm/m4routines.h"

namespace {

using namespace synctest;

// A file's 180 answer.
struct Chunk {
  bool got = false;
  int end = -1;
  std::string md5;
  bool none = true;  // no chunk (length FF FF FF FF)
  std::string bytes;
};

std::string Md5Text(const std::string& bytes) {
  unsigned char digest[17], text[40] = {0};
  MD5Block(bytes.data(), int32_t(bytes.size()), digest);
  md5_to_pstr(digest + 1, text);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// Exporters the tests put in place of the register export: a file of an
// exact size, and one that fails.
int64_t g_exportSize = 0;
bool SizedExport(int file, const TextBackupSpec&) {
  std::string bytes(size_t(g_exportSize), 'x');
  for (size_t i = 0; i < bytes.size(); i += 997) bytes[i] = char('a' + i % 26);
  return write(file, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}
bool FailedExport(int, const TextBackupSpec&) { return false; }
// One that writes its first line and then waits until the test opens the
// gate (on the script-job thread).
std::mutex g_gateMutex;
std::condition_variable g_gateChanged;
bool g_gateOpen = false;
int g_heldExports = 0;
void WaitAtGate() {
  std::unique_lock<std::mutex> lock(g_gateMutex);
  g_heldExports++;
  g_gateChanged.notify_all();
  g_gateChanged.wait(lock, [] { return g_gateOpen; });
}
bool HeldExport(int file, const TextBackupSpec&) {
  const std::string line = "regseqnr\t1\r";
  if (write(file, line.data(), line.size()) != ssize_t(line.size())) return false;
  WaitAtGate();
  return write(file, "done\r", 5) == 5;
}
// One that waits before it starts and then makes the register's real
// export.
bool HeldRegisterExport(int file, const TextBackupSpec& spec) {
  WaitAtGate();
  SetTextBackupExporter(nullptr);
  return ExpSpec(file, spec);
}
void OpenGate() {
  std::lock_guard<std::mutex> lock(g_gateMutex);
  g_gateOpen = true;
  g_gateChanged.notify_all();
}

class SyncFiles : public SyncServerTest {
 protected:
  void SetUp() override {
    SyncServerTest::SetUp();
    ASSERT_TRUE(folder_.ok());
    tst = NameToVc(ggp, "TstSyncVc");
    ASSERT_NE(tst, nullptr);
    M4BlockSetInt(1, "ModuleBlock", "ExportSeqNr", 1);
    M4BlockSetInt(1, "SyncOptionBlock", "Activate", 1);
    for (int n = 1; n <= 5; n++) {
      record r = TstRecord(n);
      int32_t id = 0;
      int16_t error = 0;
      ASSERT_TRUE(m4_InsertPost1(tst, r.get_dpr(), &id, &error, -1));
    }
    SignIn(peer, "PEER", "127.0.0.1", "M2");
    Peer(peer);
  }
  void TearDown() override {
    OpenGate();
    EXPECT_TRUE(WaitScriptJobs(kJobExportToThread, 30000));
    SetTextBackupExporter(nullptr);
    {
      std::lock_guard<std::mutex> lock(g_gateMutex);
      g_gateOpen = false;
      g_heldExports = 0;
    }
    SyncServerTest::TearDown();
  }
  // Serves until the export of the granted name (its newest grant) has
  // ended; false when it has not ended in time or the name is not granted.
  bool Exported(const std::string& name) {
    return Pump(
        [&] {
          const std::vector<SyncFileGrantInfo> grants = SyncFileGrants();
          for (auto g = grants.rbegin(); g != grants.rend(); ++g)
            if (g->name == name) return !g->exporting;
          return false;
        },
        30000);
  }
  void Peer(Raw& raw) {
    SetSlotClientType(FindSlot(raw.session), kSyncPeerClientType);
    Rights(raw, {{9, kServerSyncAction, 1}});
  }
  std::string Ask(Raw& raw, const char* reg) {
    raw.Send(vi_mpSyncInitWithFile, [&](m4area* b) {
      ROSendInt(b, 1);
      ROSendCStr(b, reg);
    });
    Answer a = raw.Read();
    EXPECT_EQ(a.status, 0);
    mem_reader in;
    in.set(a.body.data(), int32_t(a.body.size()), 0);
    hstring name;
    in.get_string(name);
    EXPECT_TRUE(in.complete());
    return std::string(name.data() ? name.data() : "", size_t(name.length()));
  }
  Chunk Poll(Raw& raw, const std::string& name, uint64_t position, int16_t version = 1) {
    raw.Send(vi_mpPollRegTextfile, [&](m4area* b) {
      ROSendInt(b, version);
      ROSendUInt64(b, position);
      hstring h;
      ROSendStrm(b, h.copyc(name.c_str()));
    });
    Answer a = raw.Read();
    Chunk c;
    if (a.status != 0) return c;
    mem_reader in;
    in.set(a.body.data(), int32_t(a.body.size()), 0);
    c.end = in.get_bool();
    hstring md5;
    in.get_string(md5);
    c.md5.assign(md5.data() ? md5.data() : "", size_t(md5.length()));
    const uint32_t n = uint32_t(in.get_long());
    c.none = n == 0xFFFFFFFFu;
    if (!c.none) {
      c.bytes.resize(n);
      in.read(c.bytes.data(), int32_t(n));
    }
    c.got = !in.failed;
    return c;
  }
  // Waits until n exports are held at the gate.
  static bool Held(int n) {
    std::unique_lock<std::mutex> lock(g_gateMutex);
    return g_gateChanged.wait_for(lock, std::chrono::seconds(30), [n] { return g_heldExports == n; });
  }
  // The stored record n with its name changed, committed.
  void Rename(int n, const std::string& name) {
    record stored(tst);
    stored.set_long("SerNr", n);
    ASSERT_TRUE(m4_ReadFirstLPMain(tst, stored.get_dpr(), 1, kIxExact, nullptr, nullptr)) << n;
    record changed = stored;
    changed.set_cstring("Name", name.c_str());
    m4_DBHold();
    EXPECT_TRUE(m4_UpdatePost(tst, stored.get_dpr(), changed.get_dpr(), 1)) << n;
    (void)m4_DBFlush();
  }
  // The whole file as the requester fetches it; the chunks' sizes.
  std::string Fetch(Raw& raw, const std::string& name, std::vector<size_t>* sizes = nullptr) {
    std::string all;
    for (int i = 0; i < 100; i++) {
      Chunk c = Poll(raw, name, all.size());
      EXPECT_TRUE(c.got);
      if (c.none) break;
      EXPECT_EQ(c.md5, Md5Text(c.bytes));
      all += c.bytes;
      if (sizes) sizes->push_back(c.bytes.size());
      if (c.end == 1) break;
    }
    return all;
  }
  WorkInFreshFolder folder_;
  FileDesc2* tst = nullptr;
  Raw peer;
};

TEST_F(SyncFiles, AGrantedFileIsExportedAndServedInCheckedChunksToItsSessionOnly) {
  const std::string name = Ask(peer, "TstSyncVc");
  ASSERT_EQ(name, "tmp/syncreg0.txt");
  // One file per session and register: asked again, the same name.
  EXPECT_EQ(Ask(peer, "TstSyncVc"), name);
  ASSERT_TRUE(Exported(name));
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists("tmp/.syncreg0.txt"));

  // Another session (a plain client, then a second peer) and names that
  // were never granted get no chunk; nothing outside is opened.
  Raw client, other;
  SignIn(client, "ANN", "127.0.0.1", "M1");
  SignIn(other, "PEER2", "127.0.0.1", "M3");
  Peer(other);
  std::ofstream("secret.txt") << "not for peers";
  for (auto [raw, asked] : std::vector<std::pair<Raw*, std::string>>{{&client, name},
                                                                     {&other, name},
                                                                     {&peer, "../tarno.qdb"},
                                                                     {&peer, "secret.txt"},
                                                                     {&peer, "tmp/syncreg1.txt"},
                                                                     {&peer, "tmp/.syncreg0.txt"}}) {
    Chunk c = Poll(*raw, asked, 0);
    EXPECT_TRUE(c.got) << asked;
    EXPECT_TRUE(c.none) << asked;
    EXPECT_EQ(c.end, 0) << asked;
    EXPECT_EQ(c.md5, "") << asked;
  }

  // The peer fetches it: the register's sequence line, then its records.
  // A version of 4 or more answers the same.
  const Chunk first = Poll(peer, name, 0, 4);
  ASSERT_FALSE(first.none);
  EXPECT_EQ(first.md5, Md5Text(first.bytes));
  EXPECT_EQ(first.end, 1);
  EXPECT_EQ(first.bytes.rfind("regseqnr", 0), 0u) << first.bytes.substr(0, 100);
  for (int n = 1; n <= 5; n++) EXPECT_NE(first.bytes.find("Record " + std::to_string(n)), std::string::npos) << n;
  // A damaged chunk can be asked for again: the file stays after its last
  // chunk. The peer's sync-init of the register (it has imported the
  // file) ends the grant: the file is gone and is not served again.
  SweepSyncFiles();
  EXPECT_EQ(Poll(peer, name, 0).bytes, first.bytes);
  const int inits = SyncInitRequests();
  peer.Send(vi_mpSyncInit, [&](m4area* b) {
    ROSendInt(b, 1);
    ROSendCStr(b, "TstSyncVc");
    ROSendSeqnr(b, 5);
    ROSendSeqnr(b, 5);
    ROSendInt(b, 7);
    ROSendBool(b, 0);
  });
  ASSERT_TRUE(Pump([&] { return SyncInitRequests() > inits; }, 5000));
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_TRUE(Poll(peer, name, 0).none);
  EXPECT_TRUE(SyncFileGrants().empty());
  // A new request gets a new export under the first free number.
  EXPECT_EQ(Ask(peer, "TstSyncVc"), "tmp/syncreg0.txt");
}

// What a session may not be sent: an empty name and no file.
TEST_F(SyncFiles, ARefusedRequestIsAnsweredWithAnEmptyName) {
  Raw client, noRight;
  SignIn(client, "ANN", "127.0.0.1", "M1");
  SignIn(noRight, "EVE", "127.0.0.1", "M3");
  SetSlotClientType(FindSlot(noRight.session), kSyncPeerClientType);
  Rights(noRight, {{2, "TstSyncVc", 1}});
  Rights(peer, {{9, kServerSyncAction, 1}, {2, "TstOneWayVc", 5}});
  struct Case {
    Raw* raw;
    const char* reg;
  } cases[] = {{&client, "TstSyncVc"}, {&noRight, "TstSyncVc"}, {&peer, "UserVc"},   {&peer, "TstPlainVc"},
               {&peer, "NoSuchName"},  {&peer, "TstSyncBlock"}, {&peer, "TstOneWayVc"}};
  for (const Case& c : cases) EXPECT_EQ(Ask(*c.raw, c.reg), "") << c.reg;
  EXPECT_TRUE(SyncFileGrants().empty());
  EXPECT_FALSE(std::filesystem::exists("tmp/syncreg0.txt"));
}

// Chunks of at most 350,000 bytes: a file of exactly that size comes in
// one chunk with the end flag, one byte more in two.
TEST_F(SyncFiles, ChunksStopAtTheLimitAndTheLastCarriesTheEnd) {
  SetTextBackupExporter(SizedExport);
  for (int64_t size : {int64_t(kSyncFileChunk), int64_t(kSyncFileChunk) + 1}) {
    g_exportSize = size;
    const std::string name = Ask(peer, "TstSyncVc");
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(Exported(name));
    std::vector<size_t> sizes;
    EXPECT_EQ(Fetch(peer, name, &sizes).size(), size_t(size));
    if (size == kSyncFileChunk) EXPECT_EQ(sizes, std::vector<size_t>({size_t(kSyncFileChunk)}));
    else EXPECT_EQ(sizes, std::vector<size_t>({size_t(kSyncFileChunk), 1u}));
    EndSyncFileGrant(FindSlot(peer.session), peer.session, "TstSyncVc");  // imported
  }
}

// An export that fails leaves no file; its name is answered with the end
// flag and no chunk, and the session may ask again for a new export.
TEST_F(SyncFiles, AFailedExportLeavesNoFileAndCanBeAskedAgain) {
  SetTextBackupExporter(FailedExport);
  const std::string name = Ask(peer, "TstSyncVc");
  ASSERT_EQ(name, "tmp/syncreg0.txt");
  ASSERT_TRUE(Exported(name));
  EXPECT_FALSE(std::filesystem::exists("tmp/syncreg0.txt"));
  EXPECT_FALSE(std::filesystem::exists("tmp/.syncreg0.txt"));
  const Chunk c = Poll(peer, name, 0);
  EXPECT_TRUE(c.got);
  EXPECT_TRUE(c.none);
  EXPECT_EQ(c.end, 1);
  SetTextBackupExporter(nullptr);
  const std::string again = Ask(peer, "TstSyncVc");
  ASSERT_FALSE(again.empty());
  ASSERT_TRUE(Exported(again));
  // The failed grant's sweep leaves the new file, which took its names.
  SweepSyncFiles();
  const std::string text = Fetch(peer, again);
  EXPECT_NE(text.find("Record 5"), std::string::npos) << text;
}

// The export runs off the main thread: while it is held, the name is
// answered, its polls get no chunk, and another peer is served; the file
// appears whole once the export ends.
TEST_F(SyncFiles, TheServerAnswersWhileAnExportRuns) {
  SetTextBackupExporter(HeldExport);
  const std::string name = Ask(peer, "TstSyncVc");
  ASSERT_EQ(name, "tmp/syncreg0.txt");
  ASSERT_TRUE(Held(1));
  const Chunk waiting = Poll(peer, name, 0);
  EXPECT_TRUE(waiting.got);
  EXPECT_TRUE(waiting.none);
  EXPECT_EQ(waiting.end, 0);
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_TRUE(std::filesystem::exists("tmp/.syncreg0.txt"));
  Raw other;
  SignIn(other, "PEER2", "127.0.0.1", "M3");
  Peer(other);
  EXPECT_EQ(Ask(other, "TstSyncVc"), "tmp/syncreg1.txt");
  OpenGate();
  ASSERT_TRUE(Exported(name));
  EXPECT_EQ(Fetch(peer, name), "regseqnr\t1\rdone\r");
  ASSERT_TRUE(Exported("tmp/syncreg1.txt"));
  EXPECT_EQ(Fetch(other, "tmp/syncreg1.txt"), "regseqnr\t1\rdone\r");
}

// The export reads the database as it was when the file was asked for:
// while it is held, records are written, changed again and again and
// deleted, and the file holds none of that, under the sequence line of
// the state asked at. Meanwhile the sectors that state reaches wait; once
// the export has ended the next commit gives them back, and the next
// export reads the changes.
TEST_F(SyncFiles, TheFileHoldsTheRegisterAsItWasWhenAskedFor) {
  SetTextBackupExporter(HeldRegisterExport);
  const uint64_t asked = uint64_t(D4HdrSequence(D4E().MasterDVp));
  const std::string name = Ask(peer, "TstSyncVc");
  ASSERT_EQ(name, "tmp/syncreg0.txt");
  ASSERT_TRUE(Held(1));
  for (int round = 0; round < 4; round++)
    for (int n : {1, 3, 5}) Rename(n, "Changed " + std::to_string(n) + " in round " + std::to_string(round));
  for (int n : {6, 7}) {
    record r = TstRecord(n);
    int32_t id = 0;
    int16_t error = 0;
    m4_DBHold();
    EXPECT_TRUE(m4_InsertPost1(tst, r.get_dpr(), &id, &error, -1)) << n;
    (void)m4_DBFlush();
  }
  record gone(tst);
  gone.set_long("SerNr", 2);
  ASSERT_TRUE(m4_ReadFirstLPMain(tst, gone.get_dpr(), 1, kIxExact, nullptr, nullptr));
  m4_DBHold();
  m4_DeletePost(tst, gone.get_dpr());
  (void)m4_DBFlush();
  EXPECT_NE(D4E().waiting, nullptr);

  OpenGate();
  ASSERT_TRUE(Exported(name));
  ASSERT_TRUE(WaitScriptJobs(kJobExportToThread, 30000));
  const std::string text = Fetch(peer, name);
  EXPECT_EQ(text.rfind("regseqnr\t" + std::to_string(asked) + "\t", 0), 0u) << text.substr(0, 100);
  for (int n = 1; n <= 5; n++) EXPECT_NE(text.find("Record " + std::to_string(n)), std::string::npos) << n;
  for (const char* later : {"Changed", "Record 6", "Record 7"}) EXPECT_EQ(text.find(later), std::string::npos) << later;

  Rename(4, "Changed 4");
  EXPECT_EQ(D4E().waiting, nullptr);

  EndSyncFileGrant(FindSlot(peer.session), peer.session, "TstSyncVc");  // imported
  const std::string next = Ask(peer, "TstSyncVc");
  ASSERT_FALSE(next.empty());
  ASSERT_TRUE(Exported(next));
  const std::string now = Fetch(peer, next);
  for (const char* shown : {"Changed 1 in round 3", "Changed 4", "Record 6", "Record 7"})
    EXPECT_NE(now.find(shown), std::string::npos) << shown;
  EXPECT_EQ(now.find("Record 2"), std::string::npos);
}

// A session that ends while its export runs: the names stay taken until
// the export ends, which then moves nothing into place; a new session's
// grant gets the next names.
TEST_F(SyncFiles, AnExportWhoseSessionEndedIsNotTakenForAFile) {
  SetTextBackupExporter(HeldExport);
  const std::string name = Ask(peer, "TstSyncVc");
  ASSERT_EQ(name, "tmp/syncreg0.txt");
  // The export runs before its session ends (an export whose session has
  // ended before it began is not made at all).
  ASSERT_TRUE(Held(1));
  const m4_slot_id slot = FindSlot(peer.session);
  peer.Send(mpDisconnect, nullptr);
  ASSERT_TRUE(Pump([&] { return SlotUsage(slot) != kSlotNormal || SlotSessionId(slot) != peer.session; }, 30000));
  SweepSyncFiles();
  Raw again;
  SignIn(again, "PEER", "127.0.0.1", "M2");
  Peer(again);
  EXPECT_EQ(Ask(again, "TstSyncVc"), "tmp/syncreg1.txt");
  OpenGate();
  ASSERT_TRUE(Exported("tmp/syncreg1.txt"));
  ASSERT_TRUE(WaitScriptJobs(kJobExportToThread, 30000));
  SweepSyncFiles();
  EXPECT_FALSE(std::filesystem::exists("tmp/syncreg0.txt"));
  EXPECT_FALSE(std::filesystem::exists("tmp/.syncreg0.txt"));
  ASSERT_EQ(SyncFileGrants().size(), 1u);
  EXPECT_EQ(SyncFileGrants()[0].name, "tmp/syncreg1.txt");
  EXPECT_EQ(Fetch(again, "tmp/syncreg1.txt"), "regseqnr\t1\rdone\r");
}

// The program ends while an export runs: the end waits for the export,
// which gives its database version back before the destructors of the
// engine's state run. The gate opens as the end begins; what the end
// does first is checked last (handlers run in the reverse order).
TEST_F(SyncFiles, TheProgramsEndWaitsForARunningExport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { _exit(ScriptJobsPending(kJobExportToThread) == 0 ? 0 : 3); });
        SetTextBackupExporter(HeldExport);
        if (Ask(peer, "TstSyncVc") != "tmp/syncreg0.txt" || !Held(1)) _exit(4);
        std::atexit(OpenGate);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// A session that ends (the peer says goodbye) takes its file with it.
TEST_F(SyncFiles, AFileGoesWithItsSession) {
  const std::string name = Ask(peer, "TstSyncVc");
  ASSERT_TRUE(Exported(name));
  ASSERT_TRUE(std::filesystem::exists(name));
  const m4_slot_id slot = FindSlot(peer.session);
  peer.Send(mpDisconnect, nullptr);
  ASSERT_TRUE(Pump([&] { return SlotUsage(slot) != kSlotNormal || SlotSessionId(slot) != peer.session; }, 30000));
  SweepSyncFiles();
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_TRUE(SyncFileGrants().empty());
}

// A peer's file imported with the limit to one register: the sections of
// any other register are passed over and counted.
TEST_F(SyncFiles, AnImportLimitedToARegisterPassesOverTheOthers) {
  const std::string name = Ask(peer, "TstSyncVc");
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(Exported(name));
  const std::string text = Fetch(peer, name);
  ASSERT_FALSE(text.empty());
  struct Case {
    const char* only;
    long refused;
  } cases[] = {{"TstOneWayVc", 1}, {"TstSyncVc", 0}};
  for (const Case& c : cases) {
    SetImportOnlyRegister(c.only);
    TextBackupImport outcome;
    m4_DBHold();
    EXPECT_TRUE(ImportTextBackup(text.data(), text.size(), "peer file", &outcome)) << c.only;
    (void)m4_DBFlush();
    SetImportOnlyRegister("");
    EXPECT_EQ(outcome.refused, c.refused) << c.only;
    if (c.refused) { EXPECT_EQ(outcome.records, 0) << c.only; }
    EXPECT_EQ(outcome.unknownTags, 0) << c.only;
  }
}

}  // namespace
