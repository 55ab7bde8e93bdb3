#include "defs/d8sets.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8langtable.h"
#include "defs/d8regtables.h"
#include "files/f4log.h"
#include "defs/d8lookup.h"
#include "defs/d8winhooks.h"

namespace {

// One string set: its number and its entries in the order of definition
// (a code may occur twice; readers take the first). Its entry count is
// 16-bit: a set holds at most INT16_MAX entries.
struct StrSet {
  int16_t strSetNumber = 0;
  std::vector<StrSetEntry> entries;
  int entryCount() const { return int(entries.size()); }
};

struct LangSets {
  std::shared_mutex guard;
  std::vector<uint8_t> valueArea;    // GUARDED_BY(guard)
  int16_t valueSetCount = 0;         // GUARDED_BY(guard)
  std::map<int, StrSet> strSets;     // GUARDED_BY(guard)
  std::mutex numberMutex;
  int32_t nextSetString = kSetStringBase;               // GUARDED_BY(numberMutex)
  std::unordered_map<std::string, int32_t> textNumber;  // GUARDED_BY(numberMutex)
};

std::mutex g_setsMutex;
// Counts the writes to any language's sets, so readers can keep what they
// looked up for as long as nothing changed.
std::atomic<uint64_t> g_setsGeneration{1};

// The write lock of a language's sets; the count moves on before the lock
// is let go, after whatever the holder changed.
class SetsWriteLock {
 public:
  explicit SetsWriteLock(LangSets& sets) : lock_(sets.guard) {}
  ~SetsWriteLock() { unlock(); }
  void unlock() {
    if (!lock_.owns_lock()) return;
    g_setsGeneration.fetch_add(1, std::memory_order_release);
    lock_.unlock();
  }
  SetsWriteLock(const SetsWriteLock&) = delete;
  SetsWriteLock& operator=(const SetsWriteLock&) = delete;

