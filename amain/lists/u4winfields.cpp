#include "lists/u4winfields.h"

#include <memory>
#include <optional>
#include <vector>

#include "base/m4thread.h"
#include "builtins/b4dispatch.h"
#include "defs/d8regtables.h"
#include "lists/u4rights.h"
#include "users/m4session.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

std::shared_ptr<const SlotAccessRec> View() {
  if (GetThreadSlotno() < 0) return nullptr;
  return CurSlotAccess();
}

std::vector<ModuleEntry> Modules() {
  std::vector<ModuleEntry> out;
  const auto view = View();
  if (!view) return out;
  for (const ModuleEntry& m : GetModsRecp())
    if (ARModAccess(view.get(), m.code, view->defaultLevel, true) == kLevelFull) out.push_back(m);
  return out;
}

std::vector<FunctionEntry> Reports(const std::string& module) {
  std::vector<FunctionEntry> out;
  const auto view = View();
  if (!view) return out;
  for (const FunctionEntry& r : GetRepRecp())
    if (r.module == module &&
        ARFuncAccess(view.get(), nullptr, kAccReport, r.windowClass, r.name, kLevelFull, nullptr) != kLevelNone)
      out.push_back(r);
  return out;
}

template <typename T>
std::optional<T> Nth(const std::vector<T>& list, int number) {
  if (number < 1 || number > int(list.size())) return std::nullopt;
  return list[size_t(number - 1)];
}

// At most n characters, cut on a UTF-8 character boundary.
std::string Characters(const std::string& text, size_t n) {
  size_t at = 0, count = 0;
  while (at < text.size() && count < n) {
    at++;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) at++;
    count++;
  }
  return text.substr(0, at);
}

std::string Cut255(const std::string& text) {
  if (text.size() <= 255) return text;
  size_t n = 255;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

std::string PopName(glExecType* exec) {
  char text[256] = {};
  Pop_cstr(text, exec);
  return text;
}

void PushText(const std::string& text, glExecType* exec) { Push_cstr(Cut255(text).c_str(), exec); }

int num_of_modules(glExecType* exec, unsigned char*) {
  Push_int(short(GetNumOfModules()), exec);
  return 1;
}
int module_code(glExecType* exec, unsigned char*) {
  const int n = Pop_int(exec);
  PushText(GetModuleCode(n), exec);
  return 1;
}
int module_desc(glExecType* exec, unsigned char*) {
  const int n = Pop_int(exec);
  PushText(GetModuleDesc(n), exec);
  return 1;
}
int num_of_reports(glExecType* exec, unsigned char*) {
  const std::string module = PopName(exec);
  Push_int(short(GetNumOfReports(module)), exec);
  return 1;
}
template <std::string (*F)(const std::string&, int)>
int report_text(glExecType* exec, unsigned char*) {
  const int n = Pop_int(exec);
  const std::string module = PopName(exec);
  PushText(F(module, n), exec);
  return 1;
}

// GETWINDOWDESC(class): empty.
int window_desc(glExecType* exec, unsigned char*) {
  std::string out;
  GetWindowDesc(PopName(exec), out);
  PushText(out, exec);
  return 1;
}

}  // namespace

void GetWindowDesc(const std::string&, std::string& out) { out.clear(); }

int GetNumOfModules() { return int(Modules().size()); }

std::string GetModuleCode(int number) {
  const auto m = Nth(Modules(), number);
  return m ? m->code : std::string();
}

std::string GetModuleDesc(int number) {
  const auto m = Nth(Modules(), number);
  return m ? Characters(m->name, 30) : std::string();
}

int GetNumOfReports(const std::string& module) { return int(Reports(module).size()); }

std::string GetReportCode(const std::string& module, int number) {
  const auto r = Nth(Reports(module), number);
  return r ? r->name : std::string();
}

std::string GetReportDesc(const std::string& module, int number) {
  const auto r = Nth(Reports(module), number);
  return r ? Cut255(r->title) : std::string();
}

std::string GetReportWindow(const std::string& module, int number) {
  const auto r = Nth(Reports(module), number);
  return r ? r->windowClass : std::string();
}

void InstallWindowFieldBuiltins() {
  SetBuiltin(kFamilyM4Function, 150, num_of_modules);
  SetBuiltin(kFamilyM4Function, 151, module_code);
  SetBuiltin(kFamilyM4Function, 152, module_desc);
  SetBuiltin(kFamilyM4Function, 153, num_of_reports);
  SetBuiltin(kFamilyM4Function, 154, report_text<GetReportCode>);
  SetBuiltin(kFamilyM4Function, 155, report_text<GetReportDesc>);
  SetBuiltin(kFamilyM4Function, 156, report_text<GetReportWindow>);
  SetBuiltin(kFamilyM4Function, 163, window_desc);
}
