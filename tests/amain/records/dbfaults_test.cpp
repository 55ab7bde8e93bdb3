// Faults of the record operations that the operations mend: lost
// connections, broken replies, writes the storage engine refuses, gone
// records, link and history carry-over, removal hooks, invalidation,
// sister fields and the mail send flag.
#include <atomic>
#include <cstring>
#include <string>

#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "client/m4machine.h"
#include "dbfixture.h"
#include "engine/d4key.h"
#include "links/l4windowdata.h"
#include "records/m4dbseams.h"
#include "server/s4records.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

using namespace dbfixture;

std::atomic<int> g_calls{0};
int CountCall(FileDesc2*, void*, void*, int, int, int) {
  g_calls++;
  return 0;
}

class DbFaults : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    g_calls = 0;
    uq = NameToVc(ggp, "UQVc");
    ASSERT_NE(uq, nullptr);
  }
  FileDesc2* uq = nullptr;
  int32_t InsertOrder(int32_t n) {
    Rec r(orv);
    FillOrder(r, n);
    int32_t id = -1;
    int16_t error = 0;
    EXPECT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
    return id;
  }
  bool InsertUq(const char* code, const char* ref, int16_t* error = nullptr) {
    Rec r(uq);
    r.set("Code", code);
    r.set("Ref", ref);
    int16_t e = 0;
    const bool ok = m4_InsertPost1(uq, r.p(), nullptr, &e, -1);
    if (error) *error = e;
    return ok;
  }
};

// ---- The client path after a lost connection ----

TEST_F(DbFaults, ClientInsertWithoutAServerIsRefusedAndKeepsTheRecord) {
  SetThreadCompno(2);  // a client company, no transport: no server
  Rec r(orv);
  FillOrder(r, 7);
  int32_t id = 55;
  int16_t error = 0;
  EXPECT_FALSE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
  EXPECT_EQ(error, 1);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(r.l("SerNr"), 7);
  EXPECT_EQ(r.str("Name"), "Order 7");
}

