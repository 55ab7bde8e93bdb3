#include "base/m4collate.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4lang.h"
#include "base/utf8.h"

namespace {

// Weights of 0x200000 and more have no multi-byte UTF-8 form (the one-byte
// form could be a zero byte, which ends a key); only text whose sequences
// decode beyond Unicode gets there, and it takes the highest weight.
constexpr int32_t kMaxEncodedWeight = 0x1FFFFF;

// The slot of the language of exec's language state (the calling
// thread's when exec is null), or null.
const m4langslot* ThreadSlot(const m4baseenv* env, const glExecType* exec) {
  int mode = ExecLangMode(exec);
  return LangSlot(env, mode);
}

// The collation trie of that language, or null.
const uint8_t* ThreadTrie(const m4baseenv* env, const glExecType* exec) {
  const m4langslot* slot = ThreadSlot(env, exec);
  return slot ? slot->sortTrie : nullptr;
}

// How a direct comparison may take ASCII text eight bytes at a time: not
// at all, folding "a".."z" to "A".."Z" first, or as the bytes are.
enum class AsciiWords { kNo, kFoldCase, kExact };

// A language's order as the direct comparisons use it.
struct Order {
  const uint8_t* trie;
  AsciiWords words;
};

Order OrderOf(const m4langslot* slot) {
  Order order{slot ? slot->sortTrie : nullptr, AsciiWords::kNo};
  if (order.trie) {
    if (slot->caseBlindTrie == order.trie) order.words = AsciiWords::kFoldCase;
    return order;
  }
  // Without a trie an ASCII byte weighs 256 plus its upper-case form.
  const m4baseenv* env = gbasep;
  if (!env || !env->upcTable.data) {
    order.words = AsciiWords::kExact;
  } else if (env->caseCache.upc == env->upcTable.data && env->caseCache.plainUpper) {
    order.words = AsciiWords::kFoldCase;
  }
  return order;
}

// The order of the calling thread when its language tables make collation
// available; an order without a trie when they do not.
Order AvailableOrder() {
  const langtables_t* lt = ThreadLangTables();
  const m4langslot* slot = lt && lt->sort ? ThreadSlot(gbasep, nullptr) : nullptr;
  if (!slot || !slot->sortTrie) return Order{nullptr, AsciiWords::kNo};
  return OrderOf(slot);
}

// A three-way result as 16 bits, keeping its sign: weights and code points
// differ by more than 16 bits can hold.
int16_t Clamp16(int v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

int TrieChild(const uint8_t* node) { return node[0] << 8 | node[1]; }

// The weight of a trie node that ends a one-byte path: its weight when it
// has no child, else 0.
inline int LeafWeight(const uint8_t* node) { return (node[0] | node[1]) ? 0 : node[3]; }

// One weighing step at t (len bytes left, len >= 1). Returns the weight;
// *walked gets the bytes read by the trie walk (the direct comparisons
// advance by these), *decoded the bytes of the character a fallback
// weight stands for (the weight string advances by these).
int32_t WeighSlow(const uint8_t* trie, const uint8_t* t, int len, int* walked, int* decoded) {
  int n = 1;
  if (trie) {
    const uint8_t* node = trie + kTrieNodeSize * t[0];
    int child;
    while ((child = TrieChild(node)) != 0 && n < len) node = trie + kTrieNodeSize * (child + t[n++]);
    if (child == 0 && node[3] != 0) {
      *walked = *decoded = n;
      return node[3];
    }
  }
  int32_t c;
  *decoded = get_utf8_ch(reinterpret_cast<const char*>(t), c, len);
  // Without a trie every step is a whole character.
  *walked = trie ? n : *decoded;
  return 256 + UpperUcChar(c);
}

// A trie node read as one host-order word, with the masks of its child
// index and its weight.
constexpr uint32_t kChildBits = asciiword::kLittleEndian ? 0x0000FFFFu : 0xFFFF0000u;

inline uint32_t NodeWord(const uint8_t* trie, uint8_t b) {
  uint32_t v;
  memcpy(&v, trie + kTrieNodeSize * b, 4);
  return v;
}

inline int NodeWeight(uint32_t v) { return asciiword::kLittleEndian ? int(v >> 24) : int(v & 0xFF); }

inline int32_t Weigh(const uint8_t* trie, const uint8_t* t, int len, int* walked, int* decoded) {
  // Most text is one-byte characters the trie weighs at its root.
  if (trie) {
    int w = LeafWeight(trie + kTrieNodeSize * t[0]);
    if (w != 0) {
      *walked = *decoded = 1;
      return w;
    }
  }
  return WeighSlow(trie, t, len, walked, decoded);
}

// Without a trie a character weighs 256 plus its upper-case form, and
// UpperUcChar reads the forms of the code points below kCaseCacheSize from
// the case cache while that cache belongs to the current upper map (with no
// map every character is its own upper case). The forms of that range as a
// plain table, so that weighing needs no call per character: *usable is
// false when a form needs the map itself (a stale cache); the table is
// null when every character is its own upper case.
const int32_t* UntriedUpperForms(bool* usable) {
  const m4baseenv* env = gbasep;
  *usable = true;
  if (!env || !env->upcTable.data) return nullptr;
  if (env->caseCache.upc == env->upcTable.data) return env->caseCache.upper;
  *usable = false;
  return nullptr;
}

// The weighing step without a trie for the characters of one or two bytes
// (WeighSlow's decoding: a byte below 0xC0 stands alone, a lead byte of a
// two-byte form takes the byte after it as it is); false for anything else,
// which goes the slow way.
inline bool WeighUntriedShort(const int32_t* upper, const uint8_t* t, int len, int32_t* weight, int* decoded) {
  int32_t c;
  const uint8_t b = t[0];
  if (b < 0xC0) {
    c = b;
    *decoded = 1;
  } else if (b < 0xE0 && len >= 2) {
    c = (b & 0x1F) << 6 | (t[1] & 0x3F);
    *decoded = 2;
  } else {
    return false;
  }
  *weight = 256 + (upper ? upper[c] : c);
  return true;
}

// One step a side by the rules above, at bytes that are not both plain
// ASCII on a case-blind order. Returns the weight difference, or 0 with
// both positions advanced.
int CompareStep(const uint8_t* trie, const uint8_t* a, int lenA, int& pa, const uint8_t* b, int lenB,
                int& pb) {
  const uint8_t ca = a[pa], cb = b[pb];
  if (trie) {
    const uint32_t na = NodeWord(trie, ca), nb = NodeWord(trie, cb);
    if (((na | nb) & kChildBits) == 0) {
      // Root nodes without a child level: one-byte steps.
      const int wa = NodeWeight(na), wb = NodeWeight(nb);
      if (wa != 0 && wb != 0) {
        if (wa != wb) return wa - wb;
        pa++;
        pb++;
        return 0;
      }
      // A fallback step on a byte that starts no multi-byte character
      // weighs that byte alone. (A lead byte's weight depends on the bytes
      // after it, so the same lead byte may weigh differently.)
      if (ca == cb && ca < 0xC0) {
        pa++;
        pb++;
        return 0;
      }
    }
  } else if (ca == cb && ca < 0x80) {
    // Without a trie each step is a character, and the same ASCII
    // character weighs the same.
    pa++;
    pb++;
    return 0;
  }
  int walkedA, walkedB, unused;
  int32_t wa = Weigh(trie, a + pa, lenA - pa, &walkedA, &unused);
  int32_t wb = Weigh(trie, b + pb, lenB - pb, &walkedB, &unused);
  if (wa != wb) return wa - wb;
  pa += walkedA;
  pb += walkedB;
  return 0;
}

// The weight difference of two ASCII bytes that differ under a fast order.
int AsciiWeightDifference(const Order& order, uint8_t ca, uint8_t cb) {
  const bool fold = order.words == AsciiWords::kFoldCase;
  // Without a trie the weights are 256 plus the (folded) bytes.
  if (!order.trie) return asciiword::FoldAscii(ca, fold) - asciiword::FoldAscii(cb, fold);
  return NodeWeight(NodeWord(order.trie, ca)) - NodeWeight(NodeWord(order.trie, cb));
}

// The comparison from pa and pb on, step by step but for stretches of
// ASCII on both sides when the order allows them.
[[gnu::noinline]] int CompareFrom(const Order& order, const uint8_t* a, int lenA, const uint8_t* b, int lenB,
                                  int pa, int pb) {
  while (pa < lenA && pb < lenB) {
    if (order.words != AsciiWords::kNo) {
      // Each ASCII byte is a step of its own, and the (folded) bytes are
      // equal exactly where the weights are.
      int n = lenA - pa < lenB - pb ? lenA - pa : lenB - pb;
      int p = asciiword::AsciiMismatch(a + pa, b + pb, n, order.words == AsciiWords::kFoldCase);
      pa += p;
      pb += p;
      if (p == n) break;
      if ((a[pa] | b[pb]) < 0x80) return AsciiWeightDifference(order, a[pa], b[pb]);
    }
    if (int d = CompareStep(order.trie, a, lenA, pa, b, lenB, pb)) return d;
  }
  return (lenA - pa) - (lenB - pb);
}

[[gnu::always_inline]] inline int Compare(const Order order, const uint8_t* a, int lenA, const uint8_t* b,
                                          int lenB) {
  if (order.words == AsciiWords::kNo) return CompareFrom(order, a, lenA, b, lenB, 0, 0);
  // Most text starts with ASCII on both sides.
  int n = lenA < lenB ? lenA : lenB;
  int p = asciiword::AsciiMismatch(a, b, n, order.words == AsciiWords::kFoldCase);
  if (p == n) return lenA - lenB;
  if ((a[p] | b[p]) < 0x80) return AsciiWeightDifference(order, a[p], b[p]);
  return CompareFrom(order, a, lenA, b, lenB, p, p);
}

const uint8_t* Bytes(const unsigned char* p) { return p + 1; }
const uint8_t* Bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// The length-byte form of at most 254 bytes of a C string.
void ToPstr254(const char* s, unsigned char* p) {
  int n = int(strnlen(s, 254));
  memcpy(p + 1, s, size_t(n));
  p[0] = uint8_t(n);
}

int16_t UpperMapCompare(const unsigned char* a, const unsigned char* b) {
  int lenA = a[0], lenB = b[0];
  if (lenA == 0 || lenB == 0) return Clamp16(lenA - lenB);
  const char* ta = reinterpret_cast<const char*>(a);
  const char* tb = reinterpret_cast<const char*>(b);
  int32_t posA = 1, posB = 1;
  do {
    int32_t ca = UpperUcChar(GetUtf8Ch(ta, posA, lenA));
    int32_t cb = UpperUcChar(GetUtf8Ch(tb, posB, lenB));
    if (ca != cb) return Clamp16(ca - cb);
  } while (posA <= lenA && posB <= lenB);
  return Clamp16((lenA - posA) - (lenB - posB));
}

int16_t ByteTableCompare(const unsigned char* a, const unsigned char* b) {
  const langtables_t* lt = ThreadLangTables();
  const uint8_t* table = lt ? lt->upper : nullptr;
  int n = a[0] < b[0] ? a[0] : b[0];
  for (int i = 1; i <= n; i++) {
    int ca = table ? table[a[i]] : (a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i]);
    int cb = table ? table[b[i]] : (b[i] >= 'a' && b[i] <= 'z' ? b[i] - 32 : b[i]);
    if (ca != cb) return int16_t(ca - cb);
  }
  return int16_t(a[0] - b[0]);
}

}  // namespace

