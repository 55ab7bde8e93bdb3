// Reading one record in the text-backup record form (the form RegisterOut
// of impex/i4textout.h writes) from the import reader.
//
// Least form: the header line only, its values in field order (fields
// that are neither matrices nor text fields); a line with fewer values
// leaves the rest of the image blank. Matrix rows and text-field lines
// are not read yet: the reader stops after the header line.
#pragma once

#include "impex/i4ilreader.h"

struct FileDesc2;

// Fills the image (blank on entry, host byte order) from the reader's
// current line and moves to the next line. False when the reader is at
// its end (the image stays blank).
bool RegisterRead(FileDesc2* reg, void* image, M4ImportText& in);
