#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"

namespace {

constexpr int kData = kM4AreaChunkData;

// Distinct bytes, so that a misplaced run shows.
std::string Pattern(int n, int seed = 0) {
  std::string s(size_t(n), '\0');
  for (int i = 0; i < n; i++) s[size_t(i)] = char((i * 7 + seed * 13 + i / 251) & 0xFF);
  return s;
}

void Append(m4area* area, const std::string& bytes) { AddToM4Area(area, bytes.data(), int(bytes.size())); }

m4area* AreaOf(const std::string& bytes) {
  m4area* area = NewM4Area();
  Append(area, bytes);
  return area;
}

// The chunks in ring order, after checking that the ring is whole: every
// next has its prev pointing back, and every chunk's block is itself.
std::vector<m4area*> Chunks(m4area* area) {
  std::vector<m4area*> chunks;
  m4area* chunk = area;
  do {
    EXPECT_EQ(chunk->next->prev, chunk);
    EXPECT_EQ(chunk->block, static_cast<void*>(chunk));
    EXPECT_LE(chunk->used, kData);
    chunks.push_back(chunk);
    chunk = chunk->next;
  } while (chunk != area && chunks.size() < 100000);
  return chunks;
}

std::vector<int> Used(m4area* area) {
  std::vector<int> used;
  for (m4area* chunk : Chunks(area)) used.push_back(chunk->used);
  return used;
}

std::string Content(m4area* area) {
  std::string s;
  for (m4area* chunk : Chunks(area)) s.append(reinterpret_cast<const char*>(chunk->data), chunk->used);
  return s;
}

std::string Flat(const hstring& s) { return std::string(s.data() ? s.data() : "", size_t(s.length())); }

// Marks the line cache as set, as the line reader leaves it.
void SetLineCache(m4area* area) {
  area->line_chunk = area->prev;
  area->line_offset = 3;
  area->line_number = 7;
}

}  // namespace

TEST(Area, NewAreaIsOneEmptyChunkFillingAnAllocatorBlock) {
  M4AreaOwner area(NewM4Area());
  EXPECT_EQ(Used(area.get()), std::vector<int>{0});
  EXPECT_EQ(area->next, area.get());
  EXPECT_EQ(area->line_chunk, nullptr);
  EXPECT_EQ(M4AreaGetSize(area.get()), 0u);
  EXPECT_EQ(mm_block_order(area.get()), 9);
  EXPECT_EQ(m4blocksize(area.get()), 8176);

  EXPECT_EQ(M4AreaToHandle(area.get()), nullptr);
  hstring text;
  text.copyc("old");
  M4AreaToHStr(area.get(), text);
  EXPECT_EQ(text.length(), 0);

  // Null areas.
  EXPECT_EQ(M4AreaGetSize(nullptr), 0u);
  EXPECT_EQ(M4AreaToHandle(nullptr), nullptr);
  text.copyc("old");
  M4AreaToHStr(nullptr, text);
  EXPECT_EQ(text.length(), 0);
  FreeM4Area(nullptr);
  AddToM4Area(nullptr, "x", 1);
}

