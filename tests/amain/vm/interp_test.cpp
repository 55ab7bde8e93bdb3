// The interpreter through real object files: instructions, limits and the
// run-time errors that end a run without stopping the program.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testnumbered.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4runmodes.h"
#include "defs/d8lang.h"
#include "vm/m4builtins.h"
#include "vm/m4valops.h"
#include "vm/m4verify.h"
#include "vmfixture.h"

namespace {

// The run-time errors of a log, a line each from "runtime error" on,
// without the call stack's object addresses before it.
std::string RuntimeErrors(const std::string& log) {
  std::string errors;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (size_t at = line.find("runtime error"); at != std::string::npos) errors += line.substr(at) + "\n";
  return errors;
}

using Interp = VmTest;

int16_t RunInt(Interp* t, const std::function<void(QobAsm&)>& body) {
  QobAsm a;
  a.End();
  VmTest::ResultRoutine(a, "R", STYP_INT, body);
  t->Load(a);
  Push_int(12345, t->exec);
  EXPECT_TRUE(t->Run("R"));
  return Pop_int(t->exec);
}

// The verified code of the loaded routine named name; null when there is
// no such routine or it was not verified.
std::shared_ptr<const QslVerified> VerifiedRoutine(const char* name) {
  VmRoutine r{};
  if (!QslRoutine(name, &r, nullptr)) return nullptr;
  return QslFindVerified(r.codeBase);
}

// Loads ADD2(a, b), which puts a + b in the cell below its arguments: the
// routine of the call-in tests.
void LoadAdd2(Interp* t) {
  QobAsm a;
  a.End();
  a.Entry(21, "ADD2", {2, 2}, 2);
  a.MakeBlock(1, 2, {});
  a.GetVar(STYP_INT, 1, -2).GetVar(STYP_INT, 1, -1).IntOp(kOpAdd).PutVar(STYP_INT, 1, -3).Return();
  t->Load(a);
}

std::string RunStr(Interp* t, const std::function<void(QobAsm&)>& body) {
  QobAsm a;
  a.End();
  VmTest::ResultRoutine(a, "R", STYP_STR, body);
  t->Load(a);
  Push_cstr("unset", t->exec);
  EXPECT_TRUE(t->Run("R"));
  hstring s;
  Pop_m4str(s, t->exec);
  return std::string(s.data(), size_t(s.length()));
}

TEST_F(Interp, IntegerOperatorsWrapAndDivideByZeroGivesZero) {
  struct Case {
    int a, b, op, want;
  } cases[] = {
      {7, 0, kOpDiv, 0},          {-7, 2, kOpDiv, -3},       {-32768, -1, kOpMul, -32768},
      {32767, 1, kOpAdd, -32768}, {5, 7, kOpSub, -2},         {3, 5, kOpLt, 1},
      {5, 5, kOpGe, 1},           {6, 3, kOpAnd, 2},          {6, 3, kOpOr, 7},
      {4, 4, kOpNe, 0},           {4, 4, kOpEq, 1},          {7, 9, kOpAssign, 7},  // drops the top
  };
  for (const Case& c : cases) {
    int16_t got = RunInt(this, [&](QobAsm& a) { a.Int(c.a).Int(c.b).IntOp(c.op); });
    EXPECT_EQ(got, c.want) << c.a << " op " << c.op << " " << c.b;
    TearDown();
  }
  EXPECT_EQ(RunInt(this, [](QobAsm& a) { a.Int(-32768).IntOp(kOpNeg); }), -32768);
  // An unknown operator byte is skipped.
  EXPECT_EQ(RunInt(this, [](QobAsm& a) { a.Int(9).IntOp(99); }), 9);
}

TEST_F(Interp, InlineStringBuiltins) {
  std::string long300(300, 'x');
  long300.replace(250, 5, "ABCDE");
  struct Case {
    std::function<void(QobAsm&)> body;
    std::string want;
  } cases[] = {
      {[](QobAsm& a) { a.Str("abcdef").Int(2).Int(3).Inline(kInMid); }, "cde"},
      {[](QobAsm& a) { a.Str("abcdef").Int(2).Int(40).Inline(kInMid); }, "cdef"},
      {[&](QobAsm& a) { a.Str(long300).Int(5).Inline(kInRight); }, "ABCDE"},
      {[](QobAsm& a) { a.Str("h\xC3\xA9llo").Int(2).Inline(kInLeft); }, "h\xC3\xA9"},
      {[](QobAsm& a) { a.Str("  first,second").Int(0).Inline(kInFirstInRange); }, "first"},
      {[](QobAsm& a) { a.Str("ab").Str("cd").StrOp(kOpConcat); }, "abcd"},
      {[](QobAsm& a) { a.Int(65).Inline(kInChr); }, "A"},
      {[](QobAsm& a) { a.Int(0x20AC).Keyword(7).Inline(kInUchr); }, "\xE2\x82\xAC"},
      {[](QobAsm& a) { a.Int(42).Keyword(5); }, "42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunStr(this, c.body), c.want);
    TearDown();
  }
}

// A text joined with a number (text & n: the conversion then the join)
// takes the digits in the text's own cell while they fit; past the inline
// length, and on a text kept in a block, the join makes its block as any
// join does.
TEST_F(Interp, TextJoinedWithANumber) {
  const std::string t26(26, 'x'), t300(300, 'y');
  auto join = [](const std::string& text, int v, bool asLong) {
    return [=](QobAsm& a) {
      a.Str(text).Int(v);
      if (asLong) a.Keyword(kKwToLong);
      a.Keyword(kKwToStr).StrOp(kOpConcat);
    };
  };
  struct Case {
    std::function<void(QobAsm&)> body;
    std::string want;
  } cases[] = {
      {join("C", 42, false), "C42"},
      {join("C", -32768, true), "C-32768"},
      {join("", 0, true), "0"},
      {join(t26, 7, true), t26 + "7"},
      {join(t26, 10, true), t26 + "10"},
      {join(t300, -5, false), t300 + "-5"},
      {[&](QobAsm& a) { join("a", 1, true)(a); a.Int(23).Keyword(kKwToStr).StrOp(kOpConcat); }, "a123"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunStr(this, c.body), c.want);
    TearDown();
  }
  // The joined cell compares as the same text pushed whole.
  EXPECT_EQ(RunInt(this, [&](QobAsm& a) { join("ab", 19, true)(a); a.Str("ab19").StrOp(kOpEq); }), 1);
}

// Decimal sums and differences converted to a longint: whole operands of
// up to ten digits are counted as integers, anything else by the decimal
// routines; both saturate to the longint range and give the same result.
TEST_F(Interp, DecimalArithmeticConvertedToALongint) {
  // An operand: a decimal from its text, or a longint or an integer.
  auto val = [](const std::string& text) { return [=](QobAsm& a) { a.Str(text).Keyword(kKwToVal); }; };
  auto lng = [](int32_t v) { return [=](QobAsm& a) { a.Str(std::to_string(v)).Keyword(kKwToLong); }; };
  auto num = [](int16_t v) { return [=](QobAsm& a) { a.Int(v); }; };
  struct Case {
    std::function<void(QobAsm&)> x, y;
    int op;
    bool convertAtOnce;  // To Long right after the operator
    int32_t want;
  } cases[] = {
      {val("1000000"), lng(7), kOpSub, true, 999993},
      {lng(7), val("1000000"), kOpSub, true, -999993},
      {num(-3), val("-4"), kOpSub, true, 1},
      {val("-1000000000"), num(5), kOpAdd, true, -999999995},
      {val("9999999999"), num(1), kOpAdd, true, INT_MAX},
      {val("-9999999999"), lng(INT_MIN), kOpAdd, true, INT_MIN},
      {val("2147483648"), num(1), kOpSub, true, INT_MAX},
      {val("-2147483648"), num(0), kOpAdd, true, INT_MIN},
      {val("2.5"), num(1), kOpAdd, true, 3},
      {val("-2.5"), num(0), kOpSub, true, -2},
      {val("123456789012"), num(1), kOpSub, true, INT_MAX},
      {val("1000000"), lng(7), kOpSub, false, 999993},
      {val("0.75"), val("0.5"), kOpAdd, false, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = NumberedText("D", ++n);
    QobAsm a;
    a.End();
    a.Entry(21, name, {}, 0);
    a.MakeBlock(1, 0, {STYP_VAL});
    c.x(a);
    c.y(a);
    a.u8(kOpValOp).u8(c.op);
    // Otherwise the decimal is stored and read back before its conversion.
    if (!c.convertAtOnce) a.PutVar(STYP_VAL, 1, 1).GetVar(STYP_VAL, 1, 1);
    a.Keyword(kKwToLong).PutVar(STYP_LONGINT, 1, -1).Return();
    Load(a);
    ASSERT_TRUE(VerifiedRoutine(name.c_str())) << "case " << n;
    Push_long(12345, exec);
    ASSERT_TRUE(Run(name)) << "case " << n;
    EXPECT_EQ(Pop_long(exec), c.want) << "case " << n;
    EXPECT_EQ(StackDepth(exec), 0) << "case " << n;
    TearDown();
  }
}

// Characters as the text built-ins count them: a character starts at
// every byte that is not 0x80..0xBF (bytes before the first start belong to
// the first character).
std::vector<std::string> Characters(const std::string& s) {
  std::vector<std::string> chars;
  for (size_t i = 0; i < s.size(); ++i) {
    if (chars.empty() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) chars.emplace_back();
    chars.back() += s[i];
  }
  return chars;
}

std::string Joined(const std::vector<std::string>& chars, int from, int count) {
  std::string out;
  for (int i = std::max(from, 0); i < int(chars.size()) && i < from + count; ++i) out += chars[size_t(i)];
  return out;
}

// mid, left and right cut a text of any form (kept in the cell or in a
// block of its own, results of either form) by characters, whatever the
// numbers; right first cuts a text longer than 255 bytes to 255 on a
// character boundary.
TEST_F(Interp, SubstringsCutByCharactersWhateverTheTextsForm) {
  std::string long300(254, 'x');
  long300 += "\xC3\xA9tail";  // the two-byte character straddles byte 255
  long300.resize(300, 'y');
  const std::string sources[] = {
      "abcdef", std::string(27, 'q'), "Hello, World of script texts",
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC 12 caf\xC3\xA9s, \xF0\x9F\x98\x80 and more text", long300};
  for (const std::string& src : sources) {
    const std::vector<std::string> chars = Characters(src);
    // Cut before the lead byte of a character that byte 255 continues.
    size_t cut = std::min<size_t>(src.size(), 255);
    if (cut < src.size() && (static_cast<unsigned char>(src[cut]) & 0xC0) == 0x80) {
      while (cut > 0 && (static_cast<unsigned char>(src[cut - 1]) & 0xC0) == 0x80) --cut;
      if (cut > 0) --cut;
    }
    const std::string cut255 = src.substr(0, cut);
    const std::vector<std::string> rightChars = Characters(cut255);
    for (int k : {-1, 0, 2, 26}) {
      for (int n : {-1, 0, 3, 27, 100}) {
        const std::string want = n > 0 ? Joined(chars, std::max(k, 0), n) : "";
        EXPECT_EQ(RunStr(this, [&](QobAsm& a) { a.Str(src).Int(k).Int(n).Inline(kInMid); }), want)
            << "mid(" << src << ", " << k << ", " << n << ")";
        TearDown();
      }
    }
    for (int n : {-1, 0, 3, 27, 28, 300}) {
      EXPECT_EQ(RunStr(this, [&](QobAsm& a) { a.Str(src).Int(n).Inline(kInLeft); }), n > 0 ? Joined(chars, 0, n) : "")
          << "left(" << src << ", " << n << ")";
      TearDown();
      const int all = int(rightChars.size());
      EXPECT_EQ(RunStr(this, [&](QobAsm& a) { a.Str(src).Int(n).Inline(kInRight); }),
                n > 0 ? Joined(rightChars, all - n, n) : "")
          << "right(" << src << ", " << n << ")";
      TearDown();
    }
  }
}

TEST_F(Interp, InlineNumberBuiltins) {
  struct Case {
    std::function<void(QobAsm&)> body;
    int want;
  } cases[] = {
      {[](QobAsm& a) { a.Int(5).Int(0).Inline(kInTestBit); }, 1},
      {[](QobAsm& a) { a.Int(4).Int(16).Inline(kInTestBit); }, 0},
      {[](QobAsm& a) { a.Int(4).Int(2).Inline(kInTestBit); }, 1},
      {[](QobAsm& a) { a.Int(-7).Keyword(7).Int(3).Keyword(7).Inline(kInMod).Keyword(2); }, -1},
      {[](QobAsm& a) { a.Int(9).Keyword(7).Int(0).Keyword(7).Inline(kInMod).Keyword(2); }, 0},
      {[](QobAsm& a) { a.Str("h\xC3\xA9llo").Inline(kInLen); }, 5},
      {[](QobAsm& a) { a.Str("\xC3\xA9").Inline(kInAsc); }, 0xE9},
      {[](QobAsm& a) { a.Str("").Inline(kInBlank); }, 1},
      {[](QobAsm& a) { a.Str("abc").Str("abd").StrOp(kOpLt); }, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunInt(this, c.body), c.want);
    TearDown();
  }
}

TEST_F(Interp, ModOfMostNegativeByMinusOneIsZero) {
  // Would trap on x86 as a plain remainder.
  QobAsm a;
  a.End();
  ResultRoutine(a, "R", STYP_LONGINT, [](QobAsm& q) {
    q.Str("-2147483648").Keyword(7).Str("-1").Keyword(7).Inline(kInMod);
  });
  Load(a);
  Push_long(5, exec);
  ASSERT_TRUE(Run("R"));
  EXPECT_EQ(Pop_long(exec), 0);
}

TEST_F(Interp, GotoIfFalseJumpsOnZeroValueWord) {
  for (int cond : {0, 1, 256}) {
    int16_t got = RunInt(this, [&](QobAsm& a) {
      a.Int(cond);
      int32_t j = a.Jump(kOpGotoIfFalse);
      a.Int(1);
      int32_t over = a.Jump(kOpGoto);
      a.Bind(j);
      a.Int(2);
      a.Bind(over);
    });
    EXPECT_EQ(got, cond == 0 ? 2 : 1) << cond;
    TearDown();
  }
}

// Sequences the loader fuses into one instruction (a variable with a
// variable or a constant, a step of a variable, a comparison with its
// jump) give what the instructions one by one give: 16-bit wrap for the
// integer family, 32-bit for longints.
TEST_F(Interp, FusedSequencesKeepTheirFamilyArithmetic) {
  enum Form { kVarVar, kVarConst, kStep, kVarVarJump, kVarConstJump };
  struct Case {
    Form form;
    int family, op;
    int32_t x, y, want;
  } cases[] = {
      {kVarVar, kOpIntOp, kOpAdd, 32767, 1, -32768},      {kVarConst, kOpIntOp, kOpMul, 300, 300, 24464},
      {kStep, kOpIntOp, kOpSub, -32768, 1, 32767},         {kVarVar, kOpLongOp, kOpMul, 65536, 65536, 0},
      {kVarConst, kOpLongOp, kOpAdd, 2147483647, 1, INT_MIN}, {kStep, kOpLongOp, kOpSub, INT_MIN, 2, 2147483646},
      {kVarVarJump, kOpIntOp, kOpLt, 3, 5, 1},             {kVarVarJump, kOpLongOp, kOpLt, 70000, 5, 2},
      {kVarConstJump, kOpLongOp, kOpGe, -1, 0, 2},         {kVarConstJump, kOpIntOp, kOpNe, 7, 7, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    int type = c.family == kOpIntOp ? STYP_INT : STYP_LONGINT;
    std::string name = NumberedText("F", ++n);
    QobAsm a;
    a.End();
    a.Entry(21, name, {}, 0);
    a.MakeBlock(1, 0, {STYP_LONGINT, STYP_LONGINT});
    // x and y as longints; an integer-family sequence reads their low
    // 16 bits, as its general form does.
    a.Str(std::to_string(c.x)).Keyword(kKwToLong).PutVar(STYP_LONGINT, 1, 1);
    a.Str(std::to_string(c.y)).Keyword(kKwToLong).PutVar(STYP_LONGINT, 1, 2);
    if (type == STYP_INT) {
      a.MakeBlock(2, 0, {STYP_INT, STYP_INT});
      a.GetVar(STYP_LONGINT, 1, 1).Keyword(kKwToInt).PutVar(STYP_INT, 2, 1);
      a.GetVar(STYP_LONGINT, 1, 2).Keyword(kKwToInt).PutVar(STYP_INT, 2, 2);
    }
    int scope = type == STYP_INT ? 2 : 1;
    auto x = [&] { a.GetVar(type, scope, 1); };
    auto y = [&] {
      if (c.form == kVarVar || c.form == kVarVarJump) a.GetVar(type, scope, 2);
      else a.Int(c.y);
    };
    if (c.form == kVarVarJump || c.form == kVarConstJump) {
      x();
      y();
      a.u8(c.family).u8(c.op);
      int32_t no = a.Jump(kOpGotoIfFalse);
      a.Int(1);
      int32_t done = a.Jump(kOpGoto);
      a.Bind(no);
      a.Int(2);
      a.Bind(done);
    } else if (c.form == kStep) {
      x();
      y();
      a.u8(c.family).u8(c.op).PutVar(type, scope, 1);
      x();
    } else {
      x();
      y();
      a.u8(c.family).u8(c.op);
    }
    a.Keyword(kKwToLong).PutVar(STYP_LONGINT, 1, -1);
    if (type == STYP_INT) a.Keyword(kKwLeaveBlock);
    a.Return();
    Load(a);
    VmRoutine r{};
    ASSERT_TRUE(QslRoutine(name.c_str(), &r, nullptr));
    std::shared_ptr<const QslVerified> verified = QslFindVerified(r.codeBase);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->ops[size_t(r.start)], kOpMakeBlock);
    EXPECT_GE(verified->fused, 1) << "case " << n;
    Push_long(0, exec);
    ASSERT_TRUE(Run(name)) << name;
    EXPECT_EQ(Pop_long(exec), c.want) << "case " << n;
    TearDown();
  }
}

TEST_F(Interp, SlicesOfOneInstructionStillComplete) {
  // A loop of 100 rounds counts the same whatever the budget; a budget
  // below 1 counts as 1 instead of spinning for ever.
  QobAsm a;
  a.End();
  a.Entry(21, "LOOP", {});
  a.MakeBlock(1, 0, {STYP_INT});
  int32_t top = a.pos();
  a.GetVar(STYP_INT, 1, 1).Int(100).IntOp(kOpLt);
  int32_t done = a.Jump(kOpGotoIfFalse);
  a.GetVar(STYP_INT, 1, 1).Int(1).IntOp(kOpAdd).PutVar(STYP_INT, 1, 1);
  int32_t back = a.Jump(kOpGoto);
  a.Bind(back, top);
  a.Bind(done);
  a.GetVar(STYP_INT, 1, 1).PutVar(STYP_INT, 1, -1).Return();
  Load(a);
  for (int budget : {0, 1, 7, kQslCallBudget}) {
    Push_int(0, exec);
    ASSERT_TRUE(Run("LOOP", budget));
    EXPECT_EQ(Pop_int(exec), 100) << budget;
  }
}

TEST_F(Interp, RoutineWithArgumentsLeavesOnlyTheResultCell) {
  QobAsm a;
  a.End();
  a.Entry(21, "ADD2", {2, 2}, 2);
  a.MakeBlock(1, 2, {STYP_INT, STYP_STR});
  a.Str("a local string that is longer than inline");
  a.PutVar(STYP_STR, 1, 2);
  a.GetVar(STYP_INT, 1, -2).GetVar(STYP_INT, 1, -1).IntOp(kOpAdd).PutVar(STYP_INT, 1, -3).Return();
  Load(a);
  Push_int(0, exec);
  Push_int(40, exec);
  Push_int(2, exec);
  int32_t before = exec->stackSz;
  ASSERT_TRUE(Run("ADD2"));
  EXPECT_EQ(exec->stackSz, before - 2 * 48);
  EXPECT_EQ(Pop_int(exec), 42);
  EXPECT_EQ(exec->frameCount, 0);
  EXPECT_EQ(exec->markerHead, exec->stackBase + 1);
}

TEST_F(Interp, ScriptCallsAndRecursionLimit) {
  QobAsm a;
  a.End();
  int32_t twice = a.Entry(2, "TWICE", {2}, 2);
  a.MakeBlock(1, 1, {});
  a.GetVar(STYP_INT, 1, -1).Int(2).IntOp(kOpMul).PutVar(STYP_INT, 1, -2).Return();
  ResultRoutine(a, "CALLER", STYP_INT, [&](QobAsm& q) { q.Int(0).Int(21).Call(twice); });
  int32_t deep = a.Entry(21, "DEEP", {});
  a.MakeBlock(1, 0, {});
  a.Call(deep).Return();
  Load(a);
  Push_int(0, exec);
  ASSERT_TRUE(Run("CALLER"));
  EXPECT_EQ(Pop_int(exec), 42);

  LogCapture log;
  EXPECT_FALSE(Run("DEEP"));
  EXPECT_EQ(log.count("runtime error, qsl stack is:Call stack full"), 1);
  EXPECT_EQ(exec->frameCount, 0);
  EXPECT_EQ(exec->stackSz, 96);
  EXPECT_EQ(exec->runError, 0);
  EXPECT_EQ(exec->codeBase, nullptr);
}

// A call into a block of plain numbers lays out the frame at once: the
// declared cells start as Make Block makes them (a longint blank, the
// others zero) on every call, whatever the slice size, and give what the
// same callee gives with a string among its declarations (laid out by
// Call and Make Block one by one). A callee wanting more arguments than
// lie above the caller's block fails as Make Block fails.
TEST_F(Interp, CallsIntoPlainBlocksStartTheirCellsFresh) {
  struct Case {
    const char* name;
    std::vector<int> decls;
    bool fused;
  } cases[] = {
      {"PLAIN", {STYP_LONGINT, STYP_INT, STYP_BOOL, STYP_REAL}, true},
      {"MIXED", {STYP_LONGINT, STYP_INT, STYP_BOOL, STYP_REAL, STYP_STR}, false},
  };
  for (const Case& c : cases) {
    QobAsm a;
    a.End();
    // Callee(x): x + long + int + bool + int(real), then every local
    // overwritten, so that a stale cell shows in the next call.
    int32_t callee = a.Entry(2, std::string(c.name) + "_CALLEE", {STYP_INT}, STYP_INT);
    a.MakeBlock(1, 1, c.decls);
    a.GetVar(STYP_INT, 1, -1).GetVar(STYP_LONGINT, 1, 1).Keyword(kKwToInt).IntOp(kOpAdd);
    a.GetVar(STYP_INT, 1, 2).IntOp(kOpAdd).GetVar(STYP_BOOL, 1, 3).IntOp(kOpAdd);
    a.GetVar(STYP_REAL, 1, 4).Keyword(kKwToInt).IntOp(kOpAdd).PutVar(STYP_INT, 1, -2);
    a.Int(99).Keyword(kKwToLong).PutVar(STYP_LONGINT, 1, 1).Int(99).PutVar(STYP_INT, 1, 2);
    a.Int(1).PutVar(STYP_BOOL, 1, 3).Int(99).PutVar(STYP_REAL, 1, 4);
    a.Return();
    int32_t site = 0;
    ResultRoutine(a, c.name, STYP_INT, [&](QobAsm& q) {
      for (int x : {5, 7}) {
        q.Int(0).Int(x);
        site = q.pos();
        q.Call(callee);
      }
      q.IntOp(kOpMul);
    });
    int32_t greedy = a.Entry(2, std::string(c.name) + "_GREEDY", {STYP_INT}, STYP_INT);
    a.MakeBlockBegin(1, 3);
    for (int t : c.decls) a.Decl(t);
    if (c.decls.back() == STYP_STR) a.i16(0);
    a.EndDecls().Return();
    // An operator the load-time check has no count for (a string
    // multiplication, which does nothing) hides the count of cells from
    // it; the run-time check stops the call.
    ResultRoutine(a, std::string(c.name) + "_SHORT", STYP_INT, [&](QobAsm& q) {
      q.Int(0).Int(1).StrOp(kOpMul);
      q.Call(greedy);
    });
    Load(a);
    std::shared_ptr<const QslVerified> verified = VerifiedRoutine(c.name);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->ops[size_t(site)] == kFuseCallBlock, c.fused) << c.name;
    for (int budget : {1, 2, 3, kQslCallBudget}) {
      Push_int(0, exec);
      ASSERT_TRUE(Run(c.name, budget)) << c.name << " " << budget;
      EXPECT_EQ(Pop_int(exec), (5 - 1) * (7 - 1)) << c.name << " " << budget;
      EXPECT_EQ(exec->frameCount, 0);
      EXPECT_EQ(exec->stackSz, 96);
    }
    LogCapture log;
    Push_int(0, exec);
    EXPECT_FALSE(Run(std::string(c.name) + "_SHORT")) << c.name;
    EXPECT_EQ(log.count("runtime error, qsl stack is:Block arguments below the previous block"), 1)
        << c.name << log.text();
    TearDown();
  }
}

// A native call-in of a routine that opens with a block of plain numbers
// lays the block out itself: the declared cells start fresh on every
// call-in (a longint blank, the others zero), whatever the budget, and
// give what the same routine gives with a string among its declarations
// (laid out by Make Block as it runs).
// A routine of plain numbers is known at load to leave the thread's items
// alone; one that calls out, declares a text, jumps out of its code or
// runs on past its end is not. A call-in of a plain routine keeps the
// collation override it finds, in one slice or many, and so does one of
// any other routine, which saves and puts it back.
TEST_F(Interp, PlainRoutinesAreKnownAtLoadAndCallInsKeepTheThreadItems) {
  QobAsm a;
  a.End();
  a.Entry(21, "PLAIN", {STYP_INT, STYP_LONGINT}, STYP_LONGINT);
  a.MakeBlock(1, 2, {STYP_LONGINT});
  a.GetVar(STYP_INT, 1, -2).Keyword(kKwToLong).GetVar(STYP_LONGINT, 1, -1).u8(kOpLongOp).u8(kOpAdd);
  a.PutVar(STYP_LONGINT, 1, 1);
  int32_t test = a.pos();
  a.GetVar(STYP_LONGINT, 1, 1).Int(100).Keyword(kKwToLong).u8(kOpLongOp).u8(kOpLt);
  int32_t done = a.Jump(kOpGotoIfFalse);
  a.GetVar(STYP_LONGINT, 1, 1).Int(7).Keyword(kKwToLong).u8(kOpLongOp).u8(kOpAdd).PutVar(STYP_LONGINT, 1, 1);
  a.Bind(a.Jump(kOpGoto), test);
  a.Bind(done);
  a.GetVar(STYP_LONGINT, 1, 1).PutVar(STYP_LONGINT, 1, -3).Return();
  a.Entry(21, "TEXT", {}, 0);
  a.MakeBlock(1, 0, {STYP_STR});
  a.Int(1).PutVar(STYP_INT, 1, -1).Return();
  a.Entry(21, "LENGTH", {}, 0);
  a.MakeBlock(1, 0, {});
  a.Str("abc").Inline(kInLen).PutVar(STYP_INT, 1, -1).Return();
  a.Entry(21, "LEAVES", {}, 0);
  a.MakeBlock(1, 0, {});
  a.Bind(a.Jump(kOpGoto), test);
  a.Entry(21, "RUNSON", {}, 0);
  a.MakeBlock(1, 0, {});
  a.Int(1).PutVar(STYP_INT, 1, -1);
  // Plain, but longer than the look at load goes.
  a.Entry(21, "LONG", {}, 0);
  a.MakeBlock(1, 0, {});
  for (int i = 0; i < 300; i++) a.u8(kOpPushZero).u8(kOpPopNull);
  a.Int(1).PutVar(STYP_INT, 1, -1).Return();
  a.Entry(21, "LAST", {}, 0);
  a.MakeBlock(1, 0, {});
  a.Int(2).PutVar(STYP_INT, 1, -1).Return();
  Load(a);
  const struct {
    const char* name;
    bool plain;
  } cases[] = {{"PLAIN", true}, {"TEXT", false}, {"LENGTH", false}, {"LEAVES", false}, {"RUNSON", false},
               {"LONG", false}, {"LAST", true}};
  for (const auto& c : cases) {
    VmRoutine r{};
    ASSERT_TRUE(QslRoutine(c.name, &r, nullptr)) << c.name;
    std::shared_ptr<const QslVerified> v = QslFindVerified(r.codeBase);
    ASSERT_TRUE(v);
    EXPECT_EQ(QslPlainFrom(*v, r.start), c.plain) << c.name;
  }

  const int before = GetThreadCollationOverride();
  SetThreadCollationOverride(3);
  for (int budget : {1, 2, kQslCallBudget}) {
    for (int x : {5, 60}) {
      Push_long(0, exec);
      Push_int(int16_t(x), exec);
      Push_long(1, exec);
      ASSERT_TRUE(Run("PLAIN", budget)) << budget;
      int32_t want = x + 1;
      while (want < 100) want += 7;
      EXPECT_EQ(Pop_long(exec), want) << x << " " << budget;
      EXPECT_EQ(GetThreadCollationOverride(), 3) << budget;
    }
    Push_int(0, exec);
    ASSERT_TRUE(Run("LENGTH", budget));
    EXPECT_EQ(Pop_int(exec), 3);
    EXPECT_EQ(GetThreadCollationOverride(), 3) << budget;
  }
  SetThreadCollationOverride(before);
}

TEST_F(Interp, CallInsIntoPlainBlocksStartTheirCellsFresh) {
  struct Case {
    const char* name;
    std::vector<int> decls;
  } cases[] = {
      {"PLAINENTRY", {STYP_LONGINT, STYP_INT, STYP_BOOL, STYP_REAL}},
      {"MIXEDENTRY", {STYP_LONGINT, STYP_INT, STYP_BOOL, STYP_REAL, STYP_STR}},
  };
  for (const Case& c : cases) {
    QobAsm a;
    a.End();
    // (x, y): x + y + long + int + bool + int(real), then every local
    // overwritten, so that a stale cell shows in the next call-in.
    a.Entry(21, c.name, {STYP_INT, STYP_LONGINT}, STYP_INT);
    a.MakeBlock(1, 2, c.decls);
    a.GetVar(STYP_INT, 1, -2).GetVar(STYP_LONGINT, 1, -1).Keyword(kKwToInt).IntOp(kOpAdd);
    a.GetVar(STYP_LONGINT, 1, 1).Keyword(kKwToInt).IntOp(kOpAdd);
    a.GetVar(STYP_INT, 1, 2).IntOp(kOpAdd).GetVar(STYP_BOOL, 1, 3).IntOp(kOpAdd);
    a.GetVar(STYP_REAL, 1, 4).Keyword(kKwToInt).IntOp(kOpAdd).PutVar(STYP_INT, 1, -3);
    a.Int(99).Keyword(kKwToLong).PutVar(STYP_LONGINT, 1, 1).Int(99).PutVar(STYP_INT, 1, 2);
    a.Int(1).PutVar(STYP_BOOL, 1, 3).Int(99).PutVar(STYP_REAL, 1, 4);
    a.Return();
    Load(a);
    for (int budget : {1, 2, 3, kQslCallBudget}) {
      for (int x : {5, 7}) {
        Push_int(0, exec);
        Push_int(int16_t(x), exec);
        Push_long(100, exec);
        ASSERT_TRUE(Run(c.name, budget)) << c.name << " " << budget;
        EXPECT_EQ(Pop_int(exec), x + 100 - 1) << c.name << " " << budget;
        EXPECT_EQ(exec->frameCount, 0);
        EXPECT_EQ(exec->stackSz, 96);
      }
    }
    TearDown();
  }
}

TEST_F(Interp, HostileCodeEndsTheRunWithARunTimeError) {
  struct Case {
    const char* name;
    std::function<void(QobAsm&)> body;
    const char* message;
  } cases[] = {
      {"LONGPOP", [](QobAsm& a) { a.Str("x").Int(1).u8(kOpLongOp).u8(kOpAdd); }, "Unkown type in Pop_long"},
      {"BADSCOPE", [](QobAsm& a) { a.GetVar(STYP_INT, 2, 1); }, "GetVarAdr has failed"},
      // A scope without a marker and a slot below it, alone and opening a
      // fused comparison.
      {"NOMARKERBELOW", [](QobAsm& a) { a.GetVar(STYP_INT, 2, -1); }, "GetVarAdr has failed"},
      {"NOMARKERTEST", [](QobAsm& a) { a.GetVar(STYP_LONGINT, 2, -1).Int(1).IntOp(kOpLt).u8(kOpGotoIfFalse).i32(0); },
       "GetVarAdr has failed"},
      {"BADINDEX", [](QobAsm& a) { a.GetVar(STYP_INT, 1, 100); }, "Variable outside its block"},
      {"WRONGTYPE", [](QobAsm& a) { a.Str("x").PutVar(STYP_STR, 1, -1); }, "Unkown type in Put_var"},
      {"BIGBLOCK", [](QobAsm& a) { a.MakeBlock(2, 9, {}); }, "Block arguments below the previous block"},
      {"STRPOP", [](QobAsm& a) { a.Int(1).Int(2).StrOp(kOpConcat); }, "Unkown type in Pop_m4str"},
  };
  for (const Case& c : cases) {
    QobAsm a;
    a.End();
    a.Entry(21, c.name, {});
    a.MakeBlock(1, 0, {});
    c.body(a);
    a.Return();
    std::string tail = a.Body();
    Load(a);
    LogCapture log;
    Push_int(7, exec);  // the caller's cell, which the failed run must leave alone
    EXPECT_FALSE(Run(c.name)) << c.name;
    EXPECT_EQ(log.count(std::string("runtime error, qsl stack is:") + c.message), 1) << c.name << log.text();
    EXPECT_EQ(exec->stackSz, 96 + 48) << c.name;
    EXPECT_EQ(Pop_int(exec), 7);
    EXPECT_EQ(exec->frameCount, 0);
    TearDown();
  }
}

// Code that never went through the loader's verifier (objects refuse
// such code at load) is still checked on every read and every pop.
TEST_F(Interp, UnverifiedCodeIsCheckedAtEveryRead) {
  struct Case {
    const char* name;
    std::function<void(QobAsm&)> body;
    const char* message;
  } cases[] = {
      {"FAR", [](QobAsm& a) { a.u8(kOpGoto).i32(1000000); }, "Code out of bounds"},
      {"BACK", [](QobAsm& a) { a.u8(kOpGoto).i32(-100000); }, "Code out of bounds"},
      {"TRUNC", [](QobAsm& a) { a.u8(kOpString).u8(200); }, "Code out of bounds"},
      {"EMPTYPOP", [](QobAsm& a) { a.IntOp(kOpAdd); }, "Stack empty"},
      {"EMPTYTEST", [](QobAsm& a) { a.u8(kOpGotoIfFalse).i32(0); }, "Stack empty"},
  };
  for (const Case& c : cases) {
    QobAsm a;
    a.End();
    int32_t entry = a.pos();
    int32_t start = a.Entry(21, c.name, {});
    a.MakeBlock(1, 0, {});
    c.body(a);
    a.Return();
    std::string body = a.Body();
    VmRoutine r{reinterpret_cast<const unsigned char*>(body.data()), start, entry, 0};
    LogCapture log;
    Push_int(7, exec);
    EXPECT_FALSE(DoExecQsl(nullptr, &r, kQslCallBudget)) << c.name;
    EXPECT_EQ(log.count(std::string("runtime error, qsl stack is:") + c.message), 1) << c.name << log.text();
    EXPECT_EQ(exec->stackSz, 96 + 48) << c.name;
    EXPECT_EQ(Pop_int(exec), 7);
    EXPECT_EQ(exec->frameCount, 0);
  }
}

TEST_F(Interp, UnbalancedRoutineIsRepairedNotFatal) {
  // The entry declares one argument but the block takes none: the return
  // leaves the argument behind.
  QobAsm a;
  a.End();
  a.Entry(21, "ODD", {2});
  a.MakeBlock(1, 0, {});
  a.Return();
  Load(a);
  LogCapture log;
  Push_int(1, exec);
  Push_int(2, exec);
  EXPECT_FALSE(Run("ODD"));
  EXPECT_EQ(log.count("execp->stackSz==targetsize"), 1);
  EXPECT_EQ(exec->stackSz, 96 + 48);
}

TEST_F(Interp, GetVarOfStringOnIntegerPushesEmptyString) {
  LogCapture log;
  std::string got = RunStr(this, [](QobAsm& a) {
    a.MakeBlock(2, 0, {STYP_INT});
    a.GetVar(STYP_STR, 2, 1);
    a.PutVar(STYP_STR, 1, -1);
    a.Keyword(1);
    a.GetVar(STYP_STR, 1, -1);
  });
  EXPECT_EQ(got, "");
  EXPECT_EQ(log.count("trying to push non string"), 1);
}

TEST_F(Interp, CallExternalByMode) {
  QobAsm a;
  a.End();
  a.Entry(21, "TARGET", {2});
  a.MakeBlock(1, 1, {});
  a.GetVar(STYP_INT, 1, -1).Int(1).IntOp(kOpAdd).PutVar(STYP_INT, 1, -2).Return();
  ResultRoutine(a, "VIAEXT", STYP_INT, [](QobAsm& q) { q.Int(0).Int(41).CallExternal(1, 1, "TARGET"); });
  ResultRoutine(a, "MISS1", STYP_INT, [](QobAsm& q) { q.Int(5).Int(41).CallExternal(1, 1, "NOSUCH"); });
  ResultRoutine(a, "MISS0", STYP_INT, [](QobAsm& q) { q.Int(6).Int(41).CallExternal(0, 1, "NOSUCH"); });
  ResultRoutine(a, "MISS2", STYP_INT, [](QobAsm& q) { q.Int(7).Int(41).CallExternal(2, 1, "NOSUCH"); });
  Load(a);
  LogCapture log;
  for (auto [name, want] : {std::pair{"VIAEXT", 42}, {"MISS1", 5}, {"MISS0", 6}}) {
    Push_int(0, exec);
    ASSERT_TRUE(Run(name)) << name;
    EXPECT_EQ(Pop_int(exec), want) << name;
  }
  EXPECT_EQ(log.count("failed inner call to: NOSUCH"), 1);
  Push_int(0, exec);
  EXPECT_FALSE(Run("MISS2"));
  EXPECT_EQ(log.count("runtime error, qsl stack is:QSL routine not found: NOSUCH"), 1);
  EXPECT_EQ(Pop_int(exec), 0);
}

// A loop in one object that calls a routine of another on every round:
// the verified loop changes parts twice a round (and lets go of each
// part's record as it does), and every round's result is right.
TEST_F(Interp, CallsBetweenObjectsInALoop) {
  QobAsm b;
  b.End();
  b.Entry(21, "NEXTOF", {2});
  b.MakeBlock(1, 1, {});
  b.GetVar(STYP_INT, 1, -1).Int(1).IntOp(kOpAdd).PutVar(STYP_INT, 1, -2).Return();
  Load(b);
  QobAsm a;
  a.End();
  a.Entry(21, "ROUNDS", {}, 0);
  a.MakeBlock(1, 0, {STYP_INT, STYP_INT});
  const int32_t top = a.pos();
  a.GetVar(STYP_INT, 1, 1).Int(1000).IntOp(kOpLt);
  const int32_t done = a.Jump(kOpGotoIfFalse);
  // t = t + (NEXTOF(i) - i) * i, then i = i + 1
  a.Int(0).GetVar(STYP_INT, 1, 1).CallExternal(1, 1, "NEXTOF");
  a.GetVar(STYP_INT, 1, 1).IntOp(kOpSub).GetVar(STYP_INT, 1, 1).IntOp(kOpMul);
  a.GetVar(STYP_INT, 1, 2).IntOp(kOpAdd).PutVar(STYP_INT, 1, 2);
  a.GetVar(STYP_INT, 1, 1).Int(1).IntOp(kOpAdd).PutVar(STYP_INT, 1, 1);
  a.Bind(a.Jump(kOpGoto), top);
  a.Bind(done);
  a.GetVar(STYP_INT, 1, 2).PutVar(STYP_INT, 1, -1).Return();
  Load(a);
  for (int run = 0; run < 3; run++) {
    Push_int(0, exec);
    ASSERT_TRUE(Run("ROUNDS"));
    EXPECT_EQ(Pop_int(exec), int16_t(999 * 1000 / 2)) << run;  // 499500 wraps at 16 bits
  }
}

// A loop calling routines of two other objects on every round runs code
// of three parts in turn. An object unlinked and replaced between runs,
// its mapping released, is never run from what was known of the old one.
TEST_F(Interp, CallsAcrossThreeObjectsInALoop) {
  auto callee = [&](const char* name, int add) {
    QobAsm b;
    b.End();
    b.Entry(21, name, {2});
    b.MakeBlock(1, 1, {});
    b.GetVar(STYP_INT, 1, -1).Int(add).IntOp(kOpAdd).PutVar(STYP_INT, 1, -2).Return();
    return Load(b);
  };
  callee("PLUSONE", 1);
  const std::string tens = callee("PLUSTEN", 10);
  QobAsm a;
  a.End();
  a.Entry(21, "ROUNDS3", {}, 0);
  a.MakeBlock(1, 0, {STYP_INT, STYP_INT});
  const int32_t top = a.pos();
  a.GetVar(STYP_INT, 1, 1).Int(100).IntOp(kOpLt);
  const int32_t done = a.Jump(kOpGotoIfFalse);
  // t = t + PLUSONE(i) + PLUSTEN(i), then i = i + 1
  a.Int(0).GetVar(STYP_INT, 1, 1).CallExternal(1, 1, "PLUSONE");
  a.Int(0).GetVar(STYP_INT, 1, 1).CallExternal(1, 1, "PLUSTEN");
  a.IntOp(kOpAdd).GetVar(STYP_INT, 1, 2).IntOp(kOpAdd).PutVar(STYP_INT, 1, 2);
  a.GetVar(STYP_INT, 1, 1).Int(1).IntOp(kOpAdd).PutVar(STYP_INT, 1, 1);
  a.Bind(a.Jump(kOpGoto), top);
  a.Bind(done);
  a.GetVar(STYP_INT, 1, 2).PutVar(STYP_INT, 1, -1).Return();
  Load(a);
  for (int run = 0; run < 2; run++) {
    Push_int(0, exec);
    ASSERT_TRUE(Run("ROUNDS3"));
    EXPECT_EQ(Pop_int(exec), 2 * 4950 + 100 * 11) << run;
  }
  UnmapQob(tens.c_str());
  DoUnmapFilesOnIdle();
  callee("PLUSTEN", 20);
  Push_int(0, exec);
  ASSERT_TRUE(Run("ROUNDS3"));
  EXPECT_EQ(Pop_int(exec), 2 * 4950 + 100 * 21);
}

// A native call-in knows a routine it entered before without reading its
// entry again. An object unloaded and replaced by one of the same layout
// (mapped at the same address on this system, the routine at the same
// place, its operator changed) is looked up afresh: the result is the
// new routine's.
TEST_F(Interp, CallInAfterTheObjectIsReplaced) {
  auto object = [&](int op) {
    QobAsm a;
    a.End();
    a.Entry(21, "COMBINE", {2, 2}, STYP_INT);
    a.MakeBlock(1, 2, {});
    a.GetVar(STYP_INT, 1, -2).GetVar(STYP_INT, 1, -1).IntOp(op).PutVar(STYP_INT, 1, -3).Return();
    return Load(a);
  };
  auto callIn = [&](int x, int y) {
    VmRoutine r{};
    EXPECT_TRUE(QslRoutine("COMBINE", &r, nullptr));
    Push_int(0, exec);
    Push_int(int16_t(x), exec);
    Push_int(int16_t(y), exec);
    EXPECT_TRUE(DoExecQsl(nullptr, &r, kQslCallBudget));
    EXPECT_EQ(exec->stackSz, 96 + 48);
    return Pop_int(exec);
  };
  const std::string first = object(kOpAdd);
  for (int i = 0; i < 3; i++) EXPECT_EQ(callIn(i, 5), i + 5);
  UnmapQob(first.c_str());
  DoUnmapFilesOnIdle();
  object(kOpMul);
  for (int i = 0; i < 2; i++) EXPECT_EQ(callIn(i, 5), i * 5) << i;
}

// More routines entered by call-ins than the thread keeps known, taken in
// turn both ways so that known ones move up and the oldest is let go of,
// then their object replaced: every call-in runs the routine it names,
// and the records let go of stay alive as long as a run may use them.
TEST_F(Interp, CallInsCyclingThroughMoreRoutinesThanAreKept) {
  constexpr int kRoutines = 6;
  auto object = [&](int op) {
    QobAsm a;
    a.End();
    for (int k = 1; k <= kRoutines; k++) {
      a.Entry(21, "STEP" + std::to_string(k), {STYP_INT}, STYP_INT);
      a.MakeBlock(1, 1, {});
      a.GetVar(STYP_INT, 1, -1).Int(int16_t(k)).IntOp(op).PutVar(STYP_INT, 1, -2).Return();
    }
    return Load(a);
  };
  auto callIn = [&](int k, int x) {
    VmRoutine r{};
    EXPECT_TRUE(QslRoutine(("STEP" + std::to_string(k)).c_str(), &r, nullptr));
    Push_int(0, exec);
    Push_int(int16_t(x), exec);
    EXPECT_TRUE(DoExecQsl(nullptr, &r, kQslCallBudget));
    EXPECT_EQ(exec->stackSz, 96 + 48);
    return Pop_int(exec);
  };
  const int order[] = {1, 2, 3, 4, 5, 6, 6, 5, 1, 1, 2, 6, 3};
  const std::string first = object(kOpAdd);
  for (int round = 0; round < 2; round++)
    for (int k : order) EXPECT_EQ(callIn(k, 10), 10 + k) << k;
  UnmapQob(first.c_str());
  DoUnmapFilesOnIdle();
  object(kOpMul);
  for (int k : order) EXPECT_EQ(callIn(k, 10), 10 * k) << k;
}

// A native call-in made by a built-in while a script runs leaves the
// running script's code position, level, frames and stack as it found
// them, whatever the level of the routine it enters and however its run
// is sliced; the script then goes on after the built-in.
struct NestedSeen {
  const unsigned char* base;
  int32_t pc, level;
  int16_t frames;
  int32_t size;
  bool operator==(const NestedSeen&) const = default;
};
NestedSeen g_nested_before, g_nested_after;
int g_nested_budget = kQslCallBudget;
int16_t g_nested_result = 0;
NestedSeen SeenNow(const glExecType* e) { return {e->codeBase, e->pc, e->codeLevel, e->frameCount, e->stackSz}; }
int CallsInNested(glExecType* e, unsigned char*) {
  g_nested_before = SeenNow(e);
  VmRoutine r{};
  if (!QslRoutine("INNER", &r, nullptr)) return 0;
  Push_int(0, e);
  Push_int(20, e);
  const bool ok = DoExecQsl(nullptr, &r, g_nested_budget);
  g_nested_result = ok ? Pop_int(e) : int16_t(-1);
  g_nested_after = SeenNow(e);
  return 1;
}

TEST_F(Interp, NestedCallInLeavesTheCallersPositionAndLevel) {
  SetBuiltin(kFamilyGeneral1, 200, CallsInNested);
  QobAsm inner;
  inner.End();
  inner.Entry(21, "INNER", {STYP_INT}, STYP_INT);
  inner.MakeBlock(1, 1, {STYP_INT});
  inner.GetVar(STYP_INT, 1, -1).Int(3).IntOp(kOpAdd).PutVar(STYP_INT, 1, 1);
  inner.GetVar(STYP_INT, 1, 1).PutVar(STYP_INT, 1, -2).Return();
  Load(inner, 0);
  QobAsm outer;
  outer.End();
  outer.Entry(21, "OUTER", {});
  outer.MakeBlock(1, 0, {});
  outer.u8(kOpGeneral1).u8(200);
  outer.Int(77).PutVar(STYP_INT, 1, -1).Return();
  Load(outer, 2);
  for (int budget : {1, 2, kQslCallBudget}) {
    g_nested_budget = budget;
    g_nested_before = g_nested_after = {};
    g_nested_result = 0;
    Push_int(0, exec);
    ASSERT_TRUE(Run("OUTER")) << budget;
    EXPECT_EQ(Pop_int(exec), 77) << budget;
    EXPECT_EQ(g_nested_result, 23) << budget;
    EXPECT_EQ(g_nested_before.level, 2) << budget;
    EXPECT_TRUE(g_nested_after == g_nested_before) << budget << ": level " << g_nested_after.level << ", pc "
                                                   << g_nested_after.pc << " for " << g_nested_before.pc;
    EXPECT_EQ(exec->frameCount, 0);
    EXPECT_EQ(exec->stackSz, 96);
  }
  SetBuiltin(kFamilyGeneral1, 200, nullptr);
}

// A call across objects keeps what it found at its call site. The routine
// it names removed, the call reports it as any missing routine does; the
// routine back in another object, the call runs the new one.
TEST_F(Interp, CallAcrossObjectsAfterTheRoutineIsRemoved) {
  auto callee = [&](int add) {
    QobAsm b;
    b.End();
    b.Entry(21, "ADDSOME", {2});
    b.MakeBlock(1, 1, {});
    b.GetVar(STYP_INT, 1, -1).Int(int16_t(add)).IntOp(kOpAdd).PutVar(STYP_INT, 1, -2).Return();
    return Load(b);
  };
  const std::string first = callee(1);
  QobAsm a;
  a.End();
  ResultRoutine(a, "CALLSOME", STYP_INT, [](QobAsm& q) { q.Int(0).Int(41).CallExternal(1, 1, "ADDSOME"); });
  Load(a);
  LogCapture log;
  auto run = [&] {
    Push_int(-1, exec);
    EXPECT_TRUE(Run("CALLSOME"));
    return Pop_int(exec);
  };
  EXPECT_EQ(run(), 42);
  EXPECT_EQ(run(), 42);
  UnmapQob(first.c_str());
  DoUnmapFilesOnIdle();
  // Mode 1: a missing routine drops the arguments and leaves the result
  // cell as it was.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(exec->stackSz, 96);
  callee(7);
  EXPECT_EQ(run(), 48);
  EXPECT_EQ(run(), 48);
  EXPECT_EQ(log.count("runtime error"), 0);
}

// Each thread keeps its own memo of the routines its call-ins entered: a
// second thread calls in while the main thread has its own entry, and
// after the main thread replaced the object the other thread runs the new
// routine, not what it knew of the old one.
TEST_F(Interp, CallInsFromAnotherThreadAcrossAReplacement) {
  auto object = [&](int op) {
    QobAsm a;
    a.End();
    a.Entry(21, "BUMP", {2, 2}, STYP_INT);
    a.MakeBlock(1, 2, {});
    a.GetVar(STYP_INT, 1, -2).GetVar(STYP_INT, 1, -1).IntOp(op).PutVar(STYP_INT, 1, -3).Return();
    return Load(a);
  };
  const std::string first = object(kOpAdd);
  std::atomic<int> stage{0};
  std::vector<int> got;
  std::thread other([&] {
    InitThreadIfNeeded();
    glExecType* own = NewExecp();
    auto callIn = [&] {
      VmRoutine r{};
      if (!QslRoutine("BUMP", &r, nullptr)) return -1;
      Push_int(0, own);
      Push_int(3, own);
      Push_int(4, own);
      return DoExecQsl(nullptr, &r, kQslCallBudget) ? int(Pop_int(own)) : -2;
    };
    for (int i = 0; i < 3; i++) got.push_back(callIn());
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    for (int i = 0; i < 2; i++) got.push_back(callIn());
    Stack_dispose(own);
    m4free(own);
    SetThreadExec(nullptr);
    mm_shutdown_this_thread();
  });
  while (stage.load() != 1) std::this_thread::yield();
  VmRoutine r{};
  ASSERT_TRUE(QslRoutine("BUMP", &r, nullptr));
  Push_int(0, exec);
  Push_int(10, exec);
  Push_int(20, exec);
  EXPECT_TRUE(DoExecQsl(nullptr, &r, kQslCallBudget));
  EXPECT_EQ(Pop_int(exec), 30);
  UnmapQob(first.c_str());
  DoUnmapFilesOnIdle();
  object(kOpMul);
  stage = 2;
  other.join();
  EXPECT_EQ(got, (std::vector<int>{7, 7, 7, 12, 12}));
}

// A call-in needs two frames: the caller's code position and the exit
// frame. With one left it fails with the full call stack and leaves the
// frames and cells as they were (the arguments gone); with two it runs.
TEST_F(Interp, CallInAtTheCallStackLimit) {
  LoadAdd2(this);
  struct Case {
    int framesUsed;
    bool runs;
  } cases[] = {{kMaxFrames - 2, true}, {kMaxFrames - 1, false}, {kMaxFrames, false}};
  for (const Case& c : cases) {
    for (int i = 0; i < c.framesUsed; i++) ASSERT_TRUE(Push_code_pointer(nullptr, exec, nullptr, 0));
    LogCapture log;
    Push_int(0, exec);
    Push_int(40, exec);
    Push_int(2, exec);
    EXPECT_EQ(Run("ADD2"), c.runs) << c.framesUsed;
    EXPECT_EQ(log.count("runtime error, qsl stack is:Call stack full"), c.runs ? 0 : 1) << c.framesUsed;
    EXPECT_EQ(exec->frameCount, c.framesUsed);
    EXPECT_EQ(exec->stackSz, 96 + 48);
    EXPECT_EQ(exec->codeBase, nullptr);
    EXPECT_EQ(exec->runError, 0);
    EXPECT_EQ(Pop_int(exec), c.runs ? 42 : 0) << c.framesUsed;
    while (exec->frameCount > 0) Pop_code_pointer(exec);
  }
}

// ExecQsl runs a call-in alike with the tuning log on (the run timed) and
// off: the result in its cell, the arguments gone, and a run that fails
// (no two frames left) reported as failed with the stack as it was.
TEST_F(Interp, CallInWithTheTuningLogOnAndOff) {
  LoadAdd2(this);
  VmRoutine r{};
  ASSERT_TRUE(QslRoutine("ADD2", &r, nullptr));
  for (bool tuning : {false, true}) {
    SetTuningLog(tuning);
    for (int framesUsed : {0, kMaxFrames - 1}) {
      for (int i = 0; i < framesUsed; i++) ASSERT_TRUE(Push_code_pointer(nullptr, exec, nullptr, 0));
      const bool runs = framesUsed == 0;
      LogCapture log;
      for (int k = 0; k < 3; k++) {
        Push_int(0, exec);
        Push_int(int16_t(40 + k), exec);
        Push_int(2, exec);
        ExecQsl(&r, kQslCallBudget);
        EXPECT_EQ(LastExecQslFailed(), !runs) << tuning << " " << framesUsed;
        EXPECT_EQ(exec->stackSz, 96 + 48) << tuning << " " << framesUsed;
        EXPECT_EQ(Pop_int(exec), runs ? 42 + k : 0) << tuning << " " << framesUsed;
      }
      EXPECT_EQ(exec->frameCount, framesUsed);
      EXPECT_EQ(exec->runDepth, 0);
      while (exec->frameCount > 0) Pop_code_pointer(exec);
    }
  }
  SetTuningLog(false);
}

TEST_F(Interp, RemoteCallOutsideAClientRunsHere) {
  QobAsm a;
  a.End();
  int32_t entryAt = a.pos();
  // The call names the routine: outside a client it runs the global
  // routine of that name (call kind 2: the caller's own level).
  a.Entry(21, "REMOTEINC", {2});
  a.MakeBlock(1, 1, {});
  a.GetVar(STYP_INT, 1, -1).Int(1).IntOp(kOpAdd).PutVar(STYP_INT, 1, -2).Return();
  ResultRoutine(a, "CALLREM", STYP_INT, [&](QobAsm& q) {
    q.Int(0).Int(9).u8(kOpCallRemote).u8(2).i32(entryAt);
    // A call to a client that is not served drops its argument.
    q.Int(1).u8(kOpAsyncCallToClient2).u8(0).i32(entryAt);
  });
  Load(a);
  Push_int(0, exec);
  ASSERT_TRUE(Run("CALLREM"));
  EXPECT_EQ(Pop_int(exec), 10);
}

// Locals the load-time walk proves (one block innermost on every way in,
// the declared integer type) run without checks; where a way in
// disagrees, or a frame is entered from outside past its block, the
// checked forms run and report what they find.
// Whether the verified code at at reads its variable as a proved local.
bool ProvedAt(const QslVerified& v, int32_t at) {
  const uint8_t form = v.ops[size_t(at)];
  if (form == kFuseGetLocal || form == kFuseRegGroup) return true;
  return form == kFuseVarMove && (v.DecodedAt(at).var[0].scope & kProvedLocal) != 0;
}

// A script call of a routine that opens with its block keeps the caller's
// locals proved after it; a callee that pops the caller's cells and puts
// others in their place before it returns leaves the caller to run
// checked, as unverified code runs.
TEST_F(Interp, CallerLocalsStayProvedOnlyWhileTheCallReturnsItsOwnBlock) {
  const int L = STYP_LONGINT;
  QobAsm a;
  a.End();
  int32_t add = a.Entry(21, "ADD", {L, L}, L);
  a.MakeBlock(1, 2, {});
  a.GetVar(L, 1, -2).GetVar(L, 1, -1).u8(kOpLongOp).u8(kOpAdd).PutVar(L, 1, -3).Return();
  // sum = ADD(sum, i) for i below 50, then the sum.
  a.Entry(21, "SUMS", {});
  a.MakeBlock(1, 0, {L, L});
  a.u8(kOpPushZero).Keyword(kKwToLong).PutVar(L, 1, 1);
  a.u8(kOpPushZero).Keyword(kKwToLong).PutVar(L, 1, 2);
  int32_t test = a.pos();
  a.GetVar(L, 1, 1).Int(50).u8(kOpLongOp).u8(kOpLt);
  int32_t done = a.Jump(kOpGotoIfFalse);
  a.u8(kOpPushZero).Keyword(kKwToLong).GetVar(L, 1, 2).GetVar(L, 1, 1).Call(add);
  const int32_t afterCall = a.pos();
  a.PutVar(L, 1, 2);
  const int32_t step = a.pos();
  a.GetVar(L, 1, 1).Int(1).u8(kOpLongOp).u8(kOpAdd).PutVar(L, 1, 1);
  a.Bind(a.Jump(kOpGoto), test);
  a.Bind(done);
  a.GetVar(L, 1, 2).PutVar(L, 1, -1).Return();
  // A callee that leaves its own block, pops the caller's longint, pushes
  // a text of 40 bytes in its place and opens a block where its own was:
  // the caller's top and innermost block look as before the call.
  int32_t hostile = a.Entry(21, "SWAP", {});
  a.MakeBlock(1, 0, {});
  a.Keyword(kKwLeaveBlock).u8(kOpPopNull).Str(std::string(40, 'x'));
  a.MakeBlock(1, 0, {}).Return();
  a.Entry(21, "VICTIM", {});
  a.MakeBlock(1, 0, {L});
  a.Int(5).Keyword(kKwToLong).PutVar(L, 1, 1);
  a.Call(hostile);
  const int32_t read = a.pos();
  a.GetVar(L, 1, 1).Int(1).u8(kOpLongOp).u8(kOpAdd).PutVar(L, 1, 1);
  a.GetVar(L, 1, 1).PutVar(L, 1, -1).Return();
  const std::string body = a.Body();
  Load(a);

  std::shared_ptr<const QslVerified> v = VerifiedRoutine("SUMS");
  ASSERT_TRUE(v);
  EXPECT_TRUE(ProvedAt(*v, step));
  EXPECT_TRUE(v->ops[size_t(afterCall)] == kFusePutLocal || v->ops[size_t(afterCall)] == kOpPutVar);
  EXPECT_TRUE(ProvedAt(*v, read));
  // Slices that end between the call and its block, or the return and the
  // next instruction, give the same sum.
  for (int budget : {1, 2, 3, 5, 8, kQslCallBudget}) {
    Push_long(7, exec);
    ASSERT_TRUE(Run("SUMS", budget)) << budget;
    EXPECT_EQ(Pop_long(exec), 49 * 50 / 2) << budget;
    EXPECT_EQ(exec->frameCount, 0);
    EXPECT_EQ(exec->stackSz, 96);
  }

  // The swapped cell as the checked loop meets it, against the same code
  // unverified.
  struct Outcome {
    bool ok;
    std::string log;
    int32_t stackSz;
    int64_t result;
  };
  auto outcome = [&](bool verified) {
    VmRoutine r{};
    EXPECT_TRUE(QslRoutine("VICTIM", &r, nullptr));
    if (!verified) r.codeBase = reinterpret_cast<const unsigned char*>(body.data());
    LogCapture log;
    Push_long(7, exec);
    Outcome o{DoExecQsl(nullptr, &r, kQslCallBudget), "", 0, 0};
    o.log = RuntimeErrors(log.text());
    o.stackSz = exec->stackSz;
    if (o.ok) o.result = Pop_long(exec);
    while (exec->stackSz > 96) Pop_nul(exec);
    EXPECT_EQ(exec->frameCount, 0);
    return o;
  };
  const Outcome checked = outcome(false), ran = outcome(true);
  EXPECT_EQ(ran.ok, checked.ok);
  EXPECT_EQ(ran.log, checked.log);
  EXPECT_EQ(ran.stackSz, checked.stackSz);
  EXPECT_EQ(ran.result, checked.result);
}

// A loop's head is proved by the code before it and by the jumps back to
// it, which are known only after the walk: a jump back from inside
// another block takes back the proof of what the head reads (the same
// loop without that block keeps it).
TEST_F(Interp, AJumpBackFromAnotherBlockTakesBackTheLoopHeadsProof) {
  QobAsm a;
  a.End();
  const int L = STYP_LONGINT;
  int32_t heads[2] = {0, 0};
  for (int other = 0; other < 2; other++) {
    a.Entry(21, other ? "AGAIN" : "ONCE", {});
    a.MakeBlock(1, 0, {L, L});
    heads[other] = a.pos();
    // Long enough that the walk takes it straight, not where it stops.
    for (int k = 0; k < 4; k++) a.GetVar(L, 1, 2).Int(k).u8(kOpLongOp).u8(kOpAdd).PutVar(L, 1, 2);
    a.GetVar(L, 1, 1).Int(1).u8(kOpLongOp).u8(kOpAdd).PutVar(L, 1, 1);
    a.GetVar(L, 1, 1).Int(2).u8(kOpLongOp).u8(kOpLt);
    const int32_t out = a.Jump(kOpGotoIfFalse);
    if (other) a.MakeBlock(2, 0, {STYP_STR});
    a.Bind(a.Jump(kOpGoto), heads[other]);
    a.Bind(out);
    a.GetVar(L, 1, 1).PutVar(L, 1, -1).Return();
  }
  Load(a);
  std::shared_ptr<const QslVerified> v = VerifiedRoutine("ONCE");
  ASSERT_TRUE(v);
  for (int k = 0; k < 5; k++) {
    // Each statement: Get Var, Integer, Longint Operand, Put Var.
    const int32_t read = heads[0] + 13 * k, readAgain = heads[1] + 13 * k;
    EXPECT_EQ(v->ops[size_t(read)], kFuseRegGroup) << k;
    EXPECT_NE(v->ops[size_t(readAgain)], kFuseRegGroup) << k;
    EXPECT_NE(v->ops[size_t(readAgain)], kFuseGetLocal) << k;
    EXPECT_NE(v->ops[size_t(readAgain + 9)], kFusePutLocal) << k;
  }
}

// A call whose caller goes on at the next instruction start comes back to
// it in the verified loop: deep recursion through calls of plain blocks
// gives its result at every slice size. A call that is the code's last
// instruction has no start after it: it is not laid out as one step with
// its block, and its return ends the run as the same code unverified
// ends it.
TEST_F(Interp, ReturnsFromPlainBlocksGoOnAtTheCallersNextInstruction) {
  const int L = STYP_LONGINT;
  QobAsm a;
  a.End();
  // fib(n): n below 2 gives n, else fib(n - 1) + fib(n - 2).
  int32_t fib = a.Entry(21, "FIB", {L}, L);
  a.MakeBlock(1, 1, {});
  a.GetVar(L, 1, -1).Int(2).Keyword(kKwToLong).u8(kOpLongOp).u8(kOpLt);
  int32_t big = a.Jump(kOpGotoIfFalse);
  a.GetVar(L, 1, -1).PutVar(L, 1, -2).Return();
  a.Bind(big);
  a.u8(kOpPushZero).Keyword(kKwToLong).GetVar(L, 1, -1).Int(1).Keyword(kKwToLong).u8(kOpLongOp).u8(kOpSub);
  const int32_t site = a.pos();
  a.Call(fib);
  a.u8(kOpPushZero).Keyword(kKwToLong).GetVar(L, 1, -1).Int(2).Keyword(kKwToLong).u8(kOpLongOp).u8(kOpSub);
  a.Call(fib);
  a.u8(kOpLongOp).u8(kOpAdd).PutVar(L, 1, -2).Return();
  int32_t one = a.Entry(21, "ONE", {});
  a.MakeBlock(1, 0, {}).Return();
  a.Entry(21, "LAST", {});
  a.MakeBlock(1, 0, {});
  const int32_t last = a.pos();
  a.Call(one);
  const std::string body = a.Body();
  Load(a);

  std::shared_ptr<const QslVerified> v = VerifiedRoutine("FIB");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ops[size_t(site)], kFuseCallBlock);
  EXPECT_NE(v->ops[size_t(last)], kFuseCallBlock);
  for (int budget : {1, 2, 3, 7, kQslCallBudget}) {
    Push_long(0, exec);
    Push_long(15, exec);
    ASSERT_TRUE(Run("FIB", budget)) << budget;
    EXPECT_EQ(Pop_long(exec), 610) << budget;
    EXPECT_EQ(exec->frameCount, 0);
    EXPECT_EQ(exec->stackSz, 96);
  }

  auto outcome = [&](bool verified) {
    VmRoutine last{};
    EXPECT_TRUE(QslRoutine("LAST", &last, nullptr));
    if (!verified) last.codeBase = reinterpret_cast<const unsigned char*>(body.data());
    LogCapture log;
    const bool ok = DoExecQsl(nullptr, &last, kQslCallBudget);
    const std::string errors = RuntimeErrors(log.text());
    EXPECT_EQ(exec->frameCount, 0);
    EXPECT_EQ(exec->stackSz, 96);
    return std::make_pair(ok, errors);
  };
  const auto checked = outcome(false), ran = outcome(true);
  EXPECT_FALSE(checked.first);
  EXPECT_EQ(ran, checked);
}

// A call's result cell and its computed argument made in one step give
// what the instructions give one by one (the checked loop runs the same
// code unverified): for a proved argument, for two variables of the
// integer family, for an argument that reads the result cell just made,
// at every slice size; unbounded recursion through such calls fails as
// it fails there.
TEST_F(Interp, ResultCellAndArgumentMadeTogetherRunAsTheirInstructions) {
  const int L = STYP_LONGINT, I = STYP_INT;
  QobAsm a;
  a.End();
  // half(n): 0 for n below 1, else 1 + half(n - 2).
  int32_t half = a.Entry(21, "HALF", {L}, L);
  a.MakeBlock(1, 1, {});
  a.GetVar(L, 1, -1).Int(1).Keyword(kKwToLong).u8(kOpLongOp).u8(kOpLt);
  int32_t more = a.Jump(kOpGotoIfFalse);
  a.Int(0).Keyword(kKwToLong).PutVar(L, 1, -2).Return();
  a.Bind(more);
  const int32_t proved = a.pos();
  a.u8(kOpMakeVar).u8(L).GetVar(L, 1, -1).Int(2).u8(kOpLongOp).u8(kOpSub).Call(half);
  a.Int(1).Keyword(kKwToLong).u8(kOpLongOp).u8(kOpAdd).PutVar(L, 1, -2).Return();
  int32_t twice = a.Entry(21, "TWICE", {I}, I);
  a.MakeBlock(1, 1, {}).GetVar(I, 1, -1).Int(2).IntOp(kOpMul).PutVar(I, 1, -2).Return();
  // The integer sum of two locals, wrapping at 16 bits, as an argument.
  a.Entry(21, "SUM", {}, 0);
  a.MakeBlock(1, 0, {I, I}).Int(30000).PutVar(I, 1, 1).Int(20000).PutVar(I, 1, 2);
  const int32_t twoVars = a.pos();
  a.u8(kOpMakeVar).u8(I).GetVar(I, 1, 1).GetVar(I, 1, 2).IntOp(kOpAdd).Call(twice);
  a.PutVar(I, 1, -1).Return();
  // The argument is the result cell itself (slot 1 of a block that
  // declares nothing): its fresh value, 0, plus 7.
  a.Entry(21, "SELF", {}, 0);
  a.MakeBlock(1, 0, {}).u8(kOpMakeVar).u8(I).GetVar(I, 1, 1).Int(7).IntOp(kOpAdd).Call(twice);
  a.PutVar(I, 1, -1).Return();
  int32_t endless = a.Entry(21, "ENDLESS", {L}, L);
  a.MakeBlock(1, 1, {});
  a.u8(kOpMakeVar).u8(L).GetVar(L, 1, -1).Int(1).u8(kOpLongOp).u8(kOpAdd).Call(endless);
  a.PutVar(L, 1, -2).Return();
  const std::string body = a.Body();
  Load(a);
  std::shared_ptr<const QslVerified> v = VerifiedRoutine("HALF");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ops[size_t(proved)], kFuseMakeVarArg);
  EXPECT_EQ(v->ops[size_t(twoVars)], kFuseMakeVarArg);

  // The result, the frames and the stack after a run, verified or not, and
  // the run-time errors it logged.
  auto outcome = [&](const char* name, bool verified, int budget, bool longArg, int arg) {
    VmRoutine r{};
    EXPECT_TRUE(QslRoutine(name, &r, nullptr));
    if (!verified) r.codeBase = reinterpret_cast<const unsigned char*>(body.data());
    if (longArg) {
      Push_long(0, exec);
      Push_long(arg, exec);
    } else {
      Push_int(0, exec);
    }
    LogCapture log;
    const bool ok = DoExecQsl(nullptr, &r, budget);
    const std::string errors = RuntimeErrors(log.text());
    // The caller's result cell stays, whether the run ends well or not.
    int32_t result = longArg ? Pop_long(exec) : Pop_int(exec);
    if (!ok) result = 0;
    EXPECT_EQ(exec->frameCount, 0) << name;
    EXPECT_EQ(exec->stackSz, 96) << name;
    return std::make_tuple(ok, result, errors);
  };
  struct Case {
    const char* name;
    bool longArg;
    int arg;
    int32_t want;
  } cases[] = {{"HALF", true, 21, 11}, {"SUM", false, 0, int16_t(50000) * 2}, {"SELF", false, 0, 14}};
  for (const Case& c : cases) {
    for (int budget : {1, 2, 3, 4, 5, kQslCallBudget}) {
      const auto ran = outcome(c.name, true, budget, c.longArg, c.arg);
      EXPECT_EQ(ran, outcome(c.name, false, budget, c.longArg, c.arg)) << c.name << " " << budget;
      EXPECT_EQ(std::get<1>(ran), c.want) << c.name << " " << budget;
    }
  }
  const auto deep = outcome("ENDLESS", true, kQslCallBudget, true, 0);
  EXPECT_FALSE(std::get<0>(deep));
  EXPECT_NE(std::get<2>(deep).find("Call stack full"), std::string::npos) << std::get<2>(deep);
  EXPECT_EQ(deep, outcome("ENDLESS", false, kQslCallBudget, true, 0));
}

// A call whose argument the code right before it makes a longint (a
// longint sum, a proved longint local) does not check its type again; a
// call that a jump reaches keeps the check, and with a text brought by
// the jump its callee runs checked and gives what the same code gives
// unverified.
TEST_F(Interp, ArgumentsMadeRightBeforeACallAreNotCheckedAgain) {
  const int L = STYP_LONGINT, I = STYP_INT, S = STYP_STR;
  QobAsm a;
  a.End();
  int32_t twice = a.Entry(21, "TWICE", {L}, L);
  a.MakeBlock(1, 1, {});
  a.GetVar(L, 1, -1).GetVar(L, 1, -1).u8(kOpLongOp).u8(kOpAdd).PutVar(L, 1, -2).Return();
  a.Entry(21, "CALLER", {I}, L);
  a.MakeBlock(1, 1, {L, S});
  a.u8(kOpPushZero).Keyword(kKwToLong).GetVar(L, 1, 1).Int(1).Keyword(kKwToLong).u8(kOpLongOp).u8(kOpAdd);
  const int32_t sum = a.pos();
  a.Call(twice).PutVar(L, 1, 1);
  a.u8(kOpPushZero).Keyword(kKwToLong).GetVar(L, 1, 1);
  const int32_t local = a.pos();
  a.Call(twice).PutVar(L, 1, 1);
  // The call's instruction before it makes a longint; the jump to the
  // call brings a text.
  a.u8(kOpPushZero).Keyword(kKwToLong).GetVar(I, 1, -1);
  const int32_t toSum = a.Jump(kOpGotoIfFalse);
  a.GetVar(S, 1, 2);
  const int32_t toCall = a.Jump(kOpGoto);
  a.Bind(toSum);
  a.GetVar(L, 1, 1).Int(3).Keyword(kKwToLong).u8(kOpLongOp).u8(kOpAdd);
  a.Bind(toCall);
  const int32_t landing = a.pos();
  a.Call(twice).PutVar(L, 1, -2).Return();
  const std::string body = a.Body();
  Load(a);

  VmRoutine r{};
  ASSERT_TRUE(QslRoutine("CALLER", &r, nullptr));
  std::shared_ptr<const QslVerified> v = QslFindVerified(r.codeBase);
  ASSERT_TRUE(v);
  auto checks = [&](int32_t at) {
    EXPECT_EQ(v->ops[size_t(at)], kFuseCallBlock) << at;
    const uint8_t* p = v->ops.data() + at;
    return int(v->calls[size_t(p[1]) | size_t(p[2]) << 8 | size_t(p[3]) << 16].checks);
  };
  EXPECT_EQ(checks(sum), 0);
  EXPECT_EQ(checks(local), 0);
  // Its argument and its result cell.
  EXPECT_EQ(checks(landing), 2);

  auto outcome = [&](bool verified, int way) {
    VmRoutine caller = r;
    if (!verified) caller.codeBase = reinterpret_cast<const unsigned char*>(body.data());
    LogCapture log;
    Push_long(0, exec);
    Push_int(int16_t(way), exec);
    const bool ok = DoExecQsl(nullptr, &caller, kQslCallBudget);
    const int32_t result = ok ? Pop_long(exec) : INT32_MIN;
    const std::string errors = RuntimeErrors(log.text());
    EXPECT_EQ(exec->frameCount, 0);
    EXPECT_EQ(exec->stackSz, 96);
    return std::make_tuple(ok, result, errors);
  };
  // x = twice(-1 + 1) = 0, x = twice(0) = 0, then twice(x + 3) or twice of the text.
  EXPECT_EQ(outcome(true, 0), std::make_tuple(true, 6, std::string()));
  for (int way : {0, 1}) EXPECT_EQ(outcome(true, way), outcome(false, way)) << way;
}

// A routine that declares an integer result has its store into the result
// cell proved when the cell is of that type, which its block checks with
// the arguments: a call-in or call that brings a cell of another type, or
// none, runs checked and gives what the same code gives unverified, and a
// routine that stores another type into its result cell keeps the
// checked store. A call whose result cell is made by a Make Var right
// before its arguments checks neither. An argument that is not checked
// (a text) leaves the ones below it and the result cell checked, and is
// released by the return.
TEST_F(Interp, ResultCellsOfTheDeclaredTypeAreProvedOthersRunChecked) {
  const int L = STYP_LONGINT, I = STYP_INT, S = STYP_STR;
  QobAsm a;
  a.End();
  int32_t sum = a.Entry(21, "SUMI", {I, I}, I);
  a.MakeBlock(1, 2, {});
  const int32_t store = a.pos();
  a.GetVar(I, 1, -2).GetVar(I, 1, -1).IntOp(kOpAdd).PutVar(I, 1, -3).Return();
  // A longint stored into its integer result cell.
  a.Entry(21, "WRONG", {I, I}, I);
  a.MakeBlock(1, 2, {});
  a.GetVar(I, 1, -2).GetVar(I, 1, -1).IntOp(kOpAdd).Keyword(kKwToLong);
  const int32_t wrongStore = a.pos();
  a.PutVar(L, 1, -3).Return();
  a.Entry(21, "CALLER", {}, I);
  a.MakeBlock(1, 0, {});
  a.u8(kOpMakeVar).u8(I).Int(20000).Int(-7);
  const int32_t call = a.pos();
  a.Call(sum).PutVar(I, 1, -1).Return();
  // An integer and a text: the integer and the result proved, the text not.
  a.Entry(21, "GAP", {I, S}, I);
  a.MakeBlock(1, 2, {});
  a.GetVar(I, 1, -2).Int(1).IntOp(kOpAdd).PutVar(I, 1, -3).Return();
  // A text below an integer, no result: only the integer is checked, and
  // the return releases the text.
  a.Entry(21, "TAIL", {S, I});
  a.MakeBlock(1, 2, {});
  a.GetVar(I, 1, -1).u8(kOpPopNull).Return();
  const std::string body = a.Body();
  Load(a);
  std::shared_ptr<const QslVerified> v = VerifiedRoutine("SUMI");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->ops[size_t(store)], kFuseVarVarOp);
  EXPECT_EQ(v->DecodedAt(store).put, 1);
  EXPECT_NE(v->DecodedAt(store).var[2].scope & kProvedLocal, 0);
  EXPECT_EQ(v->ops[size_t(wrongStore)], kOpPutVar);
  ASSERT_EQ(v->ops[size_t(call)], kFuseCallBlock);
  const uint8_t* p = v->ops.data() + call;
  EXPECT_EQ(v->calls[size_t(p[1]) | size_t(p[2]) << 8 | size_t(p[3]) << 16].checks, 0);

