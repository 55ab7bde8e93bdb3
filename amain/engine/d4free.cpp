#include "engine/d4free.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <new>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4crash.h"
#include "base/m4exit.h"
#include "base/m4thread.h"
#include "engine/d4cache.h"
#include "engine/d4damage.h"
#include "engine/d4item.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

// ---- MemFreeList ----

MemFreeList::~MemFreeList() {
  while (first_) {
    Node* next = first_->next;
    m4free(first_);
    first_ = next;
  }
}

void MemFreeList::add(DiskPtr dp) {
  if (!first_ || first_->count == kFreePageEntries) {
    Node* n = static_cast<Node*>(m4malloc(sizeof(Node)));
    n->next = first_;
    n->count = 0;
    first_ = n;
  }
  first_->entries[first_->count++] = dp;
  count_++;
}

bool MemFreeList::take(DiskPtr* dp) {
  while (first_ && first_->count == 0) {
    Node* next = first_->next;
    m4free(first_);
    first_ = next;
  }
  if (!first_) return false;
  *dp = first_->entries[--first_->count];
  count_--;
  return true;
}

namespace {

MemFreeList* new_list() { return new (m4malloc(sizeof(MemFreeList))) MemFreeList(); }

void free_list(MemFreeList* l) {
  if (!l) return;
  l->~MemFreeList();
  m4free(l);
}

bool safe_mode() { return D4E().transactionMode == kTransactionModeSafe; }

// Sectors of the disk free list that a reader's state still reaches
// (D4GuardGivenBack), highest first, with the held list that takes those
// of them the free list comes to.
struct GivenBackGuard {
  std::vector<uint32_t> sectors;
  MemFreeList* held;
};
std::vector<GivenBackGuard> g_guards;

// The held list a guarded sector goes to instead of being handed out;
// nullptr when no guard has it.
MemFreeList* guard_of(DiskPtr dp) {
  const uint32_t s = D4DpSector(dp);
  for (GivenBackGuard& g : g_guards)
    if (std::binary_search(g.sectors.begin(), g.sectors.end(), s, std::greater<uint32_t>())) return g.held;
  return nullptr;
}

// A sector that may be handed out: inside the file and not the header.
bool usable_sector(DiskPtr dp, DataBaseVersionType* v) {
  uint32_t s = D4DpSector(dp);
  return s >= 1 && s < D4LogicalEndSector(v);
}

const char* policy_name(int p) {
  return p == kAllocExtend ? "extend database" : p == kAllocReclaim ? "reclaim free space" : "unknown";
}

// Sets or clears the bitmap bit of sector s; the bitmap sector is changed
// in place and marked dirty.
bool bitmap_set(uint32_t s, bool used, DataBaseVersionType* v) {
  cacheSectorType* slot;
  DiskPtr bdp = D4SectorDp(D4BitmapSector(s));
  uint8_t* b = D4SectorRead(bdp, true, &slot, v);
  if (!b) return false;
  if (used) b[D4BitmapByte(s)] |= uint8_t(D4BitmapBit(s));
  else b[D4BitmapByte(s)] &= uint8_t(~D4BitmapBit(s));
  slot->force_dirty(v);
  D4DiskInCacheRelease(slot, bdp);
  return true;
}

DiskPtr extend_file(DataBaseVersionType* v) {
  D4Engine& e = D4E();
  uint32_t s = D4LogicalEndSector(v);
  D4SetHdr32(v, kHdrLogicalEnd, D4SectorDp(s + 1));
  if (e.freeMode == kFreeModeBitmap) {
    if (((s + 1) & (kChunkSectors - 1)) == 0) D4InitChunk(D4SectorDp(s + 1), v);
    bitmap_set(s, true, v);
  }
  return D4SectorDp(s);
}

DiskPtr bitmap_take(DataBaseVersionType* v) {
  D4Engine& e = D4E();
  uint32_t n = D4LogicalEndSector(v);
  uint32_t freeCount = D4Hdr32(v, kHdrFreeHead);
  uint32_t ratio = freeCount && n ? uint32_t(uint64_t(freeCount) * 512 / n) : 0;
  int policy = v->header[kAllocPolicy];
  int now = policy;
  if (ratio > uint32_t(e.reclaimLevel)) now = kAllocReclaim;
  else if (ratio < uint32_t(e.extendLevel)) now = kAllocExtend;
  if (now != policy) {
    char line[160];
    snprintf(line, sizeof line, "DB Allocation Policy changed from \"%s\" to \"%s\"", policy_name(policy),
             policy_name(now));
    LogCText(line, kVerbVerbose, nullptr);
    v->header[kAllocPolicy] = uint8_t(now);
  }
  if (now != kAllocReclaim) return kNoDp;
  uint32_t pos = D4DpSector(D4Hdr32(v, kHdrBitmapSearch));
  uint32_t budget = n < 10000 ? n : 10000;
  for (uint32_t i = 0; i < budget; i++, pos++) {
    if (pos >= n) pos = 0;
    if (D4BitmapTest(pos, v)) continue;
    bitmap_set(pos, true, v);
    D4SetHdr32(v, kHdrBitmapSearch, D4SectorDp(pos));
    D4SetHdr32(v, kHdrFreeHead, freeCount - 1);
    e.freeSectorCount--;
    return D4SectorDp(pos);
  }
  D4SetHdr32(v, kHdrBitmapSearch, D4SectorDp(pos >= n ? 0 : pos));
  return kNoDp;
}

void release_one(DiskPtr dp, bool rewrite, DataBaseVersionType* v) {
  D4Engine& e = D4E();
  e.freeSectorCount++;
  D4CacheDrop(v->cache, dp);
  if (e.freeMode == kFreeModeBitmap) {
    if (safe_mode()) {
      e.pending->add(dp);
    } else {
      bitmap_set(D4DpSector(dp), false, v);
      D4SetHdr32(v, kHdrFreeHead, D4Hdr32(v, kHdrFreeHead) + 1);
    }
  } else if (e.freeMode == kFreeModeList) {
    if (rewrite && D4DpSector(dp) >= D4DpSector(v->holdStartEnd)) e.reuseNow->add(dp);
    else e.pending->add(dp);
  } else {
    M4Fatal("Unknown free handling", nullptr, M4NoType);
  }
}

void set_page_count(uint8_t* page, int32_t n) { D4Put32(page + 4, uint32_t(n)); }

// Node sectors a commit takes before its nodes are kept apart from its
// records: below it a commit's few nodes share the space with records.
constexpr int32_t kLargeCommitNodes = 128;
// Sectors the nodes' run at the file's end takes at once: at most one
// write's worth, at least a few pages.
constexpr int32_t kNodeRunMost = 128;
constexpr int32_t kNodeRunLeast = 16;
// ... and when the commit has taken more nodes than the one before.
constexpr int32_t kNodeRunUnknown = 64;

// The node sectors the commit under way may still take: as many as the
// commit before took in all, less what this one took already.
int32_t nodes_to_come(const DiskFreeListHead& head) { return head.nodeReserve - head.nodeTakes; }

// A node sector from the end of the file: the nodes of a large commit
// that outgrow the free list take a run there of their own, so that
// records stored meanwhile (which extend the file one sector at a time)
// do not fall between them. The run is as long as the nodes the commit is
// expected to take still, so that little of it is left over.
DiskPtr node_run_take(DataBaseVersionType* v) {
  DiskFreeListHead* head = D4E().diskFree;
  if (head->nodeRunLeft == 0) {
    const int32_t toCome = nodes_to_come(*head);
    int32_t want = toCome > 0 ? std::clamp(toCome, kNodeRunLeast, kNodeRunMost) : kNodeRunUnknown;
    uint32_t end = D4LogicalEndSector(v);
    D4SetHdr32(v, kHdrLogicalEnd, D4SectorDp(end + uint32_t(want)));
    head->nodeRunNext = end;
    head->nodeRunLeft = want;
  }
  head->nodeRunLeft--;
  return D4SectorDp(head->nodeRunNext++);
}

// Entries of the disk free list: the free count less the sectors freed
// and not yet listed.
int32_t listed_count() {
  D4Engine& e = D4E();
  int32_t n = e.freeSectorCount - e.pending->count() - e.reuseNow->count();
  for (const MemFreeList* l = e.waiting; l; l = l->next) n -= l->count();
  return n;
}

// Whether a sector for this use comes from the disk free list (mode 1,
// safe mode). Each commit copies the index nodes it changes and frees the
// old copies, so the list mostly holds the last commits' node sectors,
// about as many as the next commit's nodes take again. A record placed
// among them would stay there and split the runs of every later commit's
// node writes, so in a large commit records extend the file while the
// list holds no more than the nodes still to come, and take from it what
// is beyond (space freed by deletes or rewrites, or by a larger commit
// before). The share is the last commit's exact count, so what the nodes
// leave is at most the difference between two commits, and records take
// it in the next one: the file grows about as it would with one shared
// list.
bool list_serves(int flag) {
  DiskFreeListHead& head = *D4E().diskFree;
  if (flag == kFreeForNode) {
    // Counted up to a bound: delayed flushes may end no commit for long.
    if (head.nodeTakes < (1 << 30)) head.nodeTakes++;
    return true;
  }
  if (flag != kFreeForRecord || head.nodeReserve < kLargeCommitNodes) return true;
  // A commit of records with few nodes after one of many nodes: its
  // records do not run far ahead of its nodes into the file's end.
  if (head.recordSkips >= head.nodeTakes + kLargeCommitNodes) return true;
  if (listed_count() > nodes_to_come(head)) return true;
  head.recordSkips++;
  return false;
}

}  // namespace

