// Calls of built-ins through the real declaration table, and calls of
// routines of the loaded objects from evaluated texts.
#include "compfixture.h"

#include <cstring>
#include <set>

#include "vm/b4letters.h"
#include "builtins/b4table.h"
#include "compiler/q4calls.h"
#include "compiler/q4lex.h"
#include "compiler/q4scope.h"
#include "compiler/q4unit.h"
#include "vmfixture.h"

namespace {

using Calls = CompTest;

// A statement-context compilation of text inside an UPDATING routine
// that has a variable of every type: V<t> plain, A<t> array, W<t> vector.
struct StatementUnit {
  glExecType* exec;
  glCompType* comp;
  std::string text;
  int32_t savedPc = 0;
  StatementUnit(glExecType* e, glCompType* c, const std::string& t) : exec(e), comp(c), text(t) {
    StartCompiler(&savedPc, text.data(), int(text.size()), exec, comp);
    comp->evalMode = true;
    comp->evalError = err;
    Co_user_mark(comp);
    for (int t = 1; t < kStackTypeCount; t++) {
      const std::string n = std::to_string(t);
      declare(std::string("V").append(n), t, false, false);
      declare(std::string("A").append(n), t, true, false);
      declare(std::string("W").append(n), t, false, true);
    }
    CoRoutine r{};
    r.updating = 1;
    comp->routines.push_back(r);
    comp->currentRoutine = 0;
    Pre_token(nullptr, exec, comp);
  }
  ~StatementUnit() {
    comp->evalMode = false;
    comp->evalError = nullptr;
    exec->pc = savedPc;
  }
  void declare(const std::string& name, int type, bool array, bool vector) {
    int s = Symbol_2find(comp, name.data(), int(name.size()), true);
    Co_declare_var(s, type, array, vector, false, nullptr, nullptr, comp);
  }
  std::vector<int> code() const { return std::vector<int>(comp->code.begin(), comp->code.begin() + exec->pc); }
  std::string error() const { return std::string(reinterpret_cast<const char*>(err + 1), err[0]); }
  unsigned char err[256] = {0};
};

// A call of the row's name with an argument of each declared type.
std::string CallText(const BuiltinRow& row) {
  LetterArg args[64];
  int n = ReadLetterSignature(row.letters, args, 64);
  std::string text = row.name;
  if (n == 0) return text;
  text += "(";
  for (int i = 0; i < n; i++) {
    if (i) text += ",";
    int t = CharToType(args[i].letter);
    if (t == STYP_LIST) {
      text += "Reg";
    } else if (t == STYP_EXPORTSYMBOL) {
      text += "WindowName";
    } else if (t == STYP_VECTOR || t == STYP_ARR) {
      text += t == STYP_VECTOR ? "W4" : "A4";  // any vector or array
    } else {
      text += (args[i].flags & kArgArray) ? "A" : (args[i].flags & kArgVector) ? "W" : "V";
      text += std::to_string(t);
    }
  }
  return text + ")";
}

// Every row compiles a generated call to its family and index; a row whose
// name a later row declares again is reached through that later row.
TEST_F(Calls, EveryBuiltinRowCompilesToItsTwoBytes) {
  ASSERT_EQ(kBuiltinRowCount, 1501);
  std::set<std::string> shadowed;
  int compiled = 0;
  for (int i = 0; i < kBuiltinRowCount; i++) {
    const BuiltinRow& row = kBuiltinRows[i];
    std::string text = CallText(row);
    StatementUnit u(exec, comp, text);
    ASSERT_EQ(comp->token, TOK_IDENT) << text;
    const SymbolEntry& s = comp->symbols[size_t(comp->tokSym)];
    ASSERT_EQ(s.cls, SY_FUN) << text;
    const BuiltinDecl& d = comp->builtins[size_t(s.value)];
    if (d.family != row.family || d.index != row.index) {
      shadowed.insert(row.name);
      continue;
    }
    Co_sysfuncall(nullptr, s.value, 0, exec, comp);
    EXPECT_EQ(u.error(), "") << text;
    EXPECT_EQ(comp->token, TOK_EOS) << text;
    std::vector<int> code = u.code();
    std::vector<int> tail = {row.family, row.index};
    if (row.result != STYP_UNK) tail.push_back(102);
    ASSERT_GE(code.size(), tail.size()) << text;
    EXPECT_EQ(std::vector<int>(code.end() - long(tail.size()), code.end()), tail) << text;
    compiled++;
  }
  EXPECT_EQ(shadowed, (std::set<std::string>{"random"}));
  EXPECT_EQ(compiled, kBuiltinRowCount - 1);
}

TEST_F(Calls, ArgumentListErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"mid(\"a\",1)", "Error 1:Missing arguments"},
      {"mid(\"a\" 1, 2)", "Error 1:Missing ,"},
      {"mid(\"a\",1,2,3)", "Error 1:Missing )"},
      {"LogText", "Error 1:Missing ("},
  };
  for (const Case& c : cases) {
    StatementUnit u(exec, comp, c.text);
    Co_sysfuncall(nullptr, comp->symbols[size_t(comp->tokSym)].value, 0, exec, comp);
    EXPECT_EQ(u.error(), c.error) << c.text;
  }
  // A statement call with a result drops it; an updating built-in outside
  // an UPDATING routine is refused.
  {
    StatementUnit u(exec, comp, "len(\"ab\")");
    Co_sysfuncall(nullptr, comp->symbols[size_t(comp->tokSym)].value, 0, exec, comp);
    EXPECT_EQ(u.code(), (std::vector<int>{32, 2, 'a', 'b', 128, 9, 102}));
  }
  {
    StatementUnit u(exec, comp, "RecordStore(V7)");
    comp->routines[0].updating = 0;
    Co_sysfuncall(nullptr, comp->symbols[size_t(comp->tokSym)].value, 0, exec, comp);
    EXPECT_EQ(u.error(), "Error 1:Updating primitive function");
  }
}

}  // namespace