  // The cells a run is given, from the result cell up.
  enum Cell { kNone, kInt, kLong, kReal, kText };
  auto push = [&](Cell c) {
    if (c == kInt) Push_int(20000, exec);
    if (c == kLong) Push_long(20000, exec);
    if (c == kReal) Push_real(0.5, exec);
    // Longer than a cell holds: its own block, which the return frees.
    if (c == kText) Push_cstr("a text longer than the forty bytes a cell holds in place", exec);
  };
  // Whether the run succeeded, the cell left on top (its type and bits),
  // the stack's size and the run-time errors logged.
  auto outcome = [&](const char* name, bool verified, const std::vector<Cell>& cells, int budget) {
    VmRoutine r{};
    EXPECT_TRUE(QslRoutine(name, &r, nullptr));
    if (!verified) r.codeBase = reinterpret_cast<const unsigned char*>(body.data());
    for (Cell c : cells) push(c);
    LogCapture log;
    const bool ok = DoExecQsl(nullptr, &r, budget);
    const std::string errors = RuntimeErrors(log.text());
    const int32_t size = exec->stackSz;
    int type = 0;
    int64_t bits = 0;
    if (size > 96) {
      type = exec->top->type;
      std::memcpy(&bits, &exec->top->lval, sizeof bits);
    }
    while (exec->stackSz > 96) Pop_nul(exec);
    EXPECT_EQ(exec->frameCount, 0) << name;
    return std::make_tuple(ok, type, bits, size, errors);
  };
  struct Case {
    const char* name;
    std::vector<Cell> cells;
  } cases[] = {
      {"SUMI", {kInt, kInt, kInt}},   {"SUMI", {kLong, kInt, kInt}}, {"SUMI", {kReal, kInt, kInt}},
      {"SUMI", {kInt, kInt}},         {"WRONG", {kInt, kInt, kInt}}, {"WRONG", {kLong, kInt, kInt}},
      {"CALLER", {kInt}},             {"CALLER", {kLong}},           {"GAP", {kInt, kInt, kText}},
      {"GAP", {kInt, kReal, kText}},  {"GAP", {kLong, kInt, kText}}, {"GAP", {kInt, kInt, kInt}},
      {"TAIL", {kLong, kText, kInt}}, {"TAIL", {kLong, kInt, kInt}},
  };
  for (const Case& c : cases) {
    for (int budget : {1, 2, kQslCallBudget}) {
      // Twice: a call-in memoised by the first runs the same.
      for (int round = 0; round < 2; round++)
        EXPECT_EQ(outcome(c.name, true, c.cells, budget), outcome(c.name, false, c.cells, budget))
            << c.name << " " << c.cells.size() << " " << c.cells[0] << " " << budget;
    }
  }
  // 20000 + 20000 wraps at 16 bits: the integer's bits, as stored.
  EXPECT_EQ(outcome("SUMI", true, {kInt, kInt, kInt}, kQslCallBudget),
            std::make_tuple(true, I, int64_t(uint16_t(int16_t(-25536))), 96 + 48, std::string()));
  EXPECT_EQ(std::get<2>(outcome("GAP", true, {kInt, kInt, kText}, kQslCallBudget)), 20001);
}