// ---- DiskFreeListHead ----

void SortSectorsDescending(std::vector<uint32_t>& sectors, std::vector<uint32_t>& scratch) {
  const size_t n = sectors.size();
  if (n < 64) {
    std::sort(sectors.begin(), sectors.end(), std::greater<uint32_t>());
    return;
  }
  // Least significant digit first, 11 bits a pass, only over the digits
  // the largest number has; each pass is stable, so the result is ordered.
  // The digits are counted from the top down (their complement), which
  // gives the descending order in the same passes.
  uint32_t largest = 0;
  for (uint32_t s : sectors) largest = std::max(largest, s);
  scratch.resize(n);
  constexpr int kDigitBits = 11;
  constexpr uint32_t kDigits = 1u << kDigitBits;
  uint32_t* from = sectors.data();
  uint32_t* to = scratch.data();
  int passes = 0;
  for (int shift = 0; shift < 32 && (largest >> shift) != 0; shift += kDigitBits, passes++) {
    uint32_t counts[kDigits] = {};
    for (size_t i = 0; i < n; i++) counts[(kDigits - 1) - ((from[i] >> shift) & (kDigits - 1))]++;
    uint32_t at = 0;
    for (uint32_t d = 0; d < kDigits; d++) {
      const uint32_t c = counts[d];
      counts[d] = at;
      at += c;
    }
    for (size_t i = 0; i < n; i++) to[counts[(kDigits - 1) - ((from[i] >> shift) & (kDigits - 1))]++] = from[i];
    std::swap(from, to);
  }
  if (passes % 2 == 1) sectors.swap(scratch);
}

