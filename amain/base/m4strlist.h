// Keeping several hstring values together: hstring_list, a growable list
// held by value inside a larger record; the string array, a plain block of
// pointers to separately allocated strings; and the sort of such an array
// in the language's order.
//
// None of these carries a lock; each belongs to the code that made it.
#pragma once

#include <cstdint>

#include "base/hstring.h"

// A list that owns its strings and their array. A new list is all zero: no
// array, count 0 (a zero-filled record holds an empty list).
struct hstring_list {
  hstring* items = nullptr;  // count strings, one after the other
  int32_t count = 0;

  hstring_list() = default;
  hstring_list(const hstring_list&) = delete;
  hstring_list& operator=(const hstring_list&) = delete;
  ~hstring_list();

  // Appends a copy of s (s may be one of the list's own strings); the
  // array grows by one element.
  void add(const hstring& s);
  // Frees every string and sets count to 0; the array block is kept for
  // reuse.
  void clear();
};

// String array: an allocator block of hstring pointers, each to an hstring
// in a block of its own; the caller keeps the number of entries. An entry
// may be null.

// A new array of n pointers, each to a new empty string; n = 0 gives an
// array block of size 0.
[[nodiscard]] hstring** SetupStrArr(int n);
// Resizes the array at *a (null: none yet) to i + 1 pointers, stores at
// entry i a new string holding a copy of s and returns i + 1. Callers pass
// the current number of entries, so this appends and returns the new count.
int AddToStrArr(hstring*** a, int i, const hstring& s);
// Frees every non-null entry of the n and then the array; *a becomes null.
void DisposeStrArr(hstring*** a, int n);
// Frees one allocated string (the value-dispose callback of string-keyed
// hash tables); nothing for null.
void DisposeHStringp(void* p);
// Sorts the n pointers so that the strings ascend by hstring::ucmp; a null
// entry sorts as the empty string. Not stable: the pivots are random, so
// strings that compare equal may come out in either order.
void SortHStringArray(hstring** a, int n);
