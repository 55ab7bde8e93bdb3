// The value instructions of the less frequent dispatcher: typed
// operators, field, reference and component access, declarations,
// transaction variables, stack jobs, and array and vector elements.
//
// Opcodes and operands (after the opcode byte; 16-bit big-endian):
//    3 Real Operand, 5 Val Operand, 6 Date Operand, 7 Longint Operand,
//    8 Time Operand, 9 Uuid Operand, 10 Duration Operand,
//   11 Ulong64 Operand                  u8 operator
//   36 Val                              16 bytes of an m4val
//   65 Get Field                        u8 type, u8 scope, i8 index, i16 field
//   66 Ref Var                          u8 (unused), u8 scope, i8 index
//   67 Get Arr. Var                     u8 type, u8 scope, i8 index
//   68 Get Trans. Var                   pstr name, u8 type, pstr field, u8 requested
//   69 Ref Field                        u8 (unused), u8 scope, i8 index, i16 field
//   70 Get Part                         u8 type, u8 scope, i8 index, u8 component
//   71 Put Part                         u8 type, u8 scope, i8 index, u8 component
//   72 Ref Trans. Var                   pstr name, u8, pstr, u8 (unused)
//   73 Get Vec. Var                     u8 type, u8 scope, i8 index
//   74 Put Vec. Var                     u8 type, u8 scope, i8 index
//   81 Store Var                        u8 type, u8 scope, i8 index
//   82 Put Field                        u8 type, u8 scope, i8 index, i16 field
//   83 Put Arr. Var                     u8 type, u8 scope, i8 index
//   84 Put Trans. Var                   u8 (unused), pstr name
//  102 Pop Null
//  103 Dup Tos
// A type byte never decides how a variable's storage is read or written:
// the cell's own type does, and a type byte that disagrees with it is a
// run-time error.
#pragma once

#include <cstdint>

struct glExecType;
struct stack_atom;

enum kValueOpcode : uint8_t {
  kOpRealOp = 3, kOpValOp = 5, kOpDateOp = 6, kOpLongOp = 7, kOpTimeOp = 8, kOpUuidOp = 9,
  kOpDurationOp = 10, kOpUlong64Op = 11, kOpVal = 36, kOpGetField = 65, kOpRefVar = 66, kOpGetArrVar = 67,
  kOpGetTransVar = 68, kOpRefField = 69, kOpGetPart = 70, kOpPutPart = 71, kOpRefTransVar = 72,
  kOpGetVecVar = 73, kOpPutVecVar = 74, kOpStoreVar = 81, kOpPutField = 82, kOpPutArrVar = 83,
  kOpPutTransVar = 84, kOpMakeVar = 97, kOpPopNull = 102, kOpDupTos = 103,
};

// Executes one of the instructions above whose opcode was read: 1 goes
// on, 0 ends execution, -1 when the opcode is none of them.
int ValueInstruction(unsigned char op, glExecType* exec);

// The families, each returning as ValueInstruction for its own opcodes.
void TypedOperator(unsigned char op, glExecType* exec);
int FieldInstruction(unsigned char op, glExecType* exec);
int ArrayInstruction(unsigned char op, glExecType* exec);

// Follows references, record pointers and row pointers from the cell to
// the end; *index gets the element index of the last record pointer (0
// when none).
stack_atom* ResolveRecord(stack_atom* cell, int* index);
// Pushes a blank value of the type (an empty string for types without
// one).
void PushBlank(glExecType* exec, int type);