 private:
  std::unique_lock<std::shared_mutex> lock_;
};
// Language structures are never freed, so their sets are not either.
std::unordered_map<const LangStructType*, LangSets*>& AllSets() {
  static auto* all = new std::unordered_map<const LangStructType*, LangSets*>();
  return *all;
}

LangSets* SetsOf(const LangStructType* lang, bool create) {
  if (!lang) return nullptr;
  std::lock_guard<std::mutex> hold(g_setsMutex);
  auto at = AllSets().find(lang);
  if (at != AllSets().end()) return at->second;
  if (!create) return nullptr;
  auto* sets = new LangSets();
  AllSets()[lang] = sets;
  return sets;
}

// The structure the builders write: the one SString writes.
LangStructType* WritingLang() {
  if (LangStructType* lang = GetThreadCurLangStruct()) return lang;
  if (LangStructType* lang = GetThreadLangStruct()) return lang;
  if (gdefsp->mainLangStruct) return gdefsp->mainLangStruct;
  LangStructType* lang = FindLangTable("ENG", true, true, false);
  if (IsMainThread() && !gdefsp->mainLangStruct) gdefsp->mainLangStruct = lang;
  return lang;
}

struct Builder {
  int16_t setNesting = 0;
  bool setSkip = false;
  int32_t setStart = 0;
  int16_t setValueCount = 0;
  int32_t curStrSet = -1;
  LangStructType* valueLang = nullptr;  // where the open value set lies
};
thread_local Builder t_builder;

constexpr int kValueHeader = 8;
// setSize is 16-bit: 8 + 8 × 4094 is the largest record.
constexpr int kMaxValues = (32767 - kValueHeader) / 8;

// The header of a value set's record, as it lies in the area.
struct ValueSetHeader {
  int16_t setSize;     // bytes of the record, header included
  int16_t setNumber;
  int16_t valueCount;
  int16_t reserved;    // 0
};
static_assert(sizeof(ValueSetHeader) == kValueHeader);

ValueSetHeader HeaderAt(const std::vector<uint8_t>& area, size_t at) {
  ValueSetHeader h;
  std::memcpy(&h, area.data() + at, sizeof h);
  return h;
}
void PutHeader(std::vector<uint8_t>& area, size_t at, const ValueSetHeader& h) {
  std::memcpy(area.data() + at, &h, sizeof h);
}

// The offset of value set number in the area, or -1. Walks at most
// valueSetCount records and never past the area's end.
int32_t FindValueRecord(const LangSets& sets, int number) {
  size_t at = 0;
  for (int i = 0; i < sets.valueSetCount; i++) {
    if (at + kValueHeader > sets.valueArea.size()) return -1;
    const ValueSetHeader h = HeaderAt(sets.valueArea, at);
    if (h.setNumber == number) return int32_t(at);
    if (h.setSize < kValueHeader) return -1;
    at += size_t(h.setSize);
  }
  return -1;
}

// The values of the set whose record starts at at, in order.
std::vector<ValueSetEntry> ValuesAt(const LangSets& sets, int32_t at) {
  std::vector<ValueSetEntry> out;
  const ValueSetHeader h = HeaderAt(sets.valueArea, size_t(at));
  for (int i = 0; i < h.valueCount && kValueHeader + 8 * (i + 1) <= h.setSize; i++) {
    ValueSetEntry e;
    std::memcpy(&e, sets.valueArea.data() + at + kValueHeader + 8 * i, sizeof e);
    out.push_back(e);
  }
  return out;
}

int32_t SetStringNumber(LangStructType* lang, const hstring& text) {
  if (text.length() == 0) return 0;
  LangSets* sets = SetsOf(lang, true);
  const std::string key = Str(text);
  int32_t number;
  {
    std::lock_guard<std::mutex> hold(sets->numberMutex);
    auto at = sets->textNumber.find(key);
    // A text stored before keeps its number: rebuilding sets at every
    // login does not pile up copies of the same texts.
    if (at != sets->textNumber.end()) return at->second;
    number = ++sets->nextSetString;
    sets->textNumber[key] = number;
  }
  SString(number, text);
  return number;
}

// The code cut to 63 bytes without splitting a UTF-8 character.
std::string CutCode(const std::string& code, bool* cut) {
  *cut = code.size() > size_t(kStrSetCodeSize - 1);
  if (!*cut) return code;
  size_t n = size_t(kStrSetCodeSize - 1);
  while (n > 0 && (static_cast<unsigned char>(code[n]) & 0xC0) == 0x80) n--;
  return code.substr(0, n);
}

StrSetEntry MakeEntry(const std::string& code, int32_t number) {
  StrSetEntry e{};
  std::memcpy(e.code, code.data(), code.size());
  e.stringNumber = number;
  return e;
}

// The text of a set-string number in the language, at most 255 bytes.
std::string EntryText(LangStructType* lang, int32_t number) {
  hstring text;
  if (!DoSetStr(number, text, lang)) return std::string();
  std::string s = Str(text);
  if (s.size() > 255) s.resize(255);
  return s;
}

bool AddAllowed(LangStructType* lang, const std::vector<StrSetEntry>* set, const std::string& text,
                const std::string& code) {
  if (text.empty() || code.empty()) return false;
  if (!set || set->empty()) return true;
  for (const StrSetEntry& e : *set)
    if (code == e.code && EntryText(lang, e.stringNumber) == text) return false;
  return true;
}

StrSet NewStrSet(int number) {
  StrSet set;
  set.strSetNumber = int16_t(number);
  return set;
}

// Appends an entry; false when the set already holds as many entries as
// its count can tell.
bool AppendEntry(StrSet& set, const StrSetEntry& entry) {
  if (set.entryCount() == INT16_MAX) return false;
  set.entries.push_back(entry);
  return true;
}

std::string Cut255(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }

// Appends (code, text) to a set being built when ReallyAddStr allows it.
void AddCandidate(LangStructType* lang, StrSet& set, const std::string& text, const std::string& code) {
  bool cut;
  const std::string stored = CutCode(code, &cut);
  // A full set takes no more (and spends no text number on them).
  if (set.entryCount() == INT16_MAX || !AddAllowed(lang, &set.entries, Cut255(text), stored)) return;
  AppendEntry(set, MakeEntry(stored, SetStringNumber(lang, HstrOf(Cut255(text)))));
}

// The open set's header after its last value: its size and value count.
void CloseValueHeader(LangSets& sets, const Builder& b) {
  ValueSetHeader h = HeaderAt(sets.valueArea, size_t(b.setStart));
  h.setSize = int16_t(sets.valueArea.size() - size_t(b.setStart));
  h.valueCount = b.setValueCount;
  PutHeader(sets.valueArea, size_t(b.setStart), h);
}

}  // namespace

// ---- Builders ----

void SetBegin(int number) {
  Builder& b = t_builder;
  b.setNesting++;
  LangStructType* lang = WritingLang();
  LangSets* sets = SetsOf(lang, true);
  bool exists;
  {
    SetsWriteLock write(*sets);
    exists = FindValueRecord(*sets, number) >= 0;
    if (!exists) {
      if (sets->valueSetCount == INT16_MAX) {
        b.setSkip = true;
        write.unlock();
        DictError("Too many value sets");
        return;
      }
      b.setStart = int32_t(sets->valueArea.size());
      sets->valueArea.resize(sets->valueArea.size() + kValueHeader, 0);
      PutHeader(sets->valueArea, size_t(b.setStart), ValueSetHeader{kValueHeader, int16_t(number), 0, 0});
      sets->valueSetCount++;
      b.setValueCount = 0;
      b.valueLang = lang;
    }
  }
  b.setSkip = exists;
  if (b.setNesting > 1) DictError("SetBegin without previous EndSet");
}

