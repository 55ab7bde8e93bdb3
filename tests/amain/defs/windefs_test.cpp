// Window definitions: the builder's block and its replacement rules, the
// control adder's label rules, the control builders, and renderings of
// whole definitions against golden files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/osfontwidth.h"
#include "amain/defs/windump.h"
#include "amain/dictdecl.h"
#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "client/m4langstate.h"
#include "compiler/q4windefs.h"
#include "defs/d8controls.h"
#include "defs/d8fieldaccess.h"
#include "users/u4editfield.h"
#include "defs/d8greyed.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "startup/m4features.h"
#include "winmgr/w4windef.h"
#include "defs/d8winfind.h"
#include "defs/d8winfinish.h"
#include "defs/d8winoptions.h"
#include "defs/d8regtables.h"
#include "records/m4winrecords.h"
#include "defs/d8winviews.h"
#include "records/m4record.h"

namespace {

using namespace dictdecl;

class WinDefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataDictionary();
    ResetLanguageTables();
    ClearAllWindowDefs();
    Declare({{RecordBegin, "CUVc"},
             {RecordField, "Code", M4Str, 20},
             {RecordField, "Name", M4Str, 60},
             {RecordField, "Phone", M4Str, 20},
             {RecordField, "Closed", M4Int},
             {RecordField, "CustType", M4Int},
             {RecordField, "Balance", M4Val},
             {RecordField, "Comment", M4Str, 60},
             {RecordField, "SerNr", M4Long},
             {RecordField, "Country", M4Str, 5},
             {RecordField, "Blocked", M4Long},
             {ArrayBegin, "CURows", M4NoType, 1},
             {ArrayField, "ArtCode", M4Str, 20},
             {ArrayField, "Quant", M4Val},
             {ArrayField, "Spec", M4Str, 60},
             {EndArray},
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
             {RecordField, "SpawnType", M4Int},
             {RecordField, "AdjustTiles", M4Int},
             {RecordField, "Math", M4Matrix},
             {ArrayBegin, "WDRows", M4NoType, 1},
             {ArrayField, "stp", M4Int},
             {ArrayField, "Tile", M4Int},
             {ArrayField, "HPos", M4Int},
             {ArrayField, "VPos", M4Int},
             {ArrayField, "Width", M4Int},
             {ArrayField, "Height", M4Int},
             {ArrayField, "EditMode", M4Int},
             {ArrayField, "Flip", M4Int},
             {ArrayField, "SelVal", M4Int},
             {ArrayField, "OverrideType", M4Int},
             {ArrayField, "OverrideCharacters", M4Int},
             {ArrayField, "Adjustment", M4Int},
             {ArrayField, "FieldName", M4Str, 60},
             {ArrayField, "Label", M4Str, 60},
             {ArrayField, "PasteSpecialFunction", M4Str, 60},
             {ArrayField, "VarName", M4Str, 60},
             {ArrayField, "QslFunction", M4Str, 60},
             {EndArray},
             {MainKeyBegin, "Register"},
             {KeySegment, "Register"},
             {EndRecord},
             {RecordBegin, "EditFieldAccessVc"},
             {RecordField, "VcName", M4Str, 60},
             {RecordField, "WindowClass", M4Str, 60},
             {RecordField, "AccessGroup", M4Str, 20},
             {RecordField, "Math", M4Matrix},
             {ArrayBegin, "EFRows", M4NoType, 1},
             {ArrayField, "stp", M4Int},
             {ArrayField, "Field", M4Str, 60},
             {ArrayField, "Hide", M4Int},
             {ArrayField, "Label", M4Str, 60},
             {EndArray},
             {MainKeyBegin, "VcName"},
             {KeySegment, "VcName"},
             {EndRecord},
             {BlockBegin, "TBlock"},
             {RecordField, "Rate", M4Val},
             {RecordField, "Label", M4Str, 30},
             {EndBlock}});
  }
  void TearDown() override {
    ClearAllWindowDefs();
    ResetDataDictionary();
    ResetLanguageTables();
  }
  // The stored block of the class (language ENG, device 0).
  static const uint8_t* Block(const char* cls) {
    r3desc* e = FindR3desc("ENG", cls, 0, false);
    return e ? R3Block(e) : nullptr;
  }
  static std::string Errors(void (*run)()) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
  }
};

void BuildCustomerWindow() {
  WindowBeginDef("CUDClass", kWinRecord, "Customer", "");
  SetWRect(20, 40, 520, 400);
  Use2View("CUVc");
  Edit1Field(100, 20, 120, "_Code", 1, "Code", 0, "CUSClass");
  Edit1Field(100, 40, -30, "Na_me", 1, "Name", 0, "0");
  Edit4Field(100, 60, 80, "Phone", M4Str, 1, 20, -1, 2, "Phone", 0, "");
  ButtonFrame(300, 20, 150, 2, "Type");
  RadioButton(300, 20, -1, 0, "Person", "CustType");
  RadioButton(300, 36, -1, 1, "Company", "CustType");
  EndFrame();
  Check2Box(300, 80, 0, "Closed", "Closed");
  Tile2(1, 30, 0, "", "-");
  HTab(k4HTab, 0, 0, 0, 0, 24, 1, "Main");
  Edit1Field(100, 20, 200, "Comment", 3, "Comment", 0, "");
  StaticText(-10010, 100, "Totals", 1, -1);
  PushButton(-90, 5, -10, 22, 'S', "\\il12 Save");
  EndWindowDef();
}

TEST_F(WinDefTest, RecordWindowRendersAsItsGoldenFile) {
  BuildCustomerWindow();
  const uint8_t* block = Block("CUDClass");
  ASSERT_NE(block, nullptr);
  windump::ExpectGolden("CUDClass", windump::Render(block));
}

TEST_F(WinDefTest, SettingsWindowRendersAsItsGoldenFile) {
  WindowBeginDef("TBlockWClass", kWinSettings, "Settings", "");
  Set2Blid("TBlock");
  Edit1Field(100, 20, 80, "Rate", 1, "Rate", 0, "");
  Edit1Field(100, 40, 160, "Label", 1, "Label", 0, "");
  EndWindowDef();
  const uint8_t* block = Block("TBlockWClass");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(WindowWcdp(block)->recordSize, NameToBlock("TBlock")->length);
  windump::ExpectGolden("TBlockWClass", windump::Render(block));
}

TEST_F(WinDefTest, BlockHeaderTitleAndTablesFollowTheLayout) {
  struct Case {
    size_t titleLength;
    size_t titlePart;
  } cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {254, 256}, {255, 256}, {300, 256}};
  for (const Case& c : cases) {
    std::string title(c.titleLength, 't');
    WindowBeginDef("TitleWClass", kWinPlain, title.c_str(), "");
    PushButton(10, 10, 80, 30, 'O', "OK");
    EndWindowDef();
    const uint8_t* block = Block("TitleWClass");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size_t(WdOff(block, kR4SyncHeader)), kR4FixedSize + c.titlePart) << c.titleLength;
    EXPECT_EQ(WindowDefTitle(block).size(), std::min<size_t>(c.titleLength, 255));
    for (int t = 0; t < kR4TableCount; ++t) EXPECT_EQ(WdOff(block, kR4Table(t)) % 8, 0);
    EXPECT_EQ(WdCnt(block, kR4Controls), 1);
    EXPECT_EQ(GetCdescp(block, 0)->size, kCdescSize);
    ClearAllWindowDefs();
  }
}

