// Mail read flags, unread record changes and the mail sync of a client,
// on a fresh database of the test's own registers.
#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "testnumbered.h"
#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "compiler/q4callin.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "base/m4langstate.h"
#include "base/m4time.h"
#include "client/m4machine.h"
#include "links/l4chatreqs.h"
#include "links/l4comments.h"
#include "links/l4mailswitch.h"
#include "links/l4listrows.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "links/l4archive.h"
#include "links/l4mailbox.h"
#include "links/l4panelrows.h"
#include "links/l4windowdata.h"
#include "records/m4remote.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "links/l4readflag.h"
#include "lists/u4fielderr.h"
#include "records/m4dbwrite.h"
#include "records/m4linkwalk.h"
#include "records/m4recid.h"
#include "records/m4record.h"
#include "testenv.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4curuser.h"

namespace {

using namespace dbfixture;

// The mail registers as the shipped ones name their fields.
void DeclareMailRegisters() {
  Declare({{RecordBegin, "MailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Header", M4Str, 60},
           {RecordField, "TransDate", M4Date}, {RecordField, "TransTime", M4Time},
           {RecordField, "SendFlag", M4Int}, {RecordField, "AttachFlag", M4Int}, {RecordField, "Math", M4TextField},
           {RecordField, "Math2", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "AddrCode", M4Str, 20},
           {ArrayField, "RowTyp", M4Int}, {ArrayField, "Mailbox", M4Long}, {EndArray}, {MainKeyBegin, "SerNr"},
           {KeySegment, "SerNr"}, {EndRecord}});
  Declare({{RecordBegin, "LocalMailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Header", M4Str, 60},
           {RecordField, "TransDate", M4Date}, {RecordField, "TransTime", M4Time},
           {RecordField, "SendFlag", M4Int}, {RecordField, "AttachFlag", M4Int}, {RecordField, "Math", M4TextField},
           {RecordField, "Math2", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "AddrCode", M4Str, 20},
           {ArrayField, "RowTyp", M4Int}, {EndArray}, {RecordField, "ServerSeq", M4Long},
           {RecordField, "ReadState", M4Int}, {RecordField, "CopyFlag", M4Int}, {MainKeyBegin, "SerNr"},
           {KeySegment, "SerNr"}, {KeySegment, "CopyFlag"}, {EndRecord}});
  for (const char* name : {"MailReadVc", "LocalMailReadVc"}) {
    Declare({{RecordBegin, name}, {RecordField, "MailNr", M4Long}, {RecordField, "Mailbox", M4Long},
             {RecordField, "Kind", M4Int}, {RecordField, "TransDate", M4Date}, {RecordField, "TransTime", M4Time},
             {RecordField, "Comment", M4Str, 60}, {MainKeyBegin, "Main"}, {KeySegment, "MailNr"},
             {KeySegment, "Mailbox"}, {KeySegment, "Kind"}, {KeySegment, "TransDate"}, {KeySegment, "TransTime"},
             {KeyBegin, "accode"}, {KeySegment, "MailNr"}, {KeySegment, "Kind"}, {KeySegment, "TransDate"},
             {KeySegment, "TransTime"}, {KeyBegin, "userCode"}, {KeySegment, "MailNr"}, {KeySegment, "Mailbox"},
             {KeySegment, "Kind"}, {KeySegment, "TransDate"}, {KeySegment, "TransTime"}, {EndRecord}});
  }
  Declare({{RecordBegin, "RHistVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "RecidStr", M4RLink, 120},
           {RecordField, "User", M4Str, 20}, {RecordField, "accode", M4Int}, {RecordField, "TransDate", M4Date},
           {RecordField, "TransTime", M4Time}, {MainKeyBegin, "Main"}, {KeySegment, "RecidStr"},
           {KeySegment, "SerNr"}, {KeyBegin, "RecidStr"}, {KeySegment, "RecidStr"}, {KeySegment, "SerNr"},
           {EndRecord}});
  Declare({{RecordBegin, "RLinkVc"}, {RecordField, "FromRecidStr", M4RLink, 120},
           {RecordField, "ToRecidStr", M4RLink, 120}, {RecordField, "Comment", M4Str, 60},
           {RecordField, "LinkType", M4Int}, {MainKeyBegin, "FromRecidStr"}, {KeySegment, "FromRecidStr"},
           {KeySegment, "ToRecidStr"}, {KeyBegin, "ToRecKey"}, {KeySegment, "ToRecidStr"},
           {KeySegment, "FromRecidStr"}, {EndRecord}});
  Declare({{RecordBegin, "ActVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "OKFlag", M4Int},
           {RecordField, "TodoFlag", M4Int}, {RecordField, "TransDate", M4Date}, {RecordField, "StartTime", M4Time},
           {RecordField, "MainPersons", M4Str, 60}, {RecordField, "Comment", M4Str, 60},
           {RecordField, "Math", M4Matrix},
           {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "TextCode", M4Str, 10}, {ArrayField, "Text", M4Str, 100},
           {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  Declare({{RecordBegin, "ConfVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "AddrCode", M4Str, 20},
           {RecordField, "AddrName", M4Str, 60}, {RecordField, "UserType", M4Int}, {RecordField, "Closed", M4Int},
           {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {KeyBegin, "AddrName"}, {KeySegment, "AddrName"},
           {EndRecord}});
}

class ReadFlags : public OwnRegistersDbTest {
 protected:
  m4_slot_id savedSlot = 0;
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    DeclareMailRegisters();
    CreateDatabase();
    CloseAllSessions();
    savedSlot = GetThreadSlotno();
    BeMailbox(5);
  }
  void TearDown() override {
    SetThreadSlotno(savedSlot);
    CloseAllSessions();
    LockCompany(0, 0);
    OwnRegistersDbTest::TearDown();
  }
  // The thread's session is the user of mailbox n.
  void BeMailbox(int32_t n) {
    const std::string sign = NumberedText("U", n);
    const m4_slot_id slot = OpenSession(sign.c_str(), -1);
    SetThreadSlotno(slot);
    SetSlotMailboxNo(slot, n);
    SetSlotMailboxCode(slot, std::to_string(n));
  }
  FileDesc2* Reg(const char* name) {
    FileDesc2* r = NameToVc(ggp, name);
    EXPECT_NE(r, nullptr) << name;
    return r;
  }
  // A flag with the given date (days from today) and time.
  void Flag(int32_t mail, int32_t mailbox, int16_t kind, int days, M4TimeRec time) {
    record f(Reg("MailReadVc"));
    f.set_long("MailNr", mail);
    f.set_long("Mailbox", mailbox);
    f.set_integer("Kind", kind);
    m4date today{}, date{};
    GetCurDate(&today);
    AddDate(&today, days, &date);
    f.set_date("TransDate", date);
    f.set_time("TransTime", time);
    ASSERT_TRUE(RecordInsert(f.get_fnr(), f.get_dpr()));
  }
};

ReadFlagSeen Seen(int32_t mailbox, int day, int hour) {
  ReadFlagSeen s;
  s.exists = true;
  s.mailbox = mailbox;
  s.date = m4date{int16_t(day), 3, 2026, 0};
  s.time = M4TimeRec{int8_t(hour), 0, 0, 0};
  return s;
}

// The decision table: newest kind-2 and kind-3 flags of any mailbox, the
// mailbox's read flag and its unread mark.
TEST(ReadFlagDecision, TheNewestFlagsOfEachKindDecide) {
  const ReadFlagSeen none;
  struct Case {
    const char* what;
    ReadFlagSeen g2, g3, p, p4;
    bool unread;
  };
  const Case cases[] = {
      {"no flags at all", none, none, none, none, true},
      {"read by mailbox 5", none, none, Seen(5, 10, 9), none, false},
      {"stored new by 6 after 5 read it", Seen(6, 11, 9), none, Seen(5, 10, 9), none, true},
      {"stored new by 5 itself after reading", Seen(5, 11, 9), none, Seen(5, 10, 9), none, false},
      {"unread mark at the read flag's time", none, none, Seen(5, 10, 9), Seen(5, 10, 9), true},
      {"unread mark before the read flag", none, none, Seen(5, 10, 9), Seen(5, 9, 9), false},
      {"changed by 6 after the read", none, Seen(6, 12, 9), Seen(5, 10, 9), none, true},
      {"changed by 5 after the read", none, Seen(5, 12, 9), Seen(5, 10, 9), none, false},
      {"changed by 6 before the read", none, Seen(6, 9, 9), Seen(5, 10, 9), none, false},
      {"no read flag, new by 5", Seen(5, 10, 9), none, none, none, false},
      {"no read flag, new by 6", Seen(6, 10, 9), none, none, none, true},
      {"no read flag, only changed by 5", none, Seen(5, 10, 9), none, none, false},
      // Rule A: new by 5, later changed by 6.
      {"new by 5, changed later by 6", Seen(5, 10, 9), Seen(6, 11, 9), none, none, true},
      {"new by 6, changed later by 5", Seen(6, 10, 9), Seen(5, 11, 9), none, none, false},
      {"changed by 5, then marked unread", Seen(6, 10, 9), Seen(5, 11, 9), none, Seen(5, 11, 9), true},
      {"changed by 6 before new by 5", Seen(5, 11, 9), Seen(6, 10, 9), none, none, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadFlagSaysUnread(c.g2, c.g3, c.p, c.p4, 5), c.unread) << c.what;
}

TEST(ReadFlagDecision, KindsMapToHistoryActions) {
  const int16_t expected[] = {7, 2, 0, 1, -1, -1};
  for (int kind = 0; kind < 6; ++kind) EXPECT_EQ(ReadFlagHistoryAction(kind), expected[kind]) << kind;
  EXPECT_EQ(ReadFlagHistoryAction(-1), -1);
}

TEST_F(ReadFlags, AFlagMakesTheMailReadOnlyForItsMailbox) {
  EXPECT_TRUE(TestReadFlag(42, 5));
  EXPECT_TRUE(SetReadFlag(42, kMailFlagRead, ""));
  EXPECT_FALSE(TestReadFlag(42, 5));
  EXPECT_TRUE(TestReadFlag(42, 6));
  // Another mailbox stores it as new later: unread for 5, not for 6.
  Flag(42, 6, kMailFlagNew, 1, M4TimeRec{1, 0, 0, 0});
  EXPECT_TRUE(TestReadFlag(42, 5));
  EXPECT_FALSE(TestReadFlag(42, 6));
}

TEST_F(ReadFlags, ASentFlagIsDatedASecondLaterWithoutCarry) {
  ASSERT_TRUE(SetReadFlag(7, kMailFlagSent, "a@b"));
  record f(Reg("MailReadVc"));
  f.set_long("MailNr", 7);
  f.set_long("Mailbox", 5);
  f.set_integer("Kind", kMailFlagSent);
  ASSERT_TRUE(m4_ReadLastCKey(f.get_fnr(), "userCode", f.get_dpr(), 3, kIxExact, nullptr, nullptr));
  M4TimeRec stored{};
  f.get_time("TransTime", stored);
  short h = 0, m = 0, s = 0, ms = 0;
  GetCurTime(&h, &m, &s, &ms);
  // The second read now is the stored one less one (or the clock moved on).
  EXPECT_TRUE(stored.second == s + 1 || stored.second == s) << int(stored.second) << " " << s;
  EXPECT_GE(int(stored.second), 1);
}

TEST_F(ReadFlags, WhileTheDatabaseIsLockedNothingIsStoredAndTheLockIsLoggedOnce) {
  LogCapture log;
  LockCompany(0, 1);
  EXPECT_FALSE(SetReadFlag(9, kMailFlagRead, ""));
  EXPECT_FALSE(SetReadFlag(10, kMailFlagRead, ""));
  EXPECT_EQ(log.count("not stored while the database is locked"), 1);
  LockCompany(0, 0);
  EXPECT_TRUE(TestReadFlag(9, 5));
  EXPECT_TRUE(SetReadFlag(9, kMailFlagRead, ""));
  EXPECT_FALSE(TestReadFlag(9, 5));
  // A new lock is told again.
  LockCompany(0, 1);
  EXPECT_FALSE(SetReadFlag(11, kMailFlagRead, ""));
  EXPECT_EQ(log.count("not stored while the database is locked"), 2);
}

TEST_F(ReadFlags, RecentMeansReadWithinTheLastDay) {
  short h = 0, m = 0, s = 0, ms = 0;
  GetCurTime(&h, &m, &s, &ms);
  if (h == 0 || h == 23) GTEST_SKIP() << "the hour around midnight has no earlier or later hour";
  EXPECT_TRUE(TestRecentFlag(1, 5));  // no read flag
  Flag(1, 5, kMailFlagRead, -1, M4TimeRec{int8_t(h + 1), 0, 0, 0});
  EXPECT_TRUE(TestRecentFlag(1, 5));
  Flag(2, 5, kMailFlagRead, -1, M4TimeRec{int8_t(h - 1), 0, 0, 0});
  EXPECT_FALSE(TestRecentFlag(2, 5));
  // The mail list hides a sent mail read long ago, shows unsent ones.
  record mail(Reg("MailVc"));
  mail.set_long("SerNr", 2);
  mail.set_integer("SendFlag", 1);
  EXPECT_FALSE(RLrFilter(mail.get_fnr(), mail.get_dpr()));
  mail.set_integer("SendFlag", 0);
  EXPECT_TRUE(RLrFilter(mail.get_fnr(), mail.get_dpr()));
  mail.set_long("SerNr", 1);
  mail.set_integer("SendFlag", 1);
  EXPECT_TRUE(RLrFilter(mail.get_fnr(), mail.get_dpr()));
}

TEST_F(ReadFlags, ARecordIsUnreadAfterAnotherUsersChange) {
  FileDesc2* conf = Reg("ConfVc");
  record rec(conf);
  rec.set_long("SerNr", 3);
  hstring id;
  ASSERT_TRUE(BuildRecordIdStrH(conf, 1, rec.get_dpr(), id));
  SetCurrentUserSign("ANN");
  const std::string me = CurrentUserSign();
  ASSERT_TRUE(Do_LogRecordHistory(conf, rec.get_dpr(), 1, me, 0, false));
  ASSERT_TRUE(Do_LogRecordHistory(conf, rec.get_dpr(), 1, me, 1, false));
  EXPECT_FALSE(TestReadFlagGeneric(id)) << "own changes only";
  EXPECT_EQ(GetLastActionOfType(id, 1, me), -1);
  ASSERT_TRUE(Do_LogRecordHistory(conf, rec.get_dpr(), 1, "BOB", 1, false));
  EXPECT_TRUE(TestReadFlagGeneric(id));
  EXPECT_EQ(GetLastActionOfType(id, 1, me), 3);
  // Reading it: a history entry of action 7 by this user.
  SetReadFlagGeneric(rec, 0);
  EXPECT_FALSE(TestReadFlagGeneric(id));
  ASSERT_TRUE(Do_LogRecordHistory(conf, rec.get_dpr(), 1, "BOB", 0, false));
  EXPECT_TRUE(TestReadFlagGeneric(id));
  // Kind 5 has no history action.
  SetReadFlagGeneric(rec, 5);
  EXPECT_EQ(GetLastActionOfType(id, -1, "BOB"), 6);
}

class MailSync : public ReadFlags {
 protected:
  void ServerMail(int32_t n, const char* text) {
    record mail(Reg("MailVc"));
    mail.set_long("SerNr", n);
    mail.set_cstring("Header", ("Mail " + std::to_string(n)).c_str());
    hstring t;
    mail.set_textfield("Math", t.copyc(text));
    row r(mail.get_fnr());
    r.clear(0);
    r.set_cstring("AddrCode", "5");
    mail.add_row(r);
    ASSERT_TRUE(RecordInsert(mail.get_fnr(), mail.get_dpr()));
  }
  // A local copy in the client company.
  void LocalMail(int32_t n, int32_t seq, int16_t state, const char* text = "") {
    record local(Reg("LocalMailVc"));
    local.set_long("SerNr", n);
    local.set_long("ServerSeq", seq);
    local.set_integer("ReadState", state);
    hstring t;
    local.set_textfield("Math", t.copyc(text));
    ASSERT_TRUE(RecordInsert(local.get_fnr(), local.get_dpr()));
  }
  std::vector<MailboxEntry> List() {
    handle_dummy_struct* list = nullptr;
    EXPECT_TRUE(GetServerMailboxList(&list));
    std::vector<MailboxEntry> entries = MailboxEntries(list);
    if (list) m4free(list);
    return entries;
  }
  std::vector<int32_t> LocalNumbers() {
    std::vector<int32_t> numbers;
    record local(Reg("LocalMailVc"));
    int32_t position = -1;
    while (m4_LoopMain(local.get_fnr(), local.get_dpr(), 0, true, &position))
      numbers.push_back(local.get_long("SerNr"));
    return numbers;
  }
};

TEST_F(MailSync, TheListBringsTheLocalCopiesInStep) {
  for (int32_t n : {3, 5, 9}) ServerMail(n, "text");
  ServerMail(20, "not for mailbox 5");
  {
    record other(Reg("MailVc"));
    other.set_long("SerNr", 20);
    ASSERT_TRUE(m4_ReadFirstLPMain(other.get_fnr(), other.get_dpr(), 1, kIxExact, nullptr, nullptr));
    row r(other.get_fnr());
    other.get_row(0, r);
    r.set_cstring("AddrCode", "6");
    record old(other);
    other.put_row(0, r);
    ASSERT_TRUE(RecordStore(other.get_fnr(), other.get_dpr(), true));
  }
  ASSERT_TRUE(SetReadFlag(9, kMailFlagRead, ""));
  BecomeClient();
  const std::vector<MailboxEntry> list = List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].serial, 3);
  EXPECT_EQ(list[2].unread, 0);
  EXPECT_EQ(list[1].unread, 1);
  // Local 3 and 9 up to date; 1, 4 and 12 are not in the list.
  for (int32_t n : {1, 4, 12}) LocalMail(n, 77, 1);
  LocalMail(3, int32_t(uint32_t(list[0].sequence)), 1, "kept as it is");
  LocalMail(9, int32_t(uint32_t(list[2].sequence)), 1, "kept, read state changes");
  EXPECT_TRUE(SyncMail());
  EXPECT_EQ(LocalNumbers(), (std::vector<int32_t>{3, 5, 9}));
  record local(Reg("LocalMailVc"));
  local.set_long("SerNr", 3);
  ASSERT_TRUE(m4_ReadFirstLPMain(local.get_fnr(), local.get_dpr(), 0, kIxExact, nullptr, nullptr));
  hstring text;
  local.get_textfield("Math", text);
  EXPECT_TRUE(text.eq(hstring().copyc("kept as it is")));
  local.set_long("SerNr", 9);
  local.set_integer("CopyFlag", 0);
  ASSERT_TRUE(m4_ReadFirstLPMain(local.get_fnr(), local.get_dpr(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(local.get_integer("ReadState"), 0);
  local.get_textfield("Math", text);
  EXPECT_TRUE(text.eq(hstring().copyc("kept, read state changes"))) << "not fetched again";
  local.set_long("SerNr", 5);
  local.set_integer("CopyFlag", 0);
  ASSERT_TRUE(m4_ReadFirstLPMain(local.get_fnr(), local.get_dpr(), 0, kIxExact, nullptr, nullptr));
  local.get_textfield("Math", text);
  EXPECT_TRUE(text.eq(hstring().copyc("text")));
  EXPECT_EQ(local.get_long("ServerSeq"), int32_t(uint32_t(list[1].sequence)));
  EXPECT_EQ(local.get_integer("ReadState"), 1);
}

// The save check of a local mail: address rows needed; a server mail may
// only be extended beyond the text the server gave.
TEST_F(MailSync, TheSaveCheckOfALocalMail) {
  FileDesc2* reg = Reg("LocalMailVc");
  record snap(reg);
  snap.set_long("SerNr", 3);
  snap.set_integer("CopyFlag", 1);
  snap.set_textfield("Math", hstring().copyc("hello"));
  ASSERT_TRUE(RecordInsert(reg, snap.get_dpr()));
  record m(reg);
  m.set_long("SerNr", 3);
  m.set_long("ServerSeq", 5);
  m.set_textfield("Math", hstring().copyc("hello world"));
  EXPECT_NE(WCheckLocalMail(m, nullptr, 1), 0) << "no address rows";
  EXPECT_EQ(ThreadFieldError().row, 0);
  row r(reg);
  r.clear(0);
  r.set_cstring("AddrCode", "5");
  m.add_row(r);
  record old(reg);
  old.set_textfield("Math", hstring().copyc("zzz"));
  const struct {
    const char* text;
    int mode;
    int32_t seq;
    bool snapshot;
    bool accepted;
  } cases[] = {
      {"hello world", 2, 5, true, true}, {"hello", 2, 5, true, true},     {"hell", 2, 5, true, false},
      {"jello there", 2, 5, true, false}, {"jello there", 1, 5, true, true}, {"jello there", 2, -1, true, true},
      {"zzz and more", 2, 5, false, true}, {"hello world", 2, 5, false, false},
  };
  for (const auto& c : cases) {
    if (!c.snapshot) m4_DeletePost(reg, snap.get_dpr());
    m.set_textfield("Math", hstring().copyc(c.text));
    m.set_long("ServerSeq", c.seq);
    EXPECT_EQ(WCheckLocalMail(m, &old, c.mode) == 0, c.accepted) << c.text << " " << c.mode << " " << c.snapshot;
  }
  // A save marked to pass once.
  m.set_integer("ReadState", kSkipLocalMailCheck);
  EXPECT_EQ(WCheckLocalMail(m, &old, 2), 0);
  EXPECT_EQ(m.get_integer("ReadState"), 0);
  EXPECT_NE(WCheckLocalMail(m, &old, 2), 0);
}

TEST_F(MailSync, AFailedListDeletesNoLocalMail) {
  ServerMail(3, "text");
  BecomeClient();
  for (int32_t n : {1, 3, 4}) LocalMail(n, 77, 1);
  SetLoopbackServer(-1);  // the server is gone
  LogCapture log;
  EXPECT_FALSE(SyncMail());
  EXPECT_EQ(LocalNumbers(), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(log.count("mailbox list could not be had"), 1);
}

TEST_F(MailSync, LocalReadFlagsAndAddedTextReachTheServer) {
  ServerMail(3, "first");
  BecomeClient();
  LocalMail(3, 1, 1, "first and more");
  // The snapshot of the server mail as the user started to extend it.
  {
    record snap(Reg("LocalMailVc"));
    snap.set_long("SerNr", 3);
    snap.set_integer("CopyFlag", 1);
    snap.set_long("ServerSeq", 1);
    hstring t;
    snap.set_textfield("Math", t.copyc("first"));
    ASSERT_TRUE(RecordInsert(snap.get_fnr(), snap.get_dpr()));
  }
  record local(Reg("LocalMailVc"));
  local.set_long("SerNr", 3);
  ASSERT_TRUE(m4_ReadFirstLPMain(local.get_fnr(), local.get_dpr(), 0, kIxExact, nullptr, nullptr));
  EXPECT_TRUE(SetLocalReadFlag(local.get_dpr(), kMailFlagRead));
  EXPECT_TRUE(SyncMail());
  SetLoopbackServer(-1);
  SetThreadCompno(1);
  record mail(Reg("MailVc"));
  mail.set_long("SerNr", 3);
  ASSERT_TRUE(m4_ReadFirstLPMain(mail.get_fnr(), mail.get_dpr(), 1, kIxExact, nullptr, nullptr));
  hstring text;
  mail.get_textfield("Math", text);
  EXPECT_EQ(std::string(text.data(), size_t(text.length())), "first\r\n\r\n and more");
  // The local read flag, then the sync's unread mark of the added text.
  record flag(Reg("MailReadVc"));
  flag.set_long("MailNr", 3);
  flag.set_long("Mailbox", 5);
  flag.set_integer("Kind", kMailFlagRead);
  EXPECT_TRUE(m4_ReadLastCKey(flag.get_fnr(), "userCode", flag.get_dpr(), 3, kIxExact, nullptr, nullptr));
  flag.set_integer("Kind", kMailFlagUnreadMark);
  EXPECT_TRUE(m4_ReadLastCKey(flag.get_fnr(), "userCode", flag.get_dpr(), 3, kIxExact, nullptr, nullptr));
  EXPECT_TRUE(TestReadFlag(3, 5));
  // The snapshot is gone, the local flag handed over.
  SetThreadCompno(2);
  EXPECT_EQ(LocalNumbers(), (std::vector<int32_t>{3}));
  record lf(Reg("LocalMailReadVc"));
  int32_t position = -1;
  EXPECT_FALSE(m4_LoopMain(lf.get_fnr(), lf.get_dpr(), 0, true, &position));
}

TEST_F(ReadFlags, MailboxLookUpsAndSmallMailTests) {
  FileDesc2* conf = Reg("ConfVc");
  const char* names[] = {"Sales Nordic", "Sales North", "Support Norway"};
  for (int i = 0; i < 3; ++i) {
    record r(conf);
    r.set_long("SerNr", 10 + i);
    r.set_cstring("AddrName", names[i]);
    r.set_integer("Closed", i == 0 ? 1 : 0);
    ASSERT_TRUE(RecordInsert(conf, r.get_dpr()));
  }
  std::string name;
  FindMailboxName(11, &name);
  EXPECT_EQ(name, "Sales North");
  FindMailboxName(99, &name);
  EXPECT_EQ(name, "");
  std::string text;
  int32_t number = 0;
  EXPECT_TRUE(FindUserInMailbox("Support Norway", &text, &number));
  EXPECT_EQ(text, "12");
  EXPECT_EQ(number, 12);
  EXPECT_FALSE(FindUserInMailbox("Support", &text, &number));
  hstring h;
  EXPECT_FALSE(InterNetAddrTest(h));
  EXPECT_TRUE(InterNetAddrTest(h.copyc("@")));
  record mail(Reg("MailVc"));
  EXPECT_EQ(FirstToRow(mail, nullptr), -1);
  row r(mail.get_fnr());
  r.clear(0);
  r.set_integer("RowTyp", 3);
  mail.add_row(r);
  EXPECT_EQ(FirstToRow(mail, nullptr), 0);
  mail.add_row(r);
  r.set_integer("RowTyp", 0);
  mail.add_row(r);
  EXPECT_EQ(FirstToRow(mail, nullptr), 2);
}

}  // namespace

namespace {

std::string Cell(FileDesc2* fd, void* image, const char* field) {
  hstring out;
  RLFromAppCode(fd, image, RecordFieldNumber(fd, field), out, hstring());
  return std::string(out.data() ? out.data() : "", size_t(out.length()));
}

TEST_F(ReadFlags, ASentMailShowsTheUnreadIconUntilItsMailboxReadsIt) {
  FileDesc2* fd = Reg("MailVc");
  record mail(fd);
  mail.set_long("SerNr", 8);
  mail.set_integer("SendFlag", 1);
  EXPECT_EQ(Cell(fd, mail.get_dpr(), "SendFlag"), std::string(1, char(19)));
  ASSERT_TRUE(SetReadFlag(8, kMailFlagRead, ""));
  EXPECT_EQ(Cell(fd, mail.get_dpr(), "SendFlag"), "");
  mail.set_integer("SendFlag", 0);
  EXPECT_EQ(Cell(fd, mail.get_dpr(), "SendFlag"), std::string(1, char(20)));
  // A local copy: unread by its local flags and by the server's list.
  FileDesc2* lf = Reg("LocalMailVc");
  record local(lf);
  local.set_long("SerNr", 8);
  local.set_integer("SendFlag", 1);
  local.set_integer("ReadState", 1);
  EXPECT_EQ(Cell(lf, local.get_dpr(), "SendFlag"), std::string(1, char(19)));
  local.set_integer("ReadState", 0);
  EXPECT_EQ(Cell(lf, local.get_dpr(), "SendFlag"), "");
  local.set_integer("ReadState", 1);
  local.set_long("ServerSeq", 3);
  ASSERT_TRUE(SetLocalReadFlag(local.get_dpr(), kMailFlagRead));
  EXPECT_EQ(Cell(lf, local.get_dpr(), "SendFlag"), "");
}

// The local rule differs from the server's where both a new and a changed
// flag exist: the later of the two decides.
TEST(ReadFlagDecision, TheLocalRuleLetsTheLaterOfNewAndChangedDecide) {
  const ReadFlagSeen none;
  struct Case {
    const char* what;
    ReadFlagSeen g2, g3, p, p4;
    bool unread;
  };
  const Case cases[] = {
      {"no flags", none, none, none, none, true},
      {"read", none, none, Seen(5, 10, 9), none, false},
      {"new by 6 after the read", Seen(6, 11, 9), none, Seen(5, 10, 9), none, true},
      {"new by 6, changed later by 5", Seen(6, 11, 9), Seen(5, 12, 9), Seen(5, 10, 9), none, false},
      {"changed by 6 after the read, new by 5 earlier", Seen(5, 9, 9), Seen(6, 11, 9), Seen(5, 10, 9), none, true},
      {"unread mark equal to the read", none, none, Seen(5, 10, 9), Seen(5, 10, 9), true},
      {"no read, new by 5 and changed by 6 later", Seen(5, 10, 9), Seen(6, 11, 9), none, none, true},
      {"no read, only changed by 5", none, Seen(5, 10, 9), none, none, false},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalReadFlagSaysUnread(c.g2, c.g3, c.p, c.p4, 5), c.unread) << c.what;
}

}  // namespace

namespace {

class PanelData : public ReadFlags {
 protected:
  FileDesc2* conf = nullptr;
  FileDesc2* acts = nullptr;
  FileDesc2* mails = nullptr;
  hstring target;
  void SetUp() override {
    ReadFlags::SetUp();
    conf = Reg("ConfVc");
    acts = Reg("ActVc");
    mails = Reg("MailVc");
    record c(conf);
    c.set_long("SerNr", 1);
    ASSERT_TRUE(RecordInsert(conf, c.get_dpr()));
    ASSERT_TRUE(BuildRecordIdStrH(conf, 1, c.get_dpr(), target));
  }
  // The serial number of the record a panel row names (-1 when its id
  // does not unpack).
  static int32_t SerialOfRow(const rm_row& r) {
    FileDesc2* reg = nullptr;
    handle_dummy_struct* key = nullptr;
    int32_t company = 0;
    const hstring id = hstring().copy_data(reinterpret_cast<const char*>(r.recid + 1), r.recid[0]);
    if (!UnpackRecordIdStrH(id, &reg, &key, &company)) return -1;
    record keyed(reg, key, key);
    return keyed.get_long("SerNr");
  }
  void Activity(int32_t n, int days, int16_t done, int rows) {
    record a(acts);
    a.set_long("SerNr", n);
    a.set_integer("TodoFlag", 1);
    a.set_integer("OKFlag", done);
    m4date today{}, date{};
    GetCurDate(&today);
    AddDate(&today, days, &date);
    a.set_date("TransDate", date);
    a.set_cstring("MainPersons", "ANN,BOB");
    for (int i = 0; i < rows; ++i) {
      row r(acts);
      r.clear(0);
      r.set_cstring("Text", ("row " + std::to_string(i)).c_str());
      a.add_row(r);
    }
    ASSERT_TRUE(RecordInsert(acts, a.get_dpr()));
    hstring id, none;
    ASSERT_TRUE(BuildRecordIdStrH(acts, 1, a.get_dpr(), id));
    ASSERT_TRUE(Do_RLinkPost(target, id, none, 0));
  }
  static void Note(record& mail, int32_t n, const char* header) {
    mail.set_long("SerNr", n);
    mail.set_cstring("Header", header);
    row r(mail.get_fnr());
    r.clear(0);
    r.set_integer("RowTyp", 1);
    r.set_cstring("AddrCode", "ANN");
    r.set_long("Mailbox", 5);
    mail.add_row(r);
  }
  // Colours of the rows, and their sub-row counts.
  static std::vector<int32_t> Colours(handle_dummy_struct* rows) {
    std::vector<int32_t> out;
    for (int i = 0; i < CountRMRows(rows); ++i) {
      rm_row r;
      EXPECT_TRUE(GetRMRow(rows, i, &r));
      out.push_back(r.colour * 100 + r.subRows);
    }
    return out;
  }
};

TEST_F(PanelData, RowsNotesAndTintOfARecordHereAndFromTheServer) {
  Activity(1, -1, 0, 2);  // overdue, two text rows
  Activity(2, -1, 1, 0);  // done: never coloured
  Activity(3, 0, 0, 1);   // due today
  record comment(mails), description(mails);
  Note(comment, 100, "A comment");
  Note(description, 101, "A description");
  record c(conf);
  c.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(conf, c.get_dpr(), 1, kIxExact, nullptr, nullptr));
  ASSERT_TRUE(Do_AddComment(mails, comment.get_dpr(), conf, c.get_dpr(), 1));
  ASSERT_TRUE(Do_AddDescription(mails, description.get_dpr(), conf, c.get_dpr(), 1));

  handle_dummy_struct* local = nullptr;
  record_window_data rwd;
  Do_FillRMRows(target, &local, false, &rwd, true);
  const std::vector<int32_t> expected{1902, 0, 701};
  EXPECT_EQ(Colours(local), expected);
  rm_row first;
  ASSERT_TRUE(GetRMRow(local, 0, &first));
  EXPECT_EQ(first.kind, kRowKindActivity);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first.persons + 1), first.persons[0]), "ANN,BOB");
  EXPECT_EQ(Do_GetRMTint(target), 19);
  EXPECT_EQ(rwd.tint, 19);
  ASSERT_EQ(rwd.commentCount, 1);
  ASSERT_EQ(rwd.descriptionCount, 1);
  EXPECT_TRUE(rwd.comments[0].header.eq(hstring().copyc("A comment")));
  EXPECT_EQ(rwd.comments[0].mailbox, 5);
  EXPECT_TRUE(rwd.descriptions[0].addrCode.eq(hstring().copyc("ANN")));

  // A client asks the server: the same rows and notes.
  BecomeClient();
  handle_dummy_struct* remote = nullptr;
  record_window_data served;
  ASSERT_TRUE(Send_FillRMRows(target, &remote, &served));
  EXPECT_EQ(Colours(remote), expected);
  EXPECT_EQ(served.tint, 19);
  EXPECT_EQ(served.commentCount, 1);
  EXPECT_EQ(served.descriptionCount, 1);
  rm_subrow sub;
  ASSERT_TRUE(GetRMSubRow(remote, 0, 1, &sub));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sub.text + 1), sub.text[0]), "row 1");

  // A new activity from the client is linked to the record.
  record made(acts);
  ASSERT_TRUE(Send_CreateNewActivity(conf, c.get_dpr(), 1, made.get_dpr()));
  EXPECT_EQ(made.get_long("SerNr"), 4);
  ASSERT_TRUE(Send_FillRMRows(target, &remote, &served));
  EXPECT_EQ(CountRMRows(remote), 4);
  m4free(local);
  m4free(remote);
}

// Each activity row shows the paste text the link's comment gives: the one
// the general paste text gives for the activity read, for comments that
// are empty, ".", the register's title (any case) with more after it, the
// title alone, or anything else, and activities with and without a
// "Comment" of their own.
TEST_F(PanelData, ActivityRowsShowTheirLinksPasteText) {
  const std::string title = FindNameFromVc("ActVc");
  std::string upper = title;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  const std::string comments[] = {"", ".", title + " about the call", upper + " about the call", title + " ",
                                  "a remark", std::string(300, 'x')};
  std::vector<std::string> expected;
  int32_t n = 40;
  for (const std::string& text : comments) {
    for (const char* own : {"", "call back"}) {
      record a(acts);
      a.set_long("SerNr", ++n);
      a.set_cstring("Comment", own);
      ASSERT_TRUE(RecordInsert(acts, a.get_dpr()));
      hstring id, comment;
      comment.copyc(text.c_str());
      ASSERT_TRUE(BuildRecordIdStrH(acts, 1, a.get_dpr(), id));
      ASSERT_TRUE(Do_RLinkPost(target, id, comment, 0));
      record stored(acts);
      stored.set_long("SerNr", n);
      ASSERT_TRUE(m4_ReadFirstLPMain(acts, stored.get_dpr(), 1, kIxExact, nullptr, nullptr));
      std::string paste;
      EXPECT_EQ(AttachPasteStr(id, comment, paste, stored.get_const_dpr()), 24);
      expected.push_back(paste.substr(0, 255));
    }
  }
  handle_dummy_struct* rows = nullptr;
  record_window_data rwd;
  Do_FillRMRows(target, &rows, false, &rwd, true);
  ASSERT_EQ(CountRMRows(rows), int(expected.size()));
  for (int i = 0; i < CountRMRows(rows); ++i) {
    rm_row r;
    ASSERT_TRUE(GetRMRow(rows, i, &r));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.comment + 1), r.comment[0]), expected[size_t(i)]) << i;
    EXPECT_EQ(r.icon, 24) << i;
  }
  m4free(rows);
}

