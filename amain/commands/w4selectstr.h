// The select text of list windows as the shell keeps it: whether a text
// matches a select string, and the paste-special flag that a window still
// shows the text it was opened with. Main thread only.
#pragma once

#include <string>

// Every word of the select string (NUL, tab, line feed, vertical tab,
// carriage return or blank between words) occurs in
// the text, letter case ignored. An empty select string matches.
bool SelectStringMatch(const std::string& text, const std::string& select);
// A paste-special window opened with a text: its list is not filtered
// until the first edit of the select text clears the flag.
void PsOpen(int wn, bool withText);
bool PasteSpecialShowsOpenText(int wn);
