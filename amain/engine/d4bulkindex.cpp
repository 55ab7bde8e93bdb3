#include "engine/d4bulkindex.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/m4thread.h"
#include "engine/d4btree.h"
#include "engine/d4damage.h"
#include "engine/d4desc.h"
#include "engine/d4index.h"
#include "engine/d4ixops.h"
#include "engine/d4key.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"

namespace d4bulk {

// The kept entries of all indexes together stay below this many bytes:
// past it, every kept index is built, and later ones start anew.
constexpr size_t kKeptBytesMax = size_t(256) << 20;

struct Item {
  uint32_t offset;  // in Kept::bytes
  uint16_t length;  // stored key bytes
  int32_t recid;
};

// One kept index: its entries' key bytes back to back, the entries in
// their order of arrival, and (once they stop coming in ascending order)
// an open-addressed table of entry numbers (+1, 0 free) by the bytes the
// tree compares, with a filter of a few bits per entry beside it.
struct Kept {
  DataBaseVersionType* v = nullptr;
  FileDesc2* fd = nullptr;
  KeyDesc* kd = nullptr;
  int company = 0;
  int segments = 0;
  int langMode = 0;
  unsigned char name[kMaxFullKeyName + 2] = {};
  std::vector<uint8_t> bytes;
  std::vector<Item> items;
  // Every entry came after the one before in the tree's order: they need
  // neither the table nor a sort.
  bool ascending = true;
  std::vector<uint64_t> table;
  // Three bits of one word per entry, an eighth of the table's size: a
  // key whose bits are not all set is not kept. The filter stays in the
  // processor's cache where the table does not, so a look-up of a new
  // key (an import's unique check) is answered without reaching the
  // table.
  std::vector<uint64_t> filter;
  int filterShift = 64;
  // Entries (their hash and number) the filter holds but the table not
  // yet: put in together, their slots fetched ahead, where one at a time
  // each waited for its slot's memory.
  std::vector<std::pair<uint64_t, uint32_t>> pending;
};

// Entries waiting for the table at most.
constexpr size_t kPendingMax = 64;

// An index by its name (length byte first) and company: compared and
// hashed in place, never allocated (every store and look-up makes one).
struct Id {
  uint8_t n = 0;  // bytes used
  uint8_t bytes[kMaxFullKeyName + 4] = {};
  bool operator==(const Id& o) const { return n == o.n && std::memcmp(bytes, o.bytes, n) == 0; }
};

struct IdHash {
  size_t operator()(const Id& id) const {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < id.n; i++) h = (h ^ id.bytes[i]) * 1099511628211ull;
    return size_t(h ^ (h >> 29));
  }
};

Id IdOf(const unsigned char* name, int company) {
  Id id;
  const size_t n = std::min<size_t>(size_t(name[0]) + 1, kMaxFullKeyName + 2);
  std::memcpy(id.bytes, name, n);
  id.bytes[n] = uint8_t(company & 0xFF);
  id.bytes[n + 1] = uint8_t((company >> 8) & 0xFF);
  id.n = uint8_t(n + 2);
  return id;
}

struct KeptIndex {
  Id id;
  Kept k;
};

int gScopes = 0;
// The kept indexes: few at a time (those a register section fills), so
// they are looked for one after the other.
std::vector<std::unique_ptr<KeptIndex>> gKept;
// Whether gKept holds any index, for the checks other threads make too
// (the kept indexes themselves are the main thread's).
std::atomic<bool> gAny{false};
// Indexes not kept again within the scope: found with entries, or built.
std::unordered_set<Id, IdHash> gPassed;
size_t gBytes = 0;

Kept* KeptOf(const Id& id) {
  for (const auto& one : gKept)
    if (one->id == id) return &one->k;
  return nullptr;
}

// The bytes of a key the tree compares when the atom holds its key (the
// in-place comparison of a descent): the last segment's length byte and
// the key text up to it. False for a key those bytes do not describe; such
// a key is never kept.
bool Compared(const uint8_t* key, int size, int segments, const uint8_t** from, int* length) {
  if (segments <= 0 || size < segments) return false;
  const int text = key[segments - 1];
  if (segments + text > size) return false;
  *from = key + segments - 1;
  *length = text + 1;
  return true;
}

