#include "defs/d8langtable.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4langstate.h"
#include "defs/d8defsenv.h"
#include "defs/d8lang.h"
#include "defs/d8menus.h"
#include "defs/d8seams.h"
#include "defs/d8windef.h"
#include "defs/d8sets.h"
#include "files/f4log.h"
#include "values/m4md5.h"

struct LangStructType {
  char code[kLangCodeMax + 1] = {};
  std::shared_mutex guard;
  std::unordered_map<int, std::string> strings;         // GUARDED_BY(guard)
  std::unordered_map<std::string, std::string> dictTerms;  // GUARDED_BY(guard)
  std::atomic<int32_t> loadState{0};  // 0 never loaded, 1 loaded, 2 to load again
  std::string lazyPath, lazyCode, lazyText;             // GUARDED_BY(guard)
};

namespace {

// One entry per language code, in order of first use; never removed
// (only forgotten all at once by ResetLanguageTables).
struct LangTableEntry {
  char langCode[kLangCodeMax + 1];
  LangStructType* langStruct;
};

std::mutex g_tableMutex;
std::vector<LangTableEntry>& Table() {
  static auto* table = new std::vector<LangTableEntry>();
  return *table;
}
std::string g_mainCode;  // GUARDED_BY(g_tableMutex)
std::atomic<int32_t> g_loadedCount{0};

// Set at start-up, before any language loads.
LanguageLoadHooks g_loadHooks;
std::atomic<uint64_t> g_textsGeneration{1};

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The term of the upper-cased key in the first structure that has it:
// the thread's current structure, the thread's, the main one.
bool FindTerm(const std::string& key, std::string& term) {
  LangStructType* order[] = {GetThreadCurLangStruct(), GetThreadLangStruct(), gdefsp->mainLangStruct};
  for (LangStructType* lang : order) {
    if (!lang) continue;
    std::shared_lock<std::shared_mutex> read(lang->guard);
    auto at = lang->dictTerms.find(key);
    if (at == lang->dictTerms.end()) continue;
    term = at->second;
    return true;
  }
  return false;
}

// Replaces every occurrence of what by with in text.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// Readies a new structure for the language code: its own code, no texts
// or terms, not loaded and not registered for loading on first use.
void SetupLangStructp(LangStructType* lang, const std::string& code) {
  std::memset(lang->code, 0, sizeof lang->code);
  std::memcpy(lang->code, code.data(), std::min(code.size(), sizeof lang->code - 1));
  std::unique_lock<std::shared_mutex> write(lang->guard);
  lang->strings.clear();
  lang->dictTerms.clear();
  lang->loadState = 0;
  lang->lazyPath.clear();
  lang->lazyCode.clear();
  lang->lazyText.clear();
}

// Under g_tableMutex.
LangStructType* FindOrCreate(const std::string& code, bool create) {
  for (const LangTableEntry& e : Table())
    if (code == e.langCode) return e.langStruct;
  if (!create) return nullptr;
  auto* lang = new LangStructType();  // never freed: readers keep pointers
  SetupLangStructp(lang, code);
  LangTableEntry e{};
  std::memcpy(e.langCode, code.data(), code.size());
  e.langStruct = lang;
  Table().push_back(e);
  return lang;
}

LangStructType* CurrentForWriting() {
  if (LangStructType* lang = GetThreadCurLangStruct()) return lang;
  if (LangStructType* lang = GetThreadLangStruct()) return lang;
  if (gdefsp->mainLangStruct) return gdefsp->mainLangStruct;
  LangStructType* lang = FindLangTable("ENG", true, true, false);
  if (IsMainThread() && !gdefsp->mainLangStruct) gdefsp->mainLangStruct = lang;
  return lang;
}

}  // namespace

LangStructType* FindLangTable(const char* code, bool create, bool, bool load) {
  std::string wanted = code ? code : "";
  if (wanted.size() > size_t(kLangCodeMax)) {
    LogCText(("language code \"" + wanted + "\" is longer than 7 characters: refused").c_str(), kVerbSilent, nullptr);
    return nullptr;
  }
  LangStructType* lang;
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (wanted.empty()) wanted = g_mainCode.empty() ? "ENG" : g_mainCode;
    lang = FindOrCreate(wanted, create);
    // Unknown and not to be made: the fallback language.
    if (!lang) lang = FindOrCreate(g_mainCode.empty() ? "ENG" : g_mainCode, true);
  }
  // A lazily registered language is loaded on its first use, on the main
  // thread and outside the table's mutex (its definitions look up texts).
  if (load && IsMainThread() && lang->loadState != 1) {
    bool lazy;
    {
      std::shared_lock<std::shared_mutex> read(lang->guard);
      lazy = !lang->lazyPath.empty();
    }
    if (lazy) LoadLanguage(lang);
  }
  return lang;
}

