#include "engine/d4btree.h"

#include <cassert>
#include <cstring>

#include "engine/d4cache.h"
#include "engine/d4cursor.h"
#include "engine/d4damage.h"
#include "engine/d4free.h"
#include "engine/d4index.h"
#include "engine/d4item.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "engine/d4fatal.h"

int D4Node::bytes() const {
  int n = 8;
  for (const D4Atom& a : atoms) n += a.size();
  return n;
}

void D4Node::recount() {
  total = 0;
  for (const D4Atom& a : atoms) total += a.count;
}

bool D4DecodeNode(const uint8_t* b, bool leaf, D4NodeView& out, const char** why) {
  int count = int16_t(D4Get16(b));
  out.count = 0;
  out.total = int32_t(D4Get32(b + 4));
  if (count < 0) return *why = "index node with a negative atom count", false;
  if (count > kIndexNodeMaxAtoms) return *why = "index atom past the node's end", false;
  int off = 8;
  int64_t sum = 0;
  for (int i = 0; i < count; i++) {
    if (off + kIndexAtomHeader > kIndexNodeBytes) return *why = "index atom past the node's end", false;
    int32_t child = int32_t(D4Get32(b + off));
    int32_t atomCount = int32_t(D4Get32(b + off + 4));
    int payload = D4Get16(b + off + 12);
    int keyLength = D4Get16(b + off + 14);
    if (off + kIndexAtomHeader + payload > kIndexNodeBytes) return *why = "index atom past the node's end", false;
    if (keyLength > payload) return *why = "index atom key longer than its payload", false;
    if (leaf ? (child != -1 || atomCount != 1) : (child == -1 || atomCount < 0))
      return *why = "index atom of the wrong kind for its level", false;
    out.offsets[i] = uint16_t(off);
    sum += atomCount;
    off += kIndexAtomHeader + payload;
  }
  if (sum != out.total) return *why = "index node total differs from its atoms", false;
  out.count = count;
  return true;
}

bool D4ParseNode(const uint8_t* b, bool leaf, D4Node& out, const char** why) {
  D4NodeView view;
  if (!D4DecodeNode(b, leaf, view, why)) {
    out.atoms.clear();
    return false;
  }
  out.total = view.total;
  // Atoms already there are overwritten field by field, their payloads
  // keeping their buffers: a node parsed into a reused one allocates only
  // for atoms it did not have.
  out.atoms.resize(size_t(view.count));
  for (int i = 0; i < view.count; i++) {
    const uint8_t* at = b + view.offsets[i];
    D4Atom& a = out.atoms[size_t(i)];
    a.child = int32_t(D4Get32(at));
    a.count = int32_t(D4Get32(at + 4));
    a.recid = int32_t(D4Get32(at + 8));
    int payload = D4Get16(at + 12);
    a.keyLength = D4Get16(at + 14);
    a.payload.assign(at + kIndexAtomHeader, at + kIndexAtomHeader + payload);
    a.link = -1;
  }
  return true;
}

namespace {
// Lays out one stored atom at a: its child link and entry count, record
// id, payload length, key length and payload. Returns its size.
int PutAtom(uint8_t* a, uint32_t child, uint32_t count, uint32_t recid, uint16_t payloadLength,
            uint16_t keyLength, const uint8_t* payload) {
  D4Put32(a, child);
  D4Put32(a + 4, count);
  D4Put32(a + 8, recid);
  D4Put16(a + 12, payloadLength);
  D4Put16(a + 14, keyLength);
  if (payloadLength) std::memcpy(a + kIndexAtomHeader, payload, payloadLength);
  return kIndexAtomHeader + payloadLength;
}
}  // namespace

void D4WriteNode(const D4Node& node, uint8_t* out) {
  std::memset(out, 0, kIndexNodeBytes);
  D4Put16(out, uint16_t(node.atoms.size()));
  D4Put32(out + 4, uint32_t(node.total));
  int off = 8;
  for (const D4Atom& a : node.atoms)
    off += PutAtom(out + off, uint32_t(a.child), uint32_t(a.count), uint32_t(a.recid), uint16_t(a.payload.size()),
                   a.keyLength, a.payload.data());
}

bool D4ReadNode(DiskPtr dp, bool leaf, D4Node& out, DataBaseVersionType* v, bool quiet) {
  uint8_t b[kIndexNodeBytes];
  if (dp == kNoDp || !D4DiskRead(b, dp, kIndexNodeBytes, v, !quiet)) {
    if (!quiet) DBDamSoftTrace("D4DiskReadInCache failed");
    return false;
  }
  const char* why = nullptr;
  if (!D4ParseNode(b, leaf, out, &why)) {
    if (!quiet) DBDamSoftTrace(why);
    return false;
  }
  return true;
}

namespace {

// The atom offsets and total of a node already known to be well formed.
void ViewCheckedNode(const uint8_t* b, D4NodeView& out) {
  const int count = D4Get16(b);
  out.total = int32_t(D4Get32(b + 4));
  int off = 8;
  for (int i = 0; i < count; i++) {
    out.offsets[i] = uint16_t(off);
    off += kIndexAtomHeader + D4Get16(b + off + 12);
  }
  out.count = count;
}

// Notes that the sector at dp holds the node the index just wrote there,
// well formed as built: descents take it without checking it again.
void NoteWrittenNode(DiskPtr dp, bool leaf, [[maybe_unused]] const uint8_t* bytes, DataBaseVersionType* v) {
  cacheSectorType* slot = D4CacheLookup(v->cache, dp);
  if (!slot) return;
#ifndef NDEBUG
  D4NodeView view;
  const char* why = nullptr;
  assert(D4DecodeNode(bytes, leaf, view, &why));
  assert(std::memcmp(slot->data + 8, bytes, kIndexNodeBytes) == 0);
#endif
  slot->flags |= leaf ? kSlotLeafChecked : kSlotInnerChecked;
}

}  // namespace

bool D4ReadNodeBytes(DiskPtr dp, bool leaf, uint8_t* bytes, D4NodeView& view, DataBaseVersionType* v, bool quiet,
                     D4SlotNote* note) {
  // The node is read where it lies in its cache slot: the slot says whether
  // its bytes were checked since they came from the file (or were written
  // by the index), so each node read from disk is checked once, not at
  // every descent. The bytes are still copied out: the path is kept.
  cacheSectorType* slot = dp == kNoDp ? nullptr : D4SectorSlot(dp, v);
  if (slot && D4Get32(slot->data) != kNoDp) {
    if (!quiet) DBDamSoftTrace("D4DiskRead nextdp!=-1");
    slot = nullptr;
  }
  if (!slot) {
    if (!quiet) DBDamSoftTrace("D4DiskReadInCache failed");
    return false;
  }
  D4CopyNodeBytes(bytes, slot->data + 8);
  const uint8_t checked = leaf ? kSlotLeafChecked : kSlotInnerChecked;
  if (slot->flags & checked) {
    ViewCheckedNode(bytes, view);
    if (note) *note = D4NoteSlot(v->cache, slot);
    return true;
  }
  const char* why = nullptr;
  if (!D4DecodeNode(bytes, leaf, view, &why)) {
    if (!quiet) DBDamSoftTrace(why);
    return false;
  }
  slot->flags |= checked;
  if (note) *note = D4NoteSlot(v->cache, slot);
  return true;
}

