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

// What a window definition shows, for web forms built by scripts. The
// elements of a class's definition are numbered: its frames (0 .. T-1,
// mode 1; only frames of kind 0 and 1 answer), its controls (T .. T+C-1,
// mode 1), then the same controls again as inputs (T+C .. T+2C-1, mode 2;
// only edit fields answer). Values are the defaults of the report-criteria
// record for the class. An unknown class, element or mode answers the
// cleared values. Looking the definition up may build it on exec (the
// script's context), whose running state is kept.
struct WindowFieldAnswer {
  std::string name, text, value;
  int top = 0, left = 0, type = 0, width = 0, maxlen = 0;
};
struct glExecType;
// T + 2C; 0 when the class has no definition.
int GetWindowFldCnt(glExecType* exec, const std::string& windowClass);
void GetWindowFieldDefinition(glExecType* exec, const std::string& windowClass, int element, int mode,
                              WindowFieldAnswer& out);
// One answer of an element each. Name, text, type, value and maximum
// length read mode 1; top, left and width take the mode.
std::string GetWindowFldName(glExecType* exec, const std::string& windowClass, int element);
std::string GetWindowFldText(glExecType* exec, const std::string& windowClass, int element);
int GetWindowFldTop(glExecType* exec, const std::string& windowClass, int element, int mode);
int GetWindowFldLeft(glExecType* exec, const std::string& windowClass, int element, int mode);
int GetWindowFldType(glExecType* exec, const std::string& windowClass, int element);
std::string GetWindowFldVal(glExecType* exec, const std::string& windowClass, int element);
int GetWindowFldWidth(glExecType* exec, const std::string& windowClass, int element, int mode);
int GetWindowFldMaxLen(glExecType* exec, const std::string& windowClass, int element);

// Installs the script built-ins of the operations above.
void InstallWindowFieldBuiltins();
