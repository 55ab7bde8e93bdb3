// A fixture for the controls: an invoice register with a twelve-column
// matrix whose rows have types (1 item rows, 2 text rows) and a strike-out
// field, on a fresh database; window classes and hook routines compiled
// from QSL text and loaded as an object; windows opened through the
// headless platform layer and closed after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/osheadless.h"
#include "platform/oswindows.h"
#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "base/m4hand.h"
#include "vm/q4hash.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "files/f4file.h"
#include "qobasm.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4rows.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "testenv.h"
#include "vm/m4execarea.h"
#include "vm/m4valapi.h"
#include "winmgr/w4action.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

// The invoice window: four edit fields (1 number: new records only, 2
// customer, 3 name, 4 date), the matrix control (5), then the cells from
// field 6: twelve columns of item rows; text rows show one column.
constexpr const char kCtlUnits[] =
    "WINDOW IVDClass BEGIN\n"
    "  WINDOWBEGIN(\"Invoice\", IVDClass, 3, \"\");\n"
    "  SETWRECT(20, 40, 620, 500);\n"
    "  USEVIEW(IVVc);\n"
    "  EditField(100, 20, 120, \"No.\", 2, SerNr, false, \"\");\n"
    "  EditField(100, 40, 120, \"Customer\", 3, CustCode, false, \"\");\n"
    "  EditField(100, 60, 200, \"Name\", 3, Addr0, false, \"\");\n"
    "  EditField(100, 80, 100, \"Date\", 3, InvDate, false, \"\");\n"
    "  MATRIXBEGIN(4, 120, -10, -40, Rows, 50);\n"
    "  MATTYPEDROW(stp);\n"
    "  MATOVERSTRIKE(Ovst);\n"
    "  MATCOL(1, 60, \"Item\", 0, ArtCode, false, \"\");\n"
    "  MATCOL(1, 40, \"Qty\", 0, Quant, false, \"\");\n"
    "  MATCOL(1, 120, \"Description\", 0, Spec, false, \"\");\n"
    "  MATCOL(1, 50, \"Price\", 0, Price, false, \"\");\n"
    "  MATCOL(1, 40, \"%\", 0, Disc, false, \"\");\n"
    "  MATCOL(1, 60, \"Sum\", 0, Sum, false, \"\");\n"
    "  MATCOL(1, 30, \"VAT\", 0, VATCode, false, \"\");\n"
    "  MATCOL(1, 30, \"Unit\", 0, Unit, false, \"\");\n"
    "  MATCOL(1, 60, \"Ship\", 0, ShipDate, false, \"\");\n"
    "  MATCOL(1, 40, \"Order\", 0, OrdRow, false, \"\");\n"
    "  MATCOL(1, 40, \"Coef\", 0, Coef, false, \"\");\n"
    "  MATCOL(1, 30, \"Kind\", 0, Kind, false, \"\");\n"
    "  MATCOL(2, 400, \"Text\", 0, Text, false, \"\");\n"
    "  EndWindow;\n"
    "END;\n"
    "WINDOW PlainWClass BEGIN WINDOWBEGIN(\"Plain\", PlainWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "EndWindow; END;\n";

