// The stored form of settings blocks: a single block's image and a row
// block's rows, as kept in the database, in journal entries and on the
// wire. Images given to the packers and filled by the unpackers are in
// stored byte order (see d4pack.h). Integers are big-endian.
//
// Single-block form (frozen):
//   u32 n                 fields written: the block's field count less the
//                         trailing fields at their default
//   field 0 .. n-1        each as in the record form (d4pack.h), except
//                         that every text type is plain text (never the
//                         percentage form) and every handle type is a blob
// Unpacking reads min(n, field count) fields and gives the fields after
// them their defaults; stored fields past the block's field count are not
// read. A negative n is damage.
//
// Row-block form (frozen): the matrix form of d4pack.h over the block's
// row table (FF FF FF FF alone: no rows).
#pragma once

#include <cstdint>

struct BlockDesc;
struct handle_dummy_struct;

// A new handle of exactly the packed size; null when the image cannot be
// stored (a text over 10000 bytes: logged).
handle_dummy_struct* D4SBlockPack(const BlockDesc* block, const void* image);
// Fills the image from the packed bytes; false on damage (tolerant: only
// refused, else reported as damage), the image then partly filled.
[[nodiscard]] bool D4SBlockUnpack(const BlockDesc* block, void* image, const void* packed, int32_t size,
                                  bool tolerant);
// The rows (rowsSize bytes, null for none) in the row-block form; null when
// refused (logged).
handle_dummy_struct* D4HBlockPack(const BlockDesc* block, const void* rows, int32_t rowsSize);
// Replaces *rows (freed first) with the unpacked rows, null for none;
// false on damage, *rows then null.
[[nodiscard]] bool D4HBlockUnpack(const BlockDesc* block, handle_dummy_struct** rows, const void* packed,
                                  int32_t size, bool tolerant);
