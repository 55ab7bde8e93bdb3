#include "defs/d8registry.h"

#include "defs/d8regtables.h"
#include "defs/d8lookup.h"

namespace {

constexpr size_t kRegistrationNameMax = 100;

}  // namespace

void Module(const std::string& name, const std::string& description, int number, const std::string& key, int kind,
            const std::string& extra) {
  if (name.size() > kRegistrationNameMax) return DictError("Too long module name");
  if (key.size() > kRegistrationNameMax) return DictError("Too long module icon name");
  RegModule(name, description, number, key, kind, extra);
}

void Register(const std::string& name, const std::string& description, const std::string& text,
              const std::string& key) {
  RegRegisterWS(name, description, "", text, key);
}

void Setting(const std::string& name, const std::string& text, const std::string& key) {
  RegSettingWS(name, "", text, key);
}

void Report(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
            const std::string& e) {
  RegReport(a, b, c, d, e);
}

void Document(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
              const std::string& e) {
  RegDocument(a, b, c, d, e);
}

void Maintenance(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                 bool listed) {
  AddMaintenanceToUI(a, b, c, d, listed ? kFunctionMaintenanceShown : kFunctionMaintenance);
}

void Export(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
  RegExport(a, b, c, d);
}

void Import(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
  RegImport(a, b, c, d);
}

void RegisterWS(const std::string& module, const std::string& name, const std::string& c, const std::string& d,
                const std::string& e) {
  if (module.size() > kRegistrationNameMax) return DictError("Too long mnm");
  if (name.size() > kRegistrationNameMax) return DictError("Too long inm");
  RegRegisterWS(module, name, c, d, e);
}

void SettingWS(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
  RegSettingWS(a, b, c, d);
}

void UserReport(int, const std::string&, const std::string&, const std::string&) {}

void ClearRegistrations() { ClearRegTables(nullptr); }