// An activity row's paste text shows the register's title in the language
// the thread reads at that fill: a fill after a switch of the language
// shows the title of the new one, as the general paste text does.
TEST_F(PanelData, ActivityRowsShowTheTitleOfTheLanguageOfTheirFill) {
  m4LangState before{};
  SaveLanguageState(&before);
  SetLangMode(0, "ENG", 0, true);
  RegRegisterWS("Activity", "Activities", "", "ActLClass", "SL");
  SetLangMode(0, "FRA", 0, true);
  RegRegisterWS("Tache", "Taches", "", "ActLClass", "SL");
  record a(acts);
  a.set_long("SerNr", 60);
  ASSERT_TRUE(RecordInsert(acts, a.get_dpr()));
  hstring id, comment;
  comment.copyc("Activity about the call");
  ASSERT_TRUE(BuildRecordIdStrH(acts, 1, a.get_dpr(), id));
  ASSERT_TRUE(Do_RLinkPost(target, id, comment, 0));
  std::vector<std::string> shown;
  for (const char* language : {"ENG", "FRA", "ENG"}) {
    SetLangMode(0, language, 0, true);
    std::string paste;
    EXPECT_EQ(AttachPasteStr(id, comment, paste, a.get_const_dpr()), 24);
    handle_dummy_struct* rows = nullptr;
    record_window_data rwd;
    Do_FillRMRows(target, &rows, false, &rwd, true);
    rm_row r;
    ASSERT_TRUE(GetRMRow(rows, 0, &r)) << language;
    shown.emplace_back(reinterpret_cast<char*>(r.comment + 1), r.comment[0]);
    EXPECT_EQ(shown.back(), paste.substr(0, 255)) << language;
    m4free(rows);
  }
  EXPECT_EQ(shown[0], "Activity:  Activity about the call");
  EXPECT_NE(shown[1], shown[0]);
  EXPECT_EQ(shown[2], shown[0]);
  ClearRegTables(nullptr);
  RestoreLanguageState(&before, false);
}

