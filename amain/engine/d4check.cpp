#include "engine/d4check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "base/m4alloc.h"
#include "base/pstring.h"
#include "engine/d4desc.h"
#include "engine/d4format.h"
#include "engine/d4btree.h"
#include "engine/d4hooks.h"
#include "engine/d4index.h"
#include "engine/d4segtree.h"
#include "base/m4langstate.h"
#include "engine/d4state.h"
#include "engine/d4ixops.h"
#include "engine/d4key.h"
#include "engine/d4pack.h"
#include "engine/d4item.h"
#include "files/f4file.h"
#include "values/m4pack.h"

namespace {

enum Owner : uint8_t {
  kFree0 = kOwnNothing,
  kReserved = kOwnReserved,
  kTreeNode = kOwnTreeNode,
  kItem = kOwnItem,
  kIndexNode = kOwnIndexNode,
  kFreePage = kOwnFreePage,
  kFreeEntry = kOwnFreeEntry,
};

const char* owner_name(uint8_t o) {
  static const char* const kNames[] = {"nothing", "header/bitmap", "tree node", "item", "index node",
                                       "free-list page", "free entry"};
  return o < 7 ? kNames[o] : "?";
}

struct SegInfo {
  DiskPtr dp;
  int32_t length;
  bool single;
};

// A typed chain read whole.
struct ChainData {
  int16_t type = 0;
  std::string name;
  m4sequence seq = 0;
  int16_t company = 0;
  std::vector<uint8_t> data;
};

// The leaf entries of one index and its language mode.
struct IndexInfo {
  int langMode = 0;
  std::vector<D4Atom> leaves;
};

// The file's sectors as stored, read in aligned runs. The walks read one
// sector at a time (some sectors in more than one walk), and a system call
// for each made most of the check's time; sectors written together lie
// together, so a run read once serves the next reads until another run
// takes its slot. A sector that the run's read did not bring (past the
// file's end, or in a run whose read failed) is read alone, so that an
// unreadable sector fails as it did when every sector was read alone.
class SectorRuns {
 public:
  static constexpr uint32_t kRunSectors = 32;  // 16 KiB a read
  static constexpr size_t kSlots = 512;        // 8 MiB kept at most

  void open(int file) {
    file_ = file;
    int64_t eof = F4GetEof(file);
    size_ = eof > 0 ? uint64_t(eof) : 0;
  }

  // Copies sector s as stored; false when it cannot be read.
  bool get(uint32_t s, uint8_t* out) {
    uint32_t run = s / kRunSectors;
    Slot& slot = slots_[run % kSlots];
    if (!slot.bytes || slot.run != run) load(slot, run);
    uint64_t at = uint64_t(s - run * kRunSectors) * kSectorSize;
    if (at + kSectorSize <= slot.valid) {
      std::memcpy(out, slot.bytes.get() + at, kSectorSize);
      return true;
    }
    return F4ReadPos(file_, out, uint64_t(s) * kSectorSize, kSectorSize) == 0;
  }

 private:
  struct Slot {
    uint32_t run = 0;
    uint64_t valid = 0;  // bytes read from the run's start
    std::unique_ptr<uint8_t[]> bytes;
  };

  void load(Slot& slot, uint32_t run) {
    if (!slot.bytes) slot.bytes = std::make_unique<uint8_t[]>(size_t(kRunSectors) * kSectorSize);
    slot.run = run;
    slot.valid = 0;
    uint64_t start = uint64_t(run) * kRunSectors * kSectorSize;
    if (start >= size_) return;
    uint64_t want = std::min<uint64_t>(uint64_t(kRunSectors) * kSectorSize, size_ - start);
    want -= want % kSectorSize;
    if (want > 0 && F4ReadPos(file_, slot.bytes.get(), start, int(want)) == 0) slot.valid = want;
  }

  int file_ = -1;
  uint64_t size_ = 0;
  Slot slots_[kSlots];
};

class Checker {
 public:
  explicit Checker(D4CheckResult& r) : r_(r) {}
  // Also checks these registers' records against their indexes, and the
  // "Blocks" index.
  void with_records(const std::vector<FileDesc2*>& registers) {
    extended_ = true;
    regs_ = registers;
  }
  // Index entries may hold any number: the trees are checked as trees.
  void form_only() { entriesAreRecords_ = false; }
  ~Checker() {
    if (F4IsValid(file_)) F4Close(file_);
  }