DiskFreeListHead::DiskFreeListHead() {
  std::memset(page, 0, sizeof page);
  D4Put32(page, kNoDp);
}

int32_t DiskFreeListHead::entries() const { return int32_t(D4Get32(page + 4)); }

DiskPtr DiskFreeListHead::GetFree(DataBaseVersionType* v, bool highest) {
  for (;;) {
    while (entries() <= 0) {
      DiskPtr next = nextPage();
      if (next == kNoDp) {
        changed = true;
        return kNoDp;
      }
      uint8_t buf[kFreePageBytes];
      int32_t n = -1;
      if (usable_sector(next, v) && D4DiskRead(buf, next, kFreePageBytes, v, true)) n = int32_t(D4Get32(buf + 4));
      if (n < 0 || n > kFreePageEntries) {
        // The rest of the chain cannot be trusted: its space is given up.
        DBDamSoftTrace("Free-list page damaged, rest of the free list dropped");
        D4Put32(page, kNoDp);
        set_page_count(page, 0);
        tail = kNoDp;
        changed = true;
        return kNoDp;
      }
      std::memcpy(page, buf, kFreePageBytes);
      if (nextPage() == kNoDp) tail = kNoDp;
      if (!safe_mode()) {
        changed = true;
        return next;
      }
      D4DiskRelease(next, false, false, v);
    }
    int32_t n = entries() - 1;
    DiskPtr dp = D4Get32(page + 8 + 4 * n);
    if (highest) {
      // The first entry, the rest moved down one place.
      dp = D4Get32(page + 8);
      std::memmove(page + 8, page + 12, size_t(4 * n));
    }
    set_page_count(page, n);
    changed = true;
    if (!usable_sector(dp, v)) {
      DBDamSoftTrace("Free-list entry outside the file skipped");
      continue;
    }
    // Still free, but a reader may read it: held until it no longer does.
    if (!g_guards.empty()) {
      if (MemFreeList* held = guard_of(dp)) {
        held->add(dp);
        continue;
      }
    }
    return dp;
  }
}

