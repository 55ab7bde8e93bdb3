#include "defs/d8registry.h"

#include <mutex>
#include <utility>

#include "defs/d8regtables.h"
#include "lists/u4errors.h"

namespace {

constexpr size_t kRegistrationNameMax = 100;

std::mutex g_mutex;
std::vector<D8Registration> g_list;  // guarded by g_mutex

void Add(D8Registration r) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_list.push_back(std::move(r));
}

D8Registration Entry(kRegistrationKind kind, std::vector<std::string> texts) {
  D8Registration r;
  r.kind = kind;
  r.texts = std::move(texts);
  return r;
}

}  // namespace

void Module(const std::string& name, const std::string& description, int number, const std::string& key, int kind,
            const std::string& extra) {
  if (name.size() > kRegistrationNameMax) return ErrorC("Too long module name");
  if (key.size() > kRegistrationNameMax) return ErrorC("Too long module icon name");
  RegModule(name, description, number, key, kind, extra);
  D8Registration r = Entry(kRegistrationKind::kModule, {name, description, key, extra});
  r.number = number;
  r.moduleKind = kind;
  Add(std::move(r));
}

void Register(const std::string& name, const std::string& description, const std::string& text,
              const std::string& key) {
  RegRegisterWS(name, description, "", text, key);
  Add(Entry(kRegistrationKind::kRegister, {name, description, text, key}));
}

void Setting(const std::string& name, const std::string& text, const std::string& key) {
  RegSettingWS(name, "", text, key);
  Add(Entry(kRegistrationKind::kSetting, {name, text, key}));
}

void Report(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
            const std::string& e) {
  RegReport(a, b, c, d, e);
  Add(Entry(kRegistrationKind::kReport, {a, b, c, d, e}));
}

void Document(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
              const std::string& e) {
  RegDocument(a, b, c, d, e);
  Add(Entry(kRegistrationKind::kDocument, {a, b, c, d, e}));
}

void Maintenance(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                 bool listed) {
  AddMaintenanceToUI(a, b, c, d, listed ? kFunctionMaintenanceShown : kFunctionMaintenance);
  D8Registration r = Entry(kRegistrationKind::kMaintenance, {a, b, c, d});
  r.listed = listed;
  Add(std::move(r));
}

void Export(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
  RegExport(a, b, c, d);
  Add(Entry(kRegistrationKind::kExport, {a, b, c, d}));
}

void Import(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
  RegImport(a, b, c, d);
  Add(Entry(kRegistrationKind::kImport, {a, b, c, d}));
}

void RegisterWS(const std::string& module, const std::string& name, const std::string& c, const std::string& d,
                const std::string& e) {
  if (module.size() > kRegistrationNameMax) return ErrorC("Too long mnm");
  if (name.size() > kRegistrationNameMax) return ErrorC("Too long inm");
  RegRegisterWS(module, name, c, d, e);
  Add(Entry(kRegistrationKind::kRegisterWS, {module, name, c, d, e}));
}

void SettingWS(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
  RegSettingWS(a, b, c, d);
  Add(Entry(kRegistrationKind::kSettingWS, {a, b, c, d}));
}

void UserReport(int, const std::string&, const std::string&, const std::string&) {}

std::vector<D8Registration> Registrations() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_list;
}

void ClearRegistrations() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_list.clear();
  ClearRegTables(nullptr);
}
