// Developer browsing of the loaded window definitions and of the QSL
// sources the objects were built from: stepping a window through the
// definitions in object order, the source search of "FindInFilesWClass"
// and opening what it found (the reports of both: t4winreports.h). Main
// thread only.
#pragma once

#include <string>
#include <vector>

// The definition after and before name in the window lists of the loaded
// objects (names compared case-insensitively), with their parts' source
// files. An empty name: the first definition is the next one.
void FindSiblingWindows(const std::string& name, std::string* next, std::string* nextFile, std::string* prev,
                        std::string* prevFile);
// Window-menu commands in developer mode: replace the window by the next
// (previous) definition that opens; beep and keep it when none does.
void OpenNextWindow(int wn);
void OpenPrevWindow(int wn);
// Opens the window's definition source ("WinDefFileName") in the
// program's script-source editor.
void OpenWindowSource(int wn);

// The search of the source-search window: the rows of every hit of its
// "f1" in the ".qsl" sources, at most kMaxSearchRows.
void SearchForString(int wn);
constexpr int kMaxSearchRows = 10000;
// One hit row: first text "path: line", second "path:start:end".
struct SourceHit {
  std::string text;
  std::string tag;
};
// The hits of what in the text of one source (case-insensitive); stops
// after room rows. Empty what: none.
void FindInSource(const std::string& path, const std::string& source, const std::string& what, size_t room,
                  std::vector<SourceHit>* out);
// Called with the search window when the user opens a found line: the
// selected row's file opens in the script-source editor.
void EditFoundQslFile(int wn);
// Opens path in a "QSLEditorWClass" window when the loaded objects define
// that class; false (logged once) otherwise.
bool OpenQslEditor(const std::string& path);
