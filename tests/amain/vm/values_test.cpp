// Script values through the instructions that handle them: typed
// operators, fields of records, rows and blocks, components, arrays,
// vectors, transaction variables, assignment and its ownership rules.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>

#include "vm/m4areas.h"
#include "amain/dictdecl.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/stringhash.h"
#include "defs/d8lookup.h"
#include "vm/m4rectable.h"
#include "values/m4xml.h"
#include "vm/m4arrays.h"
#include "vm/m4recval.h"
#include "vm/m4remotewire.h"
#include "wire/c4memreader.h"
#include "vm/m4valops.h"
#include "vm/m4vars.h"
#include "vmfixture.h"

namespace {

using namespace dictdecl;

class ValuesTest : public VmTest {
 public:
  void SetUp() override {
    VmTest::SetUp();
    ResetDataDictionary();
    Declare({{RecordBegin, "VmRc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 30},
             {RecordField, "Amount", M4Val}, {RecordField, "Qty", M4Int}, {RecordField, "Flag", M4Bool},
             {RecordField, "Seq", M4ULong64}, {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1},
             {ArrayField, "stp", M4Int}, {ArrayField, "Code", M4Str, 20}, {ArrayField, "Num", M4Long}, {EndArray},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "VmOther"}, {RecordField, "SerNr", M4Long}, {RecordField, "Note", M4Str, 200},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{BlockBegin, "VmBlock"}, {RecordField, "Name", M4Str, 30}, {RecordField, "Count", M4Long},
             {EndBlock}});
    rc = NameToVc(ggp, "VmRc");
    ASSERT_NE(rc, nullptr);
  }
  void TearDown() override {
    VmTest::TearDown();
    ResetDataDictionary();
  }

  int Field(const char* name) { return GetRecordAccess()->FieldNumber(rc, nullptr, false, name); }

  // Runs body in a routine whose result (of type) goes to a cell pushed
  // as init; returns false when the run failed.
  bool RunResult(int type, const std::function<void(QobAsm&)>& body) {
    QobAsm a;
    a.Entry(21, "T", {}, 0);
    body(a);
    a.PutVar(type, 1, -1).Return();
    Load(a);
    return Run("T");
  }
  // A routine that only runs body (it must leave the stack balanced).
  bool RunBody(const std::function<void(QobAsm&)>& body) {
    QobAsm a;
    a.Entry(21, "T", {}, 0);
    body(a);
    a.Return();
    Load(a);
    return Run("T");
  }

