// Language tables and case folding.
//
// The character knowledge of the system ships as data files in the object
// folder (all multi-byte numbers big-endian), loaded and mapped once at
// start-up by LoadQCT (f4chartables.h), which then calls InitUnicode:
//
// "tarno.qct", the language table file: a run of 2050-byte entries
//   bytes 0..1      language number (16-bit)
//   bytes 2..2049   eight 256-byte tables indexed by byte value; table k
//                   starts at byte 2 + 256 k. Table 0 is the upper-case form
//                   of each byte, tables 4 and 7 the byte sort orders of the
//                   first and second character-set variant.
//
// "tarno.tou" / "tarno.fru", the named-table collections (to Unicode, from
//   Unicode), each a chain of entries:
//   bytes 0..3      length of the entry (distance to the next entry)
//   byte  4         name length n
//   bytes 5..4+n    name, case-sensitive, not terminated
//   bytes 5+n..     table data (m4codepage.h, m4collate.h)
//   The chain ends at a length word that is 0 or has its top bit set.
//
// "tarno.upc" / "tarno.loc", the Unicode case maps:
//   bytes 0..511    256 signed 16-bit offsets, from the start of the file,
//                   of the buckets; code point c is in bucket
//                   (c XOR (c >> 8)) & 0xFF
//   buckets         pairs of 32-bit code points, always (lower, upper).
//   "tarno.upc" is bucketed by the lower-case code point and a bucket ends
//   at a pair whose lower word is 0; "tarno.loc" is bucketed by the
//   upper-case code point and a bucket ends at a pair whose upper word is 0.
//
// The folding rule throughout: with the upper map loaded, text is UTF-8 and
// is folded character by character through it; without it, byte by byte
// through table 0 of the calling thread's language; without even that, only
// the ASCII letters fold.
//
// Everything here is read-only after start-up and read by every thread
// without locks; a thread's langtables_t belongs to that thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class hstring;
struct glExecType;
struct m4baseenv;
struct m4LangState;

// Stored format constants; frozen.
constexpr int kQctEntrySize = 2050;
constexpr int kQctTableSize = 256;
constexpr int kLangSlots = 328;
constexpr int kCaseMapHeaderSize = 512;  // 256 offsets of 2 bytes
constexpr int kCaseMapPairSize = 8;      // two 32-bit code points
constexpr int kNamedEntryHeaderSize = 5;
// A to-Unicode map: 256 big-endian 32-bit code points, one per byte value.
constexpr int kTouMapSize = 1024;
// A trie (code-page map from Unicode, collation) is a run of levels of 256
// four-byte nodes; the first level is the root:
//   bytes 0..1  big-endian index, in nodes from the start of the trie, of
//               the node's child level; 0: no child
//   byte  2     not used
//   byte  3     the node's value (output byte or weight); 0: none
constexpr int kTrieNodeSize = 4;
constexpr int kTrieLevelSize = 256 * kTrieNodeSize;

// The offset in a qct entry of table k (0..7).
constexpr int QctTableOffset(int k) { return 2 + kQctTableSize * k; }
static_assert(QctTableOffset(7) + kQctTableSize == kQctEntrySize);

// A thread's nine references into the 2050-byte entry of its current
// language, set by SetQCTs (d8lang.h). Empty references mean that the
// thread has no language tables yet.
struct langtables_t {
  const uint8_t* table2;
  const uint8_t* table3;
  const uint8_t* upper;  // table 0: upper-case form of each byte
  const uint8_t* table1;
  const uint8_t* sort1;  // table 4: byte sort order, first variant
  const uint8_t* sort2;  // table 7: byte sort order, second variant
  const uint8_t* sort;   // the sort table in use; set means collation
  const uint8_t* table5;
  const uint8_t* table6;
};

