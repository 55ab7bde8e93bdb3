// An unattended script run (--autoqsl) on a fresh folder: its exit status
// tells whether its sources compiled, its parameters arrive as the types
// the routine declares, and the company's developer setting holds for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "procfixture.h"
#include "runfiles.h"
#include "testenv.h"

using namespace procfix;

namespace {

constexpr char kDataDef[] = R"(BlockBegin("DevSetBlock", "-", "devset");
RecordField("DevMode", 10, 0, "");
EndBlock;
SOURCEFILE("qsl", 0);
)";

constexpr char kRoutines[] = R"(GLOBAL PROCEDURE Typed(LONGINT n, INTEGER i, STRING s, BOOLEAN b) BEGIN
  LogTextToFile("typed.log", "n+1=" & (n + 1) & " i*2=" & (i * 2) & " s=" & s & " b=" & b);
END;
GLOBAL PROCEDURE Plain() BEGIN
  LogTextToFile("plain.log", "plain ran");
END;
GLOBAL PROCEDURE TakesRecord(RECORD DevSetBlock d) BEGIN
END;
GLOBAL UPDATING PROCEDURE SetDeveloper(LONGINT on) BEGIN
  RECORD DevSetBlock d;
  BLOCKLOAD(d);
  d.DevMode = on;
  BLOCKSTORE(d);
END;
GLOBAL PROCEDURE TellDeveloper() BEGIN
  LogTextToFile("dev.log", "developer " & DEVELOPERMODE);
END;
)";

// The texts of a file LogTextToFile wrote, one a line.
std::string Texts(const TempFolder& dir, const char* name) { return LoggedTexts(dir.file(name)); }

}  // namespace

// A source that does not compile leaves its routines out; a routine of
// another source still runs, but the run does not answer success, and
// the log names the source. Once the source compiles again, the run
// answers 0.
TEST(ScriptRunStatus, ASourceThatDidNotCompileFailsTheRun) {
  TempFolder dir;
  ASSERT_TRUE(MakeScriptFolder(dir, kDataDef, {{"qsl/a.qsl", kRoutines}, {"qsl/b.qsl", "GLOBAL PROCEDURE Broken() BEGIN\n  x = ;\nEND;\n"}}));
  RunResult r = RunRoutine(dir.path(), "Plain");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Count(log, "Compiling failed 3 qsl/b.qsl"), 1) << log;
  EXPECT_EQ(Count(log, "QSL sources that did not compile: qsl/b.qsl; the run ends with status 1"), 1) << log;
  EXPECT_EQ(Texts(dir, "plain.log"), "plain ran\n");

  WriteFile(dir.file("qsl/b.qsl"), "GLOBAL PROCEDURE Broken() BEGIN\nEND;\n");
  r = RunRoutine(dir.path(), "Plain");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err << ReadWholeFile(dir.file("tarno.log"));
}

// A customised data definition that does not compile fails the run too.
TEST(ScriptRunStatus, ADataDefinitionThatDidNotCompileFailsTheRun) {
  TempFolder dir;
  ASSERT_TRUE(MakeScriptFolder(dir, std::string(kDataDef) + "RecordField(;\n", {{"qsl/a.qsl", kRoutines}}));
  const RunResult r = RunRoutine(dir.path(), "Plain");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Count(ReadWholeFile(dir.file("tarno.log")), "QSL sources that did not compile: qslcust/datadef.qsl"), 1)
      << ReadWholeFile(dir.file("tarno.log"));
}

// The words become the declared types; words a routine cannot take end
// the run with status 1 before it runs, saying why.
TEST(ScriptRunStatus, ParametersTakeTheDeclaredTypes) {
  TempFolder dir;
  ASSERT_TRUE(MakeScriptFolder(dir, kDataDef, {{"qsl/a.qsl", kRoutines}}));
  RunResult r = RunRoutine(dir.path(), "Typed", {"0", "-21", "text", "1"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Texts(dir, "typed.log"), "n+1=1 i*2=-42 s=text b=1\n");

  struct Refused {
    std::vector<std::string> words;
    const char* why;
  } refused[] = {
      {{"x", "1", "s", "1"}, "parameter 1 of TYPED is LONGINT: \"x\" is no whole number"},
      {{"1", "40000", "s", "1"}, "parameter 2 of TYPED is INTEGER: \"40000\" is out of its range"},
      {{"3000000000", "1", "s", "1"}, "parameter 1 of TYPED is LONGINT: \"3000000000\" is out of its range"},
      {{"1", "2"}, "TYPED takes 4 parameters, 2 given"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.why);
    r = RunRoutine(dir.path(), "Typed", c.words);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Count(ReadWholeFile(dir.file("tarno.log")), std::string("The routine was not run: ") + c.why), 1)
        << ReadWholeFile(dir.file("tarno.log"));
  }
  r = RunRoutine(dir.path(), "TakesRecord", {"x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Count(ReadWholeFile(dir.file("tarno.log")), "parameter 1 of TAKESRECORD cannot be given as a word"), 1);
  // None of the refused runs ran the routine.
  EXPECT_EQ(Texts(dir, "typed.log"), "n+1=1 i*2=-42 s=text b=1\n");
}

// The company's developer setting holds for a script run as it does after
// a login at the desktop.
TEST(ScriptRunStatus, TheDeveloperSettingHoldsForTheRun) {
  TempFolder dir;
  ASSERT_TRUE(MakeScriptFolder(dir, kDataDef, {{"qsl/a.qsl", kRoutines}}));
  for (const char* on : {"1", "0"}) {
    SCOPED_TRACE(on);
    ASSERT_EQ(RunRoutine(dir.path(), "SetDeveloper", {on}).status, 0) << ReadWholeFile(dir.file("tarno.log"));
    ASSERT_EQ(RunRoutine(dir.path(), "TellDeveloper").status, 0) << ReadWholeFile(dir.file("tarno.log"));
  }
  EXPECT_EQ(Texts(dir, "dev.log"), "developer 1\ndeveloper 0\n");
}