TEST(Area, AppendsFillTheTailAndAddChunksAfterIt) {
  struct Case {
    int n;
    std::vector<int> used;
  };
  const Case cases[] = {
      {0, {0}},
      {kData, {kData}},
      {kData + 1, {kData, 1}},
      {3 * kData + 5, {kData, kData, kData, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::string bytes = Pattern(c.n);
    M4AreaOwner area(AreaOf(bytes));
    EXPECT_EQ(Used(area.get()), c.used);
    EXPECT_EQ(M4AreaGetSize(area.get()), uint32_t(c.n));
    EXPECT_EQ(Content(area.get()), bytes);
  }
}

TEST(Area, SmallAppendsAddUpAndNeverMoveEarlierBytes) {
  M4AreaOwner area(NewM4Area());
  std::string expected;
  std::vector<m4area*> before;
  for (int i = 0; i < 3000; i++) {
    std::string piece = Pattern(1 + i % 17, i);
    Append(area.get(), piece);
    expected += piece;
    if (i == 1000) before = Chunks(area.get());
  }
  std::vector<m4area*> after = Chunks(area.get());
  ASSERT_GT(after.size(), before.size());
  for (size_t i = 0; i < before.size(); i++) EXPECT_EQ(after[i], before[i]);
  EXPECT_EQ(Content(area.get()), expected);
}

TEST(Area, AValueIsSplitWhereTheTailRunsOut) {
  M4AreaOwner area(AreaOf(Pattern(kData - 1)));
  Append(area.get(), "AB");
  EXPECT_EQ(Used(area.get()), (std::vector<int>{kData, 1}));
  EXPECT_EQ(area->data[kData - 1], 'A');
  EXPECT_EQ(area->next->data[0], 'B');
}

TEST(Area, AppendsThatAddNothing) {
  M4AreaOwner area(AreaOf("abc"));
  AddToM4Area(area.get(), "xyz", 0);
  AddToM4Area(area.get(), "xyz", -3);
  AddCstrToM4Area(area.get(), nullptr);
  AddHstrToM4Area(area.get(), hstring());
  EXPECT_EQ(Content(area.get()), "abc");

  hstring text;
  text.copyc("de");
  AddHstrToM4Area(area.get(), text);
  AddCstrToM4Area(area.get(), "fg");
  EXPECT_EQ(Content(area.get()), "abcdefg");
}

TEST(Area, AppendFromTheAreaItself) {
  std::string bytes = Pattern(kData - 10);
  M4AreaOwner area(AreaOf(bytes));
  // 100 bytes of the head appended: they straddle into a new chunk.
  AddToM4Area(area.get(), area->data + 5, 100);
  EXPECT_EQ(Content(area.get()), bytes + bytes.substr(5, 100));
}

TEST(Area, CutLeft) {
  const std::string bytes = Pattern(2 * kData + 100);
  struct Case {
    int n;
    std::vector<int> used;
    int chunksGone;  // chunks released behind the head
  };
  const Case cases[] = {
      {-5, {kData, kData, 100}, 0},
      {0, {kData, kData, 100}, 0},
      {10, {kData - 10, kData, 100}, 0},
      {kData, {kData, 100}, 1},  // exactly the head's bytes
      {kData + 6, {kData - 6, 100}, 1},
      {2 * kData, {100}, 2},
      {2 * kData + 100, {0}, 2},  // all of it: one empty chunk
      {5 * kData, {0}, 2},        // more than all of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    m4area* area = AreaOf(bytes);
    std::vector<m4area*> original = Chunks(area);
    SetLineCache(area);
    M4AreaCutLeft(&area, c.n);
    // The head keeps its address: writers (an archive into the area)
    // hold it.
    EXPECT_EQ(area, original[0]);
    EXPECT_EQ(Chunks(area).size(), original.size() - size_t(c.chunksGone));
    EXPECT_EQ(Used(area), c.used);
    EXPECT_EQ(Content(area), bytes.substr(size_t(std::min(std::max(c.n, 0), int(bytes.size())))));
    EXPECT_EQ(area->line_chunk, nullptr);
    FreeM4Area(area);
  }
  m4area* none = nullptr;
  M4AreaCutLeft(&none, 5);
  EXPECT_EQ(none, nullptr);
}

TEST(Area, CutLeftPassesOverEmptyChunks) {
  // An insertion of nothing leaves an empty chunk in front.
  m4area* area = AreaOf("abcdef");
  InsertBeforeM4Area(area, nullptr, 0);
  ASSERT_EQ(Used(area), (std::vector<int>{0, 6}));
  M4AreaCutLeft(&area, 2);
  EXPECT_EQ(Used(area), std::vector<int>{4});
  EXPECT_EQ(Content(area), "cdef");
  FreeM4Area(area);
}

TEST(Area, MergeFromAOneChunkSourceCopiesAndLeavesItAlone) {
  M4AreaOwner dst(AreaOf("head:"));
  M4AreaOwner src(AreaOf("tail"));
  MergeAreas(dst.get(), src.get());
  EXPECT_EQ(Content(dst.get()), "head:tail");
  EXPECT_EQ(Content(src.get()), "tail");
  EXPECT_EQ(Used(src.get()), std::vector<int>{4});
}

TEST(Area, MergeFromALongerSourceMovesItsChunksAndEmptiesIt) {
  std::string first = Pattern(100, 1), second = Pattern(2 * kData + 7, 2);
  M4AreaOwner dst(AreaOf(first));
  M4AreaOwner src(AreaOf(second));
  std::vector<m4area*> srcChunks = Chunks(src.get());
  SetLineCache(src.get());
  MergeAreas(dst.get(), src.get());

  // The source's head bytes are copied (filling dst's head and one new
  // chunk); its other two chunks now belong to dst as they were.
  EXPECT_EQ(Used(dst.get()), (std::vector<int>{kData, 100, kData, 7}));
  std::vector<m4area*> dstChunks = Chunks(dst.get());
  EXPECT_EQ(dstChunks[2], srcChunks[1]);
  EXPECT_EQ(dstChunks[3], srcChunks[2]);
  EXPECT_EQ(Content(dst.get()), first + second);

  EXPECT_EQ(Used(src.get()), std::vector<int>{0});
  EXPECT_EQ(src->line_chunk, nullptr);
  // The emptied source is usable again.
  Append(src.get(), "again");
  EXPECT_EQ(Content(src.get()), "again");
  EXPECT_EQ(Content(dst.get()), first + second);
}

TEST(Area, MergeWithANullOrTheSameArea) {
  M4AreaOwner src(AreaOf(Pattern(kData + 3)));
  MergeAreas(nullptr, src.get());
  EXPECT_EQ(Content(src.get()), Pattern(kData + 3));
  MergeAreas(src.get(), nullptr);
  EXPECT_EQ(Content(src.get()), Pattern(kData + 3));

  MergeAreas(src.get(), src.get());
  EXPECT_EQ(Content(src.get()), Pattern(kData + 3) + Pattern(kData + 3));
}

TEST(Area, InsertInFrontKeepsTheHeadAddress) {
  const std::string old = Pattern(kData + 50, 3);
  struct Case {
    int n;
    std::vector<int> used;
  };
  const Case cases[] = {
      {0, {0, kData, 50}},  // nothing inserted, one chunk more
      {10, {10, kData, 50}},
      {9000, {kData, 9000 - kData, kData, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::string front = Pattern(c.n, 4);
    M4AreaOwner area(AreaOf(old));
    m4area* head = area.get();
    SetLineCache(head);
    InsertBeforeM4Area(head, front.data(), c.n);
    EXPECT_EQ(area.get(), head);
    EXPECT_EQ(Used(head), c.used);
    EXPECT_EQ(Content(head), front + old);
    EXPECT_EQ(head->line_chunk, nullptr);
  }
}

TEST(Area, InsertInFrontOfAOneChunkAreaAndFromItsOwnBytes) {
  M4AreaOwner area(AreaOf("body"));
  InsertBeforeM4Area(area.get(), "hdr:", 4);
  EXPECT_EQ(Used(area.get()), (std::vector<int>{4, 4}));
  EXPECT_EQ(Content(area.get()), "hdr:body");
  // Headers are built back to front.
  InsertBeforeM4Area(area.get(), "len=8;", 6);
  EXPECT_EQ(Content(area.get()), "len=8;hdr:body");
  // Its own first bytes, which live in the head until they move.
  InsertBeforeM4Area(area.get(), area->data, 3);
  EXPECT_EQ(Content(area.get()), "lenlen=8;hdr:body");
  InsertBeforeM4Area(nullptr, "x", 1);
}

TEST(Area, InsertAreaBeforeArea) {
  M4AreaOwner dst(AreaOf("world"));
  InsertAreaBeforeArea(nullptr, dst.get());
  EXPECT_EQ(Content(dst.get()), "world");
  EXPECT_EQ(Used(dst.get()), (std::vector<int>{0, 5}));

  std::string big = Pattern(kData + 20, 5);
  M4AreaOwner src(AreaOf(big));
  InsertAreaBeforeArea(src.get(), dst.get());
  EXPECT_EQ(Content(dst.get()), big + "world");
  EXPECT_EQ(Content(src.get()), big);

  M4AreaOwner self(AreaOf("ab"));
  InsertAreaBeforeArea(self.get(), self.get());
  EXPECT_EQ(Content(self.get()), "abab");
}

TEST(Area, DupCopiesTheChunkStructureAndStartsWithAnEmptyLineCache) {
  // An irregular ring: an inserted front, a merged middle.
  M4AreaOwner area(AreaOf(Pattern(kData + 9, 6)));
  InsertBeforeM4Area(area.get(), "front", 5);
  M4AreaOwner more(AreaOf(Pattern(2 * kData, 7)));
  MergeAreas(area.get(), more.get());
  SetLineCache(area.get());

  M4AreaOwner copy(DupM4Area(area.get()));
  EXPECT_EQ(Used(copy.get()), Used(area.get()));
  EXPECT_EQ(Content(copy.get()), Content(area.get()));
  EXPECT_EQ(copy->line_chunk, nullptr);
  for (m4area* mine : Chunks(copy.get()))
    for (m4area* theirs : Chunks(area.get())) ASSERT_NE(mine, theirs);

  std::string before = Content(area.get());
  Append(copy.get(), "only in the copy");
  m4area* raw = copy.release();
  M4AreaCutLeft(&raw, 3);
  copy.reset(raw);
  EXPECT_EQ(Content(area.get()), before);
  EXPECT_EQ(DupM4Area(nullptr), nullptr);
}

TEST(Area, SetSizeEmptiesToTheSameHeadChunk) {
  M4AreaOwner area(AreaOf(Pattern(3 * kData)));
  m4area* head = area.get();
  SetLineCache(head);
  M4AreaSetSize(head, 12345);
  EXPECT_EQ(area.get(), head);
  EXPECT_EQ(Used(head), std::vector<int>{0});
  EXPECT_EQ(head->line_chunk, nullptr);
  Append(head, "reused");
  EXPECT_EQ(Content(head), "reused");
}

TEST(Area, FlatteningReadsEveryChunkInRingOrder) {
  M4AreaOwner area(AreaOf(Pattern(kData + 1, 8)));
  InsertBeforeM4Area(area.get(), "<<", 2);
  Append(area.get(), ">>");
  std::string expected = "<<" + Pattern(kData + 1, 8) + ">>";

  hstring text;
  text.copyc("replaced");
  M4AreaToHStr(area.get(), text);
  EXPECT_EQ(Flat(text), expected);

  handle_dummy_struct* handle = M4AreaToHandle(area.get());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(m4blocksize(handle), int(expected.size()));
  EXPECT_EQ(std::memcmp(handle, expected.data(), expected.size()), 0);
  m4free(handle);
}

TEST(Area, AreaFreedOnAnotherThreadGoesBackToItsMaker) {
  m4area* area = AreaOf(Pattern(3 * kData));  // three 8 KiB chunks
  int before = mm_free_count(9);
  std::thread other([area] {
    init_thread_mm();
    FreeM4Area(area);
    mm_shutdown_this_thread();
  });
  other.join();
  EXPECT_EQ(mm_free_count(9), before);
  mm_thread_cleanup_now();
  EXPECT_EQ(mm_free_count(9), before + 3);
}