// One language mode's named tables; empty when the mode has no language
// name or its entries are missing from the collections.
struct m4langslot {
  const uint8_t* touMac;  // "<name>-Mac" in "tarno.tou"
  const uint8_t* fruMac;  // "<name>-Mac" in "tarno.fru"
  const uint8_t* touWin;  // "<name>-Win" in "tarno.tou"
  const uint8_t* fruWin;  // "<name>-Win" in "tarno.fru"
  const uint8_t* sortTrie;  // "<name>-Sort" in "tarno.fru"
  // sortTrie again when its ASCII order is letter case blind: every ASCII
  // byte has a root node without a child and with a weight, and two ASCII
  // bytes weigh the same exactly when they upper-case ("a".."z" to
  // "A".."Z") alike. Comparisons then fold ASCII text eight bytes at a
  // time and read weights only where the folded bytes differ. Set with
  // the slot; null otherwise, and stale (so unused) once sortTrie is
  // replaced.
  const uint8_t* caseBlindTrie;
};

// A table file mapped read-only; data is null when the file is missing.
struct m4mappedtable {
  const uint8_t* data;
  int64_t size;
};

// The case forms of the code points below kCaseCacheSize (the one- and
// two-byte UTF-8 characters: ASCII, Latin, Greek, Cyrillic, ...) as the
// case maps give them, taken from the maps by InitUnicode so that such
// text needs no bucket walk. Valid only for the maps recorded in upc and
// loc. plainUpper is set when upc maps "a".."z" to "A".."Z" and every
// other ASCII character to itself, so that ASCII text can be folded eight
// bytes at a time.
constexpr int kCaseCacheSize = 0x800;
struct m4casecache {
  const uint8_t* upc;
  const uint8_t* loc;
  int32_t upper[kCaseCacheSize];
  int32_t lower[kCaseCacheSize];
  bool plainUpper;
};

// The language name of a mode (0..327), or null when the mode has none.
const char* LangSlotName(int mode);

// Empties the language slot table of env (each slot is filled from the two
// mapped collections at its first use, LangSlot), sets the three code-page
// markers and checks the case maps (a map whose buckets run outside the
// file is logged and left unused). Called once by LoadQCT after the table
// files are mapped; tests that swap the tables call it again.
void InitUnicode(m4baseenv* env);

// The slot of a language mode (0..kLangSlots - 1), filled from env's
// collections at its first use: finding a language's entries and checking
// its tries reads much of the 3 MB of mapped tables, which a run that
// never converts or collates that language's text need not pay at start.
// Safe to call from any thread; the slot does not change afterwards until
// InitUnicode runs again.
const m4langslot* LangSlot(const m4baseenv* env, int mode);
// Fills every slot that is not filled yet (tests that read or replace the
// slots directly).
void FillLangSlots(const m4baseenv* env);

// The data of the first entry named exactly `name` (len bytes) in a
// collection, with the data's size; null when there is none or the chain
// is damaged before it.
const uint8_t* FindNamedTable(const m4mappedtable& collection, const char* name, int len,
                              int32_t* dataSize);

// Whether a trie's ASCII order is letter case blind (see m4langslot).
bool TrieIsCaseBlind(const uint8_t* trie);

// The same, taking the entry only when its data is a whole to-Unicode map,
// or a sound trie: one whose child indexes all point at whole levels inside
// the data, so that walking it never leaves the data.
const uint8_t* FindTou(const m4mappedtable& collection, const char* name, int len);
const uint8_t* FindTrie(const m4mappedtable& collection, const char* name, int len);
bool TrieIsSound(const uint8_t* data, int32_t size);

// The calling thread's language tables: the global record's on the main
// thread, a copy of them made on first use on every other thread.
langtables_t* ThreadLangTables();

// The language state of exec when it has one, else the calling thread's
// current language state (its execution context's, GetThreadExec, when
// exec is null); null when there is none.
m4LangState* ExecLangState(const glExecType* exec);
// The language mode of that state; 0 when there is none.
int ExecLangMode(const glExecType* exec);
// How ExecLangState reads an execution context's own language state (the
// script machine registers it: InstallExecLangState, vm/m4exec.h); while
// none is registered contexts have none. Set at start-up before threads.
void SetExecLangStateReader(m4LangState* (*reader)(const glExecType* exec));

