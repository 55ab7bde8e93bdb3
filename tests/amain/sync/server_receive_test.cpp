// A server receiving its clients' records, deletes and blocks over
// loopback: the decision rows of a record from a client, the refusals of
// what a client may not write, messages that do not read whole, and the
// order of the answers (results, then the barrier's reply).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "amain/sync/syncfixture.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4hooks.h"
#include "records/m4counts.h"
#include "records/m4blocks.h"
#include "defs/d8lookup.h"
#include "sync/y4synchelp.h"
#include "engine/d4open.h"
#include "engine/d4state.h"

namespace {

using namespace synctest;

class ServerReceive : public SyncServerTest {
 protected:
  void SetUp() override {
    SyncServerTest::SetUp();
    tst = NameToVc(ggp, "TstSyncVc");
    ASSERT_NE(tst, nullptr);
    Logged(a);
  }
  void Logged(Raw& raw, const char* source = "127.0.0.1", const char* machine = "M1") {
    SignIn(raw, "ANN", source, machine);
  }
  void Post(Raw& raw, record& r, uint64_t clientSeq, int16_t type = 0, int16_t company = 1) {
    Send(raw, mpNewSyncPost, [&](m4area* b) { RecordBody(b, company, type, r, true, clientSeq); });
  }
  // The next frame, which must be of the type.
  Frame Next(Raw& raw, int16_t type) {
    Frame f = ReadFrame(raw);
    EXPECT_EQ(f.type, type);
    return f;
  }
  // Sends the barrier, runs a round and collects every frame up to its
  // reply (the reply last).
  std::vector<Frame> RoundUpToBarrier(Raw& raw) {
    Send(raw, mpSyncSync, nullptr);
    Round();
    std::vector<Frame> frames;
    for (int i = 0; i < 100; i++) {
      Frame f = ReadFrame(raw);
      if (f.type < 0) break;
      frames.push_back(f);
      if (f.type == smSyncSyncReply) break;
    }
    return frames;
  }
  FileDesc2* tst = nullptr;
  Raw a;
};

TEST_F(ServerReceive, NewRecordsAreStoredAndAnsweredBeforeTheBarrier) {
  std::vector<record> sent;
  for (int n = 1; n <= 3; n++) {
    sent.push_back(TstRecord(n));
    Post(a, sent.back(), uint64_t(100 + n));
  }
  const std::vector<Frame> frames = RoundUpToBarrier(a);
  ASSERT_EQ(frames.size(), 4u);
  for (int n = 1; n <= 3; n++) {
    ASSERT_EQ(frames[size_t(n - 1)].type, smNewSyncPostResult);
    const Result r = ReadResult(frames[size_t(n - 1)]);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.company, 1);
    EXPECT_EQ(r.reg, "TstSyncVc");
    EXPECT_EQ(r.clientSeq, uint64_t(100 + n));
    record stored(tst);
    m4sequence seq = 0;
    ASSERT_TRUE(Stored(r.id, stored, &seq));
    EXPECT_EQ(r.seq, uint64_t(seq));
    EXPECT_EQ(stored.get_long("SerNr"), n);
    EXPECT_EQ(std::memcmp(r.id.bytes, UUIDOf(sent[size_t(n - 1)]).bytes, 20), 0);
  }
  EXPECT_EQ(frames[3].type, smSyncSyncReply);
  EXPECT_TRUE(frames[3].body.empty());
}