DiskPtr D4NewEmptyNode(DataBaseVersionType* v) {
  uint8_t b[kIndexNodeBytes] = {};
  return D4DiskStore(b, kIndexNodeBytes, 0, nullptr, nullptr, 0, nullptr, v);
}

namespace {

// One level of a change: the node as changed, where it was, the position
// taken there, and whether it split or became empty. Atoms that point at
// the level below carry link 0 (its node) or 1 (its split sibling) until
// that level is written.
struct Level {
  DiskPtr dp = kNoDp;
  D4Node node;
  int pos = -1;
  bool gone = false;
  bool split = false;
  D4Node sib;
};

// Sets path to n levels as a new path would be, keeping the levels' nodes
// (their atoms are parsed over, keeping their buffers).
void ResetPath(std::vector<Level>& path, size_t n) {
  path.resize(n);
  for (Level& l : path) {
    l.dp = kNoDp;
    l.pos = -1;
    l.gone = false;
    l.split = false;
    l.node.total = 0;
    l.sib.atoms.clear();
    l.sib.total = 0;
  }
}

// The levels of one change. A thread keeps one set from change to change,
// so that a change parses its path's nodes without an allocation per atom;
// a change begun while another is under way takes a set of its own.
class PathLease {
 public:
  PathLease() {
    Kept& k = kept();
    if (!k.busy) {
      k.busy = true;
      path_ = &k.levels;
    } else {
      path_ = &own_;
    }
  }
  ~PathLease() {
    if (path_ != &own_) kept().busy = false;
  }
  PathLease(const PathLease&) = delete;
  PathLease& operator=(const PathLease&) = delete;
  std::vector<Level>& path() { return *path_; }