  void run(const char* path) {
    unsigned char p[256];
    size_t n = strnlen(path, 255);
    p[0] = uint8_t(n);
    std::memcpy(p + 1, path, n);
    if (F4OpenLocal(p, &file_, F4FILE_READ) != 0) return error("cannot open the file");
    uint8_t s0[kSectorSize];
    if (F4ReadPos(file_, s0, 0, kSectorSize) != 0) return error("cannot read the header");
    r_.opened = true;
    runs_.open(file_);
    std::memcpy(h_, s0 + kHeaderFileOffset, kHeaderSize);
    if (s0[0] || s0[1]) error("header bytes 0..1 are not zero");
    if (D4Get32(h_ + kHdrMarker) != 0xFFFFFFFFu) error("header marker is not -1");
    if (int32_t(D4Get32(h_ + kHdrVersion)) != kDBVerNr) error("format version is not 8532");
    plain_ = h_[kHdrPlainStorage] == 1;
    mode_ = int16_t(D4Get16(h_ + kHdrFreeMode));
    // Sectors taken from the end may never have been written; whatever the
    // trees reach must be readable, which the walks check.
    uint32_t end = D4DpSector(D4Get32(h_ + kHdrLogicalEnd));
    // An end the file cannot hold is damage, and the walks keep to the
    // file (a table of every sector the header names could take
    // gigabytes).
    const int64_t eof = F4GetEof(file_) > 0 ? F4GetEof(file_) : 0;
    if (!D4LogicalEndFits(end, uint64_t(eof))) {
      error("the logical end lies past what the file can hold");
      end = uint32_t(uint64_t(eof) / kSectorSize);
    }
    r_.sectors = end;
    owner_.assign(end, kFree0);
    if (end > 0) owner_[0] = kReserved;
    if (mode_ == kFreeModeBitmap) {
      for (uint32_t c = 0; c < end; c += kChunkSectors)
        for (uint32_t s = c; s < c + kChunkReserved && s < end; s++) owner_[s] = kReserved;
    } else if (mode_ != kFreeModeList) {
      error("unknown free-space mode");
    }
    walk_segment_tree();
    walk_index_of_indexes();
    if (mode_ == kFreeModeList) walk_free_list();
    else if (mode_ == kFreeModeBitmap) walk_bitmap();
    if (extended_) check_records();
    for (uint32_t s = 0; s < end; s++) {
      if (owner_[s] == kFree0) r_.leaked++;
      else if (owner_[s] == kFreeEntry || owner_[s] == kFreePage) r_.freeSectors += owner_[s] == kFreeEntry;
    }
    for (uint32_t s = 0; s < end; s++)
      if (owner_[s] != kFree0 && owner_[s] != kFreeEntry) r_.used++;
    r_.owner = std::move(owner_);
  }

 private:
  void error(const std::string& text) {
    if (r_.errors.size() < 100) r_.errors.push_back(text);
  }

  std::string at(DiskPtr dp) { return std::to_string(D4DpSector(dp)); }
  void ref(DiskPtr holder, uint16_t offset) { r_.refs.push_back({D4DpSector(holder), offset}); }

  bool read(DiskPtr dp, uint8_t* out) {
    uint32_t s = D4DpSector(dp);
    if (s == 0 || s >= owner_.size()) {
      error("pointer to sector " + at(dp) + " lies outside the file");
      return false;
    }
    if (!runs_.get(s, out)) {
      error("sector " + at(dp) + " cannot be read");
      return false;
    }
    if (!plain_) D4TransformIn(out, dp);
    return true;
  }

  bool MarkDiskPtr(DiskPtr dp, Owner o) {
    uint32_t s = D4DpSector(dp);
    if (s == 0 || s >= owner_.size()) {
      error(std::string(owner_name(o)) + " at sector " + at(dp) + " lies outside the file");
      return false;
    }
    if (owner_[s] != kFree0) {
      error("sector " + at(dp) + " is both " + owner_name(owner_[s]) + " and " + owner_name(o));
      return false;
    }
    owner_[s] = o;
    return true;
  }

