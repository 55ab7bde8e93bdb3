// The space tool. The walk over everything the header reaches is the
// consistency check's (engine/d4check): it reads the file itself, bounds
// every pointer by the file and finds any sector reached twice, so a
// database that is not singly linked is refused before anything is
// written. Sectors the running engine still holds back (pending and
// waiting frees, reused in this hold) count as "other", never as lost.
#include "engine/d4space.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/d4check.h"
#include "engine/d4file.h"
#include "engine/d4free.h"
#include "engine/d4journal.h"
#include "engine/d4open.h"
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

}  // namespace

D4SpaceResult ListGarbage(int mode) {
  D4SpaceResult r;
  D4Engine& e = D4E();
  DataBaseVersionType* v = e.MasterDVp;
  if (e.ramDB) {
    log("ListGarbage: the database is held in memory", kVerbSilent);
    return r;
  }
  if (mode == kGarbageCompact || mode == kGarbageRecoverAndCompact) {
    log("ListGarbage: compaction is not available in this build", kVerbSilent);
    return r;
  }
  if (mode != kGarbageZero && mode != kGarbageRecover) mode = kGarbageList;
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
  log(mode == kGarbageRecover ? "-------------- Recovering Lost Space in QDB ----------------"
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
      case kOwnIndexNode: r.counts[kUseIndex]++; break;
      case kOwnFreePage:
      case kOwnFreeEntry: r.counts[kUseFree]++; break;
      case kOwnNothing: lost.push_back(s); break;
      default: r.counts[kUseOther]++; break;
    }
  }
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
