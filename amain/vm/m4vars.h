// Variables and field access: creating variables of every type
// (Make_var), assigning to variables (Set_var, which also writes through
// variables bound to a record field, a row field or a transaction
// variable), and moving values between cells and the fields of record,
// row and block images.
//
// Field storage forms by stack type: INT 16 bits; STR an hstring; VAL 16
// bytes; LONGINT, TIME, ROUNDOFF 32 bits; DATE, ULONG64 64 bits; UUID 20
// bytes; DURATION 6 bytes. A form is used only on a field whose own type
// stores it; any other pairing goes through the field's text form, so a
// value never lands in a field laid out for another type. Field numbers
// come from byte code: a number outside the descriptor is a run-time
// error.
#pragma once

#include "vm/m4atom.h"

class hstring;

// Reads the declaration's operands at the pc and pushes the new variable
// (plain, array, vector or transaction variable). False after a run-time
// error ("Unkown type in Make_var", "Non existent record/block", "Non
// existent row").
bool Make_var(int type, bool array, bool vector, bool trans, glExecType* exec);

// Assigns the value cell to the variable as type. The value cell is left
// unchanged, except that an allocated string stored into a field is moved
// out of it. Assigning a cell to itself changes nothing.
void Set_var(int type, stack_atom* var, stack_atom* value, glExecType* exec);
void Set_var(glExecType* exec, stack_atom* var, int value);
void Set_var(glExecType* exec, stack_atom* var, unsigned long long value);
void Set_var(glExecType* exec, stack_atom* var, const m4val& value);
void Set_var(glExecType* exec, stack_atom* var, const hstring& value);
void Set_var(glExecType* exec, stack_atom* var, m4date& value);
void Set_var_p(glExecType* exec, stack_atom* var, const char* pstr);
void Set_var_c(glExecType* exec, stack_atom* var, const char* cstr);

// The raw field forms; set_field reports "set_field with bad stack type"
// for a type without one, push_field returns false and pushes nothing.
void set_field(short type, void* field, stack_atom* value);
bool push_field(glExecType* exec, short type, void* field);

// Pushes field n of the image (a row image when row is set) as type t;
// its text form when t has no direct form or the field does not store it.
void PushFieldN(glExecType* exec, FileDesc2* file, BlockDesc* block, bool row, void* image, int n, int t);
// Stores value into field n as type t (see the forms above); booleans
// through the dictionary's boolean setters.
void StoreFieldN(glExecType* exec, FileDesc2* file, BlockDesc* block, bool row, void* image, int n, int t,
                 stack_atom* value);

void Push_recordfield(FileDesc2* file, void* image, const hstring& name, short type, glExecType* exec);
void Push_rowfield(FileDesc2* file, void* row, const hstring& name, short type, glExecType* exec);
void Push_blockfield(BlockDesc* block, void* image, const hstring& name, short type, glExecType* exec);
void Push_blockrowfield(BlockDesc* block, void* row, int n, short type, glExecType* exec);
// Store the top cell into the field and pop it.
void Put_recordfield(FileDesc2* file, void* image, int n, unsigned char type, glExecType* exec);
void Put_rowfield(FileDesc2* file, void* row, int n, short type, glExecType* exec);
void Put_blockrowfield(BlockDesc* block, void* row, int n, short type, glExecType* exec);

// Put Var of a record variable (a record cell, or a record pointer into
// an array of records): the top record is copied into it (images of one
// register or block only; a record without image clears it) and popped.
void PutRecordVar(glExecType* exec, stack_atom* var);
// Put Var of an area variable: an area cell on top is taken over; a
// reference to another area variable stores a duplicate of its area.
void PutAreaVar(glExecType* exec, stack_atom* var);

// Pushes a new cell of the type holding a copy of value (scalars, strings,
// records, nodes); false and nothing pushed for other types.
bool PushCopy(glExecType* exec, const stack_atom* value);
