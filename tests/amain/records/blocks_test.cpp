// Settings blocks stored in the database, read and written locally and
// through the loopback server, their stored and wire forms, and the
// per-thread block cache.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounting/a4blockhooks.h"
#include "platform/osthread.h"
#include "base/m4area.h"
#include "dbfixture.h"
#include "engine/d4blockpack.h"
#include "engine/d4format.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "net/s4events.h"
#include "records/m4localdb.h"
#include "values/m4pack.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4rows.h"
#include "values/m4round.h"
#include "server/s4records.h"
#include "users/m4sessions.h"
#include "wire/c4kinds.h"
#include "startup/m4nametables.h"
#include "wire/c4events.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

using namespace dbfixture;

hstring BlocksH(const char* text) {
  hstring out;
  out.copyc(text);
  return out;
}

// A single-block image freed with its texts.
struct Img {
  BlockDesc* block;
  M4Handle h = nullptr;
  explicit Img(BlockDesc* b) : block(b) {
    EmptyBlock(b, &h);
    BlockClear(b, h);
  }
  ~Img() { DisposeBlock(block, &h); }
  Img(const Img&) = delete;
  Img& operator=(const Img&) = delete;
  void* p() { return h; }
  void set(const char* name, const char* text) { B4SetStr(block, h, name, BlocksH(text)); }
  std::string str(const char* name) {
    hstring out;
    B4GetStr(block, h, name, out);
    return std::string(out.data() ? out.data() : "", size_t(out.length()));
  }
  int32_t n() { return B4GetLong(block, h, "N"); }
  void setN(int32_t v) { B4SetLong(block, h, "N", v); }
};

class BlocksTest : public DbTest {
 protected:
  BlockDesc* sb = nullptr;     // single block of the company
  BlockDesc* gb = nullptr;     // one for all companies
  BlockDesc* gsb = nullptr;    // for all companies, kept on the server
  BlockDesc* rb = nullptr;     // row block

