#include "engine/d4cache.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "base/m4alloc.h"
#include "base/m4crash.h"
#include "base/m4exit.h"
#include "base/m4handover.h"
#include "base/m4thread.h"
#include "engine/d4damage.h"
#include "engine/d4file.h"
#include "engine/d4index.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

// A block of slots: its link, then the slots. Slots from `used` on have
// never been handed out and their memory never touched: a slot is set up
// when first taken, so a large cache costs page faults only as it fills.
struct CacheBlock {
  CacheBlock* next;
  bool mapped;     // from the large-block source, never given back
  uint32_t firstNumber;  // the number of its first slot
  int32_t count;
  int32_t used;    // slots handed out at least once
  cacheSectorType slots[1];
};

namespace {

constexpr int64_t kOrdinaryLimit = 104857600;   // one ordinary block up to this
constexpr int64_t kLargeBlockMax = 64ll << 20;  // large blocks of at most 64 MiB
constexpr int kRunSectors = 256;                // sectors per coalesced write
// Clean sectors a flush writes at most to join two runs: up to five whole
// 4 KB pages of the file between the pages of two dirty sectors. The
// device takes a few contiguous requests faster than many small ones
// (a commit's copies lie in runs of a few pages with short gaps between,
// and the device flush after the writes waits on each request), and a
// few clean pages more cost little beside a request: joined over two
// pages at most, a commit updating an indexed field of a thousand records
// took a quarter longer, and joined over none, half as long again. A clean
// sector is written with the very bytes the file holds: the format already
// relies on a sector write leaving either its old or its new bytes (the
// header sector is rewritten in place at every commit), and here both are
// the same, so no committed sector can change.
constexpr uint32_t kBridgeSectors = 6 * 4096 / kSectorSize - 1;
// The sectors (256 KB) a flush writes before it hands the span of the file
// they lie in (from the first sector written since the last hand-over to
// the end of the last run) to the device while it goes on writing: the
// device works on it meanwhile, and the device flush at the end has less
// left to wait for and to start itself on the main thread (handed over a
// megabyte at a time, up to a megabyte of a large commit's writes was
// still started there, after the writes instead of beside them). Counted
// in sectors written, not in the span: a small commit's few sectors lie
// spread over the file, and handing them over early only made a second
// thread start the writes the device flush starts a moment later anyway.
constexpr uint32_t kKickSectors = (1u << 18) / kSectorSize;
// A file of this many sectors (4 MB) or more grows ahead of an appending
// write by this share of itself (at most kFillerRun sectors).
constexpr uint32_t kGrowAheadFrom = 8192;
constexpr uint32_t kGrowAheadShare = 32;
constexpr int kReadAhead = 64;                  // sectors read at most per cache miss
constexpr int kReadAheadStart = 8;              // ... at the first miss in sequence
constexpr uint32_t kReadAheadGap = 8;           // sectors a miss in sequence may skip

const char kAllLocked[] =
    "Out of cache memory, all sectors are locked, try increasing massive cache, exiting now to avoid "
    "db-corruption";

// The home entry of a sector: sectors are hashed in aligned groups of
// eight, a group's sectors taking neighbouring entries (two lines of the
// table) and the groups spread evenly over the table by a multiplicative
// hash of the group's number. The records and nodes a read goes through
// mostly lie near each other in the file, so their look-ups share lines
// of a table of megabytes instead of each missing the processor's caches.
// (Hashed as the disk pointer, the number shifted up by 9 bits, the
// multiplier lost its top bits, and the runs of taken entries a look-up or
// a removal walks grew long.)
uint32_t home_of(const DiskCache* c, DiskPtr d) {
  const uint32_t sector = D4DpSector(d);
  const uint32_t groups = uint32_t(c->bucketCount) >> 3;
  const uint32_t g = uint32_t((uint64_t((sector >> 3) * 0x9E3779B1u) * uint64_t(groups)) >> 32);
  return (g << 3) | (sector & 7);
}

// Makes a table of at least that many entries (a power of two) and puts
// the hashed slots of the old one into it.
void resize_table(DiskCache* c, int64_t entries);

// The array of cached bits holds twice cachedWords words: the cached bits,
// then the clock's reference flags, one bit per sector number likewise.
// The clock sweep passes referenced sectors a word at a time on these
// bits alone, without looking up each slot and reading its flag (two
// cache misses per sector passed, in a cache of tens of megabytes). A
// reference bit counts only while its sector's cached bit is set: a
// sector is inserted with its bit set, so a stale one never survives.
uint64_t* ref_bits(const DiskCache* c) { return c->cachedBits + c->cachedWords; }

void set_cached_bit(DiskCache* c, uint32_t sector) {
  uint32_t word = sector >> 6;
  if (word >= c->cachedWords) {
    uint32_t words = c->cachedWords ? c->cachedWords : 64;
    while (words <= word) words *= 2;
    auto* bits = static_cast<uint64_t*>(m4zalloc(2 * size_t(words) * sizeof(uint64_t)));
    if (c->cachedBits) {
      std::memcpy(bits, c->cachedBits, size_t(c->cachedWords) * sizeof(uint64_t));
      std::memcpy(bits + words, ref_bits(c), size_t(c->cachedWords) * sizeof(uint64_t));
    }
    m4zfree(c->cachedBits);
    c->cachedBits = bits;
    c->cachedWords = words;
  }
  c->cachedBits[word] |= uint64_t(1) << (sector & 63);
}

void set_ref_bit(DiskCache* c, uint32_t sector) {
  if ((sector >> 6) < c->cachedWords) ref_bits(c)[sector >> 6] |= uint64_t(1) << (sector & 63);
}

void clear_cached_bit(DiskCache* c, uint32_t sector) {
  if ((sector >> 6) < c->cachedWords) c->cachedBits[sector >> 6] &= ~(uint64_t(1) << (sector & 63));
}

bool cached_bit(const DiskCache* c, uint32_t sector) {
  return (sector >> 6) < c->cachedWords && (c->cachedBits[sector >> 6] >> (sector & 63)) & 1;
}

// The lowest cached sector number from first up to last, or kNoSector.
constexpr uint32_t kNoSector = 0xFFFFFFFFu;
uint32_t next_cached(const DiskCache* c, uint32_t first, uint32_t last) {
  uint32_t word = first >> 6;
  if (first > last || word >= c->cachedWords) return kNoSector;
  uint64_t bits = c->cachedBits[word] & (~uint64_t(0) << (first & 63));
  for (;;) {
    if (bits) {
      uint32_t at = (word << 6) + uint32_t(__builtin_ctzll(bits));
      return at <= last ? at : kNoSector;
    }
    if (++word >= c->cachedWords || (word << 6) > last) return kNoSector;
    bits = c->cachedBits[word];
  }
}

// Puts slot s (not in the table) in the table under s->dp.
void table_put(DiskCache* c, cacheSectorType* s) {
  if (int64_t(c->hashedCount + 1) * 3 > int64_t(c->bucketCount) * 2) resize_table(c, int64_t(c->bucketCount) * 2);
  uint32_t mask = uint32_t(c->bucketCount - 1);
  uint32_t i = home_of(c, s->dp);
  while (c->table[i].key != 0) i = (i + 1) & mask;
  c->table[i].key = uint32_t(s->dp) + 1;
  c->table[i].slot = s->number;
  s->bucket = int32_t(i);
  c->hashedCount++;
  set_cached_bit(c, D4DpSector(s->dp));
}

void resize_table(DiskCache* c, int64_t entries) {
  int32_t size = 16;
  while (size < entries) size *= 2;
  DiskCache::TableEntry* old = c->table;
  void* oldMemory = c->tableMemory;
  int32_t oldSize = c->bucketCount;
  constexpr uintptr_t kLine = 64;
  c->tableMemory = m4zalloc(size_t(size) * sizeof(DiskCache::TableEntry) + kLine);
  c->table = reinterpret_cast<DiskCache::TableEntry*>((uintptr_t(c->tableMemory) + kLine - 1) & ~(kLine - 1));
  c->bucketCount = size;
  c->hashedCount = 0;
  for (int32_t i = 0; i < oldSize; i++)
    if (old[i].key != 0) table_put(c, c->slotAt(old[i].slot));
  m4zfree(oldMemory);
}

void lru_unlink(DiskCache* c, cacheSectorType* s) {
  if (s->older) s->older->newer = s->newer;
  else if (c->lruOldest == s) c->lruOldest = s->newer;
  if (s->newer) s->newer->older = s->older;
  else if (c->lruNewest == s) c->lruNewest = s->older;
  s->older = s->newer = nullptr;
}

void lru_push_newest(DiskCache* c, cacheSectorType* s) {
  s->older = c->lruNewest;
  s->newer = nullptr;
  if (c->lruNewest) c->lruNewest->newer = s;
  c->lruNewest = s;
  if (!c->lruOldest) c->lruOldest = s;
}

void dirty_unlink(DiskCache* c, cacheSectorType* s) {
  if (s->dirtyPrev) s->dirtyPrev->dirtyNext = s->dirtyNext;
  else if (c->dirtyHead == s) c->dirtyHead = s->dirtyNext;
  if (s->dirtyNext) s->dirtyNext->dirtyPrev = s->dirtyPrev;
  s->dirtyNext = s->dirtyPrev = nullptr;
  s->flags &= uint8_t(~2);
}

// Takes a slot out of the table; the entries after it in its run move back
// so that every entry stays reachable from its home without a gap. Each
// entry's home comes from the sector number the table holds beside the
// slot: a run is walked on the table's lines alone, without reading the
// slots (one cache miss each) it passes.
void entry_unlink(DiskCache* c, cacheSectorType* s, uint32_t entry);
void bucket_unlink(DiskCache* c, cacheSectorType* s) {
  if (s->bucket >= 0) entry_unlink(c, s, uint32_t(s->bucket));
}

// As bucket_unlink, the slot's entry given: a victim the sweep found in
// the table is taken out without reading the slot's fields first.
void entry_unlink(DiskCache* c, cacheSectorType* s, uint32_t entry) {
  uint32_t mask = uint32_t(c->bucketCount - 1);
  uint32_t hole = entry;
  const uint32_t sector = D4DpSector(DiskPtr(c->table[entry].key - 1));
  for (uint32_t i = (hole + 1) & mask; c->table[i].key != 0; i = (i + 1) & mask) {
    uint32_t home = home_of(c, DiskPtr(c->table[i].key - 1));
    // The entry may fill the hole when its home is not inside (hole, i].
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      c->table[hole] = c->table[i];
      c->slotAt(c->table[hole].slot)->bucket = int32_t(hole);
      hole = i;
    }
  }
  c->table[hole].key = 0;
  c->table[hole].slot = 0;
  c->hashedCount--;
  clear_cached_bit(c, sector);
  s->bucket = -1;
}

