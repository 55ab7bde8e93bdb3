// The compiled-code listing and the link list: every opcode the tools know
// decoded into its row, damaged code ending in its damage row without
// reading past the part, and the link list over three compiled objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devfixture.h"
#include "devtools/t4codelist.h"
#include "devtools/t4qobwalk.h"
#include "records/m4record.h"
#include "values/m4val.h"
#include "vm/m4opcodes.h"

namespace {

std::string RowText(const CodeRowCells& cells) {
  std::string s;
  for (const CodeCell& c : cells) {
    if (!s.empty()) s += "|";
    s += std::to_string(c.position) + ":" + c.text;
  }
  return s;
}

std::vector<std::string> Listing(const std::vector<uint8_t>& code, bool* ok = nullptr, int32_t* damage = nullptr) {
  std::vector<CodeRowCells> rows;
  int32_t at = -1;
  const bool good = ListCode(code.data(), int32_t(code.size()), 0, int32_t(code.size()), &rows, &at);
  if (ok) *ok = good;
  if (damage) *damage = at;
  std::vector<std::string> out;
  for (const CodeRowCells& r : rows) out.push_back(RowText(r));
  return out;
}

TEST(CodeListing, EveryOpcodeTheToolsKnow) {
  QobAsm a;
  a.raw().clear();
  a.u8(kOpIntOp).u8(3);                 // 0
  a.u8(kOpStrOp).u8(16);                // 2: operator without a name
  a.Str("hi");                          // 4
  a.u8(kOpByte).u8(7);                  // 8
  a.Int(-5);                            // 10
  a.u8(kOpPushZero);                    // 13
  m4val v;
  SetM4IntVal(&v, 12);
  a.u8(kOpVal).bytes(std::string(reinterpret_cast<const char*>(&v), 16));  // 14
  a.u8(kOpLongString).i16(3).bytes("abc");                               // 31
  a.VarOp(kOpGetVar, 12, 1, -1);                                         // 37
  a.u8(kOpGetField).u8(7).u8(1).u8(2).i16(9);                            // 41
  a.u8(kOpGetPart).u8(13).u8(1).u8(2).u8(3);                             // 47: date member 3
  a.u8(kOpPutPart).u8(22).u8(1).u8(0).u8(1);                             // 52
  a.MakeBlockBegin(1, 2).Decl(4, 1).i16(30).Decl(7, 0, 0, 1).pstr("tv").pstr("CUVc").Decl(2, 0, 1).Decl(99)
      .EndDecls();                                                       // 57
  a.u8(kOpMakeVar).u8(4).i16(10);                                        // 86
  a.u8(kOpPopNull);                                                      // 90
  a.u8(kOpBuiltin83).u8(21);                                             // 91
  a.u8(kOpBuiltin83).u8(250);                                            // 93
  a.Keyword(2);                                                          // 95
  a.Keyword(42);                                                         // 97
  const int32_t jump = a.Jump(kOpGoto);                                  // 99
  a.Bind(jump, 0);
  a.CallExternal(0, 1, "OTHER");                                         // 104
  a.u8(kOpCallRemote).u8(1).i32(8);                                      // 113
  a.u8(kOpPushZero);                                                     // 119
  a.u8(kOpQueueCall).u8(0).u8(1).i32(8);                                 // 120
  a.u8(kOpCallService).i32(8);                                           // 127
  a.u8(kOpDupTos);                                                       // 132: in the set, not named
  a.u8(kOpGetTransVar).pstr("t").u8(4).pstr("x").u8(0);                  // 133
  a.u8(250);                                                             // 140: no instruction
  const std::vector<std::string> rows = Listing(a.raw());
  const std::vector<std::string> expected = {
      "0:1|100:2|200:Operand|300:+",
      "0:3|100:4|200:Operand|300:16",
      "0:5|100:32|200:string|300:'hi'",
      "0:9|100:33|200:Byte|300:7",
      "0:11|100:34|200:Integer|300:-5",
      "0:14|100:35|200:Push zero",
      "0:15|100:36|200:Val|300:12.00",
      "0:32|100:37|200:long string|300:'abc'",
      "0:38|100:64|200:Get Var|300:STYP_LONGINT|350:1|400:-1",
      "0:42|100:65|200:Get Field|300:9",
      "0:48|100:70|200:get date.? at 1, 2",
      "0:53|100:71|200:get rect.right at 1, 0",
      "0:58|100:96|200:Make Block|200:1|300:2",
      "200:array of string|300:30",
      "200:transaction|300:tv",
      "200:record|300:CUVc",
      "200:vector of integer",
      "200:unknown type:|300:99",
      "0:88|100:97|200:Make Var",
      "0:92|100:102|200:Pop Null",
      "0:93|100:131|200:M4_CURRENTDATE",
      "0:95|100:131|200:builtin function GETRECORDLINK|300:250",
      "0:97|100:160|200:Keyword convert to integer",
      "0:99|100:160|200:Keyword unknown",
      "0:101|100:165|200:Goto|300:0",
      "0:106|100:164|200:Call External",
      "0:116|100:166|200:Call Remote",
      "0:122|100:35|200:Push zero",
      "0:123|100:167|200:Queue Call",
      "0:130|100:172|200:Call Service",
      "0:135|100:103",
      "0:136|100:68",
      "0:143|100:250",
  };
  EXPECT_EQ(rows, expected);
}

TEST(CodeListing, DamagedCodeEndsWithItsOffset) {
  struct Case {
    std::vector<uint8_t> code;
    int32_t at;
  } cases[] = {
      {{kOpPushZero, kOpString, 9, 'a'}, 1},                       // string past the end
      {{kOpLongString, 0x7F, 0xFF, 'a'}, 0},                       // long string past the end
      {{kOpMakeBlock, 1, 0, 2, 0, 0, 0}, 0},                       // no closing 0
      {{kOpMakeBlock, 1, 0, 7, 0, 0, 0, 200, 'x'}, 0},             // register name past the end
      {{kOpPushZero, kOpGoto, 0, 0}, 1},                           // jump operand cut
      {{kOpCallExternal, 0, 0, 1, 5, 'A'}, 0},                     // routine name cut
  };
  for (const Case& c : cases) {
    // The code lies at the end of its own allocation: a read past it is
    // caught by the address sanitizer.
    std::vector<uint8_t> exact(c.code.begin(), c.code.end());
    bool ok = true;
    int32_t at = -1;
    Listing(exact, &ok, &at);
    EXPECT_FALSE(ok);
    EXPECT_EQ(at, c.at);
  }
  // Routine entries past the part or looping back end the entry walk.
  std::vector<uint8_t> body(40, 0);
  body[7] = 8;    // first entry at 8
  body[8] = 0, body[11] = 8;  // next entry points at itself
  body[21] = 0;   // name length 0
  DevEntryWalk walk(body.data(), int32_t(body.size()));
  DevEntry e;
  EXPECT_FALSE(walk.Next(&e));
  EXPECT_TRUE(walk.damaged());
  EXPECT_EQ(walk.damageOffset(), 8);
  EXPECT_EQ(DevDamageText(8, "qsl/x.qsl"), "damaged code at offset 8 in qsl/x.qsl");
  std::vector<DevWindow> windows;
  int32_t windowDamage = 0;
  std::vector<uint8_t> tables = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 30, 'x'};
  EXPECT_FALSE(DevWindowList(tables.data(), int32_t(tables.size()), &windows, &windowDamage));
  EXPECT_EQ(windowDamage, 12);
}