  void SetUp() override {
    DbTest::SetUp();
    Declare({{BlockBegin, "SBlock"}, {RecordField, "Name", M4Str, 20}, {RecordField, "N", M4Long},
             {RecordField, "Pct", M4PrcStr, 10}, {EndBlock}});
    Declare({{BlockBegin, "GBlock"}, {RecordField, "Name", M4Str, 20}, {RecordField, "N", M4Long}, {EndBlock}});
    Declare({{BlockBegin, "GSBlock"}, {RecordField, "Name", M4Str, 20}, {RecordField, "N", M4Long}, {EndBlock}});
    Declare({{BlockBegin, "RBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
             {ArrayField, "N", M4Long}, {EndArray}, {EndBlock}});
    sb = NameToBlock("SBlock");
    gb = NameToBlock("GBlock");
    gsb = NameToBlock("GSBlock");
    rb = NameToBlock("RBlock");
    ASSERT_TRUE(sb && gb && gsb && rb);
    gb->blockFlags |= kBlockForAllCompanies;
    gsb->blockFlags |= kBlockForAllCompanies | kBlockInServer;
    ClearBlockCache();
    ClearBlockHooks();
    SetClientLoggedIn(2, true);
  }
  void TearDown() override {
    ClearBlockCache();
    ClearBlockHooks();
    SetClientLoggedIn(2, false);
    DbTest::TearDown();
  }
  // Rows of the row block: codes as given, N = 10 * index.
  M4Handle Rows(std::initializer_list<const char*> codes) {
    M4Handle rows = nullptr;
    int i = 0;
    for (const char* code : codes) {
      M4Handle row = nullptr;
      EmptyBlockRow(rb, &row);
      B4RowSetStr(rb, row, "Code", BlocksH(code));
      int32_t n = 10 * i++;
      B4RowSet(rb, row, B4RowFieldNumber(rb, "N"), &n);
      BlockRowInsert(rb, &rows, i - 1, row);
      DisposeBlockRow(rb, &row);
    }
    return rows;
  }
  std::string Codes(M4Handle rows) {
    std::string out;
    for (int i = 0; i < HandleSize(rows) / rb->length; i++) {
      hstring code;
      B4RowGetStr(rb, reinterpret_cast<char*>(rows) + i * rb->length, "Code", code);
      out += std::string(code.data() ? code.data() : "", size_t(code.length())) + ";";
    }
    return out;
  }
  int16_t Write(BlockDesc* block, const char* name, int32_t n) {
    Img img(block);
    img.set("Name", name);
    img.setN(n);
    return m4_BlockUpdate(block, img.p(), block->length, true);
  }
  std::string Stored(BlockDesc* block, int16_t company) {
    Img img(block);
    if (!Do_SBlockGet(block, img.p(), 0, company)) return "(none)";
    return img.str("Name") + "/" + std::to_string(img.n());
  }
};

TEST_F(BlocksTest, SingleBlockIsStoredPerCompanyAndReadBack) {
  ASSERT_EQ(Write(sb, "one", 7), 0);
  EXPECT_EQ(Stored(sb, 1), "one/7");
  EXPECT_EQ(Stored(sb, 0), "(none)");
  // Never stored: false and a blank image (M4Long blank is -1), whatever
  // the image held before.
  Img img(sb);
  img.set("Name", "old");
  img.setN(3);
  EXPECT_FALSE(Do_SBlockGet(sb, img.p(), 0, 3));
  EXPECT_EQ(img.str("Name"), "");
  EXPECT_EQ(img.n(), -1);
  // Rewriting replaces.
  ASSERT_EQ(Write(sb, "two", 8), 0);
  EXPECT_EQ(Stored(sb, 1), "two/8");
}

TEST_F(BlocksTest, BlockCompanyFollowsFlagsAndMode) {
  struct Case {
    BlockDesc* block;
    int company;
    int16_t expected;
  } cases[] = {
      {sb, 1, 1}, {sb, 2, 2}, {gb, 1, 0}, {gb, 2, 0}, {gsb, 1, 0}, {gsb, 2, 2},
  };
  for (const Case& c : cases) {
    SetThreadCompno(c.company);
    EXPECT_EQ(ActualBlockCompany(c.block), c.expected) << c.block->cname << " in " << c.company;
  }
  SetThreadCompno(1);
  // Stored under the right company in each mode: locally, and through the
  // loopback server (which works as company 1).
  ASSERT_EQ(Write(gb, "global", 1), 0);
  EXPECT_EQ(Stored(gb, 0), "global/1");
  EXPECT_EQ(Stored(gb, 1), "(none)");
  BecomeClient();
  ASSERT_EQ(Write(gb, "from client", 2), 0);
  ASSERT_EQ(Write(gsb, "server kept", 3), 0);
  SetThreadCompno(1);
  EXPECT_EQ(Stored(gb, 0), "from client/2");
  // The server keeps the block for all companies once, under company 0.
  EXPECT_EQ(Stored(gsb, 0), "server kept/3");
  EXPECT_EQ(D4BlockGetSize(gsb, 2), 0);
}

TEST_F(BlocksTest, RowBlockRoundTripsAndEmptiesToNoRows) {
  M4Handle rows = Rows({"a", "bb", "ccc"});
  ASSERT_EQ(m4_BlockUpdate(rb, rows, HandleSize(rows), true), 0);
  M4Handle back = nullptr;
  ASSERT_TRUE(HBlockNGet(&back, rb));
  EXPECT_EQ(Codes(back), "a;bb;ccc;");
  int32_t n = 0;
  B4RowGet(rb, reinterpret_cast<char*>(back) + 2 * rb->length, "N", &n);
  EXPECT_EQ(n, 20);
  EXPECT_EQ(BlockSize(rb), D4BlockGetSize(rb, 1));
  ASSERT_EQ(m4_BlockUpdate(rb, nullptr, 0, true), 0);
  ASSERT_TRUE(HBlockNGet(&back, rb));
  EXPECT_EQ(back, nullptr);
  DisposeBlock(rb, &rows);
}

TEST_F(BlocksTest, PackedFormKeepsTextsPlainAndDropsTrailingDefaults) {
  Img img(sb);
  DBTurnStaticBlock(sb, img.p());
  handle_dummy_struct* packed = D4SBlockPack(sb, img.p());
  DBTurnStaticBlock(sb, img.p());
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(packed), size_t(m4blocksize(packed))), std::string(4, '\0'));
  m4free(packed);

  img.set("Pct", "12%");
  DBTurnStaticBlock(sb, img.p());
  packed = D4SBlockPack(sb, img.p());
  DBTurnStaticBlock(sb, img.p());
  const std::string bytes(reinterpret_cast<char*>(packed), size_t(m4blocksize(packed)));
  // Three fields; the percentage text stands as it was typed.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\3", 4));
  EXPECT_NE(bytes.find(std::string("\0\0\0\3" "12%", 7)), std::string::npos);
  Img back(sb);
  ASSERT_TRUE(D4SBlockUnpack(sb, back.p(), packed, m4blocksize(packed), true));
  DBTurnStaticBlock(sb, back.p());
  EXPECT_EQ(back.str("Pct"), "12%");
  // Cut short, or a negative count: refused.
  EXPECT_FALSE(D4SBlockUnpack(sb, back.p(), packed, m4blocksize(packed) - 1, true));
  const uint8_t negative[4] = {0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_FALSE(D4SBlockUnpack(sb, back.p(), negative, 4, true));
  m4free(packed);
}

