#include "devtools/t4check.h"

#include <cstdlib>
#include <algorithm>
#include <bit>
#include <cstring>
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
  const std::string name = DevUpper(PText(routineName));
  const std::string tail = DevUpper(suffix ? suffix : "");
  if (tail.empty() || name.size() < tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return true;
  const std::string prefix = name.substr(0, name.size() - tail.size());
  if (prefixKind == 0) {
    if (prefix.empty() || !NameToVc(gdefsp, prefix.c_str())) return true;
  } else if (prefixKind == 1) {
    if (prefix.empty() || !WindowDefNameExists(prefix.c_str())) return true;
  }
  return Check_argl2(signature, functionType, ignored, codeBase, entryOffset, caller, nullptr, kCheckStyleLinkCheck,
                     exec, nullptr, report);
}

namespace {

// An entry's name where it lies in its part (the walk has checked that
// it lies inside).
const unsigned char* StoredName(const DevPart& part, const DevEntryHead& e) { return part.body + e.offset + 14; }

// Eight name bytes with the ASCII lower-case letters made upper case.
inline uint64_t UpperWord(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low7 = x & (0x7F * kOnes);
  const uint64_t atLeastA = low7 + (0x80 - 'a') * kOnes;
  const uint64_t pastZ = low7 + (0x80 - 'z' - 1) * kOnes;
  const uint64_t lower = atLeastA & ~pastZ & ~x & (0x80 * kOnes);
  return x ^ (lower >> 2);
}

// The hash of a name (case folded as ASCII), eight bytes at a time. end
// is the end of the body the name lies in: a word is read whole where
// the body holds it, the bytes past the name masked off.
uint32_t NameHash(const unsigned char* p, size_t n, const unsigned char* end) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  while (n > 0) {
    const size_t take = n < 8 ? n : 8;
    uint64_t w = 0;
    if (std::endian::native == std::endian::little && end - p >= 8) {
      std::memcpy(&w, p, 8);
      if (take < 8) w &= ~uint64_t(0) >> (64 - 8 * take);
    } else {
      for (size_t i = 0; i < take; i++) w |= uint64_t(p[i]) << (8 * i);
    }
    h = (h ^ UpperWord(w)) * 0xFF51AFD7ED558CCDull;
    p += take;
    n -= take;
  }
  h ^= h >> 32;
  h *= 0xC4CEB9FE1A85EC53ull;
  return uint32_t(h ^ (h >> 29));
}

// Names are stored upper case: the same bytes are the usual match.
bool SameStoredName(const unsigned char* a, const unsigned char* b, size_t n) {
  return wordbytes::same_bytes(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), int(n)) ||
         DevSameName(a, b, n);
}

// One routine entry as the check reads it, taken from a part in one walk:
// its part, where it lies (its name at offset + 14, the name's length
// just before, its arguments just after), its seven info bytes and its
// name's hash (GLOBAL, EXTERNAL and REMOTE entries only).
struct EntryRef {
  int32_t offset = 0;
  uint32_t hash = 0;
  uint32_t part = 0;
  uint8_t length = 0;
  uint8_t info[7] = {};
  int argCount() const { return info[0]; }
  int kind() const { return info[1]; }
  int result() const { return info[2]; }
  bool updating() const { return info[3] != 0; }
  int callLevel() const { return info[6]; }
  // The arguments follow the name.
  int32_t argsOffset() const { return offset + 14 + length; }
};

const unsigned char* StoredName(const DevPart& part, const EntryRef& e) { return part.body + e.offset + 14; }

