// Field focus and editing: entering a field (its value handed to the
// platform's field editor), leaving it (the edited text parsed back into
// the record, window variable or matrix row, then the after-edit hook),
// the test whether a field may be edited, and the record state of a window.
//
// Main thread only. A field is entered only through EFGoto2 and left only
// through EFDesel, EFDeselNoAfter or DeselectAll.
#pragma once

#include <cstdint>

#include "controls/w4butstate.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"

// Record states of a window (stored in WindDesc::rs; frozen).
enum kRecordState : int {
  kRsNone = 0,       // nothing being edited
  kRsNew = 1,        // a new record
  kRsChanged = 2,    // a stored record being changed
  kRsRemoved = 3,    // the record is being removed
  kRsListField = 4,  // a list window, a field other than the search field
  kRsListSearch = 5, // a list window, its search field
  kRsInvalidated = 6, // the record is being invalidated
};

// Edit states of a control (Cdesc::editState): 0 never editable, 2 only
// in a new record, 3 always.
enum : int { kEditNever = 0, kEditWhenNew = 2, kEditAlways = 3 };

// Moves the focus to field fn; true when a field was entered.
bool EFGoto(short wn, short fn, unsigned char select, unsigned char force);
bool EFGoto(short wn, short fn, unsigned char select);
// Enters field fn (no deselection first).
bool EFGoto2(short wn, short fn, unsigned char select);
void DeselectAll(int wn);
// Leaves the current field: writes it back and runs the after-edit hook.
void EFDesel(int wn);
void EFDeselNoAfter(int wn);
// Writes the edited text of field fn back; true when there was an edit to
// end. *changed tells whether the value changed.
bool PreEFDesel(int wn, int fn, bool* changed);
void ProEFDesel(int wn);
// Whether field fn may be edited now (error 1512 for a field that may only
// be edited in a new record, when showError).
bool EFActive(int wn, int fn, int state, int editState, bool showError);
void SetRs(int wn, int recordState);
void SetRsu(int wn);
void GotoDefaultTileField(int wn, int tile);
// The field editor's text as a length-byte string of at most 255 bytes,
// cut before a split UTF-8 character.
void GetWnEFText(int wn, unsigned char* out);
// The field number being left while EFDesel runs (-1 otherwise).
int FieldBeingLeft();
// The field of window wn whose typed text was refused when it was left (a
// date that does not exist), and taken back: 0 when none was refused
// since a field of wn was last written back. A store of the window's
// record takes it (the record would go out without what was typed) and
// stops there.
int TakeRefusedField(int wn);
// Whether the focus moved since the flag was last cleared.
bool TakeFieldMoved();

// The text typed into a field of window wn before its paste-special list
// opened: while set for wn it is shown instead of the field's value.
void SetPendingTypedText(int wn, const char* text);
void ClearPendingTypedText();
// The text pending for wn; false when none is.
bool PendingTypedText(int wn, unsigned char* out);
// Reads the window's text-field editor back into its field.
void GetWnEFTextField(int wn);

// The idle-task scheduler sits above this layer: leaving a field removes
// the paste-special list's pending task through this hook (start-up sets
// it; the default does nothing).
using RemoveIdleTaskFn = bool (*)(const char* key);
void SetRemoveIdleTaskFn(RemoveIdleTaskFn fn);
// Removes the idle task of the key through the hook; false without one.
bool RemoveIdleTask(const char* key);

