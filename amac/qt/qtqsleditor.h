// The script-source editor of a QSLEditorWClass window: the file loaded
// into the window's text view and coloured by the QSL compiler run in its
// colouring mode; script routine names offered to complete a word. Only
// amac/qt/ and the desktop tests include this header.
#pragma once

#include <string>
#include <vector>

class QPlainTextEdit;

// Loads the window's source file (the path in its subset) into the editor
// and colours it: keywords and built-ins, strings, comments, unknown
// characters by the compiler's patterns; lines with an error underlined in
// red, with a warning in yellow. A file that cannot be read gives an empty
// editor and no colouring.
void ReloadQSLSource(int wn, QPlainTextEdit* textView);
// The script routine names that begin with the typed word (compared upper
// case), in the routine table's order.
std::vector<std::string> textViewCompletions(const std::string& partialWord);
