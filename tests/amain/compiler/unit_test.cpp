// Compilation units: the code-part frame and the statement loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compfixture.h"
#include "compiler/q4stmt.h"

namespace {

class Unit : public CompTest {
 public:
  // The whole code part, or the first error ("Error ...").
  CompileResult Part(const std::string& text) {
    unsigned char err[256] = {0};
    comp->evalMode = true;
    comp->evalError = err;
    std::vector<unsigned char> code;
    bool ok = Compile_it(text.data(), int(text.size()), &code, exec, comp);
    comp->evalMode = false;
    comp->evalError = nullptr;
    CompileResult r;
    if (!ok) {
      r.error = std::string(reinterpret_cast<char*>(err + 1), err[0]);
      EXPECT_TRUE(code.empty());
      return r;
    }
    r.bytes.assign(code.begin(), code.end());
    return r;
  }
  static std::vector<int> Frame(std::vector<int> body) {
    int end = 8 + int(body.size()) + 2;
    std::vector<int> bytes = {0, 0, (end - 4) >> 8, (end - 4) & 255, 0, 0, 0, 0};
    bytes.insert(bytes.end(), body.begin(), body.end());
    for (int b : {128, 39, 255, 255, 255, 255, 255, 255, 255, 255}) bytes.push_back(b);
    return bytes;
  }
};

// Offset 0 holds the end of code minus 4: readers find the tables there + 4.
TEST_F(Unit, EmptyUnitsAreTheBareFrame) {
  std::vector<int> empty = {0, 0, 0, 6, 0, 0, 0, 0, 128, 39, 255, 255, 255, 255, 255, 255, 255, 255};
  for (const char* text : {"", ";;;", "\n// nothing\n;"}) EXPECT_EQ(Part(text).bytes, empty) << text;
  EXPECT_EQ(Frame({}), empty);
}

// A built-in call as a statement: its arguments, then family and index.
TEST_F(Unit, BuiltinCallStatement) {
  int sym = Symbol_2find(comp, "LOGTEXT", 7, false);
  ASSERT_GE(sym, 0);
  const BuiltinDecl& d = comp->builtins[size_t(comp->symbols[size_t(sym)].value)];
  CompileResult r = Part("LogText(0, \"a\");");
  ASSERT_EQ(r.error, "");
  std::vector<int> body(r.bytes.begin() + 8, r.bytes.end() - 10);
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(body[body.size() - 2], d.family);
  EXPECT_EQ(body[body.size() - 1], d.index);
  EXPECT_EQ(r.bytes, Frame(body));
}

// Statements the loop refuses; the unit fails and the loop reaches the end.
TEST_F(Unit, RefusedStatements) {
  // A named constant as a statement would push a value that nothing pops.
  int sym = Symbol_2find(comp, "KTESTCONST", 10, true);
  comp->symbols[size_t(sym)].cls = SY_ENUM;
  comp->symbols[size_t(sym)].value = 5;
  SaveIceArea(comp);
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"1;", "Error 1:Illegal syntax"},
      {"KTestConst;", "Error 1:Illegal syntax"},
      {"THEN;", "Error 1:Keyword in illegal context"},
      {"NoSuchWord;", "Error 1:Symbol in illegal context :NOSUCHWORD"},
      {";\n;\n(;", "Error 1:Illegal syntax"},
  };
  for (const Case& c : cases) EXPECT_EQ(Part(c.text).error, c.error) << c.text;
  EXPECT_EQ(Part("ENDWEBOUT;").error, "");
}

// eval of statements runs them and leaves nothing on the stack.
TEST_F(Unit, EvalOfStatements) {
  int depth = StackDepth(exec);
  char err[256] = {0};
  EXPECT_TRUE(eval("LogText(0, \"eval statement\");", STYP_UNK, exec, err));
  EXPECT_EQ(StackDepth(exec), depth);
  EXPECT_FALSE(eval("1;", STYP_UNK, exec, err));
  EXPECT_EQ(std::string(err + 1, size_t(static_cast<unsigned char>(err[0]))), "Error 1:Illegal syntax");
}

}  // namespace

namespace {

std::vector<int> Off(int offset) {
  uint32_t u = uint32_t(offset);
  return {int(u >> 24), int((u >> 16) & 255), int((u >> 8) & 255), int(u & 255)};
}
std::vector<int> Cat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class Flow : public Unit {
 public:
  // The code of one statement, without the frame.
  std::vector<int> Body(const std::string& text) {
    CompileResult r = Part(text);
    EXPECT_EQ(r.error, "") << text;
    if (r.bytes.size() < 18) return {};
    return std::vector<int>(r.bytes.begin() + 8, r.bytes.end() - 10);
  }
};

const char* const kLog = "LogText(0, \"a\");";

// Blocks without variables open no frame: IF at the top level needs no
// enclosing block and its END closes only the IF.
TEST_F(Flow, IfElseAndWhileBytes) {
  std::vector<int> b = Body(kLog);
  int n = int(b.size());
  std::vector<int> yes = {33, 1, 33, 1, 2, 18}, no = {33, 1, 33, 2, 2, 18};
  std::string log = kLog;
  EXPECT_EQ(Body("IF 1 = 1 THEN BEGIN " + log + " END;"), Cat({yes, {171}, Off(n), b}));
  EXPECT_EQ(Body("IF 1 = 2 BEGIN " + log + " END ELSE BEGIN " + log + " END;"),
            Cat({no, {171}, Off(n + 5), b, {165}, Off(n), b}));
  // A second ELSE chains on the else block.
  EXPECT_EQ(Body("IF 1 = 2 BEGIN END ELSE BEGIN END ELSE BEGIN END;"),
            Cat({no, {171}, Off(5), {165}, Off(5), {165}, Off(0)}));
  EXPECT_EQ(Body("WHILE 1 = 2 BEGIN " + log + " END;"),
            Cat({no, {171}, Off(n + 5), b, {165}, Off(-(6 + 5 + n + 5))}));
  EXPECT_EQ(Body("WHILE 1 = 1 BEGIN WQUIT; END;"), Cat({yes, {171}, Off(10), {165}, Off(5), {165}, Off(-21)}));
  EXPECT_EQ(Body("BEGIN " + log + " END;"), b);
}

TEST_F(Flow, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"END;", "Error 1:Spurious end"},
      {"WQUIT;", "Error 1:Previous WHILE missing"},
      {"IF 1 = 1 LogText(0, \"a\");", "Error 1:Expected BEGIN"},
      {"IF 1 = 1 BEGIN", "Error 1:END missing"},
      {"WHILE BEGIN END;", "Error 1:missing operand(s) in expression"},
      {"ELSE;", "Error 1:END or ELSE or ELSE without preceding IF"},
      {"BEGIN END", "Error 1:; expected"},
      {"WHILE 1 = 1 BEGIN WQUIT END;", "Error 1:; expected"},
  };
  for (const Case& c : cases) EXPECT_EQ(Part(c.text).error, c.error) << c.text;
}

// Statements run by eval take the branch the condition chooses and leave
// the stack as it was.
TEST_F(Flow, EvalRunsBranches) {
  int depth = StackDepth(exec);
  char err[256] = {0};
  EXPECT_TRUE(eval("IF 1 = 2 BEGIN exit(1, \"no\"); END ELSE BEGIN WHILE 1 = 1 BEGIN WQUIT; END; END;", STYP_UNK,
                   exec, err))
      << err + 1;
  EXPECT_EQ(StackDepth(exec), depth);
}

}  // namespace
