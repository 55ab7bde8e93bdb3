// A window's string list: the rows of text the core fills and the front
// end draws. Each open window keeps its rows in its descriptor (listh),
// one row a string laid out as in memory: the text and the tag as
// length-byte strings (each at most 255 bytes), the 16-bit flag and the
// 32-bit colour in the host's byte order. A window that is not open has
// no list: writing does nothing, reading finds no rows. Main thread only.
#pragma once

#include <cstdint>

class hstring;

// Appends a row (the field argument is not used).
void LSetStr(int wn, int field, const unsigned char* text, const unsigned char* tag, int16_t flag, int32_t colour);
void LSetStr(int wn, int field, const unsigned char* text, const unsigned char* tag, int16_t flag);
// An empty text appends nothing.
void LSetStr(int wn, int field, const hstring& text);
// Row n (0-based) into length-byte buffers of 256 bytes and the flag and
// colour (any may be null); false when there is no such row.
bool LM4GetCell(int wn, int n, unsigned char* text, unsigned char* tag, int16_t* flag, int32_t* colour = nullptr);
int LM4ListLength(int wn);
void LM4DelAllRows(int wn);
// Selects row n as the window's system-list selection (selection type 2).
void LM4SetSelect(int wn, int n, int flag);
// The selected row of the window's list; -1 none.
int SelList(int wn);
// Asks the front end to reload the window's lists (counted for the front
// end's next pass).
void LM4Update(int wn);
int ListReloadsAsked(int wn);
