// Record lists of windows: the services the window manager calls.
// Stand-ins until the record-list issue: the rows are not read, only the
// time of the load is noted.
#pragma once

// Fills the rows of every record list of the window again; notes the
// load time (the idle tick's timed reloads compare it).
void FillAllRLrows(int window);
// Makes sure the visible columns of the window's first record list are
// set up (all columns of the definition when none are chosen).
void InitVcp(int window);
// The default sort order of the window's key (0 ascending).
int RLDefSortorder(int window, int key);
// The class's default key number.
int WindDefKeynr(const char* windowClass);
// The row height of the window's record lists.
int DefaultVsp(int window);
// Whether logical column col of the window's first record list is
// visible; shows or hides it (a shown column goes to the end).
bool LogicalColVisible(int window, int col);
void SetLogicalColVisible(int window, int col, bool visible);
// The x position of visible column col from the list's left (the widths
// of the visible columns before it).
int VisibleColLabelStartPos(int window, int col);
// Ends the selection of the window's record lists (the row forgotten,
// the platform told).
void RLDesel(int window, int list);
