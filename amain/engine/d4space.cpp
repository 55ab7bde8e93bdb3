// The space tool. Its walk queues every structure the header reaches in
// bin files, one per slice of the file, and marks each sector in a bit map
// as it is read; bins are processed slice by slice (a slice with much work
// read through the cache once first), so memory holds only the map and the
// cache. The consistency check (engine/d4check) runs first and refuses a
// database that is not singly linked or points outside itself, before
// anything is written, so the walk's own stops guard the program's
// invariants rather than the file. Sectors the running engine still holds
// back (pending and waiting frees, reused in this hold) count as "other",
// never as lost. Compaction moves the sectors above the new end into free
// ones below it, in the file itself, in an order that leaves a whole
// database at every step (compact_in_place).
#include "engine/d4space.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "engine/d4cache.h"
#include "engine/d4check.h"
#include "engine/d4fatal.h"
#include "engine/d4file.h"
#include "engine/d4free.h"
#include "engine/d4index.h"
#include "engine/d4item.h"
#include "engine/d4journal.h"
#include "engine/d4open.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"

namespace {

const char* const kUseNames[kUseKinds] = {"segment tree", "record storage", "index", "free",
                                          "other",        "lost",           "recoverable"};

void log(const std::string& s, kVerbosity level = kVerbVerbose) { LogCText(s.c_str(), level, nullptr); }

// The sectors of an in-memory list, left as they were.
void list_sectors(MemFreeList* list, std::vector<DiskPtr>* out) {
  std::vector<DiskPtr> taken;
  DiskPtr dp;
  while (list && list->take(&dp)) taken.push_back(dp);
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) list->add(*it);
  out->insert(out->end(), taken.begin(), taken.end());
}

std::string percent(long long n, long long total) {
  char b[32];
  snprintf(b, sizeof b, "%.2f%%", total ? double(n) * 100.0 / double(total) : 0.0);
  return b;
}

// The bytes an index node uses: its head and its atoms, as far as they lie
// inside the node (a damaged count stops the sum where the atoms end).
int index_node_bytes(DiskPtr dp, DataBaseVersionType* v) {
  uint8_t node[kIndexNodeBytes];
  if (!D4DiskRead(node, dp, kIndexNodeBytes, v, false)) return 0;
  int atoms = int16_t(D4Get16(node));
  int at = 8;
  for (int i = 0; i < atoms && at + kIndexAtomHeader <= kIndexNodeBytes; i++) {
    int next = at + kIndexAtomHeader + D4Get16(node + at + 12);
    if (next > kIndexNodeBytes) break;
    at = next;
  }
  return at;
}

void list(const D4SpaceResult& r) {
  log("", kVerbSilent);
  log("----------------- List of QDB contents ---------------------", kVerbSilent);
  log("total sectors:           " + std::to_string(r.total));
  for (int k = 0; k < kUseKinds; k++) {
    std::string line = std::string(kUseNames[k]) + ":";
    line.resize(25, ' ');
    line += std::to_string(r.counts[k]);
    if (line.size() < 35) line.resize(35, ' ');
    log(line + percent(r.counts[k], r.total));
  }
  log("----------------- List of QDB contents ---------------------", kVerbSilent);
  log("", kVerbSilent);
  log("", kVerbSilent);
}

bool write_all(int fd, const void* data, size_t n, off_t at) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t put = pwrite(fd, p, n, at);
    if (put <= 0) return false;
    p += put;
    n -= size_t(put);
    at += put;
  }
  return true;
}

}  // namespace