TEST_F(WinDefTest, ControlsAddedOutsideADefinitionAreDroppedAtTheNextBegin) {
  ResetLanguageTables();
  WindowBeginDef("FirstWClass", kWinPlain, "", "");
  EndWindowDef();
  // No definition open: the entry goes to the reset state and is dropped
  // (with its label) when the next definition begins.
  PushButton(0, 0, 10, 10, 'x', "Lost");
  WindowBeginDef("NextWClass", kWinPlain, "", "");
  EndWindowDef();
  EXPECT_EQ(WdCnt(Block("NextWClass"), kR4Controls), 0);
}

TEST_F(WinDefTest, DefaultsOfTheWindowRecord) {
  WindowBeginDef("PlainWClass", kWinPlain, "", "");
  EndWindowDef();
  WindowBeginDef("CUDClass", kWinRecord, "", "");
  EndWindowDef();
  const WcdType* plain = WindowWcdp(Block("PlainWClass"));
  EXPECT_EQ(plain->options, 140);
  EXPECT_EQ(WindowWcdp(Block("CUDClass"))->options, 156);
  EXPECT_EQ(plain->rect.top, 100);
  EXPECT_EQ(plain->rect.right, 200);
  EXPECT_EQ(plain->sizeLimits[0], 150);
  EXPECT_EQ(plain->background, 1);
  EXPECT_EQ(plain->dataListControl, -1);
  EXPECT_EQ(plain->activeFieldOnOK, -1);
  EXPECT_EQ(plain->commentPanes[1], -1);
  EXPECT_EQ(plain->recordSize, 0);
}

TEST_F(WinDefTest, RecordSizeRules) {
  std::string err = Errors([] {
    WindowBeginDef("NoBlockWClass", kWinSettings, "", "");
    Set2Blid("MissingBlock");
    EndWindowDef();
    WindowBeginDef("HBlWClass", kWinSettings, "", "HBlRecType");
    Set2Blid("MissingBlock");
    EndWindowDef();
    WindowBeginDef("RepWClass", 9, "", "");
    EndWindowDef();
  });
  EXPECT_NE(err.find("GetCurRsz missing "), std::string::npos);
  EXPECT_EQ(WindowWcdp(Block("NoBlockWClass"))->recordSize, 0);
  // A row-block window's area holds its rows' handle.
  EXPECT_EQ(WindowWcdp(Block("HBlWClass"))->recordSize, int(sizeof(void*)));
  // Kind 9 without a register is a report window on "RcVc" (not defined here).
  EXPECT_STREQ(WindowWcdp(Block("RepWClass"))->registerName, "RcVc");
}

TEST_F(WinDefTest, UnbalancedBeginAndEndAreReportedAndStored) {
  std::string err = Errors([] {
    WindowBeginDef("FirstWClass", kWinPlain, "", "");
    WindowBeginDef("SecondWClass", kWinPlain, "", "");
    EndWindowDef();
    EndWindowDef();
  });
  EXPECT_NE(err.find("EndWindow missing: SecondWClass"), std::string::npos);
  EXPECT_NE(err.find("WindowBegin missing: SecondWClass"), std::string::npos);
  EXPECT_NE(Block("FirstWClass"), nullptr);
  EXPECT_NE(Block("SecondWClass"), nullptr);
}

void BuildListWindow(int maxLength, const char* label) {
  WindowBeginDef("CULClass", kWinList, "Customers", "");
  Use2View("CUVc");
  Edit4Field(10, 10, 100, label, M4Str, 1, maxLength, -1, 2, "Name", 0, "");
  EndWindowDef();
}

TEST_F(WinDefTest, RerunKeepsAnUnchangedBlockAndReplacesAChangedOne) {
  BuildListWindow(20, "Name");
  EXPECT_TRUE(LastEndWindowStored());
  const uint8_t* first = Block("CULClass");
  BuildListWindow(20, "Name");
  EXPECT_FALSE(LastEndWindowStored());
  EXPECT_EQ(Block("CULClass"), first);
  // The maximum length is an editing detail, not part of the definition.
  BuildListWindow(30, "Name");
  EXPECT_FALSE(LastEndWindowStored());
  BuildListWindow(20, "Full name");
  EXPECT_TRUE(LastEndWindowStored());
  EXPECT_STREQ(GetCdescp(Block("CULClass"), 0)->label, "Full name");
}

TEST_F(WinDefTest, AChangedDefinitionOfAnOpenWindowMarksItStale) {
  BuildListWindow(20, "Name");
  r3desc* entry = FindR3desc("ENG", "CULClass", 0, true);
  ASSERT_NE(entry, nullptr);
  const uint8_t* held = R3Block(entry);
  BuildListWindow(20, "Other");
  EXPECT_FALSE(LastEndWindowStored());
  EXPECT_TRUE(entry->stale);
  EXPECT_EQ(R3Block(entry), held);
  EXPECT_STREQ(GetCdescp(held, 0)->label, "Name");
  // A dictionary change frees what no window holds; the held block stays.
  ClearAllWindowDefs();
  EXPECT_EQ(R3Block(entry), held);
  WindowDefRelease(entry);
  BuildListWindow(20, "Other");
  EXPECT_TRUE(LastEndWindowStored());
  EXPECT_FALSE(entry->stale);
}

TEST_F(WinDefTest, DefinitionsAreKeptPerLanguageAndDevice) {
  BuildListWindow(20, "Name");
  SetThreadCompileType(ctDefs(7));
  BuildListWindow(20, "Name");
  SetThreadCompileType(ctDefs(0));
  r3desc* computer = FindR3desc("eng", "culclass", 0, false);
  r3desc* phone = FindR3descByKey("IPENG:CULClass", 7, false);
  ASSERT_NE(phone, nullptr);
  EXPECT_NE(computer, phone);
  EXPECT_EQ(FindR3desc("ENG", "CULClass", 10, false), nullptr);
}

TEST_F(WinDefTest, DevicesBorrowTheirRelatedDevicesDefinitions) {
  SetWindowDefsFromObjectsOff(true);
  SetThreadCompileType(ctDefs(7));
  BuildListWindow(20, "Name");
  SetThreadCompileType(ctDefs(4));
  BuildListWindow(20, "S6 name");
  SetThreadCompileType(ctDefs(0));
  // iPad borrows the iPhone definition under a compile type of its own.
  r3desc* pad = WNameR3desc("CULClass", 0, nullptr, 10, false, false);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->compileType, 10);
  EXPECT_STREQ(pad->key, "IPENG:CULClass");
  EXPECT_STREQ(GetCdescp(R3Block(pad), 0)->label, "Name");
  EXPECT_EQ(FindR3descByKey("IPENG:CULClass", 7, false)->compileType, 7);
  EXPECT_EQ(WNameR3desc("CULClass", 0, nullptr, 10, false, false), pad);
  // Type 5 has no definition of its own: the S6 one, marked type 5.
  r3desc* ss = WNameR3desc("CULClass", 0, nullptr, 5, false, false);
  ASSERT_NE(ss, nullptr);
  EXPECT_EQ(ss->compileType, 5);
  EXPECT_STREQ(GetCdescp(R3Block(ss), 0)->label, "S6 name");
  // Without a definition for the device or a lender: the plain one; mode 0
  // never builds.
  EXPECT_EQ(WNameR3desc("CULClass", 0, nullptr, 12, false, false), nullptr);
  BuildListWindow(20, "Plain");
  EXPECT_STREQ(GetCdescp(R3Block(WNameR3desc("CULClass", 0, nullptr, 0, false, false)), 0)->label, "Plain");
  EXPECT_EQ(WNameR3desc("NoSuchClass", 0, nullptr, 0, false, false), nullptr);
  EXPECT_STREQ(CompileTypePrefix(10), "ID");
  EXPECT_STREQ(CompileTypePrefix(15), "");
  SetWindowDefsFromObjectsOff(false);
}