void reset_slot(cacheSectorType* s) {
  D4CacheStampChanged(s);
  s->dp = kNoDp;
  s->lockCount = 0;
  s->referenced = 0;
  s->flags = 0;
  s->older = s->newer = nullptr;
  s->freeNext = nullptr;
  s->dirtyNext = s->dirtyPrev = nullptr;
  s->bucket = -1;
}

void push_free(DiskCache* c, cacheSectorType* s) {
  s->freeNext = c->freeList;
  c->freeList = s;
}

// A slot cleaned while the database is damaged: nothing reached the file,
// so the slot is kept until the run ends (see the kept state). Its lock
// bit makes the clock sweep read the slot, which then passes it.
void keep_unwritten(DiskCache* c, cacheSectorType* s) {
  s->flags |= kSlotUnwritten;
  c->lockBits[s->number >> 6] |= uint64_t(1) << (s->number & 63);
}

// Writes a dirty slot's sector and leaves it clean.
void write_back(DiskCache* c, cacheSectorType* s, DataBaseVersionType* v) {
  D4PhysSectorWrite(s->data, s->dp, v);
  s->flags &= uint8_t(~1);
  c->dirtyCount--;
  dirty_unlink(c, s);
  if (D4E().damaged) keep_unwritten(c, s);
}

void write_fillers(DataBaseVersionType* v, uint32_t last);

// How write_ascending may join two runs of dirty sectors: not at all, over
// sectors checked not to be dirty, or over any sectors between two of the
// slots given because every dirty slot of the cache is among them.
enum class Bridge { kNone, kChecked, kAllDirtyGiven };

// The span of fd written and not yet handed to the device: from the first
// sector of the first run since the last hand-over up to the end of the
// last run, sector numbers ascending as the runs are; it is handed over
// once kKickSectors were written in it.
struct WriteOutSpan {
  int fd;
  uint32_t from = 0, end = 0, written = 0;
  void Wrote(uint32_t first, uint32_t count) {
    if (end == 0) from = first;
    end = first + count;
    written += count;
    if (written >= kKickSectors) Kick();
  }
  void Kick() {
    if (end > from) D4FileStartWriteOutOn(fd, D4SectorDp(from), uint64_t(end - from) * kSectorSize);
    from = end;
    written = 0;
  }
};

// The span of the file the writes on eviction reached since it was last
// handed to the device: from the lowest sector written to the end of the
// highest. An eviction writes a run of a sector or a few, anywhere in the
// file; handed over run by run, each cost the main thread a wake-up of the
// write-out thread and the kernel a start of its own, more than the write.
// The span goes once kKickSectors were written in it. Main thread only
// (only its cache holds dirty sectors).
struct EvictionSpan {
  int fd = -1;
  uint32_t from = 0, end = 0, written = 0;
  void Wrote(int file, uint32_t first, uint32_t last, uint32_t count) {
    if (file != fd || written == 0) {
      fd = file;
      from = first;
      end = last;
      written = 0;
    }
    from = std::min(from, first);
    end = std::max(end, last);
    written += count;
    if (written < kKickSectors) return;
    D4FileStartWriteOutOn(fd, D4SectorDp(from), uint64_t(end - from) * kSectorSize);
    written = 0;
  }
};
EvictionSpan g_evictionSpan;

// Whether the sectors from first up to (not including) end may be written
// again as the file holds them, to join two runs of dirty sectors into one
// write: none of them may be dirty in the cache (a dirty one is newer than
// the file, or, left out of a write on eviction, still changing in place).
// checked: that is known already (they lie between two dirty sectors of a
// flush that writes every dirty slot). Their bytes are then read from the
// file into to, as stored.
bool read_gap(DiskCache* c, uint32_t first, uint32_t end, uint8_t* to, bool checked) {
  // Only sectors the cache holds can be dirty: the others are stepped over
  // by the cached bits, without a look-up each.
  if (!checked)
    for (uint32_t at = next_cached(c, first, end - 1); at != kNoSector; at = next_cached(c, at + 1, end - 1)) {
      const cacheSectorType* s = D4CacheLookup(c, D4SectorDp(at));
      if (s && s->dirty()) return false;
    }
  int bytes = int(end - first) * kSectorSize;
  if (D4FileReadAt(to, D4SectorDp(first), bytes) != bytes) return false;
  D4CountJoinSectors(end - first);
  return true;
}

