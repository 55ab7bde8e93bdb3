// A window's string list: the rows of text the core fills and the front
// end draws. Each open window keeps its rows in its descriptor (listh),
// one row a string laid out as in memory: the text and the tag as
// length-byte strings (each at most 255 bytes), the 16-bit flag and the
// 32-bit colour in the host's byte order. A window that is not open has
// no list: writing does nothing, reading finds no rows. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class hstring;

// Appends a row (the field argument is not used). Past 32767 rows appends
// are refused (traced once per window): the row count is 16-bit.
void LSetStr(int wn, int field, const unsigned char* text, const unsigned char* tag, int16_t flag, int32_t colour);
void LSetStr(int wn, int field, const unsigned char* text, const unsigned char* tag, int16_t flag);
// An empty text appends nothing.
void LSetStr(int wn, int field, const hstring& text);
// Row n (0-based) into length-byte buffers of 256 bytes and the flag and
// colour (any may be null); false when there is no such row.
bool LM4GetCell(int wn, int n, unsigned char* text, unsigned char* tag, int16_t* flag, int32_t* colour = nullptr);
// Only the rows the window's select string lets through are counted and
// read (every row of a "KestavoWClass" window; a null text reads without
// the select string). A window with a data list reads its area instead: a
// row's text is its first cell value, its tag the row text.
void LM4GetCell(int wn, int n, hstring& out);
int LM4ListLength(int wn);
// Inserts a row of text and tag (flag and colour 0) at index.
void InsertSLRow(std::vector<std::string>& rows, size_t index, const hstring& text, const hstring& tag,
                 int16_t flag);
// Inserts text as the first row; a list past 10000 bytes is emptied first.
void LSetStr2(int wn, int field, int n, const hstring& text);
// The selected row's text, tag and flag (empty texts when none); 0.
int GetSelectedSLData(int wn, unsigned char* text, unsigned char* tag, int16_t* flag);
// The value of the named column in seen data-list row n; empty when none.
void DL4GetColumn(int wn, int n, const std::string& column, std::string& out);
// Selects row n and runs the window's "SysListClick" hook.
void SyslistSel(int wn, int n);
void LM4DelAllRows(int wn);
// Selects row n as the window's system-list selection (selection type 2).
void LM4SetSelect(int wn, int n, int flag);
// The selected row of the window's list; -1 none.
int SelList(int wn);
// Asks the front end to reload the window's lists (counted for the front
// end's next pass).
void LM4Update(int wn);
int ListReloadsAsked(int wn);
// The current row of the window's status-field control; -1 when the
// window, its definition or that control is missing.
int GetCurrentCallListSel(int wn);
// The code (at most 20 bytes) of the n-th (from 0) record of "DIVc" in the
// key "DICode" within the subset name, into the length-byte buffer out;
// out keeps name when there is no such record.
void GetSelDI(const unsigned char* name, int n, unsigned char* out);
