#include "engine/d4segtree.h"

#include <cstdio>
#include <cstring>

#include "engine/d4cache.h"
#include "engine/d4damage.h"
#include "engine/d4file.h"
#include "engine/d4free.h"
#include "engine/d4hooks.h"
#include "engine/d4index.h"
#include "engine/d4item.h"
#include "engine/d4journal.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

namespace {

struct Node {
  uint8_t b[kSegNodeBytes];
  int count() const { return int16_t(D4Get16(b)); }
  void set_count(int n) { D4Put16(b, uint16_t(n)); }
  DiskPtr ptr(int i) const { return D4Get32(b + 4 + 8 * i); }
  int32_t key(int i) const { return int32_t(D4Get32(b + 8 + 8 * i)); }
  void set(int i, DiskPtr p, int32_t k) {
    D4Put32(b + 4 + 8 * i, p);
    D4Put32(b + 8 + 8 * i, uint32_t(k));
  }
  void set_ptr(int i, DiskPtr p) { D4Put32(b + 4 + 8 * i, p); }
};
static_assert(sizeof(Node) == kSegNodeBytes);

int32_t levels_of(const DataBaseVersionType* v) { return int32_t(D4Hdr32(v, kHdrSegLevels)); }
int32_t counter_of(const DataBaseVersionType* v) { return int32_t(D4Hdr32(v, kHdrSegCounter)); }

// The three strengths of a report; with errors tolerated only logged.
enum Strength { kSoftTrace, kSoftPath, kHard };
void report(const char* text, Strength s, bool tolerated) {
  if (tolerated) {
    LogCText(text, kVerbSilent, nullptr);
  } else if (s == kSoftTrace) {
    DBDamSoftTrace(text);
  } else if (s == kSoftPath) {
    DBDamSoftPath(text);
  } else {
    DBDamTrace(text);
  }
}

bool read_node(DiskPtr dp, Node* node, DataBaseVersionType* v) {
  if (!D4DiskRead(node->b, dp, kSegNodeBytes, v, true)) return false;
  if (node->count() < 0 || node->count() > kSegNodeEntries) {
    DBDamSoftPath("Segment tree node holds a bad entry count");
    return false;
  }
  return true;
}

DiskPtr store_node(const Node& node, DataBaseVersionType* v) {
  return D4DiskStore(node.b, kSegNodeBytes, kSegInternal, nullptr, nullptr, 0, nullptr, v);
}

// A node this commit already wrote, changed where it lies in its cache
// slot: the slot is dirty, so nothing stored refers to its bytes, and they
// change in place as D4DiskRewrite would copy the changed node there,
// without the node being read out and written back. Each store appends to
// the rightmost leaf and each record moved by an update repoints its leaf,
// mostly a node the same commit wrote already.
class DirtyNode {
 public:
  // Null node() when the sector is not dirty in the master version's
  // cache, or not a single-sector item with a sound entry count (the
  // caller then reads and rewrites it, reporting damage as it does).
  DirtyNode(DiskPtr dp, DataBaseVersionType* v) : v_(v) {
    cacheSectorType* s = D4DirtyMasterSlot(dp, v);
    if (!s || D4Get32(s->data) != kNoDp) return;
    const int count = int16_t(D4Get16(s->data + 8));
    if (count < 0 || count > kSegNodeEntries) return;
    slot_ = s;
  }
  bool found() const { return slot_ != nullptr; }
  int count() const { return int16_t(D4Get16(bytes())); }
  // Entry i points at p (and is keyed k); the count becomes count.
  void set(int i, DiskPtr p, int32_t k) {
    D4Put32(bytes() + 4 + 8 * i, p);
    D4Put32(bytes() + 8 + 8 * i, uint32_t(k));
  }
  void set_ptr(int i, DiskPtr p) { D4Put32(bytes() + 4 + 8 * i, p); }
  void set_count(int n) { D4Put16(bytes(), uint16_t(n)); }
  // Ends the change as D4DiskRewrite ends one: the single-sector head, and
  // every copy and check of the slot's bytes made stale.
  void done() { D4EndChangeInSlot(slot_, kSegNodeBytes, v_); }

