// Record sync against a real server: "tarno --server" on a folder with the
// data definition of tests/data/sync, and this test as a sync client
// logged in on 127.0.0.1, sending records, a delete and a block and
// reading the server's answers; then the server killed in the middle of a
// long run and restarted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "amain/sync/syncfixture.h"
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
TEST_F(SyncProcesses, AKilledServerKeepsWhatItAnsweredAndTakesTheRestAgain) {
  constexpr int kRecords = 2000;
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
    for (int n = 1; n <= kRecords; n++) Post(d, sent[size_t(n - 1)], uint64_t(n));
    while (results.size() < size_t(kRecords / 2)) {
      const Frame f = ReadFrame(d, 30000);
      ASSERT_GE(f.type, 0) << results.size() << ReadWholeFile(server_.file("tarno.log"));
      collect(f);
    }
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

}  // namespace
