// WINDOW, EVENT, ENUM and REGISTERALIAS statements and the unit's window
// and event tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/dictdecl.h"
#include "compfixture.h"
#include "defs/d8lookup.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "compiler/q4stmt.h"
#include "compiler/q4window.h"
#include "vm/m4interp.h"

namespace {

std::vector<int> Be32(uint32_t u) { return {int(u >> 24), int((u >> 16) & 255), int((u >> 8) & 255), int(u & 255)}; }
std::vector<int> WindowCat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
std::vector<int> WindowPstr(const std::string& s) {
  std::vector<int> out = {int(s.size())};
  for (unsigned char c : s) out.push_back(c);
  return out;
}

class Windows : public CompTest {
 public:
  void TearDown() override {
    FreeRegisterAliases(exec);
    CompTest::TearDown();
  }
  // The code part as bytes, or empty with the first error in error.
  std::vector<unsigned char> Part(const std::string& text, std::string* error = nullptr) {
    std::vector<unsigned char> code;
    std::string e = CompileUnitText(exec, comp, text, &code);
    if (error) *error = e;
    else EXPECT_EQ(e, "") << text;
    return code;
  }
  std::string Error(const std::string& text) {
    std::string e;
    Part(text, &e);
    return e;
  }
  static std::vector<int> Bytes(const std::vector<unsigned char>& code, size_t from, size_t to) {
    return std::vector<int>(code.begin() + long(from), code.begin() + long(to));
  }
  // The tables after the end bytes 128 39.
  static std::vector<int> Tables(const std::vector<unsigned char>& code) {
    return Bytes(code, QobBE32(code.data()) + 4, code.size());
  }
};

// A window entry is linked from bytes 4..7 like a routine's: link, length
// 0, info bytes with kind 50, the name, the tag count and the tag pairs.
// Its body always has a frame and returns at its END.
TEST_F(Windows, WindowEntryWithTags) {
  std::vector<unsigned char> code =
      Part("WINDOW MyWin : 3 WTAG(\"language\", \"ENG,FRA\"), WTAG(\"device\", \"computer\") BEGIN END;");
  ASSERT_FALSE(code.empty());
  std::vector<int> entry = WindowCat({{0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 0, 2},
                                WindowPstr("MYWIN"),
                                Be32(2),
                                WindowPstr("language"),
                                WindowPstr("ENG,FRA"),
                                WindowPstr("device"),
                                WindowPstr("computer")});
  std::vector<int> body = {96, 1, 0, 0, 128, 0};
  std::vector<int> all = WindowCat({{165}, Be32(uint32_t(entry.size() + body.size())), entry, body, {128, 39}});
  EXPECT_EQ(Bytes(code, 4, 8), Be32(13));
  EXPECT_EQ(Bytes(code, 8, 8 + all.size()), all);
  // Two windows chain their entries; no tags gives a count of 0.
  code = Part("WINDOW A BEGIN END; WINDOW B BEGIN END;");
  ASSERT_FALSE(code.empty());
  uint32_t first = QobBE32(code.data() + 4), second = QobBE32(code.data() + first);
  EXPECT_EQ(second, first + 13 + 2 + 4 + 6 + 5);
  EXPECT_EQ(Bytes(code, second + 13, second + 19), WindowCat({WindowPstr("B"), Be32(0)}));
  EXPECT_EQ(QobBE32(code.data() + second), 0u);
}

TEST_F(Windows, WindowErrors) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"WINDOW W WTAG(\"colour\", \"red\") BEGIN END;",
       "Error 1:tag must be one of language,product,productcode,device"},
      {"WINDOW W WTAG \"language\", \"x\") BEGIN END;", "Error 1:( expected after keyword TAG"},
      {"WINDOW W WTAG(language, \"x\") BEGIN END;", "Error 1:String constant expected"},
      {"WINDOW W WTAG(\"language\" \"x\") BEGIN END;", "Error 1:, expected"},
      {"WINDOW W WTAG(\"language\", \"x\" BEGIN END;", "Error 1:) expected"},
      {"WINDOW W WTAG(\"language\", \"" + std::string(251, 'x') + "\") BEGIN END;", "Error 1:too long string constant"},
      {"WINDOW LogText BEGIN END;", "Error 1:Window name expected"},
      {"WINDOW W END;", "Error 1:BEGIN expected"},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.text), c.error) << c.text;
}

