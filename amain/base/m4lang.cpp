#include "base/m4lang.h"

#include <cstring>
#include <mutex>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4langstate.h"
#include "base/utf8.h"
#include "base/m4log.h"

namespace {

// ---- Stored numbers ----

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
int16_t Be16s(const uint8_t* p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }

// ---- Equal stretches ----

using asciiword::kHighBits;
using asciiword::Load8;

// The number of leading bytes, a multiple of eight up to n, that two
// buffers have equal.
int EqualWords(const uint8_t* a, const uint8_t* b, int n) {
  int i = 0;
  while (i + 8 <= n && Load8(a + i) == Load8(b + i)) i += 8;
  return i;
}

// ---- Language names of the slots ----

struct SlotNameRange {
  int first, last;
  const char* name;
};

constexpr SlotNameRange kSlotNames[] = {
    {0, 0, "English"},           {1, 1, "French"},
    {2, 2, "German"},            {3, 3, "Italian"},
    {4, 4, "Dutch"},             {5, 5, "Swedish"},
    {6, 6, "Spanish"},           {7, 7, "Danish"},
    {8, 8, "Portuguese"},        {9, 9, "Norwegian"},
    {10, 10, "Hebrew"},          {11, 11, "Japanese"},
    {12, 12, "Arabic"},          {13, 13, "Finnish"},
    {14, 14, "Greek"},           {15, 15, "Icelandic"},
    {18, 18, "Croatian"},        {24, 24, "Lithuanian"},
    {25, 25, "Polish"},          {26, 26, "Hungarian"},
    {27, 27, "Estonian"},        {28, 28, "Latvian"},
    {29, 29, "Lapponian"},       {30, 30, "Faeroese"},
    {31, 31, "Farsi"},           {32, 32, "Russian"},
    {33, 33, "SimplifiedChinese"}, {34, 34, "Flemish"},
    {35, 35, "Irish"},           {37, 37, "Romanian"},
    {38, 38, "Czech"},           {39, 39, "Slovak"},
    {40, 40, "Slovenian"},       {42, 42, "Serbian"},
    {43, 43, "Macedonian"},      {44, 44, "Bulgarian"},
    {45, 45, "Ukrainian"},       {46, 46, "Byelorussian"},
    {47, 47, "Uzbek"},           {48, 48, "Kazakh"},
    {49, 49, "Azerbaijani"},     {50, 50, "AzerbaijanAr"},
    {51, 51, "Armenian"},        {52, 52, "Georgian"},
    {53, 53, "Moldavian"},       {54, 54, "Kirghiz"},
    {55, 55, "Tajiki"},          {56, 56, "Turkmen"},
    {80, 80, "Vietnamese"},      {128, 128, "Welsh"},
    {129, 129, "Basque"},        {130, 130, "Catalan"},
    {131, 131, "Latin"},         {301, 301, "Brazilian"},
    {302, 302, "AmericanEnglish"}, {303, 303, "CanadianEnglish"},
    {304, 304, "PhilippineEnglish"}, {305, 305, "NewZealandEnglish"},
    {306, 306, "KenyanEnglish"}, {307, 307, "USSpanish"},
    {308, 308, "CanadianFrench"}, {309, 309, "AngolanPortuguese"},
    {310, 310, "SingaporeEnglish"}, {311, 311, "AustralianEnglish"},
    {312, 312, "IndianEnglish"}, {313, 313, "SouthAfricanEnglish"},
    {314, 322, "Spanish"},       {323, 323, "ZimbabweanEnglish"},
    {324, 324, "MozambicanPortuguese"}, {325, 327, "Spanish"},
};

// ---- Case maps ----

int CaseBucket(int32_t c) { return (c ^ (c >> 8)) & 0xFF; }

// Whether every bucket of a case map starts after the offsets and ends
// inside the file. keyWord is the word whose 0 ends a bucket: 0 for the
// lower word ("tarno.upc"), 4 for the upper word ("tarno.loc").
bool CaseMapIsSound(const m4mappedtable& map, int keyWord) {
  if (!map.data || map.size < kCaseMapHeaderSize) return false;
  for (int b = 0; b < 256; b++) {
    int64_t at = Be16s(map.data + 2 * b);
    if (at < kCaseMapHeaderSize) return false;
    for (;;) {
      if (at + kCaseMapPairSize > map.size) return false;
      if (Be32(map.data + at + keyWord) == 0) break;
      at += kCaseMapPairSize;
    }
  }
  return true;
}

// The partner of c in a sound case map: the pair whose key word (0 lower,
// 4 upper) equals c gives its other word.
int32_t CaseMapLookup(const uint8_t* map, int32_t c, int keyWord) {
  const uint8_t* pair = map + Be16s(map + 2 * CaseBucket(c));
  for (;; pair += kCaseMapPairSize) {
    uint32_t key = Be32(pair + keyWord);
    if (key == 0) return c;
    if (key == uint32_t(c)) return int32_t(Be32(pair + (4 - keyWord)));
  }
}

// Fills table[c] for every c below kCaseCacheSize with what CaseMapLookup
// gives, walking each bucket of a sound map once instead of searching a
// bucket per character: the first pair of a key in its own bucket wins,
// the others keep c.
void FillCaseCache(const uint8_t* map, int keyWord, int32_t* table) {
  for (int c = 0; c < kCaseCacheSize; c++) table[c] = c;
  if (!map) return;
  bool seen[kCaseCacheSize] = {};
  for (int b = 0; b < 256; b++) {
    for (const uint8_t* pair = map + Be16s(map + 2 * b);; pair += kCaseMapPairSize) {
      const uint32_t key = Be32(pair + keyWord);
      if (key == 0) break;
      if (key >= uint32_t(kCaseCacheSize) || seen[key] || CaseBucket(int32_t(key)) != b) continue;
      seen[key] = true;
      table[key] = int32_t(Be32(pair + (4 - keyWord)));
    }
  }
}

const uint8_t* UpperMap() { return gbasep ? gbasep->upcTable.data : nullptr; }

int32_t UpperThrough(const m4baseenv* env, int32_t c) {
  const uint8_t* map = env->upcTable.data;
  if (!map) return c;
  if (c >= 0 && c < kCaseCacheSize && env->caseCache.upc == map) return env->caseCache.upper[c];
  return CaseMapLookup(map, c, 0);
}

int32_t LowerThrough(const m4baseenv* env, int32_t c) {
  const uint8_t* map = env->locTable.data;
  if (!map) return c;
  if (c >= 0 && c < kCaseCacheSize && env->caseCache.loc == map) return env->caseCache.lower[c];
  return CaseMapLookup(map, c, 4);
}

// ---- Byte-table folding ----

// Table 0 of the calling thread's language, or null.
const uint8_t* ThreadUpperTable() {
  langtables_t* lt = ThreadLangTables();
  return lt ? lt->upper : nullptr;
}

uint8_t AsciiUpper(uint8_t b) { return (b >= 'a' && b <= 'z') ? uint8_t(b - 32) : b; }

// Folds n bytes from src into dst (may be the same) through table 0, or
// the ASCII letters when the thread has no tables.
void FoldBytes(const uint8_t* src, uint8_t* dst, int n) {
  const uint8_t* table = ThreadUpperTable();
  if (table) {
    for (int i = 0; i < n; i++) dst[i] = table[src[i]];
  } else {
    for (int i = 0; i < n; i++) dst[i] = AsciiUpper(src[i]);
  }
}

// Maps n bytes of UTF-8 from src character by character through a case
// map into out, at most room bytes; a character whose form does not fit in
// the room left is left out. Returns the bytes written. out must not
// overlap src.
int MapUtf8(const m4baseenv* env, bool upper, const char* src, int n, char* out, int room) {
  const m4casecache& cache = env->caseCache;
  const uint8_t* map = upper ? env->upcTable.data : env->locTable.data;
  const int32_t* ascii = nullptr;
  if (map && map == (upper ? cache.upc : cache.loc)) ascii = upper ? cache.upper : cache.lower;
  const bool plain = upper && ascii && cache.plainUpper;
  const auto* s = reinterpret_cast<const uint8_t*>(src);
  int written = 0;
  int at = 0;
  while (at < n) {
    if (plain && at + 8 <= n && written + 8 <= room) {
      uint64_t w = Load8(s + at);
      if ((w & kHighBits) == 0) {
        uint64_t folded = asciiword::Upper8(w);
        memcpy(out + written, &folded, 8);
        at += 8;
        written += 8;
        continue;
      }
    }
    if (ascii && s[at] < 0x80) {
      // A one-byte character, whatever follows it.
      int32_t m = ascii[s[at++]];
      if (m < 0x80) {
        if (written < room) out[written++] = char(m);
      } else {
        written += UnicharToUtf8(m, out + written, room - written);
      }
      continue;
    }
    int32_t c;
    at += get_utf8_ch(src + at, c, n - at);
    int32_t m = upper ? UpperThrough(env, c) : LowerThrough(env, c);
    written += UnicharToUtf8(m, out + written, room - written);
  }
  return written;
}

// A scratch buffer on the stack for short texts, else an allocator block.
class Scratch {
 public:
  explicit Scratch(int n) : p_(n <= int(sizeof small_) ? small_ : static_cast<char*>(m4malloc(n))) {}
  ~Scratch() {
    if (p_ != small_) m4free(p_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  char* get() { return p_; }

 private:
  char small_[512];
  char* p_;
};

// ---- Per-thread tables ----
//
// The main thread works on the global record's tables; every other thread
// gets its own copy of them the first time it asks.
thread_local langtables_t tls_tables;
thread_local bool tls_tablesMade = false;

int LastIndex(const char* s) { return s ? int(strlen(s)) - 1 : -1; }

}  // namespace

const char* LangSlotName(int mode) {
  for (const SlotNameRange& r : kSlotNames)
    if (mode >= r.first && mode <= r.last) return r.name;
  return nullptr;
}

const uint8_t* FindNamedTable(const m4mappedtable& collection, const char* name, int len,
                              int32_t* dataSize) {
  if (dataSize) *dataSize = 0;
  if (!collection.data) return nullptr;
  int64_t at = 0;
  while (at + kNamedEntryHeaderSize <= collection.size) {
    const uint8_t* entry = collection.data + at;
    uint32_t entryLen = Be32(entry);
    if (entryLen == 0 || (entryLen & 0x80000000u)) return nullptr;
    int nameLen = entry[4];
    // A damaged length ends the walk: nothing past it can be trusted.
    if (entryLen < uint32_t(kNamedEntryHeaderSize + nameLen) || at + entryLen > collection.size)
      return nullptr;
    if (nameLen == len && memcmp(entry + kNamedEntryHeaderSize, name, size_t(len)) == 0) {
      if (dataSize) *dataSize = int32_t(entryLen - kNamedEntryHeaderSize - nameLen);
      return entry + kNamedEntryHeaderSize + nameLen;
    }
    at += entryLen;
  }
  return nullptr;
}

bool TrieIsSound(const uint8_t* data, int32_t size) {
  if (!data || size < kTrieLevelSize || size % 4 != 0) return false;
  int32_t nodes = size / 4;
  for (int32_t i = 0; i < nodes; i++) {
    int32_t child = data[4 * i] << 8 | data[4 * i + 1];
    if (child != 0 && child + 256 > nodes) return false;
  }
  return true;
}

bool TrieIsCaseBlind(const uint8_t* trie) {
  if (!trie) return false;
  // The weight of each upper-cased ASCII byte, and which byte has it.
  int weightOf[128];
  int byteOf[256];
  for (int& b : byteOf) b = -1;
  for (int c = 0; c < 128; c++) {
    const uint8_t* node = trie + kTrieNodeSize * c;
    if (node[0] | node[1] || node[3] == 0) return false;
    weightOf[c] = node[3];
  }
  for (int c = 0; c < 128; c++) {
    int up = AsciiUpper(uint8_t(c));
    if (weightOf[c] != weightOf[up]) return false;
    if (up != c) continue;
    if (byteOf[weightOf[c]] >= 0) return false;  // two letters share a weight
    byteOf[weightOf[c]] = c;
  }
  return true;
}

const uint8_t* FindTou(const m4mappedtable& collection, const char* name, int len) {
  int32_t size;
  const uint8_t* data = FindNamedTable(collection, name, len, &size);
  return data && size >= kTouMapSize ? data : nullptr;
}

const uint8_t* FindTrie(const m4mappedtable& collection, const char* name, int len) {
  int32_t size;
  const uint8_t* data = FindNamedTable(collection, name, len, &size);
  return TrieIsSound(data, size) ? data : nullptr;
}

langtables_t* ThreadLangTables() {
  if (!gbasep) return nullptr;
  if (IsMainThread()) return &gbasep->langTables;
  if (!tls_tablesMade) {
    tls_tables = gbasep->langTables;
    tls_tablesMade = true;
  }
  return &tls_tables;
}

namespace {
m4LangState* (*g_execLangState)(const glExecType* exec) = nullptr;
}  // namespace

void SetExecLangStateReader(m4LangState* (*reader)(const glExecType* exec)) { g_execLangState = reader; }

m4LangState* ExecLangState(const glExecType* exec) {
  if (!exec) exec = GetThreadExec();
  if (exec && g_execLangState) {
    if (m4LangState* own = g_execLangState(exec)) return own;
  }
  return CurrentLangState();
}

int ExecLangMode(const glExecType* exec) {
  const m4LangState* state = ExecLangState(exec);
  return state ? state->langMode : 0;
}

namespace {

// Serialises the filling of slots; readers of a filled slot take no lock.
std::mutex g_langSlotFill;

// The named tables of one language mode from env's collections.
m4langslot FindLangSlot(const m4baseenv* env, int mode) {
  m4langslot slot{};
  const char* name = LangSlotName(mode);
  if (!name) return slot;
  int n = int(strlen(name));
  char buf[256];
  memcpy(buf, name, size_t(n));
  if (n <= 251) {
    memcpy(buf + n, "-Mac", 4);
    slot.touMac = FindTou(env->touTable, buf, n + 4);
    slot.fruMac = FindTrie(env->fruTable, buf, n + 4);
    memcpy(buf + n, "-Win", 4);
    slot.touWin = FindTou(env->touTable, buf, n + 4);
    slot.fruWin = FindTrie(env->fruTable, buf, n + 4);
  }
  if (n <= 250) {
    memcpy(buf + n, "-Sort", 5);
    slot.sortTrie = FindTrie(env->fruTable, buf, n + 5);
    if (TrieIsCaseBlind(slot.sortTrie)) slot.caseBlindTrie = slot.sortTrie;
  }
  return slot;
}

}  // namespace

const m4langslot* LangSlot(const m4baseenv* env, int mode) {
  if (!env || mode < 0 || mode >= kLangSlots) return nullptr;
  // The acquire pairs with the release below: a slot seen filled is seen
  // whole.
  if (!env->langSlotFilled[mode].load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(g_langSlotFill);
    if (!env->langSlotFilled[mode].load(std::memory_order_relaxed)) {
      env->langSlots[mode] = FindLangSlot(env, mode);
      env->langSlotFilled[mode].store(true, std::memory_order_release);
    }
  }
  return &env->langSlots[mode];
}

void FillLangSlots(const m4baseenv* env) {
  for (int mode = 0; mode < kLangSlots; mode++) LangSlot(env, mode);
}

void InitUnicode(m4baseenv* env) {
  for (int mode = 0; mode < kLangSlots; mode++) {
    env->langSlots[mode] = m4langslot{};
    env->langSlotFilled[mode].store(false, std::memory_order_relaxed);
  }
  env->cpUtf8 = env->cpMarkerRecords[0];
  env->cpGb18030 = env->cpMarkerRecords[1];
  env->cpGb2312 = env->cpMarkerRecords[2];

  // Lookups trust the case maps, so a damaged one is not used at all.
  if (env->upcTable.data && !CaseMapIsSound(env->upcTable, 0)) {
    LogCText("tarno.upc is damaged; upper-casing falls back to the byte table", kVerbSilent, nullptr);
    env->upcTable = m4mappedtable{};
  }
  if (env->locTable.data && !CaseMapIsSound(env->locTable, 4)) {
    LogCText("tarno.loc is damaged; lower-casing falls back to ASCII", kVerbSilent, nullptr);
    env->locTable = m4mappedtable{};
  }
  m4casecache& cache = env->caseCache;
  cache.upc = env->upcTable.data;
  cache.loc = env->locTable.data;
  FillCaseCache(cache.upc, 0, cache.upper);
  FillCaseCache(cache.loc, 4, cache.lower);
  cache.plainUpper = true;
  for (int c = 0; c < 128; c++)
    if (cache.upper[c] != AsciiUpper(uint8_t(c))) cache.plainUpper = false;
}

// ---- Single characters ----

int32_t UpperUcChar(int32_t c) { return gbasep ? UpperThrough(gbasep, c) : c; }

int32_t LowerUcChar(int32_t c) { return gbasep ? LowerThrough(gbasep, c) : c; }

bool is_uppercase(int32_t c) {
  if (!UpperMap()) return !(c >= 'a' && c <= 'z');
  return UpperUcChar(c) == c;
}

// ---- Strings ----

void UppercaseP2Str(m4baseenv* env, const unsigned char* src, unsigned char* dst) {
  if (!env) env = gbasep;
  int n = src[0];
  if (!env || !env->upcTable.data) {
    FoldBytes(src + 1, dst + 1, n);
    dst[0] = uint8_t(n);
    return;
  }
  char out[255];
  int len = MapUtf8(env, true, reinterpret_cast<const char*>(src + 1), n, out, 255);
  memcpy(dst + 1, out, size_t(len));
  dst[0] = uint8_t(len);
}

void Upr2String(unsigned char* p) { UppercaseP2Str(gbasep, p, p); }

void UppercasePStr(unsigned char* p) {
  unsigned char scratch[256];
  UppercaseP2Str(gbasep, p, scratch);
  memcpy(p, scratch, size_t(scratch[0]) + 1);
}

void UprC2String(m4baseenv* env, const char* src, char* dst) {
  if (!env) env = gbasep;
  if (!env || !env->upcTable.data) {
    int n = int(strnlen(src, 255));
    FoldBytes(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), n);
    dst[n] = 0;
    return;
  }
  char out[255];
  int len = MapUtf8(env, true, src, int(strlen(src)), out, 255);
  memcpy(dst, out, size_t(len));
  dst[len] = 0;
}

void UprCString(m4baseenv* env, char* s) {
  char scratch[256];
  UprC2String(env, s, scratch);
  memcpy(s, scratch, strlen(scratch) + 1);
}

void UppercaseStr(const hstring& src, hstring& dst) {
  int n = src.length();
  if (gbasep && gbasep->upcTable.data) {
    Scratch out(2 * n);
    int len = MapUtf8(gbasep, true, src.data(), n, out.get(), 2 * n);
    dst.copy_data(out.get(), len);
    return;
  }
  if (&dst != &src) dst = src;
  FoldBytes(reinterpret_cast<const uint8_t*>(dst.data()), reinterpret_cast<uint8_t*>(dst.data()), n);
}

void UppercaseStr(hstring& s) { UppercaseStr(s, s); }

void LowercaseStr(hstring& s) {
  int n = s.length();
  if (gbasep && gbasep->locTable.data) {
    Scratch out(2 * n);
    int len = MapUtf8(gbasep, false, s.data(), n, out.get(), 2 * n);
    s.copy_data(out.get(), len);
    return;
  }
  char* p = s.data();
  for (int i = 0; i < n; i++)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = char(p[i] + 32);
}

void LowercaseStr(char* s) {
  int n = int(strlen(s));
  hstring h;
  h.copy_data(s, n);
  LowercaseStr(h);
  int len = h.length() < n ? h.length() : n;
  if (len > 0) memcpy(s, h.data(), size_t(len));
  s[len] = 0;
}

void strpUcat(unsigned char* dst, const unsigned char* src) {
  int len = dst[0] > 254 ? 254 : dst[0];
  int n = src[0];
  if (gbasep && gbasep->upcTable.data) {
    char out[254];
    int k = MapUtf8(gbasep, true, reinterpret_cast<const char*>(src + 1), n, out, 254 - len);
    memcpy(dst + 1 + len, out, size_t(k));
    dst[0] = uint8_t(len + k);
    return;
  }
  if (n > 254 - len) n = 254 - len;
  FoldBytes(src + 1, dst + 1 + len, n);
  dst[0] = uint8_t(len + n);
}

// ---- Case-insensitive tests ----

namespace {

// GetUtf8Ch (pos <= last), with the one- and two-byte characters decoded
// in place.
inline int32_t NextChar(const char* s, int32_t& pos, int last) {
  const auto b = uint8_t(s[pos]);
  if (b < 0xC0) {
    pos++;
    return static_cast<signed char>(b);
  }
  if (b < 0xE0 && pos < last) {
    int32_t c = (b & 0x1F) << 6 | (uint8_t(s[pos + 1]) & 0x3F);
    pos += 2;
    return c;
  }
  return GetUtf8Ch(s, pos, last);
}

// The upper-map comparison from posA and posB on, character by character
// but for stretches of ASCII on both sides.
[[gnu::noinline]] int UpperMapCompareFrom(const m4baseenv* env, const char* a, const char* b, int lastA,
                                          int lastB, int32_t posA, int32_t posB) {
  const auto* ua = reinterpret_cast<const uint8_t*>(a);
  const auto* ub = reinterpret_cast<const uint8_t*>(b);
  const m4casecache& cache = env->caseCache;
  const int32_t* ascii = cache.upc == env->upcTable.data ? cache.upper : nullptr;
  const bool plain = ascii && cache.plainUpper;
  while (posA <= lastA && posB <= lastB) {
    if (plain) {
      int n = (lastA - posA < lastB - posB ? lastA - posA : lastB - posB) + 1;
      int p = asciiword::AsciiMismatch(ua + posA, ub + posB, n, true);
      posA += p;
      posB += p;
      if (p == n) break;
    }
    if (ascii && (ua[posA] | ub[posB]) < 0x80) {
      // Two ASCII characters need no decoding.
      int32_t ca = ascii[ua[posA++]], cb = ascii[ub[posB++]];
      if (ca != cb) return ca - cb;
      continue;
    }
    int32_t ca = UpperThrough(env, NextChar(a, posA, lastA));
    int32_t cb = UpperThrough(env, NextChar(b, posB, lastB));
    if (ca != cb) return ca - cb;
  }
  return (lastA - posA) - (lastB - posB);
}

// The comparison without the upper map: byte by byte through table 0 of
// the thread's language, or only the ASCII letters folded (and bytes taken
// as signed) when the thread has no tables.
[[gnu::noinline]] int ByteCompare(const uint8_t* ua, const uint8_t* ub, int lastA, int lastB) {
  int n = (lastA < lastB ? lastA : lastB) + 1;
  // Equal bytes fold alike on either path.
  int from = EqualWords(ua, ub, n);
  const uint8_t* table = ThreadUpperTable();
  if (table) {
    for (int i = from; i < n; i++)
      if (table[ua[i]] != table[ub[i]]) return table[ua[i]] - table[ub[i]];
  } else {
    for (int i = from; i < n; i++) {
      auto ca = static_cast<signed char>(ua[i]), cb = static_cast<signed char>(ub[i]);
      if (ca >= 'a' && ca <= 'z') ca = static_cast<signed char>(ca - 32);
      if (cb >= 'a' && cb <= 'z') cb = static_cast<signed char>(cb - 32);
      if (ca != cb) return ca - cb;
    }
  }
  return lastA - lastB;
}

}  // namespace

int uppercmpbuf(m4baseenv* env, const char* a, const char* b, int lastA, int lastB) {
  if (!env) env = gbasep;
  const auto* ua = reinterpret_cast<const uint8_t*>(a);
  const auto* ub = reinterpret_cast<const uint8_t*>(b);
  if (env && env->upcTable.data) {
    if (lastA < 0 || lastB < 0) return lastA - lastB;
    const m4casecache& cache = env->caseCache;
    if (cache.upc != env->upcTable.data || !cache.plainUpper)
      return UpperMapCompareFrom(env, a, b, lastA, lastB, 0, 0);
    // Most text starts with ASCII on both sides: each byte is a character
    // that the map folds as "a".."z" to "A".."Z".
    int n = (lastA < lastB ? lastA : lastB) + 1;
    int p = asciiword::AsciiMismatch(ua, ub, n, true);
    if (p == n) return lastA - lastB;
    if ((ua[p] | ub[p]) < 0x80) return asciiword::FoldAscii(ua[p], true) - asciiword::FoldAscii(ub[p], true);
    return UpperMapCompareFrom(env, a, b, lastA, lastB, p, p);
  }
  return ByteCompare(ua, ub, lastA, lastB);
}

bool strpUeq(m4baseenv* env, const unsigned char* a, const unsigned char* b) {
  return uppercmpbuf(env, reinterpret_cast<const char*>(a + 1), reinterpret_cast<const char*>(b + 1),
                     a[0] - 1, b[0] - 1) == 0;
}

bool strPCUeq(const unsigned char* a, const char* b) {
  return uppercmpbuf(gbasep, reinterpret_cast<const char*>(a + 1), b, a[0] - 1, LastIndex(b)) == 0;
}

bool cstrUeq(const char* a, const char* b) {
  return uppercmpbuf(gbasep, a ? a : "", b ? b : "", LastIndex(a), LastIndex(b)) == 0;
}

bool pstrendUeqc(const unsigned char* p, const char* s) {
  char text[256];
  memcpy(text, p + 1, p[0]);
  text[p[0]] = 0;
  int len = int(strlen(text));
  int n = int(strlen(s));
  if (n > len) return false;
  return uppercmpbuf(gbasep, text + len - n, s, n - 1, n - 1) == 0;
}

bool strPCendUeq(m4baseenv* env, const unsigned char* p, const char* s) {
  unsigned char up[256];
  char us[256];
  UppercaseP2Str(env, p, up);
  UprC2String(env, s, us);
  int n = int(strlen(us));
  if (n > up[0]) return false;
  return memcmp(up + 1 + up[0] - n, us, size_t(n)) == 0;
}

bool cstrendUeq(m4baseenv* env, const char* s, const char* suffix, char* stem) {
  char us[256], ux[256];
  UprC2String(env, s, us);
  UprC2String(env, suffix, ux);
  int len = int(strlen(us)), n = int(strlen(ux));
  if (n > len || memcmp(us + len - n, ux, size_t(n)) != 0) return false;
  if (stem) {
    memcpy(stem, us, size_t(len - n));
    stem[len - n] = 0;
  }
  return true;
}

bool cstrendUeq(const char* c, const char* d) {
  if (!c) c = "";
  if (!d) d = "";
  int len = int(strlen(c)), n = int(strlen(d));
  if (n > len) return false;
  return uppercmpbuf(gbasep, c + len - n, d, n - 1, n - 1) == 0;
}

bool strPCbeginUeq(const unsigned char* p, const char* s) {
  unsigned char up[256];
  char us[256];
  UppercaseP2Str(gbasep, p, up);
  UprC2String(gbasep, s, us);
  int n = int(strlen(us));
  if (n > up[0]) return false;
  return memcmp(up + 1, us, size_t(n)) == 0;
}

int VcHash(m4baseenv* env, const char* name) {
  unsigned char p[256];
  int n = int(strnlen(name, 254));
  memcpy(p + 1, name, size_t(n));
  p[0] = uint8_t(n);
  UppercaseP2Str(env, p, p);
  int sum = 0;
  for (int i = 1; i <= p[0]; i++) sum += p[i];
  return sum % 256;
}