  FileDesc2* rc = nullptr;
};

QobAsm& PushLong(QobAsm& a, const char* text) { return a.Str(text).Keyword(7); }
QobAsm& PushUlong(QobAsm& a, const char* text) { return a.Str(text).Keyword(11); }

// ---- Typed operators ----

struct LongCase {
  const char* a;
  const char* b;
  int op;
  int want;
};

TEST_F(ValuesTest, LongintOperatorsWrapAndDivideSafely) {
  const LongCase cases[] = {
      {"7", "-2", kOpDiv, -3},          {"0", "5", kOpDiv, 0},
      {"5", "0", kOpDiv, 0},            {"-2147483648", "-1", kOpDiv, INT_MIN},
      {"65536", "65536", kOpMul, 0},    {"2147483647", "1", kOpAdd, INT_MIN},
      {"-2147483648", "1", kOpSub, INT_MAX}, {"3", "4", kOpLt, 1},
      {"3", "4", kOpEq, 0},             {"-1", "1", kOpGt, 0},
  };
  for (const LongCase& c : cases) {
    Push_long(0, exec);
    ASSERT_TRUE(RunResult(STYP_LONGINT, [&](QobAsm& a) {
      a.MakeBlock(1, 0, {});
      PushLong(a, c.a);
      PushLong(a, c.b);
      a.u8(kOpLongOp).u8(c.op);
      if (c.op >= kOpGt) a.Keyword(7);
    })) << c.a << " op " << c.op << " " << c.b;
    EXPECT_EQ(Pop_long(exec), c.want) << c.a << " op " << c.op << " " << c.b;
  }
  Push_long(0, exec);
  ASSERT_TRUE(RunResult(STYP_LONGINT, [&](QobAsm& a) {
    a.MakeBlock(1, 0, {});
    PushLong(a, "-2147483648").u8(kOpLongOp).u8(kOpNeg);
  }));
  EXPECT_EQ(Pop_long(exec), INT_MIN);
}

// Operands of mixed number types, as compiled expressions leave them:
// 16-bit integers, longints and reals in one operation, a real converted
// to a longint (truncated, saturated), mod of mixed operands, and integer
// and longint variables assigned from each other's type.
TEST_F(ValuesTest, MixedNumberOperandsAndAssignments) {
  struct Case {
    const char* what;
    std::function<void(QobAsm&)> body;
    int want;
    std::vector<int> locals = {};
  } cases[] = {
      {"int * long as reals", [](QobAsm& a) { PushLong(a.Int(2), "5").u8(kOpRealOp).u8(kOpMul).Keyword(7); }, 10},
      {"long - real truncates",
       [](QobAsm& a) { PushLong(a, "7").Int(5).Keyword(4).Int(2).Keyword(4).u8(kOpRealOp).u8(kOpDiv)
                           .u8(kOpRealOp).u8(kOpSub).Keyword(7); },
       4},
      {"real compare of int and long",
       [](QobAsm& a) { PushLong(a.Int(1), "2").u8(kOpRealOp).u8(kOpLt).Keyword(7); }, 1},
      {"real to long saturates",
       [](QobAsm& a) { PushLong(PushLong(a, "2000000000"), "2").u8(kOpRealOp).u8(kOpMul).Keyword(7); }, INT_MAX},
      {"int and long longint compare",
       [](QobAsm& a) { PushLong(a.Int(-1), "-1").u8(kOpLongOp).u8(kOpEq).Keyword(7); }, 1},
      {"mod of int and long", [](QobAsm& a) { PushLong(a.Int(-7), "3").Inline(kInMod); }, -1},
      {"variables of the other type", [](QobAsm& a) {
         a.Int(-5).PutVar(STYP_LONGINT, 1, 1);
         PushLong(a, "65537").PutVar(STYP_INT, 1, 2);
         a.GetVar(STYP_LONGINT, 1, 1).GetVar(STYP_INT, 1, 2).u8(kOpLongOp).u8(kOpAdd);
       }, -4, {STYP_LONGINT, STYP_INT}},
  };
  for (const Case& c : cases) {
    Push_long(0, exec);
    ASSERT_TRUE(RunResult(STYP_LONGINT, [&](QobAsm& a) {
      a.MakeBlock(1, 0, c.locals);
      c.body(a);
    })) << c.what;
    EXPECT_EQ(Pop_long(exec), c.want) << c.what;
  }
  // A string where a longint variable is assigned stays a run-time error.
  Push_long(0, exec);
  EXPECT_FALSE(RunResult(STYP_LONGINT, [](QobAsm& a) {
    a.MakeBlock(1, 0, {STYP_LONGINT});
    a.Str("x").PutVar(STYP_LONGINT, 1, 1);
    a.GetVar(STYP_LONGINT, 1, 1);
  }));
}

// A value variable takes a value, a longint, an integer, a real and a
// text, each stored, read back and copied to a second value variable; a
// value stored into a longint variable stays a run-time error.
TEST_F(ValuesTest, ValueVariablesTakeEveryNumberTypeAndReadBack) {
  m4val seven;
  SetM4IntVal(&seven, 7);
  const std::string sevenBytes(reinterpret_cast<const char*>(seven.b), 16);
  struct Case {
    const char* what;
    std::function<void(QobAsm&)> push;
    double want;
  } cases[] = {
      {"value", [&](QobAsm& a) { a.u8(kOpVal).bytes(sevenBytes); }, 7},
      {"longint", [](QobAsm& a) { PushLong(a, "-70000"); }, -70000},
      {"integer", [](QobAsm& a) { a.Int(-12); }, -12},
      {"real", [](QobAsm& a) { a.Int(5).Keyword(4); }, 5},
      {"text", [](QobAsm& a) { a.Str("2.5"); }, 2.5},
  };
  for (const Case& c : cases) {
    m4val zero;
    SetM4IntVal(&zero, 0);
    Push_val(zero, exec);
    ASSERT_TRUE(RunResult(STYP_VAL, [&](QobAsm& a) {
      a.MakeBlock(1, 0, {STYP_VAL, STYP_VAL});
      c.push(a);
      a.PutVar(STYP_VAL, 1, 1).GetVar(STYP_VAL, 1, 1).PutVar(STYP_VAL, 1, 2);
      a.GetVar(STYP_VAL, 1, 2);
    })) << c.what;
    m4val got;
    Pop_val(&got, exec);
    EXPECT_DOUBLE_EQ(ValAsDouble(&got), c.want) << c.what;
  }
  Push_long(0, exec);
  EXPECT_FALSE(RunResult(STYP_LONGINT, [&](QobAsm& a) {
    a.MakeBlock(1, 0, {STYP_LONGINT});
    a.u8(kOpVal).bytes(sevenBytes).PutVar(STYP_VAL, 1, 1);
    a.GetVar(STYP_LONGINT, 1, 1);
  }));
}

TEST_F(ValuesTest, RealUlongAndTimeOperators) {
  Push_real(1, exec);
  ASSERT_TRUE(RunResult(STYP_REAL, [](QobAsm& a) {
    a.MakeBlock(1, 0, {});
    a.Int(3).Keyword(4).Int(0).Keyword(4).u8(kOpRealOp).u8(kOpDiv);
  }));
  EXPECT_EQ(Pop_real(exec), 0.0);

  Push_ulong64(0, exec);
  ASSERT_TRUE(RunResult(STYP_ULONG64, [](QobAsm& a) {
    a.MakeBlock(1, 0, {});
    PushUlong(a, "1");
    PushUlong(a, "2").u8(kOpUlong64Op).u8(kOpSub);
  }));
  EXPECT_EQ(Pop_ulong64(exec), 18446744073709551615ull);

  // Unsigned order: 2^64 - 1 (the negation of 1) is above 1.
  Push_bool(0, exec);
  ASSERT_TRUE(RunResult(STYP_BOOL, [](QobAsm& a) {
    a.MakeBlock(1, 0, {});
    PushUlong(a, "1");
    PushUlong(a, "1").u8(kOpUlong64Op).u8(kOpNeg).u8(kOpUlong64Op).u8(kOpLt);
  }));
  EXPECT_EQ(Pop_int(exec), 1);

  Push_bool(0, exec);
  ASSERT_TRUE(RunResult(STYP_BOOL, [](QobAsm& a) {
    a.MakeBlock(1, 0, {});
    a.Str("09:00:00").Keyword(9).Str("10:00:00").Keyword(9).u8(kOpTimeOp).u8(kOpLt);
  }));
  EXPECT_EQ(Pop_int(exec), 1);

  // An unknown operator consumes its byte and leaves the operands.
  Push_long(0, exec);
  ASSERT_TRUE(RunResult(STYP_LONGINT, [](QobAsm& a) {
    a.MakeBlock(1, 0, {});
    PushLong(a, "5");
    PushLong(a, "6").u8(kOpLongOp).u8(13).u8(kOpLongOp).u8(kOpAdd);
  }));
  EXPECT_EQ(Pop_long(exec), 11);
}

// ---- Declarations, stack jobs ----

TEST_F(ValuesTest, DeclarationsGiveBlankValues) {
  Push_long(0, exec);
  ASSERT_TRUE(RunResult(STYP_LONGINT, [](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_LONGINT).Decl(STYP_STR).i16(0).Decl(STYP_DURATION).EndDecls();
    a.GetVar(STYP_LONGINT, 1, 1);
  }));
  EXPECT_EQ(Pop_long(exec), -1);

