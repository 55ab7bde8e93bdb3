// Comma-separated object lists (object codes of records, user lists):
// normalising and containment.
#pragma once

#include <string>

class hstring;

// The normal form of an object list: its words (separated by runs of
// ",", "." or ";", each cut to 20 characters; at most 60, or fewer when
// interface text 1799 says so) in byte order, repeats kept, joined with
// "," up to the first word that would make it longer than 60 bytes.
void NormalizeObjstr(hstring& list);
// Whether every code of the comma-separated codes is in the list.
bool OldSetInSet(const std::string& codes, const std::string& list);
