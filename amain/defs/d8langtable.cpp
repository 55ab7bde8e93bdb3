#include "defs/d8langtable.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8lang.h"
#include "files/f4log.h"
#include "startup/m4global.h"

struct LangStructType {
  char code[kLangCodeMax + 1] = {};
  std::shared_mutex guard;
  std::unordered_map<int, std::string> strings;         // GUARDED_BY(guard)
  std::unordered_map<std::string, std::string> terms;   // GUARDED_BY(guard)
  int32_t loadState = 0;
  std::string lazyPath, lazyCode, lazyText;             // GUARDED_BY(guard)
};

namespace {

std::mutex g_tableMutex;
std::vector<LangStructType*>& Table() {
  static auto* table = new std::vector<LangStructType*>();
  return *table;
}
std::string g_mainCode;  // GUARDED_BY(g_tableMutex)

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// Under g_tableMutex.
LangStructType* FindOrCreate(const std::string& code, bool create) {
  for (LangStructType* lang : Table())
    if (code == lang->code) return lang;
  if (!create) return nullptr;
  auto* lang = new LangStructType();  // never freed: readers keep pointers
  std::memcpy(lang->code, code.data(), code.size());
  Table().push_back(lang);
  return lang;
}

LangStructType* CurrentForWriting() {
  if (LangStructType* lang = GetThreadCurLangStruct()) return lang;
  if (LangStructType* lang = GetThreadLangStruct()) return lang;
  if (ggp->mainLangStruct) return ggp->mainLangStruct;
  LangStructType* lang = FindLangTable("ENG", true, true, false);
  if (IsMainThread() && !ggp->mainLangStruct) ggp->mainLangStruct = lang;
  return lang;
}

}  // namespace

LangStructType* FindLangTable(const char* code, bool create, bool, bool) {
  std::string wanted = code ? code : "";
  if (wanted.size() > size_t(kLangCodeMax)) {
    LogCText(("language code \"" + wanted + "\" is longer than 7 characters: refused").c_str(), kVerbSilent, nullptr);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_tableMutex);
  if (wanted.empty()) wanted = g_mainCode.empty() ? "ENG" : g_mainCode;
  if (LangStructType* lang = FindOrCreate(wanted, create)) return lang;
  // Unknown and not to be made: the fallback language.
  return FindOrCreate(g_mainCode.empty() ? "ENG" : g_mainCode, true);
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
  std::unique_lock<std::shared_mutex> write(lang->guard);
  lang->strings[n] = Text(text);
}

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
  lang->terms[Text(key)] = Text(text);
}

bool GetDictTerm(LangStructType* lang, const hstring& key, hstring& out) {
  if (!lang) return false;
  std::shared_lock<std::shared_mutex> read(lang->guard);
  auto at = lang->terms.find(Text(key));
  if (at == lang->terms.end()) return false;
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
    if (!ggp->mainLangStruct) ggp->mainLangStruct = lang;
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
  std::unique_lock<std::shared_mutex> write(lang->guard);
  lang->lazyPath = Text(path);
  lang->lazyCode = Text(code);
  lang->lazyText = Text(text);
  return true;
}

void LangLazyPath(LangStructType* lang, hstring& out) {
  out = hstring();
  if (!lang) return;
  std::shared_lock<std::shared_mutex> read(lang->guard);
  out.copyc(lang->lazyPath.c_str());
}

void ResetDefaultLang() {
  if (ggp->mainLangStruct) SetThreadCurLangStruct(ggp->mainLangStruct);
}

const char* LangCodeOf(const LangStructType* lang) { return lang ? lang->code : ""; }

void ResetLanguageTables() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  // A thread may still point at a forgotten structure, so none is freed;
  // they stay listed here, reachable, instead of being dropped.
  static auto* forgotten = new std::vector<LangStructType*>();
  forgotten->insert(forgotten->end(), Table().begin(), Table().end());
  Table().clear();
  g_mainCode.clear();
  ggp->mainLangStruct = nullptr;
  SetThreadLangStruct(nullptr);
  SetThreadCurLangStruct(nullptr);
}
