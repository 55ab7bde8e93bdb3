// A report-generator fixture: the definition register "RepGenVc" with
// every header and row field, an item register "ItemVc" (serial number,
// name, group, amount, quantity, a row matrix) filled with numbered items,
// the compiler set up for evaluated texts, and definitions built row by
// row and run to the thread's text medium (15), whose lines read back as
// cells separated by tabs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testnumbered.h"
#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "base/m4thread.h"
#include "files/f4shutdown.h"
#include "forms/g4repgendef.h"
#include "forms/g4reprun.h"
#include "forms/g4repvars.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "startup/m4seams.h"
#include "values/m4val.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"

namespace repgen {

using namespace dictdecl;

inline void DeclareRepGen() {
  Declare({{RecordBegin, "RepGenVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Comment", M4Str, 60},
           {RecordField, "Media", M4Int}, {RecordField, "JobDf", M4Int}, {RecordField, "BaseWidth", M4Long},
           {RecordField, "Scaling", M4Int}, {RecordField, "SpecWidth", M4Long}, {RecordField, "SpecHeight", M4Long},
           {RecordField, "NoHeader", M4Int}, {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1},
           {ArrayField, "Type", M4Int}, {ArrayField, "RightJust", M4Long}, {ArrayField, "Left", M4Long},
           {ArrayField, "Right", M4Long}, {ArrayField, "LineNo", M4Long}, {ArrayField, "Kind", M4Int},
           {ArrayField, "SetNo", M4Int}, {ArrayField, "Option", M4Int}, {ArrayField, "SectNo", M4Int},
           {ArrayField, "Height", M4Val}, {ArrayField, "Option2", M4Int}, {ArrayField, "PosH", M4Long},
           {ArrayField, "PosV", M4Long}, {ArrayField, "Width", M4Long}, {ArrayField, "SectRowType", M4Long},
           {ArrayField, "LookupLong", M4Long}, {ArrayField, "Option3", M4Int}, {ArrayField, "Cond1", M4Str, 255},
           {ArrayField, "Cond2", M4Str, 255}, {ArrayField, "Key", M4Str, 60}, {ArrayField, "Record", M4Str, 60},
           {ArrayField, "Oper", M4Str, 20}, {ArrayField, "S3", M4Str, 60}, {ArrayField, "S4", M4Str, 255},
           {ArrayField, "S5", M4Str, 255}, {ArrayField, "S6", M4Str, 60}, {EndArray}, {MainKeyBegin, "Code"},
           {KeySegment, "Code"}, {EndRecord}});
  Declare({{RecordBegin, "ItemVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 40},
           {RecordField, "Grp", M4Str, 20}, {RecordField, "Amount", M4Val}, {RecordField, "Qty", M4Long},
           {RecordField, "Day", M4Date}, {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1},
           {ArrayField, "stp", M4Int}, {ArrayField, "ArtCode", M4Str, 20}, {ArrayField, "Quant", M4Long},
           {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {KeyBegin, "Grp"}, {KeySegment, "Grp"},
           {KeySegment, "SerNr"}, {EndRecord}});  // Criteria of the definitions' export.
  Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "f1", M4Str, 255},
           {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
}

// Row makers.
inline RepGenRowType Set(int setNo, int level, const char* reg, const char* var, const char* key = "",
                         int descending = 0) {
  RepGenRowType r;
  r.type = kRgRegister;
  r.left = setNo;
  r.right = level;
  r.cond2 = reg;
  r.cond1 = var;
  r.key = key;
  r.option = int16_t(descending);
  return r;
}
inline RepGenRowType MatrixSet(int setNo, int level, const char* reg, const char* var, const char* mother) {
  RepGenRowType r;
  r.type = kRgRegisterMatrix;
  r.left = setNo;
  r.right = level;
  r.cond2 = reg;
  r.cond1 = var;
  r.record = mother;
  return r;
}
inline RepGenRowType Section(int setNo, int kind, int option = 0, int option2 = 0, int selector = -1) {
  RepGenRowType r;
  r.type = kRgSection;
  r.setNo = int16_t(setNo);
  r.kind = int16_t(kind);
  r.option = int16_t(option);
  r.option2 = int16_t(option2);
  r.sectRowType = selector;
  return r;
}
inline RepGenRowType Line(int setNo, int sect, int height = 15, int keep = 0, int selector = -1) {
  RepGenRowType r;
  r.type = kRgRow;
  r.setNo = int16_t(setNo);
  r.sectNo = int16_t(sect);
  SetM4IntVal(&r.height, height);
  r.option = int16_t(keep);
  r.sectRowType = selector;
  return r;
}
inline RepGenRowType Out(int type, int setNo, int sect, int left, const std::string& cond1, int selector = -1) {
  RepGenRowType r;
  r.type = int16_t(type);
  r.setNo = int16_t(setNo);
  r.sectNo = int16_t(sect);
  r.left = left;
  r.right = left + 100;
  r.cond1 = cond1;
  r.sectRowType = selector;
  return r;
}
inline RepGenRowType Formula(int setNo, int sect, int left, const std::string& expr, int numeric,
                             const char* decimals = "") {
  RepGenRowType r = Out(kRgFormula, setNo, sect, left, expr);
  r.kind = int16_t(numeric);
  r.s4 = decimals;
  return r;
}
inline RepGenRowType Total(int setNo, int sect, int left, const std::string& what, const char* acc, int reset = 0,
                           const char* decimals = "") {
  RepGenRowType r = Out(kRgTotal, setNo, sect, left, what);
  r.cond2 = acc;
  r.option = int16_t(reset);
  r.s3 = decimals;
  return r;
}
inline RepGenRowType Selection(int setNo, const char* field, const char* range, int negate = 0) {
  RepGenRowType r;
  r.type = kRgSelection;
  r.setNo = int16_t(setNo);
  r.cond2 = field;
  r.cond1 = range;
  r.kind = STYP_STR;
  r.option = int16_t(negate);
  return r;
}
inline RepGenRowType Plain(int type, int setNo, const std::string& cond1) {
  RepGenRowType r;
  r.type = int16_t(type);
  r.setNo = int16_t(setNo);
  r.cond1 = cond1;
  return r;
}
inline RepGenRowType Divider(int setNo, int sect, int black) {
  RepGenRowType r = Out(kRgDivider, setNo, sect, 0, "");
  r.kind = int16_t(black);
  return r;
}

class RepGenTest : public dbfixture::OwnRegistersDbTest {
 public:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    DeclareRepGen();
    CreateDatabase();
    InstallLayerSeams();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    SetUpCompiler();
    items = NameToVc(ggp, "ItemVc");
    defs = NameToVc(ggp, "RepGenVc");
    ASSERT_TRUE(items && defs);
    SetThreadRepCancel(0);
    DisposeThreadScrTxtH();
  }
  void TearDown() override {
    FreeVarPool(&exec->varPool);
    SetThreadRepCancel(0);
    DisposeThreadScrTxtH();
    SetMedia(kMediaExportFile);
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    OwnRegistersDbTest::TearDown();
  }
  // Items 1..n: name "Item n", group "G" + n / 3, amount n * 1.5, quantity
  // n * 10, with n % 3 rows (article "A" + row, quantity row + 1).
  void FillItems(int n) {
    for (int i = 1; i <= n; i++) {
      dbfixture::Rec r(items);
      m4_NewPost(items, r.p());
      r.l("SerNr") = i;
      r.set("Name", "Item " + std::to_string(i));
      r.set("Grp", "G" + std::to_string(i / 3));
      m4val v;
      SetM4IntVal(&v, i * 15);
      ShiftM4Val(&v, -1);
      *static_cast<m4val*>(r.at("Amount")) = v;
      r.l("Qty") = i * 10;
      for (int k = 0; k < i % 3; k++) {
        row x(items);
        x.set_integer("stp", 1);
        x.set_cstring("ArtCode", (NumberedText("A", k)).c_str());
        x.set_long("Quant", k + 1);
        MatRowPut(items, 0, r.p(), k, x.get_dpr());
      }
      ASSERT_TRUE(m4_RecordStore(items, r.p(), false)) << i;
    }
  }
  // Runs the definition (stored into a record image and read back, as a
  // window's record is) on the text medium; the text written.
  std::string Run(RepGenView view, VarPool* pool = nullptr) {
    view.media = kMediaNone;
    dbfixture::Rec image(defs);
    StoreRepGenView(defs, image.p(), view);
    RepGenView loaded;
    EXPECT_TRUE(LoadRepGenView(defs, image.p(), &loaded));
    DisposeThreadScrTxtH();
    FreeVarPool(&exec->varPool);
    DoGenerateReport(exec, loaded, pool);
    handle_dummy_struct* h = GetThreadScrTxtH();
    std::string text = h ? std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h))) : "";
    return text;
  }

  glExecType* exec = nullptr;
  FileDesc2* items = nullptr;
  FileDesc2* defs = nullptr;
};

}  // namespace repgen
