// The text styles that screen drawing looks up by code (layout objects,
// report rows): loaded from the style register at their first use and kept
// until a style record is changed, which empties the cache.
#pragma once

#include <memory>
#include <string>

struct m4style;

// The style of the code (at most 20 characters are used); a code that is
// not in the register gives the register's first style, an empty register
// the built-in default, as the style reader does.
std::shared_ptr<const m4style> RegisterStyleCode(const std::string& code);
// Forgets every cached style.
void ClearStyleCodes();
