// The script link checker on compiled and loaded QSL: signatures in the
// three report styles, hook routines by their register or window prefix,
// declarations against definitions across objects, the language-folder
// excuse, double and hidden globals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hstring.h"
#include "devfixture.h"
#include "defs/d8regtables.h"
#include "devtools/t4check.h"
#include "startup/m4global.h"
#include "compiler/q4hooks.h"
#include "records/m4record.h"
#include "vm/q4hash.h"

namespace {

class LinkCheck : public DevTest {
 public:
  void SetUp() override {
    DevTest::SetUp();
    using namespace dictdecl;
    if (!NameToVc(ggp, "DvRc"))
      Declare({{RecordBegin, "DvRc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"},
               {KeySegment, "Code"}, {EndRecord}});
    savedVerbosity = ggp->verbosity;
    ggp->verbosity = 3;
  }
  void TearDown() override {
    ggp->verbosity = savedVerbosity;
    DevTest::TearDown();
  }
  VmRoutine Find(const char* name) {
    VmRoutine r{};
    EXPECT_TRUE(QslRoutine(name, &r, nullptr)) << name;
    return r;
  }
  int savedVerbosity = 3;
};

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// One routine, checked against a table of signatures in style 2; the
// markers are not arguments, a long result is compared as a long.
TEST_F(LinkCheck, SignaturesInTheTextStyle) {
  ASSERT_EQ(LoadObject("sig.qob", {{"qsl/sig.qsl",
                                    "GLOBAL FUNCTION LONGINT SigFn(VAR RECORD DvRc a, VAR RECORD DvRc b, LONGINT c, "
                                    "LONGINT d) BEGIN SigFn = 1; END;\n"
                                    "GLOBAL PROCEDURE SigProc(STRING s) BEGIN END;\n"}}),
            "");
  VmRoutine fn = Find("SigFn"), proc = Find("SigProc");
  struct Case {
    VmRoutine* routine;
    const char* signature;
    int result;
    const char* out;
  } cases[] = {
      {&fn, "&5&5LL", 12, ""},
      {&fn, "55LL", 12, ""},  // VAR is not compared
      {&fn, "&5&5LL", 1, "Wrong type of function"},
      {&fn, "&5&5L", 1, "Wrong type of function, Wrong number of arguments"},
      {&fn, "&5&1L2", 12, "Wrong type of argument 2, Wrong type of argument 4"},
      {&proc, "1", 0, ""},
      {&proc, "#$1", 0, ""},
      {&proc, "2", 0, "Wrong type of argument 1"},
  };
  for (const Case& c : cases) {
    hstring out;
    out.copyc("left over");
    const bool ok = Check_argl2(c.signature, c.result, 0, c.routine->codeBase, c.routine->entry, nullptr, nullptr,
                                kCheckStyleText, exec, &out, false);
    EXPECT_EQ(ok, c.out[0] == 0) << c.signature;
    EXPECT_EQ(Text(out), c.out) << c.signature;
  }
  // Style 1 logs one line per finding; style 0 the link-check wording.
  LogCapture log;
  EXPECT_FALSE(Check_argl2("&5&1LL", 12, &fn, kCheckStyleLog, exec, nullptr));
  EXPECT_EQ(log.count("Wrong type of argument 2 to SIGFN"), 1);
  unsigned char caller[] = "\x06" "caller";
  EXPECT_FALSE(Check_argl2("&5&5LL", 1, 0, fn.codeBase, fn.entry, caller, nullptr, kCheckStyleLinkCheck, exec,
                           nullptr, false));
  EXPECT_EQ(log.count("LINK CHECK: Wrong type of trigger function  SIGFN called from caller"), 1);
  // The compiler's call-in check accepts a long function of a matching
  // signature.
  EXPECT_TRUE(Check_argl2("&5&5LL", 12, &fn, kCheckStyleLog, exec, nullptr));
}

// Hook routines: a register or window prefix checks the row, a lookalike
// whose prefix names nothing is left alone.
TEST_F(LinkCheck, HookRoutinesByPrefix) {
  ASSERT_EQ(LoadObject("hooks.qob",
                       {{"qsl/hooks.qsl",
                         "GLOBAL FUNCTION LONGINT DvRcRecordSave(VAR RECORD DvRc a, VAR RECORD DvRc b, LONGINT c, "
                         "LONGINT d) BEGIN DvRcRecordSave = 1; END;\n"
                         "GLOBAL FUNCTION LONGINT DvRcRecordCheck(RECORD DvRc a, LONGINT c) BEGIN "
                         "DvRcRecordCheck = 1; END;\n"
                         "GLOBAL FUNCTION LONGINT NoRegisterRecordSave(INTEGER a) BEGIN NoRegisterRecordSave = 1; "
                         "END;\n"
                         "GLOBAL FUNCTION BOOLEAN DvRcRecordSync(RECORD DvRc a, STRING s) BEGIN DvRcRecordSync = "
                         "true; END;\n"}}),
            "");
  LogCapture log;
  EXPECT_FALSE(LinkageIsOK(exec, false, false));
  EXPECT_EQ(log.count("LINK CHECK: Wrong number of arguments  DVRCRECORDCHECK called from qsl/hooks.qsl"), 1);
  EXPECT_EQ(log.count("DVRCRECORDSAVE"), 0);
  EXPECT_EQ(log.count("NOREGISTER"), 0);
  EXPECT_EQ(log.count("DVRCRECORDSYNC"), 0);
  EXPECT_EQ(log.count("LINK CHECK:"), 1);
}

// Hook rows are found in every part, among plain globals and next to a
// missing declaration, each finding where its entry stands.
TEST_F(LinkCheck, HookRoutinesInEveryPartInEntryOrder) {
  ASSERT_EQ(LoadObject("hookparts.qob",
                       {{"qsl/hp1.qsl",
                         "GLOBAL PROCEDURE HpPlainOne() BEGIN END;\n"
                         "GLOBAL FUNCTION LONGINT DvRcRecordCheck(RECORD DvRc a, LONGINT c) BEGIN "
                         "DvRcRecordCheck = 1; END;\n"
                         "EXTERNAL PROCEDURE HpMissing();\n"},
                        {"qsl/hp2.qsl",
                         "GLOBAL PROCEDURE HpPlainTwo() BEGIN END;\n"
                         "GLOBAL FUNCTION LONGINT DvRcRecordSave(INTEGER a) BEGIN DvRcRecordSave = 1; END;\n"}}),
            "");
  LogCapture log;
  EXPECT_FALSE(LinkageIsOK(exec, false, false));
  const std::string text = log.text();
  const size_t check = text.find("LINK CHECK: Wrong number of arguments  DVRCRECORDCHECK called from qsl/hp1.qsl");
  const size_t missing = text.find("LINK CHECK: No definition found HPMISSING called from qsl/hp1.qsl");
  const size_t save = text.find("LINK CHECK: Wrong number of arguments  DVRCRECORDSAVE called from qsl/hp2.qsl");
  ASSERT_NE(check, std::string::npos) << text;
  ASSERT_NE(missing, std::string::npos) << text;
  ASSERT_NE(save, std::string::npos) << text;
  EXPECT_LT(check, missing);
  EXPECT_LT(missing, save);
  EXPECT_EQ(log.count("HPPLAIN"), 0);
}

// A hand-made hook routine's name in lower case is a hook routine all
// the same: alone in the check, it is its only finding.
TEST_F(LinkCheck, HookRoutineNamedInLowerCase) {
  QobAsm hook;
  hook.Entry(kEntryGlobal, "dvrcrecordcheck", {STYP_LONGINT}, STYP_LONGINT);
  hook.Return();
  ASSERT_EQ(LoadParts("low.qob", {{"qsl/low.qsl", hook.Body(), 0, 0}}), "");
  LogCapture log;
  EXPECT_FALSE(LinkageIsOK(exec, false, false));
  EXPECT_EQ(log.count("LINK CHECK: Wrong number of arguments  dvrcrecordcheck called from qsl/low.qsl"), 1)
      << log.text();
  EXPECT_EQ(log.count("LINK CHECK:"), 1) << log.text();
}

// Declarations against definitions in another object; OUTER accepted;
// double globals only when asked.
TEST_F(LinkCheck, DeclarationsAgainstDefinitions) {
  ASSERT_EQ(LoadObject("def.qob", {{"qsl/def.qsl",
                                    "GLOBAL FUNCTION INTEGER TypeFn(LONGINT a) BEGIN TypeFn = 1; END;\n"
                                    "GLOBAL PROCEDURE CountProc(LONGINT a, LONGINT b) BEGIN END;\n"
                                    "GLOBAL PROCEDURE ArgProc(LONGINT a, STRING b) BEGIN END;\n"
                                    "GLOBAL PROCEDURE VarProc(VAR LONGINT a) BEGIN END;\n"
                                    "GLOBAL UPDATING PROCEDURE UpdProc() BEGIN END;\n"
                                    "GLOBAL PROCEDURE GoodProc(LONGINT a) BEGIN END;\n"
                                    "GLOBAL PROCEDURE Twice() BEGIN END;\n"}}),
            "");
  ASSERT_EQ(LoadObject("use.qob", {{"qsl/use.qsl",
                                    "EXTERNAL FUNCTION LONGINT TypeFn(LONGINT);\n"
                                    "EXTERNAL PROCEDURE CountProc(LONGINT);\n"
                                    "EXTERNAL PROCEDURE ArgProc(LONGINT, LONGINT);\n"
                                    "EXTERNAL PROCEDURE VarProc(LONGINT);\n"
                                    "EXTERNAL PROCEDURE UpdProc();\n"
                                    "EXTERNAL PROCEDURE GoodProc(LONGINT);\n"
                                    "EXTERNAL PROCEDURE NowhereProc();\n"
                                    "EXTERNAL OUTER PROCEDURE OuterProc();\n"
                                    "GLOBAL PROCEDURE Twice() BEGIN END;\n"}}),
            "");
  LogCapture log;
  EXPECT_FALSE(LinkageIsOK(exec, false, false));
  const char* expected[] = {
      "LINK CHECK: Different type of function  TYPEFN called from qsl/use.qsl found in qsl/def.qsl",
      "LINK CHECK: Different number of arguments  COUNTPROC called from qsl/use.qsl found in qsl/def.qsl",
      "LINK CHECK: Different type of argument  ARGPROC called from qsl/use.qsl found in qsl/def.qsl",
      "LINK CHECK: Different argument VAR state  VARPROC called from qsl/use.qsl found in qsl/def.qsl",
      "LINK CHECK: Different updating state of function  UPDPROC called from qsl/use.qsl found in qsl/def.qsl",
      "LINK CHECK: No definition found NOWHEREPROC called from qsl/use.qsl",
  };
  for (const char* line : expected) EXPECT_EQ(log.count(line), 1) << line;
  EXPECT_EQ(log.count("GOODPROC"), 0);
  EXPECT_EQ(log.count("OUTERPROC"), 0);
  EXPECT_EQ(log.count("Double global"), 0);
  EXPECT_EQ(log.count("LINK CHECK:"), 6);
  LogCapture doubles;
  LinkageIsOK(exec, true, false);
  EXPECT_EQ(doubles.count("LINK CHECK: Double global TWICE called from qsl/"), 2);
}

// A name defined more than once: a declaration is compared with the
// definition the routine table runs, the one of the highest code level,
// within a level the object loaded last.
TEST_F(LinkCheck, DeclarationsMeetTheDefinitionThatRuns) {
  ASSERT_EQ(LoadObject("old.qob", {{"qsl/old.qsl", "GLOBAL PROCEDURE Pick(STRING a) BEGIN END;\n"}}), "");
  ASSERT_EQ(LoadObject("new.qob", {{"qsl/new.qsl", "GLOBAL PROCEDURE Pick(LONGINT a) BEGIN END;\n"}}), "");
  ASSERT_EQ(LoadObject("use.qob", {{"qsl/use.qsl", "EXTERNAL PROCEDURE Pick(LONGINT);\n"}}), "");
  auto runs = [] {
    VmRoutine r{};
    unsigned char path[256] = {0};
    EXPECT_TRUE(QslRoutine("Pick", &r, path));
    return std::string(reinterpret_cast<const char*>(path + 1), path[0]);
  };
  {
    LogCapture log;
    EXPECT_EQ(runs(), "qsl/new.qsl");
    EXPECT_TRUE(LinkageIsOK(exec, false, false));
    EXPECT_EQ(log.count("LINK CHECK:"), 0);
  }
  ASSERT_EQ(LoadObject("high.qob", {{"qsl/high.qsl", "GLOBAL PROCEDURE Pick(STRING a) BEGIN END;\n"}}, 1), "");
  ASSERT_EQ(LoadObject("newest.qob", {{"qsl/newest.qsl", "GLOBAL PROCEDURE Pick(LONGINT a) BEGIN END;\n"}}), "");
  LogCapture log;
  EXPECT_EQ(runs(), "qsl/high.qsl");
  EXPECT_FALSE(LinkageIsOK(exec, true, false));
  EXPECT_EQ(log.count("LINK CHECK: Different type of argument  PICK called from qsl/use.qsl found in qsl/high.qsl"),
            1);
  EXPECT_EQ(log.count("LINK CHECK: Double global PICK"), 4);
  EXPECT_EQ(log.count("LINK CHECK:"), 5);
}

// Hand-made entries the compiler would not write: a REMOTE entry beside
// the GLOBAL one of its name (a declaration is held against both), names
// past eight bytes that differ in case only, and one defined in two parts.
TEST_F(LinkCheck, EntriesOfOneNameInTheDefiningPart) {
  QobAsm def;
  def.Entry(kEntryGlobal, "LONGNAMEDPROC1", {STYP_LONGINT});
  def.Return();
  def.Entry(kEntryRemote, "LONGNAMEDPROC1", {STYP_STR});
  def.Entry(kEntryGlobal, "LONGNAMEDPROC2", {STYP_LONGINT});
  def.Return();
  def.Entry(kEntryGlobal, "SHARED", {STYP_LONGINT});
  def.Return();
  QobAsm other;
  other.Entry(kEntryGlobal, "Shared", {STYP_STR});
  other.Return();
  QobAsm use;
  use.Entry(kEntryExternal, "LongNamedProc1", {STYP_LONGINT});
  use.Entry(kEntryExternal, "longnamedproc2", {STYP_LONGINT});
  use.Entry(kEntryExternal, "LONGNAMEDPROC3", {STYP_LONGINT});
  use.Entry(kEntryExternal, "shared", {STYP_LONGINT});
  ASSERT_EQ(LoadParts("hand.qob", {{"qsl/def.qsl", def.Body(), 0, 0},
                                   {"qsl/other.qsl", other.Body(), 0, 0},
                                   {"qsl/use.qsl", use.Body(), 0, 0}}),
            "");
  LogCapture log;
  EXPECT_FALSE(LinkageIsOK(exec, false, false));
  // The REMOTE entry is a declaration too, held against the GLOBAL one.
  EXPECT_EQ(log.count("LINK CHECK: Different type of argument  LONGNAMEDPROC1 called from qsl/def.qsl found in "
                      "qsl/def.qsl"),
            1);
  EXPECT_EQ(log.count("LINK CHECK: Different type of argument  LongNamedProc1 called from qsl/use.qsl found in "
                      "qsl/def.qsl"),
            1);
  EXPECT_EQ(log.count("LINK CHECK: No definition found LONGNAMEDPROC3 called from qsl/use.qsl"), 1);
  // The later part's SHARED runs: its string argument differs.
  EXPECT_EQ(log.count("LINK CHECK: Different type of argument  shared called from qsl/use.qsl found in "
                      "qsl/other.qsl"),
            1);
  EXPECT_EQ(log.count("LINK CHECK:"), 4) << log.text();
}

// Names a look-up tells apart by more than their first eight bytes:
// zero bytes that pad a shorter name, bytes that differ in bit 5 without
// being letters, case past the eighth byte, and a difference after it.
TEST_F(LinkCheck, NamesAlikeInTheirFirstWord) {
  struct Case {
    std::string declared, defined;
    bool same;
  } cases[] = {
      {"AB", std::string("AB\0", 3), false},
      {std::string("AB\0", 3), "AB", false},
      {"A@", "A`", false},
      {"ABCDEFG[", "ABCDEFG{", false},
      {"abcdefgh", "ABCDEFGH", true},
      {"ABCDEFGHI", "ABCDEFGHJ", false},
      {"ABCDEFGHIJ", "abcdefghij", true},
      {"ABCDEFGH", "ABCDEFGHI", false},
  };
  for (const Case& c : cases) {
    const std::string what = c.declared + " against " + c.defined;
    QobAsm def;
    def.Entry(kEntryGlobal, c.defined, {STYP_LONGINT});
    def.Return();
    QobAsm use;
    use.Entry(kEntryExternal, c.declared, {STYP_LONGINT});
    // Declared before and after the definition.
    ASSERT_EQ(LoadParts("alike.qob", {{"qsl/use.qsl", use.Body(), 0, 0}, {"qsl/def.qsl", def.Body(), 0, 0},
                                      {"qsl/again.qsl", use.Body(), 0, 0}}),
              "")
        << what;
    LogCapture log;
    EXPECT_EQ(LinkageIsOK(exec, false, false), c.same) << what;
    EXPECT_EQ(log.count("LINK CHECK: No definition found"), c.same ? 0 : 2) << what << "\n" << log.text();
    EXPECT_EQ(log.count("LINK CHECK:"), c.same ? 0 : 2) << what << "\n" << log.text();
    UnloadMine();
  }
}

// The UPDATING byte as hand-made entries may hold it: any value but 0 is
// UPDATING.
TEST_F(LinkCheck, UpdatingByteOtherThanOne) {
  struct Case {
    int declared, defined;
    bool same;
  } cases[] = {{1, 2, true}, {0xFF, 1, true}, {0, 2, false}, {2, 0, false}, {0, 0, true}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.declared) + " against " + std::to_string(c.defined);
    QobAsm def;
    const int32_t defAt = def.pos();
    def.Entry(kEntryGlobal, "UPD", {STYP_LONGINT});
    def.Return();
    def.raw()[size_t(defAt) + 9] = uint8_t(c.defined);
    QobAsm use;
    const int32_t useAt = use.pos();
    use.Entry(kEntryExternal, "UPD", {STYP_LONGINT});
    use.raw()[size_t(useAt) + 9] = uint8_t(c.declared);
    ASSERT_EQ(LoadParts("upd.qob", {{"qsl/def.qsl", def.Body(), 0, 0}, {"qsl/use.qsl", use.Body(), 0, 0}}), "")
        << what;
    LogCapture log;
    EXPECT_EQ(LinkageIsOK(exec, false, false), c.same) << what;
    EXPECT_EQ(log.count("LINK CHECK: Different updating state of function  UPD called from qsl/use.qsl found in "
                        "qsl/def.qsl"),
              c.same ? 0 : 1)
        << what << "\n" << log.text();
    UnloadMine();
  }
}