// Writes dirty slots given in ascending sector order and leaves them clean.
// Runs of adjacent sectors inside the written part of the file go out in
// one write each, and with bridge two runs a few sectors apart go out as
// one, the sectors between them written again as the file holds them (a
// system call saved is worth more than the bytes); a sector past the
// physical end takes the growth path.
// With handed, the runs go into it instead of to the file, and runs a few
// sectors apart are only marked as joined (D4WriteHandedRuns joins them).
void write_ascending(DataBaseVersionType* v, DiskCache* c, cacheSectorType** slots, int n, Bridge bridge,
                     D4HandedWrites* handed = nullptr) {
  D4Engine& e = D4E();
  static uint8_t ownRun[kRunSectors * kSectorSize];
  uint8_t* run = ownRun;
  // A run taken is built in place at the end of the bytes taken so far.
  auto room = [&]() {
    if (!handed) return;
    const size_t need = handed->used + size_t(kRunSectors) * kSectorSize;
    if (handed->bytes.size() < need) handed->bytes.resize(std::max(need, handed->bytes.size() * 2));
    run = handed->bytes.data() + handed->used;
  };
  room();
  // Taken runs are not joined here: a run that may be joined to the one
  // before over clean sectors is marked so, and the writer reads those
  // sectors from the file (until they are written, no write of this
  // process reaches them). The span of joined runs begins at spanStart.
  bool joinNext = false;
  uint32_t spanStart = 0;
  int runLen = 0;
  uint32_t runStart = 0;
  bool plain = v->header[kHdrPlainStorage] == 1;
  WriteOutSpan writeOut{D4Thread().dbfd};
  uint32_t appended = 0;  // sectors written at the physical end
  auto put_run = [&]() {
    if (runLen == 0) return;
    if (!e.damaged && handed) {
      handed->runs.push_back({runStart, uint32_t(runLen), handed->used, joinNext});
      handed->used += size_t(runLen) * kSectorSize;
      room();
    } else if (!e.damaged) {
      D4FileWrite(run, D4SectorDp(runStart), runLen * kSectorSize);
      writeOut.Wrote(runStart, uint32_t(runLen));
    }
    runLen = 0;
    joinNext = false;
  };
  // Slots lie scattered in memory, mostly out of the processor's caches:
  // the ones a few places ahead are fetched while this one is copied.
  constexpr int kFetchAhead = 8;
  for (int i = 0; i < n; i++) {
    if (i + kFetchAhead < n) {
      const char* ahead = reinterpret_cast<const char*>(slots[i + kFetchAhead]);
      for (size_t off = 0; off < sizeof(cacheSectorType); off += 64) __builtin_prefetch(ahead + off);
    }
    cacheSectorType* s = slots[i];
    if (!s->dirty()) D4HandleError(kDiskErrDirtyList);
    uint32_t sector = D4DpSector(s->dp);
    uint32_t physEnd = D4DpSector(D4Hdr32(v, kHdrPhysicalEnd));
    const uint32_t runEnd = runStart + uint32_t(runLen);
    if (handed) {
      if (bridge == Bridge::kAllDirtyGiven && runLen > 0 && sector > runEnd && sector - runEnd <= kBridgeSectors &&
          sector < physEnd && sector - spanStart < uint32_t(kRunSectors) && !e.damaged) {
        put_run();
        joinNext = true;
      }
    } else if (bridge != Bridge::kNone && runLen > 0 && sector > runEnd && sector - runEnd <= kBridgeSectors &&
               sector < physEnd && runLen + int(sector - runEnd) < kRunSectors && !e.damaged &&
               read_gap(c, runEnd, sector, run + runLen * kSectorSize, bridge == Bridge::kAllDirtyGiven)) {
      runLen += int(sector - runEnd);
    }
    bool inRun = runLen > 0 && sector == runStart + uint32_t(runLen) && runLen < kRunSectors &&
                 (!handed || sector - spanStart < uint32_t(kRunSectors));
    if (sector > physEnd || !inRun) put_run();
    if (sector > physEnd) {
      D4PhysSectorWrite(s->data, s->dp, v);
    } else {
      if (runLen == 0) {
        runStart = sector;
        if (!joinNext) spanStart = sector;
      }
      uint8_t* at = run + runLen * kSectorSize;
      std::memcpy(at, s->data, kSectorSize);
      if (!plain) D4TransformOut(at, s->dp);
      runLen++;
      if (sector == physEnd) {
        D4SetHdr32(v, kHdrPhysicalEnd, D4SectorDp(sector + 1));
        appended++;
      }
    }
    c->dirtyCount--;
    if (bridge == Bridge::kAllDirtyGiven) {
      // The whole dirty list is written: it is emptied once at the end,
      // without unlinking each slot from its neighbours (slots scattered
      // in memory, two more cache misses per sector).
      s->flags &= uint8_t(~3);
      s->dirtyNext = s->dirtyPrev = nullptr;
    } else {
      s->flags &= uint8_t(~1);
      dirty_unlink(c, s);
    }
  }
  if (bridge == Bridge::kAllDirtyGiven) c->dirtyHead = nullptr;
  put_run();
  // Nothing of a damaged run reached the file: the slots hold the only
  // copy of what was written and stay cached.
  if (e.damaged)
    for (int i = 0; i < n; i++) keep_unwritten(c, slots[i]);
  // Sectors appended to a large file: it grows by a run of fillers beyond
  // them at once. A device flush after a write that made the file longer
  // also commits the file system's record of its size and blocks (one more
  // device write and flush); the next writes then land inside the file
  // until they reach the new end, and their flushes force only the data.
  // The run is a share of the file, so the bytes written ahead stay a small
  // part of it; a small file ends where its last sector does. Writes that
  // appended as many sectors as the run holds or more grow no run: the
  // next such write would pass its end as well (and commit the file's new
  // size all the same), so the fillers would only be written twice. A
  // write on eviction grows none either: it comes in the middle of a hold
  // (a long import's), whose next sectors fill the file from its end
  // before any device flush, so fillers ahead of them were written twice
  // and forced nothing.
  if (appended > 0 && !e.damaged && bridge != Bridge::kNone) {
    const uint32_t end = D4DpSector(D4Hdr32(v, kHdrPhysicalEnd));
    const uint32_t ahead = std::min(end / kGrowAheadShare, uint32_t(kFillerRun));
    if (end >= kGrowAheadFrom && appended < ahead) write_fillers(v, end + ahead);
  }
  // A write on eviction is in the middle of a hold: the device may take it
  // while the hold goes on, gathered with the evictions after it. At a
  // flush the device flush that follows takes the rest.
  if (bridge == Bridge::kNone && writeOut.end > writeOut.from)
    g_evictionSpan.Wrote(writeOut.fd, writeOut.from, writeOut.end, writeOut.written);
}

// Writes an evicted dirty slot together with the dirty, unlocked slots of
// the sectors right before and after it, in one run where they are
// adjacent; the neighbours stay cached, clean. A locked slot may still be
// changing in place and is never written early.
void write_back_around(DiskCache* c, cacheSectorType* victim, DataBaseVersionType* v) {
  uint32_t sector = D4DpSector(victim->dp);
  auto usable = [&](uint32_t at) -> cacheSectorType* {
    cacheSectorType* s = D4CacheLookup(c, D4SectorDp(at));
    return s && s->dirty() && s->lockCount <= 0 ? s : nullptr;
  };
  uint32_t first = sector;
  while (first > 1 && sector - first < uint32_t(kRunSectors / 2) && usable(first - 1)) first--;
  cacheSectorType* slots[kRunSectors];
  int n = 0;
  for (uint32_t at = first; at < sector; at++) slots[n++] = usable(at);
  slots[n++] = victim;
  for (uint32_t at = sector + 1; n < kRunSectors && at != 0; at++) {
    cacheSectorType* s = usable(at);
    if (!s) break;
    slots[n++] = s;
  }
  write_ascending(v, c, slots, n, Bridge::kNone);
}

// The LRU victim: from the oldest end, the first unlocked slot not used
// since it last moved. A slot used since (its reference flag set) gets its
// move to the newest end now, in the order of the list, and loses the
// flag; the search goes on past it. Every slot is moved at most once, so
// the search ends after at most two lengths of the list, with null only
// when every slot is locked or kept.
cacheSectorType* lru_victim(DiskCache* c) {
  for (cacheSectorType* s = c->lruOldest; s;) {
    cacheSectorType* next = s->newer;
    if (s->lockCount <= 0 && !(s->flags & kSlotUnwritten)) {
      if (!s->referenced) return s;
      s->referenced = 0;
      if (next) {
        lru_unlink(c, s);
        lru_push_newest(c, s);
      } else {
        return s;  // the newest already: nothing passed it since
      }
    }
    s = next;
  }
  return nullptr;
}

// The next cached unreferenced sector after sector, up to last, looking
// a few words of bits ahead; kNoSector when there is none that near.
uint32_t next_unreferenced(const DiskCache* c, uint32_t sector, uint32_t last) {
  const uint64_t* ref = ref_bits(c);
  uint32_t first = sector + 1;
  for (uint32_t word = first >> 6, n = 0; n < 4 && word < c->cachedWords && (word << 6) <= last; word++, n++) {
    uint64_t bits = c->cachedBits[word] & ~ref[word];
    if (word == first >> 6) bits &= ~uint64_t(0) << (first & 63);
    if (bits) {
      uint32_t at = (word << 6) + uint32_t(__builtin_ctzll(bits));
      return at <= last ? at : kNoSector;
    }
  }
  return kNoSector;
}

// The sweep's next victims are most likely the next unreferenced sectors
// after the hand: the table entry of the one after next and the slot of
// the next (its entry fetched at the eviction before) are fetched now, so
// that the next eviction finds them in the processor's caches instead of
// waiting on two lines of memory one after the other.
void fetch_next_victims(DiskCache* c, uint32_t hand, uint32_t last) {
  uint32_t next = next_unreferenced(c, hand, last);
  if (next == kNoSector) return;
  if (const cacheSectorType* slot = D4CacheLookup(c, D4SectorDp(next))) __builtin_prefetch(&slot->lockCount, 1);
  uint32_t after = next_unreferenced(c, next, last);
  if (after != kNoSector) __builtin_prefetch(&c->table[home_of(c, D4SectorDp(after))]);
}

// The table entry holding dp, or -1.
int32_t find_entry(const DiskCache* c, DiskPtr dp) {
  if (c->bucketCount == 0 || dp == kNoDp || !cached_bit(c, D4DpSector(dp))) return -1;
  uint32_t mask = uint32_t(c->bucketCount - 1);
  const uint32_t key = uint32_t(dp) + 1;
  for (uint32_t i = home_of(c, dp);; i = (i + 1) & mask) {
    if (c->table[i].key == key) return int32_t(i);
    if (c->table[i].key == 0) return -1;
  }
}

// Whether the slot of table entry b may be taken: its lock bit clear, or
// its count read back at 0 and the slot not kept (the bit is then
// cleared, so that the next sweep need not read the slot either).
bool entry_unlocked(DiskCache* c, int32_t b) {
  const uint32_t n = c->table[b].slot;
  if (!c->mayBeLocked(n)) return true;
  const cacheSectorType* s = c->slotAt(n);
  if (s->lockCount > 0 || (s->flags & kSlotUnwritten)) return false;
  c->lockBits[n >> 6] &= ~(uint64_t(1) << (n & 63));
  return true;
}

D4ClockStartHook g_clockStart = nullptr;

