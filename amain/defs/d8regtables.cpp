#include "defs/d8regtables.h"

#include <strings.h>

#include <atomic>
#include <algorithm>
#include <map>
#include <unordered_map>
#include <mutex>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8langtable.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"

namespace {

struct RegTables {
  std::vector<Rp2Desc> reports, documents, exports, imports, maintenances;
  std::vector<StDesc> settings;
  std::vector<RegisterEntry> registers;
  std::vector<ModDesc> modules;
};

std::mutex g_mutex;
// Raised by every change of any table (under g_mutex).
std::atomic<uint64_t> g_generation{1};
// Language structures are never freed, so their addresses are stable keys.
std::map<const LangStructType*, RegTables>& Tables() {  // GUARDED_BY(g_mutex)
  static auto* tables = new std::map<const LangStructType*, RegTables>();
  return *tables;
}

std::string Resolve(const std::string& text) {
  hstring in, out;
  in.copy_data(text.data(), int(text.size()));
  ResolveDictKeys(in, out);
  return std::string(out.data() ? out.data() : "", size_t(out.length()));
}

std::string Cut(const std::string& text, size_t n) { return text.size() > n ? text.substr(0, n) : text; }

// A text cut to its entry's capacity, reported when it did not fit.
std::string Fit(const std::string& text, size_t n, const char* what) {
  if (text.size() <= n) return text;
  DictError((std::string("Registration ") + what + " too long, cut: " + Cut(text, 60)).c_str());
  return text.substr(0, n);
}

LangStructType* WriterLang() {
  if (LangStructType* lang = GetThreadCurLangStruct()) return lang;
  if (gbasep && gdefsp->mainLangStruct) return gdefsp->mainLangStruct;
  return FindLangTable("ENG", true, true, false);
}

// The tables of the language a reader sees for one table: the thread's,
// else the main language's, when it has entries.
// The last is the structure writers use when a thread has none: the
// default language's.
// The caller holds g_mutex; null when no language has entries.
template <typename T>
std::vector<T>* SeenTable(std::vector<T> RegTables::*table) {
  const LangStructType* order[] = {GetThreadLangStruct(), GetThreadCurLangStruct(),
                                   gbasep ? gdefsp->mainLangStruct : nullptr, WriterLang()};
  for (const LangStructType* lang : order) {
    if (!lang) continue;
    auto at = Tables().find(lang);
    if (at != Tables().end() && !(at->second.*table).empty()) return &(at->second.*table);
  }
  return nullptr;
}

template <typename T>
std::vector<T> Read(std::vector<T> RegTables::*table) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::vector<T>* list = SeenTable(table);
  return list ? *list : std::vector<T>();
}

void AddFunction(std::vector<Rp2Desc> RegTables::*table, kFunctionType kind, const std::string& title,
                 const std::string& windowClass, const std::string& name, const std::string& third,
                 const std::string& module) {
  Rp2Desc e;
  e.windowClass = Fit(windowClass, kFuncClassMax, "window class");
  e.name = Fit(name, kFuncNameMax, "name");
  e.third = Fit(third, kFuncThirdMax, "name");
  e.module = Fit(module, kFuncModuleMax, "module");
  e.kind = kind;
  e.title = Resolve(title);
  LangStructType* lang = WriterLang();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_generation++;
  std::vector<Rp2Desc>& list = Tables()[lang].*table;
  for (Rp2Desc& old : list)
    if (old.module == e.module && old.name == e.name && old.windowClass == e.windowClass) {
      old = e;
      return;
    }
  list.push_back(e);
}

}  // namespace

void RegReport(const std::string& title, const std::string& windowClass, const std::string& name,
               const std::string& third, const std::string& module) {
  AddFunction(&RegTables::reports, kFunctionReport, title, windowClass, name, third, module);
}

void RegDocument(const std::string& title, const std::string& windowClass, const std::string& name,
                 const std::string& third, const std::string& module) {
  AddFunction(&RegTables::documents, kFunctionDocument, title, windowClass, name, third, module);
}

void RegExport(const std::string& title, const std::string& windowClass, const std::string& name,
               const std::string& module) {
  AddFunction(&RegTables::exports, kFunctionExport, title, windowClass == "0" ? "" : windowClass, name, "",
              module);
}