  // A vector of references has no value rule: refused.
  EXPECT_FALSE(RunBody([](QobAsm& a) { a.MakeBlockBegin(1, 0).Decl(STYP_REF, 0, 1).EndDecls(); }));
  EXPECT_FALSE(RunBody([](QobAsm& a) { a.MakeBlockBegin(1, 0).Decl(STYP_RECORD).pstr("NoSuchVc").EndDecls(); }));
}

TEST_F(ValuesTest, DupTosCopiesStringsAndValLiteralPushes) {
  const std::string text(40, 'x');
  Push_bytes("", 0, exec);
  ASSERT_TRUE(RunResult(STYP_STR, [&](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_STR).i16(0).EndDecls();
    a.Str(text).u8(kOpDupTos).PutVar(STYP_STR, 1, 1);
    a.Str("y").StrOp(kOpConcat).GetVar(STYP_STR, 1, 1).StrOp(kOpConcat);
  }));
  hstring got;
  Pop_m4str(got, exec);
  EXPECT_EQ(std::string(got.data(), size_t(got.length())), text + "y" + text);

  m4val seven;
  SetM4IntVal(&seven, 7);
  Push_long(0, exec);
  ASSERT_TRUE(RunResult(STYP_LONGINT, [&](QobAsm& a) {
    a.MakeBlock(1, 0, {});
    a.u8(kOpVal).bytes(std::string(reinterpret_cast<const char*>(seven.b), 16)).Keyword(7);
    a.Int(1).u8(kOpPopNull);
  }));
  EXPECT_EQ(Pop_long(exec), 7);
}

// ---- Fields ----

TEST_F(ValuesTest, RecordFieldsReadAndWrittenByNumber) {
  const int serNr = Field("SerNr"), name = Field("Name"), qty = Field("Qty"), flag = Field("Flag");
  auto record = [](QobAsm& a) { a.MakeBlockBegin(1, 0).Decl(STYP_RECORD).pstr("VmRc").EndDecls(); };
  Push_bytes("", 0, exec);
  ASSERT_TRUE(RunResult(STYP_STR, [&](QobAsm& a) {
    record(a);
    PushLong(a, "42").VarOp(kOpPutField, STYP_LONGINT, 1, 1).i16(serNr);
    a.Str(std::string(35, 'n')).VarOp(kOpPutField, STYP_STR, 1, 1).i16(name);
    // A long stored into an integer field goes through its text.
    PushLong(a, "17").VarOp(kOpPutField, STYP_LONGINT, 1, 1).i16(qty);
    a.Inline(kInTrue).VarOp(kOpPutField, STYP_BOOL, 1, 1).i16(flag);
    a.VarOp(kOpGetField, STYP_LONGINT, 1, 1).i16(serNr).Keyword(5);
    a.VarOp(kOpGetField, STYP_STR, 1, 1).i16(name).StrOp(kOpConcat);
    a.VarOp(kOpGetField, STYP_INT, 1, 1).i16(qty).Keyword(5).StrOp(kOpConcat);
    // A boolean field reads as its text.
    a.VarOp(kOpGetField, STYP_BOOL, 1, 1).i16(flag).StrOp(kOpConcat);
  }));
  hstring got;
  Pop_m4str(got, exec);
  std::string s(got.data(), size_t(got.length()));
  EXPECT_EQ(s.substr(0, 37), "42" + std::string(35, 'n'));
  EXPECT_EQ(s.substr(37, 2), "17");

  // Field numbers come from byte code: one outside the register ends the
  // run, it does not stop the program.
  EXPECT_FALSE(RunBody([&](QobAsm& a) {
    record(a);
    a.VarOp(kOpGetField, STYP_LONGINT, 1, 1).i16(999).u8(kOpPopNull);
  }));
}