void DiskFreeListHead::PutFree(DiskPtr dp, DataBaseVersionType* v) {
  int32_t n = entries();
  if (n < kFreePageEntries) {
    D4Put32(page + 8 + 4 * n, dp);
    set_page_count(page, n + 1);
    changed = true;
    return;
  }
  bool safe = safe_mode();
  DiskPtr at = safe ? D4DiskGetFree(0, nullptr, v) : dp;
  (void)!D4DiskWrite(page, at, kFreePageBytes, v);
  if (tail == kNoDp) {
    if (nextPage() != kNoDp) M4Fatal("PutFree: next!=-1 while tail==-1 or vice versa", nullptr, M4NoType);
    tail = at;
  } else if (nextPage() == kNoDp) {
    M4Fatal("PutFree: next!=-1 while tail==-1 or vice versa", nullptr, M4NoType);
  }
  D4Put32(page, at);
  set_page_count(page, 0);
  if (safe) {
    D4Put32(page + 8, dp);
    set_page_count(page, 1);
  }
  changed = true;
}

void DiskFreeListHead::AddFreeList(MemFreeList* list, DataBaseVersionType* v, std::vector<uint32_t>* given) {
  // The entries go in so that they are handed out again in ascending
  // sector order: the nodes that take them then lie in the order of the
  // file. Entries are taken from a page's end and the pages written first
  // are reached last, so they are placed from the highest sector down.
  // Sorted as sector numbers (a commit gives back thousands of sectors):
  // each pointer is turned into its number once, not at every comparison.
  std::vector<uint32_t> sectors, scratch;
  sectors.reserve(size_t(list->count()));
  DiskPtr dp;
  while (list->take(&dp)) sectors.push_back(D4DpSector(dp));
  SortSectorsDescending(sectors, scratch);
  if (given) *given = sectors;
  struct Pointers {
    const std::vector<uint32_t>& s;
    size_t size() const { return s.size(); }
    DiskPtr operator[](size_t i) const { return D4SectorDp(s[i]); }
  } sorted{sectors};
  size_t next = 0;
  DiskPtr first = kNoDp, prev = kNoDp;
  uint8_t firstPage[kFreePageBytes];
  while (sorted.size() - next > size_t(kFreePageEntries - entries())) {
    DiskPtr at = GetFree(v);
    if (at == kNoDp) at = extend_file(v);
    uint8_t buf[kFreePageBytes];
    std::memset(buf, 0, sizeof buf);
    int32_t n = 0;
    while (n < kFreePageEntries && next < sorted.size()) D4Put32(buf + 8 + 4 * n++, sorted[next++]);
    set_page_count(buf, n);
    if (first == kNoDp) {
      first = at;
      std::memcpy(firstPage, buf, sizeof buf);
    } else {
      D4Put32(buf, prev);
      (void)!D4DiskWrite(buf, at, kFreePageBytes, v);
    }
    prev = at;
  }
  if (first != kNoDp) {
    D4Put32(firstPage, nextPage());
    (void)!D4DiskWrite(firstPage, first, kFreePageBytes, v);
    if (tail == kNoDp) tail = first;
    D4Put32(page, prev);
    changed = true;
  }
  while (next < sorted.size()) PutFree(sorted[next++], v);
}

