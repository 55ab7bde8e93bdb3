// String lists, string arrays and their sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4strlist.h"
#include "testtext.h"

namespace {

std::vector<std::string> Contents(hstring** a, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(a[i] ? S(*a[i]) : "<null>");
  return out;
}

TEST(StrList, ListHoldsSeparateCopies) {
  hstring_list list;
  EXPECT_EQ(list.items, nullptr);
  EXPECT_EQ(list.count, 0);
  hstring s = H("line");
  for (int i = 0; i < 3; i++) list.add(s);
  s.catc(" changed");
  ASSERT_EQ(list.count, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(S(list.items[i]), "line");
  EXPECT_NE(list.items[0].data(), list.items[1].data());

  // Growing past the array block's room moves the strings intact.
  for (int i = 0; i < 200; i++) list.add(H(std::to_string(i)));
  ASSERT_EQ(list.count, 203);
  EXPECT_EQ(S(list.items[202]), "199");
  // A string of the list itself may be added.
  list.add(list.items[3]);
  EXPECT_EQ(S(list.items[203]), "0");

  list.clear();
  EXPECT_EQ(list.count, 0);
  list.add(H("again"));
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(S(list.items[0]), "again");
}

TEST(StrList, ArraysAppendAndDispose) {
  hstring** a = SetupStrArr(0);
  ASSERT_NE(a, nullptr);
  int n = 0;
  EXPECT_EQ(n = AddToStrArr(&a, n, H("x")), 1);
  EXPECT_EQ(n = AddToStrArr(&a, n, H("y")), 2);
  EXPECT_EQ(n = AddToStrArr(&a, n, H("z")), 3);
  EXPECT_EQ(Contents(a, n), (std::vector<std::string>{"x", "y", "z"}));
  DisposeStrArr(&a, n);
  EXPECT_EQ(a, nullptr);

  hstring** b = SetupStrArr(3);
  EXPECT_EQ(Contents(b, 3), (std::vector<std::string>{"", "", ""}));
  DisposeHStringp(b[1]);
  b[1] = nullptr;  // a null entry is skipped
  DisposeStrArr(&b, 3);
  EXPECT_EQ(b, nullptr);
  DisposeHStringp(nullptr);

  hstring** none = nullptr;  // appending to no array at all
  EXPECT_EQ(AddToStrArr(&none, 0, H("first")), 1);
  DisposeStrArr(&none, 1);
}

class StrListSort : public testing::Test {
 protected:
  void SetUp() override { chartest::Save(); }
  void TearDown() override { chartest::Restore(); }
};

TEST_F(StrListSort, SortsByTheCaseInsensitiveOrder) {
  chartest::UseNoTables();
  hstring** a = nullptr;
  int n = 0;
  for (const char* s : {"b", "A", "c"}) n = AddToStrArr(&a, n, H(s));
  SortHStringArray(a, n);
  EXPECT_EQ(Contents(a, n), (std::vector<std::string>{"A", "b", "c"}));
  SortHStringArray(a, 1);
  SortHStringArray(a, 0);
  SortHStringArray(nullptr, 0);
  DisposeStrArr(&a, n);
}

TEST_F(StrListSort, LargeInputsComeOutOrderedWithEveryEntryKept) {
  // Sorted, reversed, all equal and mixed input, with the collation of
  // the shipped English tables.
  chartest::UseRealTables(0);
  std::vector<std::vector<std::string>> inputs;
  std::vector<std::string> up, mixed;
  for (int i = 0; i < 300; i++) up.push_back(std::string(1, char('a' + i % 26)) + std::to_string(1000 + i));
  inputs.push_back(up);
  inputs.push_back(std::vector<std::string>(up.rbegin(), up.rend()));
  inputs.push_back(std::vector<std::string>(100, "same"));
  for (int i = 0; i < 300; i++) mixed.push_back(std::to_string((i * 7919) % 257) + (i % 2 ? "X" : "x"));
  inputs.push_back(mixed);
  for (const auto& input : inputs) {
    hstring** a = nullptr;
    int n = 0;
    for (const std::string& s : input) n = AddToStrArr(&a, n, H(s));
    SortHStringArray(a, n);
    for (int i = 1; i < n; i++) ASSERT_LE(a[i - 1]->ucmp(*a[i]), 0) << i;
    std::vector<std::string> got = Contents(a, n), want = input;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    DisposeStrArr(&a, n);
  }
}

TEST_F(StrListSort, ManyEqualEntriesSortWithoutDeepRecursion) {
  // Equal entries used to stay beside the pivot and be sorted again,
  // one level deeper each time: 200,000 of them overflowed the stack.
  const int n = 200000;
  hstring** a = SetupStrArr(n);
  ASSERT_NE(a, nullptr);
  SortHStringArray(a, n);
  for (int i = 0; i < n; i++) ASSERT_EQ(a[i] ? a[i]->length() : 0, 0) << i;
  DisposeStrArr(&a, n);
}

}  // namespace
