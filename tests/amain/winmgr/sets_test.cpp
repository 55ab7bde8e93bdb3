// The string sets that the report criteria window of the front window's
// mother names: -4 the keys of its register, -5 the register rows of the
// report-generator definition one mother further up.
#include <gtest/gtest.h>

#include <fstream>

#include "base/hstring.h"
#include "compiler/q4run.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "records/m4fields.h"
#include "records/m4setvalues.h"
#include "winfixture.h"
#include "testtext.h"

namespace {

constexpr const char kSetDictionary[] =
    "RecordBegin(CUVc, -, cuvc); RecordField(Code, 1, 20, \"\"); RecordField(Name, 1, 60, \"\");\n"
    "MainKeyBegin(\"Code\", 0); KeySegment(\"Code\"); KeyBegin(\"Name\"); KeySegment(\"Name\"); EndRecord;\n"
    "RecordBegin(RcVc, -, rcvc); RecordField(SerNr, 5, 0, \"\"); RecordField(f2, 1, 20, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0); KeySegment(\"SerNr\"); EndRecord;\n"
    "RecordBegin(RepGenVc, -, repgenvc); RecordField(SerNr, 5, 0, \"\");\n"
    "ArrayBegin(RepGenVc, Rows, 1); ArrayField(Kind, 10, 0, \"\"); ArrayField(Cond1, 1, 20, \"\");\n"
    "ArrayField(Cond2, 1, 20, \"\"); EndArray; MainKeyBegin(\"SerNr\", 0); KeySegment(\"SerNr\"); EndRecord;\n";

constexpr const char kSetUnits[] =
    "WINDOW GenDClass BEGIN WINDOWBEGIN(\"Gen\", GenDClass, 3, \"\"); USEVIEW(RepGenVc); EndWindow; END;\n"
    "WINDOW SpecDClass BEGIN WINDOWBEGIN(\"Spec\", SpecDClass, 3, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW PickWClass BEGIN WINDOWBEGIN(\"Pick\", PickWClass, 0, \"\"); EndWindow; END;\n";

class ReportSpecSets : public WinTest {
 public:
  void SetUp() override {
    WinTest::SetUp();
    ResetDataDictionary();
    const std::string path = dir_.file("dict.qsl");
    std::ofstream(path, std::ios::binary) << kSetDictionary;
    ASSERT_TRUE(Exec_2File(path.c_str(), 0, exec));
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, kSetUnits, &code), "");
    LoadParts({{"qsl/sets.qsl", std::string(code.begin(), code.end()), 0, 0}});
  }
  void TearDown() override {
    WinTest::TearDown();
    ResetDataDictionary();
  }
  static std::vector<std::string> Entries(short set) {
    std::vector<std::string> out;
    for (int pos = 0;; pos++) {
      hstring text, code;
      GetStrSetFromNr(set, pos, text, code);
      if (code.length() == 0) return out;
      EXPECT_EQ(S(text), S(code));
      out.push_back(S(code));
    }
  }
};

TEST_F(ReportSpecSets, KeysAndRegisterRowsFromTheFrontWindowsMothers) {
  FileDesc2* rc = NameToVc(ggp, "RcVc");
  FileDesc2* gen = NameToVc(ggp, "RepGenVc");
  ASSERT_NE(rc, nullptr);
  ASSERT_NE(gen, nullptr);
  EXPECT_TRUE(Entries(-4).empty());  // no front window
  const int w2 = Open("GenDClass");
  const int w1 = Open("SpecDClass", short(w2));
  const int front = Open("PickWClass", short(w1));
  ASSERT_EQ(Wst().frontWn, front);
  F4SetStr(rc, GetRa(w1), "f2", hstring().copyc("CUVc"));
  EXPECT_EQ(Entries(-4), (std::vector<std::string>{"Code", "Name"}));
  // The definition one mother further up has no rows: nothing listed.
  EXPECT_TRUE(Entries(-5).empty());
  // Another front window without that chain of mothers lists nothing.
  SelectM4Window(w2);
  EXPECT_TRUE(Entries(-4).empty());
}

}  // namespace
