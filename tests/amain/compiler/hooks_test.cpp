// Named script hooks: the catalogue and the call-ins that compose their
// own hook names, run against compiled QSL objects.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "amain/dictdecl.h"
#include "compfixture.h"
#include "defs/d8lookup.h"
#include "base/m4alloc.h"
#include "compiler/q4hooks.h"
#include "compiler/q4stmt.h"
#include "devtools/t4check.h"
#include "records/m4hooks.h"
#include "startup/m4global.h"
#include "vmfixture.h"

namespace {

TEST(HookCatalogue, RegisterSlotsAndPatterns) {
  ASSERT_EQ(RegisterHookSuffixCount(), int(kHookCount));
  for (int i = 0; i < kHookCount; i++) EXPECT_STREQ(HookName(i), RegisterHookSuffix(i));
  EXPECT_STREQ(RegisterHookSuffix(kHookRecordCheck), "RecordCheck");
  EXPECT_STREQ(RegisterHookSuffix(kHookRecordShouldBeSynchronisedInitially), "RecordShouldBeSynchronisedInitially");
  EXPECT_STREQ(RegisterHookSuffix(kHookCount), "");
  EXPECT_STREQ(QslHookAt(kPatImportTagRow).prefix, "READIMPORTTAG");
  EXPECT_STREQ(QslHookAt(kPatImportTagRow).suffix, "ROW");
  // No name twice within a form.
  std::set<std::string> seen;
  int literals = 0;
  for (int i = 0; i < QslHookCount(); i++) {
    const QslHookEntry& e = QslHookAt(i);
    if (e.form == kHookLiteral) literals++;
    EXPECT_TRUE(seen.insert(std::to_string(e.form) + e.prefix + "|" + e.suffix).second) << e.prefix << e.suffix;
  }
  EXPECT_GT(literals, 150);
}

class Hooks : public VmTest {
 public:
  void SetUp() override {
    VmTest::SetUp();
    comp = SetUpCompiler();
    savedVerbosity = ggp->verbosity;
  }
  void TearDown() override {
    ggp->verbosity = savedVerbosity;
    VmTest::TearDown();
  }
  void LoadUnit(const std::string& text) {
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, text, &code), "");
    LoadParts({{"qsl/hooks.qsl", std::string(code.begin(), code.end()), 0, 0}});
  }
  glCompType* comp = nullptr;
  int savedVerbosity = 0;
};

std::vector<unsigned char> Pstr(const std::string& s) {
  std::vector<unsigned char> p(1, uint8_t(s.size()));
  for (char c : s) p.push_back(static_cast<unsigned char>(c));
  return p;
}

// Composed names are upper-cased before the lookup: a hook written in
// lower case is found. A missing hook runs nothing and pushes nothing.
TEST_F(Hooks, DropAndPrintHooks) {
  LogCapture log;
  LoadUnit(
      "GLOBAL PROCEDURE dropcustonitem(INTEGER a, INTEGER b) BEGIN\n"
      "  IF a = 3 BEGIN IF b = 4 BEGIN LogText(0, \"dropped 3 on 4\"); END; END;\n"
      "END;\n"
      "GLOBAL PROCEDURE PrintList(BOOLEAN r, INTEGER wn, BOOLEAN f) BEGIN\n"
      "  IF wn = 9 BEGIN IF f BEGIN LogText(0, \"printing 9\"); END; END;\n"
      "END;\n");
  EXPECT_TRUE(QslDrop(3, "Cust", 4, "Item"));
  EXPECT_EQ(log.count("dropped 3 on 4"), 1);
  EXPECT_FALSE(QslDrop(3, "Item", 4, "Cust"));
  SetCurScriptWindow(2);
  EXPECT_FALSE(QslHCopy(9, "NoPrint", true));
  EXPECT_EQ(CurScriptWindow(), 2);
  EXPECT_TRUE(QslHCopy(9, "printlist", true));
  EXPECT_EQ(CurScriptWindow(), 9);
  EXPECT_EQ(log.count("printing 9"), 1);
  EXPECT_EQ(exec->stackSz, 96);
}

