#include "engine/d4index.h"

#include <atomic>
#include <cstring>

#include "base/m4langstate.h"
#include "base/pstring.h"
#include "base/wordbytes.h"
#include "engine/d4btree.h"
#include "engine/d4bulkindex.h"
#include "engine/d4damage.h"
#include "engine/d4hooks.h"
#include "engine/d4item.h"
#include "engine/d4open.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

namespace {

int32_t* Buckets(DataBaseVersionType* v) { return reinterpret_cast<int32_t*>(v->indexLookup); }

// The bucket of a name: FNV-1a over its bytes, folded to 8 bits. Full
// index names differ in a few letters or digits ("1:REG:KEY1", "12:REG:KEY1",
// "21:REG:KEY1"), which a sum of bytes puts in the same or neighbouring
// buckets; the table is the version's own and never stored.
int NameHash(const unsigned char* name) {
  uint32_t h = 2166136261u;
  for (int i = 1; i <= name[0]; i++) h = (h ^ name[i]) * 16777619u;
  return int((h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24)) & 0xFF);
}

// Whether a head slot holds the index of name (a length byte) in company.
// The names of one register's indexes share their start (the register)
// and differ at the end (the key): the last eight bytes are compared
// first, so a head of a sibling index is passed over with one comparison.
[[gnu::always_inline]] inline bool SameHead(const KeyMasterArrType& k, const unsigned char* name, int company) {
  if (k.company != company || k.name[0] != name[0]) return false;
  const char* a = reinterpret_cast<const char*>(k.name + 1);
  const char* b = reinterpret_cast<const char*>(name + 1);
  const int length = name[0];
  if (length >= 8 && wordbytes::load8(a + length - 8) != wordbytes::load8(b + length - 8)) return false;
  return wordbytes::same_bytes(a, b, length);
}

int CurrentLangMode() {
  m4LangState* s = CurrentLangState();
  return s ? s->langMode : 0;
}

void WriteHead(KeyMasterArrType& k, DataBaseVersionType* v) {
  if (v != D4E().MasterDVp) DBDamTrace("Trying to flush index head while dvp<>MasteDVp");
  uint8_t head[kIndexHeadBytes] = {};
  D4Put32(head, uint32_t(k.levels));
  D4Put32(head + 4, k.root);
  D4Put16(head + 8, uint16_t(k.langMode));
  if (!D4SegmentUpdate(k.segment, head, kIndexHeadBytes, kSegInternal, nullptr, 0, k.company, v))
    M4Fatal("D4SegmentUpdate failed from D4FlushInd2Rec", nullptr, M4NoType);
  k.touchedf = 0;
}

void NoteSequence(KeyMasterArrType& k, DataBaseVersionType* v) {
  std::memcpy(k.sequence, v->header + kHdrSequence, sizeof k.sequence);
}

D4Tree IniTree(DataBaseVersionType* v) {
  D4Tree t;
  t.levels = int32_t(D4Hdr32(v, kHdrIniLevels));
  t.root = D4Hdr32(v, kHdrIniRoot);
  return t;
}

// Compares a name with an index-of-indexes atom.
D4AtomCompare NameCompare(const unsigned char* name) {
  return [name](const D4Atom& a, bool, bool* failed) {
    if (a.payload.empty() || a.payload[0] + 1 > int(a.payload.size())) {
      DBDamSoftTrace("index of indexes atom with a bad name");
      *failed = true;
      return 0;
    }
    return strpcomp(name, a.payload.data());
  };
}

