// Variables in expressions: whole values, parts, elements, transaction
// variables and compound assignments, read back as bytes.
#include "compfixture.h"

#include "vm/m4areas.h"

#include "builtins/b4declare.h"
#include "compiler/q4expr.h"
#include "compiler/q4lex.h"
#include "compiler/q4scope.h"
#include "compiler/q4unit.h"

namespace {

using Vars = CompTest;

// Compiles text as one expression in a scope (level 1) declaring, for
// every type t, V<t> (slot 3t-2), A<t> an array (3t-1) and W<t> a vector
// (3t), and a transaction variable TX of type INTEGER.
CompileResult VarExpr(glExecType* exec, glCompType* comp, const std::string& text) {
  int32_t saved = 0;
  unsigned char err[256] = {0};
  StartCompiler(&saved, text.data(), int(text.size()), exec, comp);
  comp->evalMode = true;
  comp->evalError = err;
  Co_user_mark(comp);
  for (int t = 1; t < kStackTypeCount; t++) {
    for (const char* p : {"V", "A", "W"}) {
      std::string name = p + std::to_string(t);
      int s = Symbol_2find(comp, name.data(), int(name.size()), true);
      Co_declare_var(s, t, *p == 'A', *p == 'W', false, nullptr, nullptr, comp);
    }
  }
  Co_declare_transvar("tx", STYP_INT, nullptr, nullptr, comp);
  Pre_token(nullptr, exec, comp);
  Co_expr(exec, comp, 0);
  CompileResult r;
  if (comp->errCount) r.error = std::string(reinterpret_cast<char*>(err + 1), err[0]);
  if (comp->token != TOK_EOS && r.error.empty()) r.error = "not read to the end";
  r.bytes.assign(comp->code.begin(), comp->code.begin() + exec->pc);
  r.bytes.push_back(-1);
  r.bytes.push_back(comp->typeStack[1].type);
  Co_forget_transvars(comp);
  comp->evalMode = false;
  comp->evalError = nullptr;
  exec->pc = saved;
  return r;
}

int Slot(int type, int k) { return 3 * type - 2 + k; }

TEST_F(Vars, BytesOfVariableReferences) {
  struct Case {
    const char* text;
    std::vector<int> bytes;  // code, -1, result type
  } cases[] = {
      {"V2 + 1", {64, 2, 1, Slot(2, 0), 33, 1, 2, 3, -1, STYP_INT}},
      {"V13.month", {70, 13, 1, Slot(13, 0), 1, -1, STYP_INT}},
      {"V17.Second", {70, 17, 1, Slot(17, 0), 2, -1, STYP_INT}},
      {"V22.bottom", {70, 22, 1, Slot(22, 0), 3, -1, STYP_VAL}},
      {"A2.length", {70, 19, 1, Slot(2, 1), 1, -1, STYP_LONGINT}},
      {"A2[V2]", {64, 2, 1, Slot(2, 0), 160, 7, 67, 2, 1, Slot(2, 1), -1, STYP_INT}},
      {"W4[\"k\"]", {32, 1, 'k', 73, 4, 1, Slot(4, 2), -1, STYP_STR}},
      {"A4", {64, 19, 1, Slot(4, 1), -1, STYP_STR}},
      {"W4", {64, 27, 1, Slot(4, 2), -1, STYP_STR}},
      {"V21", {66, 21, 1, Slot(21, 0), -1, STYP_AREA}},
      {"tx + 1", {68, 2, 'T', 'X', 2, 0, 0, 33, 1, 2, 3, -1, STYP_INT}},
      {"V2 += 1", {64, 2, 1, Slot(2, 0), 33, 1, 2, 3, 81, 2, 1, Slot(2, 0), -1, STYP_INT}},
      {"V3 -= 1", {64, 3, 1, Slot(3, 0), 33, 1, 3, 4, 81, 3, 1, Slot(3, 0), -1, STYP_REAL}},
      {"V12 < V2", {64, 12, 1, Slot(12, 0), 64, 2, 1, Slot(2, 0), 7, 10, -1, STYP_BOOL}},
      {"V30 - V11", {64, 30, 1, Slot(30, 0), 64, 11, 1, Slot(11, 0), 11, 4, -1, STYP_ULONG64}},
      {"V11 - V30", {64, 11, 1, Slot(11, 0), 64, 30, 1, Slot(30, 0), 5, 4, -1, STYP_VAL}},
  };
  for (const Case& c : cases) {
    CompileResult r = VarExpr(exec, comp, c.text);
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(r.bytes, c.bytes) << c.text;
  }
}

TEST_F(Vars, ErrorsOfVariableReferences) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"V13.week", "Error 1:Date subscript must be year, month or day"},
      {"V17.day", "Error 1:Time subscript must be hour, minute or second"},
      {"A2.size", "Error 1:Array subscript must be length"},
      {"V22.middle", "Error 1:Rect subscript must be left, right, top or bottom"},
      {"V28.days", "Error 1:Duration subscript must be hour, minute, second or hundreds"},
      {"V29.x", "Error 1:Roundoff subscript must be decimals, step, mode or direction"},
      {"V7.Code", "Error 1:Field missing: Code"},
      {"A2[1", "Error 1:Missing ]"},
      {"A2 += 1", "Error 1:Arithmetic operator wants numeric operand 1"},
      {"V12 += 1", "Error 1:+= and -= need an INTEGER or REAL variable"},
      {"tx += 1", "Error 1:+= and -= need an INTEGER or REAL variable"},
      {"V13 < \"x\"", "Error 1:Illegal combination of types in comparison"},
      {"V4 + 1", "Error 1:Arithmetic operator wants numeric operand 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(VarExpr(exec, comp, c.text).error, c.error) << c.text;
}

// A named constant of the definitions is an integer, and the token after
// it is read: two in a row are two operands.
TEST_F(Vars, NamedConstants) {
  Bs_new_symbol(nullptr, "kSeven", SY_ENUM, 7, comp);
  SaveIceArea(comp);
  EXPECT_EQ(Compile("kSeven + 1", STYP_INT).bytes, (std::vector<int>{33, 7, 33, 1, 2, 3}));
  EXPECT_EQ(Eval("kseven * 2", STYP_INT), "14");
  EXPECT_EQ(Error("kSeven kSeven", STYP_INT), "Error 1:Illegal expression syntax");
}

}  // namespace

namespace {

// The thread's transaction variables are names an evaluated text may use.
TEST_F(Vars, EvalReadsTransactionVariables) {
  exec->varPool = NewVarPool();
  hstring name, none;
  name.copyc("Total");
  TransVar* total = AddVpVar(exec->varPool, name, STYP_LONGINT, none);
  ASSERT_NE(total, nullptr);
  total->cell.lval = 40;
  EXPECT_EQ(Compile("total", STYP_LONGINT).bytes, (std::vector<int>{68, 5, 'T', 'O', 'T', 'A', 'L', 12, 0, 0}));
  EXPECT_EQ(Eval("total + 2", STYP_LONGINT), "42");
  FreeVarPool(&exec->varPool);
  // Gone with the pool.
  EXPECT_EQ(Eval("total", STYP_LONGINT), "Error 1:Unknown symbol 1:TOTAL");
}

}  // namespace
