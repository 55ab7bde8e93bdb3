// A fixture for the window manager: window classes defined by WINDOW
// units compiled and loaded as an object, opened through the headless
// platform layer, all closed again after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/osheadless.h"
#include "platform/oswindows.h"
#include "amain/compiler/compfixture.h"
#include "defs/d8windef.h"
#include "startup/m4global.h"
#include "vmfixture.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

// Classes every window test can open: a plain window, a record window, a
// list, a modal window, an error window, a window with an Operations
// menu and one whose two fields are bound to window variables; each unit logs "built <class>" when its definition code runs.
constexpr const char kWinUnits[] =
    "WINDOW PlainWClass BEGIN LogText(0, \"built PlainWClass\"); WINDOWBEGIN(\"Plain\", PlainWClass, 0, \"\"); "
    "SETWRECT(20, 40, 420, 300); EndWindow; END;\n"
    "WINDOW NoteDClass BEGIN LogText(0, \"built NoteDClass\"); WINDOWBEGIN(\"Notes\", NoteDClass, 3, \"\"); "
    "SETWRECT(20, 40, 420, 300); EndWindow; END;\n"
    "WINDOW NoteLClass BEGIN WINDOWBEGIN(\"Note list\", NoteLClass, 1, \"\"); EndWindow; END;\n"
    "WINDOW AskWClass BEGIN WINDOWBEGIN(\"Ask\", AskWClass, 0, \"\"); Modality(1); EndWindow; END;\n"
    "WINDOW ErrorClass BEGIN WINDOWBEGIN(\"Error\", ErrorClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW MenuWClass BEGIN WINDOWBEGIN(\"Menu\", MenuWClass, 0, \"\"); SPECMENUITEM(\"Print\", 80, 9); "
    "EndWindow; END;\n"
    "WINDOW ProgressWClass BEGIN WINDOWBEGIN(\"Progress\", ProgressWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW WaitClass BEGIN WINDOWBEGIN(\"Wait\", WaitClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW VaryWClass BEGIN LogText(0, \"built VaryWClass\"); "
    "WINDOWBEGIN(GETWINDOWSTRING(CURWINDOW, \"T\"), VaryWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW EditFieldsAccessVClass BEGIN LogText(0, \"built EditFieldsAccessVClass\"); "
    "WINDOWBEGIN(\"Access\", EditFieldsAccessVClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW WaitOrQuitClass BEGIN WINDOWBEGIN(\"Wait\", WaitOrQuitClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW BoundWClass BEGIN WINDOWBEGIN(\"Bound\", BoundWClass, 0, \"\"); "
    "EditFieldTLX(10, 10, 50, \"Least\", 5, 1, 10, -1, 2, Least, false, \"\"); "
    "EditFieldTLX(10, 30, 50, \"Most\", 5, 1, 10, -1, 2, Most, false, \"\"); EndWindow; END;\n";

class WinTest : public VmTest {
 public:
  void SetUp() override {
    VmTest::SetUp();
    comp = SetUpCompiler();
    AllocWindowTable();
    ClearAllWindowDefs();
    ggp->sw.noIdleTasksInUI = 1;  // the idle tick without the scheduler
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, kWinUnits, &code), "");
    LoadParts({{"qsl/win.qsl", std::string(code.begin(), code.end()), 0, 0}});
  }
  void TearDown() override {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    WinGlobals& g = Wst();
    g.frontWn = g.keyWn = 0;
    g.deferredRerun = false;
    g.timedWn = 0;
    HeadlessReset();
    SetWinClock(nullptr);
    ggp->sw.noIdleTasksInUI = 0;
    ClearAllWindowDefs();
    VmTest::TearDown();
  }
  static int Open(const char* cls, short mother = 0) { return WOpen(cls, nullptr, 0, mother, nullptr); }
  static int OpenCount() {
    int n = 0;
    for (int w = 1; w <= 100; w++) n += WindowOpen(w) ? 1 : 0;
    return n;
  }
  glCompType* comp = nullptr;
};
