// The sync messages as they leave: a record from a server (20) and from a
// client (98), with an attachment's file or the no-handle length, its
// links, a user record's password fields, results with and without the
// receiver's copy, a delete whose image does not unpack, and a sync-init.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/sync/syncfixture.h"
#include "impex/i4attach.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncsend.h"

namespace {

using namespace synctest;

std::vector<std::pair<int16_t, std::string>> g_send_requests;

int16_t SendCapture(int16_t type, const m4area* body, handle_dummy_struct** reply) {
  hstring bytes;
  M4AreaToHStr(body, bytes);
  g_send_requests.push_back({type, std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length()))});
  *reply = nullptr;
  return kStatusOK;
}

class SyncSend : public SyncServerTest {
 protected:
  void SetUp() override {
    SyncServerTest::SetUp();
    tst = NameToVc(ggp, "TstSyncVc");
    SignIn(a, "ANN", "127.0.0.1", "M1");
    slot = FindSlot(a.session);
    SetThreadSlotno(slot);
    g_send_requests.clear();
  }
  void TearDown() override {
    SetThreadSlotno(-1);
    SyncServerTest::TearDown();
  }
  // The same call made as a client: the request it sends.
  std::string AsClient(const std::function<void()>& send, int16_t* type = nullptr) {
    grecordsp->currentModule.copyc("");
    const M4Transport saved = SetM4Transport(SendCapture);
    g_send_requests.clear();
    send();
    SetM4Transport(saved);
    grecordsp->currentModule.copyc("modServ");
    EXPECT_EQ(g_send_requests.size(), 1u);
    if (g_send_requests.empty()) return std::string();
    if (type) *type = g_send_requests[0].first;
    return g_send_requests[0].second;
  }
  FileDesc2* tst = nullptr;
  m4_slot_id slot = -1;
  Raw a;
};

// The record body: company, type, the name padded to an even length, the
// record, the file or FF FF FF FF, the client's sequence (98 only), the
// links from the record, then those to it.
TEST_F(SyncSend, RecordsFromAServerAndFromAClient) {
  record r = TstRecord(1);
  ASSERT_TRUE(RecordInsert(tst, r.get_dpr()));
  hstring id;
  r.get_recid(1, id);
  FileDesc2* links = NameToVc(ggp, "RLinkVc");
  for (const char* other : {"ORVc:1", "ORVc:2"}) {
    record l(links);
    l.set_string("FromRecidStr", id);
    l.set_cstring("ToRecidStr", other);
    ASSERT_TRUE(RecordInsert(links, l.get_dpr()));
  }
  record in(links);
  in.set_cstring("FromRecidStr", "ORVc:3");
  in.set_string("ToRecidStr", id);
  ASSERT_TRUE(RecordInsert(links, in.get_dpr()));

  DoNewSendSyncPost(1, r, 55, kSyncTypeNormal, false, false, 0);
  const Frame f = ReadFrame(a);
  ASSERT_EQ(f.type, smNewSyncPost);
  int16_t type = 0;
  const std::string request = AsClient([&] { DoNewSendSyncPost(1, r, 55, kSyncTypeResend, false, false, 0); }, &type);
  EXPECT_EQ(type, mpNewSyncPost);
  for (const std::string* body : {&f.body, &request}) {
    const bool fromClient = body == &request;
    SCOPED_TRACE(fromClient ? "98" : "20");
    mem_reader m;
    m.set(body->data(), int32_t(body->size()), 0);
    EXPECT_EQ(m.get_int(), 1);
    EXPECT_EQ(m.get_int(), fromClient ? kSyncTypeResend : kSyncTypeNormal);
    EXPECT_EQ(m.get_long(), 9);  // "TstSyncVc", then one pad byte
    EXPECT_EQ(std::string(body->data() + 8, 9), "TstSyncVc");
    EXPECT_EQ((*body)[17], '\0');
    m.pos = 18;
    record got(tst);
    ASSERT_TRUE(m.get_post(tst, got.get_dpr(), 1));
    EXPECT_EQ(std::memcmp(UUIDOf(got).bytes, UUIDOf(r).bytes, 20), 0);
    EXPECT_EQ(m.get_long(), -1);  // no file
    if (fromClient) {
      EXPECT_EQ(m.get_seqnr(), 55u);
    }
    ASSERT_EQ(m.get_long(), 3);
    std::string to[3];
    for (auto& t : to) {
      record l(links);
      ASSERT_TRUE(m.get_post(links, l.get_dpr(), 1));
      hstring text;
      l.get_string("ToRecidStr", text);
      t.assign(text.data() ? text.data() : "", size_t(text.length()));
    }
    EXPECT_EQ(to[0], "ORVc:1");
    EXPECT_EQ(to[1], "ORVc:2");
    EXPECT_EQ(to[2], std::string(id.data(), size_t(id.length())));
    EXPECT_TRUE(m.complete());
    EXPECT_EQ(m.pos, m.length);
  }
}

