// The order rules of the menus and grid-view orders that window definitions
// build: a row menu (RowMenuBegin ... EndRowMenu) holds at most two nested
// row submenus (RowSubMenuBegin ... EndRowSubMenu); a grid view's item
// order runs from GridViewItemOrderBegin to EndGridViewItemOrder.
//
// Least form until the menus are built: the state per thread, and the
// check of each step. A step out of order is reported with the builder's
// text and not taken.
#pragma once

#include <string>

// Checks one definition step by its builder's name and moves the calling
// thread's menu state on; false (reported) when the step is out of order.
// Steps of other builders are always accepted.
bool MenuDefinitionStep(const std::string& builder);
// Back to no open row menu and no open item order (a new window).
void ResetMenuDefinition();
