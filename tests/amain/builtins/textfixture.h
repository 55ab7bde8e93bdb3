// A fixture for the text, number, date and area built-ins: a fresh
// database (for the program state the members read), QSL routines compiled
// from text with the helpers below, loaded as an object and run by name.
//
// Helpers every routine may call:
//   MkDate(y, m, d)    the date, built through the central-service layout
//   MkTime(h, m, s)    the time of day, likewise
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testnumbered.h"
#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "compiler/q4callin.h"
#include "files/f4file.h"
#include "qobasm.h"
#include "rowcheck.h"
#include "testenv.h"
#include "vm/m4routines.h"

class TextTest : public dbfixture::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    comp = SetUpCompiler();
  }
  void TearDown() override {
    for (const std::string& p : loaded_) UnmapQob(p.c_str());
    loaded_.clear();
    DoUnmapFilesOnIdle();
    exec->exportCodePage = nullptr;
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    DbTest::TearDown();
  }

  // Compiles body as the routine T with the variables below declared and
  // runs it; "" when it compiled and ran, else the compiler's message.
  std::string Run(const std::string& body) {
    static int counter = 0;
    const std::string name = NumberedText("T", ++counter);
    const std::string text =
        "FUNCTION DATE MkDate(LONGINT y, LONGINT m, LONGINT d) BEGIN AREA a;\n"
        "  ZMSADDINT(a, d); ZMSADDINT(a, m); ZMSADDINT(a, y); MkDate = ZMSGETDATE(a, 0); END;\n"
        "FUNCTION TIME MkTime(LONGINT h, LONGINT m, LONGINT s) BEGIN AREA a;\n"
        "  ADDBYTETOAREA(h, a); ADDBYTETOAREA(m, a); ADDBYTETOAREA(s, a); ADDBYTETOAREA(0, a);\n"
        "  MkTime = ZMSGETTIME(a, 0); END;\n"
        "GLOBAL PROCEDURE " + name + "() BEGIN\n"
        "  LONGINT n, i; INTEGER k; STRING 255 s, s2; BOOLEAN b; DATE dt, dt2; TIME tm; VAL v;\n"
        "  AREA ar, ar2; XML x; JSON js; UUID ud, ud2; DURATION dur; RECORD ORVc r;\n" +
        body + "\nEND;\n";
    std::vector<unsigned char> code;
    std::string error = CompileUnitText(exec, comp, text, &code);
    if (!error.empty()) return error;
    char file[32];
    snprintf(file, sizeof file, "t%d.qob", counter);
    const std::string path = dir_.file(file);
    WriteBytes(path, QobFileBytes({{"qsl/text.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    if (!MakeQob(path.c_str(), 0, exec)) return "not loaded";
    loaded_.push_back(path);
    if (!CallQsl(name.c_str())) return "not run";
    return "";
  }

  // A file of the fixture's own folder.
  std::string File(const std::string& name) const { return dir_.file(name); }

  glExecType* exec = nullptr;
  glCompType* comp = nullptr;

 private:
  TempFolder dir_;
  std::vector<std::string> loaded_;
};

// One row of a family's table: the member, and a routine body that logs
// "row passed" exactly once when the member did its work. "{D}" in a body
// stands for the fixture's folder.
struct TextRow {
  int family;
  int index;
  const char* body;
};

// The rows of a family's table run as parameterised tests: "{D}" in a body
// stands for the fixture's folder, which holds an empty folder "sub".
class TextRowTest : public TextTest, public ::testing::WithParamInterface<TextRow> {
 protected:
  void RunRow() {
    const TextRow& row = GetParam();
    ASSERT_EQ(mkdir(File("sub").c_str(), 0755), 0);
    const std::string folder = File("").substr(0, File("").size() - 1);
    std::string body = row.body;
    for (size_t at = body.find("{D}"); at != std::string::npos; at = body.find("{D}", at + folder.size()))
      body.replace(at, 3, folder);
    LogCapture log;
    ASSERT_EQ(Run(body), "") << body;
    ExpectRowPassed(log, row.family, row.index, body);
  }
};