// The links a record frame (20) carries: the count after the record and
// the no-file length.
int32_t LinkCount(const Frame& f, FileDesc2* reg) {
  mem_reader m = BodyReader(f);
  (void)m.get_int(), (void)m.get_int();
  char text[256];
  m.get_cstring(text, 255);
  record got(reg);
  if (!m.get_post(reg, got.get_dpr(), 1)) return -1;
  (void)m.get_long();
  return m.get_long();
}

// The records of one visit, in the visit's batch: while the link register
// is empty each goes with no link, and a link written in the middle of the
// visit (a script hook may write one) goes with the next record it names.
TEST_F(SyncSend, ALinkWrittenDuringAVisitGoesWithTheNextRecord) {
  FileDesc2* links = NameToVc(ggp, "RLinkVc");
  ASSERT_EQ(ViewSize(links), 0);
  record first = TstRecord(1), second = TstRecord(2);
  ASSERT_TRUE(RecordInsert(tst, first.get_dpr()));
  ASSERT_TRUE(RecordInsert(tst, second.get_dpr()));
  {
    SyncSendBatch batch(slot);
    DoNewSendSyncPost(1, first, 0, kSyncTypeNormal, false, false, 0);
    DoNewSendSyncPost(1, first, 0, kSyncTypeNormal, false, false, 0);
    hstring id;
    second.get_recid(1, id);
    record l(links);
    l.set_string("FromRecidStr", id);
    l.set_cstring("ToRecidStr", "ORVc:1");
    ASSERT_TRUE(RecordInsert(links, l.get_dpr()));
    DoNewSendSyncPost(1, second, 0, kSyncTypeNormal, false, false, 0);
  }
  for (int want : {0, 0, 1}) {
    const Frame f = ReadFrame(a);
    ASSERT_EQ(f.type, smNewSyncPost);
    EXPECT_EQ(LinkCount(f, tst), want);
  }
  // The next visit, the register no longer empty: the first record still
  // has none of its own.
  {
    SyncSendBatch batch(slot);
    DoNewSendSyncPost(1, first, 0, kSyncTypeNormal, false, false, 0);
    DoNewSendSyncPost(1, second, 0, kSyncTypeNormal, false, false, 0);
  }
  for (int want : {0, 1}) {
    const Frame f = ReadFrame(a);
    ASSERT_EQ(f.type, smNewSyncPost);
    EXPECT_EQ(LinkCount(f, tst), want);
  }
}

// An attachment carries its file's contents; a user record leaves a server
// with its password fields blank, and keeps them where it is stored.
TEST_F(SyncSend, AttachmentsAndUserRecords) {
  record att(NameToVc(ggp, "Attach2Vc"));
  att.set_long("SerNr", 1);
  m4_uuid_t id{};
  M4RandomBytes(id.bytes, 20);
  att.set_uuid("UUID", &id);
  hstring name;
  GetAttachName(att, name);
  const std::string content = "file contents";
  handle_dummy_struct* h = static_cast<handle_dummy_struct*>(m4malloc(int32_t(content.size())));
  std::memcpy(h, content.data(), content.size());
  WorkInFreshFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_GE(LocalHandle2File(h, std::string(name.data(), size_t(name.length())), true), 0);
  m4free(h);
  DoNewSendSyncPost(1, att, 0, kSyncTypeNormal, false, false, 0);
  Frame f = ReadFrame(a);
  mem_reader m = BodyReader(f);
  (void)m.get_int(), (void)m.get_int();
  char text[256];
  m.get_cstring(text, 255);
  record got(att.get_fnr());
  ASSERT_TRUE(m.get_post(att.get_fnr(), got.get_dpr(), 1));
  handle_dummy_struct* file = nullptr;
  int32_t size = 0;
  m.get_handle(&file, &size);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file), size_t(size)), content);
  m4free(file);

  FileDesc2* users = NameToVc(ggp, "UserVc");
  record user(users);
  user.set_cstring("Code", "ANN");
  user.set_cstring("PassWordHash", "a secret hash");
  user.set_cstring("PassWordSalt", "salt");
  DoNewSendSyncPost(1, user, 0, kSyncTypeNormal, false, false, 0);
  f = ReadFrame(a);
  m = BodyReader(f);
  (void)m.get_int(), (void)m.get_int();
  m.get_cstring(text, 255);
  record sent(users);
  ASSERT_TRUE(m.get_post(users, sent.get_dpr(), 1));
  sent.get_cstring("PassWordHash", text);
  EXPECT_STREQ(text, "");
  sent.get_cstring("PassWordSalt", text);
  EXPECT_STREQ(text, "");
  user.get_cstring("PassWordHash", text);
  EXPECT_STREQ(text, "a secret hash");
  EXPECT_EQ(f.body.find("a secret hash"), std::string::npos);
}