// Sets up the next slot, unknown, and chains it as the least recently used.
void ReadyNextSlot(DataBaseVersionType* v) {
  const int i = ++v->readySlots;
  KeyMasterArrType& k = v->keyMasterArr[i];
  k.prevIdx = v->lruIdx;
  k.nextIdx = -1;
  k.segment = -1;
  k.lastLeaf = kNoDp;
  k.lastLeafFirst = 0;
  k.lastLeafCount = 0;
  k.touchedf = 0;
  k.company = -1;
  k.bucket = -1;
  k.bucketNext = -1;
  k.name[0] = 0;
  k.stamp = D4NewIndexStamp();
  if (v->lruIdx != -1) v->keyMasterArr[v->lruIdx].nextIdx = i;
  else v->lastIdx = i;
  v->lruIdx = i;
}

bool HeadLooksSound(int32_t levels, DiskPtr root, DataBaseVersionType* v) {
  return levels >= 1 && levels < kIndexMaxLevels && root != kNoDp && D4DpSector(root) > 0 &&
         D4DpSector(root) < D4LogicalEndSector(v);
}

}  // namespace

uint64_t D4NewIndexStamp() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

DiskPtr FirstIni(DataBaseVersionType* v) {
  DiskPtr dp = D4NewEmptyNode(v);
  if (dp == kNoDp) LogCText("FirstIni, D4DiskStore failed", kVerbSilent, nullptr);
  return dp;
}

void VoidKeyMaster(DataBaseVersionType* v) {
  if (!v->keyMasterArr) return;
  v->readySlots = 0;
  v->lastIdx = -1;
  v->lruIdx = -1;
  if (v->indexLookup) std::memset(v->indexLookup, 0xFF, kIndexLookupBytes);
}

void kmapTouch(int k, DataBaseVersionType* v) {
  KeyMasterArrType* s = v->keyMasterArr;
  if (s[k].prevIdx == -1) return;
  if (s[k].prevIdx == s[k].nextIdx)
    M4Fatal("dvp->keyMasterArr[kidx].prevIdx==dvp->keyMasterArr[kidx].nextIdx", nullptr, M4NoType);
  s[s[k].prevIdx].nextIdx = s[k].nextIdx;
  if (s[k].nextIdx != -1) s[s[k].nextIdx].prevIdx = s[k].prevIdx;
  else v->lruIdx = s[k].prevIdx;
  if (k == v->lastIdx) M4Fatal("kidx==dvp->lastIdx", nullptr, M4NoType);
  s[k].prevIdx = -1;
  s[k].nextIdx = v->lastIdx;
  s[v->lastIdx].prevIdx = k;
  v->lastIdx = k;
}

// The heads after the most recently used one compared by name before the
// hash buckets are searched.
constexpr int kRecentHeads = 4;

bool FindIndexHeadCache(const unsigned char* name, int company, int* slot, DataBaseVersionType* v) {
  KeyMasterArrType* s = v->keyMasterArr;
  // The most recently used slot first: an operation names its index again
  // and again (a loop's steps, a store's keys of one register).
  const int last = v->lastIdx;
  if (last > 0 && SameHead(s[last], name, company)) {
    *slot = last;
    return s[last].segment >= 0;
  }
  // Then the few used before it: work that goes between two registers (a
  // row read from one, written to another) names two indexes by turns, and
  // a write names each key's index of its register by turns (a register
  // of three keys: three heads in turn). The head found becomes the most
  // recently used, as a find through the buckets makes it.
  if (last > 0) {
    int k = s[last].nextIdx;
    for (int i = 0; i < kRecentHeads && k > 0; i++, k = s[k].nextIdx) {
      if (s[k].bucket != -1 && SameHead(s[k], name, company)) {
        kmapTouch(k, v);
        *slot = k;
        return s[k].segment >= 0;
      }
    }
  }
  int32_t* buckets = Buckets(v);
  int h = NameHash(name);
  for (int k = buckets[h]; k != -1; k = s[k].bucketNext) {
    if (s[k].company == company && strpeq(s[k].name, name)) {
      kmapTouch(k, v);
      *slot = k;
      return s[k].segment >= 0;
    }
  }
  // A slot never used before goes first; only with all of them in use
  // does the least recently used one give way.
  if (v->readySlots < kKeyMasterSlots - 1) ReadyNextSlot(v);
  int k = v->lruIdx;
  KeyMasterArrType& e = s[k];
  if (e.segment >= 0 && e.touchedf) WriteHead(e, v);
  if (e.bucket != -1) {
    int* link = &buckets[e.bucket];
    while (*link != -1 && *link != k) link = &s[*link].bucketNext;
    if (*link == k) *link = e.bucketNext;
  }
  int n = name[0] > 220 ? 220 : name[0];
  e.name[0] = uint8_t(n);
  std::memcpy(e.name + 1, name + 1, size_t(n));
  e.company = int16_t(company);
  e.segment = -1;
  e.touchedf = 0;
  e.lastLeaf = kNoDp;
  e.stamp = D4NewIndexStamp();
  e.bucket = h;
  e.bucketNext = buckets[h];
  buckets[h] = k;
  kmapTouch(k, v);
  *slot = k;
  return false;
}