TEST_F(BlocksTest, WireFormOfBlocks) {
  m4area* area = NewM4Area();
  ROSendBln2(area, rb, nullptr, 0);  // no rows: a bare 0
  Img img(sb);
  img.set("Name", "x");
  ROSendBln2(area, sb, img.p(), sb->length);
  hstring bytes;
  M4AreaToHStr(area, bytes);
  FreeM4Area(area);
  const std::string wire(bytes.data(), size_t(bytes.length()));
  EXPECT_EQ(wire.substr(0, 4), std::string(4, '\0'));
  const uint32_t n = D4Get32(reinterpret_cast<const uint8_t*>(wire.data()) + 4);
  EXPECT_EQ(wire.size(), 8 + n + (n & 1));
  mem_reader in;
  in.set(wire.data(), int32_t(wire.size()), 0);
  M4Handle rows = nullptr;
  EXPECT_TRUE(GetHBlockImage(in, rb, &rows));
  EXPECT_EQ(rows, nullptr);
  Img back(sb);
  EXPECT_TRUE(GetSBlockImage(in, sb, back.p()));
  EXPECT_EQ(back.str("Name"), "x");
  EXPECT_EQ(back.n(), -1);
}

// ---- Checks and hooks ----

int16_t g_refuse = 0;
bool g_replace = false;
int g_updates = 0;
int16_t Check(BlockDesc* block, const void*, int, handle_dummy_struct** replacement) {
  if (g_replace) {
    EmptyBlock(block, replacement);
    BlockClear(block, *replacement);
    B4SetStr(block, *replacement, "Name", BlocksH("replaced"));
  }
  return g_refuse;
}
void Updated(BlockDesc*, const void*, int) { g_updates++; }

TEST_F(BlocksTest, CheckRefusesOrReplacesAndChecksFalseSkipsIt) {
  SetBlockHooks("SBlock", Check, nullptr, Updated);
  g_updates = 0;
  g_replace = false;
  g_refuse = 0;
  ASSERT_EQ(Write(sb, "kept", 1), 0);
  void* cached = BlockLoad(sb);
  g_refuse = 77;
  EXPECT_EQ(Write(sb, "refused", 2), 77);
  EXPECT_EQ(Stored(sb, 1), "kept/1");
  EXPECT_EQ(B4GetLong(sb, cached, "N"), 1);  // the cache untouched
  EXPECT_EQ(g_updates, 1);
  // Checks off: the check is not asked, the after-update actions run.
  Img img(sb);
  img.set("Name", "unchecked");
  img.setN(3);
  EXPECT_EQ(m4_BlockUpdate(sb, img.p(), sb->length, false), 0);
  EXPECT_EQ(Stored(sb, 1), "unchecked/3");
  EXPECT_EQ(g_updates, 2);
  // A replacement is what is stored and cached.
  g_refuse = 0;
  g_replace = true;
  EXPECT_EQ(Write(sb, "caller's", 4), 0);
  EXPECT_EQ(Stored(sb, 1), "replaced/-1");
  hstring name;
  B4GetStr(sb, cached, "Name", name);
  EXPECT_EQ(std::string(name.data(), size_t(name.length())), "replaced");
  g_replace = false;
}

// ---- Client paths ----

