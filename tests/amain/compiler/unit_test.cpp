// Compilation units: the code-part frame and the statement loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testnumbered.h"
#include "amain/dictdecl.h"
#include "compfixture.h"
#include "compiler/q4scope.h"
#include "compiler/q4stmt.h"
#include "defs/d8lookup.h"
#include "vm/m4rectable.h"
#include "vm/m4verify.h"

namespace {

class Unit : public CompTest {
 public:
  // The whole code part, or the first error ("Error ...").
  CompileResult Part(const std::string& text) {
    std::vector<unsigned char> code;
    CompileResult r;
    r.error = CompileUnitText(exec, comp, text, &code);
    if (!r.error.empty()) {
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

// A formula text is user input: a top-level BEGIN block, whose END returns
// from the run, must neither stop the process nor unbalance the stacks.
TEST_F(Unit, EvalOfATopLevelBlockEndsTheRunOnly) {
  int depth = StackDepth(exec);
  char err[256] = {0};
  for (const char* text : {"BEGIN END;", "BEGIN INTEGER i; i = 1; END;", "BEGIN LogText(0, \"x\"); END;"}) {
    EXPECT_TRUE(eval(text, STYP_UNK, exec, err)) << text << ": " << err + 1;
    EXPECT_EQ(StackDepth(exec), depth) << text;
  }
  EXPECT_TRUE(eval("LogText(0, \"after\");", STYP_UNK, exec, err));
}

}  // namespace

namespace {

std::vector<int> Off(int offset) {
  uint32_t u = uint32_t(offset);
  return {int(u >> 24), int((u >> 16) & 255), int((u >> 8) & 255), int(u & 255)};
}
std::vector<int> UnitCat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class Flow : public Unit {
 public:
  // Runs text with eval after the fixture's Wrong routine (which the
  // text's checks call where they fail); it must succeed and leave the
  // stack as it was.
  void ExpectRuns(const std::string& text) {
    int depth = StackDepth(exec);
    char err[256] = {0};
    std::string program = kWrongRoutine + text;
    EXPECT_TRUE(eval(program.c_str(), STYP_UNK, exec, err)) << err + 1;
    EXPECT_EQ(StackDepth(exec), depth);
  }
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
  EXPECT_EQ(Body("IF 1 = 1 THEN BEGIN " + log + " END;"), UnitCat({yes, {171}, Off(n), b}));
  EXPECT_EQ(Body("IF 1 = 2 BEGIN " + log + " END ELSE BEGIN " + log + " END;"),
            UnitCat({no, {171}, Off(n + 5), b, {165}, Off(n), b}));
  // A second ELSE chains on the else block.
  EXPECT_EQ(Body("IF 1 = 2 BEGIN END ELSE BEGIN END ELSE BEGIN END;"),
            UnitCat({no, {171}, Off(5), {165}, Off(5), {165}, Off(0)}));
  EXPECT_EQ(Body("WHILE 1 = 2 BEGIN " + log + " END;"),
            UnitCat({no, {171}, Off(n + 5), b, {165}, Off(-(6 + 5 + n + 5))}));
  EXPECT_EQ(Body("WHILE 1 = 1 BEGIN WQUIT; END;"), UnitCat({yes, {171}, Off(10), {165}, Off(5), {165}, Off(-21)}));
  // A top-level BEGIN block always has a frame and leaves it at its END:
  // the code after it runs.
  EXPECT_EQ(Body("BEGIN " + log + " END;"), UnitCat({{96, 1, 0, 0}, b, {160, 1}}));
}

// Declarations open the frame: 96, level, 0, one entry per variable, 0.
TEST_F(Flow, DeclarationsAndAssignments) {
  EXPECT_EQ(Body("BEGIN INTEGER a, b; STRING 20 s; a = 1; b = a; s = \"x\"; END;"),
            UnitCat({{96, 1, 0, 2, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 20, 0},
                 {33, 1, 80, 2, 1, 1},
                 {64, 2, 1, 1, 80, 2, 1, 2},
                 {32, 1, 'x', 80, 4, 1, 3},
                 {160, 1}}));
  // An inner declaration hides the outer one until its block ends.
  std::vector<int> r = Body("BEGIN INTEGER a; IF 1 = 1 BEGIN REAL a; a = 1; END; a = 2; END;");
  ASSERT_GE(r.size(), 10u);
  EXPECT_EQ(std::vector<int>(r.end() - 8, r.end()), std::vector<int>({33, 2, 80, 2, 1, 1, 160, 1}));
}

// An IF or WHILE with variables at the top level closes its frame with
// 160 1 and does not return from the whole run.
TEST_F(Flow, TopLevelBlockWithVariablesClosesItsFrame) {
  std::vector<int> yes = {33, 1, 33, 1, 2, 18};
  std::vector<int> body = {96, 1, 0, 2, 0, 0, 0, 0, 33, 1, 80, 2, 1, 1, 160, 1};
  EXPECT_EQ(Body("IF 1 = 1 BEGIN INTEGER a; a = 1; END;"), UnitCat({yes, {171}, Off(int(body.size())), body}));
}

// WQUIT closes the frame of every block it leaves before it jumps.
TEST_F(Flow, WquitClosesTheFramesItLeaves) {
  std::string text = "WHILE 1 = 1 BEGIN INTEGER a; a = 1; IF 1 = 1 BEGIN INTEGER b; b = 2; WQUIT; END; END;";
  std::vector<int> r = Body(text);
  std::vector<int> leave = {33, 2, 80, 2, 2, 1, 160, 1, 160, 1, 165};
  EXPECT_NE(std::search(r.begin(), r.end(), leave.begin(), leave.end()), r.end());
  ExpectRuns(text);
}

// Levels with variables are block-marker slots of the frame: past the last
// slot the unit fails instead of writing past the frame.
TEST_F(Flow, TooDeepBlocksAreACompileError) {
  std::string text;
  for (int i = 0; i < 8; i++) text += "IF 1 = 1 BEGIN INTEGER v" + std::to_string(i) + "; v" + std::to_string(i) + " = 1; ";
  for (int i = 0; i < 8; i++) text += "END; ";
  EXPECT_EQ(Part(text).error, "Error 1:display level not allowed");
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
      {"BEGIN INTEGER a, a; a = 1; END;", "Error 1:Already defined in this block A"},
      {"BEGIN INTEGER a; a 1; END;", "Error 1:Missing = in let statement"},
      {"BEGIN INTEGER a; a = 1 END;", "Error 1:; expected"},
      {"BEGIN STRING s; END;", "Error 1:String length missing"},
      {"WHILE 1 = 1 BEGIN WQUIT END;", "Error 1:; expected"},
  };
  for (const Case& c : cases) EXPECT_EQ(Part(c.text).error, c.error) << c.text;
}

// Statements run by eval take the branch the condition chooses and leave
// the stack as it was.
TEST_F(Flow, EvalRunsBranches) {
  ExpectRuns("IF 1 = 2 BEGIN Wrong(\"no\"); END ELSE BEGIN WHILE 1 = 1 BEGIN WQUIT; END; END;");
}

}  // namespace

namespace {

class Routines : public Flow {
 public:
  bool Run(const std::string& text, std::string* error) {
    char err[256] = {0};
    std::string program = kWrongRoutine + text;
    bool ok = eval(program.c_str(), STYP_UNK, exec, err);
    *error = std::string(err + 1, size_t(static_cast<unsigned char>(err[0])));
    return ok;
  }
};

// A GLOBAL procedure with arguments writes its entry, linked from bytes
// 4..7: link, length, info bytes, name, a type and reference byte per
// argument. The body opens its frame with the argument count.
TEST_F(Routines, EntryOfAGlobalProcedure) {
  CompileResult r = Part("GLOBAL PROCEDURE Pq(LONGINT a, VAR STRING b) BEGIN END;");
  ASSERT_EQ(r.error, "");
  std::vector<int> entry = {0, 0, 0, 0, 0, 20, 2, 21, 0, 0, 0, 0, 2, 2, 'P', 'Q', 12, 0, 4, 1};
  std::vector<int> body = {96, 1, 2, 0, 128, 0};
  std::vector<int> all = UnitCat({{165}, Off(int(entry.size() + body.size())), entry, body});
  ASSERT_GE(r.bytes.size(), 8 + all.size());
  EXPECT_EQ(std::vector<int>(r.bytes.begin() + 4, r.bytes.begin() + 8), Off(13));
  EXPECT_EQ(std::vector<int>(r.bytes.begin() + 8, r.bytes.begin() + 8 + long(all.size())), all);
  // Without an argument list no entry is written.
  r = Part("PROCEDURE P BEGIN END;");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.bytes, Frame(UnitCat({{165}, Off(6), {96, 1, 0, 0, 128, 0}})));
}

// A forward declaration and the definition: two entries (16, then 2) on
// one routine, and a call compiled before the body reaches it.
TEST_F(Routines, ForwardDeclarationThenDefinition) {
  std::string text =
      "FORWARD FUNCTION LONGINT Twice(LONGINT);\n"
      "PROCEDURE Check BEGIN IF Twice(21) = 42 BEGIN END ELSE BEGIN Wrong(\"wrong\"); END; END;\n"
      "FUNCTION LONGINT Twice(LONGINT x) BEGIN Twice = x * 2; END;\n"
      "Check;\n";
  // The unit as Run compiles it: the entry of Wrong comes first.
  CompileResult r = Part(kWrongRoutine + text);
  ASSERT_EQ(r.error, "");
  auto link = [&](size_t at) {
    return (r.bytes[at] << 24) | (r.bytes[at + 1] << 16) | (r.bytes[at + 2] << 8) | r.bytes[at + 3];
  };
  int wrong = link(4);
  ASSERT_GT(wrong, 0);
  int first = link(size_t(wrong));
  ASSERT_GT(first, wrong);
  EXPECT_EQ(r.bytes[size_t(first) + 7], 16);
  int second = link(size_t(first));
  ASSERT_GT(second, first);
  EXPECT_EQ(r.bytes[size_t(second) + 7], 2);
  int depth = StackDepth(exec);
  std::string error;
  EXPECT_TRUE(Run(text, &error)) << error;
  EXPECT_EQ(StackDepth(exec), depth);
}

// Recursion, and a body whose blocks nest frames: every return leaves the
// caller's stack as it was and the result cell where the caller reads it.
TEST_F(Routines, RecursionAndNestedFramesReturnCleanly) {
  std::string text =
      "FUNCTION LONGINT Fib(LONGINT n) BEGIN\n"
      "  IF n < 2 BEGIN Fib = n; END ELSE BEGIN Fib = Fib(n - 1) + Fib(n - 2); END;\n"
      "END;\n"
      "FUNCTION LONGINT Deep(LONGINT n) BEGIN LONGINT t;\n"
      "  t = 0;\n"
      "  IF n > 0 BEGIN LONGINT i; i = 0;\n"
      "    WHILE i < n BEGIN LONGINT j; j = i; t = t + j; i = i + 1; END;\n"
      "  END;\n"
      "  Deep = t;\n"
      "END;\n"
      "IF Fib(15) = 610 BEGIN END ELSE BEGIN Wrong(\"fib\"); END;\n"
      "IF Deep(5) = 10 BEGIN END ELSE BEGIN Wrong(\"deep\"); END;\n";
  int depth = StackDepth(exec);
  std::string error;
  EXPECT_TRUE(Run(text, &error)) << error;
  EXPECT_EQ(StackDepth(exec), depth);
  EXPECT_FALSE(Run("FUNCTION LONGINT One BEGIN One = 1; END; IF One = 2 BEGIN END ELSE BEGIN Wrong(\"x\"); END;",
                   &error));
}

TEST_F(Routines, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"PROCEDURE FUNCTION F BEGIN END;", "Error 1:Can not be both procedure and function"},
      {"GLOBAL UPDATING F BEGIN END;", "Error 1:Must be one of procedure or function"},
      {"WEBPUBLIC FUNCTION LONGINT F BEGIN END;", "Error 1:web-procedures must be procedures"},
      {"FUNCTION STRING F BEGIN END;", "Error 1:String length missing 2"},
      {"FORWARD FUNCTION STRING F;", "Error 1:String length missing 3"},
      {"BEGIN PROCEDURE P BEGIN END; END;", "Error 1:Illegal function definition inside begin ... end block"},
      {"PROCEDURE BEGIN END;", "Error 1:Function name expected"},
      {"PROCEDURE LogText BEGIN END;", "Error 1:Function name expected"},
      {"PROCEDURE P; BEGIN END;", "Error 1:BEGIN expected"},
      {"PROCEDURE P(LONGINT a BEGIN END;", "Error 1:Missing ) 2"},
      {"PROCEDURE P(LONGINT) BEGIN END;", "Error 1:Variable name expected"},
      {"PROCEDURE P(LONGINT LogText) BEGIN END;", "Error 1:Illegal as variable name: LOGTEXT"},
      {"WEBPUBLIC PROCEDURE P(LONGINT a) BEGIN END;", "Error 1:parameters are not allowed to web-procedures"},
      {"EXTERNAL INNER OUTER PROCEDURE P;", "Error 1:Can not be both inner and outer"},
      {"EXTERNAL PROCEDURE P(LONGINT)", "Error 1:; expected"},
      {"PROCEDURE P(RECORD) BEGIN END;", "Error 1:Record fnr missing"},
      {"PROCEDURE Q BEGIN END; PROCEDURE P BEGIN Q = 1; END;", "Error 1:Illegal syntax"},
      {"FORWARD PROCEDURE Later; Later;", "Error 1:Undefined function"},
  };
  for (const Case& c : cases) EXPECT_EQ(Part(c.text).error, c.error) << c.text;
  std::string many = "PROCEDURE P(";
  for (int i = 0; i < 101; i++) many += (i ? ", LONGINT a" : "LONGINT a") + std::to_string(i);
  EXPECT_EQ(Part(many + ") BEGIN END;").error, "Error 1:Too many arguments");
}

