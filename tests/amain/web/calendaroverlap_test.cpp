// The side-by-side layout of calendar items that overlap in time.
#include <gtest/gtest.h>

#include <vector>

#include "web/h4calendar.h"

namespace {

ActDisp2Type Item(int fromHour, int toHour) {
  ActDisp2Type item;
  item.startDate = item.endDate = m4date{15, 3, 2026, 0};
  item.startTime = M4TimeRec{int8_t(fromHour), 0, 0, 0};
  item.endTime = M4TimeRec{int8_t(toHour), 0, 0, 0};
  return item;
}

TEST(CalendarOverlap, ColumnsAndCountsOfTheCases) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> hours;
    std::vector<int> columns, counts;
  };
  const Case cases[] = {
      {"the same time", {{9, 10}, {9, 10}}, {0, 1}, {2, 2}},
      {"touching only", {{9, 10}, {10, 11}}, {0, 0}, {1, 1}},
      {"a chain", {{9, 11}, {10, 13}, {12, 14}}, {0, 1, 2}, {2, 3, 2}},
      {"apart", {{8, 9}, {11, 12}}, {0, 0}, {1, 1}},
      {"one inside another", {{8, 17}, {9, 10}, {11, 12}}, {0, 1, 1}, {3, 2, 2}},
  };
  for (const Case& c : cases) {
    std::vector<ActDisp2Type> items;
    for (auto [from, to] : c.hours) items.push_back(Item(from, to));
    FixCalendarOverlap(items);
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].column, c.columns[i]) << c.what << " item " << i;
      EXPECT_EQ(items[i].overlap, c.counts[i]) << c.what << " item " << i;
    }
  }
  std::vector<ActDisp2Type> none;
  FixCalendarOverlap(none);
  EXPECT_TRUE(none.empty());
}

TEST(CalendarOverlap, TheWebListIsLaidOutInPlace) {
  ClearWebCalendarItems();
  ASSERT_NE(DisplayCalendarItem(-1, Item(9, 10)), nullptr);
  ASSERT_NE(DisplayCalendarItem(-1, Item(9, 10)), nullptr);
  EXPECT_EQ(DisplayCalendarItem(5, Item(9, 10)), nullptr);
  FixCalendarOverlap(5);  // no list: nothing
  FixCalendarOverlap(-1);
  EXPECT_EQ(WebCalendarItems()[1].column, 1);
  EXPECT_EQ(WebCalendarItems()[0].overlap, 2);
  ClearWebCalendarItems();
}

}  // namespace
