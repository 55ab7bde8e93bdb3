// Registrations of the user interface: the modules, registers, settings,
// reports, documents, maintenance runs, exports and imports that the
// definition scripts list for the menus, in the order they were made.
//
// Least form until the language tables carry them: one list for the
// program, guarded by a mutex; readers get a copy. Each entry keeps its
// texts as given (dictionary keys are resolved where the menus show them).
#pragma once

#include <string>
#include <vector>

enum class kRegistrationKind : int {
  kModule,
  kRegister,
  kSetting,
  kReport,
  kDocument,
  kMaintenance,
  kExport,
  kImport,
  kRegisterWS,
  kSettingWS,
};

struct D8Registration {
  kRegistrationKind kind;
  std::vector<std::string> texts;  // the text arguments, in order
  int number = 0;                  // modules: the number
  int moduleKind = 0;              // modules: 0 module, 2 role module
  bool listed = false;             // maintenance runs: shown in the menus
};

// Module(name, description, number, key, kind, extra). A name or key
// over 100 characters is reported ("Too long module name", "Too long
// module icon name") and nothing is registered.
void Module(const std::string& name, const std::string& description, int number, const std::string& key, int kind,
            const std::string& extra);
void Register(const std::string& name, const std::string& description, const std::string& text,
              const std::string& key);
void Setting(const std::string& name, const std::string& text, const std::string& key);
void Report(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
            const std::string& e);
void Document(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
              const std::string& e);
void Maintenance(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                 bool listed);
void Export(const std::string& a, const std::string& b, const std::string& c, const std::string& d);
void Import(const std::string& a, const std::string& b, const std::string& c, const std::string& d);
// RegisterWS(module, name, text, text, text): module or name over 100
// characters: "Too long mnm" / "Too long inm", nothing registered.
void RegisterWS(const std::string& module, const std::string& name, const std::string& c, const std::string& d,
                const std::string& e);
void SettingWS(const std::string& a, const std::string& b, const std::string& c, const std::string& d);
// Kept for the scripts that call it; registers nothing.
void UserReport(int number, const std::string& a, const std::string& b, const std::string& c);

// A copy of every registration, in order.
std::vector<D8Registration> Registrations();
// Forgets them all (a fresh definition run).
void ClearRegistrations();
