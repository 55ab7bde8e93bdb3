// QOB object files: the header layout, hostile bytes refused without a
// crash, and the dump through the tarno binary.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "base/hstring.h"
#include "vm/m4verify.h"
#include "vm/q4callstack.h"
#include "vm/q4qob.h"
#include "runfiles.h"
#include "vmfixture.h"

namespace {

using Qob = VmTest;

std::string OneRoutineBody(const std::string& name = "MAIN") {
  QobAsm a;
  a.End();
  a.Entry(21, name, {2});
  a.MakeBlock(1, 1, {});
  a.Return();
  return a.Body();
}

TEST(QobHeader, WrittenAndReadBack) {
  hstring out;
  const int16_t date[7] = {2026, 1, 2, 3, 4, 5, -1};
  std::string longPath(60, 'p');
  AddQobHeaderToHandle2(out, longPath.c_str(), 0, date, 10, 2, 0);
  AddQobHeaderToHandle2(out, "src/datadef.qsl", 0, date, 0, 0, 0);
  AddQobHeaderToHandle2(out, "src/datadef.qsl", 1, date, 0, 0, 0);
  ASSERT_EQ(out.length(), 3 * 76);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data());
  QobSrcHdr h;
  const unsigned char* cur = p;
  ASSERT_TRUE(GetQobHeaderFromPtr(&cur, &h));
  EXPECT_EQ(cur, p + 76);
  EXPECT_EQ(h.version, 8532);
  EXPECT_EQ(std::string(h.path), std::string(41, 'p'));
  EXPECT_EQ(h.level, 2);
  EXPECT_EQ(h.date[6], -1);
  EXPECT_EQ(QobBE16(p + 70), 2);
  EXPECT_EQ(QobBE32(p + 76 + 4), 3u);       // code part of datadef.qsl
  EXPECT_EQ(QobBE32(p + 2 * 76 + 4), 1u);   // other types keep theirs

  // Version 6423: a 72-byte header without flags.
  std::string old(out.data(), 76);
  old[10] = char(0x19);
  old[11] = char(0x17);
  old[72] = 1;
  cur = reinterpret_cast<const unsigned char*>(old.data());
  ASSERT_TRUE(GetQobHeaderFromPtr(&cur, &h));
  EXPECT_EQ(h.version, 6423);
  EXPECT_EQ(h.flags, 0);
  EXPECT_EQ(cur, reinterpret_cast<const unsigned char*>(old.data()) + 72);
}

TEST_F(Qob, DamagedObjectsAreRefusedWithALogLine) {
  std::string good = QobFileBytes({{"qsl/a.qsl", OneRoutineBody("DAMAGED"), 0, 0}});
  auto at = [&](std::string s, size_t off, uint32_t v) {
    s[off] = char(v >> 24);
    s[off + 1] = char(v >> 16);
    s[off + 2] = char(v >> 8);
    s[off + 3] = char(v);
    return s;
  };
  const size_t body = 76;
  struct Case {
    std::string bytes;
    const char* why;
  } cases[] = {
      {good.substr(0, good.size() - 4), "end marker"},
      {good.substr(0, 50), "truncated part header"},
      {at(good, 0, 0x7FFFFFFF), "body size"},
      {at(good, body, 0xFFFFFFF0), "tables offset"},
      {at(good, body + 4, 3), "entry out of bounds"},
      {at(good, body + 4, 100000), "first entry"},
      {[&] {  // the entry's next offset points back at itself: a cycle
         std::string s = good;
         uint32_t entry = QobBE32(reinterpret_cast<const unsigned char*>(s.data()) + body + 4);
         return at(s, body + entry, entry);
       }(),
       "next entry"},
      {[&] {
         std::string s = good;
         uint32_t entry = QobBE32(reinterpret_cast<const unsigned char*>(s.data()) + body + 4);
         s[body + entry + 6] = char(101);
         return s;
       }(),
       "too many arguments"},
      {[&] {
         std::string s = good;
         for (int i = 12; i < 54; i++) s[size_t(i)] = 'x';
         return s;
       }(),
       "unterminated source path"},
  };
  for (const Case& c : cases) {
    std::string path = dir_.file("bad.qob");
    WriteBytes(path, c.bytes);
    LogCapture log;
    EXPECT_FALSE(MakeQob(path.c_str(), 0, exec)) << c.why;
    EXPECT_EQ(log.count("Object file refused"), 1) << c.why;
    EXPECT_NE(log.text().find(c.why), std::string::npos) << c.why << ": " << log.text();
    VmRoutine r{};
    EXPECT_FALSE(QslRoutine("DAMAGED", &r, nullptr));
  }
}