 private:
  uint8_t* bytes() const { return slot_->data + 8; }
  DataBaseVersionType* v_;
  cacheSectorType* slot_ = nullptr;
};

// A node read through the cache for a descent, checked: its entry count
// and, when the parent gave one, its first key. Null (reported) on
// failure; otherwise the caller releases slot.
const Node* open_node(DiskPtr dp, int32_t expectedFirst, const char* firstKeyText, cacheSectorType** slot,
                      DataBaseVersionType* v, bool tolerated) {
  uint8_t* b = D4DiskReadInCache(dp, kSegNodeBytes, slot, v, tolerated);
  if (!b) {
    report("D4DiskReadInCache failed", kSoftPath, tolerated);
    return nullptr;
  }
  const Node* n = reinterpret_cast<const Node*>(b);
  const char* problem = nullptr;
  Strength strength = kSoftPath;
  if (n->count() < 0 || n->count() > kSegNodeEntries) {
    problem = "FindSegment node holds a bad entry count";
  } else if (expectedFirst >= 0 && n->key(0) != expectedFirst) {
    problem = firstKeyText;
    strength = kHard;
  }
  if (!problem) return n;
  D4DiskInCacheRelease(*slot, dp);
  report(problem, strength, tolerated);
  return nullptr;
}

// The leaf the thread's last descent ended on, as it read then: while no
// sector changed since, or every node of the path down to it still reads
// as it read then (its slot unchanged), and the tree is the same, a number
// between its first and last entries is found in it without a descent,
// and the path down to it (for an update or release) is the one noted.
// Records read in key order mostly have neighbouring numbers, and a record
// read is mostly updated next, with other writes between.
struct LeafMemo {
  const DataBaseVersionType* v = nullptr;
  DiskPtr root = kNoDp;
  int32_t levels = -1;
  uint64_t changes = ~uint64_t(0);
  DiskPtr dp = kNoDp;
  Node node;
  // The path's nodes from the root (index 1) to the leaf (index levels).
  DiskPtr pathDp[kSegMaxLevels + 1] = {};
  D4SlotNote path[kSegMaxLevels + 1];
  // The entry taken in each inner node of the path (levels 1 .. levels - 1).
  int16_t chosen[kSegMaxLevels + 1] = {};
  // The segment number sought last (prefetch_neighbours).
  int32_t lastSought = -1000;
};
thread_local LeafMemo tLeafMemo;

// Segments stored one after the other are often read one after the other
// too: a loop over a register in key order, a record and the link stored
// right after it. While the segments sought follow each other that way
// (each within a few numbers of the one before), the first sectors of the
// segments beside the one found in a leaf (the one before, the two after)
// are asked for ahead, so that their reads, coming next, find them on
// their way from memory. Reads in no such order ask for nothing.
void prefetch_neighbours(const Node& n, int found, int32_t number, int32_t* last, DataBaseVersionType* v) {
  constexpr int32_t kNear = 3;
  const int32_t before = *last;
  *last = number;
  if (number - before > kNear || before - number > kNear) return;
  const int count = n.count();
  for (int i : {found - 1, found + 1, found + 2})
    if (i >= 0 && i < count) D4SectorPrefetch(n.ptr(i), v);
}

// Whether every node of the memo's path still reads as it did.
bool memo_path_unchanged(const LeafMemo& memo, const DataBaseVersionType* v) {
  for (int level = 1; level <= memo.levels; level++)
    if (!D4SlotUnchanged(memo.path[level], v->cache, memo.pathDp[level])) return false;
  return true;
}

// The entry of number in a leaf (-1 when it holds none).
int find_in_leaf(const Node* n, int32_t number) {
  int count = n->count();
  // Numbers are given out in turn, so a leaf mostly holds a run without
  // gaps: the entry lies as far from the first as its number does. It is
  // the one halving finds when the entry before it is smaller.
  if (count > 0) {
    const int64_t guess = int64_t(number) - int64_t(n->key(0));
    if (guess >= 0 && guess < count && n->key(int(guess)) == number &&
        (guess == 0 || n->key(int(guess) - 1) < number))
      return int(guess);
  }
  int lo = 0, hi = count;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (n->key(mid) < number)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < count && n->key(lo) == number) return lo;
  // Not where the order puts it: a leaf out of order (damage) is still
  // searched through, as a missing number is rare.
  for (int i = 0; i < count; i++)
    if (n->key(i) == number) return i;
  return -1;
}

}  // namespace

