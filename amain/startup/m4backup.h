// Timed text backups: DoTimedBackup writes a text backup into a folder
// under a dated name, DoTheTimedTB and DoAutoExport are its two callers
// with rules of their own, and the completion mark makes a finished backup
// recognisable.
//
// File protocol (frozen): a backup begins with the line "en=2" and a line
// with the mark, "xb" while it is written and "tb" once complete (each a
// field ended by TAB, lines ended by a carriage return); the bytes after
// these ten are scrambled in mode 2. It is always written under its hidden name (the
// final name with "." in front of the file name), synced, and renamed over
// the final name only when the export finished and the mark reads "tb";
// otherwise the hidden file is deleted and the previous backup of that name
// stays whole. Names: "TB" YYMMDD ".TXT" when no name is given.
#pragma once

#include <cstdint>

#include "accounting/m4textbackup.h"
#include "base/hstring.h"

// Writes one text backup; false when none was made. threaded: the export
// runs on the script-job worker (then true means it was handed over).
// forClone: the file is its owner's only (mode 0600) and the job clears
// the clone text-backup mark when it ends, after the rename.
bool DoTimedBackup(short hour, short minute, const hstring& folder, const char* fileName, short title_text,
                   unsigned char upload, unsigned char threaded, unsigned char forClone);
// The backup of the backup settings now (remote command, --backup).
bool DoTheTimedTB();
// The backup at program end (while quitting).
void DoAutoExport();
// "TB" YYMMDD ".TXT" of today.
void TodaysBackupName(hstring& out);

// The number of threaded backups running.
int RunningThreadedBackups();

// The one-shot text backup of the command line ("--backup",
// "--export-company", "--backup-company"): into the "--backup-file=" file
// when one is named (DoTimedBackup with its folder and base name), else
// the timed backup. False when no backup was made.
bool RunCommandLineBackup();
// The one-shot register or block export ("--export-register",
// "--export-block" with a company code and a name): into the
// "--backup-file=" file (a register only), else code + "_" + name +
// ".txt". Written under a hidden name and renamed when complete; false
// (the previous file left whole) when it failed.
bool RunCommandLineExport();
