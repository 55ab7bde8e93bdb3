// Families 0x82 and 0x87 (and the few members of 0x84 to 0x88 that add to
// a window definition): the members that describe window classes (frame
// and look, edit fields and texts, buttons, tabs, menus and toolbars),
// record lists and their columns and cells, matrices and the special
// views. Each member pops its arguments and hands them, reordered and
// completed with constants, to one builder of the window definition under
// construction (winmgr/w4windef.h).
//
// The members are rows of one table: how each script argument is popped
// and how the builder's arguments are made from them.
//   pops, one letter per script argument, first argument first:
//     i converting integer   s strict integer   l long     b boolean
//     c character (the integer's low byte)      n popped, not used
//     t text, cut at 255 bytes (also length-byte texts)  w text, whole
//     x text cut at 255 bytes, then a trailing blank and "x" or "X" cut
//     k text cut at 59 bytes
//     m text, where "-1" stands for the builder's minus-one value
//   map, the builder's arguments, space-separated:
//     1..12 the script argument       #N the integer N
//     '' an empty text                'abc' the text abc
//     R the rectangle of a1..a4: top a2, left a1, bottom a4, right a3
//     W the width of a period field: 120 on pocket devices, else 150
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"
#include "winmgr/w4windef.h"

namespace {

enum kSpecial : int {
  kPlain = 0,
  kBeginWindow,    // WindowBegin(a2, a3, a1, a4)
  kEndWindow,
  kColumn,         // Rl2c with the 13 mapped arguments
  kCalcColumn,     // Rl2c, then a4 as the column's calculation text
  kCalcColumnTL2,  // Rl2c, then a4 as its text and a7 as its value
  kFlags,          // sets the window's flag bits (kind)
  kPushZeroInt,    // the item, then the integer 0 as the result
  kPushFalse,      // no item; false as the result
  kNothing,        // popped; nothing added
  kGreyField,      // GreyField(window class, field, condition)
  kRowLayout,      // the layout item (the builder makes its columns)
};

struct WinMember {
  uint8_t family;
  uint8_t index;
  const char* builder;
  int kind;
  const char* pops;
  const char* map;
  kSpecial special;
};

// clang-format off
constexpr WinMember kMembers[] = {
    // Window frame and look.
    {0x82, 21, "WindowBegin", -1, "tt" "it", "", kBeginWindow},
    {0x82, 22, "EndWindow", -1, "", "", kEndWindow},
    {0x82, 23, "SetWRect", -1, "iiii", "1 2 3 4", kPlain},
    {0x82, 24, "Sizeable", -1, "iiii", "1 2 3 4", kPlain},
    {0x82, 25, "Use2View", -1, "t", "1", kPlain},
    {0x82, 102, "UseSisterView", -1, "t", "1", kPlain},
    {0x82, 27, "SpawnClass", -1, "t", "1", kPlain},
    {0x82, 47, "Set2Blid", -1, "t", "1", kPlain},
    {0x82, 48, "AppUseWindow", -1, "t", "1", kPlain},
    {0x82, 81, "SetFormName", -1, "t", "1", kPlain},
    {0x82, 52, "Flip", -1, "i", "1", kPlain},
    {0x82, 55, "Modality", -1, "i", "1", kPlain},
    {0x82, 70, "WType", -1, "i", "1", kPlain},
    {0x82, 76, "WhiteBackground", -1, "", "", kPlain},
    {0x82, 78, "MailBackground", -1, "", "", kPlain},
    {0x82, 100, "ContactBackground", -1, "", "", kPlain},
    {0x82, 101, "ContactMailBackground", -1, "", "", kPlain},
    {0x82, 77, "InsertRowTest", -1, "", "", kPlain},
    {0x82, 80, "DeleteRowTest", -1, "", "", kPlain},
    {0x82, 145, "SetWindowNoToolbar", -1, "", "", kPlain},
    {0x82, 168, "FormWindow", -1, "", "", kPlain},
    {0x82, 171, "SettingsListWindow", -1, "", "", kPlain},
    {0x82, 185, "AbsoluteWindowSize", -1, "", "", kPlain},
    {0x82, 241, "iPadGroupedStyle", -1, "", "", kPlain},
    {0x82, 164, "BottomBar", 67, "", "", kPlain},
    {0x82, 165, "iPhoneTopBar", 68, "", "", kPlain},
    {0x82, 249, "GroupedGridView", 89, "", "", kPlain},
    {0x82, 204, "FlexibleSpace", 81, "", "", kPlain},
    {0x82, 243, "EndFrame", -1, "", "", kPlain},
    {0x82, 169, "iPhoneFilterBar", 71, "", "'' ''", kPlain},
    {0x82, 173, "WindowTitleSuperscript", -1, "w", "1", kPlain},
    {0x82, 212, "WindowTitleBar", 84, "ssst", "1 2 3 4", kPlain},
    {0x82, 232, "SetBackgroundColour", -1, "s", "1", kPlain},
    {0x82, 245, "SetWindowAutoSize", -1, "b", "1", kPlain},
    // Declared with an integer result: the case pushes 0, so a call as a
    // statement drops its own cell and not the caller's.
    {0x82, 206, "GlassBar", 82, "sssss", "1 2 3 4 5", kPushZeroInt},
    {0x82, 250, "GridViewGroup", 90, "ixi", "1 2 3", kPlain},
    {0x82, 178, "", -1, "i", "", kPushFalse},
    // Edit fields and texts.
    {0x82, 26, "Edit1Field", -1, "iiititbt", "1 2 3 4 5 6 7 8", kPlain},
    {0x82, 45, "Edit2Field", -1, "iit", "1 2 W 3 #17 #3 #21 'Period2Str' #0 'PerSClass'", kPlain},
    {0x82, 46, "Edit2Field", -1, "iiitiiitbt", "1 2 3 4 5 6 7 8 9 10", kPlain},
    {0x82, 128, "Edit3Field", -1, "iiititbtii", "1 2 3 4 9 5 10 #-1 7 8 #0 6", kPlain},
    {0x82, 179, "Edit4Field", -1, "iiitiiiiitbt", "1 2 3 4 5 6 7 8 9 10 11 12", kPlain},
    {0x82, 184, "Edit4Field", -1, "iiitiiiiitbt", "1 2 3 4 5 6 7 8 9 10 11 12", kPlain},
    {0x82, 207, "EditFieldOnGlass", -1, "iiititbt", "1 2 3 4 5 6 7 8", kPlain},
    {0x82, 31, "SearchField", 71, "t", "1 #0 #0 #1", kPlain},
    {0x82, 137, "SearchField", 71, "tllb", "1 2 3 4", kPlain},
    {0x82, 32, "Enter2Skip", -1, "t", "1", kPlain},
    {0x82, 86, "TextField", -1, "iiiitt", "1 2 3 4 5 6", kPlain},
    {0x82, 50, "StaticText", -1, "iitb", "1 2 3 4 #-1", kPlain},
    {0x82, 205, "StaticText", -1, "iitbi", "1 2 3 4 5", kPlain},
    {0x82, 190, "ControlLabel", 77, "ssssttiiii", "1 2 3 4 5 6 7 8 9 10", kPlain},
    {0x82, 132, "NewTextArea", 41, "sssst", "1 2 3 4 5", kPlain},
    // Buttons, frames and pictures.
    {0x82, 39, "Check2Box", 1, "iiitt", "1 2 3 4 5", kPlain},
    {0x82, 43, "ButtonFrame", 39, "iiiit", "1 2 3 4 5", kPlain},
    {0x82, 44, "RadioButton", 2, "iiiitt", "1 2 3 4 5 6", kPlain},
    // The second colour is a10 (the sixth argument twice would be a slip).
    {0x82, 209, "RadioButton", 2, "iiiiiittii", "1 2 3 4 5 6 7 8 9 10", kPlain},
    {0x82, 71, "PushButton", 0, "iiiiit", "1 2 3 4 5 6", kPlain},
    {0x82, 177, "PushButton2", 0, "iiiiitii", "1 2 3 4 5 6 7 8", kPlain},
    {0x82, 97, "QslPushButton", -1, "iiiitt", "R 5 6 #-1 #-1 ''", kPlain},
    {0x82, 116, "QslPushButton", -1, "iiiitti", "R 5 6 #-1 7 ''", kPlain},
    {0x82, 195, "QslPushButton", -1, "iiiittw", "R 5 6 #-1 #-1 7", kPlain},
    {0x82, 181, "QslPushButton", -1, "iiiittiw", "R 5 6 #-1 7 8", kPlain},
    {0x82, 133, "FunctionButton", 0, "itti", "1 2 3 4", kPlain},
    {0x82, 189, "PictureButton", -1, "iiiiiiitti", "1 2 3 4 5 6 7 8 9 10 #-1", kPlain},
    {0x82, 135, "CommunicateButton", -1, "", "", kPlain},
    {0x82, 106, "BrowseSubsetButton", 59, "ii", "1 2", kPlain},
    {0x82, 131, "DropDownMenu", 40, "sssts", "1 2 3 '' 4 5", kPlain},
    {0x82, 194, "DropDownMenu", 40, "ssstst", "1 2 3 6 4 5", kPlain},
    {0x82, 72, "AddBic", -1, "iiiiiit", "1 2 3 4 5 6 7", kPlain},
    {0x82, 73, "AddScroll", -1, "iiii", "R #0 #0 #1 #6 #0", kPlain},
    {0x82, 74, "AddWideScroll", -1, "iiii", "R #0 #0 #80 #10 #0", kPlain},
    {0x82, 79, "AddPict_Field", -1, "iiiit", "R 5", kPlain},
    {0x82, 89, "AddFrame", -1, "iiiiti", "R 5 #0 6", kPlain},
    // Tabs, tiles and drawers.
    {0x82, 41, "Tile2", -1, "iibtt", "1 2 3 4 5", kPlain},
    {0x82, 42, "TileButtons", 32, "ii", "1 2", kPlain},
    {0x82, 109, "HTab", 32, "it", "#0 #0 #0 #0 #24 1 2", kPlain},
    {0x82, 53, "VTab", 64, "iiiiiit", "1 2 3 4 5 6 7", kPlain},
    {0x82, 91, "HTab", 32, "iiiiiit", "1 2 3 4 5 6 7", kPlain},
    {0x82, 103, "HTabSouth", 33, "iiiiiit", "1 2 3 4 5 6 7", kPlain},
    {0x82, 156, "DoDrawer", -1, "is", "1 2", kPlain},
    {0x82, 157, "EndDrawer", -1, "", "", kPlain},
    // Menus, special menus, row menus and toolbars.
    {0x82, 66, "StartNrMenu", -1, "it", "1 2", kPlain},
    {0x82, 67, "MenuItem", -1, "xcii", "1 2 3 4", kPlain},
    {0x82, 68, "M4EndMenu", -1, "", "", kPlain},
    {0x82, 40, "Do_SpecMenuItem", -1, "xci", "1 2 3 ''", kPlain},
    {0x82, 98, "Do_SpecMenuItem", -1, "xcit", "1 2 3 4", kPlain},
    {0x82, 247, "Do_SpecMenuItemWithIcon", -1, "xcii", "1 2 3 4 ''", kPlain},
    {0x82, 248, "Do_SpecMenuItemWithIcon", -1, "xciit", "1 2 3 4 5", kPlain},
    {0x82, 246, "Do_SpecMenuGroup", -1, "xii", "1 2 3", kPlain},
    {0x82, 251, "RowMenuBegin", -1, "w", "1", kPlain},
    {0x82, 252, "RowMenuItem", -1, "ixciiw", "1 2 3 4 5 6", kPlain},
    {0x82, 253, "RowSubMenuBegin", -1, "tcit", "1 2 3 4", kPlain},
    {0x82, 254, "EndRowSubMenu", -1, "", "", kPlain},
    {0x82, 107, "DoToolBar", -1, "", "", kPlain},
    {0x82, 108, "EndToolBar", -1, "", "", kPlain},
    // Record lists: columns (Rl2c: position, unused, label, type, flag,
    // key, key flag, field, extra, reverse, three levels) and cells.
    {0x82, 28, "RecordList", 49, "iiii", "1 2 3 4", kPlain},
    {0x82, 96, "RecordList2", 49, "iiiit", "1 2 3 4 5", kPlain},
    {0x82, 30, "Rl2c", -1, "iittb", "1 2 3 #-1 5 '' #0 4 #0 #0 #0 #0 #0", kColumn},
    {0x82, 29, "Rl2c", -1, "iittbt", "1 2 3 #-1 5 6 #0 4 #0 #0 #0 #0 #0", kColumn},
    {0x82, 92, "Rl2c", -1, "iittbt", "1 2 3 #-1 5 6 #0 4 #0 #1 #0 #0 #0", kColumn},
    {0x82, 49, "Rl2c", -1, "iititbt", "1 2 3 4 6 7 #1 5 #0 #0 #0 #0 #0", kColumn},
    {0x82, 93, "Rl2c", -1, "iititbt", "1 2 3 4 6 7 #1 5 #0 #1 #0 #0 #0", kColumn},
    {0x82, 150, "Rl2c", -1, "iititibt", "1 2 3 4 7 8 #1 5 6 #0 #0 #0 #0", kColumn},
    {0x82, 180, "Rl2c", -1, "iititb", "1 2 3 4 6 '' #0 5 #0 #0 #0 #0 #0", kColumn},
    {0x82, 134, "Rl2c", -1, "iitwb", "1 2 3 #1 5 '' #0 '%calculated' #0 #0 #0 #0 #0", kCalcColumn},
    {0x82, 162, "Rl2c", -1, "iitwib", "1 2 3 5 6 '' #0 '%calculated' #0 #0 #0 #0 #0", kCalcColumn},
    {0x82, 161, "Rl2c", -1, "iittiii", "1 2 3 #54 #1 '' #1 4 #0 #0 5 6 7", kColumn},
    {0x82, 174, "RLCell", -1, "iiiiwbii", "1 2 3 4 5 6 7 8 '' #0 ''", kPlain},
    {0x82, 187, "RLCell", -1, "iiiiwbiit", "1 2 3 4 5 6 7 8 9 #0 ''", kPlain},
    {0x82, 188, "RLCell", -1, "iiiiwbiit", "1 2 3 4 5 6 7 8 9 #1 ''", kPlain},
    {0x82, 233, "RLCell", -1, "iiiiwbiit", "1 2 3 4 5 6 7 8 '' #0 9", kPlain},
    {0x82, 234, "RLCell", -1, "iiiiwbiitt", "1 2 3 4 5 6 7 8 9 #0 10", kPlain},
    {0x82, 235, "RLCell", -1, "iiiiwbiitt", "1 2 3 4 5 6 7 8 9 #1 10", kPlain},
    {0x82, 215, "RLCell2", -1, "iiiiiwbii", "1 2 3 4 6 7 8 9 '' #0 5 ''", kPlain},
    {0x82, 216, "RLCell2", -1, "iiiiiwbiit", "1 2 3 4 6 7 8 9 10 #0 5 ''", kPlain},
    {0x82, 217, "RLCell2", -1, "iiiiiwbiit", "1 2 3 4 6 7 8 9 10 #1 5 ''", kPlain},
    {0x82, 236, "RLCell2", -1, "iiiiiwbiit", "1 2 3 4 6 7 8 9 '' #0 5 10", kPlain},
    {0x82, 237, "RLCell2", -1, "iiiiiwbiitt", "1 2 3 4 6 7 8 9 10 #0 5 11", kPlain},
    {0x82, 238, "RLCell2", -1, "iiiiiwbiitt", "1 2 3 4 6 7 8 9 10 #1 5 11", kPlain},
    {0x82, 202, "RLCellLabel", 80, "iiistbii", "1 2 3 4 5 7 8 6", kPlain},
    // Matrices (Mc3: a1, a2, type, edit state, value, field, flag, text,
    // second text, value, last switch).
    {0x82, 33, "MatrixBegin", 46, "iiiiti", "1 2 3 4 6", kPlain},
    {0x82, 34, "Mat2Stp", -1, "t", "1", kPlain},
    {0x82, 35, "Mat2Ovst", -1, "t", "1", kPlain},
    {0x82, 38, "EndMat2", -1, "", "", kPlain},
    {0x82, 36, "Mc3", -1, "iimixbt", "1 2 #-1 #3 #-1 5 6 7 3 4 #0", kPlain},
    {0x82, 151, "Mc3", -1, "iimixbt", "1 2 #-1 #3 #-1 5 6 7 3 4 #1", kPlain},
    {0x82, 51, "Mc3", -1, "iimiiiitbt", "1 2 5 6 7 8 9 10 3 4 #0", kPlain},
    {0x82, 37, "Mc3", -1, "iitb", "1 2 #12 #3 #0 '' 4 '' 3 #0 #0", kPlain},
    {0x82, 182, "MlCell", -1, "iiiiiwbii", "1 2 3 4 5 6 7 8 9", kPlain},
    {0x82, 239, "MlCellLabel", -1, "iiiiiwbii", "1 2 3 4 5 6 7 8 9", kPlain},
    {0x82, 218, "MlCell2", -1, "iiiiiwwwbii", "1 2 3 4 5 6 7 8 9 10 11", kPlain},
    // Special views.
    {0x82, 54, "StringList", 61, "iiii", "1 2 3 4", kPlain},
    {0x82, 196, "StringList2", 61, "iiii", "1 2 3 4", kPlain},
    {0x82, 159, "ArchiveList", 62, "iiii", "1 2 3 4", kPlain},
    {0x82, 160, "PersonalDesktopHeader", 63, "iiii", "1 2 3 4", kPlain},
    {0x82, 138, "AddStatusField", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 141, "AddTimeBoxes", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 144, "AddCalendar", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 147, "AddViewFinder", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 152, "AddAttachDisplay", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 154, "DoraDozo", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 155, "TaskManager", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 167, "StatusList", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 170, "ValuePicker", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 176, "QslEditor", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 183, "DatePicker", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 186, "AddScribbler", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 191, "ModuleList", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 208, "RestaurantTableView", 83, "ssss", "1 2 3 4", kPlain},
    {0x82, 213, "AddReportView", -1, "ssss", "1 2 3 4", kPlain},
    {0x82, 142, "", -1, "ssss", "", kNothing},
    {0x82, 110, "IconList", -1, "iiiiit", "1 2 3 4 5 6", kPlain},
    {0x82, 148, "AddWebPage", -1, "iiiiww", "1 2 3 4 5 6", kPlain},
    {0x82, 163, "ProgressBar", 66, "iiiiww", "1 2 3 4 5 6", kPlain},
    {0x82, 149, "AddLocationer", 57, "sssst", "1 2 3 4 5", kPlain},
    {0x82, 199, "AddAdView", 79, "", "", kPlain},
    {0x82, 227, "DataList", 86, "iiiiw", "1 2 3 4 5", kPlain},
    {0x82, 228, "DataListColumn", -1, "iiiiwwi", "1 2 3 #-1 4 5 6 7", kPlain},
    // Family 0x87: later window members.
    {0x87, 3, "AddChartArea", 92, "ssssk", "1 2 3 4 5", kPlain},
    {0x87, 4, "PopoverWindow", kWinDefPopover, "", "", kFlags},
    {0x87, 5, "AddBackgroundImage", 93, "ssssk", "1 2 3 4 5", kPlain},
    {0x87, 6, "MenuItem2", -1, "ixciiii", "1 2 3 4 5 6 7", kPlain},
    {0x87, 7, "TimePicker", 94, "ssss", "1 2 3 4", kPlain},
    {0x87, 8, "GridButton", 95, "iiiixtii", "1 2 3 4 5 6 7 8", kPlain},
    {0x87, 9, "AddFormEditor", 96, "ssss", "1 2 3 4", kPlain},
    {0x87, 12, "Rl2c", -1, "iittibstb", "1 2 3 5 6 8 #0 '%calculated' #0 9 #0 #0 #0", kCalcColumnTL2},
    {0x87, 13, "DoNavBar", -1, "", "", kPlain},
    {0x87, 14, "EndNavBar", -1, "", "", kPlain},
    {0x87, 15, "ColumnGrid", 97, "ssss", "1 2 3 4", kPlain},
    {0x87, 16, "WorkflowManager", 98, "iiiiw", "1 2 3 4 5", kPlain},
    {0x87, 20, "DataListColumn", -1, "iiiiiwwi", "1 2 3 4 5 6 7 8", kPlain},
    {0x87, 21, "RlRow", -1, "w", "1", kRowLayout},
    {0x87, 22, "GridViewItemOrderBegin", -1, "n", "", kPlain},
    {0x87, 23, "GridViewItemOrder", -1, "ii", "1 2", kPlain},
    {0x87, 24, "EndGridViewItemOrder", -1, "", "", kPlain},
    {0x87, 28, "ControlGroupBegin", 100, "w", "1", kPlain},
    {0x87, 29, "EndControlGroup", 101, "", "", kPlain},
    {0x87, 41, "StaticText", -1, "iitbii", "1 2 3 4 5 6", kPlain},
    {0x87, 42, "QslPushButtonWithIcon", -1, "iiiittiwww", "1 2 3 4 5 6 #-1 7 #-1 8 9 10 #2", kPlain},
    {0x87, 43, "QslPushButton", -1, "iiiittii", "1 2 3 4 5 6 7 8 ''", kPlain},
    {0x87, 44, "QslPushButton", -1, "iiiittiiw", "1 2 3 4 5 6 7 8 9", kPlain},
    {0x87, 45, "QslPushButtonWithIcon", -1, "iiiittiiwww", "1 2 3 4 5 6 7 8 #-1 9 10 11 #2", kPlain},
    {0x87, 46, "AddHScroll", -1, "iiii", "R #0 #0 #1 #6 #0", kPlain},
    {0x87, 51, "WinHasComments", kWinDefHasComments, "", "", kFlags},
    // Definition members of the later families.
    {0x84, 77, "SetActiveFieldOnNew", -1, "t", "1", kPlain},
    {0x84, 78, "SetActiveFieldOnOK", -1, "t", "1", kPlain},
    {0x84, 83, "SetDynamicWindow", -1, "", "", kPlain},
    {0x84, 125, "SetCloseOnCancel", -1, "", "", kPlain},
    {0x84, 126, "SetHasBrowseButtons", -1, "b", "1", kPlain},
    {0x84, 132, "SetModeString", -1, "ii", "1 2", kPlain},
    {0x85, 87, "WindowLine", 69, "sssss", "R 5", kPlain},
    {0x85, 185, "SetFullscreenWindow", -1, "", "", kPlain},
    {0x86, 45, "EndRowMenu", -1, "", "", kPlain},
    {0x86, 46, "MenuItem2", -1, "ixciii", "1 2 3 4 5 6 #-1", kPlain},
    {0x86, 63, "QslPushButtonWithIcon", -1, "iiiiitt", "1 2 3 4 6 7 #-1 5 #-1 '' '' '' #0", kPlain},
    {0x88, 70, "GreyField", -1, "ttt", "", kGreyField},
};
// clang-format on

W4DefArg Num(int n) { return W4DefArg{false, n, {}}; }
W4DefArg Text(std::string s) { return W4DefArg{true, 0, std::move(s)}; }

// The label rule: a text of two or more characters ending in a blank and
// "x" or "X" loses those two characters.
std::string CutTrailingX(std::string s) {
  const size_t n = s.size();
  if (n >= 2 && s[n - 2] == ' ' && (s[n - 1] == 'x' || s[n - 1] == 'X')) s.resize(n - 2);
  return s;
}

W4DefArg PopOne(char how, glExecType* exec) {
  switch (how) {
    case 'i': return Num(Pop_cvtint(exec));
    case 's': return Num(Pop_int(exec));
    case 'l': return Num(Pop_long(exec));
    case 'b': return Num(Pop_cvtint(exec) != 0 ? 1 : 0);
    case 'c': return Num(Pop_cvtint(exec) & 0xFF);
    case 'n': Pop_nul(exec); return Num(0);
    case 'w': return Text(PopTextWhole(exec));
    case 'x': return Text(CutTrailingX(PopText255(exec)));
    case 'k': return Text(PopText255(exec).substr(0, 59));
    case 'm': {
      std::string text = PopText255(exec);
      return text == "-1" ? Num(-1) : Text(std::move(text));
    }
    default: return Text(PopText255(exec));
  }
}

int PeriodWidth() {
  const int type = GetThreadCompileType();
  return type == 2 || type == 8 || type == 9 ? 120 : 150;
}

std::vector<W4DefArg> MapArgs(const char* map, const std::vector<W4DefArg>& in) {
  std::vector<W4DefArg> out;
  const std::string m = map;
  size_t at = 0;
  while (at < m.size()) {
    size_t end = m.find(' ', at);
    if (end == std::string::npos) end = m.size();
    const std::string token = m.substr(at, end - at);
    at = end + 1;
    if (token.empty()) continue;
    if (token == "R") {
      // Top a2, left a1, bottom a4, right a3.
      for (int i : {1, 0, 3, 2}) out.push_back(in[size_t(i)]);
    } else if (token == "W") {
      out.push_back(Num(PeriodWidth()));
    } else if (token[0] == '#') {
      out.push_back(Num(std::stoi(token.substr(1))));
    } else if (token[0] == '\'') {
      out.push_back(Text(token.substr(1, token.size() - 2)));
    } else {
      out.push_back(in[size_t(std::stoi(token) - 1)]);
    }
  }
  return out;
}

// A record-list column: the 13 mapped arguments less the unused second;
// a calculated column adds its text (cut at 255) and value.
W4DefItem ColumnItem(const std::vector<W4DefArg>& a) {
  W4DefItem item;
  item.builder = "Rl2c";
  for (size_t i = 0; i < a.size(); ++i)
    if (i != 1) item.args.push_back(a[i]);
  return item;
}

int RunMember(const WinMember& m, glExecType* exec) {
  const size_t count = std::strlen(m.pops);
  std::vector<W4DefArg> in(count);
  for (size_t i = count; i-- > 0;) in[i] = PopOne(m.pops[i], exec);
  if (exec->runError) return 0;
  switch (m.special) {
    case kBeginWindow:
      WindowBegin(in[1].text, in[2].number, in[0].text, in[3].text);
      return 1;
    case kEndWindow:
      EndWindow();
      return 1;
    case kFlags:
      SetWindowDefFlags(uint8_t(m.kind));
      return 1;
    case kPushFalse:
      Push_bool(0, exec);
      return 1;
    case kNothing:
      return 1;
    case kGreyField:
      GreyField(in[0].text, in[1].text, in[2].text);
      return 1;
    case kColumn:
      AddWindowDefItem(ColumnItem(MapArgs(m.map, in)));
      return 1;
    case kCalcColumn:
    case kCalcColumnTL2: {
      W4DefItem item = ColumnItem(MapArgs(m.map, in));
      item.args.push_back(Text(in[3].text.substr(0, 255)));
      item.args.push_back(Num(m.special == kCalcColumnTL2 ? in[6].number : 0));
      AddWindowDefItem(item);
      return 1;
    }
    case kPlain:
    case kPushZeroInt:
    case kRowLayout:
      break;
  }
  W4DefItem item;
  item.builder = m.builder;
  item.kind = m.kind;
  item.args = MapArgs(m.map, in);
  AddWindowDefItem(item);
  if (m.special == kPushZeroInt) Push_int(0, exec);
  return 1;
}

constexpr size_t kMemberCount = std::size(kMembers);

template <size_t N>
int member(glExecType* exec, unsigned char*) {
  return RunMember(kMembers[N], exec);
}

template <size_t... N>
constexpr std::array<BuiltinCase, kMemberCount> MakeCases(std::index_sequence<N...>) {
  return {BuiltinCase{kMembers[N].family, kMembers[N].index, member<N>}...};
}

constexpr std::array<BuiltinCase, kMemberCount> kCases = MakeCases(std::make_index_sequence<kMemberCount>());

}  // namespace

BuiltinCases DefWindowCases() { return {kCases.data(), int(kCases.size())}; }

int DefWindowMemberCount() { return int(kMemberCount); }

const char* DefWindowMemberPops(int i, int* family, int* index) {
  *family = kMembers[i].family;
  *index = kMembers[i].index;
  return kMembers[i].pops;
}
