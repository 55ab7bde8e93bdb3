// The fixed language codes for which language objects exist.
#pragma once

#include <string>

// True when the text is one of the 46 three-letter upper-case codes
// (exact, case-sensitive).
bool IsQobLanguageCode(const char* code);

class hstring;
// The long name of a three-letter language (or country) code, as source
// folders and language words use it ("USA" gives "us"); "unknown" for any
// other code, the empty one and lower case included. Constant: not to be
// freed.
const char* language_c_long_name(const hstring& code);
// The same for a code held as a standard string.
const char* language_c_long_name(const std::string& code);
