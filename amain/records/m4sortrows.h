// Sorting the matrix rows of a record in memory by one row field,
// ascending or descending; nothing is stored.
#pragma once

class record;

// Sorts all rows of the record image's matrix (host order) by the named row
// field (at most 255 bytes of name). An unknown field leaves the rows as
// they are.
void SortRows(void* image, struct FileDesc2* fd, const char* fieldName, bool ascending);
// Sorts rows first..last (inclusive) of the record by the row field number.
// Rows equal to the pivot are gathered beside it and the smaller side is
// sorted first, so equal keys cost nothing extra and the depth stays
// logarithmic.
void qsort_rows(record& rec, int fieldNumber, int first, int last, bool ascending);