// Every kind of finding in one check over two objects, each at its entry
// in walk order (newest object first, parts and entries in order):
// declarations met before and after their definitions, in the same part
// and across objects, hook rows, double globals, and a REMOTE entry held
// against the GLOBAL one of its name.
TEST_F(LinkCheck, EveryFindingInWalkOrder) {
  ASSERT_EQ(LoadObject("lib.qob", {{"qsl/lib.qsl",
                                    "GLOBAL FUNCTION INTEGER TypeFn(LONGINT a) BEGIN TypeFn = 1; END;\n"
                                    "GLOBAL PROCEDURE CountProc(LONGINT a, LONGINT b) BEGIN END;\n"
                                    "GLOBAL FUNCTION LONGINT DvRcRecordCheck(RECORD DvRc a, LONGINT c) BEGIN "
                                    "DvRcRecordCheck = 1; END;\n"
                                    "GLOBAL PROCEDURE Twice() BEGIN END;\n"
                                    "EXTERNAL PROCEDURE LateProc(STRING);\n"
                                    "GLOBAL PROCEDURE GoodProc(LONGINT a) BEGIN END;\n"}}),
            "");
  QobAsm remote;
  remote.Entry(kEntryExternal, "RemoteProc", {STYP_LONGINT});
  remote.Entry(kEntryGlobal, "RemoteProc", {STYP_LONGINT});
  remote.Return();
  remote.Entry(kEntryRemote, "RemoteProc", {STYP_STR});
  ASSERT_EQ(LoadParts("rem.qob", {{"qsl/rem.qsl", remote.Body(), 0, 0}}), "");
  ASSERT_EQ(LoadObject("app.qob", {{"qsl/a1.qsl",
                                    "EXTERNAL PROCEDURE ArgProc(LONGINT, LONGINT);\n"
                                    "EXTERNAL FUNCTION LONGINT TypeFn(LONGINT);\n"
                                    "GLOBAL PROCEDURE Twice() BEGIN END;\n"
                                    "EXTERNAL PROCEDURE NowhereProc();\n"
                                    "EXTERNAL OUTER PROCEDURE OuterProc();\n"
                                    "EXTERNAL PROCEDURE VarProc(LONGINT);\n"
                                    "GLOBAL PROCEDURE VarProc(VAR LONGINT a) BEGIN END;\n"
                                    "EXTERNAL PROCEDURE GoodProc(LONGINT);\n"},
                                   {"qsl/a2.qsl",
                                    "GLOBAL PROCEDURE ArgProc(LONGINT a, STRING b) BEGIN END;\n"
                                    "GLOBAL FUNCTION LONGINT DvRcRecordSave(INTEGER a) BEGIN DvRcRecordSave = 1; END;\n"
                                    "EXTERNAL PROCEDURE CountProc(LONGINT);\n"
                                    "GLOBAL UPDATING PROCEDURE LateProc(STRING s) BEGIN END;\n"
                                    "EXTERNAL PROCEDURE LateProc(STRING);\n"}}),
            "");
  LogCapture log;
  EXPECT_FALSE(LinkageIsOK(exec, true, false));
  std::vector<std::string> lines;
  const std::string text = log.text();
  for (size_t at = text.find("LINK CHECK: "); at != std::string::npos; at = text.find("LINK CHECK: ", at + 1))
    lines.push_back(text.substr(at, text.find_first_of("\r\n", at) - at));
  const std::vector<std::string> expected = {
      "LINK CHECK: Different type of argument  ARGPROC called from qsl/a1.qsl found in qsl/a2.qsl",
      "LINK CHECK: Different type of function  TYPEFN called from qsl/a1.qsl found in qsl/lib.qsl",
      "LINK CHECK: Double global TWICE called from qsl/a1.qsl",
      "LINK CHECK: No definition found NOWHEREPROC called from qsl/a1.qsl",
      "LINK CHECK: Different argument VAR state  VARPROC called from qsl/a1.qsl found in qsl/a1.qsl",
      "LINK CHECK: Wrong number of arguments  DVRCRECORDSAVE called from qsl/a2.qsl",
      "LINK CHECK: Different number of arguments  COUNTPROC called from qsl/a2.qsl found in qsl/lib.qsl",
      // The EXTERNAL entry differs from the REMOTE one, the REMOTE one from
      // the GLOBAL one.
      "LINK CHECK: Different type of argument  RemoteProc called from qsl/rem.qsl found in qsl/rem.qsl",
      "LINK CHECK: Different type of argument  RemoteProc called from qsl/rem.qsl found in qsl/rem.qsl",
      "LINK CHECK: Wrong number of arguments  DVRCRECORDCHECK called from qsl/lib.qsl",
      "LINK CHECK: Double global TWICE called from qsl/lib.qsl",
      "LINK CHECK: Different updating state of function  LATEPROC called from qsl/lib.qsl found in qsl/a2.qsl",
  };
  EXPECT_EQ(lines, expected) << text;
}

