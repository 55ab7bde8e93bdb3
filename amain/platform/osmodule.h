// Modules of the program: shared objects built beside the executable that
// the program loads at their first use (the desktop shell on Qt, the web
// engine), so that a run which never needs them never maps them.
#pragma once

#include <string>

// The entry point named entry of the module file: looked for beside the
// running executable, then in buildFolder (the build's folder, where a
// program run from elsewhere in the build tree finds it; empty: none).
// Null, with the reasons in why, when neither loads or has the entry. A
// module once loaded stays for the run.
void* OSModuleEntry(const char* file, const char* entry, const std::string& buildFolder, std::string* why);
// The same in one folder (an absolute path) only.
void* OSModuleEntryIn(const std::string& folder, const char* file, const char* entry, std::string* why);
// The folder of the running executable (empty when unknown).
std::string OSExecutableFolder();
