// Window definitions, the later builders: edition and class predicates,
// icon buttons and the views that take a rectangle, the special views of
// the options layer, row menus, the language menu bar, multi-line cells,
// and the tool-bar furniture that depends on them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "amain/dictdecl.h"
#include "compiler/q4windefs.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8controls.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8menus.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "defs/d8winfind.h"
#include "defs/d8winfinish.h"
#include "defs/d8winitems.h"
#include "defs/d8winoptions.h"
#include "defs/d8winpredicates.h"
#include "defs/d8winspecial.h"
#include "defs/d8winviews.h"
#include "startup/m4features.h"
#include "startup/m4global.h"
#include "winmgr/w4windef.h"

namespace {

using namespace dictdecl;

class WinExtras : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataDictionary();
    ResetLanguageTables();
    ClearAllWindowDefs();
    DisposeAllMenuData();
    savedType = ggp->programType;
    savedName = ggp->productName;
    Declare({{RecordBegin, "CUVc"},
             {RecordField, "Code", M4Str, 20},
             {RecordField, "Name", M4Str, 60},
             {RecordField, "Place", M4Str, 40},
             {RecordField, "Qty", M4Long},
             {ArrayBegin, "CURows", M4NoType, 1},
             {ArrayField, "ArtCode", M4Str, 20},
             {ArrayField, "Quant", M4Val},
             {EndArray},
             {MainKeyBegin, "Code"},
             {KeySegment, "Code"},
             {EndRecord}});
  }
  void TearDown() override {
    ggp->programType = savedType;
    ggp->productName = savedName;
    SetTouchScreenInterface(false);
    SetWindowStyleForTests(-1);
    SetThreadCompileType(ctDefs(0));
    ClearAllWindowDefs();
    DisposeAllMenuData();
    ResetDataDictionary();
    ResetLanguageTables();
  }
  static void Edition(int type, const char* name) {
    ggp->programType = type;
    ggp->productName.copyc(name);
  }
  static const uint8_t* Block(const char* cls) {
    r3desc* e = FindR3desc("ENG", cls, 0, false);
    return e ? R3Block(e) : nullptr;
  }
  static std::vector<const Cdesc*> Controls(const uint8_t* block) {
    std::vector<const Cdesc*> out;
    for (int i = 0; i < WdCnt(block, kR4Controls); ++i) out.push_back(GetCdescp(block, i));
    return out;
  }
  // Tool-bar controls as "kind:value3@left,right" and "#picture".
  static std::vector<std::string> Toolbar(const uint8_t* block) {
    std::vector<std::string> out;
    for (const Cdesc* cd : Controls(block))
      if (cd->tile == -1)
        out.push_back(std::to_string(cd->kind) + ":" + std::to_string(cd->value[2]) + "@" +
                      std::to_string(cd->rect.left) + "," + std::to_string(cd->rect.right) +
                      (cd->iconNumber ? "#" + std::to_string(cd->iconNumber) : ""));
    return out;
  }
  static std::string Errors(void (*run)()) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
  }
  int32_t savedType = 75;
  hstring savedName;
};

std::string P(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p) + 1, p[0]); }

TEST_F(WinExtras, EditionPredicates) {
  struct Case {
    int type;
    const char* name;
    bool family, ravensel, vtlQuilo;
  } cases[] = {
      {4, "Korvelheim", true, true, false},          // a family type whatever the name
      {67, "Vantorel Books", true, true, true},      // type 67 goes by the name
      {67, "Korvelheim", false, true, false},
      {67, "Vantorel Starter", false, true, false},  // a prefix outside the family
      {20, "Quilo", false, false, false},            // no "EST", no phone connection
      {64, "Korvelheim", true, false, false},        // bank editions need the phone connection
  };
  for (const Case& c : cases) {
    Edition(c.type, c.name);
    EXPECT_EQ(IsVantorelProduct(), c.family) << c.type << " " << c.name;
    EXPECT_EQ(HasRavensel(), c.ravensel) << c.type << " " << c.name;
    EXPECT_EQ(IsVtlQuilo(), c.vtlQuilo) << c.type << " " << c.name;
  }
  EXPECT_EQ(GuiType(), 1);
}

