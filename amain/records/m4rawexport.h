// Raw-data export of a damaged database: the file is walked sector by
// sector past the segment tree and the indexes; the first sector of every
// stored record is recognised by its chain header (kind, name, company,
// sequence), its chain read, unpacked tolerantly and written in the text
// backup format. Nothing damaged stops the export: what does not read or
// unpack is skipped.
//
// Settings blocks are passed over: their stored form belongs to the
// records layer and is not settled here, and writing half-read blocks into
// a backup would overwrite good settings on import.
#pragma once

#include <cstdint>

// Four passes by export level (1 to 4) into the thread's current export
// file, a "compnr" line before each run of one company's records. False
// when cancelled.
bool ExpRawData();
// One pass; each register's records go to the file "company_level_name.txt"
// in the database's folder, opened (and cut to nothing) on first use with
// a "compnr" line. Starts "--rawskip" sectors further in. False when
// cancelled.
bool ExpNewRawData();
// Makes the export file of the name, level and company the current one,
// opening it the first time; false when it cannot be opened (its records
// are then skipped).
bool SetExportRawDataFile(const char* name, int level, int company);

// Asks a running raw-data export to stop at its next break point.
void D4CancelRawExport();

// The damage trace's export: ExpRawData into "<database>.rawdata.txt"
// (".1.txt", ".2.txt", ... when taken) beside the database.
bool D4DamageRawExport();

// The soft assertion trace of the index layer: "file:line assertion
// failed: text", logged (message 1378) for the first soft damage of a run
// or with "--rawdata", else passed to the damage trace; counts one soft
// damage either way.
void DBDamSoftTrace3(const char* file, int line, const char* text);
