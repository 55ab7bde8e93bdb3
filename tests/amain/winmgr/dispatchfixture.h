// A fixture for window dispatch: dialog, list and record registers on a
// fresh database, the window classes of the dispatch tables compiled from
// QSL text, windows opened through the headless platform layer and closed
// after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/osheadless.h"
#include "platform/osquestion.h"
#include "platform/oswindows.h"
#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "files/f4file.h"
#include "lists/u4rlselect.h"
#include "lists/u4strlist.h"
#include "qobasm.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "testenv.h"
#include "vm/m4exec.h"
#include "winmgr/w4action.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

constexpr const char kDispatchUnits[] =
    "WINDOW PlainWClass BEGIN WINDOWBEGIN(\"Plain\", PlainWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "EndWindow; END;\n";

// Dialog classes: each a kind-6 window over "RcVc" with edit fields f1,
// f2, f3, AccStr, FirstAcc, LastAcc.
inline std::string DialogUnit(const char* cls) {
  std::string c = cls;
  return "WINDOW " + c + " BEGIN WINDOWBEGIN(\"" + c + "\", " + c +
         ", 6, \"\"); SETWRECT(20, 40, 420, 300); "
         "EditField(100, 20, 120, \"F1\", 3, f1, false, \"\"); "
         "EditField(100, 40, 120, \"F2\", 3, f2, false, \"\"); "
         "EditField(100, 60, 120, \"F3\", 3, f3, false, \"\"); "
         "EditField(100, 80, 120, \"Old\", 3, AccStr, false, \"\"); "
         "EditField(100, 100, 120, \"New\", 3, FirstAcc, false, \"\"); "
         "EditField(100, 120, 120, \"Again\", 3, LastAcc, false, \"\"); "
         "EndWindow; END;\n";
}

inline std::string ListUnit(const char* cls, const char* reg) {
  std::string c = cls;
  return "WINDOW " + c + " BEGIN WINDOWBEGIN(\"" + c + "\", " + c + ", 1, \"\"); USEVIEW(" + reg +
         "); EndWindow; END;\n";
}

inline std::string PlainUnit(const char* cls, int kind = 0) {
  std::string c = cls;
  return "WINDOW " + c + " BEGIN WINDOWBEGIN(\"" + c + "\", " + c + ", " + std::to_string(kind) +
         ", \"\"); SETWRECT(20, 40, 420, 300); EndWindow; END;\n";
}

