// The built-in declarations filling a compiler context.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "base/hstring.h"
#include "builtins/b4declare.h"
#include "vm/b4letters.h"
#include "builtins/b4table.h"
#include "compiler/q4comp.h"
#include "startup/m4global.h"
#include "qobasm.h"
#include "testenv.h"

namespace {

struct Comp {
  Comp() : comp(new glCompType()) { Comp_init(comp.get()); }
  glCompType* get() { return comp.get(); }
  const SymbolEntry* sym(const char* name) {
    int s = Symbol_2find(comp.get(), name, int(std::strlen(name)), false);
    return s < 0 ? nullptr : &comp->symbols[size_t(s)];
  }
  const BuiltinDecl* fun(const char* name) {
    const SymbolEntry* e = sym(name);
    return e && e->cls == SY_FUN ? &comp->builtins[size_t(e->value)] : nullptr;
  }
  std::string text(short symbol) { return symbol < 0 ? "-" : GetSymCString(symbol, comp.get()); }
  std::unique_ptr<glCompType> comp;
};

// The rendered signature of a declared built-in.
std::string Signature(Comp& c, const BuiltinDecl& d) {
  std::string types = c.text(d.argTypes), flags = d.argFlags < 0 ? "" : c.text(d.argFlags);
  hstring out;
  TypstringsToText(reinterpret_cast<const unsigned char*>(types.c_str()),
                   d.argFlags < 0 ? nullptr : reinterpret_cast<const unsigned char*>(flags.c_str()), out);
  return std::string(out.data(), size_t(out.length()));
}

TEST(Declarations, SetUpDeclaresEveryRowKeywordAndOperator) {
  Comp c;
  Bs2_setup(false, c.get());
  // 1,501 rows and the second declarations of VirtualRegister and
  // kProtocolVersion, numbered from 0.
  EXPECT_EQ(c.get()->builtinCount, 1502);
  for (int i = 0; i < kBuiltinRowCount; i++) {
    const BuiltinRow& r = kBuiltinRows[i];
    bool found = false;
    for (int e = 0; e <= c.get()->builtinCount && !found; e++) {
      const BuiltinDecl& d = c.get()->builtins[size_t(e)];
      if (d.family != r.family || d.index != r.index || std::strcmp(d.name, r.name) != 0) continue;
      found = d.result == r.result;
      std::string types = c.text(d.argTypes);
      LetterArg args[64];
      int n = ReadLetterSignature(r.letters, args, 64);
      ASSERT_EQ(int(types.size()), n) << r.name;
      for (int k = 0; k < n; k++) EXPECT_EQ(types[size_t(k)], char(CharToType(args[k].letter))) << r.name;
    }
    EXPECT_TRUE(found) << r.name;
  }
  int updating = 0;
  for (int e = 0; e <= c.get()->builtinCount; e++) updating += c.get()->builtins[size_t(e)].updating;
  EXPECT_EQ(updating, 32);
  ASSERT_NE(c.fun("random"), nullptr);
  EXPECT_EQ(c.fun("random")->family, 0x84);
  EXPECT_EQ(c.fun("random")->index, 81);
  ASSERT_NE(c.fun("RecordStore"), nullptr);
  EXPECT_EQ(c.fun("RecordStore")->updating, 1);
  EXPECT_EQ(c.fun("CheckBox2")->index, c.fun("CheckBox")->index);
  EXPECT_EQ(Signature(c, *c.fun("LogText")), "(LongInt,string)");

  EXPECT_EQ(kKeywordRowCount, 78);
  for (int i = 0; i < kKeywordRowCount; i++) {
    const SymbolEntry* k = c.sym(kKeywordRows[i].name);
    ASSERT_NE(k, nullptr) << kKeywordRows[i].name;
    EXPECT_EQ(k->cls, SY_KEYW);
    EXPECT_EQ(k->value, kKeywordRows[i].code);
  }
  std::set<int> codes;
  for (int i = 0; i < kOperatorDeclCount; i++) codes.insert(kOperatorDecls[i].code);
  EXPECT_EQ(codes.size(), 20u);
  const OperatorRow& ne = c.get()->ops[12];
  EXPECT_EQ(c.text(ne.symbol), "!=");
  EXPECT_EQ(ne.precedence, 16);
  EXPECT_EQ(c.get()->ops[17].precedence, 35);
  EXPECT_EQ(c.sym("<>")->cls, SY_OP);
  EXPECT_EQ(c.get()->ops[6].code, 0);
}

TEST(Declarations, SecondSetUpStartsOver) {
  Comp c;
  Bs2_setup(false, c.get());
  int symbols = c.get()->symbolCount;
  testing::internal::CaptureStderr();
  Bs2_setup(false, c.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c.get()->builtinCount, 1502);
  EXPECT_EQ(c.get()->symbolCount, symbols);
  EXPECT_NE(c.fun("LogTextToFile"), nullptr);
}

TEST(Declarations, DefineAndMarkRefusals) {
  Comp c;
  Symtab_create(c.get(), 10, 100);
  std::string n70(70, 'a'), n71(71, 'b');
  struct Case {
    std::string name;
    int index;
    bool declared;
    const char* error;
  } cases[] = {
      {n70, 0, true, ""},
      {n71, 0, false, "Define_C_Function too long name"},
      {"AtTheTop", 255, true, ""},
      {"PastTheTop", 256, false, "Define_C_Function Subc outside 0-255"},
  };
  for (const Case& k : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Define_C_Function(nullptr, k.name.c_str(), STYP_INT, "2", k.index, 0x84, c.get()), k.declared);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(k.error), std::string::npos) << err;
    EXPECT_EQ(c.fun(k.name.c_str()) != nullptr, k.declared) << k.name;
  }

  // The same name in another case: one symbol, the later entry.
  ASSERT_TRUE(Define_C_Function(nullptr, "twice", STYP_UNK, "1&D&D", 1, 0x86, c.get()));
  ASSERT_TRUE(Define_C_Function(nullptr, "TWICE", STYP_UNK, "22221", 2, 0x86, c.get()));
  const BuiltinDecl* later = c.fun("Twice");
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->index, 2);
  EXPECT_EQ(later->argFlags, -1);
  const BuiltinDecl& first = c.get()->builtins[size_t(later - c.get()->builtins.data() - 1)];
  const std::string wantTypes{char(STYP_STR), char(STYP_DATE), char(STYP_DATE)};
  EXPECT_EQ(c.text(first.argTypes), wantTypes);
  EXPECT_EQ(c.text(first.argFlags), std::string("\x01\x03\x03"));
  EXPECT_EQ(Signature(c, first), "(string,var date,var date)");

  testing::internal::CaptureStderr();
  EXPECT_FALSE(Updating_C_Function(nullptr, "NeverDeclared", c.get()));
  Bs_new_symbol(nullptr, "IF", SY_KEYW, 24, c.get());
  EXPECT_FALSE(Updating_C_Function(nullptr, "if", c.get()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Updating_C_Function with unknown funname"), std::string::npos) << err;
  EXPECT_NE(err.find("Updating_C_Function \"if\" with sym class not SY_FUN"), std::string::npos) << err;
  EXPECT_EQ(c.sym("NEVERDECLARED"), nullptr);
  EXPECT_TRUE(Updating_C_Function(nullptr, "twice", c.get()));
  EXPECT_EQ(later->updating, 1);

  // Past the limit of entries nothing more is declared.
  testing::internal::CaptureStderr();
  for (int i = c.get()->builtinCount + 1; i < kMaxBuiltins; i++) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'F');
    Define_C_Function(nullptr, name.c_str(), STYP_INT, "", 0, 0x84, c.get());
  }
  EXPECT_FALSE(Define_C_Function(nullptr, "OneTooMany", STYP_INT, "", 0, 0x84, c.get()));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Define_C_Function gp->gMaxf outside range"), std::string::npos);
  EXPECT_EQ(c.fun("OneTooMany"), nullptr);
}