// Past the routine table the unit fails; the process goes on.
TEST_F(Routines, RoutineTableFullIsACompileError) {
  std::string text;
  for (int i = 0; i <= kMaxRoutines; i++) text += "FORWARD PROCEDURE R" + std::to_string(i) + ";\n";
  EXPECT_NE(Part(text).error.find("Internal function table full"), std::string::npos);
}

}  // namespace

namespace {

using Labels = Flow;

// A backward GOTO jumps to the label's address; a forward one is patched
// at the end of the unit.
TEST_F(Labels, GotoBytes) {
  EXPECT_EQ(Body("L: GOTO L;"), UnitCat({{165}, Off(-5)}));
  EXPECT_EQ(Body("GOTO L; L: ;"), UnitCat({{165}, Off(0)}));
  EXPECT_EQ(Body("GOTO L; GOTO M; L: M:"), UnitCat({{165}, Off(5), {165}, Off(0)}));
  // A jump out of a routine's frame to its own label, and a call to a
  // routine defined later, need no level message.
  EXPECT_EQ(Part("FORWARD PROCEDURE Q; PROCEDURE P BEGIN L: GOTO L; Q; END; PROCEDURE Q BEGIN END;").error, "");
}

TEST_F(Labels, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"L: BEGIN INTEGER a; a = 1; GOTO L; END;", "Error 1:GOTO to other Block_level 1"},
      {"GOTO L; BEGIN INTEGER a; a = 1; GOTO L; END; L: ;", "Error 1:GOTO to other Block_level 2"},
      // Sibling blocks share a level but not a frame.
      {"L: IF 1 = 1 BEGIN INTEGER a; a = 1; L: END; IF 1 = 1 BEGIN INTEGER b; b = 1; GOTO L; END;",
       "Error 1:GOTO to other Block_level 1"},
      {"GOTO Nowhere;", "Error 1:Undefined label"},
      {"GOTO 5;", "Error 1:Label name expected"},
      {"GOTO LogText;", "Error 1:Label name expected"},
      {"PROCEDURE P BEGIN END; GOTO P;", "Error 1:Illegal label name"},
      {"GOTO L", "Error 1:; expected"},
      // An operator word before ":" is no label.
      {"AND: ;", "Error 1:Symbol in illegal context :AND"},
  };
  for (const Case& c : cases) EXPECT_EQ(Part(c.text).error, c.error) << c.text;
}

