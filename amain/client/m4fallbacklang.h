// The fallback language: the language whose user-interface object is used
// when the asked language has none.
#pragma once

#include <string>
#include <vector>

// The fallback among the codes of the language objects present (in the
// order listed): the only one; of several, the first English one of
// "ENG", "USA", "CAN", "AUS", "NZE", "SAF", "SGP", "IND" (in that order)
// present, else the first listed; "ENG" when there is none.
std::string FallbackLanguageOf(const std::vector<std::string>& codes);
// The fallback of the language objects in the QOB folder (up to 100 are
// listed).
std::string GetFallbackLanguage();
// The codes of the language objects in the QOB folder (up to 100), and
// the same joined by ",": the language list package requests carry.
std::vector<std::string> InstalledLanguageCodes();
std::string InstalledLanguageList();