// A comment sent for a record of another company is refused and nothing
// is stored; the same comment for the session's company is stored.
TEST_F(PanelData, ACommentForAForeignCompanyIsRefused) {
  record c(conf);
  c.set_long("SerNr", 1);
  BecomeClient();
  auto send = [&](int32_t company, int32_t serial) {
    record note(mails);
    Note(note, serial, "From the client");
    return ClientRequest(
        mpAddComment, mails,
        [&](m4area* a) {
          ROSendPost(a, mails, note.get_dpr());
          ROSendCStr(a, "ConfVc");
          ROSendPost(a, conf, c.get_dpr());
          ROSendLong(a, company);
        },
        [](mem_reader&) {});
  };
  LogCapture log;
  EXPECT_FALSE(send(7, 200));
  // Refused each time the client asks (it asks twice before it gives up).
  EXPECT_GE(log.count("named company 7"), 1);
  EXPECT_TRUE(send(1, 201));
  SetLoopbackServer(-1);
  SetThreadCompno(1);
  int32_t count = 0;
  rwd_entry* notes = LoadComments(target, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(notes[0].recid >= 0, true);
  record stored(mails);
  stored.set_long("SerNr", 200);
  EXPECT_FALSE(m4_ReadFirstLPMain(mails, stored.get_dpr(), 1, kIxExact, nullptr, nullptr));
  record_window_data holder;
  holder.comments = notes;
  holder.commentCount = count;
}

// A note's user and mailbox come from its mail's first row of "RowTyp" 1,
// rows of other types before it passed over; a mail without such a row
// leaves both blank.
TEST_F(PanelData, ANotesUserAndMailboxComeFromItsFirstAddressRow) {
  record c(conf);
  c.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(conf, c.get_dpr(), 1, kIxExact, nullptr, nullptr));
  auto addRow = [](record& mail, int16_t type, const char* code, int32_t mailbox) {
    row r(mail.get_fnr());
    r.clear(0);
    r.set_integer("RowTyp", type);
    r.set_cstring("AddrCode", code);
    r.set_long("Mailbox", mailbox);
    mail.add_row(r);
  };
  record first(mails), none(mails);
  first.set_long("SerNr", 300);
  first.set_cstring("Header", "Rows of three types");
  addRow(first, 0, "BOB", 7);
  addRow(first, 1, "ANN", 5);
  addRow(first, 1, "CID", 9);
  none.set_long("SerNr", 301);
  none.set_cstring("Header", "No address row");
  addRow(none, 3, "DAN", 8);
  ASSERT_TRUE(Do_AddComment(mails, first.get_dpr(), conf, c.get_dpr(), 1));
  ASSERT_TRUE(Do_AddComment(mails, none.get_dpr(), conf, c.get_dpr(), 1));
  int32_t count = 0;
  rwd_entry* notes = LoadComments(target, &count);
  record_window_data holder;
  holder.comments = notes;
  holder.commentCount = count;
  ASSERT_EQ(count, 2);
  EXPECT_TRUE(notes[0].header.eq(hstring().copyc("Rows of three types")));
  EXPECT_TRUE(notes[0].addrCode.eq(hstring().copyc("ANN")));
  EXPECT_EQ(notes[0].mailbox, 5);
  EXPECT_EQ(notes[1].addrCode.length(), 0);
  EXPECT_EQ(notes[1].mailbox, 0);
}