// ---- Taking and giving back ----

DiskPtr D4DiskGetFree(int flag, DiskPtr* chain, DataBaseVersionType* v) {
  D4Engine& e = D4E();
  if (!IsMainThread()) {
    LogCText("D4DiskGetFree from non-main thread", kVerbSilent, nullptr);
    M4Crash("D4DiskGetFree from non-main thread");
  }
  // A damaged database runs on the header it last committed (read back
  // when the damage was found), while the run's lists of freed sectors,
  // the free list and the chain being rewritten come from the state after
  // it: a sector they name may still be reached by that header or by what
  // the run holds in memory. Nothing is written to the file any more, so a
  // sector handed out again would be read back from the cache with another
  // item's bytes. Every sector comes from past the end instead.
  if (e.damaged) return extend_file(v);
  if (chain && *chain < kChainEnd && !safe_mode()) {
    DiskPtr dp = *chain;
    uint8_t* s = usable_sector(dp, v) ? D4SectorRead(dp, false, nullptr, v) : nullptr;
    if (s) {
      *chain = D4Get32(s);
      return dp;
    }
    *chain = kNoDp;
  }
  DiskPtr dp = kNoDp;
  if (e.freeMode == kFreeModeBitmap) {
    dp = bitmap_take(v);
  } else if (e.freeMode == kFreeModeList) {
    if (e.reuseNow->take(&dp)) {
      e.freeSectorCount--;
    } else if (e.reuseOldFreeLists && (!safe_mode() || list_serves(flag)) &&
               (dp = e.diskFree->GetFree(v, flag == kFreeForNode && safe_mode())) != kNoDp) {
      e.freeSectorCount--;
    } else if (!safe_mode() && e.pending->take(&dp)) {
      e.freeSectorCount--;
    } else {
      dp = kNoDp;
    }
  } else {
    M4Fatal("Free handling not initialized", nullptr, M4NoType);
  }
  if (dp == kNoDp && flag == kFreeForNode && e.freeMode == kFreeModeList && safe_mode() &&
      (e.diskFree->nodeRunLeft > 0 || e.diskFree->nodeTakes >= kLargeCommitNodes))
    dp = node_run_take(v);
  return dp != kNoDp ? dp : extend_file(v);
}

void D4FreeCommitEnds(DataBaseVersionType* v) {
  D4Engine& e = D4E();
  if (e.freeMode != kFreeModeList || !e.diskFree) return;
  DiskFreeListHead& head = *e.diskFree;
  head.nodeReserve = head.nodeTakes;
  head.nodeTakes = 0;
  head.recordSkips = 0;
  if (head.nodeRunLeft == 0) return;
  // The run's rest was never handed out. At the file's end it is given
  // up; before sectors taken after it, it is free, and is written as
  // fillers: the flush then writes up the file without a gap, where a
  // sector written past an unwritten one makes the file grow by the
  // fillers of a new physical end.
  if (head.nodeRunNext + uint32_t(head.nodeRunLeft) == D4LogicalEndSector(v)) {
    D4SetHdr32(v, kHdrLogicalEnd, D4SectorDp(head.nodeRunNext));
    head.nodeRunLeft = 0;
    return;
  }
  uint8_t filler[kSectorSize] = {};
  D4Put32(filler, kNoDp);
  for (; head.nodeRunLeft > 0; head.nodeRunLeft--) {
    const DiskPtr dp = D4SectorDp(head.nodeRunNext++);
    if (D4DpSector(dp) >= D4DpSector(D4Hdr32(v, kHdrPhysicalEnd))) (void)D4SectorWrite(filler, dp, v);
    e.pending->add(dp);
    e.freeSectorCount++;
  }
}

