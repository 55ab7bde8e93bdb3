#include "records/m4sortrows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "d4regs.h"
#include "records/m4record.h"

namespace {

class SortRowsTest : public ::testing::Test {
 protected:
  FileDesc2* fd = nullptr;
  void SetUp() override {
    BeginRegister("RowSortVc");
    RecField("Code", M4Str, 10);
    BeginMatrix("Rows", 1);
    ArField("Item", M4Str, 300);
    ArField("Qty", M4Long, 0);
    EndAr();
    fd = EndRegister();
  }
  void AddRows(record& rec, const std::vector<std::pair<std::string, int32_t>>& rows) {
    for (const auto& [item, qty] : rows) {
      row r(fd);
      hstring h;
      h.copy_data(item.data(), int(item.size()));
      r.set_string("Item", h);
      r.set_long("Qty", qty);
      rec.add_row(r);
    }
  }
  std::vector<std::pair<std::string, int32_t>> Rows(record& rec) {
    std::vector<std::pair<std::string, int32_t>> out;
    row r(fd);
    for (int i = 0; i < rec.count_rows(); i++) {
      rec.get_row(i, r);
      hstring h;
      r.get_string("Item", h);
      out.emplace_back(std::string(h.data() ? h.data() : "", size_t(h.length())), r.get_long("Qty"));
    }
    return out;
  }
};

TEST_F(SortRowsTest, AscendingDescendingAndByText) {
  record rec(fd);
  AddRows(rec, {{"d", 4}, {"b", -2}, {"e", 50}, {"a", 1}, {"c", 3}});
  SortRows(rec.get_dpr(), fd, "Qty", true);
  std::vector<int32_t> qty;
  for (auto& r : Rows(rec)) qty.push_back(r.second);
  EXPECT_EQ((std::vector<int32_t>{-2, 1, 3, 4, 50}), qty);
  SortRows(rec.get_dpr(), fd, "Qty", false);
  qty.clear();
  for (auto& r : Rows(rec)) qty.push_back(r.second);
  EXPECT_EQ((std::vector<int32_t>{50, 4, 3, 1, -2}), qty);
  SortRows(rec.get_dpr(), fd, "Item", true);
  std::string items;
  for (auto& r : Rows(rec)) items += r.first;
  EXPECT_EQ(items, "abcde");
}

TEST_F(SortRowsTest, EmptySingleAndUnknownFieldLeaveRowsUnchanged) {
  record none(fd);
  SortRows(none.get_dpr(), fd, "Qty", true);
  EXPECT_EQ(none.count_rows(), 0);
  record one(fd);
  AddRows(one, {{"x", 1}});
  SortRows(one.get_dpr(), fd, "Qty", true);
  EXPECT_EQ(Rows(one).size(), 1u);
  record rec(fd);
  AddRows(rec, {{"b", 2}, {"a", 1}});
  auto before = Rows(rec);
  SortRows(rec.get_dpr(), fd, "NoSuchField", true);
  EXPECT_EQ(Rows(rec), before);
}

// Texts are compared on their first 255 bytes only.
TEST_F(SortRowsTest, TextsComparedOnFirst255Bytes) {
  record rec(fd);
  std::string common(255, 'k');
  AddRows(rec, {{common + "b", 1}, {common + "a", 2}});
  SortRows(rec.get_dpr(), fd, "Item", true);
  auto rows = Rows(rec);
  ASSERT_EQ(rows.size(), 2u);
  std::vector<int32_t> qty{rows[0].second, rows[1].second};
  std::sort(qty.begin(), qty.end());
  EXPECT_EQ((std::vector<int32_t>{1, 2}), qty);
}

// Many rows with equal keys: gathered beside the pivot, so the sort stays
// linear in them and shallow (a plain pivot scan is quadratic and recurses
// once per row here).
TEST_F(SortRowsTest, ManyEqualRowsSortedAndKept) {
  record rec(fd);
  std::vector<std::pair<std::string, int32_t>> rows;
  for (int i = 0; i < 60000; i++) rows.emplace_back(i % 1000 == 0 ? "z" : "m", i % 1000 == 0 ? 1 : 7);
  AddRows(rec, rows);
  SortRows(rec.get_dpr(), fd, "Qty", true);
  auto sorted = Rows(rec);
  ASSERT_EQ(sorted.size(), rows.size());
  for (int i = 0; i < 60; i++) EXPECT_EQ(sorted[size_t(i)].first, "z");
  for (size_t i = 60; i < sorted.size(); i++) ASSERT_EQ(sorted[i].second, 7);
}

}  // namespace