TEST_F(ValuesTest, PlainNumberFieldsThroughPointersAndMismatchedTypes) {
  // Longint and integer fields are read and written in place when the
  // value and the field agree in type; every other pairing converts as
  // before. Variable 2 points to the record of variable 1.
  const int serNr = Field("SerNr"), qty = Field("Qty");
  struct Case {
    const char* what;
    std::function<void(QobAsm&)> body;
    int want;
  };
  const Case cases[] = {
      {"integer through the pointer, read directly", [&](QobAsm& a) {
         a.Int(-7).VarOp(kOpPutField, STYP_INT, 1, 2).i16(qty);
         a.VarOp(kOpGetField, STYP_INT, 1, 1).i16(qty).Keyword(7);
       }, -7},
      {"longint directly, read through the pointer", [&](QobAsm& a) {
         PushLong(a, "-2147483648").VarOp(kOpPutField, STYP_LONGINT, 1, 1).i16(serNr);
         a.VarOp(kOpGetField, STYP_LONGINT, 1, 2).i16(serNr);
       }, INT_MIN},
      {"an integer value stored by a longint store", [&](QobAsm& a) {
         a.Int(300).VarOp(kOpPutField, STYP_LONGINT, 1, 2).i16(serNr);
         a.VarOp(kOpGetField, STYP_LONGINT, 1, 1).i16(serNr);
       }, 300},
      {"an integer field read as a longint", [&](QobAsm& a) {
         a.Int(12).VarOp(kOpPutField, STYP_INT, 1, 1).i16(qty);
         a.VarOp(kOpGetField, STYP_LONGINT, 1, 2).i16(qty);
       }, 12},
      {"a longint field read as an integer", [&](QobAsm& a) {
         PushLong(a, "70000").VarOp(kOpPutField, STYP_LONGINT, 1, 1).i16(serNr);
         a.VarOp(kOpGetField, STYP_INT, 1, 1).i16(serNr).Keyword(7);
       }, int16_t(70000)},
  };
  for (const Case& c : cases) {
    Push_long(0, exec);
    ASSERT_TRUE(RunResult(STYP_LONGINT, [&](QobAsm& a) {
      a.MakeBlockBegin(1, 0).Decl(STYP_RECORD).pstr("VmRc").EndDecls();
      a.GetVar(STYP_RECORD, 1, 1);  // variable 2
      c.body(a);
    })) << c.what;
    EXPECT_EQ(Pop_long(exec), c.want) << c.what;
  }
}

TEST_F(ValuesTest, FieldBindingsWriteThroughToTheRecord) {
  const int serNr = Field("SerNr");
  Push_long(0, exec);
  ASSERT_TRUE(RunResult(STYP_LONGINT, [&](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_RECORD).pstr("VmRc").EndDecls();
    a.VarOp(kOpRefField, 0, 1, 1).i16(serNr);  // variable 2: the binding
    PushLong(a, "99").PutVar(STYP_LONGINT, 1, 2);
    a.VarOp(kOpGetField, STYP_LONGINT, 1, 1).i16(serNr);
  }));
  EXPECT_EQ(Pop_long(exec), 99);
}

TEST_F(ValuesTest, TextStoresIntoBlocksConvertFirst) {
  // A 64-bit number stored into a block's string field: its text, never
  // its bytes read as a string pointer.
  BlockDesc* block = NameToBlock("VmBlock");
  const int name = GetRecordAccess()->FieldNumber(nullptr, block, false, "Name");
  Push_bytes("", 0, exec);
  ASSERT_TRUE(RunResult(STYP_STR, [&](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_RECORD).pstr("VmBlock").EndDecls();
    PushUlong(a, "12345").VarOp(kOpPutField, STYP_ULONG64, 1, 1).i16(name);
    a.VarOp(kOpGetField, STYP_STR, 1, 1).i16(name);
  }));
  hstring got;
  Pop_m4str(got, exec);
  EXPECT_EQ(std::string(got.data(), size_t(got.length())), "12345");
}

TEST_F(ValuesTest, StoresIntoNothingStillPopTheValue) {
  // Put Field into a variable that is no record, and Put Part with an
  // unknown component: the value goes, the stack stays balanced.
  EXPECT_TRUE(RunBody([](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_INT).Decl(STYP_DATE).EndDecls();
    a.Int(5).VarOp(kOpPutField, STYP_INT, 1, 1).i16(0);
    a.Int(5).VarOp(kOpPutPart, STYP_DATE, 1, 2).u8(7);
  }));
  // Get Field of a record array element that holds no record yet: one
  // blank cell of the requested type.
  const int serNr = Field("SerNr");
  Push_long(5, exec);
  ASSERT_TRUE(RunResult(STYP_LONGINT, [&](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_RECORD, 1).pstr("VmRc").Decl(STYP_RECORD).pstr("VmRc").EndDecls();
    PushLong(a, "3").GetVar(STYP_RECORD, 1, 2).VarOp(kOpPutArrVar, STYP_RECORD, 1, 1);
    PushLong(a, "0").VarOp(kOpGetArrVar, STYP_RECORD, 1, 1);  // variable 3
    a.VarOp(kOpGetField, STYP_LONGINT, 1, 3).i16(serNr);
  }));
  EXPECT_EQ(Pop_long(exec), -1);
}

