// Character-table switches and table builders shared by the test programs
// (declared in chartest.h): the shipped tables or none, saved and put back
// around a test, and small hand-made table files.
#include "chartest.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/utf8.h"
#include "client/m4langstate.h"
#include "defs/d8lang.h"
#include "files/f4chartables.h"
#include "startup/m4global.h"
#include "testenv.h"

namespace chartest {

namespace {

// Everything of the global record that the character tables own, and the
// calling thread's language state.
struct Snapshot {
  langtables_t langTables;
  const uint8_t* qctData;
  int32_t qctSize;
  m4mappedtable fru, tou, upc, loc;
  m4langslot slots[kLangSlots];
  const uint8_t *cpUtf8, *cpGb18030, *cpGb2312;
  uint8_t charsetVariant;
  m4casecache caseCache;
  m4LangState* state;
};

Snapshot Take() {
  Snapshot s;
  s.langTables = ggp->langTables;
  s.qctData = ggp->qctData;
  s.qctSize = ggp->qctSize;
  s.fru = ggp->fruTable;
  s.tou = ggp->touTable;
  s.upc = ggp->upcTable;
  s.loc = ggp->locTable;
  FillLangSlots(ggp);  // the snapshot holds every slot filled
  memcpy(s.slots, ggp->langSlots, sizeof s.slots);
  s.cpUtf8 = ggp->cpUtf8;
  s.cpGb18030 = ggp->cpGb18030;
  s.cpGb2312 = ggp->cpGb2312;
  s.charsetVariant = ggp->charsetVariant;
  s.caseCache = ggp->caseCache;
  s.state = CurrentLangState();
  return s;
}

void Put(const Snapshot& s) {
  ggp->langTables = s.langTables;
  ggp->qctData = s.qctData;
  ggp->qctSize = s.qctSize;
  ggp->fruTable = s.fru;
  ggp->touTable = s.tou;
  ggp->upcTable = s.upc;
  ggp->locTable = s.loc;
  memcpy(ggp->langSlots, s.slots, sizeof s.slots);
  for (auto& filled : ggp->langSlotFilled) filled.store(true);
  ggp->cpUtf8 = s.cpUtf8;
  ggp->cpGb18030 = s.cpGb18030;
  ggp->cpGb2312 = s.cpGb2312;
  ggp->charsetVariant = s.charsetVariant;
  ggp->caseCache = s.caseCache;
  SetCurrentLangState(s.state);
}

Snapshot g_saved;
m4LangState g_state;

}  // namespace

void Save() { g_saved = Take(); }
void Restore() { Put(g_saved); }

// The files in resources/, loaded once per process by LoadQCT, with the
// calling thread in language mode `mode` (its own language state).
void UseRealTables(int mode) {
  static const Snapshot loaded = [] {
    Snapshot before = Take();
    LoadQCT(TARNO_SOURCE_DIR "/resources/tarno.qct", TARNO_SOURCE_DIR "/resources");
    Snapshot after = Take();
    Put(before);
    return after;
  }();
  Put(loaded);
  ClearLangState(&g_state);
  g_state.langMode = -1;
  SetCurrentLangState(&g_state);
  ggp->langTables = langtables_t{};
  SetQCTs(mode);
}

// No table files at all, and a thread with no language tables.
void UseNoTables() {
  ggp->langTables = langtables_t{};
  ggp->qctData = nullptr;
  ggp->qctSize = 0;
  ggp->fruTable = ggp->touTable = ggp->upcTable = ggp->locTable = m4mappedtable{};
  InitUnicode(ggp);
}

// A trie of the stored layout: each path ends at a node holding its value.
std::string Trie(const std::vector<std::pair<std::string, int>>& paths) {
  std::string t(1024, '\0');
  for (const auto& [path, value] : paths) {
    size_t base = 0;
    for (size_t i = 0; i < path.size(); i++) {
      size_t at = 4 * (base + uint8_t(path[i]));
      if (i + 1 == path.size()) {
        t[at + 3] = char(value);
        break;
      }
      size_t child = uint8_t(t[at]) << 8 | uint8_t(t[at + 1]);
      if (child == 0) {
        child = t.size() / 4;
        t[at] = char(child >> 8);
        t[at + 1] = char(child);
        t.resize(t.size() + 1024, '\0');
      }
      base = child;
    }
  }
  return t;
}

// A collection of named entries, ended by a zero length word.
std::string Collection(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string c;
  for (const auto& [name, data] : entries) {
    uint32_t len = uint32_t(5 + name.size() + data.size());
    for (int s = 24; s >= 0; s -= 8) c += char(len >> s);
    c += char(name.size());
    c += name + data;
  }
  return c + std::string(4, '\0');
}

m4mappedtable Mapped(const std::string& bytes) {
  return m4mappedtable{reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size())};
}

// Text of the kinds compared in look-ups and sorts: ASCII words and
// stretches long enough to be taken many bytes at a time, letters that
// change length or have no simple case pair, and broken UTF-8.
std::string RandomText(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "Invoice", "CUSTOMER", "code", " ", "Ab", "x", "Z", "0", "19", "-", "'", "&", ".", "_", "@", "~",
      "\x7F", "\x01", "é", "É", "è", "ö", "Ö", "à", "ä", "å", "Å", "ß", "ñ", "Ñ", "ž", "Ž", "ı", "İ",
      "ſ", "µ", "ж", "Ж", "я", "Я", "ω", "Ω", "€", "\xF0\x9F\x98\x80", "\x80", "\xC3", "\xE2\x82", "\xFF",
      "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789"};
  constexpr int kCount = int(sizeof kPieces / sizeof kPieces[0]);
  std::string s;
  int pieces = int(rng() % 24);
  for (int i = 0; i < pieces; i++) {
    // ASCII pieces come first in the list and are drawn more often.
    int k = rng() % 3 ? int(rng() % 16) : int(rng() % kCount);
    s += kPieces[k];
  }
  return s;
}

// A text close to s: the same, or with a few letters in the other case,
// a byte dropped or changed, a piece put in, or cut short; such pairs
// share long beginnings, which is where the comparisons spend their time.
std::string Variant(std::mt19937& rng, const std::string& s) {
  std::string v = s;
  int edits = int(rng() % 4);
  for (int e = 0; e < edits; e++) {
    size_t at = v.empty() ? 0 : rng() % v.size();
    switch (rng() % 5) {
      case 0:
      case 1:
        for (size_t i = at; i < v.size() && i < at + 12; i++)
          if (isalpha(uint8_t(v[i]))) v[i] = char(v[i] ^ 0x20);
        break;
      case 2:
        if (!v.empty()) v.erase(at, 1);
        break;
      case 3:
        v.insert(at, RandomText(rng).substr(0, 3));
        break;
      default:
        v.resize(at);
    }
  }
  return v;
}

std::string CaseMap(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, bool byUpper) {
  std::vector<std::string> buckets(256);
  auto word = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  for (auto [lower, upper] : pairs) {
    uint32_t key = byUpper ? upper : lower;
    buckets[(key ^ (key >> 8)) & 0xFF] += word(lower) + word(upper);
  }
  std::string header, body;
  for (std::string& b : buckets) {
    int at = kCaseMapHeaderSize + int(body.size());
    header += char(at >> 8);
    header += char(at);
    body += b + std::string(8, '\0');
  }
  return header + body;
}

}  // namespace chartest