// Jumps run: a backward GOTO loop counts, and the stack is left as it was.
TEST_F(Labels, GotoLoopRuns) {
  std::string text =
      "PROCEDURE P BEGIN LONGINT i; i = 0;\n"
      "Again: i = i + 1; IF i < 5 BEGIN GOTO Again; END;\n"
      "IF i = 5 BEGIN END ELSE BEGIN Wrong(\"count\"); END;\n"
      "END;\n"
      "P;";
  ExpectRuns(text);
}

// Past the limits of labels, open labels and back-patches the unit fails
// with a compile error and the process goes on.
TEST_F(Labels, TableLimitsAreCompileErrors) {
  std::string labels;
  for (int i = 0; i <= kMaxUserLabels; i++) labels += NumberedText("L", i) + ": ";
  std::string nested;
  for (int i = 0; i < 40; i++) nested += "IF 1 = 1 BEGIN ";
  std::string jumps;
  for (int i = 0; i <= kBackpatchMax; i++) jumps += "GOTO L;\n";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {labels, "Too many labels"},
      {nested, "Internal label stack overflow"},
      {jumps + "L: ;", "Internal backpatch table full"},
  };
  for (const Case& c : cases) EXPECT_NE(Part(c.text).error.find(c.message), std::string::npos) << c.message;
  EXPECT_EQ(Part("GOTO L; L: ;").error, "");
}

}  // namespace

