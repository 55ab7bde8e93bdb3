// A fixture for record lists: a customer register (code, name, amount, a
// date and an invalid flag; keys Code and Name) on a fresh database, list
// window classes compiled from QSL text and loaded as an object, windows
// opened through the headless platform layer and closed after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/osheadless.h"
#include "platform/oslists.h"
#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "base/m4hand.h"
#include "controls/w4control.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "files/f4file.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "qobasm.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "testenv.h"
#include "vm/m4execarea.h"
#include "vm/m4valapi.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

// CULClass: a browse list of three columns, 400 pixels high (10..410);
// CUNPTS2SClass: a selection list filtered on the client side; MailLClass
// a list whose key path gets the mail tag; CUSClass a plain selection list.
constexpr const char kRlUnits[] =
    "WINDOW CULClass BEGIN\n"
    "  WINDOWBEGIN(\"Customers\", CULClass, 1, \"\");\n"
    "  SETWRECT(20, 40, 620, 700);\n"
    "  USEVIEW(CUVc);\n"
    "  RECORDLIST(5, 10, 500, 416);\n"
    "  RLCOLKEY(10, 0, \"Code\", Code, false, Code);\n"
    "  RLCOLKEY(60, 0, \"Name\", Name, false, Name);\n"
    "  RLCOL(200, 0, \"Bad\", Invalid, false);\n"
    "  EndWindow;\n"
    "END;\n"
    "WINDOW CUNPTS2SClass BEGIN\n"
    "  WINDOWBEGIN(\"Pick\", CUNPTS2SClass, 2, \"\");\n"
    "  SETWRECT(20, 40, 620, 700);\n"
    "  USEVIEW(CUVc);\n"
    "  RECORDLIST(5, 10, 500, 416);\n"
    "  RLCOLKEY(10, 0, \"Code\", Code, false, Code);\n"
    "  RLCOLKEY(60, 0, \"Name\", Name, false, Name);\n"
    "  EndWindow;\n"
    "END;\n"
    "WINDOW CUSClass BEGIN WINDOWBEGIN(\"Customers\", CUSClass, 2, \"\"); SETWRECT(20, 40, 620, 700); "
    "USEVIEW(CUVc); RECORDLIST(5, 10, 500, 416); RLCOLKEY(10, 0, \"Code\", Code, false, Code); EndWindow; END;\n"
    "WINDOW SlWClass BEGIN WINDOWBEGIN(\"List\", SlWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "StringList(10, 10, -10, -10); EndWindow; END;\n"
    "WINDOW KestavoWClass BEGIN WINDOWBEGIN(\"Calls\", KestavoWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "StringList(10, 10, -10, -10); EndWindow; END;\n"
    "WINDOW DlWClass BEGIN WINDOWBEGIN(\"Data\", DlWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "DataList(10, 10, -10, -10, \"Rows\"); EndWindow; END;\n"
    "WINDOW PlainWClass BEGIN WINDOWBEGIN(\"Plain\", PlainWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "EndWindow; END;\n";

class RlTest : public dbfixture::OwnRegistersDbTest {
 public:
  void SetUp() override {
    using namespace dictdecl;
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 60},
             {RecordField, "Amount", M4Val}, {RecordField, "Since", M4Date}, {RecordField, "Invalid", M4Int},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {KeyBegin, "Name"}, {KeySegment, "Name"},
             {EndRecord}});
    DeclareMoreRegisters();
    CreateDatabase();
    InstallLayerSeams();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    ggp->sw.noIdleTasksInUI = 1;
    cu = NameToVc(ggp, "CUVc");
    ASSERT_NE(cu, nullptr);
    cu->invalidFo = FileFields(cu)[RecordFieldNumber(cu, "Invalid")].fo;
    LoadUnits();
  }
  void TearDown() override {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    WinGlobals& g = Wst();
    g.frontWn = g.keyWn = 0;
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    ClearAllWindowDefs();
    for (const std::string& p : loaded_) UnmapQob(p.c_str());
    loaded_.clear();
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    OwnRegistersDbTest::TearDown();
  }
  void LoadUnits(const std::string& extra = "") {
    glCompType* comp = SetUpCompiler();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, std::string(kRlUnits) + extra, &code), "");
    static int counter = 0;
    const std::string path = dir_.file("rl" + std::to_string(++counter) + ".qob");
    WriteBytes(path, QobFileBytes({{"qsl/rl.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    ASSERT_TRUE(MakeQob(path.c_str(), 0, exec));
    loaded_.push_back(path);
  }
  // A fixture's own registers beside the customers, declared before the
  // database is created.
  virtual void DeclareMoreRegisters() {}
  static int Open(const char* cls) { return WOpen(cls, nullptr, 0, 0, nullptr); }
  // Customers C001.. with names "Name <i>"; every seventh invalid.
  void Customers(int n) {
    for (int i = 1; i <= n; i++) {
      record r(cu);
      char code[16], name[32];
      std::snprintf(code, sizeof code, "C%03d", i);
      std::snprintf(name, sizeof name, "Name %c%03d", char('z' - i % 26), i);
      r.set_cstring("Code", code);
      r.set_cstring("Name", name);
      r.set_integer("Invalid", i % 7 == 0 ? 1 : 0);
      ASSERT_TRUE(RecordInsert(r.get_fnr(), r.get_dpr()));
    }
  }
  // Cell c of a cached row ("" when none).
  static std::string Cell(int w, int row, int c) {
    std::string out;
    RlRowCell(GetPhysicalRow(w, row), c, &out);
    return out;
  }
  static acdesc* List(int w) { return RlAcd(w, 0); }

  glExecType* exec = nullptr;
  FileDesc2* cu = nullptr;
  TempFolder dir_;

 private:
  std::vector<std::string> loaded_;
};