TEST_F(Interp, ProvedLocalsOnlyWhereEveryWayInAgrees) {
  QobAsm a;
  a.End();
  const int L = STYP_LONGINT, I = STYP_INT, S = STYP_STR;
  // Reads after one block of a longint, an integer and a string: proved
  // or not, by position.
  a.Entry(21, "PROVE", {});
  a.MakeBlock(1, 0, {L, I, S});
  struct Read {
    int type, scope, slot;
    bool proved;
    int32_t at = 0;
  } reads[] = {
      {L, 1, 1, true}, {I, 1, 2, true}, {S, 1, 3, false}, {I, 1, 1, false},
      {I, 2, 2, false}, {I, 1, 4, false}, {L, 1, -1, false},
  };
  for (Read& r : reads) {
    r.at = a.pos();
    a.GetVar(r.type, r.scope, r.slot).u8(kOpPopNull);
  }
  const int32_t put = a.pos();
  a.u8(kOpPushZero).PutVar(I, 1, 2).Return();
  // Two blocks meet at one read: the forged second one (a string in the
  // same scope) reaches it with the same count of cells.
  a.Entry(21, "JOIN", {});
  a.MakeBlock(1, 0, {L});
  a.u8(kOpPushZero);
  int32_t toSecond = a.Jump(kOpGotoIfFalse);
  int32_t join = a.pos();
  a.GetVar(L, 1, 1).PutVar(L, 1, -1).Return();
  a.Bind(toSecond);
  a.MakeBlock(1, 0, {S});
  a.Bind(a.Jump(kOpGoto), join);
  // A loop on two proved longints whose sum of squares wraps.
  a.Entry(21, "SQUARES", {});
  a.MakeBlock(1, 0, {L, L});
  a.u8(kOpPushZero).Keyword(kKwToLong).PutVar(L, 1, 1);
  a.u8(kOpPushZero).Keyword(kKwToLong).PutVar(L, 1, 2);
  int32_t test = a.pos();
  a.GetVar(L, 1, 1).Int(30000).u8(kOpLongOp).u8(kOpLt);
  int32_t done = a.Jump(kOpGotoIfFalse);
  a.GetVar(L, 1, 2).GetVar(L, 1, 1).GetVar(L, 1, 1).u8(kOpLongOp).u8(kOpMul).u8(kOpLongOp).u8(kOpAdd);
  a.PutVar(L, 1, 2);
  a.GetVar(L, 1, 1).Int(1).u8(kOpLongOp).u8(kOpAdd).PutVar(L, 1, 1);
  a.Bind(a.Jump(kOpGoto), test);
  a.Bind(done);
  a.GetVar(L, 1, 2).PutVar(L, 1, -1).Return();
  // A longint argument, proved and checked when the block is made.
  a.Entry(21, "ARG", {L});
  a.MakeBlock(1, 1, {});
  const int32_t argRead = a.pos();
  a.GetVar(L, 1, -1).Int(1).u8(kOpLongOp).u8(kOpAdd).PutVar(L, 1, -2).Return();
  Load(a);

  VmRoutine prove{}, joined{}, squares{};
  ASSERT_TRUE(QslRoutine("PROVE", &prove, nullptr));
  ASSERT_TRUE(QslRoutine("JOIN", &joined, nullptr));
  ASSERT_TRUE(QslRoutine("SQUARES", &squares, nullptr));
  std::shared_ptr<const QslVerified> v = QslFindVerified(prove.codeBase);
  ASSERT_TRUE(v);
  for (const Read& r : reads)
    EXPECT_EQ(v->ops[size_t(r.at)] == kFuseGetLocal, r.proved) << r.type << " " << r.scope << " " << r.slot;
  EXPECT_EQ(v->ops[size_t(put + 1)], kFusePutLocal);
  EXPECT_EQ(v->ops[size_t(join)], kFuseVarMove);
  EXPECT_EQ(v->DecodedAt(join).var[0].scope & kProvedLocal, 0);
  EXPECT_TRUE(v->EntrySafe(prove.start));
  EXPECT_FALSE(v->EntrySafe(reads[0].at));

  // The way through the second block reads its string by the checks.
  LogCapture log;
  Push_long(7, exec);
  Run("JOIN");
  EXPECT_EQ(exec->frameCount, 0);
  EXPECT_EQ(exec->stackSz, 96 + 48) << log.text();
  while (exec->stackSz > 96) Pop_nul(exec);

  uint32_t want = 0;
  for (uint32_t i = 0; i < 30000; i++) want += i * i;
  for (int budget : {1, 2, 3, kQslCallBudget}) {
    Push_long(-5, exec);
    ASSERT_TRUE(Run("SQUARES", budget)) << budget;
    EXPECT_EQ(Pop_long(exec), int32_t(want)) << budget;
    EXPECT_EQ(exec->stackSz, 96);
  }

  // The argument read as proved; a call-in that pushes a real instead
  // runs checked and reads the real's bits as the checked read does.
  EXPECT_NE(v->DecodedAt(argRead).var[0].scope & kProvedLocal, 0);
  EXPECT_EQ(v->DecodedAt(argRead).var[2].scope & kProvedLocal, 0);
  Push_long(0, exec);
  Push_long(41, exec);
  ASSERT_TRUE(Run("ARG"));
  EXPECT_EQ(Pop_long(exec), 42);
  Push_long(0, exec);
  Push_real(1.1, exec);
  ASSERT_TRUE(Run("ARG"));
  EXPECT_EQ(Pop_long(exec), -1717986917);
  EXPECT_EQ(exec->stackSz, 96);

  // A call-in that starts past the block (a forged start): its frame runs
  // checked and ends with the error, not a read through no marker.
  VmRoutine forged = prove;
  forged.start = reads[0].at;
  LogCapture entered;
  Push_int(7, exec);
  EXPECT_FALSE(DoExecQsl(nullptr, &forged, kQslCallBudget));
  EXPECT_EQ(entered.count("runtime error, qsl stack is:GetVarAdr has failed"), 1) << entered.text();
  EXPECT_EQ(exec->frameCount, 0);
}

