#include "base/stringhash.h"

#include <cstring>
#include <new>

#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4lang.h"
#include "base/wordbytes.h"

namespace {

// The hash of a key's bytes, taken as 0..255: a running signed 32-bit
// value a (wrapping), per byte a = (a + c) * 1025, a ^= a >> 6 (an
// arithmetic shift); the result is a * 9. The bucket is
// (h ^ (h >> 11, logical)) & 511.
inline uint32_t hash_step(uint32_t a, unsigned char c) {
  a += c;
  a *= 1025u;
  return a ^ uint32_t(int32_t(a) >> 6);
}

inline uint32_t key_hash(const char* key, int length) {
  const auto* p = reinterpret_cast<const unsigned char*>(key);
  uint32_t a = 0;
  for (int i = 0; i < length; i++) a = hash_step(a, p[i]);
  return a * 9u;
}

inline int bucket_of(uint32_t hash) { return int((hash ^ (hash >> 11)) & (stringhash::kBuckets - 1)); }

// The look-up index hashes a folded key where UpperKey has just written
// it, so the hash's word reads are served from those writes.
using wordbytes::index_hash;
using wordbytes::load8;
using wordbytes::same_bytes;
using wordbytes::store8;
using wordbytes::tail_word;

// The ASCII letters a..z of a word made capitals, all other bytes kept.
inline uint64_t ascii_upper(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  uint64_t low7 = word & (0x7F * kOnes);
  uint64_t from_a = low7 + (0x80 - 'a') * kOnes;      // high bit: byte >= 'a'
  uint64_t past_z = low7 + (0x80 - 'z' - 1) * kOnes;  // high bit: byte > 'z'
  uint64_t letters = from_a & ~past_z & ~word & (0x80 * kOnes);
  return word ^ (letters >> 2);
}

// A key upper-cased the way the table stores keys. The folding is the
// system's (m4lang.h): with the Unicode upper map loaded, character by
// character through it; else byte by byte through the calling thread's
// language table; else the ASCII letters. A key that folds byte for byte
// is folded a word at a time into the record itself (or, past kInline
// bytes, into a block of its own), so look-ups of ordinary names allocate
// nothing; a key with a multi-byte character under the Unicode map takes
// the general path.
class UpperKey {
 public:
  UpperKey(const char* key, int length) {
    const m4baseenv* env = gbasep;
    const bool unicode = env && env->upcTable.data;
    const uint8_t* bytes = nullptr;  // the byte table without the map
    const int32_t* ascii = nullptr;  // the map's ASCII characters
    if (!unicode) {
      const langtables_t* tables = ThreadLangTables();
      bytes = tables ? tables->upper : nullptr;
    } else if (env->caseCache.upc == env->upcTable.data) {
      ascii = env->caseCache.upper;
    }
    char* out = inline_;
    if (length > kInline) {
      block_ = static_cast<char*>(m4malloc(length + 8));
      out = block_;
    }
    data_ = out;
    length_ = length;
    const int words = length >> 3;
    const int rest = length & 7;
    for (int i = 0; i < words + (rest ? 1 : 0); i++) {
      uint64_t word = i < words ? load8(key + 8 * i) : tail_word(key + 8 * i, rest);
      const int bits = i < words ? 64 : 8 * rest;
      uint64_t folded;
      if (bytes) {
        folded = 0;
        for (int k = 0; k < bits; k += 8) folded |= uint64_t(bytes[(word >> k) & 0xFF]) << k;
      } else if (!unicode) {
        folded = ascii_upper(word);
      } else {
        folded = 0;
        for (int k = 0; k < bits; k += 8) {
          auto c = int32_t((word >> k) & 0xFF);
          int32_t u = c < 0x80 ? (ascii ? ascii[c] : UpperUcChar(c)) : -1;
          if (u < 0 || u >= 0x80) {
            fold_through_map(key, length);
            return;
          }
          folded |= uint64_t(u) << k;
        }
      }
      // The padding of the last word stays zero.
      if (bits < 64) folded &= (uint64_t(1) << bits) - 1;
      store8(out + 8 * i, folded);
    }
  }
  ~UpperKey() { m4free(block_); }
  UpperKey(const UpperKey&) = delete;
  UpperKey& operator=(const UpperKey&) = delete;

