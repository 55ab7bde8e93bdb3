// Calls of built-ins through the real declaration table, and calls of
// routines of the loaded objects from evaluated texts.
#include "compfixture.h"

#include <cstring>
#include <set>

#include "builtins/b4letters.h"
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
    Co_scope_open(comp);
    for (int t = 1; t < kStackTypeCount; t++) {
      declare("V" + std::to_string(t), t, false, false);
      declare("A" + std::to_string(t), t, true, false);
      declare("W" + std::to_string(t), t, false, true);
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
