// stringhash: the hash table keyed by text.
//
// A fixed array of 512 chains; each entry holds an hstring key and an
// untyped value. Keys are stored upper-cased, so names match without
// regard to letter case; find_tag and find_n_tag take a key as it is
// (callers pass keys already in upper case), every other operation
// upper-cases the key it is given first.
//
// Duplicate keys are allowed: a new entry goes to the head of its chain,
// in front of older ones with the same key, and lookups find the newest.
//
// Table order, used by every operation that counts or walks entries:
// bucket 0 to 511, within a bucket from the chain's head (the newest
// entry) to its end.
//
// Ownership: the table owns its entries and their keys. It owns its values
// only through the dispose callback given when it is made: every value it
// drops goes to that callback; without one the values are the caller's.
// Each entry keeps the callback the table had when it was inserted.
//
// Look-ups do not walk the chains: an open-addressing index over the
// distinct keys points at the newest entry of each, so a table of many
// thousand entries finds a key as fast as a small one. The chains keep the
// order and the positions that walks and removals go by.
//
// A table has no lock; a table shared between threads is guarded by its
// owner.
#pragma once

#include <cstdint>
#include <memory>

#include "base/hstring.h"

struct m4baseenv;

struct string_bucket {
  hstring key;                 // as stored: upper-cased when inserted
  void* value;
  string_bucket* next;         // the following entry of the same bucket
  void (*dispose)(void*);      // the table's callback at insertion
  uint32_t ihash;              // the key's hash in the look-up index
};

class stringhash {
 public:
  using dispose_fn = void (*)(void*);
  using dup_fn = void* (*)(void*);
  static constexpr int kBuckets = 512;

  // An empty table; dispose may be null (the table then never touches its
  // values). dup makes the copy of a value for duplicate().
  explicit stringhash(dispose_fn dispose);
  stringhash(dispose_fn dispose, dup_fn dup);
  ~stringhash();
  stringhash(const stringhash&) = delete;
  stringhash& operator=(const stringhash&) = delete;

  // Every entry in table order: its non-null value goes to its dispose
  // callback, then key and entry are freed. The table stays usable.
  void delete_all_tags();

  // A new entry with the upper-cased key goes to the head of its chain; no
  // search for an equal key is made. insert_utag is the same.
  void insert_tag(const hstring& key, void* value);
  void insert_utag(const hstring& key, void* value);
  // The newest entry with the upper-cased key takes the value; its old
  // value goes to the entry's dispose callback first, also when null. No
  // such entry: insert_tag.
  void set_tag(const hstring& key, void* value);

  // The value of the newest entry with the upper-cased key; without one, a
  // new entry with a null value, which the caller fills. The key is
  // upper-cased and hashed once, and the index probed once, where
  // find_utag and insert_utag would each do it again. The reference stays
  // valid until the entry is removed.
  void*& utag_value(const hstring& key, bool* added);
  // The same for the length bytes at key (a text that is not an hstring).
  void*& utag_value(const char* key, int length, bool* added);

  // The value of the newest entry with the key, or null. find_tag takes
  // the key as it is; find_utag upper-cases it; find_ptag takes a
  // length-byte key and upper-cases it.
  [[nodiscard]] void* find_tag(const hstring& key) const;
  [[nodiscard]] void* find_utag(const hstring& key) const;
  [[nodiscard]] void* find_ptag(const unsigned char* key) const;
  // The value of the n-th (from 0, newest first) entry with the key as it
  // is; null when there are fewer.
  [[nodiscard]] void* find_n_tag(const hstring& key, int n) const;

  // Removes the newest entry with the upper-cased key; its non-null value
  // goes to its dispose callback. Older entries with the key stay.
  void delete_tag(const hstring& key);
  // Removes the given entry of this table and frees it and its key; the
  // value is not disposed. Nothing when the entry is not in the table.
  void delete_bucket(string_bucket* entry);
  // Removes every entry for which keep(value, a, b) is false, in table
  // order; each removed non-null value goes to the table's dispose
  // callback.
  void filter(bool (*keep)(void* value, const hstring& a, const hstring& b), const hstring& a,
              const hstring& b);