 private:
  struct Kept {
    std::vector<Level> levels;
    bool busy = false;
  };
  static Kept& kept() {
    thread_local Kept k;
    return k;
  }
  std::vector<Level> own_;
  std::vector<Level>* path_ = nullptr;
};

// Scans a node forward: the first atom that compares equal, else the one
// before the first greater (the last when none is greater; -1 when the
// first looked at is greater in a leaf, or the node is empty).
int ScanForward(const D4Node& node, bool leaf, const D4AtomCompare& cmp, int* c, bool* failed) {
  int n = int(node.atoms.size());
  *c = -1;
  if (n == 0) return -1;
  int start = leaf ? 0 : 1;
  for (int i = start; i < n; i++) {
    *c = cmp(node.atoms[size_t(i)], leaf, failed);
    if (*failed) return -1;
    if (*c == 0) return i;
    if (*c < 0) return i - 1;
  }
  return n - 1;
}

int ScanBackward(const D4Node& node, bool leaf, const D4AtomCompare& cmp, int* c, bool* failed) {
  int n = int(node.atoms.size());
  *c = -1;
  if (n == 0) return -1;
  int start = leaf ? 0 : 1;
  for (int i = n - 1; i >= start; i--) {
    *c = cmp(node.atoms[size_t(i)], leaf, failed);
    if (*failed) return -1;
    if (*c >= 0) return i;
  }
  return 0;
}

D4Atom AtomFor(const D4Node& node, int link) {
  const D4Atom& first = node.atoms.front();
  D4Atom a;
  a.child = -1;
  a.link = int8_t(link);
  a.count = node.total;
  a.recid = first.recid;
  a.keyLength = first.keyLength;
  a.payload.assign(first.payload.begin(), first.payload.begin() + first.keyLength);
  return a;
}

// Splits an overfull node: atoms that start beyond byte 292 go right; an
// atom just placed goes right when it ends beyond byte 292. false when no
// split leaves both sides within a node.
// append: the node is the last of its level and its last atom was just
// placed (keys arriving in ascending order); then that atom alone goes
// right when the rest fits, so such nodes are left full instead of a
// little over half full, and the next appends fill the new node. Readers
// take any split point; only the file's size and the number of nodes a
// scan crosses change.
// The first atom that goes right of atoms with these sizes (n when none
// does: no split leaves both sides within a node).
template <class Fresh>
int SplitPoint(const int* sizes, int n, Fresh fresh, bool append) {
  auto leftBytes = [&](int upto) {
    int b = 8;
    for (int i = 0; i < upto; i++) b += sizes[i];
    return b;
  };
  int s = n, off = 8;
  if (append && n > 1 && fresh(n - 1) && leftBytes(n - 1) <= kIndexNodeBytes) {
    s = n - 1;
  } else {
    for (int i = 0; i < n; i++) {
      int end = off + sizes[i];
      if (fresh(i) ? end > kSplitOffset : off > kSplitOffset) {
        s = i;
        break;
      }
      off = end;
    }
  }
  while (s > 1 && leftBytes(s) > kIndexNodeBytes) s--;
  if (s <= 0 || s >= n) return n;
  int right = 8;
  for (int i = s; i < n; i++) right += sizes[i];
  return right > kIndexNodeBytes ? n : s;
}

bool Split(Level& l, const std::vector<bool>& fresh, bool append) {
  D4Node& node = l.node;
  int n = int(node.atoms.size());
  std::vector<int> sizes(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) sizes[size_t(i)] = node.atoms[size_t(i)].size();
  const int s = SplitPoint(sizes.data(), n, [&](int i) { return bool(fresh[size_t(i)]); }, append);
  if (s >= n) return false;
  D4Node right;
  right.atoms.assign(node.atoms.begin() + s, node.atoms.end());
  right.recount();
  if (right.bytes() > kIndexNodeBytes) return false;
  node.atoms.resize(size_t(s));
  node.recount();
  l.split = true;
  l.sib = std::move(right);
  return true;
}

// Descends by key, recording the path; false on a node that cannot be read.
bool Descend(const D4Tree& tree, const D4AtomCompare& cmp, std::vector<Level>& path, int* leafCompare,
             bool* failed, DataBaseVersionType* v) {
  if (tree.levels < 1 || tree.levels >= kIndexMaxLevels) {
    DBDamSoftTrace("index head with a bad level count");
    return false;
  }
  ResetPath(path, size_t(tree.levels));
  DiskPtr dp = tree.root;
  for (int lvl = 0; lvl < tree.levels; lvl++) {
    bool leaf = lvl == tree.levels - 1;
    Level& l = path[size_t(lvl)];
    l.dp = dp;
    if (!D4ReadNode(dp, leaf, l.node, v)) return false;
    int c;
    l.pos = ScanForward(l.node, leaf, cmp, &c, failed);
    if (*failed) return false;
    if (leaf) {
      *leafCompare = c;
      return true;
    }
    if (l.pos < 0) {
      DBDamSoftTrace("empty inner index node");
      return false;
    }
    dp = DiskPtr(l.node.atoms[size_t(l.pos)].child);
  }
  return true;
}

// Carries the leaf's change up the path in memory (leaf already changed,
// its fresh atoms marked); then writes it. Nothing is written on refusal.
// Removes the atom at position (and its mark in fresh, when given); true
// when the node is left without atoms. The node's total count follows at
// its recount.
bool DeleteAtomInNode(D4Node& node, std::vector<bool>* fresh, int position) {
  node.atoms.erase(node.atoms.begin() + position);
  if (fresh) fresh->erase(fresh->begin() + position);
  return node.atoms.empty();
}

// Inserts atom a, and b after it when given, at position, both marked
// fresh (written with new links). A node grown past its bytes is split by
// the commit.
void InsertAtomsInNode_new_2(D4Node& node, std::vector<bool>* fresh, const D4Atom& a, const D4Atom* b,
                             int position) {
  node.atoms.insert(node.atoms.begin() + position, a);
  fresh->insert(fresh->begin() + position, true);
  if (b) {
    node.atoms.insert(node.atoms.begin() + position + 1, *b);
    fresh->insert(fresh->begin() + position + 1, true);
  }
}

// The used bytes a deletion's walk up keeps a node within.
constexpr int kAreaNodeBytes = 496;

// How InsertAreaInNode placed its atoms.
enum class AreaPlaced { kInPlace, kSplit, kNoSplitPoint };

// Inserts prepared atoms (an area) at position, as a deletion's walk up
// puts back the atoms of the child below it (its first key may have
// changed, and the child may have split). The node keeps its used bytes
// (8 plus its atoms) at or below 496, or at most at what they were before
// its child's atom was taken out (before): when the area does not fit, the node
// splits near half its atoms, the atoms from the split point on moving
// into the level's sibling, and the area goes to the side its position
// falls on. A split point leaves the side that takes the area within the
// limit; none found is traced ("Fatal splitpos 1" when the area goes
// right, "Fatal splitpos 2" when it stays left) and nothing is inserted.
AreaPlaced InsertAreaInNode(Level& l, std::vector<bool>* fresh, const std::vector<D4Atom>& area, int position,
                            int before) {
  constexpr int kAreaLimit = kAreaNodeBytes + 9;  // used bytes + area + 8 stay below it
  D4Node& node = l.node;
  int z = 0;
  for (const D4Atom& a : area) z += a.size();
  auto place = [&](D4Node& into, std::vector<bool>* marks, int at) {
    into.atoms.insert(into.atoms.begin() + at, area.begin(), area.end());
    if (marks) marks->insert(marks->begin() + at, area.size(), true);
  };
  // A node the area does not lengthen stays whole, full or not: only
  // what grows is split.
  if (node.bytes() + z + 8 < kAreaLimit || node.bytes() + z <= before) {
    place(node, fresh, position);
    return AreaPlaced::kInPlace;
  }
  const int n = int(node.atoms.size());
  std::vector<int> offset(size_t(n) + 1, 8);  // offset[i]: where atom i starts
  for (int i = 0; i < n; i++) offset[size_t(i) + 1] = offset[size_t(i)] + node.atoms[size_t(i)].size();
  int j = n / 2;
  if (j < position) {
    // The area goes right: the atoms from j on and the area must fit.
    while (j <= n && offset[size_t(n)] - offset[size_t(j)] + z + 8 >= kAreaLimit) j++;
    if (j > n) {
      DBDamSoftTrace("Fatal splitpos 1");
      return AreaPlaced::kNoSplitPoint;
    }
  } else {
    // The area stays left: the first j atoms and the area must fit.
    while (j >= 0 && offset[size_t(j)] + z + 8 >= kAreaLimit) j--;
    if (j < 0) {
      DBDamSoftTrace("Fatal splitpos 2");
      return AreaPlaced::kNoSplitPoint;
    }
  }
  D4Node right;
  right.atoms.assign(node.atoms.begin() + j, node.atoms.end());
  node.atoms.resize(size_t(j));
  if (fresh) fresh->resize(size_t(j));
  if (j < position)
    place(right, nullptr, position - j);
  else
    place(node, fresh, position);
  if (node.atoms.empty() || right.atoms.empty() || node.bytes() > kIndexNodeBytes ||
      right.bytes() > kIndexNodeBytes) {
    // Both sides must hold an atom and fit a node (the split point may have
    // passed the area's position, which then goes right after all).
    DBDamSoftTrace(j < position ? "Fatal splitpos 1" : "Fatal splitpos 2");
    return AreaPlaced::kNoSplitPoint;
  }
  node.recount();
  right.recount();
  l.split = true;
  l.sib = std::move(right);
  return AreaPlaced::kSplit;
}

D4TreeResult Commit(D4Tree& tree, std::vector<Level>& path, std::vector<bool> fresh, bool shrink,
                    DataBaseVersionType* v) {
  int leafLevel = int(path.size()) - 1;
  // Whether the path runs along the right edge of the tree: every inner
  // node was entered through its last atom.
  bool rightEdge = true;
  for (int lvl = 0; lvl < leafLevel; lvl++)
    if (path[size_t(lvl)].pos != int(path[size_t(lvl)].node.atoms.size()) - 1) rightEdge = false;
  for (int lvl = leafLevel; lvl >= 0; lvl--) {
    Level& l = path[size_t(lvl)];
    if (lvl < leafLevel) {
      Level& c = path[size_t(lvl) + 1];
      fresh.assign(l.node.atoms.size(), false);
      const int before = l.node.bytes();
      DeleteAtomInNode(l.node, &fresh, l.pos);
      // A child that is gone has not split.
      if (!c.gone && shrink) {
        // A deletion puts the child's atoms back as one area.
        std::vector<D4Atom> area{AtomFor(c.node, 0)};
        if (c.split) area.push_back(AtomFor(c.sib, 1));
        if (InsertAreaInNode(l, &fresh, area, l.pos, before) == AreaPlaced::kNoSplitPoint) return D4TreeResult::kNoSplit;
      } else if (!c.gone) {
        const D4Atom sib = c.split ? AtomFor(c.sib, 1) : D4Atom{};
        InsertAtomsInNode_new_2(l.node, &fresh, AtomFor(c.node, 0), c.split ? &sib : nullptr, l.pos);
      }
    }
    l.node.recount();
    if (l.node.atoms.empty() && lvl > 0) {
      l.gone = true;
      continue;
    }
    if (l.node.bytes() > kIndexNodeBytes && !Split(l, fresh, rightEdge)) {
      DBDamSoftTrace("no split point for an index node");
      return D4TreeResult::kNoSplit;
    }
  }
  if (path[0].split && tree.levels + 1 >= kIndexMaxLevels) {
    DBDamSoftTrace("(chnl+1)<IndexMaxLevels");
    return D4TreeResult::kTooDeep;
  }
  // Write child before parent, patching the links.
  DiskPtr childDp = kNoDp, sibDp = kNoDp;
  uint8_t b[kIndexNodeBytes];
  for (int lvl = leafLevel; lvl >= 0; lvl--) {
    Level& l = path[size_t(lvl)];
    for (D4Node* n : {&l.node, &l.sib})
      for (D4Atom& a : n->atoms)
        if (a.link >= 0) {
          a.child = int32_t(a.link == 0 ? childDp : sibDp);
          a.link = -1;
        }
    if (l.gone) {
      D4DiskRelease(l.dp, false, true, v);
      childDp = sibDp = kNoDp;
      continue;
    }
    D4WriteNode(l.node, b);
    DiskPtr dp = D4DiskRewrite(b, l.dp, kIndexNodeBytes, false, v);
    if (dp == kNoDp) M4Fatal("D4DiskRewrite failed", nullptr, M4NoType);
    NoteWrittenNode(dp, lvl == leafLevel, b, v);
    sibDp = kNoDp;
    if (l.split) {
      D4WriteNode(l.sib, b);
      sibDp = D4DiskStore(b, kIndexNodeBytes, 0, nullptr, nullptr, 0, nullptr, v);
      if (sibDp == kNoDp) M4Fatal("D4DiskStore failed", nullptr, M4NoType);
      NoteWrittenNode(sibDp, lvl == leafLevel, b, v);
    }
    childDp = dp;
  }
  tree.root = childDp;
  // The path is the change's own: its root level is read over in place.
  D4Node& root = path[0].node;
  if (path[0].split) {
    D4Node top;
    D4Atom left = AtomFor(path[0].node, 0), right = AtomFor(path[0].sib, 1);
    left.child = int32_t(childDp);
    right.child = int32_t(sibDp);
    top.atoms = {left, right};
    top.recount();
    D4WriteNode(top, b);
    DiskPtr dp = D4DiskStore(b, kIndexNodeBytes, 0, nullptr, nullptr, 0, nullptr, v);
    if (dp == kNoDp) M4Fatal("D4DiskStore failed", nullptr, M4NoType);
    NoteWrittenNode(dp, false, b, v);
    tree.root = dp;
    tree.levels++;
    return D4TreeResult::kOk;
  }
  if (root.atoms.empty() && tree.levels > 1) {
    // Every entry is gone: the root becomes an empty leaf.
    tree.levels = 1;
    return D4TreeResult::kOk;
  }
  while (shrink && tree.levels >= 2 && root.atoms.size() == 1) {
    DiskPtr child = DiskPtr(root.atoms[0].child);
    D4DiskRelease(tree.root, false, true, v);
    tree.root = child;
    tree.levels--;
    if (!D4ReadNode(child, tree.levels == 1, root, v)) return D4TreeResult::kDamaged;
  }
  return D4TreeResult::kOk;
}


// The search path of a cursor seated by key, as levels to change: the
// nodes are parsed from the bytes the cursor read, not read again.
bool PathOf(const D4Cursor& at, std::vector<Level>& path) {
  if (at.state != D4Cursor::kOn && at.state != D4Cursor::kBetween) return false;
  ResetPath(path, at.path.size());
  for (size_t l = 0; l < at.path.size(); l++) {
    const char* why = nullptr;
    if (!D4ParseNode(at.path[l].bytes, l + 1 == at.path.size(), path[l].node, &why)) return false;
    path[l].dp = at.path[l].dp;
    path[l].pos = at.path[l].pos;
  }
  return true;
}

// ---- Changes that keep every node's shape ----
// Most changes add or remove one leaf atom without a split or an emptied
// node. Then every node on the path keeps its atoms and only the parents'
// counts and child pointers change (and, when the leaf's first atom
// changes, the key of the atoms naming it), so the change is made on the
// bytes the cursor read, without parsing nodes into atoms.
// The bytes written are those Commit writes for the same change.

// Bytes a decoded node uses: its header and its atoms.
int UsedBytes(const D4CursorLevel& l) {
  if (l.view.count == 0) return 8;
  const uint8_t* last = l.bytes + l.view.offsets[l.view.count - 1];
  return l.view.offsets[l.view.count - 1] + kIndexAtomHeader + D4Get16(last + 12);
}

// Whether a parent's atom is the one AtomFor makes of the node below (its
// first atom's record id and key): then Commit would change only its count
// and child.
bool ParentAtomMatches(const uint8_t* parent, const D4CursorLevel& child) {
  if (child.view.count == 0) return false;
  const uint8_t* first = child.bytes + child.view.offsets[0];
  const uint16_t k = D4Get16(first + 14);
  return D4Get32(parent + 8) == D4Get32(first + 8) && D4Get16(parent + 12) == k && D4Get16(parent + 14) == k &&
         std::memcmp(parent + kIndexAtomHeader, first + kIndexAtomHeader, k) == 0;
}

// Clears what a node built atom by atom leaves unwritten: the zero bytes
// 2..3 of its header and everything after its last atom (end), so that it
// reads as a node built in cleared bytes. Clearing only the tail spares
// the rewrite a fixed 504-byte clear, which the compiler emits as a string
// store whose start-up costs more than the copy of the atoms.
void ZeroUnused(uint8_t* node, int end) {
  node[2] = node[3] = 0;
  std::memset(node + end, 0, size_t(kIndexNodeBytes - end));
}

// Copies a stored atom to out + *off; returns a pointer to the copy.
uint8_t* CopyAtom(uint8_t* out, int* off, const uint8_t* atom) {
  const int size = kIndexAtomHeader + D4Get16(atom + 12);
  uint8_t* at = out + *off;
  std::memcpy(at, atom, size_t(size));
  *off += size;
  return at;
}

// Points atom l.pos of an inner node at its changed child (link and entry
// count) and sets the node's total, in the node's cache slot, when this
// commit already wrote that sector: nothing stored refers to its bytes, so
// they change in place as a rewrite would change them, without rebuilding
// the node. False, with nothing changed, when the sector is not dirty in
// the cache or no longer holds the bytes the cursor read.
bool PatchLinkInPlace(const D4CursorLevel& l, DiskPtr childDp, int32_t childTotal, int32_t* total,
                      cacheSectorType** patched, DataBaseVersionType* v) {
  if (l.pos < 0 || l.pos >= l.view.count) return false;
  // The slot the level's bytes were copied from, while it still holds
  // them, needs neither a look-up nor a comparison of its bytes.
  const bool noted = D4SlotUnchanged(l.note, v->cache, l.dp);
  cacheSectorType* slot = noted ? const_cast<cacheSectorType*>(l.note.slot) : D4CacheLookup(v->cache, l.dp);
  if (!slot || !slot->dirty()) return false;
  uint8_t* node = slot->data + 8;
  if (D4Get32(slot->data) != kNoDp || D4Get32(slot->data + 4) != uint32_t(kIndexNodeBytes) ||
      (!noted && std::memcmp(node, l.bytes, kIndexNodeBytes) != 0))
    return false;
  uint8_t* a = node + l.view.offsets[l.pos];
  const int32_t before = int32_t(D4Get32(a + 4));
  D4Put32(a, uint32_t(childDp));
  D4Put32(a + 4, uint32_t(childTotal));
  *total = l.view.total - before + childTotal;
  D4Put32(node + 4, uint32_t(*total));
  // The node stays well formed (its total follows the count changed), so
  // a check noted on the slot still holds; copies of its bytes are stale.
  D4CacheNodePatched(slot);
  *patched = slot;
#ifndef NDEBUG
  if (slot->flags & kSlotInnerChecked) {
    D4NodeView view;
    const char* why = nullptr;
    assert(D4DecodeNode(node, false, view, &why));
  }
#endif
  D4CacheTouch(v->cache, slot);
  return true;
}

// The cache slot to build the node a path level holds in, with *at the
// sector it then lies in (D4RewriteInSlot): the slot this commit already
// wrote, or the clean one moved to the node's new sector. The node is
// built there once instead of beside it and copied in. Null when the
// node is not cached (or not the master's): build it beside.
cacheSectorType* RewriteSlot(const D4CursorLevel& l, DiskPtr* at, DataBaseVersionType* v) {
  cacheSectorType* slot = D4RewriteInSlot(l.dp, &l.note, at, v);
  if (!slot && *at == kNoDp) M4Fatal("D4DiskRewrite failed", nullptr, M4NoType);
  return slot;
}

// Ends a node built in its dirty slot as D4DiskRewrite and NoteWrittenNode
// end one: the single-sector head, the slot's bytes changed and the node
// noted well formed as built.
void EndNodeInSlot(cacheSectorType* slot, bool leaf, DataBaseVersionType* v) {
  D4EndChangeInSlot(slot, kIndexNodeBytes, v);
#ifndef NDEBUG
  D4NodeView view;
  const char* why = nullptr;
  assert(D4DecodeNode(slot->data + 8, leaf, view, &why));
#endif
  slot->flags |= leaf ? kSlotLeafChecked : kSlotInnerChecked;
}

// Adds atom at leaf position insertAt (-1: none) or removes the leaf atom
// at removeAt (-1: none) along the cursor's path. False, with nothing
// written, when the change would alter a node's shape (the caller then
// takes the general path).
bool EditInPlace(D4Tree& tree, D4Cursor& at, int insertAt, const D4Atom* atom, int removeAt,
                 DataBaseVersionType* v) {
  const int leafLevel = int(at.path.size()) - 1;
  const D4CursorLevel& leaf = at.path.back();
  const int count = leaf.view.count;
  if (leafLevel > 0) {
    // An emptied leaf goes; a root left with one child comes down.
    if (removeAt >= 0 && count < 2) return false;
    if (removeAt >= 0 && at.path[0].view.count < 2) return false;
  }
  // The leaf's atoms after the change: n of them, the added one laid out
  // in added; their stored forms in seq when the leaf splits.
  uint8_t added[kIndexNodeBytes];
  const uint8_t* seq[kIndexNodeMaxAtoms + 1];
  int sizes[kIndexNodeMaxAtoms + 1];
  const int n = count + (insertAt >= 0 ? 1 : 0) - (removeAt >= 0 ? 1 : 0);
  const int usedBefore = UsedBytes(leaf);
  int used = usedBefore;
  if (insertAt >= 0) {
    if (atom->size() > kIndexNodeBytes - 8 || count > kIndexNodeMaxAtoms) return false;
    used += PutAtom(added, uint32_t(-1), 1, uint32_t(atom->recid), uint16_t(atom->payload.size()), atom->keyLength,
                    atom->payload.data());
  }
  if (removeAt >= 0) used -= kIndexAtomHeader + D4Get16(leaf.bytes + leaf.view.offsets[removeAt] + 12);
  // An overfull leaf splits as the general path splits it (atoms from
  // split on go to a new sibling, named by a new atom in the parent), when
  // the leaf keeps its first atom. A parent that cannot take the new atom
  // splits too, at the point the general path splits it (the atom it was
  // entered through and the new one after it placed anew), and so on up;
  // a root that would split leaves the change to the general path.
  // splitAt[lvl]: where the inner node at lvl splits, its atoms after the
  // change counted; 0 when it does not. Only the path's inner levels are
  // cleared (a fixed clear of the whole array is a string store whose
  // start-up costs more than the few levels a path has).
  int split = n;
  int splitAt[kIndexMaxLevels];
  for (int lvl = 0; lvl < leafLevel; lvl++) splitAt[lvl] = 0;
  if (used > kIndexNodeBytes) {
    if (leafLevel == 0 || insertAt <= 0) return false;
    for (int i = 0, k = 0; i <= count; i++) {
      if (i == insertAt) seq[k++] = added;
      if (i < count) seq[k++] = leaf.bytes + leaf.view.offsets[i];
    }
    for (int i = 0; i < n; i++) sizes[i] = kIndexAtomHeader + D4Get16(seq[i] + 12);
    bool rightEdge = true;
    for (int lvl = 0; lvl < leafLevel; lvl++)
      if (at.path[size_t(lvl)].pos != at.path[size_t(lvl)].view.count - 1) rightEdge = false;
    split = SplitPoint(sizes, n, [&](int i) { return i == insertAt; }, rightEdge);
    if (split <= 0 || split >= n) return false;
    // The key length of the new atom each level takes.
    int newKey = D4Get16(seq[split] + 14);
    for (int lvl = leafLevel - 1; lvl >= 0; lvl--) {
      const D4CursorLevel& l = at.path[size_t(lvl)];
      if (UsedBytes(l) + kIndexAtomHeader + newKey <= kIndexNodeBytes) break;
      if (lvl == 0 || l.pos < 0 || l.pos >= l.view.count) return false;
      const int m = l.view.count + 1;
      int innerSizes[kIndexNodeMaxAtoms + 1];
      for (int i = 0; i < m; i++) {
        const int was = i <= l.pos ? i : i - 1;
        innerSizes[i] = kIndexAtomHeader + (i == l.pos + 1 ? newKey : D4Get16(l.bytes + l.view.offsets[was] + 12));
      }
      const int s = SplitPoint(innerSizes, m, [&](int i) { return i == l.pos || i == l.pos + 1; }, rightEdge);
      if (s <= 0 || s >= m) return false;
      splitAt[lvl] = s;
      if (s != l.pos + 1) newKey = D4Get16(l.bytes + l.view.offsets[s <= l.pos ? s : s - 1] + 14);
    }
  }
  // A new first atom in the leaf renames it in its parent: the parent's
  // atom takes the new first key (and record id), and so on up while each
  // node was entered through its own first atom. Levels keyTop up to the
  // leaf's parent change their atom's key; the others keep theirs.
  int keyTop = leafLevel;
  int32_t firstRecid = 0;
  uint16_t firstLength = 0;
  const uint8_t* firstKey = nullptr;
  if (leafLevel > 0 && (insertAt == 0 || removeAt == 0)) {
    if (insertAt == 0) {
      firstRecid = atom->recid;
      firstLength = atom->keyLength;
      firstKey = atom->payload.data();
    } else {
      const uint8_t* a = leaf.bytes + leaf.view.offsets[1];
      firstRecid = int32_t(D4Get32(a + 8));
      firstLength = D4Get16(a + 14);
      firstKey = a + kIndexAtomHeader;
    }
    keyTop = leafLevel - 1;
    while (keyTop > 0 && at.path[size_t(keyTop)].pos == 0) keyTop--;
  }
  for (int lvl = 0; lvl < leafLevel; lvl++) {
    const D4CursorLevel& l = at.path[size_t(lvl)];
    if (l.pos < 0 || l.pos >= l.view.count) return false;
    const uint8_t* named = l.bytes + l.view.offsets[l.pos];
    if (lvl < keyTop) {
      if (!ParentAtomMatches(named, at.path[size_t(lvl) + 1])) return false;
    } else {
      // The longer key splits the node; a deletion's walk up splits a node
      // it lengthens beyond fewer bytes (as InsertAreaInNode does).
      const int used = UsedBytes(l), grown = used - D4Get16(named + 12) + firstLength;
      if (grown > (removeAt >= 0 ? std::max(kAreaNodeBytes, used) : kIndexNodeBytes)) return false;
    }
  }

  // Writes the leaf's n atoms [from, to) where the node is rewritten (the
  // leaf) or newly stored (its split sibling). Without a split the leaf's
  // stored atoms are copied in one or two runs around the change.
  uint8_t out[kIndexNodeBytes];
  int off = 8;
  // The slot the leaf was rebuilt in, when it took an atom without a
  // split: the cursor takes its bytes from there at the end.
  cacheSectorType* leafSlot = nullptr;
  auto writeLeaf = [&](int from, int to, bool fresh) {
    DiskPtr placedAt = leaf.dp;
    cacheSectorType* slot = fresh ? nullptr : RewriteSlot(leaf, &placedAt, v);
    if (!fresh && split == n && insertAt >= 0) leafSlot = slot;
    uint8_t* const into = slot ? slot->data + 8 : out;
    int end = used;
    if (split < n) {
      off = 8;
      for (int i = from; i < to; i++) CopyAtom(into, &off, seq[i]);
    } else {
      const int cut = (insertAt >= 0 ? insertAt : removeAt) < count
                          ? leaf.view.offsets[insertAt >= 0 ? insertAt : removeAt]
                          : usedBefore;
      std::memcpy(into + 8, leaf.bytes + 8, size_t(cut - 8));
      if (insertAt >= 0) {
        std::memcpy(into + cut, added, size_t(atom->size()));
        std::memcpy(into + cut + atom->size(), leaf.bytes + cut, size_t(usedBefore - cut));
      } else {
        const int next = cut + kIndexAtomHeader + D4Get16(leaf.bytes + cut + 12);
        std::memcpy(into + cut, leaf.bytes + next, size_t(usedBefore - next));
      }
    }
    if (split < n) end = off;
    ZeroUnused(into, end);
    D4Put16(into, uint16_t(to - from));
    D4Put32(into + 4, uint32_t(to - from));
    if (slot) {
      EndNodeInSlot(slot, true, v);
      return placedAt;
    }
    DiskPtr dp = fresh ? D4DiskStore(out, kIndexNodeBytes, 0, nullptr, nullptr, 0, nullptr, v)
                       : D4DiskRewrite(out, leaf.dp, kIndexNodeBytes, false, v);
    if (dp == kNoDp) M4Fatal(fresh ? "D4DiskStore failed" : "D4DiskRewrite failed", nullptr, M4NoType);
    NoteWrittenNode(dp, true, out, v);
    return dp;
  };
  // A leaf's atoms each count one entry.
  int32_t childTotal = split;
  DiskPtr childDp = writeLeaf(0, split, false);
  DiskPtr sibDp = split < n ? writeLeaf(split, n, true) : kNoDp;
  // Where each level's node lies after the change and, for an inner node
  // patched in place, the link it took: the cursor follows them below.
  struct Placed {
    DiskPtr dp;
    cacheSectorType* patched;  // null: rebuilt
    DiskPtr child;
    int32_t childTotal, total;
  };
  Placed placed[kIndexMaxLevels];
  placed[leafLevel] = {childDp, nullptr, kNoDp, 0, 0};

  // The split sibling of the level below: its first atom (whose record id
  // and key name it) and its entries.
  const uint8_t* sibFirst = split < n ? seq[split] : nullptr;
  int32_t sibTotal = n - split;
  // A split inner node's atoms after the change, before they are parted,
  // and the first atom of its sibling, kept for the level above.
  uint8_t wide[2 * kIndexNodeBytes];
  uint16_t wideAt[kIndexNodeMaxAtoms + 2];
  uint8_t carried[kIndexNodeBytes];
  // Ends an inner node rewritten where it lies (in its slot, or out
  // written over it): where it lies now.
  auto endInner = [&](const D4CursorLevel& l, cacheSectorType* slot, DiskPtr placedAt) {
    if (slot) {
      EndNodeInSlot(slot, false, v);
      return placedAt;
    }
    const DiskPtr dp = D4DiskRewrite(out, l.dp, kIndexNodeBytes, false, v);
    if (dp == kNoDp) M4Fatal("D4DiskRewrite failed", nullptr, M4NoType);
    NoteWrittenNode(dp, false, out, v);
    return dp;
  };
  for (int lvl = leafLevel - 1; lvl >= 0; lvl--) {
    const D4CursorLevel& l = at.path[size_t(lvl)];
    const bool renamed = lvl >= keyTop;
    const bool sibling = sibDp != kNoDp;
    if (sibling && splitAt[lvl] > 0) {
      // The node with the new atom laid out whole, then parted: atoms
      // before the split point rewritten where the node lies, the others
      // stored as its new sibling.
      int woff = 0, m = 0;
      int32_t leftTotal = 0, rightTotal = 0;
      const int s = splitAt[lvl];
      for (int i = 0; i < l.view.count; i++) {
        wideAt[m++] = uint16_t(woff);
        uint8_t* a = CopyAtom(wide, &woff, l.bytes + l.view.offsets[i]);
        if (i == l.pos) {
          D4Put32(a, uint32_t(childDp));
          D4Put32(a + 4, uint32_t(childTotal));
          const uint16_t k = D4Get16(sibFirst + 14);
          wideAt[m++] = uint16_t(woff);
          woff += PutAtom(wide + woff, uint32_t(sibDp), uint32_t(sibTotal), D4Get32(sibFirst + 8), k, k,
                          sibFirst + kIndexAtomHeader);
        }
      }
      wideAt[m] = uint16_t(woff);
      for (int i = 0; i < m; i++) (i < s ? leftTotal : rightTotal) += int32_t(D4Get32(wide + wideAt[i] + 4));
      DiskPtr placedAt = l.dp;
      cacheSectorType* slot = RewriteSlot(l, &placedAt, v);
      uint8_t* const into = slot ? slot->data + 8 : out;
      std::memcpy(into + 8, wide, wideAt[s]);
      ZeroUnused(into, 8 + wideAt[s]);
      D4Put16(into, uint16_t(s));
      D4Put32(into + 4, uint32_t(leftTotal));
      childDp = endInner(l, slot, placedAt);
      childTotal = leftTotal;
      placed[lvl] = {childDp, nullptr, kNoDp, 0, 0};
      const int rightBytes = wideAt[m] - wideAt[s];
      std::memcpy(out + 8, wide + wideAt[s], size_t(rightBytes));
      ZeroUnused(out, 8 + rightBytes);
      D4Put16(out, uint16_t(m - s));
      D4Put32(out + 4, uint32_t(rightTotal));
      sibDp = D4DiskStore(out, kIndexNodeBytes, 0, nullptr, nullptr, 0, nullptr, v);
      if (sibDp == kNoDp) M4Fatal("D4DiskStore failed", nullptr, M4NoType);
      NoteWrittenNode(sibDp, false, out, v);
      std::memcpy(carried, wide + wideAt[s], size_t(wideAt[s + 1] - wideAt[s]));
      sibFirst = carried;
      sibTotal = rightTotal;
      continue;
    }
    int32_t patched = 0;
    cacheSectorType* patchedSlot = nullptr;
    if (!renamed && !sibling && PatchLinkInPlace(l, childDp, childTotal, &patched, &patchedSlot, v)) {
      placed[lvl] = {l.dp, patchedSlot, childDp, childTotal, patched};
      childTotal = patched;
      childDp = l.dp;
      continue;
    }
    DiskPtr placedAt = l.dp;
    cacheSectorType* slot = RewriteSlot(l, &placedAt, v);
    uint8_t* const into = slot ? slot->data + 8 : out;
    off = 8;
    int32_t total = 0;
    for (int i = 0; i < l.view.count; i++) {
      if (i == l.pos && renamed) {
        // The atom the general path makes of the changed child: its first
        // atom's record id and key, the key alone as payload.
        off += PutAtom(into + off, uint32_t(childDp), uint32_t(childTotal), uint32_t(firstRecid), firstLength,
                       firstLength, firstKey);
        total += childTotal;
        continue;
      }
      uint8_t* a = CopyAtom(into, &off, l.bytes + l.view.offsets[i]);
      if (i == l.pos) {
        D4Put32(a, uint32_t(childDp));
        D4Put32(a + 4, uint32_t(childTotal));
      }
      total += int32_t(D4Get32(a + 4));
      if (i == l.pos && sibling) {
        // The split sibling, named by its first atom's record id and key.
        const uint16_t k = D4Get16(sibFirst + 14);
        off += PutAtom(into + off, uint32_t(sibDp), uint32_t(sibTotal), D4Get32(sibFirst + 8), k, k,
                       sibFirst + kIndexAtomHeader);
        total += sibTotal;
      }
    }
    ZeroUnused(into, off);
    D4Put16(into, uint16_t(l.view.count + (sibling ? 1 : 0)));
    D4Put32(into + 4, uint32_t(total));
    childTotal = total;
    sibDp = kNoDp;
    childDp = endInner(l, slot, placedAt);
    placed[lvl] = {childDp, nullptr, kNoDp, 0, 0};
  }
  tree.root = childDp;

  // When every inner node took the change as a patch in place (most
  // changes once a commit has written the path), the cursor stays over the
  // changed tree, between entries: each inner level takes the same patch
  // in its copy, noted from its slot as it reads now, so the next descent
  // of the tree takes it without reading it again. The leaf names the
  // node that lies there now. A leaf that took an atom in its cache slot
  // is copied anew from there, so the next seek near it (the next store of
  // an ascending run, or of keys that follow each other closely) goes on
  // from it without a read; otherwise the leaf notes no slot (its copy is
  // stale and is read anew). The leaf's position stays on the atom before
  // the one added. Otherwise the cursor is left without a place.
  for (int lvl = 0; lvl < leafLevel; lvl++) {
    if (placed[lvl].patched) continue;
    at.state = D4Cursor::kInvalid;
    return true;
  }
  for (int lvl = 0; lvl <= leafLevel; lvl++) {
    D4CursorLevel& l = at.path[size_t(lvl)];
    const Placed& p = placed[lvl];
    l.dp = p.dp;
    if (lvl == leafLevel && leafSlot && leafSlot->dp == p.dp && (leafSlot->flags & kSlotLeafChecked)) {
      D4CopyNodeBytes(l.bytes, leafSlot->data + 8);
      // The atoms after the added one moved by its size.
      const int grown = int(atom->size());
      for (int i = count; i > insertAt; i--) l.view.offsets[i] = uint16_t(l.view.offsets[i - 1] + grown);
      if (insertAt == count) l.view.offsets[count] = uint16_t(usedBefore);
      l.view.count = n;
      l.view.total = n;
#ifndef NDEBUG
      D4NodeView read;
      ViewCheckedNode(l.bytes, read);
      assert(read.count == n && read.total == n &&
             std::memcmp(read.offsets, l.view.offsets, sizeof read.offsets[0] * size_t(n)) == 0);
#endif
      l.note = D4NoteSlot(v->cache, leafSlot);
      continue;
    }
    if (!p.patched) {
      l.note = D4SlotNote{};
      continue;
    }
    uint8_t* a = l.bytes + l.view.offsets[l.pos];
    D4Put32(a, uint32_t(p.child));
    D4Put32(a + 4, uint32_t(p.childTotal));
    D4Put32(l.bytes + 4, uint32_t(p.total));
    l.view.total = p.total;
    l.note = D4NoteSlot(v->cache, p.patched);
  }
  at.tree = tree;
  at.state = D4Cursor::kBetween;
  // No count of sector changes vouches for the levels: each is taken only
  // while its slot is unchanged.
  at.changes = ~uint64_t(0);
  D4AssertCursorState(at);
  return true;
}

D4TreeResult InsertOnPath(D4Tree& tree, std::vector<Level>& path, int c, const D4Atom& atom,
                          DataBaseVersionType* v) {
  Level& leaf = path.back();
  if (leaf.pos >= 0 && c == 0) return D4TreeResult::kDuplicate;
  std::vector<bool> fresh(leaf.node.atoms.size(), false);
  D4Atom a = atom;
  a.child = -1;
  a.count = 1;
  InsertAtomsInNode_new_2(leaf.node, &fresh, a, nullptr, leaf.pos + 1);
  return Commit(tree, path, fresh, false, v);
}

D4TreeResult DeleteOnPath(D4Tree& tree, std::vector<Level>& path, int c, int32_t recid, DataBaseVersionType* v) {
  Level& leaf = path.back();
  if (leaf.pos < 0 || c != 0) return D4TreeResult::kNotFound;
  if (leaf.node.atoms[size_t(leaf.pos)].recid != recid) return D4TreeResult::kWrongRecord;
  (void)DeleteAtomInNode(leaf.node, nullptr, leaf.pos);
  return Commit(tree, path, std::vector<bool>(leaf.node.atoms.size(), false), true, v);
}

}  // namespace