void D4SegInit() {
  D4Engine& e = D4E();
  for (int i = 0; i <= kSegMaxLevels; i++) {
    e.lastNodes[i] = kNoDp;
    e.segPath[i] = D4SegPathEntry{kNoDp, -1};
  }
}

void D4VerifySegmentTree() {}

void FindSegment(int32_t number, int16_t* index, DiskPtr* pointer, DataBaseVersionType* v, bool wantPath,
                 bool tolerated) {
  D4Engine& e = D4E();
  *index = -1;
  *pointer = kNoDp;
  int32_t levels = levels_of(v);
  if (levels > kSegMaxLevels) {
    report("FindSegment level count damaged", kHard, tolerated);
    return;
  }
  DiskPtr node = D4Hdr32(v, kHdrSegRoot);
  const uint64_t changes = D4SectorChangeCount();
  LeafMemo& memo = tLeafMemo;
  if (memo.v == v && memo.root == node && memo.levels == levels && memo.levels >= 1 && memo.node.count() > 0 &&
      number >= memo.node.key(0) && number <= memo.node.key(memo.node.count() - 1) &&
      (memo.changes == changes || memo_path_unchanged(memo, v))) {
    const int found = find_in_leaf(&memo.node, number);
    if (found >= 0) prefetch_neighbours(memo.node, found, number, &memo.lastSought, v);
    *index = int16_t(found);
    *pointer = found >= 0 ? memo.node.ptr(found) : kNoDp;
    if (wantPath) {
      // The leaf is the one the noted path leads to: every node of it
      // reads as it did, so the entries taken then are taken again.
      for (int level = 1; level <= levels - 1; level++)
        e.segPath[level] = D4SegPathEntry{memo.pathDp[level], memo.chosen[level]};
      e.segPath[levels] = D4SegPathEntry{memo.dp, int16_t(found)};
    }
    return;
  }
  const DiskPtr root = node;
  // The memo's path is written over on the way down: it holds again only
  // once the descent reaches its leaf.
  memo.v = nullptr;
  int32_t expectedFirst = -1;
  for (int level = 1; level <= levels - 1; level++) {
    cacheSectorType* slot = nullptr;
    const Node* n = open_node(node, expectedFirst, "FindSegment oldfirst incorrect 1", &slot, v, tolerated);
    if (!n) return;
    // Segment numbers ascend through the tree (the checker holds the file
    // to it): the child is the one before the first entry whose number
    // passes the one sought, found by halving.
    int count = n->count();
    int lo = 1, hi = count;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (n->key(mid) > number)
        hi = mid;
      else
        lo = mid + 1;
    }
    int chosen = count == 0 ? -1 : lo - 1;
    if (wantPath) e.segPath[level] = D4SegPathEntry{node, int16_t(chosen)};
    memo.pathDp[level] = node;
    memo.path[level] = D4NoteSlot(v->cache, slot);
    memo.chosen[level] = int16_t(chosen);
    DiskPtr next = chosen >= 0 ? n->ptr(chosen) : kNoDp;
    expectedFirst = chosen >= 0 ? n->key(chosen) : -1;
    D4DiskInCacheRelease(slot, node);
    if (chosen < 0) return;  // an empty inner node: nothing below it
    node = next;
  }
  cacheSectorType* slot = nullptr;
  const Node* n = open_node(node, expectedFirst, "FindSegment oldfirst incorrect 2", &slot, v, tolerated);
  if (!n) return;
  const int found = find_in_leaf(n, number);
  if (found >= 0) prefetch_neighbours(*n, found, number, &memo.lastSought, v);
  const int leafLevel = levels < 1 ? 1 : levels;
  memo.pathDp[leafLevel] = node;
  memo.path[leafLevel] = D4NoteSlot(v->cache, slot);
  memo.v = v;
  memo.root = root;
  memo.levels = levels;
  memo.changes = changes;
  memo.dp = node;
  std::memcpy(memo.node.b, n->b, sizeof memo.node.b);
  *index = int16_t(found);
  if (wantPath) e.segPath[levels < 1 ? 1 : levels] = D4SegPathEntry{node, int16_t(found)};
  *pointer = found >= 0 ? n->ptr(found) : kNoDp;
  D4DiskInCacheRelease(slot, node);
}

