// Typed containers of the core, instantiated per element type:
//   hhash<T>    string-keyed hash table of T* values
//   harray2<T>  growable contiguous array of T
//   hlist<T>    doubly linked list of T* values with a cursor
// All memory comes from the system allocator (m4alloc.h); one thread uses
// a container at a time.
//
// Values held by pointer (hhash, hlist) belong to the container only when
// it was made with owns set: every value it then drops goes through
// hvalue_traits<T>::destroy, the type's own clean-up followed by m4free.
// Such values are made with hnew<T>(...). A type whose values need more
// (a running report closes its window first) specialises hvalue_traits.
//
// hhash: the hash of a key is the XOR of the bytes of its upper-cased copy
// (a value 0..255) modulo the chain count, while keys are compared exactly;
// keys that differ only in case share a chain but stay different keys,
// and chains numbered above 255 stay empty. Duplicate keys are allowed:
// insert does not look, and look-ups find the newest first.
//
// harray2: grows by exactly one element per append, moving the buffer with
// m4realloc, so element pointers are invalid after an append. REQUIRES: T
// may be moved by copying its bytes (it holds no pointer into itself), and
// its all-zero bytes are a valid empty value (hstring, plain records).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4fatal.h"

template <class T>
struct hvalue_traits {
  static void destroy(T* value) {
    value->~T();
    m4free(value);
  }
};

// A new value in an allocator block, for a container that owns its values.
template <class T, class... Args>
[[nodiscard]] T* hnew(Args&&... args) {
  return new (m4malloc(int(sizeof(T)))) T(std::forward<Args>(args)...);
}

template <class K>
struct hasher;

template <>
struct hasher<hstring> {
  // The XOR of the bytes of the upper-cased key (UppercaseStr) modulo
  // count; 0 for an empty key.
  static int do_hash(const hstring& key, int count);
};

// ---- harray2 ----

template <class T>
class harray2 {
 public:
  harray2() = default;
  harray2(const harray2&) = delete;
  harray2& operator=(const harray2&) = delete;
  harray2(harray2&& other) noexcept : buf_(other.buf_), count_(other.count_), mark_(other.mark_) {
    other.buf_ = nullptr;
    other.count_ = 0;
  }
  harray2& operator=(harray2&& other) noexcept {
    std::swap(buf_, other.buf_);
    std::swap(count_, other.count_);
    std::swap(mark_, other.mark_);
    return *this;
  }
  ~harray2() {
    for (int i = 0; i < count_; i++) buf_[i].~T();
    m4free(buf_);
  }

  int count() const { return count_; }
  T* data() { return buf_; }
  const T& at(int i) const { return buf_[i]; }

  // count + 1; the new element is zero-filled, then takes a copy of x (x
  // may be an element of this array).
  void append(const T& x) {
    if (buf_ && &x >= buf_ && &x < buf_ + count_) {
      T copy(x);
      append(copy);
      return;
    }
    void* grown = m4realloc(buf_, int(sizeof(T)) * (count_ + 1));
    if (!grown) M4Fatal("harray2::append, no memory");
    buf_ = static_cast<T*>(grown);
    T* slot = buf_ + count_;
    std::memset(static_cast<void*>(slot), 0, sizeof(T));
    new (slot) T(x);
    count_++;
  }
  // Element i; while i is not below count an empty element is appended
  // first, so indexing past the end extends the array. REQUIRES: i >= 0.
  T& operator[](int i) {
    if (i < 0) M4Fatal("harray2 negative index", int32_t(i));
    while (i >= count_) append(T());
    return buf_[i];
  }

 private:
  T* buf_ = nullptr;
  int32_t count_ = 0;
  int32_t mark_ = -1;  // kept for the users of the array, not read here
};

// ---- hhash ----

template <class T, class K = hstring>
class hhash {
 public:
  struct entry {
    entry* next;
    T* value;
    K key;
  };

  // A table of count empty chains. setting is kept for the table's users;
  // owns: the table destroys every value it drops.
  hhash(int count, int setting, unsigned char owns)
      : count_(count > 0 ? count : 1), setting_(setting), owns_(owns) {
    buckets_ = static_cast<entry**>(m4malloc(int(sizeof(entry*)) * count_));
    std::memset(buckets_, 0, sizeof(entry*) * size_t(count_));
    cursor_ = m4malloc(16);
    std::memset(cursor_, 0, 16);
  }
  hhash(const hhash&) = delete;
  hhash& operator=(const hhash&) = delete;
  ~hhash() {
    remove_all();
    m4free(buckets_);
    m4free(cursor_);
  }

