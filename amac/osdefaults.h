// The device's own settings that the core asks for: its language and its
// list of default countries.
#pragma once

#include <string>

// The device's user-interface language as a three-letter upper-case code
// ("ENG", "SWE", ...), from the locale environment (LC_ALL, LC_MESSAGES,
// LANG, in that order); empty when none is set or it names no language
// we know a code for.
std::string OSGetDeviceLanguage();

// Fills the device's defaults: the list of default countries becomes the
// territory of the locale environment (LC_ALL, LANG: "sv_SE.UTF-8" gives
// "SE"); empty when the locale names none. A list set by
// OSSetDefaultCountries stays.
void OSGetDefaults();
// The default countries, comma-separated, as OSGetDefaults left them.
std::string OSDefaultCountries();
// Replaces the list for the rest of the run (tests, installers).
void OSSetDefaultCountries(const std::string& list);