TEST_F(PanelData, NotesOutOfRangeAreBlank) {
  record_window_data* rwd = WindowRecordData(3);
  rwd->comments = NewRwdEntries(1);
  rwd->commentCount = 1;
  rwd->comments[0].header.copyc("kept");
  hstring user, header, text;
  m4date date{1, 1, 2026, 0};
  M4TimeRec time{1, 2, 3, 4};
  int32_t mailbox = 9, id = 9;
  GetComment(3, 0, user, header, text, &date, &time, &mailbox, &id);
  EXPECT_TRUE(header.eq(hstring().copyc("kept")));
  for (int description = 0; description < 2; ++description) {
    header.copyc("x");
    mailbox = id = 9;
    if (description) GetDescription(3, 0, user, header, text, &date, &time, &mailbox, &id);
    else GetComment(3, 1, user, header, text, &date, &time, &mailbox, &id);
    EXPECT_EQ(header.length(), 0);
    EXPECT_EQ(mailbox, -1);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(time.hour, -1);
    EXPECT_EQ(date.year, 0);
  }
  EXPECT_EQ(CountComments(3), 1);
  EXPECT_EQ(CountDescriptions(3), 0);
  ForgetWindowRecordData(3);
  EXPECT_EQ(CountComments(3), 0);
  ForgetWindowRecordData(3);
}

}  // namespace