TEST_F(WinExtras, ClassPredicates) {
  Edition(3, "Korvelheim");
  EXPECT_TRUE(WindowAllowsAttach(kWinRecord, "IVDCLASS"));
  SetTouchScreenInterface(true);
  EXPECT_FALSE(WindowAllowsAttach(kWinRecord, "IVDCLASS"));
  EXPECT_FALSE(WindowAllowsAttach(kWinRecord, "RLINKDCLASS"));
  EXPECT_TRUE(WindowAllowsAttach(kWinRecordLike, "ANYDCLASS"));
  EXPECT_FALSE(WindowAllowsAttach(kWinList, "ANYLCLASS"));
  EXPECT_TRUE(CurWindowShouldHaveActButton(kWinRecord));
  EXPECT_FALSE(CurWindowShouldHaveActButton(kWinList));
  Edition(4, "Vantorel");  // a family edition without "EST" or the CRM features
  EXPECT_FALSE(CurWindowShouldHaveActButton(kWinRecord));
  EXPECT_FALSE(WindowDefHasComments(kWinRecord, "ActDClass", 0));

  WcdType w{};
  auto popover = [&](const char* cls, int kind) {
    std::memset(&w, 0, sizeof w);
    std::strcpy(w.className, cls);
    w.kind = kind;
    return WindowIsPopoverWindow(&w);
  };
  EXPECT_TRUE(popover("CUSClass", 0));
  EXPECT_FALSE(popover("NewSysMessClass", 0));  // ends in "SCLASS", but a system message
  EXPECT_TRUE(popover("ComWClass", 0));
  EXPECT_TRUE(popover("AnyWClass", kWinSelection));
  EXPECT_FALSE(popover("CompaniesSClass", kWinSelection));
  EXPECT_FALSE(WindowIsPopoverWindow(static_cast<const WcdType*>(nullptr)));
  popover("CUSClass", 0);
  EXPECT_EQ(WindowPasteSpecialSelectionButtonsHeight(&w), 25);
  popover("CUDClass", 0);
  EXPECT_EQ(WindowPasteSpecialSelectionButtonsHeight(&w), 0);
  EXPECT_TRUE(WindowHasLargeToolbar("masterwclass"));
  EXPECT_FALSE(WindowHasLargeToolbar("CUDClass"));
  // No window is open without a display.
  EXPECT_FALSE(WindowIsPopoverWindow(3));
  EXPECT_FALSE(WindowHasComments(3));
  EXPECT_FALSE(WindowHasLargeToolbar(3));
  int picture = -1;
  EXPECT_FALSE(CurWindowShouldTarnoUni(&picture));
  EXPECT_EQ(picture, 0);
}

TEST_F(WinExtras, IconButtonsTakeTheirPlaceInTheGridOrder) {
  WindowBeginDef("GridWClass", kWinPlain, "", "");
  GroupedGridView();
  GridViewItemOrderBegin();
  GridViewItemOrder(3, 30);
  GridViewItemOrder(7, 70);
  GridViewItemOrder(9, 90);
  EndGridViewItemOrder();
  AddBic(1001, 5, 100, 50, 7, 2, "#Seven#");
  AddBic(1002, 0, 100, 50, 8, 0, "Eight");
  AddStatusField(1, 2, 3, 4);
  QslEditor(10, 20, 30, 40);
  EndWindowDef();
  auto cds = Controls(Block("GridWClass"));
  ASSERT_EQ(cds.size(), 5u);
  const Cdesc* seven = cds[1];
  EXPECT_EQ(seven->kind, k4IconButton);
  EXPECT_EQ(seven->orderIndex, 1);
  EXPECT_EQ(seven->itemSize, 70);
  EXPECT_EQ(seven->iconNumber, 1001);
  EXPECT_EQ(seven->extra[1], 7);  // extra 2: the key
  EXPECT_EQ(seven->extra[2], 5);
  EXPECT_EQ(seven->extra[0], 2);
  EXPECT_STREQ(seven->label, "Seven");  // an unknown key loses its marks
  EXPECT_EQ(cds[2]->orderIndex, -1);
  // The computer: 16 around the anchor.
  EXPECT_EQ(seven->rect.top, 34);
  EXPECT_EQ(seven->rect.left, 84);
  EXPECT_EQ(seven->rect.bottom, 66);
  EXPECT_EQ(seven->rect.right, 116);
  EXPECT_EQ(cds[3]->kind, k4StatusField);
  EXPECT_EQ(WindowWcdp(Block("GridWClass"))->statusFieldControl, 3);
  EXPECT_EQ(cds[4]->kind, k4EditField);
  EXPECT_EQ(cds[4]->fieldType, 40);
  EXPECT_EQ(cds[4]->fieldOffset, 0);
}

