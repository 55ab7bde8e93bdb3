// Comma-separated sets of codes ("A,B,C") as reports, access rows and
// scripts keep them: membership and intersection. The elements are the
// pieces between commas, not trimmed and compared byte for byte; an empty
// piece is an element when more text follows its comma (",A" and "A,,B"
// hold an empty element), while commas at the very end add none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The elements of a set, as views into it.
std::vector<std::string_view> SetElements(std::string_view set);
// True when every element of set is among the elements of list; true for
// an empty set.
bool SetInSet(std::string_view list, std::string_view set);
// True when b has no element, else when b's first element (only that one)
// is among the elements of a.
bool SetIsSubset(std::string_view a, std::string_view b);
// SetIsSubset(b, a): a's first element is in b (true when a has none).
bool SetIntersect(std::string_view a, std::string_view b);
// out = the elements of a that are also in b, in a's order, joined by
// commas; true when out is not empty.
bool SetIntersectsSet(std::string_view a, std::string_view b, std::string* out);
