// Lists, bars, choices and frames of window definitions: drop-down menus,
// text areas, scroll bars, string lists, the phone bars, progress bars,
// grid-view groups, and the frames and picture fields kept in a table of
// their own.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

struct Cdesc;

// One frame or picture field (in the frames table): rectangle, size
// (a multiple of 8 measured from the stored text), tile, style (1 for a
// picture), shade, then the text with its length byte.
struct FrameEntry {
  M4Rect rect;
  int16_t size;
  int16_t tile;
  int16_t style;
  int16_t pad;
  int32_t shade;
  unsigned char pText[4];  // length byte; the text's bytes follow
};
constexpr int kFrameEntryFixed = int(__builtin_offsetof(FrameEntry, pText));

// The scroll-bar width of the device being compiled.
int ScrollBarWidth();
Cdesc* DropDownMenu(int x, int y, int right, const char* text1, const char* field, int command);
Cdesc* NewTextArea(int x, int y, int w, int h, const char* field);
// A scroll bar (kind 16; 17 for the wide one); its 0-based control index.
int AddScroll(const M4Rect& rect, int v1, int v2, int v3, int v4, int fieldOffset, bool wide);
// A list of strings; second: the window's second string list.
Cdesc* StringList(int x1, int y1, int x2, int y2, bool second);
Cdesc* BottomBar();
Cdesc* iPhoneTopBar();
Cdesc* ProgressBar(int x1, int y1, int x2, int y2);
Cdesc* GridViewGroup(int n, const char* title, int32_t type);
Cdesc* GroupedGridView();
// Views that take a rectangle only (left, top, right, bottom): an entry of
// their kind on the current tile, everything else zero. The status field
// also records its index and tile in the window definition; the script
// editor is a text edit field at field offset 0.
Cdesc* AddStatusField(int x1, int y1, int x2, int y2);
Cdesc* AddAttachDisplay(int x1, int y1, int x2, int y2);
Cdesc* TaskManager(int x1, int y1, int x2, int y2);
Cdesc* DoraDozo(int x1, int y1, int x2, int y2);
Cdesc* StatusList(int x1, int y1, int x2, int y2);
Cdesc* ValuePicker(int x1, int y1, int x2, int y2);
Cdesc* DatePicker(int x1, int y1, int x2, int y2);
Cdesc* TimePicker(int x1, int y1, int x2, int y2);
Cdesc* ColumnGrid(int x1, int y1, int x2, int y2);
Cdesc* AddTimeBoxes(int x1, int y1, int x2, int y2);
Cdesc* AddCalendar(int x1, int y1, int x2, int y2);
Cdesc* QslEditor(int x1, int y1, int x2, int y2);
// Frames (nothing in a grouped grid view) and picture fields.
void AddFrame(const M4Rect& rect, const char* title, int style, int32_t shade);
void AddPict_Field(const M4Rect& rect, const char* picture);
// Entry n (0-based) of a block's frames table; null outside.
const FrameEntry* GetFrameEntryp(const uint8_t* block, int n);
