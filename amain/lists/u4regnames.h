// Display names of registers for titles, file names and log lines, from
// the registrations of the language the calling thread reads.
#pragma once

#include <string>

// The register's display name: the menu text of the first register
// registration of that name ("IVCashVc" also matches "NPTSIVCashVc");
// else the title of the first setting registration whose window class is
// the register's list class (the name less its last two characters, then
// "LClass"; "IVCashLClass" also tries "NPTSIVCashLClass"); else for
// "MailVc" user-interface text 27515, and for any other name the name
// itself.
std::string FindNameFromVc(const std::string& registerName);

// The display name of a settings block: the class is the block name less
// its last five characters ("Block") followed by "TClass"; the menu text
// of the first register registration of that name, else the title of the
// first setting registration of that window class (at most 255 bytes);
// empty when neither.
std::string FindNameFromBln(const std::string& blockName);
// The register or block name for a display name in the current language:
// a register registration's menu text gives its register; a setting
// registration's title gives its class less the last six characters
// followed by "Block" (classes under seven characters give nothing).
std::string FindBlnFromName2(const std::string& name);
// FindBlnFromName2 in the thread's language, then in each other installed
// language (three-letter codes); the thread keeps its own language.
std::string FindBlnFromName(const std::string& name);
// The title of the first document registration whose document name ends
// name (at most 100 characters); empty when none.
std::string GetDocName(const std::string& name);
// Runs the item-status routine "OpenItemStatus" (item, flag, "ItemStatus")
// for an item above 0; always 0.
int CheckifItemStatusExists(int item, bool flag);
// The class of the record window New opens from a list class; "" none.
std::string FindNewFromWName(const std::string& listClass);
// "CUDClass" -> "CU" and "DClass"; a lower-case letter before "Class"
// gives the kind "Class"; a name without "Class" itself and "".
void SplitWindowName(const std::string& name, std::string* base, std::string* kind);
// Whether the special menu of window wn's definition has an entry whose
// text begins with entry (second: not supported, false).
bool MenuExists(int wn, bool second, const char* entry);