void D4DiskRelease(DiskPtr dp, bool chain, bool rewrite, DataBaseVersionType* v) {
  if (v->holdCnt < 1) {
    DBDamSoftTrace("D4DiskRelease holdCnt <=0");
    return;
  }
  if (dp == kNoDp) {
    DBDamSoftTrace("D4DiskRelease b==-1");
    return;
  }
  if (!usable_sector(dp, v)) {
    // Giving back a sector outside the file would put it in the free space.
    DBDamSoftTrace("D4DiskRelease >logEndOfDisk");
    return;
  }
  if (!chain) {
    release_one(dp, rewrite, v);
    return;
  }
  // A typed chain must number its sectors 1, 2, 3 ...; a break (or a loop)
  // ends the walk, so no sector is given back twice.
  uint16_t expected = 1;
  bool typed = false;
  for (int steps = 0; dp < kChainEnd; steps++) {
    uint8_t* s = usable_sector(dp, v) ? D4SectorRead(dp, false, nullptr, v) : nullptr;
    if (!s) {
      DBDamSoftTrace("D4DiskRelease, D4SectorRead failed");
      return;
    }
    DiskPtr link = D4Get32(s);
    if (steps == 0) typed = link != kNoDp;
    if (typed && (D4Get16(s + 4) != expected || steps > kMaxSegSize / kChainNextData + 1)) {
      DBDamSoftTrace("D4DiskRelease, chain sector numbers broken");
      return;
    }
    expected++;
    release_one(dp, rewrite, v);
    if (!typed) return;
    dp = link;
  }
}

void D4HoldFreeList(MemFreeList* list, uint64_t state) {
  D4Engine& e = D4E();
  list->heldFor = state;
  list->next = nullptr;
  MemFreeList** end = &e.waiting;
  while (*end) end = &(*end)->next;
  *end = list;
}

bool D4GiveBackHeldLists(uint64_t oldest, DataBaseVersionType* v) {
  D4Engine& e = D4E();
  bool any = false;
  while (e.waiting && e.waiting->heldFor < oldest) {
    MemFreeList* w = e.waiting;
    e.waiting = w->next;
    // The guard that fills this list ends with it, before its sectors go
    // back (which may take free-list sectors for pages).
    for (auto g = g_guards.begin(); g != g_guards.end(); ++g) {
      if (g->held == w) {
        g_guards.erase(g);
        break;
      }
    }
    any = any || w->count() > 0;
    if (e.freeMode == kFreeModeBitmap) AddFreeListToChunkLists(w);
    else e.diskFree->AddFreeList(w, v);
    free_list(w);
  }
  return any;
}

uint64_t D4HeldListsTop() {
  uint64_t top = 0;
  for (const MemFreeList* l = D4E().waiting; l; l = l->next) top = std::max(top, l->heldFor);
  return top;
}

void D4GuardGivenBack(std::vector<uint32_t> sectors, uint64_t state) {
  if (sectors.empty()) return;
  MemFreeList* held = new_list();
  D4HoldFreeList(held, state);
  g_guards.push_back({std::move(sectors), held});
}