TEST_F(ValuesTest, ComponentsOfDatesAndRoundoffs) {
  Push_int(0, exec);
  ASSERT_TRUE(RunResult(STYP_INT, [](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_DATE).Decl(STYP_ROUNDOFF).EndDecls();
    a.Int(2026).VarOp(kOpPutPart, STYP_DATE, 1, 1).u8(0);
    a.Int(12).VarOp(kOpPutPart, STYP_DATE, 1, 1).u8(1);
    a.Int(2).VarOp(kOpPutPart, STYP_ROUNDOFF, 1, 2).u8(1);
    a.VarOp(kOpGetPart, STYP_DATE, 1, 1).u8(0).VarOp(kOpGetPart, STYP_DATE, 1, 1).u8(1).IntOp(kOpAdd);
    a.VarOp(kOpGetPart, STYP_DATE, 1, 1).u8(3).IntOp(kOpAdd);  // no component 3: 0
    a.VarOp(kOpGetPart, STYP_ROUNDOFF, 1, 2).u8(0).IntOp(kOpAdd);  // decimals 7
    a.VarOp(kOpGetPart, STYP_ROUNDOFF, 1, 2).u8(1).IntOp(kOpAdd);
  }));
  EXPECT_EQ(Pop_int(exec), 2026 + 12 + 7 + 2);
  // A type byte that disagrees with the variable is refused.
  EXPECT_FALSE(RunBody([](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_LONGINT).EndDecls();
    a.Int(1).VarOp(kOpPutPart, STYP_DATE, 1, 1).u8(0);
  }));
}

// ---- Arrays and vectors ----

TEST_F(ValuesTest, ArraysGrowWithBlanksAndReadBlanksOutside) {
  Push_long(0, exec);
  ASSERT_TRUE(RunResult(STYP_LONGINT, [](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_LONGINT, 1).EndDecls();
    PushLong(a, "5");
    PushLong(a, "50").VarOp(kOpPutArrVar, STYP_LONGINT, 1, 1);
    a.VarOp(kOpGetPart, STYP_ARR, 1, 1).u8(0);                        // 6
    PushLong(a, "2").VarOp(kOpGetArrVar, STYP_LONGINT, 1, 1).u8(kOpLongOp).u8(kOpAdd);   // -1
    PushLong(a, "10").VarOp(kOpGetArrVar, STYP_LONGINT, 1, 1).u8(kOpLongOp).u8(kOpAdd);  // -1
    PushLong(a, "5").VarOp(kOpGetArrVar, STYP_LONGINT, 1, 1).u8(kOpLongOp).u8(kOpAdd);   // 50
    a.VarOp(kOpGetPart, STYP_ARR, 1, 1).u8(0).u8(kOpLongOp).u8(kOpMul);                  // still 6
  }));
  EXPECT_EQ(Pop_long(exec), (6 - 1 - 1 + 50) * 6);

  // The type byte must be the array's own element type.
  EXPECT_FALSE(RunBody([](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_LONGINT, 1).EndDecls();
    PushLong(a, "0").VarOp(kOpGetArrVar, STYP_STR, 1, 1).u8(kOpPopNull);
  }));
}

TEST_F(ValuesTest, ArrayAssignmentCopiesStringsDeeply) {
  Push_bytes("", 0, exec);
  ASSERT_TRUE(RunResult(STYP_STR, [](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_STR, 1).i16(0).Decl(STYP_STR, 1).i16(0).EndDecls();
    PushLong(a, "1").Str(std::string(30, 'a')).VarOp(kOpPutArrVar, STYP_STR, 1, 1);
    a.GetVar(STYP_ARR, 1, 1).PutVar(STYP_ARR, 1, 2);
    PushLong(a, "1").Str("b").VarOp(kOpPutArrVar, STYP_STR, 1, 1);
    // a := a leaves the array as it is.
    a.GetVar(STYP_ARR, 1, 2).PutVar(STYP_ARR, 1, 2);
    PushLong(a, "1").VarOp(kOpGetArrVar, STYP_STR, 1, 2);
    PushLong(a, "1").VarOp(kOpGetArrVar, STYP_STR, 1, 1).StrOp(kOpConcat);
    PushLong(a, "0").VarOp(kOpGetArrVar, STYP_STR, 1, 2).StrOp(kOpConcat);
  }));
  hstring got;
  Pop_m4str(got, exec);
  EXPECT_EQ(std::string(got.data(), size_t(got.length())), std::string(30, 'a') + "b");
}

