// Which string literals of a QSL source line are code (window classes,
// tags, product codes, menu keys: equal in every language version) and
// which are text a translator changes. The decision looks at what stands
// before the opening quote on the same line, matched against a fixed,
// ordered list of extended regular expressions (compiled once, on first
// use, for the whole process; safe from any thread).
#pragma once

#include <string>
#include <string_view>

// before: the line as built so far, ending with the opening quote; rest:
// what follows that quote on the line (read, never changed). True when the
// literal that opens there is a code string.
bool is_this_a_codestring(const std::string& before, std::string_view rest);

// Matches text against the extended expression of list entry slot
// (compiled into the slot at first use; REG_NOSUB unless capture is asked
// for). With capture, the whole match goes to match. A pattern that does
// not compile is logged, its slot stays empty and the answer is false.
bool look_for(const std::string& text, const char* pattern, int slot, bool capture, std::string* match);