// Every instruction of a code part is decoded at load: code that would
// read past its part, jump outside it or into an operand, or name no
// instruction refuses the whole object with one log line saying where.
TEST_F(Qob, DamagedCodeIsRefusedAtLoad) {
  struct Case {
    std::function<void(QobAsm&)> code;
    const char* why;
  } cases[] = {
      {[](QobAsm& a) { a.u8(kOpInteger).u8(1); }, "operand past the code (Integer)"},
      {[](QobAsm& a) { a.u8(kOpString).u8(200); }, "string past the code (String)"},
      {[](QobAsm& a) { a.u8(kOpLongString).i16(0xFFFF); }, "string past the code (Long String)"},
      {[](QobAsm& a) { a.u8(kOpVal).i32(0); }, "operand past the code (Val)"},
      {[](QobAsm& a) { a.u8(kOpGoto).i32(1000000); }, "jump outside the code (Goto)"},
      {[](QobAsm& a) { a.u8(kOpGotoIfFalse).i32(-100000); }, "jump outside the code (Goto If False)"},
      {[](QobAsm& a) { a.u8(kOpGoto).i32(1).Int(5); }, "jump into an instruction (Goto)"},
      {[](QobAsm& a) { a.u8(kOpCall).i32(-2); }, "jump into an instruction (Call)"},
      {[](QobAsm& a) { a.u8(kOpCallRemote).u8(0).i32(9); }, "call of no routine entry (Call Remote)"},
      {[](QobAsm& a) { a.u8(200); }, "unknown instruction (no instruction)"},
      // The numbers the loader gives fused sequences are no instructions
      // in an object, and a sequence it would fuse is checked as its
      // instructions are: a result cell and an argument from no scope.
      {[](QobAsm& a) { a.MakeBlock(1, 0, {}).u8(kFuseMakeVarArg).u8(STYP_LONGINT); },
       "unknown instruction (no instruction)"},
      {[](QobAsm& a) {
         a.MakeBlock(1, 0, {}).u8(kOpMakeVar).u8(STYP_LONGINT).GetVar(STYP_LONGINT, 0, 1).Int(1);
         a.u8(kOpLongOp).u8(kOpSub).Return();
       },
       "scope out of range (Get Var)"},
      {[](QobAsm& a) { a.GetVar(STYP_INT, 0, 1); }, "scope out of range (Get Var)"},
      {[](QobAsm& a) { a.GetVar(STYP_INT, kFrameScopes, 1); }, "scope out of range (Get Var)"},
      // The same inside a long straight run, with code after it.
      {[](QobAsm& a) {
         a.MakeBlock(1, 0, {STYP_INT});
         for (int k = 0; k < 8; k++) a.GetVar(STYP_INT, 1, 1).PutVar(STYP_INT, 1, 1);
         a.GetVar(STYP_INT, 1, 1).PutVar(STYP_INT, 0, 1);
         for (int k = 0; k < 8; k++) a.GetVar(STYP_INT, 1, 1).PutVar(STYP_INT, 1, 1);
         a.Return();
       },
       "scope out of range (Put Var)"},
      {[](QobAsm& a) { a.MakeBlockBegin(1, 0).Decl(STYP_STR); }, "declarations past the code (Make Block)"},
      {[](QobAsm& a) { a.u8(kOpMakeVar).u8(STYP_RECORD).u8(40); }, "declaration past the code (Make Var)"},
      // More cells taken than put there since the block began.
      {[](QobAsm& a) { a.MakeBlock(1, 0, {STYP_INT}).u8(kOpPopNull); }, "stack underflow (Pop Null)"},
      {[](QobAsm& a) { a.MakeBlock(1, 0, {}).Int(1).IntOp(kOpAdd); }, "stack underflow (Integer Operand)"},
      {[](QobAsm& a) { a.MakeBlock(1, 0, {}).u8(kOpGotoIfFalse).i32(0).Return(); },
       "stack underflow (Goto If False)"},
      {[](QobAsm& a) { a.MakeBlock(1, 0, {}).Int(1).Int(2).u8(kOpPutArrVar).u8(STYP_LONGINT).u8(1).u8(1).PutVar(STYP_INT, 1, 1); },
       "stack underflow (Put Var)"},
      // A built-in taking more cells than there are: GRAY_DIVIDER takes two.
      {[](QobAsm& a) { a.MakeBlock(1, 0, {}).Int(1).u8(kOpBuiltin83).u8(5); },
       "built-in takes more cells than there are (Builtin Function 0x83)"},
      {[](QobAsm& a) { a.MakeBlock(1, 0, {}).u8(kOpBuiltin83).u8(5); },
       "built-in takes more cells than there are (Builtin Function 0x83)"},
      // A call taking more cells than there are: the routine's block takes
      // two arguments, one is there.
      {[](QobAsm& a) {
         const int32_t callee = a.pos();
         a.MakeBlock(1, 2, {STYP_INT, STYP_INT}).Return();
         a.MakeBlock(1, 0, {}).Int(1).Call(callee).Return();
       },
       "call takes more cells than there are (Call)"},
      // The count is carried past calls, built-ins and operators: a call
      // takes its routine's arguments, GRAY_DIVIDER two cells and leaves
      // none, len one and leaves one, a concatenation two and leaves one.
      {[](QobAsm& a) {
         const int32_t callee = a.pos();
         a.MakeBlock(1, 2, {STYP_INT, STYP_INT}).Return();
         a.MakeBlock(1, 0, {}).Int(1).Int(2).Call(callee).u8(kOpPopNull).Return();
       },
       "stack underflow (Pop Null)"},
      {[](QobAsm& a) { a.MakeBlock(1, 0, {}).Int(1).Int(2).u8(kOpBuiltin83).u8(5).u8(kOpPopNull); },
       "stack underflow (Pop Null)"},
      {[](QobAsm& a) { a.MakeBlock(1, 0, {}).Str("a").Inline(kInLen).IntOp(kOpAdd); },
       "stack underflow (Integer Operand)"},
      {[](QobAsm& a) { a.MakeBlock(1, 0, {}).Str("a").Str("b").StrOp(kOpConcat).IntOp(kOpAdd); },
       "stack underflow (Integer Operand)"},
      // Where jumps meet, every way in must bring the same count: a
      // conditional jump over a push ...
      {[](QobAsm& a) {
         a.MakeBlock(1, 0, {}).Int(1).Int(0);
         const int32_t skip = a.Jump(kOpGotoIfFalse);
         a.Int(2);
         a.Bind(skip);
         a.Return();
       },
       "stack depth differs where jumps meet (Builtin Inline)"},
      // ... two Gotos to one place, one with a cell more ...
      {[](QobAsm& a) {
         a.MakeBlock(1, 0, {}).Int(0);
         const int32_t otherwise = a.Jump(kOpGotoIfFalse);
         a.Int(1);
         const int32_t first = a.Jump(kOpGoto);
         a.Bind(otherwise);
         const int32_t second = a.Jump(kOpGoto);
         a.Bind(first);
         a.Bind(second);
         a.Return();
       },
       "stack depth differs where jumps meet (Goto)"},
      // ... a loop leaving a cell behind on every round ...
      {[](QobAsm& a) {
         a.MakeBlock(1, 0, {});
         const int32_t top = a.pos();
         a.Int(0);
         const int32_t out = a.Jump(kOpGotoIfFalse);
         a.Int(5);
         a.Bind(a.Jump(kOpGoto), top);
         a.Bind(out);
         a.Return();
       },
       "stack depth differs where jumps meet (Goto)"},
      // ... and one taking a cell it never put there on every round.
      {[](QobAsm& a) {
         a.MakeBlock(1, 0, {}).Int(1);
         const int32_t top = a.pos();
         a.Int(0);
         const int32_t out = a.Jump(kOpGotoIfFalse);
         a.u8(kOpPopNull);
         a.Bind(a.Jump(kOpGoto), top);
         a.Bind(out);
         a.Return();
       },
       "stack depth differs where jumps meet (Goto)"},
  };
  for (const Case& c : cases) {
    QobAsm a;
    a.End();
    a.Entry(21, "DAMAGED", {});
    a.MakeBlock(1, 0, {});
    a.Return();
    c.code(a);  // last in the code, so nothing after it covers a read past it
    std::string path = dir_.file("badcode.qob");
    WriteBytes(path, QobFileBytes({{"qsl/a.qsl", a.Body(), 0, 0}}));
    LogCapture log;
    EXPECT_FALSE(MakeQob(path.c_str(), 0, exec)) << c.why;
    EXPECT_EQ(log.count("Object file refused"), 1) << c.why;
    EXPECT_NE(log.text().find(c.why), std::string::npos) << c.why << ": " << log.text();
    VmRoutine r{};
    EXPECT_FALSE(QslRoutine("DAMAGED", &r, nullptr));
  }
}