// A pair with a wrong tag name is still written (the unit fails); the
// count matches the strings that follow.
TEST_F(Windows, WrongTagStillWritesThePair) {
  EXPECT_NE(Error("WINDOW W WTAG(\"colour\", \"red\") BEGIN END;"), "");
  const std::vector<unsigned char>& store = comp->code;
  std::vector<int> tail = WindowCat({WindowPstr("W"), Be32(1), WindowPstr("colour"), WindowPstr("red")});
  ASSERT_GE(store.size(), 13 + 13 + tail.size());
  EXPECT_EQ(Bytes(store, 13 + 13, 13 + 13 + tail.size()), tail);
}

// The window table lists each name given to WINDOWBEGIN with the code
// position of that call and the language code in front of a colon.
TEST_F(Windows, WindowTable) {
  std::vector<unsigned char> code = Part("WINDOW W BEGIN WINDOWBEGIN(\"t\", MainWClass, 1, 2); EndWindow; END;");
  ASSERT_FALSE(code.empty());
  std::vector<int> tables = Tables(code);
  ASSERT_GE(tables.size(), 4u);
  uint32_t position = QobBE32(code.data() + code.size() - tables.size());
  // The call's code starts after the body's frame head.
  uint32_t entry = QobBE32(code.data() + 4);
  EXPECT_EQ(position, entry + 13 + 2 + 4 + 4);
  EXPECT_EQ(tables, WindowCat({Be32(position), WindowPstr("ENG:MAINWCLASS"), Be32(~0u), Be32(~0u)}));
}

// EVENT ONLOAD: the jump over it, the event-type byte, a frame one level
// down, 128 0 three times; the table holds the body and the type byte.
TEST_F(Windows, EventBytesAndTable) {
  std::vector<unsigned char> code = Part("EVENT ONLOAD BEGIN END;");
  ASSERT_FALSE(code.empty());
  std::vector<int> body = {96, 2, 0, 0, 128, 0, 128, 0, 128, 0};
  std::vector<int> all = WindowCat({{165}, Be32(uint32_t(1 + body.size())), {32}, body, {128, 39}});
  EXPECT_EQ(Bytes(code, 8, 8 + all.size()), all);
  EXPECT_EQ(Tables(code), WindowCat({Be32(~0u), Be32(14), Be32(13), Be32(~0u)}));
  // Code after an event is at the top level again.
  EXPECT_EQ(Error("EVENT STARTUP BEGIN END; PROCEDURE P BEGIN END;"), "");
  EXPECT_EQ(Error("EVENT BEGIN END;"), "Error 1:Event type expected");
  EXPECT_EQ(Error("EVENT STARTUP END;"), "Error 1:BEGIN expected");
}

// An event body runs from its table entry: its variables live in its own
// frame and its END returns with the stacks as they were.
TEST_F(Windows, EventBodyRuns) {
  std::vector<unsigned char> code =
      Part("EVENT STARTUP BEGIN LONGINT n; n = 1; WHILE n < 5 BEGIN LONGINT k; k = n; n = k + 1; END; END;");
  ASSERT_FALSE(code.empty());
  std::vector<int> tables = Tables(code);
  ASSERT_EQ(tables.size(), 16u);
  uint32_t bodyAt = QobBE32(code.data() + code.size() - 12);
  EXPECT_EQ(code[QobBE32(code.data() + code.size() - 8)], 30);
  // Run as the event runner does: an exit frame, then the body.
  int depth = StackDepth(exec);
  int16_t frames = exec->frameCount;
  ASSERT_TRUE(Push_code_pointer(nullptr, exec, nullptr, 0));
  unsigned char stop = 0;
  exec->runDepth++;
  Interp2(int(bodyAt), code.data(), 0, &stop, 1000000);
  exec->runDepth--;
  EXPECT_EQ(exec->runError, 0);
  EXPECT_EQ(exec->frameCount, frames);
  EXPECT_EQ(StackDepth(exec), depth);
}

// A unit holds at most 99 events: the 100th fails the unit with the
// limit's message and the process goes on.
TEST_F(Windows, TooManyEventsFailTheUnit) {
  std::string text;
  for (int i = 0; i < 99; i++) text += "EVENT ONLOAD BEGIN END;\n";
  EXPECT_EQ(Error(text), "");
  text += "EVENT ONLOAD BEGIN END;\n";
  EXPECT_EQ(Error(text), "Error 1:Fatal: Too many events FILE: ");
}