class CtlTest : public dbfixture::OwnRegistersDbTest {
 public:
  void SetUp() override {
    using namespace dictdecl;
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "IVVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "CustCode", M4Str, 20},
             {RecordField, "Addr0", M4Str, 60}, {RecordField, "InvDate", M4Date}, {RecordField, "Status", M4Int},
             {RecordField, "Memo", M4TextField}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 2}, {ArrayField, "stp", M4Int}, {ArrayField, "Ovst", M4Int},
             {ArrayField, "ArtCode", M4Str, 20}, {ArrayField, "Quant", M4Val}, {ArrayField, "Spec", M4Str, 60},
             {ArrayField, "Price", M4Val}, {ArrayField, "Disc", M4Val}, {ArrayField, "Sum", M4Val},
             {ArrayField, "VATCode", M4Str, 10}, {ArrayField, "Unit", M4Str, 10}, {ArrayField, "ShipDate", M4Date},
             {ArrayField, "OrdRow", M4Long}, {ArrayField, "Coef", M4Val}, {ArrayField, "Kind", M4Int},
             {dictdecl::ArrayRowType, "", M4NoType, 2}, {ArrayField, "stp2", M4Int}, {ArrayField, "Ovst2", M4Int},
             {ArrayField, "Text", M4Str, 100}, {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"},
             {EndRecord}});
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "f1", M4Str, 60},
             {RecordField, "f2", M4Str, 60}, {RecordField, "f3", M4Str, 60}, {RecordField, "f4", M4Str, 60},
             {RecordField, "f5", M4Str, 60}, {RecordField, "ArtMode", M4Int}, {RecordField, "Custf", M4Int},
             {RecordField, "sm1", M4Int}, {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
    Declare({{RecordBegin, "EditFieldAccessVc"}, {RecordField, "WindowClass", M4Str, 60},
             {RecordField, "AccessGroup", M4Str, 20}, {RecordField, "VcName", M4Str, 60},
             {RecordField, "Math", M4Matrix}, {ArrayBegin, "EFRows", M4NoType, 1}, {ArrayField, "Field", M4Str, 60},
             {ArrayField, "Hide", M4Int}, {ArrayField, "Type", M4Int}, {ArrayField, "Label", M4Str, 60},
             {EndArray}, {MainKeyBegin, "WindowClass"}, {KeySegment, "WindowClass"}, {KeySegment, "AccessGroup"},
             {EndRecord}});
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
             {RecordField, "AccessGroup", M4Str, 60}, {RecordField, "Closed", M4Int},
             {RecordField, "StartLevel", M4Int}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    // A settings block of typed rows (1 code rows, 2 note rows).
    Declare({{BlockBegin, "NoteRowsBlock"}, {ArrayBegin, "Rows", M4NoType, 2}, {ArrayField, "stp", M4Int},
             {ArrayField, "Code", M4Str, 20}, {dictdecl::ArrayRowType, "", M4NoType, 2}, {ArrayField, "stp2", M4Int},
             {ArrayField, "Note", M4Str, 60}, {EndArray}, {EndBlock}});
    CreateDatabase();
    InstallLayerSeams();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    ggp->sw.noIdleTasksInUI = 1;
    SetMatrixRowHeight(16);
    ResetWnActionCounts();
    iv = NameToVc(ggp, "IVVc");
    ASSERT_NE(iv, nullptr);
  }
  void TearDown() override {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    WinGlobals& g = Wst();
    g.frontWn = g.keyWn = 0;
    g.editFieldAccessMode = false;
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    ClearAllWindowDefs();
    for (const std::string& p : loaded_) UnmapQob(p.c_str());
    loaded_.clear();
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    OwnRegistersDbTest::TearDown();
  }
  // Compiles the window units and the extra routines and loads them.
  void LoadUnits(const std::string& extra = "") {
    glCompType* comp = SetUpCompiler();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, std::string(kCtlUnits) + extra, &code), "");
    static int counter = 0;
    const std::string path = dir_.file("ctl" + std::to_string(++counter) + ".qob");
    WriteBytes(path, QobFileBytes({{"qsl/ctl.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    ASSERT_TRUE(MakeQob(path.c_str(), 0, exec));
    loaded_.push_back(path);
  }
  static int Open(const char* cls) { return WOpen(cls, nullptr, 0, 0, nullptr); }
  // The matrix descriptor of the open window.
  static const MatrixDesc& Mat(int w) { return *WindowMatrix(w); }
  // Field number of row r, column c.
  static int Cell(int w, int r, int c) { return Mat(w).firstColumn + r * Mat(w).columnCount + c; }
  // Types the text into the open field editor (its selection replaced).
  static void Type(int w, const std::string& text) {
    EFMarkAll(w);
    for (unsigned char ch : text) M4EditKey(w, ch);
  }
  // The row's field as display text.
  std::string RowText(int w, int row, const char* field) {
    hstring out;
    const int n = RecordRowFieldNumber(iv, field);
    void* rowp = reinterpret_cast<char*>(MatGeth(w)) + int64_t(row) * Mat(w).rowLength;
    unsigned char text[256];
    F3RowGet(iv, rowp, n, text);
    return std::string(reinterpret_cast<char*>(text + 1), text[0]);
  }
  std::string FieldText(int w, const char* field) {
    unsigned char text[256];
    F3Get(iv, GetRa(w), F4FieldNumber(iv, hstring().copyc(field), 1), text, 0);
    return std::string(reinterpret_cast<char*>(text + 1), text[0]);
  }

  glExecType* exec = nullptr;
  FileDesc2* iv = nullptr;
  TempFolder dir_;

 private:
  std::vector<std::string> loaded_;
};