TEST_F(WinExtras, SpecialViews) {
  WindowBeginDef("ViewDClass", kWinRecord, "", "");
  Use2View("CUVc");
  AddWebPage(1, 2, 3, 4, "https://example.invalid/a", std::string(70, 't').c_str());
  AddLocationer(10, 20, 200, 100, "Place");
  std::string err = Errors([] { AddLocationer(10, 20, 200, 100, "Qty"); });
  EXPECT_NE(err.find("Locationer wrong type"), std::string::npos) << err;
  DataList(5, 6, 300, 200, "Rows");
  DataListColumn(1, 2, 3, -1, 1, "Code", "Code", M4Str);
  DataListColumn(1, 2, 3, -1, 0, "Name", std::string(100, 'n').c_str(), M4Str);
  WindowTitleBar(1, 2, 3, "Title");
  GridButton(12, 3, 4, 5, "Go", "GoName", 6, 7);
  SetActiveFieldOnOK("Name");
  SetActiveFieldOnNew("Nope");
  Errors([] { EndWindowDef(); });
  const uint8_t* block = Block("ViewDClass");
  auto cds = Controls(block);
  ASSERT_GE(cds.size(), 7u);
  EXPECT_EQ(cds[0]->kind, 56);
  EXPECT_STREQ(cds[0]->label, "https://example.invalid/a");
  EXPECT_EQ(std::strlen(cds[0]->text2), 60u);
  // The map, bound, and its show button below it.
  EXPECT_EQ(cds[1]->kind, 57);
  EXPECT_EQ(cds[1]->fieldOffset, FieldNameDescC(NameToVc(nullptr, "CUVc"), "Place")->fo);
  EXPECT_EQ(cds[2]->kind, k4PushButton);
  EXPECT_EQ(cds[2]->value[2], 117);
  EXPECT_EQ(cds[3]->fieldOffset, FieldNameDescC(NameToVc(nullptr, "CUVc"), "Qty")->fo);  // bound all the same
  const WcdType* w = WindowWcdp(block);
  EXPECT_EQ(w->dataListControl, 5);
  EXPECT_EQ(cds[5]->kind, 86);
  EXPECT_EQ(w->titleBar[2], 3);
  EXPECT_STREQ(w->titleBarText, "Title");
  EXPECT_EQ(cds[6]->kind, 84);
  EXPECT_EQ(cds[6]->tile, -4);
  EXPECT_EQ(cds[7]->kind, 95);
  EXPECT_EQ(cds[7]->gridStyle, 5);
  EXPECT_EQ(cds[7]->gridColour2, 4);
  EXPECT_EQ(P(cds[7]->pText1), "GoName");
  EXPECT_EQ(w->activeFieldOnOK, FieldNameDescC(NameToVc(nullptr, "CUVc"), "Name")->fo);
  EXPECT_EQ(w->activeFieldOnNew, -1);
  // Data-list columns keep their texts inline, sized from them.
  ASSERT_EQ(WdCnt(block, kR4ListColumns), 2);
  const ListColumn* second = GetListColumnp(block, 1);
  EXPECT_EQ(second->dataListControl, 5);
  EXPECT_EQ(P(second->pLabel), std::string(100, 'n'));
  EXPECT_EQ(second->size % 8, 0);
  EXPECT_GE(second->size, kListColumnFixed + 101);
  EXPECT_EQ(P(GetListColumnp(block, 0)->pFieldName), "Code");
}

TEST_F(WinExtras, SearchFieldsByDeviceKindAndClass) {
  struct Case {
    const char* cls;
    int kind, device;
    int added;  // -1: none, else the control kind
    int left;
  } cases[] = {
      {"FindWClass", kWinSelection, 0, -1, 0},  // a popover
      {"FindWClass", 0, 0, k4EditField, -200},
      {"RS2WCLASS", 0, 0, k4EditField, -300},
      {"FindWClass", 0, 1, k4EditField, 70},
      {"FindWClass", 0, 7, 71, 0},
  };
  for (const Case& c : cases) {
    SetThreadCompileType(ctDefs(c.device));
    WindowBeginDef(c.cls, c.kind, "", "");
    Cdesc* cd = SearchField("Find", 0, 0, false);
    if (c.added < 0) {
      EXPECT_EQ(cd, nullptr) << c.cls;
    } else {
      ASSERT_NE(cd, nullptr) << c.cls;
      EXPECT_EQ(cd->kind, c.added) << c.cls << " " << c.device;
      EXPECT_EQ(cd->rect.left, c.left) << c.cls << " " << c.device;
    }
    Errors([] { EndWindowDef(); });
    SetThreadCompileType(ctDefs(0));
    ClearAllWindowDefs();
  }
}

TEST_F(WinExtras, RowMenus) {
  WindowBeginDef("RowLClass", kWinPlain, "", "");
  Use2View("CUVc");
  RecordList(5, 10, -10, -30);
  // The record list set the row-menu type.
  std::string err = Errors([] {
    RowMenuBegin("");
    RowMenuItem(4, "Open", 'O', 0, 2, "57");
    RowSubMenuBegin("More", 'M', 0, 0);
    RowMenuItem(0, "Mark", 'K', 0, 2, "flag.png");
    EndRowSubMenu();
    EndRowMenu();
  });
  EXPECT_EQ(err, "");
  // Out of order: reported, the depth as each step says.
  err = Errors([] {
    RowMenuBegin("11");
    EndRowSubMenu();
  });
  EXPECT_EQ(RowMenuDepth(), 0);
  EXPECT_NE(err.find("EndRowSubMenu without matching RowSubMenuBegin"), std::string::npos) << err;
  err = Errors([] {
    RowMenuBegin("9");
    EndRowMenu();
    EndRowMenu();
  });
  EXPECT_NE(err.find("RowMenuBegin with unsupported menu type"), std::string::npos) << err;
  EXPECT_NE(err.find("EndRowMenu without previous RowMenuBegin/EndRowSubMenu"), std::string::npos) << err;
  EndWindowDef();
  const uint8_t* block = Block("RowLClass");
  ASSERT_EQ(WdCnt(block, kR4MenuItems), 2);
  const SpecMenuItem* open = GetSpecMenuItemp(block, 0);
  EXPECT_EQ(open->groupType, 10);  // a record list's row menu
  EXPECT_EQ(open->command, 57);
  EXPECT_EQ(open->extra, 4);
  EXPECT_EQ(P(open->pIcon), "");
  const SpecMenuItem* mark = GetSpecMenuItemp(block, 1);
  EXPECT_EQ(mark->command, 0);
  EXPECT_EQ(P(mark->pIcon), "flag.png");
}

