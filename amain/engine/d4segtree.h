// The segment tree: maps a segment number (record ids are segment numbers)
// to the disk pointer of the first sector of its chain. Numbers come in
// increasing order from the header's counter, so the tree only grows at its
// right edge: a store appends to the rightmost leaf and a full node is never
// split in half, a fresh node is started beside it.
//
// Node (500 bytes, stored as a single-sector item, big-endian):
//   0..1       entry count n, 0..62
//   2..3       zero
//   4 + 8i     entry i: disk pointer (leaf: the segment; inner: a child)
//   8 + 8i     entry i: key (leaf: the segment number; inner: the child's
//              entry-0 key)
// Keys ascend within a node and from node to node; at most 50 levels.
// Header words: 4 levels, 8 root, 12 segment counter, 16 live segments,
// 108 and 112 the index of indexes (set when the tree is created).
//
// Every changing operation runs between D4DiskHold and D4DiskFlush; a node
// rewrite may move the node (copy-on-write in safe mode), and the move is
// carried up to the parent and, at the top, to the header's root pointer.
// Nodes read from the file are checked (entry count, first keys) and a bad
// node is reported as damage, never followed blindly.
#pragma once

#include <cstdint>

#include "engine/d4format.h"

struct DataBaseVersionType;
struct handle_dummy_struct;
struct FileDesc2;
struct BlockDesc;

constexpr int kSegNodeBytes = 500;
constexpr int kSegNodeEntries = 62;

// Segment types.
enum : int16_t { kSegInternal = 0, kSegRecord = 1, kSegBlock = 2 };

void D4SegInit();
// Creates the database file and an empty tree; 1 on success, 0 on failure.
[[nodiscard]] uint8_t D4SegmentCreate(const unsigned char* path, DataBaseVersionType* v);
// Opens the database (D4DiskOpen's results); a file whose creation never
// committed counts as missing (1).
[[nodiscard]] int16_t D4SegmentOpen(const unsigned char* path, DataBaseVersionType* v, bool flag);
void D4SegmentClose(DataBaseVersionType* v);
// Rebuilds the table of rightmost nodes.
void ReadLastNodes(DataBaseVersionType* v);
int32_t D4NextSegmentNr(DataBaseVersionType* v);
void GetNextRecid(int32_t* out);
// Stores size bytes as a new segment. *number: the number to use while the
// journal is replayed, else -1; on return the segment's number or -1.
void D4SegmentStore(const void* data, int32_t size, int16_t type, const char* name, m4sequence seq,
                    int32_t* number, int16_t company, DataBaseVersionType* v);
[[nodiscard]] uint8_t D4SegmentUpdate(int32_t number, const void* data, int32_t size, int16_t type,
                                      const char* name, m4sequence seq, int16_t company, DataBaseVersionType* v);
// Sets index (entry in the leaf, -1 absent) and pointer (-1 absent or on
// error); with wantPath fills the path table.
void FindSegment(int32_t number, int16_t* index, DiskPtr* pointer, DataBaseVersionType* v, bool wantPath,
                 bool errorsTolerated);
// 1 when read (or absent: the buffer is left as it was), 0 on a failed read.
[[nodiscard]] uint8_t D4SegmentRead(int32_t number, void* buffer, int32_t size, DataBaseVersionType* v);
int32_t D4SegmentGetSize(int32_t number, DataBaseVersionType* v);
m4sequence D4SegmentGetSequence(FileDesc2* reg, BlockDesc* block, int32_t number);
void D4SegmentRelease(int32_t number, DataBaseVersionType* v, bool errorsTolerated);
bool D4SegmentExists(DataBaseVersionType* v, int32_t number);
// The segment in a new handle (size 0: all of it), or null. Free with m4free.
handle_dummy_struct* D4SegmentHRead(int32_t number, int32_t size, m4sequence* seq, int16_t* type,
                                    FileDesc2** reg, DataBaseVersionType* v, bool errorsTolerated);
void D4VerifySegmentTree();