// The clock victim, with *entry its table entry.
cacheSectorType* clock_victim(DiskCache* c, DataBaseVersionType* v, int32_t* entry) {
  uint32_t last = D4LogicalEndSector(v);
  if (g_clockStart) c->clockHand = D4SectorDp(uint32_t(g_clockStart(last) % (uint64_t(last) + 1)));
  uint32_t hand = D4DpSector(c->clockHand);
  uint32_t at = hand >= last ? 0 : hand + 1;  // the next sector number to visit
  uint64_t* ref = ref_bits(c);
  // Two passes clear every reference flag; a third finds nothing only when
  // every cached sector is locked. The sweep visits sector numbers one
  // after the other, a word of bits at a time: the cached sectors with
  // their reference flag set lose it and are passed, and only an
  // unreferenced one is looked up, the victim unless it is locked. Every
  // sector number passed counts as visited.
  uint64_t budget = 3 * (uint64_t(last) + 1);
  for (uint64_t visited = 0; visited < budget;) {
    uint32_t word = at >> 6;
    if (word >= c->cachedWords) {
      // Nothing cached from here to the end: the sweep wraps.
      visited += uint64_t(last - at) + 1;
      at = 0;
      continue;
    }
    uint32_t end = (word << 6) + 63 < last ? (word << 6) + 63 : last;  // the word's last visited
    uint64_t span = (~uint64_t(0) << (at & 63)) & (~uint64_t(0) >> (63 - (end & 63)));
    uint64_t live = c->cachedBits[word] & span;
    for (uint64_t candidates = live & ~ref[word]; candidates; candidates &= candidates - 1) {
      uint32_t bit = uint32_t(__builtin_ctzll(candidates));
      uint32_t sector = (word << 6) + bit;
      uint64_t passed = live & ((uint64_t(1) << bit) - 1);
      ref[word] &= ~passed;
      live &= ~(passed | (uint64_t(1) << bit));
      visited += uint64_t(sector - at) + 1;
      at = sector + 1;
      const int32_t b = find_entry(c, D4SectorDp(sector));
      if (b >= 0 && entry_unlocked(c, b)) {
        c->clockHand = D4SectorDp(sector);
        fetch_next_victims(c, sector, last);
        *entry = b;
        return c->slotAt(c->table[b].slot);
      }
      if (visited >= budget) break;
    }
    ref[word] &= ~live;
    if (at <= end) visited += uint64_t(end - at) + 1;
    at = end >= last ? 0 : end + 1;
  }
  // Cached sectors outside the swept range are still candidates.
  for (int b = 0; b < c->bucketCount; b++)
    if (c->table[b].key != 0 && entry_unlocked(c, b)) {
      *entry = b;
      return c->slotAt(c->table[b].slot);
    }
  return nullptr;
}

}  // namespace

void D4AssertCacheState(const DiskCache* c) {
  int onList = 0;
  for (const cacheSectorType* s = c->dirtyHead; s; s = s->dirtyNext) {
    if (!s->dirty() || !(s->flags & 2)) M4Fatal("cache: clean slot on the dirty list", nullptr, M4NoType);
    if (++onList > c->slotCount) M4Fatal("cache: dirty list loops", nullptr, M4NoType);
  }
  if (onList != c->dirtyCount) M4Fatal("cache: dirty count differs from the dirty list", nullptr, M4NoType);
  int hashed = 0;
  uint32_t mask = uint32_t(c->bucketCount - 1);
  for (int b = 0; b < c->bucketCount; b++) {
    const DiskCache::TableEntry& e = c->table[b];
    if (e.key == 0) continue;
    hashed++;
    const cacheSectorType* slot = c->slotAt(e.slot);
    if (slot->number != e.slot || slot->bucket != b || uint32_t(slot->dp) + 1 != e.key)
      M4Fatal("cache: table entry and slot disagree", nullptr, M4NoType);
    for (uint32_t i = home_of(c, slot->dp); i != uint32_t(b); i = (i + 1) & mask)
      if (c->table[i].key == 0) M4Fatal("cache: table entry past an empty one", nullptr, M4NoType);
  }
  if (hashed != c->hashedCount) M4Fatal("cache: hashed count differs from the table", nullptr, M4NoType);
  int64_t bits = 0;
  for (uint32_t w = 0; w < c->cachedWords; w++) bits += __builtin_popcountll(c->cachedBits[w]);
  if (bits != hashed) M4Fatal("cache: sector bits differ from the table", nullptr, M4NoType);
  for (int b = 0; b < c->bucketCount; b++)
    if (c->table[b].key != 0 && !cached_bit(c, D4DpSector(c->slotAt(c->table[b].slot)->dp)))
      M4Fatal("cache: a cached sector without its bit", nullptr, M4NoType);
  for (const cacheSectorType* s = c->freeList; s; s = s->freeNext)
    if (s->bucket != -1 || s->flags) M4Fatal("cache: free slot in use", nullptr, M4NoType);
  for (const CacheBlock* b = c->blocks; b; b = b->next)
    for (int32_t i = 0; i < b->used; i++)
      if (b->slots[i].lockCount > 0 && !c->mayBeLocked(b->slots[i].number))
        M4Fatal("cache: a locked slot without its lock bit", nullptr, M4NoType);
  if (c->policy == kCacheClock) return;
  int listed = 0;
  for (const cacheSectorType* s = c->lruOldest; s; s = s->newer) {
    if (++listed > hashed || s->bucket < 0) M4Fatal("cache: LRU list holds a slot not in the table", nullptr, M4NoType);
    if ((s->newer ? s->newer->older : c->lruNewest) != s) M4Fatal("cache: LRU links disagree", nullptr, M4NoType);
  }
  if (listed != hashed) M4Fatal("cache: LRU list misses a slot of the table", nullptr, M4NoType);
}

namespace {

// Asks the system to back a block of slots with huge pages where it can.
// The cache is touched at random, one slot at a time as it fills: with
// 4 KB pages every seventh slot taken costs a page fault (costly on a
// virtual machine) and a look-up over a large cache misses the address
// cache; a 2 MB page takes one fault and one entry. Untouched slots of a
// large cache cost at most one huge page per block. Only whole pages
// inside the block are advised; a system without the advice ignores it.
void advise_huge_pages(void* mem, size_t size) {
#ifdef MADV_HUGEPAGE
  const uintptr_t page = 4096;
  const uintptr_t from = (uintptr_t(mem) + page - 1) & ~(page - 1);
  const uintptr_t to = (uintptr_t(mem) + size) & ~(page - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)mem;
  (void)size;
#endif
}

// Whether count more slots can still be numbered (a cache of terabytes,
// or a database in memory grown by many small blocks, runs out).
bool numbers_left(const DiskCache* c, int32_t count) {
  constexpr uint32_t kChunk = 1u << DiskCache::kSlotChunkBits;
  const uint64_t need = (uint64_t(count) + kChunk - 1) / kChunk;
  return (uint64_t(c->chunkCount) + need) << DiskCache::kSlotChunkBits <= UINT32_MAX;
}

// Numbers the slots of a new block from the next whole chunk on.
void add_chunks(DiskCache* c, CacheBlock* block) {
  constexpr uint32_t kChunk = 1u << DiskCache::kSlotChunkBits;
  const uint32_t need = (uint32_t(block->count) + kChunk - 1) / kChunk;
  if (c->chunkCount + need > c->chunkCapacity) {
    uint32_t capacity = c->chunkCapacity ? c->chunkCapacity * 2 : 16;
    while (capacity < c->chunkCount + need) capacity *= 2;
    auto* chunks = static_cast<cacheSectorType**>(m4malloc(int(capacity * sizeof(cacheSectorType*))));
    if (c->chunkCount) std::memcpy(chunks, c->chunks, c->chunkCount * sizeof(cacheSectorType*));
    m4free(c->chunks);
    c->chunks = chunks;
    c->chunkCapacity = capacity;
  }
  block->firstNumber = c->chunkCount << DiskCache::kSlotChunkBits;
  // A chunk's slots take whole words of lock bits.
  static_assert((kChunk & 63) == 0);
  const size_t words = size_t(c->chunkCount) * (kChunk / 64), grown = words + size_t(need) * (kChunk / 64);
  auto* bits = static_cast<uint64_t*>(m4zalloc(grown * sizeof(uint64_t)));
  if (words) std::memcpy(bits, c->lockBits, words * sizeof(uint64_t));
  m4zfree(c->lockBits);
  c->lockBits = bits;
  for (uint32_t k = 0; k < need; k++) c->chunks[c->chunkCount++] = &block->slots[k * kChunk];
}

}  // namespace

