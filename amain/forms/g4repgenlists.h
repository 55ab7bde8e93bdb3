// The selection windows (Paste Special) of field, sort, key and
// report-generator set names, each filled into its string list with a
// name per row (empty second text, flag 0); the window becomes the list
// window the system lists write to. Main thread only.
#pragma once

// The fields of the register the mother window's current field names (by
// the mother's class; for a report-generator row inspector the register
// of its set).
void DispFieldSClass(short wn);
// The first fields of the keys of the register named by "f2" of the
// mother's record, sorted (case-insensitive).
void DispSortBySClass(short wn);
// The key names of that register, sorted.
void DispIndexSClass(short wn);
// The display names of the sets of the report-generator definition of the
// mother's mother (the designer), in row order.
void DispRepGenSetNameSClass(short wn);
