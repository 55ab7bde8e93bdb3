// Typed operator instructions: reals, vals, dates, longints, times, uuids,
// durations and unsigned 64-bit integers. b is the top cell, a the one
// below; b is popped first and the result replaces both.
#include <cstring>

#include "values/m4date.h"
#include "vm/m4atom.h"
#include "values/m4val.h"
#include "vm/m4interp.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4valops.h"

namespace {

bool arithmetic(uint8_t o) { return o == kOpMul || o == kOpDiv || o == kOpAdd || o == kOpSub || o == kOpNeg; }
bool comparison(uint8_t o) { return (o >= kOpGt && o <= kOpNe) || o == kOpEq; }

bool compare_result(uint8_t o, int c) {
  switch (o) {
    case kOpGt: return c > 0;
    case kOpGe: return c >= 0;
    case kOpLt: return c < 0;
    case kOpLe: return c <= 0;
    case kOpNe: return c != 0;
    default: return c == 0;
  }
}

template <typename T>
int order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

void real_op(uint8_t o, glExecType* exec) {
  if (o == kOpNeg) {
    Push_real(-Pop_real(exec), exec);
    return;
  }
  double b = Pop_real(exec);
  if (o == kOpAssign) {
    Pop_nul(exec);
    Push_real(b, exec);
    return;
  }
  double a = Pop_real(exec);
  switch (o) {
    case kOpMul: Push_real(a * b, exec); return;
    case kOpDiv: Push_real(b == 0.0 ? 0.0 : a / b, exec); return;
    case kOpAdd: Push_real(a + b, exec); return;
    case kOpSub: Push_real(a - b, exec); return;
    default: break;
  }
  bool r = false;
  switch (o) {
    case kOpGt: r = a > b; break;
    case kOpGe: r = a >= b; break;
    case kOpLt: r = a < b; break;
    case kOpLe: r = a <= b; break;
    case kOpNe: r = a != b; break;
    default: r = a == b; break;
  }
  Push_bool(r, exec);
}

void val_op(uint8_t o, glExecType* exec) {
  m4val a, b, r;
  Pop_val(&b, exec);
  if (o == kOpNeg) {
    NegM4Val(&b, &r);
    Push_val(r, exec);
    return;
  }
  if (o == kOpAssign) {
    Pop_nul(exec);
    Push_val(b, exec);
    return;
  }
  Pop_val(&a, exec);
  if (exec->runError) return;
  switch (o) {
    case kOpMul: MulM4Val(&a, &b, &r); break;
    case kOpDiv: DivM4Val(&a, &b, &r); break;
    case kOpAdd: AddM4Val(&a, &b, &r); break;
    case kOpSub: SubM4Val(&a, &b, &r); break;
    default:
      Push_bool(compare_result(o, CompM4Val(&a, &b)), exec);
      return;
  }
  Push_val(r, exec);
}

// Cells that own nothing and hold an integer Pop_long takes as it is.
inline bool plain_integer(const stack_atom* c) {
  return c->type == STYP_LONGINT || c->type == STYP_INT || c->type == STYP_BOOL;
}
inline int32_t integer_of(const stack_atom* c) { return c->type == STYP_LONGINT ? c->lval : c->ival; }

// a op b for two's-complement longints; false for a comparison result.
bool long_result(uint8_t o, int32_t a, int32_t b, int32_t* r) {
  // Unsigned arithmetic: overflow wraps around instead of being undefined.
  uint32_t ua = uint32_t(a), ub = uint32_t(b);
  switch (o) {
    case kOpMul: *r = int32_t(ua * ub); return true;
    case kOpAdd: *r = int32_t(ua + ub); return true;
    case kOpSub: *r = int32_t(ua - ub); return true;
    case kOpDiv:
      // INT_MIN / -1 traps on x86; the wrapped quotient is INT_MIN.
      *r = (a == 0 || b == 0) ? 0 : b == -1 ? int32_t(0u - ua) : a / b;
      return true;
    default:
      *r = compare_result(o, order(a, b));
      return false;
  }
}

void long_op(uint8_t o, glExecType* exec) {
  if (o == kOpNeg) {
    Push_long(int32_t(0u - uint32_t(Pop_long(exec))), exec);
    return;
  }
  // Two plain integers on top: the result goes into a's cell in place.
  stack_atom* top = exec->top;
  if (exec->stackSz >= 96 + 96 && plain_integer(top) && plain_integer(top - 1)) {
    stack_atom* a = top - 1;
    int32_t r;
    bool number = long_result(o, integer_of(a), integer_of(top), &r);
    exec->top = a;
    exec->stackSz -= 48;
    a->w[0] = 0;
    a->type = number ? STYP_LONGINT : STYP_BOOL;
    if (number) a->lval = r;
    else a->ival = int16_t(r);
    return;
  }
  int32_t b = Pop_long(exec);
  int32_t a = Pop_long(exec);
  if (exec->runError) return;
  int32_t r;
  if (long_result(o, a, b, &r)) Push_long(r, exec);
  else Push_bool(int16_t(r), exec);
}

void ulong_op(uint8_t o, glExecType* exec) {
  if (o == kOpNeg) {
    Push_ulong64(0ull - Pop_ulong64(exec), exec);
    return;
  }
  unsigned long long b = Pop_ulong64(exec);
  unsigned long long a = Pop_ulong64(exec);
  if (exec->runError) return;
  switch (o) {
    case kOpMul: Push_ulong64(a * b, exec); return;
    case kOpAdd: Push_ulong64(a + b, exec); return;
    case kOpSub: Push_ulong64(a - b, exec); return;
    case kOpDiv: Push_ulong64(a == 0 || b == 0 ? 0 : a / b, exec); return;
    default:
      Push_bool(compare_result(o, order(a, b)), exec);
      return;
  }
}

void uuid_op(uint8_t o, glExecType* exec) {
  stack_atom* b = PopCell(exec);
  if (!b) return;
  uint8_t bb[20];
  std::memcpy(bb, b->uuid, 20);
  clear_stack_atom(b, STYP_STR);
  stack_atom* a = PopCell(exec);
  if (!a) return;
  uint8_t ab[20];
  std::memcpy(ab, a->uuid, 20);
  clear_stack_atom(a, STYP_STR);
  // The operands the other way round: b's bytes against a's.
  Push_bool(compare_result(o, std::memcmp(bb, ab, 20)), exec);
}

}  // namespace

