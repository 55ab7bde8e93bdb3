// Helpers shared by the balance files (a4balance.cpp, a4ballookup.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

class record;
struct FileDesc2;
struct handle_dummy_struct;

namespace balance {

// The slot of the figure name (any case) in the balance register; -1 none.
int SlotOf(const char* reg, const std::string& name);
// Values per month of the balance register; 0 for any other.
int PerMonth(const char* reg);
// The slot of the register's balance matrix (its M4StatMat field) in the
// image; null without one.
handle_dummy_struct** MatrixOf(FileDesc2* reg, void* image);
// A string field's text; empty when the register has no such field.
std::string Text(const FileDesc2* reg, const void* image, const char* field);

// An item code split into the item's own code and the variety after it,
// by the scripts' item look-up ("ReadFirstItem"): the code and no variety
// when it finds no item or the item's own code.
std::pair<std::string, std::string> SplitItem(const std::string& code);

using KeyValues = std::vector<std::pair<const char*, std::string>>;
// Sets the fields the register has; others are skipped.
void SetText(record& r, const char* field, const std::string& value);
void SetKeys(record& r, const KeyValues& keys);

}  // namespace balance
