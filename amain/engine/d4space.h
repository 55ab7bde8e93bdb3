// The space tool: lists how the database file's sectors are used, zeroes
// or recovers the sectors nothing reaches ("lost" sectors, left by a
// crash), run by its command-line option on an open database. It raises no
// m4sequence and appends no journal commit.
#pragma once

#include <cstdint>

// kListGarbageType
enum : int {
  kGarbageList = 1,        // --list-garbage
  kGarbageZero = 2,        // --zero-garbage
  kGarbageRecover = 3,     // --recover-garbage
  kGarbageCompact = 4,     // --compact-qdb
  kGarbageRecoverAndCompact = 5,  // --recover-and-compact
};

// kSectorUsage: the listing's kinds.
enum : int {
  kUseSegmentTree = 0,
  kUseRecordStorage,
  kUseIndex,
  kUseFree,
  kUseOther,
  kUseLost,
  kUseRecoverable,
  kUseKinds,
};

struct D4SpaceResult {
  bool done = false;                // false: refused (the reason is logged)
  long long total = 0;              // sectors below the logical end
  long long counts[kUseKinds] = {};
  // Of the index sectors: the bytes their nodes use (the 8-byte node head
  // and the atoms), against counts[kUseIndex] * 504 when full.
  long long indexBytesUsed = 0;
  // Compaction: the sectors moved, the pointers changed in sectors that
  // stay (or the header), and the index roots changed in head records.
  long long moved = 0;
  long long patched = 0;
  long long rootsMoved = 0;
};

// Runs the tool in the given mode (other values list) on the open
// database. Refuses, before writing anything, a database whose structure
// the check finds inconsistent. Its work queues are bin files made beside
// the database file and removed before it returns. Compaction stops, the
// file left as it was, when the free sectors run out before everything
// above the new end has a place. A compaction whose file cannot be opened
// again at its end (its name no longer leads to it, or the open is
// refused) fails too, logged: the file is whole as its last flush left it,
// and the engine holds no file, so that closing it writes nothing.
D4SpaceResult ListGarbage(int mode);

// The size of the slice of the file each work-queue bin covers: the
// cache's size less 10 MiB, at least 50 MiB.
uint64_t D4SpaceBinSize(int64_t cacheBytes);