// The rows of a record a client sends for a record the server has (or
// has not): the action shows in what is stored and in the counters, the
// result in the answer (none when the server keeps another record under
// the main key).
TEST_F(ServerReceive, DecisionRowsOfARecordFromAClient) {
  struct Row {
    const char* what;
    int seqDelta;      // incoming ServerSequence minus the local sequence
    int16_t type;      // kSyncType
    bool changed;      // the incoming record differs
    bool local;        // the server has the UUID
    bool keyTaken;     // another record has the main key
    const char* name;  // stored afterwards
    int counter;       // 0 received, 1 updated, 2 equal, 3 without action
    int16_t result;    // -1 none
  };
  const Row rows[] = {
      {"1 main key clash", 0, 0, true, false, true, "other", 3, -1},
      {"2 new", 0, 0, true, false, false, "client", 0, 0},
      {"3 only the client changed it", 0, 0, true, true, false, "client", 1, 0},
      {"4 both changed, forced", -1, 2, true, true, false, "client", 1, 0},
      {"5 both changed, identical", -1, 0, false, true, false, "server", 2, 0},
      {"6 both changed, differ", -1, 0, true, true, false, "server", 3, 1},
      {"7 both changed, other type", -1, 5, true, true, false, "server", 3, 1},
      {"8 forgotten by the server", 1, 0, true, true, false, "server", 3, 0},
  };
  int serial = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int n = ++serial;
    record incoming = TstRecord(n, row.changed ? "client" : "server");
    m4sequence localSeq = 0;
    if (row.local) {
      record local = incoming;
      local.set_cstring("Name", "server");
      ASSERT_TRUE(RecordInsert(tst, local.get_dpr()));
      record stored(tst);
      ASSERT_TRUE(Stored(UUIDOf(incoming), stored, &localSeq));
    } else if (row.keyTaken) {
      record other = TstRecord(n, "other");
      ASSERT_TRUE(RecordInsert(tst, other.get_dpr()));
    }
    incoming.set_seqnr("ServerSequence", uint64_t(localSeq + row.seqDelta));
    Post(a, incoming, uint64_t(n), row.type);
    g_rec_received = g_rec_updated = g_rec_equal = g_rec_nul = 0;
    ASSERT_EQ(PollSyncQueue(int(MillisecondsSinceStart()), 10000, true, nullptr), 0);
    const int32_t counters[] = {g_rec_received, g_rec_updated, g_rec_equal, g_rec_nul};
    for (int c = 0; c < 4; c++) EXPECT_EQ(counters[c], c == row.counter ? 1 : 0) << c;
    record stored(tst);
    stored.set_long("SerNr", n);
    ASSERT_TRUE(m4_ReadFirstLPMain(tst, stored.get_dpr(), 1, kIxExact, nullptr, nullptr));
    char name[64];
    stored.get_cstring("Name", name);
    EXPECT_STREQ(name, row.name);
    const std::vector<Frame> frames = RoundUpToBarrier(a);
    ASSERT_FALSE(frames.empty());
    if (row.result < 0) {
      EXPECT_EQ(frames.size(), 1u);
      continue;
    }
    ASSERT_EQ(frames.size(), 2u) << frames[0].type;
    const Result r = ReadResult(frames[0]);
    EXPECT_EQ(r.result, row.result);
    EXPECT_EQ(r.clientSeq, uint64_t(n));
    m4sequence now = 0;
    record after(tst);
    ASSERT_TRUE(Stored(UUIDOf(incoming), after, &now));
    EXPECT_EQ(r.seq, uint64_t(now));
    if (row.result == 1) {
      // The server's own version follows a conflict.
      mem_reader body = BodyReader(frames[0]);
      (void)body.get_int(), (void)body.get_int();
      char regName[64];
      body.get_cstring(regName, 63);
      m4_uuid_t id{};
      body.read(id.bytes, 20);
      (void)body.get_seqnr(), (void)body.get_seqnr();
      record theirs(tst);
      ASSERT_TRUE(body.get_post(tst, theirs.get_dpr(), 1));
      theirs.get_cstring("Name", name);
      EXPECT_STREQ(name, "server");
    }
  }
}

// What a client may not write: nothing stored, no result, one line naming
// the slot, the register, the company and the reason.
TEST_F(ServerReceive, WhatAClientMayNotWriteIsRefused) {
  struct Row {
    const char* what;
    const char* reg;
    int16_t company;
    const char* reason;
  };
  const Row rows[] = {
      {"the user register", "UserVc", 1, "synchronised from the server only"},
      {"a register kept from the server only", "TstOneWayVc", 1, "synchronised from the server only"},
      {"a register not synchronised", "TstPlainVc", 1, "not synchronised here"},
      {"another company", "TstSyncVc", 2, "not the company the session works in"},
      {"no write right", "TstSyncVc", 1, "may not write"},
  };
  int n = 200;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rights(a, {});
    if (std::string(row.reason) == "may not write") Rights(a, {{2, "TstSyncVc", 2}});
    FileDesc2* reg = NameToVc(ggp, row.reg);
    ASSERT_NE(reg, nullptr);
    record r(reg);
    if (reg->fieldCount && FieldNameDescC(reg, "SerNr")) r.set_long("SerNr", ++n);
    else r.set_cstring("Code", ("U" + std::to_string(++n)).c_str());
    m4_uuid_t id{};
    M4RandomBytes(id.bytes, 20);
    if (FieldNameDescC(reg, "UUID")) r.set_uuid("UUID", &id);
    LogCapture log;
    Send(a, mpNewSyncPost, [&](m4area* b) { RecordBody(b, row.company, 0, r, true, uint64_t(n)); });
    const std::vector<Frame> frames = RoundUpToBarrier(a);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, smSyncSyncReply);
    EXPECT_EQ(ViewSize(reg), 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("SYNC: refused slot " + std::to_string(FindSlot(a.session))), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("register ") + row.reg + ", company " + std::to_string(row.company)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(row.reason), std::string::npos) << text;
  }
}

