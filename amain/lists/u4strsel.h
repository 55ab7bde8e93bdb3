// A window's select string: the text the user typed to narrow its list
// (the window variable of the search field, or "BrowseFilterString" for a
// list filtered on the client side). Main thread only.
#pragma once

#include <string>

// flag 0 leaves out the classes whose lists are never narrowed this way.
// A text holding commas filters by what follows the last comma; one
// ending with a comma filters by nothing.
std::string GetWindowSelectString(int wn, int flag = 1);
// The same as a length-byte string of at most 255 bytes (256-byte buffer).
void GetWindowSelectString(int wn, unsigned char* out, int flag);
// Whether the window's definition names a string or data list.
bool WindowHasStringList(int wn);