void TypedOperator(unsigned char op, glExecType* exec) {
  uint8_t o;
  if (!GETBYTEf(exec, &o)) return;
  bool numeric = op == kOpRealOp || op == kOpValOp || op == kOpLongOp || op == kOpUlong64Op;
  if (!comparison(o) && o != kOpAssign && !(numeric && arithmetic(o))) return;
  if (o == kOpAssign && op != kOpRealOp && op != kOpValOp) {
    Pop_nul(exec);
    return;
  }
  switch (op) {
    case kOpRealOp: real_op(o, exec); return;
    case kOpValOp: val_op(o, exec); return;
    case kOpLongOp: long_op(o, exec); return;
    case kOpUlong64Op: ulong_op(o, exec); return;
    case kOpUuidOp: uuid_op(o, exec); return;
    case kOpDateOp: {
      m4date a, b;
      Pop_date(&b, exec);
      Pop_date(&a, exec);
      if (!exec->runError) Push_bool(compare_result(o, DateComp(&a, &b)), exec);
      return;
    }
    case kOpTimeOp: {
      M4TimeRec a, b;
      Pop_time(&b, exec);
      Pop_time(&a, exec);
      if (!exec->runError) Push_bool(compare_result(o, TimeComp(&a, &b)), exec);
      return;
    }
    case kOpDurationOp: {
      M4DurationRec a, b;
      Pop_duration(&b, exec);
      Pop_duration(&a, exec);
      if (!exec->runError) Push_bool(compare_result(o, DurationComp(&a, &b)), exec);
      return;
    }
    default:
      return;
  }
}
