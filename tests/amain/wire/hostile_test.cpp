// Hostile bytes: every reader over cut, shifted and lying messages gives
// the damage mark or zeros, keeps the process alive and allocates nothing
// much larger than the bytes it was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/c4stylewire.h"
#include "wire/c4records.h"
#include "vm/m4areas.h"
#include "amain/records/recfixture.h"
#include "amain/wire/wirebytes.h"
#include "base/hcontainers.h"
#include "base/m4alloc.h"
#include "forms/g4style.h"
#include "links/l4windowdata.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "base/m4dictionary.h"
#include "wire/c4pools.h"
#include "wire/c4structs.h"
#include "wire/c4writers.h"

namespace {

using namespace wiretest;
using namespace recfixture;

// Every getter in the order the golden message holds its kinds.
void ReadAll(mem_reader& r, FileDesc2* reg) {
  hstring s;
  unsigned char p[256];
  char c[256];
  r.get_int();
  r.get_long();
  r.get_uint64();
  r.get_string(s);
  r.get_to_pstring(p, 255);
  r.get_cstring(c, 255);
  handle_dummy_struct* h = nullptr;
  r.get_handle(&h, nullptr);
  if (h) m4free(h);
  m4area* area = NewM4Area();
  r.get_area(area);
  FreeM4Area(area);
  m4date d;
  r.get_date(&d);
  M4TimeRec t;
  r.get_time(&t);
  M4DurationRec du;
  r.get_duration(&du);
  ValRect rect;
  r.get_val_rect(&rect);
  r.get_roundoff();
  m4style style;
  r.get_style(&style, 0);
  bi_filter f = r.get_bi_filter();
  (void)f;
  record_window_data rwd;
  r.get_record_window_data(rwd);
  dictionary dict;
  r.get_dictionary(dict);
  VarPool* pool = NewVarPool();
  r.get_varpool(pool, 0);
  FreeVarPool(&pool);
  record rec(reg);
  r.get_post(reg, rec.get_dpr(), 1);
  handle_dummy_struct* rows = nullptr;
  r.get_row(reg, nullptr, &rows);
  if (rows) {
    record holder(reg);
    SetSlot(FieldAt(reg, holder.get_dpr(), "Math"), rows);
  }
  harray2<record> array;
  r.get_record_array(array);
  // Settings blocks: a single block twice (strict and lenient), rows
  // twice, then both through get_bln.
  BlockDesc* sb = NameToBlock("WSBlock");
  BlockDesc* rb = NameToBlock("WRBlock");
  M4Handle single = nullptr;
  EmptyBlock(sb, &single);
  BlockClear(sb, single);
  r.get_sblock(sb, single, 0);
  r.get_sblock(sb, single, 1);
  M4Handle blockRows = nullptr;
  r.get_hblock(rb, &blockRows, 0);
  r.get_hblock(rb, &blockRows, 1);
  int size = 0;
  r.get_bln(sb, &single, &size);
  r.get_bln(rb, &blockRows, &size);
  DisposeBlock(sb, &single);
  DisposeBlock(rb, &blockRows);
  r.get_hmac_challenge(nullptr, -1, "", nullptr);
}

void DeclareBlocks() {
  Declare({{BlockBegin, "WSBlock"}, {RecordField, "Name", M4Str, 20}, {RecordField, "N", M4Long}, {EndBlock}});
  Declare({{BlockBegin, "WRBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
           {ArrayField, "N", M4Long}, {EndArray}, {EndBlock}});
}

std::string Golden(FileDesc2* reg) {
  M4Handle image = NewImage(reg);
  FillIVVc(reg, image, 2);
  m4style style;
  style.Code.copyc("S");
  bi_filter filter;
  filter.sets[3].copyc("k");
  record_window_data rwd;
  rwd.comments = NewRwdEntries(2);
  rwd.commentCount = 2;
  dictionary dict;
  dict["a"].ival = 1;
  VarPool* pool = NewVarPool();
  hstring name, regName;
  name.copyc("s");
  Put_str(reinterpret_cast<const unsigned char*>("text"), 4, &AddVpVar(pool, name, STYP_STR, regName)->cell);
  name.copyc("r");
  regName.copyc("IVVc");
  AddVpVar(pool, name, STYP_RECORD, regName);
  harray2<record> array;
  array.append(record(reg));
  array.append(record(reg));
  m4area* src = NewM4Area();
  AddToM4Area(src, "abc", 3);
  BlockDesc* sb = NameToBlock("WSBlock");
  BlockDesc* rb = NameToBlock("WRBlock");
  M4Handle single = nullptr;
  EmptyBlock(sb, &single);
  BlockClear(sb, single);
  hstring text;
  text.copyc("settings");
  B4SetStr(sb, single, "Name", text);
  M4Handle blockRows = nullptr;
  for (int i = 0; i < 2; i++) {
    M4Handle row = nullptr;
    EmptyBlockRow(rb, &row);
    B4RowSetStr(rb, row, "Code", text);
    BlockRowInsert(rb, &blockRows, i, row);
    DisposeBlockRow(rb, &row);
  }
  const std::string m = Written([&](m4area* a) {
    m4date d{1, 2, 2003, 0};
    M4TimeRec t{1, 2, 3, 4};
    M4DurationRec du{5, 6, 7, 8, 0};
    ValRect rect{};
    ROSendInt(a, 1);
    ROSendLong(a, 2);
    ROSendUInt64(a, 3);
    ROSendCStr(a, "string");
    ROSendCStr(a, "pstring");
    ROSendCStr(a, "cstring");
    ROSendSzBlock(a, "handle", 6);
    ROSendArea(a, src);
    ROSendDate(a, &d);
    ROSendTime(a, &t);
    ROSendDuration(a, &du);
    ROSendM4Rect(a, &rect);
    ROSendRoundoff(a, 0x01020304);
    ROSendStyle(a, &style);
    ROSendBIFilter(a, filter);
    ROSendRWD(a, &rwd);
    ROSendDictionary(a, dict);
    ROSendVarpool(a, pool);
    ROSendPost(a, reg, image);
    ROSendRow(a, reg, nullptr, GetSlot(FieldAt(reg, image, "Math")), FileMatrix(reg)->rowLength);
    ROSendRecordArray(a, array);
    ROSendBln2(a, sb, single, sb->length);
    ROSendBln2(a, sb, single, sb->length);
    ROSendBln2(a, rb, blockRows, HandleSize(blockRows));
    ROSendBln2(a, rb, blockRows, HandleSize(blockRows));
    ROSendBln2(a, sb, single, sb->length);
    ROSendBln2(a, rb, blockRows, HandleSize(blockRows));
    ROSendCStr(a, "answer");
  });
  DisposeBlock(sb, &single);
  DisposeBlock(rb, &blockRows);
  FreeM4Area(src);
  FreeVarPool(&pool);
  DisposePost(reg, &image);
  return m;
}

// Allocator blocks are never merged and never given back, so a block of an
// order that the run carved afresh shows as one more free block of that
// order once freed: no order above the limit may gain free blocks.
int LargestNewOrder(const std::vector<int>& before, const std::vector<int>& after) {
  int largest = -1;
  for (size_t k = 0; k < before.size(); k++)
    if (after[k] > before[k]) largest = int(k);
  return largest;
}

int OrderOf(int64_t bytes) {
  int k = 0;
  while ((int64_t(16) << k) - 16 < bytes && k < kMmMaxOrder) k++;
  return k;
}

class WireHostile : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    DeclareBlocks();
  }
  FileDesc2* reg() { return const_cast<FileDesc2*>(iv); }
};

