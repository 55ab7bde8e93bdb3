// Record-window services of the record lists: storing a window's record,
// throwing its changes away, starting a new record and stepping to the
// neighbouring record. Stand-in until the record-windows issue completes
// them in place: no matrix check, no register rules beyond the records
// layer's own write checks, no archive refill.
#pragma once

// Inserts the window's new record (locally or through the server). True
// when stored: the stored image becomes the window's unchanged copy and
// the window repaints. A refused insert leaves the window as it was with
// the focus on its first field.
bool ViewInsert(int wn);
// Writes the window's changed record over the unchanged copy; as
// ViewInsert otherwise.
bool ViewUpdate(int wn);
// Unlocks the record and puts the unchanged copy back; state 0.
void RegRestore(int wn);
// Starts a new record in the window: a blank record with the register's
// defaults, state 1. False when the window has no register.
bool RegNew(int wn);
// Steps the window to the next (previous) record in its sort order,
// state 0. Nothing for a window whose record state is not 0, at access
// levels 7 and 9, or at the end of the register.
bool RegNext(int wn);
bool RegPrev(int wn);
// Turns the window's record into a new, unsaved copy (the register's
// duplicate hooks), state 1.
void RegDuplicate(int wn);
// Starts editing the stored record of a record window: locks it and puts
// the window in state 2. False when the lock is refused.
bool DoUpdate(int wn);
// The search of a list window by its search text: the class's "DoSearch"
// routine when it exists (window number and shift flag), else the list
// loads again from its search text.
void DoSearch(int wn, bool shift);