TEST_F(WinDefTest, AStaleEntryInUseIsReturnedUnchanged) {
  SetWindowDefsFromObjectsOff(true);
  BuildListWindow(20, "Name");
  r3desc* e = FindR3desc("ENG", "CULClass", 0, true);
  DisposeAllWindDefs();
  EXPECT_EQ(WNameR3desc("CULClass", 1, nullptr, 0, false, false), e);
  EXPECT_TRUE(e->stale);
  WindowDefRelease(e);
  SetWindowDefsFromObjectsOff(false);
}

TEST_F(WinDefTest, LookupsFromOtherThreadsWhileDefinitionsAreRebuilt) {
  BuildListWindow(20, "Name");
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      if (r3desc* e = FindR3desc("ENG", "CULClass", 0, true)) {
        const uint8_t* b = R3Block(e);
        if (b) {
          EXPECT_NE(GetCdescp(b, 0)->label, nullptr);
        }
        WindowDefRelease(e);
      }
    }
  });
  for (int i = 0; i < 200; ++i) BuildListWindow(20, i % 2 ? "Name" : "Other");
  stop = true;
  reader.join();
}

// ---- Labels ----

TEST_F(WinDefTest, MnemonicMarksOfLabels) {
  struct Case {
    const char* label;
    const char* stored;
    int mnemonic;  // before mapping ('c' maps to 'C' through the upper table)
    int position;
  } cases[] = {
      {"ab_cd", "abcd", 'c', 3}, {"__a", "a", '_', 1},  {"abc_", "abc", 0, 0},
      {"a_bc_", "a_bc", 'b', 2},  {"Save", "Save", 'S', 1}, {"", "", 0, 0},
  };
  WindowBeginDef("LabelWClass", kWinPlain, "", "");
  for (const Case& c : cases) {
    Cdesc* cd = AddCd(MakeRect(0, 0, 10, 10), k4CheckBox, 0, 0, c.label, -1, nullptr, 0, nullptr);
    EXPECT_STREQ(cd->label, c.stored) << c.label;
    EXPECT_EQ(cd->mnemonicPos, c.position) << c.label;
    // Mapped mnemonics come back through the thread's table (identity or
    // upper case); a trailing mark keeps the one found unmapped.
    if (std::strcmp(c.label, "a_bc_") == 0) {
      EXPECT_EQ(cd->mnemonic, 'b');
    } else if (c.mnemonic) {
      EXPECT_TRUE(cd->mnemonic == c.mnemonic || cd->mnemonic == std::toupper(c.mnemonic)) << c.label;
    }
  }
  EndWindowDef();
}

TEST_F(WinDefTest, IconPrefixesOfPushButtons) {
  struct Case {
    const char* label;
    int icon, placement;
    const char* stored;
  } cases[] = {{"\\il12 Save", 12, 1, " Save"}, {"\\ix7 Go", 7, 0, " Go"}, {"\\ib", 0, 4, ""}};
  WindowBeginDef("IconWClass", kWinPlain, "", "");
  for (const Case& c : cases) {
    Cdesc* cd = AddCd(MakeRect(0, 0, 10, 10), k4PushButton, 0, 0, c.label, -1, nullptr, -1, nullptr);
    EXPECT_EQ(cd->iconNumber, c.icon) << c.label;
    EXPECT_EQ(cd->iconPlacement, c.placement) << c.label;
    EXPECT_STREQ(cd->label, c.stored) << c.label;
  }
  EndWindowDef();
}

TEST_F(WinDefTest, LabelsResolveDictionaryKeys) {
  DictTerm(hstring().copyc("CUST"), hstring().copyc("customer"));
  WindowBeginDef("DictWClass", kWinPlain, "The #Cust#", "");
  AddCd(MakeRect(0, 0, 10, 10), k4CheckBox, 0, 0, "A #cust#", -1, nullptr, 0, nullptr);
  EndWindowDef();
  const uint8_t* block = Block("DictWClass");
  EXPECT_EQ(WindowDefTitle(block), "The Customer");
  EXPECT_STREQ(GetCdescp(block, 0)->label, "A customer");
}

TEST_F(WinDefTest, WalkingTheControlList) {
  WindowBeginDef("WalkWClass", kWinPlain, "", "");
  PushButton(0, 0, 10, 10, 'a', "A");
  PushButton(0, 0, 10, 10, 'b', "B");
  EndWindowDef();
  const uint8_t* block = Block("WalkWClass");
  const uint8_t* first = block + WdOff(block, kR4Controls);
  EXPECT_EQ(DoGetCdescp(first, 0, 2), reinterpret_cast<const Cdesc*>(first));
  EXPECT_STREQ(DoGetCdescp(first, 1, 2)->label, "B");
  EXPECT_EQ(DoGetCdescp(first, 2, 2), nullptr);
  M4Rect r{};
  EXPECT_TRUE(GetContRect(block, 1, &r));
  EXPECT_FALSE(GetContRect(block, 2, &r));
}

// ---- Builders ----

TEST_F(WinDefTest, CheckBoxesAndFieldBinding) {
  int w = StringM4Width("Closed", 6);
  WindowBeginDef("BindWClass", kWinRecord, "", "");
  Use2View("CUVc");
  Cdesc* right = Check2Box(-40 - w + 10, 10, 0, "Closed", "Closed");
  EXPECT_EQ(right->rect.right, -10);
  Cdesc* edge = Check2Box(-20 - w + 10, 10, 0, "Closed", "Closed");
  EXPECT_EQ(edge->rect.right, -1);
  EXPECT_EQ(edge->fieldOffset, FieldNameDescC(NameToVc(nullptr, "CUVc"), "Closed")->fo);
  Cdesc* unbound = Check2Box(10, 10, 0, "X", "NoSuchField");
  EXPECT_EQ(unbound->fieldOffset, -1);
  EXPECT_STREQ(unbound->text2, "NoSuchField");
  testing::internal::CaptureStderr();
  Cdesc* wrong = Check2Box(10, 30, 0, "Name", "Name");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("CheckBox wrong type"), std::string::npos);
  EXPECT_GE(wrong->fieldOffset, 0);  // bound all the same
  EndWindowDef();
}

TEST_F(WinDefTest, ButtonFramesClipTheirRowsAndCloseAtTheirBottomLine) {
  WindowBeginDef("FrameWClass", kWinRecord, "", "");
  Use2View("CUVc");
  // The frame is the window's first control: it is open all the same.
  Cdesc* frame = ButtonFrame(10, 20, 100, 2, "Kind");
  int frameRight = frame->rect.right;
  for (int i = 0; i < 3; ++i) Check2Box(10, 20 + 16 * i, 0, "A rather long label text", "Closed");
  EndFrame();
  EndWindowDef();
  const uint8_t* block = Block("FrameWClass");
  EXPECT_EQ(GetCdescp(block, 1)->rect.right, frameRight - 1);
  EXPECT_EQ(GetCdescp(block, 2)->rect.right, frameRight - 1);
  EXPECT_GT(GetCdescp(block, 3)->rect.right, frameRight - 1);
  EXPECT_EQ(GetCdescp(block, 0)->rect.bottom, 20 + 32 + 15 + 7);
}

