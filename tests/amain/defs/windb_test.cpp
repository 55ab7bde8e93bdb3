// Window definitions and the local database: a record of the
// window-definition register builds its class when the class is looked
// up, and the e-learning register decides the e-learning button and
// records the classes opened.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "amain/dictdecl.h"
#include "amain/engine/d4fixture.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "defs/d8build.h"
#include "defs/d8controls.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "defs/d8winpredicates.h"
#include "engine/d4record.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4hooks.h"
#include "records/m4record.h"
#include "startup/m4global.h"

namespace {

using namespace dictdecl;

class WinDb : public D4Test {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ResetLanguageTables();
    ClearAllWindowDefs();
    Declare({{RecordBegin, "CUVc"},
             {RecordField, "Code", M4Str, 20},
             {RecordField, "Name", M4Str, 60},
             {MainKeyBegin, "Code"},
             {KeySegment, "Code"},
             {EndRecord},
             {RecordBegin, "WindowDefinitionVc"},
             {RecordField, "Register", M4Str, 60},
             {RecordField, "CompileType", M4Int},
             {RecordField, "Language", M4Str, 5},
             {RecordField, "Type", M4Int},
             {RecordField, "Title", M4Str, 60},
             {RecordField, "Width", M4Int},
             {RecordField, "Height", M4Int},
             {RecordField, "Math", M4Matrix},
             {ArrayBegin, "WDRows", M4NoType, 1},
             {ArrayField, "stp", M4Int},
             {ArrayField, "Tile", M4Int},
             {ArrayField, "HPos", M4Int},
             {ArrayField, "VPos", M4Int},
             {ArrayField, "Width", M4Int},
             {ArrayField, "Height", M4Int},
             {ArrayField, "EditMode", M4Int},
             {ArrayField, "FieldName", M4Str, 60},
             {ArrayField, "Label", M4Str, 60},
             {EndArray},
             {MainKeyBegin, "Main"},
             {KeySegment, "Register"},
             {KeySegment, "CompileType"},
             {KeySegment, "Language"},
             {KeySegment, "Type"},
             {EndRecord},
             {RecordBegin, "UniversityURLCacheVc"},
             {RecordField, "WindowName", M4Str, 60},
             {RecordField, "State", M4Int},
             {RecordField, "URL", M4Str, 200},
             {MainKeyBegin, "WindowName"},
             {KeySegment, "WindowName"},
             {EndRecord}});
    D4DBInit(4'000'000);
    Create();
    SetCompanyProgMode(1, 0);
    SetThreadCompno(1);
    ggp->localDBOpen = 1;
  }
  void TearDown() override {
    ggp->localDBOpen = 0;
    ClearAllWindowDefs();
    SetAllFideToClosed();
    D4Test::TearDown();
    ResetDataDictionary();
    ResetLanguageTables();
  }
  static FileDesc2* Reg(const char* name) { return NameToVc(nullptr, name); }
  // The e-learning register's records: "name=state" in key order.
  static std::vector<std::string> UniRecords() {
    std::vector<std::string> out;
    FileDesc2* reg = Reg("UniversityURLCacheVc");
    record r(reg);
    int32_t position = -1;
    while (m4_LoopCKey(reg, "WindowName", r.get_dpr(), 0, true, &position)) {
      char name[64];
      r.get_cstring("WindowName", name);
      out.push_back(std::string(name) + "=" + std::to_string(r.get_integer("State")));
    }
    return out;
  }
  static void AddUni(const char* cls, int state) {
    FileDesc2* reg = Reg("UniversityURLCacheVc");
    record r(reg);
    r.set_cstring("WindowName", cls);
    r.set_integer("State", int16_t(state));
    ASSERT_TRUE(RecordInsert(reg, r.get_dpr()));
  }
};

TEST_F(WinDb, ARecordOfTheDefinitionRegisterBuildsItsClass) {
  FileDesc2* reg = Reg("WindowDefinitionVc");
  record def(reg);
  def.set_cstring("Register", "CUVc");
  def.set_integer("CompileType", 0);
  def.set_cstring("Language", "ENG");
  def.set_integer("Type", 2);  // a record window
  def.set_cstring("Title", "Customer from the database");
  def.set_integer("Width", 400);
  def.set_integer("Height", 300);
  row x(reg);
  x.set_integer("stp", 43);
  x.set_integer("HPos", 100);
  x.set_integer("VPos", 20);
  x.set_integer("Width", 120);
  x.set_integer("EditMode", 1);
  x.set_cstring("FieldName", "Name");
  x.set_cstring("Label", "Name");
  def.add_row(x);
  ASSERT_TRUE(RecordInsert(reg, def.get_dpr()));

  testing::internal::CaptureStderr();
  r3desc* e = WNameR3desc("CUDClass", 1, nullptr, 0, false, false);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(e, nullptr);
  const uint8_t* block = R3Block(e);
  EXPECT_EQ(WindowDefTitle(block), "Customer from the database");
  EXPECT_EQ(WindowWcdp(block)->kind, kWinRecord);
  const Cdesc* name = GetCdescp(block, 0);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->kind, k4EditField);
  EXPECT_EQ(name->fieldOffset, FieldNameDescC(Reg("CUVc"), "Name")->fo);
  // Another device has no record: nothing is built for it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(WNameR3desc("CULClass", 1, nullptr, 0, false, false), nullptr);
  testing::internal::GetCapturedStderr();
}

TEST_F(WinDb, TheELearningRegisterRecordsOpenedClassesOnce) {
  ASSERT_TRUE(IsMainThread());
  TouchUniCache("CUDClass");
  TouchUniCache("CUDClass");   // present: nothing more
  TouchUniCache("WaitClass");  // never recorded
  EXPECT_EQ(UniRecords(), (std::vector<std::string>{"CUDClass=2"}));
}

TEST_F(WinDb, TheELearningButtonFollowsTheRegister) {
  AddUni("CUDClass", 2);
  AddUni("CUDClass2", 0);
  AddUni("IVDClass", 4);
  struct Case {
    const char* cls;
    int device;
    bool button;
  } cases[] = {
      {"CUDClass", 0, false},  // only state 2
      {"IVDClass", 0, true},
      {"IVDClass", 14, true},
      {"IVDClass", 7, false},  // not on an iPhone
      {"ORDClass", 0, false},  // no record
  };
  for (const Case& c : cases) {
    SetThreadCompileType(ctDefs(c.device));
    WindowBeginDef(c.cls, kWinRecord, "", "");
    int picture = -1;
    EXPECT_EQ(CurWindowShouldTarnoUni(&picture), c.button) << c.cls << " " << c.device;
    EXPECT_EQ(picture, c.button ? 1056 : 0) << c.cls;
    testing::internal::CaptureStderr();
    EndWindowDef();
    testing::internal::GetCapturedStderr();
    SetThreadCompileType(ctDefs(0));
  }
  // Settings windows move their OK button left of the e-learning button.
  WindowBeginDef("IVDClass", kWinSettings, "", "");
  testing::internal::CaptureStderr();
  EndWindowDef();
  testing::internal::GetCapturedStderr();
  const uint8_t* block = R3Block(FindR3desc("ENG", "IVDClass", 0, false));
  bool ok = false;
  for (int i = 0; i < WdCnt(block, kR4Controls); ++i) {
    const Cdesc* cd = GetCdescp(block, i);
    if (cd->value[2] == 8 && cd->rect.left == -105) ok = true;
  }
  EXPECT_TRUE(ok);
}

}  // namespace