// The same built-in and call with their cells there load, and so do
// joins that agree.
TEST_F(Qob, BuiltInsAndCallsWithTheirCellsLoad) {
  QobAsm a;
  a.End();
  a.Entry(21, "SOUND", {});
  const int32_t callee = a.pos();
  a.MakeBlock(1, 2, {STYP_INT, STYP_INT}).Return();
  a.MakeBlock(1, 0, {}).Int(1).Int(2).u8(kOpBuiltin83).u8(5).Int(1).Int(2).Call(callee);
  // A loop whose rounds leave the stack as they found it, and both ways of
  // a conditional bringing one cell.
  const int32_t top = a.pos();
  a.Int(1).Int(0);
  const int32_t out = a.Jump(kOpGotoIfFalse);
  a.u8(kOpPopNull);
  a.Bind(a.Jump(kOpGoto), top);
  a.Bind(out);
  a.u8(kOpPopNull).Int(0);
  const int32_t otherwise = a.Jump(kOpGotoIfFalse);
  a.Int(1);
  const int32_t done = a.Jump(kOpGoto);
  a.Bind(otherwise);
  a.Int(2);
  a.Bind(done);
  a.u8(kOpPopNull).Return();
  std::string path = dir_.file("sound.qob");
  WriteBytes(path, QobFileBytes({{"qsl/a.qsl", a.Body(), 0, 0}}));
  LogCapture log;
  EXPECT_TRUE(MakeQob(path.c_str(), 0, exec)) << log.text();
  UnmapQob(path.c_str());
}