TEST_F(ValuesTest, RecordArrayElementsAreChangedInPlaceAndHugeIndexesRefused) {
  const int serNr = Field("SerNr");
  Push_long(0, exec);
  ASSERT_TRUE(RunResult(STYP_LONGINT, [&](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_RECORD, 1).pstr("VmRc").Decl(STYP_RECORD).pstr("VmRc").EndDecls();
    PushLong(a, "8").VarOp(kOpPutField, STYP_LONGINT, 1, 2).i16(serNr);
    PushLong(a, "1").GetVar(STYP_RECORD, 1, 2).VarOp(kOpPutArrVar, STYP_RECORD, 1, 1);
    // An index whose elements would need more than the allocator gives.
    PushLong(a, "100000000").GetVar(STYP_RECORD, 1, 2).VarOp(kOpPutArrVar, STYP_RECORD, 1, 1);
    PushLong(a, "1").VarOp(kOpGetArrVar, STYP_RECORD, 1, 1);  // variable 3: the element
    PushLong(a, "9").VarOp(kOpPutField, STYP_LONGINT, 1, 3).i16(serNr);
    a.VarOp(kOpGetPart, STYP_ARR, 1, 1).u8(0);
    PushLong(a, "1").VarOp(kOpGetArrVar, STYP_RECORD, 1, 1).PutVar(STYP_RECORD, 1, 2);
    a.VarOp(kOpGetField, STYP_LONGINT, 1, 2).i16(serNr);
    PushLong(a, "10").u8(kOpLongOp).u8(kOpMul).u8(kOpLongOp).u8(kOpAdd);
  }));
  // Two elements; the element changed through its pointer, then copied.
  EXPECT_EQ(Pop_long(exec), 2 + 90);
}

TEST_F(ValuesTest, RecordCopiesBetweenRegistersAreRefused) {
  EXPECT_FALSE(RunBody([](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_RECORD).pstr("VmRc").Decl(STYP_RECORD).pstr("VmOther").EndDecls();
    a.GetVar(STYP_RECORD, 1, 2).PutVar(STYP_RECORD, 1, 1);
  }));
  EXPECT_FALSE(RunBody([](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_RECORD, 1).pstr("VmRc").Decl(STYP_RECORD).pstr("VmOther").EndDecls();
    PushLong(a, "0").GetVar(STYP_RECORD, 1, 2).VarOp(kOpPutArrVar, STYP_RECORD, 1, 1);
  }));
}

TEST_F(ValuesTest, VectorKeysIgnoreCaseAndReadsAddKeys) {
  Push_long(0, exec);
  ASSERT_TRUE(RunResult(STYP_LONGINT, [](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_LONGINT, 0, 1).Decl(STYP_LONGINT, 0, 1).EndDecls();
    a.Str("abc");
    PushLong(a, "7").VarOp(kOpPutVecVar, STYP_LONGINT, 1, 1);
    a.GetVar(STYP_VECTOR, 1, 1).PutVar(STYP_VECTOR, 1, 2);
    a.GetVar(STYP_VECTOR, 1, 1).PutVar(STYP_VECTOR, 1, 1);
    a.Str("ABC").VarOp(kOpGetVecVar, STYP_LONGINT, 1, 2);
    a.Str("new").VarOp(kOpGetVecVar, STYP_LONGINT, 1, 1).u8(kOpLongOp).u8(kOpAdd);
  }));
  EXPECT_EQ(Pop_long(exec), 7 - 1);
}

// Keys and values of every length: a long key (a text block of its own)
// finds its element again in another case, a long value comes back whole,
// a key never put reads as the element type's fresh value, and a value of
// another type is converted to the element's on the way in.
TEST_F(ValuesTest, VectorKeysAndValuesOfEveryLength) {
  const std::string longKey = "a key longer than a cell holds in place, " + std::string(40, 'k');
  std::string upperKey = longKey;
  for (char& c : upperKey) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::string longValue(200, 'v');
  Push_cstr("unset", exec);
  ASSERT_TRUE(RunResult(STYP_STR, [&](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_STR, 0, 1).i16(0).EndDecls();
    a.Str(longKey).Str(longValue).VarOp(kOpPutVecVar, STYP_STR, 1, 1);
    a.Str("short").Str("s").VarOp(kOpPutVecVar, STYP_STR, 1, 1);
    a.Str(upperKey).VarOp(kOpGetVecVar, STYP_STR, 1, 1);
    a.Str("SHORT").VarOp(kOpGetVecVar, STYP_STR, 1, 1).StrOp(kOpConcat);
    a.Str("never put").VarOp(kOpGetVecVar, STYP_STR, 1, 1).StrOp(kOpConcat);
  }));
  hstring got;
  Pop_m4str(got, exec);
  EXPECT_EQ(std::string(got.data(), size_t(got.length())), longValue + "s");

  Push_long(0, exec);
  ASSERT_TRUE(RunResult(STYP_LONGINT, [&](QobAsm& a) {
    a.MakeBlockBegin(1, 0).Decl(STYP_LONGINT, 0, 1).EndDecls();
    a.Str(longKey).Int(5).VarOp(kOpPutVecVar, STYP_LONGINT, 1, 1);  // an integer, converted
    a.Str("x");
    PushLong(a, "70000").VarOp(kOpPutVecVar, STYP_LONGINT, 1, 1);
    a.Str("X");
    PushLong(a, "1").VarOp(kOpPutVecVar, STYP_LONGINT, 1, 1);  // the same key in another case
    a.Str(upperKey).VarOp(kOpGetVecVar, STYP_LONGINT, 1, 1);
    a.Str("x").VarOp(kOpGetVecVar, STYP_LONGINT, 1, 1).u8(kOpLongOp).u8(kOpAdd);
  }));
  EXPECT_EQ(Pop_long(exec), 5 + 1);
  EXPECT_EQ(exec->stackSz, 96);
}

// ---- Ownership ----

