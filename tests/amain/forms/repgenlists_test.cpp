// Field lists of a settings block's rows: a field selection opened from a
// "RHistSetTClass" window lists the register named on the row that holds
// the window's current field (its main fields, then its matrix-row
// fields), and nothing when the current field is in no row.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "amain/commands/cmdfixture.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "engine/d4desc.h"
#include "forms/g4repgenlists.h"
#include "lists/u4strlist.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "winmgr/w4window.h"

namespace {

constexpr const char kRHistUnits[] =
    "WINDOW RHistSetTClass BEGIN WINDOWBEGIN(\"History\", RHistSetTClass, 9, \"\"); SETWRECT(20, 40, 420, 400); "
    "USEVIEW(RHistSetBlock);\n"
    "  MATRIXBEGIN(4, 40, -10, -40, Rows, 5);\n"
    "  MATCOL(1, 80, \"Register\", 3, VcName, false, \"\");\n"
    "  MATCOL(1, 60, \"Days\", 3, Days, false, \"\");\n"
    "  EndWindow; END;\n"
    "WINDOW FieldSClass BEGIN WINDOWBEGIN(\"Fields\", FieldSClass, 2, \"\"); EndWindow; END;\n";

class RHistFieldList : public CmdTest {
 protected:
  void DeclareMore() override {
    using namespace dictdecl;
    Declare({{BlockBegin, "RHistSetBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "VcName", M4Str, 20},
             {ArrayField, "Days", M4Int}, {EndArray}, {EndBlock}});
  }
  static std::vector<std::string> List(int lw) {
    std::vector<std::string> out;
    for (int n = 0; n < LM4ListLength(lw); n++) {
      unsigned char t[256];
      if (LM4GetCell(lw, n, t, nullptr, nullptr)) out.emplace_back(reinterpret_cast<char*>(t + 1), t[0]);
    }
    return out;
  }
};

TEST_F(RHistFieldList, ListsTheRegisterOfTheCurrentRow) {
  LoadUnits(kRHistUnits);
  const int w = Open("RHistSetTClass");
  ASSERT_GT(w, 0);
  BlockDesc* block = WindowBlock(short(w));
  ASSERT_NE(block, nullptr);
  auto* rows = static_cast<M4Handle*>(GetRa(w));
  const char* names[2] = {"CUVc", "ItemVc"};
  for (int i = 0; i < 2; i++) {
    row r(block);
    r.set_cstring("VcName", names[i]);
    BlockRowInsert(block, rows, i, r.get_dpr());
  }
  int first = 0, columns = 0;
  MatSize(w, &first, &columns);
  ASSERT_EQ(columns, 2);
  auto listFrom = [&](int fn) {
    WindowDesc(w)->fn = short(fn);
    const int lw = Open("FieldSClass", nullptr, short(w));
    EXPECT_GT(lw, 0);
    DispFieldSClass(short(lw));
    std::vector<std::string> names = List(lw);
    WClose(short(lw), 1);
    return names;
  };
  // Row 1, its second column: the item register, main fields first.
  std::vector<std::string> items = listFrom(first + columns + 1);
  ASSERT_GE(items.size(), 4u);
  EXPECT_EQ(items[0], "Code");
  EXPECT_EQ(items[1], "Codes");
  EXPECT_EQ(items[items.size() - 2], "ArtCode");
  EXPECT_EQ(items.back(), "Short");
  // Row 0: the customer register.
  std::vector<std::string> customers = listFrom(first);
  ASSERT_FALSE(customers.empty());
  EXPECT_EQ(customers.front(), "Code");
  EXPECT_NE(std::find(customers.begin(), customers.end(), "Phone"), customers.end());
  // A row past the block's rows, and a field before the matrix: nothing.
  EXPECT_TRUE(listFrom(first + 3 * columns).empty());
  EXPECT_TRUE(listFrom(first - 1).empty());
}

}  // namespace