// Enumerations: named constants counted on from the last value.
TEST_F(Windows, EnumValues) {
  std::vector<unsigned char> code = Part("ENUM Colours BEGIN A, B = 5, C END; ENUM BEGIN X = -3, Y END;");
  ASSERT_FALSE(code.empty());
  for (auto [name, value] : std::vector<std::pair<const char*, int>>{{"A", 0}, {"B", 5}, {"C", 6}, {"X", -3}, {"Y", -2}}) {
    int sym = Symbol_2find(comp, name, 1, false);
    ASSERT_GE(sym, 0) << name;
    EXPECT_EQ(comp->symbols[size_t(sym)].cls, SY_ENUM) << name;
    EXPECT_EQ(comp->symbols[size_t(sym)].value, value) << name;
  }
  // No code: the unit is the bare frame.
  EXPECT_EQ(code.size(), 18u);
  // A constant compiles as an integer in an expression.
  EXPECT_EQ(Error("ENUM BEGIN K = 7 END; IF K = 7 BEGIN END;"), "");
  // The constants are the unit's own: the next unit does not know them.
  EXPECT_EQ(Error("IF K = 7 BEGIN END;").substr(0, 8), "Error 1:");
}

TEST_F(Windows, EnumErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"ENUM BEGIN A, LogText, B END;", "Error 1:ENUM with known symbol"},
      {"ENUM BEGIN A = Q END;", "Error 1:ENUM = with illegal value"},
      {"ENUM E A END;", "Error 1:Expected BEGIN"},
      {"ENUM BEGIN A ;", "Error 1:Expected END"},
      {"ENUM BEGIN A END", "Error 1:; expected"},
      {"ENUM BEGIN 1 END;", "Error 1:Strange token"},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.text), c.error) << c.text;
  // The statement goes on after a reused name.
  EXPECT_EQ(Error("ENUM BEGIN LogText, Z = 2 END; IF Z = 2 BEGIN END;"), "Error 1:ENUM with known symbol");
}

// REGISTERALIAS fills the context's alias map (names as written, looked
// up without regard to case); no code is written.
TEST_F(Windows, RegisterAlias) {
  std::vector<unsigned char> code = Part("REGISTERALIAS CUVc Customers; REGISTERALIAS INVc Items;");
  EXPECT_EQ(code.size(), 18u);
  std::string target;
  ASSERT_TRUE(RegisterAliasTarget(exec, "customers", &target));
  EXPECT_EQ(target, "CUVc");
  ASSERT_TRUE(RegisterAliasTarget(exec, "ITEMS", &target));
  EXPECT_EQ(target, "INVc");
  // A later alias of the same name replaces the earlier one.
  Part("REGISTERALIAS ORVc Items;");
  ASSERT_TRUE(RegisterAliasTarget(exec, "Items", &target));
  EXPECT_EQ(target, "ORVc");
  EXPECT_FALSE(RegisterAliasTarget(exec, "Nobody", &target));
  EXPECT_EQ(Error("REGISTERALIAS ABVc Other"), "Error 1:Missing ; after RegisterAlias");
  EXPECT_FALSE(RegisterAliasTarget(exec, "Other", &target));
  // CODEBUGBREAK without a debugger does nothing and writes nothing.
  EXPECT_EQ(Part("CODEBUGBREAK;").size(), 18u);
}

// The register look-up of the data dictionary takes an alias of the
// thread's context when the name is no register.
TEST_F(Windows, RegisterLookupUsesTheAliases) {
  using namespace dictdecl;
  Declare({{RecordBegin, "AliasedRc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"},
           {KeySegment, "Code"}, {EndRecord}});
  FileDesc2* reg = NameToVc(ggp, "AliasedRc");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(NameToVc(ggp, "OtherName"), nullptr);
  Part("REGISTERALIAS AliasedRc OtherName;");
  EXPECT_EQ(NameToVc(ggp, "othername"), reg);
}

// A register name of more than 50 characters in an argument list fails
// the unit (the limit's message); the process goes on.
TEST_F(Windows, RecordNamesOver50CharactersFailTheUnit) {
  std::string name(51, 'R');
  EXPECT_EQ(Error("PROCEDURE P(RECORD " + name + " r) BEGIN END;"),
            "Error 1:Fatal: Too long record or block name FILE: ");
  EXPECT_NE(Error("PROCEDURE P(RECORD " + name.substr(0, 50) + " r) BEGIN END;"),
            "Error 1:Fatal: Too long record or block name FILE: ");
}

}  // namespace
