// Script values on the wire: the typed values that remote, queued and
// service calls carry, and the routine header that names the routine.
//
// Encoding (frozen: peers read it so; big-endian, every item padded to an
// even length, primitives of wire/c4writers.h):
//
// Routine header:
//   int16 argument count, int16 entry kind, int16 result type (0 for a
//   procedure), int16 updating flag, int16 final flag (each one byte of
//   the routine entry, 0..255), string routine name, int16 call level.
//
// Typed value: int16 stack type, then the payload of that type:
//    1 bool, 2 int     int16
//    3 real            val (16 bytes): the double as a packed decimal
//    4 string          string
//    7 record          string name of the register (or the settings
//                      block's name), then the record image (ROSendPost)
//                      or the block image (ROSendBln2)
//   11 val             val
//   12 longint         int32
//   13 date            date (FF FF alone when blank)
//   17 time            time (FF 00 alone when blank)
//   19 array           int32 element type, int16 declared string length,
//                      then: strings: int32 count, a string each (an
//                      element without text as int32 0); records: int32
//                      count, string register name (empty when no element
//                      has an image), each image or int32 0; fixed-size
//                      scalars: the element buffer as a handle
//   21 area            area (FF FF FF FF when empty)
//   25 uuid            20 bytes
//   27 vector          int16 element type, then per entry its key as a
//                      string and the value's payload with no type tag;
//                      an empty key (int32 0) ends the list
//   28 duration        duration (FF FF alone when blank)
//   29 roundoff        four items: bits 0-7, 24-31, 16-23, 8-15
//   30 ulong64         uint64
// Every other type has no wire form: the writer refuses it (the call is
// not sent), the reader refuses its tag.
//
// Arrays travel as raw element bytes only for element types whose bytes
// hold no address (bool, int, real, val, longint, date, time, uuid,
// duration, ulong64); strings and records as listed; other element types
// are refused. Rows are not carried.
#pragma once

#include <cstdint>

#include "engine/d4fatal.h"
#include "vm/m4atom.h"

struct m4area;
struct mem_reader;
struct VmRoutineHeader;

// A routine header read from the wire; the name is a length-byte string.
struct WireRoutineHeader {
  uint8_t info[7] = {};  // entry bytes 0..6 (5, the web flag, not carried)
  unsigned char name[256] = {};
};

// Appends the routine header of the code entry (name from the code).
void SendRoutineHeader(m4area* area, const VmRoutineHeader& hdr);
// Reads a routine header; false when the reader failed or ran short.
bool ReceiveRoutineHeader(mem_reader& in, WireRoutineHeader* hdr);

// Appends one typed value for the cell (references followed, record and
// row fields written as their value). False, logged, when the value has
// no wire form: the caller must not send what was written.
[[nodiscard]] bool SendStackItem(m4area* area, stack_type declared, stack_atom* cell, bool trace);
// The payload of a cell of the type, without the type tag.
[[nodiscard]] bool DoSendStackItem(m4area* area, stack_type type, stack_atom* cell);

// Reads one typed value and pushes it onto the context's data stack. When
// *ok is false on entry nothing happens; on a refused or unreadable value
// *ok becomes false, the error is handled as asked, and nothing is left
// pushed (a vector read part-way is popped again). *outType (when given)
// receives the element type of arrays and vectors, 0 otherwise.
void RecAndPush(glExecType* exec, mem_reader& in, stack_type declared, bool* ok, stack_type* outType, bool trace,
                kErrorHandling handling);
void DoRecAndPush(glExecType* exec, mem_reader& in, stack_type type, bool* ok, stack_type* outType,
                  kErrorHandling handling);

// Reads one typed value and assigns it to the variable depth cells below
// the top (0: the top cell), following references. The value must be of
// the declared type (of the variable's own type for an array or vector
// variable); otherwise *ok becomes false and nothing is assigned. Nothing
// is left on the stack either way. True when assigned.
bool ReceiveVariable(glExecType* exec, mem_reader& in, stack_type declared, int depth, bool* ok,
                     kErrorHandling handling);
