// The built-in call frame through real object files: members without a
// body, undeclared indexes, the log members and the stop flag.
#include <string>

#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "builtins/b4dispatch.h"
#include "vmfixture.h"

namespace {

using Dispatch = VmTest;

// A routine NAME whose body leaves a value of type in the result cell.
void Routine(VmTest* t, const std::string& name, int type, const std::function<void(QobAsm&)>& body) {
  QobAsm a;
  a.End();
  VmTest::ResultRoutine(a, name, type, body);
  t->Load(a);
}

TEST_F(Dispatch, DeclaredMemberWithoutBodyPopsItsArgumentsAndPushesTheNeutralResult) {
  // Each body: a sentinel, the arguments, the call, then the sentinel and
  // the result combined; a wrong pop count or result type breaks the sum.
  struct Case {
    const char* name;
    int type;
    std::function<void(QobAsm&)> body;
    std::string want;
  } cases[] = {
      // GETWINDOWCURROW: int, "2".
      {"INT", STYP_INT, [](QobAsm& a) { a.Int(41).Int(1).u8(0x83).u8(200).IntOp(kOpAdd); }, "41"},
      // READCOMPORT: str, "22".
      {"STR", STYP_STR, [](QobAsm& a) { a.Str("s").Int(1).Int(2).u8(0x83).u8(141).StrOp(kOpConcat); }, "s"},
      // RECORDSININDEX: long, "11" (0, not the blank -1).
      {"LONG", STYP_INT, [](QobAsm& a) { a.Int(41).Str("a").Str("b").u8(0x83).u8(158).Keyword(2).IntOp(kOpAdd); },
       "41"},
      // SetInSet: bool, "11".
      {"BOOL", STYP_INT, [](QobAsm& a) { a.Int(41).Str("a").Str("b").u8(0x83).u8(32).Keyword(2).IntOp(kOpAdd); },
       "41"},
      // In_String of family 0x80, which the interpreter has no case for:
      // real, "112".
      {"INSTR", STYP_STR, [](QobAsm& a) { a.Str("abc").Str("b").Int(1).Inline(8).Keyword(5); }, "0.00"},
      // ec: real, no arguments.
      {"EC", STYP_STR, [](QobAsm& a) { a.Inline(6).Keyword(5); }, "0.00"},
  };
  LogCapture log;
  for (const Case& c : cases) {
    Routine(this, c.name, c.type, c.body);
    if (c.type == STYP_INT) {
      Push_int(-1, exec);
      ASSERT_TRUE(Run(c.name)) << c.name;
      EXPECT_EQ(std::to_string(Pop_int(exec)), c.want) << c.name;
    } else {
      Push_cstr("unset", exec);
      ASSERT_TRUE(Run(c.name)) << c.name;
      hstring s;
      Pop_m4str(s, exec);
      EXPECT_EQ(std::string(s.data(), size_t(s.length())), c.want) << c.name;
    }
    EXPECT_EQ(exec->stackSz, 96) << c.name;
    TearDown();
  }
  // One line per member, however often it runs.
  Routine(this, "AGAIN", STYP_INT,
          [](QobAsm& a) { a.Int(1).Int(1).u8(0x83).u8(200).IntOp(kOpAdd); });
  Push_int(0, exec);
  ASSERT_TRUE(Run("AGAIN"));
  Pop_nul(exec);
  EXPECT_EQ(log.count("Built-in GETWINDOWCURROW (family 0x83, index 200) has no body in this build"), 1);
  EXPECT_EQ(log.count("Built-in In_String (family 0x80, index 8)"), 1);
}

TEST_F(Dispatch, UndeclaredIndexEndsTheRunWithTheDispatcherText) {
  struct Case {
    int family, index;
    const char* text;
  } cases[] = {
      {0x87, 17, "G4Function2 unknown sc 17"}, {0x82, 255, "G4Function unknown sc 255"},
      {0x83, 37, "Unknown sc M4Function"},     {0x84, 29, "Unknown sc M4Function2 29"},
      {0x88, 25, "Unknown sc M4Function5 25"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // The argument below the call stays untouched: nothing is popped.
    Routine(this, "BAD", STYP_INT, [&](QobAsm& a) { a.Int(5).u8(c.family).u8(c.index); });
    Push_int(0, exec);
    EXPECT_FALSE(Run("BAD")) << c.text;
    EXPECT_EQ(log.count(std::string("runtime error, qsl stack is:") + c.text + "\r\n"), 1) << log.text();
    EXPECT_EQ(exec->runError, 0);
    // Only the caller's result cell is left.
    EXPECT_EQ(exec->stackSz, 96 + 48);
    Pop_nul(exec);
    TearDown();
  }
}

TEST_F(Dispatch, LogMembersWriteTheirLines) {
  TempFolder dir;
  std::string named = dir.file("named.log");
  LogCapture log;
  Routine(this, "LOGS", STYP_INT, [&](QobAsm& a) {
    a.Int(0).Keyword(7).Str("line from a script").u8(0x87).u8(36);
    a.Str(named).Str("named line").u8(0x88).u8(18);
    a.Int(3);
  });
  Push_int(0, exec);
  ASSERT_TRUE(Run("LOGS"));
  EXPECT_EQ(Pop_int(exec), 3);
  EXPECT_EQ(log.count("line from a script\r\n"), 1);
  // A script's log name is one file name of the working folder: a path is
  // refused, logged, and nothing is written there.
  EXPECT_EQ(ReadWholeFile(named), "");
  EXPECT_EQ(log.count("the log name is not one file name"), 1) << log.text();
  EXPECT_EQ(log.count("has no body"), 0);
}

int SetsStop(glExecType* exec, unsigned char* stop) {
  Pop_nul(exec);
  Push_bool(1, exec);
  *stop = 1;
  return 1;
}

TEST_F(Dispatch, StopFlagEndsTheRunThoughTheMemberGoesOn) {
  // RESETDATABASETOTBANDEXITFROMQSL's place, with a body that only stops.
  SetBuiltin(kFamilyM4Function3, 252, SetsStop);
  // Its declaration takes two cells; an operator the load-time check has
  // no count for (a string multiplication, which does nothing) hides the
  // count of one from it, as code reaching it from elsewhere would.
  Routine(this, "STOPS", STYP_INT, [](QobAsm& a) {
    a.Str("backup").StrOp(kOpMul);
    a.u8(0x85).u8(252).Keyword(2).Int(9).IntOp(kOpAdd);
  });
  Push_int(0, exec);
  Run("STOPS");
  SetBuiltin(kFamilyM4Function3, 252, nullptr);
  // The instructions after the call never ran: the result cell is as pushed.
  EXPECT_EQ(Pop_int(exec), 0);
}

}  // namespace

int Marks(glExecType*, unsigned char*) { return 7; }

TEST_F(Dispatch, InstalledBodyOutlivesTheTableFillAndRemovingItPutsTheCaseBack) {
  const BuiltinCase& member = BuiltinCaseAt(0);
  int family = 0;
  while (BuiltinFamilyOpcode(kBuiltinFamily(family)) != member.family) family++;
  const kBuiltinFamily f = kBuiltinFamily(family);
  SetBuiltin(f, member.index, Marks);
  InstallBuiltinTable();  // the start-up fill again
  EXPECT_EQ(DispatchBuiltin(f, member.index, exec, nullptr), 7);
  SetBuiltin(f, member.index, nullptr);
  EXPECT_EQ(gBuiltinTable.body[f][member.index].load(), member.fn);
}