TEST_F(Hooks, DoubleClickAndExecuteCommand) {
  LogCapture log;
  LoadUnit(
      "GLOBAL PROCEDURE DrillDown(STRING t, STRING v, INTEGER wn) BEGIN\n"
      "  IF t = \"line\" BEGIN IF v = \"IV 12\" BEGIN IF wn = 5 BEGIN LogText(0, \"drill\"); END; END; END;\n"
      "END;\n"
      "GLOBAL PROCEDURE EXECUTECOMMANDPing(STRING a) BEGIN IF a = \"hello\" BEGIN LogText(0, \"pong\"); END; END;\n");
  hstring value;
  value.copyc("IV 12");
  std::vector<unsigned char> text = Pstr("line");
  SetCurScriptWindow(1);
  EXPECT_FALSE(CallQslDblClk(5, "NoSuchRoutine", text.data(), value));
  EXPECT_EQ(CurScriptWindow(), 1);
  EXPECT_TRUE(CallQslDblClk(5, "DrillDown", text.data(), value));
  EXPECT_EQ(CurScriptWindow(), 5);
  EXPECT_EQ(log.count("drill"), 1);
  // The report-cancel flag is cleared only when the command exists.
  std::vector<unsigned char> arg = Pstr("hello"), ping = Pstr("Ping"), other = Pstr("Other");
  SetThreadRepCancel(1);
  EXPECT_FALSE(CallQslExecuteCommand(other.data(), arg.data(), exec));
  EXPECT_TRUE(GetThreadRepCancel());
  EXPECT_TRUE(CallQslExecuteCommand(ping.data(), arg.data(), exec));
  EXPECT_FALSE(GetThreadRepCancel());
  EXPECT_EQ(log.count("pong"), 1);
  EXPECT_EQ(exec->stackSz, 96);
}

// Tags A, A, B where A's routine leaves its argument on the stack: one
// line, when B comes, naming A's routine with both sizes.
TEST_F(Hooks, ImportTagStackWatch) {
  LogCapture log;
  ggp->verbosity = 0;
  // Declared without arguments: the tag pushed for it stays.
  LoadUnit("GLOBAL PROCEDURE READIMPORTTAGA() BEGIN END;\nGLOBAL PROCEDURE READIMPORTTAGB(STRING t) BEGIN END;\n");
  hstring a, b;
  a.copyc("A");
  b.copyc("B");
  EXPECT_TRUE(CallQslImportTag(a));
  EXPECT_TRUE(CallQslImportTag(a));
  EXPECT_EQ(log.count("CallQslImportTag READIMPORTTAG"), 0);
  EXPECT_TRUE(CallQslImportTag(b));
  EXPECT_EQ(log.count("CallQslImportTag READIMPORTTAGA ,gp->gOldStackSize: 144 ,execp->stackSz: 192"), 1)
      << log.text();
  // A missing tag routine is not run; the watch goes on with its name.
  hstring none;
  none.copyc("None");
  EXPECT_FALSE(CallQslImportTag(none));
  EXPECT_EQ(log.count("CallQslImportTag"), 1);
}

// The stack watch belongs to the calling thread: an import on another
// thread (with its own context) never compares its stack with this one's.
TEST_F(Hooks, ImportTagWatchIsPerThread) {
  LogCapture log;
  ggp->verbosity = 0;
  LoadUnit("GLOBAL PROCEDURE READIMPORTTAGA() BEGIN END;\n");
  hstring a, c;
  a.copyc("A");
  c.copyc("C");
  EXPECT_TRUE(CallQslImportTag(a));
  int before = log.count("CallQslImportTag");
  std::thread other([&] {
    InitThreadIfNeeded();
    NewExecp();
    // Its own first tag routine: nothing to compare with, although this
    // context's stack differs from the one the main thread remembered.
    CallQslImportTag(c);
    CallQslImportTag(c);
    glExecType* own = GetThreadExec();
    Stack_dispose(own);
    m4free(own);
    SetThreadExec(nullptr);
    mm_shutdown_this_thread();
  });
  other.join();
  EXPECT_EQ(log.count("CallQslImportTag"), before) << log.text();
}