  const char* data() const { return data_; }
  int length() const { return length_; }

 private:
  // The general path: the folded key may differ in length.
  void fold_through_map(const char* key, int length) {
    hstring source, folded;
    source.copy_data(key, length);
    UppercaseStr(source, folded);
    m4free(block_);
    block_ = static_cast<char*>(m4malloc(folded.length() + 8));
    if (folded.length()) std::memcpy(block_, folded.data(), size_t(folded.length()));
    data_ = block_;
    length_ = folded.length();
  }

  static constexpr int kInline = 240;
  char inline_[kInline + 8];
  char* block_ = nullptr;
  const char* data_;
  int length_;
};

inline bool same_key(const string_bucket* entry, const char* key, int length, uint32_t ihash) {
  return entry->ihash == ihash && entry->key.length() == length && same_bytes(entry->key.data(), key, length);
}

inline bool same_key(const string_bucket* a, const string_bucket* b) {
  return same_key(a, b->key.data(), b->key.length(), b->ihash);
}

inline int bucket_of_key(const hstring& key) { return bucket_of(key_hash(key.data(), key.length())); }

constexpr uint32_t kIndexFirstSlots = 16;

}  // namespace

int stringhash_bucket(const char* key, int length) { return bucket_of(key_hash(key, length)); }

stringhash::stringhash(dispose_fn dispose) : stringhash(dispose, nullptr) {}

stringhash::stringhash(dispose_fn dispose, dup_fn dup) : dispose_(dispose), dup_(dup) {
  std::memset(buckets_, 0, sizeof buckets_);
}

stringhash::~stringhash() {
  delete_all_tags();
  m4free(index_);
}

// ---- The index ----

string_bucket** stringhash::slot_of(const char* key, int length, uint32_t ihash) const {
  for (uint32_t i = ihash & index_mask_;; i = (i + 1) & index_mask_) {
    string_bucket* entry = index_[i];
    // The slot's hash first: an entry of another key is not read.
    if (!entry || (hashes_[i] == ihash && same_key(entry, key, length, ihash))) return &index_[i];
  }
}

void stringhash::set_slot(string_bucket** slot, string_bucket* entry) {
  *slot = entry;
  hashes_[slot - index_] = entry ? entry->ihash : 0;
}

void stringhash::index_grow() {
  uint32_t old_slots = index_ ? index_mask_ + 1 : 0;
  uint32_t slots = old_slots ? old_slots * 2 : kIndexFirstSlots;
  string_bucket** old = index_;
  const uint32_t* oldHashes = hashes_;
  // One block: the entry pointers, then their hashes.
  const size_t bytes = slots * (sizeof(string_bucket*) + sizeof(uint32_t));
  index_ = static_cast<string_bucket**>(m4malloc(int(bytes)));
  std::memset(static_cast<void*>(index_), 0, bytes);
  hashes_ = reinterpret_cast<uint32_t*>(index_ + slots);
  index_mask_ = slots - 1;
  for (uint32_t i = 0; i < old_slots; i++) {
    if (string_bucket* entry = old[i]) {
      uint32_t at = oldHashes[i] & index_mask_;
      while (index_[at]) at = (at + 1) & index_mask_;
      index_[at] = entry;
      hashes_[at] = oldHashes[i];
    }
  }
  m4free(old);
}

void stringhash::index_add(string_bucket* entry) {
  if (!index_ || uint32_t(index_used_ + 1) * 2 > index_mask_ + 1) index_grow();
  string_bucket** slot = slot_of(entry->key.data(), entry->key.length(), entry->ihash);
  // A newer entry of a key already present takes its place.
  if (!*slot) index_used_++;
  set_slot(slot, entry);
}

void stringhash::index_remove(string_bucket* entry) {
  string_bucket** slot = slot_of(entry->key.data(), entry->key.length(), entry->ihash);
  if (*slot != entry) return;  // an older duplicate: the index holds a newer one
  // Older entries of the key follow it in its chain.
  for (string_bucket* older = entry->next; older; older = older->next) {
    if (same_key(older, entry)) {
      set_slot(slot, older);
      return;
    }
  }
  // Backward-shift deletion keeps every remaining key reachable from its
  // home slot without tombstones.
  uint32_t hole = uint32_t(slot - index_);
  for (uint32_t i = (hole + 1) & index_mask_; index_[i]; i = (i + 1) & index_mask_) {
    uint32_t home = hashes_[i] & index_mask_;
    bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (!stays) {
      index_[hole] = index_[i];
      hashes_[hole] = hashes_[i];
      hole = i;
    }
  }
  index_[hole] = nullptr;
  hashes_[hole] = 0;
  index_used_--;
}