// The register operations a part is given are its own whatever the thread
// verified before it (a part with more of them, none, or fewer), and the
// record holds as many bytes as when verified first.
TEST_F(Interp, RegisterOperationsDoNotDependOnThePartsVerifiedBefore) {
  auto part = [](int statements) {
    QobAsm a;
    a.End();
    a.Entry(21, "STEPS", {}, 0);
    a.MakeBlock(1, 0, {STYP_LONGINT, STYP_LONGINT});
    for (int k = 0; k < statements; k++)
      a.GetVar(STYP_LONGINT, 1, 2).Int(int16_t(k)).u8(kOpLongOp).u8(kOpAdd).PutVar(STYP_LONGINT, 1, 1);
    a.GetVar(STYP_LONGINT, 1, 1).PutVar(STYP_LONGINT, 1, -1).Return();
    return a.Body();
  };
  auto verify = [](const std::string& body, QslVerified* v) {
    char why[160];
    return QslVerifyCode(reinterpret_cast<const unsigned char*>(body.data()), int32_t(body.size()), v, why,
                         int(sizeof why));
  };
  const std::string small = part(3), large = part(3000), none = part(0);
  QslVerified alone;
  ASSERT_TRUE(verify(small, &alone));
  ASSERT_EQ(alone.regOps.size(), 3u * 2);  // each statement: its operation and its way record
  for (const std::string* before : {&large, &none, &small, &large}) {
    QslVerified first, again;
    ASSERT_TRUE(verify(*before, &first));
    ASSERT_TRUE(verify(small, &again));
    ASSERT_EQ(again.regOps.size(), alone.regOps.size());
    EXPECT_EQ(std::memcmp(again.regOps.data(), alone.regOps.data(), alone.regOps.size() * sizeof(QslRegOp)), 0);
    EXPECT_EQ(again.Bytes(), alone.Bytes());
  }
}