void ReadLastNodes(DataBaseVersionType* v) {
  D4Engine& e = D4E();
  e.lastNodes[1] = D4Hdr32(v, kHdrSegRoot);
  int32_t levels = levels_of(v);
  if (levels < 2) return;
  if (levels > kSegMaxLevels) {
    DBDamSoftPath("ReadLastNodes, level count damaged");
    return;
  }
  for (int k = 2; k <= levels; k++) {
    if (e.lastNodes[k - 1] == kNoDp) {
      // An emptied level: the next store starts fresh nodes below it.
      e.lastNodes[k] = kNoDp;
      continue;
    }
    Node n;
    if (!read_node(e.lastNodes[k - 1], &n, v)) {
      DBDamSoftPath("ReadLastNodes, D4DiskReadInCache failed");
      return;
    }
    e.lastNodes[k] = n.count() > 0 ? n.ptr(n.count() - 1) : kNoDp;
  }
}

uint8_t D4SegmentCreate(const unsigned char* path, DataBaseVersionType* v) {
  const JournalSwitches& sw = D4JSwitches();
  if (!D4E().ramDB && JournalFolderExists() && !sw.force && !sw.newWithJournal && !sw.toolRun) {
    // A journal without its database: a new file would start a second
    // history under the old one.
    M4Trace("journal exists, can't create database", nullptr, M4NoType);
    return 0;
  }
  if (!D4DiskCreate(path)) return 0;
  D4DiskHold();
  Node empty;
  std::memset(empty.b, 0, sizeof empty.b);
  DiskPtr root = store_node(empty, v);
  if (root == kNoDp) {
    DBDamSoftPath("D4DiskStore failed");
    D4DiskFlush();
    return 0;
  }
  D4SetHdr32(v, kHdrSegRoot, root);
  ReadLastNodes(v);
  DiskPtr ini = FirstIni(v);
  if (ini == kNoDp) {
    DBDamSoftPath("FirstIni failed");
    D4DiskFlush();
    return 0;
  }
  D4SetHdr32(v, kHdrIniRoot, ini);
  D4SetHdr32(v, kHdrIniLevels, 1);
  // The file is complete once this header is on the device: with flushes
  // delayed and no journal yet, nothing else would make it so.
  const bool force = D4E().forceFlush;
  D4E().forceFlush = true;
  D4DiskFlush();
  D4E().forceFlush = force;
  gEngineHooks.databaseOpened();
  return 1;
}

int16_t D4SegmentOpen(const unsigned char* path, DataBaseVersionType* v, bool flag) {
  int16_t r = D4DiskOpen(path, v, flag);
  if (r != kOpenOK || D4E().ramDB) return r;
  if (D4Hdr32(v, kHdrSegRoot) == kNoDp) {
    // The run that created the file ended before its first commit.
    LogCText("Database file was never completed, a new database is created", kVerbSilent, nullptr);
    D4FileClose();
    return kOpenMissing;
  }
  if (flag) return r;
  ReadLastNodes(v);
  // The journal is checked and replayed once the tree and the free lists
  // are loaded. A refused journal ends the open without a header write.
  JnlOpen j = JournalAtDatabaseOpen();
  if (j == kJnlOpenOK) {
    gEngineHooks.databaseOpened();
    return r;
  }
  JournalClose();
  D4FileClose();
  VoidCache(v, v->cache);
  v->holdCnt = 0;
  D4E().journalApplying = false;
  return j == kJnlOpenExit ? kOpenJournalExit : kOpenJournalRefused;
}

void D4SegmentClose(DataBaseVersionType* v) {
  D4DiskClose(v);
  JournalClose();
}

int32_t D4NextSegmentNr(DataBaseVersionType* v) {
  int32_t n = int32_t(uint32_t(counter_of(v)) + 1u);
  D4SetHdr32(v, kHdrSegCounter, uint32_t(n));
  return n;
}

// 0 while the thread has no database open (a server asked for its status
// before any company is open).
void GetNextRecid(int32_t* out) {
  const DataBaseVersionType* v = D4Thread().dv;
  *out = v ? counter_of(v) : 0;
}