bool IniFind2Key(const unsigned char* name, int32_t* segment, DataBaseVersionType* v, unsigned char* outName,
                 int32_t* position) {
  if (position) *position = 0;
  D4Tree tree = IniTree(v);
  if (tree.levels <= 0) return false;
  D4Found f = D4TreeFind(tree, NameCompare(name), 1, v);
  if (!f.ok) {
    DBDamSoftTrace("IniFindIKey failed");
    return false;
  }
  if (f.position < 0) return false;
  const D4Atom& a = f.leaf.atoms[size_t(f.position)];
  if (outName) std::memcpy(outName, a.payload.data(), size_t(a.payload[0]) + 1);
  if (position) *position = f.logical - 1;
  if (f.compare != 0) return false;
  *segment = a.recid;
  return true;
}

bool ReadFirstIndex(unsigned char* name, int32_t* position) {
  int32_t segment;
  unsigned char found[256];
  found[0] = 0;
  int32_t pos = 0;
  bool exists = IniFind2Key(name, &segment, D4Thread().dv, found, &pos);
  if (found[0]) std::memcpy(name, found, size_t(found[0]) + 1);
  *position = pos;
  return exists;
}

bool ReadLogicalIndex(unsigned char* name, int32_t n) {
  DataBaseVersionType* v = D4Thread().dv;
  D4Tree tree = IniTree(v);
  if (tree.levels <= 0) return false;
  D4Found f = D4TreeLogical(tree, n + 1, v, false);
  if (!f.ok || f.position < 0) return false;
  const D4Atom& a = f.leaf.atoms[size_t(f.position)];
  std::memcpy(name, a.payload.data(), size_t(a.payload[0]) + 1);
  return true;
}

