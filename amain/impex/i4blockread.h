// Reading a settings block in the text backup form (the form XBlockOut of
// impex/i4blockout.h writes) from the import reader.
#pragma once

#include "impex/i4ilreader.h"

struct BlockDesc;

// Reads the values of a block of fields from the reader's current line
// into the image (cleared on entry), field by field in field order: an
// M4Dummy field is read and dropped, an empty value leaves the field as
// it is, a field holding a handle (rows, text, blob) is read and dropped.
// The line is not skipped. For a block of rows the image is one row
// element, read as ReadMatrix (impex/i4regread.h) reads a row. False for
// a null block or image or a reader at its end.
bool BlockRead(BlockDesc* block, void* data, M4ImportText& in);
