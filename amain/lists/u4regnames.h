// Window names of the lists: item status, the record window New opens,
// splitting a window name, special-menu entries. The display names of
// registers, blocks and documents: defs/d8regtables.h.
#pragma once

#include <string>

#include "defs/d8regtables.h"

// Runs the item-status routine "OpenItemStatus" (item, flag, "ItemStatus")
// for an item above 0; always 0.
int CheckifItemStatusExists(int item, bool flag);
// The class of the record window New opens from a list class; "" none.
std::string FindNewFromWName(const std::string& listClass);
// "CUDClass" -> "CU" and "DClass"; a lower-case letter before "Class"
// gives the kind "Class"; a name without "Class" itself and "".
void SplitWindowName(const std::string& name, std::string* base, std::string* kind);
// Whether the special menu of window wn's definition has an entry whose
// text begins with entry (second: not supported, false).
bool MenuExists(int wn, bool second, const char* entry);
