// The field-access design mode: with the mode on and the access-group
// window open, entering a field of a record window fills the field-access
// editing window for that field instead of editing it.
#include <gtest/gtest.h>

#include <string>

#include "commands/w4buttons.h"
#include "controls/w4fieldaccess.h"
#include "ctlfixture.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "users/u4curuser.h"
#include "winmgr/w4find.h"

namespace {

constexpr const char kAccessUnits[] =
    "WINDOW EditFieldsAccessGroupIClass BEGIN WINDOWBEGIN(\"Access group\", EditFieldsAccessGroupIClass, 0, \"\"); "
    "USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW EditFieldsAccessVClass BEGIN WINDOWBEGIN(\"Field access\", EditFieldsAccessVClass, 0, \"\"); "
    "USEVIEW(RcVc); EndWindow; END;\n";

class Access : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits(kAccessUnits);
    record user(NameToVc(ggp, "UserVc"));
    user.set_cstring("Code", "ADM");
    ASSERT_TRUE(RecordInsert(user.get_fnr(), user.get_dpr()));
    SetCurrentUserSign("ADM");
    // The rules of group SALES for the invoice window: Addr0 hidden, kind 2.
    FileDesc2* acc = NameToVc(ggp, "EditFieldAccessVc");
    record rules(acc);
    rules.set_cstring("WindowClass", "IVDClass");
    rules.set_cstring("AccessGroup", "SALES");
    M4Handle row = nullptr;
    void* r = EmptyMatRow(acc, 1, &row, 1);
    unsigned char text[64];
    auto put = [&](const char* field, const char* value) {
      text[0] = uint8_t(std::strlen(value));
      std::memcpy(text + 1, value, text[0]);
      F3RowSet(acc, r, RecordRowFieldNumber(acc, field), text);
    };
    put("Field", "Addr0");
    put("Hide", "1");
    put("Type", "2");
    put("Label", "Ship to");
    MatRowPut(acc, 1, rules.get_dpr(), 0, r);
    DisposeMatRow(acc, 1, &row);
    ASSERT_TRUE(RecordInsert(acc, rules.get_dpr()));
    w = Open("IVDClass");
    ASSERT_GT(w, 0);
    SetRs(w, kRsNew);
    for (int cn = 0; cn < WdCnt(short(w), kR4Controls); cn++) {
      const Cdesc* cd = GetCdescp(short(w), short(cn));
      if (cd->kind != k4EditField) continue;
      if (cd->fieldOffset == F4GetOff(iv, "CustCode")) fnCust = cn + 1;
      if (cd->fieldOffset == F4GetOff(iv, "Addr0")) fnName = cn + 1;
    }
    rc = NameToVc(ggp, "RcVc");
  }
  void TearDown() override {
    SetCurrentUserSign("");
    CtlTest::TearDown();
  }
  int OpenGroup(int artMode) {
    record g(rc);
    g.set_cstring("f2", "SALES");
    g.set_integer("ArtMode", int16_t(artMode));
    return WOpen("EditFieldsAccessGroupIClass", nullptr, 0, 0, g.get_dpr());
  }
  std::string Text(int wn, const char* field) {
    hstring out;
    F4GetStr(rc, GetRa(wn), field, out);
    return std::string(out.data() ? out.data() : "", size_t(out.length()));
  }
  int Int(int wn, const char* field) { return F4GetInt(rc, GetRa(wn), field); }
  int Editor() { return WNameFind("EditFieldsAccessVClass", CurCompileType()); }
  int w = 0, fnCust = 0, fnName = 0;
  FileDesc2* rc = nullptr;
};

TEST_F(Access, AFieldClickFillsTheEditingWindow) {
  Wst().editFieldAccessMode = true;
  ASSERT_GT(OpenGroup(1), 0);
  std::string group;
  ASSERT_TRUE(AccessGroupWindowField("f2", &group));  // the definitions' reader
  EXPECT_EQ(group, "SALES");
  EXPECT_TRUE(EditFieldAccessMode(w, fnName));
  const int e = Editor();
  ASSERT_GT(e, 0);
  EXPECT_EQ(Text(e, "f1"), "IVDClass");
  EXPECT_EQ(Text(e, "f2"), "SALES");
  EXPECT_EQ(Text(e, "f3"), "Addr0");
  EXPECT_EQ(Text(e, "f4"), "IVVc");
  EXPECT_EQ(Int(e, "ArtMode"), 1);
  EXPECT_EQ(Int(e, "Custf"), 2);
  EXPECT_EQ(Text(e, "f5"), "Ship to");
  EXPECT_EQ(Int(e, "sm1"), 0);
  // A field without a rule: empty values in the same, unchanged window.
  EXPECT_TRUE(EditFieldAccessMode(w, fnCust));
  EXPECT_EQ(Editor(), e);
  EXPECT_EQ(Text(e, "f3"), "CustCode");
  EXPECT_EQ(Int(e, "ArtMode"), 0);
  EXPECT_EQ(Text(e, "f5"), "");
  // With unsaved changes there: a beep, and the changes stay.
  SetRs(e, kRsChanged);
  const int beeps = HeadlessBeeps();
  EXPECT_TRUE(EditFieldAccessMode(w, fnName));
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);
  EXPECT_EQ(Text(e, "f3"), "CustCode");
  EXPECT_FALSE(EFGoto(short(w), short(fnCust), 1)) << "no field is entered while it has changes";
}

TEST_F(Access, WithoutTheGroupWindowOrItsModeFieldsAreEditedNormally) {
  Wst().editFieldAccessMode = true;
  EXPECT_FALSE(EditFieldAccessMode(w, fnName)) << "no access-group window";
  const int g = OpenGroup(0);
  ASSERT_GT(g, 0);
  EXPECT_FALSE(EditFieldAccessMode(w, fnName)) << "its mode is 0";
  WClose(short(g), 1);
  OpenGroup(1);
  Wst().editFieldAccessMode = false;
  EXPECT_FALSE(EditFieldAccessMode(w, fnName)) << "the design mode is off";
  EXPECT_EQ(Editor(), 0);
  EXPECT_TRUE(EFGoto(short(w), short(fnName), 1));
}


// A running command moves the focus for itself: the field the Enter
// action moves to is entered, not designed. The command-in-progress flag
// is back once the action ended, also after one that was refused.
TEST_F(Access, AToolActionsFocusMoveIsNotTakenByTheDesignMode) {
  ASSERT_TRUE(EFGoto(short(w), short(fnCust), 1));
  Wst().editFieldAccessMode = true;
  ASSERT_GT(OpenGroup(1), 0);
  ToolAction(w, 53, 0, false);
  EXPECT_EQ(Editor(), 0);
  EXPECT_NE(WindowFn(w), fnCust) << "the focus moved on";
  EXPECT_EQ(Wst().commandInProgress, 0);
  // Refused by another window's modal dialog: the flag comes back too.
  const int dialog = WOpen("EditFieldsAccessVClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(dialog, 0);
  Wst().modalLoop = true;
  Wst().modalWn = int16_t(dialog);
  ToolAction(w, 229, fnCust, false);
  Wst().modalLoop = false;
  Wst().modalWn = 0;
  EXPECT_EQ(Wst().commandInProgress, 0);
  WClose(short(dialog), 1);
  // Outside a command the same field is designed.
  EXPECT_TRUE(EditFieldAccessMode(w, fnName));
  EXPECT_GT(Editor(), 0);
}

}  // namespace