D4TreeResult D4TreeInsert(D4Tree& tree, const D4AtomCompare& cmp, const D4Atom& atom, DataBaseVersionType* v) {
  PathLease lease;
  std::vector<Level>& path = lease.path();
  int c = -1;
  bool failed = false;
  if (!Descend(tree, cmp, path, &c, &failed, v)) return D4TreeResult::kDamaged;
  return InsertOnPath(tree, path, c, atom, v);
}

D4TreeResult D4TreeDelete(D4Tree& tree, const D4AtomCompare& cmp, int32_t recid, DataBaseVersionType* v) {
  PathLease lease;
  std::vector<Level>& path = lease.path();
  int c = -1;
  bool failed = false;
  if (!Descend(tree, cmp, path, &c, &failed, v)) return D4TreeResult::kDamaged;
  return DeleteOnPath(tree, path, c, recid, v);
}

D4TreeResult D4TreeInsertAt(D4Tree& tree, D4Cursor& at, int compare, const D4Atom& atom,
                            DataBaseVersionType* v) {
  if (at.tree.root != tree.root || at.tree.levels != tree.levels || size_t(tree.levels) != at.path.size() ||
      (at.state != D4Cursor::kOn && at.state != D4Cursor::kBetween))
    return D4TreeResult::kDamaged;
  const D4CursorLevel& leaf = at.path.back();
  if (leaf.pos >= 0 && compare == 0) return D4TreeResult::kDuplicate;
  if (EditInPlace(tree, at, leaf.pos + 1, &atom, -1, v)) return D4TreeResult::kOk;
  PathLease lease;
  std::vector<Level>& path = lease.path();
  const bool read = PathOf(at, path);
  at.state = D4Cursor::kInvalid;
  if (!read) return D4TreeResult::kDamaged;
  return InsertOnPath(tree, path, compare, atom, v);
}

