// The record check over loopback: a client sends its copies (140), the
// server answers each with equal, different (and where) or missing (27);
// what the session may not be served gets no answer at all. And the count
// of records a server still owes a client from a position, and the lines
// the check and the sync list print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/sync/syncfixture.h"
#include "accounting/a4syncreports.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "sync/y4synccheck.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncstatus.h"

namespace {

using namespace synctest;

class CheckSync : public SyncServingTest {
 protected:
  // Stores record n; the record as stored.
  record InsertStored(int n) { return Stored(UUIDOf(Insert(n))); }
  record Stored(const m4_uuid_t& id) {
    record r(tst);
    EXPECT_TRUE(SyncServerTest::Stored(id, r));
    return r;
  }
  void Check(int16_t company, record& r) {
    Send(a, mpCheckSyncPost, [&](m4area* b) {
      ROSendInt(b, company);
      ROSendCStr(b, r.get_fnr()->cname);
      ROSendPost(b, r.get_fnr(), r.get_dpr());
      ROSendSzBlock(b, nullptr, -1);
      ROSendLong(b, 0);
    });
  }
  struct Answer {
    int16_t status = -1, company = -1;
    std::string reg;
    m4_uuid_t id{};
    int32_t field = -2, row = -2;
    uint64_t seq = 0;
  };
  // The answers (27) that come within a few rounds.
  std::vector<Answer> Answers(size_t wanted) {
    std::vector<Answer> out;
    for (int i = 0; i < 200 && out.size() < wanted; i++) {
      Round();
      for (Frame f = ReadFrame(a, 30); f.type >= 0; f = ReadFrame(a, 30)) {
        if (f.type != smCheckPostResult) continue;
        mem_reader in = BodyReader(f);
        Answer x;
        x.status = in.get_int();
        x.company = in.get_int();
        hstring name;
        in.get_string(name);
        x.reg.assign(name.data() ? name.data() : "", size_t(name.length()));
        in.read(x.id.bytes, 20);
        x.field = in.get_long();
        x.row = in.get_long();
        x.seq = in.get_seqnr();
        EXPECT_TRUE(in.complete());
        out.push_back(x);
      }
    }
    return out;
  }
};

TEST_F(CheckSync, EachCopyIsAnsweredEqualDifferentOrMissing) {
  record same = InsertStored(1);
  record changed = InsertStored(2);
  changed.set_cstring("Comment", "changed on the client");
  record unknown = TstRecord(3);  // never stored on the server
  m4sequence seq1 = 0, seq2 = 0;
  record tmp(tst);
  ASSERT_TRUE(SyncServerTest::Stored(UUIDOf(same), tmp, &seq1));
  ASSERT_TRUE(SyncServerTest::Stored(UUIDOf(changed), tmp, &seq2));
  // The first three fields are the server's own to change.
  same.set_long("SerNr", 77);
  for (record* r : {&same, &changed, &unknown}) Check(1, *r);
  const std::vector<Answer> answers = Answers(3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].status, kSyncCheckEqual);
  EXPECT_EQ(answers[0].field, -1);
  EXPECT_EQ(answers[0].seq, uint64_t(seq1));
  EXPECT_EQ(answers[1].status, kSyncCheckDifferent);
  EXPECT_EQ(answers[1].field, changed.field_number("Comment"));
  EXPECT_EQ(answers[1].row, -1);
  EXPECT_EQ(answers[1].seq, uint64_t(seq2));
  EXPECT_EQ(answers[2].status, kSyncCheckMissing);
  EXPECT_EQ(answers[2].seq, 0u);
  for (const Answer& x : answers) {
    EXPECT_EQ(x.company, 1);
    EXPECT_EQ(x.reg, "TstSyncVc");
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answers[2].id.bytes), 20),
            std::string(reinterpret_cast<const char*>(UUIDOf(unknown).bytes), 20));
}

// A comparison tells about the server's copy: a session that could not be
// sent the register is not answered, a user record never (its password
// fields would be the question).
TEST_F(CheckSync, WhatTheSessionMayNotBeServedIsNotAnswered) {
  record mine = InsertStored(1);
  record other = InsertStored(2);
  record user = InsertUser();
  // Each refused check goes first; the answer that comes is the allowed
  // check's behind it.
  auto onlyAnswerIs = [&](const record& allowed) {
    const std::vector<Answer> answers = Answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answers[0].id.bytes), 20),
              std::string(reinterpret_cast<const char*>(UUIDOf(allowed).bytes), 20));
  };
  Rights(a, {{2, "UserVc", 0}});
  Check(1, user);  // a user register, though readable
  Check(2, mine);  // a company the session does not work in
  Check(1, other);
  onlyAnswerIs(other);
  Rights(a, {{2, "TstSyncVc", 5}});  // may not read the register
  Check(1, mine);
  Round();
  Rights(a, {});
  Check(1, other);
  onlyAnswerIs(other);
}

