// Imports in the text-backup form.
//
// The import driver opens the file and, for the automatic import of text
// backups ("AutIn"), reads it into the database (impex/i4tbimport.h) under
// a hold of the database; imports named after script routines are noted
// but not run yet. Each run is noted (ImportRuns), so the callers' choice
// of file and settings can be followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class hstring;

// One run of the import driver: the import's name (the "repname" of its
// "RcVc" import record), the file, and the two switches.
struct ImportRun {
  std::string importName;
  std::string file;
  bool localOnly = false;   // a client company imports into its own installation
  bool showWindow = false;  // the progress window is shown
};

// Opens the file (a regular file only) as the process's import input, with
// the scramble mode its prologue names: 0, or an errno (EBUSY while
// another import holds the input, logged). *file is the descriptor, closed
// by the caller after ImportInputClose.
int ImpOpen(const hstring& path, int* file);
// Around one import run: the input from its start, no cancel, and the
// application import started; EndImport ends the application import
// (finished: it ran to its end).
void StartImport();
void EndImport(const hstring& importName, bool finished);

// The import driver: imports the text-backup file under the import's name.
// False (logged) when the file cannot be read or no database is open;
// damaged lines and unknown tags are logged and passed over.
bool Do2Import(const std::string& importName, const hstring& file, bool localOnly, bool showWindow);
// The import here, over the open import input: the named procedure runs
// between StartImport and EndImport under a hold of the database and the
// job timer (its duration logged); progress is a log line. After a whole
// backup the company's formats, change-log and access settings are loaded
// again. Whether the import ran to its end and the file read soundly.
bool Local_3Import(const hstring& importName, bool progress, bool flag);
// Tells the person who ran the last import of the driver what it did, as
// a message: the file's records read, stored and refused, and the first
// thing not stored with its line in the file (kImportDoneMessage when all
// was stored, kImportPartMessage when not), or why the file was refused
// (kImportRefusedMessage). Nothing for a file its server imported: the
// server tells (at the server, path is the upload's).
constexpr int kImportDoneMessage = 40981;
constexpr int kImportRefusedMessage = 40982;
constexpr int kImportPartMessage = 40983;
void TellImportOutcome(const std::string& path);
// Asks for a file (the file dialog: every type for "RefIPIn" and
// "BankTRIn", else TXT, OFX, CSV and XML) and imports it; false when none
// was chosen (always, without a desktop).
bool DoImport(const hstring& importName, bool flag);
// Over the open import input from its start: whether a tag line among the
// first 200 is the tag (the input is left on it), and the comment of the
// "commentstring" section (at most 60 bytes; the import is ended).
bool SeekFileForTag(const char* tag);
bool Search2File(std::string* comment);

// The automatic imports: every file of the folder "Import" imported with
// the automatic-import procedure and deleted (nothing while an import
// holds the input or for a client company), and every file of a folder
// imported with the named procedure and moved to the done folder. Both
// note the time (LastAutoImport, the millisecond clock).
void RunAutoImport();
void RunAutoImport2(const hstring& importName, const char* folder, const char* done_folder);
uint64_t LastAutoImport();

// The runs so far, oldest first (at most the last 100), and forgetting
// them.
std::vector<ImportRun> ImportRuns();
void ClearImportRuns();

// Installation files (default data): the first that exists of the name in
// its country folder (PreFixLangNameIfNeeded) in the working folder, the
// same in the resource folder, the plain name in the working folder, the
// plain name in the resource folder. full = that path; false when none
// exists.
bool FindInstallationFile(const hstring& name, hstring& full);

// Looks in the folder ("$AppBundle" at its start: the program's folder)
// for the files whose names begin with prefix and end with ending (empty:
// any; hidden files never count). Exactly one: with import set it is
// imported into the current company (ImportTextFile); the result is then
// whether that import ran. None with the prefix "GBR": the search is made
// again with an empty prefix. False for none or several (logged).
bool AutoImportBackup(const char* folder, const char* ending, bool import, const char* prefix, short window);