// A tagged record's routine is run only when declared (string, record)
// or (record); each gets what its declaration takes.
TEST_F(Hooks, ImportTagRecordChecksTheDeclaration) {
  LogCapture log;
  LoadUnit(
      "GLOBAL PROCEDURE READIMPORTTAGTWORECORD(STRING t, RECORD NoVc r) BEGIN\n"
      "  IF t = \"TWO\" BEGIN LogText(0, \"two args\"); END;\n"
      "END;\n"
      "GLOBAL PROCEDURE READIMPORTTAGONERECORD(RECORD NoVc r) BEGIN LogText(0, \"one arg\"); END;\n"
      "GLOBAL PROCEDURE READIMPORTTAGBADRECORD(RECORD NoVc r, STRING t) BEGIN LogText(0, \"bad\"); END;\n"
      "GLOBAL PROCEDURE READIMPORTTAGONEHEADER(RECORD NoVc r) BEGIN LogText(0, \"header\"); END;\n"
      "GLOBAL PROCEDURE EXPORTTAGONERECORD(STRING t, RECORD NoVc r) BEGIN\n"
      "  IF t = \"One\" BEGIN LogText(0, \"export\"); END;\n"
      "END;\n");
  hstring two, one, bad;
  two.copyc("TWO");
  one.copyc("One");
  bad.copyc("Bad");
  char image[64] = {0};
  EXPECT_TRUE(CallQslImportTag2(two, nullptr, image));
  EXPECT_TRUE(CallQslImportTag2(one, nullptr, image));
  EXPECT_FALSE(CallQslImportTag2(bad, nullptr, image));
  EXPECT_FALSE(CallQslImportTag2(bad.copyc("Missing"), nullptr, image));
  EXPECT_TRUE(CallQslImportTagHeader(one, nullptr, image));
  std::vector<unsigned char> tag = Pstr("One");
  EXPECT_TRUE(CallQslExportTag2(tag.data(), nullptr, image));
  EXPECT_EQ(log.count("two args"), 1);
  EXPECT_EQ(log.count("one arg"), 1);
  EXPECT_EQ(log.count("bad"), 0);
  EXPECT_EQ(log.count("header"), 1);
  EXPECT_EQ(log.count("export"), 1);
  EXPECT_EQ(exec->stackSz, 96);
}

// CheckVmLinkage: result, count, types and VAR marks, with the reasons.
TEST_F(Hooks, CheckVmLinkage) {
  LoadUnit(
      "GLOBAL PROCEDURE P1(STRING t, VAR LONGINT n) BEGIN END;\n"
      "GLOBAL FUNCTION LONGINT F1(LONGINT n) BEGIN F1 = n; END;\n");
  VmRoutine p{}, f{};
  ASSERT_TRUE(QslRoutine("P1", &p, nullptr));
  ASSERT_TRUE(QslRoutine("F1", &f, nullptr));
  struct Case {
    VmRoutine* routine;
    char result;
    const char* signature;
    bool strict;
    const char* error;
  } cases[] = {
      {&p, 0, "1&L", true, ""},
      {&p, 0, "1L", false, ""},
      {&p, 0, "1L", true, "Wrong type of argument 2"},
      {&p, 0, "1", true, "Wrong number of arguments"},
      {&p, 0, "L&L", true, "Wrong type of argument 1"},
      {&f, 'L', "L", true, ""},
      {&f, 0, "L", true, "Wrong type of function"},
  };
  for (const Case& c : cases) {
    hstring error;
    bool ok = CheckVmLinkage(c.routine, c.result, c.signature, false, exec, error, c.strict);
    EXPECT_EQ(ok, c.error[0] == 0) << c.signature;
    EXPECT_EQ(std::string(error.data(), size_t(error.length())), c.error) << c.signature;
  }
}

// A matrix row goes to the routine by reference as a copy; the copy comes
// back into the caller's row and the stack is as before the call.
TEST_F(Hooks, ImportTagRowRunsOnACopy) {
  using namespace dictdecl;
  Declare({{RecordBegin, "HookRc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Math", M4Matrix},
           {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int}, {ArrayField, "Quant", M4Long},
           {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  FileDesc2* reg = NameToVc(ggp, "HookRc");
  ASSERT_NE(reg, nullptr);
  LogCapture log;
  LoadUnit("GLOBAL PROCEDURE READIMPORTTAGTROW(VAR ROW HookRc r) BEGIN LogText(0, \"row hook\"); END;\n");
  std::vector<char> row(4096, 0);
  hstring tag;
  tag.copyc("T");
  EXPECT_TRUE(CallQslImportTagRow(tag, reg, nullptr, row.data()));
  EXPECT_EQ(log.count("row hook"), 1);
  EXPECT_EQ(exec->stackSz, 96);
  EXPECT_FALSE(CallQslImportTagRow(tag.copyc("Other"), reg, nullptr, row.data()));
  EXPECT_EQ(exec->stackSz, 96);
}

}  // namespace
