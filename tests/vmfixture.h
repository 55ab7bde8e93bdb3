// A fixture for tests that run byte code: objects assembled by hand are
// written as real QOB files, loaded into the routine hash and run through
// the call-in API on the test thread's own execution context.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/m4thread.h"
#include "vm/q4hash.h"
#include "files/f4file.h"
#include "qobasm.h"
#include "testenv.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

class VmTest : public ::testing::Test {
 public:
  void SetUp() override {
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    ASSERT_EQ(exec->stackSz, 96) << "a test left cells on the stack";
    ASSERT_EQ(exec->frameCount, 0);
  }
  void TearDown() override {
    for (const std::string& p : loaded_) UnmapQob(p.c_str());
    loaded_.clear();
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
  }

  // Writes the parts as one object file and loads it; returns its path.
  std::string LoadParts(const std::vector<QobPart>& parts) {
    static int counter = 0;
    char name[32];
    snprintf(name, sizeof name, "t%d.qob", ++counter);
    std::string path = dir_.file(name);
    WriteBytes(path, QobFileBytes(parts));
    EXPECT_TRUE(MakeQob(path.c_str(), 0, exec));
    loaded_.push_back(path);
    return path;
  }
  std::string Load(const QobAsm& a, int level = 0) { return LoadParts({{"qsl/test.qsl", a.Body(), level, 0}}); }

  // A routine NAME without arguments whose body leaves a value of type
  // in the caller's result cell (variable -1 of its block).
  static void ResultRoutine(QobAsm& a, const std::string& name, int type,
                            const std::function<void(QobAsm&)>& body) {
    a.Entry(21, name, {}, 0);
    a.MakeBlock(1, 0, {});
    body(a);
    a.PutVar(type, 1, -1).Return();
  }

  // Finds and runs the routine; false when not found or the run failed.
  bool Run(const std::string& name, int budget = kQslCallBudget) {
    VmRoutine r{};
    if (!QslRoutine(name.c_str(), &r, nullptr)) return false;
    return DoExecQsl(nullptr, &r, budget);
  }

  glExecType* exec = nullptr;
  TempFolder dir_;

 private:
  std::vector<std::string> loaded_;
};