TEST_F(WinDefTest, PushButtonsOffsetFormAndClassRules) {
  WindowBeginDef("ButtonWClass", kWinPlain, "", "");
  Cdesc* offset = PushButton(-10000, 5, 60, 22, 'a', "A");
  EXPECT_EQ(offset->rect.left, -1);
  EXPECT_EQ(offset->offsetForm, 1);
  Cdesc* plain = PushButton(-9499, 5, 60, 22, 'a', "A");
  EXPECT_EQ(plain->rect.left, -9499);
  EXPECT_EQ(plain->offsetForm, 0);
  EXPECT_EQ(plain->rect.top, 4);
  EXPECT_EQ(plain->rect.bottom, 27);
  EndWindowDef();
  WindowBeginDef("AutoUpdateCSWClass", kWinPlain, "", "");
  EXPECT_EQ(PushButton(0, 0, 10, 10, 'F', "F")->command, 4);
  EXPECT_EQ(PushButton(0, 0, 10, 10, 'Z', "Z"), nullptr);
  EndWindowDef();
  EXPECT_EQ(WdCnt(Block("AutoUpdateCSWClass"), kR4Controls), 1);
}

TEST_F(WinDefTest, EditFieldsRectanglesTypesAndLengths) {
  WindowBeginDef("EditWClass", kWinRecord, "", "");
  Use2View("CUVc");
  EXPECT_EQ(Edit3Field(100, 10, -30, "", M4Str, 1, 10, -1, 0, "", nullptr)->rect.right, -30);
  Cdesc* cd = Edit3Field(100, 10, 30, "", M4Str, 1, 10, -1, 0, "", nullptr);
  EXPECT_EQ(cd->rect.right, 130);
  EXPECT_EQ(cd->rect.top, 22);
  EXPECT_EQ(cd->rect.bottom, 26);
  EXPECT_EQ(cd->controlIndex, 2);
  EXPECT_EQ(cd->enterSkip, -1);
  testing::internal::CaptureStderr();
  Edit4Field(10, 10, 50, "Phone", M4Str, 1, 30, -1, 2, "Phone", 0, "");
  Cdesc* missing = Edit1Field(10, 30, 50, "Nope", 1, "Nope", 0, "");
  Cdesc* loose = Edit4Field(10, 50, 50, "Loose", M4Str, 1, 10, -1, 2, "Loose", 0, "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Wrong length Phone: EditWClass"), std::string::npos);
  EXPECT_NE(err.find("The field \"Nope\" is missing from register CUVc, while defining window EditWClass"),
            std::string::npos);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(loose->fieldOffset, -1);
  EXPECT_EQ(loose->pUnboundName[0], 5);
  Enter2Skip("Phone");
  EXPECT_EQ(BuildCdesc(ThreadWinBuild(), 3)->enterSkip, FieldNameDescC(NameToVc(nullptr, "CUVc"), "Phone")->fo);
  EndWindowDef();
}

// ---- Furniture ----

// The controls on the tool bar tile: kind, value 3 (the command) and rect.
std::vector<std::string> Toolbar(const uint8_t* block) {
  std::vector<std::string> out;
  for (int i = 0; i < WdCnt(block, kR4Controls); ++i) {
    const Cdesc* cd = GetCdescp(block, i);
    if (cd->tile != -1) continue;
    out.push_back(std::to_string(cd->kind) + ":" + std::to_string(cd->value[2]) + "@" + std::to_string(cd->rect.left) +
                  "," + std::to_string(cd->rect.right));
  }
  return out;
}

TEST_F(WinDefTest, FurnitureByKindClassDeviceAndStyle) {
  struct Case {
    const char* cls;
    int kind, device, style;
    std::vector<std::string> toolbar;
  } cases[] = {
      // The attachment, link and workflow icons, OK and Cancel of a record
      // window in style 10, then the operations button.
      {"RecDClass",
       kWinRecord,
       0,
       10,
       {"0:2@4,27", "0:1@29,52", "42:0@-67,-35", "42:0@-68,-36", "42:0@-69,-37", "0:8@-75,-7", "0:5@-147,-79",
        "34:199@-249,-109"}},
      {"RecDClass",
       kWinRecord,
       0,
       1,
       {"35:2@7,25", "36:1@32,50", "42:0@-67,-35", "42:0@-68,-36", "42:0@-69,-37", "0:8@-70,-2", "0:5@-142,-74",
        "34:199@-244,-104"}},
      // Group A devices: no record buttons.
      {"RecDClass", kWinRecord, 2, 1, {"35:2@7,25", "36:1@32,50"}},
      // Report criteria windows get Run, except on iPhone and iPad.
      {"RepRClass", 6, 0, 1, {"0:8@-70,-2"}},
      {"RepRClass", 6, 7, 1, {}},
      {"BANKRECWCLASS", 6, 0, 1, {}},
      // Mail lists: New and Duplicate, only New for the mail list itself.
      {"MAILLCLASS", kWinMailList, 0, 1, {"0:3@85,145"}},
      {"OTHERLCLASS", kWinMailList, 0, 1, {"0:4@85,145", "0:3@13,73"}},
      {"SetWClass", kWinSettings, 0, 1, {"0:8@-70,-2"}},
      {"SetWClass", kWinSettings, 10, 1, {}},
  };
  for (const Case& c : cases) {
    SetWindowStyleForTests(c.style);
    SetThreadCompileType(ctDefs(c.device));
    WindowBeginDef(c.cls, c.kind, "", "");
    EndWindowDef();
    SetThreadCompileType(ctDefs(0));
    std::string prefix = c.device ? CompileTypePrefix(c.device) : "";
    r3desc* e = FindR3descByKey((prefix + "ENG:" + c.cls).c_str(), c.device, false);
    ASSERT_NE(e, nullptr) << c.cls;
    EXPECT_EQ(Toolbar(R3Block(e)), c.toolbar) << c.cls << " kind " << c.kind << " device " << c.device;
    ClearAllWindowDefs();
  }
  SetWindowStyleForTests(-1);
}

TEST_F(WinDefTest, ActivityWindowsGetCommentPanes) {
  WindowBeginDef("ActDClass", kWinRecord, "", "");
  EndWindowDef();
  const WcdType* w = WindowWcdp(Block("ActDClass"));
  ASSERT_GE(w->commentPanes[0], 0);
  EXPECT_EQ(GetCdescp(Block("ActDClass"), w->commentPanes[0])->kind, k4RecordPaneA);
  EXPECT_EQ(GetCdescp(Block("ActDClass"), w->commentPanes[1])->kind, k4RecordPaneB);
  EXPECT_EQ(GetCdescp(Block("ActDClass"), w->commentPanes[1])->tile, -9);
}

TEST_F(WinDefTest, GridItemOrderStaysWithinItsTwentyPlaces) {
  WindowBeginDef("GridWClass", kWinPlain, "", "");
  std::string err = Errors([] {
    GridViewItemOrder(1, 0);  // no open order: reported, nothing stored
    GridViewItemOrderBegin();
    for (int i = 0; i < 21; ++i) GridViewItemOrder(100 + i, 1);
    EndGridViewItemOrder();
    EndGridViewItemOrder();
  });
  EXPECT_NE(err.find("GridViewItemOrder without GridViewItemOrderBegin"), std::string::npos);
  EXPECT_NE(err.find("more than 20 items"), std::string::npos);
  EXPECT_NE(err.find("EndGridViewItemOrder without GridViewItemOrderBegin"), std::string::npos);
  EXPECT_EQ(ThreadWinBuild().gridOrder[0], 100);
  EXPECT_EQ(ThreadWinBuild().gridOrder[19], 119);
  EndWindowDef();
}

