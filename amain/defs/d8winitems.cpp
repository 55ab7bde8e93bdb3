#include "defs/d8winitems.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/m4thread.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "defs/d8menus.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "defs/d8winfinish.h"
#include "defs/d8winoptions.h"
#include "defs/d8winspecial.h"
#include "engine/d4types.h"
#include "defs/d8winviews.h"

namespace {

struct Args {
  const W4DefItem& item;
  int n(size_t i) const { return i < item.args.size() ? item.args[i].number : 0; }
  const char* t(size_t i) const { return i < item.args.size() ? item.args[i].text.c_str() : ""; }
  size_t size() const { return item.args.size(); }
};

// The builders of views that take a rectangle only; null for others.
Cdesc* (*RectViewBuilder(const std::string& b))(int, int, int, int) {
  static const struct {
    const char* name;
    Cdesc* (*fn)(int, int, int, int);
  } kViews[] = {{"AddStatusField", AddStatusField}, {"AddAttachDisplay", AddAttachDisplay},
                {"TaskManager", TaskManager},       {"DoraDozo", DoraDozo},
                {"StatusList", StatusList},         {"ValuePicker", ValuePicker},
                {"DatePicker", DatePicker},         {"TimePicker", TimePicker},
                {"ColumnGrid", ColumnGrid},         {"AddTimeBoxes", AddTimeBoxes},
                {"AddCalendar", AddCalendar},       {"QslEditor", QslEditor}};
  for (const auto& v : kViews)
    if (b == v.name) return v.fn;
  return nullptr;
}

}  // namespace

Cdesc* IconList(int x1, int y1, int x2, int y2) {
  (void)y2;  // the list reaches the window's bottom
  WinBuildState& s = ThreadWinBuild();
  M4Rect list = MakeRect(x1 - 9, y1 - 21, x2 + 6, -1);
  if (strcasecmp(s.wcd.className, "ConferenceWClass") == 0) {
    switch (int(GetThreadCompileType())) {
      case 4: case 5: case 6: case 11:
        list = MakeRect(20, 0, -2, -1);
        break;
      case 1: case 3:
        list = MakeRect(0, 0, -1, -1);
        break;
      case 2: case 8: case 9:
        list = MakeRect(0, 21, -1, -1);
        break;
      default:
        break;
    }
  }
  s.wcd.iconListRect = list;
  s.wcd.iconListFlag = 0;
  s.wcd.iconListTile = s.tile;
  int width = ScrollBarWidth();
  int index = AddScroll(MakeRect(list.right - width, list.top, list.right, list.bottom), 0, 0, 1, 100, 0, false);
  s.wcd.iconListControl = int16_t(index);
  return BuildCdesc(s, index);
}

Cdesc* TextField(int x, int y, int w, int h, const char* field, const char* pasteClass) {
  int32_t type = 0, length = 0;
  int fo = GetCurFdp(field, &type, &length);
  if (fo < 0) return nullptr;
  Cdesc* cd = Edit3Field(x, y, w, "", M4TextField, 3, h, fo, 0, pasteClass, nullptr);
  if (cd) {
    cd->rect.bottom = int16_t(h);
    // h is also the text field's format parameter, its height in the
    // window (GetFdRect): without it the field has none and cannot be
    // seen or clicked into.
    cd->value[0] = int16_t(h);
  }
  return cd;
}

Cdesc* AddHScroll(const M4Rect& rect, int v1, int v2, int v3, int v4, int fieldOffset) {
  Cdesc* cd = AddCd(rect, 107, v1, v3, "", fieldOffset, nullptr, 0, nullptr);
  cd->value[1] = int16_t(v2);
  cd->value[3] = int16_t(v4);
  return cd;
}

