#include "base/stringhash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "startup/m4global.h"
#include "testtext.h"

// The character-table fixtures of lang_test.cpp.
namespace {

// Values are small integers disguised as pointers; the dispose callback
// records what it was given.
void* HashV(intptr_t n) { return reinterpret_cast<void*>(n); }
std::vector<intptr_t> g_hash_disposed;
void RecordDisposed(void* value) { g_hash_disposed.push_back(reinterpret_cast<intptr_t>(value)); }
void* Plus1000(void* value) { return HashV(reinterpret_cast<intptr_t>(value) + 1000); }

class StringHash : public ::testing::Test {
 protected:
  void SetUp() override { g_hash_disposed.clear(); }
};

TEST_F(StringHash, BucketOfKnownKeys) {
  EXPECT_EQ(stringhash_bucket("", 0), 0);
  EXPECT_EQ(stringhash_bucket("A", 1), 496);
  EXPECT_EQ(stringhash_bucket("ABC", 3), 225);
  // Bytes count as 0..255, not as signed chars.
  EXPECT_NE(stringhash_bucket("\xE9", 1), stringhash_bucket("\x69", 1));
}

TEST_F(StringHash, KeysAreStoredUpperCased) {
  stringhash table(nullptr);
  table.insert_tag(H("abc"), HashV(1));
  EXPECT_EQ(table.find_tag(H("abc")), nullptr);
  EXPECT_EQ(table.find_tag(H("ABC")), HashV(1));
  EXPECT_EQ(table.find_utag(H("aBc")), HashV(1));
  const unsigned char pkey[] = {3, 'a', 'b', 'C'};
  EXPECT_EQ(table.find_ptag(pkey), HashV(1));
  EXPECT_EQ(FindFromPstr(table, pkey), HashV(1));
  hstring key;
  EXPECT_EQ(table.get_first_tag(key), HashV(1));
  EXPECT_EQ(S(key), "ABC");
  // Only letters change.
  table.insert_tag(H("x-1_{"), HashV(2));
  EXPECT_EQ(table.find_tag(H("X-1_{")), HashV(2));
}

TEST_F(StringHash, EmptyAndLongKeys) {
  stringhash table(nullptr);
  table.insert_tag(hstring(), HashV(1));
  std::string lower(1000, 'q');
  std::string upper(1000, 'Q');
  table.insert_tag(H(lower), HashV(2));
  EXPECT_EQ(table.find_tag(hstring()), HashV(1));
  EXPECT_EQ(table.find_utag(H(lower)), HashV(2));
  EXPECT_EQ(table.find_tag(H(upper)), HashV(2));
  EXPECT_EQ(table.find_utag(H(upper.substr(1))), nullptr);
  hstring key;
  EXPECT_EQ(table.get_n_bucket(0, key), HashV(1));  // bucket 0 comes first
  EXPECT_EQ(key.length(), 0);
}

TEST_F(StringHash, DuplicatesNewestFirst) {
  stringhash table(RecordDisposed);
  table.insert_tag(H("key"), HashV(1));
  table.insert_utag(H("KEY"), HashV(2));
  EXPECT_EQ(table.find_utag(H("key")), HashV(2));
  EXPECT_EQ(table.find_n_tag(H("KEY"), 0), HashV(2));
  EXPECT_EQ(table.find_n_tag(H("KEY"), 1), HashV(1));
  EXPECT_EQ(table.find_n_tag(H("KEY"), 2), nullptr);
  EXPECT_EQ(table.find_n_tag(H("key"), 0), nullptr);
  EXPECT_EQ(table.count_buckets(), 2);
  table.delete_tag(H("Key"));
  EXPECT_EQ(g_hash_disposed, std::vector<intptr_t>{2});
  EXPECT_EQ(table.find_utag(H("key")), HashV(1));
  EXPECT_EQ(table.count_buckets(), 1);
  table.delete_tag(H("absent"));
  EXPECT_EQ(table.count_buckets(), 1);
}

TEST_F(StringHash, SetTagReplacesOrInserts) {
  stringhash table(RecordDisposed);
  table.set_tag(H("a"), nullptr);  // absent: inserted
  EXPECT_EQ(table.count_buckets(), 1);
  table.set_tag(H("A"), HashV(5));     // present: the old value, null too, goes
  table.set_tag(H("a"), HashV(6));
  EXPECT_EQ(g_hash_disposed, (std::vector<intptr_t>{0, 5}));
  EXPECT_EQ(table.count_buckets(), 1);
  EXPECT_EQ(table.find_tag(H("A")), HashV(6));
}

// utag_value probes once for both the look-up and the insert: the slot it
// fills must be the key's own also when the index grows on the way, and
// an existing key (in any case, duplicated or not) must give its newest
// entry's value.
TEST_F(StringHash, UtagValueFindsOrAddsThroughGrowth) {
  stringhash table(RecordDisposed);
  table.insert_tag(H("dup"), HashV(1));
  table.insert_tag(H("dup"), HashV(2));
  bool added = true;
  EXPECT_EQ(table.utag_value(H("Dup"), &added), HashV(2));
  EXPECT_FALSE(added);
  for (int i = 0; i < 100; i++) {  // the index grows from 16 slots several times
    void*& v = table.utag_value(H((NumberedText("k", i)).c_str()), &added);
    ASSERT_TRUE(added) << i;
    ASSERT_EQ(v, nullptr);
    v = HashV(100 + i);
  }
  for (int i = 0; i < 100; i++) {
    std::string k = NumberedText("K", i);
    EXPECT_EQ(table.utag_value(H(k.c_str()), &added), HashV(100 + i)) << k;
    EXPECT_FALSE(added);
    EXPECT_EQ(table.find_tag(H(k.c_str())), HashV(100 + i)) << k;
  }
  EXPECT_EQ(table.count_buckets(), 102);
  table.delete_tag(H("k7"));
  EXPECT_EQ(g_hash_disposed, std::vector<intptr_t>{107});
  EXPECT_TRUE((table.utag_value(H("K7"), &added) == nullptr) && added);
  EXPECT_EQ(table.count_buckets(), 102);
}

TEST_F(StringHash, DeleteAllDisposesEveryValueOnce) {
  {
    stringhash table(RecordDisposed);
    table.insert_tag(H("a"), HashV(1));
    table.insert_tag(H("a"), HashV(2));
    table.insert_tag(H("b"), nullptr);  // null values are not handed on
    table.insert_tag(H("c"), HashV(3));
    table.delete_all_tags();
    EXPECT_EQ(g_hash_disposed.size(), 3u);
    EXPECT_EQ(table.count_buckets(), 0);
    EXPECT_EQ(table.find_utag(H("a")), nullptr);
    table.insert_tag(H("d"), HashV(4));  // still usable; the destructor disposes
  }
  EXPECT_EQ(g_hash_disposed.back(), 4);
  EXPECT_EQ(g_hash_disposed.size(), 4u);
}

// A table whose entries are numbered by their keys, many per bucket.
void Fill(stringhash& table, int n) {
  for (int i = 0; i < n; i++) table.insert_tag(H(NumberedText("k", i)), HashV(i + 1));
}

TEST_F(StringHash, WalksVisitEveryEntryOnceInTableOrder) {
  stringhash table(nullptr);
  Fill(table, 2000);
  table.insert_tag(H("k7"), HashV(9999));  // a duplicate, in front of the older
  const int n = table.count_buckets();
  ASSERT_EQ(n, 2001);

  std::vector<void*> by_position;
  int last_bucket = -1;
  for (int i = 0; i < n; i++) {
    hstring key;
    void* value = table.get_n_bucket(i, key);
    int bucket = stringhash_bucket(key.data(), key.length());
    ASSERT_GE(bucket, last_bucket);
    last_bucket = bucket;
    by_position.push_back(value);
  }
  EXPECT_EQ(std::set<void*>(by_position.begin(), by_position.end()).size(), size_t(n));
  hstring key = H("stale");
  EXPECT_EQ(table.get_n_bucket(n, key), nullptr);
  EXPECT_EQ(key.length(), 0);

  // The resumable walk gives the same entries in the same order.
  int bucket = 0, counted = 0;
  for (int i = 0; i < n; i++) {
    string_bucket* entry = table.get_next_n_bucket(i, key, false, bucket, counted, &bucket, &counted);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->value, by_position[size_t(i)]) << i;
    ASSERT_EQ(S(key), S(entry->key));
  }
  EXPECT_EQ(table.get_next_n_bucket(n, key, false, bucket, counted, &bucket, &counted), nullptr);
  EXPECT_EQ(bucket, 512);
  EXPECT_EQ(counted, n);
  EXPECT_EQ(key.length(), 0);
  EXPECT_EQ(table.get_next_n_bucket(0, key, false, 512, 0, &bucket, nullptr), nullptr);
}