TEST_F(WinExtras, MenuTitlesMnemonics) {
  struct Case {
    const char* in;
    bool windows;
    const char* out;
    int key, position;
  } cases[] = {
      {"_File", false, "File", 'F', 1},
      {"Sa_ve", false, "Save", 'v', 3},  // mapped: no language tables here
      {"Sa_ve", true, "Sa&ve", 'v', 3},
      {"Edit", true, "&Edit", 'E', 1},
      {"A_b_", false, "A_b", 'b', 2},  // a trailing mark: only it goes, unmapped
      {"Tail_", false, "Tail", 0, 0},
      {"", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    SetWindowsMenuMode(c.windows);
    std::string title = c.in;
    int16_t key = -1, position = -1;
    ShortKey(title, true, &key, &position);
    EXPECT_EQ(title, c.out) << c.in;
    EXPECT_EQ(key, c.key) << c.in;
    EXPECT_EQ(position, c.position) << c.in;
  }
  SetWindowsMenuMode(false);
}

TEST_F(WinExtras, LanguageMenuBar) {
  LangStructType* eng = FindLangTable("ENG", true, true, false);
  SetThreadCurLangStruct(eng);
  StartNrMenu(3, "_File");
  MenuItem("_Open", 'O', 10, 0);
  MenuItem("(-", 0, 0, 0);
  MenuItem2(4, "More", 'M', 11, 1, 2, 3);
  M4EndMenu();
  StartNrMenu(4, "More");
  M4EndMenu();
  int menus = 0;
  std::vector<uint8_t> data = LanguageMenuData(eng, &menus);
  SetThreadCurLangStruct(nullptr);
  ASSERT_EQ(menus, 2);
  size_t at = 0;
  auto head = reinterpret_cast<const MenuHead*>(data.data());
  EXPECT_EQ(head->number, 3);
  EXPECT_EQ(head->itemCount, 3);
  EXPECT_EQ(P(head->pTitle), "File");
  std::vector<std::string> titles;
  at += size_t(head->size);
  for (int i = 0; i < 3; ++i) {
    auto item = reinterpret_cast<const MenuItemRec*>(data.data() + at);
    EXPECT_EQ(item->size % 8, 0);
    titles.push_back(P(item->pTitle));
    if (i == 2) {
      EXPECT_EQ(item->submenu, 4);
      EXPECT_EQ(item->fourth, 3);
    } else {
      EXPECT_EQ(item->third, -1);
    }
    at += size_t(item->size);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Open", "(-", "More"}));
  EXPECT_EQ(reinterpret_cast<const MenuHead*>(data.data() + at)->itemCount, 0);
  DisposeAllMenuData();
  EXPECT_TRUE(LanguageMenuData(eng, &menus).empty());
  EXPECT_EQ(menus, 0);
}

TEST_F(WinExtras, MultiLineCells) {
  WindowBeginDef("CellDClass", kWinRecord, "", "");
  Use2View("CUVc");
  RecordList(5, 10, -10, -30);
  RLCell(10, 1, 90, 15, "Code", 0, 2, 7, "CodeKey", 1, "Code");
  RLCell2(100, 1, 190, 15, "Name", 1, 0, 3, "", 0, M4Str, "Name");
  Rlcdesc* calc = Rl2c(200, "Sum", -1, 0, "", 0, "%calculated", 0, 0, 0, 0, 0);
  SetCalculatedColumn(calc, std::string(40, 'e').c_str(), 9);
  MatrixBegin(5, 200, -10, -40, 6);
  MlCell(1, 2, 3, 40, 20, "ArtCode", 0, 11, 5);
  MlCellLabel(1, 40, 3, 80, 20, "Qty", 1, 10, 6);
  EndMat2();
  Errors([] { EndWindowDef(); });
  const uint8_t* block = Block("CellDClass");
  ASSERT_EQ(WdCnt(block, kR4RecordListColumns), 3);
  const Rlcdesc* code = GetRlcdescp(block, 0);
  EXPECT_EQ(code->cellFlag, 1);
  EXPECT_EQ(code->keyed, 1);
  EXPECT_EQ(code->length, 100);
  EXPECT_EQ(P(code->pKey), "CodeKey");
  EXPECT_EQ(code->reverse, 1);
  EXPECT_EQ(code->cell[2], 90);
  EXPECT_EQ(code->cellStyle, 2);
  EXPECT_EQ(code->colour, 7);
  EXPECT_EQ(code->width, 90);  // completed by the next cell's x
  EXPECT_EQ(GetRlcdescp(block, 1)->type, M4Str);
  const Rlcdesc* sum = GetRlcdescp(block, 2);
  EXPECT_EQ(P(sum->pExpression), std::string(33, 'e'));
  EXPECT_EQ(sum->extra, 9);
  ASSERT_EQ(WdCnt(block, kR4MatrixColumns), 2);
  const Cdesc* cell = reinterpret_cast<const Cdesc*>(block + WdOff(block, kR4MatrixColumns));
  EXPECT_EQ(cell->cellFlag, 1);
  EXPECT_EQ(cell->rect.top, 3);
  EXPECT_EQ(cell->rect.left, 2);
  EXPECT_EQ(cell->rect.bottom, 20);
  EXPECT_EQ(cell->rect.right, 40);
  EXPECT_EQ(cell->textSize, 11);
  EXPECT_EQ(cell->colour2, 5);
  EXPECT_EQ(cell->editState, 3);
  EXPECT_EQ((cell + 1)->fieldType, M4Label);
  EXPECT_STREQ((cell + 1)->label, "Qty");
}

TEST_F(WinExtras, ToolbarFurnitureOfRecordAndSpecialWindows) {
  Edition(3, "Korvelheim");
  struct Case {
    const char* cls;
    int kind, style;
    const char* form;
    std::vector<std::string> toolbar;
  } cases[] = {
      // A form name brings print and preview: with browse buttons at
      // 42 + 38 + 76. A record window's attachment, link and workflow
      // icons are on the tool bar, next to its right-hand buttons; a class
      // that takes no attachments has none of them.
      {"PrnDClass", kWinRecord, 1, "Invoice",
       {"35:2@7,25", "36:1@32,50", "42:0@-67,-35#5097", "42:0@-68,-36#5095", "42:0@-69,-37#5072", "0:8@-70,-2",
        "0:5@-142,-74", "34:199@-244,-104", "0:9@141,171#2024", "0:63@175,205#2025"}},
      {"PrnDClass", kWinRecord, 1, "",
       {"35:2@7,25", "36:1@32,50", "42:0@-67,-35#5097", "42:0@-68,-36#5095", "42:0@-69,-37#5072", "0:8@-70,-2",
        "0:5@-142,-74", "34:199@-244,-104"}},
      {"RLINKDCLASS", kWinRecord, 1, "", {"35:2@7,25", "36:1@32,50", "0:8@-70,-2", "0:5@-142,-74", "34:199@-244,-104"}},
      {"REPWCLASS", kWinPlain, 1, "", {"0:9@147,177#2024"}},
      {"TimekeeperMasterWClass", kWinPlain, 1, "", {"0:54@135,165#2022"}},
      {"WORKFLOWWCLASS", kWinPlain, 1, "", {"0:42@266,296"}},
      {"CONFERENCEWCLASS", kWinPlain, 1, "", {"35:2@7,25", "0:3@-142,-82"}},
  };
  for (const Case& c : cases) {
    SetWindowStyleForTests(c.style);
    WindowBeginDef(c.cls, c.kind, "", "");
    if (c.kind == kWinRecord) SetHasBrowseButtons(true);
    SetFormName(c.form);
    Errors([] { EndWindowDef(); });
    const uint8_t* block = Block(c.cls);
    ASSERT_NE(block, nullptr) << c.cls;
    EXPECT_EQ(Toolbar(block), c.toolbar) << c.cls;
    ClearAllWindowDefs();
  }
}

TEST_F(WinExtras, TheMasterWindowsToolBar) {
  Edition(3, "Korvelheim");  // communication features, no workflow
  SetWindowStyleForTests(1);
  WindowBeginDef("MasterWClass", kWinPlain, "", "");
  Errors([] { EndWindowDef(); });
  const uint8_t* block = Block("MasterWClass");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Toolbar(block), (std::vector<std::string>{"34:201@42,102", "0:54@167,197#2022", "0:46@209,239#2021"}));
  // The logo is an icon button with the default picture; the separator a
  // frame of shade 3 on the tool bar.
  bool logo = false;
  for (const Cdesc* cd : Controls(block)) logo |= cd->kind == k4IconButton && cd->iconNumber == 1044;
  EXPECT_TRUE(logo);
  ASSERT_EQ(WdCnt(block, kR4Frames), 1);
  EXPECT_EQ(GetFrameEntryp(block, 0)->shade, 3);
  EXPECT_EQ(GetFrameEntryp(block, 0)->tile, -1);
  // Run for a missing second master window, the definition is its own.
  ThreadWindowBuildState().secondMaster = true;
  WindowBeginDef("MasterWClass", kWinPlain, "", "");
  Errors([] { EndWindowDef(); });
  ThreadWindowBuildState().secondMaster = false;
  EXPECT_NE(FindR3desc("ENG", "Master2WClass", 0, false), nullptr);
}

TEST_F(WinExtras, TheFirstGroupsMasterWindow) {
  struct Case {
    int type;
    const char* product;
    bool workflowOverview;
    std::vector<std::string> toolbar;
  } cases[] = {
      // From x = 110: personal and communication buttons.
      {4, "Korvelheim", false, {"34:201@42,102", "0:54@137,167#2022", "0:46@179,209#2021"}},
      // The restaurant edition, one person: no personal button; its
      // workflow button beside the communication button and again after.
      {16, "Vantorel Restaurant", true,
       {"34:201@42,102", "0:46@137,167#2021", "0:187@179,209#1100", "0:187@221,251#1100"}},
  };
  hstring overview;
  overview.copyc("HasWorkflowOverview");
  for (const Case& c : cases) {
    Edition(c.type, c.product);
    SetGlobalBoolean(overview, c.workflowOverview);
    SetWindowStyleForTests(1);
    WindowBeginDef("MasterWClass", kWinPlain, "", "");
    Errors([] { EndWindowDef(); });
    const uint8_t* block = Block("MasterWClass");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Toolbar(block), c.toolbar) << c.product;
    // The edition's icon: the default picture on tile -100.
    bool icon = false;
    for (const Cdesc* cd : Controls(block)) icon |= cd->kind == k4IconButton && cd->iconNumber == 1052;
    EXPECT_TRUE(icon) << c.product;
    ClearAllWindowDefs();
  }
  ClearGlobalBoolean(overview);
}

TEST_F(WinExtras, ReportSpecificationsInTheNewReportStyle) {
  Edition(3, "Korvelheim");
  ggp->sw.newReportWindows = 1;
  WindowBeginDef("NewRClass", 6, "", "");
  SetWRect(10, 20, 310, 220);
  Errors([] { EndWindowDef(); });
  ggp->sw.newReportWindows = 0;
  const uint8_t* block = Block("NewRClass");
  ASSERT_NE(block, nullptr);
  const WcdType* w = WindowWcdp(block);
  EXPECT_EQ(w->rect.bottom - w->rect.top, 470);
  EXPECT_EQ(w->rect.right, 310 + 800);
  EXPECT_EQ(w->autoSizeMode, 2);
  EXPECT_NE(w->options & kWoSizeable, 0);
  EXPECT_EQ(w->sizeLimits[0], 150);
  const Cdesc* view = nullptr;
  for (const Cdesc* cd : Controls(block))
    if (cd->kind == k4ReportView) view = cd;
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->rect.left, 300);  // the old width: no tiles
  EXPECT_EQ(view->rect.top, 0);
  EXPECT_EQ(view->rect.right, -1);
  EXPECT_EQ(view->tile, 0);
}