void AddMemToCache(int64_t bytes, DiskCache* c, bool log) {
  int64_t ram = PhysicalMemoryBytes();
  if (bytes < 0 || (ram > 0 && double(bytes) / double(ram) > 0.8)) {
    char line[300];
    snprintf(line, sizeof line,
             "database cache may be max 80%% of physical RAM (physical RAM is: %lld bytes, attempted to use: %lld "
             "bytes for DB cache)",
             (long long)ram, (long long)bytes);
    LogCText(line, kVerbSilent, nullptr);
    M4Exit();
  }
  int64_t left = bytes;
  while (left >= kCacheSlotBytes) {
    bool large = bytes > kOrdinaryLimit;
    int64_t piece = large && left > kLargeBlockMax ? kLargeBlockMax : left;
    int32_t count = int32_t(piece / kCacheSlotBytes);
    if (!numbers_left(c, count)) {
      LogCText("cache: no slot numbers left, no more slots added", kVerbSilent, nullptr);
      break;
    }
    size_t size = offsetof(CacheBlock, slots) + size_t(count) * sizeof(cacheSectorType);
    void* mem = large ? dbcache_malloc(int(size)) : m4malloc(int(size));
    advise_huge_pages(mem, size);
    CacheBlock* block = static_cast<CacheBlock*>(mem);
    block->next = c->blocks;
    block->mapped = large;
    block->count = count;
    block->used = 0;
    add_chunks(c, block);
    c->blocks = block;
    c->slotCount += count;
    c->untouchedCount += count;
    left -= int64_t(count) * kCacheSlotBytes;
    if (c->ramMode) break;
  }
  if (log) {
    char line[64];
    snprintf(line, sizeof line, "%d cache sectors added", c->slotCount);
    LogCText(line, kVerbVerbose, nullptr);
  }
}

void SetupCacheHash(int64_t bytes, DiskCache* c, bool log, bool withSortArray) {
  int64_t n = bytes / kCacheSlotBytes;
  if (n <= 0) return;
  if (withSortArray) {
    c->sortArray = static_cast<cacheSectorType**>(m4malloc(int(n * int64_t(sizeof(void*)))));
    if (!c->sortArray) {
      char line[128];
      snprintf(line, sizeof line, "Failed to allocate sorting array for cache, try to reduce massive cache: %lld",
               (long long)bytes);
      M4Fatal(line, nullptr, M4NoType);
    }
    c->sortCapacity = int32_t(n);
  }
  // Room for every slot at two thirds full at most, but made at a few
  // pages and doubled as the slots hashed fill it past two thirds
  // (table_put): the entries of sectors far apart lie far apart, and a
  // start that reads a few sectors of a large file touched a page of a
  // half-megabyte table for each.
  constexpr int64_t kFirstEntries = 1024;
  resize_table(c, std::min(n + n / 2, kFirstEntries));
  if (log) {
    char line[64];
    snprintf(line, sizeof line, "%d hash table entries added", c->bucketCount);
    LogCText(line, kVerbVerbose, nullptr);
  }
}

DiskCache* NewDiskCache(int64_t bytes, int policy, bool withSortArray, bool log) {
  DiskCache* c = new (m4malloc(sizeof(DiskCache))) DiskCache();
  c->policy = policy;
  AddMemToCache(bytes, c, log);
  SetupCacheHash(bytes, c, log, withSortArray);
  return c;
}

void DisposeCache(DiskCache* c) {
  if (!c) return;
  gD4CacheDisposals.fetch_add(1, std::memory_order_acq_rel);
  CacheBlock* b = c->blocks;
  while (b) {
    CacheBlock* next = b->next;
    if (!b->mapped) m4free(b);
    b = next;
  }
  m4zfree(c->tableMemory);
  m4free(c->chunks);
  m4zfree(c->lockBits);
  m4free(c->sortArray);
  m4free(c->sortEntries);
  m4zfree(c->cachedBits);
  c->~DiskCache();
  m4free(c);
}

std::atomic<uint64_t> gD4SectorChanges{0};
std::atomic<uint64_t> gD4MainSectorChanges{0};
std::atomic<uint64_t> gD4CacheDisposals{0};

cacheSectorType* D4CacheLookup(DiskCache* c, DiskPtr dp) {
  if (c->bucketCount == 0 || dp == kNoDp) return nullptr;
  // The sector bits mirror the table: a sector without its bit is not
  // hashed, answered from a small bitmap without walking a run of the
  // table's entries (a miss walks the longest runs, each entry a line of
  // a table of megabytes).
  if (!cached_bit(c, D4DpSector(dp))) return nullptr;
  uint32_t mask = uint32_t(c->bucketCount - 1);
  const uint32_t key = uint32_t(dp) + 1;
  for (uint32_t i = home_of(c, dp);; i = (i + 1) & mask) {
    const DiskCache::TableEntry& e = c->table[i];
    if (e.key == key) return c->slotAt(e.slot);
    if (e.key == 0) return nullptr;
  }
}

// A hit only sets the sector's reference flag: under the clock its bit
// beside the cached bits, under LRU the slot's own. Under
// LRU the slot moves to the newest end when the eviction search reaches it
// (lru_victim): moving it at every hit rewrote the links of three slots
// lying far apart in memory (three cache misses) on every sector touched,
// and a sector is touched many times for each time the search passes it.
void D4CacheTouch(DiskCache* c, cacheSectorType* s) {
  if (c->policy == kCacheClock) {
    if (s->bucket >= 0) set_ref_bit(c, D4DpSector(s->dp));
  } else {
    s->referenced = 1;
  }
}

void D4CacheInsert(DiskCache* c, cacheSectorType* s, DiskPtr dp) {
  s->dp = dp;
  s->flags = 0;
  D4CacheStampChanged(s);
  table_put(c, s);
  if (c->policy == kCacheClock) {
    set_ref_bit(c, D4DpSector(dp));
  } else {
    // At the newest end already: only a hit after this one counts.
    s->referenced = 0;
    lru_push_newest(c, s);
  }
}

namespace {

// Makes room for one more dirty note: false when the notes may not grow
// (twice the slots, or no memory), and noting stops until the next flush.
bool grow_dirty_notes(DiskCache* c) {
  // The allocator takes an int of bytes.
  const int64_t most = std::min<int64_t>(2 * int64_t(c->slotCount) + 1024,
                                         std::numeric_limits<int>::max() / int64_t(sizeof(DiskCache::SortEntry)));
  if (c->sortEntryCapacity >= most) return false;
  const int64_t want = std::min(most, std::max<int64_t>(1024, 2 * int64_t(c->sortEntryCapacity)));
  auto* grown = static_cast<DiskCache::SortEntry*>(m4malloc(int(size_t(want) * sizeof(DiskCache::SortEntry))));
  if (!grown) return false;
  if (c->dirtyNoteCount > 0)
    std::memcpy(grown, c->sortEntries, size_t(c->dirtyNoteCount) * sizeof(DiskCache::SortEntry));
  m4free(c->sortEntries);
  c->sortEntries = grown;
  c->sortEntryCapacity = int32_t(want);
  return true;
}

}  // namespace

void D4CacheMarkDirty(DiskCache* c, cacheSectorType* s) {
  if (!IsMainThread()) {
    LogCText("writeCacheAdd from non-main thread", kVerbSilent, nullptr);
    M4Crash("writeCacheAdd from non-main thread");
  }
  if (s->dirty() || (s->flags & 2)) D4HandleError(kDiskErrAlreadyDirty);
  s->flags |= 3;
  c->dirtyCount++;
  s->dirtyPrev = nullptr;
  s->dirtyNext = c->dirtyHead;
  if (c->dirtyHead) c->dirtyHead->dirtyPrev = s;
  c->dirtyHead = s;
  if (!c->dirtyNotesLost) {
    if (c->dirtyNoteCount < c->sortEntryCapacity || grow_dirty_notes(c))
      c->sortEntries[c->dirtyNoteCount++] = {D4DpSector(s->dp), s};
    else
      c->dirtyNotesLost = true;
  }
}

namespace {

// A free slot, or an evicted one (a dirty victim is written first); null
// when every cached sector is locked (or in RAM mode when out of memory).
cacheSectorType* cacheGetFree(DiskCache* c, DataBaseVersionType* v) {
  if (c->freeList) {
    cacheSectorType* s = c->freeList;
    c->freeList = s->freeNext;
    s->freeNext = nullptr;
    return s;
  }
  if (c->untouchedCount > 0) {
    for (CacheBlock* b = c->blocks; b; b = b->next) {
      if (b->used == b->count) continue;
      cacheSectorType* s = &b->slots[b->used];
      s->number = b->firstNumber + uint32_t(b->used++);
      c->untouchedCount--;
      reset_slot(s);
      return s;
    }
  }
  if (c->ramMode) return nullptr;
  cacheSectorType* victim = nullptr;
  int32_t entry = -1;
  bool anyDirty = false;
  for (;;) {
    if (c->policy == kCacheClock) {
      victim = clock_victim(c, v, &entry);
    } else {
      victim = lru_victim(c);
    }
    if (!victim) return nullptr;
    // With no dirty slot in the cache (always so in a reader's) the victim's
    // own line is not read before it is rewritten: no slot is dirty or on
    // the dirty list then (invariant 1).
    anyDirty = c->dirtyCount > 0;
    if (anyDirty && victim->dirty()) {
      write_back_around(c, victim, v);
      entry = -1;  // looked up again below, after the writes
      // Written while the database is damaged, it reached no file: kept,
      // and another victim is chosen. Each round keeps one more slot.
      if (victim->flags & kSlotUnwritten) continue;
    }
    break;
  }
  if (entry >= 0) entry_unlink(c, victim, uint32_t(entry));
  else bucket_unlink(c, victim);
  if (c->policy != kCacheClock) lru_unlink(c, victim);
  if (anyDirty && (victim->dirty() || (victim->flags & 2))) D4HandleError(kDiskErrFreeSlotDirty);
  victim->flags = 0;
  victim->lockCount = 0;
  return victim;
}

}  // namespace

