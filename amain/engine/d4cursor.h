// Tree cursors: a position in an index tree that steps along the leaf it
// stands on and moves to the neighbouring leaf through its parents, instead
// of descending from the root for every entry. Each level keeps the bytes
// of its node as read and checked (D4ReadNodeBytes), so a step reads no
// node unless it crosses into another one.
//
// States:
//   kInvalid  no position (new, or a read failed)
//   kOn       on the leaf atom path.back().pos
//   kBetween  between the leaf atoms pos and pos + 1 (pos may be -1 or the
//             last atom): where a key that is not in the tree would stand
//   kEnd      stepped past either end; no entry
// Transitions: D4CursorSeek gives kOn or kBetween; D4CursorSeekLogical kOn
// or kEnd; D4CursorStep from kOn or kBetween gives kOn or kEnd; a failed
// read always gives kInvalid.
//
// Invariants, checked by D4AssertCursorState:
//   1. outside kInvalid, path holds tree.levels levels, level 0 the root;
//   2. for each inner level l, path[l].pos is the atom whose child is
//      path[l + 1].dp;
//   3. path[l].before is the number of entries before node l's first;
//   4. in kOn the leaf's pos is one of its atoms.
//
// A cursor notes nothing of changes to its tree: the index layer compares
// the head's change stamp before trusting it, and finds its place again by
// key and record id when the stamp moved (d4ixops.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/d4btree.h"
#include "engine/d4cache.h"
#include "engine/d4index.h"

struct DataBaseVersionType;

// Compares the search key of ctx with an atom (its header and payload):
// negative when the key sorts first. Sets *failed on damage.
using D4RawCompare = int (*)(const void* ctx, const uint8_t* atom, bool leaf, bool* failed);

struct D4CursorLevel {
  // Declared so that a path grown by resize leaves bytes unset instead of
  // clearing them: a level's bytes are read only after they were copied
  // in (its note names no slot until then).
  D4CursorLevel() {}
  DiskPtr dp = kNoDp;
  int pos = -1;
  int32_t before = 0;
  D4SlotNote note;  // the slot bytes came from, checked as a leaf or inner node as its level is
  D4NodeView view;
  uint8_t bytes[kIndexNodeBytes];
};

struct D4Cursor {
  enum State { kInvalid, kOn, kBetween, kEnd };
  State state = kInvalid;
  D4Tree tree;
  std::vector<D4CursorLevel> path;
  // The sector change count when the path's descent began: while it is
  // still the count, every level holds its node as the node reads now.
  uint64_t changes = ~uint64_t(0);
};

enum class D4Step { kMoved, kEnd, kDamaged };

// Descends by key as D4TreeFind does (dir 1: the atom that compares equal
// or the last one before the first greater; dir -1: the last atom not
// greater). The cursor stands on that atom (kOn), or before the leaf's
// first (kBetween, pos -1) when there is none. *compare: the last
// comparison at the leaf. False (kInvalid) when a node cannot be read or a
// comparison failed.
// known: another cursor (or c itself) over a tree of the same root, or
// null; one not placed (kOn or kBetween) is passed over. A level whose
// node it holds is taken from its path instead of being read again
// through the sector cache while no sector changed since its path was
// read or the node's slot still holds the bytes it copied
// (the root and inner nodes of searches that follow each other are mostly
// the same, also when writes between them changed other nodes).
bool D4CursorSeek(D4Cursor& c, const D4Tree& tree, D4RawCompare cmp, const void* ctx, int dir, int* compare,
                  DataBaseVersionType* v, const D4Cursor* known = nullptr);
// Descends to entry n (1-based): kOn, or kEnd when there is none. False
// (kInvalid) when a node cannot be read.
bool D4CursorSeekLogical(D4Cursor& c, const D4Tree& tree, int32_t n, DataBaseVersionType* v, bool quiet);
// Moves to the next (dir 1) or previous (dir -1) entry. From kBetween the
// next is the atom after the gap and the previous the one before it.
D4Step D4CursorStepAcross(D4Cursor& c, int dir, DataBaseVersionType* v, bool quiet);
// The same; a step from kOn to a neighbour on the same leaf is taken here,
// without a call (most steps of a walk).
inline D4Step D4CursorStep(D4Cursor& c, int dir, DataBaseVersionType* v, bool quiet) {
  if (c.state == D4Cursor::kOn && !c.path.empty()) {
    D4CursorLevel& leaf = c.path.back();
    const int pos = leaf.pos + (dir > 0 ? 1 : -1);
    if (pos >= 0 && pos < leaf.view.count) {
      leaf.pos = pos;
      return D4Step::kMoved;
    }
  }
  return D4CursorStepAcross(c, dir, v, quiet);
}

// The bytes (16-byte header, then the payload) of the leaf atom the cursor
// stands on. REQUIRES: state kOn.
inline const uint8_t* D4CursorAtom(const D4Cursor& c) {
  const D4CursorLevel& l = c.path.back();
  return l.bytes + l.view.offsets[l.pos];
}
// The logical number of the entry the cursor stands on (kOn), or of the
// entry before its gap (kBetween).
inline int32_t D4CursorLogical(const D4Cursor& c) {
  const D4CursorLevel& l = c.path.back();
  return l.before + l.pos + 1;
}
inline int32_t D4AtomRecid(const uint8_t* atom) { return int32_t(D4Get32(atom + 8)); }
inline int D4AtomPayloadLength(const uint8_t* atom) { return D4Get16(atom + 12); }
inline int D4AtomKeyLength(const uint8_t* atom) { return D4Get16(atom + 14); }
inline const uint8_t* D4AtomPayload(const uint8_t* atom) { return atom + kIndexAtomHeader; }

// Checks the invariants above (debug builds).
void D4AssertCursorState(const D4Cursor& c);