// The thread's copies are kept under their block's descriptor: loading the
// definitions again gives a new block the inner number of an old one, and
// a read of the new block never gets the old one's copy (a row block
// would read a settings image as its rows).
TEST_F(BlocksTest, ABlockOfNewDefinitionsNeverGetsTheCopyOfTheBlockBeforeIt) {
  ASSERT_EQ(Write(sb, "cached", 77), 0);
  void* old = BlockLoad(sb);
  ASSERT_EQ(B4GetLong(sb, old, "N"), 77);
  ResetDataDictionary();
  DeclareRegisters();
  std::vector<BlockDesc*> added;
  BlockDesc* rows = nullptr;
  for (int i = 0; i < 64 && !rows; i++) {
    const std::string name = "NewRows" + std::to_string(i);
    Declare({{BlockBegin, name.c_str()}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
             {EndArray}, {EndBlock}});
    BlockDesc* b = NameToBlock(name.c_str());
    ASSERT_NE(b, nullptr);
    if (b->inr == sb->inr) rows = b;
  }
  ASSERT_NE(rows, nullptr) << "no new block took the old block's number";
  void* loaded = BlockLoad(rows);
  ASSERT_NE(loaded, old);
  EXPECT_EQ(BlockRowCnt(rows, *static_cast<M4Handle*>(loaded)), 0);
  EXPECT_EQ(BlockLoad(rows), loaded);
}

TEST_F(BlocksTest, ClientReadsAndWritesThroughTheServer) {
  BecomeClient();
  ResetLoopbackCounts();
  ASSERT_EQ(Write(sb, "remote", 5), 0);
  EXPECT_EQ(LoopbackCount(mpBlockUpdate), 1);
  SetThreadCompno(1);
  EXPECT_EQ(Stored(sb, 1), "remote/5");
  SetThreadCompno(2);
  // The reply refreshed this thread's copy: no read needed for it.
  Img img(sb);
  EXPECT_FALSE(SBlockNGet(sb, img.p(), 0, false));  // a client's read says false...
  EXPECT_EQ(img.str("Name"), "remote");             // ...with the server's values
  // Not cached in a client: every load asks; cached: only the first.
  ResetLoopbackCounts();
  ClearBlockCache();
  BlockLoad(sb);
  BlockLoad(sb);
  EXPECT_EQ(LoopbackCount(mpSBlockGet), 2);
  sb->blockFlags |= kBlockFlagClientCached;
  ClearBlockCache();
  ResetLoopbackCounts();
  void* first = BlockLoad(sb);
  EXPECT_EQ(BlockLoad(sb), first);
  EXPECT_EQ(LoopbackCount(mpSBlockGet), 1);
  EXPECT_EQ(B4GetLong(sb, first, "N"), 5);
  sb->blockFlags &= ~kBlockFlagClientCached;
}

TEST_F(BlocksTest, ClientWriteRefusedWhenNotLoggedInOrUnknownLeavesCache) {
  BecomeClient();
  ASSERT_EQ(Write(sb, "first", 1), 0);
  void* cached = BlockLoad(sb);
  SetClientLoggedIn(2, false);
  ResetLoopbackCounts();
  EXPECT_NE(Write(sb, "second", 2), 0);
  EXPECT_EQ(LoopbackCount(mpBlockUpdate), 0);
  EXPECT_EQ(B4GetLong(sb, cached, "N"), 1);
  SetClientLoggedIn(2, true);
  // A block the server does not know: refused, not "written". The
  // descriptor is renamed in place (its field table follows it in memory;
  // a copy would lose it) and so is not found under the new name.
  char kept[sizeof sb->cname];
  std::memcpy(kept, sb->cname, sizeof kept);
  std::strcpy(sb->cname, "NoSuchBlock");
  ASSERT_EQ(NameToBlock("NoSuchBlock"), nullptr);
  Img img(sb);
  img.setN(9);
  const int16_t refused = m4_BlockUpdate(sb, img.p(), sb->length, true);
  std::memcpy(sb->cname, kept, sizeof kept);
  EXPECT_NE(refused, 0);
  EXPECT_EQ(B4GetLong(sb, cached, "N"), 1);
}

// A server whose replies carry a block image that does not unpack.
int g_brokenCalls = 0;
int16_t BrokenServer(int16_t type, const m4area*, handle_dummy_struct** reply) {
  g_brokenCalls++;
  m4area* out = NewM4Area();
  if (type == mpBlockUpdate) {
    for (int i = 0; i < 4; i++) ROSendInt(out, 0);
  }
  const char junk[6] = {0, 0, 0, 9, 1, 2};  // nine fields claimed, two bytes
  ROSendSzBlock(out, junk, 6);
  *reply = M4AreaToHandle(out);
  FreeM4Area(out);
  return kStatusOK;
}