void D4SegmentStore(const void* data, int32_t size, int16_t type, const char* name, m4sequence seq,
                    int32_t* number, int16_t company, DataBaseVersionType* v) {
  D4Engine& e = D4E();
  if (!e.journalApplying) *number = -1;
  if (e.updatesBlocked) M4Fatal("D4SegmentStore2 while updates are blocked", nullptr, M4NoType);
  if (size < 0) {
    DBDamSoftTrace("D4SegmentStore sz>0");
    *number = -1;
    return;
  }
  if (size > kMaxSegSize) {
    DBDamSoftTrace("D4SegmentStore sz>maxSegSize");
    *number = -1;
    return;
  }
  D4DiskHold();
  int32_t num = *number;
  if (num < 0) num = D4NextSegmentNr(v);
  // A replayed store keeps its number: the numbers handed out after it
  // must follow it, as when the store first ran.
  else if (num > counter_of(v)) D4SetHdr32(v, kHdrSegCounter, uint32_t(num));
  D4SetHdr32(v, kHdrSegCount, D4Hdr32(v, kHdrSegCount) + 1);
  int32_t result = -1;
  m4sequence s = seq;
  DiskPtr p = D4DiskStore(data, size, type, name, &s, company, nullptr, v);
  int32_t levels = levels_of(v);
  int32_t oldFirst = -1;
  bool inserting = true;
  if (p == kNoDp) {
    DBDamSoftPath("D4DiskStore failed");
    goto done;
  }
  if (levels > kSegMaxLevels) {
    DBDamSoftTrace("Segment tree level count damaged");
    goto done;
  }
  for (int slot = levels; slot >= 1; slot--) {
    DiskPtr nodeDp = e.lastNodes[slot];
    Node n;
    if (nodeDp == kNoDp && slot > 1 && inserting) {
      // No node on this level (everything below the root was released):
      // start a fresh one.
      std::memset(n.b, 0, sizeof n.b);
      n.set_count(1);
      n.set(0, p, num);
      DiskPtr fresh = store_node(n, v);
      if (fresh == kNoDp) {
        DBDamSoftPath("D4DiskStore failed");
        goto done;
      }
      e.lastNodes[slot] = fresh;
      p = fresh;
      continue;
    }
    // A node written since the last flush takes the entry, or its last
    // entry the moved child, where it lies: then no node above it moves.
    if (DirtyNode d(nodeDp, v); d.found() && (!inserting || d.count() < kSegNodeEntries)) {
      const int count = d.count();
      if (inserting) {
        d.set(count, p, num);
        d.set_count(count + 1);
      } else if (count > 0) {
        d.set_ptr(count - 1, p);
      }
      d.done();
      result = num;
      goto done;
    }
    if (!read_node(nodeDp, &n, v)) {
      DBDamSoftPath("D4DiskRead failed");
      goto done;
    }
    int count = n.count();
    if (inserting && count < kSegNodeEntries) {
      n.set(count, p, num);
      n.set_count(count + 1);
    } else if (inserting) {
      oldFirst = n.key(0);
      Node fresh;
      std::memset(fresh.b, 0, sizeof fresh.b);
      fresh.set_count(1);
      fresh.set(0, p, num);
      DiskPtr at = store_node(fresh, v);
      if (at == kNoDp) {
        DBDamSoftPath("D4DiskStore failed");
        goto done;
      }
      e.lastNodes[slot] = at;
      p = at;
      continue;
    } else if (count > 0) {
      n.set_ptr(count - 1, p);
    }
    DiskPtr moved = D4DiskRewrite(n.b, nodeDp, kSegNodeBytes, false, v);
    if (moved == kNoDp) {
      DBDamSoftPath("D4DiskRewrite failed");
      goto done;
    }
    if (moved == nodeDp) {
      result = num;
      goto done;
    }
    e.lastNodes[slot] = moved;
    p = moved;
    inserting = false;
  }
  if (!inserting) {
    D4SetHdr32(v, kHdrSegRoot, p);
    result = num;
    goto done;
  }
  if (levels >= kSegMaxLevels) {
    DBDamSoftTrace("Fatal DB max nodeLevels reached ");
    goto done;
  }
  {
    Node root;
    std::memset(root.b, 0, sizeof root.b);
    root.set_count(2);
    root.set(0, D4Hdr32(v, kHdrSegRoot), oldFirst);
    root.set(1, p, num);
    DiskPtr at = store_node(root, v);
    if (at == kNoDp) {
      DBDamSoftPath("D4DiskStore failed");
      goto done;
    }
    int32_t from = levels < 0 ? 0 : levels;
    for (int k = from; k >= 1; k--) e.lastNodes[k + 1] = e.lastNodes[k];
    e.lastNodes[1] = at;
    D4SetHdr32(v, kHdrSegLevels, uint32_t(from + 1));
    D4SetHdr32(v, kHdrSegRoot, at);
    result = num;
  }
done:
  D4DiskFlush();
  *number = result;
}