// FNV-1a over the bytes, then mixed so that its low bits (the table's
// slot) depend on every byte: keys that differ only in a counter's last
// bytes (a sequence, a serial number) would otherwise crowd together.
uint64_t Hash(const uint8_t* p, int n) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

// The text of compared bytes (after their length byte) in the tree's
// order: a shorter text before a longer one it begins.
int CompareTexts(const uint8_t* a, int na, const uint8_t* b, int nb) {
  const int r = std::memcmp(a + 1, b + 1, size_t(std::min(na, nb) - 1));
  return r != 0 ? r : na - nb;
}

void ItemCompared(const Kept& k, const Item& it, const uint8_t** from, int* n) {
  Compared(k.bytes.data() + it.offset, it.length, k.segments, from, n);
}

// The table slot of the key with hash h: its entry's, else the free one
// it would take. A slot holds the hash's high half beside the entry's
// number, so that only an entry of the same hash is compared.
size_t Slot(const Kept& k, const uint8_t* from, int length, uint64_t h, bool* found) {
  const size_t mask = k.table.size() - 1;
  const uint64_t tag = h >> 32;
  for (size_t s = h & mask;; s = (s + 1) & mask) {
    const uint64_t e = k.table[s];
    *found = e != 0;
    if (e == 0) return s;
    if ((e >> 32) != tag) continue;
    const uint8_t* at = nullptr;
    int n = 0;
    ItemCompared(k, k.items[uint32_t(e) - 1], &at, &n);
    if (n == length && std::memcmp(at, from, size_t(n)) == 0) return s;
  }
}

// The free slot an entry known not to be in the table takes.
size_t FreeSlot(const Kept& k, uint64_t h) {
  const size_t mask = k.table.size() - 1;
  size_t s = h & mask;
  while (k.table[s] != 0) s = (s + 1) & mask;
  return s;
}

// Puts the pending entries into the table.
void PutPending(Kept& k) {
  const size_t mask = k.table.size() - 1;
  for (const auto& [h, item] : k.pending) __builtin_prefetch(&k.table[h & mask], 1);
  for (const auto& [h, item] : k.pending) k.table[FreeSlot(k, h)] = (h >> 32 << 32) | uint64_t(item + 1);
  k.pending.clear();
}

// The filter's word of a hash and the bits it sets there: taken from the
// hash mixed once more, apart from the table's slot and tag.
size_t FilterWord(const Kept& k, uint64_t h, uint64_t* bits) {
  const uint64_t g = h * 0x9E3779B97F4A7C15ull;
  *bits = (uint64_t(1) << (g & 63)) | (uint64_t(1) << ((g >> 6) & 63)) | (uint64_t(1) << ((g >> 12) & 63));
  return size_t(g >> k.filterShift);
}

void FilterAdd(Kept& k, uint64_t h) {
  uint64_t bits = 0;
  const size_t word = FilterWord(k, h, &bits);
  k.filter[word] |= bits;
}

bool FilterMayHold(const Kept& k, uint64_t h) {
  uint64_t bits = 0;
  const size_t word = FilterWord(k, h, &bits);
  return (k.filter[word] & bits) == bits;
}

// Sizes the table (and its filter) for one entry more than there are,
// filling them anew.
void Grow(Kept& k) {
  size_t size = k.table.empty() ? 1024 : k.table.size();
  while ((k.items.size() + 1) * 2 > size) size *= 2;
  if (size == k.table.size()) return;
  gBytes -= std::min(gBytes, (k.table.size() + k.filter.size()) * sizeof(uint64_t));
  k.table.assign(size, 0);
  k.filter.assign(size / 8, 0);
  k.filterShift = 64 - std::countr_zero(k.filter.size());
  gBytes += (k.table.size() + k.filter.size()) * sizeof(uint64_t);
  // Every entry anew (they differ from each other), pending ones too.
  k.pending.clear();
  for (size_t i = 0; i < k.items.size(); i++) {
    const uint8_t* from = nullptr;
    int n = 0;
    ItemCompared(k, k.items[i], &from, &n);
    const uint64_t h = Hash(from, n);
    FilterAdd(k, h);
    k.pending.emplace_back(h, uint32_t(i));
    if (k.pending.size() >= kPendingMax) PutPending(k);
  }
  PutPending(k);
}

