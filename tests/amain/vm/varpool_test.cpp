// Variable pools: the newest of a name wins, letter case does not count,
// names are kept to 60 bytes cut where a character begins, missing
// variables read as their blank, setters add the variable, merging moves
// only the names the destination lacks, and the stack operations push and
// store by name.
#include <gtest/gtest.h>

#include <string>

#include "base/hstring.h"
#include "vm/m4areas.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vmfixture.h"

namespace {

class VarPoolTest : public VmTest {
 protected:
  void TearDown() override {
    FreeVarPool(&pool);
    FreeVarPool(&other);
    VmTest::TearDown();
  }
  static hstring H(const std::string& s) { return hstring().copy_data(s.data(), int(s.size())); }
  std::string Str(const char* name) {
    hstring out;
    GetVarPoolString(pool, name, out);
    return std::string(out.data() ? out.data() : "", size_t(out.length()));
  }
  VarPool* pool = NewVarPool();
  VarPool* other = NewVarPool();
};

TEST_F(VarPoolTest, TheNewestOfANameIsFoundWithoutRegardToCase) {
  TransVar* first = AddVpVarC(pool, "Total", STYP_LONGINT, nullptr);
  TransVar* second = AddVpVarC(pool, "TOTAL", STYP_LONGINT, nullptr);
  EXPECT_EQ(FindVpVar(pool, H("total")), second);
  EXPECT_NE(first, second);
  EXPECT_EQ(pool->count, 2);
  // FindVpVar2 finds an existing one and adds a missing one.
  EXPECT_EQ(FindVpVar2(pool, H("total"), STYP_STR), second);
  TransVar* added = FindVpVar2(pool, H("Name"), STYP_STR);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->cell.type, STYP_STR);
  EXPECT_EQ(pool->count, 3);
}

// A name matches by its part before the first "." in full, letters of
// ASCII folded and other bytes as they are.
TEST_F(VarPoolTest, NamesMatchInFullBeforeTheirDot) {
  TransVar* total = AddVpVarC(pool, "Total", STYP_LONGINT, nullptr);
  TransVar* tot = AddVpVarC(pool, "Tot", STYP_LONGINT, nullptr);
  TransVar* accented = AddVpVarC(pool, "N\xC3\xA9", STYP_LONGINT, nullptr);
  struct Case {
    std::string name;
    TransVar* want;
  } cases[] = {
      {"total", total},          {"TOT", tot},           {"tota", nullptr},
      {"totals", nullptr},       {"Tot.Field", tot},     {"TOTAL.x.y", total},
      {"n\xC3\xA9", accented}, {"N\xC3\x89", nullptr}, {"N\xC3", nullptr},
      {"", nullptr},             {".Tot", nullptr},      {std::string("Tot\0al", 6), tot},
  };
  for (const Case& c : cases) EXPECT_EQ(FindVpVar(pool, H(c.name)), c.want) << c.name;
}

TEST_F(VarPoolTest, LongNamesAreKeptToSixtyBytesAtACharacterStart) {
  const std::string ascii(70, 'a');
  TransVar* v = AddVpVarC(pool, ascii.c_str(), STYP_LONGINT, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v->name), std::string(60, 'a'));
  EXPECT_EQ(FindVpVar(pool, H(ascii)), nullptr);
  EXPECT_EQ(FindVpVar(pool, H(std::string(60, 'a'))), v);
  // 59 ASCII bytes and a two-byte character: the character is not split.
  const std::string utf8 = std::string(59, 'b') + "\xC3\xA9" + "tail";
  TransVar* u = AddVpVarC(pool, utf8.c_str(), STYP_LONGINT, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(std::string(u->name), std::string(59, 'b'));
}

TEST_F(VarPoolTest, MissingVariablesReadBlankAndSettersAddThem) {
  EXPECT_EQ(GetVarPoolLong(pool, "n"), -1);
  EXPECT_EQ(Str("s"), "");
  EXPECT_FALSE(GetVarPoolBool(pool, "b"));
  EXPECT_EQ(GetVarPoolULong64(pool, "u"), 0u);
  PutVarPoolLong(pool, "n", 17);
  PutVarPoolString(pool, "s", H("a text longer than a cell keeps inline, so it has a block"));
  PutVarPoolBool(pool, "b", true);
  PutVarPoolULong64(pool, "u", 1ull << 40);
  EXPECT_EQ(GetVarPoolLong(pool, "N"), 17);
  EXPECT_EQ(Str("s"), "a text longer than a cell keeps inline, so it has a block");
  PutVarPoolString(pool, "s", H("short"));
  EXPECT_EQ(Str("s"), "short");
  EXPECT_TRUE(GetVarPoolBool(pool, "b"));
  EXPECT_EQ(GetVarPoolULong64(pool, "u"), 1ull << 40);
  EXPECT_EQ(FindVpVar(pool, H("n"))->cell.type, STYP_LONGINT);
  EXPECT_EQ(pool->count, 4);
  EXPECT_TRUE(LegalVpVar(H("x")));
  EXPECT_FALSE(LegalVpVar(H("")));
  EXPECT_FALSE(LegalVpVar(H(".")));
}

TEST_F(VarPoolTest, MergingMovesOnlyTheNamesTheDestinationLacks) {
  PutVarPoolLong(pool, "kept", 1);
  PutVarPoolLong(other, "KEPT", 2);
  PutVarPoolLong(other, "moved", 3);
  PutVarPoolString(other, "text", H("t"));
  MergeVarPools(pool, other);
  EXPECT_EQ(GetVarPoolLong(pool, "kept"), 1);
  EXPECT_EQ(GetVarPoolLong(pool, "moved"), 3);
  EXPECT_EQ(Str("text"), "t");
  EXPECT_EQ(pool->count, 3);
  EXPECT_EQ(other->count, 1);
  EXPECT_EQ(GetVarPoolLong(other, "kept"), 2);
  EXPECT_EQ(FindVpVar(other, H("moved")), nullptr);
}

TEST_F(VarPoolTest, PushAndPopByName) {
  PutVarPoolLong(pool, "n", 5);
  hstring none;
  PushVpVar(pool, STYP_LONGINT, H("n"), STYP_LONGINT, none, exec);
  EXPECT_EQ(Pop_long(exec), 5);
  // A missing variable pushes an empty string.
  PushVpVar(pool, STYP_LONGINT, H("missing"), STYP_LONGINT, none, exec);
  ASSERT_EQ(exec->top->type, STYP_STR);
  Pop_nul(exec);
  Push_long(9, exec);
  PopIntoVpVar(pool, H("n"), exec);
  EXPECT_EQ(GetVarPoolLong(pool, "n"), 9);
  // Into a missing variable: nothing stored, the cell popped all the same.
  const int32_t size = exec->stackSz;
  Push_long(4, exec);
  PopIntoVpVar(pool, H("missing"), exec);
  EXPECT_EQ(exec->stackSz, size);
}

}  // namespace