TEST_F(Qob, WindowTagsAreChecked) {
  QobAsm a;
  a.End();
  a.Window("W", {{"language", "en"}, {"device", "web"}});
  std::string bytes = QobFileBytes({{"qsl/w.qsl", a.Body(), 0, 0}});
  std::string path = dir_.file("w.qob");
  WriteBytes(path, bytes);
  EXPECT_TRUE(MakeQob(path.c_str(), 0, exec));
  UnmapQob(path.c_str());
  // A tag count far beyond the body.
  size_t countAt = bytes.find("\x01W") + 2;
  bytes[countAt] = char(0x7F);
  std::string bad = dir_.file("wbad.qob");
  WriteBytes(bad, bytes);
  LogCapture log;
  EXPECT_FALSE(MakeQob(bad.c_str(), 0, exec));
  EXPECT_EQ(log.count("window tags out of bounds"), 1);
}

TEST_F(Qob, PartLevelOutsideTheHashIsSkipped) {
  LogCapture log;
  LoadParts({{"qsl/odd.qsl", OneRoutineBody("ODDLEVEL"), 7, 0}, {"qsl/ok.qsl", OneRoutineBody("OKLEVEL"), 1, 0}});
  VmRoutine r{};
  EXPECT_FALSE(QslRoutine("ODDLEVEL", &r, nullptr));
  EXPECT_TRUE(QslRoutine("OKLEVEL", &r, nullptr));
  EXPECT_EQ(r.flags & 0xF, 1u);
  EXPECT_EQ(log.count("code level out of range skipped"), 1);
}

