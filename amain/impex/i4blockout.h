// Writers of settings blocks in the text backup format, into the calling
// thread's current export file (impex/i4textout.h: each field its text and
// a TAB, each line ended by a CR).
//
// Form of one block:
//   tag line     the block's export tag, else its name, as one field
//   block of fields
//                one line of the field values in field order (an empty
//                field for M4Dummy), then an empty line
//   block of rows
//                one line per row: the row fields of row type 1 in order,
//                then an empty line; a block without rows writes nothing
// Dates of blocks are moved by the backup's year shift (impex/i4textout.h),
// except in the rows of "YearBlock".
// In a row, where a field's customisation tag differs from the one before
// (at first none), the fields "$%^!:" and the tag go in front of it, the
// line ended first unless the field is the row's first.
#pragma once

struct ArDesc;
struct BlockDesc;

// The room for a block's tag (the export tag, else the name).
constexpr int kBlockTagBytes = 64;
// The block's export tag, else its name, into tag (kBlockTagBytes); and
// that tag line written (nothing when both are empty).
void BlockGetTag(const BlockDesc* block, char* tag);
void OutBlockTag(const BlockDesc* block);

// The fields of one row of a block (or, with block null, of a register's
// matrix row) on the current line; the line is not ended.
void OutMatrix(BlockDesc* block, ArDesc* rows, const void* row);
// The values of a block of fields (its image), or one row element of a
// block of rows, on the current line; the line is not ended.
void BlockOut(BlockDesc* block, const void* data);
// A block held in memory: a block of fields from its image; a block of
// rows from length bytes of whole rows. Nothing for a null block or data.
void XBlockOut(BlockDesc* block, const void* data, int length);
// A block given by a script written as XBlockOut does (the image of a
// block of fields; length bytes of whole rows of a block of rows), then
// marked as exported in this run. Nothing for a null block.
void BlockExport2(BlockDesc* block, const void* data, int length);