TEST_F(BlocksTest, BrokenRepliesAreAskedOnceMoreThenFail) {
  SetThreadCompno(2);
  M4Transport old = SetM4Transport(BrokenServer);
  g_brokenCalls = 0;
  M4Handle rows = nullptr;
  EXPECT_FALSE(HBlockNGet(&rows, rb));
  EXPECT_EQ(g_brokenCalls, 2);
  g_brokenCalls = 0;
  EXPECT_EQ(Write(sb, "x", 1), kBlockWriteRefused);
  EXPECT_EQ(g_brokenCalls, 2);
  SetM4Transport(old);
}

TEST_F(BlocksTest, ServerRefusesABlockThatDoesNotUnpack) {
  ASSERT_EQ(Write(sb, "kept", 1), 0);
  m4area* body = NewM4Area();
  ROSendCStr(body, "SBlock");
  const char junk[6] = {0, 0, 0, 9, 1, 2};
  ROSendSzBlock(body, junk, 6);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  mem_reader in;
  in.set(bytes.data(), bytes.length(), 0);
  m4area* out = NewM4Area();
  EXPECT_EQ(DoAC(mpBlockUpdate, in, out), kStatusNotAllowed);
  FreeM4Area(out);
  EXPECT_EQ(Stored(sb, 1), "kept/1");
}

// ---- The cache ----

TEST_F(BlocksTest, CacheSharesOneCopyAndReloadsInPlace) {
  ASSERT_EQ(Write(sb, "a", 1), 0);
  ClearBlockCache();
  void* first = BlockLoad(sb);
  EXPECT_EQ(BlockLoad(sb), first);
  EXPECT_EQ(B4GetLong(sb, first, "N"), 1);
  // Stored behind the cache's back: seen only on a forced load, in place.
  Img img(sb);
  img.setN(2);
  ASSERT_TRUE(BlockSet(sb, img.p(), sb->length, 1));
  EXPECT_EQ(B4GetLong(sb, BlockLoad(sb), "N"), 1);
  EXPECT_EQ(BlockLoad(sb, true), first);
  EXPECT_EQ(B4GetLong(sb, first, "N"), 2);
}

TEST_F(BlocksTest, PurgeDropsEveryCompanyAndKeepsOtherBlocksOfTheBucket) {
  // Companies 0 and 16 of internal number 0 fall in buckets 0 and 16;
  // companies 0 of two blocks whose numbers differ in the bits shifted
  // away share a bucket: take sb in companies 1..3 next to each other.
  for (int company : {1, 2, 3}) BlockLoadEmpty(sb, company);
  void* other = BlockLoadEmpty(gb, 1);
  B4SetLong(gb, other, "N", 42);
  PurgeBlockFromCache(sb);
  M4Handle target = nullptr;
  Img img(sb);
  target = static_cast<M4Handle>(img.p());
  for (int company : {1, 2, 3}) EXPECT_FALSE(GetBlockIfInCache(sb, company, &target));
  EXPECT_EQ(BlockLoadEmpty(gb, 1), other);
  EXPECT_EQ(B4GetLong(gb, other, "N"), 42);
}