uint8_t D4SegmentUpdate(int32_t number, const void* data, int32_t size, int16_t type, const char* name,
                        m4sequence seq, int16_t company, DataBaseVersionType* v) {
  D4Engine& e = D4E();
  D4DiskHold();
  if (number > counter_of(v)) DBDamSoftTrace("D4SegmentUpdate segnr > maxSegNr");
  int16_t index;
  DiskPtr ptr;
  FindSegment(number, &index, &ptr, v, true, false);
  if (ptr == kNoDp) {
    DBDamSoftTrace("Strange D4SegmentUpdate non existing segment");
    D4DiskFlush();
    return 0;
  }
  int32_t levels = levels_of(v) < 1 ? 1 : levels_of(v);
  DiskPtr moved;
  // Whether a node of the tree moved: only then can the table of
  // rightmost nodes change (a segment's own sectors are not in it).
  bool nodeMoved = false;
  // A chain written since the last flush is rewritten where it lies.
  if (D4DiskRewriteDirtyChain(data, ptr, size, type, name, seq, company, v)) {
    goto done;
  }
  if (size > kSectorDataSize || type != kSegInternal) {
    DiskPtr old = ptr;
    m4sequence s = seq;
    moved = D4DiskStore(data, size, type, name, &s, company, &old, v);
    if (moved == kNoDp) {
      DBDamSoftPath("D4DiskStore failed");
      D4DiskFlush();
      return 0;
    }
    if (old < kChainEnd) D4DiskRelease(old, true, false, v);
  } else {
    moved = D4DiskRewrite(data, ptr, size, false, v);
    if (moved == kNoDp) {
      DBDamSoftPath("D4DiskRewrite failed");
      D4DiskFlush();
      return 0;
    }
    if (moved == ptr) goto done;
  }
  for (int level = levels; level >= 1; level--) {
    D4SegPathEntry at = e.segPath[level];
    if (DirtyNode d(at.node, v); d.found() && at.index >= 0 && at.index < d.count()) {
      d.set_ptr(at.index, moved);
      d.done();
      goto done;
    }
    Node n;
    if (at.index < 0 || !read_node(at.node, &n, v) || at.index >= n.count()) {
      DBDamSoftPath("D4DiskRead failed");
      D4DiskFlush();
      return 0;
    }
    n.set_ptr(at.index, moved);
    DiskPtr np = D4DiskRewrite(n.b, at.node, kSegNodeBytes, false, v);
    if (np == kNoDp) {
      DBDamSoftPath("D4DiskRewrite failed");
      D4DiskFlush();
      return 0;
    }
    if (np == at.node) goto done;
    moved = np;
    nodeMoved = true;
  }
  D4SetHdr32(v, kHdrSegRoot, moved);
done:
  if (nodeMoved) ReadLastNodes(v);
  D4DiskFlush();
  return 1;
}