// A message that does not read whole stores nothing and is not answered:
// a record cut short, a link list longer than the message.
TEST_F(ServerReceive, AMessageThatDoesNotReadWholeIsDropped) {
  record r = TstRecord(1);
  const hstring whole = Body([&](m4area* b) { RecordBody(b, 1, 0, r, true, 5); });
  const hstring cut = Body([&](m4area* b) {
    ROSendInt(b, 1);
    ROSendInt(b, 0);
    ROSendCStr(b, "TstSyncVc");
    ROSendLong(b, 4000);  // a record of 4,000 bytes, of which 8 follow
    ROSendNoPadBlock(b, whole.data(), 8);
  });
  const hstring links = Body([&](m4area* b) {
    ROSendInt(b, 1);
    ROSendInt(b, 0);
    ROSendCStr(b, "TstSyncVc");
    ROSendPost(b, tst, r.get_dpr());
    ROSendSzBlock(b, nullptr, -1);
    ROSendSeqnr(b, 5);
    ROSendLong(b, 5);  // five links, none of them there
  });
  for (const hstring* body : {&cut, &links}) {
    LogCapture log;
    Send(a, mpNewSyncPost, [&](m4area* b) { ROSendNoPadBlock(b, body->data(), body->length()); });
    const std::vector<Frame> frames = RoundUpToBarrier(a);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, smSyncSyncReply);
    EXPECT_EQ(ViewSize(tst), 0);
    EXPECT_NE(log.text().find("SYNC: dropped record that does not read whole: slot "), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("peer 127.0.0.1, register TstSyncVc"), std::string::npos) << log.text();
  }
}

// The results of a round leave only once what they report is committed.
TEST_F(ServerReceive, ResultsWaitUntilTheStoresAreCommitted) {
  for (int n = 1; n <= 3; n++) {
    record r = TstRecord(n);
    Post(a, r, uint64_t(n));
  }
  ASSERT_EQ(PollSyncQueue(int(MillisecondsSinceStart()), 10000, false, nullptr), 1);
  EXPECT_EQ(V()->holdCnt, 1);
  EXPECT_EQ(SyncOutboxSize(), 3);
  pollfd p{a.fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);  // nothing sent yet
  SendSyncOutbox();
  EXPECT_EQ(SyncOutboxSize(), 3);  // still held
  D4DiskFlush();
  SendSyncOutbox();
  EXPECT_EQ(SyncOutboxSize(), 0);
  for (int n = 1; n <= 3; n++) EXPECT_EQ(ReadResult(ReadFrame(a)).clientSeq, uint64_t(n));
}

// A round whose commit the full disk gives up (the file-size limit at the
// file's size, SIGXFSZ ignored): the results of its stores are never sent,
// and the records are not there, so the client sends them again.
TEST_F(ServerReceive, TheResultsOfStoresTheFullDiskGaveUpAreNotSent) {
  ASSERT_TRUE(D4DatabaseIsOpen());
  ASSERT_FALSE(D4E().ramDB);
  std::vector<record> sent;
  for (int n = 1; n <= 3; n++) {
    sent.push_back(TstRecord(n));
    Post(a, sent.back(), uint64_t(n));
  }
  ASSERT_EQ(PollSyncQueue(int(MillisecondsSinceStart()), 10000, false, nullptr), 1);
  ASSERT_EQ(V()->holdCnt, 1);
  ASSERT_EQ(SyncOutboxSize(), 3);
  struct stat db{};
  ASSERT_EQ(fstat(D4Thread().dbfd, &db), 0);
  {
    const FileSizeLimit limit(db.st_size);
    ASSERT_TRUE(limit.ok());
    D4DiskFlush();
  }
  EXPECT_EQ(V()->holdCnt, 0);
  SendSyncOutbox();
  EXPECT_EQ(SyncOutboxSize(), 0);
  pollfd p{a.fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);  // nothing sent
  for (record& r : sent) {
    record stored(tst);
    EXPECT_FALSE(Stored(UUIDOf(r), stored));
  }
  // The server goes on: the same records sent again are stored and answered.
  for (int n = 1; n <= 3; n++) Post(a, sent[size_t(n - 1)], uint64_t(10 + n));
  const std::vector<Frame> frames = RoundUpToBarrier(a);
  ASSERT_EQ(frames.size(), 4u);
  for (int n = 1; n <= 3; n++) EXPECT_EQ(ReadResult(frames[size_t(n - 1)]).clientSeq, uint64_t(10 + n));
  for (record& r : sent) {
    record stored(tst);
    EXPECT_TRUE(Stored(UUIDOf(r), stored));
  }
}