TEST_F(WinExtras, TheStyle10MasterWindowCompactsItsIconRows) {
  Edition(3, "Korvelheim");
  SetWindowStyleForTests(10);
  WindowBeginDef("MasterWClass", kWinPlain, "", "");
  SetWRect(0, 0, 400, 300);
  AddBicInTile(5000, 0, 20, 50, 1, 0, "A", 0);
  AddBicInTile(5001, 0, 120, 50, 2, 0, "B", 0);
  StaticText(20, 200, "Below", 0, -1);
  Errors([] { EndWindowDef(); });
  const uint8_t* block = Block("MasterWClass");
  ASSERT_NE(block, nullptr);
  std::vector<const Cdesc*> icons;
  const Cdesc* text = nullptr;
  for (const Cdesc* cd : Controls(block)) {
    if (cd->kind == k4IconButton && cd->tile == 0) icons.push_back(cd);
    if (cd->kind == k4StaticText) text = cd;
  }
  ASSERT_EQ(icons.size(), 2u);
  ASSERT_NE(text, nullptr);
  // One-line labels: the row is 10 lower, what lies below moves 10 up.
  EXPECT_EQ(icons[0]->rect.top, icons[1]->rect.top);
  WindowBeginDef("PlainWClass", kWinPlain, "", "");
  Cdesc* uncompacted = AddBicInTile(5000, 0, 20, 50, 1, 0, "A", 0);
  const int fullHeight = uncompacted->rect.bottom - uncompacted->rect.top;
  const int textTop = StaticText(20, 200, "Below", 0, -1)->staticY;
  Errors([] { EndWindowDef(); });
  EXPECT_EQ(icons[0]->rect.bottom - icons[0]->rect.top, fullHeight - 10);
  EXPECT_EQ(text->staticY, textTop - 10);
  EXPECT_EQ(WindowWcdp(block)->rect.bottom, 300 - 10);
}

