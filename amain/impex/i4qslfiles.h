// A script's own import and export files.
//
// A script opens a text file as the process's import input and reads its
// fields and lines with the import reader (impex/i4impinput.h) until it
// closes it; only one import reads at a time, so the open is refused
// while another import runs. A script's export file is opened (created
// when missing, never truncated) as the thread's export file, and what
// the export writers produce goes through the thread's export buffer of
// 10000 bytes into it.
#pragma once

#include <string>

class hstring;
class record;

// Opens the file as the import input for a script: the criteria's "Media"
// is remembered (ScriptImportSavedMedium) and becomes 2, the thread's
// import file is the file, the thread's language and format state is
// saved for CloseImportFile, and the read starts at the file's start with
// the application import started. An open from a thread other than the
// main thread is logged with the script call stack and goes on. False when
// another import runs (logged: "ERROR: Opening an import file while
// another import is already running: " + path) or the file cannot be read.
bool DoOpenImportQSLFile(record& criteria, const hstring& path);
// Closes the thread's script import file when one is open: the import
// input ends, the application import ends as finished (under the
// criteria's "repname"), the saved format comes back and another import
// may run. A close from a thread other than the main thread is logged.
void CloseImportFile(record& criteria);
// The criteria's "Media" as the last script import open found it (the
// close of a script's file puts it back into the report record).
short ScriptImportSavedMedium();

// Opens the file for reading and writing, created when missing and not
// truncated, as the thread's export file: the medium becomes the export
// file (2), the thread's export buffer is set up over it, and with append
// the writes go to its end (else they overwrite from its start). A script
// export file the thread opened before is flushed and closed first. False
// (logged) when the file cannot be opened.
bool DoOpenExportQSLFile(const hstring& path, bool append);
// Sets up the thread's export buffer: what an earlier buffer still holds
// is written to its file and that buffer freed; a new empty buffer of
// kExpBufferBytes (impex/i4textout.h) over the thread's export file
// becomes the thread's current export output. No buffer (the writers then
// write nothing) when the thread has no export file or the buffer cannot
// be made (logged).
void SetupExportBuffers();
// The name the thread's export file was opened under by
// DoOpenExportQSLFile, while it is the thread's export file ("" else).
std::string ScriptExportFileName();
// Whether a person at this desktop asked for the text backup the
// thread's report record names (its main thread, not a server or an
// unattended run): he is then told how the backup ended.
bool BackupAskedHere();
// The messages he is told: the backup being written into and written to
// a file (the file's name follows), and none written (the reason follows).
constexpr int kBackupWritingMessage = 40128;
constexpr int kBackupWrittenMessage = 40129;
constexpr int kBackupNotWrittenMessage = 40130;
// The words naming the server as the place of a backup a client asked for.
constexpr int kBackupAtServerText = 40131;
// Shows that the backup is being written into the file (message
// kBackupWritingMessage and its name) until the wait ends.
void ShowBackupWait(const std::string& file);
// Flushes and frees the thread's export buffer and closes the script
// export file DoOpenExportQSLFile opened (the thread's export file is then
// none). False when a write or the close failed (logged).
bool CloseExportQSLFile();
