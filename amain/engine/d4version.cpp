#include "engine/d4version.h"
#include "engine/d4hooks.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <limits>
#include <atomic>
#include <mutex>
#include <utility>
#include <new>
#include <set>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4crash.h"
#include "base/m4thread.h"
#include "engine/d4cache.h"
#include "engine/d4damage.h"
#include "engine/d4free.h"
#include "engine/d4index.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

namespace {

void* zeroed(int bytes) {
  void* p = m4malloc(bytes);
  std::memset(p, 0, size_t(bytes));
  return p;
}

// Copies the set-up index-head slots (1..slots) without the unused bytes
// of their names:
// the table is 145 KB, of which a slot's name (length byte first, read
// only up to its length) is three quarters, and most slots of a commit's
// copy are empty or hold short names.
void CopyKeyMasterSlots(KeyMasterArrType* dst, const KeyMasterArrType* src, int slots) {
  constexpr size_t kBeforeName = offsetof(KeyMasterArrType, name);
  constexpr size_t kAfterName = offsetof(KeyMasterArrType, bucket);
  constexpr size_t kTail = sizeof(KeyMasterArrType) - kAfterName;
  for (int i = 1; i <= slots; i++) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(&src[i]);
    unsigned char* d = reinterpret_cast<unsigned char*>(&dst[i]);
    std::memcpy(d, s, kBeforeName);
    const size_t name = size_t(std::min<int>(src[i].name[0], int(sizeof(src[i].name)) - 1)) + 1;
    // Short names (and empty slots) as one fixed-size copy.
    if (name <= 32) std::memcpy(d + kBeforeName, s + kBeforeName, 32);
    else std::memcpy(d + kBeforeName, s + kBeforeName, name);
    std::memcpy(d + kAfterName, s + kAfterName, kTail);
  }
}

// Guards the committed version while it is published or copied, and
// whether anything was published since the database was set up.
std::mutex g_committedMutex;
bool g_committedValid = false;

// The committed states and their readers, under g_committedMutex. Each
// publish that changed the file numbers a new state; every version copied
// by D4CopyCommittedView holds the number it was copied at, once in
// g_readers. States below g_fileFloor were of a file opened before the
// one in use: their readers hold nothing of it.
uint64_t g_state = 1;
uint64_t g_fileFloor = 1;
uint32_t g_stateFile = 0;  // D4Engine::fileOpens at the last publish
std::multiset<uint64_t> g_readers;
// Set while a flush with no reader gives back at once held sectors that
// the last state may still reach (D4BeginFreeing): no version may take
// that state then.
bool g_freeing = false;
std::condition_variable g_freeingDone;

bool holds_current(const DataBaseVersionType* v) {
  return v->readerOf == g_state && D4Hdr32(v, kHdrMarker) != 0;
}

void leave_locked(DataBaseVersionType* v) {
  if (v->readerOf == 0) return;
  auto at = g_readers.find(v->readerOf);
  if (at != g_readers.end()) g_readers.erase(at);
  v->leftOf = v->readerOf;
  v->readerOf = 0;
}

}  // namespace

uint64_t D4NewVersionSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

DataBaseVersionType* SetupDVP() {
  DataBaseVersionType* v = static_cast<DataBaseVersionType*>(zeroed(sizeof(DataBaseVersionType)));
  v->searchPath = static_cast<uint8_t*>(zeroed(kSearchPathBytes));
  // Zeroed by the allocator: a block this large comes as fresh pages from
  // the system, which are touched only as index-head slots are set up.
  v->keyMasterArr = static_cast<KeyMasterArrType*>(m4zalloc(size_t(kKeyMasterSlots) * sizeof(KeyMasterArrType)));
  v->header = static_cast<uint8_t*>(zeroed(kHeaderSize));
  v->indexLookup = static_cast<uint8_t*>(zeroed(kIndexLookupBytes));
  v->lastIdx = -1;
  VoidKeyMaster(v);
  v->cache = D4Thread().cache;
  v->serial = D4NewVersionSerial();
  return v;
}

