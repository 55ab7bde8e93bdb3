// The built-in declarations computed when the program is compiled must be
// exactly what declaring them one by one gives: the same symbol numbers,
// hash chains, name pool, built-in entries and operator rows. Where the
// thread's case table upper-cases differently, the set-up declares one by
// one instead.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/m4lang.h"
#include "builtins/b4declare.h"
#include "compiler/q4comp.h"
#include "startup/m4global.h"

namespace {

std::unique_ptr<glCompType> Filled(void (*setup)(bool, glCompType*)) {
  auto comp = std::make_unique<glCompType>();
  Comp_init(comp.get());
  setup(false, comp.get());
  return comp;
}

// Every table the set-up fills, field by field; the first difference.
std::string Difference(const glCompType& a, const glCompType& b) {
  if (std::memcmp(a.heads, b.heads, sizeof a.heads) != 0) return "hash chain heads";
  if (a.symbolCount != b.symbolCount) return "symbol count";
  for (int s = 0; s < a.symbolCount; s++) {
    const SymbolEntry &x = a.symbols[size_t(s)], &y = b.symbols[size_t(s)];
    if (x.next != y.next || x.cls != y.cls || x.nameOff != y.nameOff || x.value != y.value || x.label != y.label)
      return "symbol " + std::to_string(s) + " " + GetSymCString(short(s), &a);
  }
  if (a.namePool != b.namePool) return "name pool";
  if (a.builtinCount != b.builtinCount) return "built-in count";
  for (int e = 0; e <= a.builtinCount; e++) {
    const BuiltinDecl &x = a.builtins[size_t(e)], &y = b.builtins[size_t(e)];
    if (x.family != y.family || x.index != y.index || x.argTypes != y.argTypes || x.argFlags != y.argFlags ||
        x.nameSym != y.nameSym || x.updating != y.updating || x.result != y.result ||
        std::strcmp(x.name, y.name) != 0)
      return "built-in " + std::to_string(e) + " " + x.name;
  }
  for (int o = 0; o < kOperatorRows; o++) {
    const OperatorRow &x = a.ops[o], &y = b.ops[o];
    if (x.precedence != y.precedence || x.operands != y.operands || x.cls != y.cls || x.code != y.code ||
        x.symbol != y.symbol)
      return "operator " + std::to_string(o);
  }
  return "";
}

TEST(DeclarationSnapshot, IsWhatDeclaringOneByOneGives) {
  auto copied = Filled(Bs2_setup);
  auto declared = Filled(Bs2_setupOneByOne);
  EXPECT_GT(declared->builtinCount, 1500);
  EXPECT_EQ(Difference(*copied, *declared), "");
}

// A case table that upper-cases "i" to another byte (as a Turkish one
// would): the names then differ from the compiled ones, and the set-up
// must declare them with the thread's table.
TEST(DeclarationSnapshot, AnotherCaseTableIsDeclaredOneByOne) {
  langtables_t& tables = *ThreadLangTables();
  const uint8_t* saved = tables.upper;
  uint8_t upper[256];
  for (int c = 0; c < 256; c++) upper[c] = uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
  upper[uint8_t('i')] = 0xDD;
  tables.upper = upper;
  auto copied = Filled(Bs2_setup);
  auto declared = Filled(Bs2_setupOneByOne);
  // The built-in VirtualRegister is entered as "V\xDDRTUALREG\xDDSTER".
  const int symbol = Symbol_2find(copied.get(), "VirtualRegister", 15, false);
  tables.upper = saved;
  EXPECT_EQ(Difference(*copied, *declared), "");
  ASSERT_GE(symbol, 0);
  EXPECT_STREQ(GetSymCString(short(symbol), copied.get()), "V\xDDRTUALREG\xDDSTER");
  EXPECT_EQ(copied->symbols[size_t(symbol)].cls, SY_FUN);
}

}  // namespace
