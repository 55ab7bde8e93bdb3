// The sector cache: every sector the engine reads or writes passes through
// the cache of the thread that uses the database version. The cache is
// write-back: a written sector stays in memory, dirty, until the flush or
// until its slot is needed. Only the main thread's cache may hold dirty
// sectors. Each thread owns its cache; nothing in it is locked.
//
// Slot states:
//   free      on the free-slot list, dp -1, in no table entry;
//   clean     in the table (and on the LRU list under LRU), not dirty;
//   dirty     as clean, plus the dirty flag and a place on the dirty list;
//   kept      as clean, plus kSlotUnwritten: written out while the
//             database is damaged, when nothing reaches the file, so the
//             slot holds the only copy of its sector's bytes. Never chosen
//             as a victim; its lock bit stays set, so that the clock sweep
//             reads the slot and passes it. When every slot is kept or
//             locked the cache grows, up to kKeptGrowthBytes.
//   locked    lock count > 0 (clean or dirty): never chosen as a victim.
//             Its bit among the cache's lock bits (one per slot number) is
//             set when it is locked (D4CacheLockSlot) and cleared only by
//             the clock sweep once it finds the count back at 0: the sweep
//             takes a slot whose bit is clear without reading the slot.
// Transitions: D4SectorRead / D4SectorWrite take a free slot or evict one
// (cacheGetFree: a dirty victim is written first, in one write with its
// adjacent dirty unlocked neighbours, which stay cached clean); a miss on
// the main thread also reads the uncached sectors that follow, clean;
// flushCache writes every dirty slot in ascending sector order and leaves
// it clean; VoidCache and D4CacheDrop make slots free without writing.
// Invariants (checked by D4AssertCacheState):
//   1. dirtyCount equals the length of the dirty list, and a slot is on the
//      dirty list exactly when its dirty flag is set;
//   2. every table entry in use names a slot whose bucket is that entry's
//      index and whose dp is the entry's, and hashedCount counts them;
//   3. free slots are in no entry and are clean;
//   4. every entry in use is reached from its sector's home entry without
//      passing an empty one (linear probing);
//   5. under LRU, the LRU list holds exactly the slots in the table, its
//      links agreeing both ways;
//   6. every locked slot has its lock bit set.
//
// Sectors in the cache are untransformed; the transformation of the file
// format is applied by the physical sector writer and reader here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/d4format.h"
#include "engine/d4state.h"

struct DataBaseVersionType;
struct D4FileRange;

// The accounting size of one slot: a cache of B bytes has B / 584 slots.
constexpr int kCacheSlotBytes = 584;

struct cacheSectorType {
  // Grows whenever the slot's bytes or its sector change: bytes copied
  // out of the slot under a stamp are its bytes as long as it still
  // holds that stamp and the sector (D4SlotUnchanged).
  uint64_t stamp;
  DiskPtr dp;                  // -1 when free
  int16_t lockCount;
  uint8_t referenced;          // LRU: used since it was cached or last passed
                               // (the clock keeps its flags beside the cached bits)
  uint8_t flags;               // bit 0 dirty, bit 1 on the dirty list, bits 2
                               // and 3 kSlotLeafChecked / kSlotInnerChecked,
                               // bit 4 kSlotUnwritten
  cacheSectorType* older;      // LRU list
  cacheSectorType* newer;
  cacheSectorType* freeNext;   // free-slot list
  cacheSectorType* dirtyNext;
  cacheSectorType* dirtyPrev;
  int32_t bucket;              // its entry in the table, -1 when in none
  uint32_t number;             // its number in the cache, given when first
                               // handed out (table entries name slots by it)
  uint8_t data[kSectorSize];

  bool dirty() const { return flags & 1; }
  // Marks a slot read with lock set as dirty after its bytes were changed
  // in place; nothing when it is already dirty. Main thread only.
  void force_dirty(DataBaseVersionType* v);
  // The slot to write into: itself when dirty; in safe mode a copy on a new
  // sector (this one released); in unsafe mode itself, made dirty.
  cacheSectorType* make_writeable(DataBaseVersionType* v);
};
static_assert(sizeof(cacheSectorType) <= kCacheSlotBytes);

