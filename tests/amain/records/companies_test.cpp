// The company table's entries: made at their first use, each stays at its
// place; threads that reach one at once share it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "records/m4companies.h"

namespace {

TEST(CompanyTable, EntriesMadeAtFirstUseStayWhereTheyAreAndAreShared) {
  ClearCompanyTable();
  constexpr int kThreads = 4;
  std::vector<std::vector<CompanyEntry*>> seen(kThreads, std::vector<CompanyEntry*>(kMaxCompanies + 1));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&seen, t] {
      for (int c = 1; c <= kMaxCompanies; c++) seen[size_t(t)][size_t(c)] = CompanyEntryOf(c);
    });
  for (auto& t : threads) t.join();
  for (int c = 1; c <= kMaxCompanies; c++) {
    SCOPED_TRACE(c);
    ASSERT_NE(seen[0][size_t(c)], nullptr);
    for (int t = 1; t < kThreads; t++) EXPECT_EQ(seen[size_t(t)][size_t(c)], seen[0][size_t(c)]);
  }
  EXPECT_EQ(CompanyEntryOf(0), nullptr);
  EXPECT_EQ(CompanyEntryOf(kMaxCompanies + 1), nullptr);
  EXPECT_EQ(UsedCompanyEntryOf(5), seen[0][5]);

  // Cleared, an entry keeps its place and its first state.
  CompanyEntry* e = CompanyEntryOf(7);
  e->socket = 42;
  e->compCode = "X7";
  ClearCompSocket(42);
  EXPECT_EQ(e->socket, -1);
  ClearCompanyTable();
  EXPECT_EQ(CompanyEntryOf(7), e);
  EXPECT_TRUE(e->compCode.empty());
  EXPECT_EQ(e->langCode, "ENG");
}

}  // namespace