void RegImport(const std::string& title, const std::string& windowClass, const std::string& name,
               const std::string& module) {
  AddFunction(&RegTables::imports, kFunctionImport, title, windowClass, name, "", module);
}

void AddMaintenanceToUI(const std::string& title, const std::string& windowClass, const std::string& name,
                        const std::string& module, kFunctionType kind) {
  AddFunction(&RegTables::maintenances, kind, title, windowClass, name, "", module);
}

void RegSettingWS(const std::string& title, const std::string& secondTitle, const std::string& windowClass,
                  const std::string& module) {
  StDesc e;
  hstring listClass, vc;
  listClass.copyc(windowClass.c_str());
  GetVcFromLClass(listClass, vc);
  e.registerName = Cut(std::string(vc.data() ? vc.data() : "", size_t(vc.length())), 60);
  e.windowClass = Cut(windowClass, 60);
  e.module = Cut(module, 61);
  e.title = Resolve(title);
  e.secondTitle = Resolve(secondTitle);
  LangStructType* lang = WriterLang();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_generation++;
  Tables()[lang].settings.push_back(e);
}

void RegRegisterWS(const std::string& firstTitle, const std::string& secondTitle, const std::string& windowTitle,
                   const std::string& windowClass, const std::string& module) {
  std::string first = Resolve(firstTitle);
  std::string second = Resolve(secondTitle);
  if (first.size() > kRegTitleMax) return DictError("Too long mnm");
  if (second.size() > kRegTitleMax) return DictError("Too long inm");
  RegisterEntry e;
  hstring listClass, vc;
  listClass.copyc(windowClass.c_str());
  GetVcFromLClass(listClass, vc);
  e.registerName = Cut(vc.length() > 0 ? std::string(vc.data(), size_t(vc.length())) : windowClass, 60);
  e.module = Cut(module, 61);
  e.firstTitle = first;
  e.secondTitle = second;
  e.windowTitle = Cut(Resolve(windowTitle), kRegTitleMax);
  LangStructType* lang = WriterLang();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_generation++;
  std::vector<RegisterEntry>& list = Tables()[lang].registers;
  for (RegisterEntry& old : list)
    if (old.registerName == e.registerName && old.module == e.module) {
      old = e;
      return;
    }
  list.push_back(e);
}

void RegModule(const std::string& name, const std::string& iconName, int number, const std::string& code, int type,
               const std::string& roleText) {
  ModDesc e;
  e.name = Resolve(name);
  e.iconName = Resolve(iconName);
  if (e.name.size() > kRegTitleMax) return DictError("Too long module name");
  if (e.iconName.size() > kRegTitleMax) return DictError("Too long module icon name");
  e.number = int16_t(number);
  e.code = Cut(code, 61);
  e.roleText = Cut(roleText, 60);
  e.type = type;
  LangStructType* lang = WriterLang();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_generation++;
  std::vector<ModDesc>& list = Tables()[lang].modules;
  for (ModDesc& old : list)
    if (old.code == e.code) {
      old = e;
      return;
    }
  list.push_back(e);
}

namespace {

// The table a reader sees (as Read finds it) gets the levels in order; a
// table that changed its length since it was read is left alone.
template <typename T>
void WriteLevels(std::vector<T> RegTables::*table, const std::vector<int32_t>& levels) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_generation++;
  std::vector<T>* list = SeenTable(table);
  if (!list || list->size() != levels.size()) return;
  for (size_t i = 0; i < list->size(); i++) (*list)[i].state = decltype((*list)[i].state)(levels[i]);
}

}  // namespace

void SetReportLevels(const std::vector<int32_t>& levels) { WriteLevels(&RegTables::reports, levels); }
void SetDocumentLevels(const std::vector<int32_t>& levels) { WriteLevels(&RegTables::documents, levels); }
void SetExportLevels(const std::vector<int32_t>& levels) { WriteLevels(&RegTables::exports, levels); }
void SetImportLevels(const std::vector<int32_t>& levels) { WriteLevels(&RegTables::imports, levels); }
void SetMaintenanceLevels(const std::vector<int32_t>& levels) { WriteLevels(&RegTables::maintenances, levels); }
void SetSettingLevels(const std::vector<int32_t>& levels) { WriteLevels(&RegTables::settings, levels); }
void SetRegisterLevels(const std::vector<int32_t>& levels) { WriteLevels(&RegTables::registers, levels); }
void SetModuleLevels(const std::vector<int32_t>& levels) { WriteLevels(&RegTables::modules, levels); }

