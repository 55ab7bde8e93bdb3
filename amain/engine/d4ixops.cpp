#include "engine/d4ixops.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4langstate.h"
#include "engine/d4btree.h"
#include "engine/d4bulkindex.h"
#include "engine/d4cursor.h"
#include "engine/d4damage.h"
#include "engine/d4desc.h"
#include "engine/d4hooks.h"
#include "engine/d4index.h"
#include "engine/d4item.h"
#include "engine/d4ixdump.h"
#include "engine/d4key.h"
#include "engine/d4keycmp.h"
#include "engine/d4open.h"
#include "engine/d4pack.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

namespace {

// Switches to an index's language mode for the scope.
class LangScope {
 public:
  LangScope() {
    m4LangState* s = CurrentLangState();
    saved_ = s ? s->langMode : 0;
  }
  void use(int mode) {
    if (mode != saved_) {
      gEngineHooks.setCollation(mode);
      changed_ = true;
    }
  }
  ~LangScope() {
    if (changed_) gEngineHooks.setCollation(saved_);
  }
  LangScope(const LangScope&) = delete;

 private:
  int saved_ = 0;
  bool changed_ = false;
};

// The search key: a copy of the given bytes (on the stack when short), or
// the key built from the image into room of its own on the stack. No
// allocation for the keys of ordinary indexes.
class SearchKey {
 public:
  bool fromImage = false;
  bool make(FileDesc2* fd, KeyDesc* kd, const void* key, int keyLength) {
    if (keyLength > 0 || !fd) {
      size_ = keyLength > 0 ? keyLength : 0;
      const uint8_t* b = static_cast<const uint8_t*>(key);
      if (size_ <= int(sizeof short_)) {
        if (size_ > 0) std::memcpy(short_, b, size_t(size_));
        data_ = short_;
      } else {
        long_.assign(b, b + size_);
        data_ = long_.data();
      }
    } else {
      fromImage = true;
      // The key AllocAndBuildKey would give, without its handle.
      size_ = BuildKey(fd, kd, key, built_, nullptr, kBuildKeyMax);
      data_ = built_;
    }
    return kd && size_ >= kd->segCount && kd->segCount > 0;
  }
  const uint8_t* data() const { return data_; }
  int size() const { return size_; }
  bool same(const std::vector<uint8_t>& b) const {
    return int(b.size()) == size_ && (size_ == 0 || std::memcmp(b.data(), data_, size_t(size_)) == 0);
  }

