// The clipboard and the Edit commands as the core reaches them. The
// program writes one type, plain text, whose bytes are the text (UTF-8)
// exactly as the core produced it, and reads the same type. A saved
// clipboard is a copy of every item with every type it offered, written
// back as it was.
//
// Headless, the clipboard is the text kept by osdesktop.h and the Edit
// commands work on the headless field editor; the desktop side sets
// gOSClipboardShell and gOSEditShell to the system clipboard and the
// widget that has the keyboard.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Puts the bytes on the clipboard as its only content.
void PutM4Scrap(int length, const char* bytes);
// The clipboard's plain text ("" without).
std::string GetM4Scrap();
// A report window's row: the line (length-byte) followed by a carriage
// return.
void DoRepWCopy(int wn, const unsigned char* line);

// One clipboard item: each type it offers with its bytes.
struct OSPasteboardItem {
  std::vector<std::pair<std::string, std::string>> types;
};
using OSPasteboardItems = std::vector<OSPasteboardItem>;
// A deep copy of the clipboard's items, and writing such a copy back
// (the clipboard cleared first).
OSPasteboardItems OSPasteboardSave();
void OSPasteboardRestore(const OSPasteboardItems& items);

struct OSClipboardShell {
  void (*put)(const std::string& bytes);
  bool (*get)(std::string* bytes);
  OSPasteboardItems (*save)();
  void (*restore)(const OSPasteboardItems& items);
};
extern OSClipboardShell gOSClipboardShell;

// The Edit menu's Undo, Cut and Paste for the window that has the
// keyboard (a personal pane's mother works for it); nothing happens when
// the window or a view fit for the command is missing.
void DoEditUndo(int wn);
void DoEditCut(int wn);
void DoEditPaste(int wn);
// Moves the core's focus to the field whose native view has the keyboard.
void EFSetOSSelected(int wn);
// Whether the object is the HTML editor's editing view (none here).
bool IsWebHTMLView(const void* object);

struct OSEditShell {
  void (*undo)(int wn);
  void (*cut)(int wn);
  void (*paste)(int wn);
  void (*setSelected)(int wn);
  // Copies the selection of the field or text view that has the keyboard;
  // false when none has a selection (a list or a report copies then).
  bool (*copy)(int wn);
  // Deletes the selection of the window's focused field, matrix cell or
  // text view, as an edit of the user's (undone by Undo) that the core
  // takes; nothing without one.
  void (*clear)(int wn);
};
extern OSEditShell gOSEditShell;

// What a paste into an activity's text does, step by step: a piece typed
// into the current field, or a move of the focus down. Pieces never split
// a UTF-8 character: the text is first cut to maxBytes, each line to 255
// bytes and each piece of a text without line breaks to 100 characters,
// every cut at a character boundary.
struct ActivityPasteStep {
  bool moveDown = false;
  std::string text;
};
std::vector<ActivityPasteStep> ActivityPasteSteps(const std::string& text, size_t maxBytes = 20000);

// The text cut to at most max bytes, never inside a UTF-8 character.
std::string CutAtCharacter(const std::string& text, size_t max);

// Writes a report's text to a new file (mode 0600, never an existing one)
// in folder, named "report-<n>.tsv"; its path, "" when none could be made.
std::string WriteReportTsv(const std::string& folder, const std::string& text);
// The spreadsheet paste of a report: no spreadsheet scripting here, so
// the text goes to a new file under the data folder's "tmp/" that the
// desktop opens with its program for ".tsv" files; the clipboard stays
// as it was. The file's path ("" when none was written).
std::string OSPasteReportInExcel(const std::string& text);