void DisposeDVP(DataBaseVersionType* v, bool freeRecord) {
  if (!v) return;
  D4LeaveCommittedView(v);
  m4free(v->searchPath);
  m4zfree(v->keyMasterArr);
  m4free(v->header);
  m4free(v->indexLookup);
  v->searchPath = nullptr;
  v->keyMasterArr = nullptr;
  v->header = nullptr;
  v->indexLookup = nullptr;
  v->serial = D4NewVersionSerial();
  if (freeRecord) m4free(v);
}

void CopyDVP(DataBaseVersionType* dst, const DataBaseVersionType* src) {
  D4Engine& e = D4E();
  if (!e.reportVersioning) {
    M4Trace("CopyDVP while report versioning turned off", nullptr, M4NoType);
    return;
  }
  // A copy must show a state that was written: no open hold, safe mode,
  // no index head changed and unwritten.
  if (src->holdCnt != 0) {
    DBDamSoftTrace("CopyDVP holdCnt!=0");
    M4Crash("CopyDVP holdCnt!=0");
  }
  if (e.transactionMode != kTransactionModeSafe) {
    DBDamSoftTrace("gp->D4recoveryMode!=kTransactionModeSafe");
    M4Crash("gp->D4recoveryMode!=kTransactionModeSafe");
  }
  int guard = 0;
  for (int k = src->lastIdx; k > 0 && k < kKeyMasterSlots && guard < kKeyMasterSlots; k = src->keyMasterArr[k].nextIdx, guard++) {
    if (src->keyMasterArr[k].touchedf) {
      OSBacktrace("CopyDVP with some KeyMasterArrType touchedf!=false");
      LogCText("Exiting to protect the database", kVerbSilent, nullptr);
      M4Crash("CopyDVP with some KeyMasterArrType touchedf!=false");
    }
  }
  std::memcpy(dst->header, src->header, kHeaderSize);
  std::memcpy(dst->searchPath, src->searchPath, kSearchPathBytes);
  // Slots above src's set-up ones are not in use in the copy, whatever
  // they held: the copy sets them up again when it needs them.
  CopyKeyMasterSlots(dst->keyMasterArr, src->keyMasterArr, src->readySlots);
  dst->readySlots = src->readySlots;
  std::memcpy(dst->indexLookup, src->indexLookup, kIndexLookupBytes);
  dst->cache = src->cache;
  dst->holdCnt = src->holdCnt;
  dst->lastIdx = src->lastIdx;
  dst->lruIdx = src->lruIdx;
}

namespace {

// REQUIRES g_committedMutex. The committed version was replaced: a new
// state when something was written or another file is open.
void note_published_locked(bool wrote) {
  g_committedValid = true;
  const uint32_t file = D4E().fileOpens.load(std::memory_order_acquire);
  if (wrote || file != g_stateFile) g_state++;
  if (file != g_stateFile) g_fileFloor = g_state;
  g_stateFile = file;
}

}  // namespace

namespace {

// The commits answered from the journal alone, counted as they are made
// (main thread), and how many of them the committed version holds.
std::atomic<uint64_t> g_delayedCommits{0};
std::atomic<uint64_t> g_delayedPublished{0};

}  // namespace

void D4NoteDelayedCommit() { g_delayedCommits.fetch_add(1); }

bool D4CommittedViewLags() { return g_delayedCommits.load() != g_delayedPublished.load(); }

void D4PublishCommittedView(DataBaseVersionType* master, bool wrote) {
  D4Engine& e = D4E();
  if (!master || !e.CommittedDVp || !e.reportVersioning) return;
  // The master holds every commit made so far (main thread).
  const uint64_t holds = g_delayedCommits.load();
  // The caller's hold (at most the flush's own) is over for what it wrote.
  int32_t saved = master->holdCnt;
  master->holdCnt = 0;
  {
    std::lock_guard<std::mutex> lock(g_committedMutex);
    CopyDVP(e.CommittedDVp, master);
    note_published_locked(wrote);
    g_delayedPublished.store(holds);
  }
  master->holdCnt = saved;
}