int sortstrcomp(m4baseenv* env, glExecType* exec, const char* a, int lenA, const char* b, int lenB) {
  return Compare(OrderOf(ThreadSlot(env ? env : gbasep, exec)), Bytes(a), lenA, Bytes(b), lenB);
}

int sortstrcomp(m4baseenv* env, glExecType* exec, const hstring& a, const hstring& b) {
  return sortstrcomp(env, exec, a.data(), a.length(), b.data(), b.length());
}

int sortstrpcomp(m4baseenv* env, glExecType* exec, const unsigned char* a, const unsigned char* b) {
  return Compare(OrderOf(ThreadSlot(env ? env : gbasep, exec)), Bytes(a), a[0], Bytes(b), b[0]);
}

const void* ThreadWeightOrder(m4baseenv* env) { return ThreadTrie(env ? env : gbasep, nullptr); }

unsigned char* get_weight_string(m4baseenv* env, glExecType* exec, const hstring& s, unsigned char* dst,
                                 int capacity) {
  int cap = capacity < kMaxWeightBytes ? capacity : kMaxWeightBytes;
  int len = s.length();
  int count = 0;
  if (len > 0 && cap > 0) {
    const uint8_t* trie = ThreadTrie(env ? env : gbasep, exec);
    const uint8_t* t = Bytes(s.data());
    // Without a language order (no trie) every character takes the
    // fallback weight: the short characters read their upper-case forms
    // from the case cache directly.
    bool untried = false;
    const int32_t* upper = nullptr;
    if (!trie) upper = UntriedUpperForms(&untried);
    int at = 0;
    while (at < len && count < cap) {
      int walked, decoded;
      int32_t weight;
      if (untried && WeighUntriedShort(upper, t + at, len - at, &weight, &decoded))
        walked = decoded;
      else
        weight = Weigh(trie, t + at, len - at, &walked, &decoded);
      if (weight < 256) {
        dst[1 + count++] = uint8_t(weight);
        at += walked;
        continue;
      }
      if (weight < 0x800) {
        // The two-byte form, which the weights of the one- and two-byte
        // characters take unless the upper map sends them far.
        if (count + 2 > kMaxWeightBytes) break;
        dst[1 + count] = uint8_t(0xC0 | weight >> 6);
        dst[2 + count] = uint8_t(0x80 | (weight & 0x3F));
        count += 2;
        at += decoded;
        continue;
      }
      char form[4];
      int32_t w = weight <= kMaxEncodedWeight ? weight : kMaxEncodedWeight;
      int k = UnicharToUtf8(w, form, 4);
      if (count + k > kMaxWeightBytes) break;
      memcpy(dst + 1 + count, form, size_t(k));
      count += k;
      at += decoded;
    }
  }
  dst[0] = uint8_t(count);
  return dst;
}