 private:
  const uint8_t* data_ = nullptr;
  int size_ = 0;
  uint8_t short_[256];
  std::vector<uint8_t> long_;
  uint8_t built_[kBuildKeyMax + 8];  // a key's padding may pass its limit by three bytes
};

D4Tree TreeOf(const KeyMasterArrType& k) {
  D4Tree t;
  t.levels = k.levels;
  t.root = k.root;
  return t;
}

void FillSimple(FileDesc2* fd, const uint8_t* atom, void* image) {
  if (!fd || !fd->simple || !image) return;
  int k = D4AtomKeyLength(atom);
  if (!D4SimpleRecordUnpack(fd, image, D4AtomPayload(atom) + k, int32_t(D4AtomPayloadLength(atom)) - k))
    DBDamSoftTrace("simple record in an index entry does not read");
}

// The search key of a descent, compared on the atoms' bytes. What the
// in-place comparison of ProbeCompare takes from the key and its
// descriptor is worked out once per descent, not once per atom.
struct KeyProbe {
  FileDesc2* fd;
  KeyDesc* kd;
  const uint8_t* key;
  int segments;
  int dir;
  int match;
  // In place: the key has segments and is compared in key order. count
  // the key's segments, last the length byte compared (the last of the
  // segments compared), equalResult an inner atom's answer when the
  // compared bytes are equal.
  bool inPlace = false;
  int count = 0;
  int last = 0;
  int equalResult = 0;
  KeyProbe(FileDesc2* f, KeyDesc* k, const uint8_t* bytes, int segs, int direction, int how)
      : fd(f), kd(k), key(bytes), segments(segs), dir(direction), match(how) {
    count = kd ? kd->segCount : 0;
    inPlace = count > 0 && match != kIxMatchList;
    const bool partial = segments >= 1 && segments < count;
    last = (partial ? segments : count) - 1;
    equalResult = partial ? -dir : 0;
  }
};

// The order of two byte strings of the same length: memcmp's sign, taken
// eight bytes at a time and then four (key texts are short, and a number's
// key is four bytes; a library call costs more than the comparison).
int CompareKeyBytes(const uint8_t* a, const uint8_t* b, int length) {
  int i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  if (i + 4 <= length) {
    uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
    i += 4;
  }
  for (; i < length; i++)
    if (a[i] != b[i]) return int(a[i]) - int(b[i]);
  return 0;
}

// A descent compares the probe with several atoms of each node it passes.
// An atom whose key is stored in it, compared in key order (not as a list
// match), is compared here in place, with D4IndexNodeCompare's results;
// every other atom (a key rebuilt from its record, bytes that do not hold
// the key they claim, which D4IndexNodeCompare reports) goes to it.
int ProbeCompare(const void* ctx, const uint8_t* atom, bool leaf, bool* failed) {
  const KeyProbe* p = static_cast<const KeyProbe*>(ctx);
  const int count = p->count;
  const int keyLength = D4Get16(atom + 14);
  if (p->inPlace && keyLength >= count) {
    const uint8_t* y = atom + kIndexAtomHeader;
    if (count + y[count - 1] <= keyLength) {
      const int dx = p->key[p->last], dy = y[p->last];
      const int length = dx < dy ? dx : dy;
      if (length > 0) {
        const int r = CompareKeyBytes(p->key + count, y + count, length);
        if (r != 0) return r;
      }
      if (dx != dy) return dx - dy;
      return leaf ? 0 : p->equalResult;
    }
  }
  return D4IndexNodeCompare(p->fd, p->key, p->kd, atom, p->segments, p->dir, leaf, p->match, failed);
}

// ---- The calling thread's index cursors ----
//
// Every read of an index leaves a cursor on the entry it found, noting the
// entry's full key, record id and logical number and the head's change
// stamp. A read of the logical number next to a cursor's, with the stamp
// unchanged, is a step along the leaf; a loop step from a cursor whose
// stamp moved (any change to that index since, from this thread or
// another) finds its place again by key and record id first, so a loop
// never reads an entry twice or skips one. Cursors are matched by version,
// index name, company and logical number; the least recently used is
// reused.
//
// A logical number names an entry only until the index changes, so after a
// change several cursors may stand at a loop's number on different
// entries. Loops start from a search and go on by loop steps; a read by
// logical number (a window's next and previous) leaves a cursor of its own
// and never moves a loop's. A loop step goes on from a loop's cursor at
// its number when there is one, so a read in the loop's body cannot make
// it skip an entry or read one twice.

struct IndexCursor {
  DataBaseVersionType* v = nullptr;
  uint64_t vSerial = 0;  // v's serial when the cursor was given to it
  int company = -1;
  unsigned char name[kMaxFullKeyName + 2] = {};
  uint64_t stamp = 0;
  int slot = 0;  // the version's head slot stamp was noted from
  uint64_t used = 0;
  // The full key of the entry the cursor stands on: in the leaf bytes the
  // cursor holds (stored keys), else rebuilt into key when noted.
  bool keyKnown = false;
  bool keyInLeaf = false;
  std::vector<uint8_t> key;
  int32_t recid = -1;
  int32_t logical = 0;        // -1: the cursor stands on no noted entry
  bool loop = false;          // placed by a search or a loop step
  // The last whole-key seek (dir 1, exact match) of the cursor: its key,
  // its comparison and the head's stamp then. A store or delete of that
  // key with the stamp unchanged writes on this path without a descent.
  bool probeKnown = false;
  std::vector<uint8_t> probe;
  int probeCompare = 0;
  uint64_t probeStamp = 0;
  D4Cursor tree;
};

// Loops and reads in key order use the main pool; whole-key look-ups and
// the seeks of stores and deletes (the unique checks of every write) take
// their own small pool, so that writes inside a loop do not push the
// loop's cursor out.
constexpr int kThreadCursors = 16;
constexpr int kThreadProbes = 8;
thread_local std::array<IndexCursor, kThreadCursors> tCursors;
thread_local std::array<IndexCursor, kThreadProbes> tProbes;
thread_local uint64_t tCursorClock = 0;
thread_local IndexCursor* tLastFound = nullptr;  // checked first
thread_local IndexCursor* tLastProbe = nullptr;  // the last whole-key look-up noted

// Two length-byte names alike, eight bytes at a time (index names are
// short; a library call costs more than the comparison).
inline bool SameName(const unsigned char* a, const unsigned char* b) {
  const int size = a[0] + 1;  // with the length byte
  if (a[0] != b[0]) return false;
  if (size < 8) {
    for (int i = 1; i < size; i++)
      if (a[i] != b[i]) return false;
    return true;
  }
  auto word = [](const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  for (int i = 0; i + 8 < size; i += 8)
    if (word(a + i) != word(b + i)) return false;
  return word(a + size - 8) == word(b + size - 8);  // the last eight, overlapping
}

bool SameIndex(const IndexCursor& c, DataBaseVersionType* v, const unsigned char* name, int company) {
  return c.v == v && c.vSerial == v->serial && c.company == company && SameName(c.name, name);
}

// A cursor standing on entry logical of the index; forLoop: a loop's
// cursor first, the most recently used of them. recid (>= 0) is the record
// id the loop read last: only a cursor that noted that entry is taken, so
// that a search or another loop in the loop's body that lands on the
// loop's number after the index changed does not take the loop's place.
IndexCursor* FindCursor(DataBaseVersionType* v, const unsigned char* name, int company, int32_t logical,
                        bool forLoop, int32_t recid = -1) {
  IndexCursor* last = tLastFound;
  if (last && last->tree.state == D4Cursor::kOn && last->logical == logical && (!forLoop || last->loop) &&
      (recid < 0 || last->recid == recid) && SameIndex(*last, v, name, company)) {
    last->used = ++tCursorClock;
    return last;
  }
  IndexCursor* best = nullptr;
  for (auto* pool : {&tCursors[0], &tProbes[0]})
    for (int i = 0, n = pool == &tCursors[0] ? kThreadCursors : kThreadProbes; i < n; i++) {
      IndexCursor& c = pool[i];
      if (c.tree.state != D4Cursor::kOn || c.logical != logical || (recid >= 0 && c.recid != recid) ||
          !SameIndex(c, v, name, company))
        continue;
      bool better = !best || (forLoop && c.loop != best->loop ? c.loop : c.used > best->used);
      if (better) best = &c;
    }
  if (best) {
    best->used = ++tCursorClock;
    tLastFound = best;
  }
  return best;
}

IndexCursor& TakeCursor(DataBaseVersionType* v, const unsigned char* name, int company,
                        const D4Cursor* seekFrom = nullptr);

// The cursor the thread used last when it stands on entry logical of the
// index (forLoop and recid as for FindCursor) over the tree as it is: its
// version's head slot still holds the stamp the cursor noted. A slot gets a
// new stamp whenever it is filled again and whenever its tree changes, so
// an equal stamp is the same head over an unchanged tree, and the step
// needs no look-up of the head by name. Null when any of that does not
// hold; the caller then goes the general way.
inline IndexCursor* QuickCursor(DataBaseVersionType* v, const unsigned char* name, int company, int32_t logical,
                                bool forLoop, int32_t recid) {
  IndexCursor* c = tLastFound;
  if (!c || c->tree.state != D4Cursor::kOn || c->logical != logical || (forLoop && !c->loop) ||
      (recid >= 0 && c->recid != recid) || c->stamp == 0 || c->slot <= 0 || c->slot > v->readySlots)
    return nullptr;
  const KeyMasterArrType& head = v->keyMasterArr[c->slot];
  if (head.stamp != c->stamp || head.segment < 0 || !SameIndex(*c, v, name, company)) return nullptr;
  c->used = ++tCursorClock;
  return c;
}
// The same for a read by logical number n: the cursor on n - 1, n + 1 or n.
inline IndexCursor* QuickNear(DataBaseVersionType* v, const unsigned char* name, int company, int32_t n) {
  const IndexCursor* c = tLastFound;
  if (!c) return nullptr;
  const int32_t at = c->logical;
  if (at != n - 1 && at != n + 1 && at != n) return nullptr;
  return at > 0 ? QuickCursor(v, name, company, at, false, -1) : nullptr;
}

// The place of a loop whose cursor is no longer where the loop left it
// (pushed out by other reads, or standing at another number since the
// index changed): a cursor on the record id's entry of the index, noted
// at whatever number, else the entry found again by the record's key and
// id (while the record is there). The record id names one entry of an
// index, so the loop goes on from its own record rather than from its
// number, which other changes may have given to another entry. Null when
// the record is gone and no cursor noted it.
IndexCursor* FindLoopEntry(FileDesc2* fd, KeyDesc* kd, DataBaseVersionType* v, const unsigned char* name,
                           int company, int32_t recid) {
  IndexCursor* best = nullptr;
  for (IndexCursor& c : tCursors) {
    if (c.tree.state != D4Cursor::kOn || c.recid != recid || !c.keyKnown || !SameIndex(c, v, name, company))
      continue;
    if (!best || c.used > best->used) best = &c;
  }
  if (best) {
    best->used = ++tCursorClock;
    return best;
  }
  std::vector<uint8_t> key;
  if (!D4RecordKey(fd, kd, recid, key)) return nullptr;
  IndexCursor& c = TakeCursor(v, name, company);
  c.key = std::move(key);
  c.keyKnown = true;
  c.keyInLeaf = false;
  c.recid = recid;
  c.stamp = 0;  // not placed yet: Restore seeks it
  c.tree.state = D4Cursor::kOn;
  return &c;
}

// The least recently used cursor of a pool, given to the index. seekFrom:
// the path the seek about to run takes its levels from (KnownPath's
// answer); when that is the taken cursor's own, its tree keeps its state,
// so that the seek takes the path as any other placed one, instead of
// proving again level by level a path it knew sound a moment ago. The
// seek prepares the cursor itself.
template <size_t N>
IndexCursor& TakeCursor(std::array<IndexCursor, N>& pool, DataBaseVersionType* v, const unsigned char* name,
                        int company, bool sameIndexFirst = false, const D4Cursor* seekFrom = nullptr) {
  // A seek by the cursor that last went down the same index takes the
  // levels it still holds as they read now without copying them; that
  // cursor already names the index.
  IndexCursor* old = nullptr;
  if (sameIndexFirst)
    for (IndexCursor& c : pool)
      if (SameIndex(c, v, name, company) && (!old || c.used > old->used)) old = &c;
  if (!old) {
    old = &pool[0];
    for (IndexCursor& c : pool)
      if (c.used < old->used) old = &c;
    old->v = v;
    old->vSerial = v->serial;
    old->company = company;
    int n = name[0] > kMaxFullKeyName ? kMaxFullKeyName : name[0];
    old->name[0] = uint8_t(n);
    std::memcpy(old->name + 1, name + 1, size_t(n));
  }
  old->used = ++tCursorClock;
  old->keyKnown = false;
  old->probeKnown = false;
  old->logical = -1;
  old->slot = 0;
  old->stamp = 0;
  old->loop = false;
  if (&old->tree != seekFrom) old->tree.state = D4Cursor::kInvalid;
  return *old;
}
IndexCursor& TakeCursor(DataBaseVersionType* v, const unsigned char* name, int company,
                        const D4Cursor* seekFrom) {
  return TakeCursor(tCursors, v, name, company, false, seekFrom);
}

// Notes the entry the cursor's tree stands on (state kOn), over the tree
// of head slot `slot` of the cursor's version.
inline void NoteEntry(IndexCursor& c, int slot, FileDesc2* fd, KeyDesc* kd) {
  const uint8_t* atom = D4CursorAtom(c.tree);
  c.stamp = c.v->keyMasterArr[slot].stamp;
  c.slot = slot;
  c.recid = D4AtomRecid(atom);
  c.logical = D4CursorLogical(c.tree);
  c.keyInLeaf = D4AtomKeyLength(atom) > 0;
  c.keyKnown = c.keyInLeaf || D4AtomKey(fd, kd, atom, c.key);
  c.probeKnown = false;
}

// NoteEntry after a step or a seek by number: the index's language mode is
// set only when the entry's key must be rebuilt from its record (a key
// stored in the atom is taken as it is).
void NoteRebuilt(IndexCursor& c, const KeyMasterArrType& head, int slot, FileDesc2* fd, KeyDesc* kd) {
  LangScope lang;
  lang.use(head.langMode);
  NoteEntry(c, slot, fd, kd);
}
inline void NoteStep(IndexCursor& c, const KeyMasterArrType& head, int slot, FileDesc2* fd, KeyDesc* kd) {
  if (D4AtomKeyLength(D4CursorAtom(c.tree)) > 0) NoteEntry(c, slot, fd, kd);
  else NoteRebuilt(c, head, slot, fd, kd);
}

// Places the cursor's tree again where its noted entry stands in the index
// as it is now: on it when it is still there, else in the gap where its
// key and record id would sort. False when that cannot be done (damage, or
// a key that could not be noted).
bool Restore(IndexCursor& c, int slot, FileDesc2* fd, KeyDesc* kd, DataBaseVersionType* v) {
  const KeyMasterArrType& head = v->keyMasterArr[slot];
  c.probeKnown = false;
  if (!c.keyKnown) return false;
  if (c.keyInLeaf) {
    // The seek below reads over the leaf bytes the key is in.
    const uint8_t* atom = D4CursorAtom(c.tree);
    c.key.assign(D4AtomPayload(atom), D4AtomPayload(atom) + D4AtomKeyLength(atom));
    c.keyInLeaf = false;
  }
  if (int(c.key.size()) < kd->segCount) return false;
  KeyProbe probe{fd, kd, c.key.data(), 0, 1, kIxMatchEqual};
  int compare;
  if (!D4CursorSeek(c.tree, TreeOf(head), ProbeCompare, &probe, 1, &compare, v)) return false;
  if (c.tree.state == D4Cursor::kOn) {
    D4CursorLevel& leaf = c.tree.path.back();
    int32_t recid = D4AtomRecid(D4CursorAtom(c.tree));
    // Entries with equal keys (one deleted, another stored since) sort by
    // record id.
    if (compare != 0 || recid < c.recid) c.tree.state = D4Cursor::kBetween;
    else if (recid > c.recid) {
      leaf.pos--;
      c.tree.state = D4Cursor::kBetween;
    }
  }
  c.stamp = head.stamp;
  c.slot = slot;
  return true;
}

// Whether cursor c, placed, knows the tree of head slot `slot` as it is
// now: its noted entry's stamp, or its last whole-key seek's, is the
// head's (stamps are never given twice).
inline bool KnowsTree(const IndexCursor& c, DataBaseVersionType* v, int slot, const KeyMasterArrType& head) {
  return c.v == v && c.vSerial == v->serial &&
         (c.tree.state == D4Cursor::kOn || c.tree.state == D4Cursor::kBetween) &&
         ((c.stamp == head.stamp && c.slot == slot) || (c.probeKnown && c.probeStamp == head.stamp));
}

// A cursor of this thread that knows the tree of head slot `slot` as it is
// now, else the one most recently used over a tree of the same root, or
// null: a seek takes the nodes of its path from it that still read as it
// read them (after a change to the tree its root and inner nodes are
// mostly unchanged). Seeks that follow each other mostly go down one
// index: the thread's last whole-key probe and the last cursor found are
// looked at first, and the more recent of them that knows the tree is
// taken without a look at the others (any cursor over the unchanged tree
// serves; the most recent mostly holds the nearest leaf). Else the most
// recently used of all that know it.
const D4Cursor* KnownPath(DataBaseVersionType* v, int slot, const KeyMasterArrType& head) {
  const IndexCursor* recent = nullptr;
  for (const IndexCursor* c : {tLastProbe, tLastFound})
    if (c && KnowsTree(*c, v, slot, head) && (!recent || c->used > recent->used)) recent = c;
  if (recent) return &recent->tree;
  const IndexCursor* best = nullptr;
  const IndexCursor* sameRoot = nullptr;
  auto consider = [&](const IndexCursor& c) {
    if (c.v != v || c.vSerial != v->serial || (c.tree.state != D4Cursor::kOn && c.tree.state != D4Cursor::kBetween))
      return;
    if (!((c.stamp == head.stamp && c.slot == slot) || (c.probeKnown && c.probeStamp == head.stamp))) {
      // The tree is looked at only for a cursor of the same head slot: a
      // cursor's tree lies lines away from the fields above.
      if (c.slot == slot && (!sameRoot || c.used > sameRoot->used) && c.tree.tree.root == head.root &&
          c.tree.tree.levels == head.levels)
        sameRoot = &c;
      return;
    }
    if (!best || c.used > best->used) best = &c;
  };
  for (const IndexCursor& c : tCursors) consider(c);
  for (const IndexCursor& c : tProbes) consider(c);
  if (!best) best = sameRoot;
  return best ? &best->tree : nullptr;
}

// The cursor whose last whole-key seek was for key over the index as it is
// now, else a cursor newly seated by that key. Null on damage.
IndexCursor* SeekForWrite(FileDesc2* fd, KeyDesc* kd, const unsigned char* name, int slot, const SearchKey& key,
                          int company, DataBaseVersionType* v, int* compare) {
  const KeyMasterArrType& head = v->keyMasterArr[slot];
  for (IndexCursor& c : tProbes)
    if (c.probeKnown && c.probeStamp == head.stamp && SameIndex(c, v, name, company) && key.same(c.probe) &&
        (c.tree.state == D4Cursor::kOn || c.tree.state == D4Cursor::kBetween)) {
      *compare = c.probeCompare;
      c.used = ++tCursorClock;
      return &c;
    }
  const D4Cursor* known = KnownPath(v, slot, head);
  IndexCursor& c = TakeCursor(tProbes, v, name, company, true, known);
  KeyProbe probe{fd, kd, key.data(), 0, 1, kIxMatchEqual};
  if (!D4CursorSeek(c.tree, TreeOf(head), ProbeCompare, &probe, 1, compare, v, known)) return nullptr;
  return &c;
}

// The cursor of a store or delete after the change: its key's seek is
// spent, and its path is kept (over the changed tree of head slot `slot`,
// as D4TreeInsertAt leaves it) only for a change that went through; the
// next seek of the tree takes the inner nodes it holds as they read now.
void KeepChangedPath(IndexCursor* at, D4TreeResult r, int slot) {
  if (!at) return;
  at->probeKnown = false;
  at->slot = slot;
  if (r != D4TreeResult::kOk) at->tree.state = D4Cursor::kInvalid;
}

// The entry the cursor stands on as the operation's result.
void Result(IndexCursor& c, FileDesc2* fd, void* image, int32_t* recid, int32_t* logical) {
  *recid = c.recid;
  if (logical) *logical = c.logical;
  FillSimple(fd, D4CursorAtom(c.tree), image);
}

std::string Text(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

void LogDbLine(FileDesc2* fd, KeyDesc* kd, const unsigned char* name) {
  D4LogRecordAndKey(fd, kd);
  std::string line = "DB-LOG fullkeyname =  " + Text(name);
  if (kd) line += " kdp->textstart = " + Text(kd->name);
  LogCText(line.c_str(), kVerbosity(3), nullptr);
}

// Entry n of the index in head slot `slot`, read down from the root by a
// new cursor.
bool SeekLogical(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t n, int32_t* recid, void* image,
                 int company, int slot, DataBaseVersionType* v, bool quiet) {
  IndexCursor* c = &TakeCursor(v, name, company);
  if (!D4CursorSeekLogical(c->tree, TreeOf(v->keyMasterArr[slot]), n, v, quiet)) {
    if (!quiet) {
      DBDamSoftTrace("D4IndexLogGetRecidAndNod failed");
      LogDbLine(fd, kd, name);
    }
    return false;
  }
  if (c->tree.state != D4Cursor::kOn) return true;
  NoteStep(*c, v->keyMasterArr[slot], slot, fd, kd);
  tLastFound = c;
  Result(*c, fd, image, recid, nullptr);
  return true;
}

}  // namespace

int BuildSequenceKey(uint8_t* out, m4sequence seq) {
  out[0] = 8;
  D4Put64(out + 1, uint64_t(seq));
  out[9] = out[10] = out[11] = 0;
  return 12;
}

bool D4IndexSearch(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, const void* key, int segments, int match,
                   int dir, int32_t* recid, int32_t* logical, void* image, int keyLength, int company,
                   DataBaseVersionType* v) {
  *recid = -1;
  if (logical) *logical = 0;
  int keptMode = 0;
  if (D4BulkIndexesKept() && D4BulkIndexLangMode(name, company, v, &keptMode)) {
    // An index whose entries are kept in memory answers a whole-key
    // look-up that finds nothing; any other look-up builds its tree.
    const bool whole = kd && !(segments >= 1 && segments < kd->segCount) && dir == 1 && match == kIxMatchEqual;
    if (whole) {
      LangScope lang;
      lang.use(keptMode);
      SearchKey sk;
      if (!sk.make(fd, kd, key, keyLength)) return true;  // a key that cannot be built finds nothing
      if (D4BulkIndexFindsNothing(name, kd, sk.data(), sk.size(), company, v, recid)) return true;
    } else {
      D4BulkIndexBuild(name, company, v);
    }
  }
  int slot;
  if (!FindIndexHeadUC(name, kd, false, false, company, &slot, v)) return true;
  KeyMasterArrType& head = v->keyMasterArr[slot];
  LangScope lang;
  lang.use(head.langMode);
  SearchKey sk;
  if (!sk.make(fd, kd, key, keyLength)) return true;  // a key that cannot be built finds nothing
  int count = kd->segCount;
  bool partial = segments >= 1 && segments < count;
  int n = partial ? segments : 0;
  head.lastLeaf = kNoDp;
  bool wholeKey = n == 0 && dir == 1 && match == kIxMatchEqual;
  if (wholeKey) {
    // The last whole-key look-up again, over the index unchanged since (a
    // duplicate test followed by the write's own unique check, or a read
    // followed by a duplicate test): answered from the path it found.
    IndexCursor* last = tLastProbe;
    if (last && last->probeKnown && last->probeStamp == head.stamp && SameIndex(*last, v, name, company) &&
        sk.same(last->probe) &&
        (last->tree.state == D4Cursor::kOn || last->tree.state == D4Cursor::kBetween)) {
      last->used = ++tCursorClock;
      if (last->tree.state == D4Cursor::kOn && last->probeCompare == 0) Result(*last, fd, image, recid, logical);
      return true;
    }
  }
  const D4Cursor* known = KnownPath(v, slot, head);
  IndexCursor& c =
      wholeKey ? TakeCursor(tProbes, v, name, company, true, known) : TakeCursor(v, name, company, known);
  c.loop = true;  // a loop may go on from the entry found
  KeyProbe probe{fd, kd, sk.data(), n, dir, match};
  int compare;
  if (!D4CursorSeek(c.tree, TreeOf(head), ProbeCompare, &probe, dir, &compare, v, known)) {
    DBDamSoftTrace("FindKey failed");
    return false;
  }
  bool on = c.tree.state == D4Cursor::kOn;
  // A whole-key seek's path serves a store or delete of that key next.
  auto noteProbe = [&] {
    if (!wholeKey) return;
    c.probeKnown = true;
    c.probe.assign(sk.data(), sk.data() + sk.size());
    c.probeCompare = compare;
    c.probeStamp = head.stamp;
    tLastProbe = &c;
  };
  if (on && compare == 0) {
    NoteEntry(c, slot, fd, kd);
    Result(c, fd, image, recid, logical);
    noteProbe();
    return true;
  }
  if (match == kIxMatchEqual && (dir != 1 || !partial)) {
    noteProbe();
    return true;
  }
  if (dir == 1) {
    // The entry after the place found: the first at or after the key.
    D4Step step = D4CursorStep(c.tree, 1, v, false);
    if (step == D4Step::kDamaged) {
      DBDamSoftTrace("D4IndexLogicalGetRecid failed");
      LogDbLine(fd, kd, name);
      return false;
    }
    if (step == D4Step::kEnd) return true;
    if (match == kIxMatchEqual) {
      bool failed = false;
      KeyProbe equal{fd, kd, sk.data(), n, dir, kIxMatchEqual};
      int same = ProbeCompare(&equal, D4CursorAtom(c.tree), true, &failed);
      if (failed) return false;
      if (same != 0) {
        c.tree.state = D4Cursor::kInvalid;
        return true;
      }
    }
    NoteEntry(c, slot, fd, kd);
    Result(c, fd, image, recid, logical);
    return true;
  }
  if (on) {
    NoteEntry(c, slot, fd, kd);
    Result(c, fd, image, recid, logical);
  }
  return true;
}

bool D4IndexStore(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t recid, const void* key,
                  int keyLength, int company, DataBaseVersionType* v, const void* image) {
  // An import filling an empty index keeps its entries for a build.
  if ((D4BulkIndexesOpen() || D4BulkIndexesKept()) &&
      D4BulkIndexStore(fd, name, kd, recid, static_cast<const uint8_t*>(key), keyLength, company, v))
    return true;
  D4DiskHold();
  int slot;
  if (!FindIndexHeadUC(name, kd, true, true, company, &slot, v)) {
    DBDamSoftTrace("FindIndexHead failed");
    D4DiskFlush();
    return false;
  }
  KeyMasterArrType& head = v->keyMasterArr[slot];
  LangScope lang;
  lang.use(head.langMode);
  SearchKey sk;
  if (!sk.make(fd, kd, key, keyLength)) {
    LogCText("D4IndexStore: a key without segments is not stored", kVerbosity(3), nullptr);
    D4DiskFlush();
    return false;
  }
  // The entry to insert; its payload keeps its capacity from one store to
  // the next on this thread (nothing called below stores an index entry).
  thread_local D4Atom tAtom;
  D4Atom& atom = tAtom;
  std::vector<uint8_t> kept = std::move(atom.payload);
  atom = D4Atom();
  atom.payload = std::move(kept);
  atom.payload.clear();
  atom.recid = recid;
  int stored = sk.fromImage ? 0 : (keyLength > kIndexMaxKey ? kIndexMaxKey : keyLength);
  atom.keyLength = uint16_t(stored);
  atom.payload.assign(sk.data(), sk.data() + stored);
  if (fd && fd->simple) {
    uint8_t form[kMaxSimpleForm];
    int n = image ? D4SimpleRecordPack(fd, image, form) : 0;
    if (n < 0) {
      D4DiskFlush();
      return false;
    }
    atom.payload.insert(atom.payload.end(), form, form + n);
    atom.payload.resize((atom.payload.size() + 3) / 4 * 4, 0);
  }
  D4Tree tree = TreeOf(head);
  int compare = -1;
  IndexCursor* at = SeekForWrite(fd, kd, name, slot, sk, company, v, &compare);
  D4TreeResult r = at ? D4TreeInsertAt(tree, at->tree, compare, atom, v) : D4TreeResult::kDamaged;
  KeepChangedPath(at, r, slot);
  head.lastLeaf = kNoDp;
  head.stamp = D4NewIndexStamp();
  if (r == D4TreeResult::kDuplicate) {
    std::string keyText = "key: ";
    AppendKeyToString(kd, sk.data(), keyText);
    std::string line = "WARNING: FindIKey inserting duplicate key in index: " + std::string(fd ? fd->cname : "") +
                       ":" + (kd ? Text(kd->name) : std::string()) + " refused to protect the database";
    LogCText(line.c_str(), kVerbosity(3), nullptr);
    LogCText(keyText.c_str(), kVerbosity(3), nullptr);
    LogCText("dumping index:", kVerbosity(3), nullptr);
    D4PrintIndex(fd, name, company, kd);
  }
  if (r == D4TreeResult::kOk) {
    head.levels = tree.levels;
    head.root = tree.root;
    head.touchedf = 1;
  }
  D4DiskFlush();
  return r == D4TreeResult::kOk;
}

bool D4IndexDelete(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t recid, const void* key,
                   int keyLength, int company, DataBaseVersionType* v) {
  D4DiskHold();
  int slot;
  if (!FindIndexHeadUC(name, kd, false, true, company, &slot, v)) {
    DBDamTrace("D4IndexDelete no indexhead");
    LogDbLine(fd, kd, name);
    D4DiskFlush();
    return false;
  }
  KeyMasterArrType& head = v->keyMasterArr[slot];
  LangScope lang;
  lang.use(head.langMode);
  SearchKey sk;
  if (!sk.make(fd, kd, key, keyLength)) {
    D4DiskFlush();
    return false;
  }
  D4Tree tree = TreeOf(head);
  int compare = -1;
  IndexCursor* at = SeekForWrite(fd, kd, name, slot, sk, company, v, &compare);
  D4TreeResult r = at ? D4TreeDeleteAt(tree, at->tree, compare, recid, v) : D4TreeResult::kDamaged;
  KeepChangedPath(at, r, slot);
  head.lastLeaf = kNoDp;
  head.stamp = D4NewIndexStamp();
  if (r == D4TreeResult::kNotFound || r == D4TreeResult::kWrongRecord) {
    std::string keyText = "looking for: ";
    AppendKeyToString(kd, sk.data(), keyText);
    LogCText(keyText.c_str(), kVerbosity(3), nullptr);
    LogCText(("in index: " + Text(name)).c_str(), kVerbosity(3), nullptr);
    if (r == D4TreeResult::kNotFound && D4E().journalApplying) {
      std::string w = "Warning! entry not found while deleting record from index, skipping " +
                      std::string(fd ? fd->cname : "");
      M4Trace(w.c_str(), nullptr, M4NoType);
    } else {
      const char* what = r == D4TreeResult::kNotFound ? "D4IndexDelete found no record"
                                                      : "D4IndexDelete found wrong record";
      LogCText((std::string(what) + ", now dumping index:").c_str(), kVerbosity(3), nullptr);
      D4PrintIndex(fd, name, company, kd);
      LogDbLine(fd, kd, name);
      DBDamTrace(what);
    }
  }
  if (r == D4TreeResult::kOk) {
    head.levels = tree.levels;
    head.root = tree.root;
    head.touchedf = 1;
  }
  D4DiskFlush();
  return r == D4TreeResult::kOk;
}

bool D4SequenceIndexStore(FileDesc2* fd, KeyDesc* kd, int32_t recid, m4sequence seq, int company,
                          DataBaseVersionType* v) {
  unsigned char name[kMaxFullKeyName + 1];
  if (!GetFullKey(fd, kd->name, name, company)) return false;
  uint8_t key[12];
  return D4IndexStore(fd, name, kd, recid, key, BuildSequenceKey(key, seq), company, v);
}

bool D4SequenceIndexDelete(FileDesc2* fd, KeyDesc* kd, int32_t recid, m4sequence seq, int company,
                           DataBaseVersionType* v) {
  unsigned char name[kMaxFullKeyName + 1];
  if (!GetFullKey(fd, kd->name, name, company)) return false;
  uint8_t key[12];
  return D4IndexDelete(fd, name, kd, recid, key, BuildSequenceKey(key, seq), company, v);
}

namespace {

// D4IndexLogicalGetRecid past its common case: a loop's cursor near n (the
// step is taken on a copy), a cursor found by number after looking the head
// up, or a seek from the root. c: the cursor QuickNear found, or null.
[[gnu::noinline]] bool LogicalGetRecidFrom(IndexCursor* c, FileDesc2* fd, const unsigned char* name, KeyDesc* kd,
                                           int32_t n, int32_t* recid, void* image, int company,
                                           DataBaseVersionType* v, bool quiet) {
  int slot = 0;
  if (c) {
    slot = c->slot;
  } else {
    if (!FindIndexHeadUC(name, kd, false, false, company, &slot, v)) return true;
    const KeyMasterArrType& head = v->keyMasterArr[slot];
    for (int32_t near : {n - 1, n + 1, n}) {
      c = near > 0 ? FindCursor(v, name, company, near, false) : nullptr;
      if (c && c->stamp == head.stamp) break;
      c = nullptr;
    }
  }
  if (c && c->logical != n && c->loop) {
    // A loop's cursor stays where the loop left it: the step is taken on a
    // copy.
    IndexCursor& copy = TakeCursor(v, name, company);
    copy.tree = c->tree;
    copy.logical = c->logical;
    c = &copy;
  }
  if (c && c->logical != n) {
    D4Step step = D4CursorStep(c->tree, n > c->logical ? 1 : -1, v, quiet);
    if (step == D4Step::kMoved) {
      NoteStep(*c, v->keyMasterArr[slot], slot, fd, kd);
      tLastFound = c;
    } else {
      c->tree.state = D4Cursor::kInvalid;
      if (step == D4Step::kEnd) return true;
      c = nullptr;
    }
  }
  if (!c) return SeekLogical(fd, name, kd, n, recid, image, company, slot, v, quiet);
  Result(*c, fd, image, recid, nullptr);
  return true;
}

}  // namespace

bool D4IndexLogicalGetRecid(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t n, int32_t* recid,
                            void* image, int company, DataBaseVersionType* v, bool quiet) {
  *recid = -1;
  if (n <= 0) return true;
  // A cursor on the entry before or after, over the index as it is: one
  // step. Logical numbers keep their meaning: any change since sends the
  // read down from the root.
  IndexCursor* c = QuickNear(v, name, company, n);
  if (!c || c->loop) return LogicalGetRecidFrom(c, fd, name, kd, n, recid, image, company, v, quiet);
  // The common case of a walk by number (the next or the previous entry,
  // or the same again): no look-up of the head.
  if (c->logical != n) {
    const D4Step step = D4CursorStep(c->tree, n > c->logical ? 1 : -1, v, quiet);
    if (step != D4Step::kMoved) {
      c->tree.state = D4Cursor::kInvalid;
      if (step == D4Step::kEnd) return true;
      return SeekLogical(fd, name, kd, n, recid, image, company, c->slot, v, quiet);
    }
    NoteStep(*c, v->keyMasterArr[c->slot], c->slot, fd, kd);
  }
  Result(*c, fd, image, recid, nullptr);
  return true;
}

bool D4IndexLoopStep(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int dir, int32_t from,
                     int32_t fromRecid, int32_t* recid, int32_t* logical, void* image, int company,
                     DataBaseVersionType* v, bool quiet) {
  *recid = -1;
  if (logical) *logical = 0;
  // The loop's cursor on the entry it read last, over the index as it is:
  // one step along the leaf, no look-up of the head.
  if (IndexCursor* c = from > 0 ? QuickCursor(v, name, company, from, true, fromRecid) : nullptr) {
    D4Step step = D4CursorStep(c->tree, dir, v, quiet);
    if (step == D4Step::kDamaged) {
      if (!quiet) LogDbLine(fd, kd, name);
      return false;
    }
    if (step == D4Step::kEnd) return true;
    NoteStep(*c, v->keyMasterArr[c->slot], c->slot, fd, kd);
    Result(*c, fd, image, recid, logical);
    return true;
  }
  int slot;
  if (!FindIndexHeadUC(name, kd, false, false, company, &slot, v)) return true;
  KeyMasterArrType& head = v->keyMasterArr[slot];
  LangScope lang;
  lang.use(head.langMode);
  IndexCursor* c = from > 0 ? FindCursor(v, name, company, from, true, fromRecid) : nullptr;
  if (!c && from > 0 && fromRecid >= 0 && !fd->simple) c = FindLoopEntry(fd, kd, v, name, company, fromRecid);
  if (c && c->stamp != head.stamp && !Restore(*c, slot, fd, kd, v)) {
    if (c->tree.state == D4Cursor::kInvalid && !quiet) DBDamSoftTrace("index cursor could not find its place");
    c->tree.state = D4Cursor::kInvalid;
    c = nullptr;
  }
  if (!c) {
    // No cursor there (a loop resumed elsewhere): by logical number.
    int32_t n = from + dir;
    if (n <= 0) return true;
    c = &TakeCursor(v, name, company);
    if (!D4CursorSeekLogical(c->tree, TreeOf(head), n, v, quiet)) {
      if (!quiet) LogDbLine(fd, kd, name);
      return false;
    }
    if (c->tree.state != D4Cursor::kOn) return true;
  } else {
    D4Step step = D4CursorStep(c->tree, dir, v, quiet);
    if (step == D4Step::kDamaged) {
      if (!quiet) LogDbLine(fd, kd, name);
      return false;
    }
    if (step == D4Step::kEnd) return true;
  }
  c->loop = true;
  NoteEntry(*c, slot, fd, kd);
  tLastFound = c;
  Result(*c, fd, image, recid, logical);
  return true;
}

int32_t D4IndexRecCnt(const unsigned char* name, KeyDesc* kd, int company, DataBaseVersionType* v) {
  int slot;
  if (!FindIndexHeadUC(name, kd, false, false, company, &slot, v)) return 0;
  int32_t n = D4TreeCount(TreeOf(v->keyMasterArr[slot]), v);
  return n < 0 ? 0 : n;
}