namespace {

// Versions for staged states (D4StageCommittedView): a publish swaps one
// in as the committed version and keeps the one it replaces here for the
// next stage. Under g_committedMutex.
std::vector<DataBaseVersionType*> g_spareStaged;

}  // namespace

DataBaseVersionType* D4StageCommittedView(DataBaseVersionType* master) {
  D4Engine& e = D4E();
  if (!master || !e.CommittedDVp || !e.reportVersioning) return nullptr;
  DataBaseVersionType* staged = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_committedMutex);
    if (!g_spareStaged.empty()) {
      staged = g_spareStaged.back();
      g_spareStaged.pop_back();
    }
  }
  if (!staged) staged = SetupDVP();
  int32_t saved = master->holdCnt;
  master->holdCnt = 0;
  CopyDVP(staged, master);
  master->holdCnt = saved;
  staged->delayedUpTo = g_delayedCommits.load();
  return staged;
}

void D4PublishStagedView(DataBaseVersionType* staged) {
  D4Engine& e = D4E();
  if (!staged) return;
  std::lock_guard<std::mutex> lock(g_committedMutex);
  const uint64_t holds = staged->delayedUpTo;
  std::swap(e.CommittedDVp, staged);
  g_spareStaged.push_back(staged);
  note_published_locked(true);
  // Published in the order staged: a later state holds at least as many.
  if (holds > g_delayedPublished.load()) g_delayedPublished.store(holds);
}

void D4DisposeStagedView() {
  std::vector<DataBaseVersionType*> spare;
  {
    std::lock_guard<std::mutex> lock(g_committedMutex);
    spare.swap(g_spareStaged);
  }
  // Outside the mutex: the dispose leaves the committed view under it.
  for (DataBaseVersionType* v : spare) DisposeDVP(v, true);
}

uint64_t D4LastCommittedState() {
  std::lock_guard<std::mutex> lock(g_committedMutex);
  return g_state;
}

bool D4CopyCommittedView(DataBaseVersionType* dst) {
  D4Engine& e = D4E();
  if (!dst) return false;
  std::unique_lock<std::mutex> lock(g_committedMutex);
  if (holds_current(dst)) return false;
  // The state the flush replaces is losing sectors it reaches to free
  // space before its writes: the copy waits for the flush's state.
  if (g_freeing && !IsMainThread()) {
    g_freeingDone.wait(lock, [] { return !g_freeing; });
    if (holds_current(dst)) return false;
  }
  // Let go of while the state is still the last committed one: every
  // sector it reaches is still in use, so it is held again as it is.
  if (e.reportVersioning && dst->readerOf == 0 && dst->leftOf == g_state && D4Hdr32(dst, kHdrMarker) != 0) {
    dst->readerOf = g_state;
    g_readers.insert(g_state);
    return false;
  }
  const DataBaseVersionType* src = g_committedValid ? e.CommittedDVp : e.MasterDVp;
  if (!src || !src->header) return false;
  leave_locked(dst);
  CopyDVP(dst, src);
  if (e.reportVersioning) {
    dst->readerOf = g_state;
    g_readers.insert(g_state);
  }
  return true;
}

void D4LeaveCommittedView(DataBaseVersionType* dst) {
  if (!dst || dst->readerOf == 0) return;
  std::lock_guard<std::mutex> lock(g_committedMutex);
  leave_locked(dst);
}

D4FreeingReaders D4BeginFreeing(bool everything, uint64_t heldTop) {
  std::lock_guard<std::mutex> lock(g_committedMutex);
  D4FreeingReaders r;
  auto oldest = everything ? g_readers.end() : g_readers.lower_bound(g_fileFloor);
  r.oldest = oldest == g_readers.end() ? std::numeric_limits<uint64_t>::max() : *oldest;
  r.current = g_state;
  r.currentUnread = r.oldest > g_state;
  if (r.currentUnread && (everything || heldTop >= g_state)) g_freeing = true;
  return r;
}

bool D4StateStillRead(uint64_t state) {
  std::lock_guard<std::mutex> lock(g_committedMutex);
  auto oldest = g_readers.lower_bound(g_fileFloor);
  return oldest != g_readers.end() && *oldest <= state;
}

