// The system's own dialogs: choosing a file to open ("OpenFileWClass") or a
// name to save under ("SaveFileWClass"), the print preview
// ("PostScriptWClass"), the modal error ("ModalErrorClass"), the import
// selections ("ImportFileSClass", "ImportDemoSClass") and the password
// rules of the password windows. Each runs in a modal loop that QuitModal
// ends; the caller then reads the dialog's "RcVc" record ("f1" the name,
// "f3" the folder). Main thread only.
#pragma once

#include <string>
#include <vector>

#include "base/hstring.h"

class record;

// Action procedures (WAFunc's table); each answers 1.
int apOpenFileW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apSaveFileW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apPrintPSW(int wn, int code, void* p1, void* p2, void* p3, void* p4);
int apModalError(int wn, int code, void* p1, void* p2, void* p3, void* p4);

// Lists the folder named in "f3" into the window's string list: "..",
// the folders as "<name>", then the files, each group sorted byte-wise;
// hidden names are left out. Symbolic links are listed as files and never
// entered, so a link to a parent folder cannot lead into a loop. Row 0 is
// selected.
void DispOpenFile(int wn);
// The rows of a folder as DispOpenFile lists them.
std::vector<std::string> FolderRows(const std::string& folder);
// A row of the listing against the folder: ".." cuts the folder at its
// last "/" (a folder without "/" stays), "<name>" enters the sub-folder
// (with "/" between and after); true for both. A file row is copied to
// *out (when given) and gives false.
bool ConvFileName(const hstring& row, hstring* out, hstring& folder);
// Whether a typed name or folder may be used: no NUL and no control
// character.
bool DialogNameAllowed(const hstring& text);
// Whether "f3" joined to "f1" may be saved: an empty name or one holding
// a control character is refused with a message; an existing file is
// saved over only when the user answers Yes (the dialog-finished flag is
// set whatever the answer).
bool SaveFileAccept(record& dialog);
// Imports the file of a row of an import selection window (-1: nothing).
void ImportFileN(int wn, int row);
// Whether the new password of the window's "RcVc" record ("FirstAcc")
// obeys the password settings (length counted in characters). On a
// failure both "FirstAcc" and "LastAcc" are emptied and message 1029 is
// shown with the rule's text.
bool PasswordCorrect(int wn);