TEST_F(ValuesTest, SelfAssignmentLeavesValuesIntact) {
  stack_atom arr{};
  arr.type = STYP_ARR;
  arr.arr.elemType = STYP_STR;
  StrBlock long_text{40, const_cast<char*>("0123456789012345678901234567890123456789")};
  ASSERT_TRUE(PutArrArea(&arr.arr.buffer, 2, &long_text, 8, STYP_STR, nullptr));
  Set_var(STYP_ARR, &arr, &arr, exec);
  StrBlock* elem = nullptr;
  GetArrArea(arr.arr.buffer, 2, &elem, 8, STYP_STR, nullptr);
  ASSERT_NE(elem, nullptr);
  EXPECT_EQ(std::string(elem->text, size_t(elem->len)), std::string(long_text.text, 40));
  clear_stack_atom(&arr, STYP_ARR);

  stack_atom vec{};
  vec.type = STYP_VECTOR;
  vec.vec.elemType = STYP_LONGINT;
  vec.vec.map = new stringhash(dispose_stack_atom, dup_stack_atom);
  stack_atom seven;
  init_stack_atom(&seven, STYP_LONGINT);
  seven.lval = 7;
  hstring key;
  key.copyc("k");
  vec.vec.map->insert_utag(key, dup_stack_atom(&seven));
  Set_var(STYP_VECTOR, &vec, &vec, exec);
  auto* found = static_cast<stack_atom*>(vec.vec.map->find_utag(key));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->lval, 7);
  clear_stack_atom(&vec, STYP_VECTOR);

  stack_atom area, node;
  init_stack_atom(&area, STYP_AREA);
  m4area* before = area.area;
  Set_var(STYP_AREA, &area, &area, exec);
  EXPECT_EQ(area.area, before);
  clear_stack_atom(&area, STYP_AREA);
  init_stack_atom(&node, STYP_XML);
  Set_var(STYP_XML, &node, &node, exec);
  ASSERT_NE(node.xnode, nullptr);
  clear_stack_atom(&node, STYP_XML);
}

TEST_F(ValuesTest, AreaAssignmentGivesEachVariableItsOwnArea) {
  stack_atom a, b;
  init_stack_atom(&a, STYP_AREA);
  init_stack_atom(&b, STYP_AREA);
  Push_stackref(&a, exec);
  PutAreaVar(exec, &b);
  EXPECT_NE(b.area, a.area);
  clear_stack_atom(&a, STYP_AREA);
  clear_stack_atom(&b, STYP_AREA);
  // Through byte code: both variables are freed at the return, once each;
  // a := a keeps the area.
  EXPECT_TRUE(RunBody([](QobAsm& as) {
    as.MakeBlockBegin(1, 0).Decl(STYP_AREA).Decl(STYP_AREA).EndDecls();
    as.VarOp(kOpRefVar, 0, 1, 1).PutVar(STYP_AREA, 1, 2);
    as.VarOp(kOpRefVar, 0, 1, 1).PutVar(STYP_AREA, 1, 1);
  }));
}

// ---- Transaction variables ----

TEST_F(ValuesTest, TransactionVariablesAreSharedWithNativeCode) {
  exec->varPool = NewVarPool();
  hstring name, none;
  name.copyc("Total");
  TransVar* total = AddVpVar(exec->varPool, name, STYP_LONGINT, none);
  ASSERT_NE(total, nullptr);
  total->cell.lval = 40;
  Push_long(0, exec);
  ASSERT_TRUE(RunResult(STYP_LONGINT, [](QobAsm& a) {
    a.MakeBlock(1, 0, {});
    a.u8(kOpGetTransVar).pstr("TOTAL").u8(STYP_LONGINT).pstr("").u8(STYP_LONGINT);
    PushLong(a, "2").u8(kOpLongOp).u8(kOpAdd);
    a.u8(kOpDupTos).u8(kOpPutTransVar).u8(0).pstr("total.x");
    // A binding to a name the pool does not hold stores nothing.
    a.u8(kOpRefTransVar).pstr("missing").u8(0).pstr("").u8(0);  // variable 2
    PushLong(a, "5").PutVar(STYP_LONGINT, 1, 2);
    a.u8(kOpPopNull);
  }));
  EXPECT_EQ(Pop_long(exec), 42);
  EXPECT_EQ(total->cell.lval, 42);
  FreeVarPool(&exec->varPool);
}

// ---- The native value API ----

TEST_F(ValuesTest, RecordPopsFollowPointersAndArraysGiveNullOutside) {
  Push_record(rc, nullptr, exec);
  stack_atom* rec = exec->top;
  const int depth = StackDepth(exec);
  void* image = nullptr;
  FileDesc2* file = nullptr;
  EXPECT_EQ(Pop_record(&image, &file, nullptr, nullptr, exec), rec);
  EXPECT_EQ(StackDepth(exec), depth);  // a record cell stays
  EXPECT_EQ(image, rec->rec.image);
  EXPECT_EQ(file, rc);
  Push_recptr(rec, 0, exec);
  EXPECT_EQ(Pop_record(&image, nullptr, nullptr, nullptr, exec), rec);
  EXPECT_EQ(StackDepth(exec), depth);  // a pointer is popped

  Push_arr(STYP_RECORD, rc, nullptr, 0, nullptr, exec);
  stack_atom* arr = exec->top;
  ASSERT_TRUE(PutArrArea(&arr->arr.buffer, 0, rec->rec.image, 48, STYP_RECORD, rc));
  Push_recptr(arr, 0, exec);
  Pop_record(&image, &file, nullptr, nullptr, exec);
  EXPECT_NE(image, nullptr);
  EXPECT_NE(image, rec->rec.image);  // the element owns a copy
  Push_recptr(arr, 5, exec);
  Pop_record(&image, &file, nullptr, nullptr, exec);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(file, nullptr);
  Pop_nul(exec);
  Pop_nul(exec);
}

