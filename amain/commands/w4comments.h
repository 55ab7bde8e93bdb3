// Comments and descriptions typed into the comment and description panes
// of a record window, stored as mail records ("MailVc") linked to the
// window's record, here or at the server. Main thread only.
#pragma once

#include <cstddef>
#include <string>

class hstring;

// The text of edit control cn (0-based) of window wn: the editor's text
// while the control is the field being edited (a text field's multi-line
// editor), else its unbound window variable; empty otherwise. flag is passed by the callers as 1.
void DoGetWnEFText(int wn, int cn, hstring& text, int flag);
// The text as it is stored: a comment's line ends (CR LF, CR, LF) made CR;
// then cut to max bytes (0: no limit) at a character boundary.
std::string PrepareNoteText(const std::string& text, bool comment, size_t max);
// Stores the comment pane's text (line ends made CR) as a comment of the
// window's record; false when the window has no comment pane, the record
// cannot be edited (beep), the text is empty or the comment was not stored
// (here, or refused or lost at the server).
bool AddComment(int wn);
// The same for the description pane (the text kept as typed).
bool AddDescription(int wn);
// The same two as the entry fields' OK stores them.
inline bool AddComments(int wn) { return AddComment(wn); }
inline bool AddDescriptions(int wn) { return AddDescription(wn); }
// The control (0-based) of window wn's comment entry field (comment set)
// or description entry field: the control after its pane; -1 when the
// window's definition has no such pane.
int NoteEntryControl(int wn, bool comment);
