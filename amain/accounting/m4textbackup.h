// The text-backup exports of the database or of one company ("DatabaseTBEn",
// "CompanyTBEn"), as the timed backups call them.
//
// The database exports ("DatabaseTBEn", "DatabaseTBNoDWHEn") are written
// by accounting/a4dbtextbackup; the company export is not available yet
// and is refused (ExpSpec returns false, logged). Tests may put an
// exporter of their own in place.
#pragma once

#include "base/hstring.h"

// What one text backup exports.
struct TextBackupSpec {
  hstring repname;      // "DatabaseTBEn" or "CompanyTBEn"
  hstring companyCode;  // company of a company backup
  hstring title;
};

// Writes the export into the open file from its current position (the
// completion mark first, ExpTBMark, and MarkBackupCompleted at the end).
// True when the export ran to its end.
using TextBackupExporter = bool (*)(int file, const TextBackupSpec& spec);
// Null puts the program's own exports back.
void SetTextBackupExporter(TextBackupExporter exporter);
bool ExpSpec(int file, const TextBackupSpec& spec);
