// The fixed language codes for which language objects exist.
#pragma once

// True when the text is one of the 46 three-letter upper-case codes
// (exact, case-sensitive).
bool IsQobLanguageCode(const char* code);
