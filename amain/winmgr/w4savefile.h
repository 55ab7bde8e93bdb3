// The open-file window's folder listing and the save-file dialog.
#pragma once

#include <functional>

#include "base/hstring.h"

// The rows of the open-file window for a folder: first "..", then every
// other folder as "<name>", then the files; hidden names are left out.
// Folders and files each come in the order the system lists them.
void FolderFileRows(const char* folder, const std::function<void(const hstring&)>& row);
// Makes `list` the selection window and fills it with FolderFileRows
// (SysListRow).
void DispFolderFiles(int list, const char* folder);

// The fields of the save-file window's record: the proposed name (f1),
// the folder (f3) and the caller's choice (f4).
struct M4SaveFileFields {
  hstring f1;
  hstring f3;
  hstring f4;
};

// The current folder, as a file window starts in it.
hstring CurrentFolder();

// Who can answer a file dialog now: the platform's panel where a person
// can answer on the desktop; a server asks nobody and answers for itself;
// another attended run asks in the program's own file window; any other
// unattended run has nobody to ask.
enum class FileDialogAsker { kPanel, kServer, kWindow, kNobody };
FileDialogAsker FileDialogAskerNow();
// Runs the file window of the class ("OpenFileWClass", "SaveFileWClass")
// modally over the fields; false when the application has no such window
// or the user cancelled it. shown (when given) tells whether the window
// opened.
bool AskInFileWindow(const char* windowClass, M4SaveFileFields& fields, bool* shown = nullptr);

// out (length-byte) = the folder of the last save dialog; left unchanged
// before the first dialog.
void M4SaveFileDialogPath(unsigned char* out);
// Asks for the file to save; name (length-byte, in and out) is proposed.
// Where a person can answer on the desktop the platform's save panel asks
// (restricted to fileType when it is not empty, others still allowed) and
// its folder becomes the last save folder; otherwise in an attended run
// the window "SaveFileWClass" asks (the folder f3 joined to the name f1,
// choice its f4). A server asks nobody: the proposed name in the last save
// folder, else the current folder. On OK name is the chosen path and the
// result true. On cancel, when no window can ask, or in any other
// unattended run, name becomes empty, the report is cancelled with
// "M4SaveFileDialog(): User canceled" and the result is false. extra
// (when given) becomes empty.
bool M4SaveFileDialog(unsigned char* name, char* extra, const char* fileType, hstring& choice);