TEST_F(ValuesTest, StaticBlocksByReferenceOrCopy) {
  BlockDesc* block = NameToBlock("VmBlock");
  ASSERT_NE(block, nullptr);
  const int count = GetRecordAccess()->FieldNumber(nullptr, block, false, "Count");
  std::vector<char> data(size_t(block->length), 0);
  for (unsigned char copy : {0, 1}) {
    Push_C_block(block, data.data(), block->length, exec, copy);
    Push_long(77, exec);
    StoreFieldN(exec, nullptr, block, false, exec->top[-1].rec.image, count, STYP_LONGINT, exec->top);
    Pop_nul(exec);
    Pop_nul(exec);
    int32_t got;
    std::memcpy(&got, static_cast<char*>(GetRecordAccess()->FieldPtr(nullptr, block, false, count, data.data())), 4);
    EXPECT_EQ(got, copy ? 0 : 77) << int(copy);  // a copy leaves the caller's data
    std::memset(data.data(), 0, data.size());
  }
}

TEST_F(ValuesTest, AreasNodesAndReferencesPassThroughTheStack) {
  stack_atom* cell = Push_area(exec, nullptr);
  ASSERT_NE(cell, nullptr);
  EXPECT_NE(cell->area, nullptr);
  stack_atom var;
  init_stack_atom(&var, STYP_AREA);
  Push_stackref(&var, exec);
  EXPECT_EQ(Pop_area(exec), var.area);  // the variable keeps its area
  Pop_area2(exec);
  clear_stack_atom(&var, STYP_AREA);

  xml* node = new xml();
  Push_xml(node, exec);
  EXPECT_EQ(Pop_xml(exec), node);
  EXPECT_EQ(node->ref_count, 2);
  node->release();
  node->release();

  stack_atom target;
  init_stack_atom(&target, STYP_LONGINT);
  stack_atom ref1{};
  ref1.type = STYP_REF;
  ref1.ref = &target;
  stack_atom* ref2 = PushCell(exec);
  std::memset(static_cast<void*>(ref2), 0, sizeof *ref2);
  ref2->type = STYP_REF;
  ref2->ref = &ref1;  // a reference to a reference
  EXPECT_EQ(Pop_vararg2(exec), &target);
}

}  // namespace

namespace {

// A row as a remote-call value: its register's name and the one row; it
// comes back as a row cell of that register with the row's fields. A
// register this side does not know, or a row cut short, is refused with
// nothing left on the stack.
TEST_F(ValuesTest, RowsTravelAsTypedValues) {
  const RecordAccess* access = GetRecordAccess();
  const int code = access->FieldNumber(rc, nullptr, true, "Code");
  const int num = access->FieldNumber(rc, nullptr, true, "Num");
  ASSERT_GE(code, 0);
  ASSERT_GE(num, 0);
  const int32_t depth = exec->stackSz;
  auto send = [&]() {
    Push_row(rc, nullptr, exec);
    hstring text;
    text.copyc("abc");
    access->SetText(rc, nullptr, true, exec->top->rec.image, code, text);
    text.copyc("42");
    access->SetText(rc, nullptr, true, exec->top->rec.image, num, text);
    m4area* area = NewM4Area();
    EXPECT_TRUE(SendStackItem(area, STYP_ROW, exec->top, false));
    Pop_nul(exec);
    hstring bytes;
    M4AreaToHStr(area, bytes);
    FreeM4Area(area);
    return std::string(bytes.data(), size_t(bytes.length()));
  };
  auto receive = [&](const std::string& bytes) {
    mem_reader in;
    in.set(bytes.data(), int32_t(bytes.size()), 0);
    bool ok = true;
    RecAndPush(exec, in, STYP_UNK, &ok, nullptr, false, kErrorLog);
    return ok;
  };
  const std::string bytes = send();
  ASSERT_TRUE(receive(bytes));
  ASSERT_EQ(exec->top->type, STYP_ROW);
  EXPECT_EQ(exec->top->rec.file, rc);
  unsigned char text[256];
  access->GetText(rc, nullptr, true, exec->top->rec.image, code, text);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "abc");
  access->GetText(rc, nullptr, true, exec->top->rec.image, num, text);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "42");
  Pop_nul(exec);

  std::string unknown = bytes;
  const size_t at = unknown.find("VmRc");
  ASSERT_NE(at, std::string::npos);
  unknown.replace(at, 4, "VmXx");
  for (const std::string& bad : {unknown, bytes.substr(0, bytes.size() - 3)}) {
    EXPECT_FALSE(receive(bad));
    EXPECT_EQ(exec->stackSz, depth);
  }
}

}  // namespace
