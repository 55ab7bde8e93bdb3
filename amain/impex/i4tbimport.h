// Reading a text backup (the form accounting/a4dbtextbackup writes) back
// into the database: the automatic import "AutIn".
//
// The text is read tag line by tag line:
//   "en=N", "enq", "tb"         the completion mark ("tb": complete)
//   "xb"                        a backup never completed: the import
//                               ends there with a logged banner
//   "format", "TarnoVersion",
//   "commentstring"             header sections: the tag line and the
//                               lines up to the next empty line are
//                               passed over (values are read in the fixed
//                               export format, which the writer uses);
//                               a "format" whose system-export value is 0
//                               reads its text in the 8-bit set of the
//                               language mode NextLangMode finds
//   "tbseqnr"                   passed over
//   "seqnr" N                   the sequence number of the next record
//   "compnr" N                  the following registers are company N's
//                               (a company this program does not serve
//                               locally is skipped to the next "compnr")
//   a register's export tag     its records (impex/i4regread.h) up to an
//                               empty line, each stored by RecordImport
//   a settings block's name     the block's lines, stored as that block
//   "escapemode" N              the escape mode of the values after it
//   "codepage" name             "UTF-8", or an 8-bit set: kept as the
//                               import's code page, the text after it
//                               converted from it (unknown: logged, the
//                               bytes read as they stand if UTF-8, else
//                               in the default code page)
//   "anv"                       the old user list: users stored with
//                               the legacy hash of their password
//   "verifyreport"              a report run again and compared
//                               (accounting/a4verifyreports.h)
// Anything else is outside input gone wrong: an unknown tag is logged
// ("failed to find typ ") with its position, and the lines after it are
// passed over (counted) up to the next tag this import knows. A record
// line with more values than its register has header fields is damaged:
// the record is read to its end and dropped, logged and counted, as is a
// record whose image fails the sanity check or that could not be stored.
// None of this stops the import. Progress is logged every few seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "impex/i4ilreader.h"

class hstring;
struct FileDesc2;

struct TextBackupImport {
  long records = 0;       // records stored
  long damaged = 0;       // records dropped: damaged lines, failed checks
  long notStored = 0;     // records the database refused
  long unknownTags = 0;   // tags no register, block or keyword knows
  long skippedLines = 0;  // lines passed over after unknown tags
  long blocks = 0;        // settings blocks stored
  long refused = 0;       // sections passed over for the register limit
  bool complete = false;  // the file's completion mark says "tb"
  bool incomplete = false;  // the mark still says "xb": the writer never finished
  bool cut = false;         // a completed backup cut inside a line: refused whole
  bool diskFull = false;    // ended by a write refused for a full disk
  long committed = 0;       // records stored up to the last commit
  // The first thing of the file that was not stored (a damaged or refused
  // record, an unknown tag, the mark of a backup never completed) and the
  // offset of its line in the file; ~0 when there was none.
  std::string firstError;
  uint64_t firstErrorAt = ~uint64_t(0);
};

// Limits the imports of the calling thread to the records of one register
// (an empty name lifts the limit): sections of other registers, settings
// blocks, old record versions and inline files are passed over, logged
// ("import limited to ..."), counted as refused. A peer's initial data
// file is imported so: it may write only the register it was asked for.
void SetImportOnlyRegister(const std::string& name);
const std::string& ImportOnlyRegister();

// The next field of the reader (at most 255 bytes) into the named field
// of the image: as text, or through the field's text conversion (F3Set).
// The field is read also when the register has no such field.
void M4ILGetStringField(M4ImportText& in, FileDesc2* reg, void* image, const char* field);
void M4ILGetField(M4ImportText& in, FileDesc2* reg, void* image, const char* field);

// Imports the text (size bytes; name is used in log lines) into the
// database on the calling thread's company (switched by "compnr" lines and
// put back at the end). The caller holds and flushes the database; every
// 1000 records the hold is let go and taken again. A text that begins
// with the prologue "en=N" (or "enq") is read unscrambled from offset 10
// on. False when no database is open or another import is running.
bool ImportTextBackup(const char* bytes, size_t size, const std::string& name, TextBackupImport* outcome);

// What the last text-backup import of the process read and stored (all
// zero before the first, and after a run that could not start): a run at
// start-up is judged by it once the import has ended.
TextBackupImport LastTextBackupImport();

// The same over the process's open import input (impex/i4impinput.h,
// opened with the scramble mode its prologue names) from its position on,
// read a window at a time; a failed read ends the input (logged) and what
// was read is imported. The caller opens and closes the input.
bool ImportTextBackupInput(const std::string& name, TextBackupImport* outcome);
// The scramble mode a file's first bytes name ("en=N", "enq"); 0 without.
int TextBackupScrambleMode(const char* head, size_t size);

// Steps of an import over the open import input from its position (each
// counts as one import; the input's position follows what was read):
// one tag line whose tag (the thread's current tag) was just read; the
// records of one register up to the empty line after the tag line, then
// the next tag line (Register2Import: nothing for a register that takes
// no imports in the synchronisation setup; RegisterImport by name or
// export tag); the old record versions after a tag "<register>History"
// (impex/i4history.h), stored into the history entries they belong to.
bool ImportOneTag(const std::string& tag);
void Register2Import(FileDesc2* reg, const hstring& tag, bool flag);
void RegisterImport(const hstring& registerName, const hstring& tag, bool flag);
void ImportOldRecords(const hstring& tag);

// The language-mode look-ahead over the open import input, from the line
// the position stands on: the first "company4" section's language mode
// (the number after eight lines and four texts, made valid by SetCharSet)
// into mode. The position is put back; false when no such section comes.
// A header whose system-export value is 0 (a file not written in UTF-8)
// and no "codepage" line after it asks it for the character set.
bool NextLangMode(int& mode);

// The values of the control lines, each read from the reader's current
// line (after its tag): "seqnr", the sequence number of the next record
// (0, ignored, for a clone or with "--no-import-seqnos"); "tbseqnr", the
// backed-up database's sequence number, and "regseqnr", the sending
// server's (logged), kept for ImportedBackupSequence and
// ImportedServerSequence; "compnr", the company number's text.
// ImportedBackupSequenceKnown: whether the last text backup imported had
// a "tbseqnr" line (a company backup has none; ImportedBackupSequence is
// then 0).
uint64_t ImpSeqnr(M4ImportText& in);
void ImpTBSeqnr(M4ImportText& in);
void ImpRegSeqnr(M4ImportText& in);
std::string ImpCompnr(M4ImportText& in);
uint64_t ImportedBackupSequence();
bool ImportedBackupSequenceKnown();
uint64_t ImportedServerSequence();

// The one import that reads at a time (its reader state is shared): false,
// logged ("ERROR: Opening an import file while another import is already
// running: " + path), while another runs on any thread. ImportTextBackup
// takes and gives it back itself.
bool BeginImportRun(const std::string& path);
void EndImportRun();