// One fault or none at a time: the check is clean exactly when nothing
// is found, whether a declaration comes before or after its definition,
// several wait for one definition, or a name is only declared.
TEST_F(LinkCheck, OneFaultAtATime) {
  using Units = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Units newer, older;  // two objects, the newer walked first
    const char* finding;  // "" for none
  } cases[] = {
      {"declared before defined", {{"qsl/a.qsl", "EXTERNAL PROCEDURE Later(LONGINT);\n"}},
       {{"qsl/b.qsl", "GLOBAL PROCEDURE Later(LONGINT a) BEGIN END;\n"}}, ""},
      {"declared before defined, differing", {{"qsl/a.qsl", "EXTERNAL PROCEDURE Later(STRING);\n"}},
       {{"qsl/b.qsl", "GLOBAL PROCEDURE Later(LONGINT a) BEGIN END;\n"}},
       "LINK CHECK: Different type of argument  LATER called from qsl/a.qsl found in qsl/b.qsl"},
      {"the second of two waiting declarations differing",
       {{"qsl/a.qsl", "EXTERNAL PROCEDURE Later(LONGINT);\n"}, {"qsl/c.qsl", "EXTERNAL PROCEDURE Later();\n"}},
       {{"qsl/b.qsl", "GLOBAL PROCEDURE Later(LONGINT a) BEGIN END;\n"}},
       "LINK CHECK: Different number of arguments  LATER called from qsl/c.qsl found in qsl/b.qsl"},
      {"declared after defined, differing", {{"qsl/a.qsl", "GLOBAL PROCEDURE Earlier(LONGINT a) BEGIN END;\n"}},
       {{"qsl/b.qsl", "EXTERNAL UPDATING PROCEDURE Earlier(LONGINT);\n"}},
       "LINK CHECK: Different updating state of function  EARLIER called from qsl/b.qsl found in qsl/a.qsl"},
      {"declared only, OUTER", {{"qsl/a.qsl", "EXTERNAL OUTER PROCEDURE Elsewhere();\n"}}, {}, ""},
      {"declared only", {{"qsl/a.qsl", "EXTERNAL PROCEDURE Nowhere();\n"}}, {},
       "LINK CHECK: No definition found NOWHERE called from qsl/a.qsl"},
      {"a hook routine", {{"qsl/a.qsl", "GLOBAL FUNCTION LONGINT DvRcRecordCheck(LONGINT c) BEGIN "
                                        "DvRcRecordCheck = 1; END;\n"}},
       {}, "LINK CHECK: Wrong number of arguments  DVRCRECORDCHECK called from qsl/a.qsl"},
      {"a name defined twice, the declaration meeting the one that runs",
       {{"qsl/a.qsl", "GLOBAL PROCEDURE Both(LONGINT a) BEGIN END;\nEXTERNAL PROCEDURE Both(LONGINT);\n"}},
       {{"qsl/b.qsl", "GLOBAL PROCEDURE Both(STRING a) BEGIN END;\n"}}, ""},
      {"a name defined twice, the declaration meeting the other",
       {{"qsl/a.qsl", "EXTERNAL PROCEDURE Both(STRING);\nGLOBAL PROCEDURE Both(LONGINT a) BEGIN END;\n"}},
       {{"qsl/b.qsl", "GLOBAL PROCEDURE Both(STRING a) BEGIN END;\n"}},
       "LINK CHECK: Different type of argument  BOTH called from qsl/a.qsl found in qsl/a.qsl"},
  };
  for (const Case& c : cases) {
    if (!c.older.empty()) {
      ASSERT_EQ(LoadObject("older.qob", c.older), "") << c.what;
    }
    ASSERT_EQ(LoadObject("newer.qob", c.newer), "") << c.what;
    LogCapture log;
    EXPECT_EQ(LinkageIsOK(exec, false, false), c.finding[0] == 0) << c.what;
    EXPECT_EQ(log.count("LINK CHECK:"), c.finding[0] ? 1 : 0) << c.what << "\n" << log.text();
    if (c.finding[0]) {
      EXPECT_EQ(log.count(c.finding), 1) << c.what << "\n" << log.text();
    }
    UnloadMine();
  }
}

