// Indexes filled by a bulk scope: the entries of empty indexes are kept
// and their trees built at once, which must give trees the engine reads
// as any other (every key found, key order, counts, the checker), refuse
// duplicates as the tree does, and build early whenever anything else
// than a whole-key look-up or a store reaches a kept index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "d4recfixture.h"
#include "engine/d4bulkindex.h"
#include "engine/d4open.h"
#include "engine/d4version.h"

namespace {

class BulkIndex : public RecordTest {
 protected:
  // Items with codes in a shuffled order (the code key then arrives out of
  // order, the quantity key partly in order).
  std::vector<Item> Items(int n, uint32_t seed) {
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) order[size_t(i)] = i;
    std::mt19937 rnd(seed);
    std::shuffle(order.begin(), order.end(), rnd);
    std::vector<Item> out;
    for (int i : order) {
      char code[16];
      std::snprintf(code, sizeof code, "C%05d", i);
      out.push_back({code, std::string("Name of ") + code, i / 3, ""});
    }
    return out;
  }
  // Every item is found by each key under its id; the code key's loop
  // gives the codes in order; the counts match.
  void ExpectFound(const std::vector<Item>& items, const std::vector<int32_t>& ids) {
    for (size_t i = 0; i < items.size(); i++)
      for (const char* key : {"Key0", "Key1", "Key2"}) ASSERT_EQ(Find(key, items[i]), ids[i]) << key << " " << items[i].code;
    for (const char* key : {"Key0", "Key1", "Key2"}) EXPECT_EQ(Count(key), int32_t(items.size())) << key;
    std::vector<std::string> codes;
    for (const Item& it : items) codes.push_back(it.code);
    std::sort(codes.begin(), codes.end());
    int32_t position = 0, recid = -1;
    for (const std::string& code : codes) {
      TestImage img(reg);
      ASSERT_TRUE(D4RecordLoopStep(reg, "Key0", 1, &position, img.bytes.data(), &recid, 1, nullptr, false, nullptr));
      ASSERT_EQ(FromHost(img).code, code);
    }
    TestImage img(reg);
    EXPECT_FALSE(D4RecordLoopStep(reg, "Key0", 1, &position, img.bytes.data(), &recid, 1, nullptr, false, nullptr));
  }
  // Stores every item, each taken, their ids in order.
  void StoreAll(const std::vector<Item>& items, std::vector<int32_t>* ids) {
    for (const Item& it : items) {
      ids->push_back(StoreItem(it));
      ASSERT_GT(ids->back(), 0) << it.code;
    }
  }
  // The transaction committed: its trees find every item and pass the
  // checker, and find every item again after a reopen.
  void ExpectWholeAfterCommit(const std::vector<Item>& items, const std::vector<int32_t>& ids) {
    D4DiskFlush();
    ExpectFound(items, ids);
    ExpectCheckerPasses();
    Reopen();
    ExpectFound(items, ids);
  }
};

// A transaction of 3000 stores into empty indexes: the duplicates that
// come while the entries are kept (of early and of the latest entries)
// are refused with their key's name and change nothing; the built trees
// find every record, in order, after the commit and after a reopen, and
// the checker passes.
TEST_F(BulkIndex, BuiltTreesFindEveryKeyAndDuplicatesAreRefused) {
  const std::vector<Item> items = Items(3000, 7);
  std::vector<int32_t> ids;
  D4DiskHold();
  {
    D4BulkIndexScope scope;
    ASSERT_NO_FATAL_FAILURE(StoreAll(items, &ids));
    EXPECT_TRUE(D4BulkIndexesKept());
    struct Case {
      Item item;
      const char* key;
    } cases[] = {
        {{items[10].code, "Another name", 1, ""}, "Key0"},
        {{"D00001", items[20].name, 1, ""}, "Key1"},
        // The last stores, not yet in the kept table when they clash.
        {{items.back().code, "Another name", 1, ""}, "Key0"},
        {{"D00002", items[items.size() - 2].name, 1, ""}, "Key1"},
    };
    for (const Case& c : cases) {
      const int32_t segs = int32_t(D4Hdr32(V(), kHdrSegCount));
      std::string clash;
      EXPECT_EQ(StoreItem(c.item, &clash), -1);
      EXPECT_EQ(clash, c.key);
      EXPECT_EQ(int32_t(D4Hdr32(V(), kHdrSegCount)), segs);
    }
  }
  EXPECT_FALSE(D4BulkIndexesKept());
  ExpectWholeAfterCommit(items, ids);
}

// Reads and changes that need a kept index's tree build it first, and the
// stores after that go into the tree: each read sees every record stored
// before it, and at the end every record is found once.
TEST_F(BulkIndex, OtherOperationsBuildTheTreeFirst) {
  const std::vector<Item> items = Items(900, 11);
  std::vector<Item> done;
  std::vector<int32_t> ids;
  struct Case {
    const char* what;
    std::function<void()> op;
  } cases[] = {
      {"count", [&] { EXPECT_EQ(Count("Key1"), int32_t(done.size())); }},
      {"first by logical number",
       [&] {
         std::string least = done[0].code;
         for (const Item& it : done) least = std::min(least, it.code);
         TestImage img(reg);
         int32_t recid = -1;
         ASSERT_TRUE(
             D4RecordReadLogicalNr(reg, "Key0", 1, img.bytes.data(), &recid, 1, nullptr, false, false, nullptr));
         EXPECT_EQ(FromHost(img).code, least);
       }},
      {"update of a kept record",
       [&] {
         Item changed = done[0];
         changed.qty = 99999;
         ASSERT_TRUE(UpdateItem(ids[0], changed));
         ASSERT_TRUE(UpdateItem(ids[0], done[0]));
       }},
  };
  D4DiskHold();
  {
    D4BulkIndexScope scope;
    size_t next = 0;
    for (const Case& c : cases) {
      for (size_t n = 0; n < 300; n++, next++) {
        done.push_back(items[next]);
        ids.push_back(StoreItem(items[next]));
        ASSERT_GT(ids.back(), 0);
      }
      SCOPED_TRACE(c.what);
      c.op();
    }
  }
  D4DiskFlush();
  ExpectFound(done, ids);
  ExpectCheckerPasses();
}

// Out-of-order indexes large enough to be sorted on threads of their own
// while the trees are written one after the other: each tree holds every
// entry, in order, and the checker passes, also after a reopen.
TEST_F(BulkIndex, LargeIndexesSortedTogetherBuildWholeTrees) {
  const std::vector<Item> items = Items(20000, 5);
  std::vector<int32_t> ids;
  D4DiskHold();
  {
    D4BulkIndexScope scope;
    ASSERT_NO_FATAL_FAILURE(StoreAll(items, &ids));
    EXPECT_TRUE(D4BulkIndexesKept());
  }
  EXPECT_FALSE(D4BulkIndexesKept());
  ExpectWholeAfterCommit(items, ids);
}

}  // namespace