namespace {

using ForLoops = Flow;

// init, condition, 171 exit, 165 body, step, 165 condition, body,
// 165 step, exit.
TEST_F(ForLoops, Bytes) {
  std::vector<int> r = Body("BEGIN LONGINT i; FOR (i = 0; i < 3; i = i + 1) BEGIN END; END;");
  std::vector<int> init = {35, 160, 7, 80, 12, 1, 1}, cond = {64, 12, 1, 1, 33, 3, 7, 10};
  ASSERT_GE(r.size(), 8u + 25 + 12);
  std::vector<int> loop(r.begin() + 8, r.end() - 2);
  // The step: i + 1 stored back into i.
  std::vector<int> step(loop.begin() + 25, loop.begin() + 37);
  EXPECT_EQ(std::vector<int>(step.end() - 4, step.end()), std::vector<int>({80, 12, 1, 1}));
  int s = int(step.size());
  EXPECT_EQ(loop, UnitCat({init, cond, {171}, Off(5 + s + 5 + 5), {165}, Off(s + 5), step, {165},
                       Off(-(int(cond.size()) + 5 + 5 + s + 5)), {165}, Off(-(s + 5 + 5))}));
}

// A FOR loop runs its body, step and condition; body frames are closed each
// round and the stack is left as it was.
TEST_F(ForLoops, Runs) {
  std::string text =
      "PROCEDURE P BEGIN LONGINT i, t; t = 0;\n"
      "  FOR (i = 1; i <= 4; i = i + 1) BEGIN LONGINT j; FOR (j = 0; j < i; j = j + 1) BEGIN t = t + 1; END; END;\n"
      "  IF t = 10 BEGIN END ELSE BEGIN Wrong(\"sum\"); END;\n"
      "END;\n"
      "P;";
  ExpectRuns(text);
}

TEST_F(ForLoops, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"BEGIN LONGINT i; FOR i = 0; i < 3; i = i + 1) BEGIN END; END;", "Error 1:Missing ("},
      {"BEGIN LONGINT i; FOR (LogText; i < 3; i = i + 1) BEGIN END; END;", "Error 1:Missing symbol in for"},
      {"BEGIN LONGINT i; FOR (i = 0 i < 3; i = i + 1) BEGIN END; END;", "Error 1:Missing ;"},
      {"BEGIN LONGINT i; FOR (i = 0; i < 3; i = i + 1 BEGIN END; END;", "Error 1:Missing )"},
      {"BEGIN LONGINT i; FOR (i = 0; i < 3; i = i + 1) END; END;", "Error 1:Expected BEGIN"},
  };
  for (const Case& c : cases) EXPECT_EQ(Part(c.text).error, c.error) << c.text;
}

}  // namespace