// A record that keeps clashing with another's main key: one line at
// verbosity 0 however often it comes.
TEST_F(ServerReceive, AMainKeyClashIsLoggedOncePerRecord) {
  record other = TstRecord(1, "other");
  ASSERT_TRUE(RecordInsert(tst, other.get_dpr()));
  record r = TstRecord(1);
  const int saved = ggp->verbosity;
  ggp->verbosity = 0;
  LogCapture log;
  for (int i = 0; i < 3; i++) {
    Post(a, r, 1);
    EXPECT_EQ(RoundUpToBarrier(a).size(), 1u);
  }
  ggp->verbosity = saved;
  EXPECT_EQ(log.count("SYNC: main key clash in TstSyncVc: " + UUIDText(UUIDOf(r))), 1) << log.text();
}


// The rows of a delete a client sends, and the deletes a server refuses:
// an image that does not unpack, an image of another UUID, no UUID.
TEST_F(ServerReceive, DeleteRowsAndDamagedDeletes) {
  struct Row {
    const char* what;
    bool local;        // the server has the record
    int seqDelta;      // the image's ServerSequence minus the local sequence
    int16_t type;
    int image;         // 0 the record's, 1 garbage, 2 another UUID's, 3 zero UUID
    bool deleted;
    int16_t result;    // -1 none
  };
  const Row rows[] = {
      {"1 not there", false, 0, 0, 0, false, -1},
      {"2 only the client changed it", true, 0, 0, 0, true, 0},
      {"3 changed on the server, forced", true, -1, 2, 0, true, 0},
      {"4 changed on the server", true, -1, 0, 0, false, 1},
      {"6 forgotten by the server", true, 1, 0, 0, false, 1},
      {"damaged image, forced", true, 0, 2, 1, false, -1},
      {"image of another record", true, 0, 2, 2, false, -1},
      {"no identifier, forced", true, 0, 2, 3, false, -1},
  };
  // A record from before sync was switched on, without an identifier: no
  // delete may reach it.
  record old = TstRecord(299, "no identifier");
  ASSERT_TRUE(RecordInsert(tst, old.get_dpr()));
  record blank = old;
  const m4_uuid_t zero{};
  blank.set_uuid("UUID", &zero);
  ASSERT_TRUE(m4_UpdatePost(tst, old.get_dpr(), blank.get_dpr(), 1));
  auto oldThere = [&] {
    record probe(tst);
    return Stored(zero, probe);
  };
  ASSERT_TRUE(oldThere());
  int n = 300;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    record r = TstRecord(++n);
    m4sequence localSeq = 0;
    if (row.local) {
      ASSERT_TRUE(RecordInsert(tst, r.get_dpr()));
      record stored(tst);
      ASSERT_TRUE(Stored(UUIDOf(r), stored, &localSeq));
    }
    record image = r;
    image.set_seqnr("ServerSequence", uint64_t(localSeq + row.seqDelta));
    m4_uuid_t id = UUIDOf(r);
    if (row.image == 2) {
      m4_uuid_t otherId{};
      M4RandomBytes(otherId.bytes, 20);
      image.set_uuid("UUID", &otherId);
    }
    if (row.image == 3) {
      id = m4_uuid_t{};
      image.set_uuid("UUID", &id);
    }
    LogCapture log;
    Send(a, mpNewSyncDelPost, [&](m4area* b) {
      if (row.image != 1) {
        DeleteBody(b, 1, row.type, "TstSyncVc", id, 9, &image);
        return;
      }
      ROSendInt(b, 1);
      ROSendInt(b, row.type);
      ROSendCStr(b, "TstSyncVc");
      ROSendUUID(b, &id);
      ROSendSeqnr(b, 9);
      ROSendSzBlock(b, "not a packed record", 19);
    });
    const std::vector<Frame> frames = RoundUpToBarrier(a);
    record stored(tst);
    EXPECT_EQ(Stored(UUIDOf(r), stored), row.local && !row.deleted);
    ASSERT_EQ(frames.size(), row.result < 0 ? 1u : 2u);
    if (row.result >= 0) {
      const Result res = ReadResult(frames[0], false);
      EXPECT_EQ(frames[0].type, smNewSyncDelPostResult);
      EXPECT_EQ(res.result, row.result);
      EXPECT_EQ(res.seq, uint64_t(localSeq));
    }
    if (row.image != 0) {
      EXPECT_NE(log.text().find("TstSyncVc"), std::string::npos) << log.text();
    }
    EXPECT_TRUE(oldThere());
  }
}

