// Server update: the new executable, started with "--simple-update-to-exe="
// (mode 1, same database version) or "--full-update-to-exe=" (mode 2, text
// backup and a new database) and the old executable's path, brings the
// old installation to this program.
//
// Every step is checked, and nothing of the old installation changes
// until what the update needs exists: the copy of the old folder at the
// old-files path, and in mode 2 the old executable's text backup. The new
// files are first copied into a staging folder beside them and then moved
// into place; the old executable is replaced by a rename keeping its mode;
// the database goes to ".BAK" only after the backup was written. An
// installation where an instance runs is refused.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4versionnum.h"  // kProgramDatabaseVersion

class hstring;


// out = the folder of exe (or exe + "/" for a ".qdf" bundle) + the
// database file name.
void GetQdbPathForExe(const hstring& exe, hstring& out);
// Reads the big-endian version at byte 38 of the database file. False when
// it cannot be opened (silently) or read, or in update mode 1 when the
// version is not this program's (both reported).
bool CheckQDBAtPath(const hstring& path, int* version);

// The update without ending the process: true when it completed. The
// current folder is the new installation.
bool RunServerUpdate();
// Modes 1 and 2: runs the update and ends the process, with status 0 only
// when the update completed.
[[noreturn]] void DoServerUpdate();
