// The expression compiler through real texts: the bytes it emits, the
// errors it reports, and what eval leaves on the data stack.
#include "compfixture.h"

#include <cstring>
#include <thread>

#include "accounting/m4transdecl.h"
#include "compiler/q4seams.h"
#include "vm/m4areas.h"
#include "vm/m4interp.h"
#include "vm/m4verify.h"

namespace {

using Expr = CompTest;

std::vector<int> B(std::initializer_list<int> l) { return std::vector<int>(l); }

std::vector<int> Str(const std::string& s, bool withOp = true) {
  std::vector<int> v;
  if (withOp) v.push_back(32);
  v.push_back(int(s.size()));
  for (unsigned char c : s) v.push_back(c);
  return v;
}

std::vector<int> Cat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

TEST_F(Expr, BytesOfOperatorsConstantsAndConversions) {
  struct Case {
    const char* text;
    stack_type wanted;
    std::vector<int> bytes;
  } cases[] = {
      {"1+2*3", STYP_INT, B({33, 1, 33, 2, 33, 3, 2, 1, 2, 3})},
      {"(1+2)*3", STYP_INT, B({33, 1, 33, 2, 2, 3, 33, 3, 2, 1})},
      {"5-3-1", STYP_INT, B({33, 5, 33, 3, 2, 4, 33, 1, 2, 4})},
      {"-2*3", STYP_INT, B({33, 2, 2, 17, 33, 3, 2, 1})},
      {"u 2", STYP_INT, B({33, 2, 2, 17})},
      {"0", STYP_INT, B({35})},
      {"255", STYP_INT, B({33, 255})},
      {"256", STYP_INT, B({34, 1, 0})},
      {"9999", STYP_INT, B({34, 0x27, 0x0F})},
      {"'A'", STYP_INT, B({33, 65})},
      {"''", STYP_INT, B({35})},
      {"1+2", STYP_STR, B({33, 1, 33, 2, 2, 3, 160, 5})},
      {"1", STYP_BOOL, B({33, 1, 160, 3})},
      {"1", STYP_LONGINT, B({33, 1, 160, 7})},
      {"\"ab\" & 5", STYP_STR, Cat({Str("ab"), B({33, 5, 160, 5, 4, 5})})},
      {"\"a\"\"b\"", STYP_STR, Str("a\"b")},
      {"\"a\\nb\"", STYP_STR, Str("anb")},
      {"3 > 2 AND 1 < 2", STYP_BOOL, B({33, 3, 33, 2, 2, 8, 33, 1, 33, 2, 2, 10, 2, 14})},
      {"NOT 1 == 2", STYP_BOOL, B({33, 1, 33, 2, 2, 18, 2, 13})},
      {"1 <> 2 OR 1 != 2", STYP_BOOL, B({33, 1, 33, 2, 2, 12, 33, 1, 33, 2, 2, 12, 2, 15})},
      {"1 // comment\n + 2 # note ! ", STYP_INT, B({33, 1, 33, 2, 2, 3})},
      {"1 /* a\r\nb */ + 2", STYP_INT, B({33, 1, 33, 2, 2, 3})},
      {"\"x\" < \"y\"", STYP_BOOL, Cat({Str("x"), Str("y"), B({4, 10})})},
      {"mid(\"abcdef\",2,3) & \"x\"", STYP_STR, Cat({Str("abcdef"), B({33, 2, 33, 3, 128, 1}), Str("x"), B({4, 5})})},
      {"len(\"ab\") > 1", STYP_BOOL, Cat({Str("ab"), B({128, 9, 33, 1, 3, 8})})},
  };
  for (const Case& c : cases) {
    Result r = Compile(c.text, c.wanted);
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(r.bytes, c.bytes) << c.text;
  }
}

// Operand types choose the instruction family of arithmetic operators.
TEST_F(Expr, ArithmeticFamilyFollowsTheOperandTypes) {
  Result r = Compile("1 + 2.5", STYP_VAL);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.bytes.size(), 2u + 17u + 2u);
  EXPECT_EQ(r.bytes[2], 36);
  EXPECT_EQ(r.bytes[19], 5);
  EXPECT_EQ(r.bytes[20], 3);
  // Five digits or more make a val.
  r = Compile("10000", STYP_VAL);
  ASSERT_EQ(r.bytes.size(), 17u);
  EXPECT_EQ(r.bytes[0], 36);
}