// Entries packed closer than code usually holds them (declarations have
// no code; 1,600 of them fill the name table sized for their bytes past
// three quarters): the declarations waiting for a definition while it
// grows still meet it, the one differing among them is found, and OUTER
// ones need none.
TEST_F(LinkCheck, ManyDeclarationsInLittleCode) {
  QobAsm decls;
  std::vector<int32_t> outer;
  for (int n = 0; n < 1600; n++) {
    const int32_t at = decls.Entry(kEntryExternal, "D" + std::to_string(n), {});
    if (n >= 100) outer.push_back(at - 1 - int32_t(std::to_string(n).size()) - 14 + 12);
  }
  std::string body = decls.Body();
  for (int32_t at : outer) body[size_t(at)] = 1;  // the call level: OUTER
  QobAsm defs;
  for (int n = 0; n < 100; n++) {
    defs.Entry(kEntryGlobal, "D" + std::to_string(n), n == 43 ? std::vector<int>{STYP_STR} : std::vector<int>{});
    defs.Return();
  }
  ASSERT_EQ(LoadParts("dense.qob", {{"qsl/decls.qsl", body, 0, 0}, {"qsl/defs.qsl", defs.Body(), 0, 0}}), "");
  LogCapture log;
  EXPECT_FALSE(LinkageIsOK(exec, false, false));
  EXPECT_EQ(log.count("LINK CHECK:"), 1) << log.text();
  EXPECT_EQ(log.count("LINK CHECK: Different number of arguments  D43 called from qsl/decls.qsl found in "
                      "qsl/defs.qsl"),
            1);
}

