// Field, reference, component, declaration, transaction-variable and
// stack instructions, and the dispatch of all value instructions.
#include <cstring>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "vm/m4arrays.h"
#include "vm/m4interp.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4valops.h"
#include "vm/m4vars.h"

namespace {

struct VarOperands {
  uint8_t type;
  uint8_t scope;
  int8_t index;
};

bool read_var(glExecType* exec, VarOperands* v) {
  uint8_t s, i;
  if (!GETBYTEf(exec, &v->type) || !GETBYTEf(exec, &s) || !GETBYTEf(exec, &i)) return false;
  v->scope = s;
  v->index = int8_t(i);
  return true;
}

// The record (or row) a field instruction works on.
struct FieldTarget {
  stack_atom* end;   // the cell at the end of the chain
  FileDesc2* file;
  BlockDesc* block;
  bool row;
  void* image;       // null: no valid record
};

// Resolves the variable to the record, row or array element it stands
// for. False when the end cell is no record, row or array of records.
bool field_target(stack_atom* cell, FieldTarget* t) {
  int index = 0;
  t->end = ResolveRecord(cell, &index);
  t->image = nullptr;
  t->file = nullptr;
  t->block = nullptr;
  t->row = false;
  if (!t->end) return false;
  switch (t->end->type) {
    case STYP_RECORD:
    case STYP_ROW:
      t->row = t->end->type == STYP_ROW;
      t->file = t->end->rec.file;
      t->block = t->end->rec.block;
      t->image = t->end->rec.image;
      return true;
    case STYP_ARR:
      if (t->end->arr.elemType != STYP_RECORD) return false;
      GetArrArea(t->end->arr.buffer, index, &t->image, 48, STYP_RECORD, &t->file);
      if (!t->file) t->file = t->end->arr.file;
      return true;
    default:
      return false;
  }
}

void record_not_valid(glExecType* exec) {
  DumpCallStack(exec, "Record is not valid", false, true);
  CompilerMessageC("Record is not valid", false);
}

int get_field(glExecType* exec) {
  VarOperands v;
  int16_t n;
  if (!read_var(exec, &v) || !GETWORDf(exec, &n)) return 0;
  stack_atom* cell = VarCell(exec, v.scope, v.index);
  if (!cell) return 0;
  FieldTarget t;
  if (!field_target(cell, &t)) {
    DumpCallStack(exec, "Failed to push field", false, false);
    CompilerMessageC("Failed to push field", true);
    return 0;
  }
  if (!t.file && !t.block) {
    CompilerMessageC("Get_f3 bln==NIL", true);
    return 0;
  }
  if (!t.image) {
    record_not_valid(exec);
    PushBlank(exec, v.type);
    return exec->runError ? 0 : 1;
  }
  PushFieldN(exec, t.file, t.block, t.row, t.image, n, v.type);
  return exec->runError ? 0 : 1;
}

int put_field(glExecType* exec) {
  VarOperands v;
  int16_t n;
  if (!read_var(exec, &v) || !GETWORDf(exec, &n)) return 0;
  stack_atom* cell = VarCell(exec, v.scope, v.index);
  if (!cell) return 0;
  stack_atom* top = TopCell(exec);
  if (!top) return 0;
  FieldTarget t;
  bool ok = field_target(cell, &t);
  if (ok && !t.file && !t.block) {
    CompilerMessageC("Get_f3 bln==NIL", true);
    return 0;
  }
  if (ok && t.image) StoreFieldN(exec, t.file, t.block, t.row, t.image, n, v.type, top);
  else if (ok) record_not_valid(exec);
  // The value goes in every case, so the stack stays balanced.
  if (!exec->runError && exec->top == top) Pop_nul(exec);
  return exec->runError ? 0 : 1;
}

int ref_field(glExecType* exec) {
  VarOperands v;
  int16_t n;
  if (!read_var(exec, &v) || !GETWORDf(exec, &n)) return 0;
  stack_atom* cell = VarCell(exec, v.scope, v.index);
  if (!cell) return 0;
  int index = 0;
  stack_atom* end = ResolveRecord(cell, &index);
  if (!end || (end->type != STYP_RECORD && end->type != STYP_ROW)) {
    // An array element may move when the array grows: no binding to it.
    CompilerMessageC("Ref Field needs a record or row variable", true);
    return 0;
  }
  stack_atom* c = PushCell(exec);
  if (!c) return 0;
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->type = end->type == STYP_ROW ? STYP_ROWFIELD : STYP_RECORDFIELD;
  c->ref = end;
  c->w[1] = uint32_t(int32_t(n));
  return 1;
}

// Component k of the cell's value as an integer; false when there is no
// such component.
int16_t component(const stack_atom* c, int k) {
  switch (c->type) {
    case STYP_DATE:
      return k == 0 ? c->date.year : k == 1 ? c->date.month : k == 2 ? c->date.day : 0;
    case STYP_TIME:
      return k == 0 ? c->time.hour : k == 1 ? c->time.minute : k == 2 ? c->time.second : k == 3 ? c->time.hundredths : 0;
    case STYP_DURATION:
      return k == 0 ? c->duration.hours : k == 1 ? c->duration.minutes : k == 2 ? c->duration.seconds
           : k == 3 ? c->duration.hundredths : 0;
    case STYP_ROUNDOFF:
      return k <= 3 ? int16_t(int8_t(uint8_t(c->roundoff >> (8 * k)))) : 0;
    default:
      return 0;
  }
}

m4val* rect_part(stack_atom* c, int k) {
  if (!c->rect || k > 3) return nullptr;
  m4val* parts[4] = {&c->rect->l, &c->rect->r, &c->rect->t, &c->rect->b};
  return parts[k];
}

bool part_type(int t) {
  return t == STYP_DATE || t == STYP_TIME || t == STYP_DURATION || t == STYP_ROUNDOFF || t == STYP_RECT ||
         t == STYP_ARR;
}

int get_part(glExecType* exec) {
  VarOperands v;
  uint8_t k;
  if (!read_var(exec, &v) || !GETBYTEf(exec, &k)) return 0;
  stack_atom* cell = VarCell(exec, v.scope, v.index);
  if (!cell) return 0;
  if (!part_type(v.type)) return 1;
  if (cell->type != v.type) {
    CompilerMessageC("Unkown type in Get_part", true);
    return 0;
  }
  if (v.type == STYP_ARR) {
    Push_long(ArraySize(cell, nullptr), exec);
  } else if (v.type == STYP_RECT) {
    if (m4val* p = rect_part(cell, k)) Push_val(*p, exec);
  } else {
    Push_int(component(cell, k), exec);
  }
  return exec->runError ? 0 : 1;
}

int put_part(glExecType* exec) {
  VarOperands v;
  uint8_t k;
  if (!read_var(exec, &v) || !GETBYTEf(exec, &k)) return 0;
  stack_atom* cell = VarCell(exec, v.scope, v.index);
  if (!cell) return 0;
  if (!part_type(v.type) || v.type == STYP_ARR) return 1;
  if (cell->type != v.type) {
    CompilerMessageC("Unkown type in Put_part", true);
    return 0;
  }
  if (v.type == STYP_RECT) {
    m4val* p = rect_part(cell, k);
    if (!p) {
      Pop_nul(exec);
      return exec->runError ? 0 : 1;
    }
    m4val x;
    Pop_val(&x, exec);
    if (!exec->runError) *p = x;
    return exec->runError ? 0 : 1;
  }
  int16_t x = Pop_int(exec);
  if (exec->runError) return 0;
  switch (cell->type) {
    case STYP_DATE:
      if (k == 0) cell->date.year = x;
      else if (k == 1) cell->date.month = x;
      else if (k == 2) cell->date.day = x;
      break;
    case STYP_TIME:
      if (k == 0) cell->time.hour = int8_t(x);
      else if (k == 1) cell->time.minute = int8_t(x);
      else if (k == 2) cell->time.second = int8_t(x);
      else if (k == 3) cell->time.hundredths = int8_t(x);
      break;
    case STYP_DURATION:
      if (k == 0) cell->duration.hours = x;
      else if (k == 1) cell->duration.minutes = int8_t(x);
      else if (k == 2) cell->duration.seconds = int8_t(x);
      else if (k == 3) cell->duration.hundredths = int8_t(x);
      break;
    case STYP_ROUNDOFF:
      if (k <= 3) cell->roundoff = (cell->roundoff & ~(0xFFu << (8 * k))) | (uint32_t(uint8_t(x)) << (8 * k));
      break;
    default:
      break;
  }
  return 1;
}

int store_var(glExecType* exec) {
  VarOperands v;
  if (!read_var(exec, &v)) return 0;
  stack_atom* cell = VarCell(exec, v.scope, v.index);
  if (!cell) return 0;
  bool known = v.type == STYP_BOOL || v.type == STYP_INT || v.type == STYP_REAL || v.type == STYP_STR;
  bool fits = cell->type == v.type || ((cell->type == STYP_BOOL || cell->type == STYP_INT) &&
                                       (v.type == STYP_BOOL || v.type == STYP_INT));
  if (!known || !fits) {
    CompilerMessageC("Unkown type in Store_var", true);
    return 0;
  }
  stack_atom* top = TopCell(exec);
  if (!top) return 0;
  if (top->type != v.type && !(v.type <= STYP_INT && top->type <= STYP_INT)) Cvt_tos(v.type, exec);
  if (exec->runError) return 0;
  top = exec->top;
  if (v.type == STYP_STR) {
    int len = 0;
    const char* text = StrText(top, &len);
    Put_str(reinterpret_cast<const unsigned char*>(text), len, cell);
  } else if (v.type == STYP_REAL) {
    cell->real = top->real;
  } else {
    cell->ival = top->ival;
  }
  return 1;
}

void pstr_to_h(const char* p, hstring& out) { out.copy_data(p + 1, static_cast<unsigned char>(p[0])); }

int trans_var(unsigned char op, glExecType* exec) {
  char name[256], field[257];  // field: room for a terminating zero
  uint8_t type = 0, requested = 0;
  hstring hname;
  if (op == kOpPutTransVar) {
    if (!GETBYTEf(exec, &type) || !GETPSTR(exec, name)) return 0;
    pstr_to_h(name, hname);
    Put_transvar(type, hname, exec);
    return exec->runError ? 0 : 1;
  }
  if (op == kOpGetTransVar) {
    // Read on every evaluation of a report's formulas: the name is taken
    // from the code where it lies (only the field's is copied, for its
    // terminating zero) when the whole instruction lies inside the code.
    const unsigned char* base = exec->codeBase;
    const int32_t at = exec->pc, end = exec->codeEnd;
    if (base && at >= 8 && at < end) {
      const int32_t nameLength = base[at];
      const int32_t fieldAt = at + 2 + nameLength;
      if (fieldAt < end) {
        const int32_t fieldLength = base[fieldAt];
        if (fieldAt + 2 + fieldLength <= end) {
          type = base[at + 1 + nameLength];
          requested = base[fieldAt + 1 + fieldLength];
          std::memcpy(field, base + fieldAt + 1, size_t(fieldLength));
          field[fieldLength] = 0;
          exec->pc = fieldAt + 2 + fieldLength;
          GetTransVarText(type, reinterpret_cast<const char*>(base + at + 1), nameLength, field,
                          stack_type(requested), exec);
          return exec->runError ? 0 : 1;
        }
      }
    }
  }
  if (!GETPSTR(exec, name) || !GETBYTEf(exec, &type) || !GETPSTR(exec, field) || !GETBYTEf(exec, &requested))
    return 0;
  if (op == kOpGetTransVar) {
    // The same from the copies (the reads above report a cut code).
    const int fieldLength = static_cast<unsigned char>(field[0]);
    char* fieldText = field + 1;
    fieldText[fieldLength] = 0;
    GetTransVarText(type, name + 1, static_cast<unsigned char>(name[0]), fieldText, stack_type(requested), exec);
    return exec->runError ? 0 : 1;
  }
  pstr_to_h(name, hname);
  stack_atom* c = PushCell(exec);
  if (!c) return 0;
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->type = STYP_TRANSVAR;
  // Null when the pool does not hold the name: assignments through the
  // binding then store nothing.
  c->ref = reinterpret_cast<stack_atom*>(FindVpVar(exec->varPool, hname));
  return 1;
}

int dup_tos(glExecType* exec) {
  stack_atom* top = TopCell(exec);
  if (!top) return 0;
  switch (top->type) {
    case STYP_BOOL: case STYP_INT: case STYP_REAL: case STYP_STR: case STYP_VAL: case STYP_LONGINT:
      PushCopy(exec, top);
      return exec->runError ? 0 : 1;
    default: {
      int t = top->type;
      CompilerMessageC("Unkown type in Dup_tos", &t, M4Long, true);
      return 0;
    }
  }
}

}  // namespace

