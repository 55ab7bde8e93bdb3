// Journal tools and the journal status shown to clients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/d4format.h"

// Logs every entry of the journal from its first file; false when the
// journal cannot be read to its end (the fault is logged).
bool DumpJournal();
// Report, search and export of a journal in the text-backup form, in the
// working folder (the fixed export format; false when the journal cannot
// be read to its end or the file not written):
//   --report-journal   every entry's report line logged; the records of
//                      "ORVc" that lost their number, as they were before,
//                      into "recovered.txt" (removed when there is none)
//   --search-journal   the entries of the register, number and company of
//                      the command line into "entries.txt"
//   --export-journal   every entry of the register (of the record id, or
//                      of all when it is negative) into "journal.txt",
//                      with a company line where the company changes
bool ReportJournal();
bool SearchJournal();
bool ExportJournal();
// The entries "--export-journal" names (above) into the thread's current
// export file, in the thread's format; false when the journal cannot be
// read to its end or no register of that name is declared.
bool ExpJournal();
// The clone entries tool (--get-vi-entries): refused the same way.
bool GetVIEntriesTool();
// Appends to area a count and the entries from m4sequence from on for a
// clone: whole transactions committed after from, up to the first commit
// that brings the answer past 350,000 bytes (a larger transaction goes
// whole); the count, or -1 with why.
int32_t GetVIEntries(std::vector<uint8_t>* area, m4sequence from, int protocol, std::string* why);
// The journaling status of the local database (0 off, 1 on) and, when on,
// the journal's file names.
int FillJournalData(std::vector<std::string>* names);
// Journaling of the database stopped (not forced) and a new journal file
// started: the server's answers to requests 111 and 112 and the command
// line's switches, on the local database.
void StopJournaling();
void NewJournalFile();