// A part under a language folder may declare the English routine when the
// object's language has its own: FIN for "finnish/", TRU (not TUR) for
// "turkish/".
TEST_F(LinkCheck, LanguageFolderExcuse) {
  ASSERT_EQ(LoadObject("lang.qob", {{"qsl/lang.qsl",
                                     "GLOBAL PROCEDURE GreetFIN() BEGIN END;\n"
                                     "GLOBAL PROCEDURE GreetTRU() BEGIN END;\n"
                                     "GLOBAL PROCEDURE GreetTUR() BEGIN END;\n"}}),
            "");
  ASSERT_EQ(LoadObject("mainFIN.qob", {{"finnish/a.qsl", "EXTERNAL PROCEDURE GreetENG();\n"}}), "");
  ASSERT_EQ(LoadObject("mainTRU.qob", {{"turkish/a.qsl", "EXTERNAL PROCEDURE GreetENG();\n"}}), "");
  ASSERT_EQ(LoadObject("mainTUR.qob", {{"turkish/b.qsl", "EXTERNAL PROCEDURE GreetENG();\n"}}), "");
  ASSERT_EQ(LoadObject("mainSWE.qob", {{"finnish/c.qsl", "EXTERNAL PROCEDURE GreetENG();\n"}}), "");
  LogCapture log;
  EXPECT_FALSE(LinkageIsOK(exec, false, false));
  EXPECT_EQ(log.count("LINK CHECK: No definition found GREETENG called from turkish/b.qsl"), 1);
  EXPECT_EQ(log.count("LINK CHECK: No definition found GREETENG called from finnish/c.qsl"), 1);
  EXPECT_EQ(log.count("LINK CHECK:"), 2);
  EXPECT_STREQ(LanguageFolderCode("turkish/x.qsl"), "TRU");
  EXPECT_EQ(LanguageFolderCode("qsl/x.qsl"), nullptr);
}

