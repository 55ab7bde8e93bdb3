// The typed containers: hhash chains, duplicates, ownership of values;
// harray2 growth by index and self-append; hlist removal and its cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hcontainers.h"
#include "base/hstring.h"
#include "testtext.h"

namespace {

// A value that counts its destructions and owns a string buffer.
struct Tracked {
  static int destroyed;
  int id;
  hstring text;
  explicit Tracked(int i) : id(i) { text.copyc("payload"); }
  ~Tracked() { destroyed++; }
};
int Tracked::destroyed = 0;

TEST(Containers, HashKeyCaseSharesAChainButNotAnEntry) {
  hhash<Tracked> table(512, 0, 0);
  Tracked a(1), b(2);
  table.insert(H("Abc"), &a);
  table.insert(H("ABC"), &b);
  EXPECT_EQ(table.chain_of(H("Abc")), table.chain_of(H("ABC")));
  EXPECT_EQ(table.lookup(H("Abc")), &a);
  EXPECT_EQ(table.lookup(H("ABC")), &b);
  EXPECT_EQ(table.lookup(H("abc")), nullptr);
  // XOR of bytes never passes 255: chains 256..511 stay empty.
  for (int i = 0; i < 2000; i++) table.insert(H(("key" + std::to_string(i * 7919)).c_str()), &a);
  for (int i = 256; i < 512; i++) EXPECT_EQ(table.chain(i), nullptr) << i;
  EXPECT_EQ(hasher<hstring>::do_hash(H(""), 128), 0);
  EXPECT_EQ(hasher<hstring>::do_hash(H("ab"), 128), ('A' ^ 'B') % 128);
}

TEST(Containers, HashDuplicatesSetAndRemoveWithOwnedValues) {
  Tracked::destroyed = 0;
  {
    hhash<Tracked> table(16, 7, 1);
    table.insert(H("k"), hnew<Tracked>(1));
    table.insert(H("k"), hnew<Tracked>(2));  // in front of the first
    EXPECT_EQ(table.lookup(H("k"))->id, 2);
    table.set(H("k"), hnew<Tracked>(3));  // replaces the newer in place
    EXPECT_EQ(Tracked::destroyed, 1);
    EXPECT_EQ(table.lookup(H("k"))->id, 3);
    table.remove(H("k"));
    EXPECT_EQ(table.lookup(H("k"))->id, 1);
    table.remove(H("missing"));
    table.set(H("new"), hnew<Tracked>(4));  // not there: inserted
    table.insert(H("odd"), hnew<Tracked>(5));
    table.filter([](Tracked* t) { return t->id != 5; });
    EXPECT_EQ(table.lookup(H("odd")), nullptr);
    EXPECT_EQ(Tracked::destroyed, 3);
    harray2<hstring> keys = table.get_index_array();
    ASSERT_EQ(keys.count(), 2);
    table.remove_all();
    EXPECT_EQ(table.lookup(H("k")), nullptr);
    EXPECT_EQ(Tracked::destroyed, 5);
    table.insert(H("left"), hnew<Tracked>(6));  // freed with the table
  }
  EXPECT_EQ(Tracked::destroyed, 6);
}

TEST(Containers, IndexArrayListsKeysChainByChainNewestFirst) {
  hhash<int> table(4, 0, 0);
  int v = 0;
  // "A" (65) and "E" (69) fall in chain 1, "B" (66) in chain 2.
  for (const char* k : {"B", "A", "E"}) table.insert(H(k), &v);
  harray2<hstring> keys = table.get_index_array();
  ASSERT_EQ(keys.count(), 3);
  EXPECT_EQ(S(keys.at(0)), "E");
  EXPECT_EQ(S(keys.at(1)), "A");
  EXPECT_EQ(S(keys.at(2)), "B");
}

TEST(Containers, ArrayGrowsByIndexAndCopiesElements) {
  harray2<hstring> a;
  a[5].copyc("six");
  EXPECT_EQ(a.count(), 6);
  for (int i = 0; i < 5; i++) EXPECT_TRUE(a[i].empty());
  // Appending an element of the array itself, while the buffer moves.
  for (int i = 0; i < 100; i++) a.append(a[5]);
  EXPECT_EQ(a.count(), 106);
  EXPECT_EQ(S(a[105]), "six");
  a[105].copyc("changed");
  EXPECT_EQ(S(a[5]), "six");  // every element has its own buffer
  harray2<hstring> moved = std::move(a);
  EXPECT_EQ(moved.count(), 106);
  EXPECT_EQ(a.count(), 0);
}

TEST(Containers, ListRemovalMovesTheCursorBack) {
  Tracked::destroyed = 0;
  {
    hlist<Tracked> list(1);
    hlist_atom<Tracked>* first = list.append(hnew<Tracked>(1));
    hlist_atom<Tracked>* second = list.append(hnew<Tracked>(2));
    hlist_atom<Tracked>* third = list.append(hnew<Tracked>(3));
    list.set_cursor(second);
    list.remove(second);
    EXPECT_EQ(list.cursor(), first);
    EXPECT_EQ(first->next, third);
    EXPECT_EQ(third->prev, first);
    list.remove(first);
    EXPECT_EQ(list.cursor(), nullptr);
    EXPECT_EQ(list.first(), third);
    EXPECT_EQ(list.last(), third);
    EXPECT_EQ(Tracked::destroyed, 2);
  }
  EXPECT_EQ(Tracked::destroyed, 3);
}

}  // namespace
