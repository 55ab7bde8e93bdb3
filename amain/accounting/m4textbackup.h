// The text-backup exports of the database or of one company ("DatabaseTBEn",
// "CompanyTBEn"), as the timed backups call them.
//
// Stand-in until the built-in exports are built: no export is available,
// so every text backup is refused (ExpSpec returns false and writes
// nothing). Tests put an exporter of their own in place.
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
void SetTextBackupExporter(TextBackupExporter exporter);
bool ExpSpec(int file, const TextBackupSpec& spec);
