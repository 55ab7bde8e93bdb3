// The device's own settings that the core asks for: its language.
#pragma once

#include <string>

// The device's user-interface language as a three-letter upper-case code
// ("ENG", "SWE", ...), from the locale environment (LC_ALL, LC_MESSAGES,
// LANG, in that order); empty when none is set or it names no language
// we know a code for.
std::string OSGetDeviceLanguage();
