// Index heads and the index of indexes: the parts the lower engine layers
// call. The node format is that of every index: 504 data bytes of a
// single-sector item, big-endian:
//   0..1 atom count (signed), 2..3 unused, 4..7 total count, 8.. atoms;
//   atom: 0..3 child (-1 in a leaf), 4..7 count, 8..11 record id,
//         12..13 payload length P, 14..15 key length K, 16.. P bytes.
#pragma once

#include "engine/d4format.h"

struct DataBaseVersionType;

constexpr int kIndexNodeBytes = 504;
constexpr int kIndexAtomHeader = 16;

// Stores an empty node (atom count 0, total count 0) as a new single-sector
// item: the first node of the index of indexes. Its pointer, or -1.
DiskPtr FirstIni(DataBaseVersionType* v);
// Empties the version's index-head cache: slots 1..500 chained in order,
// every slot unknown, all 256 buckets empty.
void VoidKeyMaster(DataBaseVersionType* v);
// Writes back every changed index head (none are kept changed yet).
void D4FlushIndRecs(DataBaseVersionType* v);