// The walk that reads heads only (the link check's) meets the same
// entries and stops at the same damage as the one that copies names,
// for every byte of the entries' heads set to values at the edges, and
// for every cut of the body.
TEST(CodeListing, HeadWalkMeetsWhatTheFullWalkMeets) {
  QobAsm a;
  a.Entry(kEntryGlobal, "FIRST", {STYP_LONGINT, STYP_STR}, STYP_LONGINT);
  a.Return();
  a.Entry(kEntryExternal, "X", {});
  a.Window("W", {{"t", "v"}});
  a.Entry(kEntryRemote, "LAST", {STYP_STR});
  a.Return();
  const std::string code = a.Body();
  auto walks = [](const std::string& body, int32_t size, const std::string& what) {
    // The body alone in its allocation: a read past it is caught by the
    // address sanitizer.
    const std::vector<unsigned char> exact(body.begin(), body.begin() + size);
    const unsigned char* p = exact.data();
    DevEntryWalk full(p, size), heads(p, size);
    DevEntry e;
    DevEntryHead h;
    for (int n = 0;; n++) {
      const bool more = full.Next(&e);
      ASSERT_EQ(heads.Next(&h), more) << what << " entry " << n;
      if (!more) break;
      EXPECT_EQ(std::vector<int32_t>({h.offset, h.next, h.argsOffset, h.codeStart, h.codeEnd, h.nameLength}),
                std::vector<int32_t>({e.offset, e.next, e.argsOffset, e.codeStart, e.codeEnd, int32_t(e.name.size())}))
          << what << " entry " << n;
      EXPECT_EQ(std::memcmp(h.info, e.info, sizeof e.info), 0) << what << " entry " << n;
    }
    EXPECT_EQ(heads.damaged(), full.damaged()) << what;
    EXPECT_EQ(heads.damageOffset(), full.damageOffset()) << what;
  };
  for (int32_t size = 0; size <= int32_t(code.size()); size++) walks(code, size, "cut at " + std::to_string(size));
  // Every byte of the first entry pointer and of each entry's head and name
  // length: next offsets, header lengths, argument counts and kinds.
  std::vector<int32_t> heads = {4, 5, 6, 7};
  for (int32_t at = int32_t(QobBE32(reinterpret_cast<const unsigned char*>(code.data()) + 4)); at != 0;) {
    for (int32_t k = 0; k < 14; k++) heads.push_back(at + k);
    at = int32_t(QobBE32(reinterpret_cast<const unsigned char*>(code.data()) + at));
  }
  for (int32_t at : heads) {
    for (int v : {0, 1, 2, 7, 8, 13, 14, 18, 21, 34, 50, 0x7F, 0x80, 0xFE, 0xFF}) {
      std::string body = code;
      body[size_t(at)] = char(v);
      walks(body, int32_t(body.size()), "byte " + std::to_string(at) + " = " + std::to_string(v));
    }
  }
}