// Runs body on a database thread of the program while the main thread
// treats its event list.
void OnWorker(const std::function<void()>& body, bool pump) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    InitThreadIfNeeded();
    InitThisThread(true);
    SetupDBThread();
    SetThreadCompno(1);
    body();
    ClearBlockCache();
    UnInitThisThread();
    finished = true;
  });
  while (!finished) {
    if (pump) TreatTxQueue(0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  worker.join();
}

TEST_F(BlocksTest, WorkerBorrowsTheMainThreadsCopy) {
  InstallBlockCacheEvents();
  ASSERT_EQ(Write(sb, "stored", 1), 0);
  void* mine = BlockLoad(sb);
  // The main thread's copy differs from the database: the worker must get
  // the copy, not a read.
  B4SetLong(sb, mine, "N", 99);
  int32_t seen = 0;
  OnWorker([&] { seen = B4GetLong(sb, BlockLoad(sb), "N"); }, true);
  EXPECT_EQ(seen, 99);
  // A block the main thread does not hold: the worker reads it itself.
  PurgeBlockFromCache(sb);
  OnWorker([&] { seen = B4GetLong(sb, BlockLoad(sb), "N"); }, true);
  EXPECT_EQ(seen, 1);
}

TEST_F(BlocksTest, WorkerStopsWaitingForAMainThreadThatDoesNotAnswer) {
  InstallBlockCacheEvents();
  SetBlockHandOverTimeout(50);
  ASSERT_EQ(Write(sb, "stored", 1), 0);
  B4SetLong(sb, BlockLoad(sb), "N", 99);
  int32_t seen = 0;
  OnWorker([&] { seen = B4GetLong(sb, BlockLoad(sb), "N"); }, false);
  EXPECT_EQ(seen, 1);
  // The late event finds nobody waiting and frees what it carried.
  TreatTxQueue(0);
  SetBlockHandOverTimeout(2000);
}

TEST_F(BlocksTest, SettingsByNameAreTheStoredBlocksFields) {
  ASSERT_TRUE(BlockDatabaseOpen(ActualBlockCompany(sb)));
  M4BlockSetInt(kInstallationBlocks, "SBlock", "N", 7);
  M4BlockSetText(kInstallationBlocks, "SBlock", "Name", BlocksH("by name"));
  // Stored: a forced reload from the database has both.
  Img read(sb);
  EXPECT_TRUE(Do_SBlockGet(sb, read.p(), sb->length, ActualBlockCompany(sb)));
  EXPECT_EQ(read.n(), 7);
  EXPECT_EQ(read.str("Name"), "by name");
  int64_t n = 0;
  hstring text;
  EXPECT_TRUE(M4BlockGetInt(GetThreadCompno(), "SBlock", "N", &n));
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(M4BlockGetText(kInstallationBlocks, "SBlock", "N", text));
  EXPECT_EQ(std::string(text.data(), size_t(text.length())), "7");
  // An undeclared field of a stored block is not there; an undeclared block
  // is kept in memory.
  EXPECT_FALSE(M4BlockGetInt(kInstallationBlocks, "SBlock", "NoField", &n));
  EXPECT_FALSE(M4BlockGetInt(kInstallationBlocks, "NoBlock", "N", &n));
  M4BlockSetInt(kInstallationBlocks, "NoBlock", "N", 3);
  EXPECT_TRUE(M4BlockGetInt(kInstallationBlocks, "NoBlock", "N", &n));
  EXPECT_EQ(n, 3);
  M4BlockClearAll();
}

TEST_F(BlocksTest, ChangedBlocksAreAppliedToTheProgram) {
  Declare({{BlockBegin, "RoundBlock"}, {RecordField, "RndDefaultDecs", M4Int}, {RecordField, "RndDefaultStep", M4Int},
           {RecordField, "RndDefaultMode", M4Int}, {RecordField, "RndDefaultDirec", M4Int}, {EndBlock}});
  Declare({{BlockBegin, "PageSetupDefBlock"}, {RecordField, "Sharing", M4Int}, {RecordField, "InClient", M4Int},
           {EndBlock}});
  Declare({{BlockBegin, "CYBlock"}, {RecordField, "CompName", M4Str, 60}, {EndBlock}});
  Declare({{RecordBegin, "PageSetupVc"}, {RecordField, "Code", M4Str, 10}, {MainKeyBegin, "Code"},
           {KeySegment, "Code"}, {EndRecord}});
  const uint32_t keptRule = CompanyRoundoff();
  BlockDesc* round = NameToBlock("RoundBlock");
  Img rules(round);
  const int16_t values[4] = {3, 5, 1, 0};
  for (int i = 0; i < 4; i++) B4Set(round, rules.p(), i, &values[i]);
  ASSERT_EQ(m4_BlockUpdate(round, rules.p(), round->length, true), 0);
  EXPECT_EQ(CompanyRoundoff(), MakeRoundoff(3, 5, 1, 0));
  SetCompanyRoundoff(keptRule);

  BlockDesc* pages = NameToBlock("PageSetupDefBlock");
  Img setup(pages);
  // Sharing mode 1 in the first 16-bit field, the in-client byte at 2.
  const int16_t one = 1;
  B4Set(pages, setup.p(), 0, &one);
  static_cast<unsigned char*>(setup.p())[2] = 1;
  ASSERT_EQ(m4_BlockUpdate(pages, setup.p(), pages->length, true), 0);
  EXPECT_EQ(PageSetupSharing(), 1);
  EXPECT_TRUE(PsInClient());
  EXPECT_EQ(NameToVc(ggp, "PageSetupVc")->flags & (kRegForAllCompanies | kRegAlwaysGlobal),
            kRegForAllCompanies | kRegAlwaysGlobal);
  SetupPsInClient(false);
  EXPECT_EQ(NameToVc(ggp, "PageSetupVc")->flags & (kRegForAllCompanies | kRegAlwaysGlobal), 0u);

  BlockDesc* company = NameToBlock("CYBlock");
  Img cy(company);
  B4SetStr(company, cy.p(), "CompName", BlocksH("Renamed Ltd"));
  ASSERT_EQ(m4_BlockUpdate(company, cy.p(), company->length, true), 0);
  const unsigned char* name = GetThreadCompanyName();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "Renamed Ltd");
}