TEST_F(WinDefTest, WindowOptionsAndBars) {
  WindowBeginDef("OptWClass", kWinPlain, "", "");
  Modality(1);
  SetModeString(3, 77);
  SetModeString(8, 99);  // outside 0..7: ignored
  SetHasBrowseButtons(true);
  DoDrawer(120, 2);
  // A control's entry is read before the next one is added: adding may
  // move the entries.
  EXPECT_EQ(PushButton(0, 0, 10, 10, 'd', "D")->tile, -2);
  EndDrawer();
  DoNavBar();
  EXPECT_EQ(PushButton(0, 0, 10, 10, 'n', "N")->tile, -6);
  EndNavBar();
  WindowTitleSuperscript(std::string(80, 's').c_str());
  SetWindowNoToolbar();
  EndWindowDef();
  const WcdType* w = WindowWcdp(Block("OptWClass"));
  EXPECT_EQ(w->modality, 1);
  EXPECT_EQ(w->windowType, 5);
  EXPECT_EQ(w->modeValues[3], 77);
  EXPECT_NE(w->options & kWoBrowseButtons, 0);
  EXPECT_NE(w->options & kWoDrawer, 0);
  EXPECT_EQ(w->options & kWoToolbar, 0);
  EXPECT_EQ(w->toolbarHeight, 0);
  EXPECT_EQ(w->drawerSize, 120);
  EXPECT_EQ(w->pTitleSuperscript[0], 60);
  // A report criteria window is made taller for its media group.
  WindowBeginDef("SpecRClass", 6, "", "");
  SetWRect(0, 0, 400, 300);
  EXPECT_EQ(CurWcd()->rect.bottom, 420);
  EndWindowDef();
}

TEST_F(WinDefTest, SpecificationWindowsGetTheMediaGroup) {
  for (bool document : {false, true}) {
    ClearRegTables(nullptr);
    if (document) RegDocument("Invoice", "SpecRClass", "InvDn", "", "SL");
    WindowBeginDef("SpecRClass", 6, "", "");
    EndWindowDef();
    const uint8_t* block = Block("SpecRClass");
    int frames = 0, radios = 0, top = 0;
    for (int i = 0; i < WdCnt(block, kR4Controls); ++i) {
      const Cdesc* cd = GetCdescp(block, i);
      if (cd->kind == k4ButtonFrame && frames++ == 0) top = cd->rect.top + 9;
      if (cd->kind == k4RadioButton) ++radios;
    }
    EXPECT_EQ(frames, document ? 1 : 2) << document;
    EXPECT_EQ(top, document ? -63 : -160) << document;
    EXPECT_EQ(radios, document ? 4 : 9) << document;
    ClearAllWindowDefs();
  }
  ClearRegTables(nullptr);
}

TEST_F(WinDefTest, ListsBarsChoicesAndFrames) {
  DictTerm(hstring().copyc("BIG"), hstring().copyc(std::string(200, 'b').c_str()));
  std::string err = Errors([] {
    WindowBeginDef("ViewWClass", kWinRecord, "", "");
    Use2View("CUVc");
    Cdesc* dd = DropDownMenu(10, 20, 200, "Choices", "Name", 5);
    EXPECT_EQ(dd->rect.bottom, 39);
    EXPECT_GE(dd->fieldOffset, 0);
    Cdesc* ta = NewTextArea(10, 40, 100, 50, "Closed");  // an integer: reported, bound
    EXPECT_EQ(ta->rect.right, 110);
    EXPECT_EQ(AddScroll(M4Rect{0, 0, 100, 16}, 0, 0, 1, 6, 0, false), 2);
    // A right edge counted from the window's right keeps the bar inside.
    EXPECT_EQ(StringList(10, 10, -10, -10, false)->rect.right, -10);
    Cdesc* list = StringList(10, 10, 200, -10, true);
    EXPECT_EQ(list->rect.right, 216);
    EXPECT_EQ(list->listNumber, 1);
    BottomBar();
    Cdesc* onBar = PushButton(0, 0, 10, 10, 'b', "B");
    EXPECT_EQ(onBar->tile, -3);
    AddFrame(MakeRect(0, 0, 100, 100), "#big# #big#", 0, 3);
    AddPict_Field(MakeRect(0, 0, 10, 10), "logo");
    GroupedGridView();
    AddFrame(MakeRect(0, 0, 100, 100), "not kept", 0, 3);
    EndWindowDef();
  });
  EXPECT_NE(err.find("NewEditField wrong type"), std::string::npos);
  const uint8_t* block = Block("ViewWClass");
  ASSERT_EQ(WdCnt(block, kR4Frames), 2);
  const FrameEntry* frame = GetFrameEntryp(block, 0);
  EXPECT_EQ(frame->pText[0], 255);  // cut, and the entry holds it all
  EXPECT_GE(frame->size, kFrameEntryFixed + 1 + 255);
  EXPECT_EQ(frame->size % 8, 0);
  EXPECT_EQ(GetFrameEntryp(block, 1)->style, 1);
  EXPECT_EQ(WindowWcdp(block)->listRect.right, 200);
}

record AccessRule(const char* group, std::initializer_list<std::pair<const char*, std::pair<int, const char*>>> rows) {
  FileDesc2* reg = NameToVc(nullptr, "EditFieldAccessVc");
  record r(reg);
  r.set_cstring("VcName", "CUVc");
  r.set_cstring("WindowClass", "cudclass");
  r.set_cstring("AccessGroup", group);
  for (const auto& [field, rule] : rows) {
    row x(reg);
    x.set_cstring("Field", field);
    x.set_integer("Hide", int16_t(rule.first));
    x.set_cstring("Label", rule.second);
    r.add_row(x);
  }
  return r;
}

TEST_F(WinDefTest, EditFieldAccessRulesHideAndRename) {
  SetEditFieldAccessRules({AccessRule("SALES", {{"Phone", {3, ""}}, {"Name", {1, "Customer name"}}}),
                           AccessRule("ADMIN", {{"Code", {3, ""}}})});
  SetCurrentEditFieldAccessGroup("SALES");
  WindowBeginDef("CUDClass", kWinRecord, "", "");
  Use2View("CUVc");
  Cdesc* phone = Edit1Field(10, 10, 80, "Phone", 1, "Phone", 0, "");
  EXPECT_EQ(phone->accessMode, 3);
  EXPECT_EQ(phone->editState, 0);
  EXPECT_EQ(phone->definedEditState, 1);
  EXPECT_STREQ(phone->label, "Phone");
  Cdesc* name = Edit1Field(10, 30, 80, "Name", 1, "Name", 0, "");
  EXPECT_EQ(name->accessMode, 1);
  EXPECT_STREQ(name->label, "Customer name");
  // The other group's rule does not apply.
  EXPECT_EQ(Edit1Field(10, 50, 80, "Code", 1, "Code", 0, "")->accessMode, 0);
  EndWindowDef();
  SetEditFieldAccessRules({});
  SetCurrentEditFieldAccessGroup("");
}

TEST_F(WinDefTest, AccessDesignModeShowsEveryFieldAndTheWindowNamesTheGroup) {
  SetEditFieldAccessRules({AccessRule("SALES", {{"Phone", {3, ""}}}), AccessRule("ADMIN", {{"Phone", {2, ""}}})});
  SetCurrentEditFieldAccessGroup("SALES");
  static std::string artMode, group;
  SetAccessGroupWindowFieldFn([](const char* field, std::string* value) {
    *value = std::strcmp(field, "ArtMode") == 0 ? artMode : group;
    return true;
  });
  struct Case {
    bool design;
    const char *art, *group;
    int mode;
  } cases[] = {{false, "0", "", 3}, {true, "0", "", 0}, {true, "1", "", 3}, {true, "1", "ADMIN", 2}};
  for (const Case& c : cases) {
    SetEditFieldAccessDesignMode(c.design);
    artMode = c.art;
    group = c.group;
    WindowBeginDef("CUDClass", kWinRecord, "", "");
    Use2View("CUVc");
    EXPECT_EQ(Edit1Field(10, 10, 80, "Phone", 1, "Phone", 0, "")->accessMode, c.mode) << c.design << c.art << c.group;
    EndWindowDef();
  }
  SetAccessGroupWindowFieldFn(nullptr);
  SetEditFieldAccessDesignMode(false);
  SetEditFieldAccessRules({});
  SetCurrentEditFieldAccessGroup("");
}