TEST_F(WinExtras, ToolBarHeights) {
  struct Case {
    const char* cls;
    int style, minimum;
    bool option;
    int height;
  } cases[] = {
      {"PlainWClass", 0, 40, true, 40},
      {"PlainWClass", 0, 40, false, 0},
      {"PlainWClass", 0, 0, true, 32},
      {"TODOWCLASS", 0, 0, true, 37},
      {"MasterWClass", 9, 0, true, 82},   // the large tool bar
      {"PlainWClass", 9, 50, true, 64},   // styles 9 and 10: 64 or 32
      {"PlainWClass", 10, 0, true, 32},
  };
  for (const Case& c : cases) {
    SetWindowStyleForTests(c.style);
    WindowBeginDef(c.cls, kWinPlain, "", "");
    if (!c.option) CurWcd()->options &= uint16_t(~kWoToolbar);
    else CurWcd()->options |= kWoToolbar;
    CurWcd()->toolbarHeight = 0;
    WindowHasToolbar(c.minimum);
    EXPECT_EQ(CurWcd()->toolbarHeight, c.height) << c.cls << " style " << c.style;
    Errors([] { EndWindowDef(); });
    ClearAllWindowDefs();
  }
}

W4DefArg N(int n) { return W4DefArg{false, n, {}}; }
W4DefArg T(const std::string& t) { return W4DefArg{true, 0, t}; }