class DispatchTest : public dbfixture::OwnRegistersDbTest {
 public:
  void SetUp() override {
    using namespace dictdecl;
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "f1", M4Str, 200},
             {RecordField, "f2", M4Str, 200}, {RecordField, "f3", M4Str, 200}, {RecordField, "AccStr", M4Str, 60},
             {RecordField, "FirstAcc", M4Str, 60}, {RecordField, "LastAcc", M4Str, 60},
             {RecordField, "ObjStr", M4Str, 20}, {RecordField, "ArtMode", M4Int}, {RecordField, "Notation", M4Int},
             {RecordField, "searchstr", M4Str, 60}, {RecordField, "Media", M4Int}, {RecordField, "long1", M4Long},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 60},
             {RecordField, "Person", M4Str, 60}, {RecordField, "InvAddr0", M4Str, 60},
             {RecordField, "InvAddr1", M4Str, 60}, {RecordField, "InvAddr2", M4Str, 60},
             {RecordField, "InvAddr3", M4Str, 60}, {RecordField, "InvAddr4", M4Str, 60},
             {RecordField, "eMail", M4Str, 60}, {RecordField, "blockedFlag", M4Int}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "INVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 60},
             {RecordField, "UPrice1", M4Val}, {RecordField, "CostPrice", M4Val}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "OrdVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int}, {ArrayField, "Text", M4Str, 40},
             {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ActVc"}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{BlockBegin, "PasswdSetBlock"}, {RecordField, "MinLength", M4Long}, {RecordField, "History", M4Int},
             {RecordField, "NeedOther", M4Int}, {RecordField, "NeedDigit", M4Int}, {EndBlock}});
    CreateDatabase();
    InstallLayerSeams();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    ggp->sw.noIdleTasksInUI = 1;
    ResetWnActionCounts();
    ClearShellCommandCalls();
    HeadlessDesktopReset();
    HeadlessResetQuestions();
    std::string units = kDispatchUnits;
    for (const char* c : {"ChngePasswordClass", "ChangeDiscPasswdNoOldClass", "OpenFileWClass", "SaveFileWClass",
                          "ChatWClass", "CompaniesSClass", "ImportFileSClass", "ImportDemoSClass", "QSLFilesSClass",
                          "FaxNumberWClass", "FindInFilesWClass", "SetSClass", "FontNameSClass",
                          "FontNameMacSClass", "FontNameUxSClass", "ModalErrorClass", "RegisterSClass", "BlockSClass",
                          "StrSetSClass", "TSerSClass", "CUIntVClass", "ListChatUsersClass", "JournalClass",
                          "SelectBluetoothDeviceOClass", "PasteSpecSLSClass", "OpenWindowsHistoryOClass",
                          "SIPProxiesTClass", "SIPQueuesTClass"})
      units += DialogUnit(c);
    units += ListUnit("CULClass", "CUVc") + ListUnit("INLClass", "INVc") + ListUnit("ItemStockLClass", "INVc") +
             ListUnit("ListUsersClass", "CUVc");
    units += "WINDOW OrdDClass BEGIN WINDOWBEGIN(\"Ord\", OrdDClass, 3, \"\"); USEVIEW(OrdVc); EndWindow; END;\n"
             "WINDOW WindowDefinitionDClass BEGIN WINDOWBEGIN(\"Def\", WindowDefinitionDClass, 3, \"\"); "
             "USEVIEW(OrdVc); EndWindow; END;\n";
    for (const char* c : {"CustDClass", "Cust2DClass"})
      units += std::string("WINDOW ") + c + " BEGIN WINDOWBEGIN(\"Cust\", " + c +
               ", 3, \"\"); USEVIEW(CUVc); EditField(100, 20, 120, \"Code\", 2, Code, false, \"\"); "
               "EditField(100, 40, 200, \"Name\", 3, Name, false, \"\"); EndWindow; END;\n";
    units += PlainUnit("DayWClass") + PlainUnit("ListerWClass");
    units += "WINDOW ActDClass BEGIN WINDOWBEGIN(\"Act\", ActDClass, 3, \"\"); USEVIEW(ActVc); EndWindow; END;\n";
    units += extraUnits;
    glExecType* e = exec;
    glCompType* comp = SetUpCompiler();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(e, comp, units, &code), "");
    const std::string path = dir_.file("dispatch.qob");
    WriteBytes(path, QobFileBytes({{"qsl/dispatch.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    ASSERT_TRUE(MakeQob(path.c_str(), 0, exec));
    loaded_ = path;
  }
  void TearDown() override {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    WinGlobals& g = Wst();
    g.frontWn = g.keyWn = 0;
    g.modalLoop = false;
    g.modalWn = 0;
    g.batchLogMode = false;
    g.dialogFinished = false;
    HeadlessReset();
    HeadlessDesktopReset();
    HeadlessResetQuestions();
    ggp->sw.noIdleTasksInUI = 0;
    ClearAllWindowDefs();
    if (!loaded_.empty()) UnmapQob(loaded_.c_str());
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    OwnRegistersDbTest::TearDown();
  }
  static int Open(const char* cls, void* record = nullptr) { return WOpen(cls, nullptr, 0, 0, record); }
  static int OpenWindowSubset(const char* cls, const char* subset) {
    return OpenNamedViewSubset(-1, cls, nullptr, 1, 0, subset, nullptr, false, false, true);
  }
  // The window's dialog record.
  static record Rc(int w) { return record(WindowFile(w), GetRa(w), nullptr); }
  static std::string Field(int w, const char* name) {
    hstring s;
    Rc(w).get_string(name, s);
    return std::string(s.data() ? s.data() : "", size_t(s.length()));
  }
  static void SetField(int w, const char* name, const char* text) { Rc(w).set_cstring(name, text); }
  // Stores a record and gives its record id.
  static int32_t Store(record& r) {
    EXPECT_TRUE(m4_RecordStore(r.get_fnr(), r.get_dpr(), false));
    record back(r.get_fnr());
    back.copy(r);
    int32_t id = -1;
    EXPECT_TRUE(m4_ReadFirstLPMain(r.get_fnr(), back.get_dpr(), 1, 1, &id, nullptr));
    return id;
  }
  static bool Calls(const std::string& call) {
    for (const std::string& c : ShellCommandCalls())
      if (c == call) return true;
    return false;
  }
  static int Ok(int w) {
    int flag = 0;
    return WnAction(w, kWaOK, &flag);
  }
  static int Rows(int w) { return LM4ListLength(w); }
  static std::string Row(int w, int n) {
    unsigned char t[256];
    if (!LM4GetCell(w, n, t, nullptr, nullptr)) return "<none>";
    return std::string(reinterpret_cast<char*>(t + 1), t[0]);
  }

  std::string extraUnits;
  glExecType* exec = nullptr;
  TempFolder dir_;

 private:
  std::string loaded_;
};
