// Edition, device and language names; the window-tool switches around a
// compiled window definition; window siblings in object order and the
// source search.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "compiler/q4comp.h"
#include "defs/d8typenames.h"
#include "devfixture.h"
#include "devtools/t4qslfind.h"
#include "devtools/t4windefs.h"
#include "devtools/v4langcodes.h"

namespace {

TEST(DevNames, DeviceProgramAndLanguageNames) {
  EXPECT_STREQ(DeviceTypeName(14), "Windows8Tab");
  EXPECT_STREQ(DeviceTypeName(15), "unknown");
  EXPECT_STREQ(DeviceTypeName(-1), "unknown");
  EXPECT_STREQ(ProgramTypeName(74), "unknown");
  EXPECT_STREQ(ProgramTypeName(-1), "unknown");
  // Constant strings: a second call does not change the first's text.
  const char* a = ProgramTypeName(0);
  const char* b = ProgramTypeName(3);
  EXPECT_STRNE(a, b);
  EXPECT_STREQ(ProgramTypeName(0), a);
  struct Case {
    const char* code;
    const char* name;
  } cases[] = {{"USA", "us"},      {"ENG", "english"}, {"eng", "unknown"}, {"ENGX", "unknown"},
               {"", "unknown"},    {"TRU", "unknown"}, {"ZWE", "zimbabwe"}, {"FRC", "canadianfrench"}};
  for (const Case& c : cases) {
    hstring code;
    code.copyc(c.code);
    EXPECT_STREQ(language_c_long_name(code), c.name) << c.code;
  }
}

class DevBrowse : public DevTest {
 public:
  void TearDown() override {
    SetWindowToolSwitches(0);
    DevTest::TearDown();
  }
};

const char kWindows[] =
    "WINDOW DvAWClass BEGIN WINDOWBEGIN(\"#A#\", DvAWClass, 1, \"\"); EndWindow; END;\n"
    "WINDOW DvBWClass BEGIN WINDOWBEGIN(\"#B#\", DvBWClass, 1, \"\"); EndWindow; END;\n";

TEST_F(DevBrowse, SiblingsInObjectOrder) {
  ASSERT_EQ(LoadObject("win1.qob", {{"qsl/w1.qsl", kWindows}}), "");
  ASSERT_EQ(LoadObject("win2.qob",
                       {{"qsl/w2.qsl", "WINDOW DvCWClass BEGIN WINDOWBEGIN(\"#C#\", DvCWClass, 1, \"\"); "
                                       "EndWindow; END;\n"}}),
            "");
  std::string next, nextFile, prev, prevFile;
  // The newest object comes first: C, then A and B (names as stored,
  // upper case).
  FindSiblingWindows("", &next, &nextFile, &prev, &prevFile);
  EXPECT_EQ(next, "DVCWCLASS");
  EXPECT_EQ(nextFile, "qsl/w2.qsl");
  FindSiblingWindows("dvawclass", &next, &nextFile, &prev, &prevFile);
  EXPECT_EQ(next, "DVBWCLASS");
  EXPECT_EQ(prev, "DVCWCLASS");
  EXPECT_EQ(prevFile, "qsl/w2.qsl");
  FindSiblingWindows("DvBWClass", &next, &nextFile, &prev, &prevFile);
  EXPECT_EQ(next, "");
  EXPECT_EQ(prev, "DVAWCLASS");
  FindSiblingWindows("NoSuchWClass", &next, &nextFile, &prev, &prevFile);
  EXPECT_EQ(next, "");
  EXPECT_EQ(prev, "DVBWCLASS");
}

// With every switch off a window definition leaves the use counts alone;
// with one on the innermost scope's variables start again from 0.
TEST_F(DevBrowse, WindowToolSwitches) {
  EXPECT_FALSE(WindowToolSwitchOn());
  auto owned = std::make_unique<glCompType>();
  glCompType& probe = *owned;
  probe.scopeStack.push_back(0);
  CoScopeSym v{};
  v.kind = ')';
  v.useCount = 3;
  probe.scopeSyms.push_back(v);
  StartCompilingOneWindow(&probe);
  EXPECT_EQ(probe.scopeSyms[0].useCount, 3);
  SetWindowToolSwitches(4);
  EXPECT_TRUE(WindowToolSwitchOn());
  StartCompilingOneWindow(&probe);
  EXPECT_EQ(probe.scopeSyms[0].useCount, 0);
}

TEST(DevSearch, HitsOfOneSource) {
  const std::string source = "first line\nCall Foo; foo(1);\r\nno hit\nFOO";
  std::vector<SourceHit> hits;
  FindInSource("qsl/a.qsl", source, "foo", 100, &hits);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].text, "qsl/a.qsl: Call Foo; foo(1);");
  EXPECT_EQ(hits[0].tag, "qsl/a.qsl:16:19");
  EXPECT_EQ(hits[1].text, "qsl/a.qsl: Call Foo; foo(1);");
  EXPECT_EQ(hits[2].text, "qsl/a.qsl: FOO");
  hits.clear();
  FindInSource("qsl/a.qsl", source, "", 100, &hits);
  EXPECT_TRUE(hits.empty());
  FindInSource("qsl/a.qsl", source, "o", 2, &hits);
  EXPECT_EQ(hits.size(), 2u);
}

}  // namespace