// A literal of more than 255 bytes uses the two-byte length.
TEST_F(Expr, LongStringLiteral) {
  std::string s(300, 'q');
  Result r = Compile("\"" + s + "\"", STYP_STR);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.bytes.size(), 303u);
  EXPECT_EQ(r.bytes[0], 37);
  EXPECT_EQ(r.bytes[1], 1);
  EXPECT_EQ(r.bytes[2], 44);
}

TEST_F(Expr, FirstErrorOfBadTexts) {
  struct Case {
    const char* text;
    stack_type wanted;
    const char* error;
  } cases[] = {
      {"foo+1", STYP_INT, "Error 1:Unknown symbol 1:FOO"},
      {"1 2", STYP_INT, "Error 1:Illegal expression syntax"},
      {"1 (2)", STYP_INT, "Error 1:Illegal expression syntax"},
      {"1)", STYP_INT, "Error 1:Illegal expression syntax"},
      {"(1", STYP_INT, "Error 1:Missing ) 1"},
      {")", STYP_INT, "Error 1:Unexpected )"},
      {"*2", STYP_INT, "Error 1:Illegal expression syntax"},
      {"\"a\" + 1", STYP_INT, "Error 1:Arithmetic operator wants numeric operand 1"},
      {"1 + \"a\"", STYP_INT, "Error 1:Arithmetic operator wants numeric operand 2"},
      {"\"a\" < 1", STYP_BOOL, "Error 1:Illegal combination of types in comparison"},
      {"- - 1", STYP_INT, "Error 1:Missing operands"},
      {"NOT NOT 1", STYP_BOOL, "Error 1:Missing operands"},
      {"1++", STYP_INT, "Error 1:Missing operands"},
      {"\"a\"", STYP_INT, "Error 1:Got STRING wanted INTEGER"},
      {"1 = 1", STYP_INT, "Error 1:Got BOOLEAN wanted INTEGER"},
      {"2.5", STYP_BOOL, "Error 1:Co_typ_match with unknown types"},
      {"mid(\"a\",1)", STYP_STR, "Error 1:Missing arguments"},
      {"mid(\"a\",1,2,3)", STYP_STR, "Error 1:Missing )"},
      {"mid \"a\"", STYP_STR, "Error 1:Missing ("},
      {"EndRecord", STYP_INT, "Error 1:Instruction in illegal context"},
      {"RecordStore", STYP_INT, "Error 1:Updating primitive function, not allowed here"},
      {"1", STYP_UNK, "Error 1:Illegal syntax"},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.text, c.wanted), c.error) << c.text;
}

// "=" inside an expression compares (instruction 18), as "==" does; a
// compound assignment without a variable to store into is refused.
TEST_F(Expr, EqualsInAnExpressionCompares) {
  EXPECT_EQ(Compile("1 = 2", STYP_BOOL).bytes, B({33, 1, 33, 2, 2, 18}));
  EXPECT_EQ(Eval("2 = 2", STYP_BOOL), "1");
  EXPECT_EQ(Eval("2 = 3", STYP_BOOL), "0");
  EXPECT_EQ(Error("1 += 2", STYP_INT), "Error 1:+= and -= need an INTEGER or REAL variable");
  EXPECT_EQ(Error("1 -= 2", STYP_INT), "Error 1:+= and -= need an INTEGER or REAL variable");
}

