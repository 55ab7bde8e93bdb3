// inthash: the hash table keyed by 32-bit integers.
//
// An array of 256, 4096 or 65536 chains, fixed when the table is made;
// each entry holds a key and an untyped value. Callers choose the size by
// the expected number of keys: 256 for the string sets, 4096 for the
// session slots, the rows of a record list and the string texts, 65536
// for the per-record synchronisation status.
//
// Duplicate keys are allowed: a new entry goes to the head of its chain,
// in front of older ones with the same key, and lookups find the newest.
//
// Table order, used for counting and walking: bucket 0 upward, within a
// bucket from the chain's head (the newest entry) to its end.
//
// Ownership: the table owns its bucket array, its entries and its name.
// Entries are carved from blocks of many entries (each block twice the
// last, up to 4096 entries) and a removed entry is kept for the next
// insert: an insert is no allocator call in the common case, and entries
// inserted together lie together. The blocks are freed with the table.
// It owns its values only through the dispose callback given when it is
// made: every value it drops goes to that callback (here also a null
// value); without one the values are the caller's. The callback is fixed
// for the table's life, so entries do not carry it: an entry is 24 bytes,
// and more of them share a cache line on a scattered look-up.
//
// A table has no lock; the owner thread and name only label it.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "base/hstring.h"

// The number of buckets; the value is the count itself.
enum kIntHashSz : int32_t {
  kIntHash256 = 256,
  kIntHash4096 = 4096,
  kIntHash65536 = 65536,
};

struct int_bucket {
  int32_t key;
  void* value;
  int_bucket* next;            // the following entry of the same bucket
};

// A position in table order: the bucket and the entry's place in its
// chain (from 0). Bucket -1 is before the first entry.
struct hash_iterator {
  int32_t bucket = -1;
  int32_t position = 0;
};

class inthash {
 public:
  using dispose_fn = void (*)(void*);

  // An empty table of the given size (any other value gives one chain);
  // dispose may be null. The second form records an owner thread and a
  // copy of a name (null: empty).
  inthash(dispose_fn dispose, kIntHashSz size);
  inthash(dispose_fn dispose, kIntHashSz size, pthread_t owner, const char* name);
  ~inthash();
  inthash(const inthash&) = delete;
  inthash& operator=(const inthash&) = delete;

  // Every entry in table order: its value goes to its dispose callback
  // (when set, also a null value), then the entry is freed. The table
  // stays usable.
  void delete_all_tags();

  // A new entry goes to the head of its chain; no search for an equal key.
  void insert_tag(int32_t key, void* value);
  // The value of the newest entry with the key, or null. The flag has no
  // effect.
  [[nodiscard]] void* find_tag(int32_t key, bool flag = false) const {
    for (const int_bucket* entry = buckets_[bucket_of(key)]; entry; entry = entry->next) {
      if (entry->key == key) return entry->value;
    }
    return nullptr;
  }
  // The newest entry with the key takes the value; its old value goes to
  // the entry's dispose callback first (also when null). No such entry: a
  // new one is inserted.
  void set_tag(int32_t key, void* value);
  // The newest entry with the key takes the value; the old one goes to the
  // entry's dispose callback only when dispose_old is set. No such entry:
  // nothing happens.
  void replace_tag(int32_t key, void* value, bool dispose_old);
  // Removes the newest entry with the key; its value goes to its dispose
  // callback (also when null). Nothing when there is none.
  void delete_tag(int32_t key);

  // The number of entries, duplicates included.
  [[nodiscard]] int count_tags() const { return count_; }
  // The value of the entry at position n in table order, its key stored
  // through key when given; null (key untouched) when there is none.
  void* get_n_bucket(int n, int32_t* key) const;
  // The entry after the iterator's position (the first one for bucket
  // -1), its key stored through key when given; the iterator moves to it.
  // Null at the end, with it.bucket the table size. Removing the entry
  // just returned before the next step makes that step pass over the entry
  // that followed it in its chain.
  void* get_next_bucket(hash_iterator& it, int32_t* key) const;
  // The position of the newest entry with the key; bucket -1 and the
  // length of the chain searched when the key is absent, so that a step
  // from it starts at the first entry of the table.
  [[nodiscard]] hash_iterator pos_of_tag2(int32_t key) const;

  [[nodiscard]] kIntHashSz size() const { return size_; }

  // The bucket of a key for a table of the given size.
  static int bucket_for(int32_t key, int32_t size) {
    uint32_t k = uint32_t(key);
    uint32_t b0 = k & 0xFF, b1 = (k >> 8) & 0xFF, b2 = (k >> 16) & 0xFF, b3 = k >> 24;
    switch (size) {
      case kIntHash256:
        return int(b0 ^ b1 ^ b2 ^ b3);
      case kIntHash4096:
        return int((((b0 ^ b2) & 0x0F) << 8) | (b0 ^ b1 ^ b3 ^ (b1 >> 2) ^ (b2 >> 4) ^ (b3 >> 6)));
      case kIntHash65536:
        return int(((b0 ^ b2) << 8) | (b1 ^ b3));
      default:
        return 0;
    }
  }

 private:
  int bucket_of(int32_t key) const { return bucket_for(key, size_); }
  int bucket_count() const;
  // A fresh entry: a removed one, else the next of the current block.
  int_bucket* take_entry();
  // Keeps a removed entry for the next insert.
  void give_back(int_bucket* entry) {
    entry->next = spare_;
    spare_ = entry;
  }

  int_bucket* spare_ = nullptr;  // removed entries, linked through next
  void* blocks_ = nullptr;       // entry blocks, each linked through its first word
  int_bucket* carve_ = nullptr;  // the unused rest of the newest block
  int32_t carve_left_ = 0;
  int32_t next_block_entries_ = 16;

  int_bucket** buckets_;
  dispose_fn dispose_;
  kIntHashSz size_;
  pthread_t owner_{};
  bool has_owner_ = false;
  hstring name_;
  int32_t count_ = 0;
};