D4TreeResult D4TreeDeleteAt(D4Tree& tree, D4Cursor& at, int compare, int32_t recid, DataBaseVersionType* v) {
  if (at.tree.root != tree.root || at.tree.levels != tree.levels || size_t(tree.levels) != at.path.size() ||
      (at.state != D4Cursor::kOn && at.state != D4Cursor::kBetween))
    return D4TreeResult::kDamaged;
  const D4CursorLevel& leaf = at.path.back();
  if (leaf.pos < 0 || compare != 0) return D4TreeResult::kNotFound;
  if (D4AtomRecid(leaf.bytes + leaf.view.offsets[leaf.pos]) != recid) return D4TreeResult::kWrongRecord;
  if (EditInPlace(tree, at, -1, nullptr, leaf.pos, v)) return D4TreeResult::kOk;
  PathLease lease;
  std::vector<Level>& path = lease.path();
  const bool read = PathOf(at, path);
  at.state = D4Cursor::kInvalid;
  if (!read) return D4TreeResult::kDamaged;
  return DeleteOnPath(tree, path, compare, recid, v);
}

D4Found D4TreeFind(const D4Tree& tree, const D4AtomCompare& cmp, int dir, DataBaseVersionType* v) {
  D4Found f;
  if (tree.levels < 1 || tree.levels >= kIndexMaxLevels) {
    DBDamSoftTrace("index head with a bad level count");
    return f;
  }
  DiskPtr dp = tree.root;
  int32_t running = 0;
  bool failed = false;
  for (int lvl = 0; lvl < tree.levels; lvl++) {
    bool leaf = lvl == tree.levels - 1;
    D4Node node;
    if (!D4ReadNode(dp, leaf, node, v)) return f;
    int c;
    int pos = dir == 1 ? ScanForward(node, leaf, cmp, &c, &failed) : ScanBackward(node, leaf, cmp, &c, &failed);
    if (failed) return f;
    if (leaf) {
      f.leafFirst = running + 1;
      f.position = pos;
      f.compare = c;
      f.logical = pos >= 0 ? running + pos + 1 : running;
      f.leafDp = dp;
      f.leaf = std::move(node);
      f.ok = true;
      return f;
    }
    if (pos < 0) {
      DBDamSoftTrace("empty inner index node");
      return f;
    }
    for (int i = 0; i < pos; i++) running += node.atoms[size_t(i)].count;
    dp = DiskPtr(node.atoms[size_t(pos)].child);
  }
  return f;
}

