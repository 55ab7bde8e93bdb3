// What scripts that build web forms and menus learn about the current
// user's modules and reports: the modules the user has full access to and,
// per module, the reports the user may run (numbers count from 1, in the
// registration tables' order). Only a thread serving a session slot with
// an access view answers; otherwise counts are 0 and texts empty.
#pragma once

#include <string>

int GetNumOfModules();
std::string GetModuleCode(int number);
// The module's description, at most 30 characters.
std::string GetModuleDesc(int number);
int GetNumOfReports(const std::string& module);
std::string GetReportCode(const std::string& module, int number);
std::string GetReportDesc(const std::string& module, int number);
std::string GetReportWindow(const std::string& module, int number);

// A window class's description for scripts: none is kept (empty).
void GetWindowDesc(const std::string& windowClass, std::string& out);

// Installs the script built-ins of the operations above.
void InstallWindowFieldBuiltins();