  // A single-sector item: its data (at most 504 bytes) and length.
  bool read_single(DiskPtr dp, uint8_t* sector, int32_t* length) {
    if (!read(dp, sector)) return false;
    if (D4Get32(sector) != kNoDp) {
      error("sector " + at(dp) + " should hold a single-sector item");
      return false;
    }
    *length = int32_t(D4Get32(sector + 4));
    if (*length < 0 || *length > kSectorDataSize) {
      error("single-sector item at " + at(dp) + " has a bad length");
      return false;
    }
    return true;
  }

  // Claims an item's sectors; its length and kind.
  bool walk_item(DiskPtr dp, SegInfo* info) {
    uint8_t s[kSectorSize];
    if (!read(dp, s)) return false;
    info->dp = dp;
    if (D4Get32(s) == kNoDp) {
      info->single = true;
      info->length = int32_t(D4Get32(s + 4));
      if (info->length < 0 || info->length > kSectorDataSize) error("item at " + at(dp) + " has a bad length");
      return MarkDiskPtr(dp, kItem);
    }
    info->single = false;
    info->length = int32_t(D4Get32(s + 6));
    if (D4Get16(s + 4) != 1 || info->length < 0 || info->length > kMaxSegSize) {
      error("chain at " + at(dp) + " has a bad first sector");
      return false;
    }
    int64_t want = D4ChainSectors(info->length);
    DiskPtr cur = dp;
    for (int64_t k = 1;; k++) {
      if (!MarkDiskPtr(cur, kItem)) return false;
      DiskPtr link = D4Get32(s);
      if (k == want) {
        if (link != kChainEnd) error("chain at " + at(dp) + " does not end where its length says");
        return link == kChainEnd;
      }
      if (D4IsChainEnd(link)) {
        error("chain at " + at(dp) + " ends early");
        return false;
      }
      ref(cur, 0);
      if (!read(link, s)) return false;
      if (D4Get16(s + 4) != uint16_t(k + 1)) {
        error("chain at " + at(dp) + " numbers its sectors wrongly");
        return false;
      }
      cur = link;
    }
  }

  void walk_seg_node(DiskPtr dp, int level, int levels, int32_t expectedFirst) {
    uint8_t s[kSectorSize];
    int32_t length;
    if (!MarkDiskPtr(dp, kTreeNode) || !read_single(dp, s, &length)) return;
    const uint8_t* node = s + 8;
    int n = int16_t(D4Get16(node));
    if (n < 0 || n > kSegNodeEntries) return error("tree node at " + at(dp) + " has a bad entry count");
    if (level > 1 && n == 0) error("empty tree node at " + at(dp) + " below the root");
    for (int i = 0; i < n; i++) {
      DiskPtr p = D4Get32(node + 4 + 8 * i);
      int32_t key = int32_t(D4Get32(node + 8 + 8 * i));
      ref(dp, 8 + 4 + 8 * i);
      if (i == 0 && expectedFirst >= 0 && key != expectedFirst)
        error("tree node at " + at(dp) + " does not start with its parent's key");
      if (level >= levels) {
        if (haveKey_ && key <= lastKey_) error("segment numbers do not ascend at " + at(dp));
        haveKey_ = true;
        lastKey_ = key;
        SegInfo info{};
        if (walk_item(p, &info)) {
          segs_[key] = info;
          r_.segments++;
        }
      } else {
        walk_seg_node(p, level + 1, levels, key);
      }
    }
  }

  void walk_segment_tree() {
    int32_t levels = int32_t(D4Get32(h_ + kHdrSegLevels));
    DiskPtr root = D4Get32(h_ + kHdrSegRoot);
    if (root == kNoDp) return error("the segment tree has no root");
    if (levels < 1 || levels > kSegMaxLevels) return error("the segment tree has a bad level count");
    r_.refs.push_back({0, uint16_t(kHdrSegRoot)});
    walk_seg_node(root, 1, levels, -1);
    if (uint32_t(r_.segments) != D4Get32(h_ + kHdrSegCount))
      error("the header counts " + std::to_string(D4Get32(h_ + kHdrSegCount)) + " segments, the tree holds " +
            std::to_string(r_.segments));
    if (haveKey_ && lastKey_ > int32_t(D4Get32(h_ + kHdrSegCounter)))
      error("a segment number lies above the header's counter");
  }