namespace {

std::string Pstr(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A client's chat, call, mailbox-name and read-flag requests reach the
// server; the ones with nothing to say are not sent.
TEST_F(ReadFlags, AClientsSmallRequestsReachTheServer) {
  FileDesc2* conf = Reg("ConfVc");
  const char* names[] = {"Sales Nordic", "Sales North", "Support Norway"};
  for (int i = 0; i < 3; ++i) {
    record r(conf);
    r.set_long("SerNr", 10 + i);
    r.set_cstring("AddrName", names[i]);
    r.set_integer("Closed", i == 0 ? 1 : 0);
    ASSERT_TRUE(RecordInsert(conf, r.get_dpr()));
  }
  BecomeClient();
  ResetLoopbackCounts();
  unsigned char empty[256] = {0}, line[256] = {5, 'h', 'e', 'l', 'l', 'o'};
  Send_ChatText(1, empty, false);
  EXPECT_EQ(LoopbackCount(mpChatText), 0);
  Send_ChatText(1, empty, true);
  Send_ChatText(1, line, false);
  EXPECT_EQ(LoopbackCount(mpChatText), 2);
  Send_OutboundCall(line, 20);
  for (int type : {mpTAPIOutboundCall, mpMiniOutboundCall, mpSIPOutboundCall}) EXPECT_EQ(LoopbackCount(type), 0);
  Send_OutboundCall(line, 6);
  EXPECT_EQ(LoopbackCount(mpSIPOutboundCall), 1);
  DoQuickChat(line);
  EXPECT_EQ(LoopbackCount(mpInviteToChat), 1);
  unsigned char name[256] = {7, 'S', 'a', 'l', ' ', 'n', 'o', 'r'};
  EXPECT_TRUE(FindMailBoxName(name));
  EXPECT_EQ(Pstr(name), "Sales North");
  unsigned char none[256] = {2, 'z', 'z'};
  EXPECT_FALSE(FindMailBoxName(none));
  EXPECT_EQ(Pstr(none), "zz");
  SendSetReadFlag(33, kMailFlagRead);
  EXPECT_EQ(LoopbackCount(mpSetReadFlag), 1);
  SetLoopbackServer(-1);
  SetThreadCompno(1);
  EXPECT_FALSE(TestReadFlag(33, 5));
  EXPECT_TRUE(TestReadFlag(33, 6));
}

}  // namespace

namespace {

// A client asks its server once per run; a "no" stays.
TEST_F(ReadFlags, AClientAsksForTheHtmlSwitchesOnce) {
  ForgetHTMLSwitches();
  EXPECT_FALSE(SystemSupportsHTMLMail());  // no settings block: off
  BecomeClient();
  ResetLoopbackCounts();
  EXPECT_FALSE(SystemSupportsHTMLMail());
  EXPECT_FALSE(SystemSupportsHTMLMail());
  EXPECT_FALSE(SystemSupportsHTMLLetters());
  EXPECT_EQ(LoopbackCount(mpSystemSupportsHTMLMail), 1);
  EXPECT_EQ(LoopbackCount(mpSystemSupportsHTMLLetters), 1);
  ForgetHTMLSwitches();
}

}  // namespace

namespace {

// The read-flag members as a script calls them.
TEST_F(ReadFlags, ScriptsSetAndTestReadFlags) {
  TempFolder dir;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const std::string object = dir.file("flags.qob");
  ASSERT_TRUE(LoadTestUnit(exec, dir.file("flags.qsl"), object,
                           "GLOBAL UPDATING PROCEDURE FlagRun(RECORD MailVc m)\n"
                           "BEGIN\n"
                           "  if (TestReadFlag(m.SerNr, 5) == 1) then begin LogText(0, \"mail unread\"); end;\n"
                           "  SETREADFLAG(m, 0, \"\");\n"
                           "  if (TestReadFlag(m.SerNr, 5) == 0) then begin LogText(0, \"mail read\"); end;\n"
                           "  if (RecordIdIsUnread(\"\") == 0) then begin LogText(0, \"no changes\"); end;\n"
                           "END;\n"));
  record mail(Reg("MailVc"));
  mail.set_long("SerNr", 61);
  LogCapture log;
  const int32_t before = exec->stackSz;
  Push_C_record(mail.get_fnr(), mail.get_dpr(), exec);
  EXPECT_TRUE(CallQsl("FlagRun"));
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  EXPECT_EQ(log.count("mail unread"), 1) << log.text();
  EXPECT_EQ(log.count("mail read"), 1);
  EXPECT_EQ(log.count("no changes"), 1);
  EXPECT_FALSE(TestReadFlag(61, 5));
  UnmapQob(object.c_str());
}

}  // namespace

namespace {

// Interleaved links of every kind: the rows, tint, flags and notes that
// Do_FillRMRows gathers in one walk equal what the separate reads give,
// in link order, and a link of another register sets only the other-link
// flag.
TEST_F(PanelData, OneWalkGivesWhatTheSeparateReadsGive) {
  record c(conf);
  c.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(conf, c.get_dpr(), 1, kIxExact, nullptr, nullptr));
  const char* headers[] = {"first comment", "a description", "second comment"};
  for (int i = 0; i < 3; ++i) {
    Activity(10 + i, i - 1, 0, i);
    record note(mails);
    Note(note, 300 + i, headers[i]);
    if (i == 1) ASSERT_TRUE(Do_AddDescription(mails, note.get_dpr(), conf, c.get_dpr(), 1));
    else ASSERT_TRUE(Do_AddComment(mails, note.get_dpr(), conf, c.get_dpr(), 1));
  }
  record other(conf);
  other.set_long("SerNr", 2);
  other.set_cstring("AddrName", "Another record");
  ASSERT_TRUE(RecordInsert(conf, other.get_dpr()));
  hstring otherId, none;
  ASSERT_TRUE(BuildRecordIdStrH(conf, 1, other.get_dpr(), otherId));
  ASSERT_TRUE(Do_RLinkPost(target, otherId, none, 0));