  int chain_count() const { return count_; }
  // The head of chain i (walk it by next).
  entry* chain(int i) const { return buckets_[i]; }
  int chain_of(const K& key) const { return hasher<K>::do_hash(key, count_); }

  // The value of the newest entry with an equal key; null when none.
  T* lookup(const K& key) const {
    for (entry* e = buckets_[chain_of(key)]; e; e = e->next)
      if (e->key.eq(key)) return e->value;
    return nullptr;
  }
  // A new entry at the head of the key's chain; an equal key already
  // there is not looked for.
  void insert(const K& key, T* value) {
    entry*& head = buckets_[chain_of(key)];
    entry* e = new (m4malloc(int(sizeof(entry)))) entry{head, value, key};
    head = e;
  }
  // Replaces the value of the newest entry with an equal key (the old
  // value is dropped); inserts when there is none.
  void set(const K& key, T* value) {
    for (entry* e = buckets_[chain_of(key)]; e; e = e->next) {
      if (e->key.eq(key)) {
        if (e->value != value) drop(e->value);
        e->value = value;
        return;
      }
    }
    insert(key, value);
  }
  // Removes the newest entry with an equal key; nothing when none.
  void remove(const K& key) {
    for (entry** at = &buckets_[chain_of(key)]; *at; at = &(*at)->next) {
      if ((*at)->key.eq(key)) {
        unlink(at);
        return;
      }
    }
  }
  void remove_all() {
    for (int i = 0; i < count_; i++)
      while (buckets_[i]) unlink(&buckets_[i]);
  }
  // Removes every entry whose value keep refuses, chain by chain from 0.
  void filter(bool (*keep)(T*)) {
    for (int i = 0; i < count_; i++) {
      entry** at = &buckets_[i];
      while (*at) {
        if (keep((*at)->value)) at = &(*at)->next;
        else unlink(at);
      }
    }
  }
  // Copies of all keys in table order: chains 0 upward, each from its head.
  harray2<hstring> get_index_array() const {
    harray2<hstring> keys;
    for (int i = 0; i < count_; i++)
      for (entry* e = buckets_[i]; e; e = e->next) keys.append(e->key);
    return keys;
  }

 private:
  void drop(T* value) {
    if (owns_ && value) hvalue_traits<T>::destroy(value);
  }
  void unlink(entry** at) {
    entry* e = *at;
    *at = e->next;
    drop(e->value);
    e->~entry();
    m4free(e);
  }

  entry** buckets_;
  int32_t count_;
  int32_t setting_;
  int32_t setting2_ = 0;
  unsigned char owns_;
  void* cursor_;
};

// ---- hlist ----

template <class T>
struct hlist_atom {
  hlist_atom* next;
  hlist_atom* prev;
  T* value;
};

template <class T>
class hlist {
 public:
  explicit hlist(unsigned char owns) : owns_(owns) {}
  hlist(const hlist&) = delete;
  hlist& operator=(const hlist&) = delete;
  ~hlist() {
    while (first_) remove(first_);
  }

  hlist_atom<T>* first() const { return first_; }
  hlist_atom<T>* last() const { return last_; }
  hlist_atom<T>* cursor() const { return cursor_; }
  void set_cursor(hlist_atom<T>* a) { cursor_ = a; }

  // A new atom holding value at the end; returns it.
  hlist_atom<T>* append(T* value) {
    auto* a = new (m4malloc(int(sizeof(hlist_atom<T>)))) hlist_atom<T>{nullptr, last_, value};
    if (last_) last_->next = a;
    else first_ = a;
    last_ = a;
    return a;
  }
  // Unlinks a; the cursor on a moves to a's previous atom; the value is
  // dropped when the list owns it; a is freed.
  void remove(hlist_atom<T>* a) {
    if (a->prev) a->prev->next = a->next;
    else first_ = a->next;
    if (a->next) a->next->prev = a->prev;
    else last_ = a->prev;
    if (cursor_ == a) cursor_ = a->prev;
    if (owns_ && a->value) hvalue_traits<T>::destroy(a->value);
    m4free(a);
  }

 private:
  hlist_atom<T>* first_ = nullptr;
  hlist_atom<T>* last_ = nullptr;
  hlist_atom<T>* cursor_ = nullptr;
  unsigned char owns_;
};