// Steps of the built-ins for the remaining controls reach their builders.
TEST_F(WinExtras, MoreControlsFromTheirSteps) {
  WindowBeginDef("MoreDClass", kWinPlain, "", "");
  Use2View("CUVc");
  Declare({{RecordBegin, "RVc"}, {RecordField, "Pick", M4Int}, {EndRecord}});
  Use2View("RVc");
  const W4DefItem items[] = {
      {"PushButton2", 0, {N(10), N(20), N(90), N(40), N(77), T("Go"), N(3), N(1200)}},
      {"VTab", 64, {N(0), N(0), N(100), N(200), N(1), N(2), T("Side")}},
      {"ArchiveList", 62, {N(1), N(2), N(300), N(200)}},
      {"iPhoneFilterBar", 71, {T(""), T("")}},
      {"RadioButton", 2, {N(5), N(6), N(50), N(20), N(4), N(9), T("Four"), T("Pick"), N(7), N(8)}},
      {"PictureButton", -1, {N(1), N(2), N(3), N(4), N(55), N(6), N(7), T("pic"), T("_Raw"), N(9), N(-1)}},
      {"QslPushButtonWithIcon", -1,
       {N(10), N(20), N(90), N(40), T("Routine"), T("Run"), N(12), N(-1), N(301), T("icon"), T("t3"), T("t4"), N(2)}},
  };
  for (const W4DefItem& item : items) EXPECT_TRUE(ApplyWindowDefItem(item)) << item.builder;
  Errors([] { EndWindowDef(); });
  auto cds = Controls(Block("MoreDClass"));
  ASSERT_GE(cds.size(), 7u);
  EXPECT_EQ(cds[0]->value[2], 77);
  EXPECT_EQ(cds[0]->option1, 3);
  EXPECT_EQ(cds[0]->iconNumber, 1200);
  EXPECT_EQ(cds[1]->kind, 64);
  EXPECT_EQ(cds[2]->kind, 62);
  EXPECT_EQ(cds[2]->value[3], 9);
  EXPECT_EQ(cds[3]->kind, 71);
  EXPECT_EQ(cds[3]->rect.right, 360);
  const Cdesc* radio = cds[4];
  EXPECT_EQ(radio->value[0], 4);
  EXPECT_EQ(radio->value[2], 9);
  EXPECT_EQ(radio->rect.right, 55);
  EXPECT_EQ(radio->rect.bottom, 26);
  EXPECT_EQ(radio->colour2, 8);
  EXPECT_EQ(radio->fieldOffset, FieldNameDescC(NameToVc(nullptr, "RVc"), "Pick")->fo);
  const Cdesc* picture = cds[5];
  EXPECT_EQ(picture->kind, 76);
  EXPECT_STREQ(picture->label, "_Raw");  // no mnemonic processing
  EXPECT_EQ(picture->iconNumber, 55);
  EXPECT_EQ(P(picture->pText1), "pic");
  const Cdesc* qsl = cds[6];
  EXPECT_EQ(qsl->iconNumber, 301);
  EXPECT_STREQ(qsl->text2, "icon");
  EXPECT_STREQ(qsl->text4, "t4");
  EXPECT_EQ(qsl->option1, 2);
}

TEST_F(WinExtras, PasteSpecialWindowsGetTheSelectionButtons) {
  WindowBeginDef("CUSClass", kWinSelection, "", "");
  Use2View("CUVc");
  Errors([] { EndWindowDef(); });
  auto cds = Controls(Block("CUSClass"));
  bool check = false, button = false;
  for (const Cdesc* cd : cds) {
    if (cd->kind == k4CheckBox && cd->rect.left == 10 && cd->rect.top == -20) check = true;
    if (cd->kind == k4PushButton && cd->value[2] == 70 && cd->rect.left == -120) button = true;
  }
  EXPECT_TRUE(check);
  EXPECT_TRUE(button);
}

TEST_F(WinExtras, FunctionAndTabButtons) {
  // The phone (device 1): the tool bar's slots down the right edge.
  SetThreadCompileType(ctDefs(1));
  WindowBeginDef("RunRClass", kWinPlain, "", "");
  TileButtons(0, 2);
  FunctionButton(1, "Run", "RunName", 8);
  FunctionButton(4, "Stop", "", 5);
  Errors([] { EndWindowDef(); });
  SetThreadCompileType(ctDefs(0));
  r3desc* e = FindR3descByKey((std::string(CompileTypePrefix(1)) + "ENG:RunRClass").c_str(), 1, false);
  ASSERT_NE(e, nullptr);
  auto cds = Controls(R3Block(e));
  ASSERT_EQ(cds.size(), 4u);
  // Two tab buttons at the current line, labelled 1 and 2.
  EXPECT_EQ(cds[0]->kind, k4HTab);
  EXPECT_STREQ(cds[0]->label, "1");
  EXPECT_EQ(cds[0]->rect.left, 0 - 60 - 7 - 9);
  EXPECT_EQ(cds[0]->rect.top, 12);
  EXPECT_EQ(cds[1]->rect.left, 30 - 60 - 7 - 9);
  EXPECT_EQ(cds[1]->value[0], 2);
  EXPECT_EQ(cds[1]->value[2], 24);
  // 68 by 17 at slot x 45 - 20, on the tool bar.
  EXPECT_EQ(cds[2]->rect.left, -70);
  EXPECT_EQ(cds[2]->rect.top, 25);
  EXPECT_EQ(cds[2]->rect.bottom, 42);
  EXPECT_EQ(cds[2]->tile, -1);
  EXPECT_EQ(cds[2]->value[2], 8);
  EXPECT_EQ(P(cds[2]->pText1), "RunName");
  EXPECT_EQ(cds[3]->rect.top, 160);
  EXPECT_EQ(cds[3]->value[2], 5);
  // The computer: down the left edge.
  WindowBeginDef("Run2RClass", kWinPlain, "", "");
  Cdesc* cd = FunctionButton(2, "Run", "", 8);
  EXPECT_EQ(cd->rect.left, 10);
  EXPECT_EQ(cd->rect.top, 40);
  Errors([] { EndWindowDef(); });
}

