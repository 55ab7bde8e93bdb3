// Byte order of record, row and block images.
//
// Images live in memory in host order (little-endian: static_assert
// below); the database file, the journal and the wire hold them
// big-endian. Before an image is stored or sent it is turned to stored
// order, after it is read or received back to host order. Which bytes of a
// field turn depends only on its type (frozen, as stored images rely on
// it):
//   M4Long, M4NLong, M4longDateTime       one 32-bit value
//   M4Date                                three 16-bit values (day, month,
//                                         year)
//   M4Int, M4Mark, M4Set, M4Duration,     one 16-bit value (of a duration
//   M4Image                               the hours)
//   M4ULong64                             one 64-bit value
//   all other types                       nothing (strings and decimals are
//                                         byte sequences; handles below)
// A record's matrix rows (its M4Matrix handle) turn with it; of an
// M4StatMat handle only the first 16-bit value turns; text fields, blobs
// and the other handles stay.
//
// Rows of a matrix with two or more row types: files and peers hold such
// rows in host order, because the row type ("stp", the first 16-bit
// value) has always been read as a big-endian number in both directions,
// so a host-order row never matched a row type. That stored form is kept,
// as a rule that knows its direction:
//   to stored: such rows are written untouched;
//   to host:   a row is turned only when its "stp" read big-endian is a
//              declared row type (a big-endian row written by another
//              writer); every other row is taken as already in host order.
// Turning to stored and back therefore gives the image it started from.
#pragma once

#include <bit>

#include "engine/d4desc.h"

static_assert(std::endian::native == std::endian::little, "images are turned from a little-endian host order");

enum kTurnDirection : int { kTurnToStored = 0, kTurnToHost = 1 };

// How turning treats a field of a type at offset fo of a record image (or,
// inRow, a matrix row) of the given length: an ImageLayout::Turn
// (engine/d4layout.h), or -1 when nothing turns. A field that passes the
// end turns nothing and is reported at each turn.
int FieldTurnOf(int type, int fo, int length, bool inRow);
// Turns one value in place by its type; length is not read.
void ByteTurnField(int type, int length, void* value);
// Turns a whole record image with the rows of its matrix.
void Do_ByteTurnPost(const FileDesc2* desc, void* image, kTurnDirection direction);
// Turns size bytes of rows laid out by the matrix descriptor.
void ByteTurnMatrix(const ArDesc* matrix, void* rows, int size, kTurnDirection direction);
// ByteTurnMatrix with the register's matrix; nothing without one.
void ByteTurnRow(const FileDesc2* desc, const BlockDesc* block, void* rows, int size, kTurnDirection direction);
// Turns every field of a single settings block.
void DBTurnStaticBlock(const BlockDesc* block, void* image);

// The month of a statistics matrix: its first 16-bit value, the one that
// turns with the record (host order in memory).
void SetStatMonth(int16_t* word, int month);
int GetStatMonth(const int16_t* word);