void LoadLanguage(LangStructType* lang) {
  if (!lang) return;
  lang->loadState = 1;
  std::string path, code, text;
  {
    std::shared_lock<std::shared_mutex> read(lang->guard);
    path = lang->lazyPath;
    code = lang->lazyCode;
    text = lang->lazyText;
  }
  // Without the routine the language keeps what it has; the program goes
  // on with the texts it can find (a missing object is not damage).
  const int32_t compiledBefore = g_loadHooks.compiledSources ? g_loadHooks.compiledSources() : 0;
  // The definitions write into the language they belong to (its strings,
  // menus and registrations), whichever language the thread speaks now.
  // The first language loaded on the main thread before any was made
  // current is the main one, the fall-back of every look-up.
  if (IsMainThread() && !gdefsp->mainLangStruct) {
    gdefsp->mainLangStruct = lang;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (g_mainCode.empty()) g_mainCode = lang->code;
  }
  LangStructType* const writingBefore = GetThreadCurLangStruct();
  SetThreadCurLangStruct(lang);
  const bool ran = g_loadHooks.activate && g_loadHooks.activate(path, code, text);
  SetThreadCurLangStruct(writingBefore);
  if (!ran)
    LogCText((std::string("DoActivateLanguage couldn't be called for ") + lang->code).c_str(), kVerbSilent, nullptr);
  g_loadedCount++;
  // Definitions that compiled sources change the main object: rebuild it,
  // have the user interface reloaded and the registers bound again.
  const int32_t compiledAfter = g_loadHooks.compiledSources ? g_loadHooks.compiledSources() : 0;
  if (compiledAfter != compiledBefore && !gdefsp->uiReloadRunning && !gdefsp->recompileInProgress &&
      g_loadHooks.rebuildAfterCompile) {
    g_loadHooks.rebuildAfterCompile();
  }
  if (ran && IsMainThread() && g_loadHooks.loaded) g_loadHooks.loaded();
}

void SetLanguageLoadHooks(const LanguageLoadHooks& hooks) { g_loadHooks = hooks; }

int32_t LoadedLanguageCount() { return g_loadedCount; }

void ClearAllUIs() {
  ClearLangValueSets();
  // The menus and window definitions were built from the old texts.
  DisposeAllMenuData();
  DisposeAllWindDefs();
  std::lock_guard<std::mutex> lock(g_tableMutex);
  for (const LangTableEntry& e : Table()) {
    LangStructType* lang = e.langStruct;
    lang->loadState = lang->loadState == 1 || lang->loadState == 2 ? 2 : 0;
  }
}

void ReloadLanguages() {
  LogCText("*** RELOAD LANGUAGES ***", kVerbDebug, nullptr);
  std::vector<LangStructType*> waiting;
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    for (const LangTableEntry& e : Table())
      if (e.langStruct->loadState == 2) waiting.push_back(e.langStruct);
  }
  for (LangStructType* lang : waiting) LoadLanguage(lang);
}

void ResolveDictKeys(const hstring& text, hstring& out) {
  const std::string in = Text(text);
  std::string result = in;
  const size_t end = std::min<size_t>(in.size(), 255);
  size_t from = 0;
  while (from < end) {
    const size_t open = in.find('#', from);
    if (open == std::string::npos || open >= end) break;
    const size_t close = in.find('#', open + 1);
    if (close == std::string::npos || close >= end) break;
    const std::string key = in.substr(open + 1, close - open - 1);
    std::string term;
    if (!FindTerm(Upper(key), term)) {
      result.erase(std::remove(result.begin(), result.end(), '#'), result.end());
      break;
    }
    if (term.compare(0, 3, "|C|") == 0) {
      term.erase(0, 3);
    } else if (!key.empty() && std::isupper(static_cast<unsigned char>(key[0])) && !term.empty()) {
      term[0] = char(std::toupper(static_cast<unsigned char>(term[0])));
    }
    ReplaceAll(result, "#" + key + "#", term);
    from = close + 1;
  }
  out.copy_data(result.data(), int(result.size()));
}

std::string ResolveDictText(const std::string& text) {
  hstring in, out;
  in.copy_data(text.data(), int(std::min<size_t>(text.size(), 255)));
  ResolveDictKeys(in, out);
  std::string r(out.data() ? out.data() : "", size_t(out.length()));
  if (r.size() > 255) r.resize(255);
  return r;
}

bool DoSetStr(int n, hstring& out, LangStructType* lang) {
  if (!lang) return false;
  std::shared_lock<std::shared_mutex> read(lang->guard);
  auto at = lang->strings.find(n);
  if (at == lang->strings.end()) return false;
  out.copy_data(at->second.data(), int(at->second.size()));
  return true;
}

void SString(int n, const hstring& text) {
  LangStructType* lang = CurrentForWriting();
  if (!lang) return;
  // Dictionary keys are resolved in texts shorter than 256 bytes; a longer
  // one is kept as written.
  hstring resolved;
  if (text.length() < 256) ResolveDictKeys(text, resolved);
  std::unique_lock<std::shared_mutex> write(lang->guard);
  lang->strings[n] = Text(text.length() < 256 ? resolved : text);
  g_textsGeneration.fetch_add(1, std::memory_order_release);
}

uint64_t LangTextsGeneration() { return g_textsGeneration.load(std::memory_order_acquire); }

