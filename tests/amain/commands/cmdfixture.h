// A fixture for the window commands: a customer register with its record
// window, list and a second record window, report criteria and planner
// records, an item window with a matrix, question and quit windows; the
// classes and hook routines compiled from QSL text and loaded as an
// object; windows opened through the headless platform layer and closed
// after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/osheadless.h"
#include "platform/osquestion.h"
#include "platform/oswindows.h"
#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "vm/q4hash.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "defs/d8keys.h"
#include "defs/d8windef.h"
#include "files/f4file.h"
#include "qobasm.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "testenv.h"
#include "vm/m4execarea.h"
#include "vm/m4valapi.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

constexpr const char kCmdUnits[] =
    "WINDOW CUDClass BEGIN\n"
    "  WINDOWBEGIN(\"Customer\", CUDClass, 3, \"\");\n"
    "  SETWRECT(20, 40, 420, 300);\n"
    "  USEVIEW(CUVc);\n"
    "  EditField(100, 20, 120, \"Code\", 2, Code, false, \"\");\n"
    "  EditField(100, 40, 200, \"Name\", 3, Name, false, \"\");\n"
    "  EditField(100, 60, 200, \"Group\", 3, Group, false, \"\");\n"
    "  EndWindow;\n"
    "END;\n"
    "WINDOW US2DClass BEGIN WINDOWBEGIN(\"Second\", US2DClass, 3, \"\"); USEVIEW(CUVc); "
    "EditField(100, 40, 200, \"Name\", 3, Name, false, \"\"); EndWindow; END;\n"
    "WINDOW CULClass BEGIN WINDOWBEGIN(\"Customers\", CULClass, 1, \"\"); USEVIEW(CUVc); SpawnClass(\"CUDClass\"); "
    "EndWindow; END;\n"
    "WINDOW PlainWClass BEGIN WINDOWBEGIN(\"Plain\", PlainWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW JobDClass BEGIN WINDOWBEGIN(\"Job\", JobDClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW LetDClass BEGIN WINDOWBEGIN(\"Letter\", LetDClass, 3, \"\"); USEVIEW(LetVc); EndWindow; END;\n"
    "WINDOW ActDClass BEGIN WINDOWBEGIN(\"Act\", ActDClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW HRMCODClass BEGIN WINDOWBEGIN(\"HRM\", HRMCODClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW OtherCUDClass BEGIN WINDOWBEGIN(\"Other\", OtherCUDClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW ReportXWClass BEGIN WINDOWBEGIN(\"Report\", ReportXWClass, 4, \"\"); EndWindow; END;\n"
    "WINDOW MonthWClass BEGIN WINDOWBEGIN(\"Month\", MonthWClass, 0, \"\"); SETWRECT(0, 0, 640, 500); USEVIEW(PlanVc); EndWindow; END;\n"
    "WINDOW ResMonWClass BEGIN WINDOWBEGIN(\"Planner\", ResMonWClass, 0, \"\"); USEVIEW(PlanVc); EndWindow; END;\n"
    "WINDOW PrSelClass BEGIN WINDOWBEGIN(\"Printer\", PrSelClass, 0, \"\"); USEVIEW(PrintSelVc); EndWindow; END;\n"
    "WINDOW YesNoWClass BEGIN WINDOWBEGIN(\"Question\", YesNoWClass, 0, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW WaitOrQuitClass BEGIN WINDOWBEGIN(\"Wait\", WaitOrQuitClass, 0, \"\"); "
    "PushButton(10, 10, 100, 30, 125, \"Dump\"); EndWindow; END;\n"
    "WINDOW ButtonWClass BEGIN WINDOWBEGIN(\"Buttons\", ButtonWClass, 1, \"\"); USEVIEW(CUVc); "
    "PushButton(10, 10, 100, 30, 1, \"Next\"); EndWindow; END;\n"
    "WINDOW ItemDClass BEGIN\n"
    "  WINDOWBEGIN(\"Items\", ItemDClass, 3, \"\");\n"
    "  SETWRECT(20, 40, 620, 500);\n"
    "  USEVIEW(ItemVc);\n"
    "  EditField(100, 20, 120, \"Code\", 3, Code, false, \"\");\n"
    "  EditField(100, 40, 120, \"Codes\", 3, Codes, false, \"\");\n"
    "  MATRIXBEGIN(4, 120, -10, -40, Rows, 5);\n"
    "  MATCOL(1, 60, \"Art\", 3, ArtCode, false, \"\");\n"
    "  MATCOL(1, 40, \"Sh\", 3, Short, false, \"\");\n"
    "  EndWindow;\n"
    "END;\n";

