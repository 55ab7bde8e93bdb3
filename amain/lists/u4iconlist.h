// Icon lists: the grid of icons with captions that a conference window
// shows one page at a time. The page comes from the script routine
// "FillConfWNew", locally or through request 38; the grid is laid out by
// the compile type, scrolled by whole rows and painted through the
// platform's list drawing. Main thread only.
//
// The icon buffer of a window (big-endian): a 16-bit entry count, then
// per entry the item number (32), kind (16), open flag (16), icon number
// (16), second icon value (16) and the length-byte caption. Entry k is
// item first-visible + k. The grid's scroll state is control 0's record:
// scroll = first visible item, rows = total items, page = icons per page;
// the window's iconCols holds the columns and iconPos the selected icon,
// an absolute item number (-1 none).
#pragma once

#include <cstdint>
#include <vector>

class hstring;

// The number of columns and icons per page of the window's grid.
void SetConfWIwidth(int wn);
// The centre of the icon of item n (absolute) in window coordinates.
void GetConfWPos(int wn, int n, int* h, int* v);
// Entry k of the icon buffer (any out-argument may be null; name is a
// 256-byte length-byte buffer); false when there is no entry k.
bool GetConf2WIcn(int wn, int k, int16_t* icon, int16_t* second, unsigned char* name, int32_t* number,
                  int16_t* open, int16_t* kind);
// Fetches the current page into the icon buffer and repaints.
void FillConfW(int wn);
// Starts the page at the row-aligned item at or below first.
void ConfWSetScr(int wn, int cn, int first);
// One page of items of the conference `subset`: the icon buffer's bytes,
// and the total number of items through total. A reply from the server
// that does not read whole gives an empty page (logged).
std::vector<uint8_t> ConfWNewHandle(const hstring& subset, int32_t first, int16_t count, int32_t* total);
void PaintIconList(int wn);
// Type-ahead on the grid: selects the next item whose caption begins with
// the typed character; true when the key was the list's.
bool IconListHandleKey(int wn, int ch);

// The window's icon buffer (empty when none) and replacing it.
const std::vector<uint8_t>& ConfWIconBuffer(int wn);
void SetConfWIconBuffer(int wn, std::vector<uint8_t> bytes);

// Scrolls the conference icons so that icon (an absolute item number) is
// on the page; a negative icon is ignored.
void IconListPinScr(int wn, int icon);