  // An index tree, checked node by node: well-formed nodes, inner atoms
  // that carry their child's total count, first record id and first key,
  // and leaf keys strictly ascending across the whole tree. Leaf record ids
  // are collected when asked. names: the keys are length-byte names.
  struct IndexWalk {
    bool names = false;
    std::vector<std::vector<uint8_t>> keys;  // stored leaf keys in tree order
    std::vector<DiskPtr> where;
    std::vector<int32_t>* leafIds = nullptr;
    std::vector<D4Atom>* leaves = nullptr;  // every leaf atom, when asked
  };

  // Index order of two keys; segments: their header bytes.
  static int key_order(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int segments, bool names) {
    if (names) return strpcomp(a.data(), b.data());
    int da = a[size_t(segments) - 1], db = b[size_t(segments) - 1];
    int r = std::memcmp(a.data() + segments, b.data() + segments, size_t(std::min(da, db)));
    return r ? r : da - db;
  }

  // Whether a key can have n header bytes: ends that never fall, and the
  // last end plus the header, padded to a multiple of 4, its length.
  static bool key_has_segments(const std::vector<uint8_t>& k, int n) {
    if (n < 1 || n > int(k.size())) return false;
    for (int i = 1; i < n; i++)
      if (k[size_t(i)] < k[size_t(i) - 1]) return false;
    return (n + k[size_t(n) - 1] + 3) / 4 * 4 == int(k.size());
  }

  // Checks the order of the leaf keys: names by strpcomp; other keys by
  // their segment bytes, with the header length that fits every key (the
  // largest when several do).
  void check_key_order(const IndexWalk& w) {
    int segments = 0;
    if (!w.names && !w.keys.empty()) {
      for (int n = std::min<int>(255, int(w.keys[0].size())); n >= 1 && segments == 0; n--) {
        bool all = true;
        for (size_t i = 0; i < w.keys.size() && all; i++) all = key_has_segments(w.keys[i], n);
        if (all) segments = n;
      }
      if (segments == 0) return error("index keys of differing forms at " + at(w.where[0]));
    }
    for (size_t i = 1; i < w.keys.size(); i++)
      if (key_order(w.keys[i - 1], w.keys[i], segments, w.names) >= 0)
        error("index keys do not ascend at " + at(w.where[i]));
  }

  // Walks a node; its parsed form in out (empty when unreadable).
  bool ProcessIndexSector(DiskPtr dp, int depth, int levels, IndexWalk& w, D4Node& out) {
    uint8_t s[kSectorSize];
    int32_t length;
    if (!MarkDiskPtr(dp, kIndexNode) || !read_single(dp, s, &length)) return false;
    const char* why = nullptr;
    bool leaf = depth == levels;
    if (!D4ParseNode(s + 8, leaf, out, &why)) {
      error("index node at " + at(dp) + ": " + why);
      return false;
    }
    int off = 8;  // the atom's place in the node, for the reference list
    for (const D4Atom& a : out.atoms) {
      const int atomAt = off;
      off += kIndexAtomHeader + D4Get16(s + 8 + atomAt + 12);
      if (leaf) {
        if (w.leafIds) w.leafIds->push_back(a.recid);
        if (w.leaves) w.leaves->push_back(a);
        if (a.keyLength == 0) continue;  // rebuilt from its record when compared
        if (w.names && a.payload[0] + 1 > a.keyLength) {
          error("index of indexes name runs past its atom at " + at(dp));
          continue;
        }
        w.keys.emplace_back(a.payload.begin(), a.payload.begin() + a.keyLength);
        w.where.push_back(dp);
        continue;
      }
      D4Node child;
      ref(dp, uint16_t(8 + atomAt));
      if (!ProcessIndexSector(DiskPtr(a.child), depth + 1, levels, w, child)) continue;
      if (child.atoms.empty()) {
        error("index node at " + at(DiskPtr(a.child)) + " is empty below the root");
        continue;
      }
      const D4Atom& first = child.atoms.front();
      if (a.count != child.total) error("index atom count differs from its child's total at " + at(dp));
      if (a.recid != first.recid || a.keyLength != first.keyLength ||
          !std::equal(a.payload.begin(), a.payload.begin() + a.keyLength, first.payload.begin()))
        error("index atom differs from its child's first atom at " + at(dp));
    }
    return true;
  }

