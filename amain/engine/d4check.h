// Consistency check of a database file, run on the file itself (read-only,
// independent of the engine's caches and state): walks the segment tree and
// every segment's chain, the index of indexes and the indexes it names, and
// the free list or the bitmap, and checks that they are disjoint and lie
// inside the file. Sectors that nothing claims are lost space (after a
// crash, sectors that were pending), counted but not an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct D4CheckResult {
  bool opened = false;          // the file could be read at all
  int64_t sectors = 0;          // the logical end, in sectors
  int64_t used = 0;             // claimed by the header, trees and items
  int64_t freeSectors = 0;      // in the free list or clear in the bitmap
  int64_t leaked = 0;           // claimed by nothing
  int32_t segments = 0;         // live segments found in the tree
  std::vector<std::string> errors;    // overlaps, bad links, bad counts
  std::vector<std::string> warnings;  // counters that a crash may leave behind
  std::vector<uint8_t> owner;         // what each sector below the logical end holds
  // Every disk pointer the walk followed, except the free list's: where it
  // is kept (sector 0: the header, offset into the 504 header bytes; else
  // the byte offset in the sector as read, after the transformation).
  struct Ref {
    uint32_t sector;
    uint16_t offset;
  };
  std::vector<Ref> refs;
  bool ok() const { return opened && errors.empty(); }
};

// What a sector holds (D4CheckResult::owner).
enum D4SectorOwner : uint8_t {
  kOwnNothing = 0,
  kOwnReserved,     // header or bitmap
  kOwnTreeNode,
  kOwnItem,
  kOwnIndexNode,
  kOwnFreePage,
  kOwnFreeEntry,
};

// Every index entry must name a stored segment, and no record stands twice
// in one index (simple registers' entries, record id 0, aside).
D4CheckResult D4CheckDatabase(const char* path);
// The same without the entries' record numbers held against the segments:
// for trees whose entries carry numbers of their own (the index layer's
// tests).
D4CheckResult D4CheckDatabaseForm(const char* path);

struct FileDesc2;
struct BlockDesc;
// The same, and the records of the given registers against their indexes:
// every record of a register (in any company) unpacks and stands in each
// index of its keys under its key (built in the index's language mode) and
// record id, and its sequence entry matches its segment; every entry of
// those indexes names a live record of its register and company with that
// key (simple registers: the record in the entry gives the entry's key).
// With registers or blocks given, every entry of the "Blocks" index names
// a block segment of that name and company, and every block segment has
// its entry.
D4CheckResult D4CheckDatabase(const char* path, const std::vector<FileDesc2*>& registers,
                              const std::vector<BlockDesc*>& blocks);