void weight_string_to_string(m4baseenv* env, glExecType* exec, const unsigned char* w, int len,
                             hstring& out) {
  out = hstring();
  const uint8_t* trie = ThreadTrie(env ? env : gbasep, exec);
  // For each trie weight, the smallest byte value that has it (0: none;
  // byte value 0 itself is told by hasZero).
  int firstByte[256] = {};
  bool seen[256] = {};
  if (trie) {
    for (int v = 0; v < 256; v++) {
      const uint8_t* node = trie + kTrieNodeSize * v;
      int child = TrieChild(node);
      int weight = node[3];
      if (child != 0) {
        const uint8_t* level = trie + kTrieNodeSize * child;
        weight = TrieChild(level) != 0 ? 0 : level[kTrieNodeSize * v + 3];
      }
      if (weight != 0 && !seen[weight]) {
        seen[weight] = true;
        firstByte[weight] = v;
      }
    }
  }
  int at = 0;
  while (at < len) {
    int32_t c;
    at += get_utf8_ch(reinterpret_cast<const char*>(w + at), c, len - at);
    int32_t cp = c >= 256 ? c - 256 : (c > 0 && seen[c] ? firstByte[c] : c);
    char form[4];
    out.cat_data(form, UnicharToUtf8(cp, form, 4));
  }
}