TEST_F(Expr, EvalRunsAndLeavesTheValue) {
  EXPECT_EQ(Eval("1+2*3", STYP_INT), "7");
  EXPECT_EQ(Eval("1+2", STYP_INT), "3");
  EXPECT_EQ(Eval("(1+2)*3", STYP_STR), "9");
  EXPECT_EQ(Eval("mid(\"abcdef\",2,3) & \"x\"", STYP_STR), "cdex");
  EXPECT_EQ(Eval("\"ab\" & 5", STYP_STR), "ab5");
  EXPECT_EQ(Eval("1 + 2.5", STYP_STR), "3.50");
  EXPECT_EQ(Eval("len(\"abc\") * 2 > 5", STYP_BOOL), "1");
  EXPECT_EQ(Eval("100000 - 1", STYP_LONGINT), "99999");
  EXPECT_EQ(Eval("foo+1", STYP_INT), "Error 1:Unknown symbol 1:FOO");
  EXPECT_EQ(Eval("1 2", STYP_INT), "Error 1:Illegal expression syntax");
}

TEST_F(Expr, EmptyTexts) {
  char err[256] = {0};
  int depth = StackDepth(exec);
  EXPECT_FALSE(eval("", STYP_INT, exec, err));
  EXPECT_FALSE(eval(";", STYP_INT, exec, err));
  EXPECT_TRUE(test_eval("", STYP_INT, exec, err));
  EXPECT_TRUE(can_eval(";", STYP_INT, exec, err));
  EXPECT_EQ(StackDepth(exec), depth);
  EXPECT_TRUE(test_eval("1+2", STYP_INT, exec, err));
  EXPECT_FALSE(test_eval("1+", STYP_INT, exec, err));
  EXPECT_EQ(StackDepth(exec), depth);
}

// Names met in one evaluation are not known to the next.
TEST_F(Expr, EvaluationsDoNotSeeEachOthersNames) {
  int before = comp->symbolCount;
  EXPECT_EQ(Eval("abc", STYP_INT), "Error 1:Unknown symbol 1:ABC");
  EXPECT_EQ(Eval("abc", STYP_INT), "Error 1:Unknown symbol 1:ABC");
  Eval("1", STYP_INT);
  EXPECT_EQ(comp->symbolCount, before);
}

// Hostile texts end with an error; the process and the stacks live on.
TEST_F(Expr, HostileTextsFailWithAnError) {
  std::string parens = std::string(4000, '(') + "1" + std::string(4000, ')');
  EXPECT_EQ(Eval(parens, STYP_INT), "Error 1:Fatal: Internal operation stack full FILE: ");
  std::string calls;
  for (int i = 0; i < 4000; i++) calls += "len(";
  calls += "\"x\"" + std::string(4000, ')');
  EXPECT_EQ(Eval(calls, STYP_REAL), "Error 1:Fatal: Internal operation stack full FILE: ");
  std::string ops = "1";
  for (int i = 0; i < 100; i++) ops += "+1*(1";
  ops += std::string(100, ')');
  EXPECT_EQ(Eval(ops, STYP_INT), "Error 1:Fatal: Internal operation stack full FILE: ");
  EXPECT_EQ(Eval("1+1*(1+1*(1+1*(1+1*1)))", STYP_INT), "5");
  EXPECT_EQ(Eval(std::string(300, 'n'), STYP_INT), "Error 1:Too long name");
  EXPECT_EQ(Eval("\"" + std::string(70000, 'x') + "\"", STYP_STR), "Error 1:Too long string constant");
  EXPECT_EQ(Eval("\"abc", STYP_STR), "Error 1:Unterminated string constant");
  EXPECT_EQ(Eval("'a", STYP_INT), "Error 1:Unterminated string constant");
  std::string names = "a0";
  for (int i = 1; i < 40000; i++) names += "+a" + std::to_string(i);
  EXPECT_EQ(Eval(names, STYP_INT), "Error 1:Unknown symbol 1:A0");
  std::string number = std::string(400, '9');
  EXPECT_EQ(Eval(number, STYP_VAL), "Error 1:Too long number");
  // The next evaluation works as ever.
  EXPECT_EQ(Eval("1+2*3", STYP_INT), "7");
}

// A text whose code passes the 8,000,000-byte store ends with an error.
TEST_F(Expr, CodeStoreLimitIsAnError) {
  std::string text = "1";
  text.reserve(4200000);
  for (int i = 0; i < 2100000; i++) text += "+1";
  EXPECT_EQ(Eval(text, STYP_INT), "Error 1:Fatal: Internal code storage full FILE: ");
  EXPECT_EQ(Eval("2*3", STYP_INT), "6");
}