  handle_dummy_struct* rows = nullptr;
  record_window_data walked;
  walked.tint = 99;  // replaced, not kept
  Do_FillRMRows(target, &rows, false, &walked, true);
  const std::vector<int32_t> colours{1900, 701, 2};
  EXPECT_EQ(Colours(rows), colours);
  record_window_data apart;
  GetRecordWindowData(conf, 1, c.get_dpr(), 0, &apart);
  record_window_data flags;
  GetRecordWindowData(conf, 1, c.get_dpr(), 1, &flags);
  EXPECT_EQ(Do_GetRMTint(target), 19);
  for (const record_window_data* d : {&walked, &apart}) {
    EXPECT_EQ(d->tint, 19);
    EXPECT_EQ(d->linked, 0);
    EXPECT_EQ(d->otherLink, 1);
    ASSERT_EQ(d->commentCount, 2);
    ASSERT_EQ(d->descriptionCount, 1);
    EXPECT_TRUE(d->comments[0].header.eq(hstring().copyc("first comment")));
    EXPECT_TRUE(d->comments[1].header.eq(hstring().copyc("second comment")));
    EXPECT_TRUE(d->descriptions[0].header.eq(hstring().copyc("a description")));
  }
  EXPECT_EQ(flags.otherLink, 1);
  EXPECT_EQ(flags.commentCount, 0);
  EXPECT_EQ(flags.tint, 0);
  int32_t count = 0;
  rwd_entry* alone = LoadComments(target, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(alone[0].recid, walked.comments[0].recid);
  EXPECT_EQ(alone[1].recid, walked.comments[1].recid);
  record_window_data holder;
  holder.comments = alone;
  holder.commentCount = count;
  m4free(rows);
}

}  // namespace

namespace {

// Links to records not stored, between ones that read, among notes: the
// rows and notes that read keep link order, each with its own record.
TEST_F(PanelData, LinksToRecordsNotStoredLeaveNoGapsOrMixUps) {
  record c(conf);
  c.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(conf, c.get_dpr(), 1, kIxExact, nullptr, nullptr));
  // Links to records never stored (none read): the first activity, two
  // in the middle, the last note.
  const auto linkOnly = [&](FileDesc2* reg, int32_t n, int type) {
    record r(reg);
    r.set_long("SerNr", n);
    hstring id;
    ASSERT_TRUE(BuildRecordIdStrH(reg, 1, r.get_dpr(), id));
    ASSERT_TRUE(Do_RLinkPost(target, id, hstring().copyc(type ? "COMMENT" : ""), type));
  };
  for (int i = 0; i < 6; ++i) {
    if (i == 0 || i == 2 || i == 3) linkOnly(acts, 700 + i, 0);
    else Activity(700 + i, 1, 0, i % 3);
    if (i == 5) {
      linkOnly(mails, 800 + i, 1);
      continue;
    }
    record note(mails);
    Note(note, 800 + i, ("note " + std::to_string(i)).c_str());
    ASSERT_TRUE(Do_AddComment(mails, note.get_dpr(), conf, c.get_dpr(), 1));
  }
  int links = 0;
  ForEachLinkFrom(target, [&](record&, hstring&) { return ++links > 0; });
  ASSERT_EQ(links, 12);