std::vector<Rp2Desc> GetRepRecp() { return Read(&RegTables::reports); }
std::vector<Rp2Desc> GetDocRecp() { return Read(&RegTables::documents); }
std::vector<Rp2Desc> GetEcwRecp() { return Read(&RegTables::exports); }
std::vector<Rp2Desc> GetIcwRecp() { return Read(&RegTables::imports); }
std::vector<Rp2Desc> GetMcwRecp() { return Read(&RegTables::maintenances); }
std::vector<StDesc> GetStRecp() { return Read(&RegTables::settings); }
std::vector<RegisterEntry> GetRegsRecp() { return Read(&RegTables::registers); }
std::vector<ModDesc> GetModsRecp() { return Read(&RegTables::modules); }

namespace {

template <typename T>
int16_t Count(std::vector<T> RegTables::*table) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::vector<T>* list = SeenTable(table);
  return list ? int16_t(std::min<size_t>(list->size(), INT16_MAX)) : int16_t(0);
}

}  // namespace

int16_t documentCount() { return Count(&RegTables::documents); }
int16_t importCount() { return Count(&RegTables::imports); }
int16_t settingCount() { return Count(&RegTables::settings); }

std::optional<std::string> RegisterFirstTitle(const std::string& registerName, const char* orName) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (const std::vector<RegisterEntry>* list = SeenTable(&RegTables::registers))
    for (const RegisterEntry& e : *list)
      if (e.registerName == registerName || (orName && e.registerName == orName)) return e.firstTitle;
  return std::nullopt;
}

std::optional<Rp2Desc> ReportNamed(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (const std::vector<Rp2Desc>* list = SeenTable(&RegTables::reports))
    for (const Rp2Desc& e : *list)
      if (e.name == name) return e;
  return std::nullopt;
}

std::optional<std::string> SettingTitleOfClass(const std::string& windowClass) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (const std::vector<StDesc>* list = SeenTable(&RegTables::settings))
    for (const StDesc& e : *list)
      if (e.windowClass == windowClass) return e.title;
  return std::nullopt;
}

std::optional<ModDesc> GetModuleMdp(const char* code) {
  if (!code) return std::nullopt;
  for (const ModDesc& m : GetModsRecp())
    if (m.code == code) return m;
  return std::nullopt;
}

bool ModuleExists(const std::string& code) {
  const std::optional<ModDesc> m = GetModuleMdp(code.c_str());
  return m && m->state != 5;
}

std::string ReportNameOfClass(const std::string& windowClass) {
  for (const Rp2Desc& f : GetRepRecp())
    if (strcasecmp(f.windowClass.c_str(), windowClass.c_str()) == 0) return f.name;
  return {};
}

bool IsDocumentClass(const std::string& windowClass) {
  LangStructType* lang = WriterLang();
  std::lock_guard<std::mutex> lock(g_mutex);
  auto at = Tables().find(lang);
  if (at == Tables().end()) return false;
  for (const Rp2Desc& f : at->second.documents)
    if (strcasecmp(f.windowClass.c_str(), windowClass.c_str()) == 0) return true;
  return false;
}

void ClearRegTables(LangStructType* lang) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_generation++;
  if (lang)
    Tables().erase(lang);
  else
    Tables().clear();
}

uint64_t RegTablesGeneration() { return g_generation.load(); }

