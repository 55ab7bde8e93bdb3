#include "engine/d4cursor.h"

#include <cassert>
#include <cstring>

#include "engine/d4cache.h"
#include "engine/d4damage.h"
#include "engine/d4version.h"

namespace {

int32_t AtomChild(const D4CursorLevel& l, int i) { return int32_t(D4Get32(l.bytes + l.view.offsets[i])); }
int32_t AtomCount(const D4CursorLevel& l, int i) { return int32_t(D4Get32(l.bytes + l.view.offsets[i] + 4)); }

// The same choices as the tree's own scans (d4btree.cpp): forward, the
// first atom that compares equal, else the one before the first greater
// (the last when none is greater; -1 when a leaf's first is greater or the
// node is empty); backward, the last atom not greater (0 when none).
// Inner nodes never compare their first atom: it covers everything before
// the second. *c is the comparison those scans made last (they go atom by
// atom from the start, or from the end backward).
//
// A node's atoms are in key order, so the comparisons along it fall from
// positive through 0 to negative: the boundary the scans stop at is found
// by halving, with a few comparisons instead of one per atom passed, and
// the comparison each scan made last is one of those made here (the atom
// at the boundary, or the one just before it).
int Scan(const D4CursorLevel& l, bool leaf, D4RawCompare cmp, const void* ctx, int dir, int* c, bool* failed) {
  const int n = l.view.count;
  *c = -1;
  if (n == 0) return -1;
  const int start = leaf ? 0 : 1;
  if (start >= n) return dir == 1 ? n - 1 : 0;
  // Forward: the first atom not sorting before the key (comparison <= 0);
  // backward: the first atom after it (comparison < 0). lo moves past
  // atoms on the near side, hi onto atoms on the far side; lastLo and
  // lastHi keep the comparisons with the atoms they moved to or past.
  int lo = start, hi = n;
  int lastLo = 0, lastHi = 0;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const int r = cmp(ctx, l.bytes + l.view.offsets[mid], leaf, failed);
    if (*failed) {
      *c = r;
      return -1;
    }
    if (dir == 1 ? r <= 0 : r < 0) {
      hi = mid;
      lastHi = r;
    } else {
      lo = mid + 1;
      lastLo = r;
    }
  }
  if (dir == 1) {
    if (lo == n) {
      *c = lastLo;  // none greater: the last atom, compared last
      return n - 1;
    }
    *c = lastHi;
    return lastHi == 0 ? lo : lo - 1;
  }
  if (lo > start) {
    *c = lastLo;  // the last atom not greater, where the backward scan stopped
    return lo - 1;
  }
  *c = lastHi;  // every atom greater: the scan ended at the first compared
  return 0;
}

// Sizes the path for the tree; false on a level count no head may hold.
bool Prepare(D4Cursor& c, const D4Tree& tree, bool quiet) {
  c.state = D4Cursor::kInvalid;
  if (tree.levels < 1 || tree.levels >= kIndexMaxLevels) {
    if (!quiet) DBDamSoftTrace("index head with a bad level count");
    return false;
  }
  c.tree = tree;
  if (c.path.size() != size_t(tree.levels)) c.path.resize(size_t(tree.levels));
  return true;
}

bool ReadLevel(D4Cursor& c, int lvl, DiskPtr dp, int32_t before, DataBaseVersionType* v, bool quiet) {
  D4CursorLevel& l = c.path[size_t(lvl)];
  l.dp = dp;
  l.before = before;
  l.pos = -1;
  // The bytes are overwritten before they are checked: until the read
  // succeeds they are noted as from no slot.
  l.note = D4SlotNote{};
  if (!D4ReadNodeBytes(dp, lvl == c.tree.levels - 1, l.bytes, l.view, v, quiet, &l.note)) {
    c.state = D4Cursor::kInvalid;
    return false;
  }
  return true;
}

// Entries before the child at the level's position.
int32_t BeforeChild(const D4CursorLevel& l) {
  int32_t before = l.before;
  for (int i = 0; i < l.pos; i++) before += AtomCount(l, i);
  return before;
}

