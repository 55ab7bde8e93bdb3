// Comparing matrices, records and blocks by field type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbfixture.h"
#include "records/m4compare.h"
#include "records/m4fields.h"
#include "records/m4record.h"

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

TEST_F(CompareTest, FirstDifferenceNamesTheRowAndItsField) {
  Rec a(orv), b(orv);
  FillOrder(a, 1);
  FillOrder(b, 1);
  M4Handle rows = static_cast<M4Handle>(GetSlot(b.at("Math")));
  const ArDesc* m = FileMatrix(orv);
  const int32_t four = 4;
  std::memcpy(reinterpret_cast<char*>(rows) + m->rowLength + RowFieldOffset(orv, "Quant"), &four, 4);
  const int quant = 2;  // stp, ArtCode, Quant
  const int math = FieldNameDescC(orv, "Math") - FileFields(orv);
  struct Case {
    int32_t size;
    bool skipMath;
    int field, row;
  } cases[] = {{-1, false, quant, 1}, {-2, false, quant, 1}, {-1, true, -9, -9}};
  for (const Case& c : cases) {
    uint8_t skip[32] = {0};
    skip[math] = c.skipMath;
    int field = -9, row = -9;
    EXPECT_EQ(Comp3Posts(orv, a.p(), b.p(), c.size, skip, nullptr, &field, &row, false), c.skipMath) << c.size;
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(row, c.row);
  }
  // A header field: row -1 and the field's own index.
  b.set("Comment", "changed");
  int field = -9, row = -9;
  EXPECT_FALSE(Comp3Posts(orv, a.p(), b.p(), -1, nullptr, nullptr, &field, &row, true));
  EXPECT_EQ(field, FieldNameDescC(orv, "Comment") - FileFields(orv));
  EXPECT_EQ(row, -1);
  // Row by row, a third row on one side is compared with a cleared row.
  Rec c(orv), d(orv);
  FillOrder(c, 2);
  FillOrder(d, 2);
  M4Handle more = static_cast<M4Handle>(GetSlot(d.at("Math")));
  SetM4HandleSize(&more, 3 * m->rowLength);
  ClearRow2(reinterpret_cast<char*>(more) + 2 * m->rowLength, orv, 1);
  SetSlot(d.at("Math"), more);
  EXPECT_TRUE(Comp3Posts(orv, c.p(), d.p(), -2, nullptr, nullptr, &field, &row, false));
  std::memcpy(reinterpret_cast<char*>(more) + 2 * m->rowLength + RowFieldOffset(orv, "Quant"), &four, 4);
  EXPECT_FALSE(Comp3Posts(orv, c.p(), d.p(), -2, nullptr, nullptr, &field, &row, false));
  EXPECT_EQ(row, 2);
}

TEST_F(CompareTest, ConflictRecordHoldsOnlyTheDifferences) {
  Declare({{RecordBegin, "ResolveConflictVc"}, {RecordField, "Vc", M4Str, 30}, {RecordField, "Math", M4Matrix},
           {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Row", M4Long}, {ArrayField, "FieldName", M4Str, 30},
           {ArrayField, "LocalValue", M4Str, 255}, {ArrayField, "RemoteValue", M4Str, 255}, {EndArray},
           {MainKeyBegin, "Vc"}, {KeySegment, "Vc"}, {EndRecord}});
  FileDesc2* conflictVc = NameToVc(ggp, "ResolveConflictVc");
  ASSERT_NE(conflictVc, nullptr);
  Rec a(orv), b(orv);
  FillOrder(a, 1);
  FillOrder(b, 1);
  record local(orv, a.p(), nullptr), remote(orv, b.p(), nullptr), conflict(conflictVc);
  EXPECT_FALSE(DiffPosts(local, remote, conflict));
  EXPECT_EQ(conflict.count_rows(), 0);
  b.set("Comment", "remote text");
  // One more local row: its fields appear with the local value only.
  M4Handle rows = static_cast<M4Handle>(GetSlot(a.at("Math")));
  const ArDesc* m = FileMatrix(orv);
  SetM4HandleSize(&rows, 3 * m->rowLength);
  char* third = reinterpret_cast<char*>(rows) + 2 * m->rowLength;
  ClearRow2(third, orv, 1);
  static_cast<hstring*>(static_cast<void*>(third + RowFieldOffset(orv, "ArtCode")))->copyc("A1");
  SetSlot(a.at("Math"), rows);
  EXPECT_TRUE(DiffPosts(local, remote, conflict));
  hstring text;
  conflict.get_string("Vc", text);
  EXPECT_EQ(std::string(text.data(), size_t(text.length())), "ORVc");
  std::vector<std::string> lines;
  row line(conflictVc);
  for (int n = 0; n < conflict.count_rows(); n++) {
    conflict.get_row(n, line);
    hstring name, l, r;
    line.get_string("FieldName", name);
    line.get_string("LocalValue", l);
    line.get_string("RemoteValue", r);
    lines.push_back(std::to_string(line.get_long("Row")) + " " + std::string(name.data(), size_t(name.length())) +
                    " [" + std::string(l.data() ? l.data() : "", size_t(l.length())) + "|" +
                    std::string(r.data() ? r.data() : "", size_t(r.length())) + "]");
  }
  // The third row's stp (1) and ArtCode differ from nothing; its Quant (0)
  // shows as a text too.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "-1 Comment [|remote text]");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "2 ArtCode [A1|]"), lines.end());
  for (const std::string& l : lines) EXPECT_EQ(l.rfind("2 ", 0) == 0 || l == lines[0], true) << l;
}

}  // namespace