// ---- Entries ----

string_bucket* stringhash::find_entry(const char* key, int length) const {
  if (count_ == 0) return nullptr;
  return *slot_of(key, length, index_hash(key, length));
}

string_bucket* stringhash::new_entry(const char* key, int length, void* value, uint32_t ihash) {
  auto* entry = new (m4malloc(int(sizeof(string_bucket)))) string_bucket{};
  entry->key.copy_data(key, length);
  entry->value = value;
  entry->dispose = dispose_;
  entry->ihash = ihash;
  string_bucket*& head = buckets_[bucket_of(key_hash(key, length))];
  entry->next = head;
  head = entry;
  count_++;
  return entry;
}

void stringhash::insert_upper(const char* key, int length, void* value) {
  index_add(new_entry(key, length, value, index_hash(key, length)));
}

void*& stringhash::utag_value(const hstring& key, bool* added) { return utag_value(key.data(), key.length(), added); }

void*& stringhash::utag_value(const char* key, int length, bool* added) {
  UpperKey upper(key, length);
  uint32_t ihash = index_hash(upper.data(), upper.length());
  // Room for one more key first, so the slot found is where a new entry
  // goes.
  if (!index_ || uint32_t(index_used_ + 1) * 2 > index_mask_ + 1) index_grow();
  string_bucket** slot = slot_of(upper.data(), upper.length(), ihash);
  *added = *slot == nullptr;
  if (*slot) return (*slot)->value;
  set_slot(slot, new_entry(upper.data(), upper.length(), nullptr, ihash));
  index_used_++;
  return (*slot)->value;
}

string_bucket** stringhash::link_of(const string_bucket* entry) {
  for (string_bucket** link = &buckets_[bucket_of_key(entry->key)]; *link; link = &(*link)->next) {
    if (*link == entry) return link;
  }
  return nullptr;
}

void* stringhash::remove_entry(string_bucket** link) {
  string_bucket* entry = *link;
  index_remove(entry);
  *link = entry->next;
  count_--;
  void* value = entry->value;
  entry->~string_bucket();
  m4free(entry);
  return value;
}

void stringhash::delete_all_tags() {
  if (count_ == 0) return;
  if (index_)
    std::memset(static_cast<void*>(index_), 0, (index_mask_ + 1) * (sizeof(string_bucket*) + sizeof(uint32_t)));
  index_used_ = 0;
  for (int b = 0; b < kBuckets && count_ > 0; b++) {
    string_bucket* entry = buckets_[b];
    buckets_[b] = nullptr;
    while (entry) {
      string_bucket* next = entry->next;
      count_--;
      if (entry->dispose && entry->value) entry->dispose(entry->value);
      entry->~string_bucket();
      m4free(entry);
      entry = next;
    }
  }
  count_ = 0;
}

void stringhash::insert_tag(const hstring& key, void* value) {
  UpperKey upper(key.data(), key.length());
  insert_upper(upper.data(), upper.length(), value);
}

void stringhash::insert_utag(const hstring& key, void* value) { insert_tag(key, value); }

void stringhash::set_tag(const hstring& key, void* value) {
  UpperKey upper(key.data(), key.length());
  if (string_bucket* entry = find_entry(upper.data(), upper.length())) {
    if (entry->dispose) entry->dispose(entry->value);
    entry->value = value;
    return;
  }
  insert_upper(upper.data(), upper.length(), value);
}

void* stringhash::find_tag(const hstring& key) const {
  string_bucket* entry = find_entry(key.data(), key.length());
  return entry ? entry->value : nullptr;
}

void* stringhash::find_utag(const hstring& key) const {
  if (count_ == 0) return nullptr;
  UpperKey upper(key.data(), key.length());
  string_bucket* entry = find_entry(upper.data(), upper.length());
  return entry ? entry->value : nullptr;
}