// Whether two levels hold copies of one node taken from the same slot
// under the same stamp (so the same bytes and view).
bool SameCopy(const D4CursorLevel& a, const D4CursorLevel& b) {
  return a.dp == b.dp && a.note.slot && a.note.slot == b.note.slot && a.note.cache == b.note.cache &&
         a.note.stamp == b.note.stamp && a.note.disposals == b.note.disposals;
}

// Puts the node another level holds into l (nothing to copy when l is
// that level or already holds the same copy).
void TakeLevel(D4CursorLevel& l, const D4CursorLevel& held) {
  if (&held == &l || SameCopy(l, held)) return;
  l.dp = held.dp;
  l.note = held.note;
  l.view.count = held.view.count;
  l.view.total = held.view.total;
  std::memcpy(l.view.offsets, held.view.offsets, sizeof held.view.offsets[0] * size_t(held.view.count));
  D4CopyNodeBytes(l.bytes, held.bytes);
}

// What ScanNear found out.
enum class NearAnswer {
  kFound,    // the key sorts strictly between the leaf's first and last
             // atoms, and the answer is the one Scan gives
  kOutside,  // it does not sort strictly between them
  kFar,      // the boundary lies farther from the atom started at than
             // the steps taken: nothing is known
};

// Scan's answer on a leaf, looked for beside the atom near (the one a seek
// before this one stood on) instead of by halving: the keys a walk seeks
// one after the other mostly stand at the same atom or the next one, found
// in two or three comparisons instead of the halving's five or six. The
// comparisons fall from positive through 0 to negative along the leaf; the
// boundary Scan stops at is the first atom on the far side (forward:
// comparison <= 0; backward: < 0), found by stepping from near towards it.
// The key sorts strictly between the first and the last atom when some
// atom compared positive and some negative; the first or the last is
// compared when the steps did not tell. *pos and *c get Scan's results
// (kFound). *failed on a failed comparison.
NearAnswer ScanNear(const D4CursorLevel& l, int near, D4RawCompare cmp, const void* ctx, int dir, int* pos, int* c,
                    bool* failed) {
  constexpr int kSteps = 3;
  const int n = l.view.count;
  auto at = [&](int i) { return cmp(ctx, l.bytes + l.view.offsets[i], true, failed); };
  auto far = [dir](int r) { return dir == 1 ? r <= 0 : r < 0; };
  if (near < 0) near = 0;
  if (near > n - 1) near = n - 1;
  bool firstPositive = false, lastNegative = false;
  auto note = [&](int r) {
    if (r > 0) firstPositive = true;
    if (r < 0) lastNegative = true;
  };
  // b: the boundary; rb its comparison, rBefore that of the atom before.
  int b = -1, rb = 0, rBefore = 0;
  int r = at(near);
  if (*failed) return NearAnswer::kOutside;
  note(r);
  if (!far(r)) {
    int prev = r;
    for (int i = near + 1, steps = 0;; i++, steps++) {
      if (i >= n) return NearAnswer::kOutside;  // the last atom is on the near side
      if (steps == kSteps) return NearAnswer::kFar;
      const int ri = at(i);
      if (*failed) return NearAnswer::kOutside;
      note(ri);
      if (far(ri)) {
        b = i, rb = ri, rBefore = prev;
        break;
      }
      prev = ri;
    }
  } else {
    int next = r;
    for (int i = near - 1, steps = 0;; i--, steps++) {
      if (i < 0) return NearAnswer::kOutside;  // the first atom is on the far side
      if (steps == kSteps) return NearAnswer::kFar;
      const int ri = at(i);
      if (*failed) return NearAnswer::kOutside;
      note(ri);
      if (!far(ri)) {
        b = i + 1, rb = next, rBefore = ri;
        break;
      }
      next = ri;
    }
  }
  // The atom before the boundary is on the near side: for a forward scan
  // positive; for a backward one 0 or more, so the first may still need a
  // comparison, as may the last when no atom compared negative.
  if (!firstPositive) {
    const int r0 = at(0);
    if (*failed || r0 <= 0) return NearAnswer::kOutside;
  }
  if (!lastNegative) {
    const int rl = at(n - 1);
    if (*failed || rl >= 0) return NearAnswer::kOutside;
  }
  if (dir == 1) {
    *pos = rb == 0 ? b : b - 1;
    *c = rb;
  } else {
    *pos = b - 1;
    *c = rBefore;
  }
  return NearAnswer::kFound;
}