TEST_F(DbFaults, ClientUpdateAndReadsWithoutAServerFail) {
  SetThreadCompno(2);
  Rec old(orv), now(orv);
  FillOrder(old, 7);
  FillOrder(now, 8);
  int16_t error = 0;
  EXPECT_FALSE(m4_UpdatePostID4(orv, now.p(), old.p(), &error, -1));
  EXPECT_EQ(error, 1);
  EXPECT_EQ(now.l("SerNr"), 8);
  EXPECT_FALSE(m4_ReadFirstLPMain(orv, old.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(old.l("SerNr"), -1);
  FillOrder(old, 7);
  EXPECT_FALSE(m4_NextPost(orv, old.p(), nullptr));
  FillOrder(old, 7);
  EXPECT_TRUE(m4_Remove(orv, old.p(), 0, nullptr, -1));
  EXPECT_EQ(old.l("SerNr"), 7);  // nothing removed, the record kept
}

TEST_F(DbFaults, ClientNextAndPreviousInAnEmptyRegisterAreFalse) {
  BecomeClient();
  Rec r(orv);
  EXPECT_FALSE(m4_NextPost(orv, r.p(), nullptr));
  EXPECT_FALSE(m4_PreviousPost(orv, r.p(), nullptr));
  InsertOrder(3);
  EXPECT_TRUE(m4_NextPost(orv, r.p(), nullptr));
  EXPECT_EQ(r.l("SerNr"), 3);
}

// A reply that ends in the middle of a field.
int g_sends = 0;
int16_t BrokenReply(int16_t type, const m4area*, handle_dummy_struct** reply) {
  if (type == mpReadFirstMain) ++g_sends;
  *reply = static_cast<handle_dummy_struct*>(m4malloc(3));
  std::memset(*reply, 0, 3);
  return kStatusOK;
}

TEST_F(DbFaults, ABrokenReplyIsSentOnceMoreThenTheCallFails) {
  SetThreadCompno(2);
  g_sends = 0;
  M4Transport saved = SetM4Transport(BrokenReply);
  Rec r(orv);
  FillOrder(r, 9);
  int32_t pos = 77;
  EXPECT_FALSE(m4_ReadFirstLPMain(orv, r.p(), 0, kIxExact, nullptr, &pos));
  EXPECT_EQ(g_sends, 2);
  EXPECT_EQ(r.l("SerNr"), -1);
  SetM4Transport(saved);
}

// ---- The server and broken requests ----

std::string Body(std::initializer_list<std::function<void(m4area*)>> parts) {
  m4area* a = NewM4Area();
  for (auto& part : parts) part(a);
  hstring s;
  M4AreaToHStr(a, s);
  FreeM4Area(a);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}

TEST_F(DbFaults, ServerRefusesEveryRequestWhoseRecordDoesNotUnpack) {
  const std::string garbage("\x00\x00\x00\xC8\x00\x00\x7F\xFF", 8);
  for (int16_t type : {mpRecordExists, mpInsertPost, mpNextPost, mpRemove, mpDuplicatePost, mpReadFirstCKey}) {
    const std::string body = Body({[](m4area* a) { ROSendCStr(a, "ORVc"); },
                                   [&](m4area* a) {
                                     if (type == mpReadFirstCKey) {
                                       ROSendCStr(a, "CustCode");
                                       ROSendInt(a, 0);
                                       ROSendBool(a, 0);
                                     }
                                     ROSendSzBlock(a, garbage.data(), int32_t(garbage.size()));
                                   }});
    mem_reader in;
    in.set(body.data(), int32_t(body.size()), 0);
    m4area* out = NewM4Area();
    EXPECT_EQ(DoAC(type, in, out), kStatusNotAllowed) << type;
    FreeM4Area(out);
  }
  EXPECT_EQ(ViewCKeySize(orv, nullptr), 0);
}

TEST_F(DbFaults, ServerRefusesUnknownRegistersAndCutRequests) {
  const std::string unknown = Body({[](m4area* a) { ROSendCStr(a, "NoSuchVc"); }, [](m4area* a) {
                                      ROSendPost(a, nullptr, nullptr);
                                    }});
  mem_reader in;
  in.set(unknown.data(), int32_t(unknown.size()), 0);
  m4area* out = NewM4Area();
  EXPECT_EQ(DoAC(mpNextPost, in, out), kStatusNotAllowed);
  const std::string cut = Body({[](m4area* a) { ROSendCStr(a, "ORVc"); }, [](m4area* a) { ROSendLong(a, 3); }});
  in.set(cut.data(), int32_t(cut.size()), 0);
  EXPECT_EQ(DoAC(mpSRPosition, in, out), kStatusNotAllowed);
  EXPECT_EQ(M4AreaGetSize(out), 0u);
  FreeM4Area(out);
}

// ---- Writes the storage engine refuses ----

// The log switches with the database-actions switch (the seventh) on or
// off.
void CountActions(bool on) {
  int16_t switches[kLogSwitchCount] = {};
  switches[6] = on ? 1 : 0;
  SetLogs(switches);
}

// Database actions are counted only while their log switch is on: the
// global counts, and a line for each outermost hold with what it read and
// saved.
TEST_F(DbFaults, ActionsAreCountedAndLoggedPerHoldOnlyWhileTheirSwitchIsOn) {
  LogCapture log;
  CountActions(false);
  const int64_t writes = WriteCount();
  ASSERT_TRUE(InsertUq("A", "x"));
  EXPECT_EQ(WriteCount(), writes);
  EXPECT_EQ(log.count("Actions during Hold"), 0);
  CountActions(true);
  ASSERT_TRUE(InsertUq("B", "y"));
  EXPECT_EQ(WriteCount(), writes + 1);
  EXPECT_EQ(log.count("Actions during Hold. Read: "), 1) << log.text();
  EXPECT_EQ(log.count("  Save: 1"), 1) << log.text();
  CountActions(false);
}

TEST_F(DbFaults, InsertsRefusedByTheEngineRunNoAfterHookAndCountNoWrite) {
  CountActions(true);
  RegisterNativeHook("UQVcRecordSaveAfter", CountCall);
  ASSERT_TRUE(InsertUq("A", "x"));
  EXPECT_EQ(g_calls, 1);
  const int64_t writes = WriteCount();
  int16_t error = 0;
  EXPECT_FALSE(InsertUq("B", "x", &error));  // "Ref" is unique
  EXPECT_EQ(error, -1);
  Rec r(uq);
  r.set("Code", "C");
  r.set("Ref", "x");
  EXPECT_FALSE(RecordInsert(uq, r.p()));
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(WriteCount(), writes);
  EXPECT_EQ(ViewCKeySize(uq, nullptr), 1);
  // RecordInsert of a taken main key is refused too.
  r.set("Code", "A");
  r.set("Ref", "z");
  EXPECT_FALSE(RecordInsert(uq, r.p()));
  CountActions(false);
}

TEST_F(DbFaults, UpdatesRefusedByTheEngineRunNoAfterHook) {
  RegisterNativeHook("UQVcRecordUpdateAfter", CountCall);
  ASSERT_TRUE(InsertUq("A", "x"));
  ASSERT_TRUE(InsertUq("B", "y"));
  Rec old(uq), now(uq);
  old.set("Code", "B");
  ASSERT_TRUE(m4_ReadFirstLPMain(uq, old.p(), 0, kIxExact, nullptr, nullptr));
  CopyPost(uq, old.p(), now.p());
  now.set("Ref", "x");
  int16_t error = 0;
  EXPECT_FALSE(m4_UpdatePostID4(uq, now.p(), old.p(), &error, -1));
  EXPECT_EQ(error, 1);
  EXPECT_FALSE(RecordUpdate(uq, old.p(), now.p(), 1));
  EXPECT_EQ(g_calls, 0);
  old.set("Code", "B");
  ASSERT_TRUE(m4_ReadFirstLPMain(uq, old.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(old.str("Ref"), "y");
}

// A locked company refuses a window insert with 2 and an update with 1,
// before the record check runs; nothing is written.
TEST_F(DbFaults, ALockedCompanyRefusesInsertsWithTwoAndUpdatesWithOne) {
  ASSERT_TRUE(InsertUq("A", "x"));
  RegisterNativeHook("UQVcRecordCheck", CountCall);
  const int company = GetThreadCompno();
  LockCompany(company, 1);
  int16_t error = 0;
  EXPECT_FALSE(InsertUq("B", "y", &error));
  EXPECT_EQ(error, 2);
  Rec old(uq), now(uq);
  old.set("Code", "A");
  ASSERT_TRUE(m4_ReadFirstLPMain(uq, old.p(), 0, kIxExact, nullptr, nullptr));
  CopyPost(uq, old.p(), now.p());
  now.set("Ref", "z");
  error = 0;
  EXPECT_FALSE(m4_UpdatePostID4(uq, now.p(), old.p(), &error, -1));
  EXPECT_EQ(error, 1);
  LockCompany(company, 0);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(ViewCKeySize(uq, nullptr), 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(uq, old.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(old.str("Ref"), "x");
}

TEST_F(DbFaults, UpdateOfAGoneRecordIsRefused) {
  Rec old(orv), now(orv);
  FillOrder(old, 12345);
  FillOrder(now, 12345);
  int32_t id = -1;
  int16_t error = 0;
  EXPECT_FALSE(Do_UpdatePost4(orv, now.p(), old.p(), &id, &error));
  EXPECT_EQ(error, 1);
  EXPECT_EQ(ViewCKeySize(orv, nullptr), 0);
}

// ---- Links and history follow a key change ----

TEST_F(DbFaults, KeyChangeKeepsTheCommentOfIncomingLinks) {
  InsertOrder(5);
  ASSERT_TRUE(RLinkPost(OrderId(901), OrderId(5), hstring().copyc("incoming note"), 0));
  Rec old(orv), now(orv);
  old.l("SerNr") = 5;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, old.p(), 0, kIxExact, nullptr, nullptr));
  CopyPost(orv, old.p(), now.p());
  now.l("SerNr") = 6;
  int16_t error = 0;
  ASSERT_TRUE(m4_UpdatePostID4(orv, now.p(), old.p(), &error, -1));
  Rec t(links);
  t.s("ToRecidStr") = OrderId(6);
  ASSERT_TRUE(m4_ReadFirstLPCKey(links, "ToRecKey", t.p(), 1, kIxExact, nullptr, nullptr, nullptr));
  EXPECT_EQ(t.str("Comment"), "incoming note");
  EXPECT_EQ(ViewCKeySize(links, nullptr), 1);
}

TEST_F(DbFaults, KeyChangeCopiesTheWholeHistory) {
  InsertOrder(5);
  for (int32_t i = 1; i <= 3; ++i) {
    Rec h(hist);
    h.l("SerNr") = i;
    h.s("RecidStr") = OrderId(5);
    ASSERT_TRUE(RecordInsert(hist, h.p()));
  }
  orv->logRuleCount = 1;  // the register keeps change-log rules
  Rec old(orv), now(orv);
  old.l("SerNr") = 5;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, old.p(), 0, kIxExact, nullptr, nullptr));
  CopyPost(orv, old.p(), now.p());
  now.l("SerNr") = 2005;  // sorts after the old key
  int16_t error = 0;
  const bool ok = m4_UpdatePostID4(orv, now.p(), old.p(), &error, -1);
  orv->logRuleCount = 0;
  ASSERT_TRUE(ok);
  int under[2] = {0, 0};
  Rec h(hist);
  int32_t pos = -1;
  while (m4_LoopCKey(hist, "RecidStr", h.p(), 1, true, &pos)) {
    if (h.s("RecidStr").eq(OrderId(5))) under[0]++;
    if (h.s("RecidStr").eq(OrderId(2005))) under[1]++;
  }
  EXPECT_EQ(under[0], 3);
  EXPECT_EQ(under[1], 3);
}

// ---- Removal and invalidation ----

TEST_F(DbFaults, RemoveRunsTheClientHookOnlyWhenARecordWasRemoved) {
  RegisterNativeHook("ORVcRecordRemoveClient", CountCall);
  InsertOrder(1);
  InsertOrder(2);
  Rec r(orv);
  r.l("SerNr") = 9;  // no such record
  bool removed = true;
  EXPECT_TRUE(Do_Remove(orv, r.p(), 0, nullptr, &removed));
  EXPECT_FALSE(removed);
  r.l("SerNr") = 9;
  EXPECT_TRUE(m4_Remove(orv, r.p(), 0, nullptr, -1));
  EXPECT_EQ(g_calls, 0);
  r.l("SerNr") = 1;
  EXPECT_TRUE(m4_Remove(orv, r.p(), 0, nullptr, -1));
  EXPECT_EQ(g_calls, 1);
  // In a client company: a refusal sends the stored record back.
  BecomeClient();
  RegisterNativeHook("ORVcRecordRemoveTest", [](FileDesc2*, void*, void*, int, int, int) { return 0; });
  SetAllFideToClosed();
  r.l("SerNr") = 2;
  EXPECT_TRUE(m4_Remove(orv, r.p(), 0, nullptr, -1));
  EXPECT_EQ(g_calls, 1);
  RegisterNativeHook("ORVcRecordRemoveTest", nullptr);
  SetAllFideToClosed();
  r.l("SerNr") = 2;
  EXPECT_FALSE(m4_Remove(orv, r.p(), 0, nullptr, -1));  // the register is empty now
  EXPECT_EQ(g_calls, 2);
}

// Record ids are shared by the companies of the file: a delete by the id
// of another company's record is refused before any remove hook runs,
// with the caller's image or with none (then the id is read), and the
// record stays; its own company deletes it with the hooks.
TEST_F(DbFaults, DeleteByIdOfAnotherCompanysRecordRunsNoHook) {
  for (const char* hook : {"ORVcRecordRemove", "ORVcRecordRemoveAfter"}) RegisterNativeHook(hook, CountCall);
  const int32_t id = InsertOrder(1);
  ASSERT_GT(id, 0);
  Rec stored(orv);
  ASSERT_TRUE(m4_ReadPostIDNr(orv, id, stored.p()));
  SetCompanyProgMode(3, 0);
  SetThreadCompno(3);
  EXPECT_FALSE(m4_DeleteID(orv, nullptr, id));
  EXPECT_FALSE(m4_DeleteID(orv, stored.p(), id));
  EXPECT_EQ(g_calls, 0);
  SetThreadCompno(1);
  SetCompanyProgMode(3, -1);
  Rec r(orv);
  r.l("SerNr") = 1;
  EXPECT_TRUE(m4_ReadFirstLPMain(orv, r.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_TRUE(m4_DeleteID(orv, nullptr, id));
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(ViewCKeySize(orv, nullptr), 0);
}

TEST_F(DbFaults, InvalidationOfAMissingOrRefusedRecordIsFalse) {
  // The test marks the record: its flag becomes 2.
  RegisterNativeHook("ORVcRecordInvalidateTest", [](FileDesc2* reg, void* rec, void*, int, int, int) {
    *reinterpret_cast<int16_t*>(static_cast<char*>(rec) + FieldNameDescC(reg, "Flag")->fo) = 2;
    return 1;
  });
  Rec r(orv);
  r.l("SerNr") = 4;
  EXPECT_FALSE(m4_Invalidate(orv, r.p()));
  InsertOrder(4);
  r.l("SerNr") = 4;
  EXPECT_TRUE(m4_Invalidate(orv, r.p()));
  Rec back(orv);
  back.l("SerNr") = 4;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, back.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(back.i("Flag"), 2);
  RegisterNativeHook("ORVcRecordCheck", [](FileDesc2*, void*, void*, int state, int, int) {
    return state == 2 ? 5 : 0;
  });
  SetAllFideToClosed();
  r.l("SerNr") = 4;
  EXPECT_FALSE(m4_Invalidate(orv, r.p()));
}

// ---- Sister fields ----

TEST_F(DbFaults, SisterFieldsCopyOnlyBetweenFieldsOfOneKind) {
  FileDesc2* sister = NameToVc(ggp, "UQSisterVc");
  Rec r(uq), s(sister);
  r.set("Code", "K-17");
  CopySisterFields(uq, r.p(), sister, s.p());
  EXPECT_EQ(s.str("Code"), "K-17");
  r.set("Code", "changed");
  EXPECT_EQ(s.str("Code"), "K-17");  // its own copy
  // "ORVc"'s main key is a number: the sister's text field "SerNr" of
  // "RHistVc"-like registers must not take its bytes.
  Rec o(orv), h(uq);
  o.l("SerNr") = 0x41414141;
  h.set("Code", "kept");
  CopySisterFields(orv, o.p(), uq, h.p());
  EXPECT_EQ(h.str("Code"), "kept");
}

// ---- The mail send flag ----

TEST_F(DbFaults, MailInsertWithHtmlReportsTheSendFlagUpdate) {
  FileDesc2* mail = NameToVc(ggp, "MailVc");
  Rec m(mail);
  m.l("SerNr") = 1;
  m.i("SendFlag") = 1;
  int16_t error = 9;
  EXPECT_TRUE(m4_InsertPostWithHtml(mail, m.p(), nullptr, &error, -1, nullptr));
  EXPECT_EQ(error, 0);
  Rec back(mail);
  back.l("SerNr") = 1;
  ASSERT_TRUE(m4_ReadFirstLPMain(mail, back.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(back.i("SendFlag"), 1);
  // An update the check refuses: the mail stays unsent and the caller is
  // told.
  RegisterNativeHook("MailVcRecordCheck", [](FileDesc2*, void*, void*, int state, int, int) {
    return state == 2 ? 7 : 0;
  });
  SetAllFideToClosed();
  Rec m2(mail);
  m2.l("SerNr") = 2;
  m2.i("SendFlag") = 1;
  EXPECT_FALSE(m4_InsertPostWithHtml(mail, m2.p(), nullptr, &error, -1, nullptr));
  EXPECT_EQ(error, 7);
  back.l("SerNr") = 2;
  ASSERT_TRUE(m4_ReadFirstLPMain(mail, back.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(back.i("SendFlag"), 0);
}

// ---- Reads that report what they found ----

TEST_F(DbFaults, LoopIndexAndBrowseReadReportWhatTheyFound) {
  InsertOrder(1);
  unsigned char name[256] = {2, 0xFF, 0xFF};
  int32_t pos = -1;
  EXPECT_FALSE(m4_LoopIndex(name, &pos));
  ASSERT_TRUE(GetFullCKey(orv, "SerNr", name, 1));
  pos = -1;
  EXPECT_TRUE(m4_LoopIndex(name, &pos));
  Rec r(orv);
  FillOrder(r, 3);
  record_window_data rwd;
  rwd.tint = 5;
  EXPECT_FALSE(m4_BrowseReadPostIDNr(orv, 999999, r.p(), &rwd));
  EXPECT_EQ(rwd.tint, 0);
  EXPECT_EQ(r.l("SerNr"), -1);
}

}  // namespace

namespace {

using namespace dbfixture;

class DbHtml : public DbTest {};

TEST_F(DbHtml, TheHtmlFormsTravelAsTheirOwnRequests) {
  BecomeClient();
  Rec r(orv);
  FillOrder(r, 8);
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
  Rec now(orv);
  CopyPost(orv, r.p(), now.p());
  now.set("Name", "renamed");
  M4Handle body = M4HandleFromMem("<p>x</p>", 8);
  EXPECT_TRUE(m4_UpdatePostWithHtml(orv, now.p(), r.p(), &error, -1, body));
  EXPECT_EQ(error, 0);
  m4free(body);
  EXPECT_EQ(LoopbackCount(mpUpdatePostWithHtml), 1);
  Rec back(orv);
  record_window_data rwd;
  handle_dummy_struct* html = nullptr;
  EXPECT_TRUE(m4_BrowseReadPostWithHtmlIDNr(orv, id, back.p(), &rwd, &html));
  EXPECT_EQ(back.str("Name"), "renamed");
  EXPECT_EQ(html, nullptr);
  EXPECT_EQ(LoopbackCount(mpBrowseReadPostWithHtmlIDNr), 1);
}

}  // namespace