TEST_F(WireHostile, TheGoldenMessageReadsWholeAndEveryCutIsSafe) {
  const std::string golden = Golden(reg());
  {
    mem_reader whole = Over(golden);
    ReadAll(whole, reg());
    EXPECT_TRUE(whole.complete());
    EXPECT_EQ(whole.pos, int32_t(golden.size()));
  }
  const std::vector<int> before = FreeCounts();
  for (size_t cut = 0; cut <= golden.size(); cut++) {
    for (int32_t start : {0, 1, 3}) {
      std::string part = golden.substr(0, cut);
      mem_reader r = Over(part, start);
      ReadAll(r, reg());
      if (cut < golden.size()) {
        EXPECT_TRUE(r.failed || r.past_end) << cut << " at " << start;
      }
    }
  }
  // A cut message never costs more than the whole one.
  EXPECT_LE(LargestNewOrder(before, FreeCounts()), OrderOf(64 * int64_t(golden.size()) + 65536));
}

TEST_F(WireHostile, LyingLengthsAndCountsAllocateNothingLarge) {
  const std::vector<int> before = FreeCounts();
  const int32_t lengths[] = {-2, -1, 0, 1, 2, 3, 29826162, 0x40000000, 0x7FFFFFFF};
  for (int32_t n : lengths) {
    for (int where = 0; where < 24; where++) {
      // A few harmless leading fields, then the lying length in every
      // field position the readers meet, then a little data.
      std::string m;
      for (int i = 0; i < where; i++) m += B({0, 0});
      for (int shift = 24; shift >= 0; shift -= 8) m.push_back(char(uint32_t(n) >> shift));
      m += "abcdefgh";
      mem_reader r = Over(m);
      ReadAll(r, reg());
      EXPECT_TRUE(r.failed || r.past_end) << n << " at " << where;
    }
  }
  // The readers' own working buffers (an area's chunk, a record image) are
  // the floor.
  EXPECT_LE(LargestNewOrder(before, FreeCounts()), OrderOf(64 * 64 + 65536));
}