void D4InitFreeLists() {
  D4Engine& e = D4E();
  g_guards.clear();
  free_list(e.reuseNow);
  free_list(e.pending);
  while (e.waiting) {
    MemFreeList* next = e.waiting->next;
    free_list(e.waiting);
    e.waiting = next;
  }
  for (int i = 0; i < e.chunkListCount; i++) free_list(e.chunkLists[i]);
  m4free(e.chunkLists);
  e.chunkLists = nullptr;
  e.chunkListCount = 0;
  e.lastSyncedChunk = 0;
  if (e.diskFree) {
    e.diskFree->~DiskFreeListHead();
    m4free(e.diskFree);
  }
  e.reuseNow = new_list();
  e.pending = new_list();
  e.diskFree = new (m4malloc(sizeof(DiskFreeListHead))) DiskFreeListHead();
  e.reuseOldFreeLists = true;
  e.freeSectorCount = 0;
}

void AddFreeListToChunkLists(MemFreeList* list) {
  D4Engine& e = D4E();
  DiskPtr dp;
  while (list->take(&dp)) {
    int chunk = int(D4DpSector(dp) >> 21);
    if (chunk >= e.chunkListCount) {
      int grown = chunk + 1;
      MemFreeList** lists = static_cast<MemFreeList**>(m4malloc(int(grown * sizeof(void*))));
      for (int i = 0; i < grown; i++) lists[i] = i < e.chunkListCount ? e.chunkLists[i] : new_list();
      m4free(e.chunkLists);
      e.chunkLists = lists;
      e.chunkListCount = grown;
    }
    e.chunkLists[chunk]->add(dp);
  }
}

void D4SyncChunkList(int chunk) {
  D4Engine& e = D4E();
  if (chunk < 0 || chunk >= e.chunkListCount) return;
  DataBaseVersionType* v = D4Thread().dv;
  D4DiskHold();
  uint32_t cleared = 0;
  DiskPtr dp;
  while (e.chunkLists[chunk]->take(&dp))
    if (bitmap_set(D4DpSector(dp), false, v)) cleared++;
  D4SetHdr32(v, kHdrFreeHead, D4Hdr32(v, kHdrFreeHead) + cleared);
  D4DiskFlush();
}

bool SyncOneChunkFreeList() {
  D4Engine& e = D4E();
  if (e.freeMode != kFreeModeBitmap || e.chunkListCount == 0) return false;
  for (int i = 0; i < e.chunkListCount; i++) {
    int chunk = (e.lastSyncedChunk + i) % e.chunkListCount;
    if (e.chunkLists[chunk]->count() > 0) {
      D4SyncChunkList(chunk);
      e.lastSyncedChunk = chunk;
      return true;
    }
  }
  return false;
}

void D4InitChunk(DiskPtr dp, DataBaseVersionType* v) {
  uint32_t c = D4DpSector(dp);
  // The logical end first, so that the bitmap sectors are inside the file.
  D4SetHdr32(v, kHdrLogicalEnd, D4SectorDp(c + kChunkReserved));
  uint8_t zero[kSectorSize];
  std::memset(zero, 0, sizeof zero);
  for (uint32_t s = c + 1; s < c + kChunkReserved; s++) (void)!D4SectorWrite(zero, D4SectorDp(s), v);
  char line[64];
  snprintf(line, sizeof line, "init of chunk number %u", c >> 21);
  LogCText(line, kVerbVerbose, nullptr);
  for (uint32_t s = c; s < c + kChunkReserved; s++) bitmap_set(s, true, v);
}

bool D4BitmapTest(uint32_t s, DataBaseVersionType* v) {
  uint8_t* b = D4SectorRead(D4SectorDp(D4BitmapSector(s)), false, nullptr, v);
  return !b || (b[D4BitmapByte(s)] & D4BitmapBit(s));
}

void PrintCurrentAllocPolicy(int policy) {
  char line[96];
  snprintf(line, sizeof line, "DB Allocation Policy is \"%s\"", policy_name(policy));
  LogCText(line, kVerbVerbose, nullptr);
}