class CmdTest : public dbfixture::OwnRegistersDbTest {
 public:
  void SetUp() override {
    using namespace dictdecl;
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 80}, {RecordField, "Name", M4Str, 40},
             {RecordField, "Group", M4Str, 20}, {RecordField, "Phone", M4Str, 40}, {RecordField, "Mobile", M4Str, 40},
             {RecordField, "SkypeName", M4Str, 40}, {RecordField, "eMail", M4Str, 80}, {RecordField, "Fax", M4Str, 40},
             {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "f1", M4Str, 200},
             {RecordField, "f2", M4Str, 60}, {RecordField, "OKmode", M4Int}, {RecordField, "Media", M4Int},
             {RecordField, "Answer", M4Int}, {RecordField, "dial", M4Str, 30}, {RecordField, "critname", M4Str, 40},
             {RecordField, "JobDf", M4Int}, {RecordField, "Custf", M4Int}, {RecordField, "f3", M4Str, 60},
             {RecordField, "ReportSet", M4Str, 20}, {MainKeyBegin, "repname"},
             {KeySegment, "repname"}});
    // The stored specifications of a report set, by the set's code.
    Key2Begin("ReportSet", 0, 0, 0, 1, -1);
    KeyNameSeg("ReportSet", "", 0);
    Key2Seg("repname");
    Declare({{EndRecord}});
    Declare({{RecordBegin, "PrintSelVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "printername", M4Str, 60},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
    Declare({{RecordBegin, "JobVc"}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ActVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "TransDate", M4Date},
             {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "PlanVc"}, {RecordField, "ViewMode", M4Int}, {RecordField, "sd", M4Date},
             {RecordField, "ed", M4Date}, {RecordField, "Months", M4Int}, {RecordField, "Weeks", M4Int},
             {RecordField, "Days", M4Long}, {RecordField, "WeekCalendar", M4Int}, {RecordField, "Calendar", M4Int},
             {RecordField, "PlanKind", M4Int}, {RecordField, "AccStr", M4Str, 20}, {RecordField, "f3", M4Str, 20},
             {RecordField, "TimeBoxes2", M4Int}, {RecordField, "f1", M4Str, 20}, {RecordField, "sStartDate", M4Date},
             {MainKeyBegin, "ViewMode"}, {KeySegment, "ViewMode"}, {EndRecord}});
    Declare({{RecordBegin, "DocVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Zoom", M4Int},
             {RecordField, "ShowGrid", M4Int}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "unitType", M4Int}, {ArrayField, "unitH1", M4Val},
             {ArrayField, "unitV1", M4Val}, {ArrayField, "unitH2", M4Val}, {ArrayField, "unitV2", M4Val},
             {ArrayField, "unitNotFirst", M4Int}, {ArrayField, "unitNotMiddle", M4Int},
             {ArrayField, "unitNotLast", M4Int}, {ArrayField, "unitNotSingle", M4Int},
             {ArrayField, "unitJust", M4Int}, {ArrayField, "unitField", M4Int}, {ArrayField, "unitStyle", M4Str, 60},
             {ArrayField, "unitText", M4Str, 100}, {EndArray},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    // A row inspector's record: one form row.
    Declare({{RecordBegin, "DocRowVc"}, {RecordField, "unitType", M4Int}, {RecordField, "unitH1", M4Val},
             {RecordField, "unitV1", M4Val}, {RecordField, "unitH2", M4Val}, {RecordField, "unitV2", M4Val},
             {RecordField, "unitNotFirst", M4Int}, {RecordField, "unitNotMiddle", M4Int},
             {RecordField, "unitNotLast", M4Int}, {RecordField, "unitNotSingle", M4Int},
             {RecordField, "unitJust", M4Int}, {RecordField, "unitField", M4Int}, {RecordField, "unitStyle", M4Str, 60},
             {RecordField, "unitText", M4Str, 100}, {MainKeyBegin, "unitType"}, {KeySegment, "unitType"},
             {EndRecord}});
    Declare({{RecordBegin, "NavLinkVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "WindowName", M4Str, 60},
             {RecordField, "Comment", M4Str, 100}, {RecordField, "Description", M4Str, 100},
             {RecordField, "LinkComm", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "LetVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "HtmlFlag", M4Int},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ItemVc"}, {RecordField, "Code", M4Code, 10}, {RecordField, "Codes", M4Str, 255},
             {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "ArtCode", M4Str, 20},
             {ArrayField, "Short", M4Str, 2}, {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
             {EndRecord}});
    Declare({{RecordBegin, "UserDefRepVc"}, {RecordField, "shortname", M4Str, 20}, {RecordField, "repname", M4Str, 20},
             {RecordField, "critname", M4Str, 40}, {RecordField, "defname", M4Str, 40}, {RecordField, "Type", M4Int},
             {MainKeyBegin, "shortname"}, {KeySegment, "shortname"}, {EndRecord}});
    Declare({{RecordBegin, "RepGenVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "HtmlTemplateVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "VelmoraVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "UUID", M4UUID},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    // The saved open windows, by user and save order.
    Declare({{RecordBegin, "WindowStateVc"}, {RecordField, "Wn", M4Long}, {RecordField, "mwn", M4Long},
             {RecordField, "Company", M4Int}, {RecordField, "WClass", M4Str, 60}, {RecordField, "Subset", M4Str, 60},
             {RecordField, "UserCode", M4Str, 20}, {RecordField, "PosTop", M4Int}, {RecordField, "PosLeft", M4Int},
             {RecordField, "PosBottom", M4Int}, {RecordField, "PosRight", M4Int}, {RecordField, "WindowState", M4Int},
             {RecordField, "SortOrder", M4Int}, {RecordField, "KeyNr", M4Int}, {RecordField, "R1", M4Blob},
             {RecordField, "R2", M4Blob}, {RecordField, "Fn", M4Int}, {RecordField, "Order", M4Int},
             {RecordField, "AccessLevel", M4Int}, {RecordField, "WnVars", M4Blob}, {RecordField, "curtile", M4Long},
             {RecordField, "curflip", M4Long}, {RecordField, "html", M4Blob}, {RecordField, "html2", M4Blob},
             {RecordField, "reprowsh", M4Blob}, {RecordField, "tunith", M4Blob}, {RecordField, "tunitsz", M4Long},
             {RecordField, "repname", M4Str, 60}, {RecordField, "cra[0]", M4Int}, {RecordField, "cra[10]", M4Int},
             {RecordField, "craMirr[3]", M4Int}, {RecordField, "sptp[10]", M4Int}, {RecordField, "splt", M4Int},
             {RecordField, "orghsz", M4Long}, {RecordField, "SelStart", M4Int}, {RecordField, "SelEnd", M4Int},
             {MainKeyBegin, "UserCode"}, {KeySegment, "UserCode"},
             {KeySegment, "Order"}, {EndRecord}});
    Declare({{RecordBegin, "SMSVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "TransDate", M4Date},
             {RecordField, "TransTime", M4Time}, {RecordField, "CustCode", M4Str, 20}, {RecordField, "Person", M4Str, 40},
             {RecordField, "PhoneNo", M4Str, 40}, {RecordField, "Math", M4Str, 160}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "RepDefVc"}, {RecordField, "shortname", M4Str, 60}, {RecordField, "repname", M4Str, 120},
             {EndRecord}});
    Declare({{BlockBegin, "RepDefBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "shortname", M4Str, 60},
             {ArrayField, "repname", M4Str, 120}, {EndArray}, {EndBlock}});
    // Eight 16-bit switches, then the HTML letters switch at byte 16.
    Declare({{BlockBegin, "GlobalCRMBlock"}, {RecordField, "s0", M4Int}, {RecordField, "s1", M4Int},
             {RecordField, "s2", M4Int}, {RecordField, "s3", M4Int}, {RecordField, "s4", M4Int},
             {RecordField, "s5", M4Int}, {RecordField, "s6", M4Int}, {RecordField, "s7", M4Int},
             {RecordField, "HtmlLetters", M4Int}, {EndBlock}});
    Declare({{BlockBegin, "OpsSetBlock"}, {RecordField, "Text", M4Str, 20}, {EndBlock}});
    // A register with a multi-line text and an approval status.
    Declare({{RecordBegin, "NoteVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Memo", M4TextField},
             {RecordField, "AcceptanceStatus", M4Int}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    // A numbered register, its number-series block and the criteria of a
    // split of the series.
    Declare({{RecordBegin, "SerRegVc"}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{BlockBegin, "SerRegBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "TSerStart", M4Long},
             {ArrayField, "TSerEnd", M4Long}, {ArrayField, "StartDate", M4Date}, {ArrayField, "EndDate", M4Date},
             {ArrayField, "TSerCom", M4Str, 20}, {EndArray}, {EndBlock}});
    Declare({{RecordBegin, "SerSplitVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "sStartDate", M4Date},
             {RecordField, "sEndDate", M4Date}, {RecordField, "long1", M4Long}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    DeclareMore();
    CreateDatabase();
    InstallLayerSeams();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    ggp->sw.noIdleTasksInUI = 1;
    SetMatrixRowHeight(17);
    HeadlessResetQuestions();
    cu = NameToVc(ggp, "CUVc");
    ASSERT_NE(cu, nullptr);
  }
  void TearDown() override {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    WinGlobals& g = Wst();
    g.frontWn = g.keyWn = 0;
    g.editFieldAccessMode = false;
    HeadlessReset();
    HeadlessResetQuestions();
    ggp->sw.noIdleTasksInUI = 0;
    ClearAllWindowDefs();
    for (const std::string& p : loaded_) UnmapQob(p.c_str());
    loaded_.clear();
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    OwnRegistersDbTest::TearDown();
  }
  // Registers a test adds to the database before it is created.
  virtual void DeclareMore() {}
  // Compiles the window units and the extra routines and loads them.
  void LoadUnits(const std::string& extra = "") {
    glCompType* comp = SetUpCompiler();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, std::string(kCmdUnits) + extra, &code), "");
    static int counter = 0;
    const std::string path = dir_.file("cmd" + std::to_string(++counter) + ".qob");
    WriteBytes(path, QobFileBytes({{"qsl/cmd.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    ASSERT_TRUE(MakeQob(path.c_str(), 0, exec));
    loaded_.push_back(path);
  }
  static int Open(const char* cls, void* record = nullptr, short mother = 0) {
    return WOpen(cls, nullptr, 0, mother, record);
  }
  // A customer image with the code and name (freed by the fixture).
  void* Customer(const std::string& code, const std::string& name) {
    images_.emplace_back(std::make_unique<ScopedImage>(cu));
    void* image = images_.back()->get();
    F4SetStr(cu, image, "Code", hstring().copyc(code.c_str()));
    F4SetStr(cu, image, "Name", hstring().copyc(name.c_str()));
    return image;
  }
  // Stores a customer; its record id.
  int32_t Store(const std::string& code, const std::string& name) {
    int32_t id = -1;
    int16_t error = 0;
    EXPECT_TRUE(m4_InsertPost1(cu, Customer(code, name), &id, &error, -1));
    return id;
  }
  // The stored customer's name ("" when there is none with the code).
  std::string StoredName(const std::string& code) {
    ScopedImage image(cu);
    F4SetStr(cu, image.get(), "Code", hstring().copyc(code.c_str()));
    if (!m4_ReadFirstLPMain(cu, image.get(), 1, kIxExact, nullptr, nullptr)) return "";
    hstring name;
    F4GetStr(cu, image.get(), "Name", name);
    return std::string(name.data() ? name.data() : "", size_t(name.length()));
  }
  std::string Field(int w, const char* name) {
    hstring v;
    F4GetStr(WindowFile(w), GetRa(w), name, v);
    return std::string(v.data() ? v.data() : "", size_t(v.length()));
  }
  void SetField(int w, const char* name, const std::string& value) {
    F4SetStr(WindowFile(w), GetRa(w), name, hstring().copyc(value.c_str()));
  }
  static int OpenCount() {
    int n = 0;
    for (int w = 1; w <= 100; w++) n += WindowOpen(w) ? 1 : 0;
    return n;
  }

  glExecType* exec = nullptr;
  FileDesc2* cu = nullptr;
  TempFolder dir_;

 private:
  std::vector<std::string> loaded_;
  std::vector<std::unique_ptr<ScopedImage>> images_;
};
