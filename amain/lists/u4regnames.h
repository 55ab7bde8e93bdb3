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
