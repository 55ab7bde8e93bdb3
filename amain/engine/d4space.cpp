// The space tool. The walk over everything the header reaches is the
// consistency check's (engine/d4check): it reads the file itself, bounds
// every pointer by the file and finds any sector reached twice, so a
// database that is not singly linked is refused before anything is
// written. Sectors the running engine still holds back (pending and
// waiting frees, reused in this hold) count as "other", never as lost.
#include "engine/d4space.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/d4cache.h"
#include "engine/d4check.h"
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
  std::vector<uint8_t>& owner = check.owner;
  std::vector<DiskPtr> held;
  list_sectors(e.pending, &held);
  list_sectors(e.reuseNow, &held);
  for (MemFreeList* w = e.waiting; w; w = w->next) list_sectors(w, &held);
  const uint8_t kHeld = 0xFF;
  for (DiskPtr dp : held) {
    uint32_t s = D4DpSector(dp);
    if (s < owner.size() && owner[s] == kOwnNothing) owner[s] = kHeld;
  }
  r.total = (long long)owner.size();
  std::vector<uint32_t> lost;
  for (uint32_t s = 0; s < owner.size(); s++) {
    switch (owner[s]) {
      case kOwnTreeNode: r.counts[kUseSegmentTree]++; break;
      case kOwnItem: r.counts[kUseRecordStorage]++; break;
      case kOwnIndexNode:
        r.counts[kUseIndex]++;
        if (mode == kGarbageList) r.indexBytesUsed += index_node_bytes(D4SectorDp(s), v);
        break;
      case kOwnFreePage:
      case kOwnFreeEntry: r.counts[kUseFree]++; break;
      case kOwnNothing: lost.push_back(s); break;
      default: r.counts[kUseOther]++; break;
    }
  }
  r.counts[kUseLost] = (long long)lost.size();
  if (mode == kGarbageCompact) {
    r.done = compact(path, check);
    D4JSwitches().suppressCommits = suppress;
    return r;
  }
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
