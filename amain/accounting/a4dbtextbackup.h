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
// (impex/i4regexport.h), and so are the rows of the record history
// ("RHistVc"): in the client part after the links, and the old record
// versions of every company at its end (a history register kept per
// company goes with its company instead). A company backup carries the
// old versions of its records.
// A server on a bare folder (no company list read) serves its companies
// by number: there only companies holding records get a "compnr" section.
#pragma once

#include "base/hstring.h"

class hstring;
class record;
struct BlockDesc;
struct FileDesc2;

// The backups a run writes.
enum class BackupKind {
  kDatabase,        // the client part, then every own company ("DatabaseTBEn")
  kCompany,         // one company with its links and old versions ("CompanyTBEn")
  kCompanies,       // a range of companies ("CompanyTBEn" with a range in "f2")
  kClient,          // the installation-wide part only ("ClientTBEn")
  kSpecialCompany,  // a company's notes and attachments with their links, unmarked
  kRawData,         // every readable record and block, by register and company ("RawDataEn")
  kNewRawData,      // the database file walked sector by sector, unmarked ("NewRawDataEn")
  kJournal,         // the journal entries "--export-journal" names ("JournalEn")
  kSyncRegister,    // one register with the database's sequence number, unmarked ("SyncRegEn")
  kHistory,         // the record history as a readable list, unmarked ("RHistEn")
};
struct BackupRun {
  BackupKind kind = BackupKind::kDatabase;
  bool allRegisters = true;  // false: without the registers of "PollRegWithSyncVc"
  int first = -1, last = -1;  // the company, or the range of companies
  hstring registerName;       // "SyncRegEn": the register (else the criteria's "f1")
  bool databaseClientPart = false;  // kClient: the client part as a database backup writes it
};

// The whole database, every register; the criteria's "f3", when it has
// one, is the backup's comment. True when the backup was written to its
// end and marked complete; false (logged) when no database is open, the
// thread has no export file, a write failed or the export was cancelled.
bool DoDatabaseTB(record& criteria);
// The same without the registers named in a company's "PollRegWithSyncVc".
bool DoDatabaseTBNoDWH(record& criteria);
bool DoDoDatabaseTB(record& criteria, bool allRegisters);
// One company (its number): the mark, the header rows, "SysFormatBlock",
// the comment (not with "--debug-tb"), the company's blocks, the links
// between two of its records (both ids with an empty company part, read
// back into the importing company), its registers and the old versions of
// its records, without a "compnr" line, so that an import reads them into
// its own current company.
bool DoCompanyTB(record& criteria, int company);
// The companies of the range in the criteria's "f2" ("3", "0:5", "2:4"):
// a first company of 0 writes the whole client part first, any other only
// the header rows and "CompaniesBlock"; then each own company of the range
// after its "compnr" line.
bool DoCompanyTB2(record& criteria);
// The company text backup of a criteria record: the companies of its
// range ("f2"), or the current company when it names none or the program
// runs the one-shot company backup ("--backup-company").
bool DoCompanyTBEn(record& criteria);
// The installation-wide part: global blocks and registers, the links that
// are not inside one company, and inline attachment files with the marker
// "EnAttachInTB".
bool DoClientTB(record& criteria);
// The same; with databaseBackup the part as a database backup writes it:
// with the "tbseqnr" line and every link as stored.
bool DoClientTB2(record& criteria, bool databaseBackup);
// The current company's notes and attachments ("NotepadVc", "Attach2Vc")
// and their links to it, written on company 0 without a backup mark.
bool DoSpecCompTBEn(record& criteria);
// A database backup with every date moved forward by the criteria's
// "long1" years; "long1" is 0 afterwards and the shift ends with the
// backup.
bool IntChangeDatesTB(record& criteria);
// The recovery exports and the journal as text, in the fixed raw-data
// format (accounting/a4rawexports.h): "RawDataEn" on company 1 with the
// mark, header rows and comment; "NewRawDataEn" without them; "JournalEn"
// with a mark of no encoding level ("xb", two empty lines).
bool DoRawData(record& criteria);
bool DoNewRawData(record& criteria);
bool DoJournalExport(record& criteria);
bool WriteTextBackup(record& criteria, const BackupRun& run);

// The record-link section: the "RLinkVc" tag line, the links chosen, five
// empty lines. companyFilter above 0: the links between two records of
// that company, both ids rebuilt with an empty company part. Otherwise,
// when equal to ownCompany: every link except those inside one company
// other than 0; else the links between a note or attachment of company 0
// and a record of ownCompany, that record's id rebuilt with an empty
// company part. Links whose ids do not unpack are left out.
void RLinkExport(int companyFilter, int ownCompany);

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
// Registers and blocks share the set: a block counts by its name.
void SetGlobalBlockExportedFlag(BlockDesc* block);
bool GetGlobalBlockExportedFlag(BlockDesc* block);
// Exports the named block as stored (BlockExportDesc) and adds its name
// to the set; false when there is no such block.
bool SpecExportBlock(const char* name);
// The comment section: "commentstring", the criteria's "f3" as one text
// value, an empty line.
void ExpBackupString(record& criteria);

// Writes the text to the program log at verbosity 3.
void ExportLogC(const char* text);
