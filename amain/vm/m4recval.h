// Records, rows, blocks and areas as values, and the pushes and pops of
// nodes and by-reference arguments.
//
// Who owns the storage behind a pushed cell:
//   Push_record, Push_row, Push_blockrow: a fresh copy the cell owns;
//   Push_C_record, Push_C_block without copy of a
//   static block: the caller's image, the cell owns nothing;
//   Push_C_block of a handle block, or with copy: a copy the cell owns;
//   Push_area: the cell takes over the area.
// Readers follow references, record pointers and row pointers to the end.
// A wrong type is a run-time error (vm/m4runerr.h); pops then give null.
#pragma once

#include "vm/m4atom.h"

class hstring;

// A record cell owning a cleared image of the register with a copy of
// image (when given).
void Push_record(FileDesc2* file, const void* image, glExecType* exec);
// The same from a record object (records/m4record.h: its register and
// image).
template <class Record>
void Push_record(const Record& rec, glExecType* exec) {
  Push_record(rec.get_fnr(), rec.get_const_dpr(), exec);
}
// A record cell referring to the caller's image without copying it, so
// changes made through the cell land in that image.
void Push_C_record(FileDesc2* file, void* image, glExecType* exec);
// As above with the record's register and writable image.
template <class Record>
void Push_C_record(Record& rec, glExecType* exec) {
  Push_C_record(rec.get_fnr(), rec.get_dpr(), exec);
}
// A record cell for a block: see above; copy applies to static blocks.
void Push_C_block(BlockDesc* block, void* data, int length, glExecType* exec, unsigned char copy);
// Row cells owning a new row with a copy of row (when given).
void Push_row(FileDesc2* file, void* row, glExecType* exec);
void Push_blockrow(BlockDesc* block, void* row, glExecType* exec);
// An area cell taking over area (null: a new empty area); returns it.
stack_atom* Push_area(glExecType* exec, m4area* area);
// A record pointer to the cell (a record, or an array of records with the
// element index).
void Push_recptr(stack_atom* cell, int index, glExecType* exec);

// The record the top designates. A record cell stays on the stack; a
// record pointer is popped. Through a pointer into an array of records
// the element gives image and register; an index outside the array gives
// a null image. Returns the record or array cell, null on error.
stack_atom* Pop_record(void** image, FileDesc2** file, BlockDesc** block, int* loop, glExecType* exec);
// Copies the top's block data into *out (CopyHBlock), then pops the top.
void Pop_hblock(handle_dummy_struct** out, glExecType* exec);
// The area of the area variable the top reference designates; the
// variable keeps owning it. The reference is popped.
m4area* Pop_area(glExecType* exec);
// Pops the top cell, freeing its area.
void Pop_area2(glExecType* exec);
// The image of the row the top row pointer designates (the row stays with
// its cell); the pointer is popped.
void* Pop_row(glExecType* exec, FileDesc2** file, BlockDesc** block);
void* Pop_row(glExecType* exec);
// Sets a record variable's loop position and the id of the record its loop
// read last (-1: not known, e.g. the script moved the position itself).
void SetLLoop(stack_atom* recordCell, int position, int32_t recid = -1);
// The id of the record the variable's loop read last, -1 when not known.
int32_t LLoopRecid(const stack_atom* recordCell);

// Node cells holding one reference each.
stack_atom* Push_xml(xml* node, glExecType* exec);
stack_atom* Push_json(json* node, glExecType* exec);
// Pop the top and hand its reference to the caller.
xml* Pop_xml(glExecType* exec);
json* Pop_json(glExecType* exec);
// A copy of the top (a reference or a record-field binding), popped.
stack_atom Pop_vararg(glExecType* exec);
// The cell at the end of the top reference's chain; the reference popped.
stack_atom* Pop_vararg2(glExecType* exec);