void SStringc(int n, const char* text) {
  hstring h;
  std::string cut = text ? text : "";
  if (cut.size() > 255) cut.resize(255);
  h.copyc(cut.c_str());
  SString(n, h);
}

void DictTerm(const hstring& key, const hstring& text) {
  LangStructType* lang = CurrentForWriting();
  if (!lang) return;
  std::unique_lock<std::shared_mutex> write(lang->guard);
  lang->dictTerms[Upper(Text(key))] = Text(text);
}

bool GetDictTerm(LangStructType* lang, const hstring& key, hstring& out) {
  if (!lang) return false;
  std::shared_lock<std::shared_mutex> read(lang->guard);
  auto at = lang->dictTerms.find(Upper(Text(key)));
  if (at == lang->dictTerms.end()) return false;
  out.copy_data(at->second.data(), int(at->second.size()));
  return true;
}

void SetLangMode(int mode, const char* code, int, bool create) {
  SetQCTs(mode);
  LangStructType* lang = FindLangTable(code, create, true, true);
  if (!lang) return;
  SetThreadLangStruct(lang);
  SetThreadCurLangStruct(lang);
  if (IsMainThread()) {
    if (!gdefsp->mainLangStruct) gdefsp->mainLangStruct = lang;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (g_mainCode.empty()) g_mainCode = lang->code;
  }
}

bool AddLanguageLazily(const hstring& path, const hstring& code, const hstring& text) {
  if (path.length() > 255 || code.length() > 5 || text.length() > 5) {
    LogCText(("AddLanguageLazily: " + Text(code) + " refused (path over 255 bytes or code or text over 5 characters)")
                 .c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  LangStructType* lang = FindLangTable(Text(code).c_str(), true, true, false);
  if (!lang) return false;
  // A language loaded (or waiting to be loaded again) keeps its source.
  if (lang->loadState != 0) return true;
  {
    std::unique_lock<std::shared_mutex> write(lang->guard);
    lang->lazyPath = Text(path);
    lang->lazyCode = Text(code);
    lang->lazyText = Text(text);
  }
  // The first language is loaded at once, and every language while serving
  // a client; the others on first use. Their source is registered with its
  // digest now, so a client fetching the program's sources asks for the
  // file the language will load.
  if ((g_loadHooks.serverMode && g_loadHooks.serverMode()) || g_loadedCount == 0) {
    LoadLanguage(lang);
    return true;
  }
  const std::string file = Text(path);
  std::ifstream in(file, std::ios::binary);
  if (in) {
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char digest[17];  // length byte, then the 16 digest bytes
    MD5Block(bytes.data(), int32_t(bytes.size()), digest);
    if (g_loadHooks.addSourceDigest) g_loadHooks.addSourceDigest(file.c_str(), digest + 1);
  }
  return true;
}

std::vector<std::string> LazyLanguageCodes() {
  std::vector<std::string> codes;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  for (const LangTableEntry& e : Table()) {
    std::shared_lock<std::shared_mutex> read(e.langStruct->guard);
    if (!e.langStruct->lazyPath.empty()) codes.push_back(e.langCode);
  }
  return codes;
}

std::vector<std::string> LanguageTableCodes() {
  std::vector<std::string> codes;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  for (const LangTableEntry& e : Table()) codes.push_back(e.langCode);
  return codes;
}

void LangLazyPath(LangStructType* lang, hstring& out) {
  out = hstring();
  if (!lang) return;
  std::shared_lock<std::shared_mutex> read(lang->guard);
  out.copyc(lang->lazyPath.c_str());
}

void ResetDefaultLang() {
  if (gdefsp->mainLangStruct) SetThreadCurLangStruct(gdefsp->mainLangStruct);
}

void RebuildLangStruct() {
  auto depth = [] { return g_loadHooks.valueStackDepth ? g_loadHooks.valueStackDepth() : 0; };
  const int32_t before = depth();
  // The depth at each step; a change is logged, the run goes on.
  auto checkDepth = [&](const char* step) {
    const int32_t now = depth();
    if (now == before) return;
    const std::string line = std::string("Value stack ") + std::to_string(before) + " -> " + std::to_string(now) +
                             " " + step + " after RebuildLangStruct";
    LogCText(line.c_str(), kVerbSilent, nullptr);
  };
  const m4LangState* state = CurrentLangState();
  const std::string code = state ? std::string(state->langCode) : std::string();
  SetThreadLangStruct(FindLangTable(code.c_str(), false, true, true));
  checkDepth("(language structure)");
  CreateStrSet();
  checkDepth("(string sets)");
}

const char* LangCodeOf(const LangStructType* lang) { return lang ? lang->code : ""; }

void ResetLanguageTables() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  // A thread may still point at a forgotten structure, so none is freed;
  // they stay listed here, reachable, instead of being dropped.
  static auto* forgotten = new std::vector<LangStructType*>();
  for (const LangTableEntry& e : Table()) forgotten->push_back(e.langStruct);
  Table().clear();
  g_mainCode.clear();
  g_loadedCount = 0;
  gdefsp->mainLangStruct = nullptr;
  SetThreadLangStruct(nullptr);
  SetThreadCurLangStruct(nullptr);
}