TEST_F(StringHash, WalkWithRemoveAndDeleteBucketKeepValues) {
  stringhash table(RecordDisposed);
  Fill(table, 50);
  hstring key;
  int bucket = 0, counted = 0;
  // Position 0 removed each time: the walk empties the table in order.
  for (int i = 0; i < 50; i++) {
    ASSERT_NE(table.get_next_n_bucket(0, key, true, 0, 0, &bucket, &counted), nullptr);
  }
  EXPECT_EQ(table.count_buckets(), 0);
  EXPECT_TRUE(g_hash_disposed.empty());

  // Three entries of one key make one chain; the middle one goes.
  table.insert_tag(H("x"), HashV(1));
  table.insert_tag(H("x"), HashV(2));
  table.insert_tag(H("x"), HashV(3));
  string_bucket* middle = table.get_next_n_bucket(1, key, false, 0, 0, nullptr, nullptr);
  ASSERT_EQ(middle->value, HashV(2));
  table.delete_bucket(middle);
  EXPECT_EQ(table.find_n_tag(H("X"), 0), HashV(3));
  EXPECT_EQ(table.find_n_tag(H("X"), 1), HashV(1));
  EXPECT_TRUE(g_hash_disposed.empty());
}

bool KeepBetween(void* value, const hstring& low, const hstring& high) {
  std::string v = std::to_string(reinterpret_cast<intptr_t>(value));
  return v.size() == 1 && S(low) <= v && v <= S(high);
}

