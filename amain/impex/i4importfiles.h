// Import files as the user picks them: the comment line of a file, the
// lists of import files, sample files and script sources (kept per list
// window here; no window shows them on this platform), the open-file
// dialog, and the import log lines.
#pragma once

#include <string>
#include <vector>

#include "engine/d4types.h"

// The comment of a text backup (the line after its "commentstring" tag,
// at most 60 bytes, among its first 200 tag lines). False when the file
// cannot be read as an import input or has none.
bool SearchForComment(const char* path, std::string* comment);

// The rows of a list window (the import-file list rows of
// AddImportFileComment, or the script sources' names); ClearFileList
// empties it.
std::vector<std::string> FileListRows(short wn);
void ClearFileList(short wn);
// Adds a row for each file of the folder ending in ".txt" (any case)
// whose modification date can be read, in name order: its comment, the
// date, then its name (flag) or its path. The number of rows added; a
// cancel (the report-cancel flag) stops the listing and is reset.
int AddFolderFiles(short wn, const char* folder, bool flag);
// The folder the window's variable "cdir" names (and, for the bookkeeping
// products, that folder in the resource folder); without one "Backup",
// "Backup2", "Setup" and the working folder, and for those products the
// resource folder's folder of the company's VAT law code (the resource
// folder itself without a code) and its "Setup".
void DispImportFiles(short wn);
// The working folder's "Sample" folder; the number of files listed.
int DispDemoFiles(short wn);
// The registered script sources whose names end in ".qsl".
void DispQSLFiles(short wn);

// Asks for a file to open; path (a C string of at least 256 bytes) gets
// the chosen path, empty when nothing was chosen. Where a person can
// answer on the desktop the platform's open panel asks (only the
// comma-separated types when restrict is set, any file otherwise); in
// another attended run the window "OpenFileWClass" asks, from the current
// folder. A server and any other unattended run ask nobody: nothing is
// chosen. OpenAnyFile asks for any file; true when one was chosen.
void M4OpenFileDialog(char* path, const char* types, bool restrict);
bool OpenAnyFile(char* path);

// Appends "date HH:MM -- text" and a CR to the named log file (created
// when missing); ImportLog writes to "import.log".
void DoLogText(const char* text, const char* logname);
void ImportLog(const char* text);
// A progress trace line: logged.
void DoTraceStr(const char* text, short line);
// An export's progress trace: the value as the trace line of line n.
void TraceExp(const void* value, M4Type type, short n);
