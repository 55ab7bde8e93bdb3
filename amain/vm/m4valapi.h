// Scalar push, pop and convert: how native code and the instructions
// exchange values with scripts through the thread's data stack.
//
// Push_... writes one new top cell; Pop_... removes the top cell (clearing
// what it owned unless the value was taken over); Cvt_... replaces the top
// cell by a cell of its type. A full stack, an empty stack, or a top cell
// of a type that a function does not accept is a run-time error
// (vm/m4runerr.h): nothing is pushed then, and pops return zero, blank or
// empty values. Texts that pass through length-byte buffers are cut to 255
// bytes without splitting a UTF-8 character.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "values/m4date.h"
#include "values/m4val.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"

class hstring;
struct glExecType;
struct m4_uuid_t;

void Push_bool(short value, glExecType* exec);
// Push_int and Pop_int are inline where the stack has room or a cell to
// give: a native call-in passes its arguments and takes its result with
// them, and a call each cost it more than the cell. The general forms
// report a full or empty stack.
void Push_int_general(short value, glExecType* exec);
// The cell gets its header (type, zero flag and spare word) and its value
// word; an integer's cell is read no further (the interpreter makes its
// own integer cells the same way), so the rest is not cleared.
inline void Push_int(short value, glExecType* exec) {
  if (exec->stackSz <= kStackBytes - 1) [[likely]] {
    stack_atom* c = ++exec->top;
    exec->stackSz += 48;
    uint64_t head = uint16_t(STYP_INT);
    if constexpr (std::endian::native == std::endian::big) head <<= 48;
    std::memcpy(static_cast<void*>(c), &head, sizeof head);
    c->w[0] = 0;
    c->ival = value;
    return;
  }
  Push_int_general(value, exec);
}
void Push_long(int value, glExecType* exec);
void Push_real(double value, glExecType* exec);
void Push_val(const m4val& value, glExecType* exec);
void Push_date(const m4date* value, glExecType* exec);
void Push_time(const M4TimeRec* value, glExecType* exec);
void Push_duration(const M4DurationRec* value, glExecType* exec);
void Push_ulong64(unsigned long long value, glExecType* exec);
void Push_seqnr(int64_t value, glExecType* exec);
void Push_uuid(const m4_uuid_t* value, glExecType* exec);
void Push_roundoff(uint32_t value, glExecType* exec);
// len bytes; the third argument is not used.
void Push_dim_str(const char* text, unsigned short len, unsigned short unused, glExecType* exec);
void Push_strp(const char* pstr, glExecType* exec);
void Push_cstr(const char* cstr, glExecType* exec);
void Push_hstr(const hstring& text, glExecType* exec);
// Takes over the text's block where it has one (the text is left empty).
void Push_hstr(hstring&& text, glExecType* exec);
// Any length (Push_dim_str takes at most 65535 bytes).
void Push_bytes(const char* text, int len, glExecType* exec);
void Push_stack_str(const stack_atom* cell, glExecType* exec);
// A reference to the cell, or to the end of its reference chain.
void Push_stackref(stack_atom* cell, glExecType* exec);

short Pop_int_general(glExecType* exec);
// The cell is removed without clearing it, as PopCell leaves it.
inline short Pop_int(glExecType* exec) {
  // Cell 1 is the base marker and block markers go only with Pop_dv.
  if (exec->stackSz > 96 && exec->top->type != STYP_DV) [[likely]] {
    const short v = exec->top->ival;
    exec->top--;
    exec->stackSz -= 48;
    return v;
  }
  return Pop_int_general(exec);
}
short Pop_bool(glExecType* exec);
short Pop_cvtint(glExecType* exec);
int Pop_long(glExecType* exec);
double Pop_real(glExecType* exec);
void Pop_val(m4val* out, glExecType* exec);
unsigned long long Pop_ulong64(glExecType* exec);
int64_t Pop_seqnr(glExecType* exec);
void Pop_date(m4date* out, glExecType* exec);
void Pop_time(M4TimeRec* out, glExecType* exec);
void Pop_duration(M4DurationRec* out, glExecType* exec);
void Pop_rect(ValRect* out, glExecType* exec);
void Pop_uuid(m4_uuid_t* out, glExecType* exec);
// out: 256 bytes.
void Pop_strp(char* out, glExecType* exec);
void Pop_cstr(char* out, glExecType* exec);
void Pop_m4str(hstring& out, glExecType* exec);
void Peek_hstr(hstring& out, glExecType* exec);
void Pop_nul(glExecType* exec);
// The text of the top cell, which stays on the stack; null (and *len
// untouched) when the top cell is not a string.
const char* Peek_str(glExecType* exec, int* len);
// Replaces the two strings on top by the left one followed by the right
// one, in the left cell's own bytes where they have room; false, with the
// stack unchanged, unless both top cells are strings.
bool Concat_strs(glExecType* exec);
// A text joined with a plain integer ("C" & n): the top cell's digits go
// straight after the inline text below it, and the integer's cell is
// popped, as its conversion to text and the join would leave the stack.
// False, with the stack unchanged, unless the top cell is a plain integer
// under an inline text that has room for its digits.
bool Concat_str_int(glExecType* exec);

void Cvt_bool(glExecType* exec);
void Cvt_int(glExecType* exec);
void Cvt_long(glExecType* exec);
void Cvt_real(glExecType* exec);
void Cvt_val(glExecType* exec);
void Cvt_str(glExecType* exec);
void Cvt2_str(short decimals, glExecType* exec);
void Cvt_date(glExecType* exec);
void Cvt_time(glExecType* exec);
void Cvt_duration(glExecType* exec);
void Cvt_ulong64(glExecType* exec);
void Cvt_tos(short type, glExecType* exec);
// Whether the top cell is blank; it stays on the stack.
bool Tos_blanktest(glExecType* exec);

// A real truncated toward zero and saturated to the 32-bit range; NaN 0.
int32_t SaturateToInt32(double x);