// ---- Case mapping of single characters ----

// c through the upper map; c itself when there is no map or no entry.
int32_t UpperUcChar(int32_t c);
// c through the lower map; c itself when there is no map or no entry.
int32_t LowerUcChar(int32_t c);
// False only when the upper map has an entry for c whose upper-case form
// differs from c. Without the upper map: false only for "a".."z".
bool is_uppercase(int32_t c);

// ---- Upper- and lower-casing of strings ----

// Length-byte src to length-byte dst (may be the same), at most 255 bytes
// of output; a character whose upper-case form no longer fits is left out.
void UppercaseP2Str(m4baseenv* env, const unsigned char* src, unsigned char* dst);
// In place, through the global record.
void Upr2String(unsigned char* p);
void UppercasePStr(unsigned char* p);
// C string to C string: at most 255 bytes and the terminating zero (dst
// has room for 256).
void UprC2String(m4baseenv* env, const char* src, char* dst);
// In place; s has room for 256 bytes.
void UprCString(m4baseenv* env, char* s);
void UppercaseStr(hstring& s);
void UppercaseStr(const hstring& src, hstring& dst);
// Lower map per character; without it only "A".."Z" change.
void LowercaseStr(hstring& s);
// In place; the result is cut to the byte length the string had.
void LowercaseStr(char* s);
// Appends the upper-cased src to dst; the result holds at most 254 bytes.
void strpUcat(unsigned char* dst, const unsigned char* src);

// ---- Case-insensitive tests ----

// Three-way comparison of two byte ranges given by their last indexes
// (length minus one; -1 when empty).
int uppercmpbuf(m4baseenv* env, const char* a, const char* b, int lastA, int lastB);
bool strpUeq(m4baseenv* env, const unsigned char* a, const unsigned char* b);
bool strPCUeq(const unsigned char* a, const char* b);
// A null string counts as empty.
bool cstrUeq(const char* a, const char* b);
// Whether the length-byte string p ends with the C string s.
bool pstrendUeqc(const unsigned char* p, const char* s);
bool strPCendUeq(m4baseenv* env, const unsigned char* p, const char* s);
// Whether s ends with suffix; on success a non-null stem (256 bytes)
// receives the upper-cased text of s before the suffix.
bool cstrendUeq(m4baseenv* env, const char* s, const char* suffix, char* stem);
// Whether c ends with d; a null pointer counts as empty.
bool cstrendUeq(const char* c, const char* d);
// Whether the length-byte string p begins with the C string s.
bool strPCbeginUeq(const unsigned char* p, const char* s);
// The bucket 0..255 of a register or field name: the byte sum of its
// upper-cased form (at most 254 bytes of the name), modulo 256.
int VcHash(m4baseenv* env, const char* name);

