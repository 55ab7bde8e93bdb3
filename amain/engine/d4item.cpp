#include "engine/d4item.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4crash.h"
#include "base/m4hand.h"
#include "engine/d4cache.h"
#include "engine/d4damage.h"
#include "engine/d4free.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "engine/d4fatal.h"

void D4HandleFree::operator()(handle_dummy_struct* h) const { m4free(h); }

namespace {

bool safe_mode() { return D4E().transactionMode == kTransactionModeSafe; }

// The 8-byte head and data of a single-sector item.
void build_single(uint8_t* sector, const void* data, int32_t length) {
  std::memset(sector, 0, kSectorSize);
  D4Put32(sector, kNoDp);
  D4Put32(sector + 4, uint32_t(length));
  if (length < 0) {
    OSBacktrace("BlockM4Move negative (or huge) len");
    return;
  }
  std::memcpy(sector + 8, data, size_t(length < kSectorDataSize ? length : kSectorDataSize));
}

// Fills sector number (from 1) of a typed chain of length bytes, done of
// them in the sectors before it, all but its link; returns the bytes it
// holds.
int32_t build_chain_sector(uint8_t* sector, uint16_t number, const uint8_t* bytes, int32_t length, int32_t done,
                           int16_t type, const char* name, m4sequence seq, int16_t value) {
  std::memset(sector, 0, kSectorSize);
  const int head = number == 1 ? kChainFirstHeader : kChainNextHeader;
  D4Put16(sector + 4, number);
  if (number == 1) {
    D4Put32(sector + 6, uint32_t(length));
    D4Put16(sector + 10, uint16_t(type));
    if (name) std::memcpy(sector + 12, name, strnlen(name, kItemNameBytes - 1));
    D4Put64(sector + 34, uint64_t(seq));
    D4Put16(sector + 42, uint16_t(value));
  }
  const int32_t n = length - done < kSectorSize - head ? length - done : kSectorSize - head;
  if (n > 0) std::memcpy(sector + head, bytes + done, size_t(n));
  return n > 0 ? n : 0;
}

// The type, name and sequence a typed chain's first sector holds (each
// when asked for).
void read_chain_head(const uint8_t* sector, int16_t* type, char* name, m4sequence* seq) {
  if (type) *type = int16_t(D4Get16(sector + 10));
  if (name) {
    std::memcpy(name, sector + 12, kItemNameBytes);
    name[kItemNameBytes - 1] = 0;
  }
  if (seq) *seq = m4sequence(D4Get64(sector + 34));
}

}  // namespace

