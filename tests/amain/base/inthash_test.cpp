#include "base/inthash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

void* V(intptr_t n) { return reinterpret_cast<void*>(n); }
std::vector<intptr_t> g_disposed;
void Record(void* value) { g_disposed.push_back(reinterpret_cast<intptr_t>(value)); }

class IntHash : public ::testing::Test {
 protected:
  void SetUp() override { g_disposed.clear(); }
};

TEST_F(IntHash, BucketsOfKnownKeys) {
  const struct {
    int32_t key;
    int b256, b4096, b65536;
  } cases[] = {
      {1, 1, 257, 256},
      {0x12345678, 8, 3114, 19524},
      {-1, 0, 204, 0},
      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inthash::bucket_for(c.key, kIntHash256), c.b256) << c.key;
    EXPECT_EQ(inthash::bucket_for(c.key, kIntHash4096), c.b4096) << c.key;
    EXPECT_EQ(inthash::bucket_for(c.key, kIntHash65536), c.b65536) << c.key;
  }
  EXPECT_EQ(inthash::bucket_for(12345, 1000), 0);
}

TEST_F(IntHash, SharedBucketsAndDuplicates) {
  inthash table(Record, kIntHash256);
  table.insert_tag(1, V(10));
  table.insert_tag(256, V(20));  // bucket 1 as well, in front
  table.insert_tag(0, V(30));
  table.insert_tag(257, V(40));  // bucket 0, in front of key 0
  EXPECT_EQ(table.find_tag(1), V(10));
  EXPECT_EQ(table.find_tag(256), V(20));
  EXPECT_EQ(table.find_tag(0), V(30));
  EXPECT_EQ(table.find_tag(257), V(40));
  EXPECT_EQ(table.find_tag(2), nullptr);
  std::vector<int32_t> keys;
  hash_iterator it;
  int32_t key;
  while (table.get_next_bucket(it, &key)) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<int32_t>{257, 0, 256, 1}));

  table.insert_tag(5, V(1));
  table.insert_tag(5, V(2));
  EXPECT_EQ(table.find_tag(5), V(2));
  EXPECT_EQ(table.count_tags(), 6);
  table.delete_tag(5);
  EXPECT_EQ(g_disposed, std::vector<intptr_t>{2});
  EXPECT_EQ(table.find_tag(5), V(1));
}

TEST_F(IntHash, SetReplaceAndDeleteHandValuesOn) {
  inthash table(Record, kIntHash4096);
  table.replace_tag(3, V(1), true);  // absent: nothing
  EXPECT_EQ(table.count_tags(), 0);
  table.set_tag(3, nullptr);         // absent: added
  EXPECT_EQ(table.count_tags(), 1);
  table.set_tag(3, V(4));            // the null value is handed on too
  EXPECT_EQ(g_disposed, std::vector<intptr_t>{0});
  table.replace_tag(3, V(5), false);
  EXPECT_EQ(g_disposed.size(), 1u);
  table.replace_tag(3, V(6), true);
  EXPECT_EQ(g_disposed, (std::vector<intptr_t>{0, 5}));
  table.set_tag(3, nullptr);
  table.delete_tag(3);
  EXPECT_EQ(g_disposed, (std::vector<intptr_t>{0, 5, 6, 0}));
  EXPECT_EQ(table.count_tags(), 0);
  table.delete_tag(3);
  EXPECT_EQ(g_disposed.size(), 4u);
}

TEST_F(IntHash, ClearingAndDestructionDisposeEveryEntry) {
  {
    inthash table(Record, kIntHash256, pthread_self(), "slot hash");
    table.insert_tag(1, V(1));
    table.insert_tag(1, nullptr);
    table.delete_all_tags();
    EXPECT_EQ(g_disposed, (std::vector<intptr_t>{0, 1}));
    EXPECT_EQ(table.count_tags(), 0);
    EXPECT_EQ(table.find_tag(1), nullptr);
    table.insert_tag(2, V(2));
  }
  EXPECT_EQ(g_disposed.back(), 2);
  // Without a callback the values stay the caller's.
  g_disposed.clear();
  inthash plain(nullptr, kIntHash256);
  plain.insert_tag(1, V(1));
  plain.set_tag(1, V(2));
  plain.delete_tag(1);
  EXPECT_TRUE(g_disposed.empty());
}

TEST_F(IntHash, PositionsAndIterators) {
  inthash table(nullptr, kIntHash4096);
  table.insert_tag(100, V(1));
  table.insert_tag(-7, V(2));
  table.insert_tag(4000, V(3));
  int32_t key = 12345;
  EXPECT_EQ(table.get_n_bucket(3, &key), nullptr);
  EXPECT_EQ(key, 12345);

  std::vector<void*> walk;
  hash_iterator it;
  while (void* value = table.get_next_bucket(it, &key)) {
    walk.push_back(value);
    EXPECT_EQ(table.get_n_bucket(int(walk.size()) - 1, nullptr), value);
  }
  EXPECT_EQ(walk.size(), 3u);
  EXPECT_EQ(it.bucket, 4096);
  EXPECT_EQ(table.get_next_bucket(it, &key), nullptr);

  // From the last entry there is nothing more; from an absent key the step
  // starts at the first entry.
  int32_t last;
  (void)table.get_n_bucket(2, &last);
  it = table.pos_of_tag2(last);
  EXPECT_EQ(table.get_next_bucket(it, nullptr), nullptr);
  it = table.pos_of_tag2(55);
  EXPECT_EQ(it.bucket, -1);
  EXPECT_EQ(table.get_next_bucket(it, nullptr), walk[0]);
  // From the first entry, the next one is the second in table order.
  int32_t first;
  (void)table.get_n_bucket(0, &first);
  it = table.pos_of_tag2(first);
  EXPECT_EQ(table.get_next_bucket(it, nullptr), walk[1]);
}