// A slot whose bytes hold an index node known to be well formed as a leaf
// (or an inner node): it passed the node check since it was read from the
// file, or the index wrote it. A descent then takes the node without
// checking it again. Every other change to the slot's bytes clears both
// (D4CacheBytesChanged); a slot newly filled starts without them.
constexpr uint8_t kSlotLeafChecked = 4;
constexpr uint8_t kSlotInnerChecked = 8;
// A slot cleaned while the database is damaged: its bytes never reached
// the file, which still holds the sector's older bytes (see the kept state
// above). Cleared when the slot is dropped, voided or inserted anew.
constexpr uint8_t kSlotUnwritten = 16;
// The memory a cache may add to itself to keep the sectors a damaged run
// wrote; past it a sector that needs a slot is refused (reported), never
// a fatal stop.
constexpr int64_t kKeptGrowthBytes = 256ll << 20;
// Counts every change of a cached sector's bytes and every drop of cached
// sectors: bytes copied out of sectors while the count stood still are the
// sectors' bytes as they read now (index cursors reuse their nodes on it).
// The count is kept in two parts that only grow, so their sum grows at
// every change: the changes of any thread, counted atomically, and the
// in-place changes of the main thread's dirty slots, counted by that
// thread alone with a plain increment (no locked instruction on the
// path of every index insert). Only the main thread copies bytes out of
// its own cache, so its part orders nothing for another thread.
extern std::atomic<uint64_t> gD4SectorChanges;
extern std::atomic<uint64_t> gD4MainSectorChanges;
inline uint64_t D4SectorChangeCount() {
  return gD4SectorChanges.load(std::memory_order_acquire) + gD4MainSectorChanges.load(std::memory_order_acquire);
}
inline void D4NoteSectorChange() { gD4SectorChanges.fetch_add(1, std::memory_order_acq_rel); }
// REQUIRES: the main thread (the one writer of its part).
inline void D4NoteMainSectorChange() {
  gD4MainSectorChanges.store(gD4MainSectorChanges.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}
// Gives the slot a new stamp: its bytes or its sector changed. A slot's
// stamp only grows, so it never holds a stamp it held before (a note
// names its slot, so stamps need not differ between slots).
inline void D4CacheStampChanged(cacheSectorType* s) { s->stamp++; }
// A node's bytes changed in place and it stays well formed: checks noted
// on the slot still hold, copies of its bytes are stale. REQUIRES: the
// main thread, the one that changes cached bytes in place (only its
// cache holds dirty slots).
inline void D4CacheNodePatched(cacheSectorType* s) {
  D4CacheStampChanged(s);
  D4NoteMainSectorChange();
}
// The slot's bytes changed in place: its checks are void.
inline void D4CacheBytesChanged(cacheSectorType* s) {
  s->flags &= uint8_t(~(kSlotLeafChecked | kSlotInnerChecked));
  D4CacheNodePatched(s);
}
// Counts the caches disposed of: a slot pointer kept beside a copy of its
// bytes is followed only while the count stands where it stood.
extern std::atomic<uint64_t> gD4CacheDisposals;
inline uint64_t D4CacheDisposalCount() { return gD4CacheDisposals.load(std::memory_order_acquire); }

struct CacheBlock;
struct DiskCache;

// A copy of a cached sector's bytes remembers the slot it came from: the
// copy is still the sector's bytes as that cache holds them while the
// slot holds the same sector under the same stamp, in a cache not
// disposed of since. Index and segment descents take their nodes from
// such copies instead of looking each node up again.
struct D4SlotNote {
  const DiskCache* cache = nullptr;
  const cacheSectorType* slot = nullptr;
  uint64_t stamp = 0;
  uint64_t disposals = 0;
};
inline D4SlotNote D4NoteSlot(const DiskCache* cache, const cacheSectorType* s) {
  return D4SlotNote{cache, s, s->stamp, D4CacheDisposalCount()};
}
// Whether the copy noted in n is still the bytes of sector dp in cache.
inline bool D4SlotUnchanged(const D4SlotNote& n, const DiskCache* cache, DiskPtr dp) {
  return n.slot && n.cache == cache && n.disposals == D4CacheDisposalCount() && n.slot->dp == dp &&
         n.slot->stamp == n.stamp;
}

struct DiskCache {
  int32_t bucketCount = 0;                // entries of the table (a power of two)
  int32_t slotCount = 0;
  int32_t untouchedCount = 0;             // slots never handed out (see CacheBlock)
  int32_t dirtyCount = 0;
  int32_t hashedCount = 0;                // entries in use
  // The sector table, open-addressed with linear probing: each entry holds
  // the sector number beside its slot, so a look-up reads one or two
  // neighbouring lines of the table and touches no slot it does not
  // return (slots lie 584 bytes apart, mostly out of the processor's
  // caches). Kept at most three quarters full.
  // An entry's key is its sector's dp plus one: 0 (as the table comes
  // cleared from fresh pages) is an empty entry, and no slot in the table
  // has dp kNoDp. The entry names its slot by number (eight bytes an
  // entry: a group of eight sectors' entries fills one line).
  struct TableEntry {
    uint32_t key;
    uint32_t slot;
  };
  TableEntry* table = nullptr;
  // The table's memory as allocated: the table starts at its first line
  // boundary, so that a group's entries share the fewest lines.
  void* tableMemory = nullptr;
  // Slot numbers to slots: chunk n >> kSlotChunkBits holds the slots
  // numbered from its first on. A block of slots takes whole chunks.
  cacheSectorType** chunks = nullptr;
  uint32_t chunkCount = 0;
  uint32_t chunkCapacity = 0;
  static constexpr int kSlotChunkBits = 10;
  cacheSectorType* slotAt(uint32_t n) const {
    return chunks[n >> kSlotChunkBits] + (n & ((1u << kSlotChunkBits) - 1));
  }
  // One bit per slot number, set at least while the slot is locked (see
  // the slot states): the sweep tells an unlocked victim from the bits,
  // one line for 512 slots, instead of waiting on the slot's own line (a
  // slot taken is rewritten whole, but its header's stores need not wait
  // as a read of its count does). Grown with the chunks.
  uint64_t* lockBits = nullptr;
  bool mayBeLocked(uint32_t n) const { return (lockBits[n >> 6] >> (n & 63)) & 1; }
  cacheSectorType* freeList = nullptr;
  cacheSectorType* dirtyHead = nullptr;   // most recently dirtied first
  int policy = 1;                         // kCacheLRU or kCacheClock
  DiskPtr clockHand = 0;
  cacheSectorType* lruOldest = nullptr;
  cacheSectorType* lruNewest = nullptr;
  CacheBlock* blocks = nullptr;
  uint8_t flags = 0;                      // bit 0: header changed since written
                                          // (kept as the comparison below)
  cacheSectorType** sortArray = nullptr;  // main thread: write-back order
  int32_t sortCapacity = 0;
  // The flush's sort works on each dirty slot's sector number taken out
  // beside it, so that comparing two entries reads no slot; grown to the
  // largest dirty count seen.
  struct SortEntry {
    uint32_t sector;
    cacheSectorType* slot;
  };
  SortEntry* sortEntries = nullptr;
  int32_t sortEntryCapacity = 0;
  // Between flushes the same entries note each slot as it is marked dirty
  // (D4CacheMarkDirty), with its sector number: the flush sorts the notes
  // instead of walking the dirty list, where each slot is reached through
  // the one before, one cache miss after another. A slot cleaned or
  // dropped before the flush leaves a stale note, which the flush skips
  // (the slot no longer dirty on that sector). Once the notes would
  // outgrow twice the slots, noting stops (dirtyNotesLost) and the next
  // flush walks the list.
  int32_t dirtyNoteCount = 0;
  bool dirtyNotesLost = false;
  // One bit per sector number, set while the sector is in the table: the
  // clock sweep steps over sectors not cached a word at a time instead of
  // looking each one up. Grown as higher sectors are cached.
  uint64_t* cachedBits = nullptr;
  uint32_t cachedWords = 0;
  // Sets the clock's reference flag of a sector (its bit among the
  // cachedWords words that follow the cached bits). A flag counts only
  // while the sector's cached bit is set: one set for a sector no longer
  // cached is void, as the sector is inserted with its flag set.
  void markReferenced(uint32_t sector) {
    if ((sector >> 6) < cachedWords) cachedBits[cachedWords + (sector >> 6)] |= uint64_t(1) << (sector & 63);
  }
  bool ramMode = false;                   // grows on demand, never evicts
  int64_t keptGrowth = 0;                 // bytes added to hold kept slots
  uint8_t writtenHeader[kHeaderSize] = {};  // the header as last written
  uint32_t aheadNext = 0;                 // sector after the last read ahead
  int32_t aheadWindow = 0;                // sectors read at the last miss
};

// A use of sector dp through a copy of its bytes noted with its slot (a
// cursor's saved node), taken again without a look-up: it counts as a
// hit does, so that a node used only through such copies is not taken
// for unused and evicted. Under the clock only the sector's reference
// flag is set, reading no line of the slot; under LRU the slot's own
// flag, while the note still names the sector's slot.
inline void D4CacheTouchNoted(DiskCache* c, const D4SlotNote& n, DiskPtr dp) {
  if (c->policy == kCacheClock) c->markReferenced(D4DpSector(dp));
  else if (D4SlotUnchanged(n, c, dp)) const_cast<cacheSectorType*>(n.slot)->referenced = 1;
}

// A new empty cache of that many bytes with the given policy; log asks for
// the slot and bucket counts in the log.
DiskCache* NewDiskCache(int64_t bytes, int policy, bool withSortArray, bool log);
// Frees all slot memory and the bucket array, and the cache itself.
void DisposeCache(DiskCache* cache);
// Adds the slots that fit in bytes; each is set up when first taken.
void AddMemToCache(int64_t bytes, DiskCache* cache, bool log);
// Builds the bucket array (and, when asked, the sort array) for the slots
// that fit in bytes.
void SetupCacheHash(int64_t bytes, DiskCache* cache, bool log, bool withSortArray);

// The sector's 512 bytes in the cache, or null (damage reported). With
// lock the slot is locked and returned through slot; the caller releases it
// with D4DiskInCacheRelease.
uint8_t* D4SectorRead(DiskPtr dp, bool lock, cacheSectorType** slot, DataBaseVersionType* v);
// The slot holding the sector (read into the cache when it is not there),
// not locked: valid until the next cache call. Null as D4SectorRead.
cacheSectorType* D4SectorSlot(DiskPtr dp, DataBaseVersionType* v);
// Reads up to most sectors from first on straight from the file into out
// (512 bytes each, as the cache would hold them), without caching them:
// for a long item read once, which through the cache would push out as
// many cached sectors and cost a slot, a look-up and a copy each. Stops
// before the first sector the cache holds (it may be newer than the file)
// and at the file's logical or physical end. Returns the sectors read; 0
// when none may be read this way (another thread, a cache in memory only,
// the first sector cached, a failed read): the caller reads through the
// cache, which reports any damage.
int D4SectorRunRead(DiskPtr first, int most, uint8_t* out, DataBaseVersionType* v);
// Asks the processor for the head and first bytes of sector dp, a read
// of which is likely soon: from its slot when the cache holds it (the
// slot's header and the item's head, which a read checks first), else
// from the file's mapping, which a miss copies from. Counts no use and
// changes nothing in the cache; a prefetch never faults.
void D4SectorPrefetch(DiskPtr dp, DataBaseVersionType* v);
// Raises the lock count of a slot of cache: no eviction takes it until
// it is released as often (D4DiskInCacheRelease).
inline void D4CacheLockSlot(DiskCache* cache, cacheSectorType* slot) {
  slot->lockCount++;
  cache->lockBits[slot->number >> 6] |= uint64_t(1) << (slot->number & 63);
}
// Lowers the lock count of a slot read with lock set.
void D4DiskInCacheRelease(cacheSectorType* slot, DiskPtr dp);
// Puts the 512 bytes into the cache as a dirty sector.
[[nodiscard]] bool D4SectorWrite(const uint8_t* sector, DiskPtr dp, DataBaseVersionType* v);
// While one lives on the calling thread, a sector D4SectorWrite newly takes
// into the cache enters it under the clock without its reference flag, so
// the sweep's next pass may take it. A stored item's sectors are seldom
// read again soon, while the index nodes a store changes are read at every
// store: entering flagged, the item's sectors outlasted a whole sweep and,
// in a long hold such as an import, pushed out the index nodes it kept
// changing, each written on eviction and read back for the next change.
class D4UnflaggedWrites {
 public:
  D4UnflaggedWrites();
  ~D4UnflaggedWrites();
  D4UnflaggedWrites(const D4UnflaggedWrites&) = delete;
  D4UnflaggedWrites& operator=(const D4UnflaggedWrites&) = delete;
};
// Writes every dirty slot to the file in ascending sector order.
void flushCache(DataBaseVersionType* v, DiskCache* cache);
// The dirty sectors a flush takes for another thread to write: runs in
// ascending sector order, their bytes as the file is to hold them.
struct D4HandedWrites {
  struct Run {
    uint32_t sector;
    uint32_t count;
    size_t at;    // the run's first byte in bytes
    bool joined;  // written in one with the run before, with the clean
                  // sectors between them as the file holds them
  };
  std::vector<Run> runs;
  std::vector<uint8_t> bytes;  // grown as needed and kept: runs' bytes from 0 on
  size_t used = 0;
};
// As flushCache, except that the runs it would write go into out (emptied
// first) and the slots are left clean: the caller writes them (before
// any read or write of those sectors, see D4FileWritesOnTheirWay). A
// sector past the physical end and the fillers of a growing file are
// written here.
void D4CacheTakeDirty(DataBaseVersionType* v, DiskCache* c, D4HandedWrites* out);
// The file ranges of the runs taken, adjacent runs merged; with spans the
// runs marked as joined are merged too, over the sectors between them.
std::vector<D4FileRange> D4HandedRanges(const D4HandedWrites& w, bool spans);
// Writes the runs taken to fd, handing them to the device as a flush
// does; false on the first failed write.
[[nodiscard]] bool D4WriteHandedRuns(int fd, const D4HandedWrites& w);
// Sorts the write-back entries array[low] ... array[high] by sector number.
void qsort_cst(DiskCache::SortEntry* array, int low, int high);
// Forgets every cached sector (dirty data is dropped) and empties the
// version's index-head cache.
void VoidCache(DataBaseVersionType* v, DiskCache* cache);

// ---- Engine-internal ----
cacheSectorType* D4CacheLookup(DiskCache* cache, DiskPtr dp);
// A slot for a new sector (free or evicted), or null.
cacheSectorType* D4CacheTake(DiskCache* cache, DataBaseVersionType* v);
// Links a taken slot into its bucket as dp, clean: referenced under clock,
// at the newest end of the LRU list (not yet referenced) under LRU.
void D4CacheInsert(DiskCache* cache, cacheSectorType* slot, DiskPtr dp);
void D4CacheTouch(DiskCache* cache, cacheSectorType* slot);
// Marks a slot dirty (main thread only; fatal 112 when already dirty).
void D4CacheMarkDirty(DiskCache* cache, cacheSectorType* slot);
// Drops a sector from the cache without writing it.
void D4CacheDrop(DiskCache* cache, DiskPtr dp);
// Takes a clean, unlocked slot out of the table (and the LRU list) with
// its bytes as they are: no look-up finds it and no eviction takes it
// until D4CacheInsert puts it back, under the same or another sector.
// REQUIRES: the main thread; the slot is in the table, clean and not
// locked.
void D4CacheDetach(DiskCache* cache, cacheSectorType* slot);
// Whether the header changed since it was last written.
bool D4HeaderDirty(const DataBaseVersionType* v);
// Notes the header as written.
void D4HeaderWritten(const DataBaseVersionType* v);
// Physical sector I/O with the transformation and the growth rule.
void D4PhysSectorWrite(const uint8_t* sector, DiskPtr dp, DataBaseVersionType* v);
[[nodiscard]] bool D4PhysSectorRead(uint8_t* out, DiskPtr dp, DataBaseVersionType* v);
// Checks the invariants above; fatal on a breach.
void D4AssertCacheState(const DiskCache* cache);
// A seam for tests of the victim choice: when set, each clock sweep starts
// after the sector it names (taken modulo last + 1, last the file's last
// sector) instead of after the sector taken last. Wherever the sweep
// starts, it takes only a slot it may take, so no choice may damage data.
using D4ClockStartHook = uint32_t (*)(uint32_t last);
void D4SetClockStartHook(D4ClockStartHook hook);
