// The developer report "SettingsListRn": module by module, the rows of
// every settings block laid out like the matrix of the settings window
// that edits it.
#pragma once

#include <string>

class record;

void SettingsList(record& spec);
// The module code "f1" names: one of the module names of the language
// texts, else the text itself as a code.
std::string SettingsModuleCode(const std::string& text);
