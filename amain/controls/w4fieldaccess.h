// The field-access design mode of record windows: while it is on and the
// access-group window ("EditFieldsAccessGroupIClass") is open with its
// "ArtMode" set, a click into a field of a record window opens (or
// fills) the field-access editing window ("EditFieldsAccessVClass") for
// that field instead of editing it.
#pragma once

#include <string>

// True when the design mode took field fn of window wn (the caller must not
// edit the field then).
bool EditFieldAccessMode(int wn, int fn);
// Reads a field of the open access-group window's record as text (the
// reader that window definitions ask); false when no such window is open.
bool AccessGroupWindowField(const char* field, std::string* value);