DiskPtr D4DiskStore(const void* data, int32_t length, int16_t type, const char* name, const m4sequence* seq,
                    int16_t value, DiskPtr* oldChain, DataBaseVersionType* v) {
  D4Engine& e = D4E();
  if (v != e.MasterDVp) {
    DBDamSoftTrace("D4DiskStore dvp!=gp->MasterDVp");
    return kNoDp;
  }
  if (v->holdCnt < 1) DBDamSoftTrace("D4DiskStore holdCnt <=0");
  if (length < 0 || length > kMaxSegSize) {
    DBDamSoftTrace("D4DiskStore bad length");
    return kNoDp;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint8_t sector[kSectorSize];
  if (type == 0) {
    // An untyped item has one sector; more could not be read back.
    if (length > kSectorDataSize) {
      DBDamSoftTrace("D4DiskStore bigger than sectorSize, sysdata = 0");
      return kNoDp;
    }
    DiskPtr first = D4DiskGetFree(kFreeForNode, oldChain, v);
    build_single(sector, data, length);
    return D4SectorWrite(sector, first, v) ? first : kNoDp;
  }
  m4sequence s = seq ? *seq : 0;
  if (s > D4HdrSequence(v)) D4Put64(v->header + kHdrSequence, uint64_t(s));
  DiskPtr first = D4DiskGetFree(kFreeForRecord, oldChain, v);
  DiskPtr cur = first;
  int32_t done = 0;
  for (uint16_t number = 1;; number++) {
    done += build_chain_sector(sector, number, bytes, length, done, type, name, s, value);
    DiskPtr link = done < length ? D4DiskGetFree(kFreeForRecord, oldChain, v) : kChainEnd;
    D4Put32(sector, link);
    // The item's sectors make room first: the index nodes and the free
    // space's sectors a store changes next stay.
    const D4UnflaggedWrites unflagged;
    if (!D4SectorWrite(sector, cur, v)) return kNoDp;
    if (link == kChainEnd) break;
    cur = link;
  }
  return first;
}

bool D4DiskWrite(const void* data, DiskPtr dp, int32_t length, DataBaseVersionType* v) {
  if (v != D4E().MasterDVp) {
    DBDamSoftTrace("D4DiskWrite dvp!=gp->MasterDVp");
    return false;
  }
  uint8_t sector[kSectorSize];
  build_single(sector, data, length);
  bool ok = D4SectorWrite(sector, dp, v);
  if (ok && length > kSectorDataSize) DBDamSoftTrace("D4DiskWrite bigger than sectorSize");
  return ok;
}

cacheSectorType* D4DirtyMasterSlot(DiskPtr dp, DataBaseVersionType* v) {
  if (v != D4E().MasterDVp || dp == kNoDp) return nullptr;
  cacheSectorType* slot = D4CacheLookup(v->cache, dp);
  return slot && slot->dirty() ? slot : nullptr;
}

cacheSectorType* D4RewriteInSlot(DiskPtr dp, const D4SlotNote* note, DiskPtr* at, DataBaseVersionType* v) {
  *at = dp;
  if (v != D4E().MasterDVp || dp == kNoDp || v->holdCnt < 1) return nullptr;
  DiskCache* c = v->cache;
  cacheSectorType* slot = note && D4SlotUnchanged(*note, c, dp) ? const_cast<cacheSectorType*>(note->slot)
                                                                : D4CacheLookup(c, dp);
  if (!slot || slot->lockCount > 0) return nullptr;
  if (slot->dirty()) return slot;
  if (!safe_mode()) {
    D4CacheMarkDirty(c, slot);
    return slot;
  }
  // Out of the table while dp is given back (whose release would drop it)
  // and a sector is taken (which may evict others, never this one).
  D4CacheDetach(c, slot);
  D4DiskRelease(dp, false, true, v);
  const DiskPtr fresh = D4DiskGetFree(kFreeForNode, nullptr, v);
  if (fresh == kNoDp || D4DpSector(fresh) == 0) {
    // The slot still holds dp's bytes as it held them: cached clean again,
    // and kept when the file does not hold them (written while damaged).
    const uint8_t kept = slot->flags & kSlotUnwritten;
    D4CacheInsert(c, slot, dp);
    slot->flags |= kept;
    DBDamSoftTrace("D4RewriteInSlot no sector");
    *at = kNoDp;
    return nullptr;
  }
  // A sector freed earlier may still be cached: the new bytes replace it.
  D4CacheDrop(c, fresh);
  D4CacheInsert(c, slot, fresh);
  D4CacheMarkDirty(c, slot);
  *at = fresh;
  return slot;
}

void D4EndChangeInSlot(cacheSectorType* slot, int32_t length, DataBaseVersionType* v) {
  D4Put32(slot->data, kNoDp);
  D4Put32(slot->data + 4, uint32_t(length));
  D4CacheBytesChanged(slot);
  D4CacheTouch(v->cache, slot);
}

DiskPtr D4DiskRewrite(const void* data, DiskPtr dp, int32_t length, bool chain, DataBaseVersionType* v) {
  if (v != D4E().MasterDVp) M4Trace("D4DiskRewrite called with dvp!=gp->MasterDVp", nullptr, M4NoType);
  if (!chain) {
    if (cacheSectorType* slot = D4DirtyMasterSlot(dp, v)) {
      // Written since the last flush: no stored state refers to it.
      if (length > 0) std::memcpy(slot->data + 8, data, size_t(length < kSectorDataSize ? length : kSectorDataSize));
      D4EndChangeInSlot(slot, length, v);
      return dp;
    }
    if (!safe_mode()) return D4DiskWrite(data, dp, length, v) ? dp : kNoDp;
  }
  D4DiskRelease(dp, true, true, v);
  return D4DiskStore(data, length, 0, nullptr, nullptr, 0, nullptr, v);
}

bool D4DiskRewriteDirtyChain(const void* data, DiskPtr first, int32_t length, int16_t type, const char* name,
                             m4sequence seq, int16_t value, DataBaseVersionType* v) {
  constexpr int kMostSectors = 8;
  if (v != D4E().MasterDVp || type == 0 || length < 0 || length > kMaxSegSize) return false;
  const int64_t need = D4ChainSectors(length);
  if (need > kMostSectors) return false;
  DiskPtr at[kMostSectors];
  DiskPtr cur = first;
  for (int i = 0; i < int(need); i++) {
    if (D4IsChainEnd(cur) || cur == kNoDp) return false;
    const cacheSectorType* slot = D4DirtyMasterSlot(cur, v);
    if (!slot || D4Get16(slot->data + 4) != uint16_t(i + 1)) return false;
    at[i] = cur;
    cur = D4Get32(slot->data);
  }
  // The old chain must end where the new one does.
  if (cur != kChainEnd) return false;
  if (seq > D4HdrSequence(v)) D4Put64(v->header + kHdrSequence, uint64_t(seq));
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint8_t sector[kSectorSize];
  int32_t done = 0;
  for (int i = 0; i < int(need); i++) {
    done += build_chain_sector(sector, uint16_t(i + 1), bytes, length, done, type, name, seq, value);
    D4Put32(sector, i + 1 < need ? at[i + 1] : kChainEnd);
    // The slot is cached and dirty: the write changes its bytes in place
    // and notes the change for every copy taken of them.
    if (!D4SectorWrite(sector, at[i], v)) return false;
  }
  return true;
}

void* D4DiskRead(void* dest, DiskPtr dp, int32_t length, DataBaseVersionType* v, bool report) {
  if (length > kSectorDataSize) {
    DBDamSoftTrace("D4DiskRead sz>sectorDataSize");
    length = kSectorDataSize;
  }
  if (length < 0) length = 0;
  uint8_t* s = D4SectorRead(dp, false, nullptr, v);
  if (!s) return nullptr;
  if (D4Get32(s) == kNoDp) {
    std::memcpy(dest, s + 8, size_t(length));
    return dest;
  }
  if (report) DBDamSoftTrace("D4DiskRead nextdp!=-1");
  return nullptr;
}

uint8_t* D4DiskReadInCache(DiskPtr dp, int32_t length, cacheSectorType** slot, DataBaseVersionType* v,
                           bool quiet) {
  if (length > kSectorDataSize) {
    if (quiet) M4Trace("D4DiskReadReadInCache sz>sectorDataSize", nullptr, M4NoType);
    else DBDamSoftTrace("D4DiskReadReadInCache sz>sectorDataSize");
  }
  uint8_t* s = D4SectorRead(dp, true, slot, v);
  if (!s) return nullptr;
  if (D4Get32(s) == kNoDp) return s + 8;
  D4DiskInCacheRelease(*slot, dp);
  *slot = nullptr;
  if (quiet) M4Trace("D4DiskReadInCache nextdp!=-1", nullptr, M4NoType);
  else DBDamSoftTrace("D4DiskReadInCache nextdp!=-1");
  return nullptr;
}

namespace {
// A chain read of two sectors or more reads the ones the cache misses
// straight from the file, up to kRunReadSectors at a time.
constexpr int kRunReadSectors = 64;
}  // namespace

namespace {

// D4Disk1Read; first, when given, holds the item's first sector as the
// cache gave it, with no cache call made since (it is not read again).
bool ReadItem(void* dest, DiskPtr dp, int32_t length, m4sequence* seq, int16_t* type, char* name,
              DataBaseVersionType* v, bool quiet, const uint8_t* first) {
  if (type) *type = 0;
  if (length < 0) return false;
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint16_t expected = 0;
  int start = 8;
  int32_t copied = 0;
  m4sequence kept = 0;
  DiskPtr cur = dp;
  // A long item (more than its first sector holds) reads the sectors the
  // cache misses straight from the file, its scattered ones too: runFirst
  // and the runCount sectors after it lie in run. Only the main thread
  // reads runs (D4SectorRunRead), so one buffer serves.
  static uint8_t run[kRunReadSectors * kSectorSize];
  uint32_t runFirst = 0;
  int runCount = 0;
  const bool pastCache = length > kChainFirstData;
  while (copied < length) {
    const uint8_t* s = first;
    first = nullptr;
    uint32_t sector = D4DpSector(cur);
    if (s) {
      // The first sector, read by the caller.
    } else if (sector - runFirst < uint32_t(runCount)) {
      s = run + size_t(sector - runFirst) * kSectorSize;
    } else {
      runCount = 0;
      cacheSectorType* cached = nullptr;
      if (pastCache && sector <= D4LogicalEndSector(v) && (cached = D4CacheLookup(v->cache, cur)) != nullptr) {
        // Cached: taken where it lies (a run starts only at a sector the
        // cache misses).
        D4CacheTouch(v->cache, cached);
        s = cached->data;
      } else if (pastCache) {
        // The sectors the rest needs, were they to follow each other as
        // the sectors of a chain mostly do.
        int32_t rest = length - copied - (kSectorSize - (copied == 0 ? kChainFirstHeader : start));
        int32_t need = 1 + (rest > 0 ? (rest + kChainNextData - 1) / kChainNextData : 0);
        runFirst = sector;
        runCount = D4SectorRunRead(cur, need < kRunReadSectors ? need : kRunReadSectors, run, v);
        if (runCount > 0) s = run;
      }
      if (!s) s = D4SectorRead(cur, false, nullptr, v);
    }
    if (!s) return false;
    DiskPtr link = D4Get32(s);
    if (link != kNoDp) {
      uint16_t number = D4Get16(s + 4);
      if (number != uint16_t(expected + 1)) {
        if (!quiet) DBDamSoftTrace("D4Disk1Read oldsectnr+1!=sectnr");
        return false;
      }
      if (number == 1) {
        read_chain_head(s, type, name, &kept);
        start = kChainFirstHeader;
      }
      expected = number;
    }
    int32_t n = kSectorSize - start;
    if (n > length - copied) n = length - copied;
    std::memcpy(out + copied, s + start, size_t(n));
    copied += n;
    if (copied >= length) break;
    if (D4IsChainEnd(link)) {
      std::memset(out + copied, 0, size_t(length - copied));
      break;
    }
    cur = link;
    start = kChainNextHeader;
  }
  if (seq) *seq = kept;
  return true;
}

// The stored length an item's first sector gives: 0 on a bad length
// (damage, reported).
int32_t LengthOf(const uint8_t* s) {
  int32_t len = int32_t(D4Get32(s) == kNoDp ? D4Get32(s + 4) : D4Get32(s + 6));
  if (len < 0) {
    DBDamSoftTrace("D4DiskGetSize < 0");
    return 0;
  }
  if (len > kMaxSegSize) {
    DBDamSoftTrace("D4DiskGetSize > maxSegSize");
    return 0;
  }
  return len;
}

// A chain of at most this many sectors (64 KiB) is allocated for as its
// length says; a longer one only once the file is found to hold it.
constexpr int64_t kUncheckedChainSectors = 128;

// Whether the chain at dp, whose first sector s claims length bytes, can
// hold them: a length the file's own sectors could hold is taken as it
// is. A longer one is either a new item whose sectors the cache holds
// past the file's end (not yet flushed) or damage; its chain is walked,
// sector by sector through the cache, before anything is allocated for
// it, so that a damaged file costs no more memory than the sectors it
// has. False (reported) when the chain ends or breaks before it holds the
// length.
bool ChainHoldsLength(DiskPtr dp, const uint8_t* s, int32_t length, DataBaseVersionType* v) {
  const int64_t need = D4ChainSectors(length);
  if (need <= kUncheckedChainSectors || D4E().ramDB) return true;
  struct stat st;
  if (fstat(D4Thread().dbfd, &st) == 0 && need < int64_t(uint64_t(st.st_size) / kSectorSize)) return true;
  if (D4Get32(s) == kNoDp) return false;  // a single-sector item is never this long
  DiskPtr cur = dp;
  uint16_t expected = 0;
  for (int64_t n = 1;; n++) {
    const uint8_t* at = n == 1 ? s : D4SectorRead(cur, false, nullptr, v);
    if (!at) return false;
    const DiskPtr link = D4Get32(at);
    if (link == kNoDp || D4Get16(at + 4) != uint16_t(expected + 1)) break;
    expected = uint16_t(expected + 1);
    if (n == need) return true;
    if (D4IsChainEnd(link)) break;
    cur = link;
  }
  DBDamSoftTrace("D4DiskGetSize > the sectors of its chain");
  return false;
}

}  // namespace

bool D4Disk1Read(void* dest, DiskPtr dp, int32_t length, m4sequence* seq, int16_t* type, char* name,
                 DataBaseVersionType* v, bool quiet) {
  return ReadItem(dest, dp, length, seq, type, name, v, quiet, nullptr);
}

bool D4DiskReadBlock(void* dest, DiskPtr dp, int32_t length, DataBaseVersionType* v) {
  return D4Disk1Read(dest, dp, length, nullptr, nullptr, nullptr, v, false);
}

int32_t D4DiskGetSize(DiskPtr dp, DataBaseVersionType* v) {
  const uint8_t* s = D4SectorRead(dp, false, nullptr, v);
  if (!s) return -1;
  const int32_t length = LengthOf(s);
  return ChainHoldsLength(dp, s, length, v) ? length : 0;
}

bool D4DiskVRead(DiskPtr dp, std::vector<unsigned char>* out, m4sequence* seq, int16_t* type, char* name,
                 DataBaseVersionType* v) {
  // The first sector gives the length and is then read on from where it
  // lies in the cache: resizing the buffer makes no cache call.
  const uint8_t* first = D4SectorRead(dp, false, nullptr, v);
  if (!first) {
    DBDamSoftTrace("D4DiskVRead, D4DiskGetSize failed");
    return false;
  }
  // The item's head and data fill the sector's next lines too (a record
  // mostly passes its first line): they are fetched together with the
  // first, which the length waits on, instead of one after another.
  __builtin_prefetch(first + 64);
  __builtin_prefetch(first + 128);
  const int32_t size = LengthOf(first);
  if (size == 0 || size > kMaxSegSize) return false;
  if (D4ChainSectors(size) > kUncheckedChainSectors) {
    // The walk of a long chain reads through the cache: the first sector
    // is read again.
    if (!ChainHoldsLength(dp, first, size, v)) return false;
    first = nullptr;
  }
  out->resize(size_t(size));
  if (!ReadItem(out->data(), dp, size, seq, type, name, v, false, first)) {
    DBDamSoftTrace("D4DiskVRead, D4Disk1Read failed");
    return false;
  }
  return true;
}

const uint8_t* D4DiskViewFirst(DiskPtr dp, int32_t* size, m4sequence* seq, int16_t* type, char* name,
                               D4SlotNote* note, DataBaseVersionType* v) {
  *size = -1;
  cacheSectorType* slot = D4SectorSlot(dp, v);
  if (!slot) {
    DBDamSoftTrace("D4DiskVRead, D4DiskGetSize failed");
    return nullptr;
  }
  const uint8_t* s = slot->data;
  __builtin_prefetch(s + 64);
  __builtin_prefetch(s + 128);
  // A typed first sector (numbered 1) holding the whole length; anything
  // else goes the general way, which reports what is wrong with it.
  const bool typed = D4Get32(s) != kNoDp;
  *size = LengthOf(s);
  if (!typed || *size == 0 || *size > kChainFirstData || D4Get16(s + 4) != 1) return nullptr;
  read_chain_head(s, type, name, seq);
  *note = D4NoteSlot(v->cache, slot);
  return s + kChainFirstHeader;
}

handle_dummy_struct* D4DiskHRead(DiskPtr dp, int32_t length, m4sequence* seq, int16_t* type, char* name,
                                 DataBaseVersionType* v) {
  int32_t size = D4DiskGetSize(dp, v);
  if (size < 0) {
    // A damaged file is reported, never a reason to crash.
    DBDamSoftTrace("D4DiskHRead, D4DiskGetSize failed");
    return nullptr;
  }
  if (length == 0) length = size;
  if (length <= 0 || length > kMaxSegSize) return nullptr;

  void* h = m4malloc(length);
  if (!D4Disk1Read(h, dp, length, seq, type, name, v, false)) {
    m4free(h);
    DBDamSoftTrace("D4DiskHRead, D4Disk1Read failed");
    return nullptr;
  }
  return static_cast<handle_dummy_struct*>(h);
}
