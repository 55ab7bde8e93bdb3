// Process-wide named counters (VM longs) and the sorting of array values.
//
// VM longs: one map from name to a signed 32-bit value shared by all
// threads, names matched without regard to case, a name never stored
// reading 0. Each operation holds the map's mutex for its read and write,
// so ChangeVmLong and IncreaseVmLong are atomic; sums wrap around.
//
// Sorting is in place on an array cell's element buffer and not stable.
#pragma once

#include "vm/m4atom.h"

class hstring;

void SetVmLong(const hstring& name, int value);
// Logs "About to try to change VM long NAME, current=C, delta=D", then
// stores current + delta.
void ChangeVmLong(const hstring& name, int delta);
// Logs "About to try to increase VM long NAME, current=C, max=M"; when
// current < max stores current + 1 and returns true.
bool IncreaseVmLong(const hstring& name, int max);
int GetVmLong(const hstring& name);

// Sorts the array's elements compared as the stack type of the field
// type (M4TypeToStyp); M4NoType compares them as their own type.
void SortArray(stack_atom* arr, int m4type);
// The general quicksort of elements first..last of the buffer; equal
// elements are gathered around the pivot, and only the smaller part is
// sorted recursively, so the depth stays logarithmic.
void SortArray(void* buffer, int elemSize, int first, int last, int (*compare)(void*, void*, long), long key);
// key: the element type in bits 16..31, the requested type in bits 0..15.
int CompareVmArrayItem(void* a, void* b, long key);
// Sorts an array of records by the comma-separated field names of the
// array's register. Records without an image sort first. An unknown
// name, more than 10 names, or an array without a register: the
// non-fatal "SortRecordArray, no such field", the array unchanged.
void SortRecordArray(stack_atom* arr, const hstring& fields);
// keys: a pointer to the sort keys of SortRecordArray.
int CompareVmArrayRecord(void* a, void* b, long keys);
// Three-way comparison of two stored elements of the type.
int CompareVmDatum(void* a, void* b, stack_type type);
// Pushes an element as a new cell of its type.
void GetAndPushVmDatum(glExecType* exec, void* elem, stack_type type);