  void walk_index(DiskPtr root, int levels, bool names, std::vector<int32_t>* leafIds,
                  std::vector<std::vector<uint8_t>>* keys = nullptr, std::vector<D4Atom>* leaves = nullptr) {
    IndexWalk w;
    w.names = names;
    w.leafIds = leafIds;
    w.leaves = leaves;
    D4Node node;
    ProcessIndexSector(root, 1, levels, w, node);
    check_key_order(w);
    if (keys) *keys = std::move(w.keys);
  }

  void walk_index_of_indexes() {
    int32_t levels = int32_t(D4Get32(h_ + kHdrIniLevels));
    DiskPtr root = D4Get32(h_ + kHdrIniRoot);
    if (levels < 1 || levels > 59 || root == kNoDp) return error("the index of indexes has no root");
    std::vector<int32_t> heads;
    std::vector<std::vector<uint8_t>> names;
    r_.refs.push_back({0, uint16_t(kHdrIniRoot)});
    walk_index(root, levels, true, &heads, &names);
    for (size_t h = 0; h < heads.size(); h++) {
      int32_t id = heads[h];
      auto it = segs_.find(id);
      if (it == segs_.end() || !it->second.single || it->second.length != 12) {
        error("index head " + std::to_string(id) + " is missing");
        continue;
      }
      uint8_t s[kSectorSize];
      if (!read(it->second.dp, s)) continue;
      int32_t ilevels = int32_t(D4Get32(s + 8));
      DiskPtr iroot = D4Get32(s + 12);
      if (ilevels < 1 || ilevels > 59) {
        error("index head " + std::to_string(id) + " has a bad level count");
        continue;
      }
      ref(it->second.dp, 12);
      std::vector<int32_t> ids;
      if (!extended_ || h >= names.size()) {
        walk_index(iroot, ilevels, false, &ids);
      } else {
        const std::vector<uint8_t>& n = names[h];
        IndexInfo& info = indexes_[std::string(reinterpret_cast<const char*>(n.data() + 1), n[0])];
        info.langMode = int16_t(D4Get16(s + 16));
        walk_index(iroot, ilevels, false, &ids, nullptr, &info.leaves);
      }
      if (entriesAreRecords_) check_leaf_records(id, ids);
    }
  }

  // Without the registers' descriptors the entries of an index can still be
  // held against the segment tree: each names a live segment other than an
  // index's own, and no record stands twice in one index (record id 0: a
  // simple register's entry, which holds its record itself).
  void check_leaf_records(int32_t head, std::vector<int32_t>& ids) {
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < ids.size(); i++) {
      int32_t id = ids[i];
      if (id == 0) continue;
      if (i > 0 && ids[i - 1] == id) {
        error("index " + std::to_string(head) + " holds record " + std::to_string(id) + " twice");
        continue;
      }
      if (segs_.find(id) == segs_.end())
        error("index " + std::to_string(head) + " names record " + std::to_string(id) + ", which is not stored");
    }
  }

  void walk_free_list() {
    DiskPtr dp = D4Get32(h_ + kHdrFreeHead);
    while (dp != kNoDp) {
      uint8_t s[kSectorSize];
      int32_t length;
      if (!MarkDiskPtr(dp, kFreePage) || !read_single(dp, s, &length)) return;
      const uint8_t* page = s + 8;
      int32_t n = int32_t(D4Get32(page + 4));
      if (length != kFreePageBytes || n < 0 || n > kFreePageEntries)
        return error("free-list page at " + at(dp) + " is damaged");
      for (int i = 0; i < n; i++) MarkDiskPtr(D4Get32(page + 8 + 4 * i), kFreeEntry);
      dp = D4Get32(page);
    }
  }

