// A fixture for the definition built-ins: definition texts written to a
// file in a temporary working folder and run the way start-up runs a
// definition file (compiled, then run at a code level), with a fresh data
// dictionary, registration list and source list.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "amain/compiler/compfixture.h"
#include "compiler/q4run.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "defs/d8registry.h"
#include "defs/d8sources.h"
#include "startup/m4global.h"
#include "testenv.h"

class DefTest : public CompTest {
 public:
  void SetUp() override {
    CompTest::SetUp();
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ResetDataDictionary();
    ClearRegistrations();
    ClearSourceFiles();
  }
  void TearDown() override {
    ClearSourceFiles();
    ggp->dbOpenedBefore = 0;
    EXPECT_EQ(chdir(saved_), 0);
    CompTest::TearDown();
  }

  // Writes text to the file name in the working folder; its full path.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.file(name), std::ios::binary) << text;
    return dir_.file(name);
  }
  // Runs the definition text; true when it compiled and ran to its end.
  bool Run(const std::string& text) { return Exec_2File(Write("def.qsl", text).c_str(), 0, exec); }

  static FileDesc2* Reg(const char* name) { return NameToVc(ggp, name); }
  static const KeyDesc* Key(const FileDesc2* d, const char* name) {
    if (!d) return nullptr;
    const KeyDesc* k = FirstKey(d);
    for (int i = 0; i <= d->lastKey; i++, k = NextKey(k))
      if (k->name[0] == std::strlen(name) && std::memcmp(k->name + 1, name, k->name[0]) == 0) return k;
    return nullptr;
  }
  std::string Folder() const { return dir_.path(); }

 private:
  TempFolder dir_;
  char saved_[1024];
};