// The report: findings as rows, hidden globals, the updating test.
TEST_F(LinkCheck, ReportRowsAndHiddenGlobals) {
  ASSERT_EQ(LoadObject("g.qob", {{"qsl/g.qsl", "GLOBAL UPDATING PROCEDURE Shared() BEGIN END;\n"}}), "");
  ASSERT_EQ(LoadObject("l.qob", {{"qsl/l.qsl",
                                  "PROCEDURE Shared() BEGIN END;\n"
                                  "EXTERNAL PROCEDURE Absent();\n"
                                  "GLOBAL PROCEDURE UseIt() BEGIN Shared; END;\n"}}),
            "");
  EXPECT_TRUE(QslRoutineIsUpdating(exec, "shared"));
  EXPECT_FALSE(QslRoutineIsUpdating(exec, "UseIt"));
  EXPECT_FALSE(QslRoutineIsUpdating(exec, "NoSuchRoutine"));
  Record();
  StartReportTJob("T", false);
  EXPECT_FALSE(LinkageIsOK(exec, false, true));
  ListHiddenGlobalFunctions();
  End2Job();
  std::vector<std::string> rows = Rows();
  auto has = [&](const std::string& r) {
    for (const std::string& row : rows)
      if (row == r) return true;
    return false;
  };
  EXPECT_TRUE(has("No definition found|ABSENT|qsl/l.qsl")) << testing::PrintToString(rows);
  EXPECT_TRUE(has("Hidden Global|SHARED| in |qsl/l.qsl")) << testing::PrintToString(rows);

  // The report: its switches choose the parts; scripts see window 0 while
  // it runs and their window again afterwards.
  record spec(SpecRegister());
  spec.set_integer("flags[0]", 1);
  spec.set_integer("flags[1]", 1);
  spec.set_integer("flags[5]", 1);
  SetCurScriptWindow(7);
  Record();
  CheckAllQslFiles(spec);
  EXPECT_EQ(CurScriptWindow(), 7);
  rows = Rows();
  EXPECT_TRUE(has("No definition found|ABSENT|qsl/l.qsl")) << testing::PrintToString(rows);
  EXPECT_TRUE(has("Hidden Global|SHARED| in |qsl/l.qsl"));
  EXPECT_TRUE(has("+ Reports +++++++++++++++++++++++"));
  EXPECT_TRUE(has("+ Maintenances +++++++++++++++++++++++"));
  spec.set_integer("flags[0]", 0);
  spec.set_integer("flags[1]", 0);
  Record();
  CheckAllQslFiles(spec);
  rows = Rows();
  EXPECT_FALSE(has("No definition found|ABSENT|qsl/l.qsl"));
  EXPECT_TRUE(has("Hidden Global|SHARED| in |qsl/l.qsl"));
}