// An odd text, handle or area is followed by its pad byte: a message that
// ends before the pad is not complete, so a caller that keeps the bytes it
// passed over (up to the position) refuses it instead of reading one past
// the end (a report stream's kept page header did).
TEST_F(WireHostile, AnOddItemWhosePadIsCutLeavesTheReadIncomplete) {
  const std::string cut = B({0, 0, 0, 3}) + "abc";
  enum Kind { kCounted, kText, kHandle, kArea };
  auto read = [](mem_reader& r, Kind kind) {
    if (kind == kCounted) {
      unsigned char p[256];
      r.get_to_pstring(p, 255);
      EXPECT_EQ(p[0], 3);
    } else if (kind == kText) {
      hstring s;
      r.get_string(s);
      EXPECT_EQ(s.length(), 3);
    } else if (kind == kHandle) {
      handle_dummy_struct* h = nullptr;
      int32_t size = 0;
      r.get_handle(&h, &size);
      EXPECT_EQ(size, 3);
      if (h) m4free(h);
    } else {
      m4area* area = NewM4Area();
      r.get_area(area);
      EXPECT_EQ(M4AreaGetSize(area), 3u);
      FreeM4Area(area);
    }
  };
  for (Kind kind : {kCounted, kText, kHandle, kArea}) {
    mem_reader r = Over(cut);
    read(r, kind);
    EXPECT_FALSE(r.complete()) << kind;
    const std::string padded = cut + B({0});
    mem_reader whole = Over(padded);
    read(whole, kind);
    EXPECT_TRUE(whole.complete()) << kind;
    EXPECT_EQ(whole.pos, whole.length) << kind;
  }
}

TEST_F(WireHostile, RandomByteFlipsNeverCrash) {
  const std::string golden = Golden(reg());
  uint32_t state = 12345;
  auto next = [&]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int round = 0; round < 400; round++) {
    std::string m = golden;
    for (int flips = 1 + int(next() % 4); flips > 0; flips--) m[next() % m.size()] = char(next());
    mem_reader r = Over(m);
    ReadAll(r, reg());
  }
}

}  // namespace