// A result: the receiver's copy follows a conflict only; a server echoes
// the client's sequence.
TEST_F(SyncSend, Results) {
  record r = TstRecord(1);
  m4_uuid_t id = UUIDOf(r);
  hstring reg;
  reg.copyc("TstSyncVc");
  for (int32_t result : {0, 1}) {
    DoNewSendSyncResult(result, 1, reg, &id, 40, 41, r, false, nullptr);
    const Frame f = ReadFrame(a);
    ASSERT_EQ(f.type, smNewSyncPostResult);
    mem_reader m = BodyReader(f);
    const Result got = ReadResult(f);
    EXPECT_EQ(got.result, result);
    EXPECT_EQ(got.seq, 40u);
    EXPECT_EQ(got.clientSeq, 41u);
    m.pos = 2 + 2 + 4 + 10 + 20 + 8 + 8;
    if (result == 0) {
      EXPECT_EQ(m.pos, m.length);
    } else {
      record copy(tst);
      ASSERT_TRUE(m.get_post(tst, copy.get_dpr(), 1));
      EXPECT_EQ(copy.get_long("SerNr"), 1);
    }
  }
  // A client's result carries no client sequence.
  int16_t type = 0;
  const std::string body = AsClient([&] { DoNewSendSyncResult(0, 1, reg, &id, 40, 41, r, false, nullptr); }, &type);
  EXPECT_EQ(type, mpNewSyncPostResult);
  EXPECT_EQ(body.size(), size_t(2 + 2 + 4 + 10 + 20 + 8));
}

// A delete whose image does not unpack is passed over with a line, not the
// end of the program; a sync-init says where the client stands.
TEST_F(SyncSend, DeletesAndSyncInits) {
  record hist(NameToVc(ggp, "UUIDHistoryVc"));
  m4_uuid_t id{};
  M4RandomBytes(id.bytes, 20);
  hist.set_uuid("ForUUID", &id);
  hist.set_cstring("VcName", "TstSyncVc");
  hist.set_seqnr("HistSeqNo", 12);
  handle_dummy_struct* junk = static_cast<handle_dummy_struct*>(m4malloc(5));
  std::memcpy(junk, "junk!", 5);
  hist.set_blob_no_dup("OriginalImage", junk);
  LogCapture log;
  EXPECT_FALSE(DoNewSendSyncDelPost(1, hist, true, 3));
  EXPECT_NE(log.text().find("DoNewSendSyncDelPost couldn't unpack OriginalImage of TstSyncVc " + UUIDText(id)),
            std::string::npos);
  // As stored, the image goes as it is.
  ASSERT_TRUE(DoNewSendSyncDelPost(1, hist, false, 0));
  const Frame f = ReadFrame(a);
  ASSERT_EQ(f.type, smNewSyncDelPost);
  mem_reader m = BodyReader(f);
  EXPECT_EQ(m.get_int(), 1);
  EXPECT_EQ(m.get_int(), 0);
  char name[64];
  m.get_cstring(name, 63);
  m4_uuid_t got{};
  m.read(got.bytes, 20);
  EXPECT_EQ(std::memcmp(got.bytes, id.bytes, 20), 0);
  EXPECT_EQ(m.get_seqnr(), 12u);
  handle_dummy_struct* image = nullptr;
  int32_t size = 0;
  m.get_handle(&image, &size);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image), size_t(size)), "junk!");
  m4free(image);

  int32_t status = kSyncInitToSend;
  SyncState().outstandingSyncInits = 0;
  const std::string init = AsClient([&] { NewSendSyncInit2(2, "TstSyncVc", 70, 71, status, false, -1, 0); });
  EXPECT_EQ(status, kSyncInitSent);
  EXPECT_EQ(SyncState().outstandingSyncInits, 1);
  mem_reader i;
  i.set(init.data(), int32_t(init.size()), 0);
  EXPECT_EQ(i.get_int(), 2);
  i.get_cstring(name, 63);
  EXPECT_STREQ(name, "TstSyncVc");
  EXPECT_EQ(i.get_seqnr(), 70u);
  EXPECT_EQ(i.get_seqnr(), 71u);
  EXPECT_EQ(i.pos, i.length);
}

}  // namespace