TEST_F(IntHash, RemovingTheReturnedEntryPassesOverItsFollower) {
  inthash table(nullptr, kIntHash256);
  table.insert_tag(1, V(1));
  table.insert_tag(256, V(2));
  table.insert_tag(65536, V(3));  // all three in bucket 1: 65536, 256, 1
  hash_iterator it;
  int32_t key;
  EXPECT_EQ(table.get_next_bucket(it, &key), V(3));
  table.delete_tag(key);
  EXPECT_EQ(table.get_next_bucket(it, &key), V(1));
  EXPECT_EQ(table.get_next_bucket(it, &key), nullptr);
}

TEST_F(IntHash, ManyKeysInEverySize) {
  for (kIntHashSz size : {kIntHash256, kIntHash4096, kIntHash65536}) {
    inthash table(nullptr, size);
    const int n = 20000;
    for (int i = 0; i < n; i++) table.insert_tag(i * 7 - 5000, V(i + 1));
    ASSERT_EQ(table.count_tags(), n);
    for (int i = 0; i < n; i += 2) table.delete_tag(i * 7 - 5000);
    for (int i = 0; i < n; i++) {
      ASSERT_EQ(table.find_tag(i * 7 - 5000), i % 2 ? V(i + 1) : nullptr) << size << " " << i;
    }
    std::set<void*> seen;
    hash_iterator it;
    while (void* value = table.get_next_bucket(it, nullptr)) seen.insert(value);
    EXPECT_EQ(seen.size(), size_t(n / 2));
  }
}

// Inserts, sets and deletes on a few crowded buckets against a plain model
// of the chains (newest first): the head of a chain is kept apart from the
// rest, so removing or replacing it, or the entry after it, must leave
// every chain, the table order and the values handed on as the model says.
TEST_F(IntHash, CrowdedChainsFollowAModel) {
  inthash table(Record, kIntHash256);
  std::map<int, std::deque<std::pair<int32_t, intptr_t>>> model;  // bucket -> chain
  std::vector<intptr_t> disposed;
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u, int(state >> 16); };
  // Fifteen keys in buckets 0..3: chains of up to six keys, duplicates
  // on top.
  const int32_t keys[] = {0, 1, 2, 3, 256, 257, 258, 259, 512, 513, 514, 515, 0x10000, 0x10001, 0x01000000};
  for (int step = 0; step < 3000; step++) {
    const int32_t key = keys[next() % 15];
    auto& chain = model[inthash::bucket_for(key, kIntHash256)];
    auto found = std::find_if(chain.begin(), chain.end(), [key](const auto& e) { return e.first == key; });
    const intptr_t value = step + 1;
    switch (next() % 4) {
      case 0:
      case 1:
        table.insert_tag(key, V(value));
        chain.push_front({key, value});
        break;
      case 2:
        table.set_tag(key, V(value));
        if (found != chain.end()) {
          disposed.push_back(found->second);
          found->second = value;
        } else {
          chain.push_front({key, value});
        }
        break;
      default:
        table.delete_tag(key);
        if (found != chain.end()) {
          disposed.push_back(found->second);
          chain.erase(found);
        }
        break;
    }
    ASSERT_EQ(g_disposed, disposed) << step;
    if (step % 100 != 99) continue;
    std::vector<std::pair<int32_t, intptr_t>> want;
    for (const auto& [bucket, entries] : model) want.insert(want.end(), entries.begin(), entries.end());
    std::vector<std::pair<int32_t, intptr_t>> got;
    hash_iterator it;
    int32_t k;
    while (void* v = table.get_next_bucket(it, &k)) got.emplace_back(k, reinterpret_cast<intptr_t>(v));
    ASSERT_EQ(got, want) << step;
    ASSERT_EQ(table.count_tags(), int(want.size()));
    for (int32_t probe : keys) {
      const auto& entries = model[inthash::bucket_for(probe, kIntHash256)];
      auto first = std::find_if(entries.begin(), entries.end(), [probe](const auto& e) { return e.first == probe; });
      ASSERT_EQ(table.find_tag(probe), first == entries.end() ? nullptr : V(first->second)) << step;
    }
  }
  table.delete_all_tags();
  EXPECT_EQ(table.count_tags(), 0);
  for (int32_t probe : keys) EXPECT_EQ(table.find_tag(probe), nullptr);
}

}  // namespace