cacheSectorType* D4CacheTake(DiskCache* c, DataBaseVersionType* v) {
  if (c->ramMode && !c->freeList && c->untouchedCount == 0) AddMemToCache(32000, c, false);
  cacheSectorType* s = cacheGetFree(c, v);
  if (s) return s;
  if (c->ramMode) {
    DBDamSoftTrace("Out of memory, RamDB");
    return nullptr;
  }
  if (D4E().damaged) {
    // Every slot is locked or kept: kept slots hold what the damaged run
    // wrote and the file does not, so the cache grows (by as much as it
    // holds, at least a chunk of slots) rather than lose one.
    const int64_t slots = std::max<int64_t>(c->slotCount, int64_t(1) << DiskCache::kSlotChunkBits);
    const int64_t grow = std::min(kKeptGrowthBytes - c->keptGrowth, slots * kCacheSlotBytes);
    if (grow >= kCacheSlotBytes) {
      const int32_t before = c->slotCount;
      AddMemToCache(grow, c, false);
      c->keptGrowth += int64_t(c->slotCount - before) * kCacheSlotBytes;
      if (c->slotCount > before) return cacheGetFree(c, v);
    }
    DBDamSoftTrace("The cache is full of sectors written since the damage, which reach no file: no room for more");
    return nullptr;
  }
  M4Fatal(kAllLocked, nullptr, M4NoType);
  return nullptr;
}

void D4CacheDrop(DiskCache* c, DiskPtr dp) {
  cacheSectorType* s = D4CacheLookup(c, dp);
  if (!s) return;
  D4NoteSectorChange();
  if (s->dirty()) c->dirtyCount--;
  if (s->flags & 2) dirty_unlink(c, s);
  bucket_unlink(c, s);
  lru_unlink(c, s);
  reset_slot(s);
  push_free(c, s);
}

void D4CacheDetach(DiskCache* c, cacheSectorType* s) {
  if (s->dirty() || (s->flags & 2) || s->lockCount > 0 || s->bucket < 0) D4HandleError(kDiskErrFreeSlotDirty);
  D4NoteMainSectorChange();
  bucket_unlink(c, s);
  if (c->policy != kCacheClock) lru_unlink(c, s);
  D4CacheStampChanged(s);
}

namespace {

// On the main thread, while the cache has unused slots, a miss reads the
// sector together with the uncached sectors that follow it, up to the
// first cached one, in one read. Only
// sectors below the physical end are read ahead: all their writes pass
// through this cache, so their bytes on disk are what a later miss would
// read. Other threads read only sectors their version reaches, and the
// sectors after those may be rewritten meanwhile by the main thread.
// Fills s with dp and inserts it and the sectors read ahead; false (s
// untouched) when nothing was read ahead and the caller reads the sector.
bool read_ahead(DiskCache* c, cacheSectorType* s, DiskPtr dp, DataBaseVersionType* v) {
  uint32_t first = D4DpSector(dp);
  if (first == 0 || !IsMainThread() || c->ramMode) return false;
  uint32_t physEnd = D4DpSector(D4Hdr32(v, kHdrPhysicalEnd));
  if (physEnd == 0) return false;
  uint32_t last = D4LogicalEndSector(v);
  if (last >= physEnd) last = physEnd - 1;
  // Sectors are read ahead only while the cache has unused slots. Once it
  // is full each sector read on a guess pushes out a cached one, also in a
  // run of misses: the sectors after a record are mostly other records and
  // index nodes the reader never asks for, and what they push out (index
  // nodes, records read again) costs a miss more later than the run saves
  // (a filtered list's first page after a full scroll, and the linked
  // records of a record's panel, each read faster without it).
  if (c->freeList == nullptr && c->untouchedCount == 0) return false;
  // A miss just after the sectors the last miss brought in (a gap of a few
  // sectors allowed: index nodes lie between records) doubles the window.
  bool sequential = c->aheadWindow > 0 && first >= c->aheadNext && first <= c->aheadNext + kReadAheadGap;
  int window = !sequential ? kReadAheadStart
               : c->aheadWindow * 2 > kReadAheadStart ? c->aheadWindow * 2 : kReadAheadStart;
  if (window > kReadAhead) window = kReadAhead;
  c->aheadWindow = window;
  int most = c->slotCount / 8 < window ? c->slotCount / 8 : window;
  int want = 1;
  while (want < most && first + uint32_t(want) <= last && !D4CacheLookup(c, D4SectorDp(first + uint32_t(want))))
    want++;
  c->aheadNext = first + uint32_t(want);
  if (want < 2) return false;
  static uint8_t buffer[kReadAhead * kSectorSize];
  ssize_t got = D4FileReadAt(buffer, dp, want * kSectorSize);
  if (got < kSectorSize) return false;
  int count = int(got / kSectorSize);
  bool plain = v->header[kHdrPlainStorage] == 1;
  for (int i = 0; i < count; i++) {
    DiskPtr at = D4SectorDp(first + uint32_t(i));
    cacheSectorType* slot = s;
    if (i > 0) {
      // Taking a slot may write dirty sectors, never one of these: they
      // are not cached.
      slot = cacheGetFree(c, v);
      if (!slot) break;
    }
    // Turned where the read put it, then stored into the slot (see
    // D4PhysSectorRead).
    uint8_t* bytes = buffer + size_t(i) * kSectorSize;
    if (!plain) D4TransformIn(bytes, at);
    std::memcpy(slot->data, bytes, kSectorSize);
    D4CacheInsert(c, slot, at);
    // The sector asked for stays locked while the slots for the sectors
    // after it are taken: once the unused slots run out, taking one evicts
    // a cached sector, and the one just inserted, clean and unlocked, may
    // be the victim, its slot then refilled with a later sector and handed
    // to the caller as dp's.
    if (i == 0) D4CacheLockSlot(c, s);
  }
  D4DiskInCacheRelease(s, dp);
  // The sector asked for is the most recently used.
  D4CacheTouch(c, s);
  return true;
}

}  // namespace

cacheSectorType* D4SectorSlot(DiskPtr dp, DataBaseVersionType* v) {
  DiskCache* c = v->cache;
  uint32_t end = D4LogicalEndSector(v);
  if (D4DpSector(dp) > end) {
    char line[200];
    snprintf(line, sizeof line, "D4SectorRead DiskPtr %llu is outside logical file (ends at %llu)",
             (unsigned long long)D4DpToOffset(dp), (unsigned long long)D4DpToOffset(D4SectorDp(end)));
    DBDamSoftTrace(line);
    return nullptr;
  }
  cacheSectorType* s = D4CacheLookup(c, dp);
  if (!s) {
    if (D4E().ramDB) {
      DBDamSoftTrace("D4SectorRead not in cache");
      return nullptr;
    }
    // The sector's table entry is written when it is inserted: its line is
    // fetched while a slot is found.
    if (c->bucketCount > 0) __builtin_prefetch(&c->table[home_of(c, dp)], 1);
    // So are the sector's bytes where the file's mapping holds them, which
    // a miss mostly copies from there (a line of the page cache each,
    // seldom in the processor's caches). A prefetch never faults: an
    // address outside the file or not yet mapped is passed over.
    const D4ThreadItems& t = D4Thread();
    if (t.map && D4DpToOffset(dp) + kSectorSize <= t.mapLength)
      for (int line = 0; line < kSectorSize; line += 64) __builtin_prefetch(t.map + D4DpToOffset(dp) + line);
    s = D4CacheTake(c, v);
    if (!s) {
      DBDamSoftTrace("D4SectorRead not enough cache");
      return nullptr;
    }
    if (!read_ahead(c, s, dp, v)) {
      if (!D4PhysSectorRead(s->data, dp, v)) {
        reset_slot(s);
        push_free(c, s);
        return nullptr;
      }
      D4CacheInsert(c, s, dp);
    }
    return s;
  }
  // The caller reads the sector's bytes next: they begin on the slot's
  // second line, which the look-up (the table alone) did not touch. Their
  // lines are fetched now, together, instead of the first load of the
  // bytes waiting on memory alone before the rest are asked for.
  for (int line = 0; line < kSectorSize; line += 64) __builtin_prefetch(s->data + line);
  if (c->policy == kCacheClock) {
    // A slot found in the table holds dp: its reference bit is set without
    // reading the slot's own fields, a line of memory the caller, reading
    // the sector's bytes, may never need.
    set_ref_bit(c, D4DpSector(dp));
  } else {
    D4CacheTouch(c, s);
  }
  return s;
}