TEST_F(WinExtras, IconListsTextFieldsAndHorizontalScrollBars) {
  WindowBeginDef("IconWClass", kWinPlain, "", "");
  Use2View("CUVc");
  const W4DefItem items[] = {
      {"IconList", -1, {N(20), N(40), N(300), N(200), N(0), T("")}},
      {"TextField", -1, {N(10), N(20), N(200), N(80), T("Place"), T("0")}},
      {"AddHScroll", -1, {N(100), N(10), N(116), N(300), N(0), N(0), N(1), N(6), N(0)}},
      {"MailBackground", -1, {}},
      {"AppUseWindow", -1, {T("Name")}},
  };
  for (const W4DefItem& item : items) EXPECT_TRUE(ApplyWindowDefItem(item)) << item.builder;
  // A missing field adds no text field.
  EXPECT_EQ(Errors([] { EXPECT_EQ(TextField(10, 20, 200, 80, "NoSuchField", ""), nullptr); }).empty(), false);
  Errors([] { EndWindowDef(); });
  const uint8_t* block = Block("IconWClass");
  ASSERT_NE(block, nullptr);
  const WcdType* w = WindowWcdp(block);
  EXPECT_EQ(w->iconListRect.left, 11);
  EXPECT_EQ(w->iconListRect.top, 19);
  EXPECT_EQ(w->iconListRect.right, 306);
  EXPECT_EQ(w->iconListRect.bottom, -1);
  EXPECT_EQ(w->iconListFlag, 0);
  EXPECT_EQ(w->iconListTile, 0);
  auto cds = Controls(block);
  ASSERT_GE(cds.size(), 3u);
  ASSERT_EQ(w->iconListControl, 0);
  EXPECT_EQ(cds[0]->kind, k4ScrollBar);
  EXPECT_EQ(cds[0]->rect.left, 306 - 16);
  EXPECT_EQ(cds[0]->value[3], 100);
  EXPECT_EQ(cds[1]->kind, k4EditField);
  EXPECT_EQ(cds[1]->fieldType, M4TextField);
  EXPECT_EQ(cds[1]->maxLength, 80);
  EXPECT_EQ(cds[1]->rect.bottom, 80);
  EXPECT_EQ(cds[1]->label[0], 0);
  EXPECT_EQ(cds[2]->kind, 107);
  EXPECT_EQ(cds[2]->rect.right, 300);
  EXPECT_EQ(cds[2]->value[2], 1);
  EXPECT_EQ(w->background, 1);  // MailBackground changes nothing
}

}  // namespace

namespace {

// A script button's colour is its face (-1 the toolkit's own) and its
// command number; a coloured button keeps the rectangle it was given, a
// plain one takes the default button height.
TEST_F(WinExtras, ScriptButtonsKeepTheirColourAsTheirFace) {
  WindowBeginDef("ButtonsWClass", kWinPlain, "", "");
  const W4DefItem items[] = {
      {"QslPushButton", -1, {N(20), N(10), N(40), N(100), T("Plain"), T("PlainRoutine"), N(-1), N(-1), T("")}},
      {"QslPushButton", -1, {N(50), N(10), N(70), N(100), T("Green"), T("GreenRoutine"), N(-1), N(7), T("")}},
  };
  for (const W4DefItem& item : items) EXPECT_TRUE(ApplyWindowDefItem(item)) << item.builder;
  Errors([] { EndWindowDef(); });
  const uint8_t* block = Block("ButtonsWClass");
  ASSERT_NE(block, nullptr);
  auto cds = Controls(block);
  ASSERT_EQ(cds.size(), 2u);
  EXPECT_EQ(styleCode(cds[0]), -1);
  EXPECT_EQ(styleCode(cds[1]), 7);
  EXPECT_EQ(cds[1]->command, 7);
  EXPECT_EQ(cds[0]->command, -1);
  const M4Rect plain = cds[0]->rect, green = cds[1]->rect;
  EXPECT_EQ(std::vector<int>({plain.top, plain.left, plain.bottom, plain.right}), std::vector<int>({19, 10, 42, 100}));
  EXPECT_EQ(std::vector<int>({green.top, green.left, green.bottom, green.right}), std::vector<int>({50, 10, 70, 100}));
}

}  // namespace