// A seek whose key sorts strictly between the first and the last atom of
// the leaf known stands on: every atom comparing equal to the key is in
// that leaf, each inner level's separator before it is at most the
// leaf's first atom and the one after it above its last, so a descent
// takes known's path down to that leaf, at known's positions. The path
// is taken as it is, and only the leaf is searched. False, with c
// untouched beyond its levels' copies, when known's leaf does not hold
// the key that way or one of its levels no longer reads as it did.
// REQUIRES: known is placed (kOn or kBetween) over c's tree, its path
// of c's levels; c is prepared.
bool SeekInKnownLeaf(D4Cursor& c, const D4Cursor& known, bool allHeld, D4RawCompare cmp, const void* ctx, int dir,
                     int* compare, DataBaseVersionType* v) {
  const D4CursorLevel& hleaf = known.path.back();
  const int n = hleaf.view.count;
  if (n < 2) return false;
  // The leaf is compared first, while it reads as it did: a key outside it
  // (most keys of a run in no order, as codes or cities come) is turned
  // away after two comparisons, before the other levels are looked at.
  // The levels above are checked once the key may be taken there.
  if (!allHeld && !D4SlotUnchanged(hleaf.note, v->cache, hleaf.dp)) return false;
  auto heldLevels = [&] {
    if (allHeld) return true;
    for (size_t lvl = 0; lvl + 1 < known.path.size(); lvl++) {
      const D4CursorLevel& l = known.path[lvl];
      if (!D4SlotUnchanged(l.note, v->cache, l.dp)) return false;
    }
    return true;
  };
  // A failed comparison is left to the descent, which reports it as it
  // would without this test.
  bool failed = false;
  int pos = -1, cmpResult = -1;
  // A key not after the leaf's first atom, or not before its last, is not
  // strictly inside it (the scans below would find that out with more
  // comparisons), unless it sorts before the key after the leaf.
  NearAnswer near = NearAnswer::kOutside;
  const int r = cmp(ctx, hleaf.bytes + hleaf.view.offsets[n - 1], true, &failed);
  if (failed || r == 0) return false;
  if (r < 0) {
    const int r0 = cmp(ctx, hleaf.bytes + hleaf.view.offsets[0], true, &failed);
    if (failed || r0 <= 0) return false;
  }
  if (!heldLevels()) return false;
  // Keys sought in ascending order (a main key numbered up, the sequence
  // index, a run of codes) mostly sort after the last atom of the leaf the
  // last seek stood on and before the first key after that leaf: the atom
  // after the one known entered by at the lowest level that has one (each
  // parent's atom names its child's first atom). Such a key sorts strictly
  // inside the subtree of every node on known's path, so a descent ends
  // there, on the leaf's last atom, in either direction. On the right-most
  // leaf no key follows: every key after its last atom ends there.
  if (r > 0) {
    const uint8_t* after = nullptr;
    for (size_t lvl = known.path.size() - 1; lvl-- > 0 && !after;) {
      const D4CursorLevel& l = known.path[lvl];
      if (l.pos + 1 < l.view.count) after = l.bytes + l.view.offsets[l.pos + 1];
    }
    const int ra = after ? cmp(ctx, after, false, &failed) : -1;
    if (failed) return false;
    if (ra >= 0) return false;
    near = NearAnswer::kFound;
    pos = n - 1;
    cmpResult = r;
  }
  if (near != NearAnswer::kFound) near = ScanNear(hleaf, hleaf.pos, cmp, ctx, dir, &pos, &cmpResult, &failed);
  if (near == NearAnswer::kOutside || failed) return false;
  if (near == NearAnswer::kFar) {
    if (cmp(ctx, hleaf.bytes + hleaf.view.offsets[0], true, &failed) <= 0 || failed) return false;
    if (cmp(ctx, hleaf.bytes + hleaf.view.offsets[n - 1], true, &failed) >= 0 || failed) return false;
  }
  const size_t levels = c.path.size();
  for (size_t lvl = 0; lvl < levels; lvl++) {
    const D4CursorLevel& held = known.path[lvl];
    D4CursorLevel& l = c.path[lvl];
    const int pos = held.pos;
    const int32_t before = held.before;
    TakeLevel(l, held);
    D4CacheTouchNoted(v->cache, l.note, l.dp);
    l.before = before;
    l.pos = lvl + 1 < levels ? pos : -1;
  }
  D4CursorLevel& leaf = c.path.back();
  if (near == NearAnswer::kFar) {
    leaf.pos = Scan(leaf, true, cmp, ctx, dir, &cmpResult, &failed);
    if (failed) {
      c.state = D4Cursor::kInvalid;
      return true;
    }
  } else {
    leaf.pos = pos;
  }
  *compare = cmpResult;
  c.state = leaf.pos >= 0 ? D4Cursor::kOn : D4Cursor::kBetween;
  D4AssertCursorState(c);
  return true;
}


}  // namespace

