// What scripts learn about a window definition (a report's criteria
// with 3 frames and 4 controls: its elements by number and mode) and the
// built-ins that read and change an open window, called as byte code
// calls them.
#include <string>

#include "amain/commands/cmdfixture.h"
#include "builtins/b4dispatch.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winviews.h"
#include "lists/u4regwindow.h"
#include "lists/u4winfields.h"

namespace {

class WinFieldsTest : public CmdTest {
 public:
  void SetUp() override {
    CmdTest::SetUp();
    // A plain window gets no furniture of its own: exactly these elements.
    WindowBeginDef("SpecRClass", kWinPlain, "Spec", "");
    Use2View("RcVc");
    AddFrame(MakeRect(20, 10, 300, 30), "Period", 0, 0);
    AddFrame(MakeRect(20, 60, 300, 130), "Options", 1, 0);
    AddFrame(MakeRect(0, 0, 400, 200), "Master", 2, 0);
    Edit1Field(120, 28, 140, "From", 1, "f1", 0, "");  // its top is 40
    RadioButton(20, 80, -1, 2, "Both", "OKmode");
    Check2Box(20, 100, 0, "Print", "Media");
    PushButton(200, 100, 260, 120, 1, "Go");
    EndWindowDef();
  }
  WindowFieldAnswer At(int element, int mode) {
    WindowFieldAnswer a;
    GetWindowFieldDefinition(exec, "SpecRClass", element, mode, a);
    return a;
  }
  // Runs a built-in of a family with the arguments pushed.
  void Call(kBuiltinFamily family, int index) { ASSERT_NE(DispatchBuiltin(family, index, exec, nullptr), 0); }
  std::string PopText() {
    char out[256] = {0};
    Pop_cstr(out, exec);
    return out;
  }
};

TEST_F(WinFieldsTest, ElementsAreFramesThenControlsThenEditInputs) {
  LoadUnits();
  EXPECT_EQ(GetWindowFldCnt(exec, "SpecRClass"), 11);
  EXPECT_EQ(GetWindowFldCnt(exec, "NoSuchClass"), 0);

  WindowFieldAnswer a = At(0, 1);
  EXPECT_EQ(a.text, "Period");
  EXPECT_EQ(a.top, 10);
  EXPECT_EQ(a.left, 20);
  EXPECT_EQ(a.type, 1);
  EXPECT_EQ(a.name, "");
  EXPECT_EQ(At(1, 1).text, "Options");
  EXPECT_EQ(At(2, 1).type, 0) << "frames of kind 2 are skipped";
  EXPECT_EQ(At(2, 1).text, "");

  // The edit field at left 120, right 260, top 40: its label column in
  // mode 1, the input in characters in mode 2.
  a = At(3, 1);
  EXPECT_EQ(a.name, "f1");
  EXPECT_EQ(a.text, "From");
  EXPECT_EQ(a.top, 40);
  EXPECT_EQ(a.left, 1);
  EXPECT_EQ(a.width, 114);
  EXPECT_EQ(a.type, 4);
  a = At(7, 2);
  EXPECT_EQ(a.name, "f1");
  EXPECT_EQ(a.top, 24);
  EXPECT_EQ(a.left, 120);
  EXPECT_EQ(a.width, 20);
  EXPECT_EQ(a.type, 4);
  EXPECT_EQ(a.text, "");

  a = At(4, 1);
  EXPECT_EQ(a.name, "OKmode");
  EXPECT_EQ(a.type, 3);
  EXPECT_EQ(a.value, "2") << "the button's own value, whatever the field's default";
  a = At(5, 1);
  EXPECT_EQ(a.name, "Media");
  EXPECT_EQ(a.type, 2);
  a = At(6, 1);
  EXPECT_EQ(a.name, "error") << "a control bound to no field";
  EXPECT_EQ(a.value, "");
  EXPECT_EQ(a.type, 0);

  // Numbers outside their mode's range answer only the cleared values.
  struct Case {
    int element, mode;
  } empty[] = {{7, 1}, {3, 2}, {10, 2}, {11, 1}, {11, 2}, {-1, 1}, {0, 3}};
  for (const Case& c : empty) {
    a = At(c.element, c.mode);
    EXPECT_EQ(a.name + a.text + a.value, "") << c.element << " " << c.mode;
    EXPECT_EQ(a.top + a.left + a.type + a.width + a.maxlen, 0) << c.element << " " << c.mode;
  }
}

TEST_F(WinFieldsTest, TheBuiltinsAnswerAsTheOperations) {
  LoadUnits();
  Push_cstr("SpecRClass", exec);
  Call(kFamilyM4Function, 164);
  EXPECT_EQ(Pop_int(exec), 11);
  Push_cstr("SpecRClass", exec);
  Push_int(7, exec);
  Push_int(2, exec);
  Call(kFamilyM4Function, 171);  // GETWINDOWFLDWIDTH
  EXPECT_EQ(Pop_int(exec), 20);
  Push_cstr("SpecRClass", exec);
  Push_int(4, exec);
  Call(kFamilyM4Function, 170);  // GETWINDOWFLDVAL
  EXPECT_EQ(PopText(), "2");
  // A class name longer than 255 bytes is cut, and names nothing.
  const std::string longName(300, 'S');
  Push_cstr(longName.c_str(), exec);
  Call(kFamilyM4Function, 164);
  EXPECT_EQ(Pop_int(exec), 0);
}

// The subset, the company and the name argument of an open window, an
// edit started and a record invalidated, through their built-ins.
TEST_F(WinFieldsTest, WindowBuiltinsReadAndChangeAnOpenWindow) {
  LoadUnits();
  Store("W", "W");
  const int w = Open("CUDClass", Customer("W", "W"));
  ASSERT_GT(w, 0);
  Push_int(short(w), exec);
  Push_cstr("Sub", exec);
  Call(kFamilyM4Function2, 9);  // SETWINDOWSUBSET
  Push_int(short(w), exec);
  Call(kFamilyM4Function2, 41);  // GETWINDOWSUBSET
  EXPECT_EQ(PopText(), "Sub");
  Push_int(short(w), exec);
  Push_int(3, exec);
  Call(kFamilyM4Function5, 73);  // SetWindowCompanyNr
  Push_int(short(w), exec);
  Call(kFamilyM4Function2, 53);  // WINDOWCOMPANYNR
  EXPECT_EQ(Pop_int(exec), 3);
  WindowDesc(w)->company = 1;
  Push_int(short(w), exec);
  Push_cstr("arg", exec);
  Call(kFamilyM4Function2, 110);  // SETWINDOWNAMEARG
  Push_int(short(w), exec);
  Call(kFamilyM4Function2, 42);  // GETWINDOWNAMEARG
  EXPECT_EQ(PopText(), "arg");
  Push_int(short(w), exec);
  Call(kFamilyM4Function3, 233);  // DOUPDATE
  EXPECT_EQ(WindowState(w), kRsChanged);
  RegRestore(w);
  Push_int(short(w), exec);
  Call(kFamilyM4Function3, 190);  // WINDOWDOINVALIDATE
  EXPECT_EQ(Pop_bool(exec), 1);
  EXPECT_EQ(WindowState(w), 0);
  // No such window: empty answers.
  Push_int(0, exec);
  Call(kFamilyM4Function2, 41);
  EXPECT_EQ(PopText(), "");
}

}  // namespace
