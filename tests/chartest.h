// Character-table switches and table builders shared by the test programs
// (defined in chartest.cpp).
#pragma once

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/m4lang.h"

namespace chartest {
// Saves and puts back everything of the global record that the character
// tables own, and the calling thread's language state.
void Save();
void Restore();
// The shipped tables in the given mode, or no tables at all.
void UseRealTables(int mode);
void UseNoTables();
// A case-map trie of the given paths and values.
std::string Trie(const std::vector<std::pair<std::string, int>>& paths);
// A collection file of named tables.
std::string Collection(const std::vector<std::pair<std::string, std::string>>& entries);
// A case map of the stored layout holding the given (lower, upper) pairs,
// bucketed by the upper character when byUpper, else by the lower.
std::string CaseMap(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, bool byUpper);
// A mapped table over the bytes themselves: they must outlive its use.
m4mappedtable Mapped(const std::string& bytes);
// Random mixed text, and a near variant of it.
std::string RandomText(std::mt19937& rng);
std::string Variant(std::mt19937& rng, const std::string& s);
}  // namespace chartest
