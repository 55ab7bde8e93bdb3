// The expression compiler: operators, constants and type matching.
//
// Expressions compile in one left-to-right pass into stack byte code:
// operands are pushed, operators pop their operands and push a result.
// Operators wait on the operator stack (0 marks an open parenthesis, -1 the
// start of an argument list or subscript); a value-type stack mirrors the
// run-time data stack so that every operator knows its operand types.
//
// Instruction families (type code, then the operator number): 2 integer
// and boolean, 3 real, 4 string, 5 val, 6 date, 7 longint, 8 time, 9 uuid,
// 10 duration, 11 unsigned 64-bit. Constants: 35 push zero, 33 one-byte
// integer, 34 two-byte integer (big-endian), 36 val (16 bytes), 32 string
// with a length byte, 37 string with a big-endian 16-bit length.
// Conversion: 160 and a target code. Store: 81, type, scope, slot.
//
// Operator numbers (frozen, objects hold them): * 1, / 2, + 3, - 4, & 5,
// = 7, > 8, >= 9, < 10, <= 11, <> and != 12, NOT and ! 13, AND 14, OR 15,
// unary minus 17, == 18, += 19, ++ 20, -- 21, -= 22.
#pragma once

#include <cstdint>

#include "compiler/q4comp.h"
#include "vm/m4exec.h"

struct m4envtype;
struct m4val;

// Code emission at the execution context's pc. Past kCodeStoreMax bytes
// the unit halts with "Internal code storage full". The store grows in the
// slow path.
void Co_emit_slow(int byte, glExecType* exec, glCompType* comp);
inline void Co_emit(int byte, glExecType* exec, glCompType* comp) {
  if (exec->pc >= 0 && size_t(exec->pc) < comp->code.size()) {
    comp->code[size_t(exec->pc++)] = static_cast<unsigned char>(byte);
    return;
  }
  Co_emit_slow(byte, exec, comp);
}
void Co_emit16(int value, glExecType* exec, glCompType* comp);
void Co_emit32(int32_t value, glExecType* exec, glCompType* comp);
void Co_emit_bytes(const void* bytes, int n, glExecType* exec, glCompType* comp);

// Compiles one expression from the current token; its type is left on
// top of the value-type stack and the token after it is current.
void Co_expr(glExecType* exec, glCompType* comp, unsigned char inAssignment);
void Co_operator(m4envtype* env, short op, short haveOperand, glExecType* exec, glCompType* comp);
void Co_op_push(short op, glCompType* comp);
void Co_op_pop(short precedence, glExecType* exec, glCompType* comp);
void Co_integer(short value, glExecType* exec, glCompType* comp);
void Co_val(const m4val* value, glExecType* exec, glCompType* comp);
void Co_string(const char* text, int length, glExecType* exec, glCompType* comp, unsigned char withOpcode);
// Checks that a value of type got may be used where wanted is wanted;
// with convert set emits the conversion it needs.
void Co_typ_match(co_full_type wanted, co_full_type got, unsigned char convert, glExecType* exec, glCompType* comp);
// The stack_type a type keyword names, 0 for any other token.
short Co_typ_test(glCompType* comp);

// Value-type stack; past kTypeStackSize entries the unit halts with
// "Internal value stack full".
void Co_type_push(int type, uint8_t flags, glCompType* comp);
CoTypeEntry* Co_type_top(glCompType* comp);
// The full type of a value-type entry.
co_full_type Co_full(const CoTypeEntry& e);

// Guards the nesting of expressions, argument lists and subscripts:
// false (after the error "Expression nested too deeply") when too deep.
bool Co_nest_enter(glCompType* comp);
inline void Co_nest_leave(glCompType* comp) { comp->depth--; }
