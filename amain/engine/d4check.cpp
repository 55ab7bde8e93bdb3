#include "engine/d4check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/pstring.h"
#include "engine/d4format.h"
#include "engine/d4btree.h"
#include "engine/d4index.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "files/f4file.h"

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

class Checker {
 public:
  explicit Checker(D4CheckResult& r) : r_(r) {}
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
    std::memcpy(h_, s0 + kHeaderFileOffset, kHeaderSize);
    if (s0[0] || s0[1]) error("header bytes 0..1 are not zero");
    if (D4Get32(h_ + kHdrMarker) != 0xFFFFFFFFu) error("header marker is not -1");
    if (int32_t(D4Get32(h_ + kHdrVersion)) != kDBVerNr) error("format version is not 8532");
    plain_ = h_[kHdrPlainStorage] == 1;
    mode_ = int16_t(D4Get16(h_ + kHdrFreeMode));
    // Sectors taken from the end may never have been written; whatever the
    // trees reach must be readable, which the walks check.
    uint32_t end = D4DpSector(D4Get32(h_ + kHdrLogicalEnd));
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
    if (F4ReadPos(file_, out, uint64_t(s) * kSectorSize, kSectorSize) != 0) {
      error("sector " + at(dp) + " cannot be read");
      return false;
    }
    if (!plain_) D4TransformIn(out, dp);
    return true;
  }

  bool claim(DiskPtr dp, Owner o) {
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
      return claim(dp, kItem);
    }
    info->single = false;
    info->length = int32_t(D4Get32(s + 6));
    if (D4Get16(s + 4) != 1 || info->length < 0 || info->length > kMaxSegSize) {
      error("chain at " + at(dp) + " has a bad first sector");
      return false;
    }
    int64_t want = info->length <= kChainFirstData
                       ? 1
                       : 1 + (int64_t(info->length) - kChainFirstData + kChainNextData - 1) / kChainNextData;
    DiskPtr cur = dp;
    for (int64_t k = 1;; k++) {
      if (!claim(cur, kItem)) return false;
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
    if (!claim(dp, kTreeNode) || !read_single(dp, s, &length)) return;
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
  bool walk_index_node(DiskPtr dp, int depth, int levels, IndexWalk& w, D4Node& out) {
    uint8_t s[kSectorSize];
    int32_t length;
    if (!claim(dp, kIndexNode) || !read_single(dp, s, &length)) return false;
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
      if (!walk_index_node(DiskPtr(a.child), depth + 1, levels, w, child)) continue;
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

  void walk_index(DiskPtr root, int levels, bool names, std::vector<int32_t>* leafIds) {
    IndexWalk w;
    w.names = names;
    w.leafIds = leafIds;
    D4Node node;
    walk_index_node(root, 1, levels, w, node);
    check_key_order(w);
  }

  void walk_index_of_indexes() {
    int32_t levels = int32_t(D4Get32(h_ + kHdrIniLevels));
    DiskPtr root = D4Get32(h_ + kHdrIniRoot);
    if (levels < 1 || levels > 59 || root == kNoDp) return error("the index of indexes has no root");
    std::vector<int32_t> heads;
    r_.refs.push_back({0, uint16_t(kHdrIniRoot)});
    walk_index(root, levels, true, &heads);
    for (int32_t id : heads) {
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
      walk_index(iroot, ilevels, false, nullptr);
    }
  }

  void walk_free_list() {
    DiskPtr dp = D4Get32(h_ + kHdrFreeHead);
    while (dp != kNoDp) {
      uint8_t s[kSectorSize];
      int32_t length;
      if (!claim(dp, kFreePage) || !read_single(dp, s, &length)) return;
      const uint8_t* page = s + 8;
      int32_t n = int32_t(D4Get32(page + 4));
      if (length != kFreePageBytes || n < 0 || n > kFreePageEntries)
        return error("free-list page at " + at(dp) + " is damaged");
      for (int i = 0; i < n; i++) claim(D4Get32(page + 8 + 4 * i), kFreeEntry);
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
        if (F4ReadPos(file_, bitmap, uint64_t(bs) * kSectorSize, kSectorSize) != 0)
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

  D4CheckResult& r_;
  int file_ = -1;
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
