#pragma once

#include <cstddef>
#include <cstdint>

// Short texts read a word at a time where they lie, without calls to
// memcpy: the loads, a short copy, a byte compare and the hash of
// in-memory indexes.
namespace wordbytes {

// The 8 bytes at p.
inline uint64_t load8(const char* p) {
  uint64_t word;
  __builtin_memcpy(&word, p, 8);
  return word;
}
inline void store8(char* p, uint64_t word) { __builtin_memcpy(p, &word, 8); }

// The 1..7 bytes at p as a little-endian number padded with zero bytes.
inline uint64_t tail_word(const char* p, int n) {
  if (n >= 4) {
    uint32_t head, tail;
    __builtin_memcpy(&head, p, 4);
    __builtin_memcpy(&tail, p + n - 4, 4);
    return uint64_t(head) | uint64_t(tail) << (8 * (n - 4));
  }
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  uint64_t word = b[0];
  if (n > 1) word |= uint64_t(b[1]) << 8;
  if (n > 2) word |= uint64_t(b[2]) << 16;
  return word;
}

// Whether test holds for any word that covers the n bytes at p: 8-byte
// words, the last one overlapping the one before; fewer than eight bytes
// are one word padded with zero bytes. For tests that look at each byte
// alone and never hold for a zero byte.
template <typename Test>
inline bool any_word(const char* p, size_t n, Test test) {
  if (n < 8) return test(n == 0 ? uint64_t(0) : tail_word(p, int(n)));
  for (size_t i = 0; i + 8 < n; i += 8)
    if (test(load8(p + i))) return true;
  return test(load8(p + n - 8));
}

inline uint64_t mix(uint64_t h, uint64_t word) {
  h = (h ^ word) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

// The hash of a look-up index, over the key's 8-byte words and its
// zero-padded last word; never stored outside the process.
inline uint32_t index_hash(const char* key, int length) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(length));
  int words = length >> 3;
  for (int i = 0; i < words; i++) h = mix(h, load8(key + 8 * i));
  if (int rest = length & 7) h = mix(h, tail_word(key + 8 * words, rest));
  h *= 0xC4CEB9FE1A85EC53ull;
  return uint32_t(h ^ (h >> 29));
}

// Whether the length bytes at a and b are the same.
inline bool same_bytes(const char* a, const char* b, int length) {
  int words = length >> 3;
  for (int i = 0; i < words; i++) {
    if (load8(a + 8 * i) != load8(b + 8 * i)) return false;
  }
  int rest = length & 7;
  return rest == 0 || tail_word(a + 8 * words, rest) == tail_word(b + 8 * words, rest);
}

// Copies n bytes from from to to (apart from each other): up to 32 in two
// overlapping moves of the word size that covers n, no call and no loop;
// longer ones by memcpy.
inline void copy_short(char* to, const char* from, size_t n) {
  if (n >= 8) {
    if (n > 32) {
      __builtin_memcpy(to, from, n);
    } else if (n > 16) {
      char head[16], tail[16];
      __builtin_memcpy(head, from, 16);
      __builtin_memcpy(tail, from + n - 16, 16);
      __builtin_memcpy(to, head, 16);
      __builtin_memcpy(to + n - 16, tail, 16);
    } else {
      const uint64_t head = load8(from), tail = load8(from + n - 8);
      store8(to, head);
      store8(to + n - 8, tail);
    }
  } else if (n >= 4) {
    uint32_t head, tail;
    __builtin_memcpy(&head, from, 4);
    __builtin_memcpy(&tail, from + n - 4, 4);
    __builtin_memcpy(to, &head, 4);
    __builtin_memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    const char first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

}  // namespace wordbytes
