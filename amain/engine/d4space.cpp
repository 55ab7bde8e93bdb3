// The walk of the listing modes: every structure the header reaches is
// queued in bin files, one per slice of the file, and marked in a bit map
// as it is read; bins are processed slice by slice (a slice with much work
// read through the cache once first), so memory holds only the map and the
// cache. The consistency check (engine/d4check) runs first and refuses a
// database that is not singly linked or points outside itself, so the
// walk's own stops below guard the program's invariants, not the file's.
//
// Compaction: the walk over everything the header reaches is the
// consistency check's (engine/d4check): it reads the file itself, bounds
// every pointer by the file and finds any sector reached twice, so a
// database that is not singly linked is refused before anything is
// written. Sectors the running engine still holds back (pending and
// waiting frees, reused in this hold) count as "other", never as lost.
#include "engine/d4space.h"

#include <fcntl.h>
#include <sys/statvfs.h>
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

// Writes a compacted copy of the file at path to tmp: every sector in use,
// in its order, packed from sector 1 on, with every pointer the walk
// followed moved along; the free list starts empty. False (tmp removed)
// on any failure.
bool write_compacted(const char* path, const std::string& tmp, const D4CheckResult& check, uint32_t* newEnd) {
  const std::vector<uint8_t>& owner = check.owner;
  std::vector<uint32_t> moved(owner.size(), 0);
  uint32_t next = 1;
  for (uint32_t s = 1; s < owner.size(); s++)
    if (owner[s] != kOwnNothing && owner[s] != kOwnFreeEntry && owner[s] != kOwnFreePage) moved[s] = next++;
  *newEnd = next;
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  // Which pointers each sector holds.
  std::vector<std::vector<uint16_t>> refsOf(owner.size());
  for (const auto& r : check.refs)
    if (r.sector < owner.size()) refsOf[r.sector].push_back(r.offset);
  uint8_t sector[kSectorSize];
  bool ok = pread(in, sector, kSectorSize, 0) == kSectorSize;
  uint8_t* header = sector + kHeaderFileOffset;
  bool plain = header[kHdrPlainStorage] == 1;
  auto relocate = [&](uint8_t* at) {
    uint32_t s = D4DpSector(D4Get32(at));
    if (s >= moved.size() || moved[s] == 0) return false;
    D4Put32(at, D4SectorDp(moved[s]));
    return true;
  };
  for (uint16_t off : refsOf[0]) ok = ok && relocate(header + off);
  D4Put32(header + kHdrFreeHead, kNoDp);
  D4Put32(header + kHdrLogicalEnd, D4SectorDp(next));
  D4Put32(header + kHdrPhysicalEnd, D4SectorDp(next));
  ok = ok && write_all(out, sector, kSectorSize, 0);
  for (uint32_t s = 1; ok && s < owner.size(); s++) {
    if (moved[s] == 0) continue;
    ok = pread(in, sector, kSectorSize, off_t(uint64_t(s) * kSectorSize)) == kSectorSize;
    if (!ok) break;
    if (!plain) D4TransformIn(sector, D4SectorDp(s));
    for (uint16_t off : refsOf[s]) ok = ok && off + 4 <= kSectorSize && relocate(sector + off);
    if (!plain) D4TransformOut(sector, D4SectorDp(moved[s]));
    ok = ok && write_all(out, sector, kSectorSize, off_t(uint64_t(moved[s]) * kSectorSize));
  }
  ok = ok && fdatasync(out) == 0;
  close(in);
  close(out);
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// Compacts the open database through a copy: the copy is written and
// forced, then renamed over the file and the folder synced, so a stop at
// any moment leaves the old file or the new one, never a mix.
bool compact(const char* path, const D4CheckResult& check) {
  D4Engine& e = D4E();
  if (e.freeMode == kFreeModeBitmap) {
    log("compaction refused: the database keeps free space in a bitmap", kVerbSilent);
    return false;
  }
  uint64_t needed = 0;
  for (uint8_t o : check.owner)
    if (o != kOwnNothing && o != kOwnFreeEntry && o != kOwnFreePage) needed += kSectorSize;
  std::string folder = path;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : folder.substr(0, slash == 0 ? 1 : slash);
  struct statvfs fs;
  if (statvfs(folder.c_str(), &fs) != 0 || uint64_t(fs.f_bavail) * fs.f_frsize < needed + (1 << 20)) {
    log("compaction refused: not enough free space for the compacted copy", kVerbSilent);
    return false;
  }
  log("", kVerbSilent);
  log("----------------- Compacting ---------------------", kVerbSilent);
  std::string tmp = std::string(path) + ".compact";
  uint32_t newEnd = 0;
  if (!write_compacted(path, tmp, check, &newEnd)) {
    log("compaction failed: the compacted copy could not be written", kVerbSilent);
    return false;
  }
  // The engine lets go of the old file without writing to it again.
  unsigned char p[256];
  std::memcpy(p, e.dbPath, size_t(e.dbPath[0]) + 1);
  DataBaseVersionType* v = e.MasterDVp;
  JournalClose();
  D4FileClose();
  VoidCache(v, v->cache);
  v->holdCnt = 0;
  if (rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    log("compaction failed: the copy could not replace the file", kVerbSilent);
  } else {
    D4SyncFolder(path);
    log("cutting database at " + std::to_string(uint64_t(newEnd) * kSectorSize), kVerbVerbose);
  }
  D4SegInit();
  return D4SegmentOpen(p, v, false) == kOpenOK;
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
constexpr int kGarbRecordBytes = 16;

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
};
SpaceWalk* g_walk = nullptr;

void be32(uint8_t* at, int32_t value) { D4Put32(at, uint32_t(value)); }

std::string decimals3(double value) {
  char b[48];
  snprintf(b, sizeof b, "%.3f", value);
  return b;
}

[[noreturn]] void stop(const char* text) { M4Fatal(text, nullptr, M4NoType); }

uint64_t end_of_file_bytes(DataBaseVersionType* v) { return uint64_t(D4LogicalEndSector(v)) * kSectorSize; }

BinSet* InitBins(DataBaseVersionType* v, const char* setName) {
  auto* set = new BinSet;
  set->name = setName;
  uint64_t eof = D4E().ramDB ? 0 : end_of_file_bytes(v);
  set->binSize = D4SpaceBinSize(D4E().cacheSize);
  size_t count = size_t(eof / set->binSize + 1);
  for (size_t b = 0; b < count; b++) {
    char name[32];
    snprintf(name, sizeof name, "%s%03zu.bin", setName, b);
    std::string file = g_walk->folder + "/" + name;
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
    char name[32];
    snprintf(name, sizeof name, "%s%03zu.bin", setName, b);
    unlink((g_walk->folder + "/" + name).c_str());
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

// Queues one sector: a garbage record (sector, no new place, kind, extra)
// in the bin of its slice.
void AddToBin(DiskPtr sector, int kind, int extra, DataBaseVersionType*) {
  int32_t s = int32_t(sector);
  if (s == kReferrerNone || s == -4) stop("trying to queue patch of invalid dp");
  uint8_t record[kGarbRecordBytes];
  be32(record, s);
  be32(record + 4, -1);
  be32(record + 8, kind);
  be32(record + 12, extra);
  append_record(g_walk->garb, s == kReferrerHeader ? 0 : bin_of(sector), record, kGarbRecordBytes);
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
void ProcessIndexSector(std::vector<uint8_t>& map, DiskPtr dp, const uint8_t* image, int levels, bool ini,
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
      if (!D4SegmentRead(int32_t(D4Get32(image + off + 8)), head, 12, v))
        stop("ProcessIndexSector, D4SegmentRead() failed");
      AddToBin(D4Get32(head + 4), kQueueIndex, int32_t(D4Get32(head)), v);
    } else if (!ini && levels == 2) {
      MarkDiskPtr(map, child, kUseIndex, true);
    } else if (levels > 1) {
      AddToBin(child, ini ? kQueueIndexOfIndexes : kQueueIndex, levels - 1, v);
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
        if (extra == 1) AddToBin(child, kQueueRecordStorage, 0, v);
        else AddToBin(child, kQueueSegmentTree, extra - 1, v);
      }
      break;
    }
    case kQueueFreeList: {
      MarkDiskPtr(w.map, dp, kUseFree, true);
      int entries = int32_t(D4Get32(image + 12));
      if (entries < 0 || entries > kFreePageEntries) stop("ListGarbage, a free-list page is damaged");
      for (int i = 0; i < entries; i++) MarkDiskPtr(w.map, D4Get32(image + 16 + 4 * i), kUseFree, true);
      if (D4Get32(image + 8) != kNoDp) AddToBin(D4Get32(image + 8), kQueueFreeList, 0, v);
      break;
    }
    case kQueueRecordStorage: {
      MarkDiskPtr(w.map, dp, kUseRecordStorage, true);
      DiskPtr next = D4Get32(image);
      if (next != kNoDp && next != kChainEnd) AddToBin(next, kQueueRecordStorage, 0, v);
      break;
    }
    default: stop("ListGarbage, a bin record has an unknown kind");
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

// Marks everything the header reaches, the free list, the sectors the
// engine holds back and (bitmap mode) the bitmap's own sectors and free
// sectors; counts[] gets one per marking. False when the map or the bins
// cannot be made.
bool walk_database(const D4CheckResult& check, const char* path, long long* counts, std::vector<uint8_t>* map) {
  D4Engine& e = D4E();
  DataBaseVersionType* v = e.MasterDVp;
  SpaceWalk w;
  w.v = v;
  std::string folder = path;
  size_t slash = folder.rfind('/');
  w.folder = slash == std::string::npos ? "." : folder.substr(0, slash == 0 ? 1 : slash);
  w.counts = counts;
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
  MarkDiskPtr(w.map, D4SectorDp(0), kUseOther, true);
  AddToBin(D4Hdr32(v, kHdrSegRoot), kQueueSegmentTree, int32_t(D4Hdr32(v, kHdrSegLevels)), v);
  AddToBin(D4Hdr32(v, kHdrIniRoot), kQueueIndexOfIndexes, int32_t(D4Hdr32(v, kHdrIniLevels)), v);
  if (e.freeMode != kFreeModeBitmap && e.diskFree) {
    // The head page lives in memory; the flush wrote its copy where the
    // header's free-list head points.
    const uint8_t* head = e.diskFree->page;
    int entries = int32_t(D4Get32(head + 4));
    for (int i = 0; i < entries && i < kFreePageEntries; i++) MarkDiskPtr(w.map, D4Get32(head + 8 + 4 * i), kUseFree, true);
    if (D4Hdr32(v, kHdrFreeHead) != kNoDp) MarkDiskPtr(w.map, D4Hdr32(v, kHdrFreeHead), kUseFree, true);
    if (D4Get32(head) != kNoDp) AddToBin(D4Get32(head), kQueueFreeList, 0, v);
  }
  run_passes(v);
  DeleteBins(w.garb, "garb");
  // What the check's walk knows beyond the trees and the free list: the
  // bitmap's sectors and its clear bits, and the frees the engine holds.
  std::vector<DiskPtr> held;
  list_sectors(e.pending, &held);
  list_sectors(e.reuseNow, &held);
  for (MemFreeList* l = e.waiting; l; l = l->next) list_sectors(l, &held);
  for (DiskPtr dp : held)
    if (!marked(w.map, D4DpSector(dp))) MarkDiskPtr(w.map, dp, kUseOther, true);
  if (e.freeMode == kFreeModeBitmap)
    for (uint32_t s = 1; s < check.owner.size(); s++)
      if (!marked(w.map, s) && (check.owner[s] == kOwnReserved || check.owner[s] == kOwnFreeEntry))
        MarkDiskPtr(w.map, D4SectorDp(s), check.owner[s] == kOwnReserved ? kUseOther : kUseFree, true);
  g_walk = nullptr;
  *map = std::move(w.map);
  return true;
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
    r.done = compact(path, check);
    D4JSwitches().suppressCommits = suppress;
    return r;
  }
  std::vector<uint8_t> map;
  if (!walk_database(check, path, r.counts, &map)) {
    D4JSwitches().suppressCommits = suppress;
    return r;
  }
  r.total = (long long)D4LogicalEndSector(v);
  std::vector<uint32_t> lost;
  for (uint32_t s = 0; s < uint32_t(r.total); s++)
    if (!marked(map, s)) lost.push_back(s);
  if (mode == kGarbageList)
    for (uint32_t s = 0; s < check.owner.size(); s++)
      if (check.owner[s] == kOwnIndexNode) r.indexBytesUsed += index_node_bytes(D4SectorDp(s), v);
  r.counts[kUseLost] = (long long)lost.size();
  if (mode == kGarbageZero) {
    uint8_t zero[kSectorSize] = {};
    for (uint32_t s : lost) D4FileWrite(zero, D4SectorDp(s), kSectorSize);
    D4PhysDiskFlush();
  } else if (mode == kGarbageRecover) {
    D4DiskHold();
    for (uint32_t s : lost) D4DiskRelease(D4SectorDp(s), false, false, v);
    D4DiskFlush();
  }
  list(r);
  if (mode == kGarbageRecover) log(" *** All lost sectors have been added to the free lists *** ", kVerbSilent);
  if (mode == kGarbageZero) log(" *** All lost sectors have been filled with blank data *** ", kVerbSilent);
  D4JSwitches().suppressCommits = suppress;
  r.done = true;
  return r;
}