// A straight run through instructions longer than eight bytes (Val, whose
// operand bytes here are each a Byte opcode, followed by a Pop Null) finds
// the instruction after each where it starts, and names an underflow right
// after them at its own offset.
TEST_F(Interp, StraightRunsStepOverInstructionsLongerThanEightBytes) {
  for (bool underflow : {false, true}) {
    QobAsm a;
    a.End();
    a.Entry(21, "LONGRUN", {}, 0);
    a.MakeBlock(1, 0, {STYP_INT});
    std::vector<int32_t> starts;
    auto pair = [&] {
      starts.push_back(a.pos());
      a.GetVar(STYP_INT, 1, 1);
      starts.push_back(a.pos());
      a.PutVar(STYP_INT, 1, 1);
    };
    for (int k = 0; k < 4; k++) pair();
    for (int k = 0; k < 3; k++) {
      starts.push_back(a.pos());
      a.u8(kOpVal);
      for (int b = 0; b < 16; b++) a.u8(kOpByte);
      starts.push_back(a.pos());
      a.u8(kOpPopNull);
    }
    const int32_t extra = a.pos();
    if (underflow) a.u8(kOpPopNull);
    for (int k = 0; k < 8; k++) pair();
    a.Return();
    const std::string body = a.Body();
    QslVerified v;
    char why[160] = "";
    const bool ok = QslVerifyCode(reinterpret_cast<const unsigned char*>(body.data()), int32_t(body.size()), &v, why,
                                  int(sizeof why));
    if (underflow) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(std::string(why), "stack underflow (Pop Null) at code offset " + std::to_string(extra));
      continue;
    }
    ASSERT_TRUE(ok) << why;
    for (int32_t at : starts) EXPECT_TRUE(v.IsStart(at)) << at;
    for (int32_t at : starts) {
      if (uint8_t(body[size_t(at)]) != kOpVal) continue;
      for (int32_t b = at + 1; b < at + 17; b++) EXPECT_FALSE(v.IsStart(b)) << b;
    }
  }
}

}  // namespace