TEST(Declarations, NamedConstantsFromTheDefinitionsFile) {
  TempFolder dir;
  hstring saved = ggp->qobFolder;
  ggp->qobFolder.copyc((dir.path() + "/").c_str());
  auto record = [](const std::string& name, uint32_t v) {
    std::string r(1, char(name.size()));
    r += name;
    for (int s = 24; s >= 0; s -= 8) r += char(v >> s);
    return r;
  };
  struct Case {
    std::string bytes;
    int want;  // of kOne; -2: not entered
  } cases[] = {
      {record("kOne", 1) + record("kMinus", 0xFFFFFFFF) + std::string(1, '\0') + record("kAfter", 3), 1},
      // Cut inside the third record's value: the first two count.
      {record("kOne", 7) + record("kMinus", 0xFFFFFFFF) + record("kCut", 5).substr(0, 7), 7},
      {std::string("\x09kO"), -2},
      {"", -2},
  };
  for (const Case& k : cases) {
    WriteBytes(dir.file("qsldefs.qob"), k.bytes);
    Comp c;
    Bs2_setup(true, c.get());
    const SymbolEntry* one = c.sym("KONE");
    if (k.want == -2) {
      EXPECT_EQ(one, nullptr);
      continue;
    }
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->cls, SY_ENUM);
    EXPECT_EQ(one->value, k.want);
    EXPECT_EQ(c.sym("kMinus")->value, -1);
    EXPECT_EQ(c.sym("kAfter"), nullptr);
    EXPECT_EQ(c.sym("kCut"), nullptr);
  }
  // No file: nothing entered, nothing shown.
  std::remove(dir.file("qsldefs.qob").c_str());
  Comp c;
  testing::internal::CaptureStderr();
  Bs2_setup(true, c.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c.get()->builtinCount, 1502);
  ggp->qobFolder = saved;
}

// Without the object, the definitions source "amaster/qsldefs.h" gives the
// named constants: integer defines only.
TEST(Declarations, DefinitionsSourceEntersNamedConstants) {
  TempFolder dir;
  char saved[1024];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  ASSERT_EQ(mkdir("amaster", 0755), 0);
  {
    std::ofstream out("amaster/qsldefs.h");
    out << "// named constants\n"
           "#define kOne 1\n"
           "#  define kHex 0x10 /* sixteen */\n"
           "#define kNeg (-3)\n"
           "/* #define kInComment 5\n"
           "   still a comment */\n"
           "#define kText \"no\"\n"
           "#define kExpr 1 + 2\n"
           "#define kHuge 99999999999\n";
  }
  Comp c;
  Bs2_setup(false, c.get());
  EXPECT_EQ(chdir(saved), 0);
  struct Want {
    const char* name;
    int value;
  } wants[] = {{"kOne", 1}, {"kHex", 16}, {"kNeg", -3}};
  for (const Want& w : wants) {
    const SymbolEntry* e = c.sym(w.name);
    ASSERT_NE(e, nullptr) << w.name;
    EXPECT_EQ(e->cls, SY_ENUM) << w.name;
    EXPECT_EQ(e->value, w.value) << w.name;
  }
  for (const char* skipped : {"kInComment", "kText", "kExpr", "kHuge"}) EXPECT_EQ(c.sym(skipped), nullptr) << skipped;
  EXPECT_EQ(c.get()->builtinCount, 1502);
}

}  // namespace