void D4SegmentRelease(int32_t number, DataBaseVersionType* v, bool tolerated) {
  D4Engine& e = D4E();
  D4DiskHold();
  if (number > counter_of(v)) {
    if (tolerated) LogCText("D4SegmentRelease segnr > maxSegNr (errokf==true)", kVerbSilent, nullptr);
    else DBDamSoftTrace("D4SegmentRelease segnr > maxSegNr");
  }
  int16_t index;
  DiskPtr ptr;
  FindSegment(number, &index, &ptr, v, true, tolerated);
  if (ptr == kNoDp) {
    if (tolerated) LogCText("D4SegmentRelease non existing block (errokf==true)", kVerbSilent, nullptr);
    else DBDamSoftTrace("D4SegmentRelease non existing block");
    D4DiskFlush();
    return;
  }
  D4DiskRelease(ptr, true, false, v);
  int32_t levels = levels_of(v) < 1 ? 1 : levels_of(v);
  bool removing = true;
  DiskPtr childPtr = kNoDp;
  int32_t childFirst = 0;
  for (int level = levels; level >= 1; level--) {
    D4SegPathEntry at = e.segPath[level];
    Node n;
    if (at.index < 0 || !read_node(at.node, &n, v) || at.index >= n.count()) {
      DBDamSoftPath("D4SegmentRelease, D4DiskRead failed");
      break;
    }
    int count = n.count();
    if (removing) {
      std::memmove(n.b + 4 + 8 * at.index, n.b + 4 + 8 * (at.index + 1), size_t(8 * (count - at.index - 1)));
      std::memset(n.b + 4 + 8 * (count - 1), 0, 8);
      n.set_count(--count);
      if (level != 1 && count == 0) {
        D4DiskRelease(at.node, false, false, v);
        continue;
      }
    } else {
      n.set(at.index, childPtr, childFirst);
    }
    DiskPtr np = D4DiskRewrite(n.b, at.node, kSegNodeBytes, false, v);
    if (np == kNoDp) {
      if (tolerated) LogCText("D4SegmentRelease, D4DiskRewrite failed (errokf==true)", kVerbSilent, nullptr);
      else DBDamSoftTrace("D4SegmentRelease, D4DiskRewrite failed");
      break;
    }
    if (level == 1) D4SetHdr32(v, kHdrSegRoot, np);
    if (np == at.node && at.index != 0) break;
    removing = false;
    childPtr = np;
    childFirst = count > 0 ? n.key(0) : 0;
  }
  ReadLastNodes(v);
  D4SetHdr32(v, kHdrSegCount, D4Hdr32(v, kHdrSegCount) - 1);
  D4DiskFlush();
}

uint8_t D4SegmentRead(int32_t number, void* buffer, int32_t size, DataBaseVersionType* v) {
  if (number > counter_of(v)) DBDamSoftTrace("D4SegmentRead segnr > maxSegNr");
  int16_t index;
  DiskPtr ptr;
  FindSegment(number, &index, &ptr, v, false, false);
  if (ptr == kNoDp) {
    DBDamSoftTrace("D4SegmentRead non existing block");
    return 1;
  }
  if (!D4DiskReadBlock(buffer, ptr, size, v)) {
    DBDamSoftPath("D4DiskReadBlock failed");
    return 0;
  }
  return 1;
}

int32_t D4SegmentGetSize(int32_t number, DataBaseVersionType* v) {
  if (number > counter_of(v)) DBDamSoftTrace("D4SegmentGetSize segnr > maxSegNr");
  int16_t index;
  DiskPtr ptr;
  FindSegment(number, &index, &ptr, v, false, false);
  if (ptr == kNoDp) {
    DBDamSoftTrace("Strange D4SegmentGetSize non existing block");
    return -1;
  }
  int32_t size = D4DiskGetSize(ptr, v);
  if (size < 0) {
    DBDamSoftTrace("D4SegmentGetSize failed");
    return -1;
  }
  return size;
}

m4sequence D4SegmentGetSequence(FileDesc2* reg, BlockDesc* block, int32_t number) {
  (void)reg;
  (void)block;
  DataBaseVersionType* v = D4Thread().dv;
  int16_t index;
  DiskPtr ptr;
  FindSegment(number, &index, &ptr, v, false, false);
  if (ptr == kNoDp) {
    DBDamSoftTrace("D4SegmentGetSequence on non existing segment");
    return 0;
  }
  uint8_t* s = D4SectorRead(ptr, false, nullptr, v);
  return s ? m4sequence(D4Get64(s + 34)) : 0;
}

bool D4SegmentExists(DataBaseVersionType* v, int32_t number) {
  int16_t index;
  DiskPtr ptr;
  FindSegment(number, &index, &ptr, v, false, false);
  return ptr != kNoDp;
}

handle_dummy_struct* D4SegmentHRead(int32_t number, int32_t size, m4sequence* seq, int16_t* type,
                                    FileDesc2** reg, DataBaseVersionType* v, bool tolerated) {
  if (reg) *reg = nullptr;  // looking registers up by name belongs to the data dictionary
  int16_t index;
  DiskPtr ptr;
  FindSegment(number, &index, &ptr, v, false, tolerated);
  if (ptr == kNoDp) {
    if (!tolerated) DBDamSoftTrace("D4SegmentHRead, FindSegment failed");
    return nullptr;
  }
  char name[kItemNameBytes];
  return D4DiskHRead(ptr, size, seq, type, name, v);
}
