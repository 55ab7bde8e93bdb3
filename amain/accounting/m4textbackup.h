// The text-backup exports by name, as the timed backups, the export runs
// and scripts call them: "DatabaseTBEn", "DatabaseTBNoDWHEn", "CompanyTBEn"
// (one company, or a range of companies), "ClientTBEn", "SpecCompTBEn",
// "IntChangeDatesTBEn", and the raw-data, journal, register-sequence and
// history exports "RawDataEn", "NewRawDataEn", "JournalEn", "SyncRegEn" and
// "RHistEn", all written by accounting/a4dbtextbackup. Tests may put an
// exporter of their own in place.
#pragma once

#include <cstdint>

#include "base/hstring.h"

class record;

// What one text backup exports.
struct TextBackupSpec {
  hstring repname;      // the export's name
  hstring companyCode;  // company of a company backup
  hstring title;
  hstring range;        // "CompanyTBEn": a range of companies ("0:5"), else one company
  int32_t years = 0;    // "IntChangeDatesTBEn": years every date moves forward
  hstring registerName; // "SyncRegEn": the register written
};

// Whether the name is one of the text-backup exports above.
bool IsTextBackupExport(const hstring& name);

// Writes the prologue at the file's position: "en=2" TAB CR "xb" TAB CR
// (ten plain bytes), then two empty lines in encoding mode 2, which the
// rest of the backup keeps (impex/i4scramble.h, offsets counted from the
// prologue). Remembers where, for MarkBackupCompleted on this thread.
void ExpTBMark(int file);
// Writes "xb" and ends the line three times.
void ExpTBMarkUenq(int file);
// Turns the "xb" mark of the export begun on this thread into "tb". The
// mark is looked for within 11 bytes of where the export began. False
// (logged) when there is no mark: that backup fails, nothing else.
bool MarkBackupCompleted(int file);
// Forgets where this thread's export wrote its mark (before an export
// begins).
void ForgetTBMark();

// Writes the export into the open file from its current position (the
// completion mark first, ExpTBMark, and MarkBackupCompleted at the end).
// True when the export ran to its end.
using TextBackupExporter = bool (*)(int file, const TextBackupSpec& spec);
// Null puts the program's own exports back.
void SetTextBackupExporter(TextBackupExporter exporter);
bool ExpSpec(int file, const TextBackupSpec& spec);

// An application import: StartAppImport clears the export mode, the
// header values the file's format line sets (escape mode, Base64 flag)
// and the full-backup-import flag; EndAppImport clears the export mode and
// header values again and, when the import finished, runs the script
// routine "ApplicationImportCompleted" (when one exists) with whether a
// whole backup was imported and whether users changed.
void StartAppImport();
void EndAppImport(const hstring& importName, bool finished);
// Whether the last application import read a whole backup (its "tb" mark).
bool FullBackupImported();

// Runs the import procedure over the open import input: "AutIn" and
// "FullyAutIn" read a text backup, tag line by tag line, to its end
// (impex/i4tbimport.h). Other procedures are scripts' routines, not run
// here (false, logged).
bool ImpSpec(const hstring& importName, bool flag);
// The text-backup dispatcher for the thread's current tag line (its tag
// just read) over the open import input; false when no database or input
// is open or another import runs.
bool ImpSpecAuto(const hstring& importName);
// The program's own imports by name: "AutIn" is the text-backup
// dispatcher, every other name has none (null).
using ImportProc = bool (*)(const hstring& importName);
ImportProc CImportAddr(const char* name);

// The criteria's "repname" (empty, or left alone, without the field):
// compared (case as written), set and read.
bool IsRepname(record& criteria, const char* name);
void SetRepname(record& criteria, const hstring& name);
void GetRepname(record& criteria, hstring& name);
