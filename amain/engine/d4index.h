// Index heads and the index of indexes.
//
// Index node (504 data bytes of a single-sector item, big-endian; frozen):
//   0..1 atom count (signed), 2..3 zero, 4..7 total count (leaf atoms
//   below), 8.. the atoms back to back in ascending key order;
//   atom: 0..3 child (-1 in a leaf), 4..7 count (1 in a leaf, else the
//         child's total), 8..11 record id (inner: of the child's first
//         atom), 12..13 payload length P, 14..15 key length K (0: the key
//         is not stored), 16.. P bytes: K key bytes (then, in leaves of
//         simple registers, the record's simple form).
//
// Index head (a 12-byte segment, big-endian; frozen):
//   0..3 levels (1..59), 4..7 root node, 8..9 language mode, 10..11 zero.
//
// Index of indexes: a tree of the same nodes whose levels and root stand in
// the database header (offsets 108 and 112). Leaf atom: record id = the
// head's segment id, P = K = the name's length + 1 rounded up to 4, key =
// the full index name as a length-byte string, zero-filled. Ordered by
// strpcomp of the names.
//
// Each database version caches 500 heads (slots 1..500), hashed by name
// (FNV-1a folded to 256 buckets) and kept in order of use; a changed
// head is written back when its slot is reused and at every commit.
// Heads read from the file are checked (levels 1..59, root inside the
// file); a bad head is damage and the index counts as missing.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/d4format.h"

struct DataBaseVersionType;
struct KeyDesc;

constexpr int kIndexNodeBytes = 504;
constexpr int kIndexAtomHeader = 16;
constexpr int kIndexHeadBytes = 12;

// Copies a node's 504 bytes in 16-byte moves: as one fixed-size copy the
// compiler emits a string move, whose start-up costs more than the copy.
inline void D4CopyNodeBytes(uint8_t* to, const uint8_t* from) {
  using Chunk = unsigned char __attribute__((vector_size(16)));
  static_assert(kIndexNodeBytes == 31 * 16 + 8);
#pragma GCC unroll 31
  for (int i = 0; i < 31; i++) {
    Chunk c;
    __builtin_memcpy(&c, from + 16 * i, 16);
    __builtin_memcpy(to + 16 * i, &c, 16);
  }
  uint64_t tail;
  __builtin_memcpy(&tail, from + 496, 8);
  __builtin_memcpy(to + 496, &tail, 8);
}

// Stores an empty node (atom count 0, total count 0) as a new single-sector
// item: the first node of the index of indexes. Its pointer, or -1.
DiskPtr FirstIni(DataBaseVersionType* v);
// Empties the version's index-head cache: no slot set up (each of the
// 500 is set up, unknown, when the cache first needs it), all 256 buckets
// empty.
void VoidKeyMaster(DataBaseVersionType* v);
// Writes the head of a slot at once (a failure is fatal).
void D4WriteIndexHead(int slot, DataBaseVersionType* v);
// Writes back every changed index head.
void D4FlushIndRecs(DataBaseVersionType* v);

// Finds or claims the slot of a name and company; true only when the slot
// holds a looked-up head.
bool FindIndexHeadCache(const unsigned char* name, int company, int* slot, DataBaseVersionType* v);
// Makes the slot the most recently used.
void kmapTouch(int slot, DataBaseVersionType* v);
// True when the head exists (or was created) and *slot holds it. noteChange
// notes the database's current sequence in the slot.
bool FindIndexHeadUC(const unsigned char* name, KeyDesc* kd, bool create, bool noteChange, int company, int* slot,
                     DataBaseVersionType* v);
// The sequence noted in the head's slot, else the current one.
m4sequence GetIndexDBVer(const unsigned char* name, int company, DataBaseVersionType* v);
// Switches the thread's character tables to the head's language mode;
// whether the mode changed.
bool SetIndexLangmode(const unsigned char* name, int company, DataBaseVersionType* v);
// The head's language mode; none when the index has no head.
std::optional<int> D4IndexLangMode(const unsigned char* name, int company, DataBaseVersionType* v);
// Switches the thread's character tables to a head's language mode as
// D4IndexLangMode gave it (none leaves them); whether the mode changed.
bool D4UseIndexLangMode(std::optional<int> mode);

// Searches the index of indexes: *segment is the head's segment id when
// found. outName (91 bytes) receives the entry at or before the name, and
// *position the number of entries before it.
bool IniFind2Key(const unsigned char* name, int32_t* segment, DataBaseVersionType* v, unsigned char* outName,
                 int32_t* position);
// Whether name exists; name becomes the entry at or before it (unchanged
// when none), *position the number of entries before that entry.
bool ReadFirstIndex(unsigned char* name, int32_t* position);
// The name of entry n (0-based); false when there is none.
bool ReadLogicalIndex(unsigned char* name, int32_t n);

// A change stamp never given before in this process (thread-safe). Every
// change of an index tree gives its head slot a new one, and so does every
// (re)filling of a slot: a cursor whose noted stamp still equals its
// head's stands on an unchanged tree.
uint64_t D4NewIndexStamp();

// Stand-by entry points of the index layer.
inline void D4IndexInit() {}
inline void D4IndexCreate() {}
