// Editing the objects of a document layout window ("DocWClass") and the
// form editor window ("FormEditorClass"): moving and resizing the marked
// objects, deleting them, sending one to the back, a new object drawn as
// a rectangle, and stepping the form editor's selection. Every change is
// made to the window's form record, which must first be put into editing:
// a record that cannot be edited receives nothing. Deleting, sending to
// the back and creating are refused while an inspector is open.
#pragma once

#include <cstdint>

struct FileDesc2;
struct M4Rect;

// Moves the marked objects by (dx, dy) document units.
void DocMoveSels(short wn, short dx, short dy);
// Every marked object takes the rectangle (window pixels).
void DocNewSize(short wn, const M4Rect* r);
// Deletes the marked objects; the marks go.
void DocDelRow(short wn);
// The first marked object goes behind all others (the last row).
void DocSendToBack(short wn);
// A new object of kind (1 text .. 6 page sum) from the rectangle drawn
// (window pixels), in front of all others, marked alone, its inspector
// opened. Texts and the other boxes are at least 10 units big where the
// rectangle was under 10 pixels; a line is horizontal or vertical.
void DocNewRow(short wn, const M4Rect* r, short kind);
// Whether a window of any inspector class is open.
bool TestForDocDlgs();
// Whether the window is a row inspector's / a form inspector's.
bool IsDocRowInspector(int wn);
bool IsDocFormInspector(int wn);
// Opens the inspector of the first marked object's kind (none for a kind
// outside 1..6).
void DocOpenRow(short wn);
// The bytes of a form row an inspector's record takes.
int DocInspRowBytes(FileDesc2* form, FileDesc2* inspector);
// Whether the window's record is in editing, putting it there first.
bool DocStartEditing(short wn);

// The form editor's selection: the object before / after the first
// marked one that has one becomes the only mark.
void DocSelectPrev(short wn);
void DocSelectNext(short wn);
// Removes every mark of a form editor window.
void DocDeselect(short wn);
// Deletes the first marked object only; the marks go.
void DocDeleteSelected(short wn);