void SetText(int value, const hstring& text) {
  Builder& b = t_builder;
  if (b.setSkip) return;
  if (b.setNesting == 0) {
    DictError("SetText without previous SetBegin");
    b.setSkip = true;
    return;
  }
  if (b.setNesting >= 2) {
    b.setSkip = true;
    return;
  }
  if (b.setValueCount >= kMaxValues) {
    DictError("Too many values in a value set");
    b.setSkip = true;
    return;
  }
  const int32_t number = SetStringNumber(b.valueLang, text);
  LangSets* sets = SetsOf(b.valueLang, true);
  SetsWriteLock write(*sets);
  const ValueSetEntry entry{int32_t(int16_t(value)), number};
  const size_t at = sets->valueArea.size();
  sets->valueArea.resize(at + sizeof entry);
  std::memcpy(sets->valueArea.data() + at, &entry, sizeof entry);
  b.setValueCount++;
  // The header stays valid after every value.
  CloseValueHeader(*sets, b);
}

void EndSet() {
  Builder& b = t_builder;
  if (b.setNesting == 1) {
    b.setNesting = 0;
  } else {
    DictError("EndSet without previous SetBegin");
    if (b.setNesting > 0) b.setNesting--;
  }
  if (!b.setSkip && b.valueLang) {
    LangSets* sets = SetsOf(b.valueLang, true);
    SetsWriteLock write(*sets);
    if (size_t(b.setStart) + kValueHeader <= sets->valueArea.size()) CloseValueHeader(*sets, b);
  }
  b.setSkip = false;
}

void StrSetBegin(int number) {
  LangSets* sets = SetsOf(WritingLang(), true);
  {
    SetsWriteLock write(*sets);
    sets->strSets[number] = NewStrSet(number);
  }
  t_builder.curStrSet = number;
}

void StrSetAdd(int number) {
  LangSets* sets = SetsOf(WritingLang(), true);
  {
    SetsWriteLock write(*sets);
    sets->strSets.try_emplace(number, NewStrSet(number));
  }
  t_builder.curStrSet = number;
}

void StrSetText(const hstring& code, const hstring& text) {
  if (t_builder.curStrSet == -1) {
    DictError("StrSetText without previous StrSetBegin");
    return;
  }
  bool cut;
  const std::string stored = CutCode(Str(code), &cut);
  if (cut) DictError(("StrSetText: code cut to 63 bytes: " + Cut255(Str(code))).c_str());
  LangStructType* lang = WritingLang();
  const int32_t number = SetStringNumber(lang, text);
  LangSets* sets = SetsOf(lang, true);
  SetsWriteLock write(*sets);
  auto at = sets->strSets.try_emplace(t_builder.curStrSet, NewStrSet(t_builder.curStrSet)).first;
  if (!AppendEntry(at->second, MakeEntry(stored, number))) {
    write.unlock();
    DictError("Too many entries in a string set");
  }
}

void EndStrSet() { t_builder.curStrSet = -1; }

int32_t ss(const hstring& text) { return SetStringNumber(WritingLang(), text); }

// ---- Readers ----

bool LangHasValueSets(LangStructType* lang) {
  LangSets* sets = SetsOf(lang, false);
  if (!sets) return false;
  std::shared_lock<std::shared_mutex> read(sets->guard);
  return sets->valueSetCount > 0;
}

bool LangHasStrSets(LangStructType* lang) {
  LangSets* sets = SetsOf(lang, false);
  if (!sets) return false;
  std::shared_lock<std::shared_mutex> read(sets->guard);
  return !sets->strSets.empty();
}

bool FindValueSet(LangStructType* lang, int number, std::vector<ValueSetEntry>* out) {
  out->clear();
  LangSets* sets = SetsOf(lang, false);
  if (!sets) return false;
  std::shared_lock<std::shared_mutex> read(sets->guard);
  const int32_t at = FindValueRecord(*sets, number);
  if (at < 0) return false;
  *out = ValuesAt(*sets, at);
  return true;
}

bool FindStrSet(LangStructType* lang, int number, std::vector<StrSetEntry>* out) {
  out->clear();
  LangSets* sets = SetsOf(lang, false);
  if (!sets) return false;
  std::shared_lock<std::shared_mutex> read(sets->guard);
  auto at = sets->strSets.find(number);
  if (at == sets->strSets.end()) return false;
  *out = at->second.entries;
  return true;
}