  // The number of entries, duplicates included.
  [[nodiscard]] int count_buckets() const { return count_; }
  // The value of the first entry in table order and its key; null and an
  // empty key when the table is empty.
  void* get_first_tag(hstring& key) const;
  // The value of the entry at position n in table order and its key; null
  // and an empty key when there is none. Scans from the start: walks over
  // large tables use get_next_n_bucket.
  void* get_n_bucket(int n, hstring& key) const;
  // The entry at position n in table order, found by a scan that resumes
  // where the previous call left off: the caller asks for n = 0, 1, 2 ...
  // and passes back as first_bucket and counted what the previous call
  // stored through out_bucket and out_counted (0 and 0 at the start), so
  // a whole walk costs one pass. The key is copied into key (empty when
  // none). out_counted is stored after each bucket scanned to its end
  // without finding the entry; out_bucket gets the entry's bucket, or 512
  // after the last entry. With remove set the entry found is unlinked and
  // freed with its key, its value not disposed: the result then only tells
  // that one was found. Either out pointer may be null.
  string_bucket* get_next_n_bucket(int n, hstring& key, bool remove, int first_bucket, int counted,
                                   int* out_bucket, int* out_counted);

  // A new table with the same callbacks holding a copy of every entry,
  // each value made by the duplicate callback. Entries are inserted in the
  // source's table order, so each chain of the copy is reversed: where a
  // key occurs twice, the copy finds the older value. A table made without
  // a duplicate callback gives a copy that refers to the same values
  // without owning them (no dispose callback).
  [[nodiscard]] std::unique_ptr<stringhash> duplicate() const;

 private:
  // The newest entry of the key as stored, or null.
  string_bucket* find_entry(const char* key, int length) const;
  void insert_upper(const char* key, int length, void* value);
  // A new entry of the upper-cased key with its index hash at the head of
  // its chain, not yet in the index.
  string_bucket* new_entry(const char* key, int length, void* value, uint32_t ihash);
  // Takes an entry out of its chain (link points at it) and the index,
  // and frees it with its key; returns the value.
  void* remove_entry(string_bucket** link);
  // The chain link that points at the entry, or null.
  string_bucket** link_of(const string_bucket* entry);

  // The index: slots of entry pointers, null when free; linear probing,
  // at most half full.
  string_bucket** slot_of(const char* key, int length, uint32_t ihash) const;
  // Puts the entry (or null) into the slot, with its hash.
  void set_slot(string_bucket** slot, string_bucket* entry);
  void index_add(string_bucket* entry);
  void index_remove(string_bucket* entry);
  void index_grow();

  string_bucket* buckets_[kBuckets];
  dispose_fn dispose_;
  dup_fn dup_;
  int32_t count_ = 0;
  string_bucket** index_ = nullptr;
  uint32_t* hashes_ = nullptr;  // by slot, the hash of its entry (in index_'s block)
  uint32_t index_mask_ = 0;
  int32_t index_used_ = 0;  // distinct keys
};

// The bucket of a key taken as it is, 0..511.
int stringhash_bucket(const char* key, int length);

// find_utag of a length-byte key.
void* FindFromPstr(const stringhash& table, const unsigned char* key);

// insert_utag of the length-byte name and p into the environment's table
// of register tags, of register view names and of block tags. Registering
// a name twice adds a second entry; lookups find the newer one.
void AddToTagHash(m4baseenv* env, const unsigned char* name, void* p);
void AddToViewNameHash(m4baseenv* env, const unsigned char* name, void* p);
void AddToBlockTagHash(m4baseenv* env, const unsigned char* name, void* p);
