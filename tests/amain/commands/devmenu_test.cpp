// The window menu in developer mode: items 4 and 5 replace the window by
// the next and previous window definition of the loaded objects, item 6
// opens the definition's source in the script-source editor when the
// objects define one.
#include <gtest/gtest.h>

#include <string>

#include "cmdfixture.h"
#include "commands/w4menus.h"
#include "devtools/t4devtoolsenv.h"
#include "devtools/t4qslfind.h"
#include "lists/u4strlist.h"
#include "winmgr/w4vars.h"

namespace {

class DevMenu : public CmdTest {
 public:
  void TearDown() override {
    gdevtoolsp->devSetByte = 0;
    CmdTest::TearDown();
  }
  static int OpenByName(const std::string& name) {
    std::string p(1, char(name.size()));
    p += name;
    return DoOpenAnyWindow(p.c_str(), nullptr);
  }
  // The subset of the one window open besides `other` ("?" when none).
  static std::string OtherWindowSubset(int other) {
    int editor = 0;
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w) && w != other) editor = w;
    WindDesc* d = editor > 0 ? WindowDesc(editor) : nullptr;
    if (!d) return "?";
    return std::string(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
  }
  static int OpenWindowTitled(const std::string& title) {
    for (int w = 1; w <= 100; w++) {
      if (!WindowOpen(w)) continue;
      const hstring t = GetWnStr(short(w), "WindowOverrideTitle");
      if (std::string(t.data() ? t.data() : "", size_t(t.length())) == title) return w;
    }
    return 0;
  }
};

TEST_F(DevMenu, StepsThroughDefinitionsAndOpensTheSource) {
  LoadUnits("WINDOW QSLEditorWClass BEGIN WINDOWBEGIN(\"Editor\", QSLEditorWClass, 0, \"\"); EndWindow; END;\n");
  const int plain = OpenByName("PlainWClass");
  ASSERT_GT(plain, 0);
  // Outside developer mode item 5 does nothing.
  DoWCMenu(plain, 5);
  ASSERT_TRUE(WindowOpen(plain));
  gdevtoolsp->devSetByte = 1;
  DoWCMenu(plain, 4);
  EXPECT_FALSE(WindowOpen(plain));
  const int job = OpenWindowTitled("JOBDCLASS");
  ASSERT_GT(job, 0);
  const hstring file = GetWnStr(short(job), "WinDefFileName");
  EXPECT_EQ(std::string(file.data() ? file.data() : "", size_t(file.length())), "qsl/cmd.qsl");
  DoWCMenu(job, 5);
  EXPECT_FALSE(WindowOpen(job));
  const int back = OpenWindowTitled("PLAINWCLASS");
  ASSERT_GT(back, 0);
  DoWCMenu(back, 6);
  EXPECT_EQ(OtherWindowSubset(back), "qsl/cmd.qsl");
}

// A found line opens its file in the script-source editor.
TEST_F(DevMenu, AFoundLineOpensItsFile) {
  LoadUnits("WINDOW QSLEditorWClass BEGIN WINDOWBEGIN(\"Editor\", QSLEditorWClass, 0, \"\"); EndWindow; END;\n");
  const int search = OpenByName("PlainWClass");
  ASSERT_GT(search, 0);
  const unsigned char text[] = "\x10qsl/x.qsl: hello";
  const unsigned char tag[] = "\x0dqsl/x.qsl:0:5";
  LSetStr(search, 0, text, tag, 0);
  LM4SetSelect(search, 0, 1);
  ASSERT_EQ(SelList(search), 0);
  EditFoundQslFile(search);
  EXPECT_EQ(OtherWindowSubset(search), "qsl/x.qsl");
}

}  // namespace