// A run of longint locals that holds an instruction the register
// operations do not stand for (a comparison kept as a value, a conversion
// other than to longint, a division, a real sum kept as a real, another
// inline, an element of an array of integers) is no register group: it
// runs as its instructions and gives what the same code gives unverified,
// at every slice budget. The same run with the instruction the operations
// take (the control) is a group and gives the same as unverified too.
TEST_F(Interp, RunsWithAnInstructionNoRegisterOperationTakesRunAsTheirInstructions) {
  const int L = STYP_LONGINT, I = STYP_INT;
  struct Shape {
    const char* name;
    bool group;
    // Lays the statement's instructions after Get Var x (slot 1, 7) and
    // Get Var y (slot 2, 3); it ends with the value on top, stored into
    // slot 3 and returned.
    void (*tail)(QobAsm&);
  };
  const Shape shapes[] = {
      {"ADD", true, [](QobAsm& a) { a.u8(kOpLongOp).u8(kOpAdd); }},
      {"MODADD", true, [](QobAsm& a) { a.Inline(kInMod).GetVar(STYP_LONGINT, 1, 2).u8(kOpLongOp).u8(kOpAdd); }},
      {"CMPVALUE", false, [](QobAsm& a) { a.u8(kOpLongOp).u8(kOpGt).Keyword(kKwToLong); }},
      {"TOINT", false, [](QobAsm& a) { a.u8(kOpLongOp).u8(kOpSub).Keyword(kKwToInt).Keyword(kKwToLong); }},
      {"DIV", false, [](QobAsm& a) { a.u8(kOpLongOp).u8(kOpDiv); }},
      {"REALSUM", false, [](QobAsm& a) { a.u8(kOpRealOp).u8(kOpAdd).Keyword(kKwToReal).Keyword(kKwToLong); }},
      {"OTHERINLINE", false, [](QobAsm& a) { a.Inline(kInTestBit).Keyword(kKwToLong); }},
      {"INTARRAY", false,
       [](QobAsm& a) { a.u8(kOpLongOp).u8(kOpSub).VarOp(kOpGetArrVar, STYP_INT, 1, 4).Keyword(kKwToLong); }},
  };
  QobAsm a;
  a.End();
  std::vector<int32_t> starts;
  for (const Shape& s : shapes) {
    a.Entry(21, s.name, {}, L);
    a.MakeBlockBegin(1, 0).Decl(L).Decl(L).Decl(L).Decl(I, 1).EndDecls();
    a.Int(7).Keyword(kKwToLong).PutVar(L, 1, 1).Int(3).Keyword(kKwToLong).PutVar(L, 1, 2);
    // The array of integers gets elements 0..4 (each its index times 5).
    for (int k = 0; k < 5; k++) a.Int(k).Int(5 * k).VarOp(kOpPutArrVar, I, 1, 4);
    starts.push_back(a.pos());
    a.GetVar(L, 1, 1).GetVar(L, 1, 2);
    s.tail(a);
    a.PutVar(L, 1, 3).GetVar(L, 1, 3).PutVar(L, 1, -1).Return();
  }
  const std::string body = a.Body();
  Load(a);
  std::shared_ptr<const QslVerified> v = VerifiedRoutine(shapes[0].name);
  ASSERT_TRUE(v);
  for (size_t k = 0; k < std::size(shapes); k++)
    EXPECT_EQ(v->ops[size_t(starts[k])] == kFuseRegGroup, shapes[k].group) << shapes[k].name;

  auto outcome = [&](const char* name, bool verified, int budget) {
    VmRoutine r{};
    EXPECT_TRUE(QslRoutine(name, &r, nullptr));
    if (!verified) r.codeBase = reinterpret_cast<const unsigned char*>(body.data());
    Push_long(0, exec);
    LogCapture log;
    const bool ok = DoExecQsl(nullptr, &r, budget);
    const int32_t result = Pop_long(exec);
    EXPECT_EQ(exec->frameCount, 0) << name;
    EXPECT_EQ(exec->stackSz, 96) << name;
    return std::make_tuple(ok, ok ? result : 0, log.text().find("runtime error") != std::string::npos);
  };
  for (const Shape& s : shapes) {
    for (int budget : {1, 2, 3, 5, kQslCallBudget}) {
      const auto ran = outcome(s.name, true, budget);
      EXPECT_TRUE(std::get<0>(ran)) << s.name << " " << budget;
      EXPECT_EQ(ran, outcome(s.name, false, budget)) << s.name << " " << budget;
    }
  }
}