TEST_F(WinDefTest, ActivityFieldsTakeTheirCodeListLabels) {
  // Without a window's data no code list has a code: the field is left out.
  WindowBeginDef("ActDClass", kWinRecord, "", "");
  Use2View("CUVc");
  EXPECT_EQ(Edit3Field(10, 10, 80, "2", M4Str, 1, 20, -1, 0, "", nullptr), nullptr);
  EXPECT_NE(Edit3Field(10, 30, 80, "7", M4Str, 1, 20, -1, 0, "", nullptr), nullptr);
  SetCodeLabelFn([](int list, const std::string& digit, std::string* out) {
    *out = (list == kCodeListObjectTypes ? "Object " : "Variety ") + digit;
    return digit != "5";
  });
  EXPECT_EQ(Edit3Field(10, 50, 80, "5", M4Str, 1, 20, -1, 0, "", nullptr), nullptr);
  // The thread's language state gives the mode (no execution context here).
  m4LangState own{};
  m4LangState* savedState = CurrentLangState();
  SetCurrentLangState(&own);
  m4LangState* lang = ExecLangState(nullptr);
  int16_t savedMode = lang->langMode;
  lang->langMode = 0;  // the digit stays outside language mode 1
  EXPECT_STREQ(Edit3Field(10, 70, 80, "3", M4Str, 1, 20, -1, 0, "", nullptr)->label, "3");
  lang->langMode = 1;
  EXPECT_STREQ(Edit3Field(10, 90, 80, "3", M4Str, 1, 20, -1, 0, "", nullptr)->label, "Object 3");
  EndWindowDef();
  WindowBeginDef("VARINSCLASS", kWinSelection, "", "");
  EXPECT_STREQ(Edit3Field(10, 10, 80, "1", M4Str, 1, 20, -1, 0, "", nullptr)->label, "Variety 1");
  EndWindowDef();
  WindowBeginDef("CUDClass", kWinRecord, "", "");  // other classes keep their digits
  EXPECT_STREQ(Edit3Field(10, 10, 80, "1", M4Str, 1, 20, -1, 0, "", nullptr)->label, "1");
  EndWindowDef();
  lang->langMode = savedMode;
  SetCurrentLangState(savedState);
  SetCodeLabelFn(nullptr);
}

TEST_F(WinDefTest, ReportFormsBuiltOnDemandEnterPeriodsAsCodes) {
  Declare({{RecordBegin, "PeriodVc"},
           {RecordField, "Period2Str", M4Str, 30},
           {RecordField, "Period2Str2", M4Str, 30},
           {RecordField, "d1", M4Date},
           {RecordField, "d1Code", M4Code, 10},
           {RecordField, "d2", M4Date},
           {RecordField, "Comment", M4Str, 60},
           {EndRecord}});
  FileDesc2* rc = NameToVc(nullptr, "PeriodVc");
  ASSERT_NE(rc, nullptr);
  auto offset = [rc](const char* name) { return FieldNameDescC(rc, name)->fo; };
  WindowBuildState& finder = ThreadWindowBuildState();
  for (bool onDemand : {false, true}) {
    finder.definingWindow = onDemand;
    WindowBeginDef("CUQClass", kWinRecord, "", "");
    Use2View("PeriodVc");
    // An entry is valid until the next control is added: read each at once.
    Cdesc* period = Edit1Field(10, 10, 80, "Period", 1, "Period2Str", 0, "");
    const int periodFo = period->fieldOffset;
    const std::string periodPaste = period->pasteClass;
    Cdesc* d1 = Edit1Field(10, 30, 80, "From", 1, "d1", 0, "");
    const int d1Fo = d1->fieldOffset, d1Type = d1->fieldType;
    const int d2Fo = Edit1Field(10, 50, 80, "To", 1, "d2", 0, "")->fieldOffset;
    const int commentFo = Edit1Field(10, 70, 80, "Comment", 1, "Comment", 0, "")->fieldOffset;
    EndWindowDef();
    EXPECT_EQ(commentFo, offset("Comment"));
    if (!onDemand) {
      EXPECT_EQ(periodFo, offset("Period2Str"));
      EXPECT_EQ(d1Fo, offset("d1"));
      continue;
    }
    EXPECT_EQ(periodFo, offset("Period2Str2"));
    EXPECT_EQ(periodPaste, "ReportingPeriodSClass");
    EXPECT_EQ(d1Fo, offset("d1Code"));
    EXPECT_EQ(d1Type, M4Code);
    EXPECT_EQ(d2Fo, offset("d2"));  // no "d2Code" in this register: kept
  }
  finder.definingWindow = false;
}

// ---- Windows from records ----

struct RowSpec {
  int stp, tile, hpos, vpos, width, height;
  const char* field;
  const char* label;
  int overrideType = 0, overrideChars = 0, selVal = 0;
};

record DefinitionRecord(int type, std::initializer_list<RowSpec> rows) {
  FileDesc2* reg = NameToVc(nullptr, "WindowDefinitionVc");
  record def(reg);
  def.set_cstring("Register", "CUVc");
  def.set_integer("Type", int16_t(type));
  def.set_cstring("Language", "ENG");
  def.set_cstring("Title", "Customer");
  def.set_integer("Width", 400);
  def.set_integer("Height", 300);
  for (const RowSpec& r : rows) {
    row x(reg);
    x.set_integer("stp", int16_t(r.stp));
    x.set_integer("Tile", int16_t(r.tile));
    x.set_integer("HPos", int16_t(r.hpos));
    x.set_integer("VPos", int16_t(r.vpos));
    x.set_integer("Width", int16_t(r.width));
    x.set_integer("Height", int16_t(r.height));
    x.set_integer("EditMode", 1);
    x.set_integer("SelVal", int16_t(r.selVal));
    x.set_integer("OverrideType", int16_t(r.overrideType));
    x.set_integer("OverrideCharacters", int16_t(r.overrideChars));
    x.set_cstring("FieldName", r.field);
    x.set_cstring("Label", r.label);
    def.add_row(x);
  }
  return def;
}