// Whether an entry with the compared bytes is kept. While the entries
// came in ascending order, only the last is compared; a key before it
// ends that, and the table is made of every entry. Out of order, a key
// the filter has not seen is not looked for in the table.
bool Holds(Kept& k, const uint8_t* from, int n, uint64_t h) {
  if (k.ascending) {
    if (k.items.empty()) return false;
    const uint8_t* last = nullptr;
    int ln = 0;
    ItemCompared(k, k.items.back(), &last, &ln);
    const int c = CompareTexts(from, n, last, ln);
    if (c > 0) return false;
    if (c == 0) return true;
    k.ascending = false;
    Grow(k);
  }
  if (!FilterMayHold(k, h)) return false;
  PutPending(k);
  bool found = false;
  Slot(k, from, n, h, &found);
  return found;
}

size_t Footprint(const Kept& k) {
  return k.bytes.capacity() + k.items.capacity() * sizeof(Item) + (k.table.size() + k.filter.size()) * sizeof(uint64_t);
}

// The entries in the tree's order: by the compared text, a shorter text
// before the longer one it begins. Reads only the kept entries (it may
// run on a thread of its own).
std::vector<D4BuildEntry> Sorted(const Kept& k) {
  std::vector<D4BuildEntry> out(k.items.size());
  if (k.ascending) {
    // Already in the tree's order.
    for (size_t i = 0; i < out.size(); i++) {
      const Item& it = k.items[i];
      out[i] = {k.bytes.data() + it.offset, it.recid, it.length};
    }
    return out;
  }
  struct Key {
    uint64_t prefix;  // the text's first eight bytes, big-endian, zero-filled
    uint32_t item;
  };
  std::vector<Key> keys(k.items.size());
  auto text = [&](uint32_t i, const uint8_t** p, int* n) {
    const Item& it = k.items[i];
    *p = k.bytes.data() + it.offset + k.segments;
    *n = k.bytes[it.offset + size_t(k.segments) - 1];
  };
  for (uint32_t i = 0; i < keys.size(); i++) {
    const uint8_t* p = nullptr;
    int n = 0;
    text(i, &p, &n);
    uint8_t b[8] = {};
    std::memcpy(b, p, size_t(std::min(n, 8)));
    uint64_t x;
    std::memcpy(&x, b, 8);
    keys[i] = {__builtin_bswap64(x), i};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const uint8_t *pa = nullptr, *pb = nullptr;
    int na = 0, nb = 0;
    text(a.item, &pa, &na);
    text(b.item, &pb, &nb);
    const int r = std::memcmp(pa, pb, size_t(std::min(na, nb)));
    return r != 0 ? r < 0 : na < nb;
  });
  for (size_t i = 0; i < keys.size(); i++) {
    const Item& it = k.items[keys[i].item];
    out[i] = {k.bytes.data() + it.offset, it.recid, it.length};
  }
  return out;
}

// Takes a kept index out of the kept ones (what its build looks up of its
// head is then no kept index): null when it is not kept.
std::unique_ptr<KeptIndex> TakeOut(const Id& id) {
  auto found = std::find_if(gKept.begin(), gKept.end(), [&](const auto& one) { return one->id == id; });
  if (found == gKept.end()) return nullptr;
  std::unique_ptr<KeptIndex> taken = std::move(*found);
  gKept.erase(found);
  gAny.store(!gKept.empty(), std::memory_order_relaxed);
  gBytes -= std::min(gBytes, Footprint(taken->k));
  gPassed.insert(id);
  return taken;
}

