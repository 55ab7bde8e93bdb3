// A server serving its sessions what they lack, over loopback: a client's
// sync-init for a register fills it with every record, then changes and
// deletes follow; what a session may not be served is answered as an
// unconfigured server answers, with nothing sent.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "amain/sync/syncfixture.h"
#include "base/m4time.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncreq.h"
#include "sync/y4syncround.h"
#include "sync/y4syncserve.h"
#include "net/s4send.h"
#include "users/m4session.h"

namespace {

using namespace synctest;

class ServeSync : public SyncServingTest {
 protected:
  void Init(Raw& raw, int16_t company, const char* name, uint64_t pos, uint64_t delPos, int16_t type = mpSyncInit) {
    const int before = SyncInitRequests();
    raw.Send(type, [&](m4area* b) {
      ROSendInt(b, company);
      ROSendCStr(b, name);
      ROSendSeqnr(b, pos);
      ROSendSeqnr(b, delPos);
      if (type == vi_mpSyncInit) {
        ROSendInt(b, 7);
        ROSendBool(b, 1);
      }
    });
    ASSERT_TRUE(Pump([&] { return SyncInitRequests() > before; }, 5000));
  }
  // Runs rounds and collects the sync frames until the condition holds
  // on what was collected (or 60 s pass).
  std::vector<Frame> Collect(Raw& raw, const std::function<bool(const std::vector<Frame>&)>& done) {
    std::vector<Frame> frames;
    for (int i = 0; i < 2000 && !done(frames); i++) {
      Round();
      Frame f = ReadFrame(raw, 30);
      while (f.type >= 0) {
        if (f.type != 0 && f.type != 24) frames.push_back(f);
        f = ReadFrame(raw, 30);
      }
    }
    return frames;
  }
  static int Count(const std::vector<Frame>& frames, int16_t type) {
    int n = 0;
    for (const Frame& f : frames) n += f.type == type;
    return n;
  }
  // The UUID of a record frame (20) or a delete frame (23).
  m4_uuid_t IdOf(const Frame& f) {
    mem_reader in = BodyReader(f);
    (void)in.get_int();
    (void)in.get_int();
    hstring name;
    in.get_string(name);
    m4_uuid_t id{};
    if (f.type == smNewSyncDelPost) {
      in.read(id.bytes, 20);
      return id;
    }
    record r(tst);
    EXPECT_TRUE(in.get_post(tst, r.get_dpr(), 1));
    r.get_uuid("UUID", &id);
    EXPECT_GT(r.get_seqnr("ServerSequence"), 0u);
    EXPECT_EQ(r.get_long("SyncFlags"), 0);
    return id;
  }
};

std::string Key(const m4_uuid_t& id) { return std::string(reinterpret_cast<const char*>(id.bytes), 20); }

TEST_F(ServeSync, ANewClientIsFilledThenChangesAndDeletesFollow) {
  std::vector<record> stored;
  for (int n = 1; n <= 30; n++) stored.push_back(Insert(n));
  Init(a, 1, "TstSyncVc", 0, 0);
  std::vector<Frame> frames = Collect(a, [](const std::vector<Frame>& f) { return Count(f, smServerFinishedWithSync) > 0; });
  ASSERT_EQ(Count(frames, smServerFinishedWithSync), 1);
  std::set<std::string> got;
  for (const Frame& f : frames)
    if (f.type == smNewSyncPost) got.insert(Key(IdOf(f)));
  EXPECT_EQ(got.size(), 30u);
  for (record& r : stored) EXPECT_TRUE(got.count(Key(UUIDOf(r))));
  EXPECT_EQ(frames.back().type, smServerFinishedWithSync);

  // A change and a delete on the server reach the session in a later visit;
  // nothing is answered "finished" again.
  record old(tst);
  old.set_long("SerNr", 5);
  int32_t recid = -1;
  ASSERT_TRUE(m4_ReadFirstLPMain(tst, old.get_dpr(), 1, kIxExact, &recid, nullptr));
  record changed = old;
  changed.set_cstring("Name", "changed on the server");
  ASSERT_TRUE(m4_UpdatePost2(tst, changed.get_dpr(), old.get_dpr(), &recid, 1));
  m4_DeletePost(tst, stored[7].get_dpr());
  frames = Collect(a, [](const std::vector<Frame>& f) {
    return Count(f, smNewSyncPost) >= 1 && Count(f, smNewSyncDelPost) >= 1;
  });
  ASSERT_EQ(Count(frames, smNewSyncPost), 1);
  ASSERT_EQ(Count(frames, smNewSyncDelPost), 1);
  EXPECT_EQ(Count(frames, smServerFinishedWithSync), 0);
  for (const Frame& f : frames) {
    if (f.type == smNewSyncPost) { EXPECT_EQ(Key(IdOf(f)), Key(UUIDOf(stored[4]))); }
    if (f.type == smNewSyncDelPost) { EXPECT_EQ(Key(IdOf(f)), Key(UUIDOf(stored[7]))); }
  }
}

// A fill of more bytes than one send batch holds arrives whole and in
// sequence order, every frame intact, with "finished" after the last.
TEST_F(ServeSync, AFillLargerThanOneBatchArrivesWholeAndInOrder) {
  std::vector<record> stored;
  for (int n = 1; n <= 600; n++) stored.push_back(Insert(n));
  Init(a, 1, "TstSyncVc", 0, 0);
  std::vector<Frame> frames = Collect(a, [](const std::vector<Frame>& f) { return Count(f, smServerFinishedWithSync) > 0; });
  ASSERT_EQ(Count(frames, smServerFinishedWithSync), 1);
  EXPECT_EQ(frames.back().type, smServerFinishedWithSync);
  size_t bytes = 0;
  uint64_t last = 0;
  std::set<std::string> got;
  for (const Frame& f : frames) {
    bytes += f.body.size();
    if (f.type != smNewSyncPost) continue;
    got.insert(Key(IdOf(f)));
    mem_reader in = BodyReader(f);
    (void)in.get_int();
    (void)in.get_int();
    hstring name;
    in.get_string(name);
    record r(tst);
    ASSERT_TRUE(in.get_post(tst, r.get_dpr(), 1));
    EXPECT_GT(r.get_seqnr("ServerSequence"), last);
    last = r.get_seqnr("ServerSequence");
  }
  EXPECT_GT(bytes, kSyncBatchBytes);
  EXPECT_EQ(got.size(), stored.size());
}

// A client that already holds records up to a position gets only what is
// newer; two sync-inits before the answer give two "finished".
TEST_F(ServeSync, AClientWithAPositionGetsOnlyWhatIsNewer) {
  for (int n = 1; n <= 5; n++) Insert(n);
  record last(tst);
  int32_t recid = -1;
  uint64_t seq = 0;
  ASSERT_TRUE(m4_ReadLastSequence(tst, last.get_dpr(), 0, kIxNearest, &recid, nullptr, &seq, UINT64_MAX));
  const m4sequence held = D4RecordGetSequence(tst, recid);
  record newer = Insert(6);
  Init(a, 1, "TstSyncVc", uint64_t(held), GetLastDelSequence("TstSyncVc"));
  Init(a, 1, "TstSyncVc", uint64_t(held), GetLastDelSequence("TstSyncVc"));
  std::vector<Frame> frames = Collect(a, [](const std::vector<Frame>& f) { return Count(f, smServerFinishedWithSync) >= 2; });
  ASSERT_EQ(Count(frames, smNewSyncPost), 1);
  EXPECT_EQ(Key(IdOf(frames[0])), Key(UUIDOf(newer)));
  EXPECT_EQ(Count(frames, smServerFinishedWithSync), 2);
}

// The sync settings' "Interval" is the wait between two visits of a session:
// a change 1.5 s after the last visit is served in the next round with an
// interval of 1 s, and waits with the default of 3 s.
TEST_F(ServeSync, TheSyncIntervalDecidesWhenAChangeIsServed) {
  Insert(1);
  const m4_slot_id slot = FindSlot(a.session);
  int n = 2;
  for (const auto& [interval, served] : std::vector<std::pair<int, bool>>{{1, true}, {0, false}}) {
    SCOPED_TRACE(interval);
    M4BlockSetInt(1, "SyncOptionBlock", "Interval", interval);
    record last(tst);
    int32_t recid = -1;
    uint64_t seq = 0;
    ASSERT_TRUE(m4_ReadLastSequence(tst, last.get_dpr(), 0, kIxNearest, &recid, nullptr, &seq, UINT64_MAX));
    Init(a, 1, "TstSyncVc", uint64_t(D4RecordGetSequence(tst, recid)), GetLastDelSequence("TstSyncVc"));
    ASSERT_EQ(Count(Collect(a, [](const std::vector<Frame>& f) { return Count(f, smServerFinishedWithSync) > 0; }),
                    smNewSyncPost),
              0);
    Insert(n++);
    SetSlotSyncStamp(slot, int64_t(MillisecondsSinceStart()) - 1500);
    Round();
    int sent = 0;
    for (Frame f = ReadFrame(a, 200); f.type >= 0; f = ReadFrame(a, 200)) sent += f.type == smNewSyncPost;
    EXPECT_EQ(sent, served ? 1 : 0);
  }
}

// After looking at the sessions a round asks for the next one when the
// first of them comes due, just over an interval after its stamp (its last
// visit's start, or the stamp it kept when it was not due yet), rather than
// leaving its visit to the task's next second.
TEST_F(ServeSync, ARoundAsksForTheNextOneWhenTheFirstSessionComesDue) {
  static std::vector<std::pair<int64_t, int64_t>> asked;  // (ms, asked at)
  const auto saved = gSyncHooks.runRoundWithin;
  gSyncHooks.runRoundWithin = [](int64_t ms) { asked.emplace_back(ms, int64_t(MillisecondsSinceStart())); };
  M4BlockSetInt(1, "SyncOptionBlock", "Interval", 1);
  Insert(1);
  Init(a, 1, "TstSyncVc", 0, 0);
  ASSERT_EQ(Count(Collect(a, [](const std::vector<Frame>& f) { return Count(f, smServerFinishedWithSync) > 0; }),
                  smNewSyncPost),
            1);
  const m4_slot_id slot = FindSlot(a.session);
  for (const int64_t ago : {1500, 200}) {
    SCOPED_TRACE(ago);
    SetSlotSyncStamp(slot, int64_t(MillisecondsSinceStart()) - ago);
    asked.clear();
    Round();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_GE(asked[0].first, 0);
    EXPECT_NEAR(asked[0].second + asked[0].first, SlotSyncStamp(slot) + 1001, 2);
  }
  gSyncHooks.runRoundWithin = saved;
}

// A visit that finds the session's send queue full stops there and comes
// again within a few hundredths of a second, not an interval later; once
// the client has read its queue, the fill goes on and arrives whole.
TEST_F(ServeSync, AVisitStoppedByAFullSendQueueComesAgainShortly) {
  static std::vector<int64_t> asked;
  const auto saved = gSyncHooks.runRoundWithin;
  gSyncHooks.runRoundWithin = [](int64_t ms) { asked.push_back(ms); };
  for (int n = 1; n <= 50; n++) Insert(n);
  const m4_slot_id slot = FindSlot(a.session);
  const socket_ref socket = SlotSocket(slot);
  Init(a, 1, "TstSyncVc", 0, 0);
  // Replies (0) the client does not read, past the queue's limit (well
  // past it: the sender hands what the connection takes on meanwhile).
  const std::string filler(60000, 'x');
  for (int i = 0; i < 4000 && SendListSize(socket, true) <= 4 * kSyncSendQueueLimit; i++) {
    m4area* body = NewM4Area();
    ROSendCStr(body, filler.c_str());
    ASSERT_TRUE(SendDataSV(socket, body, smReply, a.session, 0, nullptr));
    FreeM4Area(body);
  }
  ASSERT_GT(SendListSize(socket, true), kSyncSendQueueLimit);
  asked.clear();
  Round();
  ASSERT_FALSE(asked.empty());
  EXPECT_LE(asked.back(), kSyncFullQueueRetryMs + 1);
  EXPECT_LE(SlotSyncStamp(slot) + 3000 - int64_t(MillisecondsSinceStart()), kSyncFullQueueRetryMs);
  gSyncHooks.runRoundWithin = saved;

  std::vector<Frame> frames = Collect(a, [](const std::vector<Frame>& f) { return Count(f, smServerFinishedWithSync) > 0; });
  std::set<std::string> got;
  for (const Frame& f : frames)
    if (f.type == smNewSyncPost) got.insert(Key(IdOf(f)));
  EXPECT_EQ(got.size(), 50u);
  EXPECT_EQ(Count(frames, smServerFinishedWithSync), 1);
}

// A peer server (client type 15, with the right "ServerSync") gets the
// records in their text-backup form, its progress figures and "finished"
// under its own company number.
TEST_F(ServeSync, APeerServerGetsRecordsProgressAndFinishedUnderItsCompany) {
  for (int n = 1; n <= 5; n++) Insert(n);
  Raw peer;
  SignIn(peer, "PEER", "127.0.0.1", "M2");
  SetSlotClientType(FindSlot(peer.session), kSyncPeerClientType);
  Rights(peer, {{9, kServerSyncAction, 1}});
  Init(peer, 1, "TstSyncVc", 0, 0, vi_mpSyncInit);
  std::vector<Frame> frames =
      Collect(peer, [](const std::vector<Frame>& f) { return Count(f, smServerFinishedWithSync) > 0; });
  EXPECT_EQ(Count(frames, vi_smNewSyncPost), 5);
  EXPECT_EQ(Count(frames, smNewSyncPost), 0);
  ASSERT_GE(Count(frames, vi_smSyncProgress), 1);
  for (const Frame& f : frames) {
    mem_reader in = BodyReader(f);
    if (f.type == vi_smNewSyncPost) { EXPECT_EQ(in.get_int(), 7); }
    if (f.type == smServerFinishedWithSync) { EXPECT_EQ(in.get_int(), 7); }
    if (f.type == vi_smSyncProgress) {
      char name[64] = {0};
      in.get_cstring(name, 63);
      EXPECT_STREQ(name, "TstSyncVc");
      EXPECT_EQ(in.get_long(), 7);
    }
  }
}

// What a session may not be served: the user register and a register the
// user may not read, a register not synchronised, another company, a peer
// server's sync-init from a client session.
// Each is answered "finished" at once and nothing else is sent; a name
// that is neither register nor block is answered "finished" as well.
TEST_F(ServeSync, ARefusedSyncInitSendsNothingAndIsAnsweredFinished) {
  for (int n = 1; n <= 3; n++) Insert(n);
  InsertUser();
  Rights(a, {{2, "TstSyncVc", 5}, {2, "UserVc", 5}});
  struct Case {
    int16_t company;
    const char* name;
    int16_t type;
  };
  const Case cases[] = {
      {1, "UserVc", mpSyncInit},     {1, "TstPlainVc", mpSyncInit}, {2, "TstSyncVc", mpSyncInit},
      {1, "TstSyncVc", mpSyncInit},  {1, "TstSyncVc", vi_mpSyncInit}, {1, "NoSuchName", mpSyncInit},
  };
  for (const Case& c : cases) {
    Init(a, c.company, c.name, 0, 0, c.type);
    std::vector<Frame> frames =
        Collect(a, [](const std::vector<Frame>& f) { return Count(f, smServerFinishedWithSync) > 0; });
    EXPECT_EQ(Count(frames, smServerFinishedWithSync), 1) << c.name << " " << c.company;
    EXPECT_EQ(Count(frames, smNewSyncPost), 0) << c.name << " " << c.company;
  }
  EXPECT_EQ(SlotSyncRequests(FindSlot(a.session)) != nullptr, true);  // only the unknown name
  for (SyncRequest* r = SlotSyncRequests(FindSlot(a.session)); r; r = r->next) EXPECT_STREQ(r->name, "NoSuchName");
}

// A session limited to its user's own records is served only those: the
// fill and the changes after it leave out another user's record, and of
// two removals only that of its own record is told (the register keeps
// the removed records' images, which show whose they were); a read by
// sequence passes over another's record too.
TEST_F(ServeSync, ALimitedSessionIsServedOnlyItsOwnRecordsAndRemovals) {
  const FieldDesc* owner = FieldNameDescC(tst, "Ref");
  ASSERT_NE(owner, nullptr);
  const int32_t savedUserFo = tst->userFo;
  tst->userFo = owner->fo;
  struct Restore {
    FileDesc2* reg;
    int32_t fo;
    ~Restore() { reg->userFo = fo; }
  } restore{tst, savedUserFo};
  AppSlotArrForSlotId(FindSlot(a.session))->limitedAccess = 1;
  auto stored = [&](int n, const char* user) {
    record r = TstRecord(n);
    r.set_cstring("Ref", user);
    int32_t id = 0;
    int16_t error = 0;
    EXPECT_TRUE(m4_InsertPost1(tst, r.get_dpr(), &id, &error, -1)) << n;
    return r;
  };
  record mine = stored(1, "ANN"), bobs = stored(2, "BOB");
  Init(a, 1, "TstSyncVc", 0, 0);
  std::vector<Frame> frames =
      Collect(a, [](const std::vector<Frame>& f) { return Count(f, smServerFinishedWithSync) > 0; });
  std::vector<std::string> got;
  for (const Frame& f : frames)
    if (f.type == smNewSyncPost) got.push_back(Key(IdOf(f)));
  EXPECT_EQ(got, std::vector<std::string>{Key(UUIDOf(mine))});
  // Another record of his and one of another user's, then both first
  // records removed, another's first: what follows in sequence order.
  record later = stored(3, "ANN");
  (void)stored(4, "BOB");
  m4_DeletePost(tst, bobs.get_dpr());
  m4_DeletePost(tst, mine.get_dpr());
  frames = Collect(a, [](const std::vector<Frame>& f) { return Count(f, smNewSyncDelPost) > 0; });
  got.clear();
  for (const Frame& f : frames)
    if (f.type == smNewSyncPost || f.type == smNewSyncDelPost) got.push_back(Key(IdOf(f)));
  EXPECT_EQ(got, (std::vector<std::string>{Key(UUIDOf(later)), Key(UUIDOf(mine))}));
  // Nor does a read by sequence tell of another's record: the first record
  // after his last one is another's, and it is answered as when there is
  // none (no position, id, sequence or image of it).
  m4sequence laterSeq = 0;
  record found(tst);
  ASSERT_TRUE(Stored(UUIDOf(later), found, &laterSeq));
  auto bySequence = [&](uint64_t start) {
    a.Send(mpReadFirstSequence, [&](m4area* b) {
      ROSendCStr(b, "TstSyncVc");
      ROSendInt(b, 0);
      ROSendBool(b, 0);
      ROSendSeqnr(b, start);
    });
    return a.Read().body;
  };
  EXPECT_EQ(bySequence(uint64_t(laterSeq) + 1), bySequence(uint64_t(laterSeq) + 1000000));
  AppSlotArrForSlotId(FindSlot(a.session))->limitedAccess = 0;
  EXPECT_NE(bySequence(uint64_t(laterSeq) + 1), bySequence(uint64_t(laterSeq) + 1000000));
}

// A session that sends sync-inits of ever new names that are neither
// register nor block (or one such name under ever new companies) keeps
// only a few of them: each is answered "finished", the rest are refused
// with a log line, and the session's real register is still served.
TEST_F(ServeSync, SyncInitsOfUnknownNamesKeepABoundedList) {
  for (int n = 1; n <= 3; n++) Insert(n);
  LogCapture log;
  constexpr int kInits = 300;
  for (int i = 0; i < kInits; i++) {
    const std::string name = "NoSuchName" + std::to_string(i % 150);
    Init(a, int16_t(i < 150 ? 1 : 2 + i), name.c_str(), 0, 0);
  }
  std::vector<Frame> frames =
      Collect(a, [](const std::vector<Frame>& f) { return Count(f, smServerFinishedWithSync) >= kInits; });
  EXPECT_EQ(Count(frames, smServerFinishedWithSync), kInits);
  int kept = 0;
  for (SyncRequest* r = SlotSyncRequests(FindSlot(a.session)); r; r = r->next) kept++;
  EXPECT_LE(kept, kMaxUnknownSyncNames);
  EXPECT_GT(log.count("sync-init of a name that is neither register nor block"), 0);
  Init(a, 1, "TstSyncVc", 0, 0);
  frames = Collect(a, [](const std::vector<Frame>& f) { return Count(f, smServerFinishedWithSync) > 0; });
  EXPECT_EQ(Count(frames, smNewSyncPost), 3);
}

}  // namespace