// ---- ASCII stretches of two texts, many bytes at a time ----
//
// The comparison fast paths: where both texts hold ASCII, every byte is a
// character of its own, so a stretch can be folded and compared at once,
// eight bytes at a time (sixteen with SSE2). Reads stay inside the bytes
// given: a short or last stretch is read as overlapping pieces.
namespace asciiword {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline uint64_t Load8(const uint8_t* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

inline uint32_t Load4(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}

// "a".."z" to "A".."Z" in a word of bytes below 0x80 (adding less than
// 0x80 to such a byte never carries into the next one).
inline uint64_t Upper8(uint64_t w) {
  uint64_t fromA = w + kOnes * (0x80 - 'a');      // top bit: byte >= 'a'
  uint64_t pastZ = w + kOnes * (0x80 - 'z' - 1);  // top bit: byte > 'z'
  return w - ((fromA & ~pastZ & kHighBits) >> 2);
}

// The top bit of each byte place where either word holds a byte of 0x80
// or more, or where the two bytes differ (after folding "a".."z" with
// fold).
[[gnu::always_inline]] inline uint64_t Events8(uint64_t wa, uint64_t wb, bool fold) {
  uint64_t high = (wa | wb) & kHighBits;
  uint64_t la = wa & ~kHighBits, lb = wb & ~kHighBits;
  if (fold) {
    la = Upper8(la);
    lb = Upper8(lb);
  }
  uint64_t x = la ^ lb;  // bytes below 0x80: adding 0x7F sets the top bit of the nonzero ones
  return high | ((x + ~kHighBits) & kHighBits);
}

// The place (0..7), in memory order, of the first nonzero byte of a word.
inline int FirstByte(uint64_t w) {
  return kLittleEndian ? std::countr_zero(w) >> 3 : std::countl_zero(w) >> 3;
}

inline uint8_t FoldAscii(uint8_t b, bool fold) { return fold && b >= 'a' && b <= 'z' ? uint8_t(b - 32) : b; }

#if defined(__SSE2__)
// Events8 over sixteen places: one bit per place, in memory order.
[[gnu::always_inline]] inline unsigned Events16(__m128i va, __m128i vb, bool fold) {
  unsigned high = unsigned(_mm_movemask_epi8(_mm_or_si128(va, vb)));
  if (fold) {
    // Bytes of 0x80 and more are negative as signed bytes: never letters.
    const __m128i fromA = _mm_set1_epi8('a' - 1), pastZ = _mm_set1_epi8('z' + 1), bit = _mm_set1_epi8(0x20);
    __m128i lowerA = _mm_and_si128(_mm_cmpgt_epi8(va, fromA), _mm_cmplt_epi8(va, pastZ));
    __m128i lowerB = _mm_and_si128(_mm_cmpgt_epi8(vb, fromA), _mm_cmplt_epi8(vb, pastZ));
    va = _mm_sub_epi8(va, _mm_and_si128(lowerA, bit));
    vb = _mm_sub_epi8(vb, _mm_and_si128(lowerB, bit));
  }
  return high | (~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb))) & 0xFFFFu);
}

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// The first of the n places (n >= 0; a and b hold at least n bytes) where
// either text holds a byte of 0x80 or more or the two bytes differ (after
// folding "a".."z" with fold); n when there is none. Before that place
// both texts are the same ASCII characters (but for case with fold).
[[gnu::always_inline]] inline int AsciiMismatch(const uint8_t* a, const uint8_t* b, int n, bool fold) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16)
    if (unsigned e = Events16(Load16(a + i), Load16(b + i), fold)) return i + std::countr_zero(e);
  if (i == n) return n;
  if (n >= 16) {
    // The last sixteen bytes; those before place i are known to match.
    unsigned e = Events16(Load16(a + n - 16), Load16(b + n - 16), fold);
    return e ? n - 16 + std::countr_zero(e) : n;
  }
#endif
  for (; i + 8 <= n; i += 8)
    if (uint64_t e = Events8(Load8(a + i), Load8(b + i), fold)) return i + FirstByte(e);
  if (i == n) return n;
  if (n >= 8) {
    uint64_t e = Events8(Load8(a + n - 8), Load8(b + n - 8), fold);
    return e ? n - 8 + FirstByte(e) : n;
  }
  if (n >= 4) {
    // Places 0..3 and n-4..n-1 as one word; the first event is still the
    // first in text order.
    auto two = [n](const uint8_t* p) {
      uint64_t lo = Load4(p), hi = Load4(p + n - 4);
      return kLittleEndian ? lo | hi << 32 : lo << 32 | hi;
    };
    uint64_t e = Events8(two(a), two(b), fold);
    if (!e) return n;
    int k = FirstByte(e);
    return k < 4 ? k : n - 8 + k;
  }
  for (; i < n; i++)
    if ((a[i] | b[i]) >= 0x80 || FoldAscii(a[i], fold) != FoldAscii(b[i], fold)) return i;
  return n;
}

}  // namespace asciiword
