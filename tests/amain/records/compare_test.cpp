// Comparing matrices, records and blocks by field type.
#include <gtest/gtest.h>

#include <cstring>

#include "dbfixture.h"
#include "records/m4compare.h"
#include "records/m4fields.h"

namespace {

using namespace dbfixture;

class CompareTest : public DbTest {
 protected:
  // n cleared rows of the order register's matrix with Quant = index.
  M4Handle Rows(int n) {
    const ArDesc* m = FileMatrix(orv);
    M4Handle rows = nullptr;
    SetM4HandleSize(&rows, n * m->rowLength);
    const int quant = RowFieldOffset(orv, "Quant");
    for (int i = 0; i < n; i++) {
      char* row = reinterpret_cast<char*>(rows) + i * m->rowLength;
      ClearRow2(row, orv, 1);
      std::memcpy(row + quant, &i, 4);
    }
    return rows;
  }
};

TEST_F(CompareTest, MatricesPastThe16BitRowCountStillDiffer) {
  const ArDesc* m = FileMatrix(orv);
  const int n = 40000;
  M4Handle a = Rows(n), b = Rows(n);
  EXPECT_TRUE(CompMatrix(m, a, b, -1, nullptr, nullptr, nullptr, false));
  int32_t changed = 7;
  std::memcpy(reinterpret_cast<char*>(b) + (n - 1) * m->rowLength + RowFieldOffset(orv, "Quant"), &changed, 4);
  int column = -1, row = -1;
  EXPECT_FALSE(CompMatrix(m, a, b, -1, nullptr, &column, &row, false));
  EXPECT_EQ(row, n - 1);
  M4Handle shorter = Rows(2), three = Rows(3);
  EXPECT_FALSE(CompMatrix(m, three, shorter, -1, nullptr, nullptr, nullptr, false));
  // A row length of 0 has no rows to differ.
  ArDesc empty = *m;
  empty.rowLength = 0;
  EXPECT_TRUE(CompMatrix(&empty, a, a, -1, nullptr, nullptr, nullptr, false));
  for (M4Handle* h : {&a, &b, &shorter, &three}) m4free(*h);
}

TEST_F(CompareTest, RecordsDifferByAnyField) {
  Rec a(orv), b(orv);
  FillOrder(a, 1);
  FillOrder(b, 1);
  EXPECT_TRUE(Comp2Posts(orv, a.p(), b.p(), -1, false));
  b.set("Comment", "changed");
  EXPECT_FALSE(Comp2Posts(orv, a.p(), b.p(), -1, true));
  EXPECT_FALSE(CompPostNoMath(orv, a.p(), b.p()));
}

}  // namespace