TEST_F(WinDefTest, ARecordBuildsItsWindowClass) {
  record def = DefinitionRecord(2, {{43, 0, 100, 20, 120, 0, "Name", "Name"},
                                    {39, 0, 300, 20, 150, 40, "", "Kind"},
                                    {32, 2, 0, 0, 0, 30, "", "Second"},
                                    {32, 3, 0, 0, 0, 30, "", "Third"},
                                    {43, 2, 100, 40, 120, 0, "Phone", "Phone", 0, 10},
                                    {43, 3, 100, 40, 120, 0, "Comment", "Comment", M4Long, 200},
                                    {43, 101, 100, 40, 120, 0, "Code", "Lost"}});
  std::string err;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(BuildWindowFromRecord(def));
  err = testing::internal::GetCapturedStderr();
  const uint8_t* block = Block("CUDClass");
  ASSERT_NE(block, nullptr);
  const WcdType* w = WindowWcdp(block);
  EXPECT_EQ(w->kind, kWinRecord);
  EXPECT_NE(w->options & kWoDynamic, 0);
  EXPECT_EQ(w->rect.bottom, 400);
  // The frame: "Width" wide, "Height" / 16 rows.
  const Cdesc* frame = GetCdescp(block, 1);
  EXPECT_EQ(frame->kind, k4ButtonFrame);
  EXPECT_EQ(frame->rect.right, 300 + 150 + 7);
  EXPECT_EQ(frame->rect.bottom, 20 + 16 * 2 + 7);
  // Tabs for tiles 2 and 3, then their controls; a tile above 100 is dropped.
  int tabs = 0, phone = -1, comment = -1;
  for (int i = 0; i < WdCnt(block, kR4Controls); ++i) {
    const Cdesc* cd = GetCdescp(block, i);
    if (cd->kind == k4HTab && cd->value[2] == 24) ++tabs;
    if (cd->label && std::strcmp(cd->label, "Phone") == 0) phone = i;
    if (cd->label && std::strcmp(cd->label, "Comment") == 0) comment = i;
    EXPECT_STRNE(cd->label ? cd->label : "", "Lost");
  }
  EXPECT_EQ(tabs, 2);
  ASSERT_GE(phone, 0);
  ASSERT_GE(comment, 0);
  EXPECT_EQ(GetCdescp(block, phone)->tile, 2);
  EXPECT_EQ(GetCdescp(block, phone)->maxLength, 10);
  // An override above the field's length is clamped; another base type ignored.
  EXPECT_EQ(GetCdescp(block, comment)->maxLength, 60);
  EXPECT_EQ(GetCdescp(block, comment)->fieldType, M4Str);
  EXPECT_NE(err.find("clamped"), std::string::npos);
  EXPECT_NE(err.find("of another kind ignored"), std::string::npos);
  EXPECT_NE(err.find("tile 101 ignored"), std::string::npos);
}

TEST_F(WinDefTest, RecordRowsOfListColumnsAttachmentsSoundAndMaps) {
  // A list window: a record list, key and calculated columns (each
  // completing the previous one's width), an attachment display by the
  // edge rule, a sound tool and a map with its show button.
  record def = DefinitionRecord(1, {{49, 0, 10, 40, -10, -30, "", ""},
                                    {50, 0, 10, 0, 0, 0, "Code", "Code"},
                                    {50, 0, 100, 0, 0, 0, "Name", "Name"},
                                    {108, 0, 250, 0, 0, 0, "Balance*2", "Double"},
                                    {52, 0, 20, 200, 0, -40, "", ""},
                                    {55, 0, 300, 200, 0, 0, "", ""},
                                    {57, 0, 20, 250, 200, 80, "Comment", ""}});
  ASSERT_TRUE(BuildWindowFromRecord(def));
  const uint8_t* block = Block("CULClass");
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(WdCnt(block, kR4RecordListColumns), 3);
  const Rlcdesc* code = GetRlcdescp(block, 0);
  const Rlcdesc* name = GetRlcdescp(block, 1);
  const Rlcdesc* calc = GetRlcdescp(block, 2);
  EXPECT_EQ(code->width, 90);
  EXPECT_EQ(name->width, 150);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(code->pKey + 1), code->pKey[0]), "Code");
  EXPECT_EQ(name->pKey[0], 0);  // no key of that name
  EXPECT_NE(code->keyed, 0);
  EXPECT_EQ(calc->fieldNumber, -1);
  EXPECT_EQ(calc->keyed, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(calc->pExpression + 1), calc->pExpression[0]), "Balance*2");
  int attach = -1, sound = -1, map = -1;
  for (int i = 0; i < WdCnt(block, kR4Controls); ++i) {
    int kind = GetCdescp(block, i)->kind;
    if (kind == 52) attach = i;
    if (kind == 55) sound = i;
    if (kind == 57) map = i;
  }
  ASSERT_GE(attach, 0);
  ASSERT_GE(sound, 0);
  ASSERT_GE(map, 0);
  const M4Rect& a = GetCdescp(block, attach)->rect;
  EXPECT_EQ(a.right, 0);  // 0 or less is the edge itself
  EXPECT_EQ(a.bottom, -40);
  const M4Rect& snd = GetCdescp(block, sound)->rect;
  EXPECT_EQ(snd.right - snd.left, 32);
  EXPECT_EQ(snd.bottom - snd.top, 32);
  EXPECT_EQ(GetCdescp(block, map)->rect.right, 220);
  EXPECT_GE(GetCdescp(block, map)->fieldOffset, 0);
  EXPECT_EQ(GetCdescp(block, map + 1)->value[2], 117);  // the map's show button
}

TEST_F(WinDefTest, RecordsOfUnknownTypesBuildNothing) {
  for (int type : {0, 5, -1}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(BuildWindowFromRecord(DefinitionRecord(type, {})));
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(ClassToWindowType("IVDClass", nullptr), 2);
  int base = 0;
  EXPECT_EQ(ClassToWindowType("CULClass", &base), 1);
  EXPECT_EQ(base, 2);
  EXPECT_EQ(WindowTypeToCG(3), 2);
  // Without an open database nothing is read.
  EXPECT_FALSE(WindowFromDB("IPENG:CUDClass", 7));
}

// ---- Greyed fields ----

TEST_F(WinDefTest, GreyedFieldsFollowTheirFeatures) {
  GreyField("CUDClass", "Phone", "NoSuchFeatureA,NoSuchFeatureB");
  GreyField("CUDClass", "Comment", "");
  std::string features;
  EXPECT_TRUE(FieldIsGrey("CUDClass", "Phone", &features));
  EXPECT_EQ(features, "NoSuchFeatureA,NoSuchFeatureB");
  EXPECT_TRUE(FieldIsGrey("CUDClass", "Comment", &features));
  EXPECT_FALSE(FieldIsGrey("CUDClass", "Name", &features));
  EXPECT_FALSE(FieldIsGrey("cudclass", "Phone", &features));
  GreyField("CUDClass", "Comment", "X");
  EXPECT_TRUE(FieldIsGrey("CUDClass", "Comment", &features));
  EXPECT_EQ(features, "X");
  // Window numbers outside 1..100 name no window.
  SetOpenWindowClassFn([](int, std::string* cls) {
    *cls = "CUDClass";
    return true;
  });
  EXPECT_TRUE(FieldIsGrey(1, "Phone", &features));
  EXPECT_FALSE(FieldIsGrey(0, "Phone", &features));
  EXPECT_FALSE(FieldIsGrey(-5, "Phone", &features));
  EXPECT_FALSE(FieldIsGrey(101, "Phone", &features));
  SetOpenWindowClassFn(nullptr);
  ClearWindowDefinitions();
}

TEST_F(WinDefTest, DictionaryKeysEndWhenATermHoldsItsOwnKey) {
  DictTerm(hstring().copyc("SELF"), hstring().copyc("a #self# b"));
  WindowBeginDef("SelfWClass", kWinPlain, "#self#", "");
  EndWindowDef();
  EXPECT_EQ(WindowDefTitle(Block("SelfWClass")), "a #self# b");
}

// ---- Matrices and record lists ----

void BuildRecordList(std::initializer_list<int> xs, const char* secondLabel = "Name") {
  WindowBeginDef("CUListWClass", kWinList, "Customers", "");
  Use2View("CUVc");
  RecordList(5, 10, -10, -30);
  int i = 0;
  for (int x : xs) {
    const bool second = i++ == 1;
    Rl2c(x, second ? secondLabel : "_Code", -1, 0, "Code", 0, second ? "Name" : "Code", 0, 0, 0, 0, 0);
  }
  EndWindowDef();
}

TEST_F(WinDefTest, RecordListColumnsTakeTheirWidthFromTheNextColumn) {
  struct Case {
    std::initializer_list<int> xs;
    std::vector<std::pair<int, int>> widthFollows;
  } cases[] = {
      {{10, 60, 150}, {{50, 0}, {90, 0}, {1, 1}}},
      {{10, -40}, {{1, 1}, {40, 0}}},
      {{-80, -40}, {{40, 0}, {40, 0}}},
  };
  for (const Case& c : cases) {
    BuildRecordList(c.xs);
    const uint8_t* block = Block("CUListWClass");
    ASSERT_EQ(WdCnt(block, kR4RecordListColumns), int(c.widthFollows.size()));
    for (size_t i = 0; i < c.widthFollows.size(); ++i) {
      const Rlcdesc* col = GetRlcdescp(block, int(i));
      EXPECT_EQ(col->width, c.widthFollows[i].first) << i;
      EXPECT_EQ(col->follows, c.widthFollows[i].second) << i;
      EXPECT_EQ(col->size % 8, 0);
    }
    EXPECT_EQ(GetRlcdescp(block, 0)->mnemonicPos, 1);
    EXPECT_EQ(GetRlcdescp(block, 0)->type, M4Str);
    EXPECT_EQ(GetRlcdescp(block, 0)->length, 20);
    ClearAllWindowDefs();
  }
}

TEST_F(WinDefTest, ARerunWithOneChangedRecordListColumnReplacesTheBlock) {
  BuildRecordList({10, 60, 150});
  BuildRecordList({10, 60, 150});
  EXPECT_FALSE(LastEndWindowStored());
  BuildRecordList({10, 60, 150}, "Full name");
  EXPECT_TRUE(LastEndWindowStored());
  const Rlcdesc* col = GetRlcdescp(Block("CUListWClass"), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(col->pLabel + 1), col->pLabel[0]), "Full name");
  BuildRecordList({10, 70, 150}, "Full name");
  EXPECT_TRUE(LastEndWindowStored());
}