  void walk_bitmap() {
    uint32_t end = uint32_t(owner_.size());
    int64_t clear = 0;
    uint8_t bitmap[kSectorSize];
    uint32_t loaded = 0xFFFFFFFFu;
    for (uint32_t s = 1; s < end; s++) {
      uint32_t bs = D4BitmapSector(s);
      if (bs != loaded) {
        if (!runs_.get(bs, bitmap))
          std::memset(bitmap, 0, sizeof bitmap);
        if (!plain_) D4TransformIn(bitmap, D4SectorDp(bs));
        loaded = bs;
      }
      bool used = bitmap[D4BitmapByte(s)] & D4BitmapBit(s);
      if (!used) {
        if (owner_[s] != kFree0) error("sector " + std::to_string(s) + " is in use but clear in the bitmap");
        else owner_[s] = kFreeEntry;
        clear++;
      }
    }
    if (uint32_t(clear) != D4Get32(h_ + kHdrFreeHead))
      r_.warnings.push_back("the header's free count differs from the bitmap");
  }

  // Reads a typed chain whole (its first sector already checked by the
  // walk).
  bool read_chain(const SegInfo& info, ChainData& out) {
    uint8_t s[kSectorSize];
    if (info.single || !read(info.dp, s)) return false;
    out.type = int16_t(D4Get16(s + 10));
    size_t n = strnlen(reinterpret_cast<const char*>(s + 12), kItemNameBytes - 1);
    out.name.assign(reinterpret_cast<const char*>(s + 12), n);
    out.seq = m4sequence(D4Get64(s + 34));
    out.company = int16_t(D4Get16(s + 42));
    out.data.clear();
    out.data.reserve(size_t(info.length));
    int32_t left = info.length;
    int32_t take = std::min(left, int32_t(kChainFirstData));
    out.data.insert(out.data.end(), s + kChainFirstHeader, s + kChainFirstHeader + take);
    left -= take;
    while (left > 0) {
      DiskPtr link = D4Get32(s);
      if (D4IsChainEnd(link) || !read(link, s)) return false;
      take = std::min(left, int32_t(kChainNextData));
      out.data.insert(out.data.end(), s + kChainNextHeader, s + kChainNextHeader + take);
      left -= take;
    }
    return true;
  }

  // The key an index of a register holds for a record (image in stored
  // order), built in the index's language mode; empty when not stored.
  std::vector<uint8_t> key_for(FileDesc2* fd, KeyDesc* kd, const std::string& index, void* image) {
    auto it = indexes_.find(index);
    if (it != indexes_.end()) gEngineHooks.setCollation(it->second.langMode);
    uint8_t key[kBuildKeyMax];
    const void* p = nullptr;
    int n = BuildKey(fd, kd, image, key, &p, kStoreKeyMax);
    return std::vector<uint8_t>(key, key + n);
  }

  using Entries = std::vector<std::pair<int32_t, std::vector<uint8_t>>>;

  // Compares what an index holds with what its register's records ask for.
  // An entry as compared: its record id and key, in the order of the
  // pairs of Entries (by id, then the key's bytes, a shorter key first).
  // The comparison works on these rather than on the pairs, which sorting
  // would copy and move many times over.
  struct EntryRef {
    int32_t id;
    const uint8_t* key;
    size_t length;
  };
  static bool entry_less(const EntryRef& a, const EntryRef& b) {
    if (a.id != b.id) return a.id < b.id;
    size_t n = std::min(a.length, b.length);
    int c = n ? std::memcmp(a.key, b.key, n) : 0;
    return c != 0 ? c < 0 : a.length < b.length;
  }