class CodeReports : public DevTest {};

// The listing of a compiled routine through the report; a name no object
// defines gives an empty report.
TEST_F(CodeReports, CodeRnOfACompiledRoutine) {
  ASSERT_EQ(LoadObject("code.qob", {{"qsl/code.qsl",
                                     "GLOBAL PROCEDURE ListedProc() BEGIN\n"
                                     "  INTEGER i;\n"
                                     "  i = 3;\n"
                                     "  WHILE i > 0 BEGIN i = i - 1; END;\n"
                                     "END;\n"}}),
            "");
  FileDesc2* rc = SpecRegister();
  ASSERT_NE(rc, nullptr);
  record spec(rc);
  spec.set_cstring("f1", "ListedProc");
  Record();
  CodeReport(spec);
  std::vector<std::string> rows = Rows();
  bool sawGoto = false, sawStore = false;
  for (const std::string& r : rows) {
    sawGoto = sawGoto || r.find("Goto") != std::string::npos;
    sawStore = sawStore || r.find("Put Var|STYP_INT") != std::string::npos;
  }
  EXPECT_TRUE(sawGoto) << testing::PrintToString(rows);
  EXPECT_TRUE(sawStore) << testing::PrintToString(rows);
  spec.set_cstring("f1", "NoSuchRoutine");
  Record();
  CodeReport(spec);
  for (const std::string& r : Rows()) EXPECT_EQ(r.find("Push"), std::string::npos) << r;
}

// Three objects: a routine calling three routines of one other object gets
// one heading; calls inside its own object are not listed.
TEST_F(CodeReports, LinkListOverThreeObjects) {
  ASSERT_EQ(LoadObject("libb.qob", {{"qsl/b.qsl",
                                     "GLOBAL PROCEDURE B1() BEGIN END;\n"
                                     "GLOBAL PROCEDURE B2() BEGIN END;\n"
                                     "GLOBAL PROCEDURE B3() BEGIN END;\n"}}),
            "");
  ASSERT_EQ(LoadObject("libc.qob", {{"qsl/c.qsl", "GLOBAL PROCEDURE C1() BEGIN END;\n"}}), "");
  ASSERT_EQ(LoadObject("main.qob", {{"qsl/a.qsl",
                                     "EXTERNAL PROCEDURE B1(); EXTERNAL PROCEDURE B2(); EXTERNAL PROCEDURE B3();\n"
                                     "EXTERNAL PROCEDURE C1();\n"
                                     "GLOBAL PROCEDURE A0() BEGIN END;\n"
                                     "GLOBAL PROCEDURE A1() BEGIN B1; B2; B3; A0; END;\n"
                                     "GLOBAL PROCEDURE A2() BEGIN C1; END;\n"}}),
            "");
  ASSERT_NE(SpecRegister(), nullptr);
  record spec(SpecRegister());
  Record();
  LinkList(spec);
  std::vector<std::string> rows = Rows();
  const std::string object = mine_[2], b = mine_[0], c = mine_[1];
  const std::vector<std::string> tail = {
      "", object, "qsl/a.qsl", "A1|Depends on", "B1|" + b, "B2|" + b, "B3|" + b, "", "A2|Depends on", "C1|" + c, "",
  };
  ASSERT_GE(rows.size(), tail.size()) << testing::PrintToString(rows);
  // The main object is the newest: it comes first.
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + long(tail.size())), tail)
      << testing::PrintToString(rows);
}

// A subscript's text: type and member by the operand bytes (value type,
// two positions, member index); an unknown type or member reads "?".
TEST(CodeListing, SubscriptTexts) {
  struct Case {
    unsigned char operands[4];
    const char* text;
  } cases[] = {{{13, 1, 2, 0}, "get date.year at 1, 2"},   {{17, 0, 5, 3}, "get time.hundreds at 0, 5"},
               {{28, 2, 0, 1}, "get duration.minute at 2, 0"}, {{29, 1, 1, 2}, "get roundoff.mode at 1, 1"},
               {{22, 3, 4, 4}, "get rect.? at 3, 4"},        {{12, 1, 2, 0}, "get ?.? at 1, 2"}};
  for (const Case& c : cases) EXPECT_EQ(DisSubscript(c.operands), c.text);
}

}  // namespace