TEST_F(WinDefTest, ColumnsAreSizedFromTheirResolvedLabels) {
  DictTerm(hstring().copyc("LONG"), hstring().copyc(std::string(200, 'x').c_str()));
  WindowBeginDef("CUListWClass", kWinList, "", "");
  Use2View("CUVc");
  RecordList(5, 10, -10, -30);
  Rlcdesc* col = Rl2c(10, "#long##long#", -1, 0, "", 0, "Code", 0, 0, 0, 0, 0);
  ASSERT_NE(col, nullptr);
  EXPECT_EQ(col->pLabel[0], 255);  // cut at 255 bytes
  EXPECT_GE(col->size, kRlcdescFixed + 1 + 255);
  EndWindowDef();
}

TEST_F(WinDefTest, RowLayoutsTakeTheRecordWindowsFields) {
  SetWindowDefsFromObjectsOff(true);
  WindowBeginDef("CUDClass", kWinRecord, "", "");
  Use2View("CUVc");
  Edit1Field(100, 20, 120, "Code", 1, "Code", 0, "");
  Edit1Field(100, 40, -30, "Name", 1, "Name", 0, "");
  EndWindowDef();
  WindowBeginDef("CUListWClass", kWinList, "", "");
  Use2View("CUVc");
  SpawnClass("CUDClass");
  RecordList(5, 10, -10, -30);
  EXPECT_EQ(RlRowColumns("| -[Code] -[Name:bold,wide] -[Balance] |"), 3);
  EndWindowDef();
  const uint8_t* block = Block("CUListWClass");
  ASSERT_EQ(WdCnt(block, kR4RecordListColumns), 3);
  EXPECT_EQ(GetRlcdescp(block, 0)->width, 120);
  EXPECT_EQ(GetRlcdescp(block, 1)->width, 60);  // right edge counted from the far side
  EXPECT_EQ(GetRlcdescp(block, 1)->follows, 1);
  EXPECT_EQ(GetRlcdescp(block, 2)->width, 80);  // no control of its own
  EXPECT_EQ(GetRlcdescp(block, 2)->alignment, 1);
  EXPECT_EQ(GetRlcdescp(block, 0)->pLabel[0], 4);

  std::string err = Errors([] {
    WindowBeginDef("LoopLClass", kWinList, "", "");
    Use2View("CUVc");
    SpawnClass("LoopLClass");
    RecordList(5, 10, -10, -30);
    EXPECT_EQ(RlRowColumns("|-[Code]|"), 0);
    EXPECT_EQ(RlRowColumns("-[Code]|"), 0);
    EndWindowDef();
  });
  EXPECT_NE(err.find("spawn cycle"), std::string::npos);
  SetWindowDefsFromObjectsOff(false);
}

TEST_F(WinDefTest, MatricesAndTheirColumns) {
  std::string err = Errors([] {
    WindowBeginDef("CUDClass", kWinRecord, "", "");
    Use2View("CUVc");
    Tile2(1, 30, 0, "", "-");
    Cdesc* m = MatrixBegin(4, 24, -10, -40, 8);
    EXPECT_EQ(m->rect.top, 20);
    EXPECT_EQ(m->rect.left, 7);
    Mc3(0, 80, -1, 3, -1, "ArtCode", 0, "INSClass", "Item", 0, 0);
    Mc3(1, 60, -1, 3, -1, "Quant", 1, "", "-1", 0, 0);
    Flip(2);
    Mc3(1, 200, -1, 3, -1, "Spec", 0, "", "Description", 0, 0);
    EXPECT_EQ(Mc3(2, 50, -1, 3, -1, "NoField", 0, "", "X", 0, 0), nullptr);
    EndWindowDef();
  });
  EXPECT_NE(err.find("fdp missing NoField"), std::string::npos);
  const uint8_t* block = Block("CUDClass");
  ASSERT_EQ(WdCnt(block, kR4MatrixColumns), 3);
  const MatrixDesc* m = GetMatrixDescp(block, 0);
  EXPECT_EQ(m->rowLength, FileMatrix(NameToVc(nullptr, "CUVc"))->rowLength);
  // Column 1 has one column on each of pages 1 and 2.
  EXPECT_EQ(m->columnCount, 1);
  EXPECT_STREQ(GetMcdescp(block, 1)->label, "");
  EXPECT_EQ(GetMcdescp(block, 0)->maxLength, 20);
  EXPECT_EQ(GetMcdescp(block, 2)->flipPage, 2);
  windump::ExpectGolden("CUDClass-matrix", windump::Render(block));
}

TEST_F(WinDefTest, MatrixColumnsAfterAnOddNumberOfRecordListsAreAligned) {
  WindowBeginDef("MixWClass", kWinRecord, "", "");
  Use2View("CUVc");
  RecordList(5, 10, -10, -30);  // 76-byte descriptors come before the matrix columns
  Rl2c(10, "Code", -1, 0, "", 0, "Code", 0, 0, 0, 0, 0);
  MatrixBegin(10, 200, -10, -10, 5);
  Mc3(0, 80, -1, 3, -1, "ArtCode", 0, "", "Item", 0, 0);
  EndWindowDef();
  const uint8_t* block = Block("MixWClass");
  EXPECT_EQ(WdOff(block, kR4MatrixColumns) % 8, 0);
  EXPECT_STREQ(GetMcdescp(block, 0)->label, "Item");
}

TEST_F(WinDefTest, AMatrixWithoutARowDescriptorIsReported) {
  std::string err = Errors([] {
    WindowBeginDef("RepWClass", 9, "", "");
    Set2Blid("NoSuchBlock");
    MatrixBegin(10, 10, -10, -10, 5);
    EndWindowDef();
  });
  EXPECT_NE(err.find("GetCurMatRsz missing "), std::string::npos);
  EXPECT_EQ(GetMatrixDescp(Block("RepWClass"), 0)->rowLength, -1);
}

}  // namespace