namespace {

// kSectorType: what a queued sector holds.
enum : int {
  kQueueIndexOfIndexes = 1,
  kQueueIndex = 2,
  kQueueSegmentTree = 3,
  kQueueFreeList = 4,
  kQueueRecordStorage = 5,
};

// A header pseudo-pointer and the index-head referrer, as signed values.
constexpr int32_t kReferrerNone = -1;
constexpr int32_t kReferrerHeader = -2;
constexpr int32_t kReferrerIndexHead = -4;
constexpr int32_t kNoneLeft = -2;
constexpr int kGarbRecordBytes = 16;
constexpr int kRelocRecordBytes = 8 + kSectorSize;
constexpr int kPatchRecordBytes = 16;

// One set of bin files: one open file and a record count per bin.
struct BinSet {
  std::string name;
  uint64_t binSize = 0;
  std::vector<int> files;
  std::vector<uint64_t> records;
};

// The state of one run.
struct SpaceWalk {
  DataBaseVersionType* v = nullptr;
  std::string folder;                // where the bin files are made
  std::vector<uint8_t> map;          // one bit per sector, low bit first
  uint64_t marked = 0;
  int calls = 0;
  bool progressLogged = false;
  time_t lastProgress = 0;
  long long* counts = nullptr;
  BinSet* garb = nullptr;
  // Compaction: every sector above the limit moves to a free one at or
  // below it.
  bool compacting = false;
  uint32_t limit = 0;
  uint32_t endAtStart = 0;         // a free sector from here on came from the end
  bool noneLeft = false;           // no free sector at or below the limit was left
  BinSet* reloc = nullptr;
  BinSet* patch = nullptr;
  int segqueue = -1;
  uint64_t segqueueRecords = 0;
  D4SpaceResult* result = nullptr;
};
SpaceWalk* g_walk = nullptr;

void be32(uint8_t* at, int32_t value) { D4Put32(at, uint32_t(value)); }

// A 16-byte bin record of four big-endian words.
void pack16(uint8_t* record, int32_t a, int32_t b, int32_t c, int32_t d) {
  be32(record, a);
  be32(record + 4, b);
  be32(record + 8, c);
  be32(record + 12, d);
}

std::string decimals3(double value) {
  char b[48];
  snprintf(b, sizeof b, "%.3f", value);
  return b;
}

[[noreturn]] void stop(const char* text) { M4Fatal(text, nullptr, M4NoType); }

// A new, empty work file: one a stopped run left behind is removed first,
// and nothing is followed through a link put in its place.
int create_work_file(const std::string& file) {
  unlink(file.c_str());
  return open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Bin file b of a set, in the folder of the run.
std::string bin_path(const std::string& setName, size_t b) {
  char name[32];
  snprintf(name, sizeof name, "%03zu.bin", b);
  return g_walk->folder + "/" + setName + name;
}

uint64_t end_of_file_bytes(DataBaseVersionType* v) { return uint64_t(D4LogicalEndSector(v)) * kSectorSize; }

BinSet* InitBins(DataBaseVersionType* v, const char* setName) {
  auto* set = new BinSet;
  set->name = setName;
  uint64_t eof = D4E().ramDB ? 0 : end_of_file_bytes(v);
  set->binSize = D4SpaceBinSize(D4E().cacheSize);
  size_t count = size_t(eof / set->binSize + 1);
  for (size_t b = 0; b < count; b++) {
    std::string file = bin_path(set->name, b);
    int fd = create_work_file(file);
    if (fd < 0) {
      log("ListGarbage: cannot create " + file, kVerbSilent);
      for (int f : set->files) close(f);
      delete set;
      return nullptr;
    }
    set->files.push_back(fd);
    set->records.push_back(0);
  }
  if (set->name == "garb")
    log("DB size is " + decimals3(double(eof) / 1073742.0) + " GB, using bin size " +
            decimals3(double(set->binSize) / 1073742.0) + " GB for " + std::to_string(count) + "bins",
        kVerbVerbose);
  return set;
}

void DeleteBins(BinSet*& set, const char* setName) {
  if (!set) return;
  for (size_t b = 0; b < set->files.size(); b++) {
    close(set->files[b]);
    unlink(bin_path(setName, b).c_str());
  }
  delete set;
  set = nullptr;
}

void append_record(BinSet* set, size_t bin, const uint8_t* record, int bytes) {
  M4_ASSERT(bin < set->files.size());
  off_t at = off_t(set->records[bin] * uint64_t(bytes));
  if (!write_all(set->files[bin], record, size_t(bytes), at)) stop("ListGarbage, writing a bin file failed");
  set->records[bin]++;
}

size_t bin_of(DiskPtr dp) { return size_t(uint64_t(D4DpSector(dp)) * kSectorSize / g_walk->garb->binSize); }

// A free sector at or below the limit (those above it are dropped), or
// kNoneLeft.
DiskPtr relocation_target(DataBaseVersionType* v) {
  SpaceWalk& w = *g_walk;
  for (;;) {
    DiskPtr dp = D4DiskGetFree(0, nullptr, v);
    if (dp == kNoDp) stop("testing relocation on -1");
    if (D4DpSector(dp) >= w.endAtStart) return DiskPtr(kNoneLeft);  // taken from the end: none left
    if (D4DpSector(dp) <= w.limit) return dp;
  }
}

// Queues one sector: a garbage record (sector, its new place or -1, kind,
// extra) in the bin of its slice. Compacting, a sector above the limit gets
// a new place and the pointer to it (at offset in referrer) is changed: in
// the image of a referrer that moves as well, through a segqueue record for
// an index root (referrer -4, the head record's segment id in place of the
// image), else through a patch record in the referrer's bin.
void AddToBin(DiskPtr sector, int32_t referrer, int offset, void* image, int kind, int extra,
              DataBaseVersionType* v) {
  SpaceWalk& w = *g_walk;
  int32_t s = int32_t(sector);
  if (s == kReferrerNone || s == kReferrerIndexHead) stop("trying to queue patch of invalid dp");
  int32_t moved = -1;
  if (w.compacting && s != kReferrerHeader && D4DpSector(sector) > w.limit) {
    if (referrer == kReferrerNone) stop("testing relocation on -1");
    if (w.noneLeft) return;  // the compaction stops; the walk winds down
    DiskPtr target = relocation_target(v);
    if (int32_t(target) == kNoneLeft) {
      w.noneLeft = true;
      return;
    }
    moved = int32_t(target);
    uint8_t record[kPatchRecordBytes];
    if (referrer == kReferrerIndexHead) {
      pack16(record, *static_cast<int32_t*>(image), 12, s, moved);
      if (!write_all(w.segqueue, record, kPatchRecordBytes, off_t(w.segqueueRecords * kPatchRecordBytes)))
        stop("ListGarbage, writing segqueue.bin failed");
      w.segqueueRecords++;
      w.result->rootsMoved++;
    } else if (referrer != kReferrerHeader && D4DpSector(DiskPtr(referrer)) > w.limit) {
      uint8_t* at = static_cast<uint8_t*>(image) + offset;
      if (offset < 0 || offset + 4 > kSectorSize || D4Get32(at) != sector) stop("DoDPPatch, found_dp!=olddp");
      D4Put32(at, DiskPtr(moved));
    } else {
      pack16(record, referrer, offset, s, moved);
      append_record(w.patch, referrer == kReferrerHeader ? 0 : bin_of(DiskPtr(referrer)), record, kPatchRecordBytes);
      w.result->patched++;
    }
  }
  uint8_t record[kGarbRecordBytes];
  pack16(record, s, moved, kind, extra);
  append_record(w.garb, s == kReferrerHeader ? 0 : bin_of(sector), record, kGarbRecordBytes);
}

void MarkDiskPtr(std::vector<uint8_t>& map, DiskPtr dp, int kind, bool set) {
  uint32_t s = D4DpSector(dp);
  size_t lbyte = s / 8;
  if (!(lbyte < map.size())) assertion_failed(__FILE__, __LINE__, "lbyte<gp->g_map_size", nullptr, nullptr);
  uint8_t bit = uint8_t(1u << (s % 8));
  SpaceWalk& w = *g_walk;
  if (set) {
    if (map[lbyte] & bit) stop("DiskPtr already marked present (not singly linked db)");
    map[lbyte] |= bit;
    w.marked++;
    w.counts[kind]++;
  } else {
    if (!(map[lbyte] & bit)) stop("DiskPtr not marked present (unmarking unmarked)");
    map[lbyte] &= uint8_t(~bit);
    w.marked--;
  }
  if (w.calls < 1000) {
    w.calls++;
    return;
  }
  w.calls = 0;
  time_t now = time(nullptr);
  if (w.progressLogged && now - w.lastProgress < 60) return;
  w.progressLogged = true;
  w.lastProgress = now;
  log("processed " + percent((long long)w.marked, (long long)map.size() * 8), kVerbSilent);
}

bool marked(const std::vector<uint8_t>& map, uint32_t s) { return s / 8 < map.size() && (map[s / 8] >> (s % 8)) & 1; }

void PreloadBin(size_t bin, DataBaseVersionType* v) {
  log("preloading bin " + std::to_string(bin), kVerbVerbose);
  uint64_t binSize = g_walk->garb->binSize;
  uint64_t end = D4LogicalEndSector(v);
  uint64_t first = std::max<uint64_t>(1, bin * binSize / kSectorSize);
  uint64_t last = std::min<uint64_t>(end, (bin + 1) * binSize / kSectorSize);
  for (uint64_t s = first; s < last; s++) (void)D4SectorRead(D4SectorDp(uint32_t(s)), false, nullptr, v);
  log("Preload Finished", kVerbSilent);
}

// Handles one index node: marks it and queues (or, for the leaves below a
// node one level above them, marks) what it points to.
void ProcessIndexSector(std::vector<uint8_t>& map, DiskPtr dp, uint8_t* image, int levels, bool ini,
                        DataBaseVersionType* v) {
  if (levels < 1) stop("ProcessIndexSector, nls<1");
  MarkDiskPtr(map, dp, kUseIndex, true);
  int entries = int16_t(D4Get16(image + 8));
  int off = 16;
  for (int i = 0; i < entries; i++) {
    if (off + kIndexAtomHeader > kSectorSize) stop("ProcessIndexSector, entry beyond the node");
    DiskPtr child = D4Get32(image + off);
    if (ini && levels == 1) {
      uint8_t head[12];
      int32_t segment = int32_t(D4Get32(image + off + 8));
      if (!D4SegmentRead(segment, head, 12, v)) stop("ProcessIndexSector, D4SegmentRead() failed");
      AddToBin(D4Get32(head + 4), kReferrerIndexHead, 12, &segment, kQueueIndex, int32_t(D4Get32(head)), v);
    } else if (!ini && levels == 2) {
      if (g_walk->compacting && D4DpSector(child) > g_walk->limit)
        AddToBin(child, int32_t(dp), off, image, kQueueIndex, 1, v);
      else
        MarkDiskPtr(map, child, kUseIndex, true);
    } else if (levels > 1) {
      AddToBin(child, int32_t(dp), off, image, ini ? kQueueIndexOfIndexes : kQueueIndex, levels - 1, v);
    }
    off += kIndexAtomHeader + D4Get16(image + off + 12);
  }
}

void process_record(const uint8_t* record, DataBaseVersionType* v) {
  SpaceWalk& w = *g_walk;
  DiskPtr dp = D4Get32(record);
  int kind = int32_t(D4Get32(record + 8));
  int extra = int32_t(D4Get32(record + 12));
  const uint8_t* cached = D4SectorRead(dp, false, nullptr, v);
  if (!cached) stop("ListGarbage, a queued sector cannot be read");
  uint8_t image[kSectorSize];
  std::memcpy(image, cached, kSectorSize);
  switch (kind) {
    case kQueueIndexOfIndexes:
    case kQueueIndex: ProcessIndexSector(w.map, dp, image, extra, kind == kQueueIndexOfIndexes, v); break;
    case kQueueSegmentTree: {
      if (extra < 1) stop("MarkSegments, nls<1");
      MarkDiskPtr(w.map, dp, kUseSegmentTree, true);
      int entries = int16_t(D4Get16(image + 8));
      for (int i = 0; i < entries; i++) {
        int off = 12 + 8 * i;
        if (off < 12 || 504 < off) stop("off<12 or 504<off");
        DiskPtr child = D4Get32(image + off);
        if (extra == 1) AddToBin(child, int32_t(dp), off, image, kQueueRecordStorage, 0, v);
        else AddToBin(child, int32_t(dp), off, image, kQueueSegmentTree, extra - 1, v);
      }
      break;
    }
    case kQueueFreeList: {
      MarkDiskPtr(w.map, dp, kUseFree, true);
      int entries = int32_t(D4Get32(image + 12));
      if (entries < 0 || entries > kFreePageEntries) stop("ListGarbage, a free-list page is damaged");
      for (int i = 0; i < entries; i++) MarkDiskPtr(w.map, D4Get32(image + 16 + 4 * i), kUseFree, true);
      if (D4Get32(image + 8) != kNoDp) AddToBin(D4Get32(image + 8), kReferrerNone, -1, nullptr, kQueueFreeList, 0, v);
      break;
    }
    case kQueueRecordStorage: {
      MarkDiskPtr(w.map, dp, kUseRecordStorage, true);
      DiskPtr next = D4Get32(image);
      if (next != kNoDp && next != kChainEnd) AddToBin(next, int32_t(dp), 0, image, kQueueRecordStorage, 0, v);
      break;
    }
    default: stop("ListGarbage, a bin record has an unknown kind");
  }
  int32_t moved = int32_t(D4Get32(record + 4));
  if (moved != -1) {
    if (moved == kReferrerIndexHead) stop("trying to queue patch of invalid dp");
    uint8_t reloc[kRelocRecordBytes] = {};
    be32(reloc, moved);
    std::memcpy(reloc + 8, image, kSectorSize);
    append_record(w.reloc, moved == kReferrerHeader ? 0 : bin_of(DiskPtr(moved)), reloc, kRelocRecordBytes);
    MarkDiskPtr(w.map, dp, kind, false);
    w.result->moved++;
  }
}

// Processes the bins in order until none has work left.
void run_passes(DataBaseVersionType* v) {
  BinSet* garb = g_walk->garb;
  for (int loop = 1;; loop++) {
    log("loop " + std::to_string(loop) + " starting", kVerbVerbose);
    for (size_t b = 0; b < garb->files.size(); b++) {
      log("bin " + std::to_string(b) + ", " + std::to_string(garb->records[b]) + " sectors queued", kVerbVerbose);
      bool preloaded = false;
      for (uint64_t i = 0; i < garb->records[b]; i++) {
        if (!preloaded && 4 * int64_t(garb->records[b]) - 3 * int64_t(i) > int64_t(garb->binSize / 51200)) {
          PreloadBin(b, v);
          preloaded = true;
        }
        uint8_t record[kGarbRecordBytes];
        if (pread(garb->files[b], record, kGarbRecordBytes, off_t(i * kGarbRecordBytes)) != kGarbRecordBytes)
          stop("ListGarbage, reading a bin file failed");
        process_record(record, v);
        if (g_walk->noneLeft) return;
      }
      if (ftruncate(garb->files[b], 0) != 0) stop("ListGarbage, emptying a bin file failed");
      garb->records[b] = 0;
    }
    uint64_t qsize = 0;
    for (uint64_t n : garb->records) qsize += n;
    log("qsize is " + std::to_string(qsize), kVerbVerbose);
    if (qsize == 0) return;
  }
}

std::string folder_of(const char* path) {
  std::string folder = path;
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? "." : folder.substr(0, slash == 0 ? 1 : slash);
}

// Sets up a run: the map, the garbage bins, the header marked and its two
// roots queued. False when the map or the bins cannot be made.
bool begin_walk(SpaceWalk& w, const char* path, D4SpaceResult* r) {
  DataBaseVersionType* v = D4E().MasterDVp;
  w.v = v;
  w.folder = folder_of(path);
  w.counts = r->counts;
  w.result = r;
  try {
    w.map.assign(size_t(end_of_file_bytes(v) / 4096 + 1), 0);
  } catch (const std::bad_alloc&) {
    log("ListGarbage, failed to allocate map", kVerbSilent);
    return false;
  }
  g_walk = &w;
  w.garb = InitBins(v, "garb");
  if (!w.garb) {
    g_walk = nullptr;
    return false;
  }
  return true;
}

void seed_roots(SpaceWalk& w, DataBaseVersionType* v) {
  MarkDiskPtr(w.map, D4SectorDp(0), kUseOther, true);
  AddToBin(D4Hdr32(v, kHdrSegRoot), kReferrerHeader, kHdrSegRoot, v->header, kQueueSegmentTree,
           int32_t(D4Hdr32(v, kHdrSegLevels)), v);
  AddToBin(D4Hdr32(v, kHdrIniRoot), kReferrerHeader, kHdrIniRoot, v->header, kQueueIndexOfIndexes,
           int32_t(D4Hdr32(v, kHdrIniLevels)), v);
}

void end_walk(SpaceWalk& w) {
  DeleteBins(w.garb, "garb");
  DeleteBins(w.reloc, "reloc");
  DeleteBins(w.patch, "patch");
  if (w.segqueue >= 0) {
    close(w.segqueue);
    unlink((w.folder + "/segqueue.bin").c_str());
    w.segqueue = -1;
  }
  g_walk = nullptr;
}

// The sectors the engine's in-memory free lists hold back.
std::vector<DiskPtr> held_sectors() {
  D4Engine& e = D4E();
  std::vector<DiskPtr> held;
  list_sectors(e.pending, &held);
  list_sectors(e.reuseNow, &held);
  for (MemFreeList* l = e.waiting; l; l = l->next) list_sectors(l, &held);
  // The unused end of the nodes' run at the file's end (list mode).
  if (e.diskFree) {
    const DiskFreeListHead& head = *e.diskFree;
    for (int32_t i = 0; i < head.nodeRunLeft; i++) held.push_back(D4SectorDp(head.nodeRunNext + uint32_t(i)));
  }
  return held;
}

// Marks everything the header reaches, the free list, the sectors the
// engine holds back and (bitmap mode) the bitmap's own sectors and free
// sectors; counts[] gets one per marking. False when the map or the bins
// cannot be made.
bool walk_database(const D4CheckResult& check, const char* path, D4SpaceResult* r, std::vector<uint8_t>* map) {
  D4Engine& e = D4E();
  DataBaseVersionType* v = e.MasterDVp;
  SpaceWalk w;
  if (!begin_walk(w, path, r)) return false;
  seed_roots(w, v);
  if (e.freeMode != kFreeModeBitmap && e.diskFree) {
    // The head page lives in memory; the flush wrote its copy where the
    // header's free-list head points.
    const uint8_t* head = e.diskFree->page;
    int entries = int32_t(D4Get32(head + 4));
    for (int i = 0; i < entries && i < kFreePageEntries; i++) MarkDiskPtr(w.map, D4Get32(head + 8 + 4 * i), kUseFree, true);
    if (D4Hdr32(v, kHdrFreeHead) != kNoDp) MarkDiskPtr(w.map, D4Hdr32(v, kHdrFreeHead), kUseFree, true);
    if (D4Get32(head) != kNoDp) AddToBin(D4Get32(head), kReferrerNone, -1, nullptr, kQueueFreeList, 0, v);
  }
  run_passes(v);
  // What the check's walk knows beyond the trees and the free list: the
  // bitmap's sectors and its clear bits, and the frees the engine holds.
  for (DiskPtr dp : held_sectors())
    if (!marked(w.map, D4DpSector(dp))) MarkDiskPtr(w.map, dp, kUseOther, true);
  if (e.freeMode == kFreeModeBitmap)
    for (uint32_t s = 1; s < check.owner.size(); s++)
      if (!marked(w.map, s) && (check.owner[s] == kOwnReserved || check.owner[s] == kOwnFreeEntry))
        MarkDiskPtr(w.map, D4SectorDp(s), check.owner[s] == kOwnReserved ? kUseOther : kUseFree, true);
  *map = std::move(w.map);
  end_walk(w);
  return true;
}

// Forgets the frees the engine holds in memory: nothing reaches them, so
// the map finds them free again.
void drop_held() {
  D4Engine& e = D4E();
  DiskPtr dp;
  while (e.pending->take(&dp)) {
  }
  while (e.reuseNow->take(&dp)) {
  }
  for (MemFreeList* l = e.waiting; l; l = l->next)
    while (l->take(&dp)) {
    }
  if (e.diskFree) e.diskFree->nodeRunLeft = 0;
}

// Empties the free list: the in-memory head page, the header's pointer to
// its copy, the count, and the frees held in memory (whatever is free is
// found again from the map).
void empty_free_list(DataBaseVersionType* v) {
  D4Engine& e = D4E();
  D4Put32(e.diskFree->page, kNoDp);
  D4Put32(e.diskFree->page + 4, 0);
  e.diskFree->tail = kNoDp;
  e.diskFree->changed = false;
  D4SetHdr32(v, kHdrFreeHead, kNoDp);
  e.freeSectorCount = 0;
  drop_held();
}

// Reads record i of a bin file.
void read_record(int fd, uint64_t i, uint8_t* record, int bytes) {
  if (pread(fd, record, size_t(bytes), off_t(i * uint64_t(bytes))) != bytes) stop("ListGarbage, reading a bin file failed");
}

// Applies one pointer change: the pointer at offset in the referrer (the
// in-memory header for -2) goes from old to new.
void apply_patch(const uint8_t* record, DataBaseVersionType* v) {
  int32_t referrer = int32_t(D4Get32(record));
  int offset = int32_t(D4Get32(record + 4));
  DiskPtr old = D4Get32(record + 8), moved = D4Get32(record + 12);
  if (referrer == kReferrerNone) stop("illegal relocation");
  if (referrer == kReferrerHeader) {
    if (offset < 0 || offset + 4 > kHeaderSize || D4Get32(v->header + offset) != old) stop("DoDPPatch, found_dp!=olddp");
    D4Put32(v->header + offset, moved);
    return;
  }
  const uint8_t* cached = D4SectorRead(DiskPtr(referrer), false, nullptr, v);
  if (!cached) stop("ListGarbage, a sector to patch cannot be read");
  uint8_t image[kSectorSize];
  std::memcpy(image, cached, kSectorSize);
  if (offset < 0 || offset + 4 > kSectorSize || D4Get32(image + offset) != old) stop("DoDPPatch, found_dp!=olddp");
  D4Put32(image + offset, moved);
  if (!D4SectorWrite(image, DiskPtr(referrer), v)) stop("ListGarbage, a patched sector cannot be written");
}

// Points an index's head record at its moved root. The head record is a
// single-sector item of 12 bytes; its root is changed where it lies, as
// every other pointer is.
void apply_segqueue(const uint8_t* record, DataBaseVersionType* v) {
  int32_t segment = int32_t(D4Get32(record));
  DiskPtr old = D4Get32(record + 8), moved = D4Get32(record + 12);
  int16_t index = -1;
  DiskPtr at = kNoDp;
  FindSegment(segment, &index, &at, v, false, false);
  const uint8_t* cached = at == kNoDp ? nullptr : D4SectorRead(at, false, nullptr, v);
  if (!cached) stop("ProcessIndexSector, D4SegmentRead() failed");
  uint8_t image[kSectorSize];
  std::memcpy(image, cached, kSectorSize);
  if (D4Get32(image + 8 + 4) != old) stop("D4GetLong(&indrec.IRmasterNodePtr)!=D4GetLong(&sgp.olddp)");
  D4Put32(image + 8 + 4, moved);
  if (!D4SectorWrite(image, at, v)) stop("ListGarbage, a patched sector cannot be written");
}

// Lets go of the file and opens it again, so that nothing the engine holds
// in memory (free lists, index heads, the cache) outlives the run. False,
// logged, when the file cannot be taken up again: its name no longer leads
// to it (moved, removed or replaced while the run went on), or the open is
// refused (another process took the lock in between, the journal is
// refused). The engine then holds no file, and the file is left as the
// run's last flush wrote it: whole.
bool reopen_database() {
  char cpath[256];
  const D4Engine& e = D4E();
  std::memcpy(cpath, e.dbPath + 1, e.dbPath[0]);
  cpath[e.dbPath[0]] = 0;
  const int16_t r = D4ReopenDatabase();
  if (r == kOpenOK) return true;
  if (r == kReopenMoved) {
    log(std::string("compaction failed: the database file ") + cpath +
            " was moved, removed or replaced during the run; it is closed where it now lies, as the run's last "
            "flush left it",
        kVerbSilent);
  } else {
    log(std::string("compaction failed: the database file ") + cpath + " cannot be opened again (open result " +
            std::to_string(r) + "); it is left as the run's last flush left it",
        kVerbSilent);
  }
  return false;
}

// Compacts the file where it lies. The walk only reads and queues; then,
// so that a stop at any point leaves a whole database: every moved
// sector's image is written to its new place and forced; the header is
// written with an empty free list (the new places are no longer free);
// the pointers to moved sectors are changed one by one (the old copies
// stay as they were, so each pointer reaches a whole structure either
// way) and forced; the header then cuts the file after its last used
// sector, and the sectors left below go to the free list.
bool compact_in_place(const char* path, D4SpaceResult* r) {
  D4Engine& e = D4E();
  DataBaseVersionType* v = e.MasterDVp;
  if (e.freeMode == kFreeModeBitmap) {
    log("compaction refused: the database keeps free space in a bitmap", kVerbSilent);
    return false;
  }
  SpaceWalk w;
  if (!begin_walk(w, path, r)) return false;
  // Held for the whole run: taking free sectors gives the free list's
  // emptied pages back, and only the last flush below writes the list.
  D4DiskHold();
  w.compacting = true;
  w.endAtStart = D4LogicalEndSector(v);
  r->total = (long long)w.endAtStart;
  uint64_t eof = end_of_file_bytes(v);
  uint64_t freeBytes = uint64_t(std::max(e.freeSectorCount, 0)) * kSectorSize;
  uint64_t newEnd = eof - std::min(eof, freeBytes) + 524288;
  w.limit = uint32_t(std::min<uint64_t>(newEnd / kSectorSize, 0xFFFFFFFFu));
  w.reloc = InitBins(v, "reloc");
  w.patch = InitBins(v, "patch");
  w.segqueue = create_work_file(w.folder + "/segqueue.bin");
  if (!w.reloc || !w.patch || w.segqueue < 0) {
    log("ListGarbage: the bin files cannot be made", kVerbSilent);
    end_walk(w);
    (void)reopen_database();  // the run fails either way; a failed open is logged there
    return false;
  }
  log("compacting -- db size is: " + std::to_string(eof), kVerbVerbose);
  log("compacting -- free space is: " + std::to_string(freeBytes), kVerbVerbose);
  log("compacting -- new db size will be: " + std::to_string(newEnd), kVerbVerbose);
  // Frees the engine holds back are no targets: they are found again below.
  drop_held();
  seed_roots(w, v);
  run_passes(v);
  if (w.noneLeft) {
    end_walk(w);
    log("compaction stopped: no free sector is left at or below sector " + std::to_string(w.limit) +
            "; the file is left as it was",
        kVerbSilent);
    // Only memory changed: the free sectors taken are given back by
    // opening the file again.
    r->moved = r->patched = r->rootsMoved = 0;
    (void)reopen_database();  // the run fails either way; a failed open is logged there
    return false;
  }
  log("", kVerbSilent);
  log("----------------- Compacting ---------------------", kVerbSilent);
  uint8_t reloc[kRelocRecordBytes];
  for (size_t b = 0; b < w.reloc->files.size(); b++) {
    log("compacting bin " + std::to_string(b) + ", " + std::to_string(w.reloc->records[b]) + " relocations queued",
        kVerbVerbose);
    if (w.reloc->records[b] > 0) PreloadBin(b, v);
    for (uint64_t i = 0; i < w.reloc->records[b]; i++) {
      read_record(w.reloc->files[b], i, reloc, kRelocRecordBytes);
      DiskPtr to = D4Get32(reloc);
      if (!D4SectorWrite(reloc + 8, to, v)) stop("ListGarbage, a moved sector cannot be written");
      MarkDiskPtr(w.map, to, kUseOther, true);
    }
    if (ftruncate(w.reloc->files[b], 0) != 0) stop("ListGarbage, emptying a bin file failed");
    w.reloc->records[b] = 0;
  }
  flushCache(v, v->cache);
  empty_free_list(v);
  D4DiskDMAWrite(v);  // forces the moved images, then the header
  uint8_t record[kPatchRecordBytes];
  for (size_t b = 0; b < w.patch->files.size(); b++) {
    log("compacting bin " + std::to_string(b) + ", " + std::to_string(w.patch->records[b]) + " patches queued",
        kVerbVerbose);
    for (uint64_t i = 0; i < w.patch->records[b]; i++) {
      read_record(w.patch->files[b], i, record, kPatchRecordBytes);
      apply_patch(record, v);
    }
    if (ftruncate(w.patch->files[b], 0) != 0) stop("ListGarbage, emptying a bin file failed");
    w.patch->records[b] = 0;
    flushCache(v, v->cache);
  }
  for (uint64_t i = 0; i < w.segqueueRecords; i++) {
    read_record(w.segqueue, i, record, kPatchRecordBytes);
    apply_segqueue(record, v);
  }
  flushCache(v, v->cache);
  D4DiskDMAWrite(v);  // forces the patches, then the header's roots
  uint32_t h = 0;
  for (uint32_t s = w.endAtStart; s-- > 1;)
    if (marked(w.map, s)) {
      h = s;
      break;
    }
  if (h > 0) {
    log("cutting database at " + std::to_string(uint64_t(h + 1) * kSectorSize), kVerbVerbose);
    D4SetHdr32(v, kHdrLogicalEnd, D4SectorDp(h + 1));
    D4SetHdr32(v, kHdrPhysicalEnd, D4SectorDp(h + 1));
    D4DiskDMAWrite(v);
    D4SetEof(D4SectorDp(h + 1));
    for (uint32_t s = h; s-- > 1;)
      if (!marked(w.map, s)) D4DiskRelease(D4SectorDp(s), false, false, v);
  }
  D4DiskFlush();
  end_walk(w);
  return reopen_database();
}

}  // namespace


uint64_t D4SpaceBinSize(int64_t cacheBytes) {
  const int64_t least = int64_t(50) << 20;
  return uint64_t(std::max<int64_t>(cacheBytes - (int64_t(10) << 20), least));
}

D4SpaceResult ListGarbage(int mode) {
  D4SpaceResult r;
  D4Engine& e = D4E();
  DataBaseVersionType* v = e.MasterDVp;
  if (e.ramDB) {
    log("ListGarbage: the database is held in memory", kVerbSilent);
    return r;
  }
  if (mode == kGarbageRecoverAndCompact) {
    r = ListGarbage(kGarbageRecover);
    if (!r.done) return r;
    mode = kGarbageCompact;
  }
  if (mode != kGarbageZero && mode != kGarbageRecover && mode != kGarbageCompact) mode = kGarbageList;
  if (e.freeMode == kFreeModeBitmap && mode != kGarbageList) {
    // The bitmap already knows every free sector; only listing applies.
    log("ListGarbage: the database keeps free space in a bitmap, only --list-garbage applies", kVerbSilent);
    return r;
  }
  bool suppress = D4JSwitches().suppressCommits;
  D4JSwitches().suppressCommits = true;
  D4DiskHold();
  D4DiskFlush();
  log("", kVerbSilent);
  log(mode == kGarbageRecover   ? "-------------- Recovering Lost Space in QDB ----------------"
      : mode == kGarbageCompact ? "------------------ Compacting QDB file  --------------------"
                                : "------------- Creating List of QDB contents ----------------",
      kVerbSilent);
  char path[256];
  std::memcpy(path, e.dbPath + 1, e.dbPath[0]);
  path[e.dbPath[0]] = 0;
  D4CheckResult check = D4CheckDatabase(path);
  if (!check.ok()) {
    log("ListGarbage refused, the database is not consistent: " +
            (check.errors.empty() ? std::string("unreadable") : check.errors[0]),
        kVerbSilent);
    D4JSwitches().suppressCommits = suppress;
    return r;
  }
  if (mode == kGarbageCompact) {
    r.done = compact_in_place(path, &r);
    D4JSwitches().suppressCommits = suppress;
    return r;
  }
  std::vector<uint8_t> map;
  if (!walk_database(check, path, &r, &map)) {
    D4JSwitches().suppressCommits = suppress;
    return r;
  }
  r.total = (long long)D4LogicalEndSector(v);
  if (mode == kGarbageList)
    for (uint32_t s = 0; s < check.owner.size(); s++)
      if (check.owner[s] == kOwnIndexNode) r.indexBytesUsed += index_node_bytes(D4SectorDp(s), v);
  // The unmarked sectors, taken from the map as they are found.
  uint8_t zero[kSectorSize] = {};
  if (mode == kGarbageRecover) D4DiskHold();
  for (uint32_t s = 0; s < uint32_t(r.total); s++) {
    if (marked(map, s)) continue;
    r.counts[kUseLost]++;
    if (mode == kGarbageZero) D4FileWrite(zero, D4SectorDp(s), kSectorSize);
    else if (mode == kGarbageRecover) D4DiskRelease(D4SectorDp(s), false, false, v);
  }
  if (mode == kGarbageZero) D4PhysDiskFlush();
  if (mode == kGarbageRecover) D4DiskFlush();
  list(r);
  if (mode == kGarbageRecover) {
    log(" *** All lost sectors have been added to the free lists *** ", kVerbSilent);
    log("", kVerbSilent);
  }
  if (mode == kGarbageZero) {
    // The text as the tool has always logged it.
    log(" *** All lost sectors have been filled with blans data *** ", kVerbSilent);
    log("", kVerbSilent);
  }
  D4JSwitches().suppressCommits = suppress;
  r.done = true;
  return r;
}
