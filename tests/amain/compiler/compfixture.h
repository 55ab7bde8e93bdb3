// A fixture for compiler tests: the real built-in declarations frozen as
// the ice area, the test thread's own compiler and execution contexts, and
// helpers that compile a text and give back the bytes of its code or its
// first error.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "builtins/b4declare.h"
#include "compiler/q4comp.h"
#include "compiler/q4eval.h"
#include "vm/q4hash.h"
#include "compiler/q4run.h"
#include "compiler/q4stmt.h"
#include "qobasm.h"
#include "vm/m4execarea.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

// A check in a test script that fails calls Wrong: it recurses until the
// call stack is full, a run-time error that ends the run and makes eval
// fail. (exit only leaves a value for the caller and ends nothing, so it
// cannot serve as a failure signal.)
inline constexpr char kWrongRoutine[] = "PROCEDURE Wrong(STRING what) BEGIN Wrong(what); END;\n";

// The code of the expression (without the head and the stop and end
// bytes), or the first error ("Error ...").
struct CompileResult {
  std::vector<int> bytes;
  std::string error;
};
inline CompileResult CompileText(glExecType* exec, glCompType* comp, const std::string& text, stack_type wanted) {
  unsigned char err[256] = {0};
  bool mode = comp->evalMode;
  comp->evalMode = true;
  comp->evalError = err;
  std::vector<unsigned char> code;
  bool ok = compile_expr(nullptr, text.c_str(), wanted, exec, &code);
  comp->evalMode = mode;
  comp->evalError = nullptr;
  CompileResult r;
  if (!ok) {
    r.error = std::string(reinterpret_cast<char*>(err + 1), err[0]);
    if (r.error.empty()) r.error = "(failed without a message)";
    return r;
  }
  if (code.size() >= 12)
    for (size_t i = 8; i < code.size() - 4; i++) r.bytes.push_back(code[i]);
  return r;
}

// Compiles text as a whole unit into *code; "" when it compiled, else the
// first error ("Error ...").
inline std::string CompileUnitText(glExecType* exec, glCompType* comp, const std::string& text,
                                   std::vector<unsigned char>* code) {
  unsigned char err[256] = {0};
  bool mode = comp->evalMode;
  comp->evalMode = true;
  comp->evalError = err;
  bool ok = Compile_it(text.data(), int(text.size()), code, exec, comp);
  comp->evalMode = mode;
  comp->evalError = nullptr;
  return ok ? "" : std::string(reinterpret_cast<char*>(err + 1), err[0]);
}

// The real declarations, frozen as every unit's start.
inline glCompType* SetUpCompiler() {
  glCompType* comp = GetThreadComp();
  Comp_init(comp);
  Bs2_setup(true, comp);
  SaveIceArea(comp);
  return comp;
}

// Sets up the compiler, writes text to the source file, compiles it as the
// part "qsl/test.qsl" of the object file and loads that object.
inline ::testing::AssertionResult LoadTestUnit(glExecType* exec, const std::string& source,
                                               const std::string& object, const char* text) {
  SetUpCompiler();
  std::ofstream(source, std::ios::binary) << text;
  std::vector<unsigned char> code;
  if (!Compile_file(source.c_str(), &code, exec)) return ::testing::AssertionFailure() << "not compiled: " << source;
  WriteBytes(object, QobFileBytes({{"qsl/test.qsl", std::string(code.begin(), code.end()), 0, 0}}));
  InitQLP();
  if (!MakeQob(object.c_str(), 0, exec)) return ::testing::AssertionFailure() << "not loaded: " << object;
  return ::testing::AssertionSuccess();
}

class CompTest : public ::testing::Test {
 public:
  void SetUp() override {
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    comp = SetUpCompiler();
  }
  void TearDown() override {
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
  }

  using Result = CompileResult;
  Result Compile(const std::string& text, stack_type wanted) { return CompileText(exec, comp, text, wanted); }
  std::string Error(const std::string& text, stack_type wanted) { return Compile(text, wanted).error; }

  // eval; the value popped as text, or "Error ..." when it failed.
  std::string Eval(const std::string& text, stack_type wanted) {
    char err[256] = {0};
    int depth = StackDepth(exec);
    if (!eval(text.c_str(), wanted, exec, err)) {
      EXPECT_EQ(StackDepth(exec), depth) << text;
      return std::string(err + 1, size_t(static_cast<unsigned char>(err[0])));
    }
    EXPECT_EQ(StackDepth(exec), depth + 1) << text;
    hstring s;
    Cvt_str(exec);
    Pop_m4str(s, exec);
    return std::string(s.data(), size_t(s.length()));
  }

  glExecType* exec = nullptr;
  glCompType* comp = nullptr;
};
