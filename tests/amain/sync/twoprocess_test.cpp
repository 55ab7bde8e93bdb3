// Record sync against a real server: "tarno --server" on a folder with the
// data definition of tests/data/sync, and this test as a sync client
// logged in on 127.0.0.1, sending records, a delete and a block and
// reading the server's answers; then the server killed in the middle of a
// long run and restarted. And a second server following the first one's
// register, killed while it fetches and imports the register's initial
// file and started again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "amain/engine/d4killfixture.h"
#include "amain/sync/syncfixture.h"
#include "impex/i4scramble.h"
#include "testtext.h"
#include "impex/i4attach.h"
#include "records/m4dbread.h"

namespace {

using namespace synctest;

class SyncProcesses : public SyncProcessTest {
 protected:
  void Post(Raw& raw, record& r, uint64_t clientSeq, int16_t company = 1, const std::string* file = nullptr) {
    raw.Send(mpNewSyncPost, [&](m4area* b) { RecordBody(b, company, 0, r, true, clientSeq, file); });
  }
  // The frames up to the barrier's reply, which comes last.
  std::vector<Frame> UpToBarrier(Raw& raw) {
    raw.Send(mpSyncSync, nullptr);
    std::vector<Frame> frames;
    for (int i = 0; i < 10000; i++) {
      Frame f = ReadFrame(raw, 20000);
      if (f.type < 0) break;
      if (f.type == 0 || f.type == 24) continue;  // replies to the requests
      frames.push_back(f);
      if (f.type == smSyncSyncReply) break;
    }
    return frames;
  }
  // The record of SerNr n at the server, read through this process's
  // client connection; false when none.
  bool AtServer(int32_t n, record& out) {
    out.clear();
    out.set_long("SerNr", n);
    return m4_ReadFirstLPMain(tst, out.get_dpr(), 1, kIxExact, nullptr, nullptr);
  }
};

TEST_F(SyncProcesses, ADriverSendsRecordsADeleteAndABlockAndGetsEachResult) {
  auto server = StartServer();
  ASSERT_TRUE(server && server->Running());
  Raw d;
  ASSERT_NO_FATAL_FAILURE(Driver(d));

  std::vector<record> sent;
  for (int n = 1; n <= 3; n++) {
    sent.push_back(TstRecord(n));
    Post(d, sent.back(), uint64_t(10 + n));
  }
  std::vector<Frame> frames = UpToBarrier(d);
  ASSERT_EQ(frames.size(), 4u) << ReadWholeFile(server_.file("tarno.log"));
  std::vector<Result> results;
  for (int n = 0; n < 3; n++) {
    ASSERT_EQ(frames[size_t(n)].type, smNewSyncPostResult);
    results.push_back(ReadResult(frames[size_t(n)]));
    EXPECT_EQ(results.back().result, 0);
    EXPECT_EQ(results.back().clientSeq, uint64_t(11 + n));
    EXPECT_GT(results.back().seq, 0u);
    EXPECT_EQ(std::memcmp(results.back().id.bytes, UUIDOf(sent[size_t(n)]).bytes, 20), 0);
  }
  EXPECT_LT(results[0].seq, results[1].seq);
  EXPECT_LT(results[1].seq, results[2].seq);
  EXPECT_EQ(frames[3].type, smSyncSyncReply);

  // The second record deleted as the client last had it (its server
  // sequence from the result), and a block of a company's settings.
  record gone = sent[1];
  gone.set_seqnr("ServerSequence", results[1].seq);
  d.Send(mpNewSyncDelPost, [&](m4area* b) { DeleteBody(b, 1, 0, "TstSyncVc", UUIDOf(gone), 77, &gone); });
  block settings(NameToBlock("TstSyncBlock"), false);
  settings.set_cstring("Text", "from the client");
  settings.set_long("Count", 5);
  d.Send(mpNewSyncBlock, [&](m4area* b) { BlockBody(b, 1, 0, "TstSyncBlock", settings); });
  frames = UpToBarrier(d);
  ASSERT_EQ(frames.size(), 3u) << ReadWholeFile(server_.file("tarno.log"));
  ASSERT_EQ(frames[0].type, smNewSyncDelPostResult);
  const Result deleted = ReadResult(frames[0], false);
  EXPECT_EQ(deleted.result, 0);
  EXPECT_EQ(deleted.seq, results[1].seq);
  ASSERT_EQ(frames[1].type, smNewSyncBlockResult);
  mem_reader blockResult = BodyReader(frames[1]);
  EXPECT_EQ(blockResult.get_int(), 0);
  EXPECT_EQ(blockResult.get_int(), 1);
  char name[64] = {0};
  blockResult.get_cstring(name, 63);
  EXPECT_STREQ(name, "TstSyncBlock");
  EXPECT_GT(blockResult.get_seqnr(), results[2].seq);
  EXPECT_EQ(frames[2].type, smSyncSyncReply);

  // What a client may not write is not stored and not answered: the user
  // register (kept from the server only), a register not synchronised, a
  // company the session does not work in.
  record user(NameToVc(ggp, "UserVc"));
  user.set_cstring("Code", "EVE");
  m4_uuid_t id{};
  M4RandomBytes(id.bytes, 20);
  user.set_uuid("UUID", &id);
  Post(d, user, 21);
  record plain(NameToVc(ggp, "TstPlainVc"));
  plain.set_long("SerNr", 1);
  d.Send(mpNewSyncPost, [&](m4area* b) { RecordBody(b, 1, 0, plain, true, 22); });
  record other = TstRecord(9);
  Post(d, other, 23, 2);
  // An attachment whose file name field points out of the folder: its file
  // is written under its identifier, nowhere else.
  record att(NameToVc(ggp, "Attach2Vc"));
  att.set_long("SerNr", 1);
  att.set_cstring("FileName", "../x");
  M4RandomBytes(id.bytes, 20);
  att.set_uuid("UUID", &id);
  const std::string content = "the attached bytes";
  Post(d, att, 24, 1, &content);
  frames = UpToBarrier(d);
  ASSERT_EQ(frames.size(), 2u) << ReadWholeFile(server_.file("tarno.log"));
  ASSERT_EQ(frames[0].type, smNewSyncPostResult);
  EXPECT_EQ(ReadResult(frames[0]).reg, "Attach2Vc");
  EXPECT_EQ(ReadResult(frames[0]).clientSeq, 24u);
  EXPECT_EQ(frames[1].type, smSyncSyncReply);
  hstring grouped;
  UUIDToStr(&id, grouped, true);
  const std::string file = ReadWholeFile(server_.file(("Attach/" + std::string(grouped.data(), size_t(grouped.length()))).c_str()));
  EXPECT_NE(file.find(content), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(server_.file("../x")));
  EXPECT_FALSE(std::filesystem::exists(server_.file("x")));
  const std::string log = ReadWholeFile(server_.file("tarno.log"));
  EXPECT_NE(log.find("SYNC: refused"), std::string::npos);
  EXPECT_NE(log.find("register UserVc"), std::string::npos);
  EXPECT_NE(log.find("register TstPlainVc"), std::string::npos);
  EXPECT_NE(log.find("company 2"), std::string::npos);

  // Read back through a client connection: stored, deleted, refused.
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  record r(tst);
  EXPECT_TRUE(AtServer(1, r));
  EXPECT_FALSE(AtServer(2, r));
  EXPECT_TRUE(AtServer(3, r));
  EXPECT_FALSE(AtServer(9, r));
  server->Stop(SIGTERM);
}

// The server killed after it answered about half of 2,000 queued records:
// every record it answered is there after the restart, and the driver,
// resending what lies after its confirmed position (the leading run of
// accepted results), ends with every record stored once.
//
// The last 100 records are sent while the server is stopped (SIGSTOP),
// just before the kill: it cannot have answered them, however fast the
// machine (a fast one answered all 2,000 before the driver had read half).
TEST_F(SyncProcesses, AKilledServerKeepsWhatItAnsweredAndTakesTheRestAgain) {
  constexpr int kRecords = 2000, kAfterStop = 100;
  // Short rounds: the results come in several rounds.
  std::ofstream(server_.file("EnSyncPollTicks")) << "25";
  auto server = StartServer();
  ASSERT_TRUE(server && server->Running());
  std::vector<record> sent;
  for (int n = 1; n <= kRecords; n++) sent.push_back(TstRecord(n));
  std::map<uint64_t, int16_t> results;
  auto collect = [&](const Frame& f) {
    if (f.type != smNewSyncPostResult) return;
    const Result r = ReadResult(f);
    results[r.clientSeq] = r.result;
    EXPECT_EQ(std::memcmp(r.id.bytes, UUIDOf(sent[size_t(r.clientSeq - 1)]).bytes, 20), 0);
  };
  {
    Raw d;
    ASSERT_NO_FATAL_FAILURE(Driver(d));
    for (int n = 1; n <= kRecords - kAfterStop; n++) Post(d, sent[size_t(n - 1)], uint64_t(n));
    while (results.size() < size_t(kRecords / 2)) {
      const Frame f = ReadFrame(d, 30000);
      ASSERT_GE(f.type, 0) << results.size() << ReadWholeFile(server_.file("tarno.log"));
      collect(f);
    }
    ASSERT_EQ(kill(server->Pid(), SIGSTOP), 0);
    for (int n = kRecords - kAfterStop + 1; n <= kRecords; n++) Post(d, sent[size_t(n - 1)], uint64_t(n));
    EXPECT_NE(server->Stop(SIGKILL), -2);
    // What was on its way before the kill; the closed connection ends it.
    for (Frame f = ReadFrame(d, 10000); f.type >= 0; f = ReadFrame(d, 10000)) collect(f);
  }
  ASSERT_LT(results.size(), size_t(kRecords)) << "the server answered everything before it was killed";
  uint64_t confirmed = 0;
  while (results.count(confirmed + 1) && results[confirmed + 1] == 0) confirmed++;

  server = StartServer();
  ASSERT_TRUE(server && server->Running());
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  record r(tst);
  for (const auto& [seq, result] : results) {
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(AtServer(int32_t(seq), r)) << seq;
    EXPECT_EQ(std::memcmp(UUIDOf(r).bytes, UUIDOf(sent[size_t(seq - 1)]).bytes, 20), 0) << seq;
  }
  Raw d;
  ASSERT_NO_FATAL_FAILURE(Driver(d));
  for (uint64_t n = confirmed + 1; n <= uint64_t(kRecords); n++) Post(d, sent[size_t(n - 1)], n);
  results.clear();
  for (const Frame& f : UpToBarrier(d)) collect(f);
  EXPECT_EQ(results.size(), size_t(kRecords) - confirmed);
  for (const auto& [seq, result] : results) EXPECT_EQ(result, 0) << seq;
  for (int n = 1; n <= kRecords; n++) {
    ASSERT_TRUE(AtServer(n, r)) << n;
    EXPECT_EQ(std::memcmp(UUIDOf(r).bytes, UUIDOf(sent[size_t(n - 1)]).bytes, 20), 0) << n;
  }
  server->Stop(SIGTERM);
}

// Server B, a "tarno --server" of its own, follows the test server's (A's)
// "TstSyncVc" through a row of "PollRegWithSyncVc". It is killed
// (SIGKILL) at points a seed picks while it fetches A's initial file of the
// register or imports it, and started again each time; in the end its
// records are exactly A's, none twice.
class FollowerKilled : public SyncProcessTest {
 protected:
  void SetUp() override {
    SyncProcessTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeSyncData(server_));
    ASSERT_EQ(mkdir(b_.file("qslcust").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(b_.file("qsl").c_str(), 0755), 0);
    WriteFile(b_.file("qslcust/datadef.qsl"), SyncDataDef());
    // B switches sync on at every start and sets up what it follows.
    WriteFile(b_.file("qsl/syncstart.qsl"), SyncOnAtStart("  RestartLiveSync;\n"));
  }
  // The start routine that switches sync on, with the lines given last.
  static std::string SyncOnAtStart(const std::string& more = "") {
    return "GLOBAL UPDATING PROCEDURE OnApplicationStartup() BEGIN\n"
           "  RECORD SyncOptionBlock so;\n"
           "  RECORD ModuleBlock mb;\n"
           "  BLOCKLOAD(so); so.Activate = 1; BLOCKSTORE(so);\n"
           "  BLOCKLOAD(mb); mb.ExportSeqNr = 1; BLOCKSTORE(mb);\n" +
           more + "END;\n";
  }
  // Runs the procedure of the source in the folder's program, once; what
  // it writes to the log file named is trouble.
  static void RunProcedure(const TempFolder& folder, const std::string& procedure, const std::string& source,
                           const std::string& log) {
    WriteFile(folder.file("qsl/" + procedure + ".qsl"), source);
    RunResult made = RunTarno(folder.path(), {"--workdir", folder.path(), "--autoqsl", procedure});
    ASSERT_EQ(made.status, 0) << made.err << ReadWholeFile(folder.file("tarno.log"));
    ASSERT_EQ(ReadWholeFile(folder.file(log)), "");
  }
  // B's rows naming A's registers (A's port is known once A listens).
  void MakeFollowerRow(const std::vector<std::string>& registers = {"TstSyncVc"}) {
    std::string rows;
    int serNr = 0;
    for (const std::string& reg : registers)
      rows += "  RECORDNEW(p);\n"
              "  p.SerNr = " + std::to_string(++serNr) + "; p.VcName = \"" + reg +
              "\"; p.FromCompCode = \"1\"; p.ServerIP = \"127.0.0.1\";\n"
              "  p.ServerPort = " + std::to_string(port_) + "; p.UserCode = \"SYNC\"; p.Password = \"sync\";\n"
              "  IF RECORDINSERT(p, false) = false BEGIN LogTextToFile(\"makefollower.log\", \"not stored\"); END;\n";
    RunProcedure(b_, "MakeFollower",
                 "GLOBAL UPDATING PROCEDURE MakeFollower() BEGIN\n"
                 "  RECORD PollRegWithSyncVc p;\n"
                 "  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(\"makefollower.log\", \"no company 1\"); END;\n" +
                     rows + "END;\n",
                 "makefollower.log");
  }
  std::unique_ptr<TarnoProcess> StartB() {
    std::rename(b_.file("tarno.log").c_str(), b_.file("tarno.log.old").c_str());
    return StartListeningServer(b_, &bPort_, [&](int port) {
      return std::vector<std::string>{"--workdir", b_.path(), "--server", "--port", std::to_string(port),
                                      "--disable-qobcheck", "--verbosity=debug"};
    });
  }
  // The register's record lines in the folder's text backup (its server
  // stopped), each without the sequence its database stamped.
  static std::multiset<std::string> Records(const TempFolder& folder) {
    RunResult r = RunTarno(folder.path(), {"--workdir", folder.path(), "--disable-qobcheck", "--backup",
                                           "--backup-file=" + folder.file("check.txt")});
    EXPECT_EQ(r.status, 0) << ReadWholeFile(folder.file("tarno.log"));
    std::string text = ReadWholeFile(folder.file("check.txt"));
    if (text.compare(0, 5, "en=2\t") == 0)
      ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
    std::multiset<std::string> lines;
    size_t at = text.find("\rtstsyncvc\t\r");
    if (at == std::string::npos) return lines;
    at += 12;
    for (size_t end = text.find('\r', at); end != std::string::npos && end > at; end = text.find('\r', at)) {
      std::string line = text.substr(at, end - at), kept;
      size_t column = 0, from = 0;
      for (size_t to = 0; to <= line.size(); to++) {
        if (to < line.size() && line[to] != '\t') continue;
        if (column != kSequenceColumn) kept += line.substr(from, to - from) + "\t";
        column++;
        from = to + 1;
      }
      lines.insert(kept);
      at = end + 1;
    }
    return lines;
  }
  static std::string UUIDColumn(const std::string& line) {
    size_t from = 0;
    for (size_t column = 0; column < kUUIDColumn && from != std::string::npos; column++) {
      from = line.find('\t', from);
      if (from != std::string::npos) from++;
    }
    return from == std::string::npos ? "" : line.substr(from, line.find('\t', from) - from);
  }
  // Starts the program twice and kills it (SIGKILL) each time at a point
  // of its log the seed picks; a point it no longer passes (its work was
  // stored before the last kill) gives way to the end of its sync.
  void KillTwice(const std::vector<const char*>& points, uint32_t seed,
                 const std::function<std::unique_ptr<TarnoProcess>()>& start) {
    std::mt19937 pick(KillSeed(seed));
    for (int round = 0; round < 2; round++) {
      const char* point = points[pick() % points.size()];
      auto p = start();
      ASSERT_TRUE(p && p->Running());
      bool reached = false;
      for (int i = 0; i < 600 && !reached && p->Running(); i++)
        reached = p->WaitForText(b_.file("tarno.log"), point, 100) ||
                  ReadWholeFile(b_.file("tarno.log")).find(kDone) != std::string::npos;
      ASSERT_TRUE(reached) << point << ReadWholeFile(b_.file("tarno.log"));
      EXPECT_NE(p->Stop(SIGKILL), -2);
    }
  }
  // How many identifiers the record lines hold (each once: as many as lines).
  static size_t Identifiers(const std::multiset<std::string>& lines) {
    std::set<std::string> ids;
    for (const std::string& line : lines) ids.insert(UUIDColumn(line));
    return ids.size();
  }
  static constexpr const char* kDone = "SYNC: the server has sent everything of TstSyncVc";
  static constexpr size_t kUUIDColumn = 10, kSequenceColumn = 11;
  TempFolder b_;
  int bPort_ = 0;
};

TEST_F(FollowerKilled, AFollowerKilledWhileItFetchesOrImportsEndsWithTheRegisterOnce) {
  auto a = StartServer();
  ASSERT_TRUE(a && a->Running());
  ASSERT_NO_FATAL_FAILURE(MakeFollowerRow());
  // The points a kill may come at: B has logged in and asks for the file
  // (A exports it); the file arrived; its import runs.
  ASSERT_NO_FATAL_FAILURE(KillTwice(
      {"Sync client logged in to 127.0.0.1", "polling textfile, got", "importing syncinit.txt"}, 129,
      [&] { return StartB(); }));
  auto b = StartB();
  ASSERT_TRUE(b && b->Running());
  ASSERT_TRUE(b->WaitForText(b_.file("tarno.log"), kDone, 60000)) << ReadWholeFile(b_.file("tarno.log"));
  EXPECT_EQ(b->Stop(SIGTERM), 0);
  EXPECT_EQ(a->Stop(SIGTERM), 0);
  const std::multiset<std::string> atA = Records(server_), atB = Records(b_);
  EXPECT_EQ(atA.size(), 1000u);
  EXPECT_EQ(atB.size(), atA.size());
  EXPECT_TRUE(atB == atA);
  EXPECT_EQ(Identifiers(atB), atB.size()) << "an identifier twice";
  EXPECT_EQ(UUIDColumn(*atB.begin()).size(), 44u) << *atB.begin();  // 40 digits in five groups
  // B logged in again at every start, but A's password is no longer in
  // B's row, where scripts read it: only in B's owner-only file.
  WriteFile(b_.file("qsl/readfollower.qsl"),
            "GLOBAL PROCEDURE ReadFollower() BEGIN\n"
            "  RECORD PollRegWithSyncVc p;\n"
            "  IF SETCOMPANY(1, false) BEGIN p.SerNr = 1;\n"
            "    IF READFIRSTMAIN(p, 1, true) BEGIN LogTextToFile(\"follower.log\", \"[\" & p.Password & \"]\"); END;\n"
            "  END;\n"
            "END;\n");
  RunResult read = RunTarno(b_.path(), {"--workdir", b_.path(), "--autoqsl", "ReadFollower"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_NE(ReadWholeFile(b_.file("follower.log")).find("[]"), std::string::npos)
      << ReadWholeFile(b_.file("follower.log"));
  struct stat kept {};
  ASSERT_EQ(stat(b_.file("peerlogins.secrets").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 0777, 0600u);
  EXPECT_NE(ReadWholeFile(b_.file("peerlogins.secrets")).find("1 1 c3luYw=="), std::string::npos);  // "sync"
}

// A server that registers as a following server but does not log in is
// given nothing of the register: no initial data file, no chunk, no sync;
// logged in as SYNC, the same connection is granted the file.
TEST_F(FollowerKilled, APeerThatHasNotLoggedInIsGivenNothing) {
  auto a = StartServer();
  ASSERT_TRUE(a && a->Running());
  Raw peer;
  peer.fd = nettest::connect_from("127.0.0.1", port_);
  ASSERT_GE(peer.fd, 0);
  peer.Send(vi_mpRegisterAtSV, [](m4area* b) {
    ROSendInt(b, 0);
    ROSendCStr(b, "10.0.0.1");
    ROSendCStr(b, "1");
    ROSendLong(b, 8400);
    ROSendLong(b, 8400);
    ROSendLong(b, 15);  // a following server
    ROSendLong(b, 1);
    ROSendLong(b, 0);
    ROSendInt(b, 0);  // unpacked
    ROSendLong(b, 1);
    ROSendCStr(b, "Linux");
  }, 0);
  const Answer registered = peer.Read();
  ASSERT_EQ(registered.status, 0);
  mem_reader in;  // byte order, then the session
  in.set(registered.body.data(), int(registered.body.size()), 0);
  (void)in.get_int();
  peer.session = in.get_long();
  ASSERT_GT(peer.session, 0);
  auto askFile = [&] {
    peer.Send(vi_mpSyncInitWithFile, [](m4area* b) {
      ROSendInt(b, 1);
      ROSendCStr(b, "TstSyncVc");
    });
    const Answer a = peer.Read();
    mem_reader name;
    name.set(a.body.data(), int(a.body.size()), 0);
    hstring text;
    name.get_string(text);
    return std::string(text.data() ? text.data() : "", size_t(std::max(0, text.length())));
  };
  peer.Send(vi_mpSyncInit, [](m4area* b) {
    ROSendInt(b, 1);
    ROSendCStr(b, "TstSyncVc");
    ROSendSeqnr(b, 0);
    ROSendSeqnr(b, 0);
    ROSendInt(b, 1);
    ROSendBool(b, 0);
  });
  EXPECT_EQ(askFile(), "");
  peer.Send(vi_mpPollRegTextfile, [](m4area* b) {
    ROSendInt(b, 1);
    ROSendUInt64(b, 0);
    hstring name;
    ROSendStrm(b, name.copyc("tmp/syncreg0.txt"));
  });
  const Answer chunk = peer.Read();
  EXPECT_LE(chunk.body.size(), 16u) << "a chunk of the register";
  const std::string log = ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(log.find("SYNC: exporting TstSyncVc"), std::string::npos) << log;
  EXPECT_EQ(log.find("SYNC: sync-init for TstSyncVc"), std::string::npos) << log;
  ASSERT_EQ(LogInByChallenge(peer, "SYNC", "sync"), kLoginAccepted);
  EXPECT_NE(askFile(), "");
  EXPECT_EQ(a->Stop(SIGTERM), 0);
}

// A follower of a larger register, and of an empty one: while the leader
// exports the register, a client of the leader goes on writing records and
// is answered; the follower, started again afterwards, holds every record
// of the leader once, and the empty register's file is imported as empty.
class FollowerOfAWrittenRegister : public FollowerKilled {
 protected:
  void SetUp() override {
    FollowerKilled::SetUp();
    ASSERT_NO_FATAL_FAILURE(RunProcedure(
        server_, "MoreRecords",
        "GLOBAL UPDATING PROCEDURE MoreRecords() BEGIN\n"
        "  RECORD TstSyncVc t;\n"
        "  LONGINT i;\n"
        "  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(\"more.log\", \"no company 1\"); END;\n"
        "  FOR (i = 1001; i <= " + std::to_string(kRecords) + "; i = i + 1) BEGIN\n"
        "    RECORDNEW(t); t.SerNr = i; t.Code = \"P\" & i; t.Name = \"More record \" & i;\n"
        "    t.Comment = \"A longer comment, so that the export has some bytes to write \" & i;\n"
        "    IF RECORDINSERT(t, false) = false BEGIN LogTextToFile(\"more.log\", \"not stored \" & i); END;\n"
        "  END;\n"
        "END;\n",
        "more.log"));
  }
  static constexpr int kRecords = 4000, kBatch = 5;
};

TEST_F(FollowerOfAWrittenRegister, TheFollowerHoldsEveryRecordWrittenWhileTheLeaderExported) {
  auto a = StartServer();
  ASSERT_TRUE(a && a->Running());
  ASSERT_NO_FATAL_FAILURE(MakeFollowerRow({"TstSyncVc", "TstMatVc"}));
  Raw w;
  w.fd = nettest::connect_from("127.0.0.1", port_);
  ASSERT_GE(w.fd, 0);
  ASSERT_EQ(w.Register(), 0);
  ASSERT_EQ(LogInByChallenge(w, "W", "w"), kLoginAccepted) << ReadWholeFile(server_.file("tarno.log"));
  // W writes records in small batches from before B starts until A has
  // logged the end of its export, so that writes fall before, while and
  // after A exports; each batch is answered.
  int written = 0;
  auto batch = [&] {
    for (int i = 0; i < kBatch; i++) {
      record r = TstRecord(kRecords + ++written);
      w.Send(mpNewSyncPost, [&](m4area* body) { RecordBody(body, 1, 0, r, true, uint64_t(written)); });
    }
    w.Send(mpSyncSync, nullptr);
    int results = 0;
    for (Frame f = ReadFrame(w, 60000); f.type >= 0 && f.type != smSyncSyncReply; f = ReadFrame(w, 60000))
      if (f.type != 0 && f.type != 24) results++;
    return results == kBatch;
  };
  ASSERT_TRUE(batch());
  auto b = StartB();
  ASSERT_TRUE(b && b->Running());
  for (int i = 0; i < 5000 && ReadWholeFile(server_.file("tarno.log")).find("SYNC: exported TstSyncVc into") ==
                                  std::string::npos;
       i++)
    ASSERT_TRUE(batch()) << ReadWholeFile(server_.file("tarno.log"));
  ASSERT_NE(ReadWholeFile(server_.file("tarno.log")).find("SYNC: exported TstSyncVc into"), std::string::npos);
  ASSERT_TRUE(batch());
  ASSERT_TRUE(b->WaitForText(b_.file("tarno.log"), kDone, 120000)) << ReadWholeFile(b_.file("tarno.log"));
  ASSERT_TRUE(b->WaitForText(b_.file("tarno.log"), "SYNC: the server has sent everything of TstMatVc", 60000))
      << ReadWholeFile(b_.file("tarno.log"));
  EXPECT_EQ(b->Stop(SIGTERM), 0);
  // Started again after W's writes were stored, B's sync-init from its
  // position brings whatever of them the file and the first sync lacked.
  b = StartB();
  ASSERT_TRUE(b && b->Running());
  ASSERT_TRUE(b->WaitForText(b_.file("tarno.log"), kDone, 60000)) << ReadWholeFile(b_.file("tarno.log"));
  EXPECT_EQ(b->Stop(SIGTERM), 0);
  EXPECT_EQ(a->Stop(SIGTERM), 0);
  // Each line without its sync flags, which are each server's own state
  // of the record (a record B was sent carries B's, one imported none).
  auto withoutFlags = [](const std::multiset<std::string>& lines) {
    std::multiset<std::string> out;
    for (const std::string& line : lines) {
      size_t from = 0;
      for (size_t column = 0; column < kUUIDColumn + 1 && from != std::string::npos; column++)
        from = line.find('\t', from) + 1;
      const size_t to = from == std::string::npos ? from : line.find('\t', from);
      out.insert(to == std::string::npos ? line : line.substr(0, from) + line.substr(to));
    }
    return out;
  };
  const std::multiset<std::string> atA = withoutFlags(Records(server_)), atB = withoutFlags(Records(b_));
  EXPECT_EQ(atA.size(), size_t(kRecords + written));
  EXPECT_EQ(atB.size(), atA.size());
  std::vector<std::string> onlyA, onlyB;
  std::set_difference(atA.begin(), atA.end(), atB.begin(), atB.end(), std::back_inserter(onlyA));
  std::set_difference(atB.begin(), atB.end(), atA.begin(), atA.end(), std::back_inserter(onlyB));
  EXPECT_TRUE(onlyA.empty() && onlyB.empty())
      << onlyA.size() << " only at A, first: " << (onlyA.empty() ? "" : onlyA[0]) << "\n"
      << onlyB.size() << " only at B, first: " << (onlyB.empty() ? "" : onlyB[0]);
  EXPECT_EQ(Identifiers(atB), atB.size()) << "an identifier twice";
  EXPECT_EQ(ReadWholeFile(b_.file("tarno.log")).find("failed importing"), std::string::npos);
}

// A live-sync client as its own program (the desktop on Qt's offscreen
// platform, logging in with the command line's user), killed while the
// server fills its copy: started again, it goes on from the positions it
// stored, ends its initial sync with every record of the server once, and
// quits as a new installation's initial sync does. Its users are the
// server's (a text backup of them), as a live-sync copy logs in here with
// the keys its server knows.
class LiveSyncClientKilled : public FollowerKilled {
 protected:
  // The copy's data definition, scripts and users.
  void MakeClient() {
    WriteFile(b_.file("qslcust/datadef.qsl"),
              SyncDataDef() +
                  "BlockBegin(\"CompaniesBlock\", \"-\", \"companiesblock\");\n"
                  "BlockForAllCompanies;\n"
                  "ArrayBegin(\"Rows\", \"Rows\", 1);\n"
                  "ArrayField(\"CompCode\", 1, 20, \"\");\n"
                  "ArrayField(\"CompName\", 1, 60, \"\");\n"
                  "ArrayField(\"ShortName\", 1, 20, \"\");\n"
                  "ArrayField(\"TCPIP\", 1, 60, \"\");\n"
                  "ArrayField(\"Port\", 1, 10, \"\");\n"
                  "ArrayField(\"Mode\", 10, 0, \"\");\n"
                  "ArrayField(\"ActiveStatus\", 10, 0, \"\");\n"
                  "EndArray;\n"
                  "EndBlock;\n"
                  "BlockBegin(\"LocalLoginOptBlock\", \"-\", \"localloginoptblock\");\n"
                  "BlockForAllCompanies;\n"
                  "RecordField(\"DefaultProgramMode\", 10, 0, \"\");\n"
                  "EndBlock;\n"
                  "BlockBegin(\"SyncStatusBlock\", \"-\", \"syncstatusblock\");\n"
                  "RecordField(\"InitialSyncDone\", 10, 0, \"\");\n"
                  "EndBlock;\n");
    // The copy syncs "TstSyncVc" with its server once its company starts.
    WriteFile(b_.file("qsl/syncstart.qsl"),
              SyncOnAtStart() +
              "GLOBAL PROCEDURE OnSetupSync(LONGINT company) BEGIN\n"
              "  RECORD TstSyncVc t;\n"
              "  ADDREGISTERTOAUTOSYNC(t, 1);\n"
              "END;\n");
    // The server's groups and users as they are at the server (their keys
    // and salts: a live-sync copy logs in at its server with the keys its
    // own login kept), from its text backup, taken in while company 1 is
    // still a company of its own (a live-sync copy takes no new users).
    RunResult backup = RunTarno(server_.path(), {"--workdir", server_.path(), "--disable-qobcheck", "--backup",
                                                 "--backup-file=" + server_.file("users.txt")});
    ASSERT_EQ(backup.status, 0) << ReadWholeFile(server_.file("tarno.log"));
    std::string text = ReadWholeFile(server_.file("users.txt"));
    if (text.compare(0, 5, "en=2\t") == 0)
      ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
    // A section runs from its tag line to the next tag line (a lower-case
    // name alone after an empty line); a group's rows end with an empty
    // line of their own.
    auto sectionEnd = [&](size_t from) {
      for (size_t line = text.find("\r\r", from); line != std::string::npos; line = text.find("\r\r", line + 1)) {
        size_t at = line + 2, name = at;
        while (name < text.size() && (std::islower(uint8_t(text[name])) || std::isdigit(uint8_t(text[name])))) name++;
        if (name > at && text.compare(name, 2, "\t\r") == 0) return at;
      }
      return text.size();
    };
    std::string users = "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\rcompnr\t1\t\r";
    for (const char* tag : {"\raccessvc\t\r", "\ruservc\t\r"}) {
      const size_t at = text.find(tag);
      ASSERT_NE(at, std::string::npos) << tag << text.substr(0, 600);
      users += text.substr(at + 1, sectionEnd(at + 1) - (at + 1));
    }
    WriteFile(b_.file("users.txt"), users);
    RunResult imported = RunTarno(b_.path(), {"--workdir", b_.path(), "--disable-qobcheck", b_.file("users.txt"),
                                              "--exit-after-import"});
    ASSERT_EQ(imported.status, 0) << ReadWholeFile(b_.file("tarno.log"));
    ASSERT_NE(ReadWholeFile(b_.file("tarno.log")).find("users.txt: 3 records"), std::string::npos)
        << ReadWholeFile(b_.file("tarno.log"));
  }
  // Company 1 of the copy becomes a live-sync company of the server (its
  // port known once it listens; the script is new since the folder's
  // first start, so its objects are checked), and the installation a
  // live-sync one.
  void MakeClientRow() {
    WriteFile(b_.file("qsl/makeclient.qsl"),
              "GLOBAL UPDATING PROCEDURE MakeClient() BEGIN\n"
              "  RECORD CompaniesBlock cb;\n"
              "  ROW CompaniesBlock cr;\n"
              "  RECORD LocalLoginOptBlock lo;\n"
              "  BLOCKLOAD(cb);\n"
              "  cr.CompCode = \"1\"; cr.CompName = \"Live copy\"; cr.ShortName = \"1\"; cr.TCPIP = \"127.0.0.1\";\n"
              "  cr.Port = \"" + std::to_string(port_) + "\"; cr.Mode = 4; cr.ActiveStatus = 1;\n"
              "  MATROWPUT(cb, 0, cr);\n"
              "  BLOCKSTORE(cb);\n"
              "  BLOCKLOAD(lo); lo.DefaultProgramMode = 4; BLOCKSTORE(lo);\n"
              "END;\n");
    RunResult made = RunTarno(b_.path(), {"--workdir", b_.path(), "--autoqsl", "MakeClient"});
    ASSERT_EQ(made.status, 0) << made.err << ReadWholeFile(b_.file("tarno.log"));
  }
  // The desktop on its own data, logging in as SYNC (the password from
  // the environment, as a person keeps it off the command line).
  std::unique_ptr<TarnoProcess> StartClient() {
    std::rename(b_.file("tarno.log").c_str(), b_.file("tarno.log.old").c_str());
    return std::make_unique<TarnoProcess>(
        b_.path(),
        std::vector<std::string>{"--workdir", b_.path(), "--disable-qobcheck", "--verbosity=debug", "--autouser",
                                 "SYNC"},
        std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "TARNO_AUTOPASSWORD=sync",
                                 ToolkitLeakSuppressions(b_.path())});
  }
};

TEST_F(LiveSyncClientKilled, AClientKilledInTheMiddleOfItsFillEndsWithEveryRecordOnce) {
  std::ofstream(server_.file("EnSyncPollTicks")) << "25";  // short rounds: the fill takes several
  // The server's first start moves its users to the challenge login; the
  // copy takes them as they are then.
  auto a = StartServer();
  ASSERT_TRUE(a && a->Running());
  EXPECT_EQ(a->Stop(SIGTERM), 0);
  ASSERT_NO_FATAL_FAILURE(MakeClient());
  a = StartServer();
  ASSERT_TRUE(a && a->Running());
  ASSERT_NO_FATAL_FAILURE(MakeClientRow());
  // The points a kill may come at: the client asked for the register; the
  // first records arrived and their position was stored.
  ASSERT_NO_FATAL_FAILURE(KillTwice(
      {"SYNC: sending sync-init for register TstSyncVc", "SYNC: updated SRP for register: TstSyncVc"}, 130,
      [&] { return StartClient(); }));
  // Started again, the initial sync runs to its end: "InitialSyncDone"
  // is stored and the interface reloaded, and the program works on.
  auto c = StartClient();
  ASSERT_TRUE(c && c->Running());
  ASSERT_TRUE(c->WaitForText(b_.file("tarno.log"), kDone, 60000)) << ReadWholeFile(b_.file("tarno.log"));
  ASSERT_TRUE(c->WaitForText(b_.file("tarno.log"), "*** RELOAD UI FULLY ***", 60000))
      << ReadWholeFile(b_.file("tarno.log"));
  EXPECT_EQ(c->Stop(SIGTERM), 0) << ReadWholeFile(b_.file("tarno.log"));
  EXPECT_EQ(a->Stop(SIGTERM), 0);
  // The records' own fields and identifiers (the sync bookkeeping after
  // them is each side's own).
  auto own = [](const std::multiset<std::string>& lines) {
    std::multiset<std::string> out;
    for (const std::string& line : lines) {
      size_t end = 0;
      for (size_t column = 0; column <= kUUIDColumn && end != std::string::npos; column++)
        end = line.find('\t', end == 0 ? 0 : end + 1);
      out.insert(line.substr(0, end));
    }
    return out;
  };
  const std::multiset<std::string> atServer = own(Records(server_)), atClient = own(Records(b_));
  EXPECT_EQ(atServer.size(), 1000u);
  EXPECT_EQ(atClient.size(), atServer.size());
  EXPECT_TRUE(atClient == atServer) << *atClient.begin() << "\n" << *atServer.begin();
  EXPECT_EQ(Identifiers(atClient), atClient.size()) << "an identifier twice";
}

}  // namespace

namespace {

// A new live-sync installation whose server cannot be reached waits in
// its initial sync, trying again and again; a quit signal (as a person's
// Ctrl+C or the system's shutdown sends it) ends the program there.
TEST_F(LiveSyncClientKilled, AQuitSignalEndsAnInitialSyncThatCannotReachItsServer) {
  auto a = StartServer();
  ASSERT_TRUE(a && a->Running());
  EXPECT_EQ(a->Stop(SIGTERM), 0);
  ASSERT_NO_FATAL_FAILURE(MakeClient());
  ASSERT_NO_FATAL_FAILURE(MakeClientRow());
  auto c = StartClient();
  ASSERT_TRUE(c && c->Running());
  // Two failed attempts: the program is in its retry loop.
  ASSERT_TRUE(c->WaitForText(b_.file("tarno.log"), "OpenAutoSyncServerConnection(3) -> 0", 60000))
      << ReadWholeFile(b_.file("tarno.log"));
  auto attempts = [&] {
    const std::string log = ReadWholeFile(b_.file("tarno.log"));
    int n = 0;
    for (size_t at = log.find("OpenAutoSyncServerConnection(3) -> 0"); at != std::string::npos;
         at = log.find("OpenAutoSyncServerConnection(3) -> 0", at + 1))
      n++;
    return n;
  };
  for (int i = 0; i < 600 && attempts() < 2 && c->Running(); i++) (void)c->WaitForText(b_.file("tarno.log"), "\x01", 100);
  ASSERT_GE(attempts(), 2) << ReadWholeFile(b_.file("tarno.log"));
  // It ends with its database closed (its status tells that the initial
  // sync did not complete).
  EXPECT_NE(c->Stop(SIGTERM, 30000), -2) << "still running after the quit signal";
  if (c->Running()) c->Stop(SIGKILL);
  const std::string log = ReadWholeFile(b_.file("tarno.log"));
  EXPECT_NE(log.find("Database closed", log.rfind("OpenAutoSyncServerConnection(3) -> 0")), std::string::npos) << log;
  EXPECT_EQ(log.find(kDone), std::string::npos);
}

// Two servers that follow each other's "TstSyncVc", as an administrator
// sets them up: B (empty, its own users) follows A, and A follows B. The
// first sync fills B, and A's own records come back to A from B; a record
// written at either side reaches the other; a removal at A holds there; B
// stopped while A goes on writing takes what it missed when it comes
// back; one of A's first records changed at B reaches A. In the end both
// hold the same records, each once, and no record was taken for a
// conflict.
class TwoWayServers : public FollowerKilled {
 protected:
  void SetUp() override {
    FollowerKilled::SetUp();
    const std::string users =
        "GLOBAL UPDATING PROCEDURE MakeUsers() BEGIN\n"
        "  RECORD AccessVc grp; ROW AccessVc rw; RECORD UserVc usr;\n"
        "  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"no company 1\"); END;\n"
        "  RECORDNEW(grp); grp.Code = \"PEERS\"; rw.AccType = 9; rw.AccName = \"ServerSync\"; rw.AccLevel = 1;\n"
        "  MATROWPUT(grp, 0, rw);\n"
        "  IF RECORDINSERT(grp, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"PEERS\"); END;\n"
        "  RECORDNEW(usr); usr.Code = \"SYNC\"; usr.AccessGroup = \"PEERS\"; usr.NewPassWord = CALCPASSWORD(\"SYNC\", \"sync\", 0);\n"
        "  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"SYNC\"); END;\n"
        "  RECORDNEW(usr); usr.Code = \"W\"; usr.NewPassWord = CALCPASSWORD(\"W\", \"w\", 0);\n"
        "  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"W\"); END;\n"
        "END;\n";
    ASSERT_NO_FATAL_FAILURE(RunProcedure(b_, "MakeUsers", users, "makeusers.log"));
    // A follows B: A's row names B's port, held until B listens on it.
    WriteFile(server_.file("qsl/syncstart.qsl"), SyncOnAtStart("  RestartLiveSync;\n"));
    ASSERT_NO_FATAL_FAILURE(RunProcedure(
        server_, "FollowB",
        "GLOBAL UPDATING PROCEDURE FollowB() BEGIN\n"
        "  RECORD PollRegWithSyncVc p;\n"
        "  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(\"followb.log\", \"no company 1\"); END;\n"
        "  RECORDNEW(p); p.SerNr = 1; p.VcName = \"TstSyncVc\"; p.FromCompCode = \"1\"; p.ServerIP = \"127.0.0.1\";\n"
        "  p.ServerPort = " + std::to_string(bHeld_.port()) + "; p.UserCode = \"SYNC\"; p.Password = \"sync\";\n"
        "  IF RECORDINSERT(p, false) = false BEGIN LogTextToFile(\"followb.log\", \"not stored\"); END;\n"
        "END;\n",
        "followb.log"));
  }
  std::unique_ptr<TarnoProcess> StartA() { return StartServer({"--verbosity=debug-detailed", "--debug-autosync"}); }
  std::unique_ptr<TarnoProcess> StartBHeld() {
    std::rename(b_.file("tarno.log").c_str(), b_.file("tarno.log.old").c_str());
    procfix::ListeningProcess run = procfix::StartListening(b_, &bHeld_, [&](int port) {
      return std::vector<std::string>{"--workdir", b_.path(), "--server", "--port", std::to_string(port),
                                      "--disable-qobcheck", "--verbosity=debug-detailed", "--debug-autosync"};
    });
    if (!run.listening) ADD_FAILURE() << "B did not come to listen\n" << run.failures;
    return std::move(run.process);
  }
  // W's session at the server on the port.
  static void W(Raw& w, int port) {
    w.fd = nettest::connect_from("127.0.0.1", port);
    ASSERT_GE(w.fd, 0);
    ASSERT_EQ(w.Register(), 0);
    ASSERT_EQ(LogInByChallenge(w, "W", "w"), kLoginAccepted);
  }
  // The frames of W's messages up to the barrier's reply.
  static std::vector<Frame> Answers(Raw& w) {
    w.Send(mpSyncSync, nullptr);
    std::vector<Frame> frames;
    for (Frame f = ReadFrame(w, 60000); f.type >= 0 && f.type != smSyncSyncReply; f = ReadFrame(w, 60000))
      if (f.type != 0 && f.type != 24) frames.push_back(f);
    return frames;
  }
  // Waits until the log holds the text after the position from.
  static bool LogGets(TarnoProcess& p, const std::string& log, const std::string& text, size_t from = 0) {
    for (int i = 0; i < 600 && p.Running(); i++) {
      const std::string all = ReadWholeFile(log);
      if (all.size() > from && all.find(text, from) != std::string::npos) return true;
      (void)p.WaitForText(log, "\x01", 100);
    }
    return false;
  }
  static std::set<std::string> SerNrs(const std::multiset<std::string>& lines) {
    std::set<std::string> out;
    for (const std::string& line : lines) out.insert(line.substr(0, line.find('\t')));
    return out;
  }
  nettest::held_port bHeld_;
};

TEST_F(TwoWayServers, RecordsWrittenAtEitherSideReachTheOtherOnceAndARemovalHolds) {
  auto a = StartA();
  ASSERT_TRUE(a && a->Running());
  ASSERT_NO_FATAL_FAILURE(MakeFollowerRow());
  auto b = StartBHeld();
  ASSERT_TRUE(b && b->Running());
  ASSERT_TRUE(LogGets(*b, b_.file("tarno.log"), kDone)) << ReadWholeFile(b_.file("tarno.log"));
  ASSERT_TRUE(LogGets(*a, server_.file("tarno.log"), kDone)) << ReadWholeFile(server_.file("tarno.log"));

  // A record at each side, and a removal at A of one of its first records
  // (as the sync client W last had it).
  Raw wa, wb;
  ASSERT_NO_FATAL_FAILURE(W(wa, port_));
  ASSERT_NO_FATAL_FAILURE(W(wb, bHeld_.port()));
  record fromA = TstRecord(2001, "Written at A"), fromB = TstRecord(2002, "Written at B"), gone = TstRecord(2003);
  for (record* r : {&fromA, &gone})
    wa.Send(mpNewSyncPost, [&](m4area* body) { RecordBody(body, 1, 0, *r, true, 1); });
  std::vector<Frame> frames = Answers(wa);
  ASSERT_EQ(frames.size(), 2u);
  const Result goneAtA = ReadResult(frames[1]);
  ASSERT_EQ(goneAtA.result, 0);
  wb.Send(mpNewSyncPost, [&](m4area* body) { RecordBody(body, 1, 0, fromB, true, 1); });
  ASSERT_EQ(Answers(wb).size(), 1u);
  ASSERT_TRUE(LogGets(*b, b_.file("tarno.log"), "main key: \"2003\"")) << ReadWholeFile(b_.file("tarno.log"));
  gone.set_seqnr("ServerSequence", goneAtA.seq);
  wa.Send(mpNewSyncDelPost, [&](m4area* body) { DeleteBody(body, 1, 0, "TstSyncVc", UUIDOf(gone), 1, &gone); });
  frames = Answers(wa);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(ReadResult(frames[0], false).result, 0);
  ASSERT_TRUE(LogGets(*a, server_.file("tarno.log"), "main key: \"2002\"")) << ReadWholeFile(server_.file("tarno.log"));
  ASSERT_TRUE(LogGets(*b, b_.file("tarno.log"), "main key: \"2001\"")) << ReadWholeFile(b_.file("tarno.log"));

  // One of A's own records (read at A through a client connection of this
  // process) changed at B by W: the change reaches A.
  std::snprintf(gusersp->currentUser, sizeof gusersp->currentUser, "%s", "SYNC");
  std::snprintf(gusersp->currentPassword, sizeof gusersp->currentPassword, "%s", "sync");
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  record five(tst);
  five.set_long("SerNr", 5);
  ASSERT_TRUE(m4_ReadFirstLPMain(tst, five.get_dpr(), 1, kIxExact, nullptr, nullptr));
  five.set_cstring("Name", "Changed at B");
  const size_t beforeFive = ReadWholeFile(server_.file("tarno.log")).size();
  wb.Send(mpNewSyncPost, [&](m4area* body) { RecordBody(body, 1, kSyncTypeForce, five, true, 2); });
  frames = Answers(wb);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(ReadResult(frames[0]).result, 0);
  ASSERT_TRUE(LogGets(*a, server_.file("tarno.log"), "main key: \"5\" --- ", beforeFive))
      << ReadWholeFile(server_.file("tarno.log")).substr(beforeFive);

  // B stopped; A goes on writing; B back takes what it missed.
  const size_t aLog = ReadWholeFile(server_.file("tarno.log")).size();
  EXPECT_EQ(b->Stop(SIGTERM), 0);
  wb.Close();
  record whileDown = TstRecord(2004, "Written while B was down");
  wa.Send(mpNewSyncPost, [&](m4area* body) { RecordBody(body, 1, 0, whileDown, true, 2); });
  ASSERT_EQ(Answers(wa).size(), 1u);
  wa.Close();
  b = StartBHeld();
  ASSERT_TRUE(b && b->Running());
  ASSERT_TRUE(LogGets(*b, b_.file("tarno.log"), "main key: \"2004\"")) << ReadWholeFile(b_.file("tarno.log"));
  ASSERT_TRUE(LogGets(*b, b_.file("tarno.log"), kDone)) << ReadWholeFile(b_.file("tarno.log"));
  // A's own connection to B was lost with B and is made again.
  ASSERT_TRUE(LogGets(*a, server_.file("tarno.log"), kDone, aLog)) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(b->Stop(SIGTERM), 0);
  EXPECT_EQ(a->Stop(SIGTERM), 0);

  // A's own records came back from B equal to A's: no conflict, and A's
  // position on B moved past them, so B's restart sent A only what was new.
  for (const TempFolder* folder : {&server_, &b_})
    for (const char* log : {"tarno.log", "tarno.log.old"}) {
      const std::string text = ReadWholeFile(folder->file(log));
      const size_t conflict = text.find("SYNC: conflict in");
      EXPECT_EQ(conflict, std::string::npos) << folder->path() << "/" << log << ": " << text.substr(conflict, 200);
    }
  const std::string bLog = ReadWholeFile(b_.file("tarno.log"));
  const std::string init = "SYNC: sync-init for TstSyncVc company 1 position ";
  const size_t at = bLog.find(init);
  ASSERT_NE(at, std::string::npos) << bLog;
  EXPECT_GT(std::stoull(bLog.substr(at + init.size(), 20)), 1000u) << bLog.substr(at, 200);

  const std::multiset<std::string> atA = Records(server_), atB = Records(b_);
  std::set<std::string> serA = SerNrs(atA), serB = SerNrs(atB);
  EXPECT_EQ(atA.size(), 1003u);
  EXPECT_EQ(serA.size(), atA.size()) << "a record twice at A";
  EXPECT_EQ(serB.size(), atB.size()) << "a record twice at B";
  EXPECT_EQ(Identifiers(atA), atA.size()) << "an identifier twice at A";
  EXPECT_EQ(Identifiers(atB), atB.size()) << "an identifier twice at B";
  for (const char* n : {"2001", "2002", "2004"}) EXPECT_TRUE(serA.count(n) && serB.count(n)) << n;
  for (const auto* lines : {&atA, &atB}) {
    const auto changed = std::find_if(lines->begin(), lines->end(),
                                      [](const std::string& line) { return line.compare(0, 2, "5\t") == 0; });
    ASSERT_NE(changed, lines->end());
    EXPECT_NE(changed->find("\tChanged at B\t"), std::string::npos) << *changed;
  }
  // The removal holds at A, though B, which takes no deletes from the
  // server it follows, still has the record and served it to A again.
  EXPECT_FALSE(serA.count("2003"));
  EXPECT_TRUE(serB.count("2003"));
  serB.erase("2003");
  EXPECT_EQ(serB, serA);
}


// A clone of a server that goes on serving while the clone follows it:
// the clone copies the server's database, then the records, the update
// and the removal that a sync client writes at the running server reach
// the clone through the journal; in the end the clone holds what the
// server holds.
class CloneOfARunningServer : public FollowerKilled {
 protected:
  std::unique_ptr<TarnoProcess> StartMaster() {
    std::rename(server_.file("tarno.log").c_str(), server_.file("tarno.log.old").c_str());
    procfix::ListeningProcess run = procfix::StartListening(
        server_, &port_,
        [&](int port) {
          return std::vector<std::string>{"--workdir", server_.path(), "--server", "--port", std::to_string(port),
                                          "--disable-qobcheck", "--enable-cloning", "-"};
        },
        {std::string("TARNO_CLONE_PASSWORD=") + kClonePassword});
    if (!run.listening) ADD_FAILURE() << "the server did not come to listen\n" << run.failures;
    return std::move(run.process);
  }
  std::unique_ptr<TarnoProcess> StartClone() {
    return std::make_unique<TarnoProcess>(
        b_.path(),
        std::vector<std::string>{"--workdir", b_.path(), "--server", "--disable-qobcheck", "--port",
                                 std::to_string(clonePort_), "--clone", "127.0.0.1", std::to_string(port_),
                                 "-"},
        std::vector<std::string>{std::string("TARNO_CLONE_PASSWORD=") + kClonePassword});
  }
  // Waits until the clone's log holds the text after the position from.
  bool CloneLogGets(TarnoProcess& c, const std::string& text, size_t from = 0) {
    const std::string log = b_.file("cloning.log");
    for (int i = 0; i < 600 && c.Running(); i++) {
      const std::string all = ReadWholeFile(log);
      if (all.size() > from && all.find(text, from) != std::string::npos) return true;
      (void)c.WaitForText(log, "\x01", 100);
    }
    return false;
  }
  static constexpr const char* kClonePassword = "Clone-Of-Running-7";
  const int clonePort_ = nettest::free_port();
};

TEST_F(CloneOfARunningServer, WhatASyncClientWritesAtTheServerReachesTheClone) {
  auto a = StartMaster();
  ASSERT_TRUE(a && a->Running());
  auto c = StartClone();
  ASSERT_TRUE(CloneLogGets(*c, "up to date")) << ReadWholeFile(b_.file("cloning.log")) << ReadWholeFile(b_.file("tarno.log"));
  // While it follows its server the clone serves no one: nothing can be
  // written there.
  const int refused = nettest::connect_from("127.0.0.1", clonePort_);
  EXPECT_LT(refused, 0);
  if (refused >= 0) close(refused);

  Raw w;
  w.fd = nettest::connect_from("127.0.0.1", port_);
  ASSERT_GE(w.fd, 0);
  ASSERT_EQ(w.Register(), 0);
  ASSERT_EQ(LogInByChallenge(w, "W", "w"), kLoginAccepted);
  auto answers = [&] {
    w.Send(mpSyncSync, nullptr);
    std::vector<Frame> frames;
    for (Frame f = ReadFrame(w, 60000); f.type >= 0 && f.type != smSyncSyncReply; f = ReadFrame(w, 60000))
      if (f.type != 0 && f.type != 24) frames.push_back(f);
    return frames;
  };
  // Batches of new records while the clone polls, one of them changed
  // again and one removed.
  std::vector<record> written;
  std::vector<Result> results;
  for (int batch = 0; batch < 20; batch++) {
    for (int i = 0; i < 10; i++) {
      written.push_back(TstRecord(3000 + int(written.size())));
      w.Send(mpNewSyncPost, [&](m4area* body) { RecordBody(body, 1, 0, written.back(), true, written.size()); });
    }
    for (const Frame& f : answers()) results.push_back(ReadResult(f));
  }
  ASSERT_EQ(results.size(), written.size());
  record changed = written[5];
  changed.set_cstring("Name", "Changed at the server");
  changed.set_seqnr("ServerSequence", results[5].seq);
  w.Send(mpNewSyncPost, [&](m4area* body) { RecordBody(body, 1, 0, changed, true, 1000); });
  record gone = written[7];
  gone.set_seqnr("ServerSequence", results[7].seq);
  w.Send(mpNewSyncDelPost, [&](m4area* body) { DeleteBody(body, 1, 0, "TstSyncVc", UUIDOf(gone), 1, &gone); });
  const std::vector<Frame> last = answers();
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(ReadResult(last[0]).result, 0);
  EXPECT_EQ(ReadResult(last[1], false).result, 0);
  w.Close();

  const size_t from = ReadWholeFile(b_.file("cloning.log")).size();
  ASSERT_TRUE(CloneLogGets(*c, "got entry type delete", 0)) << ReadWholeFile(b_.file("cloning.log"));
  const size_t deleted = ReadWholeFile(b_.file("cloning.log")).rfind("got entry type delete");
  ASSERT_TRUE(CloneLogGets(*c, "up to date", std::max(from, deleted))) << ReadWholeFile(b_.file("cloning.log"));
  EXPECT_EQ(a->Stop(SIGTERM), 0);
  c->Wait(30000);
  if (c->Running()) c->Stop(SIGKILL);

  const std::multiset<std::string> atA = Records(server_), atClone = Records(b_);
  EXPECT_EQ(atA.size(), 1000u + written.size() - 1);
  EXPECT_TRUE(atClone == atA) << atClone.size() << " at the clone, " << atA.size() << " at the server";
  bool changedThere = false;
  for (const std::string& line : atClone) changedThere |= line.find("Changed at the server") != std::string::npos;
  EXPECT_TRUE(changedThere);
}

}  // namespace