  handle_dummy_struct* rows = nullptr;
  record_window_data rwd;
  Do_FillRMRows(target, &rows, false, &rwd, true);
  const std::vector<int32_t> serials{701, 704, 705};
  ASSERT_EQ(CountRMRows(rows), int(serials.size()));
  for (int i = 0; i < int(serials.size()); ++i) {
    rm_row r;
    ASSERT_TRUE(GetRMRow(rows, i, &r));
    EXPECT_EQ(SerialOfRow(r), serials[size_t(i)]) << "row " << i;
    EXPECT_EQ(r.subRows, (serials[size_t(i)] - 700) % 3) << "row " << i;
  }
  ASSERT_EQ(rwd.commentCount, 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(rwd.comments[i].header.eq(hstring().copyc(("note " + std::to_string(i)).c_str()))) << i;
  m4free(rows);
}

// A panel of more rows than the walk first makes room for: every row and
// sub-row comes back whole and in link order after the rows' bytes grew.
TEST_F(PanelData, AManyRowPanelKeepsEveryRowAndSubRowInOrder) {
  constexpr int kRows = 40;
  for (int i = 0; i < kRows; ++i) Activity(500 + i, 1, 0, i % 4);
  handle_dummy_struct* rows = nullptr;
  record_window_data rwd;
  Do_FillRMRows(target, &rows, false, &rwd, true);
  ASSERT_EQ(CountRMRows(rows), kRows);
  for (int i = 0; i < kRows; ++i) {
    rm_row r;
    ASSERT_TRUE(GetRMRow(rows, i, &r));
    EXPECT_EQ(r.subRows, i % 4) << "row " << i;
    EXPECT_EQ(r.kind, kRowKindActivity);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.persons + 1), r.persons[0]), "ANN,BOB");
    EXPECT_EQ(SerialOfRow(r), 500 + i);
    for (int k = 0; k < r.subRows; ++k) {
      rm_subrow s;
      ASSERT_TRUE(GetRMSubRow(rows, i, k, &s));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(s.text + 1), s.text[0]), "row " + std::to_string(k));
    }
  }
  m4free(rows);
}

}  // namespace
