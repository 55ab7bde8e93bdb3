// The control model of an open window: finding a control by number, kind
// or field, the per-control platform records, and the values controls
// show (record fields and window variables).
//
// Control numbers (cn) are 0-based places in the definition's control
// chain; field numbers (fn) are cn + 1, 0 meaning none. Numbers at or past
// the controls count are matrix cells: the cell of row r and column c has
// field number F + r * C + c (F the matrix's first cell, C its columns).
// Main thread only.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect
#include "controls/w4ctlstate.h"

class hstring;
struct MatrixDesc;

// The window's platform record of control n, grown to exist for n in
// 0..kMaxAcdescIndex; any other n gets the window's spare record, reset
// first (traced). Null when no window is open at wn.
acdesc* WindowAcd(int wn, int n);

// The window's matrix descriptor; null when the window has no matrix or
// its row size is not positive.
const MatrixDesc* WindowMatrix(int wn);

// The control's descriptor: a definition control below the controls count,
// else the matrix column template of that cell. Null without definition,
// for a negative cn or when no template fits.
const Cdesc* GetCdescp(short wn, short cn);
// Matrix column template k of the window (k <= 0: the first); null past
// the templates.
const Cdesc* GetMcdescp(int wn, int k);
// Control number of the descriptor in the window's chain; -1 when not in it.
int GetCdescCn(int wn, const Cdesc* cd);
// Row type of matrix row `row` (1 without rows, past them, or when rows
// have no type).
int WindowMatRowType(int wn, int row);

int WindowCnOfType(int wn, int kind);       // last control of the kind; -1 none
// The same; with skip set the list-search edit field does not count.
int WindowCnOfType(int wn, int kind, bool skip);
acdesc* WindowAcpOfType(int wn, int kind);  // its platform record; null none
const Cdesc* FirstEditField(int wn);        // first edit field with an edit state
int FirstEditFieldNo(int wn);               // field number of the first edit field; -1
int FirstControlNo(int wn);                 // first check box, radio button or edit field; -1
int MatrixCn(int wn, int k);                // control number of the k-th matrix; -1
bool IsLastEditField(int wn, int fn);
bool WindowHasEditFields(int wn);
int FirstScrollbar(int wn);                 // 0 when none (also when control 0 is the bar)
int FirstScrollbarNo(int wn);               // control number of the first scroll bar; -1 none
int EFGoMax(int wn);                        // last edit field; 9999 with a matrix
const Cdesc* GetTextFieldCDesc(int wn);
int EFGetFo(int wn, int fn);                // field offset of definition control fn; -1
int ButGetFo(int wn, int cn, int16_t* value = nullptr);
// The control being tracked by the mouse (-1 none) and its setter.
int WindowActiveButton(int wn);
void SetWindowActiveButton(int cn);
// Selects item index of the window's status field.
void StatusFieldSel(int wn, int index);

// ---- Values ----

int GetControlIntValue(int wn, const Cdesc* cd);
bool SetControlIntValue(int wn, const Cdesc* cd, int value);
void GetControlStringValue(int wn, const Cdesc* cd, hstring& out);
// True when the stored text changed (compared without regard to case).
bool SetControlStringValue(int wn, const Cdesc* cd, const hstring& text);
// The text typed into a field bound to a window variable, stored in the
// variable by its type (a number variable takes the number).
void StoreControlVariableText(int wn, const Cdesc* cd, const hstring& text);
// The value as display text.
void GetControlValueAsString(int wn, const Cdesc* cd, hstring& out);
int GetCheckBoxState(int wn, int cn);
// Type of the field the control shows: M4Int for "$company", else from the
// register's field (or the settings block's); -1 when none.
int GetControlFieldType(int wn, const Cdesc* cd);
// Set values: the value as number and the set's text for it (length-byte,
// at most 255 bytes). The string-set number is ControlSetNumber's (-11:
// the companies, an integer set). GetControlSetValue picks the integer or the string form by the
// type's class and leaves the outputs alone for any other class.
// The set a control shows its value through: the command field, where the
// definition's drop-down puts its set number (DropDownMenu's last argument).
int ControlSetNumber(const Cdesc* cd);
void GetControlIntSetValue(int wn, const Cdesc* cd, unsigned char* text, int* number);
void GetControlStringSetValue(int wn, const Cdesc* cd, unsigned char* text, int* number);
void GetControlSetValue(int wn, const Cdesc* cd, unsigned char* text, int* number);
// Radio buttons carry their own value (value[0]) or text (pText1) and a
// value kind in style: 2 an integer group, 4 a string group.
bool GetRadioButtonState(int wn, int cn);
// Makes cn the selected button of its group; true when the value changed.
bool SelectRadioButton(int wn, int cn);

// Control number of the first control (not an icon button) bound to the
// named field of the window's register; -1 none.
int GetFieldCn(int wn, const char* fieldName);
// The window has a record list, or a data list holding rows.
bool WindowHasListWithLines(int wn);
// Name of the field shown in field fn (a matrix cell: its row field); out
// emptied first, empty when none.
void EFGetFnFieldname(int wn, int fn, hstring& out);

// ---- Rectangles ----

bool M4IntersectRect(const M4Rect& a, const M4Rect& b, M4Rect* out);
int M4IntersectRectH(const M4Rect& a, const M4Rect& b);