namespace {

// The title the registrations give a register (see FindNameFromVc), all
// searched under one lock; generation is the tables' generation then.
std::optional<std::string> RegistrationTitle(const std::string& registerName, uint64_t& generation) {
  const std::string listClass =
      ((registerName.size() >= 2 ? registerName.substr(0, registerName.size() - 2) : std::string()) + "LClass")
          .substr(0, 255);
  const bool cash = registerName == "IVCashVc";
  std::lock_guard<std::mutex> lock(g_mutex);
  generation = g_generation.load();
  if (const std::vector<RegisterEntry>* list = SeenTable(&RegTables::registers))
    for (const RegisterEntry& e : *list)
      if (e.registerName == registerName || (cash && e.registerName == "NPTSIVCashVc")) return e.firstTitle;
  if (const std::vector<StDesc>* list = SeenTable(&RegTables::settings)) {
    for (const StDesc& e : *list)
      if (e.windowClass == listClass) return e.title;
    if (listClass == "IVCashLClass")
      for (const StDesc& e : *list)
        if (e.windowClass == "NPTSIVCashLClass") return e.title;
  }
  return std::nullopt;
}

// The titles a thread found, kept while the tables keep their generation
// and the thread reads the same languages: lists ask once per row.
struct TitleMemo {
  uint64_t generation = 0;
  const LangStructType* langs[3] = {};
  std::unordered_map<std::string, std::optional<std::string>> titles;
};
constexpr size_t kTitleMemoMax = 4096;

}  // namespace

std::string FindNameFromVc(const std::string& registerName) {
  thread_local TitleMemo memo;
  const LangStructType* langs[3] = {GetThreadLangStruct(), GetThreadCurLangStruct(),
                                    gbasep ? gdefsp->mainLangStruct : nullptr};
  if (memo.generation != g_generation.load() || !std::equal(langs, langs + 3, memo.langs) ||
      memo.titles.size() >= kTitleMemoMax) {
    memo.titles.clear();
    memo.generation = 0;
    std::copy(langs, langs + 3, memo.langs);
  }
  auto at = memo.titles.find(registerName);
  if (at == memo.titles.end()) {
    uint64_t generation = 0;
    std::optional<std::string> title = RegistrationTitle(registerName, generation);
    // The tables changed since the memo was checked: what it held is old.
    if (generation != memo.generation) {
      memo.titles.clear();
      memo.generation = generation;
    }
    at = memo.titles.emplace(registerName, std::move(title)).first;
  }
  if (at->second) return *at->second;
  if (registerName == "MailVc") {
    hstring text;
    UIText(text, 27515, "Mail");
    return std::string(text.data() ? text.data() : "", size_t(text.length()));
  }
  return registerName;
}

std::string CutNames(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

std::string FindNameFromBln(const std::string& blockName) {
  if (blockName.size() < 5) return std::string();
  const std::string cls = blockName.substr(0, blockName.size() - 5) + "TClass";
  if (std::optional<std::string> title = RegisterFirstTitle(cls)) return *title;
  if (std::optional<std::string> title = SettingTitleOfClass(cls)) return CutNames(*title, 255);
  return std::string();
}

std::string FindBlnFromName2(const std::string& name) {
  for (const RegisterEntry& e : GetRegsRecp())
    if (e.firstTitle == name) return e.registerName;
  for (const StDesc& e : GetStRecp())
    if (e.title == name)
      return e.windowClass.size() >= 7 ? e.windowClass.substr(0, e.windowClass.size() - 6) + "Block" : std::string();
  return std::string();
}

std::string FindBlnFromName(const std::string& name) {
  std::string found = FindBlnFromName2(name);
  if (!found.empty()) return found;
  // Known only in another installed language: try each in turn, then
  // give the thread its own language back.
  LangStructType* own = GetThreadLangStruct();
  LangStructType* ownCur = GetThreadCurLangStruct();
  for (const std::string& code : LanguageTableCodes()) {
    if (code.size() != 3) continue;
    LangStructType* lang = FindLangTable(code.c_str(), false, true, false);
    if (!lang || lang == own) continue;
    SetThreadLangStruct(lang);
    SetThreadCurLangStruct(lang);
    found = FindBlnFromName2(name);
    if (!found.empty()) break;
  }
  SetThreadLangStruct(own);
  SetThreadCurLangStruct(ownCur);
  return found;
}

std::string GetDocName(const std::string& name) {
  for (const Rp2Desc& e : GetDocRecp()) {
    if (e.name.empty() || name.size() < e.name.size()) continue;
    if (name.compare(name.size() - e.name.size(), e.name.size(), e.name) == 0) return CutNames(e.title, 100);
  }
  return std::string();
}