void D4SectorPrefetch(DiskPtr dp, DataBaseVersionType* v) {
  if (const cacheSectorType* s = D4CacheLookup(v->cache, dp)) {
    // The header line holds the stamp a view of the bytes notes.
    __builtin_prefetch(s);
    for (int line = 0; line < 3 * 64; line += 64) __builtin_prefetch(s->data + line);
    return;
  }
  const D4ThreadItems& t = D4Thread();
  if (t.map && D4DpToOffset(dp) + kSectorSize <= t.mapLength)
    for (int line = 0; line < kSectorSize; line += 64) __builtin_prefetch(t.map + D4DpToOffset(dp) + line);
}

uint8_t* D4SectorRead(DiskPtr dp, bool lock, cacheSectorType** slot, DataBaseVersionType* v) {
  if (slot) *slot = nullptr;
  cacheSectorType* s = D4SectorSlot(dp, v);
  if (!s) return nullptr;
  if (lock) {
    D4CacheLockSlot(v->cache, s);
    if (slot) *slot = s;
  }
  return s->data;
}

int D4SectorRunRead(DiskPtr first, int most, uint8_t* out, DataBaseVersionType* v) {
  DiskCache* c = v->cache;
  uint32_t at = D4DpSector(first);
  // As with reading ahead: only the main thread's cache sees every write,
  // so only there is an uncached sector below the physical end the same on
  // disk as in the file's current state.
  if (at == 0 || most <= 0 || !IsMainThread() || c->ramMode || D4E().ramDB) return 0;
  uint32_t physEnd = D4DpSector(D4Hdr32(v, kHdrPhysicalEnd));
  uint32_t last = D4LogicalEndSector(v);
  if (physEnd == 0) return 0;
  if (last >= physEnd) last = physEnd - 1;
  int want = 0;
  while (want < most && at + uint32_t(want) <= last && !D4CacheLookup(c, D4SectorDp(at + uint32_t(want)))) want++;
  if (want == 0) return 0;
  ssize_t got = D4FileReadRun(out, first, want * kSectorSize);
  if (got < kSectorSize) return 0;
  int count = int(got / kSectorSize);
  if (v->header[kHdrPlainStorage] != 1)
    for (int i = 0; i < count; i++) D4TransformIn(out + size_t(i) * kSectorSize, D4SectorDp(at + uint32_t(i)));
  return count;
}

void D4DiskInCacheRelease(cacheSectorType* s, DiskPtr dp) {
  char line[160];
  if (!s) {
    M4Trace("D4DiskInCacheRelease nr = NIL", nullptr, M4NoType);
    return;
  }
  if (s->dp != dp) {
    snprintf(line, sizeof line, "D4DiskInCacheRelease nr->dp!=b: (nr->dp: %llu, b: %llu)",
             (unsigned long long)D4DpToOffset(s->dp), (unsigned long long)D4DpToOffset(dp));
    M4Trace(line, nullptr, M4NoType);
  }
  if (s->lockCount <= 0) {
    M4Trace("D4DiskInCacheRelease nr->refcnt <= 0", nullptr, M4NoType);
    s->lockCount = 0;
    return;
  }
  s->lockCount--;
}

namespace {
thread_local int tUnflaggedWrites = 0;
}  // namespace

D4UnflaggedWrites::D4UnflaggedWrites() { tUnflaggedWrites++; }
D4UnflaggedWrites::~D4UnflaggedWrites() { tUnflaggedWrites--; }

bool D4SectorWrite(const uint8_t* sector, DiskPtr dp, DataBaseVersionType* v) {
  DiskCache* c = v->cache;
  if (D4DpSector(dp) == 0) {
    // Sector 0 is the header: only the header write puts bytes there.
    DBDamSoftTrace("D4SectorWrite to the header sector");
    return false;
  }
  cacheSectorType* s = D4CacheLookup(c, dp);
  if (s) {
    std::memcpy(s->data, sector, kSectorSize);
    D4CacheBytesChanged(s);
    D4CacheTouch(c, s);
    if (!s->dirty()) D4CacheMarkDirty(c, s);
    return true;
  }
  s = D4CacheTake(c, v);
  if (!s) {
    DBDamSoftTrace("Out of memory, RamDB");
    return false;
  }
  std::memcpy(s->data, sector, kSectorSize);
  D4NoteSectorChange();
  D4CacheInsert(c, s, dp);
  D4CacheMarkDirty(c, s);
  if (tUnflaggedWrites > 0 && c->policy == kCacheClock) {
    const uint32_t at = D4DpSector(dp);
    if ((at >> 6) < c->cachedWords) ref_bits(c)[at >> 6] &= ~(uint64_t(1) << (at & 63));
  }
  return true;
}

void qsort_cst(DiskCache::SortEntry* array, int low, int high) {
  if (low >= high) return;
  std::sort(array + low, array + high + 1,
            [](const DiskCache::SortEntry& x, const DiskCache::SortEntry& y) { return x.sector < y.sector; });
}

namespace {

// Sorts n entries by sector number, stable, a digit of 11 bits at a time
// from the lowest, over only the digits the largest sector needs: a flush
// sorts tens of thousands of sectors in random order, where a comparison
// sort's branches mostly guess wrong. Few entries take the comparison sort.
void sort_by_sector(DiskCache::SortEntry* entries, int n) {
  constexpr int kFewEntries = 512;
  if (n < kFewEntries) {
    qsort_cst(entries, 0, n - 1);
    return;
  }
  static std::vector<DiskCache::SortEntry> spare;  // main thread only
  if (spare.size() < size_t(n)) spare.resize(size_t(n));
  uint32_t bits = 0;
  for (int i = 0; i < n; i++) bits |= entries[i].sector;
  constexpr int kDigitBits = 11;
  constexpr uint32_t kDigits = 1u << kDigitBits;
  DiskCache::SortEntry* from = entries;
  DiskCache::SortEntry* to = spare.data();
  for (int shift = 0; shift < 32 && (bits >> shift) != 0; shift += kDigitBits) {
    // starts[d + 1] counts digit d, then starts[d] is where digit d goes.
    uint32_t starts[kDigits + 1] = {};
    for (int i = 0; i < n; i++) starts[((from[i].sector >> shift) & (kDigits - 1)) + 1]++;
    for (uint32_t d = 1; d < kDigits; d++) starts[d] += starts[d - 1];
    for (int i = 0; i < n; i++) to[starts[(from[i].sector >> shift) & (kDigits - 1)]++] = from[i];
    std::swap(from, to);
  }
  if (from != entries) std::memcpy(entries, from, size_t(n) * sizeof(DiskCache::SortEntry));
}

void flush_dirty(DataBaseVersionType* v, DiskCache* c, D4HandedWrites* handed) {
  D4Engine& e = D4E();
  if (e.ramDB || c->dirtyCount == 0) {
    // Nothing is written: the notes so far are stale, and a database held
    // in memory, never written, notes nothing.
    c->dirtyNoteCount = 0;
    c->dirtyNotesLost = e.ramDB;
    return;
  }
  if (c->sortCapacity < c->dirtyCount) {
    m4free(c->sortArray);
    c->sortArray = static_cast<cacheSectorType**>(m4malloc(int(c->slotCount * sizeof(void*))));
    c->sortCapacity = c->slotCount;
  }
  if (c->sortEntryCapacity < c->dirtyCount) {
    // Fewer notes than dirty slots: the list is walked below.
    c->dirtyNotesLost = true;
    m4free(c->sortEntries);
    int32_t want = c->dirtyCount < c->slotCount / 2 ? c->dirtyCount * 2 : c->slotCount;
    if (want < c->dirtyCount) want = c->dirtyCount;
    c->sortEntries = static_cast<DiskCache::SortEntry*>(m4malloc(int(size_t(want) * sizeof(DiskCache::SortEntry))));
    c->sortEntryCapacity = want;
  }
  // Ascending sector order; no two dirty slots share a sector, so the
  // order is the same whatever the sort. The sector numbers are taken
  // out beside the slots: a comparison reads no slot.
  DiskCache::SortEntry* entries = c->sortEntries;
  int n = 0;
  bool whole = false;
  if (!c->dirtyNotesLost && c->dirtyNoteCount >= c->dirtyCount) {
    // The notes checked against their slots, then sorted: the slots'
    // loads do not wait for each other (the ones a few places ahead are
    // fetched while this one is checked), and only the live notes are
    // sorted. A sector noted twice (its slot cleaned and dirtied again)
    // is taken once.
    const int notes = c->dirtyNoteCount;
    constexpr int kCheckAhead = 16;
    int live = 0;
    for (int i = 0; i < notes; i++) {
      if (i + kCheckAhead < notes) __builtin_prefetch(entries[i + kCheckAhead].slot);
      const cacheSectorType* noted = entries[i].slot;
      if (noted->dirty() && D4DpSector(noted->dp) == entries[i].sector) entries[live++] = entries[i];
    }
    sort_by_sector(entries, live);
    uint32_t last = kNoSector;
    for (int i = 0; i < live && n < c->sortCapacity; i++) {
      if (entries[i].sector == last) continue;
      last = entries[i].sector;
      c->sortArray[n++] = entries[i].slot;
    }
    whole = n == c->dirtyCount;
  }
  c->dirtyNoteCount = 0;
  c->dirtyNotesLost = false;
  if (!whole) {
    n = 0;
    cacheSectorType* s = c->dirtyHead;
    for (; s && n < c->sortCapacity && n < c->sortEntryCapacity; s = s->dirtyNext)
      entries[n++] = {D4DpSector(s->dp), s};
    sort_by_sector(entries, n);
    for (int i = 0; i < n; i++) c->sortArray[i] = entries[i].slot;
    whole = !s;
  }
  // With the whole dirty list taken, a sector between two of its sectors
  // is not dirty.
  write_ascending(v, c, c->sortArray, n, whole ? Bridge::kAllDirtyGiven : Bridge::kChecked, handed);
  // Nothing is left unless the dirty list was longer than the dirty count.
  while (c->dirtyHead) write_back(c, c->dirtyHead, v);
}

}  // namespace

