// Comma-separated object lists (object codes of records, user lists):
// normalising and containment.
#pragma once

#include <string>

class hstring;

// Sorts the list's codes and drops repeats and empty entries; joined by
// commas.
void NormalizeObjstr(hstring& list);
// Whether every code of the comma-separated codes is in the list.
bool OldSetInSet(const std::string& codes, const std::string& list);
