// A fixture for the record built-ins: the orders register of the database
// tests on a fresh database (company 1 local, company 2 a client served by
// the loopback), with QSL routines compiled from text, loaded as an object
// and called by name.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testnumbered.h"
#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "compiler/q4callin.h"
#include "vm/q4hash.h"
#include "files/f4file.h"
#include "qobasm.h"
#include "vm/m4routines.h"
#include "testenv.h"

class RecTest : public dbfixture::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    using namespace dictdecl;
    Declare({{BlockBegin, "TBlock"}, {RecordField, "Count", M4Long}, {RecordField, "Note", M4Str, 20}, {EndBlock}});
    Declare({{BlockBegin, "TRowsBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
             {EndArray}, {EndBlock}});
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
             {RecordField, "AccessGroup", M4Str, 60}, {RecordField, "Closed", M4Int}, {RecordField, "StartLevel", M4Int},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "AccessVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "DefaultLevel", M4Int},
             {RecordField, "ModulesClosed", M4Int}, {RecordField, "AccessGroup", M4Str, 60}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "AccType", M4Int}, {ArrayField, "AccName", M4Str, 60},
             {ArrayField, "AccLevel", M4Int}, {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "BlobVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Doc", M4Blob},
             {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
             {ArrayField, "Pic", M4Blob}, {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ResolveConflictVc"}, {RecordField, "Vc", M4Str, 30}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Row", M4Long}, {ArrayField, "FieldName", M4Str, 30},
             {ArrayField, "LocalValue", M4Str, 255}, {ArrayField, "RemoteValue", M4Str, 255}, {EndArray},
             {MainKeyBegin, "Vc"}, {KeySegment, "Vc"}, {EndRecord}});
    Declare({{RecordBegin, "NoteVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Body", M4TextField},
             {RecordField, "Other", M4TextField}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{BlockBegin, "NoteBlock"}, {RecordField, "Memo", M4TextField}, {EndBlock}});
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "critname", M4Str, 20},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    // Balance registers and their sources.
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "CurncyCode", M4Str, 5},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "CSVc"}, {RecordField, "Bal", M4StatMat}, {RecordField, "CustCode", M4Str, 20},
             {RecordField, "BranchID", M4Str, 10}, {RecordField, "Class", M4Str, 10}, {RecordField, "CurncyCode", M4Str, 5},
             {MainKeyBegin, "CustCode"}, {KeySegment, "CustCode"}, {KeySegment, "BranchID"}, {KeySegment, "Class"},
             {KeySegment, "CurncyCode"}, {EndRecord}});
    Declare({{RecordBegin, "VSVc"}, {RecordField, "Bal", M4StatMat}, {RecordField, "VECode", M4Str, 20},
             {RecordField, "CurncyCode", M4Str, 5}, {MainKeyBegin, "VECode"}, {KeySegment, "VECode"},
             {KeySegment, "CurncyCode"}, {EndRecord}});
    Declare({{RecordBegin, "ObjBalVc"}, {RecordField, "AccNumber", M4Str, 10}, {RecordField, "Object", M4Str, 20},
             {RecordField, "Bal", M4StatMat}, {MainKeyBegin, "AccNumber"}, {KeySegment, "AccNumber"},
             {KeySegment, "Object"}, {EndRecord}});
    Declare({{BlockBegin, "ORSerBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "TSerStart", M4Long},
             {ArrayField, "TSerEnd", M4Long}, {ArrayField, "StartDate", M4Date}, {ArrayField, "EndDate", M4Date},
             {ArrayField, "TSerCom", M4Str, 20}, {EndArray}, {EndBlock}});
    users = NameToVc(ggp, "UserVc");
    blobs = NameToVc(ggp, "BlobVc");
    // A routine for the idle-task rows to name.
    RegisterQslRoutine("RecTaskStep", [](const hstring&) { return 1; }, false, 1);
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    comp = SetUpCompiler();
  }
  void TearDown() override {
    RegisterQslRoutine("RecTaskStep", nullptr, false, 0);
    for (const std::string& p : loaded_) UnmapQob(p.c_str());
    loaded_.clear();
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    DbTest::TearDown();
  }

  // Orders 1..n stored, each with two rows.
  void StoreOrders(int n) {
    for (int i = 1; i <= n; i++) {
      dbfixture::Rec r(orv);
      FillOrder(r, i);
      ASSERT_TRUE(RecordInsert(orv, r.p())) << i;
    }
  }

  // Compiles body as the routine T (UPDATING, with record, row and scalar
  // variables declared), after the routines in before, and runs it; ""
  // when it compiled and ran, else the compiler's message.
  std::string Run(const std::string& body, const std::string& before = std::string()) {
    static int counter = 0;
    const std::string name = NumberedText("T", ++counter);
    const std::string text = before + "GLOBAL UPDATING PROCEDURE " + name +
                              "() BEGIN\n"
                              "  RECORD ORVc r, r2; ROW ORVc w, w2; RECORD MailVc m;\n"
                              "  RECORD TBlock tb, tb2; RECORD TRowsBlock rb, rb2; ROW TRowsBlock brow;\n"
                              "  RECORD RLinkVc lk; RECORD UserVc us; RECORD BlobVc bl, bl2; ROW BlobVc blw; RECORD ResolveConflictVc rc;\n"
                              "  RECORD NoteVc nt, nt2; RECORD NoteBlock nb; RECORD RcVc crit; RECORD Attach2Vc att;\n"
                              "  AREA ar;\n"
                              "  LONGINT n, i; STRING 255 s, s2; BOOLEAN b; DATE dt; TIME tm;\n" +
                              body + "\nEND;\n";
    std::vector<unsigned char> code;
    std::string error = CompileUnitText(exec, comp, text, &code);
    if (!error.empty()) return error;
    char file[32];
    snprintf(file, sizeof file, "r%d.qob", counter);
    const std::string path = dir_.file(file);
    WriteBytes(path, QobFileBytes({{"qsl/rec.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    if (!MakeQob(path.c_str(), 0, exec)) return "not loaded";
    loaded_.push_back(path);
    if (!CallQsl(name.c_str())) return "not run";
    return "";
  }

  glExecType* exec = nullptr;
  glCompType* comp = nullptr;
  FileDesc2* users = nullptr;
  FileDesc2* blobs = nullptr;

 private:
  TempFolder dir_;
  std::vector<std::string> loaded_;
};

// One row of a family's table: the member, and a routine body that logs
// "row passed" exactly once when the member did its work.
struct RecRow {
  int family;
  int index;
  const char* body;
};
