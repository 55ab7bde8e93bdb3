#include "defs/d8winitems.h"

#include <cstring>
#include <string>

#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "defs/d8winfinish.h"
#include "defs/d8winoptions.h"
#include "defs/d8winviews.h"
#include "winmgr/w4windef.h"

namespace {

struct Args {
  const W4DefItem& item;
  int n(size_t i) const { return i < item.args.size() ? item.args[i].number : 0; }
  const char* t(size_t i) const { return i < item.args.size() ? item.args[i].text.c_str() : ""; }
  size_t size() const { return item.args.size(); }
};

}  // namespace

namespace {
// After a row layout the recording layer adds its own guess of the
// layout's columns; the builder made them from the record window already.
thread_local bool t_afterRowLayout = false;
}  // namespace

bool ApplyWindowDefItem(const W4DefItem& item) {
  if (!DefiningWindow()) return false;
  Args a{item};
  const std::string& b = item.builder;
  if (b == "Rl2c" && t_afterRowLayout) return true;
  t_afterRowLayout = false;
  if (b == "RlRow") {
    RlRowColumns(a.t(0));
    t_afterRowLayout = true;
    return true;
  }
  if (b == "SetWRect") {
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
    RadioButton(a.n(0), a.n(1), -1, a.n(2), a.t(4), a.t(5));
  } else if (b == "PushButton") {
    PushButton(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.t(5));
  } else if (b == "QslPushButton") {
    // Arguments: top, left, bottom, right, routine, label, size, cmd, icon name.
    QslPushButton(a.n(1), a.n(0), a.n(3), a.n(2), a.t(4), a.t(5), a.n(6), a.n(7), a.t(8));
  } else if (b == "ButtonFrame") {
    ButtonFrame(a.n(0), a.n(1), a.n(2), a.n(3), a.t(4));
  } else if (b == "EndFrame") {
    EndFrame();
  } else if (b == "StaticText") {
    StaticText(a.n(0), a.n(1), a.t(2), a.n(3), a.n(4));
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
    Rl2c(a.n(0), a.t(1), a.n(2), a.n(3), a.t(4), a.n(5), a.t(6), a.n(7), a.n(8), a.n(9), a.n(10), a.n(11));
  } else if (b == "Do_SpecMenuItem") {
    Do_SpecMenuItem(a.t(0), a.n(1), ThreadWinBuild().menuGroupNumber, a.n(2), a.t(3), "", 0);
  } else if (b == "Do_SpecMenuGroup") {
    Do_SpecMenuGroup(a.t(0), a.n(1), a.n(2));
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
  } else if (b == "SpawnClass") {
    SpawnClass(a.t(0));
  } else if (b == "SetDynamicWindow") {
    SetDynamicWindow();
  } else {
    return false;
  }
  return true;
}
