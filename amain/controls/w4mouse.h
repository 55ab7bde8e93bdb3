// The press of the mouse button in a window: the chain of hit tests that
// finds what lies under the point (the restaurant table view, icon lists,
// record-list headers) and prepares the track state (controls/w4track.h);
// the reader of the restaurant table layout.
// Main thread only.
#pragma once

#include <cstdint>

struct TableLayout;

// The restaurant table view, the one control kind the core hit-tests.
constexpr int32_t kTableView = 83;

// A press at point (core coordinates) in window wn; wn2 and event are the
// native layer's and not read. True when the press was taken.
bool M4HitControl(int wn, int wn2, int32_t point, bool shift, bool doubleClick, void* event);
// The native layer's second call after M4HitControl said false.
bool MHandle2Mouse(int wn, int32_t point, bool shift, bool doubleClick);
// Called at the end of a reload of the user interface; nothing to do.
void UpdateSpec();

// The next table of a layout buffer of size bytes at *pos (a negative
// position counts as 0): true, with *pos after the entry, when a whole
// entry follows; false at the end marker (a negative first value), at the
// end of the buffer or for an entry cut short, *pos then unchanged.
bool GetTableFromLayoutHandle(const void* buffer, int size, int* pos, TableLayout* table);
// The number of the last table of the layout whose box (placed in the
// view's rectangle a, as the view paints it) holds the point; -1 none.
struct M4Rect;
int HitTableLayout(const void* buffer, int size, const M4Rect& a, int32_t point);
// The same over a handle (its size is the handle's).
bool GetTableFromLayoutHandle(const void* handle, int* pos, TableLayout* table);
