// B-tree indexes: one per key of a register and company, mapping key bytes
// to record ids, with a count in every atom so that entries are also
// reached by their logical number (1 for the smallest key). The node and
// atom layout is in d4index.h; the index of indexes uses the same trees.
//
// Trees change only on the master version inside a hold. A change is first
// worked out in memory along the search path (leaf to root: the changed
// nodes, split siblings and nodes that became empty) and only then written
// child before parent, each node rewritten to where the item layer puts it
// (a copy in safe mode), so a refused change writes nothing.
//
// Nodes read from the file are checked before use (atom count, atoms inside
// 504 bytes, K <= P, inner atoms with a child, total count the sum of the
// atom counts); a bad node is damage and the operation fails unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/d4format.h"

struct D4Cursor;
struct D4SlotNote;
struct DataBaseVersionType;
struct FileDesc2;
struct KeyDesc;

constexpr int kIndexMaxLevels = 60;   // an index has 1..59 levels
constexpr int kIndexMaxKey = 219;     // stored key bytes at most
constexpr int kSplitOffset = 292;

struct D4Atom {
  int32_t child = -1;
  int32_t count = 1;
  int32_t recid = 0;
  uint16_t keyLength = 0;            // K; 0: the key is not stored
  std::vector<uint8_t> payload;      // P bytes: the key, then a simple form
  int8_t link = -1;                  // while a change is worked out: 0 the
                                     // node below, 1 its split sibling
  int size() const { return 16 + int(payload.size()); }
};

struct D4Node {
  std::vector<D4Atom> atoms;
  int32_t total = 0;
  int bytes() const;
  void recount();
};

// The atoms of a node as found in its bytes: offsets[i] is where atom i
// starts. At most 31 atoms fit in a node (16-byte headers in 496 bytes).
constexpr int kIndexNodeMaxAtoms = 31;
struct D4NodeView {
  int count = 0;
  int32_t total = 0;
  uint16_t offsets[kIndexNodeMaxAtoms] = {};
};
// Checks a node's bytes (the one place a node read from the file is
// decoded): atom count, atoms inside 504 bytes, K <= P, atoms of the kind
// of the level, total count the sum of the atom counts. False (why set)
// when it is malformed.
bool D4DecodeNode(const uint8_t* bytes, bool leaf, D4NodeView& out, const char** why);
// Parses a node read from the file; false (why set) when it is malformed.
bool D4ParseNode(const uint8_t* bytes, bool leaf, D4Node& out, const char** why);
void D4WriteNode(const D4Node& node, uint8_t* out);
// Reads and checks a node; damage reported, false when it is bad.
bool D4ReadNode(DiskPtr dp, bool leaf, D4Node& out, DataBaseVersionType* v, bool quiet = false);
// Reads and checks a node into 504 bytes without parsing its atoms (the
// cursors' read); damage reported unless quiet, false when it is bad.
// note, when given, is set to the slot the bytes came from.
bool D4ReadNodeBytes(DiskPtr dp, bool leaf, uint8_t* bytes, D4NodeView& view, DataBaseVersionType* v,
                     bool quiet = false, D4SlotNote* note = nullptr);

// A tree: its number of levels and its root.
struct D4Tree {
  int32_t levels = 1;
  DiskPtr root = kNoDp;
};

// Compares the search key with an atom: negative when the key sorts first.
// leaf: the atom is in a leaf (equality counts as found). Sets *failed on
// damage.
using D4AtomCompare = std::function<int(const D4Atom& atom, bool leaf, bool* failed)>;

enum class D4TreeResult { kOk, kDuplicate, kNotFound, kWrongRecord, kDamaged, kTooDeep, kNoSplit };

// Inserts an atom (a leaf atom) at its place. Duplicates (equal whole keys)
// are refused unchanged.
D4TreeResult D4TreeInsert(D4Tree& tree, const D4AtomCompare& cmp, const D4Atom& atom, DataBaseVersionType* v);
// Removes the leaf atom whose key compares equal and whose record id is
// recid; frees nodes that became empty and lowers the root while it has a
// single child.
D4TreeResult D4TreeDelete(D4Tree& tree, const D4AtomCompare& cmp, int32_t recid, DataBaseVersionType* v);

// As D4TreeInsert and D4TreeDelete, at the place a cursor found: at is
// seated by D4CursorSeek with dir 1 on the atom's whole key over the tree
// as it is now (compare: what the seek gave), so the search path is not
// walked again. After a change at stays over the changed tree between
// entries (kBetween), its levels naming the nodes that lie there now and
// holding copies only of those patched in place (the leaf notes no slot,
// so a seek reads it anew) when every inner node took the change as such
// a patch; otherwise, or when the change took the general path, it is
// left kInvalid; a refused change leaves it as it was.
D4TreeResult D4TreeInsertAt(D4Tree& tree, D4Cursor& at, int compare, const D4Atom& atom,
                            DataBaseVersionType* v);
D4TreeResult D4TreeDeleteAt(D4Tree& tree, D4Cursor& at, int compare, int32_t recid, DataBaseVersionType* v);

// The result of a descent.
struct D4Found {
  bool ok = false;            // false: a node could not be read
  int position = -1;          // in the leaf, -1 none
  int compare = -1;           // the last comparison at the leaf position
  int32_t logical = 0;        // logical number of the entry at position
  int32_t leafFirst = 0;      // logical number of the leaf's first atom
  DiskPtr leafDp = kNoDp;
  D4Node leaf;
};
// Descends by key. dir 1 forward: the atom that compares equal or the last
// one before the first greater; dir -1: the last atom not greater.
D4Found D4TreeFind(const D4Tree& tree, const D4AtomCompare& cmp, int dir, DataBaseVersionType* v);
// Descends to entry n (1-based); position -1 when there is none.
D4Found D4TreeLogical(const D4Tree& tree, int32_t n, DataBaseVersionType* v, bool quiet);
// The number of entries (the root's total count); -1 when unreadable.
int32_t D4TreeCount(const D4Tree& tree, DataBaseVersionType* v);
// Stores an empty node; its pointer or -1.
DiskPtr D4NewEmptyNode(DataBaseVersionType* v);
// Gives back every node of the tree.
void D4TreeFree(const D4Tree& tree, DataBaseVersionType* v);

// A leaf entry of a tree built at once: its stored key bytes (the whole
// payload: no simple form) and record id.
struct D4BuildEntry {
  const uint8_t* key = nullptr;
  int32_t recid = 0;
  uint16_t length = 0;
};
// Builds a tree bottom-up from entries in ascending key order, none equal:
// full leaves, then full nodes on each level above (the first key of each
// node below), each stored as it is completed, so the nodes come one after
// the other. The root is written over the node at rootAt (the empty root
// of the index, rewritten as a change of it is), so that no sector the
// transaction took is left unwritten. The tree is an ordinary one: every
// operation takes it as it takes a tree grown by inserts. False, nothing
// stored, when there are no entries or a key is longer than an index
// stores.
bool D4TreeBuild(const std::vector<D4BuildEntry>& entries, DiskPtr rootAt, D4Tree* out, DataBaseVersionType* v);