namespace {

using Switches = Flow;

// The value stays on the stack while the cases test it: each test
// duplicates it, compares and jumps to the next test when false; a match,
// OTHERWISE and the END after no match drop it.
TEST_F(Switches, Bytes) {
  std::vector<int> b = Body(kLog);
  int n = int(b.size());
  std::string log = kLog;
  EXPECT_EQ(Body("SWITCH 2 BEGIN CASE 1: " + log + " OTHERWISE " + log + " END;"),
            UnitCat({{33, 2, 160, 7, 165}, Off(5), {165}, Off(2 * n + 25), {103, 33, 1, 160, 7, 7, 18, 171},
                 Off(n + 6), {102}, b, {165}, Off(n + 7), {102}, b, {165}, Off(1), {102}}));
  // Strings compare as strings; without a case the value is dropped at END.
  EXPECT_EQ(Body("SWITCH \"a\" BEGIN CASE \"b\": END;"),
            UnitCat({{32, 1, 'a', 165}, Off(5), {165}, Off(18), {103, 32, 1, 'b', 4, 18, 171}, Off(6), {102, 165},
                 Off(1), {102}}));
  EXPECT_EQ(Body("SWITCH 2 BEGIN END;"), UnitCat({{33, 2, 160, 7, 165}, Off(5), {165}, Off(1), {102}}));
}

// Cases run: integers, negative and named constants, strings, a real
// value taken as a long integer; WQUIT in a case leaves the loop around the
// SWITCH and the stack stays balanced.
TEST_F(Switches, Runs) {
  std::string text =
      "FUNCTION STRING 20 Name(LONGINT n) BEGIN\n"
      "  SWITCH n BEGIN\n"
      "    CASE 1: Name = \"one\";\n"
      "    CASE -2: Name = \"minus two\";\n"
      "    CASE 40000: Name = \"big\";\n"
      "    OTHERWISE Name = \"other\";\n"
      "  END;\n"
      "END;\n"
      "FUNCTION LONGINT Code(STRING s) BEGIN\n"
      "  Code = 0;\n"
      "  SWITCH s BEGIN CASE \"x\": Code = 1; CASE \"y\": Code = 2; END;\n"
      "END;\n"
      "FUNCTION LONGINT Loop BEGIN LONGINT i; i = 0;\n"
      "  WHILE i < 100 BEGIN\n"
      "    i = i + 1;\n"
      "    SWITCH i BEGIN CASE 3: IF 1 = 1 BEGIN LONGINT k; k = i; WQUIT; END; OTHERWISE END;\n"
      "  END;\n"
      "  Loop = i;\n"
      "END;\n"
      "IF Name(1) <> \"one\" BEGIN Wrong(\"1\"); END;\n"
      "IF Name(-2) <> \"minus two\" BEGIN Wrong(\"-2\"); END;\n"
      "IF Name(40000) <> \"big\" BEGIN Wrong(\"40000\"); END;\n"
      "IF Name(7) <> \"other\" BEGIN Wrong(\"7\"); END;\n"
      "IF Code(\"y\") <> 2 BEGIN Wrong(\"y\"); END;\n"
      "IF Code(\"z\") <> 0 BEGIN Wrong(\"z\"); END;\n"
      "IF Loop <> 3 BEGIN Wrong(\"loop\"); END;\n"
      "SWITCH 3.0 BEGIN CASE 3: OTHERWISE Wrong(\"real\"); END;\n";
  ExpectRuns(text);
}

TEST_F(Switches, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      // Without a WHILE, WQUIT in a case has no loop to leave.
      {"SWITCH 1 BEGIN CASE 1: WQUIT; END;", "Error 1:Previous WHILE missing"},
      // A frame of the SWITCH block would lie above the switch value.
      {"PROCEDURE P BEGIN SWITCH 1 BEGIN LONGINT a; CASE 1: a = 1; END; END;",
       "Error 1:Declarations not allowed in a SWITCH block"},
      {"SWITCH 1 BEGIN CASE LogText: END;", "Error 1:Constant expected"},
      {"SWITCH 1 BEGIN CASE 1 LogText(0, \"a\"); END;", "Error 1:: expected"},
      {"SWITCH 1 CASE 1: END;", "Error 1:Expected BEGIN"},
      {"SWITCH 1 BEGIN CASE 1:", "Error 1:END missing"},
      // Without a SWITCH there are no labels to take; nothing invented is
      // put back for the next statements to use.
      {"CASE 1: CASE 2: OTHERWISE END;", "Error 1:END or ELSE or ELSE without preceding IF"},
      {"ELSE; ELSE; END;", "Error 1:END or ELSE or ELSE without preceding IF"},
  };
  for (const Case& c : cases) EXPECT_EQ(Part(c.text).error, c.error) << c.text;
}

}  // namespace