int16_t strpUcomp(const unsigned char* a, const unsigned char* b) {
  const Order order = AvailableOrder();
  if (order.trie) return Clamp16(Compare(order, Bytes(a), a[0], Bytes(b), b[0]));
  if (gbasep && gbasep->upcTable.data) return UpperMapCompare(a, b);
  return ByteTableCompare(a, b);
}

int16_t strPCUcomp(const unsigned char* p, const char* s) {
  unsigned char q[256];
  ToPstr254(s, q);
  return strpUcomp(p, q);
}

int strcUcomp(const char* a, const char* b) {
  const Order order = AvailableOrder();
  if (order.trie) {
    unsigned char pa[256], pb[256];
    ToPstr254(a, pa);
    ToPstr254(b, pb);
    return Compare(order, Bytes(pa), pa[0], Bytes(pb), pb[0]);
  }
  return uppercmpbuf(gbasep, a, b, int(strlen(a)) - 1, int(strlen(b)) - 1);
}

int strpU2comp(int n, const unsigned char* a, const unsigned char* b) {
  const Order order = AvailableOrder();
  if (order.trie) {
    int lenA = n < a[0] ? n : a[0];
    int lenB = n < b[0] ? n : b[0];
    return Compare(order, Bytes(a), lenA < 0 ? 0 : lenA, Bytes(b), lenB < 0 ? 0 : lenB);
  }
  unsigned char ua[256], ub[256];
  UppercaseP2Str(gbasep, a, ua);
  UppercaseP2Str(gbasep, b, ub);
  int m = ua[0] < ub[0] ? ua[0] : ub[0];
  if (n < m) m = n;
  for (int i = 1; i <= m; i++)
    if (ua[i] != ub[i]) return ua[i] < ub[i] ? -1 : 1;
  return ua[0] < ub[0] ? -1 : (ua[0] > ub[0] ? 1 : 0);
}

int strpU3comp(int n, const unsigned char* a, const unsigned char* b) { return strpU2comp(n, a, b); }