D4Found D4TreeLogical(const D4Tree& tree, int32_t n, DataBaseVersionType* v, bool quiet) {
  D4Found f;
  if (tree.levels < 1 || tree.levels >= kIndexMaxLevels) {
    if (!quiet) DBDamSoftTrace("index head with a bad level count");
    return f;
  }
  DiskPtr dp = tree.root;
  int32_t running = 0;
  for (int lvl = 0; lvl < tree.levels; lvl++) {
    bool leaf = lvl == tree.levels - 1;
    D4Node node;
    if (!D4ReadNode(dp, leaf, node, v, quiet)) return f;
    int pos = -1;
    int32_t before = running;
    for (size_t i = 0; i < node.atoms.size(); i++) {
      if (running + node.atoms[i].count >= n) {
        pos = int(i);
        break;
      }
      running += node.atoms[i].count;
    }
    if (leaf) {
      f.leafFirst = before + 1;
      f.position = pos;
      f.logical = pos >= 0 ? n : 0;
      f.leafDp = dp;
      f.leaf = std::move(node);
      f.ok = true;
      return f;
    }
    if (pos < 0) {
      f.ok = true;  // past the last entry
      return f;
    }
    dp = DiskPtr(node.atoms[size_t(pos)].child);
  }
  return f;
}

