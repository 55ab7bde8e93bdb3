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
// Class lists: codes separated by runs of ",", "." or ";", read into a
// set of 40 slots, each a length-byte code of at most 20 characters cut
// to whole characters within 41 bytes; an empty slot has length 0.
constexpr int kClassSlots = 40;
constexpr int kClassCodeBytes = 41;
constexpr int kClassSlotBytes = 42;
struct ClassSet {
  unsigned char slot[kClassSlots][kClassSlotBytes];
};
// The first 40 codes of the length-byte list, in byte order (repeats kept
// in list order), or in list order.
void SplitEclass(const unsigned char* list, ClassSet* set);
void SplitEclassNoSorting(const unsigned char* list, ClassSet* set);
// Whether every code of the set is in the list (an empty set is in any).
bool SclassInEclass(const ClassSet& set, const unsigned char* list);
// Whether every code of the first list (its first 255 bytes) is in the
// second.
bool OldSetInSet(const std::string& codes, const std::string& list);
