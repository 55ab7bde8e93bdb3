// Small services around the lists of a window: where a record list's
// column headers lie and how they are framed, the column under a point,
// the register list of the current module with its texts and icons, the
// flag icons of languages and countries, picture sizes, and what a click
// on a record-list row or a pipeline cell does. Drawing goes through the
// platform's list drawing (platform/oslists.h). Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/m4datetypes.h"  // m4date
#include "base/m4filelock.h"  // M4Rect
#include "defs/d8regtables.h"

class hstring;
struct Rlcdesc;

// ---- Headers and columns ----

// Horizontal position of the header of the first qualifying visible column
// at or after visible column col of list 0 (a column qualifies when it has
// a label, or always with all); -1 without a record list or visible
// columns; past every column, the list's right edge plus the scroll bar.
int RLColPos(int wn, int col, bool all);
// Frames the header area of list 0 (window styles 9 and 10 only).
void RLHeader(int wn);
// The descriptor of the visible column of list 0 that shows a field and
// whose header rectangle holds the point (vertical in the low 16 bits);
// its rectangle and logical number. Null and col -1 when none.
const Rlcdesc* PtInM4Rlc(int wn, int32_t point, M4Rect* rect, int* col);
void M4FrameListHeader(int wn, const M4Rect& rect, bool on, int b, int c);
// align 2: right-aligned text.
void M4FrameListHeaderText(int wn, const M4Rect& rect, bool on, int b, int c, int align, const std::string& text);
void NewDropFrameM4Rect(int wn, const M4Rect& rect, bool top);
void EraseM4ListBgRect(int wn, const M4Rect& rect, int pattern);

// ---- Registers, icons and pictures ----

// The n-th (from 0) registration entry of the current module that the
// user may see; with shown, only entries with a list text count. The list
// text of an entry is its second title, its window name the first.
std::optional<RegisterEntry> GetRdp(int n, bool shown);
// The text of the n-th shown register into the length-byte buffer out
// (256 bytes; empty when none).
void GetRegisterText(int n, unsigned char* out);
int RegisterIcon(int n, bool large);
// Flag icons by the last three letters of the code; 0 when unknown.
int LangageIcon(const char* code);
// The flag of the thread's interface language when its object exists.
int LangageIcon();
int CountryIcon(const char* code);
// The flag of the current company's country code (the code of its VAT
// law, given by the start-up layer's hook); 0 without the hook.
int CurCountryIcon();
void SetCurCountryCodeHook(void (*code)(hstring& out));
// The 32 x 32 rectangle centred on (h, v); with a window, a negative
// coordinate counts from its frame's right or bottom edge.
void SetIconRect(int wn, int h, int v, M4Rect* rect);
// The sizes of picture n of the program's picture set; false (both 0)
// when it is not there. Either out-argument may be null.
bool PixM4Size(int n, int16_t* vsize, int16_t* hsize);

// ---- Clicks ----

// A pipeline cell's item: its kind (3 a record), number and the record-id
// string of a record item; the card's texts (caption, amount, customer,
// user, date), its icon number (-1 none) and whether its record is unread.
// A pipeline card: its kind (0..2 numbered, 3 a record card), number or
// record id, texts (date: the card's date as text), icon number, unread
// flag, the tag handed to scripts, its date and a spare number.
struct pipeline_item {
  int32_t kind = 0;
  int32_t number = 0;
  std::string recid;
  std::string caption, value, customer, user, date;
  int32_t iconno = -1;
  bool unread = false;
  int32_t tag = 0;
  m4date dateValue{};
  int32_t spare = 0;
};
// A pipeline column's header: title, two sums with their labels, its
// colour number and the colour number of the column to its left (-1 none).
struct pipeline_headeritem {
  std::string caption, value1, comment1, value2, comment2;
  int32_t colnr = 20;
  int32_t prevColnr = -1;
};

// A click on record-list row n: OK in a selection list, else the class's
// "RLClick" hook.
void HandleRLClickOnRow(int wn, int n);
void HandleCGClickOnCell(int wn, bool dbl, const pipeline_item& item);
