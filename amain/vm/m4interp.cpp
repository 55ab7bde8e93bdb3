#include "vm/m4interp.h"

#include <atomic>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/osquitsignal.h"
#include "platform/ospump.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4collate.h"
#include "base/m4thread.h"
#include "base/m4threadrun.h"
#include "base/m4time.h"
#include "base/utf8.h"
#include "base/m4langstate.h"
#include "vm/m4builtins.h"
#include "vm/q4callstack.h"
#include "defs/d8lang.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "values/m4round.h"
#include "values/m4val.h"
#include "values/m4xml.h"
#include "values/m4json.h"
#include "vm/m4arrays.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4valops.h"
#include "vm/m4vars.h"
#include "vm/m4verify.h"
#include "vm/m4areas.h"
#include "vm/m4rectable.h"
#include "vm/m4execqsl.h"
#include "vm/q4hash.h"

namespace {

inline bool in_code(const glExecType* exec, int n) {
  return exec->pc >= 8 && n >= 0 && exec->pc <= exec->codeEnd - n;
}

inline void out_of_bounds() { CompilerMessageC("Code out of bounds", true); }

inline bool rd8(glExecType* exec, uint8_t* out) {
  if (!in_code(exec, 1)) {
    out_of_bounds();
    *out = 0;
    return false;
  }
  *out = exec->codeBase[exec->pc++];
  return true;
}

inline bool rd16(glExecType* exec, int16_t* out) {
  if (!in_code(exec, 2)) {
    out_of_bounds();
    *out = 0;
    return false;
  }
  const unsigned char* p = exec->codeBase + exec->pc;
  *out = int16_t(uint16_t(p[0] << 8 | p[1]));
  exec->pc += 2;
  return true;
}

inline bool rd32(glExecType* exec, int32_t* out) {
  if (!in_code(exec, 4)) {
    out_of_bounds();
    *out = 0;
    return false;
  }
  const unsigned char* p = exec->codeBase + exec->pc;
  *out = int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
  exec->pc += 4;
  return true;
}

// Pops the two top cells for an integer operator: a below b. The result
// goes into a's cell in place.
inline bool pop2(glExecType* exec, stack_atom** a, stack_atom** b) {
  if (exec->stackSz < 96 + 96 || exec->top->type == STYP_DV || exec->top[-1].type == STYP_DV) {
    CompilerMessageC("Stack empty", true);
    return false;
  }
  *b = exec->top;
  *a = exec->top - 1;
  // Operands of another type than a number own nothing normally; a string
  // or node left there by odd code must not leak.
  if ((*b)->type > STYP_REAL) clear_stack_atom(*b, STYP_STR);
  if ((*a)->type > STYP_REAL) clear_stack_atom(*a, STYP_STR);
  exec->top--;
  exec->stackSz -= 48;
  return true;
}

inline void set_int(stack_atom* c, stack_type type, int16_t v) {
  c->type = type;
  c->flag = 0;
  c->w[0] = 0;
  c->ival = v;
}

void int_op(glExecType* exec, uint8_t op) {
  stack_atom *a, *b;
  switch (op) {
    case kOpAssign:
      Pop_nul(exec);
      return;
    case kOpNot:
    case kOpNeg: {
      stack_atom* c = TopCell(exec);
      if (!c || c->type == STYP_DV) {
        if (c) CompilerMessageC("Stack empty", true);
        return;
      }
      int16_t v = c->ival;
      if (c->type > STYP_REAL) clear_stack_atom(c, STYP_STR);
      if (op == kOpNot) {
        set_int(c, STYP_BOOL, v == 0);
      } else {
        set_int(c, STYP_INT, int16_t(-uint16_t(v)));
      }
      return;
    }
    case kOpMul: case kOpDiv: case kOpAdd: case kOpSub: case kOpGt: case kOpGe: case kOpLt:
    case kOpLe: case kOpNe: case kOpAnd: case kOpOr: case kOpEq:
      break;
    default:
      return;
  }
  if (!pop2(exec, &a, &b)) return;
  int16_t x = a->ival, y = b->ival;
  switch (op) {
    case kOpMul: set_int(a, STYP_INT, int16_t(int32_t(x) * int32_t(y))); break;
    case kOpDiv: set_int(a, STYP_INT, y == 0 ? 0 : int16_t(int32_t(x) / int32_t(y))); break;
    case kOpAdd: set_int(a, STYP_INT, int16_t(uint16_t(x) + uint16_t(y))); break;
    case kOpSub: set_int(a, STYP_INT, int16_t(uint16_t(x) - uint16_t(y))); break;
    case kOpGt: set_int(a, STYP_BOOL, x > y); break;
    case kOpGe: set_int(a, STYP_BOOL, x >= y); break;
    case kOpLt: set_int(a, STYP_BOOL, x < y); break;
    case kOpLe: set_int(a, STYP_BOOL, x <= y); break;
    case kOpNe: set_int(a, STYP_BOOL, x != y); break;
    case kOpAnd: set_int(a, STYP_BOOL, int16_t(x & y)); break;
    case kOpOr: set_int(a, STYP_BOOL, int16_t(x | y)); break;
    case kOpEq: set_int(a, STYP_BOOL, x == y); break;
    default: break;
  }
}

void str_op(glExecType* exec, uint8_t op) {
  if (op == kOpAssign) {
    Pop_nul(exec);
    return;
  }
  if (op != kOpConcat && (op < kOpGt || op > kOpNe) && op != kOpEq) return;
  if (op == kOpConcat && Concat_strs(exec)) return;
  hstring a, b;
  Pop_m4str(b, exec);
  Pop_m4str(a, exec);
  if (exec->runError) return;
  if (op == kOpConcat) {
    a.cat(b);
    Push_hstr(a, exec);
    return;
  }
  int c = sortstrcomp(nullptr, exec, a, b);
  bool r = false;
  switch (op) {
    case kOpGt: r = c > 0; break;
    case kOpGe: r = c >= 0; break;
    case kOpLt: r = c < 0; break;
    case kOpLe: r = c <= 0; break;
    case kOpNe: r = c != 0; break;
    default: r = c == 0; break;
  }
  Push_bool(r, exec);
}

void push_bytes_operand(glExecType* exec, int n) {
  if (!in_code(exec, n)) {
    out_of_bounds();
    return;
  }
  Push_bytes(reinterpret_cast<const char*>(exec->codeBase + exec->pc), n, exec);
  exec->pc += n;
}

}  // namespace

// The cell must lie on the live stack.
stack_atom* VarCell(glExecType* exec, int scope, int index) {
  CallFrame* frame = exec->frameCount > 0 ? &exec->frames[exec->frameCount] : nullptr;
  stack_atom* marker = (frame && scope >= 1 && scope < kFrameScopes) ? frame->scope[scope] : nullptr;
  if (!marker) {
    QslCallStack(exec, "GetVarAdr has failed", false, false);
    CompilerMessageC("GetVarAdr has failed", true);
    return nullptr;
  }
  stack_atom* cell = marker + index;
  if (cell <= exec->stackBase + 1 || cell > exec->top || cell->type == STYP_DV) {
    CompilerMessageC("Variable outside its block", true);
    return nullptr;
  }
  return ResolveRef(cell, false);
}