bool D4CursorSeek(D4Cursor& c, const D4Tree& tree, D4RawCompare cmp, const void* ctx, int dir, int* compare,
                  DataBaseVersionType* v, const D4Cursor* known) {
  *compare = -1;
  // Whether known holds levels of this tree; checked before c (which may
  // be known itself) is prepared. While no sector changed since its path
  // was read, every level it holds reads as it did; otherwise each level
  // is taken only while its node's slot is unchanged.
  const uint64_t changes = D4SectorChangeCount();
  if (known && (known->tree.root != tree.root || known->tree.levels != tree.levels ||
                known->path.size() != size_t(tree.levels)))
    known = nullptr;
  // A cursor not placed holds no path to take (the index hands the cursor
  // that went down last to its next seek with its state kept).
  if (known && known->state != D4Cursor::kOn && known->state != D4Cursor::kBetween) known = nullptr;
  const bool allHeld = known && known->changes == changes;
  const bool knownPlaced = known != nullptr;
  if (!Prepare(c, tree, false)) return false;
  // Each level, taken or read, holds its node as it reads now.
  c.changes = changes;
  if (knownPlaced && tree.levels > 1 && SeekInKnownLeaf(c, *known, allHeld, cmp, ctx, dir, compare, v))
    return c.state != D4Cursor::kInvalid;
  DiskPtr dp = tree.root;
  int32_t before = 0;
  bool failed = false;
  for (int lvl = 0; lvl < tree.levels; lvl++) {
    bool leaf = lvl == tree.levels - 1;
    const D4CursorLevel* held = known ? &known->path[size_t(lvl)] : nullptr;
    D4CursorLevel& own = c.path[size_t(lvl)];
    if (held && held->dp == dp && (allHeld || D4SlotUnchanged(held->note, v->cache, dp))) {
      D4CursorLevel& l = own;
      // A cursor taken again for the same index mostly still holds the
      // node itself from its own last seek: the same slot under the same
      // stamp is the same bytes, and the copy is skipped.
      TakeLevel(l, *held);
      // A node taken from a copy is used as a read of it would be: the
      // cache is told so, or the nodes every descent passes (the root
      // first) look unused to it and are evicted.
      D4CacheTouchNoted(v->cache, l.note, l.dp);
      l.before = before;
      l.pos = -1;
    } else if (own.dp == dp && D4SlotUnchanged(own.note, v->cache, dp)) {
      // The cursor's own level from its last seek still reads as the node
      // does now.
      known = nullptr;
      D4CacheTouchNoted(v->cache, own.note, dp);
      own.before = before;
      own.pos = -1;
    } else {
      // Below a node known does not hold, its levels are of other nodes.
      known = nullptr;
      if (!ReadLevel(c, lvl, dp, before, v, false)) return false;
    }
    D4CursorLevel& l = c.path[size_t(lvl)];
    int cmpResult;
    l.pos = Scan(l, leaf, cmp, ctx, dir, &cmpResult, &failed);
    if (failed) {
      c.state = D4Cursor::kInvalid;
      return false;
    }
    if (leaf) {
      *compare = cmpResult;
      c.state = l.pos >= 0 ? D4Cursor::kOn : D4Cursor::kBetween;
      D4AssertCursorState(c);
      return true;
    }
    if (l.pos < 0) {
      DBDamSoftTrace("empty inner index node");
      c.state = D4Cursor::kInvalid;
      return false;
    }
    before = BeforeChild(l);
    dp = DiskPtr(AtomChild(l, l.pos));
  }
  return false;
}