// A loaded object's code parts are registered with what the load's check
// proved of each: every part's record is the one its own body verifies to
// (not another part's), and its routine gives from it what it gives run
// checked.
TEST_F(Qob, EachPartIsRegisteredWithItsOwnProof) {
  auto countdown = [](const std::string& name, int from, int extra) {
    QobAsm a;
    a.End();
    a.Entry(21, name, {}, 0);
    a.MakeBlock(1, 0, {STYP_LONGINT, STYP_LONGINT});
    a.Int(int16_t(from)).Keyword(kKwToLong).PutVar(STYP_LONGINT, 1, 1);
    const int32_t top = a.pos();
    a.GetVar(STYP_LONGINT, 1, 1).Int(0).Keyword(kKwToLong).u8(kOpLongOp).u8(kOpGt);
    const int32_t out = a.Jump(kOpGotoIfFalse);
    a.GetVar(STYP_LONGINT, 1, 2).GetVar(STYP_LONGINT, 1, 1).u8(kOpLongOp).u8(kOpAdd).PutVar(STYP_LONGINT, 1, 2);
    for (int k = 0; k < extra; k++)
      a.GetVar(STYP_LONGINT, 1, 2).Int(3).u8(kOpLongOp).u8(kOpMul).PutVar(STYP_LONGINT, 1, 2);
    a.GetVar(STYP_LONGINT, 1, 1).Int(1).u8(kOpLongOp).u8(kOpSub).PutVar(STYP_LONGINT, 1, 1);
    a.Bind(a.Jump(kOpGoto), top);
    a.Bind(out);
    a.GetVar(STYP_LONGINT, 1, 2).PutVar(STYP_LONGINT, 1, -1).Return();
    return a.Body();
  };
  struct Part {
    const char* name;
    std::string body;
  } parts[] = {{"FIRSTPART", countdown("FIRSTPART", 10, 0)}, {"SECONDPART", countdown("SECONDPART", 20, 2)}};
  LoadParts({{"qsl/a.qsl", parts[0].body, 0, 0}, {"qsl/b.qsl", parts[1].body, 0, 0}});
  for (const Part& p : parts) {
    VmRoutine r{};
    ASSERT_TRUE(QslRoutine(p.name, &r, nullptr)) << p.name;
    std::shared_ptr<const QslVerified> kept = QslFindVerified(r.codeBase);
    ASSERT_TRUE(kept) << p.name;
    EXPECT_EQ(kept->body, r.codeBase) << p.name;
    QslVerified fresh;
    char why[160];
    ASSERT_TRUE(QslVerifyCode(reinterpret_cast<const unsigned char*>(p.body.data()), int32_t(p.body.size()), &fresh,
                              why, int(sizeof why)))
        << why;
    EXPECT_EQ(kept->codeEnd, fresh.codeEnd) << p.name;
    EXPECT_EQ(kept->starts, fresh.starts) << p.name;
    EXPECT_EQ(kept->ops, fresh.ops) << p.name;
    EXPECT_EQ(kept->entrySafe, fresh.entrySafe) << p.name;
    EXPECT_EQ(kept->argTypes, fresh.argTypes) << p.name;
    ASSERT_EQ(kept->regOps.size(), fresh.regOps.size()) << p.name;
    EXPECT_GT(fresh.regOps.size(), 0u) << p.name;  // register groups: a record that differs from the code
    EXPECT_EQ(std::memcmp(kept->regOps.data(), fresh.regOps.data(), fresh.regOps.size() * sizeof(QslRegOp)), 0)
        << p.name;
    Push_long(0, exec);
    ASSERT_TRUE(Run(p.name)) << p.name;
    const long long fast = Pop_long(exec);
    // The same routine with its part no longer registered: the checked loop.
    QslForgetVerified(r.codeBase);
    Push_long(0, exec);
    ASSERT_TRUE(Run(p.name)) << p.name;
    EXPECT_EQ(fast, Pop_long(exec)) << p.name;
  }
}

TEST_F(Qob, DumpThroughTheCommandLine) {
  QobAsm a;
  a.End();
  a.Entry(2, "HELPER", {});
  a.Return();
  a.Entry(21, "MAIN", {2, 4});
  a.Return();
  a.Entry(0, "HIDDEN", {});
  a.Return();
  a.Entry(99, "ODD", {});
  a.Return();
  QobAsm empty;
  empty.End();
  std::string path = dir_.file("dump.qob");
  WriteBytes(path, QobFileBytes({{"qsl/main.qsl", a.Body(), 0, 0},
                                 {"qsl/hash", "0123", 0, 1},
                                 {"qsl/none.qsl", empty.Body(), 0, 0}}));
  RunResult run = RunTarnoUntilStarted(dir_.path(), {"--dump-qob=" + path});
  EXPECT_NE(run.out.find(
            "qob part type qsl file filename qsl/main.qsl\n"
            "local function HELPER\n"
            "global function MAIN\n"
            "UNKNOWN 99 ODD\n"
            "qob part type file hash filename qsl/hash\n"
            "qob part type qsl file filename qsl/none.qsl\n"), std::string::npos) << run.out;
  EXPECT_NE(ReadWholeFile(dir_.file("tarno.log")).find(kTarnoStartedText), std::string::npos);

  // Damage in the third part: the first two are printed, then the dump
  // stops, says why in the log, and start-up goes on.
  std::string bytes = ReadWholeFile(path);
  bytes.resize(bytes.size() - 10);
  WriteBytes(path, bytes);
  TempFolder second;  // a fresh log: the start-up line of the first run is in the old one
  run = RunTarnoUntilStarted(second.path(), {"--dump-qob=" + path});
  EXPECT_NE(run.out.find("qob part type qsl file filename qsl/main.qsl\n"
                         "local function HELPER\n"
                         "global function MAIN\n"
                         "UNKNOWN 99 ODD\n"
                         "qob part type file hash filename qsl/hash\n"),
            std::string::npos)
      << run.out << run.err;
  EXPECT_EQ(run.out.find("none.qsl"), std::string::npos);
  std::string log = ReadWholeFile(second.file("tarno.log"));
  EXPECT_NE(log.find("Damaged object file"), std::string::npos);
}

