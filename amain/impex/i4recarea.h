// Records and settings blocks in byte areas as text-backup lines: scripts put a record into an
// area (to send it over HTTP, keep it in a file or mail it) and read it
// back. The text is the text-backup record form of RegisterOut
// (impex/i4textout.h) under a tag line; it is written and read in a
// neutral number and date format (year-month-day with "-", leading zeros
// and the century, "." for decimals, no thousands grouping), so an area
// reads the same on any machine.
#pragma once

#include <string>

struct BlockDesc;
struct FileDesc2;
struct m4area;

// Appends to the area: two line ends, the tag as one field, a line end,
// the record (image in host byte order) and two line ends.
void AddRecordToArea(FileDesc2* reg, const void* image, const std::string& tag, m4area* area);

// Reads the first record under the tag (letters compared without regard
// to case) at or after the byte position into the image (blank on entry,
// host byte order); returns the position after it. A negative position
// reads from 0 (logged); a position past the area's end is returned
// unchanged; without the tag nothing is read and the area's size is
// returned.
int GetRecordFromArea(FileDesc2* reg, void* image, const std::string& tag, int position, const m4area* area);

// Appends to the area: two line ends, the block through XBlockOut
// (impex/i4blockout.h: its tag line and its values; data is the image of
// a block of fields, or length bytes of whole rows of a block of rows) and
// two line ends, in the neutral format. A block of another kind writes
// nothing ("Unknown blocktype" logged).
void AddBlockToArea(BlockDesc* block, const void* data, int length, m4area* area);

// Finds the first tag line equal to the tag (letters compared without
// regard to case) at or after the byte position and, for a block of
// fields with an image (empty on entry), reads the values line after it
// in the neutral format; a block of rows is found and not read. Returns
// the position reached; positions as GetRecordFromArea.
int GetBlockFromArea(BlockDesc* block, void* data, const std::string& tag, int position, const m4area* area);
