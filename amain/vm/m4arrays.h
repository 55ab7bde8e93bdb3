// Arrays as values: how elements are stored, what an element never
// written reads as, and how an array grows.
//
// An array cell (STYP_ARR) holds its element type, the declared string
// length, an element buffer (an allocator block whose recorded size is the
// element count times the element size; null while empty) and, for
// records, the register or block of its elements. Element layouts:
//   BOOL, INT 2 bytes; REAL, DATE, ULONG64 8; VAL 16; LONGINT, TIME 4;
//   UUID 20; DURATION 6; STR 8: a pointer to a StrBlock the array owns;
//   AREA 8: a pointer to an m4area the array owns; RECORD 48: a record
//   slot laid out like a record cell (register, block, image, owned image,
//   loop position).
// Blank elements: LONGINT -1, VAL blank, TIME hour, minute and second
// 0xFF, DURATION first four bytes 0xFF, STR a new empty StrBlock, others
// zero bytes.
#pragma once

#include "vm/m4atom.h"

// Reads element index into dest (for records: the slot's image pointer,
// and its register through *fileOut). Out of range (negative or not below
// the count): the blank element is written instead (a string: a new empty
// StrBlock that the caller owns) and true is returned.
bool GetArrArea(void* buffer, int index, void* dest, int elemSize, int type, FileDesc2** fileOut);
// Writes value into element index, growing the buffer with blank elements
// up to it. A negative index, or a size beyond what the allocator gives,
// stores nothing: the second is logged with the call stack. Strings and
// records are copied in, areas duplicated. Records: value is an image of
// file's register. False when nothing was stored.
bool PutArrArea(void** buffer, int index, const void* value, int elemSize, int type, FileDesc2* file);
// A longint element appended to an allocated buffer of exactly index
// longints: the buffer grown by one element, value stored. False, with
// nothing changed, when it cannot grow (too large, no memory):
// PutArrArea then reports it.
bool AppendArrLongint(void** buffer, int index, int32_t value);
// Pushes an array cell that takes over the buffer (null: empty).
void Push_arr(int elemType, FileDesc2* file, BlockDesc* block, short strLen, void* buffer, glExecType* exec);
// Deep copy of an element buffer of the type; null for null.
void* CopyArrBuffer(int elemType, const void* buffer);