namespace {

stack_atom* var_cell(glExecType* exec, int scope, int index) { return VarCell(exec, scope, index); }

void unknown_var(const char* text) { CompilerMessageC(text, true); }

// Get Var of a variable bound to a field or a transaction variable: the
// value it stands for. False for other cells.
bool get_bound(glExecType* exec, stack_atom* cell, int t) {
  if (cell->type == STYP_RECORDFIELD || cell->type == STYP_ROWFIELD) {
    stack_atom* rec = ResolveRef(cell->ref, true);
    if (!rec || (rec->type != STYP_RECORD && rec->type != STYP_ROW) || !rec->rec.image) {
      CompilerMessageC("Record is not valid", false);
      PushBlank(exec, t);
      return true;
    }
    PushFieldN(exec, rec->rec.file, rec->rec.block, cell->type == STYP_ROWFIELD, rec->rec.image,
               int32_t(uint32_t(cell->w[1])), t);
    return true;
  }
  if (cell->type == STYP_TRANSVAR) {
    auto* var = reinterpret_cast<TransVar*>(cell->ref);
    hstring none;
    if (var) DoPushVpVar(var, 0, stack_type(t), none, exec);
    else PushBlank(exec, t);
    return true;
  }
  return false;
}

// Put Var into a bound variable: stores through the binding and pops.
bool put_bound(glExecType* exec, stack_atom* cell, int t) {
  if (cell->type != STYP_RECORDFIELD && cell->type != STYP_ROWFIELD && cell->type != STYP_TRANSVAR) return false;
  stack_atom* top = TopCell(exec);
  if (!top) return true;
  Set_var(t, cell, top, exec);
  if (!exec->runError && exec->top == top) Pop_nul(exec);
  return true;
}

void get_var(glExecType* exec) {
  uint8_t t, s, i;
  if (!rd8(exec, &t) || !rd8(exec, &s) || !rd8(exec, &i)) return;
  stack_atom* cell = var_cell(exec, s, int8_t(i));
  if (!cell) return;
  if (get_bound(exec, cell, t)) return;
  if (t == STYP_STR && cell->type != STYP_STR) {
    QslCallStack(exec, "trying to push non string", false, false);
    Push_bytes("", 0, exec);
    return;
  }
  switch (t) {
    case STYP_BOOL:
    case STYP_INT: {
      int16_t v = cell->ival;
      if (stack_atom* c = PushCell(exec)) {
        std::memset(static_cast<void*>(c), 0, sizeof *c);
        c->type = int16_t(t);
        c->ival = v;
      }
      return;
    }
    case STYP_REAL: case STYP_VAL: case STYP_LONGINT: case STYP_DATE: case STYP_TIME: case STYP_UUID:
    case STYP_DURATION: case STYP_ROUNDOFF: case STYP_ULONG64: {
      stack_atom copy = *cell;
      if (stack_atom* c = PushCell(exec)) {
        std::memcpy(static_cast<void*>(c), &copy, sizeof copy);
        c->type = int16_t(t);
        c->flag = 0;
      }
      return;
    }
    case STYP_STR:
      Push_stack_str(cell, exec);
      return;
    default:
      break;
  }
  if (t == STYP_RECORD || t == STYP_ROW) {
    // A pointer to the variable: records and rows are not copied.
    int16_t own = t == STYP_RECORD ? STYP_RECPTR : STYP_ROWPTR;
    if (cell->type != t && cell->type != own) {
      unknown_var("Unkown type in Get_var");
      return;
    }
    uint64_t index = cell->type == STYP_RECPTR ? cell->w[1] : 0;
    if (stack_atom* c = PushCell(exec)) {
      std::memset(static_cast<void*>(c), 0, sizeof *c);
      c->type = own;
      c->ref = cell;
      c->w[1] = index;
    }
    return;
  }
  // Types that carry pointers: the cell must really hold that type.
  if (cell->type != t) {
    unknown_var("Unkown type in Get_var");
    return;
  }
  switch (t) {
    case STYP_ARR:
    case STYP_VECTOR:
      Push_stackref(cell, exec);
      return;
    case STYP_RECT: {
      ValRect r = cell->rect ? *cell->rect : ValRect{};
      if (stack_atom* c = PushCell(exec)) {
        init_stack_atom(c, STYP_RECT);
        *c->rect = r;
      }
      return;
    }
    case STYP_XML:
    case STYP_JSON: {
      stack_atom copy = *cell;
      if (stack_atom* c = PushCell(exec)) {
        std::memcpy(static_cast<void*>(c), &copy, sizeof copy);
        if (t == STYP_XML && c->xnode) c->xnode->retain();
        if (t == STYP_JSON && c->jnode) c->jnode->retain();
      }
      return;
    }
    default:
      unknown_var("Unkown type in Get_var");
      return;
  }
}

void put_var(glExecType* exec) {
  uint8_t t, s, i;
  if (!rd8(exec, &t) || !rd8(exec, &s) || !rd8(exec, &i)) return;
  stack_atom* cell = var_cell(exec, s, int8_t(i));
  if (!cell) return;
  if (put_bound(exec, cell, t)) return;
  if (t == STYP_RECORD) {
    PutRecordVar(exec, cell);
    return;
  }
  if (cell->type != t) {
    unknown_var("Unkown type in Put_var");
    return;
  }
  switch (t) {
    case STYP_BOOL:
    case STYP_INT: {
      stack_atom* top = PopCell(exec);
      if (!top) return;
      int16_t v = top->ival;
      clear_stack_atom(top, STYP_STR);
      cell->ival = v;
      return;
    }
    case STYP_REAL: {
      double v = Pop_real(exec);
      if (!exec->runError) cell->real = v;
      return;
    }
    case STYP_STR: {
      stack_atom* top = TopCell(exec);
      if (!top) return;
      if (top->type != STYP_STR) {
        unknown_var("Unkown type in Put_var");
        return;
      }
      int len = 0;
      const char* text = StrText(top, &len);
      Put_str(reinterpret_cast<const unsigned char*>(text), len, cell);
      if (cell != top) Pop_nul(exec);
      else PopCell(exec);  // the variable is the top itself: nothing to free
      return;
    }
    case STYP_VAL: {
      m4val v;
      Pop_val(&v, exec);
      if (!exec->runError) cell->val = v;
      return;
    }
    case STYP_LONGINT: {
      int v = Pop_long(exec);
      if (!exec->runError) cell->lval = v;
      return;
    }
    case STYP_DATE: {
      m4date v;
      Pop_date(&v, exec);
      if (!exec->runError) cell->date = v;
      return;
    }
    case STYP_TIME: {
      M4TimeRec v;
      Pop_time(&v, exec);
      if (!exec->runError) cell->time = v;
      return;
    }
    case STYP_DURATION: {
      M4DurationRec v;
      Pop_duration(&v, exec);
      if (!exec->runError) cell->duration = v;
      return;
    }
    case STYP_RECT: {
      ValRect v;
      Pop_rect(&v, exec);
      if (!exec->runError && cell->rect) *cell->rect = v;
      return;
    }
    case STYP_ROUNDOFF:
    case STYP_UUID: {
      stack_atom* top = PopCell(exec);
      if (!top) return;
      stack_atom copy = *top;
      clear_stack_atom(top, STYP_STR);
      if (t == STYP_ROUNDOFF) cell->roundoff = copy.roundoff;
      else std::memcpy(cell->uuid, copy.uuid, 20);
      return;
    }
    case STYP_ULONG64: {
      unsigned long long v = Pop_ulong64(exec);
      if (!exec->runError) cell->u64 = v;
      return;
    }
    case STYP_AREA:
      PutAreaVar(exec, cell);
      return;
    case STYP_ARR:
    case STYP_VECTOR: {
      // Assignment from the reference Get Var pushes: a deep copy.
      stack_atom* top = TopCell(exec);
      if (!top) return;
      Set_var(t, cell, top, exec);
      if (!exec->runError) Pop_nul(exec);
      return;
    }
    case STYP_XML:
    case STYP_JSON: {
      stack_atom* top = TopCell(exec);
      if (!top) return;
      if (top->type != t) {
        unknown_var("Unkown type in Put_var");
        return;
      }
      // Retain first: the variable may hold the same node.
      if (t == STYP_XML) {
        if (top->xnode) top->xnode->retain();
        if (cell->xnode) cell->xnode->release();
        cell->xnode = top->xnode;
      } else {
        if (top->jnode) top->jnode->retain();
        if (cell->jnode) cell->jnode->release();
        cell->jnode = top->jnode;
      }
      Pop_nul(exec);
      return;
    }
    default:
      unknown_var("Unkown type in Put_var");
      return;
  }
}

void push_word(glExecType* exec, const hstring& s, int from, int len) { Push_bytes(s.data() + from, len, exec); }

// The top cell when it is a text and no run-time error is pending: a
// substring then replaces the text in its own cell, which is what popping
// the text and pushing the part gives, without the copy of the whole text
// that popping makes.
stack_atom* text_on_top(glExecType* exec) {
  if (exec->runError || exec->stackSz <= 96 || exec->top->type != STYP_STR) return nullptr;
  return exec->top;
}

// The cell's text becomes len bytes of its own text from part on.
void cut_in_place(stack_atom* cell, const char* part, int len) {
  cell->unused = 0;
  Put_str(reinterpret_cast<const unsigned char*>(part), len, cell);
}

// First word of s (leading blanks skipped; the word ends at a blank, ",",
// ":" or ";"), and where the rest starts.
void first_word(const hstring& s, int* start, int* end, int* rest) {
  const char* d = s.data();
  int n = s.length(), i = 0;
  while (i < n && d[i] == ' ') i++;
  *start = i;
  while (i < n && d[i] != ' ' && d[i] != ',' && d[i] != ':' && d[i] != ';') i++;
  *end = i;
  if (i < n) i++;
  *rest = i;
}

void pop_str255(hstring& out, glExecType* exec) {
  char p[256];
  Pop_strp(p, exec);
  out.copy_data(p + 1, static_cast<unsigned char>(p[0]));
}

// What a script's exit(code, text) hands the program: the program goes
// on (a script ends only itself), so the code and text are not used.
void Main_exit(short, const hstring&) {}

// Fast forms of the most frequent instructions on plain numbers. Each one
// handles only the common case (operands present and of the expected
// type, the variable a plain local cell) and otherwise returns false
// before it has consumed anything, so that the general instruction runs
// and reports whatever is wrong exactly as before.

inline bool plain_number(int16_t type) {
  return type == STYP_LONGINT || type == STYP_INT || type == STYP_BOOL || type == STYP_REAL;
}
inline bool plain_integer(int16_t type) { return type == STYP_LONGINT || type == STYP_INT || type == STYP_BOOL; }
// The value types a Get Var copies as the cell is (nothing owned).
inline bool plain_value(int16_t type) {
  switch (type) {
    case STYP_REAL: case STYP_VAL: case STYP_DATE: case STYP_TIME: case STYP_UUID: case STYP_DURATION:
    case STYP_ROUNDOFF: case STYP_ULONG64:
      return true;
    default:
      return false;
  }
}
inline int32_t integer_of(const stack_atom* c) { return c->type == STYP_LONGINT ? c->lval : c->ival; }
// An exact 64-bit result made a longint as the conversion of a real does.
inline int32_t saturated(int64_t x) { return x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : int32_t(x); }
// mod of two longints: 0 for a divisor of 0, and for -1, since INT_MIN
// mod -1 traps on x86.
inline int32_t remainder_of(int32_t x, int32_t y) { return y == 0 || y == -1 ? 0 : x % y; }
inline double real_of(const stack_atom* c) {
  return c->type == STYP_REAL ? c->real : c->type == STYP_LONGINT ? double(c->lval) : double(c->ival);
}

// A cell made fresh with type: its header (type, flag, spare word) and
// its value word cleared. Only plain numbers and block markers are made
// here, and neither reads the words after the value word (a marker sets
// its link there itself); the types that own something write all of theirs.
// Two stores instead of clearing 48 bytes.
inline void fresh_cell(stack_atom* c, stack_type type) {
  // The header in one store: type, then the zero flag and spare word. Made
  // as one integer, not as a small struct, which the compiler builds on the
  // stack and merges with the old header before storing.
  static_assert(offsetof(stack_atom, w) == 8 && offsetof(stack_atom, type) == 0);
  uint64_t head = uint16_t(type);
  if constexpr (std::endian::native == std::endian::big) head <<= 48;
  std::memcpy(static_cast<void*>(c), &head, sizeof head);
  c->w[0] = 0;
}

// A new top cell when there is room; null (nothing pushed) when the
// general path must report the full stack.
inline stack_atom* room_for_push(glExecType* exec) {
  if (exec->stackSz > kStackBytes - 1) return nullptr;
  exec->top++;
  exec->stackSz += 48;
  return exec->top;
}

// Push_int without the call.
inline void push_int(glExecType* exec, int16_t v) {
  stack_atom* c = room_for_push(exec);
  if (!c) {
    Push_int(v, exec);  // reports the full stack
    return;
  }
  fresh_cell(c, STYP_INT);
  c->ival = v;
}

// The cell of a variable of the running frame when VarCell would give it
// as it is (no reference to follow); null otherwise.
inline stack_atom* plain_var_cell(glExecType* exec, int scope, int index) {
  if (exec->frameCount <= 0 || scope < 1 || scope >= kFrameScopes) return nullptr;
  stack_atom* marker = exec->frames[exec->frameCount].scope[scope];
  if (!marker) return nullptr;
  stack_atom* cell = marker + index;
  if (cell <= exec->stackBase + 1 || cell > exec->top) return nullptr;
  return cell->type == STYP_DV || cell->type == STYP_REF ? nullptr : cell;
}

// Get Var of a longint, integer or boolean variable holding that type; p
// points to the three operand bytes.
// cell: the variable's cell as plain_var_cell finds it.
inline bool fast_get_var(glExecType* exec, const unsigned char* p, stack_atom* cell) {
  uint8_t t = p[0];
  if (!plain_integer(int16_t(t))) return false;
  if (!cell || cell->type != t) return false;
  stack_atom* c = room_for_push(exec);
  if (!c) return false;
  if (t == STYP_LONGINT) {
    *c = *cell;
    c->flag = 0;
  } else {
    fresh_cell(c, stack_type(t));
    c->ival = cell->ival;
  }
  return true;
}

// Put Var of a plain integer on top into a longint, integer or boolean
// variable holding that type; p points to the three operand bytes.
// cell: the variable's cell as plain_var_cell finds it.
inline bool fast_put_var(glExecType* exec, const unsigned char* p, stack_atom* cell) {
  if (exec->stackSz <= 96) return false;
  uint8_t t = p[0];
  stack_atom* top = exec->top;
  if (!plain_integer(int16_t(t)) || !plain_integer(top->type)) return false;
  if (!cell || cell->type != t || cell == top) return false;
  if (t == STYP_LONGINT) cell->lval = integer_of(top);
  else cell->ival = top->ival;
  exec->top--;
  exec->stackSz -= 48;
  return true;
}

// The two top cells when both are plain numbers of the kind asked for.
inline bool two_on_top(glExecType* exec, bool integers, stack_atom** a, stack_atom** b) {
  if (exec->stackSz < 96 + 96) return false;
  *b = exec->top;
  *a = exec->top - 1;
  if (integers) return plain_integer((*a)->type) && plain_integer((*b)->type);
  return plain_number((*a)->type) && plain_number((*b)->type);
}

// Whether o is an operator the fast forms of the typed operators take:
// the arithmetic without division and the comparisons.
inline bool fast_operator(uint8_t o) {
  return o == kOpMul || o == kOpAdd || o == kOpSub || o == kOpGt || o == kOpGe || o == kOpLt || o == kOpLe ||
         o == kOpNe || o == kOpEq;
}

template <typename T>
bool compared(uint8_t o, T x, T y) {
  if constexpr (std::is_integral_v<T>) {
    // Without a branch on the operator: the outcome (less, equal,
    // greater) picks a bit of the operator's truth row.
    int outcome = (x > y) * 2 + (x == y);
    return (QslTruthRow(o) >> outcome) & 1;
  }
  switch (o) {
    case kOpGt: return x > y;
    case kOpGe: return x >= y;
    case kOpLt: return x < y;
    case kOpLe: return x <= y;
    case kOpNe: return x != y;
    default: return x == y;
  }
}

// A decoded comparison's result from its truth row (QslTruthRow).
inline bool truth_of(uint8_t truth, int32_t x, int32_t y) { return (truth >> ((x > y) * 2 + (x == y))) & 1; }

// Longint Operand on two plain integers: the result replaces both in the
// lower cell. Arithmetic wraps around as two's complement. o: the
// operator byte.
inline bool fast_long_op(glExecType* exec, uint8_t o) {
  stack_atom *a, *b;
  if (!fast_operator(o) || !two_on_top(exec, true, &a, &b)) return false;
  uint32_t x = uint32_t(integer_of(a)), y = uint32_t(integer_of(b));
  exec->top = a;
  exec->stackSz -= 48;
  switch (o) {
    case kOpMul: fresh_cell(a, STYP_LONGINT); a->lval = int32_t(x * y); return true;
    case kOpAdd: fresh_cell(a, STYP_LONGINT); a->lval = int32_t(x + y); return true;
    case kOpSub: fresh_cell(a, STYP_LONGINT); a->lval = int32_t(x - y); return true;
    default: break;
  }
  bool r = compared(o, int32_t(x), int32_t(y));
  fresh_cell(a, STYP_BOOL);
  a->ival = r;
  return true;
}

// Integer Operand on two plain integers: 16 bits, as int_op computes.
inline bool fast_int_op(glExecType* exec, uint8_t o) {
  stack_atom *a, *b;
  if (o == kOpAssign && exec->stackSz > 96 && plain_number(exec->top->type)) {
    // Drops the top cell, as Pop Null does: a plain number owns nothing.
    exec->top--;
    exec->stackSz -= 48;
    return true;
  }
  if (o == kOpNot && exec->stackSz > 96 && plain_number(exec->top->type)) {
    // As the general Not: the top cell's integer word tested for zero.
    set_int(exec->top, STYP_BOOL, exec->top->ival == 0);
    return true;
  }
  if (!fast_operator(o) || !two_on_top(exec, true, &a, &b)) return false;
  int16_t x = a->ival, y = b->ival;
  exec->top = a;
  exec->stackSz -= 48;
  switch (o) {
    case kOpMul: set_int(a, STYP_INT, int16_t(int32_t(x) * int32_t(y))); return true;
    case kOpAdd: set_int(a, STYP_INT, int16_t(uint16_t(x) + uint16_t(y))); return true;
    case kOpSub: set_int(a, STYP_INT, int16_t(uint16_t(x) - uint16_t(y))); return true;
    default: break;
  }
  set_int(a, STYP_BOOL, compared(o, x, y));
  return true;
}

// Real Operand on two plain numbers, as reals.
inline bool fast_real_op(glExecType* exec, uint8_t o) {
  stack_atom *a, *b;
  if (!fast_operator(o) || !two_on_top(exec, false, &a, &b)) return false;
  double x = real_of(a), y = real_of(b);
  exec->top = a;
  exec->stackSz -= 48;
  switch (o) {
    case kOpMul: fresh_cell(a, STYP_REAL); a->real = x * y; return true;
    case kOpAdd: fresh_cell(a, STYP_REAL); a->real = x + y; return true;
    case kOpSub: fresh_cell(a, STYP_REAL); a->real = x - y; return true;
    default: break;
  }
  bool r = compared(o, x, y);
  fresh_cell(a, STYP_BOOL);
  a->ival = r;
  return true;
}

// Conversion to longint of a plain number on top.
inline bool fast_to_long(glExecType* exec) {
  if (exec->stackSz <= 96) return false;
  stack_atom* c = exec->top;
  if (c->type == STYP_LONGINT) return true;
  if (!plain_number(c->type)) return false;
  int32_t v = c->type == STYP_REAL ? SaturateToInt32(c->real) : c->ival;
  fresh_cell(c, STYP_LONGINT);
  c->lval = v;
  return true;
}

// A decimal value that is a whole number of at most ten digits, as an
// integer: no decimals, the state positive or negative, every digit
// nibble 0 to 9. Any other (a fraction, a blank, a larger amount, stray
// nibbles) is left to the decimal routines.
inline bool small_whole_val(const m4val& v, int64_t* out) {
  const uint8_t* b = v.b;
  const uint8_t state = b[15] & 0x0F;
  if ((state != kM4ValPositive && state != kM4ValNegative) || (b[15] & 0xF0) != 0 || b[12] || b[13] || b[14])
    return false;
  uint64_t high = 0;
  std::memcpy(&high, b, 7);
  if (high != 0) return false;
  int64_t n = 0;
  for (int i = 7; i < 12; i++) {
    const int hi = b[i] >> 4, lo = b[i] & 0x0F;
    if (hi > 9 || lo > 9) return false;
    n = n * 100 + hi * 10 + lo;
  }
  *out = state == kM4ValNegative ? -n : n;
  return true;
}

// A plain integer or a small whole decimal value, as an integer.
inline bool whole_operand(const stack_atom* c, int64_t* out) {
  if (plain_integer(c->type)) {
    *out = integer_of(c);
    return true;
  }
  return c->type == STYP_VAL && small_whole_val(c->val, out);
}

// A decimal sum or difference converted to a longint at once (the
// operator followed by To Long), when both operands are whole numbers
// that fit in ten digits: the decimal result is then the exact integer,
// and the conversion saturates it to the longint range. The result
// replaces both cells; false with nothing done for any other operands.
inline bool fast_whole_val_to_long(glExecType* exec, uint8_t o) {
  if (exec->stackSz < 96 + 96 || (o != kOpAdd && o != kOpSub)) return false;
  stack_atom* b = exec->top;
  stack_atom* a = b - 1;
  int64_t x, y;
  if (!whole_operand(a, &x) || !whole_operand(b, &y)) return false;
  const int64_t r = o == kOpAdd ? x + y : x - y;
  exec->top = a;
  exec->stackSz -= 48;
  fresh_cell(a, STYP_LONGINT);
  a->lval = saturated(r);
  return true;
}

// mod of two plain integers: the remainder replaces both.
inline bool fast_mod(glExecType* exec) {
  stack_atom *a, *b;
  if (!two_on_top(exec, true, &a, &b)) return false;
  int32_t x = integer_of(a), y = integer_of(b);
  exec->top = a;
  exec->stackSz -= 48;
  fresh_cell(a, STYP_LONGINT);
  a->lval = remainder_of(x, y);
  return true;
}

// Returns true when execution ends.
bool inline_builtin(glExecType* exec, uint8_t index) {
  switch (index) {
    case kInReturn:
      // True: an exit frame was reached (or the return failed).
      return Pop_dv(1, exec) || exec->runError;
    case kInMid: {
      int n = Pop_int(exec), k = Pop_int(exec);
      if (stack_atom* c = text_on_top(exec)) {
        int len = 0;
        const char* t = StrText(c, &len);
        const int from = k > 0 ? utf8_steplen(t, k, len) : 0;
        cut_in_place(c, t + from, n > 0 ? utf8_steplen(t + from, n, len - from) : 0);
        return false;
      }
      hstring s;
      Pop_m4str(s, exec);
      if (exec->runError) return true;
      int from = k > 0 ? utf8_steplen(s.data(), k, s.length()) : 0;
      int len = n > 0 ? utf8_steplen(s.data() + from, n, s.length() - from) : 0;
      push_word(exec, s, from, len);
      return false;
    }
    case kInRight: {
      int n = Pop_int(exec);
      if (stack_atom* c = text_on_top(exec)) {
        int len = 0;
        const char* t = StrText(c, &len);
        // A longer text is first cut to 255 bytes on a character boundary
        // (below).
        if (len <= 255) {
          const int from = utf8_right_from(t, n, len);
          cut_in_place(c, t + from, len - from);
          return false;
        }
      }
      char p[256];
      Pop_strp(p, exec);
      unsigned char out[256];
      utf8_right(reinterpret_cast<unsigned char*>(p), n, out);
      Push_strp(reinterpret_cast<char*>(out), exec);
      return false;
    }
    case kInLeft: {
      int n = Pop_int(exec);
      if (stack_atom* c = text_on_top(exec)) {
        int len = 0;
        const char* t = StrText(c, &len);
        cut_in_place(c, t, n > 0 ? utf8_steplen(t, n, len) : 0);
        return false;
      }
      hstring s;
      Pop_m4str(s, exec);
      int len = n > 0 ? utf8_steplen(s.data(), n, s.length()) : 0;
      push_word(exec, s, 0, len);
      return false;
    }
    case kInAsc: {
      char p[256];
      Pop_strp(p, exec);
      int32_t cp = 0;
      if (p[0]) get_utf8_ch(p + 1, cp, static_cast<unsigned char>(p[0]));
      Push_int(int16_t(cp & 0xFFFF), exec);
      return false;
    }
    case kInTrue:
      Push_bool(1, exec);
      return false;
    case kInFalse:
      Push_bool(0, exec);
      return false;
    case kInLen: {
      int n = 0;
      if (const char* t = Peek_str(exec, &n)) {
        const int chars = utf8_blocklen(t, n);
        Pop_nul(exec);
        Push_int(int16_t(chars), exec);
        return false;
      }
      hstring s;
      Pop_m4str(s, exec);
      Push_int(int16_t(utf8_blocklen(s.data(), s.length())), exec);
      return false;
    }
    case kInFirstInRange:
    case kInLastInRange: {
      Pop_int(exec);
      hstring s;
      pop_str255(s, exec);
      int start, end, rest;
      first_word(s, &start, &end, &rest);
      if (index == kInFirstInRange) push_word(exec, s, start, end - start);
      else push_word(exec, s, rest, s.length() - rest);
      return false;
    }
    case kInExit: {
      const short code = Pop_int(exec);
      hstring text;
      pop_str255(text, exec);
      Main_exit(code, text);
      Push_bool(0, exec);
      return false;
    }
    case kInStop:
      return true;
    case kInRound: {
      stack_atom* rule = PopCell(exec);
      if (!rule) return true;
      uint32_t r = rule->roundoff;
      clear_stack_atom(rule, STYP_STR);
      m4val v, out;
      Pop_val(&v, exec);
      M4ValRound(&v, r, &out);
      Push_val(out, exec);
      return false;
    }
    case kInBlank:
    case kInNonblank: {
      hstring s;
      Pop_m4str(s, exec);
      Push_bool((s.length() == 0) == (index == kInBlank), exec);
      return false;
    }
    case kInBlankDate:
    case kInNonblankDate: {
      m4date d;
      Pop_date(&d, exec);
      Push_bool((d.year == 0) == (index == kInBlankDate), exec);
      return false;
    }
    case kInBlankTime:
    case kInNonblankTime: {
      M4TimeRec t;
      Pop_time(&t, exec);
      Push_bool((t.hour == -1) == (index == kInBlankTime), exec);
      return false;
    }
    case kInBlankDuration:
    case kInNonblankDuration: {
      M4DurationRec d;
      Pop_duration(&d, exec);
      Push_bool((d.hours == -1) == (index == kInBlankDuration), exec);
      return false;
    }
    case kInMod: {
      if (fast_mod(exec)) return false;
      int b = Pop_long(exec), a = Pop_long(exec);
      Push_long(remainder_of(a, b), exec);
      return false;
    }
    case kInEndOfCode:
      Pop_dv(1, exec);
      return true;
    case kInChr: {
      char c = char(Pop_int(exec) & 0xFF);
      Push_bytes(&c, 1, exec);
      return false;
    }
    case kInTestBit: {
      int n = Pop_int(exec), x = Pop_int(exec);
      Push_int(int16_t((n >= 1 && n <= 15 ? (int16_t(x) >> n) : x) & 1), exec);
      return false;
    }
    case kInSquareRoot: {
      m4val v, out;
      Pop_val(&v, exec);
      ValSquareRoot(&v, &out);
      Push_val(out, exec);
      return false;
    }
    case kInPower: {
      m4val y, x, out;
      Pop_val(&y, exec);
      Pop_val(&x, exec);
      ValPower(&y, &x, &out);
      Push_val(out, exec);
      return false;
    }
    case kInRandom: {
      int hi = Pop_int(exec), lo = Pop_int(exec);
      Push_int(int16_t(GetRandom(lo, hi)), exec);
      return false;
    }
    case kInBitAnd:
    case kInBitXor:
    case kInBitOr: {
      int b = Pop_long(exec), a = Pop_long(exec);
      Push_long(index == kInBitAnd ? (a & b) : index == kInBitXor ? (a ^ b) : (a | b), exec);
      return false;
    }
    case kInWindowResume:
      if (exec->pendingWindow != -1) exec->pc = exec->pendingWindow;
      exec->pendingWindow = -1;
      return false;
    case kInUchr: {
      int cp = Pop_long(exec);
      char buf[4];
      int n = (cp < 0 || cp > 0x10FFFF) ? 0 : UnicharToUtf8(cp, buf, 4);
      Push_bytes(buf, n, exec);
      return false;
    }
    default:
      // Declared members without a case here (ec, In_String) run the
      // built-in layer's neutral body; other indexes do nothing.
      InlineBuiltinWithoutBody(index, exec);
      return exec->runError != 0;
  }
}

void keyword(glExecType* exec, uint8_t k) {
  switch (k) {
    case kKwLeaveBlock: Pop_dv(0, exec); break;
    case kKwToInt: Cvt_int(exec); break;
    case kKwToBool: Cvt_bool(exec); break;
    case kKwToReal: Cvt_real(exec); break;
    case kKwToStr: Cvt_str(exec); break;
    case kKwToVal: Cvt_val(exec); break;
    case kKwToLong: Cvt_long(exec); break;
    case kKwToDate: Cvt_date(exec); break;
    case kKwToTime: Cvt_time(exec); break;
    case kKwToDuration: Cvt_duration(exec); break;
    case kKwToUlong64: Cvt_ulong64(exec); break;
    default: break;
  }
}

}  // namespace