// Threads evaluate in parallel on their own compiler and execution
// contexts.
TEST_F(Expr, ParallelEvaluations) {
  auto worker = [](const char* text, const char* want, int* bad) {
    InitThreadIfNeeded();
    glExecType* e = NewExecp();
    for (int i = 0; i < 200; i++) {
      char err[256] = {0};
      if (!eval(text, STYP_STR, e, err)) {
        (*bad)++;
        continue;
      }
      hstring s;
      Pop_m4str(s, e);
      if (std::string(s.data(), size_t(s.length())) != want) (*bad)++;
    }
  };
  int bad1 = 0, bad2 = 0;
  std::thread t1(worker, "mid(\"abcdef\",2,3) & \"x\"", "cdex", &bad1);
  std::thread t2(worker, "1+2*3", "7", &bad2);
  for (int i = 0; i < 50; i++) SaveIceArea(comp);
  t1.join();
  t2.join();
  EXPECT_EQ(bad1, 0);
  EXPECT_EQ(bad2, 0);
  EXPECT_EQ(Eval("1+1", STYP_INT), "2");
}

}  // namespace

// Without frozen tables the first unit that starts makes them: an
// evaluation (eval and prototype modes on) finds the built-ins and only
// its own names are unknown; threads starting at once each get the same
// tables.
TEST_F(Expr, FirstEvaluationWithoutFrozenTablesMakesThem) {
  ClearIceArea();
  ASSERT_FALSE(HaveIceArea());
  EXPECT_EQ(Eval("mid(\"abcdef\",2,3) & \"x\"", STYP_STR), "cdex");
  EXPECT_TRUE(HaveIceArea());
  const int frozen = comp->iceSymbols;
  EXPECT_EQ(Eval("foo+1", STYP_INT), "Error 1:Unknown symbol 1:FOO");
  EXPECT_EQ(Eval("len(\"abc\") * 2", STYP_INT), "6");
  EXPECT_EQ(comp->iceSymbols, frozen);

  ClearIceArea();
  auto worker = [](int* bad, int* symbols) {
    InitThreadIfNeeded();
    glExecType* e = NewExecp();
    char err[256] = {0};
    hstring s;
    if (!eval("len(\"abcd\") & \"y\"", STYP_STR, e, err)) (*bad)++;
    else Pop_m4str(s, e);
    if (std::string(s.data(), size_t(s.length())) != "4y") (*bad)++;
    *symbols = GetThreadComp()->iceSymbols;
  };
  int bad1 = 0, bad2 = 0, symbols1 = 0, symbols2 = 0;
  std::thread t1(worker, &bad1, &symbols1), t2(worker, &bad2, &symbols2);
  t1.join();
  t2.join();
  EXPECT_EQ(bad1 + bad2, 0);
  EXPECT_EQ(symbols1, frozen);
  EXPECT_EQ(symbols2, frozen);
}

// A kept text is found by its bytes: texts evaluated in turn from one
// buffer, rewritten in place, each get their own code, as does one text
// asked for as another type.
TEST_F(Expr, CachedTextsAreFoundByTheirBytesNotTheirPlace) {
  EvalCache cache;
  EvalCacheScope cached(&cache);
  struct Case {
    const char* text;
    stack_type wanted;
    const char* want;
  } cases[] = {{"1 + 1", STYP_LONGINT, "2"}, {"2 + 5", STYP_LONGINT, "7"}, {"\"2\" & 5", STYP_STR, "25"},
               {"1 + 1", STYP_LONGINT, "2"}, {"10 * 10", STYP_LONGINT, "100"}, {"1", STYP_LONGINT, "1"},
               {"2 + 5", STYP_LONGINT, "7"}};
  char text[32];
  for (const Case& c : cases) {
    std::strcpy(text, c.text);
    char err[256] = {0};
    ASSERT_TRUE(eval(text, c.wanted, exec, err)) << c.text;
    hstring s;
    Cvt_str(exec);
    Pop_m4str(s, exec);
    EXPECT_EQ(std::string(s.data(), size_t(s.length())), c.want) << c.text;
  }
  EXPECT_EQ(cache.entries.size(), 5u);
}