void flushCache(DataBaseVersionType* v, DiskCache* c) { flush_dirty(v, c, nullptr); }

void D4SetClockStartHook(D4ClockStartHook hook) { g_clockStart = hook; }

void D4CacheTakeDirty(DataBaseVersionType* v, DiskCache* c, D4HandedWrites* out) {
  out->runs.clear();
  out->used = 0;
  // Room for every dirty sector and a run more: grown only when too small.
  const size_t want = (size_t(c->dirtyCount) + kRunSectors) * kSectorSize;
  if (out->bytes.size() < want) out->bytes.resize(want);
  flush_dirty(v, c, out);
}

std::vector<D4FileRange> D4HandedRanges(const D4HandedWrites& w, bool spans) {
  std::vector<D4FileRange> ranges;
  for (const D4HandedWrites::Run& r : w.runs) {
    const uint64_t offset = D4DpToOffset(D4SectorDp(r.sector));
    const uint64_t end = offset + uint64_t(r.count) * kSectorSize;
    if (!ranges.empty() && ((spans && r.joined) || ranges.back().end == offset)) ranges.back().end = end;
    else ranges.push_back({offset, end});
  }
  return ranges;
}

bool D4WriteHandedRuns(int fd, const D4HandedWrites& w) {
  WriteOutSpan writeOut{fd};
  std::vector<uint8_t> joined;
  const size_t n = w.runs.size();
  for (size_t i = 0; i < n;) {
    // Runs joined over clean sectors go out as one write: those sectors
    // are read from the file and written again as it holds them.
    size_t j = i + 1;
    while (j < n && w.runs[j].joined) j++;
    const D4HandedWrites::Run& first = w.runs[i];
    const D4HandedWrites::Run& last = w.runs[j - 1];
    const uint32_t count = last.sector + last.count - first.sector;
    const uint8_t* bytes = w.bytes.data() + first.at;
    if (j > i + 1) {
      joined.resize(size_t(count) * kSectorSize);
      for (size_t k = i; k < j; k++) {
        const D4HandedWrites::Run& r = w.runs[k];
        std::memcpy(joined.data() + size_t(r.sector - first.sector) * kSectorSize, w.bytes.data() + r.at,
                    size_t(r.count) * kSectorSize);
        if (k + 1 == j) break;
        const uint32_t gapFrom = r.sector + r.count;
        const size_t gapBytes = size_t(w.runs[k + 1].sector - gapFrom) * kSectorSize;
        if (pread(fd, joined.data() + size_t(gapFrom - first.sector) * kSectorSize, gapBytes,
                  off_t(D4DpToOffset(D4SectorDp(gapFrom)))) != ssize_t(gapBytes))
          return false;
        D4CountJoinSectors(uint32_t(gapBytes / kSectorSize));
      }
      bytes = joined.data();
    }
    if (!D4FileWriteOn(fd, bytes, D4SectorDp(first.sector), int(count) * kSectorSize)) return false;
    writeOut.Wrote(first.sector, count);
    i = j;
  }
  return true;
}

namespace {

// Empties one table entry: its slot reset and freed. Only while the whole
// table is emptied (an entry left behind could be cut off from its home).
void void_entry(DiskCache* c, int b) {
  DiskCache::TableEntry& e = c->table[b];
  if (e.key == 0) return;
  cacheSectorType* s = c->slotAt(e.slot);
  clear_cached_bit(c, D4DpSector(s->dp));
  reset_slot(s);
  push_free(c, s);
  e.key = 0;
  e.slot = 0;
}

}  // namespace

void VoidCache(DataBaseVersionType* v, DiskCache* c) {
  D4NoteSectorChange();
  if (v) VoidKeyMaster(v);
  // Only slots handed out can be hashed, each in the entry it notes. When
  // they are few against the table (a start, a short run), their entries
  // and their sectors' bits are emptied one by one and the rest of the
  // table and of the bits is not touched (the bits of a large file's last
  // sectors lie a quarter of a megabyte in: clearing them all faulted in
  // every page between); otherwise the whole table and all bits are cleared.
  const int32_t handedOut = c->slotCount - c->untouchedCount;
  if (handedOut < c->bucketCount / 8) {
    for (CacheBlock* block = c->blocks; block; block = block->next)
      for (int32_t i = 0; i < block->used; i++)
        if (block->slots[i].bucket >= 0) void_entry(c, block->slots[i].bucket);
  } else {
    for (int b = 0; b < c->bucketCount; b++) void_entry(c, b);
    if (c->cachedBits) std::memset(c->cachedBits, 0, size_t(c->cachedWords) * sizeof(uint64_t));
  }
  c->hashedCount = 0;
  c->dirtyHead = nullptr;
  c->dirtyCount = 0;
  c->dirtyNoteCount = 0;
  c->dirtyNotesLost = false;
  c->lruOldest = c->lruNewest = nullptr;
}

bool D4HeaderDirty(const DataBaseVersionType* v) {
  return std::memcmp(v->header, v->cache->writtenHeader, kHeaderSize) != 0;
}

void D4HeaderWritten(const DataBaseVersionType* v) {
  std::memcpy(v->cache->writtenHeader, v->header, kHeaderSize);
  v->cache->flags &= uint8_t(~1);
}

namespace {

// Writes fillers over the sectors from the physical end up to (not
// including) last, in runs, and makes last the physical end.
void write_fillers(DataBaseVersionType* v, uint32_t last) {
  const bool plain = v->header[kHdrPlainStorage] == 1;
  static uint8_t fill[kRunSectors * kSectorSize];
  for (uint32_t at = D4DpSector(D4Hdr32(v, kHdrPhysicalEnd)); at < last;) {
    uint32_t n = last - at < uint32_t(kRunSectors) ? last - at : uint32_t(kRunSectors);
    for (uint32_t i = 0; i < n; i++) {
      uint8_t* f = fill + i * kSectorSize;
      std::memset(f, 0, kSectorSize);
      D4Put32(f, kNoDp);
      if (!plain) D4TransformOut(f, D4SectorDp(at + i));
    }
    D4FileWrite(fill, D4SectorDp(at), int(n) * kSectorSize);
    at += n;
  }
  D4SetHdr32(v, kHdrPhysicalEnd, D4SectorDp(last));
}

}  // namespace

void D4PhysSectorWrite(const uint8_t* sector, DiskPtr dp, DataBaseVersionType* v) {
  if (D4E().damaged) return;
  bool plain = v->header[kHdrPlainStorage] == 1;
  uint32_t target = D4DpSector(dp);
  uint32_t physEnd = D4DpSector(D4Hdr32(v, kHdrPhysicalEnd));
  if (target > physEnd) {
    // Fillers from the physical end up to the target, then 999 from the
    // target on.
    write_fillers(v, target + kFillerRun);
  } else if (target == physEnd) {
    D4SetHdr32(v, kHdrPhysicalEnd, D4SectorDp(target + 1));
  }
  uint8_t out[kSectorSize];
  std::memcpy(out, sector, kSectorSize);
  if (!plain && target != 0) D4TransformOut(out, dp);
  D4FileWrite(out, dp, kSectorSize);
}

bool D4PhysSectorRead(uint8_t* out, DiskPtr dp, DataBaseVersionType* v) {
  errno = 0;
  // A sector to transform is copied into a buffer on the stack and turned
  // there, then stored into out once: out is mostly a slot just taken, whose
  // lines are far from the processor, and the transform's loads of bytes
  // just stored there would wait for those lines to arrive.
  const bool transform = v->header[kHdrPlainStorage] != 1 && D4DpSector(dp) != 0;
  alignas(64) uint8_t bytes[kSectorSize];
  if (D4Disk2Read(transform ? bytes : out, dp, kSectorSize, false, true) != 0) {
    if (errno != 0) {
      D4HandleError(D4ErrnoToDiskError(errno));
      return false;
    }
    // Past the end of the file: the header claims more than the file holds.
    char line[160];
    snprintf(line, sizeof line, "D4SectorRead DiskPtr %llu lies beyond the end of the file",
             (unsigned long long)D4DpToOffset(dp));
    DBDamSoftTrace(line);
    return false;
  }
  if (transform) {
    D4TransformIn(bytes, dp);
    std::memcpy(out, bytes, kSectorSize);
  }
  return true;
}