int64_t D4FreeSpaceKiB() {
  // The volume that matters is the one holding the database file, not the
  // one the program started on.
  D4Engine& e = D4E();
  char folder[256];
  int n = e.dbPath[0];
  std::memcpy(folder, e.dbPath + 1, size_t(n));
  folder[n] = 0;
  for (int i = 0; i < n; i++)
    if (folder[i] == '\\') folder[i] = '/';
  char* slash = strrchr(folder, '/');
  if (!slash) snprintf(folder, sizeof folder, ".");
  else if (slash == folder) folder[1] = 0;
  else *slash = 0;
  struct statvfs st;
  if (statvfs(folder, &st) != 0) return -1;
  return int64_t(uint64_t(st.f_bavail) * st.f_frsize / 1024);
}

void CheckFreeSpace() {
  D4Engine& e = D4E();
  if (e.disableFreeSpaceCheck || e.ramDB) return;
  int64_t freeKiB = D4FreeSpaceKiB();
  if (freeKiB < 0 || freeKiB > 4999) return;
  M4Trace("NOT ENOUGH FREE DISK SPACE TO SAFELY CONTINUE", nullptr, M4NoType);
  char line[300];
  snprintf(line, sizeof line,
           "The limit is 5MB, currently there is %lldMB free, add the parameter \"--disable-freespace-check\" to run "
           "anyway. This is NOT recommended as it endangers all your data.",
           (long long)(freeKiB / 1000));
  M4Trace(line, nullptr, M4NoType);
  M4Trace("The system will now shut down.", nullptr, M4NoType);
  M4Exit();
}

void FreeListFatalError() {
  static const char* const kBanner[] = {
      "****                                                           ****",
      "****                   WARNING WARNING WARNING                 ****",
      "****                   WARNING WARNING WARNING                 ****",
      "****                                                           ****",
      "****                    free-lists corrupted                   ****",
      "****            The database is seriously damaged              ****",
      "****  You Must do an Export + Import to properly recover       ****",
      "****  To skip the free-lists please use the --skip-free-lists  ****",
      "****  parameter when starting Tarno. Then you Must Immediately ****",
      "****           perform an Export + Import if possible          ****",
      "****                                                           ****",
  };
  static const char kStars[] = "*******************************************************************";
  for (int i = 0; i < 4; i++) LogCText(kStars, kVerbSilent, nullptr);
  for (const char* line : kBanner) LogCText(line, kVerbSilent, nullptr);
  for (int i = 0; i < 4; i++) LogCText(kStars, kVerbSilent, nullptr);
  // The file is damaged, not the program: the damage trace saves what can
  // be read and ends the run in order.
  DBDamTrace("A serious problem has been found, please check the log file: free-lists corrupted");
}

void LogDatabaseFreehandlingStats() {}

bool D4LoadDiskFreeList(DataBaseVersionType* v) {
  D4Engine& e = D4E();
  DiskFreeListHead* head = e.diskFree;
  DiskPtr dp = D4Hdr32(v, kHdrFreeHead);
  if (dp == kNoDp) return true;
  uint8_t buf[kFreePageBytes];
  uint32_t limit = D4LogicalEndSector(v);
  DiskPtr last = kNoDp;
  int64_t total = 0;
  for (uint32_t pages = 0; dp != kNoDp; pages++) {
    int32_t n = -1;
    if (pages <= limit && usable_sector(dp, v) && D4DiskRead(buf, dp, kFreePageBytes, v, true))
      n = int32_t(D4Get32(buf + 4));
    if (n < 0 || n > kFreePageEntries) {
      FreeListFatalError();
      D4Put32(head->page, kNoDp);
      set_page_count(head->page, 0);
      head->tail = kNoDp;
      D4SetHdr32(v, kHdrFreeHead, kNoDp);
      e.freeSectorCount = 0;
      return false;
    }
    if (pages == 0) std::memcpy(head->page, buf, kFreePageBytes);
    else last = dp;
    total += n;
    dp = D4Get32(buf);
  }
  head->tail = last;
  head->changed = false;
  e.freeSectorCount = int32_t(total);
  // The head page's sector stays reachable until the next commit writes
  // the page elsewhere; then it is free like any pending sector.
  e.pending->add(D4Hdr32(v, kHdrFreeHead));
  return true;
}