TEST_F(CheckSync, RecordsLeftForAClientCountFromItsPosition) {
  std::vector<m4sequence> seqs;
  for (int n = 1; n <= 30; n++) {
    record r = InsertStored(n);
    m4sequence seq = 0;
    record tmp(tst);
    ASSERT_TRUE(SyncServerTest::Stored(UUIDOf(r), tmp, &seq));
    seqs.push_back(seq);
  }
  EXPECT_EQ(LeftToSyncToClient("TstSyncVc", 0), 30);
  EXPECT_EQ(LeftToSyncToClient("TstSyncVc", seqs[9]), 20);
  EXPECT_EQ(LeftToSyncToClient("TstSyncVc", seqs.back()), 0);
  EXPECT_EQ(LeftToSyncToClient("TstSyncVc", seqs.back() + 1000), 0);
  EXPECT_EQ(LeftToSyncToClient("NoSuchVc", 0), 0);
}

// The reports on the text medium: cells end with a TAB, lines with a CR.
class SyncReportLines : public CheckSync {
 protected:
  void SetUp() override {
    CheckSync::SetUp();
    DisposeThreadScrTxtH();
    SetMedia(kMediaNone);
    g_check_prev_register.clear();
    g_check_reg_count = g_check_tot_count = 0;
    g_resend_missing = g_resend_different = 0;
  }
  void TearDown() override {
    SetMedia(kMediaExportFile);
    DisposeThreadScrTxtH();
    ClearAutoSync();
    g_check_prev_register.clear();
    CheckSync::TearDown();
  }
  static std::string Printed() {
    handle_dummy_struct* h = GetThreadScrTxtH();
    if (!h || h == NotLoadedMarker()) return "";
    return std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
  }
  // The server's answer to a check (27) as the client's handler takes it.
  static void Answer(int16_t status, const m4_uuid_t& id, int32_t field, uint64_t serverSeq) {
    hstring body = Body([&](m4area* b) {
      ROSendInt(b, status);
      ROSendInt(b, 1);
      ROSendCStr(b, "TstSyncVc");
      ROSendUUID(b, &id);
      ROSendLong(b, field);
      ROSendLong(b, -1);
      ROSendSeqnr(b, serverSeq);
    });
    mem_reader in = Reader(body);
    ReceiveCheckPostResult(in);
  }
};

// The check prints a heading per register, one line for each record that
// differs (with the field) or is missing, nothing for an equal one, and
// the register's count at its end; the sync list prints one line per
// entry with its positions.
TEST_F(SyncReportLines, TheCheckAndTheSyncListPrintTheirLines) {
  // Changed here and not yet confirmed; one stored before sync stamped it
  // (blank sync fields); one the server has that is not here.
  record changed = TstRecord(1);
  changed.set_long("SyncFlags", kSyncFlagChanged);
  changed.set_seqnr("ServerSequence", 3);
  int32_t id = 0;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(tst, changed.get_dpr(), &id, &error, -1));
  record unstamped = Insert(2);
  record missing = TstRecord(3);
  const int comment = changed.field_number("Comment");
  Answer(kSyncCheckEqual, UUIDOf(changed), -1, 5);
  EXPECT_EQ(Printed(), "");
  Answer(kSyncCheckDifferent, UUIDOf(changed), comment, 77);
  Answer(kSyncCheckDifferent, UUIDOf(unstamped), comment, 78);
  Answer(kSyncCheckMissing, UUIDOf(missing), -1, 0);
  CheckReportEndRegister();
  EXPECT_EQ(g_check_tot_count, 3);
  EXPECT_EQ(Printed(), "TstSyncVc\t\r"
                       "1\t" + UUIDText(UUIDOf(changed)) + "\tChanged\tComment\t3\t77\t\r"
                       "1\t" + UUIDText(UUIDOf(unstamped)) + "\tComment\t0\t78\t\r"
                       "3\t" + UUIDText(UUIDOf(missing)) + "\t0\t0\t\r"
                       "3\t\r\r");

  DisposeThreadScrTxtH();
  AddRegisterToAutoSync(tst, 1);
  SyncRegPos* e = FindRegEntry("TstSyncVc", 1);
  ASSERT_NE(e, nullptr);
  e->localLast = 30;
  e->sentPos = 20;
  e->confirmedPos = 10;
  record spec(tst);
  SyncStatusReport(spec);
  // The heading's texts come from the language tables (none here); then
  // name, company, run state, init status, the three positions, the
  // counts of records on their way each way and the done flag.
  EXPECT_EQ(Printed(), std::string(10, '\t') + "\rTstSyncVc\t1\t0\t2\t30\t20\t10\t0\t0\t0\t\r");
}

}  // namespace