TEST_F(StringHash, FilterRemovesRejectedAndDisposesThem) {
  stringhash table(RecordDisposed);
  Fill(table, 9);  // values 1..9
  table.filter(KeepBetween, H("3"), H("5"));
  EXPECT_EQ(table.count_buckets(), 3);
  EXPECT_EQ(table.find_utag(H("k2")), HashV(3));
  EXPECT_EQ(table.find_utag(H("k0")), nullptr);
  EXPECT_EQ(g_hash_disposed.size(), 6u);
  table.filter(KeepBetween, H("9"), H("0"));  // rejects everything
  EXPECT_EQ(table.count_buckets(), 0);
  EXPECT_EQ(g_hash_disposed.size(), 9u);
}

TEST_F(StringHash, DuplicateReversesChainsAndCopiesValues) {
  stringhash source(RecordDisposed, Plus1000);
  source.insert_tag(H("a"), HashV(1));
  source.insert_tag(H("a"), HashV(2));
  source.insert_tag(H("b"), HashV(3));
  {
    std::unique_ptr<stringhash> copy = source.duplicate();
    EXPECT_EQ(copy->count_buckets(), 3);
    EXPECT_EQ(copy->find_tag(H("A")), HashV(1001));  // the older value first
    EXPECT_EQ(copy->find_n_tag(H("A"), 1), HashV(1002));
    EXPECT_EQ(copy->find_tag(H("B")), HashV(1003));
  }
  std::sort(g_hash_disposed.begin(), g_hash_disposed.end());
  EXPECT_EQ(g_hash_disposed, (std::vector<intptr_t>{1001, 1002, 1003}));

  // Without a duplicate callback the copy refers to the same values and
  // leaves them to the source.
  g_hash_disposed.clear();
  stringhash plain(RecordDisposed);
  plain.insert_tag(H("a"), HashV(7));
  plain.duplicate().reset();
  EXPECT_TRUE(g_hash_disposed.empty());
  EXPECT_EQ(plain.duplicate()->find_utag(H("a")), HashV(7));
}

