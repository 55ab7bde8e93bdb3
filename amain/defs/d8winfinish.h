// The common furniture that closing a window definition adds: OK, Cancel,
// New and Duplicate buttons, browse buttons, the Run button of
// criteria windows, the comment panes of activity windows and the
// operations-menu button; and the operations (special) menu items and
// grid-view item order of the definition under construction.
#pragma once

#include <cstdint>

struct Cdesc;

// The window style of a class: 8 for "KestavoWClass", else 1; a test may
// force one style for every class (-1 ends that).
int WindowNamedStyle(const char* className);
void SetWindowStyleForTests(int style);

// Adds the furniture of the window kind, class, device and style to the
// calling thread's definition (called by EndWindowDef).
void NormalEndWindow();
// Browse buttons on the tool bar when the browse-buttons option is set.
void CheckForBrowseButs();
bool WindowHasDuplicateButton();
bool WindowHasNewButton();
// Run and Cancel of criteria windows (function buttons on phones).
void AddAutoRunCancel();
// A 68 by 17 button at a slot position (by device), on the tool bar's
// tile; name is its first text.
Cdesc* FunctionButton(int slot, const char* text, const char* name, int command);
// count tab buttons labelled "1", "2", ... at the builder's current line,
// which then moves 30 units down.
void TileButtons(int unused, int count);
// The browse-subset button of the tool bar (none on devices 1 and 3).
Cdesc* BrowseSubsetButton(int unused1, int unused2);
// The communication button (command 46, picture 2021) where the edition
// has the communication features; null where it is not added.
Cdesc* CommunicateButton();
// The media group of a report or document criteria window: where
// its output goes (field "Media"), the job and time-out check boxes and,
// for reports, the page orientation.
void AddRepSpecMedia();

// ---- The operations menu ----

// Starts the operations menu of a list or record window (called by
// WindowBeginDef): its New and Duplicate items.
void StartOperationsMenu();

// One special-menu item (in the definition's menu-items table), sized
// from its stored title to a multiple of 8.
struct SpecMenuItem {
  int16_t size;
  int16_t mnemonic, mnemonic2;
  int16_t command;
  unsigned char pIcon[62];
  unsigned char pText2[62];
  int32_t groupType;
  unsigned char pGroupTitle[62];
  int16_t groupNumber;
  int16_t extra;
  unsigned char pTitle[2];  // length byte; the title's bytes follow
};
constexpr int kSpecMenuItemFixed = int(__builtin_offsetof(SpecMenuItem, pTitle));

void Do_SpecMenuGroup(const char* title, int groupType, int number);
void Do_SpecMenuItem(const char* title, int key, int group, int command, const char* icon, const char* text2,
                     int extra);
// Item n (0-based) of a block's menu-items table; null outside.
const SpecMenuItem* GetSpecMenuItemp(const uint8_t* block, int n);

// ---- Row menus ----
// The context menus of a window's lists: their items are special-menu
// items whose group type follows from the row-menu type (10 archive list
// gives 5, 11 record list 10, 12 matrix 13, 13 string list 11). Unbalanced
// steps are reported; the depth changes as each step says.

// type: empty keeps the type the list builder set, else a number.
void RowMenuBegin(const char* type);
// commandText: a number is the command (no icon); a name (0) is the icon
// and the command is 0.
void RowMenuItem(int extra, const char* title, int key, int ignored, int group, const char* commandText);
// The submenu's title and values are not kept: its items join the row menu.
void RowSubMenuBegin(const char* title, int key, int value1, int value2);
void EndRowSubMenu();
void EndRowMenu();
// The row-menu type a list builder sets.
void SetRowMenuType(int type);
int RowMenuDepth();

// ---- Grid-view item order ----

void GridViewItemOrderBegin();
// Stores the item at the next place; without an open order, or past the
// 20 places, reported and nothing is stored.
void GridViewItemOrder(int number, int32_t size);
void EndGridViewItemOrder();