namespace {
// FindIndexHeadUC without building a kept index first: for what reads only
// the head itself.
bool FindHead(const unsigned char* name, bool create, bool noteChange, int company, int* slot,
              DataBaseVersionType* v) {
  KeyMasterArrType* s = v->keyMasterArr;
  if (FindIndexHeadCache(name, company, slot, v)) {
    if (noteChange) NoteSequence(s[*slot], v);
    return true;
  }
  KeyMasterArrType& e = s[*slot];
  if (!create && e.segment == -2) return false;
  e.lastLeaf = kNoDp;
  int32_t segment;
  if (IniFind2Key(name, &segment, v, nullptr, nullptr)) {
    uint8_t head[kIndexHeadBytes];
    if (!D4SegmentRead(segment, head, kIndexHeadBytes, v)) {
      DBDamSoftTrace("D4SegmentRead failed");
      return false;
    }
    int32_t levels = int32_t(D4Get32(head));
    DiskPtr root = D4Get32(head + 4);
    if (!HeadLooksSound(levels, root, v)) {
      DBDamSoftTrace("index head with bad levels or root");
      return false;
    }
    e.levels = levels;
    e.root = root;
    e.langMode = int16_t(D4Get16(head + 8));
    e.segment = segment;
    e.touchedf = 0;
    e.stamp = D4NewIndexStamp();
    NoteSequence(e, v);
    return true;
  }
  if (!create) {
    e.segment = -2;
    return false;
  }
  D4DiskHold();
  bool ok = false;
  DiskPtr root = D4NewEmptyNode(v);
  int32_t number = -1;
  int mode = CurrentLangMode();
  if (root == kNoDp) {
    DBDamSoftTrace("D4DiskStore failed");
  } else {
    uint8_t head[kIndexHeadBytes] = {};
    D4Put32(head, 1);
    D4Put32(head + 4, root);
    D4Put16(head + 8, uint16_t(mode));
    D4SegmentStore(head, kIndexHeadBytes, kSegInternal, nullptr, 0, &number, int16_t(company), v);
    if (number < 0) DBDamSoftTrace("D4SegmentStore failed");
  }
  if (number >= 0) {
    D4Atom atom;
    atom.recid = number;
    int size = (name[0] + 1 + 3) / 4 * 4;
    atom.payload.assign(size_t(size), 0);
    std::memcpy(atom.payload.data(), name, size_t(name[0]) + 1);
    atom.keyLength = uint16_t(size);
    D4Tree tree = IniTree(v);
    D4TreeResult r = D4TreeInsert(tree, NameCompare(name), atom, v);
    if (r == D4TreeResult::kOk) {
      D4SetHdr32(v, kHdrIniLevels, uint32_t(tree.levels));
      D4SetHdr32(v, kHdrIniRoot, tree.root);
      ok = true;
    } else {
      DBDamSoftTrace("IniIndexStore failed");
    }
  }
  D4DiskFlush();
  if (!ok) return false;
  e.levels = 1;
  e.root = root;
  e.langMode = int16_t(mode);
  e.segment = number;
  e.touchedf = 0;
  e.stamp = D4NewIndexStamp();
  NoteSequence(e, v);
  return true;
}
}  // namespace

bool FindIndexHeadUC(const unsigned char* name, KeyDesc* kd, bool create, bool noteChange, int company, int* slot,
                     DataBaseVersionType* v) {
  (void)kd;
  // Whatever reaches an index's tree finds the entries kept of it there.
  if (D4BulkIndexesKept()) D4BulkIndexBuild(name, company, v);
  return FindHead(name, create, noteChange, company, slot, v);
}

void D4WriteIndexHead(int slot, DataBaseVersionType* v) { WriteHead(v->keyMasterArr[slot], v); }

void D4FlushIndRecs(DataBaseVersionType* v) {
  if (!v->keyMasterArr) return;
  for (int k = v->lastIdx; k != -1; k = v->keyMasterArr[k].nextIdx) {
    KeyMasterArrType& e = v->keyMasterArr[k];
    if (e.segment >= 0 && e.touchedf) WriteHead(e, v);
  }
}

m4sequence GetIndexDBVer(const unsigned char* name, int company, DataBaseVersionType* v) {
  int slot;
  if (FindIndexHeadCache(name, company, &slot, v)) return m4sequence(D4Get64(v->keyMasterArr[slot].sequence));
  return D4HdrSequence(v);
}

std::optional<int> D4IndexLangMode(const unsigned char* name, int company, DataBaseVersionType* v) {
  int slot;
  if (!name || !FindHead(name, false, false, company, &slot, v)) return std::nullopt;
  return v->keyMasterArr[slot].langMode;
}

bool D4UseIndexLangMode(std::optional<int> mode) {
  if (!mode || *mode == CurrentLangMode()) return false;
  gEngineHooks.setCollation(*mode);
  return true;
}

bool SetIndexLangmode(const unsigned char* name, int company, DataBaseVersionType* v) {
  return D4UseIndexLangMode(D4IndexLangMode(name, company, v));
}
