// Register and block export runs in the text backup form, into the
// calling thread's current export file (impex/i4textout.h).
//
// A register is written whole in the thread's company: its tag line
// before the first record, each record (OutXRegister) and its line end,
// two line ends after the last; a register without records writes
// nothing. With sequence numbers (the switch "export with sequence
// numbers", "--export-seqnos"), each record is instead preceded by its
// "seqnr" line and a tag line of its own and followed by two line ends.
//
// A settings block is read in the thread's company and written as
// XBlockOut (impex/i4blockout.h) writes it; BlockImport reads those lines
// back and stores the block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/d4format.h"
#include "impex/i4ilreader.h"

struct BlockDesc;
struct FileDesc2;

// The record-link register "RLinkVc" has a form of its own: each link
// is its from id and its to id, each on a readable line of its own
// (OutOneRecidStr, links/l4recid.h), then a line with its other fields in
// field order, which the caller ends.
bool IsLinkRegister(const FileDesc2* reg);
// Writes one link; false (nothing written) when an id names no register
// declared here.
bool OutRLink(FileDesc2* reg, void* image);
// Reads one link into the image (blank on entry) and leaves the reader
// after it; false when an id was refused (too long, unknown register).
bool ReadRLink(FileDesc2* reg, void* image, M4ImportText& in);
// The record history "RHistVc" has a line of its own: the entry's serial
// number, date, time, "User" and kind of change (the first 32-bit, date,
// time and 16-bit fields of the image, in that order), then the record
// its "RecidStr" names in the readable one-line form (OutOneRecidStr),
// which ends the line; an id that no longer resolves ends the line after
// the kind of change. ReadRHist reads the line back (a company field of
// one blank is the current company) and leaves the reader after it.
bool IsHistoryRegister(const FileDesc2* reg);
void OutRHist(FileDesc2* reg, void* image);
bool ReadRHist(FileDesc2* reg, void* image, M4ImportText& in);
// One record of a register export with its line ended: a link or a
// history row in its own form, any other record by OutXRegister. False
// (nothing written) when the record could not be written.
bool RegisterRecordOut(FileDesc2* reg, void* image);
// Writes the register; before runs once ahead of its first line. Returns
// the records written. Records that cannot be read are logged ("Backup
// failed ") and passed over; readFailed is then set when given.
long Register2Export(FileDesc2* reg, const std::function<void()>& before, bool* readFailed = nullptr);
// Each register's export adds its records and tenths of seconds to a
// per-register tally; LogRegisterExports logs (LogRegName) and forgets
// every tally with a duration above 0. LogRegName composes (and logs,
// verbose) the register's display name (else its name), a space and the
// count, with " records in " + seconds + "." + tenths + " seconds" unless
// tenths is -1.
void NoteRegisterExport(const FileDesc2* reg, long count, int tenths);
std::string LogRegName(const FileDesc2* reg, long count, int tenths);
void LogRegisterExports();
// The records of the register changed after *from (in sequence order, at
// most count, until the report is cancelled): the tag line before the
// first, each record and its line end, two line ends after the last.
// *from is increased by one; the result is the sequence number of the last
// record visited (*from's value on entry when none).
m4sequence RegisterExportSequence(FileDesc2* reg, m4sequence* from, int count);
// Whether the register is written by the level runs below at that
// import/export level: stored (not virtual), with keys, and not the record
// history (whose old versions have a form of their own, impex/i4history.h).
bool ExportableAtLevel(const FileDesc2* reg, int level);
// The registers named in the field "VcName" of the records of
// "PollRegWithSyncVc" (left out of a backup without them).
std::vector<std::string> PolledRegisterNames();
// The registers of one level kept per company whose company for the
// thread's company is that company, in register-number order, each
// written whole (Register2Export); without all, the polled registers are
// left out, and so is the register named skip (one written in a form of
// its own). before runs ahead of the first line; the records written.
long ExportDBRegsLevel(int level, bool all, const std::function<void()>& before = nullptr,
                       bool* readFailed = nullptr, const char* skip = nullptr);
// The stored settings blocks of one level (BlockExportDesc): those kept
// per company, or with global those shared by all companies; blocks with
// nothing stored are passed over. before runs ahead of the first.
void ExportDBBlocksLevel(int level, bool global = false, const std::function<void()>& before = nullptr);
// The stored bytes of the settings blocks ExportDBBlocksLevel writes at
// levels 1 to 4 for the thread's company (with global, those shared by
// all companies).
int64_t DBBlocksStoredSize(bool global);
// The register named (by name or export tag); false when there is none.
bool RegisterExport(const char* name);
// Writes the block as stored in the thread's company (nothing for a
// block of rows without rows). False when it cannot be read.
bool BlockExportDesc(BlockDesc* block);
// The block named; false when there is none.
bool BlockExport(const char* name);
// Reads the block's lines from the reader (after its tag line) up to and
// with the empty line that ends them, and stores the block in the
// thread's company. False (logged) when nothing could be stored.
bool BlockImport(BlockDesc* block, M4ImportText& in);
