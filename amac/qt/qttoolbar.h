// Toolbar items of a window's controls on Qt: each control placed on tile
// -1 becomes an item of the window's toolbar, put in the order of the
// controls' left edges around the flexible space; the previous/next and
// browse-subset segments; the to-do badge; enabling a control. Only
// amac/qt/ and the desktop tests include this header.
#pragma once

#include <string>
#include <vector>

class QAction;
class QToolBar;
class QWidget;

// An item of a toolbar as the placement sees it: its tag (a control
// number; -1 the flexible space, -2 the drawer toggle, -4242 an item
// being removed) and, for a control, its left edge.
struct ToolbarSlot {
  int tag = -1;
  int left = 0;
  bool known = true;  // a control of the window
};
// Where a control whose left edge is left goes among the items.
int ToolbarInsertIndex(const std::vector<ToolbarSlot>& items, int left, bool mirrored);
// The identifier of a control kind's toolbar item ("" none).
std::string ToolbarItemIdentifier(int kind);

// Inserts control cn's item into the window's toolbar (nothing when it
// has one); unknown kinds report "Missing Stub: OSCreateControlInToolbar
// <kind>".
void OSCreateControlInToolbar(int wn, int cn);
// The item of the toolbar tagged cn; null without one.
QAction* ToolbarItem(QToolBar* bar, int cn);
// Removes the window's control items from its toolbar (the control slots
// that held their views are emptied).
void RemoveToolbarControlItems(int wn);
// Removes control cn's item (its slot emptied when it held the item's
// view); false without one.
bool RemoveToolbarItem(int wn, int cn);
// A drop-down refreshed after the core changed its menu: the operations,
// window and new-record pull-downs (codes 71, 199, 201) are made again in
// the toolbar (nothing when the toolbar has no item for them); the
// language pull-down (160) gets a fresh language menu; other codes
// nothing.
void OSUpdateDropDownMenu(int wn, const struct Cdesc* cd, int cn);
// The toolbar label of a control: its label, for a register icon the
// register's text; "" for none.
std::string GetButtonLabel(int wn, int cn);
QWidget* OSCreatePrevNext(int wn, int cn, bool flipped);
QWidget* OSCreateBrowseSubsets(int wn, int cn, bool flipped);
// The browse-subset segment's tool action: 39, 38, 37 for segments 0, 1,
// 2, else 0.
int BrowseSubsetCode(int segment);
// The control actions of segmented controls: a browse-subset segment runs
// its tool action; a segment standing for a control presses it and gives
// the focus back to the field that had it; the link bar removes the
// marked link (segment 1) or pops up the link menu (its add segment).
void TarnoBrowseSubsetAction(int wn, int segment);
void TarnoSegButAction(int wn, int tag);
void TarnoPDHButAction(int wn, int segment);
// Menu items: the language and title items do nothing here; a "+" item
// opens its register's new record.
void doMenuItem();
void doRegPlusMenuItem(int wn, int tag);
// The toolbar's default items (the flexible space) and every identifier it
// allows, in order.
std::vector<std::string> toolbarDefaultItemIdentifiers();
std::vector<std::string> toolbarAllowedItemIdentifiers();
// The master window's toolbar shows the company logo second (when there
// is a logo).
void InsertCompanyLogoItem(int wn);
// The to-do badge from the overdue and due counts: its text ("" off) and
// whether it is the overdue colour.
struct DueBadge {
  std::string text;
  bool overdue = false;
};
DueBadge DueTasksBadge(int overdue, int due);
// Whether the toolbar shows fewer items than it has (the others wait in
// its extension menu).
bool toolbarOverflows(QToolBar* bar);
// Widens the window 5 points at a time until its toolbar shows every
// item (never past the width of 8 screens of 4096 points: a toolbar that
// cannot fit stops the widening).
void checkForToolbarOverflow(int wn);
// Enables or disables control cn (its view, else its toolbar item).
void M4ControlActivate(int wn, int cn, bool enable);
