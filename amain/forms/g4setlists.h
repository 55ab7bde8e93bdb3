// Comma-separated sets of codes ("A,B,C") as reports, access rows and
// scripts keep them: membership and intersection. Elements are compared
// byte for byte after the blanks around them are dropped; empty elements
// (",," or a trailing comma) are not members.
#pragma once

#include <string>
#include <string_view>

// True when every element of set is among the elements of list; true for
// an empty set.
bool SetInSet(std::string_view list, std::string_view set);
// True when the first set contains the second: every element of b is in a.
bool SetIntersect(std::string_view a, std::string_view b);
// out = the elements of a that are also in b, in a's order, joined by
// commas; true when out is not empty.
bool SetIntersectsSet(std::string_view a, std::string_view b, std::string* out);