std::vector<uint8_t> ValueSetArea(LangStructType* lang) {
  LangSets* sets = SetsOf(lang, false);
  if (!sets) return {};
  std::shared_lock<std::shared_mutex> read(sets->guard);
  return sets->valueArea;
}

// ---- Generated string sets ----

bool ReallyAddStr(const hstring& text, const hstring& code, int set) {
  LangStructType* lang = WritingLang();
  std::vector<StrSetEntry> entries;
  const bool found = FindStrSet(lang, set, &entries);
  return AddAllowed(lang, found ? &entries : nullptr, Cut255(Str(text)), Str(code));
}

void CreateStrSet() {
  LangStructType* lang = WritingLang();
  std::map<int, StrSet> built;
  // Each table feeds its set with (title, code): the window class, or the
  // name for set 685.
  auto fromFunctions = [&](int set, const std::vector<Rp2Desc>& table, bool byName) {
    StrSet& entries = built.try_emplace(set, NewStrSet(set)).first->second;
    for (const Rp2Desc& f : table) AddCandidate(lang, entries, f.title, byName ? f.name : f.windowClass);
  };
  // The database's pairs, fetched once per set that takes them.
  auto fromDatabase = [&](int set) {
    StrSet& entries = built.try_emplace(set, NewStrSet(set)).first->second;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!WindowDefHooksNow().stringSetPairs(&pairs) && pairs.empty()) return;  // no database: no pairs
    for (const auto& [code, text] : pairs) AddCandidate(lang, entries, text, code);
  };
  {
    StrSet& entries = built.try_emplace(5, NewStrSet(5)).first->second;
    for (const StDesc& s : GetStRecp()) AddCandidate(lang, entries, s.title, s.windowClass);
  }
  const std::vector<Rp2Desc> reports = GetRepRecp();
  fromFunctions(6, reports, false);
  fromDatabase(6);
  fromFunctions(685, reports, true);
  fromDatabase(685);
  fromFunctions(7, GetDocRecp(), false);
  fromFunctions(8, GetEcwRecp(), false);
  fromFunctions(9, GetIcwRecp(), false);
  fromFunctions(10, GetMcwRecp(), false);
  LangSets* sets = SetsOf(lang, true);
  {
    SetsWriteLock write(*sets);
    for (auto& [number, entries] : built) sets->strSets[number] = std::move(entries);
  }
  t_builder.curStrSet = -1;
}

uint64_t SetsGeneration() { return g_setsGeneration.load(std::memory_order_acquire); }

void ClearLangValueSets() {
  std::lock_guard<std::mutex> hold(g_setsMutex);
  for (auto& [lang, sets] : AllSets()) {
    SetsWriteLock write(*sets);
    sets->valueArea.clear();
    sets->valueSetCount = 0;
    std::lock_guard<std::mutex> numbers(sets->numberMutex);
    sets->nextSetString = kSetStringBase;
    sets->textNumber.clear();
  }
}

bool FindValueSetEntry(LangStructType* lang, int number, int32_t value, int* index, int32_t* stringNumber,
                       bool* setFound) {
  if (setFound) *setFound = false;
  LangSets* sets = SetsOf(lang, false);
  if (!sets) return false;
  std::shared_lock<std::shared_mutex> read(sets->guard);
  const int32_t at = FindValueRecord(*sets, number);
  if (at < 0) return false;
  if (setFound) *setFound = true;
  const ValueSetHeader h = HeaderAt(sets->valueArea, size_t(at));
  for (int i = 0; i < h.valueCount && kValueHeader + 8 * (i + 1) <= h.setSize; i++) {
    ValueSetEntry e;
    std::memcpy(&e, sets->valueArea.data() + at + kValueHeader + 8 * i, sizeof e);
    if (e.value != value) continue;
    *index = i;
    *stringNumber = e.stringNumber;
    return true;
  }
  return false;
}

bool FindStrSetEntry(LangStructType* lang, int number, const char* code, size_t codeLength, int* index,
                     int32_t* stringNumber, bool* setFound) {
  if (setFound) *setFound = false;
  LangSets* sets = SetsOf(lang, false);
  if (!sets) return false;
  std::shared_lock<std::shared_mutex> read(sets->guard);
  auto at = sets->strSets.find(number);
  if (at == sets->strSets.end()) return false;
  if (setFound) *setFound = true;
  const StrSet& set = at->second;
  for (int i = 0; i < set.entryCount(); i++) {
    const StrSetEntry& e = set.entries[size_t(i)];
    if (codeLength >= size_t(kStrSetCodeSize) || std::memcmp(e.code, code, codeLength) != 0 || e.code[codeLength])
      continue;
    *index = i;
    *stringNumber = e.stringNumber;
    return true;
  }
  return false;
}