bool GETBYTEf(glExecType* exec, unsigned char* out) { return rd8(exec, out); }

bool GETWORDf(glExecType* exec, short* out) { return rd16(exec, out); }

int GETLONGf(glExecType* exec, int* out) {
  int32_t v = 0;
  rd32(exec, &v);
  if (out) *out = v;
  return v;
}

bool GETPSTR(glExecType* exec, char* dst) {
  dst[0] = 0;
  uint8_t n;
  if (!rd8(exec, &n)) return false;
  if (!in_code(exec, n)) {
    exec->pc--;
    out_of_bounds();
    return false;
  }
  dst[0] = char(n);
  std::memcpy(dst + 1, exec->codeBase + exec->pc, n);
  exec->pc += n;
  return true;
}

bool GETCSTR(glExecType* exec, char* dst) {
  if (!GETPSTR(exec, dst)) {
    dst[0] = 0;
    return false;
  }
  int n = static_cast<unsigned char>(dst[0]);
  std::memmove(dst, dst + 1, size_t(n));
  dst[n] = 0;
  return true;
}

bool GET_VAL(glExecType* exec, m4val* out) {
  if (!in_code(exec, 16)) {
    out_of_bounds();
    SetM4ValZero(out);
    return false;
  }
  std::memcpy(out->b, exec->codeBase + exec->pc, 16);
  exec->pc += 16;
  return true;
}

namespace {

// Whether a quit request arrived during a run that began before it (a
// run that starts while the program quits, its closing scripts, goes on
// to its slice's end as before); the run's abort flag is then set.
thread_local int t_runsBeforeQuit = 0;

bool QuitEndsRunNow(unsigned char* abortFlag) {
  if (t_runsBeforeQuit == 0 || OSQuitSignalReceived() == 0 || !abortFlag) return false;
  *abortFlag = 1;
  return true;
}

// An instruction whose opcode was read, run with the code position in the
// context (exec->pc just past the opcode). True when execution ends.
bool general_instruction(m4vmenv* env, uint8_t op, glExecType* exec, int budget, unsigned char* abortFlag) {
  switch (op) {
    case kOpIntOp: {
      uint8_t o;
      if (rd8(exec, &o)) int_op(exec, o);
      return false;
    }
    case kOpStrOp: {
      uint8_t o;
      if (rd8(exec, &o)) str_op(exec, o);
      return false;
    }
    case kOpString: {
      uint8_t n;
      if (rd8(exec, &n)) push_bytes_operand(exec, n);
      return false;
    }
    case kOpByte: {
      uint8_t v;
      if (rd8(exec, &v)) push_int(exec, v);
      return false;
    }
    case kOpInteger: {
      int16_t v;
      if (rd16(exec, &v)) push_int(exec, v);
      return false;
    }
    case kOpPushZero:
      Push_int(0, exec);
      return false;
    case kOpLongString: {
      int16_t n;
      if (rd16(exec, &n)) push_bytes_operand(exec, uint16_t(n));
      return false;
    }
    case kOpGetVar:
      get_var(exec);
      return false;
    case kOpPutVar:
      put_var(exec);
      return false;
    case kOpInline: {
      uint8_t index;
      return !rd8(exec, &index) || inline_builtin(exec, index);
    }
    case kOpGeneral1:
    case kOpGeneral2: {
      uint8_t index;
      if (!rd8(exec, &index)) return true;
      DispatchBuiltin(op == kOpGeneral1 ? kFamilyGeneral1 : kFamilyGeneral2, index, exec, abortFlag);
      return false;
    }
    case kOpKeyword: {
      uint8_t k;
      if (rd8(exec, &k)) keyword(exec, k);
      return false;
    }
    case kOpGoto: {
      int32_t off;
      if (rd32(exec, &off)) exec->pc = int32_t(uint32_t(exec->pc) + uint32_t(off));
      return false;
    }
    case kOpGotoIfFalse: {
      int32_t off;
      if (!rd32(exec, &off)) return true;
      stack_atom* c = PopCell(exec);
      if (!c) return true;
      int16_t v = c->ival;
      if (!plain_number(c->type)) clear_stack_atom(c, STYP_STR);
      if (v == 0) exec->pc = int32_t(uint32_t(exec->pc) + uint32_t(off));
      return false;
    }
    default: {
      const bool ended = Interp3LessCalledOnes(env, op, exec, budget, abortFlag) == 0 || *abortFlag;
      // A built-in may take long (a sleep, a record insert): a quit
      // request that came meanwhile ends the run now, not at the end of
      // the slice.
      return ended || QuitEndsRunNow(abortFlag);
    }
  }
}

}  // namespace

