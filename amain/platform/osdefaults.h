// The device's own settings that the core asks for: its language and its
// list of default countries.
#pragma once

#include <string>

// The device's user-interface language as the program's language code
// ("ENG", "SWE", ...): the user's first preferred language (the first of
// LANGUAGE's list, else the locale of LC_ALL, LC_MESSAGES or LANG) as a
// BCP 47 tag ("sv_SE.UTF-8" gives "sv-SE") through the converter; empty
// when none is set or it names no language.
std::string OSGetDeviceLanguage();
// The first preferred language as a BCP 47 tag; empty for none (and for
// the "C" and "POSIX" locales).
std::string OSPreferredLanguageTag();
// The conversion of a tag to a language code (the window shell sets it to
// its language tables); until set, a built-in table of two-letter
// languages.
void OSSetLanguageTagConverter(std::string (*convert)(const std::string& tag));

// Fills the device's defaults: the list of default countries becomes the
// territory of the locale environment (LC_ALL, LANG: "sv_SE.UTF-8" gives
// "SE"); empty when the locale names none. A list set by
// OSSetDefaultCountries stays.
void OSGetDefaults();
// The default countries, comma-separated, as OSGetDefaults left them.
std::string OSDefaultCountries();
// Replaces the list for the rest of the run (tests, installers).
void OSSetDefaultCountries(const std::string& list);
