// A country's number and date formats as a record holds them, and the
// calling thread's language state they set.
//
// The seven fields, read and written by name (a record without one of
// them skips it):
//   "dateOrder", "leadZday", "leadZmonth", "century"  16-bit integers
//   "dateSep", "decimalPt", "thousSep"                 texts of at most 3 bytes
#pragma once

class record;

// Writes the thread's current formats into the record's fields.
void GetCurrentCountryFormat(record& rec);
// Makes the record's formats the thread's current ones (integers as
// 16-bit values, separators cut to 3 bytes); the client's state is not
// told.
void SetCurrentCountryFormat(const record& rec);
