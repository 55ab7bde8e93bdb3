// Writers and readers of every value kind: golden bytes of both writer
// families, round trips, and the readers' marks at the end of a message.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "amain/wire/wirebytes.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "net/s4events.h"
#include "wire/m4postponed.h"
#include "wire/c4events.h"
#include "output/r4media.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "vm/m4atom.h"
#include "wire/c4kinds.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

using namespace wiretest;

m4val ValOf(int seed) {
  m4val v;
  for (int i = 0; i < 16; i++) v.b[i] = uint8_t(seed + i);
  return v;
}

TEST(WireKinds, EveryKindGivesItsBytes) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  m4date date{5, 3, 2024, 0};
  m4date noYear{5, 3, -1, 0};
  m4date blank{0, 0, 0, 0};
  M4TimeRec time{13, 5, 9, 50};
  M4TimeRec noTime{-1, -1, -1, -1};
  M4DurationRec dur{30, 15, 0, 0, 0};
  M4DurationRec noDur{-1, -1, -1, -1, 0xFF};
  const uint32_t rule = 0x04030201;  // decimals 1, step 2, tie rule 3, away 4
  std::string val16 = Written([](m4area* a) {
    m4val v = ValOf(1);
    ROSendVal(a, &v);
  });
  std::string want16;
  for (int i = 0; i < 16; i++) want16.push_back(char(1 + i));
  const Case cases[] = {
      {"command", Written([](m4area* a) { ROSendROCmd(a, 0x0102); }), B({1, 2})},
      {"signed byte", Written([](m4area* a) { ROSendSignedChar(a, -2); }), B({0xFE, 0})},
      {"ulong64", Written([](m4area* a) { ROSendULong64(a, (1ull << 32) + 2); }), B({0, 0, 0, 1, 0, 0, 0, 2})},
      {"long -1", Written([](m4area* a) { ROSendLong(a, -1); }), B({0xFF, 0xFF, 0xFF, 0xFF})},
      {"unpadded block", Written([](m4area* a) { ROSendNoPadBlock(a, "abc", 3); }), B({'a', 'b', 'c'})},
      {"padded block", Written([](m4area* a) { ROSendBlock(a, "abc", 3); }), B({'a', 'b', 'c', 0})},
      {"m4val as held", val16, want16},
      {"date", Written([&](m4area* a) { ROSendDate(a, &date); }), B({0x07, 0xE8, 0, 3, 0, 5})},
      {"date year -1", Written([&](m4area* a) { ROSendDate(a, &noYear); }), B({0xFF, 0xFF})},
      {"no date", Written([](m4area* a) { ROSendDate(a, nullptr); }), B({0xFF, 0xFF})},
      {"blank date in full", Written([&](m4area* a) { ROSendDate(a, &blank); }), B({0, 0, 0, 0, 0, 0})},
      {"time", Written([&](m4area* a) { ROSendTime(a, &time); }), B({13, 0, 5, 0, 9, 0, 50, 0})},
      {"blank time", Written([&](m4area* a) { ROSendTime(a, &noTime); }), B({0xFF, 0})},
      {"no time", Written([](m4area* a) { ROSendTime(a, nullptr); }), B({0xFF, 0})},
      {"duration", Written([&](m4area* a) { ROSendDuration(a, &dur); }), B({0, 30, 15, 0, 0, 0, 0, 0})},
      {"blank duration", Written([&](m4area* a) { ROSendDuration(a, &noDur); }), B({0xFF, 0xFF})},
      {"rounding rule b0 b3 b2 b1", Written([&](m4area* a) { ROSendRoundoff(a, rule); }),
       B({1, 0, 4, 0, 3, 0, 2, 0})},
      {"empty area", Written([](m4area* a) {
         m4area* src = NewM4Area();
         ROSendArea(a, src);
         FreeM4Area(src);
       }),
       B({0xFF, 0xFF, 0xFF, 0xFF})},
      {"insert int", Written([](m4area* a) {
         ROSendInt(a, 9);
         ROInsertInt(a, 0x0102);
       }),
       B({1, 2, 0, 9})},
      {"insert bool and char", Written([](m4area* a) {
         ROInsertBool(a, 1);
         ROInsertChar(a, 0x1FF);
       }),
       B({0xFF, 0, 1})},
      {"insert long", Written([](m4area* a) { ROInsertLong(a, 0x01020304); }), B({1, 2, 3, 4})},
      {"insert little-endian long", Written([](m4area* a) { ROInsertWinLong(a, 0x01020304); }), B({4, 3, 2, 1})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(WireKinds, PrependedStringsMatchAppendedOnes) {
  hstring abc;
  abc.copyc("abc");
  unsigned char pab[] = {2, 'a', 'b'};
  for (int which = 0; which < 2; which++) {
    std::string appended = Written([&](m4area* a) {
      if (which == 0) ROSendStrm(a, abc);
      else ROSendStrp(a, pab);
      ROSendInt(a, 7);
    });
    std::string prepended = Written([&](m4area* a) {
      ROSendInt(a, 7);
      if (which == 0) ROInsertStrm(a, abc);
      else ROInsertStrp(a, pab);
    });
    EXPECT_EQ(prepended, appended) << which;
  }
}

TEST(WireKinds, AreaOfTwoChunksKeepsItsBytesInOrder) {
  m4area* src = NewM4Area();
  std::string content;
  for (int i = 0; i < 8125; i++) content.push_back(char('a' + i % 26));
  AddToM4Area(src, content.data(), int(content.size()));
  ASSERT_NE(src->next, src);  // spread over two chunks
  const std::string bytes = Written([&](m4area* a) { ROSendArea(a, src); });
  EXPECT_EQ(bytes.substr(0, 4), B({0, 0, 0x1F, 0xBD}));
  EXPECT_EQ(bytes.substr(4, 8125), content);
  EXPECT_EQ(bytes.size(), 4u + 8125 + 1);
  EXPECT_EQ(M4AreaGetSize(src), 8125u);  // unchanged

  mem_reader r = Over(bytes);
  m4area* back = NewM4Area();
  r.get_area(back);
  EXPECT_EQ(Bytes(back), content);
  EXPECT_EQ(r.pos, int32_t(bytes.size()));
  EXPECT_TRUE(r.complete());
  FreeM4Area(back);
  FreeM4Area(src);
}

TEST(WireKinds, ScalarsRoundTrip) {
  m4_uuid_t id;
  for (int i = 0; i < 20; i++) id.bytes[i] = uint8_t(200 + i);
  ValRect rect{ValOf(10), ValOf(20), ValOf(30), ValOf(40)};
  int local = 0;
  m4date date{29, 2, 2024, 0};
  M4TimeRec time{23, 59, 58, 99};
  const std::string m = Written([&](m4area* a) {
    ROSendSignedChar(a, -7);
    ROSendUInt64(a, 0xFEDCBA9876543210ull);
    ROSendPointer(a, &local);
    ROSendUUID(a, &id);
    ROSendM4Rect(a, &rect);
    ROSendDate(a, &date);
    ROSendTime(a, &time);
    ROSendRoundoff(a, 0x01000207);
    ROSendBool(a, 1);
  });
  EXPECT_EQ(m.substr(m.size() - 2), B({0, 1}));
  mem_reader r = Over(m);
  EXPECT_EQ(r.get_byte_item(), -7);
  EXPECT_EQ(r.get_uint64(), 0xFEDCBA9876543210ull);
  EXPECT_EQ(r.get_pointer(), &local);
  m4_uuid_t idBack;
  r.read(&idBack, 20);
  EXPECT_EQ(std::memcmp(&idBack, &id, 20), 0);
  ValRect rectBack;
  r.get_val_rect(&rectBack);
  EXPECT_EQ(std::memcmp(&rectBack, &rect, sizeof rect), 0);
  m4date dateBack{};
  r.get_date(&dateBack);
  EXPECT_EQ(dateBack.year, 2024);
  EXPECT_EQ(dateBack.month, 2);
  EXPECT_EQ(dateBack.day, 29);
  M4TimeRec timeBack{};
  r.get_time(&timeBack);
  EXPECT_EQ(std::memcmp(&timeBack, &time, 4), 0);
  EXPECT_EQ(r.get_roundoff(), 0x01000207u);  // the writer's form reads back
  EXPECT_EQ(r.get_bool(), 1);
  EXPECT_EQ(r.pos, int32_t(m.size()));
  EXPECT_TRUE(r.complete());
}

TEST(WireKinds, BlankMarkersReadBackAsBlanks) {
  const std::string rBytes = B({0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0, 7});
  mem_reader r = Over(rBytes);
  m4date d{1, 1, 1, 0};
  r.get_date(&d);
  EXPECT_EQ(d.day, -1);
  EXPECT_EQ(d.month, -1);
  EXPECT_EQ(d.year, 0);
  EXPECT_EQ(r.pos, 2);
  M4TimeRec t{};
  r.get_time(&t);
  EXPECT_EQ(t.hour, -1);
  EXPECT_EQ(t.hundredths, -1);
  M4DurationRec du{};
  r.get_duration(&du);
  EXPECT_EQ(du.hours, -1);
  EXPECT_EQ(du.seconds, -1);
  EXPECT_EQ(r.get_int(), 7);
  EXPECT_TRUE(r.complete());
}

TEST(WireKinds, TextReadersKeepWhatFitsAndSkipTheRest) {
  std::string long300(300, 'x');
  const std::string m = Written([&](m4area* a) {
    hstring s;
    s.copy_data(long300.data(), 300);
    ROSendStrm(a, s);
    ROSendCStr(a, "abc");
    ROSendInt(a, 5);
  });
  mem_reader r = Over(m);
  unsigned char p[256];
  r.get_to_pstring(p, 255);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(r.pos, 304);
  char c[11];
  r.get_cstring(c, 10);
  EXPECT_STREQ(c, "abc");
  EXPECT_EQ(r.get_int(), 5);
  // The length-byte form of object files: no pad, no alignment.
  const std::string q = B({9, 3, 'a', 'b', 'c', 2, 'd', 'e'});
  mem_reader o = Over(q, 1);
  o.get_real_pstring(p, 2);
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(o.pos, 5);  // the third byte skipped
  o.get_real_pstring(p, 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), "de");
  EXPECT_EQ(o.pos, 8);
}

TEST(WireKinds, PastTheEndIsZerosAndAMarkNotDamage) {
  // A 32-bit read with 2 bytes left: those two as the high half.
  const std::string rBytes = B({0x12, 0x34});
  mem_reader r = Over(rBytes);
  EXPECT_EQ(r.get_long(), 0x12340000);
  EXPECT_TRUE(r.past_end);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.pos, 4);
  m4date d{1, 1, 1, 0};
  r.get_date(&d);
  EXPECT_EQ(d.year, 0);
  EXPECT_EQ(d.day, 0);
  EXPECT_TRUE(EndMessage(r));  // a short reply keeps the connection
  // Damage is out of step: a 16-bit read at an odd position with data left.
  const std::string oddBytes = B({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  mem_reader odd = Over(oddBytes, 3);
  EXPECT_EQ(odd.get_int(), 0);
  EXPECT_TRUE(odd.failed);
  const std::string atEndBytes = B({0, 1, 2});
  mem_reader atEnd = Over(atEndBytes, 3);
  EXPECT_EQ(atEnd.get_int(), 0);
  EXPECT_FALSE(atEnd.failed);
  EXPECT_EQ(atEnd.pos, 5);
}

TEST(WireKinds, RowBufferReadersStopAtTheBufferEnd) {
  const std::string m = Written([](m4area* a) {
    ROSendInt(a, 3);
    ROSendLong(a, 70000);
    ROSendCStr(a, "abc");
    ROSendSzBlock(a, "xyz", 3);
    ROSendLong(a, 0);
  });
  int32_t pos = 0;
  const int32_t end = int32_t(m.size());
  int16_t i = 0;
  int32_t l = 0;
  hstring s;
  handle_dummy_struct* h = nullptr;
  EXPECT_TRUE(RLGetInt(&i, m.data(), &pos, end));
  EXPECT_TRUE(RLGetLong(&l, m.data(), &pos, end));
  EXPECT_TRUE(RLGetStrm(&s, m.data(), &pos, end));
  EXPECT_TRUE(RLGetHandle(&h, m.data(), &pos, end));
  EXPECT_EQ(pos, 22);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::memcmp(h, "xyz", 3), 0);
  EXPECT_TRUE(RLGetHandle(&h, m.data(), &pos, end));  // length 0: none
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(pos, 26);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(l, 70000);
  EXPECT_TRUE(s.eqc("abc"));
  // A row whose length claims more than the buffer holds.
  const std::string bad = B({0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b'});
  pos = 0;
  EXPECT_FALSE(RLGetHandle(&h, bad.data(), &pos, int32_t(bad.size())));
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(pos, int32_t(bad.size()));
  pos = 0;
  unsigned char p[256];
  EXPECT_FALSE(RLGetStrp(p, bad.data(), &pos, int32_t(bad.size())));
  EXPECT_EQ(p[0], 0);
}

// ---- Report-object areas ----

int g_sent = 0;
unsigned char g_last = 9;
void CountSend(m4area* area, unsigned char last) {
  g_sent += int(M4AreaGetSize(area));
  g_last = last;
}

TEST(WireKinds, ReportObjectsFlushPastTenThousandBytes) {
  ROSendSink saved = SetROSendSink(CountSend);
  m4area* a = NewM4Area();
  std::string chunk(10000, 'r');
  AddToM4Area(a, chunk.data(), 10000);
  ROEndSeq(a);
  EXPECT_EQ(g_sent, 0);
  AddToM4Area(a, "s", 1);
  ROEndSeq(a);
  EXPECT_EQ(g_sent, 10001);
  EXPECT_EQ(g_last, 0);
  EXPECT_EQ(M4AreaGetSize(a), 0u);
  // One full chunk is below the bound; content put in front, spread over
  // part-filled chunks, is measured whole.
  AddToM4Area(a, chunk.data(), kM4AreaChunkData);
  ROEndSeq(a);
  EXPECT_EQ(g_sent, 10001);
  InsertBeforeM4Area(a, chunk.data(), 10000 - kM4AreaChunkData);
  ROEndSeq(a);
  EXPECT_EQ(g_sent, 10001);
  InsertBeforeM4Area(a, "t", 1);
  ROEndSeq(a);
  EXPECT_EQ(g_sent, 20002);
  EXPECT_EQ(M4AreaGetSize(a), 0u);
  // Medium 15 and a report run here keep the area's content.
  AddToM4Area(a, "abcd", 4);
  SetMedia(kMediaNone);
  ROFlush(a, 1);
  EXPECT_EQ(M4AreaGetSize(a), 4u);
  SetMedia(kMediaExportFile);
  SetReportRunsHere(true);
  ROFlush(a, 1);
  EXPECT_EQ(M4AreaGetSize(a), 4u);
  SetReportRunsHere(false);
  ROFlush(a, 1);
  EXPECT_EQ(g_last, 1);
  EXPECT_EQ(M4AreaGetSize(a), 0u);
  FreeM4Area(a);
  SetROSendSink(saved);
}

// ---- Message kinds ----

TEST(WireMessageKinds, NamesOfRequestsMessagesStatusesAndEvents) {
  struct Name {
    const char* got;
    const char* want;
  };
  const Name names[] = {
      {AcToCstr(1), "mpSBlockGet"}, {AcToCstr(66), "mpRemoteCall"}, {AcToCstr(184), "vi_mpCreateLCS"},
      {AcToCstr(2031), "mpGetQAFileTransBlockInit"}, {AcToCstr(0), "unknown"}, {AcToCstr(55), "unknown"},
      {AcToCstr(108), "unknown"}, {AcToCstr(185), "unknown"}, {AcToCstr(2012), "unknown"},
      {AcToCstr(2027), "unknown"}, {AcToCstr(2032), "mpAddBalance"}, {AcToCstr(2033), "unknown"}, {AcToCstr(-1), "unknown"},
      {SmToCstr(0), "smReply"}, {SmToCstr(2), "smReply"}, {SmToCstr(24), "smNewReply"},
      {SmToCstr(162), "vi_smSyncProgress"}, {SmToCstr(2006), "smLogOff"},
      {MsgStatusText(0), "all OK"}, {MsgStatusText(3), "no free slots / not same db / not same protocol"},
      {MsgStatusText(4), "unknown"}, {MsgStatusText(20), "machine already connected"},
      {MsgStatusText(21), "unknown"}, {TxMessageName(0), "msg_data"}, {TxMessageName(16), "unknown"},
      {TxMessageName(26), "build_bi"}, {TxMessageName(37), "msg_none"}, {TxMessageName(38), "unknown"},
  };
  for (const Name& n : names) EXPECT_STREQ(n.got, n.want);
  // The enumeration and the names come from one list.
  EXPECT_STREQ(AcToCstr(mpUpdateUserPasswordAsync), "mpUpdateUserPasswordAsync");
  EXPECT_STREQ(ClientMessageName(mpNextPost), "mpNextPost");
  int named = 0;
  for (int code = -5; code < 2100; code++)
    if (std::strcmp(AcToCstr(code), "unknown") != 0) named++;
  EXPECT_EQ(named, 206);
  EXPECT_STREQ(AcToCstr(175), "vi_mpFindRegistration");
  EXPECT_STREQ(AcToCstr(176), "vi_mpCreateRegistration");
}

TEST(WireMessageKinds, RequestClasses) {
  EXPECT_TRUE(AsyncAC(2018));
  EXPECT_TRUE(NoWaitClientAC(2018));
  EXPECT_FALSE(AsyncAC(118));
  EXPECT_TRUE(MessageIsUnencrypted(172));
  EXPECT_TRUE(NoWaitClientAC(172));
  EXPECT_FALSE(NoWaitClientAC(0));
  EXPECT_TRUE(MessageRequiresSlot(165));
  EXPECT_FALSE(MessageRequiresNormalSlot(165));
  EXPECT_FALSE(MessageRequiresNormalSlot(16));  // no slot at all
  EXPECT_TRUE(MessageRequiresNormalSlot(3000));
  EXPECT_TRUE(MessageIsUnencrypted(94));
  EXPECT_TRUE(ReplyIsUnencrypted(94, false, false));
  EXPECT_FALSE(ReplyIsUnencrypted(94, true, false));
  EXPECT_TRUE(ReplyIsUnencrypted(94, true, true));
  EXPECT_TRUE(MessageIsUnencrypted(164));
  EXPECT_FALSE(ReplyIsUnencrypted(164, true, false));
  EXPECT_FALSE(MessageRequiresSession(161));
  EXPECT_TRUE(MessageRequiresSession(3));
}

// ---- Request bracketing ----

int g_closed = 0;
void CountClose(const char*) { g_closed++; }
int g_kinds_treated = 0;
int CountTreated(kTxMessageType, void* data, socket_ref, TimingData*) {
  g_kinds_treated++;
  m4free(data);
  return 0;
}

TEST(WireBracketing, LeftoversAreFreedAndABrokenReplyClosesTheConnection) {
  // A request that was never closed: the next one starts clean.
  ReplyBufferSlot() = static_cast<handle_dummy_struct*>(m4malloc(10));
  StartMessage();
  EXPECT_EQ(ReplyBufferSlot(), nullptr);

  ServerConnectionCloser saved = SetServerConnectionCloser(CountClose);
  g_closed = 0;
  const std::string brokenBytes = B({0, 1, 2, 3});
  mem_reader broken = Over(brokenBytes, 1);
  broken.get_int();
  ASSERT_TRUE(broken.failed);
  EXPECT_FALSE(EndMessage(broken));
  EXPECT_EQ(g_closed, 1);
  EXPECT_EQ(broken.data, nullptr);
  EXPECT_EQ(broken.length, 0);
  const std::string shortReplyBytes = B({0, 1});
  mem_reader shortReply = Over(shortReplyBytes);
  shortReply.get_long();
  EXPECT_TRUE(EndMessage(shortReply));
  EXPECT_EQ(g_closed, 1);
  // A request that got no reply at all (here: no server) left nothing to
  // decode: its end closes no connection, though the reader failed.
  M4Transport savedTransport = SetM4Transport(nullptr);
  m4area* body = NewM4Area();
  handle_dummy_struct* reply = nullptr;
  mem_reader unanswered;
  EXPECT_FALSE(SendM4Message(mpServerIsAlive, body, &reply, &unanswered));
  FreeM4Area(body);
  EXPECT_TRUE(unanswered.failed);
  EXPECT_FALSE(EndMessage(unanswered));
  EXPECT_EQ(g_closed, 1);
  SetM4Transport(savedTransport);
  SetServerConnectionCloser(saved);

  // Events postponed during a request are treated by the outermost
  // EndMessage on the main thread, newest first, and the list empties.
  if (IsMainThread()) {
    SetMessageHandler(msg_logthis, CountTreated);
    g_kinds_treated = 0;
    PushPostponedEvent(msg_logthis, -1, m4malloc(4));
    PushPostponedEvent(msg_logthis, -1, m4malloc(4));
    EXPECT_TRUE(EndMessage());
    EXPECT_EQ(g_kinds_treated, 2);
    EXPECT_EQ(TakePostponedEvent(), nullptr);
    SetMessageHandler(msg_logthis, nullptr);
  }
}

}  // namespace
