#include "devtools/t4check.h"

#include <cstdlib>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounting/a4runs.h"
#include "accounting/m4textbackup.h"
#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "base/wordbytes.h"
#include "compiler/q4hooks.h"
#include "compiler/q4windefs.h"
#include "defs/d8defsenv.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "devtools/t4devreports.h"
#include "devtools/t4qobwalk.h"
#include "devtools/v4langcodes.h"
#include "output/r4outops.h"
#include "records/m4record.h"
#include "vm/b4letters.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"

namespace {

std::string PText(const unsigned char* p) {
  return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string();
}

// A length-prefixed copy of text (cut to 255 bytes).
std::vector<unsigned char> Pascal(const std::string& text) {
  const size_t n = text.size() > 255 ? 255 : text.size();
  std::vector<unsigned char> p(n + 1);
  p[0] = uint8_t(n);
  std::memcpy(p.data() + 1, text.data(), n);
  return p;
}

// Source folders whose objects carry a language code of their own; a
// declaration of an English routine made there is met by the routine of
// the object's language.
struct LanguageFolder {
  const char* folder;
  const char* code;
};
constexpr LanguageFolder kLanguageFolders[] = {
    {"english/", "ENG"},           {"algeria/", "DZA"},          {"angola/", "AGO"},
    {"arabic/", "ARB"},            {"australian/", "ENG"},       {"bahrain/", "BHR"},
    {"bolivia/", "BOL"},           {"brazilian/", "BRA"},        {"canadian/", "CAN"},
    {"canadianfrench/", "FRC"},    {"chinese/", "CHI"},          {"chilean-spanish/", "CHL"},
    {"colombian-spanish/", "COL"}, {"costa-rica/", "CRI"},       {"croatian/", "CRO"},
    {"czech/", "CZE"},             {"danish/", "DAN"},           {"egypt/", "EGY"},
    {"el-salvador/", "SLV"},       {"estonian/", "EST"},         {"farsi/", "FAR"},
    {"finnish/", "FIN"},           {"french/", "FRA"},           {"german/", "GER"},
    {"guatemala/", "GTM"},         {"hebrew/", "HEB"},           {"honduras/", "HND"},
    {"hungarian/", "HUN"},         {"icelandic/", "ICE"},        {"indian-english/", "ENG"},
    {"international-english/", "ENG"}, {"international-spanish/", "ESP"}, {"italian/", "ITA"},
    {"jordan/", "JOR"},            {"kenyanenglish/", "KEE"},    {"kuwait/", "KWT"},
    {"latvian/", "LAT"},           {"lebanon/", "LBN"},          {"lithuanian/", "LIT"},
    {"mexico/", "MEX"},            {"nicaragua/", "NIC"},        {"mozambique/", "MOZ"},
    {"namibian/", "ENG"},          {"newzealandenglish/", "ENG"}, {"norwegian/", "NOR"},
    {"oman/", "OMN"},              {"pakistan/", "ENG"},         {"panama/", "PAN"},
    {"philippine/", "PHL"},        {"polish/", "POL"},           {"portuguese/", "POR"},
    {"qatar/", "QAT"},             {"romanian/", "ROM"},         {"russian/", "RUS"},
    {"saudi-arabia/", "SAU"},      {"serbian/", "SER"},          {"singapore/", "SGP"},
    {"slovak/", "SVK"},            {"slovenian/", "SLO"},        {"south-african/", "SAF"},
    {"spanish/", "ESP"},           {"swedish/", "SWE"},          {"turkish/", "TRU"},
    {"ukrainian/", "UKR"},         {"usspanish/", "USS"},        {"vietnamese/", "VIE"},
    {"yemen/", "YEM"},             {"zimbabwe/", "ZWE"},
};

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Whether some folder row begins the path and carries code.
bool LanguageFolderHas(const std::string& path, const std::string& code) {
  for (const LanguageFolder& f : kLanguageFolders)
    if (StartsWith(path, f.folder) && code == f.code) return true;
  return false;
}

// The language code of an object: the three characters before ".qob".
std::string ObjectLanguage(const std::string& object) {
  if (object.size() < 7) return std::string();
  return DevUpper(object.substr(object.size() - 7, 3));
}

// The routine of that name in the routine table.
bool FindRoutine(const std::string& name, VmRoutine* r, std::string* sourcePath) {
  std::vector<unsigned char> p = Pascal(DevUpper(name));
  unsigned char path[256] = {0};
  if (!QslRoutine2(p.data(), r, path, 0, 1, nullptr)) return false;
  if (sourcePath) *sourcePath = PText(path);
  return true;
}

// Findings in the joined form of style 2.
void AddText(hstring* out, const std::string& text) {
  if (!out) return;
  if (!out->empty()) out->catc(", ");
  out->catc(text.c_str());
}

// A damaged part: one row on the report, else the log line alone.
void DamageRow(int32_t offset, const std::string& source, bool report) {
  const std::string text = DevDamageText(offset, source);
  if (!report) return;
  DevRow row;
  row.Text(0, text);
}

// Whether a name ending in suffix is a hook routine the row checks: the
// part before the suffix names a register (prefixKind 0) or a window
// definition (1; any other value: not looked up).
bool HookApplies(const std::string& upperName, const std::string& upperSuffix, int prefixKind) {
  const std::string& name = upperName;
  const std::string& tail = upperSuffix;
  if (tail.empty() || name.size() < tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string prefix = name.substr(0, name.size() - tail.size());
  if (prefixKind == 0) return !prefix.empty() && NameToVc(gdefsp, prefix.c_str());
  if (prefixKind == 1) return !prefix.empty() && WindowDefNameExists(prefix.c_str());
  return true;
}

}  // namespace

const char* LanguageFolderCode(const char* sourcePath) {
  const std::string path(sourcePath ? sourcePath : "");
  for (const LanguageFolder& f : kLanguageFolders)
    if (StartsWith(path, f.folder)) return f.code;
  return nullptr;
}

void CheckErrm(const char* message, const unsigned char* routineName, const unsigned char* caller,
               const unsigned char* foundIn, glExecType*, bool report) {
  if (report) {
    DevRow row;
    row.Text(0, message);
    row.Text(100, PText(routineName));
    row.Text(230, PText(caller));
    if (foundIn) row.Text(360, PText(foundIn));
    return;
  }
  std::string line = "LINK CHECK: ";
  line += message;
  line += " " + PText(routineName) + " called from " + PText(caller);
  if (foundIn) line += " found in " + PText(foundIn);
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

bool Check_argl2(const char* signature, int functionType, char, const unsigned char* codeBase, int32_t entryOffset,
                 const unsigned char* caller, const unsigned char* foundIn, int style, glExecType* exec,
                 hstring* out, bool report) {
  if (out) out->copyc("");
  if (!codeBase) return false;
  LetterArg args[256];
  const int count = ReadLetterSignature(signature ? signature : "", args, 255);
  // The entry is read within the part's code area (outside input: the
  // area's end is the tables offset the part was checked against).
  const int32_t codeEnd = QobTablesOffset(codeBase);
  DevEntry e;
  if (!DevReadEntry(codeBase, codeEnd, entryOffset, &e)) {
    if (style == kCheckStyleText) AddText(out, "damaged code at offset " + std::to_string(entryOffset));
    else LogCText(("damaged code at offset " + std::to_string(entryOffset)).c_str(), kVerbSilent, nullptr);
    return false;
  }
  const std::vector<unsigned char> name = Pascal(e.name);
  const std::vector<unsigned char> none = Pascal("");
  const unsigned char* callerText = caller ? caller : none.data();
  bool ok = true;
  auto finding = [&](const char* textWord, const char* logWord, const char* trigger, const std::string& tail) {
    ok = false;
    if (style == kCheckStyleText) {
      AddText(out, textWord + tail);
    } else if (style == kCheckStyleLog) {
      std::string line = std::string(logWord) + tail + (tail.empty() ? " " : " to ") + e.name;
      LogCText(line.c_str(), kVerbSilent, nullptr);
    } else {
      CheckErrm(trigger, name.data(), callerText, foundIn, exec, report);
    }
  };
  if (functionType != e.result())
    finding("Wrong type of function", "Wrong type of function", "Wrong type of trigger function ", "");
  if (count != e.argCount()) {
    finding("Wrong number of arguments", "Wrong number of arguments", "Wrong number of arguments ", "");
    return ok;
  }
  for (int n = 0; n < count; n++) {
    const int declared = codeBase[e.argsOffset + 2 * n];
    if (CharToType(static_cast<unsigned char>(args[n].letter)) != declared)
      finding("Wrong type of argument ", "Wrong type of argument ", "Wrong type of argument ", std::to_string(n + 1));
  }
  return ok;
}

bool Check_argl2(const char* signature, int resultType, const VmRoutine* routine, int style, glExecType* exec,
                 hstring* error) {
  if (!routine || !routine->codeBase) return false;
  return Check_argl2(signature, resultType, 0, routine->codeBase, routine->entry, nullptr, nullptr, style, exec,
                     error, false);
}

bool CheckVmLinkage(VmRoutine* routine, char result, const char* signature, bool report, glExecType*,
                    hstring& error, bool strictRefs) {
  VmRoutineHeader hdr;
  if (!routine || !routine->codeBase) return false;
  int32_t tables = QobTablesOffset(routine->codeBase);
  if (!ReadRoutineEntry(routine->codeBase, tables, routine->entry, &hdr)) return false;
  LetterArg args[kQobMaxArgs + 1];
  int count = ReadLetterSignature(signature ? signature : "", args, kQobMaxArgs);
  int resultType = result ? CharToType(result) : 0;
  hstring problems;
  auto add = [&](const char* text) {
    if (!problems.empty()) problems.catc(", ");
    problems.catc(text);
  };
  if (resultType != hdr.info[2]) add("Wrong type of function");
  if (count != hdr.info[0] || hdr.argsOffset + 2 * count > tables) {
    add("Wrong number of arguments");
  } else {
    const unsigned char* declared = routine->codeBase + hdr.argsOffset;
    for (int i = 0; i < count; i++) {
      bool byRef = (args[i].flags & (kArgVar | kArgArray | kArgVector)) != 0;
      if (declared[2 * i] != CharToType(args[i].letter) || (strictRefs && (declared[2 * i + 1] != 0) != byRef)) {
        add(("Wrong type of argument " + std::to_string(i + 1)).c_str());
      }
    }
  }
  if (problems.empty()) return true;
  if (!error.empty()) error.catc(", ");
  error.cat(problems);
  if (report) {
    hstring line;
    line.cat(problems).catc(" to ").cat_data(reinterpret_cast<const char*>(hdr.name + 1), hdr.name[0]);
    LogText(line, kVerbSilent, nullptr);
  }
  return false;
}

bool CheckOneTrigger(void*, const unsigned char* codeBase, int32_t entryOffset, const unsigned char* caller,
                     const unsigned char* routineName, const char* suffix, const char* signature, int functionType,
                     char ignored, int prefixKind, glExecType* exec, bool report) {
  if (!HookApplies(DevUpper(PText(routineName)), DevUpper(suffix ? suffix : ""), prefixKind)) return true;
  return Check_argl2(signature, functionType, ignored, codeBase, entryOffset, caller, nullptr, kCheckStyleLinkCheck,
                     exec, nullptr, report);
}

namespace {

// Eight name bytes as the hash reads them: an ASCII letter and its other
// case differ in bit 5 alone, so with that bit cleared in every byte names
// that differ in case only hash alike (a few other bytes meet too, which
// the comparison of the names sorts out).
inline uint64_t FoldedWord(uint64_t x) { return x & ~(0x20 * 0x0101010101010101ull); }

// The hash of a name (case folded as ASCII), eight bytes at a time. end
// is the end of the body the name lies in: a word is read whole where
// the body holds it, the bytes past the name masked off.
constexpr uint64_t kNameSeed = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kNameMix = 0xFF51AFD7ED558CCDull;

inline uint32_t NameHashEnd(uint64_t h) {
  h ^= h >> 32;
  h *= 0xC4CEB9FE1A85EC53ull;
  return uint32_t(h ^ (h >> 29));
}

[[gnu::noinline]] uint32_t LongNameHash(const unsigned char* p, size_t n, const unsigned char* end) {
  uint64_t h = kNameSeed ^ n;
  while (n > 0) {
    const size_t take = n < 8 ? n : 8;
    uint64_t w = 0;
    if (std::endian::native == std::endian::little && end - p >= 8) {
      std::memcpy(&w, p, 8);
      if (take < 8) w &= ~uint64_t(0) >> (64 - 8 * take);
    } else {
      for (size_t i = 0; i < take; i++) w |= uint64_t(p[i]) << (8 * i);
    }
    h = (h ^ FoldedWord(w)) * kNameMix;
    p += take;
    n -= take;
  }
  return NameHashEnd(h);
}

// A name's first eight bytes (fewer: zero-padded), byte i in bits 8i..8i+7.
// The word is the same whether read whole or byte by byte (near the
// body's end), so a name reads alike wherever it lies.
inline uint64_t NameWord(const unsigned char* p, size_t n, const unsigned char* end) {
  const size_t take = n < 8 ? n : 8;
  uint64_t w = 0;
  if (std::endian::native == std::endian::little && end - p >= 8) {
    std::memcpy(&w, p, 8);
    return take == 0 ? 0 : w & ~uint64_t(0) >> (64 - 8 * take);
  }
  for (size_t i = 0; i < take; i++) w |= uint64_t(p[i]) << (8 * i);
  return w;
}

// Most names fit one word: that one is mixed by one multiply, whose upper
// half depends on every byte once the upper bytes are folded into the
// lower ones. word is the name's NameWord.
inline uint32_t NameHash(uint64_t word, const unsigned char* p, size_t n, const unsigned char* end) {
  if (n == 0 || n > 8) return LongNameHash(p, n, end);
  const uint64_t w = FoldedWord(word) ^ n;
  return uint32_t(((w ^ (w >> 29)) * kNameMix) >> 32);
}

// Names are stored upper case: the same bytes are the usual match.
bool SameStoredName(const unsigned char* a, const unsigned char* b, size_t n);

bool SameStoredName(const unsigned char* a, const unsigned char* b, size_t n) {
  return wordbytes::same_bytes(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), int(n)) ||
         DevSameName(a, b, n);
}

// The hook rows the walk checks, with their suffixes upper-cased once,
// grouped by the suffix's last character: a name is tried only against
// the rows its own last character could end.
struct CheckedHook {
  std::string suffix;
  const QslHookEntry* row;
};
using CheckedHookRows = std::vector<std::vector<CheckedHook>>;
const CheckedHookRows& CheckedHooksByLast() {
  static const CheckedHookRows rows = [] {
    CheckedHookRows out(256);
    for (int i = 0; i < QslHookCount(); i++) {
      const QslHookEntry& h = QslHookAt(i);
      if (!h.checkSignature) continue;
      std::string suffix = DevUpper(h.suffix);
      if (suffix.empty()) continue;  // a name never ends past itself
      const unsigned char end = static_cast<unsigned char>(suffix.back());
      out[end].push_back({std::move(suffix), &h});
    }
    return out;
  }();
  return rows;
}
const std::vector<CheckedHook>& CheckedHooksEndingIn(char last) {
  return CheckedHooksByLast()[static_cast<unsigned char>(last)];
}

// A routine entry where it lies in its part; the walk has checked that its
// head, name and arguments lie inside.
struct EntryAt {
  const unsigned char* at = nullptr;
  int32_t offset = 0;
  int length() const { return at[13]; }
  const unsigned char* name() const { return at + 14; }
  // Two bytes per argument (type, VAR flag) after the name.
  const unsigned char* args() const { return at + 14 + at[13]; }
  int argCount() const { return at[6]; }
  int kind() const { return at[7]; }
  int result() const { return at[8]; }
  bool updating() const { return at[9] != 0; }
  int callLevel() const { return at[12]; }
};

// A loaded code part with what the walk learnt of it.
struct PartInfo {
  const unsigned char* body = nullptr;
  int32_t size = 0;
  int32_t codeEnd = 0;
  int32_t level = 0;
  uint32_t object = 0;  // its object's place in the loaded list
  const std::string* path = nullptr;
  const std::string* objectName = nullptr;
  bool damaged = false;
  int32_t damageOffset = 0;
  bool anyRemote = false;
  bool declaredAgainst = false;   // some declaration was compared with an entry here
  bool readAsDefinition = false;  // its damage is reported there once
  EntryAt Entry(int32_t offset) const { return {body + offset, offset}; }
  const unsigned char* End() const { return body + std::max(size, 0); }
  std::string Name(const EntryAt& e) const { return std::string(reinterpret_cast<const char*>(e.name()), e.length()); }
};

// One name of the GLOBAL, EXTERNAL and REMOTE entries of the loaded parts
// (case folded as ASCII): its length and first word, which tell most
// names apart without reading an entry, the entry it resolves to once a
// GLOBAL entry defines it (until then the first declaration met, whose
// bytes name it), and the declarations met before any definition,
// waiting for it.
struct NameSlot {
  uint64_t word;  // the name's NameWord
  uint32_t length;
  uint32_t part;  // the entry's part, with the flags below
  int32_t offset;
  uint32_t waiting;  // 1 + the latest waiting declaration, 0 none
  static constexpr uint32_t kDefined = 0x80000000u;
  static constexpr uint32_t kDefinedTwice = 0x40000000u;
  static constexpr uint32_t kPartMask = kDefinedTwice - 1;
  bool defined() const { return (part & kDefined) != 0; }
  bool twice() const { return (part & kDefinedTwice) != 0; }
  uint32_t at() const { return part & kPartMask; }
};

// A declaration met before its name was defined, chained to the one met
// before it.
struct Waiting {
  uint32_t part = 0;
  int32_t offset = 0;
  uint32_t next = 0;  // 1 + the earlier one, 0 none
};

// The names' slots in groups of eight, each group with one word of eight
// tag bytes (0: the slot is free; else the top bit and seven bits of the
// name's hash): a look-up reads its group's word and only the slots whose
// tag matches, so the words of all groups (a small part of the slots'
// size) stay in the cache and a miss needs no slot at all.
class NameTable {
 public:
  void Size(size_t slots) {
    groups_.assign(slots / 8, 0);
    slots_ = std::make_unique_for_overwrite<NameSlot[]>(slots);
    mask_ = slots / 8 - 1;
    used_ = 0;
    room_ = 3 * slots / 4;
  }
  size_t size() const { return groups_.size() * 8; }

  // The slot whose name same() accepts, or null with *free the place a
  // new one would go.
  template <class Same>
  NameSlot* Find(uint32_t hash, Same&& same, size_t* free) {
    const uint64_t tags = kOnes * Tag(hash);
    for (size_t g = hash & mask_;; g = (g + 1) & mask_) {
      const uint64_t word = groups_[g];
      for (uint64_t m = ZeroBytes(word ^ tags); m != 0; m &= m - 1) {
        NameSlot& slot = slots_[g * 8 + size_t(std::countr_zero(m) >> 3)];
        if (same(slot)) return &slot;
      }
      // Tags have the top bit set: only a free slot's byte counts as zero.
      if (const uint64_t empty = ZeroBytes(word)) {
        *free = g * 8 + size_t(std::countr_zero(empty) >> 3);
        return nullptr;
      }
    }
  }
  // Takes the free slot at for the hash; false when the table is three
  // quarters full (nothing taken: grow it and find the place again).
  bool Take(size_t at, uint32_t hash, NameSlot** slot) {
    if (used_ == room_) return false;
    used_++;
    groups_[at / 8] |= uint64_t(Tag(hash)) << (8 * (at % 8));
    *slot = &slots_[at];
    return true;
  }
  template <class HashOf>
  [[gnu::noinline]] void Grow(HashOf&& hashOf) {
    NameTable bigger;
    bigger.Size(size() * 2);
    ForEach([&](const NameSlot& s) {
      const uint32_t hash = hashOf(s);
      size_t at = 0;
      bigger.Find(hash, [](const NameSlot&) { return false; }, &at);
      NameSlot* slot = nullptr;
      bigger.Take(at, hash, &slot);
      *slot = s;
    });
    *this = std::move(bigger);
  }
  // Every taken slot.
  template <class F>
  void ForEach(F&& f) const {
    for (size_t g = 0; g < groups_.size(); g++)
      for (size_t k = 0; k < 8; k++)
        if ((groups_[g] >> (8 * k)) & 0xFF) f(slots_[g * 8 + k]);
  }

 private:
  static constexpr uint64_t kOnes = 0x0101010101010101ull;
  static constexpr uint64_t kHighs = 0x8080808080808080ull;
  static uint8_t Tag(uint32_t hash) { return uint8_t(0x80 | (hash >> 25)); }
  // The top bit of every zero byte, and maybe of bytes above one.
  static uint64_t ZeroBytes(uint64_t x) { return (x - kOnes) & ~x & kHighs; }
  std::vector<uint64_t> groups_;
  std::unique_ptr<NameSlot[]> slots_;
  size_t mask_ = 0;
  size_t used_ = 0;
  size_t room_ = 0;  // the names it takes before it must grow
};

// The hash of an entry's name.
uint32_t HashOf(const PartInfo& part, const EntryAt& e) {
  return NameHash(NameWord(e.name(), size_t(e.length()), part.End()), e.name(), size_t(e.length()), part.End());
}

struct Walk {
  glExecType* exec = nullptr;
  bool doubles = false;
  bool report = false;
  bool ok = true;
  std::vector<QobLoadedObject> objects;
  std::vector<PartInfo> parts;
  NameTable names;
  std::vector<Waiting> waiting;
  size_t namesWaiting = 0;  // names declared and not (yet) defined
  bool anyDouble = false;   // some GLOBAL name is defined more than once
  // Something the quiet walk cannot settle or a finding: the findings are
  // then reported by a walk in order.
  bool reportInOrder = false;

  EntryAt NamedBy(const NameSlot& slot) const { return parts[slot.at()].Entry(slot.offset); }

  // The slot of the name (its NameWord word), or null with *free the
  // place where it would go. The word decides for most names: the same bytes of a short name are
  // the name, a word that differs in more than case is another name.
  NameSlot* Slot(uint32_t hash, uint64_t word, const unsigned char* name, int length, size_t* free) {
    return names.Find(hash, [&](const NameSlot& slot) {
      if (slot.length != uint32_t(length)) return false;
      if (slot.word == word) {
        if (length <= 8) return true;
      } else if (FoldedWord(slot.word) != FoldedWord(word)) {
        return false;
      }
      return SameName(slot, name, length);
    }, free);
  }
  // Whether the slot's entry has the name of length bytes at name.
  [[gnu::noinline]] bool SameName(const NameSlot& slot, const unsigned char* name, int length) const {
    const EntryAt d = parts[slot.at()].Entry(slot.offset);
    return SameStoredName(d.name(), name, size_t(length));
  }
  // A new slot for the name, the table doubled past three quarters full.
  NameSlot* Take(size_t free, uint32_t hash, uint64_t word, const unsigned char* name, int length) {
    NameSlot* slot = nullptr;
    while (!names.Take(free, hash, &slot)) {
      names.Grow([&](const NameSlot& s) {
        const PartInfo& part = parts[s.at()];
        return HashOf(part, part.Entry(s.offset));
      });
      Slot(hash, word, name, length, &free);
    }
    return slot;
  }
  // The slot of a GLOBAL name that entry e of part has.
  const NameSlot* Defined(const PartInfo& part, const EntryAt& e) {
    size_t free = 0;
    const uint64_t word = NameWord(e.name(), size_t(e.length()), part.End());
    const NameSlot* slot = Slot(HashOf(part, e), word, e.name(), e.length(), &free);
    return slot && slot->defined() ? slot : nullptr;
  }
};

// Whether the declaration has the definition's result, UPDATING state
// and arguments. The argument count, result and UPDATING bytes are
// compared as one word first: an UPDATING byte other than 0 or 1 is the
// rare case that needs them one by one.
inline bool SameDeclaration(const EntryAt& decl, const EntryAt& def) {
  constexpr uint32_t kHeadBytes = std::endian::native == std::endian::little ? 0xFFFF00FFu : 0xFF00FFFFu;
  uint32_t x, y;
  std::memcpy(&x, decl.at + 6, 4);
  std::memcpy(&y, def.at + 6, 4);
  if (((x ^ y) & kHeadBytes) != 0 &&
      (def.result() != decl.result() || def.updating() != decl.updating() || def.argCount() != decl.argCount()))
    return false;
  return wordbytes::same_bytes(reinterpret_cast<const char*>(decl.args()), reinterpret_cast<const char*>(def.args()),
                               2 * decl.argCount());
}

// The hook rows a GLOBAL entry's name ends the suffix of, each with
// whether the entry has the row's argument list (checked without a word
// of output).
template <class F>
void ForEachHookRow(const PartInfo& part, const EntryAt& e, F&& row) {
  if (e.length() == 0) return;
  const std::vector<CheckedHook>& hooks = CheckedHooksEndingIn(DevUpper(char(e.name()[e.length() - 1])));
  if (hooks.empty()) return;
  const std::string upper = DevUpper(part.Name(e));
  for (const CheckedHook& hook : hooks) {
    // Only a name that ends with the suffix is looked at further.
    const std::string& tail = hook.suffix;
    if (upper.size() <= tail.size() || upper.compare(upper.size() - tail.size(), tail.size(), tail) != 0) continue;
    row(*hook.row);
  }
}

bool HookRowsMet(Walk& w, const PartInfo& part, const EntryAt& e) {
  bool met = true;
  ForEachHookRow(part, e, [&](const QslHookEntry& h) {
    if (met && HookApplies(DevUpper(part.Name(e)), DevUpper(h.suffix), h.checkPrefix) &&
        !Check_argl2(h.checkSignature, h.checkResult, 0, part.body, e.offset, nullptr, nullptr, kCheckStyleText,
                     w.exec, nullptr, false))
      met = false;
  });
  return met;
}

// Whether a missing declaration is met by the routine of the object's
// language (a part under "finnish/" in an object ending in FIN may
// declare ...ENG and call ...FIN).
bool LanguageExcuse(const PartInfo& part, const std::string& declared) {
  const std::string code = ObjectLanguage(*part.objectName);
  if (code.size() != 3 || !LanguageFolderHas(*part.path, code)) return false;
  if (declared.size() < 3) return false;
  const std::string last = DevUpper(declared.substr(declared.size() - 3));
  if (!IsQobLanguageCode(last.c_str())) return false;
  VmRoutine r{};
  return FindRoutine(declared.substr(0, declared.size() - 3) + code, &r, nullptr);
}

// A declaration against the entry its name resolves to so far, without
// a word of output: a difference, or a definition whose part may hold
// more entries of the name, is left to the walk in order.
inline void CompareQuietly(Walk& w, const EntryAt& decl, const NameSlot& slot) {
  PartInfo& defining = w.parts[slot.at()];
  defining.declaredAgainst = true;
  if (!SameDeclaration(decl, defining.Entry(slot.offset))) w.reportInOrder = true;
}

// A name's first definition: the declarations met before it are compared
// now (they were chained newest first, an order no output depends on).
inline void Define(Walk& w, uint32_t i, const EntryAt& e, NameSlot* slot) {
  slot->part = i | NameSlot::kDefined;
  slot->offset = e.offset;
  for (uint32_t n = slot->waiting; n != 0;) {
    const Waiting& d = w.waiting[n - 1];
    CompareQuietly(w, w.parts[d.part].Entry(d.offset), *slot);
    n = d.next;
  }
  w.namesWaiting--;
  slot->waiting = 0;
}

// A name defined again. The routine table runs the entry of the highest
// code level, within a level the one entered last (objects are entered
// oldest first, parts and entries in order); the walk meets the newest
// object first, so a later entry of the same level takes over only within
// its own object. The declarations compared with the entry it took over
// from are compared again by the walk in order.
[[gnu::noinline]] void DefineAgain(Walk& w, uint32_t i, const EntryAt& e, NameSlot* slot) {
  w.anyDouble = true;
  w.reportInOrder = true;
  const PartInfo& current = w.parts[slot->at()];
  const PartInfo& part = w.parts[i];
  if (part.level > current.level || (part.level == current.level && part.object == current.object)) {
    slot->part = i | NameSlot::kDefined;
    slot->offset = e.offset;
  }
  slot->part |= NameSlot::kDefinedTwice;
}

[[gnu::noinline]] void CheckHookQuietly(Walk& w, uint32_t i, const EntryAt& e) {
  if (!HookRowsMet(w, w.parts[i], e)) w.reportInOrder = true;
}

// Whether some checked hook's suffix ends in the character, in either
// case.
const std::array<bool, 256>& HookSuffixEnds() {
  static const std::array<bool, 256> ends = [] {
    std::array<bool, 256> out{};
    const CheckedHookRows& rows = CheckedHooksByLast();
    for (size_t c = 0; c < 256; c++) out[c] = !rows[static_cast<unsigned char>(DevUpper(char(c)))].empty();
    return out;
  }();
  return ends;
}

// One GLOBAL, EXTERNAL or REMOTE entry e of part i, its name's word and
// hash at hand.
[[gnu::always_inline]] inline void LookAt(Walk& w, uint32_t i, const EntryAt& e, uint64_t word, uint32_t hash,
                                          const std::array<bool, 256>& hookEnds) {
  const bool global = e.kind() == kEntryGlobal;
  size_t free = 0;
  NameSlot* slot = w.Slot(hash, word, e.name(), e.length(), &free);
  if (!slot) {
    slot = w.Take(free, hash, word, e.name(), e.length());
    if (global) {
      *slot = NameSlot{word, uint32_t(e.length()), i | NameSlot::kDefined, e.offset, 0};
    } else {
      w.waiting.push_back({i, e.offset, 0});
      *slot = NameSlot{word, uint32_t(e.length()), i, e.offset, uint32_t(w.waiting.size())};
      w.namesWaiting++;
    }
  } else if (global) {
    if (slot->defined()) DefineAgain(w, i, e, slot);
    else Define(w, i, e, slot);
  } else if (slot->defined()) {
    CompareQuietly(w, e, *slot);
  } else {
    // Met before any definition: it waits for one.
    w.waiting.push_back({i, e.offset, slot->waiting});
    slot->waiting = uint32_t(w.waiting.size());
  }
  if (global && e.length() > 0 && hookEnds[e.name()[e.length() - 1]] &&
      !w.reportInOrder)
    CheckHookQuietly(w, i, e);
}

// The one walk over every part's entries: names defined and resolved,
// declarations compared as soon as their definition is known, hook
// routines checked; nothing is reported. After it, a name still only
// declared is excused by OUTER or the object's language, or found
// missing.
void WalkQuietly(Walk& w) {
  const std::array<bool, 256>& hookEnds = HookSuffixEnds();
  for (uint32_t i = 0; i < w.parts.size(); i++) {
    PartInfo& part = w.parts[i];
    const unsigned char* bodyEnd = part.End();
    DevEntryWalk walk(part.body, part.codeEnd);
    DevEntryHead head;
    while (walk.Next(&head)) {
      const int kind = head.kind();
      if (kind != kEntryGlobal && kind != kEntryExternal && kind != kEntryRemote) continue;
      // A REMOTE entry is also held against the declarations of its name
      // that resolve to this part.
      if (kind == kEntryRemote) part.anyRemote = true;
      const EntryAt e = part.Entry(head.offset);
      const uint64_t word = NameWord(e.name(), head.nameLength, bodyEnd);
      LookAt(w, i, e, word, NameHash(word, e.name(), head.nameLength, bodyEnd), hookEnds);
    }
    part.damaged = walk.damaged();
    part.damageOffset = walk.damageOffset();
    if (part.damaged) w.reportInOrder = true;
  }
  for (const PartInfo& part : w.parts)
    if (part.anyRemote && part.declaredAgainst) w.reportInOrder = true;
  if (w.reportInOrder || w.namesWaiting == 0) return;
  w.names.ForEach([&](const NameSlot& slot) {
    if (slot.defined()) return;
    for (uint32_t n = slot.waiting; n != 0 && !w.reportInOrder; n = w.waiting[n - 1].next) {
      const Waiting& d = w.waiting[n - 1];
      const PartInfo& part = w.parts[d.part];
      const EntryAt e = part.Entry(d.offset);
      if (e.callLevel() == 1) continue;  // OUTER: defined by whoever runs it
      if (!LanguageExcuse(part, part.Name(e))) w.reportInOrder = true;
    }
  });
}

// Fills the walk's parts (newest object first, each object's parts in
// order) and sizes the name table for as many entries as their code
// areas could plausibly hold.
void ListParts(Walk& w) {
  QobLoadedObjects(&w.objects);
  size_t parts = 0, code = 0;
  for (const QobLoadedObject& o : w.objects) parts += o.parts.size();
  w.parts.reserve(parts);
  for (size_t o = 0; o < w.objects.size(); o++) {
    for (const QobLoadedPart& p : w.objects[o].parts) {
      PartInfo& part = w.parts.emplace_back();
      part.body = p.body;
      part.size = p.size;
      part.codeEnd = DevCodeEnd(p.body, p.size);
      part.level = p.level;
      part.object = uint32_t(o);
      part.path = &p.path;
      part.objectName = &w.objects[o].name;
      code += size_t(std::max(part.codeEnd, 0));
    }
  }
  // An entry with its name, arguments and code takes some 32 bytes: a
  // place for each (a power of two at least), and a declared name is most
  // often defined too, so that the table is rarely past half full; it
  // grows only for code denser than that. Every slot's page is written
  // once names spread over them, so the table is kept no larger: for a
  // check run once, those pages cost more than the look-ups.
  size_t size = 16;
  while (size < code / 32) size *= 2;
  w.names.Size(size);
  // An entry takes at least 14 bytes: room for as many waiting
  // declarations as the code areas could hold, so the list never moves
  // (pages never written cost nothing).
  w.waiting.reserve(code / 14);
}

// The reporting walk below runs when the quiet one found something or
// could not settle it: every finding in entry order, each part's damage
// after its entries.

// The declaration against one GLOBAL or REMOTE entry of its name.
void CompareEntries(Walk& w, const PartInfo& declaring, const EntryAt& decl, const PartInfo& defining,
                    const EntryAt& def) {
  if (SameDeclaration(decl, def)) return;
  auto finding = [&](const char* message) {
    w.ok = false;
    const std::vector<unsigned char> name = Pascal(declaring.Name(decl));
    const std::vector<unsigned char> caller = Pascal(*declaring.path);
    const std::vector<unsigned char> found = Pascal(*defining.path);
    CheckErrm(message, name.data(), caller.data(), found.data(), w.exec, w.report);
  };
  const unsigned char* a = decl.args();
  const unsigned char* b = def.args();
  if (def.result() != decl.result()) {
    finding("Different type of function ");
  } else if (def.updating() != decl.updating()) {
    finding("Different updating state of function ");
  } else if (def.argCount() != decl.argCount()) {
    finding("Different number of arguments ");
  } else {
    for (int n = 0; n < decl.argCount(); n++) {
      if (a[2 * n] != b[2 * n]) finding("Different type of argument ");
      else if (a[2 * n + 1] != b[2 * n + 1]) finding("Different argument VAR state ");
    }
  }
}

// The declaration against every GLOBAL or REMOTE entry of that name in
// the part its name resolves to.
void CompareWithDefinition(Walk& w, const PartInfo& declaring, const EntryAt& decl, const NameSlot& slot) {
  PartInfo& defining = w.parts[slot.at()];
  if (!defining.readAsDefinition) {
    defining.readAsDefinition = true;
    if (defining.damaged) DamageRow(defining.damageOffset, *defining.path, w.report);
  }
  // A name defined once, in a part without REMOTE entries: the entry it
  // resolves to is the only one of its name there.
  if (!slot.twice() && !defining.anyRemote) {
    CompareEntries(w, declaring, decl, defining, defining.Entry(slot.offset));
    return;
  }
  DevEntryWalk walk(defining.body, defining.codeEnd);
  DevEntryHead head;
  while (walk.Next(&head)) {
    if (head.kind() != kEntryRemote && head.kind() != kEntryGlobal) continue;
    const EntryAt def = defining.Entry(head.offset);
    if (def.length() != decl.length() || !SameStoredName(def.name(), decl.name(), size_t(decl.length()))) continue;
    CompareEntries(w, declaring, decl, defining, def);
  }
}

void CheckDeclaration(Walk& w, const PartInfo& part, const EntryAt& e) {
  if (const NameSlot* defined = w.Defined(part, e)) {
    CompareWithDefinition(w, part, e, *defined);
    return;
  }
  if (e.callLevel() == 1) return;  // OUTER: defined by whoever runs it
  const std::string declared = part.Name(e);
  if (LanguageExcuse(part, declared)) return;
  w.ok = false;
  const std::vector<unsigned char> name = Pascal(declared);
  const std::vector<unsigned char> caller = Pascal(*part.path);
  CheckErrm("No definition found", name.data(), caller.data(), nullptr, w.exec, w.report);
}

// A GLOBAL name some other GLOBAL entry also has.
void CheckDoubleGlobal(Walk& w, const PartInfo& part, const EntryAt& e) {
  const NameSlot* counted = w.Defined(part, e);
  if (counted && counted->twice()) {
    w.ok = false;
    const std::string global = part.Name(e);
    const std::vector<unsigned char> name = Pascal(global);
    const std::vector<unsigned char> caller = Pascal(*part.path);
    CheckErrm("Double global", name.data(), caller.data(), nullptr, w.exec, w.report);
    CountQslRoutinesInQobs(global.c_str(), true);
  }
}

// A GLOBAL entry against the hook rows its name ends the suffix of.
void CheckHookedGlobal(Walk& w, const PartInfo& part, const EntryAt& e) {
  ForEachHookRow(part, e, [&](const QslHookEntry& h) {
    const std::vector<unsigned char> name = Pascal(part.Name(e));
    const std::vector<unsigned char> caller = Pascal(*part.path);
    if (!CheckOneTrigger(nullptr, part.body, e.offset, caller.data(), name.data(), h.suffix, h.checkSignature,
                         h.checkResult, 0, h.checkPrefix, w.exec, w.report))
      w.ok = false;
  });
}

void ReportInOrder(Walk& w) {
  const bool doubles = w.doubles && w.anyDouble;
  for (const PartInfo& part : w.parts) {
    DevEntryWalk walk(part.body, part.codeEnd);
    DevEntryHead head;
    while (walk.Next(&head)) {
      const EntryAt e = part.Entry(head.offset);
      switch (head.kind()) {
        case kEntryExternal:
        case kEntryRemote: CheckDeclaration(w, part, e); break;
        case kEntryGlobal:
          if (doubles) CheckDoubleGlobal(w, part, e);
          CheckHookedGlobal(w, part, e);
          break;
        default: break;
      }
    }
    if (part.damaged) {
      w.ok = false;
      DamageRow(part.damageOffset, *part.path, w.report);
    }
  }
}

}  // namespace

bool LinkageIsOK(glExecType* exec, bool checkDoubleGlobals, bool report) {
  Walk w;
  w.exec = exec;
  w.doubles = checkDoubleGlobals;
  w.report = report;
  ListParts(w);
  WalkQuietly(w);
  if (!w.reportInOrder) return true;
  ReportInOrder(w);
  return w.ok;
}

void ListHiddenGlobalFunctions() {
  { DevRow empty; }
  Black_Divider(0, -1);
  for (const DevObject& object : DevLoadedObjects()) {
    for (const DevPart& part : object.parts) {
      DevEntryWalk walk(part.body, DevCodeEnd(part));
      DevEntry e;
      while (walk.Next(&e)) {
        if (e.kind() != kEntryLocal) continue;
        VmRoutine r{};
        if (!FindRoutine(e.name, &r, nullptr)) continue;
        DevRow row;
        row.Text(0, "Hidden Global");
        row.Text(100, e.name);
        row.Text(200, " in ");
        row.Text(300, part.path);
      }
      if (walk.damaged()) DamageRow(walk.damageOffset(), part.path, true);
    }
    DevRow empty;
  }
}

bool QslRoutineIsUpdating(glExecType*, const char* name) {
  VmRoutine r{};
  if (!name || !FindRoutine(name, &r, nullptr)) return false;
  return (r.flags & (1u << 5)) != 0;
}

namespace {

// The implementation column of a registration.
std::string Implementation(const std::string& name, bool builtin, bool exportRow) {
  VmRoutine r{};
  const bool qsl = FindRoutine(name, &r, nullptr);
  if (exportRow) return qsl ? "QSL" : builtin ? "C" : "";
  std::string text = qsl ? "QSL" : "";
  if (builtin) {
    if (!text.empty()) text += "/";
    text += "C";
  }
  return text;
}

// The program's own side of each kind of registration.
enum class NativeTable { kReports, kExports, kImports, kMaintenances };

bool HasNative(NativeTable table, const std::string& name) {
  switch (table) {
    case NativeTable::kReports:
      return BuiltinDevReport(name.c_str()) != nullptr || CReportAddr(name.c_str()) != nullptr;
    case NativeTable::kExports: {
      hstring h;
      h.copyc(name.c_str());
      return IsTextBackupExport(h) || CExportAddr(name.c_str()) != nullptr;
    }
    case NativeTable::kImports: return CImportAddr(name.c_str()) != nullptr;
    case NativeTable::kMaintenances: return CMaintenanceAddr(name.c_str()) != nullptr;
  }
  return false;
}

void RegistrationSection(const char* heading, const std::vector<Rp2Desc>& rows, bool documents,
                         NativeTable table) {
  {
    DevRow row;
    row.Text(0, heading);
  }
  for (const Rp2Desc& f : rows) {
    {
      DevRow row;
      row.Text(0, f.title);
      row.Text(200, f.name);
      row.Text(350, Implementation(f.name, HasNative(table, f.name), table == NativeTable::kExports));
      if (QslRoutineIsUpdating(nullptr, f.name.c_str())) row.Text(400, "Updating");
    }
    if (documents) {
      DevRow row;
      const std::string doName = "Do" + f.name;
      row.Text(200, doName);
      VmRoutine r{};
      if (FindRoutine(doName, &r, nullptr)) row.Text(350, "QSL");
      if (QslRoutineIsUpdating(nullptr, doName.c_str())) row.Text(400, "Updating");
    }
  }
}

}  // namespace

void CheckAllQslFiles(record& spec) {
  glExecType* exec = GetThreadExec();
  const int16_t savedWindow = CurScriptWindow();
  SetCurScriptWindow(0);
  hstring title;
  HSetStr(title, 7772);
  QslStartReportNoHeaderJob(std::string(title.data() ? title.data() : "", size_t(title.length())));
  if (SpecInt(spec, "flags[0]")) LinkageIsOK(exec, SpecInt(spec, "flags[2]") != 0, true);
  if (SpecInt(spec, "flags[1]")) {
    RegistrationSection("+ Reports +++++++++++++++++++++++", GetRepRecp(), false, NativeTable::kReports);
    RegistrationSection("+ Documents +++++++++++++++++++++++", GetDocRecp(), true, NativeTable::kReports);
    RegistrationSection("+ Exports +++++++++++++++++++++++", GetEcwRecp(), false, NativeTable::kExports);
    RegistrationSection("+ Imports +++++++++++++++++++++++", GetIcwRecp(), false, NativeTable::kImports);
    RegistrationSection("+ Maintenances +++++++++++++++++++++++", GetMcwRecp(), false,
                        NativeTable::kMaintenances);
  }
  if (SpecInt(spec, "flags[5]")) ListHiddenGlobalFunctions();
  End2Job();
  SetCurScriptWindow(savedWindow);
}