namespace {

using Collections = Flow;

// Array and vector declarations carry their flags and the string length;
// an element store follows its index or key and the value.
TEST_F(Collections, DeclarationAndElementBytes) {
  EXPECT_EQ(Body("BEGIN ARRAY LONGINT a; VECTOR STRING 10 v; ARRAY VECTOR VAL w; a[2] = 7; v[\"k\"] = \"x\"; END;"),
            UnitCat({{96, 1, 0, 12, 1, 0, 0, 4, 0, 1, 0, 0, 10, 11, 1, 1, 0, 0},
                 {33, 2, 160, 7, 33, 7, 160, 7, 83, 12, 1, 1},
                 {32, 1, 'k', 32, 1, 'x', 74, 4, 1, 2},
                 {160, 1}}));
}

// Arrays grow as they are written and vectors take any key; an array passed
// by reference is filled in the caller's variable.
TEST_F(Collections, ElementsRun) {
  std::string text =
      "PROCEDURE Fill(ARRAY LONGINT x, LONGINT n) BEGIN LONGINT i;\n"
      "  FOR (i = 0; i < n; i = i + 1) BEGIN x[i] = i * 2; END;\n"
      "END;\n"
      "PROCEDURE P BEGIN ARRAY LONGINT a; ARRAY STRING 5 s; VECTOR LONGINT v; VECTOR STRING 20 names;\n"
      "  LONGINT i, sum;\n"
      "  Fill(a, 10);\n"
      "  IF a.length <> 10 BEGIN Wrong(\"length\"); END;\n"
      "  sum = 0;\n"
      "  FOR (i = 0; i < a.length; i = i + 1) BEGIN sum = sum + a[i]; END;\n"
      "  IF sum <> 90 BEGIN Wrong(\"sum\"); END;\n"
      "  s[3] = \"abc\";\n"
      "  IF s[3] <> \"abc\" BEGIN Wrong(\"string element\"); END;\n"
      "  FOR (i = 0; i < 50; i = i + 1) BEGIN v[\"k\" & i] = i; END;\n"
      "  IF v[\"k49\"] <> 49 BEGIN Wrong(\"vector\"); END;\n"
      "  names[\"a\"] = \"first\"; names[\"a\"] = names[\"a\"] & \"!\";\n"
      "  IF names[\"a\"] <> \"first!\" BEGIN Wrong(\"replace\"); END;\n"
      "END;\n"
      "P;";
  ExpectRuns(text);
}

TEST_F(Collections, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"BEGIN ARRAY LONGINT a; SWITCH a BEGIN END; END;", "Error 1:Can't switch on an array"},
      {"BEGIN VECTOR LONGINT v; SWITCH v BEGIN END; END;", "Error 1:Can't switch on a vector"},
      // Only elements are assigned.
      {"BEGIN ARRAY LONGINT a, b; a = b; END;", "Error 1:; expected"},
      {"BEGIN ARRAY LONGINT a; a[1; END;", "Error 1:Missing ]"},
      // Collections the interpreter cannot make are refused before they run.
      {"BEGIN ARRAY RECT r; END;", "Error 1:Illegal array type"},
      {"BEGIN VECTOR AREA r; END;", "Error 1:Illegal vector type"},
      {"BEGIN ARRAY LONGINT; END;", "Error 1:Variable name expected"},
  };
  for (const Case& c : cases) EXPECT_EQ(Part(c.text).error, c.error) << c.text;
  // A slot is one signed byte: a block holds at most 127 variables.
  std::string many = "BEGIN LONGINT v0";
  for (int i = 1; i < 128; i++) many += ", v" + std::to_string(i);
  EXPECT_EQ(Part(many + "; END;").error, "Error 1:Too many variables");
}

}  // namespace

namespace {

using namespace dictdecl;

class Records : public Flow {
 public:
  void SetUp() override {
    Flow::SetUp();
    ResetDataDictionary();
    Declare({{RecordBegin, "TstRc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 30},
             {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Code", M4Str, 20},
             {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "FlatRc"}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{BlockBegin, "TstBlock"}, {RecordField, "Count", M4Long}, {EndBlock}});
    FileDesc2* rc = NameToVc(ggp, "TstRc");
    ASSERT_NE(rc, nullptr);
    name = GetRecordAccess()->FieldNumber(rc, nullptr, false, "Name");
    code = GetRecordAccess()->FieldNumber(rc, nullptr, true, "Code");
  }
  void TearDown() override {
    Flow::TearDown();
    ResetDataDictionary();
  }
  int name = -1, code = -1;
};

// Record, row and transaction declarations name their register or
// variable; field, part and transaction stores.
TEST_F(Records, DeclarationAndStoreBytes) {
  EXPECT_EQ(Body("BEGIN RECORD TstRc r; ROW TstRc w; TRANSACTION INTEGER t; DATE d;\n"
                 "r.Name = \"x\"; w.Code = \"y\"; d.year = 2020; t = 5; END;"),
            UnitCat({{96, 1, 0, 7, 0, 0, 0, 5, 'T', 'S', 'T', 'R', 'C', 9, 0, 0, 0, 5, 'T', 'S', 'T', 'R', 'C'},
                 {2, 0, 0, 1, 1, 'T', 13, 0, 0, 0, 0},
                 {32, 1, 'x', 82, 4, 1, 1, name >> 8, name & 255},
                 {32, 1, 'y', 82, 4, 1, 2, code >> 8, code & 255},
                 {34, 0x07, 0xE4, 71, 13, 1, 4, 0},
                 {33, 5, 84, 2, 1, 'T'},
                 {160, 1}}));
}

// Fields of a record local and of a record argument, parts of a date, and
// a by-reference argument assigned in the callee.
TEST_F(Records, AssignmentsRun) {
  std::string text =
      "PROCEDURE SetName(RECORD TstRc r, STRING s) BEGIN r.Name = s; END;\n"
      "PROCEDURE Inc(VAR LONGINT x) BEGIN x = x + 1; END;\n"
      "PROCEDURE P BEGIN RECORD TstRc r; ROW TstRc w; DATE d; LONGINT n;\n"
      "  SetName(r, \"abc\");\n"
      "  IF r.Name <> \"abc\" BEGIN Wrong(\"field\"); END;\n"
      "  r.SerNr = 12; IF r.SerNr <> 12 BEGIN Wrong(\"sernr\"); END;\n"
      "  w.Code = \"c1\"; IF w.Code <> \"c1\" BEGIN Wrong(\"row\"); END;\n"
      "  d.year = 2020; d.month = 2; d.day = 29;\n"
      "  IF d.day <> 29 BEGIN Wrong(\"day\"); END;\n"
      "  IF d.year <> 2020 BEGIN Wrong(\"year\"); END;\n"
      "  n = 1; Inc(n); IF n <> 2 BEGIN Wrong(\"var\"); END;\n"
      "  IF 1 = 1 BEGIN LONGINT k; k = 1;\n"
      "    IF 1 = 1 BEGIN RECORD TstRc deep; deep.SerNr = 5; k = deep.SerNr; END;\n"
      "    IF k <> 5 BEGIN Wrong(\"deep field\"); END;\n"
      "  END;\n"
      "END;\n"
      "P;";
  ExpectRuns(text);
}

TEST_F(Records, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"BEGIN RECORD NoSuchRc r; END;", "Error 1:Unknown Record"},
      {"BEGIN RECORD; END;", "Error 1:Record fnr missing"},
      {"BEGIN ROW FlatRc w; END;", "Error 1:register has no matrix"},
      {"BEGIN ROW TstBlock w; END;", "Error 1:block has no matrix"},
      {"BEGIN RECORD TstRc r; r.NoField = 1; END;", "Error 1:Field missing: NoField"},
      {"BEGIN DATE d; d.week = 1; END;", "Error 1:Date subscript must be year, month or day"},
      {"PROCEDURE P(ROW FlatRc w) BEGIN END;", "Error 1:register has no matrix"},
      {"PROCEDURE P(ROW NoSuchRc w) BEGIN END;", "Error 1:register or block does not exist"},
      {"PROCEDURE P(ROW) BEGIN END;", "Error 1:Row fnr missing"},
      // A value argument is a copy: assigning it is refused.
      {"PROCEDURE P(LONGINT x) BEGIN x = 1; END;", "Error 1:Argument in illegal context"},
  };
  for (const Case& c : cases) EXPECT_EQ(Part(c.text).error, c.error) << c.text;
  std::string longName(51, 'R');
  EXPECT_NE(Part("BEGIN RECORD " + longName + " r; END;").error.find("Too long record or block name"),
            std::string::npos);
}

}  // namespace

