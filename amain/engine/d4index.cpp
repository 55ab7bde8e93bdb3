#include "engine/d4index.h"

#include <cstring>

#include "engine/d4item.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "records/m4fatal.h"

DiskPtr FirstIni(DataBaseVersionType* v) {
  uint8_t node[kIndexNodeBytes];
  std::memset(node, 0, sizeof node);
  DiskPtr dp = D4DiskStore(node, kIndexNodeBytes, 0, nullptr, nullptr, 0, nullptr, v);
  if (dp == kNoDp) LogCText("FirstIni, D4DiskStore failed", kVerbSilent, nullptr);
  return dp;
}

void VoidKeyMaster(DataBaseVersionType* v) {
  if (!v->keyMasterArr) return;
  for (int i = 1; i < kKeyMasterSlots; i++) {
    KeyMasterArrType& k = v->keyMasterArr[i];
    k.prevIdx = i == 1 ? -1 : i - 1;
    k.nextIdx = i == kKeyMasterSlots - 1 ? -1 : i + 1;
    if (k.prevIdx == i) M4Fatal("prevIdx==i", nullptr, M4NoType);
    k.segment = -1;
    k.lastLeaf = kNoDp;
    k.lastLeafFirst = 0;
    k.lastLeafCount = 0;
    k.touchedf = 0;
    k.company = -1;
    k.bucket = -1;
    k.bucketNext = -1;
  }
  v->lastIdx = 1;
  v->lruIdx = kKeyMasterSlots - 1;
  if (v->indexLookup) std::memset(v->indexLookup, 0xFF, kIndexLookupBytes);
}

void D4FlushIndRecs(DataBaseVersionType* v) {
  // The index layer keeps no changed heads in this build.
  (void)v;
}