// A model of the chains: 512 lists, newest first. Random operations on
// the table and on the model must leave them alike, whatever the table
// keeps on the side to find keys fast.
TEST_F(StringHash, RandomOperationsMatchAModelOfTheChains) {
  std::vector<std::deque<std::pair<std::string, intptr_t>>> model(512);
  stringhash table(nullptr);
  std::mt19937 random(42);
  auto pick_key = [&] { return "K" + std::to_string(random() % 300) + std::string(random() % 3 * 7, 'X'); };
  auto bucket = [](const std::string& key) { return stringhash_bucket(key.data(), int(key.size())); };
  auto newest = [&](const std::string& key, int n) -> intptr_t {
    for (const auto& [k, v] : model[size_t(bucket(key))]) {
      if (k == key && n-- == 0) return v;
    }
    return 0;
  };
  auto size = [&] {
    size_t n = 0;
    for (const auto& chain : model) n += chain.size();
    return n;
  };
  intptr_t next_value = 1;
  for (int step = 0; step < 30000; step++) {
    int op = int(random() % 100);
    std::string key = pick_key();
    if (op < 50) {
      std::string lower = key;
      lower[0] = 'k';
      table.insert_utag(H(lower), HashV(next_value));
      model[size_t(bucket(key))].emplace_front(key, next_value++);
    } else if (op < 70) {
      table.delete_tag(H(key));
      auto& chain = model[size_t(bucket(key))];
      for (auto it = chain.begin(); it != chain.end(); ++it) {
        if (it->first == key) {
          chain.erase(it);
          break;
        }
      }
    } else if (op < 80) {
      table.set_tag(H(key), HashV(next_value));
      auto& chain = model[size_t(bucket(key))];
      auto it = std::find_if(chain.begin(), chain.end(), [&](const auto& e) { return e.first == key; });
      if (it != chain.end()) {
        it->second = next_value;
      } else {
        chain.emplace_front(key, next_value);
      }
      next_value++;
    } else if (op < 95 && size() > 0) {
      // Remove the entry at a random position, by walk or by pointer.
      int n = int(random() % size());
      hstring found;
      size_t seen = 0;
      for (auto& chain : model) {
        if (seen + chain.size() > size_t(n)) {
          chain.erase(chain.begin() + (n - long(seen)));
          break;
        }
        seen += chain.size();
      }
      if (op < 88) {
        ASSERT_NE(table.get_next_n_bucket(n, found, true, 0, 0, nullptr, nullptr), nullptr);
      } else {
        table.delete_bucket(table.get_next_n_bucket(n, found, false, 0, 0, nullptr, nullptr));
      }
    } else if (op == 99 && random() % 20 == 0) {
      table.delete_all_tags();
      for (auto& chain : model) chain.clear();
    }
    ASSERT_EQ(size_t(table.count_buckets()), size()) << step;
    ASSERT_EQ(table.find_tag(H(key)), HashV(newest(key, 0))) << step;
    ASSERT_EQ(table.find_n_tag(H(key), 1), HashV(newest(key, 1))) << step;
    if (step % 3000 == 0) {
      int position = 0;
      for (const auto& chain : model) {
        for (const auto& [k, v] : chain) {
          hstring walked;
          ASSERT_EQ(table.get_n_bucket(position++, walked), HashV(v));
          ASSERT_EQ(S(walked), k);
        }
      }
    }
  }
}

// Keys fold the way the system folds text: through the Unicode upper map,
// through the thread's byte table, or the ASCII letters only.
TEST_F(StringHash, KeysFoldLikeTheSystemOnEachPath) {
  chartest::Save();
  const std::string keys[] = {"abc", "élan-x", "Straße", "\xff\x80 z", "ÿ", std::string(300, 'e') + "é"};
  for (int path = 0; path < 3; path++) {
    if (path == 0) chartest::UseRealTables(0);
    if (path == 1) ggp->upcTable = m4mappedtable{};
    if (path == 2) chartest::UseNoTables();
    for (const std::string& text : keys) {
      stringhash table(nullptr);
      table.insert_tag(H(text), HashV(1));
      hstring stored, expected;
      (void)table.get_first_tag(stored);
      UppercaseStr(H(text), expected);
      EXPECT_EQ(S(stored), S(expected)) << "path " << path << " " << text.substr(0, 20);
      EXPECT_EQ(table.find_utag(H(text)), HashV(1));
      EXPECT_EQ(table.find_tag(expected), HashV(1));
    }
    stringhash table(nullptr);
    table.insert_tag(H("élan"), HashV(2));
    EXPECT_EQ(table.find_utag(H("ÉLAN")) != nullptr, path == 0) << path;
  }
  chartest::Restore();
}

TEST_F(StringHash, DataDictionaryTablesFindTheNewerRegistration) {
  const unsigned char tag[] = {6, 'I', 't', 'e', 'm', 'V', 'c'};
  int first = 0, second = 0, block = 0;
  AddToTagHash(ggp, tag, &first);
  AddToTagHash(ggp, tag, &second);
  AddToViewNameHash(ggp, tag, &first);
  AddToBlockTagHash(ggp, tag, &block);
  EXPECT_EQ(ggp->tagHash->find_utag(H("itemvc")), &second);
  EXPECT_EQ(ggp->tagHash->find_n_tag(H("ITEMVC"), 1), &first);
  EXPECT_EQ(FindFromPstr(*ggp->viewNameHash, tag), &first);
  EXPECT_EQ(ggp->blockTagHash->find_tag(H("ITEMVC")), &block);
  // The tables do not own what they hold.
  for (stringhash* table : {ggp->tagHash, ggp->viewNameHash, ggp->blockTagHash}) {
    while (table->find_utag(H("itemvc"))) table->delete_tag(H("itemvc"));
  }
}

}  // namespace