// The registration lists mark what the program runs itself: the native
// reports, exports (the text backups among them), imports and
// maintenances, beside those that only scripts implement.
TEST_F(LinkCheck, RegistrationListsMarkTheNativeTables) {
  ASSERT_EQ(LoadObject("r.qob", {{"qsl/r.qsl", "GLOBAL PROCEDURE ScriptOnlyRn() BEGIN END;\n"
                                               "GLOBAL PROCEDURE StatusRn() BEGIN END;\n"}}),
            "");
  RegReport("Status", "StatusRClass", "StatusRn", "", "");
  RegReport("Script", "ScriptRClass", "ScriptOnlyRn", "", "");
  RegReport("Nothing", "NoRClass", "NowhereRn", "", "");
  RegExport("Company", "0", "CompanyTBEn", "");
  RegImport("Backup", "0", "AutIn", "");
  AddMaintenanceToUI("Recompile", "0", "RecompileQSLMn", "", kFunctionMaintenance);
  record spec(SpecRegister());
  spec.set_integer("flags[1]", 1);
  Record();
  CheckAllQslFiles(spec);
  const std::vector<std::string> rows = Rows();
  for (const char* row : {"Status|StatusRn|QSL/C", "Script|ScriptOnlyRn|QSL", "Nothing|NowhereRn|",
                          "Company|CompanyTBEn|C", "Backup|AutIn|C", "Recompile|RecompileQSLMn|C"}) {
    bool found = false;
    for (const std::string& r : rows) found = found || r == row;
    EXPECT_TRUE(found) << row << " in " << testing::PrintToString(rows);
  }
}

}  // namespace
