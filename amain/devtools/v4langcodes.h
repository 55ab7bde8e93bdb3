// The fixed language codes for which language objects exist.
#pragma once

// True when the text is one of the 46 three-letter upper-case codes
// (exact, case-sensitive).
bool IsQobLanguageCode(const char* code);

#include <string>

// The language folder name of a three-letter code ("ENG" -> "english");
// "unknown" for any other code, the empty one included (exact,
// case-sensitive).
const char* language_c_long_name(const std::string& code);