stack_atom* ResolveRecord(stack_atom* cell, int* index) {
  *index = 0;
  for (int hops = 0; cell && hops <= kStackCells; hops++) {
    if (cell->type == STYP_RECPTR) {
      *index = int32_t(uint32_t(cell->w[1]));
    } else if (cell->type != STYP_REF && cell->type != STYP_ROWPTR) {
      return cell;
    }
    cell = cell->ref;
  }
  return nullptr;
}

void PushBlank(glExecType* exec, int type) {
  switch (type) {
    case STYP_BOOL: case STYP_INT: case STYP_REAL: case STYP_VAL: case STYP_LONGINT: case STYP_DATE:
    case STYP_TIME: case STYP_UUID: case STYP_DURATION: case STYP_ROUNDOFF: case STYP_ULONG64: case STYP_AREA:
    case STYP_RECT: case STYP_XML: case STYP_JSON:
      if (stack_atom* c = PushCell(exec)) init_stack_atom(c, stack_type(type));
      return;
    default:
      Push_bytes("", 0, exec);
      return;
  }
}

int FieldInstruction(unsigned char op, glExecType* exec) {
  switch (op) {
    case kOpGetField: return get_field(exec);
    case kOpPutField: return put_field(exec);
    case kOpRefField: return ref_field(exec);
    case kOpRefVar: {
      VarOperands v;
      if (!read_var(exec, &v)) return 0;
      stack_atom* cell = VarCell(exec, v.scope, v.index);
      if (!cell) return 0;
      Push_stackref(cell, exec);
      return exec->runError ? 0 : 1;
    }
    case kOpGetPart: return get_part(exec);
    case kOpPutPart: return put_part(exec);
    case kOpStoreVar: return store_var(exec);
    default: return -1;
  }
}

int ValueInstruction(unsigned char op, glExecType* exec) {
  switch (op) {
    case kOpRealOp: case kOpValOp: case kOpDateOp: case kOpLongOp: case kOpTimeOp: case kOpUuidOp:
    case kOpDurationOp: case kOpUlong64Op:
      TypedOperator(op, exec);
      return exec->runError ? 0 : 1;
    case kOpVal: {
      m4val v;
      if (!GET_VAL(exec, &v)) return 0;
      Push_val(v, exec);
      return exec->runError ? 0 : 1;
    }
    case kOpGetTransVar: case kOpRefTransVar: case kOpPutTransVar:
      return trans_var(op, exec);
    case kOpPopNull:
      Pop_nul(exec);
      return exec->runError ? 0 : 1;
    case kOpDupTos:
      return dup_tos(exec);
    case kOpGetArrVar: case kOpPutArrVar: case kOpGetVecVar: case kOpPutVecVar:
      return ArrayInstruction(op, exec);
    default:
      return FieldInstruction(op, exec);
  }
}
