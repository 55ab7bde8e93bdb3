// Variables and fields in expressions.
//
// Instructions (operands in order):
//   64 Get Var / 66 Ref Var   type (19 whole array, 27 whole vector), scope, slot
//   67 array element          element type, scope, slot (index compiled before)
//   73 Get Vec. Var           element type, scope, slot (key compiled before)
//   65 Get Field / 69 Ref Field  field type, scope, slot, field number (16-bit)
//   70 get part               type (19 array), scope, slot, part number
//   68 / 72 transaction variable  name (length byte, bytes), type, then the
//                             field name (length byte, bytes) and field type,
//                             or an empty name and 0
#pragma once

#include <cstdint>

struct glCompType;
struct glExecType;
struct m4envtype;
struct FileDesc2;
struct BlockDesc;

// Pushes the variable of statement-scope entry (op 64 value, 66 reference)
// and its value-type entry; the current token is its name.
void Co_getvar(m4envtype* env, short entry, int op, glExecType* exec, glCompType* comp);
// A subscript at the current "[": the index or key is compiled on stacks
// of its own and converted to wanted; the token after "]" is current. False
// ("Missing ]") when the bracket is not closed.
bool Co_subscript(int wanted, glExecType* exec, glCompType* comp);
// The script type of a field of the register or block; an unknown field is
// the error "Field missing: " and counts as text.
int16_t Co_GetFieldType(FileDesc2* reg, BlockDesc* block, unsigned char variableType, const char* fieldName,
                        glCompType* comp);
// Emits the field number (16-bit) of the named field of variable number.
void Co_PutFieldNumber(short variableType, const char* fieldName, short variableNumber, glExecType* exec,
                       glCompType* comp);
// The part number of a component name, -1 when unknown.
int GetSubscriptFieldType(unsigned char type, const char* partName, glCompType* comp);