// A client's settings block: stored when its base is the server's block or
// older, and answered with the block's new sequence; a newer base (a
// server restored from a backup) is ignored, logged once.
TEST_F(ServerReceive, BlocksAreStoredByTheirBase) {
  BlockDesc* desc = NameToBlock("TstSyncBlock");
  ASSERT_NE(desc, nullptr);
  {
    block b(desc, true);
    b.set_cstring("Text", "server");
    ASSERT_EQ(m4_BlockUpdate(desc, b.updatable_data(), desc->length, false), 0);
  }
  struct Row {
    const char* what;
    int baseDelta;  // the block's ServerSequence minus the stored sequence
    bool stored;
  };
  const Row rows[] = {{"the server's block", 0, true}, {"an older base", -1, true}, {"a newer base", 1, false}};
  const int saved = ggp->verbosity;
  ggp->verbosity = 0;
  int count = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const m4sequence before = D4BlockGetSequence(desc, 1);
    block b(desc, true);
    b.make_updatable();
    b.set_cstring("Text", row.what);
    b.set_long("Count", ++count);
    b.set_seqnr("ServerSequence", uint64_t(before + row.baseDelta));
    LogCapture log;
    for (int i = 0; i < 2; i++) {
      Send(a, mpNewSyncBlock, [&](m4area* m) { BlockBody(m, 1, 0, "TstSyncBlock", b); });
      const std::vector<Frame> frames = RoundUpToBarrier(a);
      ASSERT_EQ(frames.size(), row.stored ? 2u : 1u);
      if (!row.stored) continue;
      EXPECT_EQ(frames[0].type, smNewSyncBlockResult);
      mem_reader in = BodyReader(frames[0]);
      EXPECT_EQ(in.get_int(), 0);
      EXPECT_EQ(in.get_int(), 1);
      char name[64];
      in.get_cstring(name, 63);
      EXPECT_EQ(in.get_seqnr(), uint64_t(D4BlockGetSequence(desc, 1)));
      break;
    }
    block now(desc, true);
    EXPECT_EQ(now.get_long("Count"), row.stored ? count : count - 1);
    EXPECT_EQ(now.get_long("SyncFlags"), 0);
    if (!row.stored) {
      EXPECT_EQ(log.count("SYNC: block ignored: TstSyncBlock"), 1) << log.text();
    }
  }
  ggp->verbosity = saved;
}

}  // namespace

namespace {

// A session that sends large records faster than the rounds take them
// holds a bounded number of bytes in the queue: what is past its share is
// dropped with a log line, and another session's record still waits and
// is answered.
TEST_F(ServerReceive, OneSessionsLargeRecordsHoldABoundedShareOfTheQueue) {
  Raw b;
  SignIn(b, "ANN", "127.0.0.2", "M2");
  LogCapture log;
  const std::string file(2'000'000, 'f');
  constexpr int kLarge = 20;
  const int kept = int(kMaxSyncQueueSlotBytes / (file.size() + 200));
  for (int n = 1; n <= kLarge; n++) {
    record r = TstRecord(n);
    a.Send(mpNewSyncPost, [&](m4area* body) { RecordBody(body, 1, 0, r, true, uint64_t(n), &file); });
  }
  ASSERT_TRUE(Pump([&] { return SyncQueueItems().size() + size_t(log.count("bytes dropped")) >= size_t(kLarge); },
                   60000))
      << log.text();
  EXPECT_EQ(SyncQueueItems().size(), size_t(kept));
  EXPECT_LE(SyncQueueSlotBytes(FindSlot(a.session)), kMaxSyncQueueSlotBytes);
  EXPECT_EQ(log.count("bytes dropped"), kLarge - kept);
  record small = TstRecord(100);
  Post(b, small, 1);
  // Rounds until b's barrier is answered: a's large records come first and
  // may take more than one round's time.
  Send(b, mpSyncSync, nullptr);
  std::vector<Frame> frames;
  for (int i = 0; i < 200 && (frames.empty() || frames.back().type != smSyncSyncReply); i++) {
    Round();
    for (Frame f = ReadFrame(b, 50); f.type >= 0; f = ReadFrame(b, 50)) frames.push_back(f);
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames.front().type, smNewSyncPostResult);
  EXPECT_EQ(ReadResult(frames.front()).result, 0);
  EXPECT_EQ(SyncQueueSlotBytes(FindSlot(a.session)), 0u);
}

}  // namespace