bool ApplyWindowDefItem(const W4DefItem& item) {
  Args a{item};
  const std::string& b = item.builder;
  // The language's menu bar, defined outside windows.
  if (b == "StartNrMenu") {
    StartNrMenu(a.n(0), a.t(1));
    return true;
  }
  if (b == "MenuItem") {
    MenuItem(a.t(0), a.n(1), a.n(2), a.n(3));
    return true;
  }
  if (b == "MenuItem2") {
    MenuItem2(a.n(0), a.t(1), a.n(2), a.n(3), a.n(4), a.n(5), a.n(6));
    return true;
  }
  if (b == "M4EndMenu") {
    M4EndMenu();
    return true;
  }
  if (!DefiningWindow()) return false;
  if (b == "RlRow") {
    RlRowColumns(a.t(0));
  } else if (b == "SetWRect") {
    SetWRect(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "Sizeable") {
    Sizeable(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "Use2View") {
    Use2View(a.t(0));
  } else if (b == "Set2Blid") {
    Set2Blid(a.t(0));
  } else if (b == "Edit1Field" || b == "EditFieldOnGlass") {
    if (Cdesc* cd = Edit1Field(a.n(0), a.n(1), a.n(2), a.t(3), a.n(4), a.t(5), a.n(6), a.t(7)))
      cd->onGlass = b == "EditFieldOnGlass";
  } else if (b == "Edit2Field") {
    Edit4Field(a.n(0), a.n(1), a.n(2), a.t(3), a.n(4), a.n(5), a.n(6), -1, 2, a.t(7), a.n(8), a.t(9));
  } else if (b == "Edit3Field") {
    Edit3Field(a.n(0), a.n(1), a.n(2), a.t(3), a.n(4), a.n(5), a.n(6), a.n(7), a.n(8), a.t(9),
               a.t(11)[0] ? a.t(11) : nullptr);
  } else if (b == "Edit4Field") {
    Edit4Field(a.n(0), a.n(1), a.n(2), a.t(3), a.n(4), a.n(5), a.n(6), a.n(7), a.n(8), a.t(9), a.n(10), a.t(11));
  } else if (b == "Enter2Skip") {
    Enter2Skip(a.t(0));
  } else if (b == "Check2Box") {
    Check2Box(a.n(0), a.n(1), a.n(2), a.t(3), a.t(4));
  } else if (b == "RadioButton" && a.size() == 6) {
    // Arguments: x, y, first (the value stored), third, label, field.
    if (Cdesc* cd = RadioButton(a.n(0), a.n(1), -1, a.n(2), a.t(4), a.t(5))) cd->value[2] = int16_t(a.n(3));
  } else if (b == "RadioButton" && a.size() == 10) {
    // Arguments: x, y, w, h, first, third, label, field, colour, second colour.
    if (Cdesc* cd = RadioButton(a.n(0), a.n(1), -1, a.n(4), a.t(6), a.t(7))) {
      if (a.n(2) >= 1 && a.n(3) >= 1) {
        cd->rect.right = int16_t(a.n(0) + a.n(2));
        cd->rect.bottom = int16_t(a.n(1) + a.n(3));
      }
      cd->value[2] = int16_t(a.n(5));
      cd->command = int16_t(a.n(8));
      cd->colour = a.n(8);
      cd->colour2 = a.n(9);
      cd->text3[0] = 0;
    }
  } else if (b == "PushButton2") {
    // Arguments: left, top, right, bottom, key, label, option, icon.
    M4Rect rect;
    Def_PushButtonRect(&rect, a.n(0), a.n(1), a.n(2), a.n(3));
    Cdesc* cd = AddCd(rect, k4PushButton, 0, a.n(4), a.t(5), -1, nullptr, -1, nullptr);
    cd->option1 = int16_t(a.n(6));
    cd->iconNumber = int16_t(a.n(7));
  } else if (b == "QslPushButtonWithIcon") {
    // Arguments: left, top, right, bottom, routine, label, size, cmd,
    // icon, icon name, text 3, text 4, option.
    Cdesc* cd = QslPushButton(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4), a.t(5), a.n(6), a.n(7), a.t(9));
    cd->iconNumber = int16_t(a.n(8));
    std::strncpy(cd->text3, a.t(10), 60);
    std::strncpy(cd->text4, a.t(11), 60);
    cd->option1 = int16_t(a.n(12));
  } else if (b == "VTab") {
    HTab(k4VTab, a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.n(5), a.t(6));
  } else if (b == "ArchiveList") {
    Cdesc* cd = AddCd(MakeRect(a.n(0), a.n(1), a.n(2), a.n(3)), 62, 1, 1, "", -1, "", 0, nullptr);
    cd->value[1] = 1;
    cd->value[3] = 9;
    SetRowMenuType(10);
  } else if (b == "PersonalDesktopHeader") {
    AddCd(MakeRect(a.n(0), a.n(1), a.n(2), a.n(3)), 63, 0, 0, "", -1, "", 0, nullptr);
  } else if (b == "iPhoneFilterBar") {
    AddCd(M4Rect{0, 0, 40, 360}, 71, 0, 0, a.t(1), -1, nullptr, 0, a.t(0)[0] ? a.t(0) : nullptr);
  } else if (b == "PictureButton") {
    // Arguments: left, top, right, bottom, icon, extra 3, extra 4,
    // picture, label, third; the label is kept as written.
    Cdesc* cd = AddDirectCd(MakeRect(a.n(0), a.n(1), a.n(2), a.n(3)), 76, a.t(8));
    cd->fieldOffset = -1;
    cd->iconNumber = int16_t(a.n(4));
    cd->extra[2] = int16_t(a.n(5));
    cd->extra[3] = int16_t(a.n(6));
    cd->extra[0] = -1;
    cd->value[2] = int16_t(a.n(9));
    cd->command = -1;
    size_t n = std::min<size_t>(std::strlen(a.t(7)), 61);
    cd->pText1[0] = uint8_t(n);
    std::memcpy(cd->pText1 + 1, a.t(7), n);
  } else if (b == "PushButton") {
    PushButton(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.t(5));
  } else if (b == "QslPushButton") {
    // Arguments: top, left, bottom, right, routine, label, size, colour,
    // icon name. The colour goes in as the button's command number, as a
    // radio button keeps its colour there: a coloured button keeps the
    // rectangle it was given, one without a colour (-1) takes the default
    // button height. The colour is also the button's face (-1 the
    // toolkit's own).
    Cdesc* cd = QslPushButton(a.n(1), a.n(0), a.n(3), a.n(2), a.t(4), a.t(5), a.n(6), a.n(7), a.t(8));
    cd->value[1] = int16_t(a.n(7));
  } else if (b == "ButtonFrame") {
    ButtonFrame(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4));
  } else if (b == "EndFrame") {
    EndFrame();
  } else if (b == "StaticText") {
    StaticText(a.n(0), a.n(1), a.t(2), a.n(3), a.n(4), a.size() > 5 ? a.n(5) : 0);
  } else if (b == "AddBic") {
    AddBic(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.n(5), a.t(6));
  } else if (b == "FunctionButton") {
    FunctionButton(a.n(0), a.t(1), a.t(2), a.n(3));
  } else if (b == "TileButtons") {
    TileButtons(a.n(0), a.n(1));
  } else if (b == "BrowseSubsetButton") {
    BrowseSubsetButton(a.n(0), a.n(1));
  } else if (b == "CommunicateButton") {
    CommunicateButton();
  } else if (auto view = RectViewBuilder(b)) {
    view(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "Tile2") {
    Tile2(a.n(0), a.n(1), a.n(2), a.t(3), a.t(4));
  } else if (b == "HTab" || b == "HTabSouth") {
    HTab(b == "HTab" ? k4HTab : k4HTabSouth, a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.n(5), a.t(6));
  } else if (b == "MatrixBegin") {
    MatrixBegin(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4));
  } else if (b == "Mc3") {
    Mc3(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.t(5), a.n(6), a.t(7), a.t(8), a.n(9), a.n(10));
  } else if (b == "Flip") {
    Flip(a.n(0));
  } else if (b == "EndMat2") {
    EndMat2();
  } else if (b == "Mat2Stp") {
    Mat2Stp(a.t(0));
  } else if (b == "Mat2Ovst") {
    Mat2Ovst(a.t(0));
  } else if (b == "RecordList") {
    RecordList(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "RecordList2") {
    RecordList2(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4));
  } else if (b == "Rl2c") {
    // A calculated column carries its expression and extra value after
    // the column's twelve arguments.
    Rlcdesc* col = Rl2c(a.n(0), a.t(1), a.n(2), a.n(3), a.t(4), a.n(5), a.t(6), a.n(7), a.n(8), a.n(9), a.n(10),
                        a.n(11));
    if (a.size() > 12) SetCalculatedColumn(col, a.t(12), a.n(13));
  } else if (b == "RLCell") {
    RLCell(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4), a.n(5), a.n(6), a.n(7), a.t(8), a.n(9), a.t(10));
  } else if (b == "RLCell2") {
    RLCell2(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4), a.n(5), a.n(6), a.n(7), a.t(8), a.n(9), a.n(10), a.t(11));
  } else if (b == "MlCell") {
    MlCell(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.t(5), a.n(6), a.n(7), a.n(8));
  } else if (b == "MlCell2") {
    MlCell2(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.t(5), a.t(6), a.t(7), a.n(8), a.n(9), a.n(10));
  } else if (b == "MlCellLabel") {
    MlCellLabel(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.t(5), a.n(6), a.n(7), a.n(8));
  } else if (b == "Do_SpecMenuItem") {
    Do_SpecMenuItem(a.t(0), a.n(1), ThreadWinBuild().menuGroupNumber, a.n(2), a.t(3), "", 0);
  } else if (b == "Do_SpecMenuGroup") {
    Do_SpecMenuGroup(a.t(0), a.n(1), a.n(2));
  } else if (b == "Do_SpecMenuItemWithIcon") {
    // The fourth argument is the icon's picture number.
    Do_SpecMenuItem(a.t(0), a.n(1), ThreadWinBuild().menuGroupNumber, a.n(2), std::to_string(a.n(3)).c_str(), a.t(4),
                    0);
  } else if (b == "RowMenuBegin") {
    RowMenuBegin(a.t(0));
  } else if (b == "RowMenuItem") {
    RowMenuItem(a.n(0), a.t(1), a.n(2), a.n(3), a.n(4), a.t(5));
  } else if (b == "RowSubMenuBegin") {
    RowSubMenuBegin(a.t(0), a.n(1), a.n(2), a.t(3)[0] ? std::atoi(a.t(3)) : a.n(3));
  } else if (b == "EndRowSubMenu") {
    EndRowSubMenu();
  } else if (b == "EndRowMenu") {
    EndRowMenu();
  } else if (b == "GridViewItemOrderBegin") {
    GridViewItemOrderBegin();
  } else if (b == "GridViewItemOrder") {
    GridViewItemOrder(a.n(0), a.n(1));
  } else if (b == "EndGridViewItemOrder") {
    EndGridViewItemOrder();
  } else if (b == "DropDownMenu") {
    DropDownMenu(a.n(0), a.n(1), a.n(2), a.t(3), a.t(4), a.n(5));
  } else if (b == "NewTextArea") {
    NewTextArea(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4));
  } else if (b == "AddScroll" || b == "AddWideScroll") {
    // Arguments: top, left, bottom, right, the four values, field offset.
    AddScroll(M4Rect{int16_t(a.n(0)), int16_t(a.n(1)), int16_t(a.n(2)), int16_t(a.n(3))}, a.n(4), a.n(5), a.n(6),
              a.n(7), a.n(8), b == "AddWideScroll");
  } else if (b == "StringList" || b == "StringList2") {
    StringList(a.n(0), a.n(1), a.n(2), a.n(3), b == "StringList2");
  } else if (b == "BottomBar") {
    BottomBar();
  } else if (b == "iPhoneTopBar") {
    iPhoneTopBar();
  } else if (b == "ProgressBar") {
    ProgressBar(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "GridViewGroup") {
    GridViewGroup(a.n(0), a.t(1), a.n(2));
  } else if (b == "GroupedGridView") {
    GroupedGridView();
  } else if (b == "AddFrame") {
    AddFrame(M4Rect{int16_t(a.n(0)), int16_t(a.n(1)), int16_t(a.n(2)), int16_t(a.n(3))}, a.t(4), a.n(5), a.n(6));
  } else if (b == "AddPict_Field") {
    AddPict_Field(M4Rect{int16_t(a.n(0)), int16_t(a.n(1)), int16_t(a.n(2)), int16_t(a.n(3))}, a.t(4));
  } else if (b == "Modality") {
    Modality(a.n(0));
  } else if (b == "WType") {
    WType(a.n(0));
  } else if (b == "UseSisterView") {
    UseSisterView(a.t(0));
  } else if (b == "SetFormName") {
    SetFormName(a.t(0));
  } else if (b == "IconList") {
    IconList(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "TextField") {
    TextField(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4), a.t(5));
  } else if (b == "AddHScroll") {
    // Arguments as AddScroll's: top, left, bottom, right, the four
    // values, field offset.
    AddHScroll(M4Rect{int16_t(a.n(0)), int16_t(a.n(1)), int16_t(a.n(2)), int16_t(a.n(3))}, a.n(4), a.n(5), a.n(6),
               a.n(7), a.n(8));
  } else if (b == "MailBackground" || b == "AppUseWindow") {
    // Kept for older definitions: they change nothing.
  } else if (b == "WhiteBackground") {
    WhiteBackground();
  } else if (b == "ContactBackground" || b == "ContactMailBackground") {
    ContactBackground();
  } else if (b == "InsertRowTest") {
    InsertRowTest();
  } else if (b == "DeleteRowTest") {
    DeleteRowTest();
  } else if (b == "SetWindowNoToolbar") {
    SetWindowNoToolbar();
  } else if (b == "FormWindow") {
    SetWindowOptions(kWoForm);
  } else if (b == "SettingsListWindow") {
    SetWindowOptions(kWoSettingsList);
  } else if (b == "AbsoluteWindowSize") {
    SetWindowOptions(kWoAbsoluteSize);
  } else if (b == "iPadGroupedStyle") {
    SetWindowOptions(kWoGrouped);
  } else if (b == "SetFullscreenWindow") {
    SetWindowOptions(kWoFullScreen);
  } else if (b == "SetCloseOnCancel") {
    SetWindowOptions(kWoCloseOnCancel);
  } else if (b == "SetHasBrowseButtons") {
    SetHasBrowseButtons(a.n(0) & 1);
  } else if (b == "SetModeString") {
    SetModeString(a.n(0), a.n(1));
  } else if (b == "SetBackgroundColour") {
    SetBackgroundColour(a.n(0));
  } else if (b == "SetWindowAutoSize") {
    SetWindowAutoSize(a.n(0) != 0);
  } else if (b == "WindowTitleSuperscript") {
    WindowTitleSuperscript(a.t(0));
  } else if (b == "DoToolBar") {
    DoToolBar();
  } else if (b == "EndToolBar") {
    EndToolBar();
  } else if (b == "DoNavBar") {
    DoNavBar();
  } else if (b == "EndNavBar") {
    EndNavBar();
  } else if (b == "DoDrawer") {
    DoDrawer(a.n(0), a.n(1));
  } else if (b == "EndDrawer") {
    EndDrawer();
  } else if (b == "AddViewFinder") {
    AddViewFinder(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "AddWebPage") {
    AddWebPage(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4), a.t(5));
  } else if (b == "AddChartArea") {
    AddChartArea(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4));
  } else if (b == "AddBackgroundImage") {
    AddBackgroundImage(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4));
  } else if (b == "AddReportView") {
    AddReportView(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "AddFormEditor") {
    AddFormEditor(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "AddScribbler") {
    AddScribbler(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "ModuleList") {
    ModuleList(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "AddLocationer") {
    AddLocationer(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4));
  } else if (b == "WindowLine") {
    // Arguments: top, left, bottom, right, line type.
    WindowLine(a.n(1), a.n(0), a.n(3), a.n(2), a.n(4));
  } else if (b == "WindowTitleBar") {
    WindowTitleBar(a.n(0), a.n(1), a.n(2), a.t(3));
  } else if (b == "SearchField") {
    SearchField(a.t(0), a.n(1), a.n(2), a.n(3) != 0);
  } else if (b == "ControlLabel") {
    ControlLabel(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4), a.t(5), a.n(6), a.n(7), a.n(8), a.n(9));
  } else if (b == "AddAdView") {
    AddAdView();
  } else if (b == "RLCellLabel") {
    RLCellLabel(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4), a.n(5), a.n(6), a.n(7));
  } else if (b == "FlexibleSpace") {
    FlexibleSpace();
  } else if (b == "GlassBar") {
    GlassBar(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4));
  } else if (b == "RestaurantTableView") {
    RestaurantTableView(a.n(0), a.n(1), a.n(2), a.n(3));
  } else if (b == "DataList") {
    DataList(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4));
  } else if (b == "WorkflowManager") {
    WorkflowManager(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4));
  } else if (b == "ControlGroupBegin") {
    ControlGroupBegin(a.t(0));
  } else if (b == "EndControlGroup") {
    EndControlGroup();
  } else if (b == "GridButton") {
    GridButton(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4), a.t(5), a.n(6), a.n(7));
  } else if (b == "DataListColumn") {
    DataListColumn(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.t(5), a.t(6), a.n(7));
  } else if (b == "SetActiveFieldOnNew") {
    SetActiveFieldOnNew(a.t(0));
  } else if (b == "SetActiveFieldOnOK") {
    SetActiveFieldOnOK(a.t(0));
  } else if (b == "SpawnClass") {
    SpawnClass(a.t(0));
  } else if (b == "SetDynamicWindow") {
    SetDynamicWindow();
  } else {
    return false;
  }
  return true;
}