namespace {

// The end of a time slice: the position goes back to the context. True
// when the run must end. Every slice of both loops ends here.
inline bool slice_over(glExecType* exec, int32_t pc) {
  exec->pc = pc;
  return exec->runError != 0;
}

// The instruction loop for code that was not verified at load: every
// operand read is checked against the code area.
bool interp_checked(m4vmenv* env, glExecType* exec, int budget, unsigned char* abortFlag) {
  // The code position is kept in locals while instructions run on them;
  // the context's pc is written before anything else that may read it (a
  // general instruction, a call, an error, the end of the slice) and the
  // position read back after.
  const unsigned char* base = exec->codeBase;
  int32_t end = exec->codeEnd;
  int32_t pc = exec->pc;
  // Whether n operand bytes follow at pc (past an opcode read in bounds).
  auto has = [&](int n) { return pc <= end - n; };
  auto be32 = [&]() {
    const unsigned char* p = base + pc;
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
  };
  for (int count = 1;; count++) {
    if (exec->runError) {
      exec->pc = pc;
      return true;
    }
    if (!base) {
      exec->pc = pc;
      QslCallStack(exec, "NIL", false, false);
      return true;
    }
    if (pc < 8 || pc > end - 1) {
      exec->pc = pc;
      out_of_bounds();
      return true;
    }
    uint8_t op = base[pc++];
    bool done = false;
    switch (op) {
      case kOpByte:
        if (has(1) && exec->stackSz <= kStackBytes - 1) {
          stack_atom* c = room_for_push(exec);
          fresh_cell(c, STYP_INT);
          c->ival = base[pc++];
          done = true;
        }
        break;
      case kOpInteger:
        if (has(2) && exec->stackSz <= kStackBytes - 1) {
          stack_atom* c = room_for_push(exec);
          fresh_cell(c, STYP_INT);
          c->ival = int16_t(uint16_t(base[pc] << 8 | base[pc + 1]));
          pc += 2;
          done = true;
        }
        break;
      case kOpGetVar:
        if (has(3) && fast_get_var(exec, base + pc, plain_var_cell(exec, base[pc + 1], int8_t(base[pc + 2])))) {
          pc += 3;
          done = true;
        }
        break;
      case kOpPutVar:
        if (has(3) && fast_put_var(exec, base + pc, plain_var_cell(exec, base[pc + 1], int8_t(base[pc + 2])))) {
          pc += 3;
          done = true;
        }
        break;
      case kOpLongOp:
        if (has(1) && fast_long_op(exec, base[pc])) {
          pc++;
          done = true;
        }
        break;
      case kOpIntOp:
        if (has(1) && fast_int_op(exec, base[pc])) {
          pc++;
          done = true;
        }
        break;
      case kOpRealOp:
        if (has(1) && fast_real_op(exec, base[pc])) {
          pc++;
          done = true;
        }
        break;
      case kOpInline:
        if (has(1) && base[pc] == kInMod && fast_mod(exec)) {
          pc++;
          done = true;
        }
        break;
      case kOpKeyword:
        if (has(1) && base[pc] == kKwToLong && fast_to_long(exec)) {
          pc++;
          done = true;
        }
        break;
      case kOpGoto:
        if (has(4)) {
          int32_t off = be32();
          pc = int32_t(uint32_t(pc + 4) + uint32_t(off));
          done = true;
        }
        break;
      case kOpGotoIfFalse:
        if (has(4) && exec->stackSz > 96 && plain_number(exec->top->type)) {
          int32_t off = be32();
          pc += 4;
          int16_t v = exec->top->ival;
          exec->top--;
          exec->stackSz -= 48;
          if (v == 0) pc = int32_t(uint32_t(pc) + uint32_t(off));
          done = true;
        }
        break;
      case kOpCall:
        // A script call with its operand in the code and a free frame:
        // the frame is pushed and the routine entered here.
        if (has(4) && exec->frameCount < kMaxFrames) {
          int32_t off = be32();
          exec->pc = pc + 4;
          do_push_code_pointer(exec);
          mark_script_call(exec);
          exec->pc = int32_t(uint32_t(exec->pc) + uint32_t(off));
          pc = exec->pc;
          base = exec->codeBase;
          end = exec->codeEnd;
          if (*abortFlag) return true;
          done = true;
        }
        break;
      default:
        break;
    }
    if (!done) {
      exec->pc = pc;
      bool ended = general_instruction(env, op, exec, budget, abortFlag);
      pc = exec->pc;
      base = exec->codeBase;
      end = exec->codeEnd;
      if (ended) return true;
    }
    if (count >= budget) return slice_over(exec, pc);
  }
}


// The last two verified parts this thread looked up, the latest first;
// the generation tells when a registration was removed since. Two, so
// that a loop calling a routine of another part on every round finds
// both parts here.
struct VerifiedMemo {
  const unsigned char* body = nullptr;
  uint32_t generation = 0;
  std::shared_ptr<const QslVerified> verified;
};
// The last parts looked up, the more often found nearer the front: a
// report or a loop of evaluated texts cycles through a few bodies, each
// found here without the registry's lock.
constexpr int kVerifiedMemo = 8;
thread_local VerifiedMemo t_verified[kVerifiedMemo];

// The slices running on this thread (a slice's built-in may run a nested
// one), and the records the memo let go of while any of them ran. A
// running slice holds its part's record by a plain pointer, which costs
// no reference count per call-in; the record stays alive here, even when
// its part is unlinked meanwhile, until the thread's outermost slice ends.
thread_local int t_slices = 0;
thread_local std::vector<std::shared_ptr<const QslVerified>> t_retired;
// Whether t_retired holds any record: a plain item, read where a slice
// ends without the vector's initialisation check.
thread_local bool t_anyRetired = false;

struct SliceScope {
  SliceScope() { t_slices++; }
  ~SliceScope() {
    if (--t_slices == 0 && t_anyRetired) [[unlikely]] {
      t_retired.clear();
      t_anyRetired = false;
    }
  }
  SliceScope(const SliceScope&) = delete;
  SliceScope& operator=(const SliceScope&) = delete;
};

// Lets go of a memo entry's record, which a running slice may still hold:
// kept once until the outermost slice ends.
void retire(VerifiedMemo* m) {
  if (!m->verified) return;
  bool kept = false;
  for (const auto& r : t_retired) kept = kept || r == m->verified;
  if (!kept) {
    t_retired.push_back(std::move(m->verified));
    t_anyRetired = true;
  }
  m->verified.reset();
  m->body = nullptr;
}

// The record of body, valid until the thread's outermost slice ends (see
// SliceScope); null when the body is not registered.
// Whether the arguments below the marker of the Make Block at block hold
// the types that the verified code's proved reads take (vm/m4verify.h).
// Inlined where a block opens: a native call-in's routine checks its
// arguments here on every entry.
[[gnu::always_inline]] inline bool block_args_hold(const QslVerified* v, int32_t block, const stack_atom* marker) {
  const uint8_t* types = v->BlockArgs(block);
  if (!types) return true;
  const int n = types[0];
  for (int k = 1; k <= n; k++) {
    const int want = types[k];
    if (want != 0 && marker[-k].type != want) return false;
  }
  return true;
}

// The same for a fused call's block, from the call's record.
// The record's types are each checked: the few cells of a routine's
// arguments and result are compared at once, their differences gathered
// without a branch a cell.
inline bool call_args_hold(const QslVerified* v, const QslDecodedCall& c, const stack_atom* marker) {
  const uint8_t* types = c.types + c.cells;
  auto differs = [&](int k) __attribute__((always_inline)) { return uint32_t(marker[-1 - k].type) ^ types[k]; };
  switch (c.checks) {
    case 0: return true;
    case 1: return differs(0) == 0;
    case 2: return (differs(0) | differs(1)) == 0;
    case 3: return (differs(0) | differs(1) | differs(2)) == 0;
    case 4: return (differs(0) | differs(1) | differs(2) | differs(3)) == 0;
    case kCallChecksAtBlock: [[unlikely]] return block_args_hold(v, c.block, marker);
    default:
      for (int k = 0; k < c.checks; k++)
        if (differs(k) != 0) return false;
      return true;
  }
}

// Lays out a block of plain numbers from its record above the stack's top,
// as Make Block would: its marker after the previous one (prev), then its
// cells as init_stack_atom makes a plain number (zero, a longint blank -1).
// The caller has checked the room. Returns the marker.
inline stack_atom* lay_out_plain_block(glExecType* exec, CallFrame& f, const QslDecodedCall& c, stack_atom* prev) {
  stack_atom* marker = exec->top + 1;
  fresh_cell(marker, STYP_DV);
  marker->dv.argCount = c.argc;
  marker->dv.prev = prev;
  marker->dv.serial = ++exec->markerSerial;
  exec->markerHead = marker;
  f.scope[c.scope] = marker;
  stack_atom* cell = marker;
  for (int i = 0; i < c.cells; i++) {
    fresh_cell(++cell, stack_type(c.types[i]));
    if (c.types[i] == STYP_LONGINT) cell->lval = -1;
  }
  exec->top = cell;
  exec->stackSz += 48 * (1 + c.cells);
  return marker;
}

// Whether the running frame may run in the verified loop: it is a frame
// (the loop's proved locals live in one) not marked for the checked loop.
inline bool frame_runs_verified(const glExecType* exec) {
  return exec->frameCount > 0 && !exec->frames[exec->frameCount].checkedOnly;
}

const QslVerified* verified_for(const unsigned char* body) {
  if (!body) return nullptr;
  const uint32_t generation = QslVerifiedGeneration();
  VerifiedMemo* m = t_verified;
  if (m[0].body == body && m[0].generation == generation) return m[0].verified.get();
  // A hit further down swaps one place up: the bodies a report cycles
  // through stay where they are found, without moving the whole memo.
  for (int i = 1; i < kVerifiedMemo; i++) {
    if (m[i].body == body && m[i].generation == generation) {
      std::swap(m[i - 1], m[i]);
      return m[i - 1].verified.get();
    }
  }
  std::shared_ptr<const QslVerified> found = QslFindVerified(body);
  // The last entry goes, and so do those of an earlier generation, which
  // would never be found again; the new one takes the last place's upper
  // half, so that it is not the next to go.
  VerifiedMemo* last = &m[kVerifiedMemo - 1];
  if (last->verified != found) retire(last);
  for (int i = 0; i < kVerifiedMemo - 1; i++)
    if (m[i].generation != generation && m[i].verified != found) retire(&m[i]);
  constexpr int kNew = kVerifiedMemo / 2;
  std::rotate(m + kNew, last, m + kVerifiedMemo);
  m[kNew].verified = std::move(found);
  m[kNew].body = body;
  m[kNew].generation = generation;
  return m[kNew].verified.get();
}

inline int32_t be32_at(const unsigned char* p) {
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

// The buffer word of an array cell that holds no buffer of its own.
void* const kNoArrayBuffer = reinterpret_cast<void*>(~uintptr_t(0));

// The instructions with a form of their own in the verified loop, each
// with its label there; every other byte takes the general path.
#define QSL_FAST_FORMS(X)                                                                              \
  X(kOpByte, op_byte) X(kOpInteger, op_integer) X(kOpPushZero, op_push_zero) X(kOpGetVar, op_get_var)  \
  X(kOpPutVar, op_put_var) X(kOpLongOp, op_long_op) X(kOpIntOp, op_int_op) X(kOpRealOp, op_real_op)     \
  X(kOpInline, op_inline) X(kOpKeyword, op_keyword) X(kOpGoto, op_goto)                                 \
  X(kOpGotoIfFalse, op_goto_if_false) X(kOpCall, op_call) X(kOpPopNull, op_pop_null)                    \
  X(kOpMakeVar, op_make_var) X(kOpMakeBlock, op_make_block) X(kOpGetArrVar, op_get_arr_var)             \
  X(kOpPutArrVar, op_put_arr_var) X(kFuseVarVarCmpJump, fuse_var_var_cmp_jump)                          \
  X(kFuseVarConstCmpJump, fuse_var_const_cmp_jump) X(kFuseStepVar, fuse_step_var)                       \
  X(kFuseVarVarOp, fuse_var_var_op) X(kFuseVarConstOp, fuse_var_const_op)                               \
  X(kFuseConstLong, fuse_const_long) X(kFuseModAddLong, fuse_mod_add_long)                              \
  X(kFuseVarModAddPut, fuse_var_mod_add_put) X(kFuseArrPutVarVar, fuse_arr_put_var_var)                 \
  X(kFuseVarArrOpPut, fuse_var_arr_op_put) X(kFuseVarMove, fuse_var_move) X(kFuseOpPut, fuse_op_put)    \
  X(kOpGetField, op_get_field) X(kOpPutField, op_put_field) X(kFuseArrVarOpPut, fuse_arr_var_op_put)  \
  X(kFuseCallBlock, fuse_call_block) X(kFuseRealLong, fuse_real_long)                                 \
  X(kFuseVarConstMod, fuse_var_const_mod) X(kFuseTopVarOp, fuse_top_var_op)                            \
  X(kFuseTopVarRealLong, fuse_top_var_real_long) X(kFuseGetLocal, fuse_get_local)                     \
  X(kFusePutLocal, fuse_put_local) X(kFuseRegGroup, fuse_reg_group) X(kOpGetVecVar, op_get_vec_var)        \
  X(kOpPutVecVar, op_put_vec_var) X(kOpStrOp, op_str_op) X(kOpString, op_string)                        \
  X(kOpBuiltin83, op_builtin83)                                                                        \
  X(kOpBuiltin84, op_builtin84) X(kOpBuiltin85, op_builtin85) X(kOpBuiltin86, op_builtin86)              \
  X(kOpBuiltin88, op_builtin88) X(kFuseMakeVarArg, fuse_make_var_arg) X(kOpVal, op_val)            \
  X(kOpValOp, op_val_op)

enum kFastForm : uint8_t {
  kFormGeneral = 0,
#define QSL_FORM_ENUM(number, label) kForm_##label,
  QSL_FAST_FORMS(QSL_FORM_ENUM)
#undef QSL_FORM_ENUM
};

// The form of every dispatch byte.
struct FormTable {
  uint8_t of[256];
  constexpr FormTable() : of{} {
#define QSL_FORM_ROW(number, label) of[number] = kForm_##label;
    QSL_FAST_FORMS(QSL_FORM_ROW)
#undef QSL_FORM_ROW
  }
};
constexpr FormTable kForms{};

// Reads the constant of a Byte or Integer instruction at p; its length.
inline int32_t const_operand(const unsigned char* p, int32_t* value) {
  if (p[0] == kOpByte) {
    *value = p[1];
    return 2;
  }
  *value = int16_t(uint16_t(p[1] << 8 | p[2]));
  return 3;
}

// The running frame's block markers and the lowest cell, which the
// verified loop keeps between the points where the frame changes (calls,
// returns, general instructions).
struct FrameView {
  stack_atom* const* scopes;
  const stack_atom* lowest;
};
inline FrameView frame_view(const glExecType* exec) {
  static stack_atom* const kNoScopes[kFrameScopes] = {};
  return {exec->frameCount > 0 ? exec->frames[exec->frameCount].scope : kNoScopes, exec->stackBase + 1};
}

// The cell slot cells from a scope's block marker when it lies above the
// lowest cell and at most at the top; null otherwise. Counted on addresses
// as numbers, so that a scope without a marker (0) needs no test of its
// own: slot cells from address 0 lie below the lowest cell or, for a
// negative slot, far above the top.
inline stack_atom* cell_at(const glExecType* exec, const FrameView& f, stack_atom* marker, int slot) {
  uintptr_t cell = uintptr_t(marker) + uintptr_t(intptr_t(slot) * intptr_t(sizeof(stack_atom)));
  if (cell <= uintptr_t(f.lowest) || cell > uintptr_t(exec->top)) return nullptr;
  return reinterpret_cast<stack_atom*>(cell);
}

// plain_var_cell for the operand bytes at p (type, scope, index) of
// verified code, whose scope operands lie in 1..kFrameScopes-1.
inline stack_atom* var_cell(const glExecType* exec, const FrameView& f, const unsigned char* p) {
  stack_atom* cell = cell_at(exec, f, f.scopes[p[1]], int8_t(p[2]));
  if (!cell) return nullptr;
  return cell->type == STYP_DV || cell->type == STYP_REF ? nullptr : cell;
}

// The cell of a plain integer variable named by the three operand bytes
// at p (type, scope, index), when Get Var's fast form would take it.
inline stack_atom* integer_var(glExecType* exec, const FrameView& f, const unsigned char* p) {
  if (!plain_integer(int16_t(p[0]))) return nullptr;
  stack_atom* cell = cell_at(exec, f, f.scopes[p[1]], int8_t(p[2]));
  // A cell of that plain integer type is neither a marker nor a
  // reference: var_cell's other checks hold by themselves.
  return cell && cell->type == p[0] ? cell : nullptr;
}

// The same for a variable operand decoded at load.
inline stack_atom* var_cell(const glExecType* exec, const FrameView& f, const QslDecodedVar& x) {
  stack_atom* cell = cell_at(exec, f, f.scopes[x.scope & (kProvedLocal - 1)], x.slot);
  if (!cell) return nullptr;
  return cell->type == STYP_DV || cell->type == STYP_REF ? nullptr : cell;
}
// The cell of a proved local (vm/m4verify.h): slot cells above its
// block's marker, of its type, with nothing to check.
inline stack_atom* proved_cell(const FrameView& f, uint8_t scope, int8_t slot) {
  return f.scopes[scope & (kProvedLocal - 1)] + slot;
}
inline stack_atom* integer_var(glExecType* exec, const FrameView& f, const QslDecodedVar& x) {
  if (x.scope & kProvedLocal) [[likely]] return proved_cell(f, x.scope, x.slot);
  // x.type is a plain integer type or kDecodedOtherType, which no cell has.
  stack_atom* cell = cell_at(exec, f, f.scopes[x.scope], x.slot);
  return cell && cell->type == x.type ? cell : nullptr;
}

inline int32_t wrapped(uint8_t o, int32_t x, int32_t y) {
  uint32_t a = uint32_t(x), b = uint32_t(y);
  return int32_t(o == kOpAdd ? a + b : o == kOpSub ? a - b : a * b);
}
// The same operators exact in 64 bits, made a longint as the conversion of
// the real result does (two 32-bit operands: the real would round only
// far outside the longint range).
inline int32_t saturated_op(uint8_t o, int64_t x, int64_t y) {
  return saturated(o == kOpAdd ? x + y : o == kOpSub ? x - y : x * y);
}

// The operands of an operator of the family at p (Longint or Integer
// Operand): the integer family reads and wraps 16 bits, as its general
// form does.
inline int32_t family_value(const unsigned char* p, const stack_atom* c) {
  return p[0] == kOpIntOp ? int32_t(c->ival) : integer_of(c);
}
inline int32_t family_const(const unsigned char* p, int32_t k) { return p[0] == kOpIntOp ? int16_t(k) : k; }
inline int32_t family_value(uint8_t family, const stack_atom* c) {
  return family == kOpIntOp ? int32_t(c->ival) : integer_of(c);
}
inline int32_t family_const(uint8_t family, int32_t k) { return family == kOpIntOp ? int16_t(k) : k; }

// Pushes the result of an arithmetic operator of the family at p.
inline void push_family(glExecType* exec, const unsigned char* p, int32_t x, int32_t y) {
  stack_atom* c = room_for_push(exec);
  if (p[0] == kOpIntOp) {
    fresh_cell(c, STYP_INT);
    c->ival = p[1] == kOpMul ? int16_t(x * y) : int16_t(wrapped(p[1], x, y));
  } else {
    fresh_cell(c, STYP_LONGINT);
    c->lval = wrapped(p[1], x, y);
  }
}

// The same for a decoded operator.
inline void push_family(glExecType* exec, uint8_t family, uint8_t op, int32_t x, int32_t y) {
  stack_atom* c = room_for_push(exec);
  if (family == kOpIntOp) {
    fresh_cell(c, STYP_INT);
    c->ival = op == kOpMul ? int16_t(x * y) : int16_t(wrapped(op, x, y));
  } else {
    fresh_cell(c, STYP_LONGINT);
    c->lval = wrapped(op, x, y);
  }
}

// Stores the result of an arithmetic operator of the family into v, as
// push_family and Put Var would.
inline void store_family(stack_atom* v, uint8_t family, uint8_t op, int32_t x, int32_t y) {
  if (family == kOpIntOp) v->ival = op == kOpMul ? int16_t(x * y) : int16_t(wrapped(op, x, y));
  else v->lval = wrapped(op, x, y);
}

// A routine return (Pop_dv with its frame) when the cells above the
// innermost block marker and its argument cells are all plain numbers,
// which own nothing. kReturnedHere when the frame was pushed by a fused
// call of the verified part at base and its caller runs verified: the
// caller goes on at exec->pc, its code position otherwise untouched.
// kReturnedToScript when the frame returns into other script code (the
// position is set in the context), kReturnedToExit when it is an exit
// frame (the run ends there, as after Pop_dv; a native call-in returns
// this way). kReturnNotTaken, with nothing changed, otherwise: the
// general return handles the rest.
enum FastReturn { kReturnNotTaken, kReturnedHere, kReturnedToScript, kReturnedToExit };
inline FastReturn fast_return(glExecType* exec, const unsigned char* base) {
  stack_atom* const lowest = exec->stackBase + 1;
  stack_atom* marker = exec->top;
  while (marker > lowest && plain_number(marker->type)) marker--;
  if (marker <= lowest || marker->type != STYP_DV || exec->frameCount < 1) return kReturnNotTaken;
  // The arguments below the marker, the lowest of them above the base marker.
  stack_atom* const below = marker - 1 - marker->dv.argCount;
  if (below < lowest) return kReturnNotTaken;
  // (Argument cells keep their types: those checked when the block was
  // made are plain numbers still.)
  if (!marker->dv.argsPlain)
    for (stack_atom* c = marker - 1; c > below; c--)
      if (!plain_number(c->type)) return kReturnNotTaken;
  CallFrame* const f = exec->frames + exec->frameCount;
  exec->markerHead = marker->dv.prev ? marker->dv.prev : lowest;
  exec->top = below;
  exec->stackSz = int32_t(below - exec->stackBase + 1) * 48;
  exec->pc = f->pc;
  exec->codeLevel = f->level;
  exec->frameCount--;
  // A script call's caller goes on verified only after the return of the
  // block its routine opened with (vm/m4exec.h, CallFrame::entrySerial).
  if (f->entrySerial != 0 && f->entrySerial != marker->dv.serial) f[-1].checkedOnly = 1;
  if (f->returnsVerified && f->codeBase == base && exec->frameCount > 0 && !f[-1].checkedOnly) return kReturnedHere;
  exec->codeBase = f->codeBase;
  exec->codeEnd = f->codeEnd;
  return exec->codeBase ? kReturnedToScript : kReturnedToExit;
}

// The longint cell of a longint variable named by the operand bytes at p,
// when Put Var's fast form would store into it.
inline stack_atom* longint_var(glExecType* exec, const FrameView& f, const unsigned char* p) {
  return p[0] == STYP_LONGINT ? integer_var(exec, f, p) : nullptr;
}
inline stack_atom* longint_var(glExecType* exec, const FrameView& f, const QslDecodedVar& x) {
  return x.type == STYP_LONGINT ? integer_var(exec, f, x) : nullptr;
}

// The element buffer of a longint array variable named by the operand
// bytes at p, when Get Arr. Var's fast form would read it; null otherwise.
inline stack_atom* longint_array(glExecType* exec, const FrameView& f, const QslDecodedVar& x) {
  if (x.type != STYP_LONGINT) return nullptr;
  stack_atom* cell = var_cell(exec, f, x);
  return cell && cell->type == STYP_ARR && cell->arr.elemType == STYP_LONGINT ? cell : nullptr;
}

// A field of a record variable that the fast Get/Put Field forms take:
// the variable named by the operand bytes at p (type, scope, index, field
// number) is a record, directly or through a record pointer, with an
// image, and the field's stored form is the longint or integer that the
// type operand names. Null otherwise: the general instruction decides.
inline void* plain_field(glExecType* exec, const FrameView& f, const unsigned char* p) {
  uint8_t t = p[0];
  if (t != STYP_LONGINT && t != STYP_INT) return nullptr;
  stack_atom* cell = var_cell(exec, f, p);
  if (cell && cell->type == STYP_RECPTR) cell = cell->ref;
  if (!cell || cell->type != STYP_RECORD || !cell->rec.image || (!cell->rec.file && !cell->rec.block)) return nullptr;
  int n = int16_t(uint16_t(p[3] << 8 | p[4]));
  const RecordAccess* access = GetRecordAccess();
  const int want = t == STYP_LONGINT ? M4Long : M4Int;
  if (FileDesc2* file = cell->rec.file; file && access->dictionaryFields) {
    // A register's field through the dictionary's own table, read here:
    // the same count, type and offset its three operations give.
    if (n < 0 || n >= file->fieldCount) return nullptr;
    const FieldDesc* fields = FileFields(file);
    if (!fields || BaseType(fields[n].type) != want) return nullptr;
    return static_cast<char*>(cell->rec.image) + fields[n].fo;
  }
  if (n < 0 || n >= access->FieldCount(cell->rec.file, cell->rec.block, false)) return nullptr;
  int base = BaseType(access->FieldType(cell->rec.file, cell->rec.block, false, n));
  if (base != want) return nullptr;
  return access->FieldPtr(cell->rec.file, cell->rec.block, false, n, cell->rec.image);
}

// The longint field number n of the record in cell, read through the
// dictionary's own field table as plain_field reads it: null unless the
// cell is a record of a register with an image, the table may be read
// directly, and the field's stored form is a longint.
inline void* longint_field(const stack_atom* cell, int n) {
  if (cell->type != STYP_RECORD || !cell->rec.image || !cell->rec.file) return nullptr;
  const FileDesc2* file = cell->rec.file;
  const RecordAccess* access = GetRecordAccess();
  if (!access || !access->dictionaryFields || n < 0 || n >= file->fieldCount) return nullptr;
  const FieldDesc* fields = FileFields(file);
  if (!fields || BaseType(fields[n].type) != M4Long) return nullptr;
  return static_cast<char*>(cell->rec.image) + fields[n].fo;
}

// Whether n more cells fit: the sequences a fused instruction stands for
// push that many before they pop, and report a full stack when they don't.
inline bool room_for(const glExecType* exec, int n) { return exec->stackSz <= kStackBytes - 1 - 48 * (n - 1); }

// The element of a longint array read in place: false when the array has no
// buffer or the index is outside it (the general path then reports it).
inline bool longint_element(const stack_atom* a, int32_t index, int32_t* out) {
  const void* buffer = a->arr.buffer;
  if (!buffer || buffer == kNoArrayBuffer || index < 0 || index >= m4blocksize(buffer) / 4) return false;
  std::memcpy(out, static_cast<const char*>(buffer) + int64_t(index) * 4, 4);
  return true;
}

// The dispatch byte at pc and the three after it as one word, the
// dispatch byte lowest (the dispatch bytes end in three bytes of padding,
// so every start has a whole word). The loop loads it once per
// instruction: the dispatch takes the lowest byte, and a fused
// instruction finds its record's index (vm/m4verify.h) in the other three
// without a second load that would wait for the first.
inline uint32_t dispatch_word(const uint8_t* ops, int32_t pc) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t word;
    std::memcpy(&word, ops + pc, 4);
    return word;
  }
  return uint32_t(ops[pc]) | uint32_t(ops[pc + 1]) << 8 | uint32_t(ops[pc + 2]) << 16 | uint32_t(ops[pc + 3]) << 24;
}

// A register operand's value and a register result's store (QslRegOp):
// 32 bits at off from the kind's base.
inline int32_t reg_value(const char* base, int16_t off) {
  int32_t x;
  std::memcpy(&x, base + off, 4);
  return x;
}
inline void reg_store(char* base, int16_t off, int32_t x) { std::memcpy(base + off, &x, 4); }
static_assert(kRegStackLimit == kStackBytes - 1 - 48 * (kRegTemps - 1), "room for a group's temporaries");

// The decoded record of the fused instruction whose dispatch word is word.
inline const QslDecoded& decoded_here(const QslDecoded* dec, uint32_t word) { return dec[word >> 8]; }

// The record of the fused call whose dispatch word is word.
inline const QslDecodedCall& call_here(const QslDecodedCall* calls, uint32_t word) { return calls[word >> 8]; }