// Writes the tree of an index taken out from its entries in the tree's
// order.
void WriteTree(Kept& k, const std::vector<D4BuildEntry>& entries) {
  DataBaseVersionType* v = k.v;
  D4DiskHold();
  int slot = 0;
  if (!FindIndexHeadUC(k.name, k.kd, true, true, k.company, &slot, v)) {
    DBDamSoftTrace("index head of entries kept for a build not found");
    LogCText(("the " + std::to_string(entries.size()) + " entries kept of an index were not stored").c_str(),
             kVerbSilent, nullptr);
    D4DiskFlush();
    return;
  }
  KeyMasterArrType& head = v->keyMasterArr[slot];
  const D4Tree tree{head.levels, head.root};
  D4Tree built;
  if (head.levels == 1 && D4TreeCount(tree, v) == 0 && D4TreeBuild(entries, tree.root, &built, v)) {
    head.levels = built.levels;
    head.root = built.root;
    head.touchedf = 1;
    head.lastLeaf = kNoDp;
    head.stamp = D4NewIndexStamp();
  } else {
    // The tree is no longer empty (or a key does not fit a node): the
    // entries go in one by one, as without keeping them.
    for (const D4BuildEntry& e : entries)
      if (!D4IndexStore(k.fd, k.name, k.kd, e.recid, e.key, e.length, k.company, v))
        DBDamSoftTrace("an entry kept for an index was refused by its tree");
  }
  D4DiskFlush();
}

// Builds the tree of a kept index.
void Build(const Id id) {
  std::unique_ptr<KeptIndex> taken = TakeOut(id);
  if (!taken) return;
  WriteTree(taken->k, Sorted(taken->k));
}

// Out-of-order indexes with at least this many entries are sorted on a
// thread of their own when several are built together.
constexpr size_t kSortAsideMin = 16384;

// An index taken out for a build with its entries in the tree's order,
// sorted here or on a thread of its own.
struct Pending {
  explicit Pending(std::unique_ptr<KeptIndex> taken) : index(std::move(taken)) {}
  Pending(Pending&&) = default;
  // A sort still running is waited for (its index goes with this).
  ~Pending() {
    if (sorter.joinable()) sorter.join();
  }
  std::unique_ptr<KeptIndex> index;
  std::vector<D4BuildEntry> entries;
  std::thread sorter;
};

// Builds every kept index. They are all taken out first; the large ones
// out of order are sorted on threads of their own meanwhile, while this
// thread sorts the others and writes each tree in turn (only this thread
// writes the database), all within one hold: the trees commit together,
// as when each index is still kept while the one before is written.
void BuildAll() {
  std::vector<Pending> all;
  all.reserve(gKept.size());
  while (!gKept.empty()) {
    const Id id = gKept.front()->id;
    all.emplace_back(TakeOut(id));
  }
  if (all.size() > 1) {
    for (Pending& p : all) {
      const Kept& k = p.index->k;
      if (k.ascending || k.items.size() < kSortAsideMin) continue;
      try {
        p.sorter = std::thread([&p] { p.entries = Sorted(p.index->k); });
      } catch (const std::system_error&) {
        // No thread to be had: sorted here in its turn.
      }
    }
  }
  if (all.empty()) return;
  D4DiskHold();
  for (Pending& p : all) {
    if (p.sorter.joinable()) p.sorter.join();
    else p.entries = Sorted(p.index->k);
    WriteTree(p.index->k, p.entries);
    p.entries = {};
    p.index.reset();
  }
  D4DiskFlush();
}

}  // namespace d4bulk

using namespace d4bulk;

D4BulkIndexScope::D4BulkIndexScope() { gScopes++; }

D4BulkIndexScope::~D4BulkIndexScope() {
  if (--gScopes > 0) return;
  BuildAll();
  gPassed.clear();
  gBytes = 0;
}

bool D4BulkIndexesKept() { return gAny.load(std::memory_order_relaxed) && IsMainThread(); }
bool D4BulkIndexesOpen() { return gScopes > 0 && IsMainThread(); }

bool D4BulkIndexLangMode(const unsigned char* name, int company, DataBaseVersionType* v, int* mode) {
  if (!D4BulkIndexesKept()) return false;
  const Kept* k = KeptOf(IdOf(name, company));
  if (!k || k->v != v) return false;
  *mode = k->langMode;
  return true;
}