namespace {

// Routines of loaded objects named in an evaluated text are declared on
// first use from their entries and called by name.
class RoutineCalls : public VmTest {
 public:
  void SetUp() override {
    VmTest::SetUp();
    comp = SetUpCompiler();
    QobAsm a;
    a.End();
    a.Entry(21, "TWICE", {STYP_INT}, STYP_INT);
    a.MakeBlock(1, 1, {});
    a.GetVar(STYP_INT, 1, -1).Int(2).IntOp(kOpMul).PutVar(STYP_INT, 1, -2).Return();
    a.Entry(21, "GETROW", {}, STYP_ROW);
    a.Return();
    a.Entry(21, "GETREC", {}, STYP_RECORD);
    a.Return();
    a.Entry(21, "BAD", {}, STYP_INT);
    a.MakeBlock(1, 0, {});
    a.GetVar(STYP_INT, 1, 100).PutVar(STYP_INT, 1, -1).Return();
    Load(a);
  }
  glCompType* comp = nullptr;
};

std::vector<int> Name(const std::string& s) {
  std::vector<int> v{int(s.size())};
  for (unsigned char c : s) v.push_back(c);
  return v;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(RoutineCalls, BytesOfRoutineCalls) {
  struct Case {
    const char* text;
    stack_type wanted;
    std::vector<int> bytes;
  } cases[] = {
      {"twice(21)", STYP_INT, Join({97, 2, 33, 21, 164, 1, 0, 1}, Name("TWICE"))},
      {"INNER.twice(1)", STYP_INT, Join({97, 2, 33, 1, 164, 0, 0, 1}, Name("TWICE"))},
      {"OUTER.twice(1)", STYP_INT, Join({97, 2, 33, 1, 164, 1, 0, 1}, Name("TWICE"))},
      {"QUPDATING.twice(1)", STYP_INT, {97, 2, 33, 1, 167, 1, 2, 0, 0, 0, 0}},
      // Record and row result cells both carry an empty block name.
      {"getrec", STYP_RECORD, Join({97, 7, 0, 164, 1, 0, 0}, Name("GETREC"))},
      {"getrow", STYP_ROW, Join({97, 9, 0, 164, 1, 0, 0}, Name("GETROW"))},
  };
  for (const Case& c : cases) {
    CompileResult r = CompileText(exec, comp, c.text, c.wanted);
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(r.bytes, c.bytes) << c.text;
  }
  EXPECT_EQ(CompileText(exec, comp, "INNER twice(1)", STYP_INT).error,
            "Error 1:Keyword \"inner\" or \"outer\" is not allowed here");
  EXPECT_EQ(CompileText(exec, comp, "twice(\"a\")", STYP_INT).error, "Error 1:Got STRING wanted INTEGER");
  // A name that is no routine of the loaded objects stays unknown.
  EXPECT_EQ(CompileText(exec, comp, "thrice(1)", STYP_INT).error, "Error 1:Unknown symbol 1:THRICE");
}

}  // namespace

namespace {

// eval runs routine calls; a run-time error inside makes it fail with the
// error's text and leaves the stacks as they were.
TEST_F(RoutineCalls, EvalRunsRoutinesAndSurvivesTheirErrors) {
  char err[256] = {0};
  int depth = StackDepth(exec);
  ASSERT_TRUE(eval("twice(20) + 2", STYP_INT, exec, err));
  EXPECT_EQ(Pop_int(exec), 42);
  EXPECT_FALSE(eval("1 + bad", STYP_INT, exec, err));
  EXPECT_EQ(std::string(err + 1, size_t(err[0])), "Variable outside its block");
  EXPECT_EQ(StackDepth(exec), depth);
  EXPECT_EQ(exec->frameCount, 0);
  EXPECT_EQ(exec->runError, 0);
  ASSERT_TRUE(eval("twice(4)", STYP_INT, exec, err));
  EXPECT_EQ(Pop_int(exec), 8);
}

}  // namespace