namespace {

class Warnings : public Flow {
 public:
  void SetUp() override {
    Flow::SetUp();
    ggp->sw.qslWarnUnused = 1;
  }
  void TearDown() override {
    ggp->sw.qslWarnUnused = 0;
    Flow::TearDown();
  }
};

// With "EnQslWarn" a local never read or assigned is reported when its
// block closes, and the warning fails the unit; arguments are never
// reported.
TEST_F(Warnings, UnusedVariablesFailTheUnit) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"BEGIN INTEGER a, b; a = 1; END;", "Warning 1:Unused variable: b"},
      {"PROCEDURE P(LONGINT x) BEGIN LONGINT i; IF 1 = 1 BEGIN STRING 5 s; END; END;",
       "Warning 1:Unused variable: s"},
      {"BEGIN INTEGER a; a = 1; END; BEGIN INTEGER a; END;", "Warning 1:Unused variable: a"},
      // The name as written, cut to its first 23 characters.
      {"BEGIN INTEGER CustomerBalanceBeforeClosingYear; END;", "Warning 1:Unused variable: CustomerBalanceBeforeCl"},
      // An error after a warning is the one an evaluation reports.
      {"BEGIN INTEGER a; END; BEGIN INTEGER b; b = c; END;", "Error 1:Unknown symbol 1:C"},
  };
  for (const Case& c : cases) EXPECT_EQ(Part(c.text).error, c.error) << c.text;
  // Assigned only, read only, and arguments: no warning.
  EXPECT_EQ(Part("PROCEDURE P(LONGINT x) BEGIN LONGINT i, j; i = 1; LogText(0, \"\" & j); END;").error, "");
  ggp->sw.qslWarnUnused = 0;
  EXPECT_EQ(Part("BEGIN INTEGER a; END;").error, "");
}

// The transaction variables native code declares for a compilation are not
// the unit's own: forgetting them warns of nothing.
TEST_F(Warnings, NativeTransactionVariablesAreNotReported) {
  ASSERT_TRUE(Co_declare_transvar("NativeTv", STYP_INT, nullptr, nullptr, comp));
  Co_forget_transvars(comp);
  EXPECT_EQ(comp->warnCount, 0);
}

}  // namespace