void* stringhash::find_ptag(const unsigned char* key) const {
  if (count_ == 0) return nullptr;
  UpperKey upper(reinterpret_cast<const char*>(key + 1), key[0]);
  string_bucket* entry = find_entry(upper.data(), upper.length());
  return entry ? entry->value : nullptr;
}

void* stringhash::find_n_tag(const hstring& key, int n) const {
  string_bucket* newest = find_entry(key.data(), key.length());
  for (string_bucket* entry = newest; entry; entry = entry->next) {
    if (same_key(entry, newest) && n-- == 0) return entry->value;
  }
  return nullptr;
}

void stringhash::delete_tag(const hstring& key) {
  UpperKey upper(key.data(), key.length());
  string_bucket* entry = find_entry(upper.data(), upper.length());
  if (!entry) return;
  void (*dispose)(void*) = entry->dispose;
  void* value = remove_entry(link_of(entry));
  if (dispose && value) dispose(value);
}

void stringhash::delete_bucket(string_bucket* target) {
  if (!target || count_ == 0) return;
  if (string_bucket** link = link_of(target)) (void)remove_entry(link);
}

void stringhash::filter(bool (*keep)(void* value, const hstring& a, const hstring& b), const hstring& a,
                        const hstring& b) {
  // One pass in table order; an entry removed leaves its successor next.
  for (int bucket = 0; bucket < kBuckets && count_ > 0; bucket++) {
    string_bucket** link = &buckets_[bucket];
    while (*link) {
      if (keep((*link)->value, a, b)) {
        link = &(*link)->next;
        continue;
      }
      void* value = remove_entry(link);
      if (dispose_ && value) dispose_(value);
    }
  }
}

void* stringhash::get_first_tag(hstring& key) const { return get_n_bucket(0, key); }

void* stringhash::get_n_bucket(int n, hstring& key) const {
  key = hstring();
  if (n < 0 || n >= count_) return nullptr;
  for (int bucket = 0; bucket < kBuckets; bucket++) {
    for (string_bucket* entry = buckets_[bucket]; entry; entry = entry->next) {
      if (n-- == 0) {
        key = entry->key;
        return entry->value;
      }
    }
  }
  return nullptr;
}

string_bucket* stringhash::get_next_n_bucket(int n, hstring& key, bool remove, int first_bucket, int counted,
                                             int* out_bucket, int* out_counted) {
  key = hstring();
  if (first_bucket >= kBuckets) {
    if (out_bucket) *out_bucket = first_bucket;
    return nullptr;
  }
  int number = counted;
  for (int bucket = first_bucket < 0 ? 0 : first_bucket; bucket < kBuckets; bucket++) {
    for (string_bucket** link = &buckets_[bucket]; *link; link = &(*link)->next, number++) {
      if (number != n) continue;
      string_bucket* entry = *link;
      key = entry->key;
      if (out_bucket) *out_bucket = bucket;
      if (remove) (void)remove_entry(link);
      return entry;
    }
    if (out_counted) *out_counted = number;
  }
  if (out_bucket) *out_bucket = kBuckets;
  return nullptr;
}

std::unique_ptr<stringhash> stringhash::duplicate() const {
  auto copy = std::make_unique<stringhash>(dup_ ? dispose_ : nullptr, dup_);
  for (int bucket = 0; bucket < kBuckets; bucket++) {
    for (string_bucket* entry = buckets_[bucket]; entry; entry = entry->next) {
      void* value = dup_ ? dup_(entry->value) : entry->value;
      // Stored keys are upper-cased already.
      copy->insert_upper(entry->key.data(), entry->key.length(), value);
    }
  }
  return copy;
}

void* FindFromPstr(const stringhash& table, const unsigned char* key) { return table.find_ptag(key); }

namespace {
void add_pstr(stringhash* table, const unsigned char* name, void* p) {
  hstring key;
  key.copy_data(name + 1, name[0]);
  table->insert_utag(key, p);
}
}  // namespace

void AddToTagHash(m4baseenv* env, const unsigned char* name, void* p) { add_pstr(env->tagHash, name, p); }

void AddToViewNameHash(m4baseenv* env, const unsigned char* name, void* p) {
  add_pstr(env->viewNameHash, name, p);
}

void AddToBlockTagHash(m4baseenv* env, const unsigned char* name, void* p) {
  add_pstr(env->blockTagHash, name, p);
}