// Hostile parts through the command line: the dump stops before the
// part, one log line says what is wrong and where, and start-up goes on.
TEST_F(Qob, DumpStopsAtDamagedCode) {
  struct Case {
    const char* name;
    std::function<void(QobAsm&)> code;  // after the routine's Make Block
    size_t cut;                         // bytes cut from the file's end
    const char* says;
  } cases[] = {
      {"jump into an operand", [](QobAsm& a) { a.u8(kOpGoto).i32(1).Int(5); }, 0, "jump into an instruction (Goto)"},
      {"jump past the end", [](QobAsm& a) { a.u8(kOpGotoIfFalse).i32(5000); }, 0, "jump outside the code (Goto If False)"},
      {"stack underflow", [](QobAsm& a) { a.Int(1).u8(kOpLongOp).u8(kOpMul); }, 0, "stack underflow (Longint Operand)"},
      {"huge constant", [](QobAsm& a) { a.u8(kOpLongString).i16(0x7FFF).Str("short"); }, 0,
       "string past the code (Long String)"},
      {"truncated part", [](QobAsm& a) { a.Int(1).u8(kOpPopNull); }, 10, "Damaged object file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QobAsm bad;
    bad.End();
    bad.Entry(21, "HOSTILE", {});
    bad.MakeBlock(1, 0, {});
    c.code(bad);
    bad.Return();
    TempFolder dir;
    std::string path = dir.file("hostile.qob");
    std::string bytes =
        QobFileBytes({{"qsl/good.qsl", OneRoutineBody("GOOD"), 0, 0}, {"qsl/bad.qsl", bad.Body(), 0, 0}});
    WriteBytes(path, bytes.substr(0, bytes.size() - c.cut));
    RunResult run = RunTarnoUntilStarted(dir.path(), {"--dump-qob=" + path});
    EXPECT_NE(run.out.find("qob part type qsl file filename qsl/good.qsl\nglobal function GOOD\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("bad.qsl"), std::string::npos) << run.out;
    std::string log = ReadWholeFile(dir.file("tarno.log"));
    EXPECT_EQ(Count(log, c.says), 1) << log;
    EXPECT_NE(log.find(kTarnoStartedText), std::string::npos);
  }
}

TEST_F(Qob, CallStackNamesRoutinesByTheirRange) {
  QobAsm a;
  a.End();
  int32_t first = a.Entry(21, "FIRST", {});
  a.Return();
  int32_t second = a.Entry(2, "SECOND", {});
  a.Return();
  int32_t window = a.Window("WIN", {});
  a.Return();
  int32_t last = a.Entry(18, "LAST", {});
  a.Return();
  Load(a);
  VmRoutine r{};
  ASSERT_TRUE(QslRoutine("FIRST", &r, nullptr));
  unsigned char name[256], file[256];
  auto named = [&](int32_t off) {
    GetFunctionNameFromPtr(r.codeBase, off, name, file, exec);
    return std::string(reinterpret_cast<char*>(name + 1), name[0]);
  };
  EXPECT_EQ(named(first), "FIRST");
  EXPECT_EQ(named(second), "SECOND");
  EXPECT_EQ(named(window), "(no function 50)");
  EXPECT_EQ(named(last), "LAST");  // the last routine of the part is named too
  EXPECT_EQ(named(9), "(no function )");  // top-level code
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file + 1), file[0]), "qsl/test.qsl");

  LogCapture log;
  QslCallStack(exec, "Program requested a call stack printout", false, false);
  EXPECT_EQ(log.count("Program requested a call stack printout"), 1);
  EXPECT_EQ(log.count("dump of call stack"), 1);
}

}  // namespace