bool D4CursorSeekLogical(D4Cursor& c, const D4Tree& tree, int32_t n, DataBaseVersionType* v, bool quiet) {
  const uint64_t changes = D4SectorChangeCount();
  if (!Prepare(c, tree, quiet)) return false;
  c.changes = changes;
  DiskPtr dp = tree.root;
  int32_t before = 0;
  for (int lvl = 0; lvl < tree.levels; lvl++) {
    if (!ReadLevel(c, lvl, dp, before, v, quiet)) return false;
    D4CursorLevel& l = c.path[size_t(lvl)];
    int32_t running = before;
    for (int i = 0; i < l.view.count; i++) {
      int32_t count = AtomCount(l, i);
      if (running + count >= n) {
        l.pos = i;
        break;
      }
      running += count;
    }
    if (l.pos < 0 || n <= 0) {
      c.state = D4Cursor::kEnd;
      return true;
    }
    before = running;
    dp = DiskPtr(AtomChild(l, l.pos));
  }
  c.state = D4Cursor::kOn;
  D4AssertCursorState(c);
  return true;
}

D4Step D4CursorStepAcross(D4Cursor& c, int dir, DataBaseVersionType* v, bool quiet) {
  if (c.state == D4Cursor::kInvalid) return D4Step::kDamaged;
  if (c.state == D4Cursor::kEnd) return D4Step::kEnd;
  int leafLevel = c.tree.levels - 1;
  D4CursorLevel* leaf = &c.path[size_t(leafLevel)];
  if (dir > 0) leaf->pos++;
  else if (c.state == D4Cursor::kOn) leaf->pos--;
  // Off the leaf: climb to the nearest parent with a neighbour on that
  // side, then down its edge to a leaf (empty leaves are passed over).
  while (leaf->pos < 0 || leaf->pos >= leaf->view.count) {
    int l = leafLevel - 1;
    while (l >= 0 && (dir > 0 ? c.path[size_t(l)].pos + 1 >= c.path[size_t(l)].view.count
                              : c.path[size_t(l)].pos <= 0))
      l--;
    if (l < 0) {
      c.state = D4Cursor::kEnd;
      return D4Step::kEnd;
    }
    // The parent is used again from the cursor's copy.
    c.path[size_t(l)].pos += dir > 0 ? 1 : -1;
    D4CacheTouchNoted(v->cache, c.path[size_t(l)].note, c.path[size_t(l)].dp);
    for (int k = l + 1; k <= leafLevel; k++) {
      const D4CursorLevel& parent = c.path[size_t(k) - 1];
      if (!ReadLevel(c, k, DiskPtr(AtomChild(parent, parent.pos)), BeforeChild(parent), v, quiet))
        return D4Step::kDamaged;
      D4CursorLevel& node = c.path[size_t(k)];
      if (k < leafLevel && node.view.count == 0) {
        if (!quiet) DBDamSoftTrace("empty inner index node");
        c.state = D4Cursor::kInvalid;
        return D4Step::kDamaged;
      }
      node.pos = dir > 0 ? 0 : node.view.count - 1;
    }
  }
  c.state = D4Cursor::kOn;
  D4AssertCursorState(c);
  return D4Step::kMoved;
}

void D4AssertCursorState([[maybe_unused]] const D4Cursor& c) {
#ifndef NDEBUG
  if (c.state == D4Cursor::kInvalid || c.state == D4Cursor::kEnd) return;
  assert(c.path.size() == size_t(c.tree.levels));
  assert(c.path[0].dp == c.tree.root);
  for (size_t l = 0; l + 1 < c.path.size(); l++) {
    const D4CursorLevel& p = c.path[l];
    assert(p.pos >= 0 && p.pos < p.view.count);
    assert(DiskPtr(AtomChild(p, p.pos)) == c.path[l + 1].dp);
    assert(BeforeChild(p) == c.path[l + 1].before);
  }
  const D4CursorLevel& leaf = c.path.back();
  if (c.state == D4Cursor::kOn) assert(leaf.pos >= 0 && leaf.pos < leaf.view.count);
  else assert(leaf.pos >= -1 && leaf.pos < leaf.view.count);
#endif
}