bool D4BulkIndexFindsNothing(const unsigned char* name, KeyDesc* kd, const uint8_t* key, int size, int company,
                             DataBaseVersionType* v, int32_t* recid) {
  if (!D4BulkIndexesKept()) return false;
  const Id id = IdOf(name, company);
  Kept* kept = KeptOf(id);
  if (!kept || kept->v != v) return false;
  Kept& k = *kept;
  const uint8_t* from = nullptr;
  int n = 0;
  if (kd != k.kd || !Compared(key, size, k.segments, &from, &n) || Holds(k, from, n, Hash(from, n))) {
    Build(id);
    return false;
  }
  *recid = -1;
  return true;
}

bool D4BulkIndexStore(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t recid, const uint8_t* key,
                      int keyLength, int company, DataBaseVersionType* v) {
  if (!IsMainThread() || (gScopes <= 0 && !gAny.load(std::memory_order_relaxed))) return false;
  const Id id = IdOf(name, company);
  Kept* kept = KeptOf(id);
  const bool takes = fd && !fd->simple && kd && keyLength > 0 && keyLength <= kIndexMaxKey;
  const uint8_t* from = nullptr;
  int n = 0;
  if (!kept) {
    if (!takes || gScopes <= 0 || !v || v != D4E().MasterDVp || v->holdCnt < 1 ||
        gPassed.count(id) || !Compared(key, keyLength, kd->segCount, &from, &n))
      return false;
    int slot = 0;
    if (!FindIndexHeadUC(name, kd, true, true, company, &slot, v)) return false;
    const KeyMasterArrType& head = v->keyMasterArr[slot];
    if (head.levels != 1 || D4TreeCount(D4Tree{head.levels, head.root}, v) != 0) {
      gPassed.insert(id);
      return false;
    }
    Kept k;
    k.v = v;
    k.fd = fd;
    k.kd = kd;
    k.company = company;
    k.segments = kd->segCount;
    k.langMode = head.langMode;
    std::memcpy(k.name, name, size_t(name[0]) + 1);
    gKept.push_back(std::make_unique<KeptIndex>(KeptIndex{id, std::move(k)}));
    kept = &gKept.back()->k;
    gAny.store(true, std::memory_order_relaxed);
  }
  Kept& k = *kept;
  if (k.v != v) return false;
  if (!takes || kd != k.kd || !Compared(key, keyLength, k.segments, &from, &n)) {
    Build(id);
    return false;
  }
  const uint64_t h = Hash(from, n);
  // A key already kept: the tree refuses it, with its report.
  if (k.ascending && Holds(k, from, n, h)) {
    Build(id);
    return false;
  }
  if (!k.ascending) {
    Grow(k);
    if (Holds(k, from, n, h)) {
      Build(id);
      return false;
    }
    FilterAdd(k, h);
    k.pending.emplace_back(h, uint32_t(k.items.size()));
    if (k.pending.size() >= kPendingMax) PutPending(k);
  }
  const size_t before = k.bytes.capacity() + k.items.capacity() * sizeof(Item);
  k.items.push_back({uint32_t(k.bytes.size()), uint16_t(keyLength), recid});
  k.bytes.insert(k.bytes.end(), key, key + keyLength);
  gBytes += k.bytes.capacity() + k.items.capacity() * sizeof(Item) - before;
  if (gBytes > kKeptBytesMax) BuildAll();
  return true;
}

void D4BulkIndexBuild(const unsigned char* name, int company, DataBaseVersionType* v) {
  if (!D4BulkIndexesKept()) return;
  const Id id = IdOf(name, company);
  const Kept* k = KeptOf(id);
  if (k && k->v == v) Build(id);
}

void D4BulkIndexesBuild() {
  if (D4BulkIndexesKept()) BuildAll();
}

void D4BulkIndexesDrop() {
  if (!IsMainThread()) return;
  gKept.clear();
  gAny.store(false, std::memory_order_relaxed);
  gBytes = 0;
}