  void compare_index(const std::string& name, const Entries& wanted) {
    std::vector<EntryRef> want, have;
    want.reserve(wanted.size());
    for (const auto& w : wanted) want.push_back({w.first, w.second.data(), w.second.size()});
    auto it = indexes_.find(name);
    if (it != indexes_.end()) {
      have.reserve(it->second.leaves.size());
      for (const D4Atom& a : it->second.leaves)
        have.push_back({a.recid, a.payload.data(), size_t(a.keyLength)});
    }
    // An entry without stored key is rebuilt from its record when
    // compared: only its record id counts.
    for (auto& e : have)
      if (e.length == 0)
        for (auto& w : want)
          if (w.id == e.id) e.key = w.key, e.length = w.length;
    std::sort(have.begin(), have.end(), entry_less);
    std::sort(want.begin(), want.end(), entry_less);
    std::vector<EntryRef> missing, extra;
    std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(missing), entry_less);
    std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(extra), entry_less);
    for (auto& m : missing)
      error("index " + name + " lacks the entry of record " + std::to_string(m.id));
    for (auto& x : extra)
      error("index " + name + " holds an entry of record " + std::to_string(x.id) +
            " that names no such record under that key");
  }

  void check_records() {
    m4LangState* ls = CurrentLangState();
    int savedMode = ls ? ls->langMode : 0;
    std::map<std::string, FileDesc2*> byName;
    for (FileDesc2* fd : regs_)
      if (fd) byName[std::string(fd->cname).substr(0, kItemNameBytes - 1)] = fd;
    std::map<std::string, Entries> want;
    std::map<int32_t, ChainData> blockSegs;
    // Each index's full name by register, key and company.
    struct FullName {
      bool found = false;
      unsigned char bytes[kMaxFullKeyName + 1];  // a length byte first
      std::string name;
    };
    std::map<std::tuple<FileDesc2*, int, int16_t>, FullName> fullNames;
    for (const auto& [id, info] : segs_) {
      ChainData c;
      if (info.single || !read_chain(info, c)) continue;
      if (c.type == kSegBlock) {
        c.data.clear();
        blockSegs[id] = std::move(c);
        continue;
      }
      auto reg = byName.find(c.name);
      if (c.type != kSegRecord || reg == byName.end()) continue;
      FileDesc2* fd = reg->second;
      if (fd->simple) {
        error("record segment " + std::to_string(id) + " of simple register " + c.name);
        continue;
      }
      D4Handle raw(static_cast<handle_dummy_struct*>(m4malloc(int(c.data.size()))));
      if (!c.data.empty()) std::memcpy(raw.get(), c.data.data(), c.data.size());
      D4Handle plain;
      handle_dummy_struct* data = raw.get();
      if (!plain_ && !fd->hasStatMat) {
        plain.reset(M4UnpackHandle(raw.get(), 0));
        data = plain.get();
      }
      std::vector<uint8_t> image(size_t(fd->recLength) + 8, 0);
      if (!data || !D4RecordUnpack(fd, image.data(), data, m4blocksize(data), true)) {
        error("record " + std::to_string(id) + " of " + c.name + " does not unpack");
        D4ClearImage(fd, image.data());
        continue;
      }
      KeyDesc* kd = FirstKey(fd);
      for (int k = 0; kd && k <= fd->lastKey; k++, kd = NextKey(kd)) {
        int kind = KeyKind(kd);
        if (kind != 0 && kind != 1 && kind != 2) continue;
        if (kind == 1 && kd->segCount <= 0) continue;
        // The index's full name, the same for every record of the register
        // and company: worked out once.
        auto [known, added] = fullNames.try_emplace({fd, k, c.company});
        FullName& full = known->second;
        if (added) full.found = GetFullKey(fd, kd->name, full.bytes, c.company);
        if (!full.found) continue;
        const unsigned char* nm = full.bytes;
        if (added) full.name.assign(reinterpret_cast<const char*>(nm + 1), nm[0]);
        const std::string& name = full.name;
        if (kind == 2) {
          uint8_t key[16];
          int n = BuildSequenceKey(key, c.seq);
          want[name].emplace_back(id, std::vector<uint8_t>(key, key + n));
        } else if (gEngineHooks.recordInIndex(fd, nm, image.data())) {
          if (KeyHasBaseIndex(kd)) want[name].emplace_back(id, key_for(fd, kd, name, image.data()));
          if (kind == 1)
            for (const auto& [index, subset] : gEngineHooks.subsetIndexes(fd, kd, image.data(), nm))
              want[index].emplace_back(id, key_for(fd, kd, index, image.data()));
        }
      }
      D4ClearImage(fd, image.data());
    }
    // Every index of a checked register: what its records ask for.
    for (const auto& [name, info] : indexes_) {
      size_t a = name.find(':');
      size_t b = a == std::string::npos ? a : name.find(':', a + 1);
      if (b == std::string::npos) continue;
      auto reg = byName.find(name.substr(a + 1, b - a - 1).substr(0, kItemNameBytes - 1));
      if (reg == byName.end()) continue;
      if (reg->second->simple) {
        check_simple_index(reg->second, name, info);
        continue;
      }
      want[name];
    }
    for (auto& [name, entries] : want) compare_index(name, entries);
    check_blocks(blockSegs);
    if (ls && ls->langMode != savedMode) gEngineHooks.setCollation(savedMode);
  }

  // A simple register's index: each entry holds record id 0 and a record
  // whose key is the entry's.
  void check_simple_index(FileDesc2* fd, const std::string& name, const IndexInfo& info) {
    std::string keyName = name.substr(name.rfind(':') + 1);
    KeyDesc* kd = nullptr;
    if (!GetCurKeyKdp(fd, keyName.c_str(), &kd, false, true)) return;
    for (const D4Atom& a : info.leaves) {
      std::vector<uint8_t> image(size_t(fd->recLength) + 8, 0);
      int k = a.keyLength;
      if (a.recid != 0 ||
          !D4SimpleRecordUnpack(fd, image.data(), a.payload.data() + k, int32_t(a.payload.size()) - k)) {
        error("index " + name + " holds an entry that is no simple record");
      } else if (k > 0 && key_for(fd, kd, name, image.data()) !=
                              std::vector<uint8_t>(a.payload.begin(), a.payload.begin() + k)) {
        error("index " + name + " holds a simple record under another key");
      }
      D4ClearImage(fd, image.data());
    }
  }

  // The "Blocks" index against the block segments.
  void check_blocks(const std::map<int32_t, ChainData>& blockSegs) {
    auto it = indexes_.find("Blocks");
    size_t entries = 0;
    if (it != indexes_.end()) {
      for (const D4Atom& a : it->second.leaves) {
        entries++;
        const std::vector<uint8_t>& k = a.payload;
        if (a.keyLength < 4 || k[0] + 4 > a.keyLength) {
          error("Blocks entry of segment " + std::to_string(a.recid) + " has a bad key");
          continue;
        }
        std::string name(reinterpret_cast<const char*>(k.data() + 2), k[0]);
        int16_t company = int16_t(D4Get16(k.data() + 2 + k[0]));
        auto seg = blockSegs.find(a.recid);
        if (seg == blockSegs.end() || seg->second.name != name.substr(0, kItemNameBytes - 1) ||
            seg->second.company != company)
          error("Blocks entry " + name + " of company " + std::to_string(company) + " names no such block segment");
      }
    }
    if (entries != blockSegs.size())
      error("the Blocks index holds " + std::to_string(entries) + " entries for " +
            std::to_string(blockSegs.size()) + " block segments");
  }

  D4CheckResult& r_;
  bool extended_ = false;
  bool entriesAreRecords_ = true;  // index entries name stored segments
  std::vector<FileDesc2*> regs_;
  std::map<std::string, IndexInfo> indexes_;
  int file_ = -1;
  SectorRuns runs_;
  uint8_t h_[kHeaderSize] = {};
  bool plain_ = false;
  int16_t mode_ = 0;
  std::vector<uint8_t> owner_;
  std::map<int32_t, SegInfo> segs_;
  bool haveKey_ = false;
  int32_t lastKey_ = 0;
};

}  // namespace

D4CheckResult D4CheckDatabase(const char* path) {
  D4CheckResult r;
  Checker(r).run(path);
  return r;
}

D4CheckResult D4CheckDatabaseForm(const char* path) {
  D4CheckResult r;
  Checker c(r);
  c.form_only();
  c.run(path);
  return r;
}

D4CheckResult D4CheckDatabase(const char* path, const std::vector<FileDesc2*>& registers,
                              const std::vector<BlockDesc*>&) {
  D4CheckResult r;
  Checker c(r);
  c.with_records(registers);
  c.run(path);
  return r;
}