namespace {

using CallStatements = Flow;

// Web-output text becomes string constants handed to WEBOUTSTRING; a var
// instruction's value is handed over between them.
TEST_F(CallStatements, WebOutputBytes) {
  int sym = Symbol_2find(comp, "WEBOUTSTRING", 12, false);
  ASSERT_GE(sym, 0);
  const BuiltinDecl& d = comp->builtins[size_t(comp->symbols[size_t(sym)].value)];
  std::vector<int> call = {d.family, d.index};
  EXPECT_EQ(Body("WEBOUTBEGIN;Hello <?var(1)?>ENDWEBOUT;"),
            UnitCat({{32, 6, 'H', 'e', 'l', 'l', 'o', ' '}, call, {33, 1}, call}));
  EXPECT_EQ(Body("WEBOUTBEGIN;<?var(\"x\")?> bye ENDWEBOUT;"), UnitCat({{32, 1, 'x'}, call, {32, 4, ' ', 'b', 'y', 'e'}, call}));
  EXPECT_EQ(Body("WEBOUTBEGIN;ENDWEBOUT;"), std::vector<int>{});
}

TEST_F(CallStatements, PrefixedCalls) {
  const char* protos = "EXTERNAL PROCEDURE Ext(LONGINT); EXTERNAL FUNCTION LONGINT Fn(LONGINT);\n";
  EXPECT_EQ(Part(std::string(protos) + "QUEUED.Ext(1); QUPDATING.Ext(2); INNER.Ext(3); OUTER.Ext(4); "
                                       "ASYNCREMOTE.Ext(5); CALLSERVICE(\"svc\").Ext(6);")
                .error,
            "");
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"QUEUED.Fn(1);", "Error 1:You must receive return value"},
      {"OUTER.Fn(1);", "Error 1:You must receive return value"},
      {"QUEUED Ext(1);",
       "Error 1:Keywords \"queued\", \"qupdating\", \"asyncremote\", \"asyncremote2\", \"clientremoteasync\", "
       "\"clientremoteasync2\", or \"callservice\", or \"callserviceasync\", or \"callserviceasync2\", or "
       "\"callcloudasync\" are not allowed here"},
      {"INNER Ext(1);", "Error 1:Keyword \"inner\" or \"outer\" is not allowed here"},
      {"GOTO L; L;", "Error 1:Symbol in illegal context 2 :L"},
      {"WEBOUTBEGIN; text", "Error 1:EndWebOut missing"},
      {"WEBOUTBEGIN; <?val(1)?> ENDWEBOUT;", "Error 1:unknown processing instruction, did you mean '<?var()?>'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Part(std::string(protos) + c.text).error, c.error) << c.text;
}

}  // namespace

namespace {

using LabelScopes = Flow;

// A statement label lives until the end of its routine, not of the block it
// was named in: a jump out of a block to a label after it, and back into a
// block without a frame of its own, reach the one label.
TEST_F(LabelScopes, LabelsOutliveTheirBlock) {
  std::string text =
      "PROCEDURE P BEGIN LONGINT i; i = 0;\n"
      "  IF 1 = 1 BEGIN GOTO Out; END;\n"
      "  Wrong(\"not jumped\");\n"
      "  Out: i = i + 1;\n"
      "  IF i = 1 BEGIN Again: i = i + 1; END;\n"
      "  IF i < 5 BEGIN GOTO Again; END;\n"
      "  IF i <> 5 BEGIN Wrong(\"count\"); END;\n"
      "END;\n"
      "P;";
  ExpectRuns(text);
  // A routine's labels end with it.
  EXPECT_EQ(Part("PROCEDURE P BEGIN L: END; PROCEDURE Q BEGIN GOTO L; END;").error, "Error 1:Undefined label");
}

// A compiled loop over longint locals and a longint argument: every read
// and write of them is proved at load (vm/m4verify.h), in its own form, as
// the first variable of a fused one, or as the start of a register group
// (whose variables are all proved); so is the store of the function
// result, whose cell the routine's block checks. The loop's test, its
// three statements and its step are register groups.
TEST_F(Unit, LoopVariablesOfACompiledRoutineAreProved) {
  CompileResult r = Part(
      "GLOBAL FUNCTION LONGINT Sums(LONGINT n) BEGIN LONGINT i, t, w;\n"
      "  t = 0;\n"
      "  FOR (i = 0; i < n; i = i + 1) BEGIN w = mod(i, 7); t = t + w; t = i + t; END;\n"
      "  Sums = t;\n"
      "END;\n");
  ASSERT_EQ(r.error, "");
  std::vector<unsigned char> body(r.bytes.begin(), r.bytes.end());
  QslVerified v;
  char why[160] = {0};
  ASSERT_TRUE(QslVerifyCode(body.data(), int32_t(body.size()), &v, why, int(sizeof why))) << why;
  const uint8_t decodedForms[] = {kFuseVarVarCmpJump, kFuseVarConstCmpJump, kFuseStepVar,  kFuseVarVarOp,
                                  kFuseVarConstOp,    kFuseVarModAddPut,    kFuseVarMove,  kFuseVarConstMod,
                                  kFuseTopVarOp,      kFuseTopVarRealLong};
  int proved = 0, result = 0, groups = 0;
  for (int32_t at = 8; at < v.codeEnd; at++) {
    if (!v.IsStart(at) || (body[at] != kOpGetVar && body[at] != kOpPutVar) || body[at + 1] != STYP_LONGINT) continue;
    const uint8_t form = v.ops[size_t(at)];
    const bool decoded = std::find(std::begin(decodedForms), std::end(decodedForms), form) != std::end(decodedForms);
    const bool isProved = form == kFuseGetLocal || form == kFusePutLocal || form == kFuseRegGroup ||
                          (decoded && (v.DecodedAt(at).var[0].scope & kProvedLocal) != 0);
    groups += form == kFuseRegGroup;
    if (int8_t(body[at + 3]) < -1) {
      result++;
      EXPECT_TRUE(isProved) << "the result at " << at;
    } else {
      EXPECT_TRUE(isProved) << "form " << int(form) << " at " << at;
      proved += isProved;
    }
  }
  EXPECT_GE(proved, 8);
  EXPECT_EQ(result, 1);
  EXPECT_GE(groups, 5);
}

}  // namespace