void D4EndFreeing() {
  {
    std::lock_guard<std::mutex> lock(g_committedMutex);
    if (!g_freeing) return;
    g_freeing = false;
  }
  g_freeingDone.notify_all();
}

void D4ForgetCommittedView() {
  std::lock_guard<std::mutex> lock(g_committedMutex);
  g_committedValid = false;
}

bool DVPisMasterDVP() { return D4Thread().dv && D4Thread().dv == D4E().MasterDVp; }

// A thread without a database (a server request before any company is
// open) has nothing to hold or write.
void D4DiskHold() {
  DataBaseVersionType* v = D4Thread().dv;
  if (!v) return;
  if (v->holdCnt == 0) {
    v->holdStartEnd = D4Hdr32(v, kHdrLogicalEnd);
    D4Thread().holdReads = D4Thread().holdSaves = 0;
  }
  v->holdCnt++;
}

void D4CountHoldRead() { D4Thread().holdReads++; }

void D4CountHoldSave() { D4Thread().holdSaves++; }

void D4SuggestDiskFlush() {
  DataBaseVersionType* v = D4Thread().dv;
  if (!v || v->holdCnt >= 0) return;
  int32_t saved = v->holdCnt;
  v->holdCnt = 1;
  D4DiskFlush();
  v->holdCnt = saved;
}

void SelectDBMaster(int mode, int slot, DataBaseVersionType* v, DataBaseVersionType** saved) {
  (void)slot;
  *saved = D4Thread().dv;
  if ((mode == 3 && D4E().reportVersioning) || !v) D4Thread().dv = D4E().MasterDVp;
  else D4Thread().dv = v;
}

void ReleaseDBMaster(int mode, int slot, DataBaseVersionType* saved) {
  (void)mode;
  (void)slot;
  if (saved) D4Thread().dv = saved;
}

// A postponed report may run on a version of its own when report
// versioning is on and a report area is free for it.
bool OldDVAvail() { return D4E().reportVersioning && gEngineHooks.freeReportArea(); }

cacheSectorType* new_index_page(DataBaseVersionType* v) {
  DiskCache* c = v->cache;
  DiskPtr dp = D4DiskGetFree(kFreeForNode, nullptr, v);
  cacheSectorType* slot = D4CacheLookup(c, dp);
  if (slot) {
    D4CacheTouch(c, slot);
    if (!slot->dirty()) D4CacheMarkDirty(c, slot);
  } else {
    slot = D4CacheTake(c, v);
    if (!slot) {
      DBDamTrace("Out of memory, RamDB");
      return nullptr;
    }
    D4CacheInsert(c, slot, dp);
    D4CacheMarkDirty(c, slot);
  }
  std::memset(slot->data, 0, kSectorSize);
  D4CacheBytesChanged(slot);
  D4Put32(slot->data, kNoDp);
  D4Put32(slot->data + 4, kSectorDataSize);
  D4CacheLockSlot(c, slot);
  return slot;
}

cacheSectorType* read_index_page_for_rewrite(DataBaseVersionType* v, DiskPtr dp) {
  cacheSectorType* slot = nullptr;
  if (!D4SectorRead(dp, true, &slot, v)) return nullptr;
  return slot->make_writeable(v);
}

void cacheSectorType::force_dirty(DataBaseVersionType* v) {
  // Called by every change made in place in a slot's bytes.
  D4CacheBytesChanged(this);
  D4CacheTouch(v->cache, this);
  if (dirty()) return;
  D4CacheMarkDirty(v->cache, this);
}

cacheSectorType* cacheSectorType::make_writeable(DataBaseVersionType* v) {
  if (dirty()) return this;
  if (D4E().transactionMode == kTransactionModeSafe) {
    cacheSectorType* page = new_index_page(v);
    if (!page) return nullptr;
    std::memcpy(page->data, data, kSectorSize);
    DiskPtr old = dp;
    D4DiskInCacheRelease(this, old);
    D4DiskRelease(old, false, true, v);
    return page;
  }
  force_dirty(v);
  return this;
}
