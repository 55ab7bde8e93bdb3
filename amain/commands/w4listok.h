// OK of list, selection, report-criteria and settings windows, the
// generic selection OK that the keyboard uses, and the buttons of the
// user-defined reports list.
#pragma once

// By the window's selection type: a list row runs OK as a list OK, a
// selected control is clicked. False when there is nothing to accept.
bool SelectionOK(int wn, bool shift);
// Selection lists: pastes the selected row into the mother window's
// field, else searches.
void DoSlistOK(int wn, bool shift);
// The export list: the row-th listed export opens its criteria
// window (row -1: nothing).
void EsWOK(int wn, int row);
// The imports list's OK: the selected import's criteria window, or, for
// an import that asks none, the file to import from.
void IsWOK(int wn, int row);
// The maintenance list's OK: the selected run's criteria window.
void MsWOK(int wn, int row);
// An export-criteria window: closes and runs the export.
void EcWOK(int wn, bool prepare);
// A report-criteria window: closes (unless reports show inside it)
// and hands its record to the report run.
void RcWOK(short wn);
// The settings lists: the row-th listed setting opens its window with the
// entry's access level; all: every module's settings ("SetupAllClass").
void SetupOK(int wn, int row, bool all);
// OK of the communications window ("ComWClass"): the selected row (row 0
// when none) is called, mailed, chatted or opened by its kind; with no
// row selected and the focus in the "dial" field, the typed number is
// called.
void ComWOK(int wn);
// Enters the selected folder icon of a conference window: the window
// shows that folder from its first icon. False when the icon is not a
// folder the user may see.
bool ConfWUp(int wn);
// OK of the conference window: a folder is entered, the archive icon
// opens the conference archive, any other icon its mail list.
void ConferenceOK(int wn);
// The user-defined reports list: code 3 New, 8 (OK) opens the report's
// window.
void Rs2WAfter(int wn, int code);
// Text of message 1374 when a setting's window class has no definition.
