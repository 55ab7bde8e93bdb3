// The registration members of the definition scripts: the modules,
// registers, settings, reports, documents, maintenance runs, exports and
// imports listed for the menus. Each checks what it must and writes into
// the registration tables of the current language (defs/d8regtables.h).
#pragma once

#include <string>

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

// Forgets every registration (a fresh definition run).
void ClearRegistrations();