// A run's evaluation cache gives a text the code it was compiled to while
// the transaction variables stay as they were, and compiles it again when
// they change (a variable added, or one of the same name of another type).
TEST_F(Expr, CachedTextsFollowTheTransactionVariables) {
  const CompilerHooks saved = CompilerHooksNow();
  CompilerHooks hooks = saved;
  hooks.declareTransVars = DeclareTransVars;
  hooks.cleanupTransVars = CleanupTransVars;
  SetCompilerHooks(hooks);
  VarPool* savedPool = exec->varPool;
  exec->varPool = NewVarPool();
  const unsigned char* kept = nullptr;
  {
    EvalCache cache;
    EvalCacheScope cached(&cache);
    EXPECT_EQ(Eval("Qty * 2", STYP_INT), "Error 1:Unknown symbol 1:QTY");
    EXPECT_TRUE(cache.entries.empty());

    PutVarPoolLong(exec->varPool, "Qty", 4);
    EXPECT_EQ(Eval("Qty * 2", STYP_LONGINT), "8");
    PutVarPoolLong(exec->varPool, "Qty", 5);
    EXPECT_EQ(Eval("Qty * 2", STYP_LONGINT), "10");
    EXPECT_EQ(cache.entries.size(), 1u);
    // A kept text's code is verified once, when kept, and runs in the
    // fast loop while the cache holds it.
    kept = cache.entries.begin()->second.code->code.data();
    EXPECT_NE(QslFindVerified(kept), nullptr);

    // Another variable: compiled again, same value.
    PutVarPoolLong(exec->varPool, "Price", 3);
    EXPECT_EQ(Eval("Qty * 2", STYP_LONGINT), "10");
    EXPECT_EQ(Eval("Qty * Price", STYP_LONGINT), "15");

    // The same name as a text: the old code (a number's) is not used.
    FreeVarPool(&exec->varPool);
    exec->varPool = NewVarPool();
    PutVarPoolString(exec->varPool, "Qty", hstring().copy_data("ab", 2));
    EXPECT_EQ(Eval("Qty & \"c\"", STYP_STR), "abc");
    EXPECT_NE(Eval("Qty * 2", STYP_LONGINT), "10");
  }
  // The cache gone, its code is no longer registered.
  EXPECT_EQ(QslFindVerified(kept), nullptr);
  // A kept text says whether its value depends on nothing but the fields
  // it reads: constants joined do; a whole variable, a built-in call or a
  // conversion does not; nor a text not kept.
  {
    EvalCache cache;
    EvalCacheScope cached(&cache);
    struct Case {
      const char* text;
      stack_type type;
      bool onlyReads;
    } cases[] = {{"\"a\" & \"b\"", STYP_STR, true},  {"\"a\" < \"b\"", STYP_BOOL, true},
                 {"Qty & \"c\"", STYP_STR, false},    {"left(\"ab\", 1)", STYP_STR, false},
                 {"1 + 2", STYP_LONGINT, false}};
    for (const Case& c : cases) {
      ASSERT_TRUE(eval(c.text, c.type, exec, nullptr)) << c.text;
      Pop_nul(exec);
      std::shared_ptr<const EvalCode> code = EvalKeptReadsOnly(c.text, c.type, exec, false);
      EXPECT_EQ(code != nullptr, c.onlyReads) << c.text;
      if (code) {
        EXPECT_TRUE(code->reads.empty()) << c.text;
      }
    }
    EXPECT_EQ(EvalKeptReadsOnly("\"not run\"", STYP_STR, exec, false), nullptr);
  }
  // Without a scope nothing is kept and the text still runs.
  EXPECT_EQ(Eval("Qty & \"d\"", STYP_STR), "abd");
  FreeVarPool(&exec->varPool);
  exec->varPool = savedPool;
  SetCompilerHooks(saved);
}