int32_t D4TreeCount(const D4Tree& tree, DataBaseVersionType* v) {
  D4Node root;
  if (!D4ReadNode(tree.root, tree.levels == 1, root, v, true)) return -1;
  return root.total;
}

namespace {
// Gives back the node at level `level` of `levels` and, unless it is a
// leaf, every node below it, children first.
void DoDeleteIndex(DiskPtr dp, int level, int levels, DataBaseVersionType* v) {
  if (level < levels) {
    D4Node node;
    if (D4ReadNode(dp, false, node, v))
      for (const D4Atom& a : node.atoms) DoDeleteIndex(DiskPtr(a.child), level + 1, levels, v);
  }
  D4DiskRelease(dp, false, true, v);
}
}  // namespace

void D4TreeFree(const D4Tree& tree, DataBaseVersionType* v) { DoDeleteIndex(tree.root, 1, tree.levels, v); }

namespace {

// A node of a level being built: where it was stored, its entry count and
// its first entry (what its atom in the level above carries).
struct BuiltNode {
  DiskPtr dp = kNoDp;
  int32_t total = 0;
  int32_t recid = 0;
  const uint8_t* key = nullptr;
  uint16_t length = 0;
};

// Whether the atoms of a level fit one node: it is then the root.
bool FitsOneNode(const std::vector<BuiltNode>& items) {
  if (items.size() > size_t(kIndexNodeMaxAtoms)) return false;
  int bytes = 8;
  for (const BuiltNode& it : items) bytes += kIndexAtomHeader + it.length;
  return bytes <= kIndexNodeBytes;
}

// Packs the atoms of one level into full nodes, stored in order; leaf:
// items are entries (count 1, no child). The root (a level of one node)
// is written over rootAt. False when an atom fits no node.
bool BuildLevel(const std::vector<BuiltNode>& items, bool leaf, DiskPtr rootAt, std::vector<BuiltNode>& out,
                DataBaseVersionType* v) {
  out.clear();
  const bool root = FitsOneNode(items);
  uint8_t b[kIndexNodeBytes];
  size_t i = 0;
  while (i < items.size()) {
    std::memset(b, 0, sizeof b);
    int off = 8, atoms = 0;
    int32_t total = 0;
    const size_t first = i;
    while (i < items.size() && atoms < kIndexNodeMaxAtoms &&
           off + kIndexAtomHeader + items[i].length <= kIndexNodeBytes) {
      const BuiltNode& it = items[i];
      const int32_t count = leaf ? 1 : it.total;
      off += PutAtom(b + off, leaf ? uint32_t(kNoDp) : uint32_t(it.dp), uint32_t(count), uint32_t(it.recid),
                     it.length, it.length, it.key);
      total += count;
      atoms++;
      i++;
    }
    if (atoms == 0) return false;
    D4Put16(b, uint16_t(atoms));
    D4Put32(b + 4, uint32_t(total));
    const DiskPtr dp = root ? D4DiskRewrite(b, rootAt, kIndexNodeBytes, false, v)
                            : D4DiskStore(b, kIndexNodeBytes, 0, nullptr, nullptr, 0, nullptr, v);
    if (dp == kNoDp) M4Fatal(root ? "D4DiskRewrite failed" : "D4DiskStore failed", nullptr, M4NoType);
    NoteWrittenNode(dp, leaf, b, v);
    out.push_back({dp, total, items[first].recid, items[first].key, items[first].length});
  }
  return true;
}

}  // namespace

bool D4TreeBuild(const std::vector<D4BuildEntry>& entries, DiskPtr rootAt, D4Tree* out, DataBaseVersionType* v) {
  if (entries.empty()) return false;
  std::vector<BuiltNode> level, above;
  level.reserve(entries.size());
  for (const D4BuildEntry& e : entries) {
    if (e.length > kIndexMaxKey) return false;
    level.push_back({kNoDp, 1, e.recid, e.key, e.length});
  }
  int levels = 0;
  bool leaf = true;
  do {
    if (!BuildLevel(level, leaf, rootAt, above, v)) return false;
    level.swap(above);
    leaf = false;
    levels++;
  } while (level.size() > 1 && levels + 1 < kIndexMaxLevels);
  if (level.size() != 1) return false;
  out->levels = levels;
  out->root = level[0].dp;
  return true;
}