std::string NameOf(const DevPart& part, const EntryRef& e) {
  return std::string(reinterpret_cast<const char*>(StoredName(part, e)), e.length);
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

// The GLOBAL names of the loaded parts, each once (case folded as ASCII),
// in one flat open-addressed table of eight-byte slots sized once for the
// names: the hash and the entry the name resolves to. The routine table's
// buckets are chosen by a byte sum, so names alike share long chains: one
// look-up there per declaration would make the walk quadratic.
struct NameSlot {
  uint32_t hash = 0;
  // 1 + the index in the walk's refs of the entry the name resolves to
  // (0: a free slot); kDefinedTwice is set when more than one GLOBAL
  // entry has the name.
  uint32_t ref = 0;
  static constexpr uint32_t kDefinedTwice = 0x80000000u;
  bool free() const { return ref == 0; }
  bool twice() const { return (ref & kDefinedTwice) != 0; }
  size_t at() const { return (ref & ~kDefinedTwice) - 1; }
};

struct Walk {
  glExecType* exec = nullptr;
  bool doubles = false;
  bool report = false;
  bool ok = true;
  std::vector<DevPart> parts;
  // Each part's entries in chain order, up to damage if any: walked once
  // for the name index, the checks and the definitions. They lie in refs,
  // from first to end.
  std::vector<EntryRef> refs;
  struct Entries {
    size_t first = 0, end = 0;
    bool damaged = false;
    bool anyRemote = false;
    int32_t damageOffset = 0;
    bool readAsDefinition = false;  // its damage is reported there once
  };
  std::vector<Entries> entries;
  std::vector<NameSlot> names;
  size_t mask = 0;
  bool anyDouble = false;  // some GLOBAL name is defined more than once
  // The refs of the GLOBAL entries whose last name character ends some
  // checked hook's suffix, in refs order, then a stop past every ref: the
  // check looks at the others' names no further.
  std::vector<size_t> hooked;

  // The slot of the name of e, or the free slot where it would go.
  NameSlot* Slot(const DevPart& part, const EntryRef& e) {
    const unsigned char* name = StoredName(part, e);
    for (size_t i = e.hash & mask;; i = (i + 1) & mask) {
      NameSlot& slot = names[i];
      if (slot.free()) return &slot;
      if (slot.hash != e.hash) continue;
      const EntryRef& d = refs[slot.at()];
      if (d.length == e.length && SameStoredName(StoredName(parts[d.part], d), name, e.length)) return &slot;
    }
  }
  // The slots are met in no order: the one of an entry a few ahead is
  // asked for early (any entry's: one without a hash asks for slot 0).
  void PrefetchSlotOf(size_t r) const {
    if (r < refs.size()) __builtin_prefetch(&names[refs[r].hash & mask]);
  }
  const NameSlot* Defined(const DevPart& part, const EntryRef& e) {
    const NameSlot* slot = Slot(part, e);
    return slot->free() ? nullptr : slot;
  }
};

// How many entries ahead a name slot is asked for.
constexpr size_t kSlotsAhead = 16;

bool Hashed(int kind) { return kind == kEntryGlobal || kind == kEntryExternal || kind == kEntryRemote; }

// Fills the walk's parts (newest object first, each object's parts in
// order), their entries, and the name index of their GLOBAL entries.
void IndexParts(Walk& w) {
  std::vector<DevObject> objects = DevLoadedObjects();
  std::vector<size_t> firstPart(objects.size());
  for (size_t o = 0; o < objects.size(); o++) {
    firstPart[o] = w.parts.size();
    for (DevPart& p : objects[o].parts) w.parts.push_back(std::move(p));
  }
  w.entries.resize(w.parts.size());
  // An entry takes at least 14 bytes: room for as many as the code areas
  // could hold, so the list never moves (pages never written cost
  // nothing).
  size_t most = 0;
  for (const DevPart& part : w.parts) most += size_t(std::max(DevCodeEnd(part), 0)) / 14;
  w.refs.reserve(most);
  size_t globals = 0;
  const CheckedHookRows& hooks = CheckedHooksByLast();
  for (size_t i = 0; i < w.parts.size(); i++) {
    const DevPart& part = w.parts[i];
    const unsigned char* bodyEnd = part.body + std::max(part.size, 0);
    Walk::Entries& entries = w.entries[i];
    entries.first = w.refs.size();
    DevEntryWalk walk(part.body, DevCodeEnd(part));
    DevEntryHead e;
    while (walk.Next(&e)) {
      // Filled in place, each field from the head or the body: copying a
      // whole local EntryRef, or the head's info bytes just stored, made
      // the loads wait on stores still in flight.
      EntryRef& ref = w.refs.emplace_back();
      ref.offset = e.offset;
      ref.part = uint32_t(i);
      ref.length = e.nameLength;
      std::memcpy(ref.info, part.body + e.offset + 6, sizeof ref.info);
      const int kind = e.kind();
      if (Hashed(kind)) ref.hash = NameHash(StoredName(part, e), ref.length, bodyEnd);
      if (kind == kEntryGlobal) {
        globals++;
        if (ref.length > 0 &&
            !hooks[static_cast<unsigned char>(DevUpper(char(StoredName(part, e)[ref.length - 1])))].empty())
          w.hooked.push_back(w.refs.size() - 1);
      } else if (kind == kEntryRemote) {
        entries.anyRemote = true;
      }
    }
    entries.end = w.refs.size();
    entries.damaged = walk.damaged();
    entries.damageOffset = walk.damageOffset();
  }
  w.hooked.push_back(SIZE_MAX);
  size_t size = 16;
  while (size < 2 * globals) size *= 2;
  w.names.assign(size, NameSlot{});
  w.mask = size - 1;
  // Names resolve as the routine table resolves them: objects oldest
  // first, parts and entries in order; the highest code level, within a
  // level the entry entered last.
  for (size_t o = objects.size(); o-- > 0;) {
    const size_t end = o + 1 < objects.size() ? firstPart[o + 1] : w.parts.size();
    for (size_t i = firstPart[o]; i < end; i++) {
      const DevPart& part = w.parts[i];
      for (size_t r = w.entries[i].first; r < w.entries[i].end; r++) {
        w.PrefetchSlotOf(r + kSlotsAhead);
        const EntryRef& ref = w.refs[r];
        if (ref.kind() != kEntryGlobal) continue;
        NameSlot* slot = w.Slot(part, ref);
        if (slot->free()) {
          slot->hash = ref.hash;
          slot->ref = uint32_t(r + 1);
          continue;
        }
        w.anyDouble = true;
        if (part.level >= w.parts[w.refs[slot->at()].part].level) slot->ref = uint32_t(r + 1);
        slot->ref |= NameSlot::kDefinedTwice;
      }
    }
  }
}


// The declaration against one GLOBAL or REMOTE entry of its name.
void CompareEntries(Walk& w, const DevPart& declaring, const EntryRef& decl, const DevPart& defining,
                    const EntryRef& def) {
  const unsigned char* a = declaring.body + decl.argsOffset();
  const unsigned char* b = defining.body + def.argsOffset();
  // The usual case, a match, from the packed bytes.
  if (def.result() == decl.result() && def.updating() == decl.updating() && def.argCount() == decl.argCount() &&
      wordbytes::same_bytes(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), 2 * decl.argCount()))
    return;
  auto finding = [&](const char* message) {
    w.ok = false;
    const std::vector<unsigned char> name = Pascal(NameOf(declaring, decl));
    const std::vector<unsigned char> caller = Pascal(declaring.path);
    const std::vector<unsigned char> found = Pascal(defining.path);
    CheckErrm(message, name.data(), caller.data(), found.data(), w.exec, w.report);
  };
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
void CompareWithDefinition(Walk& w, const DevPart& declaring, const EntryRef& decl, const NameSlot& slot) {
  const EntryRef& resolved = w.refs[slot.at()];
  const DevPart& defining = w.parts[resolved.part];
  Walk::Entries& defined = w.entries[resolved.part];
  if (!defined.readAsDefinition) {
    defined.readAsDefinition = true;
    if (defined.damaged) DamageRow(defined.damageOffset, defining.path, w.report);
  }
  // A name defined once, in a part without REMOTE entries: the entry it
  // resolves to is the only one of its name there.
  if (!slot.twice() && !defined.anyRemote) {
    CompareEntries(w, declaring, decl, defining, resolved);
    return;
  }
  const unsigned char* declared = StoredName(declaring, decl);
  for (size_t r = defined.first; r < defined.end; r++) {
    const EntryRef& def = w.refs[r];
    if (def.kind() != kEntryRemote && def.kind() != kEntryGlobal) continue;
    if (def.hash != decl.hash || def.length != decl.length ||
        !SameStoredName(StoredName(defining, def), declared, decl.length))
      continue;
    CompareEntries(w, declaring, decl, defining, def);
  }
}

// Whether a missing declaration is met by the routine of the object's
// language (a part under "finnish/" in an object ending in FIN may
// declare ...ENG and call ...FIN).
bool LanguageExcuse(const DevPart& part, const std::string& declared) {
  const std::string code = ObjectLanguage(part.object);
  if (code.size() != 3 || !LanguageFolderHas(part.path, code)) return false;
  if (declared.size() < 3) return false;
  const std::string last = DevUpper(declared.substr(declared.size() - 3));
  if (!IsQobLanguageCode(last.c_str())) return false;
  VmRoutine r{};
  return FindRoutine(declared.substr(0, declared.size() - 3) + code, &r, nullptr);
}

void CheckDeclaration(Walk& w, const DevPart& part, const EntryRef& e) {
  if (const NameSlot* defined = w.Defined(part, e)) {
    CompareWithDefinition(w, part, e, *defined);
    return;
  }
  if (e.callLevel() == 1) return;  // OUTER: defined by whoever runs it
  const std::string declared = NameOf(part, e);
  if (LanguageExcuse(part, declared)) return;
  w.ok = false;
  const std::vector<unsigned char> name = Pascal(declared);
  const std::vector<unsigned char> caller = Pascal(part.path);
  CheckErrm("No definition found", name.data(), caller.data(), nullptr, w.exec, w.report);
}

// A GLOBAL name some other GLOBAL entry also has.
void CheckDoubleGlobal(Walk& w, const DevPart& part, const EntryRef& e) {
  const NameSlot* counted = w.Defined(part, e);
  if (counted && counted->twice()) {
    w.ok = false;
    const std::string global = NameOf(part, e);
    const std::vector<unsigned char> name = Pascal(global);
    const std::vector<unsigned char> caller = Pascal(part.path);
    CheckErrm("Double global", name.data(), caller.data(), nullptr, w.exec, w.report);
    CountQslRoutinesInQobs(global.c_str(), true);
  }
}

// A GLOBAL entry whose name may end a checked hook's suffix.
void CheckHookedGlobal(Walk& w, const DevPart& part, const EntryRef& e) {
  const std::vector<CheckedHook>& hooks = CheckedHooksEndingIn(DevUpper(char(StoredName(part, e)[e.length - 1])));
  const std::string global = NameOf(part, e);
  const std::string upper = DevUpper(global);
  for (const CheckedHook& hook : hooks) {
    // Only a name that ends with the suffix is looked at further.
    const std::string& tail = hook.suffix;
    if (upper.size() <= tail.size() || upper.compare(upper.size() - tail.size(), tail.size(), tail) != 0) continue;
    const QslHookEntry& h = *hook.row;
    const std::vector<unsigned char> name = Pascal(global);
    const std::vector<unsigned char> caller = Pascal(part.path);
    if (!CheckOneTrigger(nullptr, part.body, e.offset, caller.data(), name.data(), h.suffix, h.checkSignature,
                         h.checkResult, 0, h.checkPrefix, w.exec, w.report))
      w.ok = false;
  }
}

}  // namespace

bool LinkageIsOK(glExecType* exec, bool checkDoubleGlobals, bool report) {
  Walk w;
  w.exec = exec;
  w.doubles = checkDoubleGlobals;
  w.report = report;
  IndexParts(w);
  const bool doubles = w.doubles && w.anyDouble;
  size_t nextHooked = 0;
  for (size_t i = 0; i < w.parts.size(); i++) {
    const DevPart& part = w.parts[i];
    for (size_t r = w.entries[i].first; r < w.entries[i].end; r++) {
      w.PrefetchSlotOf(r + kSlotsAhead);
      const EntryRef& e = w.refs[r];
      switch (e.kind()) {
        case kEntryExternal:
        case kEntryRemote: CheckDeclaration(w, part, e); break;
        case kEntryGlobal:
          if (doubles) CheckDoubleGlobal(w, part, e);
          if (r == w.hooked[nextHooked]) {
            CheckHookedGlobal(w, part, e);
            nextHooked++;
          }
          break;
        default: break;
      }
    }
    if (w.entries[i].damaged) {
      w.ok = false;
      DamageRow(w.entries[i].damageOffset, part.path, report);
    }
  }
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
