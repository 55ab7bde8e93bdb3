// Damage reporting: inconsistencies of the database file are counted; the
// first ones are only logged, later ones run the damage trace, which
// exports whatever records can still be read and ends the program, so that
// nothing further is written on top of damaged data.
//
// Two counting rules:
//   strict  (DBDamSoftTrace): the first event of a run is logged, the next
//           one runs the damage trace ("--rawdata": always only logged);
//   lenient (DBDamSoftPath):  logged while fewer than six events were
//           counted, then the damage trace.
// Once the damage trace has run, the engine writes nothing more to the file.
#pragma once

#include <cstdint>

// The damage trace: traces and logs the text; with "--crash-on-damaged-db"
// ends with a crash log; the first time in a run runs the raw-data export
// and, unless it was cancelled, ends the program.
void DBDamTrace(const char* text);
// A counted damage event, strict rule.
void DBDamSoftTrace(const char* text);
// A counted damage event, lenient rule.
void DBDamSoftPath(const char* text);

// A fatal disk error: while the database is not marked damaged, ends the
// program with "Fatal disk error: " and the code's name; when it is
// already marked damaged only counts the damage and returns.
void D4HandleError(int code);

// The raw-data export run by the first damage trace; registered by the
// record layer. It returns false when the user cancelled it. Without one,
// the trace logs that nothing could be exported and ends the program.
using D4RawExport = bool (*)();
void D4SetRawDataExport(D4RawExport fn);

// One dump line of up to 32 bytes: two upper-case hex digits and a blank
// per byte, " - ", then each byte itself when it is a digit or an ASCII
// letter, else '.'. out needs 3 * 32 + 3 + 32 + 1 bytes.
void MemToDumpLine(const void* bytes, char* out, int length);
// Logs a memory block as dump lines at level 3.
void DumpRAM(const void* bytes, int length);