// The instruction loop for verified code. The verifier guarantees that
// every instruction's operands lie inside the part and that every jump
// and call lands on an instruction start, so nothing here checks the code
// position; positions that come from elsewhere (a return, a call into
// another part, a general instruction that moved pc) are looked up in the
// part's instruction starts, and anything not found there goes on in the
// checked loop. Dispatch reads the part's dispatch bytes, where fused
// instructions stand for frequent sequences (vm/m4verify.h); operands are
// read from the code. Each instruction first tries its fast form on plain
// numbers; otherwise the general instruction runs with the position
// written back to the context.
// Placed on a cache line's start: its loops' branches and jump targets
// then lie where they lay, whatever the size of the code linked before
// it (a shift of half a line cost the tight loops up to a tenth).
__attribute__((aligned(64))) bool interp_verified(m4vmenv* env, glExecType* exec, int budget, unsigned char* abortFlag,
                     const QslVerified* verified) {
  const unsigned char* base = exec->codeBase;
  const uint8_t* ops = verified->ops.data();
  const QslDecoded* dec = verified->decoded.data();
  const QslDecodedCall* calls = verified->calls.data();
  const QslRegOp* rops = verified->regOps.data();
  // The register groups' temporaries and the running group's block marker.
  int32_t regTemps[kRegTemps];
  char* blk = nullptr;
  const QslRegOp* rp = nullptr;  // the running register operation
  int32_t regWay = 0;            // where a group goes on (QslRegOp::next)
  int regPcAt = 0;               // the offset of that way's code offset in the way record
  int32_t pc = exec->pc;
  FrameView fv = frame_view(exec);
  int left = budget;  // instructions left in this slice
  uint8_t op = 0;
  uint32_t word = 0;  // the dispatch word of the running instruction
#if defined(__GNUC__)
  // Direct threading: each instruction jumps straight to the next one,
  // through a table of 256 labels indexed by the dispatch byte itself, so
  // that a dispatch is one load from the table after the byte's. The
  // labels in the order of the forms are static; the table by byte is
  // filled from them once per process (a run, a call-in, costs one load
  // to see that it is).
  static void* const kLabels[] = {
      &&op_general,
#define QSL_FORM_LABEL(number, label) &&label,
      QSL_FAST_FORMS(QSL_FORM_LABEL)
#undef QSL_FORM_LABEL
  };
  static void* byByte[256];
  static std::atomic<bool> byByteReady{false};
  if (!byByteReady.load(std::memory_order_acquire)) {
    static std::mutex fillLock;
    std::lock_guard<std::mutex> hold(fillLock);
    if (!byByteReady.load(std::memory_order_relaxed)) {
      for (int b = 0; b < 256; b++) byByte[b] = kLabels[kForms.of[b]];
      byByteReady.store(true, std::memory_order_release);
    }
  }
#define VM_CASE(label, number) label:
#define VM_NEXT()                        \
  do {                                   \
    if (--left < 0) goto slice_end;      \
    word = dispatch_word(ops, pc++);     \
    goto *byByte[uint8_t(word)];         \
  } while (0)
// The same when word already holds the dispatch word at pc.
#define VM_NEXT_LOADED()                 \
  do {                                   \
    if (--left < 0) goto slice_end;      \
    pc++;                                \
    goto *byByte[uint8_t(word)];         \
  } while (0)
#else
#define VM_CASE(label, number) \
  case number:                 \
  label:
#define VM_NEXT() goto next
#define VM_NEXT_LOADED() goto next_loaded
#endif
// A Goto that follows is taken at once (loops end in one): it counts as
// its own instruction. Leaves the dispatch word at the new pc in word.
#define VM_FOLLOW_GOTO()                                                 \
  do {                                                                   \
    if (ops[pc] == kOpGoto && left > 0) {                                \
      pc = int32_t(uint32_t(pc + 5) + uint32_t(be32_at(base + pc + 1))); \
      left--;                                                            \
    }                                                                    \
    word = dispatch_word(ops, pc);                                       \
  } while (0)

// The same after a decoded sequence, whose record knows the Goto and the
// dispatch word where it goes: the next dispatch then waits for one load
// (the record's), not for a chain of three.
#define VM_FOLLOW(d, past)              \
  do {                                  \
    if ((d).follow >= 0 && left > 0) {  \
      pc = (d).follow;                  \
      word = (d).followWord;            \
      left--;                           \
    } else {                            \
      pc += (d).length + (past);        \
      word = (d).nextWord;              \
    }                                   \
  } while (0)
#define VM_FOLLOW_DECODED(d) VM_FOLLOW(d, -1)

// After a decoded sequence that stored into the variable of the Put Var
// that follows it: on past that Put Var, or to the Goto after it, which
// the record knows.
#define VM_FOLLOW_PUT(d) VM_FOLLOW(d, 3)

// After a decoded sequence that pushed its result, at pc just past it:
// the record knows the dispatch word there unless a Put Var follows.
#define VM_NEXT_PUSHED(d)                                   \
  do {                                                      \
    word = (d).put ? dispatch_word(ops, pc) : (d).nextWord; \
    VM_NEXT_LOADED();                                       \
  } while (0)

// After a statement, a routine often returns: the return reached by a
// direct branch, past the tests for the other inline built-ins. Word holds the dispatch word at pc (a VM_FOLLOW_ macro
// left it there).
#define VM_NEXT_TO_RETURN()                                                     \
  do {                                                                          \
    if (uint8_t(word) == kOpInline && base[pc + 1] == kInReturn && left > 0) { \
      left--;                                                                   \
      pc++;                                                                     \
      op = kOpInline;                                                           \
      goto in_return;                                                           \
    }                                                                           \
    VM_NEXT_LOADED();                                                           \
  } while (0)

// After a step that ends a loop round, the loop's test usually comes
// next: reached by a direct branch, which predicts better than the shared
// dispatch would. Word holds the dispatch word at pc, as above.
#define VM_NEXT_TO_TEST()               \
  do {                                  \
    if (left > 0) {                     \
      op = uint8_t(word);               \
      if (op == kFuseVarVarCmpJump) {   \
        left--;                         \
        pc++;                           \
        goto fuse_var_var_cmp_jump;     \
      }                                 \
      if (op == kFuseVarConstCmpJump) { \
        left--;                         \
        pc++;                           \
        goto fuse_var_const_cmp_jump;   \
      }                                 \
    }                                   \
    VM_NEXT_LOADED();                   \
  } while (0)

// The register operations (QslRegOp): one form for each kind of operand
// and result, F a frame cell, T a temporary, K a constant.
#define REG_OPS(Y) Y(add, kRegAdd) Y(sub, kRegSub) Y(mul, kRegMul) Y(sat_add, kRegSatAdd) \
  Y(sat_sub, kRegSatSub) Y(sat_mul, kRegSatMul) Y(mod, kRegMod) Y(move, kRegMove) Y(cmp, kRegCmp)   \
  Y(step_cmp, kRegStepCmp) Y(elem_get, kRegElemGet) Y(elem_put, kRegElemPut) Y(field_get, kRegFieldGet) \
  Y(field_put, kRegFieldPut)
#define REG_KINDS(X, N, E)                                                                          \
  X(N, E, F, F, F) X(N, E, F, F, T) X(N, E, F, T, F) X(N, E, F, T, T) X(N, E, F, K, F) X(N, E, F, K, T) \
  X(N, E, T, F, F) X(N, E, T, F, T) X(N, E, T, T, F) X(N, E, T, T, T) X(N, E, T, K, F) X(N, E, T, K, T) \
  X(N, E, K, F, F) X(N, E, K, F, T) X(N, E, K, T, F) X(N, E, K, T, T) X(N, E, K, K, F) X(N, E, K, K, T)
#define REG_GET_F(off) reg_value(blk, off)
#define REG_GET_T(off) reg_value(reinterpret_cast<const char*>(regTemps), off)
#define REG_GET_K(off) int32_t(off)
#define REG_PUT_F(off, value) reg_store(blk, off, value)
#define REG_PUT_T(off, value) reg_store(reinterpret_cast<char*>(regTemps), off, value)
#define REG_BODY_add(D) REG_PUT_##D(rp->d, int32_t(uint32_t(x) + uint32_t(y))); REG_END();
#define REG_BODY_sub(D) REG_PUT_##D(rp->d, int32_t(uint32_t(x) - uint32_t(y))); REG_END();
#define REG_BODY_mul(D) REG_PUT_##D(rp->d, int32_t(uint32_t(x) * uint32_t(y))); REG_END();
#define REG_BODY_sat_add(D) REG_PUT_##D(rp->d, saturated(int64_t(x) + int64_t(y))); REG_END();
#define REG_BODY_sat_sub(D) REG_PUT_##D(rp->d, saturated(int64_t(x) - int64_t(y))); REG_END();
#define REG_BODY_sat_mul(D) REG_PUT_##D(rp->d, saturated(int64_t(x) * int64_t(y))); REG_END();
#define REG_BODY_mod(D) REG_PUT_##D(rp->d, remainder_of(x, y)); REG_END();
#define REG_BODY_move(D) (void)y; REG_PUT_##D(rp->d, x); REG_END();
/* A comparison's way: on to its next group when the test holds, else
   the group's other way with the unrun instructions refunded. */
#define REG_BRANCH(COND)                 \
  if (COND) {                            \
    regWay = rp->next;                   \
    regPcAt = 0;                         \
  } else {                               \
    left += rp->refund;                  \
    regWay = QslRegWayAfter(rp).alt;     \
    regPcAt = 8;                         \
  }                                      \
  goto reg_go;
#define REG_BODY_cmp(D) REG_BRANCH(truth_of(rp->truth, x, y))
#define REG_BODY_step_cmp(D)                                               \
  {                                                                        \
    const int32_t s = int32_t(uint32_t(REG_GET_##D(rp->d)) + uint32_t(y)); \
    REG_PUT_##D(rp->d, s);                                                 \
    REG_BRANCH(truth_of(rp->truth, s, x))                                  \
  }
/* An element of a longint array local read or written in place, the
   bound checked as Get and Put Arr. Var's fast forms check it; anything
   else gives the statement back to its instructions (reg_elements_back).
   The builder makes these forms with the array's offset as a constant
   (elem_get) or a frame offset (elem_put) only. */
#define REG_BODY_elem_get(D)                                                                      \
  {                                                                                               \
    const stack_atom* cell = reinterpret_cast<const stack_atom*>(blk + y);                        \
    int32_t element;                                                                              \
    if (cell->type != STYP_ARR || cell->arr.elemType != STYP_LONGINT || !longint_element(cell, x, &element)) \
      goto reg_elements_back;                                                                     \
    REG_PUT_##D(rp->d, element);                                                                  \
    REG_END();                                                                                    \
  }
#define REG_BODY_elem_put(D)                                                                         \
  {                                                                                                  \
    stack_atom* cell = reinterpret_cast<stack_atom*>(blk + rp->d);                                   \
    if (cell->type != STYP_ARR || cell->arr.elemType != STYP_LONGINT || cell->arr.buffer == kNoArrayBuffer) \
      goto reg_elements_back;                                                                        \
    void* buffer = cell->arr.buffer;                                                                 \
    const int32_t count = buffer ? m4blocksize(buffer) / 4 : 0;                                      \
    if (x >= 0 && x < count)                                                                         \
      std::memcpy(static_cast<char*>(buffer) + int64_t(x) * 4, &y, 4);                               \
    else if (x != count || !AppendArrLongint(&cell->arr.buffer, x, y))                               \
      goto reg_elements_back;                                                                        \
    REG_END();                                                                                       \
  }
/* A longint field of a record local read or written in place where
   longint_field finds it; anything else gives the statement back to its
   instructions, as for elements. The builder makes these forms with the
   record's offset as a constant (field_get) or a frame offset (field_put)
   and the field's number as a constant. */
#define REG_BODY_field_get(D)                                                             \
  {                                                                                       \
    const void* field = longint_field(reinterpret_cast<const stack_atom*>(blk + x), y);   \
    if (!field) goto reg_elements_back;                                                   \
    int32_t value;                                                                        \
    std::memcpy(&value, field, 4);                                                        \
    REG_PUT_##D(rp->d, value);                                                            \
    REG_END();                                                                            \
  }
#define REG_BODY_field_put(D)                                                             \
  {                                                                                       \
    void* field = longint_field(reinterpret_cast<const stack_atom*>(blk + rp->d), y);     \
    if (!field) goto reg_elements_back;                                                   \
    std::memcpy(field, &x, 4);                                                            \
    REG_END();                                                                            \
  }
#define REG_HANDLER(N, E, A, B, D)                                           \
  reg_##N##_##A##B##D : {                                                    \
    const int32_t x = REG_GET_##A(rp->a), y = REG_GET_##B(rp->b);           \
    REG_BODY_##N(D)                                                          \
  }
#define REG_HANDLERS_OF(N, E) REG_KINDS(REG_HANDLER, N, E)
#if defined(__GNUC__)
#define REG_LABEL(N, E, A, B, D) &&reg_##N##_##A##B##D,
#define REG_LABELS_OF(N, E) REG_KINDS(REG_LABEL, N, E)
  static void* const kRegLabels[kRegForms] = {REG_OPS(REG_LABELS_OF)};
#undef REG_LABEL
#undef REG_LABELS_OF
#define REG_DISPATCH() goto* kRegLabels[rp->code]
#else
#define REG_DISPATCH() goto reg_switch
#endif
// The next operation's place comes from a branch on last, not from
// arithmetic on it: the place then waits for no load.
#define REG_END()                  \
  do {                             \
    if (rp->last == 0) {           \
      rp++;                        \
      REG_DISPATCH();              \
    }                              \
    if (rp->last == 2) {           \
      rp += 2;                     \
      REG_DISPATCH();              \
    }                              \
    regWay = rp->next;             \
    regPcAt = 0;                   \
    goto reg_go;                   \
  } while (0)

  VM_NEXT();
#if !defined(__GNUC__)
reg_switch: {
  enum : uint8_t { kind_F = kRegFrame, kind_T = kRegTemp, kind_K = kRegConst };
#define REG_CASE(N, E, A, B, D) \
  case QslRegForm(E, kind_##A, kind_##B, kind_##D): goto reg_##N##_##A##B##D;
#define REG_CASES_OF(N, E) REG_KINDS(REG_CASE, N, E)
  switch (rp->code) {
    REG_OPS(REG_CASES_OF)
    default: goto op_general;
  }
#undef REG_CASE
#undef REG_CASES_OF
}
next:
  word = dispatch_word(ops, pc);
next_loaded:
  if (--left < 0) goto slice_end;
  pc++;
  op = uint8_t(word);
  switch (op) {
#endif
  VM_CASE(op_byte, kOpByte)
    if (exec->stackSz <= kStackBytes - 1) {
      stack_atom* c = room_for_push(exec);
      fresh_cell(c, STYP_INT);
      c->ival = base[pc++];
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(op_integer, kOpInteger)
    if (exec->stackSz <= kStackBytes - 1) {
      stack_atom* c = room_for_push(exec);
      fresh_cell(c, STYP_INT);
      c->ival = int16_t(uint16_t(base[pc] << 8 | base[pc + 1]));
      pc += 2;
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(op_string, kOpString)
    // A text constant of the code pushed where it lies (the verifier saw
    // its bytes inside the code area).
    if (exec->stackSz <= kStackBytes - 1) {
      const int n = base[pc];
      if (n <= kInlineStrMax) {
        // An inline text: its head (a string, flag 1) and bytes written
        // here, as Push_bytes would leave them.
        stack_atom* c = room_for_push(exec);
        uint64_t head = uint16_t(STYP_STR) | uint64_t(1) << 16;
        if constexpr (std::endian::native == std::endian::big) head = uint64_t(STYP_STR) << 48 | uint64_t(1) << 32;
        std::memcpy(static_cast<void*>(c), &head, sizeof head);
        PutInlineStr(base + pc + 1, n, c);
        pc += 1 + n;
        VM_NEXT();
      }
      Push_bytes(reinterpret_cast<const char*>(base + pc + 1), n, exec);
      if (exec->runError) return true;
      pc += 1 + n;
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(op_push_zero, kOpPushZero)
    if (exec->stackSz <= kStackBytes - 1) {
      stack_atom* c = room_for_push(exec);
      fresh_cell(c, STYP_INT);
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(op_get_var, kOpGetVar) {
    stack_atom* cell = var_cell(exec, fv, base + pc);
    if (fast_get_var(exec, base + pc, cell)) {
      pc += 3;
      VM_NEXT();
    }
    if (base[pc] == STYP_STR && cell && cell->type == STYP_STR && exec->stackSz <= kStackBytes - 1) {
      // A text variable (a plain cell: neither bound nor a reference).
      // Followed by a Byte and left or right of it, only the part is
      // pushed, taken from the variable's text: no copy of the whole.
      // The dispatch bytes say the two follow (the Byte's two bytes on
      // is the Inline's start; past the code's end they are 0).
      if (ops[pc + 3] == kOpByte && ops[pc + 5] == kOpInline && left >= 2 &&
          (base[pc + 6] == kInLeft || base[pc + 6] == kInRight)) {
        int len = 0;
        const char* t = StrText(cell, &len);
        const int k = base[pc + 4];
        if (base[pc + 6] == kInLeft || len <= 255) {
          int from = 0, n;
          if (base[pc + 6] == kInLeft) {
            n = k > 0 ? utf8_steplen(t, k, len) : 0;
          } else {
            from = utf8_right_from(t, k, len);
            n = len - from;
          }
          Push_bytes(t + from, n, exec);
          left -= 2;  // the three count as their instructions
          pc += 7;
          VM_NEXT();
        }
      }
      Push_stack_str(cell, exec);
      pc += 3;
      VM_NEXT();
    }
    if (cell && cell->type == base[pc] && plain_value(cell->type)) {
      // A value variable of its own type (neither bound nor a reference):
      // its cell copied as it is, as the general Get Var does.
      if (stack_atom* c = room_for_push(exec)) {
        std::memcpy(static_cast<void*>(c), cell, sizeof *c);
        c->flag = 0;
        pc += 3;
        VM_NEXT();
      }
    }
    if (base[pc] == STYP_RECORD && cell && cell->type == STYP_RECORD) {
      // A record variable of the frame, as every record built-in takes
      // it: a pointer to the variable, as the general Get Var pushes it.
      if (stack_atom* c = room_for_push(exec)) {
        std::memset(static_cast<void*>(c), 0, sizeof *c);
        c->type = STYP_RECPTR;
        c->ref = cell;
        pc += 3;
        VM_NEXT();
      }
    }
    op = kOpGetVar;  // also the way back of the fused forms below
    goto op_general;
  }
  VM_CASE(op_put_var, kOpPutVar) {
    stack_atom* cell = var_cell(exec, fv, base + pc);
    if (fast_put_var(exec, base + pc, cell)) {
      pc += 3;
      VM_NEXT();
    }
    if (base[pc] == STYP_STR && cell && cell->type == STYP_STR && exec->stackSz > 96 &&
        exec->top->type == STYP_STR && cell != exec->top) {
      // A text on top into a text variable (a plain cell), then popped.
      int len = 0;
      const char* text = StrText(exec->top, &len);
      Put_str(reinterpret_cast<const unsigned char*>(text), len, cell);
      Pop_nul(exec);
      pc += 3;
      VM_NEXT();
    }
    if (base[pc] == STYP_VAL && cell && cell->type == STYP_VAL && exec->stackSz > 96 && cell != exec->top &&
        (exec->top->type == STYP_VAL || plain_integer(exec->top->type))) {
      // A value or a plain integer on top into a value variable, then
      // popped (neither owns anything).
      const stack_atom* top = exec->top;
      if (top->type == STYP_VAL) cell->val = top->val;
      else SetM4IntVal(&cell->val, integer_of(top));
      exec->top--;
      exec->stackSz -= 48;
      pc += 3;
      VM_NEXT();
    }
    goto op_general;
  }
  VM_CASE(fuse_get_local, kFuseGetLocal)
    // A proved local (vm/m4verify.h): its cell read without checks.
    if (exec->stackSz <= kStackBytes - 1) {
      const stack_atom* cell = proved_cell(fv, base[pc + 1], int8_t(base[pc + 2]));
      const uint8_t t = base[pc];
      stack_atom* c = room_for_push(exec);
      if (t == STYP_LONGINT) {
        *c = *cell;
        c->flag = 0;
      } else {
        fresh_cell(c, stack_type(t));
        c->ival = cell->ival;
      }
      pc += 3;
      VM_NEXT();
    }
    op = kOpGetVar;
    goto op_general;
  VM_CASE(fuse_put_local, kFusePutLocal)
    // A plain integer on top into a proved local.
    if (exec->stackSz > 96 && plain_integer(exec->top->type)) {
      stack_atom* cell = proved_cell(fv, base[pc + 1], int8_t(base[pc + 2]));
      if (base[pc] == STYP_LONGINT) cell->lval = integer_of(exec->top);
      else cell->ival = exec->top->ival;
      exec->top--;
      exec->stackSz -= 48;
      pc += 3;
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(fuse_reg_group, kFuseRegGroup)
    // A register group (vm/m4verify.h): whole, when the slice and the
    // stack have room for what it stands for; else its first instruction (a Get Var or a Get Field) runs.
    rp = rops + (word >> 8);
    if (left + 1 >= rp->count && exec->stackSz <= kRegStackLimit) {
      left += 1 - rp->count;
      blk = reinterpret_cast<char*>(fv.scopes[rp->scope]);
      REG_DISPATCH();
    }
    op = base[pc - 1];
    if (op == kOpGetField) goto op_get_field;
    goto op_get_var;
  // The register operations: each reads its operands, stores its result,
  // and goes on with the group's next operation, or where the group goes
  // on after its last.
  REG_OPS(REG_HANDLERS_OF)
reg_go:
  // On at another group of the same block (the marker holds) when it
  // starts there and the slice has room for it, else at the code offset
  // in the dispatch bytes (the way record's). The stack is as the first
  // group found it.
  if (regWay >= 0) {
    const QslRegOp* n = rops + regWay;
    if (left >= n->count) {
      left -= n->count;
      rp = n;
      REG_DISPATCH();
    }
  }
  std::memcpy(&pc, reinterpret_cast<const char*>(rp + 1) + regPcAt, 4);
  VM_NEXT();
reg_elements_back: {
  // The statement of the element or field operation at rp has stored
  // nothing yet (a statement stores only with its last operation): its
  // instructions run one by one from its start (a Get Var or a Get
  // Field), and the slice gets back the instructions of it and of the
  // statements after it that the group took but did not run.
  int32_t start = -1, unrun = 0;
  for (const QslRegOp* q = rp;; q++) {
    if (q->last == 0) continue;
    const QslRegWay w = QslRegWayAfter(q);
    if (start < 0) start = w.alt;
    unrun += w.count;
    if (q->last != 2) break;
    q++;  // the way record
  }
  left += unrun - 1;
  pc = start + 1;
  op = base[start];
  if (op == kOpGetField) goto op_get_field;
  goto op_get_var;
}
  VM_CASE(op_long_op, kOpLongOp)
    if (fast_long_op(exec, base[pc])) {
      pc++;
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(op_int_op, kOpIntOp)
    if (fast_int_op(exec, base[pc])) {
      pc++;
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(op_real_op, kOpRealOp)
    if (fast_real_op(exec, base[pc])) {
      pc++;
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(op_inline, kOpInline)
    if (base[pc] == kInMod && fast_mod(exec)) {
      pc++;
      VM_NEXT();
    }
    if (base[pc] == kInMid || base[pc] == kInLeft || base[pc] == kInRight || base[pc] == kInLen) {
      // The text built-ins that change no frame, without the general
      // dispatch; their errors end the run as there.
      exec->pc = pc + 1;
      inline_builtin(exec, base[pc]);
      if (exec->runError) return true;
      pc++;
      VM_NEXT();
    }
    if (base[pc] == kInReturn) {
    in_return:
      // The return itself, without the general dispatch: when everything
      // it unwinds is a plain number (nothing to release) and it returns
      // into a script frame, the cells, the marker and the frame go here.
      // First the return of a fused call into its verified caller from
      // the block its routine opened with (its serial still innermost):
      // the frame knows where the marker is and where the caller goes on.
      if (CallFrame* const f = exec->frames + exec->frameCount;
          f->returnsVerified && exec->frameCount > 1 && f->codeBase == base && exec->markerHead &&
          f->entrySerial == exec->markerHead->dv.serial && !f[-1].checkedOnly) {
        stack_atom* const marker = exec->markerHead;
        stack_atom* const below = marker - 1 - marker->dv.argCount;
        bool plain = true;
        for (const stack_atom* c = exec->top; c != marker && plain; c--) plain = plain_number(c->type);
        for (const stack_atom* c = marker - 1; c != below && plain; c--) plain = plain_number(c->type);
        if (plain) {
          exec->markerHead = marker->dv.prev ? marker->dv.prev : exec->stackBase + 1;
          exec->top = below;
          exec->stackSz = int32_t(below - exec->stackBase + 1) * 48;
          exec->codeLevel = f->level;
          exec->frameCount--;
          // The marker is the fused call's own (its serial is the frame's):
          // it holds the dispatch word where the caller goes on.
          word = marker->dv.resume;
          pc = f->pc;
          fv.scopes = f[-1].scope;
          VM_NEXT_LOADED();
        }
      }
      FastReturn done = fast_return(exec, base);
      if (done == kReturnedHere) {
        pc = exec->pc;
        fv.scopes = exec->frames[exec->frameCount].scope;
        VM_NEXT();
      }
      if (done == kReturnedToScript) {
        pc = exec->pc;
        goto resume;
      }
      if (done == kReturnedToExit) return true;
      exec->pc = pc + 1;
      if (Pop_dv(1, exec) || exec->runError) return true;
      pc = exec->pc;
      goto resume;
    }
    if (base[pc] == kInTrue || base[pc] == kInFalse) {
      // The boolean constants (record built-ins take them as arguments),
      // tested after the return, which every call ends with.
      if (stack_atom* c = room_for_push(exec)) {
        fresh_cell(c, STYP_BOOL);
        c->ival = base[pc] == kInTrue;
        pc++;
        VM_NEXT();
      }
    }
    goto op_general;
  VM_CASE(op_str_op, kOpStrOp)
    // Text operators (they change no frame) without the general dispatch;
    // their errors end the run as there.
    exec->pc = pc + 1;
    str_op(exec, base[pc]);
    if (exec->runError) return true;
    pc++;
    VM_NEXT();
  VM_CASE(op_keyword, kOpKeyword)
    if (base[pc] == kKwToLong && fast_to_long(exec)) {
      pc++;
      VM_NEXT();
    }
    if (base[pc] == kKwToStr && exec->stackSz > 96 && plain_integer(exec->top->type)) {
      // A join that follows (text & number) takes the digits straight
      // into the text: the Text Operator is done with the conversion.
      if (pc + 2 < exec->codeEnd && base[pc + 1] == kOpStrOp && base[pc + 2] == kOpConcat && Concat_str_int(exec)) {
        pc += 3;
        left--;  // the join counts as its own instruction
        VM_NEXT();
      }
      // The conversion of a plain integer to text: its digits inline.
      Cvt_str(exec);
      pc++;
      VM_NEXT();
    }
    if (base[pc] >= kKwToInt && base[pc] <= kKwToUlong64) {
      // Any other conversion changes the top cell only: run here, without
      // the general dispatch; its errors end the run as there.
      exec->pc = pc + 1;
      keyword(exec, base[pc]);
      if (exec->runError) return true;
      pc++;
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(op_val_op, kOpValOp)
    if (pc + 2 < exec->codeEnd && base[pc + 1] == kOpKeyword && base[pc + 2] == kKwToLong &&
        fast_whole_val_to_long(exec, base[pc])) {
      pc += 3;
      left--;  // the conversion counts as its own instruction
      VM_NEXT();
    }
    goto op_val;
  VM_CASE(op_val, kOpVal)
    // A decimal constant and the decimal operators touch the data stack
    // only: run by their own routines without the general dispatch, the
    // code position in the context while they read their operands.
    exec->pc = pc;
    ValueInstruction(base[pc - 1], exec);
    if (exec->runError) return true;
    pc = exec->pc;
    VM_NEXT();
  VM_CASE(op_goto, kOpGoto)
    pc = int32_t(uint32_t(pc + 4) + uint32_t(be32_at(base + pc)));
    VM_NEXT();
  VM_CASE(op_goto_if_false, kOpGotoIfFalse)
    if (exec->stackSz > 96 && plain_number(exec->top->type)) {
      int32_t off = be32_at(base + pc);
      pc += 4;
      int16_t v = exec->top->ival;
      exec->top--;
      exec->stackSz -= 48;
      if (v == 0) pc = int32_t(uint32_t(pc) + uint32_t(off));
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(op_call, kOpCall)
    // A script call into the same part with a free frame.
    if (exec->frameCount < kMaxFrames) {
      int32_t off = be32_at(base + pc);
      exec->pc = pc + 4;
      do_push_code_pointer(exec);
      mark_script_call(exec);
      fv = frame_view(exec);
      pc = int32_t(uint32_t(pc + 4) + uint32_t(off));
      if (*abortFlag) {
        exec->pc = pc;
        return true;
      }
      // A routine body opens with its block: reached by a direct branch.
      if (ops[pc] == kOpMakeBlock && left > 0) {
        left--;
        pc++;
        op = kOpMakeBlock;
        goto op_make_block;
      }
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(fuse_call_block, kFuseCallBlock) {
    // A script call whose callee opens with a block of plain numbers: the
    // return frame, the block marker and the declared cells laid out from
    // the record, as Call and Make Block would lay them out; the budget
    // counts both. Anything that either would not take as its fast form
    // (no free frame, no room, too few arguments above the last marker,
    // the slice ending between the two) goes through the Call as before.
    const QslDecodedCall& c = call_here(calls, word);
    stack_atom* prev = exec->markerHead ? exec->markerHead : exec->stackBase + 1;
    if (exec->frameCount < kMaxFrames && left > 0 && prev + c.argc <= exec->top && room_for(exec, 1 + c.cells) &&
        !*abortFlag) {
      exec->frameCount++;
      CallFrame& f = exec->frames[exec->frameCount];
      f.codeBase = base;
      f.pc = pc + 4;
      f.level = exec->codeLevel;
      f.codeEnd = exec->codeEnd;
      f.checkedOnly = 0;
      f.returnsVerified = 1;
      f.pushed = 1;
      for (stack_atom*& s : f.scope) s = nullptr;
      stack_atom* marker = lay_out_plain_block(exec, f, c, prev);
      marker->dv.resume = dispatch_word(ops, pc + 4);
      f.entrySerial = marker->dv.serial;
      fv.scopes = f.scope;
      pc = c.body;
      left--;
      if (!call_args_hold(verified, c, marker)) {
        f.checkedOnly = 1;
        exec->pc = pc;
        goto resume;
      }
      word = c.bodyWord;
      VM_NEXT_LOADED();
    }
    op = kOpCall;
    goto op_call;
  }
  VM_CASE(op_pop_null, kOpPopNull)
    if (exec->stackSz > 96 && plain_number(exec->top->type)) {
      exec->top--;
      exec->stackSz -= 48;
      VM_NEXT();
    }
    goto op_general;
  VM_CASE(op_make_var, kOpMakeVar) {
    // A result cell of a plain number.
    uint8_t t = base[pc];
    if (plain_number(int16_t(t)) && exec->stackSz <= kStackBytes - 1) {
      // As init_stack_atom makes it: zero, a longint blank (-1).
      stack_atom* c = room_for_push(exec);
      fresh_cell(c, stack_type(t));
      if (t == STYP_LONGINT) c->lval = -1;
      pc++;
      VM_NEXT();
    }
    goto op_general;
  }
  VM_CASE(fuse_make_var_arg, kFuseMakeVarArg) {
    // A call's result cell of a plain number, then its argument as the
    // sequence after it computes it (one variable with a constant or
    // another variable), pushed as Make Var's and the sequence's fast
    // forms push them; the budget counts all four. The argument is read
    // with the result cell on the stack, as the sequence reads it.
    // Anything either would not take runs as the Make Var.
    const uint8_t t = base[pc];
    const uint32_t argWord = dispatch_word(ops, pc + 1);
    const QslDecoded& d = decoded_here(dec, argWord);
    if (room_for(exec, 3) && left >= 3) {
      stack_atom* c = room_for_push(exec);
      fresh_cell(c, stack_type(t));
      if (t == STYP_LONGINT) c->lval = -1;
      const bool twoVars = uint8_t(argWord) == kFuseVarVarOp;
      stack_atom* x = integer_var(exec, fv, d.var[0]);
      stack_atom* y = x && twoVars ? integer_var(exec, fv, d.var[1]) : x;
      if (y) {
        const int32_t a = family_value(d.family, x);
        const int32_t b = twoVars ? family_value(d.family, y) : family_const(d.family, d.k);
        push_family(exec, d.family, d.op, a, b);
        pc += 1 + d.length;
        left -= 3;
        word = d.nextWord;
        VM_NEXT_LOADED();
      }
      // The result cell goes again: the Make Var runs as its own.
      exec->top--;
      exec->stackSz -= 48;
    }
    op = kOpMakeVar;
    goto op_make_var;
  }
  VM_CASE(op_make_block, kOpMakeBlock) {
    // A block whose declarations are all plain numbers: its marker and
    // cells pushed here.
    uint8_t scope = base[pc], argc = base[pc + 1];
    int32_t q = pc + 2;
    int cells = 0;
    while (base[q] != 0) {
      if (!plain_number(int16_t(base[q])) || base[q + 1] || base[q + 2] || base[q + 3]) goto op_general;
      q += 4;
      cells++;
    }
    stack_atom* prev = exec->markerHead ? exec->markerHead : exec->stackBase + 1;
    if (exec->frameCount < 1 || prev + argc > exec->top || !room_for(exec, 1 + cells)) goto op_general;
    stack_atom* marker = room_for_push(exec);
    fresh_cell(marker, STYP_DV);
    marker->dv.argCount = argc;
    marker->dv.prev = prev;
    marker->dv.serial = ++exec->markerSerial;
    exec->markerHead = marker;
    exec->frames[exec->frameCount].scope[scope] = marker;
    for (int32_t d = pc + 2; d < q; d += 4) init_stack_atom(room_for_push(exec), stack_type(base[d]));
    const int32_t block = pc - 1;
    pc = q + 1;
    if (!block_args_hold(verified, block, marker)) {
      // Arguments of other types than the proved reads take: the frame
      // runs checked, which reports them where they are read.
      exec->frames[exec->frameCount].checkedOnly = 1;
      exec->pc = pc;
      goto resume;
    }
    VM_NEXT();
  }
  VM_CASE(fuse_var_var_cmp_jump, kFuseVarVarCmpJump) {
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* x = integer_var(exec, fv, d.var[0]);
    stack_atom* y = x ? integer_var(exec, fv, d.var[1]) : nullptr;
    if (y && room_for(exec, 2)) {
      bool r = truth_of(d.truth, family_value(d.family, x), family_value(d.family, y));
      left -= 3;  // the sequence counts against the budget as its instructions
      if (!r) {
        pc = d.branch;
        VM_NEXT();
      }
      VM_FOLLOW_DECODED(d);
      VM_NEXT_LOADED();
    }
    goto op_get_var;
  }
  VM_CASE(fuse_var_const_cmp_jump, kFuseVarConstCmpJump) {
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* x = integer_var(exec, fv, d.var[0]);
    if (x && room_for(exec, 2)) {
      bool r = truth_of(d.truth, family_value(d.family, x), family_const(d.family, d.k));
      left -= 3;  // the sequence counts against the budget as its instructions
      if (!r) {
        pc = d.branch;
        VM_NEXT();
      }
      VM_FOLLOW_DECODED(d);
      VM_NEXT_LOADED();
    }
    goto op_get_var;
  }
  VM_CASE(fuse_step_var, kFuseStepVar) {
    // v = v + k or v - k on a variable of the operator's family.
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* x = integer_var(exec, fv, d.var[0]);
    if (x && room_for(exec, 2)) {
      if (d.family == kOpIntOp) x->ival = int16_t(uint16_t(x->ival) + uint16_t(d.step));
      else x->lval = int32_t(uint32_t(x->lval) + uint32_t(d.step));
      left -= 3;  // the sequence counts against the budget as its instructions
      VM_FOLLOW_DECODED(d);
      VM_NEXT_TO_TEST();
    }
    goto op_get_var;
  }
  VM_CASE(fuse_var_var_op, kFuseVarVarOp) {
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* x = integer_var(exec, fv, d.var[0]);
    stack_atom* y = x ? integer_var(exec, fv, d.var[1]) : nullptr;
    if (y && room_for(exec, 2)) {
      int32_t a = family_value(d.family, x), b = family_value(d.family, y);
      if (stack_atom* v = d.put ? integer_var(exec, fv, d.var[2]) : nullptr) {
        store_family(v, d.family, d.op, a, b);
        left -= 3;  // the sequence and the Put Var count as their instructions
        VM_FOLLOW_PUT(d);
        VM_NEXT_TO_RETURN();
      }
      push_family(exec, d.family, d.op, a, b);
      pc += d.length - 1;
      left -= 2;  // the sequence counts against the budget as its instructions
      VM_NEXT_PUSHED(d);
    }
    goto op_get_var;
  }
  VM_CASE(fuse_var_const_op, kFuseVarConstOp) {
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* x = integer_var(exec, fv, d.var[0]);
    if (x && room_for(exec, 2)) {
      int32_t a = family_value(d.family, x), b = family_const(d.family, d.k);
      if (stack_atom* v = d.put ? integer_var(exec, fv, d.var[2]) : nullptr) {
        store_family(v, d.family, d.op, a, b);
        left -= 3;  // the sequence and the Put Var count as their instructions
        VM_FOLLOW_PUT(d);
        VM_NEXT_TO_RETURN();
      }
      push_family(exec, d.family, d.op, a, b);
      pc += d.length - 1;
      left -= 2;  // the sequence counts against the budget as its instructions
      VM_NEXT_PUSHED(d);
    }
    goto op_get_var;
  }
  VM_CASE(fuse_const_long, kFuseConstLong)
    // A constant pushed as a longint.
    if (exec->stackSz <= kStackBytes - 1) {
      int32_t k = 0;
      int32_t at = pc - 1;
      if (base[at] != kOpPushZero) at += const_operand(base + at, &k);
      else at++;
      stack_atom* c = room_for_push(exec);
      fresh_cell(c, STYP_LONGINT);
      c->lval = k;
      pc = at + 2;
      left -= 1;  // the sequence counts against the budget as its instructions
      VM_NEXT();
    }
    op = base[pc - 1];
    goto op_general;
  VM_CASE(fuse_mod_add_long, kFuseModAddLong) {
    // t + mod(x, y) to a longint: the sum of two 32-bit integers is exact
    // as a real, so in integers it saturates exactly as the conversion of
    // the real sum does.
    if (exec->stackSz >= 96 + 3 * 48 && plain_integer(exec->top->type) && plain_integer(exec->top[-1].type) &&
        plain_integer(exec->top[-2].type)) {
      stack_atom* t = exec->top - 2;
      int32_t x = integer_of(exec->top - 1), y = integer_of(exec->top);
      int32_t sum = saturated(int64_t(integer_of(t)) + remainder_of(x, y));
      exec->top = t;
      exec->stackSz -= 96;
      fresh_cell(t, STYP_LONGINT);
      t->lval = sum;
      pc += 5;
      left -= 2;  // the sequence counts against the budget as its instructions
      VM_NEXT();
    }
    op = kOpInline;
    goto op_inline;
  }
  VM_CASE(fuse_var_mod_add_put, kFuseVarModAddPut) {
    // v = t + mod(x, k) on longint v: the sum computed as kFuseModAddLong
    // does, stored as Put Var stores a longint.
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* t = integer_var(exec, fv, d.var[0]);
    stack_atom* x = t ? integer_var(exec, fv, d.var[1]) : nullptr;
    stack_atom* v = x ? longint_var(exec, fv, d.var[2]) : nullptr;
    if (v && room_for(exec, 3) && left >= 7) {
      v->lval = saturated(int64_t(integer_of(t)) + remainder_of(integer_of(x), d.k));
      left -= 7;  // the sequence counts against the budget as its instructions
      VM_FOLLOW_DECODED(d);
      VM_NEXT_LOADED();
    }
    goto op_get_var;
  }
  VM_CASE(fuse_arr_put_var_var, kFuseArrPutVarVar) {
    // a[i] = v on a longint array: stored in place when the element
    // exists, else grown by PutArrArea as Put Arr. Var's fast form does.
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* i = integer_var(exec, fv, d.var[0]);
    stack_atom* v = i ? longint_var(exec, fv, d.var[1]) : nullptr;
    stack_atom* a = v ? longint_array(exec, fv, d.var[2]) : nullptr;
    if (a && a->arr.buffer != kNoArrayBuffer && room_for(exec, 2) && left >= 2) {
      int32_t index = integer_of(i), value = v->lval;
      void* buffer = a->arr.buffer;
      int32_t count = buffer ? m4blocksize(buffer) / 4 : 0;
      if (index >= 0 && index < count) {
        std::memcpy(static_cast<char*>(buffer) + int64_t(index) * 4, &value, 4);
      } else if (index != count || !AppendArrLongint(&a->arr.buffer, index, value)) {
        exec->pc = pc - 1 + d.length;  // growth may log with the call stack
        PutArrArea(&a->arr.buffer, index, &value, 4, STYP_LONGINT, a->arr.file);
      }
      left -= 2;  // the sequence counts against the budget as its instructions
      VM_FOLLOW_DECODED(d);
      VM_NEXT_LOADED();
    }
    goto op_get_var;
  }
  VM_CASE(fuse_var_arr_op_put, kFuseVarArrOpPut) {
    // v = t op a[i] on longints, the element read in place.
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* t = integer_var(exec, fv, d.var[0]);
    stack_atom* i = t ? integer_var(exec, fv, d.var[1]) : nullptr;
    stack_atom* a = i ? longint_array(exec, fv, d.var[2]) : nullptr;
    stack_atom* v = a ? longint_var(exec, fv, base + pc - 1 + kDecodedFourthVar) : nullptr;
    if (v && room_for(exec, 2) && left >= 4) {
      int32_t element;
      if (longint_element(a, integer_of(i), &element)) {
        v->lval = wrapped(d.op, integer_of(t), element);
        left -= 4;  // the sequence counts against the budget as its instructions
        VM_FOLLOW_DECODED(d);
        VM_NEXT_LOADED();
      }
    }
    goto op_get_var;
  }
  VM_CASE(fuse_arr_var_op_put, kFuseArrVarOpPut) {
    // v = a[i] op t on longints, the element read in place.
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* i = integer_var(exec, fv, d.var[0]);
    stack_atom* a = i ? longint_array(exec, fv, d.var[1]) : nullptr;
    stack_atom* t = a ? integer_var(exec, fv, d.var[2]) : nullptr;
    stack_atom* v = t ? longint_var(exec, fv, base + pc - 1 + kDecodedFourthVar) : nullptr;
    if (v && room_for(exec, 2) && left >= 4) {
      int32_t element;
      if (longint_element(a, integer_of(i), &element)) {
        v->lval = wrapped(d.op, element, integer_of(t));
        left -= 4;  // the sequence counts against the budget as its instructions
        VM_FOLLOW_DECODED(d);
        VM_NEXT_LOADED();
      }
    }
    goto op_get_var;
  }
  VM_CASE(fuse_var_const_mod, kFuseVarConstMod) {
    // mod(x, k) on an integer variable and a constant, as Get Var, the
    // constant made a longint and mod's fast form give it: a longint, or
    // straight into the longint variable of a Put Var that follows.
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* x = integer_var(exec, fv, d.var[0]);
    if (x && room_for(exec, 2) && left >= 4) {
      const int32_t r = remainder_of(integer_of(x), d.k);
      const int32_t next = pc - 1 + d.length;
      if (stack_atom* v = d.put ? integer_var(exec, fv, d.var[2]) : nullptr) {
        v->lval = r;
        left -= 4;  // the sequence and the Put Var count as their instructions
        VM_FOLLOW_PUT(d);
        VM_NEXT_TO_RETURN();
      }
      stack_atom* c = room_for_push(exec);
      fresh_cell(c, STYP_LONGINT);
      c->lval = r;
      pc = next;
      left -= 3;  // the sequence counts against the budget as its instructions
      VM_NEXT_PUSHED(d);
    }
    goto op_get_var;
  }
  VM_CASE(fuse_top_var_op, kFuseTopVarOp) {
    // The integer on top op an integer variable, in the operator's family
    // as its fast form computes it: in the top cell, or straight into the
    // variable of a Put Var that follows (the top cell popped).
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* y = integer_var(exec, fv, d.var[0]);
    if (y && exec->stackSz >= 96 + 48 && plain_integer(exec->top->type) && room_for(exec, 1) && left >= 2) {
      stack_atom* a = exec->top;
      const int32_t x = family_value(d.family, a), b = family_value(d.family, y);
      const int32_t next = pc - 1 + d.length;
      stack_atom* v = d.put ? integer_var(exec, fv, d.var[2]) : nullptr;
      if (v && v < a) {
        store_family(v, d.family, d.op, x, b);
        exec->top = a - 1;
        exec->stackSz -= 48;
        left -= 2;  // the sequence and the Put Var count as their instructions
        VM_FOLLOW_PUT(d);
        VM_NEXT_TO_RETURN();
      }
      fresh_cell(a, d.family == kOpIntOp ? STYP_INT : STYP_LONGINT);
      store_family(a, d.family, d.op, x, b);
      pc = next;
      left -= 1;  // the sequence counts against the budget as its instructions
      VM_NEXT_PUSHED(d);
    }
    goto op_get_var;
  }
  VM_CASE(fuse_top_var_real_long, kFuseTopVarRealLong) {
    // The integer on top op an integer variable as a real, made a longint:
    // exact in 64 bits and saturated, as kFuseRealLong computes it; in the
    // top cell, or straight into the longint variable of a Put Var that
    // follows (the top cell popped).
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* y = integer_var(exec, fv, d.var[0]);
    if (y && exec->stackSz >= 96 + 48 && plain_integer(exec->top->type) && room_for(exec, 1) && left >= 3) {
      stack_atom* a = exec->top;
      const int64_t x = integer_of(a), b = integer_of(y);
      const int32_t r = saturated_op(d.op, x, b);
      const int32_t next = pc - 1 + d.length;
      stack_atom* v = d.put ? integer_var(exec, fv, d.var[2]) : nullptr;
      if (v && v < a) {
        v->lval = r;
        exec->top = a - 1;
        exec->stackSz -= 48;
        left -= 3;  // the sequence and the Put Var count as their instructions
        VM_FOLLOW_PUT(d);
        VM_NEXT_TO_RETURN();
      }
      fresh_cell(a, STYP_LONGINT);
      a->lval = r;
      pc = next;
      left -= 2;  // the sequence counts against the budget as its instructions
      VM_NEXT_PUSHED(d);
    }
    goto op_get_var;
  }
  VM_CASE(fuse_var_move, kFuseVarMove) {
    // y = x of one integer type (longint, integer or boolean).
    const QslDecoded& d = decoded_here(dec, word);
    stack_atom* x = integer_var(exec, fv, d.var[0]);
    stack_atom* y = x ? integer_var(exec, fv, d.var[1]) : nullptr;
    if (y && room_for(exec, 1) && left >= 1) {
      if (d.var[0].type == STYP_LONGINT) y->lval = x->lval;
      else y->ival = x->ival;
      left -= 1;  // the sequence counts against the budget as its instructions
      VM_FOLLOW_DECODED(d);
      VM_NEXT_TO_RETURN();
    }
    goto op_get_var;
  }
  VM_CASE(fuse_op_put, kFuseOpPut) {
    // An arithmetic operator whose result goes straight into a variable
    // of its family: both cells popped, the variable written.
    stack_atom *a, *b;
    if (two_on_top(exec, true, &a, &b) && left > 0) {
      stack_atom* v = integer_var(exec, fv, base + pc + 2);
      if (v && v < a) {
        const unsigned char* o = base + pc - 1;
        if (o[0] == kOpIntOp) v->ival = o[1] == kOpMul ? int16_t(a->ival * b->ival) : int16_t(wrapped(o[1], a->ival, b->ival));
        else v->lval = wrapped(o[1], integer_of(a), integer_of(b));
        exec->top = a - 1;
        exec->stackSz -= 96;
        pc += 5;
        left -= 1;  // the sequence counts against the budget as its instructions
        VM_FOLLOW_GOTO();
        VM_NEXT_TO_RETURN();
      }
    }
    op = base[pc - 1];
    if (op == kOpLongOp) goto op_long_op;
    goto op_int_op;
  }
  VM_CASE(fuse_real_long, kFuseRealLong) {
    // A real sum, difference or product of two integers made a longint:
    // in 64-bit integers the result is exact (a product beyond 2^53, which
    // the real would round, lies far outside the longint range either way),
    // so it saturates exactly as the conversion of the real does. A Put Var
    // of a longint that follows takes the result straight into its variable.
    stack_atom *a, *b;
    if (two_on_top(exec, true, &a, &b) && left > 0) {
      const int64_t x = integer_of(a), y = integer_of(b);
      const uint8_t o = base[pc];
      const int32_t r = saturated_op(o, x, y);
      const int32_t next = pc + 3;
      if (next < verified->codeEnd && base[next] == kOpPutVar && base[next + 1] == STYP_LONGINT && verified->IsStart(next)) {
        stack_atom* v = integer_var(exec, fv, base + next + 1);
        if (v && v < a) {
          v->lval = r;
          exec->top = a - 1;
          exec->stackSz -= 96;
          pc = next + 4;
          left -= 2;  // the sequence and the Put Var count as their instructions
          VM_FOLLOW_GOTO();
          VM_NEXT_TO_RETURN();
        }
      }
      exec->top = a;
      exec->stackSz -= 48;
      fresh_cell(a, STYP_LONGINT);
      a->lval = r;
      pc = next;
      left -= 1;  // the sequence counts against the budget as its instructions
      VM_NEXT();
    }
    op = kOpRealOp;
    goto op_real_op;
  }
  VM_CASE(op_get_arr_var, kOpGetArrVar) {
    // An element of a longint array, the index on top.
    stack_atom* cell;
    if (base[pc] == STYP_LONGINT && exec->stackSz > 96 && plain_integer(exec->top->type) &&
        (cell = var_cell(exec, fv, base + pc)) && cell->type == STYP_ARR &&
        cell->arr.elemType == STYP_LONGINT) {
      int32_t element;
      if (longint_element(cell, integer_of(exec->top), &element)) {
        stack_atom* c = exec->top;
        fresh_cell(c, STYP_LONGINT);
        std::memcpy(&c->w[0], &element, 4);
        pc += 3;
        VM_NEXT();
      }
    }
    goto op_general;
  }
  VM_CASE(op_put_arr_var, kOpPutArrVar) {
    // A longint into an element of a longint array (grown as needed); the
    // index below the value.
    stack_atom* cell;
    if (base[pc] == STYP_LONGINT && exec->stackSz >= 96 + 96 && exec->top->type == STYP_LONGINT &&
        plain_integer(exec->top[-1].type) && (cell = var_cell(exec, fv, base + pc)) &&
        cell->type == STYP_ARR && cell->arr.elemType == STYP_LONGINT && cell->arr.buffer != kNoArrayBuffer &&
        cell < exec->top - 1) {
      int32_t value = exec->top->lval, index = integer_of(exec->top - 1);
      exec->top -= 2;
      exec->stackSz -= 96;
      void* buffer = cell->arr.buffer;
      int32_t count = buffer ? m4blocksize(buffer) / 4 : 0;
      if (index >= 0 && index < count) {
        std::memcpy(static_cast<char*>(buffer) + int64_t(index) * 4, &value, 4);
      } else if (index != count || !AppendArrLongint(&cell->arr.buffer, index, value)) {
        exec->pc = pc + 3;  // growth may log with the call stack
        PutArrArea(&cell->arr.buffer, index, &value, 4, STYP_LONGINT, cell->arr.file);
      }
      pc += 3;
      VM_NEXT();
    }
    goto op_general;
  }
  VM_CASE(op_get_vec_var, kOpGetVecVar) {
    // An element of a vector variable by the key on top.
    if (stack_atom* cell = var_cell(exec, fv, base + pc); cell && GetVecInPlace(cell, exec)) {
      pc += 3;
      VM_NEXT();
    }
    goto op_general;
  }
  VM_CASE(op_put_vec_var, kOpPutVecVar) {
    // A plain number into an element of a vector variable under its key.
    if (stack_atom* cell = var_cell(exec, fv, base + pc); cell && PutVecInPlace(cell, exec)) {
      pc += 3;
      VM_NEXT();
    }
    goto op_general;
  }
  VM_CASE(op_get_field, kOpGetField) {
    // A longint or integer field of a record variable, read in place.
    if (exec->stackSz <= kStackBytes - 1) {
      if (const void* field = plain_field(exec, fv, base + pc)) {
        stack_atom* c = room_for_push(exec);
        if (base[pc] == STYP_LONGINT) {
          fresh_cell(c, STYP_LONGINT);
          std::memcpy(&c->lval, field, 4);
        } else {
          fresh_cell(c, STYP_INT);
          std::memcpy(&c->ival, field, 2);
        }
        pc += 5;
        VM_NEXT();
      }
    }
    goto op_general;
  }
  VM_CASE(op_put_field, kOpPutField) {
    // A longint or integer of the field's own type into a field of a
    // record variable, stored in place and popped.
    if (exec->stackSz > 96 && exec->top->type == base[pc]) {
      if (void* field = plain_field(exec, fv, base + pc)) {
        if (base[pc] == STYP_LONGINT) std::memcpy(field, &exec->top->lval, 4);
        else std::memcpy(field, &exec->top->ival, 2);
        exec->top--;
        exec->stackSz -= 48;
        pc += 5;
        VM_NEXT();
      }
    }
    goto op_general;
  }
  // The built-in families: the member's body straight from the table,
  // without the general dispatch; what follows is as after any general
  // instruction (the member may have called scripts or ended the run).
  VM_CASE(op_builtin83, kOpBuiltin83)
  VM_CASE(op_builtin84, kOpBuiltin84)
  VM_CASE(op_builtin85, kOpBuiltin85)
  VM_CASE(op_builtin86, kOpBuiltin86)
  VM_CASE(op_builtin88, kOpBuiltin88)
    goto op_builtin;
#if !defined(__GNUC__)
    default:
      goto op_general;
  }
#endif

op_builtin: {
  // The family by its opcode: 0x83 to 0x86 in a row, then 0x88.
  const uint8_t code = base[pc - 1];
  const kBuiltinFamily family =
      code == kOpBuiltin88 ? kFamilyM4Function5 : kBuiltinFamily(kFamilyM4Function + (code - kOpBuiltin83));
  exec->pc = pc + 1;
  const int r = DispatchBuiltin(family, base[pc], exec, abortFlag);
  if (exec->runError) return true;
  // Family 0x83's members go on whatever they return; the others decide.
  if ((r == 0 && code != kOpBuiltin83) || *abortFlag || QuitEndsRunNow(abortFlag)) return true;
  pc = exec->pc;
  goto resume;
}

op_general: {
  // Every way here stands just past the opcode of the instruction to run
  // (a fused instruction falls back to its first one).
  op = base[pc - 1];
  exec->pc = pc;
  bool ended = general_instruction(env, op, exec, budget, abortFlag);
  pc = exec->pc;
  if (ended || exec->runError) return true;
}
resume:
  fv = frame_view(exec);
  if (exec->codeBase != base) {
    base = exec->codeBase;
    verified = verified_for(base);
    ops = verified ? verified->ops.data() : nullptr;
    dec = verified ? verified->decoded.data() : nullptr;
    calls = verified ? verified->calls.data() : nullptr;
    rops = verified ? verified->regOps.data() : nullptr;
  }
  // Positions set outside this loop are checked before they are run; a
  // frame entered where its proofs do not hold runs checked.
  if (!verified || !verified->IsStart(pc) || !frame_runs_verified(exec)) {
    if (left <= 0) return slice_over(exec, pc);
    return interp_checked(env, exec, left, abortFlag);
  }
  VM_NEXT();

slice_end:
  return slice_over(exec, pc);
#undef VM_CASE
#undef VM_NEXT
#undef VM_NEXT_LOADED
#undef VM_FOLLOW_GOTO
#undef VM_FOLLOW_DECODED
#undef VM_FOLLOW_PUT
#undef VM_FOLLOW
#undef VM_NEXT_PUSHED
#undef VM_NEXT_TO_TEST
#undef VM_NEXT_TO_RETURN
#undef REG_OPS
#undef REG_KINDS
#undef REG_GET_F
#undef REG_GET_T
#undef REG_GET_K
#undef REG_PUT_F
#undef REG_PUT_T
#undef REG_BODY_add
#undef REG_BODY_sub
#undef REG_BODY_mul
#undef REG_BODY_sat_add
#undef REG_BODY_sat_sub
#undef REG_BODY_sat_mul
#undef REG_BODY_mod
#undef REG_BODY_move
#undef REG_BODY_field_get
#undef REG_BODY_field_put
#undef REG_BODY_cmp
#undef REG_BODY_step_cmp
#undef REG_BRANCH
#undef REG_HANDLER
#undef REG_HANDLERS_OF
#undef REG_DISPATCH
#undef REG_END
}

}  // namespace

// ---- Quit requests during long script runs ----
// SIGINT and SIGTERM are served by the run loop, which does not run while a
// script loops: slices are kept short enough that the quit request is seen
// within a fraction of a second, and the run ends there with a logged line.
// The signal stays pending for the run loop, which then quits and closes
// the database as on any quit.
namespace {

constexpr int kQuitCheckSlice = 1 << 22;

int SliceBudgetWithQuitCheck(int budget) { return budget > kQuitCheckSlice ? kQuitCheckSlice : budget; }

bool QuitSignalEndsScript(unsigned char* abortFlag) {
  int signal = OSQuitSignalReceived();
  if (signal == 0) return false;
  static bool logged = false;
  if (!logged) {
    logged = true;
    char line[80];
    snprintf(line, sizeof line, "Script run ended by a quit request (signal %d)", signal);
    LogCText(line, kVerbSilent, nullptr);
  }
  *abortFlag = 1;
  return true;
}

}  // namespace

void QslCheckBlockArgs(glExecType* exec, int32_t block) {
  if (exec->frameCount < 1 || !exec->codeBase) return;
  const QslVerified* verified = verified_for(exec->codeBase);
  if (!verified || !verified->IsStart(block) || exec->codeBase[block] != kOpMakeBlock) return;
  CallFrame& f = exec->frames[exec->frameCount];
  const stack_atom* marker = f.scope[exec->codeBase[block + 1]];
  if (marker && !block_args_hold(verified, block, marker)) f.checkedOnly = 1;
}

void QslMarkFrameEntry(glExecType* exec) {
  if (exec->frameCount < 1 || !exec->codeBase) return;
  const QslVerified* verified = verified_for(exec->codeBase);
  exec->frames[exec->frameCount].checkedOnly = verified && !verified->EntrySafe(exec->pc) ? 1 : 0;
}

bool Interp3(m4vmenv* env, glExecType* exec, int budget, unsigned char* abortFlag) {
  if (budget < 1) budget = 1;
  SliceScope slice;
  if (!exec->runError) {
    const QslVerified* verified = verified_for(exec->codeBase);
    if (verified && verified->IsStart(exec->pc) && frame_runs_verified(exec))
      return interp_verified(env, exec, budget, abortFlag, verified);
  }
  return interp_checked(env, exec, budget, abortFlag);
}

void Interp2(int startPc, const void* code, int level, unsigned char* abortFlag, int budget) {
  glExecType* exec = GetThreadExec();
  if (exec) Interp2(exec, startPc, code, level, abortFlag, budget);
}

namespace {

// The slice loop of a run entered at startPc of code. known: the verified
// record of code when the caller found startPc a safe entry of it (a
// memoised call-in); the entry is then not looked up again and the first
// slice goes straight into the verified loop.
// Inlined into each of its two callers: a native call-in pays for every
// call and argument move between its entry and the loop. callIn: the
// run of a native call-in, entered from its exit frame (the code base
// null) inside the bracket that already counts the context's run depth;
// the code position it ends at is the exit frame's, which the call-in's
// own frame pop (or, when the run failed, the unwinding) replaces.
// plain: the run enters plain code (QslVerified::plainSpans), which changes
// no thread item: they are saved only when other code may run before the
// run ends (the events served between slices), and are as they were then.
template <bool callIn = false>
[[gnu::always_inline]] inline void run_entered(glExecType* exec, int startPc, const unsigned char* code, int level,
                                               unsigned char* abortFlag, int budget, const QslVerified* known,
                                               bool plain = false) {
  if (budget < 1) budget = 1;
  ThreadRunItems before;
  m4LangState savedLang;
  int savedOverride = -1;
  bool saved = false;
  auto save = [&]() __attribute__((always_inline)) {
    GetThreadRunItems(&before);
    // Copied as bytes both ways, with the same moves: copied member by
    // member in and read back in wide moves, the restore waited for every
    // store of the copy.
    if (exec->langState) std::memcpy(static_cast<void*>(&savedLang), exec->langState, sizeof savedLang);
    // The run goes on without a collation override; the item is written
    // only when that changes it (a call-in pays each thread item it
    // touches).
    savedOverride = GetThreadCollationOverride();
    if (savedOverride != -1) SetThreadCollationOverride(-1);
    saved = true;
  };
  if (!plain) save();
  const unsigned char* savedBase = callIn ? nullptr : exec->codeBase;
  int32_t savedEnd = callIn ? 0 : exec->codeEnd;

  if (known) {
    // The running frame's mark was set when it was pushed (not checked);
    // the entry is safe, so it stays that way.
    exec->codeBase = code;
    exec->pc = startPc;
    exec->codeEnd = known->codeEnd;
  } else {
    SetCodePosition(exec, code, startPc);
  }
  exec->codeLevel = level;
  if (!callIn) exec->runDepth++;
  const bool beforeQuit = OSQuitSignalReceived() == 0;
  if (beforeQuit) t_runsBeforeQuit++;
  bool ended = false;
  if (known && frame_runs_verified(exec)) {
    SliceScope slice;
    ended = interp_verified(nullptr, exec, SliceBudgetWithQuitCheck(budget), abortFlag, known);
  } else {
    ended = Interp3(nullptr, exec, SliceBudgetWithQuitCheck(budget), abortFlag);
  }
  while (!ended) [[unlikely]] {
    // Between slices the user may break and events are served; headless
    // and non-main threads have nothing to pump.
    if (!saved) save();
    if (IsMainThread()) RepBreak();
    if (QuitSignalEndsScript(abortFlag)) break;
    ended = Interp3(nullptr, exec, SliceBudgetWithQuitCheck(budget), abortFlag);
  }
  if (beforeQuit) t_runsBeforeQuit--;
  if (beforeQuit && abortFlag && *abortFlag) (void)QuitSignalEndsScript(abortFlag);
  if (!callIn) exec->runDepth--;

  exec->codeBase = savedBase;
  exec->codeEnd = savedEnd;
  if (!saved) return;
  int override = GetThreadCollationOverride();
  if (override >= 0) {
    SetQCTs(override);
    SetThreadCollationOverride(savedOverride);
  } else {
    if (override != savedOverride) SetThreadCollationOverride(savedOverride);
    if (exec->langState && exec->langState->langMode != savedLang.langMode) SetQCTs(savedLang.langMode);
  }
  // A call-in pays each thread item it touches, a write more than a read:
  // the items are read together and written back only when the run
  // changed them.
  ThreadRunItems after;
  GetThreadRunItems(&after);
  if (after.compileType != before.compileType) SetThreadCompileType(before.compileType);
  if (after.compno == before.compno && !after.noLangStateRestore && exec->langState)
    std::memcpy(static_cast<void*>(exec->langState), &savedLang, sizeof savedLang);
  if (after.noLangStateRestore != before.noLangStateRestore)
    SetThreadNoLangStateRestore(before.noLangStateRestore);
}

// The routines this thread's native call-ins entered last, the latest
// first, with what a call-in needs of each: its argument count and its
// part's verified record. An entry holds while neither the routine hash
// nor the verified parts changed since it was filled: an object unloaded
// or replaced (even at the same address) bumps both, and its routines are
// looked up afresh.
struct CallInMemo {
  const unsigned char* body = nullptr;
  int32_t start = 0;
  int32_t entry = 0;
  uint32_t hashGeneration = 0;
  uint32_t verifiedGeneration = 0;
  int args = 0;
  // The record that t_callinHeld keeps alive at the same place.
  const QslVerified* verified = nullptr;
  // The routine's opening Make Block when it declares plain numbers only
  // (hasBlock): the call-in lays the block out from it and enters the
  // verified loop after it.
  bool hasBlock = false;
  // The routine starts in plain code (QslVerified::plainSpans).
  bool plain = false;
  // The block's record checks every argument's type (each a plain integer).
  bool argsChecked = false;
  QslDecodedCall block{};
};
constexpr int kCallInMemos = 4;
// Plain and constant-initialised, so that a call-in reads its memo with
// no initialisation check of the thread's item; the records are held
// apart, in the same order, and touched only when the memo changes.
constinit thread_local CallInMemo t_callins[kCallInMemos];
thread_local std::shared_ptr<const QslVerified> t_callinHeld[kCallInMemos];

// Swaps two memo places with their records.
void swap_callins(int i, int j) {
  std::swap(t_callins[i], t_callins[j]);
  std::swap(t_callinHeld[i], t_callinHeld[j]);
}

// Lets go of the record of memo place i, which a running slice may hold:
// the same retirement as the verified-part memo's.
void retire_callin(int i) {
  VerifiedMemo held;
  held.verified = std::move(t_callinHeld[i]);
  retire(&held);
  t_callins[i].body = nullptr;
  t_callins[i].verified = nullptr;
}

}  // namespace

void Interp2(glExecType* exec, int startPc, const void* code, int level, unsigned char* abortFlag, int budget) {
  run_entered(exec, startPc, static_cast<const unsigned char*>(code), level, abortFlag, budget, nullptr);
}

void Interp2Known(glExecType* exec, int startPc, const void* code, int level, unsigned char* abortFlag, int budget,
                  const QslVerified* known) {
  if (!known || known->body != code || !known->EntrySafe(startPc)) {
    run_entered(exec, startPc, static_cast<const unsigned char*>(code), level, abortFlag, budget, nullptr);
    return;
  }
  // The running frame is marked as entering the code would mark it: the
  // entry is safe.
  if (exec->frameCount >= 1) exec->frames[exec->frameCount].checkedOnly = 0;
  run_entered(exec, startPc, static_cast<const unsigned char*>(code), level, abortFlag, budget, known);
}

namespace {

// QslRunCallIn's memo past its first entry: the other entries, then a
// look-up.
// A function of its own, so that the common case saves and restores
// nothing for it.
[[gnu::noinline]] int callin_args_looked_up(const VmRoutine* routine, uint32_t hashGeneration,
                                            uint32_t verifiedGeneration) {
  CallInMemo* m = t_callins;
  for (int i = 1; i < kCallInMemos; i++) {
    CallInMemo& e = m[i];
    if (e.body != routine->codeBase || e.start != routine->start || e.entry != routine->entry ||
        e.hashGeneration != hashGeneration || e.verifiedGeneration != verifiedGeneration || !e.body)
      continue;
    swap_callins(0, i);
    return m[0].args;
  }
  // Not here: looked up afresh. Only a routine whose part verified and
  // whose start is a safe entry is kept; any other takes the general way.
  const int args = QslRoutineArgCount(routine);
  if (args < 0) return -1;
  std::shared_ptr<const QslVerified> found = QslFindVerified(routine->codeBase);
  if (!found || !found->EntrySafe(routine->start)) return -1;
  // The oldest entry goes, and so do the ones of an earlier generation,
  // which would never be found again.
  for (int i = 0; i < kCallInMemos; i++)
    if (m[i].body && (m[i].hashGeneration != hashGeneration || m[i].verifiedGeneration != verifiedGeneration))
      retire_callin(i);
  retire_callin(kCallInMemos - 1);
  for (int i = kCallInMemos - 1; i > 0; i--) swap_callins(i, i - 1);
  m[0].body = routine->codeBase;
  m[0].start = routine->start;
  m[0].entry = routine->entry;
  m[0].hashGeneration = hashGeneration;
  m[0].verifiedGeneration = verifiedGeneration;
  m[0].args = args;
  m[0].verified = found.get();
  m[0].hasBlock = QslDecodeEntryBlock(*found, routine->start, &m[0].block);
  m[0].argsChecked = m[0].hasBlock && m[0].block.checks != kCallChecksAtBlock && m[0].block.checks >= m[0].block.argc;
  m[0].plain = QslPlainFrom(*found, routine->start);
  t_callinHeld[0] = std::move(found);
  return args;
}

// An empty variable pool kept by the thread for its next call-in: most
// runs add no variable, and a call-in then allocates nothing for its pool.
thread_local VarPool* t_spare_pool = nullptr;

VarPool* take_pool() {
  VarPool* pool = t_spare_pool;
  t_spare_pool = nullptr;
  return pool ? pool : NewVarPool();
}

// Frees the pool at *pool and nulls it; an empty one is kept as the spare.
void give_pool(VarPool** pool) {
  VarPool* p = *pool;
  if (p && !p->first && !t_spare_pool) {
    *pool = nullptr;
    p->count = 0;
    t_spare_pool = p;
    return;
  }
  FreeVarPool(pool);
}

// A native call-in's entry, when the routine can be entered straight in
// the verified loop (its part verified, its start a safe entry), no run
// error stands and two more frames fit: pushes the caller's code
// position and the exit frame, runs the routine as Interp2 does (the same
// run items saved and restored) entering the verified loop directly,
// pops the caller's frame unless the run failed, and returns the
// routine's argument count. Else -1 with nothing run: the caller takes
// the general way. Memoised per thread for the last few routines, each
// checked against the routine hash's and the verified parts'
// generations, so a routine of an object unloaded or replaced since is
// looked up afresh, never run stale.
// A routine of plain code never reads the variable pool; any other is given
// one when the context has none (*ownPool then set).
[[gnu::always_inline]] inline int run_call_in(glExecType* exec, const VmRoutine* routine, unsigned char* abortFlag,
                                              int budget, bool* ownPool) {
  const uint32_t hashGeneration = QslHashGeneration();
  const uint32_t verifiedGeneration = QslVerifiedGeneration();
  const CallInMemo& m = t_callins[0];
  // The routine entered last, checked first: a native caller usually
  // enters one routine over and over.
  int args;
  if (m.body == routine->codeBase && m.start == routine->start && m.entry == routine->entry &&
      m.hashGeneration == hashGeneration && m.verifiedGeneration == verifiedGeneration && m.body) [[likely]] {
    args = m.args;
  } else {
    args = callin_args_looked_up(routine, hashGeneration, verifiedGeneration);
    if (args < 0) return -1;
  }
  if (exec->runError || exec->frameCount > kMaxFrames - 2) return -1;
  if (!exec->varPool && !t_callins[0].plain) {
    exec->varPool = take_pool();
    *ownPool = true;
  }
  // The caller's code position, then the exit frame the routine's return
  // ends the run at, written in place.
  do_push_code_pointer(exec);
  exec->codeBase = nullptr;
  exec->codeEnd = 0;
  do_push_code_pointer(exec);
  // The memo's head is the routine's entry now. A routine that opens
  // with a block of plain numbers has it laid out here, as the verified
  // loop's Make Block would lay it out, and runs from the instruction
  // after it, which the block counts against the budget.
  int32_t startPc = routine->start;
  if (const CallInMemo& head = t_callins[0]; head.hasBlock) {
    const QslDecodedCall& c = head.block;
    stack_atom* prev = exec->markerHead ? exec->markerHead : exec->stackBase + 1;
    if (prev + c.argc <= exec->top && room_for(exec, 1 + c.cells) && budget > 1) {
      // Arguments of other types than the proved reads take: the frame
      // runs checked, which reports them where they are read.
      CallFrame& f = exec->frames[exec->frameCount];
      f.checkedOnly = !call_args_hold(head.verified, c, exec->top + 1);
      stack_atom* marker = lay_out_plain_block(exec, f, c, prev);
      // Every argument checked and found of its plain integer type.
      marker->dv.argsPlain = uint16_t(head.argsChecked & !f.checkedOnly);
      startPc = c.body;
      budget--;
    }
  }
  run_entered<true>(exec, startPc, routine->codeBase, int(routine->flags & 0xF), abortFlag, budget,
                    t_callins[0].verified, t_callins[0].plain);
  if (!exec->runError) do_pop_code_pointer(exec);
  return args;
}

thread_local bool t_last_failed = false;

// A routine that left the data stack unbalanced after a normal return. Its
// byte code comes from an object file: the failure ends the run like a
// run-time error (the stacks are unwound) instead of stopping the program.
[[gnu::noinline]] void assertion_failed_vmr(const char* expression, const char* file, int line, const VmRoutine* r) {
  unsigned char name[256], path[256];
  GetFunctionNameFromPtr(r->codeBase, r->start, name, path, GetThreadExec());
  char text[600];
  std::snprintf(text, sizeof text, "Assertion failed: %s, file %s, line %d, routine %.*s", expression, file, line,
                int(name[0]), reinterpret_cast<char*>(name + 1));
  CompilerMessageC(text, true);
}

// The general way of a call-in that the memo does not take: the argument
// count from the header, which is refused before anything runs when it
// lies outside the part, then both frames and the slice loop.
[[gnu::noinline]] int run_call_in_general(glExecType* exec, VmRoutine* routine, unsigned char* abortFlag,
                                          int budget) {
  const int args = QslRoutineArgCount(routine);
  if (args < 0) CompilerMessageC("Code out of bounds", true);
  if (!exec->runError && exec->frameCount <= kMaxFrames - 2) {
    // Both frames fit: the caller's code position, then the exit frame
    // the routine's return ends the run at, written in place.
    do_push_code_pointer(exec);
    exec->codeBase = nullptr;
    exec->codeEnd = 0;
    do_push_code_pointer(exec);
    Interp2(exec, routine->start, routine->codeBase, int(routine->flags & 0xF), abortFlag, budget);
    if (!exec->runError) do_pop_code_pointer(exec);
  } else if (!exec->runError && Push_code_pointer(nullptr, exec, nullptr, 0)) {
    // One frame short: the exit frame reports the full call stack.
    if (Mark_stack_for_exit(nullptr, exec)) {
      Interp2(exec, routine->start, routine->codeBase, int(routine->flags & 0xF), abortFlag, budget);
    }
    if (!exec->runError) Pop_code_pointer(exec);
  }
  return args;
}

}  // namespace

bool LastExecQslFailed() { return t_last_failed; }

// The call-in's memo, its frames and the slice loop inlined here, the run's
// bracket around them: a native call-in pays for every call between its
// caller and the loop.
bool QslRunRoutine(VmRoutine* routine, int budget) {
  glExecType* exec = GetThreadExec();
  if (!exec || !routine || !routine->codeBase) return false;
  bool outermost = exec->runDepth == 0;
  uint64_t ticket = outermost ? QslRunBegin() : 0;
  exec->runDepth++;
  int32_t startSz = exec->stackSz;
  int16_t startFrames = exec->frameCount;
  stack_atom* startMarker = exec->markerHead;
  unsigned char abortFlag = 0;
  exec->abortFlag = 0;
  bool ownPool = false;
  // A routine met before (its object neither unloaded nor replaced since)
  // is known without reading its entry header, and runs straight in the
  // verified loop. Any other takes the general way.
  int args = run_call_in(exec, routine, &abortFlag, budget, &ownPool);
  if (args < 0) [[unlikely]] {
    if (!exec->varPool) {
      exec->varPool = take_pool();
      ownPool = true;
    }
    args = run_call_in_general(exec, routine, &abortFlag, budget);
  }
  if (ownPool) give_pool(&exec->varPool);

  int32_t target = startSz - 48 * (args < 0 ? 0 : args);
  if (!exec->runError && !abortFlag && exec->stackSz != target) [[unlikely]]
    assertion_failed_vmr("execp->stackSz==targetsize", "amain/vm", 977, routine);
  bool failed = exec->runError || abortFlag;
  if (failed) [[unlikely]] UnwindRun(exec, target, startFrames, startMarker);
  exec->runDepth--;
  if (outermost) {
    exec->runError = 0;
    QslRunEnd(ticket);
  }
  t_last_failed = failed;
  return !failed;
}
