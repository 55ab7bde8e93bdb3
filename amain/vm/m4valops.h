// The value instructions of the less frequent dispatcher: typed
// operators, field, reference and component access, declarations,
// transaction variables, stack jobs, and array and vector elements.
//
// Their opcodes and operands: vm/m4opcodes.h.
// A type byte never decides how a variable's storage is read or written:
// the cell's own type does, and a type byte that disagrees with it is a
// run-time error.
#pragma once

#include <cstdint>

#include "vm/m4opcodes.h"

struct glExecType;
struct stack_atom;

// Executes one of the instructions above whose opcode was read: 1 goes
// on, 0 ends execution, -1 when the opcode is none of them.
int ValueInstruction(unsigned char op, glExecType* exec);

// The families, each returning as ValueInstruction for its own opcodes.
void TypedOperator(unsigned char op, glExecType* exec);
int FieldInstruction(unsigned char op, glExecType* exec);
int ArrayInstruction(unsigned char op, glExecType* exec);
// The common forms of Get Vec. Var (its key, a text, on top) and Put Vec.
// Var (a plain number of the element type on top, its key below) on the
// vector variable's cell, references followed. True when done; false,
// with nothing changed, where the instruction's general form must run.
bool GetVecInPlace(stack_atom* cell, glExecType* exec);
bool PutVecInPlace(stack_atom* cell, glExecType* exec);

// Follows references, record pointers and row pointers from the cell to
// the end; *index gets the element index of the last record pointer (0
// when none).
stack_atom* ResolveRecord(stack_atom* cell, int* index);
// Pushes a blank value of the type (an empty string for types without
// one).
void PushBlank(glExecType* exec, int type);
