// Database text backups: the whole database written in the text backup
// form into the thread's export file (SetThreadExportFile), as the
// "DatabaseTBEn" and "DatabaseTBNoDWHEn" exports run them.
//
// Layout: the completion mark ("en=2", "xb", two empty lines; the "xb"
// becomes "tb" once the backup is complete), the header rows ("format",
// "TarnoVersion"), the "tbseqnr" line, the comment section, then the
// installation's registers (company 0: the named installation registers in
// their fixed order, then the other global registers by export level 1 to
// 4 and register number), then for each local company a "compnr" line and
// the company's registers by level. Every register is written whole with
// its tag line, its records in main-key order (RegisterOut of
// impex/i4textout.h, each record's line ended) and two line ends; a
// register without records writes nothing.
//
// Values are written in the fixed export format (year-month-day with "-",
// "." for decimals, no thousands grouping), which the format line records,
// so a backup reads the same on any machine.
//
// Settings blocks are written before the registers of their side (the
// installation's after the comment, a company's after its "compnr" line).
// The record links ("RLinkVc") are written in their own form
// (impex/i4regexport.h). Not written yet: the record history ("RHistVc",
// whose lines have a layout of their own) and inline attachment files.
// A server on a bare folder (no company list read) serves its companies
// by number: there only companies holding records get a "compnr" section.
#pragma once

class hstring;
class record;
struct FileDesc2;

// The whole database, every register; the criteria's "f3", when it has
// one, is the backup's comment. True when the backup was written to its
// end and marked complete; false (logged) when no database is open, the
// thread has no export file, a write failed or the export was cancelled.
bool DoDatabaseTB(record& criteria);
// The same without the registers named in a company's "PollRegWithSyncVc".
bool DoDatabaseTBNoDWH(record& criteria);
bool DoDoDatabaseTB(record& criteria, bool allRegisters);
// One company (its number): the mark, the header rows, the comment, then
// the company's blocks and registers without a "compnr" line, so that an
// import reads them into its own current company.
bool DoCompanyTextBackup(record& criteria, int company);
bool WriteTextBackup(record& criteria, bool allRegisters, int onlyCompany);

// Raised when a record could not be read during a backup ("Backup failed "
// logged); cleared when a database backup starts. A backup with a failed
// read is still completed.
bool TextBackupReadFailed();

// The exported-tags set of the calling thread: the names of the registers
// (and blocks) written so far in this backup run.
void ClearExpFlags();
void SetGlobalTagExportedFlag(const hstring& name);
void SetGlobalFileExportedFlag(FileDesc2* reg);
bool GetGlobalFileExportedFlag(FileDesc2* reg);

// Writes the text to the program log at verbosity 3.
void ExportLogC(const char* text);
