#include "base/inthash.h"

#include "base/m4alloc.h"

int inthash::bucket_count() const {
  return size_ == kIntHash256 || size_ == kIntHash4096 || size_ == kIntHash65536 ? int(size_) : 1;
}

inthash::inthash(dispose_fn dispose, kIntHashSz size) : dispose_(dispose), size_(size) {
  size_t bytes = sizeof(int_bucket*) * size_t(bucket_count());
  // Zeroed by the allocator: a large table comes as fresh pages from the
  // system, touched only where keys land.
  buckets_ = static_cast<int_bucket**>(m4zalloc(bytes));
}

inthash::inthash(dispose_fn dispose, kIntHashSz size, pthread_t owner, const char* name)
    : inthash(dispose, size) {
  owner_ = owner;
  has_owner_ = true;
  name_.copyc(name);
}

inthash::~inthash() {
  delete_all_tags();
  m4zfree(buckets_);
  while (blocks_) {
    void* next = *static_cast<void**>(blocks_);
    m4free(blocks_);
    blocks_ = next;
  }
}

// An entry block: the link to the previous block, padding to keep the
// entries aligned, then the entries.
int_bucket* inthash::take_entry() {
  if (int_bucket* entry = spare_) {
    spare_ = entry->next;
    return entry;
  }
  if (carve_left_ == 0) {
    constexpr size_t kBlockHead = alignof(int_bucket) > sizeof(void*) ? alignof(int_bucket) : sizeof(void*);
    int32_t entries = next_block_entries_;
    if (next_block_entries_ < 4096) next_block_entries_ *= 2;
    char* block = static_cast<char*>(m4malloc(int(kBlockHead + sizeof(int_bucket) * size_t(entries))));
    *reinterpret_cast<void**>(block) = blocks_;
    blocks_ = block;
    carve_ = reinterpret_cast<int_bucket*>(block + kBlockHead);
    carve_left_ = entries;
  }
  carve_left_--;
  return carve_++;
}

void inthash::delete_all_tags() {
  int buckets = bucket_count();
  for (int b = 0; b < buckets && count_ > 0; b++) {
    int_bucket* entry = buckets_[b];
    buckets_[b] = nullptr;
    while (entry) {
      int_bucket* next = entry->next;
      count_--;
      if (dispose_) dispose_(entry->value);
      give_back(entry);
      entry = next;
    }
  }
  count_ = 0;
}

void inthash::insert_tag(int32_t key, void* value) {
  int_bucket* entry = take_entry();
  int_bucket*& head = buckets_[bucket_of(key)];
  *entry = int_bucket{key, value, head};
  head = entry;
  count_++;
}

void inthash::set_tag(int32_t key, void* value) {
  for (int_bucket* entry = buckets_[bucket_of(key)]; entry; entry = entry->next) {
    if (entry->key == key) {
      if (dispose_) dispose_(entry->value);
      entry->value = value;
      return;
    }
  }
  insert_tag(key, value);
}

void inthash::replace_tag(int32_t key, void* value, bool dispose_old) {
  for (int_bucket* entry = buckets_[bucket_of(key)]; entry; entry = entry->next) {
    if (entry->key == key) {
      if (dispose_old && dispose_) dispose_(entry->value);
      entry->value = value;
      return;
    }
  }
}

void inthash::delete_tag(int32_t key) {
  for (int_bucket** link = &buckets_[bucket_of(key)]; *link; link = &(*link)->next) {
    int_bucket* entry = *link;
    if (entry->key == key) {
      *link = entry->next;
      count_--;
      // The entry is out of the table before its value is handed on, so a
      // callback that looks at the table no longer finds it.
      dispose_fn dispose = dispose_;
      void* value = entry->value;
      give_back(entry);
      if (dispose) dispose(value);
      return;
    }
  }
}

void* inthash::get_n_bucket(int n, int32_t* key) const {
  if (n < 0 || n >= count_) return nullptr;
  int buckets = bucket_count();
  for (int b = 0; b < buckets; b++) {
    for (const int_bucket* entry = buckets_[b]; entry; entry = entry->next) {
      if (n-- == 0) {
        if (key) *key = entry->key;
        return entry->value;
      }
    }
  }
  return nullptr;
}

void* inthash::get_next_bucket(hash_iterator& it, int32_t* key) const {
  if (it.bucket < 0) {
    it.bucket = 0;
    it.position = 0;
  } else {
    it.position++;
  }
  int buckets = bucket_count();
  while (it.bucket < buckets) {
    int place = 0;
    for (const int_bucket* entry = buckets_[it.bucket]; entry; entry = entry->next, place++) {
      if (place == it.position) {
        if (key) *key = entry->key;
        return entry->value;
      }
    }
    // place is now the chain's length.
    it.position -= place;
    it.bucket++;
  }
  it.bucket = int32_t(size_);
  return nullptr;
}

hash_iterator inthash::pos_of_tag2(int32_t key) const {
  int bucket = bucket_of(key);
  int place = 0;
  for (const int_bucket* entry = buckets_[bucket]; entry; entry = entry->next, place++) {
    if (entry->key == key) return hash_iterator{bucket, place};
  }
  return hash_iterator{-1, place};
}