// The server's pushes, as the connection layer would send them.
std::vector<std::pair<socket_ref, std::string>> g_pushed;
void CapturePush(socket_ref socket, int16_t kind, const hstring& body) {
  if (kind == smUpdateBlock) g_pushed.emplace_back(socket, std::string(body.data(), size_t(body.length())));
}

TEST_F(BlocksTest, ServerPushesBlocksCachedInClientsToEverySession) {
  g_pushed.clear();
  SetServerMessageSender(CapturePush);
  const m4_slot_id first = OpenSession("AA", 11), second = OpenSession("BB", 12);
  ASSERT_EQ(Write(sb, "not cached", 1), 0);
  EXPECT_TRUE(g_pushed.empty());
  sb->blockFlags |= kBlockFlagClientCached;
  ASSERT_EQ(Write(sb, "pushed", 4), 0);
  ASSERT_EQ(g_pushed.size(), 2u);
  EXPECT_EQ(g_pushed[0].first + g_pushed[1].first, 23);
  const int company = ActualBlockCompany(sb);
  // The client takes the body into its cache for the server's company.
  PurgeBlockFromCache(sb);
  mem_reader in;
  in.set(g_pushed[0].second.data(), int(g_pushed[0].second.size()), 0);
  EXPECT_TRUE(TreatUpdateBlockMessage(in));
  M4Handle copy = nullptr;
  Img got(sb);
  copy = static_cast<M4Handle>(got.p());
  ASSERT_TRUE(GetBlockIfInCache(sb, company, &copy));
  EXPECT_EQ(got.n(), 4);
  EXPECT_EQ(got.str("Name"), "pushed");
  // An unknown block name is logged and left.
  m4area* body = NewM4Area();
  ROSendLong(body, company);
  ROSendCStr(body, "NoSuchBlock");
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  mem_reader unknown;
  unknown.set(bytes.data(), bytes.length(), 0);
  EXPECT_FALSE(TreatUpdateBlockMessage(unknown));
  sb->blockFlags &= ~kBlockFlagClientCached;
  CloseSession(first);
  CloseSession(second);
  SetServerMessageSender(nullptr);
}

TEST_F(BlocksTest, StoredSegmentsComeBackUnpackedAndAreRemoved) {
  std::string text;
  for (int i = 0; i < 60; i++) text += "row " + std::to_string(i) + ";";
  M4Handle plain = nullptr;
  SetM4HandleSize(&plain, int(text.size()));
  std::memcpy(plain, text.data(), text.size());
  M4Handle packed = M4PackHandle(plain, int(text.size()), 1);
  ASSERT_NE(packed, nullptr);
  int32_t number = -1;
  m4_DBHold();
  D4SegmentStore(packed, m4blocksize(packed), kSegInternal, nullptr, 0, &number, 0, D4Thread().dv);
  (void)m4_DBFlush();
  ASSERT_GE(number, 0);
  M4Handle loaded = LoadSegmentAsHandle(number);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded), size_t(m4blocksize(loaded))), text);
  RemoveSegment(number);
  EXPECT_FALSE(D4SegmentExists(D4Thread().dv, number));
  for (M4Handle h : {plain, packed, loaded}) m4free(h);
}

}  // namespace
